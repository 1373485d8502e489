#pragma once

// The overview's calibration card: when the battery was last calibrated and a start button that
// is enabled only where a calibration can start; while one runs, the five steps as a stepper with
// the running step's progress, and a Stop button.

#include <QWidget>
#include <array>
#include <optional>

#include "Tidewarden/ui/dashboard/OverviewInput.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"

namespace tw::design {
class BrimButton;
class WrappedText;
}  // namespace tw::design

namespace tw::dashboard {

// One step of the running calibration: done (a check on an accent circle), current (its number
// in a ringed circle, with the progress line) or pending.
class CalibrationStepRow final : public QWidget {
  public:
    CalibrationStepRow(const QString& title, int number, bool isLast, QWidget* parent = nullptr);

    void setProgress(int current, std::optional<QString> detail);
    int number() const { return number_; }
    bool isDone() const { return number_ < current_; }
    bool isCurrent() const { return number_ == current_; }
    std::optional<QString> detail() const { return detail_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    int number_;
    bool isLast_;
    int current_ = 0;
    std::optional<QString> detail_;
};

class CalibrationCard final : public design::CardPlate {
  public:
    CalibrationCard(OverviewActions actions, QWidget* parent = nullptr);

    void setInput(const OverviewInput& input);

    bool isCalibrating() const { return calibrating_; }
    // Carries the start button's help text, which shows while the button is disabled too.
    design::WrappedText* statusLine() const { return statusLine_; }

  private:
    OverviewActions actions_;
    bool calibrating_ = false;
    design::BrimButton* stop_;
    design::BrimButton* start_;
    QWidget* startHolder_;
    design::WrappedText* statusLine_;
    QWidget* idle_;
    QWidget* stepper_;
    std::array<CalibrationStepRow*, 5> rows_{};
};

}  // namespace tw::dashboard

#pragma once

// The battery gauge: the level filled in the tone of the charging state, the Drift band
// between the level where charging resumes and the limit, and a marker at the limit, which the
// user drags (or clicks) to set, snapping to 80, 90 and 100 % with a haptic tap there. And the
// mode chip, a small on/off chip for the special modes.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <string>

#include "Tidewarden/ui/design/LimitControl.hpp"
#include "Tidewarden/ui/design/Tone.hpp"

namespace tw::design {

struct ChargeBarGeometry {
    static constexpr std::array<int, 3> snapPoints = {80, 90, 100};
    static constexpr qreal kHeight = 22;

    // 0 at or below 0 (and for a value that is not a number), 100 above 100.
    static double clampPercent(double v);
    // The level's share of the width: 0…1; a level that is not a finite number counts as 0.
    static double levelFraction(double percent);
    static qreal fillWidth(double percent, qreal width, qreal barHeight);
    struct Band {
        qreal x;
        qreal width;
    };
    // The Drift band from the floor to the limit `shown`; none without a floor or when the
    // floor is not below the limit.
    static std::optional<Band> band(std::optional<int> floor, int shown, qreal width);
    static constexpr qreal kMarkerWidth = 4;
    // The marker's leading edge: centred on the limit `shown` (a percentage, fractional while
    // it moves), but never past either end, so at 100 it stands whole at the trailing end
    // instead of half outside the bar.
    static qreal markerX(double shown, qreal width);
    static qreal markerOpacity(int shown) { return shown < 100 ? 1.0 : 0.35; }
    // The limit's track: the bar's width is 0 … 100 %, a limit picked on it snaps to 80, 90 and
    // 100 within 2 and stays inside `lower` … `upper`.
    static LimitTrack track(int lower, int upper);
    // "Battery 81 percent, limit 80 percent".
    static QString accessibleLabel(double percent, int shown);
};

class ChargeBar final : public QWidget {
    Q_OBJECT
  public:
    struct Fields {
        double percent = 0;
        int limit = 80;
        std::optional<int> sailingFloor;
        Tone tone = Tone::neutral;
        int lower = 50;
        int upper = 100;
        bool interactive = false;
        qreal barHeight = 8;
    };

    explicit ChargeBar(Fields fields, QWidget* parent = nullptr);

    // Sync from the model; nothing is emitted. A change of level animates the fill.
    void setPercent(double percent);
    void setLimit(int limit);
    void setSailingFloor(std::optional<int> floor);
    void setTone(Tone tone);
    void setInteractive(bool interactive);

    const Fields& fields() const { return fields_; }
    // The limit shown: the draft while dragging, else the committed limit.
    int shownLimit() const;
    std::optional<int> draft() const { return drag_.draft(); }
    QString accessibleLabel() const;

    QSize sizeHint() const override;

  signals:
    // The draft limit on each change of it; nullopt once when the drag ends.
    void drafted(std::optional<int> limit);
    // The limit the user chose (at the end of a drag, or one accessibility step).
    void limitChanged(int limit);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void follow(const LimitDrag::Step& step);
    void followLimit();
    // A drag that cannot end with a release (the bar hidden, disabled or made inert under the
    // pointer) is dropped: the draft goes, nothing is committed.
    void abandonDrag();

    Fields fields_;
    LimitDrag drag_;
    double drawnPercent_;
    qreal markerPercent_;
    qreal markerOpacity_;
};

// A small on/off chip: symbol, title and an optional value. A click emits `set` with the
// opposite of the state; the caller switches the mode and passes the new state back.
class ModeChip final : public QAbstractButton {
    Q_OBJECT
  public:
    ModeChip(const QString& title, std::optional<QString> value, std::string symbol, bool isOn,
             const QString& help, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return on_; }
    void setValue(std::optional<QString> value);
    bool isHovering() const { return hovering_; }
    QString accessibleValue() const;

    QSize sizeHint() const override;

  signals:
    void set(bool on);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    std::optional<QString> value_;
    std::string symbol_;
    bool on_;
    bool hovering_ = false;
};

}  // namespace tw::design

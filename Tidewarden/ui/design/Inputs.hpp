#pragma once

// The input controls that replace Qt's own look: the on/off switch, the segmented picker and
// the charge-limit slider. Each dims itself when disabled and writes nothing when its state is
// set from outside (`setChecked`, `setSelection`, `setValue` emit no user signal), so views sync
// them from the model freely and act only on what the user did.

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <optional>
#include <utility>

#include "Tidewarden/ui/design/LimitControl.hpp"

class QHBoxLayout;

namespace tw::design {

// The switch: a 36 × 20 pt capsule with a white knob, on the trailing end of a row after an
// optional label. Only the capsule answers clicks; a click on a disabled switch does nothing.
// `toggled` and `clicked` come from QAbstractButton; `clicked(bool)` is the user's flip.
struct BrimToggleStyle {
    static constexpr qreal kWidth = 36;
    static constexpr qreal kHeight = 20;
    static constexpr qreal kKnobInset = 2;
    static constexpr qreal kLabelGap = 8;
    static constexpr int kSlideMs = 150;
    static constexpr qreal kDisabledOpacity = 0.5;
};

class BrimSwitch final : public QAbstractButton {
  public:
    explicit BrimSwitch(const QString& label = QString(), QWidget* parent = nullptr);

    // Where the capsule is drawn: the trailing 36 × 20 pt, centred vertically.
    QRectF switchRect() const;
    // 0 with the knob at the leading end (off), 1 at the trailing end (on).
    qreal knobPosition() const { return knob_; }
    // "On" or "Off", what assistive technology reads as the switch's value.
    QString accessibleValue() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;
    // setChecked under a QSignalBlocker (how views sync from the model) emits no toggled(), so
    // the knob follows the state from here too.
    void checkStateSet() override;

  private:
    void followState();

    qreal knob_ = 0;
    qreal knobGoal_ = 0;  // where the knob rests or runs to
};

// A picker for a handful of options: equal segments on a grey track, the selected one on a
// raised plate. The options' values must be distinct.
class BrimSegmented final : public QWidget {
    Q_OBJECT
  public:
    using Option = std::pair<QVariant, QString>;
    static constexpr qreal kDisabledOpacity = 0.55;

    BrimSegmented(QList<Option> options, QVariant selection, bool compact,
                  QWidget* parent = nullptr);

    const QVariant& selection() const { return selection_; }
    // Sets the selection from outside; emits nothing.
    void setSelection(const QVariant& value);
    qreal segmentHeight() const { return compact_ ? 24 : 28; }
    // Where each segment lies at the current width, in option order.
    QList<QRectF> segmentRects() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    // The user picked a segment (also when it was already selected).
    void picked(const QVariant& value);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int segmentAt(QPointF pos) const;

    QList<Option> options_;
    QVariant selection_;
    bool compact_;
    int pressed_ = -1;
};

// The measures of the slider: an 18 pt knob whose centre runs from 9 to width − 9.
struct SliderGeometry {
    static constexpr qreal kKnob = 18;
    static constexpr qreal kHeight = 22;

    // The value's track over `lower` … `upper`, inset by half the knob.
    static LimitTrack track(int lower, int upper);
    static qreal fillWidth(qreal knobCentre);
};

// The charge-limit slider: a drag (a click is one) drafts a value on every move and commits
// once when it ends; Up and Down commit one step. It never changes its own `value`: the caller
// stores the commit and passes it back.
class BrimSlider final : public QWidget {
    Q_OBJECT
  public:
    BrimSlider(int value, int lower, int upper, QWidget* parent = nullptr);

    int value() const { return value_; }
    void setValue(int value);
    int lower() const { return drag_.track().lower; }
    int upper() const { return drag_.track().upper; }
    std::optional<double> draft() const { return drag_.draft(); }
    // The knob's centre now (following the draft while one exists).
    qreal knobCentre() const;
    // "80 percent": the committed value, whatever is being dragged.
    QString accessibleValue() const;

    QSize sizeHint() const override;

  signals:
    // The rounded value under the pointer on every drag change; nullopt once when it ends.
    void drafted(std::optional<int> value);
    void committed(int value);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void follow(const LimitDrag::Step& step);

    int value_;
    LimitDrag drag_;
};

}  // namespace tw::design

#pragma once

// The one way a control that cannot work on this Mac is shown: still visible, disabled, dimmed
// to 0.45 (on top of the control's own disabled look) and carrying the reason as a tooltip that
// shows while the pointer is over it, although the control itself no longer reacts.

#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace tw::design {

class DisabledWithHelp final : public QWidget {
  public:
    static constexpr qreal kOpacity = 0.45;

    // `make` builds the control (with its connections); it is called again whenever the flag
    // changes, so state kept inside the control, such as its hover, starts afresh.
    DisabledWithHelp(std::function<QWidget*()> make, bool disabled, const QString& help,
                     QWidget* parent = nullptr);

    // Sets the flag and the sentence; a change of the flag builds the control anew.
    void setDisabled(bool disabled, const QString& help);
    bool isShownDisabled() const { return disabled_; }
    QWidget* control() const { return control_; }

  private:
    void build();

    std::function<QWidget*()> make_;
    bool disabled_;
    QString help_;
    QVBoxLayout* layout_;
    QWidget* host_ = nullptr;
    QWidget* control_ = nullptr;
};

// Wraps the control `make` builds; see DisabledWithHelp.
DisabledWithHelp* disabledWithHelp(std::function<QWidget*()> make, bool disabled,
                                   const QString& help, QWidget* parent = nullptr);

}  // namespace tw::design

#include "Tidewarden/ui/design/DisabledWithHelp.hpp"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include "Tidewarden/ui/design/PlainText.hpp"

namespace tw::design {

DisabledWithHelp::DisabledWithHelp(std::function<QWidget*()> make, bool disabled,
                                   const QString& help, QWidget* parent)
    : QWidget(parent),
      make_(std::move(make)),
      disabled_(disabled),
      help_(help),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    build();
}

void DisabledWithHelp::setDisabled(bool disabled, const QString& help) {
    const bool rebuild = disabled != disabled_;
    disabled_ = disabled;
    help_ = help;
    if (rebuild) {
        build();
    } else if (disabled_) {
        setPlainToolTip(this, help_);
    }
}

void DisabledWithHelp::build() {
    if (host_) {
        layout_->removeWidget(host_);
        delete host_;  // the control with it, and whatever hover it had
        host_ = nullptr;
        control_ = nullptr;
    }
    control_ = make_();
    if (!disabled_) {
        // Exactly as without the wrapper: no dimming, no tooltip of ours, the enabled state the
        // enclosing widgets give it.
        setPlainToolTip(this, QString());
        host_ = control_;
        layout_->addWidget(control_);
        return;
    }
    // The control sits in a dimmed host; the tooltip is on the wrapper, outside the disabled
    // part: a disabled widget without a tooltip of its own passes the hover up to it.
    host_ = new QWidget(this);
    auto* inner = new QVBoxLayout(host_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(control_);
    // Disabled on its own, so enabling an enclosing widget later does not enable it again.
    control_->setEnabled(false);
    auto* dim = new QGraphicsOpacityEffect(host_);
    dim->setOpacity(kOpacity);
    host_->setGraphicsEffect(dim);
    layout_->addWidget(host_);
    setPlainToolTip(this, help_);
}

DisabledWithHelp* disabledWithHelp(std::function<QWidget*()> make, bool disabled,
                                   const QString& help, QWidget* parent) {
    return new DisabledWithHelp(std::move(make), disabled, help, parent);
}

}  // namespace tw::design

/*
 * Connects the program to the Qt application. A change of look goes to the shared appearance,
 * while requests to quit, whether from the model or from Qt itself, end in the same Termination
 * object. The activation policy is a stored value whose changes are logged and signalled.
 */
#include "Tidewarden/app/QtApplicationHost.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include "Tidewarden/app/Termination.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/log/Log.hpp"

namespace tw::app {

namespace {
const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "application");
    return logger;
}
}  // namespace

std::string_view activationPolicyName(ActivationPolicy policy) {
    return policy == ActivationPolicy::regular ? "regular" : "accessory";
}

QtApplicationHost::QtApplicationHost(Termination& termination) : termination_(termination) {
    // A menu-bar application goes on living when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
}

// A filter on the application object sees events meant for other objects too, hence the check that
// qApp is the receiver. Returning true keeps Qt from acting on the quit itself.
bool QtApplicationHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) {
        termination_.request();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QtApplicationHost::setAppearance(model::AppearanceMode mode) {
    // Stays empty for the system mode, which passes on no choice of the application's own.
    std::optional<design::Appearance> choice;
    switch (mode) {
        case model::AppearanceMode::light:
            choice = design::Appearance::light;
            break;
        case model::AppearanceMode::dark:
            choice = design::Appearance::dark;
            break;
        case model::AppearanceMode::system:
            break;
    }
    design::ApplicationAppearance::shared().setChoice(choice);
}

void QtApplicationHost::activate() {
    QWidget* topmost = QApplication::activeWindow();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || widget->windowType() == Qt::Popup) continue;
        // Qt counts a minimised window as visible, so it gets this far and is restored.
        if (widget->isMinimized()) widget->showNormal();
        widget->raise();
        if (!topmost) topmost = widget;
    }
    if (topmost) {
        // Raised once more at the end, since the loop may have put other windows above it.
        topmost->raise();
        topmost->activateWindow();
    }
}

void QtApplicationHost::requestTermination() {
    termination_.request();
}

std::filesystem::path QtApplicationHost::bundlePath() const {
    return platform::Bundle::main().location();
}

void QtApplicationHost::setActivationPolicy(ActivationPolicy policy) {
    if (policy == policy_) return;
    // Stored before the signal, so a slot that reads activationPolicy() gets the new value.
    policy_ = policy;
    logger().info("Activation policy: " + std::string(activationPolicyName(policy)) + ".");
    Q_EMIT activationPolicyChanged(policy);
}

}  // namespace tw::app

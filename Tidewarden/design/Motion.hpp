#pragma once

// The one switch for the controls' animations. Tests and the screenshot program turn it off so
// a control shows its end state at once; the application leaves it on.

#include <QEasingCurve>
#include <QObject>
#include <functional>

namespace tw::platform::qt {
class ReduceMotion;
}

namespace tw::design {

struct Motion {
    static bool enabled();
    static void setEnabled(bool on);

    // The desktop asks for less motion. Figures then change at once instead of counting; the
    // controls' own short transitions stay.
    static bool reduced();
    static void setReduced(bool on);
    // Keeps `reduced()` equal to the desktop's setting from now on.
    static void follow(platform::qt::ReduceMotion& setting);

    // Runs `apply` from `from` to `to` over `ms` milliseconds with `easing`, owned by `owner`;
    // with animations off, or a zero duration, `apply(to)` runs at once. A newer call with the
    // same `key` on the same owner replaces a running one, so a value never runs two ways.
    static void animate(QObject* owner, const char* key, qreal from, qreal to, int ms,
                        QEasingCurve::Type easing, std::function<void(qreal)> apply);
};

}  // namespace tw::design

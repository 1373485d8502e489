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

// A spring from rest: `response` is the period of its undamped swing in seconds, and
// `dampingFraction` 1 comes to rest without overshoot, less swings past the goal and back.
struct Spring {
    double response = 0.5;
    double dampingFraction = 1;
};

// How far a spring released from rest at 0 towards 1 has come after `seconds`.
double springProgress(Spring spring, double seconds);
// When it is within a thousandth of its goal for good.
double springSettleSeconds(Spring spring);

struct Motion {
    static bool enabled();
    static void setEnabled(bool on);

    // The desktop's wish for less motion, followed by the components that move things by
    // themselves (the rolling figures); none means motion is welcome.
    static void setReduceMotion(const platform::qt::ReduceMotion* source);
    static bool reduced();

    // Runs `apply` from `from` to `to` over `ms` milliseconds with `easing`, owned by `owner`;
    // with animations off, a zero duration, or an owner widget nobody sees (hidden, or in a
    // minimised window), `apply(to)` runs at once, and a running one ends on its goal when its
    // owner widget is hidden. A newer call with the same `key` on the same owner replaces a
    // running one, so a value never runs two ways.
    static void animate(QObject* owner, const char* key, qreal from, qreal to, int ms,
                        QEasingCurve::Type easing, std::function<void(qreal)> apply);
    // The same with a spring instead of a duration and an easing.
    static void spring(QObject* owner, const char* key, qreal from, qreal to, Spring spring,
                       std::function<void(qreal)> apply);
};

}  // namespace tw::design

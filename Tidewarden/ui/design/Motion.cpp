#include "Tidewarden/ui/design/Motion.hpp"

#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QVariantAnimation>
#include <QWidget>
#include <cmath>
#include <numbers>

#include "platform/qt/ReduceMotion.hpp"

namespace tw::design {
namespace {

bool gEnabled = true;
const platform::qt::ReduceMotion* gReduceMotion = nullptr;

constexpr double kSettled = 0.001;

// Nobody sees a widget that is hidden or in a minimised window; its animations would only cost.
bool unseen(const QObject* owner) {
    const auto* widget = qobject_cast<const QWidget*>(owner);
    return widget && (!widget->isVisible() || widget->window()->isMinimized());
}

// An animation that ends where it was going as soon as its widget is hidden, so that a view
// leaving the screen leaves no frames running behind it.
class Run final : public QVariantAnimation {
  public:
    explicit Run(QObject* owner) : QVariantAnimation(owner) {
        if (qobject_cast<QWidget*>(owner)) owner->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && state() == QAbstractAnimation::Running)
            setCurrentTime(duration());
        return QVariantAnimation::eventFilter(watched, event);
    }
};

// Runs `shape` over 0…1 in `ms`, mapping it onto from…to.
void run(QObject* owner, const char* key, qreal from, qreal to, int ms,
         std::function<qreal(qreal)> shape, std::function<void(qreal)> apply) {
    const QByteArray property = QByteArray("twMotion_") + key;
    if (auto* running = owner->property(property.constData()).value<QObject*>()) {
        // Stopped and dropped here, before the new one starts from where it was.
        static_cast<QVariantAnimation*>(running)->stop();
        running->deleteLater();
        owner->setProperty(property.constData(), QVariant());
    }
    if (!gEnabled || ms <= 0 || from == to || unseen(owner)) {
        apply(to);
        return;
    }
    auto* animation = new Run(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply, shape, from, to](const QVariant& v) {
                         const qreal t = v.toReal();
                         // The last frame lands exactly on the goal, whatever the shape.
                         apply(t >= 1 ? to : from + (to - from) * shape(t));
                     });
    QPointer<QObject> guard(owner);
    QObject::connect(animation, &QVariantAnimation::finished, owner, [guard, property, animation] {
        if (guard && guard->property(property.constData()).value<QObject*>() == animation) {
            guard->setProperty(property.constData(), QVariant());
        }
        animation->deleteLater();
    });
    owner->setProperty(property.constData(), QVariant::fromValue<QObject*>(animation));
    animation->start();
}

}  // namespace

double springProgress(Spring spring, double seconds) {
    if (seconds <= 0) return 0;
    if (spring.response <= 0) return 1;
    const double omega = 2 * std::numbers::pi / spring.response;
    const double zeta = std::max(spring.dampingFraction, 0.0);
    double x;  // what is left of the way, starting at 1 with no speed
    if (zeta >= 1 - 1e-9 && zeta <= 1 + 1e-9) {
        x = (1 + omega * seconds) * std::exp(-omega * seconds);
    } else if (zeta < 1) {
        const double damped = omega * std::sqrt(1 - zeta * zeta);
        x = std::exp(-zeta * omega * seconds) *
            (std::cos(damped * seconds) + zeta * omega / damped * std::sin(damped * seconds));
    } else {
        const double root = omega * std::sqrt(zeta * zeta - 1);
        const double r1 = -zeta * omega + root;
        const double r2 = -zeta * omega - root;
        x = (r2 * std::exp(r1 * seconds) - r1 * std::exp(r2 * seconds)) / (r2 - r1);
    }
    return 1 - x;
}

double springSettleSeconds(Spring spring) {
    if (spring.response <= 0) return 0;
    // Stepping by a hundredth of the response, the first moment after which it stays close.
    const double step = spring.response / 100;
    double last = 0;
    for (double t = step; t < spring.response * 40; t += step) {
        if (std::abs(1 - springProgress(spring, t)) > kSettled)
            last = t;
        else if (t - last > spring.response)
            break;
    }
    return last + step;
}

bool Motion::enabled() {
    return gEnabled;
}

void Motion::setEnabled(bool on) {
    gEnabled = on;
}

void Motion::setReduceMotion(const platform::qt::ReduceMotion* source) {
    gReduceMotion = source;
}

bool Motion::reduced() {
    return gReduceMotion && gReduceMotion->reduceMotion();
}

void Motion::animate(QObject* owner, const char* key, qreal from, qreal to, int ms,
                     QEasingCurve::Type easing, std::function<void(qreal)> apply) {
    run(
        owner, key, from, to, ms,
        [curve = QEasingCurve(easing)](qreal t) { return curve.valueForProgress(t); },
        std::move(apply));
}

void Motion::spring(QObject* owner, const char* key, qreal from, qreal to, Spring spring,
                    std::function<void(qreal)> apply) {
    const double settle = springSettleSeconds(spring);
    run(
        owner, key, from, to, static_cast<int>(std::lround(settle * 1000)),
        [spring, settle](qreal t) { return springProgress(spring, t * settle); }, std::move(apply));
}

}  // namespace tw::design

/*
 * Holds two process-wide switches and runs keyed value animations on a QObject owner. The running
 * animation of a key is stored in a dynamic property of its owner, which is how a later animate()
 * call finds and replaces it.
 */
#include "Tidewarden/design/Motion.hpp"

#include <QPointer>
#include <QVariant>
#include <QVariantAnimation>

#include "platform/qt/ReduceMotion.hpp"

namespace tw::design {
namespace {

bool gEnabled = true;
bool gReduced = false;

}  // namespace

bool Motion::enabled() {
    return gEnabled;
}

void Motion::setEnabled(bool on) {
    gEnabled = on;
}

bool Motion::reduced() {
    return gReduced;
}

void Motion::setReduced(bool on) {
    gReduced = on;
}

void Motion::follow(platform::qt::ReduceMotion& setting) {
    gReduced = setting.reduceMotion();
    // The setting is also the connection's context object, so the connection ends with the setting
    // and the captured reference is not used after that.
    QObject::connect(&setting, &platform::qt::ReduceMotion::reduceMotionChanged, &setting,
                     [&setting] { gReduced = setting.reduceMotion(); });
}

void Motion::animate(QObject* owner, const char* key, qreal from, qreal to, int ms,
                     QEasingCurve::Type easing, std::function<void(qreal)> apply) {
    const QByteArray property = QByteArray("twMotion_") + key;
    if (auto* running = owner->property(property.constData()).value<QObject*>()) {
        // Stopped and dropped here, before the new one starts from where it was.
        static_cast<QVariantAnimation*>(running)->stop();
        running->deleteLater();
        owner->setProperty(property.constData(), QVariant());
    }
    // This comes after the old animation was stopped; otherwise that one would go on and overwrite
    // the end value.
    if (!gEnabled || ms <= 0 || from == to) {
        apply(to);
        return;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(ms);
    animation->setEasingCurve(easing);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply](const QVariant& v) { apply(v.toReal()); });
    QPointer<QObject> guard(owner);
    QObject::connect(animation, &QVariantAnimation::finished, owner, [guard, property, animation] {
        // Only the animation still on record clears the record; one that a newer call replaced
        // must leave the newer entry alone.
        if (guard && guard->property(property.constData()).value<QObject*>() == animation) {
            guard->setProperty(property.constData(), QVariant());
        }
        animation->deleteLater();
    });
    owner->setProperty(property.constData(), QVariant::fromValue<QObject*>(animation));
    animation->start();
}

}  // namespace tw::design

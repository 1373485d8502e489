#include "platform/qt/ChangeRelay.hpp"

#include <QMetaObject>

namespace tw::platform::qt {

ChangeRelay::ChangeRelay(const platform::observe::Signal<>& notice, QObject* parent)
    : QObject(parent) {
    subscription_ = notice.subscribe([this] {
        if (pending_) return;
        pending_ = true;
        // Queued on this object, so a relay destroyed before the turn drops it.
        QMetaObject::invokeMethod(this, &ChangeRelay::deliver, Qt::QueuedConnection);
    });
}

void ChangeRelay::deliver() {
    pending_ = false;
    Q_EMIT changed();
}

}  // namespace tw::platform::qt

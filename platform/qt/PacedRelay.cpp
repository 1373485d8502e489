/*
 * Sends a ChangeRelay's notices through heard, which tells at once or starts a single-shot timer
 * that ends in tell.
 */
#include "platform/qt/PacedRelay.hpp"

#include "platform/qt/ChangeRelay.hpp"

namespace tw::platform::qt {

PacedRelay::PacedRelay(const platform::observe::Signal<>& notice, std::chrono::milliseconds pace,
                       QObject* parent)
    : QObject(parent), pace_(pace) {
    paceEnd_.setSingleShot(true);
    connect(&paceEnd_, &QTimer::timeout, this, &PacedRelay::tell);
    auto* relay = new ChangeRelay(notice, this);
    connect(relay, &ChangeRelay::changed, this, &PacedRelay::heard);
}

void PacedRelay::heard() {
    if (paceEnd_.isActive()) return;  // told at the pace's end
    // Before the first telling, the pace counts as over. With a pace of 500 ms and 200 ms gone,
    // the timer runs for 300.
    const auto since = lastTold_.isValid() ? lastTold_.elapsed() : pace_.count();
    if (since >= pace_.count()) {
        tell();
        return;
    }
    paceEnd_.start(static_cast<int>(pace_.count() - since));
}

void PacedRelay::tell() {
    lastTold_.start();
    Q_EMIT changed();
}

}  // namespace tw::platform::qt

#pragma once

// A change relay (`ChangeRelay`) that tells at most once per pace of this machine's clock: the
// first notice after a quiet spell is told on the next turn, as a plain relay tells it; the
// notices that come within the pace wait for its end and are told once, with every value stored.
// For what a view draws of figures that change with every reading: a person reads a figure no
// faster than that, however fast the readings come.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>

#include "platform/observe/Published.hpp"

namespace tw::platform::qt {

class ChangeRelay;

class PacedRelay final : public QObject {
    Q_OBJECT
  public:
    // Observes `notice` until the relay is destroyed; the relay may outlive it.
    PacedRelay(const platform::observe::Signal<>& notice, std::chrono::milliseconds pace,
               QObject* parent = nullptr);

  Q_SIGNALS:
    void changed();

  private:
    void heard();
    void tell();

    std::chrono::milliseconds pace_;
    QElapsedTimer lastTold_;
    QTimer paceEnd_;
};

}  // namespace tw::platform::qt

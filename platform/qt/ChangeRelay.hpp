#pragma once

// Carries a model's change notice over to Qt. The model's published values tell their observers
// before they store the new value, so a view that read the model from inside the notice would
// read the old one; the relay waits for the next turn of the event loop, when every change of the
// current turn has been stored, and then tells the view once, however many notices came.

#include <QObject>

#include "platform/observe/Published.hpp"

namespace tw::platform::qt {

class ChangeRelay final : public QObject {
    Q_OBJECT
  public:
    // Observes `notice` until the relay is destroyed; the relay may outlive it.
    explicit ChangeRelay(const platform::observe::Signal<>& notice, QObject* parent = nullptr);

  Q_SIGNALS:
    // On the turn after one or more notices; the model's new values can be read now.
    void changed();

  private:
    void deliver();

    platform::observe::Subscription subscription_;
    bool pending_ = false;
};

}  // namespace tw::platform::qt

#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Queue.hpp"

namespace tw::platform::dispatch {

// Delivers a Unix signal to a handler on a queue instead of letting it act on the process. While
// a source for a signal is resumed, the signal is caught (whatever its disposition was, SIG_IGN
// included) and each arrival runs the handler once on the queue; arrivals that come while a
// run is still pending are merged into it. Cancelling the last source of a signal gives the
// signal back its earlier disposition.
class SignalSource {
  public:
    SignalSource(int signalNumber, Queue queue);
    ~SignalSource();
    SignalSource(const SignalSource&) = default;
    SignalSource& operator=(const SignalSource&) = default;

    void setEventHandler(std::function<void()> handler);
    void resume();
    void cancel();

    struct State;

  private:
    std::shared_ptr<State> state_;
    std::shared_ptr<void> lifetime_;
};

}  // namespace tw::platform::dispatch

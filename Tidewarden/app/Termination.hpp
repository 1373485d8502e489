#pragma once

// The one way the application quits. Menus, the menu-bar item, a second request and the Unix
// signals (a closed terminal's hangup included) all come here; the first request lets the model
// put the hardware into a safe state and quits when it says it is done, however long that takes
// (the model bounds its own wait). A request while that runs quits at once: whoever asks twice
// wants out now, and the helper restores a safe state by itself when the application goes away.

#include <functional>
#include <memory>
#include <vector>

namespace tw::platform::qt {
class UnixSignalNotifier;
}

namespace tw::app {

class Termination final {
  public:
    // Calls `done` exactly when the model is ready to go; may call it before returning.
    using Preparation = std::function<void(std::function<void()> done)>;

    // `quit` ends the event loop; by default QCoreApplication::exit(0).
    explicit Termination(std::function<void()> quit = {});
    ~Termination();
    Termination(const Termination&) = delete;
    Termination& operator=(const Termination&) = delete;

    // What the first request waits for. Until one is given a request quits at once: there is no
    // model yet whose state could need restoring.
    void setPreparation(Preparation preparation);

    // Every way of quitting. The first request starts the preparation and quits when it is done;
    // a later one quits at once. The event loop is ended once, whatever comes after.
    void request();

    // SIGTERM, SIGINT and SIGHUP (a closed terminal) become requests from now on; SIGHUP only
    // when it is not ignored (nohup), and a hangup while quitting is no second request. Throws
    // tw::Error when the signals cannot be caught.
    void watchTerminationSignals();

    bool terminating() const { return state_->terminating; }

  private:
    struct State {
        std::function<void()> quit_;
        bool terminating = false;
        bool quit = false;
        void quitOnce();
    };
    std::shared_ptr<State> state_;
    Preparation preparation_;
    std::unique_ptr<platform::qt::UnixSignalNotifier> signals_;
};

}  // namespace tw::app

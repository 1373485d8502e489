#include "Tidewarden/app/Termination.hpp"

#include <QCoreApplication>
#include <csignal>

#include "platform/log/Log.hpp"
#include "platform/qt/UnixSignalNotifier.hpp"

namespace tw::app {

namespace {
const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "termination");
    return logger;
}
}  // namespace

void Termination::State::quitOnce() {
    if (quit) return;
    quit = true;
    this->quit_();
}

Termination::Termination(std::function<void()> quit) : state_(std::make_shared<State>()) {
    state_->quit_ = quit ? std::move(quit) : [] { QCoreApplication::exit(0); };
}

Termination::~Termination() = default;

void Termination::setPreparation(Preparation preparation) {
    preparation_ = std::move(preparation);
}

void Termination::request() {
    if (state_->terminating || !preparation_) {
        if (state_->terminating) logger().notice("Quitting without waiting for the safe state.");
        state_->terminating = true;
        state_->quitOnce();
        return;
    }
    state_->terminating = true;
    logger().info("Putting the hardware into a safe state before quitting.");
    // The preparation may finish after this object is gone (the event loop has ended by then).
    preparation_([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock()) state->quitOnce();
    });
}

void Termination::watchTerminationSignals() {
    std::vector<int> signalNumbers{SIGTERM, SIGINT};
    // Started with hangups ignored (nohup), the application is meant to outlive its terminal.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) {
        signalNumbers.push_back(SIGHUP);
    }
    signals_ = std::make_unique<platform::qt::UnixSignalNotifier>(std::move(signalNumbers));
    QObject::connect(
        signals_.get(), &platform::qt::UnixSignalNotifier::received, [this](int signalNumber) {
            if (signalNumber == SIGHUP) {
                // A closing terminal hangs up on its shell, which passes the hangup
                // on to its jobs, and on the foreground job itself: one closing can
                // arrive twice, and the second must not cut the safe quit short.
                if (terminating()) return;
                logger().info("The terminal hung up; quitting.");
            } else {
                logger().info(signalNumber == SIGINT ? "Interrupted; quitting."
                                                     : "Asked to terminate; quitting.");
            }
            request();
        });
}

}  // namespace tw::app

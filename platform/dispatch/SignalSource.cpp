/*
 * Turns Unix signals into work on queues. Resuming a source enters its State in one process-wide
 * Registry, which installs catchSignal for the first source of a signal and restores the earlier
 * disposition when the last is removed. An arrival passes from catchSignal through the pipe to the
 * watcher thread, whose deliver() calls queue the handlers. The registry's mutex guards its
 * tables, and each State's mutex guards that source's flags and handler; the two are taken one
 * after the other, not nested.
 */
#include "platform/dispatch/SignalSource.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Error.hpp"

namespace tw::platform::dispatch {

struct SignalSource::State : std::enable_shared_from_this<SignalSource::State> {
    State(int sig, Queue q) : signalNumber(sig), queue(std::move(q)) {}

    int signalNumber;
    Queue queue;
    std::mutex mutex;
    std::function<void()> handler;
    bool resumed = false;
    bool cancelled = false;
    // True from the queueing of a run until that run starts, not until it ends, so a signal that
    // arrives while the handler is running queues one more run.
    bool pending = false;

    void deliver() {
        {
            std::lock_guard lock(mutex);
            if (cancelled || pending) return;
            pending = true;
        }
        std::weak_ptr<State> weak = weak_from_this();
        queue.async([weak] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> h;
            {
                std::lock_guard lock(self->mutex);
                self->pending = false;
                if (self->cancelled) return;
                // Copied so that the handler runs without the lock; it may then call cancel() or
                // setEventHandler() on its own source, which take this same mutex.
                h = self->handler;
            }
            if (h) h();
        });
    }
};

namespace {

// The signal handler only writes the signal's number into a pipe (all it may safely do); a
// watcher thread reads the pipe and hands the arrival to the sources of that signal.
int gPipe[2] = {-1, -1};

extern "C" void catchSignal(int sig) {
    // write() can change errno, and the interrupted code may be about to read it.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

struct Registry {
    std::mutex mutex;
    std::map<int, std::vector<std::weak_ptr<SignalSource::State>>> sources;
    std::map<int, struct sigaction> previous;
    bool started = false;

    // Caller holds the mutex. This runs before the first sigaction(), so the pipe is open before
    // catchSignal can write to it. If pipe2() fails, started stays false and the next add() tries
    // again.
    void startWatcher() {
        if (started) return;
        if (::pipe2(gPipe, O_CLOEXEC) != 0) {
            throw Error(std::string("Couldn't create the signal pipe: ") + std::strerror(errno));
        }
        // Only the write end is non-blocking: a full pipe must not halt the thread that the signal
        // interrupted, while the watcher should sleep in read().
        int flags = ::fcntl(gPipe[1], F_GETFL);
        ::fcntl(gPipe[1], F_SETFL, flags | O_NONBLOCK);
        started = true;
        std::thread([this] { watch(); }).detach();
    }

    void watch() {
        for (;;) {
            unsigned char byte = 0;
            ssize_t n = ::read(gPipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::vector<std::shared_ptr<SignalSource::State>> targets;
            {
                std::lock_guard lock(mutex);
                auto it = sources.find(byte);
                if (it == sources.end()) continue;
                for (auto& w : it->second) {
                    if (auto s = w.lock()) targets.push_back(std::move(s));
                }
            }
            for (auto& s : targets) s->deliver();
        }
    }

    void add(const std::shared_ptr<SignalSource::State>& state) {
        std::lock_guard lock(mutex);
        startWatcher();
        int sig = state->signalNumber;
        auto& list = sources[sig];
        // Only the first source installs the handler. Were a second one to do so, the disposition
        // saved in previous would be catchSignal itself, and removing the last source would not
        // give the signal back.
        if (list.empty()) {
            struct sigaction action {};
            action.sa_handler = catchSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            struct sigaction old {};
            if (::sigaction(sig, &action, &old) != 0) {
                sources.erase(sig);
                throw Error("Couldn't catch signal " + std::to_string(sig) + ": " +
                            std::strerror(errno));
            }
            previous[sig] = old;
        }
        list.push_back(state);
    }

    void remove(const SignalSource::State* state) {
        std::lock_guard lock(mutex);
        auto it = sources.find(state->signalNumber);
        if (it == sources.end()) return;
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::weak_ptr<SignalSource::State>& w) {
                                      auto s = w.lock();
                                      // Expired entries go too, so that they do not keep the
                                      // signal caught.
                                      return !s || s.get() == state;
                                  }),
                   list.end());
        if (list.empty()) {
            int sig = it->first;
            sources.erase(it);
            auto prev = previous.find(sig);
            if (prev != previous.end()) {
                ::sigaction(sig, &prev->second, nullptr);
                previous.erase(prev);
            }
        }
    }
};

Registry& registry() {
    // Never destroyed: its watcher thread lives as long as the process.
    static auto* r = new Registry();
    return *r;
}

}  // namespace

SignalSource::SignalSource(int signalNumber, Queue queue)
    : state_(std::make_shared<State>(signalNumber, std::move(queue))) {
    if (signalNumber <= 0 || signalNumber >= NSIG || signalNumber == SIGKILL ||
        signalNumber == SIGSTOP) {
        throw Error("Signal " + std::to_string(signalNumber) + " cannot be handled");
    }
    State* raw = state_.get();
    std::weak_ptr<State> weak = state_;
    // Even with a null pointer, a shared_ptr runs its deleter when the last owner goes, so copies
    // of the handle share one clean-up.
    lifetime_ = std::shared_ptr<void>(static_cast<void*>(nullptr), [weak, raw](void*) {
        bool wasResumed = false;
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            wasResumed = s->resumed && !s->cancelled;
            s->cancelled = true;
        } else {
            wasResumed = true;
        }
        if (wasResumed) registry().remove(raw);
    });
}

SignalSource::~SignalSource() = default;

void SignalSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void SignalSource::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed || state_->cancelled) return;
        state_->resumed = true;
    }
    registry().add(state_);
}

void SignalSource::cancel() {
    bool wasResumed;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        wasResumed = state_->resumed;
        // A run already queued will see this flag and skip the handler; one that has begun is not
        // waited for.
        state_->cancelled = true;
    }
    if (wasResumed) registry().remove(state_.get());
}

}  // namespace tw::platform::dispatch

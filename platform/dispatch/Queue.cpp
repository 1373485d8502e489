#include "platform/dispatch/Queue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/Error.hpp"
#include "platform/log/Log.hpp"

namespace tw::platform::dispatch {

namespace {

// What the queue's thread needs; shared with the thread so that the queue's handle can go away
// (even from inside the queue's own work) while the thread finishes what was submitted.
struct Core {
    std::string label;
    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> work;
    // An item is running, on the queue's thread or on a caller's (asyncOrRunHere).
    bool busy = false;
    bool stopping = false;
    bool isMain = false;
    std::atomic<bool> mainRunning{false};
};

thread_local Core* tCurrentCore = nullptr;
thread_local std::weak_ptr<Queue::Impl> tCurrentImpl;

const log::Logger& dispatchLog() {
    static const log::Logger logger("platform", "dispatch");
    return logger;
}

void runOne(Core& core, std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        dispatchLog().fault("work on queue " + core.label + " threw: " + e.what());
    } catch (...) {
        dispatchLog().fault("work on queue " + core.label + " threw an unknown exception");
    }
}

// Runs the queue's work until it is stopping and nothing is left.
void runLoop(const std::shared_ptr<Core>& core) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(core->mutex);
            core->cv.wait(lock,
                          [&] { return !core->busy && (!core->work.empty() || core->stopping); });
            if (core->work.empty()) return;
            task = std::move(core->work.front());
            core->work.pop_front();
            core->busy = true;
        }
        runOne(*core, task);
        std::lock_guard lock(core->mutex);
        core->busy = false;
    }
}

}  // namespace

struct Queue::Impl : std::enable_shared_from_this<Queue::Impl> {
    std::shared_ptr<Core> core = std::make_shared<Core>();
    // Started with the first work handed over to it (guarded by the core's mutex): a queue that
    // is never given any, or whose work always runs on its callers' threads, has no thread.
    std::thread thread;

    // Caller holds the core's mutex, with work waiting.
    void startThread() {
        if (core->isMain || thread.joinable()) return;
        std::weak_ptr<Impl> weak = weak_from_this();
        thread = std::thread([core = core, weak] {
            tCurrentCore = core.get();
            tCurrentImpl = weak;
            runLoop(core);
            tCurrentCore = nullptr;
        });
    }

    ~Impl() {
        {
            std::lock_guard lock(core->mutex);
            core->stopping = true;
        }
        core->cv.notify_all();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }
};

Queue::Queue(std::string label, std::shared_ptr<Clock> clock) : impl_(std::make_shared<Impl>()) {
    impl_->core->label = std::move(label);
    impl_->core->clock = clock ? std::move(clock) : defaultClock();
}

Queue Queue::main() {
    // Never destroyed: work may still be queued on it when the process exits.
    static auto* impl = [] {
        auto* p = new std::shared_ptr<Impl>(std::make_shared<Impl>());
        (*p)->core->label = "main";
        (*p)->core->isMain = true;
        return p;
    }();
    // The main queue follows whatever is the default clock when it is first used.
    {
        std::lock_guard lock((*impl)->core->mutex);
        if (!(*impl)->core->clock) (*impl)->core->clock = defaultClock();
    }
    return Queue(*impl);
}

std::optional<Queue> Queue::current() {
    if (auto impl = tCurrentImpl.lock()) return Queue(std::move(impl));
    return std::nullopt;
}

const std::string& Queue::label() const {
    return impl_->core->label;
}

std::shared_ptr<Clock> Queue::clock() const {
    return impl_->core->clock;
}

void Queue::async(std::function<void()> work) const {
    {
        std::lock_guard lock(impl_->core->mutex);
        impl_->core->work.push_back(std::move(work));
        impl_->startThread();
    }
    impl_->core->cv.notify_one();
}

void Queue::asyncOrRunHere(std::function<void()> work) const {
    Core& core = *impl_->core;
    {
        std::lock_guard lock(core.mutex);
        // The main queue's work belongs on the main thread; anything running or waiting goes
        // first.
        if (core.isMain || core.busy || !core.work.empty() || core.stopping) {
            core.work.push_back(std::move(work));
            impl_->startThread();
            core.cv.notify_one();
            return;
        }
        core.busy = true;
    }
    // Held until the item is over: were this the last handle, letting it go inside the work
    // would wait for the queue's thread, which waits for this item.
    const Queue keep = *this;
    Core* const previousCore = tCurrentCore;
    std::weak_ptr<Impl> previousImpl = std::move(tCurrentImpl);
    tCurrentCore = &core;
    tCurrentImpl = impl_;
    runOne(core, work);
    tCurrentCore = previousCore;
    tCurrentImpl = std::move(previousImpl);
    bool waiting;
    {
        std::lock_guard lock(core.mutex);
        core.busy = false;
        waiting = !core.work.empty() || core.stopping;
    }
    if (waiting) core.cv.notify_one();
}

bool Queue::isCurrent() const {
    return tCurrentCore == impl_->core.get();
}

void Queue::sync(const std::function<void()>& work) const {
    if (isCurrent()) {
        throw Error("Waiting for queue " + label() + " from its own work would never end");
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
    async([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

void Queue::asyncAfter(Clock::Duration delay, std::function<void()> work) const {
    if (delay <= Clock::Duration::zero()) {
        async(std::move(work));
        return;
    }
    auto clock = impl_->core->clock;
    Queue self = *this;
    clock->schedule(clock->now() + delay, [self, work = std::move(work)](Clock::Hold hold) mutable {
        self.asyncHolding(std::move(hold), std::move(work));
    });
}

void Queue::asyncHolding(Clock::Hold hold, std::function<void()> work) const {
    const Core& core = *impl_->core;
    bool waitable = !isCurrent() && (!core.isMain || core.mainRunning.load());
    if (!waitable) hold.reset();
    async([hold = std::move(hold), work = std::move(work)] { work(); });
}

void dispatchMain() {
    Queue main = Queue::main();
    auto core = main.impl_->core;
    tCurrentCore = core.get();
    tCurrentImpl = main.impl_;
    core->mainRunning = true;
    runLoop(core);
    // The main queue is never stopped, so the loop above does not return.
    std::abort();
}

}  // namespace tw::platform::dispatch

#include "platform/async/BlockingRunner.hpp"

#include <condition_variable>
#include <thread>

namespace tw::platform::async {

struct ThreadRunner::Jobs {
    mutable std::mutex mutex;
    std::condition_variable finished;
    std::size_t running = 0;
};

ThreadRunner::ThreadRunner() : jobs_(std::make_shared<Jobs>()) {}

ThreadRunner::~ThreadRunner() {
    std::unique_lock lock(jobs_->mutex);
    jobs_->finished.wait(lock, [this] { return jobs_->running == 0; });
}

void ThreadRunner::run(std::function<void()> work) {
    {
        std::lock_guard lock(jobs_->mutex);
        ++jobs_->running;
    }
    std::thread([jobs = jobs_, work = std::move(work)]() mutable {
        work();
        // What the job holds goes before it counts as finished.
        work = nullptr;
        std::lock_guard lock(jobs->mutex);
        --jobs->running;
        jobs->finished.notify_all();
    }).detach();
}

std::size_t ThreadRunner::running() const {
    std::lock_guard lock(jobs_->mutex);
    return jobs_->running;
}

}  // namespace tw::platform::async

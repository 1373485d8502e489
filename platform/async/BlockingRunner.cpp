#include "platform/async/BlockingRunner.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tw::platform::async {

struct ThreadRunner::Jobs {
    mutable std::mutex mutex;
    std::condition_variable posted;    // a job was queued, or the runner is going
    std::condition_variable finished;  // a job or a thread ended
    std::deque<std::function<void()>> queue;
    std::chrono::milliseconds idle{};
    std::size_t running = 0;  // queued or running jobs
    std::size_t threads = 0;
    std::size_t waiting = 0;  // threads waiting for a job
    bool stopping = false;
};

namespace {

void serve(const std::shared_ptr<ThreadRunner::Jobs>& jobs) {
    std::unique_lock lock(jobs->mutex);
    while (true) {
        if (!jobs->queue.empty()) {
            auto work = std::move(jobs->queue.front());
            jobs->queue.pop_front();
            lock.unlock();
            work();
            // What the job holds goes before it counts as finished.
            work = nullptr;
            lock.lock();
            --jobs->running;
            jobs->finished.notify_all();
            continue;
        }
        if (jobs->stopping) break;
        ++jobs->waiting;
        const bool posted = jobs->posted.wait_for(
            lock, jobs->idle, [&] { return !jobs->queue.empty() || jobs->stopping; });
        --jobs->waiting;
        if (!posted) break;  // idle long enough: the thread ends until work comes again
    }
    --jobs->threads;
    jobs->finished.notify_all();
}

}  // namespace

ThreadRunner::ThreadRunner(std::chrono::milliseconds idle) : jobs_(std::make_shared<Jobs>()) {
    jobs_->idle = idle;
}

ThreadRunner::~ThreadRunner() {
    std::unique_lock lock(jobs_->mutex);
    jobs_->finished.wait(lock, [this] { return jobs_->running == 0; });
    jobs_->stopping = true;
    jobs_->posted.notify_all();
    jobs_->finished.wait(lock, [this] { return jobs_->threads == 0; });
}

void ThreadRunner::run(std::function<void()> work) {
    std::lock_guard lock(jobs_->mutex);
    ++jobs_->running;
    jobs_->queue.push_back(std::move(work));
    // Every queued job has a waiting thread of its own, or a new thread takes it.
    if (jobs_->queue.size() <= jobs_->waiting) {
        jobs_->posted.notify_one();
        return;
    }
    ++jobs_->threads;
    std::thread([jobs = jobs_] { serve(jobs); }).detach();
}

std::size_t ThreadRunner::running() const {
    std::lock_guard lock(jobs_->mutex);
    return jobs_->running;
}

std::size_t ThreadRunner::threads() const {
    std::lock_guard lock(jobs_->mutex);
    return jobs_->threads;
}

}  // namespace tw::platform::async

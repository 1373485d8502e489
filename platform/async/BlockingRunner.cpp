#include "platform/async/BlockingRunner.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tw::platform::async {

struct ThreadRunner::Jobs {
    // A thread waiting for its next job.
    struct Waiting {
        std::condition_variable wake;
        std::function<void()> job;
        bool stop = false;
    };

    mutable std::mutex mutex;
    std::condition_variable finished;  // a job or a thread ended
    // The most recent waiter last: a new job goes to the thread that waited least, so that
    // work coming at a steady pace keeps one thread busy and lets the others time out.
    std::vector<Waiting*> waiting;
    std::chrono::milliseconds idle{};
    std::size_t running = 0;  // jobs handed out and not finished
    std::size_t threads = 0;
    bool stopping = false;
};

namespace {

void serve(const std::shared_ptr<ThreadRunner::Jobs>& jobs, std::function<void()> job) {
    std::unique_lock lock(jobs->mutex);
    while (job) {
        lock.unlock();
        job();
        // What the job holds goes before it counts as finished.
        job = nullptr;
        lock.lock();
        --jobs->running;
        jobs->finished.notify_all();
        if (jobs->stopping) break;
        ThreadRunner::Jobs::Waiting me;
        jobs->waiting.push_back(&me);
        me.wake.wait_for(lock, jobs->idle, [&] { return me.job || me.stop; });
        // Unless a job or the runner's end took it from the list, it is still there.
        std::erase(jobs->waiting, &me);
        job = std::move(me.job);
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
    for (Jobs::Waiting* waiting : jobs_->waiting) {
        waiting->stop = true;
        waiting->wake.notify_one();
    }
    jobs_->finished.wait(lock, [this] { return jobs_->threads == 0; });
}

void ThreadRunner::run(std::function<void()> work) {
    std::lock_guard lock(jobs_->mutex);
    ++jobs_->running;
    if (!jobs_->waiting.empty()) {
        Jobs::Waiting* next = jobs_->waiting.back();
        jobs_->waiting.pop_back();
        next->job = std::move(work);
        next->wake.notify_one();
        return;
    }
    ++jobs_->threads;
    std::thread([jobs = jobs_, work = std::move(work)]() mutable {
        serve(jobs, std::move(work));
    }).detach();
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

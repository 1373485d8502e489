#include "platform/async/Task.hpp"

#include <cassert>
#include <string>

#include "platform/log/Log.hpp"

namespace tw::platform::async {

// One detached task: its executor, its cancellation, the sleep it is in, and its outermost
// coroutine frame (which owns every frame it awaits). Whoever may still resume the task (a timer,
// a posted job, a pending completion) keeps the context alive; when nobody can any more, the
// context destroys the suspended frames with it.
class TaskContext : public std::enable_shared_from_this<TaskContext> {
  public:
    explicit TaskContext(Executor& executor) : executor(executor) {}
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;
    ~TaskContext() {
        if (root) std::exchange(root, nullptr).destroy();
    }

    struct Sleep {
        std::coroutine_handle<> waiter;
        TimerHandle timer;
        bool over = false;
    };

    Executor& executor;
    bool cancelled = false;
    bool done = false;
    std::coroutine_handle<> root;
    std::shared_ptr<Sleep> sleep;
};

namespace {

const log::Logger& asyncLog() {
    static const log::Logger logger("app.tidewarden.macos", "async");
    return logger;
}

// The outermost frame of a detached task. It destroys itself when the task ends.
struct DetachedRoot {
    struct promise_type {
        TaskContext* context = nullptr;

        DetachedRoot get_return_object() {
            return DetachedRoot{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }

        struct Final {
            bool await_ready() noexcept { return false; }
            void await_suspend(std::coroutine_handle<promise_type> self) noexcept {
                if (auto* context = self.promise().context) {
                    context->done = true;
                    context->root = nullptr;
                    context->sleep.reset();
                }
                self.destroy();
            }
            void await_resume() noexcept {}
        };
        Final final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept {
            // Like an unawaited task whose error nobody asks for: the error ends the task and is
            // otherwise dropped; the log keeps a trace of it.
            try {
                throw;
            } catch (const std::exception& error) {
                asyncLog().error(std::string("detached task ended with an error: ") + error.what());
            } catch (...) {
                asyncLog().error("detached task ended with an error");
            }
        }
    };
    std::coroutine_handle<promise_type> handle;
};

DetachedRoot runDetached(Task<void> task) {
    co_await task;
}

void wake(const std::shared_ptr<TaskContext>& context,
          const std::shared_ptr<TaskContext::Sleep>& sleep) {
    if (sleep->over) return;
    sleep->over = true;
    if (context->sleep == sleep) context->sleep.reset();
    sleep->waiter.resume();
}

}  // namespace

TaskHandle spawn(Executor& executor, Task<void> task) {
    auto context = std::make_shared<TaskContext>(executor);
    auto root = runDetached(std::move(task));
    root.handle.promise().context = context.get();
    context->root = root.handle;
    executor.post([context] {
        if (context->root && !context->done) context->root.resume();
    });
    return TaskHandle(std::move(context));
}

void TaskHandle::cancel() const {
    if (!context_ || context_->cancelled) return;
    context_->cancelled = true;
    auto sleep = std::exchange(context_->sleep, nullptr);
    if (sleep && !sleep->over) {
        sleep->timer.cancel();
        // The sleep ends at the executor's next turn rather than inside cancel(), so the caller's
        // own stretch of work finishes before the cancelled task runs again.
        context_->executor.post([context = context_, sleep] { wake(context, sleep); });
    }
}

bool TaskHandle::isCancelled() const {
    return context_ && context_->cancelled;
}

bool TaskHandle::isDone() const {
    return context_ && context_->done;
}

bool SleepAwaiter::suspendForSleep(TaskContext* context, std::coroutine_handle<> awaiting,
                                   double seconds) {
    assert(context && "sleepFor must run inside a spawned task");
    if (!context || context->cancelled) return false;
    auto sleep = std::make_shared<TaskContext::Sleep>();
    sleep->waiter = awaiting;
    context->sleep = sleep;
    sleep->timer = context->executor.postAfter(
        seconds, [keep = context->shared_from_this(), sleep] { wake(keep, sleep); });
    return true;
}

bool CancellationQuery::contextCancelled(const TaskContext* context) noexcept {
    return context && context->cancelled;
}

Executor* ExecutorQuery::contextExecutor(const TaskContext* context) noexcept {
    return context ? &context->executor : nullptr;
}

namespace detail {

std::shared_ptr<TaskContext> retain(TaskContext* context) {
    assert(context && "awaiting outside a spawned task");
    return context ? context->shared_from_this() : nullptr;
}

void resumeRetained(const std::shared_ptr<TaskContext>& context, std::coroutine_handle<> awaiting) {
    if (!context) return;
    context->executor.post([context, awaiting] { awaiting.resume(); });
}

}  // namespace detail

}  // namespace tw::platform::async

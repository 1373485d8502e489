#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/Executor.hpp"

namespace tw::platform::async {

class TaskContext;

namespace detail {

// What every coroutine promise of ours carries: the detached task it runs in (for its executor
// and its cancellation), who awaits it, and an escaped exception.
struct PromiseBase {
    TaskContext* context = nullptr;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            auto next = self.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};

template <>
struct ValuePromise<void> : PromiseBase {
    void return_void() noexcept {}
};

}  // namespace detail

// A lazily started coroutine. It runs when awaited (inside another Task or a detached task, see
// spawn), inherits the awaiting task's executor and cancellation, and hands back its result or
// rethrows its exception at the `co_await`.
template <class T = void>
class [[nodiscard]] Task {
  public:
    struct promise_type : detail::ValuePromise<T> {
        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
    };

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }

    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept {
        handle_.promise().context = awaiting.promise().context;
        handle_.promise().continuation = awaiting;
        return handle_;
    }

    T await_resume() {
        auto& promise = handle_.promise();
        if (promise.error) std::rethrow_exception(promise.error);
        if constexpr (!std::is_void_v<T>) return std::move(*promise.value);
    }

  private:
    explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// The cancellable handle of a detached task. Cancelling is cooperative: the task sees it through
// isCancelled(), and a sleep it is in (or starts later) ends at once. Must be used on the
// executor's thread.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<TaskContext> context) : context_(std::move(context)) {}

    void cancel() const;
    bool isCancelled() const;
    bool isDone() const;
    bool valid() const { return context_ != nullptr; }

  private:
    std::shared_ptr<TaskContext> context_;
};

// Starts `task` as a detached task on `executor`: it begins at the executor's next turn (never
// synchronously) and lives until it finishes, whether or not the handle is kept. An exception
// that escapes it is logged and dropped. The executor must outlive the task.
TaskHandle spawn(Executor& executor, Task<void> task);

// Awaitable: suspends the task for `seconds` on its executor. Ends at once, without error, when
// the task is or becomes cancelled.
struct SleepAwaiter {
    double seconds;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> awaiting) {
        return suspendForSleep(awaiting.promise().context, awaiting, seconds);
    }
    void await_resume() const noexcept {}

    static bool suspendForSleep(TaskContext* context, std::coroutine_handle<> awaiting,
                                double seconds);
};

inline SleepAwaiter sleepFor(double seconds) {
    return SleepAwaiter{seconds};
}

// Awaitable: whether the running task has been cancelled. Does not suspend.
struct CancellationQuery {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> awaiting) noexcept {
        cancelled = contextCancelled(awaiting.promise().context);
        return false;
    }
    bool await_resume() const noexcept { return cancelled; }

    static bool contextCancelled(const TaskContext* context) noexcept;
};

inline CancellationQuery isCancelled() {
    return {};
}

// Awaitable: the executor the running task runs on. Does not suspend.
struct ExecutorQuery {
    Executor* executor = nullptr;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> awaiting) noexcept {
        executor = contextExecutor(awaiting.promise().context);
        return false;
    }
    Executor& await_resume() const noexcept { return *executor; }

    static Executor* contextExecutor(const TaskContext* context) noexcept;
};

inline ExecutorQuery currentExecutor() {
    return {};
}

namespace detail {
// Keeps the task of `context` alive while an awaiter waits; with resumeRetained, resumes
// `awaiting` on its executor. Safe from any thread.
std::shared_ptr<TaskContext> retain(TaskContext* context);
void resumeRetained(const std::shared_ptr<TaskContext>& context, std::coroutine_handle<> awaiting);
}  // namespace detail

}  // namespace tw::platform::async

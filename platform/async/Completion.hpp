#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/async/Task.hpp"

namespace tw::platform::async {

// The bridge from callback-style code to coroutines: a one-shot result that some callback (on any
// thread) resolves or rejects, and that one task awaits. The awaiting task always continues on
// its own executor, never on the thread that settled the completion. Copies share one result; the
// first settlement wins and later ones are ignored.
template <class T = void>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        bool settled = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::shared_ptr<TaskContext> waiterContext;
        std::coroutine_handle<> waiter;
    };

  public:
    Completion() : state_(std::make_shared<State>()) {}

    bool resolve(Stored value) requires(!std::is_void_v<T>) {
        return settle(std::move(value), nullptr);
    }
    bool resolve() requires std::is_void_v<T> { return settle(Stored{}, nullptr); }
    bool reject(std::exception_ptr error) { return settle(std::nullopt, std::move(error)); }
    template <class E>
    bool reject(E error) {
        return reject(std::make_exception_ptr(std::move(error)));
    }

    bool await_ready() const noexcept { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> awaiting) {
        std::lock_guard lock(state_->mutex);
        if (state_->settled) return false;
        state_->waiterContext = detail::retain(awaiting.promise().context);
        state_->waiter = awaiting;
        return true;
    }

    T await_resume() {
        std::lock_guard lock(state_->mutex);
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

  private:
    bool settle(std::optional<Stored> value, std::exception_ptr error) {
        std::shared_ptr<TaskContext> context;
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settled) return false;
            state_->settled = true;
            state_->value = std::move(value);
            state_->error = std::move(error);
            context = std::move(state_->waiterContext);
            waiter = std::exchange(state_->waiter, nullptr);
        }
        if (waiter) detail::resumeRetained(context, waiter);
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace tw::platform::async

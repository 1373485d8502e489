#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tw::platform::observe {

// Ends an observation when it goes out of scope (or on cancel()). Safe to outlive what it
// observes.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
    }

  private:
    std::function<void()> cancel_;
};

// A list of observers called synchronously, in subscription order. An observer may subscribe or
// cancel others while it runs; those changes apply from the next emission.
template <class... Args>
class Signal {
    using Observer = std::function<void(const Args&...)>;
    struct Entry {
        std::uint64_t id;
        std::shared_ptr<Observer> observer;
    };
    struct Observers {
        std::uint64_t nextId = 0;
        std::vector<Entry> entries;
    };

  public:
    Signal() : observers_(std::make_shared<Observers>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    [[nodiscard]] Subscription subscribe(Observer observer) const {
        auto id = observers_->nextId++;
        observers_->entries.push_back({id, std::make_shared<Observer>(std::move(observer))});
        return Subscription([weak = std::weak_ptr<Observers>(observers_), id] {
            if (auto observers = weak.lock()) {
                std::erase_if(observers->entries,
                              [id](const Entry& entry) { return entry.id == id; });
            }
        });
    }

    void emit(const Args&... args) const {
        auto snapshot = observers_->entries;
        for (const auto& entry : snapshot) {
            // Skip observers cancelled by an earlier observer of this emission.
            bool live = false;
            for (const auto& current : observers_->entries) live = live || current.id == entry.id;
            if (live) (*entry.observer)(args...);
        }
    }

  private:
    std::shared_ptr<Observers> observers_;
};

// An observable property. Every assignment tells the observers first, with the incoming value,
// and only then stores it, so an observer still reads the old value from the owner; assigning an
// equal value is an assignment like any other. The owner's `willChange` signal, when given, is
// told before the property's own observers.
template <class T>
class Published {
  public:
    explicit Published(T initial, Signal<>* willChange = nullptr)
        : value_(std::move(initial)), willChange_(willChange) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& get() const { return value_; }

    void set(T value) {
        if (willChange_) willChange_->emit();
        observers_.emit(value);
        value_ = std::move(value);
    }

    // Edits a copy and assigns it.
    template <class Edit>
    void modify(Edit&& edit) {
        T copy = value_;
        std::forward<Edit>(edit)(copy);
        set(std::move(copy));
    }

    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> observer) const {
        return observers_.subscribe(std::move(observer));
    }

  private:
    T value_;
    Signal<>* willChange_;
    Signal<T> observers_;
};

}  // namespace tw::platform::observe

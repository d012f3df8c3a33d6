// Guarded<T>: one service object behind one mutex that becomes poisoned when an operation ends
// through an unexpected fault (an exception unwinding through the guard) while holding it.
//
// Ordinary failures are values (Result/Err) and never poison. Once poisoned, every later lock()
// fails with kPoisonedLockText until the program restarts.
#pragma once

#include "core/result.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
    template <class... A>
    explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}

    class Guard {
    public:
        Guard(Guard&& o) noexcept
            : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), entry_(o.entry_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_ && std::uncaught_exceptions() > entry_) owner_->poisoned_ = true;
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        T& get() const { return owner_->value_; }

    private:
        friend class Guarded;
        Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
            : owner_(owner), lock_(std::move(lock)), entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int entry_;
    };

    // The guard, or Err(kPoisonedLockText). Waits for the lock.
    Result<Guard> lock() {
        std::unique_lock<std::mutex> l(mutex_);
        if (poisoned_) return Err{kPoisonedLockText};
        return Guard(this, std::move(l));
    }

    bool poisoned() const { return poisoned_.load(); }

private:
    mutable std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace velmora

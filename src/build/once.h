// SPDX-License-Identifier: MIT
// A process-wide value computed once, on first use, and never freed.
//
// Exactly one thread runs the computation; threads arriving meanwhile wait on
// the mutex. Afterwards a read costs one acquire load. The slot is constant-
// initialised and trivially destructible, so it needs no code at load time
// and registers nothing to run at exit.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace zolva::build {

template <class T>
class OnceSlot {
 public:
  constexpr OnceSlot() noexcept = default;
  OnceSlot(const OnceSlot&) = delete;
  OnceSlot& operator=(const OnceSlot&) = delete;

  // The value, computed by `compute()` (returning a T) if this is the first
  // call in the process. `compute` must not use this slot.
  template <class Compute>
  const T& get(Compute&& compute) {
    if (ready_.load(std::memory_order_acquire)) return *value();
    return get_slow(std::forward<Compute>(compute));
  }

  // How many times the value was computed: 0 before, 1 after the first get().
  std::uint32_t computations() const noexcept { return computations_.load(std::memory_order_acquire); }

 private:
  template <class Compute>
  const T& get_slow(Compute&& compute) {
    (void)pthread_mutex_lock(&mutex_);
    if (!ready_.load(std::memory_order_relaxed)) {
      computations_.fetch_add(1, std::memory_order_relaxed);
      ::new (static_cast<void*>(storage_)) T(std::forward<Compute>(compute)());
      ready_.store(true, std::memory_order_release);
    }
    (void)pthread_mutex_unlock(&mutex_);
    return *value();
  }

  const T* value() const noexcept { return std::launder(static_cast<const T*>(static_cast<const void*>(storage_))); }

  alignas(T) unsigned char storage_[sizeof(T)] = {};
  std::atomic<bool> ready_{false};
  std::atomic<std::uint32_t> computations_{0};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

}  // namespace zolva::build

static_assert(std::is_trivially_destructible_v<zolva::build::OnceSlot<std::uint64_t>>);

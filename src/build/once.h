// SPDX-License-Identifier: MIT
// A process-wide value computed once, on first use, and never freed.
//
// One state word says whether the value is computed, or which process is
// computing it. Exactly one thread of a process runs the computation;
// threads arriving meanwhile sleep on the word. Afterwards a read costs one
// acquire load. A process forked while one of its threads was computing
// inherits the word naming its parent: its first caller sees a process id
// that is not its own and computes the value itself, so the slot is never
// waited on for a thread that does not exist in this process. The slot is
// constant-initialised and trivially destructible, so it needs no code at
// load time and registers nothing to run at exit or at fork.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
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
    if (state_.load(std::memory_order_acquire) == kComputed) return *value();
    return get_slow(std::forward<Compute>(compute));
  }

  // How many computations were started in this process's memory: 0 before,
  // 1 after the first get(); one more in a child forked while its parent
  // was computing, which computes again.
  std::uint32_t computations() const noexcept { return computations_.load(std::memory_order_acquire); }

 private:
  // The state word: kEmpty, kComputed, or the computing process's id, with
  // kWaiting set once a thread sleeps on it. Process ids are positive and
  // stay far below kWaiting.
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kComputed = 0xffffffffU;
  static constexpr std::uint32_t kWaiting = 0x80000000U;

  template <class Compute>
  const T& get_slow(Compute&& compute) {
    // Through syscall(), which the slot needs anyway for the futex: one
    // import fewer.
    const auto self = static_cast<std::uint32_t>(::syscall(SYS_getpid));
    std::uint32_t state = state_.load(std::memory_order_acquire);
    while (state != kComputed) {
      if (state == kEmpty || (state & ~kWaiting) != self) {
        // Not started, or started by another process before it forked this
        // one: the thread that was computing does not run here.
        if (!state_.compare_exchange_weak(state, self, std::memory_order_acquire)) continue;
        computations_.fetch_add(1, std::memory_order_relaxed);
        ::new (static_cast<void*>(storage_)) T(std::forward<Compute>(compute)());
        if ((state_.exchange(kComputed, std::memory_order_acq_rel) & kWaiting) != 0) wake_all();
        break;
      }
      if ((state & kWaiting) == 0 &&
          !state_.compare_exchange_weak(state, state | kWaiting, std::memory_order_acquire)) {
        continue;
      }
      wait_while(state | kWaiting);
      state = state_.load(std::memory_order_acquire);
    }
    return *value();
  }

  // Sleeps while the state word holds `expected`; may return early.
  void wait_while(std::uint32_t expected) noexcept {
    (void)::syscall(SYS_futex, state_word(), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
  }
  void wake_all() noexcept {
    (void)::syscall(SYS_futex, state_word(), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
  std::uint32_t* state_word() noexcept { return reinterpret_cast<std::uint32_t*>(&state_); }

  const T* value() const noexcept { return std::launder(static_cast<const T*>(static_cast<const void*>(storage_))); }

  alignas(T) unsigned char storage_[sizeof(T)] = {};
  std::atomic<std::uint32_t> state_{kEmpty};
  std::atomic<std::uint32_t> computations_{0};
};

}  // namespace zolva::build

static_assert(std::is_trivially_destructible_v<zolva::build::OnceSlot<std::uint64_t>>);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the state word is slept on as a plain 32-bit word");

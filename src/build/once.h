// SPDX-License-Identifier: MIT
// A process-wide value computed once, on first use, and never freed.
//
// One state word says whether the value is computed, or which process is
// computing it. Exactly one thread of a process runs the computation;
// threads arriving meanwhile sleep on the word. Afterwards a read costs one
// acquire load. A process forked while one of its threads was computing
// inherits the word naming its parent: its first caller sees a process that
// is not its own and computes the value itself, so the slot is never waited
// on for a thread that does not exist in this process. A process is named by
// a token, not by its id: ids repeat across pid namespaces (a child forked
// into a new one is pid 1, as its parent may be in its own), while the token
// lives in memory the kernel wipes in a forked child (process_token()). The
// slot is constant-initialised and trivially destructible, so it needs no
// code at load time and registers nothing to run at exit or at fork.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace zolva::build {

// This process's token: nonzero, below 2^31, the same for every thread of
// the process and different from the token of any process it was forked
// from, wherever the kernel wipes the page that holds it in a forked child
// or the two process ids differ. The first call maps that page.
std::uint32_t process_token() noexcept;

// The state word of a slot and the waiting on it, the same for every kind of
// value: kept out of the template, so there is one copy of it.
class OnceState {
 public:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kComputed = 0xffffffffU;

  constexpr OnceState() noexcept = default;

  bool computed() const noexcept { return state_.load(std::memory_order_acquire) == kComputed; }
  // True when the caller is to compute the value and then call finish();
  // false once it is computed, after waiting for another thread of this
  // process to compute it.
  bool claim() noexcept;
  void finish() noexcept;

 private:
  // kEmpty, kComputed, or the computing process's token, with kWaiting set
  // once a thread sleeps on it.
  static constexpr std::uint32_t kWaiting = 0x80000000U;

  std::atomic<std::uint32_t> state_{kEmpty};
};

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
    if (state_.computed()) return *value();
    return get_slow<std::decay_t<Compute>>(std::forward<Compute>(compute));
  }

 private:
  // Out of line: the fast path is one acquire load and a compare. (Not
  // marked cold: the first call would then run the whole notify call in its
  // cold copy.) The computation comes by value, in registers: a small one
  // costs the fast path nothing, not even a store of what it captured.
  template <class Compute>
  [[gnu::noinline]] const T& get_slow(Compute compute) {
    if (state_.claim()) {
      ::new (static_cast<void*>(storage_)) T(compute());
      state_.finish();
    }
    return *value();
  }

  const T* value() const noexcept { return std::launder(static_cast<const T*>(static_cast<const void*>(storage_))); }

  alignas(T) unsigned char storage_[sizeof(T)] = {};
  OnceState state_;
};

}  // namespace zolva::build

static_assert(std::is_trivially_destructible_v<zolva::build::OnceSlot<std::uint64_t>>);

// SPDX-License-Identifier: MIT
#include "build/once.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include "base/memory.h"

namespace zolva::build {

namespace {

constexpr std::size_t kMarkSize = 4096;

// The page holding this process's mark: its id in the high half, its token
// in the low one. The kernel hands a forked child the page zero-filled
// (MADV_WIPEONFORK), so the child never takes its parent's token, even
// where both have the same id. Where the advice is not followed (kernels
// before 4.14, user-mode emulators), an id that differs from the mark's
// still tells the child apart.
constinit std::atomic<std::atomic<std::uint64_t>*> mark_page{nullptr};
// The last token handed out in this process or the ones it was forked
// from: a child's token is higher than any its parent held.
constinit std::atomic<std::uint32_t> last_token{0};

std::atomic<std::uint64_t>* mark() noexcept {
  std::atomic<std::uint64_t>* page = mark_page.load(std::memory_order_acquire);
  if (page != nullptr) return page;
  // Through syscall(), which the slot needs for the futex anyway: no import,
  // and the address comes back as an integer.
  const long address =
      ::syscall(SYS_mmap, nullptr, kMarkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* const mapped = reinterpret_cast<void*>(address);  // NOLINT(performance-no-int-to-ptr)
  if (mapped == MAP_FAILED) allocation_failed(kMarkSize);
  (void)::syscall(SYS_madvise, mapped, kMarkSize, MADV_WIPEONFORK);
  auto* const fresh = static_cast<std::atomic<std::uint64_t>*>(mapped);
  if (mark_page.compare_exchange_strong(page, fresh, std::memory_order_acq_rel)) return fresh;
  (void)::syscall(SYS_munmap, mapped, kMarkSize);  // another thread's page came first
  return page;
}

}  // namespace

std::uint32_t process_token() noexcept {
  std::atomic<std::uint64_t>* const page = mark();
  const auto id = static_cast<std::uint64_t>(::syscall(SYS_getpid)) << 32;
  std::uint64_t seen = page->load(std::memory_order_acquire);
  // Zero in a fresh or forked process; another id's in a forked child whose
  // page was not wiped.
  while ((seen & ~std::uint64_t{0xffffffff}) != id) {
    const std::uint64_t mine = id | (last_token.fetch_add(1, std::memory_order_relaxed) + 1);
    if (page->compare_exchange_weak(seen, mine, std::memory_order_acq_rel)) return static_cast<std::uint32_t>(mine);
  }
  return static_cast<std::uint32_t>(seen);
}

bool OnceState::claim() noexcept {
  const std::uint32_t self = process_token();
  std::uint32_t state = state_.load(std::memory_order_acquire);
  while (state != kComputed) {
    if (state == kEmpty || (state & ~kWaiting) != self) {
      // Not started, or started by another process before it forked this
      // one: the thread that was computing does not run here.
      if (!state_.compare_exchange_weak(state, self, std::memory_order_acquire)) continue;
      return true;
    }
    if ((state & kWaiting) == 0 && !state_.compare_exchange_weak(state, state | kWaiting, std::memory_order_acquire)) {
      continue;
    }
    // Sleeps while the word is unchanged; may return early.
    (void)::syscall(SYS_futex, &state_, FUTEX_WAIT_PRIVATE, state | kWaiting, nullptr, nullptr, 0);
    state = state_.load(std::memory_order_acquire);
  }
  return false;
}

void OnceState::finish() noexcept {
  if ((state_.exchange(kComputed, std::memory_order_acq_rel) & kWaiting) != 0) {
    (void)::syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the state word is slept on as a plain 32-bit word");

}  // namespace zolva::build

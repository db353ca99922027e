// SPDX-License-Identifier: MIT
// The one-time slot where the kernel hands a forked child its parent's token
// page as it was (kernels before 4.14 and user-mode emulators do not follow
// the advice to wipe it): the child starts from its parent's mark, and only
// the process id kept beside the token tells the two apart. Here the advice
// is dropped on its way to the kernel (the library's system calls are
// wrapped, see tests/CMakeLists.txt), so that comparison is what these tests
// rest on natively as well; the slot's own tests (once_test.cpp) run here
// again under the same condition, a child forked during a computation among
// them.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "build/once.h"
#include "support/child.h"

namespace {

std::atomic<int> dropped_wipes{0};

}  // namespace

extern "C" {

long __real_syscall(long number, ...);
int __real_madvise(void* address, std::size_t size, int advice);

// Every system call takes at most six word-sized arguments; they are passed
// on as they came, but for the advice to wipe on fork, which is dropped. As
// the C library's own syscall() does, all six words are read whatever the
// call takes: those past its arguments lie in the caller's stack frame,
// which AddressSanitizer would take for an overflow.
__attribute__((no_sanitize("address"))) long __wrap_syscall(long number, ...) {
  long args[6];
  va_list list;
  va_start(list, number);
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  if (number == SYS_madvise && args[2] == MADV_WIPEONFORK) {
    dropped_wipes.fetch_add(1);
    return 0;
  }
  return __real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

int __wrap_madvise(void* address, std::size_t size, int advice) {
  if (advice == MADV_WIPEONFORK) {
    dropped_wipes.fetch_add(1);
    return 0;
  }
  return __real_madvise(address, size, advice);
}

}  // extern "C"

namespace zolva::build {
namespace {

constexpr auto kGenerousLimit = std::chrono::seconds(60);

// A child and its own child each take a token of their own, although the
// page they start from holds their parent's; each keeps its token.
TEST(OnceUnwiped, EachForkedProcessTakesATokenOfItsOwn) {
  const std::uint32_t parent = process_token();
  EXPECT_EQ(dropped_wipes.load(), 1) << "the advice to wipe the token page did not come through the wrapped calls";
  EXPECT_EQ(process_token(), parent);
  const auto child = test::run_in_child(
      [] {
        const std::uint32_t mine = process_token();
        const auto grandchild = test::run_in_child(
            [] {
              const std::uint32_t first = process_token();
              std::printf("%u %u", first, process_token());
            },
            kGenerousLimit);
        std::printf("%u %u %s", mine, process_token(), grandchild.out.c_str());
      },
      kGenerousLimit);
  ASSERT_TRUE(child.exited(0)) << child.err;
  unsigned mine = 0;
  unsigned mine_again = 0;
  unsigned grandchild = 0;
  unsigned grandchild_again = 0;
  ASSERT_EQ(std::sscanf(child.out.c_str(), "%u %u %u %u", &mine, &mine_again, &grandchild, &grandchild_again), 4)
      << child.out;
  EXPECT_NE(mine, parent);
  EXPECT_EQ(mine_again, mine);
  EXPECT_NE(grandchild, mine);
  EXPECT_NE(grandchild, parent);
  EXPECT_EQ(grandchild_again, grandchild);
  EXPECT_EQ(process_token(), parent);
}

}  // namespace
}  // namespace zolva::build

// SPDX-License-Identifier: MIT
#include "base/memory.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <string>

#include "support/child.h"
#include "support/sanitizers.h"

namespace zolva {
namespace {

// Checks how allocation failure surfaces: allocate, String and Allocator print the requested size
// to standard error and abort, while try_allocate returns null. The fatal cases run in a child
// process, and the parent compares its signal and exact output.
TEST(MemoryTest, ExhaustionPrintsTheSizeAndAborts) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator reports such requests itself";
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t requested;  // what reaches the allocator
    void (*allocate)(std::size_t);
  };
  const Case cases[] = {
      {"allocate", SIZE_MAX / 2, SIZE_MAX / 2, [](std::size_t size) { (void)zolva::allocate(size); }},
      // A string asks for one byte more than its capacity, for the terminator.
      {"a container", SIZE_MAX / 4, SIZE_MAX / 4 + 1,
       [](std::size_t size) {
         String text;
         text.reserve(size);
       }},
  };
  for (const Case& c : cases) {
    // The lambda captures by reference, so the child uses the current table entry.
    const test::ChildResult child = test::run_aborting_in_child([&] { c.allocate(c.size); });
    EXPECT_TRUE(child.killed_by(SIGABRT)) << c.name << ": status " << child.wait_status;
    EXPECT_EQ(child.err, "memory allocation of " + std::to_string(c.requested) + " bytes failed\n") << c.name;
    EXPECT_EQ(child.out, "") << c.name;
  }
}

TEST(MemoryTest, AllocatorCountOverflowIsFatalToo) {
  // SIZE_MAX / 4 elements of eight bytes do not fit in size_t. With 64 bits the product would wrap
  // to SIZE_MAX - 7, so the expected SIZE_MAX shows that the overflow is detected, not wrapped.
  const test::ChildResult child =
      test::run_aborting_in_child([] { (void)Allocator<std::uint64_t>().allocate(SIZE_MAX / 4); });
  EXPECT_TRUE(child.killed_by(SIGABRT)) << child.wait_status;
  EXPECT_EQ(child.err, "memory allocation of " + std::to_string(SIZE_MAX) + " bytes failed\n");
}

TEST(MemoryTest, TriedAllocationFailureIsAValue) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator reports such requests itself";
  // Runs without a child, since this failure must leave the process alive.
  EXPECT_EQ(try_allocate(SIZE_MAX / 2), nullptr);
  // A modest request must still succeed, which rules out a function that just returns null.
  void* small = try_allocate(16);
  ASSERT_NE(small, nullptr);
  deallocate(small);
}

}  // namespace
}  // namespace zolva

#include "memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "support/child.h"
#include "support/sanitizers.h"

namespace zolva {
namespace {

// Runs `body`, which is to abort, in a child without a core dump; returns
// what it wrote to stderr, less the note an emulator adds about the signal.
test::ChildResult run_aborting(const std::function<void()>& body) {
  test::ChildResult child = test::run_in_child([&] {
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);
    body();
  });
  const std::size_t note = child.err.find("qemu: uncaught target signal");
  if (note != std::string::npos) child.err.erase(note);
  return child;
}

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
    const test::ChildResult child = run_aborting([&] { c.allocate(c.size); });
    EXPECT_TRUE(child.killed_by(SIGABRT)) << c.name << ": status " << child.wait_status;
    EXPECT_EQ(child.err, "memory allocation of " + std::to_string(c.requested) + " bytes failed\n") << c.name;
    EXPECT_EQ(child.out, "") << c.name;
  }
}

TEST(MemoryTest, AllocatorCountOverflowIsFatalToo) {
  const test::ChildResult child = run_aborting([] { (void)Allocator<std::uint64_t>().allocate(SIZE_MAX / 4); });
  EXPECT_TRUE(child.killed_by(SIGABRT)) << child.wait_status;
  EXPECT_EQ(child.err, "memory allocation of " + std::to_string(SIZE_MAX) + " bytes failed\n");
}

TEST(MemoryTest, ZeroedAllocationFailureIsAValue) {
  if (test::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator reports such requests itself";
  EXPECT_EQ(try_allocate_zeroed(SIZE_MAX / 2), nullptr);
  void* small = try_allocate_zeroed(16);
  ASSERT_NE(small, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char*>(small)[i], 0);
  deallocate(small);
}

}  // namespace
}  // namespace zolva

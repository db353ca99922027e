// SPDX-License-Identifier: MIT
// A program built with zolva-optional.h and not linked to libzolva: it
// notifies when the library can be loaded and carries on when it cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rpc/request.h"
#include "support/bytes.h"
#include "support/supervisor.h"
#include "support/tool.h"

namespace zolva {
namespace {

class OptionalTest : public ::testing::Test {
 protected:
  // `program` with the loader looking in `library_dir` first.
  test::ChildResult run_example(const std::string& library_dir, const std::string& program = "zolva_example_optional") {
    return test::run_tool(program, {},
                          {{"LD_LIBRARY_PATH", library_dir}, {"ZOLVA_SOCK", path_}, {"ZOLVA_SERVICE", "svc"}});
  }
  // The copy of the example that loads the library by a name only
  // `library_dir` can have (tests/support/renamed_dlopen.c): with the
  // library there under that name, or an empty directory, whatever this
  // machine has installed.
  test::ChildResult run_renamed(bool library_there) {
    if (library_there) {
      std::filesystem::create_symlink(std::string(ZOLVA_LIBRARY_DIR) + "/libzolva.so.0",
                                      libraries_.file("libzolva-test-only.so.0"));
    }
    return run_example(libraries_.path(), "zolva_example_optional_renamed");
  }
  test::TempDir dir_;
  test::TempDir libraries_;
  std::string path_ = dir_.file("sock");
};

TEST_F(OptionalTest, NotifiesWhenTheLibraryIsThere) {
  // The example as built, and the renamed copy with the library under the
  // name it asks for: the copy is not missing the library for another reason.
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "as built");
    test::Supervisor supervisor(path_, {{test::read_frame(), test::write(test::ok_response_frame())}});
    const test::ChildResult run = renamed ? run_renamed(true) : run_example(ZOLVA_LIBRARY_DIR);
    EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
    // Only "active": Zolva_NotifyIfInstalled() returned 1.
    EXPECT_EQ(run.out, "optional example: active\n");
    const std::vector<test::Seen> seen = supervisor.finish();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].frames.size(), 1u);
    EXPECT_EQ(seen[0].frames[0], test::as_chars(rpc::encode_notify_request("svc")));
  }
}

TEST_F(OptionalTest, CarriesOnWhenTheLibraryIsMissing) {
  test::Supervisor supervisor(path_, {{test::read_frame(), test::write(test::ok_response_frame())}});
  const test::ChildResult run = run_renamed(false);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  // What Zolva_NotifyIfInstalled() returned, as the example reports it.
  EXPECT_EQ(run.out, "optional example: libzolva.so.0 is not installed; not notifying\noptional example: active\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(supervisor.finish().size(), 0u);
}

}  // namespace
}  // namespace zolva

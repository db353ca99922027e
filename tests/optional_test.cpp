// SPDX-License-Identifier: MIT
// A program built with zolva-optional.h and not linked to libzolva: it
// notifies when the library can be loaded and carries on when it cannot.
#include <gtest/gtest.h>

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
  // The example with the loader looking in `library_dir` first.
  test::ChildResult run_example(const std::string& library_dir) {
    return test::run_tool("zolva_example_optional", {},
                          {{"LD_LIBRARY_PATH", library_dir}, {"ZOLVA_SOCK", path_}, {"ZOLVA_SERVICE", "svc"}});
  }
  test::TempDir dir_;
  std::string path_ = dir_.file("sock");
};

TEST_F(OptionalTest, NotifiesWhenTheLibraryIsThere) {
  test::Supervisor supervisor(path_, {{test::read_frame(), test::write(test::ok_response_frame())}});
  const test::ChildResult run = run_example(ZOLVA_LIBRARY_DIR);
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  // Only "active": Zolva_NotifyIfInstalled() returned 1.
  EXPECT_EQ(run.out, "optional example: active\n");
  const std::vector<test::Seen> seen = supervisor.finish();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(seen[0].frames.size(), 1u);
  EXPECT_EQ(seen[0].frames[0], test::as_chars(rpc::encode_notify_request("svc")));
}

TEST_F(OptionalTest, CarriesOnWhenTheLibraryIsMissing) {
  test::Supervisor supervisor(path_, {{test::read_frame(), test::write(test::ok_response_frame())}});
  const test::ChildResult run = run_example(dir_.path());
  EXPECT_TRUE(run.exited(0)) << run.wait_status << " " << run.err;
  // What Zolva_NotifyIfInstalled() returned, as the example reports it.
  EXPECT_EQ(run.out, "optional example: libzolva.so.0 is not installed; not notifying\noptional example: active\n");
  EXPECT_EQ(run.err, "");
  // Fails too where libzolva.so.0 is installed system-wide: then it is not missing.
  EXPECT_EQ(supervisor.finish().size(), 0u);
}

}  // namespace
}  // namespace zolva

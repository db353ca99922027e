// SPDX-License-Identifier: MIT
#include "build/socket_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/fd.h"
#include "build/manifest.h"
#include "support/child.h"
#include "support/slot_counts.h"
#include "support/supervisor.h"
#include "zolva.h"
#include "zolva_manifest_config.h"

namespace zolva::build {
namespace {

std::string str(std::string_view text) { return std::string(text); }

// Join rules, row by row: a slash already ending the base is not doubled, yet "/run//" keeps both
// of its own, so nothing is normalised. An empty base adds no separator, which leaves the name
// relative, and an absolute name replaces the base.
TEST(SocketPath, JoinRule) {
  const struct {
    const char* base;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/run/zolva", "zolvad.sock", "/run/zolva/zolvad.sock"},
      {"/run/zolva/", "zolvad.sock", "/run/zolva/zolvad.sock"},
      {"/", "zolvad.sock", "/zolvad.sock"},
      {"", "zolvad.sock", "zolvad.sock"},
      {"/run//", "zolvad.sock", "/run//zolvad.sock"},
      {"run", "zolvad.sock", "run/zolvad.sock"},
      {"/run/zolva", "/abs.sock", "/abs.sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(join_path(c.base, c.name)), c.expected) << c.base << " + " << c.name;
}

// A variable that is set wins byte for byte: the empty string gives an empty path rather than the
// default, and surrounding spaces stay. The exception is a value that is not valid UTF-8, such as
// a lone 0xff or an overlong form, which falls back to the runtime directory as if unset.
TEST(SocketPath, FromVariableOrRuntimeDir) {
  const struct {
    const char* variable;  // null: unset
    const char* runtime_dir;
    const char* expected;
  } cases[] = {
      {nullptr, "/run/zolva", "/run/zolva/zolvad.sock"},
      {nullptr, "", "zolvad.sock"},
      {"/tmp/s.sock", "/run/zolva", "/tmp/s.sock"},
      {"rel/s.sock", "/run/zolva", "rel/s.sock"},
      {"", "/run/zolva", ""},
      {"  /tmp/s.sock ", "/run/zolva", "  /tmp/s.sock "},
      {"/tmp/\xc3\xa9.sock", "/run/zolva", "/tmp/\xc3\xa9.sock"},
      {"/tmp/\xff.sock", "/run/zolva", "/run/zolva/zolvad.sock"},
      {"/tmp/\xc0\xaf", "/run/zolva/", "/run/zolva/zolvad.sock"},  // overlong "/"
  };
  for (const auto& c : cases) {
    // Streaming a null char pointer is not allowed, so the unset case gets a printable label.
    EXPECT_EQ(str(socket_path_for(c.variable, c.runtime_dir)), c.expected)
        << (c.variable == nullptr ? "(unset)" : c.variable);
  }
}

TEST(SocketPath, FixedByTheFirstCall) {
  // The path is computed once per process, so the calls run in a child. The expected output also
  // relies on the parent not having computed the path before the fork.
  const auto child = test::run_in_child([] {
    setenv("ZOLVA_SOCK", "/tmp/first.sock", 1);
    const String& first = supervisor_socket_path("/run/a");
    setenv("ZOLVA_SOCK", "/tmp/second.sock", 1);
    const String& changed = supervisor_socket_path("/run/b");
    unsetenv("ZOLVA_SOCK");
    const String& removed = supervisor_socket_path("/run/c");
    // Comparing addresses shows that the three calls return the same object, not equal copies. The
    // last number counts computations: three calls, one computation.
    std::printf("%s %s %s %d %u\n", first.c_str(), changed.c_str(), removed.c_str(),
                &first == &changed && &changed == &removed, supervisor_socket_path_computations());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "/tmp/first.sock /tmp/first.sock /tmp/first.sock 1 1\n");
}

TEST(SocketPath, DefaultWithTheEmbeddedManifest) {
  // The expected path below is a literal, so it holds just for this configured directory.
  if (kConfiguredManifest.runtime_dir != "/run/zolva") GTEST_SKIP() << "built with another runtime_dir";
  const auto child = test::run_in_child([] {
    unsetenv("ZOLVA_SOCK");
    std::printf("%s\n", supervisor_socket_path(build_manifest().runtime_dir).c_str());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "/run/zolva/zolvad.sock\n");
}

TEST(SocketPath, NotifyDecodesTheManifestAlsoWhenZolvaSockIsSet) {
  test::TempDir dir;
  // No supervisor is started on this path, so the notify call finds no one there; the child must
  // still exit with 0 and print nothing but its own line.
  const std::string path = dir.file("nobody.sock");
  const auto child = test::run_in_child([&] {
    setenv("ZOLVA_SOCK", path.c_str(), 1);
    setenv("ZOLVA_SERVICE", "svc", 1);
    Zolva_Notify();
    // Argument evaluation order is unspecified, but the counts are the same either way:
    // Zolva_Notify has already fixed the path, so this later call ignores "/elsewhere" and
    // computes nothing.
    std::printf("%u %u %s\n", build_manifest_decodes(), supervisor_socket_path_computations(),
                supervisor_socket_path("/elsewhere").c_str());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "1 1 " + path + "\n");
}

// A real exchange at the installation's socket, when this test may create it.
TEST(SocketPath, NotifyWithoutZolvaSockReachesTheDefaultSocket) {
  if (kConfiguredManifest.runtime_dir != "/run/zolva") GTEST_SKIP() << "built with another runtime_dir";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create /run/zolva";
  // Test processes of other build trees may want the same path.
  const UniqueFd lock(::open("/run/lock/zolva-default-socket-test", O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  // flock waits while another process holds the lock. It binds just those processes that take it
  // too, so a real supervisor must still be looked for below.
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) GTEST_SKIP() << "no lock file";
  // Remembered so that the end of the test removes the directory only if this test made it; one
  // that existed before is left in place.
  const bool made_dir = ::mkdir("/run/zolva", 0755) == 0;
  if (!made_dir && errno != EEXIST) GTEST_SKIP() << "cannot create /run/zolva";
  struct stat existing {};
  // lstat does not follow links, so even a dangling symlink counts as in use.
  if (::lstat("/run/zolva/zolvad.sock", &existing) == 0) GTEST_SKIP() << "/run/zolva/zolvad.sock is in use";
  {
    // One script stands for one expected connection. The enclosing block ends the supervisor
    // before the rmdir below, which works only on an empty directory.
    test::Supervisor supervisor("/run/zolva/zolvad.sock",
                                {{test::read_frame(), test::write(test::ok_response_frame())}});
    const auto child = test::run_in_child([] {
      unsetenv("ZOLVA_SOCK");
      setenv("ZOLVA_SERVICE", "svc", 1);
      Zolva_Notify();
    });
    const auto seen = supervisor.finish();
    EXPECT_TRUE(child.exited(0)) << child.err;
    // Stops the test here if no connection came, before seen[0] is indexed.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].frames.size(), 1u);
  }
  if (made_dir) (void)::rmdir("/run/zolva");
}

}  // namespace
}  // namespace zolva::build

#include "build/socket_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "build/manifest.h"
#include "support/child.h"

namespace zolva::build {
namespace {

std::string str(std::string_view text) { return std::string(text); }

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
    EXPECT_EQ(str(socket_path_for(c.variable, c.runtime_dir)), c.expected)
        << (c.variable == nullptr ? "(unset)" : c.variable);
  }
}

TEST(SocketPath, FixedByTheFirstCall) {
  const auto child = test::run_in_child([] {
    setenv("ZOLVA_SOCK", "/tmp/first.sock", 1);
    const String& first = supervisor_socket_path("/run/a");
    setenv("ZOLVA_SOCK", "/tmp/second.sock", 1);
    const String& changed = supervisor_socket_path("/run/b");
    unsetenv("ZOLVA_SOCK");
    const String& removed = supervisor_socket_path("/run/c");
    std::printf("%s %s %s %d %u\n", first.c_str(), changed.c_str(), removed.c_str(),
                &first == &changed && &changed == &removed, supervisor_socket_path_computations());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "/tmp/first.sock /tmp/first.sock /tmp/first.sock 1 1\n");
}

TEST(SocketPath, DefaultWithTheEmbeddedManifest) {
  const auto child = test::run_in_child([] {
    unsetenv("ZOLVA_SOCK");
    std::printf("%s\n", supervisor_socket_path(build_manifest().runtime_dir).c_str());
  });
  EXPECT_TRUE(child.exited(0)) << child.err;
  EXPECT_EQ(child.out, "/run/zolva/zolvad.sock\n");
}

}  // namespace
}  // namespace zolva::build

// SPDX-License-Identifier: MIT
// The peers that bench/instructions sets beside Zolva_Notify, each counted
// under callgrind inside its own function:
//
//   notify_peers call minimal COUNT    COUNT calls of minimal_notify(), the
//                                      same exchange without any check
//   notify_peers call sd-notify COUNT  COUNT calls of sd_notify(0, "READY=1")
//                                      (libsystemd), to NOTIFY_SOCKET; exits
//                                      with 3 where it is not built in
//   notify_peers serve-datagram PATH   a datagram socket on PATH that takes
//                                      sd_notify's messages until killed
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "minimal_client.h"

#ifdef ZOLVA_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "usage: notify_peers call minimal|sd-notify COUNT\n"
      "       notify_peers serve-datagram PATH\n",
      stderr);
  std::exit(2);
}

int serve_datagram(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, path);
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  (void)unlink(path);
  if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("notify_peers serve-datagram");
    return 1;
  }
  char message[4096];
  for (;;) (void)recv(socket, message, sizeof message, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "serve-datagram") == 0) return serve_datagram(argv[2]);
  if (argc != 4 || std::strcmp(argv[1], "call") != 0) usage();
  const std::string_view peer = argv[2];
  char* end = nullptr;
  const unsigned long calls = std::strtoul(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0') usage();
  // As for Zolva_Notify: the allocator's own set-up is not part of a call.
  void* volatile warm = std::malloc(16);
  std::free(warm);
  if (peer == "minimal") {
    for (unsigned long i = 0; i < calls; ++i) minimal_notify();
    return 0;
  }
  if (peer == "sd-notify") {
#ifdef ZOLVA_HAVE_LIBSYSTEMD
    for (unsigned long i = 0; i < calls; ++i) (void)sd_notify(0, "READY=1");
    return 0;
#else
    return 3;
#endif
  }
  usage();
}

// SPDX-License-Identifier: MIT
// A driver for counting what one Zolva_Notify costs, linked against the
// shared library as a service would be.
//
//   notify_cost serve PATH ANSWER   a supervisor stand-in on PATH answering
//                                   every request with ANSWER (see kAnswers);
//                                   it runs until it is killed
//   notify_cost call COUNT          COUNT calls of Zolva_Notify, for counting
//                                   instructions under callgrind
//
// notify_allocations takes the same arguments; its `call` prints the heap
// allocations of the first call and of the COUNT-1 calls after it:
//   first F steady S calls C
// and its `peak` the most heap that one steady call holds at once (blocks'
// usable sizes; a realloc grows a block in place):
//   peak BYTES
//
// The calls take ZOLVA_SOCK and ZOLVA_SERVICE from the environment. The
// allocation counter replaces malloc and friends in this program only (it is
// built from this file with ZOLVA_COUNT_ALLOCATIONS), so the instruction
// counts of `notify_cost` carry no counting overhead.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zolva.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "../support/socket_io.h"

#ifdef ZOLVA_COUNT_ALLOCATIONS
#include "../support/allocation_counter.h"
#endif

namespace {

using zolva::bench::read_exact;
using zolva::bench::write_all;

// {"status": "ok", "payload": null}
constexpr std::string_view kOkBody = "\xa2\x66status\x62ok\x67payload\xf6";
// {"status": "err", "payload": {"code": "NOT_FOUND"}}
constexpr std::string_view kErrBody =
    "\xa2\x66status\x63"
    "err\x67payload\xa1\x64"
    "code\x69NOT_FOUND";
// {"status": "err", "payload": {"code": "IO", "message": "disk full"}}
constexpr std::string_view kIoErrBody =
    "\xa2\x66status\x63"
    "err\x67payload\xa2\x64"
    "code\x62IO\x67message\x69"
    "disk full";
// {"status": "err", "payload": {"code": "BAD_REQUEST", "kind": "TypeError",
//  "message": "no such event"}}: a variant with two fields
constexpr std::string_view kBadRequestBody =
    "\xa2\x66status\x63"
    "err\x67payload\xa3\x64"
    "code\x6b"
    "BAD_REQUEST\x64kind\x69TypeError\x67message\x6d"
    "no such event";
// {"status": "ok", "payload": <a text of `size` bytes, 1 MiB or 64 MiB>}
std::string text_payload_body(std::size_t size) {
  std::string body("\xa2\x66status\x62ok\x67payload\x7a", 20);
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<char>(size >> shift));
  // Printable ASCII with a quote and a backslash now and then, as a text
  // payload of this size would be.
  for (std::size_t i = 0; i < size; ++i) {
    body.push_back(i % 61 == 60 ? '"' : i % 67 == 66 ? '\\' : static_cast<char>('a' + i % 26));
  }
  return body;
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: notify_cost serve PATH ok|err|io-err|bad-request|text|text-64MiB\n"
      "       notify_cost call COUNT\n"
      "       notify_allocations peak\n",
      stderr);
  std::exit(2);
}

int serve(const char* path, std::string_view body) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, path);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  (void)unlink(path);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::perror("notify_cost serve");
    return 1;
  }
  std::string answer(8, '\0');
  const std::uint64_t length = body.size();
  for (std::size_t i = 0; i < 8; ++i) answer[i] = static_cast<char>(length >> (8 * i));
  answer.append(body);
  static unsigned char request[1 << 20];
  for (;;) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    unsigned char header[8];
    if (read_exact(connection, header, sizeof header)) {
      std::uint64_t size = 0;
      for (int i = 7; i >= 0; --i) size = size << 8 | header[i];
      if (size <= sizeof request && read_exact(connection, request, size)) {
        (void)write_all(connection, answer.data(), answer.size());
      }
    }
    (void)close(connection);
  }
}

std::size_t parse_count(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0') usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) {
    const std::string_view answer = argv[3];
    if (answer == "ok") return serve(argv[2], kOkBody);
    if (answer == "err") return serve(argv[2], kErrBody);
    if (answer == "io-err") return serve(argv[2], kIoErrBody);
    if (answer == "bad-request") return serve(argv[2], kBadRequestBody);
    if (answer == "text") return serve(argv[2], text_payload_body(std::size_t{1} << 20));
    if (answer == "text-64MiB") return serve(argv[2], text_payload_body(std::size_t{64} << 20));
    usage();
  }
#ifdef ZOLVA_COUNT_ALLOCATIONS
  if (argc == 2 && std::strcmp(argv[1], "peak") == 0) {
    Zolva_Notify();  // the one-time values
    std::printf("peak %zu\n", zolva::bench::heap_peak([] { Zolva_Notify(); }));
    return 0;
  }
#endif
  if (argc != 3 || std::strcmp(argv[1], "call") != 0) usage();
  const std::size_t calls = parse_count(argv[2]);
  // A service has used malloc before it notifies: the allocator's own set-up
  // is not part of the first call.
  void* volatile warm = std::malloc(16);
  std::free(warm);
#ifdef ZOLVA_COUNT_ALLOCATIONS
  if (calls == 0) usage();
  const std::size_t first = zolva::bench::count_allocations([] { Zolva_Notify(); });
  const std::size_t steady = zolva::bench::count_allocations([calls] {
    for (std::size_t i = 1; i < calls; ++i) Zolva_Notify();
  });
  std::printf("first %zu steady %zu calls %zu\n", first, steady, calls - 1);
#else
  for (std::size_t i = 0; i < calls; ++i) Zolva_Notify();
#endif
  return 0;
}

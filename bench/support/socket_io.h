// SPDX-License-Identifier: MIT
// Whole reads and writes on a stream socket for the benchmarks' peers.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace zolva::bench {

// False when the stream ends or fails first.
inline bool read_exact(int fd, void* buffer, std::size_t size) {
  auto* cursor = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = recv(fd, cursor, size, 0);
    if (n <= 0) return false;
    cursor += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline bool write_all(int fd, const void* data, std::size_t size) {
  const auto* cursor = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = send(fd, cursor, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    cursor += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace zolva::bench

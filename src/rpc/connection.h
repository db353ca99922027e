// SPDX-License-Identifier: MIT
// The supervisor connection: a Unix-domain stream socket carrying frames of
// an 8-byte little-endian body length followed by the body.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "base/fd.h"
#include "base/result.h"

namespace zolva::rpc {

inline constexpr std::size_t kFrameHeaderSize = 8;
// A frame's length field, little-endian whatever the host: the one encoding
// and decoding of it, for the library and the tools.
inline void encode_frame_length(std::uint8_t* out, std::uint64_t length) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &length, sizeof length);
  } else {
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i) out[i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
}
inline std::uint64_t decode_frame_length(const std::uint8_t* in) noexcept {
  std::uint64_t length = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&length, in, sizeof length);
  } else {
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i) length |= std::uint64_t{in[i]} << (8 * i);
  }
  return length;
}
static_assert(kFrameHeaderSize == sizeof(std::uint64_t));

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();
// The longest path that leaves room for the terminating zero in sun_path.
inline constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// Why no connection was made. Socket and Connect carry the error number.
class ConnectFailure {
 public:
  enum class Kind : std::uint8_t {
    Socket,        // socket() failed; nothing was created
    InvalidInput,  // the path holds a zero byte or is longer than kMaxSocketPath
    Connect,       // connect() failed
  };

  static ConnectFailure socket(int error) noexcept { return {Kind::Socket, error}; }
  static ConnectFailure invalid_input() noexcept { return {Kind::InvalidInput, 0}; }
  static ConnectFailure connect(int error) noexcept { return {Kind::Connect, error}; }

  Kind kind() const noexcept { return kind_; }
  // Socket and Connect only; for InvalidInput a fault.
  int error() const noexcept;

 private:
  ConnectFailure(Kind kind, int error) noexcept : kind_(kind), error_(error) {}

  Kind kind_ = Kind::Socket;
  int error_ = 0;
};

// Why a frame could not be sent or received whole. Os carries the error
// number, SizeLimit the announced body length.
class FrameFailure {
 public:
  enum class Kind : std::uint8_t {
    Os,             // send() or recv() failed with an error number
    WriteZero,      // send() took nothing: "failed to write whole buffer"
    UnexpectedEnd,  // the peer closed mid-frame: "failed to fill whole buffer"
    SizeLimit,      // the announced body is over the limit, or cannot be held in memory
  };

  static FrameFailure os(int error) noexcept { return {Kind::Os, static_cast<std::uint32_t>(error)}; }
  static FrameFailure write_zero() noexcept { return {Kind::WriteZero, 0}; }
  static FrameFailure unexpected_end() noexcept { return {Kind::UnexpectedEnd, 0}; }
  static FrameFailure size_limit(std::uint64_t length) noexcept { return {Kind::SizeLimit, length}; }

  Kind kind() const noexcept { return kind_; }
  bool is_transport() const noexcept { return kind_ != Kind::SizeLimit; }
  // Os only; for the other kinds a fault.
  int error() const noexcept;
  // SizeLimit only; for the other kinds a fault.
  std::uint64_t length() const noexcept;
  std::string_view message() const noexcept;  // fixed texts; empty for Os and SizeLimit

 private:
  FrameFailure(Kind kind, std::uint64_t value) noexcept : kind_(kind), value_(value) {}

  Kind kind_ = Kind::Os;
  std::uint64_t value_ = 0;  // Os: the error number; SizeLimit: the length
};

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;  // 2 + path length + 1; 2 for the empty path
};

// The address for `path`: refused (InvalidInput) when it holds a zero byte
// anywhere or is longer than kMaxSocketPath. The empty path is accepted; its
// connect() fails.
Result<SocketAddress, ConnectFailure> make_address(std::string_view path);

// A frame body, zero-filled on allocation and owned. Empty bodies own nothing.
class Body {
 public:
  Body() noexcept = default;
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // A zero-filled body of `size` bytes, or one that is not allocated() when
  // memory cannot be had; the caller treats size 0 without allocating.
  static Body try_allocate(std::size_t size) noexcept;

  std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }
  bool allocated() const noexcept { return data_ != nullptr; }
  void release() noexcept;

 private:
  Body(std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class Connection {
 public:
  // socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC), moved above fd 2 when it
  // lands on 0, 1 or 2 (fcntl F_DUPFD_CLOEXEC), then one connect(): no
  // retry, also not after EINTR. The socket is closed on every failure.
  static Result<Connection, ConnectFailure> connect(std::string_view path, std::uint64_t size_limit = kNoSizeLimit);
  // The same with the address built beforehand by make_address(): a refused
  // address still fails only after the socket was created, and closes it.
  static Result<Connection, ConnectFailure> connect(const Result<SocketAddress, ConnectFailure>& address,
                                                    std::uint64_t size_limit = kNoSizeLimit);
  // Wraps a socket that is already connected (the accepting side of a tool).
  static Connection adopt(UniqueFd socket, std::uint64_t size_limit = kNoSizeLimit) noexcept;

  // Length then body, looping over partial writes, with MSG_NOSIGNAL so a
  // closed peer gives EPIPE instead of SIGPIPE; EINTR is retried.
  Result<void, FrameFailure> send_frame(std::span<const std::uint8_t> body);
  // The same for a frame laid out by the caller: kFrameHeaderSize bytes left
  // free for the length, then the body. The bytes on the stream are those of
  // send_frame(body).
  Result<void, FrameFailure> send_frame_in_place(std::span<std::uint8_t> frame);
  // Reads exactly one frame and nothing after it. A body over the size limit,
  // or one that cannot be allocated, is a SizeLimit failure and stays unread;
  // a zero length reads and allocates nothing. EINTR is retried.
  Result<Body, FrameFailure> receive_frame();
  // As receive_frame(), reading a body that fits `room` into it and any
  // other into `spill`, which must be empty; the result views the body.
  Result<std::span<const std::uint8_t>, FrameFailure> receive_frame(std::span<std::uint8_t> room, Body& spill);

  int fd() const noexcept { return socket_.get(); }
  std::uint64_t size_limit() const noexcept { return size_limit_; }
  // Closes the socket; also done by the destructor.
  void release() noexcept { socket_.reset(); }

 private:
  Connection(UniqueFd socket, std::uint64_t size_limit) noexcept
      : socket_(std::move(socket)), size_limit_(size_limit) {}

  Result<void, FrameFailure> read_exact(std::span<std::uint8_t> buffer);
  Result<void, FrameFailure> send_all(iovec* pieces, int piece_count);

  UniqueFd socket_;
  std::uint64_t size_limit_ = kNoSizeLimit;
};

}  // namespace zolva::rpc

// SPDX-License-Identifier: MIT
#include "rpc/connection.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/memory.h"

namespace zolva::rpc {

namespace {

constexpr std::string_view kWriteZero = "failed to write whole buffer";
constexpr std::string_view kUnexpectedEnd = "failed to fill whole buffer";

// Drops `count` written bytes from the front of the pending pieces.
void advance(iovec*& pieces, int& piece_count, std::size_t count) {
  // A piece taken exactly to its end is dropped too, so whatever stays pending has bytes left.
  // With pieces of 8 and 100 bytes and a count of 50, the first goes, 42 of the count remain, and
  // the second starts 42 bytes further on with 58 left.
  while (piece_count > 0 && count >= pieces->iov_len) {
    count -= pieces->iov_len;
    ++pieces;
    --piece_count;
  }
  if (piece_count > 0) {
    pieces->iov_base = static_cast<std::uint8_t*>(pieces->iov_base) + count;
    pieces->iov_len -= count;
  }
}

}  // namespace

int ConnectFailure::error() const noexcept {
  // An InvalidInput failure holds 0 as its number, which a caller could take for success, so
  // asking for it is a fault.
  if (kind_ == Kind::InvalidInput) [[unlikely]] {
    internal_fault("zolva: the error number of a refused address was taken");
  }
  return error_;
}

int FrameFailure::error() const noexcept {
  if (kind_ != Kind::Os) [[unlikely]] {
    internal_fault("zolva: the error number of a frame failure without one was taken");
  }
  // Undoes the cast in os(): the number went into the 64-bit field through 32 unsigned bits, so
  // the same 32 bits are taken back out.
  return static_cast<int>(static_cast<std::uint32_t>(value_));
}

std::uint64_t FrameFailure::length() const noexcept {
  if (kind_ != Kind::SizeLimit) [[unlikely]] {
    internal_fault("zolva: the length of a frame failure within the limit was taken");
  }
  return value_;
}

std::string_view FrameFailure::message() const noexcept {
  switch (kind_) {
    case Kind::WriteZero: return kWriteZero;
    case Kind::UnexpectedEnd: return kUnexpectedEnd;
    case Kind::Os:
    case Kind::SizeLimit: break;
  }
  return {};
}

Result<SocketAddress, ConnectFailure> make_address(std::string_view path) {
  // sun_path is read as a zero-terminated string, so a zero byte inside the path would name
  // another socket than the one asked for.
  if (path.find('\0') != std::string_view::npos || path.size() > kMaxSocketPath) {
    return fail(ConnectFailure::invalid_input());
  }
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::memcpy(result.address.sun_path, path.data(), path.size());
  const std::size_t family_size = offsetof(sockaddr_un, sun_path);
  // The terminator is counted, and is there because the address starts zero-filled: on Linux a
  // 6-byte path gives 2 + 6 + 1 = 9. The empty path must not count it, since Linux would read a
  // lone zero byte as an abstract name.
  result.length = static_cast<socklen_t>(path.empty() ? family_size : family_size + path.size() + 1);
  return result;
}

Body::Body(Body&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Body& Body::operator=(Body&& other) noexcept {
  // Without this test a self-move would free the block and leave the body empty.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Body::~Body() { release(); }

Body Body::try_allocate(std::size_t size) noexcept {
  auto* data = static_cast<std::uint8_t*>(zolva::try_allocate(size));
  return data == nullptr ? Body() : Body(data, size);
}

void Body::release() noexcept {
  if (data_ != nullptr) deallocate(data_);
  // Cleared so that a second release, such as the destructor's after an explicit one, frees
  // nothing.
  data_ = nullptr;
  size_ = 0;
}

Result<Connection, ConnectFailure> Connection::connect(std::string_view path, std::uint64_t size_limit) {
  return connect(make_address(path), size_limit);
}

Result<Connection, ConnectFailure> Connection::connect(const Result<SocketAddress, ConnectFailure>& address,
                                                       std::uint64_t size_limit) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return fail(ConnectFailure::socket(errno));
  if (socket.get() <= STDERR_FILENO) {
    // A process that closed its standard descriptors gets the socket there,
    // where anything written to standard error (the fatal diagnostic
    // included) would go to the supervisor.
    const int moved = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // Saved before the assignment below, because closing the low descriptor can change errno.
    const int error = errno;
    socket = UniqueFd(moved);  // closes the low one
    if (!socket.valid()) return fail(ConnectFailure::socket(error));
  }
  // Tested only now, so when socket creation fails as well, the Socket failure is the one
  // reported.
  if (!address.ok()) return fail(address.error());
  const SocketAddress& to = address.value();
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0) {
    return fail(ConnectFailure::connect(errno));
  }
  return Connection(std::move(socket), size_limit);
}

Connection Connection::adopt(UniqueFd socket, std::uint64_t size_limit) noexcept {
  return Connection(std::move(socket), size_limit);
}

Result<void, FrameFailure> Connection::send_frame(std::span<const std::uint8_t> body) {
  std::uint8_t header[kFrameHeaderSize];
  encode_frame_length(header, body.size());
  // One gather write for length and body; the bytes on the stream are the
  // same as writing them one after the other.
  iovec pieces[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
  // The header array and the body must stay in place until send_all() returns, as the pieces only
  // point at them.
  return send_all(pieces, body.empty() ? 1 : 2);
}

Result<void, FrameFailure> Connection::send_frame_in_place(std::span<std::uint8_t> frame) {
  // The frame must be at least kFrameHeaderSize long, or this unsigned subtraction wraps round to
  // a huge length.
  encode_frame_length(frame.data(), frame.size() - kFrameHeaderSize);
  // One piece: send(), looping over partial writes as send_all() does.
  const std::uint8_t* at = frame.data();
  std::size_t left = frame.size();
  while (left > 0) {
    const ssize_t sent = ::send(socket_.get(), at, left, MSG_NOSIGNAL);
    if (sent < 0) {
      // An interrupted send took no bytes, so position and remainder still hold for the next try.
      if (errno == EINTR) continue;
      return fail(FrameFailure::os(errno));
    }
    // Something is left to send here, so a zero would repeat without progress. A failure after a
    // partial write leaves a cut-off frame on the stream, and a further frame would be misread by
    // the peer.
    if (sent == 0) return fail(FrameFailure::write_zero());
    at += sent;
    left -= static_cast<std::size_t>(sent);
  }
  return Ok{};
}

Result<void, FrameFailure> Connection::send_all(iovec* pieces, int piece_count) {
  while (piece_count > 0) {
    // Built anew each turn because advance() moves the pieces and may lower their count.
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(piece_count);
    const ssize_t sent = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(FrameFailure::os(errno));
    }
    if (sent == 0) return fail(FrameFailure::write_zero());
    advance(pieces, piece_count, static_cast<std::size_t>(sent));
  }
  return Ok{};
}

[[gnu::always_inline]] inline Result<void, FrameFailure> Connection::read_exact(std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    // Asks for no more than is missing, so bytes of a following frame stay in the socket.
    const ssize_t received = ::recv(socket_.get(), buffer.data() + filled, buffer.size() - filled, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return fail(FrameFailure::os(errno));
    }
    // The buffer still has space here, so zero means the peer closed. That holds before the first
    // header byte too: a peer that closes without answering also ends as UnexpectedEnd.
    if (received == 0) return fail(FrameFailure::unexpected_end());
    filled += static_cast<std::size_t>(received);
  }
  return Ok{};
}

Result<Body, FrameFailure> Connection::receive_frame() {
  Body body;
  // With no room given, a body of one byte or more lands in the owned block; a zero length leaves
  // it unallocated.
  ZOLVA_CHECK(receive_frame({}, body));
  return body;
}

Result<std::span<const std::uint8_t>, FrameFailure> Connection::receive_frame(std::span<std::uint8_t> room,
                                                                              Body& spill) {
  std::uint8_t header[kFrameHeaderSize];
  ZOLVA_CHECK(read_exact(header));
  const std::uint64_t length = decode_frame_length(header);
  const FrameFailure too_large = FrameFailure::size_limit(length);
  // Checked before anything is allocated; a body of exactly the limit passes. After a refusal the
  // body is still in the stream, so another receive would take its first bytes for a header.
  if (length > size_limit_) return fail(too_large);
  if (length == 0) return std::span<const std::uint8_t>();
  std::span<std::uint8_t> body;
  if (length <= room.size()) {
    body = room.first(static_cast<std::size_t>(length));
  } else {
    if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
      // Where size_t has 32 bits, an announced 2^32 + 16 would be cut to 16 by the cast below and
      // the rest left unread.
      if (length > std::numeric_limits<std::size_t>::max()) return fail(too_large);
    }
    // The peer dictates this size, so running out of memory here is not fatal.
    spill = Body::try_allocate(static_cast<std::size_t>(length));
    if (!spill.allocated()) return fail(too_large);
    body = spill.bytes();
  }
  ZOLVA_CHECK(read_exact(body));
  // The view points into the caller's room or into spill, so it is valid only while that storage
  // is.
  return std::span<const std::uint8_t>(body);
}

}  // namespace zolva::rpc

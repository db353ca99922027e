// SPDX-License-Identifier: MIT
// A scripted supervisor for tests: a peer on a real Unix socket that plays
// one script per connection in its own thread, and records what it saw.
//
//   test::TempDir dir;
//   test::Supervisor supervisor(dir.file("sock"), {{test::read_frame(), test::write(test::ok_response_frame())}});
//   ... run the client against supervisor.path() ...
//   std::vector<test::Seen> seen = supervisor.finish();
//
// Scripts are played in order, one accepted connection each; after its last
// step a connection is closed. finish() lets the supervisor serve only the
// connections already made (pending or in progress), joins its thread and
// returns one Seen per accepted connection, so a client that never connected
// shows up as fewer entries rather than as a hang.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/fd.h"

namespace zolva::test {

// Where temporary files go: TMPDIR, or /tmp where it is unset, empty or
// longer than kLongestTempBase. A socket address holds at most 107 bytes,
// and the tests make sockets (some of the longest length) in there.
inline constexpr std::size_t kLongestTempBase = 64;
std::string temp_base();

// A fresh directory under temp_base(), removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A listening stream socket bound at `path` (up to the full 108 bytes of
// sun_path, without a terminating zero). The socket file is removed again.
class Listener {
 public:
  explicit Listener(std::string path);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return socket_.get(); }
  // Whether a connection waits to be accepted, without waiting for one.
  bool connection_pending() const;
  UniqueFd accept() const;

 private:
  std::string path_;
  UniqueFd socket_;
};

struct Step {
  enum class Kind : std::uint8_t { ReadFrame, ReadBytes, Write, Pause };
  Kind kind = Kind::ReadFrame;
  std::string bytes;                   // Write
  std::size_t count = 0;               // ReadBytes: how many; Write: piece size (0: one send)
  std::chrono::milliseconds delay{0};  // Pause; Write: between pieces
};

// Reads one frame, the 8-byte little-endian length and then the body, or
// up to the end of the stream.
Step read_frame();
// Reads exactly `count` bytes, or up to the end of the stream.
Step read_bytes(std::size_t count);
// Sends `bytes`, in pieces of `piece` bytes with `delay` between them so the
// client sees short reads (piece 0: one send).
Step write(std::string bytes, std::size_t piece = 0, std::chrono::milliseconds delay = std::chrono::milliseconds(1));
Step pause(std::chrono::milliseconds delay);

using Script = std::vector<Step>;

// What one connection showed the supervisor.
struct Seen {
  std::string received;             // every byte read, in order
  std::vector<std::string> frames;  // bodies of the frames read whole
  bool peer_closed = false;         // a read met the end of the stream
  bool send_failed = false;         // a send failed (the peer had gone)
};

class Supervisor {
 public:
  Supervisor(std::string path, std::vector<Script> scripts);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  const std::string& path() const { return listener_.path(); }
  // Serves the connections already made, then stops; see the top of the file.
  std::vector<Seen> finish();

 private:
  void run();

  Listener listener_;
  std::vector<Script> scripts_;
  std::vector<Seen> seen_;
  UniqueFd stop_;  // eventfd: set once finish() is called
  std::atomic<bool> started_{false};
  std::thread thread_;
};

// The frame for `body`: its length in 8 little-endian bytes, then the body.
std::string frame(std::string_view body);

// The frame of {"status": "ok", "payload": null}.
std::string ok_response_frame();

// How many descriptors this process has open.
std::size_t open_descriptor_count();

}  // namespace zolva::test

// SPDX-License-Identifier: MIT
#include "support/supervisor.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/cbor.h"

namespace zolva::test {

// Plays a scripted server on a Unix socket for tests, with helpers for temporary directories,
// frames and descriptor counts. Supervisor listens and starts a thread that takes one connection
// per Script, passes its steps to play() and records the results in a Seen. finish() signals the
// stop_ eventfd and joins the thread before it reads seen_, which therefore needs no lock.
// Failures in setting up abort the process, while a peer that goes away is only recorded.
std::string temp_base() {
  const char* const base = std::getenv("TMPDIR");
  const bool usable = base != nullptr && *base != '\0' && std::strlen(base) <= kLongestTempBase;
  return usable ? base : "/tmp";
}

TempDir::TempDir() {
  std::string pattern = temp_base() + "/zolva-test-XXXXXX";
  // mkdtemp() replaces the X characters in place, so the final name is in pattern only after the
  // call.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::filesystem::remove_all(path_, ignored);
}

Listener::Listener(std::string path)
    : path_(std::move(path)), socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  // A path may fill sun_path completely: bind() gets the exact length, and Linux needs no
  // terminating zero.
  if (!socket_.valid() || path_.size() > sizeof address.sun_path) std::abort();
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) std::abort();
  // From here on clients can connect and wait in the queue, before accept() is called.
  if (::listen(socket_.get(), 16) != 0) std::abort();
}

Listener::~Listener() {
  // Closing the socket does not remove the file bind() made, and a later bind() to the same path
  // would fail while it exists.
  socket_.reset();
  (void)::unlink(path_.c_str());
}

bool Listener::connection_pending() const {
  pollfd ready{socket_.get(), POLLIN, 0};
  // A zero timeout makes this a look without waiting; the connection stays in the queue for
  // accept().
  return ::poll(&ready, 1, 0) == 1;
}

UniqueFd Listener::accept() const {
  for (;;) {
    const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) std::abort();
  }
}

Step read_frame() { return Step{Step::Kind::ReadFrame, {}, 0, {}}; }
Step read_bytes(std::size_t count) { return Step{Step::Kind::ReadBytes, {}, count, {}}; }
Step write(std::string bytes, std::size_t piece, std::chrono::milliseconds delay) {
  return Step{Step::Kind::Write, std::move(bytes), piece, delay};
}
Step pause(std::chrono::milliseconds delay) { return Step{Step::Kind::Pause, {}, 0, delay}; }

namespace {

// Reads up to `count` bytes into seen.received; false at the end of the stream.
bool read_into(int fd, std::size_t count, Seen& seen) {
  char buffer[65536];
  while (count > 0) {
    const ssize_t n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    // An error such as a reset counts as the peer closing. Bytes that came before it stay in
    // seen.received.
    if (n <= 0) {
      seen.peer_closed = true;
      return false;
    }
    seen.received.append(buffer, static_cast<std::size_t>(n));
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would kill the test
    // process. One call may send only a part, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Plays one step; false when the connection is of no further use.
bool play(int fd, const Step& step, Seen& seen) {
  switch (step.kind) {
    case Step::Kind::ReadFrame: {
      // received grows over all steps of a connection, so the place where this frame begins has to
      // be kept.
      const std::size_t start = seen.received.size();
      if (!read_into(fd, 8, seen)) return false;
      std::uint64_t length = 0;
      for (int i = 0; i < 8; ++i) {
        // The length is little-endian: 2c 01 followed by six zero bytes means 0x12c, or 300 bytes
        // of body.
        length |= std::uint64_t{static_cast<unsigned char>(seen.received[start + static_cast<std::size_t>(i)])}
                  << (8 * i);
      }
      if (!read_into(fd, static_cast<std::size_t>(length), seen)) return false;
      seen.frames.push_back(seen.received.substr(start + 8));
      return true;
    }
    case Step::Kind::ReadBytes: return read_into(fd, step.count, seen);
    case Step::Kind::Write: {
      std::string_view rest = step.bytes;
      // Zero sends all in one piece. Ten bytes with a piece of 4 go out as 4, 4 and 2, with a
      // delay between pieces but none after the last.
      const std::size_t piece = step.count == 0 ? rest.size() : step.count;
      while (!rest.empty()) {
        const std::string_view part = rest.substr(0, piece);
        if (!send_all(fd, part)) {
          seen.send_failed = true;
          return false;
        }
        rest.remove_prefix(part.size());
        if (!rest.empty()) std::this_thread::sleep_for(step.delay);
      }
      return true;
    }
    case Step::Kind::Pause: std::this_thread::sleep_for(step.delay); return true;
  }
  return false;
}

}  // namespace

Supervisor::Supervisor(std::string path, std::vector<Script> scripts)
    : listener_(std::move(path)), scripts_(std::move(scripts)), stop_(::eventfd(0, EFD_CLOEXEC)) {
  if (!stop_.valid()) std::abort();
  thread_ = std::thread([this] { run(); });
  // Tests fork right after this. A child forked while the new thread is
  // still starting (or allocating) could inherit a lock held by it, in the
  // C library or a sanitizer runtime, and hang on it; once the thread has
  // started it only waits in poll() until a connection comes.
  while (!started_.load(std::memory_order_acquire)) std::this_thread::yield();
}

Supervisor::~Supervisor() { (void)finish(); }

void Supervisor::run() {
  started_.store(true, std::memory_order_release);
  for (const Script& script : scripts_) {
    // stop_ is never read back, so after finish() it stays readable and poll() returns at once:
    // scripts with a connection already queued are still played, and the first one without ends
    // the thread.
    pollfd ready[2] = {{listener_.fd(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    while (::poll(ready, 2, -1) < 0) {
      if (errno != EINTR) std::abort();
    }
    // A connection already made is served even after finish() was called.
    if ((ready[0].revents & POLLIN) == 0) return;
    const UniqueFd connection = listener_.accept();
    // The reference is used only until the next round, whose emplace_back() may move the elements.
    Seen& seen = seen_.emplace_back();
    for (const Step& step : script) {
      // Ends only this connection; the next script still waits for its own.
      if (!play(connection.get(), step, seen)) break;
    }
  }
}

std::vector<Seen> Supervisor::finish() {
  // Makes a second call harmless, as when the destructor follows a test's own call. The join waits
  // for the script being played, so a peer that neither sends nor closes can hold it up.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) != sizeof one) std::abort();
    thread_.join();
  }
  return seen_;
}

std::string frame(std::string_view body) {
  std::string out;
  const std::uint64_t length = body.size();
  // Low byte first, the order in which play() reads a frame's length back.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(length >> (8 * i)));
  out.append(body);
  return out;
}

std::string ok_response_frame() { return frame(response("ok", null()).str()); }

std::size_t open_descriptor_count() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) std::abort();
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace zolva::test

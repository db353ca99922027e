// SPDX-License-Identifier: MIT
#include "build/manifest.h"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "build/manifest_blob.h"
#include "build/once.h"
#include "cbor/record.h"
#include "zolva_manifest_config.h"

namespace zolva::build {

namespace {

using cbor::Failure;
using cbor::Reader;
using cbor::ReadResult;

// A literal, not a string_view object: the view is built in the code, so no
// relocated copy of it is kept among the data relocated at load time.
constexpr std::string_view default_os_name() noexcept { return "\x1b[36;4mZolva\x1b[0m"; }

constexpr auto kEmbedded = encode_manifest<encoded_manifest_size(kConfiguredManifest)>(kConfiguredManifest);

// Each value is read into its place in the record: one reading site per
// kind of value keeps the decoder, which runs once, small.
ReadResult<void> read_text_into(Reader& reader, String& out) {
  ZOLVA_TRY(out, reader.read_text());
  return Ok{};
}

ReadResult<void> read_optional_text_into(Reader& reader, std::optional<String>& out) {
  ZOLVA_TRY(const bool absent, reader.read_null());
  if (absent) {
    out.reset();
    return Ok{};
  }
  return read_text_into(reader, out.emplace());
}

ReadResult<void> read_env_vars_into(Reader& reader, EnvVars& vars) {
  ZOLVA_TRY(cbor::Container map, reader.open_map());
  for (;;) {
    ZOLVA_TRY(const bool more, reader.next(map));
    if (!more) return Ok{};
    String key;
    ZOLVA_CHECK(read_text_into(reader, key));
    std::optional<String> value;
    ZOLVA_CHECK(read_optional_text_into(reader, value));
    vars.insert(std::move(key), std::move(value));
  }
}

// A byte string stands for a sequence of integers, so only an empty one is
// a valid (empty) list of texts.
Failure byte_as_text(std::uint8_t byte) {
  return Failure::invalid_type(cbor::Found::integer(false, byte), cbor::Expected::AString);
}

ReadResult<void> read_early_cmds_into(Reader& reader, Vector<String>& cmds) {
  ZOLVA_TRY(cbor::Container list, reader.open_array());
  if (list.from_bytes) {
    if (!list.bytes.empty()) return fail(byte_as_text(list.bytes.front()));
    return Ok{};
  }
  for (;;) {
    ZOLVA_TRY(const bool more, reader.next(list));
    if (!more) return Ok{};
    ZOLVA_CHECK(read_text_into(reader, cmds.emplace_back()));
  }
}

ReadResult<void> read_field(Reader& reader, std::size_t index, BuildManifest& out) {
  String* const texts[] = {&out.os_name, &out.config_dir, &out.service_dir, &out.milestone_dir, &out.runtime_dir};
  switch (index) {
    case field::EnvVars: return read_env_vars_into(reader, out.env_vars);
    case field::EarlyCmds: return read_early_cmds_into(reader, out.early_cmds);
    case field::LinuxIpcName: return read_optional_text_into(reader, out.linux_ipc_name);
    default: return read_text_into(reader, *texts[index]);
  }
}

// Writes the diagnostic in one call so that it reaches stderr as one line.
[[noreturn]] void bad_build(const Failure& failure) noexcept {
  static constexpr std::string_view kPrefix = "bad zolva build: ";
  const String rendered = cbor::render(failure);
  iovec parts[] = {
      {const_cast<char*>(kPrefix.data()), kPrefix.size()},
      {const_cast<char*>(rendered.data()), rendered.size()},
      {const_cast<char*>("\n"), 1},
  };
  // Nothing is left to do if the write fails: the abort follows either way.
  [[maybe_unused]] const ssize_t written = ::writev(STDERR_FILENO, parts, 3);
  std::abort();
}

constinit OnceSlot<BuildManifest> manifest_slot;

}  // namespace

void EnvVars::insert(String key, std::optional<String> value) {
  for (Entry& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

const std::optional<String>* EnvVars::find(std::string_view key) const noexcept {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

std::span<const std::uint8_t> embedded_manifest() noexcept { return kEmbedded; }

namespace {

// Decodes into `manifest`, which starts empty; on failure it holds a part.
ReadResult<void> decode_into(std::span<const std::uint8_t> blob, BuildManifest& manifest) {
  Reader reader(blob);
  ZOLVA_TRY(const std::uint64_t seen, cbor::read_record(reader, kManifestFields, [&](std::size_t index) {
              return read_field(reader, index, manifest);
            }));
  const auto missing = [seen](field::Index index) { return (seen & (std::uint64_t{1} << index)) == 0; };
  if (missing(field::OsName)) manifest.os_name = make_string(default_os_name());
  for (const field::Index path : {field::ConfigDir, field::ServiceDir, field::MilestoneDir, field::RuntimeDir}) {
    if (missing(path)) return fail(cbor::missing_field(kManifestFields[path]));
  }
  return Ok{};
}

}  // namespace

ReadResult<BuildManifest> decode_manifest(std::span<const std::uint8_t> blob) {
  BuildManifest manifest;
  ZOLVA_CHECK(decode_into(blob, manifest));
  return manifest;
}

// Decoded in place: the process-wide record is built where it stays.
BuildManifest decode_manifest_or_abort(std::span<const std::uint8_t> blob) {
  BuildManifest manifest;
  ReadResult<void> decoded = decode_into(blob, manifest);
  if (!decoded.ok()) bad_build(decoded.error());
  return manifest;
}

namespace {

// How often this process (with the memory it was forked with) began the
// decode: for the tests, which read it through build_manifest_decodes().
constinit std::atomic<std::uint32_t> decodes{0};

}  // namespace

const BuildManifest& build_manifest() {
  return manifest_slot.get([] {
    decodes.fetch_add(1, std::memory_order_relaxed);
    return decode_manifest_or_abort(kEmbedded);
  });
}

// For the tests, which declare it (tests/support/slot_counts.h).
std::uint32_t build_manifest_decodes() noexcept { return decodes.load(std::memory_order_relaxed); }

}  // namespace zolva::build

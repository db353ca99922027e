// SPDX-License-Identifier: MIT
#include "build/manifest.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>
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

constexpr std::string_view kDefaultOsName = "\x1b[36;4mZolva\x1b[0m";

constexpr auto kEmbedded = encode_manifest<encoded_manifest_size(kConfiguredManifest)>(kConfiguredManifest);

ReadResult<std::optional<String>> read_optional_text(Reader& reader) {
  ZOLVA_TRY(const bool absent, reader.read_null());
  if (absent) return std::optional<String>{};
  ZOLVA_TRY(String text, reader.read_text());
  return std::optional<String>{std::move(text)};
}

ReadResult<EnvVars> read_env_vars(Reader& reader) {
  ZOLVA_TRY(cbor::Container map, reader.open_map());
  EnvVars vars;
  for (;;) {
    ZOLVA_TRY(const bool more, reader.next(map));
    if (!more) return vars;
    ZOLVA_TRY(String key, reader.read_text());
    ZOLVA_TRY(std::optional<String> value, read_optional_text(reader));
    vars.insert(std::move(key), std::move(value));
  }
}

// A byte string stands for a sequence of integers, so only an empty one is
// a valid (empty) list of texts.
Failure byte_as_text(std::uint8_t byte) {
  return Failure::invalid_type(cbor::Found::integer(false, byte), cbor::Expected::AString);
}

ReadResult<Vector<String>> read_early_cmds(Reader& reader) {
  ZOLVA_TRY(cbor::Container list, reader.open_array());
  Vector<String> cmds;
  if (list.from_bytes) {
    if (!list.bytes.empty()) return fail(byte_as_text(list.bytes.front()));
    return cmds;
  }
  for (;;) {
    ZOLVA_TRY(const bool more, reader.next(list));
    if (!more) return cmds;
    ZOLVA_TRY(String cmd, reader.read_text());
    cmds.push_back(std::move(cmd));
  }
}

ReadResult<void> read_field(Reader& reader, std::size_t index, BuildManifest& out) {
  String* const texts[] = {&out.os_name, &out.config_dir, &out.service_dir, &out.milestone_dir, &out.runtime_dir};
  switch (index) {
    case field::EnvVars: {
      ZOLVA_TRY(out.env_vars, read_env_vars(reader));
      return Ok{};
    }
    case field::EarlyCmds: {
      ZOLVA_TRY(out.early_cmds, read_early_cmds(reader));
      return Ok{};
    }
    case field::LinuxIpcName: {
      ZOLVA_TRY(out.linux_ipc_name, read_optional_text(reader));
      return Ok{};
    }
    default: {
      ZOLVA_TRY(*texts[index], reader.read_text());
      return Ok{};
    }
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
  (void)::writev(STDERR_FILENO, parts, 3);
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

ReadResult<BuildManifest> decode_manifest(std::span<const std::uint8_t> blob) {
  std::array<std::uint8_t, cbor::kScratchSize> scratch{};
  Reader reader(blob, scratch);
  BuildManifest manifest;
  ZOLVA_TRY(const std::uint64_t seen, cbor::read_record(reader, kManifestFields, [&](std::size_t index) {
              return read_field(reader, index, manifest);
            }));
  const auto missing = [seen](field::Index index) { return (seen & (std::uint64_t{1} << index)) == 0; };
  if (missing(field::OsName)) manifest.os_name = make_string(kDefaultOsName);
  for (const field::Index path : {field::ConfigDir, field::ServiceDir, field::MilestoneDir, field::RuntimeDir}) {
    if (missing(path)) return fail(cbor::missing_field(kManifestFields[path]));
  }
  return manifest;
}

BuildManifest decode_manifest_or_abort(std::span<const std::uint8_t> blob) {
  ReadResult<BuildManifest> manifest = decode_manifest(blob);
  if (!manifest.ok()) bad_build(manifest.error());
  return std::move(manifest).value();
}

const BuildManifest& build_manifest() {
  return manifest_slot.get([] { return decode_manifest_or_abort(kEmbedded); });
}

std::uint32_t build_manifest_decodes() noexcept { return manifest_slot.computations(); }

}  // namespace zolva::build

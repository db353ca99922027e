// SPDX-License-Identifier: MIT
// Compile-time CBOR encoding of the build manifest: the library carries the
// blob as constant bytes, produced by the compiler from the configured
// strings. Shortest heads, definite lengths, keys in declaration order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text_table.h"
#include "cbor/head.h"

namespace zolva::build {

// The configurable part of a manifest; env_vars and early_cmds are always
// empty. `linux_ipc_name` is written only when `has_linux_ipc_name`.
struct ManifestConfig {
  std::string_view os_name;
  std::string_view config_dir;
  std::string_view service_dir;
  std::string_view milestone_dir;
  std::string_view runtime_dir;
  bool has_linux_ipc_name = false;
  std::string_view linux_ipc_name;
};

namespace blob {

// Not constexpr: reaching it during constant evaluation stops the build with
// its name in the diagnostic.
void blob_size_mismatch();

using cbor::head_size;
using cbor::Major;

constexpr std::size_t text_size(std::string_view text) { return head_size(text.size()) + text.size(); }

template <std::size_t N>
class Encoder {
 public:
  constexpr void head(Major major, std::uint64_t argument) {
    std::uint8_t bytes[cbor::kMaxHeadSize] = {};
    const std::size_t size = cbor::encode_head(major, argument, bytes);
    for (std::size_t i = 0; i < size; ++i) put(bytes[i]);
  }
  constexpr void text(std::string_view value) {
    head(Major::Text, value.size());
    for (char c : value) put(static_cast<std::uint8_t>(c));
  }
  constexpr const std::array<std::uint8_t, N>& bytes() const { return out_; }
  constexpr std::size_t size() const { return size_; }

 private:
  constexpr void put(std::uint8_t byte) {
    if (size_ == N) blob_size_mismatch();
    out_[size_++] = byte;
  }

  std::array<std::uint8_t, N> out_{};
  std::size_t size_ = 0;
};

}  // namespace blob

// The manifest's fields in declaration order: their keys, and their indexes.
inline constexpr auto kManifestFields = make_text_table([] {
  return std::to_array<std::string_view>({"os_name", "config_dir", "service_dir", "milestone_dir", "runtime_dir",
                                          "env_vars", "early_cmds", "linux_ipc_name"});
});
namespace field {
enum Index : std::size_t { OsName, ConfigDir, ServiceDir, MilestoneDir, RuntimeDir, EnvVars, EarlyCmds, LinuxIpcName };
}  // namespace field

constexpr std::size_t encoded_manifest_size(const ManifestConfig& config) {
  const std::string_view texts[] = {config.os_name, config.config_dir, config.service_dir, config.milestone_dir,
                                    config.runtime_dir};
  std::size_t size = blob::head_size(config.has_linux_ipc_name ? 8 : 7);
  for (std::size_t i = 0; i < 5; ++i) size += blob::text_size(kManifestFields[i]) + blob::text_size(texts[i]);
  size += blob::text_size(kManifestFields[field::EnvVars]) + 1;    // empty map
  size += blob::text_size(kManifestFields[field::EarlyCmds]) + 1;  // empty array
  if (config.has_linux_ipc_name) {
    size += blob::text_size(kManifestFields[field::LinuxIpcName]) + blob::text_size(config.linux_ipc_name);
  }
  return size;
}

template <std::size_t N>
consteval std::array<std::uint8_t, N> encode_manifest(const ManifestConfig& config) {
  const std::string_view texts[] = {config.os_name, config.config_dir, config.service_dir, config.milestone_dir,
                                    config.runtime_dir};
  blob::Encoder<N> out;
  out.head(blob::Major::Map, config.has_linux_ipc_name ? 8 : 7);
  for (std::size_t i = 0; i < 5; ++i) {
    out.text(kManifestFields[i]);
    out.text(texts[i]);
  }
  out.text(kManifestFields[field::EnvVars]);
  out.head(blob::Major::Map, 0);
  out.text(kManifestFields[field::EarlyCmds]);
  out.head(blob::Major::Array, 0);
  if (config.has_linux_ipc_name) {
    out.text(kManifestFields[field::LinuxIpcName]);
    out.text(config.linux_ipc_name);
  }
  // A blob shorter than N would end in zero bytes the decoder never reads.
  if (out.size() != N) blob::blob_size_mismatch();
  return out.bytes();
}

}  // namespace zolva::build

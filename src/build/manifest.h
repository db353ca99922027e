// SPDX-License-Identifier: MIT
// The build manifest: the supervisor installation's build-time configuration,
// compiled into the library as a CBOR blob and decoded once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/memory.h"
#include "cbor/reader.h"

namespace zolva::build {

// Environment variables for early commands: keys with optional values.
// Inserting an existing key replaces its value; the order is unspecified.
class EnvVars {
 public:
  using Entry = std::pair<String, std::optional<String>>;

  void insert(String key, std::optional<String> value);
  // Null when `key` is not in the map.
  const std::optional<String>* find(std::string_view key) const noexcept;
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::span<const Entry> entries() const noexcept { return entries_; }

 private:
  Vector<Entry> entries_;
};

struct BuildManifest {
  String os_name;
  String config_dir;
  String service_dir;
  String milestone_dir;
  String runtime_dir;
  EnvVars env_vars;
  Vector<String> early_cmds;
  std::optional<String> linux_ipc_name;
};

// The blob compiled into this library.
std::span<const std::uint8_t> embedded_manifest() noexcept;

// Decodes a manifest blob; reads nothing after the blob's map.
cbor::ReadResult<BuildManifest> decode_manifest(std::span<const std::uint8_t> blob);

// As decode_manifest(), but a blob that does not decode is a broken build:
// "bad zolva build: <failure>" goes to stderr and the process aborts.
BuildManifest decode_manifest_or_abort(std::span<const std::uint8_t> blob);

// The process-wide manifest, decoded from the embedded blob on first use.
const BuildManifest& build_manifest();

}  // namespace zolva::build

// SPDX-License-Identifier: MIT
// Arbitrary bytes as a build manifest blob, through the decode that returns
// its failure instead of ending the process. Beyond not crashing: a decoded
// manifest holds valid UTF-8 in every text, bytes after the map change
// nothing, and a failure says what went wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "build/manifest.h"

namespace {

using zolva::build::BuildManifest;

void require(bool condition) {
  if (!condition) std::abort();
}

bool same_optional(const std::optional<zolva::String>& a, const std::optional<zolva::String>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool same(const BuildManifest& a, const BuildManifest& b) {
  if (a.os_name != b.os_name || a.config_dir != b.config_dir || a.service_dir != b.service_dir ||
      a.milestone_dir != b.milestone_dir || a.runtime_dir != b.runtime_dir || a.early_cmds != b.early_cmds ||
      !same_optional(a.linux_ipc_name, b.linux_ipc_name) || a.env_vars.size() != b.env_vars.size()) {
    return false;
  }
  for (const auto& [key, value] : a.env_vars.entries()) {
    const std::optional<zolva::String>* other = b.env_vars.find(key);
    if (other == nullptr || !same_optional(value, *other)) return false;
  }
  return true;
}

void require_text(const zolva::String& text) { require(zolva::is_valid_utf8(text)); }

void check_decoded(const BuildManifest& manifest) {
  for (const zolva::String* text : {&manifest.os_name, &manifest.config_dir, &manifest.service_dir,
                                    &manifest.milestone_dir, &manifest.runtime_dir}) {
    require_text(*text);
  }
  for (const zolva::String& command : manifest.early_cmds) require_text(command);
  if (manifest.linux_ipc_name) require_text(*manifest.linux_ipc_name);
  for (std::size_t i = 0; i < manifest.env_vars.entries().size(); ++i) {
    const auto& [key, value] = manifest.env_vars.entries()[i];
    require_text(key);
    if (value) require_text(*value);
    // Keys are unique: a repeated key replaced the earlier value.
    require(manifest.env_vars.find(key) == &manifest.env_vars.entries()[i].second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  auto decoded = zolva::build::decode_manifest(blob);
  if (!decoded.ok()) {
    const zolva::cbor::Failure& failure = decoded.error();
    require(failure.cls() != zolva::cbor::FailureClass::Semantic || !failure.message().empty());
    return 0;
  }
  check_decoded(*decoded);

  // Nothing after the map is read: a trailing byte that no item may start
  // with leaves the result as it was.
  std::vector<std::uint8_t> longer(blob.begin(), blob.end());
  longer.push_back(0xff);
  auto again = zolva::build::decode_manifest(longer);
  require(again.ok() && same(*decoded, *again));
  return 0;
}

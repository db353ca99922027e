// SPDX-License-Identifier: MIT
// zolva-inspect manifest: a build manifest decoded as the library decodes it,
// one `field=VALUE` line per field in declaration order, VALUE as JSON.
#include <algorithm>

#include "build/manifest.h"
#include "build/manifest_blob.h"
#include "support/escape.h"
#include "support/inspect.h"

namespace zolva::tools {

namespace {

// Turns an encoded manifest into text. manifest_command() decodes the whole input before it prints
// anything, then asks field_line() for one line per index of build::kManifestFields. field_line()
// chooses the form by index: an object, an array, a string, or null for an absent optional.
// Strings pass through append_json_string(), so a newline in a value cannot split its line.
void append_optional(std::string& out, const std::optional<String>& text) {
  if (text) {
    tools::append_json_string(out, *text);
  } else {
    out.append("null");
  }
}

// Sorted by key, byte by byte, so the line does not depend on map order.
void append_env_vars(std::string& out, const build::EnvVars& vars) {
  // Pointers are sorted, not entries, so no strings are copied and the manifest keeps its order.
  Vector<const build::EnvVars::Entry*> sorted;
  for (const auto& entry : vars.entries()) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.push_back('{');
  for (const auto* entry : sorted) {
    if (entry != sorted.front()) out.push_back(',');
    tools::append_json_string(out, entry->first);
    out.push_back(':');
    append_optional(out, entry->second);
  }
  out.push_back('}');
}

void append_list(std::string& out, const Vector<String>& texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out.push_back(',');
    tools::append_json_string(out, texts[i]);
  }
  out.push_back(']');
}

std::string field_line(std::size_t index, const build::BuildManifest& m) {
  std::string line(build::kManifestFields[index]);
  line.push_back('=');
  // Indexed directly by field number, so these five must stand in the order of
  // build::kManifestFields and take its indexes 0 to 4; the fields with a case of their own come
  // after them.
  const String* const texts[] = {&m.os_name, &m.config_dir, &m.service_dir, &m.milestone_dir, &m.runtime_dir};
  switch (index) {
    case build::field::EnvVars: append_env_vars(line, m.env_vars); break;
    case build::field::EarlyCmds: append_list(line, m.early_cmds); break;
    case build::field::LinuxIpcName: append_optional(line, m.linux_ipc_name); break;
    default: tools::append_json_string(line, *texts[index]); break;
  }
  return line;
}

}  // namespace

Input embedded_manifest() { return build::embedded_manifest(); }

int manifest_command(Input input) {
  auto manifest = build::decode_manifest(input);
  // Undecodable input prints the failure line alone, never some of the fields.
  if (!manifest) return print_failure(manifest.error());
  for (std::size_t index = 0; index < std::size(build::kManifestFields); ++index) {
    print_line(field_line(index, *manifest));
  }
  return kExitOk;
}

}  // namespace zolva::tools

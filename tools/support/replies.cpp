// SPDX-License-Identifier: MIT
#include "support/replies.h"

#include <charconv>
#include <cstdio>

#include "base/hex.h"
#include "base/utf8.h"
#include "cbor/writer.h"
#include "error/api_error.h"
#include "support/cli.h"

namespace zolva::tools {

namespace {

// Builds CBOR reply bodies, each paired with a short summary, and the texts that describe the
// error codes. A reply is a fixed success, bytes passed through unchanged, or an error assembled
// from a wire code and NAME=VALUE arguments. The error path checks its arguments against the field
// table of the code before it encodes anything, and a refusal carries a message in place of a
// reply. Listings walk the codes by index, which relies on the enumerators running from 0 without
// gaps.
ApiErrorCode code_at(std::size_t index) { return static_cast<ApiErrorCode>(index); }

std::string codes_list() {
  std::string list;
  for (std::size_t i = 0; i < kApiErrorVariantCount; ++i) {
    if (i != 0) list += ", ";
    list += wire_code(code_at(i));
  }
  return list;
}

std::string type_name(FieldType type) { return type == FieldType::Int32 ? "32-bit signed integer" : "text"; }

// Empty for a code without fields, which error_catalogue() uses to decide whether to trim its
// padding.
std::string fields_list(ApiErrorCode code) {
  std::string list;
  for (const FieldInfo& field : fields_of(code)) {
    if (!list.empty()) list += "; ";
    list += std::string(field.name()) + ": " + type_name(field.type);
  }
  return list;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "12x";
  // a value out of range, such as 2147483648, comes back as an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void write_int(Bytes& out, std::int32_t value) {
  if (value >= 0) {
    cbor::write_head(out, cbor::Major::Unsigned, static_cast<std::uint64_t>(value));
  } else {
    // CBOR stores a negative n as -1 - n: -1 becomes 0, -500 becomes 499 and -2147483648 becomes
    // 2147483647.
    cbor::write_head(out, cbor::Major::Negative, static_cast<std::uint64_t>(-1 - static_cast<std::int64_t>(value)));
  }
}

Reply reply_of(const Bytes& body, std::string summary) {
  return {std::vector<std::uint8_t>(body.begin(), body.end()), std::move(summary)};
}

}  // namespace

Reply ok_reply() {
  Bytes body;
  cbor::write_head(body, cbor::Major::Map, 2);
  cbor::write_text(body, "status");
  cbor::write_text(body, "ok");
  cbor::write_text(body, "payload");
  cbor::write_head(body, cbor::Major::Simple, 22);  // null
  return reply_of(body, "ok");
}

Reply hex_reply(std::span<const std::uint8_t> body) {
  std::string hex;
  append_hex(hex, body);
  return {std::vector<std::uint8_t>(body.begin(), body.end()), "hex " + hex};
}

ErrorReplyBuild error_reply(std::string_view code_text, std::span<const std::string_view> fields) {
  const std::optional<ApiErrorCode> code = code_from_wire(code_text);
  if (!code)
    return {std::nullopt, "--reply-error: " + quoted(code_text) + " is not a wire code; the codes are " + codes_list()};
  const std::span<const FieldInfo> known = fields_of(*code);
  std::vector<std::optional<std::string_view>> values(known.size());
  for (const std::string_view given : fields) {
    const std::size_t equals = given.find('=');
    if (equals == std::string_view::npos) return {std::nullopt, "--field: " + quoted(given) + " is not NAME=VALUE"};
    const std::string_view name = given.substr(0, equals);
    const std::string_view value = given.substr(equals + 1);
    std::size_t slot = 0;
    while (slot < known.size() && known[slot].name() != name) ++slot;
    if (slot == known.size()) {
      const std::string which = std::string(code_text) + " (" + std::string(variant_name(*code)) + ")";
      return {std::nullopt, "--field: " + which + " has no field " + quoted(name) + "; " +
                                (known.empty() ? "it has no fields" : "its fields are " + fields_list(*code))};
    }
    if (values[slot]) return {std::nullopt, "--field: " + std::string(name) + " is given twice"};
    if (known[slot].type == FieldType::Int32 && !parse_int32(value)) {
      return {std::nullopt, "--field: " + std::string(name) + "=" + std::string(value) +
                                ": not a 32-bit signed integer (-2147483648 to 2147483647)"};
    }
    if (known[slot].type == FieldType::Text && !is_valid_utf8(value)) {
      return {std::nullopt, "--field: " + std::string(name) + ": the value is not valid UTF-8"};
    }
    values[slot] = value;
  }
  std::string missing;
  for (std::size_t slot = 0; slot < known.size(); ++slot) {
    if (values[slot]) continue;
    if (!missing.empty()) missing += ", ";
    missing += known[slot].name();
  }
  if (!missing.empty()) {
    return {std::nullopt, "--reply-error " + std::string(code_text) + " needs --field NAME=VALUE for: " + missing};
  }
  Bytes body;
  cbor::write_head(body, cbor::Major::Map, 2);
  cbor::write_text(body, "status");
  cbor::write_text(body, "err");
  cbor::write_text(body, "payload");
  cbor::write_head(body, cbor::Major::Map, 1 + known.size());
  cbor::write_text(body, "code");
  cbor::write_text(body, code_text);
  for (std::size_t slot = 0; slot < known.size(); ++slot) {
    cbor::write_text(body, known[slot].name());
    if (known[slot].type == FieldType::Int32) {
      write_int(body, *parse_int32(*values[slot]));
    } else {
      cbor::write_text(body, *values[slot]);
    }
  }
  return {reply_of(body, "err " + std::string(code_text)), {}};
}

std::string error_catalogue() {
  std::string text;
  for (std::size_t i = 0; i < kApiErrorVariantCount; ++i) {
    char line[80];
    (void)std::snprintf(line, sizeof line, "%-3zu %-18.*s %-16.*s", i, static_cast<int>(wire_code(code_at(i)).size()),
                        wire_code(code_at(i)).data(), static_cast<int>(variant_name(code_at(i)).size()),
                        variant_name(code_at(i)).data());
    std::string row = line;
    const std::string fields = fields_list(code_at(i));
    // Without fields the row would end in the padding of the name column.
    if (fields.empty()) {
      while (!row.empty() && row.back() == ' ') row.pop_back();
    } else {
      row += fields;
    }
    text += row + "\n";
  }
  return text;
}

}  // namespace zolva::tools

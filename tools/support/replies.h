// SPDX-License-Identifier: MIT
// The answers zolva-listen gives: "ok", a supervisor error built from the
// catalogue (--reply-error CODE --field NAME=VALUE), or raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::tools {

struct Reply {
  std::vector<std::uint8_t> body;
  // For the output: "ok", "err IO", "hex 0a0b".
  std::string summary;
};

// {"status": "ok", "payload": null}
Reply ok_reply();
Reply hex_reply(std::span<const std::uint8_t> body);

// {"status": "err", "payload": {"code": CODE, FIELD: VALUE, ...}} with the
// fields in the catalogue's order, each given once as "NAME=VALUE": a text
// field takes any UTF-8 text, an integer field a 32-bit signed decimal.
// Either the reply, or the problem with the arguments, for a usage error.
struct ErrorReplyBuild {
  std::optional<Reply> reply;
  std::string problem;
};
ErrorReplyBuild error_reply(std::string_view code, std::span<const std::string_view> fields);

// The catalogue, one line a variant: index, wire code, variant name, then
// the fields with their types.
std::string error_catalogue();

}  // namespace zolva::tools

// SPDX-License-Identifier: MIT
#include "support/notify_request.h"

#include <algorithm>

#include "base/utf8.h"
#include "rpc/request.h"

namespace zolva::tools {

namespace {

// The number of argument bytes that follow a head's initial byte, or
// nothing for an indefinite length or a reserved value.
std::optional<std::size_t> argument_size(std::uint8_t initial) {
  const int info = initial & 0x1f;
  if (info < 24) return 0;
  if (info <= 27) return std::size_t{1} << (info - 24);
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> notify_request_service(std::span<const std::uint8_t> body) {
  // Everything before the name's text item; the empty name adds one byte.
  const Bytes empty = rpc::encode_notify_request("");
  const std::size_t prefix = empty.size() - 1;
  if (body.size() <= prefix ||
      !std::equal(empty.begin(), empty.begin() + static_cast<std::ptrdiff_t>(prefix), body.begin())) {
    return std::nullopt;
  }
  const std::uint8_t initial = body[prefix];
  if ((initial >> 5) != 3) return std::nullopt;
  const std::optional<std::size_t> extra = argument_size(initial);
  if (!extra || body.size() - prefix - 1 < *extra) return std::nullopt;
  const std::span<const std::uint8_t> name_bytes = body.subspan(prefix + 1 + *extra);
  if (!is_valid_utf8(name_bytes)) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
  // Re-encoding settles the head's length and shortest form in one go.
  const Bytes expected = rpc::encode_notify_request(name);
  if (!std::equal(expected.begin(), expected.end(), body.begin(), body.end())) return std::nullopt;
  return name;
}

}  // namespace zolva::tools

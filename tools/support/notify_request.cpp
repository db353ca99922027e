// SPDX-License-Identifier: MIT
#include "support/notify_request.h"

#include <cstring>

#include "base/utf8.h"
#include "cbor/head.h"
#include "rpc/plain.h"

namespace zolva::tools {

std::optional<std::string_view> notify_request_service(std::span<const std::uint8_t> body) {
  const std::string_view prefix = rpc::kNotifyBodyPrefix;
  // The body must be longer than the prefix, which also keeps memcmp within it.
  if (body.size() <= prefix.size() || std::memcmp(body.data(), prefix.data(), prefix.size()) != 0) {
    return std::nullopt;
  }
  std::size_t at = prefix.size();
  // decode_head moves `at` past the head. For "web" the head is the byte 0x63: size 1, argument 3,
  // and 3 bytes left. The same length written as 0x78 0x03 is refused, its 2 bytes not being the
  // shortest form.
  cbor::HeadBytes head;
  // The name's text head in its shortest form, and the name to the end.
  if (!cbor::decode_head(body, at, head) || head.major != cbor::Major::Text ||
      cbor::head_size(head.argument) != at - prefix.size() || head.argument != body.size() - at) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> name_bytes = body.subspan(at);
  if (!is_valid_utf8(name_bytes)) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(name_bytes.data()), name_bytes.size());
}

}  // namespace zolva::tools

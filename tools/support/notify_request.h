// SPDX-License-Identifier: MIT
// Recognising the notify request without a CBOR reader: the body must be
// byte for byte what the library sends for some service name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zolva::tools {

// The service name when `body` is exactly the notify request for it: the
// fixed prefix, one shortest-form text head and a valid UTF-8 name. The view
// points into `body`.
std::optional<std::string_view> notify_request_service(std::span<const std::uint8_t> body);

}  // namespace zolva::tools

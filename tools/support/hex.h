// SPDX-License-Identifier: MIT
// Hex text for the tools: lowercase out, any case in, whitespace ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/memory.h"

namespace zolva::tools {

void append_hex(String& out, std::span<const std::uint8_t> bytes);

// The bytes `text` spells, or nullopt when it holds anything but hex digits
// and whitespace, or an odd number of digits.
std::optional<Bytes> parse_hex(std::string_view text);

}  // namespace zolva::tools

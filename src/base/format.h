// SPDX-License-Identifier: MIT
// Text formatting shared by the failure texts, the tools and the diagnostics:
// JSON string literals, decimal integers of up to 129 bits, and floats in
// plain decimal.
#pragma once

#include <string_view>

#include "base/memory.h"
#include "base/text.h"

namespace zolva {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// Appends `text` as a JSON string literal: \" \\ \b \f \n \r \t, other
// control characters (and DEL) as \u00XX, everything else unchanged.
void append_quoted(String& out, std::string_view text);
// Appends what `text` becomes inside the quotes of append_quoted() applied
// `levels` times: a text quoted within a text that is quoted in turn comes
// out in one pass. Level 0 appends `text` as it is; more than
// kMaxEscapeLevels is a fault.
inline constexpr unsigned kMaxEscapeLevels = 3;
void append_escaped(String& out, std::string_view text, unsigned levels);
// The same written straight into an owned text's block.
void append_escaped(TextBuilder& out, std::string_view text, unsigned levels);

// The value in decimal, from its sign and magnitude.
void append_decimal(String& out, bool negative, UInt128 magnitude);

// Shortest decimal that reads back as the same double, never in exponent
// notation, ".0" appended when it has no point; "inf", "-inf", "NaN".
String format_float_plain(double value);

}  // namespace zolva

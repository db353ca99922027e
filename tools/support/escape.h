// SPDX-License-Identifier: MIT
// The one escaping rule for everything the tools print, plain lines and JSON
// alike: nothing a tool writes can steer a terminal. Escaped are the C0
// controls, DEL, the C1 controls (U+0080 to U+009F) and Unicode's
// Bidi_Control set (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069): as \b \t \n \f \r or \uXXXX (a vertical tab as \u000b), the
// escapes of a JSON string. A byte that is
// not part of valid UTF-8 becomes \xNN.
#pragma once

#include <string>
#include <string_view>

namespace zolva::tools {

// `text` with the characters above escaped, quotes and backslashes kept: for
// free text, and for texts that carry their own quoting already (the
// library's failure texts), whose escapes stay as they are.
void append_controls_escaped(std::string& out, std::string_view text);
std::string controls_escaped(std::string_view text);

// `text` as a JSON string literal under the same rule: in double quotes,
// with quotes and backslashes escaped too.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zolva::tools

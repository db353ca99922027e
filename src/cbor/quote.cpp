// SPDX-License-Identifier: MIT
#include "../base/format.h"
#include "../base/hex.h"

namespace zolva {

void append_quoted(String& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out.append("\\u00");
          append_hex(out, std::span(&byte, 1));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace zolva

// SPDX-License-Identifier: MIT
// The tools work in std::string. A text the library hands over in its own
// string type (with the library's allocator) becomes one at that call.
#pragma once

#include <string>

#include "base/memory.h"

namespace zolva::tools {

inline std::string to_std(const String& text) { return {text.data(), text.size()}; }

}  // namespace zolva::tools

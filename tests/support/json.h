// SPDX-License-Identifier: MIT
// JSON for the tests' data files: objects, arrays, strings with every
// escape, numbers, true, false and null. Text that is not JSON gives an
// error with the offset it was found at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolva::test {

struct JsonMember;

class Json {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string number;        // the number as written
  std::int64_t integer = 0;  // the number, when it is a whole one that fits
  bool is_integer = false;
  std::string string;
  std::vector<Json> array;
  std::vector<JsonMember> object;  // in the file's order

  // The member `key` of an object, or null when there is none.
  const Json* find(std::string_view key) const;
  // The string member `key`, or `fallback` when it is absent or no string.
  std::string text(std::string_view key, std::string_view fallback = {}) const;
};

struct JsonMember {
  std::string key;
  Json value;
};

// The value `text` holds, or an error naming the offset where it went wrong.
struct JsonParse {
  Json value;
  std::string error;  // empty on success
};
JsonParse parse_json(std::string_view text);

}  // namespace zolva::test

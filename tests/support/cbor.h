// SPDX-License-Identifier: MIT
// CBOR test inputs, built head by head without the library's writer, so a
// fault in the writer cannot hide in what the tests feed the reader.
//
//   test::map({{test::text("code"), test::text("IO")}, {test::text("message"), test::text("m")}})
//   test::response("err", payload)   // {"status": "err", "payload": payload}
//   test::hex("a1 64 636f6465")       // bytes given in hex
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolva::test {

class Cbor {
 public:
  Cbor() = default;
  explicit Cbor(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string str() const { return {bytes_.begin(), bytes_.end()}; }
  std::size_t size() const { return bytes_.size(); }
  // Implicit, so a built input goes straight to the code under test.
  operator std::span<const std::uint8_t>() const { return bytes_; }

  Cbor& operator+=(const Cbor& more) {
    bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
    return *this;
  }
  friend Cbor operator+(Cbor first, const Cbor& second) { return first += second; }
  bool operator==(const Cbor&) const = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Bytes given in hex digits, spaces ignored.
Cbor hex(std::string_view digits);
// A head with its argument in the shortest form.
Cbor head(std::uint8_t major, std::uint64_t argument);
Cbor uint64(std::uint64_t value);
Cbor int64(std::int64_t value);
Cbor float64(double value);  // always the 8-byte form
Cbor text(std::string_view content);
Cbor bytes(std::string_view content);
Cbor boolean(bool value);
Cbor null();
Cbor tag(std::uint64_t number, const Cbor& content);
Cbor array(std::initializer_list<Cbor> elements);
Cbor map(std::initializer_list<std::pair<Cbor, Cbor>> pairs);
// `depth` one-element arrays inside one another, the innermost empty.
Cbor nested_arrays(std::size_t depth);
// `count` copies of `piece`.
Cbor repeat(const Cbor& piece, std::size_t count);

// A response body: {"status": status, "payload": payload}, or with the
// payload first.
Cbor response(std::string_view status, const Cbor& payload);
Cbor response_payload_first(std::string_view status, const Cbor& payload);

}  // namespace zolva::test

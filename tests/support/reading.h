// SPDX-License-Identifier: MIT
// Reading CBOR given as hex in tests, and readable output for the reader's
// values in assertion messages.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cbor/reader.h"

namespace zolva::cbor {

void PrintTo(const Failure& failure, std::ostream* os);  // its rendering
void PrintTo(const Item& item, std::ostream* os);        // its CBOR bytes in hex

}  // namespace zolva::cbor

namespace zolva::test {

// A reader over its own copy of the input.
class TestReader {
 public:
  explicit TestReader(std::string_view hex);
  explicit TestReader(std::vector<std::uint8_t> bytes);
  TestReader(const TestReader&) = delete;
  TestReader& operator=(const TestReader&) = delete;

  cbor::Reader* operator->() { return &reader_; }
  cbor::Reader& operator*() { return reader_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
  cbor::Reader reader_;
};

// The failure a read ended with; a semantic failure saying so when it did
// not fail, which no expectation in the tests matches.
template <class T>
cbor::Failure failure_of(const cbor::ReadResult<T>& result) {
  if (result.ok()) return cbor::Failure::semantic("(the read succeeded)");
  return result.error();
}

// The wrong-kind failure whose message names `found` and `expected`.
cbor::Failure invalid_type(std::string_view found, std::string_view expected);

// The value of a read that is to succeed; empty, and a failure of the test
// that names the reader's failure, when it did not.
template <class T>
std::optional<T> value_of(cbor::ReadResult<T>&& result) {
  if (!result.ok()) {
    ADD_FAILURE() << "the read failed: " << ::testing::PrintToString(result.error());
    return std::nullopt;
  }
  return std::move(result).value();
}

// `count` copies of a hex fragment.
std::string repeat(std::string_view hex, std::size_t count);

}  // namespace zolva::test

// SPDX-License-Identifier: MIT
#include "support/reading.h"

#include "cbor/writer.h"
#include "support/bytes.h"

namespace zolva::cbor {

// Prints CBOR values readably in assertion messages and builds inputs and expected failures for
// reader tests; the PrintTo overloads sit in zolva::cbor because Google Test finds them by
// argument-dependent lookup.
void PrintTo(const Failure& failure, std::ostream* os) {
  const String text = render(failure);
  *os << std::string_view(text);
}

void PrintTo(const Item& item, std::ostream* os) {
  Bytes written;
  write_item(written, item);
  *os << "item " << test::to_hex(written);
}

}  // namespace zolva::cbor

namespace zolva::test {

TestReader::TestReader(std::string_view hex) : TestReader(from_hex(hex)) {}

// reader_ is built from the member, not the moved-from parameter; bytes_ must stay declared first.
TestReader::TestReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), reader_(bytes_) {}

cbor::Failure invalid_type(std::string_view found, std::string_view expected) {
  return cbor::Failure::semantic("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

std::string repeat(std::string_view hex, std::size_t count) {
  std::string out;
  out.reserve(hex.size() * count);
  for (std::size_t i = 0; i < count; ++i) out.append(hex);
  return out;
}

}  // namespace zolva::test

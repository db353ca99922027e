// SPDX-License-Identifier: MIT
// The examples of RFC 8949 Appendix A, read by our rules and written back.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cbor/reader.h"
#include "cbor/writer.h"
#include "support/bytes.h"
#include "support/json.h"
#include "support/reading.h"

namespace zolva::cbor {
namespace {

struct Example {
  std::string hex;
  bool roundtrip = false;
};

constexpr const char* kExamplesPath = ZOLVA_TESTDATA_DIR "/rfc8949-appendix-a.json";

// The examples of the data file; a failure of the test naming the file when
// it cannot be read or parsed.
std::vector<Example> load_examples() {
  std::ifstream file(kExamplesPath, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read " << kExamplesPath;
    return {};
  }
  std::stringstream text;
  text << file.rdbuf();
  const test::JsonParse parsed = test::parse_json(text.str());
  if (!parsed.error.empty()) {
    ADD_FAILURE() << kExamplesPath << ": " << parsed.error;
    return {};
  }
  std::vector<Example> examples;
  for (const test::Json& entry : parsed.value.array) {
    const test::Json* roundtrip = entry.find("roundtrip");
    examples.push_back({.hex = entry.text("hex"), .roundtrip = roundtrip != nullptr && roundtrip->boolean});
  }
  return examples;
}

// What our rules make of the examples that do not come back byte for byte:
// the re-encoding, or the failure message.
const std::map<std::string, std::string>& differences() {
  static const std::map<std::string, std::string> table = {
      // undefined reads as null; other simple values are refused
      {"f7", "f6"},
      {"f0", "invalid type: simple, expected known simple value"},
      {"f818", "invalid type: simple, expected known simple value"},
      {"f8ff", "invalid type: simple, expected known simple value"},
      // floats go out at their preferred width
      {"fa7f800000", "f97c00"},
      {"fa7fc00000", "f97e00"},
      {"faff800000", "f9fc00"},
      {"fb7ff0000000000000", "f97c00"},
      {"fb7ff8000000000000", "f97e00"},
      {"fbfff0000000000000", "f9fc00"},
      // indefinite lengths come back definite
      {"5f42010243030405ff", "450102030405"},
      {"7f657374726561646d696e67ff", "6973747265616d696e67"},
      {"9fff", "80"},
      {"9f018202039f0405ffff", "8301820203820405"},
      {"9f01820203820405ff", "8301820203820405"},
      {"83018202039f0405ff", "8301820203820405"},
      {"83019f0203ff820405", "8301820203820405"},
      {"9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff",
       "98190102030405060708090a0b0c0d0e0f101112131415161718181819"},
      {"bf61610161629f0203ffff", "a26161016162820203"},
      {"826161bf61626163ff", "826161a161626163"},
      {"bf6346756ef563416d7421ff", "a26346756ef563416d7421"},
  };
  return table;
}

TEST(CborVectorsTest, AppendixExamplesReadAndWriteBackByOurRules) {
  const std::vector<Example> examples = load_examples();
  ASSERT_FALSE(examples.empty());
  std::size_t differing = 0;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.hex);
    const auto difference = differences().find(example.hex);
    // Every example that a typical encoder would not re-create is accounted for.
    if (!example.roundtrip) {
      ASSERT_NE(difference, differences().end());
    }
    const std::string expected = difference == differences().end() ? example.hex : difference->second;
    differing += difference != differences().end();

    test::TestReader reader(example.hex);
    auto item = reader->read_item();
    if (!item.ok()) {
      EXPECT_EQ(item.error(), Failure::semantic(expected));
      continue;
    }
    EXPECT_EQ(reader->position(), reader.size());
    Bytes written;
    write_item(written, *item);
    EXPECT_EQ(test::to_hex(written), expected);
  }
  EXPECT_EQ(differing, differences().size()) << "an entry of the table matches no example";
}

}  // namespace
}  // namespace zolva::cbor

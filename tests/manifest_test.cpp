// SPDX-License-Identifier: MIT
#include "build/manifest.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "build/manifest_blob.h"
#include "support/cbor.h"
#include "support/child.h"
#include "support/reading.h"
#include "zolva_manifest_config.h"

namespace zolva::build {
namespace {

using cbor::Failure;

// Checks both directions of the manifest format: encoding a ManifestConfig at compile time into a
// CBOR blob, and decoding a blob into a BuildManifest or a Failure. Tests build their input by
// concatenating heads and items, so a map head of definite length has to state how many pairs
// follow it. Blobs that should be accepted mostly go through decode_ok, and texts then compares
// five strings at once. Expected failures call decode_manifest directly and compare the whole
// Failure, except in the last test, which watches a child process abort.
std::string str(std::string_view text) { return std::string(text); }

using test::bytes;
using test::Cbor;
using test::head;
using test::null;
using test::text;

// Adds no map head: whoever uses the result must count it as one pair in head(5, n).
Cbor pair(std::string_view key, std::string_view value) { return text(key) + text(value); }
// The four fields without a default: four pairs.
Cbor paths() {
  // With one further field the blob starts with head(5, 5), with two further fields head(5, 6). A
  // wrong count would make the decoder stop early or run off the end of the blob.
  return pair("config_dir", "/c") + pair("service_dir", "/s") + pair("milestone_dir", "/m") + pair("runtime_dir", "/r");
}

// os_name and the four paths, in declaration order.
std::vector<std::string> texts(const BuildManifest& m) {
  // Absent optional fields have no place here, so linux_ipc_name, env_vars and early_cmds need
  // expectations of their own.
  return {str(m.os_name), str(m.config_dir), str(m.service_dir), str(m.milestone_dir), str(m.runtime_dir)};
}
using Texts = std::vector<std::string>;

// Unwraps a result that the test expects to be good. The failure is recorded without ending the
// test, because the ASSERT macros work only in functions that return void. The caller then goes on
// with a default-constructed manifest, so its own expectations may fail as well.
BuildManifest decode_ok(std::span<const std::uint8_t> blob) {
  auto result = decode_manifest(blob);
  if (!result.ok()) {
    ADD_FAILURE() << "decode failed: " << str(cbor::render(result.error()));
    return {};
  }
  return std::move(result).value();
}

// The blob of the default configuration, byte for byte.
constexpr std::uint8_t kDefaultBlob[] = {
    0xa7,                                                                                           //
    0x67, 'o',  's', '_', 'n', 'a', 'm', 'e',                                                       //
    0x71, 0x1b, '[', '3', '6', ';', '4', 'm', 'Q', 'u',  'e', 'n',  'd', 'a', 0x1b, '[', '0', 'm',  //
    0x6a, 'c',  'o', 'n', 'f', 'i', 'g', '_', 'd', 'i',  'r',                                       //
    0x71, '/',  'v', 'a', 'r', '/', 'c', 'o', 'n', 'f',  'i', 'g',  '/', 'z', 'o',  'l', 'v', 'a',  //
    0x6b, 's',  'e', 'r', 'v', 'i', 'c', 'e', '_', 'd',  'i', 'r',                                  //
    0x6f, '/',  's', 'h', 'a', 'r', 'e', '/', 's', 'e',  'r', 'v',  'i', 'c', 'e',  's',            //
    0x6d, 'm',  'i', 'l', 'e', 's', 't', 'o', 'n', 'e',  '_', 'd',  'i', 'r',                       //
    0x71, '/',  's', 'h', 'a', 'r', 'e', '/', 'm', 'i',  'l', 'e',  's', 't', 'o',  'n', 'e', 's',  //
    0x6b, 'r',  'u', 'n', 't', 'i', 'm', 'e', '_', 'd',  'i', 'r',                                  //
    0x6a, '/',  'r', 'u', 'n', '/', 'z', 'o', 'l', 'v',  'a',                                       //
    0x68, 'e',  'n', 'v', '_', 'v', 'a', 'r', 's', 0xa0,                                            //
    0x6a, 'e',  'a', 'r', 'l', 'y', '_', 'c', 'm', 'd',  's', 0x80,                                 //
};
// Catches a byte lost or added while editing the table. The first byte, 0xa7, announces seven
// pairs: five strings, then env_vars as an empty map (0xa0) and early_cmds as an empty array
// (0x80).
static_assert(sizeof kDefaultBlob == 161);

// The false flag means that no linux_ipc_name pair is written, which is why the table has seven
// pairs and not eight.
constexpr ManifestConfig kDefaultConfig{
    "\x1b[36;4mQuenda\x1b[0m", "/var/config/zolva", "/share/services", "/share/milestones", "/run/zolva", false, ""};

// The name counts only when the flags agree and are set, so two configurations without an IPC name
// are equal whatever text that field holds.
constexpr bool same_config(const ManifestConfig& a, const ManifestConfig& b) {
  return a.os_name == b.os_name && a.config_dir == b.config_dir && a.service_dir == b.service_dir &&
         a.milestone_dir == b.milestone_dir && a.runtime_dir == b.runtime_dir &&
         a.has_linux_ipc_name == b.has_linux_ipc_name &&
         (!a.has_linux_ipc_name || a.linux_ipc_name == b.linux_ipc_name);
}

// Encoding takes two passes over the same configuration: the first computes the size, which has to
// be a constant because it is a template argument, and the second fills a result of that size.
constexpr auto kEncodedDefault = encode_manifest<encoded_manifest_size(kDefaultConfig)>(kDefaultConfig);

TEST(ManifestBlob, DefaultConfigurationEncodesToTheTable) {
  // A wrong size stops the build, while wrong bytes show up in the comparison at run time.
  static_assert(kEncodedDefault.size() == 161);
  EXPECT_EQ(std::vector<std::uint8_t>(kEncodedDefault.begin(), kEncodedDefault.end()),
            std::vector<std::uint8_t>(std::begin(kDefaultBlob), std::end(kDefaultBlob)));
}

TEST(ManifestBlob, EmbeddedBlobIsTheTableInTheDefaultConfiguration) {
  // The table describes the default values only, so a build configured differently has nothing to
  // compare with here. EmbeddedBlobDecodesToTheConfiguredValues covers such builds.
  if (!same_config(kConfiguredManifest, kDefaultConfig)) GTEST_SKIP() << "built with a non-default manifest";
  const auto embedded = embedded_manifest();
  EXPECT_EQ(std::vector<std::uint8_t>(embedded.begin(), embedded.end()),
            std::vector<std::uint8_t>(std::begin(kDefaultBlob), std::end(kDefaultBlob)));
}

// Longer strings need wider heads, and a present linux_ipc_name adds a pair;
// the decoder must read back exactly what went in.
constexpr auto kLongText = [] {
  // 300 characters exceed 255, the largest length that fits in one byte, so the head of this text
  // needs a two-byte length: 0x79 0x01 0x2c.
  std::array<char, 300> text{};
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}();
// The array has no terminator, so the length has to be passed explicitly.
constexpr std::string_view kLong{kLongText.data(), kLongText.size()};

TEST(ManifestBlob, OtherConfigurationsRoundTrip) {
  // The lengths sit on the edges of the head formats: the empty string is the single byte 0x60, 24
  // is the first length that no longer fits in the initial byte (0x78 0x18), and 300 takes two
  // length bytes. The quote, backslash, escape and two-byte UTF-8 characters must pass through
  // unchanged.
  static constexpr ManifestConfig kConfig{
      "\x1b[36;4mN\"a\\me\x1b[0m", "", kLong.substr(0, 24), kLong, "/run/\xc3\xa9t\xc3\xa9/", true, "ipc"};
  static constexpr auto kBlob = encode_manifest<encoded_manifest_size(kConfig)>(kConfig);
  // 0xa8 is a map of eight pairs: the usual seven and linux_ipc_name.
  static_assert(kBlob[0] == 0xa8);
  const BuildManifest m = decode_ok(kBlob);
  // The empty config_dir comes back as an empty string: a path has to be present, but it may be
  // empty.
  EXPECT_EQ(texts(m),
            (Texts{str(kConfig.os_name), "", str(kLong.substr(0, 24)), str(kLong), "/run/\xc3\xa9t\xc3\xa9/"}));
  ASSERT_TRUE(m.linux_ipc_name.has_value());
  EXPECT_EQ(str(*m.linux_ipc_name), "ipc");
}

TEST(Manifest, EmbeddedBlobDecodesToTheConfiguredValues) {
  const auto embedded = embedded_manifest();
  const BuildManifest m = decode_ok(embedded);
  const ManifestConfig& c = kConfiguredManifest;
  // Expected values come from the configuration itself, so this holds for non-default builds too.
  EXPECT_EQ(texts(m),
            (Texts{str(c.os_name), str(c.config_dir), str(c.service_dir), str(c.milestone_dir), str(c.runtime_dir)}));
  EXPECT_TRUE(m.env_vars.empty());
  EXPECT_TRUE(m.early_cmds.empty());
  EXPECT_EQ(m.linux_ipc_name.has_value(), kConfiguredManifest.has_linux_ipc_name);
}

TEST(Manifest, MissingOptionalFieldsGetTheirDefaults) {
  const BuildManifest m = decode_ok(head(5, 4) + paths());
  // The decoder's fallback for os_name says Zolva, while the default configuration writes Quenda
  // into the blob. The two defaults are separate, and changing one leaves the other alone.
  EXPECT_EQ(texts(m), (Texts{"\x1b[36;4mZolva\x1b[0m", "/c", "/s", "/m", "/r"}));
  EXPECT_TRUE(m.env_vars.empty());
  EXPECT_TRUE(m.early_cmds.empty());
  EXPECT_FALSE(m.linux_ipc_name.has_value());
}

TEST(Manifest, AcceptsEveryAllowedEncoding) {
  // Covers a byte string as a key, tag 1 (0xc1) before a key and before a value, and a text in two
  // chunks: "/m" and "m" between 0x7f and 0xff give "/mm". The first 0xff after os_name closes the
  // map and decoding ends there, so the malformed bytes behind it cause no error.
  const BuildManifest m =
      decode_ok(Cbor({0xd9, 0xd9, 0xf7})  // tag 55799 before the map
                + Cbor({0xbf})            // map of indefinite length
                + bytes("config_dir") + text("/c") + Cbor({0xc1}) + text("service_dir") + Cbor({0xc1}) + text("/s") +
                text("milestone_dir") + Cbor({0x7f, 0x62, '/', 'm', 0x61, 'm', 0xff}) + text("runtime_dir") +
                text("/r") + text("os_name") + text("") + Cbor({0xff}) + Cbor({0xff, 0x1c, 0x00})  // never read
      );
  // An os_name given as empty text stays empty; the default applies only when the key is missing.
  EXPECT_EQ(texts(m), (Texts{"", "/c", "/s", "/mm", "/r"}));
}

TEST(Manifest, SkipsUnknownKeysWithNestedValues) {
  // The eight pairs include four unknown ones. "extra" occurs twice, which is no duplicate error
  // because only known fields are tracked. The runtime_dir inside its second value must not be
  // taken for the real field, and "os_name_" must not match os_name by its prefix.
  const BuildManifest m =
      decode_ok(head(5, 8) + text("extra") + head(5, 2) + text("a") + head(4, 2) + head(5, 0) + null() + text("b") +
                head(4, 0) + pair("config_dir", "/c") + text("extra") + head(4, 1) + head(5, 1) + text("runtime_dir") +
                text("/wrong") + pair("service_dir", "/s") + bytes("Extra") + Cbor({0xc1, 0x01}) +
                pair("milestone_dir", "/m") + pair("runtime_dir", "/r") + text("os_name_") + text("not a field"));
  EXPECT_EQ(texts(m), (Texts{"\x1b[36;4mZolva\x1b[0m", "/c", "/s", "/m", "/r"}));
}

TEST(Manifest, EnvVarsKeepTheLastValueAndAbsentOnes) {
  // Unlike a repeated top-level field, a repeated variable is allowed and the later pair wins: A
  // goes from "1" to "3", and B goes from "2" to null. Null and undefined both keep the key but
  // drop the value, and tags before a key or a value are ignored.
  const BuildManifest m =
      decode_ok(head(5, 5) + paths() + text("env_vars") + Cbor({0xbf}) + pair("A", "1") + pair("B", "2") +
                pair("A", "3") + text("N") + null() + text("U") + Cbor({0xf7}) + text("B") + null() +
                Cbor({0xd8, 0x20}) + text("T") + Cbor({0xd8, 0x20}) + text("t") + Cbor({0xff}));
  // Seven pairs collapse into five entries, since A and B each occur twice.
  EXPECT_EQ(m.env_vars.size(), 5u);
  const struct {
    const char* key;
    const char* value;  // null: present without a value
  } expected[] = {{"A", "3"}, {"B", nullptr}, {"N", nullptr}, {"U", nullptr}, {"T", "t"}};
  for (const auto& entry : expected) {
    // There are two levels of absence: a null pointer means that the key is unknown, an empty
    // optional that the key is there without a value. The pointer has to be checked before the
    // optional is read.
    const auto* value = m.env_vars.find(entry.key);
    ASSERT_NE(value, nullptr) << entry.key;
    if (entry.value == nullptr) {
      EXPECT_FALSE(value->has_value()) << entry.key;
    } else {
      ASSERT_TRUE(value->has_value()) << entry.key;
      EXPECT_EQ(str(**value), entry.value) << entry.key;
    }
  }
  EXPECT_EQ(m.env_vars.find("C"), nullptr);
}

TEST(Manifest, EarlyCmdsFromArraysAndAnEmptyByteString) {
  // Order and duplicates survive, as commands are a list and not a set. An empty byte string
  // passes as an empty list, but a non-empty one is refused in the Failures test, where its first
  // byte is reported as an integer.
  const struct {
    const char* name;
    Cbor value;
    std::vector<std::string> expected;
  } cases[] = {
      {"definite array", head(4, 3) + text("b") + text("a") + text("b"), {"b", "a", "b"}},
      {"indefinite array", Cbor({0x9f}) + text("x") + Cbor({0xc1}) + text("y") + Cbor({0xff}), {"x", "y"}},
      {"tagged empty array", Cbor({0xc1, 0x80}), {}},
      {"empty byte string", bytes(""), {}},
  };
  for (const auto& c : cases) {
    const BuildManifest m = decode_ok(head(5, 5) + paths() + text("early_cmds") + c.value);
    std::vector<std::string> got;
    for (const String& cmd : m.early_cmds) got.push_back(str(cmd));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Manifest, LinuxIpcName) {
  // Plain null and undefined both mean absent. A tag before text is skipped, but a tag before null
  // is an error, which the Failures test covers.
  const struct {
    const char* name;
    std::initializer_list<std::uint8_t> value;
    const char* expected;  // null: absent
  } cases[] = {
      {"null", {0xf6}, nullptr},
      {"undefined", {0xf7}, nullptr},
      {"text", {0x63, 'i', 'p', 'c'}, "ipc"},
      {"tagged text", {0xc1, 0x61, 'x'}, "x"},
  };
  for (const auto& c : cases) {
    const BuildManifest m =
        decode_ok(head(5, 5) + paths() + text("linux_ipc_name") + Cbor(std::vector<std::uint8_t>(c.value)));
    if (c.expected == nullptr) {
      EXPECT_FALSE(m.linux_ipc_name.has_value()) << c.name;
    } else {
      ASSERT_TRUE(m.linux_ipc_name.has_value()) << c.name;
      EXPECT_EQ(str(*m.linux_ipc_name), c.expected) << c.name;
    }
  }
}

// Puts an unsigned zero inside depth arrays of one element each, under a key the decoder does not
// know. The enclosing map is not included in depth.
Cbor nested_arrays(std::size_t depth) {
  return head(5, 5) + paths() + text("deep") + test::repeat(head(4, 1), depth) + test::uint64(0);
}

TEST(Manifest, UnknownValuesCountAgainstTheNestingBudget) {
  // 255 nested arrays are the most that pass and 256 are refused, so skipping an unknown value
  // does not escape the limit.
  EXPECT_TRUE(decode_manifest(nested_arrays(255)).ok());
  auto result = decode_manifest(nested_arrays(256));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), Failure::nesting());
}

TEST(Manifest, Failures) {
  // Such a key is refused with a type error, not skipped as an unknown field.
  const std::string long_key(4097, 'k');
  const auto embedded = embedded_manifest();
  // The expected Failure also fixes which error comes first. With config_dir and runtime_dir both
  // missing, config_dir is named; a repeated os_name is reported before the malformed 0x1c behind
  // it is read. Syntax offsets point to the head of the bad string: a key right after the map head
  // is at 1, and a value after the eleven bytes of "config_dir" is at 12. Indefinite length is
  // refused for top-level text keys though accepted for values, and byte-string keys are refused
  // inside env_vars though accepted at top level.
  const struct {
    const char* name;
    Cbor blob;
    Failure expected;
  } cases[] = {
      {"top-level array", head(4, 0), test::invalid_type("sequence", "map")},
      {"first missing path in declaration order",
       head(5, 3) + pair("service_dir", "/s") + pair("milestone_dir", "/m") + pair("os_name", "x"),
       cbor::missing_field("config_dir")},
      {"last path missing",
       head(5, 3) + pair("config_dir", "/c") + pair("service_dir", "/s") + pair("milestone_dir", "/m"),
       cbor::missing_field("runtime_dir")},
      {"os_name twice, equal values", head(5, 6) + paths() + pair("os_name", "x") + pair("os_name", "x"),
       cbor::duplicate_field("os_name")},
      {"linux_ipc_name twice as null",
       head(5, 6) + text("linux_ipc_name") + null() + paths() + text("linux_ipc_name") + null(),
       cbor::duplicate_field("linux_ipc_name")},
      {"repeat refused before its value is read",
       head(5, 6) + paths() + pair("os_name", "x") + text("os_name") + Cbor({0x1c}), cbor::duplicate_field("os_name")},
      {"repeat through a byte-string key", head(5, 5) + paths() + bytes("runtime_dir") + text("/x"),
       cbor::duplicate_field("runtime_dir")},
      {"early_cmds as a non-empty byte string", head(5, 5) + paths() + text("early_cmds") + bytes("\xc8\x01"),
       test::invalid_type("integer `200`", "a string")},
      {"key longer than the scratch area", head(5, 5) + paths() + text(long_key) + text("v"),
       test::invalid_type("string", "str or bytes")},
      {"text key of indefinite length", head(5, 5) + paths() + Cbor({0x7f, 0x61, 'a', 0xff}) + text("v"),
       test::invalid_type("string", "str or bytes")},
      {"integer key", head(5, 5) + Cbor({0x07}) + text("v") + paths(),
       test::invalid_type("integer `7`", "str or bytes")},
      {"byte string as a path",
       head(5, 4) + pair("config_dir", "/c") + pair("service_dir", "/s") + pair("milestone_dir", "/m") +
           text("runtime_dir") + bytes("/r"),
       test::invalid_type("bytes", "string")},
      {"env_vars not a map", head(5, 5) + paths() + text("env_vars") + head(4, 0),
       test::invalid_type("sequence", "map")},
      {"env_vars key as a byte string", head(5, 5) + paths() + text("env_vars") + head(5, 1) + bytes("A") + text("1"),
       test::invalid_type("bytes", "string")},
      {"env_vars value not text", head(5, 5) + paths() + text("env_vars") + head(5, 1) + text("A") + Cbor({0x05}),
       test::invalid_type("integer `5`", "string")},
      {"early_cmds not an array", head(5, 5) + paths() + text("early_cmds") + head(5, 0),
       test::invalid_type("map", "array")},
      {"early_cmds element not text", head(5, 5) + paths() + text("early_cmds") + head(4, 1) + Cbor({0xf5}),
       test::invalid_type("boolean `true`", "string")},
      {"invalid UTF-8 in a text key", head(5, 5) + Cbor({0x62, 0xc3, 0x28}) + text("v") + paths(), Failure::syntax(1)},
      {"invalid UTF-8 in a path", head(5, 4) + text("config_dir") + Cbor({0x61, 0xff}), Failure::syntax(12)},
      {"tagged null is not an absent linux_ipc_name",
       head(5, 5) + paths() + text("linux_ipc_name") + Cbor({0xc1, 0xf6}), test::invalid_type("null", "string")},
      {"unknown value read by every rule", head(5, 5) + paths() + text("x") + head(4, 1) + Cbor({0xf0}),
       test::invalid_type("simple", "known simple value")},
      {"blob cut short", Cbor({embedded.begin(), embedded.end() - 1}), Failure::io()},
      {"empty blob", Cbor(), Failure::io()},
  };
  for (const auto& c : cases) {
    auto result = decode_manifest(c.blob);
    // Has to end the test on an accepted blob, because the next line reads the error.
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
}

// Every field left out in turn from a blob that has all eight: the four
// paths are refused by name, the others take their defaults.
TEST(Manifest, EachPathIsRequiredAndEveryOtherFieldOptional) {
  const struct {
    const char* field;
    Cbor value;
    bool required;
  } fields[] = {
      {"os_name", text("o"), false},       {"config_dir", text("/c"), true},  {"service_dir", text("/s"), true},
      {"milestone_dir", text("/m"), true}, {"runtime_dir", text("/r"), true}, {"env_vars", head(5, 0), false},
      {"early_cmds", head(4, 0), false},   {"linux_ipc_name", null(), false},
  };
  for (const auto& left_out : fields) {
    SCOPED_TRACE(left_out.field);
    // Seven pairs remain once one of the eight is left out; a head of eight would make the decoder
    // look for a pair past the end.
    Cbor blob = head(5, std::size(fields) - 1);
    for (const auto& field : fields) {
      // Comparing addresses identifies the entry, since both loops refer to elements of the same
      // array.
      if (&field != &left_out) blob = blob + text(field.field) + field.value;
    }
    auto result = decode_manifest(blob);
    if (left_out.required) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), cbor::missing_field(left_out.field));
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a good result.
      EXPECT_TRUE(result.ok()) << str(cbor::render(result.error()));
    }
  }
}

TEST(Manifest, UndecodableBlobAbortsWithTheDiagnostic) {
  // Three paths are missing, and the diagnostic names config_dir, the first in declaration order.
  const Cbor blob = head(5, 1) + pair("runtime_dir", "/r");
  // The abort would end the test program, so it happens in a child whose status and output are
  // examined afterwards.
  const auto child = test::run_aborting_in_child([&] { (void)decode_manifest_or_abort(blob); });
  EXPECT_TRUE(child.killed_by(SIGABRT)) << child.wait_status;
  EXPECT_EQ(child.err, "bad zolva build: " + str(cbor::render(cbor::missing_field("config_dir"))) + "\n");
  // The line above builds its expectation with render itself; this one pins the wording
  // independently of it.
  EXPECT_NE(child.err.find("missing field `config_dir`"), std::string::npos) << child.err;
  EXPECT_EQ(child.out, "");
}

}  // namespace
}  // namespace zolva::build

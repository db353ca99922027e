// SPDX-License-Identifier: MIT
// doc/protocol.md says what the library sends and how it reads what comes
// back. Every ```cbor-hex block there is read here by the library itself and
// must come out as the block's "=>" lines say, each is a case of
// doc/conformance.json with the same outcome, and the error catalogue's table
// must match the library's own; so the document cannot drift from the code.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "build/manifest.h"
#include "cbor/failure.h"
#include "error/api_error.h"
#include "outcome.h"
#include "rpc/connection.h"
#include "rpc/request.h"
#include "support/bytes.h"
#include "support/cbor.h"
#include "support/conformance.h"

namespace zolva {
namespace {

const std::string kDocument = ZOLVA_SOURCE_DIR "/doc/protocol.md";

struct Example {
  int line = 0;  // of the opening fence
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> judgements;  // the "=>" lines, without the arrow
};

std::vector<std::string> document_lines() {
  std::ifstream in(kDocument);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// A block is hex digits with "#" comments to the end of the line, and one or
// more lines "=> judgement".
std::vector<Example> examples_in(const std::vector<std::string>& lines) {
  std::vector<Example> examples;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    if (!inside) {
      if (line == "```cbor-hex") {
        inside = true;
        examples.push_back({.line = static_cast<int>(i + 1), .bytes = {}, .judgements = {}});
      }
      continue;
    }
    if (line == "```") {
      inside = false;
      continue;
    }
    Example& example = examples.back();
    if (line.starts_with("=>")) {
      example.judgements.push_back(trimmed(std::string_view(line).substr(2)));
      continue;
    }
    const std::string digits = trimmed(line.substr(0, line.find('#')));
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) || c == ' '; }))
        << "line " << i + 1 << " holds more than hex and a comment: " << lines[i];
    if (std::count_if(digits.begin(), digits.end(), [](char c) { return c != ' '; }) % 2 != 0) {
      ADD_FAILURE() << "line " << i + 1 << " holds an odd number of hex digits: " << lines[i];
      continue;
    }
    const std::vector<std::uint8_t> bytes = test::from_hex(digits);
    example.bytes.insert(example.bytes.end(), bytes.begin(), bytes.end());
  }
  EXPECT_FALSE(inside) << "a cbor-hex block is not closed";
  return examples;
}

std::string json_quoted(std::string_view text) {
  String out;
  append_quoted(out, text);
  return std::string(out);
}

// The text between the outer double quotes, which holds no escape.
std::string unquoted(std::string_view text) {
  EXPECT_TRUE(text.size() >= 2 && text.front() == '"' && text.back() == '"') << text;
  EXPECT_EQ(text.find('\\'), std::string_view::npos) << "no escapes here: " << text;
  return text.size() >= 2 ? std::string(text.substr(1, text.size() - 2)) : std::string();
}

// The lines of zolva-inspect manifest, joined by spaces.
std::string summary(const build::BuildManifest& manifest) {
  std::string line = "os_name=" + json_quoted(manifest.os_name) + " config_dir=" + json_quoted(manifest.config_dir) +
                     " service_dir=" + json_quoted(manifest.service_dir) +
                     " milestone_dir=" + json_quoted(manifest.milestone_dir) +
                     " runtime_dir=" + json_quoted(manifest.runtime_dir);
  std::vector<std::string> env;
  for (const auto& [key, value] : manifest.env_vars.entries()) {
    env.push_back(json_quoted(key) + ":" + (value ? json_quoted(*value) : "null"));
  }
  std::sort(env.begin(), env.end());
  line += " env_vars={";
  for (std::size_t i = 0; i < env.size(); ++i) line.append(i == 0 ? "" : ",").append(env[i]);
  line += "} early_cmds=[";
  for (std::size_t i = 0; i < manifest.early_cmds.size(); ++i) {
    line.append(i == 0 ? "" : ",").append(json_quoted(manifest.early_cmds[i]));
  }
  line += "] linux_ipc_name=" + (manifest.linux_ipc_name ? json_quoted(*manifest.linux_ipc_name) : "null");
  return line;
}

std::string summary(const cbor::ReadResult<build::BuildManifest>& decoded) {
  return decoded.ok() ? summary(decoded.value()) : "failure " + test::judgement(decoded.error());
}

// The frame read from a stream socket, as the notify call reads its
// response, then judged; anything after the frame stays unread.
std::string judge_frame(std::span<const std::uint8_t> bytes) {
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return "no socket pair";
  UniqueFd peer(sockets[1]);
  rpc::Connection connection = rpc::Connection::adopt(UniqueFd(sockets[0]));
  EXPECT_EQ(write(peer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  peer.reset();
  auto body = connection.receive_frame();
  if (!body.ok()) return "frame failure";
  EXPECT_EQ(body->size() + 8, bytes.size()) << "the frame is followed by bytes that were not read";
  return test::judgement(judge_response(body->bytes()));
}

// Whether doc/conformance.json holds the answer `bytes` (a body, or a whole
// frame) with the judgement `expected`.
void expect_answer_case(const test::Conformance& conformance, bool frame, std::span<const std::uint8_t> bytes,
                        const std::string& expected) {
  const auto found = std::find_if(conformance.answers.begin(), conformance.answers.end(), [&](const auto& answer) {
    return answer.frame == frame && std::equal(answer.bytes.begin(), answer.bytes.end(), bytes.begin(), bytes.end());
  });
  if (found == conformance.answers.end()) {
    ADD_FAILURE() << "doc/conformance.json has no answer case with the " << (frame ? "frame " : "body ")
                  << test::to_hex(bytes);
    return;
  }
  EXPECT_EQ(found->expected, expected) << "the case in doc/conformance.json: " << found->note;
}

// Checks one judgement, first by the library and then against the
// conformance file, which holds every example; the first word says how the
// bytes are read.
void check(const test::Conformance& conformance, const Example& example, const std::string& judgement) {
  SCOPED_TRACE("doc/protocol.md:" + std::to_string(example.line) + ": => " + judgement);
  const auto space = judgement.find(' ');
  const std::string how = judgement.substr(0, space);
  const std::string expected = space == std::string::npos ? "" : judgement.substr(space + 1);
  const std::span<const std::uint8_t> bytes = example.bytes;
  if (how == "request") {
    // The whole frame for a service name.
    const std::string name = unquoted(expected);
    const Bytes body = rpc::encode_notify_request(name);
    std::vector<std::uint8_t> frame(8);
    for (std::size_t i = 0; i < 8; ++i) frame[i] = static_cast<std::uint8_t>(body.size() >> (8 * i));
    frame.insert(frame.end(), body.begin(), body.end());
    EXPECT_EQ(test::to_hex(bytes), test::to_hex(frame));
    EXPECT_TRUE(std::any_of(conformance.requests.begin(), conformance.requests.end(),
                            [&](const test::RequestCase& request) {
                              return request.name == name && test::to_hex(request.frame) == test::to_hex(bytes);
                            }))
        << "doc/conformance.json has no request for this name with these bytes";
  } else if (how == "response") {
    EXPECT_EQ(test::judgement(judge_response(bytes)), expected);
    expect_answer_case(conformance, false, bytes, expected);
  } else if (how == "response-frame") {
    EXPECT_EQ(judge_frame(bytes), expected);
    expect_answer_case(conformance, true, bytes, expected);
  } else if (how == "payload") {
    // An error payload, read after the status (streaming) and before it
    // (buffered); "payload streaming ..." and "payload buffered ..." name one.
    const test::Cbor payload{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    std::string rest = expected;
    bool streaming = true, buffered = true;
    if (rest.starts_with("streaming ")) {
      buffered = false;
      rest = rest.substr(10);
    } else if (rest.starts_with("buffered ")) {
      streaming = false;
      rest = rest.substr(9);
    }
    if (streaming) {
      const test::Cbor body = test::response("err", payload);
      EXPECT_EQ(test::judgement(judge_response(body)), rest) << "streaming";
      expect_answer_case(conformance, false, body, rest);
    }
    if (buffered) {
      const test::Cbor body = test::response_payload_first("err", payload);
      EXPECT_EQ(test::judgement(judge_response(body)), rest) << "buffered";
      expect_answer_case(conformance, false, body, rest);
    }
  } else if (how == "manifest") {
    // The manifest is the library's own build data, not part of the
    // exchange: it has no cases in the conformance file.
    const auto decoded = build::decode_manifest(bytes);
    EXPECT_EQ(summary(decoded), expected);
    // The build's own manifest, when it is the one shown, has these bytes.
    const auto embedded = build::decode_manifest(build::embedded_manifest());
    if (decoded.ok() && embedded.ok() && summary(embedded) == summary(decoded)) {
      EXPECT_EQ(test::to_hex(build::embedded_manifest()), test::to_hex(bytes));
    }
  } else {
    ADD_FAILURE() << "unknown judgement";
  }
}

TEST(ProtocolDocument, EveryHexExampleReadsAsStatedAndIsAConformanceCase) {
  const std::vector<Example> examples = examples_in(document_lines());
  ASSERT_FALSE(examples.empty()) << "no ```cbor-hex blocks in " << kDocument;
  const test::Conformance conformance = test::load_conformance();
  bool request_shown = false;
  for (const Example& example : examples) {
    EXPECT_FALSE(example.bytes.empty()) << "doc/protocol.md:" << example.line << ": a block without bytes";
    EXPECT_FALSE(example.judgements.empty()) << "doc/protocol.md:" << example.line << ": a block without =>";
    for (const std::string& judgement : example.judgements) {
      check(conformance, example, judgement);
      request_shown = request_shown || judgement == "request \"svc\"";
    }
  }
  EXPECT_TRUE(request_shown) << "the request for \"svc\" is not shown";
}

// The catalogue table: | index | "WIRE_CODE" | `Variant` | fields |, where
// the fields are "none" or "`name`: type" joined by "; ".
TEST(ProtocolDocument, ErrorCatalogueIsTheLibrarys) {
  const std::regex row(R"re(^\| (\d+) \| "([A-Z_]+)" \| `(\w+)` \| (.*) \|$)re");
  std::vector<std::string> found;
  for (const std::string& line : document_lines()) {
    std::smatch match;
    if (!std::regex_match(line, match, row)) continue;
    const auto index = static_cast<std::size_t>(std::stoul(match[1]));
    SCOPED_TRACE(line);
    ASSERT_EQ(index, found.size()) << "rows out of order";
    ASSERT_LT(index, kApiErrorVariantCount);
    const auto code = static_cast<ApiErrorCode>(index);
    EXPECT_EQ(match[2].str(), wire_code(code));
    EXPECT_EQ(match[3].str(), variant_name(code));
    std::string fields;
    for (const FieldInfo& field : fields_of(code)) {
      if (!fields.empty()) fields += "; ";
      fields.append("`").append(field.name()).append("`: ").append(field.type == FieldType::Text ? "text" : "int32");
    }
    EXPECT_EQ(match[4].str(), fields.empty() ? "none" : fields);
    found.push_back(match[2]);
  }
  EXPECT_EQ(found.size(), kApiErrorVariantCount) << "every variant has its row";
}

}  // namespace
}  // namespace zolva

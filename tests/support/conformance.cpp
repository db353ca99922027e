// SPDX-License-Identifier: MIT
#include "support/conformance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "base/format.h"
#include "error/api_error.h"
#include "support/bytes.h"
#include "support/json.h"

namespace zolva::test {

namespace {

// Renders both sides of a conformance check as the same one-line text, so that a test only
// compares strings. The judgement() overloads describe what the library made of some bytes, the
// outer ones adding a prefix to what the inner ones return. expected_line() writes the same words
// from an outcome in the JSON file, and load_conformance() stores its result with each answer. The
// two sides have to change together: a different space or quote makes them unequal. Trouble in the
// file becomes a recorded test failure, and reading goes on where it can.
std::string json_quoted(std::string_view text) {
  String out;
  append_quoted(out, text);
  return std::string(out);
}

std::string judgement(const ApiError& error) {
  if (error.code() == ApiErrorCode::BadResponse && error.text(FieldSlot::Kind).is_constant()) {
    // Built by the library for an "ok" payload other than null: its whole
    // message, as it is.
    EXPECT_EQ(error.text(FieldSlot::Kind).view(), "TypeError");
    std::string line = "bad-response ";
    line.append(error.text(FieldSlot::Message).view());
    return line;
  }
  std::string line = "error " + std::string(variant_name(error.code()));
  // The order of fields_of() decides the text here, while expected_line() keeps the file's order,
  // so a case matches only when it lists its fields in this order.
  for (const FieldInfo& field : fields_of(error.code())) {
    line.append(" ").append(field.name()).append("=");
    line += field.type == FieldType::Text ? json_quoted(error.text(field.slot).view())
                                          : std::to_string(error.integer(field.slot));
  }
  return line;
}

// The outcome a case expects, as a judgement line; "?" and a test failure
// for what the format does not have.
std::string expected_line(const Json& outcome, const std::string& where) {
  const std::string kind = outcome.text("outcome");
  if (kind == "success") return "success";
  if (kind == "transport-failure") return "transport failure";
  if (kind == "size-limit-failure") return "size-limit failure";
  if (kind == "bad-response") {
    EXPECT_EQ(outcome.text("kind"), "TypeError") << where;
    return "bad-response " + outcome.text("message");
  }
  if (kind == "error") {
    std::string line = "error " + outcome.text("variant");
    if (const Json* fields = outcome.find("fields")) {
      for (const auto& [name, value] : fields->object) {
        line.append(" ").append(name).append("=");
        // Numbers are compared as written: 5 matches an integer field of 5, but 5.0 does not. Any
        // other kind of value has an empty number and prints nothing after the "=".
        line += value.kind == Json::Kind::String ? json_quoted(value.string) : value.number;
      }
    }
    return line;
  }
  // An unknown class, or a syntax failure whose offset is absent or not an integer, leaves this
  // block without returning and ends at the test failure below.
  if (kind == "failure") {
    const std::string cls = outcome.text("class");
    if (cls == "io") return "failure io: " + outcome.text("message");
    if (cls == "semantic") return "failure semantic: " + outcome.text("message");
    if (cls == "nesting") return "failure nesting";
    if (cls == "apierror") return "failure apierror " + outcome.text("apierror");
    const Json* offset = outcome.find("offset");
    if (cls == "syntax" && offset != nullptr && offset->is_integer) {
      return "failure syntax: offset " + std::to_string(offset->integer);
    }
  }
  ADD_FAILURE() << where << ": an outcome this reader does not know";
  return "?";
}

std::vector<std::uint8_t> hex_member(const Json& object, std::string_view key, const std::string& where) {
  const std::string digits = object.text(key);
  // An absent member reads as empty text, which passes. After a failed check the digits still go
  // to from_hex(), since EXPECT_TRUE does not return.
  EXPECT_TRUE(digits.size() % 2 == 0 && digits.find_first_not_of("0123456789abcdef") == std::string::npos)
      << where << ": \"" << key << "\" is not lower-case hex";
  return from_hex(digits);
}

}  // namespace

std::string judgement(const cbor::Failure& failure) {
  switch (failure.cls()) {
    case cbor::FailureClass::Io: return "io: " + std::string(cbor::kUnexpectedEnd);
    case cbor::FailureClass::Syntax: return "syntax: offset " + std::to_string(failure.offset());
    case cbor::FailureClass::Semantic: return "semantic: " + std::string(failure.message());
    case cbor::FailureClass::Nesting: return "nesting";
  }
  // Reached only by a value outside the enum; without a default label, compilers can warn when a
  // class is added but not handled.
  return "?";
}

// payload() is asked for only once if_reader() has returned null, so the order of these two lines
// matters.
std::string judgement(const ApiDecodeError& failure) {
  if (const auto* reader = failure.if_reader()) return judgement(*reader);
  return "apierror " + std::string(class_name(failure.payload().cls()));
}

// A reader's syntax failure at offset 19 is "syntax: offset 19" from the inner overloads and gets
// its "failure " here, as expected_line() writes it.
std::string judgement(const Outcome& outcome) {
  switch (outcome.kind()) {
    case OutcomeClass::Success: return "success";
    case OutcomeClass::SupervisorError: return judgement(outcome.error());
    case OutcomeClass::TransportFailure: return "transport failure";
    case OutcomeClass::SizeLimitFailure: return "size-limit failure";
    case OutcomeClass::DecodingFailure: return "failure " + judgement(outcome.decoding());
    // The file format has no words for this class, so it gets a text that expected_line() never
    // returns and cannot match a case.
    case OutcomeClass::EncodingFailure: break;
  }
  return "outcome class " + std::to_string(static_cast<int>(outcome.kind()));
}

Conformance load_conformance() {
  Conformance out;
  std::ifstream file(kConformancePath, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot read " << kConformancePath;
    return out;
  }
  std::stringstream text;
  text << file.rdbuf();
  const JsonParse parsed = parse_json(text.str());
  if (!parsed.error.empty()) {
    ADD_FAILURE() << kConformancePath << ": " << parsed.error;
    return out;
  }
  const Json& root = parsed.value;
  // Only the presence of a format text is checked, not what it says.
  EXPECT_FALSE(root.text("format").empty()) << kConformancePath << ": no \"format\"";
  if (const Json* requests = root.find("requests")) {
    for (std::size_t i = 0; i < requests->array.size(); ++i) {
      const Json& entry = requests->array[i];
      const std::string where = "requests[" + std::to_string(i) + "]";
      EXPECT_NE(entry.find("name"), nullptr) << where;
      out.requests.push_back({.name = entry.text("name"), .frame = hex_member(entry, "frame", where)});
    }
  }
  if (const Json* answers = root.find("answers")) {
    for (std::size_t i = 0; i < answers->array.size(); ++i) {
      const Json& entry = answers->array[i];
      const std::string where = "answers[" + std::to_string(i) + "] (" + entry.text("note") + ")";
      AnswerCase answer;
      answer.note = entry.text("note");
      answer.frame = entry.find("frame") != nullptr;
      // The two flags must differ, so a case with both members fails as does one with neither.
      EXPECT_NE(answer.frame, entry.find("body") != nullptr) << where << ": one of \"body\" and \"frame\"";
      answer.bytes = hex_member(entry, answer.frame ? "frame" : "body", where);
      const Json* outcome = entry.find("outcome");
      if (outcome == nullptr) {
        ADD_FAILURE() << where << ": no \"outcome\"";
        // Without an outcome there is nothing to compare with, so the case is left out and the
        // next one is read.
        continue;
      }
      answer.expected = expected_line(*outcome, where);
      answer.code = outcome->text("code");
      answer.description = outcome->text("description");
      answer.apierror_text = outcome->text("text");
      out.answers.push_back(std::move(answer));
    }
  }
  // A test looping over an empty list would pass without checking a thing; this makes it fail.
  EXPECT_FALSE(out.requests.empty() || out.answers.empty()) << kConformancePath << ": no requests or no answers";
  return out;
}

}  // namespace zolva::test

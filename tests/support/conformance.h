// SPDX-License-Identifier: MIT
// doc/conformance.json, the cases another implementation of the protocol is
// checked with, and the one-line judgements doc/protocol.md writes after
// "=>": the same words for what the library made of some bytes and for what
// the file says it must make of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cbor/failure.h"
#include "error/decode.h"
#include "outcome.h"

namespace zolva::test {

inline constexpr const char* kConformancePath = ZOLVA_SOURCE_DIR "/doc/conformance.json";

// "success", "error Io message=\"m\"", "bad-response conversion failed: ...",
// "failure syntax: offset 19", "failure apierror wrong-kind", ...
std::string judgement(const Outcome& outcome);
std::string judgement(const ApiDecodeError& failure);  // without "failure "
std::string judgement(const cbor::Failure& failure);   // without "failure "

struct RequestCase {
  std::string name;  // the service name
  std::vector<std::uint8_t> frame;
};

struct AnswerCase {
  std::string note;
  bool frame = false;  // the bytes are what the supervisor sends, framing included
  std::vector<std::uint8_t> bytes;
  std::string expected;  // the outcome as a judgement line
  // What the line leaves out: the wire code of an "error", the description
  // of a "bad-response", the failure text of an "apierror" failure.
  std::string code;
  std::string description;
  std::string apierror_text;
};

struct Conformance {
  std::vector<RequestCase> requests;
  std::vector<AnswerCase> answers;
};

// The file's cases; a test failure naming the file and the place when it
// cannot be read or holds something this reader does not know.
Conformance load_conformance();

}  // namespace zolva::test

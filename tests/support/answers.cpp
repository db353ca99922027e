// SPDX-License-Identifier: MIT
#include "support/answers.h"

#include <chrono>

#include "support/cbor.h"
#include "support/sanitizers.h"

namespace zolva::test {

// Builds the table of scripted supervisor answers, along with the outcome, exit status and stderr
// line that go with them. The rows combine CBOR bodies from the cbor helpers with the supervisor's
// script steps: a body is encoded, framed with its length, and put into a script that a Supervisor
// plays on one connection. A row's script and its expectations must be changed together, since the
// expected text quotes details of the bytes sent. This predicate lets a caller skip the size-limit
// row under AddressSanitizer, while rows with another outcome run in any build.
bool Answer::runs_here() const { return outcome != OutcomeClass::SizeLimitFailure || !kAddressSanitizer; }

namespace {

// The usual exchange: the whole request is consumed before the framed body goes out. Reading first
// matters because closing a socket with unread input would reset the connection.
Script answer_with(const Cbor& body) { return {read_frame(), write(frame(body.str()))}; }

// Puts the payload under status "err", so the rows below spell out just the error value itself.
Cbor err(const Cbor& payload) { return response("err", payload); }

}  // namespace

std::vector<Answer> answers() {
  // Encodes to 20 bytes: one for the map head, 7 for "status", 3 for "ok", 8 for "payload" and one
  // for null. With its length prefix the frame is 28 bytes.
  const Cbor ok = response("ok", null());
  // Kept as raw bytes for the rows that repeat, split, reorder or cut the frame, which
  // answer_with() cannot express.
  const std::string ok_frame = frame(ok.str());
  // Ends in a space because the decoding rows append the failure's category and detail straight to
  // it.
  const std::string does_not_decode = "zolva-notify: the response does not decode: failure ";
  const std::string transport = "zolva-notify: transport failure: failed to fill whole buffer";
  // Fields follow the declaration order of Answer; the reset row alone overrides the last two
  // defaults. The cuts are counted on the frame: half the body is 8 + 20 / 2 = 18 bytes, and the
  // reset row sends 12, the length plus 4 body bytes. Eight 0xff bytes read as a little-endian
  // length give 2^64 - 1, the number in the last row's message.
  return {
      {"ok", answer_with(ok), OutcomeClass::Success, 0, ""},
      {"ok, payload first", answer_with(response_payload_first("ok", null())), OutcomeClass::Success, 0, ""},
      {"ok, bytes after the response map", answer_with(ok + hex("ff 1c")), OutcomeClass::Success, 0, ""},
      {"ok, more bytes after the frame",
       {read_frame(), write(ok_frame + ok_frame + "garbage")},
       OutcomeClass::Success,
       0,
       ""},
      {"ok in 1-byte pieces", {read_frame(), write(ok_frame, 1)}, OutcomeClass::Success, 0, ""},
      {"ok before reading the request", {write(ok_frame), read_frame()}, OutcomeClass::Success, 0, ""},
      {"ok, then the connection stays open a while",
       {read_frame(), write(ok_frame), pause(std::chrono::milliseconds(50))},
       OutcomeClass::Success,
       0,
       ""},
      {"err unit", answer_with(err(map({{text("code"), text("NOT_FOUND")}}))), OutcomeClass::SupervisorError, 1,
       "zolva-notify: supervisor error: NotFound"},
      {"err with a text", answer_with(err(map({{text("code"), text("IO")}, {text("message"), text("disk \"full\"")}}))),
       OutcomeClass::SupervisorError, 1, R"(zolva-notify: supervisor error: Io message="disk \"full\"")"},
      {"err with an integer, payload first",
       answer_with(response_payload_first("err", array({text("EXITED"), int64(-1)}))), OutcomeClass::SupervisorError, 1,
       "zolva-notify: supervisor error: Exited exit_code=-1"},
      {"ok with a payload", answer_with(response("ok", uint64(24))), OutcomeClass::SupervisorError, 1,
       R"(zolva-notify: supervisor error: BadResponse kind="TypeError" message="conversion failed: )"
       R"(\"invalid type: integer `24`, expected null\"")"},
      {"not a map", answer_with(array({text("ok"), null()})), OutcomeClass::DecodingFailure, 6,
       does_not_decode + "semantic: invalid type: sequence, expected map"},
      {"err null", answer_with(err(null())), OutcomeClass::DecodingFailure, 6,
       does_not_decode + "apierror wrong-kind: invalid type: null, expected a map or an array"},
      {"malformed", answer_with(hex("1c") + text("garbage")), OutcomeClass::DecodingFailure, 6,
       does_not_decode + "syntax: offset 0"},
      {"empty frame", answer_with(Cbor()), OutcomeClass::DecodingFailure, 6,
       does_not_decode + "io: failed to fill whole buffer"},
      {"closes without answering", {read_frame()}, OutcomeClass::TransportFailure, 4, transport},
      {"closes after half the body",
       {read_frame(), write(ok_frame.substr(0, 8 + ok.size() / 2))},
       OutcomeClass::TransportFailure,
       4,
       transport},
      // Closing with the rest of the request unread resets the connection:
      // the client's read fails once the bytes before the reset are taken.
      {"resets the connection mid-frame",
       {read_bytes(4), write(ok_frame.substr(0, 12))},
       OutcomeClass::TransportFailure,
       4,
       "zolva-notify: transport failure: Connection reset by peer",
       false,
       ECONNRESET},
      {"announces a body beyond memory",
       {read_frame(), write(std::string(8, '\xff'))},
       OutcomeClass::SizeLimitFailure,
       5,
       "zolva-notify: size-limit failure: the response announces a body of 18446744073709551615 bytes"},
  };
}

// Returns the bare body without the 8-byte length, the same form in which Seen::frames stores a
// request, so the two can be compared directly. Key order counts in such a byte comparison:
// "method" before "params", and "id" before "payload".
std::string notify_request(std::string_view service) {
  return map({{text("method"), text("system.trigger_event")},
              {text("params"), map({{text("id"), text("notify_active")}, {text("payload"), text(service)}})}})
      .str();
}

}  // namespace zolva::test

// SPDX-License-Identifier: MIT
#include "support/report.h"

#include <charconv>
#include <cstdint>

#include "cbor/failure.h"
#include "support/escape.h"
#include "support/inspect.h"

namespace zolva::tools {

namespace {

void append_int(std::string& out, std::int32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_field(std::string& out, const ApiError& error, const FieldInfo& field) {
  if (field.type == FieldType::Int32) {
    append_int(out, error.integer(field.slot));
  } else {
    tools::append_json_string(out, error.text(field.slot).view());
  }
}

}  // namespace

std::string api_error_text(const ApiError& error) {
  std::string text(variant_name(error.code()));
  for (const FieldInfo& field : fields_of(error.code())) {
    text.push_back(' ');
    text.append(field.name());
    text.push_back('=');
    append_field(text, error, field);
  }
  return text;
}

std::string decoding_failure_line(const ApiDecodeError& failure) {
  if (failure.kind() == ApiDecodeError::Kind::Reader) return failure_line(failure.reader());
  const ApiDecodeFailure& payload = failure.payload();
  std::string line = "failure apierror ";
  line.append(class_name(payload.cls()));
  line.append(": ");
  tools::append_controls_escaped(line, payload.text());
  return line;
}

}  // namespace zolva::tools

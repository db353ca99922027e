// SPDX-License-Identifier: MIT
// ApiError: the supervisor's error enumeration. 26 variants in a fixed order;
// the tag values are the indices, which are part of the wire contract.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/memory.h"
#include "base/text.h"

namespace zolva {

// Each index is written out, as cbor::Major's values are: they are the wire's.
enum class ApiErrorCode : std::uint8_t {
  NotImplemented = 0,
  InvalidParams = 1,
  BadRequest = 2,
  BadResponse = 3,
  Exists = 4,
  NotFound = 5,
  NotStarted = 6,
  Started = 7,
  BadObject = 8,
  UserNotFound = 9,
  CommandNotFound = 10,
  Watchdog = 11,
  Exited = 12,
  Signaled = 13,
  PidFile = 14,
  TaskExists = 15,
  TaskNotFound = 16,
  TaskInterrupted = 17,
  TimedOut = 18,
  Unsupported = 19,
  DepNotSatisfied = 20,
  ConflictsWith = 21,
  AceParseError = 22,
  Io = 23,
  Internal = 24,
  Custom = 25,
};

inline constexpr std::size_t kApiErrorVariantCount = 26;

// "NOT_IMPLEMENTED", ... by index, and back.
std::string_view wire_code(ApiErrorCode code) noexcept;
std::optional<ApiErrorCode> code_from_wire(std::string_view wire) noexcept;
// "NotImplemented", ... (the variant's name, for tools).
std::string_view variant_name(ApiErrorCode code) noexcept;

enum class FieldType : std::uint8_t { Text, Int32 };

// Where a field lives in ApiError.
enum class FieldSlot : std::uint8_t { Kind, Message, Name, ExitCode, Signum };

struct FieldInfo {
  FieldSlot slot;
  FieldType type;
  // "kind", "message", ...: also the map key on the wire.
  std::string_view name() const noexcept;
};

// The fields of a variant in declaration order (empty for unit variants).
std::span<const FieldInfo> fields_of(ApiErrorCode code) noexcept;

// One variant of the catalogue and its fields, in 24 bytes: the code (the
// sum type's tag, named so because `kind` is one of the fields), a 32-bit
// integer field, and two texts. The first text holds `kind` for BadRequest
// and BadResponse and the one text field of the other variants; the second
// holds `message` of BadRequest and BadResponse.
class ApiError {
 public:
  ApiError() noexcept = default;  // NotImplemented
  // The variant with every field empty or zero.
  static ApiError of(ApiErrorCode code) noexcept {
    ApiError error;
    error.code_ = code;
    return error;
  }
  // The BadResponse the library builds itself: constant kind "TypeError".
  static ApiError bad_response(MaybeConstText message) noexcept;
  static ApiError bad_response(std::string_view message) { return bad_response(MaybeConstText::owned(message)); }

  ApiErrorCode code() const noexcept { return code_; }

  // A field of this variant; a slot the variant has no field for is a fault.
  const MaybeConstText& text(FieldSlot slot) const noexcept;
  std::int32_t integer(FieldSlot slot) const noexcept;
  void set_text(FieldSlot slot, MaybeConstText text) noexcept;
  void set_integer(FieldSlot slot, std::int32_t value) noexcept;

 private:
  const MaybeConstText* text_slot(FieldSlot slot) const noexcept;
  void check_integer(FieldSlot slot) const noexcept;

  ApiErrorCode code_ = ApiErrorCode::NotImplemented;
  std::int32_t integer_ = 0;  // exit_code of Exited, signum of Signaled
  MaybeConstText first_;
  MaybeConstText second_;
};

static_assert(sizeof(ApiError) <= 32);

// The same variant with the same field values, owned or constant alike.
inline bool operator==(const ApiError& a, const ApiError& b) noexcept {
  if (a.code() != b.code()) return false;
  for (const FieldInfo& field : fields_of(a.code())) {
    const bool same = field.type == FieldType::Text ? a.text(field.slot).view() == b.text(field.slot).view()
                                                    : a.integer(field.slot) == b.integer(field.slot);
    if (!same) return false;
  }
  return true;
}

}  // namespace zolva

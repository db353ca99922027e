// SPDX-License-Identifier: MIT
// ApiError: the supervisor's error enumeration. 26 variants in a fixed order;
// the tag values are the indices, which are part of the wire contract.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "../base/memory.h"

namespace zolva {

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

// Text that is either owned or a reference to a constant that lives as long
// as the program. Releasing it frees only an owned text.
class MaybeConstText {
 public:
  MaybeConstText() = default;
  static MaybeConstText constant(std::string_view text) noexcept;
  static MaybeConstText owned(String text);

  std::string_view view() const noexcept;
  bool is_constant() const noexcept;

 private:
  String owned_;
  std::string_view constant_;
  bool is_constant_ = false;
};

enum class FieldType : std::uint8_t { Text, Int32 };

// Where a field lives in ApiError.
enum class FieldSlot : std::uint8_t { Kind, Message, Name, ExitCode, Signum };

struct FieldInfo {
  std::string_view name;  // also the map key on the wire
  FieldType type;
  FieldSlot slot;
};

// The fields of a variant in declaration order (empty for unit variants).
std::span<const FieldInfo> fields_of(ApiErrorCode code) noexcept;

struct ApiError {
  ApiErrorCode code = ApiErrorCode::NotImplemented;
  // Field storage; which ones are meaningful depends on `code`:
  //   kind      BadRequest, BadResponse (constant or owned for BadResponse)
  //   message   InvalidParams, BadRequest, BadResponse, BadObject, PidFile,
  //             Unsupported, Io, Internal, Custom (constant or owned for
  //             BadObject, Unsupported, Internal)
  //   name      DepNotSatisfied, ConflictsWith
  //   exit_code Exited; signum Signaled
  MaybeConstText kind;
  MaybeConstText message;
  String name;
  std::int32_t exit_code = 0;
  std::int32_t signum = 0;

  // The BadResponse the library builds itself: constant kind "TypeError".
  static ApiError bad_response(String message);
};

}  // namespace zolva

// SPDX-License-Identifier: MIT
#include "api_error.h"

#include <array>
#include <utility>

namespace zolva {

namespace {

using enum FieldSlot;

constexpr FieldInfo kMessage[] = {{"message", FieldType::Text, Message}};
constexpr FieldInfo kKindMessage[] = {{"kind", FieldType::Text, Kind}, {"message", FieldType::Text, Message}};
constexpr FieldInfo kName[] = {{"name", FieldType::Text, Name}};
constexpr FieldInfo kExitCode[] = {{"exit_code", FieldType::Int32, ExitCode}};
constexpr FieldInfo kSignum[] = {{"signum", FieldType::Int32, Signum}};

struct Variant {
  std::string_view wire;
  std::string_view name;
  std::span<const FieldInfo> fields;
};

// Indexed by ApiErrorCode; the order is the wire contract.
constexpr std::array<Variant, kApiErrorVariantCount> kVariants = {{
    {"NOT_IMPLEMENTED", "NotImplemented", {}},
    {"INVALID_PARAMS", "InvalidParams", kMessage},
    {"BAD_REQUEST", "BadRequest", kKindMessage},
    {"BAD_RESPONSE", "BadResponse", kKindMessage},
    {"EXISTS", "Exists", {}},
    {"NOT_FOUND", "NotFound", {}},
    {"NOT_STARTED", "NotStarted", {}},
    {"STARTED", "Started", {}},
    {"BAD_OBJECT", "BadObject", kMessage},
    {"USER_NOT_FOUND", "UserNotFound", {}},
    {"COMMAND_NOT_FOUND", "CommandNotFound", {}},
    {"WATCHDOG", "Watchdog", {}},
    {"EXITED", "Exited", kExitCode},
    {"SIGNALED", "Signaled", kSignum},
    {"PID_FILE", "PidFile", kMessage},
    {"TASK_EXISTS", "TaskExists", {}},
    {"TASK_NOT_FOUND", "TaskNotFound", {}},
    {"TASK_INTERRUPTED", "TaskInterrupted", {}},
    {"TIMED_OUT", "TimedOut", {}},
    {"UNSUPPORTED", "Unsupported", kMessage},
    {"DEP_NOT_SATISFIED", "DepNotSatisfied", kName},
    {"CONFLICTS_WITH", "ConflictsWith", kName},
    {"ACE_PARSE_ERROR", "AceParseError", {}},
    {"IO", "Io", kMessage},
    {"INTERNAL", "Internal", kMessage},
    {"CUSTOM", "Custom", kMessage},
}};

constexpr std::string_view kTypeErrorKind = "TypeError";

const Variant* variant_of(ApiErrorCode code) noexcept {
  const auto index = static_cast<std::size_t>(code);
  return index < kVariants.size() ? &kVariants[index] : nullptr;
}

}  // namespace

std::string_view wire_code(ApiErrorCode code) noexcept {
  const Variant* variant = variant_of(code);
  return variant != nullptr ? variant->wire : std::string_view{};
}

std::optional<ApiErrorCode> code_from_wire(std::string_view wire) noexcept {
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    if (kVariants[i].wire == wire) return static_cast<ApiErrorCode>(i);
  }
  return std::nullopt;
}

std::string_view variant_name(ApiErrorCode code) noexcept {
  const Variant* variant = variant_of(code);
  return variant != nullptr ? variant->name : std::string_view{};
}

std::span<const FieldInfo> fields_of(ApiErrorCode code) noexcept {
  const Variant* variant = variant_of(code);
  return variant != nullptr ? variant->fields : std::span<const FieldInfo>{};
}

namespace {

bool has_two_texts(ApiErrorCode code) noexcept {
  return code == ApiErrorCode::BadRequest || code == ApiErrorCode::BadResponse;
}

bool has_field(ApiErrorCode code, FieldSlot slot) noexcept {
  for (const FieldInfo& field : fields_of(code)) {
    if (field.slot == slot) return true;
  }
  return false;
}

[[noreturn]] void no_such_field() noexcept { internal_fault("zolva: a field the ApiError variant does not have"); }

}  // namespace

const MaybeConstText* ApiError::text_slot(FieldSlot slot) const noexcept {
  if (!has_field(code_, slot) || slot == FieldSlot::ExitCode || slot == FieldSlot::Signum) no_such_field();
  return has_two_texts(code_) && slot == FieldSlot::Message ? &second_ : &first_;
}

void ApiError::check_integer(FieldSlot slot) const noexcept {
  if (!has_field(code_, slot) || (slot != FieldSlot::ExitCode && slot != FieldSlot::Signum)) no_such_field();
}

const MaybeConstText& ApiError::text(FieldSlot slot) const noexcept { return *text_slot(slot); }

std::int32_t ApiError::integer(FieldSlot slot) const noexcept {
  check_integer(slot);
  return integer_;
}

void ApiError::set_text(FieldSlot slot, MaybeConstText text) noexcept {
  *const_cast<MaybeConstText*>(text_slot(slot)) = std::move(text);
}

void ApiError::set_integer(FieldSlot slot, std::int32_t value) noexcept {
  check_integer(slot);
  integer_ = value;
}

ApiError ApiError::bad_response(std::string_view message) {
  ApiError error = of(ApiErrorCode::BadResponse);
  error.first_ = MaybeConstText::constant(kTypeErrorKind);
  error.second_ = MaybeConstText::owned(message);
  return error;
}

}  // namespace zolva

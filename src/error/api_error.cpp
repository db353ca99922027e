// SPDX-License-Identifier: MIT
#include "error/api_error.h"

#include <array>
#include <utility>

#include "base/text_table.h"

namespace zolva {

namespace {

using enum FieldSlot;

// Every field of every variant, in slot order, so that each variant's
// fields are a run of this array: kind and message, message alone, ...
constexpr FieldInfo kFields[] = {
    {Kind, FieldType::Text},      {Message, FieldType::Text}, {Name, FieldType::Text},
    {ExitCode, FieldType::Int32}, {Signum, FieldType::Int32},
};
// Position i names the FieldSlot of value i, which is how FieldInfo::name() looks it up. The
// assert below compares only the counts, so the order has to be kept by hand.
constexpr auto kFieldNames = make_text_table([] {
  return std::to_array<std::string_view>({"kind", "message", "name", "exit_code", "signum"});
});
static_assert(std::size(kFields) == kFieldNames.size());

// A variant's fields: kFields[first, first + count).
struct FieldRun {
  // An index into kFields and a slot value at once; in_slot_order() keeps the two equal.
  std::uint8_t first = 0;
  std::uint8_t count = 0;
};

// Lets fields() use a slot's value directly as an index into kFields: a row out of order stops the
// build instead of giving variants the wrong fields.
consteval bool in_slot_order() {
  for (std::size_t i = 0; i < std::size(kFields); ++i) {
    if (static_cast<std::size_t>(kFields[i].slot) != i) return false;
  }
  return true;
}
static_assert(in_slot_order());

// The fields from slot `first` to slot `last`.
consteval FieldRun fields(FieldSlot first, FieldSlot last) {
  // Both ends are included: fields(Kind, Message) gives {0, 2}, and fields(ExitCode, ExitCode)
  // gives {3, 1}. `last` must not come before `first`, or the count would no longer describe a
  // run.
  const auto from = static_cast<std::uint8_t>(first);
  return {from, static_cast<std::uint8_t>(static_cast<std::uint8_t>(last) - from + 1)};
}

constexpr FieldRun kNoFields{};
constexpr FieldRun kMessage = fields(Message, Message);
constexpr FieldRun kKindMessage = fields(Kind, Message);
constexpr FieldRun kName = fields(Name, Name);
constexpr FieldRun kExitCode = fields(ExitCode, ExitCode);
constexpr FieldRun kSignum = fields(Signum, Signum);

struct VariantRow {
  std::string_view wire;
  std::string_view name;
  FieldRun fields;
};

// Indexed by ApiErrorCode; the order is the wire contract. Read only while
// compiling: the library keeps its columns below.
constexpr auto kVariantRows = [] {
  return std::array<VariantRow, kApiErrorVariantCount>{{
      {"NOT_IMPLEMENTED", "NotImplemented", kNoFields},
      {"INVALID_PARAMS", "InvalidParams", kMessage},
      {"BAD_REQUEST", "BadRequest", kKindMessage},
      {"BAD_RESPONSE", "BadResponse", kKindMessage},
      {"EXISTS", "Exists", kNoFields},
      {"NOT_FOUND", "NotFound", kNoFields},
      {"NOT_STARTED", "NotStarted", kNoFields},
      {"STARTED", "Started", kNoFields},
      {"BAD_OBJECT", "BadObject", kMessage},
      {"USER_NOT_FOUND", "UserNotFound", kNoFields},
      {"COMMAND_NOT_FOUND", "CommandNotFound", kNoFields},
      {"WATCHDOG", "Watchdog", kNoFields},
      {"EXITED", "Exited", kExitCode},
      {"SIGNALED", "Signaled", kSignum},
      {"PID_FILE", "PidFile", kMessage},
      {"TASK_EXISTS", "TaskExists", kNoFields},
      {"TASK_NOT_FOUND", "TaskNotFound", kNoFields},
      {"TASK_INTERRUPTED", "TaskInterrupted", kNoFields},
      {"TIMED_OUT", "TimedOut", kNoFields},
      {"UNSUPPORTED", "Unsupported", kMessage},
      {"DEP_NOT_SATISFIED", "DepNotSatisfied", kName},
      {"CONFLICTS_WITH", "ConflictsWith", kName},
      {"ACE_PARSE_ERROR", "AceParseError", kNoFields},
      {"IO", "Io", kMessage},
      {"INTERNAL", "Internal", kMessage},
      {"CUSTOM", "Custom", kMessage},
  }};
};

constexpr auto kWireCodes = make_text_table<&VariantRow::wire>(kVariantRows);
constexpr auto kVariantNames = make_text_table<&VariantRow::name>(kVariantRows);
constexpr auto kVariantFields = [] {
  std::array<FieldRun, kApiErrorVariantCount> runs{};
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = kVariantRows()[i].fields;
  return runs;
}();

// A wire code's slot in kCodeBySlot: from its length and its first and last
// bytes, different for each of the 26 codes (checked below), so a wire text
// is compared with one code at most.
constexpr std::size_t kCodeSlots = 49;  // the fewest that keep the 26 apart this way
// One past the last index (26), so it cannot be mistaken for a code.
constexpr std::uint8_t kNoCode = kApiErrorVariantCount;
// `wire` must not be empty, as front() and back() need a byte. The bytes are taken as unsigned so
// that the slot does not depend on the signedness of char. "IO" gives 2 * 45 + 73 + 79 * 26 =
// 2217, which is slot 12 modulo 49.
constexpr std::size_t code_slot(std::string_view wire) noexcept {
  const std::size_t first = static_cast<unsigned char>(wire.front());
  const std::size_t last = static_cast<unsigned char>(wire.back());
  return (wire.size() * 45 + first + last * 26) % kCodeSlots;
}
alignas(1) constexpr auto kCodeBySlot = [] {
  std::array<std::uint8_t, kCodeSlots> slots{};
  slots.fill(kNoCode);
  // Of two codes sharing a slot only the later index would remain, and the check below would then
  // fail at the earlier one.
  for (std::size_t i = 0; i < kApiErrorVariantCount; ++i)
    slots[code_slot(kWireCodes[i])] = static_cast<std::uint8_t>(i);
  return slots;
}();
// Adding or rewording a wire code can make two of them collide; the multipliers in code_slot() or
// kCodeSlots then have to change until this holds again.
consteval bool every_code_has_its_slot() {
  for (std::size_t i = 0; i < kApiErrorVariantCount; ++i) {
    if (kCodeBySlot[code_slot(kWireCodes[i])] != i) return false;
  }
  return true;
}
static_assert(every_code_has_its_slot());

// Held by address (MaybeConstText::constant), so a std::string_view of its own.
constexpr std::string_view kTypeErrorKind = "TypeError";

// The enumeration can carry any 8-bit value, so 26 to 255 are turned away here before a code is
// used as a table index.
bool is_code(ApiErrorCode code) noexcept { return static_cast<std::size_t>(code) < kApiErrorVariantCount; }

}  // namespace

std::string_view FieldInfo::name() const noexcept { return kFieldNames[static_cast<std::size_t>(slot)]; }

std::string_view wire_code(ApiErrorCode code) noexcept {
  return is_code(code) ? kWireCodes[static_cast<std::size_t>(code)] : std::string_view{};
}

std::optional<ApiErrorCode> code_from_wire(std::string_view wire) noexcept {
  // Must come before code_slot(), which reads the first and last byte.
  if (wire.empty()) return std::nullopt;
  const std::uint8_t index = kCodeBySlot[code_slot(wire)];
  // The slot only picks the candidate; the full comparison decides. "EVENTS" shares length, first
  // and last byte with "EXISTS", so it lands in the same slot 47 and is refused here. kNoCode is
  // tested first because it lies past the end of kWireCodes.
  if (index == kNoCode || kWireCodes[index] != wire) return std::nullopt;
  return static_cast<ApiErrorCode>(index);
}

std::string_view variant_name(ApiErrorCode code) noexcept {
  return is_code(code) ? kVariantNames[static_cast<std::size_t>(code)] : std::string_view{};
}

// The span points into the static kFields, so it stays valid for the whole run of the program.
// BadRequest has the run {0, 2} and yields kind and message.
std::span<const FieldInfo> fields_of(ApiErrorCode code) noexcept {
  if (!is_code(code)) return {};
  const FieldRun run = kVariantFields[static_cast<std::size_t>(code)];
  return std::span(kFields).subspan(run.first, run.count);
}

namespace {

// Has to name exactly the variants with kKindMessage in kVariantRows: for one left out,
// text_slot() would place both texts in first_.
bool has_two_texts(ApiErrorCode code) noexcept {
  return code == ApiErrorCode::BadRequest || code == ApiErrorCode::BadResponse;
}

// False for every slot when the code is out of range, since fields_of() is then empty.
bool has_field(ApiErrorCode code, FieldSlot slot) noexcept {
  for (const FieldInfo& field : fields_of(code)) {
    if (field.slot == slot) return true;
  }
  return false;
}

[[noreturn]] void no_such_field() noexcept { internal_fault("zolva: a field the ApiError variant does not have"); }

}  // namespace

// Message lies in second_ for BadRequest and BadResponse, but in first_ for a variant such as
// InvalidParams, where it is the only text.
const MaybeConstText* ApiError::text_slot(FieldSlot slot) const noexcept {
  // The integer slots are refused even where the variant has them, as Exited has ExitCode;
  // otherwise first_ would be handed out for them.
  if (!has_field(code_, slot) || slot == FieldSlot::ExitCode || slot == FieldSlot::Signum) no_such_field();
  return has_two_texts(code_) && slot == FieldSlot::Message ? &second_ : &first_;
}

// Both integer slots share integer_, so this check is what keeps an exit code from being read as a
// signal number.
void ApiError::check_integer(FieldSlot slot) const noexcept {
  if (!has_field(code_, slot) || (slot != FieldSlot::ExitCode && slot != FieldSlot::Signum)) no_such_field();
}

const MaybeConstText& ApiError::text(FieldSlot slot) const noexcept { return *text_slot(slot); }

std::int32_t ApiError::integer(FieldSlot slot) const noexcept {
  check_integer(slot);
  return integer_;
}

// text_slot() serves reading and writing and so returns a pointer to const. Casting that away is
// sound because this method is not const, and the text is a member of the object it was called on.
void ApiError::set_text(FieldSlot slot, MaybeConstText text) noexcept {
  *const_cast<MaybeConstText*>(text_slot(slot)) = std::move(text);
}

void ApiError::set_integer(FieldSlot slot, std::int32_t value) noexcept {
  check_integer(slot);
  integer_ = value;
}

ApiError ApiError::bad_response(MaybeConstText message) noexcept {
  ApiError error = of(ApiErrorCode::BadResponse);
  // Written straight to the members, following text_slot()'s layout for this variant: kind in
  // first_, message in second_.
  error.first_ = MaybeConstText::constant(kTypeErrorKind);
  error.second_ = std::move(message);
  return error;
}

}  // namespace zolva

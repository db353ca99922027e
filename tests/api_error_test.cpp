// SPDX-License-Identifier: MIT
#include "error/api_error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/child.h"

namespace zolva {
namespace {

// One variant as written out by hand. The views point at string literals, so they stay valid for
// the whole run, and a row's place in the table is the index its variant must have.
struct Row {
  std::string_view wire;
  std::string_view name;
  std::vector<std::string_view> fields;  // name:type
};

// The catalogue as the supervisor defines it, in index order.
const std::vector<Row> kCatalogue = {
    {"NOT_IMPLEMENTED", "NotImplemented", {}},
    {"INVALID_PARAMS", "InvalidParams", {"message:text"}},
    {"BAD_REQUEST", "BadRequest", {"kind:text", "message:text"}},
    {"BAD_RESPONSE", "BadResponse", {"kind:text", "message:text"}},
    {"EXISTS", "Exists", {}},
    {"NOT_FOUND", "NotFound", {}},
    {"NOT_STARTED", "NotStarted", {}},
    {"STARTED", "Started", {}},
    {"BAD_OBJECT", "BadObject", {"message:text"}},
    {"USER_NOT_FOUND", "UserNotFound", {}},
    {"COMMAND_NOT_FOUND", "CommandNotFound", {}},
    {"WATCHDOG", "Watchdog", {}},
    {"EXITED", "Exited", {"exit_code:int32"}},
    {"SIGNALED", "Signaled", {"signum:int32"}},
    {"PID_FILE", "PidFile", {"message:text"}},
    {"TASK_EXISTS", "TaskExists", {}},
    {"TASK_NOT_FOUND", "TaskNotFound", {}},
    {"TASK_INTERRUPTED", "TaskInterrupted", {}},
    {"TIMED_OUT", "TimedOut", {}},
    {"UNSUPPORTED", "Unsupported", {"message:text"}},
    {"DEP_NOT_SATISFIED", "DepNotSatisfied", {"name:text"}},
    {"CONFLICTS_WITH", "ConflictsWith", {"name:text"}},
    {"ACE_PARSE_ERROR", "AceParseError", {}},
    {"IO", "Io", {"message:text"}},
    {"INTERNAL", "Internal", {"message:text"}},
    {"CUSTOM", "Custom", {"message:text"}},
};

// Goes from index to wire code and back, so two variants sharing a code, or a row out of place,
// would show: 23 gives "IO", and "IO" must give 23 again.
TEST(ApiErrorCatalogue, IndexWireCodeAndNameAgreeBothWays) {
  // Fatal, because the loop casts every row number to an ApiErrorCode, and a table longer than the
  // enum would produce values that name no variant.
  ASSERT_EQ(kCatalogue.size(), kApiErrorVariantCount);
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    SCOPED_TRACE(kCatalogue[i].wire);
    const auto code = static_cast<ApiErrorCode>(i);
    EXPECT_EQ(wire_code(code), kCatalogue[i].wire);
    EXPECT_EQ(variant_name(code), kCatalogue[i].name);
    const std::optional<ApiErrorCode> back = code_from_wire(kCatalogue[i].wire);
    // Must stop here on a miss, since reading an empty optional below would be undefined.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(static_cast<std::size_t>(*back), i);
  }
}

// Covers wrong case, added blanks, codes cut short and codes with something appended, so neither
// prefix matching nor trimming would pass.
TEST(ApiErrorCatalogue, WireCodesMatchWholeAndExactly) {
  for (std::string_view wire : {"io", "Io", "IO ", " IO", "I", "", "EXISTSX", "NOT_IMPLEMENTE", "CUSTOM\n"}) {
    EXPECT_FALSE(code_from_wire(wire).has_value()) << '"' << wire << '"';
  }
  // The explicit length keeps the trailing NUL in the view. Built from the literal alone, the view
  // would end before the NUL and be "IO", which is a valid code.
  EXPECT_FALSE(code_from_wire(std::string_view("IO\0", 3)).has_value());
}

// The order matters beyond this table: the decoder takes array elements and integer keys by field
// position, so swapping kind and message would change what existing payloads mean.
TEST(ApiErrorCatalogue, FieldsInDeclarationOrder) {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    SCOPED_TRACE(kCatalogue[i].wire);
    std::vector<std::string> got;
    for (const FieldInfo& field : fields_of(static_cast<ApiErrorCode>(i))) {
      got.push_back(std::string(field.name()) + (field.type == FieldType::Text ? ":text" : ":int32"));
    }
    EXPECT_EQ(got, std::vector<std::string>(kCatalogue[i].fields.begin(), kCatalogue[i].fields.end()));
  }
}

// Longer than any small-string buffer, so an owned text lives on the heap and
// a leak or a wrong free shows under the sanitizers.
constexpr std::string_view kLong = "a text long enough to need its own allocation on the heap";

TEST(ApiErrorBadResponse, ConstantKindAndOwnedMessage) {
  {
    // The inner block destroys the error while the test is still running: the message has to be
    // freed and the constant kind must not be.
    ApiError error = ApiError::bad_response(kLong);
    EXPECT_EQ(error.code(), ApiErrorCode::BadResponse);
    EXPECT_TRUE(error.text(FieldSlot::Kind).is_constant());
    EXPECT_EQ(error.text(FieldSlot::Kind).view(), "TypeError");
    EXPECT_FALSE(error.text(FieldSlot::Message).is_constant());
    EXPECT_EQ(error.text(FieldSlot::Message).view(), kLong);
  }
  // Two values built apart share the one constant: nothing was copied.
  const ApiError a = ApiError::bad_response("");
  const ApiError b = ApiError::bad_response("");
  // Compares addresses, not contents. Two separate copies of "TypeError" would have equal text but
  // different addresses.
  EXPECT_EQ(a.text(FieldSlot::Kind).view().data(), b.text(FieldSlot::Kind).view().data());
  EXPECT_EQ(a.text(FieldSlot::Message).view(), "");
}

// Each variant keeps its own fields apart; asking for a field it does not
// have is a fault.
TEST(ApiErrorFields, EachVariantHoldsItsOwnFields) {
  ApiError request = ApiError::of(ApiErrorCode::BadRequest);
  request.set_text(FieldSlot::Kind, MaybeConstText::owned("k"));
  request.set_text(FieldSlot::Message, MaybeConstText::owned(kLong));
  // Both objects are destroyed at the end of the test, so a copy that merely shared the long
  // message would free it twice.
  const ApiError copy = request;
  EXPECT_EQ(copy.text(FieldSlot::Kind).view(), "k");
  EXPECT_EQ(copy.text(FieldSlot::Message).view(), kLong);
  ApiError io = ApiError::of(ApiErrorCode::Io);
  io.set_text(FieldSlot::Message, MaybeConstText::owned("m"));
  EXPECT_EQ(io.text(FieldSlot::Message).view(), "m");
  ApiError exited = ApiError::of(ApiErrorCode::Exited);
  // The lowest 32-bit value is written as a difference because the literal 2147483648 does not fit
  // an int before the minus is applied.
  exited.set_integer(FieldSlot::ExitCode, -2147483647 - 1);
  EXPECT_EQ(exited.integer(FieldSlot::ExitCode), -2147483647 - 1);

  // The fault aborts the whole process, so it is provoked in a child and the test goes on to check
  // how that child died.
  const test::ChildResult child = test::run_aborting_in_child([] {
    const ApiError exists = ApiError::of(ApiErrorCode::Exists);
    (void)exists.text(FieldSlot::Message);
  });
  EXPECT_TRUE(child.killed_by(SIGABRT));
  // Compared for equality, so the child may write nothing else to its error output.
  EXPECT_EQ(child.err, "zolva: a field the ApiError variant does not have\n");
}

}  // namespace
}  // namespace zolva

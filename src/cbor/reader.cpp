// SPDX-License-Identifier: MIT
// The head level of the reader: heads and typed headers, the look-ahead
// slot, the nesting budget, and stepping through maps and arrays.
#include "cbor/reader.h"

#include <bit>

namespace zolva::cbor {

namespace {

// Decodes the input one head at a time and steps callers through containers on top of that. A
// single slot, pending_, lets a caller look at a head and return it; read_head_in_full empties the
// slot before it takes more input. open_map and open_array take a unit of the nesting budget for a
// map or array, and next gives it back when it reports the end, so a container has to be stepped
// until next returns false.
constexpr std::uint64_t kDoubleQuietBit = std::uint64_t{1} << 51;
constexpr std::uint64_t kDoubleExponentMask = std::uint64_t{0x7ff} << 52;

// A NaN keeps its sign and its fraction bits at the top of the double's
// fraction, and is quiet.
double nan_to_double(std::uint64_t sign, std::uint64_t fraction, int fraction_bits) {
  // The shift lines the fraction up with the top of the double's 52 bits: half 0x7c01 has fraction
  // 1, shifted by 42, and becomes 0x7ff8040000000000.
  const std::uint64_t bits = (sign << 63) | kDoubleExponentMask | kDoubleQuietBit | (fraction << (52 - fraction_bits));
  return std::bit_cast<double>(bits);
}

double half_to_double(std::uint16_t half) {
  const std::uint64_t sign = half >> 15;
  const unsigned exponent = (half >> 10) & 0x1fu;
  const std::uint64_t fraction = half & 0x3ffu;
  if (exponent == 0x1f && fraction != 0) return nan_to_double(sign, fraction, 10);
  double magnitude;
  if (exponent == 0x1f) {
    magnitude = std::bit_cast<double>(kDoubleExponentMask);
  } else if (exponent == 0) {
    magnitude = static_cast<double>(fraction) * 0x1p-24;  // subnormal, exact
  } else {
    // Rebiases the exponent from 15 to 1023: 0x3c00 has exponent 15 and fraction 0, giving 1023
    // and so 1.0.
    magnitude = std::bit_cast<double>((std::uint64_t{exponent + (1023 - 15)} << 52) | (fraction << 42));
  }
  // Negating rather than multiplying out a sign keeps negative zero: 0x8000 gives -0.0.
  return sign != 0 ? -magnitude : magnitude;
}

double single_to_double(std::uint32_t single) {
  const std::uint64_t fraction = single & 0x7fffffu;
  // NaNs go by their bits, as a float conversion need not keep the fraction; other singles widen
  // exactly.
  if ((single & 0x7f800000u) == 0x7f800000u && fraction != 0) return nan_to_double(single >> 31, fraction, 23);
  return static_cast<double>(std::bit_cast<float>(single));
}

}  // namespace

// The argument is the float's raw bits. A width other than two or four bytes is taken as eight, so
// callers pass only float widths.
double widen_float(std::uint8_t additional, std::uint64_t argument) noexcept {
  if (additional == kAdditionalTwoBytes) return half_to_double(static_cast<std::uint16_t>(argument));
  if (additional == kAdditionalFourBytes) return single_to_double(static_cast<std::uint32_t>(argument));
  return std::bit_cast<double>(argument);
}

Reader::Reader(std::span<const std::uint8_t> input) noexcept : input_(input) {}

// The new reader takes over neither this one's position nor its budget or pending head.
Reader Reader::over(std::span<const std::uint8_t> part) const noexcept { return Reader(part); }

std::size_t Reader::position() const noexcept { return position_; }
unsigned Reader::budget() const noexcept { return budget_; }

ReadResult<Head> Reader::read_head_in_full() {
  if (pending_) {
    const Head head = *pending_;
    pending_.reset();
    return head;
  }
  Head head;
  // Noted before any byte is taken, so a syntax failure points at the head's first byte.
  head.offset = position_;
  ZOLVA_TRY(const auto initial, take(1));
  const auto major = static_cast<unsigned>(major_of(initial[0]));
  const std::uint8_t additional = additional_of(initial[0]);

  // Small values sit in the initial byte itself: 0x83 is an array of 3, while 0x19 0x01 0x00 takes
  // two more bytes for 256.
  std::uint64_t argument = additional;
  if (additional >= kAdditionalOneByte && additional <= kAdditionalEightBytes) {
    ZOLVA_TRY(const auto bytes, take(argument_width(additional)));
    argument = big_endian<std::uint64_t>(bytes);
  } else if (additional > kAdditionalEightBytes && additional < kAdditionalIndefinite) {
    return fail(Failure::syntax(head.offset));
  }
  const bool indefinite = additional == kAdditionalIndefinite;
  head.argument = indefinite ? 0 : argument;

  if (major < 7) {
    head.kind = kMajorKinds[major];
    // Integers and tags have no indefinite form; strings, arrays and maps do.
    if (indefinite && (major < 2 || major == 6)) return fail(Failure::syntax(head.offset));
    head.indefinite = indefinite;
    return head;
  }
  if (additional >= kAdditionalTwoBytes && additional <= kAdditionalEightBytes) {
    head.kind = HeadKind::Float;
    head.number = widen_float(additional, argument);
  } else {
    head.kind = additional == kAdditionalIndefinite ? HeadKind::Break : HeadKind::Simple;
  }
  return head;
}

void Reader::push_back(const Head& head) noexcept {
  if (pending_) [[unlikely]] {
    internal_fault("zolva: a head pushed back over another");
  }
  pending_ = head;
}

// Tags are dropped in a loop, so a long chain of them costs neither stack nor budget. A break is
// returned like other heads.
ReadResult<Head> Reader::read_kind_head() {
  for (;;) {
    ZOLVA_TRY(const Head head, read_head());
    if (head.kind != HeadKind::Tag) return head;
  }
}

ReadResult<void> Reader::enter() {
  if (!try_enter()) return fail(Failure::nesting());
  return Ok{};
}

void Reader::leave() noexcept { ++budget_; }

ReadResult<Container> Reader::open_map() {
  ZOLVA_TRY(const Head head, read_kind_head());
  if (head.kind != HeadKind::Map) return fail(Failure::invalid_type(found(head), Expected::Map));
  // Entered only once the kind fits, so a mismatch leaves the budget as it was.
  ZOLVA_CHECK(enter());
  return Container{head.indefinite, head.argument, false, {}};
}

ReadResult<Container> Reader::open_array() {
  ZOLVA_TRY(const Head head, read_kind_head());
  // A byte string is accepted as an array of unsigned integers. It takes no budget, and next
  // accordingly returns none for it.
  if (head.kind == HeadKind::Bytes) {
    Container container{false, 0, true, {}};
    Sink sink{&container.bytes, nullptr};
    ZOLVA_CHECK(read_in_pieces(head, sink));
    container.remaining = container.bytes.size();
    return container;
  }
  if (head.kind != HeadKind::Array) return fail(Failure::invalid_type(found(head), Expected::Array));
  ZOLVA_CHECK(enter());
  return Container{head.indefinite, head.argument, false, {}};
}

ReadResult<bool> Reader::next(Container& container) {
  if (container.from_bytes) {
    if (container.remaining == 0) return false;
    // Computed before the count drops: with 3 bytes, remaining 3, 2, 1 gives index 0, 1, 2.
    const std::size_t index = container.bytes.size() - static_cast<std::size_t>(container.remaining);
    --container.remaining;
    // Each byte is handed out as a made-up head. The caller must read it before calling next
    // again, or push_back faults on the full slot.
    push_back(Head{HeadKind::Unsigned, false, container.bytes[index], 0.0, position_});
    return true;
  }
  if (!container.indefinite) {
    if (container.remaining == 0) {
      // Calling next again after this false would give the unit back twice.
      leave();
      return false;
    }
    // For a map this counts pairs, so the caller reads a key and a value per call.
    --container.remaining;
    return true;
  }
  // Only the next head tells whether an indefinite container ends; a head other than a break
  // belongs to the element and goes back.
  ZOLVA_TRY(const Head head, read_head());
  if (head.kind == HeadKind::Break) {
    leave();
    return false;
  }
  push_back(head);
  return true;
}

// Consumes the head only when it is null or undefined. Tags are not skipped here, so a tagged null
// gives false with the tag still to be read.
ReadResult<bool> Reader::read_null() {
  ZOLVA_TRY(const Head head, read_head());
  if (head.kind == HeadKind::Simple && (head.argument == kSimpleNull || head.argument == kSimpleUndefined)) {
    return true;
  }
  push_back(head);
  return false;
}

Found found(const Head& head) noexcept {
  using Word = Found::Word;
  switch (head.kind) {
    case HeadKind::Unsigned: return Found::integer(false, head.argument);
    // The encoded value is -1 - argument, so its magnitude is argument + 1; 128 bits keep the
    // largest argument, 2^64 - 1, from wrapping to 0.
    case HeadKind::Negative: return Found::integer(true, UInt128{head.argument} + 1);
    case HeadKind::Float: return Found::floating(head.number);
    case HeadKind::Bytes: return Found::word(Word::Bytes);
    case HeadKind::Text: return Found::word(Word::String);
    case HeadKind::Array: return Found::word(Word::Sequence);
    case HeadKind::Map: return Found::word(Word::Map);
    case HeadKind::Tag: return Found::word(Word::Tag);
    case HeadKind::Break: return Found::word(Word::Break);
    case HeadKind::Simple: break;
  }
  switch (head.argument) {
    case kSimpleFalse: return Found::word(Word::False);
    case kSimpleTrue: return Found::word(Word::True);
    case kSimpleNull: return Found::word(Word::Null);
    case kSimpleUndefined: return Found::word(Word::Undefined);
    default: return Found::word(Word::Simple);
  }
}

}  // namespace zolva::cbor

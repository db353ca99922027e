// SPDX-License-Identifier: MIT
// The notify call's byte-level forms, which need neither the item tree nor
// the reader: the request laid out straight into its frame, and the two
// plainest answers, a plain "ok" and a plain error, taken straight from the
// bytes. Each gives what the general encoder (rpc/request.h) and decoder
// (rpc/response.h) give for the same bytes; the tests and fuzz targets hold
// them against those.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "cbor/head.h"
#include "error/api_error.h"
#include "rpc/request.h"
#include "rpc/response.h"

namespace zolva::rpc {

// Every notify request body starts with the same 62 bytes: the envelope up
// to the key "payload" of the parameters.
inline constexpr std::array<char, 62> kNotifyBodyPrefixBytes = cbor::WireWords<62>()
                                                                   .map(2)
                                                                   .text(kMethodKey)
                                                                   .text(kTriggerEventMethod)
                                                                   .text(kParamsKey)
                                                                   .map(2)
                                                                   .text(kIdKey)
                                                                   .text(kNotifyEvent)
                                                                   .text(kEventPayloadKey)
                                                                   .bytes();
inline constexpr std::string_view kNotifyBodyPrefix(kNotifyBodyPrefixBytes.data(), kNotifyBodyPrefixBytes.size());
static_assert(kNotifyBodyPrefix.size() == 62);

// 62, the name's text head (1 to 9 bytes) and the name.
std::size_t notify_body_size(std::size_t name_size) noexcept;
// Writes the body for `service_name` at `out`, which has room for
// notify_body_size() bytes; returns that size. The bytes are those of
// encode_notify_request().
std::size_t write_notify_body(std::uint8_t* out, std::string_view service_name) noexcept;

// The longest name write_short_notify_body() takes.
inline constexpr std::size_t kShortNameSize = 16;

// Copies `size` bytes (at most kShortNameSize) as two overlapping moves (or
// one byte, or none), without a call; returns whether every byte moved is
// ASCII, from the same loads.
[[gnu::always_inline]] inline bool copy_short_name(std::uint8_t* out, const std::uint8_t* in,
                                                   std::size_t size) noexcept {
  const auto overlapping = [&]<class Word>(Word) {
    Word first = 0;
    Word last = 0;
    __builtin_memcpy(&first, in, sizeof(Word));
    __builtin_memcpy(&last, in + size - sizeof(Word), sizeof(Word));
    __builtin_memcpy(out, &first, sizeof(Word));
    __builtin_memcpy(out + size - sizeof(Word), &last, sizeof(Word));
    return ((first | last) & static_cast<Word>(0x8080808080808080U)) == 0;
  };
  if (size >= 8) return overlapping(std::uint64_t{});
  if (size >= 4) return overlapping(std::uint32_t{});
  if (size >= 2) return overlapping(std::uint16_t{});
  if (size == 0) return true;
  out[0] = in[0];
  return in[0] < 0x80;
}

// The body for a name of at most kShortNameSize bytes that is all ASCII,
// written at `out` as write_notify_body() writes it: true. False for a name
// with another byte, which then still needs its UTF-8 check; `out` is left
// in any state. The ASCII check is the copy's own loads, so the common name
// costs no pass of its own.
[[gnu::always_inline]] inline bool write_short_notify_body(std::uint8_t* out, std::string_view name) noexcept {
  __builtin_memcpy(out, kNotifyBodyPrefix.data(), kNotifyBodyPrefix.size());
  out[kNotifyBodyPrefix.size()] = cbor::initial_byte(cbor::Major::Text, name.size());
  return copy_short_name(out + kNotifyBodyPrefix.size() + 1, reinterpret_cast<const std::uint8_t*>(name.data()),
                         name.size());
}
static_assert(cbor::head_size(kShortNameSize) == 1, "a short name's head is one byte");

// The answers that need no reader: {"status": "ok", "payload": null} and
// {"payload": null, "status": "ok"} in shortest form, with null or
// undefined, followed by anything (bytes after the map are never looked at).
inline constexpr std::array<char, 19> kPlainOkStatusFirstBytes =
    cbor::WireWords<19>().map(2).text(kStatusKey).text(kStatusOk).text(kPayloadKey).bytes();
inline constexpr std::array<char, 9> kPlainOkPayloadFirstBytes = cbor::WireWords<9>().map(2).text(kPayloadKey).bytes();
inline constexpr std::array<char, 10> kPlainStatusOkBytes =
    cbor::WireWords<10>().text(kStatusKey).text(kStatusOk).bytes();
inline constexpr std::string_view kPlainOkStatusFirst(kPlainOkStatusFirstBytes.data(), kPlainOkStatusFirstBytes.size());
inline constexpr std::string_view kPlainOkPayloadFirst(kPlainOkPayloadFirstBytes.data(),
                                                       kPlainOkPayloadFirstBytes.size());
inline constexpr std::string_view kPlainStatusOk(kPlainStatusOkBytes.data(), kPlainStatusOkBytes.size());
static_assert(kPlainOkStatusFirst.size() == 19 && kPlainOkPayloadFirst.size() == 9 && kPlainStatusOk.size() == 10);
bool is_plain_ok(std::span<const std::uint8_t> body) noexcept;

// The text of {"status": "ok", "payload": T} with T a definite text of valid
// UTF-8 and no other key, viewed where it stands in `body`; nothing for any
// other answer. The general decoder gives that text as the payload.
std::optional<std::string_view> plain_text_payload(std::span<const std::uint8_t> body) noexcept;

// {"status": "err", "payload": in the shortest form, the start of a plain
// error.
inline constexpr std::array<char, 20> kPlainErrorPrefixBytes =
    cbor::WireWords<20>().map(2).text(kStatusKey).text(kStatusErr).text(kPayloadKey).bytes();
inline constexpr std::string_view kPlainErrorPrefix(kPlainErrorPrefixBytes.data(), kPlainErrorPrefixBytes.size());
static_assert(kPlainErrorPrefix.size() == 20);

// An "err" answer in its plainest form, read straight from the bytes:
// {"status": "err", "payload": {"code": C, ...}} with the status first, a
// definite payload map whose first pair is the code, and after it pairs of
// a short ASCII text key and an ASCII text or a 32-bit-sized integer, each
// field once. Such an answer is decoded into `out`; anything else,
// including anything that would fail, is declined (false, `out` left in any
// state) and left to decode_response(), which gives the same ApiError for
// every answer taken here.
bool decode_plain_error(std::span<const std::uint8_t> body, ApiError& out);

}  // namespace zolva::rpc

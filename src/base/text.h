// SPDX-License-Identifier: MIT
// Text that is either owned or a constant that lives as long as the program,
// in one pointer: an owned text is a heap block holding its size and then its
// bytes; a constant is the address of a std::string_view with static storage,
// one byte on, so the pointer's low bit marks it (a string_view is at least
// 2-aligned).
// Releasing it frees only an owned text.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/memory.h"

namespace zolva {

class TextBuilder;

class MaybeConstText {
 public:
  MaybeConstText() noexcept = default;  // empty
  // `text` must have static storage; a temporary is refused.
  static MaybeConstText constant(const std::string_view& text) noexcept {
    return MaybeConstText(reinterpret_cast<const char*>(&text) + kConstantBit);
  }
  static MaybeConstText constant(const std::string_view&& text) = delete;
  static MaybeConstText owned(std::string_view text) {
    auto* block = static_cast<unsigned char*>(allocate(sizeof(std::size_t) + text.size()));
    const std::size_t size = text.size();
    std::memcpy(block, &size, sizeof size);
    if (size != 0) std::memcpy(block + sizeof size, text.data(), size);
    return MaybeConstText(reinterpret_cast<const char*>(block));
  }

  MaybeConstText(const MaybeConstText& other) : MaybeConstText(other.copy()) {}
  MaybeConstText(MaybeConstText&& other) noexcept : bits_(std::exchange(other.bits_, nullptr)) {}
  MaybeConstText& operator=(const MaybeConstText& other) {
    if (this != &other) *this = other.copy();
    return *this;
  }
  MaybeConstText& operator=(MaybeConstText&& other) noexcept {
    if (this != &other) {
      release();
      bits_ = std::exchange(other.bits_, nullptr);
    }
    return *this;
  }
  ~MaybeConstText() { release(); }

  bool is_constant() const noexcept { return (reinterpret_cast<std::uintptr_t>(bits_) & kConstantBit) != 0; }
  std::string_view view() const noexcept {
    if (bits_ == nullptr) return {};
    if (is_constant()) return *reinterpret_cast<const std::string_view*>(bits_ - kConstantBit);
    const auto* block = reinterpret_cast<const unsigned char*>(bits_);
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    return {reinterpret_cast<const char*>(block + sizeof size), size};
  }

 private:
  friend class TextBuilder;
  static constexpr std::size_t kConstantBit = 1;
  static_assert(alignof(std::string_view) > 1);

  explicit MaybeConstText(const char* bits) noexcept : bits_(bits) {}
  MaybeConstText copy() const {
    if (bits_ == nullptr || is_constant()) return MaybeConstText(bits_);
    return owned(view());
  }
  void release() noexcept {
    if (bits_ != nullptr && !is_constant()) deallocate(const_cast<char*>(bits_));
  }

  // An owned block, or the address of a constant's string_view plus one.
  const char* bits_ = nullptr;
};

static_assert(sizeof(MaybeConstText) == sizeof(void*));

// An owned text written in place: its block grows as it fills, and the
// finished text is taken as it stands, without a copy.
class TextBuilder {
 public:
  // Room for `room` bytes before the block first grows.
  explicit TextBuilder(std::size_t room) : block_(static_cast<char*>(allocate(kHeader + room))), capacity_(room) {}
  TextBuilder(const TextBuilder&) = delete;
  TextBuilder& operator=(const TextBuilder&) = delete;
  ~TextBuilder() { deallocate(block_); }

  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  // Where the text goes on, with at least `size` bytes up to limit();
  // commit() then takes the bytes written up to `end`. A block that is too
  // small grows in place of itself (reallocate()) to room for `grow` bytes,
  // or `size` if that is more: the caller says what the rest may need.
  char* room(std::size_t size, std::size_t grow = 0);
  const char* limit() const noexcept { return block_ + kHeader + capacity_; }
  void commit(const char* end) noexcept { size_ = static_cast<std::size_t>(end - (block_ + kHeader)); }

  MaybeConstText take() && noexcept {
    std::memcpy(block_, &size_, sizeof size_);
    return MaybeConstText(std::exchange(block_, nullptr));
  }

 private:
  static constexpr std::size_t kHeader = sizeof(std::size_t);  // an owned block's size field

  char* block_;
  std::size_t size_ = 0;
  std::size_t capacity_;
};

}  // namespace zolva

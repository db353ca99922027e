// SPDX-License-Identifier: MIT
// The machinery of a walk over nested containers without recursion: the
// levels entered and not yet complete, innermost last, at most one per unit
// of the nesting budget, and the values complete so far on one stack. A
// container's values stay on the stack until it closes and then go into it
// in one piece, so nothing is reserved from an announced length and every
// container is built at its exact size.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "base/memory.h"
#include "cbor/node.h"
#include "cbor/reader.h"

namespace zolva::cbor::detail {

// One container or tag entered.
struct Level {
  HeadKind kind;            // Array, Map or Tag
  bool indefinite;          // ends at a break rather than after `remaining`
  bool value_next;          // a map whose key is read and whose value is not
  std::uint64_t remaining;  // definite: elements or pairs not yet begun; a tag's number
  std::size_t first;        // where its values start on the stack
};

// The values complete so far. A container takes its values over by
// relocation, so dropping them only sets the size back; the values left when
// a walk ends early are destroyed with the stack.
template <class Value>
class ValueStack {
 public:
  ValueStack() = default;
  ValueStack(const ValueStack&) = delete;
  ValueStack& operator=(const ValueStack&) = delete;
  ~ValueStack() { values_.release(); }

  std::size_t size() const noexcept { return values_.size; }
  void push(Value&& value) { values_.push(std::move(value)); }
  // Room for one more value at the top: one is to be constructed in it at once.
  [[gnu::always_inline]] Value* next() { return values_.next(); }
  // The values from `first` on, for a container to take over.
  std::span<Value> from(std::size_t first) noexcept { return values_.view().subspan(first); }
  // After the values from `first` on were taken over.
  void drop_from(std::size_t first) noexcept { values_.size = first; }

 private:
  Children<Value> values_{nullptr, 0, 0};
};

// `Value` is what the walk builds; with `kKeeps` false the walk builds
// nothing and keeps no stack.
template <class Value, bool kKeeps>
class Levels {  // NOLINT(cppcoreguidelines-pro-type-member-init): levels_, see below
 public:
  bool empty() const noexcept { return depth_ == 0; }
  std::size_t depth() const noexcept { return depth_; }
  Level& innermost() noexcept { return levels_[depth_ - 1]; }

  void open(HeadKind kind, bool indefinite, std::uint64_t remaining) {
    // The reader's budget keeps its walks within the levels; so it does the
    // values it builds, which are all the buffered form holds.
    if (depth_ == levels_.size()) [[unlikely]] {
      internal_fault("zolva: a value nested beyond the nesting budget");
    }
    levels_[depth_++] = {kind, indefinite, false, remaining, stack_size()};
  }
  void put(Value&& value) {
    if constexpr (kKeeps) stack_.push(std::move(value));
  }
  // The innermost level's values, which its container takes over; then the
  // level is gone.
  std::span<Value> close() noexcept {
    const Level& level = levels_[--depth_];
    if constexpr (kKeeps) return stack_.from(level.first);
    return {};
  }
  // After close(): drops the values the container took.
  void drop_closed(std::size_t first) {
    if constexpr (kKeeps) stack_.drop_from(first);
  }
  std::size_t closed_first() const noexcept { return levels_[depth_].first; }

 private:
  std::size_t stack_size() const noexcept {
    if constexpr (kKeeps) return stack_.size();
    return 0;
  }

  // Written as levels are entered, never read before: left unset, as
  // filling it would cost each read more than the read itself.
  std::array<Level, kNestingBudget> levels_;
  std::size_t depth_ = 0;
  ValueStack<Value> stack_;  // unused when !kKeeps
};

}  // namespace zolva::cbor::detail

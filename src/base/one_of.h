// SPDX-License-Identifier: MIT
// detail::OneOf: room for one of several alternatives, the index of the one
// held, and the copy, move and destruction that act on it. Every sum type of
// the library keeps its alternatives in one, so none writes a special
// member by hand and none can forget an alternative in one: the special
// members are generated over the whole list.
//
// Two tagged unions are deliberately not on it, each for its size:
//   - the generic values of cbor/node.h (the item tree and the buffered
//     form): a tree of many small nodes, each 32 bytes of plain data that
//     moves by copying its bytes; ten kinds share four shapes of storage,
//     and a node's copy and destruction switch on the shape;
//   - MaybeConstText (base/text.h): one pointer, whose low bit tells a
//     constant from an owned block; an index beside it would double the
//     size of every text an ApiError holds.
//
// A sum type built on it
//   - names its alternatives by an `enum class ... : std::uint8_t` whose
//     values are the indices (the list may name a type twice, and Nothing
//     stands for an alternative that carries nothing), or keeps a tag of its
//     own next to the index where its meanings outnumber its shapes;
//   - constructs through named static functions, one per alternative;
//   - checks the index before get<I>(): taking an alternative the value does
//     not hold is a fault in the caller and calls internal_fault(), which
//     aborts with a message in every build.
// It is union-backed rather than std::variant: no exception path, no
// function-pointer tables (which would cost relocations), and an index of
// one byte whose tail padding the class built on it can use for its own
// small fields (`[[no_unique_address]]` or a base class).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

namespace zolva::detail {

// An alternative that carries nothing.
struct Nothing {};

template <std::size_t I, class First, class... Rest>
struct NthType {
  using Type = typename NthType<I - 1, Rest...>::Type;
};
template <class First, class... Rest>
struct NthType<0, First, Rest...> {
  using Type = First;
};

template <class... Ts>
class OneOf {
  static_assert(sizeof...(Ts) >= 2 && sizeof...(Ts) < 32);  // the masks below are 32-bit

 public:
  template <std::size_t I>
  using Type = typename NthType<I, Ts...>::Type;
  static constexpr std::size_t kCount = sizeof...(Ts);

  // The room is raw storage, filled by the constructor of the alternative.
  // NOLINTBEGIN(cppcoreguidelines-pro-type-member-init)
  template <std::size_t I, class... Args>
  explicit OneOf(std::in_place_index_t<I>, Args&&... args) noexcept(std::is_nothrow_constructible_v<Type<I>, Args...>)
      : index_(I) {
    std::construct_at(pointer<I>(), std::forward<Args>(args)...);
  }
  OneOf(const OneOf& other) : index_(other.index_) {
    for_held([&](auto i) { std::construct_at(pointer<i>(), *other.template pointer<i>()); });
  }
  OneOf(OneOf&& other) noexcept : index_(other.index_) { take(other); }
  // NOLINTEND(cppcoreguidelines-pro-type-member-init)
  OneOf& operator=(const OneOf& other) {
    if (this != &other) *this = OneOf(other);
    return *this;
  }
  OneOf& operator=(OneOf&& other) noexcept {
    if (this != &other) {
      destroy();
      index_ = other.index_;
      take(other);
    }
    return *this;
  }
  ~OneOf() { destroy(); }

  std::uint8_t index() const noexcept { return index_; }
  // Unchecked: the class built on this checks index() first.
  template <std::size_t I>
  Type<I>& get() noexcept {
    return *pointer<I>();
  }
  template <std::size_t I>
  const Type<I>& get() const noexcept {
    return *pointer<I>();
  }

 private:
  template <bool... Bits>
  static constexpr std::uint32_t mask() noexcept {
    std::uint32_t bits = 0;
    std::uint32_t bit = 1;
    for (const bool set : {Bits...}) {
      if (set) bits |= bit;
      bit <<= 1;
    }
    return bits;
  }
  // The alternatives with a destructor to run.
  static constexpr std::uint32_t kDestroyed = mask<!std::is_trivially_destructible_v<Ts>...>();

  template <std::size_t I>
  Type<I>* pointer() noexcept {
    return static_cast<Type<I>*>(static_cast<void*>(storage_));
  }
  template <std::size_t I>
  const Type<I>* pointer() const noexcept {
    return static_cast<const Type<I>*>(static_cast<const void*>(storage_));
  }

  // Calls `act` with the index of the alternative held, as a constant; the
  // last alternative is the one left when no other is held.
  template <std::size_t I = 0, class F>
  void for_held(F&& act) const {
    if constexpr (I + 1 == kCount) {
      act(std::integral_constant<std::size_t, I>());
    } else if (index_ == I) {
      act(std::integral_constant<std::size_t, I>());
    } else {
      for_held<I + 1>(act);
    }
  }

  // Each alternative is moved as its own type: copying the whole room as
  // bytes would read what a smaller alternative left uninitialised.
  void take(OneOf& other) noexcept {
    for_held([&](auto i) { std::construct_at(pointer<i>(), std::move(*other.template pointer<i>())); });
  }
  void destroy() noexcept {
    const auto destroy_held = [&](auto i) {
      if constexpr (!std::is_trivially_destructible_v<Type<i>>) std::destroy_at(pointer<i>());
    };
    constexpr std::uint32_t kAll = (std::uint32_t{1} << kCount) - 1;
    if constexpr (kDestroyed == kAll || kCount == 2) {
      for_held(destroy_held);
    } else if constexpr (kDestroyed != 0) {
      // One test of the mask in place of a comparison per alternative.
      if (((kDestroyed >> index_) & 1U) != 0) for_held(destroy_held);
    }
  }

  // An alternative that is a pointer takes the room of a pointer.
  alignas(Ts...) unsigned char storage_[std::max({sizeof(Ts)...})];  // NOLINT(bugprone-sizeof-expression)
  std::uint8_t index_;
};

}  // namespace zolva::detail

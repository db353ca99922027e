// SPDX-License-Identifier: MIT
// A small result type: a value or a failure, never both. Failures travel as
// values through the library; nothing throws.
//
// Sum types throughout the library take one shape, the one Result has here:
//   - a class whose alternative is an `enum class ... : std::uint8_t` tag,
//     returned by kind();
//   - the alternatives' payloads in an anonymous union (or one compact
//     payload the alternatives share), so the value is as large as its
//     largest alternative and no larger;
//   - named static constructors, one per alternative;
//   - accessors that check the tag: taking an alternative the value does not
//     hold is a fault in the caller and calls internal_fault(), which aborts
//     with a message in every build;
//   - copy, move and destruction that switch on the tag.
// A sum of two alternatives takes its storage and special members from
// detail::OneOf below, as Result does.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "memory.h"

namespace zolva {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class E>
Err<std::decay_t<E>> fail(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

struct Ok {};

namespace detail {
inline constexpr const char* kValueOfFailure = "zolva: the value of a failed result was taken";
inline constexpr const char* kFailureOfSuccess = "zolva: the failure of a successful result was taken";
// Result<void, E> holds this in place of a value.
struct Nothing {};
}  // namespace detail

namespace detail {

// One of two alternatives in a union, with the index of the one held (0 or
// 1, which the class built on it turns into its own enum class) and the
// special members that switch on it.
template <class A, class B>
class OneOf {
 protected:
  template <class... Args>
  explicit OneOf(std::in_place_index_t<0>, Args&&... args) : index_(0) {
    std::construct_at(&first_, std::forward<Args>(args)...);
  }
  template <class... Args>
  explicit OneOf(std::in_place_index_t<1>, Args&&... args) : index_(1) {
    std::construct_at(&second_, std::forward<Args>(args)...);
  }
  OneOf(const OneOf& other) : index_(other.index_) {
    if (index_ == 0) {
      std::construct_at(&first_, other.first_);
    } else {
      std::construct_at(&second_, other.second_);
    }
  }
  OneOf(OneOf&& other) noexcept : index_(other.index_) { take(other); }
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
  A& first() noexcept { return first_; }
  const A& first() const noexcept { return first_; }
  B& second() noexcept { return second_; }
  const B& second() const noexcept { return second_; }

 private:
  void take(OneOf& other) noexcept {
    if (index_ == 0) {
      std::construct_at(&first_, std::move(other.first_));
    } else {
      std::construct_at(&second_, std::move(other.second_));
    }
  }
  void destroy() noexcept {
    if (index_ == 0) {
      std::destroy_at(&first_);
    } else {
      std::destroy_at(&second_);
    }
  }

  union {
    A first_;
    B second_;
  };
  std::uint8_t index_;
};

}  // namespace detail

template <class T, class E>
class [[nodiscard]] Result : private detail::OneOf<std::conditional_t<std::is_void_v<T>, detail::Nothing, T>, E> {
  using Stored = std::conditional_t<std::is_void_v<T>, detail::Nothing, T>;
  using Base = detail::OneOf<Stored, E>;

 public:
  enum class Kind : std::uint8_t { Value, Failure };

  Result() noexcept requires std::is_void_v<T> : Base(std::in_place_index<0>) {}
  Result(Ok) noexcept  // NOLINT
      requires std::is_void_v<T> : Result() {}
  Result(Stored value)  // NOLINT
      requires(!std::is_void_v<T>)
      : Base(std::in_place_index<0>, std::move(value)) {}
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F>&& error) : Base(std::in_place_index<1>, std::move(error.error)) {}  // NOLINT

  Kind kind() const noexcept { return static_cast<Kind>(this->index()); }
  bool ok() const noexcept { return kind() == Kind::Value; }
  explicit operator bool() const noexcept { return ok(); }

  // The value: for a Result that is not ok, a fault (see above).
  Stored& value() & noexcept requires(!std::is_void_v<T>) { return checked_value(); }
  const Stored& value() const& noexcept requires(!std::is_void_v<T>) {
    return const_cast<Result*>(this)->checked_value();
  }
  Stored&& value() && noexcept requires(!std::is_void_v<T>) { return std::move(checked_value()); }
  Stored* operator->() noexcept requires(!std::is_void_v<T>) { return &checked_value(); }
  const Stored* operator->() const noexcept requires(!std::is_void_v<T>) {
    return &const_cast<Result*>(this)->checked_value();
  }
  Stored& operator*() & noexcept requires(!std::is_void_v<T>) { return checked_value(); }
  const Stored& operator*() const& noexcept requires(!std::is_void_v<T>) {
    return const_cast<Result*>(this)->checked_value();
  }

  // The failure: for a Result that is ok, a fault.
  E& error() & noexcept { return checked_error(); }
  const E& error() const& noexcept { return const_cast<Result*>(this)->checked_error(); }
  E&& error() && noexcept { return std::move(checked_error()); }

 private:
  Stored& checked_value() noexcept {
    if (!ok()) [[unlikely]] {
      internal_fault(detail::kValueOfFailure);
    }
    return this->first();
  }
  E& checked_error() noexcept {
    if (ok()) [[unlikely]] {
      internal_fault(detail::kFailureOfSuccess);
    }
    return this->second();
  }
};

}  // namespace zolva

// Propagates a failure from an expression yielding a Result, else binds the value.
#define ZOLVA_CONCAT_INNER(a, b) a##b
#define ZOLVA_CONCAT(a, b) ZOLVA_CONCAT_INNER(a, b)
// `tmp` is a name and `decl` a declaration: neither may stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZOLVA_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                           \
  if (!tmp.ok()) return ::zolva::fail(std::move(tmp).error()); \
  decl = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
#define ZOLVA_TRY(decl, expr) ZOLVA_TRY_IMPL(ZOLVA_CONCAT(zolva_try_, __LINE__), decl, expr)
#define ZOLVA_CHECK(expr)                                                                      \
  do {                                                                                         \
    auto zolva_check_result = (expr);                                                          \
    if (!zolva_check_result.ok()) return ::zolva::fail(std::move(zolva_check_result).error()); \
  } while (0)

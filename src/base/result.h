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

template <class T, class E>
class [[nodiscard]] Result {
  using Stored = std::conditional_t<std::is_void_v<T>, detail::Nothing, T>;

 public:
  enum class Kind : std::uint8_t { Value, Failure };

  Result() noexcept requires std::is_void_v<T> : kind_(Kind::Value) { std::construct_at(&value_); }
  Result(Ok) noexcept  // NOLINT
      requires std::is_void_v<T> : Result() {}
  Result(Stored value)  // NOLINT
      requires(!std::is_void_v<T>)
      : kind_(Kind::Value) {
    std::construct_at(&value_, std::move(value));
  }
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F>&& error) : kind_(Kind::Failure) {  // NOLINT
    std::construct_at(&error_, std::move(error.error));
  }

  Result(Result&& other) noexcept : kind_(other.kind_) {
    if (kind_ == Kind::Value) {
      std::construct_at(&value_, std::move(other.value_));
    } else {
      std::construct_at(&error_, std::move(other.error_));
    }
  }
  Result(const Result& other) : kind_(other.kind_) {
    if (kind_ == Kind::Value) {
      std::construct_at(&value_, other.value_);
    } else {
      std::construct_at(&error_, other.error_);
    }
  }
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      destroy();
      std::construct_at(this, std::move(other));
    }
    return *this;
  }
  Result& operator=(const Result& other) {
    if (this != &other) {
      Result copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  ~Result() { destroy(); }

  Kind kind() const noexcept { return kind_; }
  bool ok() const noexcept { return kind_ == Kind::Value; }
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
    if (kind_ != Kind::Value) [[unlikely]] {
      internal_fault(detail::kValueOfFailure);
    }
    return value_;
  }
  E& checked_error() noexcept {
    if (kind_ != Kind::Failure) [[unlikely]] {
      internal_fault(detail::kFailureOfSuccess);
    }
    return error_;
  }
  void destroy() noexcept {
    if (kind_ == Kind::Value) {
      std::destroy_at(&value_);
    } else {
      std::destroy_at(&error_);
    }
  }

  union {
    Stored value_;
    E error_;
  };
  Kind kind_;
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

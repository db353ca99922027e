// SPDX-License-Identifier: MIT
// A small result type: a value or a failure, never both. Failures travel as
// values through the library; nothing throws.
//
// Result is a sum of two on detail::OneOf (one_of.h), as every sum type
// of the library is.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/memory.h"
#include "base/one_of.h"

namespace zolva {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

// Refers to the failure rather than holding it: the result being built
// takes it straight from the caller's value (copied from an lvalue, moved
// from an rvalue), without a move through a holder in between. It lives as
// long as the statement that returns it.
template <class E>
Err<E&&> fail(E&& error) {
  return Err<E&&>{std::forward<E>(error)};
}

struct Ok {};

template <class T, class E>
class Result;

namespace detail {
// The failure of `result`, handed on to a Result of another value type: one
// shared conversion per pair of types instead of the moves written out at
// every place a failure is passed up.
template <class R>
struct FailureOf {
  R* result;
};
inline constexpr const char* kValueOfFailure = "zolva: the value of a failed result was taken";
inline constexpr const char* kFailureOfSuccess = "zolva: the failure of a successful result was taken";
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
  Result(Err<F>&& error) : Base(std::in_place_index<1>, std::forward<F>(error.error)) {}  // NOLINT
  template <class U, class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(detail::FailureOf<Result<U, F>> failed)  // NOLINT
      : Base(std::in_place_index<1>, std::move(failed.result->unchecked_error())) {}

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
  template <class, class>
  friend class Result;

  Stored& checked_value() noexcept {
    if (!ok()) [[unlikely]] {
      internal_fault(detail::kValueOfFailure);
    }
    return this->template get<0>();
  }
  // Only for a result known to have failed: ZOLVA_TRY and ZOLVA_CHECK hand
  // on a failure they have just seen, so a second test would only add code.
  E& unchecked_error() noexcept { return this->template get<1>(); }
  E& checked_error() noexcept {
    if (ok()) [[unlikely]] {
      internal_fault(detail::kFailureOfSuccess);
    }
    return this->template get<1>();
  }
};

}  // namespace zolva

// Propagates a failure from an expression yielding a Result, else binds the value.
#define ZOLVA_CONCAT_INNER(a, b) a##b
#define ZOLVA_CONCAT(a, b) ZOLVA_CONCAT_INNER(a, b)
// `tmp` is a name and `decl` a declaration: neither may stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ZOLVA_TRY_IMPL(tmp, decl, expr)                                  \
  auto tmp = (expr);                                                     \
  if (!tmp.ok()) return ::zolva::detail::FailureOf<decltype(tmp)>{&tmp}; \
  decl = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
#define ZOLVA_TRY(decl, expr) ZOLVA_TRY_IMPL(ZOLVA_CONCAT(zolva_try_, __LINE__), decl, expr)
#define ZOLVA_CHECK(expr)                                                                   \
  do {                                                                                      \
    auto zolva_check_result = (expr);                                                       \
    if (!zolva_check_result.ok())                                                           \
      return ::zolva::detail::FailureOf<decltype(zolva_check_result)>{&zolva_check_result}; \
  } while (0)

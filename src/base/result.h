// SPDX-License-Identifier: MIT
// A small result type: a value or a failure, never both. Failures travel as
// values through the library; nothing throws.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "memory.h"

namespace zolva {

namespace detail {
// Taking the value of a failure, or the failure of a success, is a fault in
// the caller: it aborts with a message in every build rather than reading
// the wrong alternative.
template <std::size_t I, class V>
constexpr auto& checked_get(V& state) noexcept {
  auto* alternative = std::get_if<I>(&state);
  if (alternative == nullptr) [[unlikely]] {
    internal_fault(I == 0 ? "zolva: the value of a failed result was taken"
                          : "zolva: the failure of a successful result was taken");
  }
  return *alternative;
}
}  // namespace detail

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

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F>&& error) : state_(std::in_place_index<1>, std::move(error.error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & noexcept { return detail::checked_get<0>(state_); }
  const T& value() const& noexcept { return detail::checked_get<0>(state_); }
  T&& value() && noexcept { return std::move(detail::checked_get<0>(state_)); }
  T* operator->() noexcept { return &detail::checked_get<0>(state_); }
  const T* operator->() const noexcept { return &detail::checked_get<0>(state_); }
  T& operator*() & noexcept { return value(); }
  const T& operator*() const& noexcept { return value(); }

  E& error() & noexcept { return detail::checked_get<1>(state_); }
  const E& error() const& noexcept { return detail::checked_get<1>(state_); }
  E&& error() && noexcept { return std::move(detail::checked_get<1>(state_)); }

 private:
  std::variant<T, E> state_;
};

// Result<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Ok) {}  // NOLINT
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F>&& error) : state_(std::in_place_index<1>, std::move(error.error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  E& error() & noexcept { return detail::checked_get<1>(state_); }
  const E& error() const& noexcept { return detail::checked_get<1>(state_); }
  E&& error() && noexcept { return std::move(detail::checked_get<1>(state_)); }

 private:
  std::variant<std::monostate, E> state_;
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

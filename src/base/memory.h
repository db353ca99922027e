// SPDX-License-Identifier: MIT
// Every allocation the library makes goes through allocate(): a failure is
// fatal (diagnostic on stderr, then abort), so no code path has to handle it.
// The one exception is the response body, whose size the peer dictates; it
// uses try_allocate() and turns a failure into a size-limit failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zolva {

[[noreturn]] void allocation_failed(std::size_t size) noexcept;
// Writes `message` and a newline to standard error, then aborts: for faults
// in the library's own logic, which no input can cause.
[[noreturn]] void internal_fault(std::string_view message) noexcept;

void* allocate(std::size_t size) noexcept;  // never returns null
void deallocate(void* pointer) noexcept;
// The block at `pointer` (from allocate()) with room for `size` bytes, its
// bytes kept; a large block grows where it is mapped, without a copy beside
// it. Never returns null.
void* reallocate(void* pointer, std::size_t size) noexcept;
// Null on failure; the memory is not filled (the body is read over all of it).
void* try_allocate(std::size_t size) noexcept;

template <class T>
struct Allocator {
  using value_type = T;

  Allocator() noexcept = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  // T may itself be a pointer: sizeof(T) is the size of one element either way.
  T* allocate(std::size_t count) noexcept {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {  // NOLINT(bugprone-sizeof-expression)
      allocation_failed(std::numeric_limits<std::size_t>::max());
    }
    return static_cast<T*>(zolva::allocate(count * sizeof(T)));  // NOLINT(bugprone-sizeof-expression)
  }
  void deallocate(T* pointer, std::size_t) noexcept { zolva::deallocate(pointer); }

  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;
template <class T>
using Vector = std::vector<T, Allocator<T>>;
using Bytes = Vector<std::uint8_t>;

inline String make_string(std::string_view text) { return String(text.data(), text.size()); }

}  // namespace zolva

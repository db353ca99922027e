// SPDX-License-Identifier: MIT
// Counts heap allocations by replacing malloc and its relatives in the
// program that includes this header (in one source file only; never with a
// sanitizer that brings its own allocator). Each replacement forwards to the
// C library's own allocator. Only the calling thread is counted, and only
// inside count_allocations(), heap_use() or heap_peak().
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace zolva::bench {
namespace detail {
inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;
inline thread_local std::size_t bytes = 0;
// Bytes held in blocks (their usable size) counted from the start of
// heap_peak(), and the most held at once; a block grows in place of itself
// in a realloc, as the C library grows a mapped one.
inline thread_local long long held = 0;
inline thread_local long long most_held = 0;
inline void count(std::size_t size) noexcept {
  if (counting) {
    ++allocations;
    bytes += size;
  }
}
inline void hold(void* pointer) noexcept {
  if (counting && pointer != nullptr) {
    held += static_cast<long long>(malloc_usable_size(pointer));
    most_held = std::max(most_held, held);
  }
}
inline void release(void* pointer) noexcept {
  if (counting && pointer != nullptr) held -= static_cast<long long>(malloc_usable_size(pointer));
}
}  // namespace detail

struct HeapUse {
  std::size_t allocations = 0;
  std::size_t bytes = 0;  // requested in all, whatever was freed again
};

// The heap allocations `body` makes on this thread, and their bytes.
template <class Body>
HeapUse heap_use(Body&& body) {
  detail::allocations = 0;
  detail::bytes = 0;
  detail::counting = true;
  body();
  detail::counting = false;
  return {detail::allocations, detail::bytes};
}

// The most heap `body` holds at once on this thread, beyond what was held
// before it: blocks freed inside it that were allocated before count
// against it, so the figure is an upper bound of its own.
template <class Body>
std::size_t heap_peak(Body&& body) {
  detail::held = 0;
  detail::most_held = 0;
  detail::counting = true;
  body();
  detail::counting = false;
  return static_cast<std::size_t>(detail::most_held);
}

template <class Body>
std::size_t count_allocations(Body&& body) {
  return heap_use(body).allocations;
}

}  // namespace zolva::bench

extern "C" {
void* malloc(std::size_t size) {
  zolva::bench::detail::count(size);
  void* pointer = __libc_malloc(size);
  zolva::bench::detail::hold(pointer);
  return pointer;
}
void* calloc(std::size_t count, std::size_t size) {
  zolva::bench::detail::count(count * size);
  void* pointer = __libc_calloc(count, size);
  zolva::bench::detail::hold(pointer);
  return pointer;
}
void* realloc(void* pointer, std::size_t size) {
  zolva::bench::detail::count(size);
  zolva::bench::detail::release(pointer);
  void* grown = __libc_realloc(pointer, size);
  // A failed realloc keeps the old block.
  zolva::bench::detail::hold(grown != nullptr || size == 0 ? grown : pointer);
  return grown;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  zolva::bench::detail::count(size);
  void* pointer = __libc_memalign(alignment, size);
  zolva::bench::detail::hold(pointer);
  return pointer;
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  zolva::bench::detail::count(size);
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  zolva::bench::detail::hold(pointer);
  *out = pointer;
  return 0;
}
void free(void* pointer) {
  zolva::bench::detail::release(pointer);
  __libc_free(pointer);
}
}

// SPDX-License-Identifier: MIT
// Counts heap allocations by replacing malloc and its relatives in the
// program that includes this header (in one source file only; never with a
// sanitizer that brings its own allocator). Each replacement forwards to the
// C library's own allocator. Only the calling thread is counted, and only
// inside count_allocations() or heap_use().
#pragma once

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
inline void count(std::size_t size) noexcept {
  if (counting) {
    ++allocations;
    bytes += size;
  }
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

template <class Body>
std::size_t count_allocations(Body&& body) {
  return heap_use(body).allocations;
}

}  // namespace zolva::bench

extern "C" {
void* malloc(std::size_t size) {
  zolva::bench::detail::count(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  zolva::bench::detail::count(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
  zolva::bench::detail::count(size);
  return __libc_realloc(pointer, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  zolva::bench::detail::count(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  zolva::bench::detail::count(size);
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}
void free(void* pointer) { __libc_free(pointer); }
}

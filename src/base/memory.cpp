// SPDX-License-Identifier: MIT
#include "base/memory.h"

#include <unistd.h>

#include <cstdlib>

namespace zolva {

namespace {

// Formats without allocating: this runs when memory has just run out.
std::size_t format_decimal(std::size_t value, char* end) noexcept {
  // Digits are filled in backwards from `end`, so the caller's buffer needs room for the longest
  // value; the text starts at `end` minus the returned count.
  char* cursor = end;
  // Tests after the first digit, so 0 still gives "0".
  do {
    *--cursor = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return static_cast<std::size_t>(end - cursor);
}

// One write may take only part of the data, so it repeats with the rest; an error ends it quietly,
// as the callers abort next anyway.
void write_all_stderr(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) {
      return;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

void allocation_failed(std::size_t size) noexcept {
  static constexpr char kPrefix[] = "memory allocation of ";
  static constexpr char kSuffix[] = " bytes failed\n";
  // 20 digits hold the largest 64-bit size, 18446744073709551615.
  char message[sizeof(kPrefix) + 20 + sizeof(kSuffix)];
  std::size_t length = 0;
  for (char c : std::string_view(kPrefix)) message[length++] = c;
  char digits[20];
  std::size_t count = format_decimal(size, digits + sizeof(digits));
  // The digits sit at the end of the buffer: for 4096, count is 4 and copying starts at
  // digits[16].
  for (std::size_t i = 0; i < count; ++i) message[length++] = digits[sizeof(digits) - count + i];
  for (char c : std::string_view(kSuffix)) message[length++] = c;
  write_all_stderr(message, length);
  std::abort();
}

void internal_fault(std::string_view message) noexcept {
  write_all_stderr(message.data(), message.size());
  write_all_stderr("\n", 1);
  std::abort();
}

void* allocate(std::size_t size) noexcept {
  // malloc(0) may return null; a zero-byte request still needs a unique pointer.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) {
    allocation_failed(size);
  }
  return pointer;
}

// Null is accepted: a TextBuilder emptied by take() passes it here.
void deallocate(void* pointer) noexcept { std::free(pointer); }

// Size 0 becomes 1 because realloc() to zero may free the block and return null.
void* reallocate(void* pointer, std::size_t size) noexcept {
  void* grown = std::realloc(pointer, size == 0 ? 1 : size);
  if (grown == nullptr) {
    allocation_failed(size);
  }
  return grown;
}

void* try_allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

}  // namespace zolva

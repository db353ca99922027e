// SPDX-License-Identifier: MIT
// The C++ library's throw helpers, for the shared library only. The library
// is built without exceptions, but the standard containers still call these
// on impossible requests; the static C++ runtime's versions would drag the
// whole exception machinery into libzolva.so, with an emergency pool that is
// allocated when the library is loaded. Here each one ends the process.
#include <bits/functexcept.h>

#include <cstdlib>
#include <limits>

#include "base/memory.h"

namespace {

// A container asked to grow past its maximum size: an allocation that can
// never succeed, reported like any other.
[[noreturn]] void impossible_size() noexcept { zolva::allocation_failed(std::numeric_limits<std::size_t>::max()); }

}  // namespace

// Defining these is the point: they replace the runtime's own definitions.
namespace std {  // NOLINT(cert-dcl58-cpp)

void __throw_bad_alloc() { impossible_size(); }
void __throw_bad_array_new_length() { impossible_size(); }
void __throw_length_error(const char*) { impossible_size(); }

void __throw_logic_error(const char*) { std::abort(); }
void __throw_invalid_argument(const char*) { std::abort(); }
void __throw_out_of_range(const char*) { std::abort(); }
// Variadic because <bits/functexcept.h> declares it so.
void __throw_out_of_range_fmt(const char*, ...) { std::abort(); }  // NOLINT(cert-dcl50-cpp)
void __throw_system_error(int) { std::abort(); }
void __throw_bad_function_call() { std::abort(); }

}  // namespace std

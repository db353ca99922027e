// SPDX-License-Identifier: MIT
// How often this process has computed each of the library's two one-time
// values: for tests only, so the declarations stay out of the library's
// headers. The library defines them beside its slots (build/manifest.cpp,
// build/socket_path.cpp); each is 0 before the first call and 1 after it.
#pragma once

#include <cstdint>

namespace zolva::build {

std::uint32_t build_manifest_decodes() noexcept;
std::uint32_t supervisor_socket_path_computations() noexcept;

}  // namespace zolva::build

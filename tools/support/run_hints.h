// SPDX-License-Identifier: MIT
// What a readiness test run that ended without a notification most likely
// means, for the hint under its last line.
#pragma once

#include <string>
#include <string_view>

namespace zolva::tools {

// A connection that brought nothing from the command: the library closes
// so when the service has no name it can send.
inline constexpr std::string_view kEmptyConnectionHint =
    "a service connects and sends nothing when its ZOLVA_SERVICE is unset or not UTF-8: keep ZOLVA_SERVICE, as "
    "zolva-listen sets it, in the environment of the process that notifies";

// An exit with status 0 and not a connection before it.
inline constexpr std::string_view kForkingHint = "a command that starts a daemon and exits 0 needs --forking";

inline constexpr std::string_view kOptionalLibraryHint =
    "it is built to notify through libzolva.so.0 where that is installed, and no libzolva.so.0 with its Zolva_Notify "
    "is found here: "
    "install it, or give its directory in LD_LIBRARY_PATH";

// Whether `command` (a path, or a name looked up in PATH) is a program
// built with zolva-optional.h, which carries a dlopen note naming
// libzolva.so.0, and the loader does not find that library or its
// Zolva_Notify: such a program runs on without notifying and without a
// connection.
bool optional_library_missing(const std::string& command);

}  // namespace zolva::tools

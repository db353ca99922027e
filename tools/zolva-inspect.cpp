// SPDX-License-Identifier: MIT
// zolva-inspect: decodes CBOR the way the library does and prints the result.
//   zolva-inspect COMMAND [--hex] [--max-size BYTES] [FILE]
#include <cstdint>
#include <string>

#include "support/inspect.h"

namespace zolva::tools {
int item_command(Input input);
int buffered_command(Input input);
int reencode_command(Input input);
int manifest_command(Input input);
Input embedded_manifest();
int response_command(Input input);
}  // namespace zolva::tools

namespace {

using zolva::tools::Command;

// The help, the default --max-size from its constant.
std::string help_text() {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  static_assert(zolva::tools::kDefaultMaxSize % kMiB == 0, "--help gives the default --max-size in whole MiB");
  return "Decodes CBOR the way libzolva does and prints one line. Reads FILE, or\n"
         "standard input when FILE is absent or -.\n"
         "\n"
         "options:\n"
         "  --hex       the input is hex text (whitespace ignored)\n"
         "  --max-size BYTES\n"
         "              refuse input of more than BYTES bytes, as read (hex text\n"
         "              included) (default: " +
         std::to_string(zolva::tools::kDefaultMaxSize) + ", " + std::to_string(zolva::tools::kDefaultMaxSize / kMiB) +
         " MiB)\n"
         "  -h, --help  print this help\n"
         "  --version   print the version\n";
}

// One entry per subcommand; each lives in its own file under support/.
constexpr Command kCommands[] = {
    {"item",
     "      the first item, read into the item tree, in diagnostic notation:\n"
     "      decimal integers, h'..' bytes, JSON strings, N(item) tags, [a, b], {k: v}\n",
     zolva::tools::item_command},
    {"buffered",
     "      the first item read into the buffered form (the response payload's\n"
     "      form when it comes before the status), in diagnostic notation\n",
     zolva::tools::buffered_command},
    {"reencode", "      the first item read and written back, as hex\n", zolva::tools::reencode_command},
    {"manifest",
     "      a build manifest: FILE, or without FILE the one built into the library\n"
     "      (--hex applies to FILE only); one line field=VALUE per field, VALUE as\n"
     "      compact JSON: env_vars as an object sorted by key, early_cmds as an\n"
     "      array, null for an absent value\n",
     zolva::tools::manifest_command, zolva::tools::embedded_manifest},
    {"response",
     "      a response body judged as the notify call judges it: \"success\",\n"
     "      \"supervisor-error VARIANT name=VALUE ...\" or a \"failure ...\" line\n",
     zolva::tools::response_command},
};

}  // namespace

int main(int argc, char** argv) {
  return zolva::tools::run(argc, argv, kCommands, help_text(),
                           zolva::tools::status_help(zolva::tools::kInspectStatuses));
}

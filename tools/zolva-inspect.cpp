// SPDX-License-Identifier: MIT
// zolva-inspect: decodes CBOR the way the library does and prints the result.
//   zolva-inspect COMMAND [--hex] [FILE]
#include "support/inspect.h"

namespace zolva::inspect {
int item_command(Input input);
int buffered_command(Input input);
int reencode_command(Input input);
int manifest_command(Input input);
Input embedded_manifest();
extern const char kManifestHelp[];
int response_command(Input input);
}  // namespace zolva::inspect

namespace {

// One entry per subcommand; each lives in its own file under support/.
constexpr zolva::inspect::Command kCommands[] = {
    {"item", zolva::inspect::item_command},
    {"buffered", zolva::inspect::buffered_command},
    {"reencode", zolva::inspect::reencode_command},
    {"manifest", zolva::inspect::manifest_command, zolva::inspect::embedded_manifest, zolva::inspect::kManifestHelp},
    {"response", zolva::inspect::response_command},
};

}  // namespace

int main(int argc, char** argv) { return zolva::inspect::run(argc, argv, kCommands); }

// SPDX-License-Identifier: MIT
// The generic subcommands: the first item read into the item tree or the
// buffered form and printed, or read and written back as hex.
#include <array>

#include "base/hex.h"
#include "cbor/buffered.h"
#include "cbor/reader.h"
#include "cbor/writer.h"
#include "support/inspect.h"

namespace zolva::tools {

namespace {

template <class Read>
int with_reader(Input input, Read&& read) {
  std::array<std::uint8_t, cbor::kScratchSize> scratch{};
  cbor::Reader reader(input, scratch);
  return read(reader);
}

int print_item(const cbor::Item& item) {
  std::string line;
  append_diagnostic(line, item);
  return print_line(line);
}

}  // namespace

int item_command(Input input) {
  return with_reader(input, [](cbor::Reader& reader) {
    auto item = reader.read_item();
    return item ? print_item(*item) : print_failure(item.error());
  });
}

int buffered_command(Input input) {
  return with_reader(input, [](cbor::Reader& reader) {
    auto buffered = cbor::read_buffered(reader);
    return buffered ? print_item(cbor::to_item(std::move(*buffered))) : print_failure(buffered.error());
  });
}

int reencode_command(Input input) {
  return with_reader(input, [](cbor::Reader& reader) {
    auto item = reader.read_item();
    if (!item) return print_failure(item.error());
    Bytes written;
    cbor::write_item(written, *item);
    std::string line;
    append_hex(line, written);
    return print_line(line);
  });
}

}  // namespace zolva::tools

// SPDX-License-Identifier: MIT
// The reader side by side with libcbor (and nlohmann-json for reference) on
// one generated document of about 8 MB: maps, arrays, texts, integers and
// floats. The item tree against cbor_load, skipping against libcbor's
// streaming decoder with empty callbacks.
//
// Besides the benchmarks:
//   reader_bench --write-document=FILE   writes the document
//   reader_bench --libcbor-peak=FILE     loads FILE with cbor_load and prints
//                                        the peak resident size (KiB)
#include <benchmark/benchmark.h>
#include <cbor.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cbor/reader.h"
#include "cbor/writer.h"

namespace {

using zolva::Bytes;
using zolva::cbor::Major;

// A floor on the encoded records, not an exact size: the record that reaches or passes it is kept
// whole, and the framing of the outer map comes on top.
constexpr std::size_t kDocumentSize = 8u << 20;
constexpr std::string_view kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};

// Appends one record whose contents depend on i alone, so every run yields the same document. CBOR
// heads announce how much follows: the 7 must equal the number of key/value pairs written below,
// and likewise for each nested array and map.
void write_record(Bytes& out, std::uint64_t i) {
  using zolva::cbor::write_float;
  using zolva::cbor::write_head;
  using zolva::cbor::write_text;
  write_head(out, Major::Map, 7);
  write_text(out, "id");
  write_head(out, Major::Unsigned, i);
  write_text(out, "name");
  std::string name = "record-" + std::to_string(i);
  // Varies the text length so that both one-byte and two-byte heads occur: i = 1 gives "record-1x"
  // (9 bytes), i = 31 gives 40 bytes, past the 23 that fit in a one-byte head.
  name.append(i % 32, 'x');
  write_text(out, name);
  write_text(out, "score");
  write_float(out, static_cast<double>(i) * 0.37 + 0.1);
  write_text(out, "delta");
  // CBOR stores a negative integer as -1 - n, so for i = 1 the argument 7919 stands for -7920.
  write_head(out, Major::Negative, (i * 7919) % 100000);
  write_text(out, "tags");
  write_head(out, Major::Array, 3);
  // The index wraps round the word list: i = 6 gives eta, theta, alpha.
  for (std::uint64_t k = 0; k < 3; ++k) write_text(out, kWords[(i + k) % std::size(kWords)]);
  write_text(out, "values");
  write_head(out, Major::Array, 8);
  // The product is 64-bit, and each step drops four more bits, which mixes integer widths in one
  // array: for i = 1 the values run from 2654435761 down to 9.
  for (std::uint64_t k = 0; k < 8; ++k) write_head(out, Major::Unsigned, (i * 2654435761u) >> (k * 4));
  write_text(out, "point");
  write_head(out, Major::Map, 2);
  write_text(out, "x");
  write_float(out, static_cast<double>(i % 1000) / 8.0);
  write_text(out, "y");
  write_float(out, -static_cast<double>(i % 977) * 1.1);
}

// {"records": [...], "count": n}
std::vector<std::uint8_t> make_document() {
  // The records go into a buffer of their own because the array head, which precedes them, needs
  // their count.
  Bytes records;
  std::uint64_t count = 0;
  while (records.size() < kDocumentSize) write_record(records, count++);
  Bytes out;
  zolva::cbor::write_head(out, Major::Map, 2);
  zolva::cbor::write_text(out, "records");
  zolva::cbor::write_head(out, Major::Array, count);
  out.insert(out.end(), records.begin(), records.end());
  zolva::cbor::write_text(out, "count");
  zolva::cbor::write_head(out, Major::Unsigned, count);
  return {out.begin(), out.end()};
}

const std::vector<std::uint8_t>& document() {
  // Built on the first call and shared from then on. The benchmarks call this before their timed
  // loops, so generation is not measured.
  static const std::vector<std::uint8_t> bytes = make_document();
  return bytes;
}

void count_bytes(benchmark::State& state, std::size_t size) {
  // Call it after the timed loop, when iterations() gives the finished count.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_ZolvaItemTree(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    // A fresh reader each time, since reading moves its position. The result also dies inside the
    // loop, so its destruction is timed along with the decoding.
    zolva::cbor::Reader reader(doc);
    auto item = reader.read_item();
    if (!item.ok()) state.SkipWithError("the document did not decode");
    benchmark::DoNotOptimize(item);
  }
  count_bytes(state, doc.size());
}
BENCHMARK(BM_ZolvaItemTree)->Unit(benchmark::kMillisecond);

void BM_LibcborLoad(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    cbor_load_result result;
    cbor_item_t* item = cbor_load(doc.data(), doc.size(), &result);
    if (item == nullptr) state.SkipWithError("libcbor did not load the document");
    benchmark::DoNotOptimize(item);
    // Releases the tree within the timed loop, as the item's destructor does in BM_ZolvaItemTree;
    // without it each iteration would leave a whole tree allocated.
    cbor_decref(&item);
  }
  count_bytes(state, doc.size());
}
BENCHMARK(BM_LibcborLoad)->Unit(benchmark::kMillisecond);

void BM_ZolvaSkip(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    zolva::cbor::Reader reader(doc);
    // The document is a single top-level item, so a correct skip must end exactly at its last
    // byte; success alone would not show that.
    if (!reader.skip().ok() || reader.position() != doc.size()) state.SkipWithError("the document did not skip");
  }
  count_bytes(state, doc.size());
}
BENCHMARK(BM_ZolvaSkip)->Unit(benchmark::kMillisecond);

// libcbor's streaming decoder reads one head per call; with empty callbacks
// that is its way of passing over a document.
void BM_LibcborStreamSkip(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    std::size_t offset = 0;
    while (offset < doc.size()) {
      const cbor_decoder_result result =
          cbor_stream_decode(doc.data() + offset, doc.size() - offset, &cbor_empty_callbacks, nullptr);
      if (result.status != CBOR_DECODER_FINISHED) {
        state.SkipWithError("libcbor did not stream the document");
        break;
      }
      // For a text of definite length, read covers the head and its contents, so the next call
      // starts at the following head.
      offset += result.read;
    }
    benchmark::DoNotOptimize(offset);
  }
  count_bytes(state, doc.size());
}
BENCHMARK(BM_LibcborStreamSkip)->Unit(benchmark::kMillisecond);

void BM_NlohmannFromCbor(benchmark::State& state) {
  const auto& doc = document();
  for (auto _ : state) {
    // The flags are strict (trailing bytes are an error) and no exceptions, so a failure comes
    // back as a discarded value, tested below.
    nlohmann::json json = nlohmann::json::from_cbor(doc.begin(), doc.end(), true, false);
    if (json.is_discarded()) state.SkipWithError("nlohmann-json did not read the document");
    benchmark::DoNotOptimize(json);
  }
  count_bytes(state, doc.size());
}
BENCHMARK(BM_NlohmannFromCbor)->Unit(benchmark::kMillisecond);

// ru_maxrss is in KiB on Linux and is a high-water mark: it never falls when memory is freed.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int write_document(const char* path) {
  const auto& doc = document();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(doc.data()), static_cast<std::streamsize>(doc.size()));
  if (!out) return 1;
  std::printf("%zu bytes written to %s\n", doc.size(), path);
  return 0;
}

// Reads the document from a file because generating it here would raise the peak before libcbor
// had run.
int libcbor_peak(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Must be taken after the input is read and before cbor_load, so that the two printed figures
  // differ by what loading added to the peak.
  const long before = peak_kib();
  cbor_load_result result;
  cbor_item_t* item = cbor_load(bytes.data(), bytes.size(), &result);
  if (item == nullptr) return 1;
  std::printf("libcbor: %zu bytes loaded; peak resident %ld KiB (%ld KiB with the input alone)\n", bytes.size(),
              peak_kib(), before);
  cbor_decref(&item);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // These modes return before the benchmark library parses the arguments, which would otherwise
    // report them as unrecognized.
    if (arg.starts_with("--write-document=")) return write_document(argv[i] + std::strlen("--write-document="));
    if (arg.starts_with("--libcbor-peak=")) return libcbor_peak(argv[i] + std::strlen("--libcbor-peak="));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Speed and memory of the binary engine's byte scans on large inputs: the sector text
// salvage in each mode, the picture scan, and FAT loading with chain extraction.
//
//   build/release/bench/binarydoc_bench [--benchmark_filter=...]
//
// Inputs of 16 MiB, 256 MiB and 1 GiB are made in the private temporary folder: random bytes, and a
// real document repeated (the first document of ../shared/corpus/doc when present, else the
// built-in blank template). peak_mib is the process's peak resident memory so far.

#include "binarydoc/compound_file_parser.h"
#include "binarydoc/picture_salvage.h"
#include "binarydoc/qt_image_component.h"
#include "binarydoc/word_text_reader.h"

#include "bench_inputs.h"
#include "peak_memory.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace {

using namespace quorvex;

using bench::kMiB;

// kind 0: random bytes; kind 1: a real document repeated.
const std::string& InputFilePath(int kind, std::int64_t size)
{
    static std::map<std::pair<int, std::int64_t>, std::string> made;
    auto& path = made[{ kind, size }];
    if (!path.empty())
        return path;
    path = TempFolderPath() + (kind == 0 ? "random-" : "document-") + std::to_string(size);
    bench::WriteRepeated(
        path, kind == 0 ? bench::RandomBytes(8 * kMiB, 42) : bench::RealDocument(QUORVEX_SHARED_DIR), size);
    return path;
}

// Makes the input first, so that the peak memory is that of the measured work.
const std::string& PreparedInput(benchmark::State& state)
{
    const std::string& input = InputFilePath(static_cast<int>(state.range(0)), state.range(1));
    bench::ResetPeakMemory();
    return input;
}

void Finish(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(1));
    state.counters["peak_mib"] = bench::PeakMemoryMiB();
}

void SalvageTextMode(benchmark::State& state, int mode)
{
    const std::string& input = PreparedInput(state);
    for (auto _ : state) {
        CQuorvexCompoundFileParser parser;
        (void)parser.OpenInput(input);
        benchmark::DoNotOptimize(parser.SalvageText(mode));
    }
    Finish(state);
}

void BM_SalvageTextMode0(benchmark::State& state)
{
    SalvageTextMode(state, 0);
}
void BM_SalvageTextMode1(benchmark::State& state)
{
    SalvageTextMode(state, 1);
}

void BM_PictureScan(benchmark::State& state)
{
    const std::string& input = PreparedInput(state);
    QtImageComponent images;
    NullProgress progress;
    for (auto _ : state) {
        const std::string out = TempFolderPath() + "bench-out-" + NewGuidName() + "/";
        mkdir(out.c_str(), 0700);
        PictureSalvageState salvage { {}, &images, 0, true };
        InputFile opened;
        (void)opened.Open(input);
        SalvagePictures(salvage, opened, out, progress);
        RemoveFolderTree(out);
    }
    Finish(state);
}

void BM_LoadFatAndExtractChain(benchmark::State& state)
{
    const std::string& input = PreparedInput(state);
    for (auto _ : state) {
        CQuorvexCompoundFileParser parser;
        (void)parser.OpenInput(input);
        (void)parser.LoadHeaderAndFat();
        std::vector<std::uint32_t> roots;
        parser.ScanForRootEntries(roots);
        const WordStreamSectors streams
            = parser.FindWordStreams(parser.Input(), roots.empty() ? 512 : roots.front());
        benchmark::DoNotOptimize(parser.ExtractChain(std::max(streams.wordDocument, 0)));
    }
    Finish(state);
}

// The document's text of the whole input: for random bytes the runs of text in every byte,
// for the repeated document its directory, streams and piece table.
void BM_ReadDocumentText(benchmark::State& state)
{
    const std::string& input = PreparedInput(state);
    for (auto _ : state) {
        CQuorvexCompoundFileParser parser;
        (void)parser.OpenInput(input);
        const WrittenOutput text = parser.ReadDocumentText();
        if (!text.path.empty())
            (void)unlink(text.path.c_str());
    }
    Finish(state);
}

// The FIB and piece-table reader alone, over a WordDocument stream of the given size held in
// memory: a FIB, then text in UTF-16 and 8-bit pieces that fill the stream, with fields and
// cell marks, and a table stream with the piece table.
void BM_ReadWordText(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string unit = "Text of the document, \x13 PAGE \x14"
                             "1\x15 cell\x07two\x07\x07\r";
    std::string word(size, '\0');
    for (std::size_t at = 0x600; at + unit.size() <= size; at += unit.size())
        std::memcpy(word.data() + at, unit.data(), unit.size());
    const auto pieceBytes = static_cast<std::uint32_t>((size - 0x600) / 2);
    auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    word[0] = '\xEC', word[1] = '\xA5', word[2] = '\xC1', word[0x0A] = 0x04, word[0x0B] = 0x02;
    const std::uint32_t wideChars = pieceBytes / 2;
    put32(word, 0x4C, wideChars + pieceBytes);
    // Piece 0: UTF-16 at 0x600; piece 1: 8-bit after it.
    std::string table("\x02", 1);
    std::string plc(4 * 3 + 8 * 2, '\0');
    put32(plc, 4, wideChars);
    put32(plc, 8, wideChars + pieceBytes);
    put32(plc, 12 + 2, 0x600);
    put32(plc, 20 + 2, ((0x600 + pieceBytes) * 2) | 0x40000000u);
    std::string lcb(4, '\0');
    put32(lcb, 0, static_cast<std::uint32_t>(plc.size()));
    table += lcb + plc;
    put32(word, 0x1A6, static_cast<std::uint32_t>(table.size()));
    const SpanSource wordDocument({ reinterpret_cast<const std::uint8_t*>(word.data()), word.size() });
    const SpanSource oneTable({ reinterpret_cast<const std::uint8_t*>(table.data()), table.size() });
    bench::ResetPeakMemory();
    for (auto _ : state) {
        std::uint64_t characters = 0;
        ReadWordText(
            wordDocument, nullptr, &oneTable, [&](std::u16string_view text) { characters += text.size(); });
        benchmark::DoNotOptimize(characters);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["peak_mib"] = bench::PeakMemoryMiB();
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int kind : { 0, 1 }) {
        b->Args({ kind, 16 * kMiB });
        b->Args({ kind, 256 * kMiB });
        b->Args({ kind, 1024 * kMiB });
    }
    b->ArgNames({ "document", "bytes" })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(2)
        ->ReportAggregatesOnly(false);
}

BENCHMARK(BM_SalvageTextMode0)->Apply(Sizes);
BENCHMARK(BM_SalvageTextMode1)->Apply(Sizes);
BENCHMARK(BM_PictureScan)->Apply(Sizes);
BENCHMARK(BM_LoadFatAndExtractChain)->Apply(Sizes);
BENCHMARK(BM_ReadDocumentText)->Apply(Sizes);
BENCHMARK(BM_ReadWordText)
    ->Arg(16 * kMiB)
    ->Arg(256 * kMiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

} // namespace

BENCHMARK_MAIN();

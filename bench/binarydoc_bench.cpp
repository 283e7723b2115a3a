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

#include "bench_inputs.h"
#include "peak_memory.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

BENCHMARK_MAIN();

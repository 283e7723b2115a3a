// Speed and memory of the binary engine's byte scans on large inputs: the sector text
// salvage in each mode, the picture scan, and FAT loading with chain extraction.
//
//   build/release/bench/binarydoc_bench [--benchmark_filter=...]
//
// Inputs of 16 MiB, 256 MiB and 1 GiB are made in the private temporary folder: random bytes, and a
// real document repeated (the first document of ../shared/corpus/doc when present, else the
// built-in blank template). peak_mib is the process's peak resident memory so far.

#include "binarydoc/blank_document_template.h"
#include "binarydoc/compound_file_parser.h"
#include "binarydoc/picture_salvage.h"
#include "binarydoc/qt_image_component.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"

#include "peak_memory.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

namespace {

using namespace quorvex;

constexpr std::int64_t kMiB = 1024 * 1024;

std::string RealDocument()
{
    std::vector<std::string> files;
    ListFolderFiles(std::string(QUORVEX_SHARED_DIR) + "/corpus/doc", files);
    std::sort(files.begin(), files.end());
    if (!files.empty()) {
        std::ifstream in(files.front(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto bytes = BlankDocumentTemplate();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// kind 0: random bytes; kind 1: a real document repeated.
const std::string& InputFilePath(int kind, std::int64_t size)
{
    static std::map<std::pair<int, std::int64_t>, std::string> made;
    auto& path = made[{kind, size}];
    if (!path.empty())
        return path;
    path = TempFolderPath() + (kind == 0 ? "random-" : "document-") + std::to_string(size);
    OutputFile out;
    out.Create(path);
    std::string unit;
    if (kind == 0) {
        std::mt19937_64 random(42);
        unit.resize(8 * kMiB);
        for (std::size_t i = 0; i < unit.size(); i += 8) {
            const std::uint64_t value = random();
            std::memcpy(unit.data() + i, &value, 8);
        }
    } else {
        unit = RealDocument();
    }
    for (std::int64_t written = 0; written < size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(size - written, static_cast<std::int64_t>(unit.size())));
        out.Write(std::string_view(unit).substr(0, piece));
        written += static_cast<std::int64_t>(piece);
    }
    out.Close();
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
        parser.OpenInput(input);
        benchmark::DoNotOptimize(parser.SalvageText(mode));
    }
    Finish(state);
}

void BM_SalvageTextMode0(benchmark::State& state) { SalvageTextMode(state, 0); }
void BM_SalvageTextMode1(benchmark::State& state) { SalvageTextMode(state, 1); }

void BM_PictureScan(benchmark::State& state)
{
    const std::string& input = PreparedInput(state);
    QtImageComponent images;
    NullProgress progress;
    for (auto _ : state) {
        const std::string out = TempFolderPath() + "bench-out-" + NewGuidName() + "/";
        mkdir(out.c_str(), 0700);
        PictureSalvageState salvage { {}, &images, 0, true };
        SalvagePictures(salvage, input, out, progress);
        RemoveFolderTree(out);
    }
    Finish(state);
}

void BM_LoadFatAndExtractChain(benchmark::State& state)
{
    const std::string& input = PreparedInput(state);
    for (auto _ : state) {
        CQuorvexCompoundFileParser parser;
        parser.OpenInput(input);
        parser.LoadHeaderAndFat();
        std::vector<std::uint32_t> roots;
        parser.ScanForRootEntries(roots);
        const WordStreamSectors streams = parser.FindWordStreams(parser.m_file, roots.empty() ? 512 : roots.front());
        benchmark::DoNotOptimize(parser.ExtractChain(std::max(streams.wordDocument, 0)));
    }
    Finish(state);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int kind : {0, 1}) {
        b->Args({kind, 16 * kMiB});
        b->Args({kind, 256 * kMiB});
        b->Args({kind, 1024 * kMiB});
    }
    b->ArgNames({"document", "bytes"})->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2)
        ->ReportAggregatesOnly(false);
}

BENCHMARK(BM_SalvageTextMode0)->Apply(Sizes);
BENCHMARK(BM_SalvageTextMode1)->Apply(Sizes);
BENCHMARK(BM_PictureScan)->Apply(Sizes);
BENCHMARK(BM_LoadFatAndExtractChain)->Apply(Sizes);

} // namespace

BENCHMARK_MAIN();

// Speed and memory of the Open XML engine on a large package: the signature scan alone, the
// whole entry salvage (scan, copies, inflation), and text extraction from a large main
// document part.
//
//   build/release/bench/openxml_bench
//
// The package is made in the private temporary folder: a 64 MiB word/document.xml of text
// runs and a 64 MiB picture of random bytes. peak_mib is the process's peak resident
// memory.

#include "common/input_file.h"
#include "openxml/docx_repairer.h"

#include "bench_inputs.h"
#include "peak_memory.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace quorvex;

const bench::LargePackage& Package()
{
    static const bench::LargePackage package("bench-package", 128 * bench::kMiB);
    return package;
}

void BM_EntryScan(benchmark::State& state)
{
    InputFile input;
    input.Open(Package().package);
    std::string bytes(input.Length(), '\0');
    input.ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    for (auto _ : state) {
        DocxRepairer repairer(".docx");
        for (std::size_t offset = 0; offset < bytes.size(); offset += 65536) {
            const std::size_t length = std::min<std::size_t>(65536, bytes.size() - offset);
            repairer.ScanBlock(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset, length), offset);
        }
        benchmark::DoNotOptimize(repairer.LocalHeaderOffsets().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_SalvageEntries(benchmark::State& state)
{
    Package();
    bench::ResetPeakMemory();
    std::uint64_t written = 0;
    for (auto _ : state) {
        DocxRepairer repairer(".docx");
        (void)repairer.OpenInput(Package().package);
        (void)repairer.SalvageEntries(DocxRepairer::WorkFolderPath());
        InputFile document, picture;
        document.Open(DocxRepairer::WorkFolderPath() + "word/document.xml");
        picture.Open(DocxRepairer::WorkFolderPath() + "word/media/image1.png");
        written = document.Length() + picture.Length();
    }
    InputFile input;
    input.Open(Package().package);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.Length()));
    state.counters["output_mb_per_s"] = benchmark::Counter(
        static_cast<double>(written * state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["peak_mib"] = bench::PeakMemoryMiB();
}

void BM_ExtractText(benchmark::State& state)
{
    InputFile part;
    part.Open(Package().documentXml);
    bench::ResetPeakMemory();
    for (auto _ : state) {
        DocxRepairer repairer(".docx");
        benchmark::DoNotOptimize(repairer.ExtractText(Package().documentXml));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * part.Length()));
    state.counters["peak_mib"] = bench::PeakMemoryMiB();
}

BENCHMARK(BM_EntryScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SalvageEntries)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExtractText)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();

// Whole repairs of one input each, with the office disabled: the binary engine on a real
// document repeated to the size (picture scan, structure salvage, both text salvages) and the
// Open XML engine on a package of the size (entry salvage, skeleton package, text
// extraction), exactly as the pipeline routes them. Reports MB/s of input, and the peak
// resident memory of the repair (peak_mib) to show that it does not grow with the input.
//
//   build/release/bench/engine_bench [--benchmark_filter=...]
//
// Inputs of 16 MiB, 256 MiB and 1 GiB are made in the private temporary folder first.

#include "binarydoc/qt_image_component.h"
#include "pipeline/file_dispatcher.h"

#include "../bench_inputs.h"
#include "../peak_memory.h"

#include <QLoggingCategory>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

namespace {

using namespace quorvex;
using bench::kMiB;

const std::string& DocInput(std::int64_t size)
{
    static std::map<std::int64_t, std::string> made;
    auto& path = made[size];
    if (path.empty()) {
        path = TempFolderPath() + "engine-document-" + std::to_string(size) + ".doc";
        bench::WriteRepeated(path, bench::RealDocument(QUORVEX_SHARED_DIR), size);
    }
    return path;
}

const std::string& DocxInput(std::int64_t size)
{
    static std::map<std::int64_t, std::unique_ptr<bench::LargePackage>> made;
    auto& package = made[size];
    if (!package) {
        package = std::make_unique<bench::LargePackage>("engine-package-" + std::to_string(size), size);
        RemoveFolderTree(package->folder); // only the package is the input
    }
    return package->package;
}

void RepairOneInput(benchmark::State& state, const std::string& input)
{
    AbsentOffice office;
    QtImageComponent images;
    NoOfficeTimer timer;
    FileDispatcher dispatcher(office, images, timer);
    NullProgress progress;
    InputFile file;
    file.Open(input);
    const auto inputBytes = static_cast<std::int64_t>(file.Length());
    file.Close();
    std::uint64_t outputBytes = 0;
    bench::ResetPeakMemory();
    for (auto _ : state) {
        const std::string folder = TempFolderPath() + "engine-out/";
        CDirectoryManager().CreateFolderPath(folder);
        RetryList retryList;
        if (dispatcher.DispatchFile(input, progress, folder, retryList).outcome.IsFailed())
            state.SkipWithError("the input was not repaired");
        state.PauseTiming();
        outputBytes = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file())
                outputBytes += entry.file_size();
        }
        RemoveFolderTree(folder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * inputBytes);
    state.counters["peak_mib"] = bench::PeakMemoryMiB();
    state.counters["output_mib"] = static_cast<double>(outputBytes) / kMiB;
}

void BM_BinaryEngine(benchmark::State& state)
{
    RepairOneInput(state, DocInput(state.range(0)));
}
void BM_OpenXmlEngine(benchmark::State& state)
{
    RepairOneInput(state, DocxInput(state.range(0)));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t size : { 16 * kMiB, 256 * kMiB, 1024 * kMiB })
        b->Arg(size);
    b->ArgName("bytes")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
}

BENCHMARK(BM_BinaryEngine)->Apply(Sizes);
BENCHMARK(BM_OpenXmlEngine)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    // Carved candidates are damaged pictures by nature: the decoders' complaints are noise.
    QLoggingCategory::setFilterRules("qt.gui.imageio*=false");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

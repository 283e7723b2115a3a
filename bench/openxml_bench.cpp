// Speed and memory of the Open XML engine on a large package: the signature scan alone, the
// whole entry salvage (scan, copies, inflation), the salvage of a flood of local headers
// against a clean package of its size, and text extraction from a large main
// document part; and the decoding of one 8 MiB main document part, undamaged by zlib and
// damaged (64 bytes over a block header in the middle) by the resynchronising decoder.
//
//   build/release/bench/openxml_bench
//
// The package is made in the private temporary folder: a 64 MiB word/document.xml of text
// runs and a 64 MiB picture of random bytes. peak_mib is the process's peak resident
// memory.

#include "common/input_file.h"
#include "common/output_file.h"
#include "common/temp_folder.h"
#include "openxml/docx_repairer.h"
#include "openxml/zip/deflate_correct.h"
#include "openxml/zip/deflate_resync.h"

#include "bench_inputs.h"
#include "peak_memory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <vector>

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

// 20 MiB of local headers with nothing after them (a "PK" flood), against a clean package of
// the same size: the salvage of the flood should cost about what the clean package costs.
constexpr std::int64_t kFloodSize = 20 * bench::kMiB;

const std::string& HeaderFlood()
{
    static const std::string path = [] {
        const std::string name = "word/flood.xml";
        std::string header = { 'P', 'K', 3, 4, 20, 0, 0, 0, 8, 0 };
        header.append(16, '\0'); // time, date, CRC-32, sizes
        header += static_cast<char>(name.size());
        header.append(3, '\0'); // name length high byte, extra length
        header += name;
        std::string flood;
        flood.reserve(static_cast<std::size_t>(kFloodSize));
        while (flood.size() + header.size() <= static_cast<std::size_t>(kFloodSize))
            flood += header;
        const std::string file = TempFolderPath() + "bench-flood.docx";
        WriteWholeFile(file, flood);
        return file;
    }();
    return path;
}

void SalvageOnce(benchmark::State& state, const std::string& package)
{
    for (auto _ : state) {
        DocxRepairer repairer(".docx");
        (void)repairer.OpenInput(package);
        benchmark::DoNotOptimize(repairer.SalvageEntries(DocxRepairer::WorkFolderPath()));
    }
    InputFile input;
    input.Open(package);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.Length()));
}

void BM_SalvageEntriesHeaderFlood(benchmark::State& state)
{
    SalvageOnce(state, HeaderFlood());
}

void BM_SalvageEntriesCleanPackageOfTheFloodsSize(benchmark::State& state)
{
    static const bench::LargePackage package("bench-package-flood-size", kFloodSize);
    SalvageOnce(state, package.package);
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

// The skeleton's rewrite of the main part: its lines joined and its first references emptied,
// into a file that replaces the part.
void BM_BlankReferences(benchmark::State& state)
{
    const std::string part = TempFolderPath() + "bench-blank-references.xml";
    InputFile source;
    source.Open(Package().documentXml);
    bench::ResetPeakMemory();
    for (auto _ : state) {
        state.PauseTiming();
        CopyIntoNewFile(source, part);
        state.ResumeTiming();
        DocxRepairer repairer(".docx");
        benchmark::DoNotOptimize(repairer.BlankReferences(part));
    }
    (void)unlink(part.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.Length()));
    state.counters["peak_mib"] = bench::PeakMemoryMiB();
}

// An 8 MiB main document part, deflated into blocks; where the middle piece's first block
// starts.
struct DeflatedPart {
    std::string deflated;
    std::size_t middle = 0;
    std::size_t size = 0;
};

const DeflatedPart& Part()
{
    static const DeflatedPart part = [] {
        std::string xml = "<?xml version=\"1.0\"?><w:document><w:body>";
        std::uint32_t seed = 1;
        while (xml.size() < static_cast<std::size_t>(8 * bench::kMiB)) {
            xml += "<w:p><w:r><w:t>";
            for (int w = 0; w < 12; ++w) {
                seed = seed * 1103515245u + 12345u;
                for (std::uint32_t letters = 3 + (seed >> 16) % 7, x = seed; letters > 0; --letters, x /= 26)
                    xml += static_cast<char>('a' + x % 26);
                xml += ' ';
            }
            xml += "</w:t></w:r></w:p>";
        }
        DeflatedPart built;
        built.size = xml.size();
        z_stream stream {};
        deflateInit2(&stream, 8, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        std::vector<char> buffer(deflateBound(&stream, static_cast<uLong>(xml.size())) + 64);
        for (const int half : { 0, 1 }) {
            const std::size_t from = half == 0 ? 0 : xml.size() / 2;
            const std::size_t to = half == 0 ? xml.size() / 2 : xml.size();
            stream.next_in = reinterpret_cast<Bytef*>(xml.data() + from);
            stream.avail_in = static_cast<uInt>(to - from);
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, half == 0 ? Z_SYNC_FLUSH : Z_FINISH);
            if (half == 0)
                built.middle = built.deflated.size() + buffer.size() - stream.avail_out;
            built.deflated.append(buffer.data(), buffer.size() - stream.avail_out);
        }
        deflateEnd(&stream);
        return built;
    }();
    return part;
}

// zlib on the part; with state.range(0) set, also the CRC-32 of its output, which extracting
// an XML part now computes to tell whether the part needs mending.
void BM_InflatePartZlib(benchmark::State& state)
{
    Part(); // made before the timing
    const bool checksum = state.range(0) != 0;
    std::vector<std::uint8_t> out(64 * 1024);
    for (auto _ : state) {
        z_stream stream {};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Part().deflated.data()));
        stream.avail_in = static_cast<uInt>(Part().deflated.size());
        uLong crc = crc32_z(0, nullptr, 0);
        int status = Z_OK;
        while (status == Z_OK) {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (checksum)
                crc = crc32_z(crc, out.data(), out.size() - stream.avail_out);
        }
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Part().size));
}

// The correcting decoder on the part with state.range(0) bytes inverted, spread evenly.
void BM_InflatePartFlippedCorrecting(benchmark::State& state)
{
    std::string damaged = Part().deflated;
    const auto flips = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 1; i <= flips; ++i)
        damaged[damaged.size() * i / (flips + 1)] ^= '\xFF';
    CorrectOptions options;
    options.outputLimit = Part().size * 2;
    CorrectResult result;
    for (auto _ : state) {
        result = InflateCorrecting(
            std::span(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()), options);
        benchmark::DoNotOptimize(result.output.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Part().size));
    state.counters["mended"] = static_cast<double>(result.corrections);
    state.counters["output_mib"]
        = static_cast<double>(result.output.size()) / static_cast<double>(bench::kMiB);
}

void BM_InflatePartDamagedResynchronising(benchmark::State& state)
{
    std::string damaged = Part().deflated;
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < 64; ++i, seed = seed * 1103515245u + 12345u)
        damaged[Part().middle + i] = static_cast<char>(seed >> 24);
    ResyncReport report;
    for (auto _ : state) {
        std::uint64_t written = 0;
        report = InflateResynchronising(
            std::span(reinterpret_cast<const std::uint8_t*>(damaged.data()), damaged.size()),
            [&](std::span<const std::uint8_t> bytes) {
                written += bytes.size();
                return true;
            });
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Part().size));
    state.counters["resumed"] = static_cast<double>(report.resumed);
    state.counters["output_mib"] = static_cast<double>(report.output) / static_cast<double>(bench::kMiB);
}

BENCHMARK(BM_EntryScan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SalvageEntries)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SalvageEntriesHeaderFlood)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SalvageEntriesCleanPackageOfTheFloodsSize)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ExtractText)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BlankReferences)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InflatePartZlib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InflatePartFlippedCorrecting)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_InflatePartDamagedResynchronising)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

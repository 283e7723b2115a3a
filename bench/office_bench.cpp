// Cost of the office layer with the real LibreOffice: each operation cold (a fresh office) and
// warm (the office already running), and a batch of 20 re-saves (office starts and wall time)
// against one `soffice --headless --convert-to` run over the same files.
//
//   build/release/bench/office_bench
//
// The documents are written by the office itself from a short text, in the private temporary
// folder: a small healthy .doc and .docx, and two pictures for the text document.

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "wordauto/libreoffice_backend.h"
#include "wordauto/output_writer.h"
#include "wordauto/word_resave.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using namespace quorvex;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so changes to the system clock cannot skew a measurement, and returns the
// elapsed time as fractional milliseconds.
double MillisecondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Builds a small picture in memory with zlib. Each row is a zero byte followed by width * 3 pixel
// bytes of the pattern x + y, and the rows are packed together into one IDAT chunk. For Png(64,
// 48) that is 48 rows of 1 + 192 bytes, 9264 raw bytes before packing.
std::string Png(int width, int height)
{
    // Four bytes, most significant first, which is how PNG stores lengths, sizes and checksums.
    auto be = [](std::uint32_t v) {
        return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    };
    // The length counts only the data, while the CRC-32 covers the type and the data together.
    auto chunk = [&](const std::string& type, const std::string& data) {
        const std::string body = type + data;
        return be(static_cast<std::uint32_t>(data.size())) + body
            + be(static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (int x = 0; x < width * 3; ++x)
            raw.push_back(static_cast<char>(x + y));
    }
    // compressBound is the worst-case packed size, so compress always has room; the buffer is then
    // cut to the length compress reports.
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf length = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
        static_cast<uLong>(raw.size()));
    packed.resize(length);
    return std::string("\x89PNG\r\n\x1A\n", 8)
        + chunk("IHDR",
            be(static_cast<std::uint32_t>(width)) + be(static_cast<std::uint32_t>(height))
                + std::string("\x08\x02\x00\x00\x00", 5))
        + chunk("IDAT", packed) + chunk("IEND", "");
}

// Every path lies under the one folder, which is declared first because the later members are
// built from it.
struct Inputs {
    std::string folder = TempFolderPath() + "office-bench/";
    std::string doc = folder + "healthy.doc";
    std::string docx = folder + "healthy.docx";
    std::string text = folder + "text.txt";
};

// The office itself writes the .doc and the .docx from the text file, so both are files it can
// open. The two pictures of different shapes in Media/ are there for WriteForDocx, which is given
// this folder.
Inputs MakeInputs(OfficeBackend& office)
{
    Inputs inputs;
    CDirectoryManager().CreateFolderPath(inputs.folder + "Media/");
    WriteWholeFile(inputs.text, "A short salvaged text.\r\nWith two paragraphs.\r\n");
    WriteWholeFile(inputs.folder + "Media/Image0.png", Png(64, 48));
    WriteWholeFile(inputs.folder + "Media/Image1.png", Png(32, 96));
    Application word(office);
    auto document = word.Documents()->Add();
    word.Selection()->InsertFile(inputs.text);
    document->SaveAs(inputs.doc);
    document->SaveAs(inputs.docx);
    document->Close(0);
    word.Quit();
    return inputs;
}

void Row(const char* what, double cold, double warm)
{
    std::printf("| %-44s | %9.1f | %9.1f |\n", what, cold, warm);
}

} // namespace

int main()
{
    Inputs inputs;
    {
        LibreOfficeBackend maker;
        inputs = MakeInputs(maker);
    }
    std::printf("| operation (ms)                               |      cold |      warm |\n|---|---|---|\n");
    // Each operation gets a new back end. Call 0 is the cold time, and calls 1 to 5 are averaged
    // into the warm time, so five warm calls of 100 ms each report 100. The index keeps every
    // call's output name distinct.
    auto measure = [&](const char* what, const std::function<void(OfficeBackend&, int)>& work) {
        LibreOfficeBackend office;
        const double cold = MillisecondsOf([&] { work(office, 0); });
        double warm = 0;
        for (int i = 1; i <= 5; ++i)
            warm += MillisecondsOf([&] { work(office, i); }) / 5;
        Row(what, cold, warm);
    };
    measure("IsWordInstalled", [](OfficeBackend& office, int) { IsWordInstalled(office); });
    measure("ResaveDocThroughWord (small .doc)", [&](OfficeBackend& office, int i) {
        std::int32_t count = 0;
        const std::string out = inputs.folder + "out" + std::to_string(i) + "/";
        CDirectoryManager().CreateFolderPath(out);
        DocOfficeContext context { inputs.doc, out, &count, nullptr };
        (void)ResaveDocThroughWord(office, context, inputs.doc);
    });
    measure("ResaveDocxThroughWord (small .docx)", [&](OfficeBackend& office, int i) {
        (void)ResaveDocxThroughWord(
            office, inputs.docx, inputs.folder + "resaved" + std::to_string(i) + ".docx");
    });
    measure("WriteForDocx (two pictures and a text file)", [&](OfficeBackend& office, int i) {
        (void)OutputWriter(office).WriteForDocx(
            inputs.folder, inputs.folder + "text" + std::to_string(i) + ".doc", inputs.text);
    });

    // Even indices copy the .doc and odd ones the .docx, so the batch holds ten of each.
    std::vector<std::string> batch;
    for (int i = 0; i < 20; ++i) {
        const std::string copy = inputs.folder + "batch" + std::to_string(i) + (i % 2 ? ".docx" : ".doc");
        CopyFileReplacing(i % 2 ? inputs.docx : inputs.doc, copy);
        batch.push_back(copy);
    }
    // One back end serves the whole batch; its OfficeStarts count is the first column of the
    // second table.
    LibreOfficeBackend office;
    const std::string out = inputs.folder + "batch-out/";
    CDirectoryManager().CreateFolderPath(out);
    const double ours = MillisecondsOf([&] {
        for (const auto& file : batch)
            (void)ResaveDocxThroughWord(office, file, out + FileNameOf(file));
    });
    // This timing includes starting the converter process and waiting for it to exit.
    const double convert = MillisecondsOf([&] {
        // The converter gets a user profile of its own inside the bench folder, which is the new
        // profile named in the table.
        std::vector<std::string> arguments
            = { "soffice", "-env:UserInstallation=file://" + inputs.folder + "convert-profile", "--headless",
                  "--convert-to", "docx", "--outdir", inputs.folder + "convert-out" };
        arguments.insert(arguments.end(), batch.begin(), batch.end());
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::fflush(stdout); // or the child prints our buffered table again
        const pid_t child = fork();
        if (child == 0) {
            // The child's messages go to /dev/null so they cannot break up the table. If execvp
            // fails, _exit(127) ends the child without flushing the stdio buffers it copied from
            // the parent.
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        // Blocks until the converter has finished with all 20 files; its exit status is not
        // examined.
        waitpid(child, &status, 0);
    });
    std::printf("\n| batch of 20 re-saves | office starts | wall time (ms) |\n|---|---|---|\n");
    std::printf("| ResaveDocxThroughWord, one back end | %d | %.0f |\n", office.OfficeStarts(), ours);
    std::printf("| soffice --headless --convert-to docx (new profile) | 1 | %.0f |\n", convert);
    return 0;
}

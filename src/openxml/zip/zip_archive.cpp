#include "openxml/zip/zip_archive.h"

#include "common/byte_order.h"
#include "common/byte_source.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "openxml/zip/deflate_correct.h"
#include "openxml/zip/deflate_resync.h"

#include <libdeflate.h>
#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>

namespace quorvex {
namespace {

constexpr std::size_t kReadBlock = 65536;
constexpr int kDeflateLevel = 8;
// Files up to this size are deflated in one call by libdeflate (several times zlib's speed at
// the same level); larger ones stream through zlib, so memory stays bounded.
constexpr std::uint64_t kWholeFileDeflateLimit = 8u << 20;
// Damaged deflate data up to this size is decoded again past its damage; larger data is not.
constexpr std::uint32_t kMaxResyncInput = 64u << 20;
// The correcting decoder holds the part it decodes in memory: parts recorded as larger are
// left to the resynchronising decoder alone.
constexpr std::uint64_t kMaxMendedOutput = 256u << 20;

constexpr const char* kStoredSuffixes[] = { ".z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz" };

// The DOS date and time words of a local time (a year before 1980 counted from 1900).
struct DosStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

DosStamp DosTimeOf(time_t when)
{
    tm local {};
    localtime_r(&when, &local);
    int year = local.tm_year + 1900;
    year = year >= 1980 ? year - 1980 : year >= 80 ? year - 80 : year;
    return { static_cast<std::uint16_t>(local.tm_mday + 32 * (local.tm_mon + 1) + 512 * year),
        static_cast<std::uint16_t>(local.tm_sec / 2 + 32 * local.tm_min + 2048 * local.tm_hour) };
}

time_t TimeOfDos(std::uint16_t dosDate, std::uint16_t dosTime)
{
    tm local {};
    local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    local.tm_mday = dosDate & 0x1F;
    local.tm_hour = (dosTime >> 11) & 0x1F;
    local.tm_min = (dosTime >> 5) & 0x3F;
    local.tm_sec = (dosTime & 0x1F) * 2;
    local.tm_isdst = -1;
    return mktime(&local);
}

// The DOS attribute bits a Windows file would carry: read-only, and archive.
std::uint32_t DosAttributesOf(const struct stat& info)
{
    return (info.st_mode & S_IWUSR) != 0 ? 0x20 : 0x21;
}

std::string WithForwardSlashes(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string RemoveEveryOccurrence(std::string text, const std::string& what)
{
    if (what.empty())
        return text;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
    return text;
}

// A central directory header as read, with the entry's name in its stored bytes.
struct CentralEntry : ZipCentralHeader {
    std::string rawName;
};

// Writes extraction output as it is produced, within the caller's budget.
class BoundedOutput {
public:
    BoundedOutput(OutputFile& out, std::uint64_t limit, std::uint64_t* budget)
        : m_out(out)
        , m_left(limit)
        , m_budget(budget)
    {
    }

    bool Full() const { return m_left == 0 || m_budgetHit; }
    std::uint64_t Written() const { return m_written; }
    bool BudgetHit() const { return m_budgetHit; }

    void Write(const std::uint8_t* data, std::size_t size)
    {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_left));
        if (m_budget != nullptr && *m_budget < n) {
            n = static_cast<std::size_t>(*m_budget);
            m_budgetHit = true;
        }
        m_out.Write(std::span(data, n));
        m_left -= n;
        m_written += n;
        if (m_budget != nullptr)
            *m_budget -= n;
    }

private:
    OutputFile& m_out;
    std::uint64_t m_left;
    std::uint64_t* m_budget;
    std::uint64_t m_written = 0;
    bool m_budgetHit = false;
};

// Decodes damaged deflate data of an XML part into targetPath (replacing it): the correcting
// decoder mends bytes that were changed in place; where it meets damage it cannot mend (or the
// part is too large for it), the resynchronising decoder takes over. When zlib decoded the whole
// entry and nothing needed mending (only the recorded checksum disagrees, or the part is not
// the XML the decoder expects), what zlib wrote stays: nullopt.
std::optional<int> ExtractPastDamage(const ByteSource& file, std::uint64_t dataStart,
    const CentralEntry& entry, const std::string& targetPath, std::uint64_t* budget,
    const std::function<bool()>& timeIsUp, bool zlibDecodedAll, ResyncReport& report, std::uint64_t& written)
{
    std::vector<std::uint8_t> compressed(entry.compressedSize);
    compressed.resize(file.ReadAt(dataStart, compressed));
    // Markers for lost bytes make the output longer than the recorded size: the bound is the
    // budget alone, and the recorded size with room for the markers.
    const std::uint64_t limit = std::uint64_t(entry.uncompressedSize) * 2 + ZipArchive::kOutputBlock;
    CorrectResult corrected;
    const bool mending = limit <= kMaxMendedOutput;
    if (mending) {
        CorrectOptions options;
        options.expectedCrc = entry.crc;
        options.outputLimit = budget != nullptr ? std::min(limit, *budget + 1) : limit;
        options.timeIsUp = timeIsUp;
        corrected = InflateCorrecting(compressed, options);
        if (zlibDecodedAll && corrected.corrections == 0)
            return std::nullopt;
    } else {
        corrected.input = std::move(compressed);
        if (zlibDecodedAll)
            return std::nullopt;
    }
    OutputFile out;
    if (!out.Create(targetPath, OutputFile::Mode::CreateOrReplace))
        return kZipCannotCreateTarget;
    BoundedOutput output(out, limit, budget);
    output.Write(corrected.output.data(), corrected.output.size());
    report = {};
    if ((!mending || corrected.unmended) && !output.Full()) {
        // Decoding again from the start keeps the blocks after the damaged one in step (their
        // copies read the damaged block's bytes, as a plain decoder's would), where a search
        // for the next block can take a false start.
        ResyncOptions resync;
        if (mending) {
            resync.skipOutput = corrected.output.size();
            resync.quietFrom = corrected.output.size();
        }
        report = InflateResynchronising(
            corrected.input,
            [&](std::span<const std::uint8_t> bytes) {
                output.Write(bytes.data(), bytes.size());
                return !output.Full();
            },
            resync);
    }
    report.damaged = true;
    report.mended = corrected.corrections;
    written = output.Written();
    if (output.BudgetHit())
        return kZipOutputLimit;
    if (!out.Close())
        return kZipWriteError;
    if (corrected.ended)
        return corrected.checksumMatches ? kZipOk : kZipInflateMended;
    if (report.resumed > 0)
        return kZipInflateResumed;
    return !mending || corrected.unmended || corrected.outputLimited ? kZipInflateError : kZipDataCutShort;
}

// An entry being written: what its central directory header will say.
struct WrittenEntry {
    std::string name; // as stored (Windows-1252)
    std::uint16_t method = kZipMethodDeflate;
    DosStamp stamp;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;
    bool zip64 = false; // the local header carries sizes in a ZIP64 extra field
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
};

constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;
// Deflate at level 8 or 9 says so in flag bits 1 and 2.
constexpr std::uint16_t kFlagMaximumCompression = 0x0002;
// An entry whose data may reach 4 GiB gets its sizes in a ZIP64 extra field from the start.
constexpr std::uint64_t kZip64EntryThreshold = 0xFFFF0000u;

std::uint32_t Clamped32(std::uint64_t value)
{
    return value >= kZip32Limit ? static_cast<std::uint32_t>(kZip32Limit) : static_cast<std::uint32_t>(value);
}

// The local header with its name and, for a ZIP64 entry, its extra field: the checksum and
// sizes as given (zeros until they are known).
std::vector<std::uint8_t> LocalHeaderBytes(const WrittenEntry& entry)
{
    ZipLocalHeader header;
    header.versionNeeded = entry.zip64 ? kZipVersionNeededZip64 : kZipVersionNeeded;
    header.flags = entry.method == kZipMethodDeflate ? kFlagMaximumCompression : 0;
    header.method = entry.method;
    header.dosTime = entry.stamp.time;
    header.dosDate = entry.stamp.date;
    header.crc = entry.crc;
    header.compressedSize
        = entry.zip64 ? static_cast<std::uint32_t>(kZip32Limit) : Clamped32(entry.compressedSize);
    header.uncompressedSize = entry.zip64 ? static_cast<std::uint32_t>(kZip32Limit) : Clamped32(entry.size);
    header.nameLength = static_cast<std::uint16_t>(entry.name.size());
    header.extraLength = entry.zip64 ? 20 : 0;
    std::vector<std::uint8_t> bytes;
    AppendZipLocalHeader(bytes, header);
    bytes.insert(bytes.end(), entry.name.begin(), entry.name.end());
    if (entry.zip64)
        AppendZip64ExtraField(bytes, std::array { entry.size, entry.compressedSize });
    return bytes;
}

// Adds a file deflated in one call: the whole of it and its deflate data are held.
bool DeflateWhole(OutputFile& out, libdeflate_compressor*& compressor, const InputFile& source,
    std::size_t size, WrittenEntry& entry)
{
    // Left uninitialised: both buffers are written before they are read.
    const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    if (source.ReadAt(0, std::span(data.get(), size)) != size)
        return false;
    if (compressor == nullptr)
        compressor = libdeflate_alloc_compressor(kDeflateLevel);
    if (compressor == nullptr)
        return false;
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    const auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t packedSize
        = libdeflate_deflate_compress(compressor, data.get(), size, packed.get(), bound);
    if (packedSize == 0)
        return false;
    entry.crc = Crc32(0, std::span(data.get(), size));
    entry.size = size;
    out.Write(std::span(packed.get(), packedSize));
    return true;
}

// Adds a file streamed through zlib's deflate (or stored as it is), so that memory stays
// bounded whatever its size.
bool DeflateStreaming(OutputFile& out, const InputFile& source, WrittenEntry& entry)
{
    const bool stored = entry.method == kZipMethodStored;
    z_stream stream {};
    if (!stored
        && deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::vector<std::uint8_t> buffer(kReadBlock);
    std::vector<std::uint8_t> packed(kReadBlock);
    bool ok = true;
    for (std::uint64_t offset = 0; ok;) {
        const std::size_t got = source.ReadAt(offset, buffer);
        offset += got;
        entry.crc = Crc32(entry.crc, std::span(buffer).first(got));
        entry.size += got;
        if (stored) {
            out.Write(std::span(buffer).first(got));
            if (got == 0)
                break;
            continue;
        }
        stream.next_in = buffer.data();
        stream.avail_in = static_cast<uInt>(got);
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = packed.data();
            stream.avail_out = static_cast<uInt>(packed.size());
            result = deflate(&stream, flush);
            out.Write(std::span(packed).first(packed.size() - stream.avail_out));
        } while (result == Z_OK && stream.avail_out == 0);
        ok = result == Z_OK || result == Z_BUF_ERROR || result == Z_STREAM_END;
        if (flush == Z_FINISH)
            break;
    }
    if (!stored)
        deflateEnd(&stream);
    return ok;
}

// True when the file holds size bytes whose checksum is crc; read through only when the size
// agrees.
bool HoldsContent(const InputFile& source, std::uint64_t size, std::uint32_t crc)
{
    if (source.Length() != size)
        return false;
    std::vector<std::uint8_t> buffer(kReadBlock);
    std::uint32_t sum = 0;
    std::uint64_t read = 0;
    for (std::size_t got = 0; (got = source.ReadAt(read, buffer)) > 0; read += got)
        sum = Crc32(sum, std::span(buffer).first(got));
    return read == size && sum == crc;
}

} // namespace

struct ZipArchive::Writer {
    std::string path;
    OutputFile out;
    std::vector<WrittenEntry> entries;
    libdeflate_compressor* compressor = nullptr;

    ~Writer()
    {
        if (compressor != nullptr)
            libdeflate_free_compressor(compressor);
    }

    void Begin(WrittenEntry& entry)
    {
        entry.localHeaderOffset = out.BytesWritten();
        out.Write(LocalHeaderBytes(entry));
    }
    // The entry's checksum and sizes go into its local header, and it is kept for the central
    // directory.
    bool Finish(WrittenEntry entry, std::uint64_t dataStart)
    {
        entry.compressedSize = out.BytesWritten() - dataStart;
        if (!entry.zip64 && (entry.size >= kZip32Limit || entry.compressedSize >= kZip32Limit))
            return false;
        if (!out.Overwrite(entry.localHeaderOffset, LocalHeaderBytes(entry)) || !out.Ok())
            return false;
        entries.push_back(std::move(entry));
        return true;
    }
    // Back to the end of the last entry written whole: an entry that failed leaves nothing.
    void Drop(const WrittenEntry& entry) { out.Truncate(entry.localHeaderOffset); }
    bool WriteCentralDirectory();
};

struct ZipArchive::Reader {
    InputFile file; // an archive on disk, or
    std::vector<std::uint8_t> head; // the pieces around an entry's bytes in another file
    std::vector<std::uint8_t> tail;
    std::vector<std::unique_ptr<ByteSource>> sources;
    const ByteSource* bytes = nullptr; // the archive, either way
    std::vector<CentralEntry> entries;

    const ByteSource& Add(std::unique_ptr<ByteSource> source)
    {
        sources.push_back(std::move(source));
        return *sources.back();
    }
};

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive()
{
    Close();
}

bool ZipArchive::IsStoredSuffix(const std::string& memberName)
{
    const auto dot = memberName.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string suffix = memberName.substr(dot);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(std::begin(kStoredSuffixes), std::end(kStoredSuffixes), suffix)
        != std::end(kStoredSuffixes);
}

bool ZipArchive::Create(const std::string& archivePath)
{
    Close();
    auto writer = std::make_unique<Writer>();
    writer->path = archivePath;
    if (!writer->out.Create(archivePath, OutputFile::Mode::CreateOrReplace))
        return false;
    m_writer = std::move(writer);
    return true;
}

int ZipArchive::AddFile(const std::string& memberName, const std::string& sourcePath)
{
    if (m_writer == nullptr)
        return kZipBadHandle;
    const std::string name = WithForwardSlashes(memberName);
    if (Utf16Length(name) > kMaxNameLength)
        return kZipNameTooLong;
    InputFile source;
    struct stat info { };
    if (!source.Open(sourcePath) || fstat(source.Descriptor(), &info) != 0)
        return kZipCannotOpenSource;

    const bool stored = IsStoredSuffix(name);
    WrittenEntry entry;
    entry.name = Utf8ToWindows1252(name);
    entry.method = stored ? kZipMethodStored : kZipMethodDeflate;
    entry.stamp = DosTimeOf(info.st_mtime);
    entry.externalAttributes = DosAttributesOf(info);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    entry.zip64 = size >= kZip64EntryThreshold;
    Writer& w = *m_writer;
    OutputFile& out = w.out;

    // A file whose content the input's deflate data still makes gets that data as it is, or
    // where it was edited, that data's blocks the edits left alone.
    std::optional<KnownDeflate> copy = stored || !m_copies ? std::nullopt : m_copies(sourcePath);
    if (copy && copy->edit == nullptr && !HoldsContent(source, copy->data.size, copy->data.crc))
        copy.reset();
    const SplicedSource spliced = copy
        ? SplicedSource { copy->archive, copy->data.offset, copy->data.length, copy->data.size }
        : SplicedSource {};
    if (copy && copy->edit != nullptr
        && !(copy->edit->contentSize == copy->data.size && copy->edit->contentCrc == copy->data.crc
            && SpliceFits(spliced, copy->edit->removed, copy->edit->size)
            && HoldsContent(source, copy->edit->size, copy->edit->crc)))
        copy.reset();
    if (copy) {
        const std::uint64_t contentSize = copy->edit == nullptr ? copy->data.size : copy->edit->size;
        entry.zip64 = contentSize >= kZip64EntryThreshold || copy->data.length >= kZip64EntryThreshold;
    }

    w.Begin(entry);
    const std::uint64_t dataStart = out.BytesWritten();
    bool ok = true;
    if (copy && copy->edit == nullptr) {
        entry.crc = copy->data.crc;
        entry.size = copy->data.size;
        out.WriteContentsOf(*copy->archive, copy->data.offset, copy->data.length);
        ok = out.BytesWritten() - dataStart == copy->data.length;
    } else if (copy) {
        entry.crc = copy->edit->crc;
        entry.size = copy->edit->size;
        ok = SpliceDeflate(
            spliced, copy->edit->removed, source, kDeflateLevel, [&](std::span<const std::uint8_t> bytes) {
                out.Write(bytes);
                return out.Ok();
            });
    } else if (!stored && size <= kWholeFileDeflateLimit) {
        ok = DeflateWhole(out, w.compressor, source, static_cast<std::size_t>(size), entry);
    } else {
        ok = DeflateStreaming(out, source, entry);
    }
    if (!ok || !w.Finish(entry, dataStart)) {
        w.Drop(entry);
        return kZipAddFailed;
    }
    return kZipOk;
}

bool ZipArchive::AddFolderTree(const std::string& folderPath, const std::string& base)
{
    const std::string folder = WithTrailingSeparator(folderPath);
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    const bool listed = errno == 0;
    closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + name;
        struct stat info { };
        if (lstat(path.c_str(), &info) != 0)
            return false;
        if (S_ISDIR(info.st_mode)) {
            if (!AddFolderTree(path, base))
                return false;
            continue;
        }
        if (!S_ISREG(info.st_mode))
            continue; // links and special files are never packed
        if (AddFile(RemoveEveryOccurrence(path, base), path) != kZipOk)
            return false;
        if ((info.st_mode & S_IWUSR) == 0)
            (void)chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
    return listed;
}

bool ZipArchive::Open(const std::string& archivePath)
{
    Close();
    auto reader = std::make_unique<Reader>();
    if (!reader->file.Open(archivePath))
        return false;
    reader->bytes = &reader->Add(std::make_unique<FileSource>(reader->file, 0, reader->file.Length()));
    return ReadCentralDirectory(std::move(reader));
}

bool ZipArchive::OpenOneEntry(const InputFile& input, const RawZipEntry& entry)
{
    Close();
    if (entry.sourceOffset > input.Length() || entry.sourceLength > input.Length() - entry.sourceOffset)
        return false;
    auto reader = std::make_unique<Reader>();
    OneEntryArchiveEnds(entry, reader->head, reader->tail);
    const ByteSource& head = reader->Add(std::make_unique<SpanSource>(reader->head));
    const ByteSource& data
        = reader->Add(std::make_unique<FileSource>(input, entry.sourceOffset, entry.sourceLength));
    const ByteSource& tail = reader->Add(std::make_unique<SpanSource>(reader->tail));
    const ByteSource& front = reader->Add(std::make_unique<JoinedSource>(head, data));
    reader->bytes = &reader->Add(std::make_unique<JoinedSource>(front, tail));
    return ReadCentralDirectory(std::move(reader));
}

bool ZipArchive::ReadCentralDirectory(std::unique_ptr<Reader> reader)
{
    const ByteSource& bytes = *reader->bytes;
    const std::uint64_t length = bytes.Size();
    if (length < kZipEndRecordSize)
        return false;
    const auto tailSize
        = static_cast<std::size_t>(std::min<std::uint64_t>(length, kZipEndRecordSize + kZipMaxCommentSize));
    std::vector<std::uint8_t> tail(tailSize);
    if (bytes.ReadAt(length - tailSize, tail) != tailSize)
        return false;
    const auto end = FindZipEndRecord(tail);
    if (!end)
        return false;
    const auto record = ParseZipEndRecord(std::span(tail).subspan(*end));
    std::uint64_t offset = record->centralDirectoryOffset;
    std::array<std::uint8_t, kZipCentralHeaderSize> fixed {};
    for (std::uint16_t i = 0; i < record->totalEntries; ++i) {
        if (bytes.ReadAt(offset, fixed) != fixed.size())
            break;
        const auto header = ParseZipCentralHeader(fixed);
        if (!header)
            break;
        CentralEntry entry { *header, {} };
        entry.rawName.resize(header->nameLength);
        if (bytes.ReadAt(offset + kZipCentralHeaderSize,
                std::span(reinterpret_cast<std::uint8_t*>(entry.rawName.data()), header->nameLength))
            != header->nameLength)
            break;
        reader->entries.push_back(std::move(entry));
        offset += header->RecordSize();
    }
    m_reader = std::move(reader);
    return true;
}

int ZipArchive::EntryCount() const
{
    return m_reader != nullptr ? static_cast<int>(m_reader->entries.size()) : 0;
}

int ZipArchive::GetEntry(int index, ZipEntryInfo& info) const
{
    if (m_reader == nullptr)
        return kZipBadHandle;
    if (index < 0 || index >= EntryCount())
        return kZipBadIndex;
    const CentralEntry& entry = m_reader->entries[static_cast<std::size_t>(index)];
    if (entry.rawName.size() > kMaxNameLength) // every byte is one UTF-16 unit
        return kZipNameTooLong;
    info.index = index;
    info.name = Windows1252ToUtf8(entry.rawName);
    info.method = entry.method;
    info.attributes = entry.externalAttributes;
    info.dosTime = entry.dosTime;
    info.dosDate = entry.dosDate;
    info.compressedSize = entry.compressedSize;
    info.uncompressedSize = entry.uncompressedSize;
    return kZipOk;
}

int ZipArchive::ExtractToFile(int index, const std::string& targetPath)
{
    m_lastExtracted = 0;
    m_lastDeflated.reset();
    if (m_reader == nullptr)
        return kZipBadHandle;
    if (index < 0 || index >= EntryCount())
        return kZipBadIndex;
    const CentralEntry& entry = m_reader->entries[static_cast<std::size_t>(index)];
    OutputFile out;
    if (!out.Create(targetPath, OutputFile::Mode::CreateOrReplace))
        return kZipCannotCreateTarget;

    // The local header must agree with the central directory, except on the compressed
    // size: a salvaged entry that was cut short keeps its original size in the local header.
    std::array<std::uint8_t, kZipLocalHeaderSize> fixed {};
    const ByteSource& file = *m_reader->bytes;
    if (file.ReadAt(entry.localHeaderOffset, fixed) != fixed.size())
        return kZipHeaderMismatch;
    const auto local = ParseZipLocalHeader(fixed);
    const bool agrees = local && local->method == entry.method
        && (local->method == kZipMethodStored || local->method == kZipMethodDeflate)
        && local->nameLength == entry.rawName.size()
        && (local->HasDataDescriptor()
            || (local->crc == entry.crc && local->uncompressedSize == entry.uncompressedSize));
    if (!agrees)
        return kZipHeaderMismatch;

    const std::uint64_t dataStart = std::uint64_t(entry.localHeaderOffset) + local->HeaderSize();
    BoundedOutput output(out, entry.uncompressedSize, m_budget);
    std::vector<std::uint8_t> input(kReadBlock);
    std::vector<std::uint8_t> produced(kOutputBlock);
    std::uint64_t inputLeft = entry.compressedSize;
    std::uint64_t position = dataStart;
    int result = kZipOk;
    // The checksum of deflated output is computed for every entry (a package written later
    // copies deflate data by it), and compared with the recorded one only for the parts the
    // decoders past damage can read: nothing else would be done for a picture's.
    const bool decodablePastDamage
        = ResynchronisesPart(entry.rawName) && entry.compressedSize <= kMaxResyncInput;
    std::uint32_t crc = 0;
    std::uint64_t consumed = 0;

    if (entry.method == 0) {
        while (inputLeft > 0 && !output.Full()) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kOutputBlock, inputLeft));
            const std::size_t got = file.ReadAt(position, std::span(produced).first(want));
            if (got == 0) {
                result = kZipReadError;
                break;
            }
            output.Write(produced.data(), got);
            position += got;
            inputLeft -= got;
        }
    } else {
        z_stream stream {};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return kZipInflateError;
        int status = Z_OK;
        while (status != Z_STREAM_END && !output.Full()) {
            if (stream.avail_in == 0) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, inputLeft));
                const std::size_t got = want == 0 ? 0 : file.ReadAt(position, std::span(input).first(want));
                if (got == 0) {
                    result = kZipDataCutShort;
                    break;
                }
                position += got;
                inputLeft -= got;
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(got);
            }
            stream.next_out = produced.data();
            stream.avail_out = static_cast<uInt>(produced.size());
            status = inflate(&stream, Z_NO_FLUSH);
            const std::size_t made = produced.size() - stream.avail_out;
            crc = Crc32(crc, std::span(produced).first(made));
            output.Write(produced.data(), made);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                result = kZipInflateError;
                break;
            }
        }
        consumed = status == Z_STREAM_END ? stream.total_in : 0;
        inflateEnd(&stream);
    }
    m_lastExtracted = output.Written();
    m_lastResync = {};
    const bool checksumFails
        = result == kZipOk && entry.method != 0 && decodablePastDamage && crc != entry.crc;
    if ((result == kZipInflateError || checksumFails) && !output.BudgetHit() && decodablePastDamage) {
        // What zlib wrote is replaced by what the decoders that go on past damage make of the
        // whole entry: the same bytes up to the damage, and whatever they find after.
        if (m_budget != nullptr)
            *m_budget += output.Written();
        (void)out.Close();
        const std::optional<int> pastDamage = ExtractPastDamage(file, dataStart, entry, targetPath, m_budget,
            m_timeIsUp, checksumFails, m_lastResync, m_lastExtracted);
        if (pastDamage) {
            result = *pastDamage;
        } else {
            if (m_budget != nullptr)
                *m_budget -= std::min(*m_budget, m_lastExtracted);
            if (checksumFails)
                result = kZipChecksumDiffers;
        }
    } else {
        if (output.BudgetHit())
            result = kZipOutputLimit;
        if (!out.Close() && result == kZipOk)
            result = kZipWriteError;
        if (result == kZipOk && consumed > 0)
            m_lastDeflated = DeflatedData { dataStart, consumed, m_lastExtracted, crc };
    }
    if (result == kZipOk) {
        const time_t when = TimeOfDos(entry.dosDate, entry.dosTime);
        const timespec times[2] = { { when, 0 }, { when, 0 } };
        (void)utimensat(AT_FDCWD, targetPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return result;
}

bool ZipArchive::ResynchronisesPart(const std::string& rawName)
{
    std::string lower = rawName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto endsWith = [&](std::string_view end) {
        return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".xml") || endsWith(".rels");
}

void OneEntryArchiveEnds(
    const RawZipEntry& entry, std::vector<std::uint8_t>& head, std::vector<std::uint8_t>& tail)
{
    head.clear();
    AppendZipLocalHeader(head, entry.local);
    tail.clear();
    AppendZipCentralHeader(tail, entry.central);
    tail.insert(tail.end(), entry.centralName.begin(), entry.centralName.end());
    const ZipEndRecord end { .diskNumber = 0,
        .centralDirectoryDisk = 0,
        .entriesOnDisk = 1,
        .totalEntries = 1,
        .centralDirectorySize = static_cast<std::uint32_t>(tail.size()),
        .centralDirectoryOffset = static_cast<std::uint32_t>(kZipLocalHeaderSize + entry.sourceLength),
        .commentLength = 0 };
    AppendZipEndRecord(tail, end);
}

bool ZipArchive::Writer::WriteCentralDirectory()
{
    const std::uint64_t directoryOffset = out.BytesWritten();
    for (const WrittenEntry& entry : entries) {
        // The values the header's 32-bit fields cannot hold, in the order of those fields.
        std::vector<std::uint64_t> wide;
        for (const std::uint64_t value : { entry.size, entry.compressedSize, entry.localHeaderOffset }) {
            if (value >= kZip32Limit)
                wide.push_back(value);
        }
        std::vector<std::uint8_t> extra;
        if (!wide.empty())
            AppendZip64ExtraField(extra, wide);
        ZipCentralHeader header;
        header.versionMadeBy = 0; // MS-DOS: the external attributes are DOS attributes
        header.versionNeeded = entry.zip64 || !extra.empty() ? kZipVersionNeededZip64 : kZipVersionNeeded;
        header.flags = entry.method == kZipMethodDeflate ? kFlagMaximumCompression : 0;
        header.method = entry.method;
        header.dosTime = entry.stamp.time;
        header.dosDate = entry.stamp.date;
        header.crc = entry.crc;
        header.compressedSize = Clamped32(entry.compressedSize);
        header.uncompressedSize = Clamped32(entry.size);
        header.nameLength = static_cast<std::uint16_t>(entry.name.size());
        header.extraLength = static_cast<std::uint16_t>(extra.size());
        header.externalAttributes = entry.externalAttributes;
        header.localHeaderOffset = Clamped32(entry.localHeaderOffset);
        std::vector<std::uint8_t> bytes;
        AppendZipCentralHeader(bytes, header);
        bytes.insert(bytes.end(), entry.name.begin(), entry.name.end());
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        out.Write(bytes);
    }
    const std::uint64_t directorySize = out.BytesWritten() - directoryOffset;
    std::vector<std::uint8_t> end;
    if (entries.size() >= 0xFFFF || directoryOffset >= kZip32Limit || directorySize >= kZip32Limit)
        AppendZip64EndRecords(end, entries.size(), directorySize, directoryOffset, out.BytesWritten());
    ZipEndRecord record;
    record.entriesOnDisk = static_cast<std::uint16_t>(std::min<std::size_t>(entries.size(), 0xFFFF));
    record.totalEntries = record.entriesOnDisk;
    record.centralDirectorySize = Clamped32(directorySize);
    record.centralDirectoryOffset = Clamped32(directoryOffset);
    AppendZipEndRecord(end, record);
    out.Write(end);
    return out.Close();
}

bool ZipArchive::Close()
{
    bool written = true;
    if (m_writer != nullptr && !m_writer->WriteCentralDirectory()) {
        // An archive that did not reach the disk whole is of no use to anyone.
        (void)unlink(m_writer->path.c_str());
        written = false;
    }
    m_writer.reset();
    m_reader.reset();
    return written;
}

} // namespace quorvex

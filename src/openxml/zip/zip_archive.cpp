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
#include <minizip/zip.h>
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

tm_zip DosTimeOf(time_t when)
{
    tm local {};
    localtime_r(&when, &local);
    tm_zip stamp {};
    stamp.tm_sec = static_cast<uInt>(local.tm_sec);
    stamp.tm_min = static_cast<uInt>(local.tm_min);
    stamp.tm_hour = static_cast<uInt>(local.tm_hour);
    stamp.tm_mday = static_cast<uInt>(local.tm_mday);
    stamp.tm_mon = static_cast<uInt>(local.tm_mon);
    stamp.tm_year = static_cast<uInt>(local.tm_year + 1900);
    return stamp;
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
    const CentralEntry& entry, const std::string& targetPath, std::uint64_t* budget, bool zlibDecodedAll,
    ResyncReport& report, std::uint64_t& written)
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

// Adds a file deflated in one call. The entry is written raw: the data is deflated already,
// and its size and CRC-32 are given when it is closed.
int AddDeflatedWhole(zipFile file, libdeflate_compressor*& compressor, const std::string& encodedName,
    const zip_fileinfo& fileInfo, const InputFile& source, std::size_t size)
{
    // Left uninitialised: both buffers are written before they are read.
    const auto data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1));
    if (source.ReadAt(0, std::span(data.get(), size)) != size)
        return kZipAddFailed;
    if (compressor == nullptr)
        compressor = libdeflate_alloc_compressor(kDeflateLevel);
    if (compressor == nullptr)
        return kZipAddFailed;
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, size);
    const auto packed = std::make_unique_for_overwrite<std::uint8_t[]>(bound);
    const std::size_t packedSize
        = libdeflate_deflate_compress(compressor, data.get(), size, packed.get(), bound);
    if (packedSize == 0)
        return kZipAddFailed;
    const auto crc = static_cast<uLong>(Crc32(0, std::span(data.get(), size)));
    if (zipOpenNewFileInZip2_64(file, encodedName.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
            Z_DEFLATED, kDeflateLevel, 1, 0)
        != ZIP_OK)
        return kZipAddFailed;
    bool ok = zipWriteInFileInZip(file, packed.get(), static_cast<unsigned>(packedSize)) == ZIP_OK;
    ok = zipCloseFileInZipRaw64(file, size, crc) == ZIP_OK && ok;
    return ok ? kZipOk : kZipAddFailed;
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

// An entry whose deflate data is copied as it is from where it was read.
int AddDeflatedCopy(zipFile file, const std::string& encodedName, const zip_fileinfo& fileInfo,
    const InputFile& from, const DeflatedData& data)
{
    if (zipOpenNewFileInZip2_64(file, encodedName.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
            Z_DEFLATED, kDeflateLevel, 1, data.size >= 0xFFFFFFFFu || data.length >= 0xFFFFFFFFu ? 1 : 0)
        != ZIP_OK)
        return kZipAddFailed;
    std::vector<std::uint8_t> buffer(kReadBlock);
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < data.length;) {
        const auto want
            = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), data.length - done));
        const std::size_t got = from.ReadAt(data.offset + done, std::span(buffer).first(want));
        ok = got == want && zipWriteInFileInZip(file, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
        done += got;
    }
    ok = zipCloseFileInZipRaw64(file, data.size, data.crc) == ZIP_OK && ok;
    return ok ? kZipOk : kZipAddFailed;
}

// An entry whose deflate data is copied from an edited content's original where the edits
// left it alone, and deflated again elsewhere.
int AddSplicedCopy(zipFile file, const std::string& encodedName, const zip_fileinfo& fileInfo,
    const SplicedSource& from, const EditedContent& edit, const InputFile& source)
{
    if (zipOpenNewFileInZip2_64(file, encodedName.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
            Z_DEFLATED, kDeflateLevel, 1, edit.size >= 0xFFFFFFFFu ? 1 : 0)
        != ZIP_OK)
        return kZipAddFailed;
    bool ok
        = SpliceDeflate(from, edit.removed, source, kDeflateLevel, [&](std::span<const std::uint8_t> bytes) {
              return zipWriteInFileInZip(file, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
          });
    ok = zipCloseFileInZipRaw64(file, edit.size, edit.crc) == ZIP_OK && ok;
    return ok ? kZipOk : kZipAddFailed;
}

} // namespace

struct ZipArchive::Writer {
    zipFile file = nullptr;
    libdeflate_compressor* compressor = nullptr;

    ~Writer()
    {
        if (compressor != nullptr)
            libdeflate_free_compressor(compressor);
    }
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
    zipFile file = zipOpen64(archivePath.c_str(), APPEND_STATUS_CREATE);
    if (file == nullptr)
        return false;
    m_writer = std::make_unique<Writer>();
    m_writer->file = file;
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

    zip_fileinfo fileInfo {};
    fileInfo.tmz_date = DosTimeOf(info.st_mtime);
    fileInfo.external_fa = DosAttributesOf(info);
    const bool stored = IsStoredSuffix(name);
    const std::string encodedName = Utf8ToWindows1252(name);
    if (const auto copy = stored || !m_copies ? std::nullopt : m_copies(sourcePath)) {
        if (copy->edit == nullptr && HoldsContent(source, copy->data.size, copy->data.crc))
            return AddDeflatedCopy(m_writer->file, encodedName, fileInfo, *copy->archive, copy->data);
        const SplicedSource spliced { copy->archive, copy->data.offset, copy->data.length, copy->data.size };
        if (copy->edit != nullptr && copy->edit->contentSize == copy->data.size
            && copy->edit->contentCrc == copy->data.crc
            && SpliceFits(spliced, copy->edit->removed, copy->edit->size)
            && HoldsContent(source, copy->edit->size, copy->edit->crc))
            return AddSplicedCopy(m_writer->file, encodedName, fileInfo, spliced, *copy->edit, source);
    }
    if (!stored && static_cast<std::uint64_t>(info.st_size) <= kWholeFileDeflateLimit)
        return AddDeflatedWhole(m_writer->file, m_writer->compressor, encodedName, fileInfo, source,
            static_cast<std::size_t>(info.st_size));
    if (zipOpenNewFileInZip64(m_writer->file, encodedName.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
            stored ? 0 : Z_DEFLATED, stored ? 0 : kDeflateLevel, 0)
        != ZIP_OK)
        return kZipAddFailed;
    std::vector<std::uint8_t> buffer(kReadBlock);
    bool ok = true;
    for (std::uint64_t offset = 0; ok;) {
        const std::size_t got = source.ReadAt(offset, buffer);
        if (got == 0)
            break;
        ok = zipWriteInFileInZip(m_writer->file, buffer.data(), static_cast<unsigned>(got)) == ZIP_OK;
        offset += got;
    }
    ok = zipCloseFileInZip(m_writer->file) == ZIP_OK && ok;
    return ok ? kZipOk : kZipAddFailed;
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
        const std::optional<int> pastDamage = ExtractPastDamage(
            file, dataStart, entry, targetPath, m_budget, checksumFails, m_lastResync, m_lastExtracted);
        if (pastDamage) {
            result = *pastDamage;
        } else if (m_budget != nullptr) {
            *m_budget -= std::min(*m_budget, m_lastExtracted);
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

void ZipArchive::Close()
{
    if (m_writer != nullptr)
        zipClose(m_writer->file, nullptr);
    m_writer.reset();
    m_reader.reset();
}

} // namespace quorvex

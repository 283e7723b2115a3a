// Package entry salvage: every local file header found anywhere in the raw input starts an
// entry whose data runs to the next ZIP record signature. Stored entries are copied out;
// deflated ones are read as a one-entry archive pieced together around the input's bytes
// (never written out), which the ZIP layer inflates.

#include "openxml/docx_repairer.h"

#include "common/block_scanner.h"
#include "common/folder_helpers.h"
#include "common/outcome.h"
#include "common/output_budget.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/text_encoding.h"
#include "openxml/zip/zip_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace quorvex {
namespace {

// Central headers read for their names at most (a flood of them costs a read each).
constexpr std::size_t kMaxCentralHeaders = 65536;

constexpr std::size_t kHeaderReadSize = 512;
// Many entries of a damaged package (and every entry of a flood of headers) end within their
// first bytes: those are looked at first, and a whole block is read only when the end lies
// further on.
constexpr std::size_t kFirstProbeSize = 512;
constexpr std::size_t kMaxNameBytes = 260;
constexpr std::uint64_t kMinimumHeaderRoom = 32;

struct EntryCopy {
    std::uint64_t bytes = 0;
    bool budgetHit = false;
};

// Goes through the input from offset in blocks up to the next entry-ending signature
// (searched from firstSearchStart in the first block) or the end of the input, writing what
// it passes to out (when given) within *budget (when given). The first block is probed in its
// first bytes before it is read whole: an end found wholly inside the probe is the first one
// the whole block gives.
EntryCopy CopyUpToEntryEnd(const WindowedInput& input, std::uint64_t offset, std::size_t firstSearchStart,
    OutputFile* out, std::uint64_t* budget)
{
    std::array<std::uint8_t, kFirstProbeSize> probe;
    std::vector<std::uint8_t> block;
    EntryCopy copy;
    for (std::size_t searchStart = firstSearchStart; offset < input.Length(); searchStart = 0) {
        std::span<const std::uint8_t> bytes;
        std::size_t length = 0;
        bool ended = false;
        if (block.empty()) {
            length = input.ReadAt(offset, probe);
            ended = FindEntryEnd(probe, length, searchStart);
            bytes = probe;
        }
        if (!ended && (block.empty() ? length == probe.size() : true)) {
            block.resize(kScanBlockSize);
            length = input.ReadAt(offset, block);
            ended = FindEntryEnd(block, length, searchStart);
            bytes = block;
        }
        if (length == 0 && !ended)
            break;
        std::size_t keep = length;
        if (budget != nullptr) {
            keep = static_cast<std::size_t>(std::min<std::uint64_t>(keep, *budget));
            *budget -= keep;
        }
        if (out != nullptr)
            out->Write(bytes.first(keep));
        copy.bytes += keep;
        offset += length;
        copy.budgetHit = keep < length;
        if (ended || copy.budgetHit)
            break;
        if (block.empty())
            break; // the input ended inside the probe
    }
    return copy;
}

// Copies size bytes from offset to out within budget.
EntryCopy CopyExactly(const WindowedInput& input, std::uint64_t offset, std::uint64_t size, OutputFile& out,
    std::uint64_t& budget)
{
    std::vector<std::uint8_t> block(kScanBlockSize);
    EntryCopy copy;
    while (copy.bytes < size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - copy.bytes));
        const std::size_t got = input.ReadAt(offset + copy.bytes, std::span(block).first(want));
        if (got == 0)
            break;
        const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(got, budget));
        budget -= keep;
        out.Write(std::span(block).first(keep));
        copy.bytes += keep;
        if (keep < got) {
            copy.budgetHit = true;
            break;
        }
    }
    return copy;
}

std::string EntryLabel(const std::u16string& name, std::uint64_t headerOffset)
{
    const std::string at = "at offset " + FormatCount(headerOffset);
    return name.empty() ? "The entry " + at : "Entry " + Utf16ToUtf8(name) + " " + at;
}

// "; N damaged bytes were mended" when the correcting decoder changed any.
std::string MendedBytes(const ResyncReport& report)
{
    if (report.mended == 0)
        return "";
    return "; " + FormatCount(report.mended)
        + (report.mended == 1 ? " damaged byte was" : " damaged bytes were") + " mended";
}

bool IsPrintableAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Folder entries end in a separator: the folder is all there is to them.
bool NamesFolder(const std::string& target)
{
    return !target.empty() && target.back() == '/';
}

// Where the first end record signature with a whole fixed part after it starts in bytes.
std::optional<std::size_t> FindZipEndRecordFrom(std::span<const std::uint8_t> bytes)
{
    for (std::size_t p = 0; p + kZipEndRecordSize <= bytes.size(); ++p) {
        if (bytes[p] == 0x50 && bytes[p + 1] == 0x4B && bytes[p + 2] == 5 && bytes[p + 3] == 6)
            return p;
    }
    return std::nullopt;
}

} // namespace

std::size_t WindowedInput::ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) const
{
    if (bytes.size() > kScanBlockSize / 2)
        return m_input.ReadAt(offset, bytes);
    if (offset < m_start || offset + bytes.size() > m_start + m_size) {
        // A short window at the end of the file holds all there is: no new read helps then.
        const bool windowReachesEnd = m_size > 0 && m_start + m_size == m_input.Length() && offset >= m_start;
        if (!windowReachesEnd) {
            m_window.resize(kScanBlockSize);
            m_start = offset;
            m_size = m_input.ReadAt(offset, m_window);
        }
    }
    if (offset < m_start || offset >= m_start + m_size)
        return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), m_start + m_size - offset));
    std::memcpy(bytes.data(), m_window.data() + (offset - m_start), n);
    return n;
}

bool FindEntryEnd(std::span<const std::uint8_t> block, std::size_t& length, std::size_t start)
{
    // A signature starts where more than its 4 bytes are left; its 'P' is found by memchr,
    // which in a picture's random bytes stops only every 256 bytes or so.
    const std::size_t limit = std::min(length, block.size());
    if (limit <= 4 || start >= limit - 4)
        return false;
    const std::uint8_t* const begin = block.data();
    const std::uint8_t* const last = begin + (limit - 4);
    for (const std::uint8_t* at = begin + start; at < last; ++at) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, 0x50, static_cast<std::size_t>(last - at)));
        if (at == nullptr)
            return false;
        if (at[1] == 0x4B
            && ((at[2] == 3 && at[3] == 4) || (at[2] == 7 && at[3] == 8) || (at[2] == 1 && at[3] == 2))) {
            length = static_cast<std::size_t>(at - begin);
            return true;
        }
    }
    return false;
}

std::optional<std::string> SafeEntryPath(std::string_view name)
{
    std::string path;
    std::size_t segments = 0;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= name.size(); ++pos) {
        if (pos < name.size() && name[pos] != '/' && name[pos] != '\\')
            continue;
        const std::string_view segment = name.substr(start, pos - start);
        start = pos + 1;
        const bool drive = segments == 0 && path.empty() && segment.size() == 2 && segment[1] == ':';
        if (segment.empty() || segment == "." || segment == ".." || drive)
            continue;
        if (!path.empty())
            path.push_back('/');
        path.append(segment);
        ++segments;
    }
    if (path.empty())
        return std::nullopt;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        path.push_back('/');
    return path;
}

std::string DocxRepairer::EntryTargetPath(const std::string& workFolder, const std::string& name) const
{
    const auto relative = SafeEntryPath(name);
    return relative ? WithTrailingSeparator(workFolder) + *relative : std::string();
}

std::string DocxRepairer::TargetPathOf(const std::string& workFolder, const std::u16string& name) const
{
    std::u16string prepared = name;
    std::replace(prepared.begin(), prepared.end(), u'\\', u'/');
    return EntryTargetPath(workFolder, Utf16ToUtf8(prepared));
}

std::optional<std::string> DocxRepairer::PrepareTarget(
    const std::string& workFolder, const std::u16string& name) const
{
    const std::string target = TargetPathOf(workFolder, name);
    if (target.empty())
        return std::nullopt;
    // Most entries land in a folder an earlier one made: one look instead of a walk from the root.
    if (const std::string folder = FolderOf(target); !PathExists(folder))
        CDirectoryManager().CreateFolderPath(WithTrailingSeparator(folder));
    return target;
}

Outcome DocxRepairer::SalvageEntries(const std::string& workFolder)
{
    // The work folder gets half of what is left of the input's budget, when that is less than
    // its own: the packages, the text and the pictures made from it need the other half.
    m_deflatedCopies.clear();
    m_editedCopies.clear();
    m_partsNotWhole.clear();
    const std::uint64_t share = m_pBudget->Remaining() / 2;
    m_bOutputBudgetLimits = share < m_nWorkFolderBudget;
    m_nWorkFolderBudget = std::min(m_nWorkFolderBudget, share);
    m_nBudgetAtSalvageStart = m_nWorkFolderBudget;
    const std::uint64_t size = m_input.Length();
    ScanBlocks(m_input, size, [this](const ScannedBlock& block) { ScanBlock(block.bytes, block.offset); },
        { .progress = m_pProgress, .noPositionBeforeFirstBlock = true, .zeroPad = false });
    if (m_localHeaderOffsets.empty())
        return Outcome::Failed("No ZIP local header was found in the file (" + FormatSize(size) + ")");
    ReadCentralRecords();

    std::size_t somethingBack = 0;
    std::size_t notWhole = 0;
    std::string firstReason;
    std::size_t bareHeaders = 0;
    std::uint64_t firstBareHeader = 0;
    std::uint64_t insideStoredEntryUntil = 0;
    std::string stopped;
    // The clock is read before every entry that is extracted, and before every 64th header
    // passed over (a flood of bare headers costs little each).
    constexpr std::size_t kHeadersPerClockReading = 64;
    std::size_t headersSinceClockReading = kHeadersPerClockReading;
    for (std::size_t i = 0; i < m_localHeaderOffsets.size(); ++i) {
        const std::uint64_t offset = m_localHeaderOffsets[i];
        if (++headersSinceClockReading >= kHeadersPerClockReading) {
            headersSinceClockReading = 0;
            if (m_pBudget->TimeIsUp()) {
                stopped = "The entry salvage stopped after " + FormatCount(i) + " of "
                    + FormatCount(m_localHeaderOffsets.size()) + " entries: " + m_pBudget->TimeReason();
                break;
            }
        }
        // Headers inside a stored entry's data belong to a package embedded in it: they stay
        // in that entry's bytes and never replace the package's own parts.
        if (offset < insideStoredEntryUntil)
            continue;
        // A flood of headers is mostly headers with nothing after them: they are counted, not
        // each given a reason of its own.
        if (IsBareDeflateHeader(i)) {
            if (bareHeaders++ == 0)
                firstBareHeader = offset;
            continue;
        }
        if (const auto extent = StoredEntryExtent(offset))
            insideStoredEntryUntil = offset + *extent;
        headersSinceClockReading = kHeadersPerClockReading;
        const Outcome entry = ExtractEntry(workFolder, offset);
        if (entry.Succeeded())
            ++somethingBack;
        if (!entry.IsDone() && notWhole++ == 0)
            firstReason = entry.Reason();
    }
    (void)m_pBudget->ChargeUpTo(m_nBudgetAtSalvageStart - m_nWorkFolderBudget);
    if (notWhole == 0 && bareHeaders == 0 && stopped.empty())
        return Outcome::Done();
    ReasonList reasons;
    if (notWhole > 0) {
        std::string reason = firstReason;
        if (notWhole > 1)
            reason += "; " + FormatCount(notWhole - 1) + (notWhole == 2 ? " more entry" : " more entries")
                + " did not come back whole";
        reasons.Add(reason);
    }
    if (bareHeaders > 0) {
        reasons.Add(FormatCount(bareHeaders)
            + (bareHeaders == 1 ? " local header with no compressed data after it"
                                : " local headers with no compressed data after them")
            + " (the first at offset " + FormatCount(firstBareHeader) + ") gave nothing");
    }
    reasons.Add(stopped);
    return somethingBack == 0 ? Outcome::Failed(reasons.Text()) : Outcome::Partial(reasons.Text());
}

void DocxRepairer::ReadCentralRecords()
{
    m_centralRecords.clear();
    // Where each central header says its local header is, and the name and method it gives.
    std::vector<std::pair<std::uint64_t, CentralRecord>> named;
    for (const std::uint64_t offset : m_centralOffsets) {
        std::array<std::uint8_t, kZipCentralHeaderSize + kMaxNameBytes> buffer {};
        const std::size_t got = m_reads.ReadAt(offset, buffer);
        const auto header = ParseZipCentralHeader(std::span(buffer).first(got));
        if (!header || header->nameLength > kMaxNameBytes || kZipCentralHeaderSize + header->nameLength > got)
            continue;
        named.emplace_back(header->localHeaderOffset,
            CentralRecord { std::string(reinterpret_cast<const char*>(buffer.data() + kZipCentralHeaderSize),
                                header->nameLength),
                header->method });
    }
    if (named.empty())
        return;
    // Bytes before the archive move every local header by the same amount: the directory's
    // first local header is the first one found.
    const auto first = std::min_element(
        named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint64_t shift
        = m_localHeaderOffsets.front() >= first->first ? m_localHeaderOffsets.front() - first->first : 0;
    for (auto& [local, record] : named)
        m_centralRecords.emplace(local + shift, std::move(record));
}

std::uint16_t DocxRepairer::EntryMethod(const ZipLocalHeader& local, std::uint64_t headerOffset) const
{
    if (local.method == kZipMethodStored || local.method == kZipMethodDeflate)
        return local.method;
    const auto central = m_centralRecords.find(headerOffset);
    if (central != m_centralRecords.end()
        && (central->second.method == kZipMethodStored || central->second.method == kZipMethodDeflate))
        return central->second.method;
    return local.compressedSize != local.uncompressedSize ? kZipMethodDeflate : kZipMethodStored;
}

void DocxRepairer::ScanBlock(std::span<const std::uint8_t> block, std::uint64_t blockOffset)
{
    if (block.size() <= 4)
        return;
    const std::uint8_t* data = block.data();
    const std::size_t last = block.size() - 4; // positions before this one are examined
    for (std::size_t j = 0; j < last;) {
        const void* found = std::memchr(data + j, 0x50, last - j);
        if (found == nullptr)
            break;
        j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        const std::uint8_t* at = data + j;
        if (at[1] == 0x4B && at[2] == 3 && at[3] == 4)
            m_localHeaderOffsets.push_back(blockOffset + j);
        else if (at[1] == 0x4B && at[2] == 7 && at[3] == 8)
            m_descriptorOffsets.push_back(blockOffset + j);
        else if (at[1] == 0x4B && at[2] == 1 && at[3] == 2 && m_centralOffsets.size() < kMaxCentralHeaders)
            m_centralOffsets.push_back(blockOffset + j);
        ++j;
    }
}

Outcome DocxRepairer::ExtractEntry(const std::string& workFolder, std::uint64_t headerOffset)
{
    if (headerOffset + kMinimumHeaderRoom > m_input.Length())
        return Outcome::Failed(
            EntryLabel({}, headerOffset) + ": its local header is cut off by the end of the file");
    std::array<std::uint8_t, kHeaderReadSize> buffer {};
    const std::size_t got = m_reads.ReadAt(headerOffset, buffer);
    const auto header = ParseZipLocalHeader(buffer);
    if (!header)
        return Outcome::Failed(EntryLabel({}, headerOffset) + ": its local header could not be read");
    if (header->nameLength > kMaxNameBytes)
        return Outcome::Failed(EntryLabel({}, headerOffset) + ": its name of "
            + FormatCount(header->nameLength) + " bytes is longer than " + FormatCount(kMaxNameBytes));
    // The name: the bytes after the fixed header up to a zero byte, decoded, cut to its
    // recorded length.
    const auto nameBytes = std::span(buffer).subspan(
        kZipLocalHeaderSize, got > kZipLocalHeaderSize ? got - kZipLocalHeaderSize : 0);
    const auto zero = std::find(nameBytes.begin(), nameBytes.end(), std::uint8_t(0));
    std::string_view nameView(
        reinterpret_cast<const char*>(nameBytes.data()), static_cast<std::size_t>(zero - nameBytes.begin()));
    // The central directory's copy of the same name, when that copy is whole, mends a changed
    // byte that makes the local name unprintable, and a changed byte in the name's length
    // (which runs the name into the data, or cuts it short) when the local bytes start with it.
    ZipLocalHeader local = *header;
    if (const auto central = m_centralRecords.find(headerOffset);
        central != m_centralRecords.end() && IsPrintableAscii(central->second.name)) {
        if (central->second.name.size() != header->nameLength && nameView.starts_with(central->second.name)) {
            nameView = central->second.name;
            local.nameLength = static_cast<std::uint16_t>(central->second.name.size());
        } else if (central->second.name.size() == header->nameLength
            && !IsPrintableAscii(nameView.substr(0, header->nameLength))) {
            nameView = central->second.name;
        }
    }
    std::u16string name = Windows1252ToUtf16(nameView);
    if (name.size() > local.nameLength)
        name.resize(local.nameLength);
    const std::uint64_t dataOffset = headerOffset + local.HeaderSize();
    local.method = EntryMethod(local, headerOffset);
    const Outcome extracted = local.method == kZipMethodDeflate
        ? ExtractDeflatedEntry(name, dataOffset, local, workFolder)
        : ExtractStoredEntry(name, dataOffset, local, workFolder);
    if (const std::string target = TargetPathOf(workFolder, name); !target.empty()) {
        if (extracted.IsDone() || !PathExists(target))
            m_partsNotWhole.erase(target);
        else
            m_partsNotWhole.insert(target);
    }
    return extracted;
}

bool DocxRepairer::IsBareDeflateHeader(std::size_t index) const
{
    const std::uint64_t headerOffset = m_localHeaderOffsets[index];
    if (headerOffset + kMinimumHeaderRoom > m_input.Length())
        return false;
    std::array<std::uint8_t, kZipLocalHeaderSize> fixed {};
    if (m_reads.ReadAt(headerOffset, fixed) != fixed.size())
        return false;
    const auto header = ParseZipLocalHeader(fixed);
    if (!header || header->method != kZipMethodDeflate || header->nameLength > kMaxNameBytes)
        return false;
    // The next record the scan found ends this entry's data: when it starts within the
    // header, no data can follow it (the entry's own extent search would end there too).
    const std::uint64_t dataOffset = headerOffset + header->HeaderSize();
    std::uint64_t nextRecord = std::numeric_limits<std::uint64_t>::max();
    if (index + 1 < m_localHeaderOffsets.size())
        nextRecord = m_localHeaderOffsets[index + 1];
    const auto descriptor
        = std::upper_bound(m_descriptorOffsets.begin(), m_descriptorOffsets.end(), headerOffset);
    if (descriptor != m_descriptorOffsets.end())
        nextRecord = std::min(nextRecord, *descriptor);
    return nextRecord <= dataOffset;
}

std::optional<std::uint64_t> DocxRepairer::StoredEntryExtent(std::uint64_t headerOffset) const
{
    std::array<std::uint8_t, kZipLocalHeaderSize> fixed {};
    if (m_reads.ReadAt(headerOffset, fixed) != fixed.size())
        return std::nullopt;
    const auto header = ParseZipLocalHeader(fixed);
    if (!header || header->method != kZipMethodStored)
        return std::nullopt;
    // Only a package stored in the entry needs its end: any other stored data is cut at the
    // first record signature, as the salvage does everywhere.
    const std::uint64_t dataOffset = headerOffset + header->HeaderSize();
    std::array<std::uint8_t, 4> first {};
    if (m_reads.ReadAt(dataOffset, first) != first.size()
        || first != std::array<std::uint8_t, 4> { 0x50, 0x4B, 3, 4 })
        return std::nullopt;
    if (const auto size = ConfirmedStoredSize(dataOffset, header->compressedSize))
        return header->HeaderSize() + *size;
    // Sizes that follow the data are unknown here: the embedded package's end record ends it.
    if (header->HasDataDescriptor() && header->compressedSize == 0) {
        if (const auto size = EmbeddedPackageSize(dataOffset))
            return header->HeaderSize() + *size;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> DocxRepairer::ConfirmedStoredSize(
    std::uint64_t dataOffset, std::uint64_t size) const
{
    // The recorded size is taken when a record signature (or the end of the file) follows it.
    if (size == 0 || dataOffset + size > m_input.Length())
        return std::nullopt;
    if (dataOffset + size == m_input.Length())
        return size;
    std::array<std::uint8_t, 4> next {};
    if (m_reads.ReadAt(dataOffset + size, next) != next.size() || next[0] != 0x50 || next[1] != 0x4B)
        return std::nullopt;
    const bool record = (next[2] == 1 && next[3] == 2) || (next[2] == 3 && next[3] == 4)
        || (next[2] == 5 && next[3] == 6) || (next[2] == 7 && next[3] == 8);
    return record ? std::optional(size) : std::nullopt;
}

std::optional<std::uint64_t> DocxRepairer::EmbeddedPackageSize(std::uint64_t dataOffset) const
{
    // A stored entry whose size is unknown but whose data is itself a ZIP package runs to the
    // end of that package's end record.
    std::vector<std::uint8_t> block(kScanBlockSize);
    for (std::uint64_t offset = dataOffset; offset < m_input.Length();) {
        const std::size_t got = m_input.ReadAt(offset, block);
        if (got < kZipEndRecordSize)
            break;
        const auto at = FindZipEndRecordFrom(std::span(block).first(got));
        if (at) {
            const auto end = ParseZipEndRecord(std::span(block).subspan(*at, got - *at));
            if (end)
                return offset + *at + kZipEndRecordSize + end->commentLength - dataOffset;
        }
        offset += got - (kZipEndRecordSize - 1);
    }
    return std::nullopt;
}

void DocxRepairer::RemoveEmptyEntryFile(const std::string& target)
{
    struct stat info { };
    if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        (void)unlink(target.c_str());
}

std::string DocxRepairer::BudgetReason(const std::u16string& name, std::uint64_t headerOffset) const
{
    const std::string budget
        = m_bOutputBudgetLimits ? "The output budget for this input (" : "The work-folder budget of ";
    return budget + FormatSize(m_nBudgetAtSalvageStart) + (m_bOutputBudgetLimits ? " left)" : "")
        + " was reached at " + (name.empty() ? "the entry" : "entry " + Utf16ToUtf8(name)) + " at offset "
        + FormatCount(headerOffset);
}

Outcome DocxRepairer::ExtractStoredEntry(const std::u16string& name, std::uint64_t dataOffset,
    const EntryHeader& header, const std::string& workFolder)
{
    const std::uint64_t headerOffset = dataOffset - header.HeaderSize();
    const std::string label = EntryLabel(name, headerOffset);
    const auto target = PrepareTarget(workFolder, name);
    if (!target)
        return Outcome::Failed(label + ": its name leaves no path inside the work folder");
    OutputFile out;
    if (!out.Create(*target, OutputFile::Mode::CreateOrReplace)) {
        if (NamesFolder(*target))
            return Outcome::Done();
        return Outcome::Failed(label + ": its file could not be created in the work folder");
    }
    const auto exact = StoredEntryExtent(headerOffset);
    const EntryCopy copy = exact
        ? CopyExactly(m_reads, dataOffset, *exact - header.HeaderSize(), out, m_nWorkFolderBudget)
        : CopyUpToEntryEnd(m_reads, dataOffset, 0, &out, &m_nWorkFolderBudget);
    if (!out.Close())
        return Outcome::Partial(label + ": its file could not be written completely");
    if (copy.bytes == 0)
        RemoveEmptyEntryFile(*target);
    if (copy.budgetHit)
        return Outcome::Partial(BudgetReason(name, headerOffset));
    if (copy.bytes < header.compressedSize)
        return Outcome::Partial(label + ": its stored data ends after " + FormatCount(copy.bytes) + " of "
            + FormatCount(header.compressedSize) + " bytes");
    return Outcome::Done();
}

Outcome DocxRepairer::ExtractDeflatedEntry(const std::u16string& name, std::uint64_t dataOffset,
    const EntryHeader& header, const std::string& workFolder)
{
    const std::uint64_t headerSize = header.HeaderSize();
    const std::uint64_t headerOffset = dataOffset - headerSize;
    const std::string label = EntryLabel(name, headerOffset);
    if (EntryTargetPath(workFolder, Utf16ToUtf8(name)).empty())
        return Outcome::Failed(label + ": its name leaves no path inside the work folder");
    // The entry runs from its header to the next entry-ending signature; its own signature at
    // position 0 does not end it.
    const std::uint64_t extent = CopyUpToEntryEnd(m_reads, headerOffset, 1, nullptr, nullptr).bytes;
    if (extent <= headerSize)
        return Outcome::Failed(label + ": no compressed data follows its header");
    (void)PrepareTarget(workFolder, name);
    const auto compressed = static_cast<std::uint32_t>(extent - headerSize);

    // The nearest data descriptor after the data start supplies CRC-32 and sizes when its
    // compressed size matches what was found.
    ZipLocalHeader local = header;
    std::uint32_t uncompressed = header.uncompressedSize;
    const auto next = std::upper_bound(m_descriptorOffsets.begin(), m_descriptorOffsets.end(), dataOffset);
    std::array<std::uint8_t, kZipDataDescriptorSize> found {};
    if (next != m_descriptorOffsets.end())
        (void)m_reads.ReadAt(*next, found);
    const auto descriptor = next != m_descriptorOffsets.end() ? ParseZipDataDescriptor(found)
                                                              : std::optional<ZipDataDescriptor>();
    if (descriptor && descriptor->compressedSize == compressed) {
        uncompressed = descriptor->uncompressedSize;
        local.crc = descriptor->crc;
        local.compressedSize = compressed;
        local.uncompressedSize = uncompressed;
    } else if (header.HasDataDescriptor() && header.uncompressedSize == 0) {
        // Sizes in a local header with bit 3 set are unknown, not zero: inflate what is there.
        uncompressed = 0xFFFFFFFF;
    }

    RawZipEntry entry;
    entry.local = local;
    entry.sourceOffset = headerOffset + kZipLocalHeaderSize;
    entry.sourceLength = extent - kZipLocalHeaderSize;
    entry.central = { .versionMadeBy = header.versionNeeded,
        .versionNeeded = header.versionNeeded,
        .flags = header.flags,
        .method = header.method,
        .dosTime = header.dosTime,
        .dosDate = header.dosDate,
        .crc = local.crc,
        .compressedSize = compressed,
        .uncompressedSize = uncompressed,
        .nameLength = header.nameLength,
        .extraLength = 0,
        .commentLength = 0,
        .diskNumberStart = 0,
        .internalAttributes = 0,
        .externalAttributes = 0,
        .localHeaderOffset = 0 };
    // The name as the work folder gets it, one byte per character, padded to its length.
    std::u16string prepared = name;
    std::replace(prepared.begin(), prepared.end(), u'\\', u'/');
    for (std::size_t i = 0; i < header.nameLength; ++i)
        entry.centralName.push_back(i < prepared.size() ? static_cast<std::uint8_t>(prepared[i]) : 0);
    m_lastOneEntry = entry;

    // The entry is read as an archive of its own, pieced together around the input's bytes.
    ZipArchive zip;
    zip.SetOutputBudget(&m_nWorkFolderBudget);
    zip.SetTimeIsUp([this] { return m_pBudget->TimeIsUp(); });
    if (!zip.OpenOneEntry(m_input, entry))
        return Outcome::Failed(label + ": the archive to inflate it from could not be read");
    ZipEntryInfo info;
    if (const int result = zip.GetEntry(0, info); result != kZipOk)
        return Outcome::Failed(label
            + (result == kZipNameTooLong ? ": its name is too long to unpack"
                                         : ": the archive to inflate it from holds no entry"));
    const std::string target = EntryTargetPath(workFolder, info.name);
    if (target.empty())
        return Outcome::Failed(label + ": its name leaves no path inside the work folder");
    CDirectoryManager().CreateFolderPath(WithTrailingSeparator(FolderOf(target)));
    const int result = zip.ExtractToFile(0, target);
    m_deflatedCopies.erase(target);
    if (const auto& deflated = zip.LastDeflatedData()) {
        // The one-entry archive holds the input's bytes from the entry's name on after its
        // local header.
        DeflatedData inInput = *deflated;
        inInput.offset = entry.sourceOffset + deflated->offset - kZipLocalHeaderSize;
        m_deflatedCopies[target] = inInput;
    }
    if (zip.LastExtractedSize() == 0 && !NamesFolder(target))
        RemoveEmptyEntryFile(target);
    const std::string written = FormatCount(zip.LastExtractedSize());
    const auto partOrNothing = [&](std::string reason) {
        return zip.LastExtractedSize() > 0 ? Outcome::Partial(std::move(reason))
                                           : Outcome::Failed(std::move(reason));
    };
    switch (result) {
    case kZipOk:
        return Outcome::Done();
    case kZipOutputLimit:
        return partOrNothing(BudgetReason(name, headerOffset));
    case kZipInflateError:
        return partOrNothing(label + ": deflate data is damaged after " + written + " bytes");
    case kZipInflateResumed:
        return partOrNothing(label + ": deflate data is damaged; decoding went on past "
            + FormatCount(zip.LastResync().resumed)
            + (zip.LastResync().resumed == 1 ? " damaged place" : " damaged places") + ", " + written
            + " bytes written with " + FormatCount(zip.LastResync().gaps)
            + (zip.LastResync().gaps == 1 ? " gap" : " gaps") + MendedBytes(zip.LastResync()));
    case kZipInflateMended:
        return partOrNothing(label + ": deflate data is damaged" + MendedBytes(zip.LastResync())
            + ", but the part's checksum still differs: a few characters may be wrong");
    case kZipChecksumDiffers:
        return partOrNothing(label + ": its deflate data decodes, but not to the checksum recorded for it: "
            + "some characters may be wrong");
    case kZipDataCutShort:
        return partOrNothing(label + ": deflate data ends early, after " + written + " bytes");
    case kZipCannotCreateTarget:
        if (NamesFolder(target))
            return Outcome::Done();
        return Outcome::Failed(label + ": its file could not be created in the work folder");
    case kZipWriteError:
        return partOrNothing(label + ": its file could not be written completely");
    default:
        return Outcome::Failed(label + ": its local header disagrees with the sizes found for it");
    }
}

} // namespace quorvex

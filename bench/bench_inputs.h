#pragma once

// Large inputs for the benchmarks, made in the private temporary folder: random bytes, a real
// document repeated to a size, and a package of a given size (half a main document part of
// text runs, half a picture of random bytes).

#include "binarydoc/blank_document_template.h"
#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "common/temp_folder.h"
#include "openxml/zip/zip_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace quorvex::bench {

constexpr std::int64_t kMiB = 1024 * 1024;

inline std::string RandomBytes(std::size_t size, std::uint64_t seed)
{
    std::string bytes(size, '\0');
    std::mt19937_64 random(seed);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

// The first document of ../shared/corpus/doc when present, else the built-in blank template.
inline std::string RealDocument(const std::string& sharedFolder)
{
    std::vector<std::string> files;
    ListFolderFiles(sharedFolder + "/corpus/doc", files);
    std::erase_if(files,
        [](const std::string& path) { return !path.ends_with(".doc") || FileNameOf(path).starts_with("."); });
    std::sort(files.begin(), files.end());
    if (!files.empty()) {
        std::ifstream in(files.front(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto bytes = BlankDocumentTemplate();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// unit repeated (and cut) to exactly size bytes.
inline void WriteRepeated(const std::string& path, const std::string& unit, std::int64_t size)
{
    OutputFile out;
    out.Create(path);
    for (std::int64_t written = 0; written < size;) {
        const auto piece = static_cast<std::size_t>(
            std::min<std::int64_t>(size - written, static_cast<std::int64_t>(unit.size())));
        out.Write(std::string_view(unit).substr(0, piece));
        written += static_cast<std::int64_t>(piece);
    }
    out.Close();
}

inline std::string LargeDocumentXml(std::size_t size)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document><w:body>";
    for (int i = 0; xml.size() < size; ++i)
        xml += "<w:p><w:r><w:t xml:space=\"preserve\">Paragraph " + std::to_string(i)
            + " of a long report &amp; its findings.</w:t></w:r></w:p>";
    return xml + "</w:body></w:document>";
}

// A package of about size bytes: word/document.xml with size / 2 of text runs (it deflates to
// a few percent) and a stored picture of size / 2 random bytes. Returns its path.
struct LargePackage {
    std::string folder;
    std::string package;
    std::string documentXml;

    LargePackage(const std::string& name, std::int64_t size)
        : folder(TempFolderPath() + name + "/")
        , package(TempFolderPath() + name + ".docx")
        , documentXml(folder + "word/document.xml")
    {
        CDirectoryManager().CreateFolderPath(folder + "word/media/");
        WriteWholeFile(folder + "[Content_Types].xml", "<Types/>");
        WriteWholeFile(documentXml, LargeDocumentXml(static_cast<std::size_t>(size / 2)));
        WriteWholeFile(folder + "word/media/image1.png", RandomBytes(static_cast<std::size_t>(size / 2), 7));
        ZipArchive zip;
        zip.Create(package);
        zip.AddFolderTree(folder, folder);
        zip.Close();
    }
};

} // namespace quorvex::bench

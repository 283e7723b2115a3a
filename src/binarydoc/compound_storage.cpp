/*
 * Copies a compound file through libgsf into a new one, with named root streams replaced by the
 * bytes of other files, and lists or reads the storages and streams of such a file.
 * WriteCompoundFileWithOverlays opens the template and copies its class id. It walks the tree
 * recursively through CopyStorage and CopyChild, then adds the overlays the template lacks as new
 * root streams. Overlays apply only at the root, because nested storages are copied with no
 * overlay list. Each GObject reference is held in a GPtr and dropped when it leaves scope.
 */
#include "binarydoc/compound_storage.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <mutex>

namespace quorvex {
namespace {

// Bounds each read in CopyInputToOutput and sizes the buffer in WriteOverlaidStream.
constexpr std::size_t kCopyPiece = 65536;

// Deleter that drops one GObject reference, so a GPtr owns the reference the gsf call returned.
struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <typename T> using GPtr = std::unique_ptr<T, GObjectUnref>;

void InitialiseGsfOnce()
{
    static std::once_flag once;
    // call_once runs gsf_init a single time, even when several threads open files at once.
    std::call_once(once, [] { gsf_init(); });
}

GPtr<GsfInfile> OpenCompoundFile(const std::string& path)
{
    InitialiseGsfOnce();
    GError* error = nullptr;
    GPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &error));
    // The error is only freed; success is judged by whether a pointer came back.
    if (error != nullptr)
        g_error_free(error), error = nullptr;
    if (input == nullptr)
        return nullptr;
    GPtr<GsfInfile> infile(gsf_infile_msole_new(input.get(), &error));
    if (error != nullptr)
        g_error_free(error);
    return infile;
}

bool IsStorage(GsfInput* child)
{
    // An infile with zero children still counts as a storage, so empty storages are recreated as
    // storages.
    return GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
}

bool CopyInputToOutput(GsfInput* input, GsfOutput* output)
{
    // Copies from the current position to the end in pieces: 150000 bytes go as 65536, 65536 and
    // 18928. A failed read or write stops the copy with false.
    gsf_off_t left = gsf_input_remaining(input);
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min<gsf_off_t>(left, kCopyPiece));
        const guint8* data = gsf_input_read(input, piece, nullptr);
        if (data == nullptr || !gsf_output_write(output, piece, data))
            return false;
        left -= static_cast<gsf_off_t>(piece);
    }
    return true;
}

// Writes the overlay file, then whatever of the template's stream lies beyond its length.
bool WriteOverlaidStream(std::ifstream& overlay, GsfInput* templateStream, GsfOutput* output)
{
    std::array<char, kCopyPiece> buffer;
    gsf_off_t written = 0;
    // The last read stops short at end of file, and gcount still reports those bytes, so a
    // 100-byte overlay writes 100 and ends the loop.
    while (overlay) {
        overlay.read(buffer.data(), buffer.size());
        const auto got = overlay.gcount();
        if (got > 0
            && !gsf_output_write(
                output, static_cast<std::size_t>(got), reinterpret_cast<const guint8*>(buffer.data())))
            return false;
        written += got;
    }
    // With a 100-byte overlay over a 4096-byte template stream, it seeks to 100 and copies the
    // remaining 3996. gsf_input_seek returns TRUE on failure.
    if (templateStream == nullptr || written >= gsf_input_size(templateStream))
        return true;
    if (gsf_input_seek(templateStream, written, G_SEEK_SET))
        return false;
    return CopyInputToOutput(templateStream, output);
}

const StreamOverlay* FindOverlay(const std::vector<StreamOverlay>& overlays, const char* name)
{
    for (const auto& overlay : overlays) {
        // When names repeat, the first matching overlay is used.
        if (overlay.name == name)
            return &overlay;
    }
    return nullptr;
}

// Declared ahead because CopyChild and CopyStorage call each other.
bool CopyStorage(GsfInfile* from, GsfOutfile* to, const std::vector<StreamOverlay>* rootOverlays);

bool CopyChild(
    GsfInput* child, const char* name, GsfOutfile* to, const std::vector<StreamOverlay>* rootOverlays)
{
    const bool storage = IsStorage(child);
    // The storage flag makes the new child the same kind as the template's.
    GPtr<GsfOutput> output(gsf_outfile_new_child(to, name, storage));
    if (output == nullptr)
        return false;
    bool ok = true;
    if (storage) {
        // Nested storages get no overlays.
        ok = CopyStorage(GSF_INFILE(child), GSF_OUTFILE(output.get()), nullptr);
    } else if (const StreamOverlay* overlay = rootOverlays ? FindOverlay(*rootOverlays, name) : nullptr) {
        std::ifstream source(overlay->sourcePath, std::ios::binary);
        // An overlay file that cannot be opened leaves the template's stream copied unchanged.
        ok = source ? WriteOverlaidStream(source, child, output.get())
                    : CopyInputToOutput(child, output.get());
    } else {
        ok = CopyInputToOutput(child, output.get());
    }
    // The close runs even after a failed copy, and a failed close also makes the result false.
    return gsf_output_close(output.get()) && ok;
}

bool AddNewRootStreams(GsfInfile* from, GsfOutfile* to, const std::vector<StreamOverlay>& overlays)
{
    for (const auto& overlay : overlays) {
        // Names the template has were already laid over in CopyChild.
        if (GPtr<GsfInput> existing(gsf_infile_child_by_name(from, overlay.name.c_str()));
            existing != nullptr)
            continue; // laid over the template's stream already
        std::ifstream source(overlay.sourcePath, std::ios::binary);
        if (!source)
            continue;
        GPtr<GsfOutput> output(gsf_outfile_new_child(to, overlay.name.c_str(), FALSE));
        if (output == nullptr)
            return false;
        // No template stream, so only the overlay's bytes are written.
        const bool ok = WriteOverlaidStream(source, nullptr, output.get());
        if (!gsf_output_close(output.get()) || !ok)
            return false;
    }
    return true;
}

bool CopyStorage(GsfInfile* from, GsfOutfile* to, const std::vector<StreamOverlay>* rootOverlays)
{
    // Children go in the template's index order, and the first failed child stops the whole copy.
    const int count = gsf_infile_num_children(from);
    for (int i = 0; i < count; ++i) {
        GPtr<GsfInput> child(gsf_infile_child_by_index(from, i));
        const char* name = gsf_infile_name_by_index(from, i);
        if (child == nullptr || name == nullptr || !CopyChild(child.get(), name, to, rootOverlays))
            return false;
    }
    return true;
}

void ListStorage(GsfInfile* storage, const std::string& prefix, std::vector<CompoundEntry>& entries)
{
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        GPtr<GsfInput> child(gsf_infile_child_by_index(storage, i));
        const char* name = gsf_infile_name_by_index(storage, i);
        if (child == nullptr || name == nullptr)
            continue;
        // A stream "Ole" in "_1234" under "ObjectPool" becomes "ObjectPool/_1234/Ole". A storage
        // is listed with size 0, before its own contents.
        CompoundEntry entry { prefix + name, IsStorage(child.get()), 0 };
        if (entry.isStorage) {
            entries.push_back(entry);
            ListStorage(GSF_INFILE(child.get()), entry.path + "/", entries);
        } else {
            entry.size = static_cast<std::uint64_t>(gsf_input_size(child.get()));
            entries.push_back(entry);
        }
    }
}

} // namespace

bool WriteCompoundFileWithOverlays(const std::string& templatePath, const std::string& outputPath,
    const std::vector<StreamOverlay>& overlays)
{
    GPtr<GsfInfile> source = OpenCompoundFile(templatePath);
    if (source == nullptr)
        return false;
    GError* error = nullptr;
    GPtr<GsfOutput> sink(gsf_output_stdio_new(outputPath.c_str(), &error));
    if (error != nullptr)
        g_error_free(error);
    if (sink == nullptr)
        return false;
    bool ok = false;
    {
        // Scoped so the outfile's reference is dropped before the sink is closed.
        GPtr<GsfOutfile> target(gsf_outfile_msole_new(sink.get()));
        if (target != nullptr) {
            std::array<guint8, 16> classId {};
            if (gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(source.get()), classId.data()))
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(target.get()), classId.data());
            // New root streams are added only after the whole template copied, and the target is
            // closed either way.
            ok = CopyStorage(source.get(), target.get(), &overlays)
                && AddNewRootStreams(source.get(), target.get(), overlays);
            ok = gsf_output_close(GSF_OUTPUT(target.get())) && ok;
        }
    }
    // The sink is closed only if closing the outfile did not close it already.
    ok = (gsf_output_is_closed(sink.get()) || gsf_output_close(sink.get())) && ok;
    if (!ok)
        unlink(outputPath.c_str());
    return ok;
}

std::vector<CompoundEntry> ListCompoundEntries(const std::string& path)
{
    std::vector<CompoundEntry> entries;
    if (GPtr<GsfInfile> file = OpenCompoundFile(path))
        ListStorage(file.get(), "", entries);
    return entries;
}

bool ReadCompoundStream(const std::string& path, const std::string& streamPath, std::string& bytes)
{
    GPtr<GsfInfile> file = OpenCompoundFile(path);
    if (file == nullptr)
        return false;
    std::vector<std::string> names;
    // "a/b" splits into "a" and "b". A trailing slash, or an empty path, gives an empty last name.
    for (std::size_t start = 0; start <= streamPath.size();) {
        const std::size_t slash = std::min(streamPath.find('/', start), streamPath.size());
        names.push_back(streamPath.substr(start, slash - start));
        start = slash + 1;
    }
    std::vector<GPtr<GsfInput>> chain; // each storage stays referenced while its child is read
    GsfInfile* storage = file.get();
    for (std::size_t i = 0; i < names.size(); ++i) {
        chain.emplace_back(gsf_infile_child_by_name(storage, names[i].c_str()));
        GsfInput* current = chain.back().get();
        if (current == nullptr)
            return false;
        const bool last = i + 1 == names.size();
        // Every name but the last must be a storage, and the last must be a stream.
        if (IsStorage(current) == last)
            return false;
        if (!last)
            storage = GSF_INFILE(current);
    }
    GsfInput* stream = chain.back().get();
    bytes.resize(static_cast<std::size_t>(gsf_input_size(stream)));
    // An empty stream succeeds without a read, and any other stream is read whole in one call.
    return bytes.empty()
        || gsf_input_read(stream, bytes.size(), reinterpret_cast<guint8*>(bytes.data())) != nullptr;
}

} // namespace quorvex

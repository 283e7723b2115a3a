#pragma once

// Writing compound files: the rebuilt document is a new compound file made from the blank
// template with salvaged streams laid over it. The damaged input is never read through this.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {

struct StreamOverlay {
    std::string name; // a stream at the root of the compound file
    std::string sourcePath; // the file whose bytes go into it
};

// Writes a new compound file at outputPath holding every storage and stream of templatePath,
// with the root class id kept. Each overlay's file is written over the root stream of its
// name from the first byte on; where the template's stream is longer than the file, its
// remaining bytes stay after it. Overlays for names the template lacks become new root
// streams. An overlay whose file cannot be read leaves the template's stream as it was.
// False, with no file left at outputPath, when the template cannot be read as a compound
// file or the output cannot be written.
bool WriteCompoundFileWithOverlays(const std::string& templatePath, const std::string& outputPath,
    const std::vector<StreamOverlay>& overlays);

struct CompoundEntry {
    std::string path; // storage names joined with '/', e.g. "ObjectPool/_1234/Ole"
    bool isStorage = false;
    std::uint64_t size = 0;
};

// Every storage and stream of a valid compound file, depth first; empty when it is not one.
std::vector<CompoundEntry> ListCompoundEntries(const std::string& path);

// The bytes of one stream (path as in CompoundEntry); false when there is no such stream.
bool ReadCompoundStream(const std::string& path, const std::string& streamPath, std::string& bytes);

} // namespace quorvex

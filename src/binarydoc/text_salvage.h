#pragma once

// Text salvage sector by sector, without parsing the Word format: each 512-byte sector of the
// input is judged on its own, decoded the way that yields the most characters, and appended
// to a text file. Sectors of binary data are dropped (mode 0) or reduced to their readable
// phrases (mode 1). SalvageText itself is a member of CQuorvexCompoundFileParser.

#include <cstdint>
#include <span>
#include <string>

namespace quorvex {

inline constexpr std::size_t kSalvageSectorSize = 512;

// The text of one sector in mode 0 or 1, possibly empty.
std::u16string SectorText(std::span<const std::uint8_t, kSalvageSectorSize> sector, int mode);

// The sector step of the salvage: SectorText without "]", backspaces and the marker
// "~vemro^@204~".
std::u16string SalvagedSectorText(std::span<const std::uint8_t, kSalvageSectorSize> sector, int mode);

// Appends SalvagedSectorText as UTF-8 with CR LF line ends (as AppendTextModeUtf8 writes it),
// the way the salvage writes its text file.
void AppendSalvagedSectorText(
    std::string& out, std::span<const std::uint8_t, kSalvageSectorSize> sector, int mode);

// The sector with its zero bytes and bytes from 0xB0 up removed, cleaned, and decoded as
// 8-bit text or as UTF-16, whichever is longer.
std::u16string CompactSectorText(std::span<const std::uint8_t, kSalvageSectorSize> sector);

// Rewrites the first 512 bytes of buffer in place: control and high bytes become spaces, a
// cell mark becomes a tab (or, doubled, a line feed). Returns how many bytes became spaces.
// Reads buffer[512], which callers keep at zero.
int CleanSectorBytes(std::span<std::uint8_t, kSalvageSectorSize + 1> buffer);

// Rewrites the 512 bytes in place with the runs of printable text they hold that look like
// words (three characters or more, with a space), each after a space, zero-filled.
void HighSectorPhrases(std::span<std::uint8_t, kSalvageSectorSize> bytes);

// Appends text to a UTF-8 text file's content with every line feed written as CR LF.
void AppendTextModeUtf8(std::string& out, std::u16string_view text);

} // namespace quorvex

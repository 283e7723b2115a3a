#pragma once

// Text conversions between the encodings damaged documents and their outputs use:
// Windows-1252 (the 8-bit text of Western Word documents, and ZIP member names), UTF-16
// (code units, as Word keeps its text) and UTF-8 (paths and the text files we write).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

// Every byte decodes to exactly one UTF-16 code unit; the five bytes Windows-1252 leaves
// undefined (0x81 0x8D 0x8F 0x90 0x9D) decode to the control characters of the same value.
char16_t Windows1252ToChar16(unsigned char byte);
std::u16string Windows1252ToUtf16(std::string_view bytes);
std::string Windows1252ToUtf8(std::string_view bytes);

// The Windows code page of the 8-bit text a language's documents were written in (Word 6/95
// keeps no other sign of it): 1250, 1251, 1253-1257 for the languages of those scripts, 1252
// for every other language (the double-byte code pages are not chosen from a language).
int WindowsCodePageOfLanguage(std::uint16_t languageId);

// The Macintosh code page (10000 Roman, 10007 Cyrillic, 10029 Central European) of the
// 8-bit text a language's documents were written in on a Mac.
int MacCodePageOfLanguage(std::uint16_t languageId);

// What each byte of a single-byte code page (Windows 1250-1258, Macintosh 10000, 10007 and
// 10029) decodes to; bytes the code page leaves undefined decode to U+FFFD. Code pages the
// system cannot convert, and every other number, give the Windows-1252 table.
std::array<char16_t, 256> SingleByteCodePageTable(int codePage);

// Characters Windows-1252 cannot hold become '?'.
std::string Utf16ToWindows1252(std::u16string_view text);
std::string Utf8ToWindows1252(std::string_view text);

// Invalid UTF-8 sequences and unpaired surrogates become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf16AsUtf8(std::string& out, std::u16string_view text);

void AppendUtf8(std::string& out, char32_t codePoint);

// How many continuation bytes follow a UTF-8 lead byte: 0 for ASCII, 1 to 3 for the first
// byte of a longer sequence, -1 for a byte that starts none (a continuation byte,
// 0xC0, 0xC1, 0xF5 to 0xFF). For checks that read UTF-8 a byte at a time.
int Utf8ContinuationBytes(unsigned char lead);

// True when text has a character other than a space, tab, line end or no-break space.
bool HoldsVisibleText(std::u16string_view text);

} // namespace quorvex

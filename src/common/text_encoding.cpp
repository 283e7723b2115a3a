/*
 * Converts text between Windows-1252, other single-byte code pages, UTF-8 and UTF-16 by decoding
 * to one code point at a time and encoding it again. Each decoder advances a position by the units
 * it used up. On bad input it returns U+FFFD and moves past a single unit, so decoding continues
 * at the very next byte or code unit. Windows-1252 uses one 32-entry table for bytes 0x80..0x9F in
 * both directions. Other code pages are built as 256-entry tables from iconv, starting from the
 * Windows-1252 table. The language functions only choose a code-page number; they do no converting
 * themselves.
 */
#include "common/text_encoding.h"

#include <algorithm>
#include <array>
#include <string>

#include <iconv.h>

namespace quorvex {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// 0x80..0x9F; the rest of the code page is identical to Latin-1.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC,
    0x0081,
    0x201A,
    0x0192,
    0x201E,
    0x2026,
    0x2020,
    0x2021,
    0x02C6,
    0x2030,
    0x0160,
    0x2039,
    0x0152,
    0x008D,
    0x017D,
    0x008F,
    0x0090,
    0x2018,
    0x2019,
    0x201C,
    0x201D,
    0x2022,
    0x2013,
    0x2014,
    0x02DC,
    0x2122,
    0x0161,
    0x203A,
    0x0153,
    0x009D,
    0x017E,
    0x0178,
};

// This reads the same table Windows1252ToChar16 reads, so each byte that is decoded there encodes
// back to itself; -1 means the character has no byte.
int EncodeWindows1252(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (std::size_t i = 0; i < kHighControlRange.size(); ++i) {
        if (kHighControlRange[i] == c)
            return static_cast<int>(0x80 + i);
    }
    return -1;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Decodes one UTF-8 sequence at text[pos]; advances pos past it (one byte when invalid).
char32_t DecodeUtf8At(std::string_view text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // pos is less than text.size() here, so the subtraction cannot wrap; a sequence cut off by the
    // end of the text gives U+FFFD.
    if (text.size() - pos < length) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (!IsContinuation(byte)) {
            ++pos;
            return kReplacement;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    // This rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF (any
    // F5..F7 lead) and surrogates.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return value;
}

// The decoders give at most U+10FFFF. For example, U+1F600 becomes 0xF600, then 0xD800 + 0x3D =
// 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Decodes one code point from UTF-16 at text[pos]; unpaired surrogates give U+FFFD.
char32_t DecodeUtf16At(std::u16string_view text, std::size_t& pos)
{
    const char16_t unit = text[pos++];
    if (unit < 0xD800 || unit > 0xDFFF)
        return unit;
    // A high surrogate at the end, or a lone low surrogate, gives U+FFFD and uses one unit only,
    // so the next unit is decoded on its own.
    if (unit <= 0xDBFF && pos < text.size() && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
        const char16_t low = text[pos++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
}

} // namespace

char16_t Windows1252ToChar16(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return kHighControlRange[byte - 0x80];
    return byte;
}

int WindowsCodePageOfLanguage(std::uint16_t languageId)
{
    // The low 10 bits hold the primary language; only the 0x1A case looks at the full identifier.
    switch (languageId & 0x3FF) { // the primary language
    case 0x05: // Czech
    case 0x0E: // Hungarian
    case 0x15: // Polish
    case 0x18: // Romanian
    case 0x1B: // Slovak
    case 0x1C: // Albanian
    case 0x24: // Slovenian
        return 1250;
    case 0x02: // Bulgarian
    case 0x19: // Russian
    case 0x22: // Ukrainian
    case 0x23: // Belarusian
    case 0x2F: // Macedonian
        return 1251;
    case 0x1A: // Croatian (1250) and Serbian in Cyrillic (1251)
        return languageId == 0x0C1A ? 1251 : 1250;
    case 0x08:
        return 1253; // Greek
    case 0x1F:
        return 1254; // Turkish
    case 0x0D:
        return 1255; // Hebrew
    case 0x01:
    case 0x29: // Farsi
        return 1256; // Arabic
    case 0x25: // Estonian
    case 0x26: // Latvian
    case 0x27: // Lithuanian
        return 1257;
    default:
        return 1252;
    }
}

int MacCodePageOfLanguage(std::uint16_t languageId)
{
    // Every Windows code page other than 1250 and 1251 gets Mac Roman, Greek and Turkish included.
    switch (WindowsCodePageOfLanguage(languageId)) {
    case 1250:
        return 10029;
    case 1251:
        return 10007;
    default:
        return 10000;
    }
}

namespace {

// The name iconv knows a single-byte code page by; empty for Windows-1252 and code pages
// we do not decode.
std::string IconvNameOfCodePage(int codePage)
{
    switch (codePage) {
    case 10000:
        return "MACINTOSH";
    case 10007:
        return "MAC-CYRILLIC";
    case 10029:
        return "MAC-CENTRALEUROPE";
    default:
        return codePage >= 1250 && codePage <= 1258 && codePage != 1252 ? "CP" + std::to_string(codePage)
                                                                        : std::string();
    }
}

} // namespace

std::array<char16_t, 256> SingleByteCodePageTable(int codePage)
{
    std::array<char16_t, 256> table {};
    // Bytes below 0x80 keep these values; only the upper half is asked of iconv.
    for (std::size_t b = 0; b < table.size(); ++b)
        table[b] = Windows1252ToChar16(static_cast<unsigned char>(b));
    const std::string name = IconvNameOfCodePage(codePage);
    if (name.empty())
        return table;
    const iconv_t converter = iconv_open("UTF-16LE", name.c_str());
    // When iconv does not know the name, the whole table stays Windows-1252.
    if (converter == reinterpret_cast<iconv_t>(-1))
        return table;
    for (std::size_t b = 0x80; b < table.size(); ++b) {
        char in = static_cast<char>(b);
        std::array<unsigned char, 4> out {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out.data());
        std::size_t inLeft = 1, outLeft = out.size();
        (void)iconv(converter, nullptr, nullptr, nullptr, nullptr);
        // outLeft == 2 means exactly one UTF-16LE unit was written. A byte that gives no unit, or
        // a surrogate pair, gets U+FFFD.
        const bool converted
            = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)
            && outLeft == 2;
        table[b]
            = converted ? static_cast<char16_t>(out[0] | (out[1] << 8)) : static_cast<char16_t>(kReplacement);
    }
    iconv_close(converter);
    return table;
}

std::u16string Windows1252ToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (char byte : bytes)
        out.push_back(Windows1252ToChar16(static_cast<unsigned char>(byte)));
    return out;
}

std::string Windows1252ToUtf8(std::string_view bytes)
{
    std::string out;
    // The reserve is only a lower bound, because bytes of 0x80 and up take two or three UTF-8
    // bytes.
    out.reserve(bytes.size());
    for (char byte : bytes)
        AppendUtf8(out, Windows1252ToChar16(static_cast<unsigned char>(byte)));
    return out;
}

std::string Utf16ToWindows1252(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        // A surrogate pair becomes a single '?', because it is decoded as one code point; invalid
        // input comes back as U+FFFD, which also becomes '?'.
        const int byte = EncodeWindows1252(DecodeUtf16At(text, pos));
        out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

std::string Utf8ToWindows1252(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const int byte = EncodeWindows1252(DecodeUtf8At(text, pos));
        out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // The reserve is an upper bound: every UTF-8 byte gives at most one UTF-16 unit.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        AppendUtf16(out, DecodeUtf8At(text, pos));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendUtf16AsUtf8(out, text);
    return out;
}

void AppendUtf16AsUtf8(std::string& out, std::u16string_view text)
{
    for (std::size_t pos = 0; pos < text.size();)
        AppendUtf8(out, DecodeUtf16At(text, pos));
}

// This is stricter than DecodeUtf8At, which treats 0xC0, 0xC1 and 0xF5..0xF7 as lead bytes and
// rejects them only after checking the decoded value.
int Utf8ContinuationBytes(unsigned char lead)
{
    if (lead < 0x80)
        return 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return -1;
}

// For example, U+00E9 is below 0x800, so it becomes 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool HoldsVisibleText(std::u16string_view text)
{
    // Empty text, or text of only those characters, gives false.
    return std::any_of(text.begin(), text.end(),
        [](char16_t c) { return c != u' ' && c != u'\t' && c != u'\n' && c != u'\r' && c != 0xA0; });
}

} // namespace quorvex

/*
 * Checks a byte stream against the shape of a well-formed XML document with a byte-driven state
 * machine. Take counts accepted bytes and ended markup, while TakeCharacter validates UTF-8 and
 * hands only the first byte of each character to TakeInState, which dispatches on m_state to the
 * per-state helpers. Element names are hashed byte by byte into m_name; the hash is pushed onto
 * m_open when a start tag's name ends and must match the top when an end tag closes. TakeLost may
 * come between any two bytes: it drops the known open elements and sets m_uncertain for good, so
 * end tags with nothing open are then taken and text is allowed anywhere.
 */
#include "openxml/zip/xml_shape.h"

#include "common/text_encoding.h"

#include <string_view>

namespace quorvex {
namespace {

// OpenElement refuses to push past this many entries, which bounds m_open's memory.
constexpr std::size_t kMaxDepth = 4096; // far deeper than any Word part
constexpr std::uint8_t kMaxReference = 12; // "&#x10FFFF;" and the named ones fit
constexpr std::uint32_t kHashStart = 2166136261u;
// Matched byte by byte in State::CdataOpen, with m_referenceLength as the index.
constexpr std::string_view kCdataOpen = "CDATA["; // after "<!["

bool IsSpace(std::uint8_t byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// Names are ASCII letters and marks, or any non-ASCII character (its bytes checked as UTF-8).
bool IsNameStart(std::uint8_t byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte == '_' || byte == ':'
        || byte >= 0x80;
}

bool IsNameByte(std::uint8_t byte)
{
    return IsNameStart(byte) || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.';
}

std::uint32_t HashByte(std::uint32_t hash, std::uint8_t byte)
{
    return (hash ^ byte) * 16777619u;
}

} // namespace

// m_bytes grows only after the byte is taken, so TakeText sees 0 for the very first byte. Markup
// counts a '>' that takes the state from markup back to text: "<a>", "<a/>", "-->", "?>" and a
// declaration's '>' each count once.
bool XmlShape::Take(std::uint8_t byte)
{
    const State before = m_state;
    if (!TakeCharacter(byte))
        return false;
    ++m_bytes;
    if (byte == '>' && before != State::Text && m_state == State::Text)
        ++m_markup;
    return true;
}

void XmlShape::TakeLost()
{
    // Any partly read character went with the lost bytes, so no continuation bytes are still due,
    // and m_rootEnded is cleared so later elements are not taken for a second root.
    m_state = State::Lost;
    m_continuations = 0;
    m_open.clear();
    m_uncertain = true;
    m_rootEnded = false;
}

// UTF-8 is checked for every byte; what the byte means is asked of the state only for the
// first byte of a character (a continuation byte is part of the character before it).
bool XmlShape::TakeCharacter(std::uint8_t byte)
{
    if (m_state == State::Lost && byte >= 0x80 && byte <= 0xBF && m_continuations == 0)
        return true; // the rest of a character whose first bytes were lost
    if (m_continuations > 0) {
        if (byte < 0x80 || byte > 0xBF)
            return false;
        --m_continuations;
        // Continuation bytes of a non-ASCII name character enter the hash too, so names that
        // differ only there do not match.
        if (m_state == State::StartName || m_state == State::EndName)
            m_name = HashByte(m_name, byte);
        return true;
    }
    if (byte >= 0x80) {
        const int continuations = Utf8ContinuationBytes(byte);
        if (continuations < 0)
            return false;
        // Set before the state sees the lead byte and cleared again if the state refuses it.
        m_continuations = static_cast<std::uint8_t>(continuations);
        if (!TakeInState(byte)) {
            m_continuations = 0;
            return false;
        }
        return true;
    }
    // Of the control characters only tab, line feed and carriage return pass; DEL is refused as
    // well.
    if (byte < 0x20 && !IsSpace(byte))
        return false;
    if (byte == 0x7F)
        return false;
    return TakeInState(byte);
}

bool XmlShape::TakeInState(std::uint8_t byte)
{
    switch (m_state) {
    case State::Text:
        return TakeText(byte);
    case State::LessThan:
        return TakeLessThan(byte);
    case State::StartName:
        return TakeName(byte, State::InTag);
    case State::EndName:
        return TakeName(byte, State::AfterEndName);
    case State::InTag:
    // AfterValue shares the tag handling, but TakeInTag refuses an attribute name that follows a
    // value with no spacing between them.
    case State::AfterValue:
        return TakeInTag(byte);
    case State::AttributeName:
        if (IsNameByte(byte))
            return true;
        if (IsSpace(byte)) {
            m_state = State::AfterAttributeName;
            return true;
        }
        if (byte != '=')
            return false;
        m_state = State::BeforeValue;
        return true;
    case State::AfterAttributeName:
        if (IsSpace(byte))
            return true;
        if (byte != '=')
            return false;
        m_state = State::BeforeValue;
        return true;
    case State::BeforeValue:
        if (IsSpace(byte))
            return true;
        if (byte != '"' && byte != '\'')
            return false;
        m_quote = byte;
        m_state = State::Value;
        return true;
    case State::Value:
        return TakeValue(byte);
    case State::EmptyEnd:
        if (byte != '>')
            return false;
        m_state = State::Text;
        // A root written as an empty element, such as "<a/>", ends the document here.
        if (m_open.empty() && !m_uncertain)
            m_rootEnded = true;
        return true;
    case State::AfterEndName:
        if (IsSpace(byte))
            return true;
        return byte == '>' && CloseElement();
    case State::InstructionTarget:
        // A processing instruction starts with its target's name.
        if (m_referenceLength == 0) {
            // m_referenceLength is reset to 0 on "<?" and serves here only to mark that the
            // target's first byte was seen. For "<?x?>" the '?' right after the target sets
            // m_dashes, and the next '>' ends the instruction.
            m_referenceLength = 1;
            return IsNameStart(byte);
        }
        if (IsNameByte(byte))
            return true;
        if (!IsSpace(byte) && byte != '?')
            return false;
        m_state = State::Instruction;
        m_dashes = byte == '?' ? 1 : 0;
        return true;
    case State::Instruction:
        if (byte == '>' && m_dashes == 1) {
            m_state = State::Text;
            return true;
        }
        m_dashes = byte == '?' ? 1 : 0;
        return true;
    case State::Bang:
        if (byte == '-') {
            m_state = State::CommentOpen;
            return true;
        }
        if (byte == '[') {
            m_state = State::CdataOpen;
            m_referenceLength = 0;
            return true;
        }
        // Only where no element is open and no bytes were lost; the declaration's content is not
        // checked.
        if (byte >= 'A' && byte <= 'Z' && m_open.empty() && !m_uncertain) {
            m_state = State::Declaration; // a document type, before the root: read loosely to its '>'
            return true;
        }
        return false;
    case State::CdataOpen:
        if (byte != kCdataOpen[m_referenceLength++])
            return false;
        if (m_referenceLength == kCdataOpen.size()) {
            m_state = State::Cdata;
            m_dashes = 0;
        }
        return true;
    case State::Cdata:
        TakeUntilTwiceAndGreaterThan(byte, ']');
        return true;
    case State::CommentOpen:
        if (byte != '-')
            return false;
        m_state = State::Comment;
        m_dashes = 0;
        return true;
    case State::Comment:
        TakeUntilTwiceAndGreaterThan(byte, '-');
        return true;
    case State::Declaration:
        if (byte == '>')
            m_state = State::Text;
        return true;
    case State::Reference:
        return TakeReference(byte);
    case State::Lost:
        if (byte == '<')
            m_state = State::LessThan; // '<' starts markup wherever it stands
        return true;
    }
    return false;
}

// Comments end with "-->" and CDATA sections with "]]>": back to text there.
void XmlShape::TakeUntilTwiceAndGreaterThan(std::uint8_t byte, std::uint8_t mark)
{
    if (byte == '>' && m_dashes >= 2) {
        m_state = State::Text;
        return;
    }
    // Marks are counted up to 2, so "--->" and "]]]>" still end; any other byte starts the count
    // again.
    m_dashes = byte == mark ? static_cast<std::uint8_t>(m_dashes < 2 ? m_dashes + 1 : 2) : 0;
}

bool XmlShape::TakeText(std::uint8_t byte)
{
    if (byte == '<') {
        m_state = State::LessThan;
        return true;
    }
    // Before the root, or after it has ended with no loss, text is refused. After a loss, text is
    // taken here even when nothing is known to be open.
    const bool outsideRoot = m_open.empty() && !m_uncertain;
    if (outsideRoot) {
        // Before and after the root only spacing, and a byte order mark at the very start.
        const bool byteOrderMark = m_bytes == 0 && byte == 0xEF;
        return IsSpace(byte) || byteOrderMark;
    }
    if (byte == '&')
        StartReference(State::Text);
    // The '&' itself is taken; a bare '>' in text is refused.
    return byte != '>';
}

bool XmlShape::TakeLessThan(std::uint8_t byte)
{
    // Instructions and comments are still taken after the root has ended; only a new element or
    // end tag is refused there.
    if (byte == '?') {
        m_state = State::InstructionTarget;
        m_referenceLength = 0;
        return true;
    }
    if (byte == '!') {
        m_state = State::Bang;
        return true;
    }
    if (m_rootEnded)
        return false; // a second root
    if (byte == '/') {
        if (m_open.empty() && !m_uncertain)
            return false;
        m_state = State::EndName;
        m_name = kHashStart;
        return true;
    }
    if (!IsNameStart(byte))
        return false;
    m_state = State::StartName;
    m_name = HashByte(kHashStart, byte);
    return true;
}

bool XmlShape::TakeName(std::uint8_t byte, State onSpace)
{
    const bool startTag = m_state == State::StartName;
    if (IsNameByte(byte)) {
        m_name = HashByte(m_name, byte);
        return true;
    }
    if (IsSpace(byte)) {
        // The element is opened as soon as its name ends in spacing, so the attributes that follow
        // belong to it. "<a/>" reaches EmptyEnd without opening anything, while "<a />" opens and
        // then pops in TakeInTag: either way m_open is unchanged.
        if (startTag && !OpenElement())
            return false;
        m_state = onSpace;
        return true;
    }
    if (byte == '>') {
        if (startTag) {
            m_state = State::Text;
            return OpenElement();
        }
        return CloseElement();
    }
    if (byte == '/' && startTag) {
        m_state = State::EmptyEnd;
        return true; // an empty element never opens
    }
    return false;
}

bool XmlShape::TakeInTag(std::uint8_t byte)
{
    if (IsSpace(byte)) {
        m_state = State::InTag;
        return true;
    }
    if (byte == '>') {
        m_state = State::Text;
        return true;
    }
    if (byte == '/') {
        // The element was opened when its name ended: an empty one closes again.
        m_open.pop_back();
        m_state = State::EmptyEnd;
        return true;
    }
    // Attributes are separated by spacing.
    if (m_state != State::InTag || !IsNameStart(byte))
        return false;
    m_state = State::AttributeName;
    return true;
}

bool XmlShape::TakeValue(std::uint8_t byte)
{
    if (byte == m_quote) {
        m_state = State::AfterValue;
        return true;
    }
    if (byte == '<' || byte == '>')
        return false;
    if (byte == '&')
        StartReference(State::Value);
    return true;
}

void XmlShape::StartReference(State after)
{
    m_afterReference = after;
    m_referenceLength = 0;
    m_state = State::Reference;
}

bool XmlShape::TakeReference(std::uint8_t byte)
{
    // "&;" is refused. The name is not looked up, so any reference of the right form passes.
    if (byte == ';') {
        if (m_referenceLength == 0)
            return false;
        m_state = m_afterReference;
        return true;
    }
    // '#' is allowed only as the first byte, and non-ASCII lead bytes are refused, so "&#x41;"
    // passes while "&a#b;" and "&é;" fail.
    const bool allowed = IsNameByte(byte) || (byte == '#' && m_referenceLength == 0);
    if (!allowed || byte >= 0x80 || ++m_referenceLength > kMaxReference)
        return false;
    return true;
}

bool XmlShape::OpenElement()
{
    if (m_open.size() >= kMaxDepth)
        return false;
    m_open.push_back(m_name);
    return true;
}

bool XmlShape::CloseElement()
{
    // After a loss, an end tag with nothing open is taken whatever its name, since the hashes of
    // older elements are gone.
    if (m_open.empty() && m_uncertain) {
        m_state = State::Text; // an element opened before the loss
        return true;
    }
    if (m_open.empty() || m_open.back() != m_name)
        return false;
    m_open.pop_back();
    m_state = State::Text;
    // The root ends only when no loss happened; after one, Complete relies on m_open being empty
    // instead.
    if (m_open.empty() && !m_uncertain)
        m_rootEnded = true;
    return true;
}

} // namespace quorvex

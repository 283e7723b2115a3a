#pragma once

// Checks, byte by byte, that a stream is the start of a well-formed XML document: UTF-8 with
// no control characters, tags, attributes and references of the right form, and every end tag
// naming the element it ends. Damaged deflate data loses that shape within a few bytes of the
// damage, which tells a decoder where it went wrong.

#include <cstdint>
#include <vector>

namespace quorvex {

class XmlShape {
public:
    // False once the byte cannot continue a well-formed document (the shape is then spent).
    bool Take(std::uint8_t byte);

    // Bytes that were lost stood here: where the document stood and which elements are open is
    // unknown, so everything is taken up to the next '<', and end tags of elements opened
    // before the loss are taken as they come.
    void TakeLost();

    // Tags, comments and instructions ended so far: what shows that bytes taken after a loss,
    // where text of any kind is taken, were XML.
    std::uint64_t Markup() const { return m_markup; }

    // The root element has ended and nothing but spacing, comments or instructions follows;
    // after a loss, every element opened since has ended.
    bool Complete() const
    {
        return m_state == State::Text && m_continuations == 0
            && (m_rootEnded || (m_uncertain && m_open.empty()));
    }

private:
    enum class State : std::uint8_t {
        Text,
        LessThan,
        StartName,
        InTag,
        AttributeName,
        AfterAttributeName,
        BeforeValue,
        Value,
        AfterValue,
        EmptyEnd,
        EndName,
        AfterEndName,
        InstructionTarget,
        Instruction,
        Bang,
        CdataOpen,
        Cdata,
        CommentOpen,
        Comment,
        Declaration,
        Reference,
        Lost,
    };

    bool TakeCharacter(std::uint8_t byte);
    bool TakeInState(std::uint8_t byte);
    bool TakeText(std::uint8_t byte);
    void TakeUntilTwiceAndGreaterThan(std::uint8_t byte, std::uint8_t mark);
    bool TakeLessThan(std::uint8_t byte);
    bool TakeName(std::uint8_t byte, State onSpace);
    bool TakeInTag(std::uint8_t byte);
    bool TakeValue(std::uint8_t byte);
    bool TakeReference(std::uint8_t byte);
    // After '&' in text or a value: the reference, then back to where it stood.
    void StartReference(State after);
    bool OpenElement();
    bool CloseElement();

    State m_state = State::Text;
    State m_afterReference = State::Text;
    std::uint8_t m_quote = 0;
    std::uint8_t m_continuations = 0; // UTF-8 continuation bytes still due
    std::uint8_t m_referenceLength = 0; // also: bytes of an instruction's target, of "CDATA["
    std::uint8_t m_dashes = 0; // comment: dashes just seen; CDATA: ']'; instruction: '?'
    bool m_rootEnded = false;
    bool m_uncertain = false; // bytes were lost: elements opened before are not known
    std::uint64_t m_bytes = 0;
    std::uint64_t m_markup = 0;
    std::uint32_t m_name = 0; // hash of the name being read
    std::vector<std::uint32_t> m_open; // hashes of the open elements' names
};

} // namespace quorvex

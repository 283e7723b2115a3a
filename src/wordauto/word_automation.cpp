/*
 * Each member here that may yield nothing asks the session first and returns an empty optional
 * when it says no; otherwise it returns a wrapper that borrows the same session. Application alone
 * owns that session, so no Documents, Document, Selection or Font it hands out may be used after
 * it is destroyed.
 */
#include "wordauto/word_automation.h"

namespace quorvex {

std::optional<Font> Range::Font()
{
    // The check is on the selection's range font, since Range holds no range of its own.
    if (!m_session->HasSelectionRangeFont())
        return std::nullopt;
    return quorvex::Font(*m_session);
}

std::optional<InlineShapes> Document::InlineShapes()
{
    if (!m_session->HasInlineShapes(m_id))
        return std::nullopt;
    return quorvex::InlineShapes(*m_session, m_id);
}

std::optional<Document> Documents::Add()
{
    const auto id = m_session->AddDocument();
    if (!id)
        return std::nullopt;
    return Document(*m_session, *id);
}

std::optional<Document> Documents::Open(const OpenArguments& arguments)
{
    const auto id = m_session->OpenDocument(arguments);
    if (!id)
        return std::nullopt;
    return Document(*m_session, *id);
}

Application::Application(OfficeBackend& backend)
    : m_session(backend.CreateInstance())
{
    // A back end that returns no session, rather than throwing, is turned into the same WordError.
    if (m_session == nullptr)
        throw WordError("no office instance");
}

Application::~Application() = default;
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;

std::optional<Documents> Application::Documents()
{
    if (!m_session->HasDocuments())
        return std::nullopt;
    return quorvex::Documents(*m_session);
}

std::optional<Selection> Application::Selection()
{
    if (!m_session->HasSelection())
        return std::nullopt;
    return quorvex::Selection(*m_session);
}

} // namespace quorvex

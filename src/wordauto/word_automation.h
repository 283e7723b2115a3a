#pragma once

// The office that stands in for Microsoft Word, as the repair drives it: a small object model
// with the members the repair calls (Application, Documents, Document, Selection, Range,
// Font, InlineShapes) over an exchangeable back end. Every member the office can refuse
// throws WordError, which the calling operation turns into its fallback; no office error
// text ever reaches the user. Every Application is one "Word instance" and lives for one
// operation.

#include "common/outcome.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace quorvex {

class WordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The office process died during the call (it did not refuse, nor run out of time).
class OfficeDied : public WordError {
public:
    using WordError::WordError;
};

// The arguments of Documents.Open that the repair passes; the rest stay missing.
struct OpenArguments {
    std::string fileName;
    std::optional<std::variant<bool, int>> format; // Word's Format: true, or an integer
    bool openAndRepair = false;
    bool noEncodingDialog = false;
};

using DocumentId = int;

// One instance of the office. A member that yields no object returns nothing; a refusal
// throws WordError. Selection calls act on the document added or opened last.
class OfficeSession {
public:
    virtual ~OfficeSession() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual std::string Version() = 0;
    virtual bool HasDocuments() = 0;
    virtual std::optional<DocumentId> AddDocument() = 0;
    virtual std::optional<DocumentId> OpenDocument(const OpenArguments& arguments) = 0;
    virtual void SaveAs(DocumentId document, const std::string& fileName) = 0;
    virtual void Close(DocumentId document, int saveChanges) = 0;
    virtual bool HasInlineShapes(DocumentId document) = 0;
    // The filter the office read the document with ("" for a new document or when it does not
    // say), and the start of its body text (at most maxUnits UTF-16 code units, paragraphs
    // ended by '\n', a table's cells by '\t' and the table by '\n'): what a caller checks
    // before trusting what the office made of a file.
    virtual std::string ImportFilterOf(DocumentId document) = 0;
    virtual std::u16string TextOf(DocumentId document, std::size_t maxUnits) = 0;
    // The first characters of the body text as the office hands them over in one piece (its
    // own line and cell ends): far fewer calls than TextOf on a long document, but a sample
    // only; it may stop short where the office's reading does not go on, such as at a table.
    virtual std::u16string TextSampleOf(DocumentId document, std::size_t maxUnits)
    {
        return TextOf(document, maxUnits);
    }
    virtual void AddPicture(DocumentId document, const std::string& fileName) = 0;
    virtual bool HasSelection() = 0;
    virtual void InsertFile(const std::string& fileName) = 0;
    virtual void SetSelectionText(const std::u16string& text) = 0;
    virtual void SetSelectionStart(int start) = 0;
    virtual bool HasSelectionRangeFont() = 0;
    virtual void SetSelectionFontName(const std::string& name) = 0;
    virtual void Quit() = 0;
};

// Where instances come from, and the office processes behind them.
class OfficeBackend {
public:
    virtual ~OfficeBackend() = default;
    // A new instance; throws WordError when the office cannot be started.
    virtual std::unique_ptr<OfficeSession> CreateInstance() = 0;
    // Ends every instance of this back end: an idle office that answers stays warm for the
    // next one, one that is hung or gone is ended. Never touches an office process of another
    // run, nor one we did not start.
    virtual void TerminateInstances() = 0;
    // True when an office that an ended run of ours left behind is still alive after it was
    // told to end: the one case a repair does not start. Offices of runs that are still going
    // belong to them.
    virtual bool IsRunningFromEarlierRun() = 0;
    // How many office processes this back end has started so far.
    virtual int OfficeStarts() const { return 0; }
    // Converts source into target (the target's extension names the format) with an office
    // process of its own that reads the file the way a Word file is read, as
    // `soffice --convert-to` does, bounded by the call deadline: some documents end the office
    // when they are loaded through its API, and convert there. Failed when this back end has no
    // such way or the conversion made nothing.
    virtual Outcome ConvertInOwnProcess(const std::string& source, const std::string& target)
    {
        (void)source;
        (void)target;
        return Outcome::Failed("this office cannot convert in a process of its own");
    }
    // A new input is about to be repaired: what the office suffered from the last one is
    // forgotten.
    virtual void BeginInput() { }
    // Called from any thread: the call in flight fails at once (the office is ended) and no
    // instance is made any more.
    virtual void Interrupt() { }
};

// The office as it is on a machine without one: every start is refused. For the tools and
// benchmarks that run the engines alone.
class AbsentOffice final : public OfficeBackend {
public:
    std::unique_ptr<OfficeSession> CreateInstance() override { throw WordError("office disabled"); }
    void TerminateInstances() override { }
    bool IsRunningFromEarlierRun() override { return false; }
};

class Font {
public:
    explicit Font(OfficeSession& session)
        : m_session(&session)
    {
    }
    void SetName(const std::string& name) { m_session->SetSelectionFontName(name); }

private:
    OfficeSession* m_session;
};

class Range {
public:
    explicit Range(OfficeSession& session)
        : m_session(&session)
    {
    }
    std::optional<quorvex::Font> Font();

private:
    OfficeSession* m_session;
};

class Selection {
public:
    explicit Selection(OfficeSession& session)
        : m_session(&session)
    {
    }
    void InsertFile(const std::string& fileName) { m_session->InsertFile(fileName); }
    void SetText(const std::u16string& text) { m_session->SetSelectionText(text); }
    void SetStart(int start) { m_session->SetSelectionStart(start); }
    std::optional<quorvex::Range> Range() { return quorvex::Range(*m_session); }

private:
    OfficeSession* m_session;
};

class InlineShapes {
public:
    InlineShapes(OfficeSession& session, DocumentId document)
        : m_session(&session)
        , m_document(document)
    {
    }
    void AddPicture(const std::string& fileName) { m_session->AddPicture(m_document, fileName); }

private:
    OfficeSession* m_session;
    DocumentId m_document;
};

class Document {
public:
    Document(OfficeSession& session, DocumentId id)
        : m_session(&session)
        , m_id(id)
    {
    }
    void SaveAs(const std::string& fileName) { m_session->SaveAs(m_id, fileName); }
    std::string ImportFilter() { return m_session->ImportFilterOf(m_id); }
    std::u16string Text(std::size_t maxUnits) { return m_session->TextOf(m_id, maxUnits); }
    std::u16string TextSample(std::size_t maxUnits) { return m_session->TextSampleOf(m_id, maxUnits); }
    void Close(int saveChanges) { m_session->Close(m_id, saveChanges); }
    std::optional<quorvex::InlineShapes> InlineShapes();

private:
    OfficeSession* m_session;
    DocumentId m_id;
};

class Documents {
public:
    explicit Documents(OfficeSession& session)
        : m_session(&session)
    {
    }
    std::optional<Document> Add();
    std::optional<Document> Open(const OpenArguments& arguments);

private:
    OfficeSession* m_session;
};

class Application {
public:
    // Creates a new instance; throws WordError when the office cannot be started.
    explicit Application(OfficeBackend& backend);
    ~Application();
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;

    void SetVisible(bool visible) { m_session->SetVisible(visible); }
    std::string Version() { return m_session->Version(); }
    std::optional<quorvex::Documents> Documents();
    std::optional<quorvex::Selection> Selection();
    void Quit() { m_session->Quit(); }

private:
    std::unique_ptr<OfficeSession> m_session;
};

} // namespace quorvex

/*
 * Plays an office backend from the fields of a ScriptedOffice. Each ScriptedSession holds a
 * reference to the office that made it and reads its answers from the office's fields. It appends
 * every recorded call to office.calls as the kind, then a space and its arguments. The countdown
 * fields openDeaths, openRefusals and saveRefusals are decremented on use, so the first N calls
 * fail and later ones succeed, even across sessions. The office must outlive every session it
 * creates.
 */
#include "support/scripted_office.h"

#include "common/paths.h"
#include "support/scratch_folder.h"

namespace quorvex::test {
namespace {

class ScriptedSession final : public OfficeSession {
public:
    explicit ScriptedSession(ScriptedOffice& office)
        : m_office(office)
    {
    }

    void SetVisible(bool visible) override { Record("SetVisible", visible ? "true" : "false"); }
    std::string Version() override
    {
        Record("Version", "");
        return m_office.version;
    }
    // HasDocuments, HasInlineShapes, HasSelection and HasSelectionRangeFont answer without
    // recording a call.
    bool HasDocuments() override { return m_office.hasDocuments; }
    std::optional<DocumentId> AddDocument() override
    {
        Record("Add", "");
        if (!m_office.addYieldsDocument)
            return std::nullopt;
        // Ids count up from 1 per session and the newest becomes the open one; 0 means nothing was
        // added or opened yet.
        return m_open = ++m_next;
    }
    std::optional<DocumentId> OpenDocument(const OpenArguments& arguments) override
    {
        // The format is logged as "missing", "true"/"false" or its integer, e.g. "Open a.doc
        // format=0 repair".
        std::string format = "missing";
        if (arguments.format)
            format = std::holds_alternative<bool>(*arguments.format)
                ? (std::get<bool>(*arguments.format) ? "true" : "false")
                : std::to_string(std::get<int>(*arguments.format));
        Record("Open",
            arguments.fileName + " format=" + format + (arguments.openAndRepair ? " repair" : "")
                + (arguments.noEncodingDialog ? " noencodingdialog" : ""));
        // Deaths are checked before refusals, so with one of each the first open ends the office
        // and the second is refused.
        if (m_office.openDeaths > 0) {
            --m_office.openDeaths;
            throw OfficeDied("the office went away");
        }
        if (m_office.openRefusals > 0) {
            --m_office.openRefusals;
            throw WordError("refused");
        }
        if (!m_office.openYieldsDocument)
            return std::nullopt;
        return m_open = ++m_next;
    }
    void SaveAs(DocumentId, const std::string& fileName) override
    {
        Record("SaveAs", fileName);
        if (m_office.saveRefusals > 0) {
            --m_office.saveRefusals;
            // A refused save can first leave refusedSaveBytes at the file name before throwing.
            if (!m_office.refusedSaveBytes.empty())
                WriteFile(fileName, m_office.refusedSaveBytes);
            throw WordError("refused");
        }
        WriteFile(fileName, m_office.savedBytes);
    }
    void Close(DocumentId, int saveChanges) override
    {
        Record("Close", std::to_string(saveChanges));
        // The call is recorded before the throw, so tests still see the Close that ended the
        // office.
        if (m_office.closeDies)
            throw OfficeDied("the office went away");
    }
    bool HasInlineShapes(DocumentId) override { return true; }
    std::string ImportFilterOf(DocumentId) override
    {
        Record("ImportFilter", "");
        return m_office.importFilter;
    }
    std::u16string TextOf(DocumentId, std::size_t maxUnits) override
    {
        Record("Text", std::to_string(maxUnits));
        // substr returns the whole text when maxUnits reaches past its end.
        return m_office.documentText.substr(0, maxUnits);
    }
    void AddPicture(DocumentId, const std::string& fileName) override
    {
        Record("AddPicture", FileNameOf(fileName));
        if (m_office.refusedPictures.count(FileNameOf(fileName)))
            throw WordError("refused");
    }
    bool HasSelection() override { return m_office.hasSelection; }
    void InsertFile(const std::string& fileName) override
    {
        Record("InsertFile", fileName);
        // Inserting also fails while this session has no document from Add or Open.
        if (m_office.refuseInsertFile || m_open == 0)
            throw WordError("refused");
    }
    void SetSelectionText(const std::u16string& text) override
    {
        Record("SetText", std::to_string(text.size()));
        m_office.selectionText = text;
    }
    void SetSelectionStart(int start) override { Record("SetStart", std::to_string(start)); }
    bool HasSelectionRangeFont() override { return m_office.hasFont; }
    void SetSelectionFontName(const std::string& name) override
    {
        Record("FontName", name);
        if (m_office.refuseFont)
            throw WordError("refused");
    }
    void Quit() override { Record("Quit", ""); }

private:
    void Record(const std::string& kind, const std::string& arguments)
    {
        m_office.calls.push_back(arguments.empty() ? kind : kind + " " + arguments);
    }

    ScriptedOffice& m_office;
    DocumentId m_next = 0;
    DocumentId m_open = 0;
};

} // namespace

std::unique_ptr<OfficeSession> ScriptedOffice::CreateInstance()
{
    calls.push_back("Create");
    // Create is recorded even when starting fails, but instances counts only sessions actually
    // made.
    if (!startable)
        throw WordError("no office");
    ++instances;
    return std::make_unique<ScriptedSession>(*this);
}

Outcome ScriptedOffice::ConvertInOwnProcess(const std::string& source, const std::string& target)
{
    calls.push_back("Convert " + source + " -> " + target);
    if (!convertsInOwnProcess)
        return Outcome::Failed("the conversion made no document");
    WriteFile(target, savedBytes);
    return Outcome::Done();
}

std::vector<std::string> ScriptedOffice::CallsOf(const std::string& kind) const
{
    std::vector<std::string> found;
    for (const auto& call : calls) {
        // Matches the kind alone or followed by a space, so "Save" does not pick up "SaveAs
        // x.doc".
        if (call == kind || call.rfind(kind + " ", 0) == 0)
            found.push_back(call);
    }
    return found;
}

} // namespace quorvex::test

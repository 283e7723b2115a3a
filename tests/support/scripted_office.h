#pragma once

// A stand-in for the office that answers as it is told and records every call, so that the
// failure paths real office suites rarely show on demand can be tested deterministically.

#include "wordauto/word_automation.h"

#include <set>
#include <string>
#include <vector>

namespace quorvex::test {

class ScriptedOffice final : public OfficeBackend {
public:
    // How it answers.
    bool startable = true;
    std::string version = "LibreOffice 7.4.7.2";
    bool hasDocuments = true;
    bool addYieldsDocument = true;
    bool openYieldsDocument = true;
    int openRefusals = 0; // the first so many opens are refused
    int openDeaths = 0; // the first so many opens end the office
    bool convertsInOwnProcess = false; // a conversion by a process of its own writes savedBytes
    int saveRefusals = 0; // the first so many saves are refused
    bool closeDies = false; // closing a document ends the office (after its save returned)
    std::string refusedSaveBytes; // what a refused save leaves at its file name (a full disk)
    std::set<std::string> refusedPictures; // by file name
    bool refuseInsertFile = false;
    bool hasSelection = true;
    bool hasFont = true;
    bool refuseFont = false;
    std::string savedBytes = "saved by the office"; // what SaveAs writes at its file name
    std::string importFilter = "MS Word 97"; // what an opened document says it was read with
    std::u16string documentText = u"The text the office read.\n"; // the text of every document

    // What it was asked.
    std::vector<std::string> calls;
    int instances = 0;
    int terminations = 0;
    std::u16string selectionText;

    std::unique_ptr<OfficeSession> CreateInstance() override;
    void TerminateInstances() override
    {
        ++terminations;
        calls.push_back("Terminate");
    }
    bool IsRunningFromEarlierRun() override { return false; }
    Outcome ConvertInOwnProcess(const std::string& source, const std::string& target) override;

    // The calls of one kind ("SaveAs", "AddPicture", ...), with their arguments.
    std::vector<std::string> CallsOf(const std::string& kind) const;
};

} // namespace quorvex::test

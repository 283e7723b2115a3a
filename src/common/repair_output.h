#pragma once

// What a repair wrote for one input: each output file with what it is. The kinds are listed
// best first: the first output of the best kind is the one a user should open first.

#include "common/outcome.h"

#include <string>
#include <vector>

namespace quorvex {

enum class OutputKind {
    ResavedDocument, // the user's document, read and saved again by the office
    RebuiltDocument, // rebuilt from the salvaged streams or entries, re-saved by the office
    SkeletonDocument, // the salvaged entries in a package with parts of our own, re-saved
    DocumentText, // the document's text read through its own structure, in a new document
    TextDocument, // the salvaged text (and pictures) in a new document
    PlainText, // the salvaged text as a plain text file, where no document could be made
    Picture, // a salvaged picture
};

// Words for a kind, as the report and the command line show it.
const char* OutputKindDescription(OutputKind kind);

struct RepairOutput {
    std::string path;
    OutputKind kind;
};

class RepairOutputs {
public:
    void Add(std::string path, OutputKind kind);
    void AddPictures(const std::string& folder);
    const std::vector<RepairOutput>& Items() const { return m_items; }
    bool Empty() const { return m_items.empty(); }
    // The index of the output to open first, or -1 when there is none: the first of the best
    // kind, unless the engine could tell that another output holds more of the document.
    int OpenFirst() const;
    void PreferToOpenFirst(std::string path) { m_preferred = std::move(path); }
    const std::string& PreferredToOpenFirst() const { return m_preferred; }

private:
    std::vector<RepairOutput> m_items;
    std::string m_preferred;
};

// A file written by one step, with how the step went; path is empty when nothing was written.
struct [[nodiscard]] WrittenOutput {
    Outcome outcome;
    std::string path;

    explicit operator bool() const { return outcome.Succeeded(); }
};

// What an engine made of one input: how it went, and every file it wrote.
struct EngineResult {
    Outcome outcome = Outcome::Done();
    RepairOutputs outputs;
};

// Done when every step worked, partial when something was written although some step
// failed, failed when nothing was written; reasons are the failed steps' reasons.
Outcome JudgeOutcome(const RepairOutputs& outputs, const ReasonList& reasons);

} // namespace quorvex

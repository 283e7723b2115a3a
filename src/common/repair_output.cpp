/*
 * Collects the files a repair produced, each tagged with an OutputKind, and picks the one to open
 * first. JudgeOutcome turns the list and the collected reasons into the repair's Outcome.
 */
#include "common/repair_output.h"

#include "common/folder_helpers.h"

namespace quorvex {

const char* OutputKindDescription(OutputKind kind)
{
    switch (kind) {
    case OutputKind::ResavedDocument:
        return "the document re-saved by the office";
    case OutputKind::RebuiltDocument:
        return "the document rebuilt from what was salvaged, re-saved by the office";
    case OutputKind::SkeletonDocument:
        return "the salvaged parts in a new package, re-saved by the office";
    case OutputKind::DocumentText:
        return "the document's text, read through its own structure, in a new document";
    case OutputKind::TextDocument:
        return "the salvaged text in a new document";
    case OutputKind::PlainText:
        return "the salvaged text as plain text";
    case OutputKind::Picture:
        break;
    }
    return "a salvaged picture";
}

void RepairOutputs::Add(std::string path, OutputKind kind)
{
    // Empty paths are ignored, so callers can pass a step's result without checking it.
    if (!path.empty())
        m_items.push_back({ std::move(path), kind });
}

void RepairOutputs::AddPictures(const std::string& folder)
{
    std::vector<std::string> pictures;
    // Every name that ListFolderFiles returns is recorded as a picture.
    ListFolderFiles(folder, pictures);
    for (std::string& picture : pictures)
        Add(std::move(picture), OutputKind::Picture);
}

int RepairOutputs::OpenFirst() const
{
    int best = -1;
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        // The preferred path wins as soon as it is found. Otherwise the lowest kind in enum order
        // wins, and on ties the earliest item, because the comparison is strict. An empty list
        // gives -1.
        if (!m_preferred.empty() && m_items[i].path == m_preferred)
            return static_cast<int>(i);
        if (best < 0 || m_items[i].kind < m_items[static_cast<std::size_t>(best)].kind)
            best = static_cast<int>(i);
    }
    return best;
}

Outcome JudgeOutcome(const RepairOutputs& outputs, const ReasonList& reasons)
{
    // With no outputs the repair fails, even when every step reported done; with outputs, any
    // recorded reason makes the result partial.
    if (outputs.Empty())
        return Outcome::Failed(reasons.Empty() ? "nothing could be salvaged" : reasons.Text());
    return reasons.Empty() ? Outcome::Done() : Outcome::Partial(reasons.Text());
}

} // namespace quorvex

/*
 * Covers the pieces that sum up a repair: thousands grouping for counts, a deduplicating list of
 * reasons, the verdict JudgeOutcome draws from the outputs written and those reasons, and the
 * choice of which output RepairOutputs opens first.
 */
#include "common/outcome.h"
#include "common/repair_output.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(FormatCount, GroupsThousands)
{
    // The last case is the largest std::uint64_t, so the grouping must hold for all twenty digits.
    const std::pair<std::uint64_t, const char*> cases[]
        = { { 0, "0" }, { 999, "999" }, { 1000, "1,000" }, { 153600, "153,600" }, { 1234567, "1,234,567" },
              { 18446744073709551615ull, "18,446,744,073,709,551,615" } };
    for (const auto& [count, text] : cases)
        EXPECT_EQ(FormatCount(count), text);
}

TEST(ReasonList, KeepsEachReasonOnceInOrder)
{
    ReasonList reasons;
    reasons.Add(Outcome::Done());
    // A successful outcome carries no reason, so adding it leaves the list empty.
    EXPECT_TRUE(reasons.Empty());
    reasons.Add(Outcome::Failed("the office could not be started"));
    reasons.Add(Outcome::Partial("FAT sector 9 lies beyond the end of the file"));
    // A reason already present is dropped when given again as a string, and so is an empty string.
    // The rest join with a semicolon and space in the order added.
    reasons.Add("the office could not be started");
    reasons.Add(std::string());
    EXPECT_EQ(
        reasons.Text(), "the office could not be started; FAT sector 9 lies beyond the end of the file");
    EXPECT_EQ(Outcome::Failed("x").WithContext("Re-save: ").Reason(), "Re-save: x");
    EXPECT_EQ(Outcome::Done().WithContext("Re-save: ").Reason(), "");
}

TEST(JudgeOutcome, NothingWrittenFailsAndReasonsMakeItPartial)
{
    RepairOutputs none;
    ReasonList noReasons;
    // With no outputs and no reasons the verdict is a failure with a fixed reason; given reasons
    // instead, those become the failure's reason.
    EXPECT_EQ(JudgeOutcome(none, noReasons).Status(), OutcomeStatus::Failed);
    EXPECT_EQ(JudgeOutcome(none, noReasons).Reason(), "nothing could be salvaged");

    RepairOutputs some;
    some.Add("/out/a.doc_TEXT.doc.txt", OutputKind::PlainText);
    some.Add("", OutputKind::ResavedDocument); // nothing written: not listed
    EXPECT_EQ(some.Items().size(), 1u);
    EXPECT_TRUE(JudgeOutcome(some, noReasons).IsDone());
    ReasonList reasons;
    reasons.Add("the office could not be started");
    EXPECT_EQ(JudgeOutcome(some, reasons).Status(), OutcomeStatus::Partial);
    EXPECT_EQ(JudgeOutcome(none, reasons).Reason(), "the office could not be started");
}

TEST(RepairOutputs, TheBestKindIsOpenedFirst)
{
    RepairOutputs outputs;
    EXPECT_EQ(outputs.OpenFirst(), -1);
    outputs.Add("/out/pictures/Image0.Png", OutputKind::Picture);
    outputs.Add("/out/a.doc_TEXT.docx", OutputKind::TextDocument);
    outputs.Add("/out/a.doc", OutputKind::RebuiltDocument);
    outputs.Add("/out/a.doc_TEXT(2).docx", OutputKind::TextDocument);
    // The rebuilt document at index 2 outranks the picture and text documents added around it, and
    // a re-saved document then outranks it.
    EXPECT_EQ(outputs.OpenFirst(), 2);
    outputs.Add("/out/b.doc", OutputKind::ResavedDocument);
    EXPECT_EQ(outputs.OpenFirst(), 4);
    // The engine can name a later output that holds more of the document.
    outputs.Add("/out/b.doc_DOCTEXT.docx", OutputKind::DocumentText);
    outputs.PreferToOpenFirst("/out/b.doc_DOCTEXT.docx");
    EXPECT_EQ(outputs.OpenFirst(), 5);
    outputs.PreferToOpenFirst("/out/removed.docx");
    // A later preference replaces the earlier one, and since this path is not listed, the choice
    // falls back to ranking by kind.
    EXPECT_EQ(outputs.OpenFirst(), 4) << "a preferred output that is not there changes nothing";
}

} // namespace
} // namespace quorvex

/*
 * Tests OutputBudget, which tracks the bytes and time allowed for one input's outputs. It covers
 * the per-input defaults and their environment overrides, the cutting of an over-long text file to
 * fit, and the size formatting used in messages.
 */
#include "common/output_budget.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorvex {
namespace {

TEST(OutputBudget, ChargesWhatFitsAndSaysWhenItIsUsedUp)
{
    OutputBudget budget(10);
    EXPECT_TRUE(budget.Charge(4));
    EXPECT_FALSE(budget.Charge(7)) << "a charge that does not fit takes nothing";
    EXPECT_EQ(budget.Remaining(), 6u);
    // The refused charge already marks the budget as exhausted, although 6 bytes remain.
    EXPECT_TRUE(budget.Exhausted());
    // ChargeUpTo takes what is left rather than refusing: 9 are asked for and 6 granted.
    EXPECT_EQ(budget.ChargeUpTo(9), 6u);
    EXPECT_EQ(budget.Remaining(), 0u);
    EXPECT_EQ(budget.Reason(), "the output budget of 10 bytes for this input was used up");
    EXPECT_FALSE(budget.TimeIsUp());
    EXPECT_TRUE(OutputBudget(1, std::chrono::seconds(0)).TimeIsUp());
}

TEST(OutputBudget, ForAnInputFromItsSizeOrTheSettings)
{
    struct Case {
        const char* bytesSetting;
        const char* timeSetting;
        std::uint64_t inputLength;
        std::uint64_t bytes;
        const char* timeReason;
    };
    // With no settings the total is 512 MiB plus 8 times the input, so 100 MiB gives 1,312 MiB,
    // and a sum past UINT64_MAX stays at the maximum. Settings '64' and '30' replace both values,
    // while '0', '-5' and '12abc' fall back to the defaults.
    const Case cases[] = {
        { nullptr, nullptr, 0, 512u << 20, "the time budget of 600 seconds for this input was used up" },
        { nullptr, nullptr, 100u << 20, (512u << 20) + (800u << 20), nullptr },
        { nullptr, nullptr, UINT64_MAX, UINT64_MAX, nullptr },
        { "64", "30", 100u << 20, 64u << 20, "the time budget of 30 seconds for this input was used up" },
        { "0", "-5", 0, 512u << 20, "the time budget of 600 seconds for this input was used up" },
        { "12abc", "", 0, 512u << 20, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputLength);
        c.bytesSetting ? setenv("QUORVEX_OUTPUT_BUDGET_MIB", c.bytesSetting, 1)
                       : unsetenv("QUORVEX_OUTPUT_BUDGET_MIB");
        c.timeSetting ? setenv("QUORVEX_TIME_BUDGET_SECONDS", c.timeSetting, 1)
                      : unsetenv("QUORVEX_TIME_BUDGET_SECONDS");
        const OutputBudget budget = OutputBudget::ForInput(c.inputLength);
        EXPECT_EQ(budget.Total(), c.bytes);
        if (c.timeReason) {
            EXPECT_EQ(budget.TimeReason(), c.timeReason);
        }
    }
    // Clears the settings so later tests see the defaults.
    unsetenv("QUORVEX_OUTPUT_BUDGET_MIB");
    unsetenv("QUORVEX_TIME_BUDGET_SECONDS");
}

// A text that does not fit is cut before the character the budget's end would split.
TEST(ChargeTextFile, CutsATextThatDoesNotFitAtACharacterBoundary)
{
    struct Case {
        std::uint64_t budget;
        const char* kept;
        bool whole;
    };
    const std::string text = "abc\xE2\x82\xAC"
                             "def"; // "abc€def": the euro sign is 3 bytes
    // The text is 9 bytes, so a budget of 9 keeps it whole. Budgets of 5 and 4 end inside the
    // 3-byte euro sign at bytes 3 to 5, so the cut falls before it at 3.
    const Case cases[] = {
        { 100,
            "abc\xE2\x82\xAC"
            "def",
            true },
        { 9,
            "abc\xE2\x82\xAC"
            "def",
            true },
        { 8,
            "abc\xE2\x82\xAC"
            "de",
            false },
        { 6, "abc\xE2\x82\xAC", false },
        { 5, "abc", false },
        { 4, "abc", false },
        { 0, "", false },
    };
    test::ScratchFolder scratch;
    const std::string path = scratch / "text.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        // The file is rewritten each round because a charge that does not fit shortens it in
        // place.
        test::WriteFile(path, text);
        OutputBudget budget(c.budget);
        EXPECT_EQ(ChargeTextFile(budget, path), c.whole);
        EXPECT_EQ(test::ReadFile(path), c.kept);
    }
}

TEST(FormatSize, WholeBinaryUnitsOrBytes)
{
    EXPECT_EQ(FormatSize(0), "0 bytes");
    EXPECT_EQ(FormatSize(1), "1 byte");
    // 1,536 bytes is not a whole number of KiB, so it is shown in bytes with the thousands
    // grouped.
    EXPECT_EQ(FormatSize(1536), "1,536 bytes");
    EXPECT_EQ(FormatSize(3u << 20), "3 MiB");
    EXPECT_EQ(FormatSize(4ull << 30), "4 GiB");
}

} // namespace
} // namespace quorvex

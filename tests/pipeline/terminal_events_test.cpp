#include "cli/terminal_events.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace quorvex {
namespace {

std::string Contents(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
        text.push_back(static_cast<char>(c));
    return text;
}

// An engine steps the bar once per tag of a main part: on a terminal the bar is drawn a few
// times a second, never once per step.
TEST(TerminalEvents, StepsDrawTheBarAFewTimesASecondOnly)
{
    const RepairJob job({ "a.docx" }, "/tmp/");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(out && err);
    TerminalEvents events(job, out.get(), err.get(), true);
    events.Progress().SetStatusText("Extracting Text..");
    for (int step = 0; step < 100000; ++step)
        events.Progress().StepIt();
    const std::string drawn = Contents(err.get());
    std::size_t draws = 0;
    for (char c : drawn)
        draws += c == '\r' ? 1 : 0;
    EXPECT_GE(draws, 2u); // the status, and the first step
    EXPECT_LT(draws, 1000u);
}

} // namespace
} // namespace quorvex

/*
 * Checks that the progress bar clamps its position to 0 through 100 and that stepping past the end
 * wraps around.
 */
#include "common/progress.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(ProgressBarState, ClampsPositionsAndWrapsSteps)
{
    ProgressBarState bar;
    bar.SetPosition(150);
    EXPECT_EQ(bar.Position(), 100);
    bar.SetPosition(-3);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(95);
    bar.StepIt();
    EXPECT_EQ(bar.Position(), 5);
    bar.SetPosition(90);
    bar.StepIt();
    // Stepping from 90 lands on exactly 100 and does not wrap.
    EXPECT_EQ(bar.Position(), 100);
}

} // namespace
} // namespace quorvex

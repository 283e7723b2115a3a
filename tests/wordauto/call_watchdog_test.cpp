/*
 * Checks CallWatchdog from outside. Arm starts a deadline that runs the given action when it
 * expires, and Disarm ends it; in these tests Disarm returns true only after the action has run.
 * One test lets a 100 ms deadline pass and waits for the action. The other disarms twenty
 * one-second deadlines in time, then lets one 30 ms deadline expire.
 */
#include "wordauto/call_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// An office call that never answers until the watchdog kills its office.
TEST(CallWatchdog, EndsACallThatNeverAnswers)
{
    CallWatchdog watchdog;
    std::promise<void> killed;
    auto answer = killed.get_future();
    const auto start = std::chrono::steady_clock::now();
    watchdog.Arm(100ms, [&] { killed.set_value(); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(watchdog.Disarm());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 100ms);
}

TEST(CallWatchdog, LeavesACallThatAnswersInTime)
{
    CallWatchdog watchdog;
    std::atomic<int> fired { 0 };
    for (int i = 0; i < 20; ++i) {
        watchdog.Arm(1s, [&] { ++fired; });
        EXPECT_FALSE(watchdog.Disarm());
    }
    // Sleeping ten times the 30 ms deadline shows whether the action could run more than once: the
    // count must be exactly 1, and the twenty earlier disarmed deadlines must have added nothing.
    watchdog.Arm(30ms, [&] { ++fired; });
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(watchdog.Disarm());
    EXPECT_EQ(fired.load(), 1) << "an expired call is ended once";
}

} // namespace
} // namespace quorvex

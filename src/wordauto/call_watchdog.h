#pragma once

// Watches the office call in flight: a tick every 20 ms (the period of the Word-hiding timer
// it stands in for) compares the clock with the call's deadline, and when the deadline has
// passed it runs the call's expiry action once (killing the office), so that no office call
// can block the repair for ever.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvex {

class CallWatchdog {
public:
    static constexpr std::chrono::milliseconds kTick { 20 };

    CallWatchdog();
    ~CallWatchdog();
    CallWatchdog(const CallWatchdog&) = delete;
    CallWatchdog& operator=(const CallWatchdog&) = delete;

    // onExpire runs on the watchdog's thread when timeout passes before Disarm.
    void Arm(std::chrono::steady_clock::duration timeout, std::function<void()> onExpire);
    // True when the deadline of the call now ending had passed.
    bool Disarm();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::function<void()> m_onExpire;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_fired = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace quorvex

/*
 * Runs one background thread that sleeps on m_wake and, while armed, wakes every kTick to compare
 * the steady clock with m_deadline. Arm sets the deadline and callback and clears m_fired. Disarm
 * drops the callback and returns whether it fired. The callback runs at most once per Arm, outside
 * the mutex. Destruction sets m_stopping and joins the thread.
 */
#include "wordauto/call_watchdog.h"

namespace quorvex {

CallWatchdog::CallWatchdog()
    : m_thread([this] { Run(); })
{
}

CallWatchdog::~CallWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CallWatchdog::Arm(std::chrono::steady_clock::duration timeout, std::function<void()> onExpire)
{
    std::lock_guard lock(m_mutex);
    m_deadline = std::chrono::steady_clock::now() + timeout;
    m_onExpire = std::move(onExpire);
    m_armed = true;
    m_fired = false;
    m_wake.notify_all();
}

bool CallWatchdog::Disarm()
{
    std::lock_guard lock(m_mutex);
    m_armed = false;
    m_onExpire = nullptr;
    return m_fired;
}

void CallWatchdog::Run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (!m_armed) {
            m_wake.wait(lock, [this] { return m_armed || m_stopping; });
            continue;
        }
        // Expiry is noticed up to one tick (20 ms) after the deadline.
        m_wake.wait_for(lock, kTick);
        if (m_armed && !m_fired && std::chrono::steady_clock::now() >= m_deadline) {
            m_fired = true;
            // The callback is copied before unlocking, so a Disarm meanwhile cannot destroy the
            // function while it runs.
            auto expire = m_onExpire;
            lock.unlock();
            if (expire)
                expire();
            lock.lock();
        }
    }
}

} // namespace quorvex

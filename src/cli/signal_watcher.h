#pragma once

// Takes SIGINT, SIGTERM and SIGHUP from the first instruction of the program on: they are
// blocked in every thread and received by one thread of their own, so no signal can end the
// program between two steps and leave its temporary files or a copy of a user's document
// behind. The first signal asks the run to stop (the file in progress is finished); a second
// one ends the program at once after removing its private temporary folder. SIGPIPE is
// ignored: a write to an office that died fails instead of killing the program.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvex {

class SignalWatcher {
public:
    // Must be made before any other thread is started, so that they all inherit the mask.
    SignalWatcher();
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // What the first signal does (run on the watcher's thread); one that came before is
    // answered at once.
    void OnStopRequest(std::function<void()> action);
    bool StopRequested() const { return m_signal != 0; }

private:
    void Run();

    std::atomic<int> m_signal { 0 };
    std::mutex m_mutex;
    std::function<void()> m_onStop;
    std::thread m_thread;
};

} // namespace quorvex

#include "cli/signal_watcher.h"

#include "common/folder_helpers.h"
#include "common/temp_folder.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quorvex {
namespace {

// SIGUSR1 only ever comes from the destructor: it ends the watcher's thread.
sigset_t WatchedSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGUSR1 })
        sigaddset(&signals, signal);
    return signals;
}

} // namespace

SignalWatcher::SignalWatcher()
{
    const sigset_t signals = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    m_thread = std::thread([this] { Run(); });
}

SignalWatcher::~SignalWatcher()
{
    pthread_kill(m_thread.native_handle(), SIGUSR1);
    m_thread.join();
}

void SignalWatcher::OnStopRequest(std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_onStop = std::move(action);
    if (m_signal != 0 && m_onStop)
        m_onStop();
}

void SignalWatcher::Run()
{
    const sigset_t signals = WatchedSignals();
    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0 || received == SIGUSR1)
            return;
        if (m_signal == 0) {
            m_signal = received;
            std::lock_guard lock(m_mutex);
            if (m_onStop)
                m_onStop();
            continue;
        }
        // A second signal: nobody wants to wait any longer. The office dies with us (it
        // gets a parent-death signal); our temporary files must go first. The folder is
        // renamed away before it is removed, so that the worker, still running, can create
        // nothing more under its name.
        std::string folder = TempFolderPath();
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        const std::string doomed = folder + ".removing";
        RemoveFolderTree(std::rename(folder.c_str(), doomed.c_str()) == 0 ? doomed : folder);
        _exit(128 + received);
    }
}

} // namespace quorvex

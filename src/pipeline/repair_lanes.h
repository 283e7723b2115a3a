#pragma once

// The parallel workers of a run: each lane has an office of its own and a dispatcher over it;
// the picture decoder and the office timer are shared. A front makes the lanes once and hands
// them to the worker for every run, so each lane's office stays warm from file to file.

#include "pipeline/file_dispatcher.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace quorvex {

// The number of workers for a requested count: 0 means one per core; at least 1, and never
// more than kMaxJobs.
inline constexpr int kMaxJobs = 64;
std::size_t ResolveJobCount(int requested);

class RepairLanes {
public:
    using OfficeFactory = std::function<std::unique_ptr<OfficeBackend>()>;

    // count lanes, each with an office made by makeOffice.
    RepairLanes(std::size_t count, OfficeFactory makeOffice, ImageComponent& images, OfficeTimer& timer);
    // Lanes whose first is the caller's own dispatcher; more are made by makeOffice when a run
    // asks for them (none without it).
    explicit RepairLanes(FileDispatcher& first, OfficeFactory makeOffice = {});

    std::size_t Count() const { return m_dispatchers.size(); }
    FileDispatcher& Lane(std::size_t index) { return *m_dispatchers[index]; }
    // The dispatchers of the first count lanes (at least one), made as needed.
    std::vector<FileDispatcher*> Dispatchers(std::size_t count);
    std::vector<FileDispatcher*> Dispatchers() { return Dispatchers(Count()); }
    // Office processes started by all lanes together.
    int OfficeStarts() const;
    // Of these, the starts that replaced a lane's earlier office (one that died, hung or was
    // ended as unhealthy).
    int OfficeRestarts() const;
    // From any thread: every lane's office call in flight fails at once.
    void InterruptOffices();

private:
    struct LaneParts {
        std::unique_ptr<OfficeBackend> office;
        std::unique_ptr<FileDispatcher> dispatcher;
    };
    void AddLane(ImageComponent& images, OfficeTimer& timer);

    OfficeFactory m_makeOffice;
    std::vector<LaneParts> m_owned;
    std::vector<FileDispatcher*> m_dispatchers;
};

} // namespace quorvex

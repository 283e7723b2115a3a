/*
 * Keeps one FileDispatcher per parallel lane, each with its own office made by the factory, while
 * every added lane shares the first lane's images and timer. Dispatchers adds lanes on demand, and
 * the office counters and the interrupt go over every lane.
 */
#include "pipeline/repair_lanes.h"

#include <algorithm>
#include <thread>

namespace quorvex {

std::size_t ResolveJobCount(int requested)
{
    // hardware_concurrency may report 0 when it is unknown, hence the floor of 1.
    if (requested <= 0)
        requested = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<std::size_t>(std::clamp(requested, 1, kMaxJobs));
}

RepairLanes::RepairLanes(
    std::size_t count, OfficeFactory makeOffice, ImageComponent& images, OfficeTimer& timer)
    : m_makeOffice(std::move(makeOffice))
{
    // Even a count of 0 makes one lane, so Dispatchers always has a front() to copy from.
    for (std::size_t lane = 0; lane < std::max<std::size_t>(count, 1); ++lane)
        AddLane(images, timer);
}

RepairLanes::RepairLanes(FileDispatcher& first, OfficeFactory makeOffice)
    : m_makeOffice(std::move(makeOffice))
    , m_dispatchers { &first }
{
}

void RepairLanes::AddLane(ImageComponent& images, OfficeTimer& timer)
{
    LaneParts parts;
    parts.office = m_makeOffice();
    parts.dispatcher = std::make_unique<FileDispatcher>(*parts.office, images, timer);
    m_dispatchers.push_back(parts.dispatcher.get());
    // The dispatcher refers to *parts.office; moving the unique_ptrs into m_owned leaves both
    // objects in place, so that reference and the pointer pushed above stay valid.
    m_owned.push_back(std::move(parts));
}

std::vector<FileDispatcher*> RepairLanes::Dispatchers(std::size_t count)
{
    count = std::clamp<std::size_t>(count, 1, kMaxJobs);
    while (m_dispatchers.size() < count && m_makeOffice)
        AddLane(m_dispatchers.front()->Images(), m_dispatchers.front()->Timer());
    // Without a factory no lane is added, so fewer lanes than count may come back.
    return { m_dispatchers.begin(),
        m_dispatchers.begin() + static_cast<std::ptrdiff_t>(std::min(count, m_dispatchers.size())) };
}

int RepairLanes::OfficeStarts() const
{
    int starts = 0;
    for (const FileDispatcher* lane : m_dispatchers)
        starts += lane->Office().OfficeStarts();
    return starts;
}

int RepairLanes::OfficeRestarts() const
{
    int restarts = 0;
    for (const FileDispatcher* lane : m_dispatchers)
        restarts += std::max(0, lane->Office().OfficeStarts() - 1);
    return restarts;
}

void RepairLanes::InterruptOffices()
{
    for (FileDispatcher* lane : m_dispatchers)
        lane->Office().Interrupt();
}

} // namespace quorvex

#include "pipeline/repair_lanes.h"

#include <algorithm>
#include <thread>

namespace quorvex {

std::size_t ResolveJobCount(int requested)
{
    if (requested <= 0)
        requested = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<std::size_t>(std::clamp(requested, 1, kMaxJobs));
}

RepairLanes::RepairLanes(
    std::size_t count, const OfficeFactory& makeOffice, ImageComponent& images, OfficeTimer& timer)
{
    for (std::size_t lane = 0; lane < std::max<std::size_t>(count, 1); ++lane) {
        LaneParts parts;
        parts.office = makeOffice();
        parts.dispatcher = std::make_unique<FileDispatcher>(*parts.office, images, timer);
        m_lanes.push_back(std::move(parts));
    }
}

std::vector<FileDispatcher*> RepairLanes::Dispatchers()
{
    std::vector<FileDispatcher*> dispatchers;
    for (auto& lane : m_lanes)
        dispatchers.push_back(lane.dispatcher.get());
    return dispatchers;
}

int RepairLanes::OfficeStarts() const
{
    int starts = 0;
    for (const auto& lane : m_lanes)
        starts += lane.office->OfficeStarts();
    return starts;
}

int RepairLanes::OfficeRestarts() const
{
    int restarts = 0;
    for (const auto& lane : m_lanes)
        restarts += std::max(0, lane.office->OfficeStarts() - 1);
    return restarts;
}

void RepairLanes::InterruptOffices()
{
    for (auto& lane : m_lanes)
        lane.office->Interrupt();
}

} // namespace quorvex

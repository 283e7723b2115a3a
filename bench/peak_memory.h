#pragma once

// Peak resident memory of this process, resettable, so that a benchmark reports what the
// measured work needed and not what building its input did (Linux: VmHWM, reset through
// /proc/self/clear_refs).

#include <malloc.h>

#include <fstream>
#include <string>

namespace quorvex::bench {

// Memory freed after making an input is handed back to the system first (glibc keeps freed
// heap memory resident otherwise), so that it does not count as the measured work's.
inline void ResetPeakMemory()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double PeakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0; // reported in kB
    }
    return 0;
}

} // namespace quorvex::bench

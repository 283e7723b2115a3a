#pragma once

// Finding and ending office instances. Only offices that this program started are ever
// considered: ending an office the user started would lose the user's unsaved work.

#include "wordauto/word_automation.h"

namespace quorvex {

// True when an office process of ours from an earlier (or another) run of this program is
// still alive: a repair does not start then.
inline bool IsWordRunning(OfficeBackend& office)
{
    return office.IsRunningFromEarlierRun();
}

// Ends every office instance of ours; an idle office that answers may be kept warm, one that
// does not answer is killed. Bounded in time; never loops for ever.
inline void TerminateWordInstances(OfficeBackend& office)
{
    office.TerminateInstances();
}

} // namespace quorvex

#pragma once

// Finding and ending office instances. Only offices that this program started are ever
// considered: ending an office the user started would lose the user's unsaved work.

#include "wordauto/word_automation.h"

namespace quorvex {

// True when an office process that an ended run of this program left behind is still alive
// and could not be ended: a repair does not start then. Other runs going on at the same time
// keep their own offices and never block this one.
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

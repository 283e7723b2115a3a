#pragma once

// The sockets an office leaves behind. The office makes its pipes' sockets in /tmp whatever
// TMPDIR says, and a killed office leaves them there: the one we connect through, and the one
// that keeps a second office off the same profile.

#include <string>

namespace quorvex {

// The name of the pipe with which the office keeps a second office off the profile at profileUrl.
std::string SingleInstancePipeName(const std::string& profileUrl);

// Removes the sockets of an ended office that listened on pipeName with the profile at
// profileUrl. Both names are ours alone (a pipe name per start, a profile in our private
// folder), and only sockets owned by this user are removed.
void RemoveSocketsOfEndedOffice(const std::string& pipeName, const std::string& profileUrl);
// The same for an ended office that listened on no pipe of ours: only its profile's guard socket.
void RemoveGuardSocketOfEndedOffice(const std::string& profileUrl);

// Removes the sockets that offices of killed runs left in /tmp: this user's sockets named after
// our pipes ("quorvex-…") or after a profile's guard pipe ("SingleOfficeIPC_…") on which nobody
// listens any more.
void RemoveSocketsOfEndedRuns();

} // namespace quorvex

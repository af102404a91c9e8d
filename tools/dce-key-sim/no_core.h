// The tool's memory may hold key bytes (the simulated card's key slots, the
// key file's records while they are fingerprinted), so no core dump of it
// may be written, whatever signal ends it.
#pragma once

namespace dce_key_sim {

// This process gets no core file and cannot be read by another of the
// same user (ptrace, /proc/PID/mem). Kept across fork; set again after a
// change of identity.
void ForbidCoreDumps();

}  // namespace dce_key_sim

// A memory barrier run by every thread of the process at once, for readers
// that publish with plain stores and a writer that must see them (the
// asymmetric fence of lock-free reclamation).
#pragma once

namespace platform {

// Prepares the process for ProcessWideBarrier; false when the system cannot
// give one (callers then fence on the reading side).
bool RegisterProcessWideBarrier();
// Every running thread of the process passes a full memory barrier before
// this returns; false when it could not be done.
bool ProcessWideBarrier();

} // namespace platform

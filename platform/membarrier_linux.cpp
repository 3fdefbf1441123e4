#include "platform/membarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

} // namespace

bool RegisterProcessWideBarrier()
{
	const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
	return supported > 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
		   Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

bool ProcessWideBarrier() { return Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0; }

} // namespace platform

#include "BT/frame/btFrameSettings.h"

namespace BT {

int32_t ComputeParticleSpawnScale(int64_t budget, int64_t count)
{
	if (count <= budget)
		return 4096;
	// A negative budget asks for no particles at all.
	if (budget <= 0)
		return 0;
	return int32_t((budget * 4096 + count / 2) / count);
}

} // namespace BT

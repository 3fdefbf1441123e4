#include "VEX/pfPathTask.h"

namespace VEX {

void PathTask::StopAndWait() {}

MOR::Point FindNearestPassable(const PassLayer*, const MOR::Point&, int32_t, uint32_t, int32_t, GameObject*)
{
	return MOR::InvalidPoint;
}

void InvalidatePathsInBox(const MOR::Box&) {}

} // namespace VEX

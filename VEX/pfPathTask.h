// What the pass-grid rebuild and the step heights need of the path search
// machinery: stopping the background path task, the nearest passable point
// and the path watch's re-search of paths crossing a rebuilt box.
//
// The background path task and the path watch do not run yet: no search is
// ever in flight, no path is watched and no nearest-point search is made, so
// these answer at once.
#pragma once
#include <cstdint>

#include "MOR/crPoint.h"

namespace VEX {

class GameObject;
struct PassLayer;

class PathTask {
public:
	// Returns once the background path task is idle: no search reads the
	// pass grids until the next one is queued.
	static void StopAndWait();
};

// The nearest passable point to p for the class within radius (< 0:
// unlimited); ptInvalidPos when there is none.
MOR::Point FindNearestPassable(const PassLayer* context, const MOR::Point& p, int32_t radius, uint32_t flags,
							   int32_t destlockRadius, GameObject* unit);

// Paths crossing the box are searched again.
void InvalidatePathsInBox(const MOR::Box& box);

} // namespace VEX

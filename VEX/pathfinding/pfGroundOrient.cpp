// Ground orientation: the up axis of a unit that follows the ground, from
// three height samples around it, each pulled towards the unit until it lies
// within a 30-degree slope of the unit's own height.
#include <algorithm>
#include <cstdlib>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr Point kUp{0, 0, 4096};
constexpr int32_t kNoHeight = 2147483647;

// Rounds to nearest with halves going away from zero, so mirrored inputs give mirrored results: 7
// / 2 is 4 and -7 / 2 is -4. Plain division would truncate and pull negative offsets towards the
// unit. The divisor must not be 0.
int64_t RoundDiv(int64_t a, int64_t b)
{
	if (b < 0)
		a = -a, b = -b;
	return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// The step height at (x, y) in the level window of z, when an object gives one.
bool StepHeight(int32_t x, int32_t y, int32_t z, int32_t& out)
{
	GameObject* object = nullptr;
	const int32_t step = FindVoxelStepZ({x, y, z}, &object, false);
	// The object tells whether a step was found, not the returned height. On failure out keeps the
	// caller's value, which ComputeGroundNormal relies on.
	if (!object)
		return false;
	out = step;
	return true;
}

} // namespace

Point ComputeGroundNormal(const Point& c, int32_t heading, const Point (&offsets)[3])
{
	if (c.x == INT32_MIN || c.y == INT32_MIN || c.z == INT32_MIN)
		return kUp;
	const Terrain* terrain = GetTerrain();
	const bool flat = !c.IsValidZ();
	// The reference height of all three samples. A 2D position takes the terrain's height, or
	// kNoHeight without a terrain. A position with z takes the step under it, else the floor of
	// its level: 1500 gives 1400.
	int32_t h;
	if (flat)
		h = terrain ? terrain->GetHeight(c) : kNoHeight;
	else if (!StepHeight(c.x, c.y, c.z, h))
		h = c.z / 700 * 700;
	const PathContext* ground = flat ? GetPathContext(0) : nullptr;

	int16_t sin = 0, cos = 0;
	MOR::SinCos(heading, sin, cos);
	Point samples[3];
	for (int k = 0; k < 3; ++k) {
		const Point& o = offsets[k];
		const int64_t r = RoundedLength(uint64_t(int64_t(o.x) * o.x + int64_t(o.y) * o.y));
		// 2048 / 3547 is sin 30 over cos 30 in 4096ths, and 1773 is half the divisor, for
		// rounding. An offset 1000 away may differ in height by 577.
		const int64_t tolerance = (r * 2048 + 1773) / 3547;
		const int64_t vx = RoundDiv(int64_t(o.x) * cos - int64_t(o.y) * sin, 4096);
		const int64_t vy = RoundDiv(int64_t(o.x) * sin + int64_t(o.y) * cos, 4096);
		// The fallback when none of the five tries passes: the full offset at the unit's own
		// height, which adds no tilt.
		samples[k] = {int32_t(c.x + vx), int32_t(c.y + vy), h};
		// Tries the full offset first, then moves in by fifths. The allowed difference shrinks in
		// proportion, so the slope limit is the same at each distance.
		for (int j = 5; j >= 1; --j) {
			const Point at{int32_t(c.x + RoundDiv(vx * j, 5)), int32_t(c.y + RoundDiv(vy * j, 5)), nInvalidZ};
			const int64_t allowed = RoundDiv(tolerance * j, 5);
			int32_t z = h;
			// Without a step object z stays at h, so the spot counts as level. Terrain height is
			// read only for a 2D position and only over a passable cell, so impassable ground
			// doesn't tilt the unit.
			if (h != kNoHeight && !StepHeight(at.x, at.y, h, z) && flat) {
				PassVoxel v;
				WorldToPassVoxel(v, at);
				if (ground && terrain && ground->IsPassableVoxel(v))
					z = terrain->GetHeight(at);
			}
			if (int64_t(h) - allowed <= z && z <= int64_t(h) + allowed) {
				samples[k] = {at.x, at.y, z};
				break;
			}
		}
	}
	const int64_t ax = int64_t(samples[1].x) - samples[0].x, ay = int64_t(samples[1].y) - samples[0].y;
	const int64_t bx = int64_t(samples[2].x) - samples[0].x, by = int64_t(samples[2].y) - samples[0].y;
	int64_t nz = ax * by - ay * bx, nx = 0, ny = 0;
	// With a height unknown, nx and ny stay 0 and the result points straight up.
	const bool unknown = samples[0].z == kNoHeight || samples[1].z == kNoHeight || samples[2].z == kNoHeight;
	if (!unknown) {
		const int64_t az = int64_t(samples[1].z) - samples[0].z, bz = int64_t(samples[2].z) - samples[0].z;
		nx = ay * bz - az * by;
		ny = az * bx - ax * bz;
	}
	if (nx == 0 && ny == 0 && (nz == 0 || nz == kNoHeight))
		return kUp;
	// The sign of the cross product depends on the winding of the three offsets. Flipping it here
	// makes the axis point up for either order.
	if (nz < 0)
		nx = -nx, ny = -ny, nz = -nz;
	// The components are halved together, which keeps the direction while making them fit the
	// 32-bit Point.
	while (std::max({std::abs(nx), std::abs(ny), std::abs(nz)}) > (int64_t(1) << 30))
		nx /= 2, ny /= 2, nz /= 2;
	Point n{int32_t(nx), int32_t(ny), int32_t(nz)};
	n.SetLen(4096);
	return n;
}

Point ComputeUnitGroundNormal(GameObject* unit, const Point& pos, int32_t heading)
{
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	if (!path)
		return kUp;
	// The first offset alone decides whether the component's own triple is used; the other two
	// aren't looked at.
	if (path->m_groundOrientOffsets[0].x != 0 || path->m_groundOrientOffsets[0].y != 0)
		return ComputeGroundNormal(pos, heading, path->m_groundOrientOffsets);
	// Default triangle from the collision radius: for e = 100, h is 141 and the samples are (141,
	// 141), (141, -141) and (0, -100) before the heading turns them.
	const int32_t e = path->m_collisionRadius;
	const int32_t h = RoundedLength(2 * uint64_t(int64_t(e) * e));
	const Point defaults[3] = {{h, h, 0}, {h, -h, 0}, {0, -e, 0}};
	return ComputeGroundNormal(pos, heading, defaults);
}

} // namespace VEX

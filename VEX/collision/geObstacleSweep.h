// Moving circles through a flat obstacle set. A move's neighbourhood is
// flattened into triangles (cut from the collision surfaces of nearby
// objects and from steep terrain) and circles (units), and the mover, a
// circle, is swept along a straight segment through them.
//
// Obstacle coordinates are tenths of a world unit: every x, y and radius of
// an obstacle record is the world value times 10. The sets live for one
// script call; everything runs on the game thread.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crPoint.h"
#include "VEX/objects/geEnumeration.h"

struct lua_State;

namespace VEX {

class GameObject;
class Terrain;

struct Vec2f {
	float x = 0, y = 0;
};

struct ObstacleCircle {
	float x, y, radius;
	GameObject* object; // never null

	// False for an empty box.
	bool OverlapsBox(const MOR::Box& box) const;
};

struct ObstacleTriangle {
	Vec2f a, b, c; // winding carries no meaning
	GameObject* object; // null for terrain steps

	bool OverlapsBox(const MOR::Box& box) const;
};

using ObstacleTriangles = std::vector<ObstacleTriangle>;
using ObstacleCircles = std::vector<ObstacleCircle>;

// A stretch [begin, end) of a triangle list cut from one object, with the box
// of its corners: sweeps and free tests pass over a whole run whose box lies
// out of their reach. Runs are in list order and do not overlap; triangles
// outside every run are tested one by one.
struct ObstacleRun {
	uint32_t begin, end;
	Vec2f lo, hi;
};
using ObstacleRuns = std::vector<ObstacleRun>;

float DistPointSegment2D(Vec2f p, Vec2f a, Vec2f b);
// Where the whole line pq meets the circle; false when it misses or only
// touches it.
bool IntersectLineCircle2D(Vec2f p, Vec2f q, Vec2f centre, float radius, Vec2f& i1, Vec2f& i2);
// Whether segment pq crosses segment ab (with a small tolerance at the
// ends); q becomes the crossing.
bool IntersectSegments2D(Vec2f p, Vec2f& q, Vec2f a, Vec2f b);

// Each shortens end when the circle of radius r moving from start would meet
// the obstacle, writes the direction to slide along, and says whether it did.
bool SweepCircleCircle2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, const ObstacleCircle& circle);
bool SweepCirclePoint2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, Vec2f vertex);
bool SweepCircleEdge2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, Vec2f a, Vec2f b);
// Against every triangle, then every circle; the indices of the last hit
// (the other -1), both -1 without one. The runs, when given, only spare
// tests: the results are those without them.
bool SweepCircle2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, int32_t& triangle, int32_t& circle,
				   const ObstacleTriangles& triangles, const ObstacleCircles& circles,
				   const ObstacleRuns* runs = nullptr);

// Circles the mover already overlaps shrink until they just miss it.
void ShrinkOverlappingCircles(ObstacleCircles& circles, Vec2f start, float r);
// Whether a circle of radius r at p stays clear of every triangle (an edge
// at exactly r is clear). Circles are not consulted.
bool IsPositionFree2D(Vec2f p, float r, const ObstacleTriangles& triangles, const ObstacleRuns* runs = nullptr);

// What gathering from one object needs. With an empty class filter no
// circles are gathered; filter is the stack index of a script function that
// must accept an object before it becomes a circle (0: none).
struct ObstacleGather {
	MOR::Box box;
	ObstacleTriangles* triangles;
	MOR::Point moverPos;
	MOR::StrID classFilter;
	lua_State* L = nullptr;
	int filter = 0;
	ObstacleCircles* circles;
	ObstacleRuns* runs = nullptr; // when set, each object's triangles become a run
};

// Heights kept from the terrain: a triangle is cut to this slab above it.
inline constexpr int32_t kSlabBottom = -50, kSlabTop = 2000;

// The collision triangles of the object inside the height slab, and the
// object as a circle when it passes the class and script filters. Runs
// scripts: never call it from inside a map enumeration.
EEnumerationStatus CollectObjectObstacles(GameObject* object, ObstacleGather& gather);
// Cuts a world triangle to the height slab above the terrain (splitting long
// ones first, up to six levels) and appends what is left.
void SliceTriangleToSlab(const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, int32_t depth,
						 GameObject* object, ObstacleTriangles& out);
// The terrain squares in the box whose halves are too steep to walk; with
// done, squares that box takes are left out (they are gathered already).
void CollectTerrainStepObstacles(const Terrain& terrain, const MOR::Box& box, ObstacleTriangles& triangles,
								 const MOR::Box* done = nullptr);
// One square: corners h[row][column] at (x0, y0) .. (x0 + 600, y0 + 600).
void AppendTerrainStepSquare(int32_t x0, int32_t y0, const int32_t h[2][2], ObstacleTriangles& triangles);

// The objects within reach of the segment p0-p1 (alive, visible, colliding)
// gathered into the sets.
void GatherObstaclesAlong(const MOR::Point& p0, const MOR::Point& p1, int32_t reach, ObstacleGather& gather);
// The same for a move going on past the one gathered along done: objects
// within done (gathered with it) are left out.
void GatherObstaclesBeyond(const MOR::Point& p0, const MOR::Point& p1, int32_t reach, const MOR::Capsule& done,
						   ObstacleGather& gather);

} // namespace VEX

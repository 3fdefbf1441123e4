// Walkable surfaces: the ground under a point is the higher of the terrain
// and the walkable floors, roofs and stairs of objects (the "walk" surface
// triangles of their entity states).
//
// A process-wide grid, bound to the current realm, keeps them in tiles of
// 19200 x 19200 units, each of 16 x 16 cells of 1200 units. A cell holds
// nothing (the floor height), a flat height (value x 2; only in the fast
// grid, which lookups that need no object read), or the position of its list
// of triangle references in the tile: +n for triangle n - 1 covering the
// whole cell, -n for one covering part of it, at most 64.
//
// Tiles are built on the game thread from the objects around them and
// rebuilt where a box is invalidated; lookups run on any thread without a
// lock. A tile is published by one release store once complete, and a
// replaced tile is freed only after every lookup that could have loaded it
// has ended (each lookup marks its thread's reader slot with the epoch it
// started in). A tile is a snapshot: objects that move or change their
// surfaces show only once the box they touch was invalidated.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"

namespace VEX {

class GameObject;
class Realm;

inline constexpr int32_t kWalkableTileSize = 19200;
inline constexpr int32_t kWalkableCellSize = 1200;
inline constexpr int32_t kWalkableTileCells = 16;
inline constexpr int32_t kMaxWalkableTrianglesPerObject = 180;
inline constexpr int32_t kMaxWalkableCellRefs = 64;
inline constexpr uint16_t kWalkableListBase = 0xBF00; // cell values from here on are list positions

// A walkable triangle of a tile: world vertices clockwise seen from above,
// its plane z = (y B + x A) / 16384 + C and the object whose surface it is.
struct WalkableTriangle {
	MOR::Point P0, P1, P2;
	int32_t A, B, C;
	GameObject* object;

	int32_t HeightAt(int32_t x, int32_t y) const { return int32_t((int64_t(y) * B + int64_t(x) * A) / 16384 + C); }
	// x and y only; edges and corners count as inside.
	bool Contains(int32_t x, int32_t y) const;
};

struct WalkableTile {
	uint16_t m_listGrid[256]; // never flat
	uint16_t m_fastGrid[256]; // uniform cells flattened
	std::vector<WalkableTriangle> m_triangles;
	std::vector<int32_t> m_cellLists; // count, then that many references, per listed cell
};

// The plane through three points: the normal scaled to length 16384 and d =
// -(n . P0), in 64 bits (2D points give a vertical normal of their winding).
// False for a degenerate triangle.
bool CalcTrianglePlane(const MOR::Point& P0, const MOR::Point& P1, const MOR::Point& P2, MOR::Point& n, int64_t& d);

// Floor heights under the walkable surfaces.
using WalkableFloorFn = int32_t (*)(const MOR::Point& p);

// The main lookup: the height of the highest walkable surface at p's x and
// y, the floor (floor, or the bound realm's terrain height) where none rises
// above it. p is clamped to the map in place. With object, it gets the
// surface's object, or null. 0 while no grid is bound.
int32_t GetWalkableSurfaceZ(MOR::Point& p, GameObject** object, WalkableFloorFn floor = nullptr);
// The same for a point the caller keeps; an installed service answers first.
int32_t GetWalkableSurfaceZ(const MOR::Point& p);
// The list cells always, the terrain floor, no clamping: the grid must be
// bound and p lie on the map.
int32_t GetWalkableSurfaceZAndObject(const MOR::Point& p, GameObject*& object);
// Whether any tile overlapping the box holds triangles; the grid must be
// bound.
bool HasWalkablesInBox(const MOR::Box& box);
// The triangle that rises highest above the terrain at p (clamped in place),
// or null; for the game thread, which alone replaces tiles.
const WalkableTriangle* FindWalkableTriangle(MOR::Point& p);
// Unit normal of the walkable surface at p.
MOR::Pointf GetWalkableSurfaceNormal(const MOR::Point& p);

// Intersects the ray from origin along dir with the height field height
// over a map of width x height units; false without a hit.
bool IntersectRayWithHeight(const MOR::Pointf& origin, const MOR::Pointf& dir, WalkableFloorFn height, int32_t width,
							int32_t mapHeight, MOR::Pointf& hit);
// Cursor picking's floor: the terrain height for picking (PickHeight).
int32_t GetPickFloorHeight(const MOR::Point& p);

using WalkableSurfaceZService = int32_t (*)(const MOR::Point& p);
// Installs a service that answers the const-point lookup instead of the grid
// (null: the grid again). Game thread only.
void SetWalkableSurfaceZService(WalkableSurfaceZService service);

// Binds the grid to the realm once the map size is known (after a map load
// and after a realm is read from a saved game): every tile dirty, none built.
void InitWalkables(Realm* realm);
// Frees the grid and unbinds it from the realm (the realm's teardown); a
// grid bound to another realm stays.
void DoneWalkables(Realm* realm);
// The bound realm, or null.
Realm* GetWalkablesRealm();
// Marks the tiles the world box touches for a rebuild.
void InvalidateWalkables(const MOR::Box& box);
// The update pass: frees the replaced tiles no lookup holds any more, then,
// with a game session, rebuilds the dirty tiles row by row.
void UpdateWalkables();
// Builds one tile now (the update pass's step).
void BuildWalkableTile(int32_t tx, int32_t ty);
// Triangles of the old record follow the object to its new one.
void OnWalkableObjectReplaced(GameObject* old, GameObject* replacement);

// Replaced tiles that some lookup may still hold (for tests).
size_t GetRetiredWalkableTileCount();

extern LuaInt WalkablesEnumExtend;    // "config.WalkablesEnumExtend": metres around a tile searched for objects
extern LuaInt DebugWalkableSurfaces;  // "bt.DebugWalkableSurfaces": for scripts

} // namespace VEX

// Pass slabs: where a unit of a pathfinding class can stand on the tactical
// voxel world.
//
// The world is cut into slab tiles of 1200 x 1200 units, centred at
// tile x 1200 + 600 (divisions truncate toward zero, so tile 0 runs from
// -1199 to 1199), stacked in levels of 700 units over the terrain. A unit
// stands at a tile's centre, on the terrain (a 2D position, z nInvalidZ) or
// on a level (at the step height of the floor or stair there, or a tunnel
// entrance's own z). The centre of every tile is the centre of a 600-unit
// pass cell, so neighbouring slabs lie two pass cells apart. A slab is a pass
// slab of a class when its pass cell passes the class's grid of that level,
// or a tunnel the class may use (flag bit 0 among its flags) starts there.
//
// The lookups keep no state and take no lock: they may run on several
// threads at once while the pass grids, the tunnel map and the terrain stay
// as they are. The walks enumerate the slab centres of the first path
// context's grids by runs of equal bits, then the tunnel entrances of the
// box, passing over uniform tiles of the grids at once. The script functions
// of the "PassSlab" module run on the game thread.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/pathfinding/pfPassableSearch.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"

struct lua_State;

namespace VEX {

class GameObject;

inline constexpr int32_t kSlabTile = 1200;
inline constexpr int32_t kSlabLevel = Terrain::kLevelHeight;

// Tunnel masks and heights the tactical queries share.
extern LuaInt TunnelMaskWalkFlat;                     // "const.TunnelMaskWalkFlat"
extern LuaInt TunnelMaskWalk;                         // "const.TunnelMaskWalk"
extern LuaInt TunnelMaskMeleeRange;                   // "const.TunnelMaskMeleeRange"
extern LuaInt StairsStepOffsetDefault;                // "const.StairsStepOffsetDefault"
extern LuaInt MeleeVisibilityHeightStanding;          // "const.MeleeVisibilityHeight_Standing"
extern LuaInt MeleeVisibilityHeightCrouch;            // "const.MeleeVisibilityHeight_Crouch"
extern LuaInt MeleeVisibilityHeightProne;             // "const.MeleeVisibilityHeight_Prone"
extern LuaInt SlabOccupyingTerrainStepPosThreshold;   // "bt.SlabOccupyingTerrainStepPosThreshold"

// Class and spot names, interned at start-up.
extern const MOR::StrID g_ClassTargetDummy;            // "TargetDummy"
extern const MOR::StrID g_ClassTargetDummyLargeAnimal; // "TargetDummyLargeAnimal"
extern const MOR::StrID g_ClassStairSlab;              // "StairSlab"
extern const MOR::StrID g_ClassUnit;                   // "Unit"
extern const MOR::StrID g_SpotStep;                    // "Step"

// Texts the module's script functions report after their qualified name.
inline constexpr char kPassSlabPointInvalid[] = "pt.IsValid()";
inline constexpr char kPassSlabPointNoZ[] = "pt.IsValidZ()";
inline constexpr char kPassSlabNoTerrain[] = "terrain";
inline constexpr char kPassSlabNoContext[] = "pPFContext";

// The centre of the slab tile holding a coordinate.
inline int32_t SlabCentre(int32_t v) { return v / kSlabTile * kSlabTile + kSlabTile / 2; }

// The step heights of level slab centres near stairs, gathered on the game
// thread for tasks that may not ask objects (a spot's position may refresh
// cached transforms). Elsewhere the step height of a level is its floor and
// that of the terrain level its height, which tasks read themselves.
class SlabStepHeights {
public:
	// Every slab centre of the box within a tile of a stair, on the levels
	// of the first context's grids within three of the stair's. Game thread.
	void Collect(const MOR::Box& box);
	// FindVoxelStepZ at the slab centre (x, y) on the level of z (nInvalidZ:
	// the terrain height).
	int32_t At(int32_t x, int32_t y, int32_t z) const;

private:
	// Packed (tile, level floor) -> step height; the pack's own key layout.
	MOR::FlatHashMap<uint32_t, int32_t> m_heights;
};

// --- Positions ------------------------------------------------------------------------------
// A null context is the first path context.

// The slab position a unit of the context occupies at p: a tunnel entrance
// in the slab's pass cell (exactly as stored), else the slab's own level,
// else (p having a z) the level above or the terrain within 1400 units of
// p's level, else (p being 2D) the terrain height's level or the one above.
// ptInvalidPos when there is none. Inline: the covers and tunnels look up
// every slab of large boxes.
inline MOR::Point GetPassSlabPos(const MOR::Point& p, const PathContext* context,
								 const SlabStepHeights* heights = nullptr);
// Whether the pass cell of p itself (not its slab's) passes the grid test or
// holds a usable tunnel entrance.
bool IsPassSlabAt(const MOR::Point& p, const PathContext* context);
// Whether a unit passes straight from slab position a to b: over two pass
// cells of the raw grid when both have the same z, else (or failing that)
// through a tunnel from a's cell that ends exactly at b, whose object goes
// to tunnelObject (null for a grid step).
bool CanStepBetweenPassSlabs(const MOR::Point& a, const MOR::Point& b, uint32_t mask, const PathContext* context,
							 GameObject** tunnelObject = nullptr);
// The z at which a slab object carries a unit at p (nInvalidZ: none there).
// A "StairSlab" rises 700 per 1200 along its facing from its "Step" spot,
// clamped to its level. Game thread: it may refresh an attach transform.
int32_t GetSlabWalkZ(GameObject* object, const MOR::Point& p);

// A stair's slope, read once so that it can be evaluated off the game
// thread: the step point and the fall per 1200 along x and y, clamped to
// the level of floor and the one below.
struct StairSlope {
	MOR::Point step;
	int64_t dx = 0, dy = 0;
	int32_t floor = 0;
};
StairSlope GetStairSlope(GameObject* stair); // game thread
int32_t StairSlopeZ(const StairSlope& slope, const MOR::Point& p);

// --- Snapping -------------------------------------------------------------------------------

// The point of slab's tile nearest q on which a unit of the context can
// stand (the part of the tile whose pass cells pass, reached without
// cutting a blocked corner), at slab's z (the terrain height for a 2D slab).
MOR::Point ClampToPassSlab(const MOR::Point& q, const MOR::Point& slab, const PathContext* context);
// The pass slab that best stands for p: its own slab when p lies on it,
// else, within radius, the slab of the first context whose standable part
// comes nearest to p at its step height (first in enumeration order on
// ties). ptInvalidPos when there is none.
MOR::Point SnapPosToPassSlab(const MOR::Point& p, const PathContext* context, int32_t radius);
// a snapped; when that slab lies more than 300 behind the segment a-b along
// its major axis, the neighbour slab (grid or tunnel) nearest the segment
// replaces it if one is nearer.
MOR::Point SnapPosToPassSlabSegment(const MOR::Point& a, const MOR::Point& b, uint32_t mask,
									const PathContext* context);
// Calls callback with each slab one grid step from slab on the first
// context's raw grid, then (mask not 0) each usable tunnel exit from its
// pass cell.
void ForEachPassSlabNeighbour(const MOR::Point& slab, uint32_t mask,
							  MOR::FunctionRef<void(const MOR::Point&)> callback);

// --- Enumeration ----------------------------------------------------------------------------

// Calls callback(point, tunnel) for every slab centre of the box set on the
// first context's grids (levels ascending, then the terrain; z the level
// floor or nInvalidZ; tunnel null), then for each tunnel entrance of the box
// whose cell neither repeats the one before nor passes the grid test (the
// entrance as stored, and its record).
template <class Callback>
void ForEachPassSlabInBox(const MOR::Box& box, Callback&& callback);

// Calls report(centre, dx, dy) once for each side (dx, dy) of a slab of the
// box whose way to the next slab inside the box is cut (one of the two pass
// cells toward it clear), on the first context's grids: levels ascending,
// then the terrain; rows from the box's min y, and per run of set cells its
// (-1, 0) side, its (0, -1) sides, its (0, +1) sides and its (+1, 0) side.
// centre: the slab's pass cell centre at the level floor (nInvalidZ on the
// terrain). The box's own edges are no borders; tunnels are not considered.
void ForEachPassSlabBorder(const MOR::Box& box, MOR::FunctionRef<void(const MOR::Point&, int32_t, int32_t)> report);

// --- Spheroid and segments -------------------------------------------------------------------

// Whether a unit-sized capsule standing at p (p must have a z) meets a
// collider of an object applied to the grids. Any thread that may query the
// collision world.
bool CollidePassSpheroidAt(const MOR::Point& p);

// Walks the slab tiles of the segment from p1's to p2's, one tile per step
// (stepping in x on a tile corner), and returns the first slab of the first
// context whose accept answers true: each slab no farther than 600 from the
// segment, which must be one walkable step (grid or "const.TunnelMaskWalk"
// tunnel) from the one before, starting from p1 snapped. Within one tile the
// snapped start alone is offered. ptInvalidPos when the chain of steps
// breaks or nothing is accepted.
MOR::Point RasterizeSegmentPassSlabs(const MOR::Point& p1, const MOR::Point& p2,
									 MOR::FunctionRef<bool(const MOR::Point&)> accept);

// --- Occupancy ------------------------------------------------------------------------------

// How far from its position an occupant's body may cover a slab: a large
// animal reaches a tile and a half.
inline constexpr int32_t kOccupantReach = 1800;

// The slab tile behind a unit facing the angle (arc-minutes): one tile
// opposite its facing octant, diagonal octants one tile on both axes; the
// negated offset points one tile ahead.
MOR::Point SlabBackOffset(int32_t angle);
// The object occupying the slab position p: a live target dummy or resting
// unit (efUnit) whose visual position lies within 600 of p in x and y and
// 1400 in z (p without z: the terrain height there), or a
// "TargetDummyLargeAnimal" whose body covers the tiles ahead of and behind
// its own. The first target dummy found wins, else the last unit. The
// ignore list (pointers, may be null) is passed over. Null without a map
// for a p without z. Game thread.
GameObject* FindPosOccupant(const MOR::Point& p, GameObject* const* ignore, int32_t count);

// --- Neighbour slabs and unit angles ------------------------------------------------------------

// A list of slab positions; room for the positions of a melee ring before
// it allocates.
using SlabPointList = MOR::fat_vector<MOR::Point, 64>;

// The octant (0..7, octant 0 toward +x) of an angle in 0..21599.
inline int32_t AngleOctant(int32_t angle) { return (angle + 1350) / 2700 % 8; }

// The slabs a large unit at P facing the angle covers: P's own slab (P
// becomes it), then the neighbours of the first context joined to it by
// "const.TunnelMaskWalkFlat" steps that lie on the tile ahead or behind, in
// neighbour order. Empty, and P invalid, where P has no slab.
void LargeUnitBodySlabs(MOR::Point& P, int32_t angle, SlabPointList& out);
inline void GetLargeAnimalPositions(MOR::Point& P, int32_t angle, SlabPointList& out)
{
	LargeUnitBodySlabs(P, angle, out);
}
// Calls back with the angle (0..21599) from the slab toward each of its
// neighbours (grid steps, then the exits of the tunnels of the mask): the
// directions in which a body lying across two slabs has room.
void ForEachProneRoomDirection(const MOR::Point& slab, uint32_t mask, MOR::FunctionRef<void(int32_t)> callback);
// Sets in mask, for every neighbour of the slab, the bit of the octant
// opposite to the neighbour's direction seen from reference.
void GetNeighbourSlabDirMask(const MOR::Point& slab, uint32_t tunnelMask, const MOR::Point& reference, uint8_t& mask);
// The facing (a multiple of 2700) that best fits a prone unit at pos: the
// octant nearest the wanted angle whose opposite tile, where the legs go,
// is reachable and free (no unit, no prone body), within maxDeviation of
// the wanted angle (-1: any). Ties go to the octant nearer the unit's
// angle, without a unit to the later octant; -1 when every octant is out of
// the deviation. Game thread.
int32_t FindProneAngleAt(lua_State* L, GameObject* unit, const MOR::Point& pos, int32_t angle, int32_t maxDeviation);
// The facing (a multiple of 2700; -1 when no neighbour is reachable) that
// best fits a large unit at pos: a reachable, free tile ahead and behind,
// near the wanted angle, a diagonal facing costing for every blocked
// orthogonal neighbour. Without freeTurn only the unit's own facing and its
// opposite count. True when that facing fits without any penalty and pos
// itself is free. Game thread.
bool FindLargeUnitAngleAt(lua_State* L, GameObject* unit, const MOR::Point& pos, int32_t angle, bool freeTurn,
						  int32_t maxDeviation, int32_t& outAngle);

// --- Step positions -----------------------------------------------------------------------------

// An area of step positions: within radius of pos (and not within minRadius
// of it, or of the cone's apex), optionally inside a cone of the full
// opening coneAngle (arc-minutes) along direction (length 4096).
struct StepArea {
	MOR::Point pos;
	int64_t radius = 0, minRadius = 0;
	int32_t coneAngle = -1; // negative: no cone
	bool hasDirection = true;
	MOR::Point direction;
	bool spatial = false; // the vertical tests too
};
// The places in the area where a unit could stand, each once: the steps of
// slab and stair objects (with their object), then the terrain tiles' centres
// (2D, no object); none just under the ground, or hidden from the camera.
// Game thread.
void GetStepPositionsInArea(const StepArea& area, std::vector<MOR::Point>& positions,
							std::vector<GameObject*>& objects);

// --- Melee range ------------------------------------------------------------------------------

// The tiles of a target's body at T: T's tile centre (T's z), and for a
// large animal the tiles behind and ahead of it.
void GetUnitBodyTiles(lua_State* L, GameObject* target, const MOR::Point& T, SlabPointList& out);
// Whether the slabs a and b touch: on one level through the pass cell
// between them on the first context's grid, else through a tunnel from a's
// cell ending exactly at b whose type meets the mask.
bool HasSlabLink(const MOR::Point& a, const MOR::Point& b, uint32_t mask);
// Whether the segment from..to meets nothing in the collision world but
// object.
bool IsReachSegmentClear(const GameObject* object, const MOR::Point& from, const MOR::Point& to);
// Whether an attacker at A (stance attackerStance, reaching reach tiles)
// strikes a target at T: heights within the stances' reach, then a slab
// link or a clear segment, over the free tile in front for a reach of two.
// outAngle (may be null) gets the facing of the strike. ignore (may be null:
// the attacker and its target dummy) is passed over by the occupancy test.
// Game thread.
bool IsMeleeRangeTarget(lua_State* L, GameObject* attacker, const MOR::Point& A, int32_t angle,
						int32_t attackerStance, GameObject* target, const MOR::Point& T, int32_t targetStance,
						int32_t reach, int32_t* outAngle, GameObject* const* ignore, int32_t ignoreCount);
// The slabs from which the attacker strikes the target at its slab T: the
// ring around its body, grown outward for a reach of two; with filter, the
// occupied ones (but the attacker's own) dropped and, for a reach of two,
// the strike tested again from each. Game thread.
void GetMeleeRangePositions(SlabPointList& out, lua_State* L, GameObject* attacker, GameObject* target,
							const MOR::Point& T, int32_t targetStance, int32_t reach, bool filter);

// --- Moves between levels -----------------------------------------------------------------------

// A walk over pass cells: the cell reached last and whether every cell so
// far lay on the start's level.
struct PassLineWalk {
	PassPoint current;
	bool sameLevel = true;
};

// Whether a unit steps from cell from to the neighbour cell to (to's x and
// y; its level is set on success): on from's level, else from a level down
// onto the terrain within 200 of the level's height or to the level below or
// above where the walk heights across the border meet within 200, else from
// the terrain to the level nearest its height (within 200).
bool StepToAdjacentPassCell(const PathContext& context, const PassPoint& from, PassPoint& to);
// Walks the cells of the straight line from start (which must pass) by dx,
// dy cells, each entered by StepToAdjacentPassCell (a diagonal through the
// corner cell on the line's side); false at the first cell it cannot enter.
bool WalkPassLine(const PathContext& context, const PassPoint& start, int32_t dx, int32_t dy, PassLineWalk& walk);
// The same, asking test of the start and of every cell entered (corner
// cells excepted); a false answer ends the walk with false.
bool WalkPassLineChecked(const PathContext& context, const PassPoint& start, int32_t dx, int32_t dy,
						 PassLineWalk& walk, MOR::FunctionRef<bool(const PassPoint&)> test);

// Positions keyed by their exact coordinates (cell centres at the level
// floor, tunnel entrances); only the keys matter.
using SlabPointSet = MOR::FlatHashMap<MOR::Point, uint8_t, MOR::HashPoint>;

// The cost of moving straight from the slab of from to the slab of to:
// d x (sum of the cells' costs) / (cells x base cost x 12), d the distance
// of the slab centres, so a step to the next slab at base cost is 100 and a
// diagonal one 141. Without destinationOnly and from a passable cell the
// line is walked, each cell refused when blocked holds its centre; with
// testOccupants an occupant (ignoring ignore1 and ignore2) or a destination
// lock (for ignore1, radius 0) on a cell other than exempt sets occupied.
// Otherwise the destination cell alone is priced. 0 when the move is
// impossible or has no length. A null context is the first. Game thread.
int32_t GetStraightMoveCost(const MOR::Point& from, const MOR::Point& to, uint8_t& occupied, bool destinationOnly,
							const PathContext* context, GameObject* ignore1, GameObject* ignore2, bool testOccupants,
							const MOR::Point& exempt, const SlabPointSet* blocked);

// --- Implementation ---------------------------------------------------------------------------

namespace passslab {

// Asserts that the caller runs on the game thread (or that none runs yet).
void AssertGameThread();

// The first path context, null when no class is read.
inline const PathContext* FirstContext() { return g_PathContext.empty() ? nullptr : &g_PathContext[0]; }

// The realm's tunnel map (GetTunnelMap), inline for the lookups.
inline const TunnelMap* Tunnels() { return g_Realm ? g_Realm->m_tunnels.get() : nullptr; }

// The pass cell of a coordinate, as WorldToPassVoxel makes it.
inline int16_t CellOf(int32_t v) { return int16_t((int64_t(v) - g_PassOrigin) / Terrain::kCellSize); }

// Whether a tunnel of the map may start in the cell: its presence grid
// rules most cells out without a bucket lookup.
inline bool MayHaveTunnelAt(const TunnelMap* map, const PassPoint& v)
{
	const PassGrid* presence = map ? map->GetPresenceGrid() : nullptr;
	return presence && (v.x < 0 || v.y < 0 || v.x >= presence->m_width || v.y >= presence->m_height ||
						presence->GetValue(v.x, v.y));
}

// The tunnel test: the entrance of the first tunnel in the cell that the
// class may use (its mask, its flags and flag bit 0).
inline bool FindTunnelEntrance(const PathContext& c, const TunnelMap* map, const PassPoint& v, MOR::Point& entrance)
{
	return c.tunnel_mask != 0 && MayHaveTunnelAt(map, v) && c.FindTunnelAt(v, entrance, map);
}

// The step height of the level of z at the slab centre (x, y): the stairs
// and floors there, searched over the wide range, else the level floor;
// from the gathered heights when they are given.
inline int32_t StepZ(int32_t x, int32_t y, int32_t z, const SlabStepHeights* heights = nullptr)
{
	return heights ? heights->At(x, y, z) : FindVoxelStepZ({x, y, z}, nullptr, false);
}

// GetPassSlabPos once the slab's own cell P (at X, Y, level floor Z) has
// neither a usable tunnel nor a passing grid cell: the level above or the
// terrain.
MOR::Point GetPassSlabPosAround(const PathContext& c, const TunnelMap* tunnels, const PassPoint& P, int32_t X,
								int32_t Y, int32_t Z, const SlabStepHeights* heights);

// The steps from pass cell p on the first context: the grid steps of two
// cells (orthogonal first; with wholeStepInside every cell the step reads
// inside the grid, else its end cell) to their cell centres, with a null
// tunnel, then (mask not 0) the exits of the usable tunnels listed at p.
// Nothing without a terrain, a path context or a grid of p's level.
void ForEachStep(const PassPoint& p, uint32_t mask, bool wholeStepInside,
				 MOR::FunctionRef<void(const MOR::Point&, const TunnelRecord*)> visit);

} // namespace passslab

inline MOR::Point GetPassSlabPos(const MOR::Point& p, const PathContext* context, const SlabStepHeights* heights)
{
	const PathContext* c = context ? context : passslab::FirstContext();
	if (!p.IsValid() || !c)
		return MOR::InvalidPoint;
	const int32_t X = SlabCentre(p.x), Y = SlabCentre(p.y);
	const bool flat = !p.IsValidZ();
	const int32_t Z = flat ? MOR::nInvalidZ : p.z / kSlabLevel * kSlabLevel;
	const PassPoint P{passslab::CellOf(X), passslab::CellOf(Y),
					  flat ? PassPoint::kGroundLevelCode : int16_t(Z / kSlabLevel)};
	const TunnelMap* tunnels = passslab::Tunnels();
	MOR::Point entrance;
	if (passslab::FindTunnelEntrance(*c, tunnels, P, entrance))
		return entrance;
	if (c->IsPassableVoxel(P))
		return {X, Y, flat ? MOR::nInvalidZ : passslab::StepZ(X, Y, Z, heights)};
	return passslab::GetPassSlabPosAround(*c, tunnels, P, X, Y, Z, heights);
}

template <class Callback>
void ForEachPassSlabInBox(const MOR::Box& box, Callback&& callback)
{
	const Terrain* terrain = GetTerrain();
	const PathContext* first = passslab::FirstContext();
	if (!terrain || !first)
		return;
	const MOR::Box pass = WorldBoxToSlabPassBox(box);
	const int64_t origin = terrain->m_passOrigin, cell = Terrain::kCellSize;
	// Every slab cell lies at the same offset from its tile: the centre.
	const int32_t dx = int32_t(cell - (origin + cell * pass.min.x) % kSlabTile);
	const int32_t dy = int32_t(cell - (origin + cell * pass.min.y) % kSlabTile);
	auto walk = [&](int32_t level, int32_t z) {
		const PassGrid* grid = first->GetPassGrid(level);
		if (!grid)
			return;
		const int32_t xEnd = std::min(pass.max.x, grid->m_width), yEnd = std::min(pass.max.y, grid->m_height);
		for (int32_t y = pass.min.y; y < yEnd; y += 2) {
			const int32_t wy = int32_t(origin + cell * y + dy);
			grid->ForEachSetInRow(pass.min.x, xEnd, y, 2, [&](int32_t x) {
				callback(MOR::Point{int32_t(origin + cell * x + dx), wy, z}, static_cast<const TunnelRecord*>(nullptr));
			});
		}
	};
	if (pass.min.z != MOR::nInvalidZ)
		for (int32_t level = pass.min.z; level < pass.max.z; ++level)
			walk(level, level * kSlabLevel);
	walk(PassPoint::kGroundLevelCode, MOR::nInvalidZ);

	const TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels)
		return;
	const MOR::Box area{{int32_t(origin + cell * pass.min.x), int32_t(origin + cell * pass.min.y), box.min.z},
						{int32_t(origin + cell * pass.max.x), int32_t(origin + cell * pass.max.y), box.max.z}};
	PassPoint last = VoxelOf(MOR::InvalidPoint);
	tunnels->ForEachEntranceInBox(area, first->tunnel_mask, first->tunnel_flags | fTunnelActiveOnImpassable,
								  [&](const TunnelRecord& record) {
									  const PassPoint v = VoxelOf(record.entrance);
									  const bool repeated = v == last;
									  last = v;
									  if (!repeated && !first->IsPassableVoxel(v))
										  callback(record.entrance, &record);
								  });
}

} // namespace VEX

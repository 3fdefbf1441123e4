// Slab tunnels: the pathfinder's links between slab positions that the pass
// grids alone do not join (walks that change level on the way, stairs,
// drops, climbs, jumps over low obstacles and across gaps), and the small
// queries of the "PassTunnel" module.
//
// The rebuild (RebuildSlabTunnels) removes the tunnel objects of a box,
// splits it into work boxes of about four slabs a side, runs one detection
// task per work box (RebuildTunnelEnum) on the "Game Task" queue, gathers
// the stair slabs into the slab pass data and hands every tunnel found to
// the script global PlaceSlabTunnelFromC, which owns the tunnel objects.
//
// Determinism: each work box appends to its own buffer; the buffers are
// joined in work-box order before the capacity cut and the de-duplication,
// so which entries survive never depends on scheduling. Tasks read only the
// world and stair data collected on the game thread before they start.
#pragma once
#include <cstdint>
#include <new>
#include <span>
#include <unordered_map>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/world/geTerrain.h"
#include "game/passability/PassSlab.h"

struct lua_State;

namespace VEX {

class GameObject;

extern LuaInt MaxSlabMoveTiles;  // "const.MaxSlabMoveTiles"
extern LuaInt MaxSlabMoveTilesZ; // "const.MaxSlabMoveTilesZ"
extern const MOR::StrID g_ClassSlabTunnel; // "SlabTunnel"

// Texts the module reports after a function's qualified name.
inline constexpr char kPassTunnelExpectedBox[] = "Expected box";
inline constexpr char kPassTunnelBusy[] = "Rebuild in progress";

// --- Kinds, costs and the build queue ----------------------------------------------------------------

enum ESlabTunnelKind : int32_t {
	stkWalk,
	stkStairs,
	stkDrop1, // stkDrop1 + k - 1 is drop k
	stkClimb1 = stkDrop1 + 4,
	stkJumpOver1 = stkClimb1 + 4,
	stkJumpAcross1 = stkJumpOver1 + 2,
	stkCount = stkJumpAcross1 + 2,
};

inline constexpr uint32_t kTunnelMaskWalk = 0x1;
inline constexpr uint32_t kTunnelMaskStairs = 0x2;
inline constexpr uint32_t kTunnelMaskDrops = 0x78;
inline constexpr uint32_t kTunnelMaskClimbs = 0x780;
inline constexpr uint32_t kTunnelMaskDropsClimbs = 0x7F8;
inline constexpr uint32_t kTunnelMaskJumpsOver = 0x1800;
inline constexpr uint32_t kTunnelMaskJumpsAcross = 0x6000;
inline constexpr uint32_t kTunnelMaskAll = 0x7FFB;
// Drops, climbs and jumps across: the moves searched toward a diagonal.
inline constexpr uint32_t kTunnelMaskDiagonalMoves = 0x67F8;

struct SlabTunnelKind {
	MOR::StrID className;
	uint32_t mask;
	MOR::StrID costName;
	MOR::StrID modifierName; // empty: none
	int32_t cost;
	int32_t modifierCost;
};

// The kinds in ESlabTunnelKind order, which is the order their costs load.
extern SlabTunnelKind g_SlabTunnelKinds[stkCount];
// The action-point surcharge of water ends, loaded with the costs.
extern int32_t g_DifficultTerrainModifier;

// Loads the difficult-terrain modifier and every kind's costs through the
// script global GetSpecialMoveAPCost; a value whose call fails or gives no
// number keeps what it held. Game thread.
void LoadSlabTunnelCosts(lua_State* L);

// The largest capacity a rebuild accepts: larger answers are clamped.
inline constexpr int32_t kMaxTunnelBuildQueueLength = 1 << 22;
// The capacity from the script global GetTunnelBuildQueueLength, clamped to
// 0 .. 2^22; previous when the call fails or gives no number.
int32_t ReadTunnelBuildQueueLength(lua_State* L, int32_t previous);

struct TunnelBuildEntry {
	const SlabTunnelKind* kind = nullptr; // null once dropped
	MOR::Point from{0, 0, MOR::nInvalidZ};
	MOR::Point to{0, 0, MOR::nInvalidZ};
	int32_t cost = 0;
	int32_t modifier = 0;
	int32_t extra = 0;
};

// One work box's share of the queue: appends past the capacity are dropped,
// since no entry beyond it can survive the join.
class TunnelBuffer {
public:
	explicit TunnelBuffer(int32_t capacity = 0) : m_capacity(capacity) {}
	void Reset(int32_t capacity)
	{
		m_capacity = capacity;
		m_failed = false;
		m_entries.clear();
	}
	void Append(const SlabTunnelKind& kind, const MOR::Point& from, const MOR::Point& to, int32_t cost,
				int32_t modifier)
	{
		if (int32_t(m_entries.size()) >= m_capacity || m_failed)
			return;
		try {
			m_entries.push_back({&kind, from, to, cost, modifier, 0});
		} catch (const std::bad_alloc&) {
			m_failed = true; // the rebuild then places nothing
		}
	}
	const std::vector<TunnelBuildEntry>& Entries() const { return m_entries; }
	bool Failed() const { return m_failed; }

private:
	int32_t m_capacity;
	bool m_failed = false;
	std::vector<TunnelBuildEntry> m_entries;
};

// The water surcharge of two ends: (ends on the water pass type) x the
// difficult-terrain modifier / 2.
int32_t GetWaterEndsModifier(const MOR::Point& a, const MOR::Point& b);
// c x 1.4142 rounded half away from zero for slabs that share neither x nor
// y; c otherwise.
int32_t DiagonalTunnelCost(int32_t cost, const MOR::Point& a, const MOR::Point& b);
// The walk pair between two slabs (nothing unless mask has the walk bit).
void AddWalkTunnels(TunnelBuffer& out, const MOR::Point& a, const MOR::Point& b, uint32_t mask);
// The stairs pair between two slabs.
void AddStairsTunnels(TunnelBuffer& out, const MOR::Point& a, const MOR::Point& b);
// A jump across of dist slabs with the level difference levels (a drop
// surcharge when it is above 0); nothing when mask lacks the kind's bit.
void AddJumpAcrossTunnel(TunnelBuffer& out, const MOR::Point& from, const MOR::Point& to, int32_t dist,
						 int32_t levels, uint32_t mask);
// Drop k from a to b, climb k from b to a, jump over k with a fall of
// levels (its drop surcharge for levels above 0).
void AddDropTunnel(TunnelBuffer& out, int32_t k, const MOR::Point& from, const MOR::Point& to);
void AddClimbTunnel(TunnelBuffer& out, int32_t k, const MOR::Point& from, const MOR::Point& to);
void AddJumpOverTunnel(TunnelBuffer& out, int32_t k, const MOR::Point& from, const MOR::Point& to, int32_t levels);

// Joins the buffers in order, keeping min(total, capacity) entries.
void JoinTunnelBuffers(std::span<const TunnelBuffer* const> buffers, int32_t capacity,
					   std::vector<TunnelBuildEntry>& out);
// Drops (clears the kind of) every entry followed by one with the same ends
// and a cost not greater: one backward pass over a map of (from, to).
void DeduplicateTunnels(std::vector<TunnelBuildEntry>& entries);
// Calls PlaceSlabTunnelFromC for each entry that has a kind, in order.
void PlaceSlabTunnels(lua_State* L, const std::vector<TunnelBuildEntry>& entries);

// --- Slab pass queries --------------------------------------------------------------------------------

// The step height of a stair object: its first "Step" spot in the world,
// else its own z (the terrain height under it when it follows the ground)
// plus "const.StairsStepOffsetDefault". Game thread.
int32_t GetStairsStepZ(GameObject* stair);
// Whether a body of the width and height (its bottom offset above the line)
// passes along from -> to: no collider of an object applied to the grids,
// other than the ignored ones, meets it. Any thread that may query the
// collision world.
bool CheckPassLine(const MOR::Point& from, const MOR::Point& to, int32_t width, int32_t height, int32_t offset,
				   std::span<GameObject* const> ignore = {});
// Whether a capsule (world units) meets a collider of an object applied to
// the grids (and visible, with visibleOnly) other than ignore; mask 0 is
// the default 11.
bool IsCapsuleBlocked(const MOR::Point& centre, const MOR::Point& halfAxis, int32_t radius, const GameObject* ignore,
					  uint32_t mask, bool visibleOnly);

// The slab pass data: slab position -> stair object, the stair slabs of the
// last rebuild. A destroyed stair reads as no entry.
class SlabPassData {
public:
	void Clear() { m_map.clear(); }
	void Set(const MOR::Point& slab, GameObject* stair);
	// The live stair at exactly that position, or null.
	GameObject* Find(const MOR::Point& slab) const;
	size_t Size() const { return m_map.size(); }

private:
	struct PointEqual {
		bool operator()(const MOR::Point& a, const MOR::Point& b) const
		{
			return a.x == b.x && a.y == b.y && a.z == b.z;
		}
	};
	std::unordered_map<MOR::Point, ObjectHandle, MOR::HashPoint, PointEqual> m_map;
};
SlabPassData& GetSlabPassData();

// --- Rebuild ---------------------------------------------------------------------------------------

inline constexpr int32_t kMaxTunnelWorkBoxes = 1024;

// The box a rebuild answers for: the slab centres of the first and one past
// the last slab the box touches, or the whole map (0, 0) - (W, H) for an
// absent or invalid box or one that snaps past the map on every side.
MOR::Box NormaliseSlabTunnelBox(const MOR::Box* box, int32_t W, int32_t H);
// The box grown by "const.MaxSlabMoveTiles" slabs, clamped to the map.
MOR::Box GrowSlabTunnelBox(const MOR::Box& box, int32_t W, int32_t H);
// The work boxes of a normalised box, rows of y outer: one for a box of at
// most four slabs a side, else one per four slab columns and rows, at most
// 1024 keeping the aspect.
void SplitSlabTunnelBox(const MOR::Box& box, std::vector<MOR::Box>& out);

// Runs the detection over the normalised box: its work boxes as
// SplitSlabTunnelBox makes them (oneBox: the box as one work box on the
// calling thread), the stair slabs into the slab pass data, the buffers
// joined in work-box order and cut to the capacity into out. False, with
// out empty, when an allocation failed.
bool DetectSlabTunnels(const MOR::Box& area, int32_t capacity, bool oneBox, std::vector<TunnelBuildEntry>& out);
// Replaces the slab tunnels of the box (null: the whole map). L is the
// calling script state; game thread, game lock held.
void RebuildSlabTunnels(lua_State* L, const MOR::Box* box);
// Whether a rebuild is running (a script callback may call back in).
bool IsRebuildingSlabTunnels();

// A stair's data as the detection reads it, collected on the game thread.
struct StairRecord {
	GameObject* object = nullptr;
	MOR::Point stored; // stored position: the box filter
	MOR::Point visual; // visual position at its own clock
	int32_t stepZ = 0; // GetStairsStepZ
	int32_t facing = 0; // angle, plus 10800 when mirrored
	StairSlope slope;
};
// The StairSlab objects of a box, and an index by object.
struct StairData {
	std::vector<StairRecord> records;
	MOR::FlatHashMap<const GameObject*, int32_t> index;

	// Reads every live StairSlab of the box. Game thread.
	void Collect(const MOR::Box& box);
	const StairRecord* Find(const GameObject* object) const
	{
		const int32_t* i = object ? index.Find(object) : nullptr;
		return i ? &records[size_t(*i)] : nullptr;
	}
};

// One work box's detection (a task on the "Game Task" queue).
class RebuildTunnelEnum : public MOR::Task {
public:
	// Sets the work box, its enumeration box, the world it reads and the
	// stair data; the maps and the buffer start empty.
	void Init(const MOR::Box& workBox, const StairData* stairs, int32_t capacity);
	void Run() override;

	const TunnelBuffer& Buffer() const { return m_buffer; }
	// Slab position -> stair record index, the stair slabs of the box.
	using StairsMap = MOR::FlatHashMap<MOR::Point, int32_t, MOR::HashPoint>;
	const StairsMap& Stairs() const { return m_stairs; }
	const StairData& Data() const { return *m_stairData; }

private:
	struct Context;
	struct Surface {
		int32_t level = int32_t(0x80000000);
		int32_t z = 0;
		int32_t height = 0;
		GameObject* object = nullptr;
	};

	void CollectStairs(int32_t record);
	bool IsPosBlocked(const MOR::Point& p);
	void ScanPassGrids(const MOR::Box& passBox);
	void ScanNeighbourRow(const PassGrid& grid, int32_t col, int32_t end, int32_t row, int32_t dy, int32_t depth,
						  int32_t y, int32_t z);
	void CheckEdgeCell(const MOR::Point& p, int32_t dx, int32_t dy);
	void CheckSlabEdge(const MOR::Point& S, int32_t s, int32_t lvl, GameObject* object, int32_t dx, int32_t dy);
	bool TryWalkOrStairs(const Context& c, const MOR::Point& T, uint32_t mask, bool queue);
	void SearchMoves(const Context& c, int32_t ax, int32_t ay, uint32_t mask);
	Surface FindColumnSurface(const MOR::Point& T, int32_t a, int32_t b);
	void ClassifyMove(const MOR::Point& S, int32_t s, GameObject* sourceObject, const MOR::Point& T, int32_t ht0,
					  GameObject* targetObject, uint32_t mask);
	int32_t GetStairsEdgeZ(const MOR::Point& from, const MOR::Point& to, const StairRecord* stair, int32_t L,
						   int32_t dirX, int32_t dirY, const MOR::Point& mid, int32_t& facing);
	bool HasAlignedStairs(const MOR::Point& p, int32_t facing) const;
	int32_t WalkZ(GameObject* object, const MOR::Point& p) const;
	bool InWorkBox(const MOR::Point& p) const;
	// The first slab-centre column at or after column v.
	int32_t NextCentre(int32_t v) const { return m_firstCol + (v - m_firstCol + 1) - ((v - m_firstCol + 1) % 2); }

	MOR::Box m_enumBox{};
	MOR::Box m_workBox{};
	const Terrain* m_terrain = nullptr;
	const PathContext* m_context = nullptr;
	const PassGrid* m_forcedImpassable = nullptr;
	const StairData* m_stairData = nullptr;
	int32_t m_firstCol = 0, m_lastCol = 0, m_firstRow = 0, m_lastRow = 0;
	StairsMap m_stairs;
	MOR::FlatHashMap<MOR::Point, uint8_t, MOR::HashPoint> m_blocked;
	TunnelBuffer m_buffer;
};

} // namespace VEX

// Slab tunnel kinds, their costs, the build buffers and the placement call,
// and the slab pass queries the detection shares with the scripts.
#include "game/passability/PassTunnel.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstring>

#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

// Prices the links between slabs, queues them and hands them to the scripts, and answers the
// collision queries that decide whether a body fits. LoadSlabTunnelCosts has to run before the Add
// functions, because they copy costs out of the shared kind table at the moment they append. From
// there the entries flow through JoinTunnelBuffers into one list, DeduplicateTunnels clears the
// kind of superseded entries, and PlaceSlabTunnels skips those. The pass queries are separate:
// they build capsules, run them against the collision world and filter the hits by owner.
LuaInt MaxSlabMoveTiles("const.MaxSlabMoveTiles", 3);
LuaInt MaxSlabMoveTilesZ("const.MaxSlabMoveTilesZ", 4);
const MOR::StrID g_ClassSlabTunnel("SlabTunnel");

// Rows are found by position through Kind(), so they must stay in ESlabTunnelKind order. Queued
// entries point at these rows rather than copying them. The masks together make up kTunnelMaskAll;
// no row uses bit 0x4. Both cost columns stay 0 until LoadSlabTunnelCosts fills them.
SlabTunnelKind g_SlabTunnelKinds[stkCount] = {
	{MOR::StrID("SlabTunnelWalk"), 0x1, MOR::StrID("Walk"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelStairs"), 0x2, MOR::StrID("Walk"), MOR::StrID("StairsModifier"), 0, 0},
	{MOR::StrID("SlabTunnelDrop1"), 0x8, MOR::StrID("Drop1"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelDrop2"), 0x10, MOR::StrID("Drop2"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelDrop3"), 0x20, MOR::StrID("Drop3"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelDrop4"), 0x40, MOR::StrID("Drop4"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelClimb1"), 0x80, MOR::StrID("Climb1"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelClimb2"), 0x100, MOR::StrID("Climb2"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelClimb3"), 0x200, MOR::StrID("Climb3"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelClimb4"), 0x400, MOR::StrID("Climb4"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelJumpOver1"), 0x800, MOR::StrID("JumpOver1"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelJumpOver2"), 0x1000, MOR::StrID("JumpOver2"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelJumpAcross1"), 0x2000, MOR::StrID("JumpAcross1"), MOR::StrID(), 0, 0},
	{MOR::StrID("SlabTunnelJumpAcross2"), 0x4000, MOR::StrID("JumpAcross2"), MOR::StrID(), 0, 0},
};
int32_t g_DifficultTerrainModifier = 0;

namespace {

int32_t SaturateInt32(lua_Integer v) { return int32_t(std::clamp<lua_Integer>(v, INT32_MIN, INT32_MAX)); }

// value becomes GetSpecialMoveAPCost(name) when that gives a number.
void LoadApCost(lua_State* L, MOR::StrID name, int32_t& value)
{
	// The saved top lets the final lua_settop remove whatever the call left behind, whether it
	// succeeded or failed.
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "GetSpecialMoveAPCost");
	lua_pushstring(L, name.Text());
	lua_Integer number = 0;
	if (LuaCallFunction(L, "GetSpecialMoveAPCost", 1, 1, 0) == LUA_OK && LuaToIntegerIfNumber(L, -1, number))
		value = SaturateInt32(number);
	lua_settop(L, top);
}

const SlabTunnelKind& Kind(int32_t kind) { return g_SlabTunnelKinds[kind]; }
// levels must be at least 1, since 0 would index the row before the drops, which is stairs;
// callers test levels > 0 first. Falls deeper than four levels are priced as Drop4: levels 6 gives
// stkDrop1 + 3.
int32_t DropCost(int32_t levels) { return Kind(stkDrop1 + std::min(levels, 4) - 1).cost; }
int32_t DropModifier(int32_t levels) { return Kind(stkDrop1 + std::min(levels, 4) - 1).modifierCost; }

} // namespace

void LoadSlabTunnelCosts(lua_State* L)
{
	static const MOR::StrID difficult("DifficultTerrainModifier");
	LoadApCost(L, difficult, g_DifficultTerrainModifier);
	// Walk and stairs share the cost name "Walk", so the script is asked for it twice. Only the
	// stairs row has a modifier name; the other rows keep a modifierCost of 0 here.
	for (SlabTunnelKind& kind : g_SlabTunnelKinds) {
		LoadApCost(L, kind.costName, kind.cost);
		if (!kind.modifierName.IsEmpty())
			LoadApCost(L, kind.modifierName, kind.modifierCost);
	}
}

int32_t ReadTunnelBuildQueueLength(lua_State* L, int32_t previous)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "GetTunnelBuildQueueLength");
	lua_Integer number = 0;
	int32_t capacity = previous;
	if (LuaCallFunction(L, "GetTunnelBuildQueueLength", 0, 1, 0) == LUA_OK && LuaToIntegerIfNumber(L, -1, number))
		capacity = int32_t(std::clamp<lua_Integer>(number, 0, kMaxTunnelBuildQueueLength));
	lua_settop(L, top);
	return capacity;
}

// --- Cost rules ---------------------------------------------------------------------------------------

int32_t GetWaterEndsModifier(const Point& a, const Point& b)
{
	// Type 0 is land: without a configured water type no end is in water.
	if (g_WaterPassType == 0)
		return 0;
	// Multiplying before halving keeps the odd half when both ends are wet: with a modifier of 5,
	// one wet end gives 5 / 2 = 2 and two give 10 / 2 = 5. The 64-bit count keeps the product from
	// overflowing.
	int64_t n = 0;
	for (const Point* p : {&a, &b})
		if (VoxelOf(*p).GetPassType() == g_WaterPassType)
			++n;
	return int32_t(n * g_DifficultTerrainModifier / 2);
}

int32_t DiagonalTunnelCost(int32_t cost, const Point& a, const Point& b)
{
	if (a.x == b.x || a.y == b.y)
		return cost;
	// Integer division truncates toward zero, so the half added must carry the sign of the cost. A
	// cost of 3 gives (42426 + 5000) / 10000 = 4, and -3 gives -4.
	const int64_t product = int64_t(cost) * 14142;
	return SaturateInt32((cost >= 0 ? product + 5000 : product - 5000) / 10000);
}

void AddWalkTunnels(TunnelBuffer& out, const Point& a, const Point& b, uint32_t mask)
{
	const SlabTunnelKind& walk = Kind(stkWalk);
	if (!(mask & walk.mask))
		return;
	// Only the base cost is stretched for a diagonal; the modifier is the same for either
	// direction, so one pair of values serves both entries.
	const int32_t cost = DiagonalTunnelCost(walk.cost, a, b);
	const int32_t modifier = walk.modifierCost + GetWaterEndsModifier(a, b);
	out.Append(walk, a, b, cost, modifier);
	out.Append(walk, b, a, cost, modifier);
}

void AddStairsTunnels(TunnelBuffer& out, const Point& a, const Point& b)
{
	// There is no mask test here, unlike in AddWalkTunnels, so the caller must already have
	// decided that stairs are wanted.
	const SlabTunnelKind& stairs = Kind(stkStairs);
	const int32_t cost = DiagonalTunnelCost(stairs.cost, a, b);
	const int32_t modifier = stairs.modifierCost + GetWaterEndsModifier(a, b);
	out.Append(stairs, a, b, cost, modifier);
	out.Append(stairs, b, a, cost, modifier);
}

void AddJumpAcrossTunnel(TunnelBuffer& out, const Point& from, const Point& to, int32_t dist, int32_t levels,
						 uint32_t mask)
{
	const bool orthogonal = from.x == to.x || from.y == to.y;
	// An orthogonal distance of 2 has one slab between the ends and becomes JumpAcross1, and 3
	// becomes JumpAcross2. Diagonally the distance counts as it is, so 1 and 2 select the two
	// kinds. The clamp keeps the index inside the jump rows for other distances.
	const int32_t j = std::clamp(orthogonal ? dist - 1 : dist, 1, 2);
	const SlabTunnelKind& kind = Kind(stkJumpAcross1 + j - 1);
	if (!(mask & kind.mask))
		return;
	// Landing lower adds the price of the matching drop: levels 2 adds the Drop2 cost. A level or
	// rising jump adds nothing, and this test also keeps DropCost within its valid range.
	const int32_t cost = kind.cost + (levels > 0 ? DropCost(levels) : 0);
	const int32_t modifier = kind.modifierCost + (levels > 0 ? DropModifier(levels) : 0);
	out.Append(kind, from, to, cost, modifier);
}

void AddDropTunnel(TunnelBuffer& out, int32_t k, const Point& from, const Point& to)
{
	// k must be 1 to 4. There is no clamp, and 5 would already select the Climb1 row.
	const SlabTunnelKind& kind = Kind(stkDrop1 + k - 1);
	out.Append(kind, from, to, kind.cost, kind.modifierCost);
}

void AddClimbTunnel(TunnelBuffer& out, int32_t k, const Point& from, const Point& to)
{
	const SlabTunnelKind& kind = Kind(stkClimb1 + k - 1);
	out.Append(kind, from, to, kind.cost, kind.modifierCost);
}

void AddJumpOverTunnel(TunnelBuffer& out, int32_t k, const Point& from, const Point& to, int32_t levels)
{
	// k must be 1 or 2, as the jumps across follow directly in the table.
	const SlabTunnelKind& kind = Kind(stkJumpOver1 + k - 1);
	const int32_t cost = kind.cost + (levels > 0 ? DropCost(levels) : 0);
	const int32_t modifier = kind.modifierCost + (levels > 0 ? DropModifier(levels) : 0);
	out.Append(kind, from, to, cost, modifier);
}

// --- Join, de-duplication and placement -------------------------------------------------------------

void JoinTunnelBuffers(std::span<const TunnelBuffer* const> buffers, int32_t capacity,
					   std::vector<TunnelBuildEntry>& out)
{
	out.clear();
	size_t total = 0;
	for (const TunnelBuffer* buffer : buffers)
		total += buffer->Entries().size();
	// A negative capacity counts as 0. With buffers of 3 and 4 entries and a capacity of 5, the
	// first gives 3 and the second its first 2.
	const size_t kept = std::min(total, size_t(std::max(capacity, 0)));
	out.reserve(kept);
	for (const TunnelBuffer* buffer : buffers) {
		const std::vector<TunnelBuildEntry>& entries = buffer->Entries();
		// out never grows past kept, so this unsigned subtraction cannot wrap.
		const size_t take = std::min(entries.size(), kept - out.size());
		out.insert(out.end(), entries.begin(), entries.begin() + ptrdiff_t(take));
		if (out.size() == kept)
			break;
	}
}

namespace {

// The ends of an entry as one run of 24 bytes: from, then to.
static_assert(offsetof(TunnelBuildEntry, to) == offsetof(TunnelBuildEntry, from) + sizeof(Point));
// Hash and comparison both use these same bytes, so equal ends always land on the same probe path.
// Direction counts: a link and its reverse are different keys.
constexpr size_t kEndsBytes = 2 * sizeof(Point);

bool SameEnds(const TunnelBuildEntry& a, const TunnelBuildEntry& b)
{
	return memcmp(&a.from, &b.from, kEndsBytes) == 0;
}

} // namespace

// Superseded entries are only marked, never erased, because the slots hold indices into the
// vector. For the same ends with costs 5, 3, 4 in that order, the pass keeps 4, keeps 3 as the new
// cheapest and drops 5. Modifiers and kinds take no part in the comparison.
void DeduplicateTunnels(std::vector<TunnelBuildEntry>& entries)
{
	// One backward pass over a hash map of the ends, open addressing with 4
	// bytes a slot: 1 + the index of the cheapest later entry with those
	// ends, 0 for an empty slot. An entry goes when that one's cost is not
	// above its own, else it becomes the cheapest.
	const size_t n = entries.size();
	if (n < 2)
		return;
	// At least twice as many slots as entries guarantees that a probe meets an empty slot and
	// ends. The power of two lets the mask replace a modulo: 3 entries give 8 slots and mask 7.
	const size_t capacity = std::bit_ceil(2 * n), mask = capacity - 1;
	std::vector<uint32_t> slots(capacity, 0);
	for (size_t i = n; i-- > 0;) {
		TunnelBuildEntry& e = entries[i];
		for (size_t h = XXH3_64bits(&e.from, kEndsBytes) & mask;; h = (h + 1) & mask) {
			uint32_t& slot = slots[h];
			if (slot == 0) {
				slot = uint32_t(i + 1);
				break;
			}
			if (!SameEnds(entries[slot - 1], e))
				continue;
			if (entries[slot - 1].cost <= e.cost)
				e.kind = nullptr;
			else
				slot = uint32_t(i + 1);
			break;
		}
	}
}

void PlaceSlabTunnels(lua_State* L, const std::vector<TunnelBuildEntry>& entries)
{
	const int top = lua_gettop(L);
	for (const TunnelBuildEntry& e : entries) {
		if (!e.kind)
			continue;
		// The function is looked up anew for each entry, and a failed call does not stop the ones
		// after it. Resetting the stack each time keeps it from growing with the number of
		// tunnels.
		LuaGetFunction(L, nullptr, "PlaceSlabTunnelFromC");
		lua_pushstring(L, e.kind->className.Text());
		LuaPushPoint(L, e.from);
		LuaPushPoint(L, e.to);
		lua_pushinteger(L, e.cost);
		lua_pushinteger(L, e.modifier);
		lua_pushinteger(L, e.extra);
		LuaCallFunction(L, "PlaceSlabTunnelFromC", 6, 1, 0);
		lua_settop(L, top);
	}
}

// --- Slab pass queries -----------------------------------------------------------------------------

int32_t GetStairsStepZ(GameObject* stair)
{
	// Without an entity the range stays empty, so the code falls through to the position-based
	// height.
	int32_t first = 0, end = 0;
	if (const Entity* entity = stair->GetEntity())
		entity->FindSpotRange(int32_t(stair->GetState()), SpotTypeFromName(g_SpotStep), first, end);
	if (first < end) {
		Point step;
		stair->GetSpotPos(step, first);
		return step.z;
	}
	const Point pos = stair->GetPos();
	int32_t z = pos.z;
	// A stair that follows the ground stands at the terrain height.
	if ((stair->m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos)) {
		const Terrain* terrain = GetTerrain();
		z = terrain ? terrain->GetHeight(pos) : 0;
	}
	// Adding as unsigned makes an extreme height wrap instead of running into undefined signed
	// overflow.
	return int32_t(uint32_t(z) + uint32_t(int32_t(StairsStepOffsetDefault.m_value)));
}

namespace {

constexpr uint32_t kPassQueryFlags = cqfFrontAndBack | cqfResultIfStartInside; // 12
constexpr uint32_t kPassQueryMask = cmTerrain | cmPassability | cmObstruction; // 11

// Converts integer world units to the collision world's floats, 1000 to 1. (hx, hy, hz) runs from
// the centre to one end of the axis, and the rounded cap reaches radius beyond that. The 64-bit
// parameters let callers add offsets without overflow.
CollisionQuery::Shape PassCapsuleShape(int64_t x, int64_t y, int64_t z, int64_t hx, int64_t hy, int64_t hz, int64_t radius)
{
	CollisionQuery::Shape shape;
	shape.desc.kind = ckCapsule;
	shape.desc.centre = glm::vec3(float(x) * 0.001f, float(y) * 0.001f, float(z) * 0.001f);
	shape.desc.extent = glm::vec3(float(hx) * 0.001f, float(hy) * 0.001f, float(hz) * 0.001f);
	shape.desc.radius = float(radius) * 0.001f;
	return shape;
}

// Runs the query; true when a hit's owner applies to the grids and test
// accepts it.
template <class Test>
bool AnyGridHit(CollisionQuery& query, Test&& test)
{
	// The shared pointer keeps the world alive during the query. With no world nothing counts as
	// hit, so lines come out passable and capsules unblocked.
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return false;
	// The lock stays held while the hits are examined, since they refer to colliders and their
	// owners.
	MOR::SharedLock lock(world->GetLock());
	world->Collide(query);
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		const GameObject* owner = hit.collider ? hit.collider->GetOwner() : nullptr;
		if (owner && (owner->m_enumFlags & efApplyToGrids) && test(owner))
			return true;
	}
	return false;
}

} // namespace

bool CheckPassLine(const Point& from, const Point& to, int32_t width, int32_t height, int32_t offset,
				   std::span<GameObject* const> ignore)
{
	if (from == to)
		return true;
	const int64_t r = width / 2;
	const int64_t zf = int64_t(from.z) + offset, zt = int64_t(to.z) + offset;
	CollisionQuery query;
	query.m_flags = kPassQueryFlags;
	query.m_maskAny = kPassQueryMask;
	if (from.x == to.x && from.y == to.y) {
		const int64_t lo = std::min(zf, zt), hi = std::max(zf, zt);
		// A vertical move needs one capsule covering the body over its whole travel; a and b are
		// the centres of its end spheres. With width 600, height 1800 and z from 0 to 700, they
		// are 300 and 2200, so the capsule spans 0 to 2500.
		const int64_t a = lo + r, b = height + hi - r;
		const int64_t c = a + (b - a) / 2;
		query.m_shapes.push_back(PassCapsuleShape(from.x, from.y, c, 0, 0, b - c, r));
	} else {
		const int64_t mx = from.x + (int64_t(to.x) - from.x) / 2, my = from.y + (int64_t(to.y) - from.y) / 2;
		const int64_t mz = zf + (zt - zf) / 2;
		const int64_t hx = to.x - mx, hy = to.y - my, hz = zt - mz;
		// The squared length, quartered while it does not fit in 32 bits.
		uint64_t len2 = uint64_t(hx * hx + hy * hy + hz * hz);
		int k = 0;
		// ISqrt takes 32 bits, so each quartering is undone by doubling the root. A half length of
		// 100000 squares to 10^10, one quartering gives 2.5 x 10^9, whose root 50000 shifted by k
		// = 1 is 100000 again.
		while (len2 > UINT32_MAX)
			len2 /= 4, ++k;
		const int64_t L = int64_t(MOR::ISqrt(uint32_t(len2))) << k;
		Point h{int32_t(hx), int32_t(hy), int32_t(hz)};
		// Shortening the half axis by the radius makes the caps end at the line's ends instead of
		// a radius beyond. The minimum of 50 leaves short lines a usable axis.
		h.SetLen(int32_t(std::max<int64_t>(L - r, 50)));
		// Two capsules sweep the move, one with its underside on the line and one with its top at
		// the body's height. The space between them is not tested when the body is taller than
		// both.
		query.m_shapes.push_back(PassCapsuleShape(mx, my, mz + r, h.x, h.y, h.z, r));
		query.m_shapes.push_back(PassCapsuleShape(mx, my, mz + height - r, h.x, h.y, h.z, r));
	}
	return !AnyGridHit(query, [&](const GameObject* owner) {
		return std::find(ignore.begin(), ignore.end(), owner) == ignore.end();
	});
}

bool IsCapsuleBlocked(const Point& centre, const Point& halfAxis, int32_t radius, const GameObject* ignore,
					  uint32_t mask, bool visibleOnly)
{
	CollisionQuery query;
	query.m_flags = kPassQueryFlags;
	query.m_maskAny = mask ? mask : kPassQueryMask;
	query.m_shapes.push_back(PassCapsuleShape(centre.x, centre.y, centre.z, halfAxis.x, halfAxis.y, halfAxis.z, radius));
	// Owners reaching this test are never null, so a null ignore excludes nothing.
	return AnyGridHit(query, [&](const GameObject* owner) {
		return owner != ignore && (!visibleOnly || (owner->m_enumFlags & efVisible));
	});
}

void SlabPassData::Set(const Point& slab, GameObject* stair)
{
	// A second stair for the same slab position replaces the first.
	m_map[slab] = HandleRegistry::Instance().Acquire(stair);
}

GameObject* SlabPassData::Find(const Point& slab) const
{
	const auto found = m_map.find(slab);
	return found == m_map.end() ? nullptr : found->second.GetAlive();
}

SlabPassData& GetSlabPassData()
{
	static SlabPassData data;
	return data;
}

} // namespace VEX

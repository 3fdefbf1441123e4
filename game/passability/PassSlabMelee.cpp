// Melee range positions: whether an attacker on one slab strikes a target on
// a neighbouring one (a large animal reaches two tiles, over the free tile
// in front of it), and the slabs from which it could.
#include <algorithm>
#include <cstdlib>

#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

constexpr char kMeleeTargetName[] = "VEX::l_IsMeleeRangeTarget";
constexpr char kMeleeNoAttacker[] = "attacker";
constexpr char kMeleeNoTarget[] = "target";

// Division truncates toward zero, so coordinates just below 0 share tile 0 with those just above
// it; the indices are meant for positions on the map, from 0 up.
int32_t MeleeTile(int32_t v) { return v / kSlabTile; }

// The larger of the two axis distances, so a diagonal neighbour is at distance 1 like a straight
// one.
int32_t TileDistance(const MOR::Point& a, const MOR::Point& b)
{
	return std::max(std::abs(MeleeTile(a.x) - MeleeTile(b.x)), std::abs(MeleeTile(a.y) - MeleeTile(b.y)));
}

// z, or the terrain height for a point without one (0 without a map).
int32_t MeleeHeight(const MOR::Point& p)
{
	if (p.IsValidZ())
		return p.z;
	const Terrain* terrain = GetTerrain();
	return terrain ? terrain->GetHeight(p) : 0;
}

int32_t MeleeVar(const LuaInt& var) { return int32_t(var.m_value); }

// The height up to which a target of the stance shows above its slab.
int32_t TargetHeight(GameObject* target, int32_t stance)
{
	// Whatever is not a unit counts as low as a prone one, whatever the stance. For a unit,
	// stances other than 2 and 3, 0 included, take the standing height.
	if (!IsObjKindOf(target, g_ClassUnit))
		return MeleeVar(MeleeVisibilityHeightProne);
	return stance == 2 ? MeleeVar(MeleeVisibilityHeightCrouch)
		: stance == 3  ? MeleeVar(MeleeVisibilityHeightProne)
					   : MeleeVar(MeleeVisibilityHeightStanding);
}

// The step height of a level slab (the inclined slabs over it); terrain
// slabs and tunnel ends keep theirs.
MOR::Point MeleeSlabHeight(const MOR::Point& slab, const TunnelRecord* tunnel)
{
	// The lists compare positions with z included, so a slab has to get the same height here
	// whichever walk found it.
	if (tunnel || !slab.IsValidZ())
		return slab;
	return {slab.x, slab.y, FindVoxelStepZ(slab, nullptr, false)};
}

// Keeps the positions keep answers true for, in order.
void KeepPositions(SlabPointList& list, MOR::FunctionRef<bool(const MOR::Point&)> keep)
{
	// Compacts in place: kept never passes i, so a write never lands on an entry still to be read.
	size_t kept = 0;
	for (size_t i = 0; i < list.size(); ++i)
		if (keep(list[i]))
			list[kept++] = list[i];
	list.resize(kept);
}

} // namespace

// The centre tile comes first and there are at most three tiles; GetMeleeRangePositions relies on
// both, through body[0] and its bodyZ[3]. A large animal adds one tile on either side of the
// centre along its angle. All tiles take T's z; when T has none, MeleeHeight later reads the
// terrain under each tile separately.
void GetUnitBodyTiles(lua_State* L, GameObject* target, const MOR::Point& T, SlabPointList& out)
{
	out.clear();
	const MOR::Point centre{SlabCentre(T.x), SlabCentre(T.y), T.z};
	out.push_back(centre);
	if (!target || !IsLargeAnimal(L, target))
		return;
	const MOR::Point back = SlabBackOffset(target->GetAngle());
	out.push_back({centre.x + back.x, centre.y + back.y, T.z});
	out.push_back({centre.x - back.x, centre.y - back.y, T.z});
}

// Two slabs are linked by an open cell between them in the pass grid of their common level, or
// else by a tunnel from a that ends at b. The mask limits tunnels only. The distance is not
// checked here: callers pass neighbouring tiles, since for others the cell tested is merely the
// midpoint.
bool HasSlabLink(const MOR::Point& a, const MOR::Point& b, uint32_t mask)
{
	// The pass points as WorldToPassVoxel makes them, inline: the rings link
	// every slab they list.
	auto voxel = [](const MOR::Point& p) {
		return PassPoint{passslab::CellOf(p.x), passslab::CellOf(p.y),
						 p.IsValidZ() ? int16_t(p.z / kSlabLevel) : PassPoint::kGroundLevelCode};
	};
	const PassPoint PA = voxel(a), PB = voxel(b);
	const PathContext* first = passslab::FirstContext();
	// Slabs on different levels, or one on the ground and one on a level, get no grid, so only a
	// tunnel can link them.
	const PassGrid* grid = first && PA.level == PB.level ? first->GetPassGrid(PA.level) : nullptr;
	if (grid) {
		// The cell between two tile centres.
		const int32_t x = PA.x + (PB.x - PA.x) / 2, y = PA.y + (PB.y - PA.y) / 2;
		// Cells at x 3 and 5 test cell 3 + (5 - 3) / 2 = 4. A cell outside the grid has no value
		// of its own and takes the grid's default.
		const bool inside = x >= 0 && y >= 0 && x < grid->m_width && y < grid->m_height;
		if (inside ? grid->GetValue(x, y) != 0 : grid->m_default != 0)
			return true;
	}
	const TunnelMap* tunnels = passslab::Tunnels();
	const TunnelMap::Bucket* bucket = nullptr;
	size_t start = 0, count = 0;
	if (!passslab::MayHaveTunnelAt(tunnels, PA) || !tunnels->GetTunnelsAt(PA, bucket, start, count))
		return false;
	// The exit is compared with z included, so b must be the exact slab position the tunnel ends
	// at, not merely a point on the same tile. Tunnels that start at b are not looked at.
	for (size_t i = start; i < start + count; ++i)
		if ((*bucket)[i].exit == b && ((*bucket)[i].type & mask))
			return true;
	return false;
}

// Sweeps a point from one end to the other. The way counts as clear without a collision world,
// when nothing is hit, or when one of the hits belongs to object, normally the target itself. With
// a null object any hit blocks.
bool IsReachSegmentClear(const GameObject* object, const MOR::Point& from, const MOR::Point& to)
{
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return true;
	CollisionQuery query;
	query.m_flags = cqfSorted | cqfResultIfStartInside;
	query.m_maskAny = cmTerrain | cmPassability | cmVisibility | cmObstruction;
	CollisionQuery::Shape shape;
	shape.desc.kind = ckPoint;
	// The collision world works in units of 1000 game units, so 1500 becomes 1.5; the sweep is an
	// offset from the start, not an end point.
	shape.desc.centre = glm::vec3(float(from.x), float(from.y), float(from.z)) * 0.001f;
	shape.sweep = glm::vec3(float(to.x), float(to.y), float(to.z)) * 0.001f - shape.desc.centre;
	query.m_shapes.push_back(shape);
	// The owners are read under the lock the query took.
	MOR::SharedLock lock(world->GetLock());
	if (!world->Collide(query))
		return true;
	return std::any_of(query.m_hits.begin(), query.m_hits.end(), [object](const CollisionQuery::Hit& hit) {
		return object && hit.collider && hit.collider->GetOwner() == object;
	});
}

namespace {

// IsMeleeRangeTarget with the target's height zT already known: the lists
// test many slabs against the same body tiles.
bool MeleeStrike(lua_State* L, GameObject* attacker, const MOR::Point& A, int32_t angle, int32_t attackerStance,
				 GameObject* target, const MOR::Point& T, int32_t zT, int32_t targetStance, int32_t reach, int32_t* outAngle,
				 GameObject* const* ignore, int32_t ignoreCount)
{
	// The tests run from cheap to costly: tile distance, height, facing, links and segments, and
	// last the occupants of the tiles reached over.
	const int32_t dx = MeleeTile(T.x) - MeleeTile(A.x), dy = MeleeTile(T.y) - MeleeTile(A.y);
	const int32_t d = std::max(std::abs(dx), std::abs(dy));
	if (d > reach)
		return false;
	const int32_t zA = MeleeHeight(A);
	const int32_t hA = attackerStance == 3 ? MeleeVar(MeleeVisibilityHeightProne) : MeleeVar(MeleeVisibilityHeightStanding);
	const int32_t hT = TargetHeight(target, targetStance);
	// The attacker may stand lower than the target by its own height less 100, and higher by the
	// target's height less 100. If both heights were 1700, that is 1600 either way. A target lower
	// than 100 cannot be struck from above its slab at all. The sums are 64-bit so that extreme z
	// values do not wrap.
	if (int64_t(zA) < int64_t(zT) - hA + 100 || int64_t(zA) > int64_t(zT) + std::max(hT - 100, 0))
		return false;

	int32_t facing = 0;
	// The facing costs an angle search for large attackers, so it is worked out only for a caller
	// that wants it or for a strike two tiles away, which needs the tile in front.
	if (outAngle || d == 2) {
		// Points with equal x and y have no direction between them; 0 stands in.
		const int32_t D = A.x == T.x && A.y == T.y
			? 0
			: MOR::NormalizeAngle(MOR::Atan2(int64_t(T.y) - A.y, int64_t(T.x) - A.x));
		int32_t F = angle;
		// An angle of -1 means none was given: an attacker that really stands at A keeps its
		// present orientation, while one only imagined there faces the target.
		if (F == -1) {
			F = D;
			if (attacker && StoredSlabPos(attacker) == A) {
				MOR::Point up;
				attacker->GetOrientation(up, F);
			}
		}
		// Within 30 degrees of the target the facing stays; further off it
		// turns toward the target.
		const int32_t off = std::abs(AngleDiff(AngleDiff(F, 0), AngleDiff(D, 0)));
		facing = off >= 11 && off <= 1799 ? F : D;
		// For a reach of 2 the facing goes through FindLargeUnitAngleAt, which is also given the
		// variable to write its answer to. Both outAngle and the front tile below use what it
		// leaves there. The 2700 passed for a distant target is 45 degrees.
		if (reach == 2)
			FindLargeUnitAngleAt(L, attacker, A, facing, true, d >= 2 ? 2700 : -1, facing);
		// Written before the link and occupancy tests, so a caller may find an angle here although
		// the strike then fails.
		if (outAngle)
			*outAngle = facing;
	}

	// The console mask says which tunnels a strike may pass. A prone attacker loses two of its
	// types against units, but can still strike where the segment test is clear.
	uint32_t mask = uint32_t(TunnelMaskMeleeRange.m_value);
	if (attackerStance == 3 && IsObjKindOf(target, g_ClassUnit))
		mask &= ~0x1800u;
	const MOR::Point targetTop{T.x, T.y, zT + hT};
	// On a neighbouring tile either way is enough; the link goes first because it spares the
	// collision query.
	if (d == 1)
		return HasSlabLink(A, T, mask) || IsReachSegmentClear(target, {A.x, A.y, zA + hA}, targetTop);

	// Two tiles (or the target's own tile): over the tile in front.
	const MOR::Point v = MOR::RotatePoint2D({4096, 0, 0}, facing);
	// Any non-zero component moves a whole tile, so only a facing along an axis gives a straight
	// neighbour: 600 minutes turns (4096, 0) into about (4034, 711), which selects the diagonal
	// tile.
	auto sign = [](int32_t c) { return c > 0 ? kSlabTile : c < 0 ? -kSlabTile : 0; };
	const MOR::Point front{A.x + sign(v.x), A.y + sign(v.y), A.z};
	if (TileDistance(front, T) > 1)
		return false;
	const MOR::Point S = GetPassSlabPos(front, nullptr);
	// The attacker must be able to step flat from A onto the front slab; from there the target
	// needs a link or a clear segment, which still starts at the height of the attacker's own
	// slab.
	if (!S.IsValid() || !HasSlabLink(A, S, uint32_t(TunnelMaskWalkFlat.m_value)))
		return false;
	if (!HasSlabLink(S, T, mask) && !IsReachSegmentClear(target, {S.x, S.y, zA + hA}, targetTop))
		return false;
	MOR::Point mid = ptInvalidPos;
	const bool frontDiagonal = MeleeTile(front.x) != MeleeTile(T.x) && MeleeTile(front.y) != MeleeTile(T.y);
	// A straight strike at two tiles can pass a diagonal front tile. With A on tile (0, 0), T on
	// (2, 0) and the front on (1, 1), the tile straight between them, (1, 0), must hold a slab too
	// and is tested for occupants below.
	if (frontDiagonal && (dx == 0 || dy == 0)) {
		mid = GetPassSlabPos({A.x + dx / 2 * kSlabTile, A.y + dy / 2 * kSlabTile, A.z}, nullptr);
		if (!mid.IsValid())
			return false;
	}
	if (S == A)
		return true;
	GameObject* own[2] = {};
	// Without a list from the caller, the attacker and its target dummy are ignored, so that it
	// does not block its own strike. Any count passed with a null list is replaced.
	if (!ignore) {
		ignoreCount = 0;
		if (attacker) {
			own[ignoreCount++] = attacker;
			if (GameObject* dummy = GetTargetDummy(L, attacker))
				own[ignoreCount++] = dummy;
		}
		ignore = own;
	}
	if (FindPosOccupant(S, ignore, ignoreCount))
		return false;
	return !mid.IsValid() || !FindPosOccupant(mid, ignore, ignoreCount);
}

} // namespace

bool IsMeleeRangeTarget(lua_State* L, GameObject* attacker, const MOR::Point& A, int32_t angle, int32_t attackerStance,
						GameObject* target, const MOR::Point& T, int32_t targetStance, int32_t reach, int32_t* outAngle,
						GameObject* const* ignore, int32_t ignoreCount)
{
	return MeleeStrike(L, attacker, A, angle, attackerStance, target, T, MeleeHeight(T), targetStance, reach, outAngle,
					   ignore, ignoreCount);
}

// Gathers the slabs ring by ring outward, nearest ring first. Without filter the result depends on
// neither occupants nor the attacker's stance, and slabs from ring 2 on are only candidates: they
// passed a height band, not a strike test. The filter adds both.
void GetMeleeRangePositions(SlabPointList& out, lua_State* L, GameObject* attacker, GameObject* target,
							const MOR::Point& T, int32_t targetStance, int32_t reach, bool filter)
{
	passslab::AssertGameThread();
	out.clear();
	const int32_t zT = MeleeHeight(T);
	const bool unitTarget = IsObjKindOf(target, g_ClassUnit);
	// For a standing unit at height 7000 the band runs from 5700 to 8300; for a prone unit or
	// another object it ends at 7600. It is measured from T for every ring.
	const int32_t bandTop = zT + (unitTarget && targetStance != 3 ? 1300 : 600);
	const int32_t bandBottom = zT - 1300;
	SlabPointList body;
	GetUnitBodyTiles(L, target, T, body);

	// Ring 1: the slabs around the body that strike one of its tiles.
	MOR::Box box{{body[0].x, body[0].y, bandBottom}, {body[0].x, body[0].y, bandTop}};
	for (const MOR::Point& b : body) {
		box.min.x = std::min(box.min.x, b.x), box.min.y = std::min(box.min.y, b.y);
		box.max.x = std::max(box.max.x, b.x), box.max.y = std::max(box.max.y, b.y);
	}
	// One tile of margin takes in all neighbours of the body. The box may also hold tiles next to
	// no body tile, and the distance test of MeleeStrike drops those.
	box.min.x -= kSlabTile, box.min.y -= kSlabTile;
	box.max.x += kSlabTile, box.max.y += kSlabTile;
	int32_t bodyZ[3] = {};
	for (size_t i = 0; i < body.size(); ++i)
		bodyZ[i] = MeleeHeight(body[i]);
	ForEachPassSlabInBox(box, [&](const MOR::Point& slab, const TunnelRecord* tunnel) {
		// The height is adjusted before the test, so that the slab tested is exactly the position
		// listed.
		const MOR::Point n = MeleeSlabHeight(slab, tunnel);
		for (size_t i = 0; i < body.size(); ++i)
			if (MeleeStrike(L, attacker, n, -1, 1, target, body[i], bodyZ[i], targetStance, 1, nullptr, nullptr, 0)) {
				out.push_back(n);
				// One struck tile is enough; going on would list the slab once for each body tile
				// it reaches.
				break;
			}
	});

	// Further rings grow outward from the ring before, each a tile further.
	size_t ringBegin = 0;
	for (int32_t k = 2; k <= reach; ++k) {
		// The list grows while it is read, so the end of the previous ring is fixed first, and
		// each parent is copied because an append may move the entries.
		const size_t ringEnd = out.size();
		for (size_t i = ringBegin; i < ringEnd; ++i) {
			const MOR::Point P = out[i];
			const int32_t dx = (P.x - T.x) / kSlabTile, dy = (P.y - T.y) / kSlabTile;
			const bool corner = std::abs(dx) == k - 1 && std::abs(dy) == k - 1;
			passslab::ForEachStep(VoxelOf(P), uint32_t(TunnelMaskWalkFlat.m_value), true,
								  [&](const MOR::Point& step, const TunnelRecord* tunnel) {
									  const int32_t ex = (step.x - T.x) / kSlabTile, ey = (step.y - T.y) / kSlabTile;
									  // A step must land exactly k tiles from T without crossing
									  // to the other side of it. For k = 2, the parent (1, 0)
									  // gives (2, 0) but not (2, 1), while the corner (1, 1) gives
									  // (2, 1), (2, 2) and also (2, 0).
									  if (std::max(std::abs(ex), std::abs(ey)) != k || ex * dx < 0 || ey * dy < 0 ||
										  !(corner || ex == 0 || ey == 0))
										  return;
									  const MOR::Point n = MeleeSlabHeight(step, tunnel);
									  // Several parents reach the same slab, as (1, 0) and (1, 1)
									  // both reach (2, 0), so the part this ring has added is
									  // searched first.
									  if (std::find(out.begin() + ringEnd, out.end(), n) != out.end())
										  return;
									  const int32_t z = MeleeHeight(n);
									  if (z >= bandBottom && z <= bandTop)
										  out.push_back(n);
								  });
		}
		ringBegin = ringEnd;
	}

	if (!filter || out.empty())
		return;
	MOR::Point SA = ptInvalidPos;
	int32_t attackerStance = 1;
	GameObject* ignore[2] = {};
	int32_t ignoreCount = 0;
	if (attacker) {
		const MOR::Point at = StoredSlabPos(attacker);
		SA = GetPassSlabPos(at, nullptr);
		// Off any slab, the tile centre serves as the attacker's place, since SA is compared with
		// slab positions below.
		if (!SA.IsValid())
			SA = {SlabCentre(at.x), SlabCentre(at.y), at.z};
		attackerStance = GetUnitStance(L, attacker);
		ignore[ignoreCount++] = attacker;
		if (GameObject* dummy = GetTargetDummy(L, attacker))
			ignore[ignoreCount++] = dummy;
	}
	// The slab the attacker already stands on stays in the list even when something else occupies
	// it.
	KeepPositions(out, [&](const MOR::Point& p) { return p == SA || !FindPosOccupant(p, ignore, ignoreCount); });
	// For a reach of 1 every slab has already passed a strike test in the first ring.
	if (!attacker || reach <= 1)
		return;
	// The target as it stands once its turn has ended.
	if (target && target->GetParent() && !(target->m_gameFlags & gofLockedOrientation)) {
		target->UpdateAttachTransform(target->GetObjectTime() + target->TimeToAngleInterpolationEnd(), true);
		// The body tiles follow the target's angle, so they are read again after the update; bodyZ
		// is refreshed with them because the two are matched by index.
		GetUnitBodyTiles(L, target, T, body);
		for (size_t i = 0; i < body.size(); ++i)
			bodyZ[i] = MeleeHeight(body[i]);
	}
	// Here the attacker's real stance and full reach count for the first time. The ignore list is
	// built once and passed on, so that MeleeStrike need not look up the dummy for each slab and
	// tile.
	KeepPositions(out, [&](const MOR::Point& e) {
		for (size_t i = 0; i < body.size(); ++i)
			if (MeleeStrike(L, attacker, e, -1, attackerStance, target, body[i], bodyZ[i], targetStance, reach, nullptr,
							ignore, ignoreCount))
				return true;
		return false;
	});
}

// --- Script functions ------------------------------------------------------------------------------

namespace {

// A position argument: a packed position (a number or numeric text) or a
// point; false, with out untouched, for anything else.
bool ReadMeleePos(lua_State* L, int index, MOR::Point& out)
{
	// True means only that the argument had a readable form; the position may still be invalid,
	// and callers test for that themselves.
	lua_Integer packed;
	if (LuaToIntegerOrText(L, index, packed)) {
		out = MOR::UnpackPoint(packed);
		return true;
	}
	const MOR::Point* p = LuaToPoint(L, index);
	if (p)
		out = *p;
	return p != nullptr;
}

int32_t MeleeReach(lua_State* L, GameObject* attacker) { return attacker && IsLargeAnimal(L, attacker) ? 2 : 1; }

// The positions of GetMeleeRangePositionsC and GetClosestMeleeRangePosC;
// false when there is no position to strike at.
bool ReadMeleePositions(lua_State* L, SlabPointList& out, GameObject*& attacker)
{
	attacker = LuaToGameObjectArg(L, 1);
	GameObject* target = LuaToGameObjectArg(L, 2);
	MOR::Point pos = ptInvalidPos;
	if (lua_gettop(L) >= 3)
		ReadMeleePos(L, 3, pos);
	// Without a usable position argument the target's own place is used, then the attacker's. A
	// target is therefore optional when a position is given.
	if (!pos.IsValid()) {
		GameObject* holder = target ? target : attacker;
		if (!holder)
			return false;
		pos = StoredSlabPos(holder);
		if (!pos.IsValid())
			return false;
	}
	MOR::Point T = GetPassSlabPos(pos, nullptr);
	if (!T.IsValid())
		T = {SlabCentre(pos.x), SlabCentre(pos.y), pos.z};
	const bool filter = lua_toboolean(L, 4) != 0;
	const int32_t targetStance = IsObjKindOf(target, g_ClassUnit) ? GetUnitStance(L, target) : 0;
	GetMeleeRangePositions(out, L, attacker, target, T, targetStance, MeleeReach(L, attacker), filter);
	return !out.empty();
}

// A distance compared as an integer root: squared distances beyond 32 bits
// lose their low bits in pairs.
uint64_t MeleeDistance(const MOR::Point& a, const MOR::Point& b)
{
	// If either point lacks z, both are compared flat, since the missing-z marker is no height.
	const bool spatial = a.IsValidZ() && b.IsValidZ();
	uint64_t d2 = spatial ? a.Dist2(b) : MOR::Point{a.x, a.y, nInvalidZ}.Dist2({b.x, b.y, nInvalidZ});
	int shift = 0;
	// Two bits dropped from the square are one bit of the root, which the final shift puts back:
	// 2^34 is shifted twice to 2^30, whose root 2^15 shifted back by 2 gives 2^17.
	while (d2 > 0xFFFFFFFFull)
		d2 >>= 2, ++shift;
	return uint64_t(MOR::ISqrt(uint32_t(d2))) << shift;
}

} // namespace

int l_GetMeleeRangePositionsC(lua_State* L)
{
	SlabPointList positions;
	GameObject* attacker = nullptr;
	if (!ReadMeleePositions(L, positions, attacker))
		return 0;
	lua_createtable(L, int(positions.size()), 0);
	for (size_t i = 0; i < positions.size(); ++i) {
		// Scripts get packed integers rather than points; with no positions the function returns
		// nothing instead of an empty table.
		lua_pushinteger(L, positions[i].Pack());
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_GetClosestMeleeRangePosC(lua_State* L)
{
	SlabPointList positions;
	GameObject* attacker = nullptr;
	if (!ReadMeleePositions(L, positions, attacker))
		return 0;
	// Without an attacker there is nothing to be near: the first.
	size_t best = 0;
	if (attacker && positions.size() > 1) {
		const MOR::Point at = attacker->GetVisualPos(attacker->GetObjectTime());
		uint64_t bestDistance = MeleeDistance(positions[0], at);
		for (size_t i = 1; i < positions.size(); ++i) {
			const uint64_t d = MeleeDistance(positions[i], at);
			// The strict comparison keeps the earlier entry on a tie, which favours the inner
			// rings.
			if (d < bestDistance)
				best = i, bestDistance = d;
		}
	}
	LuaPushPoint(L, positions[best]);
	return 1;
}

// A missing attacker or target is reported and answers false, while a position that has no slab
// returns no value at all, without a report. A strike returns true and the facing for it.
int l_IsMeleeRangeTargetC(lua_State* L)
{
	GameObject* attacker = LuaToGameObjectArg(L, 1);
	if (!attacker) {
		LuaReportArgError(L, kMeleeTargetName, kMeleeNoAttacker, 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	const int32_t reach = MeleeReach(L, attacker);
	MOR::Point attackerPos;
	// A position that reads but is invalid does not fall back to the attacker's place; it ends at
	// the slab check below.
	if (!ReadMeleePos(L, 2, attackerPos))
		attackerPos = StoredSlabPos(attacker);
	const int32_t attackerStance = LuaGetStanceArg(L, 3, attacker);
	GameObject* target = LuaToGameObjectArg(L, 4);
	if (!target) {
		LuaReportArgError(L, kMeleeTargetName, kMeleeNoTarget, 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	MOR::Point targetPos;
	if (!ReadMeleePos(L, 5, targetPos))
		targetPos = StoredSlabPos(target);
	const int32_t targetStance = LuaGetStanceArg(L, 6, target);
	lua_Integer angle;
	if (!LuaToIntegerOrText(L, 7, angle))
		angle = -1;
	const MOR::Point SA = GetPassSlabPos(attackerPos, nullptr), ST = GetPassSlabPos(targetPos, nullptr);
	if (!SA.IsValid() || !ST.IsValid())
		return 0;
	SlabPointList body;
	GetUnitBodyTiles(L, target, ST, body);
	// The tiles are tried centre first and the first one struck decides the facing returned, so a
	// large animal may be struck at an end while its centre is out of reach.
	for (const MOR::Point& b : body) {
		int32_t facing = 0;
		if (IsMeleeRangeTarget(L, attacker, SA, int32_t(angle), attackerStance, target, b, targetStance, reach, &facing,
							   nullptr, 0)) {
			lua_pushboolean(L, 1);
			lua_pushinteger(L, facing);
			return 2;
		}
	}
	lua_pushboolean(L, 0);
	return 1;
}

} // namespace VEX

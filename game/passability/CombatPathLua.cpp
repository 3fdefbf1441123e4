// The "CombatPath" module's script functions: the slabs a unit reaches and
// at what cost (GetCombatPathPositions, GetCombatPathDestinations), the
// best path toward a target written into the unit's path component
// (FindCombatPath), and other starts of a special move
// (GetAlternateRoutesStartPoints).
//
// None of them reports an error: a missing or mistyped argument takes its
// default. Positions are handed out packed (point_pack).
#include <algorithm>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "game/passability/CombatPath.h"
#include "game/passability/PassSlabLua.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

// The argument of the positions functions that "GetTunnelCost" gets.
constexpr int kTunnelCostArg = 5;

int32_t ToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// [p - r, p + r + 1) on x and y, and on z when p has a z.
MOR::Box BoxAround(const MOR::Point& p, int64_t r)
{
	MOR::Box box{{ToInt32(p.x - r), ToInt32(p.y - r), nInvalidZ}, {ToInt32(p.x + r + 1), ToInt32(p.y + r + 1), nInvalidZ}};
	if (p.IsValidZ())
		box.min.z = ToInt32(p.z - r), box.max.z = ToInt32(p.z + r + 1);
	return box;
}

// The part of a inside b in x and y; in z only when both have z bounds.
MOR::Box Intersect(const MOR::Box& a, const MOR::Box& b)
{
	MOR::Box box{{std::max(a.min.x, b.min.x), std::max(a.min.y, b.min.y), nInvalidZ},
				 {std::min(a.max.x, b.max.x), std::min(a.max.y, b.max.y), nInvalidZ}};
	if (a.HasZ() && b.HasZ())
		box.min.z = std::max(a.min.z, b.min.z), box.max.z = std::min(a.max.z, b.max.z);
	return box;
}

const PathContext* ContextOfUnit(const GameObject* unit)
{
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	return path ? GetPathContext(int32_t(path->m_flags & pfClassMask)) : nullptr;
}

// A search's settings read from the arguments of the positions functions,
// and the mined slabs it keeps off.
struct CombatPathArgs {
	CombatPathQuery query;
	SlabPointSet mined;
};

// unit, start, maximum cost, cost percentage, tunnel-cost argument, tunnel
// mask, radius or area box, ignore occupancy, allow occupied slabs, avoid
// landmines.
void ReadCombatPathArgs(lua_State* L, CombatPathArgs& args)
{
	// Every argument index is valid from here on, "GetTunnelCost"'s too.
	lua_settop(L, std::max(lua_gettop(L), 10));
	CombatPathQuery& q = args.query;
	q.L = L;
	GameObject* unit = LuaToGameObjectArg(L, 1);
	q.unit = unit;
	if (unit) {
		const MOR::Point stored = unit->GetPos();
		q.start = unit->GetVisualPos(unit->GetObjectTime());
		if (!stored.IsValidZ() || ((unit->m_gameFlags & gofOnTerrain) && stored.IsValid()))
			q.start.z = nInvalidZ;
	}
	if (const MOR::Point* p = LuaToPoint(L, 2))
		q.start = *p;
	const PathContext* context = ContextOfUnit(unit);
	q.tunnelMask = context ? context->tunnel_mask : 0xFFFFFFFF;
	q.tunnelFlags = context ? context->tunnel_flags : 0;
	lua_Integer value = 0;
	if (LuaToIntegerOrText(L, 6, value))
		q.tunnelMask = uint32_t(uint64_t(value));
	q.maxCost = LuaToIntegerOrText(L, 3, value) ? uint32_t(uint64_t(value)) : 0xFFFFFFFF;
	q.costPercent = LuaToIntegerIfNumber(L, 4, value) ? uint32_t(uint64_t(value)) : 0;
	q.radius = LuaToIntegerIfNumber(L, 7, value) ? int32_t(uint64_t(value)) : 0;
	if (const MOR::Box* box = LuaToBox(L, 7))
		q.area = *box;
	const bool ignoreOccupancy = lua_toboolean(L, 8);
	q.checkOccupancy = !ignoreOccupancy;
	q.allowBlocked = ignoreOccupancy || lua_toboolean(L, 9);
	q.tunnelCostArg = kTunnelCostArg;
	if (lua_toboolean(L, 10)) {
		// The mines within the radius or area, and within the distance the
		// budget could carry the unit.
		bool limited = true;
		MOR::Box box{};
		if (q.radius > 0)
			box = BoxAround(q.start, q.radius);
		else if (IsAreaBoxSet(q.area))
			box = q.area;
		else
			limited = false;
		if (q.costPercent > 0) {
			const Terrain* terrain = GetTerrain();
			const uint64_t mapExtent = terrain ? uint64_t(std::max(terrain->m_worldWidth, terrain->m_worldHeight)) : INT32_MAX;
			const uint64_t reach = std::min((uint64_t(q.maxCost) / q.costPercent + 1) * kSlabTile, mapExtent);
			const MOR::Box budget = BoxAround(q.start, int64_t(reach));
			box = limited ? Intersect(box, budget) : budget;
		}
		if (!box.IsEmpty())
			CollectMinedSlabs(args.mined, L, unit, box);
	}
	args.mined.Erase(q.start);
	q.mined = &args.mined;
}

int l_GetCombatPathPositions(lua_State* L)
{
	CombatPathArgs args;
	ReadCombatPathArgs(L, args);
	CombatPath search;
	search.Search(args.query);
	const uint32_t count = search.NodeCount();
	// Each expanded node's key; its parent was expanded before it.
	std::vector<int64_t> keys(count);
	for (uint32_t i = 0; i < count; ++i)
		if (search.Node(i).Is(CombatPathNode::kExpanded))
			keys[i] = search.NodePos(i).Pack();
	lua_createtable(L, 0, int(count));
	lua_createtable(L, 0, int(count));
	lua_createtable(L, 0, int(count));
	const int reached = lua_gettop(L) - 2, costs = reached + 1, parents = reached + 2;
	for (uint32_t i = 0; i < count; ++i) {
		const CombatPathNode& node = search.Node(i);
		if (!node.Is(CombatPathNode::kExpanded))
			continue;
		if (!node.Is(CombatPathNode::kBlocked)) {
			lua_pushboolean(L, 1);
			lua_rawseti(L, reached, keys[i]);
			lua_pushinteger(L, node.cost);
			lua_rawseti(L, costs, keys[i]);
		}
		if (i == 0)
			lua_pushboolean(L, 0);
		else
			lua_pushinteger(L, keys[node.Parent()]);
		lua_rawseti(L, parents, keys[i]);
	}
	if (!search.FirstFree().IsValid())
		return 3;
	lua_pushinteger(L, search.FirstFree().Pack());
	return 4;
}

int l_GetCombatPathDestinations(lua_State* L)
{
	CombatPathArgs args;
	ReadCombatPathArgs(L, args);
	CombatPath search;
	search.Search(args.query);
	lua_newtable(L);
	lua_Integer n = 0;
	for (uint32_t i = 0; i < search.NodeCount(); ++i) {
		const CombatPathNode& node = search.Node(i);
		if (node.Is(CombatPathNode::kExpanded) && !node.Is(CombatPathNode::kBlocked)) {
			lua_pushinteger(L, search.NodePos(i).Pack());
			lua_rawseti(L, -2, ++n);
		}
	}
	return 1;
}

// The path from the best node back to the root into the unit's path
// component, which joins the path watch and places its destination lock.
void WritePathToComponent(GameObject* unit, ComponentPath* path, const CombatPath& search)
{
	path->WaitSearch();
	path->Reset();
	if (search.BestNode() >= 0)
		for (uint32_t i = uint32_t(search.BestNode());; i = search.Node(i).Parent()) {
			path->m_path.push_back(PassVoxelToWorld(search.Node(i).Voxel()));
			if (search.Node(i).Parent() == CombatPathNode::kNoParent)
				break;
		}
	path->m_start = StoredSlabPos(unit);
	path->StoreResult(search.BestDistance() == 0 ? pfrFound : pfrFound | pfrPartial);
	path->m_flags |= pfHasPath;
	// A unit still watched from its last path keeps its place there: its
	// box must follow the new path.
	if (path->m_flags & pfWatched)
		path->UpdatePathBox();
	ComponentPath::UpdatePathWatch(unit, path, false);
	ComponentPath::UpdateDestlock(unit, path);
}

int l_FindCombatPath(lua_State* L)
{
	std::vector<MOR::Point> goals;
	if (const MOR::Point* p = LuaToPoint(L, 2))
		goals.push_back(*p);
	else if (GameObject* target = LuaToGameObjectArg(L, 2))
		goals.push_back(StoredSlabPos(target));
	else if (!LuaReadPointArray(L, 2, goals))
		goals.clear();
	if (goals.empty() || !goals.front().IsValid())
		return 0;
	lua_Integer value = 0;
	const int32_t radius = LuaToIntegerIfNumber(L, 3, value) ? int32_t(uint64_t(value)) : 0;
	const MOR::Box* box = LuaToBox(L, 3);
	const MOR::Box area = box ? *box : MOR::Box{};
	GameObject* unit = LuaToGameObjectArg(L, 1);
	if (!unit || !unit->GetComponentPath())
		return 0;
	const bool ignoreOccupancy = lua_toboolean(L, 4);
	SlabPointSet mined;
	if (lua_toboolean(L, 5))
		CollectMinedSlabs(mined, L, unit, radius > 0 ? BoxAround(StoredSlabPos(unit), radius) : area);
	// The mines' scripts ran: the unit may be gone.
	ComponentPath* path = unit->IsAlive() ? unit->GetComponentPath() : nullptr;
	if (!path)
		return 0;
	const PathContext* context = ContextOfUnit(unit);
	if (!context)
		context = passslab::FirstContext();
	CombatPathQuery query;
	query.unit = unit;
	query.start = StoredSlabPos(unit);
	query.costPercent = context ? uint32_t(context->Cost(0)) : 100;
	query.tunnelMask = context ? context->tunnel_mask : 0xFFFFFFFF;
	query.tunnelFlags = context ? context->tunnel_flags : 0;
	query.area = area;
	query.radius = radius;
	query.checkOccupancy = !ignoreOccupancy;
	query.allowBlocked = ignoreOccupancy;
	query.mined = &mined;
	query.goals = goals;
	CombatPath search;
	search.Search(query);
	WritePathToComponent(unit, path, search);
	return 0;
}

// --- Alternate route starts -------------------------------------------------------------------------

bool Holds(const std::vector<MOR::Point>& list, const MOR::Point& p) { return std::find(list.begin(), list.end(), p) != list.end(); }

// Within two slab steps of the centre in x and y.
bool NearSlab(const MOR::Point& p, const MOR::Point& centre)
{
	constexpr int64_t reach = 2 * kSlabTile;
	return p.x >= int64_t(centre.x) - reach && p.x < int64_t(centre.x) + reach + 1 && p.y >= int64_t(centre.y) - reach &&
		   p.y < int64_t(centre.y) + reach + 1;
}

// A slab with its step height (terrain slabs keep no z).
MOR::Point WithStep(MOR::Point p)
{
	if (p.IsValidZ())
		p.z = FindVoxelStepZ(p, nullptr, false);
	return p;
}

int l_GetAlternateRoutesStartPoints(lua_State* L)
{
	GameObject* unit = LuaToGameObjectArg(L, 1);
	const MOR::Point* pa = LuaToPoint(L, 2);
	const MOR::Point* pb = LuaToPoint(L, 3);
	const MOR::Point A = pa ? *pa : MOR::Point{0, 0, nInvalidZ}, B = pb ? *pb : MOR::Point{0, 0, nInvalidZ};
	lua_Integer value = 0;
	const uint32_t kinds = LuaToIntegerIfNumber(L, 4, value) ? uint32_t(uint64_t(value)) : 0;
	const PathContext* context = ContextOfUnit(unit);
	const uint32_t mask = context ? context->tunnel_mask : 0xFFFFFFFF;
	const uint32_t flags = context ? context->tunnel_flags : 0;
	const TunnelMap* tunnels = GetTunnelMap();
	TunnelRecord reference;
	const MOR::Point at = unit ? StoredSlabPos(unit) : MOR::InvalidPoint;
	if (!tunnels || !tunnels->Find(A, B, mask, flags, reference) || at == A) {
		LuaPushPoint(L, A);
		return 1;
	}
	auto special = [kinds](const TunnelRecord* tunnel) { return tunnel && (tunnel->type & kinds); };
	std::vector<MOR::Point> results{A}, outer{B, A}, inner;
	MOR::Point landing = MOR::InvalidPoint;
	for (size_t i = 1; i < outer.size(); ++i) {
		const MOR::Point from = outer[i];
		passslab::ForEachStep(VoxelOf(from), mask, true, [&](const MOR::Point& n, const TunnelRecord* tunnel) {
			if (n == B || Holds(outer, n))
				return;
			if (!special(tunnel)) {
				if (NearSlab(n, A))
					outer.push_back(n);
				return;
			}
			if (!NearSlab(n, B) || Holds(results, from) || uint32_t(tunnel->weight) > uint32_t(reference.weight))
				return;
			// Whether B is a walk (no special move) from the landing.
			inner.assign(1, n);
			bool found = false;
			for (size_t j = 0; j < inner.size() && !found; ++j)
				passslab::ForEachStep(VoxelOf(inner[j]), mask, true, [&](const MOR::Point& m, const TunnelRecord* step) {
					if (found || special(step))
						return;
					if (m == B)
						found = true;
					else if (NearSlab(m, B) && !Holds(inner, m))
						inner.push_back(m);
				});
			if (!found)
				return;
			results.push_back(from);
			if (from == at)
				landing = n;
		});
	}
	if (landing.IsValid()) {
		LuaPushPoint(L, WithStep(landing));
		return 1;
	}
	if (results.size() == 1) {
		LuaPushPoint(L, WithStep(A));
		return 1;
	}
	lua_createtable(L, int(results.size()), 0);
	for (size_t i = 0; i < results.size(); ++i) {
		LuaPushPoint(L, WithStep(results[i]));
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

constexpr luaL_Reg kCombatPathFunctions[] = {
	{"GetCombatPathPositions", l_GetCombatPathPositions},
	{"GetCombatPathDestinations", l_GetCombatPathDestinations},
	{"FindCombatPath", l_FindCombatPath},
	{"GetAlternateRoutesStartPoints", l_GetAlternateRoutesStartPoints},
};

void RegisterCombatPath(lua_State* L)
{
	for (const luaL_Reg& f : kCombatPathFunctions)
		lua_register(L, f.name, f.func);
}

LuaModuleRegistration s_combatPathRegistration("CombatPath", RegisterCombatPath);

} // namespace

} // namespace VEX

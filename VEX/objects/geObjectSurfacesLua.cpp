// What scripts learn of an entity state's surfaces without an object: the
// outline of its surfaces of one type, and one hash of its surface types.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "MOR/core/crHash.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

// Lexicographic order on x, then y, then z. It only has to be a consistent total order, because
// its one use is to decide which end of an edge comes first.
bool Less(const MOR::Point& a, const MOR::Point& b)
{
	if (a.x != b.x)
		return a.x < b.x;
	if (a.y != b.y)
		return a.y < b.y;
	return a.z < b.z;
}

// An undirected edge, its smaller end first.
struct Edge {
	MOR::Point a, b;
	// Two triangles that share an edge may run along it in opposite directions. Ordering the ends
	// gives both the same key: (5,0,0)-(2,0,0) and (2,0,0)-(5,0,0) both become a = (2,0,0), b =
	// (5,0,0).
	static Edge Of(const MOR::Point& p, const MOR::Point& q) { return Less(q, p) ? Edge{q, p} : Edge{p, q}; }
	friend bool operator==(const Edge&, const Edge&) = default;
};
// EdgeHash reads the raw bytes of the struct. Padding would let equal edges hash differently, so
// the size must stay that of six 32-bit coordinates.
static_assert(sizeof(Edge) == 24);

struct EdgeHash {
	size_t operator()(const Edge& e) const { return size_t(MOR::HashXXH64::Of(&e, sizeof e)); }
};

// Arguments counted without the trailing nils.
int CountArgs(lua_State* L)
{
	int count = lua_gettop(L);
	while (count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

} // namespace

void Entity::CalcSelectionShape(int32_t stateIdx, int32_t type, std::vector<MOR::Point>& points, uint64_t& hash) const
{
	points.clear();
	hash = 0;
	// Edges in the order they first appear, with their use counts.
	std::vector<std::pair<Edge, uint64_t>> edges;
	// Maps an edge to its position in the vector. The outline is built from the vector, so its
	// order never depends on the hash table's.
	std::unordered_map<Edge, size_t, EdgeHash> index;
	EnumStateSurfaces(stateIdx, type, [&](const MOR::Point& p0, const MOR::Point& p1, const MOR::Point& p2) {
		for (const Edge& e : {Edge::Of(p0, p1), Edge::Of(p1, p2), Edge::Of(p2, p0)}) {
			auto [at, added] = index.try_emplace(e, edges.size());
			if (added)
				edges.push_back({e, 0});
			++edges[at->second].second;
		}
		return true;
	});
	std::vector<Edge> pool;
	// An edge used once lies on the boundary. A quad made of triangles p0 p1 p2 and p0 p2 p3 uses
	// p0-p2 twice, which leaves the four outer edges.
	for (const auto& [edge, count] : edges)
		if (count < 2)
			pool.push_back(edge);
	// A closed surface has no boundary: no outline.
	if (pool.empty())
		return;
	points = {pool[0].a, pool[0].b};
	pool.erase(pool.begin());
	// Each pass appends the far end of one edge that touches the last point, then rescans, since
	// the erase shifts the indices. The walk ends when no remaining edge touches that point. A
	// closed outline ends with its first point repeated.
	for (bool joined = true; joined && !pool.empty();) {
		joined = false;
		for (size_t i = 0; i < pool.size(); ++i) {
			const MOR::Point last = points.back();
			if (pool[i].a == last)
				points.push_back(pool[i].b);
			else if (pool[i].b == last)
				points.push_back(pool[i].a);
			else
				continue;
			pool.erase(pool.begin() + ptrdiff_t(i));
			joined = true;
			break;
		}
	}
	// Twice the signed area in x and y. (0,0), (1,0), (0,1) gives 1 and keeps its order; the
	// opposite winding gives -1 and is reversed. This has to precede the hash, which depends on
	// the point order.
	int64_t area = 0;
	for (size_t i = 0; i < points.size(); ++i) {
		const MOR::Point& p = points[i];
		const MOR::Point& q = points[(i + 1) % points.size()];
		area += int64_t(p.x) * q.y - int64_t(q.x) * p.y;
	}
	if (area < 0)
		std::reverse(points.begin(), points.end());
	MOR::HashXXH64 h;
	for (const MOR::Point& p : points) {
		const int32_t xyz[3] = {p.x, p.y, p.z};
		h.Update(xyz, sizeof xyz);
	}
	hash = h.Digest();
}

void LuaPushPoints(lua_State* L, const std::vector<MOR::Point>& points)
{
	lua_createtable(L, int(points.size()), 0);
	for (size_t i = 0; i < points.size(); ++i) {
		LuaPushPoint(L, points[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
}

int l_GetSelectionShape(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetSelectionShape";
	const int count = CountArgs(L);
	Entity* entity = nullptr;
	// The type stays 7 when the script passes fewer than three arguments.
	int32_t state = 0, type = 7;
	const char* error = count < 2 ? ErrInvalidArgCount : LuaReadValue(L, 1, entity);
	if (!error)
		error = LuaReadArg(L, 2, state);
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, type);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	std::vector<MOR::Point> points;
	uint64_t hash = 0;
	entity->CalcSelectionShape(state, type, points, hash);
	LuaPushPoints(L, points);
	// The unsigned hash is cast to Lua's signed integer type, so scripts can see a negative
	// number.
	lua_pushinteger(L, lua_Integer(hash));
	return 2;
}

int l_GetSurfacesHash(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetSurfacesHash";
	const int count = CountArgs(L);
	Entity* entity = nullptr;
	StateIdx state;
	// All bits set: without a mask every surface type goes into the hash.
	int32_t mask = -1;
	const char* error = count < 1 ? ErrInvalidArgCount : LuaReadValue(L, 1, entity);
	// CountArgs drops only trailing nils, so a call with (entity, nil, 5) still counts three. The
	// nil test lets such a call keep the default state and pass a mask.
	if (!error && count >= 2 && !lua_isnil(L, 2))
		error = LuaReadValue(L, 2, state);
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, mask);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	const Entity::Mesh* mesh = entity->GetStateMesh(state.value);
	MOR::HashXXH64 h;
	for (int32_t t = 0; t < kNumSurfaceTypes; ++t)
		if (mask & (1 << t)) {
			// A state without a mesh contributes a zero for each selected type, so the digest
			// still covers as many values as the mask selects.
			const uint32_t typeHash = mesh ? mesh->m_surfaceHash[size_t(t)] : 0;
			h.UpdateValue(typeHash);
		}
	lua_pushinteger(L, lua_Integer(h.Digest()));
	return 1;
}

void RegisterSurfaceScriptFunctions(lua_State* L)
{
	lua_register(L, "GetSelectionShape", l_GetSelectionShape);
	lua_register(L, "GetSurfacesHash", l_GetSurfacesHash);
}

} // namespace VEX

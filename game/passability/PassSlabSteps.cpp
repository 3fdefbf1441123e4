// Step positions in an area: the places around a point where a unit could
// stand (the step points of slab and stair objects and the centres of
// terrain tiles), each once, optionally within a ring and a 2D or 3D cone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "lua/luaCore.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/Visibility.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

constexpr char kStepPositionsName[] = "VEX::l_GetStepPositionsInArea";
constexpr char kStepPositionsNoPos[] = "pos.IsValid()";
constexpr char kStepPositionsExpectedPoint[] = "Expected point";
// Half the diagonal of a slab tile: the cone's sides pass this far beside
// its axis at pos.
constexpr int64_t kConeHalfWidth = 848;
constexpr int64_t kConeOutside = 1100;

const MOR::StrID s_slabSpotName("Slab");

struct StepCone {
	bool on = false;
	MOR::Point direction;      // length 4096
	int32_t angle = 0;    // of the direction, 0..21599
	int32_t half = 0;     // half the opening
	MOR::Point apex;
};

struct StepQuery {
	MOR::Point pos;
	int64_t radius = 0, minRadius = 0;
	StepCone cone;
	bool spatial = false; // "cone3d": the vertical tests too
	MOR::Point reference; // of the ring and the bearings: the apex, else pos
	MOR::Box box;
	int32_t standing = 1300;
	int32_t threshold = 201;
};

// Found positions in the order they were found. A small area's few
// positions are searched in place; past kStepSetFrom a set takes over.
constexpr size_t kStepSetFrom = 48;

struct StepResults {
	std::vector<MOR::Point>& positions;
	std::vector<GameObject*>& objects;
	SlabPointSet set;

	bool Has(const MOR::Point& p) const
	{
		if (positions.size() < kStepSetFrom)
			return std::find(positions.begin(), positions.end(), p) != positions.end();
		return set.Contains(p);
	}
	void Add(const MOR::Point& p, GameObject* object)
	{
		positions.push_back(p);
		objects.push_back(object);
		if (positions.size() == kStepSetFrom)
			for (const MOR::Point& q : positions)
				set.Insert(q, 1);
		else if (positions.size() > kStepSetFrom)
			set.Insert(p, 1);
	}
};

uint64_t StepSquare(int64_t v) { return uint64_t(v * v); }

int32_t TerrainZ(const Terrain& terrain, const MOR::Point& p) { return terrain.GetHeight(p); }

// An integer argument: a number or a numeric text.
const char* ReadStepInt(lua_State* L, int index, int64_t& out)
{
	lua_Integer value;
	if (!LuaToIntegerOrText(L, index, value))
		return ErrExpectedNumber;
	out = int32_t(uint32_t(uint64_t(value)));
	return nullptr;
}

// Filter 1: the candidate's tile square comes within the radius of pos (in
// 3D too for "cone3d", over the gap between the standing intervals).
bool WithinStepRadius(const StepQuery& q, const MOR::Point& c, int32_t candidateZ)
{
	const int64_t nx = std::clamp<int64_t>(q.pos.x, int64_t(c.x) - 600, int64_t(c.x) + 599);
	const int64_t ny = std::clamp<int64_t>(q.pos.y, int64_t(c.y) - 600, int64_t(c.y) + 599);
	const uint64_t flat = StepSquare(nx - q.pos.x) + StepSquare(ny - q.pos.y);
	const uint64_t r2 = StepSquare(q.radius);
	if (flat > r2)
		return false;
	if (!q.spatial)
		return true;
	const int64_t a = candidateZ, b = q.pos.z;
	const int64_t gap = a + q.standing < b ? b - (a + q.standing) : b + q.standing < a ? a - (b + q.standing) : 0;
	return flat + StepSquare(gap) <= r2;
}

// Filter 2 up to the duplicate test: hidden objects, the ring and the cone.
bool PassesStepCone(const StepQuery& q, const Terrain& terrain, const MOR::Point& c, GameObject* object)
{
	if (object && c.IsValidZ() && IsCCMTHidden(object))
		return false;
	const int64_t rx = int64_t(c.x) - q.reference.x, ry = int64_t(c.y) - q.reference.y;
	if (q.minRadius > 0 && StepSquare(rx) + StepSquare(ry) < StepSquare(q.minRadius))
		return false;
	const StepCone& cone = q.cone;
	if (!cone.on)
		return true;
	const int32_t bearing = MOR::NormalizeAngle(MOR::Atan2(ry, rx));
	if (std::abs(AngleDiff(bearing, cone.angle)) > cone.half)
		return false;
	const int64_t px = int64_t(c.x) - q.pos.x, py = int64_t(c.y) - q.pos.y;
	if (StepSquare(px) + StepSquare(py) > StepSquare(kConeHalfWidth) && px * cone.direction.x + py * cone.direction.y < 0)
		return false;
	if (!q.spatial)
		return true;
	const int64_t pz = int64_t(c.IsValidZ() ? c.z : TerrainZ(terrain, c)) - q.pos.z;
	const int64_t d = int64_t(MOR::ISqrt64(StepSquare(px) + StepSquare(py) + StepSquare(pz)));
	if (d <= 0)
		return true;
	const int64_t dot = px * cone.direction.x + py * cone.direction.y + pz * cone.direction.z;
	const int32_t cosine = int32_t(std::clamp<int64_t>(dot / d, -4096, 4096));
	const int32_t off = 5400 - MOR::ASin(cosine);
	return d * MOR::Sin(cone.half - off) / 4096 + kConeOutside >= 0;
}

// The rest of filter 2: once only, and no slab just under the ground nor a
// terrain tile whose next level floor, just above it, is listed already.
void OfferStepCandidate(const StepQuery& q, const Terrain& terrain, StepResults& results, const MOR::Point& c,
						GameObject* object)
{
	if (!PassesStepCone(q, terrain, c, object) || results.Has(c))
		return;
	const int64_t t = TerrainZ(terrain, c);
	if (object && c.IsValidZ()) {
		if (t - c.z > 0 && t - c.z < q.threshold)
			return;
	} else if (!object) {
		const int64_t floor = (t + 699) / kSlabLevel * kSlabLevel;
		if (floor - t < q.threshold && results.Has({c.x, c.y, int32_t(floor)}))
			return;
	}
	results.Add(c, object);
}

bool InStepBox(const MOR::Box& box, const MOR::Point& c)
{
	if (c.x < box.min.x || c.x >= box.max.x || c.y < box.min.y || c.y >= box.max.y)
		return false;
	return !c.IsValidZ() || !box.HasZ() || (c.z >= box.min.z && c.z < box.max.z);
}

// The candidates of the slab and stair objects around the box.
void CollectObjectSteps(const StepQuery& q, const Terrain& terrain, StepResults& results)
{
	const int32_t grow = int32_t(FloorSlabMaxRadius.m_value);
	const MOR::Box area{{q.box.min.x - grow, q.box.min.y - grow, nInvalidZ},
						{q.box.max.x + grow, q.box.max.y + grow, nInvalidZ}};
	const int32_t stepType = SpotTypeFromName(g_SpotStep), slabType = SpotTypeFromName(s_slabSpotName);
	auto offer = [&](const MOR::Point& c, GameObject* object) {
		const int32_t z = c.IsValidZ() ? c.z : GetWalkableSurfaceZ(c);
		if (InStepBox(q.box, c) && WithinStepRadius(q, c, z))
			OfferStepCandidate(q, terrain, results, c, object);
	};
	MapEnumBox(
		area,
		[&](GameObject* object) {
			const Entity* entity = object->GetEntity();
			const int32_t state = int32_t(object->GetState());
			int32_t first = 0, end = 0;
			const CStaticClass* cls = object->GetStaticClass();
			if (cls && cls->IsKindOf({g_ClassStairSlab})) {
				if (entity)
					entity->FindSpotRange(state, stepType, first, end);
				MOR::Point c;
				if (first < end) {
					object->GetSpotPos(c, first);
				} else {
					const MOR::Point at = object->GetPos();
					c = {SlabCentre(at.x), SlabCentre(at.y), 0};
					c.z = (object->m_gameFlags & gofOnTerrain) || !at.IsValidZ() ? GetWalkableSurfaceZ(c)
																				 : at.z / kSlabLevel * kSlabLevel;
					c.z += int32_t(StairsStepOffsetDefault.m_value);
				}
				offer(c, object);
				return esContinue;
			}
			if (!entity)
				return esContinue;
			entity->FindSpotRange(state, slabType, first, end);
			const bool inclined = object->m_enumFlags & efInclinedSlab;
			for (int32_t spot = first; spot < end; ++spot) {
				MOR::Point s;
				object->GetSpotPos(s, spot);
				offer({SlabCentre(s.x), SlabCentre(s.y), inclined ? s.z : s.z / kSlabLevel * kSlabLevel}, object);
			}
			return esContinue;
		},
		efVisible | efPathSlab | efApplyToGrids, 0);
}

void CollectTerrainSteps(const StepQuery& q, const Terrain& terrain, StepResults& results)
{
	const int64_t x0 = (int64_t(q.box.min.x) + 599) / kSlabTile, y0 = (int64_t(q.box.min.y) + 599) / kSlabTile;
	const int64_t x1 = q.box.max.x / kSlabTile, y1 = q.box.max.y / kSlabTile;
	for (int64_t j = y0; j <= y1; ++j)
		for (int64_t i = x0; i <= x1; ++i) {
			const MOR::Point c{int32_t(i * kSlabTile + kSlabTile / 2), int32_t(j * kSlabTile + kSlabTile / 2), nInvalidZ};
			if (WithinStepRadius(q, c, q.spatial ? GetWalkableSurfaceZ(c) : 0))
				OfferStepCandidate(q, terrain, results, c, nullptr);
		}
}

} // namespace

void GetStepPositionsInArea(const StepArea& area, std::vector<MOR::Point>& positions, std::vector<GameObject*>& objects)
{
	passslab::AssertGameThread();
	positions.clear();
	objects.clear();
	const Terrain* terrain = GetTerrain();
	if (!terrain || !area.pos.IsValid())
		return;
	StepQuery q;
	q.pos = area.pos;
	if (!q.pos.IsValidZ())
		q.pos.z = TerrainZ(*terrain, q.pos);
	q.radius = area.radius;
	q.minRadius = area.minRadius;
	q.spatial = area.spatial;
	q.standing = int32_t(LOSStandingHeight.m_value);
	q.threshold = int32_t(SlabOccupyingTerrainStepPosThreshold.m_value);
	q.reference = q.pos;
	StepCone& cone = q.cone;
	if (area.coneAngle >= 0 && area.hasDirection) {
		MOR::Point direction = area.direction;
		if (q.spatial && !direction.IsValidZ())
			direction.z = 0;
		cone.on = true;
		cone.direction = direction;
		cone.angle = MOR::NormalizeAngle(MOR::Atan2(direction.y, direction.x));
		cone.half = area.coneAngle / 2;
		// The apex lies so far behind pos that the sides pass 848 beside it.
		const int64_t s = MOR::Sin(cone.half);
		const int64_t k = s == 0 ? 0 : MOR::DivRound(kConeHalfWidth * 4096, s);
		cone.apex = {int32_t(q.pos.x - direction.x * k / 4096), int32_t(q.pos.y - direction.y * k / 4096),
					 direction.IsValidZ() ? int32_t(q.pos.z - direction.z * k / 4096) : nInvalidZ};
		q.reference = cone.apex;
	}
	const int64_t grow = q.radius + 600;
	auto bound = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); };
	q.box = {{bound(q.pos.x - grow), bound(q.pos.y - grow), bound(q.pos.z - grow - q.standing)},
			 {bound(q.pos.x + grow), bound(q.pos.y + grow), bound(q.pos.z + grow)}};
	StepResults results{positions, objects, {}};
	CollectObjectSteps(q, *terrain, results);
	CollectTerrainSteps(q, *terrain, results);
}

int l_GetStepPositionsInArea(lua_State* L)
{
	int count = lua_gettop(L);
	while (count > 2 && lua_isnil(L, count))
		--count;
	StepArea area;
	int64_t coneAngle = -1;
	const MOR::Point* pos = LuaToPoint(L, 1);
	const char* error = count < 2 ? ErrInvalidArgCount : !pos ? kStepPositionsExpectedPoint : nullptr;
	if (!error)
		error = ReadStepInt(L, 2, area.radius);
	if (!error && count >= 3)
		error = ReadStepInt(L, 3, area.minRadius);
	if (!error && count >= 4)
		error = ReadStepInt(L, 4, coneAngle);
	const Terrain* terrain = GetTerrain();
	if (!error && !terrain)
		error = kPassSlabNoTerrain;
	if (!error && !pos->IsValid())
		error = kStepPositionsNoPos;
	if (error) {
		LuaReportArgError(L, kStepPositionsName, error, 1);
		return 0;
	}
	area.pos = *pos;
	if (!area.pos.IsValidZ())
		area.pos.z = TerrainZ(*terrain, area.pos);
	// A number as mode reads as its text, which is never "cone3d".
	area.spatial = lua_type(L, 6) == LUA_TSTRING && std::strcmp(lua_tostring(L, 6), "cone3d") == 0;
	area.coneAngle = int32_t(coneAngle);
	if (coneAngle >= 0) {
		// The direction before anything is built: a bad one raises. One
		// toward pos itself gives no cone.
		if (lua_type(L, 5) == LUA_TNUMBER) {
			const int32_t a = int32_t(lua_tointeger(L, 5));
			area.direction = {MOR::Sin(a + 5400), MOR::Sin(a), 0};
		} else {
			MOR::Point target = LuaCheckPoint(L, 5);
			if (!target.IsValidZ())
				target.z = TerrainZ(*terrain, target);
			area.hasDirection = !(target == area.pos);
			area.direction = {target.x - area.pos.x, target.y - area.pos.y, target.z - area.pos.z};
			if (area.hasDirection)
				area.direction.SetLen(4096);
		}
	}
	std::vector<MOR::Point> positions;
	std::vector<GameObject*> objects;
	GetStepPositionsInArea(area, positions, objects);

	const int n = int(positions.size());
	lua_createtable(L, n, 0);
	lua_createtable(L, n, 0);
	for (int i = 0; i < n; ++i) {
		LuaPushPoint(L, positions[size_t(i)]);
		lua_rawseti(L, -3, i + 1);
		if (objects[size_t(i)])
			PushCObject(L, objects[size_t(i)]);
		else
			lua_pushboolean(L, 0);
		lua_rawseti(L, -2, i + 1);
	}
	return 2;
}

} // namespace VEX

// How expensive a part of the map is to draw: the geometry of the objects in
// a box, in proportion to the part of their footprint inside it, what of it
// casts sun shadows, and what the point and spot lights near it touch.
#include <algorithm>
#include <array>
#include <vector>

#include "MOR/math/crBox.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/world/geTerrain.h"
#include "game/tactics/GameSpecific.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr char kNoMap[] = "terrain";
constexpr char kExpectedTable[] = "Expected table";
constexpr int32_t kStatsReach = 10000; // objects this far outside the box are visited
// Like kLightConeWord, this is an index into m_dwCustom, the word array of a light's custom data
// record.
constexpr int kLightRadiusWord = 4;
constexpr int kLightConeWord = 10;

// A light copied out of its object once per query, so the object pass can test many objects
// against it without asking the light again.
struct BoxLight {
	MOR::Point pos; // no z when the light follows the ground
	int32_t radius;
	int32_t cone = 0;     // spot lights: the cone angle word
	MOR::Point direction; // spot lights: the beam, length 4096
};

// The two kinds are kept apart because they count differently: a point light adds 3 for an object
// in its reach, a spot light adds 1 and only after a cone test.
struct BoxLights {
	std::vector<BoxLight> points, spots;
};

// The stored z of an object on the terrain is dropped here and later filled in from the terrain by
// StatsWithHeight.
MOR::Point StatsGroundPos(const GameObject* object)
{
	MOR::Point p = object->GetPos();
	if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
		p.z = MOR::nInvalidZ;
	return p;
}

MOR::Point StatsWithHeight(const Terrain& terrain, MOR::Point p)
{
	if (!p.IsValidZ())
		p.z = terrain.GetHeight(p);
	return p;
}

// Squared distance, 3D when both have a z.
uint64_t StatsDist2(const MOR::Point& a, const MOR::Point& b)
{
	// The differences are widened before squaring: coordinates 100000 apart already give
	// 10000000000, which 32 bits cannot hold.
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
	if (a.IsValidZ() && b.IsValidZ()) {
		const int64_t dz = int64_t(a.z) - b.z;
		d2 += uint64_t(dz * dz);
	}
	return d2;
}

// A direction of length 4096 (2D without a z at either end).
MOR::Point StatsDirection(const MOR::Point& from, const MOR::Point& to)
{
	MOR::Point d{to.x - from.x, to.y - from.y, 0};
	if (from.IsValidZ() && to.IsValidZ()) {
		d.z = to.z - from.z;
		MOR::NormalizeAxis(d);
	} else {
		MOR::NormalizeAxis2D(d.x, d.y);
	}
	return d;
}

// Gives count * area / footprint rounded to the nearest whole number, so 3 vertices with half the
// footprint inside give (3 * 1 + 1) / 2 = 2. The footprint must be above 0, which the caller's
// check of R ensures.
int64_t StatsScaled(int32_t count, int64_t area, int64_t footprint)
{
	const int64_t numerator = int64_t(count) * area;
	return (numerator + footprint / 2) / footprint; // both positive: halves round up
}

// Walks the whole map rather than the box's surroundings, because how far a light reaches is known
// only from its own record and a strong one may stand far away.
void CollectBoxLights(const MOR::Box& box, BoxLights& out)
{
	auto collect = [&](GameObject* object) {
		const bool spot = IsObjKindOf(object, g_ClassSpotLight);
		if (!spot && !IsObjKindOf(object, g_ClassPointLight))
			return esContinue;
		const ComponentCustomData* data = object->GetComponentCustomData();
		if (!data)
			return esContinue;
		BoxLight light{StatsGroundPos(object), int32_t(data->m_dwCustom[kLightRadiusWord]), 0, {}};
		// The comparison is strict: a light of radius 5000 needs a squared distance below
		// 25000000, so one that just touches the box is left out.
		if (box.Dist2D2(light.pos) >= uint64_t(int64_t(light.radius) * light.radius))
			return esContinue;
		if (!spot) {
			out.points.push_back(light);
			return esContinue;
		}
		light.cone = int32_t(data->m_dwCustom[kLightConeWord]);
		MOR::Point up;
		int32_t heading = 0;
		object->GetOrientation(up, heading);
		// The beam runs against the object's up axis, hence the three negations.
		light.direction = {-up.x, -up.y, -up.z};
		if (light.direction.IsValidZ())
			MOR::NormalizeAxis(light.direction);
		else
			MOR::NormalizeAxis2D(light.direction.x, light.direction.y);
		out.spots.push_back(light);
		return esContinue;
	};
	// The outside cell is not one of the grid's cells, so lights in it would be missed without
	// this separate call.
	MapOutsideCell().Enum(collect, efAlive, 0xFFFFFFFF);
	const MapGrid& grid = GetMapGrid();
	if (grid.cells)
		for (int64_t i = 0; i < int64_t(grid.width) * grid.height; ++i)
			grid.cells[i].Enum(collect, efAlive, 0xFFFFFFFF);
}

// Adds to c in four groups of three (count, vertices, triangles): 0 to 2 for visible objects, 3 to
// 5 for sun shadow casters, 6 to 8 for point lights and 9 to 11 for spot lights. The values are
// added to what c holds, so the caller must zero it first.
void AccumulateBoxRenderingStats(const MOR::Box& box, const std::vector<MOR::StrID>& excluded, const BoxLights& lights,
								 const Terrain& terrain, std::array<int64_t, 12>& c)
{
	// An object standing outside can still reach into the box. The widened box finds such objects,
	// and the overlap test below drops those that do not reach it.
	MOR::Box reach = box;
	reach.min.x -= kStatsReach, reach.min.y -= kStatsReach;
	reach.max.x += kStatsReach, reach.max.y += kStatsReach;
	// A missing z is left as it is, since shifting the marker value would turn it into an ordinary
	// height.
	if (reach.min.IsValidZ())
		reach.min.z -= kStatsReach;
	if (reach.max.IsValidZ())
		reach.max.z += kStatsReach;
	auto accumulate = [&](GameObject* object) {
		const Entity* entity = object->GetEntity();
		if (!entity || (!excluded.empty() && object->IsKindOfAny(excluded)))
			return esContinue;
		MOR::Point C;
		int32_t R = 0;
		const int32_t state = object->GetStateIndex();
		object->GetBSphere(state, C, R);
		// The overlap of the sphere's bounding square with the box. With a box from x 0 to 10000,
		// C.x 9000 and R 2000, this is min(11000, 10000) - max(0, 7000) = 3000 of the square's
		// 4000.
		const int64_t w = std::min(int64_t(C.x) + R, int64_t(box.max.x)) - std::max(int64_t(box.min.x), int64_t(C.x) - R);
		const int64_t h = std::min(int64_t(C.y) + R, int64_t(box.max.y)) - std::max(int64_t(box.min.y), int64_t(C.y) - R);
		// A zero or negative overlap means the object is not in the box, and an R of 0 would make
		// the footprint a zero divisor.
		if (w <= 0 || h <= 0 || R <= 0)
			return esContinue;
		const auto* data = static_cast<const BT::StateRenderData*>(BT::BuildStateRenderData(*entity, state, false, false));
		if (!data || data->m_lods.empty())
			return esContinue;
		// Objects flagged for the lower level of detail are counted with the last mesh of the
		// list, all others with the first.
		const size_t lod = (object->m_gameFlags & gofLowerLOD) ? data->m_lods.size() - 1 : 0;
		const BT::BTMesh* mesh = data->m_lods[lod].m_mesh.Get();
		if (!mesh)
			return esContinue;
		// The footprint in 64 bits: large spheres would overflow 4 R R.
		const int64_t footprint = 4 * int64_t(R) * R;
		// With w 3000, h 4000 and R 2000 the area is 12000000 of 16000000, so a mesh of 1000
		// vertices counts as 750.
		const int64_t V = StatsScaled(mesh->GetNumVertices(), w * h, footprint);
		const int64_t T = StatsScaled(mesh->GetNumTris(), w * h, footprint);
		// The two flags are tested independently, so an object with both is counted in both
		// groups.
		if (object->m_enumFlags & efVisible)
			c[0] += 1, c[1] += V, c[2] += T;
		if (object->m_enumFlags & efSunShadow)
			c[3] += 1, c[4] += V, c[5] += T;
		// Light reach is measured from the object's own position, while the cone test below aims
		// at its bounding sphere's centre and corners.
		const MOR::Point P = StatsWithHeight(terrain, StatsGroundPos(object));
		for (const BoxLight& light : lights.points) {
			const int64_t reachR = int64_t(R) + light.radius;
			if (StatsDist2(P, StatsWithHeight(terrain, light.pos)) < uint64_t(reachR * reachR))
				c[6] += 3, c[7] += 3 * V, c[8] += 3 * T;
		}
		for (const BoxLight& light : lights.spots) {
			const MOR::Point L = StatsWithHeight(terrain, light.pos);
			const int64_t reachR = int64_t(R) + light.radius;
			if (StatsDist2(P, L) >= uint64_t(reachR * reachR))
				continue;
			int16_t sine, cosine;
			MOR::SinCos(light.cone * 30, sine, cosine);
			const int64_t threshold = int64_t(cosine) * MOR::nFixedOne;
			// The centre, the cube's two far corners, then its other six.
			const MOR::Point targets[9] = {C,
										   {C.x - R, C.y - R, C.z - R}, {C.x + R, C.y + R, C.z + R},
										   {C.x + R, C.y - R, C.z - R}, {C.x - R, C.y + R, C.z - R},
										   {C.x + R, C.y + R, C.z - R}, {C.x - R, C.y - R, C.z + R},
										   {C.x + R, C.y - R, C.z + R}, {C.x - R, C.y + R, C.z + R}};
			// One target inside the cone is enough, so an object counts at most once for each spot
			// light.
			const bool inCone = std::any_of(std::begin(targets), std::end(targets), [&](const MOR::Point& t) {
				const MOR::Point d = StatsDirection(L, C.IsValidZ() ? t : MOR::Point{t.x, t.y, MOR::nInvalidZ});
				MOR::Point beam = light.direction;
				// When either end lacks a z the direction to the target is flat, so the beam is
				// flattened and normalized again to keep the dot product comparable with the
				// threshold.
				if (!L.IsValidZ() || !C.IsValidZ()) {
					beam.z = 0;
					MOR::NormalizeAxis2D(beam.x, beam.y);
				}
				return int64_t(d.x) * beam.x + int64_t(d.y) * beam.y + int64_t(d.z) * beam.z > threshold;
			});
			if (inCone)
				c[9] += 1, c[10] += V, c[11] += T;
		}
		return esContinue;
	};
	MapEnumBox(reach, accumulate, efAlive, efVisible | efSunShadow);
}

} // namespace

// Script function taking a box and an optional list of class names to leave out. It returns the
// twelve counters in the order of c, a single false for bad arguments, or nothing when there is no
// terrain.
int l_GetBoxRenderingStats(lua_State* L)
{
	MOR::Box box;
	std::vector<MOR::StrID> excluded;
	const int count = lua_gettop(L);
	const char* error = count < 1 || count > 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, box);
	// An explicit nil as second argument is accepted and excludes nothing.
	if (!error && count == 2 && !lua_isnil(L, 2))
		error = lua_istable(L, 2) ? LuaReadValue(L, 2, excluded) : kExpectedTable;
	if (error) {
		LuaReportArgError(L, "VEX::l_GetBoxRenderingStats", error, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	const Terrain* terrain = GetTerrain();
	if (!terrain) {
		LuaReportArgError(L, "VEX::l_GetBoxRenderingStats", kNoMap, 1);
		return 0;
	}
	// The lights are gathered once, before the object pass that tests each object against them.
	BoxLights lights;
	CollectBoxLights(box, lights);
	std::array<int64_t, 12> counters{};
	AccumulateBoxRenderingStats(box, excluded, lights, *terrain, counters);
	for (int64_t value : counters)
		lua_pushinteger(L, int32_t(value));
	return 12;
}

} // namespace VEX

// Stealth voxels: light and tall-grass flags per voxel, their cache and the
// position walk of ForEachStealthParamVoxel.
#include "game/tactics/StealthVoxels.h"

#include <algorithm>
#include <cmath>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVolume.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Covers.h"

namespace VEX {

namespace {

constexpr int64_t kDefaultLightTestPoints = 5;
constexpr float kDefaultThresholdPerTestPoint = 24.0f;
// The segment buffers hold this many test segments.
constexpr int32_t kMaxLightTestPoints = 10;
constexpr int32_t kStealthSpotType = 0x100000; // spot type 0
constexpr char kStealthNoTerrain[] = "pTerrain";
// The light custom data: words of the CustomData record.
constexpr int kLightRadiusWord = 4;
constexpr int kLightFlagsWord = 9;
constexpr int kLightConeWord = 10;
constexpr int kLightShareWord = 11;
// A light counts inside volumes only with this bit and outside them only with the next one, so a
// light with neither never adds to a voxel.
constexpr uint32_t kLightInsideVolumes = 1u << 3;
constexpr uint32_t kLightOutsideVolumes = 1u << 4;
constexpr uint32_t kLightOptionalCounts = 1u << 11;
// The stealth positions' z range when a walk box has none: 112200 above the
// pass-grid origin value.
constexpr int32_t kStealthWalkHeight = 112200;

// Cached flags were worked out with the old settings, so a change to one of these variables
// empties the whole cache.
void OnStealthTuningChanged(LuaVar*) { ClearStealthCache(); }

// Packed stance position (stance 0) -> stealth flags.
MOR::FlatHashMap<uint32_t, int32_t> s_stealthCache;

} // namespace

LuaInt vsLightTestPoints("const.vsLightTestPoints", kDefaultLightTestPoints, OnStealthTuningChanged);
LuaInt vsLightMaxDist("const.vsLightMaxDist", 20000, OnStealthTuningChanged);
LuaInt vsGrassMaxDist("const.vsGrassMaxDist", 3000, OnStealthTuningChanged);
LuaInt vsInsideVolumeZOffset("const.vsInsideVolumeZOffset", 100, OnStealthTuningChanged);
LuaInt vsCrouchedUnitHeight("const.vsCrouchedUnitHeight", 1200, OnStealthTuningChanged);
LuaInt vsConstantLightIntensity("const.vsConstantLightIntensity", 15, OnStealthTuningChanged);
LuaFloat vsMinLightDistanceSquared("const.vsMinLightDistanceSquared", 0.1f, OnStealthTuningChanged);
LuaFloat vsIlluminationThresholdPerLightTestPoint("const.vsIlluminationThresholdPerLightTestPoint",
												  kDefaultThresholdPerTestPoint, OnStealthTuningChanged);
// The default is 5 test points times 24, so 120.
LuaFloat vsIlluminationThreshold("const.vsIlluminationThreshold",
								 float(kDefaultLightTestPoints) * kDefaultThresholdPerTestPoint, OnStealthTuningChanged);
LuaFloat vsIntensityEquivalenceDistance("const.vsIntensityEquivalenceDistance", 5000.0f, OnStealthTuningChanged);
LuaBool VoxelStealthParamsDebug("bt.VoxelStealthParamsDebug", false, OnStealthTuningChanged);
LuaBool VoxelStealthParamsDebugCacheCleared("bt.VoxelStealthParamsDebugCacheCleared", false);
// The two flag values are combined with a bitwise or, so by default a voxel that is both grassy
// and lit gives 3.
LuaInt vsFlagTallGrass("const.vsFlagTallGrass", 1);
LuaInt vsFlagIlluminated("const.vsFlagIlluminated", 2);

namespace {

// Attached means both that the object is not a root and that it has a parent.
bool IsAttachedLight(GameObject* light) { return !(light->m_enumFlags & efRoot) && light->GetParent(); }

// The first spot of type 0 of an attached light's state, or -1.
int32_t LightSpot(GameObject* light)
{
	const Entity* entity = light->GetEntity();
	if (!entity)
		return -1;
	int32_t first = 0, end = 0;
	// The range is half open, so equal ends mean that the state has no such spot.
	entity->FindSpotRange(light->GetStateIndex(), kStealthSpotType, first, end);
	return first < end ? first : -1;
}

// Fills loc only when it returns true. The phase is taken at the same object time that is passed
// to GetSpotLoc, so both describe one moment.
bool LightSpotLoc(GameObject* light, GameObject::SpotLoc& loc)
{
	const int32_t spot = LightSpot(light);
	if (spot < 0)
		return false;
	const int32_t time = light->GetObjectTime();
	int32_t duration = 0;
	const int32_t phase = light->GetAnimPhase(0, time, duration);
	return light->GetSpotLoc(light->GetStateIndex(), phase, spot, loc, time, true, false);
}

// Whether the light object and, when attached, the root of its chain are
// visible.
bool IsLightShown(GameObject* light)
{
	if (!(light->m_enumFlags & efVisible))
		return false;
	if (light->m_enumFlags & efRoot)
		return true;
	// Only the light and the last object reached are tested; a hidden object between them does not
	// hide the light.
	GameObject* reached = light;
	// The step limit ends the walk even if the parent links never arrive at a root.
	for (int32_t steps = 0; steps < 1024; ++steps) {
		if (reached->m_enumFlags & efRoot)
			break;
		GameObject* parent = reached->GetParent();
		if (!parent)
			break;
		reached = parent;
	}
	return reached->m_enumFlags & efVisible;
}

// Essential objects always count, optional ones only when the light carries the extra bit, and
// objects of other detail classes never.
bool DetailClassCounts(uint64_t gameFlags, uint32_t lightFlags)
{
	const uint64_t detail = gameFlags & gofDetailClassMask;
	return detail == gofDetailClassEssential || (detail == gofDetailClassOptional && (lightFlags & kLightOptionalCounts));
}

int32_t TerrainHeightAt(int32_t x, int32_t y)
{
	const Terrain* terrain = GetTerrain();
	return terrain ? terrain->GetHeight({x, y, MOR::nInvalidZ}) : 0;
}

// Calls fn for the objects of the flags within radius of p in 2D, or, for a
// radius of 0 or less, for those of p's own map cell.
template <class Fn>
void EnumStealthSources(const MOR::Point& p, int64_t radius, uint32_t flags, Fn&& fn)
{
	if (radius > 0) {
		// The distance setting is 64 bits wide but the circle takes 32, so larger values are
		// capped instead of wrapping.
		MapEnumCircle({p, int32_t(std::min<int64_t>(radius, INT32_MAX))}, fn, 0, flags);
	} else if (MapCell* cell = MapGetCell(p)) {
		cell->Enum(fn, efAlive, flags);
	}
}

// Whether the box holds g: min <= g < max in x and y, and in z unless g or
// the box lacks a z there.
bool GrassHolds(const MOR::Box& box, const MOR::Point& g)
{
	if (g.x < box.min.x || g.x >= box.max.x || g.y < box.min.y || g.y >= box.max.y)
		return false;
	if (!g.IsValidZ() || !box.min.IsValidZ() || !box.max.IsValidZ())
		return true;
	return box.min.z <= g.z && g.z < box.max.z;
}

// Grass is tested at the height of a crouched unit: a voxel at z 7000 is looked up at 8200 by
// default, so grass whose box ends at 8000 does not hide it.
MOR::Point GrassPoint(const MOR::Point& v)
{
	return {v.x, v.y, v.IsValidZ() ? int32_t(v.z + vsCrouchedUnitHeight.m_value) : v.z};
}

float Threshold() { return vsIlluminationThreshold.m_value; }

} // namespace

// An attached light shines from its spot on the model, so that position is preferred. Without such
// a spot the object's own position is used.
MOR::Point GetLightWorldPos(GameObject* light)
{
	GameObject::SpotLoc loc;
	if (IsAttachedLight(light) && LightSpotLoc(light, loc))
		return loc.pos;
	MOR::Point pos = light->GetPos();
	// The invalid position is left whole, since dropping its z could make it look like a real
	// place.
	if ((light->m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos))
		pos.z = MOR::nInvalidZ;
	return pos;
}

// Returns the spot's orientation for an attached light and the object's own otherwise. Both
// callers of the beam direction treat the opposite of up as forward.
void GetLightWorldAxis(GameObject* light, MOR::Point& up, int32_t& heading)
{
	GameObject::SpotLoc loc;
	if (!IsAttachedLight(light) || !LightSpotLoc(light, loc)) {
		light->GetOrientation(up, heading);
		return;
	}
	int16_t sine, cosine;
	MOR::SinCos(loc.angle, sine, cosine);
	// The spot's rotation is applied to the vertical axis to get up, and to the x axis below to
	// get the heading.
	up = MOR::RotateAxisFixed({0, 0, 4096}, loc.axis, sine, cosine);
	const MOR::Point x = MOR::RotateAxisFixed({4096, 0, 0}, loc.axis, sine, cosine);
	heading = MOR::Atan2(x.y, x.x);
	// Brings the angle into a single turn of 21600 units, so -5400 becomes 16200.
	if (heading < 0)
		heading += 21600;
}

// The point is raised by the volume offset before the test, so with the default of 100 a voxel at
// z 700 is looked up at 800. One volume holding it is enough for false.
bool IsOutsideVolumes(const MOR::Point& p)
{
	// The sum is formed first, also for a point without z.
	const int32_t z = int32_t(uint32_t(p.z) + uint32_t(vsInsideVolumeZOffset.m_value));
	for (uint32_t handle : g_VolumeList) {
		// The list may hold handles that no longer give an object; those are passed over.
		const GameObject* object = LiveVolumeObject(handle);
		if (!object)
			continue;
		const MOR::Box& b = object->GetComponentVolume()->m_box;
		// The upper edges are exclusive, so a point on the border of two adjoining volumes belongs
		// to one of them only.
		if (p.x < b.min.x || p.x >= b.max.x || p.y < b.min.y || p.y >= b.max.y)
			continue;
		if (z == MOR::nInvalidZ || !b.min.IsValidZ() || !b.max.IsValidZ() || (b.min.z <= z && z < b.max.z))
			return false;
	}
	return true;
}

// Looks at the light's setup alone. Visibility, distance, cone and obstacles are left to
// GetLightStealthIntensity.
bool IsLightSetupToAffectStealth(const GameObject* light)
{
	const ComponentCustomData* data = light->GetComponentCustomData();
	return data && DetailClassCounts(light->m_gameFlags, data->m_dwCustom[kLightFlagsWord]);
}

// Returns -1 for a light that cannot count at this point, otherwise the intensity H times the
// number of unblocked test segments. The cheap refusals come first and the collision query last.
// Callers must not add the -1 to a sum.
float GetLightStealthIntensity(GameObject* light, bool outside, const MOR::Point& p)
{
	const ComponentCustomData* data = light->GetComponentCustomData();
	if (!data)
		return -1;
	if ((light->m_gameFlags & gofIsBoneAttach) || !(light->m_gameFlags & gofSyncObject))
		return -1;
	if (!IsLightShown(light))
		return -1;
	const uint32_t lightFlags = data->m_dwCustom[kLightFlagsWord];
	if (!DetailClassCounts(light->m_gameFlags, lightFlags))
		return -1;
	// The caller says whether the point is outside the volumes, which lets it work that out once
	// for many lights.
	if (!(lightFlags & (outside ? kLightOutsideVolumes : kLightInsideVolumes)))
		return -1;
	MOR::Point L = GetLightWorldPos(light);
	if (!L.IsValidZ())
		L.z = TerrainHeightAt(L.x, L.y);

	// A point without z is measured in 2D, with dz 0.
	const int64_t dx = int64_t(p.x) - L.x, dy = int64_t(p.y) - L.y, dz = p.IsValidZ() ? int64_t(p.z) - L.z : 0;
	const int64_t d2 = dx * dx + dy * dy + dz * dz;
	const uint64_t radius = data->m_dwCustom[kLightRadiusWord];
	// A point exactly at the radius is already out of reach.
	if (uint64_t(d2) >= radius * radius)
		return -1;

	if (light->m_enumFlags & efVsSpotLight) {
		MOR::Point up;
		int32_t heading;
		GetLightWorldAxis(light, up, heading);
		// The light shines against its up axis, while dir runs from the light to the point. A
		// large dot product therefore means that the point lies near the middle of the beam.
		MOR::Point forward{-up.x, -up.y, -up.z};
		MOR::Point dir{int32_t(dx), int32_t(dy), int32_t(dz)};
		int64_t dot;
		// Both vectors are normalized the same way, in 3D or flat, so that their dot product can
		// be compared with the cosine below.
		if (p.IsValidZ()) {
			MOR::NormalizeAxis(dir);
			MOR::NormalizeAxis(forward);
			dot = int64_t(dir.x) * forward.x + int64_t(dir.y) * forward.y + int64_t(dir.z) * forward.z;
		} else {
			MOR::NormalizeAxis2D(dir.x, dir.y);
			MOR::NormalizeAxis2D(forward.x, forward.y);
			dot = int64_t(dir.x) * forward.x + int64_t(dir.y) * forward.y;
		}
		int16_t sine, cosine;
		// With 21600 units to a turn, a cone word of 90 gives 2700, which is 45 degrees to either
		// side of the beam. The cosine is then about 2896 on a scale of 4096, and the dot product
		// must reach 2896 * 4096.
		MOR::SinCos(int32_t(data->m_dwCustom[kLightConeWord] * 30), sine, cosine);
		if (dot < int64_t(cosine) * 4096)
			return -1;
	}

	// The brightness is the top byte of the first custom word, so it runs from 0 to 255.
	const float brightness = float(data->m_dwCustom[0] >> 24);
	// The share from 0 to 1 that falls off with the squared distance; the rest falls off with the
	// plain distance.
	const float E = float(data->m_dwCustom[kLightShareWord] >> 8 & 0xFF) / 255.0f;
	const float F = vsIntensityEquivalenceDistance.m_value;
	// A light at the point itself: the minimum keeps both terms finite.
	const float dist2 = d2 == 0 ? float(vsMinLightDistanceSquared.m_value) : float(d2);
	// At distance F both terms equal the brightness. For brightness 100, F 5000 and a distance of
	// 10000, a share of 0 gives about 100 * 0.5 + 15 = 65, and a share of 1 gives 100 * 0.25 + 15
	// = 40. Five clear segments of the first kind add up to 325, above the default threshold of
	// 120.
	const float H = brightness * ((1 - E) * F / std::sqrt(float(d2) + vsMinLightDistanceSquared.m_value) +
								  E * F * F / dist2) +
					float(vsConstantLightIntensity.m_value);

	// The upper limit keeps the segments within the two arrays below, and the lower one keeps the
	// next division from dividing by zero.
	const int32_t n = int32_t(std::clamp<int64_t>(vsLightTestPoints.m_value, 1, kMaxLightTestPoints));
	// With the defaults the step is 1200 / 5 = 240, so the segments end 240, 480, 720, 960 and
	// 1200 above the base.
	const int32_t step = int32_t(vsCrouchedUnitHeight.m_value / n);
	MOR::Point points[2 * kMaxLightTestPoints];
	MOR::Point hits[kMaxLightTestPoints];
	// A point without z is tested from the light's own height upwards.
	const int32_t base = p.IsValidZ() ? p.z : L.z;
	for (int32_t i = 0; i < n; ++i) {
		// Each segment takes two neighbouring entries, the light first and the test point after
		// it.
		points[2 * i] = L;
		points[2 * i + 1] = {p.x, p.y, base + (i + 1) * step};
	}
	CollisionQuery query;
	query.m_flags = cqfSingleResult | cqfFrontAndBack | cqfResultIfStartInside;
	query.m_maskAny = cmTerrain | cmObstruction;
	const int32_t blocked = CollideSegmentList(points, 2 * n, hits, query, nullptr, 0);
	// A partly covered voxel gets a proportional share: with 2 of 5 segments blocked it receives 3
	// * H, and with all blocked 0.
	return float(n - std::min(blocked, n)) * H;
}

MOR::Box GetObjectWorldBox(GameObject* object)
{
	const Entity* entity = object->GetEntity();
	// An object whose entity is missing or lacks its current state gets its box from the geometry
	// service instead of from itself.
	if (!entity || object->GetState() == InvalidState || !entity->GetState(int32_t(object->GetState()), true))
		return ObjectGeometry().GetObjectBBox(object);
	MOR::Box box;
	object->GetObjectBBox(box);
	return box;
}

// Moves a position to the point its voxel is judged at: the slab centre in x and y, and z cut to a
// multiple of kSlabLevel. Without a z the terrain height at the centre is used, uncut.
MOR::Point GetStealthVoxel(const MOR::Point& p)
{
	const int32_t x = SlabCentre(p.x), y = SlabCentre(p.y);
	return {x, y, p.IsValidZ() ? p.z / kSlabLevel * kSlabLevel : TerrainHeightAt(x, y)};
}

// Answers from the cache when it can; otherwise it sums the lights, looks for grass and stores the
// result. The stored flags stay valid until the cache is cleared or the entry erased.
int32_t GetVoxelStealthFlags(const MOR::Point& p)
{
	if (p.x == INT32_MIN || p.y == INT32_MIN)
		return 0;
	// The key is made from the position as given, before it is moved to the voxel centre, so a
	// position without z has an entry of its own.
	const uint32_t key = PackStancePos(p, 0);
	// The lookup gives a pointer, so a stored 0 is a hit too and dark, bare voxels are not
	// computed again.
	if (const int32_t* cached = s_stealthCache.Find(key))
		return *cached;
	// This 0 is not cached, so the same position is worked out properly once there is a terrain.
	if (!GetTerrain())
		return 0;
	const MOR::Point v = GetStealthVoxel(p);
	const bool outside = IsOutsideVolumes(v);
	int32_t flags = 0;
	float sum = 0;
	EnumStealthSources(v, vsLightMaxDist.m_value, efVsPointLight | efVsSpotLight, [&](GameObject* light) {
		const float i = GetLightStealthIntensity(light, outside, v);
		if (i > 0)
			sum += i;
		// The sum must exceed the threshold, not just reach it. With 120, two lights of 65 give
		// 130 and end the search, so further lights cost no collision queries.
		if (sum > Threshold()) {
			flags |= int32_t(vsFlagIlluminated.m_value);
			return esStop;
		}
		return esContinue;
	});
	const MOR::Point g = GrassPoint(v);
	EnumStealthSources(v, vsGrassMaxDist.m_value, efVsGrass, [&](GameObject* grass) {
		if (!GrassHolds(GetObjectWorldBox(grass), g))
			return esContinue;
		// A single patch of grass around the point decides the flag, so the search ends here.
		flags |= int32_t(vsFlagTallGrass.m_value);
		return esStop;
	});
	s_stealthCache[key] = flags;
	return flags;
}

// Differs from the normal query in three ways: the position is used as given instead of being
// moved to a voxel centre, every source is visited without an early stop, and a cached value is
// not read. The result still replaces the cache entry under the caller's key.
int32_t GetVoxelStealthFlagsDebug(const MOR::Point& p, uint32_t key)
{
	const bool outside = IsOutsideVolumes(p);
	float sum = 0;
	EnumStealthSources(p, vsLightMaxDist.m_value, efVsPointLight | efVsSpotLight, [&](GameObject* light) {
		const float i = GetLightStealthIntensity(light, outside, p);
		if (i > 0)
			sum += i;
		return esContinue;
	});
	int32_t flags = sum > Threshold() ? int32_t(vsFlagIlluminated.m_value) : 0;
	const MOR::Point g = GrassPoint(p);
	bool grassy = false;
	EnumStealthSources(p, vsGrassMaxDist.m_value, efVsGrass, [&](GameObject* grass) {
		grassy = grassy || GrassHolds(GetObjectWorldBox(grass), g);
		return esContinue;
	});
	if (grassy)
		flags |= int32_t(vsFlagTallGrass.m_value);
	s_stealthCache[key] = flags;
	return flags;
}

// Returns the index of the first light that lights the voxel by itself, or -1. Intensities are not
// added up, so two lights of 70 give -1 here although GetVoxelStealthFlags would count their 140
// as lit.
int32_t FindIlluminatingLight(const MOR::Point& p, const std::vector<GameObject*>& lights)
{
	if (!GetTerrain())
		return -1;
	const MOR::Point v = GetStealthVoxel(p);
	const bool outside = IsOutsideVolumes(v);
	for (size_t i = 0; i < lights.size(); ++i)
		if (lights[i] && lights[i]->IsAlive() && GetLightStealthIntensity(lights[i], outside, v) > Threshold())
			return int32_t(i);
	return -1;
}

void ClearStealthCache() { s_stealthCache.Clear(); }

size_t StealthCacheSize() { return s_stealthCache.Size(); }

// Compares in the units of the packed keys, so every entry whose voxel lies between the two packed
// corners is dropped, both ends included.
void EraseStealthCacheBox(const MOR::Box& box)
{
	const uint32_t lo = PackStancePos(box.min, 0), hi = PackStancePos(box.max, 0);
	// A key holds x in its lowest 9 bits, y in the next 9, z in the 12 above them and the stance
	// in the top 2.
	const uint32_t x0 = lo & 0x1FF, y0 = lo >> 9 & 0x1FF, z0 = lo >> 18 & 0xFFF;
	const uint32_t x1 = hi & 0x1FF, y1 = hi >> 9 & 0x1FF, z1 = hi >> 18 & 0xFFF;
	// A box without a lower z removes only entries without z, and one with a z removes only
	// entries that have one.
	const bool flat = z0 == kStanceZNone;
	// Walking the entries costs the cache's size; walking the box's keys
	// would cost its volume, which a map-wide box makes huge.
	std::vector<uint32_t> doomed;
	for (const auto& [key, flags] : s_stealthCache) {
		const uint32_t x = key & 0x1FF, y = key >> 9 & 0x1FF, z = key >> 18 & 0xFFF;
		// Keys with a stance other than 0 are passed over; the cache's own queries pack stance 0.
		if (key >> 30 || x < x0 || x > x1 || y < y0 || y > y1)
			continue;
		if (flat ? z == kStanceZNone : (z != kStanceZNone && z >= z0 && z <= z1))
			doomed.push_back(key);
	}
	// Erasing waits until the walk is over, since removing entries during it could disturb the
	// iteration.
	for (uint32_t key : doomed)
		s_stealthCache.Erase(key);
	// The variable is set and announced once and then stays true until something else resets it.
	if (!doomed.empty() && !VoxelStealthParamsDebugCacheCleared.m_value) {
		VoxelStealthParamsDebugCacheCleared.m_value = true;
		VoxelStealthParamsDebugCacheCleared.Touch();
	}
}

// Passes on only whether a position belongs to a tunnel, so callers do not need the tunnel record
// itself.
void ForEachStealthPassPosition(const MOR::Box& box, MOR::FunctionRef<void(const MOR::Point&, bool)> step)
{
	ForEachPassSlabInBox(box, [&](const MOR::Point& p, const TunnelRecord* tunnel) { step(p, tunnel != nullptr); });
}

// The height is first moved to the voxel step, and visit receives that adjusted position. One
// shared bit is enough: a mask of 3 accepts flags of 1, while a mask of 0 accepts nothing.
void VisitStealthVoxel(MOR::Point position, int32_t mask, MOR::FunctionRef<void(const MOR::Point&, int32_t)> visit)
{
	if (position.IsValidZ())
		position.z = FindVoxelStepZ(position, nullptr, false);
	const int32_t flags = GetVoxelStealthFlags(position);
	if (flags & mask)
		visit(position, flags);
}

// --- Script functions ------------------------------------------------------------------------

namespace {

// The error text and the return value tell the same story, and out is written only on success.
bool StealthReadObjPos(lua_State* L, int index, MOR::Point& out, const char*& error)
{
	ObjPos pos;
	error = LuaReadValue(L, index, pos);
	if (error)
		return false;
	out = pos;
	return true;
}

} // namespace

int l_GetVoxelStealthParams(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetVoxelStealthParams";
	const int count = lua_gettop(L);
	MOR::Point p;
	bool ignored = false;
	const char* error = count < 1 || count > 2 ? ErrInvalidArgCount : nullptr;
	if (!error)
		StealthReadObjPos(L, 1, p, error);
	if (!error && count == 2)
		error = LuaReadArg(L, 2, ignored);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	lua_pushinteger(L, GetVoxelStealthFlags(p));
	return 1;
}

// Accepts either one point or two to three separate coordinates; arguments after the third are not
// read.
int l_DebugGetVoxelStealthParams(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetVoxelStealthParamsDebug";
	const int count = lua_gettop(L);
	// Starting without a z lets a call with only x and y fall through to the terrain height below.
	MOR::Point p{0, 0, MOR::nInvalidZ};
	const char* error = nullptr;
	if (count >= 2) {
		int32_t* coordinates[] = {&p.x, &p.y, &p.z};
		for (int i = 0; i < std::min(count, 3) && !error; ++i)
			if (LuaReadArg(L, i + 1, *coordinates[i]))
				error = ErrInvalidArgCount;
	} else if (count == 1) {
		error = LuaReadValue(L, 1, p);
	} else {
		error = ErrInvalidArgCount;
	}
	const Terrain* terrain = error ? nullptr : GetTerrain();
	if (!error && !terrain)
		error = kStealthNoTerrain;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	// Filled in before the key is packed, so the entry is stored under a real height.
	if (!p.IsValidZ())
		p.z = terrain->GetHeight(p);
	lua_pushinteger(L, GetVoxelStealthFlagsDebug(p, PackStancePos(p, 0)));
	return 1;
}

int l_ResetVoxelStealthParamsCache(lua_State* L)
{
	// Only a call with exactly one box erases selectively; any other call, also one with a wrong
	// argument, clears the whole cache.
	const MOR::Box* box = lua_gettop(L) == 1 ? LuaToBox(L, 1) : nullptr;
	if (box)
		EraseStealthCacheBox(*box);
	else
		ClearStealthCache();
	return 0;
}

// Walks the pass positions in the box and calls the script function with the point, the flags and
// any further arguments for each voxel that shares a bit with the mask.
int l_ForEachStealthParamVoxel(lua_State* L)
{
	constexpr char kName[] = "VEX::l_ForEachStealthParamVoxel";
	LuaArgsStatus status;
	MOR::Box box;
	int32_t mask = 0;
	LuaFunction func;
	LuaCheckArgs(status, L, box, mask, func);
	if (!status.ok) {
		LuaReportArgs(L, kName, status);
		return 0;
	}
	const Terrain* terrain = GetTerrain();
	// If either end lacks a z both are replaced, so a single given height is not kept.
	if (terrain && (!box.min.IsValidZ() || !box.max.IsValidZ())) {
		box.min.z = terrain->m_passOrigin;
		box.max.z = terrain->m_passOrigin + kStealthWalkHeight;
	}
	// The values after the function are handed on with each call. With the function at index 3 and
	// the last argument at 5 there are 2 extras, and the callback receives 4 values.
	const int extras = func.last - func.index;
	auto call = [&](const MOR::Point& p, int32_t flags) {
		// The order is fixed: handler, function, then its arguments. The count given to
		// CallAndReadResults must match the values pushed after the function.
		LuaPushErrorHandler(L);
		lua_pushvalue(L, func.index);
		LuaPushPoint(L, p);
		lua_pushinteger(L, flags);
		for (int i = func.index + 1; i <= func.last; ++i)
			lua_pushvalue(L, i);
		// The callback's result is dropped, so a script cannot end the walk by returning
		// something.
		LuaBoolOrName ignored;
		func.CallAndReadResults(2 + extras, ignored);
	};
	ForEachStealthPassPosition(box, [&](const MOR::Point& p, bool tunnel) {
		if (!tunnel) {
			VisitStealthVoxel(p, mask, call);
			return;
		}
		// Tunnel positions keep the height the walk gave them and skip the step search that
		// VisitStealthVoxel does for the rest.
		const int32_t flags = GetVoxelStealthFlags(p);
		if (flags & mask)
			call(p, flags);
	});
	return 0;
}

int l_IsLightSetupToAffectStealth(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* light = nullptr;
	LuaCheckArgs(status, L, light);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_IsLightSetupToAffectStealth", status);
		return 0;
	}
	lua_pushboolean(L, IsLightSetupToAffectStealth(light));
	return 1;
}

int l_GetLightOrientation(lua_State* L)
{
	GameObject* light = nullptr;
	// A missing or unreadable light gives the script no values and no error report.
	if (LuaReadArg(L, 1, light) || !light)
		return 0;
	MOR::Point up;
	int32_t heading = 0;
	GetLightWorldAxis(light, up, heading);
	LuaPushPoint(L, up);
	lua_pushinteger(L, heading);
	return 2;
}

// Returns the 1-based place of the first light in the list that is enough by itself, or 0 when
// there is none.
int l_IsVoxelIlluminatedByObjects(lua_State* L)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	if (const MOR::Point* read = LuaToPoint(L, 1))
		p = *read;
	std::vector<GameObject*> lights;
	// A list that cannot be read is treated as empty, which also discards whatever was read before
	// the failure.
	if (LuaReadValue(L, 2, lights))
		lights.clear();
	lua_pushinteger(L, FindIlluminatingLight(p, lights) + 1);
	return 1;
}

} // namespace VEX

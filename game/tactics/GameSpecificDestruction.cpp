// What the destruction and sound rules ask of the world: which objects are
// left hanging after a destruction, a fingerprint of an object's look to
// match its destroyed variant, and the reverb index of a position.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "MOR/core/crHash.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionMath.h"
#include "VEX/collision/geCollisionTree.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/sound/soundEnvironment.h"
#include "VEX/values/luaValueTypes.h"
#include "game/tactics/GameSpecific.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr char kPosNotValid[] = "pt.IsValid()";
// Probes look this far down (metres), against the terrain and objects.
constexpr float kProbeDepth = 0.07f;
constexpr uint32_t kProbeMask = cmTerrain | cmDefaultObject;
constexpr float kProbeInset = 2e-5f;
// An object stays supported above this many thousandths of its probes.
constexpr int64_t kSupportedPerMille = 509;

// Running tally for one object of the script's list. probes is final before the collision query
// runs; hits then grows until the share passes the limit and supported is set.
struct HangingObject {
	GameObject* object;
	int32_t probes = 0;
	int32_t hits = 0;
	bool supported = false;
};

// owners runs parallel to the query's shapes: both are appended together in AddBoxProbes, so a
// hit's shape index leads to the object it was cast for.
struct HangingProbes {
	CollisionQuery query;
	std::vector<int32_t> owners; // per query shape, its object's index
	std::vector<HangingObject> objects;
};

// Squared distance from a point to a box centred on the origin, 0 inside it. Axes within the half
// extent add nothing, so a point beyond one face gives the plain distance to that face, squared.
float HangingOutsideDist2(const glm::vec3& p, const glm::vec3& half)
{
	float d2 = 0;
	for (int a = 0; a < 3; ++a) {
		const float over = std::fabs(p[a]) - half[a];
		if (over > 0)
			d2 += over * over;
	}
	return d2;
}

// Probes from the underside of one box (half extents, centre, rotation and
// the offset of the box in its frame) for object index owner.
void AddBoxProbes(HangingProbes& probes, int32_t owner, const glm::vec3& half, const glm::vec3& centre,
				  const MOR::Quat& rotation, const glm::vec3& offset)
{
	// The conjugate of a unit rotation is its inverse. It turns the world's downward probe into
	// the box's frame, so for an upside-down box the probe points to local +z and the points of
	// the local top face are the ones kept.
	const MOR::Quat inverse{-rotation.x, -rotation.y, -rotation.z, rotation.w};
	const glm::vec3 down = QuatRotate(inverse, glm::vec3(0, 0, -kProbeDepth));
	// Starts lie slightly inside the surface, so that they do not fall exactly on a face.
	const glm::vec3 inset = half - kProbeInset;
	auto add = [&](const glm::vec3& s) {
		const glm::vec3 moved = s + down;
		// Keeps a start just when the probe's end leaves the box by more than about 3 mm. In a
		// tall upright box the bottom points pass, while the middle and top ones end inside and
		// are dropped.
		if (HangingOutsideDist2(moved, half) <= 1e-5f)
			return;
		const glm::vec3 start = QuatRotate(rotation, s + offset) + centre;
		// One probe per column: the lower one stays.
		for (size_t i = 0; i < probes.owners.size(); ++i) {
			CollisionQuery::Shape& earlier = probes.query.m_shapes[i];
			if (probes.owners[i] != owner || std::fabs(earlier.desc.centre.x - start.x) > 1e-6f ||
				std::fabs(earlier.desc.centre.y - start.y) > 1e-6f)
				continue;
			// Two starts of one object on the same vertical line would count the same support
			// twice. The existing probe is lowered instead, and neither the shape list nor the
			// probe count grows.
			earlier.desc.centre.z = std::min(earlier.desc.centre.z, start.z);
			return;
		}
		probes.query.m_shapes.push_back({});
		CollisionQuery::Shape& shape = probes.query.m_shapes.back();
		shape.desc.kind = ckPoint;
		shape.desc.centre = start;
		shape.sweep = glm::vec3(0, 0, -kProbeDepth);
		probes.owners.push_back(owner);
		++probes.objects[size_t(owner)].probes;
	};
	// Walks the 3 x 3 x 3 grid of corners, edge middles, face middles and centre, adding points
	// halfway in for those off the axes. An upright box of ordinary size ends with 17 probes: 9
	// from the bottom grid and 8 halfway points.
	for (int i = -1; i <= 1; ++i)
		for (int j = -1; j <= 1; ++j)
			for (int k = -1; k <= 1; ++k) {
				const glm::vec3 s(float(i) * inset.x, float(j) * inset.y, float(k) * inset.z);
				add(s);
				if (std::abs(i) + std::abs(j) + std::abs(k) > 1)
					add(glm::vec3(s.x * 0.5f, s.y * 0.5f, s.z));
			}
}

void AddHangingProbes(HangingProbes& probes, int32_t owner)
{
	GameObject* object = probes.objects[size_t(owner)].object;
	const int32_t before = probes.objects[size_t(owner)].probes;
	if (const ComponentCollider* colliders = object->GetComponentCollider()) {
		for (const ComponentCollider::Slot& slot : colliders->m_slots) {
			// Colliders fill the slots from the front, so the first empty one ends the list.
			if (!slot.m_collider)
				break;
			ColliderDesc d;
			slot.m_collider->GetDesc(d);
			if (d.kind == ckBox) {
				AddBoxProbes(probes, owner, d.extent, d.centre, MOR::Quat{}, glm::vec3(0.0f));
			} else if (d.kind == ckObb) {
				AddBoxProbes(probes, owner, d.extent, d.centre, d.rotation, glm::vec3(0.0f));
			} else if (const TriangleTree* tree = d.GetTriangleTree()) {
				const AABB& box = tree->m_bbox;
				// The tree's bounds need not be centred on the collider's origin. The scaled
				// centre goes in as the offset, which is rotated along with the box.
				AddBoxProbes(probes, owner, (box.max - box.min) * 0.5f * d.scale, d.centre, d.rotation,
							 box.Centre() * d.scale);
			}
		}
	}
	const Entity* entity = object->GetEntity();
	// The entity's state box is a fallback for objects whose colliders gave no probe. Without an
	// entity or a state the object gets none.
	if (probes.objects[size_t(owner)].probes != before || !entity)
		return;
	const Entity::State* state = entity->GetState(object->GetStateIndex(), false);
	if (!state)
		return;
	const MOR::Box& b = state->m_box;
	AABB local;
	local.min = glm::vec3(float(b.min.x), float(b.min.y), float(b.min.z)) * 0.001f;
	// The integer box has an exclusive maximum in millimetres, so one is taken off before
	// converting to metres: 0 to 1000 becomes 0 to 0.999.
	local.max = glm::vec3(float(b.max.x - 1), float(b.max.y - 1), float(b.max.z - 1)) * 0.001f;
	// Mirroring flips y, which also swaps the two ends: -0.2 to 0.5 becomes -0.5 to 0.2. Negating
	// without the swap would leave min above max.
	if (object->GetWorldMirrored()) {
		const float y0 = local.min.y;
		local.min.y = -local.max.y;
		local.max.y = -y0;
	}
	const Obb box = GetObjectTransform(object).TransformBox(local);
	AddBoxProbes(probes, owner, box.half, box.centre, box.rotation, glm::vec3(0.0f));
}

} // namespace

// The values are fed in one after another, so their order and their widths are part of the result.
// Hashes can be compared only if both were made with the same leading value, or both with none.
uint64_t GetVisualStateHashForDestroyedObj(GameObject* object, const int32_t* leading)
{
	MOR::HashXXH64 hash;
	if (leading)
		hash.UpdateValue(*leading);
	if (const Entity* entity = object->GetEntity()) {
		const char* name = entity->m_name.Text();
		hash.Update(name, std::strlen(name));
	}
	if (const ComponentExtraTransform* extra = object->GetComponentExtraTransform()) {
		// The component is hashed as raw bytes, so a change of its size has to be noticed here: it
		// would change the hashes.
		static_assert(sizeof(ComponentExtraTransform) == 16);
		hash.Update(extra, sizeof *extra);
	}
	hash.UpdateValue(uint32_t(object->GetScale()));
	hash.UpdateValue(int32_t(object->GetAngle()));
	MOR::Point pos = object->GetPos();
	// The ground height is left out for objects on the terrain, so the same object over changed
	// ground keeps its hash.
	if ((object->m_gameFlags & gofOnTerrain) && pos.IsValid())
		pos.z = MOR::nInvalidZ;
	hash.UpdateValue(pos.x);
	hash.UpdateValue(pos.y);
	hash.UpdateValue(pos.z);
	MOR::Point axis = object->GetStoredAxis();
	if (object->GetParent()) {
		ComponentAttach* attach = object->GetComponentAttach();
		// Brings the cached attach axis up to the time its interpolation ends, so an object in
		// mid-turn hashes by its final axis. It has to run before the cached values are read, and
		// a parented object must have the attach component.
		object->UpdateAttachTransform(object->GetObjectTime() + object->TimeToAxisInterpolationEnd(), true);
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
	}
	hash.UpdateValue(axis.x);
	hash.UpdateValue(axis.y);
	hash.UpdateValue(axis.z);
	hash.UpdateValue(uint8_t((object->m_gameFlags & gofMirrored) ? 1 : 0));
	return hash.Digest();
}

int l_GetVisualStateHashForDestroyedObj(lua_State* L)
{
	GameObject* object = nullptr;
	const int count = lua_gettop(L);
	const char* error = count < 1 || count > 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, object);
	if (error) {
		LuaReportArgError(L, "VEX::l_GetVisualStateHashForDestroyedObj", error, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	// A second value that is no number (nor numeric text) stays out.
	int32_t leading = 0;
	const bool hasLeading = lua_isnumber(L, 2);
	if (hasLeading)
		leading = int32_t(uint32_t(uint64_t(lua_tointeger(L, 2))));
	// The 64-bit digest is passed as a signed integer, so a hash with the top bit set shows up in
	// scripts as a negative number.
	lua_pushinteger(L, lua_Integer(GetVisualStateHashForDestroyedObj(object, hasLeading ? &leading : nullptr)));
	return 1;
}

int l_Destruction_CheckForHangingObjs(lua_State* L)
{
	HangingProbes probes;
	std::vector<GameObject*> objects;
	const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : LuaReadValue(L, 1, objects);
	if (error) {
		LuaReportArgError(L, "VEX::l_Destruction_CheckForHangingObjs", error, 1);
		return 0;
	}
	probes.query.m_flags = cqfResultIfStartInside;
	probes.query.m_maskAny = kProbeMask;
	probes.objects.reserve(objects.size());
	// All entries exist before the first probe is added, because AddBoxProbes finds its object by
	// index and updates the count there.
	for (GameObject* object : objects)
		probes.objects.push_back({object});
	for (size_t i = 0; i < objects.size(); ++i)
		AddHangingProbes(probes, int32_t(i));
	if (probes.owners.empty())
		return 0;
	CollideWorld(probes.query);
	for (const CollisionQuery::Hit& hit : probes.query.m_hits) {
		HangingObject& owner = probes.objects[size_t(probes.owners[hit.shape])];
		GameObject* met = hit.collider ? hit.collider->GetOwner() : nullptr;
		// An object cannot hold itself up, so hits on its own colliders are skipped. A hit on
		// another object of the same list does count, as does one without a collider.
		if (met == owner.object || owner.supported)
			continue;
		++owner.hits;
		// Rounded thousandths in integers. With 17 probes, 8 hits give 16017 / 34 = 471 and 9 give
		// 18017 / 34 = 529, so the ninth hit supports the object. Exactly half is 500 and not
		// enough. The divisor is at least 2, since a hit implies a probe.
		const int64_t perMille = (int64_t(owner.hits) * 2000 + owner.probes) / (2 * int64_t(owner.probes));
		owner.supported = perMille > kSupportedPerMille;
	}
	int hanging = 0;
	for (const HangingObject& o : probes.objects)
		hanging += !o.supported;
	if (!hanging)
		return 0;
	lua_createtable(L, hanging, 0);
	int n = 0;
	for (const HangingObject& o : probes.objects)
		if (!o.supported) {
			PushCObject(L, o.object);
			lua_rawseti(L, -2, ++n);
		}
	return 1;
}

int l_GetReverbIndex(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetReverbIndex";
	MOR::Point p{0, 0, MOR::nInvalidZ};
	const char* error = nullptr;
	GameObject* object = nullptr;
	// The argument forms are tried in turn: a point, then an object, then separate numbers. A
	// failed object read is not reported, as it merely leads on to the numbers.
	if (const MOR::Point* point = LuaToPoint(L, 1)) {
		p = *point;
	} else if (!LuaReadArg(L, 1, object)) {
		p = object->GetVisualPos(object->GetObjectTime());
	} else {
		error = lua_gettop(L) < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, p.x);
		if (!error)
			error = LuaReadArg(L, 2, p.y);
		// The height is optional. Without a number in third place p.z keeps the invalid-z marker
		// it was initialised with.
		if (!error && lua_type(L, 3) == LUA_TNUMBER)
			error = LuaReadArg(L, 3, p.z);
	}
	if (!error && !p.IsValid())
		error = kPosNotValid;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	lua_pushinteger(L, GetListenerSoundEnvironment().GetReverbSlot(p));
	return 1;
}

} // namespace VEX

// Visibility from the camera: rays from the eye to each object's obscure
// spots, tested in parallel blocks; and the choice of which entities' colliders
// block line of sight or give cover.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "BT/cameras/btCameraList.h"
#include "BT/frame/btRenderObj.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/tasks/crRWLock.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/VisibilityCamera.h"
#include "game/tactics/VisibilityLOS.h"
#include "lua.hpp"

namespace VEX {

using MOR::Point;

namespace {

const MOR::StrID s_cameraColliderEntity("CameraCollider");

// Filled by l_SetCameraObscureSpots and read by ComputeCameraVisibility. While it is empty, each
// object is tested by one ray to its visual position.
std::vector<int32_t> s_cameraObscureSpots;

bool CameraPointInvalid(const Point& p) { return p.x == INT32_MIN || p.y == INT32_MIN || p.z == INT32_MIN; }

// Game coordinates are integer millimetres, while the collision query works in metres.
glm::vec3 CameraMetres(const Point& p) { return glm::vec3(float(p.x), float(p.y), float(p.z)) * 0.001f; }

// The world position of the first spot of a type: the animated skeleton's
// when the object's render object answers, else the entity's.
Point CameraSpotPos(GameObject* object, int32_t spot)
{
	Point at = MOR::InvalidPoint;
	if (BT::RenderObj* render = FindRenderObj(object))
		if (render->GetSpotPos(spot, at))
			return at;
	object->GetSpotPos(at, spot);
	return at;
}

} // namespace

std::vector<int32_t>& CameraObscureSpots() { return s_cameraObscureSpots; }

void VisibilityFromCameraTask::Run()
{
	// The first caller to flip the flag does the work. A later Run or RunAhead returns at once,
	// without waiting for the answers to be ready.
	if (!m_claimed.exchange(true, std::memory_order_acq_rel))
		Compute();
}

bool VisibilityFromCameraTask::RunAhead()
{
	Run();
	return true;
}

void VisibilityFromCameraTask::Compute()
{
	std::fill_n(m_answers, m_count, uint8_t(0));
	// Set before the early return, because the caller sums this field over all blocks, including
	// those without rays.
	m_raysAdded = int32_t(m_rayEnd - m_rayBegin);
	if (m_raysAdded <= 0)
		return;
	CollisionQuery query;
	// When any hit blocks, one result per ray is enough. Otherwise the hits behind the first are
	// needed too, since the first may belong to an object that does not block.
	query.m_flags = m_stopAtFirstHit ? cqfSingleResult | cqfSorted | cqfResultIfStartInside
									 : cqfSorted | cqfResultIfStartInside;
	query.m_maskAny = cmTerrain | cmVisibility | cmObstruction;
	query.m_shapes.reserve(size_t(m_raysAdded));
	const glm::vec3 eye(m_eye[0], m_eye[1], m_eye[2]);
	for (int32_t r = m_rayBegin; r < m_rayEnd; ++r) {
		CollisionQuery::Shape shape;
		shape.desc.kind = ckPoint;
		shape.desc.centre = eye;
		// The sweep is relative to the shape's centre, so it is the ray's end minus the eye.
		// Shapes are pushed in ray order, which lets hit.shape index entries below.
		shape.sweep = CameraMetres(m_ends[r]) - eye;
		query.m_shapes.push_back(shape);
	}
	// One word per ray: the low 31 bits hold the object's index within this block, and the top bit
	// is set once the ray is blocked.
	MOR::fat_vector<uint32_t, 64> entries;
	entries.resize(size_t(m_raysAdded));
	for (int32_t r = 0; r < m_raysAdded; ++r)
		entries[size_t(r)] = uint32_t(m_rayObjects[m_rayBegin + r] - m_firstObject);
	// Without a collision world no ray gets marked, so every object that has a ray counts as
	// visible.
	if (std::shared_ptr<CollisionWorld> world = GetCollisionWorld()) {
		// Held past Collide, because the loop still follows the hits' collider pointers to their
		// owners.
		MOR::SharedLock lock(world->GetLock());
		world->Collide(query);
		for (const CollisionQuery::Hit& hit : query.m_hits) {
			uint32_t& entry = entries[hit.shape];
			if (entry & 0x80000000u)
				continue;
			bool blocks = m_stopAtFirstHit;
			if (!blocks) {
				// A collider that belongs to no object (the terrain) blocks.
				GameObject* owner = hit.collider ? hit.collider->GetOwner() : nullptr;
				// An object blocks only while it has efVisible and its hiding state is no further
				// than cmtFadingIn, so the ray passes through objects hidden from the camera.
				blocks = !owner || ((owner->m_enumFlags & efVisible) && GetCameraHidingState(owner) <= cmtFadingIn);
			}
			if (blocks)
				entry |= 0x80000000u;
		}
	}
	// One unblocked ray is enough. Several rays may write 1 to the same object, and a blocked ray
	// never takes that back.
	for (uint32_t entry : entries)
		if (!(entry & 0x80000000u))
			m_answers[entry] = 1;
}

bool ComputeCameraVisibility(uint8_t* answers, GameObject* const* objects, int32_t count, const Point& eye,
	int32_t camera, bool stopAtFirstHit)
{
	if (count <= 0)
		return true;
	std::fill_n(answers, count, uint8_t(0));
	if (CameraPointInvalid(eye))
		return true;
	// The ray ends are found here, on the game thread: spots may refresh
	// transforms, and terrain heights are read once.
	std::vector<Point> ends;
	std::vector<int32_t> rayObjects;
	// Offsets into ends: object i owns the rays from firstRay[i] up to firstRay[i + 1]. Objects
	// with 2, 0 and 3 rays give 0, 2, 2, 5, so any run of objects maps to one run of rays.
	std::vector<int32_t> firstRay(size_t(count) + 1, 0);
	const std::vector<int32_t>& spots = CameraObscureSpots();
	BT::ICameraList& cameras = BT::CameraList();
	auto addRay = [&](Point p, int32_t index) {
		if (!p.IsValidZ())
			p.z = GetWalkableSurfaceZ(p);
		// With a camera, a point that does not project onto the screen gets no ray. An object
		// whose points are all dropped here keeps the answer 0.
		if (camera >= 0) {
			Point screen;
			if (!cameras.GameToScreen(camera, p, screen) || screen.x < 0 || screen.y < 0)
				return;
		}
		ends.push_back(p);
		rayObjects.push_back(index);
	};
	try {
		for (int32_t i = 0; i < count; ++i) {
			// Written before any of the skips below, so a skipped object still has a valid, empty
			// range.
			firstRay[size_t(i)] = int32_t(ends.size());
			GameObject* object = objects[i];
			if (!object)
				continue;
			// A missing z is accepted only for objects on the terrain, whose height can be looked
			// up; any other gap means the object has no place in the world.
			const Point stored = object->GetPos();
			if (stored.x == INT32_MIN || stored.y == INT32_MIN ||
				(stored.z == INT32_MIN && !(object->m_gameFlags & gofOnTerrain)))
				continue;
			const Entity* entity = object->GetEntity();
			if (!entity)
				continue;
			const int32_t state = object->GetStateIndex();
			bool any = false;
			for (int32_t type : spots) {
				int32_t first = 0, end = 0;
				// A negative state leaves the range at 0, 0, which the next test treats as no such
				// spot.
				if (state >= 0)
					entity->FindSpotRange(state, type, first, end);
				if (first < 0 || first >= end)
					continue;
				const Point at = CameraSpotPos(object, first);
				if (CameraPointInvalid(at))
					continue;
				// Set before the screen test in addRay, so an object whose spots are all off
				// screen does not fall back to its visual position.
				any = true;
				addRay(at, i);
			}
			if (!any) {
				Point at = object->GetVisualPos(object->GetObjectTime());
				if (CameraPointInvalid(at))
					continue;
				// The fallback aims 200 mm above a position that has its own z. A position without
				// one is put on the walkable surface by addRay and is not raised.
				if (at.IsValidZ())
					at.z += 200;
				addRay(at, i);
			}
		}
		firstRay[size_t(count)] = int32_t(ends.size());
	} catch (const std::bad_alloc&) {
		MOR::LogDebug.PrintError("%s: %s", "VEX::ComputeCameraVisibility", "Allocation Error");
		return false;
	}
	const glm::vec3 eyeMetres = CameraMetres(eye);
	// Shifting the answers pointer by first matches the subtraction of m_firstObject in Compute.
	// The tasks keep raw pointers into ends and rayObjects, so neither vector may grow from here
	// on.
	auto init = [&](VisibilityFromCameraTask& task, int32_t first, int32_t end) {
		task.m_answers = answers + first;
		task.m_firstObject = first;
		task.m_count = end - first;
		task.m_eye[0] = eyeMetres.x;
		task.m_eye[1] = eyeMetres.y;
		task.m_eye[2] = eyeMetres.z;
		task.m_ends = ends.data();
		task.m_rayObjects = rayObjects.data();
		task.m_rayBegin = firstRay[size_t(first)];
		task.m_rayEnd = firstRay[size_t(end)];
		task.m_stopAtFirstHit = stopAtFirstHit;
	};
	const uint64_t started = MOR::GetPreciseTicks(1000);
	// One block per 16 object and spot pairs, rounded up and capped at 100. 40 objects with 3
	// spots make 120 pairs and so 8 blocks; an empty spot list gives 0 and takes the inline path.
	const int32_t K = int32_t(std::min<int64_t>((int64_t(count) * int64_t(spots.size()) + 15) / 16, 100));
	int64_t rays = 0;
	if (K <= 1) {
		VisibilityFromCameraTask task;
		init(task, 0, count);
		task.Run();
		rays = task.m_raysAdded;
	} else {
		VisibilityFromCameraTask tasks[100];
		// The cuts at count * k / K leave no gap or overlap: 10 objects in 3 blocks give 0 to 3, 3
		// to 6 and 6 to 10. With more blocks than objects some are empty, which Compute accepts.
		for (int32_t k = 0; k < K; ++k)
			init(tasks[k], int32_t(int64_t(count) * k / K), int32_t(int64_t(count) * (k + 1) / K));
		// The tasks live in this stack frame and their ray counts are read right after, so the
		// call must not return before every block has finished.
		RunVisibilityBlocks([&](int32_t i) -> MOR::Task* { return &tasks[i]; }, K);
		for (int32_t k = 0; k < K; ++k)
			rays += tasks[k].m_raysAdded;
	}
	LOSProfileStats& stats = GetLOSProfileStats();
	stats.lastCollideMs = int32_t(MOR::GetPreciseTicks(1000) - started);
	stats.lastRayCount = uint64_t(rays);
	return true;
}

// --- Script functions -------------------------------------------------------------------------

namespace {

// Arguments 2 and 3: false when they are of the wrong kinds.
bool ReadCameraOptions(lua_State* L, int top, bool& stop, Point& eye)
{
	if (top >= 2) {
		if (!lua_isnil(L, 2) && !lua_isboolean(L, 2))
			return false;
		stop = lua_toboolean(L, 2);
	}
	if (top >= 3) {
		const Point* p = LuaToPoint(L, 3);
		if (!p)
			return false;
		eye = *p;
	}
	return true;
}

} // namespace

int l_IsVisibleFromCamera(lua_State* L)
{
	int top = lua_gettop(L);
	// Trailing nils are dropped, so passing nil for the eye is the same as leaving it out and
	// selects the active camera.
	while (top > 1 && lua_isnil(L, top))
		--top;
	bool stop = false;
	Point eye = MOR::InvalidPoint;
	if (!ReadCameraOptions(L, top, stop, eye))
		return 0;
	std::vector<GameObject*> objects;
	const bool single = LuaToGameObjectArg(L, 1) != nullptr;
	if (single) {
		objects.push_back(LuaToGameObjectArg(L, 1));
	} else {
		if (!lua_istable(L, 1))
			return 0;
		const lua_Integer n = luaL_len(L, 1);
		for (lua_Integer k = 1; k <= n; ++k) {
			lua_rawgeti(L, 1, k);
			const bool table = lua_istable(L, -1);
			GameObject* object = table ? LuaToGameObjectArg(L, -1) : nullptr;
			lua_pop(L, 1);
			// An element that is no table ends the call without a result. A table that yields no
			// object is left out, so the answers line up with the kept objects and not with the
			// argument's indices.
			if (!table)
				return 0;
			if (object)
				objects.push_back(object);
		}
	}
	int32_t camera = -1;
	// Only a missing eye takes the active camera, and only then is the on-screen test switched on.
	// If no camera is usable the eye stays invalid and all answers are false.
	if (CameraPointInvalid(eye)) {
		BT::ICameraList& cameras = BT::CameraList();
		BT::CameraEye view;
		const int32_t active = cameras.GetActive();
		if (cameras.GetCount() > 0 && cameras.GetCamera(active, view) && !std::isnan(view.eye.x)) {
			// Metres back to millimetres. The added 0.1 keeps a product just under a whole number
			// from being cut one too low: 1233.95 becomes 1234.
			eye = {int32_t(view.eye.x * 1000.0f + 0.1f), int32_t(view.eye.y * 1000.0f + 0.1f),
				int32_t(view.eye.z * 1000.0f + 0.1f)};
			camera = active;
		}
	}
	std::vector<uint8_t> answers(objects.size(), 0);
	if (!ComputeCameraVisibility(answers.data(), objects.data(), int32_t(objects.size()), eye, camera, stop))
		return 0;
	if (single) {
		lua_pushboolean(L, answers[0]);
		return 1;
	}
	lua_createtable(L, int(answers.size()), 0);
	for (size_t i = 0; i < answers.size(); ++i) {
		lua_pushboolean(L, answers[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_SetCameraObscureSpots(lua_State* L)
{
	std::vector<int32_t>& spots = CameraObscureSpots();
	// Cleared before the argument is checked, so a call without a table empties the list.
	spots.clear();
	if (!lua_istable(L, 1))
		return 0;
	const lua_Integer n = luaL_len(L, 1);
	for (lua_Integer k = 1; k <= n; ++k) {
		lua_rawgeti(L, 1, k);
		const int type = lua_type(L, -1);
		if (type == LUA_TSTRING || type == LUA_TNUMBER) {
			lua_getglobal(L, "EntitySpots");
			if (lua_istable(L, -1)) {
				lua_pushvalue(L, -2);
				lua_rawget(L, -2);
			} else {
				// Stands in for the lookup result, so that both branches leave two values above
				// the element for the pop below.
				lua_pushnil(L);
			}
			lua_Integer id = 0;
			if (lua_isinteger(L, -1)) {
				id = lua_tointeger(L, -1);
			} else if (lua_isnumber(L, -1)) {
				const double v = std::floor(lua_tonumber(L, -1));
				// Converting a double outside the 64-bit range is undefined, so such values leave
				// id at 0. NaN fails both comparisons and is dropped the same way.
				if (v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)
					id = lua_Integer(v);
			}
			if (id > 0 && id <= INT32_MAX)
				spots.push_back(int32_t(id));
			lua_pop(L, 2);
		}
		lua_pop(L, 1);
	}
	return 0;
}

namespace {

// The names of a list argument up to its first element that is no text.
std::vector<MOR::StrID> ReadObstructionNames(lua_State* L, int index, bool& ok)
{
	std::vector<MOR::StrID> names;
	ok = lua_istable(L, index);
	if (!ok)
		return names;
	const lua_Integer n = luaL_len(L, index);
	for (lua_Integer k = 1; k <= n && ok; ++k) {
		lua_rawgeti(L, index, k);
		if (lua_type(L, -1) == LUA_TSTRING)
			names.emplace_back(lua_tostring(L, -1));
		else
			ok = false;
		lua_pop(L, 1);
	}
	return names;
}

template <class F>
void ForEachEntityCollider(Entity* entity, F f)
{
	if (!entity)
		return;
	// The transformed copies carry masks of their own and must change together with the base
	// colliders.
	for (Entity::Mesh& mesh : entity->m_meshes) {
		for (Entity::ColliderData& c : mesh.m_colliders)
			f(c.m_mask);
		for (auto& [key, list] : mesh.m_transformed)
			for (Entity::ColliderData& c : list)
				f(c.m_mask);
	}
}

} // namespace

void SetEntityObstructionMasks(const std::vector<MOR::StrID>& obstructing, const std::vector<MOR::StrID>& cover)
{
	// Undoes the marks of an earlier call first, so the result depends only on the two lists given
	// now. It must run before the loops below, which look for cmVisibility.
	GetEntityTables().m_entities.ForEach([](MOR::StrID, Entity* entity) {
		ForEachEntityCollider(entity, [](uint32_t& mask) {
			if (mask & cmObstruction)
				mask = (mask & ~uint32_t(cmObstruction)) | cmVisibility;
			mask &= ~uint32_t(cmCoverMask);
		});
	});
	for (MOR::StrID name : obstructing)
		ForEachEntityCollider(FindEntity(name), [](uint32_t& mask) {
			// The visibility bit stays set, so an entity named in both lists also passes the test
			// in the cover loop.
			if (mask & cmVisibility)
				mask |= cmObstruction;
		});
	for (MOR::StrID name : cover)
		ForEachEntityCollider(FindEntity(name), [](uint32_t& mask) {
			if (mask & cmVisibility)
				mask |= cmCoverMask;
		});
	// Comes last so that it overrides whatever the steps above gave this entity.
	ForEachEntityCollider(FindEntity(s_cameraColliderEntity), [](uint32_t& mask) { mask = cmCameraMask; });
}

int l_SetEntityObstructionMasks(lua_State* L)
{
	std::vector<MOR::StrID> obstructing, cover;
	// Any other argument count leaves both lists empty, and the call then only resets the masks. A
	// bad element in the first list keeps the names before it but skips the cover list.
	if (lua_gettop(L) == 2) {
		bool ok = false;
		obstructing = ReadObstructionNames(L, 1, ok);
		if (ok)
			cover = ReadObstructionNames(L, 2, ok);
	}
	SetEntityObstructionMasks(obstructing, cover);
	return 0;
}

} // namespace VEX

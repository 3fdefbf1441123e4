/*
 * Gives scripts their access to the collision world: shapes swept through it, colliders and masks
 * on objects, debug drawing, and the switch that creates or drops the world. Positions and sizes
 * arrive in integer world units, are turned into metres for the world, and contact points are
 * turned back on the way out. Direct calls answer at once; AsyncCollide goes through ReadParams,
 * Execute and PushResults in that order, its callback parked in a global script table under an id
 * from the first step to the last. Callbacks run only after the world's lock is released.
 */
#include "VEX/collision/luaCollision.h"

#include <atomic>
#include <cstring>

#include "BT/cameras/btCameraView.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/tasks/crRWLock.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geDebugShapes.h"

namespace VEX {

// Non-zero sets both depth flags of the boxes drawn by DrawBox.
extern LuaInt CollisionDebugZTest;
// Non-zero makes Show on an object go down into its attached children as well.
extern LuaInt CollisionDebugShowAttaches;

namespace {

// A thousand world units make a metre: a coordinate of 2500 is 2.5 in the collision world.
constexpr float kMetresPerUnit = 0.001f;
constexpr char kCallbacksTable[] = "_AsyncCollideCallbacks";

// ReadParams takes ids from here, starting at 0; an id is the key of the callback in the script
// table until PushResults clears it.
std::atomic<int32_t> s_nextCallbackId{0};

glm::vec3 ToMetres(const MOR::Point& p) { return glm::vec3(float(p.x), float(p.y), float(p.z)) * kMetresPerUnit; }

// World units from metres, as every collision result reports them.
int32_t ToUnits(float v) { return int32_t(v * 1000.0f + 0.1f); }
// A component of 1.0 is reported as 4096 and one of 0.5 as 2048, so scripts get normals as
// integers.
int32_t ToNormalUnits(float n) { return int32_t(n * 4096.0f + 0.1f); }

// A quaternion value as an argument: its four floats as they are.
// Its reader is found through the argument only, so it hides none of the
// other readers.
struct QuaternionArg {
	MOR::Quat q;

	// A null return means success, as the callers' tests expect; on failure out keeps its old
	// value.
	friend const char* LuaReadArg(lua_State* L, int index, QuaternionArg& out)
	{
		const MOR::Quat* q = LuaToQuaternion(L, index);
		if (!q)
			return "Expected quaternion";
		out.q = *q;
		return nullptr;
	}
};

// --- Request tables --------------------------------------------------------------------------

// The field's type, with the value pushed; never raises.
int RawField(lua_State* L, int table, const char* name)
{
	// The key pushed here moves the top of the stack, so table must be an absolute index; a
	// negative one would name a different slot by the time of the lookup. The value replaces the
	// key, which leaves the caller exactly one slot to pop.
	lua_pushstring(L, name);
	return lua_rawget(L, table);
}

// Null when the field is absent or no point. The pointer is borrowed from the script value, so
// callers convert it to metres at once and do not keep it.
const MOR::Point* PointField(lua_State* L, int table, const char* name)
{
	RawField(L, table, name);
	const MOR::Point* p = LuaToPoint(L, -1);
	lua_pop(L, 1);
	return p; // the value stays alive in the table
}

// Leaves out untouched on failure, which lets LuaReadCollisionQuery keep its defaults. The type
// test comes first, so a string that looks like a number is refused.
bool IntField(lua_State* L, int table, const char* name, int32_t& out)
{
	bool ok = false;
	lua_Integer value;
	if (RawField(L, table, name) == LUA_TNUMBER && LuaToIntegerIfNumber(L, -1, value)) {
		// Keeps the low 32 bits, so a mask written as 0xFFFFFFFF becomes -1 here and is 0xFFFFFFFF
		// again once the caller casts it to unsigned.
		out = int32_t(uint32_t(uint64_t(value)));
		ok = true;
	}
	lua_pop(L, 1);
	return ok;
}

// A name's position is the kind value KindOf returns: the order must follow the ck constants, with
// ckCapsule last.
constexpr const char* kKindNames[] = {"point", "box", "obb", "sphere", "capsule"};

// A missing, non-string or unknown kind gives ckNone, on which LuaReadCollisionRequest rejects the
// request.
int KindOf(lua_State* L, int table)
{
	int kind = ckNone;
	if (RawField(L, table, "kind") == LUA_TSTRING) {
		const char* name = lua_tostring(L, -1);
		for (int k = 0; k <= int(ckCapsule); ++k)
			if (!std::strcmp(name, kKindNames[k]))
				kind = k;
	}
	lua_pop(L, 1);
	return kind;
}

// --- Shared steps ----------------------------------------------------------------------------

// Reports "name: message" and returns the neutral result: false, or nil.
int ReportFalse(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushboolean(L, 0);
	return 1;
}
int ReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

// The object's Collider component, added when it lacks one; object then
// names the record that holds it (null when the arena has no room).
ComponentCollider* NeedColliderComponent(GameObject*& object)
{
	if (ComponentCollider* component = object->GetComponentCollider())
		return component;
	// The shift binds before the or, so the present components stay and one bit is added. The
	// caller's pointer is replaced as well, because SetCollider goes on to make that record the
	// owner of the new collider.
	object = object->ChangeComponents(object->m_componentMask | 1u << ComponentBit::Collider);
	return object->GetComponentCollider();
}

// Widened from unsigned, so a mask with its top bit set reaches the script as a positive number:
// 0x80000000 as 2147483648.
void PushMask(lua_State* L, uint32_t mask) { lua_pushinteger(L, lua_Integer(mask)); }

// Calls the function at index with the values pushArgs pushes (returning
// their count); true when it answered true. A failing call is reported by
// the call and counts as false.
template <class PushArgs>
bool CallHit(lua_State* L, int index, PushArgs pushArgs)
{
	// The stack is built in the order handler, function, arguments. As index is used after the
	// handler is pushed, it must be absolute.
	LuaPushErrorHandler(L);
	lua_pushvalue(L, index);
	// The count must equal the number of values really pushed, since the call takes that many from
	// the top as its arguments.
	const int n = pushArgs();
	const LuaFunction callback{L, index, index};
	LuaBoolOrName result;
	return callback.CallAndReadResults(n, result) && result.value;
}

// Pushes the contact point and normal of a hit of a point shape.
int PushPointHit(lua_State* L, const CollisionWorld::ResolvedHit& hit)
{
	// The point goes out in world units and the normal in 4096ths. The returned 6 is added by the
	// callers to the number of values they pushed before.
	lua_pushinteger(L, ToUnits(hit.point.x));
	lua_pushinteger(L, ToUnits(hit.point.y));
	lua_pushinteger(L, ToUnits(hit.point.z));
	lua_pushinteger(L, ToNormalUnits(hit.normal.x));
	lua_pushinteger(L, ToNormalUnits(hit.normal.y));
	lua_pushinteger(L, ToNormalUnits(hit.normal.z));
	return 6;
}

// --- Debug drawing ---------------------------------------------------------------------------

constexpr uint32_t kBoundsColour = 0xFF808080;
constexpr uint32_t kCellColour = 0xFFFF00FF;

void DrawBox(const AABB& box, uint32_t colour, int32_t time)
{
	const bool depth = CollisionDebugZTest.m_value != 0;
	DebugShapes().AddBox(box.min, box.max, colour, depth, depth, time);
}

void DrawCollider(const Collider& collider, int32_t time)
{
	AABB box;
	collider.GetBBox(box);
	DrawBox(box, kBoundsColour, time);
	collider.DebugDraw(time);
}

// index < 0: every slot; 0..3 that slot; above 3 none.
void DrawObject(const GameObject* object, int32_t index, int32_t time, bool attaches)
{
	// Holds for the object itself and, through the recursion below, for its children: the same
	// slot index picks the collider on each of them.
	if (const ComponentCollider* component = object->GetComponentCollider())
		for (int i = 0; i < ColliderComponent::kMaxColliders; ++i)
			if ((index < 0 || index == i) && component->m_slots[i].m_collider)
				DrawCollider(*component->m_slots[i].m_collider, time);
	if (!attaches)
		return;
	const ComponentAttach* attach = object->GetComponentAttach();
	// Children form a list linked by arena offsets, where 0 ends it. An object without the attach
	// component has no children to visit.
	for (uint32_t child = attach ? attach->m_firstChild : 0; child;) {
		const GameObject* next = ObjectArena::FromOffset<GameObject>(child);
		DrawObject(next, index, time, true);
		const ComponentAttach* link = next->GetComponentAttach();
		child = link ? link->m_nextSibling : 0;
	}
}

// Walks the octree from a cell code: the root is 1 and child o of a cell is code * 8 + o, so child
// 3 of the root is 11 and child 0 of that is 88. A cell outside the area or without a node ends
// its branch.
void DrawCells(const CollisionOctree& octree, uint32_t code, const AABB& cell, const AABB& area, int32_t time)
{
	if (!cell.Intersects(area))
		return;
	const CollisionOctree::Node* node = octree.FindNode(code);
	if (!node)
		return;
	DrawBox(cell, kCellColour, time);
	// Colliders are drawn for the whole cell once it touches the area, so some of those shown may
	// lie outside the area itself.
	CollisionOctree::ForEachEntry(node->m_list,
		[&](uint32_t collider, uint32_t) { DrawCollider(*ObjectArena::FromOffset<Collider>(collider), time); });
	// Bit o of m_children says whether child o exists; the box passed down has to be that of the
	// same o, or cell and code would part ways.
	for (int o = 0; o < 8; ++o)
		if (node->m_children >> o & 1)
			DrawCells(octree, code * 8 + uint32_t(o), GetChildBox(cell, o), area, time);
}

// --- Script functions ------------------------------------------------------------------------

int l_CollisionShow(lua_State* L)
{
	// Takes either a time, an object and an optional slot, or a time and an optional box. The
	// defaults here are what an omitted argument leaves in force: slot -1 draws every slot.
	int32_t time = 0;
	GameObject* object = nullptr;
	int32_t index = -1;
	const int count = lua_gettop(L);
	// The reads run left to right and stop at the first failure. A nil third argument counts as
	// left out; a third argument of the wrong type drops the call to the box form, which then
	// reports the error.
	const bool objectForm = count >= 2 && !VEX::LuaReadArg(L, 1, time) && !VEX::LuaReadArg(L, 2, object) &&
							(count < 3 || lua_isnil(L, 3) || !VEX::LuaReadArg(L, 3, index));
	MOR::Box box{};
	bool hasBox = false;
	if (!objectForm) {
		LuaArgsStatus status;
		if (!LuaReadArgRange<1>(L, status, 2, 1, time, box))
			return ReportFalse(L, "VEX::l_CollisionShow", status.Text());
		hasBox = count >= 2 && !lua_isnil(L, 2);
	}
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return 0;
	if (objectForm) {
		MOR::SharedLock lock(world->GetLock());
		DrawObject(object, index, time, CollisionDebugShowAttaches.m_value != 0);
		return 0;
	}
	AABB area;
	if (hasBox) {
		ColliderDesc d;
		BoxToColliderDesc(box, d);
		area = {d.centre - d.extent, d.centre + d.extent};
	} else {
		// Without a box, a cube of 64 metres a side is drawn around the point the camera looks at,
		// 32 metres each way.
		const glm::vec3 centre = ToMetres(BT::GetViewLookAt());
		area = {centre - glm::vec3(32.0f), centre + glm::vec3(32.0f)};
	}
	// Held for reading through the whole walk, because nodes and colliders are followed by pointer
	// and must not be removed meanwhile.
	MOR::SharedLock lock(world->GetLock());
	const CollisionOctree& octree = world->GetOctree();
	DrawCells(octree, 1, octree.GetWorldBox(), area, time);
	return 0;
}

// The argument count and types pick the shape: six arguments are a box or a point, seven a rotated
// box or a sphere, eight a capsule. The sweep, flags, two masks and callback close each form.
int l_Collide(lua_State* L)
{
	const MOR::Box* box = nullptr;
	QuaternionArg rotation;
	const MOR::Point* centre = nullptr;
	const MOR::Point* halfExtent = nullptr;
	const MOR::Point* sweep = nullptr;
	int32_t radius = 0;
	uint32_t flags = 0, maskAll = 0, maskAny = 0;
	LuaFunction callback;

	CollisionQuery::Shape shape;
	// A reference into shape: filling d fills the shape that is later copied into the query.
	ColliderDesc& d = shape.desc;
	const int count = lua_gettop(L);
	const char* error = ErrInvalidArgCount;
	if (count == 6 && !LuaGetExactArgs(L, box, sweep, flags, maskAll, maskAny, callback)) {
		BoxToColliderDesc(*box, d);
	} else if (count == 7 && !LuaGetExactArgs(L, box, rotation, sweep, flags, maskAll, maskAny, callback)) {
		BoxToColliderDesc(*box, d);
		// Must follow BoxToColliderDesc, which sets the kind to ckBox.
		d.kind = ckObb;
		d.rotation = rotation.q;
	} else if (count == 7 && !LuaGetExactArgs(L, centre, radius, sweep, flags, maskAll, maskAny, callback)) {
		d.kind = ckSphere;
		d.centre = ToMetres(*centre);
		d.radius = float(radius) * kMetresPerUnit;
	} else if (count == 8 &&
			   !LuaGetExactArgs(L, centre, halfExtent, radius, sweep, flags, maskAll, maskAny, callback)) {
		d.kind = ckCapsule;
		d.centre = ToMetres(*centre);
		d.extent = ToMetres(*halfExtent);
		d.radius = float(radius) * kMetresPerUnit;
	} else if (count == 6 && !(error = LuaGetExactArgs(L, centre, sweep, flags, maskAll, maskAny, callback))) {
		d.kind = ckPoint;
		d.centre = ToMetres(*centre);
	} else {
		return ReportFalse(L, "VEX::l_Collide", error);
	}
	// Has to be set before shape is copied into the query below.
	shape.sweep = ToMetres(*sweep);

	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return 0;
	CollisionQuery query;
	query.m_flags = flags;
	query.m_maskAll = maskAll;
	query.m_maskAny = maskAny;
	query.m_shapes.push_back(shape);
	std::vector<CollisionWorld::ResolvedHit> resolved;
	world->Collide(query, resolved);
	// Gives up this function's reference before scripts run, so a callback that switches collision
	// off does not find the world kept alive from here.
	world.reset();

	// The hits were resolved under the lock: a callback that destroys
	// objects or switches collision off leaves the later ones intact.
	for (size_t i = 0; i < resolved.size(); ++i) {
		// Resolved hits run parallel to query.m_hits: the same index gives the owner and contact
		// here and the sweep parameter there.
		const CollisionWorld::ResolvedHit& hit = resolved[i];
		const float t = query.m_hits[i].t;
		// The callback gets the object and the collider entry, then six contact numbers for a
		// point shape (eight values in all) or just t for the others (three). Answering true ends
		// the loop.
		const bool stop = CallHit(L, callback.index, [&] {
			PushCObject(L, hit.owner.GetAlive());
			lua_pushinteger(L, hit.entry);
			if (d.kind == ckPoint)
				return 2 + PushPointHit(L, hit);
			lua_pushnumber(L, lua_Number(t));
			return 3;
		});
		if (stop)
			break;
	}
	// Counts the hits found, including those a callback cut off by answering true.
	lua_pushinteger(L, lua_Integer(query.m_hits.size()));
	return 1;
}

// Four arguments set a box, five a rotated box or a sphere, six a capsule. With collision off
// nothing changes, not even the object's components.
int l_SetCollider(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t index = 0;
	uint32_t mask = 0;
	const MOR::Box* box = nullptr;
	QuaternionArg rotation;
	const MOR::Point* centre = nullptr;
	const MOR::Point* halfExtent = nullptr;
	int32_t radius = 0;

	ColliderDesc d;
	const int count = lua_gettop(L);
	const char* error = ErrInvalidArgCount;
	if (count == 4 && !(error = LuaGetExactArgs(L, object, index, mask, box))) {
		BoxToColliderDesc(*box, d);
	} else if (count == 5 && !LuaGetExactArgs(L, object, index, mask, box, rotation)) {
		BoxToColliderDesc(*box, d);
		d.kind = ckObb;
		d.rotation = rotation.q;
	} else if (count == 5 && !(error = LuaGetExactArgs(L, object, index, mask, centre, radius))) {
		d.kind = ckSphere;
		d.centre = ToMetres(*centre);
		d.radius = float(radius) * kMetresPerUnit;
	} else if (count == 6 && !(error = LuaGetExactArgs(L, object, index, mask, centre, halfExtent, radius))) {
		d.kind = ckCapsule;
		d.centre = ToMetres(*centre);
		d.extent = ToMetres(*halfExtent);
		d.radius = float(radius) * kMetresPerUnit;
	} else {
		return ReportFalse(L, "VEX::l_SetCollider", error);
	}
	// Four slots: any other index would reach past the component.
	if (index < 0 || index >= ColliderComponent::kMaxColliders)
		return ReportFalse(L, "VEX::l_SetCollider", "Expected collider index 0 to 3");

	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return 0;
	ComponentCollider* component = NeedColliderComponent(object);
	// Made before the old collider is touched, so when none can be made the slot keeps what it
	// had.
	Collider* collider = component ? MakeCollider(d.kind, mask) : nullptr;
	if (!collider)
		return 0;
	collider->Init(d);
	collider->SetOwner(object);
	ComponentCollider::Slot& slot = component->m_slots[index];
	// The slot owns its collider. The old one must leave the world before it is deleted, or the
	// octree would still refer to freed memory.
	if (slot.m_collider) {
		world->RemoveCollider(slot.m_collider, slot.m_worldWord);
		delete slot.m_collider;
	}
	slot.m_collider = collider;
	world->AddCollider(collider, slot.m_worldWord);
	return 0;
}

int l_GetAllowedMask(lua_State* L)
{
	GameObject* object = nullptr;
	if (const char* error = LuaGetExactArgs(L, object))
		return ReportFalse(L, "VEX::l_GetObjectCollisionMask", error);
	const ComponentCollider* component = object->GetComponentCollider();
	// This mask belongs to the object as a whole; GetCollisionMask reads the one of a single
	// collider slot.
	PushMask(L, component ? uint32_t(component->m_collisionMask) : 0);
	return 1;
}

int l_SetAllowedMask(lua_State* L)
{
	GameObject* object = nullptr;
	uint32_t mask = 0;
	if (const char* error = LuaGetExactArgs(L, object, mask))
		return ReportFalse(L, "VEX::l_SetObjectCollisionMask", error);
	object->SetCollisionMask(int32_t(mask));
	return 0;
}

int l_GetCollisionMask(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t index = 0;
	if (const char* error = LuaGetExactArgs(L, object, index))
		return ReportFalse(L, "VEX::l_GetObjectColliderMask", error);
	const ComponentCollider* component = object->GetComponentCollider();
	// An index out of range or an empty slot answers 0 instead of an error.
	const Collider* collider =
		component && index >= 0 && index < ColliderComponent::kMaxColliders ? component->m_slots[index].m_collider
																			 : nullptr;
	PushMask(L, collider ? collider->m_flags : 0);
	return 1;
}

int l_SetCollisionMask(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t index = 0;
	uint32_t mask = 0;
	if (const char* error = LuaGetExactArgs(L, object, index, mask))
		return ReportFalse(L, "VEX::l_SetObjectColliderMask", error);
	if (!GetCollisionWorld())
		return 0;
	if (ComponentCollider* component = NeedColliderComponent(object))
		ColliderComponent::SetEntryMask(*component, object, index, mask);
	return 0;
}

// Returns the mask and slot of the first collider whose mask is not zero, or nothing. With mask 0
// in slot 0, slot 1 empty and mask 4 in slot 2, the answer is 4, 2.
int l_GetFirstCollisionMask(lua_State* L)
{
	GameObject* object = nullptr;
	if (const char* error = LuaGetExactArgs(L, object)) {
		LuaReportArgError(L, "VEX::l_GetFirstCollisionMask", error, 1);
		return 0;
	}
	const ComponentCollider* component = object->GetComponentCollider();
	for (int i = 0; component && i < ColliderComponent::kMaxColliders; ++i) {
		const Collider* collider = component->m_slots[i].m_collider;
		if (collider && collider->m_flags) {
			PushMask(L, collider->m_flags);
			lua_pushinteger(L, i);
			return 2;
		}
	}
	return 0;
}

int l_SetPenetratingDefense(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t value = 0;
	if (const char* error = LuaGetExactArgs(L, object, value))
		return ReportNil(L, "VEX::l_SetPenetratingDefense", error);
	// Works with collision off too, as the value is kept in the component, which is added if need
	// be.
	if (ComponentCollider* component = NeedColliderComponent(object))
		component->m_penetratingDefense = value;
	return 0;
}

int l_GetPenetratingDefense(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetPenetratingDefense";
	GameObject* object = nullptr;
	if (LuaGetExactArgs(L, object))
		return ReportNil(L, kName, "obj");
	const ComponentCollider* component = object->GetComponentCollider();
	if (!component)
		return ReportNil(L, kName, "collider");
	lua_pushinteger(L, component->m_penetratingDefense);
	return 1;
}

} // namespace

void RebuildMapObjectColliders()
{
	if (!MapGridExists())
		return;
	auto rebuild = [](GameObject* object) {
		ObjectGeometry().UpdateCollider(object, -1);
		return esContinue;
	};
	// Objects in the outside cell are not reached through the grid's cells, so they get a pass of
	// their own.
	MapEnumCells(GetMapGrid().bounds, rebuild, 0, 0);
	MapOutsideCell().Enum(rebuild, efAlive, ~0u);
}

namespace {

int l_Activate(lua_State* L)
{
	bool on = false;
	if (const char* error = LuaGetExactArgs(L, on))
		return ReportFalse(L, "VEX::l_Activate", error);
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	// Switching to the state already in force does nothing; past this line, world is set exactly
	// when on is false.
	if (on == bool(world))
		return 0;
	if (!on) {
		// Batches still running hold their own reference: the world goes
		// with the last of them, emptied here under its exclusive lock.
		world->RemoveAllColliders();
		ExchangeCollisionWorld(nullptr);
		return 0;
	}
	CollisionWorld::Create(GetMapGrid().size);
	// Comes after Create, because the colliders need a world to go into.
	RebuildMapObjectColliders();
	return 0;
}

int l_GetVersion(lua_State* L)
{
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return 0;
	lua_pushinteger(L, lua_Integer(world->GetVersion()));
	return 1;
}

// --- Registration ----------------------------------------------------------------------------

constexpr luaL_Reg kCollisionFunctions[] = {
	{"Show", l_CollisionShow},
	{"Collide", l_Collide},
	{"SetCollider", l_SetCollider},
	{"GetAllowedMask", l_GetAllowedMask},
	{"SetAllowedMask", l_SetAllowedMask},
	{"GetCollisionMask", l_GetCollisionMask},
	{"SetCollisionMask", l_SetCollisionMask},
	{"GetFirstCollisionMask", l_GetFirstCollisionMask},
	{"SetPenetratingDefense", l_SetPenetratingDefense},
	{"GetPenetratingDefense", l_GetPenetratingDefense},
	{"Activate", l_Activate},
	{"GetVersion", l_GetVersion},
};

struct Constant {
	const char* name;
	uint32_t value;
};
// The last row is a count, so valid slots run from 0 to one less.
constexpr Constant kConstants[] = {
	{"cqfSingleResult", cqfSingleResult},
	{"cqfSorted", cqfSorted},
	{"cqfFrontAndBack", cqfFrontAndBack},
	{"cqfResultIfStartInside", cqfResultIfStartInside},
	{"cmTerrain", cmTerrain},
	{"cmPassability", cmPassability},
	{"cmVisibility", cmVisibility},
	{"cmObstruction", cmObstruction},
	{"cmDefaultObject", cmDefaultObject},
	{"cmDynInvisible", cmDynInvisible},
	{"cmCameraMask", cmCameraMask},
	{"cmSeenByCMT", cmSeenByCMT},
	{"cmActionCamera", cmActionCamera},
	{"cmInteraction", cmInteraction},
	{"cmCoverMask", cmCoverMask},
	{"maxCollidersPerObject", ColliderComponent::kMaxColliders},
};

LuaModuleRegistration s_luaCollisionRegistration("luaCollision", RegisterLuaCollision);

} // namespace

// A box from 0 to 1001 on an axis spans 0 to 1.0 metres, giving centre 0.5 and half extent 0.5.
// The subtraction is done in 64 bits so that it cannot overflow. Rotation and radius are left
// alone.
void BoxToColliderDesc(const MOR::Box& box, ColliderDesc& desc)
{
	const MOR::Point& lo = box.min;
	const MOR::Point& hi = box.max;
	const glm::vec3 min = ToMetres(lo);
	// The maximum is exclusive; the invalid z marks a box without a top.
	const glm::vec3 max{(int64_t(hi.x) - 1) * kMetresPerUnit, (int64_t(hi.y) - 1) * kMetresPerUnit,
		(hi.z == MOR::nInvalidZ ? int64_t(hi.z) : int64_t(hi.z) - 1) * kMetresPerUnit};
	const glm::vec3 extent = max - min;
	desc.kind = ckBox;
	desc.centre = min + extent * 0.5f;
	desc.extent = extent * 0.5f;
}

// Kind and center are required, as are half_extent and radius for the kinds that use them;
// orientation and sweep_dir may be missing. On false the shape may be half filled and must be
// dropped.
bool LuaReadCollisionRequest(lua_State* L, int index, CollisionQuery::Shape& shape)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	const int table = lua_absindex(L, index);
	ColliderDesc& d = shape.desc;
	d = ColliderDesc{};
	d.kind = uint32_t(KindOf(L, table));
	const MOR::Point* centre = PointField(L, table, "center");
	if (d.kind == ckNone || !centre)
		return false;
	d.centre = ToMetres(*centre);
	if (d.kind == ckBox || d.kind == ckObb || d.kind == ckCapsule) {
		const MOR::Point* extent = PointField(L, table, "half_extent");
		if (!extent)
			return false;
		d.extent = ToMetres(*extent);
	}
	if (d.kind == ckSphere || d.kind == ckCapsule) {
		int32_t radius;
		if (!IntField(L, table, "radius", radius))
			return false;
		d.radius = float(radius) * kMetresPerUnit;
	}
	if (d.kind == ckObb) {
		RawField(L, table, "orientation");
		if (const MOR::Quat* q = LuaToQuaternion(L, -1))
			d.rotation = *q;
		lua_pop(L, 1);
	}
	const MOR::Point* sweep = PointField(L, table, "sweep_dir");
	shape.sweep = sweep ? ToMetres(*sweep) : glm::vec3(0.0f);
	return true;
}

// A field that is absent or not a number leaves its default standing, and an argument that is no
// table leaves them all, with no shapes added.
void LuaReadCollisionQuery(lua_State* L, int index, CollisionQuery& query)
{
	query.m_flags = cqfSingleResult;
	query.m_maskAll = 0;
	query.m_maskAny = 0xFFFFFFFF;
	if (lua_type(L, index) != LUA_TTABLE)
		return;
	const int table = lua_absindex(L, index);
	int32_t value;
	if (IntField(L, table, "flags", value))
		query.m_flags = uint32_t(value);
	if (IntField(L, table, "mask_all", value))
		query.m_maskAll = uint32_t(value);
	if (IntField(L, table, "mask_any", value))
		query.m_maskAny = uint32_t(value);
	if (RawField(L, table, "requests") == LUA_TTABLE) {
		const lua_Unsigned n = lua_rawlen(L, -1);
		for (lua_Unsigned i = 1; i <= n; ++i) {
			lua_rawgeti(L, -1, lua_Integer(i));
			CollisionQuery::Shape shape;
			// A request that cannot be read is passed over without a report.
			if (LuaReadCollisionRequest(L, -1, shape))
				query.m_shapes.push_back(shape);
			lua_pop(L, 1);
		}
	}
	lua_pop(L, 1);
}

// Only looks at the counter and reserves nothing: the next successful ReadParams takes this id.
int32_t NextAsyncCollideCallbackId() { return s_nextCallbackId.load(); }

// --- AsyncCollide ----------------------------------------------------------------------------

int AsyncCollide::ReadParams(lua_State* L)
{
	constexpr char kName[] = "VEX::AsyncCollide::ReadParams";
	LuaTable params;
	LuaFunction callback;
	const char* error = lua_gettop(L) == 2 ? LuaGetExactArgs(L, params, callback) : ErrInvalidArgCount;
	if (error)
		return ReportFalse(L, kName, error);
	// A missing table is the script's fault; it gets the error the indexing
	// would raise, without a raise that would lose the op.
	if (lua_getglobal(L, kCallbacksTable) != LUA_TTABLE) {
		lua_pop(L, 1);
		LuaReportError(L, "attempt to index a nil value (global '_AsyncCollideCallbacks')", 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	// Taken only after the checks, so a failed call uses up no id. The table entry also keeps the
	// function from being collected while the query runs.
	m_callbackId = s_nextCallbackId.fetch_add(1);
	lua_pushvalue(L, callback.index);
	lua_rawseti(L, -2, m_callbackId);
	lua_pop(L, 1);

	const size_t n = lua_rawlen(L, params.index);
	// A table with a sequence part is a list of queries; one with named fields only is a single
	// query.
	const bool array = n >= 1;
	// Default-initialised: each query's inline room stays untouched (and
	// unpaged) until its shapes and hits fill it.
	m_queries.reset(new CollisionQuery[array ? n : 1]);
	m_queryCount = 0;
	auto read = [&](int index) {
		CollisionQuery& query = m_queries[m_queryCount];
		query.m_shapes.clear();
		query.m_hits.clear();
		LuaReadCollisionQuery(L, index, query);
		// A query without shapes does not advance the count, so the next one is read into the same
		// slot, which is why the lists are cleared first.
		if (!query.m_shapes.empty())
			++m_queryCount;
	};
	if (!array) {
		read(params.index);
		return 0;
	}
	for (size_t i = 1; i <= n; ++i) {
		lua_rawgeti(L, params.index, lua_Integer(i));
		read(-1);
		lua_pop(L, 1);
	}
	return 0;
}

void AsyncCollide::Execute()
{
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return;
	// One hold of the lock for the batch: the hits are resolved before any
	// collider can go.
	MOR::SharedLock lock(world->GetLock());
	size_t hits = 0;
	for (size_t q = 0; q < m_queryCount; ++q) {
		world->Collide(m_queries[q]);
		hits += m_queries[q].m_hits.size();
	}
	if (!hits)
		return;
	m_resolved.reserve(hits);
	// Appends query by query in order; PushResults depends on that to find each hit's resolved
	// record.
	for (size_t q = 0; q < m_queryCount; ++q)
		CollisionWorld::ResolveHits(m_queries[q], m_resolved);
}

int AsyncCollide::PushResults(lua_State* L)
{
	if (lua_getglobal(L, kCallbacksTable) != LUA_TTABLE) {
		lua_pop(L, 1);
		return 0;
	}
	const int table = lua_gettop(L);
	lua_rawgeti(L, table, m_callbackId);
	const int callback = lua_gettop(L);
	if (lua_type(L, callback) == LUA_TFUNCTION) {
		size_t at = 0;
		for (size_t q = 0; q < m_queryCount; ++q) {
			const CollisionQuery& query = m_queries[q];
			const size_t first = at;
			// Advanced before the hits are handed out, so stopping early cannot shift later
			// queries. With 2, 0 and 3 hits the queries start at 0, 2 and 2.
			at += query.m_hits.size();
			for (size_t h = 0; h < query.m_hits.size() && first + h < m_resolved.size(); ++h) {
				const CollisionQuery::Hit& hit = query.m_hits[h];
				const CollisionWorld::ResolvedHit& resolved = m_resolved[first + h];
				const bool point = query.m_shapes[hit.shape].desc.kind == ckPoint;
				const bool stop = CallHit(L, callback, [&] {
					// Query and shape numbers count from 1, as script tables do.
					lua_pushinteger(L, lua_Integer(q + 1));
					lua_pushinteger(L, lua_Integer(hit.shape + 1));
					PushCObject(L, resolved.owner.GetAlive());
					lua_pushinteger(L, resolved.entry);
					if (point)
						return 4 + PushPointHit(L, resolved);
					lua_pushnumber(L, lua_Number(hit.t));
					return 5;
				});
				// Ends this query's hits only; the next query still reports its own.
				if (stop)
					break;
			}
		}
	}
	lua_pop(L, 1);
	// Clears the entry whether or not there were hits, so that the function can be collected.
	lua_pushnil(L);
	lua_rawseti(L, table, m_callbackId);
	lua_pop(L, 1);
	return 0;
}

void RegisterLuaCollision(lua_State* L)
{
	LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, LuaStartAsyncOp<AsyncCollide>);
	lua_setfield(L, -2, "AsyncCollide");
	lua_pop(L, 1);

	LuaGetGlobalTable(L, "collision");
	// Fields are set one at a time, so whatever else the table holds under other names stays.
	for (const luaL_Reg& row : kCollisionFunctions) {
		lua_pushcfunction(L, row.func);
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);

	LuaGetGlobalTable(L, "const");
	for (const Constant& c : kConstants) {
		lua_pushinteger(L, lua_Integer(c.value));
		lua_setfield(L, -2, c.name);
	}
	lua_pop(L, 1);
}

} // namespace VEX

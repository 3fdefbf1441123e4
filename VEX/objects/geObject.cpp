/*
 * Carries a game object's record through its life: a pool block holds the header and the
 * components its mask selects, the constructor fills it and files it on the map, and flag changes
 * pass their side effects to map, colliders, surfaces and terrain. Destruction runs script deletes
 * first, then takes the whole tree off the map, then marks it dead and queues it; ReleaseDestroyed
 * tears a record down at the end. ChangeComponents moves an object to a new record, after which
 * the old pointer is dead. Positions change together with map filing under MapObjectsLock in
 * creation, detaching and destruction. Writing flag fields directly bypasses the side effects.
 */
#include "VEX/objects/geObject.h"

#include "MOR/core/crDebug.h"
#include "MOR/math/crIntMath.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapLock.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace VEX {

// constinit makes the lists ready before any dynamic initialiser runs, so statics elsewhere can
// register in them in whatever order they start.
constinit CallbackList<ObjectReplaceFn> ObjectReplaceHandlers{};
constinit CallbackList<ObjectCallback> ObjectCreatedCallbacks{};
// While set, SetEnumFlags and ClearEnumFlags change the record but do not call
// MapUpdateObjectFlags.
bool g_LoadingSavedGame = false;

void RegisterObjectReplaceHandler(const char* name, ObjectReplaceFn handler, const std::atomic<size_t>* gate)
{
	ObjectReplaceHandlers.Add(name, handler, gate);
}

// --- Records ---------------------------------------------------------------------------------

namespace {
// A record's block, header unset.
GameObject* AllocateRecordBlock(uint32_t mask)
{
	// The record size is counted in 8-byte words. The block's content is undefined, so the caller
	// has to write the whole header.
	const size_t size = size_t(ObjectRecordWords(mask)) * 8;
	MOR::ObjectPoolBatch* batch = MOR::ObjectPoolBatch::Current();
	return static_cast<GameObject*>(batch ? batch->Alloc(size) : MOR::ObjectPoolAllocRecord(size));
}
} // namespace

// Gives a record that is neither alive nor on the map and has no class set. Only the header is
// cleared: the component memory behind it stays undefined until the caller fills it.
GameObject* AllocateObjectRecord(uint32_t mask)
{
	GameObject* object = AllocateRecordBlock(mask);
	if (!object)
		return nullptr;
	std::memset(static_cast<void*>(object), 0, sizeof(GameObject));
	object->m_componentMask = mask;
	// These start values match those the constructor writes; a change to one belongs in the other
	// as well.
	object->m_pos = ptInvalidPos;
	object->m_axis[2] = 4096;
	object->m_color = 0x64646464;
	object->m_collectionWord = 100u << 12 | 100u << 22;
	return object;
}

void FreeObjectRecord(GameObject* object) { MOR::ObjectPoolFreeRecord(object); }

CStaticClass* GameObject::GetStaticClass() const { return CStaticClass::FromIndex(m_classIndex); }

MOR::StrID GameObject::GetClassName() const
{
	const CStaticClass* cls = GetStaticClass();
	return cls ? cls->m_name : MOR::StrID::empty;
}

bool GameObject::IsKindOfAny(std::span<const MOR::StrID> classes) const
{
	const CStaticClass* cls = GetStaticClass();
	return cls && cls->IsKindOf(classes);
}

// --- Flag lists ------------------------------------------------------------------------------

void ObjectFlagList::Append(GameObject* object)
{
	std::unique_lock lock(m_lock);
	m_objects.push_back(object);
}

void ObjectFlagList::Remove(GameObject* object)
{
	std::unique_lock lock(m_lock);
	// The last entry fills the gap, so the list keeps no order. An object that is not listed is
	// ignored, which the constructor's failure path relies on when it removes without testing the
	// flags.
	auto it = std::find(m_objects.begin(), m_objects.end(), object);
	if (it == m_objects.end())
		return;
	*it = m_objects.back();
	m_objects.pop_back();
}

// The replacement takes the old record's slot under one exclusive hold, so a snapshot holds one of
// the two, never both or neither.
void ObjectFlagList::Replace(GameObject* old, GameObject* replacement)
{
	std::unique_lock lock(m_lock);
	auto it = std::find(m_objects.begin(), m_objects.end(), old);
	if (it != m_objects.end())
		*it = replacement;
}

std::vector<GameObject*> ObjectFlagList::Snapshot() const
{
	// The caller gets a copy and walks it without the lock, so objects may leave the list
	// meanwhile. The cast is needed because taking even a shared lock changes the mutex.
	std::shared_lock lock(const_cast<std::shared_mutex&>(m_lock));
	return m_objects;
}

ObjectFlagList& AlwaysRenderableList()
{
	static ObjectFlagList list;
	return list;
}

ObjectFlagList& AlwaysAudibleList()
{
	static ObjectFlagList list;
	return list;
}

GameObject* GameObject::GetParent() const
{
	// The parent is kept as an arena offset, not a pointer; LeaveParent writes 0 for none.
	const ComponentAttach* attach = GetComponentAttach();
	return attach ? ObjectArena::FromOffset<GameObject>(attach->m_parent) : nullptr;
}

// --- Time ------------------------------------------------------------------------------------

namespace {

constexpr uint64_t kRealTimeClockFlags = gofRealTimeAnim | gofEditorSelection;

// Either of the two flags puts an object on the session's animation clock, which reads 0 without a
// session. Other objects follow game time.
int32_t ClockNow(uint64_t gameFlags)
{
	if (gameFlags & kRealTimeClockFlags)
		return g_GameSession ? g_GameSession->m_animTime.load(std::memory_order_relaxed) : 0;
	return GameTime();
}

const MOR::StrID& AnimatedTextureObjectName()
{
	static const MOR::StrID name("AnimatedTextureObject");
	return name;
}
// Interns the name during static initialisation instead of at the first flag change.
const bool s_namesInterned = (AnimatedTextureObjectName(), true);

} // namespace

int32_t GameObject::GetObjectTime() const { return ClockNow(m_gameFlags); }

// Carries the animation over to another clock without a jump: the progress made on the old clock
// is added to the stored phase, and the start time becomes the new clock's now. With speed 500,
// start 2000 and oldNow 5000, the phase grows by 500 * 3000 / 1000 = 1500.
void GameObject::RebaseFrameAnimation(int32_t oldNow, int32_t newNow)
{
	ComponentCustomData* data = GetComponentCustomData();
	if (!data)
		return;
	// Moving the low 13 bits to the top and back copies their sign bit and drops the rest of the
	// word: 0x1FFF gives -1.
	const int64_t speed = int32_t(data->m_dwCustom[6] << 19) >> 19; // signed 13 bits
	const int64_t elapsed = int64_t(oldNow) - int32_t(data->m_dwCustom[3]);
	const int64_t phase = int32_t(data->m_dwCustom[4]) + MOR::DivRound(speed * elapsed, 1000);
	data->m_dwCustom[4] = uint32_t(phase);
	data->m_dwCustom[3] = uint32_t(newNow);
}

// --- Flags -----------------------------------------------------------------------------------

namespace {

void InvalidateBillboards(GameObject* object)
{
	MOR::Box box = ObjectGeometry().GetObjectBBox(object);
	InvalidateBillboardBox(box);
}

void RepaintTerrainType(GameObject* object) { ObjectRealm().InvalidateTerrainType(ObjectGeometry().GetObjectBBox(object)); }

// What every game-flag change does after the flags moved from old to now:
// the terrain under a baked decal and the clock of an animated texture.
void AfterGameFlagChange(GameObject* object, uint64_t changed, uint64_t old, uint64_t now)
{
	if ((changed & kGameFlagsRepaintingDecals) && (object->m_enumFlags & efBakedTerrainDecal))
		RepaintTerrainType(object);
	if (!(changed & kRealTimeClockFlags) || !object->GetComponentCustomData())
		return;
	const CStaticClass* cls = object->GetStaticClass();
	// Both clocks are read from the flag words, not from the object, whose flags have already
	// changed. If one clock flag joins the other, both readings come from the same clock and the
	// animation's progress is kept.
	if (cls && cls->IsKindOf({AnimatedTextureObjectName()}))
		object->RebaseFrameAnimation(ClockNow(old), ClockNow(now));
}

// The object, then each attached object's tree in child order.
template <class Fn>
void ForEachInHierarchy(GameObject* object, const Fn& fn)
{
	fn(object);
	object->ForEachChild([&fn](GameObject* child) { ForEachInHierarchy(child, fn); });
}

} // namespace

// Without a collider, or with the mask unchanged, nothing happens, so callers need not test for
// either.
void GameObject::SetCollisionMask(int32_t mask)
{
	ComponentCollider* collider = GetComponentCollider();
	if (!collider || collider->m_collisionMask == mask)
		return;
	collider->m_collisionMask = mask;
	ObjectGeometry().UpdateCollider(this, -1);
}

void GameObject::SetEnumFlags(uint32_t bits)
{
	// The side effects below follow the bits that are really new; setting bits that are already
	// there costs nothing and logs nothing.
	const uint32_t added = bits & ~m_enumFlags;
	if (!added)
		return;
	if ((m_gameFlags & gofSyncObject) && (added & kEnumFlagsSyncLogged) && ObjectSyncLog().IsOn())
		ObjectSyncLog().LogObject("SetEnumFlags", this, {added, added & kEnumFlagsSyncLogged});
	// Must come before MapUpdateObjectFlags, which gets only the object and so has to find the new
	// bits in the record.
	m_enumFlags |= added;
	if ((added & efVisible) && (m_enumFlags & efHasBillboard))
		InvalidateBillboards(this);
	if (added & efHasBillboard)
		InvalidateBillboards(this);
	if (!g_LoadingSavedGame)
		MapUpdateObjectFlags(this);
	// Replaces the whole mask, while ClearEnumFlags takes just the colliding bits out of it.
	if (added & efCollision)
		SetCollisionMask(kCollisionMaskColliding);
	if (added & kEnumFlagsMovingSurfaces) {
		PassEditSuspension suspended;
		ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, added & efVisible);
	}
	// Tests the flags after the change, so a baked decal is repainted for any added bit, not only
	// when it becomes one.
	if (m_enumFlags & efBakedTerrainDecal)
		RepaintTerrainType(this);
}

void GameObject::ClearEnumFlags(uint32_t bits)
{
	// The alive bit belongs to destruction: a live object without it would
	// drop out of every query and out of its map chain.
	bits &= ~efAlive;
	const uint32_t old = m_enumFlags;
	const uint32_t gone = bits & old;
	if (!gone)
		return;
	if (gone & efCollision) {
		const ComponentCollider* collider = GetComponentCollider();
		SetCollisionMask(collider ? collider->m_collisionMask & ~kCollisionMaskColliding : 0);
	}
	// When the object loses a bit that matters to surfaces, they are invalidated while the record
	// still has it; SetEnumFlags does the reverse and invalidates after adding.
	if (gone & kEnumFlagsMovingSurfaces) {
		PassEditSuspension suspended;
		ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, gone & efVisible);
		if ((bits & efVisible) && (old & efVisible) && (old & efHasBillboard))
			InvalidateBillboards(this);
		m_enumFlags &= ~bits;
		if (!g_LoadingSavedGame)
			MapUpdateObjectFlags(this);
	} else {
		m_enumFlags &= ~bits;
		if (!g_LoadingSavedGame)
			MapUpdateObjectFlags(this);
	}
	if (gone & efHasBillboard)
		InvalidateBillboards(this);
	// Includes the bits just removed, so the terrain is also repainted when the object stops being
	// a baked decal.
	if ((gone | m_enumFlags) & efBakedTerrainDecal)
		RepaintTerrainType(this);
}

void GameObject::SetHierarchyEnumFlags(uint32_t bits)
{
	// Held over the whole walk, around the suspensions that single objects open in SetEnumFlags.
	PassEditSuspension suspended;
	ForEachInHierarchy(this, [bits](GameObject* object) { object->SetEnumFlags(bits); });
}

void GameObject::ClearHierarchyEnumFlags(uint32_t bits)
{
	PassEditSuspension suspended;
	ForEachInHierarchy(this, [bits](GameObject* object) { object->ClearEnumFlags(bits); });
}

void GameObject::RestoreHierarchyEnumFlags()
{
	ForEachInHierarchy(this, [](GameObject* object) {
		const CStaticClass* cls = object->GetStaticClass();
		if (!cls)
			return;
		// Brings the flags back to the class's set: extra bits go, missing ones come. efRoot is
		// kept out of both steps because it reflects whether the object is attached, not its
		// class. The mask here can include efAlive, which ClearEnumFlags filters out.
		object->ClearEnumFlags(~cls->m_enumFlags & ~efRoot);
		object->SetEnumFlags(cls->m_enumFlags & ~efRoot);
	});
}

void GameObject::SetGameFlags(uint64_t bits)
{
	// Stands before the test for new bits, so asking for gofDirtyVisuals again still invalidates
	// the billboards when the flag is already set.
	if ((m_enumFlags & efHasBillboard) && (bits & gofDirtyVisuals))
		InvalidateBillboards(this);
	const uint64_t old = m_gameFlags;
	uint64_t added = bits & ~old;
	if (!added)
		return;
	// Changing a flag that affects transform or visuals also sets the matching dirty bit. A baked
	// decal then has gofDirtyVisuals taken out again; its change shows through the terrain repaint
	// in AfterGameFlagChange instead.
	if (added & kGameFlagsDirtyingTransform)
		added |= gofDirtyTransform;
	if (added & kGameFlagsDirtyingVisuals)
		added |= gofDirtyVisuals;
	if (m_enumFlags & efBakedTerrainDecal)
		added &= ~gofDirtyVisuals;
	m_gameFlags = old | added;
	// Tied to newly set bits, so setting the flag twice does not list the object twice.
	if (added & gofAlwaysRenderable)
		AlwaysRenderableList().Append(this);
	if (added & gofAlwaysAudible)
		AlwaysAudibleList().Append(this);
	AfterGameFlagChange(this, added, old, m_gameFlags);
}

void GameObject::ClearGameFlags(uint64_t bits)
{
	const uint64_t old = m_gameFlags;
	const uint64_t gone = bits & old;
	if (!gone)
		return;
	// The dirty bits are added after the requested bits are removed. A call that clears
	// gofDirtyTransform together with a flag that dirties the transform therefore leaves the
	// object dirty.
	uint64_t next = old & ~bits;
	if (gone & kGameFlagsDirtyingTransform)
		next |= gofDirtyTransform;
	if (gone & kGameFlagsDirtyingVisuals)
		next |= gofDirtyVisuals;
	if (m_enumFlags & efBakedTerrainDecal)
		next &= ~gofDirtyVisuals;
	m_gameFlags = next;
	if (gone & gofAlwaysRenderable)
		AlwaysRenderableList().Remove(this);
	if (gone & gofAlwaysAudible)
		AlwaysAudibleList().Remove(this);
	AfterGameFlagChange(this, gone, old, next);
}

void GameObject::SetHierarchyGameFlags(uint64_t bits)
{
	ForEachInHierarchy(this, [bits](GameObject* object) { object->SetGameFlags(bits); });
}

void GameObject::ClearHierarchyGameFlags(uint64_t bits)
{
	ForEachInHierarchy(this, [bits](GameObject* object) { object->ClearGameFlags(bits); });
}

void GameObject::SetAnimatedTransform(bool animated)
{
	// An attached object takes the flag from its parent as well, so passing false has no effect
	// while the parent is animated. efRoot cuts that inheritance.
	uint64_t wanted = animated ? gofAnimatedTransform : 0;
	if (const GameObject* parent = GetParent(); parent && !(m_enumFlags & efRoot))
		wanted |= parent->m_gameFlags & gofAnimatedTransform;
	if ((m_gameFlags & gofAnimatedTransform) == wanted)
		return;
	if (wanted) {
		SetHierarchyGameFlags(gofAnimatedTransform | gofDirtyTransform);
	} else {
		// Clears the flag in the whole tree, then marks the tree dirty.
		ClearHierarchyGameFlags(gofAnimatedTransform);
		SetHierarchyGameFlags(gofDirtyTransform);
	}
}

void GameObject::InvalidateVisuals(bool recurse)
{
	if (m_enumFlags & efBakedTerrainDecal)
		RepaintTerrainType(this);
	if (recurse)
		ForEachChild([](GameObject* child) { child->InvalidateVisuals(true); });
}

// --- Construction ----------------------------------------------------------------------------

GameObject::GameObject(uint16_t classIndex, uint32_t mask, const MOR::Point& pos)
{
	// The memory comes from the pool as it is, so the header fields are written before code that
	// reads them runs.
	m_componentMask = mask;
	m_enumFlags = 0;
	m_entity = 0;
	m_renderObject = 0;
	m_pos = ptInvalidPos;
	m_axis[0] = m_axis[1] = 0;
	m_axis[2] = 4096;
	m_angle = 0;
	m_gameFlags = 0;
	m_color = 0;
	m_radius = 0;
	m_stateWord = 0;
	m_collectionWord = 100u << 12 | 100u << 22;
	m_classIndex = classIndex;
	m_reserved = 0;

	const CStaticClass* cls = CStaticClass::FromIndex(classIndex);
	Entity* entity = cls ? cls->m_entity : nullptr;
	// Set before the object is filed, since map queries pass over objects without the alive bit.
	m_enumFlags = (cls ? cls->m_enumFlags : 0) | efAlive;
	// Comes before the first SetGameFlags, whose side effects look up components.
	InitComponents(this);
	if (cls)
		SetGameFlags(cls->m_gameFlags);
	if (entity)
		ObjectEntities().SetUpEntity(this, entity);
	// Written after the entity's set-up, so these start values hold whatever that stored.
	m_color = 0x64646464;
	m_stateWord &= ~0xFFFFu;
	SetGameFlags(gofDirtyTransform | gofDirtyVisuals);
	m_pos = pos;

	// The class radius wins; 0 falls back to the entity's. The scale is a percentage: 250 at scale
	// 150 gives 37500 / 100 = 375. The product is taken in 64 bits and the division truncates.
	int64_t radius = cls ? cls->m_radius : 0;
	if (!radius && entity)
		radius = ObjectEntities().GetEntityRadius(entity);
	const int64_t scale = GetAttachedOrOwnScale();
	m_radius = int32_t(radius * scale / 100);

	if (!cls || !(cls->m_gameFlags & gofUILObject)) {
		// Only the stored position gets the terrain height. The parameter keeps its missing z, so
		// gofOnTerrain is still set further down.
		if (entity && !pos.IsValidZ() && ObjectEntities().HasHeightSurfaces(this))
			m_pos.z = ObjectRealm().GetTerrainHeight(pos);
		bool filed;
		{
			std::unique_lock lock(MapObjectsLock());
			filed = MapInsertObject(this);
		}
		// Undoes what came before: class flags may have listed the object, and its components were
		// initialised. The cleared alive bit is how Create learns of the failure, and the created
		// callbacks do not fire.
		if (!filed) {
			// No room on the map: nothing of the object may stay behind.
			AlwaysRenderableList().Remove(this);
			AlwaysAudibleList().Remove(this);
			DoneComponents(this);
			m_enumFlags &= ~efAlive;
			return;
		}
		if (m_enumFlags & efHasBillboard)
			InvalidateBillboards(this);
	}
	if (!pos.IsValidZ())
		SetGameFlags(gofOnTerrain);
	else
		ClearGameFlags(gofOnTerrain);
	if (!(m_enumFlags & efCollision)) {
		const ComponentCollider* collider = GetComponentCollider();
		SetCollisionMask(collider ? collider->m_collisionMask & ~kCollisionMaskColliding : 0);
	}
	// Last, so that handlers see the object filed and with its final flags. Its script table does
	// not exist yet, as Create makes it after the constructor returns.
	ObjectCreatedCallbacks.Fire(this);
}

GameObject* GameObject::Create(uint16_t classIndex, const MOR::Point& pos, uint32_t extraMask)
{
	const CStaticClass* cls = CStaticClass::FromIndex(classIndex);
	if (!cls || !cls->IsValid())
		return nullptr;
	const uint32_t mask = extraMask | cls->m_componentFlags;
	void* memory = MOR::ObjectPoolAlloc(size_t(ObjectRecordWords(mask)) * 8, 8);
	if (!memory)
		return nullptr;
	GameObject* object = new (memory) GameObject(classIndex, mask, pos);
	// The constructor has already undone its own work, so the block goes straight back to the pool
	// and not through the queue of destroyed objects.
	if (!object->IsAlive()) {
		MOR::ObjectPoolFree(memory);
		return nullptr;
	}
	if (cls->m_classFlags & cfLuaObject)
		CreateLuaObject(object);
	return object;
}

// --- Destruction -----------------------------------------------------------------------------

void ForEachAttachedObject(GameObject* object, MOR::FunctionRef<void(GameObject*)> fn)
{
	// The callback may detach, destroy or attach objects, which would upset a walk along the live
	// chain. The walk therefore runs over a copy.
	MOR::fat_vector<GameObject*, 64> seen;
	object->ForEachChild([&seen](GameObject* child) { seen.push_back(child); });
	for (size_t i = 0;;) {
		for (; i < seen.size(); ++i) {
			GameObject* child = seen[i];
			// Tested at the visit and not when the copy was made: an earlier callback may have
			// freed this child or attached it elsewhere.
			if ((child->m_enumFlags & efRoot) || child->GetParent() != object)
				continue;
			fn(child);
		}
		// Children attached while the walk ran are visited too.
		object->ForEachChild([&seen](GameObject* child) {
			if (std::find(seen.begin(), seen.end(), child) == seen.end())
				seen.push_back(child);
		});
		// Ends once a pass has added nothing. With A and B seen and A's callback attaching C, the
		// first pass visits A and B, C is appended, and a second pass visits it.
		if (i == seen.size())
			return;
	}
}

namespace {

// delete(table, true) for the table at the top of the stack, inside the
// protected call: the function comes from the table itself (through its
// class) or from CObject, and looking it up may run script metamethods.
int CallDelete(lua_State* L)
{
	const bool ownDelete = lua_toboolean(L, lua_upvalueindex(1));
	if (ownDelete) {
		lua_getfield(L, 1, "delete");
	} else {
		lua_getglobal(L, "CObject");
		if (lua_type(L, -1) == LUA_TTABLE)
			lua_getfield(L, -1, "delete");
		else
			lua_pushnil(L);
	}
	// If CObject is no table, the value under this is nil and the call raises an error, which the
	// protected call around this function catches.
	lua_pushvalue(L, 1);
	lua_pushboolean(L, 1);
	lua_call(L, 2, 0);
	return 0;
}

} // namespace

void DeleteLuaObject(GameObject* object, bool callScript, lua_State* L)
{
	// A dead object's deletes have run: its destruction ran them.
	if (!object->IsAlive())
		return;
	if (!L)
		L = GetCurrentScriptState();
	if (callScript && L) {
		const int top = lua_gettop(L);
		if (RawGetGlobal(L, "__cobjectToCObject") == LUA_TTABLE) {
			// The global table is keyed by the record's address as light userdata. An object
			// without a script table has no delete to run, but its attached objects are still
			// handled below.
			lua_rawgetp(L, -1, object);
			if (lua_type(L, -1) == LUA_TTABLE) {
				const CStaticClass* cls = object->GetStaticClass();
				LuaPushErrorHandler(L);
				lua_pushboolean(L, cls && (cls->m_classFlags & cfLuaObject));
				lua_pushcclosure(L, CallDelete, 1);
				// Above the table now lie the error handler and the closure, so -3 is the table,
				// passed as the one argument.
				lua_pushvalue(L, -3);
				LuaCallFunction(L, "delete", 1, 0, 0);
			}
		}
		lua_settop(L, top);
		if (!object->IsAlive())
			return; // its delete destroyed it, with the deletes of its tree
	}
	// Attached objects get their script delete even when callScript is false; that argument
	// concerns this object alone.
	ForEachAttachedObject(object, [L](GameObject* child) { DeleteLuaObject(child, true, L); });
}

namespace {

// Takes a dying object off its parent's chain of children, so that no live
// record links to it.
void LeaveParent(GameObject* object)
{
	ComponentAttach* attach = object->GetComponentAttach();
	GameObject* parent = object->GetParent();
	ComponentAttach* parentAttach = parent ? parent->GetComponentAttach() : nullptr;
	if (!parentAttach)
		return;
	const uint32_t self = ObjectArena::ToOffset(object);
	// The walk holds a pointer to the link rather than to a child, so the first child needs no
	// special case. Removing B from A, B, C stops at A's sibling link and writes C into it.
	for (uint32_t* link = &parentAttach->m_firstChild; *link;) {
		if (*link == self) {
			*link = attach->m_nextSibling;
			break;
		}
		ComponentAttach* sibling = ObjectArena::FromOffset<GameObject>(*link)->GetComponentAttach();
		if (!sibling)
			break;
		link = &sibling->m_nextSibling;
	}
	attach->m_parent = attach->m_nextSibling = 0;
	attach->m_spot = -1;
	MOR::ObjectPoolFree(ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock));
	// Zeroed so that the freed block cannot be reached through the record again.
	attach->m_offsetBlock = 0;
	object->SetEnumFlags(efRoot);
	object->SetHierarchyGameFlags(gofDirtyTransform);
}

// Interpolation stopped and the move no longer timed.
void ResetMotion(GameObject* object)
{
	if (ComponentInterpolation* interpolation = object->GetComponentInterpolation())
		std::memset(static_cast<void*>(interpolation), 0, sizeof(*interpolation));
	if (ComponentAnim* anim = object->GetComponentAnim())
		anim->m_moveStartPhase = 0;
}

// First pass of destruction, over the whole tree while its objects still count as alive. Surfaces
// and billboards are invalidated before the position goes, because the areas to redraw are found
// from it.
void RemoveAtDestruction(GameObject* object)
{
	ObjectGeometry().InvalidateSurfaces(object, -1, nullptr, true);
	object->ForEachChild(RemoveAtDestruction);
	if (object->m_enumFlags & efHasBillboard)
		InvalidateBillboards(object);
	{
		// Map entry and stored position change under one hold, so a reader with the shared lock
		// never finds one without the other.
		std::unique_lock lock(MapObjectsLock());
		MapRemoveObject(object);
		object->SetStoredPos(ptInvalidPos);
	}
	object->ClearGameFlags(gofOnTerrain);
	ObjectGeometry().UpdateCollider(object, -1);
	ResetMotion(object);
}

// Second pass, a parent before its children. The done callbacks run while the object is still
// alive but already off the map; by the time a child's run, its parent is dead.
void ReleaseAtDestruction(GameObject* object)
{
	if (object->m_gameFlags & gofAlwaysRenderable)
		AlwaysRenderableList().Remove(object);
	if (object->m_gameFlags & gofAlwaysAudible)
		AlwaysAudibleList().Remove(object);
	// Direct write, since the lists were dealt with above; ReleaseDestroyed then finds nothing
	// left to remove.
	object->m_gameFlags &= ~(gofAlwaysRenderable | gofAlwaysAudible);
	ObjectDoneCallbacks.Fire(object);
	object->m_enumFlags &= ~efAlive;
	QueueDestroyedObject(object);
	object->UnlinkRenderObject();
	object->ForEachChild(ReleaseAtDestruction);
}

} // namespace

void GameObject::Destroy(bool callScript, lua_State* L)
{
	// A repeated call finds the alive bit gone and does nothing.
	if (!IsAlive() || ObjectRealm().IsTearingDown())
		return;
	if ((m_gameFlags & gofSyncObject) && ObjectSyncLog().IsOn())
		ObjectSyncLog().LogObject("DestroyObject", this, {});
	PassEditSuspension suspended;
	// Script runs first, while the object is still on the map and attached to its parent.
	DeleteLuaObject(this, callScript, L);
	// A script delete may have destroyed the object itself already.
	if (!IsAlive())
		return;
	// Only the top object is unlinked. Its descendants keep their links, which both passes below
	// follow.
	if (GetParent())
		LeaveParent(this);
	RemoveAtDestruction(this);
	ReleaseAtDestruction(this);
}

// Takes the object and its attached tree off the map but leaves them alive and attached to each
// other. The move to ptInvalidPos files them in the detached cell, which area queries do not
// visit.
void GameObject::DetachFromMap()
{
	if ((m_gameFlags & gofSyncObject) && ObjectSyncLog().IsOn())
		ObjectSyncLog().LogObject("detach from map", this, {});
	ForEachChild([](GameObject* child) { child->DetachFromMap(); });
	if (m_enumFlags & efHasBillboard)
		InvalidateBillboards(this);
	{
		std::unique_lock lock(MapObjectsLock());
		// The map needs the old position to find the object's cell, so the stored one is
		// overwritten afterwards.
		MapMoveObject(this, m_pos, ptInvalidPos);
		SetStoredPos(ptInvalidPos);
	}
	ClearGameFlags(gofOnTerrain);
	ObjectGeometry().UpdateCollider(this, -1);
	ResetMotion(this);
	ClearGameFlags(gofAnimatedTransform);
}

// --- Render-object link ----------------------------------------------------------------------

void GameObject::UnlinkRenderObject()
{
	std::atomic_ref<uint32_t> link(m_renderObject);
	uint32_t renderObject = link.load();
	// Of several threads unlinking at once, the one whose exchange succeeds tells the render side,
	// so that happens once. If the link changed since the load, it is left alone.
	if (renderObject && link.compare_exchange_strong(renderObject, 0))
		ObjectRenderLinks().SetRenderObjectOwner(renderObject, nullptr);
}

// --- Reallocation ----------------------------------------------------------------------------

GameObject* GameObject::ChangeComponents(uint32_t mask)
{
	// Callers must go on with the returned pointer. It is this record when the mask is unchanged
	// or there is no room, otherwise a new one, with the old record dead.
	GameObject* O = this;
	if (mask == O->m_componentMask)
		return O;
	// The header is copied whole below: only the block is needed.
	GameObject* N = AllocateRecordBlock(mask);
	if (!N) {
		MOR::LogGameObject.PrintError("ChangeComponents: no room in the object arena for %u bytes; the object of "
									  "class \"%s\" keeps its components",
									  unsigned(ObjectRecordWords(mask) * 8), O->GetClassName().Text());
		return O;
	}
	// The header but the mask, before the components' init, which may read it
	// (an Anim record starts on the object's state). The render-object link
	// moves atomically afterwards.
	N->m_componentMask = mask;
	// The mask fills the first four bytes and already holds its new value, so the copy starts
	// behind it.
	std::memcpy(reinterpret_cast<char*>(N) + 4, reinterpret_cast<const char*>(O) + 4, sizeof(GameObject) - 4);
	// The copied link is dropped at once; otherwise two records would claim the same render
	// object.
	N->m_renderObject = 0;
	InitComponents(N);
	// Most objects have no render object. A link made after this load stays
	// with the old record, as one made after the exchange would.
	std::atomic_ref<uint32_t> oldLink(O->m_renderObject);
	N->m_renderObject = oldLink.load(std::memory_order_relaxed) ? oldLink.exchange(0) : 0;

	const ObjectComponentDesc& table = ObjectComponents();
	// Visits the components both records have, lowest bit first. For old 0111 and new 1101 that is
	// 0101: the fourth was only initialised, the second is lost. Attach is left out and handled by
	// MoveComponentAttach.
	for (uint32_t bits = mask & ~(1u << ComponentBit::Attach) & O->m_componentMask; bits; bits &= bits - 1) {
		const int bit = __builtin_ctz(bits);
		if (table.copy[bit] && kComponentWords[bit])
			table.copy[bit](O->FindComponent(bit), N->FindComponent(bit), O, N);
	}
	MoveComponentAttach(O, N);

	if (N->m_renderObject)
		ObjectRenderLinks().SetRenderObjectOwner(N->m_renderObject, N);
	MapReplaceObject(O, N);
	QueueDestroyedObject(O);
	O->SetStoredPos(ptInvalidPos);
	if (O->m_gameFlags & gofOnTerrain)
		O->ClearGameFlags(gofOnTerrain);
	if (O->m_gameFlags & gofAlwaysRenderable) {
		// The flag is then removed from the old record, so its teardown does not search the list
		// for it.
		AlwaysRenderableList().Replace(O, N);
		O->m_gameFlags &= ~gofAlwaysRenderable;
	}
	if (O->m_gameFlags & gofAlwaysAudible) {
		AlwaysAudibleList().Replace(O, N);
		O->m_gameFlags &= ~gofAlwaysAudible;
	}
	// Fires while both records can still be read and the old one still has its alive bit, so
	// handlers can swap the pointers they hold.
	ObjectReplaceHandlers.Fire(O, N);
	O->m_enumFlags &= ~efAlive;
	return N;
}

// --- Final teardown --------------------------------------------------------------------------

void GameObject::ReleaseDestroyed()
{
	// Also copes with records that come here without ReleaseAtDestruction: they may still be
	// listed, linked or marked alive.
	m_enumFlags &= ~efAlive;
	if (m_gameFlags & gofAlwaysRenderable)
		AlwaysRenderableList().Remove(this);
	if (m_gameFlags & gofAlwaysAudible)
		AlwaysAudibleList().Remove(this);
	m_gameFlags &= ~(gofAlwaysRenderable | gofAlwaysAudible);
	UnlinkRenderObject();
	// Before DoneComponents, so handlers can still read the components. The record's memory is not
	// freed here.
	ObjectReleasedCallbacks.Fire(this);
	DoneComponents(this);
}

// --- The readers' model ----------------------------------------------------------------------

namespace {

// Records come from scripts' tables: only a record that lies in the arena is
// read as an object header.
const GameObject* HeaderOf(const void* record)
{
	return IsArenaRecord(record) ? static_cast<const GameObject*>(record) : nullptr;
}

class CArenaGameObjectModel final : public IGameObjectModel {
public:
	bool IsGameObject(const void* record) override
	{
		const GameObject* object = HeaderOf(record);
		return object && object->IsAlive();
	}
	// Unlike IsGameObject this also answers for a dead record, as long as it lies in the arena.
	CStaticClass* GetClass(const void* record) override
	{
		const GameObject* object = HeaderOf(record);
		return object ? object->GetStaticClass() : nullptr;
	}
	CStaticClass* FindClass(MOR::StrID name) override { return CStaticClass::Get(name); }
	Entity* GetEntity(GameObject* object) override { return object->GetEntity(); }
	// No transition moves an object's visual position away from its stored
	// one yet.
	MOR::Point GetVisualPos(GameObject* object) override { return object->GetPos(); }
	MOR::Point GetStoredPos(GameObject* object, bool& noHeight) override
	{
		// The z returned can be a real height even so, since the constructor may store the terrain
		// height in an object that has this flag.
		noHeight = object->m_gameFlags & gofOnTerrain;
		return object->GetPos();
	}
	int32_t GetAngle(void* record) override
	{
		const GameObject* object = HeaderOf(record);
		return object ? object->m_angle : 0;
	}
	void PushObject(lua_State* L, GameObject* object) override { PushObjectTable(L, object); }
	bool Summarize(const void* record, GameObjectSummary& out) override
	{
		if (!IsGameObject(record))
			return false;
		const GameObject* object = HeaderOf(record);
		out.className = object->GetClassName().Text();
		out.x = object->m_pos.x;
		out.y = object->m_pos.y;
		out.z = object->m_pos.z;
		out.noHeight = object->m_gameFlags & gofOnTerrain;
		return true;
	}
};

} // namespace

IGameObjectModel& ArenaGameObjectModel()
{
	static CArenaGameObjectModel model;
	return model;
}

} // namespace VEX

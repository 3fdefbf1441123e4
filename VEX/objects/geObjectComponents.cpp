/*
 * Keeps the table of object component types and the functions that start, end and move each type's
 * record. A static initialiser fills the table; InitComponents and DoneComponents then walk an
 * object's component mask and call the entries. The copy functions move rather than duplicate:
 * arrays, blocks, colliders and list entries pass to the new object, and the source is left so
 * that its done function releases nothing that was handed over. The path, sound and animation
 * operations used by those functions stand at the end.
 */
#include "VEX/objects/geObjectComponents.h"

#include "MOR/core/appRegistry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaState.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace VEX {

ObjectComponentDesc& ObjectComponents()
{
	// A local static is built on first use, so registrations that run during static initialisation
	// find it ready whatever their order.
	static ObjectComponentDesc table{};
	return table;
}

void RegisterObjectComponent(int bit, uint8_t size, const char* name, ComponentInitFn init, ComponentDoneFn done,
							 ComponentCopyFn copy, ComponentReadFn read, ComponentWriteFn write)
{
	ObjectComponentDesc& table = ObjectComponents();
	// A slot that is taken keeps its first registration, and a size that disagrees with
	// kComponentWords is refused. Neither case is reported, so such a component just stays out of
	// the table.
	if (bit < 0 || bit >= kComponentSlots || table.size[bit] || size != kComponentWords[bit])
		return;
	table.size[bit] = size;
	table.name[bit] = name;
	table.init[bit] = init;
	table.done[bit] = done;
	table.copy[bit] = copy;
	table.read[bit] = read;
	table.write[bit] = write;
}

namespace {
// Out of line, so that a record without components, the most common kind,
// returns before the walk's frame is set up.
[[gnu::noinline]] void InitComponentRecords(GameObject* object)
{
	const ObjectComponentDesc& table = ObjectComponents();
	object->ForEachComponent([&](int bit, void* record) {
		if (table.init[bit])
			table.init[bit](record, object);
	});
}

[[gnu::noinline]] void DoneComponentRecords(GameObject* object)
{
	const ObjectComponentDesc& table = ObjectComponents();
	// Walks the set bits from the lowest: a mask of 1010 gives bit 1, then bit 3, as each step
	// clears the lowest set bit.
	for (uint32_t bits = object->m_componentMask & kComponentMaskAll; bits; bits &= bits - 1) {
		const int bit = __builtin_ctz(bits);
		if (table.done[bit])
			if (void* record = object->FindComponent(bit))
				table.done[bit](record, object);
	}
}
} // namespace

void InitComponents(GameObject* object)
{
	if (object->m_componentMask & kComponentMaskAll)
		InitComponentRecords(object);
}

void DoneComponents(GameObject* object)
{
	if (object->m_componentMask & kComponentMaskAll)
		DoneComponentRecords(object);
}

namespace {

template <class T>
T* As(void* record)
{
	return static_cast<T*>(record);
}

// Records made of plain values start zeroed and move by copying.
template <class T>
void InitZero(void* record, GameObject*)
{
	std::memset(record, 0, sizeof(T));
}
template <class T>
void CopyPlain(void* source, void* destination, GameObject*, GameObject*)
{
	std::memcpy(destination, source, sizeof(T));
}
void DoneNothing(void*, GameObject*) {}

ComponentAttach* AttachOf(uint32_t offset)
{
	GameObject* object = ObjectArena::FromOffset<GameObject>(offset);
	return object ? object->GetComponentAttach() : nullptr;
}

// The link in the parent's chain of children that names the child: the
// parent's first-child link or a sibling's next link; null when absent.
uint32_t* FindChildLink(ComponentAttach* parent, uint32_t child)
{
	// Returns the link itself and not the child, so that the caller can redirect it or cut the
	// child out with one store. A link that leads to an object without the component ends the
	// search with null.
	uint32_t* slot = &parent->m_firstChild;
	while (*slot && *slot != child) {
		ComponentAttach* sibling = AttachOf(*slot);
		if (!sibling)
			return nullptr;
		slot = &sibling->m_nextSibling;
	}
	return *slot ? slot : nullptr;
}

} // namespace

// --- Attach ------------------------------------------------------------------------------------

void MoveComponentAttach(GameObject* oldObject, GameObject* newObject)
{
	// When the new object has the component too, it takes over the place in the tree. When it has
	// not, the old object is cut out: its parent's chain skips it and its children lose their
	// parent.
	ComponentAttach* from = oldObject->GetComponentAttach();
	if (!from)
		return;
	ComponentAttach* to = newObject->GetComponentAttach();
	const uint32_t oldOffset = ObjectArena::ToOffset(oldObject);
	const uint32_t newOffset = to ? ObjectArena::ToOffset(newObject) : 0;
	if (to)
		*to = *from;
	// The parent names its child by arena offset, so the new address has to be written into the
	// chain. Without a new record, the next sibling closes the gap.
	if (ComponentAttach* parent = AttachOf(from->m_parent))
		if (uint32_t* link = FindChildLink(parent, oldOffset))
			*link = to ? newOffset : from->m_nextSibling;
	for (uint32_t child = from->m_firstChild; child;) {
		ComponentAttach* link = AttachOf(child);
		if (!link)
			break;
		// Read before the link may be zeroed below; otherwise the walk would stop after the first
		// child.
		child = link->m_nextSibling;
		link->m_parent = newOffset;
		if (!to)
			link->m_nextSibling = 0;
	}
	// The copied record now owns the offset block, and DoneAttach on the old one must not free it.
	// Without a new record the block stays here for DoneAttach.
	if (to)
		from->m_offsetBlock = 0;
	else
		from->m_parent = from->m_firstChild = from->m_nextSibling = 0;
}

namespace {

void InitAttach(void* record, GameObject*)
{
	ComponentAttach* attach = As<ComponentAttach>(record);
	// Zero means no parent, child, sibling or offset block; the fields for which zero would be a
	// real value are set below.
	std::memset(static_cast<void*>(attach), 0, sizeof(*attach));
	attach->m_cachedAxis[2] = 4096;
	attach->m_spot = -1;
	attach->m_cachedScale = 100;
	attach->m_cacheTime = -1;
}

void DoneAttach(void* record, GameObject*)
{
	ComponentAttach* attach = As<ComponentAttach>(record);
	// Frees the block alone. The links of parent and children are not touched here, so they must
	// have been undone or moved before.
	MOR::ObjectPoolFree(ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock));
	attach->m_offsetBlock = 0;
}

// Works on the objects instead of the records, because the links in the tree name objects.
void CopyAttach(void*, void*, GameObject* oldObject, GameObject* newObject) { MoveComponentAttach(oldObject, newObject); }

// --- ColorizationMaterial ----------------------------------------------------------------------

const MOR::StrID& DefaultPalette()
{
	static const MOR::StrID palette("Default colors");
	return palette;
}

void InitColorizationMaterial(void* record, GameObject*)
{
	ComponentColorizationMaterial* material = As<ComponentColorizationMaterial>(record);
	std::memset(static_cast<void*>(material), 0, sizeof(*material));
	for (auto& color : material->m_colors) {
		color[0] = color[1] = color[2] = 200;
		color[3] = 128;
	}
	material->m_metallic[0] = material->m_metallic[1] = material->m_metallic[2] = 128;
	material->m_modes = 4;
	// Assigned after the memset, which would wipe it.
	material->m_palette = DefaultPalette();
}

// --- Path --------------------------------------------------------------------------------------

void InitPath(void* record, GameObject*)
{
	ComponentPath* path = As<ComponentPath>(record);
	std::memset(static_cast<void*>(path), 0, sizeof(*path));
	// The record is raw memory, so the vectors are constructed in place; assigning to them would
	// use objects that do not exist yet.
	new (&path->m_dests) std::vector<MOR::Point>();
	new (&path->m_path) std::vector<MOR::Point>();
	path->m_start = {0, 0, MOR::nInvalidZ};
	path->m_moveAnim = path->m_waitAnim = -1;
	path->m_moveAnimSpeed = 1000;
	path->m_pathBox = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	path->m_turnAnimNeg = path->m_turnAnimPos = -1;
	for (MOR::Point& offset : path->m_groundOrientOffsets)
		offset = {0, 0, MOR::nInvalidZ};
}

void DonePath(void* record, GameObject* object)
{
	ComponentPath* path = As<ComponentPath>(record);
	// A pending search is finished first, before the arrays are destroyed.
	path->WaitSearch();
	// A map's teardown frees its units without destroying them first: the
	// watch must not keep them.
	ComponentPath::Unwatch(object, path);
	using Points = std::vector<MOR::Point>;
	// The counterpart of the placement new in InitPath: nothing else runs these destructors.
	path->m_dests.~Points();
	path->m_path.~Points();
}

void CopyPath(void* source, void* destination, GameObject* oldObject, GameObject* newObject)
{
	ComponentPath* from = As<ComponentPath>(source);
	ComponentPath* to = As<ComponentPath>(destination);
	// The search has to end before the fields are moved, or its result could come in between.
	from->WaitSearch();
	// Every field; the arrays are swapped, so the source keeps the
	// destination's empty ones for its done.
	to->m_dests.swap(from->m_dests);
	to->m_path.swap(from->m_path);
	// Everything before m_dests and everything from m_flags on is copied as bytes; the arrays in
	// between are swapped. A field added between m_dests and m_flags is not copied unless it gets
	// a line here.
	const size_t head = offsetof(ComponentPath, m_dests), tail = offsetof(ComponentPath, m_flags);
	std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), head);
	std::memcpy(reinterpret_cast<char*>(to) + tail, reinterpret_cast<const char*>(from) + tail, sizeof(ComponentPath) - tail);
	// The watch is registered under the object, so it is moved to the new one. Clearing the
	// source's flags below keeps DonePath from removing it.
	if (to->m_flags & pfWatched)
		ObjectAreaMaps().RekeyCachedAreaMap(oldObject, newObject);
	// The destlock passes to the new record; left here too, it could be destroyed twice by
	// OnComponentsDestroyed.
	from->m_destlock = nullptr;
	from->m_flags = 0;
	from->StoreResult(0);
}

// --- Sound -------------------------------------------------------------------------------------

void InitSound(void* record, GameObject*)
{
	ComponentSound* sound = As<ComponentSound>(record);
	std::memset(static_cast<void*>(sound), 0, sizeof(*sound));
	sound->m_volume = 1000;
	sound->m_radius2 = 400.0f;
}

void DoneSound(void* record, GameObject*) { ResetComponentSound(As<ComponentSound>(record), false); }

void CopySound(void* source, void* destination, GameObject*, GameObject*)
{
	ComponentSound* from = As<ComponentSound>(source);
	std::memcpy(destination, source, sizeof(ComponentSound));
	// The name and the voice now belong to the destination, so the source drops them before its
	// done function runs.
	from->m_name = nullptr;
	from->m_voice = 0;
}

// --- Anim --------------------------------------------------------------------------------------

void ReleaseTargets(AnimChannel& channel)
{
	for (auto& target : channel.m_targets)
		target.reset();
}

void DestroyChannel(AnimChannel& channel) { channel.~AnimChannel(); }

void InitAnim(void* record, GameObject* object)
{
	ComponentAnim* anim = As<ComponentAnim>(record);
	std::memset(static_cast<void*>(anim), 0, sizeof(*anim));
	const uint32_t state = object->GetState();
	// The main channel starts with the animation of the object's present state, or -1 when it has
	// none.
	anim->m_main.Init(state == InvalidState ? int16_t(-1) : int16_t(state));
	anim->m_timeScale = 1000;
}

void DoneAnim(void* record, GameObject*)
{
	ComponentAnim* anim = As<ComponentAnim>(record);
	if (auto* extra = ObjectArena::FromOffset<AnimExtraChannels>(anim->m_extraChannels)) {
		// The targets of all extra channels are released before the first channel is destroyed,
		// and the block is freed last.
		for (auto& entry : extra->m_entries)
			ReleaseTargets(entry.m_channel);
		for (auto& entry : extra->m_entries)
			DestroyChannel(entry.m_channel);
		MOR::ObjectPoolFree(extra);
		anim->m_extraChannels = 0;
	}
	ReleaseTargets(anim->m_main);
	DestroyChannel(anim->m_main);
}

void CopyAnim(void* source, void* destination, GameObject*, GameObject*)
{
	ComponentAnim* from = As<ComponentAnim>(source);
	ComponentAnim* to = As<ComponentAnim>(destination);
	// The plain fields in front of m_targets are copied as bytes. The targets are shared pointers
	// and have to be moved, since a byte copy would add owners without counting them.
	const size_t scalars = offsetof(AnimChannel, m_targets);
	std::memcpy(static_cast<void*>(&to->m_main), static_cast<const void*>(&from->m_main), scalars);
	for (int i = 0; i < 8; ++i)
		to->m_main.m_targets[i] = std::move(from->m_main.m_targets[i]);
	to->m_moveStartPhase = from->m_moveStartPhase;
	to->m_changeBits = from->m_changeBits;
	to->m_timeScale = from->m_timeScale;
	// The destination's own block (none after init) would be lost otherwise.
	std::swap(to->m_extraChannels, from->m_extraChannels);
}

// --- Volume and Collider -----------------------------------------------------------------------

void InitVolume(void* record, GameObject* object)
{
	ComponentVolume* volume = As<ComponentVolume>(record);
	volume->m_box = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}}; // empty
	volume->m_reverbIndex = 0;
	// DoneVolume and CopyVolume take the object off this list again.
	ObjectVolumes().AddVolumeObject(object);
}

void DoneVolume(void*, GameObject* object) { ObjectVolumes().RemoveVolumeObject(object); }

void CopyVolume(void* source, void* destination, GameObject* oldObject, GameObject*)
{
	std::memcpy(destination, source, sizeof(ComponentVolume));
	// The new object was entered in the list by its own InitVolume, so just the old entry has to
	// go.
	ObjectVolumes().RemoveVolumeObject(oldObject);
}

void InitCollider(void* record, GameObject*)
{
	ComponentCollider* collider = As<ComponentCollider>(record);
	std::memset(static_cast<void*>(collider), 0, sizeof(*collider));
	collider->m_penetratingDefense = -1;
	// As bits, -17 is every bit set except the one worth 16.
	collider->m_collisionMask = -17;
}

void DoneCollider(void* record, GameObject*)
{
	for (ComponentCollider::Slot& slot : As<ComponentCollider>(record)->m_slots) {
		if (slot.m_collider)
			ObjectColliders().DestroyCollider(slot.m_collider, slot.m_worldWord);
		// Emptied so that a second call finds nothing to destroy.
		slot = {};
	}
}

void CopyCollider(void* source, void* destination, GameObject*, GameObject* newObject)
{
	ComponentCollider* from = As<ComponentCollider>(source);
	ComponentCollider* to = As<ComponentCollider>(destination);
	std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(*to));
	// Each collider names its owner by arena offset, which still points at the old object after
	// the byte copy.
	const uint32_t owner = ObjectArena::ToOffset(newObject);
	for (ComponentCollider::Slot& slot : to->m_slots)
		if (slot.m_collider)
			ObjectColliders().SetColliderOwner(slot.m_collider, owner);
	// The source gives up its colliders; otherwise DoneCollider would destroy those now used by
	// the new object.
	for (ComponentCollider::Slot& slot : from->m_slots)
		slot = {};
}

// --- Instancing --------------------------------------------------------------------------------

void InitInstancing(void* record, GameObject*)
{
	ComponentInstancing* instancing = As<ComponentInstancing>(record);
	std::memset(static_cast<void*>(instancing), 0, sizeof(*instancing));
	// The enumerator is an object with a destructor: it is constructed here in the zeroed memory
	// and destroyed in DoneInstancing.
	new (&instancing->m_enumerator) InstanceEnumerator();
	instancing->m_box = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	instancing->m_sphereRadius = -1000;
}

void DoneInstancing(void* record, GameObject*) { As<ComponentInstancing>(record)->m_enumerator.~InstanceEnumerator(); }

void CopyInstancing(void* source, void* destination, GameObject*, GameObject*)
{
	ComponentInstancing* from = As<ComponentInstancing>(source);
	ComponentInstancing* to = As<ComponentInstancing>(destination);
	// Moved field by field, since a byte copy would leave two records holding the same enumerator.
	to->m_enumerator = std::move(from->m_enumerator);
	from->m_enumerator = nullptr;
	to->m_name = from->m_name;
	to->m_box = from->m_box;
	to->m_sphereCenter = from->m_sphereCenter;
	to->m_sphereRadius = from->m_sphereRadius;
	to->m_boundsSet = from->m_boundsSet;
	from->m_name = MOR::StrID::empty;
}

// --- Registration ------------------------------------------------------------------------------

template <class T>
void Register(const char* name, ComponentInitFn init, ComponentDoneFn done, ComponentCopyFn copy)
{
	// Size, reader and writer all follow from the type's bit, so a plain component needs just its
	// name and three functions.
	RegisterObjectComponent(T::kBit, kComponentWords[T::kBit], name, init, done, copy, ComponentReader(T::kBit),
							ComponentWriter(T::kBit));
}

// The variable exists for its initialiser, which runs the registrations at start-up.
const bool s_registered = [] {
	DefaultPalette(); // interned at start-up
	Register<ComponentAttach>("Attach", InitAttach, DoneAttach, CopyAttach);
	Register<ComponentCustomData>("CustomData", InitZero<ComponentCustomData>, DoneNothing,
								  CopyPlain<ComponentCustomData>);
	Register<ComponentColorizationMaterial>("ColorizationMaterial", InitColorizationMaterial, DoneNothing,
											CopyPlain<ComponentColorizationMaterial>);
	Register<ComponentPath>("Path", InitPath, DonePath, CopyPath);
	Register<ComponentSound>("Sound", InitSound, DoneSound, CopySound);
	Register<ComponentInterpolation>("Interpolation", InitZero<ComponentInterpolation>, DoneNothing,
									 CopyPlain<ComponentInterpolation>);
	Register<ComponentAnim>("Anim", InitAnim, DoneAnim, CopyAnim);
	Register<ComponentExtraTransform>("ExtraTransform", InitZero<ComponentExtraTransform>, DoneNothing,
									  CopyPlain<ComponentExtraTransform>);
	// The world's volume list and the collision module own what these two
	// records hold; they reach them through their services.
	Register<ComponentVolume>("Volume", InitVolume, DoneVolume, CopyVolume);
	// Registered directly because it has its own read and write functions instead of the ones made
	// from the bit.
	RegisterObjectComponent(ComponentCollider::kBit, kComponentWords[ComponentCollider::kBit], "Collider", InitCollider,
		DoneCollider, CopyCollider, ReadColliderComponent, WriteColliderComponent);
	Register<ComponentInstancing>("Instancing", InitInstancing, DoneInstancing, CopyInstancing);
	Register<ComponentCurvature>("Curvature", InitZero<ComponentCurvature>, DoneNothing, CopyPlain<ComponentCurvature>);
	Register<ComponentRandomMap>("RandomMap", InitZero<ComponentRandomMap>, DoneNothing, CopyPlain<ComponentRandomMap>);
	return true;
}();

// The "const" entries cofComponent<name> = 1 << bit.
void RegisterComponentConstants(lua_State* L)
{
	const ObjectComponentDesc& table = ObjectComponents();
	LuaGetGlobalTable(L, "const");
	for (int bit = 0; bit < kComponentSlots; ++bit) {
		// Slots that nobody registered get no constant.
		if (!table.size[bit] || !table.name[bit])
			continue;
		char name[96];
		std::snprintf(name, sizeof(name), "cofComponent%s", table.name[bit]);
		// The value is a mask and not the bit number: bit 3 gives 8.
		lua_pushinteger(L, lua_Integer(1u << bit));
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

LuaModuleRegistration s_constants("ObjectComponents", RegisterComponentConstants);
// Lets the path component clean up through the callbacks for destroyed objects.
CallbackRegistration<ObjectCallback> s_destroyed(ObjectDoneCallbacks, "geObjectComponents", OnComponentsDestroyed);

} // namespace

// --- Shared operations ---------------------------------------------------------------------------

void AnimChannel::Init(int16_t anim)
{
	// Meant for raw memory: the targets are constructed, not assigned. On a channel in use this
	// would lose the references it holds.
	std::memset(static_cast<void*>(this), 0, offsetof(AnimChannel, m_targets));
	for (auto& target : m_targets)
		new (&target) std::shared_ptr<BT::AnimDataItem>();
	m_weight = 100;
	m_speed = 1000;
	m_anim = anim;
}

void ComponentPath::WaitSearch() const
{
	// Runs queued tasks on the calling thread instead of sleeping, so a search still in the queue
	// gets its turn.
	while (IsSearchPending())
		MOR::GameTasks.RunOne();
}

void ComponentPath::Reset()
{
	StoreResult(0);
	// The watch flag is not among those cleared, so a watched unit stays registered until Unwatch.
	m_flags = (m_flags & ~(pfStraightPath | pfKeepInvalid | pfHasPath | pfInterrupt | pfRangeDest)) | pfDirty;
	m_start = MOR::InvalidPoint;
	m_dests.clear();
	m_path.clear();
	m_maxRange = m_minRange = 0;
}

void ComponentPath::UpdatePathBox()
{
	// Starts inverted so that the first valid point sets both bounds; a path without valid points
	// keeps the inverted box. The upper bound is exclusive: points (10, 20) and (30, 5) give (10,
	// 5) to (31, 21).
	MOR::Box box{{INT32_MAX, INT32_MAX, MOR::nInvalidZ}, {INT32_MIN, INT32_MIN, MOR::nInvalidZ}};
	for (const MOR::Point& p : m_path) {
		if (!p.IsValid()) // a tunnel marker
			continue;
		box.min.x = std::min(box.min.x, p.x), box.min.y = std::min(box.min.y, p.y);
		// The bound past a point at the coordinate range's end wraps, as
		// 32-bit coordinates do.
		box.max.x = std::max(box.max.x, MOR::WrapAdd(p.x, 1)), box.max.y = std::max(box.max.y, MOR::WrapAdd(p.y, 1));
	}
	m_pathBox = box;
}

void ComponentPath::UpdatePathWatch(GameObject* unit, ComponentPath* path, bool force)
{
	// A unit is watched when it has a path that is not straight. With force, the pfHasPath flag
	// need not be set yet.
	if ((force || path->m_flags & pfHasPath) && !(path->m_flags & pfStraightPath)) {
		if (path->m_flags & pfWatched)
			return;
		path->UpdatePathBox();
		ObjectAreaMaps().AddCachedAreaMap(unit);
		path->m_flags |= pfWatched;
		return;
	}
	Unwatch(unit, path);
}

void ComponentPath::Unwatch(GameObject* unit, ComponentPath* path)
{
	// The flag records whether the unit is registered, so a repeated call does nothing.
	if (!(path->m_flags & pfWatched))
		return;
	ObjectAreaMaps().RemoveCachedAreaMap(unit);
	path->m_flags &= ~pfWatched;
}

void ResetComponentSound(ComponentSound* sound, bool keepSurviving)
{
	// Saved first, because InitSound zeroes the flags.
	const uint32_t surviving = keepSurviving ? sound->m_flags & ComponentSound::kSurvivesReset : 0;
	// The name is freed only when the record owns it, and before InitSound clears the pointer.
	if (sound->m_flags & ComponentSound::kOwnsName)
		MorFree(sound->m_name);
	InitSound(sound, nullptr);
	sound->m_flags = surviving;
}

void OnComponentsDestroyed(GameObject* object)
{
	ComponentPath* path = object->GetComponentPath();
	if (!path)
		return;
	// As in DonePath, the search ends before the watch and the destlock go.
	path->WaitSearch();
	ComponentPath::Unwatch(object, path);
	// The field is emptied before Destroy is called, so nothing that runs during the destruction
	// finds the pointer here.
	if (GameObject* destlock = std::exchange(path->m_destlock, nullptr))
		destlock->Destroy(true);
}

} // namespace VEX

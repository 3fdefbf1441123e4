/*
 * Manages object records in the arena: allocation, flag changes, replacement and final teardown. A
 * record's size follows from its component mask, so ChangeComponents builds a second record, moves
 * the links over to it and queues the old one. A later freeing pass calls ReleaseDestroyed on the
 * queued record and only then returns its memory. The two flag lists mirror the always-renderable
 * and always-audible bits, so a bit and its list entry must change together. The model at the end
 * answers questions about records that scripts hand in.
 */
#include "VEX/geObject.h"

#include "MOR/crDebug.h"
#include "VEX/geClass.h"
#include "VEX/geMap.h"
#include "VEX/geObjectServices.h"
#include "VEX/luaGameObject.h"

#include <algorithm>
#include <cstring>

namespace VEX {

// Constant-initialized, so handlers may be registered from static initializers elsewhere, whatever
// order those run in.
constinit CallbackList<ObjectReplaceFn> ObjectReplaceHandlers{};

void RegisterObjectReplaceHandler(const char* name, ObjectReplaceFn handler) { ObjectReplaceHandlers.Add(name, handler); }

// --- Records ---------------------------------------------------------------------------------

GameObject* AllocateObjectRecord(uint32_t mask)
{
	const size_t size = size_t(ObjectRecordWords(mask)) * 8;
	auto* object = static_cast<GameObject*>(MOR::ObjectPoolAlloc(size, 8));
	if (!object)
		return nullptr;
	// Only the header is cleared. The component storage behind it stays uninitialized until
	// InitComponents runs.
	std::memset(static_cast<void*>(object), 0, sizeof(GameObject));
	object->m_componentMask = mask;
	object->m_pos = ptInvalidPos;
	object->m_axis[2] = 4096;
	object->m_color = 0x64646464;
	// Puts 100 at bit 12 and another 100 at bit 22.
	object->m_collectionWord = 100u << 12 | 100u << 22;
	return object;
}

// Returns the memory only; ReleaseDestroyed must have run before, or the components are never torn
// down.
void FreeObjectRecord(GameObject* object) { MOR::ObjectPoolFree(object); }

CStaticClass* GameObject::GetStaticClass() const { return CStaticClass::FromIndex(m_classIndex); }

MOR::StrID GameObject::GetClassName() const
{
	const CStaticClass* cls = GetStaticClass();
	return cls ? cls->m_name : MOR::StrID::empty;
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
	// The last entry fills the gap, which avoids shifting the rest but does not keep the list's
	// order. An object that is not listed is ignored.
	auto it = std::find(m_objects.begin(), m_objects.end(), object);
	if (it == m_objects.end())
		return;
	*it = m_objects.back();
	m_objects.pop_back();
}

void ObjectFlagList::Replace(GameObject* old, GameObject* replacement)
{
	// The swap happens in place under one lock, so a snapshot sees either the old record or its
	// replacement, never both.
	std::unique_lock lock(m_lock);
	auto it = std::find(m_objects.begin(), m_objects.end(), old);
	if (it != m_objects.end())
		*it = replacement;
}

std::vector<GameObject*> ObjectFlagList::Snapshot() const
{
	// The copy is made while the lock is held, so the caller can walk it without blocking writers.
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

void GameObject::ClearGameFlags(uint64_t bits)
{
	const uint64_t flags = m_gameFlags;
	// Only bits that were really set count: clearing a flag that is already clear neither marks
	// anything dirty nor touches the lists.
	const uint64_t gone = bits & flags;
	if (!gone)
		return;
	uint64_t next = flags & ~bits;
	if (gone & kGameFlagsDirtyingTransform)
		next |= gofDirtyTransform;
	if (gone & kGameFlagsDirtyingVisuals)
		next |= gofDirtyVisuals;
	// Comes after the dirty bits are chosen, so a baked terrain decal never ends up with dirty
	// visuals, even if the bit was set before.
	if (m_enumFlags & efBakedTerrainDecal)
		next &= ~gofDirtyVisuals;
	m_gameFlags = next;
	if (gone & gofAlwaysRenderable)
		AlwaysRenderableList().Remove(this);
	if (gone & gofAlwaysAudible)
		AlwaysAudibleList().Remove(this);
}

// --- Render-object link ----------------------------------------------------------------------

void GameObject::UnlinkRenderObject()
{
	std::atomic_ref<uint32_t> link(m_renderObject);
	uint32_t renderObject = link.load();
	// Only the caller that swaps the link to 0 clears the owner. If another thread changed the
	// link since the load, nothing is done here.
	if (renderObject && link.compare_exchange_strong(renderObject, 0))
		ObjectRenderLinks().SetRenderObjectOwner(renderObject, nullptr);
}

// --- Reallocation ----------------------------------------------------------------------------

GameObject* GameObject::ChangeComponents(uint32_t mask)
{
	// Callers must go on with the returned record. It is this one when the mask is unchanged or
	// the arena is full, otherwise a new one, and this record is then queued for freeing.
	GameObject* O = this;
	if (mask == O->m_componentMask)
		return O;
	GameObject* N = AllocateObjectRecord(mask);
	if (!N) {
		MOR::LogGameObject.PrintError("ChangeComponents: no room in the object arena for %u bytes; the object of "
									  "class \"%s\" keeps its components",
									  unsigned(ObjectRecordWords(mask) * 8), O->GetClassName().Text());
		return O;
	}
	// The header but the mask, before the components' init, which may read it
	// (an Anim record starts on the object's state). The render-object link
	// moves atomically afterwards.
	std::memcpy(reinterpret_cast<char*>(N) + 4, reinterpret_cast<const char*>(O) + 4, sizeof(GameObject) - 4);
	N->m_renderObject = 0;
	InitComponents(N);
	// Taking the link and zeroing it on O is one step, so the later teardown of O finds 0 and
	// cannot clear the owner that is set to N below.
	N->m_renderObject = std::atomic_ref<uint32_t>(O->m_renderObject).exchange(0);

	const ObjectComponentDesc& table = ObjectComponents();
	// Visits the components present in both records, lowest bit first, with Attach left to its own
	// move below. Old mask 0b0110 and new mask 0b1011 share only bit 1, so one component is
	// copied.
	for (uint32_t bits = mask & ~(1u << ComponentBit::Attach) & O->m_componentMask; bits; bits &= bits - 1) {
		const int bit = __builtin_ctz(bits);
		if (table.copy[bit] && kComponentWords[bit])
			table.copy[bit](O->FindComponent(bit), N->FindComponent(bit), O, N);
	}
	MoveComponentAttach(O, N);

	if (N->m_renderObject)
		ObjectRenderLinks().SetRenderObjectOwner(N->m_renderObject, N);
	ObjectMapCells().ReplaceInCell(O, N);
	// Queued rather than freed, because tasks without the game lock may still be reading O.
	QueueDestroyedObject(O);
	O->m_pos = ptInvalidPos;
	O->ClearGameFlags(gofOnTerrain);
	// The list slot already passes to N, which got the bit with the copied header. Clearing the
	// bit on O keeps ReleaseDestroyed from looking for an entry that is no longer there.
	if (O->m_gameFlags & gofAlwaysRenderable) {
		AlwaysRenderableList().Replace(O, N);
		O->m_gameFlags &= ~gofAlwaysRenderable;
	}
	if (O->m_gameFlags & gofAlwaysAudible) {
		AlwaysAudibleList().Replace(O, N);
		O->m_gameFlags &= ~gofAlwaysAudible;
	}
	// Handlers run while O still counts as alive and both records can be read. N has its own copy
	// of the flag from the header.
	ObjectReplaceHandlers.Fire(O, N);
	O->m_enumFlags &= ~efAlive;
	return N;
}

// --- Final teardown --------------------------------------------------------------------------

void GameObject::ReleaseDestroyed()
{
	m_enumFlags &= ~efAlive;
	// Records replaced by ChangeComponents arrive with these bits clear; others may still be
	// listed and must leave before their memory is reused.
	if (m_gameFlags & gofAlwaysRenderable)
		AlwaysRenderableList().Remove(this);
	if (m_gameFlags & gofAlwaysAudible)
		AlwaysAudibleList().Remove(this);
	m_gameFlags &= ~(gofAlwaysRenderable | gofAlwaysAudible);
	UnlinkRenderObject();
	// Fired before the components are torn down, so listeners can still read them.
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
	CStaticClass* GetClass(const void* record) override
	{
		// Being alive is not required: a destroyed record waiting to be freed still reports its
		// class.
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
		noHeight = object->m_gameFlags & gofOnTerrain;
		return object->GetPos();
	}
	int32_t GetAngle(void* record) override
	{
		const GameObject* object = HeaderOf(record);
		return object ? object->m_angle : 0;
	}
	// Script tables of objects come with the script object link.
	void PushObject(lua_State* L, GameObject*) override { lua_pushnil(L); }
	bool Summarize(const void* record, GameObjectSummary& out) override
	{
		// Dead records and pointers outside the arena are refused here with out untouched, so the
		// header below cannot be null.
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

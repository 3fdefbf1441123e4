// The four flag sets of an object from scripts (game, enum, class and
// component flags), the class defaults, the entity name, surface
// invalidation and the collection index.
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaGameValues.h"

namespace VEX {

namespace {

// The entity surface kinds that keep efWalkable, efCollision and
// efApplyToGrids when a class's flags are restored.
constexpr int32_t kWalkSurfaces = 4;
// These are bit masks tested against the entity's m_surfaceTypes in SurfaceEnumFlags; one shared
// bit is enough to keep the flag.
constexpr int32_t kCollisionSurfaces = 1;
constexpr int32_t kGridSurfaces = 0x715;

// A flag word, ANDed with the mask when one is given: (object [, mask]).
template <class Flags, class Mask, class Read>
int GetMaskedFlags(lua_State* L, const char* name, Read read)
{
	LuaArgsStatus status;
	GameObject* object;
	// All bits set, so a call without a mask gets the whole word.
	Mask mask = Mask(-1);
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, mask))
		return LuaFailWith(L, name, status, EFailResult::Zero);
	// A word of 0xF0 with the mask 0x3C gives 0x30. Script integers are signed 64-bit, so a 64-bit
	// word with its top bit set reaches the script as a negative number with the same bits; a
	// 32-bit word never does.
	lua_pushinteger(L, lua_Integer(Flags(read(*object)) & Flags(mask)));
	return 1;
}

// (object, flags): calls change with the flags; nil after a bad call.
template <class Flags, class Change>
int ChangeFlags(lua_State* L, const char* name, Change change)
{
	LuaArgsStatus status;
	GameObject* object;
	Flags flags;
	// Both arguments must read correctly before change runs, so a bad call leaves the object
	// untouched. A good call returns no value at all.
	LuaCheckArgs(status, L, object, flags);
	if (!status.ok)
		return LuaFailWith(L, name, status, EFailResult::Nil);
	change(*object, flags);
	return 0;
}

// A class's flag word, ANDed with the optional mask: (class [, mask]). An
// object argument gives its class, alive or not.
template <class Flags, class Mask, class Read>
int GetClassFlags(lua_State* L, const char* name, Read read)
{
	LuaArgsStatus status;
	CStaticClass* cls;
	Mask mask = Mask(-1);
	// The class reader takes an object or a class name, so scripts can ask about a class without
	// having an object of it.
	if (!LuaReadArgRange<1>(L, status, 2, 1, cls, mask))
		return LuaFailWith(L, name, status, EFailResult::Zero);
	lua_pushinteger(L, lua_Integer(Flags(read(*cls)) & Flags(mask)));
	return 1;
}

// The enum flags of the class that the entity's surfaces allow.
uint32_t SurfaceEnumFlags(const GameObject& object, uint32_t flags)
{
	const CStaticClass* cls = object.GetStaticClass();
	// An object without an entity counts as having no surfaces and loses all three surface flags;
	// one without a class ends up with no flags at all.
	const Entity* entity = object.GetEntity();
	const int32_t surfaces = entity ? entity->m_surfaceTypes : 0;
	// From here on flags are only removed, so the result never holds a flag the caller did not ask
	// for. With m_surfaceTypes = 4, efWalkable can stay, efCollision goes (4 & 1 is 0), and
	// efApplyToGrids can stay because 0x715 contains the bit 4.
	flags &= cls ? cls->m_enumFlags : 0;
	if (!(surfaces & kWalkSurfaces))
		flags &= ~efWalkable;
	if (!(surfaces & kCollisionSurfaces))
		flags &= ~efCollision;
	if (!(surfaces & kGridSurfaces))
		flags &= ~efApplyToGrids;
	return flags;
}

void RestoreSurfaceFlags(GameObject* object, uint32_t flags)
{
	object->SetEnumFlags(SurfaceEnumFlags(*object, flags));
	// Children get the caller's flags, not the parent's reduced set, because each one is narrowed
	// by its own class and entity.
	object->ForEachChild([flags](GameObject* child) { RestoreSurfaceFlags(child, flags); });
}

// A string field of a table, pushed; false (nothing pushed) when it holds
// something else.
bool PushStringField(lua_State* L, int table, const char* field)
{
	// lua_getfield pushes a value whatever it finds, so a mismatch has to be popped; l_GetEntity
	// relies on this when it tries a second field. The type must be a real string: a number is not
	// converted.
	if (lua_getfield(L, table, field) == LUA_TSTRING)
		return true;
	lua_pop(L, 1);
	return false;
}

} // namespace

int l_GetGameFlags(lua_State* L)
{
	return GetMaskedFlags<uint64_t, int64_t>(L, "VEX::l_GetGameFlags",
		[](const GameObject& o) { return o.m_gameFlags; });
}

int l_GetEnumFlags(lua_State* L)
{
	return GetMaskedFlags<uint32_t, uint32_t>(L, "VEX::l_GetEnumFlags",
		[](const GameObject& o) { return o.m_enumFlags; });
}

int l_GetClassFlags(lua_State* L)
{
	return GetMaskedFlags<uint32_t, uint32_t>(L, "VEX::l_GetClassFlags", [](const GameObject& o) {
		// An object can be without a class; its class flags then read as 0.
		const CStaticClass* cls = o.GetStaticClass();
		return cls ? cls->m_classFlags : 0;
	});
}

int l_GetComponentFlags(lua_State* L)
{
	return GetMaskedFlags<uint32_t, uint32_t>(L, "VEX::l_GetComponentFlags",
		[](const GameObject& o) { return o.m_componentMask; });
}

int l_SetFlags(lua_State* L)
{
	// The flags are read as a signed integer because script integers are signed. The cast to
	// unsigned keeps every bit, so a flag in the top bit can be passed as a negative number.
	return ChangeFlags<int64_t>(L, "VEX::l_SetFlags", [](GameObject& o, int64_t f) { o.SetGameFlags(uint64_t(f)); });
}

int l_SetHierarchyFlags(lua_State* L)
{
	return ChangeFlags<int64_t>(L, "VEX::l_SetHierarchyFlags",
		[](GameObject& o, int64_t f) { o.SetHierarchyGameFlags(uint64_t(f)); });
}

int l_ClearFlags(lua_State* L)
{
	return ChangeFlags<int64_t>(L, "VEX::l_ClearFlags", [](GameObject& o, int64_t f) { o.ClearGameFlags(uint64_t(f)); });
}

int l_ClearHierarchyFlags(lua_State* L)
{
	return ChangeFlags<int64_t>(L, "VEX::l_ClearHierarchyFlags",
		[](GameObject& o, int64_t f) { o.ClearHierarchyGameFlags(uint64_t(f)); });
}

int l_SetEnumFlags(lua_State* L)
{
	return ChangeFlags<uint32_t>(L, "VEX::l_SetEnumFlags", [](GameObject& o, uint32_t f) { o.SetEnumFlags(f); });
}

int l_SetHierarchyEnumFlags(lua_State* L)
{
	return ChangeFlags<uint32_t>(L, "VEX::l_SetHierarchyEnumFlags",
		[](GameObject& o, uint32_t f) { o.SetHierarchyEnumFlags(f); });
}

int l_ClearEnumFlags(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ClearEnumFlags";
	LuaArgsStatus status;
	GameObject* object;
	uint32_t flags;
	LuaCheckArgs(status, L, object, flags);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	// A word that contains the alive bit is refused as a whole: the other flags in it are not
	// cleared either.
	if (flags & efAlive)
		return LuaFailWith(L, kName, "!(flags & efAlive)", EFailResult::Nil);
	object->ClearEnumFlags(flags);
	return 0;
}

// The alive bit is never cleared here either: the object model keeps it for
// destruction.
int l_ClearHierarchyEnumFlags(lua_State* L)
{
	return ChangeFlags<uint32_t>(L, "VEX::l_ClearHierarchyEnumFlags",
		[](GameObject& o, uint32_t f) { o.ClearHierarchyEnumFlags(f); });
}

int l_RestoreHierarchyEnumFlags(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_RestoreHierarchyEnumFlags";
	LuaArgsStatus status;
	GameObject* object;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	object->RestoreHierarchyEnumFlags();
	return 0;
}

int l_RestoreSurfaceEnumFlags(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_RestoreSurfaceEnumFlags";
	LuaArgsStatus status;
	GameObject* object;
	uint32_t flags;
	LuaCheckArgs(status, L, object, flags);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	// Lives until the function returns, so a single suspension covers the walk over the object and
	// all its children.
	PassEditSuspension suspension; // nothing to suspend without a map
	RestoreSurfaceFlags(object, flags);
	return 0;
}

int l_AddComponentFlags(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_AddComponentFlags";
	LuaArgsStatus status;
	GameObject* object;
	uint32_t flags;
	LuaCheckArgs(status, L, object, flags);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::False);
	// Only components the object lacks are passed on: with 0101 present and 0110 asked for, 0010
	// remains. The state and index 1 let the script's table follow a moved record, and the old
	// pointer is not used after the call.
	ChangeComponentFlags(object, flags & ~object->m_componentMask, L, 1);
	return 0;
}

int l_GetEntity(lua_State* L)
{
	// Accepts a live object or a plain table. For a table the "entity" string comes first and
	// "class" is tried only if that fails. Anything else returns no value, and nothing is
	// reported.
	if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1))) {
		const Entity* entity = object->GetEntity();
		lua_pushstring(L, entity ? entity->m_name.Text() : "");
		return 1;
	}
	if (lua_type(L, 1) != LUA_TTABLE)
		return 0;
	return PushStringField(L, 1, "entity") || PushStringField(L, 1, "class") ? 1 : 0;
}

int l_InvalidateSurfaces(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_InvalidateSurfaces";
	LuaArgsStatus status;
	GameObject* object;
	// Stays null when the call gives no box, and is handed on like that.
	const MOR::Box* within = nullptr;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, within))
		return LuaFailWith(L, kName, status, EFailResult::Zero);
	PassEditSuspension suspension; // nothing to suspend without a map
	object->InvalidateSurfaces(-1, nullptr, false, within);
	return 0;
}

int l_SetCollectionIndex(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetCollectionIndex";
	LuaArgsStatus status;
	GameObject* object;
	// A call with the object alone stores index 0.
	int32_t index = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, index))
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	// The range is checked before packing, since a larger index would spill into the other bits of
	// the word. The negative test comes first because the cast would turn a negative number into a
	// large unsigned one.
	if (index < 0 || uint32_t(index) > GameObjectMaxCollectionIndex)
		return LuaFailWith(L, kName, "index >= 0 && index <= GAMEOBJECT_MAX_COLLECTION_INDEX", EFailResult::Nil);
	// The largest index doubles as the mask of the bits that hold the index; the rest of the word
	// is kept.
	object->m_collectionWord = (object->m_collectionWord & ~GameObjectMaxCollectionIndex) | uint32_t(index);
	return 0;
}

int l_GetCollectionIndex(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetCollectionIndex";
	LuaArgsStatus status;
	GameObject* object;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Zero);
	lua_pushinteger(L, object->GetCollectionIndex());
	return 1;
}

int l_GetCollectionRelation(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetCollectionRelation";
	LuaArgsStatus status;
	GameObject* object;
	// The reader refuses a number outside 0 to 65535, so the index is reported instead of being
	// cut down to 16 bits.
	LuaU16 index;
	LuaCheckArgs(status, L, object, index);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nil);
	// Relation 1 gives "child" and 2 gives "sub". Any other result gives false, so scripts can
	// test the value directly.
	switch (object->GetCollectionRelation(index.value)) {
	case 1:
		lua_pushliteral(L, "child");
		break;
	case 2:
		lua_pushliteral(L, "sub");
		break;
	default:
		lua_pushboolean(L, 0);
	}
	return 1;
}

// Reads the word from a class given by name or through an object, with 0 after a bad call;
// l_GetClassFlags needs an object and goes through it to its class.
int l_GetClassClassFlags(lua_State* L)
{
	return GetClassFlags<uint32_t, uint32_t>(L, "VEX::l_GetClassClassFlags",
		[](const CStaticClass& c) { return c.m_classFlags; });
}

int l_GetClassComponentFlags(lua_State* L)
{
	return GetClassFlags<uint32_t, uint32_t>(L, "VEX::l_GetClassComponentFlags",
		[](const CStaticClass& c) { return c.m_componentFlags; });
}

int l_GetClassGameFlags(lua_State* L)
{
	return GetClassFlags<uint64_t, int64_t>(L, "VEX::l_GetClassGameFlags",
		[](const CStaticClass& c) { return c.m_gameFlags; });
}

int l_GetClassEnumFlags(lua_State* L)
{
	return GetClassFlags<uint32_t, uint32_t>(L, "VEX::l_GetClassEnumFlags",
		[](const CStaticClass& c) { return c.m_enumFlags; });
}

} // namespace VEX

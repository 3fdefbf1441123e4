/*
 * Ties game object records to their script tables and registers the object functions and constants
 * with Lua. Script values become records through LuaToCObject and a liveness check, which runs on
 * the arena or on an installed model. In the other direction, each object has one table, found
 * through the global map __cobjectToCObject and holding the record's address under the key true.
 * When a record moves to a new block, both the map entry and that link must change together. Calls
 * from C++ into script hooks share CallHook, which restores the stack. Start-up objects register
 * the replace handler and the module.
 */
#include "VEX/objects/luaGameObject.h"

#include <new>

#include "MOR/core/appRegistry.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "VEX/objects/luaGameObjectStream.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {
// Null: the object module's model of the arena's records.
static IGameObjectModel* s_model = nullptr;

// The pointer is kept as given and not owned, so the model has to outlive its use here. Passing
// null returns every lookup to the arena's own model.
void SetGameObjectModel(IGameObjectModel* model) { s_model = model; }
IGameObjectModel& GetGameObjectModel() { return s_model ? *s_model : ArenaGameObjectModel(); }

// A light userdata's pointer or a full one's payload: every object
// binding's first read, so it walks the key's chain in place.
void* LuaToCObject(lua_State* L, int index) { return LuaRawGetUserDataAt(L, index, true); }

// Returns the record only when it is a live object with a class, else null, so a binding can test
// one pointer before it reads any field. Which checks run depends on whether a model is installed.
GameObject* LuaToLiveGameObject(void* record)
{
	if (!s_model) { // the arena's records, read in place: every binding's first step
		// The arena test has to come before the cast is used: a light userdata can hold any
		// address, and IsAlive reads the memory behind it.
		if (!IsArenaRecord(record))
			return nullptr;
		auto* object = static_cast<GameObject*>(record);
		return object->IsAlive() && object->GetStaticClass() ? object : nullptr;
	}
	// With a model installed the record's layout is the model's business, so the questions go to
	// it and no field is read here. Null is refused before the model sees it.
	IGameObjectModel& model = *s_model;
	if (!record || !model.IsGameObject(record) || !model.GetClass(record))
		return nullptr;
	return static_cast<GameObject*>(record);
}

// A null record gives false and leaves out as it was; the model is not asked.
bool SummarizeGameObject(const void* record, GameObjectSummary& out)
{
	return record && GetGameObjectModel().Summarize(record, out);
}

void PushCObject(lua_State* L, GameObject* object) { GetGameObjectModel().PushObject(L, object); }

// --- The script object link ---------------------------------------------------------------

int RawGetGlobal(lua_State* L, const char* name)
{
	// Reads the globals table from the registry and looks the name up raw, so a metatable on the
	// globals, such as one that raises an error for undefined names, does not run.
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushstring(L, name);
	const int type = lua_rawget(L, -2);
	// Takes the globals table out from under the value, so the call leaves one more slot on the
	// stack whatever it found, nil included. Callers have to pop that slot even when the type is
	// not the one they wanted.
	lua_remove(L, -2);
	return type;
}

// Pushes the object's script table, making and recording it on first use. Every path leaves
// exactly one value on the stack: the table, or nil for a null or dead object, for a missing map,
// or for an object without a class name.
void PushObjectTable(lua_State* L, GameObject* object)
{
	if (!object || !object->IsAlive()) {
		lua_pushnil(L);
		return;
	}
	// The map is not created here. Whatever was found in its place is popped first, so that the
	// nil pushed next is the one result.
	if (RawGetGlobal(L, "__cobjectToCObject") != LUA_TTABLE) {
		lua_pop(L, 1);
		lua_pushnil(L);
		return;
	}
	// The map's index is kept as an absolute one, since the pushes below would shift a relative
	// index.
	const int map = lua_gettop(L);
	// The record's address is the key. An object that already has a table gets that same table
	// back, so scripts can compare handles and keep fields of their own in it.
	if (lua_rawgetp(L, map, object) == LUA_TNIL) {
		lua_pop(L, 1);
		const MOR::StrID className = object->GetClassName();
		if (className.IsEmpty()) {
			lua_pushnil(L);
		} else {
			// Room for one hash entry, the link: table[true] = the record as a light userdata.
			// This is the field that LuaToCObject follows back from a script table to its record.
			lua_createtable(L, 0, 1);
			lua_pushboolean(L, 1);
			lua_pushlightuserdata(L, object);
			lua_rawset(L, -3);
			// lua_rawsetp pops the value it stores, so a second reference is pushed for the map
			// and the first stays as the result.
			lua_pushvalue(L, -1);
			lua_rawsetp(L, map, object);
			// The class's global table becomes the metatable, which is how the object gets its
			// class's methods. If that global is anything but a table, it is popped and the object
			// table stays plain, though still linked and in the map.
			if (RawGetGlobal(L, className.Text()) == LUA_TTABLE)
				lua_setmetatable(L, -2);
			else
				lua_pop(L, 1);
		}
	}
	// Drops the map from below the result, which then sits where the map was.
	lua_remove(L, map);
}

namespace {

// A live record whose class index names a class record, else null.
GameObject* AcceptedResult(lua_State* L, int index)
{
	// A hook may return anything, so the result is checked as strictly as an argument. Unlike
	// LuaToLiveGameObject, this accepts arena records alone, even when another model is installed.
	void* record = LuaToCObject(L, index);
	if (!record || !IsArenaRecord(record))
		return nullptr;
	auto* object = static_cast<GameObject*>(record);
	return object->IsAlive() && object->GetStaticClass() ? object : nullptr;
}

// One hook call: the handler and the global, the arguments pushed by push,
// one result read by read when the call succeeded; the stack as it was.
template <class Push, class Read>
bool CallHook(lua_State* L, const char* name, int nargs, const Push& push, const Read& read)
{
	// A caller without a state at hand may pass null and gets the current script state. When there
	// is none either, the hook is not called and the answer is false.
	if (!L)
		L = GetCurrentScriptState();
	if (!L)
		return false;
	// The top is taken before the handler and the function are pushed, so that one lua_settop at
	// the end removes the handler, the result and whatever a failed call left behind. nargs has to
	// equal the number of values push leaves, or the call would take the wrong slot as its
	// function.
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	push(L);
	const bool ok = LuaCallFunction(L, name, nargs, 1, 0) == LUA_OK;
	// The result is read while it is still on the stack, at index -1. True means that the call ran
	// without error; it does not say that read accepted the result.
	if (ok)
		read(L);
	lua_settop(L, top);
	return ok;
}

// The table at the stack index gets the replacement under true, and the map
// (a stack index, 0: none) drops the old record for the new one; raw sets.
void LinkMovedTable(lua_State* L, int table, int map, GameObject* old, GameObject* replacement)
{
	// Both stack indices have to be absolute, because each push here moves the top. The assignment
	// under true overwrites the old address, so from here on the table leads to the replacement.
	lua_pushboolean(L, 1);
	lua_pushlightuserdata(L, replacement);
	lua_rawset(L, table);
	if (!map)
		return;
	// Storing nil removes the old address from the map. If the entry stayed, a new object placed
	// at that address would be handed this object's table by PushObjectTable.
	lua_pushnil(L);
	lua_rawsetp(L, map, old);
	lua_pushvalue(L, table);
	lua_rawsetp(L, map, replacement);
}

// A record moved to a new block (its components changed) keeps its script
// table: the table's link and its entry in the scripts' map follow the
// replacement, so that the scripts' handle stays the same live object.
void RelinkObjectTable(GameObject* old, GameObject* replacement)
{
	// Runs on the main state, whatever thread of script caused the move. Without a state, or
	// without room for the pushes below, the tables are left as they are.
	lua_State* L = GetMainLuaState();
	if (!L || !lua_checkstack(L, 6))
		return;
	const int top = lua_gettop(L);
	// The two indices are fixed before anything is pushed: RawGetGlobal fills top + 1 with the
	// map, and lua_rawgetp then fills top + 2 with the object's table. The second is read only
	// when the && below has got that far.
	const int map = top + 1, table = top + 2;
	if (RawGetGlobal(L, "__cobjectToCObject") == LUA_TTABLE && lua_rawgetp(L, map, old) == LUA_TTABLE) {
		lua_pushboolean(L, 1);
		lua_rawget(L, table);
		// The table is moved only if its link still names the old record. One that has been
		// pointed at another record already keeps that link, and its map entry is not touched.
		const bool linked = lua_touserdata(L, -1) == old;
		lua_pop(L, 1);
		if (linked)
			LinkMovedTable(L, table, map, old, replacement);
	}
	// One reset covers each way through the test above: with no map one slot is in use, otherwise
	// two.
	lua_settop(L, top);
}

// The constant exists for its initialiser, which registers the handler during static
// initialisation, before any later ChangeComponents can move a record.
const bool s_relinkRegistered = [] {
	RegisterObjectReplaceHandler("luaGameObject", RelinkObjectTable);
	return true;
}();

} // namespace

// Calls the script global of the same name with the object as its one argument. The result is
// dropped, so the answer tells just whether the hook ran without error.
bool CreateLuaObject(GameObject* object, lua_State* L)
{
	return CallHook(
		L, "CreateLuaObject", 1, [object](lua_State* S) { PushCObject(S, object); }, [](lua_State*) {});
}

// result goes both ways: it is the hook's first argument, and it is replaced if the hook returns a
// live arena record. If the hook fails or returns something else, result stays the object passed
// in, so the caller can go on using it.
bool CallCCopyProperties(lua_State* L, GameObject*& result, GameObject* source)
{
	return CallHook(
		L, "CCopyProperties", 2,
		[&](lua_State* S) {
			PushCObject(S, result);
			PushCObject(S, source);
		},
		[&](lua_State* S) {
			if (GameObject* copy = AcceptedResult(S, -1))
				result = copy;
		});
}

// out is written only when the hook returns a live arena record, so the caller has to set it
// beforehand. A true answer with out unchanged means that the hook ran and offered no usable
// particle.
bool CallGetPlaceHolderParticle(lua_State* L, GameObject*& out, GameObject* object)
{
	return CallHook(
		L, "GetPlaceHolderParticle", 1, [object](lua_State* S) { PushCObject(S, object); },
		[&out](lua_State* S) {
			if (GameObject* particle = AcceptedResult(S, -1))
				out = particle;
		});
}

// Lets the scripts swap the object table's class. The object must not be null, since its class is
// read before anything else.
bool CallChangeClassMeta(lua_State* L, GameObject* object, MOR::StrID className)
{
	const CStaticClass* cls = object->GetStaticClass();
	// An object whose class is not scripted has no metatable to change, so there is nothing to
	// call and that counts as success. False is left to mean that a needed hook could not be run.
	if (!cls || !(cls->m_classFlags & cfLuaObject))
		return true;
	return CallHook(
		L, "ChangeClassMeta", 2,
		[&](lua_State* S) {
			PushCObject(S, object);
			// An empty class name reaches the script as nil and not as an empty string, which Lua
			// would treat as true in a condition.
			if (className.IsEmpty())
				lua_pushnil(S);
			else
				lua_pushstring(S, className.Text());
		},
		[](lua_State*) {});
}

// --- The object script module --------------------------------------------------------------
//
// The start-up registrations, in this order: the configuration, the sanity
// box read from it, the module.

LuaBool PersistLuaFlagsLoaded("config.PersistLuaFlagsLoaded", false);
LuaInt SanePosMaxXY("const.SanePosMaxXY", 1000000000);
LuaInt SanePosMaxZ("const.SanePosMaxZ", 10000000);
// Objects in one source file are initialised from top to bottom, so SanePosMaxXY has to stay above
// the box that reads it. With its default of 1,000,000,000, x and y run from -1,000,000,000 to
// 1,000,000,000, which fits an int32_t. The box copies the value: changing SanePosMaxXY later does
// not by itself move it.
MOR::Box g_SanePosBox{{int32_t(-SanePosMaxXY.m_value), int32_t(-SanePosMaxXY.m_value), MOR::nInvalidZ},
					  {int32_t(SanePosMaxXY.m_value), int32_t(SanePosMaxXY.m_value), MOR::nInvalidZ}};

// Orders points along a Z-order curve of x and y, so that points close in the order tend to be
// close on the map, without building the interleaved key. z is compared only when x and y are both
// equal, which keeps the order strict for points stacked above each other.
bool MortonXYLess(const MOR::Point& a, const MOR::Point& b)
{
	// The exclusive or leaves the bits in which the coordinates differ, and the highest of them
	// decides the order. The casts make the comparison unsigned, so negative coordinates sort
	// after the others: -1 counts as 0xFFFFFFFF.
	const uint32_t dx = uint32_t(a.x) ^ uint32_t(b.x), dy = uint32_t(a.y) ^ uint32_t(b.y);
	if ((dx | dy) == 0)
		return a.z < b.z;
	// y decides when its highest differing bit lies above x's: at one bit x
	// comes first.
	if (dx < dy && dx < (dx ^ dy))
		return uint32_t(a.y) < uint32_t(b.y);
	return uint32_t(a.x) < uint32_t(b.x);
}

// Adds components to an object and returns the record to use from then on. The object may have
// moved to another block, so the caller has to drop its old pointer and go on with the result.
// Components are only added: the mask passed on always includes those the object has.
GameObject* ChangeComponentFlags(GameObject* object, uint32_t components, lua_State* L, int index)
{
	// The index is made absolute while the stack is still as the caller knows it. An index of 0 or
	// a null state means that the caller holds no script table to relink.
	const int table = index && L ? lua_absindex(L, index) : 0;
	// The replace handlers relink the table __cobjectToCObject keeps for the
	// old record.
	GameObject* moved = object->ChangeComponents(components | object->m_componentMask);
	// The caller's table is linked here as well, because it need not be the one in the map: a
	// table still being built is unknown to the replace handlers.
	if (moved == object || !table || lua_type(L, table) != LUA_TTABLE || !lua_checkstack(L, 4))
		return moved;
	const int top = lua_gettop(L);
	// When the map is missing, RawGetGlobal has still pushed a value, which the lua_settop below
	// removes. Passing 0 then changes the table's own link and nothing else.
	const int map = RawGetGlobal(L, "__cobjectToCObject") == LUA_TTABLE ? top + 1 : 0;
	LinkMovedTable(L, table, map, object, moved);
	lua_settop(L, top);
	return moved;
}

// --- The frame of the bindings -------------------------------------------------------------

namespace {

constexpr char kNoValidClass[] = "pClass && pClass->IsValid()";
constexpr char kAllocationError[] = "Allocation Error";

// An argument as an integer; anything but a number reads 0.
int32_t IntOrZero(lua_State* L, int index)
{
	lua_Integer value;
	// Keeps the low 32 bits and goes through unsigned types to do so: 4294967301 reads as 5. A
	// flag mask with its top bit set survives too: 0xFFFFFFFF becomes -1 here and is 0xFFFFFFFF
	// again once cast to uint32_t.
	return LuaToIntegerIfNumber(L, index, value) ? int32_t(uint32_t(uint64_t(value))) : 0;
}

} // namespace

// Reports a bad argument and pushes the value that the binding promises on failure. The return
// value is the number of results pushed, so a binding can end with a return of this call and Lua
// gets the right count.
int LuaFailWith(lua_State* L, const char* qualifiedName, const char* text, EFailResult result)
{
	LuaReportArgError(L, qualifiedName, text, 1);
	switch (result) {
	case EFailResult::Nothing:
		return 0;
	case EFailResult::Nil:
		lua_pushnil(L);
		return 1;
	case EFailResult::False:
		lua_pushboolean(L, 0);
		return 1;
	case EFailResult::Zero:
		lua_pushinteger(L, 0);
		return 1;
	case EFailResult::MinusOne:
		lua_pushinteger(L, -1);
		return 1;
	case EFailResult::ZeroPoint:
		LuaPushPoint(L, {0, 0, 0});
		return 1;
	case EFailResult::InvalidParameter:
		lua_pushstring(L, MOR::kInvalidParameter);
		return 1;
	case EFailResult::UpAxis:
		LuaPushPoint(L, {0, 0, 4096});
		return 1;
	}
	// Reached only by a value that matches no case; nothing has been pushed, so no result is
	// announced.
	return 0;
}

// Follows the rule the bindings' readers share: null means success, otherwise the text is the
// error to report. On an error out is left unwritten.
const char* LuaReadArg(lua_State* L, int index, LuaU16& out)
{
	lua_Integer value;
	if (!LuaToIntegerIfNumber(L, index, value))
		return ErrExpectedNumber;
	// The range is tested on the full integer, before it is narrowed: 65535 passes, while 65536 is
	// refused and does not turn into 0.
	if (value < 0 || value > 0xFFFF)
		return "Expected 16 bit unsigned integer";
	out.value = uint16_t(value);
	return nullptr;
}

// Gives class arguments the same reader name as the other types, so that bindings can read any
// argument through LuaReadArg.
const char* LuaReadArg(lua_State* L, int index, CStaticClass*& out) { return LuaReadValue(L, index, out); }

// __PlaceObject(class, components [, x, y [, z]]): a new object of the class
// as a light userdata, for the script classes to wrap; false on failure. No
// script object is made here.
int l_PlaceObject(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_PlaceObject";
	// Two counts are kept. count leaves out trailing nils and serves just the test that a class
	// was given: a call with a lone nil has given 1 and count 0 and is refused. given keeps them,
	// to choose the position form below.
	const int given = lua_gettop(L);
	int count = given;
	while (count > 0 && lua_isnil(L, count))
		--count;
	if (count < 1)
		return LuaFailWith(L, kName, ErrInvalidArgCount, EFailResult::False);
	MOR::StrID className;
	if (const char* error = LuaReadArg(L, 1, className))
		return LuaFailWith(L, kName, error, EFailResult::False);
	const uint32_t components = uint32_t(IntOrZero(L, 2));
	// The position forms count every argument given, trailing nils too.
	MOR::Point pos = ptInvalidPos;
	// With (class, 0, nil) given is 3, so x and y read as 0 and the object is placed at 0, 0 with
	// an invalid z. With two arguments the position stays ptInvalidPos. z is taken from the fifth
	// argument on.
	if (given > 2)
		pos = {IntOrZero(L, 3), IntOrZero(L, 4), given >= 5 ? IntOrZero(L, 5) : MOR::nInvalidZ};
	// The index is kept next to the class because the object stores the index. A name without a
	// class is caught by the null test below, ahead of any allocation.
	const uint32_t classIndex = CStaticClass::IndexOf(className);
	const CStaticClass* cls = CStaticClass::FromIndex(classIndex);
	if (!cls || !cls->IsValid())
		return LuaFailWith(L, kName, kNoValidClass, EFailResult::False);
	// An object lives in a map's lists, which a map change empties: without
	// a map it would be in none, and outlive every map.
	if (!MapGridExists())
		return LuaFailWith(L, kName, kNoMapLoaded, EFailResult::False);
	// The class's own components are always included, so a script can ask for more but cannot
	// leave out one that the class needs.
	const uint32_t mask = components | cls->m_componentFlags;
	// The record is allocated for this mask, and the constructor below has to get the same one:
	// the components it sets up must be those the block has room for.
	GameObject* object = AllocateObjectRecord(mask);
	if (!object)
		return LuaFailWith(L, kName, kAllocationError, EFailResult::False);
	new (object) GameObject(uint16_t(classIndex), mask, pos);
	// A constructor has no return value, so failure shows in the object not being alive. The
	// record goes back through FreeObjectRecord, the counterpart of the call that supplied its
	// memory.
	if (!object->IsAlive()) { // the map had no room: everything is undone
		FreeObjectRecord(object);
		return LuaFailWith(L, kName, kAllocationError, EFailResult::False);
	}
	// A light userdata is just the address: Lua neither owns nor collects the object, which lives
	// until it is destroyed through __DestroyObject or by the engine.
	lua_pushlightuserdata(L, object);
	return 1;
}

// __DestroyObject(obj): destroys the object under the last argument's true
// field; anything else is ignored. The script is deleting the object, so its
// own delete is not called again.
int l_DestroyObject(lua_State* L)
{
	// The object is taken from the last argument, whatever stands before it. A call without
	// arguments, or with something other than a table last, returns quietly.
	const int last = lua_gettop(L);
	if (last < 1 || lua_type(L, last) != LUA_TTABLE)
		return 0;
	void* record = LuaToCObject(L, last);
	// The address is checked against the arena before it is read as an object. A table whose
	// object is already dead passes through without effect, so deleting twice does no harm.
	if (IsArenaRecord(record) && static_cast<GameObject*>(record)->IsAlive())
		static_cast<GameObject*>(record)->Destroy(false, L);
	return 0;
}

// --- The tables -------------------------------------------------------------------------------

const LuaFuncRow ObjectGlobalTable[] = {
	{"__PlaceObject", l_PlaceObject},
	{"__DestroyObject", l_DestroyObject},
	{"IsValid", l_IsValid},
	{"IsOutsider", l_IsOutsider},
	{"AnyValid", l_AnyValid},
	{"AllValid", l_AllValid},
	{"PlaceAndInitBin", l_PlaceAndInitBin},
	{"PlaceAndInit4", l_PlaceAndInit4},
	{"PlaceAndInit_v2", l_PlaceAndInit_v2},
	{"PlaceAndInit_v3", l_PlaceAndInit_v3},
	{"PlaceAndInit_v4", l_PlaceAndInit_v4},
	{"__DumpObjPropsForSave", l_DumpObjPropsForSave},
	{"GetEntityStepVector", l_EntityStepVector, "EntityStepVector"},
	{"GetEntitySpotPos", l_GetEntitySpotPos},
	{"GetEntitySpotData", l_GetEntitySpotData},
	{"GetEntityWindParams", l_GetEntityWindParams},
	{"SetEntityWindParams", l_SetEntityWindParams},
	{"IsEntityAnimLooping", l_IsEntityAnimLooping},
	{"EntitySpotCacheClear", l_EntitySpotCacheClear},
	{"MortonXYPosCompare", l_MortonXYPosCompare},
	{"ObjectCompare", l_ObjectCompare},
	{"FindNearestObject", l_FindNearestObject},
	{"GetClassEnumFlags", l_GetClassEnumFlags},
	{"GetClassGameFlags", l_GetClassGameFlags},
	{"GetClassClassFlags", l_GetClassClassFlags},
	{"GetClassComponentFlags", l_GetClassComponentFlags},
	{"ObjectHierarchyBBox", l_ObjectHierarchyBBox},
	{"ObjectHierarchyBSphere", l_ObjectHierarchyBSphere},
	{"ForEachSurface", l_ForEachSurface},
	{"PlaneFromHeight", l_PlaneFromHeight},
	{"ColorizationMaterialsCount", l_ColorizationMaterialsCount},
	{"_GetCustomData", l_GetCustomData},
	{"_SetCustomData", l_SetCustomData},
	{"_GetCustomString", l_GetCustomString},
	{"_SetCustomString", l_SetCustomString},
	{nullptr, nullptr},
};

// These functions are stored twice, as globals and as object methods, so scripts can write either
// GetStates(obj) or obj:GetStates(). A new name has to be free in both of those tables, since
// these rows are stored after the others and would replace a function of the same name.
const LuaFuncRow EntityQueryTable[] = {
	{"IsValidZ", l_ObjIsValidZ},
	{"GetEntityAnimName", l_GetEntityAnimName},
	{"GetEntityBBox", l_GetEntityBBox},
	{"GetEntitySurfacesBBox", l_GetEntitySurfacesBBox},
	{"IntersectBBox", l_IntersectBBox},
	{"GetObjectBBox", l_GetObjectBBox},
	{"GetObjectsBBox", l_GetObjectsBBox},
	{"CollisionAdjustObject", l_CollisionAdjustObject},
	{"GetTopmostParent", l_GetTopmostParent},
	{"IsValidPos", l_IsValidPos},
	{"SetDebugObj", LuaNoResults},
	{"HasSpot", l_HasSpot},
	{"HasState", l_HasState},
	{"HasFov", l_HasFov},
	{"GetNumStates", l_GetNumStates},
	{"EnumValidStates", l_EnumValidStates},
	{"GetSpotAnnotation", l_GetSpotAnnotation},
	{"HasSpotIdx", l_HasSpotIdx},
	{"GetSpotName", l_GetSpotName},
	{"GetSpotScale", l_GetSpotScale},
	{"GetEntitySpotAngle", l_GetEntitySpotAngle},
	{"GetEntitySpotScale", l_GetEntitySpotScale},
	{"GetAllSpots", l_GetAllSpots},
	{"GetSpotBone", l_GetAttachBone, "GetAttachBone"},
	{"IsStaticAnim", l_IsStaticAnim},
	{"GetSurfacesRadius", l_GetSurfacesRadius},
	{"GetSurfacesRadius2D", l_GetSurfacesRadius2D},
	{"GetMaxSurfacesRadius2D", l_GetMaxSurfacesRadius2D},
	{"HasAnySurfaces", l_HasAnySurfaces},
	{"HasAllSurfaces", l_HasAllSurfaces},
	{"HasColliders", l_HasColliders},
	{"GetSurfacesMask", l_GetSurfacesMask},
	{"GetStates", l_GetStates},
	{"GetAnimMasks", l_GetAnimMasks},
	{"GetRandomSpot", l_GetRandomSpot},
	{"GetFreeSpot", l_GetFreeSpot},
	{"GetSpotRange", l_GetSpotRange},
	{"GetSpotBeginIndex", l_GetSpotBeginIndex},
	{"GetSpotEndIndex", l_GetSpotEndIndex},
	{"GetSpotsType", l_GetSpotsType},
	{"GetAnimDuration", l_GetAnimDuration},
	{"GetStepLength", l_GetStepLength},
	{"GetStepAxisAngle", l_GetStepAxisAngle},
	{"GetStepAngle", l_GetStepAngle},
	{"GetAnimCompensate", l_GetAnimCompensate},
	{"IsParticleSystemEternal", l_IsParticleSystemEternal},
	{"IsParticleSystemVanishing", l_IsParticleSystemVanishing},
	{"GetParticleSystemDuration", l_GetParticleSystemDuration},
	{"SetImportantParticles", l_SetImportantParticles},
	{"LoadPersistFlagTables", l_LoadPersistFlagTables},
	{"ObjEssentialCheck", l_ObjEssentialCheck},
	{"HideObjectsByDetailClass", l_HideObjectsByDetailClass},
	{nullptr, nullptr},
};

// The methods of script objects, stored in g_CObjectFuncs. The script name need not match the C++
// function, as with SetGameFlags and l_SetFlags, so renaming a function here is harmless to
// scripts while renaming a row is not. The null row has to stay last: it is what ends the loop in
// SetFunctions.
const LuaFuncRow ObjectMethodTable[] = {
	{"Clone", l_Clone},
	{"ChangeClass", l_ChangeClass},
	{"GetGameFlags", l_GetGameFlags},
	{"SetGameFlags", l_SetFlags},
	{"SetHierarchyGameFlags", l_SetHierarchyFlags},
	{"ClearGameFlags", l_ClearFlags},
	{"ClearHierarchyGameFlags", l_ClearHierarchyFlags},
	{"GetEnumFlags", l_GetEnumFlags},
	{"SetEnumFlags", l_SetEnumFlags},
	{"SetHierarchyEnumFlags", l_SetHierarchyEnumFlags},
	{"ClearEnumFlags", l_ClearEnumFlags},
	{"ClearHierarchyEnumFlags", l_ClearHierarchyEnumFlags},
	{"RestoreHierarchyEnumFlags", l_RestoreHierarchyEnumFlags},
	{"RestoreSurfaceEnumFlags", l_RestoreSurfaceEnumFlags},
	{"GetClassFlags", l_GetClassFlags},
	{"GetComponentFlags", l_GetComponentFlags},
	{"AddComponentFlags", l_AddComponentFlags},
	{"GetEntity", l_GetEntity},
	{"SetCollectionIndex", l_SetCollectionIndex},
	{"GetCollectionIndex", l_GetCollectionIndex},
	{"GetCollectionRelation", l_GetCollectionRelation},
	{"GetPos", l_GetPos},
	{"GetPosXYZ", l_GetPosXYZ},
	{"GetZ", l_GetZ},
	{"GetVisualPosPrecise", l_GetVisualPosPrecise},
	{"GetVisualPos", l_GetVisualPos},
	{"GetVisualPosXYZ", l_GetVisualPosXYZ},
	{"GetVisualPos2D", l_GetVisualPos2D},
	{"GetVisualZ", l_GetVisualZ},
	{"SetPos", l_SetPos},
	{"SetPosAngle", l_SetPosAngle},
	{"SetInvalidZ", l_ObjSetInvalidZ},
	{"ClearCachedZ", l_ClearCachedZ},
	{"SetGravity", l_SetGravity},
	{"GetGravity", l_GetGravity},
	{"GetGravityFallTime", l_GetGravityFallTime},
	{"GetGravityAngleTime", l_GetGravityAngleTime},
	{"GetGravityHeightTime", l_GetGravityHeightTime},
	{"SetAcceleration", l_SetAcceleration},
	{"GetAcceleration", l_GetAcceleration},
	{"GetAccelerationAndTime", l_GetAccelerationAndTime},
	{"GetAccelerationAndStartSpeed", l_GetAccelerationAndStartSpeed},
	{"GetAccelerationAndFinalSpeed", l_GetAccelerationAndFinalSpeed},
	{"GetFinalSpeedAndTime", l_GetFinalSpeedAndTime},
	{"GetFinalPosAndTime", l_GetFinalPosAndTime},
	{"SetCurvature", l_SetCurvature},
	{"GetCurvature", l_GetCurvature},
	{"GetCurvatureTime", l_GetCurvatureTime},
	{"GetCurvatureAccelerationAndTime", l_GetCurvatureAccelerationAndTime},
	{"InvalidateSurfaces", l_InvalidateSurfaces},
	{"GetCurrentLOD", l_GetCurrentLOD},
	{"SetLocationToObjSpot", l_SetLocationToObjSpot},
	{"SetLocationToRandomObjSpot", l_SetLocationToRandomObjSpot},
	{"SetLocationToRandomObjStateSpot", l_SetLocationToRandomObjStateSpot},
	{"GetAngle", l_GetAngle},
	{"GetAngleLocal", l_GetAngleLocal},
	{"GetVisualAngle", l_GetVisualAngle},
	{"GetVisualAngleLocal", l_GetVisualAngleLocal},
	{"SetAngle", l_SetAngle},
	{"GetAxis", l_GetAxis},
	{"GetAxisXYZ", l_GetAxisXYZ},
	{"GetAxisLocal", l_GetAxisLocal},
	{"GetVisualAxis", l_GetVisualAxis},
	{"GetVisualAxisLocal", l_GetVisualAxisLocal},
	{"GetVisualAxisXYZ", l_GetVisualAxisXYZ},
	{"SetAxis", l_SetAxis},
	{"SetAxisAngle", l_SetAxisAngle},
	{"InvertAxis", l_InvertAxis},
	{"RotateAxis", l_ObjRotateAxis},
	{"SetOrientation", l_SetOrientation},
	{"GetOrientation", l_GetOrientation},
	{"GetVisualOrientation", l_GetVisualOrientation},
	{"GetOrientationAngle", l_GetOrientationAngle},
	{"GetVisualOrientationAngle", l_GetVisualOrientationAngle},
	{"SetPosAndNormalOrientation", l_SetPosAndNormalOrientation},
	{"SnapToCamera", l_SnapToCamera},
	{"Face", l_Face},
	{"Face3D", l_FacePt3D},
	{"Rotate", l_ObjRotate},
	{"GetFaceDir", l_GetFaceDir},
	{"SetRollPitchYaw", l_SetRollPitchYaw},
	{"GetRollPitchYaw", l_GetRollPitchYaw},
	{"SetState", l_SetState},
	{"GetState", l_GetState},
	{"PlayState", l_PlayState},
	{"SetAnimMask", l_SetAnimMask},
	{"HasAnimMask", l_HasAnimMask},
	{"SetAnimBlendComponents", l_SetAnimBlendComponents},
	{"SetStaticFrame", l_SetStaticFrame},
	{"GetScale", l_GetScale},
	{"GetVisualScale", l_GetVisualScale},
	{"SetScale", l_SetScale},
	{"GetWorldScale", l_GetWorldScale},
	{"GetVisualWorldScale", l_GetVisualWorldScale},
	{"SetSound", l_SetSound},
	{"SetSoundVolume", l_SetSoundVolume},
	{"StopSound", l_StopSound},
	{"GetSound", l_GetSound},
	{"SetSoundMute", l_SetSoundMute},
	{"IsSoundMuted", l_IsSoundMuted},
	{"TimeFromAnimStart", l_TimeFromAnimStart},
	{"TimeToAnimEnd", l_GetTimeToAnimEnd, "GetTimeToAnimEnd"},
	{"IsAnimEnd", l_IsAnimEnd},
	{"TimeToPhase", l_GetTimeToPhase, "GetTimeToPhase"},
	{"TimeToPosInterpolationEnd", l_GetTimeToPosInterpolationEnd, "GetTimeToPosInterpolationEnd"},
	{"TimeToAngleInterpolationEnd", l_GetTimeToAngleInterpolationEnd, "GetTimeToAngleInterpolationEnd"},
	{"TimeToAxisInterpolationEnd", l_GetTimeToAxisInterpolationEnd, "GetTimeToAxisInterpolationEnd"},
	{"TimeToInterpolationEnd", l_GetTimeToInterpolationEnd, "GetTimeToInterpolationEnd"},
	{"StopInterpolation", l_StopInterpolation},
	{"GetOpacity", l_GetObjOpacity},
	{"GetSIModulation", l_GetObjSIModulation},
	{"SetOpacity", l_SetObjOpacity},
	{"SetSIModulation", l_SetObjSIModulation},
	{"DestroyRenderObj", l_DestroyRenderObj},
	{"Attach", l_AttachObject},
	{"Detach", l_DetachObject},
	{"SetAtSpot", l_SetAtSpot},
	{"GetNumAttaches", l_GetNumAttaches},
	{"GetAttach", l_GetAttach},
	{"GetAttachSpot", l_GetAttachSpot},
	{"GetAttachAtSpotIndex", l_GetAttachAtSpotIndex},
	{"GetAttaches", l_GetAttaches},
	{"DestroyAttaches", l_DestroyAttaches},
	{"ForEachAttach", l_ForEachAttach},
	{"CountAttaches", l_CountAttaches},
	{"CanAttach", l_CanAttach},
	{"GetParent", l_GetParent},
	{"GetNearestSpot", l_GetNearestSpot},
	{"GetNearestSpotPlaneZ", l_GetNearestSpotPlaneZ},
	{"GetRandomSpotPos", l_GetRandomSpotPos},
	{"HasEntity", l_HasEntity},
	{"GetSpotPos", l_GetSpotPos},
	{"GetSpotPosXYZ", l_GetSpotPosXYZ},
	{"GetSpotAxisAngle", l_GetSpotAxisAngle},
	{"GetSpotAxisVec", l_GetSpotAxisVec},
	{"GetSpotAxisVecXYZ", l_GetSpotAxisVecXYZ},
	{"GetSpotAngle2D", l_GetSpotAngle2D},
	{"GetHeight", l_GetObjHeight},
	{"GetRadius", l_GetObjRadius},
	{"GetBSphere", l_GetObjBSphere},
	{"GetSurfacesBBox", l_GetSurfacesBBox},
	{"GetMaxRadius", l_GetObjMaxRadius},
	{"SetAttachOffset", l_SetAttachOffset},
	{"SetAttachAxis", l_SetAttachAxis},
	{"SetAttachAngle", l_SetAttachAngle},
	{"GetAttachOffset", l_GetAttachOffset},
	{"GetAttachAxis", l_GetAttachAxis},
	{"GetAttachAngle", l_GetAttachAngle},
	{"GetDestlock", l_GetDestlock},
	{"RemoveDestlock", l_RemoveDestlock},
	{"GetDestination", l_GetDestination},
	{"DetachFromMap", l_DetachFromMap},
	{"ChangeEntity", l_ChangeEntity},
	{"IsSyncObject", l_IsSyncObject},
	{"NetUpdateHash", l_NetUpdateObjectHash},
	{"NetUpdateHashNoStack", l_NetUpdateObjectHashNoStack},
	{"Random", l_ObjRandom, "ObjRandom"},
	{"Setsort_priority", l_SetSortPriority},
	{"Getsort_priority", l_GetSortPriority},
	{"SetColorModifier", l_SetColorModifier},
	{"GetColorModifier", l_GetColorModifier},
	{"SetSatGamma", LuaNoResults},
	{"GetSatGamma", l_GetSatGamma},
	{"IsAnimated", l_IsAnimated},
	{"GetTerrainDistortedSupport", l_GetTerrainDistortedSupport},
	{"GetDepositionSupported", l_GetDepositionSupported},
	{"SetColorizationMaterial", l_SetColorizationMaterial},
	{"GetColorizationMaterial", l_GetColorizationMaterial},
	{"SetColor1", l_SetColor1},
	{"SetColor2", l_SetColor2},
	{"SetColor3", l_SetColor3},
	{"SetRoughness1", l_SetRoughness1},
	{"SetRoughness2", l_SetRoughness2},
	{"SetRoughness3", l_SetRoughness3},
	{"SetMetallic1", l_SetMetallic1},
	{"SetMetallic2", l_SetMetallic2},
	{"SetMetallic3", l_SetMetallic3},
	{"SetColorizationPaletteName", l_SetColorizationPaletteName},
	{"GetColor1", l_GetColor1},
	{"GetColor2", l_GetColor2},
	{"GetColor3", l_GetColor3},
	{"GetRoughness1", l_GetRoughness1},
	{"GetRoughness2", l_GetRoughness2},
	{"GetRoughness3", l_GetRoughness3},
	{"GetMetallic1", l_GetMetallic1},
	{"GetMetallic2", l_GetMetallic2},
	{"GetMetallic3", l_GetMetallic3},
	{"GetColorizationPaletteName", l_GetColorizationPaletteName},
	{"SetNoDepthTest", l_SetNoDepthTest},
	{"SetContourOuterOcclude", l_SetContourOuterOcclude},
	{"GetContourOuterOcclude", l_GetContourOuterOcclude},
	{"SetContourOuterID", l_SetContourOuterID},
	{"GetContourOuterID", l_GetContourOuterID},
	{"InitTextureAnimation", l_InitTextureAnimation},
	{"SetFrameAnimationSpeed", l_SetFrameAnimationSpeed},
	{"GetFrameAnimationSpeed", l_GetFrameAnimationSpeed},
	{"SetFrameAnimationPlaybackOrder", l_SetFrameAnimationPlaybackOrder},
	{"GetFrameAnimationPlaybackOrder", l_GetFrameAnimationPlaybackOrder},
	{"SetFrameAnimationPackedCurve", l_SetFrameAnimationPackedCurve},
	{"GetFrameAnimationPackedCurve", l_GetFrameAnimationPackedCurve},
	{"SetDepositionType", l_SetDepositionType},
	{"SetDepositionScale", l_SetDepositionScale},
	{"SetDepositionAxis", l_SetDepositionAxis},
	{"SetDepositionFadeStart", l_SetDepositionFadeStart},
	{"SetDepositionFadeEnd", l_SetDepositionFadeEnd},
	{"SetDepositionFadeCurve", l_SetDepositionFadeCurve},
	{"SetDepositionAlphaStart", l_SetDepositionAlphaStart},
	{"SetDepositionAlphaEnd", l_SetDepositionAlphaEnd},
	{"SetDepositionNoiseGamma", l_SetDepositionNoiseGamma},
	{"SetDepositionNoiseFreq", l_SetDepositionNoiseFreq},
	{"SetHairCustomParams", l_SetHairCustomParams},
	{"GetDepositionType", l_GetDepositionType},
	{"GetDepositionScale", l_GetDepositionScale},
	{"GetDepositionAxis", l_GetDepositionAxis},
	{"GetDepositionFadeStart", l_GetDepositionFadeStart},
	{"GetDepositionFadeEnd", l_GetDepositionFadeEnd},
	{"GetDepositionFadeCurve", l_GetDepositionFadeCurve},
	{"GetDepositionAlphaStart", l_GetDepositionAlphaStart},
	{"GetDepositionAlphaEnd", l_GetDepositionAlphaEnd},
	{"GetDepositionNoiseGamma", l_GetDepositionNoiseGamma},
	{"GetDepositionNoiseFreq", l_GetDepositionNoiseFreq},
	{"GetAnimSpeedModifier", l_GetAnimSpeedModifier},
	{"SetAnimSpeedModifier", l_SetAnimSpeedModifier},
	{"GetParticlesName", l_ObjGetParticlesName},
	{"SetParticlesName", l_ObjSetParticlesName},
	{"GetSpotVisualPos", l_GetSpotVisualPos},
	{"GetSpotVisualRotation", l_GetSpotVisualAxisAngle, "GetSpotVisualAxisAngle"},
	{"GetSpotVisualScale", l_GetSpotVisualScale},
	{"GetSpotLoc", l_GetSpotLoc},
	{"GetSpotLocXYZ", l_GetSpotLocXYZ},
	{"GetSpotLocPos", l_GetSpotLocPos},
	{"GetSpotLocPosXYZ", l_GetSpotLocPosXYZ},
	{"GetRelativeAttachSpotLoc", l_GetRelativeAttachSpotLoc},
	{"GetStepVector", l_GetStepVector},
	{"GetStepTime", l_GetStepTime},
	{"AngleToObject", l_AngleToObject},
	{"AngleToPoint", l_AngleToPoint},
	{"VectorTo2D", l_VectorTo2D},
	{"VectorTo", l_VectorTo},
	{"GetVelocityVector", l_GetVelocityVector},
	{"GetVelocityVectorXYZ", l_GetVelocityVectorXYZ},
	{"GetVelocity", l_GetVelocity},
	{"PredictPos", l_PredictPos},
	{"GetDist", l_GetDist},
	{"GetVisualDist", l_GetVisualDist},
	{"GetDist2D", l_GetDist2D},
	{"GetVisualDist2D", l_GetVisualDist2D},
	{"IsCloser", l_IsCloser},
	{"IsCloser2D", l_IsCloser2D},
	{"IsEqualPos", l_IsEqualPos},
	{"IsEqualPos2D", l_IsEqualPos2D},
	{"IsEqualVisualPos", l_IsEqualVisualPos},
	{"IsEqualVisualPos2D", l_IsEqualVisualPos2D},
	{"GetMirrored", l_GetMirrored},
	{"SetMirrored", l_SetMirrored},
	{"GetWorldMirrored", l_GetWorldMirrored},
	{"HasCustomData", l_HasCustomData},
	{"AddCustomData", l_AddCustomData},
	{"GetAnim", l_GetAnim},
	{"GetAnimFlags", l_GetAnimFlags},
	{"IsAnimLooping", l_IsAnimLooping},
	{"IsAnimReversed", l_IsAnimReversed},
	{"GetAnimWeight", l_GetAnimWeight},
	{"GetAnimSpeed", l_GetAnimSpeed},
	{"GetAnimPhase", l_GetAnimPhase},
	{"GetAnimDebug", l_GetAnimDebug},
	{"HasAnim", l_HasAnim},
	{"FindAnimChannel", l_FindAnimChannel},
	{"SetAnim", l_SetAnim},
	{"SetAnimWeight", l_SetAnimWeight},
	{"SetAnimSpeed", l_SetAnimSpeed},
	{"SetAnimPhase", l_SetAnimPhase},
	{"SetRandAnimPhase", l_SetRandAnimPhase},
	{"ClearAnim", l_ClearAnim},
	{"ClearAnims", l_ClearAnims},
	{"IsCurrentAnim", l_IsCurrentAnim},
	{"IsPointOverObject", l_IsPointOverObject},
	{"TestRay", l_TestRay},
	{"IntersectSegment", l_ObjIntersectSegment},
	{"IntersectParabola", l_IntersectParabola},
	{"DistPointToOBB2D", l_DistPointToOBB2D},
	{"GetFrameMark", l_ObjGetFrameMark},
	{"SetSurfacesTerrainType", l_SetSurfacesTerrainType},
	{"RestoreTerrainTexture", l_RestoreTerrainTexture},
	{"GetRelativePoint", l_GetRelativePoint},
	{"GetRelativePointXYZ", l_GetRelativePointXYZ},
	{"GetRelativeBox", l_GetRelativeBox},
	{"GetLocalPoint", l_GetLocalPoint},
	{"GetLocalPointXYZ", l_GetLocalPointXYZ},
	{"GetForwardVector", l_GetForwardVector},
	{"ApplySurfaces", l_ApplySurfaces},
	{"GetAnimComponentIndexFromLabel", l_GetAnimComponentIndexFromLabel},
	{"SetAnimComponentTarget", l_SetAnimComponentTarget},
	{"RemoveAnimComponentTarget", l_RemoveAnimComponentTarget},
	{"GetAnimComponentTargetDirection", l_GetAnimComponentTargetDirection},
	{"StopEmitters", l_StopEmitters},
	{"HasParticles", l_HasParticles},
	{"GetNumParticles", l_GetNumParticles},
	{"HasRenderObject", l_HasRenderObject},
	{"SetSkew", l_SetSkew},
	{"SetSkewX", l_SetSkewX},
	{"SetSkewY", l_SetSkewY},
	{"GetSkew", l_GetSkew},
	{"GetSkewX", l_GetSkewX},
	{"GetSkewY", l_GetSkewY},
	{"SetClipPlane", l_SetClipPlane},
	{"GetClipPlane", l_GetClipPlane},
	{"SetSpecialOrientation", l_SetSpecialOrientation},
	{"GetSpecialOrientation", l_GetSpecialOrientation},
	{"GetGroundOrientation", l_GetGroundOrientation},
	{"SetGroundOrientation", l_SetGroundOrientation},
	{"GetInstancingId", l_GetInstancingId},
	{"SetInstancing", l_SetInstancing},
	{"SetRandomMapFlags", l_SetRandomMapFlags},
	{"GetRandomMapFlags", l_GetRandomMapFlags},
	{"GetForcedLOD", LuaNoResults},
	{"SetForcedLOD", LuaNoResults},
	{"SetUnderConstruction", l_SetUnderConstruction},
	{"GetVisualStateHash", l_GetVisualStateHash},
	{"IsAttachedToBone", l_IsAttachedToBone},
	{nullptr, nullptr},
};

// Surface kinds are single bits, and the combined rows are sums of them that have to be kept in
// step by hand. AllPass 1041 is Road 1024 + Height 16 + Collision 1, and AllPassAndWalk adds Walk
// 4. ApplyToGrids 1813 is Road 1024 + Terrain 512 + TerrainHole 256 + Height 16 + Walk 4 +
// Collision 1. All is -1, which has every bit set.
const LuaConstRow EntitySurfacesConstTable[] = {
	{"Terrain", 512},
	{"Collision", 1},
	{"ClearRoad", 16384},
	{"Height", 16},
	{"HexShape", 32},
	{"Road", 1024},
	{"Walk", 4},
	{"Build", 64},
	{"Flat", 8192},
	{"Selection", 128},
	{"All", -1},
	{"AllPass", 1041},
	{"AllPassAndWalk", 1045},
	{"ApplyToGrids", 1813},
	{"TerrainHole", 256},
	{nullptr, 0},
};

// Rows that cast a C++ constant follow its definition; rows with a literal have to be changed by
// hand if the engine's value changes. The rmf and pfh values are separate bits that scripts may
// combine, while the so values are plain numbers from 0 to 11, of which one is chosen.
// ColorPaletteWhitePoint is held as a 64-bit value, so scripts see the positive number 4291348680.
const LuaConstRow ObjectConstTable[] = {
	{"gofEditorSelection", int64_t(gofEditorSelection)},
	{"gofPermanent", int64_t(gofPermanent)},
	{"gofAlwaysRenderable", int64_t(gofAlwaysRenderable)},
	{"gofAlwaysAudible", int64_t(gofAlwaysAudible)},
	{"gofRealTimeAnim", int64_t(gofRealTimeAnim)},
	{"gofNightLightsEnabled", int64_t(gofNightLightsEnabled)},
	{"gofTerrainColorization", int64_t(gofTerrainColorization)},
	{"gofAnimatedTransform", int64_t(gofAnimatedTransform)},
	{"gofIsBoneAttach", int64_t(gofIsBoneAttach)},
	{"gofUILReferenced", int64_t(gofUILReferenced)},
	{"gofSyncState", int64_t(gofSyncState)},
	{"gofPropagateState", int64_t(gofPropagateState)},
	{"gofAttachedOnGround", int64_t(gofAttachedOnGround)},
	{"gofOnTerrain", int64_t(gofOnTerrain)},
	{"gofOnSurface", int64_t(gofOnSurface)},
	{"gofOnRoof", int64_t(gofOnRoof)},
	{"gofDontHideWithRoom", int64_t(gofDontHideWithRoom)},
	{"gofAnimated", int64_t(gofAnimated)},
	{"gofLockedOrientation", int64_t(gofLockedOrientation)},
	{"gofWhiteColored", int64_t(gofWhiteColored)},
	{"gofScaleSurfaces", int64_t(gofScaleSurfaces)},
	{"gofUnderConstruction", int64_t(gofUnderConstruction)},
	{"gofSolidShadow", int64_t(gofSolidShadow)},
	{"gofContourOuter", int64_t(gofContourOuter)},
	{"gofContourInner", int64_t(gofContourInner)},
	{"gofObjectMarking", int64_t(gofObjectMarking)},
	{"gofDirtyVisuals", int64_t(gofDirtyVisuals)},
	{"gofGameSpecific0", int64_t(gofGameSpecific0)},
	{"gofGameSpecific1", int64_t(gofGameSpecific1)},
	{"gofGameSpecific2", int64_t(gofGameSpecific2)},
	{"gofGameSpecific3", int64_t(gofGameSpecific3)},
	{"gofGameSpecific4", int64_t(gofGameSpecific4)},
	{"gofGameSpecific5", int64_t(gofGameSpecific5)},
	{"gofGameSpecific6", int64_t(gofGameSpecific6)},
	{"gofGameSpecific7", int64_t(gofGameSpecific7)},
	{"gofDeposition", int64_t(gofDeposition)},
	{"gofNoDepthTest", int64_t(gofNoDepthTest)},
	{"gofSelectionHierarchyNode", int64_t(gofSelectionHierarchyNode)},
	{"gofWarped", int64_t(gofWarped)},
	{"gofAdjustZ", int64_t(gofAdjustZ)},
	{"gofUILObject", int64_t(gofUILObject)},
	{"gofDetailedDecal", int64_t(gofDetailedDecal)},
	{"gofGenerated", int64_t(gofGenerated)},
	{"gofMirrored", int64_t(gofMirrored)},
	{"gofDirtyTransform", int64_t(gofDirtyTransform)},
	{"gofEditorHighlight", int64_t(gofEditorHighlight)},
	{"gofSyncObject", int64_t(gofSyncObject)},
	{"gofInheritColorization", int64_t(gofInheritColorization)},
	{"gofDetailClass0", int64_t(gofDetailClass0)},
	{"gofDetailClass1", int64_t(gofDetailClass1)},
	{"gofDetailClassMask", int64_t(gofDetailClassMask)},
	{"gofDetailClassDefaultMask", int64_t(gofDetailClassDefaultMask)},
	{"gofDetailClassEssential", int64_t(gofDetailClassEssential)},
	{"gofDetailClassOptional", int64_t(gofDetailClassOptional)},
	{"gofDetailClassEyeCandy", int64_t(gofDetailClassEyeCandy)},
	{"gofDecalOpacityAlphaTest", int64_t(gofDecalOpacityAlphaTest)},
	{"gofLowerLOD", int64_t(gofLowerLOD)},
	{"gofIgnoreHeightSurfaces", int64_t(gofIgnoreHeightSurfaces)},
	{"efVisible", int64_t(efVisible)},
	{"efAudible", int64_t(efAudible)},
	{"efInclinedSlab", int64_t(efInclinedSlab)},
	{"efResting", int64_t(efResting)},
	{"efBuilding", int64_t(efBuilding)},
	{"efPathSlab", int64_t(efPathSlab)},
	{"efPathExecObstacle", int64_t(efPathExecObstacle)},
	{"efUnit", int64_t(efUnit)},
	{"efDestlock", int64_t(efDestlock)},
	{"efHasBillboard", int64_t(efHasBillboard)},
	{"efSelectable", int64_t(efSelectable)},
	{"efApplyToGrids", int64_t(efApplyToGrids)},
	{"efCollision", int64_t(efCollision)},
	{"efFadeCullVisAfterFCR", int64_t(efFadeCullVisAfterFCR)},
	{"efFadeCullNever", int64_t(efFadeCullNever)},
	{"efMarker", int64_t(efMarker)},
	{"efWalkable", int64_t(efWalkable)},
	{"efCameraMakeTransparent", int64_t(efCameraMakeTransparent)},
	{"efCameraRepulse", int64_t(efCameraRepulse)},
	{"efBakedTerrainDecal", int64_t(efBakedTerrainDecal)},
	{"efBakedTerrainDecalLarge", int64_t(efBakedTerrainDecalLarge)},
	{"efAffectsConstruction", int64_t(efAffectsConstruction)},
	{"efShadow", int64_t(efShadow)},
	{"efSunShadow", int64_t(efSunShadow)},
	{"efRoot", int64_t(efRoot)},
	{"StaticClassEnumFlags", int64_t(StaticClassEnumFlags)},
	{"eReverse", int64_t(eReverse)},
	{"eInverseAnimMask", int64_t(eInverseAnimMask)},
	{"eIgnoreMask", int64_t(eIgnoreMask)},
	{"eIgnoreSyncState", int64_t(eIgnoreSyncState)},
	{"eKeepPhase", int64_t(eKeepPhase)},
	{"eKeepSpeed", int64_t(eKeepSpeed)},
	{"eKeepWeight", int64_t(eKeepWeight)},
	{"eKeepComponentTargets", int64_t(eKeepComponentTargets)},
	{"eOnGround", int64_t(eOnGround)},
	{"eTiltByGround", int64_t(eTiltByGround)},
	{"eDontLoop", int64_t(eDontLoop)},
	{"eChangeOnly", int64_t(eChangeOnly)},
	{"CustomDataCount", 15},
	{"GameObjectMaxScale", int64_t(GameObjectMaxScale)},
	{"GameObjectMaxState", int64_t(GameObjectMaxState)},
	{"GameObjectMaxCollectionIndex", int64_t(GameObjectMaxCollectionIndex)},
	{"AnimSpeedScale", int64_t(AnimSpeedScale)},
	{"MaxAnimChannels", int64_t(MaxAnimChannels)},
	{"Gravity", 9807},
	{"ColorPaletteWhitePoint", 0xFFC8C8C8},
	{"InvalidState", int64_t(InvalidState)},
	{"soNone", 0},
	{"soTerrain", 1},
	{"soTerrainLarge", 2},
	{"soFacing", 3},
	{"soFacingY", 4},
	{"soFacingVertical", 5},
	{"soVelocity", 6},
	{"soZOffset", 7},
	{"soUseCameraTransform", 10},
	{"soTerrainPitch", 8},
	{"soTerrainPitchLarge", 9},
	{"soGamepadCursor", 11},
	{"rmfOptionalPlacement", 0x1},
	{"rmfNoGroundOffset", 0x2},
	{"rmfNormalOffset", 0x4},
	{"rmfMeshOverlapCheck", 0x8},
	{"rmfDeleteOnSteepSlope", 0x10},
	{"pfhLocal", 0x1},
	{"pfhBox", 0x20},
	{"pfhAbove", 0x2},
	{"pfhBelow", 0x4},
	{"pfhOffset", 0x8},
	{"pfhNegative", 0x10},
	{"pfhTime", 0x40},
	{nullptr, 0},
};

namespace {

// Stores the rows into the table on the stack top.
void SetFunctions(lua_State* L, const LuaFuncRow* row)
{
	// The walk ends at the row with a null name; a table without one would be read past its end.
	// lua_setfield pops the function it stores, so the target table is on top again for the next
	// row, and a repeated name replaces the earlier function.
	for (; row->name; ++row) {
		lua_pushcfunction(L, row->fn);
		lua_setfield(L, -2, row->name);
	}
}

// Works like SetFunctions and needs the target table on top of the stack in the same way.
void SetConstants(lua_State* L, const LuaConstRow* row)
{
	for (; row->name; ++row) {
		// Pushed as an integer and not as a float, so that wide flag masks stay exact: a double
		// holds whole numbers exactly only up to 2^53.
		lua_pushinteger(L, lua_Integer(row->value));
		lua_setfield(L, -2, row->name);
	}
}

} // namespace

// Fills the four script tables one after another. Each is pushed, filled while it is on top and
// popped, so the stack ends as it began.
void RegisterGameObjectLuaFuncs(lua_State* L)
{
	lua_pushglobaltable(L);
	SetFunctions(L, ObjectGlobalTable);
	// The query functions go in after the global ones here, and after the methods below. For a
	// name present in both tables the later row would win.
	SetFunctions(L, EntityQueryTable);
	lua_pop(L, 1);
	LuaGetGlobalTable(L, "g_CObjectFuncs");
	SetFunctions(L, ObjectMethodTable);
	SetFunctions(L, EntityQueryTable);
	lua_pop(L, 1);
	LuaGetGlobalTable(L, "EntitySurfaces");
	SetConstants(L, EntitySurfacesConstTable);
	lua_pop(L, 1);
	LuaGetGlobalTable(L, "const");
	SetConstants(L, ObjectConstTable);
	lua_pop(L, 1);
}

namespace {
// Being the last of the start-up objects in this source file, it is constructed after the
// configuration values and the box above. The functions themselves are not stored until
// RegisterGameObjectLuaFuncs is called with a state.
LuaModuleRegistration s_luaGameObjectRegistration("luaGameObject", RegisterGameObjectLuaFuncs);
} // namespace

} // namespace VEX

// What the script runtime needs of the game-object model: the object record
// behind a script table and the facts the argument readers and the locals
// dump read of a game object. The object module's model of the records in
// the object arena answers unless another model is installed (tests install
// fakes).
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "lua.hpp"

namespace VEX {

class GameObject;
class CStaticClass;
class Entity;

// What the locals dump shows of a record with the game-object flag set.
struct GameObjectSummary {
	const char* className; // empty when the class index names no class
	int32_t x, y, z;       // the stored position
	bool noHeight;         // flagged as a 2D position (and not the invalid one)
};

class IGameObjectModel {
public:
	virtual ~IGameObjectModel() = default;
	// Whether the record's game-object flag is set.
	virtual bool IsGameObject(const void* record) = 0;
	// The class the record's class index names, or null.
	virtual CStaticClass* GetClass(const void* record) = 0;
	virtual CStaticClass* FindClass(MOR::StrID name) = 0;
	virtual Entity* GetEntity(GameObject* object) = 0;
	// The visual position at the object's own clock.
	virtual MOR::Point GetVisualPos(GameObject* object) = 0;
	// The position as stored; noHeight is the flag of a position without
	// height.
	virtual MOR::Point GetStoredPos(GameObject* object, bool& noHeight) = 0;
	// Minutes of arc, 0 .. 21599.
	virtual int32_t GetAngle(void* record) = 0;
	// Pushes the object's table (nil for a dead or classless object).
	virtual void PushObject(lua_State* L, GameObject* object) = 0;
	// False for a record without the game-object flag.
	virtual bool Summarize(const void* record, GameObjectSummary& out) = 0;
};

// Installs the model; null restores the object module's.
void SetGameObjectModel(IGameObjectModel* model);
IGameObjectModel& GetGameObjectModel();

// The object record of a table: its [true] field read raw, a light
// userdata's pointer or a full userdata's payload; null for anything else.
void* LuaToCObject(lua_State* L, int index);

// The record as a live game object (game-object flag set, class registered),
// or null.
GameObject* LuaToLiveGameObject(void* record);

// False for a record without the game-object flag.
bool SummarizeGameObject(const void* record, GameObjectSummary& out);

// Pushes the object's table (nil for a dead or classless object).
void PushCObject(lua_State* L, GameObject* object);

// --- The script object link ---------------------------------------------------------------
//
// A script table finds its native record under its key true (a light
// userdata with the record's address); a record finds its table in the
// global table __cobjectToCObject, keyed by that light userdata. The scripts
// create __cobjectToCObject and remove an object's entry in its delete.

// The global of that name read raw (no metamethod runs); returns its type.
int RawGetGlobal(lua_State* L, const char* name);

// The arena model's push: the table from __cobjectToCObject, else a new one
// (t[true] = the record, entered in __cobjectToCObject, the global of the
// class's name as its metatable). Nil for a null or dead record, a classless
// record, or when __cobjectToCObject is not a table. Leaves one value.
void PushObjectTable(lua_State* L, GameObject* object);

// Calls of script hooks with objects, each protected: a failure is logged
// ("Error calling Lua function ...") and answered false, never raised. They
// run on L, or, for null, on the running script thread or the main state.

// CreateLuaObject(table) for a new object of a cfLuaObject class.
bool CreateLuaObject(GameObject* object, lua_State* L = nullptr);
// CCopyProperties(result's table, source's table); a live object of an
// existing class that it returns replaces result.
bool CallCCopyProperties(lua_State* L, GameObject*& result, GameObject* source);
// GetPlaceHolderParticle(table); a live object of an existing class that it
// returns is stored in out.
bool CallGetPlaceHolderParticle(lua_State* L, GameObject*& out, GameObject* object);
// ChangeClassMeta(table, class name or nil for the empty name), before the
// object's class changes; only for objects whose class has cfLuaObject (true
// without a call for the others).
bool CallChangeClassMeta(lua_State* L, GameObject* object, MOR::StrID className);

// --- The object script module "luaGameObject" ----------------------------------------------

// "config.PersistLuaFlagsLoaded": whether the persist flag tables hold
// loaded values.
extern LuaBool PersistLuaFlagsLoaded;
// The position sanity limits of the placement methods: x and y inside
// g_SanePosBox, fixed at start-up from "const.SanePosMaxXY" (later changes
// do not move it); z strictly between -SanePosMaxZ and SanePosMaxZ, read at
// every check.
extern LuaInt SanePosMaxXY;
extern LuaInt SanePosMaxZ;
extern MOR::Box g_SanePosBox;

// The Morton order of positions: bits 31 .. 0 of x and y as unsigned values,
// x before y at each bit, then z (signed). Negative coordinates follow the
// non-negative ones.
bool MortonXYLess(const MOR::Point& a, const MOR::Point& b);

// Gives the object the components (ORed into its mask) before a binding uses
// one, and returns the record to go on with: the same one, or the new one
// the object moved to. A moved object keeps its script table: the table at
// the stack index (0: the one __cobjectToCObject keeps for the old record)
// gets the new record under true, and __cobjectToCObject follows.
GameObject* ChangeComponentFlags(GameObject* object, uint32_t components, lua_State* L, int index);

// One row of the module's tables; a null name ends a table. native names
// the native function where it differs from the script name.
struct LuaFuncRow {
	const char* name;
	lua_CFunction fn;
	const char* native = nullptr;
};
struct LuaConstRow {
	const char* name;
	int64_t value;
};

extern const LuaFuncRow ObjectGlobalTable[];      // into the global table
extern const LuaFuncRow EntityQueryTable[];       // into the global table and g_CObjectFuncs
extern const LuaFuncRow ObjectMethodTable[];      // into g_CObjectFuncs
extern const LuaConstRow EntitySurfacesConstTable[]; // into EntitySurfaces
extern const LuaConstRow ObjectConstTable[];      // into const

// Fills the four script tables in that order (later rows win), creating the
// named ones when missing. The module's register function.
void RegisterGameObjectLuaFuncs(lua_State* L);

} // namespace VEX

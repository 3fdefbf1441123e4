// Unit queries: script facts about units, target dummies and destructible
// objects.
#include "game/tactics/GameSpecificUnits.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/Covers.h"

namespace VEX {

const MOR::StrID g_ClassCombatObject("CombatObject");
const MOR::StrID g_ClassDestroyable("Destroyable");
// The order is the meaning: StanceOfText returns the position of the matching name as the stance
// index.
const MOR::StrID StanceIDs[4] = {MOR::StrID(), MOR::StrID("Standing"), MOR::StrID("Crouch"), MOR::StrID("Prone")};

namespace {

// Restores the stack top on leaving.
class StackTop {
public:
	// Records the height at construction, so it has to be declared before the first push that it
	// should undo.
	explicit StackTop(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
	// Runs after the return expression has been evaluated, so a query can read its result from the
	// stack in the return statement itself.
	~StackTop() { lua_settop(m_L, m_top); }
	StackTop(const StackTop&) = delete;
	StackTop& operator=(const StackTop&) = delete;

private:
	lua_State* m_L;
	int m_top;
};

// Pushes field name of the object's script table (through its metatable);
// false, with the stack unbalanced, when the object has no table.
bool PushField(lua_State* L, GameObject* object, const char* name)
{
	// On success two values are added, the object's table and the field above it.
	// LuaCallObjectMethod counts on that order to find the object again.
	PushCObject(L, object);
	if (!lua_istable(L, -1))
		return false;
	lua_getfield(L, -1, name);
	return true;
}

bool CallMethod(lua_State* L, GameObject* object, const char* method)
{
	return LuaCallObjectMethod(L, object, method, method, 0);
}

// The integer of a number result (floats floored), else 0.
int32_t IntegerResult(lua_State* L)
{
	// Stays 0 for a result that is no number; a larger integer is cut to its low 32 bits.
	lua_Integer value = 0;
	return LuaToIntegerIfNumber(L, -1, value) ? int32_t(uint64_t(value)) : 0;
}

// The index of a stance name in StanceIDs (0 when it is none of them); the
// text ends at a zero byte, as interning would cut it.
int32_t StanceOfText(const char* text, size_t length)
{
	const std::string_view name(text, strnlen(text, length));
	// The search starts at 1, so an empty text matches nothing and ends at the final 0.
	for (int32_t i = 1; i < 4; ++i)
		if (name == StanceIDs[i].Text())
			return i;
	return 0;
}

// A Unit's string field interned, else the empty name.
MOR::StrID UnitStringField(lua_State* L, GameObject* object, const char* field)
{
	if (!L || !IsObjKindOf(object, g_ClassUnit))
		return {};
	passslab::AssertGameThread();
	StackTop top(L);
	// The type is compared exactly, so a number is refused here, although lua_tolstring would turn
	// it into text.
	if (!PushField(L, object, field) || lua_type(L, -1) != LUA_TSTRING)
		return {};
	size_t length = 0;
	// The text belongs to the Lua value on the stack, so the name is built from it before the
	// StackTop guard drops that value.
	const char* text = lua_tolstring(L, -1, &length);
	return MOR::StrID(text, int64_t(length));
}

} // namespace

// Builds the stack as error handler, object, method, object again as self, then the optional
// argument. After a successful call the result lies on top of the handler and the first object.
bool LuaCallObjectMethod(lua_State* L, GameObject* object, const char* method, const char* logName, int argIndex)
{
	if (!lua_checkstack(L, 8))
		return false;
	// A relative index is made absolute before the pushes below shift it: with 5 values on the
	// stack, -1 becomes 5 + 1 - 1 = 5. Pseudo-indices, from LUA_REGISTRYINDEX down, stay
	// unchanged.
	if (argIndex < 0 && argIndex > LUA_REGISTRYINDEX)
		argIndex = lua_gettop(L) + 1 + argIndex;
	LuaPushErrorHandler(L);
	const int handler = lua_gettop(L);
	if (!PushField(L, object, method) || !lua_isfunction(L, -1))
		return false;
	// The slot above the handler holds the object that PushField left there.
	lua_pushvalue(L, handler + 1);
	// 0 can mean "no argument" because it is never a valid stack index.
	if (argIndex)
		lua_pushvalue(L, argIndex);
	return LuaCallFunction(L, logName, argIndex ? 2 : 1, 1, handler) == LUA_OK;
}

bool IsObjKindOf(const GameObject* object, MOR::StrID name)
{
	return object && object->IsKindOfAny(std::span<const MOR::StrID>(&name, 1));
}

bool IsUnitAware(lua_State* L, GameObject* unit)
{
	if (!L || !IsObjKindOf(unit, g_ClassUnit))
		return false;
	passslab::AssertGameThread();
	StackTop top(L);
	RawGetGlobal(L, "g_Combat");
	if (!lua_toboolean(L, -1))
		return false;
	// The order matters: only after a successful call is the value on top the method's answer.
	// After a failure it may be something else.
	return CallMethod(L, unit, "IsAware") && lua_toboolean(L, -1);
}

bool IsObjDead(lua_State* L, GameObject* object)
{
	if (!L || !object)
		return false;
	passslab::AssertGameThread();
	StackTop top(L);
	// CombatObject is tested first, so an object of both classes is judged by its method alone and
	// its field is not read.
	if (IsObjKindOf(object, g_ClassCombatObject))
		return CallMethod(L, object, "IsDead") && lua_toboolean(L, -1);
	if (IsObjKindOf(object, g_ClassDestroyable))
		return PushField(L, object, "is_destroyed") && lua_toboolean(L, -1);
	return false;
}

bool IsObjInvulnerable(lua_State* L, GameObject* object)
{
	if (!L || !object)
		return false;
	passslab::AssertGameThread();
	StackTop top(L);
	// No class is required here; an object without the method simply counts as vulnerable.
	return CallMethod(L, object, "IsInvulnerable") && lua_toboolean(L, -1);
}

int32_t GetUnitSightRadius(lua_State* L, GameObject* unit, GameObject* other)
{
	if (!L || !IsObjKindOf(unit, g_ClassUnit))
		return 0;
	passslab::AssertGameThread();
	StackTop top(L);
	// Pushed after the guard is set and passed on as index -1, so it is removed together with the
	// result.
	PushCObject(L, other); // nil for none
	return LuaCallObjectMethod(L, unit, "GetSightRadius", "GetSightRadius", -1) ? IntegerResult(L) : 0;
}

int32_t GetMaxSightRadius(lua_State* L)
{
	if (!L)
		return 0;
	passslab::AssertGameThread();
	StackTop top(L);
	LuaGetFunction(L, nullptr, "GetMaxSightRadius");
	// Scripts without the function ask on every line-of-sight call: its
	// absence is reported once, until the function is there again.
	static bool s_absenceReported = false;
	if (!lua_isfunction(L, -1)) {
		// The exchange returns the previous state. The first absence gives false and goes on to
		// the call below, which fails and reports it; later ones return 0 quietly.
		if (std::exchange(s_absenceReported, true))
			return 0;
	} else {
		s_absenceReported = false;
	}
	return LuaCallFunction(L, "GetMaxSightRadius", 0, 1, 0) == LUA_OK ? IntegerResult(L) : 0;
}

// Two defaults differ here: an object without a usable field counts as 1, while a text that names
// no stance gives 0.
int32_t GetUnitStance(lua_State* L, GameObject* object)
{
	const MOR::StrID stanced[] = {g_ClassUnit, g_ClassTargetDummy};
	if (!L || !object || !object->IsKindOfAny(stanced))
		return 1;
	passslab::AssertGameThread();
	StackTop top(L);
	if (!PushField(L, object, "stance"))
		return 1;
	const int type = lua_type(L, -1);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return 1;
	size_t length = 0;
	// A field holding the number 2 is therefore compared as the text "2", matches no name and
	// gives 0.
	const char* text = lua_tolstring(L, -1, &length); // a number becomes its text
	return StanceOfText(text, length);
}

// Unlike the stance field of an object, a numeric argument is the index itself, so 2 means
// "Crouch" here.
int32_t LuaGetStanceArg(lua_State* L, int index, GameObject* object)
{
	switch (lua_type(L, index)) {
	case LUA_TNUMBER: {
		lua_Integer value = 0;
		LuaToIntegerIfNumber(L, index, value);
		// The range is checked before narrowing, so 4294967297 gives 0 rather than wrapping to 1.
		return value >= 0 && value <= 3 ? int32_t(value) : 0;
	}
	case LUA_TSTRING: {
		size_t length = 0;
		const char* text = lua_tolstring(L, index, &length);
		return StanceOfText(text, length);
	}
	default:
		return object ? GetUnitStance(L, object) : 0;
	}
}

MOR::StrID GetUnitSpecies(lua_State* L, GameObject* object) { return UnitStringField(L, object, "species"); }

MOR::StrID GetUnitBodyType(lua_State* L, GameObject* object) { return UnitStringField(L, object, "body_type"); }

bool IsLargeAnimal(lua_State* L, GameObject* object)
{
	static const MOR::StrID largeAnimal("Large animal"); // thread-safe first use
	// An object that is no Unit has the empty body type and so compares unequal.
	return GetUnitBodyType(L, object) == largeAnimal;
}

// The forms are tried in a fixed order, with numbers and numeric text first. Both outputs are
// written in every case, also on failure.
bool LuaGetStancePosArg(lua_State* L, int index, MOR::Point& out, int32_t& stance)
{
	lua_Integer packed = 0;
	if (LuaToIntegerOrText(L, index, packed)) {
		// Only the low 32 bits of the number are unpacked.
		out = UnpackStancePos(uint32_t(uint64_t(packed)), &stance);
		return true;
	}
	if (const MOR::Point* p = LuaToPoint(L, index)) {
		out = *p;
		stance = 0;
		return true;
	}
	if (GameObject* object = LuaToGameObjectArg(L, index)) {
		out = StoredSlabPos(object);
		stance = GetUnitStance(L, object);
		return true;
	}
	out = MOR::InvalidPoint;
	stance = 0;
	return false;
}

// A Unit names its dummy in its own field, while other objects are looked up in a global table
// keyed by the object's script value.
GameObject* GetTargetDummy(lua_State* L, GameObject* object)
{
	if (!L || !object)
		return nullptr;
	passslab::AssertGameThread();
	StackTop top(L);
	if (IsObjKindOf(object, g_ClassUnit))
		return PushField(L, object, "target_dummy") ? LuaToGameObjectArg(L, -1) : nullptr;
	if (RawGetGlobal(L, "TargetDummies") != LUA_TTABLE)
		return nullptr;
	PushCObject(L, object);
	// Replaces the key on top with the entry found, looked up in the table just below it.
	lua_rawget(L, -2);
	return LuaToGameObjectArg(L, -1);
}

} // namespace VEX

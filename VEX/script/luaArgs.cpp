/*
 * Turns the values on a script call's stack into C++ values, with the reader picked by the type of
 * the output. LuaArgsStatus::Begin settles how many arguments count, the readers answer null or a
 * fixed message, and LuaReportArgs passes a failed status on to the error report. Userdata is
 * recognised by comparing its metatable with a registry entry, and the casts to points, boxes and
 * grids rest on that test. Several readers hand out pointers or stack positions instead of copies,
 * so their results depend on the script value staying where it is.
 */
#include "VEX/script/luaArgs.h"

#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"

#include <cstdio>
#include <cstring>

namespace VEX {

const char* const ErrInvalidArgCount = "Invalid Number of Arguments";
const char* const ErrExpectedNumber = "Expected number";
static const char* const ErrExpectedBoolean = "Expected boolean or nil";
static const char* const ErrExpectedString = "Expected string";

// Resets the status, then drops trailing nils, but not below the minimum. With minimum 0, ("a",
// nil, nil) returns 1 and ("a", nil, true) returns 3; actual keeps the full 3 in both cases. The
// test for count > 0 keeps a negative minimum from leading to stack index 0, which is not valid.
int LuaArgsStatus::Begin(lua_State* L, int32_t expectedCount, int32_t minimumCount)
{
	*this = LuaArgsStatus{};
	expected = expectedCount;
	minimum = minimumCount;
	actual = lua_gettop(L);
	int count = actual;
	while (count > minimumCount && count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

void LuaReportArgs(lua_State* L, const char* qualifiedName, const LuaArgsStatus& status)
{
	LuaReportArgError(L, qualifiedName, status.Text(), 1);
}

// --- Single values ----------------------------------------------------------

const char* LuaReadValue(lua_State* L, int index, bool& out) { return LuaReadArg(L, index, out); }

// The low 32 bits of the integer, as a signed value.
static int32_t Low32(lua_Integer value) { return int32_t(uint32_t(uint64_t(value))); }

const char* LuaReadValue(lua_State* L, int index, uint8_t& out)
{
	lua_Integer number;
	if (!LuaToIntegerIfNumber(L, index, number))
		return ErrExpectedNumber;
	const int32_t value = Low32(number);
	// The range is tested after the cut to 32 bits: 255 passes, 256 is refused, and 0xFFFFFFFF
	// arrives as -1 and is refused too.
	if (value < 0 || value > 255)
		return "Expected 8 bit unsigned integer";
	out = uint8_t(value);
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, int16_t& out)
{
	lua_Integer number;
	if (!LuaToIntegerIfNumber(L, index, number))
		return ErrExpectedNumber;
	const int32_t value = Low32(number);
	if (value < INT16_MIN || value > INT16_MAX)
		return "Expected 16 bit signed integer";
	out = int16_t(value);
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, float& out)
{
	// The type is tested first because lua_tonumberx would also convert a numeric string.
	if (lua_type(L, index) != LUA_TNUMBER)
		return ErrExpectedNumber;
	out = float(lua_tonumberx(L, index, nullptr));
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, LuaFunction& out)
{
	if (lua_type(L, index) != LUA_TFUNCTION)
		return "Expected function";
	const int top = lua_gettop(L);
	out.L = L;
	// Stores a position, not a reference, so the function must stay in its slot while out is used.
	// A negative index is made absolute, with top 3 turning -1 into 3; pseudo-indices at or below
	// LUA_REGISTRYINDEX stay as they are.
	out.index = index < 0 && index > LUA_REGISTRYINDEX ? index + top + 1 : index;
	out.last = top;
	return nullptr;
}

const char* LuaReadValue(lua_State* L, int index, LuaTable& out)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return "Expected table";
	out.L = L;
	out.index = lua_absindex(L, index);
	return nullptr;
}

// A missing field reads as false. A value of another type returns false from the method and leaves
// out unchanged; the pushed field is popped either way.
bool LuaTable::GetField(const char* name, bool& out) const
{
	const int type = lua_getfield(L, index, name);
	const bool ok = type == LUA_TNIL || type == LUA_TBOOLEAN;
	if (ok)
		out = lua_toboolean(L, -1) != 0;
	lua_pop(L, 1);
	return ok;
}

// The caller sets out.name beforehand, or leaves it null to skip the name test. This reader
// accepts any value by Lua truth, so the number 0 and every string give true; matched then tells
// the one special string from the others. Comparing lengths first keeps a string with an embedded
// zero from matching by its beginning.
const char* LuaReadValue(lua_State* L, int index, LuaBoolOrName& out)
{
	out.value = lua_toboolean(L, index) != 0;
	out.matched = false;
	if (out.name && lua_type(L, index) == LUA_TSTRING) {
		size_t length;
		const char* text = lua_tolstring(L, index, &length);
		out.matched = strlen(out.name) == length && memcmp(out.name, text, length) == 0;
	}
	return nullptr;
}

// Returns how many of the two values could be read, 0 to 2, not an error.
int LuaReadValues(lua_State* L, int index, int32_t& a, int32_t& b)
{
	return (LuaReadArg(L, index, a) == nullptr) + (LuaReadArg(L, index + 1, b) == nullptr);
}

// --- Argument kinds ----------------------------------------------------------

const char* LuaReadArg(lua_State* L, int index, bool& out)
{
	const int type = lua_type(L, index);
	// An absent argument has type LUA_TNONE, not LUA_TNIL, so it is refused here while an explicit
	// nil reads as false.
	if (type != LUA_TNIL && type != LUA_TBOOLEAN)
		return ErrExpectedBoolean;
	out = lua_toboolean(L, index) != 0;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, LuaText& out)
{
	size_t length;
	// lua_tolstring turns a number into a string in its stack slot. The slot must therefore not be
	// a key that lua_next still needs.
	const char* text = lua_type(L, index) == LUA_TNUMBER ? lua_tolstring(L, index, &length)
														  : LuaToStringOrPStr(L, index, &length);
	if (!text)
		return ErrExpectedString;
	out.text = text;
	out.length = length;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, MOR::StrID& out)
{
	LuaText text;
	if (const char* error = LuaReadArg(L, index, text))
		return error;
	out = MOR::StrID(text.text, int64_t(text.length));
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, const char*& out)
{
	const char* text = LuaToStringOrPStr(L, index, nullptr);
	if (!text)
		return ErrExpectedString;
	out = text;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, std::string& out)
{
	size_t length;
	const char* text = LuaToStringOrPStr(L, index, &length);
	if (!text)
		return ErrExpectedString;
	out.assign(text, length);
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, std::vector<std::string>& out)
{
	return LuaReadStringArray(L, index, out) ? nullptr : "Expected vector<string>";
}

const char* LuaReadArg(lua_State* L, int index, LuaCStr& out)
{
	const int type = lua_type(L, index);
	// Narrower than the other text readers: a pstr is refused here.
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return ErrExpectedString;
	out.text = lua_tostring(L, index);
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, MOR::Point& out)
{
	const auto* point = static_cast<const MOR::Point*>(LuaTestUserData(L, index, g_LuaPointMetaRef));
	if (!point)
		return "Expected point";
	out = *point;
	return nullptr;
}

// Hands out the address inside the userdata without copying, so it holds only while the script
// value stays alive. The overload above copies the point instead.
const char* LuaReadArg(lua_State* L, int index, const MOR::Point*& out)
{
	const auto* point = static_cast<const MOR::Point*>(LuaTestUserData(L, index, g_LuaPointMetaRef));
	if (!point)
		return "Expected point";
	out = point;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, MOR::Box& out)
{
	const MOR::Box* box;
	if (const char* error = LuaReadArg(L, index, box))
		return error;
	out = *box;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, LuaPStr*& out)
{
	LuaPStr* pstr = lua_topstr(L, index);
	if (!pstr)
		return "'pstr' expected";
	out = pstr;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, const MOR::Box*& out)
{
	const auto* box = static_cast<const MOR::Box*>(LuaTestUserData(L, index, g_LuaBoxMetaRef));
	if (!box)
		return "Expected box";
	out = box;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, GameObject*& out)
{
	// The result of LuaToCObject goes on unchecked, so a failure of either step has to come out of
	// LuaToLiveGameObject as null.
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, index));
	if (!object)
		return "Expected luaGameObject";
	out = object;
	return nullptr;
}

const char* LuaReadArg(lua_State* L, int index, LuaGrid*& out)
{
	LuaGrid* grid = static_cast<LuaGrid*>(LuaTestUserData(L, index, g_LuaGridMetaRef));
	if (!grid) {
		// A reference to a grid is accepted in place of the grid; one whose grid is null fails
		// like any other value.
		if (auto* ref = static_cast<LuaGridRef*>(LuaTestUserData(L, index, g_LuaGridRefMetaRef)))
			grid = ref->grid;
	}
	if (!grid)
		return "Grid expected";
	out = grid;
	return nullptr;
}

void LuaCheckArgs(LuaArgsStatus& status, int32_t minimum, lua_State* L, LuaOptInt& out)
{
	const int count = status.Begin(L, 1, minimum);
	if (status.actual < minimum)
		return;
	// With count 0 the call succeeds and out.value keeps the caller's default. With minimum 1 a
	// lone nil still counts, so it goes to the reader instead of selecting the default.
	status.ok = count == 0 || detail::ReadArgInto(status, L, 1, out.value);
}

// Returns the number of stack positions the box took, so that the caller can go on behind it: 1
// for a box, 2 for two points, 6 or 4 for numbers, 0 for no box, with out unchanged. The index is
// made absolute because later positions are reached by adding to it.
int LuaReadBox(lua_State* L, int index, MOR::Box& out)
{
	index = lua_absindex(L, index);
	if (LuaReadArg(L, index, out) == nullptr)
		return 1;
	MOR::Point corners[2];
	if (LuaReadArg(L, index, corners[0]) == nullptr && LuaReadArg(L, index + 1, corners[1]) == nullptr) {
		out = {corners[0], corners[1]};
		return 2;
	}
	// A position that holds no number gives 0 for its coordinate.
	int32_t v[6] = {};
	int numbers = 0;
	for (int i = 0; i < 4; ++i)
		numbers += LuaReadArg(L, index + i, v[i]) == nullptr;
	numbers += LuaReadValues(L, index + 4, v[4], v[5]);
	if (numbers == 6) {
		out = {{v[0], v[1], v[2]}, {v[3], v[4], v[5]}};
		return 6;
	}
	// Four numbers give a box without heights: (1, 2, 3, 4) spans (1, 2) to (3, 4). A fifth number
	// is not used, and the result is still 4.
	if (numbers >= 4) {
		out = {{v[0], v[1], MOR::nInvalidZ}, {v[2], v[3], MOR::nInvalidZ}};
		return 4;
	}
	return 0;
}

// On failure out is not as it was: the points before the bad element are already read, and the
// rest hold 0, 0 and the invalid height.
const char* LuaReadValue(lua_State* L, int index, MOR::BS3Spline& out)
{
	static const char* const ErrSplinePoints = "Table of 4 points expected";
	for (MOR::Point& p : out.p)
		p = {0, 0, MOR::nInvalidZ};
	if (lua_type(L, index) != LUA_TTABLE || lua_rawlen(L, index) != 4)
		return ErrSplinePoints;
	// Must come before the loop, where each pushed element would shift a relative index.
	index = lua_absindex(L, index);
	for (int i = 0; i < 4; ++i) {
		lua_rawgeti(L, index, i + 1);
		const char* error = LuaReadArg(L, -1, out.p[i]);
		lua_pop(L, 1);
		if (error)
			return ErrSplinePoints;
	}
	return nullptr;
}

bool LuaReadStringArray(lua_State* L, int index, std::vector<std::string>& out)
{
	// The callback finds the element on top of the stack and copies it by length, so embedded
	// zeros survive.
	return LuaReadElements(L, index, out, [L](std::string& element) {
		size_t length;
		const char* text = LuaToStringOrPStr(L, -1, &length);
		if (text)
			element.assign(text, length);
		return text != nullptr;
	});
}

// --- Typed userdata ----------------------------------------------------------

// Whether the value's metatable is the registry entry under metaRef; the
// caller's stack is as it was.
static bool HasMetatable(lua_State* L, int index, int metaRef)
{
	// lua_getmetatable pushes nothing when there is no metatable, so this return needs no pop.
	if (!lua_getmetatable(L, index))
		return false;
	lua_rawgeti(L, LUA_REGISTRYINDEX, metaRef);
	const bool same = lua_rawequal(L, -1, -2);
	lua_pop(L, 2);
	return same;
}

void* LuaTestUserData(lua_State* L, int index, int metaRef)
{
	// Ordinary stack indices take the direct test; the registry and upvalue pseudo-indices lie at
	// or below LUA_REGISTRYINDEX and go through the Lua API instead.
	if (index > LUA_REGISTRYINDEX)
		return LuaTestUserDataRef(L, index, metaRef);
	const int type = lua_type(L, index);
	if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
		return nullptr;
	return HasMetatable(L, index, metaRef) ? lua_touserdata(L, index) : nullptr;
}

void* LuaTestFile(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
		return nullptr;
	lua_getfield(L, LUA_REGISTRYINDEX, "VEX.File");
	// If the registry has no such entry, nil is compared and no userdata passes. The index is used
	// again only after both values are popped, so a relative one still names the same slot.
	const bool same = lua_rawequal(L, -1, -2);
	lua_pop(L, 2);
	return same ? lua_touserdata(L, index) : nullptr;
}

void* LuaNewUserData(lua_State* L, size_t size, int metaRef) { return LuaNewUserDataRef(L, size, metaRef); }

} // namespace VEX

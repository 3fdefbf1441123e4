// The scripts' side of the post-process graph: the definitions of registers,
// stages and passes, the full clear and the predicates.
#include <cmath>
#include <string>

#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/crResourceLua.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "lua.hpp"

namespace BT {

namespace {

constexpr char kPostprocNotTable[] = "lua_istable(L, -1)";
constexpr char kPostprocExpectedString[] = "Expected string";
constexpr char kPostprocExpectedBoolean[] = "Expected boolean or nil";

// A text field: a string, or a number as its text; anything else is "".
std::string PostprocTextField(lua_State* L, int table, const char* name)
{
	// lua_tolstring turns a number into a string in its stack slot. The slot holds a pushed copy,
	// so the script's table keeps its number. The text is copied out before the pop, while the
	// stack still keeps the Lua string alive.
	lua_getfield(L, table, name);
	std::string text;
	if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
		size_t length = 0;
		const char* chars = lua_tolstring(L, -1, &length);
		text.assign(chars, length);
	}
	lua_pop(L, 1);
	return text;
}

// An integer of the value at index: an integer, a float rounded down or a
// numeric string; else the fallback.
int32_t PostprocInteger(lua_State* L, int index, int32_t fallback)
{
	// Integers skip the route through a double, which would lose digits above 2^53. The cast keeps
	// the low 32 bits: 4294967297 becomes 1.
	if (lua_isinteger(L, index))
		return int32_t(lua_tointeger(L, index));
	int isNumber = 0;
	const lua_Number number = lua_tonumberx(L, index, &isNumber);
	if (!isNumber)
		return fallback;
	if (lua_isinteger(L, index))
		return int32_t(lua_tointeger(L, index));
	// Rounding goes towards minus infinity, so 2.7 gives 2 and -1.5 gives -2.
	const double floored = std::floor(double(number));
	// Converting a double outside the int64 range is undefined in C++. The test is written so that
	// NaN, which fails both comparisons, also takes the fallback.
	if (!(floored >= -9223372036854775808.0 && floored < 9223372036854775808.0))
		return fallback;
	return int32_t(int64_t(floored));
}

// A missing field reads as nil, which is not a number, so it yields the fallback.
int32_t PostprocIntField(lua_State* L, int table, const char* name, int32_t fallback = 0)
{
	lua_getfield(L, table, name);
	const int32_t value = PostprocInteger(L, -1, fallback);
	lua_pop(L, 1);
	return value;
}

// A register list: one text, or a table of texts, numbers and {texture, format} tables.
std::vector<PostProcess::RegisterRef> PostprocRegisterList(lua_State* L, int table, const char* name)
{
	std::vector<PostProcess::RegisterRef> list;
	lua_getfield(L, table, name);
	const int field = lua_gettop(L);
	// A bare number is not accepted here, though one inside a list is: inputs = 5 gives an empty
	// list, inputs = {5} gives one register named "5".
	if (lua_type(L, field) == LUA_TSTRING) {
		list.push_back({lua_tostring(L, field), 0});
	} else if (lua_type(L, field) == LUA_TTABLE) {
		const lua_Integer n = lua_Integer(lua_rawlen(L, field));
		// Elements of other types are skipped without leaving a gap, so {"a", true, "b"} gives two
		// entries and "b" moves up to the second place.
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_rawgeti(L, field, i);
			if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
				list.push_back({lua_tostring(L, -1), 0});
			} else if (lua_type(L, -1) == LUA_TTABLE) {
				const int element = lua_gettop(L);
				lua_getfield(L, element, "format");
				// Unlike PostprocIntField, this takes nothing but a true integer: a format of 2.0
				// or "2" counts as 0.
				const int32_t format = lua_isinteger(L, -1) ? int32_t(lua_tointeger(L, -1)) : 0;
				lua_pop(L, 1);
				list.push_back({PostprocTextField(L, element, "texture"), format});
			}
			lua_pop(L, 1);
		}
	}
	lua_pop(L, 1);
	return list;
}

// Leaves true on the stack as the script's sign of failure; the definition functions return no
// value on success.
int PostprocDefinitionError(lua_State* L, const char* qualifiedName)
{
	VEX::LuaReportArgError(L, qualifiedName, kPostprocNotTable, 1);
	lua_pushboolean(L, 1);
	return 1;
}

// Calls read(t) with each element t of the table at index on the stack top;
// false at the first element that is not a table.
template <class Read>
bool ForEachPostprocElement(lua_State* L, int index, Read read)
{
	const lua_Integer n = lua_Integer(lua_rawlen(L, index));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, i);
		const int t = lua_gettop(L);
		const bool table = lua_istable(L, t);
		if (table)
			read(t);
		// Drops the element together with anything read left above it, so the stack has the same
		// height on both ways out.
		lua_settop(L, t - 1);
		if (!table)
			return false;
	}
	return true;
}

// Replaces the register and stage definitions under the graph's lock, then asks for a rebuild. The
// old registers go before the arguments are checked, so after a failed call the register list is
// empty or holds the elements read before the bad one.
int l_PostProc_SetRegistersAndStages(lua_State* L)
{
	static constexpr char kName[] = "BT::l_PostProc_SetRegistersAndStages";
	PostProcess::Graph& graph = PostProcess::GetGraph();
	std::unique_lock lock(graph.m_lock);
	graph.m_registerDefs.clear();
	const int top = lua_gettop(L);
	// The last argument must be a table as well as the first. A call of (registers, nil) therefore
	// fails, while (registers) alone passes.
	bool ok = top >= 1 && lua_istable(L, top) && lua_istable(L, 1);
	ok = ok && ForEachPostprocElement(L, 1, [&](int t) {
		PostProcess::RegisterDef def;
		def.m_name = PostprocTextField(L, t, "name");
		def.m_sizeMultiplier = PostprocTextField(L, t, "size_mul");
		def.m_size = PostprocIntField(L, t, "size");
		def.m_sizeDivisor = PostprocIntField(L, t, "size_div");
		def.m_registerFlags = PostprocIntField(L, t, "register_flags");
		def.m_resourceFlags = PostprocIntField(L, t, "resource_flags");
		def.m_format = PostprocIntField(L, t, "format");
		def.m_clearColor = PostprocTextField(L, t, "clear_color");
		lua_getfield(L, t, "texture");
		// With no texture field, or a null result from the handle check, m_texture keeps its
		// default.
		if (!lua_isnil(L, -1))
			if (MOR::TResourceReference<>* texture = CheckResourceHandle(L, lua_gettop(L)))
				def.m_texture = *texture;
		lua_pop(L, 1);
		graph.m_registerDefs.push_back(std::move(def));
	});
	// The old stages survive a failure in the register list. Once the registers are read they are
	// dropped, even when no stage table was passed.
	if (ok)
		graph.m_stageDefs.clear();
	ok = ok && (top < 2 || !lua_istable(L, 2) || ForEachPostprocElement(L, 2, [&](int t) {
					PostProcess::StageDef def;
					def.m_predicates = PostprocTextField(L, t, "predicates");
					def.m_name = PostprocTextField(L, t, "name");
					def.m_pass = PostprocTextField(L, t, "pass");
					def.m_custom = PostprocTextField(L, t, "custom");
					def.m_flags = PostprocIntField(L, t, "flags");
					def.m_inputs = PostprocRegisterList(L, t, "inputs");
					def.m_outputs = PostprocRegisterList(L, t, "outputs");
					graph.m_stageDefs.push_back(std::move(def));
				}));
	// Unlocked by hand so that neither the error report nor the rebuild request runs with the
	// graph's lock held.
	lock.unlock();
	if (!ok)
		return PostprocDefinitionError(L, kName);
	PostProcess::RequestRebuild();
	return 0;
}

// Reads a flat list in which an element may name a shader, a pass or both. Nothing is cleared
// first: shaders are appended to those of earlier calls, and entries before a bad element stay
// defined.
int l_PostProc_DefinePasses(lua_State* L)
{
	static constexpr char kName[] = "BT::l_PostProc_DefinePasses";
	PostProcess::Graph& graph = PostProcess::GetGraph();
	std::unique_lock lock(graph.m_lock);
	MOR::StrID current;
	const bool ok = lua_gettop(L) >= 1 && lua_istable(L, 1) && ForEachPostprocElement(L, 1, [&](int t) {
		const std::string shader = PostprocTextField(L, t, "shader");
		const std::string name = PostprocTextField(L, t, "name");
		const int32_t dispatchX = PostprocIntField(L, t, "dispatchX");
		const int32_t dispatchY = PostprocIntField(L, t, "dispatchY");
		// The shader carries over to later elements: {shader="a"}, {name="p"}, {name="q"} defines
		// p and q both with a. It is set before the name is handled, so an element with both uses
		// its own shader.
		if (!shader.empty()) {
			current = MOR::StrID(shader.c_str());
			graph.m_shaderList.push_back(current);
		}
		if (!name.empty())
			PostProcess::DefinePass(name, current, dispatchX, dispatchY);
	});
	lock.unlock();
	return ok ? 0 : PostprocDefinitionError(L, kName);
}

// Just stores the mode, without taking the graph's lock; no register is cleared during this call.
int l_ClearPostprocRegisters(lua_State*)
{
	PostProcess::GetGraph().m_clearMode.store(2);
	return 0;
}

// What the predicate functions take after the name.
enum class EPostprocSecondArg { None, Boolean, Number };

// The name argument of the predicate functions; false after reporting.
bool PostprocPredicateArgs(lua_State* L, const char* qualifiedName, EPostprocSecondArg second, std::string& name)
{
	const char* error = nullptr;
	// The count is exact, so SetPostProcPredicate("x") is an error while ("x", nil) is accepted
	// and clears the predicate.
	if (lua_gettop(L) != (second == EPostprocSecondArg::None ? 1 : 2))
		error = VEX::ErrInvalidArgCount;
	else if (lua_type(L, 1) != LUA_TSTRING)
		error = kPostprocExpectedString;
	else if (second == EPostprocSecondArg::Boolean && !lua_isboolean(L, 2) && !lua_isnil(L, 2))
		error = kPostprocExpectedBoolean;
	else if (second == EPostprocSecondArg::Number && !lua_isnumber(L, 2))
		error = VEX::ErrExpectedNumber;
	// The pushed nil is what the callers hand back by returning 1, so a script can tell a refused
	// query (nil) from an unset predicate (false).
	if (error) {
		VEX::LuaReportArgError(L, qualifiedName, error, 1);
		lua_pushnil(L);
		return false;
	}
	size_t length = 0;
	const char* text = lua_tolstring(L, 1, &length);
	name.assign(text, length);
	return true;
}

int l_GetPostProcPredicate(lua_State* L)
{
	std::string name;
	if (!PostprocPredicateArgs(L, "BT::l_GetPostProcPredicate", EPostprocSecondArg::None, name))
		return 1;
	lua_pushboolean(L, PostProcess::IsPredicateSet(name));
	return 1;
}

int l_SetPostProcPredicate(lua_State* L)
{
	std::string name;
	if (!PostprocPredicateArgs(L, "BT::l_SetPostProcPredicate", EPostprocSecondArg::Boolean, name))
		return 1;
	PostProcess::SetPredicate(name, lua_toboolean(L, 2) != 0);
	return 0;
}

int l_GetPostProcPredicateMaxFps(lua_State* L)
{
	std::string name;
	if (!PostprocPredicateArgs(L, "BT::l_GetPostProcPredicateMaxFps", EPostprocSecondArg::None, name))
		return 1;
	lua_pushinteger(L, PostProcess::GetPredicateMaxFps(name));
	return 1;
}

int l_SetPostProcPredicateMaxFps(lua_State* L)
{
	std::string name;
	if (!PostprocPredicateArgs(L, "BT::l_SetPostProcPredicateMaxFps", EPostprocSecondArg::Number, name))
		return 1;
	// lua_isnumber has already let the value through, so the fallback 0 is left for NaN,
	// infinities and floats beyond the int64 range. A value of 59.9 is stored as 59.
	PostProcess::SetPredicateMaxFps(name, PostprocInteger(L, 2, 0));
	return 0;
}

} // namespace

void RegisterEnginePostprocLua(lua_State* L)
{
	lua_register(L, "PostProc_SetRegistersAndStages", l_PostProc_SetRegistersAndStages);
	lua_register(L, "PostProc_DefinePasses", l_PostProc_DefinePasses);
	lua_register(L, "ClearPostprocRegisters", l_ClearPostprocRegisters);
	lua_register(L, "GetPostProcPredicate", l_GetPostProcPredicate);
	lua_register(L, "SetPostProcPredicate", l_SetPostProcPredicate);
	lua_register(L, "GetPostProcPredicateMaxFps", l_GetPostProcPredicateMaxFps);
	lua_register(L, "SetPostProcPredicateMaxFps", l_SetPostProcPredicateMaxFps);
	// Either way one table is left on top for the loop below. An existing table is extended, so
	// constants set by others stay; a value of another type is replaced.
	if (lua_getglobal(L, "const") != LUA_TTABLE) {
		lua_pop(L, 1);
		lua_newtable(L);
		// lua_setglobal pops what it stores, so a second reference keeps the new table on the
		// stack.
		lua_pushvalue(L, -1);
		lua_setglobal(L, "const");
	}
	const std::pair<const char*, int> constants[] = {
		{"sfFullResolution", 1}, {"rfClearOnce", 1}, {"rfBackbufferBaseSize", 128}, {"rfFlipworty", 16}};
	for (const auto& [name, value] : constants) {
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

namespace {
VEX::LuaModuleRegistration s_ppLuaModule("btEnginePostproc", RegisterEnginePostprocLua);
} // namespace

} // namespace BT

// The module "luaWindFuncs": the wind modifier functions of the table
// `terrain`.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "BT/weather/reWind.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace BT {

namespace {

// Lets scripts set, read, remove and clear wind modifiers through the table terrain, working on
// one shared WindModifierSet. Set turns script integers into metres and factors by scaling with
// 1/1000; Get converts them back and returns them in the order Set takes them, so a change to one
// needs the matching change in the other. Get and Remove take the set's lock here around their
// lookups, while Set and Clear are called without taking it here.
constexpr char kSetWindModifierName[] = "BT::l_WindSetModifier";
constexpr char kGetWindModifierName[] = "BT::l_WindGetModifier";
constexpr char kRemoveWindModifierName[] = "BT::l_WindRemoveModifier";

// Returns 0, the number of Lua results, so a failed call gives the script nothing at all rather
// than false.
int WindReport(lua_State* L, const char* name, const char* message)
{
	VEX::LuaReportArgError(L, name, message, 1);
	return 0;
}

// Stored metres back to world units.
lua_Integer WindUnits(float v) { return lua_Integer(std::trunc(double(v) * 1000.0 + 0.1)); }
// Factors are stored divided by 1000: rounding gives back what was set.
lua_Integer WindPerMille(float v) { return lua_Integer(std::llround(double(v) * 1000.0)); }

int l_WindSetModifier(lua_State* L)
{
	VEX::LuaArgsStatus status;
	int count = status.Begin(L, 17, 10);
	if (count < 10)
		return WindReport(L, kSetWindModifierName, VEX::ErrInvalidArgCount);
	count = std::min(count, 17);

	VEX::PointOrObj pos;
	if (const char* message = VEX::LuaReadArg(L, 1, pos))
		return WindReport(L, kSetWindModifierName, message);
	// Argument i is stored at i - 2: argument 2 at index 0, argument 15 at index 13. Arguments 11
	// to 15 may be missing and then stay 0.
	int32_t numbers[14] = {};
	for (int i = 2; i <= 15; ++i)
		if (i <= count)
			if (const char* message = VEX::LuaReadArg(L, i, numbers[i - 2]))
				return WindReport(L, kSetWindModifierName, message);
	VEX::GameObject* object = nullptr;
	if (count >= 16 && !lua_isnil(L, 16))
		if (const char* message = VEX::LuaReadArg(L, 16, object))
			return WindReport(L, kSetWindModifierName, message);
	int32_t id = -1;
	if (count >= 17 && !lua_isnil(L, 17))
		if (const char* message = VEX::LuaReadArg(L, 17, id))
			return WindReport(L, kSetWindModifierName, message);

	// A position without a height is put on the terrain, or at 0 when there is no terrain with a
	// width.
	if (pos.z == MOR::nInvalidZ) {
		const VEX::Terrain* terrain = VEX::GetTerrain();
		pos.z = terrain && terrain->m_worldWidth > 0 ? terrain->GetHeight(pos) : 0;
	}
	auto arg = [&](int index) { return numbers[index - 2]; };
	WindModifier m;
	m.m_id = id < 0 ? -1 : id;
	// A handle is kept instead of the pointer, so a later read has to ask it for the object and
	// may get null.
	m.m_object = VEX::HandleRegistry::Instance().Acquire(object);
	m.m_pos[0] = float(pos.x) * 0.001f;
	m.m_pos[1] = float(pos.y) * 0.001f;
	m.m_pos[2] = float(pos.z) * 0.001f;
	m.m_axis[2] = float(arg(2)) * 0.001f;
	m.m_innerRadius = float(arg(3)) * 0.001f;
	m.m_outerRadius = float(arg(4)) * 0.001f;
	m.m_factorA = float(arg(5)) / 1000.0f;
	m.m_lengthA = float(arg(6)) * 0.001f;
	m.m_lengthB = float(arg(7)) * 0.001f;
	m.m_reach = float(arg(8)) * 0.001f;
	m.m_factorB = float(arg(9)) / 1000.0f;
	m.m_lengthC = float(arg(10)) * 0.001f;
	m.m_stiffness = std::max(float(arg(11)) / 1000.0f, 0.0f);
	// 1500 becomes 1.5 and is held at 1, so Get later reports 1000.
	m.m_damping = std::clamp(float(arg(12)) / 1000.0f, 0.0f, 1.0f);
	const int32_t clock = VEX::RealTime();
	// 0 means the same as a missing argument here: the current clock, read once so that both
	// defaults agree. The extra value below differs, as a given 0 stays 0 and only a missing one
	// becomes -1.
	m.m_startTime = count >= 13 && arg(13) != 0 ? arg(13) : clock;
	m.m_decayStart = count >= 14 && arg(14) != 0 ? arg(14) : clock;
	m.m_extra = count >= 15 ? arg(15) : -1;
	lua_pushinteger(L, GetWindModifierSet()->Set(m));
	return 1;
}

int l_WindGetModifier(lua_State* L)
{
	int32_t id = 0;
	if (const char* message = VEX::LuaGetExactArgs(L, id))
		return WindReport(L, kGetWindModifierName, message);
	WindModifierSet& set = *GetWindModifierSet();
	WindModifier m;
	{
		// The index is good only while the lock is held, so the modifier is copied out, and the
		// Lua pushes, which can raise errors, happen after the release.
		std::shared_lock lock(set.m_lock);
		const int32_t i = set.Find(id);
		if (i < 0)
			return 0;
		m = set.m_modifiers[size_t(i)];
	}
	VEX::LuaPushPoint(L, {int32_t(WindUnits(m.m_pos[0])), int32_t(WindUnits(m.m_pos[1])),
						  int32_t(WindUnits(m.m_pos[2]))});
	const lua_Integer values[] = {WindUnits(m.m_axis[2]),	 WindUnits(m.m_innerRadius), WindUnits(m.m_outerRadius),
								  WindPerMille(m.m_factorA), WindUnits(m.m_lengthA),	 WindUnits(m.m_lengthB),
								  WindUnits(m.m_reach),		 WindPerMille(m.m_factorB),	 WindUnits(m.m_lengthC),
								  WindPerMille(m.m_stiffness), WindPerMille(m.m_damping), m.m_startTime,
								  m.m_decayStart,			 m.m_extra};
	for (lua_Integer v : values)
		lua_pushinteger(L, v);
	// The nil keeps the count at 16: one point, 14 numbers and the object.
	if (VEX::GameObject* object = m.m_object.Get())
		VEX::PushCObject(L, object);
	else
		lua_pushnil(L);
	return 16;
}

int l_WindRemoveModifier(lua_State* L)
{
	int32_t id = 0;
	if (const char* message = VEX::LuaGetExactArgs(L, id))
		return WindReport(L, kRemoveWindModifierName, message);
	WindModifierSet& set = *GetWindModifierSet();
	bool removed;
	{
		// Remove changes the set, so the lock is exclusive here, unlike the shared one for
		// reading.
		std::unique_lock lock(set.m_lock);
		removed = set.Remove(id);
	}
	lua_pushboolean(L, removed);
	return 1;
}

int l_WindClearModifiers(lua_State*)
{
	GetWindModifierSet()->Clear();
	return 0;
}

void LuaRegisterWindFuncs(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "terrain");
	const luaL_Reg rows[] = {{"SetWindModifier", l_WindSetModifier},
							 {"GetWindModifier", l_WindGetModifier},
							 {"RemoveWindModifier", l_WindRemoveModifier},
							 {"ClearWindModifiers", l_WindClearModifiers}};
	for (const luaL_Reg& row : rows) {
		lua_pushcfunction(L, row.func);
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_luaWindFuncsRegistration("luaWindFuncs", LuaRegisterWindFuncs);

} // namespace

} // namespace BT

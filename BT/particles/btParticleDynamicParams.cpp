#include "BT/particles/btParticleDynamicParams.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "BT/particles/btParticleSystemDef.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace BT::Particles {

void DynamicParamNumber::PushValue(lua_State* L) const
{
	lua_pushinteger(L, m_value);
}

void DynamicParamColor::PushValue(lua_State* L) const
{
	lua_pushinteger(L, lua_Integer(m_value));
}

void DynamicParamPoint::PushValue(lua_State* L) const
{
	VEX::LuaPushPoint(L, MOR::Point{m_value[0], m_value[1], m_value[2]});
}

void DynamicParamBool::PushValue(lua_State* L) const
{
	lua_pushboolean(L, m_value != 0);
}

DynamicParam* CreateDynamicParam(char kind)
{
	switch (kind) {
	case 'b':
		return new (std::nothrow) DynamicParamBool;
	case 'c':
		return new (std::nothrow) DynamicParamColor;
	case 'n':
		return new (std::nothrow) DynamicParamNumber;
	case 'p':
		return new (std::nothrow) DynamicParamPoint;
	default:
		return nullptr;
	}
}

namespace {

// A script number as an integer: floats round down, and one that no 64-bit
// integer holds reads as 0.
lua_Integer DynamicParamInteger(lua_State* L, int index)
{
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	const lua_Number number = std::floor(lua_tonumber(L, index));
	return number >= -9.2233720368547758e18 && number < 9.2233720368547758e18 ? lua_Integer(number) : 0;
}

// The parameter a table entry declares, or null when its type or default
// does not fit.
DynamicParam* MakeDeclaredParam(lua_State* L, int entry)
{
	if (lua_getfield(L, entry, "type") != LUA_TSTRING)
		return nullptr;
	const char kind = *lua_tostring(L, -1);
	const bool numeric = lua_getfield(L, entry, "default_value") == LUA_TNUMBER;
	const MOR::Point* point = kind == 'p' ? VEX::LuaToPoint(L, -1) : nullptr;
	if (((kind == 'c' || kind == 'n') && !numeric) || (kind == 'p' && !point))
		return nullptr;
	DynamicParam* param = CreateDynamicParam(kind);
	if (!param)
		return nullptr;
	// Numbers keep the low 32 bits of their integer value.
	const uint32_t low = numeric ? uint32_t(uint64_t(DynamicParamInteger(L, -1))) : 0;
	switch (kind) {
	case 'b':
		static_cast<DynamicParamBool*>(param)->m_value = lua_toboolean(L, -1) ? 1 : 0;
		break;
	case 'c':
		static_cast<DynamicParamColor*>(param)->m_value = low;
		break;
	case 'n':
		static_cast<DynamicParamNumber*>(param)->m_value = int32_t(low);
		break;
	default: {
		int32_t(&xyz)[3] = static_cast<DynamicParamPoint*>(param)->m_value;
		xyz[0] = point->x;
		xyz[1] = point->y;
		xyz[2] = point->z;
	}
	}
	return param;
}

} // namespace

int32_t BindDynamicParam(lua_State* L, int defIndex, int tableIndex, const char* name)
{
	ParticleSystemDef* def = ParticleSystemDef::GetCurrent();
	if (!def)
		return -1;
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	const int top = lua_gettop(L);
	int32_t bound = -1;
	if (lua_getfield(L, tableIndex, name) != LUA_TSTRING) {
		lua_settop(L, top);
		return -1;
	}
	const int text = top + 1;
	lua_getfield(L, defIndex, "DynamicParams");
	lua_pushvalue(L, defIndex);
	// A failing DynamicParams binds nothing; its error is dropped.
	if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_istable(L, -1)) {
		lua_pushvalue(L, text);
		if (lua_rawget(L, -2) == LUA_TTABLE && lua_getfield(L, -1, "index") == LUA_TNUMBER) {
			const lua_Integer index = DynamicParamInteger(L, -1);
			lua_pop(L, 1);
			const int entry = lua_gettop(L);
			auto& slots = def->m_dynamicParams;
			// Only the words an object carries can be followed.
			if (index >= kFirstDynamicParam && index <= kLastDynamicParam) {
				if (size_t(index) <= slots.size() && slots[size_t(index - 1)])
					bound = int32_t(index);
				else if (DynamicParam* param = MakeDeclaredParam(L, entry)) {
					param->m_name = MOR::StrID(lua_tostring(L, text));
					if (slots.size() < size_t(index))
						slots.resize(size_t(index), nullptr);
					slots[size_t(index - 1)] = param;
					bound = int32_t(index);
				}
			}
		}
	}
	lua_settop(L, top);
	return bound;
}

uint8_t ReadBins(lua_State* L, int tableIndex, const char* name)
{
	constexpr size_t kMaxBinText = 1024;
	const int top = lua_gettop(L);
	uint32_t bits = 0;
	if (lua_getfield(L, tableIndex, name) == LUA_TTABLE) {
		const int bins = lua_gettop(L);
		size_t used = 0;
		lua_pushnil(L);
		while (lua_next(L, bins)) {
			// A set names its bins by keys whose value is true; a list by its
			// string values. Only a string is read as text, so the walk's key
			// is never converted.
			size_t length = 0;
			const char* letters = nullptr;
			if (lua_type(L, -2) == LUA_TSTRING && lua_toboolean(L, -1))
				letters = lua_tolstring(L, -2, &length);
			else if (lua_type(L, -2) == LUA_TNUMBER && lua_type(L, -1) == LUA_TSTRING)
				letters = lua_tolstring(L, -1, &length);
			length = std::min(length, kMaxBinText - used);
			for (size_t k = 0; k < length; ++k)
				bits |= 1u << ((uint32_t(uint8_t(letters[k])) - 65u) & 31u);
			used += length;
			lua_pop(L, 1);
		}
	}
	lua_settop(L, top);
	return uint8_t(bits & 0xFF);
}

bool ReadPointProperty(float (&out)[3], lua_State* L, int tableIndex, const char* name)
{
	lua_getfield(L, tableIndex, name);
	const MOR::Point* p = VEX::LuaToPoint(L, -1);
	if (p) {
		out[0] = float(p->x) * 0.001f;
		out[1] = float(p->y) * 0.001f;
		out[2] = float(p->z) * 0.001f;
	}
	lua_pop(L, 1);
	return p != nullptr;
}

} // namespace BT::Particles

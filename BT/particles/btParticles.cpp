#include "BT/particles/btParticles.h"

#include <memory>
#include <unordered_map>

#include "lua.hpp"

namespace BT {

namespace {

std::unordered_map<uint32_t, std::unique_ptr<ParticleSystemDef>>& Defs()
{
	static std::unordered_map<uint32_t, std::unique_ptr<ParticleSystemDef>> defs;
	return defs;
}

} // namespace

// The deciding parameter's value, when the flag hands the answer to it and
// the object has that value.
static bool DecidingValue(const ParticleSystemDef& def, uint32_t flag, std::span<const uint32_t> values, int32_t& out)
{
	if (!(def.m_flags & flag) || def.m_decidingParam < 0 || size_t(def.m_decidingParam) >= values.size())
		return false;
	out = int32_t(values[size_t(def.m_decidingParam)]);
	return true;
}

bool ParticleSystemDef::IsEternalFor(std::span<const uint32_t> values) const
{
	int32_t value;
	if (DecidingValue(*this, kEternalByParams, values, value))
		return value == kInfinite;
	return m_flags & kEternal;
}

int32_t ParticleSystemDef::GetDurationFor(std::span<const uint32_t> values) const
{
	int32_t value;
	return DecidingValue(*this, kDurationByParams, values, value) ? value : m_duration;
}

ParticleSystemDef* FindParticleSystemDef(MOR::StrID name)
{
	if (name.IsEmpty())
		return nullptr;
	const auto it = Defs().find(name.m_id);
	return it == Defs().end() ? nullptr : it->second.get();
}

ParticleSystemDef* AddParticleSystemDef(const ParticleSystemDef& def)
{
	auto& slot = Defs()[def.m_name.m_id];
	slot = std::make_unique<ParticleSystemDef>(def);
	return slot.get();
}

void ClearParticleSystemDefs() { Defs().clear(); }

} // namespace BT

namespace BT {

int32_t BindDynamicParam(lua_State* L, int defIndex, int tableIndex, const char* name)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	const int top = lua_gettop(L);
	int32_t index = -1;
	if (lua_getfield(L, tableIndex, name) == LUA_TSTRING && lua_getfield(L, defIndex, "DynamicParams") == LUA_TFUNCTION) {
		lua_pushvalue(L, defIndex);
		if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_istable(L, -1)) {
			lua_pushvalue(L, top + 1);
			if (lua_gettable(L, -2) == LUA_TTABLE && lua_getfield(L, -1, "index") == LUA_TNUMBER && lua_isinteger(L, -1)) {
				// Only a word the instance carries can be followed.
				const lua_Integer value = lua_tointeger(L, -1);
				if (value >= 0 && value < 15)
					index = int32_t(value);
			}
		}
	}
	lua_settop(L, top);
	return index;
}

} // namespace BT

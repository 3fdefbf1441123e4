// The volume chain's script functions (the volumes of sounds, types, groups
// and options groups), the pause reasons and the ducking presets. All of them
// hold the sound lock: the sound task and the ducking update read the same
// fields from other threads.
#include <string>
#include <vector>

#include "MOR/sound/geSound.h"
#include "MOR/sound/soundDucking.h"
#include "MOR/sound/soundLib.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaState.h"
#include "VEX/sound/luaSound.h"
#include "lua/luaCore.h"

namespace VEX {

namespace {

constexpr char kSetTypeVolumeName[] = "VEX::l_SetTypeVolume";
constexpr char kGetTypeVolumeName[] = "VEX::l_GetTypeVolume";
constexpr char kSetGroupVolumeName[] = "VEX::l_SetGroupVolume";
constexpr char kGetGroupVolumeName[] = "VEX::l_GetGroupVolume";
constexpr char kGetGroupTargetVolumeName[] = "VEX::l_GetGroupTargetVolume";
constexpr char kSetOptionsGroupVolumeName[] = "VEX::l_SetOptionsGroupVolume";
constexpr char kGetOptionsGroupVolumeName[] = "VEX::l_GetOptionsGroupVolume";

// A type's whole chain when no type answers.
constexpr int32_t kFullVolume = 1000;
constexpr int kDuckingColumns = 6;

// Not a number reads 0.
int32_t SoundVolumeIntArg(lua_State* L, int index)
{
	int32_t value = 0;
	if (LuaReadArg(L, index, value))
		value = 0;
	return value;
}

template <class Fn>
void ForEachTypeOfGroup(MOR::StrID VEX::SoundType::*field, MOR::StrID id, Fn&& fn)
{
	struct Visit {
		MOR::StrID SoundType::*m_field;
		MOR::StrID m_id;
		Fn* m_fn;
	} visit{field, id, &fn};
	ForEachSoundType(
		[](SoundType& type, void* context) {
			Visit& v = *static_cast<Visit*>(context);
			if (type.*(v.m_field) == v.m_id)
				(*v.m_fn)(type);
		},
		&visit);
}

// The first type of the group in registry order, null when none.
SoundType* FirstTypeOfGroup(MOR::StrID SoundType::*field, MOR::StrID id)
{
	SoundType* first = nullptr;
	ForEachTypeOfGroup(field, id, [&](SoundType& type) {
		if (!first)
			first = &type;
	});
	return first;
}

template <class Fn>
void ForEachLiveSound(Fn&& fn)
{
	MOR::ForEachSound([](MOR::Sound& sound, void* context) { (*static_cast<Fn*>(context))(sound); }, &fn);
}

bool IsPausableSound(const MOR::Sound& sound) { return sound.m_type && (sound.m_type->m_flags & SoundType::fPausable); }

// (handle, type id or group id; volume; time ms)
int l_SetSoundHandleVolume(lua_State* L)
{
	const int32_t volume = SoundVolumeIntArg(L, 2);
	const int32_t time = SoundVolumeIntArg(L, 3);
	std::lock_guard lock(MOR::SoundLibLock());
	if (lua_type(L, 1) == LUA_TNUMBER) {
		uint32_t handle = 0;
		if (!LuaReadArg(L, 1, handle))
			if (MOR::Sound* sound = MOR::FindSound(handle))
				sound->FadeVolume(volume, time);
		return 0;
	}
	if (lua_type(L, 1) != LUA_TSTRING)
		return 0;
	const char* name = lua_tostring(L, 1);
	if (SoundType* type = FindSoundType(name)) {
		ForEachLiveSound([&](MOR::Sound& sound) {
			if (sound.m_type == type)
				sound.FadeVolume(volume, time);
		});
		return 0;
	}
	const MOR::StrID group(name);
	ForEachLiveSound([&](MOR::Sound& sound) {
		if (sound.m_type && sound.m_type->m_group == group)
			sound.FadeVolume(volume, time);
	});
	return 0;
}

// (type id, volume, [time ms])
int l_SetTypeVolume(lua_State* L)
{
	LuaArgsStatus status;
	std::string id;
	int32_t volume = 0, time = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, id, volume, time)) {
		LuaReportArgs(L, kSetTypeVolumeName, status);
		return 0;
	}
	std::lock_guard lock(MOR::SoundLibLock());
	SoundType* type = FindSoundType(id.c_str());
	if (!type)
		return 0;
	if (time <= 0) {
		type->m_typeVolume = volume;
		type->m_typeFadeLeft = 0;
		type->m_typeFadeTimeLeft = 0;
	} else {
		type->m_typeFadeTimeLeft = time;
		type->m_typeFadeLeft = volume - type->m_typeVolume;
	}
	return 0;
}

// (type id) -> type volume, the type's chain
int l_GetTypeVolume(lua_State* L)
{
	LuaArgsStatus status;
	std::string id;
	int32_t volume = kFullVolume, chain = 0;
	if (!LuaReadArgRange<1>(L, status, 1, 1, id)) {
		LuaReportArgs(L, kGetTypeVolumeName, status);
	} else {
		std::lock_guard lock(MOR::SoundLibLock());
		if (const SoundType* type = FindSoundType(id.c_str())) {
			volume = type->m_typeVolume;
			chain = type->VolumeChain();
		}
	}
	lua_pushinteger(L, volume);
	lua_pushinteger(L, chain);
	return 2;
}

// (group id, volume, [time ms])
int l_SetGroupVolume(lua_State* L)
{
	LuaArgsStatus status;
	MOR::StrID group;
	int32_t volume = 0, time = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, group, volume, time)) {
		LuaReportArgs(L, kSetGroupVolumeName, status);
		return 0;
	}
	std::lock_guard lock(MOR::SoundLibLock());
	ForEachTypeOfGroup(&SoundType::m_group, group, [&](SoundType& type) {
		type.m_groupTargetVolume = volume;
		if (time > 0) {
			type.m_groupFadeTimeLeft = time;
			type.m_groupFadeLeft = volume - type.m_groupVolume;
		} else {
			type.m_groupVolume = volume;
			type.m_groupFadeLeft = 0;
			type.m_groupFadeTimeLeft = 0;
		}
	});
	return 0;
}

// The getters of the groups: one id, one number (1000 when no type has it).
int GetGroupField(lua_State* L, const char* name, MOR::StrID SoundType::*field, int32_t SoundType::*value)
{
	LuaArgsStatus status;
	MOR::StrID group;
	if (!LuaReadArgRange<1>(L, status, 1, 1, group)) {
		LuaReportArgs(L, name, status);
		return 0;
	}
	std::lock_guard lock(MOR::SoundLibLock());
	const SoundType* type = FirstTypeOfGroup(field, group);
	lua_pushinteger(L, type ? type->*value : kFullVolume);
	return 1;
}

// The group volume now, not its fade's target.
int l_GetGroupVolume(lua_State* L)
{
	return GetGroupField(L, kGetGroupVolumeName, &SoundType::m_group, &SoundType::m_groupVolume);
}

int l_GetGroupTargetVolume(lua_State* L)
{
	return GetGroupField(L, kGetGroupTargetVolumeName, &SoundType::m_group, &SoundType::m_groupTargetVolume);
}

int l_GetOptionsGroupVolume(lua_State* L)
{
	return GetGroupField(L, kGetOptionsGroupVolumeName, &SoundType::m_optionsGroup,
						 &SoundType::m_optionsGroupVolume);
}

// (options group id, volume): no fade.
int l_SetOptionsGroupVolume(lua_State* L)
{
	LuaArgsStatus status;
	MOR::StrID group;
	int32_t volume = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 2, group, volume)) {
		LuaReportArgs(L, kSetOptionsGroupVolumeName, status);
		return 0;
	}
	std::lock_guard lock(MOR::SoundLibLock());
	ForEachTypeOfGroup(&SoundType::m_optionsGroup, group,
					   [&](SoundType& type) { type.m_optionsGroupVolume = volume; });
	return 0;
}

// (reason bits, [pause live sounds])
int l_PauseSounds(lua_State* L)
{
	uint32_t reasons = 0;
	if (LuaReadArg(L, 1, reasons))
		reasons = 0;
	const bool pauseLive = lua_toboolean(L, 2);
	std::lock_guard lock(MOR::SoundLibLock());
	MOR::g_SoundPauseMask |= reasons;
	if (MOR::g_SoundPauseMask && pauseLive)
		ForEachLiveSound([](MOR::Sound& sound) {
			if (IsPausableSound(sound))
				sound.Pause();
		});
	return 0;
}

// (reason bits): the pausable sounds play again once no reason is left.
int l_ResumeSounds(lua_State* L)
{
	uint32_t reasons = 0;
	if (LuaReadArg(L, 1, reasons))
		reasons = 0;
	std::lock_guard lock(MOR::SoundLibLock());
	if (!MOR::g_SoundPauseMask)
		return 0;
	MOR::g_SoundPauseMask &= ~reasons;
	if (!MOR::g_SoundPauseMask)
		ForEachLiveSound([](MOR::Sound& sound) {
			if (IsPausableSound(sound))
				sound.Play();
		});
	return 0;
}

// A table of numbers as 32-bit integers; false at the first element that is
// not a number (the elements before it are kept).
bool ReadDuckingColumn(lua_State* L, int index, std::vector<int32_t>& out)
{
	if (!lua_istable(L, index))
		return false;
	const lua_Integer count = lua_Integer(lua_rawlen(L, index));
	for (lua_Integer i = 1; i <= count; ++i) {
		lua_rawgeti(L, index, i);
		int32_t value = 0;
		const char* error = LuaReadArg(L, -1, value);
		lua_pop(L, 1);
		if (error)
			return false;
		out.push_back(value);
	}
	return true;
}

// (names, indices, strengths, attack times, release times, hold times,
// envelope flags)
int l_LoadDuckingParams(lua_State* L)
{
	std::vector<std::string> names;
	std::vector<int32_t> columns[kDuckingColumns];
	if (lua_gettop(L) == 1 + kDuckingColumns && !LuaReadArg(L, 1, names))
		for (int c = 0; c < kDuckingColumns && ReadDuckingColumn(L, 2 + c, columns[c]); ++c) {
		}
	std::lock_guard lock(MOR::SoundLibLock());
	MOR::LoadDuckingPresets(names, columns);
	return 0;
}

} // namespace

void RegisterLuaSoundVolume(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"SetSoundVolume", l_SetSoundHandleVolume},
		{"SetTypeVolume", l_SetTypeVolume},
		{"GetTypeVolume", l_GetTypeVolume},
		{"SetGroupVolume", l_SetGroupVolume},
		{"GetGroupVolume", l_GetGroupVolume},
		{"GetGroupTargetVolume", l_GetGroupTargetVolume},
		{"SetOptionsGroupVolume", l_SetOptionsGroupVolume},
		{"GetOptionsGroupVolume", l_GetOptionsGroupVolume},
		{"PauseSounds", l_PauseSounds},
		{"ResumeSounds", l_ResumeSounds},
		{"LoadDuckingParams", l_LoadDuckingParams},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX

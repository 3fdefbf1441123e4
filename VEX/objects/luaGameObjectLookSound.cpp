// The positional sound an object carries, for scripts: setting a bank or a
// file of a sound type, its volume, muting, stopping and asking what plays.
// A playing sound belongs to the sound library, whose threads run its fades
// and may end it at any time: every access here takes the library's lock and
// looks the sound up again by its handle.
#include <algorithm>
#include <mutex>

#include "MOR/sound/geSound.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"

namespace VEX {

namespace {

constexpr char kSetSoundName[] = "VEX::l_SetSound";
constexpr char kSetSoundVolumeName[] = "VEX::l_SetSoundVolume";
constexpr char kStopSoundName[] = "VEX::l_StopSound";
constexpr char kGetSoundName[] = "VEX::l_GetSound";
constexpr char kSetSoundMuteName[] = "VEX::l_SetSoundMute";
constexpr char kIsSoundMutedName[] = "VEX::l_IsSoundMuted";

constexpr uint32_t kSoundComponentBit = 1u << ComponentBit::Sound;
constexpr uint32_t kMuted = ComponentSound::kSurvivesReset;

// The object given a Sound record; null when the arena had no room.
ComponentSound* AddSoundRecord(lua_State* L, GameObject*& object)
{
	object = ChangeComponentFlags(object, kSoundComponentBit, L, 1);
	return object->GetComponentSound();
}

// The type record behind the Sound record: a bank's type, or the type itself.
const SoundType* SoundTypeOf(const ComponentSound& sound)
{
	if (!sound.m_reference)
		return nullptr;
	if (sound.m_flags & ComponentSound::kBankReference)
		return static_cast<const SoundBank*>(sound.m_reference)->m_type;
	return static_cast<const SoundType*>(sound.m_reference);
}

void PushSoundTextOrNil(lua_State* L, const char* text)
{
	if (text)
		lua_pushstring(L, text);
	else
		lua_pushnil(L);
}

} // namespace

// (obj, file, type, [volume], [fade], [loop], [radius]) or
// (obj, bank, [volume], [fade], [radius]): true, or nothing when no sound
// could be set.
int l_SetSound(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	const char* name = nullptr;
	const char* typeName = nullptr;
	int32_t volume = 1000, fade = 0, radius = -1;
	bool loop = false;
	const bool fileForm = lua_type(L, 3) == LUA_TSTRING;
	const bool read = fileForm
		? LuaReadArgRange<1>(L, status, 7, 3, object, name, typeName, volume, fade, loop, radius)
		: LuaReadArgRange<1>(L, status, 5, 2, object, name, volume, fade, radius);
	if (!read)
		return LuaFailWith(L, kSetSoundName, status, EFailResult::Nothing);
	if (!AddSoundRecord(L, object))
		return 0;
	if (!object->SetSound(name, typeName, volume, fade, loop ? 1 : 0, radius))
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

// (obj, volume, [time]): the volume is stored; a playing sound that is not
// muted goes to it, clamped to -1 .. 5000, over the time or at once.
int l_SetSoundVolume(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t volume = 0, time = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, volume, time))
		return LuaFailWith(L, kSetSoundVolumeName, status, EFailResult::Nil);
	ComponentSound* record = AddSoundRecord(L, object);
	if (!record)
		return 0;
	std::lock_guard lock(MOR::SoundLibLock());
	record->m_volume = volume;
	record->m_fadeTime = time;
	MOR::Sound* sound = MOR::GetSoundVoiceTable().Find(record->m_voice);
	if (!sound || (record->m_flags & kMuted))
		return 0;
	sound->FadeVolume(volume, time);
	return 0;
}

// (obj, [fade time]): the playing sound fades out (or ends at once) and the
// object's sound is reset, the muted setting kept.
int l_StopSound(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t fade = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, fade))
		return LuaFailWith(L, kStopSoundName, status, EFailResult::Nil);
	if (const ComponentSound* record = object->GetComponentSound()) {
		std::lock_guard lock(MOR::SoundLibLock());
		MOR::GetSoundVoiceTable().Stop(record->m_voice, fade);
	}
	object->StopSound();
	return 0;
}

// (obj): name, bank name, type name and playing handle, nil for each one
// missing; nothing without a Sound record.
int l_GetSound(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetSoundName, status, EFailResult::Nil);
	const ComponentSound* record = object->GetComponentSound();
	if (!record)
		return 0;
	std::lock_guard lock(MOR::SoundLibLock());
	const MOR::Sound* sound = MOR::GetSoundVoiceTable().Find(record->m_voice);
	PushSoundTextOrNil(L, sound ? sound->m_sampleName : record->m_name);
	const bool bank = (record->m_flags & ComponentSound::kBankReference) && record->m_reference;
	PushSoundTextOrNil(L, bank ? static_cast<const SoundBank*>(record->m_reference)->m_name.c_str() : nullptr);
	const SoundType* type = SoundTypeOf(*record);
	PushSoundTextOrNil(L, type ? type->m_name.c_str() : nullptr);
	if (sound)
		lua_pushinteger(L, sound->m_handle);
	else
		lua_pushnil(L);
	return 4;
}

// (obj, muted): a muted object's playing sound is silent; unmuting gives it
// the stored volume back.
int l_SetSoundMute(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	bool muted = false;
	LuaCheckArgs(status, L, object, muted);
	if (!status.ok)
		return LuaFailWith(L, kSetSoundMuteName, status, EFailResult::Nil);
	ComponentSound* record = AddSoundRecord(L, object);
	if (!record)
		return 0;
	std::lock_guard lock(MOR::SoundLibLock());
	if (muted)
		record->m_flags |= kMuted;
	else
		record->m_flags &= ~kMuted;
	MOR::Sound* sound = MOR::GetSoundVoiceTable().Find(record->m_voice);
	if (sound)
		sound->FadeVolume(muted ? 0 : record->m_volume, 0);
	return 0;
}

int l_IsSoundMuted(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kIsSoundMutedName, status, EFailResult::Nil);
	const ComponentSound* record = object->GetComponentSound();
	lua_pushboolean(L, record && (record->m_flags & kMuted));
	return 1;
}

} // namespace VEX

// The script functions that start, stop, pause and query sounds, play voice
// chat data received through Steam, and set the two reverb sets. A handle
// names a sound only while its table slot still holds it; a stale handle
// reads as no sound everywhere.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "MOR/core/appStartup.h"
#include "MOR/math/crIntMath.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundFile.h"
#include "MOR/sound/soundLib.h"
#include "MOR/sound/soundMetadata.h"
#include "MOR/sound/soundReverb.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/sound/luaSound.h"
#include "VEX/sound/soundListener.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"
#include "platform/steam.h"

namespace VEX {

namespace {

// Gives scripts playback, voice chat, sound queries, muting, the listener position and reverb.
// PlaySound resolves a name to a bank or a plain sample under the sound library lock, then passes
// everything to the listener, which yields a handle. The other functions look that handle up again
// on each call and hold the lock while they use the sound. Voice packets are decompressed by Steam
// without the lock, then appended to a stream sound whose handle the script passes back with its
// next packet.
constexpr char kPlaySoundName[] = "VEX::l_PlaySound";
constexpr char kAppendVoiceName[] = "VEX::l_AppendVoice";
constexpr char kRecordVoiceName[] = "VEX::l_RecordVoice";
constexpr char kIsSoundLoopingName[] = "VEX::l_IsSoundLooping";
constexpr char kNotTupMode[] = "!MOR::IsTupMode()";

// In thousandths: PlaySound multiplies by the bank's volume and divides by 1000, so this default
// leaves the bank's volume unchanged.
constexpr int32_t kDefaultPlayVolume = 1000;
constexpr uint32_t kDefaultVoiceRate = 11025;
// The size of the first attempt only; DecodeVoice grows the buffer when Steam asks for more.
constexpr uint32_t kVoiceDecodeBytes = 22000;
// A decoded voice packet larger than this is refused.
constexpr uint32_t kMaxVoiceDecodeBytes = 1u << 20;
// The pre-buffer of a new voice holds at most this much audio.
constexpr uint64_t kMaxVoiceDelayMs = 10000;
constexpr uint32_t kVoicePlayFlags = MOR::Sound::pfEndless;
constexpr int kActiveSoundSlots = 64;

// The last state handed to Steam. It does not change while no Steam user is available.
bool s_voiceRecording = false;

// A handle argument: anything but a number reads 0.
uint32_t SoundHandleArg(lua_State* L, int index)
{
	lua_Integer value = 0;
	if (!LuaToIntegerIfNumber(L, index, value))
		return 0;
	// Keeps the low 32 bits. Handle 0 stands for no sound, as PlaySound also treats it.
	return uint32_t(value);
}

int32_t SoundIntArgOr(lua_State* L, int index, int32_t fallback)
{
	// Nil, absent and non-number arguments give the fallback; an explicit 0 is kept.
	lua_Integer value = 0;
	if (!LuaToIntegerIfNumber(L, index, value))
		return fallback;
	return int32_t(value);
}

// Lua's own truth rule: only nil, false and a missing argument are false, so a script passing 0
// gets true.
bool SoundArgTruthy(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

GameObject* SoundObjectArg(lua_State* L, int index)
{
	// Null for anything but a table, or when the table has no live object behind it.
	return lua_type(L, index) == LUA_TTABLE ? LuaToLiveGameObject(LuaToCObject(L, index)) : nullptr;
}

int PushSoundFailure(lua_State* L, const char* text)
{
	// False followed by the reason, so a script can test the first result and print the second.
	lua_pushboolean(L, 0);
	lua_pushstring(L, text);
	return 2;
}

// (name, [type name], [volume], [fade-in ms], [looping], [position or object],
// [loud distance m], [start ms], [loop start ms], [loop end ms])
int lua_PlaySound(lua_State* L)
{
	std::string name;
	// A number is accepted and lua_tostring converts it in place, so the later read of argument 1
	// yields the same text.
	if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
		name = lua_tostring(L, 1);
	if (name.empty()) {
		LuaReportArgError(L, kPlaySoundName, "pSample && *pSample", 1);
		return PushSoundFailure(L, "invalid sound name");
	}
	std::string typeName;
	int arg = 2;
	// Only a string here counts as a type name and shifts the other arguments by one. With ("a",
	// "b", 500) the volume is argument 3, with ("a", 500) it is argument 2. A nil in second place
	// is therefore read as the volume, not as an omitted type.
	const bool hasTypeName = lua_type(L, 2) == LUA_TSTRING;
	if (hasTypeName) {
		typeName = lua_tostring(L, 2);
		arg = 3;
	}
	int32_t volume = SoundIntArgOr(L, arg, kDefaultPlayVolume);
	const bool fadeGiven = lua_type(L, arg + 1) == LUA_TNUMBER;
	const int32_t fadeArg = SoundIntArgOr(L, arg + 1, 0);
	const bool looping = SoundArgTruthy(L, arg + 2);
	const int posIndex = arg + 3;
	GameObject* object = nullptr;
	const MOR::Point* point = nullptr;
	const int posType = lua_type(L, posIndex);
	// A table has to be a live game object and anything else a point. A position that is given but
	// unusable fails the call instead of starting a sound with no place.
	if (posType != LUA_TNIL && posType != LUA_TNONE) {
		bool ok = false;
		if (posType == LUA_TTABLE) {
			object = SoundObjectArg(L, posIndex);
			ok = object != nullptr;
		} else {
			point = LuaToPoint(L, posIndex);
			ok = point != nullptr;
		}
		if (!ok) {
			LuaReportArgError(L, kPlaySoundName, "!err", 1);
			return PushSoundFailure(L, MOR::kSoundInvalidParam);
		}
	}
	bool distanceGiven = false;
	float loud2 = -1.0f;
	if (lua_type(L, arg + 4) == LUA_TNUMBER) {
		distanceGiven = true;
		const double d = lua_tonumber(L, arg + 4);
		// Metres here, while the bank field is in millimetres: 30 gives 900. A negative distance
		// or NaN gives -1 but still counts as given, so the bank's radius does not replace it.
		loud2 = d >= 0 ? float(d * d) : -1.0f;
	}
	const int32_t startOffset = SoundIntArgOr(L, arg + 5, 0);
	// Remembers whether a number was passed, so that an explicit 0 overrides the bank's loop point
	// and an omitted argument does not.
	const bool loopStartGiven = lua_type(L, arg + 6) == LUA_TNUMBER;
	const bool loopEndGiven = lua_type(L, arg + 7) == LUA_TNUMBER;
	int32_t loopStart = SoundIntArgOr(L, arg + 6, 0);
	int32_t loopEnd = SoundIntArgOr(L, arg + 7, 0);

	const char* sample = nullptr;
	SoundType* type = nullptr;
	SoundBank* bank = nullptr;
	uint32_t flags = 0;
	{
		std::lock_guard lock(MOR::SoundLibLock());
		bank = FindSoundBank(name.c_str());
		// A bank's own type wins over the type name argument, which matters only for a plain
		// sample name. A bank stored without a type ends in the error below.
		type = bank ? bank->m_type : hasTypeName ? FindSoundType(typeName.c_str()) : nullptr;
		if (!type) {
			LuaReportArgError(L, kPlaySoundName, "pType", 1);
			return PushSoundFailure(L, "invalid sound type");
		}
		if (bank) {
			sample = bank->PickRandom();
			// Having no sample to pick is not reported as an error: the script gets a single false
			// with no text.
			if (!sample) {
				lua_pushboolean(L, 0);
				return 1;
			}
			// Multiplied in 64 bits so that large volumes do not overflow: 500 in a bank of 800
			// gives 400.
			volume = int32_t(int64_t(volume) * bank->m_volume / 1000);
			flags = bank->m_flags;
			if (!distanceGiven)
				loud2 = bank->m_radius2;
			if (!loopStartGiven)
				loopStart = bank->m_loopStart;
			if (!loopEndGiven)
				loopEnd = bank->m_loopEnd;
		}
	}
	if (!bank)
		sample = lua_tostring(L, 1); // kept alive by the argument while the call runs
	// The argument can only add looping; passing false does not clear the flag a bank brings
	// along.
	if (looping)
		flags |= MOR::Sound::pfLooping;
	const int32_t fade = fadeGiven ? fadeArg : 0;

	SoundListener* listener = GetSoundListener();
	uint32_t handle = 0;
	// A missing listener is treated as sound being disabled.
	const char* error = listener ? listener->PlaySound(handle, sample, type, bank, volume, flags, fade, point, object,
													   loud2, startOffset, loopStart, loopEnd)
								 : MOR::kSoundDisabled;
	if (error)
		return PushSoundFailure(L, error);
	// No error but also no sound. The second result is false instead of a text, which tells this
	// case from a failure.
	if (!handle) {
		lua_pushboolean(L, 0);
		lua_pushboolean(L, 0);
		return 2;
	}
	lua_pushinteger(L, lua_Integer(handle));
	return 1;
}

// (handle)
int lua_StopSound(lua_State* L)
{
	const uint32_t handle = SoundHandleArg(L, 1);
	// Taken before the lookup and held to the end, so the sound found stays valid through the
	// call. A stale handle does nothing, and the script is not told.
	std::lock_guard lock(MOR::SoundLibLock());
	if (MOR::Sound* sound = MOR::FindSound(handle))
		sound->Stop();
	return 0;
}

// (handle, pause)
int lua_PauseSound(lua_State* L)
{
	const uint32_t handle = SoundHandleArg(L, 1);
	const bool pause = SoundArgTruthy(L, 2);
	std::lock_guard lock(MOR::SoundLibLock());
	if (MOR::Sound* sound = MOR::FindSound(handle)) {
		// A false or missing second argument resumes the sound.
		if (pause)
			sound->Pause();
		else
			sound->Play();
	}
	return 0;
}

// The voice data decoded into a MorMalloc buffer; null with the error text.
const char* DecodeVoice(const LuaPStr& pstr, uint32_t rate, uint8_t*& buffer, uint32_t& bytes)
{
	// Cleared first and again on each failure, so the caller has a buffer to free only after
	// success.
	buffer = nullptr;
	bytes = 0;
	platform::ISteamUser* user = platform::SteamUser();
	if (!user)
		return "Failed to decompress sound";
	uint32_t size = kVoiceDecodeBytes;
	for (;;) {
		// The result is kept apart from the old pointer, so the old block can still be freed when
		// growing fails. The first pass hands in null and relies on getting a fresh block.
		uint8_t* grown = static_cast<uint8_t*>(MorRealloc(buffer, size));
		if (!grown) {
			MorFree(buffer);
			buffer = nullptr;
			return "Memory allocation failed";
		}
		buffer = grown;
		uint32_t written = 0;
		const int32_t result =
			user->DecompressVoice(pstr.m_pData, uint32_t(pstr.m_nLength), buffer, size, &written, rate);
		// Retries only if Steam wants more than was offered and no more than the limit. The size
		// rises each time, so the loop ends: a packet needing 30000 bytes fails at 22000 and is
		// tried again at 30000, while one needing 2 MB is refused.
		if (result == platform::kVoiceBufferTooSmall && written > size && written <= kMaxVoiceDecodeBytes) {
			size = written;
			continue;
		}
		if (result != platform::kVoiceResultOK) {
			MorFree(buffer);
			buffer = nullptr;
			return "Failed to decompress sound";
		}
		// Never reports more bytes than the buffer holds.
		bytes = std::min(written, size);
		return nullptr;
	}
}

// Hands the decoded bytes to the sound's stream, which then owns them.
const char* AppendVoiceData(MOR::Sound& sound, uint8_t* buffer, uint32_t bytes)
{
	// On either failure the buffer still belongs to the caller, which has to free it.
	if (!sound.m_file)
		return "Sound stream missing";
	if (!sound.m_file->Append(buffer, bytes, 1))
		return "Stream append failed";
	return nullptr;
}

int PushVoiceError(lua_State* L, const char* text)
{
	// AppendVoice returns its error first, so a failure is a lone text and a success is nil
	// followed by the handle.
	lua_pushstring(L, text);
	return 1;
}

// (pstr, [handle], [type name], [sample rate], -, -, [delay ms], [fade ms], [volume])
int lua_AppendVoice(lua_State* L)
{
	if (MOR::IsTupMode()) {
		LuaReportArgError(L, kAppendVoiceName, kNotTupMode, 1);
		return PushVoiceError(L, "tup mode");
	}
	int top = lua_gettop(L);
	// Trailing nils do not count as arguments, so a call with nothing but nils reports a wrong
	// count and not a wrong type.
	while (top > 0 && lua_isnil(L, top))
		--top;
	const LuaPStr* pstr = top >= 1 ? lua_topstr(L, 1) : nullptr;
	if (!pstr) {
		LuaReportArgError(L, kAppendVoiceName, top < 1 ? ErrInvalidArgCount : "'pstr' expected", 1);
		return PushVoiceError(L, "Invalid parameters");
	}
	if (pstr->m_nLength <= 0)
		return PushVoiceError(L, "No sound data");

	SoundType* type = nullptr;
	uint32_t handle = 0;
	{
		std::lock_guard lock(MOR::SoundLibLock());
		// A live handle wins over the type name. If the handle is stale, the type name is used and
		// a new sound is started, so a script can pass both with each packet and playback restarts
		// once the old sound is gone.
		if (lua_type(L, 2) == LUA_TNUMBER && MOR::FindSound(SoundHandleArg(L, 2)))
			handle = SoundHandleArg(L, 2);
		else if (lua_type(L, 3) == LUA_TSTRING)
			type = FindSoundType(lua_tostring(L, 3));
		if (!handle && !type)
			return PushVoiceError(L, "No such sound type");
	}

	uint32_t rate = 0;
	if (lua_type(L, 4) == LUA_TNUMBER || lua_type(L, 4) == LUA_TSTRING) {
		const double r = lua_tonumber(L, 4);
		// Rates below 1, NaN and values too large for 32 bits become 0, which selects Steam's
		// preferred rate below, or 11025 without one. A fraction is dropped: 8000.7 gives 8000.
		rate = r >= 1 && r < 4294967296.0 ? uint32_t(std::floor(r)) : 0;
	}
	if (rate == 0) {
		platform::ISteamUser* user = platform::SteamUser();
		rate = user ? user->GetVoiceOptimalSampleRate() : 0;
		if (rate == 0)
			rate = kDefaultVoiceRate;
	}

	uint8_t* buffer = nullptr;
	uint32_t bytes = 0;
	// Runs between the two locked sections, so the sound library is not blocked during
	// decompression.
	if (const char* error = DecodeVoice(*pstr, rate, buffer, bytes))
		return PushVoiceError(L, error);
	// A successful decode can still yield no audio; the buffer is owned here by then and has to be
	// freed.
	if (bytes == 0) {
		MorFree(buffer);
		return PushVoiceError(L, "No sound data");
	}

	std::lock_guard lock(MOR::SoundLibLock());
	// Looked up again because the sound may have ended while the lock was released. In that case
	// the packet is dropped: no type was resolved when the handle was accepted, so no replacement
	// can be started.
	MOR::Sound* sound = handle ? MOR::FindSound(handle) : nullptr;
	if (!sound && handle) {
		MorFree(buffer);
		return PushVoiceError(L, "Sound stream missing");
	}
	if (!sound) {
		// Negative delays are raised to 0 before the unsigned conversion, which would otherwise
		// make them huge.
		const uint64_t delay = std::min<uint64_t>(uint64_t(std::max(SoundIntArgOr(L, 7, 0), 0)), kMaxVoiceDelayMs);
		// Two bytes per sample, for 16-bit mono: 200 ms at 11025 Hz gives 4410 bytes.
		const uint32_t preBuffer = uint32_t(uint64_t(rate) * delay * 2 / 1000);
		auto* stream = new MOR::PcmStream(rate, 16, 1, preBuffer);
		// Until a sound exists, both the stream and the decoded buffer belong to this function, so
		// both are released on failure.
		if (MOR::StartSound(sound, "PCM", type, nullptr, 0, kVoicePlayFlags, stream, 0, 0, 0, nullptr) || !sound) {
			delete stream;
			MorFree(buffer);
			return PushVoiceError(L, "Failed to create sound object");
		}
		// Volume and fade apply only when the sound is created; on packets for an existing handle
		// they are ignored.
		ApplySoundStartVolume(*sound, SoundIntArgOr(L, 9, kDefaultPlayVolume), SoundIntArgOr(L, 8, 0));
	}
	if (const char* error = AppendVoiceData(*sound, buffer, bytes)) {
		MorFree(buffer);
		return PushVoiceError(L, error);
	}
	lua_pushnil(L);
	lua_pushinteger(L, lua_Integer(sound->m_handle));
	return 2;
}

// (on)
int lua_RecordVoice(lua_State* L)
{
	if (MOR::IsTupMode()) {
		LuaReportArgError(L, kRecordVoiceName, kNotTupMode, 1);
		return 0;
	}
	const bool on = SoundArgTruthy(L, 1);
	// Steam is told only about a change, so repeating a request has no effect.
	if (on != s_voiceRecording) {
		if (platform::ISteamUser* user = platform::SteamUser()) {
			if (on)
				user->StartVoiceRecording();
			else
				user->StopVoiceRecording();
			s_voiceRecording = on;
		}
	}
	// True when the wanted state is in force. Without a Steam user, asking to start returns false,
	// while asking to stop when nothing was recording returns true.
	lua_pushboolean(L, s_voiceRecording == on);
	return 1;
}

// (handle)
int lua_IsSoundPlaying(lua_State* L)
{
	const uint32_t handle = SoundHandleArg(L, 1);
	std::lock_guard lock(MOR::SoundLibLock());
	const MOR::Sound* sound = MOR::FindSound(handle);
	// Any state other than Finished counts as playing; a stale handle gives false.
	lua_pushboolean(L, sound && sound->m_state != MOR::Sound::Finished);
	return 1;
}

// (handle, bank id or game object)
int lua_IsSoundLooping(lua_State* L)
{
	bool looping = false;
	// The exact Lua type picks the branch, so the string "12" is looked up as a bank id and never
	// as a handle.
	if (lua_type(L, 1) == LUA_TNUMBER) {
		std::lock_guard lock(MOR::SoundLibLock());
		const MOR::Sound* sound = MOR::FindSound(SoundHandleArg(L, 1));
		looping = sound && (sound->m_playFlags & MOR::Sound::pfLooping);
	} else if (lua_type(L, 1) == LUA_TSTRING) {
		std::lock_guard lock(MOR::SoundLibLock());
		if (const SoundBank* bank = FindSoundBank(lua_tostring(L, 1)))
			looping = bank->m_flags & MOR::Sound::pfLooping;
		else
			LuaReportArgError(L, kIsSoundLoopingName, "pBank", 1);
	} else if (GameObject* object = SoundObjectArg(L, 1)) {
		const ComponentSound* component = object->GetComponentSound();
		looping = component && (component->m_flags & MOR::Sound::pfLooping);
	}
	lua_pushboolean(L, looping);
	return 1;
}

int PushSoundDuration(lua_State* L, int32_t ms)
{
	// An unknown duration becomes no result at all, so scripts see nil and not -1.
	if (ms == -1)
		return 0;
	lua_pushinteger(L, ms);
	return 1;
}

int32_t PathDuration(const char* path) { return path ? MOR::GetSoundDurationMs(path, false) : -1; }

// A live sound's own duration, else its sample's.
int32_t LiveSoundDuration(MOR::Sound& sound)
{
	const int32_t ms = sound.GetDurationMs();
	// A negative duration from the sound sends the question to its sample file.
	return ms >= 0 ? ms : PathDuration(sound.m_sampleName);
}

// (handle, bank id, sample path or game object)
int lua_GetSoundDuration(lua_State* L)
{
	if (lua_type(L, 1) == LUA_TSTRING) {
		std::string path;
		{
			// The path is copied under the lock, so a bank reload cannot free it while the
			// duration is read afterwards.
			std::lock_guard lock(MOR::SoundLibLock());
			// Bank ids come first, and a string that names no bank is taken as a sample path. A
			// bank answers with its first file only, although playing it picks a sample at random.
			if (const SoundBank* bank = FindSoundBank(lua_tostring(L, 1))) {
				if (bank->m_files.empty())
					return 0;
				path = bank->m_files.front();
			} else {
				path = lua_tostring(L, 1);
			}
		}
		return PushSoundDuration(L, PathDuration(path.c_str()));
	}
	if (lua_type(L, 1) == LUA_TNUMBER) {
		std::lock_guard lock(MOR::SoundLibLock());
		MOR::Sound* sound = MOR::FindSound(SoundHandleArg(L, 1));
		return sound ? PushSoundDuration(L, LiveSoundDuration(*sound)) : 0;
	}
	GameObject* object = SoundObjectArg(L, 1);
	const ComponentSound* component = object ? object->GetComponentSound() : nullptr;
	if (!component)
		return 0;
	std::lock_guard lock(MOR::SoundLibLock());
	// While the component's voice is live its own duration counts; otherwise the component's
	// sample name is used.
	if (MOR::Sound* sound = MOR::FindSound(uint32_t(component->m_voice)))
		return PushSoundDuration(L, LiveSoundDuration(*sound));
	return PushSoundDuration(L, PathDuration(component->m_name));
}

// (handle)
int lua_GetSoundCurrentTime(lua_State* L)
{
	// Stays -1 when there is no such sound, and that value is returned, unlike an unknown
	// duration.
	int32_t ms = -1;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		std::lock_guard lock(MOR::SoundLibLock());
		if (MOR::Sound* sound = MOR::FindSound(SoundHandleArg(L, 1)))
			ms = sound->GetPlayTimeMs();
	}
	lua_pushinteger(L, ms);
	return 1;
}

// (sample name)
int lua_GetSoundInformation(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TSTRING)
		return 0;
	const char* name = lua_tostring(L, 1);
	if (!*name)
		return 0;
	// The file object is owned here and is deleted once its three values have been read.
	MOR::SoundFile* file = MOR::FindSoundFile(name);
	if (!file)
		return 0;
	lua_createtable(L, 0, 3);
	lua_pushinteger(L, lua_Integer(file->GetBitsPerSample()));
	lua_setfield(L, -2, "bits_per_sample");
	lua_pushinteger(L, lua_Integer(file->GetChannels()));
	lua_setfield(L, -2, "channels");
	lua_pushinteger(L, lua_Integer(file->GetDurationMs()));
	lua_setfield(L, -2, "duration");
	delete file;
	return 1;
}

// (handle): the volume the sound is heading to.
int lua_GetSoundVolume(lua_State* L)
{
	const uint32_t handle = SoundHandleArg(L, 1);
	std::lock_guard lock(MOR::SoundLibLock());
	const MOR::Sound* sound = MOR::FindSound(handle);
	if (!sound)
		return 0;
	// Adds what the fade still has to cover: at 400 with 600 left the result is 1000. One operand
	// is widened first, so the sum cannot overflow 32 bits.
	lua_pushinteger(L, lua_Integer(sound->m_volume) + sound->m_fadeLeft);
	return 1;
}

// (on)
int lua_SetMute(lua_State* L)
{
	const bool on = SoundArgTruthy(L, 1);
	std::lock_guard lock(MOR::SoundLibLock());
	// Without a sound library the request is dropped and not remembered here.
	if (MOR::SoundLib* lib = MOR::GetSoundLib())
		lib->SetMute(on);
	return 0;
}

int lua_StopSounds(lua_State*)
{
	MOR::StopAllSounds();
	return 0;
}

int lua_GetActiveSounds(lua_State* L)
{
	lua_createtable(L, kActiveSoundSlots, 0);
	return 1;
}

// ([index]): the ear of a view in millimetres, its height unscaled.
int lua_GetListenerPos(lua_State* L)
{
	lua_Integer index = 0;
	// Anything but exactly one numeric argument selects view 0.
	if (lua_gettop(L) != 1 || !LuaToIntegerIfNumber(L, 1, index))
		index = 0;
	const SoundListener* listener = GetSoundListener();
	if (!listener || index < 0 || index >= SoundListener::kViews)
		return 0;
	const float* p = listener->m_positions[index];
	const float zFactor = ListenerSoundPosZFactor.m_value;
	// The 0.1 makes up for float rounding before the truncation: 1233.99996 gives 1234 and not
	// 1233.
	auto units = [](double metres) { return MOR::SaturateTrunc(metres * 1000 + 0.1); };
	// Only the height is divided, which undoes the factor carried by the stored position.
	LuaPushPoint(L, MOR::Point{units(p[0]), units(p[1]), units(double(p[2]) / zFactor)});
	return 1;
}

// (parameter table, time ms, slot)
int lua_SetReverbParameters(lua_State* L)
{
	// A wrong count or type returns without any message.
	if (lua_gettop(L) != 3 || !lua_istable(L, 1) || lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TNUMBER)
		return 0;
	std::map<std::string, int32_t> values;
	lua_pushnil(L);
	while (lua_next(L, 1)) {
		lua_Integer value = 0;
		// The key's type is tested before its text is read, because converting a numeric key in
		// place would confuse lua_next. One bad entry rejects the whole table before any reverb
		// value changes.
		if (lua_type(L, -2) != LUA_TSTRING || !LuaToIntegerIfNumber(L, -1, value)) {
			lua_pop(L, 2);
			return 0;
		}
		values[lua_tostring(L, -2)] = int32_t(value);
		// Removes the value only; lua_next needs the key to find the next entry.
		lua_pop(L, 1);
	}
	lua_Integer time = 0, slot = 0;
	LuaToIntegerIfNumber(L, 2, time);
	LuaToIntegerIfNumber(L, 3, slot);
	if (slot != 0 && slot != 1)
		return 0;
	// Starts from the present values, so parameters missing from the table keep them. Keys that
	// match no parameter are ignored.
	MOR::ReverbParams target = MOR::GetCurrentReverb(int32_t(slot));
	for (int i = 0; i < MOR::kReverbParamCount; ++i) {
		auto it = values.find(MOR::kReverbParamKeys[i]);
		if (it != values.end())
			MOR::ReverbParam(target, i) = float(it->second);
	}
	// A time beyond 32 bits is limited to the nearest bound instead of wrapping.
	MOR::StartReverbTransition(int32_t(slot), target, int32_t(std::clamp<lua_Integer>(time, INT32_MIN, INT32_MAX)));
	return 0;
}

// (slot)
int lua_GetReverbParameters(lua_State* L)
{
	lua_Integer slot = 0;
	if (lua_gettop(L) != 1 || !LuaToIntegerIfNumber(L, 1, slot) || (slot != 0 && slot != 1))
		return 0;
	const MOR::ReverbParams current = MOR::GetCurrentReverb(int32_t(slot));
	lua_createtable(L, 0, MOR::kReverbParamCount);
	for (int i = 0; i < MOR::kReverbParamCount; ++i) {
		const float v = MOR::ReverbParam(current, i);
		// Converting an out-of-range float to an integer is undefined in C++, so the range is
		// tested first. NaN fails the test as well, and both cases read as INT32_MIN. Other values
		// lose their fraction: -1.5 gives -1.
		const bool fits = v >= -2147483648.0f && v < 2147483648.0f;
		lua_pushinteger(L, fits ? lua_Integer(int32_t(v)) : lua_Integer(INT32_MIN));
		// The same keys SetReverbParameters accepts, so the table can be handed back to it.
		lua_setfield(L, -2, MOR::kReverbParamKeys[i]);
	}
	return 1;
}

} // namespace

// Called from RegisterLuaSound and fills the same table as the loaders there. The null pair ends
// the list for luaL_setfuncs.
void RegisterLuaSoundPlay(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"PlaySound", lua_PlaySound},
		{"StopSound", lua_StopSound},
		{"PauseSound", lua_PauseSound},
		{"AppendVoice", lua_AppendVoice},
		{"RecordVoice", lua_RecordVoice},
		{"IsSoundPlaying", lua_IsSoundPlaying},
		{"IsSoundLooping", lua_IsSoundLooping},
		{"GetSoundDuration", lua_GetSoundDuration},
		{"GetSoundCurrentTime", lua_GetSoundCurrentTime},
		{"GetSoundInformation", lua_GetSoundInformation},
		{"GetSoundVolume", lua_GetSoundVolume},
		{"SetMute", lua_SetMute},
		{"StopSounds", lua_StopSounds},
		{"GetActiveSounds", lua_GetActiveSounds},
		{"GetListenerPos", lua_GetListenerPos},
		{"SetReverbParameters", lua_SetReverbParameters},
		{"GetReverbParameters", lua_GetReverbParameters},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX

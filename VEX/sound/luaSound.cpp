// The sound script module: sound types and banks defined as data, the
// per-sample metadata file, and the volume constants scripts scale by.
// Loaders report a bad argument and return true; success returns nothing.
#include "VEX/sound/luaSound.h"

#include <cstring>
#include <string>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/sound/geSound.h"
#include "MOR/sound/soundLib.h"
#include "MOR/sound/soundMetadata.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"

namespace VEX {

namespace {

// Turns Lua tables into sound type and bank records, and registers the sound functions and volume
// constants. A loader reads the fields into a local record first, then takes the sound library
// lock and writes them to the shared entry found or added by id. The array loaders push one
// element at a time and run the same single-item loader on the stack top. The field readers leave
// the stack as they found it, so a table's index stays valid while it is read. A bank resolves its
// type by name while loading, so types have to be loaded before the banks that name them.
constexpr char kLoadSoundTypeName[] = "VEX::l_LoadSoundType";
constexpr char kLoadSoundTypesName[] = "VEX::l_LoadSoundTypes";
constexpr char kLoadSoundBankName[] = "VEX::l_LoadSoundBank";
constexpr char kLoadSoundBanksName[] = "VEX::l_LoadSoundBanks";
constexpr char kLoadSoundMetadataName[] = "VEX::l_LoadSoundMetadata";
constexpr char kNotASoundType[] = "tSoundType.IsValid()";
constexpr char kNoSoundTypeId[] = "*pName";
constexpr char kNotASoundBank[] = "tSoundBank.IsValid()";
constexpr char kNoSoundBankId[] = "*pchName";
constexpr char kNotAnArray[] = "lua_istable(L, 1)";
constexpr char kNotAPath[] = "lua_tostring(L, 1)";
constexpr char kNoFile[] = "no file";
constexpr char kInvalidBankType[] = "SoundBank '%s' has invalid type '%s'";
constexpr char kReloadedBankSample[] = "Reloaded Sound Bank";

// Script data give volumes in hundredths.
constexpr int32_t kScriptMaxVolume = 1000;
// A script volume of 100 becomes 1000 here, the value scripts see as MaxVolume.
constexpr int32_t kScriptVolumeScale = 10;

// Reads the field onto the stack; the callers pop it.
int PushSoundField(lua_State* L, int table, const char* key) { return lua_getfield(L, table, key); }

// A missing field and a non-number both read 0, so callers cannot tell an absent field from an
// explicit zero.
int64_t SoundFieldInt(lua_State* L, int table, const char* key)
{
	PushSoundField(L, table, key);
	lua_Integer value = 0;
	if (!LuaToIntegerIfNumber(L, -1, value))
		value = 0;
	lua_pop(L, 1);
	return value;
}

// Only the boolean true counts as set.
bool SoundFieldTrue(lua_State* L, int table, const char* key)
{
	PushSoundField(L, table, key);
	// The type test matters because lua_toboolean alone takes 0 and any string as true.
	const bool set = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_pop(L, 1);
	return set;
}

// A string, a number (as its text) or a pstr; empty for anything else.
std::string SoundFieldText(lua_State* L, int table, const char* key)
{
	PushSoundField(L, table, key);
	std::string text;
	size_t length = 0;
	const int kind = lua_type(L, -1);
	if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
		// lua_tolstring turns a number into a string in place, but only in the pushed copy; the
		// table's own field stays a number.
		const char* s = lua_tolstring(L, -1, &length);
		// Copied by length before the pop, because Lua guarantees the pointer only while the value
		// is still referenced.
		text.assign(s, length);
	} else if (const char* s = LuaToStringOrPStr(L, -1, &length)) {
		text.assign(s, length);
	}
	lua_pop(L, 1);
	return text;
}

MOR::StrID SoundFieldStrID(lua_State* L, int table, const char* key)
{
	const std::string text = SoundFieldText(L, table, key);
	return text.empty() ? MOR::StrID::empty : MOR::StrID(text.c_str(), int32_t(text.size()));
}

// Millimetres to square metres; none (-1) unless positive.
float SoundLoudDistance2(lua_State* L, int table)
{
	const int64_t d = SoundFieldInt(L, table, "loud_distance");
	if (d <= 0)
		return -1.0f;
	// A loud_distance of 20000 is 20 m and is stored as 400.
	const float metres = float(double(d) * 0.001);
	return metres * metres;
}

int32_t SoundScriptVolume(lua_State* L, int table)
{
	// The product is taken unsigned, so a huge script value wraps instead of overflowing a signed
	// type, and the low 32 bits are kept: 75 gives 750, -1 gives -10.
	return int32_t(uint32_t(uint64_t(SoundFieldInt(L, table, "volume")) * kScriptVolumeScale));
}

int SoundLoaderFailed(lua_State* L, const char* name, const char* condition)
{
	// The returned 1 is both Lua's result count and the nonzero value that makes LoadSoundArray
	// stop.
	LuaReportArgError(L, name, condition, 1);
	lua_pushboolean(L, 1);
	return 1;
}

int LoadSoundTypeAtTop(lua_State* L)
{
	// Reads the stack top rather than index 1, so the same code serves a direct call and an
	// element pushed by LoadSoundArray. The absolute index stays right while fields are pushed
	// above the table.
	const int t = lua_gettop(L);
	if (t == 0 || !lua_istable(L, t))
		return SoundLoaderFailed(L, kLoadSoundTypeName, kNotASoundType);
	const std::string id = SoundFieldText(L, t, "id");
	if (id.empty())
		return SoundLoaderFailed(L, kLoadSoundTypeName, kNoSoundTypeId);

	// Filled before the lock is taken, because lua_getfield can run metamethods and raise errors.
	SoundType fields;
	fields.m_channels = int32_t(SoundFieldInt(L, t, "channels"));
	fields.m_typeVolume = SoundScriptVolume(L, t);
	fields.m_optionsGroup = SoundFieldStrID(L, t, "options_group");
	fields.m_group = SoundFieldStrID(L, t, "group");
	fields.m_radius2 = SoundLoudDistance2(L, t);
	const int64_t importance = SoundFieldInt(L, t, "importance");
	// A value outside int8_t falls back to 0 and is not clamped: 127 is kept, 200 becomes 0.
	fields.m_importance = importance >= -128 && importance <= 127 ? int8_t(importance) : 0;
	fields.m_duckingPreset = SoundFieldText(L, t, "ducking_preset");
	// The stored flag is the inverse of the field, so a type that omits "enable" is disabled. The
	// flags are built from nothing, so a reload also clears those its table leaves out.
	uint32_t flags = SoundFieldTrue(L, t, "enable") ? 0 : SoundType::fDisabled;
	flags |= SoundFieldTrue(L, t, "replace") ? SoundType::fReplace : 0;
	flags |= SoundFieldTrue(L, t, "positional") ? SoundType::fPositional : 0;
	flags |= SoundFieldTrue(L, t, "reverb") ? SoundType::fReverb : 0;
	flags |= SoundFieldTrue(L, t, "pause") ? SoundType::fPausable : 0;
	flags |= SoundFieldTrue(L, t, "restricted") ? SoundType::fRestricted : 0;
	const int32_t fadeIn = int32_t(SoundFieldInt(L, t, "fade_in"));

	// The sound task reads these fields; a reload keeps every field not listed.
	std::lock_guard lock(MOR::SoundLibLock());
	SoundType* type = FindOrAddSoundType(id.c_str());
	type->m_channels = fields.m_channels;
	type->m_typeVolume = fields.m_typeVolume;
	type->m_optionsGroup = fields.m_optionsGroup;
	type->m_group = fields.m_group;
	type->m_radius2 = fields.m_radius2;
	type->m_importance = fields.m_importance;
	type->m_duckingPreset = std::move(fields.m_duckingPreset);
	type->m_flags = flags;
	type->m_fadeTime = fadeIn;
	return 0;
}

// Carries the bank through the untyped context pointer of ForEachSound.
struct SoundRenameContext {
	const SoundBank* m_bank;
};

// Live sounds that play one of the bank's texts get a fixed name before the
// texts are freed.
void RenameSoundsOfBank(MOR::Sound& sound, void* context)
{
	const SoundBank* bank = static_cast<SoundRenameContext*>(context)->m_bank;
	// Compares with the bank's present texts, so this has to run before the new list is moved in.
	for (const std::string& file : bank->m_files)
		if (sound.m_sampleName == file.c_str())
			sound.m_sampleName = kReloadedBankSample;
}

int LoadSoundBankAtTop(lua_State* L)
{
	const int t = lua_gettop(L);
	if (t == 0 || !lua_istable(L, t))
		return SoundLoaderFailed(L, kLoadSoundBankName, kNotASoundBank);
	const std::string id = SoundFieldText(L, t, "id");
	if (id.empty())
		return SoundLoaderFailed(L, kLoadSoundBankName, kNoSoundBankId);

	SoundBank fields;
	const std::string typeName = SoundFieldText(L, t, "type");
	// An unknown type does not stop the load: the bank is stored with a null type after a console
	// message, and PlaySound then refuses it.
	fields.m_type = FindSoundType(typeName.c_str());
	// The modes exclude each other and the first match wins: a bank with both "periodic" and
	// "looping" set is only periodic.
	if (SoundFieldTrue(L, t, "animsync"))
		fields.m_flags = SoundBank::kAnimSync;
	else if (SoundFieldTrue(L, t, "periodic"))
		fields.m_flags = SoundBank::kPeriodic;
	else if (SoundFieldTrue(L, t, "looping"))
		fields.m_flags = SoundBank::kLooping;
	fields.m_volume = SoundScriptVolume(L, t);
	fields.m_radius2 = SoundLoudDistance2(L, t);
	fields.m_silenceFrequency = int32_t(SoundFieldInt(L, t, "silence_frequency"));
	fields.m_periodicDelay = int32_t(SoundFieldInt(L, t, "periodic_delay"));
	fields.m_randomPeriodicDelay = int32_t(SoundFieldInt(L, t, "random_periodic_delay"));
	fields.m_silenceDuration = int32_t(SoundFieldInt(L, t, "silence_duration"));
	fields.m_loopStart = int32_t(SoundFieldInt(L, t, "loop_start"));
	fields.m_loopEnd = int32_t(SoundFieldInt(L, t, "loop_end"));
	// Samples sit in the array part of the same table. The first element that is not a table ends
	// the list, so a hole hides whatever follows it.
	for (lua_Integer i = 1;; ++i) {
		lua_rawgeti(L, t, i);
		if (!lua_istable(L, -1)) {
			lua_pop(L, 1);
			break;
		}
		const int element = lua_gettop(L);
		const int32_t frequency = int32_t(SoundFieldInt(L, element, "frequency"));
		std::string file = SoundFieldText(L, element, "file");
		// Popped before the test below, so a skipped sample leaves the stack level too.
		lua_pop(L, 1);
		// An unusable sample is skipped whole, which keeps both vectors parallel: one index gives
		// a file and its frequency.
		if (frequency == 0 || file.empty())
			continue;
		fields.m_files.push_back(std::move(file));
		fields.m_frequencies.push_back(frequency);
	}

	if (!fields.m_type)
		ConsolePrintf(kInvalidBankType, id.c_str(), typeName.c_str());
	// One hold of the lock covers both the renaming and the replacement, so the sound task cannot
	// run between them under that lock.
	std::lock_guard lock(MOR::SoundLibLock());
	bool added = false;
	SoundBank* bank = FindOrAddSoundBank(id.c_str(), &added);
	if (!added) {
		SoundRenameContext context{bank};
		MOR::ForEachSound(RenameSoundsOfBank, &context);
	}
	// The assignment replaces the whole record, so the stored name is carried over first. Unlike a
	// type, a reloaded bank keeps no other old field.
	fields.m_name = std::move(bank->m_name);
	*bank = std::move(fields);
	return 0;
}

// Runs the loader on each element 1 .. #array in order, stopping at the
// first that fails.
int LoadSoundArray(lua_State* L, const char* name, int (*load)(lua_State*))
{
	if (!lua_istable(L, 1))
		return SoundLoaderFailed(L, name, kNotAnArray);
	const lua_Integer count = lua_Integer(lua_rawlen(L, 1));
	for (lua_Integer i = 1; i <= count; ++i) {
		const int top = lua_gettop(L);
		lua_rawgeti(L, 1, i);
		const int results = load(L);
		// The loader's result is already on top of the stack. Elements loaded before the failing
		// one stay loaded.
		if (results)
			return results;
		// Drops the element, so the stack does not grow with the array.
		lua_settop(L, top);
	}
	return 0;
}

int l_LoadSoundType(lua_State* L) { return LoadSoundTypeAtTop(L); }
int l_LoadSoundTypes(lua_State* L) { return LoadSoundArray(L, kLoadSoundTypesName, LoadSoundTypeAtTop); }
int l_LoadSoundBank(lua_State* L) { return LoadSoundBankAtTop(L); }
int l_LoadSoundBanks(lua_State* L) { return LoadSoundArray(L, kLoadSoundBanksName, LoadSoundBankAtTop); }

// (path): nothing, whether or not the file could be read.
int l_LoadSoundMetadata(lua_State* L)
{
	// Numbers pass because lua_tostring converts them. A bad argument returns a text here, not
	// true as in the other loaders.
	const int kind = lua_type(L, 1);
	if (kind != LUA_TSTRING && kind != LUA_TNUMBER) {
		LuaReportArgError(L, kLoadSoundMetadataName, kNotAPath, 1);
		lua_pushstring(L, kNoFile);
		return 1;
	}
	MOR::LoadSoundMetadataFile(lua_tostring(L, 1));
	return 0;
}

LuaModuleRegistration s_luaSoundRegistration("luaSound", RegisterLuaSound);

// The output library's module "soundXAudio": its variables are registered
// by their definitions; the table is only looked up.
void RegisterSoundXAudio(lua_State* L)
{
	LuaGetGlobalTable(L, "const");
	lua_pop(L, 1);
}
LuaModuleRegistration s_soundXAudioRegistration("soundXAudio", RegisterSoundXAudio);

} // namespace

// The functions go into the table fetched with a null name, the constants into "const". Each table
// is popped after use, so the stack ends at the level it started from.
void RegisterLuaSound(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"LoadSoundType", l_LoadSoundType},
		{"LoadSoundTypes", l_LoadSoundTypes},
		{"LoadSoundBank", l_LoadSoundBank},
		{"LoadSoundBanks", l_LoadSoundBanks},
		{"LoadSoundMetadata", l_LoadSoundMetadata},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
	RegisterLuaSoundVolume(L);
	RegisterLuaSoundPlay(L);
	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, kScriptMaxVolume);
	lua_setfield(L, -2, "MaxVolume");
	lua_pushinteger(L, kScriptVolumeScale);
	lua_setfield(L, -2, "VolumeScale");
	lua_pop(L, 1);
}

} // namespace VEX

// The shared library's functions that reach the system and the file
// systems: paths and mounts, the application's and the machine's facts,
// the language settings, the hardware description, file copies, the
// texture probe and the process's own usage.
//
// Bad arguments are reported ("%s: %s" with the function's name), never
// raised, and answered with the fallback each function names; mount
// operations return the file system's failure text.
#include "MOR/core/appStartup.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/system/crSystem.h"
#include "MOR/system/crVideoDriver.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/script/luaState.h"
#include "platform/sysinfo.h"

#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

namespace VEX {

// Answers script calls about paths, mounts, the machine and the process by reading arguments from
// the Lua stack, calling FS, MOR or platform, pushing the answers and returning how many were
// pushed. The three Register functions at the end bind these static functions to script names and
// have to run before a script can call them. Some calls share state that lasts for the whole
// process: the chosen voice language, the clock origin and the last processor-usage sample. The
// origin and the first sample are taken by static initialisers, so later readings are relative to
// start-up.
static void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// Reads exactly one text argument (a string or a pstr); false after the
// report.
static bool ReadOneText(lua_State* L, const char* name, std::string& text)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, text);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

// false on success, else the failure text.
static int PushFailure(lua_State* L, const char* error)
{
	// Success is false and failure is a non-empty truth value, so a script tests the result as an
	// error: "local err = MountFolder(...)" followed by "if err then".
	if (error)
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
	return 1;
}

static bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// --- Paths ------------------------------------------------------------------------------

static int l_SplitPath(lua_State* L)
{
	std::string path;
	if (!ReadOneText(L, "VEX::l_SplitPath", path)) {
		// Three empty strings keep the number of results the same as on success, so a script that
		// unpacks three values gets no nil.
		for (int i = 0; i < 3; ++i)
			lua_pushliteral(L, "");
		return 3;
	}
	// Index just after the last separator, where the file name starts; 0 means that the path has
	// no folder part.
	size_t nameAt = 0;
	for (size_t i = path.size(); i > 0; --i) {
		if (IsSeparator(path[i - 1])) {
			nameAt = i;
			break;
		}
	}
	// The last separator is dropped and a "/" put in its place, so "dir\x.txt" gives the folder
	// "dir/". Separators further left stay as written. For "/x" nameAt is 1, the kept part is
	// empty and the folder is "/".
	const std::string folder = nameAt ? path.substr(0, nameAt - 1) + "/" : "";
	const std::string file = path.substr(nameAt);
	// The dot is looked for in the file name alone, so a dotted folder such as "v1.2/readme" gives
	// no extension. The last dot counts and stays with the extension: "c.tar.gz" splits into
	// "c.tar" and ".gz", and ".cfg" into "" and ".cfg".
	const size_t dot = file.rfind('.');
	lua_pushlstring(L, folder.data(), folder.size());
	if (dot == std::string::npos) {
		lua_pushlstring(L, file.data(), file.size());
		lua_pushliteral(L, "");
	} else {
		lua_pushlstring(L, file.data(), dot);
		lua_pushlstring(L, file.data() + dot, file.size() - dot);
	}
	return 3;
}

static int l_GetPathDir(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 1, 0);
	std::string path;
	// Too many arguments are tested first, because status.message is only used when the reading
	// itself failed.
	if (count > 1 || !LuaReadArgsAt<1>(status, count, L, path)) {
		Report(L, "VEX::l_GetPathDir", count > 1 ? ErrInvalidArgCount : status.message);
		lua_pushliteral(L, "");
		return 1;
	}
	// Cuts after the last separator and keeps that separator as written, where SplitPath writes
	// "/": "a\b.txt" gives "a\". A path without a separator runs end down to 0 and gives the empty
	// string.
	size_t end = path.size();
	while (end > 0 && !IsSeparator(path[end - 1]))
		--end;
	lua_pushlstring(L, path.data(), end);
	return 1;
}

static int l_GetPathExt(lua_State* L)
{
	std::string path;
	if (!ReadOneText(L, "VEX::l_GetPathExt", path)) {
		lua_pushliteral(L, "");
		return 1;
	}
	// Walks back from the end and stops at whichever comes first, a dot or a separator. i is one
	// past the character looked at, so it is already the start of the extension: "x.tar.gz" gives
	// "gz", without the dot. "a.b/c" meets the separator first and gives "", as does "x.".
	for (size_t i = path.size(); i > 0; --i) {
		const char c = path[i - 1];
		if (c == '.') {
			lua_pushlstring(L, path.data() + i, path.size() - i);
			return 1;
		}
		if (IsSeparator(c))
			break;
	}
	lua_pushliteral(L, "");
	return 1;
}

static int l_CheckPathExt(lua_State* L)
{
	LuaArgsStatus status;
	std::string path, ext;
	LuaCheckArgs(status, L, path, ext);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_CheckPathExt", status);
		lua_pushboolean(L, 0);
		return 1;
	}
	// The extension is passed without its dot and compared with case. For "a.dds" and "dds", n is
	// 3, path[1] has to be the dot and the last three characters have to match. The size test
	// comes first because path.size() - n - 1 would wrap below zero for a path no longer than the
	// extension.
	const size_t n = ext.size();
	lua_pushboolean(L, path.size() > n && path[path.size() - n - 1] == '.' &&
						   path.compare(path.size() - n, n, ext) == 0);
	return 1;
}

static int l_SlashTerminate(lua_State* L)
{
	std::string path;
	if (const char* error = LuaReadArg(L, 1, path)) {
		// LuaReadArg's own error describes a bad value; with an empty stack the count message is
		// reported instead. Either way the script gets no result.
		Report(L, "VEX::l_SlashTerminate", lua_gettop(L) == 0 ? ErrInvalidArgCount : error);
		return 0;
	}
	// An empty path stays empty, since adding a slash would turn it into the root. A closing
	// backslash counts as a terminator and is kept.
	if (!path.empty() && !IsSeparator(path.back()))
		path += '/';
	lua_pushlstring(L, path.data(), path.size());
	return 1;
}

static int l_ConvertToOSPath(lua_State* L)
{
	std::string path;
	// Unlike most path functions here, this one makes no report: an unreadable or empty path
	// answers "" and false. The second result is the failure text when the lookup fails, and false
	// otherwise.
	if (LuaReadArg(L, 1, path) || path.empty()) {
		lua_pushliteral(L, "");
		lua_pushboolean(L, 0);
		return 2;
	}
	std::string native;
	bool exists = false;
	// Existence is checked before the path is converted, so a missing file answers kFileNotFound
	// and GetFullPath runs only for a file that was found. The first error that occurs is the one
	// returned.
	const char* error = FS::FileExists(path.c_str(), &exists);
	if (!error && !exists)
		error = FS::kFileNotFound;
	if (!error)
		error = FS::GetFullPath(path.c_str(), &native);
	if (error) {
		lua_pushliteral(L, "");
		lua_pushstring(L, error);
		return 2;
	}
	lua_pushlstring(L, native.data(), native.size());
	lua_pushboolean(L, 0);
	return 2;
}

// --- Mounts -----------------------------------------------------------------------------

// The flags and label of MountFolder's options: words found anywhere in
// the text, and the label after "label:".
static uint32_t FolderMountFlags(const std::string& options, std::string& label)
{
	const auto has = [&](const char* word) { return options.find(word) != std::string::npos; };
	// The priority number and the mf flags share one 32-bit word. With
	// "priority:high,create,label:mods" the result is 100 | FS::mfCreate and the label is "mods".
	// With both priority words present the very high one wins.
	uint32_t flags = has("priority:veryhigh") ? 1000 : has("priority:high") ? 100 : 0;
	if (has("write"))
		flags |= FS::mfWrite;
	if (has("readonly"))
		flags |= FS::mfReadOnly;
	if (has("create"))
		flags |= FS::mfCreate;
	if (has("seethrough"))
		flags |= FS::mfSeeThrough;
	// The label takes everything after "label:" (6 characters) to the end of the text, so it has
	// to be the last option. Without it the caller's label is left as it was.
	if (const size_t at = options.find("label:"); at != std::string::npos)
		label = options.substr(at + 6);
	return flags;
}

static int l_MountFolder(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 3, 2);
	std::string path, folder, options;
	// The path and the folder are required. Without options the text stays empty, which gives
	// flags of 0 and an empty label.
	if (count < 2 || !LuaReadArgsAt<1>(status, count, L, path, folder, options)) {
		LuaReportArgs(L, "VEX::l_MountFolder", status);
		return 0;
	}
	std::string label;
	const uint32_t flags = FolderMountFlags(options, label);
	// The argument order changes here: scripts pass path, folder, options, while FS::MountFolder
	// takes path, flags, label, folder.
	return PushFailure(L, FS::MountFolder(path.c_str(), flags, label.c_str(), folder.c_str()));
}

static int l_MountPack(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 4, 2);
	std::string path, pack, options;
	int64_t memory = 0;
	// The options and the memory figure may be left out and then stay empty and 0. The options
	// text goes to FS::MountPack unparsed, unlike the one for MountFolder.
	if (count < 2 || !LuaReadArgsAt<1>(status, count, L, path, pack, options, memory)) {
		LuaReportArgs(L, "VEX::l_MountPack", status);
		return 0;
	}
	return PushFailure(L, FS::MountPack(path.c_str(), pack.c_str(), options.c_str(), uint32_t(memory)));
}

static int l_MountsByPath(lua_State* L)
{
	std::string path;
	if (!ReadOneText(L, "VEX::l_MountsByPath", path)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	// The path is given a closing separator before the lookup, so "data" and "data/" ask the same
	// question. An empty path becomes "/" here, where SlashTerminate would leave it empty.
	if (path.empty() || !IsSeparator(path.back()))
		path += '/';
	lua_pushinteger(L, FS::MountsByPath(path.c_str()));
	return 1;
}

static int l_MountsByLabel(lua_State* L)
{
	std::string label;
	if (!ReadOneText(L, "VEX::l_MountsByLabel", label)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, FS::MountsByLabel(label.c_str()));
	return 1;
}

// Unmounts every mount point the call finds, the most recent first: false
// when at least one went, else "Mount Not Found".
static int UnmountEvery(lua_State* L, const char* name, const char* (*unmount)(const char*))
{
	std::string key;
	if (!ReadOneText(L, name, key))
		return 0;
	bool removed = false;
	// One call removes one mount, and how many share the key is not known beforehand, so the call
	// is repeated until it answers kMountNotFound. That answer is recognised by its text, not by
	// its pointer.
	for (;;) {
		const char* result = unmount(key.c_str());
		if (result && strcmp(result, FS::kMountNotFound) == 0)
			break;
		removed = true;
	}
	return PushFailure(L, removed ? nullptr : FS::kMountNotFound);
}

static int l_UnmountByPath(lua_State* L) { return UnmountEvery(L, "VEX::l_UnmountByPath", FS::UnmountByPath); }
static int l_UnmountByLabel(lua_State* L) { return UnmountEvery(L, "VEX::l_UnmountByLabel", FS::UnmountByLabel); }

static int l_DeleteFolderTree(lua_State* L)
{
	std::string path;
	if (!ReadOneText(L, "VEX::l_DeleteFolderTree", path))
		return 0;
	bool exists = false;
	// An empty path, a failed lookup and a missing folder all answer false, the same as a
	// completed deletion, and FS::DeleteFolderTree is not called.
	if (path.empty() || FS::FileExists(path.c_str(), &exists) || !exists)
		return PushFailure(L, nullptr);
	return PushFailure(L, FS::DeleteFolderTree(path.c_str()));
}

// Does nothing and gives no result; the name stays registered so that scripts calling it do not
// fail on a nil value.
static int l_PrintFSStructure(lua_State*) { return 0; }

// --- Application and machine ------------------------------------------------------------

static int l_GetExecDirectory(lua_State* L)
{
	lua_pushstring(L, MOR::GetExecDirectory());
	return 1;
}

static int l_GetExecName(lua_State* L)
{
	lua_pushstring(L, MOR::GetExecFilename());
	return 1;
}

static int l_GetCWD(lua_State* L)
{
	lua_pushstring(L, MOR::GetCurrentDirectory());
	return 1;
}

static int l_GetAppId(lua_State* L)
{
	lua_pushstring(L, AppName.c_str());
	return 1;
}

static int l_GetAppName(lua_State* L)
{
	// Despite the script name, this is the user folder's name; AppName itself is what GetAppId
	// returns.
	lua_pushstring(L, UserFolderName().c_str());
	return 1;
}

static int l_GetOSVersion(lua_State* L)
{
	const platform::OsVersion version = platform::ReadOsVersion();
	// Three separate results in the order major, minor, build, not one text.
	lua_pushinteger(L, version.m_major);
	lua_pushinteger(L, version.m_minor);
	lua_pushinteger(L, version.m_build);
	return 3;
}

static int l_GetMachineID(lua_State* L)
{
	lua_pushstring(L, MOR::GetMachineID());
	return 1;
}

static int l_SaveLanguageOption(lua_State* L)
{
	std::string language;
	// Passes the choice to WriteLanguageOption and does not call SetLanguage; a script that also
	// wants to switch now calls SetLanguage itself.
	if (ReadOneText(L, "VEX::l_SaveLanguageOption", language))
		WriteLanguageOption(language.c_str());
	return 0;
}

static int l_GetAppCmdLine(lua_State* L)
{
	if (CommandLineArgs.joined)
		lua_pushstring(L, CommandLineArgs.joined);
	else
		lua_pushnil(L);
	return 1;
}

static int l_GetAppCmdParams(lua_State* L)
{
	const CommandLine& args = CommandLineArgs;
	// Both sizes are only hints for the allocation. The entries keep their C positions, so argv[0]
	// lands at key 0, which ipairs and the # operator do not count.
	lua_createtable(L, 0, args.argc);
	for (int i = 0; i < args.argc; ++i) {
		// A null argument is skipped without moving the later ones down, which leaves a gap at its
		// key.
		if (!args.argv[i])
			continue;
		lua_pushstring(L, args.argv[i]);
		lua_rawseti(L, -2, i);
	}
	return 1;
}

static int l_HasAppCmdParam(lua_State* L)
{
	std::string param;
	if (!ReadOneText(L, "VEX::l_HasAppCmdParam", param))
		return 0;
	const CommandLine& args = CommandLineArgs;
	bool found = false;
	// The whole argument has to match, without regard to case: "-Log" finds "-log" but not
	// "-log=1". The search starts at argv[0] and ends at the first match.
	for (int i = 0; i < args.argc && !found; ++i)
		found = args.argv[i] && strcasecmp(args.argv[i], param.c_str()) == 0;
	lua_pushboolean(L, found);
	return 1;
}

// --- Language --------------------------------------------------------------------------

static std::string s_voiceLanguage;

// Gives the stored choice as it is, possibly empty; only the script function l_GetVoiceLanguage
// falls back to the text language. The reference shows later changes made by SetVoiceLanguage.
const std::string& GetVoiceLanguage() { return s_voiceLanguage; }

static int l_GetSystemLanguage(lua_State* L)
{
	lua_pushstring(L, MOR::GetUserLanguage().c_str());
	return 1;
}

static int l_GetLanguage(lua_State* L)
{
	lua_pushstring(L, GetLanguage().c_str());
	return 1;
}

static int l_SetLanguage(lua_State* L)
{
	const int type = lua_type(L, 1);
	// The type test comes first because lua_tostring gives null for other types; such values
	// answer false without reaching SetLanguage.
	lua_pushboolean(L, (type == LUA_TSTRING || type == LUA_TNUMBER) && SetLanguage(lua_tostring(L, 1)));
	return 1;
}

static int l_GetVoiceLanguage(lua_State* L)
{
	lua_pushstring(L, (s_voiceLanguage.empty() ? GetLanguage() : s_voiceLanguage).c_str());
	return 1;
}

static int l_SetVoiceLanguage(lua_State* L)
{
	const int type = lua_type(L, 1);
	// Other types are ignored without a report and keep the earlier choice. An empty string clears
	// it, so GetVoiceLanguage follows GetLanguage again.
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		s_voiceLanguage = lua_tostring(L, 1);
	return 0;
}

static int l_GetSystemDateFormat(lua_State* L)
{
	lua_pushstring(L, MOR::GetUserDateFormat().c_str());
	return 1;
}

// --- Hardware ---------------------------------------------------------------------------

static void SetField(lua_State* L, const char* key, const std::string& value)
{
	// The table has to be on top of the stack on entry. Pushing the value moves it to -2, and
	// lua_setfield pops the value, so the table is on top again for the next field.
	lua_pushlstring(L, value.data(), value.size());
	lua_setfield(L, -2, key);
}

// The overload for numbers, with the same stack rule as the one for text.
static void SetField(lua_State* L, const char* key, lua_Integer value)
{
	lua_pushinteger(L, value);
	lua_setfield(L, -2, key);
}

static int l_GetHardwareInfo(lua_State* L)
{
	LuaArgsStatus status;
	std::string api;
	int32_t index = 0;
	LuaCheckArgs(status, L, api, index);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_GetHardwareInfo", status);
		return 0;
	}
	const MOR::ProcessorInfo cpu = MOR::GetProcessorInfo();
	// Room for the eleven possible fields: four for the processor, and seven for the adapter and
	// its driver. The processor fields are always filled; the others are missing when the
	// interface has no adapter list or the list is empty.
	lua_createtable(L, 0, 11);
	SetField(L, "cpuName", cpu.m_name);
	SetField(L, "cpuMhz", cpu.m_mhz);
	SetField(L, "cpuThreads", cpu.m_logicalProcessors);
	SetField(L, "cpuCores", cpu.m_physicalCores);
	// Of the graphics interfaces ("d3d12", "d3d11", "gnm", "agc", "NVN") only
	// the first has an adapter list.
	if (strcasecmp(api.c_str(), "d3d12") != 0)
		return 1;
	const std::vector<MOR::GpuAdapterFacts> adapters = MOR::GetGpuAdapters();
	if (adapters.empty())
		return 1;
	// An index outside the list falls back to the first adapter: with two adapters, 5 and -1 both
	// give entry 0. The sign is tested before the cast, which would turn a negative index into a
	// huge one.
	const MOR::GpuAdapterFacts& adapter = adapters[index < 0 || size_t(index) >= adapters.size() ? 0 : size_t(index)];
	SetField(L, "gpu", adapter.m_name);
	// The vendor goes above the low 16 bits and the device into them: 0x1234 and 0x5678 give
	// 0x12345678. Widening to lua_Integer first keeps a vendor of 0x8000 or more from overflowing
	// 32-bit arithmetic.
	SetField(L, "gpuDeviceId", lua_Integer(adapter.m_vendorId) * 65536 + adapter.m_deviceId);
	// The shift divides by 1048576, so 8589934592 becomes 8192.
	SetField(L, "videomem", lua_Integer(adapter.m_videoMemory >> 20));
	SetField(L, "deviceApi", api);
	MOR::VideoDriverInfo driver;
	MOR::ReadVideoDriverInfo(driver, adapter.m_vendorId, adapter.m_deviceId);
	// The version is the one driver field that may be missing: it is set only when the driver's
	// values contain it.
	if (const auto it = driver.m_values.find("DriverVersion"); it != driver.m_values.end())
		SetField(L, "videoDriverVersion", it->second);
	SetField(L, "videoDriverProvider", driver.GetProviderName());
	SetField(L, "videoDriverPackageVersion", driver.ParseDriverVersion());
	return 1;
}

// --- Files, rights and textures -------------------------------------------------------

static int l_CopyFile(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 4, 2);
	std::string source, target, method;
	if (count < 2 || !LuaReadArgsAt<1>(status, count, L, source, target, method)) {
		LuaReportArgs(L, "VEX::l_CopyFile", status);
		return 0;
	}
	// An absent or unknown method leaves the kind at 0. "raw" does so too, but is passed on
	// separately as its own flag in the FS::CopyFile call.
	int32_t kind = 0;
	if (method == "lz4hc")
		kind = FS::ckLZ4HC;
	else if (method == "lz4")
		kind = FS::ckLZ4;
	else if (method == "zstd")
		kind = FS::ckZstd;
	lua_Integer level = 0;
	// The level is read by hand instead of with the other arguments, so a value that is not
	// numeric is ignored and leaves 0, without a report. A numeric string is accepted.
	if (count >= 4 && lua_isnumber(L, 4))
		level = lua_tointeger(L, 4);
	return PushFailure(L, FS::CopyFile(source.c_str(), target.c_str(), method == "raw", kind, int32_t(level)));
}

static int l_IsUserAdmin(lua_State* L)
{
	lua_pushboolean(L, platform::IsUserAdmin());
	return 1;
}

// Classifies an image by its colours: 0 when it cannot be read, decoded or converted, 1 when at
// least two pixels differ, 2 when all have one colour other than white, 3 when all are white.
int32_t GetTextureType(const char* path)
{
	MOR::RCPtr<MOR::IBlock> file;
	// The file calls return an error text or null, so a true result means failure.
	if (FS::OpenFileForRead(path, file))
		return 0;
	std::string bytes(size_t(file->GetSize()), '\0');
	if (file->Read(0, bytes.data(), bytes.size()))
		return 0;
	MOR::TImageData image;
	MOR::DecodeImage(bytes.data(), bytes.size(), image);
	// Only the first level of the first image is examined. Requiring a positive width and height
	// also guarantees that pixels[0] exists further down.
	if (image.width <= 0 || image.height <= 0 || !image.level[0][0].pixels)
		return 0;
	const size_t count = size_t(image.width) * size_t(image.height);
	std::vector<uint32_t> pixels(count);
	// Whatever the source format, the pixels are brought to four 8-bit channels in rows of width *
	// 4 bytes without padding, so each pixel can be compared as one 32-bit value.
	if (MOR::ConvertPixels(image.width, image.height, uint32_t(image.format), image.level[0][0].pitch,
						   image.level[0][0].pixels, MOR::fmt_unorm8_c4, image.width * 4, pixels.data()))
		return 0;
	// Colours are compared without alpha (the first byte in memory is red).
	const uint32_t first = pixels[0] & 0x00FFFFFF;
	// The first difference settles the answer. Pixels 0x80FFFFFF and 0xFFFFFFFF differ only in
	// alpha, both mask to 0x00FFFFFF and count as the same white, giving 3.
	for (uint32_t pixel : pixels)
		if ((pixel & 0x00FFFFFF) != first)
			return 1;
	return first == 0x00FFFFFF ? 3 : 2;
}

static int l_GetTextureType(lua_State* L)
{
	LuaArgsStatus status;
	std::string path;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_GetTextureType", status);
		return 0;
	}
	lua_pushinteger(L, GetTextureType(path.c_str()));
	return 1;
}

// --- Allocation statistics, the clock and the network -------------------------------

static int l_SaveAllocStats(lua_State* L)
{
	// The path is checked so that a wrong call is still reported, but MOR::SaveAllocStats takes no
	// argument and does not receive it.
	LuaArgsStatus status;
	std::string path;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_SaveMemAllocStats", status);
		return 0;
	}
	MOR::SaveAllocStats(); // no recorder is kept in this configuration: nothing is written
	return 0;
}

static int l_ResetAllocStats(lua_State*)
{
	MOR::ResetAllocStats();
	return 0;
}

// The clock origin: the process's start, taken by a static initialiser.
static const uint64_t s_clockOrigin = MOR::GetPreciseTicks(1000);

static int l_GetClock(lua_State* L)
{
	// The difference is cut to 32 bits and read as signed, so after 2147483647 the clock goes on
	// at -2147483648.
	lua_pushinteger(L, int32_t(uint32_t(MOR::GetPreciseTicks(1000) - s_clockOrigin)));
	return 1;
}

static int l_IsThereInternetConnection(lua_State* L)
{
	lua_pushboolean(L, platform::HasNetworkConnection());
	return 1;
}

// --- Process usage --------------------------------------------------------------------

namespace {
// The previous sample of CurProcessCpuUsage, one for the process, taken at
// start-up.
struct CpuSample {
	// Guards all the fields below, which callers on different threads would otherwise read and
	// replace halfway.
	std::mutex m_lock;
	uint64_t m_system = platform::ReadSystemTime();
	uint64_t m_kernel = 0, m_user = 0;
	// The last computed percentage, answered again when a call cannot take a new sample.
	int64_t m_result = 0;
	const double m_processors = platform::UsableProcessorCount();

	// Takes the starting times, so the first script call measures the span since start-up.
	CpuSample() { platform::ReadProcessTimes(&m_kernel, &m_user); }
};
CpuSample s_cpuSample;
} // namespace

static int l_CurProcessCpuUsage(lua_State* L)
{
	CpuSample& sample = s_cpuSample;
	std::lock_guard lock(sample.m_lock);
	const uint64_t now = platform::ReadSystemTime();
	uint64_t kernel, user;
	// An unchanged system time would make the division below divide by zero, and a failed reading
	// leaves kernel and user unset. In both cases the old sample and result stand.
	if (now != sample.m_system && platform::ReadProcessTimes(&kernel, &user)) {
		const double used = double(kernel - sample.m_kernel) + double(user - sample.m_user);
		// Processor time used, divided by the time passed and by the usable processors: 400 units
		// used over 200 passed on 4 processors give 400 / 200 / 4 * 100 = 50. The cast drops the
		// fraction.
		sample.m_result = int64_t(used / double(int64_t(now - sample.m_system)) / sample.m_processors * 100);
		// The three times are replaced together, so the next call covers exactly the span since
		// this one. All callers share that span: a second caller shortens it for the first.
		sample.m_system = now;
		sample.m_kernel = kernel;
		sample.m_user = user;
	}
	lua_pushinteger(L, sample.m_result);
	return 1;
}

static int l_CurProcessMemUsage(lua_State* L)
{
	const uint64_t bytes = platform::ReadPrivateBytes();
	lua_Integer divisor = 0;
	// The optional divisor sets the unit: 52428800 bytes with 1048576 give 50. A missing, zero,
	// negative or non-integer divisor gives plain bytes.
	if (lua_type(L, 1) == LUA_TNUMBER || lua_type(L, 1) == LUA_TSTRING)
		divisor = lua_tointeger(L, 1);
	lua_pushinteger(L, lua_Integer(divisor > 0 ? bytes / uint64_t(divisor) : bytes));
	return 1;
}

// --- Registration -------------------------------------------------------------------

void RegisterProcessUsageFunctions(lua_State* L)
{
	// Sets the two globals directly with lua_register, apart from the tables used by the other two
	// Register functions, so they can be registered alone.
	lua_register(L, "CurProcessCpuUsage", l_CurProcessCpuUsage);
	lua_register(L, "CurProcessMemUsage", l_CurProcessMemUsage);
}

void RegisterSystemFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"CopyFile", l_CopyFile},
		{"IsUserAdmin", l_IsUserAdmin},
		{"GetTextureType", l_GetTextureType},
		{"SaveAllocStats", l_SaveAllocStats},
		{"ResetAllocStats", l_ResetAllocStats},
		{"GetClock", l_GetClock},
		{"IsThereInternetConnection", l_IsThereInternetConnection},
		{nullptr, nullptr},
	};
	// The table is pushed, filled from the list up to its null entry, and popped, which leaves the
	// stack as it was found.
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

void RegisterPathAndAppFunctions(lua_State* L)
{
	// Each entry pairs the script's name with its function; the null pair ends the list, and
	// luaL_setfuncs would read past the array without it.
	static const luaL_Reg functions[] = {
		{"MountFolder", l_MountFolder},
		{"MountPack", l_MountPack},
		{"MountsByPath", l_MountsByPath},
		{"MountsByLabel", l_MountsByLabel},
		{"UnmountByPath", l_UnmountByPath},
		{"UnmountByLabel", l_UnmountByLabel},
		{"DeleteFolderTree", l_DeleteFolderTree},
		{"PrintFSStructure", l_PrintFSStructure},
		{"SlashTerminate", l_SlashTerminate},
		{"ConvertToOSPath", l_ConvertToOSPath},
		{"GetExecDirectory", l_GetExecDirectory},
		{"GetCWD", l_GetCWD},
		{"GetAppName", l_GetAppName},
		{"GetAppId", l_GetAppId},
		{"GetExecName", l_GetExecName},
		{"GetOSVersion", l_GetOSVersion},
		{"SaveLanguageOption", l_SaveLanguageOption},
		{"GetMachineID", l_GetMachineID},
		{"GetAppCmdLine", l_GetAppCmdLine},
		{"GetAppCmdParams", l_GetAppCmdParams},
		{"HasAppCmdParam", l_HasAppCmdParam},
		{"SplitPath", l_SplitPath},
		{"CheckPathExt", l_CheckPathExt},
		{"GetPathExt", l_GetPathExt},
		{"GetPathDir", l_GetPathDir},
		{"GetSystemLanguage", l_GetSystemLanguage},
		{"GetLanguage", l_GetLanguage},
		{"GetSystemDateFormat", l_GetSystemDateFormat},
		{"GetVoiceLanguage", l_GetVoiceLanguage},
		{"SetLanguage", l_SetLanguage},
		{"SetVoiceLanguage", l_SetVoiceLanguage},
		{"GetHardwareInfo", l_GetHardwareInfo},
		{nullptr, nullptr},
	};
	LuaGetGlobalTable(L, nullptr);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX

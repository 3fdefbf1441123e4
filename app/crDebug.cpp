/*
 * Sets up the process's log and the paths that crash handling needs, and gives scripts access to
 * the log. Init fills s_state, prunes old logs, opens a new file named after the executable and
 * the time, and writes a block about the program, the hardware and the system. The crash report
 * code reads the paths through the getters and takes an empty dump path to mean that Init has not
 * run. The script functions at the end are registered as Lua globals through a static module
 * registration.
 */
#include "app/crDebug.h"

#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/core/crWildcard.h"
#include "VEX/script/luaArgs.h"
#include "VEX/serial/luaPStr.h"
#include "app/crash/appAssert.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "app/crash/crCrashReport.h"
#include "app/crash/crMapFile.h"
#include "MOR/system/crSystem.h"
#include "platform/d3d12/d3d12vk.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"
#include "lua.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace Debug {

namespace {

// Init prunes before it opens the new log, so 21 can be there afterwards.
constexpr size_t kKeptLogs = 20;

// The log state: filled once by Init on the main thread, read afterwards.
struct LogState {
	char m_logFolder[1024];
	char m_crashFolder[1024];
	std::string m_logFilePath;
	char m_exePath[1024];
	char m_exeDirectory[1024];
	char m_exeFileName[1024];
	char m_mapFileName[1024];
	std::string m_crashDump, m_crashLog, m_crashHandlerLog;
};
LogState s_state;

// Text beyond 1023 characters is cut; the result always ends with a zero.
void Copy(char (&out)[1024], const std::string& text) { snprintf(out, sizeof out, "%s", text.c_str()); }

// A folder made here, or there already.
bool MakeFolder(const char* path)
{
	const platform::FsError error = platform::CreateFolder(path);
	return error == platform::FsError::None || error == platform::FsError::AlreadyExists;
}

// The log buffer goes first; the C streams are flushed only when that call returns nonzero.
void FlushToDisk()
{
	if (FlushLog() != 0) {
		if (FILE* file = MOR::GetLogFile())
			fflush(file);
		fflush(stdout);
	}
}

// The name is appended to m_logFolder as it stands, so that folder must already end in '/'.
bool OpenLogFile(const char* name)
{
	MOR::CreateFolderTree(MOR::GetUserFolder(MOR::UserFolder::AppData).c_str());
	MakeFolder(s_state.m_logFolder);
	s_state.m_logFilePath = std::string(s_state.m_logFolder) + name;
	FILE* file = fopen(s_state.m_logFilePath.c_str(), "w");
	if (!file) {
		printf("Log file could not be created %s: %s", s_state.m_logFilePath.c_str(), strerror(errno));
		return false;
	}
	MOR::SetLogFile(file);
	return true;
}

void WriteStartupBlock()
{
	using MOR::LogDebug;
	if (!LogDebug.m_enabled)
		return;
	const uint32_t stamp = GetExeTimestamp();
	const time_t stampTime = time_t(stamp);
	char date[64] = "";
	if (const char* text = ctime(&stampTime))
		snprintf(date, sizeof date, "%s", text);
	// ctime ends its text with a newline, which would break the line in the log. If ctime gave
	// null, date is still empty here.
	date[strcspn(date, "\n")] = 0;
	LogDebug.Print("*** executable info\r\n");
	LogDebug.Print("Timestamp:     \t%x\r\n", stamp);
	LogDebug.Print("Date:          \t%s\r\n", date);
	LogDebug.Print("Command line:  \t%s", MaskSecrets(VEX::CommandLineArgs).c_str());
	// GCC 12.3 is logged as 1203.
	LogDebug.Print("Compiler:      \t%i, %s\r\n", __GNUC__ * 100 + __GNUC_MINOR__, "GCC " __VERSION__);
	LogDebug.Print("\r\n");
	LogDebug.Print("\r\n");

	const MOR::ProcessorInfo cpu = MOR::GetProcessorInfo();
	uint64_t memory = 0, freeBytes = 0;
	uint32_t load = 0;
	platform::ReadMemoryInfo(&memory, &load);
	const std::string userFolder = MOR::GetUserFolder(MOR::UserFolder::AppData);
	MOR::CreateFolderTree(userFolder.c_str());
	platform::ReadDiskFree(userFolder.c_str(), &freeBytes);
	constexpr uint64_t kMB = 1024 * 1024;
	LogDebug.Print("*** hardware info\r\n");
	LogDebug.Print("CPU name      \t%s\r\n", cpu.m_name.c_str());
	LogDebug.Print("CPU MHz       \t%d\r\n", cpu.m_mhz);
	LogDebug.Print("CPU cores     \t%d/%d\r\n", cpu.m_physicalCores, cpu.m_logicalProcessors);
	// Memory is rounded up and free disk space further down is rounded down: one byte over 100 MB
	// shows as 101 here and as 100 there.
	LogDebug.Print("Phys. Memory   \t%u MBytes\r\n", uint32_t((memory + kMB - 1) / kMB));
	LogDebug.Print("Memory In Use  \t%u%%\r\n", load);
	LogDebug.Print("Disk Free      \t%u MBytes\r\n", uint32_t(freeBytes / kMB));
	LogDebug.Print("\r\n");
	LogDebug.Print("\r\n");

	const platform::OsVersion os = platform::ReadOsVersion();
	LogDebug.Print("*** OS info\r\n");
	LogDebug.Print("OS:            \t%s\r\n", MOR::GetOSName());
	LogDebug.Print("Version:       \t%d.%d.%d %s\r\n", os.m_major, os.m_minor, os.m_build & 0xFFFF, os.m_extra.c_str());
	LogDebug.Print("\r\n");
	LogDebug.Print("\r\n");
}

// Finds the words anywhere in the name and in any case, so "-AuthToken" matches, and so does
// "-author".
bool NamesASecret(const char* name, size_t length)
{
	static const char* const kWords[] = {"password", "passwd", "token", "ticket", "auth"};
	const std::string lower = [&] {
		std::string s(name, length);
		// tolower is undefined for negative values, which a plain char can hold for non-ASCII
		// bytes; hence the cast.
		for (char& c : s)
			c = char(tolower((unsigned char)c));
		return s;
	}();
	for (const char* word : kWords)
		if (lower.find(word) != std::string::npos)
			return true;
	return false;
}

} // namespace

// Rebuilds the command line for the log with secret values replaced. A value can follow its switch
// after '=' or as the next argument: "game -token abc -password=x -w" becomes "game -token ***
// -password=*** -w". maskNext carries the second case over to the next round of the loop.
std::string MaskSecrets(const VEX::CommandLine& args)
{
	std::string out;
	bool maskNext = false;
	for (int i = 0; i < args.argc; ++i) {
		const char* arg = args.argv[i];
		if (i > 0)
			out += ' ';
		if (maskNext && arg[0] != '-') {
			out += "***";
			maskNext = false;
			continue;
		}
		maskNext = false;
		if (const char* equals = strchr(arg, '='); equals && NamesASecret(arg, size_t(equals - arg))) {
			out.append(arg, size_t(equals - arg) + 1);
			out += "***";
			continue;
		}
		out += arg;
		maskNext = arg[0] == '-' && !strchr(arg, '=') && NamesASecret(arg, strlen(arg));
	}
	return out;
}

// tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024 and 01. The name has to
// begin with the executable's name and '-' and end in ".log", because Init's pruning pattern for
// the temporary folder matches exactly that.
std::string FormatLogFileName(const char* exeFileName, const std::tm& local, uint32_t timestamp)
{
	char name[1200];
	snprintf(name, sizeof name, "%s%s-%d%02d%02d-%02d.%02d.%02d-%08x.log", "", exeFileName, local.tm_year + 1900,
			 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, timestamp);
	return name;
}

// "Game.EXE" gives "Game.map", as the dot is kept and the last three letters are replaced; "game"
// gives "game.map".
std::string MapFileName(const char* exeFileName)
{
	std::string name = exeFileName;
	if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
		return name.replace(name.size() - 3, 3, "map");
	return name + ".map";
}

void PruneOldLogs(const char* folder, size_t keep, const char* pattern)
{
	struct Log {
		std::string name;
		int64_t created, modified;
	};
	struct Listing {
		const char* pattern;
		std::vector<Log> logs;
	} listing{pattern, {}};
	// The callback only collects names; files are deleted after the listing has ended, so the
	// folder does not change while it is being read.
	platform::ListFolder(
		folder,
		[](void* context, const char* name, const platform::FileInfo& info) {
			Listing& listing = *static_cast<Listing*>(context);
			if (!info.m_folder && MOR::MatchWildcard(listing.pattern, name))
				listing.logs.push_back({name, info.m_creationTime, info.m_modificationTime});
		},
		&listing);
	std::vector<Log>& logs = listing.logs;
	// Also protects the subtraction in the delete loop: the sizes are unsigned, and fewer logs
	// than keep would wrap to a huge count.
	if (logs.size() <= keep)
		return;
	// Creation times count in whole seconds: ties go by modification time,
	// then by name, so the order never depends on the listing's.
	std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) {
		if (a.created != b.created)
			return a.created < b.created;
		if (a.modified != b.modified)
			return a.modified < b.modified;
		return a.name < b.name;
	});
	std::string path = folder;
	if (!path.empty() && path.back() != '/')
		path += '/';
	// The oldest come first: with 22 logs and keep at 20, entries 0 and 1 are deleted.
	for (size_t i = 0; i < logs.size() - keep; ++i)
		platform::DeleteFile((path + logs[i].name).c_str());
}

// VEX::CommandLineArgs must be filled before this call, as the "-stdout" switch and the start-up
// block read it. The LatestCrash paths are set ahead of the early returns, so crash handling has
// its folder even when no log file can be opened.
void Init(const char* logFolder, const char* crashFolder)
{
	if (VEX::HasArgument(VEX::CommandLineArgs, "-stdout"))
		MOR::SetLogStdoutEcho(true);
	// The validation layer's reports (MIRT_VK_VALIDATION=1) belong with the
	// run's other errors.
	platform::vkgpu::SetValidationSink(
		[](const char* message) { MOR::LogDebug.Print("vulkan validation: %s", message); });
	Copy(s_state.m_logFolder, logFolder);
	Copy(s_state.m_crashFolder, crashFolder);
	GetUserName(); // read now: the crash path must not look it up

	const std::string latestCrash = MOR::GetUserFolder(MOR::UserFolder::AppData) + "/LatestCrash/";
	MOR::CreateFolderTree(latestCrash.c_str());
	// All three files must share one folder: the crash report code derives that folder from the
	// dump path and looks for its markers there.
	s_state.m_crashDump = latestCrash + "default.dmp";
	s_state.m_crashLog = latestCrash + "default.log";
	s_state.m_crashHandlerLog = latestCrash + "crashhandler.log";

	MOR::ResetLogBuffer();

	const std::string exePath = platform::ExecutablePath();
	Copy(s_state.m_exePath, exePath);
	// "/opt/game/run" splits into "/opt/game/" and "run". Without a slash rfind gives npos, and
	// npos + 1 wraps to 0: the folder is empty and the whole text is the name.
	Copy(s_state.m_exeDirectory, exePath.substr(0, exePath.rfind('/') + 1));
	Copy(s_state.m_exeFileName, exePath.substr(exePath.rfind('/') + 1));
	Copy(s_state.m_mapFileName, MapFileName(s_state.m_exeFileName));

	if (MakeFolder(s_state.m_logFolder)) {
		PruneOldLogs(s_state.m_logFolder, kKeptLogs);
	} else {
		// The log goes straight into the temporary folder, which other
		// programs share: only this executable's own old logs are pruned.
		std::string temporary;
		if (!platform::GetTempFolder(&temporary))
			return;
		Copy(s_state.m_logFolder, temporary + "/");
		if (!MakeFolder(s_state.m_logFolder))
			return; // no log file, no start-up block
		PruneOldLogs(s_state.m_logFolder, kKeptLogs, (std::string(s_state.m_exeFileName) + "-*.log").c_str());
	}

	const time_t now = time(nullptr);
	std::tm local{};
	localtime_r(&now, &local);
	OpenLogFile(FormatLogFileName(s_state.m_exeFileName, local, GetExeTimestamp()).c_str());

	WriteStartupBlock();
	if (MOR::LogDebug.m_enabled) {
		MOR::LogDebug.Print("*** Debug::Init()\r\n");
		MOR::LogDebug.Print("\r\n");
		MOR::LogDebug.Print("\r\n");
	}
	// Pushes the start-up block out of the process's buffers now, so it is in the file even if the
	// run crashes soon after.
	FlushToDisk();
}

size_t FlushLog() { return MOR::FlushLogBuffer(); }

// The getters return pointers into s_state, not copies. Before Init they give empty texts, since
// static storage starts out zeroed.
const char* GetLogFilePath() { return s_state.m_logFilePath.c_str(); }
const char* GetLogFolder() { return s_state.m_logFolder; }
const char* GetCrashFolder() { return s_state.m_crashFolder; }
const char* GetExePath() { return s_state.m_exePath; }
const char* GetExeDirectory() { return s_state.m_exeDirectory; }
const char* GetExeFileName() { return s_state.m_exeFileName; }
const char* GetMapFileName() { return s_state.m_mapFileName; }
const char* GetCrashDumpPath() { return s_state.m_crashDump.c_str(); }
const char* GetCrashLogPath() { return s_state.m_crashLog.c_str(); }
const char* GetCrashHandlerLogPath() { return s_state.m_crashHandlerLog.c_str(); }

} // namespace Debug

// --- The script functions of module "crDebug" -------------------------------------

namespace VEX {

// Longer texts are replaced by "<TOO LONG STRING!>".
static constexpr size_t kMaxDebugPrint = 65278;

// A space is written only after a non-empty argument, so "a", "" and "b" print as "a b" with a
// single space.
static int l_DebugPrint(lua_State* L)
{
	const int n = lua_gettop(L);
	bool spaceDue = false;
	for (int i = 1; i <= n; ++i) {
		size_t length = 0;
		const char* text;
		const int type = lua_type(L, i);
		if (type == LUA_TSTRING || type == LUA_TNUMBER) {
			text = lua_tolstring(L, i, &length); // a number becomes a string in place
		} else if (LuaPStr* pstr = lua_topstr(L, i)) {
			text = pstr->m_pData;
			length = size_t(pstr->m_nLength);
		} else {
			text = luaL_tolstring(L, i, &length); // kept on the stack while used
		}
		if (MOR::LogDebug.m_enabled) {
			if (spaceDue)
				MOR::LogDebug.Write(" ", false);
			if (length > kMaxDebugPrint)
				MOR::LogDebug.Write("<TOO LONG STRING!>", false);
			else if (length > 0)
				MOR::LogDebug.Write(std::string(text, length).c_str(), false);
		}
		spaceDue = length > 0;
		// Drops the string that luaL_tolstring pushed, so the stack does not grow with the number
		// of arguments.
		lua_settop(L, n);
	}
	return 0;
}

static int l_GetLogFile(lua_State* L)
{
	lua_pushstring(L, Debug::GetLogFilePath());
	return 1;
}

static int l_FlushLogFile(lua_State*)
{
	if (Debug::FlushLog() != 0) {
		if (FILE* file = MOR::GetLogFile())
			fflush(file);
		fflush(stdout);
	}
	return 0;
}

// The last assert dialog's text and real time; nothing before the first.
static int l_GetLastError(lua_State* L)
{
	std::string text;
	int32_t time = 0;
	if (!MOR::GetLastAssert(&text, &time))
		return 0;
	lua_pushlstring(L, text.data(), text.size());
	lua_pushinteger(L, time);
	return 2;
}

static int l_ClearIgnoredErrors(lua_State*)
{
	MOR::ClearIgnoredErrors();
	return 0;
}

// Hex without padding: 0x1a2b gives "1a2b" here but "00001a2b" in the log file's name.
static int l_GetExeTimestamp(lua_State* L)
{
	char text[16];
	snprintf(text, sizeof text, "%x", Debug::GetExeTimestamp());
	lua_pushstring(L, text);
	return 1;
}

static int l_GetExeBuildVersion(lua_State* L)
{
	for (int i = 0; i < 3; ++i)
		lua_pushinteger(L, 1);
	return 3;
}

// ReadFunctionNameFromMap(map file, address, load address): nil and the short
// names of every symbol at the address's symbol, in sorted order; otherwise a
// single text: the argument reader's, "File Not Found" for a map that cannot
// be read, "Address not found!".
static int l_ReadFunctionNameFromMap(lua_State* L)
{
	LuaArgsStatus status;
	std::string path;
	int64_t address = 0, loadAddress = 0;
	LuaCheckArgs(status, L, path, address, loadAddress);
	if (!status.ok) {
		lua_pushstring(L, status.Text());
		return 1;
	}
	if (!MOR::MapFile::Parse(path.c_str(), uint64_t(loadAddress))) {
		MOR::MapFile::Free();
		lua_pushliteral(L, "File Not Found");
		return 1;
	}
	// The record belongs to the parsed map, so MapFile::Free may run only after the last name has
	// been read.
	const MOR::MapFile::TAddress* found = MOR::MapFile::Find(uint64_t(address));
	if (!found) {
		MOR::MapFile::Free();
		lua_pushliteral(L, "Address not found!");
		return 1;
	}
	lua_pushnil(L);
	lua_newtable(L);
	lua_Integer n = 0;
	// Symbols sharing an address are neighbours in the list, so the walk ends at the first
	// different address.
	for (const MOR::MapFile::TAddress* record = found; record && record->address == found->address;
		 record = record->next) {
		char name[128];
		MOR::MapFile::ShortName(record->name, name);
		lua_pushstring(L, name);
		lua_rawseti(L, -2, ++n);
	}
	MOR::MapFile::Free();
	return 2;
}

static void RegisterDebugFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"DebugPrint", l_DebugPrint},
		{"GetLogFile", l_GetLogFile},
		{"FlushLogFile", l_FlushLogFile},
		{"GetLastError", l_GetLastError},
		{"ClearIgnoredErrors", l_ClearIgnoredErrors},
		{"GetExeTimestamp", l_GetExeTimestamp},
		{"GetExeBuildVersion", l_GetExeBuildVersion},
		{"ReadFunctionNameFromMap", l_ReadFunctionNameFromMap},
		{nullptr, nullptr},
	};
	// The functions go straight into the global table, so scripts call them without a module
	// prefix.
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

static LuaModuleRegistration s_crDebugRegistration("crDebug", RegisterDebugFunctions);

} // namespace VEX

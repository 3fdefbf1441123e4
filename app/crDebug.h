// The shell's debug module: starts logging for the run, names and opens the
// log file in the per-user "logs/" folder, keeps at most 20 older logs,
// writes the start-up information block, and records the executable's facts
// (link time stamp, paths, map file name) for the crash code. The lines
// themselves come from the log channels (MOR/core/crDebug.h); Debug::Done is
// theirs too.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "MOR/core/crDebug.h"

namespace VEX {
struct CommandLine;
}

namespace Debug {

// Once, from the application object's initialisation: the log folder and
// the crash folder, each ending in '/'.
void Init(const char* logFolder, const char* crashFolder);
// Writes the line buffer out; the bytes that were pending.
size_t FlushLog();
const char* GetLogFilePath(); // "" without a log file
const char* GetLogFolder();
const char* GetCrashFolder();
const char* GetExePath();
const char* GetExeDirectory();
const char* GetExeFileName();
const char* GetMapFileName();
// Where the crash code puts its copies (in the per-user "LatestCrash/").
const char* GetCrashDumpPath();
const char* GetCrashLogPath();
const char* GetCrashHandlerLogPath();

// The log file name of a run started at that local time.
std::string FormatLogFileName(const char* exeFileName, const std::tm& local, uint32_t timestamp);
// The executable's name with ".map" added ("mirt" gives "mirt.map"), or
// with "map" in place of "exe" ("tool.exe" gives "tool.map").
std::string MapFileName(const char* exeFileName);
// Deletes the oldest files of the folder that match pattern (by creation
// time) until at most keep remain.
void PruneOldLogs(const char* folder, size_t keep, const char* pattern = "*.log");
// The command line as the log shows it: the value of an argument named like
// a password, token, ticket or key for authentication is written "***".
std::string MaskSecrets(const VEX::CommandLine& args);

} // namespace Debug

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

namespace VEX {
struct CommandLine;
}

// The log's crash mode and the scope lookup the crash section uses (kept
// here, beside the crash code, rather than in the channels' header).
namespace MOR {
struct ThreadScopes;
// The calling thread writes a crash report from now on: its lines and
// flushes go out with write() and never wait long for the buffer's lock,
// and Debug::Done leaves the file open.
void BeginCrashLogging();
bool IsCrashLogging();
// The calling thread's scope record, null when it has none (never
// allocates).
ThreadScopes* FindThreadScopes();
} // namespace MOR

namespace Debug {

// Once, from the application object's initialisation: the log folder and
// the crash folder, each ending in '/'.
void Init(const char* logFolder, const char* crashFolder);
// Writes the line buffer out; the bytes that were pending.
size_t FlushLog();
// Ends logging at once, for a process that ends right after while other
// threads may be stuck (a second stop request): what the buffer holds, then
// the line, go out through write() alone, with no allocation and no stdio.
// The buffer's lock is only tried for a while; when a stuck thread keeps it
// the line goes out alone. The file stays open.
void DoneAtOnce(const char* line);

const char* GetLogFilePath(); // "" without a log file
const char* GetLogFolder();
const char* GetCrashFolder();
// The executable's link time stamp, fixed when it is built.
uint32_t GetExeTimestamp();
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
// Deletes the oldest "*.log" files of the folder (by creation time) until
// at most keep remain.
void PruneOldLogs(const char* folder, size_t keep);
// The command line as the log shows it: the value of an argument named like
// a password, token, ticket or key for authentication is written "***".
std::string MaskSecrets(const VEX::CommandLine& args);

} // namespace Debug

namespace MOR {

// Two hexadecimal digits and a space per byte of the first 255, then the
// same bytes as characters ('.' for bytes neither alphanumeric nor blank).
// Points into one static buffer.
const char* HexDump(const void* data, size_t length);

} // namespace MOR

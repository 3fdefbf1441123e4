// Crash handlers: after a crash the dump and a copy of the log wait in the
// per-user "LatestCrash/" folder, and the registered handlers work them off
// ("CreateCrashLog" copies both into the crash folder, "reportToSentry"
// uploads them with the curl program). A handler's success leaves a
// "<result>.sent" marker, so work that failed is retried at the next start
// and work that succeeded is not repeated; once all of it is done the folder
// is emptied.
#pragma once
#include <cstdint>
#include <string>

namespace VEX {
class LuaStr;
extern LuaStr CrashUploadURL; // "config.CrashUploadURL": the service's minidump address; "" turns uploading off
extern LuaStr CrashUploadKey; // "config.CrashUploadKey"
} // namespace VEX

namespace MOR {

struct CrashReport {
	enum { kMaxResults = 4 };
	struct Result {
		char name[64];
		const char* result; // null: done
	};
	const char* logPath = nullptr; // the LatestCrash copy when it exists, else the current log
	const char* dumpPath = nullptr;
	char logFileName[128] = "logfile"; // the crashed run's log file name
	int atCrash = 0;
	Result results[kMaxResults] = {};
	int resultCount = 0;

	// True when the result of that name is done (its marker exists), adding
	// the entry on first ask ("asked" while not done).
	bool IsDone(const char* name);
	// Null marks it done (and writes the marker); false only when the name is
	// new and the record is full.
	bool SetResult(const char* name, const char* result);
};

using CrashHandlerFn = void (*)(CrashReport& report);
// Handlers run in the byte order of their names.
void RegisterCrashHandler(const char* name, CrashHandlerFn handler);

// The scripts set the upload settings; until their configuration has run,
// an empty address means "not known yet" rather than "off", and the upload
// stays pending.
void SetCrashUploadSettingsKnown(bool known);
bool AreCrashUploadSettingsKnown();

} // namespace MOR

namespace Debug {

// After the crash section and Debug::Done: the crashed log's name and a copy
// of it into LatestCrash, then the handlers on the crashing thread.
void FinishCrash();
// Fills the record; false (and the folder cleaned) when no dump waits.
bool PrepareCrashReport();
void RunCrashHandlers();
// The record the handlers work on (tests).
MOR::CrashReport& GetCrashReport();
// Once the scripts' configuration has run (the upload and crash-folder
// settings are known): a waiting dump is worked off on a thread of its own.
void StartPendingCrashReport();

// The folder, "/" unless it is empty or ends with one, the user name, "-",
// the base name and the extension.
std::string MakeCrashFileName(const char* folder, const char* baseName, const char* extension);
const char* MakeCrashFileName(const char* folder, const char* baseName, const char* extension, char (&out)[2048]);
// The path when nothing is there, else the first free "<stem>-<i>.<ext>"
// for i below 1000, else the path itself.
std::string FreeFileName(const std::string& path);
const char* FreeFileName(const char* path, char (&out)[2048]);
// The user's login name, read by the log's start-up (the crash path only
// reads it); "UNKNOWN" when it has none.
const char* GetUserName();

} // namespace Debug

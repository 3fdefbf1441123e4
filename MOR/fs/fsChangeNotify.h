// File-change notification: a watcher over a list of engine folders (and
// their subfolders) whose changes are handed, as one batch per dispatch, to
// the registered monitors. There is at most one watcher; it has no thread of
// its own: the game thread polls it once per tick ("fsChangeNotify"), and a
// poll that finds nothing costs one system call.
//
// Changes are collected at every poll and dispatched at most once per
// "const.FSChangeNotifyTimeMs" (2,000 ms): within that window a path is
// reported once, created or deleted taking precedence over modified (the
// first of the two kept). A file still being written at dispatch time is
// held back to the next dispatch; a deletion is reported without a look at
// the file, any other change only when the file can be opened. A folder
// that has no native path, or cannot be watched when the watcher starts, is
// never watched.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"

struct lua_State;

namespace VEX {
extern LuaInt FSChangeNotifyTimeMs; // "const.FSChangeNotifyTimeMs"
}

namespace FS {

struct FileChange {
	std::string path; // the watched engine folder, then the name inside it ('\\' between its folders)
	int32_t kind;     // 0 created, 1 modified, 2 deleted
};

class IChangeNotificationsMonitor {
public:
	virtual void OnFileChanges(const std::vector<FileChange>& changes) = 0;

protected:
	~IChangeNotificationsMonitor() = default;
};

// Starts the watcher over the folders (each gets a trailing '/'; at most the
// first 64 that can be watched are); a running watcher is shut down first.
void StartChangeNotify(const std::vector<std::string>& folders);
bool IsChangeNotifyRunning();
// Adds a monitor to the running watcher; one already there is not added
// again. Monitors are not owned.
void RegisterChangeMonitor(IChangeNotificationsMonitor* monitor);
// Collects the changes the system reported; once the window has passed,
// hands those collected since the last dispatch to every monitor.
void PollChangeNotify();
// The per-tick callback: polls while a watcher runs.
void ChangeNotifyTick(lua_State* L, int timeMs);
// Stops the watcher; its pending changes and its monitor list are dropped.
void ShutdownChangeNotify();

} // namespace FS

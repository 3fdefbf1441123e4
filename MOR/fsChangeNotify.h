// File-change notification: a watcher over a list of engine folders (and
// their subfolders) whose changes are handed, as one batch per dispatch, to
// the registered monitors. There is at most one watcher; it has no thread of
// its own: the game thread polls it once per tick ("fsChangeNotify").
//
// The operating system's watch is not part of this build: a watcher keeps
// its folders and monitors, and a poll finds no change.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace FS {

struct FileChange {
	std::string path; // the watched engine folder followed by the name inside it
	int32_t kind;     // 0 created, 1 modified, 2 deleted
};

class IChangeNotificationsMonitor {
public:
	virtual void OnFileChanges(const std::vector<FileChange>& changes) = 0;

protected:
	~IChangeNotificationsMonitor() = default;
};

// Starts the watcher over the folders (each gets a trailing '/'); a running
// watcher is shut down first.
void StartChangeNotify(const std::vector<std::string>& folders);
bool IsChangeNotifyRunning();
// Adds a monitor to the running watcher; one already there is not added
// again. Monitors are not owned.
void RegisterChangeMonitor(IChangeNotificationsMonitor* monitor);
// Hands the changes collected since the last dispatch to every monitor.
void PollChangeNotify();
// The per-tick callback: polls while a watcher runs.
void ChangeNotifyTick(lua_State* L, int timeMs);
// Stops the watcher; its pending changes and its monitor list are dropped.
void ShutdownChangeNotify();

} // namespace FS

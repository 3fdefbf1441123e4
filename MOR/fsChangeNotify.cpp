/*
 * Keeps at most one watcher in s_notifier, holding its folders, monitors and a queue of changes;
 * without one, registering and polling do nothing. Monitors are registered after the start, since
 * a start or shutdown drops the earlier list.
 */
#include "MOR/fsChangeNotify.h"

#include <algorithm>
#include <memory>

namespace FS {

namespace {
struct ChangeNotifier {
	std::vector<std::string> folders;
	std::vector<IChangeNotificationsMonitor*> monitors;
	std::vector<FileChange> pending;
};
std::unique_ptr<ChangeNotifier> s_notifier;
} // namespace

void StartChangeNotify(const std::vector<std::string>& folders)
{
	ShutdownChangeNotify();
	s_notifier = std::make_unique<ChangeNotifier>();
	for (std::string folder : folders) {
		// The empty test comes first because back() on an empty string is undefined; an empty name
		// becomes "/".
		if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
			folder += '/';
		s_notifier->folders.push_back(std::move(folder));
	}
}

bool IsChangeNotifyRunning() { return s_notifier != nullptr; }

void RegisterChangeMonitor(IChangeNotificationsMonitor* monitor)
{
	if (!s_notifier || !monitor)
		return;
	auto& monitors = s_notifier->monitors;
	if (std::find(monitors.begin(), monitors.end(), monitor) == monitors.end())
		monitors.push_back(monitor);
}

void PollChangeNotify()
{
	if (!s_notifier || s_notifier->pending.empty())
		return;
	// The batch moves into a local, so a monitor may stop or restart the watcher while the loop
	// still reads it.
	const std::vector<FileChange> batch = std::move(s_notifier->pending);
	s_notifier->pending.clear();
	// A monitor may replace the watcher: the list is copied first.
	const std::vector<IChangeNotificationsMonitor*> monitors = s_notifier->monitors;
	for (IChangeNotificationsMonitor* monitor : monitors)
		monitor->OnFileChanges(batch);
}

void ChangeNotifyTick(lua_State*, int)
{
	if (s_notifier)
		PollChangeNotify();
}

void ShutdownChangeNotify() { s_notifier.reset(); }

} // namespace FS

#include "MOR/fs/fsChangeNotify.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "MOR/core/crSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "platform/dirwatch.h"

namespace VEX {
LuaInt FSChangeNotifyTimeMs("const.FSChangeNotifyTimeMs", 2000);
}

namespace FS {

namespace {

constexpr size_t kMaxWatchedFolders = 64;

struct Fnv1a {
	size_t operator()(const std::string& s) const
	{
		uint64_t h = 0xCBF29CE484222325ull;
		for (unsigned char c : s)
			h = (h ^ c) * 0x100000001B3ull;
		return size_t(h);
	}
};

struct Pending {
	FileChange m_change;
	std::string m_native; // the file's system path, for the busy test
};

struct WatchedFolder {
	std::string m_folder; // engine path, ending in '/'
	std::string m_native; // system path, ending in '/'
};

uint32_t Now() { return uint32_t(MOR::GetPreciseTicks(1000)); }

struct ChangeNotifier {
	platform::DirWatch m_watch;
	std::vector<WatchedFolder> m_folders; // by the watch's tree id
	std::vector<IChangeNotificationsMonitor*> m_monitors;
	std::vector<Pending> m_pending;
	std::unordered_map<std::string, size_t, Fnv1a> m_index; // path -> its place in m_pending
	uint32_t m_lastDispatch = Now();
	std::vector<platform::DirChange> m_events; // kept to spare an allocation per poll

	// One entry per path and window: created or deleted replace modified.
	void Add(Pending change)
	{
		const auto [it, added] = m_index.try_emplace(change.m_change.path, m_pending.size());
		if (added) {
			m_pending.push_back(std::move(change));
			return;
		}
		int32_t& kind = m_pending[it->second].m_change.kind;
		if (kind == 1 && change.m_change.kind != 1)
			kind = change.m_change.kind;
	}

	void Collect()
	{
		m_events.clear();
		m_watch.Poll(&m_events);
		for (const platform::DirChange& event : m_events) {
			if (event.m_tree < 0 || size_t(event.m_tree) >= m_folders.size())
				continue;
			const WatchedFolder& folder = m_folders[size_t(event.m_tree)];
			std::string name = event.m_name;
			std::replace(name.begin(), name.end(), '/', '\\');
			Add({{folder.m_folder + name, int32_t(event.m_kind)}, folder.m_native + event.m_name});
		}
	}

	// Whether the file can be reported now: true, false to drop it, or
	// retry for a file still being written.
	bool Ready(const Pending& change, bool* retry) const
	{
		*retry = false;
		if (change.m_change.kind == 2)
			return true;
		if (m_watch.IsBusy(change.m_native)) {
			*retry = true;
			return false;
		}
		MOR::RCPtr<MOR::IBlock> file;
		const char* error = OpenFile(file, change.m_change.path.c_str(), ofRead);
		*retry = IsError(error, kSharingViolation);
		return !error;
	}
};

std::unique_ptr<ChangeNotifier> s_notifier;

} // namespace

void StartChangeNotify(const std::vector<std::string>& folders)
{
	ShutdownChangeNotify();
	s_notifier = std::make_unique<ChangeNotifier>();
	size_t watched = 0;
	for (std::string folder : folders) {
		if (watched == kMaxWatchedFolders)
			break;
		const bool empty = folder.empty();
		if (empty || (folder.back() != '/' && folder.back() != '\\'))
			folder += '/';
		std::string native;
		if (empty || GetFullPath(folder.c_str(), &native))
			native.clear();
		if (native.empty())
			continue;
		if (native.back() != '/')
			native += '/';
		const int32_t tree = s_notifier->m_watch.AddTree(native.c_str());
		if (tree < 0)
			continue;
		++watched;
		s_notifier->m_folders.resize(std::max(s_notifier->m_folders.size(), size_t(tree) + 1));
		s_notifier->m_folders[size_t(tree)] = {std::move(folder), std::move(native)};
	}
}

bool IsChangeNotifyRunning() { return s_notifier != nullptr; }

void RegisterChangeMonitor(IChangeNotificationsMonitor* monitor)
{
	if (!s_notifier || !monitor)
		return;
	auto& monitors = s_notifier->m_monitors;
	if (std::find(monitors.begin(), monitors.end(), monitor) == monitors.end())
		monitors.push_back(monitor);
}

void PollChangeNotify()
{
	if (!s_notifier)
		return;
	ChangeNotifier& notifier = *s_notifier;
	notifier.Collect();

	const uint32_t now = Now();
	if (int64_t(uint32_t(now - notifier.m_lastDispatch)) <= VEX::FSChangeNotifyTimeMs.m_value)
		return;
	notifier.m_lastDispatch = now;
	if (notifier.m_pending.empty())
		return;

	std::vector<FileChange> batch;
	std::vector<Pending> retry;
	for (Pending& change : notifier.m_pending) {
		bool again = false;
		if (notifier.Ready(change, &again))
			batch.push_back(std::move(change.m_change));
		else if (again)
			retry.push_back(std::move(change));
	}
	// Held-back files start the next window in the index too, so a later
	// change of theirs merges with them instead of being listed twice.
	notifier.m_pending.clear();
	notifier.m_index.clear();
	for (Pending& change : retry)
		notifier.Add(std::move(change));
	if (batch.empty())
		return;
	// A monitor may replace the watcher: nothing of it is used after the calls.
	const std::vector<IChangeNotificationsMonitor*> monitors = notifier.m_monitors;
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

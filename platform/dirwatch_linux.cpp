// Folder-tree change notification on inotify: one non-blocking inotify
// descriptor for every tree, a watch per folder and subfolder. A folder may
// belong to several trees (nested trees share the system's one watch of
// it), so each watch lists its owners.
#include "platform/dirwatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"

namespace platform {

namespace {

constexpr uint32_t kWatchMask =
	IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR;

// What a walk over a folder reports about the files it finds.
enum class Report { Nothing, Created, WrittenSince };

int64_t RealTimeNs()
{
	timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t Ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

} // namespace

class DirWatch::Impl {
public:
	Impl() : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_drainedAt(RealTimeNs()) {}
	~Impl()
	{
		if (m_fd >= 0)
			close(m_fd);
	}

	int32_t AddTree(const char* folder)
	{
		struct stat st;
		if (m_fd < 0 || !folder || !*folder || stat(folder, &st) != 0 || !S_ISDIR(st.st_mode))
			return -1;
		std::string root = folder;
		if (root.back() != '/')
			root += '/';
		const int32_t tree = int32_t(m_roots.size());
		m_roots.push_back(root);
		if (!Walk(tree, "", Report::Nothing, 0, nullptr)) {
			m_roots.back().clear();
			return -1;
		}
		return tree;
	}

	void Poll(std::vector<DirChange>* out)
	{
		if (m_fd < 0)
			return;
		alignas(inotify_event) char buffer[16384];
		bool overflowed = false;
		for (;;) {
			const ssize_t n = read(m_fd, buffer, sizeof buffer);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				break;
			for (ssize_t at = 0; at < n;) {
				const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
				at += ssize_t(sizeof(inotify_event) + event->len);
				if (event->mask & IN_Q_OVERFLOW)
					overflowed = true;
				else
					Handle(*event, out);
			}
		}
		const int64_t since = m_drainedAt;
		m_drainedAt = RealTimeNs();
		if (overflowed) {
			// Some events were lost: what was written since the queue was last
			// read whole is reported again (with a second's margin for coarse
			// time stamps), and folders made meanwhile get their watches. The
			// closes that end a write may be among the lost events, so no file
			// counts as being written any more.
			m_writing.clear();
			for (int32_t tree = 0; tree < int32_t(m_roots.size()); ++tree) {
				if (!m_roots[size_t(tree)].empty())
					Walk(tree, "", Report::WrittenSince, since - 1000000000, out);
			}
		}
	}

	bool IsBusy(const std::string& path) const { return m_writing.count(path) || IsOpenForWriting(path.c_str()); }

private:
	struct Owner {
		int32_t m_tree;
		std::string m_folder; // relative to the tree: "" or ending in '/'
	};

	// Watches folder (relative to the tree) and every folder below it,
	// reporting the files found as asked. False when folder itself could
	// not be watched.
	bool Walk(int32_t tree, const std::string& folder, Report report, int64_t since, std::vector<DirChange>* out)
	{
		std::vector<std::string> pending{folder};
		bool first = true;
		while (!pending.empty()) {
			const std::string relative = std::move(pending.back());
			pending.pop_back();
			const std::string path = m_roots[size_t(tree)] + relative;
			// Only a tree's own folder may be reached through a link.
			const int wd = inotify_add_watch(m_fd, path.c_str(), kWatchMask | (relative.empty() ? 0 : IN_DONT_FOLLOW));
			if (wd < 0) {
				if (first)
					return false;
				continue;
			}
			first = false;
			std::vector<Owner>& owners = m_watches[wd];
			bool owned = false;
			for (const Owner& owner : owners)
				owned |= owner.m_tree == tree && owner.m_folder == relative;
			if (!owned)
				owners.push_back({tree, relative});

			DIR* dir = opendir(path.c_str());
			if (!dir)
				continue;
			while (const dirent* entry = readdir(dir)) {
				const std::string name = entry->d_name;
				if (name == "." || name == "..")
					continue;
				struct stat st;
				if (lstat((path + name).c_str(), &st) != 0)
					continue;
				if (S_ISDIR(st.st_mode)) {
					pending.push_back(relative + name + "/");
				} else if (report == Report::Created) {
					out->push_back({tree, relative + name, DirChangeKind::Created});
				} else if (report == Report::WrittenSince && std::max(Ns(st.st_mtim), Ns(st.st_ctim)) >= since) {
					out->push_back({tree, relative + name, DirChangeKind::Modified});
				}
			}
			closedir(dir);
		}
		return true;
	}

	// Stops watching a folder of a tree that moved away, and its subfolders.
	void Unwatch(int32_t tree, const std::string& folder)
	{
		for (auto it = m_watches.begin(); it != m_watches.end();) {
			std::vector<Owner>& owners = it->second;
			std::erase_if(owners, [&](const Owner& owner) {
				return owner.m_tree == tree && owner.m_folder.compare(0, folder.size(), folder) == 0;
			});
			if (owners.empty()) {
				inotify_rm_watch(m_fd, it->first);
				it = m_watches.erase(it);
			} else {
				++it;
			}
		}
	}

	void Handle(const inotify_event& event, std::vector<DirChange>* out)
	{
		const auto it = m_watches.find(event.wd);
		if (it == m_watches.end())
			return;
		if (event.mask & IN_IGNORED) { // the folder is gone, or no longer watched
			m_watches.erase(it);
			return;
		}
		if (event.len == 0)
			return;
		const std::string name = event.name; // zero-padded by the system
		const std::vector<Owner> owners = it->second; // Walk may add watches
		for (const Owner& owner : owners) {
			const std::string relative = owner.m_folder + name;
			if (event.mask & IN_ISDIR) {
				if (event.mask & (IN_CREATE | IN_MOVED_TO))
					Walk(owner.m_tree, relative + "/", Report::Created, 0, out);
				else if (event.mask & IN_MOVED_FROM)
					Unwatch(owner.m_tree, relative + "/");
				continue;
			}
			const std::string path = m_roots[size_t(owner.m_tree)] + relative;
			if (event.mask & IN_CREATE) {
				out->push_back({owner.m_tree, relative, DirChangeKind::Created});
			} else if (event.mask & IN_MODIFY) {
				m_writing.insert(path);
				out->push_back({owner.m_tree, relative, DirChangeKind::Modified});
			} else if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
				m_writing.erase(path);
				out->push_back({owner.m_tree, relative, DirChangeKind::Modified});
			} else if (event.mask & IN_DELETE) {
				m_writing.erase(path);
				out->push_back({owner.m_tree, relative, DirChangeKind::Deleted});
			} else if (event.mask & IN_MOVED_FROM) {
				m_writing.erase(path);
			}
		}
	}

	int m_fd;
	std::vector<std::string> m_roots; // by tree, ending in '/'; empty once it cannot be watched
	std::unordered_map<int, std::vector<Owner>> m_watches;
	// Files written since they were last closed after writing.
	std::unordered_set<std::string> m_writing;
	int64_t m_drainedAt; // when the queue was last read whole (system time)
};

DirWatch::DirWatch() : m_impl(new Impl) {}
DirWatch::~DirWatch() { delete m_impl; }
int32_t DirWatch::AddTree(const char* folder) { return m_impl->AddTree(folder); }
void DirWatch::Poll(std::vector<DirChange>* out) { m_impl->Poll(out); }
bool DirWatch::IsBusy(const std::string& path) const { return m_impl->IsBusy(path); }

} // namespace platform

/*
 * Looks after the dump and log a crash leaves behind: copies them to a crash folder, uploads them
 * and remembers which job is finished. FinishCrash does this at the crash and
 * StartPendingCrashReport at a later start; both fill the shared s_report through
 * PrepareCrashReport and have RunCrashHandlers fire the registered handlers. A handler asks IsDone
 * first and answers through SetResult. Success leaves an empty marker file ending in ".sent", so a
 * later run repeats just the unfinished jobs, and once none is left the folder is cleaned.
 */
#include "app/crash/crCrashReport.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "app/crDebug.h"
#include "app/crash/appCrash.h"
#include "app/services/appSteam.h"
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace VEX {
LuaStr CrashUploadURL("config.CrashUploadURL", "");
LuaStr CrashUploadKey("config.CrashUploadKey", "e0b8f2a49d6075be13c8a0f2d4b69e07");
} // namespace VEX

namespace MOR {

namespace {
VEX::CallbackList<CrashHandlerFn> s_handlers;
std::atomic<bool> s_uploadSettingsKnown;
} // namespace

void RegisterCrashHandler(const char* name, CrashHandlerFn handler) { s_handlers.Add(name, handler); }

void SetCrashUploadSettingsKnown(bool known) { s_uploadSettingsKnown.store(known); }
bool AreCrashUploadSettingsKnown() { return s_uploadSettingsKnown.load(); }

} // namespace MOR

namespace Debug {

namespace {

// The handlers also run on a crashing thread, which may have stopped inside
// the allocator: paths are built in fixed buffers, never in strings.
constexpr size_t kPathSize = 2048;
using Path = char[kPathSize];

// Recursive because FinishCrash holds it while it calls PrepareCrashReport and RunCrashHandlers,
// which both lock it again.
std::recursive_mutex s_reportLock; // the record, the LatestCrash paths
MOR::CrashReport s_report;
char s_userName[256];

bool Exists(const char* path)
{
	struct stat st;
	// A null or empty path counts as a file that is not there, so callers can pass paths that were
	// never set.
	return path && path[0] && stat(path, &st) == 0;
}

// A file in the LatestCrash folder; "" when logging never started (no
// folder, nothing to write).
const char* LatestCrashFile(const char* name, const char* suffix, Path& out)
{
	const char* dump = GetCrashDumpPath();
	const char* slash = strrchr(dump, '/');
	out[0] = 0;
	// Keeps the dump's folder with its slash and puts the new name behind it: with the dump at
	// "/a/LatestCrash/c.dmp", "crashlog" and ".sent" give "/a/LatestCrash/crashlog.sent". Two
	// empty strings give the folder itself.
	if (dump[0] && slash)
		snprintf(out, sizeof out, "%.*s%s%s", int(slash + 1 - dump), dump, name, suffix);
	return out;
}

const char* MarkerPath(const char* resultName, Path& out) { return LatestCrashFile(resultName, ".sent", out); }

void WriteFile(const char* path, const char* text, size_t length)
{
	if (!path[0])
		return;
	const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	// One write may take only part of the text, so the rest is offered again until it is all out
	// or an error ends the loop.
	while (length > 0) {
		const ssize_t n = write(fd, text, length);
		if (n <= 0)
			break;
		text += n, length -= size_t(n);
	}
	close(fd);
}

bool CopyFile(const char* from, const char* to)
{
	const int in = open(from, O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return false;
	const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	bool ok = out >= 0;
	char buffer[16384];
	ssize_t n;
	while (ok && (n = read(in, buffer, sizeof buffer)) > 0)
		ok = write(out, buffer, size_t(n)) == n;
	close(in);
	if (out >= 0)
		close(out);
	return ok;
}

// A folder that exists already is a success. mkdir makes the last level only, so the parent has to
// be there.
bool MakeFolder(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

void CleanLatestCrash()
{
	MOR::CrashReport& r = s_report;
	if (r.dumpPath)
		unlink(r.dumpPath);
	// PrepareCrashReport falls back to the running program's own log when LatestCrash has no copy.
	// That log must survive, so the file goes only when it is the copy.
	if (r.logPath && strcmp(r.logPath, GetCrashLogPath()) == 0)
		unlink(r.logPath);
	Path path;
	for (int i = 0; i < r.resultCount; ++i)
		unlink(MarkerPath(r.results[i].name, path));
	unlink(LatestCrashFile("logfile.name", ".sent", path));
}

// A new dump replaces the waiting one: the markers of the old report's
// finished work would otherwise keep that work from being done for the new
// one. Listed with getdents64, which allocates nothing.
void ForgetFinishedWork()
{
	Path folder;
	LatestCrashFile("", "", folder);
	const int fd = folder[0] ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
	if (fd < 0)
		return;
	// The kernel packs records of varying length into this buffer, and d_reclen leads from one to
	// the next. The call repeats until it returns 0 at the end of the folder, or a negative value
	// on failure.
	alignas(8) char entries[4096];
	long n;
	while ((n = syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0)
		for (long at = 0; at < n;) {
			const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
			const size_t length = strlen(entry->d_name);
			if (length > 5 && strcmp(entry->d_name + length - 5, ".sent") == 0)
				unlinkat(fd, entry->d_name, 0);
			at += entry->d_reclen;
		}
	close(fd);
}

// The "CreateCrashLog" handler: the crashed run's log and the dump, copied
// into the crash folder (a subfolder named after the crashing function when
// the map knew it).
void CopyCrashFiles(MOR::CrashReport& report)
{
	if (report.IsDone("crashlog"))
		return;
	// The log's base name: after the last separator, before the last dot.
	const char* name = report.logFileName;
	for (const char* p = report.logFileName; *p; ++p)
		if (*p == '/' || *p == '\\')
			name = p + 1;
	const char* dot = strrchr(report.logFileName, '.');
	char base[128];
	// The dot counts only inside the file name: "logs/run_1.log" gives "run_1", while "a.b/run"
	// gives "run" because its dot lies in the folder part.
	snprintf(base, sizeof base, "%.*s", int(dot && dot >= name ? dot - name : int(strlen(name))), name);

	Path folder;
	// The folder that was set comes first, then the default crash folder, and the log folder when
	// both are empty. The log folder gets no subfolder per function.
	const char* chosen = MOR::GetCrashReportFolder();
	if (!chosen[0])
		chosen = GetCrashFolder();
	if (!chosen[0]) {
		snprintf(folder, sizeof folder, "%s", GetLogFolder());
	} else {
		const size_t length = strlen(chosen);
		snprintf(folder, sizeof folder, "%s%s", chosen, chosen[length - 1] == '/' ? "" : "/");
		// Returning without SetResult leaves the entry at "asked", so the report does not count as
		// complete and a later start tries again.
		if (!MakeFolder(folder))
			return;
		if (const char* function = MOR::GetCrashFunctionName(); function[0]) {
			size_t used = strlen(folder);
			// Characters that cannot stand in file names on common systems become '_': a function
			// kept as "?0CGame" gets the folder "_0CGame". The loop leaves room for the
			// terminator, and MakeCrashFileName adds the slash at the end.
			for (; *function && used + 1 < sizeof folder; ++function)
				folder[used++] = strchr("\\/:*?\"<>|", *function) ? '_' : *function;
			folder[used] = 0;
			if (!MakeFolder(folder))
				return;
		}
	}
	Path wanted, target;
	if (Exists(report.logPath)) {
		MakeCrashFileName(folder, base, ".crash", wanted);
		// Both files go through FreeFileName, so that a copy from an earlier crash with the same
		// base name is kept beside the new one.
		CopyFile(report.logPath, FreeFileName(wanted, target));
	}
	if (Exists(report.dumpPath)) {
		MakeCrashFileName(folder, base, ".dmp", wanted);
		CopyFile(report.dumpPath, FreeFileName(wanted, target));
	}
	report.SetResult("crashlog", nullptr);
}

// Where curl's output goes, prepared with the program: adding an action
// allocates, which the crash path must not.
posix_spawn_file_actions_t s_quietActions;
// The flag reads false until this initialiser has run, so an upload before that would pass null
// and not an unprepared list.
const bool s_quietActionsReady = [] {
	posix_spawn_file_actions_init(&s_quietActions);
	posix_spawn_file_actions_addopen(&s_quietActions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&s_quietActions, 2, "/dev/null", O_WRONLY, 0);
	return true;
}();

// The "reportToSentry" handler: the dump and the log, posted to the crash
// service by the curl program (started with an argument vector, no shell).
void UploadCrashReport(MOR::CrashReport& report)
{
	if (report.IsDone("sentry"))
		return;
	const char* url = VEX::CrashUploadURL.m_value.c_str();
	const char* key = VEX::CrashUploadKey.m_value.c_str();
	if (!url[0]) {
		if (MOR::AreCrashUploadSettingsKnown())
			report.SetResult("sentry", nullptr); // uploading is off
		return; // else stays "asked": the scripts have not said yet
	}
	if (!Exists(report.dumpPath))
		return; // stays "asked"
	// Static, so these large buffers take no stack. RunCrashHandlers holds s_reportLock around the
	// handlers, which keeps two uploads from filling them at once.
	static char address[4096], release[64], dump[kPathSize + 32], user[64], log[kPathSize + 32];
	snprintf(address, sizeof address, "%s?sentry_key=%s", url, key);
	// Revision 42 gives "sentry[release]=1.01.000001r42".
	snprintf(release, sizeof release, "sentry[release]=%d.%02d.%06dr%d", 1, 1, 1, MOR::GetBuildRevision());
	// The quotes let curl take a path that contains a comma or a semicolon as one file name.
	snprintf(dump, sizeof dump, "upload_file_minidump=@\"%s\"", report.dumpPath);
	const uint32_t userId = VEX::GetSteamUserAccountId(); // 0 without Steam
	snprintf(user, sizeof user, "user_id=\"%d\"", int32_t(userId));
	// "=https" limits curl to that protocol, so the key in the address is not sent unencrypted.
	// These 12 entries, the two for the log and the closing null take 15 of the 16 places.
	const char* argv[16] = {"curl", "--proto", "=https", "-X", "POST", address, "-F", release, "-F", dump, "-F", user};
	int argc = 12;
	if (Exists(report.logPath)) {
		snprintf(log, sizeof log, "upload_file_minidump=@\"%s\"", report.logPath);
		argv[argc++] = "-F";
		argv[argc++] = log;
	}
	argv[argc] = nullptr;
	if (MOR::LogDebug.m_enabled) {
		static char shown[2 * 4096 + 3 * kPathSize];
		size_t used = 0;
		// snprintf returns the length it wanted to write, so used can pass the buffer's size when
		// the text is cut. Testing it first keeps the subtraction below from wrapping round.
		for (int i = 0; i < argc && used < sizeof shown; ++i) {
			if (argv[i] == address) // the key is never logged
				used += size_t(snprintf(shown + used, sizeof shown - used, "%s%s?sentry_key=***", i ? " " : "", url));
			else
				used += size_t(snprintf(shown + used, sizeof shown - used, "%s%s", i ? " " : "", argv[i]));
		}
		MOR::LogDebug.Print("%s\n", shown);
	}

	pid_t pid = 0;
	const int error = posix_spawnp(&pid, "curl", s_quietActionsReady ? &s_quietActions : nullptr, nullptr, const_cast<char* const*>(argv), environ);
	const char* result = nullptr;
	int status = 0;
	if (error != 0) {
		result = "process";
	} else {
		pid_t waited;
		// Waits until curl has ended, starting over when a signal interrupts the wait. This can
		// take long, which is why the retry at start-up has its own thread.
		while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
		}
		if (waited != pid)
			result = "process";
		else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			result = "exitcode";
	}
	report.SetResult("sentry", result);
}

// s_handlers is defined further up in the same file and so is constructed before this registration
// adds to it.
VEX::CallbackRegistration<MOR::CrashHandlerFn> s_crashLog(MOR::s_handlers, "CreateCrashLog", CopyCrashFiles);

} // namespace

} // namespace Debug

// A name already in the record answers true whatever its result, so a handler works at most once
// per report. The first question looks for the marker file and notes either success or "asked",
// which stands for unfinished until SetResult replaces it. With a full record the marker still
// gives the answer, but nothing is noted.
bool MOR::CrashReport::IsDone(const char* name)
{
	for (int i = 0; i < resultCount; ++i)
		if (strcmp(results[i].name, name) == 0)
			return true;
	Debug::Path marker;
	const bool done = Debug::Exists(Debug::MarkerPath(name, marker));
	if (resultCount < kMaxResults) {
		Result& entry = results[resultCount++];
		snprintf(entry.name, sizeof entry.name, "%s", name);
		entry.result = done ? nullptr : "asked";
	}
	return done;
}

// A null result means success. Its marker is written before the record is searched, so the success
// is on disk even when the record is full or the process ends soon after. The record keeps the
// pointer and not the text, so a result has to outlive it, as a string literal does.
bool MOR::CrashReport::SetResult(const char* name, const char* result)
{
	Debug::Path marker;
	if (!result)
		Debug::WriteFile(Debug::MarkerPath(name, marker), "", 0);
	for (int i = 0; i < resultCount; ++i)
		if (strcmp(results[i].name, name) == 0) {
			results[i].result = result;
			return true;
		}
	if (resultCount >= kMaxResults)
		return false;
	Result& entry = results[resultCount++];
	snprintf(entry.name, sizeof entry.name, "%s", name);
	entry.result = result;
	return true;
}

namespace Debug {

MOR::CrashReport& GetCrashReport() { return s_report; }

const char* GetUserName()
{
	if (!s_userName[0]) {
		passwd entry, *found = nullptr;
		char buffer[4096];
		// getpwuid_r also returns 0 when the user has no entry, leaving found null, so both are
		// tested. The name points into the local buffer and has to be copied out.
		if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name[0])
			snprintf(s_userName, sizeof s_userName, "%s", found->pw_name);
		else if (const char* user = getenv("USER"); user && user[0])
			snprintf(s_userName, sizeof s_userName, "%s", user);
		else
			snprintf(s_userName, sizeof s_userName, "UNKNOWN");
	}
	return s_userName;
}

const char* MakeCrashFileName(const char* folder, const char* baseName, const char* extension, char (&out)[2048])
{
	const size_t length = strlen(folder);
	// "/c", "run_1" and ".dmp" for a user "dev" give "/c/dev-run_1.dmp". An empty folder gets no
	// slash, which would turn the name into a path from the root.
	snprintf(out, sizeof out, "%s%s%s-%s%s", folder, length > 0 && folder[length - 1] != '/' ? "/" : "", GetUserName(),
			 baseName, extension);
	return out;
}

std::string MakeCrashFileName(const char* folder, const char* baseName, const char* extension)
{
	Path name;
	return MakeCrashFileName(folder, baseName, extension, name);
}

const char* FreeFileName(const char* path, char (&out)[2048])
{
	snprintf(out, sizeof out, "%s", path);
	if (!Exists(path))
		return out;
	const char* dot = strchr(path, '.');
	const char* slash = strrchr(path, '/');
	const bool hasExtension = dot && (!slash || dot > slash);
	const int stem = hasExtension ? int(dot - path) : int(strlen(path));
	for (int i = 0; i < 1000; ++i) {
		// If "/c/dev-run.dmp" is taken, "/c/dev-run-0.dmp" is tried next, then "-1" and so on up
		// to "-999". When those are taken too, the answer is the original path.
		snprintf(out, sizeof out, "%.*s-%d%s%s", stem, path, i, hasExtension ? "." : "", hasExtension ? dot + 1 : "");
		if (!Exists(out))
			return out;
	}
	snprintf(out, sizeof out, "%s", path);
	return out;
}

std::string FreeFileName(const std::string& path)
{
	Path target;
	return FreeFileName(path.c_str(), target);
}

bool PrepareCrashReport()
{
	std::lock_guard lock(s_reportLock);
	MOR::CrashReport& r = s_report;
	// Starting from a fresh record makes IsDone consult the marker files again and not the answers
	// of an earlier pass.
	r = MOR::CrashReport{};
	r.logPath = Exists(GetCrashLogPath()) ? GetCrashLogPath() : GetLogFilePath();
	r.dumpPath = GetCrashDumpPath();
	Path path;
	const int fd = open(LatestCrashFile("logfile.name", ".sent", path), O_RDONLY | O_CLOEXEC);
	if (fd >= 0) {
		// One byte is held back for the terminator. An empty or unreadable file gives the stand-by
		// name "logfile".
		const ssize_t n = read(fd, r.logFileName, sizeof r.logFileName - 1);
		close(fd);
		if (n > 0)
			r.logFileName[n] = 0;
		else
			snprintf(r.logFileName, sizeof r.logFileName, "logfile");
	}
	if (Exists(r.dumpPath))
		return true;
	// Without a dump there is nothing to report, so a leftover log copy and name file are removed.
	CleanLatestCrash();
	return false;
}

void RunCrashHandlers()
{
	std::lock_guard lock(s_reportLock);
	MOR::CrashReport& r = s_report;
	MOR::s_handlers.Fire<MOR::CrashReport&>(r);
	bool complete = true;
	Path marker;
	// A result of null gets its marker here too, and a single other result, "asked" included,
	// keeps the files for another attempt.
	for (int i = 0; i < r.resultCount; ++i) {
		if (!r.results[i].result)
			WriteFile(MarkerPath(r.results[i].name, marker), "", 0);
		else
			complete = false;
	}
	if (complete)
		CleanLatestCrash();
	char text[1024];
	int used = snprintf(text, sizeof text, "CrashReport time %llu. LocalLog %s. Handlers:\n",
						(unsigned long long)time(nullptr),
						r.logPath && strcmp(r.logPath, GetCrashLogPath()) == 0 ? "yes" : "no");
	for (int i = 0; i < r.resultCount && used < int(sizeof text); ++i)
		used += snprintf(text + used, sizeof text - size_t(used), "%s %s\n", r.results[i].name,
						 r.results[i].result ? r.results[i].result : "ok");
	// Written after the cleaning, which does not touch this file, so it remains as the account of
	// the last pass. used can exceed the buffer when the text was cut; the limit is then the 1023
	// bytes really there.
	WriteFile(GetCrashHandlerLogPath(), text, std::min(size_t(used), sizeof text - 1));
}

void FinishCrash()
{
	if (!GetCrashDumpPath()[0])
		return; // logging never started: there is no LatestCrash folder
	const char* log = GetLogFilePath();
	const char* name = log + strlen(log);
	while (name > log && name[-1] != '/' && name[-1] != '\\')
		--name;
	if (strlen(name) < 2)
		name = "logfile";
	// A retry at start-up may be working on the previous report (a long
	// upload): this one then waits for the next start.
	std::unique_lock lock(s_reportLock, std::defer_lock);
	// About a second of tries. Without the lock the new log is still put in place below, but the
	// markers and the record are left to the thread that is using them.
	for (int attempt = 0; attempt < 1000 && !lock.try_lock(); ++attempt) {
		const timespec pause{0, 1000000};
		nanosleep(&pause, nullptr);
	}
	if (lock.owns_lock())
		ForgetFinishedWork();
	// Has to follow ForgetFinishedWork, which deletes the files ending in ".sent" and so this one
	// as well.
	Path path;
	WriteFile(LatestCrashFile("logfile.name", ".sent", path), name, strlen(name));
	// If this run has no log file the copy fails; with the old copy gone, an earlier run's log
	// cannot be paired with the new dump.
	unlink(GetCrashLogPath());
	CopyFile(log, GetCrashLogPath());
	if (lock.owns_lock() && PrepareCrashReport()) {
		// Set after PrepareCrashReport, which resets the whole record.
		s_report.atCrash = 1;
		RunCrashHandlers();
	}
}

void StartPendingCrashReport()
{
	// Comes before the handlers run, so that an empty upload address now means uploading is off
	// and finishes that job.
	MOR::SetCrashUploadSettingsKnown(true);
	if (!GetCrashDumpPath()[0] || !PrepareCrashReport())
		return;
	uint32_t id = 0;
	if (platform::Thread* thread = platform::StartThread(256 * 1024,
														  [](void*) -> uint32_t {
															  RunCrashHandlers();
															  return 0;
														  },
														  nullptr, &id))
		platform::CloseThread(thread);
}

namespace {
VEX::CallbackRegistration<MOR::CrashHandlerFn> s_upload(MOR::s_handlers, "reportToSentry", UploadCrashReport);
} // namespace

} // namespace Debug

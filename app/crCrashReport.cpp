/*
 * Collects what a crash left in the LatestCrash folder and passes it to the registered handlers,
 * which copy it to the crash folder or upload it. FinishCrash does this in the crashing run;
 * StartPendingCrashReport does it again at the next start if a dump is still there. Both fill the
 * shared s_report through PrepareCrashReport and then call RunCrashHandlers. Marker files ending
 * in ".sent" remember across runs which handlers have finished, and the folder is emptied once no
 * result is outstanding.
 */
#include "app/crCrashReport.h"

#include "MOR/crDebug.h"
#include "app/appConfig.h"
#include "app/appCrash.h"
#include "app/appRegistry.h"
#include "app/appSteam.h"
#include "app/crDebug.h"
#include "platform/thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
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
// Must stay above the registration objects further down: statics of one file are constructed in
// order, and those objects add to this list.
VEX::CallbackList<CrashHandlerFn> s_handlers;
} // namespace

void RegisterCrashHandler(const char* name, CrashHandlerFn handler) { s_handlers.Add(name, handler); }

CrashUploadSettings GetCrashUploadSettings() { return {VEX::CrashUploadURL.m_value, VEX::CrashUploadKey.m_value}; }

} // namespace MOR

namespace Debug {

namespace {

std::recursive_mutex s_reportLock; // the record, the LatestCrash paths
MOR::CrashReport s_report;
char s_userName[256];

bool Exists(const char* path)
{
	struct stat st;
	return path && path[0] && stat(path, &st) == 0;
}

// The LatestCrash folder, with its trailing '/'.
std::string LatestCrashFile(const char* name)
{
	const std::string dump = GetCrashDumpPath();
	if (dump.empty())
		return ""; // logging never started: no folder, nothing to write
	return dump.substr(0, dump.rfind('/') + 1) + name;
}

// The marker is an empty file such as "sentry.sent" beside the dump. It outlives the process, so a
// later start skips a handler that has already succeeded.
std::string MarkerPath(const char* resultName) { return LatestCrashFile((std::string(resultName) + ".sent").c_str()); }

void WriteFile(const std::string& path, const char* text, size_t length)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return;
	// write may take only part of the text, so the loop goes on from where it stopped. A length of
	// zero just leaves an empty file, which is how markers are made.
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

// Makes one level only; a missing parent folder is a failure.
bool MakeFolder(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

void CleanLatestCrash()
{
	MOR::CrashReport& r = s_report;
	if (r.dumpPath)
		unlink(r.dumpPath);
	// logPath can also be the current run's own log, which must stay; only the copy in LatestCrash
	// is deleted.
	if (r.logPath && strcmp(r.logPath, GetCrashLogPath()) == 0)
		unlink(r.logPath);
	for (int i = 0; i < r.resultCount; ++i)
		unlink(MarkerPath(r.results[i].name).c_str());
	unlink(LatestCrashFile("logfile.name.sent").c_str());
}

// The "CreateCrashLog" handler: the crashed run's log and the dump, copied
// into the crash folder (a subfolder named after the crashing function when
// the map knew it).
void CopyCrashFiles(MOR::CrashReport& report)
{
	if (report.IsDone("crashlog"))
		return;
	// "logs/game-1.log" gives the base name "game-1".
	std::string base = report.logFileName;
	base = base.substr(0, base.rfind('.'));
	if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos)
		base.erase(0, slash + 1);

	std::string folder = MOR::GetCrashReportFolder();
	if (folder.empty())
		folder = GetCrashFolder();
	if (folder.empty()) {
		folder = GetLogFolder();
	} else {
		if (folder.back() != '/')
			folder += '/';
		// Returning before SetResult leaves the result at "asked", so the report counts as
		// incomplete, the dump stays and the next start tries again.
		if (!MakeFolder(folder.c_str()))
			return;
		std::string function = MOR::GetCrashFunctionName();
		if (!function.empty()) {
			// Characters that some file systems refuse, and slashes that would open a subfolder,
			// become '_': "ns::Run" gives "ns__Run".
			for (char& c : function)
				if (strchr("\\/:*?\"<>|", c))
					c = '_';
			folder += function;
			if (!MakeFolder(folder.c_str()))
				return;
		}
	}
	if (Exists(report.logPath))
		CopyFile(report.logPath, FreeFileName(MakeCrashFileName(folder.c_str(), base.c_str(), ".crash")).c_str());
	if (Exists(report.dumpPath))
		CopyFile(report.dumpPath, FreeFileName(MakeCrashFileName(folder.c_str(), base.c_str(), ".dmp")).c_str());
	report.SetResult("crashlog", nullptr);
}

// The "reportToSentry" handler: the dump and the log, posted to the crash
// service by the curl program (started with an argument vector, no shell).
void UploadCrashReport(MOR::CrashReport& report)
{
	if (report.IsDone("sentry"))
		return;
	const MOR::CrashUploadSettings settings = MOR::GetCrashUploadSettings();
	if (settings.url.empty()) {
		report.SetResult("sentry", nullptr); // uploading is off
		return;
	}
	if (!Exists(report.dumpPath))
		return; // stays "asked"
	char release[64];
	snprintf(release, sizeof release, "sentry[release]=%d.%02d.%06dr%d", 1, 1, 1, MOR::GetBuildRevision());
	const uint32_t userId = VEX::GetSteamUserAccountId(); // 0 without Steam
	char user[64];
	snprintf(user, sizeof user, "user_id=\"%d\"", int32_t(userId));
	// "=https" makes curl refuse every other protocol. The quotes inside the -F values belong to
	// curl's own syntax and keep a path with a comma or semicolon in one piece.
	std::vector<std::string> args = {"curl",
									 "--proto",
									 "=https",
									 "-X",
									 "POST",
									 settings.url + "?sentry_key=" + settings.key,
									 "-F",
									 release,
									 "-F",
									 std::string("upload_file_minidump=@\"") + report.dumpPath + "\"",
									 "-F",
									 user};
	if (Exists(report.logPath)) {
		args.push_back("-F");
		args.push_back(std::string("upload_file_minidump=@\"") + report.logPath + "\"");
	}
	if (MOR::LogDebug.m_enabled) {
		std::string shown;
		for (const std::string& arg : args)
			shown += (shown.empty() ? "" : " ") + arg;
		const size_t key = shown.find("?sentry_key=");
		if (key != std::string::npos)
			shown.replace(key + 12, settings.key.size(), "***"); // the key is never logged
		MOR::LogDebug.Print("%s\n", shown.c_str());
	}
	// The pointers lead into the strings of args, so args must be complete before this loop and
	// must live until the spawn.
	std::vector<char*> argv;
	for (std::string& arg : args)
		argv.push_back(arg.data());
	argv.push_back(nullptr);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid = 0;
	const int error = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	const char* result = nullptr;
	int status = 0;
	// posix_spawnp returns its error number and does not report through errno. "process" means
	// that curl could not be started or waited for, "exitcode" that it was killed or ended with a
	// nonzero status.
	if (error != 0) {
		result = "process";
	} else {
		pid_t waited;
		// A signal can interrupt the wait; without the retry a running upload would be recorded as
		// failed.
		while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
		}
		if (waited != pid)
			result = "process";
		else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			result = "exitcode";
	}
	report.SetResult("sentry", result);
}

VEX::CallbackRegistration<MOR::CrashHandlerFn> s_crashLog(MOR::s_handlers, "CreateCrashLog", CopyCrashFiles);

} // namespace

} // namespace Debug

// Also enters the handler in the result table, so handlers call it first. A name already in the
// table counts as done whatever its result, which stops a second attempt within one report.
// Otherwise the marker on disk decides: with it the result is null, without it "asked", which
// stands until SetResult replaces it.
bool MOR::CrashReport::IsDone(const char* name)
{
	for (int i = 0; i < resultCount; ++i)
		if (strcmp(results[i].name, name) == 0)
			return true;
	const bool done = Debug::Exists(Debug::MarkerPath(name).c_str());
	if (resultCount < kMaxResults) {
		Result& entry = results[resultCount++];
		snprintf(entry.name, sizeof entry.name, "%s", name);
		entry.result = done ? nullptr : "asked";
	}
	return done;
}

// A null result means success and writes the marker at once, so the success survives even if the
// process dies before the other handlers end. The text is kept as a pointer and must outlive the
// report; the handlers here pass literals. False means that the table is full.
bool MOR::CrashReport::SetResult(const char* name, const char* result)
{
	if (!result)
		Debug::WriteFile(Debug::MarkerPath(name), "", 0);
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

// Looked up once and then kept. The last fallback is a fixed word, so the buffer is never left
// empty and later calls do no lookup.
const char* GetUserName()
{
	if (!s_userName[0]) {
		passwd entry, *found = nullptr;
		char buffer[4096];
		if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name[0])
			snprintf(s_userName, sizeof s_userName, "%s", found->pw_name);
		else if (const char* user = getenv("USER"); user && user[0])
			snprintf(s_userName, sizeof s_userName, "%s", user);
		else
			snprintf(s_userName, sizeof s_userName, "UNKNOWN");
	}
	return s_userName;
}

std::string MakeCrashFileName(const char* folder, const char* baseName, const char* extension)
{
	char name[2048];
	const size_t length = strlen(folder);
	if (length > 0 && folder[length - 1] != '/')
		snprintf(name, sizeof name, "%s/%s-%s%s", folder, GetUserName(), baseName, extension);
	else
		snprintf(name, sizeof name, "%s%s-%s%s", folder, GetUserName(), baseName, extension);
	return name;
}

// A taken "/c/a.dmp" leads to "/c/a-0.dmp", then "/c/a-1.dmp" and so on. With all of 0 to 999
// taken the original path comes back, and CopyFile then overwrites that file.
std::string FreeFileName(const std::string& path)
{
	if (!Exists(path.c_str()))
		return path;
	const size_t dot = path.find('.');
	const size_t slash = path.rfind('/');
	const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
	const std::string stem = hasExtension ? path.substr(0, dot) : path;
	const std::string extension = hasExtension ? path.substr(dot + 1) : "";
	for (int i = 0; i < 1000; ++i) {
		std::string candidate = stem + "-" + std::to_string(i) + (hasExtension ? "." + extension : "");
		if (!Exists(candidate.c_str()))
			return candidate;
	}
	return path;
}

bool PrepareCrashReport()
{
	std::lock_guard lock(s_reportLock);
	MOR::CrashReport& r = s_report;
	r = MOR::CrashReport{};
	r.logPath = Exists(GetCrashLogPath()) ? GetCrashLogPath() : GetLogFilePath();
	r.dumpPath = GetCrashDumpPath();
	const int fd = open(LatestCrashFile("logfile.name.sent").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd >= 0) {
		const ssize_t n = read(fd, r.logFileName, sizeof r.logFileName - 1);
		close(fd);
		if (n > 0)
			r.logFileName[n] = 0;
		else
			snprintf(r.logFileName, sizeof r.logFileName, "logfile");
	}
	if (Exists(r.dumpPath))
		return true;
	// Without a dump there is no crash to report, so a leftover log copy and name file are removed
	// before they can be matched to a later crash.
	CleanLatestCrash();
	return false;
}

void RunCrashHandlers()
{
	std::lock_guard lock(s_reportLock);
	MOR::CrashReport& r = s_report;
	MOR::s_handlers.Fire<MOR::CrashReport&>(r);
	bool complete = true;
	for (int i = 0; i < r.resultCount; ++i) {
		if (!r.results[i].result)
			WriteFile(MarkerPath(r.results[i].name), "", 0);
		else
			complete = false;
	}
	// One unfinished handler keeps all the files, and the markers written above then spare the
	// finished ones a repeat. The handler log is written after this cleanup and is not part of it,
	// so the last outcome stays readable.
	if (complete)
		CleanLatestCrash();
	char text[1024];
	int used = snprintf(text, sizeof text, "CrashReport time %llu. LocalLog %s. Handlers:\n",
						(unsigned long long)time(nullptr),
						r.logPath && strcmp(r.logPath, GetCrashLogPath()) == 0 ? "yes" : "no");
	for (int i = 0; i < r.resultCount && used < int(sizeof text); ++i)
		used += snprintf(text + used, sizeof text - size_t(used), "%s %s\n", r.results[i].name,
						 r.results[i].result ? r.results[i].result : "ok");
	// snprintf returns the length it wanted, so used can pass the buffer's end: 1100 is cut to the
	// 1023 characters really stored.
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
	// The log path is empty when Init found no usable log folder, and the fixed name then steps
	// in.
	if (strlen(name) < 2)
		name = "logfile";
	WriteFile(LatestCrashFile("logfile.name.sent"), name, strlen(name));
	// Removed first, so that a copy that fails cannot leave an earlier crash's log beside this
	// dump.
	unlink(GetCrashLogPath());
	CopyFile(log, GetCrashLogPath());
	if (PrepareCrashReport()) {
		s_report.atCrash = 1;
		RunCrashHandlers();
	}
}

void StartPendingCrashReport()
{
	GetUserName();
	if (!GetCrashDumpPath()[0] || !PrepareCrashReport())
		return;
	uint32_t id = 0;
	// The upload handler waits for curl to end, so the handlers get a thread of their own.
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
VEX::CallbackRegistration<VEX::VoidCallback> s_pending(VEX::InitCallbacks, "crashReport", StartPendingCrashReport);
} // namespace

} // namespace Debug

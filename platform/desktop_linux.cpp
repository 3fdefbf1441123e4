// The colour-scheme preference from the desktop's settings portal
// ("org.freedesktop.appearance" "color-scheme": 0 none, 1 dark, 2 light),
// asked over the session bus with a bounded wait; the pickers (zenity) and
// the opener (xdg-open), started by argument vector.
#include "platform/desktop.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

constexpr int kReplyTimeoutMs = 500;

// The session bus's address; empty when there is none. Only a bus that is
// already there is used: libdbus would otherwise try to start one.
std::string SessionBusAddress()
{
	if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
		return address;
	const char* runtime = getenv("XDG_RUNTIME_DIR");
	if (!runtime || !*runtime)
		return {};
	const std::string socket = std::string(runtime) + "/bus";
	struct stat st;
	return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? "unix:path=" + socket : std::string();
}

// Unwraps the variants around the value (Read answers a variant in a
// variant, ReadOne a variant) and reads an unsigned 32-bit integer.
bool ReadScheme(DBusMessage* reply, uint32_t* scheme)
{
	DBusMessageIter it;
	if (!dbus_message_iter_init(reply, &it))
		return false;
	for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT; ++depth) {
		DBusMessageIter inner;
		dbus_message_iter_recurse(&it, &inner);
		it = inner;
	}
	if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
		return false;
	dbus_message_iter_get_basic(&it, scheme);
	return true;
}

// Asks the portal with the method (ReadOne, or the older Read).
bool AskPortal(DBusConnection* connection, const char* method, uint32_t* scheme)
{
	DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
													 "org.freedesktop.portal.Settings", method);
	if (!call)
		return false;
	const char* space = "org.freedesktop.appearance";
	const char* key = "color-scheme";
	bool read = false;
	if (dbus_message_append_args(call, DBUS_TYPE_STRING, &space, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
		DBusError error;
		dbus_error_init(&error);
		if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kReplyTimeoutMs, &error)) {
			read = ReadScheme(reply, scheme);
			dbus_message_unref(reply);
		}
		dbus_error_free(&error);
	}
	dbus_message_unref(call);
	return read;
}

} // namespace

bool PrefersDarkColorScheme()
{
	const std::string address = SessionBusAddress();
	if (address.empty())
		return true;
	DBusError error;
	dbus_error_init(&error);
	DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
	uint32_t scheme = 0;
	bool read = false;
	if (connection) {
		dbus_connection_set_exit_on_disconnect(connection, FALSE);
		if (dbus_bus_register(connection, &error))
			read = AskPortal(connection, "ReadOne", &scheme) || AskPortal(connection, "Read", &scheme);
		dbus_connection_close(connection);
		dbus_connection_unref(connection);
	}
	dbus_error_free(&error);
	return !read || scheme == 1;
}


// --- Pickers and the opener -------------------------------------------------------------------

namespace {

struct DesktopHooks {
	std::mutex lock;
	PickResponder responder;
	DesktopOpener opener;
};

DesktopHooks& Hooks()
{
	static DesktopHooks* hooks = new DesktopHooks();
	return *hooks;
}

// The program's path when a folder of PATH holds it as an executable.
std::string FindProgram(const char* name)
{
	const char* path = getenv("PATH");
	if (!path)
		return {};
	for (const char* p = path;;) {
		const char* end = strchr(p, ':');
		std::string folder(p, end ? size_t(end - p) : strlen(p));
		if (!folder.empty()) {
			const std::string file = folder + "/" + name;
			if (access(file.c_str(), X_OK) == 0)
				return file;
		}
		if (!end)
			return {};
		p = end + 1;
	}
}

std::vector<char*> ArgvOf(std::vector<std::string>& arguments)
{
	std::vector<char*> argv;
	for (std::string& a : arguments)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	return argv;
}

// Runs the program, collecting what it writes on standard output, and
// waits for it; false when it did not start or ended with a non-zero code.
bool RunAndCollect(std::vector<std::string> arguments, std::string* out)
{
	int pipeFds[2];
	if (pipe2(pipeFds, O_CLOEXEC) != 0)
		return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
	std::vector<char*> argv = ArgvOf(arguments);
	pid_t pid = -1;
	const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
	posix_spawn_file_actions_destroy(&actions);
	close(pipeFds[1]);
	if (started) {
		char buffer[4096];
		for (;;) {
			const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
			if (n > 0)
				out->append(buffer, size_t(n));
			else if (n == 0 || errno != EINTR)
				break;
		}
	}
	close(pipeFds[0]);
	if (!started)
		return false;
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// zenity's arguments for the request.
std::vector<std::string> ZenityArguments(const std::string& program, const PickRequest& request)
{
	std::vector<std::string> a{program, "--file-selection"};
	if (!request.title.empty())
		a.push_back("--title=" + request.title);
	std::string start = request.start;
	if (!start.empty() && start.back() != '/')
		start += '/';
	if (request.folder) {
		a.push_back("--directory");
		a.push_back("--filename=" + start);
		return a;
	}
	a.push_back("--filename=" + start + request.fileName);
	if (request.multiSelect) {
		a.push_back("--multiple");
		a.push_back("--separator=\n");
	} else if (!request.mustExist) {
		a.push_back("--save");
	}
	for (const auto& [description, patterns] : request.filters) {
		std::string list = patterns;
		for (char& c : list)
			if (c == ';')
				c = ' ';
		a.push_back("--file-filter=" + description + " | " + list);
	}
	return a;
}

} // namespace

void SetPickResponder(PickResponder responder)
{
	std::lock_guard<std::mutex> guard(Hooks().lock);
	Hooks().responder = std::move(responder);
}

void SetDesktopOpener(DesktopOpener opener)
{
	std::lock_guard<std::mutex> guard(Hooks().lock);
	Hooks().opener = std::move(opener);
}

bool PickPaths(const PickRequest& request, std::vector<std::string>* chosen)
{
	chosen->clear();
	PickResponder responder;
	{
		std::lock_guard<std::mutex> guard(Hooks().lock);
		responder = Hooks().responder;
	}
	if (responder)
		return responder(request, chosen) && !chosen->empty();
	const std::string zenity = FindProgram("zenity");
	std::string out;
	if (zenity.empty() || !RunAndCollect(ZenityArguments(zenity, request), &out))
		return false;
	// One path a line; a name may not hold a line break.
	for (size_t at = 0; at < out.size();) {
		size_t end = out.find('\n', at);
		if (end == std::string::npos)
			end = out.size();
		if (end > at)
			chosen->emplace_back(out, at, end - at);
		at = end + 1;
	}
	if (!request.multiSelect && chosen->size() > 1)
		chosen->resize(1);
	return !chosen->empty();
}

bool OpenWithDesktop(const char* address)
{
	{
		std::lock_guard<std::mutex> guard(Hooks().lock);
		if (Hooks().opener) {
			Hooks().opener(address);
			return true;
		}
	}
	const std::string opener = FindProgram("xdg-open");
	if (opener.empty())
		return false;
	std::vector<std::string> arguments{opener, address};
	std::vector<char*> argv = ArgvOf(arguments);
	pid_t pid = -1;
	if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return false;
	// Reaped in the background: the opener hands the address on and ends.
	std::thread([pid] {
		int status;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}).detach();
	return true;
}

} // namespace platform

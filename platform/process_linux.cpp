#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <climits>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

struct Argv {
	std::vector<std::string> m_strings;
	std::vector<char*> m_pointers;
	explicit Argv(std::vector<std::string> strings) : m_strings(std::move(strings))
	{
		for (std::string& s : m_strings)
			m_pointers.push_back(s.data());
		m_pointers.push_back(nullptr);
	}
};

// Waits for the child without being cut short by signals.
int WaitExitCode(pid_t pid)
{
	int status = 0;
	while (waitpid(pid, &status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void ClosePipe(int (&fds)[2])
{
	for (int& fd : fds) {
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
}

} // namespace

int RunShellCommand(const char* command)
{
	Argv argv({"/bin/sh", "-c", command});
	pid_t pid;
	if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.m_pointers.data(), environ) != 0)
		return -1;
	return WaitExitCode(pid);
}

std::vector<std::string> SplitCommandLine(const char* commandLine)
{
	std::vector<std::string> arguments;
	std::string current;
	bool open = false, quoted = false;
	for (const char* p = commandLine; *p; ++p) {
		if (*p == '\\' && p[1] == '"') {
			current += '"';
			open = true;
			++p;
		} else if (*p == '"') {
			quoted = !quoted;
			open = true;
		} else if ((*p == ' ' || *p == '\t') && !quoted) {
			if (open)
				arguments.push_back(current);
			current.clear();
			open = false;
		} else {
			current += *p;
			open = true;
		}
	}
	if (open)
		arguments.push_back(current);
	return arguments;
}

ProcessStatus RunProcess(const ProcessRequest& request, int32_t* exitCode)
{
	Argv argv(SplitCommandLine(request.m_commandLine));
	if (argv.m_strings.empty())
		return ProcessStatus::Failed;

	int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	bool ok = true;
	if (request.m_stdout || request.m_stderr) {
		ok = pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0;
		if (ok) {
			posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
			posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
		}
	}
	if (ok && request.m_folder && *request.m_folder)
		posix_spawn_file_actions_addchdir_np(&actions, request.m_folder);
	// The program leads a process group of its own, so that a time-out, or
	// its end, ends what it left running behind it too.
	posix_spawnattr_t attributes;
	posix_spawnattr_init(&attributes);
	posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
	posix_spawnattr_setpgroup(&attributes, 0);
	pid_t pid = -1;
	const auto spawn = [&] {
		return posix_spawnp(&pid, argv.m_strings[0].c_str(), &actions, &attributes, argv.m_pointers.data(), environ) == 0;
	};
	static const int kNice[] = {19, 10, 0};
	if (ok && request.m_priority != ProcessPriority::Unchanged) {
		// A nice value belongs to the thread, and a child starts with its
		// spawner's: spawning from a thread of the asked priority runs the
		// program at it from its first instruction, where setting it after
		// the spawn would race the program.
		std::thread([&] {
			setpriority(PRIO_PROCESS, id_t(gettid()), kNice[int(request.m_priority)]);
			ok = spawn();
		}).join();
	} else if (ok) {
		ok = spawn();
	}
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attributes);
	if (!ok) {
		ClosePipe(outPipe);
		ClosePipe(errPipe);
		return ProcessStatus::Failed;
	}
	if (request.m_onStarted)
		request.m_onStarted();

	// The pipes are drained while the program runs: one that fills its pipe
	// would otherwise wait for us while we wait for it.
	for (int* end : {&outPipe[1], &errPipe[1]}) {
		if (*end >= 0)
			close(*end);
		*end = -1;
	}
	// The program's end is an event of its own: a child it left behind may
	// hold the pipes open long after.
	const int exitFd = int(syscall(SYS_pidfd_open, pid, 0));
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(request.m_timeoutMs);
	std::string* sinks[2] = {request.m_stdout, request.m_stderr};
	pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {exitFd, POLLIN, 0}};
	// Reads what the pipes hold; false once neither has more.
	const auto drain = [&](int wait) {
		for (pollfd& fd : fds)
			fd.revents = 0;
		if (poll(fds, 3, wait) < 0)
			return errno == EINTR;
		bool got = false;
		for (int i = 0; i < 2; ++i) {
			if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buffer[65536];
			const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
			if (n > 0) {
				if (sinks[i])
					sinks[i]->append(buffer, size_t(n));
				got = true;
			} else if (n == 0 || errno != EINTR) {
				fds[i].fd = -1;
			}
		}
		return got;
	};
	bool timedOut = false, exited = false;
	while (!exited) {
		int wait = -1;
		if (request.m_timeoutMs > 0) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0) {
				timedOut = true;
				break;
			}
			wait = int(left.count());
		}
		if (exitFd < 0) {
			// No descriptor for the program's end: look at it between waits.
			wait = wait < 0 ? 10 : std::min(wait, 10);
			siginfo_t info{};
			if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
				break;
		}
		drain(wait);
		exited = exitFd >= 0 && (fds[2].revents & POLLIN);
	}
	if (exitFd >= 0)
		close(exitFd);
	fds[2].fd = -1;
	// What the program wrote before it ended is read first. A time-out ends
	// the group, the program with it; so does a program that ended while
	// something it started still holds its output.
	for (int reads = 0; !timedOut && reads < 64 && drain(0); ++reads) {
	}
	if (timedOut || fds[0].fd >= 0 || fds[1].fd >= 0)
		kill(-pid, SIGKILL);
	const int code = WaitExitCode(pid);
	// Once the group has gone the pipes end; what is left in them is read
	// (a pipe holds 64 KiB; the bound is for a writer that left the group).
	for (int reads = 0; reads < 1024 && drain(0); ++reads) {
	}
	ClosePipe(outPipe);
	ClosePipe(errPipe);
	*exitCode = timedOut ? 0 : code;
	return timedOut ? ProcessStatus::TimedOut : ProcessStatus::Done;
}

bool ExecProgram(const ExecRequest& request, ExecResult* result)
{
	Argv argv(SplitCommandLine(request.m_commandLine));
	auto fail = [&](int error) {
		result->m_error = error;
		result->m_message = strerror(error);
		return false;
	};
	if (argv.m_strings.empty())
		return fail(ENOENT);

	// The input file has no name once opened: it goes when the program
	// closes it.
	int input = -1;
	if (request.m_stdin) {
		const char* folder = getenv("TMPDIR");
		std::string path = std::string(folder && *folder ? folder : "/tmp") + "/~mor-temp-XXXXXX";
		input = mkostemp(path.data(), O_CLOEXEC);
		if (input >= 0) {
			unlink(path.c_str());
			const std::string& text = *request.m_stdin;
			size_t done = 0;
			while (done < text.size()) {
				const ssize_t n = write(input, text.data() + done, text.size() - done);
				if (n < 0 && errno == EINTR)
					continue;
				if (n <= 0)
					break;
				done += size_t(n);
			}
			lseek(input, 0, SEEK_SET);
		}
		// Without the file the program still starts, with no usable input.
	}
	int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
	if (request.m_wait && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) {
		const int error = errno;
		ClosePipe(outPipe);
		ClosePipe(errPipe);
		if (input >= 0)
			close(input);
		return fail(error);
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	if (request.m_stdin && input >= 0)
		posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
	else if (request.m_stdin)
		posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	if (request.m_wait) {
		posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
	}
	pid_t pid = -1;
	const int spawned = posix_spawnp(&pid, argv.m_strings[0].c_str(), &actions, nullptr, argv.m_pointers.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	if (input >= 0)
		close(input);
	if (spawned != 0) {
		ClosePipe(outPipe);
		ClosePipe(errPipe);
		return fail(spawned);
	}
	result->m_pid = pid;
	if (!request.m_wait) {
		std::thread([pid] { WaitExitCode(pid); }).detach();
		return true;
	}

	close(outPipe[1]);
	close(errPipe[1]);
	outPipe[1] = errPipe[1] = -1;
	std::string* sinks[2] = {&result->m_out, &result->m_err};
	pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
	for (int open = 2; open > 0;) {
		if (poll(fds, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		for (int i = 0; i < 2; ++i) {
			if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			char buffer[65536];
			const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
			if (n > 0) {
				sinks[i]->append(buffer, size_t(n));
			} else if (n == 0 || errno != EINTR) {
				fds[i].fd = -1;
				--open;
			}
		}
	}
	ClosePipe(outPipe);
	ClosePipe(errPipe);
	result->m_exitCode = WaitExitCode(pid);
	return true;
}

bool ListProcessNames(std::vector<std::string>* names)
{
	DIR* dir = opendir("/proc");
	if (!dir)
		return false;
	while (const dirent* entry = readdir(dir)) {
		char* end;
		strtol(entry->d_name, &end, 10);
		if (*end || end == entry->d_name)
			continue;
		char target[PATH_MAX];
		const std::string link = std::string("/proc/") + entry->d_name + "/exe";
		const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
		std::string name;
		if (n > 0) {
			target[n] = '\0';
			const char* slash = strrchr(target, '/');
			name = slash ? slash + 1 : target;
		} else {
			// Other users' processes and kernel threads keep their executables
			// to themselves: the short name is what the system shows.
			FILE* f = fopen((std::string("/proc/") + entry->d_name + "/comm").c_str(), "r");
			if (!f)
				continue;
			char comm[64] = "";
			if (fgets(comm, sizeof comm, f))
				name = comm;
			fclose(f);
			while (!name.empty() && name.back() == '\n')
				name.pop_back();
		}
		names->push_back(name);
	}
	closedir(dir);
	return true;
}

bool StartDetached(const std::string& path, const std::vector<std::string>& arguments)
{
	std::vector<std::string> strings{path};
	strings.insert(strings.end(), arguments.begin(), arguments.end());
	Argv argv(std::move(strings));
	// A double fork would leave no zombie; the child is reaped by SIGCHLD's
	// default only when the parent ends, which is the case this serves
	// (a restart: the parent ends right after).
	pid_t pid;
	return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.m_pointers.data(), environ) == 0;
}

} // namespace platform

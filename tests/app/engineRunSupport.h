// Whole runs of the engine's executable, headless, for tests that need a
// process of the engine itself (a fresh start, a signal, a kill).
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mirtPaths.h"

namespace test {

struct EngineRun {
	int code;
	std::string out;
	std::string errors; // the error output
};

// The leak checker's suppressions of the Vulkan loader's drivers, shared with
// the GPU tests.
inline constexpr char kEngineLeakOptions[] =
	"suppressions=" MIRT_SOURCE_ROOT "/tests/platform/d3d12/vk/lavapipe.supp:print_suppressions=0";

// A run of the executable in a folder with the environment of this process,
// less its display and the session's runtime folder: these runs are
// headless, as on a plain terminal, wherever the tests run (a display may be
// named for the run). The test reads the run's output as it comes, may send
// it signals, and then waits for its end. A run that does not end (a script
// error leaves the engine idle, waiting for a quit that never comes; a
// teardown that waits for itself) is stopped at the end's limit with the code
// 124, and the test fails with the stacks of the run's threads (when gdb is
// at hand) so that a hang seen once can be read. A sanitizer's report on the
// run's error output fails the test with the report, whatever the run's code.
class EngineProcess {
public:
	EngineProcess(const std::string& folder, const std::string& arguments, const char* display = nullptr)
	{
		if (pipe2(m_out, O_CLOEXEC) != 0)
			return;
		m_errors = (std::filesystem::temp_directory_path() / "mirt-run-errors-XXXXXX").string();
		const int errorsFile = mkstemp(m_errors.data());
		if (errorsFile < 0) {
			m_errors.clear();
			return;
		}
		close(errorsFile);
		// The loader's drivers keep blocks for the process's life.
		const std::string command = std::string("unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR; ") +
									(display ? std::string("export DISPLAY='") + display + "'; " : "") +
									"export LSAN_OPTIONS='" + kEngineLeakOptions + "'; exec '" MIRT_EXECUTABLE "' " +
									arguments + " 2>'" + m_errors + "'";
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
		posix_spawn_file_actions_adddup2(&actions, m_out[1], STDOUT_FILENO);
		const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
		if (posix_spawn(&m_pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
			m_pid = -1;
		posix_spawn_file_actions_destroy(&actions);
		close(m_out[1]);
		m_out[1] = -1;
	}
	~EngineProcess()
	{
		if (m_pid > 0) {
			kill(m_pid, SIGKILL);
			Reap();
		}
		for (int fd : m_out)
			if (fd >= 0)
				close(fd);
		if (!m_errors.empty())
			unlink(m_errors.c_str());
	}
	EngineProcess(const EngineProcess&) = delete;
	EngineProcess& operator=(const EngineProcess&) = delete;

	bool Started() const { return m_pid > 0; }
	const std::string& Output() const { return m_text; }

	// Reads the output until it holds text; false when the output ends or
	// the seconds pass first.
	bool WaitForOutput(const std::string& text, int seconds)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		while (m_text.find(text) == std::string::npos)
			if (ReadUntil(deadline) != Read::Data)
				return false;
		return true;
	}

	void Signal(int signal)
	{
		if (m_pid > 0)
			kill(m_pid, signal);
	}

	// Reads the output to its end and waits for the process; see above for a
	// run that does not end within the seconds.
	EngineRun Finish(int seconds = 180)
	{
		EngineRun run{-1, {}, {}};
		if (m_pid <= 0)
			return run;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
		Read read;
		while ((read = ReadUntil(deadline)) == Read::Data) {
		}
		const bool timedOut = read == Read::Timeout;
		if (timedOut) {
			const std::string stacks = "gdb -p " + std::to_string(m_pid) + " -batch -ex 'thread apply all bt' 2>&1 </dev/null";
			std::string report;
			if (FILE* gdb = popen(stacks.c_str(), "r")) {
				char buffer[4096];
				size_t n;
				while ((n = fread(buffer, 1, sizeof buffer, gdb)) > 0)
					report.append(buffer, n);
				pclose(gdb);
			}
			kill(m_pid, SIGKILL);
			ADD_FAILURE() << "the run did not end within " << seconds << " s; its output:\n"
						  << m_text << "\nits threads:\n" << report;
		}
		const int status = Reap();
		run.code = timedOut ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		run.out = m_text;
		std::ifstream errorText(m_errors, std::ios::binary);
		run.errors.assign(std::istreambuf_iterator<char>(errorText), std::istreambuf_iterator<char>());
		if (run.errors.find("Sanitizer") != std::string::npos)
			ADD_FAILURE() << "the run's error output holds a sanitizer's report:\n" << run.errors;
		return run;
	}

private:
	enum class Read { Data, End, Timeout };

	Read ReadUntil(std::chrono::steady_clock::time_point deadline)
	{
		if (m_out[0] < 0)
			return Read::End;
		for (;;) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			pollfd p{m_out[0], POLLIN, 0};
			if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0)
				return Read::Timeout;
			char buffer[4096];
			const ssize_t n = read(m_out[0], buffer, sizeof buffer);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				close(m_out[0]);
				m_out[0] = -1;
				return Read::End;
			}
			m_text.append(buffer, size_t(n));
			return Read::Data;
		}
	}
	int Reap()
	{
		int status = 0;
		while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
		}
		m_pid = -1;
		return status;
	}

	int m_out[2] = {-1, -1};
	pid_t m_pid = -1;
	std::string m_errors;
	std::string m_text;
};

// A whole run of the executable, headless, to its end (at most three minutes).
inline EngineRun RunEngine(const std::string& folder, const std::string& arguments)
{
	EngineProcess process(folder, arguments);
	return process.Finish();
}

} // namespace test

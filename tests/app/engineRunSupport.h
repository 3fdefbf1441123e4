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

// Runs the executable in a folder with the environment of this process, less
// its display and the session's runtime folder: these runs are headless, as
// on a plain terminal, wherever the tests run. A
// run that does not end (a script error leaves the engine idle, waiting for a
// quit that never comes; a teardown that waits for itself) is stopped after
// three minutes with the code 124, and the test fails with the stacks of the
// run's threads (when gdb is at hand) so that a hang seen once can be read.
// A sanitizer's report on the run's error output fails the test with the
// report, whatever the run's code.
inline EngineRun RunEngine(const std::string& folder, const std::string& arguments)
{
	constexpr int kLimitSeconds = 180;
	EngineRun run{-1, {}, {}};
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return run;
	std::string errors = (std::filesystem::temp_directory_path() / "mirt-run-errors-XXXXXX").string();
	const int errorsFile = mkstemp(errors.data());
	if (errorsFile < 0) {
		close(out[0]);
		close(out[1]);
		return run;
	}
	close(errorsFile);
	// The loader's drivers keep blocks for the process's life.
	const std::string command = std::string("unset DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR; export LSAN_OPTIONS='") +
								kEngineLeakOptions + "'; exec '" MIRT_EXECUTABLE "' " + arguments +
								" 2>'" + errors + "'";
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
	pid_t pid = -1;
	const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	if (spawned != 0) {
		close(out[0]);
		unlink(errors.c_str());
		return run;
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
	bool timedOut = false;
	char buffer[4096];
	for (;;) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		pollfd p{out[0], POLLIN, 0};
		if (left.count() <= 0 || poll(&p, 1, int(left.count())) == 0) {
			timedOut = true;
			break;
		}
		const ssize_t n = read(out[0], buffer, sizeof buffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		run.out.append(buffer, size_t(n));
	}
	close(out[0]);
	if (timedOut) {
		const std::string stacks = "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' 2>&1 </dev/null";
		std::string report;
		if (FILE* gdb = popen(stacks.c_str(), "r")) {
			size_t n;
			while ((n = fread(buffer, 1, sizeof buffer, gdb)) > 0)
				report.append(buffer, n);
			pclose(gdb);
		}
		kill(pid, SIGKILL);
		ADD_FAILURE() << "the run did not end within " << kLimitSeconds << " s; its output:\n"
					  << run.out << "\nits threads:\n" << report;
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	run.code = timedOut ? 124 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	std::ifstream errorText(errors, std::ios::binary);
	run.errors.assign(std::istreambuf_iterator<char>(errorText), std::istreambuf_iterator<char>());
	unlink(errors.c_str());
	if (run.errors.find("Sanitizer") != std::string::npos)
		ADD_FAILURE() << "the run's error output holds a sanitizer's report:\n" << run.errors;
	return run;
}

} // namespace test

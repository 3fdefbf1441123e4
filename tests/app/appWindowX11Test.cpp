// The engine as a user meets it, on a virtual X display of its own: the
// default content, run from the build folder as the run command runs it,
// opens the window, a key typed into it reaches the script's keyboard
// handler, and closing the window ends the run with exit code 0.
// Labelled slow (it needs Xvfb and xdotool and starts a whole engine).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mirtPaths.h"

namespace {

std::string Output(const std::string& command)
{
	std::string out;
	if (FILE* pipe = popen(command.c_str(), "r")) {
		char buffer[256];
		while (fgets(buffer, sizeof buffer, pipe))
			out += buffer;
		pclose(pipe);
	}
	return out;
}

std::string ReadAll(const std::string& path)
{
	std::stringstream s;
	s << std::ifstream(path).rdbuf();
	return s.str();
}

pid_t Spawn(const std::string& command)
{
	const pid_t pid = fork();
	if (pid == 0) {
		execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
		_exit(127);
	}
	return pid;
}

template <class Condition>
bool Within(int seconds, Condition condition)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
	while (std::chrono::steady_clock::now() < deadline) {
		if (condition())
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return false;
}

TEST(WindowX11Slow, KeyReachesTheScriptsAndClosingQuits)
{
	if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v python3 >/dev/null") != 0)
		GTEST_SKIP() << "Xvfb, xdotool or python3 missing";
	const char* source = MIRT_SOURCE_ROOT;
	int number = 90;
	while (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
		++number;
	const std::string display = ":" + std::to_string(number);
	const pid_t server = Spawn("exec Xvfb " + display + " -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null");
	ASSERT_TRUE(Within(20, [&] { return access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0; }));
	setenv("DISPLAY", display.c_str(), 1);

	char logPath[] = "/tmp/mirt-x11-XXXXXX";
	close(mkstemp(logPath));
	// With a display the engine lists the Vulkan loader's drivers, whose blocks
	// the leak checker must pass over as the GPU tests do.
	const pid_t engine = Spawn(std::string("export LSAN_OPTIONS='suppressions=") + source +
							   "/tests/platform/d3d12/vk/lavapipe.supp:print_suppressions=0'; "
							   "cd \"$(dirname '" MIRT_EXECUTABLE "')\" && exec '" MIRT_EXECUTABLE
							   "' -stdout >" + logPath + " 2>&1");
	std::string window;
	const bool opened = Within(60, [&] {
		window = Output("xdotool search --name '^Quorvane 3$' 2>/dev/null | head -1");
		return !window.empty();
	});
	int status = -1;
	if (opened) {
		window.pop_back(); // the newline
		std::this_thread::sleep_for(std::chrono::seconds(1));
		system(("xdotool key --window " + window + " a 2>/dev/null").c_str());
		std::this_thread::sleep_for(std::chrono::seconds(1));
		system(("python3 '" + std::string(source) + "/tests/app/x11/close_window.py' " + window).c_str());
		Within(30, [&] { return waitpid(engine, &status, WNOHANG) == engine; });
	}
	if (status == -1) {
		kill(engine, SIGKILL);
		waitpid(engine, &status, 0);
	}
	kill(server, SIGTERM);
	waitpid(server, nullptr, 0);
	unsetenv("DISPLAY");
	EXPECT_TRUE(opened) << ReadAll(logPath);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadAll(logPath);
	// The log reaches the output when the run ends.
	EXPECT_NE(ReadAll(logPath).find("Key down: 65 A"), std::string::npos) << ReadAll(logPath);
	unlink(logPath);
}

} // namespace

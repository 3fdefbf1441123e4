// Starting other processes: a shell command, a program with its output
// collected and a time limit, and a detached start of a program.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Runs the command through the system's command interpreter ("/bin/sh -c")
// and waits for it; its exit code, or -1 when it could not be started.
int RunShellCommand(const char* command);

// A command line split into arguments by the system's rules: blanks separate
// arguments, double quotes group blanks into one and are removed, and a
// backslash before a double quote makes it literal.
std::vector<std::string> SplitCommandLine(const char* commandLine);

enum class ProcessPriority { Idle, BelowNormal, Normal, Unchanged };

enum class ProcessStatus { Done, TimedOut, Failed };

struct ProcessRequest {
	const char* m_folder = nullptr;      // working folder; null: this process's
	const char* m_commandLine = "";      // split by SplitCommandLine; no shell
	ProcessPriority m_priority = ProcessPriority::Unchanged;
	std::function<void()> m_onStarted;   // called once the program runs
	std::string* m_stdout = nullptr;     // collected when given
	std::string* m_stderr = nullptr;
	int32_t m_timeoutMs = 0;             // 0 or less: no limit
};

// Runs the program, collecting what it writes while it runs, until it ends
// or the time runs out (then it is killed and its exit code is 0).
ProcessStatus RunProcess(const ProcessRequest& request, int32_t* exitCode);

// Starts a program with these arguments and does not wait for it.
bool StartDetached(const std::string& path, const std::vector<std::string>& arguments);

} // namespace platform

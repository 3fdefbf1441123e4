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

// A program started from a command line (split by SplitCommandLine, run
// without a shell), perhaps fed a text on its standard input and waited for
// with its output collected.
struct ExecRequest {
	const char* m_commandLine = "";
	const std::string* m_stdin = nullptr; // the text it reads; null: this process's input
	bool m_wait = false;                  // wait for it, collecting its output
};
struct ExecResult {
	int32_t m_exitCode = 0;     // when waited for
	std::string m_out, m_err;   // when waited for
	int64_t m_pid = 0;
	int32_t m_error = 0;        // the system's error number when it did not start
	std::string m_message;      // and its text
};
// False with m_error and m_message set when the program did not start. The
// standard-input text goes through a new owner-only temporary file that no
// name reaches once the program has it. A program not waited for is reaped
// in the background.
bool ExecProgram(const ExecRequest& request, ExecResult* result);

// The executable file names of the running processes, in the order of the
// system's process list; false when the list cannot be read.
bool ListProcessNames(std::vector<std::string>* names);

// Starts a program with these arguments and does not wait for it.
bool StartDetached(const std::string& path, const std::vector<std::string>& arguments);

} // namespace platform

// Log channels and the process-wide log buffer.
//
// Every diagnostic line goes through a named channel. A line is formatted on
// the stack, optionally copied to the debugger output, and appended to one
// 64 KB buffer (behind a time-stamp line when the millisecond clock moved).
// The buffer reaches the log file, and standard output with "-stdout", only
// when it is flushed.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_set>

namespace MOR {

class LogChannel {
public:
	enum : int32_t {
		fAlways = 1,   // set on every channel
		fConsole = 2,  // echo every line to the in-game console
		fDebugger = 4, // copy every line to the debugger output
		fTestList = 8, // listed by the log start-up for game-test runs
	};

	// Channels are constant-initialised, so any static initialiser may print.
	constexpr LogChannel(const char* name, int32_t flags, LogChannel* next = nullptr)
		: m_flags(flags), m_name(name), m_next(next) {}
	~LogChannel();
	LogChannel(const LogChannel&) = delete;
	LogChannel& operator=(const LogChannel&) = delete;

	void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void PrintOnce(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void PrintError(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void PrintErrorOnce(const char* format, ...) __attribute__((format(printf, 2, 3)));
	// Outputs a finished text; with once, a text this channel wrote with once
	// before is dropped.
	void Write(const char* text, bool once);

	const char* Name() const { return m_name; }
	int32_t Flags() const { return m_flags; }
	LogChannel* Next() const { return m_next; }

	// Callers test this before formatting anything.
	uint8_t m_enabled = 1;

private:
	void Output(const char* text);
	bool FirstTime(const char* text); // the once filter
	void ErrorOutput(const char* format, va_list args, bool once);

	std::unordered_set<uint64_t>* m_printed = nullptr; // hashes of once-texts
	int32_t m_flags;
	const char* m_name;
	std::mutex m_lock; // guards m_printed
	LogChannel* m_next;
};

// The program's channels.
extern LogChannel LogConsoleInput, LogConsole, LogEntity, LogGameObject, LogSound, LogCore,
	LogParticles, LogBTACLAnim, LogBTAnimRObj, LogBTRObj, LogMaterial, LogBTShader, LogTexLoader,
	LogAssert, LogDebug, LogResManager, LogSystem, LogFSNotify, LogFsPool, LogWinFS,
	LogMemProtectionAlloc, LogAllocStats, LogPersist;

// The head of the channel list, newest first.
LogChannel* FirstLogChannel();

// The line output under every channel.
void WriteLogLine(const char* text, bool toDebugger);
// Writes out and empties the buffer; returns the bytes that were pending.
size_t FlushLogBuffer();

// Where the lines of channels with fConsole go besides the log: the in-game
// console, whose module installs itself before main (none: nowhere).
using LogConsoleSinkFn = void (*)(const char* text);
void SetLogConsoleSink(LogConsoleSinkFn sink);

// The calling thread writes a crash report from now on: its lines and
// flushes go out with write() and never wait long for the buffer's lock,
// and Debug::Done leaves the file open.
void BeginCrashLogging();
bool IsCrashLogging();

// Where flushes go: the log file (owned by the caller; null for none) and
// the standard-output echo.
void SetLogFile(FILE* file);
FILE* GetLogFile();
void SetLogStdoutEcho(bool on);
// Clears the buffer without writing it (log start-up).
void ResetLogBuffer();
// The debugger-output switch, mirrored from "config.OutputDebugString".
void SetLogToDebugger(bool on);

// Milliseconds of the clock at process start: the origin of every log time.
int32_t ProcessStartTime();

// Finds the last script source reference ("file.lua:12", "file.lua(12)") in
// a line: returns where its file name starts, or null.
const char* FindSourceReference(const char* line, std::string* name, int* lineNumber, const char** end);

// Thread names, shown in the time-stamp lines.
bool GetThreadName(char name[16], uint32_t threadId);
void SetThreadName(const char* name, uint32_t threadId);

// Per-thread scope names, for the crash log.
struct ThreadScopes {
	const char* m_names[128];
	int32_t m_count;
	ThreadScopes* m_next;
	uint32_t m_threadId;

	size_t Join(char* buffer, size_t size) const;
	static size_t JoinAll(char* buffer); // buffer of 4,096 bytes
};
ThreadScopes* GetThreadScopes();
// The calling thread's scope record, null when it has none (never
// allocates).
ThreadScopes* FindThreadScopes();

// Two hexadecimal digits and a space per byte of the first 255, then the
// same bytes as characters ('.' for bytes neither alphanumeric nor blank).
// Points into one static buffer.
const char* HexDump(const void* data, size_t length);

// Failures are returned as texts; the detail is for the reader of the code.
inline const char* ErrorText(const char* text, const char* /*detailFormat*/ = nullptr, ...) { return text; }

} // namespace MOR

namespace Debug {
// Ends logging: the closing lines, a flush, and the file closed.
void Done();
// Ends logging at once, for a process that ends right after while other
// threads may be stuck (a second stop request): what the buffer holds, then
// the line, go out through write() alone, with no allocation and no stdio.
// The buffer's lock is only tried for a while; when a stuck thread keeps it
// the line goes out alone. The file stays open.
void DoneAtOnce(const char* line);
// The executable's link time stamp, fixed when it is built.
uint32_t GetExeTimestamp();
}

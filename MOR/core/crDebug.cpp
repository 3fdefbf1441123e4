#include "MOR/core/crDebug.h"

#include "MOR/core/crSystem.h"
#include "MOR/core/crUtf8.h"
#include "platform/debugout.h"
#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

#ifndef MIRT_LINK_TIME
#define MIRT_LINK_TIME 0
#endif

namespace MOR {

// --- The channels ------------------------------------------------------------
// Each links to the one defined before it, so the list runs newest first.
constinit LogChannel LogConsoleInput("ConsoleInput", 5);
constinit LogChannel LogConsole("Console", 5, &LogConsoleInput);
constinit LogChannel LogEntity("Entity", 15, &LogConsole);
constinit LogChannel LogGameObject("GameObject", 15, &LogEntity);
constinit LogChannel LogSound("Sound", 15, &LogGameObject);
constinit LogChannel LogCore("Core", 1, &LogSound);
constinit LogChannel LogParticles("Particles", 15, &LogCore);
constinit LogChannel LogBTACLAnim("BTACLAnim", 7, &LogParticles);
constinit LogChannel LogBTAnimRObj("BTAnimRObj", 7, &LogBTACLAnim);
constinit LogChannel LogBTRObj("BTRObj", 5, &LogBTAnimRObj);
constinit LogChannel LogMaterial("Material", 15, &LogBTRObj);
constinit LogChannel LogBTShader("BT_Shader", 5, &LogMaterial);
constinit LogChannel LogTexLoader("TexLoader", 7, &LogBTShader);
constinit LogChannel LogAssert("Assert", 5, &LogTexLoader);
constinit LogChannel LogDebug("Debug", 5, &LogAssert);
constinit LogChannel LogResManager("ResManager", 7, &LogDebug);
constinit LogChannel LogSystem("System", 5, &LogResManager);
constinit LogChannel LogFSNotify("FSNotify", 15, &LogSystem);
constinit LogChannel LogFsPool("fsPool", 5, &LogFSNotify);
constinit LogChannel LogWinFS("WinFS", 15, &LogFsPool);
constinit LogChannel LogMemProtectionAlloc("memProtectionAlloc", 5, &LogWinFS);
constinit LogChannel LogAllocStats("AllocStats", 5, &LogMemProtectionAlloc);
constinit LogChannel LogPersist("Persist", 15, &LogAllocStats);

LogChannel* FirstLogChannel() { return &LogPersist; }

// --- The log state -----------------------------------------------------------
namespace {

constexpr size_t kBufferSize = 65536;
constexpr size_t kMaxLine = 65279;   // longest text one line may add
constexpr size_t kFormatSize = 2048; // formatting buffer of a print
constexpr int kMaxIndentedThreads = 100;

// One lock guards the buffer, its fill count and the last stamp time: lines
// from several threads must neither overlap nor get lost.
std::mutex s_bufferLock;
char s_buffer[kBufferSize];
size_t s_fill;
int32_t s_lastStamp;
FILE* s_file;
int s_fileDescriptor = -1;
// The holder of s_bufferLock (the address of its t_lockTag), so a crash
// that came while its thread held the lock can tell.
thread_local char t_lockTag;
std::atomic<const char*> s_lockOwner;
// The thread writing a crash report: its lines never wait on a lock that a
// stopped thread may hold and never allocate.
thread_local bool t_crashing;
thread_local bool t_lockLost;
std::atomic<bool> s_stdoutEcho;
std::atomic<bool> s_toDebugger{true};
constinit std::atomic<LogConsoleSinkFn> s_consoleSink{nullptr};
std::atomic<int32_t> s_threadCounter;
thread_local int32_t t_logIndex = -1;

// 104 tabs: entry k of the indentation table is the last k + 5 of them.
constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
						 "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
						 "\t\t\t\t";
static_assert(sizeof(kTabs) - 1 == kMaxIndentedThreads + 4);

const char* Indentation(int32_t index) { return kTabs + (sizeof(kTabs) - 1) - (index + 5); }

// Writes n bytes to a stream until done or until a write makes no progress.
void WriteAll(FILE* f, const char* data, size_t n)
{
	while (n > 0) {
		size_t written = fwrite(data, 1, n, f);
		if (written == 0) {
			(void)ferror(f);
			return;
		}
		data += written;
		n -= written;
	}
}

// write() until done or until it makes no progress (signal-safe).
void RawWrite(int fd, const char* data, size_t n)
{
	while (n > 0) {
		const ssize_t written = write(fd, data, n);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return;
		data += written;
		n -= size_t(written);
	}
}

void RawOutput(const char* data, size_t n)
{
	if (s_fileDescriptor >= 0)
		RawWrite(s_fileDescriptor, data, n);
	if (s_stdoutEcho.load(std::memory_order_relaxed))
		RawWrite(STDOUT_FILENO, data, n);
}

// The streams are flushed too: between flushes only the buffer holds lines,
// so an end at once loses nothing by writing the buffer alone.
size_t FlushLocked()
{
	const size_t n = s_fill;
	if (t_crashing) {
		RawOutput(s_buffer, n); // the streams' locks may be held by a stopped thread
	} else if (n > 0) {
		if (s_file) {
			WriteAll(s_file, s_buffer, n);
			fflush(s_file);
		}
		if (s_stdoutEcho.load(std::memory_order_relaxed)) {
			WriteAll(stdout, s_buffer, n);
			fflush(stdout);
		}
	}
	s_fill = 0;
	return n;
}

// The buffer lock. On a crashing thread it is only tried for a while: when
// the crash came while this thread held it the buffer is used as it is, and
// when another thread keeps it the caller writes past the buffer.
class BufferLock {
public:
	BufferLock()
	{
		if (!t_crashing) {
			s_bufferLock.lock();
			Own();
			return;
		}
		if (s_lockOwner.load() == &t_lockTag) {
			m_state = kBorrowed;
			return;
		}
		for (int attempt = 0; attempt < 250 && !t_lockLost; ++attempt) {
			if (s_bufferLock.try_lock()) {
				Own();
				return;
			}
			const timespec pause{0, 1000000};
			nanosleep(&pause, nullptr);
		}
		t_lockLost = true; // the holder is stuck: later lines do not wait again
		m_state = kUnavailable;
	}
	~BufferLock()
	{
		if (m_state == kLocked) {
			s_lockOwner.store(nullptr);
			s_bufferLock.unlock();
		}
	}
	BufferLock(const BufferLock&) = delete;
	BufferLock& operator=(const BufferLock&) = delete;

	bool Usable() const { return m_state != kUnavailable; }

private:
	void Own()
	{
		m_state = kLocked;
		s_lockOwner.store(&t_lockTag);
	}
	enum { kLocked, kBorrowed, kUnavailable } m_state = kLocked;
};

// A text is sent wide when it is well-formed UTF-8, as it stands otherwise.
void SendToDebugger(const char* text)
{
	size_t characters = 0;
	for (const unsigned char* p = (const unsigned char*)text; *p;) {
		unsigned b = *p;
		int length = 1;
		if (b >= 0x80 && b < 0xFE) {
			if ((b & 0xC0) == 0x80) {
				platform::OutputDebugA(text);
				return;
			}
			length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : (b & 0xFC) == 0xF8 ? 5 : 6;
		}
		for (int i = 1; i < length; ++i) {
			if ((p[i] & 0xC0) != 0x80) {
				platform::OutputDebugA(text);
				return;
			}
		}
		p += length;
		++characters;
	}
	constexpr size_t kStackUnits = 2048;
	char16_t stackUnits[kStackUnits];
	std::vector<char16_t> heapUnits;
	char16_t* units = stackUnits;
	if (characters + 1 > kStackUnits) {
		heapUnits.resize(characters + 1);
		units = heapUnits.data();
	}
	if (!Utf8ToUtf16(text, units, units + characters + 1, -1))
		platform::OutputDebugW(units);
}

} // namespace

int32_t ProcessStartTime()
{
	static const int32_t start = int32_t(GetPreciseTicks(1000));
	return start;
}
// The start time is taken while the process starts, not at the first line.
static const int32_t s_startTimeTaken = ProcessStartTime();

void SetLogFile(FILE* file)
{
	BufferLock guard;
	s_file = file;
	s_fileDescriptor = file ? fileno(file) : -1;
}

FILE* GetLogFile() { return s_file; }

void SetLogStdoutEcho(bool on) { s_stdoutEcho.store(on); }

void SetLogToDebugger(bool on) { s_toDebugger.store(on); }

void ResetLogBuffer()
{
	BufferLock guard;
	memset(s_buffer, 0, sizeof s_buffer);
	s_fill = 0;
}

size_t FlushLogBuffer()
{
	BufferLock guard;
	return guard.Usable() ? FlushLocked() : 0;
}

void BeginCrashLogging()
{
	// What stdio still holds goes out first, unless this thread crashed in
	// the middle of a log write, when the stream may be half updated.
	if (s_lockOwner.load() != &t_lockTag)
		for (FILE* stream : {s_file, stdout})
			if (stream && ftrylockfile(stream) == 0) {
				fflush_unlocked(stream);
				funlockfile(stream);
			}
	t_crashing = true;
}

bool IsCrashLogging() { return t_crashing; }

void WriteLogLine(const char* text, bool toDebugger)
{
	if (toDebugger && !t_crashing && s_toDebugger.load(std::memory_order_relaxed))
		SendToDebugger(text);

	const size_t length = std::min(strlen(text), kMaxLine);

	if (t_logIndex == -1)
		t_logIndex = s_threadCounter.fetch_add(1);
	const int32_t index = t_logIndex < kMaxIndentedThreads ? t_logIndex : 0;

	char stamp[257];
	size_t stampLength = 0;
	BufferLock guard;
	if (!guard.Usable()) {
		RawOutput(text, length);
		return;
	}
	if (length >= 2) {
		// Read under the lock: the buffer takes lines in the order of their
		// times, so stamps never go back.
		const int32_t ms = int32_t(uint32_t(GetPreciseTicks(1000)) - uint32_t(ProcessStartTime()));
		if (ms != s_lastStamp) {
			char name[16];
			GetThreadName(name, platform::CurrentThreadId());
			int n = snprintf(stamp, sizeof stamp, "%s%s time %d:%02d:%02d:%03d\n", Indentation(index), name, ms / 3600000,
							 ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
			stampLength = std::min(size_t(n > 0 ? n : 0), sizeof stamp - 1);
			s_lastStamp = ms;
		}
	}
	while (s_fill + stampLength + length >= kBufferSize) {
		if (FlushLocked() == 0)
			return;
	}
	memcpy(s_buffer + s_fill, stamp, stampLength);
	s_fill += stampLength;
	memcpy(s_buffer + s_fill, text, length);
	s_fill += length;
}

// --- LogChannel -------------------------------------------------------------

LogChannel::~LogChannel()
{
	std::lock_guard<std::mutex> guard(m_lock);
	delete m_printed;
	m_printed = nullptr;
}

bool LogChannel::FirstTime(const char* text)
{
	const uint64_t hash = XXH64(text, strlen(text), 0x12345678);
	std::lock_guard<std::mutex> guard(m_lock);
	if (!m_printed) {
		m_printed = new std::unordered_set<uint64_t>();
		m_printed->max_load_factor(0.5f);
	}
	return m_printed->insert(hash).second;
}

void SetLogConsoleSink(LogConsoleSinkFn sink) { s_consoleSink.store(sink, std::memory_order_release); }

void LogChannel::Output(const char* text)
{
	WriteLogLine(text, (m_flags & fDebugger) != 0);
	if (m_flags & fConsole) {
		if (const LogConsoleSinkFn sink = s_consoleSink.load(std::memory_order_acquire))
			sink(text);
	}
}

// Formats into a line: at most 2,047 characters, always ending in "\n".
static void FormatLine(char (&line)[kFormatSize], const char* format, va_list args)
{
	vsnprintf(line, kFormatSize, format, args);
	line[kFormatSize - 1] = 0;
	size_t length = strlen(line);
	if (length == 0 || line[length - 1] != '\n') {
		if (length == kFormatSize - 1) {
			line[length - 1] = '\n';
		} else {
			line[length] = '\n';
			line[length + 1] = 0;
		}
	}
}

void LogChannel::Print(const char* format, ...)
{
	char line[kFormatSize];
	va_list args;
	va_start(args, format);
	FormatLine(line, format, args);
	va_end(args);
	Output(line);
}

void LogChannel::PrintOnce(const char* format, ...)
{
	char line[kFormatSize];
	va_list args;
	va_start(args, format);
	FormatLine(line, format, args);
	va_end(args);
	Write(line, true);
}

void LogChannel::ErrorOutput(const char* format, va_list args, bool once)
{
	// "%s(%d)" in front names a source position, which stays before the tag.
	std::string tagged;
	if (strncmp(format, "%s(%d)", 6) == 0) {
		tagged = "%s(%d): [";
		format += 6;
	} else {
		tagged = "[";
	}
	tagged += m_name;
	tagged += " Error] ";
	tagged += format;
	if (tagged.back() != '\n')
		tagged += '\n';

	char line[kFormatSize];
	vsnprintf(line, kFormatSize, tagged.c_str(), args);
	line[kFormatSize - 1] = 0;
	if (once)
		Write(line, true);
	else if (line[0])
		Output(line);
}

void LogChannel::PrintError(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	ErrorOutput(format, args, false);
	va_end(args);
}

void LogChannel::PrintErrorOnce(const char* format, ...)
{
	va_list args;
	va_start(args, format);
	ErrorOutput(format, args, true);
	va_end(args);
}

void LogChannel::Write(const char* text, bool once)
{
	if (!text || !*text)
		return;
	if (once && !FirstTime(text))
		return;
	Output(text);
}

// --- Source references ------------------------------------------------------

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads "lua" backwards from just before `p`, skipping blanks first.
static bool LuaBefore(const char* line, const char* p)
{
	while (p > line && IsBlank(p[-1]))
		--p;
	return p - line >= 3 && p[-3] == 'l' && p[-2] == 'u' && p[-1] == 'a';
}

static bool IsNameChar(unsigned char c)
{
	return c == '.' || c == '/' || c == ':' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 0x7F);
}

const char* FindSourceReference(const char* line, std::string* name, int* lineNumber, const char** end)
{
	const char* p = line + strlen(line);
	while (p > line) {
		// The next run of digits to the left.
		while (p > line && !(p[-1] >= '0' && p[-1] <= '9'))
			--p;
		if (p == line)
			return nullptr;
		const char* digitsEnd = p;
		while (p > line && p[-1] >= '0' && p[-1] <= '9')
			--p;
		const char* digits = p;

		const char* mark = digits; // the ":" or "(" before the number
		while (mark > line && IsBlank(mark[-1]))
			--mark;
		if (mark == line)
			continue;
		--mark;
		const char* refEnd = nullptr;
		if (*mark == ':' && LuaBefore(line, mark)) {
			refEnd = digitsEnd;
		} else if (*mark == '(' && LuaBefore(line, mark)) {
			const char* q = digitsEnd;
			while (IsBlank(*q))
				++q;
			if (*q == ')')
				refEnd = q + 1;
		}
		if (!refEnd)
			continue;
		if (digitsEnd - digits > 11)
			return nullptr;

		const char* nameEnd = mark;
		while (nameEnd > line && IsBlank(nameEnd[-1]))
			--nameEnd;
		const char* nameStart = nameEnd;
		while (nameStart > line && IsNameChar((unsigned char)nameStart[-1]))
			--nameStart;
		if (name)
			name->assign(nameStart, nameEnd);
		if (lineNumber)
			*lineNumber = int(strtoll(std::string(digits, digitsEnd).c_str(), nullptr, 10));
		if (end)
			*end = refEnd;
		return nameStart;
	}
	return nullptr;
}

// --- Thread names -------------------------------------------------------------

bool GetThreadName(char name[16], uint32_t threadId)
{
	if (platform::GetThreadName(name, threadId))
		return true;
	strcpy(name, "<unknown>");
	return false;
}

void SetThreadName(const char* name, uint32_t threadId) { platform::SetThreadName(name, threadId); }

// --- Thread scopes ------------------------------------------------------------

static_assert(sizeof(ThreadScopes) == 1048);

namespace {
struct ScopeSlot {
	std::atomic<uint32_t> threadId;
	std::atomic<ThreadScopes*> record;
};
constexpr int kScopeSlots = 255;
ScopeSlot s_scopeSlots[kScopeSlots];
std::atomic<int32_t> s_scopeSlotCount;
std::atomic<ThreadScopes*> s_scopeRecords; // newest first
} // namespace

ThreadScopes* FindThreadScopes()
{
	const uint32_t self = platform::CurrentThreadId();
	for (int32_t i = 0; i < std::min<int32_t>(s_scopeSlotCount.load(), kScopeSlots); ++i)
		if (s_scopeSlots[i].threadId.load() == self)
			if (ThreadScopes* record = s_scopeSlots[i].record.load())
				return record;
	return nullptr;
}

ThreadScopes* GetThreadScopes()
{
	if (ThreadScopes* record = FindThreadScopes())
		return record;
	const uint32_t self = platform::CurrentThreadId();

	ThreadScopes* record = new ThreadScopes{};
	record->m_threadId = self;
	record->m_next = s_scopeRecords.load();
	while (!s_scopeRecords.compare_exchange_weak(record->m_next, record)) {
	}
	// Past the registry's 255 slots a record is still listed for the crash
	// log, but cannot be found again; the thread gets a fresh one each time.
	const int32_t slot = s_scopeSlotCount.fetch_add(1);
	if (slot < kScopeSlots) {
		s_scopeSlots[slot].record.store(record);
		s_scopeSlots[slot].threadId.store(self);
	}
	return record;
}

size_t ThreadScopes::Join(char* buffer, size_t size) const
{
	size_t written = 0;
	for (int32_t i = 0; i < m_count; ++i) {
		const size_t length = strlen(m_names[i]);
		if (written + length + 5 > size)
			break;
		if (i > 0) {
			memcpy(buffer + written, " :: ", 4);
			written += 4;
		}
		memcpy(buffer + written, m_names[i], length);
		written += length;
	}
	if (size > 0)
		buffer[written] = 0;
	return written;
}

size_t ThreadScopes::JoinAll(char* buffer)
{
	// Oldest first from a list kept newest first, without allocating: the
	// crash log calls this.
	constexpr size_t kSize = 4096;
	const ThreadScopes* const head = s_scopeRecords.load();
	size_t count = 0;
	for (const ThreadScopes* r = head; r; r = r->m_next)
		++count;
	size_t used = 0;
	buffer[0] = 0;
	for (size_t i = count; i-- > 0;) {
		const ThreadScopes* record = head;
		for (size_t k = 0; k < i; ++k)
			record = record->m_next;
		used += record->Join(buffer + used, kSize - used);
		if (i > 0 && used + 1 < kSize)
			buffer[used++] = '\n';
	}
	buffer[used] = 0;
	return used;
}

const char* HexDump(const void* data, size_t length)
{
	static char text[255 * 4 + 1];
	const unsigned char* bytes = static_cast<const unsigned char*>(data);
	const size_t n = std::min<size_t>(length, 255);
	static const char kDigits[] = "0123456789ABCDEF";
	char* out = text;
	for (size_t i = 0; i < n; ++i) {
		*out++ = kDigits[bytes[i] >> 4];
		*out++ = kDigits[bytes[i] & 15];
		*out++ = ' ';
	}
	for (size_t i = 0; i < n; ++i)
		*out++ = isalnum(bytes[i]) || isspace(bytes[i]) ? char(bytes[i]) : '.';
	*out = 0;
	return text;
}

} // namespace MOR

namespace Debug {

void Done()
{
	using MOR::LogDebug;
	if (LogDebug.m_enabled) {
		LogDebug.Print("\r\n");
		LogDebug.Print("\r\n");
		LogDebug.Print("*** Debug::Done()\r\n");
		LogDebug.Print("Time (ms)\t%u\r\n", uint32_t(MOR::GetPreciseTicks(1000)) - uint32_t(MOR::ProcessStartTime()));
		LogDebug.Print("\r\n");
		LogDebug.Print("\r\n");
	}
	MOR::FlushLogBuffer();
	if (MOR::t_crashing)
		return; // closing frees the stream: the process ends without it
	MOR::BufferLock guard;
	if (MOR::s_file) {
		fclose(MOR::s_file);
		MOR::s_file = nullptr;
		MOR::s_fileDescriptor = -1;
	}
}

uint32_t GetExeTimestamp() { return uint32_t(MIRT_LINK_TIME); }

void DoneAtOnce(const char* line)
{
	// As on a crash: no long wait on a lock that a stuck thread holds, and
	// write() alone.
	MOR::t_crashing = true;
	{
		MOR::BufferLock guard;
		if (guard.Usable())
			MOR::FlushLocked();
	}
	MOR::RawOutput(line, strlen(line));
}

} // namespace Debug

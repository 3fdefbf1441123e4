/*
 * Turns a fault into a written record and then ends the process. A static object installs
 * CrashFilter, which hands the store client its dump, claims the crash flag, writes the log
 * section through WriteCrashLog, runs the reporter, closes the log and lets FinishCrash file the
 * results. The minidump, the map parse, the stack dump and the gossips go through RunProtected, so
 * a second fault there costs that step and not the rest of the log. ModuleOf and LoadAddressOf
 * walk the mappings, so ReadMappings has to come before them.
 */
#include "app/crash/appCrash.h"

#include "MOR/core/crDebug.h"
#include "MOR/memory/crAlloc.h"
#include "app/crDebug.h"
#include "app/crash/crCrashReport.h"
#include "app/crash/crMapFile.h"
#include "app/crash/crMinidump.h"
#include "platform/crash.h"
#include "platform/debugout.h"
#include "platform/steam.h"
#include "platform/sysinfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace MOR {

namespace {

std::atomic<bool> s_crashInProgress;
char s_crashReportFolder[1024];
char s_crashFunction[1025];

// Clock and processor time as of the last measurement, kept so that a call can work on the
// difference. The constructor takes the first sample during static initialisation, so the first
// answer covers the run since then.
struct CpuSample {
	std::mutex m_lock;
	uint64_t m_system = platform::ReadSystemTime();
	uint64_t m_kernel = 0, m_user = 0;
	int32_t m_result = 0;
	const double m_processors = platform::UsableProcessorCount();

	CpuSample() { platform::ReadProcessTimes(&m_kernel, &m_user); }
};
CpuSample s_cpuSample;

} // namespace

bool IsCrashInProgress() { return s_crashInProgress.load(); }
// The exchange makes the claim atomic: when two threads crash together, one of them reads false
// and goes on to write the report.
bool SetCrashInProgress() { return s_crashInProgress.exchange(true); }

void SetCrashReportFolder(const char* folder) { snprintf(s_crashReportFolder, sizeof s_crashReportFolder, "%s", folder); }
const char* GetCrashReportFolder() { return s_crashReportFolder; }

const char* GetCrashFunctionName() { return s_crashFunction; }

int32_t ProcessCpuUsage()
{
	CpuSample& sample = s_cpuSample;
	std::unique_lock lock(sample.m_lock, std::try_to_lock); // the crash log may ask from a thread that holds it
	if (!lock.owns_lock())
		return sample.m_result;
	const uint64_t now = platform::ReadSystemTime();
	uint64_t kernel, user;
	// An unmoved clock would mean a division by zero below. When the times cannot be read the old
	// sample stays, so the next call covers both stretches.
	if (now != sample.m_system && platform::ReadProcessTimes(&kernel, &user)) {
		const double used = double(kernel - sample.m_kernel) + double(user - sample.m_user);
		// Clock and process times have to be in the same unit. With 4 processors, 1000 units
		// passed, 500 more in the kernel and 1500 more in user code, this is 2000 / 1000 / 4 * 100
		// = 50 percent.
		sample.m_result = int32_t(used / double(int64_t(now - sample.m_system)) / sample.m_processors * 100);
		sample.m_system = now;
		sample.m_kernel = kernel;
		sample.m_user = user;
	}
	return sample.m_result;
}

} // namespace MOR

namespace Debug {

namespace {

using MOR::LogDebug;

using platform::ForEachMapping;
using platform::Mapping;

// The file name (after the last '/') of the module holding the address.
void ModuleOf(uint64_t address, char (&out)[256])
{
	// Stays as the answer when no mapping holds the address, or when the one that does has no file
	// behind it.
	snprintf(out, sizeof out, "Unknown");
	// The callback returns true to go on to the next mapping and false to stop. The range is half
	// open: an address equal to end is outside.
	ForEachMapping([&](const Mapping& m) {
		if (address < m.start || address >= m.end)
			return true;
		if (m.pathLength > 0 && m.path[0] == '/') {
			// The path is handled by its length, walking back from its end: "/usr/lib/libm.so"
			// leaves the 7 characters "libm.so".
			const char* name = m.path + m.pathLength;
			while (name > m.path && name[-1] != '/')
				--name;
			snprintf(out, sizeof out, "%.*s", int(m.path + m.pathLength - name), name);
		}
		return false;
	});
}

uint64_t LoadAddressOf(const char* path)
{
	uint64_t found = 0;
	const size_t length = strlen(path);
	ForEachMapping([&](const Mapping& m) {
		if (m.pathLength == length && memcmp(m.path, path, length) == 0) {
			// Taking the file offset away gives the address where the file's first byte would lie,
			// whichever part of it is met first: start 0x401000 with offset 0x1000 gives 0x400000.
			// A path without a mapping leaves 0.
			found = m.start - m.offset;
			return false;
		}
		return true;
	});
	return found;
}

const char* AccessText(const platform::CrashInfo& info, bool capital)
{
	// The first parameter tells the kind of access, 0 for a read and otherwise a write, and the
	// second the address. A fault with fewer than two has neither to show.
	if (info.paramCount < 2)
		return "";
	if (info.params[0] == 0)
		return capital ? "Read from" : "read from";
	return capital ? "Write to" : "write to";
}

// Passing the text as an argument keeps a percent sign in it, which the character column of a
// stack row can hold, from being read as a format.
void PrintText(const char* text) { LogDebug.Print("%s", text); }

// RunProtected hands its function a single pointer, so this bundles what DumpStack needs. MapParse
// does the same for ParseMap and also carries the result back.
struct StackDump {
	const platform::CrashInfo* info;
	bool mapAvailable;
};

// Reads the crashed thread's stack as raw memory, instrumented build or not.
__attribute__((no_sanitize("address"))) void DumpStack(void* argument)
{
	const StackDump& dump = *static_cast<const StackDump*>(argument);
	const platform::CrashInfo& info = *dump.info;
	const uint64_t from = info.registers.rsp;
	// At most 1024 bytes, 64 rows of 16, upwards from the stack pointer towards the older frames.
	// When the top of the stack is known and nearer, the range ends there, because the memory
	// above it may not be mapped.
	uint64_t to = from + 1024;
	if (info.stackHigh && info.stackHigh < to && info.stackHigh > from)
		to = info.stackHigh;
	PrintText("Stack:\r\n");
	for (uint64_t row = from; row < to; row += 16) {
		const size_t count = size_t(to - row < 16 ? to - row : 16);
		const unsigned char* bytes = reinterpret_cast<const unsigned char*>(uintptr_t(row));
		char line[128];
		int used = snprintf(line, sizeof line, "%llx: ", (unsigned long long)row);
		for (size_t i = 0; i < count; ++i)
			used += snprintf(line + used, sizeof line - size_t(used), "%02x ", bytes[i]);
		// Pads the hex column to 49 characters so that the text column lines up: a full row gets 1
		// space, a last row of 10 bytes gets 49 - 30 = 19. With a 16-digit address the row takes
		// 18 + 49 + 16 + 2 bytes and the terminator, 86 of the 128.
		for (int pad = 49 - 3 * int(count); pad > 0; --pad)
			line[used++] = ' ';
		// Bytes outside printable ASCII become dots, so raw stack contents cannot break up the
		// log's lines.
		for (size_t i = 0; i < count; ++i)
			line[used++] = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? char(bytes[i]) : '.';
		line[used++] = '\r', line[used++] = '\n', line[used] = 0;
		PrintText(line);
	}
	PrintText("\r\n\r\n");
	PrintText("Calls:\r\n");
	if (!dump.mapAvailable)
		return;
	char text[128];
	const MOR::MapFile::TAddress* record = MOR::MapFile::Find(info.address);
	if (!record)
		LogDebug.Print("%s --> exception fired here.\r\n", "Unknown Function");
	else if (MOR::MapFile::FormatAddress(info.address, record, text))
		LogDebug.Print("%s --> exception fired here.\r\n", text);
	else
		LogDebug.Print("%s --> exception fired here.\r\n", MOR::GetCrashFunctionName());
	const uint64_t last = from + ((to - from) & ~uint64_t(3));
	// No unwinding is done: each 8-byte value from the stack pointer up that falls into a known
	// function of segment 1 is listed as a call. Leftover values and stored function pointers pass
	// the same test, so a listed function need not be a caller.
	for (uint64_t at = from; at + 8 <= last; at += 8) {
		const uint64_t value = *reinterpret_cast<const uint64_t*>(uintptr_t(at));
		const MOR::MapFile::TAddress* r = MOR::MapFile::Find(value);
		if (r && r->segment == 1 && MOR::MapFile::FormatAddress(value, r, text))
			LogDebug.Print("%s\r\n", text);
	}
}

// Printed from the ring itself (a copy would allocate). The lock is only
// tried: a stopped thread may hold it, and a ring changing under the reader
// faults inside RunProtected at worst.
void PrintGossips(void*)
{
	std::unique_lock lock(MOR::GossipLock(), std::defer_lock);
	// Up to 100 tries with a pause of one millisecond, about a tenth of a second; after that the
	// ring is read without the lock.
	for (int attempt = 0; attempt < 100 && !lock.try_lock(); ++attempt) {
		const timespec pause{0, 1000000};
		nanosleep(&pause, nullptr);
	}
	const std::deque<std::string>& gossips = MOR::GossipRing();
	LogDebug.Print("Last %u Gossips:\n", unsigned(gossips.size()));
	for (const std::string& text : gossips)
		LogDebug.Print("%s\n", text.c_str());
	PrintText("\n");
}

struct MapParse {
	uint64_t loadAddress;
	bool ok;
};

void ParseMap(void* argument)
{
	MapParse& parse = *static_cast<MapParse*>(argument);
	char path[2048];
	// The two parts are joined without a separator, so the directory has to end in '/'.
	snprintf(path, sizeof path, "%s%s", GetExeDirectory(), GetMapFileName());
	parse.ok = MOR::MapFile::Parse(path, parse.loadAddress);
}

void WriteDump(void* argument)
{
	Minidump::Write(GetCrashDumpPath(), *static_cast<const platform::CrashInfo*>(argument));
}

void PrintModules()
{
	PrintText("\r\n");
	PrintText("Modules:\r\n");
	if (!platform::ReadMappings()) {
		PrintText("Error opening process!!!\r\n");
		return;
	}
	int listed = 0;
	ForEachMapping([&](const Mapping& m) {
		// Offset 0 picks the mapping with the start of the file, so a library mapped in several
		// pieces is not listed once for each. A path of 1024 bytes or more would not fit the
		// buffer below with its terminator.
		if (m.offset != 0 || m.pathLength == 0 || m.path[0] != '/' || m.pathLength >= 1024)
			return true;
		// Plain data files can be mapped from offset 0 too; the four ELF bytes tell modules apart.
		// Access and size are tested first because the comparison reads the mapped memory itself.
		if (!m.readable || m.end - m.start < 4 || memcmp(reinterpret_cast<const void*>(uintptr_t(m.start)), "\x7f" "ELF", 4) != 0)
			return true;
		char path[1024];
		memcpy(path, m.path, m.pathLength);
		path[m.pathLength] = 0;
		struct stat st;
		const long long size = stat(path, &st) == 0 ? (long long)st.st_size : 0;
		LogDebug.Print("%s, loaded at 0x%llx, size %d bytes\r\n", path, (unsigned long long)m.start, int(size));
		// The walk ends once 256 modules are listed.
		return ++listed < 256;
	});
}

// Anonymous resident and swapped bytes from /proc/self/status, read into a
// buffer of the crash path's own.
uint64_t PrivateBytes()
{
	// Static, so these 16 KB need no room on the stack the crash code runs on, which may be short.
	static char text[16384];
	const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	size_t length = 0;
	ssize_t n;
	while (length < sizeof text - 1 && (n = read(fd, text + length, sizeof text - 1 - length)) > 0)
		length += size_t(n);
	close(fd);
	text[length] = 0;
	uint64_t kib = 0;
	for (const char* line = text; *line;) {
		// A line such as "RssAnon:   1234 kB" adds 1234, as strtoull skips the blanks and stops at
		// the unit. Together with 100 kB of swap that is 1334, returned as 1366016 bytes.
		if (strncmp(line, "RssAnon:", 8) == 0 || strncmp(line, "VmSwap:", 7) == 0)
			kib += strtoull(strchr(line, ':') + 1, nullptr, 10);
		const char* end = strchr(line, '\n');
		line = end ? end + 1 : line + strlen(line);
	}
	return kib * 1024;
}

void PrintMemory()
{
	constexpr uint64_t kMB = 1024 * 1024;
	struct sysinfo si {};
	sysinfo(&si);
	// If sysinfo fails, the structure stays zeroed; the unit is then 1 and the amounts print as 0.
	const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
	// User space on x86-64 Linux normally spans 47 bits, which is 128 TB. A limit set on the
	// process replaces that figure, and what is mapped already is taken off below, never going
	// under 0.
	uint64_t addressSpace = uint64_t(1) << 47;
	struct rlimit limit;
	if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
		addressSpace = limit.rlim_cur;
	uint64_t used = 0;
	ForEachMapping([&](const Mapping& m) {
		used += m.end - m.start;
		return true;
	});
	PrintText("\r\nAvailable memory:");
	LogDebug.Print("\tphysical: %u MB", unsigned(uint64_t(si.freeram) * unit / kMB));
	LogDebug.Print("\tvirtual:  %u MB", unsigned((addressSpace > used ? addressSpace - used : 0) / kMB));
	LogDebug.Print("\tpagefile: %u MB", unsigned(uint64_t(si.freeswap) * unit / kMB));
	LogDebug.Print("\r\nProcess memory usage:  %d MB", int(PrivateBytes() / kMB));
	LogDebug.Print("Process avg CPU usage: %d %%", MOR::ProcessCpuUsage());
}

} // namespace

const char* ExceptionName(uint32_t code)
{
	switch (code) {
	case 0x80000002: return "Datatype misalignment";
	case 0xC0000005: return "Access violation";
	case 0xC0000006: return "In page error";
	case 0xC000001D: return "Illegal instruction";
	case 0xC0000025: return "Noncontinuable exception";
	case 0xC0000026: return "Invalid disposition";
	case 0xC000008C: return "Array bounds exceeded";
	case 0xC000008D: return "Float denormal operand";
	case 0xC000008E: return "Float divide by zero";
	case 0xC000008F: return "Float inexact result";
	case 0xC0000090: return "Float invalid operation";
	case 0xC0000091: return "Float overflow";
	case 0xC0000092: return "Float stack check";
	case 0xC0000093: return "Float underflow";
	case 0xC0000094: return "Integer divide by zero";
	case 0xC0000095: return "Integer overflow";
	case 0xC0000096: return "Privilege instruction";
	case 0xC00000FD: return "Stack overflow";
	default: return "Unknown exception";
	}
}

void WriteCrashLog(const platform::CrashInfo& info)
{
	// Read here as well as in CrashFilter, because this function can also be called on its own.
	platform::ReadMappings();
	const platform::CrashRegisters& r = info.registers;
	PrintText("\r\n");
	PrintText("\r\n");
	PrintText("\r\n =================[ CRASH ]=================");
	PrintText("\r\n");

	PrintText("Writing minidump (if there's no 'Minidump Done' below, it crashed)\r\n");
	if (!platform::RunProtected(WriteDump, const_cast<platform::CrashInfo*>(&info)))
		PrintText("\t\tMinidump Crashed\r\n");
	PrintText("\t\tMinidump Done\r\n");

	const uint64_t loadAddress = LoadAddressOf(GetExePath());
	PrintText("Parsing map file (if there's no 'ParseMap Done' below, it crashed)\r\n");
	// The ok field decides about the later uses of the map: the Function line here and the list of
	// calls in DumpStack.
	MapParse parse{loadAddress, false};
	if (!platform::RunProtected(ParseMap, &parse)) {
		PrintText("\t\tParseMap Crashed\r\n");
		parse.ok = false;
	}
	PrintText("\t\tParseMap Done\r\n");

	PrintText("--------------------------------------------------------------\r\n");
	PrintText("-- Exception Information\r\n");
	PrintText("--\r\n");
	PrintText("\r\n");
	char threadName[16] = "";
	MOR::GetThreadName(threadName, info.threadId);
	LogDebug.Print("Thread:        \t%d \"%s\"\r\n", int(info.threadId), threadName);
	char module[256];
	ModuleOf(info.address, module);
	LogDebug.Print("Module:        \t%s\r\n", module);
	LogDebug.Print("Address:       \t%08x:%016llx\r\n", unsigned(r.cs), (unsigned long long)info.address);
	// Emptied first so that no name from an earlier call remains. DumpStack reads the name later
	// in this function and CopyCrashFiles names a subfolder after it, so it has to be settled
	// before both.
	MOR::s_crashFunction[0] = 0;
	if (parse.ok) {
		const MOR::MapFile::TAddress* record = MOR::MapFile::Find(info.address);
		if (record) {
			// Cuts a decorated name down to the bare function: "?Update@CGame@@QEAAXXZ" gives
			// "Update". A name without '@' is kept whole.
			const char* name = record->name[0] == '?' ? record->name + 1 : record->name;
			const size_t length = strcspn(name, "@");
			snprintf(MOR::s_crashFunction, sizeof MOR::s_crashFunction, "%.*s", int(length), name);
		}
		LogDebug.Print("Function:      \t%s\r\n", record ? MOR::s_crashFunction : "Unknown");
	}
	LogDebug.Print("Process:      \t%llx\r\n", (unsigned long long)loadAddress);
	LogDebug.Print("Error:         \t%s\r\n", ExceptionName(info.code));
	if (info.paramCount >= 2)
		LogDebug.Print("Details:       \t%s location %p\r\n", AccessText(info, true),
					   reinterpret_cast<void*>(uintptr_t(info.params[1])));
	PrintText("\r\n");

	{
		// One buffer serves both texts, so the crashed thread's scopes have to be printed before
		// JoinAll writes over them.
		static char scopes[4096];
		scopes[0] = 0;
		if (const MOR::ThreadScopes* s = MOR::FindThreadScopes())
			s->Join(scopes, sizeof scopes);
		LogDebug.Print("Scope:\t%s\n", scopes);
		MOR::ThreadScopes::JoinAll(scopes);
		LogDebug.Print("All thread scopes:\n%s\n", scopes);
	}

	PrintText("Registers:\r\n");
	LogDebug.Print("RAX=%016llx CS=%08x RIP=%016llx EFLAGS=%08x\r\n", (unsigned long long)r.rax, unsigned(r.cs),
				   (unsigned long long)r.rip, unsigned(r.eflags));
	LogDebug.Print("RBX=%016llx SS=%08x RSP=%016llx RBP=%016llx\r\n", (unsigned long long)r.rbx, unsigned(r.ss),
				   (unsigned long long)r.rsp, (unsigned long long)r.rbp);
	LogDebug.Print("RCX=%016llx DS=%08x RSI=%016llx FS=%04x\r\n", (unsigned long long)r.rcx, unsigned(r.ds),
				   (unsigned long long)r.rsi, unsigned(r.fs));
	LogDebug.Print("RDX=%016llx ES=%08x RDI=%016llx GS=%04x\r\n", (unsigned long long)r.rdx, unsigned(r.es),
				   (unsigned long long)r.rdi, unsigned(r.gs));
	LogDebug.Print("R8=%016llx  R9=%016llx  R10=%016llx R11=%016llx\r\n", (unsigned long long)r.r8,
				   (unsigned long long)r.r9, (unsigned long long)r.r10, (unsigned long long)r.r11);
	LogDebug.Print("R12=%016llx R13=%016llx R14=%016llx R15=%016llx\r\n", (unsigned long long)r.r12,
				   (unsigned long long)r.r13, (unsigned long long)r.r14, (unsigned long long)r.r15);
	PrintText("\r\n");

	StackDump dump{&info, parse.ok};
	if (!platform::RunProtected(DumpStack, &dump))
		PrintText("Error dumping stack!!!\r\n");

	PrintModules();

	if (!platform::RunProtected(PrintGossips, nullptr))
		PrintText("\t\tGossips print crashed\r\n\r\n");

	PrintMemory();
	// The map goes last, since DumpStack still looks up records in it. The function's name was
	// copied into s_crashFunction and outlives it.
	MOR::MapFile::Free();
}

void CrashFilter(const platform::CrashInfo& info, MOR::CrashReporterFn reporter)
{
	platform::ReadMappings();
	char module[256];
	ModuleOf(info.address, module);
	{
		// The store client's own dump, with a one-line summary as its comment.
		char threadName[16] = "";
		MOR::GetThreadName(threadName, info.threadId);
		char comment[1024];
		snprintf(comment, sizeof comment, "%s (%s) %08x:%016llx %s %s %016llx, %30s", module, threadName,
				 unsigned(info.registers.cs), (unsigned long long)info.address, ExceptionName(info.code),
				 AccessText(info, false), (unsigned long long)(info.paramCount >= 2 ? info.params[1] : 0), "");
		platform::SteamAPI_SetMiniDumpComment(comment);
		platform::SteamAPI_WriteMiniDump(info.code, const_cast<platform::CrashInfo*>(&info),
										 uint32_t(MOR::GetBuildRevision()));
	}
	// The claim comes after the call to the store client, so a crash that finds the flag taken has
	// still been passed to the client but adds nothing to the log.
	if (MOR::SetCrashInProgress())
		return; // another crash is being handled, or the user chose Abort
	MOR::BeginCrashLogging();
	WriteCrashLog(info);
	if (reporter)
		reporter();
	// The log has to be closed before FinishCrash copies it; a copy made earlier could lack the
	// lines still buffered.
	Done();
	// Only tried, because a stopped thread may hold the stream's lock and a plain fflush would
	// then wait for ever.
	if (ftrylockfile(stdout) == 0) { // the process ends without the runtime's exit steps
		fflush_unlocked(stdout);
		funlockfile(stdout);
	}
	FinishCrash();
	MOR::SetAllocatorCrashHandled();
	_exit(255);
}

} // namespace Debug

namespace {

// The crash guards of every layer report through the shell's filter.
struct InstallCrashFilter {
	// Runs as a static constructor, so the filter is in place before main starts its work.
	InstallCrashFilter() { MOR::SetCrashFilter(Debug::CrashFilter); }
} s_installCrashFilter;

} // namespace

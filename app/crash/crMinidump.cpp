/*
 * Writes a minidump of the crashed process to a file with positioned writes. Write lays the parts
 * out one after another through Writer, whose Put and PutString return the file offset of what
 * they wrote; later records carry these offsets, so data goes out before the lists that point at
 * it. The directory and the system information have their places set aside first and are filled in
 * once their contents are known. The tables and s_context are static and reused, so only one dump
 * can be written at a time, and a filled context must be written before the next FillContext.
 */
#include "app/crash/crMinidump.h"

#include "platform/crash.h"

#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace Debug::Minidump {

namespace {

constexpr int kStreams = 5;
constexpr size_t kMaxModules = 256;
constexpr uint64_t kMaxStack = 64 * 1024;
constexpr uint64_t kCodeAround = 256;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kContextAll = 0x10000F; // control, integer, segments, floating point
constexpr uint32_t kContextInteger = 0x100007; // control, integer, segments
constexpr size_t kMaxOtherThreads = 63;
constexpr int kSnapshotWaitMs = 100;

struct DumpModule {
	uint64_t base, end;
	const char* path;
	size_t pathLength;
};
// Reserved with the program: the crash path allocates nothing.
DumpModule s_modules[kMaxModules];
size_t s_moduleCount;
unsigned char s_context[kContextSize];
platform::ThreadSnapshot s_others[kMaxOtherThreads];

// The system call itself: it copies the process's memory as it is, without
// the checks an instrumented build puts around the library's wrapper.
ssize_t WriteAt(int fd, const void* data, size_t size, uint64_t offset)
{
	// A source address that cannot be read makes the call fail instead of raising a signal; the
	// memory loop in Write depends on that.
	return syscall(SYS_pwrite64, fd, data, size, off_t(offset));
}

// Writes at a growing offset; remembers a failure.
struct Writer {
	int fd;
	uint32_t at = 0;
	bool ok = true;

	uint32_t Put(const void* data, size_t size)
	{
		const uint32_t where = at;
		if (size && WriteAt(fd, data, size, at) != ssize_t(size))
			ok = false;
		// The offset moves on even after a failed write, so the layout and the offsets already
		// handed out still agree; the failure shows only in ok.
		at += uint32_t(size);
		return where;
	}
	// Rounds up to a multiple of 8: 13 becomes 16, and 16 stays.
	void Align8() { at = (at + 7) & ~7u; }
	// A length in bytes, the UTF-16 units of the bytes and a zero unit.
	uint32_t PutString(const char* text, size_t length)
	{
		const uint32_t where = at;
		// The stored length leaves out the zero unit: "/a" is written as the length 4, two units
		// and the zero unit, 10 bytes in all. Each byte becomes one unit, so a UTF-8 sequence is
		// widened byte by byte and not decoded.
		const uint32_t bytes = uint32_t(length * 2);
		Put(&bytes, 4);
		uint16_t units[256];
		for (size_t i = 0; i < length; i += 256) {
			const size_t n = length - i < 256 ? length - i : 256;
			for (size_t k = 0; k < n; ++k)
				units[k] = uint16_t((unsigned char)text[i + k]);
			Put(units, n * 2);
		}
		const uint16_t zero = 0;
		Put(&zero, 2);
		return where;
	}
};

void CollectModules()
{
	s_moduleCount = 0;
	platform::ForEachMapping([](const platform::Mapping& m) {
		// Mappings without a file path, and bracketed names such as "[stack]", are no modules.
		// Returning true goes on to the next mapping, false ends the walk.
		if (m.pathLength == 0 || m.path[0] != '/')
			return true;
		DumpModule* last = s_moduleCount ? &s_modules[s_moduleCount - 1] : nullptr;
		// A file is usually mapped in several pieces; each further piece moves the module's end.
		// The comparison is with the last module, so a skipped mapping in between does not split
		// it. Paths are compared by length, without relying on a terminating zero.
		if (last && last->pathLength == m.pathLength && memcmp(last->path, m.path, m.pathLength) == 0) {
			last->end = m.end;
			return true;
		}
		if (m.offset != 0)
			return true;
		// Only the pointer to the path is kept, so the text behind it has to stay in place until
		// Write has put the module names.
		s_modules[s_moduleCount++] = {m.start, m.end, m.path, m.pathLength};
		return s_moduleCount < kMaxModules;
	});
}

// The readable mapping around the address: [start, end); false when none.
bool ReadableRange(uint64_t address, uint64_t* start, uint64_t* end)
{
	bool found = false;
	platform::ForEachMapping([&](const platform::Mapping& m) {
		if (address < m.start || address >= m.end)
			return true;
		// An unreadable mapping sets the range as well but gives false, so callers may use start
		// and end only after true.
		found = m.readable;
		*start = m.start;
		*end = m.end;
		return false;
	});
	return found;
}

// The context record of the registers; the floating-point state only when
// the signal's context is there (the crashing thread).
void FillContext(const platform::CrashRegisters& r, const void* context)
{
	// The buffer still holds the previous thread's record; without clearing, its floating-point
	// state would end up in the next one.
	memset(s_context, 0, sizeof s_context);
	const auto put16 = [](size_t at, uint16_t v) { memcpy(s_context + at, &v, 2); };
	const auto put32 = [](size_t at, uint32_t v) { memcpy(s_context + at, &v, 4); };
	const auto put64 = [](size_t at, uint64_t v) { memcpy(s_context + at, &v, 8); };
	put32(0x30, context ? kContextAll : kContextInteger);
	put16(0x38, r.cs), put16(0x3A, r.ds), put16(0x3C, r.es), put16(0x3E, r.fs), put16(0x40, r.gs), put16(0x42, r.ss);
	put32(0x44, uint32_t(r.eflags));
	const uint64_t integers[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi,
								 r.r8,  r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
	// The order of the array is the order in the record: rsp has index 4 and lands at 0x98, rip
	// has index 16 and lands at 0xF8, just below the save area at 0x100.
	for (size_t i = 0; i < sizeof integers / sizeof integers[0]; ++i)
		put64(0x78 + 8 * i, integers[i]);
	// The floating-point state is kept in the processor's save-area layout.
	if (const ucontext_t* uc = static_cast<const ucontext_t*>(context); uc && uc->uc_mcontext.fpregs) {
		memcpy(s_context + 0x100, uc->uc_mcontext.fpregs, 512);
		put32(0x34, uc->uc_mcontext.fpregs->mxcsr);
	}
}

void FillSystemInfo(SystemInfo* system, Writer& out)
{
	memset(system, 0, sizeof *system);
	system->processorArchitecture = kArchitectureAmd64;
	unsigned a = 0, b = 0, c = 0, d = 0;
	if (__get_cpuid(0, &a, &b, &c, &d)) {
		// The processor returns its vendor text in the order EBX, EDX, ECX, hence the swapped
		// registers.
		system->vendorId[0] = b, system->vendorId[1] = d, system->vendorId[2] = c;
		if (__get_cpuid(1, &a, &b, &c, &d)) {
			system->versionInformation = a;
			system->featureInformation = d;
			// For the signature 0x906EA the level is 6 and the revision 0xEA.
			system->processorLevel = uint16_t((a >> 8) & 15);
			system->processorRevision = uint16_t(a & 0xFF);
		}
	}
	const long processors = sysconf(_SC_NPROCESSORS_ONLN);
	// Kept within 1 to 255 to fit the byte; a failed query gives -1 and counts as 1.
	system->processorCount = uint8_t(processors > 255 ? 255 : processors > 0 ? processors : 1);
	system->productType = 1;
	system->platformId = kPlatformLinux;
	struct utsname name;
	if (uname(&name) == 0) {
		char* p = name.release;
		// Each call leaves p at the first character it could not use: "12.34.5-x" gives 12, 34 and
		// 5. A part with no dot before it becomes 0.
		system->majorVersion = uint32_t(strtoul(p, &p, 10));
		system->minorVersion = uint32_t(*p == '.' ? strtoul(p + 1, &p, 10) : 0);
		system->buildNumber = uint32_t(*p == '.' ? strtoul(p + 1, &p, 10) : 0);
	}
	system->csdVersionRva = out.PutString("", 0);
	out.Align8();
}

} // namespace

bool Write(const char* path, const platform::CrashInfo& info)
{
	const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (fd < 0)
		return false;
	// CollectModules and ReadableRange both walk the mappings, so these are read first.
	platform::ReadMappings();
	CollectModules();
	Writer out{fd};

	Header header{kSignature, kVersion, kStreams, uint32_t(sizeof(Header)), 0, uint32_t(time(nullptr)), 0};
	out.Put(&header, sizeof header);
	Directory directory[kStreams] = {};
	const uint32_t directoryAt = out.Put(directory, sizeof directory);
	out.Align8();

	SystemInfo system;
	const uint32_t systemAt = out.at;
	// Leaves room for the structure, because FillSystemInfo first has to write the version string
	// behind it to learn the string's offset.
	out.at += sizeof system;
	FillSystemInfo(&system, out);
	WriteAt(fd, &system, sizeof system, systemAt);

	FillContext(info.registers, info.context);
	// Written once; the exception stream and the first thread both point at this copy.
	const uint32_t contextAt = out.Put(s_context, sizeof s_context);

	ExceptionStream exception{};
	exception.threadId = info.threadId;
	exception.code = info.code;
	exception.address = info.address;
	exception.parameterCount = info.paramCount;
	exception.parameters[0] = info.params[0];
	exception.parameters[1] = info.params[1];
	exception.context = {kContextSize, contextAt};
	const uint32_t exceptionAt = out.Put(&exception, sizeof exception);
	out.Align8();

	// Memory: the crashing thread's stack from below its red zone, the code
	// around the faulting instruction, and the other guarded threads' stack
	// tops as they copied them.
	MemoryDescriptor memory[2 + kMaxOtherThreads] = {};
	uint32_t memoryCount = 0;
	uint64_t start, end;
	const uint64_t sp = info.registers.rsp;
	if (ReadableRange(sp, &start, &end)) {
		// With sp 0x20080 in a mapping from 0x10000 to 0x50000, from is 0x20000 and the size limit
		// puts the end at 0x30000; a stackHigh of 0x28000 then cuts it to 0x8000 bytes. A
		// stackHigh of 0 changes nothing.
		const uint64_t from = sp - 128 >= start ? sp - 128 : start;
		uint64_t to = end - from > kMaxStack ? from + kMaxStack : end;
		if (info.stackHigh > from && info.stackHigh < to)
			to = info.stackHigh;
		memory[memoryCount++] = {from, {uint32_t(to - from), 0}};
	}
	if (ReadableRange(info.address, &start, &end)) {
		// Starts 128 bytes before the address and takes up to 256 in all, less where the mapping
		// begins or ends sooner. After a jump to an unmapped address this range is left out.
		const uint64_t from = info.address - kCodeAround / 2 >= start ? info.address - kCodeAround / 2 : start;
		const uint64_t to = end - from > kCodeAround ? from + kCodeAround : end;
		memory[memoryCount++] = {from, {uint32_t(to - from), 0}};
	}
	for (uint32_t i = 0; i < memoryCount; ++i) {
		const uint32_t at = out.at;
		// A failure here does not clear out.ok: the dump stays valid without this range, and
		// whatever was partly written is overwritten by the next part.
		if (WriteAt(fd, reinterpret_cast<const void*>(uintptr_t(memory[i].start)), memory[i].memory.dataSize, at) !=
			ssize_t(memory[i].memory.dataSize))
			memory[i].memory.dataSize = 0; // unreadable after all: an empty range
		memory[i].memory.rva = at;
		out.at += memory[i].memory.dataSize;
		out.Align8();
	}

	// Filled after the loop above, because the stack entry needs the file offset and the final
	// size set there.
	Thread threads[1 + kMaxOtherThreads] = {};
	threads[0].threadId = info.threadId;
	if (memoryCount > 0 && memory[0].start <= sp)
		threads[0].stack = memory[0];
	threads[0].context = {kContextSize, contextAt};
	uint32_t threadCount = 1;
	const size_t others = platform::CaptureGuardedThreads(s_others, kMaxOtherThreads, kSnapshotWaitMs);
	for (size_t i = 0; i < others; ++i) {
		const platform::ThreadSnapshot& other = s_others[i];
		Thread& thread = threads[threadCount++];
		thread.threadId = other.threadId;
		// No signal context exists for these threads, so their records carry only control, integer
		// and segment registers.
		FillContext(other.registers, nullptr);
		thread.context = {kContextSize, out.Put(s_context, sizeof s_context)};
		out.Align8();
		thread.stack = {other.stackStart, {other.stackSize, out.Put(other.stack, other.stackSize)}};
		out.Align8();
		// The same bytes in the file serve both the thread's stack entry and the memory list.
		memory[memoryCount++] = thread.stack;
	}
	// Each list is its count followed directly by the records, which is why the stream sizes below
	// are 4 plus the records.
	const uint32_t threadsAt = out.Put(&threadCount, 4);
	out.Put(threads, sizeof threads[0] * threadCount);
	out.Align8();

	// The names go out first, since each module record holds the offset of its name.
	uint32_t nameAt[kMaxModules];
	for (size_t i = 0; i < s_moduleCount; ++i) {
		nameAt[i] = out.PutString(s_modules[i].path, s_modules[i].pathLength);
		out.Align8();
	}
	const uint32_t moduleCount = uint32_t(s_moduleCount);
	const uint32_t modulesAt = out.Put(&moduleCount, 4);
	for (size_t i = 0; i < s_moduleCount; ++i) {
		Module module{};
		module.base = s_modules[i].base;
		// Runs from the first mapping to the end of the last one, gaps between them included.
		module.size = uint32_t(s_modules[i].end - s_modules[i].base);
		module.nameRva = nameAt[i];
		out.Put(&module, sizeof module);
	}
	out.Align8();

	const uint32_t memoryListAt = out.Put(&memoryCount, 4);
	out.Put(memory, sizeof memory[0] * memoryCount);

	directory[0] = {kThreadListStream, {4 + threadCount * uint32_t(sizeof(Thread)), threadsAt}};
	directory[1] = {kModuleListStream, {4 + moduleCount * uint32_t(sizeof(Module)), modulesAt}};
	directory[2] = {kMemoryListStream, {4 + memoryCount * uint32_t(sizeof(MemoryDescriptor)), memoryListAt}};
	directory[3] = {kExceptionStream, {uint32_t(sizeof exception), exceptionAt}};
	directory[4] = {kSystemInfoStream, {uint32_t(sizeof system), systemAt}};
	// Replaces the zeros written at the start, now that every offset and size is known. A dump
	// broken off earlier keeps an empty directory.
	if (WriteAt(fd, directory, sizeof directory, directoryAt) != ssize_t(sizeof directory))
		out.ok = false;
	close(fd);
	return out.ok;
}

} // namespace Debug::Minidump

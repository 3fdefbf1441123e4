// Crash signals: a fault on a guarded thread (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) reaches a filter on the thread's alternate stack, described
// with the system's exception codes and the registers at the fault.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The system's exception codes the filter names.
enum : uint32_t {
	kExceptionMisalignment = 0x80000002,
	kExceptionAccessViolation = 0xC0000005,
	kExceptionInPageError = 0xC0000006,
	kExceptionIllegalInstruction = 0xC000001D,
	kExceptionArrayBounds = 0xC000008C,
	kExceptionFloatDenormal = 0xC000008D,
	kExceptionFloatDivideByZero = 0xC000008E,
	kExceptionFloatInexact = 0xC000008F,
	kExceptionFloatInvalid = 0xC0000090,
	kExceptionFloatOverflow = 0xC0000091,
	kExceptionFloatUnderflow = 0xC0000093,
	kExceptionIntDivideByZero = 0xC0000094,
	kExceptionIntOverflow = 0xC0000095,
	kExceptionPrivileged = 0xC0000096,
	kExceptionStackOverflow = 0xC00000FD,
	kExceptionAbort = 0x40000015, // an abort(): no code of its own in the table
};

struct CrashRegisters {
	uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
	uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
	uint64_t rip, eflags;
	uint16_t cs, ss, ds, es, fs, gs;
};

struct CrashInfo {
	int signal;
	uint32_t code;       // one of the codes above, or 0xE0000000 + signal
	uint32_t paramCount; // 2 for an access violation: access (0 read, 1 write), address
	uint64_t params[2];
	uint64_t address; // of the faulting instruction
	CrashRegisters registers;
	uint32_t threadId;
	uint64_t stackLow, stackHigh; // the thread's stack, as the guard found it
	const void* context;          // the signal's ucontext_t, for dumps
};

// Called on the crashing thread, on its alternate stack; it normally ends
// the process. When it returns, the thread waits until the process ends.
using CrashFilterFn = void (*)(const CrashInfo& info, void* argument);

// Marks the calling thread as guarded until the matching LeaveCrashGuard
// (guards nest): installs the process's handlers once and gives the thread
// an alternate signal stack. A fault on a thread without a guard ends the
// process as the system does.
void EnterCrashGuard(CrashFilterFn filter, void* argument);
void LeaveCrashGuard();

// Another guarded thread as it was when the crashing thread asked: its
// registers and the top of its stack, copied by the thread itself.
struct ThreadSnapshot {
	uint32_t threadId;
	CrashRegisters registers;
	uint64_t stackStart; // the address of stack[0]
	uint32_t stackSize;
	const unsigned char* stack;
};
// From the crash path: signals every other guarded thread, which copies its
// registers and at most 16 KiB of its stack into memory reserved with the
// program and carries on; waits up to timeoutMs for the answers. Returns how
// many answered (at most max); a thread that cannot take a signal in time
// (in the kernel, uninterruptibly) is left out.
size_t CaptureGuardedThreads(ThreadSnapshot* out, size_t max, int timeoutMs);

// Runs fn(argument); a fault inside it abandons fn and returns false. Meant
// for the parts of a crash report that read memory which may be damaged.
bool RunProtected(void (*fn)(void*), void* argument);

// Ctrl-C and a service manager's stop (SIGINT, SIGTERM) are taken by a
// thread of their own: the first calls onFirst, a later one onAgain with
// the signal, and when none comes within boundMs of the first, onOverdue
// (which is to end the process: the quit the first asked for is stuck). Call
// before any other thread starts, so that none of them receives these
// signals.
void WatchTerminationSignals(void (*onFirst)(), void (*onAgain)(int signal), int boundMs, void (*onOverdue)());

// The stack bounds of the calling thread; false when unknown.
bool CurrentStackBounds(uint64_t* low, uint64_t* high);

// The process's memory mappings, read into memory reserved with the program
// so that the crash path allocates nothing. ReadMappings replaces what the
// previous call read; false when the list cannot be read.
struct Mapping {
	uint64_t start, end, offset;
	const char* path; // not terminated; "" for anonymous memory
	size_t pathLength;
	bool readable, executable;
};
bool ReadMappings();
using MappingVisitor = bool (*)(const Mapping& mapping, void* context); // false stops
void ForEachMapping(MappingVisitor visit, void* context);
template <typename Visit>
void ForEachMapping(Visit&& visit)
{
	ForEachMapping([](const Mapping& m, void* v) { return (*static_cast<Visit*>(v))(m); }, &visit);
}

} // namespace platform

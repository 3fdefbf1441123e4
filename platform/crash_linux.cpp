/*
 * Turns fault signals into a call of the thread's filter, and lets a crashing thread collect the
 * registers and stacks of the others. EnterCrashGuard prepares a thread: handlers, alternate
 * stack, stack bounds and a snapshot slot. Handler later reads that thread-local state to describe
 * the fault, unless RunProtected has set a jump target, which comes first. CaptureGuardedThreads
 * and SnapshotHandler talk through the atomic state in the shared slots. ReadMappings must run
 * before ForEachMapping, which parses the text it left in a static buffer.
 */
#include "platform/crash.h"

#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <mutex>
#include <thread>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024; // the crash report formats and copies files on it

// Shares its index with kSignals: entry i is the handling that kSignals[i] had before
// InstallHandlers.
struct sigaction s_previous[sizeof kSignals / sizeof kSignals[0]];
std::once_flag s_installed;

// Read in the handler: initial-exec storage needs no allocation there.
#define MIRT_SIGNAL_TLS thread_local __attribute__((tls_model("initial-exec")))
MIRT_SIGNAL_TLS int t_guardDepth;
MIRT_SIGNAL_TLS CrashFilterFn t_filter;
MIRT_SIGNAL_TLS void* t_argument;
// The jump target of the innermost RunProtected on this thread, null outside one.
MIRT_SIGNAL_TLS sigjmp_buf* t_protected;
MIRT_SIGNAL_TLS uint64_t t_stackLow, t_stackHigh;
MIRT_SIGNAL_TLS void* t_altStack; // ours to free; null when the thread had one already
MIRT_SIGNAL_TLS stack_t t_previousAltStack; // restored when the guard ends
MIRT_SIGNAL_TLS int t_slot = -1;   // the thread's snapshot slot while guarded

// One slot per guarded thread, for the snapshots a crash asks for.
constexpr size_t kSnapshotSlots = 64;
constexpr size_t kSnapshotStack = 16 * 1024;
enum : int { kIdle, kAsked, kAnswered };
// The asking thread moves state to kAsked, and the owner fills the plain fields before it stores
// kAnswered. That store publishes them, so they may be read only once kAnswered has been seen.
struct SnapshotSlot {
	std::atomic<uint32_t> threadId; // 0: free
	std::atomic<int> state;
	CrashRegisters registers;
	uint64_t stackStart;
	uint32_t stackSize;
	unsigned char stack[kSnapshotStack];
};
SnapshotSlot s_slots[kSnapshotSlots];

// A function because SIGRTMIN is a run-time value in glibc, not a constant.
int SnapshotSignal() { return SIGRTMIN + 7; }

// Reads the calling thread's stack bounds, so it has to run on the thread that faulted.
uint32_t ExceptionCode(int signal, int code, uint64_t address)
{
	switch (signal) {
	case SIGSEGV:
		// A fault at most 64 KiB below the stack's low end counts as overflow. With the low end at
		// 0x70010000, 0x7000FFF8 is an overflow and 0x6FFFFFFF a plain access violation. Unknown
		// bounds are 0 and switch the test off.
		if (t_stackLow && address < t_stackLow && address + 65536 >= t_stackLow)
			return kExceptionStackOverflow;
		return kExceptionAccessViolation;
	case SIGBUS:
		return code == BUS_ADRALN ? kExceptionMisalignment : kExceptionInPageError;
	case SIGFPE:
		switch (code) {
		case FPE_INTDIV: return kExceptionIntDivideByZero;
		case FPE_INTOVF: return kExceptionIntOverflow;
		case FPE_FLTDIV: return kExceptionFloatDivideByZero;
		case FPE_FLTOVF: return kExceptionFloatOverflow;
		case FPE_FLTUND: return kExceptionFloatUnderflow;
		case FPE_FLTRES: return kExceptionFloatInexact;
		case FPE_FLTINV: return kExceptionFloatInvalid;
		case FPE_FLTSUB: return kExceptionArrayBounds;
		default: return kExceptionFloatInvalid;
		}
	case SIGILL:
		return code == ILL_PRVOPC || code == ILL_PRVREG ? kExceptionPrivileged : kExceptionIllegalInstruction;
	case SIGABRT:
		return kExceptionAbort;
	default:
		return 0xE0000000u + uint32_t(signal);
	}
}

void FillRegisters(const ucontext_t* uc, CrashRegisters& r)
{
	const greg_t* g = uc->uc_mcontext.gregs;
	r.rax = uint64_t(g[REG_RAX]), r.rbx = uint64_t(g[REG_RBX]), r.rcx = uint64_t(g[REG_RCX]);
	r.rdx = uint64_t(g[REG_RDX]), r.rsi = uint64_t(g[REG_RSI]), r.rdi = uint64_t(g[REG_RDI]);
	r.rbp = uint64_t(g[REG_RBP]), r.rsp = uint64_t(g[REG_RSP]);
	r.r8 = uint64_t(g[REG_R8]), r.r9 = uint64_t(g[REG_R9]), r.r10 = uint64_t(g[REG_R10]);
	r.r11 = uint64_t(g[REG_R11]), r.r12 = uint64_t(g[REG_R12]), r.r13 = uint64_t(g[REG_R13]);
	r.r14 = uint64_t(g[REG_R14]), r.r15 = uint64_t(g[REG_R15]);
	r.rip = uint64_t(g[REG_RIP]), r.eflags = uint64_t(g[REG_EFL]);
	const uint64_t segments = uint64_t(g[REG_CSGSFS]); // cs, gs, fs, ss in 16-bit fields
	// A value of 0x002B000000000033 gives cs 0x33 and ss 0x2B. The context has no ds or es, so
	// those two keep what the caller put there.
	r.cs = uint16_t(segments), r.gs = uint16_t(segments >> 16), r.fs = uint16_t(segments >> 32);
	r.ss = uint16_t(segments >> 48);
}

void FillInfo(int signal, const siginfo_t* si, const ucontext_t* uc, CrashInfo* info)
{
	memset(info, 0, sizeof *info);
	const greg_t* g = uc->uc_mcontext.gregs;
	CrashRegisters& r = info->registers;
	FillRegisters(uc, r);
	info->signal = signal;
	info->address = r.rip;
	const uint64_t faultAddress = uint64_t(reinterpret_cast<uintptr_t>(si->si_addr));
	info->code = ExceptionCode(signal, si->si_code, faultAddress);
	if (info->code == kExceptionAccessViolation || info->code == kExceptionStackOverflow) {
		// The page-fault error code's bit 1 marks a write.
		info->paramCount = 2;
		info->params[0] = (uint64_t(g[REG_ERR]) & 2) ? 1 : 0;
		info->params[1] = faultAddress;
		if (info->code == kExceptionStackOverflow)
			info->paramCount = 0;
	}
	info->threadId = CurrentThreadId();
	info->stackLow = t_stackLow;
	info->stackHigh = t_stackHigh;
	info->context = uc;
}

// Runs on whichever thread faulted and tries three ways out in order: the jump back into
// RunProtected, the filter, the handling that was there before. The jump comes first so that
// damaged memory met while a report is written costs one part of the report, not the whole of it.
void Handler(int signal, siginfo_t* si, void* context)
{
	if (t_protected)
		siglongjmp(*t_protected, 1);
	if (t_guardDepth > 0 && t_filter) {
		CrashInfo info;
		FillInfo(signal, si, static_cast<const ucontext_t*>(context), &info);
		const CrashFilterFn filter = t_filter;
		t_filter = nullptr; // a fault inside the filter is not filtered again
		filter(info, t_argument);
		for (;;)
			pause(); // the process is ending on another thread
	}
	// Not ours: the previous handling, as if we were never here.
	for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
		if (kSignals[i] == signal)
			sigaction(signal, &s_previous[i], nullptr);
	// abort() sends its signal with a negative code, so it has to be raised again to reach the
	// restored handling. A real fault has a positive code, and returning runs the faulting
	// instruction once more.
	if (si->si_code <= 0) // sent, not a fault that repeats on return
		raise(signal);
}

// A crashing thread asks: the registers, and the stack from below the red
// zone up, copied while this thread stands still in here.
__attribute__((no_sanitize("address"))) void SnapshotHandler(int, siginfo_t*, void* context)
{
	if (t_slot < 0)
		return;
	SnapshotSlot& slot = s_slots[t_slot];
	// A signal that no capture asked for, or that comes after the answer, leaves the slot
	// untouched.
	if (slot.state.load() != kAsked)
		return;
	FillRegisters(static_cast<const ucontext_t*>(context), slot.registers);
	const uint64_t rsp = slot.registers.rsp;
	// The 128 bytes below rsp are the x86-64 red zone, which a leaf function may use without
	// moving rsp. The range is then cut to the known stack: with rsp 4096 bytes below the high
	// end, 4224 bytes are copied instead of 16384.
	uint64_t from = rsp - 128, to = from + kSnapshotStack;
	if (t_stackLow && from < t_stackLow)
		from = t_stackLow;
	if (t_stackHigh && to > t_stackHigh)
		to = t_stackHigh;
	slot.stackStart = from;
	slot.stackSize = to > from ? uint32_t(to - from) : 0;
	const unsigned char* bytes = reinterpret_cast<const unsigned char*>(uintptr_t(from));
	// Copied byte by byte in this function, because a memcpy under the address sanitizer would be
	// checked and could report the other frames' guard areas.
	for (uint32_t i = 0; i < slot.stackSize; ++i)
		slot.stack[i] = bytes[i];
	slot.state.store(kAnswered);
}

void InstallHandlers()
{
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_sigaction = Handler;
	// SA_ONSTACK lets a stack overflow be handled at all, as the thread's own stack has no room
	// for the handler's frame. SA_NODEFER leaves the signal unblocked, so a second fault inside
	// the filter reaches Handler again and can jump back to RunProtected.
	action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
	sigemptyset(&action.sa_mask);
	for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
		sigaction(kSignals[i], &action, &s_previous[i]);
	action.sa_sigaction = SnapshotHandler;
	// SA_RESTART lets restartable system calls of the interrupted thread resume after the snapshot
	// instead of failing with EINTR.
	action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
	sigaction(SnapshotSignal(), &action, nullptr);
}

} // namespace

namespace {
char s_maps[1 << 20];
size_t s_mapsLength;
} // namespace

bool ReadMappings()
{
	s_mapsLength = 0;
	const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	ssize_t n;
	// The kernel hands the list out in pieces, so one read is not enough. One byte stays free for
	// the terminator, which stops the number parsing at the end of the text; a list longer than
	// the buffer is cut there.
	while (s_mapsLength < sizeof s_maps - 1 &&
		   (n = read(fd, s_maps + s_mapsLength, sizeof s_maps - 1 - s_mapsLength)) > 0)
		s_mapsLength += size_t(n);
	close(fd);
	s_maps[s_mapsLength] = 0;
	return s_mapsLength > 0;
}

// A line such as "7f00-7f10 r-xp 00001000 08:01 42 /lib/x" gives start 0x7f00, end 0x7f10,
// readable and executable set, offset 0x1000 and the path. The path points into the static buffer,
// so it holds only until the next ReadMappings.
void ForEachMapping(MappingVisitor visit, void* context)
{
	const char* p = s_maps;
	const char* const end = s_maps + s_mapsLength;
	while (p < end) {
		const char* lineEnd = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
		if (!lineEnd)
			lineEnd = end;
		Mapping m{};
		char* q;
		m.start = strtoull(p, &q, 16);
		m.end = *q == '-' ? strtoull(q + 1, &q, 16) : 0;
		while (q < lineEnd && *q == ' ')
			++q;
		m.readable = q < lineEnd && q[0] == 'r';
		m.executable = q + 2 < lineEnd && q[2] == 'x';
		while (q < lineEnd && *q != ' ')
			++q;
		m.offset = strtoull(q, &q, 16);
		for (int field = 0; field < 2; ++field) { // device and inode
			while (q < lineEnd && *q == ' ')
				++q;
			while (q < lineEnd && *q != ' ')
				++q;
		}
		while (q < lineEnd && *q == ' ')
			++q;
		m.path = q;
		m.pathLength = size_t(lineEnd - q);
		if (!visit(m, context))
			return;
		p = lineEnd + 1;
	}
}

bool CurrentStackBounds(uint64_t* low, uint64_t* high)
{
	pthread_attr_t attr;
	if (pthread_getattr_np(pthread_self(), &attr) != 0)
		return false;
	void* base = nullptr;
	size_t size = 0;
	const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0;
	pthread_attr_destroy(&attr);
	if (!ok)
		return false;
	*low = uint64_t(reinterpret_cast<uintptr_t>(base));
	*high = *low + size;
	return true;
}

void EnterCrashGuard(CrashFilterFn filter, void* argument)
{
	// Once per process: a second run would record Handler itself as the previous handling, and an
	// unfiltered fault would then come back to it for ever.
	std::call_once(s_installed, InstallHandlers);
	if (t_guardDepth++ == 0) {
		// A smaller stack (a sanitizer's own, sized from the processor's
		// signal frame) is replaced for the guard's life: the report needs
		// the room.
		stack_t current;
		if (sigaltstack(nullptr, &current) == 0 &&
			((current.ss_flags & SS_DISABLE) || current.ss_size < kAltStackSize)) {
			void* memory = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
			if (memory != MAP_FAILED) {
				stack_t stack{};
				stack.ss_sp = memory;
				stack.ss_size = kAltStackSize;
				if (sigaltstack(&stack, nullptr) == 0) {
					t_altStack = memory;
					t_previousAltStack = current;
				}
				else
					munmap(memory, kAltStackSize);
			}
		}
		// Zero bounds mean unknown: the overflow test and the snapshot's clamping then leave them
		// out.
		if (!CurrentStackBounds(&t_stackLow, &t_stackHigh))
			t_stackLow = t_stackHigh = 0;
		const uint32_t self = CurrentThreadId();
		for (size_t i = 0; i < kSnapshotSlots && t_slot < 0; ++i) {
			// Set anew for each slot, since a failed exchange writes the slot's present owner into
			// it. When no slot is free, t_slot stays -1 and the thread is left out of captures,
			// but its faults are still filtered.
			uint32_t free = 0;
			if (s_slots[i].threadId.compare_exchange_strong(free, self)) {
				s_slots[i].state.store(kIdle);
				t_slot = int(i);
			}
		}
	}
	t_filter = filter;
	t_argument = argument;
}

void LeaveCrashGuard()
{
	if (t_guardDepth <= 0 || --t_guardDepth > 0)
		return;
	t_filter = nullptr;
	if (t_slot >= 0) {
		const int slot = t_slot;
		// This has to come before the slot is released: otherwise a late snapshot signal could
		// write into a slot that another thread has already claimed.
		t_slot = -1; // a snapshot asked from now on is not answered
		s_slots[slot].threadId.store(0);
	}
	if (t_altStack) {
		stack_t previous = t_previousAltStack;
		if (previous.ss_flags & SS_DISABLE)
			previous = stack_t{nullptr, SS_DISABLE, 0};
		// The kernel must let go of the alternate stack before it is unmapped, or the next signal
		// would be delivered onto memory that is gone.
		sigaltstack(&previous, nullptr);
		munmap(t_altStack, kAltStackSize);
		t_altStack = nullptr;
	}
}

void WatchTerminationSignals(void (*onFirst)(), void (*onAgain)(int signal), int boundMs, void (*onOverdue)())
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	// sigwait needs the signals blocked, and new threads inherit the mask, so blocking here covers
	// the watcher and the threads this one starts later.
	pthread_sigmask(SIG_BLOCK, &set, nullptr);
	std::thread([set, onFirst, onAgain, boundMs, onOverdue] {
		SetThreadName("Signals", CurrentThreadId());
		int signal = 0;
		if (sigwait(&set, &signal) != 0)
			return;
		onFirst();
		// The quit now has its bound; a later signal ends it sooner.
		const auto overdue = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
		for (;;) {
			// Worked out anew on each turn, so a later signal or an interrupted wait does not
			// extend the deadline. With 2500 ms left the wait is 2 s and 500000000 ns.
			const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(overdue - std::chrono::steady_clock::now());
			if (left.count() <= 0) {
				onOverdue();
				return;
			}
			const timespec wait{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
			siginfo_t info;
			const int taken = sigtimedwait(&set, &info, &wait);
			if (taken > 0)
				onAgain(taken);
		}
	}).detach();
}

size_t CaptureGuardedThreads(ThreadSnapshot* out, size_t max, int timeoutMs)
{
	const uint32_t self = CurrentThreadId();
	const pid_t process = getpid();
	bool asked[kSnapshotSlots] = {};
	for (size_t i = 0; i < kSnapshotSlots; ++i) {
		const uint32_t id = s_slots[i].threadId.load();
		if (id == 0 || id == self)
			continue;
		// Set before the signal goes out, because SnapshotHandler ignores a slot that is not in
		// kAsked.
		s_slots[i].state.store(kAsked);
		asked[i] = syscall(SYS_tgkill, process, pid_t(id), SnapshotSignal()) == 0;
	}
	for (int waited = 0;; ++waited) {
		bool pending = false;
		for (size_t i = 0; i < kSnapshotSlots; ++i)
			pending = pending || (asked[i] && s_slots[i].state.load() == kAsked);
		// Each turn sleeps about a millisecond, so the count of turns stands for the time waited;
		// a timeout of 0 checks once.
		if (!pending || waited >= timeoutMs)
			break;
		const timespec pause{0, 1000000};
		nanosleep(&pause, nullptr);
	}
	size_t count = 0;
	for (size_t i = 0; i < kSnapshotSlots && count < max; ++i) {
		SnapshotSlot& slot = s_slots[i];
		if (!asked[i] || slot.state.load() != kAnswered)
			continue;
		// The stack pointer refers to the slot's own memory, not a copy, so a later capture may
		// overwrite it.
		out[count++] = {slot.threadId.load(), slot.registers, slot.stackStart, slot.stackSize, slot.stack};
	}
	return count;
}

// Works only once some EnterCrashGuard has installed the handlers. A fault jumps out of fn without
// running destructors, so fn should hold no lock or resource. Calls nest: the outer target is put
// back on both ways out.
bool RunProtected(void (*fn)(void*), void* argument)
{
	sigjmp_buf buffer;
	sigjmp_buf* const outer = t_protected;
	if (sigsetjmp(buffer, 1) != 0) {
		t_protected = outer;
		return false;
	}
	t_protected = &buffer;
	fn(argument);
	t_protected = outer;
	return true;
}

} // namespace platform

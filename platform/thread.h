// Threads: identity and names, start, timed join and priority.
#pragma once
#include <cstdint>

namespace platform {

// The system-wide id of the calling thread.
uint32_t CurrentThreadId();

// Names a thread of this process. The system keeps at most 15 bytes; longer
// names are cut at a UTF-8 character boundary. False when the thread is gone.
bool SetThreadName(const char* utf8, uint32_t threadId);

// Fills out with the thread's name (at most 15 bytes and a zero); false when
// the name cannot be read.
bool GetThreadName(char out[16], uint32_t threadId);

// A started thread, owned by the starter until CloseThread.
struct Thread;
using ThreadFn = uint32_t (*)(void* arg);

// Starts fn(arg) on a new thread; stacks below 64 KiB are raised to a safe
// minimum. The thread's id is known when this returns. Null on failure.
Thread* StartThread(uint32_t stackSize, ThreadFn fn, void* arg, uint32_t* threadId);
// Waits up to timeoutMs (negative: without limit) for the thread to end;
// true, with its exit code, when it has ended.
bool JoinThread(Thread* thread, int32_t timeoutMs, uint32_t* exitCode);
// Lets go of the handle; a thread still running goes on alone.
void CloseThread(Thread* thread);
// Raises the thread's scheduling priority one step; best effort.
bool RaiseThreadPriority(Thread* thread);

} // namespace platform

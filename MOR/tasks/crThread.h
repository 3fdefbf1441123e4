// Engine threads and periodic tasks.
//
// Every thread that engine code starts goes through CreateThread, which
// brackets it with the standard allocator's per-thread hooks, so each thread
// gets and gives back its own heap. Periodic tasks are tasks that one
// "Periodic Task" thread submits to GameTasks at a fixed period.
#pragma once
#include <cstdint>

#include "platform/thread.h"

namespace MOR {

class Task;

using ThreadHandle = platform::Thread*;
using ThreadFunction = uint32_t (*)(void* argument);

// Starts function(argument) on a new thread whose exit code is the function's
// result; true when a handle was obtained. The owner closes the handle with
// platform::CloseThread.
bool CreateThread(ThreadHandle* handle, uint32_t stackSize, ThreadFunction function, void* argument,
				  uint32_t* threadId);
// The entry point of every such thread; record is the start record.
uint32_t ThreadTrampoline(void* record);

// Registers the task, or changes its period when it is registered; the task
// is submitted at once when idle. A period below 1 ms counts as 1 ms. At most
// 32 tasks: further ones are ignored.
void AddPeriodicTask(Task* task, int32_t periodMs);
// Unregisters the task; with wait, also waits until it is idle.
void RemovePeriodicTask(Task* task, bool wait);
// Shutdown: empties the table and waits for the periodic thread to end.
void StopPeriodicTasks();

} // namespace MOR

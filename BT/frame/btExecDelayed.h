// Deferred GPU work: code on any thread queues functions that take a
// submission queue; the main thread runs them at a fixed point of the next
// frame, on a queue handed to the graph before that frame's own queues.
// TLock is one read or write of a GPU resource range carried out that way.
#pragma once
#include "BT/device/reGFXResource.h"
#include "BT/device/reSubmissionQueue.h"

#include <cstdint>
#include <functional>

namespace BT {

using DelayedFunction = std::function<void(TSubmissionQueue*)>;

// Any thread: appends a copy of the function to the pending list. A function
// may queue further ones; they run at the next flush.
void ExecDelayed(const DelayedFunction& function);
// Main thread: whether a flush has anything to run (the staging list at the
// current index or the pending list holds a function).
bool ExecDelayedPending();
// Main thread: flips the staging index; callers do this before RunExecDelayed.
void FlipExecDelayed();
// Main thread: moves the pending functions into the list that was current
// before the flip and runs them, in order, on the queue.
void RunExecDelayed(TSubmissionQueue* queue);
// Main thread: runs everything pending on the queue or, with null, on a new
// "ExecDelayed" queue that is handed to the graph (destroyed when it stays
// empty). Nothing at all when nothing is pending.
void FlushExecDelayed(TSubmissionQueue* queue = nullptr);
// Drops every pending and staged function without running it (the engine's
// frame-state reset after the device went away, and tests).
void DropExecDelayed();

// One read (download) or write (upload) of a range of a GPU resource, filled
// by the caller and carried out at the next flush.
struct TLock {
	using CopyFunction = std::function<void(void* destination, const void* source, uint32_t size)>;

	TLock() = default;
	TLock(MOR::RCPtr<GFXResource> resource, uint32_t size, uint32_t flags, void* data, std::function<void()> onDone,
		  CopyFunction copy)
		: m_resource(std::move(resource)), m_data(data), m_onDone(std::move(onDone)), m_copy(std::move(copy)),
		  m_size(size), m_flags(flags)
	{
	}

	// Schedules the operation through ExecDelayed. With ownership 2 the
	// caller's bytes are copied here, so it may free them on return.
	void Submit() const;
	// Records the operation into the queue; always true.
	bool Exec(TSubmissionQueue* queue);

	MOR::RCPtr<GFXResource> m_resource;
	void* m_data = nullptr;
	std::function<void()> m_onDone;
	CopyFunction m_copy; // never empty
	// 0: the caller keeps m_data alive until m_onDone; 1: the lock frees
	// m_data (allocated with std::malloc) after the operation; 2: the bytes
	// are copied at Submit and the copy is freed after the operation.
	int32_t m_ownership = 0;
	uint32_t m_offset = 0;
	uint32_t m_size = 0; // 0: the whole resource from offset 0
	uint32_t m_flags = 0;
};
inline constexpr uint32_t kLockWrite = 0x2;

} // namespace BT

// Deferred script calls: native code on any thread asks for a script global
// to be called with given arguments; the game thread makes the calls, in the
// order they were queued, at its next flush (once per tick).
//
// The queue is one byte buffer of records laid back to back, each a 4-byte
// header {uint16 type, uint16 payload size} and its payload:
//
//   1    call: the global's name (a pointer: the text must outlive the flush),
//        int32 count of the argument records that follow, 4 bytes of filler
//   100  boolean: one byte, non-zero = true
//   101  integer: int32
//   103  string: int64 length (-1 = nil), the bytes, at least 8 bytes more;
//        the payload is the length plus 16 bytes
//   104  byte buffer (a new pstr): int32 length, 4 bytes of filler, the bytes
//   105  point: int32 x, y, z
//   106  pointer: 8 bytes, a light userdata
//
// A call record is followed directly by its argument records. Records are
// not aligned: they are read and written with memcpy. A string or byte
// buffer longer than a 16-bit size holds is measured by its own length.
//
// A producer takes the queue's lock, appends one call and its arguments,
// wakes the game thread and lets go of the lock: LuaCallWriter does all of
// it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "MOR/fs/fsChangeNotify.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

enum ELuaQueuedRecord : uint16_t {
	QueuedCall = 1,
	QueuedBool = 100,
	QueuedInt = 101,
	QueuedString = 103,
	QueuedPStr = 104,
	QueuedPoint = 105,
	QueuedPointer = 106,
};

struct LuaQueuedCall {
	const char* name;
	int32_t argCount;
	int32_t filler;
};
static_assert(sizeof(LuaQueuedCall) == 16);

// The lock that guards the queue, held by producers while they append.
std::mutex& LuaCallQueueLock();
// Appends a call record (zeroed) and returns its payload for the caller to
// fill with a LuaQueuedCall (memcpy: records are not aligned); valid until
// the next append. The caller holds the lock.
uint8_t* QueueLuaCall();
// Appends a string record of n payload bytes, the first 16 zeroed, and
// returns the payload. The caller holds the lock.
uint8_t* QueueLuaCallStringArg(size_t n);
// Appends a record of another type. The caller holds the lock.
uint8_t* QueueLuaCallArg(ELuaQueuedRecord type, uint16_t size);

// One queued call, built and handed over in one piece.
class LuaCallWriter {
public:
	explicit LuaCallWriter(const char* globalName);
	~LuaCallWriter(); // wakes the game thread, then releases the lock
	LuaCallWriter(const LuaCallWriter&) = delete;
	LuaCallWriter& operator=(const LuaCallWriter&) = delete;

	LuaCallWriter& Bool(bool value);
	LuaCallWriter& Int(int32_t value);
	LuaCallWriter& String(const char* text, size_t length);
	LuaCallWriter& Nil();
	LuaCallWriter& PStr(const void* data, size_t length);
	LuaCallWriter& Point(const MOR::Point& point);
	LuaCallWriter& Pointer(void* pointer);

private:
	void CountArgument();

	std::unique_lock<std::mutex> m_lock;
	size_t m_call; // offset of the call's payload in the queue
};

// Makes the queued calls on the state, in order, each protected with the
// error handler (a failing or missing global is reported and the next call
// runs). Calls queued meanwhile wait for the next flush.
void FlushQueuedLuaCalls(lua_State* L);

// The tactical camera's calls: OnSetOverview(value) and
// Msg("TacCamFloorChange", floor).
void QueueSetOverview(int value);
void QueueTacCamFloorChanged(int floor);

// Hands each batch of file changes to the script global FileSystemChanged as
// an array of {filename = path, change = "Created" | "Modified" |
// "Deleted" | "Unknown"}.
class CLuaChangeNotificationsMonitor final : public FS::IChangeNotificationsMonitor {
public:
	void OnFileChanges(const std::vector<FS::FileChange>& changes) override;
};

} // namespace VEX

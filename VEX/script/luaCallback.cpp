// Module "luaCallback": the deferred-call queue, flushed once per tick, and
// the script side of file-change notification (CNSMonitor, CNSProcess,
// FileSystemChanged).
#include "VEX/script/luaCallback.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace VEX {

namespace {

constexpr size_t kQueueCapacity = 16384;     // at start, and the size below which a flushed buffer is kept
constexpr size_t kFreshQueueCapacity = 1024; // of the buffer a flush leaves in place
constexpr size_t kHeaderSize = 4;
constexpr size_t kBadRecord = SIZE_MAX; // a record that does not fit in what is left

std::mutex s_queueLock;

std::vector<uint8_t>& Queue()
{
	// Built on first use, so a static initializer in another source file can queue a call before
	// this file's own statics are constructed.
	static std::vector<uint8_t> queue = [] {
		std::vector<uint8_t> bytes;
		bytes.reserve(kQueueCapacity);
		return bytes;
	}();
	return queue;
}

template <class T>
T Load(const uint8_t* at)
{
	T value;
	memcpy(&value, at, sizeof value);
	return value;
}

template <class T>
void Store(uint8_t* at, T value)
{
	memcpy(at, &value, sizeof value);
}

// Appends a record with a zeroed payload of size bytes; the header keeps
// the size up to what 16 bits hold.
uint8_t* Append(ELuaQueuedRecord type, size_t size)
{
	std::vector<uint8_t>& queue = Queue();
	const size_t at = queue.size();
	// The resize zeroes the new bytes and may move the whole buffer, so payload pointers from
	// earlier appends are invalid afterwards.
	queue.resize(at + kHeaderSize + size);
	Store<uint16_t>(queue.data() + at, type);
	// A string payload of 70,000 bytes gets 65,535 here, and PayloadSize then takes the real size
	// from the length inside the payload. Only strings and byte buffers have such a length, so
	// other records must stay below the limit.
	Store<uint16_t>(queue.data() + at + 2, uint16_t(size < 0xFFFF ? size : 0xFFFF));
	return queue.data() + at + kHeaderSize;
}

// The payload size of the record at `at`, from its length field where it
// has one.
size_t PayloadSize(const uint8_t* at, size_t left)
{
	if (left < kHeaderSize)
		return kBadRecord;
	const uint16_t type = Load<uint16_t>(at);
	size_t size = Load<uint16_t>(at + 2);
	if (type == QueuedString && left >= kHeaderSize + 8) {
		const int64_t length = Load<int64_t>(at + kHeaderSize);
		// Matches what the writer appends: 5 characters give 16 + 5 = 21 bytes, and a nil with
		// length -1 gives 16.
		size = 16 + (length > 0 ? size_t(length) : 0);
	} else if (type == QueuedPStr && left >= kHeaderSize + 4) {
		const int32_t length = Load<int32_t>(at + kHeaderSize);
		// A negative length leaves the header's size in force; PushArgument then measures the
		// bytes up to their first zero.
		if (length >= 0)
			size = 8 + size_t(length);
	}
	// The subtraction cannot wrap, because fewer than four remaining bytes were turned away at the
	// top.
	return size <= left - kHeaderSize ? size : kBadRecord;
}

// Pushes the value of an argument record; false for a record of another kind.
bool PushArgument(lua_State* L, uint16_t type, const uint8_t* payload, size_t size)
{
	switch (type) {
	case QueuedBool:
		lua_pushboolean(L, size >= 1 && payload[0] != 0);
		return true;
	case QueuedInt:
		lua_pushinteger(L, size >= 4 ? Load<int32_t>(payload) : 0);
		return true;
	case QueuedString: {
		const int64_t length = size >= 8 ? Load<int64_t>(payload) : -1;
		if (length < 0)
			lua_pushnil(L);
		else
			lua_pushlstring(L, reinterpret_cast<const char*>(payload + 8), size_t(length));
		return true;
	}
	case QueuedPStr: {
		const int32_t declared = size >= 8 ? Load<int32_t>(payload) : 0;
		const char* bytes = reinterpret_cast<const char*>(payload + 8);
		const size_t room = size >= 8 ? size - 8 : 0;
		// The declared length is still capped by the room in the payload when the pstr is made, so
		// the copy stays inside the record.
		const size_t length = declared >= 0 ? size_t(declared) : strnlen(bytes, room);
		LuaPStr::Create(L, bytes, int64_t(std::min<size_t>(length, room)), 0, 0);
		return true;
	}
	case QueuedPoint: {
		auto* point = static_cast<MOR::Point*>(LuaNewUserData(L, sizeof(MOR::Point), g_LuaPointMetaRef));
		*point = size >= 12 ? MOR::Point{Load<int32_t>(payload), Load<int32_t>(payload + 4), Load<int32_t>(payload + 8)}
							: MOR::Point{};
		return true;
	}
	case QueuedPointer:
		lua_pushlightuserdata(L, size >= 8 ? Load<void*>(payload) : nullptr);
		return true;
	default:
		// A call record ends up here too, which ends the argument list of the call before it.
		return false;
	}
}

// Makes the calls of the records, in order; the error handler is at handler.
void RunRecords(lua_State* L, const std::vector<uint8_t>& records, int handler)
{
	const uint8_t* at = records.data();
	const uint8_t* const end = at + records.size();
	while (at < end) {
		const uint16_t type = Load<uint16_t>(at);
		const size_t size = PayloadSize(at, size_t(end - at));
		// Without a usable size the start of the next record is unknown, so the rest of the batch
		// is dropped.
		if (size == kBadRecord)
			break;
		const uint8_t* payload = at + kHeaderSize;
		at = payload + size;
		// The position has already moved past this record, so argument records left over from a
		// shortened call are stepped over until the next call.
		if (type != QueuedCall || size < sizeof(LuaQueuedCall))
			continue;
		const LuaQueuedCall call = Load<LuaQueuedCall>(payload);
		if (call.name)
			lua_getglobal(L, call.name);
		else
			lua_pushnil(L);
		int pushed = 0;
		// A call that declares three arguments but is followed by one and then by another call
		// runs with one. The position stays at the record that did not fit, and the outer loop
		// picks it up as the next call.
		while (pushed < call.argCount && at < end && lua_checkstack(L, 2)) {
			const size_t argSize = PayloadSize(at, size_t(end - at));
			if (argSize == kBadRecord || !PushArgument(L, Load<uint16_t>(at), at + kHeaderSize, argSize))
				break;
			at += kHeaderSize + argSize;
			++pushed;
		}
		// A nil in place of the function fails here like any script error. The status is not
		// needed, since resetting the top to the handler removes an error value and readies the
		// stack for the next call.
		lua_pcall(L, pushed, 0, handler);
		lua_settop(L, handler);
	}
}

void FlushTick(lua_State* L, int) { FlushQueuedLuaCalls(L); }

const CallbackRegistration<TickCallback> s_luaCallbackRegistration(TickCallbacks, "luaCallback", FlushTick);
// Creates the queue and its reserved buffer during static initialization rather than at the first
// queued call.
const int s_reserved = (Queue(), 0);

} // namespace

std::mutex& LuaCallQueueLock() { return s_queueLock; }

uint8_t* QueueLuaCall() { return Append(QueuedCall, sizeof(LuaQueuedCall)); }

uint8_t* QueueLuaCallStringArg(size_t n) { return Append(QueuedString, n); }

uint8_t* QueueLuaCallArg(ELuaQueuedRecord type, uint16_t size) { return Append(type, size); }

void FlushQueuedLuaCalls(lua_State* L)
{
	std::vector<uint8_t> taken;
	taken.reserve(kFreshQueueCapacity);
	{
		std::lock_guard<std::mutex> lock(s_queueLock);
		if (Queue().empty())
			return;
		// The records are taken out under the lock but run without it. A script call may reach
		// native code that queues another call, and taking this non-recursive mutex twice on one
		// thread would deadlock. Such a call lands in the fresh buffer and waits for the next
		// flush.
		taken.swap(Queue());
	}
	const int top = lua_gettop(L);
	LuaPushErrorHandler(L);
	// The handler was pushed just above the old top, hence top + 1.
	RunRecords(L, taken, top + 1);
	lua_settop(L, top);
	if (taken.size() < kQueueCapacity) {
		// A small batch hands its larger buffer back, unless calls arrived
		// meanwhile; the other buffer is freed.
		taken.clear();
		std::lock_guard<std::mutex> lock(s_queueLock);
		if (Queue().empty())
			taken.swap(Queue());
	}
}

// --- LuaCallWriter -----------------------------------------------------------------

LuaCallWriter::LuaCallWriter(const char* globalName) : m_lock(s_queueLock)
{
	// The zeroed record starts with an argument count of 0. The global's name is stored as a
	// pointer, so string literals or other lasting text must be passed.
	uint8_t* call = QueueLuaCall();
	Store<const char*>(call + offsetof(LuaQueuedCall, name), globalName);
	// An offset survives the buffer moving when arguments are appended; a pointer would not.
	m_call = size_t(call - Queue().data());
}

// The body runs before m_lock is destroyed, so the wake-up happens with the lock still held, and a
// thread that flushes at once waits until the finished call is released. Two writers must not be
// alive on one thread at the same time, since the second would wait for the first.
LuaCallWriter::~LuaCallWriter() { WakeCallbacks.Fire(); }

void LuaCallWriter::CountArgument()
{
	// The address is worked out afresh because the append just before may have moved the buffer.
	uint8_t* count = Queue().data() + m_call + offsetof(LuaQueuedCall, argCount);
	Store<int32_t>(count, Load<int32_t>(count) + 1);
}

LuaCallWriter& LuaCallWriter::Bool(bool value)
{
	*Append(QueuedBool, 1) = value ? 1 : 0;
	CountArgument();
	return *this;
}

LuaCallWriter& LuaCallWriter::Int(int32_t value)
{
	Store<int32_t>(Append(QueuedInt, 4), value);
	CountArgument();
	return *this;
}

LuaCallWriter& LuaCallWriter::String(const char* text, size_t length)
{
	// Of the 16 extra bytes, 8 hold the length and 8 stay zero behind the text, so the copied text
	// is zero-terminated in the queue.
	uint8_t* payload = QueueLuaCallStringArg(length + 16);
	Store<int64_t>(payload, int64_t(length));
	memcpy(payload + 8, text, length);
	CountArgument();
	return *this;
}

LuaCallWriter& LuaCallWriter::Nil()
{
	// Nil has no record type of its own: it is a string record whose length is -1.
	Store<int64_t>(QueueLuaCallStringArg(16), -1);
	CountArgument();
	return *this;
}

LuaCallWriter& LuaCallWriter::PStr(const void* data, size_t length)
{
	uint8_t* payload = Append(QueuedPStr, 8 + length);
	// The length field has 32 bits, so the data must be smaller than 2 GiB.
	Store<int32_t>(payload, int32_t(length));
	memcpy(payload + 8, data, length);
	CountArgument();
	return *this;
}

LuaCallWriter& LuaCallWriter::Point(const MOR::Point& point)
{
	uint8_t* payload = Append(QueuedPoint, 12);
	Store<int32_t>(payload, point.x);
	Store<int32_t>(payload + 4, point.y);
	Store<int32_t>(payload + 8, point.z);
	CountArgument();
	return *this;
}

LuaCallWriter& LuaCallWriter::Pointer(void* pointer)
{
	Store<void*>(Append(QueuedPointer, 8), pointer);
	CountArgument();
	return *this;
}

// The temporary writer lives to the end of the statement, so locking, appending, waking and
// unlocking happen in this one line.
void QueueSetOverview(int value) { LuaCallWriter("OnSetOverview").Int(value); }

void QueueTacCamFloorChanged(int floor)
{
	static const char message[] = "TacCamFloorChange";
	// The size without the terminator is 17. The message's bytes are copied into the queue, while
	// "Msg" is kept as a pointer to the literal.
	LuaCallWriter("Msg").String(message, sizeof message - 1).Int(floor);
}

// --- File-change notification ---------------------------------------------------------

static const char* const FileSystemChanged = "FileSystemChanged";

// '\\' becomes '/', except in a leading "\\\\" (a network path).
static std::string ScriptPath(const std::string& path)
{
	std::string out = path;
	// For example \\host\a\b becomes \\host/a/b, while C:\a becomes C:/a.
	for (size_t i = out.compare(0, 2, "\\\\") == 0 ? 2 : 0; i < out.size(); ++i) {
		if (out[i] == '\\')
			out[i] = '/';
	}
	return out;
}

static const char* ChangeName(int32_t kind)
{
	switch (kind) {
	case 0: return "Created";
	case 1: return "Modified";
	case 2: return "Deleted";
	default: return "Unknown";
	}
}

void CLuaChangeNotificationsMonitor::OnFileChanges(const std::vector<FS::FileChange>& changes)
{
	lua_State* L = GetMainLuaState();
	// Stack room for the function, the array, one entry and its value is claimed before anything
	// is pushed, as this may run on top of other stack contents.
	if (!L || !lua_checkstack(L, 6))
		return;
	const int top = lua_gettop(L);
	lua_getglobal(L, FileSystemChanged);
	lua_createtable(L, int(changes.size()), 0);
	lua_Integer n = 0;
	for (const FS::FileChange& change : changes) {
		lua_createtable(L, 0, 2);
		const std::string path = ScriptPath(change.path);
		lua_pushlstring(L, path.data(), path.size());
		lua_setfield(L, -2, "filename");
		lua_pushstring(L, ChangeName(change.kind));
		lua_setfield(L, -2, "change");
		lua_rawseti(L, -2, ++n);
	}
	// There is no error handler here, so the report carries the message without a call stack. A
	// missing FileSystemChanged is a nil and takes the same path.
	if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
		const int type = lua_type(L, -1);
		const char* error = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : "";
		char text[1024];
		snprintf(text, sizeof text, "Error while calling LUA function: %s\n%s", FileSystemChanged, error);
		ConsoleFlushQueue();
		if (ConsoleIsAvailable())
			ConsoleAddLine(text);
		else
			ConsoleQueueMessage(kConsoleLogged, text);
		if (MOR::LogConsole.m_enabled)
			MOR::LogConsole.Print("%s", text);
	}
	lua_settop(L, top);
}

// Static because the notifier is given its address and the watch outlasts the CNSMonitor call.
static CLuaChangeNotificationsMonitor s_monitor;
static bool s_tickRegistered;

// CNSMonitor(folders): watches the folders (a table of paths) from now on,
// in place of any earlier watch.
static int l_CNSMonitor(lua_State* L)
{
	std::vector<std::string> folders;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, folders);
	// Bad arguments return before anything is touched, so an earlier watch goes on.
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_CNSMonitor", status);
		lua_pushliteral(L, "bad params");
		return 1;
	}
	if (FS::IsChangeNotifyRunning()) {
		// The old watch is stopped before the new one starts. The tick callback stays registered
		// across watches, and the flag keeps later calls from adding it twice.
		FS::ShutdownChangeNotify();
	} else if (!s_tickRegistered) {
		s_tickRegistered = true;
		TickCallbacks.Add("fsChangeNotify", FS::ChangeNotifyTick);
	}
	FS::StartChangeNotify(folders);
	FS::RegisterChangeMonitor(&s_monitor);
	return 0;
}

static int l_CNSProcess(lua_State*)
{
	// Lets a script poll at a moment of its choosing, apart from the tick callback.
	if (FS::IsChangeNotifyRunning())
		FS::PollChangeNotify();
	return 0;
}

void RegisterFileChangeFunctions(lua_State* L)
{
	lua_register(L, "CNSMonitor", l_CNSMonitor);
	lua_register(L, "CNSProcess", l_CNSProcess);
}

} // namespace VEX

/*
 * Builds text lines that describe logged operations, each with a 32-bit hash, and keeps them in a
 * ring of strings. A NetHashLogLine starts from the game time; its methods then fold values into
 * the hash and append text. Commit writes the finished hash into the line's header, hands the text
 * to the ring and folds the hash into NetHashValue. The running value therefore depends on the
 * order of the lines as well as on what they hold. Scripts read the ring or resize it through the
 * two functions registered at the end.
 */
#include "VEX/geNetHashLog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "VEX/geObject.h"
#include "VEX/geObjectServices.h"
#include "VEX/luaArgs.h"
#include "VEX/luaError.h"
#include "VEX/luaGameObject.h"
#include "VEX/luaPStr.h"
#include "VEX/luaState.h"
#include "VEX/luaThreads.h"
#include "app/appRegistry.h"
#include "lua.hpp"

namespace VEX {

// Running hash over the committed lines; Commit folds each line's hash into it, even when the ring
// has no strings.
LuaInt NetHashValue("NetHashValue", 1);
LuaBool NetEnableUpdateHash("NetEnableUpdateHash", false);

namespace {

// The fold of one value into a line hash.
constexpr uint32_t FoldInto(uint32_t hash, uint32_t value) { return value ^ std::rotr(hash, 1); }

// A script value as an integer: integers as they are, floats rounded down
// when that lies in the 64-bit range, numeric strings parsed and converted
// the same way; anything else 0.
int64_t ScriptValueAsInteger(lua_State* L, int index)
{
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	double number;
	if (lua_type(L, index) == LUA_TNUMBER) {
		number = lua_tonumber(L, index);
	} else if (lua_type(L, index) == LUA_TSTRING) {
		// A string that is no number pushes nothing, so this return leaves the stack as it was.
		if (!lua_stringtonumber(L, lua_tostring(L, index)))
			return 0;
		// The conversion pushed a number, so this nested call takes one of the numeric branches
		// and goes no deeper. "2.7" gives 2.
		const int64_t parsed = ScriptValueAsInteger(L, -1);
		lua_pop(L, 1);
		return parsed;
	} else {
		return 0;
	}
	// Rounds toward minus infinity, so -2.5 becomes -3. The range test is written as a negation so
	// that NaN fails it too, and its upper bound is exclusive because 2^63 itself does not fit.
	number = std::floor(number);
	if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0))
		return 0;
	return int64_t(number);
}

// The "handle" field of the script table at index (raw), as an integer.
uint32_t TableHandle(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return 0;
	lua_pushliteral(L, "handle");
	// The pushed key moves a negative index one slot further from the top: -1 must become -2 to
	// reach the same table.
	lua_rawget(L, index < 0 ? index - 1 : index);
	const uint32_t handle = uint32_t(ScriptValueAsInteger(L, -1));
	lua_pop(L, 1);
	return handle;
}

// The handle of the object's script table, found in the main state.
uint32_t ObjectHandle(GameObject* object)
{
	lua_State* L = GetMainLuaState();
	if (!L || !object)
		return 0;
	// Remembered so that one settop drops whatever was pushed, whether or not the global turned
	// out to be a table.
	const int top = lua_gettop(L);
	uint32_t handle = 0;
	if (RawGetGlobal(L, "__cobjectToCObject") == LUA_TTABLE) {
		lua_pushlightuserdata(L, object);
		lua_rawget(L, -2);
		handle = TableHandle(L, -1);
	}
	lua_settop(L, top);
	return handle;
}

} // namespace

// --- Lines ---------------------------------------------------------------------------

NetHashLogLine::NetHashLogLine(bool withStack) : m_hash(uint32_t(GameTime())), m_length(0), m_withStack(withStack)
{
	// The eight zeros keep the place of the hash, which is known only in Commit.
	Print("\n[00000000] %d", GameTime());
}

// The old hash turns right by one bit before the value is mixed in, so order counts: starting from
// 0, folding 1 then 2 gives 0x80000002, while 2 then 1 gives 0.
void NetHashLogLine::Fold(uint32_t value) { m_hash = FoldInto(m_hash, value); }

void NetHashLogLine::Print(const char* format, ...)
{
	// One item may have at most 127 characters: n below is the full formatted length, and n + 1
	// bytes are copied so that the terminator comes along.
	char item[128];
	va_list args;
	va_start(args, format);
	const int n = vsnprintf(item, sizeof item, format, args);
	va_end(args);
	// Text that would pass kTextSize is dropped whole. The hash is folded separately, so a full
	// line still hashes all its values.
	if (n < 0 || m_length + size_t(n) > kTextSize)
		return;
	memcpy(m_text + m_length, item, size_t(n) + 1);
	m_length += size_t(n);
}

void NetHashLogLine::AddString(const char* text, int64_t length)
{
	// A negative length means zero-terminated text, with null taken as empty.
	const size_t n = length < 0 ? (text ? strlen(text) : 0) : size_t(length);
	uint32_t s = uint32_t(n) + 3773;
	for (size_t i = 0; i < n; ++i)
		s = uint32_t(int32_t(int8_t(text[i]))) | std::rotr(s, 1);
	// Folded before the test for room, so the hash does not depend on whether the text fits.
	Fold(s);
	// The 5 are the comma, space and two quotes, plus the terminator, which m_length leaves out
	// further down.
	if (m_length + n + 5 > kTextSize)
		return;
	char* out = m_text + m_length;
	*out++ = ',';
	*out++ = ' ';
	*out++ = '"';
	for (size_t i = 0; i < n; ++i) {
		// Anything but visible ASCII prints as a question mark, spaces included: "a b" appears as
		// "a?b".
		const unsigned char c = static_cast<unsigned char>(text[i]);
		*out++ = c >= 33 && c <= 126 ? char(c) : '?';
	}
	*out++ = '"';
	*out = '\0';
	m_length += n + 4;
}

void NetHashLogLine::AddObject(GameObject* object, lua_State* L, int stackIndex)
{
	// With a state and a nonzero index the handle comes from the script table at that index;
	// otherwise the object's table is looked up in the main state.
	const uint32_t handle = L && stackIndex ? TableHandle(L, stackIndex) : ObjectHandle(object);
	Fold(handle);
	if (m_length + 128 > kTextSize)
		return;
	const char* name = object ? object->GetClassName().Text() : "???";
	// The class name may be long: print it bounded rather than through Print's
	// item buffer.
	const int n = snprintf(m_text + m_length, kTextSize + 1 - m_length, ", %s(%u)", name, handle);
	// snprintf returns the length it wanted, not what it wrote, so the sum is capped at the
	// buffer's limit.
	if (n > 0)
		m_length = std::min<uint64_t>(m_length + uint64_t(n), kTextSize);
}

void NetHashLogLine::AddSigned(int64_t value)
{
	// A negative value takes an extra step that turns and inverts the hash, then folds its
	// complement: -5 folds 4 after that step, while 4 folds 4 directly.
	if (value < 0)
		m_hash = ~std::rotr(m_hash, 1);
	Fold(uint32_t(uint64_t(value < 0 ? ~value : value)));
	Print(", %lld", static_cast<long long>(value));
}

void NetHashLogLine::AddUnsigned(uint64_t value)
{
	// Only the low 32 bits reach the hash; the text shows the full value.
	Fold(uint32_t(value));
	Print(", %llu", static_cast<unsigned long long>(value));
}

void NetHashLogLine::AddPoint(const MOR::Point& p)
{
	// The coordinates are weighted into one value: (1, 2, 3) folds 997 + 2018 + 3 = 3018. Unsigned
	// arithmetic lets large or negative coordinates wrap. The stored z takes part even when it is
	// not valid and the text omits it.
	Fold(uint32_t(p.x) * 997u + uint32_t(p.y) * 1009u + uint32_t(p.z));
	if (p.IsValidZ())
		Print(", pt(%d, %d, %d)", p.x, p.y, p.z);
	else
		Print(", pt(%d, %d)", p.x, p.y);
}

void NetHashLogLine::AddBool(bool value) { Print(value ? ", true" : ", false"); }

void NetHashLogLine::Commit()
{
	// Formatted aside because snprintf also writes a terminator, which would cut the line short
	// right after the digits.
	char digits[9];
	snprintf(digits, sizeof digits, "%08x", m_hash);
	memcpy(m_text + 2, digits, 8);
	m_text[10] = ']';

	// The hash is already final here, so the stack text never influences it.
	if (m_withStack) {
		lua_State* L = GetCurrentScriptState();
		lua_Debug ar;
		// Level 0 is the running function itself, so the walk starts at its caller and shows up to
		// four frames.
		for (int level = 1; L && level <= 4 && lua_getstack(L, level, &ar); ++level) {
			if (!lua_getinfo(L, "nSl", &ar))
				break;
			const char* name = ar.name;
			const char* kind = name && ar.namewhat ? ar.namewhat : "";
			// The walk ends at this frame, leaving out it and its callers.
			if (name && !strcmp(name, "ExecuteSyncEvent"))
				break;
			const size_t nameLength = name ? strlen(name) : 0;
			if (nameLength + m_length + strlen(ar.short_src) + 30 > kTextSize)
				break;
			const int n = snprintf(m_text + m_length, kTextSize + 1 - m_length, "%s%s(%d): %s %s",
								   level == 1 ? "\n\t\t\t\t" : " <<< ", ar.short_src, ar.currentline, kind,
								   name ? name : "?");
			if (n > 0)
				m_length = std::min<uint64_t>(m_length + uint64_t(n), kTextSize);
		}
	}

	NetHashLogAppendText(m_text, m_length);

	const int64_t updated = int64_t(FoldInto(uint32_t(uint64_t(NetHashValue.m_value)), m_hash));
	NetHashValue.Set(updated);
}

// --- The ring -----------------------------------------------------------------------

NetHashLog& GetNetHashLog()
{
	static NetHashLog log;
	return log;
}

void NetHashLogAppendText(const char* text, size_t n)
{
	NetHashLog& log = GetNetHashLog();
	// With no strings in the ring the text is discarded.
	if (log.m_ring.empty())
		return;
	// A string is filled only up to its reserved capacity. When the next line does not fit, the
	// ring moves on and clears the following string, which holds the oldest text once the ring has
	// gone round.
	if (log.m_ring[log.m_current].capacity() < log.m_ring[log.m_current].size() + n) {
		log.m_current = (log.m_current + 1) % log.m_ring.size();
		std::string& next = log.m_ring[log.m_current];
		next.clear();
		next.reserve(NetHashLog::kStringReserve);
	}
	log.m_ring[log.m_current].append(text, n);
}

void NetResetHashLog(size_t count)
{
	NetHashLog& log = GetNetHashLog();
	// Dropping the strings first releases their buffers, so the new ring starts empty at its new
	// size. A count of 0 turns text logging off.
	log.m_ring.clear();
	log.m_ring.shrink_to_fit();
	log.m_ring.resize(count);
	if (count)
		log.m_ring[0].reserve(NetHashLog::kStringReserve);
	log.m_current = 0;
}

// --- The object operations' lines ---------------------------------------------------

void NetLogObject(const char* operation, GameObject* object, std::initializer_list<int64_t> values)
{
	NetHashLogLine line;
	line.AddString(operation);
	line.AddObject(object);
	for (int64_t value : values)
		line.AddSigned(value);
	line.Commit();
}

void NetLogObjectBool(const char* operation, GameObject* object, bool value)
{
	NetHashLogLine line;
	line.AddString(operation);
	line.AddObject(object);
	line.AddBool(value);
	line.Commit();
}

void NetLogObjectPos(GameObject* object, const MOR::Point& pos, int64_t duration)
{
	NetHashLogLine line;
	line.AddString("SetPos");
	line.AddObject(object);
	line.AddPoint(pos);
	line.AddSigned(duration);
	line.Commit();
}

void NetLogObjectPair(const char* operation, GameObject* first, GameObject* second)
{
	NetHashLogLine line;
	line.AddString(operation);
	line.AddObject(first);
	line.AddObject(second);
	line.Commit();
}

// --- Script functions ---------------------------------------------------------------

// NetGetHashLog(pstr [, clear]): appends the whole log to the pstr, oldest
// text first, and by default empties the ring.
static int l_NetGetHashLog(lua_State* L)
{
	static const char* const kName = "VEX::l_NetGetHashLog";
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 0);
	if (count < 1) {
		LuaReportArgError(L, kName, ErrInvalidArgCount, 1);
		return 0;
	}
	LuaPStr* pstr = nullptr;
	bool clear = true;
	if (!LuaReadArgsAt<1>(status, count, L, pstr, clear)) {
		LuaReportArgs(L, kName, status);
		return 0;
	}

	NetHashLog& log = GetNetHashLog();
	// The final size is summed first so that the pstr grows at most once here instead of during
	// the appends.
	size_t total = size_t(pstr->m_nLength);
	for (const std::string& text : log.m_ring)
		total += text.size();
	if (size_t(pstr->m_nAllocSize) < total)
		pstr->Reserve(L, total);
	const size_t n = log.m_ring.size();
	for (size_t k = 1; k <= n; ++k) {
		// Starts just after the current string and ends with it: with 4 strings and current 1 the
		// order is 2, 3, 0, 1. Strings not yet used are empty and are skipped. An empty ring never
		// enters the loop, so the modulo has no zero divisor.
		const std::string& text = log.m_ring[(log.m_current + k) % n];
		if (!text.empty())
			pstr->Append(L, text.data(), text.size());
	}
	if (clear) {
		log.m_current = 0;
		// The strings are emptied, not removed, so logging goes on with the same ring size.
		for (std::string& text : log.m_ring)
			text.clear();
	}
	return 0;
}

// NetResetHashLog(count): a new ring of count strings.
constexpr int64_t kMaxRingStrings = 0x10000;
static int l_NetResetHashLog(lua_State* L)
{
	LuaArgsStatus status;
	int64_t count = 0;
	LuaCheckArgs(status, L, count);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_export", status);
		return 0;
	}
	// Each string costs its bookkeeping even while empty: a count no game
	// needs is refused rather than allocated.
	if (count < 0 || count > kMaxRingStrings) {
		LuaReportArgError(L, "VEX::l_export", "Invalid Parameter", 1);
		return 0;
	}
	NetResetHashLog(size_t(count));
	return 0;
}

static void RegisterNetHashLogFunctions(lua_State* L)
{
	lua_register(L, "NetGetHashLog", l_NetGetHashLog);
	lua_register(L, "NetResetHashLog", l_NetResetHashLog);
}

static LuaModuleRegistration s_registration("geNetHashLog", RegisterNetHashLogFunctions);

} // namespace VEX

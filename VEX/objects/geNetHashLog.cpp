/*
 * Turns operations and script values into lines of a sync log. A line lives on the stack: the
 * constructor seeds its hash with the game time, the Add calls fold values in and append their
 * text, and Commit stamps the hash into the text, hands the text to the ring and chains the hash
 * into NetHashValue. Folding depends on order, so peers agree only if they log the same values in
 * the same sequence. Text that does not fit is dropped without touching the hash, and an empty
 * ring stops only the text. The script functions at the end feed, fetch and resize the ring.
 */
#include "VEX/objects/geNetHashLog.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"
#include "MOR/core/crDebug.h"
#include "MOR/grids/crGrid.h"
#include "MOR/core/appRegistry.h"
#include "lua.hpp"

namespace VEX {

// Commit rotates this value right by one bit and XORs the line's hash in. From the starting 1, a
// line hash of 0x10 gives 0x80000000 ^ 0x10 = 0x80000010, so the order of lines counts as well as
// their content.
LuaInt NetHashValue("NetHashValue", 1);
// NetHashArguments tests this before it builds a line. The NetLog functions do not look at it, so
// their callers decide whether a line is wanted.
LuaBool NetEnableUpdateHash("NetEnableUpdateHash", false);

namespace {

// The fold of one value into a line hash.
constexpr uint32_t FoldInto(uint32_t hash, uint32_t value) { return value ^ std::rotr(hash, 1); }

// A script value as an integer: integers as they are, floats rounded down
// when that lies in the 64-bit range, numeric strings parsed and converted
// the same way; anything else 0.
int64_t ScriptValueAsInteger(lua_State* L, int index)
{
	// Integers are taken before any conversion to double, which would round values beyond 53 bits.
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	double number;
	if (lua_type(L, index) == LUA_TNUMBER) {
		number = lua_tonumber(L, index);
	} else if (lua_type(L, index) == LUA_TSTRING) {
		// On success this pushes the number and on failure it pushes nothing, hence the pop on one
		// path only. The pushed value is a number, so the recursion ends after one step: "-2.5"
		// becomes -2.5 and then -3.
		if (!lua_stringtonumber(L, lua_tostring(L, index)))
			return 0;
		const int64_t parsed = ScriptValueAsInteger(L, -1);
		lua_pop(L, 1);
		return parsed;
	} else {
		return 0;
	}
	number = std::floor(number);
	// Written as a negation so that NaN fails it too. The upper bound is exclusive because 2^63 is
	// a valid double but no int64_t, and converting it would be undefined.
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
	// The key just pushed shifts a relative index by one: a table at -1 is now at -2. Absolute
	// indices stay as they are. A missing field reads as nil and ends up as handle 0.
	lua_rawget(L, index < 0 ? index - 1 : index);
	const uint32_t handle = uint32_t(ScriptValueAsInteger(L, -1));
	lua_pop(L, 1);
	return handle;
}

// The grid of a grid value or of a grid reference that still has one.
const LuaGrid* ScriptGrid(lua_State* L, int index)
{
	if (void* grid = LuaTestUserDataRef(L, index, g_LuaGridMetaRef))
		return static_cast<const LuaGrid*>(grid);
	// A reference whose grid is null returns null here, and NetHashArguments then logs it as
	// "[userdata]".
	if (auto* ref = static_cast<const LuaGridRef*>(LuaTestUserDataRef(L, index, g_LuaGridRefMetaRef)))
		return ref->grid;
	return nullptr;
}

// The handle of the object's script table, found in the main state.
uint32_t HandleOfObject(GameObject* object)
{
	lua_State* L = GetMainLuaState();
	if (!L || !object)
		return 0;
	// The main state's stack may be in use by a running script, so its height is restored
	// whichever way the lookup went.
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
	// The eight zeros hold the place of the hash at offsets 2 to 9, which Commit overwrites. This
	// must stay the first text of the line.
	Print("\n[00000000] %d", GameTime());
}

void NetHashLogLine::Fold(uint32_t value) { m_hash = FoldInto(m_hash, value); }

// Drops a piece whole rather than cutting it. The reserve is an estimate: a 64-bit number with its
// separator can take 22 characters against a reserve of 20, so the real length is tested again.
// The longest piece passed here, a box with six 32-bit coordinates, takes at most 84 characters
// and fits the item buffer.
void NetHashLogLine::PrintReserved(size_t reserve, const char* format, ...)
{
	if (m_length + reserve > kTextSize)
		return;
	char item[128];
	va_list args;
	va_start(args, format);
	const int n = vsnprintf(item, sizeof item, format, args);
	va_end(args);
	if (n < 0 || m_length + size_t(n) > kTextSize)
		return;
	memcpy(m_text + m_length, item, size_t(n) + 1);
	m_length += size_t(n);
}

void NetHashLogLine::Print(const char* format, ...)
{
	char item[128];
	va_list args;
	va_start(args, format);
	const int n = vsnprintf(item, sizeof item, format, args);
	va_end(args);
	if (n < 0 || m_length + size_t(n) > kTextSize)
		return;
	memcpy(m_text + m_length, item, size_t(n) + 1);
	m_length += size_t(n);
}

void NetHashLogLine::AddString(const char* text, int64_t length)
{
	const size_t n = length < 0 ? (text ? strlen(text) : 0) : size_t(length);
	// The length seeds the hash, and the cast through int8_t gives the same result whether plain
	// char is signed or not. For "A" the seed is 3774, rotated to 1887, and 1887 ^ 65 = 1822 is
	// folded into the line.
	uint32_t s = uint32_t(n) + 3773;
	for (size_t i = 0; i < n; ++i)
		s = uint32_t(int32_t(int8_t(text[i]))) ^ std::rotr(s, 1);
	// Folded before the room test, so a full text buffer cannot change the hash.
	Fold(s);
	// Comma, space and two quotes make four characters; the fifth is the terminating zero, which
	// m_length does not count.
	if (m_length + n + 5 > kTextSize)
		return;
	char* out = m_text + m_length;
	*out++ = ',';
	*out++ = ' ';
	*out++ = '"';
	for (size_t i = 0; i < n; ++i) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		*out++ = c >= 33 && c <= 126 ? char(c) : '?';
	}
	*out++ = '"';
	*out = '\0';
	m_length += n + 4;
}

void NetHashLogLine::AddObject(GameObject* object, lua_State* L, int stackIndex)
{
	const uint32_t handle = L && stackIndex ? TableHandle(L, stackIndex) : HandleOfObject(object);
	Fold(handle);
	if (m_length + 128 > kTextSize)
		return;
	const char* name = object ? object->GetClassName().Text() : "???";
	// The class name may be long: print it bounded rather than through Print's
	// item buffer.
	const int n = snprintf(m_text + m_length, kTextSize + 1 - m_length, ", %s(%u)", name, handle);
	// snprintf returns the length it wanted, not what it wrote. At length 1900 a 200-character
	// item writes 148 characters, and the sum 2100 is clamped to 2048.
	if (n > 0)
		m_length = std::min<uint64_t>(m_length + uint64_t(n), kTextSize);
}

void NetHashLogLine::AddSigned(int64_t value)
{
	// The extra rotation and complement keep a negative value apart from the number its complement
	// equals: -1 folds 0, as 0 itself does, but into a different hash. The low 32 bits are folded,
	// while the text shows the whole value.
	if (value < 0)
		m_hash = ~std::rotr(m_hash, 1);
	Fold(uint32_t(uint64_t(value < 0 ? ~value : value)));
	Print(", %lld", static_cast<long long>(value));
}

void NetHashLogLine::AddUnsigned(uint64_t value)
{
	Fold(uint32_t(value));
	Print(", %llu", static_cast<unsigned long long>(value));
}

void NetHashLogLine::AddPoint(const MOR::Point& p)
{
	// The stored z is folded even when the point has no valid one. pt(1, 2, 3) folds 997 + 2018 +
	// 3 = 3018.
	Fold(uint32_t(p.x) * 997u + uint32_t(p.y) * 1009u + uint32_t(p.z));
	if (p.IsValidZ())
		Print(", pt(%d, %d, %d)", p.x, p.y, p.z);
	else
		Print(", pt(%d, %d)", p.x, p.y);
}

void NetHashLogLine::AddBool(bool value) { Print(value ? ", true" : ", false"); }

void NetHashLogLine::Commit()
{
	// Formatted aside because snprintf ends with a zero; the copy takes the eight digits alone.
	char digits[9];
	snprintf(digits, sizeof digits, "%08x", m_hash);
	memcpy(m_text + 2, digits, 8);
	m_text[10] = ']';

	// The frames come after the hash is final, so differing call stacks never make two peers
	// disagree. Level 0 would be the running function itself, so the walk starts at its caller. It
	// ends after four frames, at ExecuteSyncEvent, or when a frame lacks room.
	if (m_withStack) {
		lua_State* L = GetCurrentScriptState();
		lua_Debug ar;
		for (int level = 1; L && level <= 4 && lua_getstack(L, level, &ar); ++level) {
			if (!lua_getinfo(L, "nSl", &ar))
				break;
			const char* name = ar.name;
			const char* kind = name && ar.namewhat ? ar.namewhat : "";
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
	// Starts with no strings, so text is discarded until NetResetHashLog gives it some.
	static NetHashLog log;
	return log;
}

void NetHashLogAppendText(const char* text, size_t n)
{
	NetHashLog& log = GetNetHashLog();
	if (log.m_ring.empty())
		return;
	// Moving on before the string must grow keeps a piece in one string. With a capacity of
	// 1048576 and 1048320 characters held, a piece of 300 goes to the next string. In a ring of
	// one string the next is the same one, so its old text is lost.
	if (log.m_ring[log.m_current].capacity() < log.m_ring[log.m_current].size() + n) {
		log.m_current = (log.m_current + 1) % log.m_ring.size();
		std::string& next = log.m_ring[log.m_current];
		next.clear();
		// Strings after the first get their memory when the ring first reaches them, not at the
		// reset.
		next.reserve(NetHashLog::kStringReserve);
	}
	log.m_ring[log.m_current].append(text, n);
}

void NetResetHashLog(size_t count)
{
	NetHashLog& log = GetNetHashLog();
	log.m_ring.clear();
	log.m_ring.shrink_to_fit();
	log.m_ring.resize(count);
	if (count)
		log.m_ring[0].reserve(NetHashLog::kStringReserve);
	// The old position could lie beyond the end of a smaller ring.
	log.m_current = 0;
}

// --- The object operations' lines ---------------------------------------------------

void NetLogObject(const char* operation, GameObject* object, std::initializer_list<int64_t> values)
{
	// The order of the Add calls is part of the hash, here and in the functions below: a build
	// that swaps two of them no longer matches its peers.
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

void NetHashArguments(lua_State* L, bool withStack)
{
	if (!NetEnableUpdateHash.m_value)
		return;
	NetHashLogLine line(withStack);
	const int top = lua_gettop(L);
	for (int i = 1; i <= top; ++i) {
		// Rotates once per argument in addition to Fold's own rotation, so a table that is no
		// object, which adds neither value nor text, still shifts the hash.
		line.m_hash = std::rotr(line.m_hash, 1);
		switch (lua_type(L, i)) {
		case LUA_TNIL:
			line.Fold(0);
			line.PrintReserved(10, ", nil");
			continue;
		case LUA_TBOOLEAN: {
			const bool value = lua_toboolean(L, i);
			// 0x10000 keeps false apart from nil, which folds 0, and from true.
			line.Fold(value ? 1 : 0x10000);
			line.PrintReserved(10, value ? ", true" : ", false");
			continue;
		}
		case LUA_TNUMBER: {
			const int64_t v = ScriptValueAsInteger(L, i);
			// For -1 both halves are all ones and XOR to 0, the same as for the number 0; the
			// complement tells them apart. Fractions are gone by now, so 2 and 2.5 hash alike.
			if (v < 0)
				line.m_hash = ~std::rotr(line.m_hash, 1);
			line.Fold(uint32_t(uint64_t(v >> 32)) ^ uint32_t(uint64_t(v)));
			line.PrintReserved(20, ", %lld", static_cast<long long>(v));
			continue;
		}
		case LUA_TSTRING: {
			size_t n;
			const char* text = lua_tolstring(L, i, &n);
			line.AddString(text, int64_t(n));
			continue;
		}
		case LUA_TTABLE:
			// The stack index makes AddObject read the handle from this very table instead of
			// searching the main state.
			if (void* record = LuaToCObject(L, i))
				line.AddObject(LuaToLiveGameObject(record), L, i);
			continue;
		case LUA_TFUNCTION:
			line.AddString("[func]");
			continue;
		case LUA_TTHREAD:
			line.AddString("[thread]");
			continue;
		case LUA_TUSERDATA:
			if (const LuaPStr* pstr = lua_topstr(L, i)) {
				line.AddString(pstr->m_pData, pstr->m_nLength);
			} else if (const MOR::Point* p = LuaToPoint(L, i)) {
				line.Fold(uint32_t(p->x) * 997u + uint32_t(p->y) * 1009u + uint32_t(p->z));
				if (p->IsValidZ())
					line.PrintReserved(50, ", pt(%d, %d, %d)", p->x, p->y, p->z);
				else
					line.PrintReserved(50, ", pt(%d, %d)", p->x, p->y);
			} else if (const MOR::Box* b = LuaToBox(L, i)) {
				const MOR::Point& lo = b->min;
				const MOR::Point& hi = b->max;
				// The factor on the upper corner makes the two corners count differently. A box
				// from (0, 0, 0) to (1, 1, 0) folds 20016 * 19997 = 400259952.
				line.Fold((uint32_t(hi.y) * 10009u + uint32_t(hi.x) * 10007u + uint32_t(hi.z)) * 19997u +
						  uint32_t(lo.y) * 10009u + uint32_t(lo.x) * 10007u + uint32_t(lo.z));
				if (lo.IsValidZ() && hi.IsValidZ())
					line.PrintReserved(100, ", box(%d, %d, %d - %d, %d, %d)", lo.x, lo.y, lo.z, hi.x, hi.y, hi.z);
				else
					line.PrintReserved(100, ", box(%d, %d - %d, %d)", lo.x, lo.y, hi.x, hi.y);
			} else if (const LuaGrid* grid = ScriptGrid(L, i)) {
				const uint64_t v = grid->GetHash();
				line.Fold(uint32_t(v >> 32) ^ uint32_t(v));
				line.PrintReserved(20, ", %llu", static_cast<unsigned long long>(v));
			} else {
				line.AddString("[userdata]");
			}
			continue;
		default:
			break;
		}
		// A light userdata: an address means nothing on another machine.
		if (MOR::LogDebug.m_enabled) {
			MOR::LogDebug.Print("Trying to UpdateHash with an unsupported type %s at %d", luaL_typename(L, i), i);
			for (int k = 1; k <= top; ++k) {
				char text[128];
				LuaFormatValue(L, k, text);
				MOR::LogDebug.Print("\t%2d | %s", k, text);
			}
		}
		LuaReportError(L, "Trying to UpdateHash with an unsupported type", 1);
	}
	line.Commit();
}

static int l_NetUpdateHash(lua_State* L)
{
	NetHashArguments(L, true);
	return 0;
}

static int l_NetUpdateHashNoStack(lua_State* L)
{
	// The same values at the same time give the same hash as NetUpdateHash; only the frames are
	// left out of the text.
	NetHashArguments(L, false);
	return 0;
}

// NetHashLogAppend(text): a new log line holding the text (a string or a
// number's text; nothing for other values).
static int l_NetHashLogAppend(lua_State* L)
{
	size_t n = 0;
	const int type = lua_type(L, 1);
	const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, 1, &n) : "";
	std::string piece;
	piece.reserve(n + 1);
	piece += '\n';
	piece.append(text, n);
	// Goes straight to the ring: no hash changes, and NetEnableUpdateHash is not asked.
	NetHashLogAppendText(piece.data(), piece.size());
	return 0;
}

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
	// Stays true when the script leaves the argument out.
	bool clear = true;
	if (!LuaReadArgsAt<1>(status, count, L, pstr, clear)) {
		LuaReportArgs(L, kName, status);
		return 0;
	}

	NetHashLog& log = GetNetHashLog();
	size_t total = size_t(pstr->m_nLength);
	for (const std::string& text : log.m_ring)
		total += text.size();
	if (size_t(pstr->m_nAllocSize) < total)
		pstr->Reserve(L, total);
	const size_t n = log.m_ring.size();
	// The slot after the current one is the next to be overwritten and so holds the oldest text.
	// With 4 strings and current 1 the order is 2, 3, 0, 1. With no strings the loop, and its
	// modulo, never runs.
	for (size_t k = 1; k <= n; ++k) {
		const std::string& text = log.m_ring[(log.m_current + k) % n];
		if (!text.empty())
			pstr->Append(L, text.data(), text.size());
	}
	if (clear) {
		// The strings themselves stay in the ring, so logging goes on without another reset.
		log.m_current = 0;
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
	// A count of 0 is accepted: text is then discarded, while Commit keeps updating NetHashValue.
	NetResetHashLog(size_t(count));
	return 0;
}

static void RegisterNetHashLogFunctions(lua_State* L)
{
	lua_register(L, "NetGetHashLog", l_NetGetHashLog);
	lua_register(L, "NetResetHashLog", l_NetResetHashLog);
	lua_register(L, "NetUpdateHash", l_NetUpdateHash);
	lua_register(L, "NetUpdateHashNoStack", l_NetUpdateHashNoStack);
	lua_register(L, "NetHashLogAppend", l_NetHashLogAppend);
}

// Nothing calls the function above directly; this static hands it over during static
// initialisation.
static LuaModuleRegistration s_geNetHashLogRegistration("geNetHashLog", RegisterNetHashLogFunctions);

} // namespace VEX

// Debug-information stripping of function prototypes, the number read of
// the argument readers, and the decimal text of integers.
#include "lapi.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstring.h"
#include "ltable.h"
#include "lua/luaCore.h"
#include "lua/luaStackValue.h"
#include "lvm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VEX {

bool g_LuaKeepDebugInfo = false;

bool LuaToIntegerIfNumber(lua_State* L, int index, lua_Integer& out)
{
	if (LuaIsPseudoIndex(index)) {
		if (lua_type(L, index) != LUA_TNUMBER)
			return false;
		out = lua_tointegerx(L, index, nullptr);
		return true;
	}
	const TValue* o = LuaStackValue(L, index);
	if (!o)
		return false; // no value
	if (ttisinteger(o)) {
		out = ivalue(o);
		return true;
	}
	if (!ttisfloat(o))
		return false;
	if (!luaV_tointeger(o, &out, LUA_FLOORN2I))
		out = 0;
	return true;
}

void* LuaTestUserDataRef(lua_State* L, int index, int ref)
{
	// Pseudo-indices hold no value types.
	const TValue* o = LuaIsPseudoIndex(index) ? nullptr : LuaStackValue(L, index);
	if (!o)
		return nullptr;
	const Table* mt;
	void* payload;
	if (ttisfulluserdata(o)) {
		mt = uvalue(o)->metatable;
		payload = getudatamem(uvalue(o));
	} else if (ttislightuserdata(o)) {
		mt = G(L)->mt[LUA_TLIGHTUSERDATA];
		payload = pvalue(o);
	} else {
		return nullptr;
	}
	if (!mt || ref <= 0)
		return nullptr;
	const TValue* entry = luaH_getint(hvalue(&G(L)->l_registry), ref);
	return ttistable(entry) && hvalue(entry) == mt ? payload : nullptr;
}

void* LuaNewUserDataRef(lua_State* L, size_t size, int ref)
{
	Udata* u = luaS_newudata(L, size);
	setuvalue(L, L->top, u);
	api_incr_top(L);
	const TValue* entry = luaH_getint(hvalue(&G(L)->l_registry), ref);
	if (ttistable(entry)) { // as lua_setmetatable does; a new userdata is white, so the barrier never marks
		Table* mt = hvalue(entry);
		u->metatable = mt;
		luaC_objbarrier(L, u, mt);
		luaC_checkfinalizer(L, obj2gco(u), mt);
	} else if (!ttisnil(entry)) { // the interface decides what a value of another type does
		lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
		lua_setmetatable(L, -2);
	}
	luaC_checkGC(L);
	return getudatamem(u);
}

void* LuaReallocCounted(lua_State* L, void* block, size_t oldSize, size_t newSize)
{
	return luaM_realloc_(L, block, oldSize, newSize);
}

void* LuaTryReallocCounted(lua_State* L, void* block, size_t oldSize, size_t newSize)
{
	global_State* g = G(L);
	void* result = (*g->frealloc)(g->ud, block, oldSize, newSize);
	if (!result && newSize > 0)
		return nullptr;
	g->GCdebt = (g->GCdebt + l_mem(newSize)) - l_mem(block ? oldSize : 0);
	return result;
}

void LuaRaiseOutOfMemory(lua_State* L)
{
	luaD_throw(L, LUA_ERRMEM);
}

static_assert(kLuaMaxShortString == LUAI_MAXSHORTLEN);

// luaS_createlngstrobj with its block asked of the state's allocator
// straight: a line read makes one of these per line, and the core's path
// takes three calls and the generic resize to get there. A failed request
// takes the core's path, which collects, retries and raises.
[[gnu::always_inline]] static inline TString* NewLongString(lua_State* L, size_t length)
{
	if (length >= MAX_SIZE - sizeof(TString))
		luaM_toobig(L);
	global_State* g = G(L);
	auto* o = static_cast<GCObject*>(LuaTryReallocCounted(L, nullptr, LUA_TSTRING, sizelstring(length)));
	if (!o) [[unlikely]]
		return luaS_createlngstrobj(L, length);
	o->marked = luaC_white(g);
	o->tt = LUA_TLNGSTR;
	o->next = g->allgc;
	g->allgc = o;
	TString* ts = gco2ts(o);
	ts->hash = g->seed;
	ts->extra = 0;
	ts->u.lnglen = length;
	getstr(ts)[length] = '\0';
	return ts;
}

char* LuaPushStringBuffer(lua_State* L, size_t length)
{
	if (length <= kLuaMaxShortString)
		return nullptr;
	luaC_checkGC(L);
	TString* ts = NewLongString(L, length);
	setsvalue2s(L, L->top, ts);
	api_incr_top(L);
	return getstr(ts);
}

// The first and last 8 bytes of a short string (4 and 4 when it is shorter,
// its first, middle and last byte when shorter still): with the length,
// they cover every byte of up to 16.
static inline void ShortEnds(const char* s, size_t length, uint64_t& head, uint64_t& tail)
{
	if (length >= 8) {
		memcpy(&head, s, 8);
		memcpy(&tail, s + length - 8, 8);
	} else if (length >= 4) {
		uint32_t h4, t4;
		memcpy(&h4, s, 4);
		memcpy(&t4, s + length - 4, 4);
		head = h4;
		tail = t4;
	} else {
		head = length ? uint64_t(uint8_t(s[0])) | uint64_t(uint8_t(s[length / 2])) << 8 | uint64_t(uint8_t(s[length - 1])) << 16 : 0;
		tail = 0;
	}
}

// The short string of the bytes, looked for first in the core's string cache
// by its bytes. The cache is the one the core keeps for strings pushed from C
// by address: each entry is a live string whose bytes the finder compares,
// and the collector drops every entry it is about to free before it frees
// any, so an entry found is the interned string of its bytes. A miss interns
// the bytes as usual and keeps the string in front of its cache row. Lines
// and other short strings read over and over are found without the string
// table's hash, a serial step per byte.
static TString* CachedShortString(lua_State* L, const char* s, size_t length)
{
	uint64_t head, tail;
	ShortEnds(s, length, head, tail);
	uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ length) * 0xFF51AFD7ED558CCDull;
	mixed ^= mixed >> 32;
	const size_t row = size_t((uint64_t(uint32_t(mixed)) * STRCACHE_N) >> 32);
	global_State* g = G(L);
	TString** entries = g->strcache[row];
	for (int j = 0; j < STRCACHE_M; j++) {
		TString* ts = entries[j];
		if (ts->tt != LUA_TSHRSTR || ts->shrlen != length)
			continue;
		const char* bytes = getstr(ts);
		uint64_t entryHead, entryTail;
		ShortEnds(bytes, length, entryHead, entryTail);
		bool same = entryHead == head && entryTail == tail;
		for (size_t at = 8; same && at + 8 < length; at += 8) { // the middle of a string of more than 16
			uint64_t a, b;
			memcpy(&a, s + at, 8);
			memcpy(&b, bytes + at, 8);
			same = a == b;
		}
		if (same) {
			if (isdead(g, ts)) // as the string table's lookup does
				changewhite(ts);
			return ts;
		}
	}
	for (int j = STRCACHE_M - 1; j > 0; j--)
		entries[j] = entries[j - 1];
	entries[0] = luaS_newlstr(L, s, length);
	return entries[0];
}

// Copies 16 < length <= 128 bytes in eight 16-byte moves whose starts stop
// at the last 16 bytes, touching no byte outside either range: no branch on
// the length, which for lines read one after another varies from call to
// call and misleads the library copy's branches on it.
[[gnu::always_inline]] static inline void CopyUpTo128(char* to, const char* from, size_t length)
{
#if defined(__SSE2__)
	const size_t last = length - 16;
	auto move = [&](size_t offset) {
		// min(offset, last) by arithmetic, which the compiler keeps free of branches
		const int64_t beyond = int64_t(offset - last);
		offset = last + size_t(beyond & (beyond >> 63));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(to + offset),
						 _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + offset)));
	};
	move(0), move(16), move(32), move(48), move(64), move(80), move(96), move(112);
#else
	memcpy(to, from, length);
#endif
}

void LuaPushLString(lua_State* L, const char* s, size_t length)
{
	static_assert(kLuaMaxShortString >= 16);
	TString* ts;
	if (length > kLuaMaxShortString) {
		ts = NewLongString(L, length);
		if (length <= 128)
			CopyUpTo128(getstr(ts), s, length);
		else
			memcpy(getstr(ts), s, length);
	} else {
		ts = length == 0 ? luaS_new(L, "") : CachedShortString(L, s, length);
	}
#if defined(__SSE2__)
	static_assert(sizeof(TValue) == 16 && offsetof(TValue, tt_) == 8);
	_mm_storeu_si128(reinterpret_cast<__m128i*>(L->top),
					 _mm_set_epi64x((long long)unsigned(ctb(ts->tt)), (long long)reinterpret_cast<uintptr_t>(ts)));
#else
	setsvalue2s(L, L->top, ts);
#endif
	api_incr_top(L);
	luaC_checkGC(L);
}

const char* LuaPushUpvalueStringIf(lua_State* L, int n, const char* bytes, size_t length)
{
	const TValue* o = LuaRunningUpvalue(L, n);
	if (!o || !ttisstring(o) || tsslen(tsvalue(o)) != length)
		return nullptr;
	// A method name or another short text: compared without a library call.
	const char* kept = svalue(o);
	if (length <= 16) {
		uint64_t head, tail, keptHead, keptTail;
		ShortEnds(bytes, length, head, tail);
		ShortEnds(kept, length, keptHead, keptTail);
		if (head != keptHead || tail != keptTail)
			return nullptr;
	} else if (memcmp(kept, bytes, length) != 0) {
		return nullptr;
	}
	setobj2s(L, L->top, o);
	api_incr_top(L);
	return svalue(o);
}

void LuaStripDebugInfo(lua_State* L, Proto* f)
{
	if (g_LuaKeepDebugInfo)
		return;
	f->source = luaS_new(L, "");
	luaC_objbarrier(L, f, f->source);
	luaM_freearray(L, f->lineinfo, size_t(f->sizelineinfo));
	f->lineinfo = NULL;
	f->sizelineinfo = 0;
	luaM_freearray(L, f->locvars, size_t(f->sizelocvars));
	f->locvars = NULL;
	f->sizelocvars = 0;
	for (int i = 0; i < f->sizeupvalues; i++)
		f->upvalues[i].name = NULL;
}

bool LuaGetTableSizes(lua_State* L, int index, size_t* arraySize, size_t* hashSize)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	const Table* t = static_cast<const Table*>(lua_topointer(L, index));
	*arraySize = t->sizearray;
	*hashSize = size_t(sizenode(t));
	return true;
}

bool LuaMoveFunctionDebugInfo(lua_State* L, int index, const char* source, size_t sourceLength, lua_Integer line)
{
	if (lua_type(L, index) != LUA_TFUNCTION || lua_iscfunction(L, index))
		return false;
	// A script function's pointer is its closure.
	Proto* f = static_cast<const LClosure*>(lua_topointer(L, index))->p;
	f->source = luaS_newlstr(L, source, sourceLength);
	luaC_objbarrier(L, f, f->source);
	if (f->sizelineinfo == 0)
		return true;
	// Lines are ints in the prototype; the move wraps as they would.
	const int delta = int(uint32_t(uint64_t(line)) - uint32_t(f->linedefined));
	f->linedefined = int(uint32_t(f->linedefined) + uint32_t(delta));
	f->lastlinedefined = int(uint32_t(f->lastlinedefined) + uint32_t(delta));
	for (int i = 0; i < f->sizelineinfo; ++i)
		f->lineinfo[i] = int(uint32_t(f->lineinfo[i]) + uint32_t(delta));
	return true;
}

} // namespace VEX

int LuaIntegerToString(char* buffer, long long value)
{
	static const char digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
									 "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
									 "8081828384858687888990919293949596979899";
	// Unsigned, so that the most negative value has a magnitude too.
	unsigned long long magnitude = value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
	char digits[20];
	char* p = digits + sizeof digits;
	while (magnitude >= 100) {
		unsigned pair = unsigned(magnitude % 100) * 2;
		magnitude /= 100;
		*--p = digitPairs[pair + 1];
		*--p = digitPairs[pair];
	}
	if (magnitude >= 10) {
		*--p = digitPairs[magnitude * 2 + 1];
		*--p = digitPairs[magnitude * 2];
	} else {
		*--p = char('0' + magnitude);
	}
	char* out = buffer;
	if (value < 0)
		*out++ = '-';
	size_t count = size_t(digits + sizeof digits - p);
	memcpy(out, p, count);
	out[count] = 0;
	return int(out + count - buffer);
}

// The shared library's random numbers, checksums and value hashes: the
// engine-wide fast generator, the seeded BraidRandom, co-prime and
// prime-step permutations, the checksum header of protected strings and the
// XXH64 of lists of script values.
//
// Bad arguments are reported ("%s: %s" with the function's name), never
// raised, and answered with the fallback each function names.
#include "MOR/core/crHash.h"
#include "MOR/math/crRandom.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"

#include <cstdio>
#include <cstring>
#include <numeric>

namespace VEX {

static void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// The state's integer conversion: integers kept, floats floored, numeric
// strings converted, anything else (and floats out of range) 0.
static int64_t ToInteger(lua_State* L, int index) { return lua_tointeger(L, index); }

static bool IsNumber(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }

// --- AsyncRand, BraidRandom ---------------------------------------------------

static int64_t AsyncRandRange(int64_t min, int64_t max, int64_t (*draw)())
{
	// The subtraction is unsigned so that it wraps instead of overflowing: -3 to 3 gives a span of
	// 7. The full 64-bit range wraps to 0, which the signed test below catches together with the
	// spans too large for int64_t.
	const uint64_t span = uint64_t(max) - uint64_t(min) + 1;
	if (int64_t(span) <= 0) // 2^63 values or more: no draw
		return min;
	// The draw is read as unsigned, so a negative one still leaves a remainder from 0 to span - 1.
	// With min -3 and max 3, a draw of 10 gives 10 % 7 = 3 and the answer 0.
	return int64_t(uint64_t(min) + uint64_t(draw()) % span);
}

static int l_AsyncRand(lua_State* L)
{
	if (IsNumber(L, 1)) {
		if (IsNumber(L, 2)) {
			const int64_t min = ToInteger(L, 1), max = ToInteger(L, 2);
			if (max < min) {
				Report(L, "VEX::l_AsyncRand", "max >= min");
				lua_pushinteger(L, min);
				return 1;
			}
			lua_pushinteger(L, AsyncRandRange(min, max, MOR::AsyncRand));
			return 1;
		}
		const int64_t max = ToInteger(L, 1);
		if (max < 0)
			Report(L, "VEX::l_AsyncRand", "max >= 0");
		// A lone max is exclusive, unlike the two-number form: 6 gives 0 to 5. Zero answers 0
		// without a report and keeps the modulo from dividing by zero.
		lua_pushinteger(L, max <= 0 ? 0 : int64_t(uint64_t(MOR::AsyncRand()) % uint64_t(max)));
		return 1;
	}
	if (lua_type(L, 1) == LUA_TTABLE) {
		const uint64_t n = lua_rawlen(L, 1);
		// Indexes run from 1 to n. An empty table skips the draw and reads slot 1, so the script
		// gets nil and there is no modulo by zero.
		const uint64_t k = n == 0 ? 1 : uint64_t(MOR::AsyncRand()) % n + 1;
		lua_rawgeti(L, 1, lua_Integer(k));
		return 1;
	}
	lua_pushinteger(L, MOR::AsyncRand());
	return 1;
}

static int l_AsyncSetSeed(lua_State* L)
{
	if (IsNumber(L, 1)) {
		MOR::AsyncSetSeed(ToInteger(L, 1));
	} else if (lua_type(L, 1) == LUA_TSTRING) {
		size_t length;
		const char* text = lua_tolstring(L, 1, &length);
		// A numeric string seeds like the number it spells, so "12" and 12 agree. The conversion
		// pushes a value only when it succeeds, which is why the pop belongs to this branch alone.
		if (lua_stringtonumber(L, text) != 0) {
			MOR::AsyncSetSeed(ToInteger(L, -1));
			lua_pop(L, 1);
		} else {
			MOR::AsyncSetSeed(int64_t(MOR::HashXXH64::Of(text, length)));
		}
	}
	return 0;
}

// Steps the caller's seed once and returns two values: the picked result, then the stepped value
// m, which a script can pass back as the next seed. Error answers keep the same two-result shape.
static int l_BraidRandom(lua_State* L)
{
	if (!IsNumber(L, 1)) {
		Report(L, "VEX::l_BraidRandom", "lua_type(L, 1) == LUA_TNUMBER");
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		return 2;
	}
	const int64_t m = MOR::AsyncRandStep(ToInteger(L, 1));
	int64_t value = m;
	if (IsNumber(L, 2) && IsNumber(L, 3)) {
		const int64_t min = ToInteger(L, 2), max = ToInteger(L, 3);
		const uint64_t span = uint64_t(max) - uint64_t(min) + 1;
		// This test has to come before the span test. With min 5 and max 2 the span wraps to -2
		// when read as signed, and the bad order would be answered with min but never reported.
		if (max < min) {
			Report(L, "VEX::l_BraidRandom", "max >= min");
			value = min;
		} else if (int64_t(span) <= 0) {
			value = min; // as AsyncRand: a range of 2^63 values or more gives min
		} else {
			// Both ends are included: m = 17 with 5 to 9 gives a span of 5, 17 % 5 = 2 and the
			// value 7. The remainder is signed, so staying within the range depends on m not being
			// negative.
			value = int64_t(uint64_t(min) + uint64_t(m % int64_t(span)));
		}
	} else if (IsNumber(L, 2)) {
		const int64_t max = ToInteger(L, 2);
		if (max < 0)
			Report(L, "VEX::l_BraidRandom", "max >= 0");
		value = max <= 0 ? 0 : m % max;
	} else if (lua_type(L, 2) == LUA_TTABLE) {
		const uint64_t n = lua_rawlen(L, 2);
		lua_rawgeti(L, 2, lua_Integer(n == 0 ? 1 : uint64_t(m) % n + 1));
		lua_pushinteger(L, m);
		return 2;
	}
	lua_pushinteger(L, value);
	lua_pushinteger(L, m);
	return 2;
}

static int l_GetCoPrime(lua_State* L)
{
	uint32_t n = 0, r = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, n, r);
	if (!status.ok || n == 0) {
		// n = 0 leaves no candidate range to pick from.
		if (status.ok)
			Report(L, "VEX::l_GetCoPrime", "n > 0");
		else
			LuaReportArgs(L, "VEX::l_GetCoPrime", status);
		lua_pushnil(L);
		return 1;
	}
	// The search covers the upper half of the range, h to n - 1. For n = 10 and r = 3 it starts at
	// 5 + 3 % 5 = 8, which shares 2 with 10, and settles on 9. It ends by n - 1 at the latest,
	// since neighbouring integers are co-prime; n = 1 gives 0.
	const uint32_t h = n >> 1;
	uint32_t x = h + r % (n - h);
	while (std::gcd(x, n) != 1 && x < n)
		++x;
	lua_pushinteger(L, x);
	return 1;
}

// --- Checksum header -----------------------------------------------------------

static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void ChecksumHeader(const char* data, size_t length, char (&out)[kChecksumHeaderSize])
{
	// The mark is followed by five base-64 digits, lowest six bits first, so 30 of the 32 hash
	// bits are kept. A hash of 65 would be written as "BBAAA".
	const uint32_t h = MOR::HashXXH32(data, length);
	out[0] = kChecksumMark;
	for (int k = 0; k < 5; ++k)
		out[1 + k] = kBase64[(h >> (6 * k)) & 63];
}

// Whether a text that starts with the mark carries the right header.
static bool ChecksumMatches(const char* text, size_t length)
{
	// A bare header with no body is refused too; l_ChecksumAdd doesn't produce one, as it leaves
	// empty text without a header.
	if (length <= kChecksumHeaderSize)
		return false;
	char header[kChecksumHeaderSize];
	ChecksumHeader(text + kChecksumHeaderSize, length - kChecksumHeaderSize, header);
	return memcmp(header, text, kChecksumHeaderSize) == 0;
}

// Text that is null, empty or without the mark passes untouched. On a mismatch the header is
// skipped all the same, so callers must go by the result and not by whether text moved. A marked
// text too short for a body fails and is not moved.
bool ChecksumVerifyAndSkip(const char*& text, size_t& length)
{
	if (!text || length == 0 || text[0] != kChecksumMark)
		return true;
	if (length <= kChecksumHeaderSize)
		return false;
	const bool ok = ChecksumMatches(text, length);
	text += kChecksumHeaderSize;
	length -= kChecksumHeaderSize;
	return ok;
}

static int l_ChecksumAdd(lua_State* L)
{
	LuaText text;
	// LuaReadArg answers true when it could not read the argument. Unreadable or empty input gets
	// no header; the function then returns one value, or none when it was called without
	// arguments.
	if (LuaReadArg(L, 1, text) || text.length == 0)
		return lua_gettop(L) > 0 ? 1 : 0;
	char header[kChecksumHeaderSize];
	ChecksumHeader(text.text, text.length, header);
	const size_t total = text.length + kChecksumHeaderSize;
	// Long results are written straight into their script string; short
	// ones are interned from a stack copy.
	if (char* out = LuaPushStringBuffer(L, total)) {
		memcpy(out, header, kChecksumHeaderSize);
		memcpy(out + kChecksumHeaderSize, text.text, text.length);
		return 1;
	}
	// This path relies on LuaPushStringBuffer giving null only for totals that fit in a short
	// string; a longer total would overrun the buffer.
	char buffer[kLuaMaxShortString];
	memcpy(buffer, header, kChecksumHeaderSize);
	memcpy(buffer + kChecksumHeaderSize, text.text, text.length);
	lua_pushlstring(L, buffer, total);
	return 1;
}

// The first result is the error: "checksum" alone on a mismatch, otherwise nil followed by the
// text. Text without the mark counts as success and comes back whole.
static int l_ChecksumRemove(lua_State* L)
{
	LuaText text;
	const bool isText = !LuaReadArg(L, 1, text);
	if (isText && text.length > 0 && text.text[0] == kChecksumMark) {
		if (!ChecksumMatches(text.text, text.length)) {
			lua_pushliteral(L, "checksum");
			return 1;
		}
		lua_pushnil(L);
		lua_pushlstring(L, text.text + kChecksumHeaderSize, text.length - kChecksumHeaderSize);
		return 2;
	}
	lua_pushnil(L);
	if (lua_type(L, 1) == LUA_TSTRING)
		lua_pushvalue(L, 1);
	else if (isText)
		lua_pushlstring(L, text.text, text.length);
	else
		lua_pushliteral(L, "");
	return 2;
}

static int l_ChecksumTest(lua_State* L)
{
	LuaText text;
	const char* bytes = nullptr;
	size_t length = 0;
	// An argument that can't be read leaves bytes null, which ChecksumVerifyAndSkip accepts, so
	// such a call answers true.
	if (!LuaReadArg(L, 1, text)) {
		bytes = text.text;
		length = text.length;
	}
	lua_pushboolean(L, ChecksumVerifyAndSkip(bytes, length));
	return 1;
}

// --- Value hashes --------------------------------------------------------------

int HashLuaValue(lua_State* L, int index, MOR::HashXXH64& hash, bool session)
{
	// Feeds the value's bytes to the hash and returns a code for its kind, which HashValues adds
	// after them. The code separates values whose bytes could match. Integers and floats have
	// different codes, so 1 and 1.0 are fed differently.
	switch (lua_type(L, index)) {
	case LUA_TNIL:
	case LUA_TNONE:
		return 0;
	case LUA_TBOOLEAN:
		hash.UpdateValue(int32_t(lua_toboolean(L, index)));
		return 1;
	case LUA_TLIGHTUSERDATA: {
		const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(lua_touserdata(L, index)));
		hash.UpdateValue(address);
		return 2;
	}
	case LUA_TNUMBER:
		if (lua_isinteger(L, index)) {
			hash.UpdateValue(int64_t(lua_tointeger(L, index)));
			return 19;
		}
		hash.UpdateValue(double(lua_tonumber(L, index)));
		return 3;
	case LUA_TSTRING: {
		size_t length;
		const char* text = lua_tolstring(L, index, &length);
		hash.Update(text, length);
		return 4;
	}
	case LUA_TUSERDATA: {
		// A LuaPStr is hashed by its text and shares the string code, so it matches a script
		// string with the same bytes. Other full userdata are hashed by their raw block.
		LuaPStr* pstr = nullptr;
		if (!LuaReadArg(L, index, pstr)) {
			hash.Update(pstr->m_pData, size_t(pstr->m_nLength));
			return 4;
		}
		hash.Update(lua_touserdata(L, index), lua_rawlen(L, index));
		return 7;
	}
	default: {
		const int type = lua_type(L, index);
		const int code = type == LUA_TTABLE ? 5 : type == LUA_TFUNCTION ? 6 : 8;
		// Session hashes use the object's address, so two tables with equal contents differ and
		// the result means nothing in another run. Without session only the kind's code counts,
		// which makes all tables alike.
		if (session) {
			hash.UpdateValue(uint64_t(reinterpret_cast<uintptr_t>(lua_topointer(L, index))));
		} else {
			char message[128];
			snprintf(message, sizeof message, "Unsupported parameter type '%s' at index %d", lua_typename(L, type),
				index);
			Report(L, "VEX::lua_hash", message);
		}
		return code;
	}
	}
}

static int HashValues(lua_State* L, bool session)
{
	int n = lua_gettop(L);
	if (n == 0) {
		lua_pushinteger(L, 0);
		return 1;
	}
	// Trailing nils are dropped, so (1, nil) hashes like (1). The first argument always stays: a
	// lone nil is hashed by its code, while an empty call answers 0.
	while (n > 1 && lua_isnil(L, n))
		--n;
	MOR::HashXXH64 hash;
	for (int i = 1; i <= n; ++i)
		hash.UpdateValue(int32_t(HashLuaValue(L, i, hash, session)));
	lua_pushinteger(L, int64_t(hash.Digest()));
	return 1;
}

static int l_xxhash(lua_State* L) { return HashValues(L, false); }
static int l_xxhash_session(lua_State* L) { return HashValues(L, true); }

// --- Prime-step permutations ---------------------------------------------------

// The modulus of a walk over n items, by the rule of MOR::InitPrimePermute.
static int64_t PermuteModulus(int32_t n)
{
	// Only the modulus is wanted here, so the seed is 0 and step and start are discarded. Above 36
	// the modulus is n made odd: 40 gives 41 and 41 stays. A negative n stays negative and
	// PermuteNext refuses it.
	if (n >= 0 && n <= 36) {
		uint32_t step, start;
		return MOR::InitPrimePermute(uint32_t(n), 0, &step, &start);
	}
	return int32_t(uint32_t(n) | 1);
}

// The next item below n after x; a walk whose step shares a factor with the
// modulus can cycle without meeting one (false).
static bool PermuteNext(int64_t& x, int64_t n, int64_t step, int64_t modulus)
{
	return n > 0 && modulus > 0 && MOR::PrimePermuteNext(x, uint32_t(n), step, uint32_t(modulus));
}

// A number is the seed itself, a string is turned into one by the script function InteractionRand,
// and anything else draws a random seed. The index must be absolute, because values are pushed
// before it is used.
int64_t ReadPermuteSeed(lua_State* L, int index)
{
	if (IsNumber(L, index))
		return ToInteger(L, index);
	if (lua_type(L, index) != LUA_TSTRING)
		return MOR::AsyncRand();
	lua_getglobal(L, "InteractionRand");
	lua_pushnil(L);
	lua_pushvalue(L, index);
	int64_t seed = 0;
	// A failed call leaves its error message where the result would be, so the single pop below
	// suits both outcomes and the seed stays 0.
	if (lua_pcall(L, 2, 1, 0) == LUA_OK)
		seed = ToInteger(L, -1);
	lua_pop(L, 1);
	return seed;
}

static int l_InitPrimePermute(lua_State* L)
{
	const int32_t n = int32_t(ToInteger(L, 1));
	if (n <= 0)
		return 0;
	uint32_t step, start;
	const uint32_t modulus = MOR::InitPrimePermute(uint32_t(n), uint64_t(ReadPermuteSeed(L, 2)), &step, &start);
	lua_pushinteger(L, step);
	lua_pushinteger(L, start);
	lua_pushinteger(L, modulus);
	return 3;
}

static int l_PrimePermute(lua_State* L)
{
	int64_t x = int32_t(ToInteger(L, 1));
	const int32_t n = int32_t(ToInteger(L, 2));
	const int64_t step = int32_t(ToInteger(L, 3));
	int64_t modulus = int32_t(ToInteger(L, 4));
	// An omitted fourth argument reads as 0, and the modulus is then worked out from n.
	if (modulus == 0)
		modulus = PermuteModulus(n);
	if (!PermuteNext(x, n, step, modulus))
		return 0;
	lua_pushinteger(L, x);
	return 1;
}

// Keeps the whole walk in two integers, so no closure or table is needed. The state holds step in
// the high half and n in the low; the control holds the last position in the high half and the
// number of items given in the low.
static int PermuteIterator(lua_State* L)
{
	const uint64_t state = uint64_t(ToInteger(L, 1)), control = uint64_t(ToInteger(L, 2));
	const int32_t n = int32_t(uint32_t(state));
	const uint32_t count = uint32_t(control);
	if (n <= 0 || count >= uint32_t(n))
		return 0;
	int64_t x = uint32_t(control >> 32);
	if (!PermuteNext(x, n, uint32_t(state >> 32), PermuteModulus(n)))
		return 0;
	// The new control comes first because the generic for passes its first variable back. The
	// count never exceeds n, so it can't carry into the position. The item itself is 1-based:
	// position 0 is given as 1.
	lua_pushinteger(L, int64_t((uint64_t(x) << 32) + count + 1));
	lua_pushinteger(L, x + 1);
	return 2;
}

static int l_permute(lua_State* L)
{
	const int32_t n = int32_t(ToInteger(L, 1));
	if (n <= 0)
		return 0;
	uint32_t step, start;
	MOR::InitPrimePermute(uint32_t(n), uint64_t(ReadPermuteSeed(L, 2)), &step, &start);
	lua_pushcfunction(L, PermuteIterator);
	lua_pushinteger(L, int64_t((uint64_t(step) << 32) + uint32_t(n)));
	// The count starts at 0 and the iterator steps before it answers, so start is where the walk
	// sets out from, not its first item.
	lua_pushinteger(L, int64_t(uint64_t(start) << 32));
	return 3;
}

void RegisterRandomFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"AsyncRand", l_AsyncRand},
		{"AsyncSetSeed", l_AsyncSetSeed},
		{"BraidRandom", l_BraidRandom},
		{"GetCoPrime", l_GetCoPrime},
		{"ChecksumAdd", l_ChecksumAdd},
		{"ChecksumRemove", l_ChecksumRemove},
		{"ChecksumTest", l_ChecksumTest},
		{"xxhash", l_xxhash},
		{"xxhash_session", l_xxhash_session},
		{"InitPrimePermute", l_InitPrimePermute},
		{"PrimePermute", l_PrimePermute},
		{"permute", l_permute},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX

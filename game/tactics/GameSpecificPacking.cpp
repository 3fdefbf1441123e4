// Stance positions and sectors as the scripts keep them: packed stance
// positions to and from points, their distance, and sector texts ("A5").
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecific.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr char kPackedStanceExpected[] = "packed stance expected!";
constexpr char kPosNotValid[] = "pt.IsValid()";
constexpr char kNotNumber1[] = "lua_isnumber(L, 1)";
constexpr char kNotNumber2[] = "lua_isnumber(L, 2)";

// A number or numeric text, floored into 64 bits (0 when it does not fit).
int64_t PackingFloored64(lua_State* L, int index)
{
	int isInteger = 0;
	const lua_Integer i = lua_tointegerx(L, index, &isInteger);
	if (isInteger)
		return i;
	const double n = std::floor(lua_tonumber(L, index));
	return n >= -9.2e18 && n <= 9.2e18 ? int64_t(n) : 0;
}

// The same for a 32-bit value: one that does not fit reads 0.
int32_t PackingFloored32(lua_State* L, int index)
{
	const int64_t n = PackingFloored64(L, index);
	return n >= INT32_MIN && n <= INT32_MAX ? int32_t(n) : 0;
}

int32_t PackingOptionalStance(lua_State* L, int index)
{
	return lua_isnumber(L, index) ? PackingFloored32(L, index) : 0;
}

// Besides reporting the error it returns the message text as the one result, so a script gets a
// string where it expected numbers.
int PackingReportPacked(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushstring(L, kPackedStanceExpected);
	return 1;
}

} // namespace

int32_t StancePosDist(uint32_t a, uint32_t b)
{
	// The low 18 bits hold the x and y tile indices, 9 bits each, and the next 12 the height in
	// steps of 175. The top two bits, the stance, do not affect the distance.
	const int64_t dx = (int64_t(a & 0x1FF) - int64_t(b & 0x1FF)) * 1200;
	const int64_t dy = (int64_t(a >> 9 & 0x1FF) - int64_t(b >> 9 & 0x1FF)) * 1200;
	uint64_t s = uint64_t(dx * dx) + uint64_t(dy * dy);
	const uint32_t za = a >> 18 & 0xFFF, zb = b >> 18 & 0xFFF;
	// If either position has no height, the distance is measured flat.
	if (za != kStanceZNone && zb != kStanceZNone) {
		const int64_t dz = (int64_t(za) - int64_t(zb)) * 175;
		s += uint64_t(dz * dz);
	}
	int n = 0;
	// ISqrt is given 32 bits, so the sum is divided by 4 until it fits, and each division is
	// undone by doubling the root. 100 tiles apart gives 120000 squared = 14400000000; one step
	// makes 3600000000, whose root 60000 doubles to 120000. Low digits may be lost on the way.
	while (s >> 32) {
		s >>= 2;
		++n;
	}
	return int32_t(MOR::ISqrt(uint32_t(s)) << n);
}

int l_StancePosPack(lua_State* L)
{
	constexpr char kName[] = "VEX::l_StancePosPack";
	MOR::Point p;
	int32_t stance = 0;
	GameObject* object = nullptr;
	// Accepts a point and stance, an object and stance, or x, y and optional z and stance. A
	// missing stance is 0.
	if (const MOR::Point* point = LuaToPoint(L, 1)) {
		p = *point;
		stance = PackingOptionalStance(L, 2);
	} else if (!LuaReadArg(L, 1, object)) {
		p = object->GetPos();
		// An object on the terrain is packed without a height, as a point without z would be.
		if ((object->m_gameFlags & gofOnTerrain) && p != ptInvalidPos)
			p.z = MOR::nInvalidZ;
		stance = PackingOptionalStance(L, 2);
	} else {
		const char* error = lua_gettop(L) < 2 ? ErrInvalidArgCount : nullptr;
		if (!error)
			error = LuaReadArg(L, 1, p.x);
		if (!error)
			error = LuaReadArg(L, 2, p.y);
		if (error) {
			LuaReportArgError(L, kName, error, 1);
			return 0;
		}
		p.z = lua_isnumber(L, 3) ? PackingFloored32(L, 3) : MOR::nInvalidZ;
		stance = PackingOptionalStance(L, 4);
	}
	if (!p.IsValid()) {
		LuaReportArgError(L, kName, kPosNotValid, 1);
		return 0;
	}
	lua_pushinteger(L, lua_Integer(PackStancePos(p, stance)));
	return 1;
}

int l_StancePosUnpack(lua_State* L)
{
	if (!lua_isnumber(L, 1))
		return PackingReportPacked(L, "VEX::l_StancePosUnpack", kNotNumber1);
	// Keeps the low 32 bits, so a packed value that reached the script as a negative number still
	// unpacks to the same fields.
	const uint32_t packed = uint32_t(uint64_t(PackingFloored64(L, 1)));
	lua_pushinteger(L, int32_t(packed & 0x1FF) * 1200 + 600);
	lua_pushinteger(L, int32_t(packed >> 9 & 0x1FF) * 1200 + 600);
	const uint32_t code = packed >> 18 & 0xFFF;
	// Pushes nil rather than leaving the height out, so the stance is always the fourth result.
	if (code == kStanceZNone)
		lua_pushnil(L);
	else
		lua_pushinteger(L, int32_t(code) * 175);
	lua_pushinteger(L, packed >> 30);
	return 4;
}

int l_StancePosDist(lua_State* L)
{
	constexpr char kName[] = "VEX::l_StancePosDist";
	if (!lua_isnumber(L, 1))
		return PackingReportPacked(L, kName, kNotNumber1);
	if (!lua_isnumber(L, 2))
		return PackingReportPacked(L, kName, kNotNumber2);
	lua_pushinteger(L, StancePosDist(uint32_t(uint64_t(PackingFloored64(L, 1))), uint32_t(uint64_t(PackingFloored64(L, 2)))));
	return 1;
}

int l_SectorPack(lua_State* L)
{
	int32_t n = 0, m = 0;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, n);
	if (!error)
		error = LuaReadArg(L, 2, m);
	if (error) {
		LuaReportArgError(L, "VEX::l_SectorPack", error, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	char text[16];
	// Column 1 becomes 'A', so 1 and 5 give "A5". One character and at most 11 for the number fit
	// the buffer.
	const int written = std::snprintf(text, sizeof text, "%c%d", 64 + n, m);
	// The character may be a zero byte, so the length is what was formed.
	lua_pushlstring(L, text, size_t(std::min(written, int(sizeof text) - 1)));
	return 1;
}

int l_SectorUnpack(lua_State* L)
{
	LuaText text;
	const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : LuaReadArg(L, 1, text);
	if (error) {
		LuaReportArgError(L, "VEX::l_SectorUnpack", error, 1);
		lua_pushboolean(L, false);
		return 1;
	}
	// A letter and at least one more character are needed; shorter text gives nil.
	if (text.length < 2) {
		lua_pushnil(L);
		return 1;
	}
	// The number after the letter as a 32-bit decimal, read within the text
	// (a pstr's bytes end at its length, not at a zero byte).
	const char* c = text.text + 1;
	const char* end = text.text + text.length;
	while (c < end && (*c == ' ' || (*c >= '\t' && *c <= '\r')))
		++c;
	bool negative = false;
	if (c < end && (*c == '+' || *c == '-'))
		negative = *c++ == '-';
	// Unsigned arithmetic wraps on too many digits instead of overflowing. Reading stops at the
	// first other character, and no digits give 0: "A5x" yields 1 and 5.
	uint32_t value = 0;
	for (; c < end && *c >= '0' && *c <= '9'; ++c)
		value = value * 10 + uint32_t(*c - '0');
	// Reads the byte as signed, so columns packed from negative numbers come back: -120 is stored
	// as byte 200, which reads as -56 and gives -120.
	lua_pushinteger(L, int32_t(static_cast<signed char>(text.text[0])) - 64);
	lua_pushinteger(L, int32_t(negative ? 0u - value : value));
	return 2;
}

} // namespace VEX

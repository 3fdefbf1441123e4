// The shared library's 64-bit bit operations and flag tests, bit-field
// packing, numeric minimum, maximum and clamping, and the packed colours:
// ARGB in 32 bits, and the 64-bit form that adds a signed roughness (bits
// 32-39) and metallic value (bits 40-47) for materials.
//
// The bit functions convert every argument to an integer (non-numbers are 0)
// and never report; the colour functions check their arguments, report a bad
// one ("%s: %s" with the function's name) and return their fallback.
#include "MOR/math/crColor.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"

#include <bit>

namespace VEX {

// Script functions here read their arguments from the Lua stack, compute on plain integers and
// push their results; no mutable state is kept between calls. The bit functions go through U and
// PushU, which convert between Lua's signed 64-bit integers and unsigned words, so a result with
// bit 63 set reaches the script as a negative number. The number pickers compare stack slots and
// push the winning slot itself, which keeps its integer or float kind. Colour functions whose
// argument check fails leave early through PushFallback. RegisterBitAndColorFunctions makes them
// all globals.
static uint64_t U(lua_State* L, int index) { return uint64_t(lua_tointeger(L, index)); }

static int PushU(lua_State* L, uint64_t value)
{
	lua_pushinteger(L, int64_t(value));
	return 1;
}

// --- Bits and flags ------------------------------------------------------------

static int l_xor(lua_State* L)
{
	// Works on truth values, not bits: in Lua 0 counts as true, so xor(0, 1) is false.
	lua_pushboolean(L, lua_toboolean(L, 1) != lua_toboolean(L, 2));
	return 1;
}

// Folds from left to right, starting with argument 1, which comes back unchanged when it is alone;
// no arguments give 0. FlagClear(7, 1, 2) goes 7, 6, 4.
template <class Op>
static int Fold(lua_State* L, Op op)
{
	uint64_t a = U(L, 1);
	for (int i = 2, n = lua_gettop(L); i <= n; ++i)
		a = op(a, U(L, i));
	return PushU(L, a);
}

static int l_band(lua_State* L) { return Fold(L, [](uint64_t a, uint64_t b) { return a & b; }); }
static int l_bor(lua_State* L) { return Fold(L, [](uint64_t a, uint64_t b) { return a | b; }); }
static int l_bxor(lua_State* L) { return Fold(L, [](uint64_t a, uint64_t b) { return a ^ b; }); }
static int l_FlagClear(lua_State* L) { return Fold(L, [](uint64_t a, uint64_t b) { return a & ~b; }); }
static int l_bnot(lua_State* L) { return PushU(L, ~U(L, 1)); }

static int l_maskset(lua_State* L)
{
	const uint64_t mask = U(L, 2);
	// Bits under the mask come from argument 3, the others from argument 1: maskset(0xFF, 0x0F,
	// 0x03) gives 0xF3.
	return PushU(L, (U(L, 3) & mask) | (U(L, 1) & ~mask));
}

static int l_shift(lua_State* L)
{
	const uint64_t a = U(L, 1);
	const int64_t n = int64_t(U(L, 2));
	// A positive count shifts left, a negative one shifts right and copies the sign bit: shift(-8,
	// -1) is -4. Counts are taken modulo 64, so 64 leaves the value as it is.
	if (n > 0)
		return PushU(L, a << (n & 63));
	// Negating as unsigned keeps the smallest 64-bit count from overflowing.
	return PushU(L, uint64_t(int64_t(a) >> ((0 - uint64_t(n)) & 63)));
}

static int l_testbit(lua_State* L)
{
	lua_pushboolean(L, (U(L, 1) >> (U(L, 2) & 63)) & 1);
	return 1;
}

// Widths count modulo 64 for the shift and modulo 32 for the mask, so a
// width of 32 packs an empty field.
static int l_EncodeBits(lua_State* L)
{
	uint64_t acc = 0;
	for (int i = 1, n = lua_gettop(L); i + 1 <= n; i += 2) {
		const uint64_t width = U(L, i + 1);
		const uint64_t mask = (uint32_t(1) << (width & 31)) - 1;
		// Earlier fields end up higher: EncodeBits(1, 2, 3, 4) makes 1, then 1 << 4 | 3 = 19.
		// Value bits beyond the width are cut off, and a last value without a width is ignored.
		acc = (acc << (width & 63)) | (U(L, i) & mask);
	}
	return PushU(L, acc);
}

static int l_PopCount(lua_State* L) { return PushU(L, uint64_t(std::popcount(U(L, 1)))); }

static int l_FirstSetBit(lua_State* L)
{
	const uint64_t a = U(L, 1);
	// Zero has no set bit and returns no value at all, which a script can tell from bit 0. For 12
	// the first set bit is 2 and the last is 3.
	return a ? PushU(L, uint64_t(std::countr_zero(a))) : 0;
}

static int l_LastSetBit(lua_State* L)
{
	const uint64_t a = U(L, 1);
	return a ? PushU(L, uint64_t(63 - std::countl_zero(a))) : 0;
}

static int l_IsFlagSet(lua_State* L)
{
	int64_t value, flags;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, value, flags);
	if (!status.ok)
		LuaReportArgs(L, "VEX::l_IsFlagSet", status);
	// One shared bit is enough: value 4 with flags 6 is true, and flags of 0 are never set. A
	// failed check gives false without looking at the two numbers.
	lua_pushboolean(L, status.ok && (value & flags) != 0);
	return 1;
}

// --- Minimum, maximum, clamping --------------------------------------------------

static bool Less(lua_State* L, int a, int b) { return lua_compare(L, a, b, LUA_OPLT); }

// Scans from the last argument to the first; a later-met number replaces
// the candidate only when strictly better, so equal values keep the one
// furthest right.
static int MinOrMax(lua_State* L, bool max)
{
	// Stack indexes start at 1, so 0 can stand for "no number yet". If it stays 0, the function
	// returns nothing.
	int best = 0;
	for (int i = lua_gettop(L); i >= 1; --i) {
		// The type test skips numeric strings too, so the comparison only ever sees two numbers
		// and cannot raise an error.
		if (lua_type(L, i) != LUA_TNUMBER)
			continue;
		if (!best || (max ? Less(L, best, i) : Less(L, i, best)))
			best = i;
	}
	if (!best)
		return 0;
	lua_pushvalue(L, best);
	return 1;
}

static int l_Min(lua_State* L) { return MinOrMax(L, false); }
static int l_Max(lua_State* L) { return MinOrMax(L, true); }

static int l_MinMax(lua_State* L)
{
	int lo = 0, hi = 0;
	for (int i = lua_gettop(L); i >= 1; --i) {
		if (lua_type(L, i) != LUA_TNUMBER)
			continue;
		// The first number met sets both ends. Since lo never exceeds hi, a later one can move
		// only one of them, which is why the else chain is enough: MinMax(3, 1, 2) starts at 2,
		// lowers lo to 1 and raises hi to 3.
		if (!lo)
			lo = hi = i;
		else if (Less(L, hi, i))
			hi = i;
		else if (Less(L, i, lo))
			lo = i;
	}
	if (!lo)
		return 0;
	lua_pushvalue(L, lo);
	lua_pushvalue(L, hi);
	return 2;
}

static int l_Clamp(lua_State* L)
{
	// Holds the index of the winning argument: value, lower bound, upper bound. Bounds that are
	// not numbers are skipped, and a missing value gives way to the bounds.
	int at = lua_type(L, 1) == LUA_TNUMBER ? 1 : 0;
	if (lua_type(L, 2) == LUA_TNUMBER && (!at || Less(L, at, 2)))
		at = 2;
	// The upper bound is applied last and so wins when the bounds cross: Clamp(5, 10, 3) moves to
	// 10, then to 3.
	if (lua_type(L, 3) == LUA_TNUMBER && (!at || Less(L, 3, at)))
		at = 3;
	if (!at)
		return 0;
	lua_pushvalue(L, at);
	return 1;
}

// --- Packed colours --------------------------------------------------------------

// A channel outside 0 .. 255, negative ones included, is full.
static uint32_t Channel(int32_t v) { return uint32_t(v) <= 255 ? uint32_t(v) : 255; }

// Saturates at the nearer end, so 200 becomes 127 and -200 becomes -128, unlike Channel, where
// negative input turns into 255.
static int8_t SignedByte(int32_t v) { return int8_t(v < -128 ? -128 : v > 127 ? 127 : v); }

// A negative fallback stands for nil. Just one value is returned, even where success would give
// several, so the script's remaining targets become nil.
static int PushFallback(lua_State* L, const char* name, const LuaArgsStatus& status, int fallback)
{
	LuaReportArgs(L, name, status);
	if (fallback < 0)
		lua_pushnil(L);
	else
		lua_pushinteger(L, fallback);
	return 1;
}

static int GetChannels(lua_State* L, bool alpha)
{
	uint32_t c;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c);
	if (!status.ok)
		return PushFallback(L, alpha ? "VEX::l_IntGetRGBA" : "VEX::l_IntGetRGB", status, -1);
	lua_pushinteger(L, (c >> 16) & 255);
	lua_pushinteger(L, (c >> 8) & 255);
	lua_pushinteger(L, c & 255);
	if (!alpha)
		return 3;
	// Alpha comes last although it sits in the top byte: 0x80112233 gives 17, 34, 51, 128.
	lua_pushinteger(L, c >> 24);
	return 4;
}

static int l_GetRGB(lua_State* L) { return GetChannels(L, false); }
static int l_GetRGBA(lua_State* L) { return GetChannels(L, true); }

static int GetMaterial(lua_State* L, bool packed)
{
	int64_t c;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c);
	if (!status.ok)
		return PushFallback(L, packed ? "VEX::l_IntGetRGBRM3" : "VEX::l_IntGetRGBRM", status, 0);
	const uint64_t u = uint64_t(c);
	int n = 3;
	if (packed) {
		// The packed form hands back the low 32 bits whole, alpha included, as one result in place
		// of three.
		lua_pushinteger(L, u & 0xFFFFFFFF);
		n = 1;
	} else {
		lua_pushinteger(L, (u >> 16) & 255);
		lua_pushinteger(L, (u >> 8) & 255);
		lua_pushinteger(L, u & 255);
	}
	// The cast to int8_t restores the sign that l_RGBRM packed: a byte of 0xFF reads as -1.
	lua_pushinteger(L, int8_t(u >> 32));
	lua_pushinteger(L, int8_t(u >> 40));
	return n + 2;
}

static int l_GetRGBRM(lua_State* L) { return GetMaterial(L, false); }
static int l_GetRGBRM3(lua_State* L) { return GetMaterial(L, true); }

static int SetChannel(lua_State* L, const char* name, int shift)
{
	uint32_t c;
	int32_t v;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c, v);
	if (!status.ok)
		return PushFallback(L, name, status, 0);
	// The old byte is cleared before the new one goes in: green 300 on 0xFF102030 is taken as 255
	// and gives 0xFF10FF30.
	return PushU(L, (c & ~(uint32_t(255) << shift)) | Channel(v) << shift);
}

static int l_SetR(lua_State* L) { return SetChannel(L, "VEX::l_SetR", 16); }
static int l_SetG(lua_State* L) { return SetChannel(L, "VEX::l_SetG", 8); }
static int l_SetB(lua_State* L) { return SetChannel(L, "VEX::l_SetB", 0); }
static int l_SetA(lua_State* L) { return SetChannel(L, "VEX::l_SetA", 24); }

// Alpha is shifted in as it is, so callers must pass 0 .. 255; the other three go through Channel
// here.
static uint32_t PackRGBA(int32_t r, int32_t g, int32_t b, uint32_t alpha)
{
	return alpha << 24 | Channel(r) << 16 | Channel(g) << 8 | Channel(b);
}

static int l_RGB(lua_State* L)
{
	int32_t r, g, b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, r, g, b);
	if (!status.ok)
		return PushFallback(L, "VEX::l_RGB", status, 0);
	return PushU(L, PackRGBA(r, g, b, 255));
}

static int l_RGBA(lua_State* L)
{
	int32_t r, g, b, a;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, r, g, b, a);
	if (!status.ok)
		return PushFallback(L, "VEX::l_RGBA", status, 0);
	return PushU(L, PackRGBA(r, g, b, Channel(a)));
}

static int l_RGBRM(lua_State* L)
{
	LuaArgsStatus status;
	uint32_t color = 0;
	int32_t rough = 0, metal = 0;
	// Exactly five arguments mean separate channels; any other count is read as a packed colour,
	// roughness and metallic value.
	if (lua_gettop(L) == 5) {
		int32_t r, g, b;
		LuaCheckArgs(status, L, r, g, b, rough, metal);
		color = PackRGBA(r, g, b, 255);
	} else {
		uint32_t c;
		LuaCheckArgs(status, L, c, rough, metal);
		// The packed colour's own alpha is replaced by 255, so both forms yield an opaque colour.
		color = 0xFF000000 | (c & 0xFFFFFF);
	}
	if (!status.ok)
		return PushFallback(L, "VEX::l_RGBRM", status, 0);
	// Going through uint8_t stops sign extension: a roughness of -1 fills bits 32-39 only and
	// leaves the metallic byte alone.
	return PushU(L, uint64_t(color) | uint64_t(uint8_t(SignedByte(rough))) << 32 |
						uint64_t(uint8_t(SignedByte(metal))) << 40);
}

static int l_InterpolateRGB(lua_State* L)
{
	uint32_t c1, c2, num, den;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c1, c2, num, den);
	if (!status.ok)
		return PushFallback(L, "VEX::l_InterpolateRGB", status, 0);
	// Testing this first also catches den == 0, so the division below never sees a zero divisor.
	if (num >= den)
		return PushU(L, c2);
	if (num == 0)
		return PushU(L, c1);
	// The position is passed in 1024ths, 1 of 4 being 256; the 64-bit product keeps a large num
	// from overflowing.
	return PushU(L, MOR::InterpolateRGB(c1, c2, int32_t(uint64_t(num) * 1024 / den)));
}

static int l_ColorDist(lua_State* L)
{
	uint32_t c1, c2;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c1, c2);
	if (!status.ok)
		return PushFallback(L, "VEX::l_ColorDist", status, 0);
	uint32_t sum = 0;
	for (int shift = 0; shift < 32; shift += 8) {
		// Signed differences are needed, as either byte may be larger. All four bytes count, alpha
		// too, and the sum stays at or below 4 * 255 * 255 = 260100.
		const int32_t d = int32_t((c1 >> shift) & 255) - int32_t((c2 >> shift) & 255);
		sum += uint32_t(d * d);
	}
	return PushU(L, MOR::ISqrt(sum));
}

static int l_RandColor(lua_State* L)
{
	int64_t a;
	if (lua_type(L, 1) == LUA_TNUMBER)
		a = MOR::AsyncRandStep(lua_tointeger(L, 1));
	else
		a = MOR::AsyncRand();
	// The second draw sets the brightness; without a number in argument 2 it is stepped from the
	// first draw, which sets the hue.
	const int64_t c = MOR::AsyncRandStep(lua_type(L, 2) == LUA_TNUMBER ? lua_tointeger(L, 2) : a);
	const int32_t percent = lua_type(L, 3) == LUA_TNUMBER ? int32_t(uint32_t(uint64_t(lua_tointeger(L, 3)))) : 100;
	MOR::HsbColor hsb;
	hsb.saturation = int32_t(uint32_t(percent) * 1020u) / 100 & 0x3FF;
	// The unsigned remainder keeps negative draws in range: hue lands in 0 .. 680 and brightness
	// in 680 .. 1020, so dark colours do not occur.
	hsb.hue = int32_t(uint64_t(a) % 681);
	hsb.brightness = 1020 - int32_t(uint64_t(c) % 341);
	hsb.alpha = 255;
	return PushU(L, MOR::HsbToRgb(hsb) | 0xFF000000);
}

// x scaled from 0 .. max to 0 .. 1020, halves away from zero, clamped.
static int32_t ScaleTo1020(int32_t x, int32_t max)
{
	// Widened to 64 bits before multiplying; max must be positive. For 1 of 360, (1020 + 180) /
	// 360 gives 3.
	const int64_t product = int64_t(x) * 1020;
	const int64_t v = (product >= 0 ? product + max / 2 : product - max / 2) / max;
	return int32_t(v < 0 ? 0 : v > 1020 ? 1020 : v);
}

static int l_HSB(lua_State* L)
{
	int32_t h, s, b, max = 1020;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 3, h, s, b, max))
		return PushFallback(L, "VEX::l_HSB", status, 0);
	// max is the divisor in ScaleTo1020, so zero and negative values are turned away here.
	if (max <= 0) {
		LuaReportArgError(L, "VEX::l_HSB", "max_value > 0", 1);
		return PushU(L, 0);
	}
	MOR::HsbColor hsb;
	// Hue is a circle, so h equal to max scales to 1020 and wraps to 0; saturation and brightness
	// keep 1020 as their full value.
	hsb.hue = ScaleTo1020(h, max) % 1020;
	hsb.saturation = ScaleTo1020(s, max);
	hsb.brightness = ScaleTo1020(b, max);
	hsb.alpha = 255;
	return PushU(L, MOR::HsbToRgb(hsb) | 0xFF000000);
}

static int l_RGBtoHSB(lua_State* L)
{
	uint32_t color = 0;
	int32_t max = 0;
	LuaArgsStatus status;
	if (lua_gettop(L) == 4) {
		uint32_t r, g, b;
		LuaCheckArgs(status, L, r, g, b, max);
		// Channels wrap modulo 256 here, they are not clamped. Red needs no mask, because its
		// excess bits fall into the alpha byte, which is already all ones.
		color = 0xFF000000 | r << 16 | (g & 255) << 8 | (b & 255);
	} else {
		LuaCheckArgs(status, L, color, max);
	}
	if (!status.ok)
		return PushFallback(L, "VEX::l_RGBtoHSB", status, 0);
	MOR::HsbColor hsb;
	MOR::RgbToHsb(color, hsb);
	// The 32-bit products of the 1020 scale; max is not checked, so a
	// division by a zero max gives 0 in place of a fault.
	const auto scale = [max](int32_t v) { return int32_t(uint32_t(v) * uint32_t(max)) / 1020; };
	// Division truncates: 510 with a max of 360 gives 183600 / 1020 = 180.
	lua_pushinteger(L, scale(hsb.hue));
	lua_pushinteger(L, scale(hsb.saturation));
	lua_pushinteger(L, scale(hsb.brightness));
	// Compares the unscaled hue, since scaling would change the marker value.
	lua_pushboolean(L, hsb.hue == MOR::nUndefinedHue);
	return 4;
}

void RegisterBitAndColorFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"xor", l_xor},
		{"band", l_band},
		{"bor", l_bor},
		{"FlagSet", l_bor},
		{"bxor", l_bxor},
		{"bnot", l_bnot},
		{"maskset", l_maskset},
		{"shift", l_shift},
		{"testbit", l_testbit},
		{"FlagClear", l_FlagClear},
		{"IsFlagSet", l_IsFlagSet},
		{"EncodeBits", l_EncodeBits},
		{"PopCount", l_PopCount},
		{"FirstSetBit", l_FirstSetBit},
		{"LastSetBit", l_LastSetBit},
		{"Min", l_Min},
		{"Max", l_Max},
		{"MinMax", l_MinMax},
		{"Clamp", l_Clamp},
		{"GetRGB", l_GetRGB},
		{"GetRGBA", l_GetRGBA},
		{"GetRGBRM", l_GetRGBRM},
		{"GetRGBRM3", l_GetRGBRM3},
		{"SetR", l_SetR},
		{"SetG", l_SetG},
		{"SetB", l_SetB},
		{"SetA", l_SetA},
		{"RGB", l_RGB},
		{"RGBA", l_RGBA},
		{"RGBRM", l_RGBRM},
		{"InterpolateRGB", l_InterpolateRGB},
		{"RandColor", l_RandColor},
		{"HSB", l_HSB},
		{"RGBtoHSB", l_RGBtoHSB},
		{"ColorDist", l_ColorDist},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	// Takes the globals table off again, leaving the stack as the caller had it.
	lua_pop(L, 1);
}

} // namespace VEX

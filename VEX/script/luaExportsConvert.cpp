// The engine's conversion functions for scripts: fixed-point numbers to and
// from text, the thousands separator, a log-only print, angle differences,
// gamma conversion of packed colours and the brightness slider.
#include "MOR/core/crDebug.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "lua/luaCore.h"
#include "platform/locale.h"
#include "lua.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace VEX {

namespace {

constexpr char kScaleNotPositive[] = "scale > 0";
constexpr char kInvalidFormat[] = "Invalid Parameter";
constexpr size_t kNumberTextBytes = 256;
constexpr int32_t kFullTurn = 21600, kHalfTurn = 10800;
constexpr float kSrgbToLinear = 2.2f, kLinearToSrgb = 0.45454544f;

// The integer part of v, saturated at the ends of the 32-bit range; 0 for
// NaN (a float beyond the range has no integer part in C++).
int32_t TruncToInt32(double v)
{
	if (std::isnan(v))
		return 0;
	if (v >= 2147483647.0)
		return INT32_MAX;
	if (v <= -2147483648.0)
		return INT32_MIN;
	return int32_t(v);
}

// The leading integer of a text as atol reads it, kept to 32 bits.
int32_t LeadingInteger(const char* text)
{
	const long long v = strtoll(text, nullptr, 10);
	return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Whether the format formats one double safely: plain text, "%%", and one
// floating conversion with flags, width and precision, nothing else.
bool IsOneFloatFormat(const char* format)
{
	int conversions = 0;
	for (const char* p = format; *p; ++p) {
		if (*p != '%')
			continue;
		if (*++p == '%')
			continue;
		while (*p && strchr("-+ #0", *p))
			++p;
		while (*p >= '0' && *p <= '9')
			++p;
		if (*p == '.')
			for (++p; *p >= '0' && *p <= '9'; ++p) {
			}
		if (!*p || !strchr("fFeEgGaA", *p))
			return false;
		++conversions;
	}
	return conversions == 1;
}

// Reads (value, scale, format) of NumberToString; false when an argument
// does not read.
bool ReadNumberToStringArgs(lua_State* L, LuaArgsStatus& status, int32_t& value, int32_t& scale, LuaText& format)
{
	if (lua_type(L, 1) == LUA_TSTRING) {
		LuaText text;
		if (!LuaReadArgRange<1>(L, status, 3, 1, text, scale, format))
			return false;
		value = LeadingInteger(std::string(text.text, text.length).c_str());
		return true;
	}
	return LuaReadArgRange<1>(L, status, 3, 1, value, scale, format);
}

// The colour with its red, green and blue raised to the power e and kept
// in 0..max: channel' = trunc(pow(channel / max, e) * max), low 8 bits.
uint32_t ConvertChannels(uint32_t color, int32_t max, float e)
{
	uint32_t out = color & 0xFF000000u;
	for (int shift = 0; shift <= 16; shift += 8) {
		const float channel = float((color >> shift) & 0xFF);
		const float converted = std::pow(channel / float(max), e) * float(max);
		out |= (uint32_t(TruncToInt32(converted)) & 0xFF) << shift;
	}
	return out;
}

// VEX::ConvertColor: the two colour functions with their exponent.
int ConvertColor(lua_State* L, float exponent)
{
	uint32_t color = 0;
	int32_t max = 255, times = 1;
	const char* error = nullptr;
	switch (lua_gettop(L)) {
	case 1: error = LuaGetExactArgs(L, color); break;
	case 2: error = LuaGetExactArgs(L, color, max); break;
	case 3: error = LuaGetExactArgs(L, color, max, times); break;
	default: break;
	}
	if (error) {
		LuaReportArgError(L, "VEX::ConvertColor", error, 1);
		lua_pushnil(L);
		return 1;
	}
	// pow, not a product of times factors: a large count costs nothing.
	const float e = times > 1 ? std::pow(exponent, float(times)) : exponent;
	lua_pushinteger(L, int32_t(ConvertChannels(color, max, e)));
	return 1;
}

// An integer argument of the brightness functions, 0 when it is none.
float SliderArg(lua_State* L)
{
	lua_Integer v = 0;
	LuaToIntegerIfNumber(L, 1, v);
	return float(v);
}

} // namespace

// NumberToString(value[, scale[, format]]): value / scale in single
// precision, formatted as a double ("%f" unless given).
int l_NumberToString(lua_State* L)
{
	LuaArgsStatus status;
	int32_t value = 0, scale = 1;
	LuaText formatArg{"%f", 2};
	if (!ReadNumberToStringArgs(L, status, value, scale, formatArg)) {
		LuaReportArgs(L, "VEX::l_NumberToString", status);
		lua_pushliteral(L, "0");
		return 1;
	}
	const std::string format(formatArg.text, formatArg.length);
	const char* error = scale <= 0 ? kScaleNotPositive : !IsOneFloatFormat(format.c_str()) ? kInvalidFormat : nullptr;
	if (error) {
		LuaReportArgError(L, "VEX::l_NumberToString", error, 1);
		lua_pushliteral(L, "0");
		return 1;
	}
	char text[kNumberTextBytes];
	const float quotient = float(value) / float(scale);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
	snprintf(text, sizeof text, format.c_str(), double(quotient)); // checked by IsOneFloatFormat
#pragma GCC diagnostic pop
	lua_pushstring(L, text);
	return 1;
}

// StringToNumber(value[, scale]): a number times the scale (32-bit), or a
// text's decimal value times the scale, cut toward zero.
int l_StringToNumber(lua_State* L)
{
	LuaArgsStatus status;
	int32_t scale = 1;
	bool ok;
	lua_Integer result = 0;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		int32_t value = 0;
		ok = LuaReadArgRange<1>(L, status, 2, 1, value, scale);
		result = int32_t(uint32_t(value) * uint32_t(scale));
	} else {
		LuaText text;
		ok = LuaReadArgRange<1>(L, status, 2, 1, text, scale);
		if (ok)
			result = TruncToInt32(atof(std::string(text.text, text.length).c_str()) * double(scale));
	}
	if (!ok) {
		LuaReportArgs(L, "VEX::l_StringToNumber", status);
		result = 0;
	}
	lua_pushinteger(L, result);
	return 1;
}

int l_ThousandsSeparator(lua_State* L)
{
	const std::string separator = platform::UserMonetaryThousandsSeparator();
	lua_pushlstring(L, separator.data(), separator.size());
	return 1;
}

// LogOnlyPrint(text): to the log only; the module's one function that
// raises an argument error.
int l_LogOnlyPrint(lua_State* L)
{
	const char* text = luaL_checkstring(L, 1);
	if (MOR::LogConsole.m_enabled)
		MOR::LogConsole.Print("%s", text);
	return 0;
}

// AngleDiff(a, b): a - b in arc-minutes, brought into -10799..10800.
int l_AngleDiff(lua_State* L)
{
	LuaArgsStatus status;
	int32_t a = 0, b = 0;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_AngleDiff", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, AngleDiff(a, b));
	return 1;
}

int32_t AngleDiff(int32_t a, int32_t b)
{
	int32_t d = int32_t(uint32_t(a) - uint32_t(b));
	if (d < -(kFullTurn - 1) || d > kFullTurn - 1)
		d %= kFullTurn;
	if (d > kHalfTurn)
		d -= kFullTurn;
	else if (d <= -kHalfTurn)
		d += kFullTurn;
	return d;
}

int l_ColorSRGB2Lin(lua_State* L) { return ConvertColor(L, kSrgbToLinear); }
int l_ColorLin2SRGB(lua_State* L) { return ConvertColor(L, kLinearToSrgb); }

// CalcBrightnessFromSliderPos(p): 2^(-p / 1000) in thousandths.
int l_CalcBrightnessFromSliderPos(lua_State* L)
{
	lua_pushinteger(L, TruncToInt32(std::exp2(-SliderArg(L) / 1000.0f) * 1000.0f));
	return 1;
}

// CalcSliderPosFromBrightness(b): the inverse, -log2(b / 1000) in thousandths.
int l_CalcSliderPosFromBrightness(lua_State* L)
{
	lua_pushinteger(L, TruncToInt32(-(std::log(SliderArg(L) / 1000.0f) * 1000.0f) / std::log(2.0f)));
	return 1;
}

} // namespace VEX

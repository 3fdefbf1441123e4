/*
 * Gives scripts their UI drawing interface by filling the global tables "UIL" and "const" when the
 * module registers. Most functions here change the state the stream writer carries (colours,
 * desaturation, blend mode) or append records to the stream being built, so their effect depends
 * on the order in which a script calls them during a rebuild. Streams that have left the build,
 * and the animated UI parameters, are shared and are touched under the stream lock. Script
 * callbacks run under the game lock, and where both locks are needed the game lock is taken first.
 * Pixels from scripts become 1/256 pixel on the way in and are divided back on the way out.
 */
#include "BT/ui/luaUIL.h"

#include "BT/ui/luaUILDraw.h"

#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/math/crEasing.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"
#include "platform/window.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace VEX {

namespace UIL = BT::UIL;

namespace {

constexpr int32_t kUILSplashOrder = -999;

// The script integer of a number, or of a text that reads as one.
bool UILToInteger(lua_State* L, int index, lua_Integer& out)
{
	int isNumber = 0;
	// Accepts integers, floats with an integral value and texts that read as either. On failure it
	// yields 0, so a caller that ignores the result still has a defined value.
	out = lua_tointegerx(L, index, &isNumber);
	if (isNumber)
		return true;
	// A float that the integer conversion refuses (out of range) still
	// counts as a number.
	if (lua_isnumber(L, index)) {
		// A fraction goes down, not towards zero: 2.5 gives 2 and -2.5 gives -3.
		const lua_Number n = std::floor(lua_tonumber(L, index));
		// The bounds are -2^63 inclusive and 2^63 exclusive, since a cast from outside them is
		// undefined. NaN fails both comparisons and becomes 0.
		out = n >= -9.2233720368547758e18 && n < 9.2233720368547758e18 ? lua_Integer(n) : 0;
		return true;
	}
	return false;
}

// Keeps the low 32 bits instead of clamping: 4294967295 becomes -1 and 4294967296 becomes 0.
int32_t UILLow32(lua_Integer value) { return int32_t(uint32_t(uint64_t(value))); }

// Coordinates in 1/256 pixel; an unset z stays unset.
int32_t UILTimes256(int32_t v) { return int32_t(uint32_t(v) << 8); }
// The scaling shifts as unsigned, so negative coordinates work and large ones wrap: 10 becomes
// 2560 and -3 becomes -768.
MOR::Point UILPointTimes256(const MOR::Point& p)
{
	return {UILTimes256(p.x), UILTimes256(p.y), p.z == MOR::nInvalidZ ? MOR::nInvalidZ : UILTimes256(p.z)};
}

void UILPushPoint(lua_State* L, int32_t x, int32_t y) { LuaPushPoint(L, MOR::Point{x, y, MOR::nInvalidZ}); }

} // namespace

// --- The script renderer and the splash --------------------------------------------------------

void CUilLuaRenderer::Render()
{
	// Taken before the script state is looked up and kept until the call returns.
	// DrawStartupSplash already holds this lock around the rebuild that leads here, so the lock
	// has to let one thread take it twice.
	std::lock_guard lock(GameLock);
	LuaCallGlobal(GetCurrentScriptState(), m_function.c_str());
}

void DrawStartupSplash()
{
	// Only the game lock is held around the rebuild: the rebuild takes the
	// stream lock itself to publish, and the splash function may copy from
	// earlier builds, which takes it too.
	std::lock_guard lock(GameLock);
	// Declared after the lock guard, so it is destroyed while the game lock is still held.
	CUilLuaRenderer splash("DrawSplashScreen");
	UIL::RegisterRenderer(&splash, kUILSplashOrder);
	UIL::Invalidate();
	UIL::UpdateDrawStream();
	// Registration handed out the address of a local object. It has to be withdrawn before the
	// function returns, or the renderer list would keep a dangling pointer.
	UIL::RemoveRenderer(&splash);
}

// --- State functions ---------------------------------------------------------------------------

int l_uilInvalidate(lua_State*)
{
	UIL::Invalidate();
	return 0;
}

// SetColor(c1 [, c2 [, c3 [, c4]]]): one argument sets all four corners;
// otherwise a corner not given is white.
int l_uilSetColor(lua_State* L)
{
	LuaArgsStatus status;
	int count = status.Begin(L, 4, 1);
	uint32_t colors[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
	// Reads into locals, so a bad argument leaves the writer's colours as they were. Only the
	// arguments given are read; corners after them keep the white set above, and arguments past
	// the fourth are ignored.
	status.ok = count >= 1 && LuaReadArgsAt<1>(status, std::min(count, 4), L, colors[0], colors[1], colors[2], colors[3]);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilSetColor", status);
		lua_pushnil(L);
		return 1;
	}
	// SetColor(a) gives a, a, a, a, while SetColor(a, b) gives a, b, white, white.
	if (status.actual == 1)
		colors[1] = colors[2] = colors[3] = colors[0];
	std::copy(std::begin(colors), std::end(colors), UIL::WriterState.colors);
	return 0;
}

int l_uilGetColor(lua_State* L)
{
	// Widened from unsigned, so opaque white comes back as 4294967295 and not as -1. The four
	// results can be passed straight back to SetColor.
	for (uint32_t color : UIL::WriterState.colors)
		lua_pushinteger(L, lua_Integer(color));
	return 4;
}

int l_uilSetDesaturation(lua_State* L)
{
	LuaArgsStatus status;
	int32_t desaturation = 0;
	LuaCheckArgs(status, L, desaturation);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilSetDesaturation", status);
		lua_pushnil(L);
		return 1;
	}
	// Keeps the low eight bits without clamping: 255 stays 255, 256 becomes 0 and 300 becomes 44.
	UIL::WriterState.desaturation = uint8_t(desaturation);
	return 0;
}

int l_uilGetDesaturation(lua_State* L)
{
	lua_pushinteger(L, UIL::WriterState.desaturation);
	return 1;
}

int l_uilGetScreenSize(lua_State* L)
{
	// The pointer is loaded once, so the null test and the reads use the same engine. Before there
	// is an engine the answer is the point (0, 0), not nil.
	const BT::RenderEngine* engine = BT::g_RenderEngine.load();
	UILPushPoint(L, engine ? engine->m_swapChain.m_width.load() : 0, engine ? engine->m_swapChain.m_height.load() : 0);
	return 1;
}

int l_uilGetOSScreenSize(lua_State* L)
{
	platform::Pos size = platform::GetScreenSize(false);
	// A width of 0 is taken to mean that the platform has no size to give; scripts then get a
	// usable default and do not lay out against zero.
	if (size.x == 0)
		size = {1920, 1080};
	UILPushPoint(L, size.x, size.y);
	return 1;
}

int l_uilGetSafeArea(lua_State* L)
{
	const MOR::Box box = GetSafeAreaBox();
	// Four separate integers in the order left, top, right, bottom, in the box's own units with no
	// 1/256 scaling.
	for (int32_t v : {box.min.x, box.min.y, box.max.x, box.max.y})
		lua_pushinteger(L, v);
	return 4;
}

// PushClipRect(x1, y1, x2, y2 [, intersect]) or PushClipRect(box [, intersect]).
int l_uilPushClipRect(lua_State* L)
{
	LuaArgsStatus status;
	MOR::Box box;
	bool intersect = false;
	// The type of the first argument picks the form. The test is strict: a text such as "10" is
	// not a number here and goes to the box form.
	if (lua_type(L, 1) == LUA_TNUMBER) {
		const int count = std::min(status.Begin(L, 5, 4), 5);
		status.ok = count >= 4 &&
					LuaReadArgsAt<1>(status, count, L, box.min.x, box.min.y, box.max.x, box.max.y, intersect);
		// Four plain numbers carry no depth, so both corners are marked as having none; the
		// scaling below then leaves the marker alone.
		box.min.z = box.max.z = MOR::nInvalidZ;
	}
	else {
		const int count = std::min(status.Begin(L, 2, 1), 2);
		status.ok = count >= 1 && LuaReadArgsAt<1>(status, count, L, box, intersect);
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilPushClipRect", status);
		return 0;
	}
	// The record holds 1/256 pixel: PushClipRect(10, 20, 110, 70) is stored as (2560, 5120) to
	// (28160, 17920). Without the last argument, intersect is false.
	UIL::AppendClipRect({UILPointTimes256(box.min), UILPointTimes256(box.max)}, intersect);
	return 0;
}

int l_uilPopClipRect(lua_State*)
{
	UIL::AppendClipRectPop();
	return 0;
}

// SetBlendMode(mode): a number, or "blendDisable", "blendNormal",
// "blendAdditive"; anything else is normal blending.
int l_uilSetBlendMode(lua_State* L)
{
	static constexpr const char* kBlendNames[] = {"blendDisable", "blendNormal", "blendAdditive"};
	// The names' positions in the table are the mode numbers, so this default is "blendNormal".
	int32_t mode = 1;
	lua_Integer number;
	// Numbers are tried first, so the text "2" selects mode 2 and is not compared with the names.
	if (UILToInteger(L, 1, number))
		mode = UILLow32(number);
	else if (lua_type(L, 1) == LUA_TSTRING) {
		const char* name = lua_tostring(L, 1);
		for (int32_t i = 0; i < int32_t(std::size(kBlendNames)); ++i)
			if (std::strcmp(name, kBlendNames[i]) == 0)
				mode = i;
	}
	// Numbers are masked, not rejected: 5 becomes 1 and -1 becomes 3.
	mode &= 3; // the two bits the render flags keep
	// The mode goes into the stream as a record and into the writer state as well. Both must
	// change together, or GetBlendMode would report something other than what the stream was told.
	UIL::BuildStream.Append(UIL::rtBlendMode, UIL::UILBlendMode{mode});
	UIL::WriterState.SetBlendMode(mode);
	return 0;
}

int l_uilGetBlendMode(lua_State* L)
{
	lua_pushinteger(L, UIL::WriterState.BlendMode());
	return 1;
}

int l_uilGetBuildMark(lua_State* L)
{
	lua_pushinteger(L, UIL::BuildStream.m_buildMark);
	return 1;
}

int l_uilGetRenderMark(lua_State* L)
{
	int32_t mark;
	{
		// The render stream is shared, so its mark is copied out under the lock and pushed after
		// the lock is released.
		std::lock_guard lock(UIL::StreamLock);
		mark = UIL::RenderStream.m_buildMark;
	}
	lua_pushinteger(L, mark);
	return 1;
}

int l_uilGetDrawStreamOffset(lua_State* L)
{
	// Offsets taken before and after a piece of drawing, kept with the build mark, are the range
	// CopyDrawStream takes in the next build.
	lua_pushinteger(L, UIL::BuildStream.Size());
	return 1;
}

// CopyDrawStream(mark, from, to): replays the records of the previous build
// (mark) that start in [from, to). Answers the build mark when the range is
// not of the previous build, 0 when it does not fit it, else (mark, start,
// end) of the copy in this build.
int l_uilCopyDrawStream(lua_State* L)
{
	const int count = lua_gettop(L);
	const int32_t buildMark = UIL::BuildStream.m_buildMark;
	int32_t args[3] = {};
	for (int i = 0; i < 3 && count >= 3; ++i) {
		// Reads the last three arguments: with three on the stack these are 1 to 3, with four they
		// are 2 to 4, so a leading extra argument does no harm.
		const int index = count - 2 + i;
		if (lua_type(L, index) == LUA_TNUMBER) {
			lua_Integer v;
			UILToInteger(L, index, v);
			args[i] = UILLow32(v);
		}
		else if (!lua_isnumber(L, index)) {
			lua_pushinteger(L, buildMark);
			return 1;
		}
	}
	const auto [mark, from, to] = args;
	// Only the build directly before this one can be copied: at build mark 42 the mark must be 41.
	// The sum is made in 64 bits so that the largest mark cannot overflow.
	if (count < 3 || int64_t(mark) + 1 != buildMark) {
		lua_pushinteger(L, buildMark);
		return 1;
	}
	// Held until the copy is done, because the source stream is shared and must not be swapped or
	// cleared while its records are read.
	std::lock_guard lock(UIL::StreamLock);
	// The previous build is in the published stream while that one has content; otherwise it is
	// looked for in the render stream.
	UIL::DrawStream& source = UIL::PublishedStream.Empty() ? UIL::RenderStream : UIL::PublishedStream;
	// The range is half open: to may equal the stream's size, but an empty range (from equal to
	// to) answers 0.
	if (source.Empty() || from >= to || from < 0 || to > source.Size()) {
		lua_pushinteger(L, 0);
		return 1;
	}
	// Must be read before the copy appends. With the size afterwards it gives the copy's range in
	// this build, which a script can keep to copy the same piece again next time.
	const int32_t start = UIL::BuildStream.Size();
	UIL::CopyRecords(source, from, to);
	lua_pushinteger(L, buildMark);
	lua_pushinteger(L, start);
	lua_pushinteger(L, UIL::BuildStream.Size());
	return 3;
}

int l_uilDbgForceRebuild(lua_State*)
{
	// Only raises an atomic flag; nothing is rebuilt during this call.
	UIL::g_AtlasRebuildRequested.store(true);
	return 0;
}

// --- UI parameters ----------------------------------------------------------------------------

namespace {

// The current time of a parameter's clock.
int32_t UILParamClockNow(int32_t flags)
{
	// Game time wins when both flags are set; with neither, the clock is real time.
	if (flags & UIL::intfGameTime)
		return UIL::UIGameTime();
	if (flags & UIL::intfLuaTime)
		return UIL::UILuaTime();
	return UIL::UIRealTime();
}

MOR::Point UILParamPoint(lua_State* L, int index)
{
	// Anything that does not read as a point counts as (0, 0) without z, so callers need no error
	// path.
	const MOR::Point* p = LuaToPoint(L, index);
	return p ? UILPointTimes256(*p) : MOR::Point{0, 0, MOR::nInvalidZ};
}

// The id indexes the parameter array directly, so this test has to come before any access to it.
bool UILParamIdValid(lua_Integer id) { return id >= 0 && id < UIL::MaxUILParams; }

} // namespace

// SetParam(id, x, y [, duration [, easing [, flags [, from [, start]]]]]) or
// SetParam(id, to [, ...]): animates UI parameter id towards the point.
int l_uilSetParam(lua_State* L)
{
	const int count = lua_gettop(L);
	lua_Integer id = 0;
	UILToInteger(L, 1, id);
	lua_Integer x, y = 0;
	MOR::Point to;
	int next;
	// A number as second argument means x and y; otherwise that argument is the target point. The
	// optional arguments start one position earlier in the point form, which next keeps track of.
	if (UILToInteger(L, 2, x)) {
		UILToInteger(L, 3, y);
		to = {UILTimes256(UILLow32(x)), UILTimes256(UILLow32(y)), MOR::nInvalidZ};
		next = 4;
	}
	else {
		to = UILParamPoint(L, 2);
		next = 3;
	}
	// A nil counts as not given, so a script can skip an optional argument and still pass a later
	// one.
	const auto present = [&](int index) { return index <= count && !lua_isnil(L, index); };
	lua_Integer value = 0;
	const int32_t duration = present(next) && UILToInteger(L, next, value) ? UILLow32(value) : 0;
	++next;
	int32_t easing = 0;
	if (present(next)) {
		// An index outside the easing table falls back to 0 instead of reading past it. A text
		// that reads as a number is treated as an index, other texts as easing names.
		if (UILToInteger(L, next, value))
			easing = value >= 0 && value < MOR::kEasingCount ? int32_t(value) : 0;
		else if (lua_type(L, next) == LUA_TSTRING)
			easing = MOR::GetEasingIndex(lua_tostring(L, next));
	}
	++next;
	// Flags must be read before the start time, because they choose the clock that supplies the
	// default start.
	const int32_t flags = lua_type(L, next) == LUA_TNUMBER && UILToInteger(L, next, value) ? UILLow32(value) : 0;
	++next;
	// Only the position is remembered here; the point is read further down, where its default can
	// depend on the parameter's present value.
	const int fromIndex = next++;
	const int32_t start = lua_type(L, next) == LUA_TNUMBER && UILToInteger(L, next, value) ? UILLow32(value)
																						  : UILParamClockNow(flags);
	if (!UILParamIdValid(id))
		return 0;
	// Without an explicit from, a timed change starts at the value the parameter has now, so a new
	// target given in mid-flight causes no jump: at 50 on the way to 100, a new target of 200 runs
	// from 50 to 200. With duration 0, from equals the target.
	MOR::Point from = to;
	// Covers both the evaluation of the old animation and its replacement, so no reader sees a
	// half-written parameter. The old one must be evaluated before it is overwritten, and all
	// three clocks are passed because its flags may name another clock than the new flags do.
	std::lock_guard lock(UIL::StreamLock);
	UIL::UIParam& param = UIL::UIParams[id];
	if (present(fromIndex))
		from = UILParamPoint(L, fromIndex);
	else if (duration != 0)
		from = UIL::EvaluateUIParam(param, UIL::UIRealTime(), UIL::UIGameTime(), UIL::UILuaTime());
	param = {to, from, duration, flags, easing, start};
	return 0;
}

// GetParam(id [, time]) -> x, y: the parameter now, at a time of its clock,
// or at its "start" or "end".
int l_uilGetParam(lua_State* L)
{
	lua_Integer id = 0;
	if (lua_type(L, 1) == LUA_TNUMBER)
		UILToInteger(L, 1, id);
	MOR::Point value{0, 0, MOR::nInvalidZ};
	if (UILParamIdValid(id)) {
		UIL::UIParam param;
		{
			// Copies the parameter so that the evaluation and the script calls below run without
			// the lock.
			std::lock_guard lock(UIL::StreamLock);
			param = UIL::UIParams[id];
		}
		lua_Integer number;
		const char* text = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
		bool at = true;
		int32_t time = 0;
		if (UILToInteger(L, 2, number))
			time = UILLow32(number);
		else if (text && std::strcmp(text, "start") == 0)
			time = param.start;
		else if (text && std::strcmp(text, "end") == 0)
			time = int32_t(uint32_t(param.start) + uint32_t(param.duration));
		else
			at = false;
		// An explicit time is passed for all three clocks, so it applies whichever one the
		// parameter runs on. For a start of 5000 and a duration of 300, "end" evaluates at 5300;
		// that sum is made unsigned so it wraps and does not overflow.
		value = at ? UIL::EvaluateUIParam(param, time, time, time)
				   : UIL::EvaluateUIParam(param, UIL::UIRealTime(), UIL::UIGameTime(), UIL::UILuaTime());
	}
	// Back to whole pixels, with the division cutting towards zero: 2700 gives 10 and -300 gives
	// -1, where a right shift would give -2.
	lua_pushinteger(L, value.x / 256);
	lua_pushinteger(L, value.y / 256);
	return 2;
}

// --- Colours ------------------------------------------------------------------------------------

// RGBtoHSV(r, g, b) -> h, s, v, all 0..255 (hue 256 = a full turn).
int l_uilRGB2HSV(lua_State* L)
{
	LuaArgsStatus status;
	int32_t r, g, b;
	LuaCheckArgs(status, L, r, g, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilRGB2HSV", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	const float R = float(r) / 255.0f, G = float(g) / 255.0f, B = float(b) / 255.0f;
	const float V = std::max({R, G, B}), m = std::min({R, G, B}), d = V - m;
	float hue = 0;
	// Greys have no hue and would divide by zero here, so they keep hue 0. In the red case 360 is
	// added when green is below blue, which keeps the angle positive: (255, 0, 255) gives 300
	// degrees, returned as 213.
	if (V != m) {
		if (R == V)
			hue = (G - B) * 60.0f / d + (G < B ? 360.0f : 0.0f);
		else if (G == V)
			hue = (B - R) * 60.0f / d + 120.0f;
		else
			hue = (R - G) * 60.0f / d + 240.0f;
	}
	// Results are truncated, not rounded: (255, 128, 0) has a hue of about 30.1 degrees, which
	// gives 21, 255, 255.
	lua_pushinteger(L, lua_Integer(hue * 256.0f / 360.0f));
	// Black has no largest channel to divide by, so its saturation is set to 0.
	lua_pushinteger(L, V == 0 ? 0 : lua_Integer(d * 255.0f / V));
	lua_pushinteger(L, lua_Integer(V * 255.0f));
	return 3;
}

// HSVtoRGB(h, s, v) -> r, g, b; a hue outside 0..255 gives black.
int l_uilHSV2RGB(lua_State* L)
{
	LuaArgsStatus status;
	int32_t h, s, v;
	LuaCheckArgs(status, L, h, s, v);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_uilHSV2RGB", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	// Turns the hue into sixths of the circle: 128 gives 3.0. The whole part picks the case below
	// and the fraction f blends between neighbouring colours.
	const float H = float(h) * 360.0f * (1.0f / 256.0f) / 60.0f;
	const float S = float(s) / 255.0f, W = float(v) / 255.0f;
	const float i = std::floor(H), f = H - i;
	// p is the lowest channel, q the one falling across the sixth and u the one rising. For (21,
	// 255, 255), f is about 0.492, so p is 0 and u is 125; the result (255, 125, 0) shows that a
	// trip through both conversions can lose a few steps.
	const int32_t p = int32_t((1.0f - S) * W * 255.0f);
	const int32_t q = int32_t((1.0f - f * S) * W * 255.0f);
	const int32_t u = int32_t((1.0f - (1.0f - f) * S) * W * 255.0f);
	int32_t rgb[3] = {0, 0, 0};
	// The strongest channel takes the argument v itself, so it passes through without rounding. A
	// hue of 256 gives 6 and a negative one gives a negative number, both of which fall to the
	// default.
	switch (int32_t(i)) {
	case 0: rgb[0] = v, rgb[1] = u, rgb[2] = p; break;
	case 1: rgb[0] = q, rgb[1] = v, rgb[2] = p; break;
	case 2: rgb[0] = p, rgb[1] = v, rgb[2] = u; break;
	case 3: rgb[0] = p, rgb[1] = q, rgb[2] = v; break;
	case 4: rgb[0] = u, rgb[1] = p, rgb[2] = v; break;
	case 5: rgb[0] = v, rgb[1] = p, rgb[2] = q; break;
	default: break;
	}
	for (int32_t c : rgb)
		lua_pushinteger(L, c);
	return 3;
}

// --- Debug slots ------------------------------------------------------------------------------------

// l_dbgLoad(n, name) and l_dbgSlotDesc(n) check their arguments only.
int l_dbgLoad(lua_State* L)
{
	LuaArgsStatus status;
	int64_t slot;
	const char* name;
	LuaCheckArgs(status, L, slot, name);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_dbgLoad", status);
		lua_pushnil(L);
		return 1;
	}
	// Good arguments return no value at all; bad ones are reported and return nil.
	return 0;
}

int l_dbgSlotDesc(lua_State* L)
{
	LuaArgsStatus status;
	int64_t slot;
	LuaCheckArgs(status, L, slot);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_dbgSlotDesc", status);
		lua_pushnil(L);
		return 1;
	}
	return 0;
}

// Returns no values. The table below also uses it for "l_dbgListUsedSlots" and "l_dbgDrawSlots".
int l_dbgSlotCount(lua_State*) { return 0; }

// --- Registration -----------------------------------------------------------------------------------

namespace {

struct UILEntry {
	const char* name;
	lua_CFunction fn;
};

// In the table's order.
constexpr UILEntry kUILFunctions[] = {
	{"l_dbgLoad", l_dbgLoad},
	{"l_dbgSlotDesc", l_dbgSlotDesc},
	{"l_dbgSlotCount", l_dbgSlotCount},
	{"l_dbgListUsedSlots", l_dbgSlotCount},
	{"l_dbgDrawSlots", l_dbgSlotCount},
	{"GetDynamicPosZoomScale", l_uilGetDynamicPosZoomScale},
	{"ModifiersGetTop", l_uilModifiersGetTop},
	{"ModifiersSetTop", l_uilModifiersSetTop},
	{"SetSunDir", l_uilSetSunDir},
	{"DrawBackBufferRect", l_uilDrawBackBufferRect},
	{"DrawParticles", l_uilDrawParticles},
	{"DrawImage", l_uilDrawImage},
	{"DrawImageFit", l_uilDrawImageFit},
	{"DrawXImage", l_uilDrawXImage},
	{"DrawFrame", l_uilDrawFrame},
	{"DrawSolidRect", l_uilDrawSolidRect},
	{"DrawBorderRect", l_uilDrawBorderRect},
	{"DrawLine", l_uilDrawLine},
	{"DrawLineAntialised", l_uilDrawLineAntialised},
	{"Invalidate", l_uilInvalidate},
	{"Register", l_uilRegister},
	{"MeasureImage", l_uilMeasureImage},
	{"SetColor", l_uilSetColor},
	{"GetColor", l_uilGetColor},
	{"SetDesaturation", l_uilSetDesaturation},
	{"GetDesaturation", l_uilGetDesaturation},
	{"GetScreenSize", l_uilGetScreenSize},
	{"GetOSScreenSize", l_uilGetOSScreenSize},
	{"GetSafeArea", l_uilGetSafeArea},
	{"PushClipRect", l_uilPushClipRect},
	{"PopClipRect", l_uilPopClipRect},
	{"SetBlendMode", l_uilSetBlendMode},
	{"GetBlendMode", l_uilGetBlendMode},
	{"MeasureText", l_uilMeasureText},
	{"MeasureToCharStart", l_uilMeasureToCharStart},
	{"TrimText", l_uilTrimText},
	{"DrawText", l_uilDrawText},
	{"StretchTextSDF", l_uilStretchTextSDF},
	{"StretchText", l_uilStretchText},
	{"StretchTextOutline", l_uilStretchTextOutline},
	{"StretchTextShadow", l_uilStretchTextShadow},
	{"GetFontID", l_uilGetFontID},
	{"GetFontDescription", l_uilGetFontDescription},
	{"GetAllFontNames", l_uilGetAllFontNames},
	{"LoadFontFileList", l_uilLoadFontFileList},
	{"SetFont", l_uilSetFont},
	{"GetFont", l_uilGetFont},
	{"AreGlyphsValid", l_uilAreGlyphsValid},
	{"RGBtoHSV", l_uilRGB2HSV},
	{"HSVtoRGB", l_uilHSV2RGB},
	{"DrawMinimapGameObjects", l_uilDrawMinimapGameObjects},
	{"DrawMinimapArrows", l_uilDrawMinimapArrows},
	{"RequestImage", l_uilRequestImage},
	{"UnloadImage", l_uilUnloadImage},
	{"ReloadImage", l_uilReloadImage},
	{"IsImageReady", l_uilIsImageReady},
	{"IsImageUnloaded", l_uilIsImageUnloaded},
	{"GetDrawStreamOffset", l_uilGetDrawStreamOffset},
	{"CopyDrawStream", l_uilCopyDrawStream},
	{"PlaceUIParticles", l_uilPlaceUIParticles},
	{"DeleteUIParticles", l_uilDeleteUIParticles},
	{"HasUIParticles", l_uilHasParticles},
	{"ShouldWaitForHasUIParticles", l_uilShouldWaitForUIParticles},
	{"StopUIParticlesEmitter", l_uilStopEmitters},
	{"UIParticleSetCustomDataString", l_uilUIParticleSetCustomDataString},
	{"SetParam", l_uilSetParam},
	{"GetParam", l_uilGetParam},
	{"GetImageCacheUsage", l_uilGetImageCacheUsage},
	{"GetBuildMark", l_uilGetBuildMark},
	{"GetRenderMark", l_uilGetRenderMark},
	{"DbgForceRebuild", l_uilDbgForceRebuild},
};
// Adding or removing an entry has to change this number too, so an accidental loss from the table
// stops the build.
static_assert(std::size(kUILFunctions) == 71);

struct UILConstant {
	const char* name;
	int32_t value;
};
// Scripts combine these values and pass them back as plain numbers, for instance as the flags of
// SetParam. They must therefore match the constants the C++ side tests, such as UIL::intfGameTime
// and UIL::intfLuaTime.
constexpr UILConstant kUILConstants[] = {
	{"intfInverse", 1},          {"intfPingPong", 2},       {"intfLooping", 4},
	{"intfGameTime", 8},         {"intfLuaTime", 1024},     {"intfBackToStart", 16},
	{"intfIgnoreParent", 256},   {"intfCamera3p", 512},     {"intRect", 1},
	{"intRotate", 2},            {"intAlpha", 3},           {"intSetAlpha", 4},
	{"intColor", 5},             {"intDesaturation", 6},    {"intAnimate", 7},
	{"intParamRect", 8},         {"modInterpolation", 1},   {"modShader", 2},
	{"modDynPos", 3},            {"mifRotates", 1},         {"mifHiddenUnderExploration", 4},
	{"badgeOff", 0},             {"badgeOn", 1},            {"badgeNoRotate", 3},
	{"interpolateClipOn", 0},    {"interpolateClipOff", 1}, {"interpolateClipOnly", 2},
	{"MaxUILParams", UIL::MaxUILParams},
};
// Goes into the same "const" table as the list above, after it; a name used in both would end up
// with the value given here.
constexpr UILConstant kUILShaderConstants[] = {
	{"modColorPickerAlpha", 16},      {"modColorPickerRed", 2},      {"modColorPickerGreen", 4},
	{"modColorPickerBlue", 6},        {"modColorPickerBrightness", 8}, {"modColorPickerSaturation", 10},
	{"modColorPickerHue", 12},        {"modColorPickerSquare", 33},  {"modColorPickerStrip", 32},
	{"modImageCompAlpha", 64},        {"modIgnoreAlpha", 128},       {"msfUIEnableFX", 256},
	{"msfMakedFX", 512},              {"msfFadeoutBoxFX", 1024},
};

// Leaves the global table name on the stack, made when missing.
void UILGetGlobalTable(lua_State* L, const char* name)
{
	// The lookup leaves its value on the stack in either case: a table is the result, anything
	// else is popped and replaced by a new table.
	if (lua_getglobal(L, name) == LUA_TTABLE)
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	// Setting the global pops one value, so the table is duplicated first and one reference stays
	// for the caller.
	lua_pushvalue(L, -1);
	lua_setglobal(L, name);
}

void RegisterUIL(lua_State* L)
{
	UILGetGlobalTable(L, "UIL");
	lua_pushstring(L, "modifier_type");
	// The closure takes the string off the stack as its upvalue, which leaves the function on top
	// of the table for the next line.
	lua_pushcclosure(L, l_uilPushModifier, 1);
	lua_setfield(L, -2, "PushModifier");
	for (const UILEntry& entry : kUILFunctions) {
		lua_pushcfunction(L, entry.fn);
		lua_setfield(L, -2, entry.name);
	}
	lua_pop(L, 1);
	// Existing entries of "const" are kept, since the table is created only when it is missing.
	UILGetGlobalTable(L, "const");
	for (const UILConstant& constant : kUILConstants) {
		lua_pushinteger(L, constant.value);
		lua_setfield(L, -2, constant.name);
	}
	for (const UILConstant& constant : kUILShaderConstants) {
		lua_pushinteger(L, constant.value);
		lua_setfield(L, -2, constant.name);
	}
	lua_pop(L, 1);
}

// Constructed during static initialisation, which hands over RegisterUIL as a callback; nothing
// here calls it directly.
LuaModuleRegistration s_luaUILRegistration("luaUIL", RegisterUIL);

} // namespace

} // namespace VEX

/*
 * Turns script calls into debug shapes and texts in the world. The shape functions preset
 * defaults, overwrite them with the arguments that are present, and pass the result to the static
 * Add of a renderable, so nothing drawn is stored here. Where DbgCheckCount is used it must run
 * first, since it begins the status that the later reads work on and filters out bad counts. The
 * offset and depth test are shared settings outside this code, written by their setters. One table
 * at the end supplies both the list of functions and their registration as globals.
 */
#include "BT/debug/luaDebugDraw.h"

#include <algorithm>
#include <vector>

#include "BT/debug/btDebugRenderables.h"
#include "BT/ui/btFontRegistry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crVector.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

constexpr char kDbgExpectedPoints[] = "Expected vector<MOR::Point>";
constexpr char kDbgSplineTooShort[] = "spline.size() >= 4";
constexpr char kDbgExpectedBooleanOrNil[] = "Expected boolean or nil";
constexpr uint32_t kDbgWhite = 0xFFFFFFFF;
// Starts a point without a height, which l_DbgDrawCutCone can later fill in from the terrain.
constexpr MOR::Point kDbgNoPoint{0, 0, MOR::nInvalidZ};

void DbgReport(lua_State* L, const char* qualifiedName, const char* message)
{
	VEX::LuaReportArgError(L, qualifiedName, message, 1);
}

// The count of present arguments (trailing nils dropped), or -1 after
// reporting a count outside minimum .. expected.
int DbgCheckCount(lua_State* L, const char* qualifiedName, VEX::LuaArgsStatus& status, int expected, int minimum)
{
	const int count = status.Begin(L, expected, minimum);
	if (count < minimum || count > expected) {
		DbgReport(L, qualifiedName, VEX::ErrInvalidArgCount);
		return -1;
	}
	return count;
}

// Reads the present arguments from Start on; reports and returns false on a
// failure.
template <int Start, class... T>
bool DbgReadPresent(lua_State* L, const char* qualifiedName, VEX::LuaArgsStatus& status, int count, T&... outs)
{
	// Arguments past count are not read, so the caller's presets in outs survive as the defaults.
	// That is why callers set colours and sizes before this call.
	if (VEX::LuaReadArgsAt<Start>(status, count, L, outs...))
		return true;
	DbgReport(L, qualifiedName, status.message);
	return false;
}

// A table of point values; only the first kDbgMaxPoints count.
bool DbgReadPointTable(lua_State* L, int index, std::vector<MOR::Point>& out)
{
	out.clear();
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	// The raw length bypasses a __len metamethod, and the cap keeps a huge script table from
	// growing the vector without limit.
	const size_t n = std::min<size_t>(lua_rawlen(L, index), kDbgMaxPoints);
	out.reserve(n);
	for (size_t i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, lua_Integer(i));
		const MOR::Point* p = VEX::LuaToPoint(L, -1);
		// The point is copied before the pop, since p refers to the value on the Lua stack. After
		// the pop p serves only as a null test. One entry that is not a point rejects the whole
		// table, though out still holds the points read before it.
		if (p)
			out.push_back(*p);
		lua_pop(L, 1);
		if (!p)
			return false;
	}
	return true;
}

using MOR::WrapAdd;
using MOR::WrapSub;

// Component sums and differences; a missing height stays missing.
MOR::Point DbgPlus(const MOR::Point& a, const MOR::Point& b)
{
	// Sums go through WrapAdd, so extreme script coordinates wrap instead of being signed
	// overflow. The height marker is an ordinary number, so adding to it would make a false
	// height; hence the test on both operands.
	return {WrapAdd(a.x, b.x), WrapAdd(a.y, b.y),
			a.IsValidZ() && b.IsValidZ() ? WrapAdd(a.z, b.z) : MOR::nInvalidZ};
}
MOR::Point DbgMinus(const MOR::Point& a, const MOR::Point& b)
{
	return {WrapSub(a.x, b.x), WrapSub(a.y, b.y),
			a.IsValidZ() && b.IsValidZ() ? WrapSub(a.z, b.z) : MOR::nInvalidZ};
}

// A point value at index, else the fallback (no report).
MOR::Point DbgPointOr(lua_State* L, int index, const MOR::Point& fallback)
{
	const MOR::Point* p = VEX::LuaToPoint(L, index);
	return p ? *p : fallback;
}

} // namespace

// --- Settings and clearing ------------------------------------------------------------------

int l_DbgSetVectorOffset(lua_State* L)
{
	// A plain number sets only the height: 300 gives (0, 0, 300). An argument that is neither a
	// number nor a point leaves zeros, so a call without arguments resets the offset.
	MOR::Point offset{0, 0, 0};
	if (lua_type(L, 1) == LUA_TNUMBER)
		VEX::LuaReadArg(L, 1, offset.z);
	else
		offset = DbgPointOr(L, 1, offset);
	DbgVectorOffset.Store(offset);
	return 0;
}

int l_DbgGetVectorOffset(lua_State* L)
{
	VEX::LuaPushPoint(L, DbgVectorOffset.Load());
	return 1;
}

int l_DbgSetVectorZTest(lua_State* L)
{
	// Relaxed order is enough for the flag itself, but it publishes no other data along with it.
	DbgVectorZTest.store(lua_toboolean(L, 1) != 0, std::memory_order_relaxed);
	return 0;
}

int l_DbgClearVectors(lua_State*)
{
	ClearDebugRenderables();
	return 0;
}

int l_DbgClearTexts(lua_State*)
{
	ClearDebugTexts();
	return 0;
}

// --- Geometry -------------------------------------------------------------------------------

int l_DbgAddVector(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddVector";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 3, 1);
	VEX::PointOrObj origin;
	// The count passed is 1, so only the origin is read here. Argument 2 may be a number or a
	// point and is sorted out by hand below.
	if (count < 0 || !DbgReadPresent<1>(L, kName, status, 1, origin))
		return 0;
	MOR::Point vector{0, 0, 10000};
	if (count >= 2) {
		if (lua_type(L, 2) == LUA_TNUMBER) {
			// A number is the height of an upright arrow: 500 gives the vector (0, 0, 500).
			// Without argument 2 the height is 10000.
			if (!DbgReadPresent<2>(L, kName, status, 2, vector.z))
				return 0;
		} else if (const MOR::Point* p = VEX::LuaToPoint(L, 2)) {
			vector = *p;
		} else {
			DbgReport(L, kName, VEX::ErrExpectedPoint);
			return 0;
		}
	}
	uint32_t colour = kDbgWhite;
	// Reading starts at argument 3, so with a count of 1 or 2 nothing is read and the colour stays
	// white.
	if (!DbgReadPresent<3>(L, kName, status, count, colour))
		return 0;
	DbgVectorsRenderable::Add(origin, vector, colour);
	return 0;
}

int l_DbgAddSegment(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddSegment";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 3, 1);
	VEX::PointOrObj a, b;
	// Set before the read, so an omitted second point reaches Add marked as having no height.
	b.z = MOR::nInvalidZ;
	uint32_t colour = kDbgWhite;
	if (count < 0 || !DbgReadPresent<1>(L, kName, status, count, a, b, colour))
		return 0;
	DbgSegmentRenderable::Add(a, b, colour);
	return 0;
}

int l_DbgAddTriangle(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddTriangle";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 4, 1);
	VEX::PointOrObj p[3];
	// Corners 2 and 3 are optional, and one that is left out keeps this marker.
	for (VEX::PointOrObj& point : p)
		point.z = MOR::nInvalidZ;
	uint32_t colour = kDbgWhite;
	if (count < 0 || !DbgReadPresent<1>(L, kName, status, count, p[0], p[1], p[2], colour))
		return 0;
	DbgTriangleRenderable::Add(p[0], p[1], p[2], colour);
	return 0;
}

int l_DbgAddCircle(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddCircle";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 5, 1);
	VEX::PointOrObj centre;
	int32_t radius = 500, segments = -1, height = 0;
	uint32_t colour = kDbgWhite;
	if (count < 0 || !DbgReadPresent<1>(L, kName, status, count, centre, radius, colour, segments, height))
		return 0;
	DbgTerrainCircleRenderable::Add(centre, radius, colour, segments, height);
	return 0;
}

int l_DbgAddSpline(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddSpline";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 4, 1);
	std::vector<MOR::Point> points;
	// DbgCheckCount has already reported a bad count, so that case is carried as a text that
	// suppresses a second report. The script still gets nil.
	const char* error = count < 0 ? "" : !DbgReadPointTable(L, 1, points) ? kDbgExpectedPoints : nullptr;
	uint32_t colour = kDbgWhite;
	int32_t z = MOR::nInvalidZ, samples = -1;
	if (!error && !VEX::LuaReadArgsAt<2>(status, count, L, colour, z, samples))
		error = status.message;
	// Exactly four control points are used; further entries are read and checked but not drawn.
	if (!error && points.size() < 4)
		error = kDbgSplineTooShort;
	if (error) {
		if (*error)
			DbgReport(L, kName, error);
		lua_pushnil(L);
		return 1;
	}
	// A count of 3 or more means a height was passed, and it replaces the heights of all four
	// control points. With fewer arguments each point keeps its own.
	if (count >= 3)
		for (size_t i = 0; i < 4; ++i)
			points[i].z = z;
	DbgSplinesRenderable::Add(points[0], points[1], points[2], points[3], colour, samples);
	return 0;
}

int l_DbgAddPoly(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddPoly";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 3, 1);
	if (count < 0)
		return 0;
	std::vector<MOR::Point> points;
	if (!DbgReadPointTable(L, 1, points)) {
		DbgReport(L, kName, kDbgExpectedPoints);
		return 0;
	}
	uint32_t colour = kDbgWhite;
	// The limit of 2 keeps this read to the colour. The third argument is checked by type below,
	// because lua_toboolean alone would accept a number or a string as true.
	if (!DbgReadPresent<2>(L, kName, status, std::min(count, 2), colour))
		return 0;
	const int openType = lua_type(L, 3);
	if (count >= 3 && openType != LUA_TBOOLEAN && openType != LUA_TNIL) {
		DbgReport(L, kName, kDbgExpectedBooleanOrNil);
		return 0;
	}
	DbgPolygonesRenderable::Add(points.data(), int32_t(points.size()), colour, lua_toboolean(L, 3) != 0);
	return 0;
}

int l_DbgAddTerrainRect(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddTerrainRect";
	VEX::LuaArgsStatus status;
	const int count = DbgCheckCount(L, kName, status, 2, 1);
	MOR::Box box;
	uint32_t colour = kDbgWhite;
	if (count < 0 || !DbgReadPresent<1>(L, kName, status, count, box, colour)) {
		lua_pushnil(L);
		return 1;
	}
	DbgTerrainRectRenderable::Add(box, colour);
	return 0;
}

int l_DbgAddBox(lua_State* L)
{
	static constexpr char kName[] = "BT::l_DbgAddBox";
	VEX::LuaArgsStatus status;
	// The centre-and-size form first; the box form reports.
	VEX::PointOrObj centre;
	int32_t size = 0;
	uint32_t colour = kDbgWhite;
	// A failure here is not reported, as it may only mean that the call uses the box form. A lone
	// box always fails this read, which needs at least two arguments.
	if (VEX::LuaReadArgRange<1>(L, status, 3, 2, centre, size, colour)) {
		// Integer division drops the remainder: a size of 1001 gives h = 500 and a box 1000 wide.
		const int32_t h = size / 2;
		const auto z = [&](int32_t sign) {
			return centre.IsValidZ() ? WrapAdd(centre.z, sign * h) : MOR::nInvalidZ;
		};
		const MOR::Box box{{WrapSub(centre.x, h), WrapSub(centre.y, h), z(-1)},
						   {WrapAdd(centre.x, h), WrapAdd(centre.y, h), z(1)}};
		DbgBoxRenderable::Add(box, colour);
		return 0;
	}
	MOR::Box box;
	// The failed first read may already have written a colour, so the default is restored before
	// the second form is tried.
	colour = kDbgWhite;
	if (!VEX::LuaReadArgRange<1>(L, status, 2, 1, box, colour)) {
		DbgReport(L, kName, status.message);
		return 0;
	}
	DbgBoxRenderable::Add(box, colour);
	return 0;
}

int l_DbgDrawCutCone(lua_State* L)
{
	MOR::Point a = kDbgNoPoint, b = kDbgNoPoint;
	int32_t r1 = 0, r2 = 0;
	uint32_t colour = kDbgWhite;
	// The point reads fall back quietly instead of reporting. The colour is argument 6, and
	// argument 5 is not looked at.
	if (lua_gettop(L) >= 4) {
		a = DbgPointOr(L, 1, a);
		b = DbgPointOr(L, 2, b);
		VEX::LuaReadArg(L, 3, r1);
		VEX::LuaReadArg(L, 4, r2);
		VEX::LuaReadArg(L, 6, colour);
	}
	// Heights first: the rotation axis needs both.
	if (const VEX::Realm* realm = VEX::g_Realm; realm && realm->m_terrain) {
		if (!a.IsValidZ())
			a.z = realm->m_terrain->GetHeight(a);
		if (!b.IsValidZ())
			b.z = realm->m_terrain->GetHeight(b);
	}
	const MOR::Point v = DbgMinus(b, a);
	// This is perpendicular to v in the plane, since v.x * v.y - v.y * v.x is 0. For v = (3000,
	// 4000, 0) it is (4000, -3000, 0) before normalizing.
	MOR::Point p0{v.y, WrapSub(0, v.x), 0};
	MOR::NormalizeAxis(p0);
	DbgVectorsRenderable::Add(a, v, colour);
	// A rotation needs an axis: without one every spoke keeps p0.
	const MOR::Point axis{v.x, v.y, v.IsValidZ() ? v.z : 0};
	const bool turns = axis.x || axis.y || axis.z;
	// Runs 36 times, from 600 to 21600 in steps of 600, and adds three vectors each time: a spoke
	// at a, the side line and a spoke at b.
	for (int32_t angle = 600; angle <= 21600; angle += 600) {
		const MOR::Point r = turns ? MOR::QuatFromAxisAngle(axis, angle).Normalize().RotatePoint(p0) : p0;
		// Division by 4096 undoes the fixed-point scale of r. A component of 2048 with a radius of
		// 500 gives 250.
		const MOR::Point s1 = r.MulDivRound(r1, 4096), s2 = r.MulDivRound(r2, 4096);
		const MOR::Point base = DbgPlus(a, s1);
		DbgVectorsRenderable::Add(a, s1, colour);
		// Add takes an origin and a vector, not two end points, so the far rim point b + s2 is
		// turned into a difference from base.
		DbgVectorsRenderable::Add(base, DbgMinus(DbgPlus(b, s2), base), colour);
		DbgVectorsRenderable::Add(b, s2, colour);
	}
	return 0;
}

// --- Texts ----------------------------------------------------------------------------------

int l_DbgAddText(lua_State* L)
{
	const int type = lua_type(L, 1);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return 0;
	const char* text = lua_tostring(L, 1); // a number turns into its text in place
	if (!text || !*text)
		return 0;
	uint32_t colour = kDbgWhite, background = 0;
	// Testing each optional argument by its own type lets a script pass nil for one and still give
	// a later one.
	if (lua_type(L, 3) == LUA_TNUMBER)
		VEX::LuaReadArg(L, 3, colour);
	const int fontType = lua_type(L, 4);
	const char* fontName = fontType == LUA_TSTRING || fontType == LUA_TNUMBER ? lua_tostring(L, 4) : nullptr;
	const int32_t font = fontName && *fontName ? GetFontID(fontName) : -1;
	if (lua_type(L, 5) == LUA_TNUMBER)
		VEX::LuaReadArg(L, 5, background);
	MOR::Point pos;
	// LuaReadValue returns an error text, so null means success. A text whose position cannot be
	// read is dropped without a report.
	const bool placed = VEX::LuaReadValue(L, 2, pos) == nullptr;
	DbgTextRenderable::Instance();
	if (placed)
		DbgTextRenderable::Add(text, pos, colour, font, background);
	return 0;
}

// --- Registration ---------------------------------------------------------------------------

namespace {

// Both functions below use this array, so an entry added here is listed and registered alike. The
// first two functions are defined with the unit log.
constexpr luaL_Reg kDebugDrawFunctions[] = {
	{"LogUnit", l_LogUnit},
	{"LogUnitDraw", l_LogUnitDraw},
	{"DbgSetVectorOffset", l_DbgSetVectorOffset},
	{"DbgGetVectorOffset", l_DbgGetVectorOffset},
	{"DbgSetVectorZTest", l_DbgSetVectorZTest},
	{"DbgClearVectors", l_DbgClearVectors},
	{"DbgClearTexts", l_DbgClearTexts},
	{"DbgAddVector", l_DbgAddVector},
	{"DbgAddSegment", l_DbgAddSegment},
	{"DbgAddSpline", l_DbgAddSpline},
	{"DbgAddPoly", l_DbgAddPoly},
	{"DbgAddTerrainRect", l_DbgAddTerrainRect},
	{"DbgAddBox", l_DbgAddBox},
	{"DbgAddCircle", l_DbgAddCircle},
	{"DbgAddTriangle", l_DbgAddTriangle},
	{"DbgDrawCutCone", l_DbgDrawCutCone},
	{"DbgAddText", l_DbgAddText},
};

} // namespace

// The span refers to a static array and stays valid for the whole run.
std::span<const luaL_Reg> DebugDrawFunctions() { return kDebugDrawFunctions; }

void RegisterDebugDrawFunctions(lua_State* L)
{
	// lua_register assigns a global, so an existing global of the same name is replaced.
	for (const luaL_Reg& entry : kDebugDrawFunctions)
		lua_register(L, entry.name, entry.func);
}

} // namespace BT

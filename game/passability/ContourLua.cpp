// The "Contour" module's script functions: the outline ribbons of a set of
// packed slab positions (GetContoursPStr), of a rectangle
// (GetRectContourPStr) and of a map border (GetMapBorderPstr), and the
// hidden test of an outline point (ContourPtIsHidden).
//
// None of them reports an error: an argument of the wrong type is passed
// over and its default, a config variable, stays.
#include <vector>

#include "VEX/serial/luaPStr.h"
#include "VEX/script/luaArgs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "MOR/core/appRegistry.h"
#include "game/passability/Contour.h"
#include "lua/luaCore.h"

namespace VEX {

LuaInt ContoursOffset("const.ContoursOffset", 600);
LuaInt ContoursOffsetZ("const.ContoursOffsetZ", 150);
LuaInt ContoursTunnelMask("const.ContoursTunnelMask", 0x28fff);
LuaBool ContoursPassConnection("const.ContoursPassConnection", false);
LuaInt ContoursWidth("const.ContoursWidth", 480);
LuaInt ContoursRadius2D("const.ContoursRadius2D", 240);
LuaInt ContoursRadiusVertical("const.ContoursRadiusVertical", 80);
LuaInt ContoursRadiusSteps("const.ContoursRadiusSteps", 1);
LuaInt UseNewFillInContourImpl("bt.UseNewFillInContourImpl", 1);

using MOR::nInvalidZ;
using MOR::Point;

namespace {

int32_t ContourVarInt(const LuaInt& var) { return int32_t(uint32_t(uint64_t(var.m_value))); }

// A number argument cut to 32 bits (floats rounded down); anything else
// leaves out as it is.
void ReadContourInt(lua_State* L, int index, int32_t& out)
{
	lua_Integer value;
	if (LuaToIntegerIfNumber(L, index, value))
		out = int32_t(uint32_t(uint64_t(value)));
}

// The numbers of a table's elements 1 .. raw length, as packed positions;
// other elements are passed over.
void ReadContourPositions(lua_State* L, int index, std::vector<Point>& out)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return;
	const lua_Unsigned n = lua_rawlen(L, index);
	out.reserve(size_t(n));
	for (lua_Unsigned i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, lua_Integer(i));
		lua_Integer packed;
		if (LuaToIntegerIfNumber(L, -1, packed))
			out.push_back(MOR::UnpackPoint(packed));
		lua_pop(L, 1);
	}
}

LuaPStr& PushContourPStr(lua_State* L) { return *LuaPStr::Create(L, nullptr, 0, 0, 0); }

int l_GetContoursPStr(lua_State* L)
{
	std::vector<Point> positions, omitted;
	ReadContourPositions(L, 1, positions);
	bool passConnection = ContoursPassConnection.m_value;
	if (lua_gettop(L) >= 2 && (lua_isboolean(L, 2) || lua_isnil(L, 2)))
		passConnection = lua_toboolean(L, 2);
	int32_t tunnelMask = ContourVarInt(ContoursTunnelMask), width = ContourVarInt(ContoursWidth);
	int32_t radius2D = ContourVarInt(ContoursRadius2D), radiusVertical = ContourVarInt(ContoursRadiusVertical);
	int32_t offset = ContourVarInt(ContoursOffset), offsetZ = ContourVarInt(ContoursOffsetZ);
	ReadContourInt(L, 3, tunnelMask);
	ReadContourInt(L, 4, width);
	ReadContourInt(L, 5, radius2D);
	ReadContourInt(L, 6, radiusVertical);
	ReadContourInt(L, 7, offset);
	ReadContourInt(L, 8, offsetZ);
	ReadContourPositions(L, 9, omitted);

	std::vector<Point> points;
	std::vector<int32_t> starts;
	BuildContours(points, starts, positions.data(), positions.size(), passConnection, uint32_t(tunnelMask), offset,
				  offsetZ, omitted.data(), omitted.size());
	lua_createtable(L, int(starts.size()), 0);
	for (size_t j = 0; j < starts.size(); ++j) {
		const size_t first = size_t(starts[j]), end = j + 1 < starts.size() ? size_t(starts[j + 1]) : points.size();
		LuaPStr& pstr = PushContourPStr(L);
		FillContourStrip(L, pstr, points.data() + first, end - first, width, radius2D, radiusVertical);
		lua_rawseti(L, -2, lua_Integer(j + 1));
	}
	return 1;
}

// The box of argument 1 when it has an area.
const MOR::Box* ReadContourBox(lua_State* L)
{
	const MOR::Box* box = LuaToBox(L, 1);
	return box && box->min.x < box->max.x && box->min.y < box->max.y ? box : nullptr;
}

int PushClosedContourStrip(lua_State* L, const std::vector<Point>& line)
{
	int32_t width = ContourVarInt(ContoursWidth), radius2D = ContourVarInt(ContoursRadius2D);
	LuaReadValues(L, 2, width, radius2D);
	LuaPStr& pstr = PushContourPStr(L);
	FillContourStrip(L, pstr, line.data(), line.size(), width, radius2D, 0);
	return 1;
}

int l_GetRectContourPStr(lua_State* L)
{
	const MOR::Box* box = ReadContourBox(L);
	if (!box)
		return 0;
	const MOR::Point& a = box->min;
	const MOR::Point& b = box->max;
	// The max corner is taken as it is, although the box excludes it.
	return PushClosedContourStrip(L,
								  {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}, {a.x, a.y, a.z}});
}

int l_GetMapBorderPstr(lua_State* L)
{
	const MOR::Box* box = ReadContourBox(L);
	// The border follows the terrain and needs a height to probe from.
	if (!box || !GetTerrain() || box->max.z == nInvalidZ)
		return 0;
	const Point& a = box->min;
	const Point& b = box->max;
	const int32_t z = b.z;
	struct Edge {
		Point from, to, probe;
	};
	const Edge edges[4] = {
		{{a.x, a.y, z}, {b.x, a.y, z}, {0, 600, 11200}},
		{{b.x, a.y, z}, {b.x, b.y, z}, {-600, 0, 11200}},
		{{b.x, b.y, z}, {a.x, b.y, z}, {0, -600, 11200}},
		{{a.x, b.y, z}, {a.x, a.y, z}, {600, 0, 11200}},
	};
	std::vector<Point> line;
	for (const Edge& edge : edges)
		WalkMapBorderEdge(line, edge.from, edge.to, edge.probe);
	if (line.empty())
		return 0;
	line.push_back(line.front());
	return PushClosedContourStrip(L, line);
}

int l_ContourPtIsHidden(lua_State* L)
{
	const Point* p = lua_gettop(L) >= 1 ? LuaToPoint(L, 1) : nullptr;
	lua_pushboolean(L, IsContourPtHidden(p ? *p : Point{0, 0, nInvalidZ}));
	return 1;
}

constexpr luaL_Reg kContourFunctions[] = {
	{"GetContoursPStr", l_GetContoursPStr},
	{"GetRectContourPStr", l_GetRectContourPStr},
	{"ContourPtIsHidden", l_ContourPtIsHidden},
	{"GetMapBorderPstr", l_GetMapBorderPstr},
};

void RegisterContour(lua_State* L)
{
	for (const luaL_Reg& f : kContourFunctions)
		lua_register(L, f.name, f.func);
}

LuaModuleRegistration s_contourRegistration("Contour", RegisterContour);

} // namespace

} // namespace VEX

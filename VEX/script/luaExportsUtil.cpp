// Small services of the engine's script functions: walking the cells of a
// line, timing with numbered markers, ordering game objects, moving a
// function's debug information, and a breadth-first flood of a grid.
#include "MOR/core/crSystem.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"
#include "lua.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace VEX {

namespace {

constexpr char kExpectedFunctionArg3[] = "lua_type(L, 3) == LUA_TFUNCTION";
constexpr char kMarkerBelowRange[] = "i >= 0";
constexpr char kMarkerAboveRange[] = "i < MAX_PERF_MARKERS";
constexpr char kBfsInvalidParameter[] = "Invalid Parameter";
constexpr int kMaxPerfMarkers = 128;
constexpr uint32_t kMarkerTicksPerSecond = 10000; // 0.1 ms
constexpr int32_t kMaxSearchSide = 65536;

// Time stamps of the markers 1..128, in 0.1 ms cut to 32 bits.
int32_t s_perfMarkers[kMaxPerfMarkers];

int32_t MarkerNow() { return int32_t(uint32_t(MOR::GetPreciseTicks(kMarkerTicksPerSecond))); }

// Reads the marker index; reports a bad one under the name. Null when the
// call answers false.
int32_t* ReadMarker(lua_State* L, const char* qualifiedName)
{
	LuaArgsStatus status;
	int32_t i = 0;
	LuaCheckArgs(status, L, i);
	if (!status.ok) {
		LuaReportArgs(L, qualifiedName, status);
		return nullptr;
	}
	if (i < 1 || i > kMaxPerfMarkers) {
		LuaReportArgError(L, qualifiedName, i < 1 ? kMarkerBelowRange : kMarkerAboveRange, 1);
		return nullptr;
	}
	return &s_perfMarkers[i - 1];
}

// The visited cells of a search, in pages of 256 x 256 bits made when the
// search first reaches them: a search that stops early on a large grid
// commits only what it reached.
class VisitedCells {
public:
	VisitedCells(int32_t width, int32_t height)
		: m_width(width), m_height(height), m_pagesX((width + 255) >> 8),
		  m_pages(size_t(m_pagesX) * size_t((height + 255) >> 8))
	{
	}
	int32_t Width() const { return m_width; }
	int32_t Height() const { return m_height; }
	// Marks the cell (on the grid); false when it was marked already.
	bool Mark(int32_t x, int32_t y)
	{
		std::unique_ptr<uint64_t[]>& page = m_pages[size_t(y >> 8) * size_t(m_pagesX) + size_t(x >> 8)];
		if (!page)
			page.reset(new uint64_t[kPageWords]());
		const uint32_t bit = uint32_t(y & 255) << 8 | uint32_t(x & 255);
		uint64_t& word = page[bit >> 6];
		const uint64_t mask = uint64_t(1) << (bit & 63);
		if (word & mask)
			return false;
		word |= mask;
		return true;
	}

private:
	static constexpr size_t kPageWords = 256 * 256 / 64;
	int32_t m_width, m_height, m_pagesX;
	std::vector<std::unique_ptr<uint64_t[]>> m_pages;
};

// The state of one breadth-first search: the visited cells, the queue of
// (x, y, parent x, parent y) in 16 bits each, x lowest, and the stop flag.
class BreadthFirstFlood {
public:
	BreadthFirstFlood(lua_State* L, int32_t width, int32_t height) : m_L(L), m_visited(width, height) {}

	void Run(int32_t startX, int32_t startY)
	{
		Visit(startX, startY, startX, startY);
		m_depth = 1;
		size_t left = m_queue.size() - m_head;
		while (m_head < m_queue.size()) {
			const uint64_t entry = m_queue[m_head++];
			if (m_stop)
				return;
			const int32_t x = int32_t(entry & 0xFFFF), y = int32_t(entry >> 16 & 0xFFFF);
			Visit(x + 1, y, x, y);
			Visit(x, y - 1, x, y);
			Visit(x - 1, y, x, y);
			Visit(x, y + 1, x, y);
			if (--left == 0) {
				++m_depth;
				left = m_queue.size() - m_head;
			}
		}
	}

private:
	// A cell off the grid, a neighbour past an edge included, is never
	// offered: coordinates do not wrap around to the far side.
	void Visit(int32_t x, int32_t y, int32_t px, int32_t py)
	{
		if (x < 0 || y < 0 || x >= m_visited.Width() || y >= m_visited.Height() || !m_visited.Mark(x, y))
			return;
		lua_pushvalue(m_L, 4);
		lua_pushinteger(m_L, x);
		lua_pushinteger(m_L, y);
		lua_pushinteger(m_L, m_depth);
		lua_pushinteger(m_L, px);
		lua_pushinteger(m_L, py);
		lua_call(m_L, 5, 1);
		size_t length = 0;
		const char* text = lua_type(m_L, -1) == LUA_TSTRING ? lua_tolstring(m_L, -1, &length) : nullptr;
		if (text && length == 5 && memcmp(text, "break", 5) == 0)
			m_stop = true;
		else if (lua_toboolean(m_L, -1))
			m_queue.push_back(uint64_t(x) | uint64_t(y) << 16 | uint64_t(uint16_t(px)) << 32 |
							  uint64_t(uint16_t(py)) << 48);
		lua_pop(m_L, 1);
	}

	lua_State* m_L;
	VisitedCells m_visited;
	std::vector<uint64_t> m_queue;
	size_t m_head = 0;
	int32_t m_depth = 0;
	bool m_stop = false;
};

} // namespace

// RasterizeLine(p1, p2, f): calls f with every cell of the 2D line after p1
// up to p2 (a Bresenham walk), each as a point with p1's z; false from f
// stops the walk.
int l_RasterizeLine(lua_State* L)
{
	LuaArgsStatus status;
	MOR::Point p1, p2;
	if (!LuaReadArgRange<1>(L, status, 3, 2, p1, p2)) {
		LuaReportArgs(L, "VEX::l_RasterizeLine", status);
		lua_pushboolean(L, 0);
		return 1;
	}
	if (lua_type(L, 3) != LUA_TFUNCTION) {
		LuaReportArgError(L, "VEX::l_RasterizeLine", kExpectedFunctionArg3, 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	// 64-bit differences: the ends may lie anywhere in the 32-bit range.
	const int64_t dx = int64_t(p2.x) - p1.x, dy = int64_t(p2.y) - p1.y;
	const int64_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
	const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
	const bool xMajor = ay < ax;
	const int64_t bias = xMajor ? (dy > 0 && ax % 2 == 0) : (dx > 0 && ay % 2 == 0);
	int64_t err = (xMajor ? ax : ay) / 2 - bias;
	if (dx == 0 && dy == 0)
		return 0;
	int64_t x = p1.x, y = p1.y;
	for (bool last = false; !last;) {
		if (xMajor) {
			err += ay;
			if (err >= ax) {
				y += sy;
				err -= ax;
			}
			x += sx;
			last = x == p2.x;
		} else {
			err += ax;
			if (err >= ay) {
				x += sx;
				err -= ay;
			}
			y += sy;
			last = y == p2.y;
		}
		lua_pushvalue(L, 3);
		LuaPushPoint(L, MOR::Point{int32_t(x), int32_t(y), p1.z});
		lua_call(L, 1, 1);
		const bool stop = lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
		lua_pop(L, 1);
		if (stop)
			break;
	}
	return 0;
}

// PerformanceMarker(i): marks the time in marker i (1..128).
int l_PerformanceMarker(lua_State* L)
{
	int32_t* marker = ReadMarker(L, "VEX::l_PerformanceMarker");
	if (!marker) {
		lua_pushboolean(L, 0);
		return 1;
	}
	*marker = MarkerNow();
	return 0;
}

// GetPerformanceMarkerElapsedTime(i): 0.1 ms since marker i, wrapping in
// 32 bits.
int l_GetPerformanceMarkerElapsedTime(lua_State* L)
{
	const int32_t* marker = ReadMarker(L, "VEX::l_PerformanceMarkerElapsedTime");
	if (!marker) {
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushinteger(L, int32_t(uint32_t(MarkerNow()) - uint32_t(*marker)));
	return 1;
}

// CompTables(a, b): -1, 0 or 1 in the order of the objects' records, stable
// while both live.
int l_CompTables(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* a = nullptr;
	GameObject* b = nullptr;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_CompTables", status);
		lua_pushnil(L);
		return 1;
	}
	const std::less<const GameObject*> before;
	lua_pushinteger(L, a == b ? 0 : before(a, b) ? -1 : 1);
	return 1;
}

// SetFuncDebugInfo(source, line, f): f's source becomes source and its
// lines move so that it starts at line; returns f.
int l_SetFuncDebugInfo(lua_State* L)
{
	LuaArgsStatus status;
	LuaText source;
	int64_t line = 0;
	LuaFunction f;
	LuaCheckArgs(status, L, source, line, f);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SetFuncDebugInfo", status);
		return 0;
	}
	LuaMoveFunctionDebugInfo(L, 3, source.text, source.length, line);
	lua_pushvalue(L, 3);
	return 1;
}

// BreadthFirstSearch(start, width, height, f): floods the grid from start,
// calling f(x, y, depth, parent x, parent y) once for every cell reached;
// a true result goes on through the cell, "break" ends the search.
int l_BreadthFirstSearch(lua_State* L)
{
	LuaArgsStatus status;
	MOR::Point start;
	int32_t width = 0, height = 0;
	if (!LuaReadArgRange<1>(L, status, 4, 3, start, width, height)) {
		LuaReportArgs(L, "VEX::l_BreadthFirstSearch", status);
		lua_pushnil(L);
		return 1;
	}
	if (width <= 0 || height <= 0 || width > kMaxSearchSide || height > kMaxSearchSide) {
		LuaReportArgError(L, "VEX::l_BreadthFirstSearch", kBfsInvalidParameter, 1);
		lua_pushnil(L);
		return 1;
	}
	lua_settop(L, 4); // f at 4, nil when not given
	BreadthFirstFlood flood(L, width, height);
	flood.Run(int32_t(uint16_t(start.x)), int32_t(uint16_t(start.y)));
	return 0;
}

} // namespace VEX

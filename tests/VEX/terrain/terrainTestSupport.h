// Fixture of the terrain tests: the flat path map (33 x 33 vertices, 31 x 31
// passable pass cells from the pass origin 300) at a chosen ground height,
// with water, pathfinding classes, tunnels and script objects on demand, and
// script calls whose results and reports it collects, and the terrain
// change announcements it hears.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VEX/world/geTerrain.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "testSupport.h"

namespace test {

// What a script call answered: its results as tostring gives them,
// separated by spaces, and the texts of the script error reports it logged
// (the "[LUA ERROR] " lines, without their call stacks).
struct TerrainCall {
	std::string results;
	std::vector<std::string> reports;
};

// The report texts of a log.
inline std::vector<std::string> ScriptReports(const std::string& log)
{
	static const std::string kTag = "[LUA ERROR] ";
	std::vector<std::string> reports;
	for (size_t at = log.find(kTag); at != std::string::npos; at = log.find(kTag, at)) {
		at += kTag.size();
		reports.push_back(log.substr(at, log.find('\n', at) - at));
	}
	return reports;
}

// One script call and what it should answer: its results as Call shows
// them and the one report it makes ("" for none).
struct TerrainScriptCase {
	const char* expression;
	const char* results;
	const char* report;
};

// A terrain change announcement as the change callbacks hear it.
struct TerrainChange {
	int32_t kind;
	MOR::Box box;
	friend bool operator==(const TerrainChange&, const TerrainChange&) = default;
};

// Records every announcement of the terrain set to be heard; the recorder is
// registered once for the whole test program.
class TerrainChangeRecorder {
public:
	static std::vector<TerrainChange>& Heard()
	{
		static std::vector<TerrainChange> heard;
		return heard;
	}
	static const VEX::Terrain*& Listening()
	{
		static const VEX::Terrain* listening = nullptr;
		return listening;
	}
	// What was heard since the last take, in order.
	static std::vector<TerrainChange> Take()
	{
		std::vector<TerrainChange> heard;
		heard.swap(Heard());
		return heard;
	}

private:
	static void Hear(VEX::Terrain* terrain, int32_t kind, const MOR::Box& box)
	{
		if (terrain == Listening())
			Heard().push_back({kind, box});
	}
	static inline const bool s_registered =
		(VEX::Terrain::RegisterChangeCallback("zzTerrainChangeRecorder", Hear), true);
};

class TerrainMapTest : public PathMapTest {
protected:
	static constexpr int32_t kOrigin = 300;

	void SetUp() override
	{
		PathMapTest::SetUp();
		ASSERT_EQ(VEX::g_PassOrigin, kOrigin);
		ASSERT_EQ(RunIn(L, kObjectScriptPrelude), "");
		TerrainChangeRecorder::Listening() = &Ground();
		TerrainChangeRecorder::Heard().clear();
	}
	void TearDown() override
	{
		// The engine's state lives on: values that PushArgs made (grids
		// among them) are collected now.
		lua_settop(L, 0);
		lua_gc(L, LUA_GCCOLLECT, 0);
		for (const std::string& name : m_globals)
			RunIn(L, (name + " = nil").c_str());
		RunIn(L, "DefineClass, Place = nil");
		TerrainChangeRecorder::Listening() = nullptr;
		PathMapTest::TearDown();
	}

	VEX::Terrain& Ground() { return *m_realm.m_terrain; }
	// Every height vertex at z (even: heights are stored halved).
	void SetGroundHeight(int32_t z) { std::fill_n(Ground().m_heights, 33 * 33, uint16_t(z / 2)); }
	// The water vertex (x, y) of 1200 units; the surface is (value & 0xFFFC) x 2.
	void SetWater(int32_t x, int32_t y, uint16_t value) { Ground().m_water->SetValue(x, y, value); }

	// The pathfinding classes of a "pathfind" table text with the pass types
	// of a "pathfind_pass_types" text, bound to the map's grids; m_context
	// becomes class 0.
	void SetClasses(const std::string& passTypes, const std::string& rows)
	{
		ASSERT_EQ(RunIn(L, ("pathfind_pass_types = " + passTypes + " pathfind = " + rows).c_str()), "");
		VEX::ReadPathfindConfig(L);
		for (VEX::PathContext& context : VEX::g_PathContext)
			context.BindPassGrids(&Ground());
		m_context = &VEX::g_PathContext[0];
	}

	// A tunnel of the type from the entrance to the exit (world points).
	void AddTunnel(const MOR::Point& entrance, const MOR::Point& exit, uint32_t type)
	{
		m_realm.m_tunnels->Add(nullptr, entrance, exit, 0, type, 0, 0);
	}

	// A script object of the class "TerrainUnit" at (x, y) on the ground, in
	// the global of that name (cleared at the end).
	void PlaceUnit(const std::string& global, int32_t x, int32_t y)
	{
		if (!m_unitClass) {
			m_unitClass = MakeClass("TerrainUnit");
			ASSERT_EQ(RunIn(L, "DefineClass('TerrainUnit')"), "");
			m_globals.push_back("TerrainUnit");
		}
		const std::string code =
			global + " = Place('TerrainUnit', 0, " + std::to_string(x) + ", " + std::to_string(y) + ")";
		ASSERT_EQ(RunIn(L, code.c_str()), "");
		m_globals.push_back(global);
	}

	// Runs each case's expression and compares what it answered and
	// reported.
	void CheckCalls(std::initializer_list<TerrainScriptCase> cases)
	{
		for (const TerrainScriptCase& c : cases) {
			const TerrainCall call = Call(c.expression);
			EXPECT_EQ(call.results, c.results) << c.expression;
			EXPECT_EQ(call.reports, *c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{})
				<< c.expression;
		}
	}

	// Runs "return <expression>".
	TerrainCall Call(const std::string& expression)
	{
		m_log.Take();
		TerrainCall call;
		const int top = lua_gettop(L);
		const std::string code = "return " + expression;
		if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
			call.results = std::string("error: ") + lua_tostring(L, -1);
		} else {
			for (int i = top + 1; i <= lua_gettop(L); ++i) {
				if (i > top + 1)
					call.results += ' ';
				call.results += luaL_tolstring(L, i, nullptr);
				lua_pop(L, 1);
			}
		}
		lua_settop(L, top);
		call.reports = ScriptReports(m_log.TakeLines());
		return call;
	}

	// The values of the expression on an empty stack, as a native function
	// finds its arguments; the stack is emptied at the end of the test.
	void PushArgs(const std::string& expression)
	{
		lua_settop(L, 0);
		const std::string code = "return " + expression;
		ASSERT_EQ(luaL_loadstring(L, code.c_str()), LUA_OK) << expression;
		ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), LUA_OK) << expression;
	}

	LogCapture m_log;

private:
	uint16_t m_unitClass = 0;
	std::vector<std::string> m_globals;
};

} // namespace test

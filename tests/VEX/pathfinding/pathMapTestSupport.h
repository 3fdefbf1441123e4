// Fixture of the path tests: a flat map that units can walk.
#pragma once
#include <algorithm>
#include <memory>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace test {

// A flat 33 x 33 vertex terrain (31 x 31 pass cells of 600 from 300, all
// passable) under an object map, one pathfinding class searching at once,
// game time 0 while the test runs.
class PathMapTest : public ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		VEX::RegisterLuaModules(L);
		m_time = VEX::GameTimeScheduler.m_time;
		VEX::GameTimeScheduler.m_time = 0;
		VEX::g_GameSession = &m_session;
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain* terrain = m_realm.m_terrain.get();
		terrain->SetSize(33, 33, 0);
		std::fill_n(terrain->m_heights, 33 * 33, uint16_t(0));
		m_realm.m_tunnels = std::make_unique<VEX::TunnelMap>(terrain);
		VEX::g_Realm = &m_realm;
		VEX::SetWalkableSurfaceZService([](const MOR::Point&) { return 0; });
		ASSERT_EQ(RunIn(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}"),
				  "");
		VEX::ReadPathfindConfig(L);
		m_context = &VEX::g_PathContext[0];
		m_context->BindPassGrids(terrain);
		m_realm.m_pathfinder = std::make_unique<VEX::AStarPathfinder>(&m_realm);
		static_cast<VEX::AStarPathfinder*>(m_realm.m_pathfinder.get())->AllocNodes();
		m_grid = terrain->m_passGround.get();
		m_grid->Fill(1);
	}
	void TearDown() override
	{
		VEX::PathTask::StopAndWait();
		lua_settop(L, 0);
		ObjectMapTest::TearDown();
		m_realm.m_pathfinder.reset();
		VEX::SetWalkableSurfaceZService(nullptr);
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		RunIn(L, "pathfind_pass_types, pathfind = nil");
		VEX::ReadPathfindConfig(L);
		VEX::GameTimeScheduler.m_time = m_time;
	}

	// Pass cells x0..x1 by y0..y1 impassable.
	void Block(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
	{
		for (int32_t y = y0; y <= y1; ++y)
			for (int32_t x = x0; x <= x1; ++x)
				m_grid->SetValue(x, y, 0);
	}

	VEX::GameSession m_session;
	VEX::Realm m_realm;
	VEX::PathContext* m_context = nullptr;
	VEX::PassGrid* m_grid = nullptr;
	int32_t m_time = 0;
};

} // namespace test

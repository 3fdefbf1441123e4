// A flat world for the debug drawing tests: a game session and a realm whose
// 96 x 48 m terrain stands at one height, and the shared debug settings put
// back (offset, depth test, limits, containers and texts emptied) at the end.
#pragma once
#include <memory>

#include "BT/debug/btDebugRenderables.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace test {

class FlatDebugWorld {
public:
	explicit FlatDebugWorld(int32_t height)
	{
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& t = *m_realm.m_terrain;
		t.SetSize(161, 81, 0);
		for (int32_t i = 0; i < t.m_width * t.m_height; ++i)
			t.m_heights[i] = uint16_t(height / 2);
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;
		Reset();
	}
	~FlatDebugWorld()
	{
		Reset();
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
	}
	FlatDebugWorld(const FlatDebugWorld&) = delete;
	FlatDebugWorld& operator=(const FlatDebugWorld&) = delete;

	static void Reset()
	{
		BT::DbgVectorOffset.Store({0, 0, 0});
		BT::DbgVectorZTest.store(true);
		BT::DbgAutoClearLimit.m_value = 5000;
		BT::DbgAutoClearLimitTexts.m_value = 1000;
		BT::ClearDebugRenderables();
		BT::ClearDebugTexts();
	}

	VEX::Realm m_realm;
	VEX::GameSession m_session;
};

// Items of all eight geometry containers.
inline size_t DebugGeometryCount()
{
	return BT::DbgVectorsRenderable::Instance().m_items.size() + BT::DbgSegmentRenderable::Instance().m_items.size() +
		   BT::DbgSplinesRenderable::Instance().m_items.size() + BT::DbgPolygonesRenderable::Instance().m_items.size() +
		   BT::DbgTerrainRectRenderable::Instance().m_items.size() +
		   BT::DbgTerrainCircleRenderable::Instance().m_items.size() + BT::DbgBoxRenderable::Instance().m_items.size() +
		   BT::DbgTriangleRenderable::Instance().m_items.size();
}

} // namespace test

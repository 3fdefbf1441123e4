// Fixture of the walkable-surface and step-height tests: the map object grid
// of test::MapTest with a realm whose terrain covers it (96000 x 48000, flat
// at a height the test chooses), a game session, the walkable grid bound to
// the realm, and entities made of triangle lists and spots.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "fuzz/geEntityFileExercise.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace test {

class WalkableWorldTest : public MapTest {
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		fuzz::ResetEntities();
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		m_realm.m_terrain->SetSize(161, 81, 0); // 96000 x 48000 world units
		SetTerrainHeight(0);
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;
		VEX::InitWalkables(&m_realm);
	}
	void TearDown() override
	{
		VEX::DoneWalkables(&m_realm);
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset(); // a realm without terrain tears nothing down
		MapTest::TearDown();
		fuzz::ResetEntities();
	}

	VEX::Terrain& GetTerrain() { return *m_realm.m_terrain; }
	void SetTerrainHeight(int32_t z)
	{
		VEX::Terrain& t = GetTerrain();
		std::fill(t.m_heights, t.m_heights + size_t(t.m_width) * t.m_height, uint16_t(z / 2));
	}

	// An entity whose one state has a mesh with these walk triangles (three
	// vertex indices each) and a bounding radius.
	VEX::Entity* MakeEntity(const std::vector<MOR::Point>& vertices, const std::vector<uint16_t>& triangles,
							int32_t radius = 20000)
	{
		auto* e = new VEX::Entity;
		e->m_meshes.emplace_back();
		e->m_meshes[0].m_radius = radius;
		e->m_vertices = vertices;
		e->m_indices16 = triangles;
		if (!triangles.empty()) {
			VEX::Entity::Surface walk;
			walk.m_type = 2;
			walk.m_numTriangles = uint16_t(triangles.size() / 3);
			e->m_surfaces = {walk};
			e->m_meshes[0].m_numSurfaces = 1;
		}
		e->m_states = {fuzz::SampleState("idle", "walk", 0)};
		e->m_numOwnStates = e->m_numStates = 1;
		m_entities.emplace_back(e);
		return e;
	}
	// A flat square roof of two triangles over [x0, x1) x [y0, y1) at z
	// (placed at the origin).
	VEX::Entity* Roof(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t z)
	{
		return MakeEntity({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, {0, 1, 2, 0, 2, 3});
	}
	// An object of the entity with the enum flags (efAlive added), by default
	// at the world origin, where its entity's points are world points.
	VEX::GameObject* Place(VEX::Entity* entity, const MOR::Point& pos = {0, 0, 0},
						   uint32_t flags = VEX::efVisible | VEX::efWalkable)
	{
		VEX::GameObject* object = Put(pos, flags);
		object->m_entity = VEX::ObjectArena::ToOffset(entity);
		object->SetStateField(0);
		return object;
	}
	// Rebuilds every tile now.
	static void Build()
	{
		VEX::InvalidateWalkables({{0, 0, MOR::nInvalidZ}, {96000, 48000, MOR::nInvalidZ}});
		VEX::UpdateWalkables();
	}
	static int32_t Z(int32_t x, int32_t y)
	{
		MOR::Point p{x, y, MOR::nInvalidZ};
		return VEX::GetWalkableSurfaceZ(p, nullptr);
	}
	static int32_t Z(int32_t x, int32_t y, VEX::GameObject*& object)
	{
		MOR::Point p{x, y, MOR::nInvalidZ};
		return VEX::GetWalkableSurfaceZ(p, &object);
	}

	VEX::Realm m_realm;
	VEX::GameSession m_session;

private:
	struct EntityDelete {
		void operator()(VEX::Entity* e) const { delete e; }
	};
	std::vector<std::unique_ptr<VEX::Entity, EntityDelete>> m_entities;
};

} // namespace test

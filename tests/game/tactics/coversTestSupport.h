// Fixture of the cover tests: the tactical map on the ground level with a
// collision world, where blocks of pass cells are given walls (box
// colliders) of chosen heights, and "WallSlab" objects stand on tile edges.
#pragma once
#include <algorithm>
#include <memory>
#include <vector>

#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisField.h"
#include "tests/game/tacticalTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace test {

class CoverMapTest : public TacticalMapTest {
protected:
	void SetUp() override
	{
		TacticalMapTest::SetUp();
		ResetPass();
		VEX::CollisionWorld::Create({kMapSize.x, kMapSize.y, MOR::nInvalidZ});
		m_world = VEX::GetCollisionWorld();
		ASSERT_TRUE(m_world);
		m_wallSlabClass = MakeClass("WallSlab");
		m_wallClass = MakeClass("CoverWall");
	}
	void TearDown() override
	{
		for (auto& [collider, key] : m_colliders) {
			m_world->RemoveCollider(collider, key);
			delete collider;
		}
		m_colliders.clear();
		m_world.reset();
		VEX::CollisionWorld::OnMapDone();
		VEX::CoverMap::Clear();
		VEX::VisField::Clear();
		TacticalMapTest::TearDown();
	}

	// Slab tiles i0..i1 by j0..j1 of the ground blocked, with a wall of the
	// height (0: none) filling them.
	void Block(int32_t i0, int32_t j0, int32_t i1, int32_t j1, int32_t height)
	{
		// The border cells before tile 0 lie off the grid.
		Cells(kGround, std::max(2 * i0 - 1, 0), std::max(2 * j0 - 1, 0), 2 * i1 + 1, 2 * j1 + 1, 0);
		if (height > 0)
			Wall({i0 * 1200, j0 * 1200, 0}, {(i1 + 1) * 1200, (j1 + 1) * 1200, height});
	}
	// A box collider from a to b (world units) that cover rays meet.
	void Wall(const MOR::Point& a, const MOR::Point& b)
	{
		VEX::GameObject* owner = VEX::GameObject::Create(m_wallClass, {(a.x + b.x) / 2, (a.y + b.y) / 2, 0}, 0);
		ASSERT_NE(owner, nullptr);
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		d.centre = glm::vec3(a.x + b.x, a.y + b.y, a.z + b.z) * 0.0005f;
		d.extent = glm::vec3(b.x - a.x, b.y - a.y, b.z - a.z) * 0.0005f;
		VEX::Collider* collider = VEX::MakeCollider(VEX::ckBox, VEX::cmDefaultObject);
		collider->Init(d);
		collider->SetOwner(owner);
		m_colliders.push_back({collider, 0});
		m_world->AddCollider(collider, m_colliders.back().second);
	}
	// A wall slab at pos with the angle (arc-minutes).
	VEX::GameObject* WallSlab(const MOR::Point& pos, int32_t angle)
	{
		VEX::GameObject* wall = VEX::GameObject::Create(m_wallSlabClass, pos, 0);
		EXPECT_NE(wall, nullptr);
		if (wall) {
			wall->SetEnumFlags(VEX::efVisible);
			wall->SetAngle(angle, 0, 0);
		}
		return wall;
	}
	// The cover byte of a ground tile, 0 without an entry.
	static uint8_t Cover(int32_t i, int32_t j)
	{
		uint8_t cover = 0;
		return VEX::CoverMap::GetCover({SlabAt(i), SlabAt(j), MOR::nInvalidZ}, cover) ? cover : 0;
	}
	// A cover byte from its levels toward -y, +x, +y and -x.
	static constexpr uint8_t Byte(int minusY, int plusX, int plusY, int minusX)
	{
		return uint8_t(minusY | plusX << 2 | plusY << 4 | minusX << 6);
	}

	std::shared_ptr<VEX::CollisionWorld> m_world;
	std::vector<std::pair<VEX::Collider*, uint64_t>> m_colliders;
	uint16_t m_wallSlabClass = 0, m_wallClass = 0;
};

} // namespace test

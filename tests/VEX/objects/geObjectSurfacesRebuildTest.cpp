// Object surfaces in a realm's rebuilds: a rebuild applies the surfaces of
// the objects in its box to the terrain's grids and restores what they
// covered once they are gone; the current realm answers the object tests'
// terrain rays at the water surface and remaps painted terrain types.
#include <gtest/gtest.h>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrainTextures.h"
#include "testSupport.h"
#include "tests/VEX/world/walkableTestSupport.h"

namespace {

using MOR::Point;
constexpr int32_t kNoZ = MOR::nInvalidZ;

// The walkable world (96000 x 48000, flat at 0) with the current realm as
// the objects' realm.
class ObjectSurfacesRebuild : public test::WalkableWorldTest {
protected:
	void SetUp() override
	{
		WalkableWorldTest::SetUp();
		VEX::SetObjectRealm(nullptr);
		m_realm.m_maxSurfRadius2D = 2000;
	}
	void TearDown() override
	{
		VEX::TerrainTextures::Reset();
		VEX::SetObjectRealm(&realm);
		WalkableWorldTest::TearDown();
	}

	// An entity with a flat 1800-unit square about its origin at height z,
	// as surfaces of the type with the value.
	VEX::Entity* Square(uint8_t type, int32_t z, uint32_t value = 0)
	{
		VEX::Entity* e = MakeEntity({{-900, -900, z}, {900, -900, z}, {900, 900, z}, {-900, 900, z}}, {0, 1, 2, 0, 2, 3});
		e->m_surfaces[0].m_type = type;
		e->m_surfaces[0].m_value = value;
		VEX::Entity::Mesh& mesh = e->m_meshes[0];
		mesh.m_surfaceTypes = 1u << type;
		mesh.m_box = {{-900, -900, z}, {901, 901, z + 1}};
		e->m_surfaceTypes = int32_t(mesh.m_surfaceTypes);
		return e;
	}
	void RebuildAll(int32_t mask) { m_realm.RebuildGrids({{0, 0, kNoZ}, {96000, 48000, kNoZ}}, mask, false); }

	bool Passable(const Point& p)
	{
		const VEX::Terrain& t = GetTerrain();
		return t.m_passGround->GetValue((p.x - t.m_passOrigin) / 600, (p.y - t.m_passOrigin) / 600) != 0;
	}
	int32_t Height(const Point& p) { return GetTerrain().GetHeight({p.x, p.y, kNoZ}); }
	int32_t Type(const Point& p)
	{
		const VEX::Terrain& t = GetTerrain();
		return t.m_types[size_t(p.y / 600) * size_t(t.m_typeWidth) + size_t(p.x / 600)];
	}
};

TEST_F(ObjectSurfacesRebuild, ARebuildAppliesTheSurfacesOfTheObjectsInItsBoxAndRestoresThemWhenGone)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	ASSERT_EQ(test::RunIn(L, "AddSurfacesTerrainRemap('snow', {[7] = 5}) SetSurfacesTerrainRemap('snow')"), "");
	const Point wall{30000, 24000, 0}, hill{60000, 24000, 0}, patch{45000, 12000, 0};
	const uint32_t grids = VEX::efVisible | VEX::efApplyToGrids;
	// A square 850 below the walking unit's centre blocks it.
	VEX::GameObject* objects[] = {
		Place(Square(0, 500), wall, grids | VEX::efCollision),
		Place(Square(4, 1200), hill, grids),
		Place(Square(9, 0, 7), patch, grids),
	};
	const int32_t mask = VEX::esCollision | VEX::esHeight | VEX::esTerrain;
	RebuildAll(mask);
	EXPECT_FALSE(Passable(wall));
	EXPECT_TRUE(Passable({wall.x + 3000, wall.y, 0}));
	EXPECT_EQ(Height(hill), 1200);
	EXPECT_EQ(Height({hill.x + 3000, hill.y, 0}), 0);
	EXPECT_EQ(Type(patch), 5) << "painted through the active surface remap";
	EXPECT_EQ(Type({patch.x + 3000, patch.y, 0}), 0);

	for (VEX::GameObject* object : objects)
		VEX::MapRemoveObject(object);
	RebuildAll(mask);
	EXPECT_TRUE(Passable(wall));
	EXPECT_EQ(Height(hill), 0);
	EXPECT_EQ(Type(patch), 0);
}

TEST_F(ObjectSurfacesRebuild, TerrainRaysOfTheCurrentRealmStopAtTheWaterSurface)
{
	GetTerrain().m_water->SetValue(20, 20, 1000); // 2000 units of water around (24000, 24000)
	struct Case {
		Point origin;
		int32_t z; // of the hit
	};
	for (const Case& c : std::initializer_list<Case>{{{24000, 24000, 9000}, 2000}, {{60000, 24000, 9000}, 0}}) {
		Point hit;
		ASSERT_TRUE(VEX::ObjectRealm().IntersectTerrainRay(c.origin, {0, 0, -1000}, hit)) << c.origin.x;
		EXPECT_EQ(hit, (Point{c.origin.x, c.origin.y, c.z}));
	}
	Point hit;
	EXPECT_FALSE(VEX::ObjectRealm().IntersectTerrainRay({24000, 24000, 9000}, {0, 0, 1000}, hit)) << "upwards";
}

} // namespace

// Fixture of the pass slab tests: the path tests' flat map (33 x 33
// vertices, 31 x 31 pass cells of 600 from the origin 300, every ground cell
// passable) with level grids and tunnels set cell by cell. Slab i's centre is
// 1200 i + 600, its pass cell 2 i.
#pragma once
#include <algorithm>

#include "game/passability/PassSlab.h"
#include "tests/VEX/pathfinding/pathMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace test {

// Slab i's centre coordinate.
constexpr int32_t SlabAt(int32_t i) { return i * 1200 + 600; }

class PassSlabMapTest : public PathMapTest {
protected:
	void TearDown() override
	{
		m_realm.m_tunnels->Clear();
		PathMapTest::TearDown();
	}

	// The pass grid of a level (kGround: the terrain's).
	VEX::PassGrid& Grid(int32_t level)
	{
		VEX::Terrain& t = *m_realm.m_terrain;
		return level == kGround ? *t.m_passGround : *t.GetPassLevelGrid(level);
	}
	// Pass cells x0..x1 by y0..y1 of the level set to value.
	void Cells(int32_t level, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t value)
	{
		VEX::PassGrid& grid = Grid(level);
		for (int32_t y = y0; y <= y1; ++y)
			for (int32_t x = x0; x <= x1; ++x)
				grid.SetValue(x, y, value);
	}
	// The three cells across of slab (i, j) on the level, whose tile they
	// cover, set to value.
	void Slab(int32_t level, int32_t i, int32_t j, uint32_t value)
	{
		Cells(level, 2 * i - 1, 2 * j - 1, 2 * i + 1, 2 * j + 1, value);
	}
	// The ground open and every level grid empty, heights 0, no tunnels.
	void ResetPass()
	{
		VEX::Terrain& t = *m_realm.m_terrain;
		t.m_passGround->Fill(1);
		for (int32_t level = 0; level < VEX::Terrain::kPassLevels; ++level)
			if (VEX::PassGrid* grid = t.LevelPassGrids()[level].load())
				grid->Fill(0);
		SetHeight(0);
		m_realm.m_tunnels->Clear();
	}
	void SetHeight(int32_t z)
	{
		VEX::Terrain& t = *m_realm.m_terrain;
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(z / 2));
	}
	// A tunnel of type 1 owned by owner (may be null).
	void Tunnel(const MOR::Point& entrance, const MOR::Point& exit, uint32_t flags, VEX::GameObject* owner = nullptr,
				uint32_t type = 1)
	{
		m_realm.m_tunnels->Add(owner, entrance, exit, 0, type, flags, 0);
	}
};

} // namespace test

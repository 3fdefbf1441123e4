// The cover rebuild: the ray grid, the decisions of the edges on the fixture
// map, the terrain aliases, determinism over workers, the patch boxes and
// the objects that make a cover.
#include <gtest/gtest.h>

#include "MOR/tasks/crTask.h"
#include "tests/game/tactics/coversTestSupport.h"

namespace {

using MOR::Point;
using test::SlabAt;
using VEX::CoverHigh;
using VEX::CoverLow;
using VEX::CoverNone;
using VEX::CoverPass;
constexpr int32_t NZ = MOR::nInvalidZ;

// A config variable set for the scope.
struct ConfigScope {
	VEX::LuaInt& var;
	int64_t saved;
	ConfigScope(VEX::LuaInt& v, int64_t value) : var(v), saved(v.m_value) { v.m_value = value; }
	~ConfigScope() { var.m_value = saved; }
};

TEST(CoverRayGrid, DefaultsClampsAndTheDecision)
{
	const VEX::CoverRayGrid g = VEX::CoverRayGrid::FromConfig();
	EXPECT_EQ(g.columnSpacing, 170);
	EXPECT_EQ(g.rowSpacing, 154);
	EXPECT_EQ(g.length, 1440);
	EXPECT_EQ(g.low, 24);
	EXPECT_EQ(g.high, 24);
	// Columns across the tile and rows above the step, as the rebuild casts.
	EXPECT_EQ(-600 + g.paddingSide + g.columnSpacing, -425);
	EXPECT_EQ(-600 + g.paddingSide + 6 * g.columnSpacing, 425);
	EXPECT_EQ(g.paddingZ + g.rowSpacing, 159);
	EXPECT_EQ(g.paddingZ + 8 * g.rowSpacing, 1237);

	struct Case {
		int32_t low, high;
		bool top;
		int32_t level;
	} cases[] = {
		{11, 24, true, CoverNone}, {12, 11, true, CoverLow}, {12, 12, false, CoverLow},
		{12, 12, true, CoverHigh}, {24, 24, true, CoverHigh}, {0, 0, false, CoverNone},
	};
	for (const Case& c : cases)
		EXPECT_EQ(g.Classify(c.low, c.high, c.top), c.level) << c.low << " " << c.high << " " << c.top;

	ConfigScope columns(VEX::VoxelCoverRaysGridColumns, 0), hiRows(VEX::VoxelCoverRaysGridHiRows, 10),
		top(VEX::VoxelCoverRaysGridHiTopRowsAtLeastOneRay, 12);
	const VEX::CoverRayGrid c = VEX::CoverRayGrid::FromConfig();
	EXPECT_EQ(c.columns, 1);
	EXPECT_EQ(c.hiRows, 8);
	EXPECT_EQ(c.hiTop, 8);
	EXPECT_EQ(c.low, 0);
	EXPECT_EQ(c.Rays(), 8);
}

TEST(CoverPatchBox, WholePatchesUpToTheMapEdge)
{
	struct Case {
		MOR::Box box;
		bool clip;
		MOR::Box patch;
	} cases[] = {
		{{{1300, 1300, 0}, {2500, 2500, 0}}, false, {{0, 0, 0}, {19200, 19200, 130900}}},
		{{{1300, 1300, 0}, {2500, 2500, 0}}, true, {{1300, 1300, 0}, {2500, 2500, 130900}}},
		{{{20000, -50, NZ}, {40000, 19199, NZ}}, false, {{19200, 0, 0}, {57600, 19200, 130900}}},
		// Tile 500 and beyond: the last patch ends at tile 512.
		{{{600000, 0, 0}, {610000, 1000, 0}}, false, {{595200, 0, 0}, {614400, 19200, 130900}}},
		{{{600000, 0, 0}, {700000, 1000, 0}}, true, {{600000, 0, 0}, {614400, 1000, 130900}}},
	};
	for (const Case& c : cases) {
		const MOR::Box p = VEX::GetCoverPatchBox(c.box, c.clip);
		EXPECT_TRUE(p.min == c.patch.min && p.max == c.patch.max)
			<< c.box.min.x << ": " << p.min.x << "," << p.min.y << " " << p.max.x << "," << p.max.y;
	}
}

class CoverRebuild : public test::CoverMapTest {};

TEST_F(CoverRebuild, WallsLowWallsDropsAndWallSlabsDecideTheEdges)
{
	Block(6, 2, 6, 4, 3000);   // a full wall
	Block(6, 7, 6, 9, 900);    // a low wall: the four low rows hit
	Block(6, 11, 6, 13, 0);    // a bare drop
	Block(10, 2, 10, 4, 0);    // wall slabs on two stacked levels at row 3
	WallSlab({12000, SlabAt(3), 0}, 0);
	WallSlab({12000, SlabAt(3), 700}, 0);
	Block(10, 7, 10, 9, 0);    // one wall slab at row 8: low
	WallSlab({12000, SlabAt(8), 0}, 0);
	VEX::CoverMap::Rebuild({{0, 0, 0}, {kMapSize.x, kMapSize.y, NZ}});

	struct Case {
		int32_t i, j;
		uint8_t cover;
	} cases[] = {
		{5, 3, Byte(CoverPass, CoverHigh, CoverPass, CoverPass)},
		{7, 3, Byte(CoverPass, CoverPass, CoverPass, CoverHigh)},
		{6, 5, Byte(CoverHigh, CoverPass, CoverPass, CoverPass)},
		{5, 8, Byte(CoverPass, CoverLow, CoverPass, CoverPass)},
		{7, 8, Byte(CoverPass, CoverPass, CoverPass, CoverLow)},
		{5, 12, 0}, // no cover: no entry
		{7, 12, 0},
		{9, 3, Byte(CoverPass, CoverHigh, CoverPass, CoverPass)},
		{11, 3, 0}, // the wall slab marks the edge from tile 9 only
		{9, 8, Byte(CoverPass, CoverLow, CoverPass, CoverPass)},
		{3, 3, 0},  // open ground
	};
	for (const Case& c : cases)
		EXPECT_EQ(int(Cover(c.i, c.j)), int(c.cover)) << c.i << ", " << c.j;
	// A terrain tile answers under z code 4095 and under its height's level.
	uint8_t atLevel = 0;
	EXPECT_TRUE(VEX::CoverMap::GetCover({SlabAt(5), SlabAt(3), 300}, atLevel));
	EXPECT_EQ(atLevel, Cover(5, 3));
	EXPECT_FALSE(VEX::CoverMap::GetCover({SlabAt(5), SlabAt(3), 700}, atLevel));
}

TEST_F(CoverRebuild, TheMapDoesNotDependOnRebuildsOrWorkers)
{
	Block(6, 2, 6, 12, 3000);
	Block(9, 5, 12, 5, 900);
	Block(3, 9, 3, 9, 3000);
	const int32_t saved = MOR::GameTasks.ThreadCount();
	const MOR::Box all{{0, 0, 0}, {kMapSize.x, kMapSize.y, NZ}};
	ConfigScope tile(VEX::VoxelCoverTaskBoxSizeX, 1);
	MOR::GameTasks.SetThreadCount(0, 0x200000);
	VEX::CoverMap::Rebuild(all);
	const auto first = VEX::CoverMap::Entries();
	EXPECT_GT(first.size(), 20u);
	VEX::CoverMap::Rebuild(all);
	EXPECT_EQ(VEX::CoverMap::Entries(), first);
	MOR::GameTasks.SetThreadCount(4, 0x200000);
	VEX::CoverMap::Clear();
	VEX::CoverMap::Rebuild(all);
	EXPECT_EQ(VEX::CoverMap::Entries(), first);
	MOR::GameTasks.SetThreadCount(saved, 0x200000);
	// A rebuild of part of the map replaces the entries there only: tiles 0
	// to 5, open now.
	Cells(test::kGround, 0, 0, 30, 30, 1);
	VEX::CoverMap::Rebuild({{0, 0, 0}, {7000, kMapSize.y, NZ}});
	std::vector<std::pair<uint32_t, uint8_t>> kept;
	for (const auto& entry : first)
		if ((entry.first & 0x1FF) > 5)
			kept.push_back(entry);
	EXPECT_FALSE(kept.empty());
	EXPECT_EQ(VEX::CoverMap::Entries(), kept);
}

TEST_F(CoverRebuild, TheObjectsOfACoverAreListedOnce)
{
	Block(6, 2, 6, 4, 3000);
	VEX::GameObject* wall = m_colliders.back().first->GetOwner();
	std::vector<VEX::GameObject*> objects;
	VEX::CoverMap::GetCoverObjects(objects, {SlabAt(5), SlabAt(3), NZ}, 15);
	ASSERT_EQ(objects.size(), 1u);
	EXPECT_EQ(objects[0], wall);
	VEX::CollectCoverObjects(objects, {SlabAt(5), SlabAt(3), NZ}, 0x8); // -x only: open
	EXPECT_TRUE(objects.empty());
	VEX::CoverMap::GetCoverObjects(objects, {SlabAt(3), SlabAt(3), NZ}, 15);
	EXPECT_TRUE(objects.empty()) << "no blocked edge";
}

} // namespace

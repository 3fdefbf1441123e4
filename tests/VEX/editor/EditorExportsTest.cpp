// The editor's locked collections and its height, mask and pattern brushes,
// on the 33 x 33 vertex map of the terrain tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObjectCollections.h"
#include "VEX/world/geTerrainTextures.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::nInvalidZ;

constexpr int32_t kSide = 33;

class EditorTest : public test::TerrainMapTest {
protected:
	void TearDown() override
	{
		for (const std::string& name : m_grids)
			test::RunIn(L, (name + " = nil").c_str());
		test::RunIn(L, "editor.SetLockedCollectionIdx(0) Collections = nil");
		VEX::TerrainTextures::Reset();
		TerrainMapTest::TearDown();
	}

	uint16_t& Vertex(int32_t x, int32_t y) { return Ground().m_heights[y * kSide + x]; }

	// A new float grid of w x h cells in the global name; its cells.
	float* FloatGrid(const std::string& name, int32_t w = kSide, int32_t h = kSide, float fill = 0.0f)
	{
		EXPECT_EQ(test::RunIn(L, (name + " = NewComputeGrid(" + std::to_string(w) + ", " + std::to_string(h) +
								  ", 'f', 0)")
									 .c_str()),
				  "");
		lua_getglobal(L, name.c_str());
		VEX::LuaGrid* grid = nullptr;
		EXPECT_EQ(VEX::LuaCheckGrid(L, -1, grid), nullptr);
		lua_pop(L, 1);
		float* cells = static_cast<float*>(grid->GetData());
		std::fill_n(cells, size_t(w) * size_t(h), fill);
		m_grids.push_back(name);
		return cells;
	}

	// Enters collection index under parent (0: none) in the global
	// Collections: a script object whose record's collection is the parent.
	void Collection(uint32_t index, uint32_t parent)
	{
		VEX::GameObject* object = Put({1000, 1000, 0});
		object->m_collectionWord = parent;
		test::PutCollection(L, index, object);
	}

	// One call and what it should answer, for expressions built at run time.
	void CheckCall(const std::string& expression, const std::string& results, const std::string& report = "")
	{
		CheckCalls({{expression.c_str(), results.c_str(), report.c_str()}});
	}

	void Run(const std::string& code) { EXPECT_EQ(test::RunIn(L, code.c_str()), "") << code; }

private:
	std::vector<std::string> m_grids;
};

TEST_F(EditorTest, LockedCollectionLimitsSelection)
{
	CheckCalls({
		{"editor.SetLockedCollectionIdx(4096)", "nil",
		 "EDIT::l_EditSetLockedCollection: index >= 0 && index <= GAMEOBJECT_MAX_COLLECTION_INDEX"},
		{"editor.AddToLockedCollectionIdx(-1)", "nil",
		 "EDIT::l_EditAddToLockedCollection: index >= 0 && index <= GAMEOBJECT_MAX_COLLECTION_INDEX"},
		{"editor.CanSelect(5)", "false", "EDIT::l_CanSelect: Expected luaGameObject"},
		{"editor.ZBrushParamsCount, editor.ZBrushDistortSize", "8 256", ""},
	});
	Collection(5, 0);
	Collection(7, 5);
	Collection(9, 7);
	Collection(11, 0);
	VEX::GameObject* in[4] = {};
	const uint32_t collections[4] = {5, 7, 9, 0};
	for (int i = 0; i < 4; ++i) {
		in[i] = Put({2000, 2000, 0}, VEX::efVisible);
		in[i]->m_collectionWord = collections[i];
	}
	EXPECT_TRUE(EDIT::CanSelectObject(in[3])) << "nothing locked";
	EXPECT_EQ(VEX::GetRootCollectionIdx(in[2]), 5u);

	CheckCalls({{"editor.SetLockedCollectionIdx(5)", "", ""}, {"editor.GetLockedCollectionIdx()", "5.0", ""}});
	const bool selectable[4] = {true, true, true, false};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(EDIT::CanSelectObject(in[i]), selectable[i]) << collections[i];
	EXPECT_EQ(VEX::GetRootCollectionIdx(in[1]), 7u);
	EXPECT_EQ(VEX::GetRootCollectionIdx(in[2]), 7u);
	EXPECT_EQ(VEX::GetRootCollectionIdx(in[0]), 0u);

	// A collection made after the lock enters only when added.
	in[3]->m_collectionWord = 11;
	EXPECT_FALSE(EDIT::CanSelectObject(in[3]));
	Run("editor.AddToLockedCollectionIdx(11)");
	EXPECT_TRUE(EDIT::CanSelectObject(in[3]));

	// Invisible, code-renderable and grass objects are never selectable.
	in[0]->m_enumFlags &= ~VEX::efVisible;
	EXPECT_FALSE(EDIT::CanSelectObject(in[0]));
	const uint16_t renderable = MakeClass("EditorCodeRenderable"), grass = MakeClass("EditorGrass");
	Class(renderable)->m_classFlags |= VEX::cfCodeRenderable;
	Class(grass)->m_classFlags |= VEX::cfGrass;
	in[1]->m_classIndex = renderable;
	in[2]->m_classIndex = grass;
	EXPECT_FALSE(EDIT::CanSelectObject(in[1]));
	EXPECT_FALSE(EDIT::CanSelectObject(in[2]));
}

TEST_F(EditorTest, HeightBrushesRecomputeFromTheSnapshot)
{
	for (int32_t y = 0; y < kSide; ++y)
		for (int32_t x = 0; x < kSide; ++x)
			Vertex(x, y) = uint16_t(100 + x + 10 * y);
	float* add = FloatGrid("add");
	FloatGrid("narrow", kSide - 1, kSide);
	CheckCalls({
		{"editor.CopyFromOriginalHeight(add)", "false", "EDIT::l_CopyFromOriginalHeight: pHeightOrigMap"},
		{"editor.GetOriginalHeight(point(0, 0))", "false", "EDIT::l_GetOriginalHeight: pHeightOrigMap"},
		{"editor.StoreOriginalHeightGrid()", "", ""},
		{"editor.CopyFromOriginalHeight(narrow)", "false",
		 "EDIT::l_CopyFromOriginalHeight: pGrid->m_width == pTerrain->GetHMapWidth() && pGrid->m_height == "
		 "pTerrain->GetHMapHeight()"},
		{"editor.AddToHeight(NewComputeGrid(33, 33, 'u', 8))", "false",
		 "EDIT::l_AddToHeight: pGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"editor.GetOriginalHeight(point(-5, 1000000000))", "840.0", ""}, // vertex (0, 32), doubled
	});

	// Results below 0, beyond 16 bits and fractional; the box limits the
	// rectangle, and a factor of 0 is the undo.
	add[0] = -200.0f;    // 100 - 200
	add[1] = 70000.0f;   // 101 + 70000
	add[2] = -88.1f;     // 102 - 88.1
	add[kSide] = 50.0f; // outside the box below
	CheckCalls({{"editor.AddToHeight(add, 1, box(0, 0, 1800, 600))", "true", ""}});
	EXPECT_EQ(Vertex(0, 0), 0);
	EXPECT_EQ(Vertex(1, 0), 65535);
	EXPECT_EQ(Vertex(2, 0), 13); // 13.9
	EXPECT_EQ(Vertex(0, 1), 110);
	CheckCalls({{"editor.AddToHeight(add, 0)", "true", ""}});
	for (int32_t i = 0; i < 3; ++i)
		EXPECT_EQ(Vertex(i, 0), 100 + i);
	CheckCalls({{"editor.CopyFromOriginalHeight(add, box(600, 600, 1200, 1200))", "true", ""}});
	EXPECT_EQ(add[kSide + 1], 111.0f);

	// Blending towards a height by a mask: "Raise Only" leaves the higher
	// vertices as they were.
	float* mask = FloatGrid("mask", kSide, kSide, 1.0f);
	mask[1] = 0.5f;
	CheckCalls({{"editor.SetHeightWithMask(105, mask, nil, 'Raise Only')", "true", ""},
				{"editor.SetHeightWithMask('x', mask)", "false", "EDIT::l_SetHeightWithMask: Invalid Number of Arguments"},
				{"editor.SetHeightWithMask('x', mask, nil)", "false", "EDIT::l_SetHeightWithMask: Expected number"}});
	EXPECT_EQ(Vertex(0, 0), 105);
	EXPECT_EQ(Vertex(1, 0), 103); // half way from 101
	EXPECT_EQ(Vertex(6, 0), 106);
	EXPECT_EQ(Vertex(0, 1), 110);
	add[0] = 40.0f;
	CheckCalls({{"editor.SetHeightWithMask(add, mask, box(0, 0, 600, 600))", "true", ""}});
	EXPECT_EQ(Vertex(0, 0), 40);
}

TEST_F(EditorTest, LevelsAndObjectHeights)
{
	float* mask = FloatGrid("mask", kSide, kSide, 1.0f);
	mask[3] = 0.0f;
	// Base 1000 and step 400 world units: levels 500 + k x 200 stored.
	Vertex(0, 0) = 930;
	Vertex(1, 0) = 500;
	Vertex(2, 0) = 420;
	Vertex(3, 0) = 930; // masked off
	CheckCalls({
		{"editor.ClampHeightToLevels(1000, 400, box(0, 0, 2400, 600), mask)", "true", ""},
		{"editor.ClampHeightToLevels(1000, 400, box(0, 0, 2400, 600))", "nil",
		 "EDIT::l_ClampHeightToLevels: pMask->GetPersistID() == MOR::ComputeGrid<float>::PersistID"},
		{"editor.ClampHeightToLevels(1000, 1, box(0, 0, 2400, 600), mask)", "nil",
		 "EDIT::l_ClampHeightToLevels: nStep >= 2"},
		{"editor.ClampHeightToLevels('a', 400)", "nil", "EDIT::l_ClampHeightToLevels: Expected number"},
	});
	EXPECT_EQ(Vertex(0, 0), 900);
	EXPECT_EQ(Vertex(1, 0), 500); // on a level
	EXPECT_EQ(Vertex(2, 0), 500); // below the base: up to it
	EXPECT_EQ(Vertex(3, 0), 930);

	VEX::GameObject* ground = Put({1000, 1000, nInvalidZ});
	VEX::GameObject* raised = Put({1200, 1000, 3000});
	VEX::GameObject* away = Put({9000, 9000, 3000});
	ground->m_gameFlags = raised->m_gameFlags = away->m_gameFlags = 0;
	raised->m_gameFlags |= VEX::gofOnTerrain;
	Ground().m_heightXor->SetValue(4, 4, 9);
	CheckCalls({{"editor.UpdateObjectsZ(box(0, 0, 2000, 2000))", "", ""}});
	// The flags are read by value: the record keeps them at a 4-byte offset.
	EXPECT_EQ(uint64_t(ground->m_gameFlags), VEX::gofDirtyTransform);
	EXPECT_EQ(raised->GetPos().z, nInvalidZ);
	EXPECT_EQ(uint64_t(away->m_gameFlags), 0u);
	EXPECT_EQ(away->GetPos().z, 3000);
	EXPECT_EQ(Ground().m_heightXor->GetValue(4, 4), 0u);
}

TEST_F(EditorTest, MaskStrokes)
{
	float* mask = FloatGrid("mask");
	const auto at = [&](int32_t x, int32_t y) { return mask[y * kSide + x]; };
	// A stroke along y = 6000 from x = 3000 to 9000 (vertices 5..15 of row
	// 10), with full weight up to the inner radius; it covers vertices 2..18
	// x 7..13.
	const std::string stroke = "editor.DrawMaskSegment(mask, point(3000, 6000), point(9000, 6000), 600, 1800, ";
	const std::string boxText = "(1200, 4200)-(11400, 8400)";
	CheckCall(stroke + "'max', 0.5)", boxText);
	EXPECT_FLOAT_EQ(at(10, 10), 0.5f);
	EXPECT_FLOAT_EQ(at(10, 11), 0.5f);              // 600 away: inside the inner radius
	EXPECT_FLOAT_EQ(at(10, 12), 0.5f * 0.5f);       // 1200: half way out, smoothstep 0.5
	EXPECT_FLOAT_EQ(at(10, 13), 0.0f);              // 1800: the edge
	std::vector<float> once(mask, mask + kSide * kSide);
	CheckCall(stroke + "'max', 0.5)", boxText);
	CheckCall(stroke + "'Max', 1)", boxText);
	EXPECT_EQ(std::vector<float>(mask, mask + kSide * kSide), once) << "max twice is max once";
	CheckCall(stroke + "'add', -1)", boxText);
	EXPECT_FLOAT_EQ(at(10, 10), -0.5f);
	// "set" blends from the start value to the end value along the stroke.
	CheckCall(stroke + "'set', 0, 1)", boxText);
	EXPECT_FLOAT_EQ(at(5, 10), 0.0f);
	EXPECT_FLOAT_EQ(at(15, 10), 1.0f);
	EXPECT_FLOAT_EQ(at(10, 10), 0.5f);

	// Inner radius equal to the outer one: full weight to the radius, none
	// beyond; snapped strokes paint a hard-edged lattice rectangle.
	std::fill_n(mask, kSide * kSide, 0.0f);
	CheckCalls({{"editor.DrawMaskSegment(mask, point(6000, 6000), point(6000, 6000), 1200, 1200, 'max')",
				 "(4800, 4800)-(7800, 7800)", ""}});
	EXPECT_FLOAT_EQ(at(10, 12), 1.0f);
	EXPECT_FLOAT_EQ(at(11, 11), 1.0f); // 848 away
	EXPECT_FLOAT_EQ(at(12, 11), 0.0f); // 1341 away
	std::fill_n(mask, kSide * kSide, 0.0f);
	const std::string snapped = "point(5900, 6100), point(6100, 6100), 100, 600, 'max', 1, 1, true";
	CheckCall("editor.DrawMaskSegment(mask, " + snapped + ")", "(5400, 5400)-(7200, 7200)");
	CheckCall("editor.GetSegmentBoundingBox(point(5900, 6100), point(6100, 6100), 600, true)",
			  "(5400, 5400)-(7200, 7200)");
	int32_t painted = 0;
	for (int32_t y = 0; y < kSide; ++y)
		for (int32_t x = 0; x < kSide; ++x)
			if (at(x, y) != 0.0f) {
				EXPECT_FLOAT_EQ(at(x, y), 1.0f);
				++painted;
			}
	EXPECT_EQ(painted, 3 * 3); // every vertex of the rectangle lies within reach

	FloatGrid("narrow", kSide - 1, kSide);
	CheckCalls({
		{"editor.DrawMaskSegment(narrow, point(0, 0), point(0, 0), 0, 600, 'max')", "false",
		 "EDIT::l_DrawSegment: pGrid->m_width == pTerrain->GetHMapWidth() && pGrid->m_height == "
		 "pTerrain->GetHMapHeight()"},
		{"editor.DrawMaskSegment(mask, point(0, 0), point(0, 0), 0, 600)", "nil",
		 "EDIT::l_DrawSegment: Invalid Number of Arguments"},
	});
}

TEST_F(EditorTest, ValueStrokesIntoAnyGrid)
{
	Run("marks = NewHierarchicalGrid(40, 40, 64, 8) guard = NewHierarchicalGrid(40, 40, 64, 1) guard:set(5, 4, 1)");
	CheckCalls({{"editor.SetGridSegment(marks, 1000, point(3000, 4000), point(7000, 4000), 1000, 9, guard)",
				 "(2000, 3000)-(8000, 5000)", ""}});
	const auto value = [&](int32_t x, int32_t y) {
		return Call("marks:get(" + std::to_string(x) + ", " + std::to_string(y) + ")").results == "9";
	};
	EXPECT_TRUE(value(3, 4));
	EXPECT_TRUE(value(7, 4));
	EXPECT_TRUE(value(5, 3));
	EXPECT_TRUE(value(2, 4)); // exactly the radius away
	EXPECT_FALSE(value(5, 4)) << "protected";
	EXPECT_FALSE(value(2, 3)) << "beyond the radius";
	// Without a protection grid every cell within the radius is written.
	CheckCalls({{"editor.SetGridSegment(marks, 1000, point(5000, 4000), point(5000, 4000), 0, 9)",
				 "(5000, 4000)-(5000, 4000)", ""}});
	EXPECT_TRUE(value(5, 4));
	Run("marks, guard = nil");
}

TEST_F(EditorTest, PatternBrushStampsHeightsAndTypes)
{
	for (int32_t y = 0; y < kSide; ++y)
		for (int32_t x = 0; x < kSide; ++x)
			Vertex(x, y) = 700;
	Vertex(10, 10) = 1200;
	Run("editor.StoreOriginalHeightGrid()");
	float* pattern = FloatGrid("pattern", 5, 5, 255.0f);
	FloatGrid("dx", 256, 256, 0.5f);
	FloatGrid("dy", 4, 4, 0.5f);
	// A 5 x 5 pattern of size 1200 spans 2 x 1200 world units: scale 0.8, so
	// a full cell adds 255 x 0.8 = 204, and the stamp covers vertices 8..11
	// (pattern positions 0 .. 3.75) around (10, 10).
	const auto brush = [](const std::string& box, const std::string& mode, int lower, int size = 1200) {
		return "editor.ApplyZBrushToGrid(pattern, dx, dy, " + box + ", point(6000, 6000, 2000), point(0, 0), 0, 0, " +
			   std::to_string(size) + ", 255, 0, false, '" + mode + "', " + std::to_string(lower) + ", 0";
	};
	const std::string wide = "box(0, 0, 19800, 19800)";
	CheckCall(brush(wide, "add", 0) + ")", "904 1404");
	EXPECT_EQ(Vertex(10, 10), 1404);
	EXPECT_EQ(Vertex(8, 11), 904);
	EXPECT_EQ(Vertex(12, 10), 700);
	CheckCall(brush(wide, "add", 0) + ")", "904 1404");
	EXPECT_EQ(Vertex(9, 9), 904) << "recomputed from the snapshot";
	// The box larger than the stamp restores the vertices outside it.
	Vertex(2, 2) = 5;
	CheckCall(brush(wide, "add", 0) + ")", "904 1404");
	EXPECT_EQ(Vertex(2, 2), 700);

	// "Max" with a zero pattern raises what lies below the base (2000 / 2).
	std::fill_n(pattern, 25, 0.0f);
	CheckCall(brush(wide, "Max", 0) + ")", "1000 1200");
	EXPECT_EQ(Vertex(9, 9), 1000);
	EXPECT_EQ(Vertex(10, 10), 1200);
	EXPECT_EQ(Vertex(2, 2), 700);

	// Type mode: A wins a tie, nothing reaches 128 in the second cell, a
	// lower bound clamps a vertex and keeps it unpainted.
	Run("TerrainTexturesLoad({{id = 'A', idx = 0}, {id = 'B', idx = 1}, {id = 'C', idx = 2}})");
	std::fill_n(pattern, 25, 255.0f);
	float* wa = FloatGrid("wa", 5, 5, 130.0f);
	float* wb = FloatGrid("wb", 5, 5, 130.0f);
	float* wc = FloatGrid("wc", 5, 5, 0.0f);
	wa[0] = 100.0f, wb[0] = 120.0f, wc[0] = 127.0f;
	for (uint8_t* t = Ground().m_types; t < Ground().m_types + 32 * 32; ++t)
		*t = 7;
	const std::string typed = ", wa, wb, wc, 'A', 'B', 'C')";
	CheckCall(brush(wide, "add", 0) + typed, "65535 0");
	EXPECT_EQ(Ground().m_types[10 * 32 + 10], 0);
	EXPECT_EQ(Ground().m_types[8 * 32 + 8], 7) << "no weight reaches 128 at the pattern's first cell";
	for (uint8_t* t = Ground().m_types; t < Ground().m_types + 32 * 32; ++t)
		*t = 7;
	CheckCall(brush(wide, "add", 1455) + typed, "65535 0");
	EXPECT_EQ(Ground().m_types[10 * 32 + 10], 7) << "clamped to the lower bound: unchanged";

	CheckCall(brush(wide, "add", 0, 0) + ")", ""); // size 0: no results
	CheckCall("editor.ApplyZBrushToGrid(pattern, dx, dy, box(0, 0, 1, 1), point(0, 0), point(0, 0), 0, 0, 1, 1, 0, "
			  "false, 'add', 0)",
			  "false", "EDIT::l_ApplyZBrushToGrid: Invalid Number of Arguments");
	CheckCall(brush(wide, "add", 0) + ", wa, wb)", "false", "EDIT::l_ApplyZBrushToGrid: nValues == 6");
	CheckCall(brush(wide, "add", 0) + ", wa, wb, nil, 'A', 'B', 'C')", "false",
			  "EDIT::l_ApplyZBrushToGrid: nValues == 6");
	Ground().m_heightOrig.reset();
	CheckCall(brush(wide, "add", 0) + ")", "false", "EDIT::l_ApplyZBrushToGrid: pHeightOrigMap");
}

} // namespace

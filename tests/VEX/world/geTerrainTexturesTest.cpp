/*
 * Drives the terrain texture table through its Lua functions and reads the result back through the
 * C++ accessors. TerrainTexturesLoad replaces the records, a value remap then decides which record
 * a painted value draws as, and separately named surface remaps translate values once one is
 * activated. This state outlives a single test, so the fixture resets the table before and after
 * each one.
 */
#include "VEX/world/geTerrainTextures.h"

#include "MOR/core/appRegistry.h"
#include "VEX/world/geTerrain.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

using VEX::TerrainTextures::Count;
using VEX::TerrainTextures::FindIndexByName;
using VEX::TerrainTextures::GetType;

class TerrainTexturesTest : public test::ScriptLibTest {
protected:
	TerrainTexturesTest()
	{
		VEX::RegisterLuaModules(L);
		VEX::TerrainTextures::Reset();
	}
	~TerrainTexturesTest() override
	{
		VEX::TerrainTextures::Reset();
		// The setting and the Lua colour function are put back as well, since either would change
		// what a later load produces.
		VEX::NoTerrainTypes.Set(0);
		test::RunIn(L, "EnvColorizedTerrainColor = nil");
	}
	void Run(const char* code) { EXPECT_EQ(test::RunIn(L, code), "") << code; }
};

TEST_F(TerrainTexturesTest, DefinitionsLoadInIndexOrderThroughTheRemap)
{
	// A reset leaves a count of 64, whereas loading an empty array below gives 0.
	EXPECT_EQ(Count(), 64);
	EXPECT_EQ(FindIndexByName(""), -1); // nothing loaded yet

	// The colour function has to be defined before the load that calls it. Sorting by idx puts
	// Dirt in record 0 and Grass in record 1, and the entries with an empty or absent id and the
	// plain 5 are skipped, which leaves two.
	Run("function EnvColorizedTerrainColor(def) return def.color end\n"
		"TerrainTexturesLoad({\n"
		"  {id = 'Grass', idx = 2, color = 0x80407F64320A, rotation = 45000, blur_radius = 1500, vertical = true,\n"
		"   material_name = 'grass_mat', z_order = 9, size = 2500.7},\n"
		"  {id = 'Dirt', idx = 1, vertical = 1, inside = true, z_order = 30, color = '100', offset_x = 'x'},\n"
		"  {id = '', idx = 0}, {idx = 0}, 5,\n"
		"})\n"
		"TerrainTexturesRemap(0, 1)\n");
	ASSERT_EQ(Count(), 2);
	const VEX::TerrainType& grass = GetType(0); // value 0 draws as Grass now
	EXPECT_EQ(grass.m_name, "Grass");
	EXPECT_EQ(grass.m_materialName, "grass_mat");
	// The low three bytes are percentages: 0x64, 0x32 and 0x0A are 100, 50 and 10. The top two are
	// signed parts of 128: 0x40 gives 64 / 128 = 0.5 and 0x80 gives -128 / 128 = -1.
	EXPECT_FLOAT_EQ(grass.m_red, 1.0f);
	EXPECT_FLOAT_EQ(grass.m_green, 0.5f);
	EXPECT_FLOAT_EQ(grass.m_blue, 0.1f);
	EXPECT_FLOAT_EQ(grass.m_factor1, 0.5f);
	EXPECT_FLOAT_EQ(grass.m_factor2, -1.0f); // bits 24..31 are not read
	EXPECT_FLOAT_EQ(grass.m_rotation, 45.0f);
	EXPECT_FLOAT_EQ(grass.m_blurRadius, 1.5f);
	// 2500.7 loses its fraction before the division by 1000.
	EXPECT_FLOAT_EQ(grass.m_size, 2.5f);
	EXPECT_TRUE(grass.m_vertical);
	// The given z_order 9 is not kept: Grass gets 0 and Dirt, given 30, gets 1.
	EXPECT_EQ(grass.m_zOrder, 0);
	// The search ignores case and follows the remap, so it returns value 0 here and 1 after the
	// remap is reset.
	EXPECT_EQ(FindIndexByName("grass"), 0);

	// A value or target equal to the count changes nothing.
	Run("TerrainTexturesRemap(2, 0) TerrainTexturesRemap(0, 2) TerrainTexturesRemap(-1, 0)");
	EXPECT_EQ(GetType(0).m_name, "Grass");
	EXPECT_EQ(GetType(7).m_name, "Dirt"); // beyond the remap: record 0, not through it
	Run("TerrainTexturesResetRemapping()");
	const VEX::TerrainType& dirt = GetType(0);
	EXPECT_EQ(dirt.m_name, "Dirt");
	EXPECT_EQ(FindIndexByName("GRASS"), 1);
	EXPECT_EQ(FindIndexByName("Gras"), -1);
	// Dirt was given vertical = 1, and a number does not count as true.
	EXPECT_FALSE(dirt.m_vertical);
	EXPECT_TRUE(dirt.m_inside);
	EXPECT_EQ(dirt.m_zOrder, 1);
	EXPECT_FLOAT_EQ(dirt.m_blue, 1.0f); // a numeric string result
	EXPECT_FLOAT_EQ(dirt.m_offsetX, 0.0f);

	// A colour function that fails gives black.
	Run("function EnvColorizedTerrainColor(def) error('no colour') end\n"
		"TerrainTexturesLoad({{id = 'Rock', idx = 0}})");
	// The failing colour function does not stop the load; the record is still added.
	ASSERT_EQ(Count(), 1);
	EXPECT_EQ(GetType(0).m_red + GetType(0).m_factor2, 0.0f);

	// An empty array empties both.
	Run("TerrainTexturesLoad({})");
	EXPECT_EQ(Count(), 0);
	EXPECT_EQ(FindIndexByName("Rock"), -1);
	// With no records GetType still returns a usable entry, marked by index -1.
	EXPECT_EQ(GetType(0).m_index, -1);
}

TEST_F(TerrainTexturesTest, WithoutTerrainTypesOnlyTheFirstDefinitionLoads)
{
	VEX::NoTerrainTypes.Set(1);
	// T1 has the highest idx, 9, so its survival shows that the position in the array decides, not
	// idx.
	Run("local defs = {} for i = 1, 10 do defs[i] = {id = 'T' .. i, idx = 10 - i} end\n"
		"TerrainTexturesLoad(defs)");
	EXPECT_EQ(Count(), 1);
	EXPECT_EQ(GetType(0).m_name, "T1");
	// The first entry has no id, and the valid second one is not taken in its place.
	Run("TerrainTexturesLoad({{idx = 1}, {id = 'Late'}})");
	EXPECT_EQ(Count(), 0);
}

TEST_F(TerrainTexturesTest, SurfaceRemapsRedirectPaintedValues)
{
	// Keys and targets are reduced to a byte: -1 becomes 255 and 300 becomes 44. Adding a set does
	// not activate it.
	Run("AddSurfacesTerrainRemap('snow', {[-1] = 3, [7] = 300})");
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(255), 255); // none active
	Run("SetSurfacesTerrainRemap('snow')");
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(255), 3);
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(7), 300 & 0xFF);
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(8), 8);
	Run("AddSurfacesTerrainRemap('snow', {[8] = 1})"); // replaces the active one's pairs
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(255), 255);
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(8), 1);
	// Selecting a name that was never added switches remapping off.
	Run("SetSurfacesTerrainRemap('none')");
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(8), 8);
}

TEST_F(TerrainTexturesTest, BadArgumentsAreReportedAndChangeNothing)
{
	// This state must survive every failing call below, including the ones that try to replace the
	// active set 's' with bad pairs.
	Run("TerrainTexturesLoad({{id = 'Keep'}}) AddSurfacesTerrainRemap('s', {[1] = 2}) SetSurfacesTerrainRemap('s')");
	RunCases({
		{"TerrainTexturesLoad()", "VEX::l_TerrainTexturesLoad: Invalid Number of Arguments"},
		{"TerrainTexturesLoad({}, {})", "VEX::l_TerrainTexturesLoad: Invalid Number of Arguments"},
		{"TerrainTexturesLoad('x')", "VEX::l_TerrainTexturesLoad: Expected table"},
		{"TerrainTexturesRemap(0)", "VEX::l_TerrainTexturesRemap: Invalid Number of Arguments"},
		{"TerrainTexturesRemap('a', 0)", "VEX::l_TerrainTexturesRemap: Expected number"},
		{"AddSurfacesTerrainRemap('s')", "VEX::l_AddSurfacesTerrainRemap: Invalid Number of Arguments"},
		{"AddSurfacesTerrainRemap({}, {})", "VEX::l_AddSurfacesTerrainRemap: Expected string"},
		{"AddSurfacesTerrainRemap('s', 4)", "VEX::l_AddSurfacesTerrainRemap: Expected table"},
		{"AddSurfacesTerrainRemap('s', {[1] = 'a'})", "VEX::l_AddSurfacesTerrainRemap: Expected map<int, int>"},
		{"AddSurfacesTerrainRemap('s', {a = 1})", "VEX::l_AddSurfacesTerrainRemap: Expected map<int, int>"},
		{"SetSurfacesTerrainRemap(3)", "VEX::l_SetSurfacesTerrainRemap: Expected string"},
	});
	EXPECT_EQ(Count(), 1);
	EXPECT_EQ(GetType(0).m_name, "Keep");
	EXPECT_EQ(VEX::TerrainTextures::RemapSurfaceType(1), 2);
}

} // namespace

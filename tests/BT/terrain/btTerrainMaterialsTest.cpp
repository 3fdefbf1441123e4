/*
 * Tests how TerrainRenderer turns terrain types into material lists, slices, array sizes and error
 * reports. TerrainTestMaterials takes the place of the global material manager and answers
 * requests from the resource manager, so a test first adds the materials that should be found and
 * then runs the renderer. The validation test also listens from Lua: errors are queued, flushed
 * into a script function and compared there as text.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BT/resources/crResourceRequest.h"
#include "BT/shaders/reMaterial.h"
#include "BT/terrain/btTerrainRender.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geTerrainTextures.h"
#include "tests/testSupport.h"

namespace {

using namespace BT;

// Materials by name, added to the resource manager by the test; a name
// without one stays unloaded.
struct TerrainTestMaterials final : IMaterialManager {
	// The destructor stores null, not the manager that was set before, so two instances must not
	// overlap.
	TerrainTestMaterials() { g_MaterialManager.store(this); }
	~TerrainTestMaterials() override { g_MaterialManager.store(nullptr); }
	void LoadSystemTextures() override {}
	void RequestMaterial(MOR::TResourceReference<Material>& out, const char* path, bool) override
	{
		out = MOR::TResourceReference<Material>::FromEntry(
			MOR::GetResourceManager().GetEntry(MOR::StrID(path).m_id, false));
	}
	const char* SaveAll(int32_t) override { return nullptr; }

	Material& Add(const std::string& name)
	{
		auto material = std::make_unique<Material>();
		// Bound before the move, because the unique_ptr can't be dereferenced afterwards; the
		// Material itself keeps its address.
		Material& added = *material;
		m_kept.push_back(MOR::GetResourceManager().AddResource(MOR::StrID(name.c_str()).m_id, std::move(material)));
		return added;
	}
	std::vector<MOR::TResourceReference<>> m_kept;
};

TEST(TerrainMaterials, TheListsKeepEveryLoadedTypeAndEachMaterialOnce)
{
	TerrainTestMaterials materials;
	materials.Add("TerrainTest/A.mtl");
	materials.Add("TerrainTest/B.mtl");
	VEX::TerrainType types[4];
	// A.mtl appears twice and Missing.mtl is never added, so the loaded list drops index 2 but
	// keeps both A entries, while the unique list holds A once.
	const char* names[] = {"TerrainTest/A.mtl", "TerrainTest/B.mtl", "TerrainTest/Missing.mtl", "TerrainTest/A.mtl"};
	std::vector<const VEX::TerrainType*> list;
	for (int32_t i = 0; i < 4; ++i) {
		types[i].m_materialName = names[i];
		list.push_back(&types[i]);
	}
	auto renderer = std::make_unique<TerrainRenderer>();
	renderer->BuildMaterialLists(list);
	EXPECT_EQ(renderer->m_loadedMaterials,
			  (std::vector<std::string>{"TerrainTest/A.mtl", "TerrainTest/B.mtl", "TerrainTest/A.mtl"}));
	EXPECT_EQ(renderer->m_uniqueMaterials, (std::vector<std::string>{"TerrainTest/A.mtl", "TerrainTest/B.mtl"}));
	// The missing material's type takes the slice past the list.
	EXPECT_EQ(renderer->BuildMaterialParams(list)[2].m_materialSlice, 2);
	// The repeated type shares the slice of the first A.mtl, its position in m_uniqueMaterials,
	// not its position in the loaded list.
	EXPECT_EQ(renderer->BuildMaterialParams(list)[3].m_materialSlice, 0);
}

TEST(TerrainMaterials, TheReductionLevelHalvesTheArraysAndKeepsTheirFullChains)
{
	// The third expected value is the mip count down to 1 x 1, led by the larger side: 256 x 64 at
	// level 2 becomes 64 x 16, and 64 halves six times, giving 7 levels.
	const struct {
		int32_t width, height, level, expected[3];
	} cases[] = {{1024, 1024, 1, {512, 512, 10}}, {1024, 1024, 0, {1024, 1024, 11}}, {256, 64, 2, {64, 16, 7}}};
	for (const auto& c : cases) {
		int32_t size[3];
		TerrainRenderer::MaterialArraySize(c.width, c.height, c.level, size);
		EXPECT_EQ(size[0], c.expected[0]) << c.width << " " << c.level;
		EXPECT_EQ(size[1], c.expected[1]);
		EXPECT_EQ(size[2], c.expected[2]);
	}
}

TEST(TerrainMaterials, AMaterialMissingMapsIsReportedOncePerMapAndStillGetsItsBaseColour)
{
	TerrainTestMaterials materials;
	// Lacks the normal and RM maps, which gives two identical reports.
	Material& partial = materials.Add("TerrainTest/Partial.mtl");
	partial.m_renderFlags = rfTerrain;
	partial.m_textures[mapBaseColor] = MOR::TResourceReference<TTexture>::FromEntry(
		MOR::GetResourceManager().GetEntry(MOR::StrID("TerrainTest/partial_bc.dds").m_id, true));
	// Has its three maps but neither the terrain flag nor the right blend mode, so it adds one
	// report for each of those.
	Material& wrong = materials.Add("TerrainTest/Wrong.mtl");
	wrong.m_blendType = btNormal;
	for (int32_t slot : {mapBaseColor, mapNormal, mapRM})
		wrong.m_textures[size_t(slot)] = MOR::TResourceReference<TTexture>::FromEntry(
			MOR::GetResourceManager().GetEntry(MOR::StrID("TerrainTest/wrong.dds").m_id, true));

	lua_State* L = test::MainLuaState();
	ASSERT_EQ(test::RunIn(L, "reports = {} function GameTestsError(kind, text) reports[#reports + 1] = kind .. '|' .. "
							 "text end"),
			  "");
	auto renderer = std::make_unique<TerrainRenderer>();
	renderer->m_uniqueMaterials = {"TerrainTest/Partial.mtl", "TerrainTest/Wrong.mtl"};
	MOR::TRequestsBatch batch;
	renderer->ValidateAndRequestMaterials(1, &batch);
	// One request for Partial's base colour and three for Wrong's maps, although those three slots
	// share one entry.
	EXPECT_EQ(batch.m_requests.size(), 4u);
	// GameTestsError is called from this flush, so the reports can't be checked before it.
	VEX::FlushQueuedLuaCalls(L);
	const std::string missing = "once|<color 255 0 0>Terrain Material TerrainTest/Partial.mtl doesn't have a full set "
								"of textures. It needs to have basecolor, rm and normalmap textures in order to be a "
								"valid terrain material.</color>";
	// The first message sits in Lua long brackets because its apostrophe would end a single-quoted
	// string.
	const std::string check =
		"check(#reports == 4, #reports)\n"
		"check(reports[1] == [[" + missing + "]], reports[1])\n"
		"check(reports[2] == reports[1])\n"
		"check(reports[3] == 'once|<color 255 0 0>Terrain Material TerrainTest/Wrong.mtl: Not marked as terrain in "
		"3ds max.</color>', reports[3])\n"
		"check(reports[4] == 'once|<color 255 0 0>Terrain Material TerrainTest/Wrong.mtl: Blend mode must be "
		"None.</color>', reports[4])";
	EXPECT_EQ(test::RunIn(L, check.c_str()), "");
	// Both globals become nil, so the shared Lua state doesn't carry this handler into later
	// tests.
	test::RunIn(L, "reports, GameTestsError = nil");
}

} // namespace

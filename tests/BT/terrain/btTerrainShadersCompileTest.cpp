/*
 * Compiles each terrain effect in every combination its flag set does not skip, then two effects
 * without defines, and expects an empty message from each compile.
 */
#include <gtest/gtest.h>

#include <string>

#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/terrain/btTerrainRender.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace {

using namespace BT;

// Derives each text from the D3D12 slot lists, so a changed layout reaches the compiles by itself.
// The test calls it before the first compile.
void RegisterTerrainRootSignatures()
{
	const TSlotLists layouts = GatherSlotsLayouts(DeviceKindD3D12);
	for (uint32_t layout : {SlotsLayoutTerrainCompute, SlotsLayoutTerrainProcess, SlotsLayoutTerrainRender})
		RegisterRootSignatureText(SlotsLayoutName(layout),
								  BuildRootSignatureText(layouts[layout].data(), layouts[layout].size()));
}

TEST(TerrainShaders, EveryBuiltVariantAndSingleProgramCompilesCleanly)
{
	RegisterTerrainRootSignatures();
	for (const TTerrainFlagSet* set : {&BuildSplatShaderFlags, &SplatShaderFlags, &TerrainShaderFlags,
									   &DecalShaderFlags, &CompressionShaderFlags, &SplatBlurShaderFlags}) {
		const std::string source = test::ReadContentShader(set->m_effect);
		// An effect whose source cannot be read ends the test here, as its variants would all fail
		// for that one reason.
		ASSERT_FALSE(source.empty()) << set->m_effect;
		for (int32_t v = 0; v < set->m_count; ++v) {
			if (set->m_skip(uint32_t(v)))
				continue;
			uint64_t variant[2];
			TerrainVariant(*set, uint32_t(v), variant);
			EXPECT_EQ(test::CompileShaderVariant(set->m_effect, source, variant, TerrainDefines()), "")
				<< set->m_effect << " " << v;
		}
	}
	for (const char* single : {"FillIndexTexture.fx", "TerrainMaskRect.fx"}) {
		const std::string source = test::ReadContentShader(single);
		ASSERT_FALSE(source.empty()) << single;
		// Zero flags and a null define table: each of these effects is compiled once.
		EXPECT_EQ(test::CompileShaderVariant(single, source, {0, 0}, nullptr), "") << single;
	}
}

} // namespace

// The terrain programs: families of variants of a few effect files, keyed by
// a 128-bit variant in which each effect's flag set owns one byte, and one
// define table shared by all of them. The setup fills a program table per
// flag set and finds the single programs of the renderer's passes.
#include <mutex>
#include <shared_mutex>

#include "BT/device/reRenderDevice.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/terrain/btTerrainRender.h"

namespace BT {

namespace {

// The SHADOW_BIAS text is the name of the shadow-bias kind "Terrain".
// RT_COUNT "0" matches every program whose byte 0 is 0, not only the mask
// programs: the shaders see it.
constexpr ShaderDefine kTerrainDefineTable[] = {
	{"RT_COUNT", {0x0, 0}, {0x3, 0}, "0"},
	{"RT_COUNT", {0x1, 0}, {0x3, 0}, "1"},
	{"RT_COUNT", {0x2, 0}, {0x3, 0}, "2"},
	{"RT_COUNT", {0x3, 0}, {0x3, 0}, "3"},
	{"SHOW_HEIGHT", {0x400, 0}, {0x400, 0}, nullptr},
	{"SAMPLE_SPIRAL", {0x100, 0}, {0x300, 0}, nullptr},
	{"SAMPLE_BLUR", {0x200, 0}, {0x300, 0}, nullptr},
	{"COLORIZATION_BC_ROUGHNESS", {0x800, 0}, {0x800, 0}, nullptr},
	{"PASS_DEPTH_ONLY", {0x10000, 0}, {0x10000, 0}, nullptr},
	{"SHADOW_BIAS", {0x10000, 0}, {0x10000, 0}, "Terrain"},
	{"DEBUG_TEXTURES", {0x20000, 0}, {0x20000, 0}, nullptr},
	{"MOTION_VECTORS", {0x40000, 0}, {0x40000, 0}, nullptr},
	{"SI", {0x1000000, 0}, {0x1000000, 0}, nullptr},
	{"MIRRORED", {0x2000000, 0}, {0x2000000, 0}, nullptr},
	{"COLORIZATION_BC_ROUGHNESS", {0x4000000, 0}, {0x4000000, 0}, nullptr},
	{"BC", {0x100000000, 0}, {0x300000000, 0}, "1"},
	{"BC", {0x200000000, 0}, {0x300000000, 0}, "4"},
	{"BC", {0x300000000, 0}, {0x300000000, 0}, "5"},
	{"LOW_QUALITY", {0x400000000, 0}, {0x400000000, 0}, nullptr},
	{"HORIZONTAL", {0x10000000000, 0}, {0x30000000000, 0}, nullptr},
	{"VERTICAL", {0x20000000000, 0}, {0x30000000000, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};

bool TerrainShadersSkipNone(uint32_t) { return false; }
// Bits 0 and 1 pick the sampling define, SAMPLE_SPIRAL or SAMPLE_BLUR, and exactly one must be
// set. Bits 2 and 3 are free, so 1, 2, 5, 6, 9, 10, 13 and 14 are built. The bake draws with 9,
// which byte 1 turns into 0x900: SAMPLE_SPIRAL with COLORIZATION_BC_ROUGHNESS.
bool TerrainShadersSkipSplat(uint32_t v) { return (v & 3) == 0 || (v & 3) == 3; }
// The low two bits select the BC define and 0 has none, so entries 0 and 4 stay null. SplatChunk
// indexes with quality | bc for bc 1 to 3 and does not reach them.
bool TerrainShadersSkipCompression(uint32_t v) { return (v & 3) == 0; }
// Leaves 1 for HORIZONTAL and 2 for VERTICAL; neither and both are skipped.
bool TerrainShadersSkipBlur(uint32_t v) { return v == 0 || v == 3; }

const ShaderSetProviderToken s_terrainShaderSet = RegisterShaderSetProvider(TerrainShaderSetProvider);

// Null without a device or its shader cache, so programs must be created after both exist. The
// neutral state carries no mesh layout; DecalProgram asks again with the mesh's own.
ProgramHandle* TerrainShadersGetProgram(const ProgramKey& key)
{
	RenderDevice* device = g_RenderDevice.load();
	ShaderCache* cache = device ? device->m_shaderCache : nullptr;
	return cache ? cache->GetProgram(key, NeutralRenderStateKey()) : nullptr;
}

} // namespace

// The byte given here must agree with the masks in the define table: Terrain.fx in byte 2 turns
// variant 1 into 0x10000, PASS_DEPTH_ONLY. A count may not exceed 256, or a variant would run into
// the next set's byte.
const TTerrainFlagSet BuildSplatShaderFlags{"TerrainSplatMask.fx", 0, 4, TerrainShadersSkipNone};
const TTerrainFlagSet SplatShaderFlags{"TerrainSplat.fx", 1, 16, TerrainShadersSkipSplat};
const TTerrainFlagSet TerrainShaderFlags{"Terrain.fx", 2, 8, TerrainShadersSkipNone};
const TTerrainFlagSet DecalShaderFlags{"TerrainSplatDecal.fx", 3, 8, TerrainShadersSkipNone};
const TTerrainFlagSet CompressionShaderFlags{"TerrainCompressChunk.fx", 4, 8, TerrainShadersSkipCompression};
const TTerrainFlagSet SplatBlurShaderFlags{"TerrainBlur.fx", 5, 4, TerrainShadersSkipBlur};

const ShaderDefine* TerrainDefines() { return kTerrainDefineTable; }

void TerrainShaderSetProvider(ShaderRegistry& registry)
{
	for (const char* effect : kTerrainShaderSet)
		registry.Insert(MOR::StrID(effect), kTerrainDefineTable);
}

void TerrainVariant(const TTerrainFlagSet& set, uint32_t v, uint64_t (&variant)[2])
{
	// Each word is guarded because shifting a 64-bit value by 64 or more, or by a negative amount,
	// is undefined. Compression variant 5 in byte 4 gives 5 << 32 = 0x500000000, which matches BC
	// "1" and LOW_QUALITY.
	const int32_t shift = 8 * set.m_byte;
	variant[0] = shift < 64 ? uint64_t(v) << shift : 0;
	variant[1] = shift >= 64 ? uint64_t(v) << (shift - 64) : 0;
}

void TerrainRenderer::BuildVariantTable(const TTerrainFlagSet& set, TTerrainProgramTable& table)
{
	// Full length even with skipped variants, so the variant itself is the index; gaps hold null.
	table.m_entries.assign(size_t(set.m_count), nullptr);
	for (int32_t v = 0; v < set.m_count; ++v) {
		if (set.m_skip(uint32_t(v)))
			continue;
		ProgramKey key;
		TerrainVariant(set, uint32_t(v), key.flags);
		key.defines = kTerrainDefineTable;
		key.name = MOR::StrID(set.m_effect);
		table.m_entries[size_t(v)] = TerrainShadersGetProgram(key);
	}
}

void TerrainRenderer::CreatePrograms()
{
	BuildVariantTable(TerrainShaderFlags, m_terrainPrograms);
	BuildVariantTable(DecalShaderFlags, m_decalPrograms);
	BuildVariantTable(SplatShaderFlags, m_splatPrograms);
	BuildVariantTable(SplatBlurShaderFlags, m_blurPrograms);
	BuildVariantTable(BuildSplatShaderFlags, m_buildSplatPrograms);
	BuildVariantTable(CompressionShaderFlags, m_compressionPrograms);
	// For effects without variants: only the name is set, and the rest of the key keeps its
	// defaults.
	const auto single = [](const char* effect) {
		ProgramKey key;
		key.name = MOR::StrID(effect);
		return TerrainShadersGetProgram(key);
	};
	m_fillIndexProgram = single("FillIndexTexture.fx");
	m_normalMapProgram = single("TerrainNormalMap.fx");
	m_normalMipProgram = single("TerrainNormalMapMip.fx");
	// Used by SplatChunk when the masks are drawn rather than computed.
	m_maskRectProgram = single("TerrainMaskRect.fx");
}

} // namespace BT

/*
 * Turns an emitter's render settings into the flag word that picks a variant of the particle
 * shader, and holds the define table that word is matched against. GetParticleShaderFlags sets the
 * bits; a row of the table adds its define when the masked word equals the row's value, so the bit
 * layout and the rows have to change together. Static objects at the end hand the table to the
 * shader registry and the functions to Lua, where scripts can ask for the shader texts of all
 * systems or of a named one.
 */
#include "BT/particles/btParRenderer.h"

#include "BT/lighting/btDeferred.h"
#include "BT/particles/btParticleDrawing.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

VEX::LuaInt ParticlesShowOverdraw("bt.ParticlesShowOverdraw", 0);
VEX::LuaInt TrimParticles("bt.TrimParticles", 0);
VEX::LuaInt ParticlesStackVBMem("bt.ParticlesStackVBMem", 0xFC400);
VEX::LuaInt ParticlesStreamingPriority("bt.ParticlesStreamingPriority", 1000);

const std::vector<float> g_DefaultParticleOutline = {0, 1, 1, 1, 1, 0, 0, 0};
std::mutex g_OutlineLock;

const MOR::StrID g_ParticleShaderName("Particle.fx");

namespace {

// Selected when (word & mask) == value; only the low 64 bits are used.
const ShaderDefine kParticleShaderDefines[] = {
	{"BBLEND", {1, 0}, {0x7, 0}, nullptr},
	{"BADD", {2, 0}, {0x7, 0}, nullptr},
	{"BADDLIGHT", {3, 0}, {0x7, 0}, nullptr},
	{"BEXP", {4, 0}, {0x7, 0}, nullptr},
	{"BPREMUL", {5, 0}, {0x7, 0}, nullptr},
	{"BOVERLAY", {6, 0}, {0x7, 0}, nullptr},
	{"SOFT", {0x8, 0}, {0x1008, 0}, nullptr},
	{"NORMAL_MAP", {0x10, 0}, {0x10, 0}, nullptr},
	{"SPECULAR", {0x30, 0}, {0xC30, 0}, nullptr},
	{"ALPHA_TEX", {0x40, 0}, {0x40, 0}, nullptr},
	{"SHADOW", {0x90, 0}, {0xC90, 0}, nullptr},
	{"DISTORTION", {0x100, 0}, {0x100, 0}, nullptr},
	{"VIEW_DEPENDENT_OPACITY", {0x200, 0}, {0x1200, 0}, nullptr},
	{"NORMAL_AS_FLOW_MAP", {0x410, 0}, {0xC10, 0}, nullptr},
	{"NORMAL_TO_DISTORTION", {0x810, 0}, {0xC10, 0}, nullptr},
	{"DECAL", {0x1000, 0}, {0x1008, 0}, nullptr},
	{"POST_LIGHTING", {0x2000, 0}, {0x2000, 0}, nullptr},
	{"Z_DISABLE", {0x4000, 0}, {0x4000, 0}, nullptr},
	{"USE_BILINEAR_SAMPLER", {0x8000, 0}, {0x8000, 0}, nullptr},
	{"VOLUME_VISIBLITY", {0x10000, 0}, {0x10000, 0}, nullptr},
	{"MOTION_VECTORS", {0x20000, 0}, {0x20000, 0}, nullptr},
	{nullptr, {0, 0}, {0, 0}, nullptr},
};
// Counts the closing row: 21 defines and the terminator. A new define has to raise this number
// too.
static_assert(std::size(kParticleShaderDefines) == 22);

// m_shader → the blend bits of the word.
constexpr uint32_t kParticleBlendOfShader[8] = {0, 1, 2, 3, 5, 5, 6, 4};

int l_GetAllPossibleParticleShaders(lua_State* L)
{
	std::set<std::string> texts = GetAllPossibleParticleShaderTexts();
	return LuaPushStringSet(L, texts);
}

// No argument error is reported: anything but a text or a number, or a name
// that no definition has, gives no value.
int l_GetShadersForParSystem(lua_State* L)
{
	const int type = lua_type(L, 1);
	// The type is tested first because lua_tostring also turns a number into a text in place;
	// other types leave here without a value.
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return 0;
	const char* name = lua_tostring(L, 1);
	if (!name || !*name)
		return 0;
	std::set<std::string> texts;
	if (!GetParticleShaderTextsOf(MOR::StrID(name), texts))
		return 0;
	return LuaPushStringSet(L, texts);
}

void RegisterParRendererFunctions(lua_State* L)
{
	lua_register(L, "GetAllPossibleParticleShaders", l_GetAllPossibleParticleShaders);
	lua_register(L, "GetShadersForParSystem", l_GetShadersForParSystem);
	VEX::LuaGetGlobalTable(L, "const");
	lua_createtable(L, 5, 0);
	// Lua arrays start at 1, so name i goes to slot i + 1. lua_rawseti pops the text, which leaves
	// the new table on top for the next round and for lua_setfield.
	for (int i = 0; i < 5; ++i) {
		lua_pushstring(L, Particles::kDecalGroupNames[i]);
		lua_rawseti(L, -2, i + 1);
	}
	lua_setfield(L, -2, "DecalGroups");
	lua_pop(L, 1);
}

} // namespace

const ShaderDefine* GetParticleShaderDefines()
{
	return kParticleShaderDefines;
}

// Some bits count only in combination, which the table's masks decide. With normal map, shadow and
// flow map the word holds 0x490: NORMAL_MAP and NORMAL_AS_FLOW_MAP match, but SHADOW does not,
// since 0x490 & 0xC90 is not 0x90. Likewise the roughness bit without a normal map adds no define.
uint32_t GetParticleShaderFlags(const Particles::EmitterRenderSettings& s, const ParticleShaderContext& context)
{
	using namespace Particles;
	const uint32_t rf = s.m_renderFlags;
	// The mask keeps the index inside the eight entries. Values 4 and 5 share BPREMUL, 7 gives
	// BEXP, and 0 leaves the blend bits clear, so no blend define is chosen.
	uint32_t w = kParticleBlendOfShader[uint32_t(s.m_shader) & 7];
	if (s.m_nearSoftness > 0 || s.m_farSoftness > 0)
		w |= kParShaderSoft;
	if (s.m_normalMap)
		w |= kParShaderNormalMap;
	if (s.m_matRoughness < 100)
		w |= kParShaderRough;
	if (context.singleChannelTexture)
		w |= kParShaderAlphaTexture;
	if ((rf & kRenderReceiveShadow) && context.shadows)
		w |= kParShaderShadow;
	if (rf & kRenderDistortion)
		w |= kParShaderDistortion;
	if (s.m_viewDependentOpacity > 0)
		w |= kParShaderViewOpacity;
	if (rf & kRenderNormalAsFlowMap)
		w |= kParShaderFlowMap;
	if (rf & kRenderNormalToDistortion)
		w |= kParShaderNormalToDistortion;
	if (rf & kRenderDecal) {
		// A soft decal is neither.
		if (w & kParShaderSoft)
			w &= ~kParShaderSoft;
		else
			w |= kParShaderDecal;
	}
	if (context.postLighting)
		w |= kParShaderPostLighting;
	if (rf & kRenderNoDepthTest)
		w |= kParShaderNoDepth;
	if (rf & kRenderBilinear)
		w |= kParShaderBilinear;
	// Set unless both the interior and the exterior flag are on; an emitter with neither flag gets
	// the bit as well.
	if ((rf & (kRenderInterior | kRenderExterior)) != (kRenderInterior | kRenderExterior))
		w |= kParShaderVolumeVisibility;
	if (context.upscaler)
		w |= kParShaderUpscaler;
	return w;
}

VEX::LuaInt TrackParticleTimes("bt.TrackParticleTimes", 0);
VEX::LuaInt TrackParticleFrameThreshold("bt.TrackParticleFrameThreshold", 8000);
VEX::LuaInt TrackParticleStepThreshold("bt.TrackParticleStepThreshold", 700);

namespace {

VEX::LuaModuleRegistration s_parRendererRegistration("ParRenderer", RegisterParRendererFunctions);

// The callback reads g_ParticleShaderName, which is defined earlier in this file and so is
// constructed before this registration runs.
const ShaderSetProviderToken s_parRendererShaders = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	registry.Insert(g_ParticleShaderName, kParticleShaderDefines);
});

} // namespace

} // namespace BT

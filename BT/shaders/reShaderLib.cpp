/*
 * Turns the bits of a material's flag word into preprocessor defines for the mesh effects, and
 * trims that word to suit the effect being drawn. A static registration puts
 * RegisterMaterialDefines on a callback list; BindMaterialDefines runs the list, which fills a
 * shared table and a list of effects, then enters those effects in the registry with a pointer to
 * the table's first entry. That order matters, because an insertion can move the table's storage.
 * AdjustRenderStateForPass does not touch the tables and relies only on the interned effect ids.
 */
#include "BT/shaders/reShaderLib.h"

#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"

#include <array>
#include <initializer_list>
#include <iterator>

namespace BT {

namespace {

constexpr uint64_t Bit(int n) { return uint64_t(1) << n; }
// Bits first to last.
constexpr uint64_t Bits(int first, int last) { return (~uint64_t(0) >> (63 - last + first)) << first; }
constexpr uint64_t BitList(std::initializer_list<int> bits)
{
	uint64_t mask = 0;
	for (int n : bits)
		mask |= Bit(n);
	return mask;
}

// Entries of word 0; word 1 is neither matched nor masked.
constexpr ShaderDefine On(const char* name, int bit, const char* value = nullptr)
{
	return {name, {Bit(bit), 0}, {Bit(bit), 0}, value};
}
// The mask spans the whole range, so an entry matches on the exact number and not on shared bits:
// BADD holds 2 << 39 under the mask 0xF << 39, and blend type 3 does not match it. The number must
// fit the range, or it would spill into bits outside the mask.
constexpr ShaderDefine Field(const char* name, int first, int last, uint64_t number, const char* value = nullptr)
{
	return {name, {number << first, 0}, {Bits(first, last), 0}, value};
}
// The wind defines: the wind bit together with a vertex-noise number.
constexpr ShaderDefine Wind(const char* name, uint64_t noise)
{
	// The shift binds tighter than the or, so the noise number lands in bits 43-44 beside bit 58.
	// With noise 1 and bit 58 set, STATIC_WARP and VFCOLOR_WARPWEIGHTS both match, as the latter's
	// mask leaves bit 58 out.
	return {name, {Bit(58) | noise << 43, 0}, {Bit(58) | Bits(43, 44), 0}, nullptr};
}

// In table order, which is the order the defines are written in.
constexpr ShaderDefine kMaterialDefines[] = {
	On("BASECOLOR_MAP", 0),
	On("RM_MAP", 2),
	On("NORMAL_MAP", 1),
	On("AO_MAP", 3),
	On("SI_MAP", 5),
	On("SPECIAL_MAP", 6),
	On("AO_MAP", 7, "2"),
	On("SI_MAP", 8, "2"),
	On("SPECIAL_MAP", 10, "2"),
	On("TEXANIM", 22),
	On("DISTORTION", 24),
	Field("BBLEND", 39, 42, 1),
	Field("BADD", 39, 42, 2),
	Field("BADDLIGHT", 39, 42, 3),
	Field("BPREMUL", 39, 42, 4),
	Field("BGLASS", 39, 42, 5),
	Field("BEXP", 39, 42, 7),
	Field("BOVERLAY", 39, 42, 6),
	Field("BSKYOBJECT", 39, 42, 8),
	On("ANIMATED_TEXTURE", 13),
	On("DEPTH_SOFTNESS", 14),
	On("TWO_SIDED_SHADING", 15),
	On("TRANSLUCENCY", 23),
	On("VIEW_DEPENDENT_OPACITY", 16),
	On("ALPHA_TEST", 17),
	On("SSS", 11),
	On("HAIR", 18),
	On("VFCOLOR_AO", 21),
	On("VFCOLOR_NIGHTEMISSIVE", 29),
	On("VFCOLOR_DIRTYNESS", 35),
	Field("VFCOLOR_WARPWEIGHTS", 43, 44, 1),
	On("VFCOLOR_DEPOSITION", 12),
	On("TRIPLANAR", 20),
	On("WATER1", 25),
	On("WATER2", 26),
	On("UI_ELEMENT", 27),
	On("WRITE_BC", 30),
	On("WRITE_NM", 31),
	On("WRITE_RM", 32),
	On("WRITE_SI", 33),
	On("COLORIZATION_MAP", 4),
	On("BLEND_MATERIALS", 34),
	On("TERRAIN_DISTORTED_MESH", 60),
	On("SHADOW", 52),
	On("LIGHT_SHADOW", 52),
	On("TERRAIN_DEPOSITION", 61),
	On("DEPOSITION", 54),
	On("MOTION_VECTORS", 55),
	On("MOTION_TRANSFORM", 57),
	On("DISCARDABLE", 53),
	On("NO_DEPTH_TEST", 56),
	Wind("STATIC_WARP", 1),
	Wind("GRASS_WIND", 2),
	Wind("VEGETATION_WIND", 3),
	Field("NUM_BONES", 45, 47, 1, "1"),
	Field("NUM_BONES", 45, 47, 2, "2"),
	Field("NUM_BONES", 45, 47, 3, "3"),
	Field("NUM_BONES", 45, 47, 4, "4"),
	Field("SHADOW_BIAS", 48, 50, 1, "Small"),
	Field("SHADOW_BIAS", 48, 50, 2, "Medium"),
	Field("SHADOW_BIAS", 48, 50, 3, "Large"),
	Field("SHADOW_BIAS", 48, 50, 4, "LowSlope"),
	On("TANGENT_SPACE", 51),
};
static_assert(std::size(kMaterialDefines) == 63);

// The mesh effects, in the order they join the effect list.
constexpr const char* kMeshEffects[] = {
	"MeshShader.fx", "MeshDepthOnly.fx", "Construction.fx",    "ObjectMarking.fx",
	"DL_Mesh.fx",    "DL_Decal.fx",      "DL_SkinnedDecal.fx", "WaterObj.fx",
};

// Indexes kMeshEffects and the ids made from it, so the two orders must agree; the assertion below
// checks only that the counts do.
enum EMeshEffect : uint32_t {
	EffectMeshShader,
	EffectMeshDepthOnly,
	EffectConstruction,
	EffectObjectMarking,
	EffectDLMesh,
	EffectDLDecal,
	EffectDLSkinnedDecal,
	EffectWaterObj,
	kMeshEffectCount,
};
static_assert(std::size(kMeshEffects) == kMeshEffectCount);

// Interned on first use, so any caller finds them made.
const MOR::StrID* MeshEffectIds()
{
	// A function-local static is built once even when several threads arrive together, and it
	// lives until program exit, so the returned pointer stays valid.
	static const auto ids = [] {
		std::array<MOR::StrID, kMeshEffectCount> made;
		for (uint32_t i = 0; i < kMeshEffectCount; ++i)
			made[i] = MOR::StrID(kMeshEffects[i]);
		return made;
	}();
	return ids.data();
}

constexpr uint64_t kShadowBias = Bits(48, 50);
constexpr uint64_t kAlphaTested = Bit(0) | Bit(17); // base colour map and alpha test

// What the depth-only and marking effects keep: the base colour map and the
// texture animation bits only for alpha-tested materials.
constexpr uint64_t kDepthOnlyAlphaTested = BitList({0, 13, 15, 17, 21, 22, 29, 35, 53, 58, 60, 62, 63}) | Bits(43, 50);
// Lacks bits 0, 13, 17 and 22 of the alpha-tested mask. Both keep the bone class and shadow bias
// through bits 43-50, and neither keeps 55 or 57, so motion vectors are cleared.
constexpr uint64_t kDepthOnly = BitList({15, 21, 29, 35, 53, 58, 60, 62, 63}) | Bits(43, 50);
// Keeps bit 55 but not 57, which AdjustRenderStateForPass sets again from 55. Ending the range at
// 47 drops the shadow bias.
constexpr uint64_t kConstruction = BitList({51, 53, 55, 58, 60, 62, 63}) | Bits(43, 47);
constexpr uint64_t kMarkingAlphaTested = BitList({0, 13, 15, 17, 22, 51, 53, 58, 60, 62, 63}) | Bits(43, 47);
constexpr uint64_t kMarking = BitList({15, 51, 53, 58, 60, 62, 63}) | Bits(43, 47);
static_assert(kDepthOnlyAlphaTested == 0xD427F8082062A001 && kDepthOnly == 0xD427F80820208000);
static_assert(kConstruction == 0xD4A8F80000000000);
static_assert(kMarkingAlphaTested == 0xD428F8000042A001 && kMarking == 0xD428F80000008000);

const VEX::CallbackRegistration<VEX::VoidCallback> s_reShaderLibRegistration(VEX::ShaderLibOptionCallbacks,
																			  "reShaderLib", RegisterMaterialDefines);

} // namespace

std::vector<ShaderDefine>& GetDefaultProgramStates()
{
	// Starts with the terminator in place, so inserting at end() - 1 is valid from the first
	// registration on.
	static std::vector<ShaderDefine> table(1, ShaderDefine{});
	return table;
}

std::vector<MOR::StrID>& GetDefaultProgramShaders()
{
	static std::vector<MOR::StrID> effects;
	return effects;
}

void RegisterMaterialDefines()
{
	std::vector<ShaderDefine>& table = GetDefaultProgramStates();
	table.insert(table.end() - 1, std::begin(kMaterialDefines), std::end(kMaterialDefines));
	const MOR::StrID* ids = MeshEffectIds();
	GetDefaultProgramShaders().insert(GetDefaultProgramShaders().end(), ids, ids + kMeshEffectCount);
}

void BindMaterialDefines(ShaderRegistry& registry)
{
	VEX::ShaderLibOptionCallbacks.FireAndClear();
	// Taken after the callbacks have run, since a later insertion could reallocate the vector and
	// leave this pointer dangling.
	const ShaderDefine* table = GetDefaultProgramStates().data();
	std::vector<MOR::StrID>& effects = GetDefaultProgramShaders();
	for (MOR::StrID effect : effects)
		registry.Insert(effect, table);
	// The swap gives the storage back, where clear() would keep the capacity.
	std::vector<MOR::StrID>().swap(effects);
}

void AdjustRenderStateForPass(uint64_t& flags, MOR::StrID effect)
{
	uint64_t f = flags;
	// A motion transform without motion vectors has nothing to write to.
	if (!(f & Bit(55)))
		f &= ~Bit(57);
	const MOR::StrID* ids = MeshEffectIds();
	if (effect == ids[EffectDLMesh]) {
		f &= ~kShadowBias;
		// Bit 59 decides whether bit 28 survives, so it has to be read before the next statement
		// clears it.
		if (!(f & Bit(59)))
			f &= ~Bit(28);
		f &= ~(Bit(52) | Bit(56) | Bit(59));
	} else if (effect == ids[EffectMeshShader]) {
		f &= ~kShadowBias;
		if (f & Bit(27))
			f &= ~(Bit(55) | Bit(57));
	} else if (effect == ids[EffectMeshDepthOnly]) {
		// Bits 0 and 17 must both be set to count as alpha-tested. Bit 17 alone selects the
		// smaller mask, which then removes bit 17 as well.
		f &= (f & kAlphaTested) == kAlphaTested ? kDepthOnlyAlphaTested : kDepthOnly;
	} else if (effect == ids[EffectDLDecal] || effect == ids[EffectDLSkinnedDecal]) {
		f &= ~(Bit(34) | Bit(52) | Bit(53) | Bit(56) | Bit(60));
		if (effect == ids[EffectDLSkinnedDecal])
			f &= ~Bit(57);
		f &= ~kShadowBias;
	} else if (effect == ids[EffectWaterObj]) {
		// Clearing 56-61 takes bit 57 along, and the test below brings it back when motion vectors
		// are on: a word with 55 but not 57 leaves with both.
		f &= ~(Bit(34) | Bit(53) | Bit(54) | Bits(56, 61));
		if (f & Bit(55))
			f |= Bit(57);
		f &= ~kShadowBias;
	} else if (effect == ids[EffectConstruction]) {
		f &= kConstruction;
		if (f & Bit(55))
			f |= Bit(57);
	} else if (effect == ids[EffectObjectMarking]) {
		f &= (f & kAlphaTested) == kAlphaTested ? kMarkingAlphaTested : kMarking;
	}
	// An effect that matches no branch gets just the motion-transform step.
	flags = f;
}

} // namespace BT

/*
 * Packs a program's render-state pairs into a PipelineStateDesc and turns that into a Direct3D 12
 * pipeline object. BuildD3D12PipelineState drives the path: BuildPipelineState applies the pairs
 * in source order, then the key's overrides, then settles depth format, bias, vertex layout and
 * write masks. BuildGraphicsPipelineDesc then translates the packed keyword numbers into Direct3D
 * enum values through the small tables below. ApplyPair switches on ids that are positions in the
 * key list of btRenderState.cpp, so the two must change together. ShadowBiasTable is read while
 * pairs are applied, so it has to be filled before the programs that name a bias class are built.
 */
#include "BT/shaders/btPipelineState.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/resources/reVertexAttr.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/images/crDataFormat.h"
#include "lua.hpp"

namespace BT {

ShadowBias ShadowBiasTable[7] = {};

void ReadShadowBias(lua_State* L, ShadowBias (&table)[7])
{
	// Index i picks both the name here and the row of the table, and ApplyPair finds a row by its
	// position in kShadowBiasClasses, so both lists must keep the same order.
	static const char* const kClasses[7] = {"Disable", "Small", "Medium", "Large", "LowSlope", "Terrain", "Billboard"};
	const int top = lua_gettop(L);
	// The global lands at stack index top + 1, a class entry at top + 2 and a number above it. The
	// absolute indices below count on each level being popped before the next is pushed.
	if (lua_getglobal(L, "ShadowBias") == LUA_TTABLE) {
		for (int i = 0; i < 7; ++i) {
			if (lua_getfield(L, top + 1, kClasses[i]) == LUA_TTABLE) {
				float* fields[3] = {&table[i].clamp, &table[i].slope, &table[i].offset};
				const char* names[3] = {"clamp", "slope", "offset"};
				for (int f = 0; f < 3; ++f) {
					// lua_getfield returns the type of the pushed value, so a numeric string such
					// as "0.5" is not taken as a number and the old value stays.
					if (lua_getfield(L, top + 2, names[f]) == LUA_TNUMBER)
						*fields[f] = float(lua_tonumber(L, -1));
					// The field is pushed whatever its type, so it is popped whether or not it was
					// used.
					lua_pop(L, 1);
				}
			}
			lua_pop(L, 1);
		}
	}
	// Also drops the global itself, which is on the stack even when it is not a table.
	lua_settop(L, top);
}

// NaN marks a bias as unset because every ordinary number, 0 included, is a possible override. The
// three fields get the same NaN bits in each new key, and the 56 bytes hold no padding, which is
// what lets operator== compare with memcmp.
RenderStateKey::RenderStateKey()
	: depthBiasClamp(std::numeric_limits<float>::quiet_NaN()),
	  depthBiasSlope(std::numeric_limits<float>::quiet_NaN()),
	  depthBiasOffset(std::numeric_limits<float>::quiet_NaN())
{
}

// Keys are compared by their bytes: an unset bias is a NaN, equal to itself.
bool operator==(const RenderStateKey& a, const RenderStateKey& b) { return memcmp(&a, &b, sizeof a) == 0; }

const RenderStateKey& NeutralRenderStateKey()
{
	// Built on the first call and shared from then on; the language makes that first
	// initialisation thread-safe.
	static const RenderStateKey neutral;
	return neutral;
}

namespace {

// Indexed by topology id, the number of the topology keyword: id 0, TriangleList, gives 4, and id
// 4, PointList, gives 1. kTopologyTypes uses the same index for the coarser point, line or
// triangle class that a pipeline is created with.
constexpr uint32_t kTopologies[9] = {4, 5, 2, 3, 1, 12, 13, 10, 11};
constexpr int32_t kTopologyTypes[9] = {3, 3, 2, 2, 1, 3, 3, 2, 2};
// Indexed by the comparison keyword's number: Less is 4 and gives 2, D3D12_COMPARISON_FUNC_LESS.
// Entry 0 is Always, so a zeroed comparison passes.
constexpr int32_t kComparisons[8] = {8, 1, 3, 6, 2, 4, 5, 7};
// Keyword order differs from Direct3D's: IncrSat is 6 and gives 4, while Incr is 4 and gives 7,
// the wrapping form.
constexpr int32_t kStencilOps[8] = {1, 2, 3, 6, 7, 8, 4, 5};
// "ConstAlpha" (12) is the constant blend factor itself, as "ConstColor" is.
constexpr int32_t kBlendFactors[15] = {2, 1, 3, 4, 9, 10, 5, 6, 7, 8, 14, 15, 14, 15, 11};
constexpr int32_t kBlendOps[5] = {1, 2, 3, 4, 5};
// None, Back, Front become 1, 3, 2, as Direct3D numbers front before back.
constexpr int32_t kCullModes[3] = {1, 3, 2};
constexpr int32_t kFillModes[3] = {3, 2, 3};

// Values outside a table give 0, which the device refuses where it matters.
template <typename T, size_t N>
T Lookup(const int32_t (&table)[N], uint32_t value)
{
	return T(value < N ? table[value] : 0);
}

constexpr const char* kShadowBiasClasses[7] = {"Disable", "Small", "Medium", "Large", "LowSlope", "Terrain",
											   "Billboard"};

// Replaces one field and leaves the rest of the word alone. A value too wide for the field loses
// its high bits instead of spilling into the neighbour: shift 24 with 7 bits gives the mask
// 0x7F000000. The field must be narrower than 32 bits, or the shift that builds the mask is
// undefined.
void SetBits(uint32_t& word, uint32_t shift, uint32_t bits, uint32_t value)
{
	const uint32_t mask = ((1u << bits) - 1) << shift;
	word = (word & ~mask) | ((value << shift) & mask);
}

uint32_t Bits(uint32_t word, uint32_t shift, uint32_t bits) { return (word >> shift) & ((1u << bits) - 1); }

void SetByte(uint32_t& word, uint32_t byte, uint32_t value) { SetBits(word, byte * 8, 8, value); }

// Blend word fields.
constexpr uint32_t kColourSrc = 1, kColourDst = 6, kColourOp = 11, kAlphaSrc = 14, kAlphaDst = 19, kAlphaOp = 24;

// A negative target writes the field in all eight words, otherwise just in that target's word. A
// general statement after a per-target one therefore overwrites it.
void SetBlend(PipelineStateDesc& s, int target, uint32_t shift, uint32_t bits, uint32_t value)
{
	for (int i = 0; i < 8; ++i)
		if (target < 0 || i == target)
			SetBits(s.blend[i], shift, bits, value);
}

// The offset comes straight from a pair's value, so it is checked against the pool first. Null
// makes the name searches in ApplyPair find nothing.
const char* PoolText(const ProgramDescription& desc, uint32_t offset)
{
	return offset < desc.strings.Buffer().size() ? desc.strings.Text(offset) : nullptr;
}

// The ids are tested in rising order, so each "id <=" test relies on the branches above having
// taken the lower ids. Pairs that write the same field overwrite each other, the last one winning.
// Ids with no branch are accepted without effect; the one failure is a slot layout name that is
// not known.
bool ApplyPair(PipelineStateDesc& s, D3D12ShaderProgram& program, const ProgramDescription& desc,
			   const RenderStatePair& pair)
{
	const uint32_t id = pair.id, v = pair.value;
	const uint8_t low = uint8_t(v);
	// Part 0 is the reference, 1 the read mask, 2 the write mask. Just the low 8 bits of the value
	// are stored, so the upper bits of the wider field become 0: a reference of -1 is stored as
	// 255, not as the unset 0x3FFF.
	const auto stencilPart = [&](uint32_t& word, uint32_t part) {
		if (part == 0)
			SetBits(word, 0, 14, low);
		else
			SetBits(word, part == 1 ? kStencilReadShift : kStencilWriteShift, 9, low);
	};
	if (id == 0)
		SetByte(s.depth, 1, v != 0);
	else if (id == 1)
		SetByte(s.depth, 0, v);
	else if (id == 2)
		SetByte(s.depth, 2, v != 0);
	else if (id == 3)
		SetBits(s.depth, 24, 7, v);
	else if (id == 4)
		s.stencilEnable = v != 0;
	else if (id == 5)
		s.frontOps[0] = s.backOps[0] = uint8_t(v);
	else if (id <= 8) {
		// Ids 6 to 8 set both faces at once; the front and back forms further down set one. The
		// order of the pairs decides which holds in the end.
		stencilPart(s.frontStencil, id - 6);
		stencilPart(s.backStencil, id - 6);
	} else if (id <= 11)
		s.frontOps[id - 8] = s.backOps[id - 8] = uint8_t(v);
	else if (id == 12)
		s.frontOps[0] = uint8_t(v);
	else if (id <= 15)
		stencilPart(s.frontStencil, id - 13);
	else if (id <= 18)
		s.frontOps[id - 15] = uint8_t(v);
	else if (id == 19)
		s.backOps[0] = uint8_t(v);
	else if (id <= 22)
		stencilPart(s.backStencil, id - 20);
	else if (id <= 25)
		s.backOps[id - 22] = uint8_t(v);
	else if (id == 26)
		SetBlend(s, -1, 0, 1, v != 0);
	else if (id <= 29) {
		// Source and destination are 5 bits wide, so stepping by 5 reaches all three fields: 1, 6,
		// 11 for colour and 14, 19, 24 for alpha. The operation takes 3 bits.
		const uint32_t field = id - 27; // source, destination, operation
		const uint32_t bits = field == 2 ? 3 : 5;
		SetBlend(s, -1, kColourSrc + 5 * field, bits, v);
		SetBlend(s, -1, kAlphaSrc + 5 * field, bits, v);
	} else if (id <= 35) {
		static constexpr uint32_t kShifts[6] = {kColourSrc, kColourDst, kColourOp, kAlphaSrc, kAlphaDst, kAlphaOp};
		const uint32_t field = id - 30;
		SetBlend(s, -1, kShifts[field], field % 3 == 2 ? 3 : 5, v);
	} else if (id <= 115) {
		// Without this flag Direct3D uses the blend entry of target 0 for all targets, and the
		// per-target values would have no effect.
		s.independentBlend = 1;
		if (id <= 43) {
			SetBlend(s, int(id - 36), 0, 1, v != 0);
			return true;
		}
		// Ids 44 to 115 form nine groups of eight targets. Id 86 gives 42 / 8 = group 5 and 42 % 8
		// = target 2; field 5 % 3 = 2 is the operation, and group 5 is colour alone, so it sets
		// the colour operation of target 2.
		const uint32_t group = (id - 44) / 8; // 0-2 both, 3-5 colour, 6-8 alpha
		const int target = int((id - 44) % 8);
		const uint32_t field = group % 3;
		const uint32_t bits = field == 2 ? 3 : 5;
		if (group < 6)
			SetBlend(s, target, kColourSrc + 5 * field, bits, v);
		if (group < 3 || group >= 6)
			SetBlend(s, target, kAlphaSrc + 5 * field, bits, v);
	} else if (id == 116)
		SetByte(s.raster, 0, v);
	else if (id == 117)
		SetByte(s.raster, 2, v == 0);
	else if (id == 118)
		SetBits(s.raster, 24, 2, v);
	else if (id == 119)
		SetBits(s.raster, 26, 3, v != 0);
	else if (id == 120)
		memset(s.writeMask, low, sizeof s.writeMask);
	else if (id <= 128) {
		// Write masks sit in the same per-target entries as the blend state, so a mask of its own
		// needs independent blending as well.
		s.writeMask[id - 121] = low;
		s.independentBlend = 1;
	} else if (id <= 136)
		s.rtFormat[id - 129] = v;
	else if (id == 137)
		SetByte(s.raster, 1, v);
	else if (id == 138)
		s.topology = v;
	else if (id == 139)
		s.depthBiasClamp = std::bit_cast<float>(v);
	else if (id == 140)
		s.depthBiasSlope = std::bit_cast<float>(v);
	else if (id == 141)
		s.depthBiasOffset = std::bit_cast<float>(v);
	else if (id == kStateThreadGroupSizeX)
		SetBits(program.threadGroupSize, 0, 12, v);
	else if (id == kStateThreadGroupSizeX + 1)
		SetBits(program.threadGroupSize, 12, 12, v);
	else if (id == kStateThreadGroupSizeX + 2)
		program.threadGroupSizeZ = uint8_t(v);
	else if (id == 145)
		s.alphaToCoverage = v != 0;
	else if (id == 146) {
		const char* name = PoolText(desc, v);
		// Reset first, so an unknown name fails the build even when an earlier pair had set a
		// valid layout.
		s.slotLayout = -1;
		for (uint32_t layout = 0; name && layout < kSlotsLayoutCount; ++layout)
			if (strcmp(name, SlotsLayoutName(layout)) == 0)
				s.slotLayout = int32_t(layout);
		return s.slotLayout >= 0;
	} else if (id == 147) {
		const char* name = PoolText(desc, v);
		// An unknown class name is ignored and leaves the bias as it was, unlike an unknown slot
		// layout.
		for (size_t c = 0; name && c < std::size(kShadowBiasClasses); ++c)
			if (strcmp(name, kShadowBiasClasses[c]) == 0) {
				// The numbers are taken from the table now, so a pipeline already built keeps its
				// bias when the table changes later. A depth-bias pair that follows still replaces
				// them.
				const ShadowBias& bias = ShadowBiasTable[c];
				s.depthBiasClamp = bias.clamp - bias.offset;
				s.depthBiasSlope = bias.slope;
				s.depthBiasOffset = 0;
			}
	}
	return true;
}

void ApplyStencilKey(uint32_t& word, uint8_t (&ops)[4], uint32_t keyWord, const uint8_t (&keyOps)[4])
{
	// 0x3F01 is the low 14 bits of the unset word 0xFFFFFF01, so that one reference value cannot
	// be asked for through a key.
	if (Bits(keyWord, 0, 14) != 0x3F01)
		SetBits(word, 0, 14, Bits(keyWord, 0, 14));
	// Unset masks are nine set bits, 0x1FF. A full 8-bit mask, 0xFF, has the ninth bit clear and
	// so still counts as an override.
	for (const uint32_t shift : {kStencilReadShift, kStencilWriteShift})
		if (Bits(keyWord, shift, 9) != kStencilPartMask)
			SetBits(word, shift, 9, Bits(keyWord, shift, 9));
	for (int i = 0; i < 4; ++i)
		if (keyOps[i] != 255)
			ops[i] = keyOps[i];
}

// Copies each field that does not hold its unset marker. The marker differs by field: 255, -1, 0,
// NaN or all bits set, matching the defaults of RenderStateKey.
void ApplyKey(PipelineStateDesc& s, const RenderStateKey& key)
{
	if (key.stencilEnable != -1)
		s.stencilEnable = key.stencilEnable != 0;
	ApplyStencilKey(s.frontStencil, s.frontOps, key.frontStencil, key.frontOps);
	ApplyStencilKey(s.backStencil, s.backOps, key.backStencil, key.backOps);
	if (key.depthFunc != 255)
		SetByte(s.depth, 0, key.depthFunc);
	if (key.depthTest != 255)
		SetByte(s.depth, 1, key.depthTest);
	if (key.depthWrite != 255)
		SetByte(s.depth, 2, key.depthWrite);
	// Format 0 means unset here and for the target format below, so a key can replace a format but
	// not remove one.
	if (key.depthFormat & 0x7F)
		SetBits(s.depth, 24, 7, key.depthFormat);
	if (key.targetFormat)
		s.rtFormat[0] = key.targetFormat;
	if (key.cull != 255)
		SetByte(s.raster, 0, key.cull);
	if (key.fill != 255)
		SetByte(s.raster, 1, key.fill);
	if (key.depthClipOff != 255)
		SetByte(s.raster, 2, key.depthClipOff);
	// The default byte, 3 | 7 << 2 = 31, holds both unset markers: winding 3 and conservative 7.
	// Each part can be overridden without the other.
	if (Bits(key.windingConservative, 0, 2) != 3)
		SetBits(s.raster, 24, 2, Bits(key.windingConservative, 0, 2));
	if (Bits(key.windingConservative, 2, 3) != 7)
		SetBits(s.raster, 26, 3, Bits(key.windingConservative, 2, 3));
	// NaN compares unequal to everything, itself included, so the unset test needs isnan.
	if (!std::isnan(key.depthBiasOffset))
		s.depthBiasOffset = key.depthBiasOffset;
	if (!std::isnan(key.depthBiasSlope))
		s.depthBiasSlope = key.depthBiasSlope;
	if (!std::isnan(key.depthBiasClamp))
		s.depthBiasClamp = key.depthBiasClamp;
}

// A format may be a raw number from a pair, so it is range-checked before the lookup; out of range
// gives DXGI_FORMAT_UNKNOWN.
DXGI_FORMAT TypedDxgi(uint32_t format)
{
	return DXGI_FORMAT(format < MOR::kDataFormatCount ? MOR::DataFormatToDXGI(format).m_typed : 0);
}

// A depth view needs a depth format, so the two single-channel formats are mapped to their depth
// forms by hand. Any format not listed gives UNKNOWN, which means no depth buffer.
DXGI_FORMAT DepthStencilDxgi(uint32_t format)
{
	switch (format) {
	case MOR::fmt_float32_c1: return DXGI_FORMAT(40);  // D32_FLOAT
	case MOR::fmt_unorm16_c1: return DXGI_FORMAT(55);  // D16_UNORM
	case MOR::fmt_float_r32_uint_g8:
	case MOR::fmt_unorm_r24_uint_g8: return TypedDxgi(format);
	default: return DXGI_FORMAT_UNKNOWN;
	}
}

D3D12_SHADER_BYTECODE Code(const MOR::RCPtr<MOR::IBlock>& stage)
{
	// Stages are read into memory blocks; one that is not contiguous counts
	// as absent, and the device refuses a pipeline without its stage.
	if (!stage || !stage->GetSize() || !stage->GetPtr())
		return {};
	// The result points into the block and owns nothing, so the description must stay alive until
	// the pipeline has been created.
	return {stage->GetPtr(), size_t(stage->GetSize())};
}

} // namespace

uint32_t TopologyOfId(uint32_t id) { return id < std::size(kTopologies) ? kTopologies[id] : 0; }

// The order of steps matters: pairs, then key, then the fix-ups that depend on the final values.
// On failure the program may already hold the new types, bindings and thread-group size, while its
// stored key and vertex layout are untouched.
bool BuildPipelineState(D3D12ShaderProgram& program, const ProgramDescription& desc, const RenderStateKey& key,
						PipelineStateDesc& s)
{
	// Clears whatever the caller passed in; the slot layout starts at -1, which is how a source
	// that names none is noticed below.
	s = PipelineStateDesc();
	program.types = desc.types;
	program.bindings = desc.bindings;
	for (const RenderStatePair& pair : desc.renderStatePairs)
		if (!ApplyPair(s, program, desc, pair))
			return false;
	if (s.slotLayout < 0)
		return false;
	ApplyKey(s, key);

	// Runs after the key, which can switch depth or stencil on or off. A format nobody uses is
	// dropped, and a test without a format takes the device's depth format, or 0 when there is no
	// device.
	const bool depthOrStencil = Bits(s.depth, 8, 8) || s.stencilEnable;
	if (Bits(s.depth, 24, 7) && !depthOrStencil)
		SetBits(s.depth, 24, 7, 0);
	else if (!Bits(s.depth, 24, 7) && depthOrStencil) {
		const RenderDevice* device = g_RenderDevice.load();
		SetBits(s.depth, 24, 7, device ? uint32_t(device->m_depthFormat) : 0u);
	}

	// The source gives the offset as a fraction, while Direct3D takes whole steps, hence the
	// scale: 0.0001 becomes -6.5536, which the int conversion later cuts to -6. All three bias
	// values change sign here, so key overrides follow the source's sign.
	s.depthBiasOffset = -(s.depthBiasOffset * 65536.0f);
	// Tiny results, and the negative zero that negating 0 gives, become plain 0.
	if (std::fabs(s.depthBiasOffset) <= 0x1p-23f)
		s.depthBiasOffset = 0;
	s.depthBiasSlope = -s.depthBiasSlope;
	s.depthBiasClamp = -s.depthBiasClamp;

	IVertexLayoutRegistry& layouts = GetVertexLayoutRegistry();
	s.vertexLayout = BuildVertexAttributes(desc, layouts);
	// When the two layouts cannot be combined, the source's own layout stays.
	if (key.vertexLayout)
		if (const VertexLayout* combined = layouts.Combine(s.vertexLayout, key.vertexLayout))
			s.vertexLayout = combined;
	if (key.topology != -1)
		s.topology = uint32_t(key.topology);
	// A general write mask fills all eight entries; with a format on target 0 alone, entries 1 to
	// 7 end up 0. This has to follow ApplyKey, which can give target 0 its format.
	for (int i = 0; i < 8; ++i)
		if (!s.rtFormat[i])
			s.writeMask[i] = 0;
	program.stateKey = key;
	program.vertexLayout = s.vertexLayout;
	return true;
}

// Unpacks each target's word. An untouched word of 0 still gives valid enums, ONE for the factors
// and ADD for the operations, with blending off. SrcAlpha is 6 and gives 5, D3D12_BLEND_SRC_ALPHA.
D3D12_BLEND_DESC BuildBlendDesc(const PipelineStateDesc& s)
{
	D3D12_BLEND_DESC blend{};
	blend.AlphaToCoverageEnable = s.alphaToCoverage;
	blend.IndependentBlendEnable = s.independentBlend;
	for (int i = 0; i < 8; ++i) {
		const uint32_t word = s.blend[i];
		D3D12_RENDER_TARGET_BLEND_DESC& target = blend.RenderTarget[i];
		target.BlendEnable = word & 1;
		target.SrcBlend = Lookup<D3D12_BLEND>(kBlendFactors, Bits(word, kColourSrc, 5));
		target.DestBlend = Lookup<D3D12_BLEND>(kBlendFactors, Bits(word, kColourDst, 5));
		target.BlendOp = Lookup<D3D12_BLEND_OP>(kBlendOps, Bits(word, kColourOp, 3));
		target.SrcBlendAlpha = Lookup<D3D12_BLEND>(kBlendFactors, Bits(word, kAlphaSrc, 5));
		target.DestBlendAlpha = Lookup<D3D12_BLEND>(kBlendFactors, Bits(word, kAlphaDst, 5));
		target.BlendOpAlpha = Lookup<D3D12_BLEND_OP>(kBlendOps, Bits(word, kAlphaOp, 3));
		target.RenderTargetWriteMask = s.writeMask[i];
	}
	return blend;
}

D3D12_GRAPHICS_PIPELINE_STATE_DESC BuildGraphicsPipelineDesc(const PipelineStateDesc& s,
															  const ProgramDescription& desc,
															  ID3D12RootSignature* rootSignature,
															  std::vector<D3D12_INPUT_ELEMENT_DESC>& elements)
{
	D3D12_GRAPHICS_PIPELINE_STATE_DESC d{};
	d.pRootSignature = rootSignature;
	d.VS = Code(desc.stages[0]);
	d.HS = Code(desc.stages[1]);
	d.DS = Code(desc.stages[2]);
	d.GS = Code(desc.stages[3]);
	d.PS = Code(desc.stages[4]);
	d.BlendState = BuildBlendDesc(s);
	d.SampleMask = 0xFFFFFFFF;

	D3D12_RASTERIZER_DESC& r = d.RasterizerState;
	r.FillMode = Lookup<D3D12_FILL_MODE>(kFillModes, Bits(s.raster, 8, 8));
	r.CullMode = Lookup<D3D12_CULL_MODE>(kCullModes, Bits(s.raster, 0, 8));
	r.FrontCounterClockwise = Bits(s.raster, 24, 2) == 1;
	// The conversion cuts toward zero, so an offset smaller than one step has no effect.
	r.DepthBias = int32_t(s.depthBiasOffset);
	r.DepthBiasClamp = s.depthBiasClamp;
	r.SlopeScaledDepthBias = s.depthBiasSlope;
	// The stored byte means "clip off", so a state that says nothing keeps depth clipping on.
	r.DepthClipEnable = Bits(s.raster, 16, 8) == 0;
	r.ConservativeRaster = Bits(s.raster, 26, 3) == 1 ? D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON
														: D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;

	D3D12_DEPTH_STENCIL_DESC& ds = d.DepthStencilState;
	ds.DepthEnable = Bits(s.depth, 8, 8);
	ds.DepthWriteMask = Bits(s.depth, 16, 8) == 1 ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
	ds.DepthFunc = Lookup<D3D12_COMPARISON_FUNC>(kComparisons, Bits(s.depth, 0, 8));
	ds.StencilEnable = s.stencilEnable;
	// Direct3D takes one pair of masks for both faces here, and the front face supplies them. The
	// ninth bit of each part is left out.
	ds.StencilReadMask = uint8_t(Bits(s.frontStencil, kStencilReadShift, 8));
	ds.StencilWriteMask = uint8_t(Bits(s.frontStencil, kStencilWriteShift, 8));
	// The packed order is comparison, pass, fail, depth-fail, which is not the order of the
	// Direct3D struct, so fields are set by name. Four zeros give ALWAYS and KEEP.
	const auto face = [](const uint8_t(&ops)[4]) {
		D3D12_DEPTH_STENCILOP_DESC f;
		f.StencilFunc = Lookup<D3D12_COMPARISON_FUNC>(kComparisons, ops[0]);
		f.StencilPassOp = Lookup<D3D12_STENCIL_OP>(kStencilOps, ops[1]);
		f.StencilFailOp = Lookup<D3D12_STENCIL_OP>(kStencilOps, ops[2]);
		f.StencilDepthFailOp = Lookup<D3D12_STENCIL_OP>(kStencilOps, ops[3]);
		return f;
	};
	ds.FrontFace = face(s.frontOps);
	ds.BackFace = face(s.backOps);

	elements.clear();
	if (s.vertexLayout)
		for (uint32_t i = 0; i < s.vertexLayout->m_attrs.size(); ++i) {
			const VertexAttr& a = s.vertexLayout->m_attrs[i];
			// The flag becomes 0 or 1 and serves twice: as the input class, where 1 is per
			// instance, and as the step rate, which must be 0 for per-vertex data.
			const bool instanced = a.flags & kVertexAttrPerInstance;
			elements.push_back({"VA", i, TypedDxgi(a.format), a.stream, uint32_t(a.offset),
								D3D12_INPUT_CLASSIFICATION(instanced),
								UINT(instanced)});
		}
	// Points into the caller's vector, so it is set after the last push_back; changing the vector
	// later would leave it dangling.
	d.InputLayout = {elements.empty() ? nullptr : elements.data(), UINT(elements.size())};
	d.PrimitiveTopologyType = Lookup<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(kTopologyTypes, s.topology);

	// The count is the highest used slot plus one: formats in slots 0 and 2 give 3, with slot 1
	// left UNKNOWN.
	for (UINT i = 0; i < 8; ++i) {
		d.RTVFormats[i] = TypedDxgi(s.rtFormat[i]);
		if (d.RTVFormats[i] != DXGI_FORMAT_UNKNOWN)
			d.NumRenderTargets = i + 1;
	}
	d.DSVFormat = DepthStencilDxgi(Bits(s.depth, 24, 7));
	d.SampleDesc = {1, 0};
	return d;
}

bool BuildD3D12PipelineState(D3D12ShaderProgram& program, const ProgramDescription& desc, const RenderStateKey& key)
{
	PipelineStateDesc state;
	if (!BuildPipelineState(program, desc, key, state))
		return false;
	// The cast gives null both when there is no device and when the device is of another type;
	// either way the build fails.
	auto* device = dynamic_cast<D3D12RenderDevice*>(g_RenderDevice.load());
	if (!device || !device->m_device)
		return false;
	// The index is in range because BuildPipelineState fails unless a known layout name was found.
	ID3D12RootSignature* root = device->m_rootSignatures[state.slotLayout];
	if (!root)
		return false;

	// Code in the compute stage decides the kind of pipeline; the other stages are then ignored.
	const bool compute = Code(desc.stages[5]).BytecodeLength != 0;
	HRESULT hr;
	if (compute) {
		D3D12_COMPUTE_PIPELINE_STATE_DESC d{};
		d.pRootSignature = root;
		d.CS = Code(desc.stages[5]);
		hr = device->m_device->CreateComputePipelineState(&d, IID_PPV_ARGS(&program.pipelineState));
	} else {
		// Declared outside the description that points into it, so the elements are still there
		// when the device reads them.
		std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
		const D3D12_GRAPHICS_PIPELINE_STATE_DESC d = BuildGraphicsPipelineDesc(state, desc, root, elements);
		hr = device->m_device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(&program.pipelineState));
	}
	if (FAILED(hr)) {
		program.pipelineState = nullptr;
		return false;
	}
	program.topology = compute ? 0 : TopologyOfId(state.topology);
	// The reference part is 14 bits wide: the unset 0x3FFF reads as -1.
	program.stencilRef = int32_t(state.frontStencil << 18) >> 18;
	return true;
}

} // namespace BT

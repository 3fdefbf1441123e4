// Pipeline states: a program's fixed-function state comes from the
// render-state pairs of its source, packed into a PipelineStateDesc, with the
// overrides of the render-state key it is loaded for; the packed form then
// becomes the Direct3D 12 description the device compiles.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/shaders/btProgramDescription.h"
#include "platform/d3d12/d3d12.h"

struct lua_State;

namespace BT {

struct VertexLayout;
class D3D12ShaderProgram;

// What a program handle overrides of its source's state. Every field has an
// unset value (those of NeutralRenderStateKey); set fields replace the
// source's value when the program loads.
struct RenderStateKey {
	const VertexLayout* vertexLayout = nullptr;
	int32_t topology = -1;
	uint8_t cull = 255;
	uint8_t fill = 255;
	uint8_t depthClipOff = 255;
	uint8_t windingConservative = 3 | 7 << 2; // bits 0-1 winding, 2-4 conservative
	uint32_t frontStencil = 0xFFFFFF01;       // parts as in PipelineStateDesc
	uint8_t frontOps[4] = {255, 255, 255, 255};
	uint32_t backStencil = 0xFFFFFF01;
	uint8_t backOps[4] = {255, 255, 255, 255};
	int32_t stencilEnable = -1;
	// The data format of render target 0 (0: the source's), for a program
	// drawn into a pass whose target is not the one its source declares.
	uint32_t targetFormat = 0;
	uint8_t depthFunc = 255;
	uint8_t depthTest = 255;
	uint8_t depthWrite = 255;
	uint8_t depthFormat = 0; // bits 0-6
	float depthBiasClamp;
	float depthBiasSlope;
	float depthBiasOffset;

	RenderStateKey();
	friend bool operator==(const RenderStateKey& a, const RenderStateKey& b);
};
static_assert(sizeof(RenderStateKey) == 56);

// The key that overrides nothing.
const RenderStateKey& NeutralRenderStateKey();

inline constexpr uint32_t kStencilRefMask = 0x3FFF;
inline constexpr uint32_t kStencilReadShift = 14;
inline constexpr uint32_t kStencilWriteShift = 23;
inline constexpr uint32_t kStencilPartMask = 0x1FF; // read and write parts

// Values are the keyword numbers of the render-state statements.
struct PipelineStateDesc {
	uint32_t frontStencil = 0x3FFF; // bits 0-13 reference, 14-22 read mask, 23-31 write mask
	uint8_t frontOps[4] = {};       // comparison, pass, fail, depth-fail
	uint32_t backStencil = 0x3FFF;
	uint8_t backOps[4] = {};
	uint32_t stencilEnable = 0;
	// Bit 0 on; 1-5 colour source, 6-10 colour destination, 11-13 colour op;
	// 14-18 alpha source, 19-23 alpha destination, 24-26 alpha op.
	uint32_t blend[8] = {};
	uint8_t independentBlend = 0;
	uint8_t alphaToCoverage = 0;
	uint32_t depth = 0; // byte 0 comparison, 1 test, 2 write; bits 24-30 format
	uint8_t writeMask[8] = {};
	uint32_t rtFormat[8] = {};
	uint32_t raster = 0; // byte 0 cull, 1 fill, 2 depth-clip off; bits 24-25 winding, 26-28 conservative
	float depthBiasClamp = 0;
	float depthBiasSlope = 0;
	float depthBiasOffset = 0;
	const VertexLayout* vertexLayout = nullptr;
	uint32_t topology = 0;
	int32_t slotLayout = -1;
};

// The frame renderer's shadow depth bias per class ("Disable", "Small",
// "Medium", "Large", "LowSlope", "Terrain", "Billboard"): clamp, slope,
// offset. The shadow code fills it from the script table "ShadowBias".
struct ShadowBias {
	float clamp, slope, offset;
};
extern ShadowBias ShadowBiasTable[7];

// Applies the script global "ShadowBias" to the table: each class's entry,
// when it is a table, gives its numbers "clamp", "slope" and "offset"; what
// is missing (or not a number, or not a table) keeps its value. The stack is
// left as it was.
void ReadShadowBias(lua_State* L, ShadowBias (&table)[7]);

// Packs the description's state with the key's overrides and sets the
// program's thread-group size, vertex layout and stored key. False when the
// slot layout is missing or unknown.
bool BuildPipelineState(D3D12ShaderProgram& program, const ProgramDescription& desc, const RenderStateKey& key,
						PipelineStateDesc& out);

D3D12_BLEND_DESC BuildBlendDesc(const PipelineStateDesc& state);

// The Direct3D description; the input elements live in elements, which must
// outlive its use.
D3D12_GRAPHICS_PIPELINE_STATE_DESC BuildGraphicsPipelineDesc(const PipelineStateDesc& state,
															  const ProgramDescription& desc,
															  ID3D12RootSignature* rootSignature,
															  std::vector<D3D12_INPUT_ELEMENT_DESC>& elements);

// The Direct3D topology of a topology id; 0 (undefined) outside 0-8.
uint32_t TopologyOfId(uint32_t id);

// The builder the Direct3D 12 device installs for program loads: packs the
// state, creates the pipeline on the current device and sets the program's
// pipeline, topology and stencil reference.
bool BuildD3D12PipelineState(D3D12ShaderProgram& program, const ProgramDescription& desc,
							 const RenderStateKey& key);

} // namespace BT

/*
 * Checks how textual render states become a packed PipelineStateDesc, then a D3D12 graphics
 * description, then a pipeline on the null device. The packing tests go through PackStates, which
 * scans the text, merges a RenderStateKey over it and translates the result, so they can compare
 * the packed fields with the D3D12 ones. The PipelineState fixture tests call MakeDevice first,
 * and the last one reads back what the null device recorded for each pipeline. A neutral key
 * leaves the text's values standing, and a set key field wins over them.
 */
#include "BT/shaders/btPipelineState.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "BT/resources/reVertexAttr.h"
#include "BT/shaders/btRenderState.h"
#include "BT/shaders/btShaderProgram.h"
#include "tests/BT/device/deviceTestSupport.h"

using namespace BT;

namespace {

// Put before the states under test because BuildPipelineState fails without a known slot layout. A
// test may name another one after it: the later assignment wins, as ForwardObject does in the slot
// layout test.
constexpr char kLayout[] = "SLOTS_LAYOUT = MiscGraphics;\n";

ProgramDescription Describe(const std::string& states, bool withLayout = true)
{
	ProgramDescription desc;
	// A helper that returns a value cannot use ASSERT, so a scan failure is reported with its text
	// and the test goes on with whatever desc holds.
	EXPECT_TRUE(ScanRenderState((withLayout ? kLayout + states : states).c_str(), desc)) << states;
	return desc;
}

// One source at each step of its translation. The elements vector travels with d3d so that the
// input layout can still be read after PackStates returns: a move keeps the vector's buffer, while
// a copy would get a new one.
struct Packed {
	bool built;
	PipelineStateDesc state;
	D3D12_GRAPHICS_PIPELINE_STATE_DESC d3d;
	std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
};

// Pass a program in into to look at the fields the build writes there, such as threadGroupSize or
// vertexLayout; otherwise they go to a scratch program that dies on return.
Packed PackStates(const std::string& states, const RenderStateKey& key = NeutralRenderStateKey(),
			D3D12ShaderProgram* into = nullptr)
{
	D3D12ShaderProgram scratch(ShaderModelHLSL6_0);
	D3D12ShaderProgram& program = into ? *into : scratch;
	const ProgramDescription desc = Describe(states);
	// Zeroed first, so a failed build returns an empty d3d instead of stray values. Callers that
	// depend on the result assert built.
	Packed p{};
	p.built = BuildPipelineState(program, desc, key, p.state);
	if (p.built)
		p.d3d = BuildGraphicsPipelineDesc(p.state, desc, nullptr, p.elements);
	return p;
}

// A program's stages as the null device sees them: any bytes will do.
void AddStage(ProgramDescription& desc, int stage)
{
	// The 16 bytes are never filled in; the device test only checks that this size reaches the
	// record. Stage 0 is the vertex stage and stage 5 leads to a compute pipeline.
	MOR::RCPtr<MOR::IBlock> code = new MOR::CMemBlock();
	code->SetSize(16);
	desc.stages[stage] = code;
}

using PipelineState = test::DeviceTest;

TEST(PipelineStatePacking, BlendTargetsAndIndependence)
{
	const Packed target2 = PackStates("BLEND_SRC_RT2 = SrcAlpha;");
	ASSERT_TRUE(target2.built);
	// The source factor sits in bits 1 to 5 and the alpha source factor in bits 14 to 18. The 6 is
	// the packed numbering, not D3D12's, where SRC_ALPHA is 5, so the D3D12 checks below test a
	// real translation.
	EXPECT_EQ(target2.state.blend[2] >> 1 & 31, 6u);
	EXPECT_EQ(target2.state.blend[2] >> 14 & 31, 6u);
	EXPECT_EQ(target2.state.blend[1], 0u);
	// D3D12 reads only RenderTarget[0] while IndependentBlendEnable is off, so a state for target
	// 2 alone would be lost without this flag.
	EXPECT_EQ(target2.state.independentBlend, 1);
	EXPECT_EQ(target2.d3d.BlendState.RenderTarget[2].SrcBlend, D3D12_BLEND_SRC_ALPHA);
	EXPECT_EQ(target2.d3d.BlendState.RenderTarget[2].SrcBlendAlpha, D3D12_BLEND_SRC_ALPHA);
	EXPECT_TRUE(target2.d3d.BlendState.IndependentBlendEnable);

	// Names without an RT suffix reach every target. BLEND_SRC sets colour and alpha together,
	// whereas the COLOR and ALPHA forms set one half, which is why BlendOpAlpha is still ADD
	// beside a colour Max.
	const Packed all = PackStates("BLEND = True; BLEND_SRC = SrcAlpha; BLEND_ALPHA_DST = InvSrcAlpha; BLEND_COLOR_FUNC = Max;");
	EXPECT_EQ(all.state.independentBlend, 0);
	for (const D3D12_RENDER_TARGET_BLEND_DESC& rt : all.d3d.BlendState.RenderTarget) {
		EXPECT_TRUE(rt.BlendEnable);
		EXPECT_EQ(rt.SrcBlend, D3D12_BLEND_SRC_ALPHA);
		EXPECT_EQ(rt.DestBlendAlpha, D3D12_BLEND_INV_SRC_ALPHA);
		EXPECT_EQ(rt.BlendOp, D3D12_BLEND_OP_MAX);
		EXPECT_EQ(rt.BlendOpAlpha, D3D12_BLEND_OP_ADD);
	}
	// A write mask for all targets leaves independence as it was.
	EXPECT_EQ(PackStates("WRITE_MASK = 15;").state.independentBlend, 0);
	// The suffix alone decides: the same value 15 written for one target turns independence on.
	EXPECT_EQ(PackStates("WRITE_MASK_RT1 = 15;").state.independentBlend, 1);
}

TEST(PipelineStatePacking, BlendFactorTable)
{
	// The constant factors: colour and alpha alike, each with its inverse.
	const std::pair<const char*, D3D12_BLEND> cases[] = {
		{"One", D3D12_BLEND_ONE},
		{"Zero", D3D12_BLEND_ZERO},
		{"DstColor", D3D12_BLEND_DEST_COLOR},
		{"InvDstAlpha", D3D12_BLEND_INV_DEST_ALPHA},
		{"ConstColor", D3D12_BLEND_BLEND_FACTOR},
		{"InvConstColor", D3D12_BLEND_INV_BLEND_FACTOR},
		{"ConstAlpha", D3D12_BLEND_BLEND_FACTOR},
		{"InvConstAlpha", D3D12_BLEND_INV_BLEND_FACTOR},
		{"SrcAlphaSat", D3D12_BLEND_SRC_ALPHA_SAT},
	};
	// ConstColor and ConstAlpha both end as BLEND_FACTOR, so the D3D12 description cannot tell
	// them apart.
	for (const auto& [name, expected] : cases)
		EXPECT_EQ(PackStates(std::string("BLEND_DST = ") + name + ";").d3d.BlendState.RenderTarget[0].DestBlend, expected)
			<< name;
}

TEST(PipelineStatePacking, RenderTargetsStencilAndRaster)
{
	const Packed p = PackStates("DATA_FORMAT_RT0 = fmt_unorm8_c4; DATA_FORMAT_RT2 = fmt_float16_c4; WRITE_MASK = 15; "
						  "STENCIL = True; STENCIL_REF = 0x1F; STENCIL_READ_MASK = 0xF0; STENCIL_FRONT_PASS = Replace; "
						  "STENCIL_BACK_FUNC = Equal; CULL = Front; DEPTH_CLIP = False; FRONT_FACE = CCW; "
						  "POLYGON_MODE = Line; CONSERVATIVE_RASTER = True; PRIMITIVE_TOPOLOGY = LineStrip;");
	ASSERT_TRUE(p.built);
	// The count is the highest target with a format plus one: formats on 0 and 2 give 3. Target 1
	// is a hole that keeps an unknown format, and the general WRITE_MASK leaves targets without a
	// format at 0.
	EXPECT_EQ(p.d3d.NumRenderTargets, 3u);
	EXPECT_EQ(p.state.writeMask[0], 15);
	EXPECT_EQ(p.state.writeMask[1], 0);
	EXPECT_EQ(p.state.writeMask[3], 0);
	EXPECT_EQ(p.d3d.RTVFormats[1], DXGI_FORMAT_UNKNOWN);
	EXPECT_EQ(p.d3d.RTVFormats[0], DXGI_FORMAT(MOR::DataFormatToDXGI(MOR::fmt_unorm8_c4).m_typed));

	const D3D12_DEPTH_STENCIL_DESC& ds = p.d3d.DepthStencilState;
	EXPECT_TRUE(ds.StencilEnable);
	EXPECT_EQ(ds.StencilReadMask, 0xF0);
	EXPECT_EQ(ds.StencilWriteMask, 0);
	EXPECT_EQ(ds.FrontFace.StencilPassOp, D3D12_STENCIL_OP_REPLACE);
	// The FRONT and BACK names touch one face only, so the other keeps its default: Keep for the
	// pass operation, Always for the function.
	EXPECT_EQ(ds.BackFace.StencilPassOp, D3D12_STENCIL_OP_KEEP);
	EXPECT_EQ(ds.FrontFace.StencilFunc, D3D12_COMPARISON_FUNC_ALWAYS);
	EXPECT_EQ(ds.BackFace.StencilFunc, D3D12_COMPARISON_FUNC_EQUAL);

	const D3D12_RASTERIZER_DESC& r = p.d3d.RasterizerState;
	EXPECT_EQ(r.CullMode, D3D12_CULL_MODE_FRONT);
	EXPECT_EQ(r.FillMode, D3D12_FILL_MODE_WIREFRAME);
	EXPECT_FALSE(r.DepthClipEnable);
	EXPECT_TRUE(r.FrontCounterClockwise);
	EXPECT_EQ(r.ConservativeRaster, D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON);
	// The D3D12 description holds only the class of primitive, so a line strip becomes LINE. The
	// exact topology is kept in the program, as the device test shows.
	EXPECT_EQ(p.d3d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE);

	// Empty text must still give usable defaults. Zero is not a valid cull mode, fill mode or
	// sample count in D3D12, and a zero sample mask would discard every sample.
	const Packed plain = PackStates("");
	EXPECT_EQ(plain.d3d.NumRenderTargets, 0u);
	EXPECT_EQ(plain.d3d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
	EXPECT_EQ(plain.d3d.RasterizerState.FillMode, D3D12_FILL_MODE_SOLID);
	EXPECT_TRUE(plain.d3d.RasterizerState.DepthClipEnable);
	EXPECT_EQ(plain.d3d.PrimitiveTopologyType, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
	EXPECT_EQ(plain.d3d.SampleMask, 0xFFFFFFFFu);
	EXPECT_EQ(plain.d3d.SampleDesc.Count, 1u);
}

TEST(PipelineStatePacking, DepthBiasSignsScaleAndShadowClasses)
{
	const Packed offset = PackStates("DEPTH_BIAS_OFFSET = 2.0; DEPTH_BIAS_SLOPE = 1.5; DEPTH_BIAS_CLAMP = 0.25;");
	// The offset is negated and scaled by 65536 to fit the integer field: 2.0 becomes -131072.
	// Slope and clamp are negated but not scaled.
	EXPECT_EQ(offset.d3d.RasterizerState.DepthBias, -131072);
	EXPECT_EQ(offset.d3d.RasterizerState.SlopeScaledDepthBias, -1.5f);
	EXPECT_EQ(offset.d3d.RasterizerState.DepthBiasClamp, -0.25f);
	// An offset too small to matter is no offset at all.
	EXPECT_EQ(PackStates("DEPTH_BIAS_OFFSET = 0.0000000000001;").state.depthBiasOffset, 0.0f);

	// The table is shared by the whole process, so entry 5, the one Terrain uses, is put back as
	// soon as both packs are done.
	const ShadowBias saved = ShadowBiasTable[5];
	ShadowBiasTable[5] = {3.0f, 2.0f, 1.0f};
	const Packed terrain = PackStates("DEPTH_BIAS_OFFSET = 2.0; SHADOW_BIAS_CLASS = Terrain;");
	const Packed unknown = PackStates("DEPTH_BIAS_OFFSET = 2.0; SHADOW_BIAS_CLASS = Rocks;");
	ShadowBiasTable[5] = saved;
	EXPECT_EQ(terrain.state.depthBiasClamp, -2.0f);
	EXPECT_EQ(terrain.state.depthBiasSlope, -2.0f);
	// A known class replaces the bias written in the text, so the offset of 2.0 is gone. An
	// unknown class such as Rocks is ignored and the written offset stays.
	EXPECT_EQ(terrain.state.depthBiasOffset, 0.0f);
	EXPECT_EQ(unknown.d3d.RasterizerState.DepthBias, -131072);
}

TEST(PipelineStatePacking, SlotLayoutThreadGroupAndProgramFields)
{
	D3D12ShaderProgram program(ShaderModelHLSL6_0);
	RenderStateKey key;
	key.topology = 2;
	const Packed p = PackStates("SLOTS_LAYOUT = ForwardObject; THREAD_GROUP_SIZE_X = 8; THREAD_GROUP_SIZE_Y = 4; "
						  "THREAD_GROUP_SIZE_Z = 2; PRIMITIVE_TOPOLOGY = PointList;",
						  key, &program);
	ASSERT_TRUE(p.built);
	EXPECT_EQ(p.state.slotLayout, 9);
	// X takes the low 12 bits and Y starts at bit 12, so 8 and 4 give 8 + 16384 = 16392. Z has a
	// field of its own.
	EXPECT_EQ(program.threadGroupSize, 8u | 4u << 12);
	EXPECT_EQ(program.threadGroupSizeZ, 2);
	EXPECT_EQ(p.state.topology, 2u); // the key's topology wins
	EXPECT_EQ(program.stateKey, key);

	// A load needs a slot layout that exists.
	PipelineStateDesc state;
	// The usual prefix is left out here, since it would supply a valid layout and hide the
	// failure.
	EXPECT_FALSE(BuildPipelineState(program, Describe("", false), key, state));
	EXPECT_FALSE(BuildPipelineState(program, Describe("SLOTS_LAYOUT = Mesh;", false), key, state));
}

TEST(PipelineStatePacking, KeyOverridesOnlyItsSetFields)
{
	const std::string source = "STENCIL = True; STENCIL_REF = 5; STENCIL_READ_MASK = 3; STENCIL_WRITE_MASK = 7; "
							   "STENCIL_PASS = Incr; CULL = Back; DEPTH_BIAS_SLOPE = 1.0;";
	const Packed neutral = PackStates(source);
	RenderStateKey key;
	// Only the reference bits are cleared and set; the rest of the word keeps its neutral value,
	// so the read and write masks still come from the text.
	key.frontStencil = (key.frontStencil & ~kStencilRefMask) | 9;  // reference only
	key.backOps[1] = 5;                                            // back pass: Decr
	// Zero is a real override meaning no culling, not an unset field: the text's Back is replaced.
	key.cull = 0;
	key.depthBiasSlope = 4.0f;
	// The winding is in the two low bits and the conservative setting starts at bit 2, where 7
	// means unset: 1 + 28 = 29.
	key.windingConservative = 1 | 7 << 2; // counter-clockwise, conservative unset
	const Packed overridden = PackStates(source, key);
	ASSERT_TRUE(neutral.built && overridden.built);
	EXPECT_EQ(overridden.state.frontStencil & kStencilRefMask, 9u);
	EXPECT_EQ(overridden.state.frontStencil >> kStencilReadShift, neutral.state.frontStencil >> kStencilReadShift);
	EXPECT_EQ(overridden.state.backStencil, neutral.state.backStencil);
	EXPECT_EQ(overridden.d3d.DepthStencilState.BackFace.StencilPassOp, D3D12_STENCIL_OP_DECR);
	EXPECT_EQ(overridden.d3d.DepthStencilState.FrontFace.StencilPassOp, D3D12_STENCIL_OP_INCR);
	EXPECT_EQ(overridden.d3d.RasterizerState.CullMode, D3D12_CULL_MODE_NONE);
	EXPECT_EQ(neutral.d3d.RasterizerState.CullMode, D3D12_CULL_MODE_BACK);
	EXPECT_EQ(overridden.d3d.RasterizerState.SlopeScaledDepthBias, -4.0f);
	EXPECT_TRUE(overridden.d3d.RasterizerState.FrontCounterClockwise);
	EXPECT_EQ(overridden.d3d.RasterizerState.ConservativeRaster, D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF);
}

TEST(PipelineStatePacking, VertexLayoutBecomesInputElements)
{
	D3D12ShaderProgram program(ShaderModelHLSL6_0);
	// Three attributes but two elements, as hidden is not emitted. The semantic index counts
	// emitted elements, so inst is VA1 although it is the third attribute.
	const std::string attrs = "__DEF_VATTR(pos) TYPE = fmt_float32_c3; STREAM = 0; OFFSET = fmt_invalid; "
							  "__DEF_VATTR(hidden) TYPE = fmt_float32_c2; DO_NOT_EMIT_IA = 1; "
							  "__DEF_VATTR(inst) TYPE = fmt_unorm8_c4; STREAM = 1; STEP_RATE = 1;";
	const Packed p = PackStates(attrs, NeutralRenderStateKey(), &program);
	ASSERT_TRUE(p.built);
	ASSERT_NE(program.vertexLayout, nullptr);
	// This call builds into its own scratch program, so the equal pointers show that the layout is
	// shared between programs.
	EXPECT_EQ(PackStates(attrs).state.vertexLayout, program.vertexLayout); // equal layouts share one
	ASSERT_EQ(p.d3d.InputLayout.NumElements, 2u);
	const D3D12_INPUT_ELEMENT_DESC& second = p.d3d.InputLayout.pInputElementDescs[1];
	EXPECT_STREQ(second.SemanticName, "VA");
	EXPECT_EQ(second.SemanticIndex, 1u);
	EXPECT_EQ(second.InputSlot, 1u);
	EXPECT_EQ(second.InputSlotClass, D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
	EXPECT_EQ(second.InstanceDataStepRate, 1u);
	// D3D12 requires a step rate of 0 for per-vertex data; only a non-zero STEP_RATE makes an
	// element per-instance.
	EXPECT_EQ(p.d3d.InputLayout.pInputElementDescs[0].InstanceDataStepRate, 0u);
	EXPECT_EQ(PackStates("").d3d.InputLayout.pInputElementDescs, nullptr);
}

TEST_F(PipelineState, DepthFormatFollowsDepthAndStencil)
{
	ASSERT_NE(MakeDevice(), nullptr);
	RenderStateKey depthOn;
	depthOn.depthTest = 1;
	const Packed keyed = PackStates("DEPTH = False;", depthOn);
	EXPECT_TRUE(keyed.d3d.DepthStencilState.DepthEnable);
	// The text names no depth format, so the default one is filled in, in the top 8 bits of the
	// depth word. It becomes DXGI format 45, D24_UNORM_S8_UINT.
	EXPECT_EQ(keyed.state.depth >> 24, uint32_t(MOR::fmt_unorm_r24_uint_g8));
	EXPECT_EQ(keyed.d3d.DSVFormat, DXGI_FORMAT(45));

	// Expected DXGI numbers: 0 is UNKNOWN, 40 is D32_FLOAT, 45 is D24_UNORM_S8_UINT and 55 is
	// D16_UNORM. Either depth or stencil is enough for a format to be used.
	const std::pair<const char*, uint32_t> cases[] = {
		{"DATA_FORMAT_DS = fmt_float32_c1;", 0},            // neither depth nor stencil
		{"DEPTH = True; DATA_FORMAT_DS = fmt_float32_c1;", 40},
		{"STENCIL = True; DATA_FORMAT_DS = fmt_unorm16_c1;", 55},
		{"DEPTH = True; DATA_FORMAT_DS = fmt_unorm8_c4;", 0}, // not a depth format
		{"DEPTH = True; DEPTH_WRITE = True; DEPTH_FUNC = LessOrEqual;", 45},
	};
	for (const auto& [source, dsv] : cases)
		EXPECT_EQ(PackStates(source).d3d.DSVFormat, DXGI_FORMAT(dsv)) << source;
	const Packed written = PackStates("DEPTH = True; DEPTH_WRITE = True; DEPTH_FUNC = LessOrEqual;");
	EXPECT_EQ(written.d3d.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ALL);
	EXPECT_EQ(written.d3d.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_LESS_EQUAL);
}

TEST_F(PipelineState, TheDeviceMakesGraphicsAndComputePipelines)
{
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	{
		// Each block ends its programs' lives before DestroyDevice, which matters for the leak
		// count at the end.
		ProgramDescription desc = Describe("SLOTS_LAYOUT = ForwardObject; STENCIL_REF = 0x1F; PRIMITIVE_TOPOLOGY = "
										   "TriangleStrip; DATA_FORMAT_RT0 = fmt_unorm8_c4; "
										   "__DEF_VATTR(pos) TYPE = fmt_float32_c3;",
										   false);
		AddStage(desc, 0);
		AddStage(desc, 4);
		D3D12ShaderProgram program(ShaderModelHLSL6_0);
		ASSERT_TRUE(BuildD3D12PipelineState(program, desc, NeutralRenderStateKey()));
		EXPECT_EQ(program.stencilRef, 31);
		EXPECT_EQ(program.topology, uint32_t(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP));
		// This is the packed topology number; D3D's own value for a triangle strip is 5.
		EXPECT_EQ(program.GetPrimitiveTopology(), 1);
		const platform::nullgpu::PipelineStateRecord* record =
			platform::nullgpu::PipelineStateRecordOf(program.pipelineState);
		ASSERT_NE(record, nullptr);
		EXPECT_FALSE(record->m_compute);
		// The slot layout number indexes the device's root signatures: 9 for ForwardObject, 1 for
		// MiscCompute.
		EXPECT_EQ(record->m_rootSignature, device->m_rootSignatures[9]);
		EXPECT_EQ(record->m_stages[0].size(), 16u);
		EXPECT_EQ(record->m_stages[4].size(), 16u);
		EXPECT_TRUE(record->m_stages[1].empty());
		ASSERT_EQ(record->m_semantics, std::vector<std::string>{"VA"});
		EXPECT_EQ(record->m_graphics.NumRenderTargets, 1u);

		// Without a vertex stage the device refuses it.
		ProgramDescription noVertex = Describe("", true);
		AddStage(noVertex, 4);
		D3D12ShaderProgram refused(ShaderModelHLSL6_0);
		EXPECT_FALSE(BuildD3D12PipelineState(refused, noVertex, NeutralRenderStateKey()));
		EXPECT_EQ(refused.pipelineState, nullptr);
	}
	{
		ProgramDescription desc = Describe("SLOTS_LAYOUT = MiscCompute; THREAD_GROUP_SIZE_X = 64;", false);
		AddStage(desc, 5);
		D3D12ShaderProgram program(ShaderModelHLSL6_0);
		ASSERT_TRUE(BuildD3D12PipelineState(program, desc, NeutralRenderStateKey()));
		// A compute program has no stencil reference or topology, which is stored as -1 and 0.
		EXPECT_EQ(program.stencilRef, -1);
		EXPECT_EQ(program.topology, 0u);
		const platform::nullgpu::PipelineStateRecord* record =
			platform::nullgpu::PipelineStateRecordOf(program.pipelineState);
		ASSERT_NE(record, nullptr);
		EXPECT_TRUE(record->m_compute);
		EXPECT_EQ(record->m_rootSignature, device->m_rootSignatures[1]);
	}
	{
		// A program stream loads through the builder the device installed.
		ProgramDescription desc = Describe("DEPTH = True; ", true);
		AddStage(desc, 0);
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, kProgramStreamTag, kProgramStreamVersion,
										MOR::kPersistDefaultPage, 0),
				  nullptr);
		ASSERT_EQ(WriteProgramDescription(*out, desc), nullptr);
		// The stream has to be finished before Load reads the same block.
		ASSERT_EQ(out->Finish(), nullptr);
		RenderStateKey key;
		key.cull = 2;
		D3D12ShaderProgram program(ShaderModelHLSL6_0);
		ASSERT_TRUE(program.Load(block, ProgramKey(), key));
		EXPECT_EQ(program.stateKey, key);
		const platform::nullgpu::PipelineStateRecord* record =
			platform::nullgpu::PipelineStateRecordOf(program.pipelineState);
		ASSERT_NE(record, nullptr);
		EXPECT_EQ(record->m_graphics.RasterizerState.CullMode, D3D12_CULL_MODE_FRONT);
		EXPECT_EQ(record->m_graphics.DSVFormat, DXGI_FORMAT(45));
	}
	// Armed only after the successful builds above, so that the failure falls on the build below.
	platform::nullgpu::FailNext("CreateComputePipelineState");
	ProgramDescription desc = Describe("", true);
	AddStage(desc, 5);
	D3D12ShaderProgram failed(ShaderModelHLSL6_0);
	EXPECT_FALSE(BuildD3D12PipelineState(failed, desc, NeutralRenderStateKey()));
	DestroyDevice();
	EXPECT_EQ(LeakedObjects(), 0);
}

} // namespace

/*
 * Tests a post-processing graph that turns register and stage definitions into textures and render
 * passes. Most graph tests fill m_registerDefs and m_stageDefs, call BuildGraph, attach programs
 * to the built stages, then Record into m_queue and inspect the passes found there. The graph, the
 * predicates and the outer contour are process-wide, so the fixtures reset them around a test
 * instead of constructing new ones. Other groups check constant packing without a device, compile
 * the default shader passes, drive the Lua functions, and exercise the built-in custom stages that
 * draw late queues, copy, upscale or export.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btContourOuter.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderTypes.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/frame/renderQueueTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

namespace PP = BT::PostProcess;

// A graph on the null GPU with a 320 x 180 back buffer; every test starts
// from an empty graph and no predicates.
class PostprocGraphTest : public test::FrameDeviceTest {
protected:
	// The base fixture goes first because the lines after it use m_engine and m_device. The graph
	// outlives a single test, so leftovers are dropped here as well as in TearDown.
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		PP::ReleaseAll();
		PP::ResetPredicates();
		m_engine->m_renderWidth = 320;
		m_engine->m_renderHeight = 180;
		m_engine->m_shaderCache = std::make_unique<BT::ShaderCache>([] { return new BT::D3D12ShaderProgram(0); });
		// The device receives a raw pointer while the engine keeps ownership, so TearDown has to
		// take it away from the device before it resets the cache.
		m_device->SetShaderCache(m_engine->m_shaderCache.get());
	}
	void TearDown() override
	{
		// The order matters: stage handles hold raw pointers to the programs in m_programs, so the
		// graph and the shader cache go before those programs are deleted, and the base fixture
		// goes last because m_device and m_engine are still needed until then.
		PP::ReleaseAll();
		PP::ResetPredicates();
		m_device->SetShaderCache(nullptr);
		m_engine->m_shaderCache.reset();
		for (BT::D3D12ShaderProgram* program : m_programs)
			delete program;
		FrameDeviceTest::TearDown();
	}

	// A definition picks its size in one of three ways: a multiplier of the render size, a fixed
	// size or a divisor. Leaving all three empty or zero makes a texture register, which gets no
	// resource of its own.
	static PP::RegisterDef Def(const char* name, const char* mul, int32_t size = 0, int32_t div = 0)
	{
		PP::RegisterDef def;
		def.m_name = name;
		def.m_sizeMultiplier = mul;
		def.m_size = size;
		def.m_sizeDivisor = div;
		return def;
	}
	// References get format 0, meaning that the stage asks for no particular one. Built-in stages
	// pass an empty pass name and fill in custom instead.
	static PP::StageDef Stage(const char* pass, std::vector<const char*> in, std::vector<const char*> out,
							  const char* predicates = "", const char* custom = "")
	{
		PP::StageDef def;
		def.m_pass = pass;
		def.m_custom = custom;
		def.m_predicates = predicates;
		for (const char* name : in)
			def.m_inputs.push_back({name, 0});
		for (const char* name : out)
			def.m_outputs.push_back({name, 0});
		return def;
	}
	// The reference points into the graph's own register list, so fetch it again after a
	// BuildGraph.
	PP::Register& Reg(const char* name)
	{
		PP::Graph& graph = PP::GetGraph();
		const int32_t index = graph.FindRegister(MOR::StrID(name));
		// An ASSERT would not compile in a function that returns a value, so a missing name is
		// reported here and the lookup falls back to register 0. The graph must therefore hold at
		// least one register.
		EXPECT_GE(index, 0) << name;
		return graph.m_registers[size_t(std::max(index, 0))];
	}
	static std::array<uint32_t, 2> Size(const BT::GFXResource* resource)
	{
		// A null resource reads as 0 x 0, so a register that got no texture fails the comparison
		// instead of crashing the test.
		return resource ? std::array<uint32_t, 2>{resource->m_desc.m_extent[0], resource->m_desc.m_extent[1]}
						: std::array<uint32_t, 2>{0, 0};
	}
	void BindBackBuffer() { PP::SetExternalRegister(MOR::StrID("#BackBuffer"), false, true, m_backBuffer); }

	// Gives every stage's handle a compiled program whose first constant
	// buffer declares the named float4 constants, in order.
	void GiveStagesPrograms(std::vector<const char*> constants = {"RenderTargetParams"})
	{
		// Has to run after BuildGraph, since it walks the built stages. Stages without a handle
		// are skipped, and so are those that already have a program, which makes a second call
		// harmless to the first one's programs.
		for (PP::Stage& stage : PP::GetGraph().m_stages) {
			if (!stage.m_program || stage.m_program->program.load())
				continue;
			auto* program = new BT::D3D12ShaderProgram(0);
			BT::InitBuiltInTypes(program->types);
			BT::ShaderType block;
			block.name = MOR::StrID("PostConstants");
			block.kind = BT::kTypeStruct;
			uint32_t offset = 0;
			for (const char* name : constants) {
				// A float4 takes 16 bytes, so two names land at offsets 0 and 16 and give a block
				// of 32 bytes.
				block.members.push_back({BT::kTypeFloat4, offset, MOR::StrID(name)});
				offset += 16;
			}
			block.size = offset;
			const uint16_t layout = BT::AddType(program->types, block);
			program->bindings.push_back({MOR::StrID("PostConstants"), BT::kBindConstantBuffer, 0, 1, 1, layout});
			// The program is stored before pending drops to 0, so whoever sees nothing pending
			// also finds the program.
			stage.m_program->program.store(program);
			stage.m_program->pending.store(0);
			// The fixture owns the program; the handle merely points to it.
			m_programs.push_back(program);
		}
	}
	template <class Pass>
	std::vector<Pass*> Passes()
	{
		// Returns the passes in queue order. The dynamic_cast also accepts derived classes, so
		// asking for a base class counts all passes built on it. The pointers are borrowed from
		// the queue and die with m_items.clear().
		std::vector<Pass*> found;
		for (BT::QueueItem& item : m_queue.m_items)
			if (auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				if (auto* typed = dynamic_cast<Pass*>(pass->get()))
					found.push_back(typed);
		return found;
	}

	std::vector<BT::D3D12ShaderProgram*> m_programs;
};

TEST_F(PostprocGraphTest, RegistersAreSizedFromTheRenderSizeAndTextureRegistersGetNoResource)
{
	// Odd sizes tell rounding up from other rounding: 1921 * 0.5 = 960.5 becomes 961, and 1921 / 3
	// = 640.33 becomes 641, where truncating or rounding to nearest would give 640.
	m_engine->m_renderWidth = 1921;
	m_engine->m_renderHeight = 1081;
	PP::Graph& graph = PP::GetGraph();
	graph.m_registerDefs.push_back(Def("half", "0.5"));
	graph.m_registerDefs.push_back(Def("div2", "", 0, 2));
	graph.m_registerDefs.push_back(Def("div3", "", 0, 3));
	graph.m_registerDefs.push_back(Def("fixed", "", 64));
	graph.m_registerDefs.push_back(Def("texture", ""));
	PP::BuildGraph();
	EXPECT_EQ(Size(Reg("half").m_resource.get()), (std::array<uint32_t, 2>{961, 541}));
	EXPECT_EQ(Size(Reg("div2").m_resource.get()), (std::array<uint32_t, 2>{961, 541}));
	EXPECT_EQ(Size(Reg("div3").m_resource.get()), (std::array<uint32_t, 2>{641, 361}));
	EXPECT_EQ(Size(Reg("fixed").m_resource.get()), (std::array<uint32_t, 2>{64, 64}));
	EXPECT_EQ(Reg("half").m_resource->m_desc.m_flags & 0x14u, 0x14u) << "render target and shader resource";
	EXPECT_TRUE(Reg("texture").m_registerFlags & PP::rfTexture);
	EXPECT_EQ(Reg("texture").m_resource, nullptr);
	// A build leaves mode 2 behind, which makes the next ClearRegisters a full clear.
	EXPECT_EQ(graph.m_clearMode.load(), 2);
}

TEST_F(PostprocGraphTest, ClearColourTexts)
{
	struct Case {
		const char* text;
		std::array<float, 4> colour;
	};
	// An integer text is a packed colour with alpha in the top byte, then red, green and blue.
	// 0x00FF8000 therefore reads as red 255, green 128, blue 0 and alpha 0. The saturated
	// 0x7FFFFFFF has 127 in its top byte and 255 in the others.
	const Case cases[] = {
		{"", {0, 0, 0, 0}},
		{"(1,0.5,0,1)", {1, 0.5f, 0, 1}},
		{"-16777216", {0, 0, 0, 1}},                       // 0xFF000000
		{"4278190080", {1, 1, 1, 127 / 255.0f}},           // saturates to 0x7FFFFFFF
		{"16744448", {1, 128 / 255.0f, 0, 0}},             // 0x00FF8000
	};
	PP::Graph& graph = PP::GetGraph();
	for (const Case& c : cases) {
		// The text doubles as the register's name, so one build covers all cases and each result
		// can be looked up by its own text.
		graph.m_registerDefs.push_back(Def(c.text, "1"));
		graph.m_registerDefs.back().m_clearColor = c.text;
	}
	PP::BuildGraph();
	for (const Case& c : cases) {
		const PP::Register& reg = Reg(c.text);
		for (int i = 0; i < 4; ++i)
			EXPECT_FLOAT_EQ(reg.m_clearColor[i], c.colour[size_t(i)]) << c.text << " component " << i;
	}
	// Starts over with a depth register, for which the same text means depth and stencil instead
	// of a colour.
	graph.m_registerDefs.clear();
	graph.m_registerDefs.push_back(Def("depth", "1"));
	graph.m_registerDefs.back().m_resourceFlags = BT::GFXResourceFlagUsageDSV;
	graph.m_registerDefs.back().m_clearColor = "(0.25,300)";
	PP::BuildGraph();
	uint32_t stencil;
	// The stencil value is kept as integer bits in the second float, so it has to be copied out,
	// not converted. Just the low byte survives: 300 & 0xFF = 44.
	std::memcpy(&stencil, &Reg("depth").m_clearColor[1], 4);
	EXPECT_FLOAT_EQ(Reg("depth").m_clearColor[0], 0.25f);
	EXPECT_EQ(stencil, 300u & 0xFF);
}

TEST_F(PostprocGraphTest, ExternalRegistersAskForARebuildOnlyWhenTheyChange)
{
	PP::Graph& graph = PP::GetGraph();
	BindBackBuffer();
	// exchange reads the request and withdraws it at once, so the next check sees just what the
	// following call caused.
	EXPECT_TRUE(graph.m_rebuild.exchange(false)) << "a new name";
	BindBackBuffer();
	EXPECT_FALSE(graph.m_rebuild.load()) << "the same resource again";
	// Same extent as the back buffer, so the format is what makes this resource count as a change.
	const auto other = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
	PP::SetExternalRegister(MOR::StrID("#BackBuffer"), false, true, other);
	EXPECT_TRUE(graph.m_rebuild.exchange(false)) << "another format";
	// An empty pointer removes the name altogether, which is why the lookup below has to fail.
	PP::SetExternalRegister(MOR::StrID("#BackBuffer"), false, true, {});
	EXPECT_TRUE(graph.m_rebuild.load()) << "unbound";
	EXPECT_LT(graph.FindRegister(MOR::StrID("#BackBuffer")), 0);
}

TEST_F(PostprocGraphTest, ScreenLdrIsTheBackBufferAtTheRenderSizeAndItsOwnTargetOtherwise)
{
	// No definition mentions #screen_ldr; the build provides it. While the render size equals the
	// 320 x 180 back buffer, both names lead to one register index and no extra target is made.
	BindBackBuffer();
	PP::BuildGraph();
	PP::Graph& graph = PP::GetGraph();
	EXPECT_EQ(graph.FindRegister(MOR::StrID("#screen_ldr")), graph.FindRegister(MOR::StrID("#BackBuffer")));
	// Now the scene is rendered smaller than the back buffer, so the name needs a target of its
	// own at 160 x 90. It keeps the back buffer's format.
	m_engine->m_renderWidth = 160;
	m_engine->m_renderHeight = 90;
	PP::BuildGraph();
	const PP::Register& ldr = Reg("#screen_ldr");
	EXPECT_NE(&ldr, &Reg("#BackBuffer"));
	EXPECT_EQ(Size(ldr.m_resource.get()), (std::array<uint32_t, 2>{160, 90}));
	EXPECT_EQ(ldr.m_format, uint32_t(m_backBuffer->m_desc.m_format));
}

TEST_F(PostprocGraphTest, StagesReadingAndWritingARegisterFlipBetweenItsTwoTextures)
{
	PP::Graph& graph = PP::GetGraph();
	BindBackBuffer();
	// Zero group sizes make this a graphics pass; the compute test passes 8 and 8 instead.
	ASSERT_TRUE(PP::DefinePass("Blur", MOR::StrID("PostProcess.fx"), 0, 0));
	graph.m_registerDefs.push_back(Def("R", "1"));
	// A texture can't be a shader resource and a render target in the same draw, so reading and
	// writing R in one stage is what earns it a second texture.
	graph.m_stageDefs.push_back(Stage("Blur", {"R"}, {"R"}));
	graph.m_stageDefs.push_back(Stage("Blur", {"R"}, {"#BackBuffer"}));
	graph.m_stageDefs.push_back(Stage("Undefined", {"R"}, {"#BackBuffer"})); // dropped
	PP::BuildGraph();
	ASSERT_EQ(graph.m_stages.size(), 2u);
	const PP::Register& r = Reg("R");
	// The twin has to match in size and format, because later stages may be handed either texture
	// under the same name.
	ASSERT_TRUE(r.m_registerFlags & PP::rfFlipworty);
	ASSERT_NE(r.m_flipResource, nullptr);
	EXPECT_EQ(Size(r.m_flipResource.get()), Size(r.m_resource.get()));
	EXPECT_EQ(r.m_flipResource->m_desc.m_format, r.m_resource->m_desc.m_format);
	EXPECT_EQ(graph.m_stages[0].m_flags, 0x2u) << "output 0 flips";

	GiveStagesPrograms();
	EXPECT_TRUE(PP::Record(m_queue));
	const auto passes = Passes<BT::D3D12GraphicsPass>();
	ASSERT_EQ(passes.size(), 2u);
	// Stage 0 reads the first texture and writes the twin. Stage 1 names the same register but
	// must read the twin, where the newest contents are. Reading m_resource again would lose the
	// blur.
	EXPECT_EQ(passes[0]->m_commands.m_shaderResources[0].m_resource.get(), r.m_resource.get());
	EXPECT_EQ(passes[0]->m_commands.m_renderTargets[0].m_resource.get(), r.m_flipResource.get());
	EXPECT_EQ(passes[1]->m_commands.m_shaderResources[0].m_resource.get(), r.m_flipResource.get());
	EXPECT_EQ(passes[1]->m_commands.m_renderTargets[0].m_resource.get(), m_backBuffer.get());
	// R was written once in this frame, yet the counter is back at 0 when Record returns, so an
	// odd number of writes doesn't carry over into the next frame.
	EXPECT_EQ(r.m_writeCounter, 0);
}

TEST_F(PostprocGraphTest, AnOddNumberOfBackBufferWritesStillEndsInTheBackBuffer)
{
	PP::Graph& graph = PP::GetGraph();
	BindBackBuffer();
	PP::DefinePass("Copy", MOR::StrID("PostProcess.fx"), 0, 0);
	// Three stages in a row read and write the one register, so their targets alternate between
	// its two textures. Writes one and three hit the same texture, and that one has to be the real
	// back buffer or the result would not be shown.
	graph.m_stageDefs.push_back(Stage("Copy", {"#BackBuffer"}, {"#BackBuffer"}));
	graph.m_stageDefs.push_back(Stage("Copy", {"#BackBuffer"}, {"#BackBuffer"}));
	graph.m_stageDefs.push_back(Stage("Copy", {"#BackBuffer"}, {"#BackBuffer"}));
	PP::BuildGraph();
	GiveStagesPrograms();
	ASSERT_TRUE(PP::Record(m_queue));
	const auto passes = Passes<BT::D3D12GraphicsPass>();
	ASSERT_EQ(passes.size(), 3u);
	EXPECT_EQ(passes.back()->m_commands.m_renderTargets[0].m_resource.get(), m_backBuffer.get());
	// The register's two textures may trade places while recording. The swap must be undone, as
	// the register would otherwise no longer name the external resource that was bound.
	EXPECT_EQ(Reg("#BackBuffer").m_resource.get(), m_backBuffer.get()) << "swapped back after the frame";
}

TEST_F(PostprocGraphTest, MipsAreGeneratedOnceBetweenWritesAndCustomStagesStillFlip)
{
	PP::Graph& graph = PP::GetGraph();
	BindBackBuffer();
	graph.m_registerDefs.push_back(Def("M", "", 64));
	graph.m_registerDefs.back().m_resourceFlags = 0x16;
	graph.m_registerDefs.push_back(Def("F", "1"));
	// Both stages read M and nothing writes it in between, so the mips made for the first are
	// still valid for the second.
	graph.m_stageDefs.push_back(Stage("", {"M"}, {"#BackBuffer"}, "", "Empty"));
	graph.m_stageDefs.push_back(Stage("", {"M"}, {"#BackBuffer"}, "", "Empty"));
	// Flipping is decided from the inputs and outputs alone, so the name of the custom stage
	// needn't be known.
	graph.m_stageDefs.push_back(Stage("", {"F"}, {"F"}, "", "Not Built In"));
	PP::BuildGraph();
	EXPECT_TRUE(Reg("F").m_registerFlags & PP::rfFlipworty) << "an unknown custom name still flips";
	EXPECT_FALSE(PP::Record(m_queue)) << "no pass drew into the back buffer";
	// The custom stages record nothing: all the queue holds is one mip generation.
	BT::D3D12SubmissionQueue once;
	// The expected count is taken from a second queue holding a single mip generation, so the test
	// doesn't depend on how many queue items that takes.
	once.m_graph = m_graph;
	once.AddPass(once.CreateMipGenPass(Reg("M").m_resource.get()));
	EXPECT_FALSE(once.m_items.empty());
	EXPECT_EQ(m_queue.m_items.size(), once.m_items.size());
}

TEST_F(PostprocGraphTest, PredicatesGateStagesAndMaxFpsLimitsHowOftenTheyRun)
{
	// Predicates are bits of one 32-bit word, numbered in order of creation. With the word full,
	// the next name gets -1; setting it is ignored, and reading it gives false and a limit of 0.
	for (int i = 0; i < 32; ++i)
		EXPECT_EQ(PP::FindOrCreatePredicate("p" + std::to_string(i)), i);
	EXPECT_EQ(PP::FindOrCreatePredicate("p32"), -1);
	PP::SetPredicate("p32", true);
	EXPECT_FALSE(PP::IsPredicateSet("p32"));
	EXPECT_EQ(PP::GetPredicateMaxFps("p32"), 0);

	PP::SetPredicate("p3", true);
	PP::SetPredicateMaxFps("p3", 10);
	int32_t runs = 0;
	// A limit of 10 per second means 100 ms between runs, and frames are 16 ms apart. The limit is
	// thus reached on the 7th frame (112 ms), or on the 6th where earlier overshoot is credited,
	// so 120 frames give between 17 and 21 runs. Bit 3 belongs to p3 because the names were
	// created in order.
	for (int32_t frame = 0, now = 0; frame < 120; ++frame, now += 16)
		runs += PP::FilterPredicates(PP::ActivePredicateWord(), now) >> 3 & 1;
	EXPECT_GE(runs, 120 / 7);
	EXPECT_LE(runs, 120 / 6 + 1);
	int32_t still = 0;
	// The loop above ended at 1904 ms, so 5000 is a jump of more than a second. The first call
	// lets the predicate through and the other 29 see no time pass.
	for (int frame = 0; frame < 30; ++frame)
		still += PP::FilterPredicates(PP::ActivePredicateWord(), 5000) >> 3 & 1;
	EXPECT_EQ(still, 1) << "a gap over a second runs once; game time standing still runs no more";
}

TEST_F(PostprocGraphTest, RecordingCountsComputeGroupsAndStopsWhenPostProcessingIsOff)
{
	m_engine->m_renderWidth = 1920;
	m_engine->m_renderHeight = 1080;
	SetViewRect(0, 0, 1920, 1080);
	PP::Graph& graph = PP::GetGraph();
	BindBackBuffer();
	// The group size of 8 x 8 turns this into a compute pass.
	PP::DefinePass("CS", MOR::StrID("PostProcess.fx"), 8, 8);
	graph.m_registerDefs.push_back(Def("out", "1"));
	graph.m_registerDefs.back().m_resourceFlags = 0x30;
	graph.m_stageDefs.push_back(Stage("CS", {"#BackBuffer"}, {"out"}));
	PP::BuildGraph();
	GiveStagesPrograms();
	// The return value tells whether the back buffer was written, not whether anything was
	// recorded: a compute pass is in the queue all the same.
	EXPECT_FALSE(PP::Record(m_queue)) << "no stage wrote the back buffer";
	const auto passes = Passes<BT::D3D12ComputePass>();
	ASSERT_EQ(passes.size(), 1u);
	std::vector<uint32_t> dispatch;
	for (const BT::TCommand& command : passes[0]->m_commands.m_commands)
		if (command.m_kind == BT::CommandDispatch)
			dispatch.assign(command.m_values, command.m_values + 3);
	// One group covers 8 x 8 pixels: 1920 / 8 = 240 and 1080 / 8 = 135, with a single layer.
	EXPECT_EQ(dispatch, (std::vector<uint32_t>{240, 135, 1}));

	// Emptied first, so that the check for an empty queue speaks for the second Record alone.
	m_queue.m_items.clear();
	m_engine->m_postProcessEnabled = false;
	EXPECT_FALSE(PP::Record(m_queue));
	EXPECT_TRUE(m_queue.m_items.empty());
}

TEST_F(PostprocGraphTest, ClearsSkipExternalAndClearOnceRegistersExceptOnAFullClear)
{
	PP::Graph& graph = PP::GetGraph();
	BindBackBuffer();
	graph.m_registerDefs.push_back(Def("every", "1"));
	graph.m_registerDefs.push_back(Def("once", "1"));
	// Three registers are in play: the external back buffer, one cleared in each frame and one
	// cleared just by a full clear.
	graph.m_registerDefs.back().m_registerFlags = PP::rfClearOnce;
	PP::BuildGraph();
	// The first call uses up the full clear left by BuildGraph and covers both defined registers.
	// Even then the back buffer is left out, since 2 passes are expected and not 3.
	PP::ClearRegisters(m_queue);
	EXPECT_EQ(Passes<BT::TClearPass>().size(), 2u) << "the full clear after a rebuild";
	m_queue.m_items.clear();
	PP::ClearRegisters(m_queue);
	ASSERT_EQ(Passes<BT::TClearPass>().size(), 1u);
	EXPECT_EQ(Passes<BT::TClearPass>()[0]->Target(), Reg("every").m_resource.get());
}

// --- Constants ------------------------------------------------------------------------

TEST(PostprocConstants, GaussianWeightsSumToOne)
{
	// Four floats are kept per entry, with the offset first and the weight second. One pair needs
	// the centre entry plus one more, hence 8 floats.
	float taps[8] = {};
	PP::ResolveGaussianWeights(1, 0.5f, taps);
	EXPECT_NEAR(taps[0], 0, 1e-6);
	EXPECT_NEAR(taps[1], 0.479438f, 1e-5);
	// Offsets are scaled by the second argument, here 0.5, while weights are not.
	EXPECT_NEAR(taps[4], 1.103400f * 0.5f, 1e-5);
	EXPECT_NEAR(taps[5], 0.260281f, 1e-5);
	// The centre is sampled once and a pair on both sides, so the pair's weight counts twice:
	// 0.479438 + 2 * 0.260281 = 1. A sum other than 1 would brighten or darken the blurred image.
	EXPECT_NEAR(taps[1] + 2 * taps[5], 1.0f, 1e-6);
	// With no pairs the centre entry stands alone and must carry the full weight.
	float single[4] = {};
	PP::ResolveGaussianWeights(0, 1, single);
	EXPECT_FLOAT_EQ(single[1], 1.0f);
}

TEST(PostprocConstants, SharpeningWords)
{
	// Left uninitialised on purpose of the last check: the unused words read as 0 just because the
	// function writes them.
	uint32_t words[16];
	PP::FsrRcasConstants(1.0f, words);
	// Word 0 is the strength as a float and word 1 holds the same value twice as a half float.
	// Input 1 gives 1.0 (0x3F800000 and 0x3C00), input 0 gives 0.25 (0x3E800000 and 0x3400), so
	// the weakest setting still sharpens a little.
	EXPECT_EQ(words[0], 0x3F800000u);
	EXPECT_EQ(words[1], 0x3C003C00u);
	PP::FsrRcasConstants(0.0f, words);
	EXPECT_EQ(words[0], 0x3E800000u);
	EXPECT_EQ(words[1], 0x34003400u);
	EXPECT_EQ(words[2] | words[3] | words[15], 0u);
}

// The blocks a stage gets, composed for a program that declares them.
class PostprocComposeTest : public ::testing::Test {
protected:
	PostprocComposeTest()
	{
		// An offset of -1 marks a constant that the program doesn't declare. A test then declares
		// just what it wants to see written.
		for (auto& at : m_data.m_constants)
			at.offset = -1;
	}
	void Declare(PP::EPostConstant constant, int32_t offset, int32_t size)
	{
		m_data.m_constants[constant] = {offset, 4, size};
	}
	uint32_t Compose(float w, float h, const PP::Register* output = nullptr)
	{
		PP::ConstantInputs in;
		in.data = &m_data;
		in.w = w, in.h = h;
		in.output0 = output;
		// size goes in as the block's current size and comes back enlarged when an array outgrows
		// its declaration. The block itself is far larger than 1024 bytes, so the extra entries
		// have room, and it is zeroed anew on each call.
		uint32_t size = 1024;
		m_block.assign(65536, 0);
		PP::ComposeConstants(in, m_block.data(), size);
		return size;
	}
	float F(int32_t offset) const
	{
		float value;
		// Offsets are in bytes into a byte buffer, so the value is copied out instead of being
		// read through a cast pointer.
		std::memcpy(&value, m_block.data() + offset, 4);
		return value;
	}
	int32_t I(int32_t offset) const
	{
		int32_t value;
		std::memcpy(&value, m_block.data() + offset, 4);
		return value;
	}

	BT::PostShaderData m_data;
	std::vector<uint8_t> m_block;
};

TEST_F(PostprocComposeTest, BlurTapsFollowTheOutputSizeAndGrowTheBuffer)
{
	struct Case {
		bool vertical;
		int64_t taps;
		float w, h;
		int32_t pairs;
	};
	// 7 taps become 4 pairs. 100 taps on the vertical axis stop at 20 pairs, half the height of
	// 40; the width of 1024 would not have limited them, so the case also shows which axis is
	// used. 0 taps leave just the centre.
	const Case cases[] = {{false, 7, 1024, 40, 4}, {true, 100, 1024, 40, 20}, {false, 0, 64, 64, 0}};
	for (const Case& c : cases) {
		test::ScopedVar taps(BT::EnablePostProcScreenBlur, c.taps);
		Declare(PP::pcBlurTaps, 0, 4);
		// The declared 64 bytes hold 4 entries of 16, which is less than 4 pairs and a centre
		// need.
		Declare(c.vertical ? PP::pcVBlurOffsetsAndWeigths : PP::pcHBlurOffsetsAndWeigths, 16, 64);
		PP::Register screen;
		screen.m_sizeDivisor = 1;
		const uint32_t size = Compose(c.w, c.h, &screen);
		EXPECT_EQ(I(0), c.pairs) << c.taps;
		// The block grows by what the entries need beyond the declared 64 bytes. 4 pairs take 5 *
		// 16 = 80 and add 16; 20 pairs take 21 * 16 = 336 and add 272. 0 pairs need 16, and the
		// block must not shrink for that.
		EXPECT_EQ(size, 1024u + std::max(0, (c.pairs + 1) * 16 - 64)) << c.taps;
		// The entries start at byte 16 and the weight is the second float of each, so the centre
		// weight is at byte 20. As before, pairs count twice.
		float sum = F(16 + 4);
		for (int32_t i = 1; i <= c.pairs; ++i)
			sum += 2 * F(16 + 16 * i + 4);
		EXPECT_NEAR(sum, 1.0f, 1e-5) << c.taps;
		// Both directions are withdrawn, so the next case composes just the one it declares.
		m_data.m_constants[PP::pcVBlurOffsetsAndWeigths].offset = -1;
		m_data.m_constants[PP::pcHBlurOffsetsAndWeigths].offset = -1;
	}
}

TEST_F(PostprocComposeTest, VignetteOffIsZeroAndNearFocusStaysBeyondDefocus)
{
	test::ScopedVar vignette(BT::EnablePostProcVignette, int64_t(0));
	Declare(PP::pcVignette, 0, 36);
	Declare(PP::pcDOFNear, 48, 16);
	Declare(PP::pcRenderTargetParams, 64, 8);
	std::fill(m_block.begin(), m_block.end(), 0xFF);
	Compose(200, 100);
	for (int32_t i = 0; i < 36; i += 4)
		EXPECT_EQ(I(i), 0) << i;
	// No defocus distance: d = 0, f = 0.01, so scale = -100 and bias = 1.
	EXPECT_FLOAT_EQ(F(48), -100.0f);
	// The scale is 1 / (d - f) = 1 / (0 - 0.01). Were f allowed to equal d, this would divide by
	// zero, which is why the near focus is kept a little beyond the defocus distance.
	EXPECT_FLOAT_EQ(F(52), 1.0f);
	// These parameters hold the size of one pixel: the reciprocals of the 200 x 100 passed to
	// Compose.
	EXPECT_FLOAT_EQ(F(64), 1 / 200.0f);
	EXPECT_FLOAT_EQ(F(68), 1 / 100.0f);
}

// --- Shaders ---------------------------------------------------------------------------

TEST(PostprocShaders, EveryDefaultPassCompiles)
{
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	ASSERT_EQ(layouts[BT::SlotsLayoutPostProcess].size(), 6u);
	ASSERT_EQ(layouts[BT::SlotsLayoutPostProcessCompute].size(), 4u);
	BT::RegisterRootSignatureText(BT::SlotsLayoutName(BT::SlotsLayoutPostProcess),
								  BT::BuildRootSignatureText(layouts[BT::SlotsLayoutPostProcess].data(),
															 layouts[BT::SlotsLayoutPostProcess].size()));
	// Passes get their variant numbers in the order of definition, so the list has to be empty for
	// Copy to become variant 0 and Sharpen variant 4.
	PP::ReleaseAll();
	const std::string source = test::ReadContentShader("PostProcess.fx");
	ASSERT_FALSE(source.empty());
	const char* passes[] = {"Copy", "BlurH", "BlurV", "Upscale", "Sharpen"};
	for (const char* pass : passes)
		PP::DefinePass(pass, MOR::StrID("PostProcess.fx"), 0, 0);
	// The loop index is the variant number of the pass at the same place in passes.
	// CompileShaderVariant returns the error text, so an empty string means success, and a failure
	// prints the message.
	for (uint64_t variant = 0; variant < std::size(passes); ++variant)
		EXPECT_EQ(test::CompileShaderVariant("PostProcess.fx", source, {variant, 0}, PP::PostProcessDefines()), "");
	PP::ReleaseAll();
}

// --- Scripts ---------------------------------------------------------------------------

class PostprocScriptTest : public test::ScriptLibTest {
protected:
	PostprocScriptTest()
	{
		// The functions are registered on the Lua state that the base fixture supplies as L. They
		// work on the same process-wide graph that the C++ tests use, so it is emptied here and
		// again in the destructor.
		BT::RegisterEnginePostprocLua(L);
		PP::ReleaseAll();
		PP::ResetPredicates();
	}
	~PostprocScriptTest() override
	{
		PP::ReleaseAll();
		PP::ResetPredicates();
	}
};

TEST_F(PostprocScriptTest, DefinitionsAreReadAndBadElementsReported)
{
	// A case pairs a script with the error it should report, where an empty text means none.
	PP::Graph& graph = PP::GetGraph();
	RunCases({
		{R"(PostProc_SetRegistersAndStages({{name = "a", size_mul = 0.5, format = 16}, {name = "b", size_div = 2.7}},
				{{name = "s1", inputs = "a", outputs = {"a", "b"}},
				 {name = "s2", inputs = {{texture = "a", format = 16}}, predicates = "x,,y", flags = const.sfFullResolution}})
		  check(const.rfFlipworty == 16 and const.rfBackbufferBaseSize == 128))",
		 ""},
	});
	ASSERT_EQ(graph.m_registerDefs.size(), 2u);
	// Script values are converted while being read: the multiplier is kept as text, and the
	// divisor 2.7 is cut to the integer 2.
	EXPECT_EQ(graph.m_registerDefs[0].m_sizeMultiplier, "0.5");
	EXPECT_EQ(graph.m_registerDefs[0].m_format, 16);
	EXPECT_EQ(graph.m_registerDefs[1].m_sizeDivisor, 2);
	ASSERT_EQ(graph.m_stageDefs.size(), 2u);
	const auto refs = [](const std::vector<PP::RegisterRef>& list) {
		std::vector<std::pair<std::string, int32_t>> out;
		for (const PP::RegisterRef& ref : list)
			out.emplace_back(ref.m_name, ref.m_format);
		return out;
	};
	using Refs = std::vector<std::pair<std::string, int32_t>>;
	// A plain string is accepted in place of a list and gives one reference with format 0. Just
	// the table form, used by the second stage, can carry a format.
	EXPECT_EQ(refs(graph.m_stageDefs[0].m_inputs), (Refs{{"a", 0}}));
	EXPECT_EQ(refs(graph.m_stageDefs[0].m_outputs), (Refs{{"a", 0}, {"b", 0}}));
	EXPECT_EQ(refs(graph.m_stageDefs[1].m_inputs), (Refs{{"a", 16}}));
	EXPECT_EQ(graph.m_stageDefs[1].m_flags, 1);
	// A successful definition asks for a rebuild. Taking the request away here lets the check
	// further down show that the failed call makes none.
	EXPECT_TRUE(graph.m_rebuild.exchange(false));

	// These functions return nil on success and true after a bad element. Whatever came before the
	// bad element has been stored already.
	RunCases({
		{R"(check(PostProc_SetRegistersAndStages({{name = "a"}, {name = "b"}, 3}) == true))",
		 "BT::l_PostProc_SetRegistersAndStages: lua_istable(L, -1)"},
		{R"(check(PostProc_DefinePasses({{shader = "X", name = "A"}, {name = "B"}, {shader = "Y", name = "A"}}) == nil))",
		 ""},
		{R"(PostProc_DefinePasses({{name = "C"}}))", ""},
		{R"(check(PostProc_DefinePasses({{name = "D"}, 5}) == true))", "BT::l_PostProc_DefinePasses: lua_istable(L, -1)"},
	});
	EXPECT_EQ(graph.m_registerDefs.size(), 2u) << "the definitions before the bad element stay";
	EXPECT_FALSE(graph.m_rebuild.load());
	ASSERT_NE(graph.FindPass("B"), nullptr);
	// B names no shader and takes over X from the entry before it in the same call.
	EXPECT_EQ(graph.FindPass("B")->m_shader, MOR::StrID("X"));
	// Numbers are given per new name, so A is 0 and B is 1. The repeated A neither replaces the
	// first nor uses up a number.
	EXPECT_EQ(graph.FindPass("B")->m_variant, 1u);
	EXPECT_EQ(graph.FindPass("A")->m_shader, MOR::StrID("X")) << "the first definition stays";
	// The shader carried from entry to entry doesn't outlast the call: C comes first in a new one
	// and stays without.
	EXPECT_TRUE(graph.FindPass("C")->m_shader.IsEmpty());
	EXPECT_NE(graph.FindPass("D"), nullptr);
	EXPECT_STREQ(PP::PostProcessDefines()[1].name, "PASS_B");
	// Four passes, A to D, fill entries 0 to 3. The entry after them has a null name, which ends
	// the list.
	EXPECT_EQ(PP::PostProcessDefines()[4].name, nullptr);
}

TEST_F(PostprocScriptTest, PredicateFunctions)
{
	// Types are checked strictly: a number isn't taken as a name, nor 1 as true, though nil counts
	// as false. A rejected getter returns nil, so a script can tell it from a predicate that is
	// off.
	RunCases({
		{"check(GetPostProcPredicate('x') == false)", ""},
		{"SetPostProcPredicate('x', true) check(GetPostProcPredicate('x') == true)", ""},
		{"SetPostProcPredicate('x', nil) check(GetPostProcPredicate('x') == false)", ""},
		{"SetPostProcPredicateMaxFps('x', 10) check(GetPostProcPredicateMaxFps('x') == 10)", ""},
		{"check(GetPostProcPredicate('x', 1) == nil)", "BT::l_GetPostProcPredicate: Invalid Number of Arguments"},
		{"check(GetPostProcPredicate(1) == nil)", "BT::l_GetPostProcPredicate: Expected string"},
		{"SetPostProcPredicate('x', 1)", "BT::l_SetPostProcPredicate: Expected boolean or nil"},
		{"SetPostProcPredicateMaxFps('x', {})", "BT::l_SetPostProcPredicateMaxFps: Expected number"},
		{"ClearPostprocRegisters(1, 2)", ""},
	});
	// ClearPostprocRegisters tolerates surplus arguments and requests the same full clear that a
	// build does.
	EXPECT_EQ(PP::GetGraph().m_clearMode.load(), 2);
}

// --- Built-in custom passes -------------------------------------------------------------

// An upscaler of the custom-pass tests: it records nothing.
class PostprocTestUpscaler final : public BT::TemporalUpscaler {
public:
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
};

class PostprocCustomTest : public PostprocGraphTest {
protected:
	void TearDown() override
	{
		// The outer contour is shared by the whole process and one test switches it off, so it is
		// released and set back to 1 before the base fixture takes the device down.
		m_engine->m_upscaler.reset();
		BT::GetContourOuter().Release();
		BT::GetContourOuter().m_enabled.store(1);
		PostprocGraphTest::TearDown();
	}
	BT::TMainScene& Scene() { return *m_engine->m_mainView->scene; }
	// One item in a late queue of the main scene, preprocessed as the frame does.
	void AddLateItem(int32_t queue)
	{
		BT::TRenderQueue& late = *Scene().queues[queue];
		// The item refers to m_op and m_program by address, which is why they are members of the
		// fixture: they have to outlive the recording.
		late.AddItem(test::MakeItem(&m_op, &m_program, 1.0f), 1);
		late.SubmitPreprocessOnly();
		// Preprocessing may still be running on other threads when the submit returns, and a
		// Record that came too early could find the queue unfinished.
		MOR::RenderTasks.Wait(&late);
	}
	// Builds the one stage and records the frame.
	void RecordStage(const char* custom, std::vector<const char*> in, std::vector<const char*> out)
	{
		// Registers must be defined before this call. The stage is appended, so a test that wants
		// a second, different stage calls ReleaseAll first.
		BindBackBuffer();
		PP::GetGraph().m_stageDefs.push_back(Stage("", in, out, "", custom));
		PP::BuildGraph();
		// Whatever an earlier frame queued is dropped, so the passes found afterwards belong to
		// this one.
		m_queue.m_items.clear();
		PP::Record(m_queue);
	}

	test::FakeRenderOp m_op{16, 16};
	BT::ProgramHandle m_program;
};

TEST_F(PostprocCustomTest, MemoryCopyCopiesOnlyBetweenEqualExtents)
{
	PP::Graph& graph = PP::GetGraph();
	graph.m_registerDefs = {Def("a", "1"), Def("b", "1"), Def("half", "0.5")};
	RecordStage("Memory Copy", {"a"}, {"b"});
	auto copies = Passes<BT::TMemCopyPass>();
	ASSERT_EQ(copies.size(), 1u);
	EXPECT_EQ(copies[0]->m_source.m_resource.get(), Reg("a").m_resource.get());
	EXPECT_EQ(copies[0]->m_destination.m_resource.get(), Reg("b").m_resource.get());
	EXPECT_EQ(copies[0]->GetQueue(), 0x40);

	// Removes the first copy stage along with the registers, which are then defined again. Without
	// this the old stage would still record its copy and the check for none would fail.
	PP::ReleaseAll();
	graph.m_registerDefs = {Def("a", "1"), Def("half", "0.5")};
	// The source is 320 x 180 and the target 160 x 90. Unequal extents cancel the copy as a whole;
	// no part of the image is copied.
	RecordStage("Memory Copy", {"a"}, {"half"});
	EXPECT_TRUE(Passes<BT::TMemCopyPass>().empty());

	struct Case {
		uint32_t kind, e0, e1, e2;
		std::array<uint32_t, 3> extent;
	} const cases[] = {
		{BT::kResourceBuffer, 64, 4, 0, {64, 1, 1}},   {BT::kResourceTexture1D, 64, 4, 0, {64, 4, 1}},
		{BT::kResourceTexture2D, 64, 32, 1, {64, 32, 1}}, {BT::kResourceTexture3D, 8, 4, 2, {8, 4, 2}},
		{BT::kResourceCube, 16, 6, 0, {16, 16, 6}},    {BT::kResourceSwapchain, 64, 32, 2, {1, 1, 1}},
	};
	// The kind decides how the three numbers are read. A buffer uses just the first, so {64, 4, 0}
	// gives 64 x 1 x 1. A cube is square and its second number becomes the depth, so {16, 6, 0}
	// gives 16 x 16 x 6. A swapchain has no case of its own here and ends up as 1 x 1 x 1.
	for (const Case& c : cases) {
		BT::GFXResourceDesc desc;
		desc.Init(c.kind);
		desc.m_extent[0] = c.e0, desc.m_extent[1] = c.e1, desc.m_extent[2] = c.e2;
		uint32_t extent[3];
		PP::CustomPassExtent(desc, extent);
		EXPECT_EQ((std::array<uint32_t, 3>{extent[0], extent[1], extent[2]}), c.extent) << c.kind;
	}
}

TEST_F(PostprocCustomTest, TemporalRunsOnlyWithAnUpscalerAndHandsItTheStageTextures)
{
	PP::Graph& graph = PP::GetGraph();
	graph.m_registerDefs = {Def("colour", "1"), Def("depth", "1"), Def("out", "1")};
	RecordStage("Temporal", {"colour", "depth"}, {"out"});
	EXPECT_TRUE(m_queue.m_items.empty()) << "no upscaler: output 0 stays untouched";

	auto upscaler = std::make_unique<PostprocTestUpscaler>();
	upscaler->CreateContext(320, 180, 640, 360);
	m_engine->m_upscaler = std::move(upscaler);
	Scene().camera.m_jitter[0] = 0;
	Scene().camera.m_jitter[1] = 1.0f / (3 * 180); // hy = 1/3 at render height 180
	m_queue.m_items.clear();
	// The graph isn't rebuilt after the upscaler appears, so its presence has to be checked while
	// recording.
	PP::Record(m_queue);
	auto temporal = Passes<BT::TTemporalPass>();
	ASSERT_EQ(temporal.size(), 1u);
	const BT::TemporalDispatchParams& params = temporal[0]->m_params;
	// Entry 0 takes the first input, entry 2 the second and entry 7 the output. The stage names no
	// texture for entries 1 and 6, which stay null.
	EXPECT_EQ(params.m_resources[0].get(), Reg("colour").m_resource.get());
	EXPECT_EQ(params.m_resources[2].get(), Reg("depth").m_resource.get());
	EXPECT_EQ(params.m_resources[7].get(), Reg("out").m_resource.get());
	EXPECT_EQ(params.m_resources[1], nullptr);
	EXPECT_EQ(params.m_resources[6], nullptr);
	EXPECT_FLOAT_EQ(params.m_jitterX, 0.0f);
	// The camera's jitter times the render height is 1/3; the upscaler gets half of that with the
	// sign turned: -1/6 = -0.1667.
	EXPECT_NEAR(params.m_jitterY, -0.1667f, 1e-4f);
	EXPECT_EQ(params.m_renderWidth, 320);
	EXPECT_EQ(params.m_reset, 1) << "a new instance drops its history";
	// Recording the pass consumes the request, so the second frame below carries m_reset 0 and
	// keeps its history.
	EXPECT_EQ(m_engine->m_upscaler->m_reset.load(), 0);
	m_queue.m_items.clear();
	PP::Record(m_queue);
	ASSERT_EQ(Passes<BT::TTemporalPass>().size(), 1u);
	EXPECT_EQ(Passes<BT::TTemporalPass>()[0]->m_params.m_reset, 0);
}

TEST_F(PostprocCustomTest, PostLightingQueueDrawsOverTheReadOnlyDepthItAlsoReads)
{
	PP::CustomPassViews views;
	views.inputs[0] = Texture(MOR::fmt_float16_c4, 0, 320, 180);
	views.inputs[1] = Texture(MOR::fmt_float16_c4, 0, 320, 180);
	views.inputs[2] = Texture(MOR::fmt_float16_c4, 0, 320, 180);
	// The queues disagree on which output is the depth: output 0 for three of them, output 1 for
	// the marking queue. The expected pointer is therefore part of each case.
	views.outputs[0] = m_engine->m_depth;
	views.outputs[1] = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
	struct Case {
		int32_t queue;
		uint8_t readOnly;
		uint32_t layout;
		BT::GFXResource* depth;
		size_t colours, entries;
	} const cases[] = {
		{BT::TMainScene::kPostLightingQueue, 1, BT::SlotsLayoutForwardObject, views.outputs[0].get(), 4, 11},
		{BT::TMainScene::kPostLightingCodeQueue, 0, BT::SlotsLayoutForwardObject, views.outputs[0].get(), 2, 11},
		{BT::TMainScene::kMarkingQueue, 0, BT::SlotsLayoutForwardObject, views.outputs[1].get(), 4, 6},
		{BT::TMainScene::kContourOuterQueue, 0, BT::SlotsLayoutDepthOnlyObject, views.outputs[0].get(), 0, 0},
	};
	for (const Case& c : cases) {
		MOR::RCPtr<BT::D3D12GraphicsPass> pass(static_cast<BT::D3D12GraphicsPass*>(m_graph->CreateGraphicsPass()));
		// CustomQueueSetup returns a function, called here directly on an empty pass so that the
		// bindings can be examined without drawing a queue.
		PP::CustomQueueSetup(c.queue, views)(pass.get(), &Scene(), BT::kSceneInputBegin);
		const BT::D3D12CommandRecorder& commands = pass->m_commands;
		ASSERT_EQ(commands.m_depthStencils.size(), 1u) << c.queue;
		EXPECT_EQ(commands.m_depthStencils[0].m_resource.get(), c.depth) << c.queue;
		EXPECT_EQ(commands.m_depthStencils[0].m_readOnly, c.readOnly) << c.queue;
		EXPECT_EQ(commands.m_renderTargets.size(), c.colours) << c.queue;
		const auto layouts = Commands(commands, BT::CommandSetRootSignature);
		ASSERT_EQ(layouts.size(), 1u);
		EXPECT_EQ(layouts[0]->m_rootSignature.m_index, c.layout) << c.queue;
		// Lists what root parameter 7 refers to, in table order. A table command holds a packed
		// range into m_shaderResources, not the resources themselves.
		std::vector<BT::GFXResource*> table;
		for (const BT::TCommand* command : Commands(commands, BT::CommandSetTable))
			if (command->m_table.m_tableKind == BT::TableShaderResources && command->m_table.m_rootParameter == 7)
				for (uint32_t i = 0; i < BT::RangeCount(command->m_table.m_range); ++i)
					table.push_back(commands.m_shaderResources[BT::RangeFirst(command->m_table.m_range) + i].m_resource.get());
		ASSERT_EQ(table.size(), c.entries) << c.queue;
		if (c.queue == BT::TMainScene::kPostLightingQueue) {
			EXPECT_EQ(table[0], views.outputs[0].get()) << "the depth is also entry 0";
			EXPECT_EQ(table[5], views.inputs[0].get());
			EXPECT_EQ(table[10], views.inputs[1].get());
			EXPECT_EQ(commands.m_renderTargets[0].m_resource.get(), views.outputs[1].get());
			// The target count for this queue is 4 with this slot empty: a missing texture keeps
			// its place, so the targets after it don't move to other shader outputs.
			EXPECT_EQ(commands.m_renderTargets[1].m_resource, nullptr) << "no upscaler, no motion vectors";
		}
		if (c.queue == BT::TMainScene::kMarkingQueue) {
			EXPECT_EQ(table[5], views.inputs[0].get());
		}
	}
}

TEST_F(PostprocCustomTest, MarkingQueueBindsTheMarkingStylesAfterTheSceneBuffers)
{
	PP::CustomPassViews views;
	views.inputs[0] = Texture(MOR::fmt_float16_c4, 0, 320, 180);
	views.outputs[0] = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
	views.outputs[1] = m_engine->m_depth;
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceBuffer);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageCBV;
	desc.m_extent[0] = 272;
	m_engine->m_objectMarkingParams = m_device->CreateResource(desc);
	// A queue's recording calls its set-up once, with every bit set.
	for (const uint32_t flags : {BT::kSceneInputConstantsB, BT::kSceneInputBegin}) {
		// The styles must be bound for either flag, so a pass that refreshes one group of
		// constants ends up with the same five buffers as one set up from the start.
		MOR::RCPtr<BT::D3D12GraphicsPass> pass(static_cast<BT::D3D12GraphicsPass*>(m_graph->CreateGraphicsPass()));
		PP::CustomQueueSetup(BT::TMainScene::kMarkingQueue, views)(pass.get(), &Scene(), flags);
		const BT::D3D12CommandRecorder& commands = pass->m_commands;
		std::vector<BT::GFXResource*> buffers;
		for (const BT::TCommand* command : Commands(commands, BT::CommandSetTable))
			if (command->m_table.m_tableKind == BT::TableConstantBuffers && command->m_table.m_rootParameter == 11)
				for (uint32_t i = 0; i < BT::RangeCount(command->m_table.m_range); ++i)
					buffers.push_back(
						commands.m_constantBuffers[BT::RangeFirst(command->m_table.m_range) + i].m_resource.get());
		ASSERT_EQ(buffers.size(), 5u) << std::hex << flags;
		// The table begins at b1, so its fifth entry, index 4, is register b5.
		EXPECT_EQ(buffers[4], m_engine->m_objectMarkingParams.get()) << "b5";
	}
	m_engine->m_objectMarkingParams.reset();
}

TEST_F(PostprocCustomTest, LateQueuesAreRecordedOnlyWithItemsAndSetTheInnerContourPredicate)
{
	PP::Graph& graph = PP::GetGraph();
	graph.m_registerDefs = {Def("ids", "1"), Def("colour", "1")};
	graph.m_registerDefs[0].m_resourceFlags = 0x18;
	graph.m_registerDefs[0].m_format = MOR::fmt_unorm_r24_uint_g8;
	// Set beforehand, so that false after the recording proves that the stage cleared it and not
	// that it was unset all along.
	PP::SetPredicate("contour_inner", true);
	RecordStage("Contour Inner Objects", {}, {"ids"});
	EXPECT_TRUE(m_queue.m_items.empty());
	EXPECT_FALSE(PP::IsPredicateSet("contour_inner")) << "cleared by a frame without inner contours";

	AddLateItem(BT::TMainScene::kContourInnerQueue);
	m_queue.m_items.clear();
	// Same graph as before, now with an item in the queue: the pass is recorded and the predicate
	// follows in the same frame.
	PP::Record(m_queue);
	EXPECT_TRUE(PP::IsPredicateSet("contour_inner"));
	ASSERT_EQ(Passes<BT::TGraphicsPass>().size(), 1u);
	EXPECT_EQ(m_op.m_draws, 1);

	PP::ReleaseAll();
	graph.m_registerDefs = {Def("ids", "1"), Def("colour", "1")};
	graph.m_registerDefs[0].m_resourceFlags = 0x18;
	graph.m_registerDefs[0].m_format = MOR::fmt_unorm_r24_uint_g8;
	AddLateItem(BT::TMainScene::kPostLightingQueue);
	RecordStage("Post Lighting Objects", {"colour"}, {"ids", "colour"});
	ASSERT_EQ(Passes<BT::TGraphicsPass>().size(), 1u) << "the post-lighting queue; no contour to draw";
	// m_draws runs on over the whole test: one draw from the inner contour and one from this
	// queue.
	EXPECT_EQ(m_op.m_draws, 2);
}

TEST_F(PostprocCustomTest, ContourOuterObjectsAddNothingWhileTheContourIsOff)
{
	PP::Graph& graph = PP::GetGraph();
	graph.m_registerDefs = {Def("ids", "1"), Def("result", "1"), Def("scratch", "1")};
	graph.m_registerDefs[0].m_resourceFlags = 0x18;
	graph.m_registerDefs[0].m_format = MOR::fmt_unorm_r24_uint_g8;
	BT::TContourOuter& contour = BT::GetContourOuter();
	BT::TContourOuter::IdEntry wide;
	wide.id = 2;
	// The widest contour sets the number of compute steps. For a size of 5 the first step is 8,
	// the next power of two, and halving it down to 1 gives the four passes expected at the end.
	wide.record.size = 5;
	contour.ApplyIdParams({wide}, nullptr);
	AddLateItem(BT::TMainScene::kContourOuterQueue);
	// Withdraws any earlier request, so the next check sees what the switch itself does. Switching
	// to the state it is already in asks for nothing.
	graph.m_rebuild.store(false);
	BT::g_FrameFeatures.m_setContourOuterEnabled(false);
	EXPECT_TRUE(graph.m_rebuild.exchange(false)) << "switching the contour rebuilds the graph";
	BT::g_FrameFeatures.m_setContourOuterEnabled(false);
	EXPECT_FALSE(graph.m_rebuild.load());
	RecordStage("Contour Outer Objects", {}, {"ids", "result", "scratch"});
	EXPECT_TRUE(m_queue.m_items.empty());
	// The stage adds nothing to the frame's queue, yet the items of the late queue are still
	// recorded into a pass of its own.
	ASSERT_EQ(Scene().queues[BT::TMainScene::kContourOuterQueue]->passes.size(), 1u);
	EXPECT_NE(Scene().queues[BT::TMainScene::kContourOuterQueue]->passes[0], nullptr) << "recorded all the same";

	// Written directly and not through the switch, so no rebuild is requested and the graph built
	// above is recorded again.
	contour.m_enabled.store(1);
	m_queue.m_items.clear();
	PP::Record(m_queue);
	EXPECT_EQ(Passes<BT::TGraphicsPass>().size(), 1u) << "the ids";
	EXPECT_EQ(ComputePasses().size(), 4u) << "steps 8, 4, 2, 1";
}

TEST_F(PostprocCustomTest, ExportRegisterReadsBackOnlyToPathsInsideTheWritableMounts)
{
	PP::Graph& graph = PP::GetGraph();
	graph.m_registerDefs = {Def("a", "1")};
	struct Case {
		const char* path;
		// Paths are judged by where they lead once resolved: "exports/../../a.exr" starts in a
		// mount but climbs out of it. A backslash counts as a separator too, and absolute paths,
		// drive letters and an empty path are refused. The extension is matched without regard to
		// case, as ".CUBE" shows.
		size_t downloads;
	} const cases[] = {
		{"exports/a.exr", 1}, {"AppData/a.png", 1},      {"../a.exr", 0}, {"exports/../../a.exr", 0},
		{"/tmp/a.exr", 0},    {"C:/a.exr", 0},           {"exports\\..\\a.exr", 0}, {"", 0},
		// Texture files go through the texture writer, which keeps to the mounts too.
		{"exports/a.dds", 1}, {"exports/a.CUBE", 1},     {"../a.dds", 0},
	};
	for (const Case& c : cases) {
		PP::ReleaseAll();
		graph.m_registerDefs = {Def("a", "1")};
		// For this stage the output's name is the file path, not a register, so no register of
		// that name is defined.
		RecordStage("Export Register", {"a"}, {c.path});
		const auto downloads = Passes<BT::TDownloadPass>();
		ASSERT_EQ(downloads.size(), c.downloads) << c.path;
		if (c.downloads) {
			EXPECT_EQ(downloads[0]->m_regions[0].m_resource.get(), Reg("a").m_resource.get());
		}
		m_queue.m_items.clear(); // the listener is told, and goes
	}
}

} // namespace

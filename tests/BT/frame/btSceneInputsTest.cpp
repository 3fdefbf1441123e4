/*
 * Checks what a scene pass has bound before its draws: samplers, targets, root layout, tables and
 * viewport. The fixture installs the main queues' set-up functions, calls them on fresh D3D12
 * passes and reads the recorded commands back, so nothing has to be drawn. A flag word decides how
 * much is bound, and kSceneInputBegin asks for the full set. The resources sit in the global
 * g_SceneInputs and in the test engine, which is why the fixture saves the hooks it clears and
 * releases the rest afterwards.
 */
#include "BT/frame/btSceneInputs.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "BT/lighting/btTemporalUpscaler.h"
#include "BT/terrain/btTerrainRender.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

namespace {

using BT::GFXResource;
using BT::TCommand;

// The bias is given in thousandths of a level and stored so that 15 levels equal 32767. A bias of
// 1000 gives 32767 / 15 = 2184.5, cut to 2184, and -1500 gives -3276.7, cut towards zero to -3276.
TEST(SceneInputs, TheSharedSamplersCarryTheAnisotropyAndTheBias)
{
	struct Case {
		int64_t anisotropy, bias; // "bt.Anisotropy", "bt.MipmapLodBias"
		uint32_t anisotropyBits;
		int16_t mipBias;
	} const cases[] = {
		{0, 0, 0, 0},
		{3, 1000, 3u << 15, 2184},
		{0x13, -1500, 3u << 15, -3276}, // only the low four bits
		{15, 15000, 15u << 15, 32767},
		{0, 1000000, 0, 32767}, // a bias past 15 levels stops there
	};
	for (const Case& c : cases) {
		const test::ScopedVar anisotropy(BT::Anisotropy, c.anisotropy);
		const test::ScopedVar bias(BT::MipmapLodBias, c.bias);
		BT::TSamplerDesc samplers[2];
		BT::MakeSharedSamplers(samplers);
		for (int i = 0; i < 2; ++i) {
			// Copies: the packed record's fields are not aligned for a reference.
			const uint32_t packed = samplers[i].m_packed;
			const int16_t mipBias = samplers[i].m_mipBias;
			// The upper limit is stored inverted, so zero in both halves means the widest range.
			// Packing them into one word lets a single comparison cover both.
			const uint32_t lods = uint32_t(samplers[i].m_minLod) | uint32_t(samplers[i].m_invMaxLod) << 16;
			const float border = samplers[i].m_borderColor[3];
			// Anisotropy is merged in from bit 15 up, above the bits that the fixed states use.
			// With 3, the first state 0x7803 becomes 0x1F803.
			EXPECT_EQ(packed, BT::kSharedSamplerStates[i] | c.anisotropyBits) << c.anisotropy;
			EXPECT_EQ(mipBias, c.mipBias) << c.bias;
			EXPECT_EQ(lods, 0u) << "LOD 0 to 15";
			EXPECT_EQ(border, 0.0f);
		}
	}
	// The loop compares against these same constants and would follow a change to them, so their
	// values are pinned here as well.
	EXPECT_EQ(BT::kSharedSamplerStates[0], 0x7803u);
	EXPECT_EQ(BT::kSharedSamplerStates[1], 0x7927u);
}

// An upscaler that does nothing: the set-up functions react to whether the engine has one, so an
// empty Dispatch is enough.
class SceneInputUpscaler final : public BT::TemporalUpscaler {
public:
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
};

// The main scene of the test engine with the G-buffer targets and the frame
// block's first buffer in place; the scene inputs are dropped again after.
class SceneInputPasses : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// An ASSERT that fails in the base SetUp returns from that function alone, so this stops
		// before the engine is used.
		if (HasFatalFailure())
			return;
		BT::InstallMainQueueSetups(*Scene());
		// The queues' own set-up alone: the terrain and billboard modules
		// install theirs when their renderers start, in whatever test ran
		// before.
		BT::SceneInputResources& in = BT::g_SceneInputs;
		// The order of the three hooks here must match the std::tie in TearDown.
		m_hooks = {in.m_terrainDepthInputs, in.m_terrainQueueSetup, in.m_billboardQueueSetup};
		// With the hooks null, the result no longer depends on which modules an earlier test
		// started.
		in.m_terrainDepthInputs = in.m_terrainQueueSetup = in.m_billboardQueueSetup = nullptr;
		m_engine->m_ditherTexture = Texture(MOR::fmt_unorm8_bgra, 0, 4, 4);
		// The targets are distinct textures, so a comparison of pointers shows which one landed in
		// which slot.
		for (auto& target : BT::g_SceneInputs.m_gBuffer)
			target = Texture(MOR::fmt_unorm8_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
		for (auto& target : BT::g_SceneInputs.m_upscalerTargets)
			target = Texture(MOR::fmt_float16_c2, BT::GFXResourceFlagUsageRTV, 320, 180);
		BT::g_SceneInputs.m_frameBuffers[0] = m_engine->m_mainView->viewConstantBuffer; // any buffer
	}
	void TearDown() override
	{
		// The resources are dropped while the base fixture's device still stands. The hooks are
		// put back after the release, so they end with the saved values whatever it resets.
		BT::ReleaseSceneInputResources();
		BT::SceneInputResources& in = BT::g_SceneInputs;
		std::tie(in.m_terrainDepthInputs, in.m_terrainQueueSetup, in.m_billboardQueueSetup) = m_hooks;
		FrameDeviceTest::TearDown();
	}

	BT::TMainScene* Scene() const { return m_engine->m_mainView->scene.get(); }
	MOR::RCPtr<BT::D3D12GraphicsPass> NewPass() const
	{
		// The graph returns the general pass type; the cast reaches the D3D12 recorder, whose
		// command list the tests read.
		return MOR::RCPtr<BT::D3D12GraphicsPass>(static_cast<BT::D3D12GraphicsPass*>(m_graph->CreateGraphicsPass()));
	}
	// A pass the queue's installed set-up function began.
	MOR::RCPtr<BT::D3D12GraphicsPass> Begin(int queue) const
	{
		MOR::RCPtr<BT::D3D12GraphicsPass> pass = NewPass();
		// Calls the installed function directly with the begin value, without the queue being
		// processed.
		Scene()->queues[queue]->setupPass(pass.get(), Scene(), BT::kSceneInputBegin);
		return pass;
	}
	// The tables bound, by kind and slot: the resources of their entries.
	static std::map<std::pair<uint32_t, uint32_t>, std::vector<GFXResource*>> Tables(const BT::D3D12GraphicsPass& pass)
	{
		std::map<std::pair<uint32_t, uint32_t>, std::vector<GFXResource*>> tables;
		const BT::D3D12CommandRecorder& recorder = pass.m_commands;
		for (const TCommand* command : Commands(recorder, BT::CommandSetTable)) {
			// operator[] creates the entry on first use. A table bound twice at one slot would
			// append to it, and the size checks would notice.
			std::vector<GFXResource*>& entries = tables[{command->m_table.m_tableKind, command->m_table.m_rootParameter}];
			// The range packs the first index and the count into one value; the index points into
			// the recorder's own array of views for that kind.
			const uint32_t first = BT::RangeFirst(command->m_table.m_range);
			for (uint32_t i = first; i < first + BT::RangeCount(command->m_table.m_range); ++i)
				switch (command->m_table.m_tableKind) {
				case BT::TableShaderResources: entries.push_back(recorder.m_shaderResources[i].m_resource); break;
				case BT::TableConstantBuffers: entries.push_back(recorder.m_constantBuffers[i].m_resource); break;
				// Samplers and other kinds have no resource to show, so null entries stand for
				// them and keep the count right.
				default: entries.push_back(nullptr); break;
				}
		}
		return tables;
	}
	static std::vector<GFXResource*> ColourTargets(const BT::D3D12GraphicsPass& pass)
	{
		std::vector<GFXResource*> targets;
		// Empty bindings are kept as null, so a position in the result is the position of the
		// render target slot.
		for (const BT::TRenderTargetBinding& target : pass.m_commands.m_renderTargets)
			targets.push_back(target.m_resource);
		return targets;
	}
	GFXResource* GBuffer(int i) const { return BT::g_SceneInputs.m_gBuffer[i].get(); }

	std::tuple<BT::ScenePassSetup, BT::ScenePassSetup, BT::ScenePassSetup> m_hooks;
};

// Compares targets by position, so a null in the middle counts: queue 7 leaves its second slot
// empty where queue 6 has the first G-buffer target, and the later targets do not move up.
TEST_F(SceneInputPasses, EachQueueBeginsWithItsTargetsAndLayout)
{
	GFXResource* back = m_backBuffer.get();
	struct Case {
		int queue;
		uint32_t layout;
		std::vector<GFXResource*> colours;
		uint8_t depthReadOnly;
	} const cases[] = {
		{0, BT::SlotsLayoutDepthOnlyObject, {}, 0},
		{1, BT::SlotsLayoutTerrainRender, {}, 0},
		// Without an upscaler its three targets are empty entries.
		{3, BT::SlotsLayoutDeferredObject, {GBuffer(0), GBuffer(1), GBuffer(2), GBuffer(3), nullptr, nullptr, nullptr}, 0},
		{5, BT::SlotsLayoutDeferredObject, {GBuffer(0), GBuffer(1), GBuffer(2)}, 1},
		// Without "#screen" the forward queues draw into the back buffer.
		{6, BT::SlotsLayoutForwardObject, {back, GBuffer(0), GBuffer(1), GBuffer(2), nullptr, nullptr, nullptr}, 1},
		{7, BT::SlotsLayoutForwardObject, {back, nullptr, GBuffer(1), GBuffer(2), nullptr, nullptr, nullptr}, 1},
	};
	for (const Case& c : cases) {
		const MOR::RCPtr<BT::D3D12GraphicsPass> pass = Begin(c.queue);
		const auto layouts = Commands(pass->m_commands, BT::CommandSetRootSignature);
		// Exactly one layout per pass. Binding a root signature in D3D12 discards the root
		// arguments set before it, so a second one would lose tables.
		ASSERT_EQ(layouts.size(), 1u) << c.queue;
		EXPECT_EQ(layouts[0]->m_rootSignature.m_index, c.layout) << c.queue;
		EXPECT_EQ(ColourTargets(*pass), c.colours) << c.queue;
		ASSERT_EQ(pass->m_commands.m_depthStencils.size(), 1u) << c.queue;
		EXPECT_EQ(pass->m_commands.m_depthStencils[0].m_resource, m_engine->m_depth) << c.queue;
		// Read-only depth lets a pass test against the depth buffer while a shader also reads it,
		// as the decal queue 5 does.
		EXPECT_EQ(pass->m_commands.m_depthStencils[0].m_readOnly, c.depthReadOnly) << c.queue;
		EXPECT_EQ(pass->m_commands.m_depthStencils[0].m_sliceCount, 1) << c.queue;
	}

	// The terrain's G-buffer passes draw into the objects' targets.
	const MOR::RCPtr<BT::D3D12GraphicsPass> terrain = NewPass();
	// The renderer is called directly because the fixture has cleared the hook through which queue
	// 1 would reach it.
	BT::g_TerrainRenderer.BindQueueResources(terrain.get(), Scene(), BT::kSceneInputBegin);
	const auto terrainLayouts = Commands(terrain->m_commands, BT::CommandSetRootSignature);
	ASSERT_EQ(terrainLayouts.size(), 1u);
	EXPECT_EQ(terrainLayouts[0]->m_rootSignature.m_index, BT::SlotsLayoutTerrainRender);
	// Comparing with queue 3 rather than a list of targets keeps the two in step when the G-buffer
	// changes.
	EXPECT_EQ(ColourTargets(*terrain), ColourTargets(*Begin(3)));
	ASSERT_EQ(terrain->m_commands.m_depthStencils.size(), 1u);
	EXPECT_EQ(terrain->m_commands.m_depthStencils[0].m_resource, m_engine->m_depth);
	EXPECT_EQ(terrain->m_commands.m_depthStencils[0].m_readOnly, 0);

	// Its five frame textures: the G-buffer's places empty (the pass writes
	// those), then the overlay object's texture or the default.
	BT::TerrainRenderer& renderer = BT::g_TerrainRenderer;
	const MOR::RCPtr<GFXResource> overlay = Texture(MOR::fmt_unorm8_c4, 0, 8, 8);
	// The terrain renderer is a global shared with other tests, so its default texture is kept and
	// put back below.
	const MOR::RCPtr<GFXResource> keptDefault = renderer.m_overlayDefault;
	renderer.m_overlayDefault = Texture(MOR::fmt_unorm8_c4, 0, 1, 1);
	// Runs once without an overlay texture and once with one; the fifth entry falls back to the
	// default in the first round.
	for (GFXResource* given : {static_cast<GFXResource*>(nullptr), overlay.get()}) {
		renderer.m_overlayTexture = given;
		const MOR::RCPtr<BT::D3D12GraphicsPass> pass = NewPass();
		renderer.BindQueueResources(pass.get(), Scene(), BT::kSceneInputBegin);
		GFXResource* fifth = given ? given : renderer.m_overlayDefault.get();
		// The extra parentheses are needed because the macro would split its arguments at the
		// commas inside the braces. A missing table yields an empty vector here, so it fails the
		// comparison instead of throwing.
		EXPECT_EQ((Tables(*pass)[{BT::TableShaderResources, 7}]),
				  (std::vector<GFXResource*>{nullptr, nullptr, nullptr, nullptr, fifth}));
	}
	renderer.m_overlayTexture.reset();
	renderer.m_overlayDefault = keptDefault;

	// With "#screen" and an upscaler, both take their places.
	m_engine->m_screen = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 320, 180);
	m_engine->m_upscaler = std::make_unique<SceneInputUpscaler>();
	const auto& upscaled = BT::g_SceneInputs.m_upscalerTargets;
	// The screen texture replaces the back buffer in slot 0, and the upscaler's targets fill slots
	// 4 to 6, which were null above. The empty second slot stays empty.
	EXPECT_EQ(ColourTargets(*Begin(7)),
			  (std::vector<GFXResource*>{m_engine->m_screen.get(), nullptr, GBuffer(1), GBuffer(2), upscaled[0].get(),
										 upscaled[1].get(), upscaled[2].get()}));
	EXPECT_EQ(ColourTargets(*Begin(3)).back(), upscaled[2].get());
	m_engine->m_upscaler.reset();
}

// The single-bit cases show that a bit binds its own table and nothing else, and the last case
// that the begin value binds the five together.
TEST_F(SceneInputPasses, TheFlagWordChoosesWhatIsBound)
{
	using Key = std::pair<uint32_t, uint32_t>;
	const Key samplers{BT::TableSamplers, 4}, lighting{BT::TableShaderResources, 5},
		frame{BT::TableShaderResources, 6}, constantsA{BT::TableConstantBuffers, 10},
		constantsB{BT::TableConstantBuffers, 11};
	struct Case {
		uint32_t flags;
		// Must be listed in ascending order of kind and slot, because the test collects the keys
		// by walking a std::map.
		std::vector<Key> bound;
	} const cases[] = {
		{0, {}},
		{0x10, {samplers}},
		{0x20, {lighting}},
		{0x40, {frame}},
		{0x400, {constantsA}},
		{0x800, {constantsB}},
		{0x80 | 0x100 | 0x200, {}}, // bits the common inputs do not read
		{BT::kSceneInputBegin, {samplers, lighting, frame, constantsA, constantsB}},
	};
	GFXResource* frameConstants = m_engine->m_mainView->viewConstantBuffer.get();
	// The depth texture can pass for a constant buffer because the test compares the recorded
	// pointer and nothing reads through it.
	const MOR::RCPtr<GFXResource> given = m_engine->m_depth; // any resource
	for (const Case& c : cases) {
		// A fresh pass per case, since tables bound by an earlier case would still be in its
		// command list.
		const MOR::RCPtr<BT::D3D12GraphicsPass> pass = NewPass();
		// A null last argument selects the scene's own constant buffer.
		BT::BindSceneInputs(pass.get(), Scene(), c.flags, nullptr);
		const auto tables = Tables(*pass);
		std::vector<Key> bound;
		for (const auto& [key, entries] : tables)
			bound.push_back(key);
		EXPECT_EQ(bound, c.bound) << std::hex << c.flags;
		// The checks on contents apply only to the tables that the flags asked for; the comparison
		// above has already settled which those are.
		if (tables.count(frame)) {
			EXPECT_EQ(tables.at(frame), std::vector<GFXResource*>{m_engine->m_ditherTexture.get()});
		}
		if (tables.count(lighting)) {
			EXPECT_EQ(tables.at(lighting).size(), 8u);
		}
		if (tables.count(samplers)) {
			EXPECT_EQ(pass->m_commands.m_samplers.size(), 2u);
		}
		for (const Key& key : {constantsA, constantsB}) {
			if (tables.count(key)) {
				// The order is the shader's: view constants, scene constants, then the frame
				// block. Both tables carry the same three.
				EXPECT_EQ(tables.at(key), (std::vector<GFXResource*>{frameConstants, Scene()->constantBuffer.get(),
																	   BT::g_SceneInputs.m_frameBuffers[0].get()}));
			}
		}
	}
	// A scene constant buffer given replaces the scene's own.
	const MOR::RCPtr<BT::D3D12GraphicsPass> pass = NewPass();
	// With 0x400 only the first constant table is bound, and the given buffer takes the middle
	// place, index 1.
	BT::BindSceneInputs(pass.get(), Scene(), 0x400, given.get());
	EXPECT_EQ(Tables(*pass).at(constantsA)[1], given.get());
}

// The queues extend the common inputs, which are 8 lighting entries, 1 frame texture and 3
// constant buffers. Queue 3, for example, has 9, 9 and 4, and the forward queues 6 and 7 add a
// table of 10 at slot 7.
TEST_F(SceneInputPasses, TheMainQueuesBindTheirTablesAtTheirSlots)
{
	using Key = std::pair<uint32_t, uint32_t>;
	struct Case {
		int queue;
		std::map<Key, size_t> sizes; // entries per table
	} const cases[] = {
		{0, {{{1, 4}, 2}, {{2, 5}, 8}, {{2, 6}, 1}, {{4, 10}, 3}, {{4, 11}, 3}}},
		{1, {}}, // the terrain renderer binds its own
		{3, {{{1, 4}, 2}, {{2, 5}, 9}, {{2, 6}, 9}, {{4, 10}, 4}, {{4, 11}, 4}}},
		{5, {{{1, 4}, 2}, {{2, 5}, 9}, {{2, 6}, 3}, {{4, 10}, 2}, {{4, 11}, 2}}},
		{6, {{{1, 4}, 2}, {{2, 5}, 8}, {{2, 6}, 11}, {{2, 7}, 10}, {{4, 10}, 3}, {{4, 11}, 3}}},
		{7, {{{1, 4}, 2}, {{2, 5}, 8}, {{2, 6}, 11}, {{2, 7}, 10}, {{4, 10}, 3}, {{4, 11}, 3}}},
	};
	for (const Case& c : cases) {
		std::map<Key, size_t> sizes;
		// Comparing whole maps also catches a table that should not be there, not just a wrong
		// size.
		for (const auto& [key, entries] : Tables(*Begin(c.queue)))
			sizes[key] = entries.size();
		EXPECT_EQ(sizes, c.sizes) << c.queue;
	}
	// The vertex stages of the G-buffer, depth pre-pass, forward and
	// translucent queues read the frame's bone buffer, whole, in the lighting
	// table's eighth entry.
	BT::ShaderEnvBuffers& env = m_engine->m_shaderEnv;
	// The frame has to be begun before the passes are set up, so that the bone buffer exists and
	// can be bound; EndFrame below closes it again.
	env.BeginFrame();
	ASSERT_TRUE(env.m_bones.m_buffer);
	for (const int queue : {3, 0, 6, 7}) {
		const MOR::RCPtr<BT::D3D12GraphicsPass> skinned = Begin(queue);
		EXPECT_EQ(Tables(*skinned).at({2, 5})[7], env.m_bones.m_buffer.get()) << queue;
		bool wholeBuffer = false;
		for (const BT::TTextureViewDesc& view : skinned->m_commands.m_shaderResources)
			if (view.m_resource == env.m_bones.m_buffer)
				wholeBuffer = view.FirstElement() == 0 && view.ElementCount() == -1;
		EXPECT_TRUE(wholeBuffer) << queue;
	}
	env.EndFrame(m_queue);

	// The decal queue reads the depth and the geometry normals beside the
	// dither texture.
	const auto decal = Tables(*Begin(5)).at({2, 6});
	// The geometry normals come from G-buffer target 3, the one that queue 5 does not draw into,
	// so no texture is read and written in the same pass.
	EXPECT_EQ(decal, (std::vector<GFXResource*>{m_engine->m_ditherTexture.get(), m_engine->m_depth.get(), GBuffer(3)}));

	// The forward queues set the frame's viewport even on a shader switch.
	SetViewRect(10, 20, 110, 70);
	const MOR::RCPtr<BT::D3D12GraphicsPass> pass = NewPass();
	// The flag 0x10 alone asks for samplers, as on a change of shader inside a pass already begun.
	Scene()->queues[6]->setupPass(pass.get(), Scene(), 0x10);
	const auto viewports = Commands(pass->m_commands, BT::CommandSetViewport);
	ASSERT_EQ(viewports.size(), 1u);
	// The rectangle's edges pass straight into the viewport: left 10 and bottom 70.
	EXPECT_EQ(viewports[0]->m_viewport.m_left, 10);
	EXPECT_EQ(viewports[0]->m_viewport.m_bottom, 70);
	EXPECT_EQ(viewports[0]->m_viewport.m_maxDepth, 1.0f);
	// Targets belong to the beginning of a pass, so a partial flag word must not set them again.
	EXPECT_EQ(Commands(pass->m_commands, BT::CommandSetTargets).size(), 0u);
}

} // namespace

/*
 * Checks the HiZ texture, a chain of linearised depths, from the choice of its size to the compute
 * passes that fill and reduce it. Two plain tests cover the size rule and the shader's key; the
 * others run on the frame device fixture. The texture exists only while a consumer in a global
 * table says yes, so the fixture swaps one entry for a switch that the tests flip. UpdateHiZBuffer
 * makes or drops the texture, and GetHiZTexture and AddHiZPass go by what it left, so it has to be
 * called before them.
 */
#include "BT/frame/btHiZ.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "BT/device/reResourceViews.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"

namespace {

using BT::GFXResource;

TEST(HiZ, TheTextureSizeFollowsTheKindOfTheTarget)
{
	struct Case {
		uint32_t kind;
		uint32_t extent[2];
		uint32_t width, height;
	} const cases[] = {
		{BT::kResourceBuffer, {500, 4}, 500, 1},
		{BT::kResourceTexture1D, {640, 1}, 640, 1},
		{BT::kResourceTexture2D, {1920, 1080}, 1920, 1080},
		{BT::kResourceTexture3D, {64, 32}, 64, 32},
		{BT::kResourceCube, {256, 6}, 256, 256}, // square, of its width
		{BT::kResourceSwapchain, {800, 600}, 1, 1},
	};
	for (const Case& c : cases) {
		BT::GFXResourceDesc desc;
		desc.Init(c.kind);
		desc.m_extent[0] = c.extent[0];
		desc.m_extent[1] = c.extent[1];
		uint32_t width = 0, height = 0;
		// Init sets the kind and the extents are laid over it. The buffer's second extent of 4
		// becomes a height of 1, the cube's 6 gives way to its width, and the swapchain answers 1
		// x 1 whatever its extents say.
		BT::HiZTextureSize(desc, width, height);
		EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.width, c.height)) << "kind " << c.kind;
	}
}

TEST(HiZ, TheShaderIsRegisteredWithItsOneDefine)
{
	// The providers fill the registry, so they run before Find. The comparison is of pointers: the
	// registry must hold the very table HiZDefines returns, not an equal copy.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(BT::GetShaderRegistry().Find(MOR::StrID(BT::kHiZShader)), BT::HiZDefines());
	BT::ProgramKey key;
	key.name = MOR::StrID(BT::kHiZShader);
	key.defines = BT::HiZDefines();
	// Selected when the low two bits are 1.
	const std::pair<uint64_t, const char*> cases[] = {
		{0, "HiZ.fx"}, {1, "HiZ.fx|PASS_LINEARIZE_DEPTH"}, {3, "HiZ.fx"}, {5, "HiZ.fx|PASS_LINEARIZE_DEPTH"}};
	// 3 is binary 11 and 5 is binary 101, so 5 selects the define through its low bits 01 while 3
	// does not. The higher bits of the word play no part in this choice.
	for (const auto& [variant, description] : cases) {
		key.flags[0] = variant;
		EXPECT_EQ(BT::GetShaderDescription(key), description) << variant;
	}
}

// Resolves every program and keeps the last handle of "HiZ.fx", so a test
// sees which program the fill set.
struct HiZProgramDouble final : BT::IProgramResolver {
	// Every handle, null included, gets the same fields, so passes can be built without a compiled
	// program. Handles of other shaders leave m_last alone, so the downsampler's programs cannot
	// hide the one of the fill.
	const BT::TPipelineFields* ResolveProgram(BT::ProgramHandle* handle, uint64_t) override
	{
		if (handle && handle->key.name == MOR::StrID(BT::kHiZShader))
			m_last = handle;
		return &m_fields;
	}
	BT::TPipelineFields m_fields;
	BT::ProgramHandle* m_last = nullptr;
};

// Outside the fixture because the consumer entry takes a lambda without captures, which can reach
// only static data.
bool s_hiZReaderActive = false;

class HiZBuffer : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// A fatal failure in the base SetUp returns from that function alone. Without this check
		// the lines below would go on to use a device that may not have been made.
		if (HasFatalFailure())
			return;
		s_hiZReaderActive = false;
		m_previousConsumer = std::exchange(BT::g_HiZConsumers[1], [] { return s_hiZReaderActive; });
		m_cache = std::make_unique<BT::ShaderCache>([]() -> BT::ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_graph->m_programResolver = &m_program;
	}
	void TearDown() override
	{
		// The consumer entry and the texture are global and outlive the test, so both are undone
		// here. The device lets go of the shader cache before the cache is destroyed, and it can
		// be null when the base SetUp failed.
		BT::g_HiZConsumers[1] = m_previousConsumer;
		BT::ReleaseHiZBuffer();
		m_queue.m_items.clear();
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FrameDeviceTest::TearDown();
	}

	std::unique_ptr<BT::ShaderCache> m_cache;
	HiZProgramDouble m_program;
	BT::HiZConsumerCheck m_previousConsumer = nullptr;
};

TEST_F(HiZBuffer, ExistsOnlyWhileAReaderHasItsResources)
{
	EXPECT_FALSE(BT::UpdateHiZBuffer(false));
	// Asking for a remake does not stand in for a reader: the answer stays false and no texture
	// appears.
	EXPECT_FALSE(BT::UpdateHiZBuffer(true));
	EXPECT_EQ(BT::GetHiZTexture(), nullptr);
	BT::AddHiZPass(&m_queue, *m_engine->m_mainView, 0x40);
	EXPECT_TRUE(m_queue.m_items.empty()) << "no texture, no pass";

	m_engine->m_screen = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 1920, 1080);
	s_hiZReaderActive = true;
	ASSERT_TRUE(BT::UpdateHiZBuffer(false));
	// Holding a reference keeps the first texture alive, so a later one cannot land at its address
	// and pass for the same.
	const MOR::RCPtr<GFXResource> texture = BT::GetHiZTexture();
	ASSERT_NE(texture, nullptr);
	const BT::GFXResourceDesc& desc = texture->m_desc;
	EXPECT_EQ(desc.m_kind, uint32_t(BT::kResourceTexture2D));
	EXPECT_EQ(desc.m_format, MOR::fmt_float32_c1);
	// Asked for as 0x30; the device keeps textures of this class persistent
	// unless it places them per frame.
	EXPECT_EQ(desc.m_flags & ~uint32_t(BT::GFXResourceFlagPersistent), 0x30u);
	EXPECT_EQ(desc.m_extent[0], 1920u);
	EXPECT_EQ(desc.m_extent[1], 1080u);
	// 1920 halves, rounding down, through 960, 480, 240, 120, 60, 30, 15, 7 and 3 to 1: eleven
	// levels, set by the longer side.
	EXPECT_EQ(BT::ResourceMipCount(desc), 11u);

	EXPECT_TRUE(BT::UpdateHiZBuffer(false));
	EXPECT_EQ(BT::GetHiZTexture(), texture) << "kept while nothing changed";
	EXPECT_TRUE(BT::UpdateHiZBuffer(true));
	EXPECT_NE(BT::GetHiZTexture(), texture) << "made anew with the targets";

	// A cube target gives a square of its width.
	m_engine->m_screen = Texture(MOR::fmt_float16_c4, 0, 256, 0, BT::kResourceCube);
	ASSERT_TRUE(BT::UpdateHiZBuffer(true));
	EXPECT_EQ(BT::GetHiZTexture()->m_desc.m_extent[0], 256u);
	EXPECT_EQ(BT::GetHiZTexture()->m_desc.m_extent[1], 256u);

	// Without "#screen" the back buffer gives the size.
	m_engine->m_screen.reset();
	ASSERT_TRUE(BT::UpdateHiZBuffer(true));
	EXPECT_EQ(BT::GetHiZTexture()->m_desc.m_extent[0], 320u);
	EXPECT_EQ(BT::GetHiZTexture()->m_desc.m_extent[1], 180u);

	s_hiZReaderActive = false;
	EXPECT_FALSE(BT::UpdateHiZBuffer(false));
	EXPECT_EQ(BT::GetHiZTexture(), nullptr);
}

TEST_F(HiZBuffer, ThePassLinearisesTheViewThenReducesTheChainToMinima)
{
	m_engine->m_screen = Texture(MOR::fmt_float16_c4, BT::GFXResourceFlagUsageRTV, 1920, 1080);
	s_hiZReaderActive = true;
	ASSERT_TRUE(BT::UpdateHiZBuffer(false));
	const MOR::RCPtr<GFXResource> texture = BT::GetHiZTexture();
	// The downsampler takes the chain when it can: its call shows the reduction.
	BT::SinglePassDownsample::SetMipCheck([](const BT::GFXResourceDesc&) { return true; });
	// Throws away calls recorded earlier, so that each case below takes only its own.
	BT::SinglePassDownsample::TakeRecordCalls();

	// One group covers 16 x 16 pixels, rounded up: 1080 / 16 = 67.5 gives 68, and 1000 x 500 gives
	// 63 x 32. The inverted rectangle has no width but is 16 high, hence 0 x 1.
	struct Case {
		int32_t rect[4]; // left, top, right, bottom
		uint32_t groups[2];
	} const cases[] = {
		{{0, 0, 1920, 1080}, {120, 68}},
		{{0, 0, 1000, 500}, {63, 32}},
		{{600, 10, 500, 26}, {0, 1}}, // an inverted rectangle is empty
	};
	for (const Case& c : cases) {
		m_queue.m_items.clear();
		SetViewRect(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
		BT::AddHiZPass(&m_queue, *m_engine->m_mainView, 0x80);
		const std::vector<BT::D3D12ComputePass*> passes = ComputePasses();
		ASSERT_GE(passes.size(), 1u) << "the fill, then the downsampler's dispatches";
		const BT::D3D12CommandRecorder& recorder = passes[0]->m_commands;
		EXPECT_EQ(recorder.m_queue, m_device->GetQueueForPass(0x80));
		const auto dispatches = Commands(recorder, BT::CommandDispatch);
		ASSERT_EQ(dispatches.size(), 1u);
		EXPECT_EQ(std::vector<uint32_t>(dispatches[0]->m_values, dispatches[0]->m_values + 3),
				  (std::vector<uint32_t>{c.groups[0], c.groups[1], 1})) << c.rect[2];
		ASSERT_EQ(recorder.m_shaderResources.size(), 1u);
		EXPECT_EQ(recorder.m_shaderResources[0].m_resource, m_engine->m_depth);
		EXPECT_EQ(recorder.m_shaderResources[0].m_mipCount, BT::kAllMips);
		ASSERT_EQ(recorder.m_unorderedAccess.size(), 1u);
		EXPECT_EQ(recorder.m_unorderedAccess[0].m_resource, texture);
		EXPECT_EQ(recorder.m_unorderedAccess[0].m_mipSlice, 0);

		const std::vector<BT::SinglePassDownsample::RecordCall> calls = BT::SinglePassDownsample::TakeRecordCalls();
		ASSERT_FALSE(calls.empty());
		// One pass for the fill and one for each call the downsampler recorded.
		EXPECT_EQ(passes.size(), 1 + calls.size());
		EXPECT_EQ(calls[0].m_firstMip, 0u);
		for (const BT::SinglePassDownsample::RecordCall& call : calls) {
			EXPECT_EQ(call.m_texture, texture.get());
			EXPECT_EQ(call.m_mode, BT::SinglePassDownsample::ReduceModeMin);
		}
	}

	ASSERT_NE(m_program.m_last, nullptr);
	EXPECT_EQ(m_program.m_last->key.flags[0], BT::kHiZLinearizeVariant);
	EXPECT_EQ(m_program.m_last->key.defines, BT::HiZDefines());
	EXPECT_EQ(BT::GetShaderDescription(m_program.m_last->key), "HiZ.fx|PASS_LINEARIZE_DEPTH");
}

} // namespace

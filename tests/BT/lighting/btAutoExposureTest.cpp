/*
 * Runs auto exposure on a test device and checks what it records, not what a shader computes.
 * Frame sets the mode, lets Update and then AddPasses fill the queue, and returns the shader
 * variants resolved on the way; Constants, Groups and the command recorders then read that frame's
 * compute passes by index. The fixture replaces state that outlives a test (view set, Lua
 * variables, the device's shader cache), so TearDown has to put it back. The shader variants
 * themselves are compiled in a test of their own, which needs no device fixture.
 */
#include "BT/lighting/btAutoExposure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "VEX/world/geSceneParams.h"
#include "MOR/core/appConfig.h"
#include "VEX/world/geViews.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace {

using namespace BT;

TEST(AutoExposureShader, EveryPassCompilesCleanly)
{
	// The providers have to run first: they fill the global registry that the next line searches.
	RunShaderSetProviders(GetShaderRegistry());
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(kAutoExposureShader)), AutoExposureDefines());
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(kAutoExposureShader);
	ASSERT_FALSE(source.empty());
	for (uint64_t variant = 0; variant < 5; ++variant)
		EXPECT_EQ(test::CompileShaderVariant(kAutoExposureShader, source, {variant, 0}, AutoExposureDefines()), "");
}

// Resolves every program and notes the handles in the order passes set them.
struct AeProgramLog final : IProgramResolver {
	// Every handle gets the same default fields, so passes can be recorded without a real
	// pipeline, and the log keeps repeats and order.
	const TPipelineFields* ResolveProgram(ProgramHandle* handle, uint64_t) override
	{
		m_handles.push_back(handle);
		return &m_fields;
	}
	TPipelineFields m_fields;
	std::vector<ProgramHandle*> m_handles;
};

class AutoExposureTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// A fatal assertion in the base SetUp only returns from that function, so without this
		// check the lines below could use a device, graph or engine that was not made.
		if (HasFatalFailure())
			return;
		// The factory yields no program, so handles can be requested but stay uncompiled; the
		// group counts expected below rely on that.
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_graph->m_programResolver = &m_programs;
		// The expected numbers derive from this 1000 x 500 size, such as 250 x 125 histogram
		// groups with tiles of 4 pixels.
		m_engine->m_screen = Texture(MOR::fmt_float16_c4, GFXResourceFlagUsageRTV, 1000, 500);
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->m_viewCount = 1;
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		m_exposure.Init(m_queue);
		// Init queues the clear of the adapted luminance, which is no part of the frames under
		// test.
		m_queue.m_items.clear();
	}
	void TearDown() override
	{
		m_queue.m_items.clear();
		m_exposure = AutoExposure();
		// The register is set through a static call, so its content would outlast the fixture; it
		// is emptied here.
		PostProcess::SetExternalRegister(MOR::StrID("#Exposure"), true, false, {});
		// Restored before m_views is destroyed, so that the global never points to a freed view
		// set.
		VEX::g_ViewSet = m_was;
		m_views.reset();
		// TearDown also runs after a failed SetUp, when there may be no device. The cache is
		// detached before it is destroyed.
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		// Tests count on these values without setting them: the first histogram frame expects 128
		// bins and tiles of 4.
		Var("bt.AutoExposureMode").m_value = 1;
		Var("bt.AutoExposureHistogramBins").m_value = 128;
		Var("bt.AutoExposureHistogramTileSize").m_value = 4;
		FrameDeviceTest::TearDown();
	}
	// The cast is unchecked: name must belong to an existing integer variable.
	static VEX::LuaInt& Var(const char* name) { return *static_cast<VEX::LuaInt*>(VEX::FindLuaVar(name)); }
	void SetSceneInt(const char* name, int32_t value)
	{
		// A null result means success. A failure ends only this helper, and the calling test goes
		// on.
		ASSERT_EQ(m_views->m_views[0].m_sceneParams.SetComponent(MOR::StrID(name), 0, value, 0, 0), nullptr);
	}
	// The frame's passes for a mode: the variant of each compute pass.
	std::vector<uint64_t> Frame(int64_t mode)
	{
		// Starting from an empty queue and log makes index 0 the first compute pass of this frame,
		// even when a test calls Frame repeatedly.
		m_queue.m_items.clear();
		m_programs.m_handles.clear();
		Var("bt.AutoExposureMode").m_value = mode;
		m_exposure.Update();
		m_exposure.AddPasses(m_queue);
		std::vector<uint64_t> variants;
		// The luminance image's mips may come from the downsampler.
		for (const ProgramHandle* program : std::exchange(m_programs.m_handles, {}))
			if (program->key.name == MOR::StrID(kAutoExposureShader))
				variants.push_back(program->key.flags[0]);
		return variants;
	}
	// The first count constants of a compute pass.
	template <class T>
	std::vector<T> Constants(size_t computePass, size_t count)
	{
		std::vector<uint32_t> groups;
		std::vector<uint8_t> bytes;
		DispatchShape(*ComputePasses().at(computePass), groups, bytes);
		// Cut to what the pass really holds: if it has fewer constants than asked for, the vector
		// is shorter and the comparison fails instead of reading past the end.
		std::vector<T> values(std::min(bytes.size() / sizeof(T), count));
		std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
		return values;
	}
	std::vector<uint32_t> Groups(size_t computePass)
	{
		std::vector<uint32_t> groups;
		std::vector<uint8_t> bytes;
		DispatchShape(*ComputePasses().at(computePass), groups, bytes);
		return groups;
	}

	std::unique_ptr<ShaderCache> m_cache;
	AeProgramLog m_programs;
	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
	AutoExposure m_exposure;
};

TEST_F(AutoExposureTest, InitMakesTheExposureAndTheAdaptationState)
{
	m_queue.m_items.clear();
	AutoExposure fresh;
	fresh.Init(m_queue);
	ASSERT_NE(fresh.m_exposure, nullptr);
	// The persistent flag is masked out, so the check holds with or without it.
	EXPECT_EQ(fresh.m_exposure->m_desc.m_flags & ~uint32_t(GFXResourceFlagPersistent), 48u);
	EXPECT_EQ(fresh.m_exposure->m_desc.m_format, MOR::fmt_float32_c1);
	ASSERT_NE(fresh.m_adaptedLuminance, nullptr);
	EXPECT_EQ(fresh.m_adaptedLuminance->m_desc.m_flags, 33u);
	EXPECT_EQ(fresh.m_adaptedLuminance->m_desc.m_clear.m_color[0], -20.0f);
	ASSERT_EQ(m_queue.m_items.size(), 1u) << "the clear of the adapted luminance";
	for (const ProgramHandle* program : fresh.m_programs)
		EXPECT_NE(program, nullptr);

	// The engine makes its one object with the post-process objects and
	// releases it with them.
	g_FrameFeatures.m_createPostProcessObjects(m_queue);
	// This is the engine's own object, distinct from fresh and m_exposure; it exists only between
	// the create and release callbacks.
	EXPECT_NE(GetAutoExposure(), nullptr);
	g_FrameFeatures.m_releasePostProcess();
	EXPECT_EQ(GetAutoExposure(), nullptr);
}

TEST_F(AutoExposureTest, TheFixedExposureFollowsGlobalExposureAndTheSceneCanForceIt)
{
	EXPECT_EQ(Frame(0), std::vector<uint64_t>{AutoExposureConstLuminance});
	EXPECT_EQ(Constants<float>(0, 1), std::vector<float>{0.25f});
	EXPECT_EQ(Groups(0), (std::vector<uint32_t>{1, 1, 1}));
	SetSceneInt("GlobalExposure", 100);
	Frame(0);
	// Setting GlobalExposure to 100 doubles the constant, from 0.25 to 0.5.
	EXPECT_EQ(Constants<float>(0, 1), std::vector<float>{0.5f});

	SetSceneInt("AutoExposureDisable", 1);
	EXPECT_EQ(Frame(1), std::vector<uint64_t>{AutoExposureConstLuminance}) << "only the fixed pass";
}

TEST_F(AutoExposureTest, TheHistogramFollowsItsBinsAndTileSize)
{
	EXPECT_EQ(Frame(1), (std::vector<uint64_t>{AutoExposureBuildHistogram, AutoExposureEyeAdapt}));
	ASSERT_NE(m_exposure.m_histogram, nullptr);
	// 128 bins of 4 bytes each.
	EXPECT_EQ(m_exposure.m_histogram->m_desc.BufferSize(), 512u);
	EXPECT_EQ(UploadedBytes(m_exposure.m_histogram.get()), std::vector<uint8_t>(512, 0)) << "zeroed each frame";
	EXPECT_EQ(Constants<int32_t>(0, 2), (std::vector<int32_t>{4, 4}));
	// Groups of one thread until the program is compiled.
	EXPECT_EQ(Groups(0), (std::vector<uint32_t>{250, 125, 1}));

	Var("bt.AutoExposureHistogramTileSize").m_value = 1000;
	Frame(1);
	EXPECT_EQ(Constants<int32_t>(0, 2), (std::vector<int32_t>{256, 256}));
	// The tile size was limited to 256, and partial tiles count: 1000 / 256 = 3.9 gives 4 groups,
	// 500 / 256 = 1.95 gives 2.
	EXPECT_EQ(Groups(0), (std::vector<uint32_t>{4, 2, 1}));
	Var("bt.AutoExposureHistogramTileSize").m_value = 0;
	Frame(1);
	EXPECT_EQ(Constants<int32_t>(0, 2), (std::vector<int32_t>{1, 1})) << "no tile is taken as one pixel";

	// A new buffer of the new size; its address may be the old one's, which
	// is freed first.
	Var("bt.AutoExposureHistogramBins").m_value = 64;
	Frame(1);
	ASSERT_NE(m_exposure.m_histogram, nullptr);
	EXPECT_EQ(m_exposure.m_histogram->m_desc.BufferSize(), 256u);
	Var("bt.AutoExposureHistogramBins").m_value = 0;
	EXPECT_EQ(Frame(1), std::vector<uint64_t>{AutoExposureEyeAdapt}) << "no bins, no buffer, no histogram";
	EXPECT_EQ(m_exposure.m_histogram, nullptr);
}

TEST_F(AutoExposureTest, TheAdaptationTakesTheSceneParametersAndTheMode)
{
	Frame(1);
	// Mirrors the pass's constants byte for byte: eight 4-byte values, 32 bytes in all. Changing
	// the order here or in the pass breaks the copy below.
	struct {
		float keyBias, minLuminance, maxLuminance, timeStep, speedBright, speedDark;
		int32_t targetRank, mode;
	} adapt;
	std::vector<uint8_t> bytes;
	std::vector<uint32_t> groups;
	// Index 1, because the histogram pass comes first in mode 1.
	DispatchShape(*ComputePasses().at(1), groups, bytes);
	ASSERT_GE(bytes.size(), sizeof adapt);
	std::memcpy(&adapt, bytes.data(), sizeof adapt);
	EXPECT_FLOAT_EQ(adapt.keyBias, 1.0f);
	EXPECT_FLOAT_EQ(adapt.minLuminance, 1.0f);
	EXPECT_FLOAT_EQ(adapt.maxLuminance, 1048576.0f); // 2^20
	EXPECT_FLOAT_EQ(adapt.speedBright, 2.0f);
	EXPECT_FLOAT_EQ(adapt.speedDark, 2.0f);
	EXPECT_EQ(adapt.targetRank, 287500) << "57.5 % of 1000 x 500";
	EXPECT_EQ(adapt.mode, 1);
	EXPECT_EQ(groups, (std::vector<uint32_t>{1, 1, 1}));
	const D3D12CommandRecorder& recorder = ComputePasses().at(1)->m_commands;
	ASSERT_EQ(recorder.m_unorderedAccess.size(), 2u);
	EXPECT_EQ(recorder.m_unorderedAccess[0].m_resource, m_exposure.m_exposure);
	EXPECT_EQ(recorder.m_unorderedAccess[1].m_resource, m_exposure.m_adaptedLuminance);
	ASSERT_EQ(recorder.m_shaderResources.size(), 2u);
	EXPECT_EQ(recorder.m_shaderResources[1].m_resource, m_exposure.m_histogram);

	// Mode 3 measures nothing: the views of the measurements are null.
	EXPECT_EQ(Frame(3), std::vector<uint64_t>{AutoExposureEyeAdapt});
	EXPECT_EQ(m_exposure.m_histogram, nullptr);
	EXPECT_EQ(m_exposure.m_luminance, nullptr);
	// The mode is the eighth constant, as in the struct above. The adaptation is now at index 0,
	// being the frame's only pass.
	EXPECT_EQ(Constants<int32_t>(0, 8).back(), 3);
	const D3D12CommandRecorder& none = ComputePasses().at(0)->m_commands;
	// Both slots are still bound, with null resources, so the slot numbers stay the same in each
	// mode.
	ASSERT_EQ(none.m_shaderResources.size(), 2u);
	EXPECT_EQ(none.m_shaderResources[0].m_resource, nullptr);
	EXPECT_EQ(none.m_shaderResources[1].m_resource, nullptr);
}

TEST_F(AutoExposureTest, TheLuminanceImageSamplesTheViewportAndIsReducedByMips)
{
	const int32_t rect[4] = {0, 0, 800, 400};
	std::memcpy(m_engine->m_viewportRect, rect, sizeof rect);
	EXPECT_EQ(Frame(2), (std::vector<uint64_t>{AutoExposureSceneLuminance, AutoExposureEyeAdapt}));
	ASSERT_NE(m_exposure.m_luminance, nullptr);
	EXPECT_EQ(m_exposure.m_histogram, nullptr);
	const GFXResourceDesc& desc = m_exposure.m_luminance->m_desc;
	EXPECT_EQ(desc.m_format, MOR::fmt_float32_c1);
	EXPECT_EQ(desc.m_extent[0], 512u);
	EXPECT_EQ(desc.m_extent[1], 512u);
	// Tests that these bits are present and lets others be set.
	EXPECT_EQ(desc.m_flags & 50u, 50u);
	const std::vector<float> constants = Constants<float>(0, 4);
	ASSERT_EQ(constants.size(), 4u);
	// Scale and offset map image pixels to viewport pixel centres. 512 pixels span 511 steps, so x
	// = 511 gives 799 / 1000 + 0.5 / 1000 = 799.5 / 1000, the centre of the viewport's last
	// column; x = 0 gives the centre of the first. The divisor is the screen's 1000, not the
	// viewport's 800.
	EXPECT_FLOAT_EQ(constants[0], 799.0f / (1000 * 511));
	EXPECT_FLOAT_EQ(constants[1], 399.0f / (500 * 511));
	EXPECT_FLOAT_EQ(constants[2], 0.5f / 1000);
	EXPECT_FLOAT_EQ(constants[3], 0.5f / 500);
	// One group per pixel of the image, as the uncompiled program counts as one thread per group.
	EXPECT_EQ(Groups(0), (std::vector<uint32_t>{512, 512, 1}));
	EXPECT_EQ(ComputePasses().at(0)->m_commands.m_unorderedAccess.at(0).m_resource, m_exposure.m_luminance);
}

} // namespace

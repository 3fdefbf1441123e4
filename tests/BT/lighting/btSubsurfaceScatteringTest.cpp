/*
 * Checks the subsurface scattering kernel, its two shaders and the object that holds its GPU
 * resources. The kernel tests set bt.SSS variables, call BuildKernel and decode the returned
 * bytes: a 16-byte header with the sample count, then one 16-byte entry per sample. The update
 * tests run Init, Update and Release on a 320 x 180 screen and inspect the buffers and recorded
 * commands. The variables outlive a test, so the fixtures put back what their tests change; a
 * leftover value would alter the sizes and weights expected later.
 */
#include "BT/lighting/btSubsurfaceScattering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/lighting/screenSpaceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "mirtPaths.h"

namespace {

using namespace BT;

// Filled by memcpy from the kernel bytes, so the field order and the size of 16 bytes must match
// what BuildKernel writes.
struct SssKernelEntry {
	float weight[3];
	float offset;
};

// Skips the header, which takes the place of one entry: 320 bytes give 320 / 16 - 1 = 19 entries.
// The input must hold at least the header.
std::vector<SssKernelEntry> SssEntries(const std::vector<uint8_t>& bytes)
{
	std::vector<SssKernelEntry> entries(bytes.size() / 16 - 1);
	std::memcpy(entries.data(), bytes.data() + 16, entries.size() * 16);
	return entries;
}

int32_t SssCount(const std::vector<uint8_t>& bytes)
{
	int32_t n = 0;
	std::memcpy(&n, bytes.data(), 4);
	return n;
}

class SssKernel : public ::testing::Test {
protected:
	// Also called in the middle of a test to get the default strengths back, so it must stay safe
	// to run twice.
	void TearDown() override
	{
		test::IntVar("bt.SSSSamples").m_value = 19;
		test::IntVar("bt.SSSStrengthR").m_value = 480;
		test::IntVar("bt.SSSStrengthG").m_value = 410;
		test::IntVar("bt.SSSStrengthB").m_value = 280;
	}
};

TEST_F(SssKernel, OffsetsGrowQuadraticallyAroundTheCentreFirst)
{
	// The step spreads n samples over -range to +range, hence 2 * range / (n - 1). The range
	// widens from 2 to 3 between 20 and 21 samples, and the cases sit on both sides of that
	// change.
	struct Case {
		int64_t n;
		float range, step;
	} const cases[] = {{19, 2, 4.0f / 18}, {20, 2, 4.0f / 19}, {21, 3, 6.0f / 20}};
	for (const Case& c : cases) {
		test::IntVar("bt.SSSSamples").m_value = c.n;
		const std::vector<uint8_t> bytes = SubsurfaceScattering::BuildKernel();
		ASSERT_EQ(bytes.size(), size_t(c.n + 1) * 16) << c.n;
		EXPECT_EQ(SssCount(bytes), c.n);
		const std::vector<SssKernelEntry> entries = SssEntries(bytes);
		// Entry 1 is the middle sample; the rest keep increasing order.
		const int middle = int(c.n / 2);
		// For 20 samples the middle is 10, so o = 10 * 4/19 - 2 = 0.105 and the squared offset is
		// 2 * 0.0526 * 0.0526 = 0.0055. Squaring loses the sign, so it is put back by hand.
		const float o = float(middle) * c.step - c.range;
		EXPECT_NEAR(entries[0].offset, (o < 0 ? -1 : 1) * c.range * (o / c.range) * (o / c.range), 1e-6) << c.n;
		EXPECT_FLOAT_EQ(entries[1].offset, -c.range) << c.n;
		EXPECT_FLOAT_EQ(entries.back().offset, c.range) << c.n;
		// Starts at 2 because entry 0 was moved out of its sorted place; the first pair compared
		// is entries 1 and 2.
		for (size_t i = 2; i < entries.size(); ++i)
			EXPECT_LT(entries[i - 1].offset, entries[i].offset) << c.n << " " << i;
		// Just an odd count has a sample exactly at the centre: for 19, 9 * 4/18 - 2 = 0.
		if (c.n % 2) {
			EXPECT_FLOAT_EQ(entries[0].offset, 0) << c.n;
		}
	}
}

TEST_F(SssKernel, StrengthMixesTheNormalisedCentreWithTheImage)
{
	// Full strength gives the normalised kernel itself: each channel sums to 1.
	for (const char* name : {"bt.SSSStrengthR", "bt.SSSStrengthG", "bt.SSSStrengthB"})
		test::IntVar(name).m_value = 1000;
	const std::vector<SssKernelEntry> normalised = SssEntries(SubsurfaceScattering::BuildKernel());
	for (int c = 0; c < 3; ++c) {
		float sum = 0;
		for (const SssKernelEntry& entry : normalised)
			sum += entry.weight[c];
		EXPECT_NEAR(sum, 1.0f, 1e-5) << c;
	}
	// Brings the strengths back to 480, 410 and 280, which are thousandths: 0.48, 0.41 and 0.28
	// below. The sample count stays at 19, so entries of both kernels can be compared by index.
	TearDown();
	const std::vector<SssKernelEntry> mixed = SssEntries(SubsurfaceScattering::BuildKernel());
	const float strength[3] = {0.48f, 0.41f, 0.28f};
	for (int c = 0; c < 3; ++c) {
		// The centre takes what the other samples give up, which keeps the sum at 1: for red, 0.48
		// of the normalised kernel plus 0.52 on the centre.
		EXPECT_NEAR(mixed[0].weight[c], (normalised[0].weight[c] - 1) * strength[c] + 1, 1e-6) << c;
		EXPECT_NEAR(mixed[5].weight[c], normalised[5].weight[c] * strength[c], 1e-7) << c;
	}
	// Red falls off slowest, so it keeps the most weight away from the centre.
	EXPECT_GT(normalised[1].weight[0], normalised[1].weight[2]);
}

TEST_F(SssKernel, SampleCountIsHeldToItsRange)
{
	// Settings below 2 become 2 and settings above 64 become 64. The lower limit matters for the
	// step, which divides by n - 1.
	for (const auto& [setting, n] : {std::pair{-3, 2}, std::pair{0, 2}, std::pair{1, 2}, std::pair{2, 2},
									 std::pair{64, 64}, std::pair{1000, 64}}) {
		test::IntVar("bt.SSSSamples").m_value = setting;
		const std::vector<uint8_t> bytes = SubsurfaceScattering::BuildKernel();
		EXPECT_EQ(SssCount(bytes), n) << setting;
		EXPECT_EQ(bytes.size(), size_t(n + 1) * 16) << setting;
		for (const SssKernelEntry& entry : SssEntries(bytes))
			EXPECT_TRUE(std::isfinite(entry.weight[0]) && std::isfinite(entry.offset)) << setting;
	}
}

TEST(SssShaders, BothCompile)
{
	test::RegisterMiscRootSignatures();
	// A result other than null ends the test before a shader is read. The label is what the
	// unmount at the end goes by.
	ASSERT_EQ(FS::Mount("", 0, "sss", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	for (const char* shader : {kSSSBlurShader, kSSSCompositionShader}) {
		const std::string source = test::ReadContentShader(shader);
		ASSERT_FALSE(source.empty()) << shader;
		EXPECT_EQ(test::CompileShaderVariant(shader, source, {0, 0}, nullptr), "") << shader;
	}
	FS::UnmountByLabel("sss");
}

class SssUpdate : public test::ScreenSpaceTest {
protected:
	void SetUp() override
	{
		ScreenSpaceTest::SetUp();
		// A fatal assertion in the base SetUp returns from that function alone, so without this
		// check the code below would run on a half-made device.
		if (HasFatalFailure())
			return;
		UseScreen(320, 180, MOR::fmt_float_r11g11b10);
		EnableSubsurfaceScattering.m_value = 1;
		m_sss.Init(m_queue);
	}
	void TearDown() override
	{
		m_sss.Release();
		EnableSubsurfaceScattering.m_value = 1;
		test::IntVar("bt.SSSFalloffG").m_value = 370;
		test::IntVar("bt.SSSFilterWidth").m_value = 50;
		// The kernel values above are written straight to m_value; clearing the flag keeps a
		// pending change from reaching the next test.
		test::IntVar("bt.SSSSamples").m_changed = false;
		ScreenSpaceTest::TearDown();
	}
	SubsurfaceScattering m_sss;
};

TEST_F(SssUpdate, InitMakesTexturesAndUploadsTheKernel)
{
	ASSERT_TRUE(m_sss.m_kernelBuffer && m_sss.m_diffuseTexture && m_sss.m_blurTexture);
	EXPECT_NE(m_sss.m_blurProgram, nullptr);
	EXPECT_NE(m_sss.m_compositionProgram, nullptr);
	EXPECT_EQ(m_sss.m_kernelBuffer->m_desc.BufferSize(), 20u * 16);
	EXPECT_EQ(m_sss.m_diffuseTexture->m_desc.m_extent[0], 320u);
	// The persistent flag is masked out, so the test accepts the texture with or without it; the
	// other flags must match exactly.
	EXPECT_EQ(m_sss.m_diffuseTexture->m_desc.m_flags & ~uint32_t(GFXResourceFlagPersistent), 0x14u);
	const std::vector<uint8_t> uploaded = UploadedBytes(m_sss.m_kernelBuffer.get());
	// The uploaded block may be longer than the kernel, so just its first 320 bytes (header and 19
	// entries) are compared.
	ASSERT_GE(uploaded.size(), 20u * 16);
	EXPECT_EQ(std::vector<uint8_t>(uploaded.begin(), uploaded.begin() + 20 * 16), SubsurfaceScattering::BuildKernel());
}

TEST_F(SssUpdate, KernelSettingsRebuildTheKernelAtTheNextUpdate)
{
	for (const char* name : {"bt.SSSFalloffG", "bt.SSSFilterWidth"}) {
		const GFXResource* before = m_sss.m_kernelBuffer.get();
		// An update without a change must keep the same buffer. In the second round this also
		// shows that the first rebuild used up its change and does not repeat.
		m_sss.Update(m_queue, false);
		EXPECT_EQ(m_sss.m_kernelBuffer.get(), before) << "nothing changed";
		VEX::LuaInt& var = test::IntVar(name);
		var.Set(var.m_value + 10);
		m_sss.Update(m_queue, false);
		EXPECT_NE(m_sss.m_kernelBuffer.get(), before) << name;
		EXPECT_FALSE(test::IntVar("bt.SSSSamples").m_changed) << name;
	}
}

TEST_F(SssUpdate, SwitchingOffReleasesEverything)
{
	EnableSubsurfaceScattering.m_value = 0;
	m_sss.Update(m_queue, false);
	EXPECT_FALSE(m_sss.m_kernelBuffer || m_sss.m_diffuseTexture || m_sss.m_blurTexture);
	m_sss.Update(m_queue, true);
	EXPECT_EQ(m_sss.m_kernelBuffer, nullptr) << "a forced update keeps it off";
	EnableSubsurfaceScattering.m_value = 1;
	m_sss.Update(m_queue, false);
	EXPECT_NE(m_sss.m_kernelBuffer, nullptr);
}

TEST_F(SssUpdate, BlurConstantsFollowTheDirectionAndTheFieldOfView)
{
	TMainScene& scene = *m_engine->m_mainView->scene;
	scene.camera.m_fovX = 1.5f;
	scene.camera.m_fovY = 1.0f;
	// Drops what the setup queued, so that the single pass counted below is the blur.
	m_queue.m_items.clear();
	m_sss.RecordBlur(m_queue, scene, {0, 1}, m_sss.m_diffuseTexture.get(), m_sss.m_blurTexture.get(),
					 m_engine->m_depth.get());
	const std::vector<D3D12GraphicsPass*> passes = test::GraphicsPassesOf(m_queue);
	ASSERT_EQ(passes.size(), 1u);
	const D3D12CommandRecorder& commands = passes[0]->m_commands;
	ASSERT_EQ(commands.m_depthStencils.size(), 1u);
	EXPECT_EQ(commands.m_depthStencils[0].m_readOnly, 1u);
	ASSERT_EQ(commands.m_constantBuffers.size(), 3u);
	EXPECT_EQ(commands.m_constantBuffers[2].m_resource.get(), m_sss.m_kernelBuffer.get());
	// Slot 1 holds no resource here; the loop below finds the pass's own constants bound by a
	// command at root parameter 1.
	EXPECT_EQ(commands.m_constantBuffers[1].m_resource.get(), nullptr);
	std::vector<uint8_t> bytes;
	for (const TCommand* command : Commands(commands, CommandSetRootConstantBuffer)) {
		EXPECT_EQ(command->m_rootBuffer.m_rootParameter, 1u);
		bytes = UploadedBytes(command->m_rootBuffer.m_resource);
	}
	// With no such command recorded, bytes would still be empty, and this stops the test before
	// the copy of six floats.
	ASSERT_GE(bytes.size(), 24u);
	float constants[6];
	std::memcpy(constants, bytes.data(), sizeof constants);
	// In order: the direction (0, 1) over 3, then 0.005 over the tangent of half of each field of
	// view (1.5 / 2 and 1.0 / 2, about 0.0054 and 0.0092), then the size of one pixel.
	const float expected[6] = {0, 1.0f / 3, 0.005f / std::tan(0.75f), 0.005f / std::tan(0.5f), 1.0f / 320, 1.0f / 180};
	for (int i = 0; i < 6; ++i)
		EXPECT_FLOAT_EQ(constants[i], expected[i]) << i;
	EXPECT_EQ(Commands(commands, CommandDraw).size(), 1u);
}

} // namespace

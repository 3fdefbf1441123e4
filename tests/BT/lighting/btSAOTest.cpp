/*
 * Checks screen-space ambient obscurance from its shader variants to the compute passes it
 * records. One test compiles the shader variants without a device fixture. The others set console
 * variables, call SAOUpdateResources to create or drop the textures, then call SAOAddPasses and
 * read sizes, bindings and constants back from the recorded passes. The settings are global state
 * shared by the tests, so the fixture puts them back after each one.
 */
#include "BT/lighting/btSAO.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BT/frame/btHiZ.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/lighting/screenSpaceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"

namespace {

using namespace BT;

TEST(SAOShader, VariantsSelectTheirDefinesAndCompile)
{
	// The providers have to run first, because Find can only return the define table once they
	// have registered it.
	RunShaderSetProviders(GetShaderRegistry());
	EXPECT_EQ(GetShaderRegistry().Find(MOR::StrID(kSAOShader)), SAODefines());
	ProgramKey key;
	key.name = MOR::StrID(kSAOShader);
	key.defines = SAODefines();
	const std::pair<uint64_t, const char*> cases[] = {
		{SAOObscuranceVariant(0), "ScreenSpaceAmbientObscurance.fx|PASS_SAO|LOW"},
		{SAOObscuranceVariant(1), "ScreenSpaceAmbientObscurance.fx|PASS_SAO|HIGH"},
		{SAOObscuranceVariant(2), "ScreenSpaceAmbientObscurance.fx|PASS_SAO|ULTRA"},
		{kSAOBlurVariant, "ScreenSpaceAmbientObscurance.fx|PASS_BILATERAL"},
	};
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(kSAOShader);
	ASSERT_FALSE(source.empty());
	for (const auto& [variant, description] : cases) {
		// The same variant goes into the key and into the compile call, so the described defines
		// and the compiled ones belong together.
		key.flags[0] = variant;
		EXPECT_EQ(GetShaderDescription(key), description);
		EXPECT_EQ(test::CompileShaderVariant(kSAOShader, source, {variant, 0}, SAODefines()), "") << variant;
	}
}

// Adds the SAO programs to the shared screen-space fixture and undoes the settings and textures
// its tests leave behind.
class SAOTest : public test::ScreenSpaceTest {
protected:
	void SetUp() override
	{
		ScreenSpaceTest::SetUp();
		// A fatal assertion in the base SetUp returns from that function alone, so without this
		// check the programs would be created on a half-built fixture.
		if (HasFatalFailure())
			return;
		SAOCreatePrograms();
	}
	void TearDown() override
	{
		// The textures go before the base TearDown takes its own state apart. The pyramid is
		// released as well, since enabling SAO brings it into being.
		SAOReleaseResources();
		ReleaseHiZBuffer();
		for (const char* name : {"bt.EnableScreenSpaceAmbientObscurance", "bt.SAOMipBase"})
			test::IntVar(name).m_value = 0;
		test::IntVar("bt.SAOQuality").m_value = 1;
		ScreenSpaceTest::TearDown();
	}
	// A scene whose projection has the given P00, P11 and P32.
	TMainScene& Scene(float p00, float p11, float p32)
	{
		// This edits the main view's own scene in place. The projection is zeroed first, so the
		// constants can depend on no elements but the three set here.
		TMainScene& scene = *m_engine->m_mainView->scene;
		scene.camera.m_projection = {};
		scene.camera.m_projection.m[0][0] = p00;
		scene.camera.m_projection.m[1][1] = p11;
		scene.camera.m_projection.m[3][2] = p32;
		return scene;
	}
	// Reads a value at a byte offset. A read that would pass the end gives a zero value instead of
	// touching foreign memory, and memcpy avoids alignment trouble.
	template <class T>
	static T At(const std::vector<uint8_t>& bytes, size_t offset)
	{
		T value{};
		if (offset + sizeof value <= bytes.size())
			std::memcpy(&value, bytes.data() + offset, sizeof value);
		return value;
	}
};

TEST_F(SAOTest, MipBaseHalvesTheTexturesAndTheGroups)
{
	UseScreen(1920, 1080);
	test::IntVar("bt.EnableScreenSpaceAmbientObscurance").m_value = 1;
	test::IntVar("bt.SAOMipBase").m_value = 1;
	test::IntVar("bt.SAOQuality").m_value = 2;
	SAOUpdateResources(false);
	// Holding references keeps both textures alive for the pointer comparisons further down.
	const MOR::RCPtr<GFXResource> obscurance = SAOTexture(), blur = SAOBlurTexture();
	ASSERT_TRUE(obscurance && blur);
	for (const GFXResource* texture : {obscurance.get(), blur.get()}) {
		EXPECT_EQ(texture->m_desc.m_extent[0], 960u);
		EXPECT_EQ(texture->m_desc.m_extent[1], 540u);
		EXPECT_EQ(texture->m_desc.m_format, MOR::fmt_float16_c2);
		EXPECT_EQ(texture->m_desc.m_flags & ~uint32_t(GFXResourceFlagPersistent), 48u);
	}
	ASSERT_NE(GetHiZTexture(), nullptr) << "the pyramid follows its reader";

	m_programs.m_handles.clear();
	SAOAddPasses(m_queue, Scene(2.0f, 4.0f, 1.0f));
	const std::vector<D3D12ComputePass*> passes = ComputePasses();
	ASSERT_EQ(passes.size(), 3u);
	// The passes alternate between two textures: obscurance is written, blurred into the second
	// texture, then blurred back. The finished result therefore ends in SAOTexture.
	const GFXResource* writes[3] = {obscurance.get(), blur.get(), obscurance.get()};
	const GFXResource* reads[3] = {GetHiZTexture().get(), obscurance.get(), blur.get()};
	std::vector<uint8_t> constants[3];
	for (size_t i = 0; i < 3; ++i) {
		std::vector<uint32_t> groups;
		DispatchShape(*passes[i], groups, constants[i]);
		// Each group covers 8 x 8 pixels: 960 / 8 = 120, and 540 / 8 = 67.5 rounds up to 68 so the
		// last partial row is still processed.
		EXPECT_EQ(groups, (std::vector<uint32_t>{120, 68, 1})) << i;
		EXPECT_EQ(passes[i]->GetQueue(), m_device->GetQueueForPass(0x80)) << i;
		ASSERT_EQ(passes[i]->m_commands.m_unorderedAccess.size(), 1u);
		EXPECT_EQ(passes[i]->m_commands.m_unorderedAccess[0].m_resource.get(), writes[i]) << i;
		EXPECT_EQ(passes[i]->m_commands.m_shaderResources[0].m_resource.get(), reads[i]) << i;
	}
	// The pyramid is read from the mip the passes run at.
	EXPECT_EQ(passes[0]->m_commands.m_shaderResources[0].m_firstMip, 1u);
	EXPECT_EQ(LoggedVariants(kSAOShader), (std::vector<uint64_t>{0x201, kSAOBlurVariant, kSAOBlurVariant}));

	// The obscurance constants from the projection and the sizes.
	const float expected[12] = {959, 539, 1, 1, 2.0f / (2 * 960), -0.5f, -2.0f / (4 * 540), 0.25f,
								1.0f / 960, 1.0f / 540, 959 * 2.0f, 0};
	// With P00 = 2 and P11 = 4 the axes can't be swapped unnoticed: x has 2 / (2 x 960) and -1 /
	// 2, y has -2 / (4 x 540) and 1 / 4. The first pair is the size less one, 959 and 539.
	for (int i = 0; i < 12; ++i)
		EXPECT_FLOAT_EQ(At<float>(constants[0], size_t(i) * 4), expected[i]) << i;
	// The blurs' 24 bytes end with their direction.
	EXPECT_FLOAT_EQ(At<float>(constants[1], 0), 959);
	// The first blur steps along x with (1, 0), the second along y with (0, 1).
	EXPECT_EQ(At<int32_t>(constants[1], 16), 1);
	EXPECT_EQ(At<int32_t>(constants[1], 20), 0);
	EXPECT_EQ(At<int32_t>(constants[2], 16), 0);
	EXPECT_EQ(At<int32_t>(constants[2], 20), 1);
}

TEST_F(SAOTest, QualityIsHeldToTheObscurancePrograms)
{
	// Settings outside 0 to 2 are clamped to the nearest end: -1 gives 0 and 3 gives 2.
	for (const auto& [setting, index] : {std::pair{-1, 0}, std::pair{0, 0}, std::pair{2, 2}, std::pair{3, 2}}) {
		test::IntVar("bt.SAOQuality").m_value = setting;
		EXPECT_EQ(SAOQualityIndex(), index) << setting;
	}
}

TEST_F(SAOTest, TurningItOffReleasesTheTexturesAndAddsNoPasses)
{
	UseScreen(640, 360);
	test::IntVar("bt.EnableScreenSpaceAmbientObscurance").m_value = 1;
	SAOUpdateResources(false);
	// The reference keeps the old texture alive, so the forced replacement can't land at the same
	// address and compare equal.
	const MOR::RCPtr<GFXResource> first = SAOTexture();
	ASSERT_NE(first, nullptr);
	SAOUpdateResources(false);
	EXPECT_EQ(SAOTexture(), first) << "kept while nothing changed";
	SAOUpdateResources(true);
	EXPECT_NE(SAOTexture(), first) << "made anew when forced";

	// Switching off takes effect in the next update, which drops both textures and the pyramid
	// that has lost its reader. Adding passes afterwards must cope with the missing textures by
	// recording nothing.
	test::IntVar("bt.EnableScreenSpaceAmbientObscurance").m_value = 0;
	SAOUpdateResources(false);
	EXPECT_EQ(SAOTexture(), nullptr);
	EXPECT_EQ(SAOBlurTexture(), nullptr);
	EXPECT_EQ(GetHiZTexture(), nullptr);
	SAOAddPasses(m_queue, *m_engine->m_mainView->scene);
	EXPECT_TRUE(m_queue.m_items.empty());
}

TEST_F(SAOTest, ASizeChangeRecreatesTheTextures)
{
	UseScreen(640, 360);
	test::IntVar("bt.EnableScreenSpaceAmbientObscurance").m_value = 1;
	SAOUpdateResources(false);
	UseScreen(320, 180);
	// No force is passed here: the changed screen size alone has to trigger the new texture, 320
	// wide at mip base 0.
	SAOUpdateResources(false);
	ASSERT_NE(SAOTexture(), nullptr);
	EXPECT_EQ(SAOTexture()->m_desc.m_extent[0], 320u);
}

} // namespace

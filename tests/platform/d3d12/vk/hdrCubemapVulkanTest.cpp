// The HDR cubemap tools on the processor driver: six captures of a uniform
// sky (the scene colour cleared to one radiance) fill the capture cube with
// "CubemapFilter.fx", whose other passes then prefilter it, build the split-
// sum table and draw the thumbnail sheet; the SH9 coefficients reach the
// scripts' callback, the exports come back as DDS and JPEG files.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/net/crBase64.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaCallback.h"
#include "lua.hpp"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/deferredFrameSupport.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int32_t kHDRSceneWidth = 320, kHDRSceneHeight = 180;
// Exactly representable in the packed float format of the scene colour.
constexpr float kSkyRadiance[3] = {0.25f, 0.5f, 1.0f};

// Polls until done() holds or a minute has passed, running render tasks.
bool AwaitHDR(const std::function<bool()>& done)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		MOR::RenderTasks.RunOne();
	}
	return true;
}

// A texel of an image file's level and face as floats.
void HDRTexel(const MOR::TImageData& image, int32_t level, int32_t face, int32_t x, int32_t y, float (&out)[4])
{
	const MOR::TImageData::Level& l = image.level[level][face];
	const MOR::TDataFormatInfo& format = MOR::GetDataFormatInfo(uint32_t(image.format));
	const auto* texel = static_cast<const uint8_t*>(l.pixels) + size_t(y) * size_t(l.pitch) +
						size_t(x) * size_t(format.m_bits / 8);
	MOR::ConvertImageRows(1, MOR::GetDataFormatInfo(MOR::fmt_float32_c4), out, format, texel);
}

// The rig's engine with a main view whose scene colour is one radiance, the
// deferred lighting's shared meshes, and a writable "HDRTest/" folder.
class VulkanHDRCubemap : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_rig.Start("hdrcubemap", kHDRSceneWidth, kHDRSceneHeight));
		BT::RenderEngine& engine = *m_rig.m_engine;
		test::StartMainView(engine, kHDRSceneWidth, kHDRSceneHeight);
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV;
		desc.m_format = m_rig.m_device->m_renderTargetFormat;
		desc.m_extent[0] = kHDRSceneWidth;
		desc.m_extent[1] = kHDRSceneHeight;
		std::copy(std::begin(kSkyRadiance), std::end(kSkyRadiance), desc.m_clear.m_color);
		desc.m_clear.m_color[3] = 1;
		engine.m_screen = m_rig.m_device->CreateResource(desc);
		ASSERT_TRUE(engine.m_screen);
		ASSERT_EQ(FS::Mount("HDRTest/", FS::mfWrite | FS::mfCreate, "hdrtest", new FS::CWinFS(m_folder.Path().c_str())),
				  nullptr);
		m_queue.m_graph = m_rig.Graph();
		BT::Deferred::Init(m_queue);
		BT::GetHDRCubemaps() = {};
		m_started = true;
	}
	void TearDown() override
	{
		if (m_started) {
			BT::HDRCubemapProcess.m_value = -1;
			BT::HDRCubemapSave.m_value.clear();
			BT::GetHDRCubemaps() = {};
			BT::Deferred::Shutdown();
			FS::UnmountByLabel("hdrtest");
		}
		if (m_lua)
			lua_close(m_lua);
	}

	// Records the operation into the queue, as a frame does.
	void Op(int64_t op, const char* path = "")
	{
		BT::HDRCubemapProcess.m_value = op;
		BT::HDRCubemapSave.m_value = path;
		BT::g_FrameFeatures.m_recordEnvironmentMapPost(m_queue);
	}
	// The scene colour cleared to the sky, captured into the six faces, and
	// the capture cube's levels made.
	void CaptureUniformSky()
	{
		m_queue.AddPass(m_queue.CreateClearPass(m_rig.m_engine->m_screen.get()));
		for (int64_t face = 0; face < 6; ++face)
			Op(face);
		Op(BT::HDRGenerateMips);
	}
	void RunQueue() { test::RunGraphFrames(m_rig.Graph(), m_queue.m_items); }

	// The image file the read-backs write; its description stays empty when
	// it did not arrive.
	void AwaitImage(const std::string& name, MOR::TImageData& image)
	{
		const std::string path = m_folder / name;
		ASSERT_TRUE(AwaitHDR([&] { return std::filesystem::exists(path); })) << "no " << name;
		std::ifstream file(path, std::ios::binary);
		m_fileBytes.emplace_back((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		MOR::DecodeImage(m_fileBytes.back().data(), m_fileBytes.back().size(), image);
	}

	test::VulkanFrameRig m_rig;
	BT::D3D12SubmissionQueue m_queue;
	test::ScratchFolder m_folder{"mirt-hdrcubemap"};
	std::vector<std::string> m_fileBytes;
	lua_State* m_lua = nullptr;
	bool m_started = false;
};

TEST_F(VulkanHDRCubemap, SixCapturesOfAUniformSkyGiveOnlyTheConstantSH9Term)
{
	m_lua = luaL_newstate();
	ASSERT_EQ(luaL_dostring(m_lua, "function ExportEnvSH9Callback(text) sh9 = text end"), LUA_OK);
	CaptureUniformSky();
	Op(BT::HDRExportEnvSH9);
	RunQueue();
	std::string text;
	ASSERT_TRUE(AwaitHDR([&] {
		VEX::FlushQueuedLuaCalls(m_lua);
		lua_getglobal(m_lua, "sh9");
		size_t length = 0;
		if (const char* value = lua_tolstring(m_lua, -1, &length))
			text.assign(value, length);
		lua_pop(m_lua, 1);
		return !text.empty();
	})) << "the callback did not come";
	ASSERT_EQ(text.size(), 145u);
	float sh[27] = {};
	ASSERT_EQ(MOR::Base64Decode(text.c_str(), int64_t(text.size()), sh, sizeof sh, MOR::kBase64Standard),
			  int64_t(sizeof sh));
	const double c0 = 4 * std::numbers::pi * 0.282095; // 3.5449
	for (int c = 0; c < 3; ++c) {
		EXPECT_NEAR(sh[c], c0 * kSkyRadiance[c], 1e-3 * c0 * kSkyRadiance[c]) << "channel " << c;
		for (int k = 1; k < 9; ++k)
			EXPECT_NEAR(sh[k * 3 + c], 0, 1e-3) << "coefficient " << k << " channel " << c;
	}
}

// Prefiltering keeps a uniform sky uniform at every level; the split-sum
// table reflects everything at zero roughness; the thumbnail shows the sky
// gamma-encoded in every cell.
TEST_F(VulkanHDRCubemap, TheFilterPassesKeepAUniformSkyAndDrawTheTableAndTheSheet)
{
	CaptureUniformSky();
	Op(BT::HDRExportEnvLD, "HDRTest/ld.dds");
	Op(BT::HDRExportEnvDFG, "HDRTest/dfg.dds");
	Op(BT::HDRExportThumbnail, "HDRTest/thumb.jpg");
	RunQueue();

	MOR::TImageData ld;
	AwaitImage("ld.dds", ld);
	ASSERT_EQ(ld.width, 512);
	ASSERT_EQ(ld.levels, 10);
	for (int32_t level = 0; level < 10; ++level)
		for (int32_t face = 0; face < 6; ++face) {
			const int32_t side = 512 >> level;
			for (const auto& [x, y] : {std::pair{0, 0}, {side / 2, side / 3}, {side - 1, side - 1}}) {
				float texel[4];
				HDRTexel(ld, level, face, x, y, texel);
				for (int c = 0; c < 3; ++c)
					ASSERT_NEAR(texel[c], kSkyRadiance[c], 0.02f * kSkyRadiance[c])
						<< "level " << level << " face " << face << " at " << x << ", " << y << " channel " << c;
			}
		}

	MOR::TImageData dfg;
	AwaitImage("dfg.dds", dfg);
	ASSERT_EQ(dfg.width, 128);
	ASSERT_EQ(dfg.levels, 1);
	for (int32_t x = 0; x < 128; x += 9) {
		float texel[4];
		HDRTexel(dfg, 0, 0, x, 0, texel);
		EXPECT_NEAR(texel[0] + texel[1], 1, 0.03f) << "scale and bias at zero roughness, N.V column " << x;
		HDRTexel(dfg, 0, 0, x, 127, texel);
		EXPECT_LT(texel[0] + texel[1], 1.0f) << "rough column " << x;
		EXPECT_GE(texel[1], 0.0f);
	}
	float smooth[4];
	HDRTexel(dfg, 0, 0, 127, 0, smooth);
	EXPECT_GT(smooth[0], 0.95f) << "head-on and smooth: all scale";

	MOR::TImageData thumb;
	AwaitImage("thumb.jpg", thumb);
	ASSERT_EQ(thumb.width, 192);
	ASSERT_EQ(thumb.height, 128);
	const int32_t channels = thumb.format == MOR::fmt_unorm8_c3 ? 3 : 4;
	const auto* pixels = static_cast<const uint8_t*>(thumb.level[0][0].pixels);
	for (const auto& [x, y] : {std::pair{10, 10}, {96, 64}, {180, 120}})
		for (int c = 0; c < 3; ++c)
			EXPECT_NEAR(pixels[size_t(y) * size_t(thumb.level[0][0].pitch) + size_t(x) * channels + c],
						std::pow(kSkyRadiance[c], 1 / 2.2f) * 255, 4)
				<< x << ", " << y << " channel " << c;
}

} // namespace

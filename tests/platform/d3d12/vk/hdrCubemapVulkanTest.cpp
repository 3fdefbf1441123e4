// The HDR cubemap tools on the processor driver: six captures of a uniform
// sky (the scene colour cleared to one radiance) fill the capture cube with
// "CubemapFilter.fx", whose other passes then prefilter it, build the split-
// sum table and draw the thumbnail sheet; the SH9 coefficients reach the
// scripts' callback, the exports come back as DDS and JPEG files. A panorama
// loaded through the resource manager converts into the cube. An engine run
// (tests/app/scripts/hdrCubemapSH9.lua) captures a uniform sky through the
// scripts' interface.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "BT/resources/reTexture.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/net/crBase64.h"
#include "MOR/tasks/crTask.h"
#include "VEX/script/luaCallback.h"
#include "lua.hpp"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/deferredFrameSupport.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"
#include "tests/testSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <variant>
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

// A resource manager of the test's own, made current, with its texture
// loader; the previous ones come back when it goes.
struct HDRResourceManager {
	HDRResourceManager()
		: m_previousTextures(BT::g_TextureResourceLoader.load()), m_manager(std::make_unique<MOR::ResourceManager>()),
		  m_previous(MOR::g_ResourceManager.exchange(m_manager.get()))
	{
	}
	~HDRResourceManager()
	{
		if (BT::TTextureResourceLoader* loader = BT::g_TextureResourceLoader.load())
			loader->OnFrame();
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousTextures);
	}
	BT::TTextureResourceLoader* m_previousTextures;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous;
};

// The panorama: a colour for each face's direction. The polar bands hold
// +y (top) and -y (bottom); the middle band turns from +z at its edges
// through -x, -z and +x, a quarter each.
constexpr int32_t kPanoWidth = 64, kPanoHeight = 32;
constexpr uint8_t kPanoFaceColours[6][3] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
											{255, 255, 0}, {0, 255, 255}, {255, 0, 255}};

int32_t PanoFace(int32_t x, int32_t y)
{
	if (y < kPanoHeight / 4)
		return 2;
	if (y >= kPanoHeight * 3 / 4)
		return 3;
	const int32_t quarter = ((x + kPanoWidth / 8) % kPanoWidth) / (kPanoWidth / 4);
	constexpr int32_t kAround[4] = {4, 1, 5, 0};
	return kAround[quarter];
}

// The panorama as a DDS file of one 8-bit level; null or the writer's error.
const char* SavePanorama(const char* path)
{
	std::vector<uint8_t> texels;
	for (int32_t y = 0; y < kPanoHeight; ++y)
		for (int32_t x = 0; x < kPanoWidth; ++x) {
			const uint8_t* colour = kPanoFaceColours[PanoFace(x, y)];
			texels.insert(texels.end(), {colour[0], colour[1], colour[2], 255});
		}
	MOR::TImageHeader header;
	header.m_width = kPanoWidth;
	header.m_height = kPanoHeight;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = 1;
	const MOR::TImageLevel level{texels.data(), kPanoWidth * 4};
	return MOR::SaveImageDDS(path, header, &level);
}

// ConvertPano draws the panorama the resource manager loads into the six
// faces: the middle of each face shows its direction's colour.
TEST_F(VulkanHDRCubemap, APanoramaConvertsIntoFacesOfItsDirectionsColours)
{
	ASSERT_EQ(SavePanorama("HDRTest/pano.dds"), nullptr);
	HDRResourceManager resources;
	BT::HDRPanoPath.m_value = "HDRTest/pano.dds";
	Op(BT::HDRConvertPano);
	EXPECT_EQ(BT::HDRPanoPath.m_value, "") << "emptied";
	// The panorama's upload goes first, as the frame loop hands it over.
	BT::g_TextureResourceLoader.load()->OnFrame();
	const MOR::RCPtr<BT::GFXResource> cube = BT::GetHDRCubemaps().m_capture;
	ASSERT_TRUE(cube);
	std::vector<BT::TDownloadRegion> faces(6);
	for (uint32_t f = 0; f < 6; ++f) {
		faces[f].m_resource = cube;
		faces[f].m_z = f;
		faces[f].m_depth = 1;
	}
	test::ReadBackRows result;
	ASSERT_TRUE(test::ReadBackAfter(m_rig.Graph(), m_queue, faces, result));

	const MOR::TDataFormatInfo& format = MOR::GetDataFormatInfo(uint32_t(cube->m_desc.m_format));
	const size_t side = BT::kHDRCubeSize, bytes = size_t(format.m_bits / 8);
	// Up to 20 degrees off the face's axis: well inside its colour's band.
	const size_t inner[] = {side / 2 - 96, side / 2, side / 2 + 95};
	for (uint32_t f = 0; f < 6; ++f) {
		ASSERT_EQ(result.m_bytes[f].size(), side * side * bytes) << "face " << f;
		for (const size_t y : inner)
			for (const size_t x : inner) {
				float texel[4];
				MOR::ConvertImageRows(1, MOR::GetDataFormatInfo(MOR::fmt_float32_c4), texel, format,
									  result.m_bytes[f].data() + (y * side + x) * bytes);
				for (int c = 0; c < 3; ++c)
					ASSERT_NEAR(texel[c], kPanoFaceColours[f][c] / 255.0f, 0.01f)
						<< "face " << f << " at " << x << ", " << y << " channel " << c;
			}
	}
}

// A path with no resource and a file that does not load are not drawn, and
// say so on the "Debug" channel; the path is emptied either way.
TEST_F(VulkanHDRCubemap, APanoramaThatIsNotLoadedIsNotDrawn)
{
	ASSERT_EQ(SavePanorama("HDRTest/broken.dds"), nullptr);
	// The header stays, half of the pixels go.
	const std::string broken = m_folder / "broken.dds";
	std::filesystem::resize_file(broken, std::filesystem::file_size(broken) - kPanoWidth * kPanoHeight * 2);
	HDRResourceManager resources;
	const uint8_t enabled = std::exchange(MOR::LogDebug.m_enabled, uint8_t(1));
	for (const char* path : {"HDRTest/missing.dds", "HDRTest/broken.dds"}) {
		test::LogCapture log;
		m_queue.m_items.clear();
		BT::HDRPanoPath.m_value = path;
		Op(BT::HDRConvertPano);
		EXPECT_EQ(BT::HDRPanoPath.m_value, "") << path;
		for (const BT::QueueItem& item : m_queue.m_items) {
			const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
			EXPECT_TRUE(!pass || (*pass)->GetKind() != BT::PassKindGraphics) << path;
		}
		EXPECT_NE(log.Take().find(std::string("[HDRCubemap] Panorama '") + path + "' is not a loaded texture"),
				  std::string::npos)
			<< path;
	}
	MOR::LogDebug.m_enabled = enabled;
	m_queue.m_items.clear();
}

// The run's sky: the radiance the scene colour is cleared to before the
// tools' operation of each frame, once the script has set it.
struct UniformSky {
	std::mutex m_lock;
	float m_radiance[4] = {};
	bool m_on = false;
	void (*m_runOp)(BT::TSubmissionQueue&) = nullptr;
};
UniformSky g_uniformSky;

void ClearToSkyThenRunOp(BT::TSubmissionQueue& queue)
{
	BT::RenderEngine* engine = BT::g_RenderEngine.load();
	BT::GFXResource* scene = engine ? (engine->m_screen ? engine->m_screen.get() : engine->m_backBuffer.get()) : nullptr;
	{
		std::lock_guard lock(g_uniformSky.m_lock);
		if (g_uniformSky.m_on && scene && queue.m_graph) {
			MOR::RCPtr<BT::TRenderPass> made = queue.CreateClearPass(scene);
			std::copy(std::begin(g_uniformSky.m_radiance), std::end(g_uniformSky.m_radiance),
					  static_cast<BT::TClearPass*>(made.get())->m_clearValue.m_color);
			queue.AddPass(std::move(made));
		}
	}
	g_uniformSky.m_runOp(queue);
}

void RegisterUniformSkyRunNatives(lua_State* L)
{
	if (!g_uniformSky.m_runOp) {
		g_uniformSky.m_runOp = BT::g_FrameFeatures.m_recordEnvironmentMapPost;
		BT::g_FrameFeatures.m_recordEnvironmentMapPost = ClearToSkyThenRunOp;
	}
	// TestUniformSky(r, g, b): the radiance of the sky from the next frame on.
	lua_register(L, "TestUniformSky", [](lua_State* L) {
		std::lock_guard lock(g_uniformSky.m_lock);
		for (int c = 0; c < 3; ++c)
			g_uniformSky.m_radiance[c] = float(luaL_checknumber(L, c + 1));
		g_uniformSky.m_radiance[3] = 1;
		g_uniformSky.m_on = true;
		return 0;
	});
	// TestDecodeSH9(text): the 27 numbers of an SH9 text, coefficient-major.
	lua_register(L, "TestDecodeSH9", [](lua_State* L) {
		size_t length = 0;
		const char* text = luaL_checklstring(L, 1, &length);
		float sh[27] = {};
		if (MOR::Base64Decode(text, int64_t(length), sh, sizeof sh, MOR::kBase64Standard) != int64_t(sizeof sh))
			return luaL_error(L, "not an SH9 text");
		lua_createtable(L, 27, 0);
		for (int i = 0; i < 27; ++i) {
			lua_pushnumber(L, sh[i]);
			lua_rawseti(L, -2, i + 1);
		}
		return 1;
	});
}

TEST(VulkanHDRCubemapRun, SixCapturesOfAUniformSkyGiveItsConstantSH9Term)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/hdrCubemapSH9.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::LinkContentShaders(home);
	test::PutEngineTree(home, code);
	auto run = [&home] { test::RunOffscreenEngineInThisProcess(home, "zz sh9 run natives", RegisterUniformSkyRunNatives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("sh9 ok\n"),
								 ::testing::Not(::testing::HasSubstr("sh9 check failed"))));
}

} // namespace

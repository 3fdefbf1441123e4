// Colour grading on Mesa's processor driver, with "ColorGrading.fx" compiled
// from the content folder: the table made at start-up holds the identity,
// read back one depth slice at a time; a scene graded through a LUT texture
// that swaps red and blue reads back swapped.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/lighting/btColorGrading.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/lutTestSupport.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

// The first test runs ColorGrading's start-up alone on the shared test device and checks each
// texel of the packed table against its coordinates. The second goes the whole way: a LUT file is
// written, loaded through a resource manager made for the test and copied into the table, and a
// small post-process graph then samples that table to grade a float scene. Both set the table size
// before Init, which makes the table. Shader cache, resource manager, registers and mounts are
// global, so each test takes its own down again in reverse of use.
BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

TEST(VulkanColorGrading, TheStartUpTableIsTheIdentity)
{
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(FS::Mount("", 0, "grading", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
	const uint32_t model = device->m_shaderModel;
	// Programs made by this cache are built for the shader model the device reports.
	auto cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
	device->SetShaderCache(cache.get());
	auto& size = *static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.ColorGradingLUTSize"));
	constexpr uint32_t kLutSize = 8;
	size.m_value = kLutSize;

	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	auto grading = std::make_unique<BT::ColorGrading>();
	grading->Init(queue);
	ASSERT_NE(grading->m_lut, nullptr);
	// One region for each depth slice, so that result.m_bytes[z] holds slice z by itself.
	std::vector<BT::TDownloadRegion> slices(kLutSize);
	for (uint32_t z = 0; z < kLutSize; ++z) {
		slices[z].m_resource = grading->m_lut;
		slices[z].m_z = z;
		slices[z].m_width = slices[z].m_height = kLutSize;
		slices[z].m_depth = 1;
	}
	test::ReadBackRows result;
	ASSERT_TRUE(test::ReadBackAfter(graph, queue, slices, result));

	for (uint32_t z = 0; z < kLutSize; ++z) {
		const std::string& bytes = result.m_bytes[z];

		ASSERT_EQ(bytes.size(), size_t(kLutSize) * kLutSize * 4) << "slice " << z;
		for (uint32_t y = 0; y < kLutSize; ++y)
			for (uint32_t x = 0; x < kLutSize; ++x) {
				uint32_t texel = 0;
				// Rows are packed without padding: texel (3, 2) starts at byte (2 * 8 + 3) * 4 =
				// 76.
				std::memcpy(&texel, bytes.data() + (size_t(y) * kLutSize + x) * 4, 4);
				const uint32_t expected[3] = {x, y, z};
				for (int c = 0; c < 3; ++c) {
					// Ten bits a channel with red lowest, then green, then blue; the top two bits
					// are not looked at. For x = 3 the value wanted is 3/7, or 438.4 steps of
					// 1023, so the nearest stored step, 438, lies within the tolerance of one
					// step.
					const double value = double((texel >> (10 * c)) & 0x3FF) / 1023.0;
					ASSERT_NEAR(value, double(expected[c]) / (kLutSize - 1), 1.0 / 1023)
						<< "texel " << x << ", " << y << ", " << z << " channel " << c;
				}
			}
	}

	// The table's owner goes first, then the register is emptied so that no later graph finds this
	// table under its name.
	grading.reset();
	BT::PostProcess::SetExternalRegister(MOR::StrID("#ColorGradingLUT"), true, false, {});
	size.m_value = 64;
	// The device lets go of the cache before the cache is destroyed, or it would keep a dangling
	// pointer.
	device->SetShaderCache(nullptr);
	cache.reset();
	FS::UnmountByLabel("grading");
}

constexpr uint32_t kSwapLutSize = 16;
constexpr int32_t kGradedWidth = 48, kGradedHeight = 32;

// The scene: red across, blue down, green along the diagonal, so that red
// and blue differ almost everywhere.
float GradedSceneChannel(int32_t x, int32_t y, int channel)
{
	// Dividing by the size less one makes the last column and row reach exactly 1. Pixel (47, 0)
	// is red 1, green 47/78 = 0.603, blue 0.
	switch (channel) {
	case 0: return float(x) / (kGradedWidth - 1);
	case 1: return float(x + y) / (kGradedWidth + kGradedHeight - 2);
	case 2: return float(y) / (kGradedHeight - 1);
	default: return 1.0f;
	}
}

// The grading asked for the LUT texture (loaded by the resource manager, so
// copied into the table at once) and a post-process stage sampling
// "#ColorGradingLUT" grades the scene into a float register.
TEST(VulkanColorGrading, ASceneGradedByARedBlueSwappingLutReadsBackSwapped)
{
	namespace PP = BT::PostProcess;
	test::ScratchFolder folder("mirt-grading");
	ASSERT_FALSE(folder.Path().empty());
	std::filesystem::create_directories(folder / "Luts");
	auto& lutSize = *static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.ColorGradingLUTSize"));
	test::VulkanFrameRig rig;
	// Undone after the stages let go of their registers and before the rig goes.
	struct GradedSceneRelease {
		explicit GradedSceneRelease(VEX::LuaInt& lutSize) : size(lutSize) {}
		VEX::LuaInt& size;
		std::unique_ptr<MOR::ResourceManager> manager;
		MOR::ResourceManager* previousManager = nullptr;
		BT::TTextureResourceLoader* previousTextures = nullptr;
		MOR::TResourceReference<> held;
		std::unique_ptr<BT::ColorGrading> grading;
		// The order matters: the grading and the registers drop their textures, the held LUT is
		// released while its manager still exists, and the global pointer is put back before that
		// manager is destroyed. Being a destructor, it also runs when an ASSERT leaves the test
		// early; without a manager there is nothing to put back.
		~GradedSceneRelease()
		{
			grading.reset();
			PP::ReleaseAll();
			held.Release();
			if (manager) {
				if (BT::TTextureResourceLoader* loader = BT::g_TextureResourceLoader.load())
					loader->OnFrame();
				MOR::g_ResourceManager.store(previousManager);
				manager.reset();
				BT::g_TextureResourceLoader.store(previousTextures);
			}
			size.m_value = 64;
			FS::UnmountByLabel("gradinglut");
			FS::UnmountByLabel("gradingpass");
		}
	} release(lutSize);
	ASSERT_TRUE(rig.Start("gradedscene", kGradedWidth, kGradedHeight));
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "gradinglut", new FS::CWinFS(folder.Path().c_str())), nullptr);
	ASSERT_EQ(FS::Mount("Shaders/", 0, "gradingpass", new FS::CWinFS(MIRT_GPU_TEST_DIR "/Shaders/")), nullptr);
	// Linear in its coordinates, so that trilinear sampling swaps every colour,
	// not only the grid's.
	ASSERT_EQ(test::SaveTestLutDDS("Luts/Swap.dds", kSwapLutSize, true), nullptr);

	BT::D3D12RenderDevice* device = rig.m_device;
	rig.SetRenderSize(kGradedWidth, kGradedHeight);

	// Taken before the new manager is built, so that what is restored at the end is the loader
	// from before the test.
	release.previousTextures = BT::g_TextureResourceLoader.load();
	release.manager = std::make_unique<MOR::ResourceManager>();
	release.previousManager = MOR::g_ResourceManager.exchange(release.manager.get());
	const MOR::HResourceID swap = release.manager->GetResourceID("Luts/Swap.dds");
	ASSERT_NE(swap, 0u);
	// Loaded now and held, so that the request finds it loaded.
	release.held = MOR::TResourceReference<>::FromId(swap);
	ASSERT_NE(release.held.Get(), nullptr);

	PP::ReleaseAll();
	// The same size as the LUT file, so table and file have matching grids.
	lutSize.m_value = kSwapLutSize;
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	release.grading = std::make_unique<BT::ColorGrading>();
	release.grading->Init(queue);
	ASSERT_NE(release.grading->m_lut, nullptr);
	// Needs both the loaded LUT and the table made by Init.
	release.grading->Update(queue, {swap, 1, 0, 0, 0});

	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_float32_c4;
	desc.m_extent[0] = kGradedWidth;
	desc.m_extent[1] = kGradedHeight;
	const MOR::RCPtr<BT::GFXResource> scene = device->CreateResource(desc);
	ASSERT_NE(scene, nullptr);
	std::vector<float> texels;
	// Row by row, four floats a pixel, the order the upload reads them in: 48 * 32 * 4 = 6144
	// floats.
	for (int32_t y = 0; y < kGradedHeight; ++y)
		for (int32_t x = 0; x < kGradedWidth; ++x)
			for (int c = 0; c < 4; ++c)
				texels.push_back(GradedSceneChannel(x, y, c));
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(scene, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));

	ASSERT_TRUE(PP::DefinePass("Grade", MOR::StrID("GradeThroughLUT.fx"), 0, 0));
	PP::Graph& graph = PP::GetGraph();
	PP::RegisterDef graded;
	graded.m_name = "graded";
	graded.m_sizeDivisor = 1;
	// Float output keeps the result from being rounded a second time, so the tolerance need only
	// cover the table and the filter.
	graded.m_format = MOR::fmt_float32_c4;
	graph.m_registerDefs.push_back(graded);
	PP::StageDef grade;
	grade.m_pass = "Grade";
	grade.m_inputs = {{"#screen", 0}, {"#ColorGradingLUT", 0}};
	grade.m_outputs = {{"graded", 0}};
	graph.m_stageDefs = {grade};
	// The stage finds its inputs by name, so the scene is registered as "#screen" before the graph
	// is built. "#ColorGradingLUT" is not set here; it comes from the grading.
	PP::SetExternalRegister(MOR::StrID("#screen"), true, false, scene);
	PP::BuildGraph();
	// A negative index means the graph has no such register, so it is checked before it is used to
	// index m_registers.
	const int32_t output = graph.FindRegister(MOR::StrID("graded"));
	ASSERT_GE(output, 0);
	PP::ClearRegisters(queue);
	PP::Record(queue);

	BT::TDownloadRegion region;
	region.m_resource = graph.m_registers[size_t(output)].m_resource;
	ASSERT_NE(region.m_resource, nullptr);
	// The LUT file's upload goes first, as the frame loop hands it over.
	BT::g_TextureResourceLoader.load()->OnFrame();
	test::ReadBackRows result;
	ASSERT_TRUE(test::ReadBackAfter(rig.Graph(), queue, {region}, result));

	const std::string& bytes = result.m_bytes[0];
	ASSERT_EQ(bytes.size(), size_t(kGradedWidth) * kGradedHeight * 16);
	// One 10-bit step of the table, and the filter's rounding.
	constexpr float kTolerance = 1.0f / 1023 + 1.0f / 4096;
	// Only the largest error and its pixel are kept, so a wrong table gives one message and not up
	// to 48 * 32 * 3 = 4608.
	float worst = 0;
	int32_t worstX = 0, worstY = 0;
	for (int32_t y = 0; y < kGradedHeight; ++y)
		for (int32_t x = 0; x < kGradedWidth; ++x) {
			float texel[4];
			// Four floats are 16 bytes: pixel (5, 2) starts at (2 * 48 + 5) * 16 = 1616.
			std::memcpy(texel, bytes.data() + (size_t(y) * kGradedWidth + x) * 16, 16);
			// Channels 2, 1, 0 of the same scene function: pixel (47, 0) went in as (1, 0.603, 0)
			// and must come back as (0, 0.603, 1). Alpha is not compared.
			const float expected[3] = {GradedSceneChannel(x, y, 2), GradedSceneChannel(x, y, 1),
									   GradedSceneChannel(x, y, 0)};
			for (int c = 0; c < 3; ++c)
				if (const float off = std::fabs(texel[c] - expected[c]); !(off <= worst)) {
					worst = off;
					worstX = x, worstY = y;
				}
		}
	EXPECT_LE(worst, kTolerance) << "pixel (" << worstX << ", " << worstY << ")";
}

} // namespace

// Billboard capture on the processor driver: the frame step reads the centre
// of the G-buffer and the depth back for each captured cell, and the tasks
// turn them into atlas texels and border bytes. One frame sees geometry
// everywhere (depth 0.5), the next none (depth 0, the far plane); the task
// completing the 2 x 2 grid writes the files.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/lighting/btBillboards.h"
#include "BT/lighting/btDeferred.h"
#include "BT/lighting/btEnginePostproc.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/tasks/crTask.h"
#include "lua.hpp"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/deferredFrameSupport.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

// A single test drives the capture through its Lua calls. Each simulated frame puts a cleared
// depth texture in the engine, asks for cells from Lua, lets the capture feature record its passes
// and runs the graph; the tasks left over are then run until a condition holds. The first frame
// fills cell 0 and the second cells 1 to 3, so the grid is complete only after the second. The
// console variables, the current capture and the post-process registers are global, so the test
// puts them back before it checks the bytes.
constexpr int32_t kCaptureSceneWidth = 320, kCaptureSceneHeight = 180, kCaptureSize = 128;

TEST(VulkanBillboardCapture, TheFrameReadsTheViewsBackIntoCellsAndTheLastCellWritesTheFiles)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("billboardcapture", kCaptureSceneWidth, kCaptureSceneHeight));
	BT::RenderEngine& engine = *rig.m_engine;
	test::StartMainView(engine, kCaptureSceneWidth, kCaptureSceneHeight);
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	BT::Deferred::Init(queue);
	BT::Deferred::Update(true);
	// The clear pass in each frame is given no value of its own, so the depth it leaves comes from
	// this description. That is why there are two textures, one for each depth.
	const auto depthCleared = [&](float depth) {
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		// As the engine makes its depth: read by shaders too.
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageDSV | BT::GFXResourceFlagUsageSRV;
		desc.m_format = rig.m_device->m_depthFormat;
		desc.m_extent[0] = kCaptureSceneWidth;
		desc.m_extent[1] = kCaptureSceneHeight;
		desc.m_clear.m_depthStencil.m_depth = depth;
		return rig.m_device->CreateResource(desc);
	};
	const MOR::RCPtr<BT::GFXResource> covered = depthCleared(0.5f), empty = depthCleared(0.0f);
	ASSERT_TRUE(covered && empty);
	// Every G-buffer texel alike: a normal facing the camera, a base colour
	// and four roughness/metal bytes.
	const uint8_t texels[3][4] = {{128, 128, 255, 0}, {200, 100, 50, 255}, {10, 20, 30, 40}};
	for (int g = 0; g < 3; ++g) {
		// Four bytes a texel with no row padding: i % 4 picks the channel, so byte 6 of target 1
		// is texels[1][2], which is 50. As all texels of a target are alike, the checks below
		// don't depend on where in it a cell is cut out.
		std::vector<uint8_t> bytes(size_t(kCaptureSceneWidth) * kCaptureSceneHeight * 4);
		for (size_t i = 0; i < bytes.size(); ++i)
			bytes[i] = texels[g][i % 4];
		const MOR::RCPtr<BT::TUploadPass> upload =
			static_cast<BT::TUploadPass*>(queue.m_graph->CreateUploadPass(BT::kQueueGraphics));
		ASSERT_EQ(upload->UploadTexture(BT::Deferred::GetGBuffer(g), 0, 0, 0, kCaptureSceneWidth, kCaptureSceneHeight,
										bytes.data()),
				  S_OK);
		// Only queued here: the uploads run with the first frame's passes, ahead of the capture's.
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	}

	test::ScratchFolder folder("mirt-bbcapture");
	ASSERT_EQ(FS::Mount("BBTest/", FS::mfWrite, "bbtest", new FS::CWinFS(folder.Path().c_str())), nullptr);
	const int64_t size = BT::BillboardScreenshotCaptureSize.m_value, grid = BT::BillboardScreenshotGridWidth.m_value;
	BT::BillboardScreenshotCaptureSize.m_value = kCaptureSize;
	// Two cells a side make four cells and atlases of 2 * 128 = 256 texels a row, the width the
	// texel lookup below counts with.
	BT::BillboardScreenshotGridWidth.m_value = 2;
	lua_State* L = luaL_newstate();
	BT::RegisterBillboardsLua(L);
	ASSERT_EQ(luaL_dostring(L, "BeginCaptureBillboardEntity('BBTest/bc.tga', 'BBTest/rt.tga', 'BBTest/nm.tga',"
							   " 'BBTest/siao.tga', 'BBTest/dep.tga', 'BBTest/borders.dds')"),
			  LUA_OK);
	// A second reference, so that the borders and atlases can still be read after
	// CurrentBillboardCapture is reset.
	const MOR::RCPtr<BT::BillboardCapture> capture = BT::CurrentBillboardCapture;
	ASSERT_TRUE(capture);
	// The last file is written after the last cell counts as done.
	const auto await = [](const std::function<bool()>& done) {
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// The condition is asked once more after the loop, so the result tells the state reached
		// and not merely that the time ran out.
		while (!done() && std::chrono::steady_clock::now() < deadline)
			MOR::RenderTasks.RunOne();
		return done();
	};
	const auto frame = [&](const MOR::RCPtr<BT::GFXResource>& depth, const char* cells) {
		// The depth must be in place before the capture records, and its clear must be queued
		// first, or the read-back would not see this frame's depth.
		engine.m_depth = depth;
		queue.AddPass(queue.CreateClearPass(depth.get()));
		EXPECT_EQ(luaL_dostring(L, cells), LUA_OK);
		BT::g_FrameFeatures.m_captureBillboards(queue);
		test::RunGraphFrames(rig.Graph(), queue.m_items);
	};
	frame(covered, "CaptureBillboardFrame(0, 0)");
	EXPECT_TRUE(await([&] { return capture->m_framesDone.load() == 1; }));
	// One cell of four is done, so nothing may have been written yet.
	EXPECT_FALSE(std::filesystem::exists(folder / "borders.dds"));
	frame(empty, "for f = 1, 3 do CaptureBillboardFrame(0, f) end");
	EXPECT_TRUE(await([&] { return std::filesystem::exists(folder / "borders.dds"); }));
	lua_close(L);
	BT::BillboardScreenshotCaptureSize.m_value = size;
	BT::BillboardScreenshotGridWidth.m_value = grid;
	BT::CurrentBillboardCapture.reset();
	// The engine's reference goes here; the local ones go before the rig, which was declared first
	// and so is destroyed last.
	engine.m_depth.reset();
	BT::Deferred::Shutdown();
	for (const char* name : BT::Deferred::kGBufferRegisters)
		BT::PostProcess::SetExternalRegister(MOR::StrID(name), true, false, {});

	const uint8_t* borders = capture->m_borders.data();
	EXPECT_EQ((std::vector<int>(borders, borders + 4)), (std::vector<int>{0, 0, 0, 0})) << "covered to every edge";
	for (int32_t cell = 1; cell < 4; ++cell)
		EXPECT_EQ((std::vector<int>(borders + cell * 4, borders + cell * 4 + 4)), (std::vector<int>{255, 251, 255, 251}))
			<< "cell " << cell << " saw nothing";
	// Texel (40, 60) of cell 0 and of cell 1 in the 256-wide atlases.
	const auto texel = [&](int32_t atlas, int32_t cell, int32_t row, int32_t column) {
		// Cell 1 starts 128 texels into the row: (40 * 256 + 128 + 60) * 4 = 41712, against 41200
		// for cell 0. The cell's own row in the grid is not added, so this works for cells 0 and 1
		// only.
		return &capture->m_atlases[atlas][(size_t(row) * 256 + size_t(cell % 2 * kCaptureSize + column)) * 4];
	};
	const uint8_t* colour = texel(0, 0, 40, 60);
	EXPECT_EQ((std::vector<int>(colour, colour + 4)), (std::vector<int>{200, 100, 50, 255}));
	EXPECT_EQ(texel(0, 1, 40, 60)[3], 0) << "no geometry: transparent";
	EXPECT_EQ((std::vector<int>{texel(2, 0, 40, 60)[0], texel(2, 0, 40, 60)[1], texel(3, 0, 40, 60)[0],
								texel(3, 0, 40, 60)[1]}),
			  (std::vector<int>{10, 20, 30, 40}))
		<< "the roughness/metal bytes in two halves";
	// 0.5 * 255 is 127.5, and the fraction is expected to be dropped, not rounded up to 128.
	EXPECT_EQ(texel(4, 0, 40, 60)[0], 127) << "depth 0.5 as a byte";
	for (const char* name : {"bc.tga", "rt.tga", "nm.tga", "siao.tga", "dep.tga", "borders.dds"})
		EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
	FS::UnmountByLabel("bbtest");
}

} // namespace

// The engine on the processor driver streams a texture: a script takes a
// streamed 11-level checker, finds its fallback levels resident, reports it
// drawn at full size each frame through a test hook until every level is
// resident, and reads level 0 back against the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/resources/crResourceLua.h"
#include "BT/resources/reTexture.h"
#include "lua.hpp"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/MOR/images/imageTestSupport.h"
#include "tests/app/appTestSupport.h"

namespace {

// The side halves ten times from 1024 down to 1, which makes the chain complete at 11 levels.
// Change one constant and the other must follow, along with the 11s and the 1024 written in the
// script.
constexpr uint32_t kCheckerSide = 1024;
constexpr int32_t kCheckerLevels = 11;

// Level i of the checker: 8-texel squares, each level tinted its own way.
std::string CheckerLevel(int32_t level)
{
	// Level 4 is 1024 >> 4 = 64 texels wide and level 10 is a single texel; an index of 11 would
	// give a side of 0.
	const uint32_t side = kCheckerSide >> level;
	std::string bytes(size_t(side) * side * 4, '\0');
	for (uint32_t y = 0; y < side; ++y)
		for (uint32_t x = 0; x < side; ++x) {
			char* texel = &bytes[(size_t(y) * side + x) * 4];
			// Where the side is 8 or less (levels 7 to 10) both quotients stay 0, so the whole
			// level is one 0x20 square and only the tint tells it from its neighbours.
			const char on = ((x / 8 + y / 8) & 1) ? char(0xFF) : char(0x20);
			texel[0] = on;
			// The largest index gives 10 * 20 = 200, so the tint fits a byte and no two levels
			// share one.
			texel[1] = char(level * 20);
			// The result is the same whether char is signed or not: 0xFF gives 255 - 255 or 255 +
			// 1, both 0 once cut to a byte, and 0x20 gives 0xDF.
			texel[2] = char(255 - on);
			texel[3] = char(0xFF);
		}
	return bytes;
}

// The levels follow the header from largest to smallest with no padding between them, 5,592,404
// bytes of texels in all.
std::string CheckerFile()
{
	MOR::DDSPixelFormat rgba{};
	rgba.m_size = 32;
	rgba.m_flags = 0x41; // RGB with alpha
	rgba.m_rgbBitCount = 32;
	// On a little-endian machine the lowest mask names the first byte in memory, so these four
	// match the R, G, B, A order in which CheckerLevel writes a texel.
	rgba.m_rMask = 0x000000FF;
	rgba.m_gMask = 0x0000FF00;
	rgba.m_bMask = 0x00FF0000;
	rgba.m_aMask = 0xFF000000;
	std::string file = test::LegacyDDSHeader(kCheckerSide, kCheckerSide, rgba, kCheckerLevels);
	for (int32_t i = 0; i < kCheckerLevels; ++i)
		file += CheckerLevel(i);
	return file;
}

// Null when the handle yields no resource or one that is not a texture; the hooks below test for
// it.
BT::TTexture* HandleTexture(lua_State* L)
{
	MOR::TResourceReference<>* ref = BT::CheckResourceHandle(L, 1);
	return ref ? dynamic_cast<BT::TTexture*>(ref->Get()) : nullptr;
}

// These are globals because lua_register takes a plain function pointer, so the hooks cannot
// capture state. One hook starts the read-back and the other polls it.
test::ReadBackRows g_readBack;
std::future<void> g_readBackDone;
std::atomic<bool> g_readBackQueued{false};

void RegisterStreamingRunNatives(lua_State* L)
{
	// TestDrawTexture(handle, texels): a renderer's report of one use.
	lua_register(L, "TestDrawTexture", [](lua_State* L) {
		if (BT::TTexture* texture = HandleTexture(L))
			texture->RequestLevels(uint32_t(luaL_checkinteger(L, 2)), 1.0f);
		return 0;
	});
	// TestReadBackMip0(handle): queues a read-back of level 0 after the
	// uploads queued so far.
	lua_register(L, "TestReadBackMip0", [](lua_State* L) {
		BT::TTexture* texture = HandleTexture(L);
		BT::RenderDevice* device = BT::g_RenderDevice.load();
		BT::TTextureResourceLoader* loader = BT::g_TextureResourceLoader.load();
		// The exchange comes last, so a call that lacks the texture, device or loader leaves the
		// flag clear and can be repeated. Once it is set, later calls do nothing: a promise gives
		// out its future only once, and a second get_future would throw.
		if (!texture || !device || !loader || g_readBackQueued.exchange(true))
			return 0;
		MOR::RCPtr<BT::TDownloadPass> download =
			static_cast<BT::TDownloadPass*>(device->m_graph->CreateDownloadPass(BT::kQueueGraphics));
		download->m_listener = &g_readBack;
		BT::TDownloadRegion region;
		region.m_resource = texture->GetGPUTexture();
		download->AddRegion(region);
		// Taking the future also makes it valid, which is how TestMip0Result knows a read-back was
		// started.
		g_readBackDone = g_readBack.m_done.get_future();
		std::vector<MOR::RCPtr<BT::TRenderPass>> passes{MOR::RCPtr<BT::TRenderPass>(download.get())};
		loader->QueuePasses(passes);
		return 0;
	});
	// TestMip0Result(): 0 while waiting, 1 when level 0 matches the file, 2
	// when it differs.
	lua_register(L, "TestMip0Result", [](lua_State* L) {
		int result = 0;
		// Waiting on a future without a state is undefined, hence valid() first. The zero timeout
		// polls, so the script's render message is never held up.
		if (g_readBackDone.valid() &&
			g_readBackDone.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
			result = g_readBack.m_bytes[0] == CheckerLevel(0) ? 1 : 2;
		lua_pushinteger(L, result);
		return 1;
	});
}

// The script moves through the phases load, stream and read. Seven resident levels of 11 means the
// four largest are absent, leaving 64 texels as the widest. The frame count starts once the handle
// arrives and is not reset between phases, so the limit of 1200 covers streaming and reading
// together. Finish clears the handle, which makes any later OnRender return at once.
constexpr char kStreamingScript[] = R"(
local failures, frames, handle, phase = 0, 0, nil, "load"
local function check(ok, what)
	if not ok then
		failures = failures + 1
		DebugPrint("texture check failed: " .. what .. "\n")
	end
end
-- The handle goes before the render engine does: the script heap is not
-- scanned for what it still holds at exit.
local function Finish()
	if failures == 0 then DebugPrint("texture streaming ok\n") end
	handle = nil
	collectgarbage()
	quit()
end
function AsyncOpDone(id, h)
	handle = h
	check(type(h) == "userdata", "a handle")
	if not handle then return Finish() end
	check(h:GetNumMips() == 11, "11 levels")
	check(h:GetResidentMips() == 7, "7 levels at load: " .. h:GetResidentMips())
	phase = "stream"
end
function Msg(m)
	if m ~= "OnRender" or not handle then return end
	frames = frames + 1
	if phase == "stream" then
		if handle:GetResidentMips() == 11 then
			DebugPrint("every level after " .. frames .. " frames\n")
			phase = "read"
			TestReadBackMip0(handle)
		elseif frames > 600 then
			check(false, "11 levels within 600 frames: " .. handle:GetResidentMips())
			Finish()
		else
			TestDrawTexture(handle, 1024)
		end
	elseif phase == "read" then
		local result = TestMip0Result()
		if result ~= 0 or frames > 1200 then
			check(result == 1, "level 0 reads back as the file: " .. result)
			Finish()
		end
	end
end
InitRenderEngine()
async.AsyncGetResource(true, ResourceManager.GetResourceID("Textures/Checker.dds"))
)";

TEST(VulkanTextureStreamingRun, AStreamedTextureGrowsToEveryLevelWhileDrawn)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/Textures/Checker.dds", CheckerFile());
	test::PutEngineTree(home, kStreamingScript);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz texture streaming run natives", RegisterStreamingRunNatives);
	};
	// The engine runs in the death test's child process, so its exit does not end the test
	// program. The exit code alone proves little, since Finish quits the same way after a failed
	// check; the printed lines decide the result.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("texture streaming ok\n"),
								 ::testing::Not(::testing::HasSubstr("texture check failed"))));
}

} // namespace

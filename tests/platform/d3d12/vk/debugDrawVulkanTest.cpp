// Debug drawing through the engine on the processor driver: a script leaves
// an arrow, a terrain circle, a box and a text in the world
// (tests/app/scripts/debugDraw.lua); the frame with them matches a stored
// image, the text reaches the UI layer as one picture at its point's pixel,
// and once cleared the frame is the one before them again.
// MIRT_WRITE_GOLDENS=1 writes the image instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "BT/ui/btUIL.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"

namespace {

constexpr int32_t kDbgShotWidth = 320, kDbgShotHeight = 180;
constexpr char kDebugDrawGolden[] = MIRT_GPU_TEST_DIR "/goldens/debugDrawRun.png";
// The debug texts render at order 997: these two renderers bracket them.
constexpr int32_t kBeforeDebugTexts = 996, kAfterDebugTexts = 998;

// The pictures the debug texts appended in the UI layer's latest rebuild.
class DebugTextProbe {
public:
	static DebugTextProbe& Instance()
	{
		static DebugTextProbe probe;
		return probe;
	}
	std::vector<MOR::Box> Pictures()
	{
		std::lock_guard lock(m_lock);
		return m_pictures;
	}

private:
	struct Mark final : BT::IUILRenderer {
		explicit Mark(bool after) : m_after(after) {}
		void Render() override { DebugTextProbe::Instance().OnMark(m_after); }
		bool m_after;
	};
	DebugTextProbe()
	{
		BT::UIL::RegisterRenderer(&m_before, kBeforeDebugTexts);
		BT::UIL::RegisterRenderer(&m_afterTexts, kAfterDebugTexts);
	}
	void OnMark(bool after)
	{
		using namespace BT::UIL;
		if (!after) {
			m_start = BuildStream.Size();
			return;
		}
		std::vector<MOR::Box> pictures;
		for (int32_t o = m_start; o < BuildStream.Size(); o = BuildStream.Next(o))
			if (BuildStream.Header(o).type == rtPicture)
				pictures.push_back(BuildStream.Read<Picture>(o).dest);
		std::lock_guard lock(m_lock);
		m_pictures = std::move(pictures);
	}

	Mark m_before{false}, m_afterTexts{true};
	int32_t m_start = 0;
	std::mutex m_lock;
	std::vector<MOR::Box> m_pictures;
};

// DebugTextPictures() -> count, centre x, centre y of the first.
void RegisterDebugDrawRunNatives(lua_State* L)
{
	DebugTextProbe::Instance();
	lua_register(L, "DebugTextPictures", [](lua_State* L) {
		const std::vector<MOR::Box> pictures = DebugTextProbe::Instance().Pictures();
		lua_pushinteger(L, lua_Integer(pictures.size()));
		if (pictures.empty())
			return 1;
		const MOR::Box& first = pictures.front();
		lua_pushinteger(L, (first.min.x + first.max.x) / 2);
		lua_pushinteger(L, (first.min.y + first.max.y) / 2);
		return 3;
	});
}

std::vector<uint8_t> ReadDebugShot(const test::ScratchHome& home, const char* name)
{
	int32_t width = 0, height = 0;
	std::vector<uint8_t> rgba = test::ReadScreenshotRgba(home / "", name, width, height);
	EXPECT_FALSE(rgba.empty()) << "no screenshot " << name;
	EXPECT_EQ(width, kDbgShotWidth);
	EXPECT_EQ(height, kDbgShotHeight);
	return rgba;
}

TEST(VulkanDebugDrawRun, ScriptGeometryAndATextDrawAndClearAway)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/debugDraw.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::LinkContentShaders(home);
	test::PutEngineTree(home, code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz debug draw run natives", RegisterDebugDrawRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("dbgdraw ok\n"),
								 ::testing::Not(::testing::HasSubstr("dbgdraw check failed"))));

	const std::vector<uint8_t> empty = ReadDebugShot(home, "empty.png");
	const std::vector<uint8_t> drawn = ReadDebugShot(home, "drawn.png");
	const std::vector<uint8_t> cleared = ReadDebugShot(home, "cleared.png");
	ASSERT_FALSE(empty.empty() || drawn.empty() || cleared.empty());
	ASSERT_EQ(empty.size(), cleared.size());
	size_t differing = 0;
	for (size_t i = 0; i < empty.size(); ++i)
		differing += std::abs(int(empty[i]) - int(cleared[i])) > 1;
	EXPECT_EQ(differing, 0u) << "the cleared frame is the one before the debug drawing";
	EXPECT_NE(empty, drawn);
	if (test::ExpectMatchesGolden(drawn, kDbgShotWidth, kDbgShotHeight, kDebugDrawGolden))
		GTEST_SKIP() << "wrote " << kDebugDrawGolden;
}

} // namespace

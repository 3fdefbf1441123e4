// The scripts' table UIL: the state functions, parameters, colours and
// copies from the previous build.
#include "BT/ui/luaUIL.h"

#include "app/appRegistry.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace BT::UIL;

constexpr int32_t kUILScriptNoZ = MOR::nInvalidZ;

std::vector<uint16_t> UILScriptRecordTypes(const DrawStream& stream)
{
	std::vector<uint16_t> types;
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset))
		types.push_back(stream.Header(offset).type);
	return types;
}

class UILScriptRenderer : public BT::IUILRenderer {
public:
	explicit UILScriptRenderer(std::function<void()> draw) : m_draw(std::move(draw)) {}
	void Render() override { m_draw(); }
	std::function<void()> m_draw;
};

class UILScriptTest : public testing::Test {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		ClearStream(BuildStream);
		ClearStream(PublishedStream);
		ClearStream(RenderStream);
		ResetDrawState(WriterState);
		m_log.Take();
	}
	void TearDown() override { test::RunIn(L, "a, b, c, d, e, f = nil"); }
	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }
	// One rebuild whose renderer runs code.
	std::string RebuildRunning(const std::string& code)
	{
		std::string error;
		UILScriptRenderer renderer([&] { error = Run(code); });
		RegisterRenderer(&renderer, 0);
		Invalidate();
		UpdateDrawStream();
		RemoveRenderer(&renderer);
		return error;
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
};

TEST_F(UILScriptTest, TheTableHoldsTheSeventyOneNamesThePushModifierClosureAndTheConstants)
{
	EXPECT_EQ(Run("local n = 0 for k, v in pairs(UIL) do check(type(v) == 'function', k) n = n + 1 end\n"
				  "check(n == 72, n)\n"
				  "check(debug.getupvalue(UIL.PushModifier, 1) ~= nil)\n"
				  "local _, up = debug.getupvalue(UIL.PushModifier, 1) check(up == 'modifier_type')\n"
				  "check(const.MaxUILParams == 32 and const.intfLuaTime == 1024)\n"
				  "check(const.badgeNoRotate == 3 and const.msfMakedFX == 512 and const.modColorPickerSquare == 33)\n"
				  "check(const.interpolateClipOnly == 2 and const.mifHiddenUnderExploration == 4)"),
			  "");
}

TEST_F(UILScriptTest, ColoursAndDesaturation)
{
	EXPECT_EQ(Run("UIL.SetColor(0xFF00FF00)\n"
				  "local a, b, c, d = UIL.GetColor() check(a == 4278255360 and b == a and c == a and d == a)\n"
				  "UIL.SetColor(0xFF00FF00, nil)\n"
				  "a, b, c, d = UIL.GetColor()\n"
				  "check(a == 4278255360 and b == 4294967295 and c == 4294967295 and d == 4294967295)\n"
				  "UIL.SetColor(1, 2, 3, 4, 5) a, b, c, d = UIL.GetColor() check(a == 1 and d == 4)\n"
				  "UIL.SetDesaturation(0x1FF) check(UIL.GetDesaturation() == 255)\n"
				  "check(UIL.SetColor() == nil and UIL.SetDesaturation('x') == nil)\n"
				  "a = UIL.GetColor() check(a == 1)"),
			  "");
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_uilSetColor: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilSetDesaturation: Expected number"), std::string::npos) << log;
}

TEST_F(UILScriptTest, ClipRectsAreStoredInSubPixelsAndBadArgumentsAppendNothing)
{
	EXPECT_EQ(Run("UIL.PushClipRect(10, 20, 110, 220)\n"
				  "UIL.PushClipRect(box(1, 2, 3, 4), true)"),
			  "");
	const UILClipRect first = BuildStream.Read<UILClipRect>(0);
	EXPECT_EQ(first.clip, (MOR::Box{{2560, 5120, kUILScriptNoZ}, {28160, 56320, kUILScriptNoZ}}));
	EXPECT_FALSE(first.intersect);
	const UILClipRect second = BuildStream.Read<UILClipRect>(BuildStream.Next(0));
	EXPECT_EQ(second.clip, (MOR::Box{{256, 512, kUILScriptNoZ}, {768, 1024, kUILScriptNoZ}}));
	EXPECT_TRUE(second.intersect);
	EXPECT_EQ(WriterState.clipTop, BuildStream.Next(0));

	const int32_t size = BuildStream.Size();
	EXPECT_EQ(Run("UIL.PushClipRect(10, 20, 110) UIL.PushClipRect('a') UIL.PushClipRect(1, 2, 3, 4, 5)"), "");
	EXPECT_EQ(BuildStream.Size(), size);
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_uilPushClipRect: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilPushClipRect: Expected box"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilPushClipRect: Expected boolean or nil"), std::string::npos) << log;

	EXPECT_EQ(Run("UIL.PopClipRect() UIL.PopClipRect() UIL.PopClipRect()"), "");
	EXPECT_EQ(WriterState.clipTop, -1);
}

TEST_F(UILScriptTest, BlendModesByNameOrNumberAndAfreshInEachBuild)
{
	EXPECT_EQ(RebuildRunning("check(UIL.GetBlendMode() == 1)\n"
							 "UIL.SetBlendMode('blendAdditive') check(UIL.GetBlendMode() == 2)\n"
							 "UIL.SetBlendMode('foo') check(UIL.GetBlendMode() == 1)\n"
							 "UIL.SetBlendMode('0') check(UIL.GetBlendMode() == 0)\n"
							 "UIL.SetBlendMode({}) check(UIL.GetBlendMode() == 1)\n"
							 "UIL.SetBlendMode(6) check(UIL.GetBlendMode() == 2)"),
			  "");
	EXPECT_EQ(PublishedStream.Header(0).type, rtBlendMode);
	EXPECT_EQ(PublishedStream.Read<UILBlendMode>(0).mode, 2);
	EXPECT_EQ(RebuildRunning("check(UIL.GetBlendMode() == 1)"), "");
}

TEST_F(UILScriptTest, CopyDrawStreamReplaysARangeOfThePreviousBuild)
{
	EXPECT_EQ(RebuildRunning("UIL.SetBlendMode(1) a = UIL.GetDrawStreamOffset()\n"
							 "UIL.PushClipRect(0, 0, 5, 5) UIL.SetBlendMode(2)\n"
							 "b = UIL.GetDrawStreamOffset() c = UIL.GetBuildMark()"),
			  "");
	EXPECT_EQ(RebuildRunning("check(UIL.GetDrawStreamOffset() == 0)\n"
							 "UIL.SetBlendMode(0)\n"
							 "local start = UIL.GetDrawStreamOffset()\n"
							 "local mark, from, to = UIL.CopyDrawStream(c, a, b)\n"
							 "check(mark == c + 1 and from == start and to == start + (b - a), tostring(mark))\n"
							 "check(UIL.CopyDrawStream(c - 1, a, b) == c + 1)\n"
							 "check(UIL.CopyDrawStream(c, b, a) == 0)\n"
							 "check(UIL.CopyDrawStream(c, a, 1000000) == 0)\n"
							 "check(UIL.CopyDrawStream(c, -1, b) == 0)\n"
							 "check(UIL.CopyDrawStream(a, b) == c + 1)\n"
							 "check(UIL.CopyDrawStream(c, a, {}) == c + 1)\n"
							 "check(UIL.CopyDrawStream('x', c, a, b) == c + 1)\n"
							 "d = UIL.GetBlendMode()"),
			  "");
	// The copied clip rect is open again and its blend record does not
	// change the writers' mode.
	EXPECT_EQ(Run("check(d == 0)"), "");
	// Two copies of (clip rect, blend mode) after the build's own record.
	EXPECT_EQ(UILScriptRecordTypes(PublishedStream),
			  (std::vector<uint16_t>{rtBlendMode, rtClipRect, rtBlendMode, rtClipRect, rtBlendMode}));
}

TEST_F(UILScriptTest, ParametersAnimateOnTheirClock)
{
	EXPECT_EQ(Run("UIL.SetParam(0, 100, 50, 1000, nil, nil, nil, 5000)\n"
				  "local x, y = UIL.GetParam(0, 5500) check(x == 50 and y == 25, x)\n"
				  "x, y = UIL.GetParam(0, 'end') check(x == 100 and y == 50)\n"
				  "x, y = UIL.GetParam(0, 'start') check(x == 0 and y == 0)\n"
				  "UIL.SetParam(1, 100, 0, 1000, 'linear', const.intfLooping, point(0, 0), 0)\n"
				  "check(UIL.GetParam(1, 250) == UIL.GetParam(1, 1250))\n"
				  "UIL.SetParam(1, 100, 0, 1000, 0, const.intfPingPong, point(0, 0), 0)\n"
				  "check(UIL.GetParam(1, 250) == UIL.GetParam(1, 750) and UIL.GetParam(1, 250) == 50)\n"
				  "UIL.SetParam(1, 100, 0, 1000, 99, const.intfBackToStart, point(0, 0), 0)\n"
				  "check(UIL.GetParam(1, 1000) == 100 and UIL.GetParam(1, 1001) == 0)\n"
				  "UIL.SetParam(2, point(7, 8))\n"
				  "x, y = UIL.GetParam(2) check(x == 7 and y == 8)\n"
				  "UIL.SetParam(32, 5, 5) UIL.SetParam(-1, 5, 5)\n"
				  "x, y = UIL.GetParam(32) check(x == 0 and y == 0)"),
			  "");
	EXPECT_EQ(UIParams[1].easing, 0); // an easing index out of the table counts as Linear
	EXPECT_EQ(UIParams[2].to, (MOR::Point{7 * 256, 8 * 256, kUILScriptNoZ}));
	EXPECT_EQ(UIParams[2].from, UIParams[2].to);
	EXPECT_EQ(m_log.Take().find("VEX::l_uil"), std::string::npos); // they never report
}

TEST_F(UILScriptTest, ParameterDefaultsComeFromTheCurrentValueAndTheClock)
{
	EXPECT_EQ(Run("UIL.SetParam(3, 10, 10)\n"
				  "UIL.SetParam(3, 20, 20, 1000, 'Cubic in', const.intfLuaTime)"),
			  "");
	EXPECT_EQ(UIParams[3].from, (MOR::Point{2560, 2560, kUILScriptNoZ}));
	EXPECT_EQ(UIParams[3].start, UILuaTime());
	EXPECT_EQ(UIParams[3].flags, intfLuaTime);
	EXPECT_EQ(UIParams[3].easing, 1);
}

TEST_F(UILScriptTest, ColourConversions)
{
	struct Case {
		const char* call;
		int32_t a, b, c;
	};
	const Case cases[] = {
		{"RGBtoHSV(255, 0, 0)", 0, 255, 255},   {"RGBtoHSV(0, 255, 0)", 85, 255, 255},
		{"RGBtoHSV(0, 0, 0)", 0, 0, 0},         {"RGBtoHSV(0, 0, 255)", 170, 255, 255},
		{"HSVtoRGB(0, 255, 255)", 255, 0, 0},   {"HSVtoRGB(256, 255, 255)", 0, 0, 0},
		{"HSVtoRGB(-1, 255, 255)", 0, 0, 0},    {"HSVtoRGB(85, 255, 255)", 1, 255, 0},
		{"HSVtoRGB(0, 0, 255)", 255, 255, 255},
	};
	for (const Case& c : cases) {
		const std::string code = std::string("local a, b, c = UIL.") + c.call + " check(a == " + std::to_string(c.a) +
								 " and b == " + std::to_string(c.b) + " and c == " + std::to_string(c.c) +
								 ", table.concat({a, b, c}, ' '))";
		EXPECT_EQ(Run(code), "") << c.call;
	}
	EXPECT_EQ(Run("check(select('#', UIL.RGBtoHSV(1, 2)) == 1 and UIL.HSVtoRGB('a', 1, 1) == 0)"), "");
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_uilRGB2HSV: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilHSV2RGB: Expected number"), std::string::npos) << log;
}

TEST_F(UILScriptTest, MarksScreenQueriesAndDebugSlots)
{
	EXPECT_EQ(Run("local p = UIL.GetOSScreenSize() check(p:x() > 0 and p:y() > 0 and not p:IsValidZ())\n"
				  "check(select('#', UIL.GetSafeArea()) == 4)\n"
				  "check(UIL.GetRenderMark() <= UIL.GetBuildMark())\n"
				  "check(select('#', UIL.l_dbgLoad(1, 'x')) == 0 and UIL.l_dbgLoad('x') == nil)\n"
				  "check(UIL.l_dbgSlotDesc() == nil and select('#', UIL.l_dbgSlotDesc(2)) == 0)"),
			  "");
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_dbgLoad: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_dbgSlotDesc: Invalid Number of Arguments"), std::string::npos) << log;
}

} // namespace

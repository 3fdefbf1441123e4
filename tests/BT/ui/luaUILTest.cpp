// The scripts' table UIL: the state functions, parameters, colours and
// copies from the previous build.
#include "BT/ui/luaUIL.h"

#include "MOR/core/appRegistry.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace BT::UIL;

// Clip rects and parameters are flat, so the points in their records carry this value as z.
constexpr int32_t kUILScriptNoZ = MOR::nInvalidZ;

// Lists the record types in stream order. Tests compare the whole list, which also catches a
// record too many.
std::vector<uint16_t> UILScriptRecordTypes(const DrawStream& stream)
{
	std::vector<uint16_t> types;
	for (int32_t offset = 0; offset < stream.Size(); offset = stream.Next(offset))
		types.push_back(stream.Header(offset).type);
	return types;
}

// Lets a test run its own function as the drawing step of a build.
class UILScriptRenderer : public BT::IUILRenderer {
public:
	explicit UILScriptRenderer(std::function<void()> draw) : m_draw(std::move(draw)) {}
	void Render() override { m_draw(); }
	std::function<void()> m_draw;
};

// Runs scripts against the global draw streams. Direct calls to Run write to BuildStream outside a
// build, while RebuildRunning goes through a whole build and its hand-over to PublishedStream.
class UILScriptTest : public testing::Test {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		// All three streams and the writer state outlive a test, and the tests read records from
		// offset 0.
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
		// The lambda captures error by reference, which holds because the script runs inside
		// UpdateDrawStream, before this function returns.
		UILScriptRenderer renderer([&] { error = Run(code); });
		RegisterRenderer(&renderer, 0);
		// Marks the interface as changed, so that the update really builds.
		Invalidate();
		UpdateDrawStream();
		// The renderer lives on this stack frame and must be unregistered before it goes.
		RemoveRenderer(&renderer);
		return error;
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture m_log;
};

TEST_F(UILScriptTest, TheTableHoldsItsNamesThePushModifierClosureTheVideoFunctionsAndTheConstants)
{
	// The table may hold nothing but functions, and a new one changes the count of 82.
	// PushModifier is a closure that keeps the key it looks up, modifier_type, as its first
	// upvalue.
	EXPECT_EQ(Run("local n = 0 for k, v in pairs(UIL) do check(type(v) == 'function', k) n = n + 1 end\n"
				  "check(n == 82, n)\n" // 71 names, PushModifier and the ten video functions
				  "check(debug.getupvalue(UIL.PushModifier, 1) ~= nil)\n"
				  "local _, up = debug.getupvalue(UIL.PushModifier, 1) check(up == 'modifier_type')\n"
				  "check(const.MaxUILParams == 32 and const.intfLuaTime == 1024)\n"
				  "check(const.badgeNoRotate == 3 and const.msfMakedFX == 512 and const.modColorPickerSquare == 33)\n"
				  "check(const.interpolateClipOnly == 2 and const.mifHiddenUnderExploration == 4)"),
			  "");
}

TEST_F(UILScriptTest, ColoursAndDesaturation)
{
	// One colour fills all four corners: 0xFF00FF00 is 4278255360. As soon as a second argument is
	// given, even nil, the corners without a colour become 0xFFFFFFFF = 4294967295. A fifth
	// argument is ignored, and a call without arguments changes nothing, so the first corner is
	// still 1 at the end.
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
	// Four numbers and a box are both accepted. The flag after the rectangle asks for intersection
	// and is false when left out.
	EXPECT_EQ(Run("UIL.PushClipRect(10, 20, 110, 220)\n"
				  "UIL.PushClipRect(box(1, 2, 3, 4), true)"),
			  "");
	const UILClipRect first = BuildStream.Read<UILClipRect>(0);
	// Coordinates are stored in 1/256 of a pixel: 10 becomes 2560 and 220 becomes 56320.
	EXPECT_EQ(first.clip, (MOR::Box{{2560, 5120, kUILScriptNoZ}, {28160, 56320, kUILScriptNoZ}}));
	EXPECT_FALSE(first.intersect);
	const UILClipRect second = BuildStream.Read<UILClipRect>(BuildStream.Next(0));
	EXPECT_EQ(second.clip, (MOR::Box{{256, 512, kUILScriptNoZ}, {768, 1024, kUILScriptNoZ}}));
	EXPECT_TRUE(second.intersect);
	// The top of the clip stack is the offset of the latest clip record, here the second in the
	// stream.
	EXPECT_EQ(WriterState.clipTop, BuildStream.Next(0));

	const int32_t size = BuildStream.Size();
	// Each call fails in its own way: too few numbers, a string in place of the box, and a number
	// in place of the flag.
	EXPECT_EQ(Run("UIL.PushClipRect(10, 20, 110) UIL.PushClipRect('a') UIL.PushClipRect(1, 2, 3, 4, 5)"), "");
	EXPECT_EQ(BuildStream.Size(), size);
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_uilPushClipRect: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilPushClipRect: Expected box"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilPushClipRect: Expected boolean or nil"), std::string::npos) << log;

	// Two pops empty the stack. The third finds nothing open and leaves the top at -1.
	EXPECT_EQ(Run("UIL.PopClipRect() UIL.PopClipRect() UIL.PopClipRect()"), "");
	EXPECT_EQ(WriterState.clipTop, -1);
}

TEST_F(UILScriptTest, PopsBetweenBuildsFollowNoLinkIntoTheStreamHandedOver)
{
	// A build that leaves a clip and a modifier open, and an empty build,
	// whose hand-over places a clip of its own.
	for (const char* code : {"UIL.PushClipRect(0, 0, 5, 5) UIL.PushModifier{modifier_type = 1, type = const.intAlpha, "
							 "startValue = 0, endValue = 255, start = 0, duration = 10}",
							 ""}) {
		EXPECT_EQ(RebuildRunning(code), "") << code;
		// The hand-over empties both stacks although the first script never closed its clip and
		// modifier.
		EXPECT_EQ(WriterState.clipTop, -1) << code;
		EXPECT_EQ(WriterState.modifierTop, -1) << code;
		// A clip pop is recorded even with nothing open, so two appear. Setting the modifier top
		// to -1 when it is there already records nothing.
		EXPECT_EQ(Run("UIL.PopClipRect() UIL.PopClipRect() UIL.ModifiersSetTop(-1)"), "");
		EXPECT_EQ(UILScriptRecordTypes(BuildStream), (std::vector<uint16_t>{rtClipRectPop, rtClipRectPop})) << code;
		// Leaves the stream empty for the second round, which compares the whole list again.
		ClearStream(BuildStream);
	}
	// Links that name no clip or modifier record of the stream end their
	// stack: a record of another kind, past the end, far outside.
	EXPECT_EQ(Run("UIL.SetBlendMode(2)"), "");
	// 0 is the blend record itself and 4 lies inside it, just after its header. INT32_MAX would
	// overflow if a size were added to it before the range check.
	for (const int32_t link : {0, 4, BuildStream.Size(), 1 << 30, INT32_MAX}) {
		WriterState.clipTop = WriterState.modifierTop = link;
		EXPECT_EQ(Run("UIL.PopClipRect() UIL.ModifiersSetTop(-1)"), "");
		EXPECT_EQ(WriterState.clipTop, -1) << link;
		EXPECT_EQ(WriterState.modifierTop, -1) << link;
	}
}

TEST_F(UILScriptTest, BlendModesByNameOrNumberAndAfreshInEachBuild)
{
	// A build starts in mode 1, and an unknown name or a table leads back to it. The string '0' is
	// read as a number, and 6 ends up as 2.
	EXPECT_EQ(RebuildRunning("check(UIL.GetBlendMode() == 1)\n"
							 "UIL.SetBlendMode('blendAdditive') check(UIL.GetBlendMode() == 2)\n"
							 "UIL.SetBlendMode('foo') check(UIL.GetBlendMode() == 1)\n"
							 "UIL.SetBlendMode('0') check(UIL.GetBlendMode() == 0)\n"
							 "UIL.SetBlendMode({}) check(UIL.GetBlendMode() == 1)\n"
							 "UIL.SetBlendMode(6) check(UIL.GetBlendMode() == 2)"),
			  "");
	EXPECT_EQ(PublishedStream.Header(0).type, rtBlendMode);
	EXPECT_EQ(PublishedStream.Read<UILBlendMode>(0).mode, 2);
	// The mode 2 set in the previous build does not carry over.
	EXPECT_EQ(RebuildRunning("check(UIL.GetBlendMode() == 1)"), "");
}

TEST_F(UILScriptTest, CopyDrawStreamReplaysARangeOfThePreviousBuild)
{
	// Keeps in globals the range from a to b, which holds a clip rect and a blend mode, and the
	// mark c of the build they belong to.
	EXPECT_EQ(RebuildRunning("UIL.SetBlendMode(1) a = UIL.GetDrawStreamOffset()\n"
							 "UIL.PushClipRect(0, 0, 5, 5) UIL.SetBlendMode(2)\n"
							 "b = UIL.GetDrawStreamOffset() c = UIL.GetBuildMark()"),
			  "");
	// A valid copy returns the mark of the running build, c + 1, and where the range now lies. A
	// reversed range, one past the end and a negative start return 0 and copy nothing. Of the four
	// other calls that return c + 1, just one adds records, as the list of types at the end shows.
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
	// Parameter 0 starts at 5000 and is halfway at 5500, so 100, 50 reads as 50, 25. Ping-pong
	// fits the way there and back into one duration: with 1000 it peaks at 500, so 250 and 750
	// both give 50. Back-to-start still holds the target at 1000 and drops to the start value at
	// 1001. Indices run from 0 to 31: setting 32 or -1 is ignored, and reading 32 gives 0, 0.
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
	// A point is taken as x and y and scaled by 256, to 1792 and 2048.
	EXPECT_EQ(UIParams[2].to, (MOR::Point{7 * 256, 8 * 256, kUILScriptNoZ}));
	// Without a duration the start value equals the target, so the value holds from the first
	// read.
	EXPECT_EQ(UIParams[2].from, UIParams[2].to);
	EXPECT_EQ(m_log.Take().find("VEX::l_uil"), std::string::npos); // they never report
}

TEST_F(UILScriptTest, ParameterDefaultsComeFromTheCurrentValueAndTheClock)
{
	// The second call names neither a start value nor a start time, so both have to be filled in.
	EXPECT_EQ(Run("UIL.SetParam(3, 10, 10)\n"
				  "UIL.SetParam(3, 20, 20, 1000, 'Cubic in', const.intfLuaTime)"),
			  "");
	// The value the first call left, 10 * 256, becomes the start of the new animation.
	EXPECT_EQ(UIParams[3].from, (MOR::Point{2560, 2560, kUILScriptNoZ}));
	// The flag selects the Lua clock, and the missing start time is taken from that same clock.
	// The exact comparison needs the clock to stand still between the script and this line.
	EXPECT_EQ(UIParams[3].start, UILuaTime());
	EXPECT_EQ(UIParams[3].flags, intfLuaTime);
	EXPECT_EQ(UIParams[3].easing, 1);
}

TEST_F(UILScriptTest, ColourConversions)
{
	// One call with the three values it must return.
	struct Case {
		const char* call;
		int32_t a, b, c;
	};
	// Hue covers the circle in 0 to 255, so green is at 255 / 3 = 85 and blue at 170. A hue of 256
	// or -1 gives black. The way back is not exact: hue 85 returns red 1, not 0.
	const Case cases[] = {
		{"RGBtoHSV(255, 0, 0)", 0, 255, 255},   {"RGBtoHSV(0, 255, 0)", 85, 255, 255},
		{"RGBtoHSV(0, 0, 0)", 0, 0, 0},         {"RGBtoHSV(0, 0, 255)", 170, 255, 255},
		{"HSVtoRGB(0, 255, 255)", 255, 0, 0},   {"HSVtoRGB(256, 255, 255)", 0, 0, 0},
		{"HSVtoRGB(-1, 255, 255)", 0, 0, 0},    {"HSVtoRGB(85, 255, 255)", 1, 255, 0},
		{"HSVtoRGB(0, 0, 255)", 255, 255, 255},
	};
	for (const Case& c : cases) {
		// The returned values are passed to check as its message, so a failure shows what came
		// back.
		const std::string code = std::string("local a, b, c = UIL.") + c.call + " check(a == " + std::to_string(c.a) +
								 " and b == " + std::to_string(c.b) + " and c == " + std::to_string(c.c) +
								 ", table.concat({a, b, c}, ' '))";
		EXPECT_EQ(Run(code), "") << c.call;
	}
	// With too few arguments a single value comes back, and a string among them makes the first
	// result 0.
	EXPECT_EQ(Run("check(select('#', UIL.RGBtoHSV(1, 2)) == 1 and UIL.HSVtoRGB('a', 1, 1) == 0)"), "");
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_uilRGB2HSV: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilHSV2RGB: Expected number"), std::string::npos) << log;
}

TEST_F(UILScriptTest, MarksScreenQueriesAndDebugSlots)
{
	// The screen size is a point without a z. The render mark can trail the build mark but not
	// pass it. A well-formed debug call returns no value, a call with the wrong number of
	// arguments returns nil and is reported.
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

TEST_F(UILScriptTest, PushModifierAppendsInterpolationsOrReportsTheTable)
{
	// A push returns the top as it was before, here -1 for none, and the new top is the offset of
	// the record, 0.
	EXPECT_EQ(Run("a = UIL.PushModifier{modifier_type = 1, type = const.intRect, start = 0, duration = 500,\n"
				  "  originalRect = box(0, 0, 100, 100), targetRect = box(50, 50, 150, 150)}\n"
				  "check(a == -1 and UIL.ModifiersGetTop() == 0)"),
			  "");
	const UILInterpolation rect = BuildStream.Read<UILInterpolation>(0);
	EXPECT_EQ(BuildStream.Header(0).type, rtInterpolation);
	EXPECT_EQ(std::vector<int32_t>(rect.from, rect.from + 4), (std::vector<int32_t>{0, 0, 25600, 25600}));
	// Rectangles are kept as a corner and a size: box(50, 50, 150, 150) becomes 50 * 256 = 12800
	// twice, then 100 * 256 = 25600 twice.
	EXPECT_EQ(std::vector<int32_t>(rect.to, rect.to + 4), (std::vector<int32_t>{12800, 12800, 25600, 25600}));

	const int32_t size = BuildStream.Size();
	// The helper with copies the valid table and changes one key, so each call has one fault.
	// Seven tables are refused as interpolations: no start, a negative duration, type 9, easing
	// 29, a string as start value, a missing translateParam and one of 32. The unknown
	// modifier_type 7 returns nil without this report.
	EXPECT_EQ(Run("local base = {modifier_type = 1, type = const.intAlpha, startValue = 0, endValue = 255,\n"
				  "  start = 0, duration = 10}\n"
				  "local function with(k, v) local t = {} for key, val in pairs(base) do t[key] = val end\n"
				  "  t[k] = v return t end\n"
				  "check(select('#', UIL.PushModifier(with('start', nil))) == 0)\n"
				  "UIL.PushModifier(with('duration', -1)) UIL.PushModifier(with('type', 9))\n"
				  "UIL.PushModifier(with('easing', 29)) UIL.PushModifier(with('startValue', '5'))\n"
				  "UIL.PushModifier{modifier_type = 1, type = const.intParamRect, start = 0, duration = 1, scaleParam = 1}\n"
				  "UIL.PushModifier{modifier_type = 1, type = const.intParamRect, start = 0, duration = 1,\n"
				  "  translateParam = 32, scaleParam = 1}\n"
				  "check(UIL.PushModifier{modifier_type = 7} == nil)"),
			  "");
	EXPECT_EQ(BuildStream.Size(), size);
	const std::string log = m_log.Take();
	size_t reports = 0;
	// Searches on from one past each hit, so every report is counted once.
	for (size_t at = log.find("UIL.PushInterpolation: Invalid parameter table"); at != std::string::npos;
		 at = log.find("UIL.PushInterpolation: Invalid parameter table", at + 1))
		++reports;
	EXPECT_EQ(reports, 7u) << log;

	// The first push returns 0, the rect record still on top. An unknown easing name is accepted,
	// unlike an easing number outside the table.
	EXPECT_EQ(Run("a = UIL.PushModifier{modifier_type = 1, type = const.intAlpha, startValue = 0, endValue = 255,\n"
				  "  start = 0, duration = 10, easing = 'Cubic in'}\n"
				  "b = UIL.PushModifier{modifier_type = 1, type = const.intAlpha, startValue = 0, endValue = 255,\n"
				  "  start = 0, duration = 10, easing = 'no such curve'}\n"
				  "c = UIL.PushModifier{modifier_type = 1, type = const.intAnimate, columns = 4, rows = 2, fps = 8,\n"
				  "  start = 0, duration = 1}\n"
				  "check(a == 0 and b > a and c > b)"),
			  "");
	// The refused tables appended nothing, so the first new record lies at the old end of the
	// stream.
	int32_t offset = size;
	// 'Cubic in' is entry 1, and the unknown name falls back to entry 0, linear.
	const int8_t easings[2] = {1, 0};
	for (int8_t easing : easings) {
		EXPECT_EQ(int8_t(BuildStream.Read<UILInterpolation>(offset).easing), easing);
		offset = BuildStream.Next(offset);
	}
	const UILInterpolation animate = BuildStream.Read<UILInterpolation>(offset);
	// The duration follows from the frames, not from the 1 in the table: 4 * 2 = 8 frames at 8 per
	// second last 1000 ms.
	EXPECT_EQ(animate.duration, 1000);
	EXPECT_EQ(animate.to[0], 8);
}

TEST_F(UILScriptTest, ModifiersSetTopPopsToALevelAndOtherKindsAcceptAnything)
{
	// The unnamed entries 1 to 4 of the table are the shader parameters. The value b is the top
	// left by the shader modifier, so going back to b closes the dynamic position alone.
	EXPECT_EQ(Run("a = UIL.PushModifier{modifier_type = 2, shader_flags = 64, 1, 2, 2.5, 4}\n"
				  "b = UIL.PushModifier{modifier_type = 3, target = point(10, 20, 30), interpolate_clip = false}\n"
				  "check(a == -1 and b >= 0)\n"
				  "check(UIL.ModifiersGetTop() > b)"),
			  "");
	EXPECT_EQ(WriterState.shaderFlags, 64);
	const int32_t* params = reinterpret_cast<const int32_t*>(WriterState.shaderParamsA);
	// The parameters are read back as integers. The fraction 2.5 is not rounded but stored as 0.
	EXPECT_EQ(std::vector<int32_t>(params, params + 4), (std::vector<int32_t>{1, 2, 0, 4}));
	EXPECT_EQ(WriterState.dynMode, 4);
	EXPECT_EQ(WriterState.clipInterpolation, 1);
	// The value a push returned undoes that push; a higher level nothing.
	EXPECT_EQ(Run("UIL.ModifiersSetTop(b) UIL.ModifiersSetTop(b + 1000) check(UIL.ModifiersGetTop() == b)"), "");
	// The pop is a record of its own and the pushes stay in the stream. The call with b + 1000
	// added nothing.
	EXPECT_EQ(UILScriptRecordTypes(BuildStream), (std::vector<uint16_t>{rtShaderModifier, rtDynamicPos, rtModifierPop}));
	EXPECT_EQ(WriterState.dynMode, 0);
	EXPECT_EQ(WriterState.clipInterpolation, 0);
	// The shader modifier is still open, so its flags must survive the pop of the one above it.
	EXPECT_EQ(WriterState.shaderFlags, 64);
	// -1 closes all that is open. -5 finds nothing left and adds no record.
	EXPECT_EQ(Run("UIL.ModifiersSetTop(-1) UIL.ModifiersSetTop(-5) check(UIL.ModifiersGetTop() == -1)"), "");
	EXPECT_EQ(UILScriptRecordTypes(BuildStream),
		(std::vector<uint16_t>{rtShaderModifier, rtDynamicPos, rtModifierPop, rtModifierPop}));
	EXPECT_EQ(WriterState.shaderFlags, 0);

	// The three calls fail at different points: no argument, an argument that is not a table, and
	// a table without the key held in the closure's upvalue.
	EXPECT_EQ(Run("check(UIL.PushModifier() == nil and UIL.PushModifier(5) == nil and UIL.PushModifier{} == nil)\n"
				  "check(UIL.GetDynamicPosZoomScale('x') == nil)"),
			  "");
	const std::string log = m_log.Take();
	EXPECT_NE(log.find("VEX::l_uilPushModifier: Invalid Number of Arguments"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilPushModifier: Expected table"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_uilPushModifier: params.Get(LuaUpvalueIndex(1), modifier_type)"), std::string::npos)
		<< log;
	EXPECT_NE(log.find("VEX::l_uilGetDynamicPosZoomScale: Expected point"), std::string::npos) << log;
}

} // namespace

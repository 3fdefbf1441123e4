// Modifier arithmetic: interpolation evaluation, the colour, box, rotation
// and desaturation chains, the dynamic positions, and the push and pop of
// each modifier record on a draw state.
#include "BT/ui/btUILModifiers.h"

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderWorld.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace {

using namespace BT::UIL;

// Marks a point without a height. Rounding and zooming pass it through unchanged, while the
// transform chain and the screen edge placement below write it over the z they were given.
constexpr int32_t kNoZ = MOR::nInvalidZ;

// An interpolation record whose current values are given, linked to prev.
int32_t AppendModTestInterp(DrawStream& stream, uint8_t kind, std::array<int32_t, 4> current, int32_t flags,
	int32_t prev, std::array<int32_t, 4> from = {})
{
	// The chain functions work from the current values, so the end values and times keep their
	// defaults. The returned offset serves as the top of a chain or as prev of the next record,
	// and a prev of -1 ends the chain.
	UILInterpolation item;
	item.prevModifier = prev;
	item.kind = kind;
	item.flags = flags;
	std::copy(current.begin(), current.end(), item.current);
	std::copy(from.begin(), from.end(), item.from);
	return stream.Append(rtInterpolation, item);
}

TEST(UILModifierTest, EvaluationFollowsClockFlagsAndEnds)
{
	struct Case {
		const char* name;
		int32_t flags, duration, time, expected;
	};
	// Component 0 runs from 0 to 1000, so the expected value is the progress in thousandths. Time
	// 2300 looped over 1000 leaves 300, and reversed it gives 1000 - 300 = 700. Ping-pong peaks at
	// 500, so 700 gives 2 * (1000 - 700) = 600. A zero duration yields the end value even before
	// the start.
	const Case cases[] = {
		{"linear midway", 0, 1000, 250, 250},
		{"loop wraps", intfLooping, 1000, 2300, 300},
		{"loop and reverse", intfLooping | intfInverse, 1000, 2300, 700},
		{"ping-pong comes back", intfPingPong, 1000, 700, 600},
		{"before start", 0, 1000, -5, 0},
		{"past the end", 0, 1000, 1500, 1000},
		{"past the end, ping-pong", intfPingPong, 1000, 1500, 0},
		{"past the end, back to start", intfBackToStart, 1000, 1500, 0},
		{"zero duration", 0, 0, -5, 1000},
		{"game time clock", intfGameTime, 1000, 0, 400},
		{"script time clock", intfLuaTime, 1000, 0, 100},
		{"game time over script time", intfGameTime | intfLuaTime, 1000, 0, 400},
	};
	for (const Case& c : cases) {
		UILInterpolation item;
		item.to[0] = 1000;
		// Equal ends must give 256 at any progress, which catches a component that is left out or
		// mixed up with its neighbour.
		item.from[1] = 256;
		item.to[1] = 256;
		item.start = 0;
		item.duration = c.duration;
		item.flags = c.flags;
		// The last two arguments are the game and script clocks. Their flags replace the passed
		// time, so with time 0 the results 400 and 100 tell which clock was read, and the game
		// clock wins when both flags are set.
		EvaluateInterpolation(item, c.time, 400, 100);
		EXPECT_EQ(item.current[0], c.expected) << c.name;
		EXPECT_EQ(item.current[1], 256) << c.name;
	}
	UILInterpolation frozen;
	frozen.to[0] = 1000;
	frozen.duration = 1000;
	// With this flag the stored freeze time counts instead of the passed one: 250 of 1000 and not
	// 900.
	frozen.flags = 0x20;
	frozen.freeze = 250;
	EvaluateInterpolation(frozen, 900, 0, 0);
	EXPECT_EQ(frozen.current[0], 250);
	// Without the flag, evaluation notes the time it used in the record, so that a later freeze
	// can hold at that moment.
	UILInterpolation stored;
	stored.duration = 1000;
	EvaluateInterpolation(stored, 640, 0, 0);
	EXPECT_EQ(stored.freeze, 640);
}

TEST(UILModifierTest, ColourChainScalesSetsStopsAndWraps)
{
	DrawStream stream;
	DrawState state;
	const auto colourThrough = [&](int32_t top, uint32_t color) {
		state.modifierTop = top;
		ApplyColourModifiers(state, stream, color);
		return color;
	};
	// Factors are fixed point with 65280 (255 * 256) as 1.0, so 32640 is one half. Alpha 255 * 0.5
	// = 127.5 is cut to 127, or 0x7F, and the colour channels stay as they are.
	const int32_t half = AppendModTestInterp(stream, 3, {32640, 0, 0, 0}, 0, -1);
	EXPECT_EQ(colourThrough(half, 0xFF102030), 0x7F102030u);
	// A set alpha inside a scale cancels the scale.
	const int32_t set = AppendModTestInterp(stream, 4, {200 << 8, 0, 0, 0}, 0, half);
	EXPECT_EQ(colourThrough(set, 0xFF102030), 0xC8102030u);
	// A barrier stops the outer colour modifiers.
	const int32_t barrier = AppendModTestInterp(stream, 6, {0, 0, 0, 0}, intfIgnoreParent, half);
	EXPECT_EQ(colourThrough(barrier, 0xFF102030), 0xFF102030u);
	// A factor of 2.0 wraps the channel.
	const int32_t twice = AppendModTestInterp(stream, 5, {2 * 65280, 65280, 65280 / 2, 65280}, 0, -1);
	EXPECT_EQ(colourThrough(twice, 0xFF804020), 0xFF004010u);
}

TEST(UILModifierTest, RectAndTransformChainsIgnoreTheBarrier)
{
	DrawStream stream;
	// The current values are a position and a size, not two corners. The size equals the source
	// size, so the scale is 1 and the box only moves by 12800: its right edge goes from 25600 to
	// 38400.
	const int32_t rect =
		AppendModTestInterp(stream, 1, {12800, 12800, 25600, 25600}, 0, -1, {0, 0, 25600, 25600});
	// The barrier flag sits on the inner record, yet the outer rectangle must still move both the
	// box and the rotation centre. The box function passes over the rotation itself.
	const int32_t rotate = AppendModTestInterp(stream, 2, {256, 512, 5400 * 256, 0}, intfIgnoreParent, rect);
	MOR::Box box{{0, 0, 7}, {25600, 12800, 9}};
	ApplyRectModifiers(stream, box, rotate);
	EXPECT_EQ(box, (MOR::Box{{12800, 12800, 7}, {38400, 25600, 9}}));

	DrawState state;
	state.modifierTop = rotate;
	// The z of 5 and the angle of 0.5 are there to be overwritten. The angle comes from 5400 arc
	// minutes, which is 90 degrees, and the centre is the record's own point shifted by the outer
	// rectangle.
	MOR::Point centre{0, 0, 5};
	float angle = 0.5f;
	ApplyTransformModifiers(state, stream, centre, angle);
	EXPECT_NEAR(angle, std::numbers::pi_v<float> / 2, 1e-5f);
	EXPECT_EQ(centre, (MOR::Point{12800 + 256, 12800 + 512, kNoZ}));

	// A zero-width source maps onto the current minimum.
	const int32_t flat = AppendModTestInterp(stream, 8, {100, 200, 300, 400}, 0, -1, {0, 0, 0, 0});
	MOR::Box any{{5000, 6000, kNoZ}, {7000, 8000, kNoZ}};
	ApplyRectModifiers(stream, any, flat);
	EXPECT_EQ(any.min.x, 100);
	EXPECT_EQ(any.max.y, 200);
}

TEST(UILModifierTest, DesaturationFoldsUpToTheBarrier)
{
	DrawStream stream;
	DrawState state;
	const int32_t outer = AppendModTestInterp(stream, 6, {65280, 0, 0, 0}, 0, -1);
	// From 0, the half step followed by the full outer one reaches 255. A start of 255 is already
	// full and stays there.
	const int32_t inner = AppendModTestInterp(stream, 6, {32640, 0, 0, 0}, 0, outer);
	state.modifierTop = inner;
	EXPECT_EQ(FoldDesaturation(state, stream, 255), 255);
	// The record that carries the barrier still counts itself; only those outside it are cut off.
	// Its 127.5 rounds up to 128 here, whereas the alpha scale above cuts the same half down to
	// 127.
	const int32_t barrier = AppendModTestInterp(stream, 6, {32640, 0, 0, 0}, intfIgnoreParent, outer);
	state.modifierTop = barrier;
	EXPECT_EQ(FoldDesaturation(state, stream, 0), 128);
	state.modifierTop = inner;
	EXPECT_EQ(FoldDesaturation(state, stream, 0), 255);
}

TEST(UILModifierTest, RoundBoxThousandthsRoundsHalvesAwayFromZero)
{
	// The corners are rounded one by one and not put in order, so a minimum y of 1 above a maximum
	// y of -1 is kept. The missing z is not divided.
	const MOR::Box box = RoundBoxThousandths({{-1500, 1499, kNoZ}, {1500, -1499, 2500}});
	EXPECT_EQ(box, (MOR::Box{{-2, 1, kNoZ}, {2, -1, 3}}));
}

TEST(UILModifierTest, ZoomScalesAboutTheAnchor)
{
	// The scale is 1000000000 divided by the distance. Equal points would divide by zero and give
	// the full value instead, while a distance of 1000000 gives 1000. The missing z adds nothing
	// to the distance.
	EXPECT_EQ(DynamicPosZoomScale({5, 5, 5}, {5, 5, 5}), 1000000000);
	EXPECT_EQ(DynamicPosZoomScale({0, 0, kNoZ}, {1000000, 0, 0}), 1000);
	MOR::Box box{{-256, -256, kNoZ}, {256, 256, kNoZ}};
	MOR::Point point{0, 0, kNoZ};
	// A value of 500000 doubles the distance of each edge from the fixed point, from 256 to 512.
	ApplyDynamicPosZoom(box, &point, 500000);
	EXPECT_EQ(box, (MOR::Box{{-512, -512, kNoZ}, {512, 512, kNoZ}}));
	EXPECT_EQ(point, (MOR::Point{0, 0, kNoZ}));
	MOR::Box empty{{100, 100, kNoZ}, {100, 100, kNoZ}};
	// A box without extent stays in place, and the point may be null.
	ApplyDynamicPosZoom(empty, nullptr, 500000);
	EXPECT_EQ(empty, (MOR::Box{{100, 100, kNoZ}, {100, 100, kNoZ}}));
}

TEST(UILModifierTest, ScreenPositionsOffsetAndUnresolvedOnesDrop)
{
	DrawState state;
	MOR::Box box{{0, 0, kNoZ}, {256, 256, kNoZ}};
	// A null result means the position was resolved; otherwise the text names the reason. The
	// default mode has nothing to resolve and succeeds.
	EXPECT_EQ(ApplyDynamicPosition(state, box, nullptr), nullptr);
	state.dynMode = 2;
	// The position is in whole pixels while boxes use 256 units for each, so 10 and 20 become
	// offsets of 2560 and 5120. They are added to the box and the point alike.
	state.dynPos = {10, 20, kNoZ};
	MOR::Point point{0, 0, kNoZ};
	EXPECT_EQ(ApplyDynamicPosition(state, box, &point), nullptr);
	EXPECT_EQ(box, (MOR::Box{{2560, 5120, kNoZ}, {2816, 5376, kNoZ}}));
	EXPECT_EQ(point, (MOR::Point{2560, 5120, kNoZ}));
	state.dynMode = 1;
	EXPECT_STREQ(ApplyDynamicPosition(state, box, nullptr), "Invalid Parameter");
	state.dynMode = 4; // no frame camera
	EXPECT_STREQ(ApplyDynamicPosition(state, box, nullptr), "Invalid Parameter");
}

struct ModTestWorld : BT::IRenderWorld {
	const BT::TCamera* GetFrameCamera() override { return &camera; }
	BT::TCamera camera;
};

TEST(UILModifierTest, AWorldAnchorBeyondTheCameraLimitIsTooFar)
{
	ModTestWorld world;
	// The camera is 31 away from the anchor at the origin, so a limit of 30 rejects it and one of
	// 32 does not.
	world.camera.m_transform.m_translation = {31, 0, 0};
	BT::SetRenderWorld(&world);
	DrawState state;
	state.dynMode = 4;
	state.dynPos = {0, 0, 0};
	state.dynMaxCameraDistance = 30;
	MOR::Box box{{0, 0, kNoZ}, {256, 256, kNoZ}};
	EXPECT_STREQ(ApplyDynamicPosition(state, box, nullptr), "Too far");
	state.dynMaxCameraDistance = 32;
	const char* reason = ApplyDynamicPosition(state, box, nullptr);
	// Once past the distance check, this camera may still fail to project the anchor, so any other
	// reason is accepted.
	EXPECT_TRUE(reason == nullptr || std::string(reason) != "Too far");
	// The world is a local object, so the global pointer must be cleared before it goes out of
	// scope.
	BT::SetRenderWorld(nullptr);
}

TEST(UILModifierTest, OffScreenMarkersSitOnTheEdgeTowardsTheTarget)
{
	DrawState state;
	state.dynFaceOffscreen = 1;
	struct Case {
		const char* name;
		MOR::Point target;
		int32_t ex, ey;
		uint8_t flip;
	};
	// 1000 x 600: centre (500, 300).
	const Case cases[] = {
		{"right", {2000, 300, 0}, 1000, 300, 0},
		{"up", {500, -1000, 0}, 500, 0, 0},
		{"left", {-1000, 300, 0}, 0, 300, 1},
		{"down", {500, 5000, 0}, 500, 600, 0},
	};
	// The box is laid out around the origin, so its corners move by the edge point times 256. Flip
	// starts at 9 to prove that 0 is really written, and only the left edge sets it to 1.
	for (const Case& c : cases) {
		MOR::Box box{{-256, -512, 0}, {256, 512, 0}};
		MOR::Point point;
		float angle = 0;
		bool onScreen = false;
		uint8_t flip = 9;
		EXPECT_EQ(PlaceOnScreenEdge(state, c.target, 1000, 600, box, &point, &angle, &onScreen, &flip), nullptr);
		EXPECT_FALSE(onScreen) << c.name;
		EXPECT_EQ(box, (MOR::Box{{c.ex * 256 - 256, c.ey * 256 - 512, kNoZ}, {c.ex * 256 + 256, c.ey * 256 + 512, kNoZ}}))
			<< c.name;
		EXPECT_EQ(point, (MOR::Point{c.ex * 256, c.ey * 256, kNoZ})) << c.name;
		EXPECT_EQ(flip, c.flip) << c.name;
	}
	MOR::Box box{{0, 0, kNoZ}, {256, 256, kNoZ}};
	bool onScreen = false;
	// The last pixel inside the 1000 x 600 area still counts as on screen. The point, angle and
	// flip outputs may be null.
	EXPECT_EQ(PlaceOnScreenEdge(state, {999, 599, 0}, 1000, 600, box, nullptr, nullptr, &onScreen, nullptr), nullptr);
	EXPECT_TRUE(onScreen);
}

TEST(UILModifierTest, PushAndPopRestoreTheDrawState)
{
	DrawStream stream;
	DrawState state;
	state.realTime = 500;
	UILInterpolation interpolation;
	interpolation.kind = 3;
	interpolation.to[0] = 1000;
	interpolation.duration = 1000;
	interpolation.clipMode = 2;
	const int32_t first = stream.Append(rtInterpolation, interpolation);
	OnPlaced(state, stream, first);
	EXPECT_EQ(state.modifierTop, first);
	EXPECT_EQ(state.clipInterpolation, 2);
	// Placing a record also evaluates it and writes the result back into the stream: 1000 * 500 /
	// 1000 = 500 on the real-time clock.
	EXPECT_EQ(stream.Read<UILInterpolation>(first).current[0], 500);

	UILShaderModifier shader;
	shader.shaderFlags = 0x40;
	shader.paramsA[0] = 7;
	// Set before the push, so that the flags can be seen to merge to 0x41 and the pop to return to
	// 1, not to zero.
	state.shaderFlags = 1;
	const int32_t second = stream.Append(rtShaderModifier, shader);
	OnPlaced(state, stream, second);
	EXPECT_EQ(state.shaderFlags, 0x41);
	EXPECT_EQ(state.shaderParamsA[0], 7);
	EXPECT_EQ(stream.Read<UILShaderModifier>(second).prevModifier, first);

	DynamicPosModifier outer;
	outer.mode = 4;
	outer.targetPoint = {1, 2, 3};
	outer.windowWidth = 40;
	outer.windowHeight = 50;
	outer.clipMode = 1;
	const int32_t third = stream.Append(rtDynamicPos, outer);
	OnPlaced(state, stream, third);
	EXPECT_EQ(state.dynMode, 4);
	EXPECT_EQ(state.dynPos, (MOR::Point{1, 2, 3}));
	EXPECT_EQ(state.clipInterpolation, 1);
	// The failed lookup turns the mode into 1, which ApplyDynamicPosition rejects as an invalid
	// parameter. The record is still pushed and needs a pop of its own.
	DynamicPosModifier inner; // an object mode without a live object
	inner.mode = 5;
	inner.windowWidth = 7;
	const int32_t fourth = stream.Append(rtDynamicPos, inner);
	OnPlaced(state, stream, fourth);
	EXPECT_EQ(state.dynMode, 1);
	EXPECT_EQ(state.windowWidth, 40); // the outer modifier's size stays
	EXPECT_EQ(state.clipInterpolation, 1);

	// One pop for each push, undone from the innermost outwards. The state must end at its values
	// from before the first push.
	for (int i = 0; i < 4; ++i)
		OnPlaced(state, stream, stream.Append(rtModifierPop, UILModifierPop{}));
	EXPECT_EQ(state.modifierTop, -1);
	EXPECT_EQ(state.dynMode, 0);
	EXPECT_EQ(state.windowWidth, -1);
	EXPECT_EQ(state.shaderFlags, 1);
	EXPECT_EQ(state.shaderParamsA[0], 0);
	EXPECT_EQ(state.clipInterpolation, 0);
	// A pop with nothing pushed changes nothing.
	OnPlaced(state, stream, stream.Append(rtModifierPop, UILModifierPop{}));
	EXPECT_EQ(state.modifierTop, -1);
}

} // namespace

/*
 * Checks the conversions between float quaternions, integer axis-angle pairs, rotation matrices,
 * roll/pitch/yaw and direction vectors. Integer axes are scaled so that 4096 stands for 1, and
 * integer angles count 60 units per degree, making 10800 a half turn. Where several axis-angle
 * pairs describe one rotation, the tests pin which is returned; elsewhere they apply the result
 * with RotateAxis and compare the turned vector within a few units of 4096.
 */
#include "MOR/math/crQuat.h"

#include "tests/MOR/math/mathPrint.h"

#include "MOR/math/crRotate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using MOR::Point;
using MOR::Quat;
using MOR::Quaternion;

TEST(Quat, FromAxisAngle)
{
	// A half turn has a half angle of 90 degrees, so w is a cosine that float arithmetic may leave
	// slightly off 0, while z is exactly 1.
	const Quat half = MOR::QuatFromAxisAngle({0, 0, 4096}, 10800);
	EXPECT_NEAR(half.w, 0, 1e-6f);
	EXPECT_EQ(half.z, 1);
	EXPECT_EQ(half.x, 0);
	EXPECT_EQ(MOR::QuatFromAxisAngle({0, 0, 4096}, 0), (Quat{0, 0, 0, 1}));
	// Any axis length: the axis is normalised in float.
	const Quat q = MOR::QuatFromAxisAngle({3, 0, 4}, 5400);
	// The axis (3, 0, 4) has length 5, giving (0.6, 0, 0.8); each part is then scaled by the sine
	// of 45 degrees, half the quarter turn.
	EXPECT_NEAR(q.x, 0.6f * std::sqrt(0.5f), 1e-6f);
	EXPECT_NEAR(q.z, 0.8f * std::sqrt(0.5f), 1e-6f);
	EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-6f);
}

TEST(Quat, AxisAngleRoundTripKeepsTheAxisUp)
{
	// The identity has no axis of its own, so the upward one is reported with angle 0.
	EXPECT_EQ((Quat{0, 0, 0, 1}.GetAxisAngle()), (Quaternion{{0, 0, 4096}, 0}));
	EXPECT_EQ((Quat{0, 0, -1, 0}.GetAxisAngle()), (Quaternion{{0, 0, 4096}, -10800}));
	// An axis pointing down is returned flipped together with its angle, which is the same
	// rotation: 3000 about -Z becomes -3000 about +Z. Axes with z = 0 or above come back as given.
	struct Case {
		Point axis;
		int32_t angle;
		Quaternion expected;
	} cases[] = {
		{{0, 0, 4096}, 1234, {{0, 0, 4096}, 1234}},
		{{4096, 0, 0}, 5400, {{4096, 0, 0}, 5400}},
		{{0, 0, -4096}, 3000, {{0, 0, 4096}, -3000}},
		{{0, 2896, -2896}, 7000, {{0, -2896, 2896}, -7000}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::QuatFromAxisAngle(c.axis, c.angle).GetAxisAngle(), c.expected) << c.axis;
}

TEST(Quat, NormalizeLeavesNearUnitAlone)
{
	// The squared length is about 1.00002, close enough to 1 that the components must come back
	// bit for bit. The second quaternion has length 5 and is really scaled.
	const Quat nearUnit{0, 0, 0, 1.00001f};
	EXPECT_EQ(nearUnit.Normalize(), nearUnit);
	const Quat q = Quat{0, 3, 0, 4}.Normalize();
	EXPECT_NEAR(q.y, 0.6f, 1e-7f);
	EXPECT_NEAR(q.w, 0.8f, 1e-7f);
}

TEST(Quat, RollPitchYaw)
{
	// A turn about a single axis must show up in one angle alone: X gives roll, Y pitch and Z yaw,
	// sign included.
	struct Case {
		Point axis;
		int32_t angle, roll, pitch, yaw;
	} cases[] = {
		{{4096, 0, 0}, 1800, 1800, 0, 0},
		{{0, 4096, 0}, -2000, 0, -2000, 0},
		{{0, 0, 4096}, 9000, 0, 0, 9000},
	};
	for (const Case& c : cases) {
		int32_t roll, pitch, yaw;
		MOR::QuatFromAxisAngle(c.axis, c.angle).GetRollPitchYaw(roll, pitch, yaw);
		EXPECT_EQ(roll, c.roll) << c.axis;
		EXPECT_EQ(pitch, c.pitch) << c.axis;
		EXPECT_EQ(yaw, c.yaw) << c.axis;
	}
	// Rounding carries 2(yw - xz) just past 1: the pitch is exactly 5400.
	const float h = std::sqrt(0.5f) * 1.00001f;
	int32_t roll, pitch, yaw;
	// Here 2 * h * h is about 1.00002. An arc sine is undefined above 1 and would yield NaN, so
	// this input depends on the value being limited first.
	Quat{0, h, 0, h}.GetRollPitchYaw(roll, pitch, yaw);
	EXPECT_EQ(pitch, 5400);
}

TEST(AxisAngleFromOrientation, HeadingThenTilt)
{
	// The starting values are sentinels: a zero up vector has no direction, so the call must
	// return false and leave them as they are.
	Quaternion out{{1, 2, 3}, 4};
	EXPECT_FALSE(MOR::AxisAngleFromOrientation(700, {0, 0, 0}, out));
	EXPECT_EQ(out, (Quaternion{{1, 2, 3}, 4}));
	ASSERT_TRUE(MOR::AxisAngleFromOrientation(700, {0, 0, 1000}, out));
	EXPECT_EQ(out, (Quaternion{{0, 0, 4096}, 700}));
	// Upside down: a half turn about a level axis.
	ASSERT_TRUE(MOR::AxisAngleFromOrientation(0, {0, 0, -5}, out));
	EXPECT_EQ(out, (Quaternion{{4096, 0, 0}, 10800}));
	// Tilted: the rotation takes the vertical onto the up direction and the
	// heading's forward axis to the turned one.
	for (int32_t heading : {0, 2700, -4000}) {
		// The up vector has length of about 2291, so the turned vertical should be near (1788,
		// -894, 3575) whatever the heading.
		const Point up{1000, -500, 2000};
		ASSERT_TRUE(MOR::AxisAngleFromOrientation(heading, up, out));
		const Point z = MOR::RotateAxis({0, 0, 4096}, out.axis, out.angle);
		const float len = std::sqrt(float(up.x) * up.x + float(up.y) * up.y + float(up.z) * up.z);
		EXPECT_NEAR(z.x, up.x * 4096 / len, 12) << heading;
		EXPECT_NEAR(z.y, up.y * 4096 / len, 12) << heading;
		EXPECT_NEAR(z.z, up.z * 4096 / len, 12) << heading;
		// The axis is kept from pointing down here too, so the angle may be negative.
		EXPECT_GE(out.axis.z, 0);
	}
}

TEST(OrientationToAxisAngle, FrameOfAxes)
{
	const Point x{4096, 0, 0}, y{0, 4096, 0}, z{0, 0, 4096};
	// Two axes are enough to fix the frame, so the third pointer may be null. For no rotation this
	// function reports the X axis, unlike GetAxisAngle, which reports Z.
	EXPECT_EQ(MOR::OrientationToAxisAngle(&x, &y, nullptr, 0), (Quaternion{{4096, 0, 0}, 0}));
	// A quarter turn about Z: X goes to Y.
	const Point negX{-4096, 0, 0};
	Quaternion q = MOR::OrientationToAxisAngle(&y, &negX, nullptr, 0);
	EXPECT_EQ(q.axis, (Point{0, 0, 4096}));
	EXPECT_NEAR(q.angle, 5400, 1);
	// Half turns take the symmetric path.
	const Point negY{0, -4096, 0};
	// The matrix of a half turn is symmetric, so the differences of its off-diagonal elements,
	// which otherwise give the axis, are all 0. X and Z are given here, Y and Z in the next call;
	// both describe the same half turn about Z.
	q = MOR::OrientationToAxisAngle(&negX, nullptr, &z, 0);
	EXPECT_EQ(q.angle, 10800);
	EXPECT_EQ(q.axis, (Point{0, 0, 4096}));
	q = MOR::OrientationToAxisAngle(nullptr, &negY, &z, 2);
	EXPECT_EQ(q.angle, 10800);
	EXPECT_EQ(q.axis, (Point{0, 0, 4096}));
}

TEST(OrientAxisToVector, TurnsTheLocalAxisOntoTheVector)
{
	// When nothing has to turn the angle is 0, but the axis reported depends on the code: X for
	// code 3, Z for code 1. A zero vector also gives no turn.
	EXPECT_EQ(MOR::OrientAxisToVector(3, {0, 0, 1000}), (Quaternion{{4096, 0, 0}, 0}));
	EXPECT_EQ(MOR::OrientAxisToVector(1, {1000, 0, 0}), (Quaternion{{0, 0, 4096}, 0}));
	EXPECT_EQ(MOR::OrientAxisToVector(2, {0, 0, 0}), (Quaternion{{0, 0, 4096}, 0}));
	// A missing z counts as 0, not as 2^31 - 1.
	EXPECT_EQ(MOR::OrientAxisToVector(2, {300, 400, MOR::nInvalidZ}), MOR::OrientAxisToVector(2, {300, 400, 0}));
	EXPECT_EQ(MOR::OrientAxisToVector(-1, {300, 400, MOR::nInvalidZ}), MOR::OrientAxisToVector(-1, {300, 400, 0}));
	// Entry 0 is a filler that lets the absolute value of the code, 1 to 3, index its axis
	// directly.
	const Point local[4] = {{}, {4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}};
	const Point vectors[] = {{1000, 1000, 0}, {-300, 200, 900}, {0, 0, -700}, {500, 0, 0}, {0, -800, 100}};
	for (int code : {1, 2, 3, -1, -2, -3}) {
		for (const Point& v : vectors) {
			const Quaternion q = MOR::OrientAxisToVector(code, v);
			const Point turned = MOR::RotateAxis(local[std::abs(code)], q.axis, q.angle);
			const float len = std::sqrt(float(v.x) * v.x + float(v.y) * v.y + float(v.z) * v.z);
			// A negative code aims the opposite end of the axis at v, so the positive axis lands
			// on -v. For code -1 and v = (500, 0, 0) the expected turned.x is -4096.
			const float k = (code < 0 ? -4096 : 4096) / len;
			EXPECT_NEAR(turned.x, v.x * k, 16) << code << " " << v;
			EXPECT_NEAR(turned.y, v.y * k, 16) << code << " " << v;
			EXPECT_NEAR(turned.z, v.z * k, 16) << code << " " << v;
		}
	}
}

} // namespace

namespace {

TEST(QuatFromMatrix3x3, BranchesOfTheLargestDiagonalCombination)
{
	// Half turns have w = 0 and a diagonal sum of -1, so w cannot serve as the divisor for the
	// other components; a nonzero x, y or z must.
	struct Case {
		MOR::Matrix3 m;
		Quat expected;
	} cases[] = {
		{MOR::Matrix3::Identity(), {0, 0, 0, 1}},
		{{{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {1, 0, 0, 0}}, // half turns: the x, y and z branches
		{{{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}}, {0, 1, 0, 0}},
		{{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}, {0, 0, 1, 0}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::QuatFromMatrix3x3(c.m), c.expected);
	// Any rotation survives the round trip through its matrix (up to the
	// sign of the quaternion).
	for (const Quat q : {Quat{0.1f, -0.7f, 0.3f, 0.5f}.Normalize(), Quat{-0.9f, 0.1f, 0.2f, -0.1f}.Normalize()}) {
		Quat r = MOR::QuatFromMatrix3x3(MOR::QuatToMatrix3(q));
		// q and -q are the same rotation. Since r is q or -q up to rounding, and w and x are
		// nonzero in both inputs, the sign of this partial dot product tells which one came back.
		if (r.w * q.w + r.x * q.x < 0)
			r = {-r.x, -r.y, -r.z, -r.w};
		EXPECT_NEAR(r.x, q.x, 1e-5f);
		EXPECT_NEAR(r.y, q.y, 1e-5f);
		EXPECT_NEAR(r.z, q.z, 1e-5f);
		EXPECT_NEAR(r.w, q.w, 1e-5f);
	}
}

TEST(RotateTowards, TurnsByTheFractionOfTheAngleBetween)
{
	using MOR::Pointf;
	// The lengths 2 and 3 do not matter: perpendicular vectors give pi / 2.
	EXPECT_NEAR(MOR::AngleBetweenRad({2, 0, 0}, {0, 0, 3}), 1.5707964f, 1e-6f);
	EXPECT_NEAR(MOR::AngleBetweenRad({1, 0, 0}, {-1, 0.0f, 0}), 3.1415927f, 1e-6f);
	EXPECT_EQ(MOR::AngleBetweenRad({0.01f, 0, 0}, {0, 0.01f, 0}), 0.0f); // lengths' product at most 1e-4
	// f scales the angle between a and b: at 0.5 the 90 degrees become 45, and a length of 2 gives
	// 2 * cos 45° = 1.414 in x and y. Parallel vectors have a zero cross product and so no axis to
	// turn about.
	struct Case {
		Pointf a, b;
		float f;
		Pointf expected;
	} cases[] = {
		{{2, 0, 0}, {0, 5, 0}, 1, {0, 2, 0}},                 // onto b's direction, a's length kept
		{{2, 0, 0}, {0, 5, 0}, 0.5f, {1.4142135f, 1.4142135f, 0}},
		{{0, 0, 1}, {1, 0, 0}, -1, {-1, 0, 0}},               // away from b
		{{1, 2, 3}, {2, 4, 6}, 1, {1, 2, 3}},                  // parallel: unchanged
		{{1, 0, 0}, {0, 1, 0}, 0, {1, 0, 0}},                  // no turn
	};
	for (const Case& c : cases) {
		const Pointf r = MOR::RotateTowards(c.a, c.b, c.f);
		EXPECT_NEAR(r.x, c.expected.x, 1e-5f) << c.f;
		EXPECT_NEAR(r.y, c.expected.y, 1e-5f) << c.f;
		EXPECT_NEAR(r.z, c.expected.z, 1e-5f) << c.f;
	}
}

} // namespace

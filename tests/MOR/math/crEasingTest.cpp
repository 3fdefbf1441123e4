/*
 * Checks the table of easing curves: lookup by name, end values, derivatives and a few known
 * shapes. GetEasingIndex turns a name into a row of EasingCurves, and each row carries a value and
 * a derivative function. Loops over the whole table hold the general rules, and the named cases
 * pin what differs between curves.
 */
#include "MOR/math/crEasing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// An unknown name gives row 0, so a misspelt name here silently tests "Linear".
const MOR::EasingCurve& Curve(const char* name) { return MOR::EasingCurves[MOR::GetEasingIndex(name)]; }

TEST(Easing, IndexByNameIgnoresCase)
{
	struct Case {
		const char* name;
		int index;
	} cases[] = {
		{"cubic IN/OUT", 3}, {"Cubic in/out", 3}, {"CUBIC IN/OUT", 3}, {"Restore after smooth", 28},
		{"Restore after", 27}, {"Linear", 0},     {"Bounce", 0},        {"", 0},
		{"Quad in/out ", 0},   {"quad in", 21},   {nullptr, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::GetEasingIndex(c.name), c.index) << (c.name ? c.name : "null");
	// The names are unique, so every row finds itself.
	for (int i = 0; i < MOR::kEasingCount; ++i)
		EXPECT_EQ(MOR::GetEasingIndex(MOR::EasingCurves[i].name), i);
}

TEST(Easing, ProperCurvesRunFromZeroToOne)
{
	for (int i = 0; i < MOR::kEasingCount; ++i) {
		// The two constant curves and the elastic ones break the rule and are checked after the
		// loop. Calling rfind with position 0 is a prefix test.
		const std::string name = MOR::EasingCurves[i].name;
		if (name == "Start value" || name == "End value" || name.rfind("Elastic", 0) == 0)
			continue;
		EXPECT_NEAR(MOR::EasingCurves[i].value(0), 0, 1e-6f) << name;
		EXPECT_NEAR(MOR::EasingCurves[i].value(1), 1, 1e-6f) << name;
	}
	// The elastic oscillation does not start exactly at rest.
	EXPECT_NEAR(Curve("Elastic in").value(0), -0.00098f, 1e-5f);
	EXPECT_NEAR(Curve("Elastic out").value(1), 1.00098f, 1e-5f);
	EXPECT_NEAR(Curve("Elastic in").value(1), 1, 1e-6f);
	EXPECT_EQ(Curve("Start value").value(0.7f), 0);
	EXPECT_EQ(Curve("End value").value(0.2f), 1);
}

// The derivative of every row agrees with the slope of its value.
TEST(Easing, DerivativesMatchTheValues)
{
	const double h = 1e-3;
	for (int i = 0; i < MOR::kEasingCount; ++i) {
		const MOR::EasingCurve& c = MOR::EasingCurves[i];
		// The sample points stay away from 0.5 and 1, where pieces meet or a curve jumps, because
		// a central difference across such a point is no derivative.
		for (const float t : {0.1f, 0.3f, 0.45f, 0.62f, 0.8f, 0.93f}) {
			const double slope = (double(c.value(float(t + h))) - double(c.value(float(t - h)))) / (2 * h);
			// The tolerance is 2% of the slope, but at least 0.02 for nearly flat stretches.
			EXPECT_NEAR(c.derivative(t), slope, 0.02 * std::max(1.0, std::fabs(slope))) << c.name << " at " << t;
		}
	}
}

TEST(Easing, ShapesOfNamedCurves)
{
	EXPECT_EQ(Curve("Quad in/out").value(0.5f), 0.5f);
	EXPECT_EQ(Curve("Quad in/out").derivative(0.5f), 2);
	EXPECT_EQ(Curve("Cubic in/out").value(0.5f), 0.5f);
	EXPECT_EQ(Curve("Cubic in/out").derivative(0.5f), 3);
	EXPECT_EQ(Curve("Cubic out").value(0.5f), 0.875f);
	EXPECT_NEAR(Curve("Back in").value(0.42f), -0.1f, 0.001f);
	EXPECT_LT(Curve("Back in").value(0.6f), 0);
	EXPECT_GT(Curve("Back out").value(0.6f), 1);
	EXPECT_EQ(Curve("Restore after").value(0.999f), 0);
	EXPECT_EQ(Curve("Restore after").value(1), 1);
	EXPECT_EQ(Curve("Restore after").derivative(1), 0);
	EXPECT_EQ(Curve("Circle in").value(1), 1);
	EXPECT_EQ(Curve("Circle in").derivative(1), INFINITY);
	// Input is not clamped: past 1 the root in 1 - sqrt(1 - t²) is of a negative number.
	EXPECT_TRUE(std::isnan(Curve("Circle in").value(1.5f)));
	EXPECT_FLOAT_EQ(Curve("Bounce out").value(0.5f), 7.5625f * 0.04545456f * 0.04545456f + 0.75f);
	EXPECT_NEAR(Curve("Sin in").value(0.5f), 1 - std::cos(3.14159265f / 4), 1e-6f);
	// This is 0.5 to the eighth power.
	EXPECT_EQ(Curve("Restore after smooth").value(0.5f), 1.0f / 256);
}

} // namespace

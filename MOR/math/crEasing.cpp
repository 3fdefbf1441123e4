/*
 * Builds the table of easing curves and finds its rows by name. A base curve is a struct with a
 * static value G and slope D; the In, Out and InOut templates derive three forms from it, and Row
 * stores the addresses of their V and D in a table entry. A few rows use plain functions instead.
 * Apart from one constant computed on first use, nothing here keeps state.
 */
#include "MOR/math/crEasing.h"

#include <cmath>

namespace MOR {
namespace {

// Base curves ("in" forms) and their derivatives.
struct Cubic {
	static float G(float t) { return t * t * t; }
	static float D(float t) { return 3 * t * t; }
};
struct Quintic {
	static float G(float t) { return t * t * t * t * t; }
	static float D(float t) { return 5 * t * t * t * t; }
};
struct Sine {
	// The sine's quarter from 3π/2 to 2π, raised by 1, so it climbs from 0 to 1.
	static float G(float t) { return std::sin(t * 1.5707964f + 4.712389f) + 1; }
	static float D(float t) { return std::cos(t * 1.5707964f + 4.712389f) * 3.1415927f * 0.5f; }
};
struct Back {
	// Negative for t below about 0.63 (about -0.088 at t = 0.5), so eased values can leave 0 .. 1.
	static float G(float t) { return t * t * (2.70158f * t - 1.70158f); }
	static float D(float t) { return (8.10474f * t - 3.40316f) * t; }
};
// Amplitude 1.2, period 0.4.
struct Elastic {
	static float Sigma()
	{
		// The phase shift that makes G end at 1: at t = 1 the sine's argument is -asin(1 / 1.2),
		// and -1.2 times its sine is 1. At t = 0 G is about -0.001, not exactly 0.
		static const float sigma = std::asin(0.8333333f) * 0.4f / 6.2831855f;
		return sigma;
	}
	static float G(float t)
	{
		const float u = t - 1;
		return -1.2f * std::exp2(10 * u) * std::sin((u - Sigma()) * 6.2831855f / 0.4f);
	}
	static float D(float t)
	{
		const float u = t - 1;
		const float b = (u - Sigma()) * 6.2831855f / 0.4f;
		// Product rule: 6.931472 is 10·ln 2, from the exponential, and the cosine term comes from
		// the oscillation.
		return -1.2f * std::exp2(10 * u) * (6.931472f * std::sin(b) + (6.2831855f / 0.4f) * std::cos(b));
	}
};
// The bounce-out curve: four parabola pieces.
struct BounceOut {
	// Neighbouring pieces meet at height 1. At x = 8/11, for example, the second gives
	// 7.5625·(2/11)² + 0.75 = 1 and the third 7.5625·(1/11)² + 0.9375 = 1.
	static float B(float x)
	{
		if (x < 0.36363637f)
			return 7.5625f * x * x;
		if (x < 0.72727275f)
			return Piece(x - 0.54545456f) + 0.75f;
		if (x < 0.90909094f)
			return Piece(x - 0.8181818f) + 0.9375f;
		return Piece(x - 0.95454544f) + 0.984375f;
	}
	static float DB(float x)
	{
		if (x < 0.36363637f)
			return 15.125f * x;
		if (x < 0.72727275f)
			return 15.125f * (x - 0.54545456f);
		if (x < 0.90909094f)
			return 15.125f * (x - 0.8181818f);
		return 15.125f * (x - 0.95454544f);
	}
	static float Piece(float d) { return 7.5625f * d * d; }
};
struct Bounce {
	// Mirrored into an "in" form because the templates expect one; Out mirrors it back to B.
	static float G(float t) { return 1 - BounceOut::B(1 - t); }
	static float D(float t) { return BounceOut::DB(1 - t); }
};
struct Quad {
	static float G(float t) { return t * t; }
	static float D(float t) { return 2 * t; }
};
struct CircleCurve {
	static float G(float t) { return 1 - std::sqrt(1 - t * t); }
	// The tangent is vertical at t = 1, where this is infinite; beyond 1 the root is NaN.
	static float D(float t) { return t / std::sqrt(1 - t * t); }
};

template <class F>
struct In {
	static float V(float t) { return F::G(t); }
	static float D(float t) { return F::D(t); }
};
template <class F>
struct Out {
	static float V(float t) { return 1 - F::G(1 - t); }
	// The minus signs of the two reflections cancel.
	static float D(float t) { return F::D(1 - t); }
};
// The halves meet at t = 0.5, which belongs to the first.
template <class F>
struct InOut {
	static float V(float t)
	{
		if (t <= 0.5f)
			return F::G(2 * t) * 0.5f;
		// For a cubic at t = 0.75 this takes G(0.5) = 0.125 and gives 0.875 / 2 + 0.5 = 0.9375.
		return (1 - F::G(1 - (2 * t - 1))) * 0.5f + 0.5f;
	}
	// The inner factor 2 and the outer 0.5 cancel, so no scale remains.
	static float D(float t) { return t <= 0.5f ? F::D(2 * t) : F::D(1 - (2 * t - 1)); }
};

float Linear(float t) { return t; }
float One(float) { return 1; }
float Zero(float) { return 0; }
float RestoreAfter(float t) { return t < 1 ? 0 : 1; }
float Pow8(float t)
{
	const float t2 = t * t, t4 = t2 * t2;
	return t4 * t4;
}
float Pow8Derivative(float t) { return 8 * t * t * t * t * t * t * t; }

template <class F>
constexpr EasingCurve Row(const char* name)
{
	return {name, &F::V, &F::D};
}

} // namespace

// Keep as many rows as kEasingCount: a missing one would be zero-filled, and GetEasingIndex would
// read through its null name.
const EasingCurve EasingCurves[kEasingCount] = {
	{"Linear", Linear, One},
	Row<In<Cubic>>("Cubic in"),
	Row<Out<Cubic>>("Cubic out"),
	Row<InOut<Cubic>>("Cubic in/out"),
	Row<In<Quintic>>("Quintic in"),
	Row<Out<Quintic>>("Quintic out"),
	Row<InOut<Quintic>>("Quintic in/out"),
	Row<In<Sine>>("Sin in"),
	Row<Out<Sine>>("Sin out"),
	Row<InOut<Sine>>("Sin in/out"),
	{"Start value", Zero, Zero},
	{"End value", One, Zero},
	Row<In<Back>>("Back in"),
	Row<Out<Back>>("Back out"),
	Row<InOut<Back>>("Back in/out"),
	Row<In<Elastic>>("Elastic in"),
	Row<Out<Elastic>>("Elastic out"),
	Row<InOut<Elastic>>("Elastic in/out"),
	Row<In<Bounce>>("Bounce in"),
	Row<Out<Bounce>>("Bounce out"),
	Row<InOut<Bounce>>("Bounce in/out"),
	Row<In<Quad>>("Quad in"),
	Row<Out<Quad>>("Quad out"),
	Row<InOut<Quad>>("Quad in/out"),
	Row<In<CircleCurve>>("Circle in"),
	Row<Out<CircleCurve>>("Circle out"),
	Row<InOut<CircleCurve>>("Circle in/out"),
	{"Restore after", RestoreAfter, Zero},
	{"Restore after smooth", Pow8, Pow8Derivative},
};

uint8_t GetEasingIndex(const char* name)
{
	if (!name)
		return 0;
	auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
	for (int i = 0; i < kEasingCount; ++i) {
		const char* a = EasingCurves[i].name;
		const char* b = name;
		// Stops at the table name's end or the first difference, so neither string is read past
		// its terminator.
		while (*a && lower(*a) == lower(*b))
			++a, ++b;
		// Both must have ended, or "Cubic in" would match "Cubic in/out".
		if (*a == 0 && *b == 0)
			return uint8_t(i);
	}
	return 0;
}

} // namespace MOR

/*
 * Computes flight times of throws, the missing speed and acceleration of a uniformly accelerated
 * move, and timed positions between two ends. Products are widened to 64 bits before DivRound and
 * narrowed to int32 afterwards. FallTime serves both halves of a throw over an apex, and MeanSpeed
 * feeds both acceleration solvers.
 */
#include "MOR/math/crKinematics.h"

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"

#include <cstdlib>

namespace MOR {
namespace {

// 2 * 1000^2: turns 2 * height / gravity into milliseconds squared.
constexpr int64_t kTwoMillion = 2000000;

// Root of 2 h / gravity in milliseconds. A gravity that is not positive
// never brings the throw down: 0.
uint64_t FallTime(int64_t height, int32_t gravity)
{
	if (gravity <= 0)
		return 0;
	// A drop of 4905 under gravity 9810 gives 2000000 * 4905 / 9810 = 1000000, whose root is 1000
	// ms.
	const int64_t q = DivRound(kTwoMillion * height, gravity);
	return q > 0 ? ISqrt64(uint64_t(q)) : 0;
}

int32_t MeanSpeed(const Point& p1, const Point& p2, int32_t time)
{
	const uint64_t d = ISqrt64(p1.Dist2(p2));
	return int32_t(DivRound(int64_t(d) * 1000, time));
}

} // namespace

int32_t GravityAngleTime(const Point& start, const Point& target, int32_t angle, int32_t gravity)
{
	const int64_t dx = int64_t(target.x) - start.x, dy = int64_t(target.y) - start.y;
	const int64_t d = int64_t(ISqrt64(uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy)));
	int64_t h = int64_t(start.z) - target.z;
	if (d != 0) {
		int16_t s, c;
		SinCos(angle, s, c);
		// A vertical launch has no tangent and cannot cover a horizontal distance.
		if (c == 0)
			return 0;
		// The drop below the launch line at the target: d tan(angle).
		h += DivRound(d * s * (c > 0 ? 1 : -1), std::abs(c));
	}
	if (h <= 0 || gravity <= 0)
		return 0;
	// The quotient is narrowed to int32 before its root is taken.
	const int32_t q = int32_t(DivRound(kTwoMillion * h, gravity));
	return q > 0 ? int32_t(ISqrt(uint32_t(q))) : 0;
}

int32_t GravityHeightTime(const Point& start, const Point& target, int32_t apexZ, int32_t gravity)
{
	if (gravity == 0)
		return 0;
	// The climb to the apex takes as long as a fall from it, so the two falls add up. An apex 4905
	// above both ends under gravity 9810 gives 1000 + 1000 ms. An apex below either end falls back
	// to a plain fall over their height difference.
	const int64_t up = int64_t(apexZ) - start.z, down = int64_t(apexZ) - target.z;
	if (up < 0 || down < 0)
		return int32_t(FallTime(std::abs(int64_t(target.z) - start.z), gravity));
	return int32_t(FallTime(up, gravity) + FallTime(down, gravity));
}

void AccelerationAndStartSpeed(const Point& p1, const Point& p2, int32_t& startSpeed, int32_t finalSpeed,
	int32_t& acceleration, int32_t time)
{
	if (time == 0) {
		startSpeed = finalSpeed;
		return;
	}
	const int32_t diff = WrapSub(finalSpeed, MeanSpeed(p1, p2, time));
	// Under uniform acceleration the mean speed lies half the speed change from either end, hence
	// the factor 2 * 1000. Covering 10000 in 2000 ms means 5000; ending at 8000 gives diff 3000,
	// acceleration 3000 and start speed 2000.
	acceleration = int32_t(DivRound(int64_t(diff) * 2000, time));
	startSpeed = int32_t(finalSpeed - DivRound(int64_t(time) * acceleration, 1000));
}

void AccelerationAndFinalSpeed(const Point& p1, const Point& p2, int32_t startSpeed, int32_t& finalSpeed,
	int32_t& acceleration, int32_t time)
{
	if (time == 0) {
		finalSpeed = startSpeed;
		return;
	}
	const int32_t diff = WrapSub(MeanSpeed(p1, p2, time), startSpeed);
	acceleration = int32_t(DivRound(int64_t(diff) * 2000, time));
	finalSpeed = int32_t(startSpeed + DivRound(int64_t(time) * acceleration, 1000));
}

Point InterpolatePoint(const Point& p0, const Point& p1, int32_t t0, int32_t t1, int32_t t)
{
	if (t >= t1)
		return p1;
	if (t <= t0)
		return p0;
	const bool hasZ = p0.IsValidZ() && p1.IsValidZ();
	const Point d{WrapSub(p1.x, p0.x), WrapSub(p1.y, p0.y), hasZ ? WrapSub(p1.z, p0.z) : nInvalidZ};
	// Past both tests t0 < t < t1, so the divisor cannot be 0.
	const Point step = d.MulDivRound(WrapSub(t, t0), WrapSub(t1, t0));
	return {WrapAdd(p0.x, step.x), WrapAdd(p0.y, step.y), step.IsValidZ() ? WrapAdd(p0.z, step.z) : nInvalidZ};
}

int32_t InterpolateInt(int32_t v0, int32_t v1, int32_t t0, int32_t t1, int32_t t)
{
	if (t >= t1)
		return v1;
	if (t0 >= t)
		return v0;
	const int64_t num = (int64_t(v1) - v0) * (int64_t(t) - t0);
	const int64_t den = int64_t(t1) - t0;
	const int64_t half = den / 2;
	// Division truncates, so half the divisor is added with the sign of num: -5 / 2 becomes (-5 -
	// 1) / 2 = -3.
	const int64_t q = num >= 0 ? (num + half) / den : (num - half) / den;
	return int32_t(v0 + q);
}

} // namespace MOR

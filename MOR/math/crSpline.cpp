/*
 * Evaluates, measures and builds cubic Bezier curves given by four control points in millimetres.
 * The control points are first turned into polynomial coefficients, which are evaluated either in
 * wrapping 32-bit integers over 0 to kSplineRange or in floats over 0 to 1. Lengths are sums of
 * chords between evenly spaced parameters. Closest-approach queries convert to metres, run a
 * damped search from several seeds, return a squared distance in square metres and write their
 * points back in millimetres. The polygon test at the end builds on the segment query.
 */
#include "MOR/math/crSpline.h"

#include "MOR/math/crBox.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crTrig.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace MOR {
namespace {

// Working in metres keeps squares and cubes of coordinates moderate in float. The 0.001 curvature
// limits in the searches below assume this unit.
constexpr float kMetres = 0.001f;
constexpr int kMaxNewtonSteps = 64; // each accepted step lowers the distance; the cap only bounds a slow descent

// --- Integer form -------------------------------------------------------------

// z arithmetic of the coefficient form: a missing operand gives a missing
// result.
int32_t ZAdd(int32_t a, int32_t b) { return a == nInvalidZ || b == nInvalidZ ? nInvalidZ : WrapAdd(a, b); }
int32_t ZSub(int32_t a, int32_t b) { return a == nInvalidZ || b == nInvalidZ ? nInvalidZ : WrapSub(a, b); }
int32_t ZMul(int32_t a, int32_t k) { return a == nInvalidZ ? nInvalidZ : WrapMul(a, k); }

// ((a·T / 4096 + b)·T / 4096 + c)·T / 4096 + p0: 64-bit products, int32 sums.
int32_t EvalAxis(int32_t p0, int32_t c, int32_t b, int32_t a, int32_t T)
{
	// T = 0 returns p0, and T = kSplineRange returns a + b + c + p0, which is the last control
	// point, so the ends carry no rounding error. With a = b = 0 and c = 3000, T = 2048 gives p0 +
	// 1500.
	int32_t v = WrapAdd(int32_t(int64_t(a) * T / kSplineRange), b);
	v = WrapAdd(int32_t(int64_t(v) * T / kSplineRange), c);
	return WrapAdd(int32_t(int64_t(v) * T / kSplineRange), p0);
}

Point Pos2D(const BS3SplineCoefs& k, int32_t T)
{
	return {EvalAxis(k.p0.x, k.c.x, k.b.x, k.a.x, T), EvalAxis(k.p0.y, k.c.y, k.b.y, k.a.y, T), nInvalidZ};
}

uint64_t Dist2D2(const Point& a, const Point& b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return uint64_t(dx * dx) + uint64_t(dy * dy);
}

// The 3D length of the chord, 2D when either end lacks z.
uint64_t ChordLength(const Point& a, const Point& b) { return ISqrt64(a.Dist2(b)); }

// The result is exact modulo 2^32, so a zero is conclusive for products that stay within int32.
int32_t Cross2D32(int32_t ax, int32_t ay, int32_t bx, int32_t by) { return WrapSub(WrapMul(ax, by), WrapMul(ay, bx)); }

// P3 away from P0, and both end tangents non-zero and exactly along the chord.
bool IsStraight2D(const BS3Spline& s)
{
	const Point &p0 = s.p[0], &p1 = s.p[1], &p2 = s.p[2], &p3 = s.p[3];
	const int32_t wx = WrapSub(p3.x, p0.x), wy = WrapSub(p3.y, p0.y);
	const int32_t ux = WrapSub(p1.x, p0.x), uy = WrapSub(p1.y, p0.y);
	const int32_t vx = WrapSub(p3.x, p2.x), vy = WrapSub(p3.y, p2.y);
	// The direction along the chord is not tested: a P1 lying behind P0 on the same line still
	// counts as straight.
	return (wx != 0 || wy != 0) && (ux != 0 || uy != 0) && Cross2D32(ux, uy, wx, wy) == 0 && (vx != 0 || vy != 0) &&
		Cross2D32(vx, vy, wx, wy) == 0;
}

template <class Chord>
uint32_t SumChords(const BS3SplineCoefs& k, int n, Chord chord)
{
	uint32_t sum = 0;
	Point prev = k.p0;
	for (int i = 1; i <= n; ++i) {
		Point cur;
		// Multiplying before dividing makes the last sample land exactly on the end of the curve:
		// n = 3 samples 1365, 2730 and 4096.
		BS3SplinePos(k, int32_t(int64_t(kSplineRange) * i / n), &cur);
		sum += uint32_t(chord(prev, cur));
		prev = cur;
	}
	return sum;
}

// Chords are summed until the sum passes the limit; false then.
template <class Eval, class Chord>
bool SumChordsUpTo(int n, int32_t& length, const Point& start, Eval eval, Chord chord)
{
	// On entry length is the limit, on success it becomes the measured sum, and on failure it is
	// left as it was. Callers must rule out a negative limit first, because it is compared as
	// unsigned.
	uint64_t sum = 0;
	Point prev = start;
	for (int i = 1; i <= n; ++i) {
		const Point cur = eval(int32_t(int64_t(kSplineRange) * i / n));
		sum += chord(prev, cur);
		if (sum > uint64_t(length))
			return false;
		prev = cur;
	}
	length = int32_t(sum);
	return true;
}

// --- Float form (metres) -----------------------------------------------------

struct V2 {
	float x, y;
	V2 operator+(V2 o) const { return {x + o.x, y + o.y}; }
	V2 operator-(V2 o) const { return {x - o.x, y - o.y}; }
	V2 operator*(float k) const { return {x * k, y * k}; }
	float Dot(V2 o) const { return x * o.x + y * o.y; }
	// Positive when o lies counter-clockwise of this vector; BS3TurnCenterPrecise2D relies on that
	// sign to choose the side of the centre.
	float Cross(V2 o) const { return x * o.y - y * o.x; }
	float Len2() const { return x * x + y * y; }
};

V2 ToMetres(const Point& p) { return {float(p.x) * kMetres, float(p.y) * kMetres}; }
Point ToMillimetres(V2 p) { return {RoundToInt(p.x * 1000), RoundToInt(p.y * 1000), nInvalidZ}; }

struct FloatSpline {
	V2 p0, c, b, a;

	explicit FloatSpline(const BS3SplineCoefs& k) : p0(ToMetres(k.p0)), c(ToMetres(k.c)), b(ToMetres(k.b)), a(ToMetres(k.a)) {}

	V2 B(float t) const { return ((a * t + b) * t + c) * t + p0; }
	// Expands to 3at² + 2bt + c, the first derivative; D2 is 6at + 2b. Both are per unit of t, not
	// per metre of curve.
	V2 D1(float t) const { return (a * (1.5f * t) + b) * (2 * t) + c; }
	V2 D2(float t) const { return a * (6 * t) + b * 2; }
};

float SquaredPrecision(int32_t precision)
{
	const float p = (precision < 1 ? 0.5f : float(precision)) * kMetres;
	return p * p;
}

// A two-variable closest-approach problem: the squared distance between
// P(t) and Q(s), its half gradient and half Hessian.
struct Eval2 {
	V2 p, q;
	// gt and gs are the half gradient, and htt, hss and hts the half Hessian. The missing factor 2
	// cancels in the Newton step. Problems fill this struct by position, so the order of the
	// fields matters.
	float dist, gt, gs, htt, hss, hts;
};

struct Result2 {
	// Starting at infinity lets the first seed with a finite distance become the best.
	float dist = std::numeric_limits<float>::infinity();
	float t = 0, s = 0;
	V2 p{}, q{};
};

// Newton's method from every seed pair (t outer, s inner), keeping the best.
// A step counts only when it lowers the distance; a seed ends once it is
// within the precision or clamped, and the whole search once the closest
// points barely move or a seed comes within the precision.
template <class Problem>
Result2 Search2(const Problem& pr, const float* tSeeds, int tCount, const float* sSeeds, int sCount, float eps2)
{
	Result2 best;
	for (int i = 0; i < tCount; ++i) {
		for (int j = 0; j < sCount; ++j) {
			float t = tSeeds[i], s = sSeeds[j];
			Eval2 e = pr.At(t, s);
			bool settled = false;
			for (int step = 0; step < kMaxNewtonSteps; ++step) {
				// The Hessian must be clearly positive definite, otherwise the step could head for
				// a saddle or a maximum. Parallel lines or a zero segment direction make det
				// vanish, and then the seed's own distance is what counts.
				const float det = e.htt * e.hss - e.hts * e.hts;
				if (det < 0.001f || e.htt < 0)
					break;
				// Cramer's rule for the 2x2 system Hessian * step = -gradient.
				const float rawT = t - (e.gt * e.hss - e.gs * e.hts) / det;
				const float rawS = s - (e.gs * e.htt - e.gt * e.hts) / det;
				const float nt = pr.ClampT(rawT), ns = pr.ClampS(rawS);
				if (nt == t && ns == s)
					break;
				const Eval2 next = pr.At(nt, ns);
				// Written as a negation so that a NaN distance ends the descent too.
				if (!(next.dist < e.dist))
					break;
				const float moved = (next.p - e.p).Len2() + (next.q - e.q).Len2();
				t = nt, s = ns, e = next;
				if (moved <= eps2) {
					settled = true;
					break;
				}
				// A clamped step has reached the edge of the allowed range; this seed stops there,
				// but later seeds are still tried.
				if (e.dist <= eps2 || nt != rawT || ns != rawS)
					break;
			}
			if (e.dist < best.dist)
				best = {e.dist, t, s, e.p, e.q};
			// Returns best rather than this seed's result, since an earlier seed may have ended
			// closer.
			if (e.dist <= eps2 || settled)
				return best;
		}
	}
	return best;
}

struct Range {
	float lo, hi;
	// The ends may come in either order; sorting them here meets the requirement of std::clamp
	// that lo is not above hi.
	Range(float a, float b) : lo(std::min(a, b)), hi(std::max(a, b)) {}
	float Clamp(float v) const { return std::clamp(v, lo, hi); }
	float At(float f) const { return lo + (hi - lo) * f; }
};

constexpr float kThirds[4] = {0, 0.33f, 0.66f, 1};

template <class T>
void Set(T* out, const T& value)
{
	if (out)
		*out = value;
}

} // namespace

// --- Coefficients and evaluation ---------------------------------------------

void BS3_CalcSplineCoefs(const BS3Spline& s, BS3SplineCoefs& out)
{
	const Point p0 = s.p[0], p1 = s.p[1], p2 = s.p[2], p3 = s.p[3];
	// Evenly spaced control points make the curve linear: for x = 0, 100, 200, 300 this gives a =
	// 0, b = 0 and c = 300.
	BS3SplineCoefs k;
	// a = P3 - 3(P2 - P1) - P0, b = 3(P0 + (P2 - 2 P1)), c = 3(P1 - P0).
	k.a.x = WrapSub(WrapSub(p3.x, WrapMul(WrapSub(p2.x, p1.x), 3)), p0.x);
	k.a.y = WrapSub(WrapSub(p3.y, WrapMul(WrapSub(p2.y, p1.y), 3)), p0.y);
	k.a.z = ZSub(ZSub(p3.z, ZMul(ZSub(p2.z, p1.z), 3)), p0.z);
	k.b.x = WrapMul(WrapAdd(p0.x, WrapSub(p2.x, WrapMul(p1.x, 2))), 3);
	k.b.y = WrapMul(WrapAdd(p0.y, WrapSub(p2.y, WrapMul(p1.y, 2))), 3);
	k.b.z = ZMul(ZAdd(p0.z, ZSub(p2.z, ZMul(p1.z, 2))), 3);
	k.c.x = WrapMul(WrapSub(p1.x, p0.x), 3);
	k.c.y = WrapMul(WrapSub(p1.y, p0.y), 3);
	k.c.z = ZMul(ZSub(p1.z, p0.z), 3);
	// Without a height at P0 the z terms are cleared below, so evaluation returns the missing
	// marker itself at any T instead of a number derived from it.
	k.p0 = p0;
	if (!p0.IsValidZ())
		k.a.z = k.b.z = k.c.z = 0;
	out = k;
}

void BS3SplinePos(const BS3SplineCoefs& k, int32_t T, Point* out)
{
	// T is not clamped, so values outside 0 to kSplineRange run on along the extended polynomial.
	if (!out)
		return;
	*out = {EvalAxis(k.p0.x, k.c.x, k.b.x, k.a.x, T), EvalAxis(k.p0.y, k.c.y, k.b.y, k.a.y, T),
		EvalAxis(k.p0.z, k.c.z, k.b.z, k.a.z, T)};
}

// --- Lengths ------------------------------------------------------------------

void BS3_EvalSplineCoefs3D(const BS3SplineCoefs& k, float t, Pointf* pos, Pointf* dir, Pointf* curve)
{
	// Writes value, first and second derivative of one axis, skipping those without a target.
	// Results stay in millimetres, with derivatives per unit of t.
	const auto axis = [t](int32_t p0, int32_t c, int32_t b, int32_t a, float* v, float* d, float* dd) {
		if (v)
			*v = ((float(a) * t + float(b)) * t + float(c)) * t + float(p0);
		if (d)
			*d = (float(WrapMul(a, 3)) * t + float(WrapMul(b, 2))) * t + float(c);
		if (dd)
			*dd = float(WrapMul(a, 6)) * t + float(WrapMul(b, 2));
	};
	axis(k.p0.x, k.c.x, k.b.x, k.a.x, pos ? &pos->x : nullptr, dir ? &dir->x : nullptr, curve ? &curve->x : nullptr);
	axis(k.p0.y, k.c.y, k.b.y, k.a.y, pos ? &pos->y : nullptr, dir ? &dir->y : nullptr, curve ? &curve->y : nullptr);
	axis(k.p0.z, k.c.z, k.b.z, k.a.z, pos ? &pos->z : nullptr, dir ? &dir->z : nullptr, curve ? &curve->z : nullptr);
}

void BS3_EvalSpline2D(const BS3Spline& spline, float t, Pointf* pos, Pointf* dir, Pointf* curve)
{
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	// Clearing z makes the float outputs carry a height of 0 instead of the missing marker turned
	// into a float.
	k.p0.z = k.c.z = k.b.z = k.a.z = 0;
	BS3_EvalSplineCoefs3D(k, t, pos, dir, curve);
}

void BS3_EvalSplineCoefsInt2D(const BS3SplineCoefs& k, int32_t T, Point* pos, Point* dir)
{
	if (pos) {
		pos->x = EvalAxis(k.p0.x, k.c.x, k.b.x, k.a.x, T);
		pos->y = EvalAxis(k.p0.y, k.c.y, k.b.y, k.a.y, T);
	}
	if (dir) {
		const auto axis = [T](int32_t c, int32_t b, int32_t a) {
			// The derivative 3aT² + 2bT + c in the same nested scheme as EvalAxis. It is scaled to
			// the whole parameter range, so a straight, evenly spaced curve 300 long gives 300.
			// The z of both outputs is left untouched.
			const int32_t v = WrapAdd(int32_t(int64_t(WrapMul(a, 3)) * T / kSplineRange), WrapMul(b, 2));
			return WrapAdd(int32_t(int64_t(v) * T / kSplineRange), c);
		};
		dir->x = axis(k.c.x, k.b.x, k.a.x);
		dir->y = axis(k.c.y, k.b.y, k.a.y);
	}
}

void BS3_EvalSplineInt2D(const BS3Spline& spline, int32_t T, Point* pos, Point* dir)
{
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	BS3_EvalSplineCoefsInt2D(k, T, pos, dir);
}

// The sum of chords approaches the curve's length from below as n grows; n below 1 gives 0.
uint32_t BS3SplineLength(const BS3SplineCoefs& coefs, int n) { return SumChords(coefs, n, ChordLength); }

uint32_t BS3SplineLength(const BS3Spline& spline, int n)
{
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	return BS3SplineLength(k, n);
}

uint32_t BS3SplineLength2D(const BS3Spline& spline, int n)
{
	if (n < 1)
		return 0;
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	uint32_t sum = 0;
	Point prev = k.p0;
	for (int i = 1; i <= n; ++i) {
		const Point cur = Pos2D(k, int32_t(int64_t(kSplineRange) * i / n));
		sum += uint32_t(ISqrt64(Dist2D2(prev, cur)));
		prev = cur;
	}
	return sum;
}

bool BS3IsSplineShorter3D(const BS3Spline& spline, int32_t& length, int n)
{
	// A curve cannot be shorter than the straight line between its ends, so this rejects without
	// evaluating anything: limit 50 against a chord of 60 compares 2500 with 3600. The sign is
	// checked first because squaring would hide it.
	if (length < 0 || uint64_t(int64_t(length) * length) < spline.p[0].Dist2(spline.p[3]))
		return false;
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	return SumChordsUpTo(
		n, length, k.p0,
		[&](int32_t T) {
			Point p;
			BS3SplinePos(k, T, &p);
			return p;
		},
		ChordLength);
}

bool BS3IsSplineShorter2D(const BS3Spline& spline, int32_t& length, int n)
{
	// The same early rejection as in the 3D form, but with height left out of the chord.
	if (length < 0 || uint64_t(int64_t(length) * length) < Dist2D2(spline.p[0], spline.p[3]))
		return false;
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	return SumChordsUpTo(
		n, length, k.p0, [&](int32_t T) { return Pos2D(k, T); },
		[](const Point& a, const Point& b) { return ISqrt64(Dist2D2(a, b)); });
}

int32_t BS3SplineCoefForLength2D(const BS3Spline& spline, int32_t d, bool fromStart)
{
	const Point &p0 = spline.p[0], &p3 = spline.p[3];
	if (d <= 0 || (p0.x == p3.x && p0.y == p3.y))
		return 0;
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	int64_t sum = 0;
	// Walking from the end starts at the full range and counts T down; the interpolation below
	// works in both directions because u - T carries the sign.
	int32_t T = fromStart ? 0 : kSplineRange;
	Point prev = fromStart ? p0 : p3;
	constexpr int kChords = 39;
	for (int i = 1; i <= kChords; ++i) {
		int32_t u = kSplineRange * i / kChords;
		if (!fromStart)
			u = kSplineRange - u;
		const Point cur = Pos2D(k, u);
		const int64_t s = int64_t(ISqrt64(Dist2D2(prev, cur)));
		// The distance ends inside this chord, so T is interpolated linearly across it: with 100
		// walked, a chord of 50 and d = 120, it moves 20/50 of the way. Here d is at least sum, so
		// s is above zero and the division is defined.
		if (d < sum + s)
			return int32_t(T + int64_t(u - T) * (d - sum) / s);
		sum += s;
		T = u;
		prev = cur;
	}
	// The requested distance exceeds the summed length, so T has arrived at the far end.
	return std::clamp(T, 0, kSplineRange);
}

// --- Curvature ----------------------------------------------------------------

Point BS3SplineCurvature2D(const BS3Spline& spline, int32_t step)
{
	if (IsStraight2D(spline))
		return {0, 0, 0};
	const int64_t len = BS3SplineLength2D(spline, 20);
	if (len == 0)
		return {0, 0, 0};
	// Converts the step from a length into a parameter distance, taking speed as uniform: a step
	// of 100 on a curve of length 1000 gives 409.
	int64_t g = int64_t(step) * kSplineRange / len;
	if (g <= 0)
		g = 1;
	else if (g > kSplineRange)
		g = kSplineRange;
	if (len < 5 * g / 2)
		g = std::max<int64_t>(2 * len / 5, 1); // a spline of 1 or 2 mm still advances
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	// The angle between the chords to the neighbours one step away.
	auto turning = [&](int64_t s) {
		const Point a = Pos2D(k, int32_t(s - g)), m = Pos2D(k, int32_t(s)), b = Pos2D(k, int32_t(s + g));
		const int64_t ux = int64_t(a.x) - m.x, uy = int64_t(a.y) - m.y;
		const int64_t vx = int64_t(m.x) - b.x, vy = int64_t(m.y) - b.y;
		const uint64_t mag = ISqrt64(uint64_t(ux * ux + uy * uy) * uint64_t(vx * vx + vy * vy));
		// Two samples coincide, so no angle is defined and the division below must be skipped.
		if (mag == 0)
			return 0;
		// Both chord vectors point backwards along the curve, so a straight run gives a cosine of
		// kSplineRange and an angle of 0.
		return ACos(int32_t(DivRound((ux * vx + uy * vy) * kSplineRange, int64_t(mag))));
	};
	int32_t largest = 0;
	// The first pass samples up to g + g/2 + g, which must stay on the curve. With g = 1638 that
	// is 4095; with 1639 it would be 4097. A larger g skips the loop and leaves the result at 0.
	if (5 * g <= 8193) {
		for (int64_t i = 1;; ++i) {
			largest = std::max({largest, std::abs(turning(i * g)), std::abs(turning(i * g + g / 2))});
			// Stops when the next pass's half-step sample would need a neighbour beyond the end of
			// the curve.
			if (5 * g / 2 + i * g > kSplineRange)
				break;
		}
	}
	return {largest, largest, 0};
}

bool BS3IsTooSharp2D(const BS3Spline& spline, int32_t minRadius, int n)
{
	const Point* p = spline.p;
	// Coinciding end control points leave no tangent at that end, and such curves are reported as
	// not too sharp.
	if (minRadius <= 0 || p[0] == p[1] || p[3] == p[2] || IsStraight2D(spline))
		return false;
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	const FloatSpline f(k);
	const float r = float(minRadius) * kMetres, r2 = r * r;
	// Radius of curvature |B'|³ / |B' × B''| below r.
	auto tooSharp = [&](float t) {
		const V2 d1 = f.D1(t), d2 = f.D2(t);
		const float cross = d1.Cross(d2), l2 = d1.Len2();
		// Both sides are squared, which avoids a root and a division by a zero cross product.
		// Where the derivative vanishes this compares 0 with 0 and reports nothing.
		return cross * cross * r2 > l2 * l2 * l2;
	};
	if (tooSharp(0))
		return true;
	// n counts the samples including both ends: n = 5 tests 0, 0.25, 0.5, 0.75 and 1. The last one
	// is tested outside the loop at exactly 1, free of the error that adding steps accumulates.
	const float step = 1.0f / float(n - 1);
	float t = 0;
	for (int i = 1; i <= n - 2; ++i) {
		t += step;
		if (tooSharp(t))
			return true;
	}
	return tooSharp(1);
}

bool BS3TurnCenterPrecise2D(const BS3SplineCoefs& coefs, float t, Point& center, Point& point)
{
	const FloatSpline f(coefs);
	const V2 b = f.B(t), d1 = f.D1(t), d2 = f.D2(t);
	const float k = d1.Cross(d2);
	// At an inflection or on a straight run the centre lies at infinity; the outputs are then left
	// unwritten.
	if (k == 0)
		return false;
	// Multiplied by the normal (-d1.y, d1.x), this gives the radius |B'|³ / |k|, on the side the
	// curve bends to. With B' = (1, 0) and B'' = (0, 2), k is 2, r is 0.5 and the centre lies 500
	// mm to the left.
	const float r = d1.Len2() / k;
	point = ToMillimetres(b);
	center = {WrapAdd(point.x, RoundToInt(-d1.y * r * 1000)), WrapAdd(point.y, RoundToInt(d1.x * r * 1000)), nInvalidZ};
	return true;
}

bool BS3IsSplineLinear2D(const BS3Spline& spline, int32_t toleranceAngle)
{
	const Point &p0 = spline.p[0], &p1 = spline.p[1], &p2 = spline.p[2], &p3 = spline.p[3];
	const int32_t wx = WrapSub(p3.x, p0.x), wy = WrapSub(p3.y, p0.y);
	const int32_t w2 = WrapAdd(WrapMul(wx, wx), WrapMul(wy, wy));
	// sin(angle) <= tolerance·pi / 10800, with pi taken as 3.14.
	auto along = [&](int32_t ux, int32_t uy) {
		const int32_t u2 = WrapAdd(WrapMul(ux, ux), WrapMul(uy, uy));
		const int32_t cross = Cross2D32(ux, uy, wx, wy);
		if (cross == 0)
			return true;
		if (toleranceAngle == 0)
			return false;
		const int64_t a2 = int64_t(toleranceAngle) * toleranceAngle;
		// The inequality is squared and inverted, then split into two quotients so the product
		// needs no wider type. For 60 arc minutes the right side is 324000000; u = (1000, 0)
		// against w = (3000, 30) gives 10466 * 94209, about 986 million, and passes.
		return (314 * int64_t(u2) / cross) * (314 * int64_t(w2) / cross) >= 1166400000000 / a2;
	};
	auto len2 = [](int32_t x, int32_t y) { return WrapAdd(WrapMul(x, x), WrapMul(y, y)); };
	const int32_t ux = WrapSub(p1.x, p0.x), uy = WrapSub(p1.y, p0.y);
	// A chord or end tangent of zero length has no direction, so the spline is not called linear.
	if (w2 == 0 || len2(ux, uy) == 0 || !along(ux, uy))
		return false;
	const int32_t vx = WrapSub(p3.x, p2.x), vy = WrapSub(p3.y, p2.y);
	return len2(vx, vy) != 0 && along(vx, vy);
}

// --- Closest approach ----------------------------------------------------------

float BS3SplineToPointDist2D(const BS3SplineCoefs& coefs, const Point& point, int32_t precision, float t0, float t1,
	Point* closest, float* param)
{
	const FloatSpline f(coefs);
	const V2 target = ToMetres(point);
	const Range range(t0, t1);
	const float eps2 = SquaredPrecision(precision);
	float best = std::numeric_limits<float>::infinity(), bestT = range.lo;
	V2 bestP{};
	// Seeds are fractions of the allowed range, not of the whole curve. Several are needed because
	// the distance to a cubic can have more than one local minimum.
	for (const float seed : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
		float t = range.At(seed);
		V2 b = f.B(t);
		float dist = (b - target).Len2();
		bool settled = false;
		for (int step = 0; step < kMaxNewtonSteps; ++step) {
			const V2 d = b - target, d1 = f.D1(t);
			// Half the second derivative of the squared distance. Near zero or negative it signals
			// a flat spot or a maximum, where a Newton step would lead away from the minimum.
			const float h = d.Dot(f.D2(t)) + d1.Len2();
			if (h < 0.001f)
				break;
			// The one-variable form of the step in Search2, with the same rules for accepting it
			// and for stopping.
			const float raw = t - d.Dot(d1) / h;
			const float nt = range.Clamp(raw);
			if (nt == t)
				break;
			const V2 nb = f.B(nt);
			const float nd = (nb - target).Len2();
			if (!(nd < dist))
				break;
			const float moved = (nb - b).Len2();
			t = nt, b = nb, dist = nd;
			if (moved <= eps2) {
				settled = true;
				break;
			}
			if (dist <= eps2 || nt != raw)
				break;
		}
		if (dist < best)
			best = dist, bestT = t, bestP = b;
		// An earlier seed may still hold the best distance, which is why the outputs are taken
		// from best and not from this seed.
		if (dist <= eps2 || settled)
			break;
	}
	Set(closest, ToMillimetres(bestP));
	Set(param, bestT);
	return best;
}

float BS3SplineToSegmentDist2D(const BS3SplineCoefs& coefs, const Point& start, const Point& dir, int32_t precision,
	float t0, float t1, Point* onSpline, Point* onSegment, float* param)
{
	// The second curve is the segment start + dir * s with s in 0 to 1, so dir is the full vector
	// to its other end and not a unit direction.
	struct Problem {
		FloatSpline f;
		V2 s0, d;
		Range range;
		float ClampT(float t) const { return range.Clamp(t); }
		float ClampS(float s) const { return std::clamp(s, 0.0f, 1.0f); }
		Eval2 At(float t, float s) const
		{
			const V2 p = f.B(t), q = s0 + d * s, diff = p - q, b1 = f.D1(t);
			// diff is p - q, so derivatives by s pick up a minus sign. The segment is linear and
			// has no second derivative, which leaves hss as the squared length of d.
			return {p, q, diff.Len2(), diff.Dot(b1), -diff.Dot(d), diff.Dot(f.D2(t)) + b1.Len2(), d.Len2(), -b1.Dot(d)};
		}
	} pr{FloatSpline(coefs), ToMetres(start), ToMetres(dir), Range(t0, t1)};
	float tSeeds[5];
	for (int i = 0; i < 5; ++i)
		tSeeds[i] = pr.range.At(0.25f * float(i));
	// Starting from both ends of the segment gives ten seed pairs at most.
	const float sSeeds[2] = {0, 1};
	const Result2 r = Search2(pr, tSeeds, 5, sSeeds, 2, SquaredPrecision(precision));
	Set(onSpline, ToMillimetres(r.p));
	Set(onSegment, ToMillimetres(r.q));
	Set(param, r.t);
	return r.dist;
}

float BS3SplineToSplineDist2D(const BS3SplineCoefs& first, const BS3SplineCoefs& second, int32_t precision, float t0,
	float t1, float u0, float u1, Point* onFirst, Point* onSecond, float* firstParam, float* secondParam)
{
	struct Problem {
		FloatSpline f, g;
		Range rf, rg;
		float ClampT(float t) const { return rf.Clamp(t); }
		float ClampS(float s) const { return rg.Clamp(s); }
		Eval2 At(float t, float s) const
		{
			const V2 p = f.B(t), q = g.B(s), diff = p - q, f1 = f.D1(t), g1 = g.D1(s);
			// hss gains a curvature term here because the second curve bends too; its sign is
			// opposite to that in htt, since q is subtracted in diff.
			return {p, q, diff.Len2(), diff.Dot(f1), -diff.Dot(g1), diff.Dot(f.D2(t)) + f1.Len2(),
				g1.Len2() - diff.Dot(g.D2(s)), -f1.Dot(g1)};
		}
	} pr{FloatSpline(first), FloatSpline(second), Range(t0, t1), Range(u0, u1)};
	float tSeeds[4], sSeeds[4];
	for (int i = 0; i < 4; ++i) {
		tSeeds[i] = pr.rf.At(kThirds[i]);
		// Combined with the seeds on the first curve this makes up to 16 pairs, which helps when
		// the curves come close in several places.
		sSeeds[i] = pr.rg.At(kThirds[i]);
	}
	const Result2 r = Search2(pr, tSeeds, 4, sSeeds, 4, SquaredPrecision(precision));
	Set(onFirst, ToMillimetres(r.p));
	Set(onSecond, ToMillimetres(r.q));
	Set(firstParam, r.t);
	Set(secondParam, r.s);
	return r.dist;
}

float BS3SplineToCircleDist2D(const BS3SplineCoefs& coefs, const Point& center, int32_t radius, int32_t precision,
	float t0, float t1, Point* onSpline, Point* onCircle, float* param)
{
	// The second variable is the angle on the circumference. Distance is therefore measured to the
	// circle's line, and a curve inside the circle also has a positive distance.
	struct Problem {
		FloatSpline f;
		V2 c;
		float r;
		Range range;
		float ClampT(float t) const { return range.Clamp(t); }
		float ClampS(float theta) const { return theta; } // the angle runs free
		Eval2 At(float t, float theta) const
		{
			// tangent is the derivative of radial by the angle, and the second derivative is
			// -radial; that is where diff.Dot(radial) + r * r in hss comes from.
			const V2 radial{r * std::cos(theta), r * std::sin(theta)}, tangent{-radial.y, radial.x};
			const V2 p = f.B(t), q = c + radial, diff = p - q, b1 = f.D1(t);
			return {p, q, diff.Len2(), diff.Dot(b1), -diff.Dot(tangent), diff.Dot(f.D2(t)) + b1.Len2(),
				diff.Dot(radial) + r * r, -b1.Dot(tangent)};
		}
	} pr{FloatSpline(coefs), ToMetres(center), float(radius) * kMetres, Range(t0, t1)};
	// The arc of the circle facing the curve: centred on the direction of the
	// chord's midpoint, as wide as the chord allows.
	const V2 b0 = pr.f.B(0), b1 = pr.f.B(1);
	const float chord2 = (b1 - b0).Len2();
	// Compares the chord with half the circumference. With r = 1, a chord of 2 spans 2 radians,
	// while a chord of 4 is limited to pi. A zero radius also takes the limit, which avoids
	// dividing by it.
	const float span = pr.r * pr.r * 9.869604f > chord2 ? std::sqrt(chord2) / pr.r : 3.1415927f;
	const V2 mid = (b0 + b1) * 0.5f - pr.c;
	// Start of the arc; the seeds then spread from here across span, half of it on either side of
	// the midpoint's direction.
	const float theta0 = std::atan2(mid.y, mid.x) - span / 2;
	float tSeeds[4], sSeeds[4];
	for (int i = 0; i < 4; ++i) {
		tSeeds[i] = pr.range.At(kThirds[i]);
		sSeeds[i] = theta0 + span * kThirds[i];
	}
	const Result2 r = Search2(pr, tSeeds, 4, sSeeds, 4, SquaredPrecision(precision));
	Set(onSpline, ToMillimetres(r.p));
	Set(onCircle, ToMillimetres(r.q));
	Set(param, r.t);
	return r.dist;
}

// --- Building splines ---------------------------------------------------------

BS3Spline BS3SplineFromSegment(const Point& a, const Point& b)
{
	const bool hasZ = a.IsValidZ() && b.IsValidZ();
	const Point p1{WrapAdd(a.x, WrapSub(b.x, a.x) / 3), WrapAdd(a.y, WrapSub(b.y, a.y) / 3),
		hasZ ? WrapAdd(a.z, WrapSub(b.z, a.z) / 3) : nInvalidZ};
	// Doubling the first step keeps P2 exactly in line with a and P1 despite the truncated third:
	// from 0 to 100 the control points are 33 and 66.
	const Point p2{WrapSub(WrapMul(p1.x, 2), a.x), WrapSub(WrapMul(p1.y, 2), a.y),
		hasZ ? WrapSub(WrapMul(p1.z, 2), a.z) : nInvalidZ};
	return {{a, p1, p2, b}};
}

namespace {

// The smooth spline: control points a third of the way along each direction.
BS3Spline SmoothSpline(const Point& a, const Point& dirA, const Point& b, const Point& dirB, bool is3D)
{
	auto flat = [](const Point& p) { return Point{p.x, p.y, nInvalidZ}; };
	const Point da = is3D ? dirA : flat(dirA), db = is3D ? dirB : flat(dirB);
	const Point zero{0, 0, 0};
	const bool noDirs = da.Dist2(zero) == 0 && db.Dist2(zero) == 0;
	const Point p0 = is3D ? a : flat(a), p3 = is3D ? b : flat(b);
	// The 3D form counts height: ends above one another still make a curve.
	if (noDirs || p0.Dist2(p3) == 0)
		return BS3SplineFromSegment(a, b);
	// 1365 / 4096 stands in for one third, slightly low: a distance of 3000 gives 999.
	const int32_t third = int32_t(ISqrt64(p0.Dist2(p3)) * 1365 >> 12);
	auto offset = [&](const Point& from, const Point& d, int sign) {
		// A missing direction at one end puts its control point on the end itself, and the
		// division by len is avoided.
		const int32_t len = int32_t(ISqrt64(d.Dist2(zero)));
		if (len == 0)
			return from;
		const Point s = d.MulDivRound(third, len);
		const bool hasZ = from.IsValidZ() && s.IsValidZ();
		return Point{WrapAdd(from.x, sign * s.x), WrapAdd(from.y, sign * s.y),
			hasZ ? WrapAdd(from.z, sign * s.z) : nInvalidZ};
	};
	// Both directions point along the travel, so the second control point is set back from b,
	// against dirB.
	return {{p0, offset(p0, da, 1), offset(p3, db, -1), p3}};
}

} // namespace

BS3Spline BS3CreateSmoothSpline2D(const Point& a, const Point& dirA, const Point& b, const Point& dirB)
{
	return SmoothSpline(a, dirA, b, dirB, false);
}

BS3Spline BS3CreateSmoothSpline3D(const Point& a, const Point& dirA, const Point& b, const Point& dirB)
{
	return SmoothSpline(a, dirA, b, dirB, true);
}

// Tries constructions in order and takes the first that fits: the crossing of the tangent lines,
// the midpoint when da runs along the chord, the midpoint projected onto both tangents, and
// finally control points derived from the directions and the chord length.
BS3Spline BS3MinCurveSpline2D(const Point& a, const Point& da, const Point& b, const Point& db)
{
	auto dot = [](int64_t x0, int64_t y0, const Point& d) { return x0 * d.x + y0 * d.y; };
	auto forwardAndFar = [&](const Point& x1, const Point& x2) {
		// The control points must lie ahead of a along da and before b along db. A squared
		// distance above 9999 means at least 100 mm, since 100² is 10000.
		return dot(int64_t(x1.x) - a.x, int64_t(x1.y) - a.y, da) > 0 && dot(int64_t(b.x) - x2.x, int64_t(b.y) - x2.y, db) > 0 &&
			Dist2D2(x1, a) > 9999 && Dist2D2(b, x2) > 9999;
	};
	// Where the two tangent lines meet, ahead of both ends.
	Point x{0, 0, nInvalidZ};
	if (IntersectLinesPointDir2D(a, da, b, db, x) && forwardAndFar(x, x))
		return {{a, x, x, b}};
	const Point m{int32_t((int64_t(a.x) + b.x) / 2), int32_t((int64_t(a.y) + b.y) / 2), nInvalidZ};
	// A zero cross product means da is parallel to the chord; a zero da satisfies this too.
	if (int64_t(da.x) * (int64_t(b.y) - a.y) == int64_t(da.y) * (int64_t(b.x) - a.x))
		return {{a, m, m, b}};
	// The midpoint projected onto each tangent line.
	// A zero direction projects nowhere: its end point fails the distance test.
	auto project = [&](const Point& from, const Point& d) {
		if (d.x == 0 && d.y == 0)
			return Point{from.x, from.y, nInvalidZ};
		const float dx = float(d.x), dy = float(d.y);
		// Fraction of d at which the perpendicular from the midpoint meets the line; the divisor
		// is non-zero because of the check above.
		const float k = ((float(m.x) - float(from.x)) * dx + (float(m.y) - float(from.y)) * dy) / (dx * dx + dy * dy);
		return Point{RoundToInt(float(from.x) + dx * k), RoundToInt(float(from.y) + dy * k), nInvalidZ};
	};
	const Point x1 = project(a, da), x2 = project(b, db);
	if (forwardAndFar(x1, x2))
		return {{a, x1, x2, b}};
	const int32_t len = int32_t(ISqrt64(Dist2D2(a, b)));
	Point p1 = da, p2 = db;
	p1.SetLen(len);
	p2.SetLen2D(len);
	return {{a, {WrapAdd(a.x, p1.x), WrapAdd(a.y, p1.y), nInvalidZ}, {WrapSub(b.x, p2.x), WrapSub(b.y, p2.y), nInvalidZ}, b}};
}

// --- Polygons -------------------------------------------------------------------

bool IntersectPolyWithSpline2D(const Point* points, int count, const BS3Spline& spline, int32_t width,
	int32_t precision)
{
	if (count < 3 || width == 0)
		return false;
	// Catches a spline lying wholly inside the polygon, far from its edges. One that enters with
	// both ends outside must cross an edge, which the loop below finds.
	if (PointInPoly2D(spline.p[0], points, count) || PointInPoly2D(spline.p[3], points, count))
		return true;
	Box polyBox{};
	for (int i = 0; i < count; ++i)
		polyBox.AddPoint(points[i].x, points[i].y, points[i].z);
	const Box splineBox = BoxOfPoints(spline.p, 4);
	// A Bezier curve stays within the box of its control points, so boxes further apart than width
	// rule out contact without any search.
	if (int64_t(ISqrt64(polyBox.DistToBox2D2(splineBox))) > width)
		return false;
	BS3SplineCoefs k;
	BS3_CalcSplineCoefs(spline, k);
	// width is measured from the spline's centre line to one side, and squared because the segment
	// query returns a squared distance.
	const float w = float(width) * kMetres, w2 = w * w;
	// j trails i and starts at the last point, so the closing edge is tested as well.
	for (int i = 0, j = count - 1; i < count; j = i++) {
		const Point dir{WrapSub(points[i].x, points[j].x), WrapSub(points[i].y, points[j].y), nInvalidZ};
		if (w2 >= BS3SplineToSegmentDist2D(k, points[j], dir, precision, 0, 1))
			return true;
	}
	return false;
}

} // namespace MOR

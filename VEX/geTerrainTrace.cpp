// Rays and segments against the ground: march in steps that cross one
// 600-unit cell horizontally (2000 units for steep lines), bounded by the
// map's box and 16384 steps, until the line passes from above the surface to
// below it; then bisect the last step down to 0.05 units.
#include <algorithm>
#include <cmath>

#include "VEX/geTerrain.h"
#include "VEX/geWalkable.h"

namespace VEX {

namespace {

struct Vec {
	double x, y, z;
	Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
	Vec operator*(double k) const { return {x * k, y * k, z * k}; }
};

// Walks from O along D until the line goes from above the surface to on or under it, then narrows
// that step. S gives the surface height at whole x and y.
template <class Surface>
bool March(Surface S, const Vec& O, const Vec& D, bool segment, double W, double H, Vec& out)
{
	auto below = [&](const Vec& p, bool inclusive) {
		const double s = S(int32_t(p.x), int32_t(p.y));
		// The start is tested strictly, so a line beginning on the surface counts as above it; the
		// march is inclusive, so touching is a hit.
		return inclusive ? s >= p.z : s > p.z;
	};
	if (segment && D.x == 0 && D.y == 0) {
		const double s = S(int32_t(O.x), int32_t(O.y));
		// Both ends on one side, or an end touching the surface, is no hit. From z 1000 down by
		// 800 over ground at 500, -300 * 500 is negative: it crosses. A segment of length zero
		// gives a square and fails here too.
		if ((O.z + D.z - s) * (O.z - s) >= 0)
			return false;
		out = {O.x, O.y, s};
		return true;
	}
	const double L = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
	if (L < 0.1)
		return false;
	const Vec d = D * (1 / L);
	const double hl = std::sqrt(d.x * d.x + d.y * d.y);
	// With hl 0.6, s is 1000, which moves 600 units horizontally.
	double s = hl > 0.1 ? 600 / hl : 2000;
	if (segment)
		s = std::min(s, L);
	const Vec V = d * s;
	// The horizontal length of a step; 600 takes 14 halvings to get down to 0.05.
	double t = hl * s;
	double n = 16384;
	// Keeps the steps inside the map: from x 6000 with V.x -600 it allows 10 - 1 = 9, ending at x
	// 600.
	if (V.x < -0.01)
		n = std::min(n, -std::trunc(O.x / V.x) - 1);
	else if (V.x > 0.01)
		n = std::min(n, std::trunc((W - O.x) / V.x) - 1);
	if (V.y < -0.01)
		n = std::min(n, -std::trunc(O.y / V.y) - 1);
	else if (V.y > 0.01)
		n = std::min(n, std::trunc((H - O.y) / V.y) - 1);
	// Downwards the march may go one step past height 0; upwards it may climb at most 65536.
	if (V.z < -0.01)
		n = std::min(n, 1 - std::trunc(O.z / V.z));
	else if (V.z > 0.01)
		n = std::min(n, std::trunc(65536 / V.z));
	// L 1500 with s 600 gives 3 steps, the last one cut short at the segment's end.
	if (segment)
		n = std::min(n, std::trunc(L / s) + 1);
	if (!(n > 0))
		return false;
	const Vec E0 = O + D;
	// Out of the ground first.
	Vec P = O;
	double i = 0;
	// A start under the surface is first carried out of it; these steps count toward n too.
	while (below(P, false) && i < n)
		P = P + V, ++i;
	if (i >= n)
		return false;
	const double i1 = i;
	Vec A, B;
	for (;;) {
		A = P;
		P = segment && i + 1 >= n ? E0 : P + V;
		++i;
		if (below(P, true)) {
			B = P;
			break;
		}
		if (i >= n)
			return false;
	}
	const Vec E = i1 * s > L ? O + V * (i1 + 1) : E0;
	// The bracket now spans the line from O, so t grows to L to allow enough halvings.
	if (i * s > L && below(E, false))
		B = E, A = O, t = L;
	while (t > 0.05) {
		const Vec M = (A + B) * 0.5;
		if (below(M, false))
			B = M;
		else
			A = M;
		t *= 0.5;
	}
	const Vec hit = (A + B) * 0.5;
	// A midpoint beyond the segment's end on one of the axes is no hit; the tolerance absorbs
	// rounding.
	if (segment) {
		const double h[3] = {hit.x, hit.y, hit.z}, o[3] = {O.x, O.y, O.z}, dd[3] = {D.x, D.y, D.z};
		for (int axis = 0; axis < 3; ++axis)
			if (dd[axis] > 0 ? h[axis] > o[axis] + dd[axis] + 0.00001 : h[axis] < o[axis] + dd[axis] - 0.00001)
				return false;
	}
	out = hit;
	return true;
}

} // namespace

int Terrain::TraceSegment(const MOR::Point& start, const MOR::Point& dir, MOR::Point& hit, int flags) const
{
	if (!m_heights || m_width < 2 || m_height < 2)
		return 0;
	const Vec O{double(start.x), double(start.y), double(start.z)};
	const Vec D{double(dir.x), double(dir.y), double(dir.z)};
	const double W = m_worldWidth, H = m_worldHeight;
	// With 0x8 the search ends at start + dir; without it the line runs on to the step limits.
	const bool segment = flags & 0x8;
	Vec out;
	bool found;
	// When several flags are set, 0x10 wins over 0x4, and 0x4 over 0x1.
	if (flags & 0x10) {
		found = March([](int32_t x, int32_t y) { return GetWalkableSurfaceZ({x, y, MOR::nInvalidZ}); }, O, D, segment,
					  W, H, out);
	} else if (flags & 0x4) {
		found = March(
			[this](int32_t x, int32_t y) {
				// Adding half a cell picks the nearest sample: x 850 gives 1150 / 600 = 1.
				const int32_t col = std::clamp(x + 300, 0, std::max(m_worldWidth - 1, 0)) / kCellSize;
				const int32_t row = std::clamp(y + 300, 0, std::max(m_worldHeight - 1, 0)) / kCellSize;
				return 2 * int32_t(m_heights[size_t(row) * size_t(m_width) + size_t(col)]);
			},
			O, D, segment, W, H, out);
	} else if (flags & 0x1) {
		found = March(
			[this](int32_t x, int32_t y) {
				const MOR::Point p{x, y, MOR::nInvalidZ};
				return std::max(GetHeight(p), GetWaterHeight(p));
			},
			O, D, segment, W, H, out);
	} else {
		found = March([this](int32_t x, int32_t y) { return GetHeight({x, y, MOR::nInvalidZ}); }, O, D, segment, W,
					  H, out);
	}
	// hit stays untouched when nothing is found.
	if (found)
		hit = {int32_t(out.x), int32_t(out.y), int32_t(out.z)};
	return found;
}

} // namespace VEX

// Rays and segments against the ground: march in steps that cross one
// 600-unit cell horizontally (2000 units for steep lines), bounded by the
// map's box and 16384 steps, until the line passes from above the surface to
// below it; then bisect the last step down to 0.05 units.
#include <algorithm>
#include <cmath>

#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"

namespace VEX {

namespace {

struct Vec {
	double x, y, z;
	Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
	Vec operator*(double k) const { return {x * k, y * k, z * k}; }
};

Vec Select(bool first, const Vec& a, const Vec& b)
{
	return {first ? a.x : b.x, first ? a.y : b.y, first ? a.z : b.z};
}

// Truncation toward zero that saturates: points far off the map (or NaN
// from a caller) still sample the map's edge.
int32_t Unit(double v)
{
	return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : v == v ? int32_t(v) : 0;
}

// Steps ahead of the one sampled whose cells are fetched: a ray's steps lie
// a row apart in the height array, so each would otherwise wait on memory.
constexpr double kFetchAhead = 4;

template <class Surface, class Fetch>
bool March(Surface S, Fetch fetch, const Vec& O, const Vec& D, bool segment, double W, double H, Vec& out)
{
	auto below = [&](const Vec& p, bool inclusive) __attribute__((always_inline)) {
		const double s = S(Unit(p.x), Unit(p.y));
		return inclusive ? s >= p.z : s > p.z;
	};
	if (segment && D.x == 0 && D.y == 0) {
		const double s = S(Unit(O.x), Unit(O.y));
		if ((O.z + D.z - s) * (O.z - s) >= 0)
			return false;
		out = {O.x, O.y, s};
		return true;
	}
	const double L = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
	if (!(L >= 0.1)) // NaN too
		return false;
	const Vec d = D * (1 / L);
	const double hl = std::sqrt(d.x * d.x + d.y * d.y);
	double s = hl > 0.1 ? 600 / hl : 2000;
	if (segment)
		s = std::min(s, L);
	const Vec V = d * s;
	double t = hl * s;
	double n = 16384;
	if (V.x < -0.01)
		n = std::min(n, -std::trunc(O.x / V.x) - 1);
	else if (V.x > 0.01)
		n = std::min(n, std::trunc((W - O.x) / V.x) - 1);
	if (V.y < -0.01)
		n = std::min(n, -std::trunc(O.y / V.y) - 1);
	else if (V.y > 0.01)
		n = std::min(n, std::trunc((H - O.y) / V.y) - 1);
	if (V.z < -0.01)
		n = std::min(n, 1 - std::trunc(O.z / V.z));
	else if (V.z > 0.01)
		n = std::min(n, std::trunc(65536 / V.z));
	if (segment)
		n = std::min(n, std::trunc(L / s) + 1);
	if (!(n > 0))
		return false;
	const Vec E0 = O + D;
	// Out of the ground first.
	Vec P = O;
	double i = 0;
	auto fetchAhead = [&] { fetch(P.x + V.x * kFetchAhead, P.y + V.y * kFetchAhead); };
	for (fetchAhead(); below(P, false) && i < n; fetchAhead())
		P = P + V, ++i;
	if (i >= n)
		return false;
	const double i1 = i;
	Vec A, B;
	for (;;) {
		A = P;
		fetchAhead();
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
	if (i * s > L && below(E, false))
		B = E, A = O, t = L;
	// Which half holds the crossing is a coin toss at every halving: selects,
	// not branches.
	while (t > 0.05) {
		const Vec M = (A + B) * 0.5;
		const bool under = below(M, false);
		A = Select(under, A, M);
		B = Select(under, M, B);
		t *= 0.5;
	}
	const Vec hit = (A + B) * 0.5;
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

namespace {

Vec ToVec(const MOR::Pointf& p)
{
	return {double(p.x), double(p.y), double(p.z)};
}

template <class Surface, class Fetch>
bool Trace(Surface S, Fetch fetch, MOR::Pointf& result, const MOR::Pointf& origin, const MOR::Pointf& vector,
		   bool segment, int32_t W, int32_t H)
{
	Vec out;
	if (!March(S, fetch, ToVec(origin), ToVec(vector), segment, W, H, out))
		return false;
	result = {float(out.x), float(out.y), float(out.z)};
	return true;
}

// Starts loading the height vertices of the cell under (x, y), where a
// later step samples.
auto FetchHeights(const Terrain& t)
{
	return [&t](double x, double y) {
		if (!t.m_heights || t.m_width < 2 || t.m_height < 2 || !(x == x && y == y))
			return;
		const double col = std::clamp(x / Terrain::kCellSize, 0.0, double(t.m_width - 2));
		const double row = std::clamp(y / Terrain::kCellSize, 0.0, double(t.m_height - 2));
		const uint16_t* at = t.m_heights + size_t(row) * size_t(t.m_width) + size_t(col);
		__builtin_prefetch(at);
		__builtin_prefetch(at + t.m_width);
	};
}

auto FetchNothing()
{
	return [](double, double) {};
}

// The four surfaces, sampled at whole world units.
auto HeightSurface(const Terrain& t)
{
	return [&t](int32_t x, int32_t y) { return t.GetHeight({x, y, MOR::nInvalidZ}); };
}

auto WaterSurface(const Terrain& t)
{
	return [&t](int32_t x, int32_t y) {
		const MOR::Point p{x, y, MOR::nInvalidZ};
		return std::max(t.GetHeight(p), t.GetWaterHeight(p));
	};
}

// The nearest height vertex, straight from the array: no interpolation, no
// water.
auto VertexSurface(const Terrain& t, int32_t W, int32_t H)
{
	return [&t, W, H](int32_t x, int32_t y) {
		const int32_t col = int32_t(std::clamp<int64_t>(int64_t(x) + 300, 0, std::max(W - 1, 0)) / Terrain::kCellSize);
		const int32_t row = int32_t(std::clamp<int64_t>(int64_t(y) + 300, 0, std::max(H - 1, 0)) / Terrain::kCellSize);
		return 2 * int32_t(t.m_heights[size_t(std::min(row, t.m_height - 1)) * size_t(t.m_width) +
										size_t(std::min(col, t.m_width - 1))]);
	};
}

auto WalkableSurface()
{
	return [](int32_t x, int32_t y) { return GetWalkableSurfaceZ({x, y, MOR::nInvalidZ}); };
}

} // namespace

bool Terrain::IntersectRay(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
						   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WaterSurface(terrain), FetchHeights(terrain), result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegment(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
							   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WaterSurface(terrain), FetchHeights(terrain), result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								 const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(HeightSurface(terrain), FetchHeights(terrain), result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									 const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(HeightSurface(terrain), FetchHeights(terrain), result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(VertexSurface(terrain, W, H), FetchHeights(terrain), result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(VertexSurface(terrain, W, H), FetchHeights(terrain), result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayWalkable(MOR::Pointf& result, const Terrain&, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WalkableSurface(), FetchNothing(), result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentWalkable(MOR::Pointf& result, const Terrain&, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WalkableSurface(), FetchNothing(), result, origin, vector, true, W, H);
}

bool Terrain::Intersect(const MOR::Pointf& origin, const MOR::Pointf& vector, MOR::Pointf& result, int flags) const
{
	if (!m_heights || m_width < 2 || m_height < 2)
		return false;
	using Operation = bool (*)(MOR::Pointf&, const Terrain&, const MOR::Pointf&, const MOR::Pointf&, int32_t, int32_t);
	static constexpr Operation kOperations[4][2] = {
		{IntersectRayHeight, IntersectSegmentHeight},
		{IntersectRay, IntersectSegment},
		{IntersectRayVertices, IntersectSegmentVertices},
		{IntersectRayWalkable, IntersectSegmentWalkable},
	};
	const int surface = flags & 0x10 ? 3 : flags & 0x4 ? 2 : flags & 0x1 ? 1 : 0;
	return kOperations[surface][flags & 0x8 ? 1 : 0](result, *this, origin, vector, m_worldWidth, m_worldHeight);
}

int Terrain::TraceSegment(const MOR::Point& start, const MOR::Point& dir, MOR::Point& hit, int flags) const
{
	const MOR::Pointf origin{float(start.x), float(start.y), float(start.z)};
	const MOR::Pointf vector{float(dir.x), float(dir.y), float(dir.z)};
	MOR::Pointf out;
	if (!Intersect(origin, vector, out, flags))
		return 0;
	hit = {int32_t(out.x), int32_t(out.y), int32_t(out.z)};
	return 1;
}

} // namespace VEX

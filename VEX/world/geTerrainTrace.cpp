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

// One halving of the segment A..B that holds the crossing. Which half holds
// it is a coin toss at every halving; the compiler may still branch on the
// selects, but a mask built by hand measured no faster.
template <class Below>
inline __attribute__((always_inline)) void Halve(Below below, Vec& A, Vec& B)
{
	const Vec M = (A + B) * 0.5;
	const bool under = below(M);
	A = Select(under, A, M);
	B = Select(under, M, B);
}

// Two halvings at once: both midpoints the second could take are sampled
// beside the first, so no sample waits on another's outcome. The midpoints
// chosen are those of two Halve calls.
template <class Below>
inline __attribute__((always_inline)) void Halve2(Below below, Vec& A, Vec& B)
{
	const Vec M = (A + B) * 0.5;
	const Vec L = (A + M) * 0.5, R = (M + B) * 0.5;
	const bool under = below(M), underL = below(L), underR = below(R);
	const Vec A1 = Select(under, A, M), B1 = Select(under, M, B), M1 = Select(under, L, R);
	const bool under1 = under ? underL : underR;
	A = Select(under1, A1, M1);
	B = Select(under1, M1, B1);
}

// The bisection on a surface read from the terrain's arrays: halvings in
// pairs.
template <class Surface>
void Bisect(const Surface& S, Vec& A, Vec& B, int halvings)
{
	auto below = [&](const Vec& p) __attribute__((always_inline)) { return S(Unit(p.x), Unit(p.y)) > p.z; };
	for (; halvings >= 2; halvings -= 2)
		Halve2(below, A, B);
	if (halvings)
		Halve(below, A, B);
}

// The four surfaces, sampled at whole world units.
struct HeightSurface {
	const Terrain& t;
	int32_t operator()(int32_t x, int32_t y) const { return GetTerrainHeightUnbranched(t, x, y); }
	// The same for points in the map, off its first unit and its last
	// vertex, where GetHeight clamps nothing.
	double InnerEnd(bool row) const { return double(Terrain::kCellSize) * ((row ? t.m_height : t.m_width) - 1); }
	int32_t Inner(int32_t x, int32_t y) const
	{
		const uint32_t cx = uint32_t(x) / 600, cy = uint32_t(y) / 600;
		const int32_t fx = x - int32_t(cx) * 600, fy = y - int32_t(cy) * 600;
		const uint16_t* row = t.m_heights + cy * uint32_t(t.m_width) + cx;
		const int32_t w = t.m_width;
		return int32_t(uint32_t(detail::CornerSum(fx, fy, row[0], row[1], row[w], row[w + 1])) / 600) * 2;
	}
};

struct WaterSurface {
	const Terrain& t;
	int32_t operator()(int32_t x, int32_t y) const
	{
		return std::max(GetTerrainHeightUnbranched(t, x, y), t.GetWaterHeight({x, y, MOR::nInvalidZ}));
	}
};

// The nearest height vertex, straight from the array: no interpolation, no
// water.
struct VertexSurface {
	const Terrain& t;
	int32_t W, H;
	int32_t operator()(int32_t x, int32_t y) const
	{
		const int32_t col = int32_t(std::clamp<int64_t>(int64_t(x) + 300, 0, std::max(W - 1, 0)) / Terrain::kCellSize);
		const int32_t row = int32_t(std::clamp<int64_t>(int64_t(y) + 300, 0, std::max(H - 1, 0)) / Terrain::kCellSize);
		return 2 * int32_t(t.m_heights[size_t(std::min(row, t.m_height - 1)) * size_t(t.m_width) +
										size_t(std::min(col, t.m_width - 1))]);
	}
};

struct WalkableSurface {
	int32_t operator()(int32_t x, int32_t y) const { return GetWalkableSurfaceZ({x, y, MOR::nInvalidZ}); }
};

// A call per sample, under the walkable lock: no sample beyond those needed.
void Bisect(const WalkableSurface& S, Vec& A, Vec& B, int halvings)
{
	auto below = [&](const Vec& p) { return S(Unit(p.x), Unit(p.y)) > p.z; };
	for (; halvings > 0; --halvings)
		Halve(below, A, B);
}

// The column (or row) of cells that GetHeight reads for a coordinate.
inline int32_t CellOf(int32_t u, int32_t last)
{
	return std::min((u < 1 ? 0 : u) / 600, last);
}

// The least corner sum (detail::CornerSum) whose height, 2 (sum / 600),
// lies above z: the bisection's test without a division.
inline int32_t LeastSumAbove(double z)
{
	if (z < 0)
		return 0;
	if (!(z < 131070)) // above every height, or NaN
		return INT32_MAX;
	return 600 * (int32_t(z) / 2 + 1);
}

// Once both ends lie in one cell, so does every midpoint: its corners stay
// in registers, and the sample is compared with z as an integer sum, with
// no division. The heights are GetHeight's, step for step.
void Bisect(const HeightSurface& S, Vec& A, Vec& B, int halvings)
{
	const Terrain& t = S.t;
	const int32_t lastX = t.m_width - 2, lastY = t.m_height - 2;
	auto below = [&](const Vec& p) __attribute__((always_inline)) { return S(Unit(p.x), Unit(p.y)) > p.z; };
	int32_t cx, cy;
	for (;; --halvings) {
		if (halvings <= 0)
			return;
		cx = CellOf(Unit(A.x), lastX), cy = CellOf(Unit(A.y), lastY);
		if (cx == CellOf(Unit(B.x), lastX) && cy == CellOf(Unit(B.y), lastY))
			break;
		Halve(below, A, B);
	}
	const int32_t w = t.m_width, x0 = cx * 600, y0 = cy * 600;
	const uint16_t* row = t.m_heights + cy * w + cx;
	const int32_t v00 = row[0], v10 = row[1], v01 = row[w], v11 = row[w + 1];
	auto belowInCell = [&](const Vec& p) __attribute__((always_inline)) {
		const int32_t ux = Unit(p.x), uy = Unit(p.y);
		const int32_t fx = std::min((ux < 1 ? 0 : ux) - x0, 600), fy = std::min((uy < 1 ? 0 : uy) - y0, 600);
		return detail::CornerSum(fx, fy, v00, v10, v01, v11) >= LeastSumAbove(p.z);
	};
	for (; halvings >= 2; halvings -= 2)
		Halve2(belowInCell, A, B);
	if (halvings)
		Halve(belowInCell, A, B);
}

template <class Surface>
bool March(const Surface& S, const Vec& O, const Vec& D, bool segment, double W, double H, Vec& out)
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
	Vec P = O, A, B;
	double i = 0, i1 = 0;
	// Out of the ground first, then on to the step that ends under it.
	auto steps = [&](auto below) __attribute__((always_inline)) {
		while (below(P, false) && i < n)
			P = P + V, ++i;
		if (i >= n)
			return false;
		i1 = i;
		for (;;) {
			A = P;
			P = segment && i + 1 >= n ? E0 : P + V;
			++i;
			if (below(P, true)) {
				B = P;
				return true;
			}
			if (i >= n)
				return false;
		}
	};
	bool crossed;
	if constexpr (requires { S.Inner(0, 0); }) {
		// The steps' coordinates run from O's to the last step's one way, so
		// when both ends (and the segment's end) keep a unit inside the map,
		// every step samples without clamps; the margin dwarfs the rounding
		// of 16384 additions.
		auto inside = [&](double o, double v, double e, double end) {
			const double last = o + v * n, lo = 2, hi = end - 2; // NaN fails
			return o >= lo && o <= hi && last >= lo && last <= hi && e >= lo && e <= hi;
		};
		if (inside(O.x, V.x, segment ? E0.x : O.x, S.InnerEnd(false)) &&
			inside(O.y, V.y, segment ? E0.y : O.y, S.InnerEnd(true)))
			crossed = steps([&](const Vec& p, bool inclusive) __attribute__((always_inline)) {
				const double s = S.Inner(int32_t(p.x), int32_t(p.y));
				return inclusive ? s >= p.z : s > p.z;
			});
		else
			crossed = steps(below);
	} else {
		crossed = steps(below);
	}
	if (!crossed)
		return false;
	const Vec E = i1 * s > L ? O + V * (i1 + 1) : E0;
	if (i * s > L && below(E, false))
		B = E, A = O, t = L;
	int halvings = 0;
	for (; t > 0.05; t *= 0.5)
		++halvings;
	Bisect(S, A, B, halvings);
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

template <class Surface>
bool Trace(const Surface& S, MOR::Pointf& result, const MOR::Pointf& origin, const MOR::Pointf& vector,
		   bool segment, int32_t W, int32_t H)
{
	Vec out;
	if (!March(S, ToVec(origin), ToVec(vector), segment, W, H, out))
		return false;
	result = {float(out.x), float(out.y), float(out.z)};
	return true;
}

} // namespace

bool Terrain::IntersectRay(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
						   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WaterSurface{terrain}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegment(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
							   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WaterSurface{terrain}, result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								 const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(HeightSurface{terrain}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									 const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(HeightSurface{terrain}, result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(VertexSurface{terrain, W, H}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(VertexSurface{terrain, W, H}, result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayWalkable(MOR::Pointf& result, const Terrain&, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WalkableSurface{}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentWalkable(MOR::Pointf& result, const Terrain&, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WalkableSurface{}, result, origin, vector, true, W, H);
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

#include "VEX/collision/geObstacleSweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MOR/math/crBox.h"
#include "MOR/math/crGeometry.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/appConsole.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"

extern "C" {
#include <lua.h>
}

namespace VEX {

using MOR::Box;
using MOR::Point;

namespace {

Vec2f operator+(Vec2f a, Vec2f b) { return {a.x + b.x, a.y + b.y}; }
Vec2f operator-(Vec2f a, Vec2f b) { return {a.x - b.x, a.y - b.y}; }
Vec2f operator*(Vec2f a, float k) { return {a.x * k, a.y * k}; }
float Len(Vec2f v) { return float(std::sqrt(double(v.x) * v.x + double(v.y) * v.y)); }
float Dist(Vec2f a, Vec2f b) { return Len(a - b); }

bool EmptyBox(const Box& box) { return box.min.x >= box.max.x || box.min.y >= box.max.y; }

// Moves end toward start to the given remaining distance along start->end.
Vec2f Along(Vec2f start, Vec2f unit, float distance) { return start + unit * distance; }

} // namespace

// --- Prefilters ---------------------------------------------------------------------------------

bool ObstacleCircle::OverlapsBox(const Box& box) const
{
	if (EmptyBox(box))
		return false;
	const int32_t x0 = int32_t(x - radius), x1 = int32_t(x + radius);
	const int32_t y0 = int32_t(y - radius), y1 = int32_t(y + radius);
	if (x0 >= x1 || y0 >= y1)
		return false;
	return x0 < box.max.x && x1 > box.min.x && y0 < box.max.y && y1 > box.min.y;
}

bool ObstacleTriangle::OverlapsBox(const Box& box) const
{
	if (EmptyBox(box))
		return false;
	const int32_t x0 = int32_t(std::min({a.x, b.x, c.x})) - 1, x1 = int32_t(std::max({a.x, b.x, c.x})) + 1;
	const int32_t y0 = int32_t(std::min({a.y, b.y, c.y})) - 1, y1 = int32_t(std::max({a.y, b.y, c.y})) + 1;
	return x0 < box.max.x && x1 > box.min.x && y0 < box.max.y && y1 > box.min.y;
}

// --- Primitives ---------------------------------------------------------------------------------

float DistPointSegment2D(Vec2f p, Vec2f a, Vec2f b)
{
	const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
	const double px = double(p.x) - a.x, py = double(p.y) - a.y;
	const double h = px * ex + py * ey, l2 = ex * ex + ey * ey;
	if (h <= 0)
		return float(std::sqrt(px * px + py * py));
	if (h > l2) {
		const double qx = double(p.x) - b.x, qy = double(p.y) - b.y;
		return float(std::sqrt(qx * qx + qy * qy));
	}
	const double dx = px - ex * h / l2, dy = py - ey * h / l2;
	return float(std::sqrt(dx * dx + dy * dy));
}

bool IntersectLineCircle2D(Vec2f p, Vec2f q, Vec2f c, float radius, Vec2f& i1, Vec2f& i2)
{
	const double dx = double(q.x) - p.x, dy = double(q.y) - p.y;
	const double l2 = dx * dx + dy * dy;
	const double D = (double(p.x) - c.x) * (double(q.y) - c.y) - (double(q.x) - c.x) * (double(p.y) - c.y);
	const double disc = double(radius) * radius * l2 - D * D;
	if (disc <= 0)
		return false;
	const double m = std::sqrt(disc), sgn = dy > 0 ? 1.0 : -1.0;
	i1 = {float(c.x + (D * dy + sgn * dx * m) / l2), float(c.y + (-D * dx + std::fabs(dy) * m) / l2)};
	i2 = {float(c.x + (D * dy - sgn * dx * m) / l2), float(c.y + (-D * dx - std::fabs(dy) * m) / l2)};
	return true;
}

bool IntersectSegments2D(Vec2f p, Vec2f& q, Vec2f a, Vec2f b)
{
	const Vec2f r = q - p, s = b - a;
	const float den = s.x * r.y - s.y * r.x;
	if (den == 0)
		return false;
	const float t = ((a.y - p.y) * r.x - (a.x - p.x) * r.y) / den;
	const float u = ((a.y - p.y) * s.x - (a.x - p.x) * s.y) / den;
	auto within = [](float v) { return double(v) >= -0.001 && double(v) <= 1.001; };
	if (!within(t) || !within(u))
		return false;
	q = a + s * t;
	return true;
}

// --- Sweeps -------------------------------------------------------------------------------------

bool SweepCircleCircle2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, const ObstacleCircle& circle)
{
	const Vec2f centre{circle.x, circle.y};
	const float R = r + circle.radius;
	if (Dist(end, centre) > R)
		return false;
	Vec2f i1, i2;
	if (IntersectLineCircle2D(start, end, centre, R, i1, i2))
		end = Dist(i2, start) < Dist(i1, start) ? i2 : i1;
	dir = {centre.y - end.y, end.x - centre.x};
	return true;
}

bool SweepCirclePoint2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, Vec2f vertex)
{
	Vec2f i[2];
	if (!IntersectLineCircle2D(start, end, vertex, r, i[0], i[1]))
		return false;
	const float x0 = std::min(start.x, end.x), x1 = std::max(start.x, end.x);
	const float y0 = std::min(start.y, end.y), y1 = std::max(start.y, end.y);
	const Vec2f* best = nullptr;
	for (const Vec2f& p : i)
		if (p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && (!best || Dist(p, start) < Dist(*best, start)))
			best = &p;
	if (!best)
		return false;
	end = *best;
	const float d = Dist(end, start);
	if (d > 10) {
		// Back off in steps while the vertex still crowds the mover; too
		// little room left means no move at all.
		const Vec2f unit = (end - start) * (1 / d);
		float left = d;
		while (Dist(end, vertex) < r + 5 && left > 10) {
			left -= 10;
			end = Along(start, unit, left);
		}
		if (left < 10)
			end = start;
	}
	dir = {vertex.y - end.y, end.x - vertex.x};
	return true;
}

bool SweepCircleEdge2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, Vec2f a, Vec2f b)
{
	const float length = Dist(a, b);
	const Vec2f n = length > 0 ? Vec2f{(b.y - a.y) / length * r, -(b.x - a.x) / length * r} : Vec2f{};
	bool hit = IntersectSegments2D(start, end, a + n, b + n);
	hit = IntersectSegments2D(start, end, a - n, b - n) || hit;
	if (DistPointSegment2D(end, a, b) < r + 1) {
		hit = true;
		float left = Dist(end, start);
		if (left > 10) {
			const Vec2f unit = (end - start) * (1 / left);
			while (left > 10 && DistPointSegment2D(end, a, b) < r + 1) {
				left -= 10;
				end = Along(start, unit, left);
			}
		}
		if (left <= 10)
			end = start;
	}
	if (hit)
		dir = {a.x - b.x, a.y - b.y};
	return hit;
}

namespace {

// The band a sweep can still meet triangles in, around the line of the move:
// the point and edge tests meet a triangle only within r + 1 of the path from
// start to the current end, or where the path crosses an edge offset by r,
// and a crossing counts a thousandth of the edge's and the path's lengths past
// their ends. A triangle lying wholly beside the line, behind the start or
// past the current end, farther out than that with room to spare for
// rounding, is met by none of the six tests, so it is passed over without
// changing anything. Without a direction (no move) nothing is passed over.
class SweepBand {
public:
	SweepBand(Vec2f start, Vec2f end, float r) : m_start(start)
	{
		const double dx = double(end.x) - start.x, dy = double(end.y) - start.y;
		const double length = std::sqrt(dx * dx + dy * dy);
		m_on = length >= 1 && std::isfinite(length) && std::isfinite(r);
		if (!m_on)
			return;
		m_ux = float(dx / length), m_uy = float(dy / length);
		m_r = std::fabs(r) * 1.001f + 32;
		m_length = m_ahead = float(length);
		m_reach = m_r + 0.003f * m_length;
	}

	// After a hit: the end the next triangles are measured against (a
	// crossing may have carried it a little past the old one).
	void Shorten(Vec2f start, Vec2f end)
	{
		if (!m_on)
			return;
		m_ahead = std::max(0.0f, (end.x - start.x) * m_ux + (end.y - start.y) * m_uy);
		m_reach = m_r + 0.003f * std::max(m_length, m_ahead);
	}

	bool Misses(const ObstacleTriangle& t) const
	{
		const Vec2f corners[3] = {t.a, t.b, t.c};
		return Misses(corners);
	}
	// Every triangle of the run lies in its box: its reach along and across
	// the move lies within the box's.
	bool Misses(const ObstacleRun& run) const
	{
		const Vec2f corners[4] = {run.lo, {run.hi.x, run.lo.y}, {run.lo.x, run.hi.y}, run.hi};
		return Misses(corners);
	}

private:
	template <size_t N>
	bool Misses(const Vec2f (&corners)[N]) const
	{
		if (!m_on)
			return false;
		// Along the move and across it.
		float tLo = INFINITY, tHi = -INFINITY, dLo = INFINITY, dHi = -INFINITY;
		for (const Vec2f& p : corners) {
			const float x = p.x - m_start.x, y = p.y - m_start.y;
			const float t = x * m_ux + y * m_uy, d = y * m_ux - x * m_uy;
			tLo = std::min(tLo, t), tHi = std::max(tHi, t), dLo = std::min(dLo, d), dHi = std::max(dHi, d);
		}
		const float reach = m_reach + 0.003f * ((tHi - tLo) + (dHi - dLo));
		return dLo > reach || dHi < -reach || tHi < -reach || tLo > m_ahead + reach;
	}

	Vec2f m_start;
	float m_ux = 0, m_uy = 0, m_r = 0, m_length = 0, m_reach = 0, m_ahead = 0;
	bool m_on = false;
};

// Calls test(i) for each triangle index in order, passing over the runs
// skip(run) answers true for, until test answers false.
template <class Skip, class Test>
void ForEachTriangle(size_t count, const ObstacleRuns* runs, Skip skip, Test test)
{
	size_t i = 0;
	if (runs)
		for (const ObstacleRun& run : *runs) {
			const size_t begin = std::min<size_t>(std::max<size_t>(run.begin, i), count);
			const size_t end = std::min<size_t>(run.end, count);
			if (end <= begin)
				continue;
			for (; i < begin; ++i)
				if (!test(i))
					return;
			if (skip(run))
				i = end;
			else
				for (; i < end; ++i)
					if (!test(i))
						return;
		}
	for (; i < count; ++i)
		if (!test(i))
			return;
}

} // namespace

bool SweepCircle2D(Vec2f start, float r, Vec2f& end, Vec2f& dir, int32_t& triangle, int32_t& circle,
				   const ObstacleTriangles& triangles, const ObstacleCircles& circles, const ObstacleRuns* runs)
{
	triangle = circle = -1;
	const int32_t k = int32_t(r) + 2;
	const Box box{{int32_t(std::min(start.x, end.x)) - k, int32_t(std::min(start.y, end.y)) - k, MOR::nInvalidZ},
				  {int32_t(std::max(start.x, end.x)) + k, int32_t(std::max(start.y, end.y)) + k, MOR::nInvalidZ}};
	SweepBand band(start, end, r);
	bool any = false;
	ForEachTriangle(
		triangles.size(), runs, [&](const ObstacleRun& run) { return band.Misses(run); },
		[&](size_t i) {
			const ObstacleTriangle& t = triangles[i];
			if (band.Misses(t) || !t.OverlapsBox(box))
				return true;
			bool hit = SweepCirclePoint2D(start, r, end, dir, t.a);
			hit = SweepCirclePoint2D(start, r, end, dir, t.b) || hit;
			hit = SweepCirclePoint2D(start, r, end, dir, t.c) || hit;
			hit = SweepCircleEdge2D(start, r, end, dir, t.a, t.b) || hit;
			hit = SweepCircleEdge2D(start, r, end, dir, t.a, t.c) || hit;
			hit = SweepCircleEdge2D(start, r, end, dir, t.b, t.c) || hit;
			if (hit) {
				triangle = int32_t(i), circle = -1, any = true;
				band.Shorten(start, end);
			}
			return true;
		});
	for (size_t j = 0; j < circles.size(); ++j) {
		if (!circles[j].OverlapsBox(box) || !SweepCircleCircle2D(start, r, end, dir, circles[j]))
			continue;
		triangle = -1, circle = int32_t(j), any = true;
		const float d = Dist(end, start);
		if (d <= 1) {
			end = start;
			return true;
		}
		end = start + (end - start) * ((d - 1) / d);
	}
	return any;
}

void ShrinkOverlappingCircles(ObstacleCircles& circles, Vec2f start, float r)
{
	for (ObstacleCircle& c : circles) {
		const float d = Dist(start, {c.x, c.y});
		if (d < r + c.radius)
			c.radius = std::max(0.0f, d - r - 0.001f);
	}
}

bool IsPositionFree2D(Vec2f p, float r, const ObstacleTriangles& triangles, const ObstacleRuns* runs)
{
	// A triangle within r of p, or around it, has its corners' box within r
	// of p (with room to spare for rounding).
	const float reach = std::isfinite(r) ? std::fabs(r) * 1.001f + 4 : INFINITY;
	const auto away = [&](const ObstacleRun& run) {
		return p.x < run.lo.x - reach || p.x > run.hi.x + reach || p.y < run.lo.y - reach || p.y > run.hi.y + reach;
	};
	bool free = true;
	ForEachTriangle(triangles.size(), runs, away, [&](size_t i) {
		const ObstacleTriangle& t = triangles[i];
		if (DistPointSegment2D(p, t.a, t.b) < r || DistPointSegment2D(p, t.a, t.c) < r ||
			DistPointSegment2D(p, t.b, t.c) < r)
			return free = false;
		auto same = [](Vec2f u, Vec2f v) { return u.x == v.x && u.y == v.y; };
		if (same(t.a, t.b) || same(t.a, t.c) || same(t.b, t.c))
			return true;
		if (MOR::IsInsideTriangle({p.x, p.y, 0}, {t.a.x, t.a.y, 0}, {t.b.x, t.b.y, 0}, {t.c.x, t.c.y, 0}))
			return free = false;
		return true;
	});
	return free;
}

// --- Gathering ----------------------------------------------------------------------------------

namespace {

uint64_t SquaredLength(const Point& u, const Point& v)
{
	const int64_t dx = int64_t(u.x) - v.x, dy = int64_t(u.y) - v.y;
	return uint64_t(dx * dx + dy * dy);
}

// MOR::ISqrt64 without the call for lengths below 65536: there it is the
// double's root.
inline int64_t RootOf(uint64_t d2)
{
	return d2 <= UINT32_MAX ? int64_t(std::sqrt(double(d2))) : int64_t(MOR::ISqrt64(d2));
}

Point Midpoint(const Point& u, const Point& v)
{
	const int32_t z = u.IsValidZ() && v.IsValidZ() ? int32_t((int64_t(u.z) + v.z) / 2) : MOR::nInvalidZ;
	return {int32_t((int64_t(u.x) + v.x) / 2), int32_t((int64_t(u.y) + v.y) / 2), z};
}

Vec2f Tenths(const Point& p) { return {float(p.x) * 10.0f, float(p.y) * 10.0f}; }

// The local box of the object's current state, grown by its box colliders;
// empty without the state.
Box StateMeshBox(const Entity& entity, int32_t state)
{
	if (!entity.GetState(state, true))
		return Box{};
	const Entity::Mesh* mesh = entity.GetStateMesh(state);
	if (!mesh)
		return Box{};
	Box box = mesh->m_box;
	if (mesh->HasBoxCollider())
		entity.ExtendBoxByColliders(box);
	return box;
}

void PrintFilterError(lua_State* L)
{
	const int type = lua_type(L, -1);
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		ConsolePrintAndLog(lua_tostring(L, -1));
	else {
		char text[64];
		std::snprintf(text, sizeof text, "(error object is a %s value)", lua_typename(L, type));
		ConsolePrintAndLog(text);
	}
}

// Whether the script filter accepts the object (no filter accepts all).
bool FilterAccepts(ObstacleGather& g, GameObject* object)
{
	if (!g.filter || !g.L)
		return true;
	lua_State* L = g.L;
	lua_pushvalue(L, g.filter);
	PushCObject(L, object);
	if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
		PrintFilterError(L);
		lua_pop(L, 1);
		return false;
	}
	const bool accepted = lua_toboolean(L, -1) != 0;
	lua_pop(L, 1);
	return accepted;
}

} // namespace

namespace {

// Triangles are split at the middle of their longest edge while it is longer
// than this, up to this many levels. Edges are measured by integer lengths,
// the roots of their squares; the squares are carried, and a length above
// 150 is a square of at least 151².
constexpr int64_t kSplitLength = 150;
constexpr uint64_t kSplitSquare = uint64_t(kSplitLength + 1) * (kSplitLength + 1);
constexpr int32_t kSplitDepth = 6;

bool InSlab(int64_t h) { return h >= kSlabBottom && h <= kSlabTop; }

// A corner of a triangle being cut, with its height above the terrain.
struct SlabCorner {
	Point p;
	int32_t h;
};

int32_t HeightAbove(const Terrain* terrain, const Point& p)
{
	if (!p.IsValidZ())
		return 0;
	return terrain ? p.z - terrain->GetHeight(p) : p.z;
}

// Written in place: a record built aside and copied in would be read back
// before its stores have landed.
void Emit(Vec2f a, Vec2f b, Vec2f c, GameObject* object, ObstacleTriangles& out)
{
	ObstacleTriangle& t = out.emplace_back();
	t.a = a, t.b = b, t.c = c;
	t.object = object;
}
void Emit(const Point& a, const Point& b, const Point& c, GameObject* object, ObstacleTriangles& out)
{
	Emit(Tenths(a), Tenths(b), Tenths(c), object, out);
}

// A corner with its emitted form, converted once for every piece that
// shares it.
struct TenthsCorner {
	Point p;
	Vec2f t;
};
TenthsCorner WithTenths(const Point& p) { return {p, Tenths(p)}; }

// Which of the edges ab, ac, bc (0, 1, 2), given by their squares, is the
// longest by integer length, ties going to the first. Its length is the root
// r of the largest square m, and an edge shares it when its square is at
// least r²; one short of m by at least 2·sqrt(m) (d² >= 4m) cannot, which
// settles nearly every split without the root.
int LongestEdge(uint64_t ab, uint64_t ac, uint64_t bc)
{
	const uint64_t m = std::max({ab, ac, bc});
	if (m > UINT32_MAX) {
		// Lengths from 65536 on are rounded roots: compared as they are.
		const int64_t lab = RootOf(ab), lac = RootOf(ac), lbc = RootOf(bc);
		const int64_t longest = std::max({lab, lac, lbc});
		return lab == longest ? 0 : lac == longest ? 1 : 2;
	}
	auto shorter = [m](uint64_t e) {
		const uint64_t d = m - e;
		return d > UINT32_MAX || d * d >= 4 * m;
	};
	if (ab == m)
		return 0;
	if (ac == m ? shorter(ab) : shorter(ab) && shorter(ac))
		return ac == m ? 1 : 2;
	const uint64_t r = uint64_t(std::sqrt(double(m)));
	return ab >= r * r ? 0 : ac >= r * r ? 1 : 2;
}

// Which corners the split of a triangle with edges ab, ac, bc (squares)
// joins: the longest edge runs from u to w, and the far corner keeps both
// halves. farU and farW are the kept edges' squares.
struct SplitChoice {
	int u, w, far;
	uint64_t farU, farW;
};
SplitChoice ChooseSplit(uint64_t ab, uint64_t ac, uint64_t bc)
{
	switch (LongestEdge(ab, ac, bc)) {
	case 0:
		return {0, 1, 2, ac, bc};
	case 1:
		return {0, 2, 1, ab, bc};
	default:
		return {1, 2, 0, ab, ac};
	}
}

// The splits of Slice for a triangle every point of which lies in the slab:
// the pieces are the same, without heights. At the last level the halves are
// emitted from here, while the middle corner is at hand.
void SplitInsideSlab(const TenthsCorner& a, const TenthsCorner& b, const TenthsCorner& c, uint64_t ab, uint64_t ac,
					 uint64_t bc, int32_t depth, GameObject* object, ObstacleTriangles& out)
{
	if (depth >= kSplitDepth || std::max({ab, ac, bc}) < kSplitSquare) {
		Emit(a.t, b.t, c.t, object, out);
		return;
	}
	const TenthsCorner* v[3] = {&a, &b, &c};
	const SplitChoice s = ChooseSplit(ab, ac, bc);
	const TenthsCorner &u = *v[s.u], &w = *v[s.w], &far = *v[s.far];
	const TenthsCorner m = WithTenths(Midpoint(u.p, w.p));
	if (depth + 1 >= kSplitDepth) {
		Emit(far.t, m.t, u.t, object, out);
		Emit(far.t, m.t, w.t, object, out);
		return;
	}
	const uint64_t farM = SquaredLength(far.p, m.p);
	SplitInsideSlab(far, m, u, farM, s.farU, SquaredLength(m.p, u.p), depth + 1, object, out);
	SplitInsideSlab(far, m, w, farM, s.farW, SquaredLength(m.p, w.p), depth + 1, object, out);
}

// The heights Terrain::GetHeight can give within the box: the extremes of
// the vertices of the cells it interpolates there. False when that takes
// more than a few vertices.
bool TerrainHeightRange(const Terrain& terrain, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t& lo,
						int32_t& hi)
{
	const int32_t w = terrain.m_width, h = terrain.m_height;
	if (w < 2 || h < 2 || !terrain.m_heights)
		return false;
	// The cell GetHeight picks for a coordinate, in its own clamping.
	auto cell = [](int32_t v, int32_t n) { return std::min((v < 1 ? 0 : v) / Terrain::kCellSize, n - 2); };
	const int32_t i0 = cell(x0, w), i1 = cell(x1, w) + 1, j0 = cell(y0, h), j1 = cell(y1, h) + 1;
	if (int64_t(i1 - i0 + 1) * (j1 - j0 + 1) > 64)
		return false;
	uint32_t low = 0xFFFF, high = 0;
	for (int32_t j = j0; j <= j1; ++j)
		for (int32_t i = i0; i <= i1; ++i) {
			const uint32_t v = terrain.m_heights[j * w + i];
			low = std::min(low, v), high = std::max(high, v);
		}
	lo = int32_t(low) * 2, hi = int32_t(high) * 2;
	return true;
}

// Whether every point of the triangle, and so every corner its splits make,
// lies in the slab. Split corners stay within the corners' box and between
// their heights, and a corner without z counts as height 0.
bool WholeTriangleInSlab(const Terrain& terrain, const SlabCorner& a, const SlabCorner& b, const SlabCorner& c)
{
	int64_t zLo = INT64_MAX, zHi = INT64_MIN;
	for (const SlabCorner* k : {&a, &b, &c})
		if (k->p.IsValidZ())
			zLo = std::min<int64_t>(zLo, k->p.z), zHi = std::max<int64_t>(zHi, k->p.z);
	if (zLo > zHi)
		return true;
	int32_t lo, hi;
	if (!TerrainHeightRange(terrain, std::min({a.p.x, b.p.x, c.p.x}), std::min({a.p.y, b.p.y, c.p.y}),
							std::max({a.p.x, b.p.x, c.p.x}), std::max({a.p.y, b.p.y, c.p.y}), lo, hi))
		return false;
	return InSlab(zLo - hi) && InSlab(zHi - lo);
}

// The cut of SliceTriangleToSlab with each corner's height and each edge's
// square (ab, ac, bc) carried down: a split computes them only for the new
// middle corner and its edges, and the squares only when they can split
// again. Without a terrain the heights are the z values, so a triangle whose
// corners lie in the slab lies in it whole and is split without heights.
void Slice(const SlabCorner& a, const SlabCorner& b, const SlabCorner& c, uint64_t ab, uint64_t ac, uint64_t bc,
		   int32_t depth, const Terrain* terrain, GameObject* object, ObstacleTriangles& out)
{
	const int32_t h[3] = {a.h, b.h, c.h};
	if ((h[0] > kSlabTop && h[1] > kSlabTop && h[2] > kSlabTop) ||
		(h[0] < kSlabBottom && h[1] < kSlabBottom && h[2] < kSlabBottom))
		return;
	const bool inside = InSlab(h[0]) && InSlab(h[1]) && InSlab(h[2]);
	if (inside && !terrain) {
		SplitInsideSlab(WithTenths(a.p), WithTenths(b.p), WithTenths(c.p), ab, ac, bc, depth, object, out);
		return;
	}
	if (depth < kSplitDepth && std::max({ab, ac, bc}) >= kSplitSquare) {
		const SlabCorner* k[3] = {&a, &b, &c};
		const SplitChoice s = ChooseSplit(ab, ac, bc);
		const SlabCorner &u = *k[s.u], &w = *k[s.w], &far = *k[s.far];
		SlabCorner m{Midpoint(u.p, w.p), 0};
		m.h = HeightAbove(terrain, m.p);
		uint64_t farM = 0, mu = 0, mw = 0;
		if (depth + 1 < kSplitDepth)
			farM = SquaredLength(far.p, m.p), mu = SquaredLength(m.p, u.p), mw = SquaredLength(m.p, w.p);
		Slice(far, m, u, farM, s.farU, mu, depth + 1, terrain, object, out);
		Slice(far, m, w, farM, s.farW, mw, depth + 1, terrain, object, out);
		return;
	}
	if (inside) {
		Emit(a.p, b.p, c.p, object, out);
		return;
	}
	const Point* v[3] = {&a.p, &b.p, &c.p};
	Point poly[6];
	int n = 0;
	auto cut = [&](int i, int j, int32_t level) {
		const double t = double(level - h[i]) / double(h[j] - h[i]);
		poly[n++] = {int32_t(v[i]->x + (double(v[j]->x) - v[i]->x) * t),
					 int32_t(v[i]->y + (double(v[j]->y) - v[i]->y) * t), MOR::nInvalidZ};
	};
	for (int i = 0; i < 3; ++i) {
		const int prev = (i + 2) % 3, next = (i + 1) % 3;
		if (InSlab(h[i]))
			poly[n++] = *v[i];
		else
			for (int j : {prev, next}) {
				if (h[i] < kSlabBottom && h[j] > kSlabBottom)
					cut(i, j, kSlabBottom);
				else if (h[i] > kSlabTop && h[j] < kSlabTop)
					cut(i, j, kSlabTop);
			}
	}
	for (int i = 2; i < n; ++i)
		Emit(poly[0], poly[i - 1], poly[i], object, out);
}

} // namespace

void SliceTriangleToSlab(const Point& a, const Point& b, const Point& c, int32_t depth, GameObject* object,
						 ObstacleTriangles& out)
{
	const Terrain* terrain = GetTerrain();
	const SlabCorner ka{a, HeightAbove(terrain, a)}, kb{b, HeightAbove(terrain, b)}, kc{c, HeightAbove(terrain, c)};
	uint64_t ab = 0, ac = 0, bc = 0;
	if (depth < kSplitDepth)
		ab = SquaredLength(a, b), ac = SquaredLength(a, c), bc = SquaredLength(b, c);
	// The terrain under a triangle may rise between its corners: it is split
	// without heights only when the terrain's range there keeps it whole in
	// the slab.
	if (terrain && WholeTriangleInSlab(*terrain, ka, kb, kc))
		SplitInsideSlab(WithTenths(a), WithTenths(b), WithTenths(c), ab, ac, bc, depth, object, out);
	else
		Slice(ka, kb, kc, ab, ac, bc, depth, terrain, object, out);
}

EEnumerationStatus CollectObjectObstacles(GameObject* object, ObstacleGather& g)
{
	const Entity* entity = object->GetEntity();
	if (!entity)
		return esContinue;
	const int32_t time = object->GetObjectTime();
	Box world;
	object->GetRelativeBox(world, StateMeshBox(*entity, int32_t(object->GetState())), time, false);
	if (g.triangles && world.Intersect2D(g.box) != MOR::irOutside) {
		const size_t first = g.triangles->size();
		// Every piece of a triangle lies within its corners' box: midpoints
		// and cuts are truncated between two corners' integers.
		int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
		object->EnumSurfaces(
			0,
			[&](const Point& a, const Point& b, const Point& c, uint32_t) {
				x0 = std::min({x0, a.x, b.x, c.x}), x1 = std::max({x1, a.x, b.x, c.x});
				y0 = std::min({y0, a.y, b.y, c.y}), y1 = std::max({y1, a.y, b.y, c.y});
				SliceTriangleToSlab(a, b, c, 0, object, *g.triangles);
				return true;
			},
			false);
		const size_t end = g.triangles->size();
		if (g.runs && end > first && end <= UINT32_MAX)
			g.runs->push_back({uint32_t(first), uint32_t(end), Tenths({x0, y0, 0}), Tenths({x1, y1, 0})});
	}

	if (!g.circles || g.classFilter == MOR::StrID::empty)
		return esContinue;
	const CStaticClass* cls = object->GetStaticClass();
	if (!cls || !cls->IsKindOf({g.classFilter}) || !(cls->m_classFlags & 0x100))
		return esContinue;
	if (!FilterAccepts(g, object))
		return esContinue;
	const Point pos = object->GetVisualPos(time);
	if (pos == g.moverPos)
		return esContinue;
	const int32_t R = object->m_radius;
	const int64_t x0 = int64_t(pos.x) - R, x1 = int64_t(pos.x) + R, y0 = int64_t(pos.y) - R, y1 = int64_t(pos.y) + R;
	if (x0 >= x1 || y0 >= y1 || !(x0 < g.box.max.x && x1 > g.box.min.x && y0 < g.box.max.y && y1 > g.box.min.y))
		return esContinue;
	const Point at = object->GetVisualPos(time);
	g.circles->push_back({float(at.x) * 10.0f, float(at.y) * 10.0f, float(R) * 10.0f, object});
	return esContinue;
}

void AppendTerrainStepSquare(int32_t x0, int32_t y0, const int32_t h[2][2], ObstacleTriangles& triangles)
{
	constexpr int32_t s = Terrain::kCellSize;
	auto steep = [](int32_t u, int32_t v, double limit) { return std::fabs(double(u) - v) > limit; };
	auto corner = [&](int row, int col) { return Vec2f{float(x0 + col * s) * 10.0f, float(y0 + row * s) * 10.0f}; };
	const bool diagonal = steep(h[0][0], h[1][1], 848.4);
	// Split along the (0,0)-(1,1) diagonal.
	if (diagonal || steep(h[0][0], h[1][0], s) || steep(h[1][0], h[1][1], s))
		triangles.push_back({corner(0, 0), corner(1, 1), corner(1, 0), nullptr});
	if (diagonal || steep(h[0][0], h[0][1], s) || steep(h[0][1], h[1][1], s))
		triangles.push_back({corner(0, 0), corner(0, 1), corner(1, 1), nullptr});
}

void CollectTerrainStepObstacles(const Terrain& terrain, const Box& box, ObstacleTriangles& triangles, const Box* done)
{
	constexpr int32_t s = Terrain::kCellSize;
	if (terrain.m_width < 2 || terrain.m_height < 2 || !terrain.m_heights)
		return;
	const int32_t k0 = std::max(0, box.min.x / s), k1 = std::min(terrain.m_width - 1, int32_t((int64_t(box.max.x) + s - 1) / s));
	const int32_t j0 = std::max(0, box.min.y / s), j1 = std::min(terrain.m_height - 1, int32_t((int64_t(box.max.y) + s - 1) / s));
	auto height = [&](int32_t j, int32_t k) {
		const int32_t grid = int32_t(terrain.m_heights[j * terrain.m_width + k]) * 2;
		return std::max(grid, GetWalkableSurfaceZ(Point{k * s, j * s, MOR::nInvalidZ}));
	};
	for (int32_t j = j0; j < j1; ++j)
		for (int32_t k = k0; k < k1; ++k) {
			const int32_t x0 = k * s, y0 = j * s;
			auto takes = [&](const Box& b) {
				return x0 - 1 < b.max.x && x0 + s + 1 > b.min.x && y0 - 1 < b.max.y && y0 + s + 1 > b.min.y;
			};
			if (!takes(box) || (done && takes(*done)))
				continue;
			const int32_t h[2][2] = {{height(j, k), height(j, k + 1)}, {height(j + 1, k), height(j + 1, k + 1)}};
			AppendTerrainStepSquare(x0, y0, h, triangles);
		}
}

void GatherObstaclesAlong(const Point& p0, const Point& p1, int32_t reach, ObstacleGather& gather)
{
	if (!MapGridExists())
		return;
	// Scripts may run in the filter: collect first, gather after. The list's
	// room is kept for the next call; a call made from a filter finds it
	// taken and makes its own.
	static thread_local std::vector<GameObject*> spare;
	std::vector<GameObject*> objects = std::move(spare);
	objects.clear();
	MapEnumSegment(
		{p0, p1, reach},
		[&](GameObject* object) {
			objects.push_back(object);
			return esContinue;
		},
		efAlive | efCollision | efVisible, 0);
	for (GameObject* object : objects)
		if (object->IsAlive())
			CollectObjectObstacles(object, gather);
	spare = std::move(objects);
}

void GatherObstaclesBeyond(const Point& p0, const Point& p1, int32_t reach, const MOR::Capsule& done,
						   ObstacleGather& gather)
{
	if (!MapGridExists())
		return;
	const uint32_t flags = efAlive | efCollision | efVisible;
	std::vector<GameObject*> gathered, objects;
	MapEnumSegment(
		done,
		[&](GameObject* object) {
			gathered.push_back(object);
			return esContinue;
		},
		flags, 0);
	std::sort(gathered.begin(), gathered.end());
	MapEnumSegment(
		{p0, p1, reach},
		[&](GameObject* object) {
			if (!std::binary_search(gathered.begin(), gathered.end(), object))
				objects.push_back(object);
			return esContinue;
		},
		flags, 0);
	for (GameObject* object : objects)
		if (object->IsAlive())
			CollectObjectObstacles(object, gather);
}

} // namespace VEX

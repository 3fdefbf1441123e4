// Contour ribbons: the triangle strips that follow outline polylines, the
// hidden test of their corners and the points along a map border.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/Contour.h"
#include "game/tactics/FadeSets.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Both colours share their low 24 bits and differ in the top byte alone, so a ribbon running from
// a visible to a hidden section changes nothing but that byte.
constexpr uint32_t kContourWhite = 0xFFFFFFFF;
constexpr uint32_t kContourHiddenColour = 0x00FFFFFF;

// Keeps the low 32 bits of the stored value: 0x100000005 gives 5. The detour through unsigned
// types discards the upper half without signed overflow.
int32_t ContourLowInt32(const LuaInt& var) { return int32_t(uint32_t(uint64_t(var.m_value))); }

// a - b with wrapping components; no z when either lacks one.
Point StripDiff(const Point& a, const Point& b)
{
	return {MOR::WrapSub(a.x, b.x), MOR::WrapSub(a.y, b.y),
			a.IsValidZ() && b.IsValidZ() ? MOR::WrapSub(a.z, b.z) : nInvalidZ};
}

// a + d in x and y at a's z.
Point StripSide(const Point& a, const Point& d) { return {MOR::WrapAdd(a.x, d.x), MOR::WrapAdd(a.y, d.y), a.z}; }
Point StripSideBack(const Point& a, const Point& d) { return {MOR::WrapSub(a.x, d.x), MOR::WrapSub(a.y, d.y), a.z}; }

uint64_t StripDistance(const Point& a, const Point& b) { return MOR::ISqrt64(a.Dist2(b)); }

// The half-width normal to the left of a direction; the strip is built for
// axis-parallel segments.
Point StripNormal(int64_t dx, int64_t dy, int32_t w)
{
	// A zero dx and dy lands here too and counts as heading along +x. With w = 100, heading +x
	// gives (0, 50) and heading +y gives (-50, 0); an odd width loses its half unit. The negation
	// is done in 64 bits, so it cannot overflow.
	if (dy == 0)
		return {0, int32_t((dx < 0 ? -int64_t(w) : int64_t(w)) / 2), 0};
	return {int32_t((dy < 0 ? int64_t(w) : -int64_t(w)) / 2), 0, 0};
}

int32_t ContourPositiveAngle(const Point& n)
{
	const int32_t a = MOR::Atan2(n.y, n.x);
	return a < 0 ? a + MOR::nFullTurn : a;
}

// --- Float arcs of the newer fill-in ---------------------------------------------------------

struct ContourVec3 {
	float x = 0, y = 0, z = 0;
};

// A rounded corner in metres: the corner and the vectors from it to the two
// tangent points.
struct ContourCornerArc {
	// C is a position, while A and B are offsets from it. Offset relies on this when it moves C
	// and merely rescales A and B.
	ContourVec3 C, A, B;

	// The arc moved onto the side of the strip that the normals p (incoming
	// side) and q (outgoing side) point to: its corner to where the two
	// shifted lines meet, its tangent vectors shortened on the inner side of
	// the turn and lengthened on the outer one.
	ContourCornerArc Offset(const ContourVec3& p, const ContourVec3& q) const
	{
		ContourCornerArc r = *this;
		// A points back along the incoming segment. If the outgoing normal leans the same way,
		// this side is the inner one and h is 1, which shortens the tangents below; otherwise -1
		// lengthens them.
		const float h = q.x * A.x + q.y * A.y > 0 ? 1.0f : -1.0f;
		const float a = std::sqrt(p.x * p.x + p.y * p.y), b = std::sqrt(q.x * q.x + q.y * q.y);
		// The cross product of the two unit normals, so the sine of the angle between them. It is
		// also the determinant of the line intersection below and must not be near zero there.
		const float D = (q.y / b) * (p.x / a) - (q.x / b) * (p.y / a);
		float E = 0;
		// Written as a negated comparison so that NaN, which a zero-length normal produces, also
		// takes this branch. Parallel sides have no single meeting point: the corner moves by the
		// mean normal, and E stays 0 so the tangents keep their length.
		if (!(std::fabs(D) > 0.0001f)) {
			r.C.x += (p.x + q.x) / 2;
			r.C.y += (p.y + q.y) / 2;
		} else {
			// Cramer's rule for the point at distance a along p and b along q. For p = (0, 0.05)
			// and q = (-0.05, 0), D is 1 and the corner moves by (-0.05, 0.05), the inside of a
			// left turn.
			r.C.x += ((q.y / b) * a - (p.y / a) * b) / D;
			r.C.y += ((p.x / a) * b - (q.x / b) * a) / D;
			E = h;
		}
		auto resize = [](ContourVec3& v, float length) {
			const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
			if (!(l > 0))
				return;
			// A tangent shorter than the reduction shrinks to zero instead of flipping its
			// direction, so the arc collapses onto its corner.
			const float n = std::clamp(l - length, 0.0f, 1000.0f) / l;
			v = {v.x * n, v.y * n, v.z * n};
		};
		// The lengths are crossed on purpose: moving the outgoing line by b slides the corner by b
		// along the incoming one. In the example above a 0.3 m tangent A becomes 0.25 m, and its
		// end stays level with the end of the centre line's tangent.
		resize(r.A, b * E);
		resize(r.B, a * E);
		return r;
	}
	// The point at f, g of the arc in world units.
	Point At(float f, float g, bool withZ) const
	{
		auto world = [](float c, float a, float b, float f, float g) {
			return MOR::SaturateTrunc(double((c + f * a + g * b) * 1000.0f));
		};
		// f = 1, g = 0 gives the end of A and f = 0, g = 1 the end of B. ContourInMetres turns a
		// missing z into 0, so withZ has to carry the fact that there was none.
		return {world(C.x, A.x, B.x, f, g), world(C.y, A.y, B.y, f, g),
				withZ ? world(C.z, A.z, B.z, f, g) : nInvalidZ};
	}
};

ContourVec3 ContourInMetres(const Point& p)
{
	return {float(p.x) / 1000.0f, float(p.y) / 1000.0f, p.IsValidZ() ? float(p.z) / 1000.0f : 0.0f};
}

// --- The fill ---------------------------------------------------------------------------------

void FillContourStripWith(lua_State* L, LuaPStr& target, const Point* P, size_t count, int32_t w, int32_t r2d,
						  int32_t rv, bool newer)
{
	// Set ahead of the empty check, so a target given no points is still marked as binary.
	target.m_uFlags |= pstrfBinary;
	if (count == 0)
		return;
	// An outline is closed when its last point repeats the first. The repeat is left out of u: a
	// square given as 5 points has 4 corners.
	const bool closed = count > 1 && P[count - 1] == P[0];
	const size_t u = closed ? count - 1 : count;
	// Held in 64 bits so that the products with k below are computed in 64 bits as well.
	const int64_t steps = ContourLowInt32(ContoursRadiusSteps);
	ContourStrip strip(L, target);
	for (size_t i = 0; i < u; ++i) {
		const Point& cur = P[i];
		// At an open end the missing neighbour is the corner itself. That makes the segment length
		// 0, which later forces the unrounded branch.
		const Point& prev = i == 0 ? (closed ? P[u - 1] : cur) : P[i - 1];
		const Point& next = i == u - 1 ? (closed ? P[0] : cur) : P[i + 1];

		// A vertical segment takes the direction of the horizontal one at
		// its upper end.
		int64_t inX = int64_t(cur.x) - prev.x, inY = int64_t(cur.y) - prev.y;
		// Also reached at the start of an open outline, where prev is cur. Going up, the direction
		// is cur to next; going down, it is that of the segment before prev. Near an open start no
		// such segment exists, so the outgoing one serves instead. The added 2 * u keeps the index
		// from going below zero before the modulo.
		if (inX == 0 && inY == 0) {
			const bool up = !cur.IsValidZ() || !prev.IsValidZ() || int64_t(cur.z) - prev.z > 0;
			const Point& a = up || (!closed && i < 2) ? next : prev;
			const Point& b = up || (!closed && i < 2) ? cur : P[(i + 2 * u - 2) % u];
			inX = int64_t(a.x) - b.x, inY = int64_t(a.y) - b.y;
		}
		int64_t outX = int64_t(next.x) - cur.x, outY = int64_t(next.y) - cur.y;
		// Mirror of the case above: when next is lower, or an open outline has no point after
		// next, the incoming direction is kept. Otherwise the segment that follows next decides.
		if (outX == 0 && outY == 0) {
			const bool back = int64_t(next.z) - cur.z < 0 || (!closed && i + 3 > u);
			const Point& a = back ? cur : P[(i + 2) % u];
			const Point& b = back ? prev : next;
			outX = int64_t(a.x) - b.x, outY = int64_t(a.y) - b.y;
		}
		const Point nIn = StripNormal(inX, inY, w), nOut = StripNormal(outX, outY, w);
		// The difference is brought into the range above minus a half turn up to a half turn, so
		// the strip turns the short way. With 21600 to a full turn, normals at 5400 and then 0
		// give 16200, which becomes -5400.
		int32_t turn = (ContourPositiveAngle(nOut) - ContourPositiveAngle(nIn) + MOR::nFullTurn) % MOR::nFullTurn;
		if (turn > MOR::nFullTurn / 2)
			turn -= MOR::nFullTurn;
		const int32_t absTurn = std::abs(turn);

		const int64_t lIn = int64_t(StripDistance(prev, cur)), lOut = int64_t(StripDistance(next, cur));
		const bool vertical = (prev.x == cur.x && prev.y == cur.y) || (next.x == cur.x && next.y == cur.y);
		const int64_t R0 = vertical ? rv : r2d;
		// Half of either neighbouring segment is the limit, because the corner at the other end
		// may need the other half. The result just decides whether to round; the fillet below
		// starts from R0 again.
		const int64_t R = std::min({R0, lIn / 2, lOut / 2});
		// The test for zero steps also protects the divisions by steps further down. Turns under
		// 900, which is 15 degrees, stay sharp unless a vertical segment meets the corner.
		if (R == 0 || steps == 0 || (!vertical && absTurn < 900)) {
			// At a quarter turn the sum is already the exact mitre: (0, 50) + (-50, 0) = (-50,
			// 50). Other turns need a new length, for instance a straight run, whose sum of (0,
			// 100) must go back to 50.
			Point b{nIn.x + nOut.x, nIn.y + nOut.y, 0};
			if (absTurn != 5400) {
				if (b.x == 0 && b.y == 0)
					b = {-nIn.y, nIn.x, 0};
				else {
					// The mitre is the half width divided by the cosine of half the turn, with
					// 4096 standing for 1. It is capped at the full width so that a tight turn
					// does not grow a long spike.
					int16_t s, c;
					MOR::SinCos(absTurn / 2, s, c);
					const int64_t mitre = c == 0 ? w : MOR::DivRound(int64_t(w / 2) * 4096, c);
					b.SetLen(int32_t(std::clamp<int64_t>(std::min<int64_t>(w, mitre), INT32_MIN, INT32_MAX)));
				}
			}
			// A sharp corner takes over the colour of the section before it and makes no hidden
			// test of its own.
			strip.AddSection(cur, StripSide(cur, b), StripSideBack(cur, b), strip.PreviousColour());
			continue;
		}

		// A rounded corner: a fillet of radius R0 between the tangent points
		// A and B from the corner.
		const Point toPrev = StripDiff(prev, cur), toNext = StripDiff(next, cur);
		int16_t s, c;
		// The tangent length is the radius times the cotangent of half the angle between the
		// segments: at a right angle s equals c and t equals R0. A zero sine, where the path
		// doubles back, gives 0 instead of a division by zero.
		MOR::SinCos(std::abs(MOR::AngleBetween(toPrev, toNext, false)) / 2, s, c);
		int64_t t = s == 0 ? 0 : MOR::DivRound(R0 * c, s);
		t = std::clamp<int64_t>(std::min({t, lIn / 2, lOut / 2}), INT32_MIN, INT32_MAX);
		Point A = toPrev, B = toNext;
		A.SetLen(int32_t(t));
		B.SetLen(int32_t(t));
		const bool withZ = cur.IsValidZ() && A.IsValidZ() && B.IsValidZ();
		if (!newer) {
			for (int64_t k = 0; k <= steps; ++k) {
				// The parameter runs over a quarter turn whatever the real turn is. At k = 0 the
				// weights put the point at the end of A, at k = steps at the end of B.
				const int32_t ak = int32_t(k * 5400 / steps);
				MOR::SinCos(ak, s, c);
				auto along = [&](int32_t o, int32_t a, int32_t b) {
					return int32_t(int64_t(o) + (int64_t(a) * (4096 - s) + int64_t(b) * (4096 - c)) / 4096);
				};
				const Point Pk{along(cur.x, A.x, B.x), along(cur.y, A.y, B.y),
							   withZ ? along(cur.z, A.z, B.z) : nInvalidZ};
				// The normal swings evenly from nIn through the signed turn: with 4 steps and a
				// turn of 5400, k = 2 rotates it by 2700.
				const Point nk = MOR::RotatePoint2D(nIn, int32_t(k * turn / steps));
				strip.AddSection(Pk, StripSide(Pk, nk), StripSideBack(Pk, nk), kContourWhite);
			}
			continue;
		}
		// Tested once at the corner, as IsContourPtHidden enumerates map objects; the sections of
		// this arc share the answer.
		const uint32_t colour = IsContourPtHidden(cur) ? kContourHiddenColour : kContourWhite;
		const ContourCornerArc centre{ContourInMetres(cur), ContourInMetres(A), ContourInMetres(B)};
		const ContourVec3 pIn{float(nIn.x) / 1000.0f, float(nIn.y) / 1000.0f, 0};
		const ContourVec3 pOut{float(nOut.x) / 1000.0f, float(nOut.y) / 1000.0f, 0};
		const ContourCornerArc side0 = centre.Offset(pIn, pOut);
		const ContourCornerArc side1 = centre.Offset({-pIn.x, -pIn.y, 0}, {-pOut.x, -pOut.y, 0});
		for (int64_t k = 0; k <= steps; ++k) {
			// 10800 is a half turn, so theta runs from 0 to a quarter turn in radians. The
			// division by steps is an integer one and drops fractions of a unit.
			const float theta = float(k * 5400 / steps) * 3.1415927f / 10800.0f;
			const float f = 1 - std::sin(theta), g = 1 - std::cos(theta);
			strip.AddSection(centre.At(f, g, withZ), side0.At(f, g, withZ), side1.At(f, g, withZ), colour);
		}
	}
	if (closed)
		strip.Close();
}

} // namespace

void ContourStrip::AddTriangle(const MeshVertex (&triangle)[3])
{
	// Whole triangles only: room for all three is had first.
	if (!m_target.Reserve(m_L, size_t(m_target.m_nLength) + sizeof triangle))
		return;
	std::memcpy(m_target.m_pData + m_target.m_nLength, triangle, sizeof triangle);
	// The length counts bytes, not vertices, and grows after the copy, so a failed Reserve leaves
	// the strip as it was.
	m_target.m_nLength += int32_t(sizeof triangle);
}

void ContourStrip::AddSection(const Point& centre, const Point& side0, const Point& side1, uint32_t colour)
{
	// InvalidPoint marks that no section came before, so the first call stores its points and
	// emits nothing. Later calls join the stored section to the new one.
	if (m_prevCentre == MOR::InvalidPoint) {
		m_firstCentre = centre, m_firstSide0 = side0, m_firstSide1 = side1;
	} else {
		// Lengths add up along the centre line, and one segment contributes just its low 16 bits:
		// 70000 counts as 4464. The texture coordinate is a tenth of the sum, so 250 becomes 25.
		const uint32_t L0 = m_length, L1 = L0 + (uint32_t(StripDistance(m_prevCentre, centre)) & 0xFFFF);
		const uint16_t u0 = uint16_t(int32_t(L0) / 10), u1 = uint16_t(int32_t(L1) / 10);
		auto vertex = [](const Point& p, uint32_t colour, uint16_t v, uint16_t u) {
			return MeshVertex{p.x, p.y, p.z, colour, v, u, 0, 0, 4096};
		};
		const MeshVertex first[3] = {vertex(m_prevSide0, m_prevColour, 0, u0), vertex(m_prevSide1, m_prevColour, 1, u0),
									 vertex(side1, colour, 1, u1)};
		AddTriangle(first);
		// The inner side of a sharp turn does not move: one triangle.
		if (side0 != m_prevSide0) {
			const MeshVertex second[3] = {vertex(side1, colour, 1, u1), vertex(side0, colour, 0, u1),
										  vertex(m_prevSide0, m_prevColour, 0, u0)};
			AddTriangle(second);
		}
		m_length = L1;
	}
	// Updated even when AddTriangle found no room, so the next section still joins on to this one.
	m_prevCentre = centre, m_prevSide0 = side0, m_prevSide1 = side1, m_prevColour = colour;
}

void FillContourStrip(lua_State* L, LuaPStr& target, const Point* P, size_t count, int32_t width, int32_t radius2D,
					  int32_t radiusVertical)
{
	// The setting is read per call; calling FillContourStripNew directly bypasses it.
	if (UseNewFillInContourImpl.m_value != 0) {
		FillContourStripNew(L, target, P, count, width, radius2D, radiusVertical);
		return;
	}
	FillContourStripWith(L, target, P, count, width, radius2D, radiusVertical, false);
}

void FillContourStripNew(lua_State* L, LuaPStr& target, const Point* P, size_t count, int32_t width,
						 int32_t radius2D, int32_t radiusVertical)
{
	FillContourStripWith(L, target, P, count, width, radius2D, radiusVertical, true);
}

bool IsContourPtHidden(const Point& p)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return false;
	const int64_t H = terrain->GetHeight(p);
	// Points less than 700 above the terrain are never hidden, which also avoids the map
	// enumeration for them.
	if (int64_t(p.z) < H + 700)
		return false;
	auto clamped = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	const MOR::Box box{{clamped(int64_t(p.x) - 1200), clamped(int64_t(p.y) - 1200), nInvalidZ},
					   {clamped(int64_t(p.x) + 1201), clamped(int64_t(p.y) + 1201), nInvalidZ}};
	GameObject* nearest = nullptr;
	uint64_t nearestDistance = 0;
	MapEnumBox(
		box,
		[&](GameObject* object) {
			Point pos = object->GetPos();
			if ((object->m_gameFlags & gofOnTerrain) && pos != MOR::InvalidPoint)
				pos.z = nInvalidZ;
			const uint64_t d = StripDistance(pos, p);
			// On equal distances the object met first stays the nearest.
			if (d <= 1200 && (!nearest || d < nearestDistance))
				nearest = object, nearestDistance = d;
			return esContinue;
		},
		efPathSlab | efApplyToGrids, 0);
	// The nearest object must be no farther from p than p is above the terrain. At 900 above it,
	// an object 800 away lets IsCCMTHidden decide, while one 1000 away means not hidden.
	return nearest && int64_t(p.z) - H >= int64_t(nearestDistance) && IsCCMTHidden(nearest);
}

// --- Map border -------------------------------------------------------------------------------

namespace {

// Appends p unless it repeats the last point; a p without z takes the
// terrain height.
void AppendBorderPoint(std::vector<Point>& list, Point p, const Terrain& terrain)
{
	// The height is filled in before the comparison, so duplicates are judged by their final z.
	if (p.z == nInvalidZ)
		p.z = terrain.GetHeight(p);
	if (list.empty() || list.back() != p)
		list.push_back(p);
}

} // namespace

void WalkMapBorderEdge(std::vector<Point>& list, const Point& from, const Point& to, const Point& probeOffset)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return;
	const ContourVec3 F = ContourInMetres(from), T = ContourInMetres(to), O = ContourInMetres(probeOffset);
	const ContourVec3 d{T.x - F.x, T.y - F.y, T.z - F.z};
	const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
	const float stepCount = len / 1.2f;
	// Edges shorter than one 1.2 m step add nothing. Whole steps alone are walked: 3 m gives 2
	// steps, ending at 2.4 m. The cap of 1e9 keeps the conversion to int32_t within range.
	if (!(stepCount >= 1))
		return;
	const int32_t v = int32_t(std::min(stepCount, 1e9f));
	auto world = [](const ContourVec3& m) {
		auto c = [](float value) { return MOR::SaturateTrunc(double(value * 1000.0f + 0.5f)); };
		return Point{c(m.x), c(m.y), c(m.z)};
	};
	auto along = [&](float t) { return ContourVec3{F.x + t * d.x, F.y + t * d.y, F.z + t * d.z}; };
	for (int32_t w = 0; w < v; ++w) {
		const float a = float(w) * 1.2f / len, b = std::min(len, float(w + 1) * 1.2f) / len;
		const ContourVec3 A = along(a), B = along(b);
		const ContourVec3 M{(A.x + B.x) / 2, (A.y + B.y) / 2, (A.z + B.z) / 2};
		GameObject* object = nullptr;
		// One probe at the shifted middle decides for the whole step whether its heights come from
		// an object or from the terrain.
		FindWalkableSlabZ(world({M.x + O.x, M.y + O.y, M.z + O.z}), false, &object, ~uint64_t(0));
		const Point Aw = world(A), Bw = world(B), Mw = world(M);
		if (object) {
			// If the object yields nInvalidZ, AppendBorderPoint substitutes the terrain height.
			AppendBorderPoint(list, {Aw.x, Aw.y, object->GetSpotStepZ(Aw, false)}, *terrain);
			AppendBorderPoint(list, {Bw.x, Bw.y, object->GetSpotStepZ(Bw, false)}, *terrain);
		} else {
			// The middle point is added here so that the line follows the ground every 0.6 m.
			// Where a step on an object meets one on terrain, the shared end appears twice if the
			// heights differ, which draws the vertical jump.
			for (const Point& p : {Aw, Mw, Bw})
				AppendBorderPoint(list, {p.x, p.y, terrain->GetHeight(p)}, *terrain);
		}
	}
}

} // namespace VEX

// Object-local geometry: points of an object's entity brought to the world,
// spot positions and the step heights that stair and slab spots offer.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <emmintrin.h>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"

namespace VEX {

namespace {

// v / 1000 to the nearest integer, halves away from zero.
int64_t Milli(int64_t v) { return MOR::DivRound(v, 1000); }

// The rotation of the last turned LocalToWorld on this thread: calls come
// in runs on one object (its corners, its spots one by one). The columns
// hold the matrix lane by lane (lane r is row r, lane 3 zero); in the plane
// the first two give x and y.
struct LastRotation {
	MOR::Point axis{0, 0, 0};
	int32_t angle = 0; // never asked for: a turn of 0 is not made
	MOR::AxisRotation rotation;
	alignas(16) float columns[3][4] = {};
};
constinit thread_local LastRotation t_lastRotation;

const LastRotation& RotationFor(const MOR::Point& axis, int32_t angle)
{
	LastRotation& last = t_lastRotation;
	if (last.angle != angle || last.axis != axis) {
		float sine, cosine;
		MOR::SinCosExactF(angle, sine, cosine);
		last.axis = axis, last.angle = angle;
		last.rotation = MOR::AxisRotation(axis, sine, cosine);
		const MOR::AxisRotation& r = last.rotation;
		float (&col)[3][4] = last.columns;
		if (r.InPlane()) {
			// x c + y (-s) and x s + y c: the scalar turn's sums, term for term.
			const float cs = r.At(0, 0), sn = r.At(0, 1);
			col[0][0] = cs, col[0][1] = sn, col[1][0] = -sn, col[1][1] = cs;
			col[0][2] = col[1][2] = col[2][0] = col[2][1] = col[2][2] = 0;
		} else {
			for (int c = 0; c < 3; ++c)
				for (int row = 0; row < 3; ++row)
					col[c][row] = r.At(row, c);
		}
	}
	return last;
}

// An object's local-to-world transform for a batch of points.
struct PointTransform {
	int64_t scale, ySign, skewX, skewY;
	uint32_t dx, dy, dz; // the origin, added modulo 2^32 as coordinates wrap
};

// Each point skewed (z by the extra transform's skew), mirrored, scaled,
// turned and moved in one pass.
template <bool Skew, bool Turn>
void ScaleTurnMove(MOR::Point* points, int32_t count, const PointTransform& t, const MOR::AxisRotation& rotation)
{
	for (int32_t i = 0; i < count; ++i) {
		MOR::Point& p = points[i];
		const int64_t x = p.x, y = p.y * t.ySign;
		int64_t z = p.IsValidZ() ? p.z : 0;
		if (Skew) {
			z += Milli(x * t.skewX);
			z += Milli(p.y * t.skewY);
		}
		MOR::Point q{int32_t(t.scale * x / 100), int32_t(t.scale * y / 100), int32_t(z * t.scale / 100)};
		if (Turn)
			q = rotation.Apply(q);
		p = {int32_t(uint32_t(q.x) + t.dx), int32_t(uint32_t(q.y) + t.dy), int32_t(uint32_t(q.z) + t.dz)};
	}
}

enum class ETurn { None, Plane, Matrix };

// scale / 100 a hair above in magnitude: |scale| x 0.01 (0.01 is itself a
// hair above a hundredth in double), one step up past its rounding.
double HundredthOf(int64_t scale)
{
	const double up = std::bit_cast<double>(std::bit_cast<uint64_t>(double(scale < 0 ? -scale : scale) * 0.01) + 1);
	return scale < 0 ? -up : up;
}

// ScaleTurnMove without skew, each point in SSE lanes (x, y, z, 0). The
// scale is one double product: v x HundredthOf(scale) lies within 1e-6 of
// v * scale / 100 wherever that fits in 32 bits, and at or beyond it in
// magnitude, so it truncates to the same integer. A lane out of range
// truncates to INT32_MIN, and its point takes the integer path.
template <ETurn Turn>
void ScaleTurnMoveLanes(MOR::Point* points, int32_t count, const PointTransform& t, const LastRotation& r)
{
	const __m128d scaleXY = _mm_set_pd(HundredthOf(t.scale * t.ySign), HundredthOf(t.scale));
	const __m128d scaleZ = _mm_set_sd(HundredthOf(t.scale));
	const __m128i origin = _mm_set_epi32(0, int32_t(t.dz), int32_t(t.dy), int32_t(t.dx));
	const __m128i outOfRange = _mm_set1_epi32(INT32_MIN);
	const __m128i zLane = _mm_set_epi32(0, -1, 0, 0);
	const __m128 c0 = _mm_load_ps(r.columns[0]), c1 = _mm_load_ps(r.columns[1]), c2 = _mm_load_ps(r.columns[2]);
	for (int32_t i = 0; i < count; ++i) {
		MOR::Point& p = points[i];
		const int32_t z = p.IsValidZ() ? p.z : 0;
		// Word by word: callers fill the points with wide stores, and a load
		// across two of them waits for both to reach the cache.
		const __m128i xy = _mm_unpacklo_epi32(_mm_cvtsi32_si128(p.x), _mm_cvtsi32_si128(p.y));
		const __m128d sxy = _mm_mul_pd(_mm_cvtepi32_pd(xy), scaleXY);
		const __m128d sz = _mm_mul_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), z), scaleZ);
		const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(sxy), _mm_cvttpd_epi32(sz));
		if (_mm_movemask_epi8(_mm_cmpeq_epi32(q, outOfRange))) [[unlikely]] {
			ScaleTurnMove<false, Turn != ETurn::None>(&p, 1, t, r.rotation);
			continue;
		}
		__m128i w = q;
		if constexpr (Turn != ETurn::None) {
			const __m128 f = _mm_cvtepi32_ps(q);
			__m128 turned = _mm_add_ps(_mm_mul_ps(c0, _mm_shuffle_ps(f, f, 0x00)), _mm_mul_ps(c1, _mm_shuffle_ps(f, f, 0x55)));
			if constexpr (Turn == ETurn::Matrix) {
				turned = _mm_add_ps(turned, _mm_mul_ps(c2, _mm_shuffle_ps(f, f, 0xAA)));
				w = _mm_cvttps_epi32(turned);
			} else {
				// The plane keeps z.
				w = _mm_or_si128(_mm_andnot_si128(zLane, _mm_cvttps_epi32(turned)), _mm_and_si128(zLane, q));
			}
		}
		w = _mm_add_epi32(w, origin);
		_mm_storel_epi64(reinterpret_cast<__m128i*>(&p), w);
		p.z = _mm_cvtsi128_si32(_mm_shuffle_epi32(w, 0xAA));
	}
}

const MOR::StrID s_slabSpot("Slab");
const MOR::StrID s_stepSpot("Step");

} // namespace

void GameObject::LocalToWorld(MOR::Point* points, int32_t time, int32_t count, bool visualPos, bool noScale)
{
	GameObject* parent = GetParent();
	const ComponentInterpolation* interp = GetComponentInterpolation();
	// An object with neither parent nor interpolation is seen where it is
	// stored, as GetVisualPos would say, unless it stands on the ground.
	// One read of the position, as GetVisualPos makes.
	const MOR::Point stored = m_pos;
	const MOR::Point origin = !parent && !interp && stored.IsValidZ() ? stored : GetVisualPos(time, visualPos);
	if (!origin.IsValid()) {
		for (int32_t i = 0; i < count; ++i)
			points[i] = origin;
		return;
	}
	MOR::Point axis;
	int32_t angle, scale;
	bool mirrored = m_gameFlags & gofMirrored;
	if (interp || (parent && !(m_enumFlags & efRoot))) {
		angle = GetVisualAngle(time);
		axis = GetVisualAxis(time);
		scale = noScale ? 100 : GetScaleAt(time);
		for (GameObject* up = parent; up; up = up->GetParent()) {
			if (!noScale)
				scale = int32_t(int64_t(scale) * up->GetScaleAt(time) / 100);
			mirrored ^= (up->m_gameFlags & gofMirrored) != 0;
		}
	} else {
		angle = m_angle;
		axis = GetStoredAxis();
		scale = noScale ? 100 : int32_t(GetScale());
	}
	const ComponentExtraTransform* extra = GetComponentExtraTransform();
	PointTransform t;
	t.scale = scale;
	t.ySign = mirrored ? -1 : 1;
	t.skewX = extra ? extra->m_skewX : 0, t.skewY = extra ? extra->m_skewY : 0;
	t.dx = uint32_t(origin.x), t.dy = uint32_t(origin.y), t.dz = uint32_t(origin.IsValidZ() ? origin.z : 0);
	// A skew of 0 adds nothing: such points take the path without skew.
	const bool skew = t.skewX != 0 || t.skewY != 0;
	if (angle == 0) {
		if (skew)
			return ScaleTurnMove<true, false>(points, count, t, MOR::AxisRotation());
		return ScaleTurnMoveLanes<ETurn::None>(points, count, t, t_lastRotation);
	}
	const LastRotation& rotation = RotationFor(axis, angle);
	if (skew)
		return ScaleTurnMove<true, true>(points, count, t, rotation.rotation);
	if (rotation.rotation.InPlane())
		return ScaleTurnMoveLanes<ETurn::Plane>(points, count, t, rotation);
	ScaleTurnMoveLanes<ETurn::Matrix>(points, count, t, rotation);
}

void GameObject::TransformExtra(MOR::Point& out, const MOR::Point& p, int32_t time)
{
	out = p;
	const ComponentExtraTransform* extra = GetComponentExtraTransform();
	if (!extra || (extra->m_skewX == 0 && extra->m_skewY == 0) || !p.IsValidZ())
		return;
	const MOR::Point at = GetVisualPos(time);
	MOR::Point d{p.x - at.x, p.y - at.y, at.IsValidZ() ? p.z - at.z : MOR::nInvalidZ};
	d = MOR::RotateAxis(d, GetFinalAxis(), -GetAngle());
	const int64_t e = m_gameFlags & gofMirrored ? -int64_t(d.y) : d.y;
	out.z = int32_t(p.z + Milli(int64_t(d.x) * extra->m_skewX) + Milli(e * extra->m_skewY));
}

void GameObject::GetSpotPos(MOR::Point& out, int32_t spot)
{
	const int32_t time = GetObjectTime();
	const Entity* entity = GetEntity();
	if (!entity || spot == -1) {
		out = GetVisualPos(time);
		return;
	}
	// A spot's local position is its fixed offset; one without a record
	// stands at the local origin.
	out = {};
	if (const Entity::Attach* record = entity->GetSpot(spot)) {
		const auto& offsets = GetEntityTables().m_spotOffsets;
		if (record->m_offset < offsets.size())
			out = offsets[record->m_offset];
	}
	LocalToWorld(&out, time, 1, false, false);
}

int32_t GameObject::GetSpotStepZ(const MOR::Point& p, bool belowOnly)
{
	const Entity* entity = GetEntity();
	if (!entity)
		return MOR::nInvalidZ;
	const int32_t state = int32_t(GetState());
	int32_t first = 0, end = 0;
	for (int32_t type : {SpotTypeFromName(s_slabSpot), SpotTypeFromName(s_stepSpot), kSpotTypeBase}) {
		entity->FindSpotRange(state, type, first, end);
		if (first < end)
			break;
	}
	bool found = false;
	int32_t kept = 0;
	for (int32_t spot = first; spot < end; ++spot) {
		MOR::Point s;
		GetSpotPos(s, spot);
		if (std::abs(int64_t(s.x) - p.x) > 600 || std::abs(int64_t(s.y) - p.y) > 600)
			continue;
		if (belowOnly && s.z / 700 * 700 > p.z)
			continue;
		if (!found || std::abs(int64_t(s.z) - p.z) < std::abs(int64_t(kept) - p.z))
			kept = s.z, found = true;
	}
	if (!found)
		return MOR::nInvalidZ;
	MOR::Point shifted;
	TransformExtra(shifted, {p.x, p.y, kept}, GetObjectTime());
	const int32_t level = kept / 700 * 700;
	if (shifted.z < level - 350)
		return level - 350;
	return std::min(shifted.z, level + 1050);
}

} // namespace VEX

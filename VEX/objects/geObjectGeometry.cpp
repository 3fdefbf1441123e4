// Object-local geometry: points of an object's entity brought to the world,
// spot positions and the step heights that stair and slab spots offer.
#include <algorithm>
#include <cmath>
#include <cstdlib>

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
// in runs on one object (its corners, its spots one by one).
struct LastRotation {
	MOR::Point axis{0, 0, 0};
	int32_t angle = 0; // never asked for: a turn of 0 is not made
	MOR::AxisRotation rotation;
};
constinit thread_local LastRotation t_lastRotation;

const MOR::AxisRotation& RotationFor(const MOR::Point& axis, int32_t angle)
{
	LastRotation& last = t_lastRotation;
	if (last.angle != angle || last.axis != axis) {
		float sine, cosine;
		MOR::SinCosExactF(angle, sine, cosine);
		last = {axis, angle, MOR::AxisRotation(axis, sine, cosine)};
	}
	return last.rotation;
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

const MOR::StrID s_slabSpot("Slab");
const MOR::StrID s_stepSpot("Step");

} // namespace

void GameObject::LocalToWorld(MOR::Point* points, int32_t time, int32_t count, bool visualPos, bool noScale)
{
	const MOR::Point origin = GetVisualPos(time, visualPos);
	if (!origin.IsValid()) {
		for (int32_t i = 0; i < count; ++i)
			points[i] = origin;
		return;
	}
	MOR::Point axis;
	int32_t angle, scale;
	bool mirrored = m_gameFlags & gofMirrored;
	GameObject* parent = GetParent();
	if (GetComponentInterpolation() || (parent && !(m_enumFlags & efRoot))) {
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
	if (angle == 0) {
		const MOR::AxisRotation none;
		return extra ? ScaleTurnMove<true, false>(points, count, t, none) : ScaleTurnMove<false, false>(points, count, t, none);
	}
	const MOR::AxisRotation& rotation = RotationFor(axis, angle);
	extra ? ScaleTurnMove<true, true>(points, count, t, rotation) : ScaleTurnMove<false, true>(points, count, t, rotation);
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

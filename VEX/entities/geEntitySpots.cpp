// Where a state's spots are at an animation time: from the skeleton and
// animation of the state's render data, and through the spot cache, which
// evaluates a (state, spot) at the state's start and end once and answers
// every later time by integer interpolation.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crQuat.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "platform/thread.h"

namespace VEX {
namespace {

// Pi / 10800, as a full turn has 21600 minutes of arc.
constexpr float kRadiansPerArcMinute = 0.00029088822f;
// A start z without height in a cache record; scaled and fitting coordinates
// stay within -32767 .. 32767.
constexpr int16_t kCachedNoZ = INT16_MIN;

// The pose and bone matrices of the last evaluation, kept per thread so that
// their storage is reused.
thread_local BT::TBonePoseBuffer t_pose;
thread_local std::vector<MOR::Matrix4> t_boneMatrices;

// The pose cache and render data slots are used without locks, so the callers below must run on
// the game thread. A game thread id of 0 passes, and with NDEBUG the check disappears.
void AssertGameThread()
{
	[[maybe_unused]] const uint32_t game = GetGameThreadId();
	assert(game == 0 || game == platform::CurrentThreadId());
}

// Truncates after adding 0.1, which lifts values just under a whole number without rounding to
// nearest: 12.95 becomes 13, but 12.5 becomes 12.
int32_t ToFixed(float v, float scale) { return int32_t(v * scale + 0.1f); }

// Position in world units, axis of length 4096 and angle in minutes of arc
// of a spot matrix (metres).
void Decompose(const MOR::Matrix4& m, MOR::Point& position, MOR::Point& axis, int32_t& angle)
{
	position = {ToFixed(m.m[0][3], 1000), ToFixed(m.m[1][3], 1000), ToFixed(m.m[2][3], 1000)};
	MOR::Pointf scale, translation;
	MOR::Matrix3 rotation;
	MOR::DecomposeMatrix(m, scale, rotation, translation);
	const MOR::Quat q = MOR::QuatFromMatrix3x3(rotation);
	// This is the squared sine of half the angle. It is 0 without rotation, and rounding can push
	// it slightly below 0; both cases keep the z axis and avoid a division by zero or the root of
	// a negative number.
	const float s2 = 1 - q.w * q.w;
	float ax = 0, ay = 0, az = 1;
	if (s2 > 0) {
		const float s = std::sqrt(s2);
		ax = q.x / s, ay = q.y / s, az = q.z / s;
	}
	const float len = std::sqrt(ax * ax + ay * ay + az * az);
	if (len > 0)
		ax /= len, ay /= len, az /= len;
	axis = {ToFixed(ax, 4096), ToFixed(ay, 4096), ToFixed(az, 4096)};
	// acos loses precision where w is close to 1, so small rotations take the angle from the
	// length of the vector part through asin. For a quarter turn w is about 0.7071, and acos gives
	// about 5400 minutes.
	const float radians = std::fabs(q.w) <= 0.87758255f ? 2 * std::acos(q.w)
														 : 2 * std::asin(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z));
	angle = int32_t(radians / kRadiansPerArcMinute);
}

// Brings a difference into -10799 .. 10800, the shorter way round, so that it fits 16 bits. Going
// from 21500 to 100 gives -21400, which becomes 200.
int32_t NormalizeAngleDelta(int64_t d)
{
	d %= 21600;
	if (d <= -10800)
		d += 21600;
	else if (d > 10800)
		d -= 21600;
	return int32_t(d);
}

// Stores a start position in 16 bits, scaled when a coordinate does not fit.
void StorePosition(SpotTransformCache& record, const MOR::Point& p)
{
	// An invalid z is left out of the size measurement, since the marker value would otherwise
	// dictate the scale.
	const bool hasZ = p.z != MOR::nInvalidZ;
	const int64_t v[3] = {p.x, p.y, hasZ ? p.z : 0};
	int64_t h = 0;
	for (int64_t c : v)
		h = std::max(h, std::abs(c));
	record.m_scale = 0;
	if (h <= 32767) {
		for (int i = 0; i < 3; ++i)
			record.m_pos[i] = int16_t(v[i]);
	} else if (const int64_t scale = h * 4096 / 32767; scale <= 0xFFFF) {
		// The scale is in 1/4096 units and is at least 4096 here, so 0 stays free to mean
		// unscaled. For a largest coordinate of 65534 the scale is 8192 and the stored value
		// 32767; reading back gives 32767 * 8192 / 4096 = 65534.
		record.m_scale = uint16_t(scale);
		for (int i = 0; i < 3; ++i)
			record.m_pos[i] = int16_t(MOR::DivRound(v[i] * 32767, h));
	} else {
		// Beyond half a kilometre from the origin the largest scale holds
		// what it can.
		record.m_scale = 0xFFFF;
		for (int i = 0; i < 3; ++i)
			record.m_pos[i] = int16_t(std::clamp<int64_t>(MOR::DivRound(v[i] * 4096, 0xFFFF), -32767, 32767));
	}
	// Must follow the loops above, which write a z of 0 into the same element.
	if (!hasZ)
		record.m_pos[2] = kCachedNoZ;
}

// The time is capped at the duration, so later times hold the end value instead of looping. The
// duration must not be 0. With start 100, delta 50 and duration 1000, time 500 gives 100 + (25000
// + 500) / 1000 = 125.
int32_t Interpolate(int32_t start, int16_t delta, const SpotTransformCache& record, int32_t time)
{
	const int64_t d = record.m_duration;
	const int64_t t = std::min<int64_t>(time, d);
	return int32_t(start + (delta * t + d / 2) / d);
}

} // namespace

bool Entity::CalcSpotTransforms(int32_t stateIdx, int32_t time, const int32_t* spots, int32_t count,
								MOR::Point* positions, MOR::Point* axes, int32_t* angles) const
{
	AssertGameThread();
	if (count < 0 || (count > 0 && !spots))
		return false;
	const EntityTables& tables = GetEntityTables();
	const BT::StateRenderData* data = BT::BuildStateRenderData(*this, stateIdx, false, true);
	const BT::Skeleton* skeleton = data ? data->GetSkeleton() : nullptr;
	const BT::IRenderAnim* anim = data ? data->m_animation.Get() : nullptr;

	// Without a skeleton or a clip the answer comes from the spot tables, ignoring both time and
	// bone. Unknown spots give the origin, the z axis at length 4096 and angle 0, and the call
	// still succeeds.
	if (!skeleton || !anim) {
		for (int32_t i = 0; i < count; ++i) {
			const Attach* spot = GetSpot(spots[i]);
			if (positions)
				positions[i] = spot && spot->m_offset < tables.m_spotOffsets.size() ? tables.m_spotOffsets[spot->m_offset]
																					 : MOR::Point{0, 0, 0};
			if (axes)
				axes[i] = spot && size_t(spot->m_axis) < tables.m_spotAxes.size() ? tables.m_spotAxes[size_t(spot->m_axis)]
																				   : MOR::Point{0, 0, 4096};
			if (angles)
				angles[i] = spot ? spot->m_angle : 0;
		}
		return true;
	}

	// The pose is refilled for this skeleton on every call: the buffer moves
	// between skeletons, so it is pointed at each rather than bound.
	const uint32_t bones = skeleton->GetBoneCount();
	t_pose.m_skeleton = skeleton;
	// Every record returns to its default, so no transform from the previously used skeleton
	// remains.
	t_pose.m_poses.assign(bones, BT::TBoneTransform{});
	anim->SamplePose(float(time) / 1000.0f, t_pose);
	t_boneMatrices.resize(bones);
	skeleton->ComputeBoneMatrices(MOR::Matrix4::Identity(), t_pose.m_poses.data(), t_boneMatrices.data(), false);

	for (int32_t i = 0; i < count; ++i) {
		// An unknown spot keeps the identity matrix, and a spot whose bone is not in the skeleton
		// keeps its own matrix without a bone transform.
		MOR::Matrix4 m = MOR::Matrix4::Identity();
		if (const Attach* spot = GetSpot(spots[i])) {
			if (spot->MatrixIndex() < tables.m_spotMatrices.size())
				m = tables.m_spotMatrices[spot->MatrixIndex()];
			if (spot->m_bone != 0 && spot->m_bone < tables.m_bones.size()) {
				const int16_t bone = skeleton->FindBone(tables.m_bones[spot->m_bone]);
				if (bone >= 0 && uint32_t(bone) < bones)
					MOR::Matrix4x4Product(m, t_boneMatrices[bone], m);
			}
		}
		MOR::Point position, axis;
		int32_t angle;
		Decompose(m, position, axis, angle);
		if (positions)
			positions[i] = position;
		if (axes)
			axes[i] = axis;
		if (angles)
			angles[i] = angle;
	}
	return true;
}

bool Entity::GetSpotTransformCached(int32_t stateIdx, int32_t time, int32_t spotIdx, MOR::Point* position,
									MOR::Point* axis, int32_t* angle) const
{
	AssertGameThread();
	// The entity that owns the spot, through the parents' encodings.
	const Entity* owner = this;
	int32_t local = spotIdx;
	// An index of at least kInheritedIndexStep names a parent's spot: 2 * step + 5 is spot 5 of
	// m_parents[1]. After the remainder is taken the index is below the step, so a spot that the
	// parent lacks ends in failure on the next pass.
	while (local < 0 || size_t(local) >= owner->m_spots.size()) {
		if (local < kInheritedIndexStep)
			return false;
		const int32_t slot = local / kInheritedIndexStep;
		if (slot > kMaxParents || !owner->m_parents[slot - 1].m_entity)
			return false;
		owner = owner->m_parents[slot - 1].m_entity;
		local %= kInheritedIndexStep;
	}

	std::vector<SpotTransformCache>& cache = GetEntityTables().m_spotTransformCache;
	// Combines state and spot in unsigned arithmetic, where wrapping is defined even for state -1.
	// The record is stored with the owner, so entities that inherit the spot share it.
	const int32_t key = int32_t(uint32_t(local) + uint32_t(stateIdx) * uint32_t(kInheritedIndexStep));
	const uint32_t* at = owner->m_spotCache.Find(key);
	if (!at || *at >= cache.size()) {
		MOR::Point p0, a0;
		int32_t g0;
		if (!owner->CalcSpotTransforms(stateIdx, 0, &local, 1, &p0, &a0, &g0))
			return false;
		const State* state = owner->GetState(stateIdx, false);
		// A duration of 2000 at speed 500 lasts 4000 ms. A missing state or a speed of 0 or less
		// gives 0, and the spot is then stored as unmoving.
		int64_t m = state && state->m_speed > 0 ? int64_t(state->m_duration) * 1000 / state->m_speed : 0;
		if (m > 0xFFFF) {
			if (MOR::LogEntity.m_enabled)
				MOR::LogEntity.Print("%s.%s duration is too long: %d", owner->m_name.Text(),
					state ? state->m_name.Text() : "", int(std::min<int64_t>(m, INT32_MAX)));
			m = 0xFFFF;
		}
		SpotTransformCache record{};
		StorePosition(record, p0);
		record.m_axis[0] = int16_t(a0.x), record.m_axis[1] = int16_t(a0.y), record.m_axis[2] = int16_t(a0.z);
		record.m_angle = int16_t(g0);
		if (m >= 1) {
			MOR::Point p1, a1;
			int32_t g1;
			owner->CalcSpotTransforms(stateIdx, int32_t(m), &local, 1, &p1, &a1, &g1);
			const bool hasZ = p0.z != MOR::nInvalidZ && p1.z != MOR::nInvalidZ;
			const int64_t dp[3] = {int64_t(p1.x) - p0.x, int64_t(p1.y) - p0.y, hasZ ? int64_t(p1.z) - p0.z : 0};
			const int64_t da[3] = {int64_t(a1.x) - a0.x, int64_t(a1.y) - a0.y, int64_t(a1.z) - a0.z};
			const int32_t dg = NormalizeAngleDelta(int64_t(g1) - g0);
			const int64_t dp2 = dp[0] * dp[0] + dp[1] * dp[1] + dp[2] * dp[2];
			const int64_t da2 = da[0] * da[0] + da[1] * da[1] + da[2] * da[2];
			// Differences of a single unit are treated as rounding noise: one unit along one axis
			// gives 1 and stays static, one unit along two axes gives 2 and is interpolated.
			// Static records keep a duration of 0.
			if (dp2 > 1 || da2 > 1 || std::abs(dg) > 1) {
				record.m_duration = uint16_t(m);
				for (int i = 0; i < 3; ++i) {
					record.m_posDelta[i] = int16_t(dp[i]);
					record.m_axisDelta[i] = int16_t(da[i]);
				}
				record.m_angleDelta = int16_t(dg);
			}
		}
		// The size before push_back is the index the new record will get, so these two lines must
		// keep their order.
		owner->m_spotCache.Set(key, uint32_t(cache.size()));
		cache.push_back(record);
		at = owner->m_spotCache.Find(key);
	}

	// Taken only after the push_back above, which can move the records.
	const SpotTransformCache& r = cache[*at];
	int32_t v[7] = {r.m_pos[0], r.m_pos[1], r.m_pos[2], r.m_axis[0], r.m_axis[1], r.m_axis[2], r.m_angle};
	const int16_t d[7] = {r.m_posDelta[0], r.m_posDelta[1], r.m_posDelta[2], r.m_axisDelta[0], r.m_axisDelta[1],
		r.m_axisDelta[2], r.m_angleDelta};
	// The start is scaled back before interpolation because the deltas are stored unscaled.
	if (r.m_scale != 0)
		for (int i = 0; i < 3; ++i)
			v[i] = int32_t(int64_t(v[i]) * r.m_scale / 4096);
	// A duration of 0 must not reach Interpolate, which divides by it; time 0 returns the stored
	// start directly.
	if (r.m_duration != 0 && time != 0)
		for (int i = 0; i < 7; ++i)
			v[i] = Interpolate(v[i], d[i], r, time);
	// The marker is tested in the stored record, because v[2] has been through scaling and
	// interpolation by now.
	const MOR::Point p{v[0], v[1], r.m_pos[2] == kCachedNoZ ? MOR::nInvalidZ : v[2]};
	const MOR::Point a{v[3], v[4], v[5]};
	const int32_t g = v[6];
	if (position)
		*position = p;
	if (axis)
		*axis = a;
	if (angle)
		*angle = g;
	return true;
}

} // namespace VEX

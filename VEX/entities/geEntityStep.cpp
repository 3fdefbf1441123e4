// How far a state's animation carries an object, and how long it takes to
// cover a distance: the step vector and step time of a state.
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"

#include <algorithm>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoint.h"

namespace VEX {
namespace {

// The time answered when the state does not advance (speed 0).
constexpr int32_t kNeverTime = 999999999;

int64_t ScaleBy(int64_t v, int64_t percent) { return v * percent / 100; }

// Length of a root-motion position: 2D when it has no z.
int64_t Length(const MOR::Point& p) { return int64_t(p.Len()); }

MOR::Point Sum(const MOR::Point& a, const MOR::Point& b, int64_t times = 1)
{
	const bool noZ = a.z == MOR::nInvalidZ || b.z == MOR::nInvalidZ;
	return {int32_t(a.x + b.x * times), int32_t(a.y + b.y * times),
			noZ ? MOR::nInvalidZ : int32_t(a.z + b.z * times)};
}

} // namespace

MOR::Point Entity::RootMotionAt(int32_t stateIdx, const State& state, int32_t time) const
{
	if (state.m_compensation == 1) {
		// Linear along the step vector over the state's duration.
		const MOR::Point& v = state.m_stepVector;
		const int64_t d = state.m_duration;
		return {int32_t(v.x * int64_t(time) / d), int32_t(v.y * int64_t(time) / d),
				v.z == MOR::nInvalidZ ? MOR::nInvalidZ : int32_t(v.z * int64_t(time) / d)};
	}
	// Animated states read it from their animation clip, the render data
	// built now when missing; a state without a clip has none.
	const BT::StateRenderData* data = BT::BuildStateRenderData(*this, stateIdx, false, true);
	const BT::IRenderAnim* anim = data ? data->m_animation.Get() : nullptr;
	return anim ? anim->GetRootMotion(time) : MOR::Point{0, 0, 0};
}

MOR::Point Entity::CalcStepVector(int32_t stateIdx, int32_t angle, int32_t startTime, int32_t duration,
								  int32_t scalePercent, bool mirrored) const
{
	const State* state = GetState(stateIdx, false);
	if (!state || state->m_duration == 0 || state->m_compensation == 0)
		return {0, 0, 0};
	const int64_t s = int64_t(scalePercent) * state->m_stepScale / 100;
	auto prepare = [&](MOR::Point v) {
		if (mirrored)
			v.y = -v.y;
		v = MOR::RotatePoint2D(v, angle);
		v.x = int32_t(ScaleBy(v.x, s));
		v.y = int32_t(ScaleBy(v.y, s));
		if (v.z != MOR::nInvalidZ)
			v.z = int32_t(ScaleBy(v.z, s));
		return v;
	};
	if (duration < 0)
		return prepare(state->m_stepVector);

	const int64_t length = state->m_duration;
	const int64_t t0 = int64_t(startTime) * state->m_speed / 1000;
	int64_t t1 = t0 + int64_t(duration) * state->m_speed / 1000;
	int64_t loops = 0;
	if (t1 > length) {
		if (state->m_looping) {
			loops = t1 / length;
			t1 %= length;
		} else {
			t1 = length;
		}
	}
	MOR::Point result{0, 0, 0};
	if (t0 != 0)
		result = Sum(result, prepare(RootMotionAt(stateIdx, *state, int32_t(t0))), -1);
	if (t1 != 0)
		result = Sum(result, prepare(RootMotionAt(stateIdx, *state, int32_t(t1))));
	if (loops != 0)
		result = Sum(result, prepare(RootMotionAt(stateIdx, *state, int32_t(length))), loops);
	return result;
}

int32_t Entity::CalcStepTime(int32_t stateIdx, int32_t startTime, int32_t& distance, int32_t scalePercent) const
{
	const State* state = GetState(stateIdx, false);
	if (!state || state->m_duration == 0 || state->m_compensation == 0) {
		distance = 0;
		return 0;
	}
	const int64_t s = int64_t(scalePercent) * state->m_stepScale / 100;
	const int64_t duration = state->m_duration;
	const int64_t full = ScaleBy(Length(RootMotionAt(stateIdx, *state, int32_t(duration))), s);
	if (full <= 0) {
		distance = 0;
		return 0;
	}
	// A state that does not advance never covers the distance.
	if (state->m_speed <= 0)
		return kNeverTime;
	const auto toMs = [&](int64_t t) { return int32_t(std::min<int64_t>(t * 1000 / state->m_speed, kNeverTime)); };
	int64_t t = int64_t(startTime) * state->m_speed / 1000;

	if (state->m_compensation == 1) {
		int64_t time = MOR::DivRound(int64_t(distance) * duration, full);
		if (!state->m_looping && time > duration - t) {
			distance = int32_t(MOR::DivRound(full * (duration - t), duration));
			time = duration - t;
		}
		return toMs(time);
	}

	int64_t d0 = t != 0 ? ScaleBy(Length(RootMotionAt(stateIdx, *state, int32_t(t))), s) : 0;
	int64_t rem = distance, acc = 0;
	if (full - d0 <= rem) {
		if (!state->m_looping) {
			distance = int32_t(full - d0);
			return toMs(duration - t);
		}
		const int64_t k = (rem - (full - d0)) / full;
		acc = (k + 1) * duration - t;
		rem = rem - k * full - (full - d0);
		t = 0;
		d0 = 0;
	}
	// Search the time at which the root motion has covered what remains; the
	// motion need not be linear, so each guess narrows a bracket.
	int64_t lo = t, hi = duration, dlo = d0, dhi = full;
	while (rem > 5 && hi - lo > 1 && dhi > dlo) {
		const int64_t guess = std::clamp(lo + MOR::DivRound(rem * (hi - lo), dhi - dlo), lo + 1, hi - 1);
		const int64_t dg = ScaleBy(Length(RootMotionAt(stateIdx, *state, int32_t(guess))), s);
		if (dg - dlo <= rem) {
			rem -= dg - dlo;
			acc += guess - lo;
			lo = guess;
			dlo = dg;
		} else {
			hi = guess;
			dhi = dg;
		}
	}
	return toMs(acc);
}

} // namespace VEX

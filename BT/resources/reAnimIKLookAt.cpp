/*
 * Turns a chain of bones so that the forward axis of an aim bone points at a target, within
 * horizontal, vertical and speed limits. Load fills the definition from a Lua table. Update merely
 * drops the old result, and the first SampleBone after it runs Solve, so solved bones then come
 * from the chain and the others from the input. Points are kept in world space while the solving
 * is done in model space. The look point survives from one solve to the next and is what the speed
 * limit and the return to rest start from.
 */
#include <cmath>
#include <limits>

#include "BT/resources/reAnimIK.h"
#include "BT/resources/reAnimIKMath.h"
#include "BT/resources/reAnimRenderObj.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace BT {

using namespace ikmath;

namespace {

// NaN in the first component marks a point or the aim matrix as unset; IsSet tests x alone.
constexpr float kLookNaN = std::numeric_limits<float>::quiet_NaN();
const MOR::Pointf kLookUnset{kLookNaN, kLookNaN, kLookNaN};
// A look within this angle of the rest direction is back at rest.
constexpr float kLookRestAngle = 0.005f;
// cos 0.5: above it the angle of a quaternion is taken from its vector part.
constexpr float kLookSmallAngleCos = 0.87758255f;

// A unit vector perpendicular to v (unit).
MOR::Pointf LookAnyPerpendicular(const MOR::Pointf& v)
{
	// The helper axis must not lie close to v, or the cross product would vanish: v = (1,0,0)
	// takes the y axis and gives (0,0,1).
	const MOR::Pointf other = std::fabs(v.x) < 0.9f ? MOR::Pointf{1, 0, 0} : MOR::Pointf{0, 1, 0};
	return MOR::Normalize3f(MOR::Cross(v, other));
}

bool LookPointIsSet(const MOR::Point& p)
{
	// A single coordinate equal to kUnsetCoord makes the whole point unset.
	return p.x != kUnsetCoord && p.y != kUnsetCoord && p.z != kUnsetCoord;
}

MOR::Pointf LookMetres(const MOR::Point& p) { return {float(p.x) / 1000.0f, float(p.y) / 1000.0f, float(p.z) / 1000.0f}; }

// The aim frame of a bone's model matrix: forward, up, side (forward x up)
// and the bone's origin.
MOR::Matrix4 LookAimFrame(const MOR::Matrix4& aimModel, const MOR::Pointf& forward, const MOR::Pointf& up)
{
	const MOR::Pointf f = MOR::Normalize3f(TransformVector(aimModel, forward));
	MOR::Pointf u = MOR::Normalize3f(TransformVector(aimModel, up));
	// Without a usable up the side column would be zero and the frame could not be inverted.
	if (MOR::Len2(u) == 0 || MOR::Len2(MOR::Cross(f, u)) == 0)
		u = LookAnyPerpendicular(f);
	MOR::Matrix4 frame = MOR::Matrix4::Identity();
	SetColumn(frame, 0, f);
	SetColumn(frame, 1, u);
	SetColumn(frame, 2, MOR::Cross(f, u));
	SetColumn(frame, 3, Position(aimModel));
	return frame;
}

// Turns d about the rest up so that its heading from the rest forward is
// within the limit; true when it turned.
bool LookLimitHorizontal(MOR::Pointf& d, const MOR::Pointf& forward, const MOR::Pointf& up, float limit)
{
	// Heading is measured between the two vectors flattened onto the plane normal to up; its sign
	// follows a turn about up.
	const MOR::Pointf fp = forward - up * MOR::Dot(forward, up);
	const MOR::Pointf dp = d - up * MOR::Dot(d, up);
	// A vector straight along up has no heading, so d stays as it is.
	if (MOR::Len2(fp) == 0 || MOR::Len2(dp) == 0)
		return false;
	const float angle = std::atan2(MOR::Dot(MOR::Cross(fp, dp), up), MOR::Dot(fp, dp));
	if (!(std::fabs(angle) > limit))
		return false;
	const float allowed = angle < 0 ? -limit : limit;
	// Turning about up keeps the elevation. With limit 1.0, an angle of 1.5 turns d by -0.5 and an
	// angle of -1.5 turns it by +0.5.
	d = Rotate(d, up, allowed - angle);
	return true;
}

// Turns d back toward the plane normal to up until its elevation is within
// the limit.
void LookLimitVertical(MOR::Pointf& d, const MOR::Pointf& up, float limit)
{
	const MOR::Pointf dp = d - up * MOR::Dot(d, up);
	const float elevation = std::fabs(std::atan2(MOR::Dot(d, up), Length(dp)));
	if (!(elevation > limit))
		return;
	// This axis carries the flattened direction toward d, so a negative turn lowers d on either
	// side of the plane. Elevation 1.2 with limit 0.8 turns by -0.4; limit 0 lays d into the
	// plane.
	const MOR::Pointf axis = MOR::Cross(dp, d);
	if (AllNear0(axis, 1e-7f))
		return; // straight along up: no plane direction to fall back to
	d = Rotate(d, MOR::Normalize3f(axis), limit - elevation);
}

// The look rotation: first column d, second the up axis made orthogonal to
// it (the side axis when up is parallel to d), origin o.
MOR::Matrix4 LookRotation(const MOR::Pointf& d, const MOR::Pointf& up, const MOR::Pointf& side, const MOR::Pointf& o)
{
	// For unit vectors this is a squared sine, so up is given up for side within about 1.8 degrees
	// of d.
	MOR::Pointf second = MOR::Len2(MOR::Cross(up, d)) <= 0.001f ? side : up;
	second = MOR::Normalize3f(second - d * MOR::Dot(second, d));
	if (MOR::Len2(second) == 0)
		second = LookAnyPerpendicular(d);
	MOR::Matrix4 r = MOR::Matrix4::Identity();
	SetColumn(r, 0, d);
	SetColumn(r, 1, second);
	SetColumn(r, 2, MOR::Cross(d, second));
	SetColumn(r, 3, o);
	return r;
}

MOR::Pointf LookReadPoint(lua_State* L, int index, const char* field, const MOR::Pointf& otherwise)
{
	lua_getfield(L, index, field);
	// p is read before the pop, while the stack still holds the value it came from.
	const MOR::Point* p = VEX::LuaToPoint(L, -1);
	const MOR::Pointf value = p ? LookMetres(*p) : otherwise;
	lua_pop(L, 1);
	return value;
}

void LookReadAngle(lua_State* L, int index, const char* field, float& out)
{
	// A missing field or one of another type, numeric strings included, leaves out untouched, so
	// the member's default stands.
	if (lua_getfield(L, index, field) == LUA_TNUMBER)
		out = float(lua_tonumber(L, -1)) * kArcMinuteRadians;
	lua_pop(L, 1);
}

} // namespace

AnimIKLookAtDef::AnimIKLookAtDef(MOR::StrID id) : AnimComponentDef(id) {}

void AnimIKLookAtDef::Load(lua_State* L, int index)
{
	// The reads below push values, which would shift a relative index.
	index = lua_absindex(L, index);
	ReadComponentLabel(*this, L, index);
	if (lua_getfield(L, index, "pivot_bone") == LUA_TSTRING)
		m_pivotBone = MOR::StrID(lua_tostring(L, -1));
	lua_pop(L, 1);
	if (lua_getfield(L, index, "aim_bone") == LUA_TSTRING)
		m_aimBone = MOR::StrID(lua_tostring(L, -1));
	lua_pop(L, 1);
	if (m_aimBone.m_id == 0)
		m_aimBone = m_pivotBone;

	// Normalizing cancels the division by 1000 in LookReadPoint, so a script may give the axis at
	// any nonzero length.
	m_aimForward = MOR::Normalize3f(LookReadPoint(L, index, "aim_forward", {-1, 0, 0}));
	if (MOR::Len2(m_aimForward) == 0)
		m_aimForward = {-1, 0, 0};
	const MOR::Pointf up = LookReadPoint(L, index, "aim_up", {0, -1, 0});
	// Up loses its part along forward: forward (-1,0,0) with up (1,-1,0) gives (0,-1,0).
	// LookAimFrame relies on the two being perpendicular.
	m_aimUp = MOR::Normalize3f(up - m_aimForward * MOR::Dot(up, m_aimForward));
	if (MOR::Len2(m_aimUp) < 1e-12f)
		m_aimUp = LookAnyPerpendicular(m_aimForward);

	LookReadAngle(L, index, "max_horizontal_angle", m_maxHorizontalAngle);
	LookReadAngle(L, index, "max_vertical_angle", m_maxVerticalAngle);
	LookReadAngle(L, index, "max_angular_speed", m_maxAngularSpeed);
	// This is the length of the chain with the pivot bone counted in: 1 turns the pivot alone, 2.7
	// becomes 2, and ResolveChain takes negative values as 0.
	if (lua_getfield(L, index, "pivot_parents") == LUA_TNUMBER)
		m_pivotParents = int32_t(std::floor(lua_tonumber(L, -1)));
	lua_pop(L, 1);
	// An absent field clears the flag, while a value that is neither nil nor boolean leaves it
	// unchanged.
	const int snap = lua_getfield(L, index, "out_of_bound_vertical_snap");
	if (snap == LUA_TNIL)
		m_outOfBoundVerticalSnap = 0;
	else if (snap == LUA_TBOOLEAN)
		m_outOfBoundVerticalSnap = uint8_t(lua_toboolean(L, -1));
	lua_pop(L, 1);
}

AnimComponent* AnimIKLookAtDef::CreateComponent(BTAnimSource* input) { return new AnimIKLookAt(this, input); }

AnimIKLookAt::AnimIKLookAt(AnimIKLookAtDef* def, BTAnimSource* input) : AnimComponent(def, input)
{
	m_chain.reserve(8);
	Reset();
}

void AnimIKLookAt::ForgetChain()
{
	for (IKChainBone& element : m_chain)
		element.Forget();
}

void AnimIKLookAt::Reset()
{
	m_targetPoint = kLookUnset;
	m_lookPoint = kLookUnset;
	m_aimMatrix = MOR::Matrix4{};
	m_aimMatrix.m[0][0] = kLookNaN;
	m_previousTime = m_currentTime = 0;
	// A negative time left means no transition is running; a negative speed means its rate has yet
	// to be worked out.
	m_transitionLeft = -1;
	m_transitionSpeed = -1;
	m_solveDone = false;
	ForgetChain();
}

void AnimIKLookAt::Update(uint32_t timeMs, float delta)
{
	// When the times do not advance, the existing solution stays valid and is served again.
	if (!AdvanceTimes(timeMs, delta))
		return;
	ForgetChain();
	m_solveDone = false;
}

TBoneTransform& AnimIKLookAt::SampleBone(TBoneTransform& out, uint32_t bone)
{
	if (!m_solveDone)
		Solve();
	if (const IKChainBone* solved = FindSolvedBone(m_chain.data(), m_chain.size(), bone)) {
		out = solved->m_transform;
		return out;
	}
	return SampleInput(out, bone);
}

// Element 0 is the pivot bone and each further element is the parent of the one before. A chain
// reaching past the root is cut: four elements wanted from a pivot two levels below the root leave
// three.
bool AnimIKLookAt::ResolveChain(const Skeleton& skeleton)
{
	const size_t oldLength = m_chain.size();
	const size_t wanted = size_t(std::max(Def().m_pivotParents, 0));
	m_chain.resize(wanted);
	bool changed = false;
	if (!m_chain.empty()) {
		changed |= m_chain[0].Resolve(skeleton, Def().m_pivotBone);
		if (m_chain[0].m_bone < 0) {
			m_chain.clear();
		} else {
			for (size_t k = 1; k < m_chain.size(); ++k) {
				const int16_t parent = skeleton.m_bones[size_t(m_chain[k - 1].m_bone)].m_parent;
				if (parent < 0 || uint32_t(parent) >= skeleton.GetBoneCount()) {
					m_chain.resize(k);
					break;
				}
				changed |= m_chain[k].m_bone != parent;
				m_chain[k].m_bone = parent;
			}
		}
	}
	const MOR::StrID aimName = Def().m_aimBone;
	// The cached index is reused while it still names the aim bone, which spares the search and
	// catches a changed skeleton.
	if (!(m_aimBoneIndex >= 0 && uint32_t(m_aimBoneIndex) < skeleton.GetBoneCount() &&
		  skeleton.m_bones[size_t(m_aimBoneIndex)].m_name == aimName)) {
		const int16_t aim = skeleton.FindBone(aimName);
		changed |= aim != m_aimBoneIndex;
		m_aimBoneIndex = aim;
	}
	// The length is compared after any cut at the root, so regrowing and cutting the same chain
	// does not count as a change.
	if (changed || m_chain.size() != oldLength)
		ForgetChain();
	return changed;
}

void AnimIKLookAt::ReadTarget()
{
	// If the item is gone or of another type, the target stays unset but m_lookPoint is kept,
	// which lets Solve ease back to rest.
	m_targetPoint = kLookUnset;
	const std::shared_ptr<AnimDataItem> item = m_target.lock();
	auto* spot = dynamic_cast<AnimSpotData*>(item.get());
	if (!spot)
		return;
	UpdateAnimSpotTarget(*spot);
	if (LookPointIsSet(spot->m_targetPos))
		m_targetPoint = LookMetres(spot->m_targetPos);
	if (LookPointIsSet(spot->m_lookRequest)) {
		m_lookPoint = LookMetres(spot->m_lookRequest);
		// The request is cleared once taken, so it sets the look a single time.
		spot->m_lookRequest = kUnsetPoint;
	}
	// Without a look of its own, the component carries on from the one stored in the item.
	if (!IsSet(m_lookPoint) && IsSet(spot->m_lookPoint))
		m_lookPoint = spot->m_lookPoint;
	spot->m_lookPoint = m_lookPoint;
	// This runs ahead of the solving, so the item receives the matrix of the previous solve.
	spot->m_aimMatrix = m_aimMatrix;
	spot->m_targetMatrix = m_aimMatrix;
	// The scripts' transition time arrives as the item's blend time.
	float transition = -1;
	// Taking the time resets it to -1, so one request starts one transition. Zero is a valid time
	// and means an immediate turn.
	if (spot->m_transitionTime >= 0)
		transition = std::exchange(spot->m_transitionTime, -1.0f);
	else if (spot->m_blendTime >= 0)
		transition = std::exchange(spot->m_blendTime, -1.0f);
	if (transition >= 0) {
		m_transitionLeft = transition;
		m_transitionSpeed = -1;
	}
}

// Samples the input for the aim bone, the chain and their ancestors; the model matrices themselves
// are filled by RecomputeModels.
void AnimIKLookAt::BuildModels(const Skeleton& skeleton)
{
	const size_t count = skeleton.GetBoneCount();
	if (m_models.size() != count) {
		m_models.assign(count, MOR::Matrix4::Identity());
		m_inputLocals.assign(count, TBoneTransform{});
		m_needed.assign(count, 0);
	}
	std::fill(m_needed.begin(), m_needed.end(), uint8_t(0));
	auto mark = [&](int32_t bone) {
		// The walk can stop at a marked bone, because its ancestors were marked along with it.
		for (uint32_t guard = 0; bone >= 0 && size_t(bone) < count && !m_needed[size_t(bone)] && guard < count; ++guard) {
			m_needed[size_t(bone)] = 1;
			bone = skeleton.m_bones[size_t(bone)].m_parent;
		}
	};
	mark(m_aimBoneIndex);
	for (const IKChainBone& element : m_chain)
		mark(element.m_bone);
	for (size_t bone = 0; bone < count; ++bone)
		if (m_needed[bone])
			m_input->SampleBone(m_inputLocals[bone], uint32_t(bone));
}

void AnimIKLookAt::RecomputeModels(const Skeleton& skeleton, const MOR::Matrix4& base)
{
	const size_t count = m_models.size();
	for (size_t bone = 0; bone < count; ++bone) {
		if (!m_needed[bone])
			continue;
		TBoneTransform* local = &m_inputLocals[bone];
		// Solved elements replace their input pose, so bones below them follow the turns made so
		// far.
		for (IKChainBone& element : m_chain)
			if (size_t(element.m_bone) == bone && element.IsSolved())
				local = &element.m_transform;
		const int16_t parent = skeleton.m_bones[bone].m_parent;
		// Bones are visited in index order, so a parent's matrix is ready only if its index is
		// lower; otherwise base stands in.
		const MOR::Matrix4& above = parent >= 0 && size_t(parent) < bone ? m_models[size_t(parent)] : base;
		MOR::Matrix4x4Product(m_models[bone], above, local->GetMatrix());
	}
}

void AnimIKLookAt::Solve()
{
	// Set ahead of the early returns, so an attempt that gives up is not repeated for each sampled
	// bone.
	m_solveDone = true;
	if (IKEnable.m_value == 0) {
		ForgetChain();
		return;
	}
	const Skeleton* skeleton = m_renderObj ? m_renderObj->m_skeleton : nullptr;
	if (skeleton)
		ResolveChain(*skeleton);
	// The pivot is solved last, so a solved pivot means the whole chain is done.
	if (!m_chain.empty() && m_chain[0].IsSolved())
		return;
	if (!skeleton || !m_input || m_chain.empty() || m_chain[0].m_bone < 0 || m_aimBoneIndex < 0) {
		m_lookPoint = kLookUnset;
		m_aimMatrix.m[0][0] = kLookNaN;
		return;
	}
	ReadTarget();
	if (!IsSet(m_targetPoint) && !IsSet(m_lookPoint)) {
		m_aimMatrix.m[0][0] = kLookNaN;
		return;
	}

	const AnimIKLookAtDef& def = Def();
	const MOR::Matrix4 base = m_renderObj->GetBaseMatrix();
	BuildModels(*skeleton);
	RecomputeModels(*skeleton, base);
	const size_t aim = size_t(m_aimBoneIndex);
	// Taken from the input pose before any turn; the angle limits for all elements are measured
	// from this frame.
	const MOR::Matrix4 restFrame = LookAimFrame(m_models[aim], def.m_aimForward, def.m_aimUp);
	const MOR::Pointf f0 = Column(restFrame, 0), u0 = Column(restFrame, 1);
	const MOR::Matrix4 world = m_renderObj->GetWorldMatrix();
	const MOR::Matrix4 toModel = Inverse(world);

	MOR::Pointf look = f0;
	if (IsSet(m_lookPoint)) {
		// The look point is a direction stored as a point one unit from the model's origin, so
		// transforming it back yields the direction.
		look = MOR::Normalize3f(TransformPoint(toModel, m_lookPoint));
		if (MOR::Len2(look) == 0)
			look = f0;
	}
	MOR::Pointf target;
	if (IsSet(m_targetPoint)) {
		target = TransformPoint(toModel, m_targetPoint);
	} else {
		// With no target left, the look returns to the rest direction, and once close enough the
		// chain is left unsolved and the input shows through.
		if (AngleBetween(f0, look) <= kLookRestAngle) {
			m_lookPoint = kLookUnset;
			m_aimMatrix.m[0][0] = kLookNaN;
			return;
		}
		target = Position(restFrame) + f0;
		m_targetPoint = TransformPoint(world, target);
	}

	const float dt = float(m_currentTime - m_previousTime) / 1000.0f;
	bool transitionRan = false;
	// Runs from the top-most parent down to the pivot, so each element corrects what the ones
	// above it left over.
	for (size_t i = m_chain.size(); i-- > 0;) {
		const size_t bone = size_t(m_chain[i].m_bone);
		const int16_t parent = skeleton->m_bones[bone].m_parent;
		const MOR::Matrix4 above = parent >= 0 ? m_models[size_t(parent)] : base;
		const MOR::Matrix4 q = m_models[bone];
		const MOR::Matrix4 frame = LookAimFrame(m_models[aim], def.m_aimForward, def.m_aimUp);
		const MOR::Pointf origin = Position(frame), up = Column(frame, 1), side = Column(frame, 2);

		MOR::Pointf d = target - origin;
		const float e = Length(d);
		// A target practically on the aim origin gives no direction, so the current forward is
		// kept.
		d = e > 1e-4f ? d * (1 / e) : Column(frame, 0);

		const bool turned = LookLimitHorizontal(d, f0, u0, def.m_maxHorizontalAngle);
		// With the snap flag set, hitting the horizontal limit also brings the elevation down to
		// zero.
		LookLimitVertical(d, u0, (def.m_outOfBoundVerticalSnap && turned) ? 0.0f : def.m_maxVerticalAngle);

		// The aim line runs from the aim origin; the bone turns about its own,
		// so the line is moved to pass through the target.
		const MOR::Matrix4 aimRelative = Mul(Inverse(q), frame);
		// The bone's origin as seen from the aim frame. It is zero when the aim bone is the bone
		// being turned, and the correction below then drops out.
		const MOR::Pointf t = Position(Inverse(aimRelative));
		const MOR::Pointf offset = TransformVector(LookRotation(d, up, side, origin), {t.x, t.y, -t.z});
		const MOR::Pointf perpendicular = offset - d * MOR::Dot(offset, d);
		const float g = Length(perpendicular);
		// The target must be clearly farther away than the offset, which keeps the asin argument
		// below about 0.91. Offset 0.1 at distance 2 turns d by about 0.05 radians.
		if (e > 1.1f * g && g > 0.01f) {
			const MOR::Pointf axis = MOR::Cross(d, perpendicular);
			if (!AllNear0(axis, 1e-4f))
				d = Rotate(d, MOR::Normalize3f(axis), std::asin(std::min(g / e, 1.0f)));
		}

		float limit = def.m_maxAngularSpeed;
		if (m_transitionLeft >= 0) {
			transitionRan = true;
			const float a = AngleBetween(look, d);
			const float span = std::max(dt, m_transitionLeft);
			// The rate aims to finish in nine tenths of the time: 0.9 radians with 1 second left
			// gives 1 radian per second. A target that moves away raises it. A time of 0 gives
			// rate 0, which skips the limiting below.
			if (m_transitionSpeed < 0)
				m_transitionSpeed = m_transitionLeft == 0 ? 0 : a / (m_transitionLeft * 0.9f);
			else if (m_transitionSpeed > 0 && a > m_transitionSpeed * span)
				m_transitionSpeed = a / (span * 0.9f);
			limit = m_transitionSpeed;
		}
		if (limit != 0) {
			const MOR::Pointf c = MOR::Cross(look, d);
			MOR::Pointf axis{};
			bool turn = true;
			// Nearly parallel directions give no dependable axis. If they agree, d is taken
			// directly; if they are opposed, the turn goes about the rest up.
			if (MOR::Len2(c) <= 0.001f) {
				turn = MOR::Dot(look, d) < 0;
				axis = u0;
			} else {
				axis = MOR::Normalize3f(c);
			}
			if (turn) {
				const MOR::Pointf lp = look - axis * MOR::Dot(look, axis);
				const MOR::Pointf dp = d - axis * MOR::Dot(d, axis);
				const float angle = std::atan2(MOR::Dot(MOR::Cross(lp, dp), axis), MOR::Dot(lp, dp));
				const float step = limit * dt;
				// At 2 radians per second and 0.05 seconds the step is 0.1, so an angle of 0.5
				// moves the look by 0.1 and the rest waits for later updates.
				if (std::fabs(angle) > step)
					d = Rotate(look, axis, angle < 0 ? -step : step);
			}
		}
		// The offset correction and the speed step can both leave d outside the limits, so they
		// are applied again.
		LookLimitHorizontal(d, f0, u0, def.m_maxHorizontalAngle);
		LookLimitVertical(d, u0, def.m_maxVerticalAngle);
		// The local look is not updated in this loop, so each element steps from the same start
		// and the pivot's result is the one kept.
		m_lookPoint = TransformPoint(world, d);

		MOR::Matrix4 solved = Mul(LookRotation(d, up, side, origin), Inverse(aimRelative));
		if (i > 0) {
			// Only a share of the turn: the top-most element 1/n of it.
			MOR::Quat r = RotationQuat(Mul(Inverse(q), solved));
			// A quaternion and its negative are the same rotation; a non-negative w selects the
			// turn of at most half a circle.
			if (r.w < 0)
				r = {-r.x, -r.y, -r.z, -r.w};
			const float vector = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
			float angle = r.w > kLookSmallAngleCos ? 2 * std::asin(std::min(vector, 1.0f))
												   : 2 * std::acos(std::clamp(r.w, -1.0f, 1.0f));
			if (angle > float(M_PI))
				angle -= 2 * float(M_PI);
			const float rest = 1 - r.w * r.w;
			MOR::Pointf axis = rest > 0 ? MOR::Normalize3f(MOR::Pointf{r.x, r.y, r.z}) : MOR::Pointf{0, 0, 1};
			if (MOR::Len2(axis) == 0)
				axis = {0, 0, 1};
			// In a chain of three, a 0.9 radian turn about one axis is shared as 0.3 (a third),
			// 0.3 (half of the remaining 0.6) and 0.3 at the pivot.
			solved = Mul(q, RotationMatrix(axis, angle / float(i + 1)));
		}
		IKChainBone& element = m_chain[i];
		// Starting from the input pose means that just the rotation is replaced, expressed
		// relative to the parent.
		element.m_transform = m_inputLocals[bone];
		SetRotation(element.m_transform, RotationQuat(Mul(Inverse(above), solved)));
		// The next element down needs the aim frame as this turn has left it.
		RecomputeModels(*skeleton, base);
	}
	// Once per update, however long the chain.
	if (transitionRan) {
		m_transitionLeft -= dt;
		if (m_transitionLeft < 0)
			m_transitionSpeed = -1;
	}
	m_aimMatrix = Mul(world, LookAimFrame(m_models[aim], def.m_aimForward, def.m_aimUp));
}

} // namespace BT

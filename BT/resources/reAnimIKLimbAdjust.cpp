/*
 * Solves all limbs once in Update and leaves SampleBone to look the results up. Update resolves
 * the bones, measures each limb of the input pose in world space, asks the target item for a
 * position and a normal, limits how far these may move, shifts the root if that brings the targets
 * within reach, and then solves each limb in model space. The order matters, as each step reads
 * what the earlier ones left in LimbState and the limbs are solved with the root offset applied.
 * Between updates a limb remembers its last target, from which the next limited move starts.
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

constexpr float kLimbInfinity = std::numeric_limits<float>::infinity();

MOR::StrID LimbReadName(lua_State* L, int index, const char* field)
{
	MOR::StrID id;
	if (lua_getfield(L, index, field) == LUA_TSTRING)
		id = MOR::StrID(lua_tostring(L, -1));
	lua_pop(L, 1);
	return id;
}

// The script's numbers are thousandths, so 250 becomes 0.25. A missing point gives zero, which for
// joint_axis makes SolveLimb leave the limb alone and for adjust_root_axis keeps the root in
// place.
MOR::Pointf LimbReadPoint(lua_State* L, int index, const char* field)
{
	lua_getfield(L, index, field);
	const MOR::Point* p = VEX::LuaToPoint(L, -1);
	const MOR::Pointf value = p ? MOR::Pointf{float(p->x) / 1000.0f, float(p->y) / 1000.0f, float(p->z) / 1000.0f}
								: MOR::Pointf{};
	lua_pop(L, 1);
	return value;
}

MOR::Matrix4 LimbTranslation(const MOR::Pointf& t)
{
	MOR::Matrix4 m = MOR::Matrix4::Identity();
	SetColumn(m, 3, t);
	return m;
}

// The rotation part of the inverse of an affine matrix, for directions.
MOR::Pointf LimbIntoFrame(const MOR::Matrix4& model, const MOR::Pointf& v)
{
	// Multiplies by the transpose, which for a rotation is the inverse.
	const MOR::Matrix3 r = RotationPart(model);
	return {r.m[0][0] * v.x + r.m[1][0] * v.y + r.m[2][0] * v.z, r.m[0][1] * v.x + r.m[1][1] * v.y + r.m[2][1] * v.z,
			r.m[0][2] * v.x + r.m[1][2] * v.y + r.m[2][2] * v.z};
}

// Turns a bone about the pivot so that from's direction becomes to's; the
// motion (the inverse turn about the pivot) when asked for. A turn of almost
// nothing leaves the bone as it is.
void LimbRotateToward(TBoneTransform& local, const MOR::Matrix4& model, const MOR::Pointf& from, const MOR::Pointf& to,
					  const MOR::Pointf& pivot, MOR::Matrix4* motion)
{
	// Set first, so that the early returns below report no motion.
	if (motion)
		*motion = MOR::Matrix4::Identity();
	const MOR::Pointf f = MOR::Normalize3f(from - pivot), t = MOR::Normalize3f(to - pivot);
	const MOR::Pointf cross = MOR::Cross(f, t);
	// The squared length is the squared sine of the angle, so 1e-4 stands for a sine of 0.01, or
	// about 0.57 degrees.
	if (MOR::Len2(cross) < 1e-4f)
		return;
	const MOR::Pointf axis = MOR::Normalize3f(cross);
	const float angle = std::atan2(Length(cross), MOR::Dot(f, t));
	const MOR::Pointf localAxis = MOR::Normalize3f(LimbIntoFrame(model, axis));
	if (MOR::Len2(localAxis) == 0)
		return;
	// The turn is multiplied on the right, in the bone's own frame, and changes the rotation only.
	// That equals a turn about the pivot because callers pass the bone's own origin, or zero when
	// from and to are plain directions.
	SetRotation(local, MOR::Quat::Multiply(GetRotation(local), AxisAngleQuat(localAxis, angle)).Normalize());
	if (motion)
		*motion = Mul(Mul(LimbTranslation(pivot), RotationMatrix(axis, -angle)), LimbTranslation(-pivot));
}

// Splits an affine matrix into a bone transform, keeping the matrix.
void LimbStoreMatrix(TBoneTransform& out, const MOR::Matrix4& m)
{
	MOR::Pointf scale, translation;
	MOR::Matrix3 rotation;
	MOR::DecomposeMatrix(m, scale, rotation, translation);
	const MOR::Quat q = MOR::QuatFromMatrix3x3(rotation).Normalize();
	out.m_translation[0] = translation.x, out.m_translation[1] = translation.y, out.m_translation[2] = translation.z;
	out.m_rotation[0] = q.x, out.m_rotation[1] = q.y, out.m_rotation[2] = q.z, out.m_rotation[3] = q.w;
	out.m_scale[0] = scale.x, out.m_scale[1] = scale.y, out.m_scale[2] = scale.z;
	out.m_matrix = m;
	out.m_matrixDirty = 0;
}

// The input pose as the game layer's limb targets read it.
class LimbInputPose final : public IAnimPose {
public:
	LimbInputPose(const Skeleton& skeleton, BTAnimSource& input, const MOR::Matrix4& base, const MOR::Matrix4& world)
		: m_skeleton(skeleton), m_input(input), m_base(base), m_world(world)
	{
	}
	int32_t FindBone(MOR::StrID name) const override
	{
		const int16_t bone = m_skeleton.FindBone(name);
		return bone < 0 ? -1 : bone;
	}
	int32_t GetParentBone(int32_t bone) const override
	{
		return bone >= 0 && uint32_t(bone) < m_skeleton.GetBoneCount() ? m_skeleton.m_bones[size_t(bone)].m_parent : -1;
	}
	MOR::Matrix4 GetBoneTransform(int32_t bone) const override
	{
		// Samples the component's input, so targets are worked out from the pose before the root
		// or a limb is corrected.
		TBoneTransform local;
		m_input.SampleBone(local, uint32_t(bone));
		return local.GetMatrix();
	}
	MOR::Matrix4 GetMeshTransform() const override { return m_base; }
	MOR::Matrix4 GetWorldTransform() const override { return m_world; }

private:
	const Skeleton& m_skeleton;
	BTAnimSource& m_input;
	MOR::Matrix4 m_base, m_world;
};

} // namespace

void AnimIKLimbAdjustDef::Load(lua_State* L, int index)
{
	// The reads below push values, which would shift a relative index.
	index = lua_absindex(L, index);
	ReadComponentLabel(*this, L, index);
	if (lua_getfield(L, index, "Limbs") == LUA_TTABLE) {
		m_limbs.clear();
		// Limbs are read from 1 up to the first element that is not a table, so a gap ends the
		// list.
		for (lua_Integer i = 1; lua_rawgeti(L, -1, i) == LUA_TTABLE; ++i) {
			const int limb = lua_gettop(L);
			AnimLimbDef def;
			def.m_fitBone = LimbReadName(L, limb, "fit_bone");
			def.m_jointBone = LimbReadName(L, limb, "joint_bone");
			def.m_jointCompanionBone = LimbReadName(L, limb, "joint_companion_bone");
			def.m_topBone = LimbReadName(L, limb, "top_bone");
			def.m_topCompanionBone = LimbReadName(L, limb, "top_companion_bone");
			def.m_fitNormal = LimbReadPoint(L, limb, "fit_normal");
			def.m_fitOffset = LimbReadPoint(L, limb, "fit_offset");
			def.m_jointAxis = LimbReadPoint(L, limb, "joint_axis");
			m_limbs.push_back(def);
			lua_pop(L, 1);
		}
		lua_pop(L, 1); // the first element that is not a table
	}
	lua_pop(L, 1);
	lua_getfield(L, index, "adjust_root_to_reach_targets");
	m_adjustRoot = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_pop(L, 1);
	m_adjustRootAxis = LimbReadPoint(L, index, "adjust_root_axis");
	m_maxTargetSpeed = 0;
	if (lua_getfield(L, index, "max_target_speed") == LUA_TNUMBER)
		m_maxTargetSpeed = float(std::floor(lua_tonumber(L, -1))) / 1000.0f;
	lua_pop(L, 1);
}

AnimComponent* AnimIKLimbAdjustDef::CreateComponent(BTAnimSource* input) { return new AnimIKLimbAdjust(this, input); }

LimbState::LimbState() : m_remaining(kLimbInfinity) {}

void LimbState::Clear()
{
	for (IKChainBone& bone : m_bones)
		bone.Forget();
	m_solved = 0;
	m_hasTarget = 0;
	m_previousValid = 0;
	m_remaining = kLimbInfinity;
}

AnimIKLimbAdjust::AnimIKLimbAdjust(AnimIKLimbAdjustDef* def, BTAnimSource* input) : AnimComponent(def, input)
{
	// A negative scale marks the root output as unset; SampleBone uses it only when scale x is
	// above 0.
	m_rootOutput.m_scale[0] = m_rootOutput.m_scale[1] = m_rootOutput.m_scale[2] = -1;
}

void AnimIKLimbAdjust::Reset()
{
	m_previousTime = m_currentTime = 0;
	for (LimbState& limb : m_limbs)
		limb.Clear();
}

// Looks up what the last Update stored: the moved root first, then the first solved limb that has
// the bone, else the input's own sample.
TBoneTransform& AnimIKLimbAdjust::SampleBone(TBoneTransform& out, uint32_t bone)
{
	const Skeleton* skeleton = m_renderObj ? m_renderObj->m_skeleton : nullptr;
	if (skeleton && skeleton->m_rootBone >= 0 && uint32_t(skeleton->m_rootBone) == bone && m_rootOutput.m_scale[0] > 0) {
		out = m_rootOutput;
		return out;
	}
	for (const LimbState& limb : m_limbs) {
		if (!limb.m_solved)
			continue;
		if (const IKChainBone* solved = FindSolvedBone(limb.m_bones, LimbState::BoneCount, bone)) {
			out = solved->m_transform;
			return out;
		}
	}
	return SampleInput(out, bone);
}

// Samples and model matrices are cached under separate stamps. Update raises both, while SolveLimb
// raises only the model stamp, so a new base rebuilds the matrices but reuses the samples. Between
// two raises each call must pass the same base, or a matrix made for another base comes back. A
// parent index that is not below the bone's own counts as no parent, which keeps the recursion
// finite.
const MOR::Matrix4& AnimIKLimbAdjust::InputModel(const Skeleton& skeleton, int32_t bone, const MOR::Matrix4& base)
{
	const size_t b = size_t(bone);
	if (m_stamp[b] != m_localStamp) {
		m_input->SampleBone(m_inputLocals[b], uint32_t(bone));
		m_stamp[b] = m_localStamp;
	}
	if (m_modelStamps[b] != m_modelStamp) {
		const int16_t parent = skeleton.m_bones[b].m_parent;
		const MOR::Matrix4 above = parent >= 0 && parent < bone ? InputModel(skeleton, parent, base) : base;
		MOR::Matrix4x4Product(m_models[b], above, m_inputLocals[b].GetMatrix());
		m_modelStamps[b] = m_modelStamp;
	}
	return m_models[b];
}

bool AnimIKLimbAdjust::ResolveBones(const Skeleton& skeleton)
{
	m_rootOutput.m_scale[0] = m_rootOutput.m_scale[1] = m_rootOutput.m_scale[2] = -1;
	m_rootOutput.m_matrixDirty = 1;
	const std::vector<AnimLimbDef>& defs = Def().m_limbs;
	bool changed = m_limbs.size() != defs.size();
	m_limbs.resize(defs.size());
	for (size_t k = 0; k < defs.size(); ++k) {
		LimbState& limb = m_limbs[k];
		const AnimLimbDef& def = defs[k];
		// The names must follow the order of the LimbState enum, because the loop uses one index
		// for both.
		const MOR::StrID names[LimbState::BoneCount] = {def.m_fitBone, def.m_jointBone, def.m_topBone,
														def.m_jointCompanionBone, def.m_topCompanionBone};
		for (int b = 0; b < LimbState::BoneCount; ++b)
			changed |= limb.m_bones[b].Resolve(skeleton, names[b]);
		if (changed)
			for (IKChainBone& bone : limb.m_bones)
				bone.Forget();
		limb.m_solved = 0;
	}
	return changed;
}

void AnimIKLimbAdjust::Update(uint32_t timeMs, float delta)
{
	if (!AdvanceTimes(timeMs, delta))
		return;
	const Skeleton* skeleton = m_renderObj ? m_renderObj->m_skeleton : nullptr;
	if (!skeleton)
		return;
	const size_t count = skeleton->GetBoneCount();
	if (m_models.size() != count) {
		m_models.assign(count, MOR::Matrix4::Identity());
		m_inputLocals.assign(count, TBoneTransform{});
		m_stamp.assign(count, 0);
		m_modelStamps.assign(count, 0);
	}
	++m_localStamp;
	++m_modelStamp;
	for (LimbState& limb : m_limbs)
		for (IKChainBone& bone : limb.m_bones)
			bone.Forget();

	ResolveBones(*skeleton);
	// The lock keeps the item alive for the whole solve. Once it is gone the limbs are cleared,
	// and as ResolveBones has already unset the root output, SampleBone passes the input through.
	const std::shared_ptr<AnimDataItem> item = m_target.lock();
	if (!item) {
		for (LimbState& limb : m_limbs)
			limb.Clear();
		return;
	}
	const MOR::Matrix4 base = m_renderObj->GetBaseMatrix();
	const MOR::Matrix4 world = m_renderObj->GetWorldMatrix();
	const MOR::Matrix4 modelToWorld = Mul(world, base);
	// Takes world and not modelToWorld, because InputModel already starts from the base matrix,
	// which would otherwise be applied twice.
	Measure(*skeleton, world);

	auto* limbsData = dynamic_cast<AnimLimbsData*>(item.get());
	if (limbsData) {
		const LimbInputPose pose(*skeleton, *m_input, base, world);
		for (size_t k = 0; k < m_limbs.size(); ++k) {
			LimbState& limb = m_limbs[k];
			if (!limb.m_measured)
				continue;
			LimbTargetInput in;
			in.end = limb.m_fitPosition;
			in.up = limb.m_fitNormal;
			in.pose = &pose;
			LimbTargetOutput out;
			limbsData->GetLimbTarget(in, out);
			limb.m_targetPosition = out.position;
			limb.m_targetNormal = out.up;
			limb.m_hasTarget = 1;
			limb.m_remaining = 0;
		}
	}
	LimitTargetSpeed(limbsData != nullptr);
	for (LimbState& limb : m_limbs) {
		if (!limb.m_hasTarget)
			limb.m_remaining = kLimbInfinity;
		// Cleared only now, after LimitTargetSpeed has read it. SolveLimb sets it again for limbs
		// it solves, so a limb left unsolved starts afresh next time.
		limb.m_previousValid = 0;
	}
	AdjustRoot(*skeleton, modelToWorld);
	const std::vector<AnimLimbDef>& defs = Def().m_limbs;
	for (size_t k = 0; k < m_limbs.size(); ++k)
		if (m_limbs[k].m_hasTarget)
			SolveLimb(*skeleton, m_limbs[k], defs[k]);
}

void AnimIKLimbAdjust::Measure(const Skeleton& skeleton, const MOR::Matrix4& world)
{
	const MOR::Matrix4 base = m_renderObj->GetBaseMatrix();
	const std::vector<AnimLimbDef>& defs = Def().m_limbs;
	for (size_t k = 0; k < m_limbs.size(); ++k) {
		LimbState& limb = m_limbs[k];
		limb.m_snap = 0;
		limb.m_hasTarget = 0;
		limb.m_measured = 0;
		const int16_t fit = limb.m_bones[LimbState::Fit].m_bone, joint = limb.m_bones[LimbState::Joint].m_bone,
					  top = limb.m_bones[LimbState::Top].m_bone;
		if (fit < 0 || joint < 0 || top < 0)
			continue;
		limb.m_measured = 1;
		const int16_t parent = skeleton.m_bones[size_t(top)].m_parent;
		limb.m_topParentWorld = Mul(world, parent >= 0 ? InputModel(skeleton, parent, base) : base);
		const MOR::Matrix4 fitWorld = Mul(world, InputModel(skeleton, fit, base));
		const MOR::Pointf topPos = TransformPoint(world, Position(InputModel(skeleton, top, base)));
		const MOR::Pointf jointPos = TransformPoint(world, Position(InputModel(skeleton, joint, base)));
		limb.m_topPosition = topPos;
		limb.m_fitPosition = Position(fitWorld);
		// The length of the straight limb, taken from the input pose: 0.45 and 0.4 give a reach of
		// 0.85.
		limb.m_reach = Length(jointPos - topPos) + Length(limb.m_fitPosition - jointPos);
		limb.m_fitNormal = MOR::Normalize3f(TransformVector(fitWorld, defs[k].m_fitNormal));
	}
}

void AnimIKLimbAdjust::LimitTargetSpeed(bool found)
{
	const float speed = Def().m_maxTargetSpeed;
	for (LimbState& limb : m_limbs) {
		if (!limb.m_measured) {
			limb.m_hasTarget = 0;
			continue;
		}
		if (limb.m_snap || std::fabs(speed) <= 1e-4f)
			continue;
		// A limited move starts from the last solved target if there is one, else from the
		// animated fit point with a step of 0, so a new target is approached only from the
		// following update on.
		MOR::Pointf reference = limb.m_fitPosition, referenceNormal = limb.m_fitNormal;
		float step = 0;
		if (limb.m_previousValid) {
			// The last target is kept in the space of the top bone's parent, so motion of the body
			// carries it along and does not use up the allowed distance.
			reference = TransformPoint(limb.m_topParentWorld, limb.m_previousTarget);
			referenceNormal = MOR::Normalize3f(TransformVector(limb.m_topParentWorld, limb.m_previousNormal));
			step = float(m_currentTime - m_previousTime);
		}
		const float allowed = step * speed / 1000.0f;
		// Without a supplied target the limb is led back to its animated fit point. Once that is
		// within one step the limb has no target and the input pose takes over.
		if (!found) {
			limb.m_hasTarget = 0;
			if (!limb.m_previousValid)
				continue;
			if (!(allowed < Length(limb.m_fitPosition - reference)))
				continue;
			limb.m_targetPosition = limb.m_fitPosition;
			limb.m_targetNormal = limb.m_fitNormal;
			limb.m_hasTarget = 1;
		}
		// At 2 metres per second a step of 16 ms allows 0.032 m. For a target 0.128 m away the
		// share is 0.25, and m_remaining becomes 0.096.
		const float f = Length(limb.m_targetPosition - reference);
		if (allowed < f) {
			const float share = allowed / f;
			limb.m_targetPosition = reference + (limb.m_targetPosition - reference) * share;
			limb.m_targetNormal = MOR::RotateTowards(referenceNormal, limb.m_targetNormal, share);
			limb.m_remaining = f - allowed;
		}
	}
}

void AnimIKLimbAdjust::AdjustRoot(const Skeleton& skeleton, const MOR::Matrix4& modelToWorld)
{
	m_rootOffset = {};
	const AnimIKLimbAdjustDef& def = Def();
	if (!def.m_adjustRoot || AllNear0(def.m_adjustRootAxis, 1e-4f))
		return;
	const MOR::Pointf a = TransformVector(modelToWorld, def.m_adjustRootAxis);
	float low = -kLimbInfinity, high = kLimbInfinity;
	bool any = false;
	for (const LimbState& limb : m_limbs) {
		if (!limb.m_hasTarget)
			continue;
		any = true;
		const MOR::Pointf ba = limb.m_topPosition - limb.m_targetPosition;
		// Solves for the shifts s along the axis that put the target exactly at reach; between the
		// two roots it is within reach. A top 1 m above its target, with reach 0.8 and a unit axis
		// pointing up, gives qa 1, qb 2 and qc 0.36, so s may run from -1.8 to -0.2 and the root
		// goes down by 0.2.
		const float qa = MOR::Dot(a, a), qb = 2 * MOR::Dot(ba, a), qc = MOR::Len2(ba) - limb.m_reach * limb.m_reach;
		float from, to;
		if (std::fabs(qa) <= 1e-4f) {
			if (std::fabs(qb) <= 1e-4f) {
				if (std::fabs(qc) <= 1e-4f)
					continue; // every s
				return;       // none
			}
			from = to = -qc / qb;
		} else {
			const float discriminant = qb * qb - 4 * qa * qc;
			// No shift brings this target within reach, so the root stays put for all limbs.
			if (discriminant < 0)
				return;
			const float root = std::sqrt(discriminant);
			from = (-qb - root) / (2 * qa);
			to = (-qb + root) / (2 * qa);
			if (from > to)
				std::swap(from, to);
		}
		low = std::max(low, from);
		high = std::min(high, to);
	}
	// The root stays when the limbs have no range in common, and also when 0 lies in the common
	// range, as the targets are then within reach already.
	if (!any || low > high || (low <= 0 && high >= 0))
		return;
	// The end of the range nearest to 0, so the root moves no further than needed.
	const float s = low > 0 ? low : high;
	m_rootOffset = def.m_adjustRootAxis * s;
	const int16_t root = skeleton.m_rootBone;
	if (root < 0 || uint32_t(root) >= skeleton.GetBoneCount())
		return;
	m_input->SampleBone(m_rootOutput, uint32_t(root));
	m_rootOutput.m_translation[0] += m_rootOffset.x;
	m_rootOutput.m_translation[1] += m_rootOffset.y;
	m_rootOutput.m_translation[2] += m_rootOffset.z;
	m_rootOutput.m_matrixDirty = 1;
}

void AnimIKLimbAdjust::SolveLimb(const Skeleton& skeleton, LimbState& limb, const AnimLimbDef& def)
{
	for (IKChainBone& bone : limb.m_bones)
		bone.Forget();
	if (IKEnable.m_value == 0)
		return;
	// The root offset goes into the base, so the limb is solved from where the moved root puts it.
	const MOR::Matrix4 base = Mul(m_renderObj->GetBaseMatrix(), LimbTranslation(m_rootOffset));
	++m_modelStamp; // the models below take this base
	const int16_t fit = limb.m_bones[LimbState::Fit].m_bone, joint = limb.m_bones[LimbState::Joint].m_bone,
				  top = limb.m_bones[LimbState::Top].m_bone;
	const MOR::Matrix4 fitModel = InputModel(skeleton, fit, base);
	const MOR::Matrix4 jointModel = InputModel(skeleton, joint, base);
	const MOR::Matrix4 topModel = InputModel(skeleton, top, base);

	const MOR::Pointf fitPoint = TransformPoint(fitModel, def.m_fitOffset);
	const MOR::Pointf fitNormal = MOR::Normalize3f(TransformVector(fitModel, def.m_fitNormal));
	const MOR::Pointf jointAxis = MOR::Normalize3f(TransformVector(jointModel, def.m_jointAxis));
	const MOR::Pointf jointPos = Position(jointModel), topPos = Position(topModel);
	const MOR::Matrix4 world = m_renderObj->GetWorldMatrix();
	const MOR::Matrix4 toModel = Inverse(world);
	MOR::Pointf target = TransformPoint(toModel, limb.m_targetPosition);
	const MOR::Pointf targetNormal = MOR::Normalize3f(TransformVector(toModel, limb.m_targetNormal));

	const float a = Length(jointPos - topPos), b = Length(fitPoint - jointPos);
	float c = Length(target - topPos);
	// A target beyond the straight limb is pulled back along the line from the top to the length a
	// + b, so that the triangle below can close.
	if (c > a + b) {
		target = topPos + (target - topPos) * ((a + b) / c);
		c = a + b;
	}
	if (MOR::Len2(jointAxis) == 0 || !(a > 0) || !(c > 0))
		return; // no bend to be had: the input pose stays
	// The law of cosines gives the angle at the top between the first bone and the line to the
	// target: a 0.4, b 0.3 and c 0.5 give a cosine of 0.8, about 37 degrees. The clamp covers
	// rounding and targets too near for the bones to fold onto.
	const float cosine = std::clamp((c * c + a * a - b * b) / (2 * a * c), -1.0f, 1.0f);
	const MOR::Pointf bent = Rotate(target - topPos, jointAxis, std::acos(cosine));
	const MOR::Pointf p = topPos + bent * (b / c);

	IKChainBone& topBone = limb.m_bones[LimbState::Top];
	IKChainBone& jointBone = limb.m_bones[LimbState::Joint];
	IKChainBone& fitBone = limb.m_bones[LimbState::Fit];
	topBone.m_transform = m_inputLocals[size_t(top)];
	jointBone.m_transform = m_inputLocals[size_t(joint)];
	fitBone.m_transform = m_inputLocals[size_t(fit)];
	MOR::Matrix4 topMotion, jointMotion;
	LimbRotateToward(topBone.m_transform, topModel, jointPos, p, topPos, &topMotion);
	// The joint and fit models still describe the input pose. Instead of rebuilding them after the
	// top's turn, the target is carried back by the inverse of that turn, and the joint is turned
	// as if the top had not moved. The normal below goes back through both turns, the top's first.
	LimbRotateToward(jointBone.m_transform, jointModel, fitPoint, TransformPoint(topMotion, target), jointPos,
					 &jointMotion);
	const MOR::Pointf normalBack = TransformVector(jointMotion, TransformVector(topMotion, targetNormal));
	LimbRotateToward(fitBone.m_transform, fitModel, fitNormal, normalBack, {}, nullptr);

	// Model matrices of the solved pose, along a bone's path from the root.
	auto solvedModel = [&](auto& self, int32_t bone) -> MOR::Matrix4 {
		if (bone < 0)
			return base;
		// The sample is read without a stamp check, so InputModel must have visited the bone's
		// path in this update.
		TBoneTransform* local = &m_inputLocals[size_t(bone)];
		for (IKChainBone& cached : limb.m_bones)
			if (cached.m_bone == bone && cached.IsSolved())
				local = &cached.m_transform;
		const int16_t parent = skeleton.m_bones[size_t(bone)].m_parent;
		return Mul(parent >= 0 && parent < bone ? self(self, parent) : base, local->GetMatrix());
	};
	const int companions[2][2] = {{LimbState::TopCompanion, LimbState::Top}, {LimbState::JointCompanion, LimbState::Joint}};
	for (const auto& [companion, main] : companions) {
		IKChainBone& follower = limb.m_bones[companion];
		const int16_t bone = follower.m_bone;
		if (bone < 0)
			continue;
		if (IKCompanionBonesEnable.m_value == 0) {
			follower.Forget();
			continue;
		}
		const int16_t mainBone = limb.m_bones[main].m_bone;
		// The companion keeps the place it has relative to its main bone in the input pose. That
		// place is applied to the solved main bone and then expressed in the space of the
		// companion's solved parent, because bone transforms are local.
		const MOR::Matrix4 relation =
			Mul(Inverse(InputModel(skeleton, mainBone, base)), InputModel(skeleton, bone, base));
		const MOR::Matrix4 placed = Mul(solvedModel(solvedModel, mainBone), relation);
		const int16_t parent = skeleton.m_bones[size_t(bone)].m_parent;
		LimbStoreMatrix(follower.m_transform, Mul(Inverse(solvedModel(solvedModel, parent)), placed));
	}

	// Set only here, so after the early returns above SampleBone still answers with the input pose
	// for this limb.
	limb.m_solved = 1;
	const int16_t parent = skeleton.m_bones[size_t(top)].m_parent;
	const MOR::Matrix4 intoParent = Inverse(solvedModel(solvedModel, parent));
	// Remembers the target as it stands after the speed limit and the cut to the limb's length, so
	// the next limited move starts from what this solve aimed at.
	limb.m_previousTarget = TransformPoint(intoParent, target);
	limb.m_previousNormal = TransformVector(intoParent, targetNormal);
	limb.m_previousValid = 1;
}

} // namespace BT

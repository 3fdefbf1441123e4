// The two IK animation components.
//
// The look-at turns a chain of bones (neck, head) so that an aim bone points
// at a target, within horizontal and vertical limits, at a limited angular
// speed or over a timed transition, spreading the turn over the chain; when
// the target goes it turns back to the animated pose and rests there.
//
// The limb adjust bends two-bone limbs (thigh and shin, upper arm and
// forearm) so that an end point reaches a target the game layer supplies and
// its normal matches the target's, moves the root along an axis so that all
// targets come within reach, and keeps companion (twist) bones with their
// limb bones.
//
// Degenerate input never reaches a bone as NaN: a zero joint axis or a
// limb of zero length leaves the limb at its input pose, and an aim up
// parallel to aim forward takes a perpendicular axis of its own.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/resources/reAnimMetaData.h"
#include "MOR/math/crMatrix.h"

namespace BT {

// Minutes of arc to radians: 2 pi / 21600.
inline constexpr float kArcMinuteRadians = 0.0002908882086657216f;

class AnimIKLookAtDef final : public AnimComponentDef {
public:
	explicit AnimIKLookAtDef(MOR::StrID id);
	void Load(lua_State* L, int index) override;
	AnimComponent* CreateComponent(BTAnimSource* input) override;

	MOR::StrID m_pivotBone;
	MOR::StrID m_aimBone;
	MOR::Pointf m_aimForward{-1, 0, 0};
	MOR::Pointf m_aimUp{0, -1, 0};
	float m_maxHorizontalAngle = 0; // radians
	float m_maxVerticalAngle = 0;
	float m_maxAngularSpeed = 0; // radians per second; 0 no limit
	int32_t m_pivotParents = 1;  // chain length, the pivot included
	uint8_t m_outOfBoundVerticalSnap = 0;
};

class AnimIKLookAt final : public AnimComponent {
public:
	AnimIKLookAt(AnimIKLookAtDef* def, BTAnimSource* input);
	void Update(uint32_t timeMs, float delta) override;
	// Solves once per update, then answers the chain's bones.
	TBoneTransform& SampleBone(TBoneTransform& out, uint32_t bone) override;
	void Reset() override;

	bool HasAimMatrix() const { return m_aimMatrix.m[0][0] == m_aimMatrix.m[0][0]; }

	MOR::Pointf m_targetPoint;        // world metres; NaN none
	std::vector<IKChainBone> m_chain; // element 0 the pivot, k its k-th ancestor
	MOR::Pointf m_lookPoint;          // world: object origin + look direction; NaN at rest
	MOR::Matrix4 m_aimMatrix;         // world aim frame after the last solve; [0][0] NaN none
	float m_transitionLeft = -1;      // seconds
	float m_transitionSpeed = -1;     // radians per second
	int16_t m_aimBoneIndex = -32768;

private:
	bool m_solveDone = false; // the solve ran since the last update
	const AnimIKLookAtDef& Def() const { return *static_cast<const AnimIKLookAtDef*>(m_def); }
	void Solve();
	bool ResolveChain(const Skeleton& skeleton);
	void ReadTarget();
	void ForgetChain();
	// Model matrices of the bones the solve needs, from the input's samples
	// and the chain's solved bones.
	void BuildModels(const Skeleton& skeleton);
	void RecomputeModels(const Skeleton& skeleton, const MOR::Matrix4& base);

	// Per solve, sized once to the skeleton.
	std::vector<TBoneTransform> m_inputLocals;
	std::vector<MOR::Matrix4> m_models;
	std::vector<uint8_t> m_needed;
};

struct AnimLimbDef {
	MOR::StrID m_fitBone;
	MOR::StrID m_jointBone;
	MOR::StrID m_jointCompanionBone;
	MOR::StrID m_topBone;
	MOR::StrID m_topCompanionBone;
	MOR::Pointf m_fitNormal;
	MOR::Pointf m_fitOffset;
	MOR::Pointf m_jointAxis;
};
static_assert(sizeof(AnimLimbDef) == 56);

class AnimIKLimbAdjustDef final : public AnimComponentDef {
public:
	explicit AnimIKLimbAdjustDef(MOR::StrID id) : AnimComponentDef(id) {}
	void Load(lua_State* L, int index) override;
	AnimComponent* CreateComponent(BTAnimSource* input) override;

	std::vector<AnimLimbDef> m_limbs;
	uint8_t m_adjustRoot = 0;
	MOR::Pointf m_adjustRootAxis;
	float m_maxTargetSpeed = 0; // metres per second; within 1e-4 of 0 no limit
};

struct LimbState {
	enum { Fit, Joint, Top, JointCompanion, TopCompanion, BoneCount };
	IKChainBone m_bones[BoneCount];
	uint8_t m_solved = 0;
	MOR::Pointf m_targetPosition; // world metres
	MOR::Pointf m_targetNormal;
	MOR::Pointf m_topPosition; // world, in the input pose
	uint8_t m_snap = 0;
	float m_reach = 0;
	uint8_t m_hasTarget = 0;
	MOR::Pointf m_previousTarget; // in the space of the top bone's parent
	MOR::Pointf m_previousNormal;
	uint8_t m_previousValid = 0;
	float m_remaining; // +inf without target
	// This update's measurements: the top's parent in world space and the
	// fit bone's world position and normal.
	MOR::Matrix4 m_topParentWorld;
	MOR::Pointf m_fitPosition;
	MOR::Pointf m_fitNormal;
	uint8_t m_measured = 0;     // fit, joint and top resolved and measured

	LimbState();
	void Clear();
};

class AnimIKLimbAdjust final : public AnimComponent {
public:
	AnimIKLimbAdjust(AnimIKLimbAdjustDef* def, BTAnimSource* input);
	// Solves the limbs for the update.
	void Update(uint32_t timeMs, float delta) override;
	TBoneTransform& SampleBone(TBoneTransform& out, uint32_t bone) override;
	void Reset() override;

	std::vector<LimbState> m_limbs;
	MOR::Pointf m_rootOffset;
	TBoneTransform m_rootOutput; // scale x > 0 when set

private:
	const AnimIKLimbAdjustDef& Def() const { return *static_cast<const AnimIKLimbAdjustDef*>(m_def); }
	bool ResolveBones(const Skeleton& skeleton);
	void Measure(const Skeleton& skeleton, const MOR::Matrix4& modelToWorld);
	void LimitTargetSpeed(bool found);
	void AdjustRoot(const Skeleton& skeleton, const MOR::Matrix4& modelToWorld);
	void SolveLimb(const Skeleton& skeleton, LimbState& limb, const AnimLimbDef& def);
	// The model matrix of a bone from the input with the base given, into
	// m_models, along its path from the root.
	const MOR::Matrix4& InputModel(const Skeleton& skeleton, int32_t bone, const MOR::Matrix4& base);

	std::vector<TBoneTransform> m_inputLocals;
	std::vector<MOR::Matrix4> m_models;
	std::vector<uint32_t> m_stamp; // which bones of m_inputLocals / m_models are current
	uint32_t m_localStamp = 1;
	uint32_t m_modelStamp = 1;
	std::vector<uint32_t> m_modelStamps;
};

} // namespace BT

/*
 * Runs the look-at and limb IK components over hand-written local poses and measures where the
 * bones end up. A fixture fills a definition, creates the component over a pose source, binds it
 * to a render object with a small skeleton and gives it a target. A test then calls Update with a
 * time in milliseconds and samples bones through the component, multiplying local matrices up the
 * parent chain. The tests change a definition before creating a component from it, whereas targets
 * are shared and may move between updates.
 */
#include "BT/resources/reAnimIK.h"

#include <cmath>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "BT/resources/reAnimIKMath.h"
#include "BT/resources/reAnimRenderObj.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "tests/BT/frame/meshRenderObjTestSupport.h"
#include <gtest/gtest.h>

namespace {

constexpr float kPi = 3.14159265f;

// The input of a component: fixed local poses, one per bone.
class IKPoseSource final : public BT::BTAnimSource {
public:
	void Update(uint32_t, float) override { ++m_updates; }
	// The index is not checked, so m_poses must hold a pose for every bone of the skeleton before
	// anything samples.
	BT::TBoneTransform& SampleBone(BT::TBoneTransform& out, uint32_t bone) override
	{
		out = m_poses[bone];
		return out;
	}
	std::vector<BT::TBoneTransform> m_poses;
	int m_updates = 0;
};

// Chooses each limb's target by the side of the body its foot is on.
struct IKTestLimbs final : BT::AnimLimbsData {
	const char* Persist(MOR::PersistWriteStream&) override { return nullptr; }
	const char* Persist(MOR::PersistReadStream&) override { return nullptr; }
	uint32_t GetPersistID() const override { return 0; }
	void GetLimbTarget(const BT::LimbTargetInput& in, BT::LimbTargetOutput& out) const override
	{
		// An x of exactly 0 counts as right; the rig's feet stand at -0.2 and 0.2, so the sign
		// tells them apart.
		out.position = in.end.x < 0 ? left : right;
		out.up = {0, 0, 1};
		out.apply = true;
	}
	MOR::Pointf left, right;
};

BT::TBoneTransform IKAt(float x, float y, float z)
{
	// Only the translation is set. The positions expected below count on the default rotation
	// being no turn and the default scale being 1.
	BT::TBoneTransform t;
	t.m_translation[0] = x, t.m_translation[1] = y, t.m_translation[2] = z;
	return t;
}

// A render object bound to a skeleton built by the caller, at the origin.
struct IKRig {
	// The render object gets only a raw pointer to the skeleton, so the rig owns it. As m_skeleton
	// is declared before m_object, it is also destroyed after it.
	explicit IKRig(std::unique_ptr<BT::Skeleton> skeleton) : m_skeleton(std::move(skeleton)), m_object(nullptr)
	{
		m_object.m_transform = MOR::Transform{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1};
		m_object.m_skeleton = m_skeleton.get();
		m_object.m_boneCount = m_skeleton->GetBoneCount();
	}
	template <class Component>
	void Bind(Component& component)
	{
		component.m_renderObj = &m_object;
	}
	// The model matrix of a bone as the component answers.
	MOR::Matrix4 Model(BT::BTAnimSource& node, int32_t bone)
	{
		BT::TBoneTransform local;
		node.SampleBone(local, uint32_t(bone));
		const int16_t parent = m_skeleton->m_bones[size_t(bone)].m_parent;
		// Ancestors are sampled through the same node, so a correction made higher up the chain
		// shows in the result. At rest the head comes out at 0 + 1 + 0.2 = 1.2 m.
		MOR::Matrix4 above = parent >= 0 ? Model(node, parent) : MOR::Matrix4::Identity();
		return BT::ikmath::Mul(above, local.GetMatrix());
	}
	std::unique_ptr<BT::Skeleton> m_skeleton;
	BT::BTAnimRenderObj m_object;
};

// root -> neck (1 m up) -> head (0.2 m up); the head looks along +x with +z
// up.
std::unique_ptr<BT::Skeleton> IKNeckSkeleton()
{
	// Bones are numbered in the order they are added: root 0, neck 1, head 2. The second argument
	// is the parent's number, -1 for none.
	auto skeleton = std::make_unique<BT::Skeleton>();
	skeleton->AddBone(MOR::StrID("root"), -1);
	skeleton->AddBone(MOR::StrID("neck"), 0);
	skeleton->AddBone(MOR::StrID("head"), 1);
	return skeleton;
}

class IKLookAtTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		input.m_poses = {IKAt(0, 0, 0), IKAt(0, 0, 1), IKAt(0, 0, 0.2f)};
		def.m_pivotBone = def.m_aimBone = MOR::StrID("head");
		def.m_aimForward = {1, 0, 0};
		def.m_aimUp = {0, 0, 1};
		// The limits start wide, half a turn sideways and a quarter turn up or down, so a test
		// narrows only the one it checks.
		def.m_maxHorizontalAngle = kPi;
		def.m_maxVerticalAngle = kPi / 2;
		spot = std::make_shared<BT::AnimSpotData>();
	}
	std::unique_ptr<BT::AnimIKLookAt> Make()
	{
		auto look = std::unique_ptr<BT::AnimIKLookAt>(static_cast<BT::AnimIKLookAt*>(def.CreateComponent(&input)));
		rig.Bind(*look);
		// The component shares the spot with the fixture, so a test can move the target after the
		// component is made.
		look->m_target = spot;
		return look;
	}
	// Converts metres to whole millimetres: (0, 5, 1.2) becomes {0, 5000, 1200}.
	void Target(float x, float y, float z) { spot->m_targetPos = {int32_t(x * 1000), int32_t(y * 1000), int32_t(z * 1000)}; }
	// The head's forward axis in model space after an update at the time.
	MOR::Pointf Forward(BT::AnimIKLookAt& look, uint32_t time)
	{
		look.Update(time, 1);
		// Column 0 is where the head's own +x axis points, which is the axis m_aimForward names.
		return BT::ikmath::Column(rig.Model(look, 2), 0);
	}

	IKPoseSource input;
	BT::AnimIKLookAtDef def{MOR::StrID("ikLookTest")};
	IKRig rig{IKNeckSkeleton()};
	std::shared_ptr<BT::AnimSpotData> spot;
};

TEST_F(IKLookAtTest, TurnsToTheTargetWithinItsLimits)
{
	auto look = Make();
	// The target is level with the head at 1.2 m and straight along +y, so a full turn takes
	// forward from (1, 0, 0) to (0, 1, 0).
	Target(0, 5, 1.2f);
	const MOR::Pointf side = Forward(*look, 100);
	EXPECT_NEAR(side.y, 1, 1e-4f);
	EXPECT_TRUE(look->HasAimMatrix());

	// Straight behind with a horizontal limit of 5400': exactly a quarter turn.
	def.m_maxHorizontalAngle = 5400 * BT::kArcMinuteRadians;
	look = Make();
	Target(-5, 0, 1.2f);
	const MOR::Pointf behind = Forward(*look, 100);
	// Both sides are equally near to a target straight behind, so only the size of y is checked.
	EXPECT_NEAR(std::fabs(behind.y), 1, 1e-4f);
	EXPECT_NEAR(behind.x, 0, 1e-4f);

	// With snap, a target outside the horizontal limit levels the aim.
	def.m_outOfBoundVerticalSnap = 1;
	look = Make();
	// The target is 2.8 m above the head and half a turn away, past the 90 degree limit still set
	// from the block above. A z of 0 shows that the upward tilt was dropped.
	Target(-5, 0, 4);
	EXPECT_NEAR(Forward(*look, 100).z, 0, 1e-4f);
}

TEST_F(IKLookAtTest, AngularSpeedLimitsEachUpdate)
{
	def.m_maxAngularSpeed = 10800 * BT::kArcMinuteRadians; // half a turn per second
	auto look = Make();
	Target(0, 5, 1.2f);
	MOR::Pointf forward = Forward(*look, 1000);
	EXPECT_NEAR(forward.x, 1, 1e-5f) << "the first update measures a step of 0";
	forward = Forward(*look, 1100);
	// Forward stays level, so the arc cosine of x is the angle from rest: 180 degrees per second
	// for 0.1 s is 18, and the next 100 ms bring it to 36.
	EXPECT_NEAR(std::acos(forward.x), kPi / 10, 1e-3f); // 18 degrees
	forward = Forward(*look, 1200);
	EXPECT_NEAR(std::acos(forward.x), kPi / 5, 1e-3f);

	// Without a limit it turns at once.
	def.m_maxAngularSpeed = 0;
	look = Make();
	EXPECT_NEAR(Forward(*look, 1000).y, 1, 1e-4f);
}

TEST_F(IKLookAtTest, WithoutTargetItReturnsToRestAndStops)
{
	auto look = Make();
	Target(0, 5, 1.2f);
	Forward(*look, 100);
	spot->m_targetPos = BT::kUnsetPoint;
	const MOR::Pointf back = Forward(*look, 200); // no speed limit: back at once
	EXPECT_NEAR(back.x, 1, 1e-4f);
	// The update at 200 has turned the head back. The stop is checked after one more update, when
	// the aim matrix is gone and the look point is NaN.
	Forward(*look, 300);
	EXPECT_FALSE(look->HasAimMatrix());
	EXPECT_TRUE(std::isnan(look->m_lookPoint.x));
}

TEST_F(IKLookAtTest, ATimedTransitionEndsOnTime)
{
	def.m_pivotBone = MOR::StrID("head");
	// With several bones in the chain, a countdown run for each bone would show: three steps of
	// 0.1 s would use up the 0.3 s at the first timed update.
	def.m_pivotParents = 3;
	auto look = Make();
	Target(0, 5, 1.2f);
	spot->m_transitionTime = 0.3f;
	// The first update measures a step of 0, so the whole 0.3 s is left. Each later one takes off
	// 0.1 s: 0.2 at 1100, about 0 at 1300 and below 0 at 1400.
	Forward(*look, 1000);
	EXPECT_FLOAT_EQ(look->m_transitionLeft, 0.3f);
	Forward(*look, 1100);
	EXPECT_NEAR(look->m_transitionLeft, 0.2f, 1e-6f) << "once per update, not per chain bone";
	Forward(*look, 1200);
	const MOR::Pointf head = Forward(*look, 1300);
	EXPECT_NEAR(head.y, 1, 2e-2f) << head.x;
	Forward(*look, 1400);
	EXPECT_LT(look->m_transitionLeft, 0);
	EXPECT_EQ(look->m_transitionSpeed, -1);
}

TEST_F(IKLookAtTest, DisabledOrUnresolvedPassesTheInputThrough)
{
	struct Case {
		const char* name;
		const char* pivot;
		int32_t parents;
		int64_t enable;
		bool aims;
	};
	const Case cases[] = {
		{"missing pivot", "tail", 1, 1, false},
		{"no chain", "head", 0, 1, false},
		{"IK off", "head", 2, 0, false},
		{"on", "head", 2, 1, true},
	};
	for (const Case& c : cases) {
		def.m_pivotBone = MOR::StrID(c.pivot);
		def.m_pivotParents = c.parents;
		// The setting is global to the process, so it is put back before the checks and later
		// tests see the old value.
		const int64_t saved = BT::IKEnable.m_value;
		BT::IKEnable.m_value = c.enable;
		auto look = Make();
		Target(0, 5, 1.2f);
		look->Update(100, 1);
		bool same = true;
		for (uint32_t bone = 0; bone < 3; ++bone) {
			BT::TBoneTransform out;
			look->SampleBone(out, bone);
			// Rotations are compared bit by bit: a pass-through must hand on the input itself, not
			// a recomputed rotation that is merely close.
			same &= std::memcmp(out.m_rotation, input.m_poses[bone].m_rotation, sizeof out.m_rotation) == 0;
		}
		BT::IKEnable.m_value = saved;
		EXPECT_EQ(same, !c.aims) << c.name;
		EXPECT_EQ(look->HasAimMatrix(), c.aims) << c.name;
	}
}

// hips (1 m up) with two legs at x = -0.2 and 0.2: thigh at the hips, knee
// 0.5 m below, foot 0.5 m below that; each leg reaches 1 m.
std::unique_ptr<BT::Skeleton> IKLegsSkeleton()
{
	auto skeleton = std::make_unique<BT::Skeleton>();
	skeleton->AddBone(MOR::StrID("hips"), -1);
	for (const char* side : {"l", "r"}) {
		// The thigh's number is taken before it is added. The left leg gets thigh 1, knee 2, foot
		// 3 and twist 4; the right leg gets 5 to 8.
		const int16_t thigh = int16_t(skeleton->GetBoneCount());
		skeleton->AddBone(MOR::StrID((std::string(side) + "thigh").c_str()), 0);
		skeleton->AddBone(MOR::StrID((std::string(side) + "knee").c_str()), thigh);
		skeleton->AddBone(MOR::StrID((std::string(side) + "foot").c_str()), int16_t(thigh + 1));
		skeleton->AddBone(MOR::StrID((std::string(side) + "twist").c_str()), thigh);
	}
	skeleton->m_rootBone = 0;
	return skeleton;
}

class IKLimbTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The poses must follow the order in which IKLegsSkeleton adds its bones: hips, then
		// thigh, knee, foot and twist for each side.
		input.m_poses.push_back(IKAt(0, 0, 1));
		for (const float x : {-0.2f, 0.2f}) {
			input.m_poses.push_back(IKAt(x, 0, 0));
			input.m_poses.push_back(IKAt(0, 0.01f, -0.5f)); // a slight bend forward
			// The foot goes back the 1 cm the knee went forward, so it hangs right under the hip.
			// Each bone is sqrt(0.25 + 0.0001), about 0.5001 m long.
			input.m_poses.push_back(IKAt(0, -0.01f, -0.5f));
			input.m_poses.push_back(IKAt(0, 0, -0.1f));
		}
		for (const char* side : {"l", "r"}) {
			BT::AnimLimbDef limb{};
			const std::string s = side;
			limb.m_topBone = MOR::StrID((s + "thigh").c_str());
			limb.m_jointBone = MOR::StrID((s + "knee").c_str());
			limb.m_fitBone = MOR::StrID((s + "foot").c_str());
			limb.m_topCompanionBone = MOR::StrID((s + "twist").c_str());
			limb.m_fitNormal = {0, 0, 1};
			limb.m_jointAxis = {1, 0, 0};
			def.m_limbs.push_back(limb);
		}
		def.m_adjustRoot = 1;
		// The axis points down, so the root adjustment shows as a negative z offset.
		def.m_adjustRootAxis = {0, 0, -1};
		limbs = std::make_shared<IKTestLimbs>();
	}
	std::unique_ptr<BT::AnimIKLimbAdjust> Make()
	{
		auto adjust =
			std::unique_ptr<BT::AnimIKLimbAdjust>(static_cast<BT::AnimIKLimbAdjust*>(def.CreateComponent(&input)));
		rig.Bind(*adjust);
		adjust->m_target = limbs;
		return adjust;
	}
	MOR::Pointf Foot(BT::AnimIKLimbAdjust& adjust, int32_t bone)
	{
		return BT::ikmath::Position(rig.Model(adjust, bone));
	}

	IKPoseSource input;
	BT::AnimIKLimbAdjustDef def{MOR::StrID("ikLimbTest")};
	IKRig rig{IKLegsSkeleton()};
	std::shared_ptr<IKTestLimbs> limbs;
};

TEST_F(IKLimbTest, TheRootLowersSoThatEveryTargetIsReached)
{
	// Targets 10 cm and 4 cm beyond reach straight below each hip.
	limbs->left = {-0.2f, 0.01f, -0.1f};
	limbs->right = {0.2f, 0.01f, -0.04f};
	auto adjust = Make();
	adjust->Update(100, 1);
	// The left target is 1.1 m below the hip, so the root sinks 0.1 m. The right target is then
	// 0.94 m below its hip and is reached with a bent knee.
	EXPECT_NEAR(adjust->m_rootOffset.z, -0.1f, 1e-3f);
	EXPECT_NEAR(Foot(*adjust, 3).z, -0.1f, 2e-3f);
	EXPECT_NEAR(Foot(*adjust, 7).z, -0.04f, 2e-3f);
	EXPECT_NEAR(Foot(*adjust, 7).x, 0.2f, 2e-3f);

	// Reach intervals that do not overlap leave the root alone.
	limbs->left = {-0.2f, 0, -0.5f};
	limbs->right = {0.2f, 0, 1.8f};
	// The left foot needs the hips at z 0.5 or lower, the right foot at 0.8 or higher. No height
	// serves both, so the offset is 0.
	adjust->Update(200, 1);
	EXPECT_EQ(adjust->m_rootOffset.z, 0);

	// IK off: only the root moves.
	limbs->left = {-0.2f, 0.01f, -0.1f};
	limbs->right = {0.2f, 0.01f, -0.04f};
	const int64_t saved = BT::IKEnable.m_value;
	BT::IKEnable.m_value = 0;
	adjust->Update(300, 1);
	// The setting is back on before the knee is sampled, so the unchanged rotation below comes
	// from what Update found.
	BT::IKEnable.m_value = saved;
	EXPECT_NEAR(adjust->m_rootOffset.z, -0.1f, 1e-3f);
	BT::TBoneTransform knee;
	adjust->SampleBone(knee, 2);
	EXPECT_EQ(std::memcmp(knee.m_rotation, input.m_poses[2].m_rotation, sizeof knee.m_rotation), 0);
}

TEST_F(IKLimbTest, ATargetBeyondReachStraightensTheLimb)
{
	def.m_adjustRoot = 0;
	// This target is 2 m below the hip, twice the leg's reach.
	limbs->left = {-0.2f, 0, -1.0f};
	limbs->right = {0.2f, 0, 0.5f};
	auto adjust = Make();
	adjust->Update(100, 1);
	const MOR::Pointf foot = Foot(*adjust, 3), knee = Foot(*adjust, 2);
	EXPECT_NEAR(foot.z, 0, 2e-3f); // pulled in to 1 m below the hip
	EXPECT_NEAR(knee.z, 0.5f, 2e-3f);
	const BT::LimbState& left = adjust->m_limbs[0];
	EXPECT_TRUE(left.m_previousValid);
	EXPECT_NEAR(left.m_previousTarget.z, -1.0f, 2e-3f); // in the hips' space: the pulled-in point
	for (int bone : {3, 7})
		EXPECT_FALSE(std::isnan(Foot(*adjust, bone).x));
}

TEST_F(IKLimbTest, TargetSpeedAndCompanions)
{
	def.m_adjustRoot = 0;
	def.m_maxTargetSpeed = 1; // 1 m/s
	limbs->left = {-0.2f, 0.01f, 0.5f};
	limbs->right = {0.2f, 0.01f, 0.0f};
	auto adjust = Make();
	adjust->Update(1000, 1);
	EXPECT_NEAR(Foot(*adjust, 3).z, 0, 2e-3f) << "the first update keeps the animated pose";
	// The foot is 0.5 m short of its target, but 1 m/s for 0.1 s allows only 0.1 m.
	adjust->Update(1100, 1);
	EXPECT_NEAR(Foot(*adjust, 3).z, 0.1f, 3e-3f);

	// Companions follow their bone; switched off they keep the input pose.
	const MOR::Matrix4 thigh = rig.Model(*adjust, 1), twist = rig.Model(*adjust, 4);
	// The twist bone sits 0.1 m down the thigh's own z axis, so a tilted thigh lowers it by 0.1
	// times the upright part of that axis.
	EXPECT_NEAR(BT::ikmath::Position(twist).z, BT::ikmath::Position(thigh).z - 0.1f * thigh.m[2][2], 1e-3f);
	const int64_t saved = BT::IKCompanionBonesEnable.m_value;
	BT::IKCompanionBonesEnable.m_value = 0;
	adjust->Update(1200, 1);
	BT::IKCompanionBonesEnable.m_value = saved;
	BT::TBoneTransform twistLocal;
	adjust->SampleBone(twistLocal, 4);
	EXPECT_EQ(std::memcmp(twistLocal.m_rotation, input.m_poses[4].m_rotation, sizeof twistLocal.m_rotation), 0);
}

} // namespace

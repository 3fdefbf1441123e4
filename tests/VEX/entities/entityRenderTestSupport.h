// Render data for entity tests: an in-memory skeleton whose "hand" bone a
// clip moves, loaded through the resource manager like files would be.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "VEX/entities/geEntityRender.h"
#include "tests/BT/resources/resourceTestSupport.h"

namespace test {

// The "hand" bone, under a root one metre up, moves (s, -s, 0) metres and
// turns a quarter about z per second s; root motion is (t, -t, 0) at t ms,
// or the square curve (t * t / 1000, 0, 0). The creeping clip only moves
// the hand a millimetre along x per second.
struct TestClip : BT::IRenderAnim {
	TestClip(bool curved, bool creeping) : curved(curved), creeping(creeping) {}
	MOR::Point GetRootMotion(int32_t t) const override
	{
		return curved ? MOR::Point{int32_t(int64_t(t) * t / 1000), 0, 0} : MOR::Point{t, -t, 0};
	}
	void SamplePose(float s, BT::TBonePoseBuffer& pose) const override
	{
		if (!pose.m_skeleton)
			return;
		BT::TBoneTransform& root = pose.m_poses[0];
		root.m_translation[2] = 1;
		BT::TBoneTransform& hand = pose.m_poses[1];
		if (creeping) {
			hand.m_translation[0] = s * 0.001f;
			root.m_matrixDirty = hand.m_matrixDirty = 1;
			return;
		}
		hand.m_translation[0] = s;
		hand.m_translation[1] = -s;
		const float half = s * 0.78539816f;
		hand.m_rotation[2] = std::sin(half);
		hand.m_rotation[3] = std::cos(half);
		root.m_matrixDirty = hand.m_matrixDirty = 1;
	}
	bool curved, creeping;
};

struct TestMesh : BT::BTMesh {
	TestMesh()
	{
		m_skeleton = std::make_unique<BT::Skeleton>();
		m_skeleton->AddBone(MOR::StrID("root"), -1);
		m_skeleton->AddBone(MOR::StrID("hand"), 0);
	}
};

// Makes whatever the entry's name says.
struct TestLoader : FakeLoaderBase {
	MOR::StrID GetTypeId() const override { return MOR::StrID("SpotTestResource"); }
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry& entry) override
	{
		const std::string name = MOR::StrID(entry.m_id).Text();
		if (name.ends_with(".mesh"))
			out = std::make_unique<TestMesh>();
		else
			out = std::make_unique<TestClip>(name.ends_with("curved.clip"), name.ends_with("creeping.clip"));
		return nullptr;
	}
};

template <class T>
inline void Refer(MOR::TResourceReference<T>& ref, const char* name)
{
	static TestLoader loader;
	const MOR::HResourceID id = MOR::StrID(name).m_id;
	ResolveTo(id, loader);
	MOR::TResourceReference<T>::FromId(id, ref);
}

// Gives a state render data with the skeleton and a clip (names ending in
// "curved.clip" or "creeping.clip" choose those motions).
inline BT::StateRenderData& Animate(VEX::Entity::State& state, const char* clip = "spotTest/wave.clip")
{
	auto* data = new BT::StateRenderData;
	data->m_lods.resize(2);
	Refer(data->m_lods[1].m_mesh, "spotTest/hand.mesh");
	Refer(data->m_animation, clip);
	state.m_renderData.Reset(data);
	return *data;
}

} // namespace test

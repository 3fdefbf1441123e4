// Pose updates of animated render objects: 1,000 characters of 60 bones
// playing two channels, updated on the "Render Task" queue (2 workers and the
// calling thread) against the same loop on one thread; and the same
// characters with a look-at chain of 3 bones and a limb adjust of 4 limbs
// against them without IK components, on one thread.
#include "BT/frame/btRenderEngine.h"
#include "BT/resources/reAnimIK.h"
#include "BT/resources/reAnimRenderObj.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "tests/BT/frame/meshRenderObjTestSupport.h"
#include "tests/BT/resources/animClipTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kAnimCharacters = 1000;
constexpr uint32_t kAnimBones = 60;

// Feet are lifted a little above where the animation puts them.
struct AnimBenchLimbs final : BT::AnimLimbsData {
	// Stubs to satisfy the interface: this target data is created in memory by Build and has
	// nothing to store.
	const char* Persist(MOR::PersistWriteStream&) override { return nullptr; }
	const char* Persist(MOR::PersistReadStream&) override { return nullptr; }
	uint32_t GetPersistID() const override { return 0; }
	void GetLimbTarget(const BT::LimbTargetInput& in, BT::LimbTargetOutput& out) const override
	{
		// Keeps x and y and raises the end by 0.05 along z. Since apply is set on every call, no
		// limb opts out of the adjustment.
		out.position = {in.end.x, in.end.y, in.end.z + 0.05f};
		out.up = {0, 0, 1};
		out.apply = true;
	}
};

// The skeleton and the IK definitions both take their bone names from here, so they match by
// construction.
MOR::StrID AnimBenchBone(uint32_t i) { return MOR::StrID(("bone" + std::to_string(i)).c_str()); }

// Built once and kept for the process: the records stay in the pool. Bone i
// hangs on the root when i is a multiple of 5, else on bone i - 1.
struct AnimBenchScene {
	// Fills one scene. Returns false if the pool cannot be created, a clip cannot be read or a
	// character does not accept the mesh data.
	bool Build(bool ik)
	{
		if (!MOR::ObjectPoolBase()) {
			// The size has to be set before CreateObjectPool. If a pool already exists, it is used
			// as it is and this setting is left alone.
			VEX::ObjectPoolMem.m_value = 256 * 1024;
			if (MOR::CreateObjectPool() != nullptr)
				return false;
		}
		entity = std::make_unique<VEX::Entity>();
		// The state count, the map size and the map's entries describe one table and must be
		// changed together. The characters below are put in state 1.
		entity->m_states.resize(2);
		entity->m_numOwnStates = 2;
		entity->m_stateMapSize = 3;
		entity->m_stateMap = {0, 1, 2};
		// The name differs between the two scenes, so the second one does not replace the maker
		// registered by the first.
		const std::string name = std::string("animBench/mesh") + (ik ? "IK" : "") + ".mesh";
		const auto material = test::MakeMeshMaterial({});
		// The maker must be registered before LoadMeshFixture asks for that name. It captures the
		// material by value, so it does not depend on this function's locals.
		test::MeshFixtures().makers[name] = [material]() {
			auto mesh = std::make_unique<BT::BTMesh>();
			mesh->m_material.Assign(material);
			mesh->m_numSubMeshes = 1;
			mesh->m_subMeshes = std::make_unique<BT::SubMeshDev[]>(1);
			mesh->m_sphereRadius = 1;
			mesh->m_skeleton = std::make_unique<BT::Skeleton>();
			// Parents get added before their children: bone 0 gets parent -1, bone 5 gets 0 and
			// bone 7 gets 6. The 60 bones thus form branches of at most five.
			for (uint32_t i = 0; i < kAnimBones; ++i)
				mesh->m_skeleton->AddBone(AnimBenchBone(i), i == 0 ? -1 : int16_t(i % 5 == 0 ? 0 : i - 1));
			mesh->m_skeleton->m_bindMatrices.assign(kAnimBones, MOR::Matrix4::Identity());
			mesh->m_skeleton->m_rootBone = 0;
			return mesh;
		};
		data = test::MakeMeshData({test::LoadMeshFixture<BT::BTMesh>(name)});
		// Both clips last one second, 30 intervals at 30 per second and 15 at 15, so the two
		// channels sample at different rates.
		clips[0] = test::ReadAnimTestClip(test::AnimTestFile(test::AnimTestSource(kAnimBones, 31, 30)));
		clips[1] = test::ReadAnimTestClip(test::AnimTestFile(test::AnimTestSource(kAnimBones, 16, 15)));
		if (!clips[0] || !clips[1])
			return false;
		if (ik) {
			look = std::make_unique<BT::AnimIKLookAtDef>(MOR::StrID("animBenchLook"));
			// Bone 23 sits on 22, 21 and 20 before the root, so a chain of three stays within one
			// branch.
			look->m_pivotBone = look->m_aimBone = AnimBenchBone(23);
			look->m_pivotParents = 3;
			look->m_maxHorizontalAngle = look->m_maxVerticalAngle = 1.5f;
			look->m_maxAngularSpeed = 3;
			limbs = std::make_unique<BT::AnimIKLimbAdjustDef>(MOR::StrID("animBenchLimbs"));
			// Each limb takes four consecutive bones of one branch: k = 0 uses bones 1 to 4, k = 3
			// uses 16 to 19. None of them is shared with the look-at branch, which starts at 20.
			for (uint32_t k = 0; k < 4; ++k) {
				BT::AnimLimbDef limb{};
				limb.m_topBone = AnimBenchBone(5 * k + 1);
				limb.m_jointBone = AnimBenchBone(5 * k + 2);
				limb.m_fitBone = AnimBenchBone(5 * k + 3);
				limb.m_topCompanionBone = AnimBenchBone(5 * k + 4);
				limb.m_fitNormal = {0, 0, 1};
				limb.m_jointAxis = {1, 0, 0};
				limbs->m_limbs.push_back(limb);
			}
			limbs->m_adjustRoot = 1;
			limbs->m_adjustRootAxis = {0, 0, -1};
			meta = std::make_unique<BT::AnimMetaData>(MOR::StrID("animBench.meta"));
			// Holds plain pointers to definitions owned by this scene, which must therefore
			// outlive the metadata's use. The order matters: look-at is component 0 and limb
			// adjust component 1, matching the targets set on each owner below.
			meta->m_components = {{look.get(), 0}, {limbs.get(), 0}};
			spot = std::make_shared<BT::AnimSpotData>();
			spot->m_targetPos = {3000, 2000, 1500};
			feet = std::make_shared<AnimBenchLimbs>();
		}
		for (int32_t i = 0; i < kAnimCharacters; ++i) {
			VEX::GameObject* owner = VEX::AllocateObjectRecord(1u << VEX::ComponentBit::Attach | 1u << VEX::ComponentBit::Anim);
			owner->m_enumFlags = VEX::efAlive | VEX::efRoot;
			VEX::InitComponents(owner);
			owner->m_entity = VEX::ObjectArena::ToOffset(entity.get());
			owner->SetStateField(1);
			if (ik) {
				owner->SetAnimComponentTarget(0, 0, spot);
				owner->SetAnimComponentTarget(0, 1, feet);
			}
			// Not deleted here: like its owner's record, the object is kept for the whole process,
			// and the objects vector only refers to it.
			auto* object = new BT::BTAnimRenderObj(owner);
			// Places the characters on a grid 40 wide and 25 deep: i = 85 lands at x = 5, y = 2.
			object->m_transform = MOR::Transform{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {float(i % 40), float(i / 40), 0}, 1};
			owner->m_renderObject = VEX::ObjectArena::ToOffset(object);
			if (object->SetStateRenderData(data.get()) != BT::kStateDataBound)
				return false;
			BT::PlacedAnimChannel placedMain, placedExtra;
			VEX::AnimChannel &main = placedMain.m_channel, &extra = placedExtra.m_channel;
			main.Init(1);
			extra.Init(2);
			extra.m_weight = 50;
			// In the plain scene meta is still null, so the channel starts without IK components;
			// otherwise both scenes start their channels alike.
			object->StartChannelAnim(0, main, clips[0].get(), meta.get(), 0, 0, true);
			object->StartChannelAnim(1, extra, clips[1].get(), nullptr, 0, 0, true);
			objects.push_back(object);
		}
		return true;
	}

	std::unique_ptr<VEX::Entity> entity;
	std::unique_ptr<BT::StateRenderData> data;
	std::unique_ptr<BT::BTACLAnim> clips[2];
	std::unique_ptr<BT::AnimIKLookAtDef> look;
	std::unique_ptr<BT::AnimIKLimbAdjustDef> limbs;
	std::unique_ptr<BT::AnimMetaData> meta;
	std::shared_ptr<BT::AnimSpotData> spot;
	std::shared_ptr<AnimBenchLimbs> feet;
	std::vector<BT::BTAnimRenderObj*> objects;
};

AnimBenchScene& AnimScene(bool ik)
{
	static AnimBenchScene plain, withIK;
	// The first call builds both scenes, whichever one is asked for, and later calls build
	// nothing. Callers fetch their scene before the timed loop, so this is not measured.
	static const bool builtPlain = plain.Build(false);
	static const bool builtIK = withIK.Build(true);
	(void)builtPlain, (void)builtIK;
	return ik ? withIK : plain;
}

void BM_AnimPoseUpdateTasks(benchmark::State& state)
{
	MOR::RenderTasks.SetThreadCount(2, 0);
	AnimBenchScene& scene = AnimScene(false);
	int32_t time = 0;
	for (auto _ : state) {
		// Advances before each pass, so within a run no two passes ask for the same time.
		time += 16;
		// Each index updates a different object, and time does not change during the pass, so the
		// tasks do not write to one another's character.
		MOR::RenderTasks.ParallelFor(kAnimCharacters, [&](int32_t i) { scene.objects[size_t(i)]->UpdatePose(time, false); });
	}
	state.SetItemsProcessed(state.iterations() * kAnimCharacters);
}

// Shared body of the plain and IK benchmarks, so the difference between their results comes from
// the scene and not from the loop.
void AnimPoseUpdateOneThread(benchmark::State& state, bool ik)
{
	AnimBenchScene& scene = AnimScene(ik);
	int32_t time = 0;
	for (auto _ : state) {
		time += 16;
		for (BT::BTAnimRenderObj* object : scene.objects)
			object->UpdatePose(time, false);
	}
	state.SetItemsProcessed(state.iterations() * kAnimCharacters);
}

void BM_AnimPoseUpdateOneThread(benchmark::State& state) { AnimPoseUpdateOneThread(state, false); }
void BM_AnimPoseUpdateWithIK(benchmark::State& state) { AnimPoseUpdateOneThread(state, true); }

// Wall time is reported because the calling thread's CPU time would leave out work done by the
// workers. The two benchmarks on one thread use it too, so that all three compare.
BENCHMARK(BM_AnimPoseUpdateTasks)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnimPoseUpdateOneThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_AnimPoseUpdateWithIK)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

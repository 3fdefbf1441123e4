// Building entity-state render data from mesh, material and clip files in a
// scratch folder: the animation and sub-mesh checks, the error data that
// replaces failed states, and the render facts the build keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <utility>

#include "BT/resources/reAnimResource.h"
#include "BT/resources/reMeshResource.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/reMaterial.h"
#include "BT/frame/btAssetReload.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "MOR/images/crDataFormat.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"
#include "tests/BT/resources/animClipTestSupport.h"
#include "tools/meshFileWriter.h"
#include "tools/systemMeshes.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using VEX::Entity;

constexpr char kRenderBuildErrorAnimated[] = "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_mesh.qdm";
constexpr char kRenderBuildErrorStatic[] = "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.qdm";

// Loads materials at once, as the material manager does for a synchronous
// request.
struct RenderBuildMaterials final : BT::IMaterialManager {
	void LoadSystemTextures() override {}
	// Goes through the global resource manager, so that has to be in place before a build requests
	// a material. The last argument is ignored: a caller gets the same direct lookup whichever way
	// it is set.
	void RequestMaterial(MOR::TResourceReference<BT::Material>& out, const char* path, bool) override
	{
		MOR::TResourceReference<BT::Material>::FromId(MOR::GetResourceManager().GetResourceID(path), out);
	}
	const char* SaveAll(int32_t) override { return nullptr; }
};

// Makes a single triangle with vertices at x = 0, 1 and 2. They lie on one line, which is enough
// here because the tests look at the layout, the skeleton and the material, not at the shape. The
// skinned variant adds a skeleton but no bone weights to the vertices.
BT::MeshFile RenderBuildMesh(bool skinned, bool tangents)
{
	BT::MeshFile file;
	BT::MeshFileSubMesh& sub = file.subMeshes.emplace_back();
	sub.layout = tangents ? BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"tangent", MOR::fmt_float32_c3}})
						  : BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}});
	for (int v = 0; v < 3; ++v) {
		// Values are appended in the order the layout names them, position and then tangent, since
		// the vertex buffer is a plain run of bytes read back through that layout.
		const float p[3] = {float(v), 0, 0}, t[3] = {1, 0, 0};
		BT::PutMeshValue(sub.vertices, p);
		if (tangents)
			BT::PutMeshValue(sub.vertices, t);
	}
	sub.indices = {0, 1, 2};
	if (skinned) {
		file.hasSkeleton = true;
		// The number after each name is the parent's index: -1 marks the root, and 0 hangs the
		// hand on it.
		file.skeleton.bones = {{"root", -1}, {"hand", 0}};
	}
	return file;
}

// Gives each test its own folder, resource manager and material manager, and installs the two
// managers in the process globals the build reads. TearDown must undo every global change, because
// later tests in the same process share them.
class EntityRenderBuild : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::CreateObjectPool();
		ASSERT_EQ(FS::Mount("", 0, "render", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		// The manager under test knows just the mesh, material and animation modules, picked by
		// name from the full registry.
		MOR::ResourceTypeRegistry registry;
		for (const MOR::ResourceTypeModule& module : MOR::GetResourceTypeRegistry())
			if (!strcmp(module.m_name, "reMeshResource") || !strcmp(module.m_name, "reMaterialResource") ||
				!strcmp(module.m_name, "reAnimResource"))
				MOR::AddResourceTypeModule(registry, module.m_name, module.m_factory);
		m_manager = std::make_unique<MOR::ResourceManager>(registry);
		// The manager that was installed before is kept so that TearDown can put it back.
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
		BT::g_MaterialManager.store(&m_materials);

		m_root.Put("Materials/Plain.mtl", "<Materials><Material/></Materials>");
		PutMesh("Meshes/skinned_mesh.qdm", true, false);
		PutMesh("Meshes/rigid_mesh.qdm", false, false);
		PutMesh("Meshes/tangent_mesh.qdm", false, true);
		PutMesh(kRenderBuildErrorAnimated, true, false);
		PutMesh(kRenderBuildErrorStatic, false, false);
		// One set of clip bytes serves both as the walk animation and as the idle clip beside the
		// animated error mesh.
		const std::string clip = test::AnimTestFile(test::AnimTestSource(2, 3, 30));
		m_root.Put("Animations/Walk.qdacl", clip);
		m_root.Put("CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_idle.qdacl", clip);
	}
	void TearDown() override
	{
		// The entity's render data holds references to resources, so it has to go before the
		// manager that loaded them.
		m_entity.reset();
		BT::g_MaterialManager.store(nullptr);
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		// The mesh-material table outlives the fixture, so the rows PutMesh added are taken out by
		// name.
		for (const std::string& name : m_meshNames)
			VEX::GetEntityTables().m_meshMaterials.erase(name);
		MountTableTest::TearDown();
	}

	// Writes the mesh and gives it a material row. The table is keyed by file name without the
	// folder: "Meshes/rigid_mesh.qdm" is entered as "rigid_mesh.qdm". Two meshes of the same name
	// in different folders would therefore share one row.
	void PutMesh(const std::string& path, bool skinned, bool tangents)
	{
		m_root.Put(path, BT::WriteMeshFile(RenderBuildMesh(skinned, tangents)));
		const std::string name = path.substr(path.rfind('/') + 1);
		VEX::GetEntityTables().m_meshMaterials[name] = "Materials/Plain.mtl";
		m_meshNames.push_back(name);
	}

	// An entity of one own state, index 0, with one level.
	Entity& OneState(const char* name, const char* mesh, const char* anim = "")
	{
		// Replaces the entity of an earlier call, so a reference or render data pointer obtained
		// before this call is no longer valid.
		m_entity = std::make_unique<Entity>();
		m_entity->m_name = MOR::StrID("RenderBuildEntity");
		Entity::State& state = m_entity->m_states.emplace_back();
		state.m_name = MOR::StrID(name);
		state.m_anim = anim;
		Entity::State::LOD& lod = state.m_lods.emplace_back();
		lod.m_mesh = mesh;
		// The distance and the index are arbitrary but distinct, so that a test can recognize them
		// in the built level as m_distance and m_param.
		lod.m_distance = 40;
		lod.m_idx = 3;
		m_entity->m_numOwnStates = 1;
		m_entity->m_stateMapSize = 1;
		// Map entries count from one: the value 1 stands for own state 0.
		m_entity->m_stateMap = {1};
		return *m_entity;
	}
	MOR::HResourceID IdOf(const char* path) { return m_manager->GetResourceID(path); }
	// Yields 0 when there is no data, no level or no mesh entry, so a comparison fails with a
	// message instead of crashing the test.
	static MOR::HResourceID MeshIdOf(const BT::StateRenderData* data)
	{
		return data && !data->m_lods.empty() && data->m_lods[0].m_mesh.GetEntry() ? data->m_lods[0].m_mesh.GetEntry()->m_id
																				: 0;
	}

	// Members are destroyed in reverse order, so the folder declared first outlives the manager
	// and the entity that use its files.
	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	RenderBuildMaterials m_materials;
	std::vector<std::string> m_meshNames;
	std::unique_ptr<Entity> m_entity;
};

TEST_F(EntityRenderBuild, TheAnimationCheckKeepsGoodStatesAndReplacesTheOthers)
{
	struct Case {
		const char* state;
		const char* mesh;
		const char* anim;
		const char* errorMesh; // null: the state's own data
		bool errorClip;
	};
	// The state's name matters as well as its files: "_aim" may show a skinned mesh without a
	// clip, while "walk" may not. A clip on a mesh without a skeleton also fails. Both failures
	// lead to the animated error mesh with its clip, whereas a missing mesh for "idle" leads to
	// the static one without a clip.
	const Case cases[] = {
		{"_aim", "Meshes/skinned_mesh.qdm", "", nullptr, false},
		{"walk", "Meshes/skinned_mesh.qdm", "Animations/Walk.qdacl", nullptr, false},
		{"walk", "Meshes/skinned_mesh.qdm", "", kRenderBuildErrorAnimated, true},
		{"walk", "Meshes/rigid_mesh.qdm", "Animations/Walk.qdacl", kRenderBuildErrorAnimated, true},
		{"idle", "Meshes/rigid_mesh.qdm", "", nullptr, false},
		{"idle", "Meshes/missing_mesh.qdm", "", kRenderBuildErrorStatic, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.state) + " " + c.mesh + " " + c.anim);
		Entity& entity = OneState(c.state, c.mesh, c.anim);
		// The third argument asks for a rebuild of data already in place. It can stay false here
		// because OneState hands out a fresh entity for each case.
		const BT::StateRenderData* data = BT::BuildStateRenderData(entity, 0, false, true);
		ASSERT_NE(data, nullptr);
		// The state owns the data; the caller gets a borrowed pointer.
		EXPECT_EQ(data, entity.m_states[0].m_renderData.Get());
		if (!c.errorMesh) {
			EXPECT_FALSE(data->m_isError);
			EXPECT_EQ(MeshIdOf(data), IdOf(c.mesh));
			EXPECT_EQ(data->m_lods[0].m_distance, 40);
			EXPECT_EQ(data->m_lods[0].m_param, 3);
			continue;
		}
		EXPECT_TRUE(data->m_isError);
		EXPECT_EQ(MeshIdOf(data), IdOf(c.errorMesh));
		EXPECT_EQ(data->m_animation.Get() != nullptr, c.errorClip);
	}
}

TEST_F(EntityRenderBuild, SubMeshesWithTangentsNeedANormalMapOutsideDecals)
{
	// The mesh carries tangents but its material, Plain.mtl, names no normal map, so the build is
	// expected to reject it.
	Entity& entity = OneState("idle", "Meshes/tangent_mesh.qdm");
	const BT::StateRenderData* data = BT::BuildStateRenderData(entity, 0, false, true);
	ASSERT_NE(data, nullptr);
	EXPECT_TRUE(data->m_isError);
	EXPECT_EQ(MeshIdOf(data), IdOf(kRenderBuildErrorStatic));

	// Decal kinds draw without the check.
	MOR::TResourceReference<BT::Material> plain =
		MOR::TResourceReference<BT::Material>::FromId(IdOf("Materials/Plain.mtl"));
	ASSERT_NE(plain.Get(), nullptr);
	// The change is made on the loaded material in memory, which the reference keeps alive and
	// which the next build finds under the same id.
	plain.Get()->m_specialType = BT::stDecal;
	// A rebuild is required here, because the error data from the first call is still in place and
	// would otherwise be returned.
	data = BT::BuildStateRenderData(entity, 0, true, true);
	ASSERT_NE(data, nullptr);
	EXPECT_FALSE(data->m_isError);
	EXPECT_EQ(MeshIdOf(data), IdOf("Meshes/tangent_mesh.qdm"));
}

TEST_F(EntityRenderBuild, ExistingDataIsReusedAndFactsAccumulate)
{
	MOR::TResourceReference<BT::Material> plain =
		MOR::TResourceReference<BT::Material>::FromId(IdOf("Materials/Plain.mtl"));
	ASSERT_NE(plain.Get(), nullptr);
	BT::Material& material = *plain.Get();
	// The word becomes 0x4000000050: bit 4, the value 2 placed at bit 37, and bit 6. The checks
	// below expect a colorization count of 3 from it, with option bit 6 set and bit 5 clear.
	material.m_shaderFlags[0] = uint64_t(1) << 4 | uint64_t(2) << 37 | uint64_t(1) << 6;
	material.m_renderFlags = BT::rfDeposition2 | BT::rfTerrainDistorted1;

	Entity& entity = OneState("idle", "Meshes/rigid_mesh.qdm");
	const BT::StateRenderData* first = BT::BuildStateRenderData(entity, 0, false, true);
	ASSERT_NE(first, nullptr);
	ASSERT_FALSE(first->m_isError);
	// Held by reference, so the checks after the later builds read the current values.
	const Entity::RenderFacts& facts = entity.m_renderFacts;
	EXPECT_EQ(facts.m_colorizationMaterials, 3);
	EXPECT_EQ(facts.m_optionBit5, 0);
	EXPECT_EQ(facts.m_optionBit6, 1);
	EXPECT_EQ(facts.m_deposition, 2);
	EXPECT_EQ(facts.m_terrainDistortion, 1);

	// Data in place is returned as it is: a changed material changes nothing.
	material.m_shaderFlags[0] = 0;
	material.m_renderFlags = BT::rfDeposition1;
	EXPECT_EQ(BT::BuildStateRenderData(entity, 0, false, true), first);
	// A rebuild reads the material again; the deposition kind keeps its first
	// value and the count its maximum.
	EXPECT_EQ(BT::BuildStateRenderData(entity, 0, true, true), first);
	// The material now has no shader flags and the first deposition kind, yet 3 and 2 remain.
	// After a rebuild the facts can thus describe more than the current material.
	EXPECT_EQ(facts.m_colorizationMaterials, 3);
	EXPECT_EQ(facts.m_deposition, 2);
}

TEST_F(EntityRenderBuild, AnInheritedStateResolvesThroughItsParentsSlot)
{
	Entity& parent = OneState("idle", "Meshes/rigid_mesh.qdm");
	Entity child;
	child.m_stateMapSize = 1;
	// A negative entry points to a parent: -2 stands for slot 1, which is filled below, just as a
	// positive 2 would stand for own state 1. The child has no states of its own.
	child.m_stateMap = {-2};
	child.m_ownStateMap = {-2};
	child.m_parents[1].m_entity = &parent;
	const BT::StateRenderData* data = BT::BuildStateRenderData(child, 0, false, true);
	ASSERT_NE(data, nullptr);
	// The data is built into the parent's state, so parent and child share one object.
	EXPECT_EQ(data, parent.m_states[0].m_renderData.Get());
	EXPECT_FALSE(data->m_isError);
	EXPECT_EQ(MeshIdOf(data), IdOf("Meshes/rigid_mesh.qdm"));
}

TEST_F(EntityRenderBuild, ReleasingDropsEveryStatesData)
{
	Entity& entity = OneState("idle", "Meshes/rigid_mesh.qdm");
	ASSERT_NE(BT::BuildStateRenderData(entity, 0, false, true), nullptr);
	entity.ReleaseRenderData();
	EXPECT_EQ(entity.m_states[0].m_renderData.Get(), nullptr);
}

// The error content the build writes, in place of the fixture's stand-ins,
// found through the fallback rows of the mesh-material table alone.
class EntityErrorContent : public EntityRenderBuild {
protected:
	void SetUp() override
	{
		EntityRenderBuild::SetUp();
		// Swapping in empty tables drops the rows the base SetUp added, leaving the ones
		// BuildMeshMaterialTable makes. The skinned test mesh needs its row entered again.
		m_savedTables = std::exchange(VEX::GetEntityTables(), VEX::EntityTables{});
		VEX::BuildMeshMaterialTable();
		VEX::GetEntityTables().m_meshMaterials["skinned_mesh.qdm"] = "Materials/Plain.mtl";
		for (const BT::SystemContentFile& file : BT::SystemMeshFiles()) {
			ASSERT_FALSE(file.m_path.empty());
			ASSERT_FALSE(file.m_bytes.empty()) << file.m_path;
			// Nothing has been loaded at this point, so the first request for a path reads these
			// bytes.
			m_root.Put(file.m_path, file.m_bytes);
		}
	}
	void TearDown() override
	{
		// The saved tables must return first, because the base TearDown erases its rows from
		// whichever tables are current. In the other order those rows would come back with the
		// saved tables.
		VEX::GetEntityTables() = std::move(m_savedTables);
		EntityRenderBuild::TearDown();
	}
	VEX::EntityTables m_savedTables;
};

TEST_F(EntityErrorContent, TheErrorFilesLoadAsAStaticBoxAndAOneBoneBoxWithItsIdleClip)
{
	using MeshRef = MOR::TResourceReference<BT::BTMesh>;
	const MeshRef still = MeshRef::FromId(IdOf(BT::kErrorStaticMeshPath));
	const MeshRef animated = MeshRef::FromId(IdOf(BT::kErrorAnimatedMeshPath));
	for (const MeshRef* mesh : {&still, &animated}) {
		ASSERT_NE(mesh->Get(), nullptr);
		EXPECT_EQ(mesh->Get()->m_numSubMeshes, 1);
		// Six faces of two triangles each.
		EXPECT_EQ(mesh->Get()->GetNumTris(), 12);
		EXPECT_NE(mesh->Get()->m_material.Get(), nullptr);
	}
	EXPECT_EQ(still.Get()->GetSkeleton(), nullptr);
	const BT::Skeleton* skeleton = animated.Get()->GetSkeleton();
	ASSERT_NE(skeleton, nullptr);
	ASSERT_EQ(skeleton->GetBoneCount(), 1u);
	EXPECT_EQ(skeleton->m_bones[0].m_used, 1) << "every vertex hangs on the bone";
	EXPECT_EQ(animated.Get()->m_subMeshes[0].m_bonesPerVertex, 1);

	const MOR::TResourceReference<BT::IRenderAnim> idle =
		MOR::TResourceReference<BT::IRenderAnim>::FromId(IdOf(BT::kErrorAnimationPath));
	// The cast gives null both for a clip that failed to load and for one of another type, so the
	// next check covers both.
	const auto* clip = dynamic_cast<const BT::BTACLAnim*>(idle.Get());
	ASSERT_NE(clip, nullptr);
	EXPECT_EQ(clip->GetSubTrackCount(), 3u);
	BT::TBonePoseBuffer pose;
	// The pose buffer is bound to the skeleton before sampling, so that it has a slot for the
	// bone.
	ASSERT_TRUE(pose.BindSkeleton(skeleton));
	clip->SamplePose(0.25f, pose);
	// A quarter of a second in, the bone is expected to be raised by 0.05 along the third axis,
	// within a small tolerance.
	EXPECT_NEAR(pose.m_poses[0].m_translation[2], 0.05f, 1e-3f);
}

TEST_F(EntityErrorContent, BrokenStatesShowTheErrorMeshes)
{
	struct Case {
		const char* state;
		const char* mesh;
		const char* errorMesh;
		bool animated;
	};
	// The second mesh loads well; its state fails because "walk" is given no clip.
	const Case cases[] = {
		{"idle", "Meshes/missing_mesh.qdm", BT::kErrorStaticMeshPath, false},
		{"walk", "Meshes/skinned_mesh.qdm", BT::kErrorAnimatedMeshPath, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.mesh);
		const BT::StateRenderData* data = BT::BuildStateRenderData(OneState(c.state, c.mesh), 0, false, true);
		ASSERT_NE(data, nullptr);
		EXPECT_TRUE(data->m_isError);
		EXPECT_EQ(MeshIdOf(data), IdOf(c.errorMesh));
		const BT::BTMesh* mesh = data->m_lods[0].m_mesh.Get();
		ASSERT_NE(mesh, nullptr);
		EXPECT_EQ(mesh->GetSkeleton() != nullptr, c.animated);
		EXPECT_EQ(data->m_animation.Get() != nullptr, c.animated);
		if (c.animated) { // skinned with one bone per vertex
			// The three bits from bit 45 up hold the number: a word with just bit 45 set gives 1.
			EXPECT_EQ((mesh->m_material.Get()->m_shaderFlags[0] >> 45) & 7, 1u);
		}
	}
}

// The asset reload over entity tables of the test's own.
class EntityAssetReload : public EntityRenderBuild {
protected:
	void SetUp() override
	{
		EntityRenderBuild::SetUp();
		m_savedTables = std::exchange(VEX::GetEntityTables(), VEX::EntityTables{});
		// Copied, not moved, since TearDown restores the saved tables and the base then erases its
		// rows from them. The entity table stays empty, so a reload sees the test's own entities
		// alone.
		VEX::GetEntityTables().m_meshMaterials = m_savedTables.m_meshMaterials;
		// The steps run on render workers, which tests do not otherwise run.
		m_workers = MOR::RenderTasks.ThreadCount();
		MOR::RenderTasks.SetThreadCount(2, 0x80000);
	}
	void TearDown() override
	{
		MOR::RenderTasks.SetThreadCount(m_workers, 0x80000);
		// The entities were made with plain new and are deleted here, while the resource manager
		// their render data refers to still exists. The assignment below then drops the table with
		// its stale pointers.
		VEX::GetEntityTables().m_entities.ForEach([](MOR::StrID, Entity* e) { delete e; });
		VEX::GetEntityTables() = std::move(m_savedTables);
		EntityRenderBuild::TearDown();
	}
	// An entity of two own states without levels, entered in the tables.
	Entity* Add(const char* name, std::vector<int32_t> ownStateMap)
	{
		// The entity belongs to the table from AddEntity until TearDown, so the returned pointer
		// is good for the length of the test. The main map is the same for each entity; the tests
		// vary the own-state map.
		auto* e = new Entity;
		e->m_name = MOR::StrID(name);
		e->m_states.resize(2);
		e->m_states[0].m_name = MOR::StrID("idle");
		e->m_states[1].m_name = MOR::StrID("walk");
		e->m_numOwnStates = 2;
		e->m_stateMapSize = 2;
		e->m_stateMap = {1, 2};
		e->m_ownStateMap = std::move(ownStateMap);
		VEX::AddEntity(e->m_name, e);
		return e;
	}
	static bool Has(const Entity* e, int s) { return e->m_states[size_t(s)].m_renderData.Get() != nullptr; }
	bool PollUntilDone()
	{
		// The number of polls is bounded, so a reload that never finishes fails the test instead
		// of hanging it.
		for (int i = 0; i < 100000; ++i)
			if (BT::PollReloadRenderAssets())
				return true;
			else
				std::this_thread::yield();
		return false;
	}

	VEX::EntityTables m_savedTables;
	int32_t m_workers = 0;
};

TEST_F(EntityAssetReload, StepsRefreshThenRebuildTheStatesEachEntityHas)
{
	// Polling with no reload begun reports done, and a reload over an empty entity table must
	// finish too.
	EXPECT_TRUE(BT::PollReloadRenderAssets());
	BT::BeginReloadRenderAssets();
	EXPECT_TRUE(PollUntilDone());

	Entity* whole = Add("Whole", {1, 2});
	Entity* noMap = Add("NoMap", {});
	Entity* zeros = Add("Zeros", {0, 0});
	Entity* child = Add("Child", {1, 2});
	// Set by hand on the parent to see whether a refresh carries it down to the child, while the
	// unrelated entity stays at 0.
	whole->m_renderFacts.m_animated = 1;
	child->m_parents[1].m_entity = whole;
	// Four entities were added, so index 4 lies one past the last and must be harmless.
	for (int32_t i = 0; i < 5; ++i)
		BT::RefreshEntityRenderData(i);
	EXPECT_TRUE(Has(whole, 0) && Has(whole, 1));
	// With an empty own-state map the refresh still builds state 0 but not state 1. Entries of 0
	// build nothing, and a state without levels still gets a data object.
	EXPECT_TRUE(Has(noMap, 0));
	EXPECT_FALSE(Has(noMap, 1));
	EXPECT_FALSE(Has(zeros, 0) || Has(zeros, 1));
	EXPECT_EQ(child->m_renderFacts.m_animated, 1);
	EXPECT_EQ(zeros->m_renderFacts.m_animated, 0);

	// The reload now starts from a mix of entities with and without data.
	whole->ReleaseRenderData();
	EXPECT_FALSE(Has(whole, 0) || Has(whole, 1));
	BT::BeginReloadRenderAssets();
	EXPECT_TRUE(PollUntilDone());
	BT::RebuildAllRenderData();
	// States whose map entries are 0 must stay without data through both the stepped reload and
	// the full rebuild.
	EXPECT_FALSE(Has(zeros, 0) || Has(zeros, 1));
}

} // namespace

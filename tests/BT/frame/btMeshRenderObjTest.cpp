/*
 * Checks how a mesh render object turns its state data into flags, draw operations, queue entries
 * and the bytes that shaders read. SetStateRenderData sets flags from the materials, Update or
 * RebuildRenderOps makes the operations, AddToRenderQueues sorts them into a scene's queues
 * through a batch, and the Write calls fill the constants. The routing tests add operations by
 * hand to look at the queues alone, and the later groups compile the effects and compare their
 * reflected records with the written ones. The engine pointer, the frame settings, the config
 * variables and several hooks are global, so tests that change them put them back.
 */
#include "BT/frame/btMeshRenderObj.h"

#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/resources/reVertexLayout.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/btShaderTypes.h"
#include "BT/shaders/reShaderLib.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/core/crHash.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObjectInstancing.h"
#include "VEX/script/luaCallback.h"
#include "MOR/core/appRegistry.h"
#include "tests/BT/frame/meshRenderObjTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "mirtPaths.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

using BT::BTRenderObj;
using test::MeshMaterialDesc;

// Sets a config variable for one test.
template <class Var, class Value>
struct ScopedMeshVar {
	// The old value is saved by the member initialiser, before the body overwrites it. The copy
	// has the type of the argument, so that type must be able to hold the variable's current
	// value.
	ScopedMeshVar(Var& var, Value value) : m_var(var), m_saved(var.m_value) { var.m_value = value; }
	~ScopedMeshVar() { m_var.m_value = m_saved; }
	Var& m_var;
	Value m_saved;
};

class MeshRenderObjTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		// The maker returns no program, so handles get their keys but nothing is compiled. Tests
		// that need real code compile it on the side.
		engine.m_shaderCache = std::make_unique<BT::ShaderCache>([] { return nullptr; });
		BT::g_RenderEngine.store(&engine);
		VEX::SetObjectRenderLinks(&BT::RenderObjLinks());
		saved = BT::g_MeshFrame;
	}
	void TearDown() override
	{
		// The objects go first, while the engine, the links and the map they were made on are
		// still in place.
		objects.clear();
		BT::g_MeshFrame = saved;
		VEX::SetObjectRenderLinks(nullptr);
		BT::g_RenderEngine.store(nullptr);
		FS::UnmountByLabel(kEffectMountLabel); // mounted by the effect compiles
		ObjectMapTest::TearDown();
	}

	// A game object at full opacity and scale, linked to a new mesh render
	// object over data.
	BTRenderObj* MakeObject(BT::StateRenderData* data, uint32_t enumFlags = VEX::efShadow, uint32_t components = 0)
	{
		VEX::GameObject* owner = Unfiled(1u << VEX::ComponentBit::Attach | components);
		owner->m_enumFlags |= enumFlags;
		// Opacity sits in the top byte as a percentage, so 100 means opaque; 50 makes the object
		// translucent.
		owner->m_color = 100u << 24;
		owner->SetScaleField(100);
		auto object = std::make_unique<BTRenderObj>(owner);
		owner->m_renderObject = VEX::ObjectArena::ToOffset(object.get());
		// Bound after the owner's link is set. A null argument gives an object without data, which
		// the routing and constants tests use.
		object->SetStateRenderData(data);
		objects.push_back(std::move(object));
		// The vector holds pointers, so the returned address stays good when later objects make it
		// grow.
		return objects.back().get();
	}
	std::unique_ptr<BT::StateRenderData> OneMaterial(const MeshMaterialDesc& desc, int32_t lods = 1)
	{
		// The levels get separate meshes but share one material, so only their number differs. The
		// object does not own the returned data: a test that frees it early must clear
		// m_stateData.
		std::vector<MOR::TResourceReference<BT::BTMesh>> meshes;
		const auto material = test::MakeMeshMaterial(desc);
		for (int32_t i = 0; i < lods; ++i)
			meshes.push_back(test::MakeFixtureMesh(material));
		return test::MakeMeshData(meshes);
	}
	// The material defines and source of a mesh effect, its slots layout's
	// root signature registered, for compiling its variants.
	static void PrepareEffectCompile(const char* effect, uint32_t layout, const char* layoutName,
									 const BT::ShaderDefine*& table, std::string& source)
	{
		// The assertions in here end only this function, so callers check HasFatalFailure before
		// they use the table and the source.
		const MOR::StrID name(effect);
		// The material defines are bound only when the registry does not know the effect yet,
		// since the registry outlives the test.
		if (!BT::GetShaderRegistry().Find(name))
			BT::BindMaterialDefines(BT::GetShaderRegistry());
		table = BT::GetShaderRegistry().Find(name);
		ASSERT_NE(table, nullptr);
		const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
		const BT::TSlotList& slots = layouts[layout];
		BT::RegisterRootSignatureText(layoutName, BT::BuildRootSignatureText(slots.data(), slots.size()));
		source = test::ReadContentShader(effect);
		ASSERT_FALSE(source.empty());
	}
	// The content folder for the includes of the effects compiled by the
	// test; not while operations are built, whose programs would then
	// compile through the fixture's cache, which makes none.
	static void MountEffectIncludes()
	{
		// Mount returns null on success. The label is what TearDown unmounts by, so both must use
		// the same one.
		ASSERT_EQ(FS::Mount("", 0, kEffectMountLabel, new FS::CWinFS(MIRT_SOURCE_ROOT "/content/")), nullptr);
	}
	static constexpr char kEffectMountLabel[] = "mesh effect includes";
	// The ops as "kind:shader" words.
	static std::string OpsText(const BTRenderObj& object)
	{
		// Words come in the order the operations were made, which the tests compare too. An
		// operation without a program shows as a dash.
		std::string text;
		for (const auto& op : object.m_renderOps) {
			if (!text.empty())
				text += ' ';
			text += std::to_string(op->kind) + ":" + (op->program ? op->program->key.name.Text() : "-");
		}
		return text;
	}

	BT::RenderEngine engine;
	BT::MeshFrameSettings saved;
	std::vector<std::unique_ptr<BTRenderObj>> objects;
};

TEST_F(MeshRenderObjTest, StateDataSetsMaterialFlags)
{
	// The light-shadow flag depends on this setting as well as on the material, so it is pinned
	// for the whole table.
	ScopedMeshVar lightShadows(BT::LightShadows, 1);
	struct Case {
		const char* name;
		MeshMaterialDesc desc;
		int32_t lods;
		uint32_t enumFlags;
		uint32_t set;     // bits that must be set
		uint32_t cleared; // bits that must be clear
	};
	const Case cases[] = {
		{"two levels", {}, 2, VEX::efShadow, BT::rofManagedLOD, BT::rofDecalObject},
		{"one level", {}, 1, VEX::efShadow, 0, BT::rofManagedLOD},
		{"skinned decal", {.specialType = BT::stSkinnedDecal}, 1, VEX::efShadow,
			BT::rofDecalObject | BT::rofSkinnedDecals, 0},
		{"decal", {.specialType = BT::stDecal}, 1, VEX::efShadow, BT::rofDecalObject, BT::rofSkinnedDecals},
		{"frame animation", {.shaderFlags = 0x2000}, 1, VEX::efShadow, BT::rofFrameAnimation, 0},
		{"cut mode 2", {.vertexNoise = 2}, 1, VEX::efShadow, BT::rofCutMaterial, 0},
		{"cut mode 1", {.vertexNoise = 1}, 1, VEX::efShadow, 0, BT::rofCutMaterial},
		{"casts shadows", {.renderFlags = BT::rfCastShadow}, 1, VEX::efShadow, BT::rofCastShadows, 0},
		{"no shadow enum flag", {.renderFlags = BT::rfCastShadow}, 1, 0, 0, BT::rofCastShadows},
		{"light shadows", {.renderFlags = BT::rfReceiveShadow}, 1, VEX::efShadow, BT::rofCastLightShadows, 0},
		{"special alpha", {.shaderFlags = 0x40000}, 1, VEX::efShadow, BT::rofSpecialAlpha, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto data = OneMaterial(c.desc, c.lods);
		BTRenderObj* object = MakeObject(nullptr, c.enumFlags);
		// Starting with every bit set shows what the call clears: besides the bits it promises to
		// keep, only the expected ones may be left.
		object->m_renderFlags = 0xFFFFFFFF;
		EXPECT_EQ(object->SetStateRenderData(data.get()), BT::kStateDataBound);
		EXPECT_EQ(object->m_renderFlags & ~BT::kStateDataFlagsKept & ~c.set, 0u);
		EXPECT_EQ(object->m_renderFlags & c.set, c.set);
		EXPECT_EQ(object->m_renderFlags & c.cleared, 0u);
		// The data dies at the end of this pass while the object lives on until TearDown, so the
		// pointer is taken out here.
		object->m_stateData = nullptr;
	}
}

TEST_F(MeshRenderObjTest, StateDataChangeRebuildsOperations)
{
	auto plain = OneMaterial({});
	auto shadowed = OneMaterial({.renderFlags = BT::rfCastShadow});
	ScopedMeshVar lightShadows(BT::LightShadows, 1);
	BTRenderObj* object = MakeObject(plain.get());
	// Update is what makes the operations and clears rofStateChanged; binding data only sets the
	// flag.
	object->Update(0, 0);
	EXPECT_EQ(object->m_renderFlags & BT::rofStateChanged, 0u);
	EXPECT_EQ(OpsText(*object), "1:DL_Mesh.fx");

	object->SetStateRenderData(shadowed.get());
	// The flag is up because the shadowed material needs another operation. The operations
	// themselves stay as they were until the Update below.
	EXPECT_NE(object->m_renderFlags & BT::rofStateChanged, 0u);
	object->Update(0, 0);
	EXPECT_EQ(object->m_renderFlags & BT::rofStateChanged, 0u);
	EXPECT_EQ(OpsText(*object), "1:DL_Mesh.fx 8:MeshDepthOnly.fx");

	// Binding equal data again changes nothing.
	object->SetStateRenderData(shadowed.get());
	EXPECT_EQ(object->m_renderFlags & BT::rofStateChanged, 0u);
}

TEST_F(MeshRenderObjTest, StateChangeKeepsTheObjectOnlyForTheSameMeshes)
{
	VEX::EntityTables& tables = VEX::GetEntityTables();
	std::vector<MOR::StrID> savedStates = {MOR::StrID("idle"), MOR::StrID("stand"), MOR::StrID("walk")};
	// Puts the test's state names into the global table and keeps the old ones in the local; the
	// same swap at the end puts them back.
	std::swap(savedStates, tables.m_stateNames);
	const auto material = test::MakeMeshMaterial({});
	const auto shared = test::MakeFixtureMesh(material);
	// Entities live on the heap, which object offsets reach.
	auto held = std::make_unique<VEX::Entity>();
	VEX::Entity& entity = *held;
	entity.m_states.resize(4);
	entity.m_numOwnStates = 4;
	entity.m_stateMapSize = 4;
	// Entries of the map are one-based: 1 stands for m_states[0], which is what state field 0
	// resolves to below.
	entity.m_stateMap = {1, 2, 3, 4};
	const char* names[] = {"idle", "stand", "walk", "run"};
	for (int i = 0; i < 4; ++i)
		entity.m_states[size_t(i)].m_name = MOR::StrID(names[i]);
	// States 0 and 1 have separate data over the same mesh. State 2 has another mesh of the same
	// material, and state 3 the same mesh twice, so both differ from state 1 in their meshes.
	entity.m_states[0].m_renderData.Reset(test::MakeMeshData({shared}).release());
	entity.m_states[1].m_renderData.Reset(test::MakeMeshData({shared}).release());
	entity.m_states[2].m_renderData.Reset(test::MakeMeshData({test::MakeFixtureMesh(material)}).release());
	entity.m_states[3].m_renderData.Reset(test::MakeMeshData({shared, shared}).release());

	VEX::GameObject* owner = Unfiled(1u << VEX::ComponentBit::Attach);
	owner->m_entity = VEX::ObjectArena::ToOffset(&entity);
	owner->m_color = 100u << 24;
	owner->SetScaleField(100);
	owner->SetStateField(0);
	std::unique_ptr<BTRenderObj> object(BT::CreateMeshRenderObj(owner));
	ASSERT_NE(object, nullptr);
	owner->m_renderObject = VEX::ObjectArena::ToOffset(object.get());
	EXPECT_EQ(object->m_stateIndex, 0);
	EXPECT_EQ(object->m_stateData, entity.m_states[0].m_renderData.Get());
	EXPECT_NE(object->Update(0, 0), BT::kUpdateRecreate);

	owner->SetStateField(1);
	// With the same meshes the object stays and only takes the new state's data.
	EXPECT_NE(object->Update(0, 0), BT::kUpdateRecreate);
	EXPECT_EQ(object->m_stateData, entity.m_states[1].m_renderData.Get());
	for (const uint32_t other : {2u, 3u}) {
		SCOPED_TRACE(other);
		owner->SetStateField(other);
		// Another mesh or another number of meshes cannot be taken over in place: Update asks the
		// caller to make a new object.
		EXPECT_EQ(object->Update(0, 0), BT::kUpdateRecreate);
		owner->SetStateField(1);
		// The index is set back by hand, so that the next pass starts from state 1 again and not
		// from the state just refused.
		object->m_stateIndex = 1;
	}
	// The object goes while its entity and the state names it was made under are still in place.
	object.reset();
	std::swap(savedStates, tables.m_stateNames);
}

TEST_F(MeshRenderObjTest, LevelOfDetailFollowsDistanceWithCaps)
{
	const auto material = test::MakeMeshMaterial({});
	auto data = test::MakeMeshData(
		{test::MakeFixtureMesh(material), test::MakeFixtureMesh(material), test::MakeFixtureMesh(material)},
		{0, 20, 50});
	BTRenderObj* object = MakeObject(data.get());
	object->m_transform.m_translation = {0, 0, 0};
	struct Case {
		const char* name;
		float distance; // of the camera, metres
		int32_t useLod, capMin, capMax, modifier;
		int expected;
	};
	// The modifier is a percentage that stretches the distances: 50 m at 200 counts as 25 m, which
	// lies between 20 and 50 and gives level 1. At 1 percent a distance of 1 m counts as 100 m,
	// hence level 2. The caps bound the level after it is chosen.
	const Case cases[] = {
		{"near", 5, 1, 0, 100, 100, 0},
		{"just below level 1", 19.99f, 1, 0, 100, 100, 0},
		{"at level 1", 20, 1, 0, 100, 100, 1},
		{"at level 2", 50, 1, 0, 100, 100, 2},
		{"doubled modifier", 50, 1, 0, 100, 200, 1},
		{"cap max 0", 50, 1, 0, 0, 100, 0},
		{"LOD off", 50, 0, 0, 100, 100, 0},
		{"cap min 1", 5, 1, 1, 100, 100, 1},
		{"modifier 0 counts as 1", 1, 1, 0, 100, 0, 2},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ScopedMeshVar use(BT::UseObjectLOD, c.useLod);
		ScopedMeshVar capMin(BT::ObjectLODCapMin, c.capMin);
		ScopedMeshVar capMax(BT::ObjectLODCapMax, c.capMax);
		ScopedMeshVar modifier(BT::LODDistanceModifier, c.modifier);
		EXPECT_EQ(object->SelectLODAt({c.distance, 0, 0}), c.expected);

		// The kept level agrees once the band is left.
		engine.m_frameCamera.m_transform.m_translation = {c.distance, 0, 0};
		object->m_cameraDistance = c.distance;
		// A band whose lower end is above its upper end holds no distance, so UpdateLOD has to
		// choose the level again instead of keeping the old one.
		object->m_lodRange[0] = 32767, object->m_lodRange[1] = -32768;
		object->m_boundsRadius = 0;
		EXPECT_EQ(object->UpdateLOD(object->GetOwner()), 1);
		EXPECT_EQ(object->GetLOD(), c.expected);
	}
}

// A render object made in a pool block that its last owner left full of
// NaN bits starts at the identity, and picks its level by distance alone.
TEST_F(MeshRenderObjTest, ANewObjectInAReusedBlockStartsAtTheIdentity)
{
	const auto material = test::MakeMeshMaterial({});
	auto data = test::MakeMeshData({test::MakeFixtureMesh(material), test::MakeFixtureMesh(material)}, {0, 20});
	VEX::GameObject* owner = Unfiled(1u << VEX::ComponentBit::Attach);
	owner->SetScaleField(100);
	void* block = MOR::ObjectPoolAlloc(sizeof(BTRenderObj), 16);
	ASSERT_NE(block, nullptr);
	// Bytes of 0xFF read as NaN in a float. A transform field that the constructor left alone
	// would keep it, and comparisons with NaN are false, so the level would no longer follow the
	// distance.
	std::memset(block, 0xFF, sizeof(BTRenderObj));
	auto* object = new (block) BTRenderObj(owner);
	object->SetStateRenderData(data.get());
	for (int row = 0; row < 3; ++row)
		for (int col = 0; col < 3; ++col)
			EXPECT_EQ(object->m_transform.m_rotation[row][col], row == col ? 1.0f : 0.0f) << row << ", " << col;
	object->m_transform.m_translation = {0, 0, 0};
	EXPECT_EQ(object->SelectLODAt({5, 0, 0}), 0);
	EXPECT_EQ(object->SelectLODAt({25, 0, 0}), 1);
	// The object was built in place in a pool block, so it is destroyed by hand and the block goes
	// back to the pool; delete would not match this.
	object->~BTRenderObj();
	MOR::ObjectPoolFree(block);
}

TEST_F(MeshRenderObjTest, LevelBandHoldsUntilLeft)
{
	const auto material = test::MakeMeshMaterial({});
	auto data = test::MakeMeshData({test::MakeFixtureMesh(material), test::MakeFixtureMesh(material)}, {0, 20});
	BTRenderObj* object = MakeObject(data.get());
	object->m_transform.m_translation = {0, 0, 0};
	object->m_boundsRadius = 0;
	// Sets the camera's place and the kept distance together, since UpdateLOD is to see the two
	// agree, and returns the level it settled on.
	const auto at = [&](float d) {
		engine.m_frameCamera.m_transform.m_translation = {d, 0, 0};
		object->m_cameraDistance = d;
		object->UpdateLOD(object->GetOwner());
		return object->GetLOD();
	};
	EXPECT_EQ(at(25), 1);
	// At 25 m the level is 1 and its band runs from 20 upwards without end. 21 m lies inside, so
	// nothing changes; 10 m leaves it, and level 0 brings the band below 20.
	EXPECT_EQ(object->m_lodRange[0], 20);
	EXPECT_EQ(object->m_lodRange[1], 32767);
	EXPECT_EQ(at(21), 1);
	EXPECT_EQ(at(10), 0);
	EXPECT_EQ(object->m_lodRange[0], -32768);
	EXPECT_EQ(object->m_lodRange[1], 20);

	// Forced lowest level.
	VEX::GameObject* owner = object->GetOwner();
	// The flag forces the coarsest level at any distance. The band is left inverted, so the level
	// is chosen afresh at the next update.
	owner->m_gameFlags |= VEX::gofLowerLOD;
	EXPECT_EQ(at(1), 1);
	EXPECT_EQ(object->m_lodRange[0], 32767);
	EXPECT_EQ(object->m_lodRange[1], -32768);
	EXPECT_EQ(object->SelectLODAt({0, 0, 0}), 1);
}

// Routing of hand-made operations, each with its own program.
class MeshRoutingTest : public MeshRenderObjTest {
protected:
	// The operation lives on the heap, so the returned reference stays good after more are added.
	// The program is kept by address and has to outlive the object's use of it.
	BTRenderObj::RenderOp& AddOp(BTRenderObj& object, uint8_t kind, BT::ProgramHandle& program, uint32_t sortKey = 1)
	{
		auto op = std::make_unique<BTRenderObj::RenderOp>();
		op->owner = &object;
		op->kind = kind;
		op->program = &program;
		op->sortKey = sortKey;
		object.m_renderOps.push_back(std::move(op));
		return *object.m_renderOps.back();
	}
	static BT::RenderItemVector Flushed(BT::TRenderQueue* queue) { return queue->items; }
};

TEST_F(MeshRoutingTest, KindsGoToTheirQueues)
{
	BTRenderObj* object = MakeObject(nullptr);
	object->m_cameraDistance = 10;
	// Indexed by kind. Entries of -1 mark kinds without a queue in the main scene: 0 is not a kind
	// that is drawn here, and 8 is the shadow operation, which depth-only scenes take.
	const int kQueues[11] = {-1, BT::TMainScene::kDeferredQueue, BT::TMainScene::kDepthPrepassQueue,
		BT::TMainScene::kDecalQueue, BT::TMainScene::kForwardQueue, BT::TMainScene::kTranslucentQueue,
		BT::TMainScene::kContourInnerQueue, BT::TMainScene::kContourOuterQueue, -1, BT::TMainScene::kMarkingQueue,
		BT::TMainScene::kPostLightingQueue};
	BT::ProgramHandle program;
	for (uint8_t kind = 1; kind <= 10; ++kind)
		AddOp(*object, kind, program, kind);
	BT::TMainScene scene;
	scene.flags = BT::kSceneMain;
	BT::RenderItemBatch batch;
	object->AddToRenderQueues(scene, batch);
	// The items wait in the batch; the scene's queues are empty until it is flushed.
	batch.FlushLocked();
	for (uint8_t kind = 1; kind <= 10; ++kind) {
		SCOPED_TRACE(kind);
		if (kQueues[kind] < 0)
			continue;
		const auto& items = scene.queues[kQueues[kind]]->items;
		ASSERT_EQ(items.size(), 1u);
		EXPECT_EQ(items[0].op, object->m_renderOps[kind - 1u].get());
	}
	size_t total = 0;
	for (BT::TRenderQueue* queue : scene.queues)
		total += queue->items.size();
	// Ten kinds were added and the shadow one went nowhere, so nine are left. The total catches an
	// item that landed in a queue not meant for it.
	EXPECT_EQ(total, 9u);
}

TEST_F(MeshRoutingTest, DepthsAndKeys)
{
	BTRenderObj* object = MakeObject(nullptr);
	// Distance 10 and radius 3 tell the depths apart: the two-sided forward operation sorts at the
	// far side, 13, and the translucent one with sort mode -1 at the near side, 7.
	object->m_cameraDistance = 10;
	object->m_boundsRadius = 3;
	object->m_sortPriority = 5;
	object->m_contourOuterId = 4;
	object->m_renderFlags |= BT::rofWhiteColored;
	const auto twoSided = test::MakeMeshMaterial({.blendType = BT::btNormal, .shaderFlags = 0x8000});

	BT::ProgramHandle plain, infinite, sortBack, depthOnly;
	// This flag on the handle moves the item to infinite depth, whatever the object's distance.
	infinite.flags = 0x02000000;
	sortBack.sortMode = -1;
	depthOnly.key.name = MOR::StrID(BT::kEffectDepthOnly);
	AddOp(*object, BT::mpkDeferred, plain, 0x1234);
	AddOp(*object, BT::mpkDecal, infinite);
	AddOp(*object, BT::mpkForward, plain).material = twoSided.Get();
	AddOp(*object, BT::mpkTranslucent, sortBack).material = twoSided.Get();
	AddOp(*object, BT::mpkMarking, depthOnly);
	AddOp(*object, BT::mpkContourOuter, plain, 2);
	BTRenderObj::RenderOp& unresolved = AddOp(*object, BT::mpkDeferred, plain);
	// An operation whose program is missing is passed over, and so is the next one, made for level
	// 1 while the object is at level 0. That leaves one deferred item.
	unresolved.program = nullptr;
	AddOp(*object, BT::mpkDeferred, plain).lod = 1; // another level

	BT::TMainScene scene;
	scene.flags = BT::kSceneMain;
	BT::RenderItemBatch batch;
	object->AddToRenderQueues(scene, batch);
	batch.FlushLocked();
	// The object's priority 5 takes the top three bits, so it outweighs the operation's own key,
	// which starts at bit 29. Bit 28 is set below that.
	const uint64_t top = uint64_t(5) << 61 | uint64_t(1) << 28;
	const auto& deferred = scene.queues[BT::TMainScene::kDeferredQueue]->items;
	ASSERT_EQ(deferred.size(), 1u);
	EXPECT_EQ(uint64_t(deferred[0].sortKey), uint64_t(0x1234) << 29 | top);
	EXPECT_EQ(float(deferred[0].depth), 10.0f);
	EXPECT_EQ(float(scene.queues[BT::TMainScene::kDecalQueue]->items.at(0).depth), std::numeric_limits<float>::infinity());
	EXPECT_EQ(float(scene.queues[BT::TMainScene::kForwardQueue]->items.at(0).depth), 13.0f);
	EXPECT_EQ(float(scene.queues[BT::TMainScene::kTranslucentQueue]->items.at(0).depth), 7.0f);
	// Marking through the depth-only program sorts at the largest finite depth instead of the
	// object's.
	EXPECT_EQ(float(scene.queues[BT::TMainScene::kMarkingQueue]->items.at(0).depth), FLT_MAX);
	EXPECT_EQ(uint64_t(scene.queues[BT::TMainScene::kContourOuterQueue]->items.at(0).sortKey), (uint64_t(2) << 29 | top) + 8);
}

TEST_F(MeshRoutingTest, DepthOnlySceneDrawsShadowsAtCoarsestOutsideItsLodFrustum)
{
	const auto material = test::MakeMeshMaterial({});
	auto data = test::MakeMeshData({test::MakeFixtureMesh(material), test::MakeFixtureMesh(material)});
	BTRenderObj* object = MakeObject(data.get());
	object->m_boundsCenter = {0, 0, 0};
	object->m_boundsRadius = 1;
	BT::ProgramHandle program;
	AddOp(*object, BT::mpkShadow, program, 1).lod = 0;
	AddOp(*object, BT::mpkShadow, program, 2).lod = 1;
	AddOp(*object, BT::mpkDeferred, program, 3).lod = 0;

	for (const bool outside : {false, true}) {
		SCOPED_TRACE(outside);
		BT::TDepthOnlyScene scene;
		scene.flags = BT::kSceneDepthOnly;
		scene.camera.m_transform.m_translation = {0, 4, 0};
		// One plane: x >= 5 when outside, everything inside otherwise.
		scene.lodFrustum.m_planeCount = 1;
		const float plane[4] = {1, 0, 0, outside ? -5.0f : 5.0f};
		// The sphere has its centre at the origin and a radius of 1. Its signed distance to the
		// plane is -5 in the outside case, farther out than the radius, and 5 in the other.
		std::copy(plane, plane + 4, scene.lodFrustum.m_planes[0]);
		BT::RenderItemBatch batch;
		object->AddToRenderQueues(scene, batch);
		batch.FlushLocked();
		const auto& items = scene.queues[BT::TDepthOnlyScene::kMeshQueue]->items;
		ASSERT_EQ(items.size(), 1u);
		// Outside the level-of-detail frustum the coarsest level, 1, is drawn; inside, the
		// object's own level. The deferred operation is left out of a depth-only scene in both
		// cases.
		EXPECT_EQ(items[0].op, object->m_renderOps[outside ? 1 : 0].get());
		EXPECT_EQ(float(items[0].depth), 4.0f);
	}
}

TEST_F(MeshRenderObjTest, OperationsByMaterial)
{
	struct Case {
		const char* name;
		MeshMaterialDesc desc;
		uint32_t renderFlags;
		const char* ops;
	};
	// The strings give the operations in the order they are made: a depth pre-pass comes ahead of
	// the surface, shadow and contours behind it. A blended two-sided material gives two
	// translucent operations, an additive one only one, and forward materials get no pre-pass
	// though the flag asks for it.
	const Case cases[] = {
		{"opaque", {}, 0, "1:DL_Mesh.fx"},
		{"opaque with depth pre-pass", {}, BT::rofDepthPrepass, "2:MeshDepthOnly.fx 1:DL_Mesh.fx"},
		{"water", {.specialType = BT::stWater1}, 0, "4:WaterObj.fx"},
		{"water under construction", {.specialType = BT::stWater2}, BT::rofUnderConstruction, "5:Construction.fx"},
		{"decal", {.specialType = BT::stDecal}, 0, "3:DL_Decal.fx"},
		{"decal after lighting", {.specialType = BT::stDecal, .shaderFlags = 0x8000000}, 0, "10:DL_Decal.fx"},
		{"after lighting", {.shaderFlags = 0x8000000}, 0, "10:MeshShader.fx"},
		{"forward with depth pre-pass", {.shaderFlags = 0x40000}, BT::rofDepthPrepass, "4:MeshShader.fx"},
		{"sky object", {.blendType = BT::btSkyObject}, 0, "4:MeshShader.fx"},
		{"blended two-sided", {.blendType = BT::btNormal, .shaderFlags = 0x8000}, 0, "5:MeshShader.fx 5:MeshShader.fx"},
		{"additive two-sided", {.blendType = BT::btAdditive, .shaderFlags = 0x8000}, 0, "5:MeshShader.fx"},
		{"under construction", {}, BT::rofUnderConstruction, "5:Construction.fx"},
		{"shadow caster", {.renderFlags = BT::rfCastShadow}, BT::rofCastShadows, "1:DL_Mesh.fx 8:MeshDepthOnly.fx"},
		{"contour inner and marking", {}, BT::rofContourInner | BT::rofObjectMarking,
			"1:DL_Mesh.fx 6:MeshDepthOnly.fx 9:ObjectMarking.fx"},
		{"decal without contours", {.specialType = BT::stDecal}, BT::rofContourInner, "3:DL_Decal.fx"},
		{"skinned decal part alone", {.specialType = BT::stSkinnedDecal}, 0, ""},
		{"skinned decal, white", {.specialType = BT::stSkinnedDecal}, BT::rofWhiteColored, "1:DL_Mesh.fx"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto data = OneMaterial(c.desc);
		BTRenderObj* object = MakeObject(data.get());
		// The flags are set by hand and the operations built directly, because Update works some
		// of these flags out itself, such as the pre-pass one.
		object->m_renderFlags = (object->m_renderFlags & ~BT::rofStateChanged) | c.renderFlags;
		EXPECT_EQ(object->RebuildRenderOps(), 1);
		EXPECT_EQ(OpsText(*object), c.ops);
		object->m_stateData = nullptr;
	}
}

TEST_F(MeshRenderObjTest, TranslucentObjectGetsNoDepthPrepass)
{
	auto data = OneMaterial({});
	// Update takes these as the conditions for a pre-pass: the setting is on and the object covers
	// enough pixels of the render width. A sphere of 1 m about 9 m away on 1000 pixels is well
	// above a threshold of 1.
	BT::g_MeshFrame.depthPrepass = true;
	BT::g_MeshFrame.depthPrepassPixelThreshold = 1;
	engine.m_renderWidth = 1000;
	for (const uint32_t opacity : {100u, 50u}) {
		SCOPED_TRACE(opacity);
		BTRenderObj* object = MakeObject(data.get());
		object->GetOwner()->m_color = opacity << 24;
		object->GetOwner()->SetStoredPos({1000, 1000, 0});
		engine.m_frameCamera.m_transform.m_translation = {10, 0, 0};
		object->m_boundsRadius = 1;
		object->Update(0, 0);
		EXPECT_EQ(OpsText(*object), opacity == 100 ? "2:MeshDepthOnly.fx 1:DL_Mesh.fx" : "1:DL_Mesh.fx");
		EXPECT_EQ((object->m_renderFlags & BT::rofTranslucent) != 0, opacity != 100);
	}
}

TEST_F(MeshRenderObjTest, SkipInViewByShadowsAndOpacity)
{
	auto data = OneMaterial({});
	BTRenderObj* object = MakeObject(data.get());
	// An object without operations is skipped in the main scene, so they have to exist before the
	// other conditions can be seen.
	object->RebuildRenderOps();
	BT::TSceneDescr main, shadow;
	main.flags = BT::kSceneMain;
	shadow.flags = BT::kSceneDepthOnly;
	// The top byte is the opacity: 0xFF is opaque, and with 0 the object drops out of the main
	// scene.
	object->m_color = 0xFF000000;
	EXPECT_FALSE(object->SkipInView(main));
	EXPECT_TRUE(object->SkipInView(shadow)); // casts no shadows
	object->m_renderFlags |= BT::rofCastShadows;
	EXPECT_FALSE(object->SkipInView(shadow));
	object->m_color = 0;
	EXPECT_TRUE(object->SkipInView(main));
	// A solid shadow does not depend on opacity, so an object that cannot be seen still goes into
	// the shadow scene.
	object->m_renderFlags |= BT::rofSolidShadow;
	EXPECT_FALSE(object->SkipInView(shadow));
	object->m_renderOps.clear();
	EXPECT_TRUE(object->SkipInView(main));
	// Skinned decals count as something to draw even when the list of operations is empty.
	object->m_renderFlags |= BT::rofSkinnedDecals;
	EXPECT_FALSE(object->SkipInView(main));
}

TEST_F(MeshRenderObjTest, MissingMaterialFeatureWarnsAndKeepsTheRequestedKey)
{
	ASSERT_EQ(test::RunIn(L, "warnings = {}\n"
							 "function GameTestsError(kind, text) warnings[#warnings + 1] = kind .. '|' .. text end"),
		"");
	// Terrain distortion requested (material mode 1), deposition requested
	// and allowed by the material but not exported by it.
	const auto material = test::MakeMeshMaterial({.renderFlags = BT::rfDeposition1 | BT::rfTerrainDistorted1});
	auto data = test::MakeMeshData({test::MakeFixtureMesh(material)});
	BTRenderObj* object = MakeObject(data.get());
	// Both features are requested on the object. The material key passed below does not list them
	// as exported, and that is what sets off the warning.
	object->m_renderFlags |= BT::rofTerrainTypeDeposition | BT::rofTerrainDistortion;
	BTRenderObj::RenderOp op;
	op.owner = object;
	op.material = material.Get();
	const uint64_t materialKey = uint64_t(0x3) << 62 | 0x1234;
	const BT::ProgramKey key = BT::ResolveMeshProgramIn(nullptr, op, "Unlisted.fx", materialKey, BT::NeutralRenderStateKey());
	// Features start at bit 52 of the key, so 0x104 sets bits 54 and 60. The requested features
	// stay in the key in spite of the warning.
	EXPECT_EQ(key.flags[0], (materialKey & BT::kMaterialKeyKept) | uint64_t(0x104) << 52);
	// Warnings are queued calls; they reach the script function only when the queue is flushed.
	VEX::FlushQueuedLuaCalls(L);
	// The material's name is pasted into a quoted Lua string, so it must not contain quotes or
	// backslashes.
	const std::string check = "assert(warnings[1] == 'once|Material " + std::string(material.Get()->m_name.Text()) +
							  " is about to be used as TerrainDistorted but it was not enabled in 3ds max. "
							  "All Requested flags 0x104/All Provided flags 0x0')";
	// RunIn returns an empty string when the script ran without an error, so a failed assert shows
	// its message here.
	EXPECT_EQ(test::RunIn(L, check.c_str()), "");
	// A material that exports both features draws without a warning.
	test::RunIn(L, "warnings = {}");
	BT::ResolveMeshProgramIn(nullptr, op, "Unlisted.fx", uint64_t(0x104) << 52, BT::NeutralRenderStateKey());
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(test::RunIn(L, "assert(#warnings == 0)"), "");
	test::RunIn(L, "warnings, GameTestsError = nil");
}

TEST_F(MeshRenderObjTest, TexturesStencilAndGeometry)
{
	struct TextureCase {
		uint64_t word;
		int32_t count;
	};
	// The count follows which bits are set and neither their number nor their order: 0x440 gives
	// the same 7 as 0x40 alone, while 0x2 gives 3 and the higher 0x4 only 2. A word without a
	// known bit gives 0.
	const TextureCase textureCases[] = {
		{0x440, 7}, {0x40, 7}, {0x210, 6}, {0x120, 5}, {0x88, 4}, {0x2, 3}, {0x4, 2}, {0x1, 1}, {0x800, 0}};
	for (const TextureCase& c : textureCases) {
		SCOPED_TRACE(c.word);
		EXPECT_EQ(BTRenderObj::RenderOp::TextureCount(c.word), c.count);
	}

	const auto material = test::MakeMeshMaterial({.decalGroup = BT::dgDefault});
	BTRenderObj* object = MakeObject(nullptr);
	object->m_contourOuterId = 3;
	BTRenderObj::RenderOp op;
	op.owner = object;
	op.material = material.Get();
	BT::ProgramHandle program;
	// This bit of the program's state word raises the reference by one, from 52 to 53, for the
	// same object and material.
	program.stateWord = 0x800;
	EXPECT_EQ(op.StencilReference(program), 53);
	program.stateWord = 0;
	EXPECT_EQ(op.StencilReference(program), 52);

	BT::VertexLayout layout;
	layout.m_strides.push_back(12);
	layout.m_strides.push_back(6);
	BT::SubMeshDev part;
	part.m_layout = &layout;
	part.m_numVertices = 100;
	part.m_numIndices = 30;
	op.part = &part;
	BT::DrawGeometry geometry;
	op.GetGeometry(geometry);
	EXPECT_EQ(geometry.vertexOffsets[0], 0u);
	// The streams lie one after the other, so the second starts behind 100 vertices of 12 bytes
	// each.
	EXPECT_EQ(geometry.vertexOffsets[1], 1200u);
	EXPECT_EQ(geometry.vertexStrides[1], 6u);
	EXPECT_EQ(geometry.vertexCount, 100u);
	EXPECT_EQ(geometry.indexCount, 30u);
}

TEST(MeshClipPlane, WordsDecodeToLocalPlanes)
{
	MOR::Transform placement{};
	placement.m_rotation[0][0] = placement.m_rotation[1][1] = placement.m_rotation[2][2] = 1;
	placement.m_translation = {0, 0, 5};
	placement.m_scale = 2;
	struct Case {
		const char* name;
		uint64_t word;
		float plane[4];
	};
	// The first two components of the normal and the distance are in units of 1/32767, and the
	// third follows from unit length, with bit 62 for its sign. The distance is a signed 30-bit
	// field from bit 32 up. Bit 63 marks a world plane: with the placement 5 up and scaled by 2, a
	// distance of 2 becomes (2 + 5) / 2 = 3.5 in local terms.
	const Case cases[] = {
		{"local, up", uint64_t(2 * 32767) << 32, {0, 0, 1, 2}},
		{"local, down, negative distance", uint64_t(1) << 62 | uint64_t(0x3FFFFFFF & uint32_t(-32767)) << 32,
			{0, 0, -1, -1}},
		{"local, x", uint64_t(32767), {1, 0, 0, 0}},
		{"world, up", uint64_t(1) << 63 | uint64_t(2 * 32767) << 32, {0, 0, 1, 3.5f}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		float plane[4];
		BT::DecodeClipPlane(c.word, placement, plane);
		for (int i = 0; i < 4; ++i)
			EXPECT_NEAR(plane[i], c.plane[i], 1e-4f) << i;
	}
}

// Entities by name for the script function: one whose state draws the
// test's data, and one whose state has none.
class MeshShadersEntityModel final : public VEX::IEntityModel {
public:
	MeshShadersEntityModel()
	{
		// Both entities get one state, found through a one-based map; only the drawn one is given
		// render data later.
		for (VEX::Entity* entity : {&drawn, &bare}) {
			entity->m_states.resize(1);
			entity->m_states[0].m_name = MOR::StrID("idle");
			entity->m_numOwnStates = 1;
			entity->m_stateMapSize = 1;
			entity->m_stateMap = {1};
		}
	}
	VEX::Entity* FindEntity(MOR::StrID name) override
	{
		// Unknown names give null, for which the script function returns an empty list.
		return name == MOR::StrID("MeshShadersDrawn") ? &drawn : name == MOR::StrID("MeshShadersBare") ? &bare : nullptr;
	}
	int32_t GetColorizationMaterialCount(VEX::Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }

	VEX::Entity drawn, bare;
};

TEST_F(MeshRenderObjTest, EntityShadersListTheMaterialPrograms)
{
	BT::BindMaterialDefines(BT::GetShaderRegistry());
	// Runs only this module's registration, which defines GetEntityShaders in the test's Lua
	// state.
	for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
		if (!strcmp(VEX::g_LuaModules.m_names[i], "btMeshRenderObj"))
			VEX::g_LuaModules.m_callbacks[i](L);
	VEX::EntityTables& tables = VEX::GetEntityTables();
	std::vector<MOR::StrID> savedStates = {MOR::StrID("idle")};
	std::swap(savedStates, tables.m_stateNames);
	MeshShadersEntityModel model;
	// The global now points to a local, so it has to be cleared before the test ends. The checks
	// in between do not stop the test on failure, which keeps the cleanup reachable.
	VEX::SetEntityModel(&model);
	// A skinned decal with four bones and tangents, no features of its own.
	const auto material =
		test::MakeMeshMaterial({.specialType = BT::stSkinnedDecal, .shaderFlags = uint64_t(4) << 45 | uint64_t(1) << 51});
	// Bone counts 0 to 4, with and without tangents, make ten variants, and motion vectors double
	// them to twenty. Half of those, ten, define TANGENT_SPACE.
	model.drawn.m_states[0].m_renderData.Reset(test::MakeMeshData({test::MakeFixtureMesh(material)}).release());

	// Ten variants, each with motion vectors on or off: the other free
	// features do not reach the decal effect or select no define of it.
	EXPECT_EQ(test::RunIn(L, "local list = GetEntityShaders('MeshShadersDrawn')\n"
							 "assert(#list == 20, #list)\n"
							 "local bones, tangents = {}, 0\n"
							 "for _, d in ipairs(list) do\n"
							 "  assert(d:find('^DL_SkinnedDecal.fx'), d)\n"
							 "  bones[d:match('NUM_BONES (%d)') or '0'] = true\n"
							 "  if d:find('TANGENT_SPACE') then tangents = tangents + 1 end\n"
							 "end\n"
							 "for b = 0, 4 do assert(bones[tostring(b)], b) end\n"
							 "assert(tangents == 10, tangents)\n"
							 "assert(#GetEntityShaders('MeshShadersBare') == 0)\n"
							 "assert(#GetEntityShaders('NoSuchEntity') == 0)"),
		"");
	VEX::SetEntityModel(nullptr);
	std::swap(savedStates, tables.m_stateNames);
	test::RunIn(L, "GetEntityShaders = nil");
}

} // namespace

// --- Instances ------------------------------------------------------------------------------

// Instances along x at these positions (mm), unscaled and unturned.
VEX::InstanceEnumerator MeshInstancesAt(std::vector<int32_t> xs)
{
	// The positions are captured by copy, since the component keeps the function and calls it
	// after this one has returned.
	return [xs](VEX::GameObject*, const VEX::InstanceCallback& callback) {
		for (size_t i = 0; i < xs.size(); ++i)
			callback({xs[i], 0, 0}, 0, {0, 0, 4096}, 100, uint32_t(i));
	};
}

constexpr MOR::Transform kMeshIdentityPlacement{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.0f};

TEST_F(MeshRenderObjTest, InstancesFollowTheComponentWithinTheBudget)
{
	auto data = OneMaterial({});
	BTRenderObj* object = MakeObject(data.get(), VEX::efShadow, 1u << VEX::ComponentBit::Instancing);
	VEX::GameObject* owner = object->GetOwner();
	owner->GetComponentInstancing()->m_enumerator = MeshInstancesAt({10000, -10000, 0});
	// The engine adds up the instances that objects update, so it starts from zero here; the
	// second half of the test depends on the 3 it reaches.
	engine.m_updatedInstances = 0;
	object->Update(0, 0);
	ASSERT_NE(object->m_instancing, nullptr);
	EXPECT_EQ(object->m_instancing->instances.size(), 3u);
	EXPECT_EQ(engine.m_updatedInstances.load(), 3);
	// One unit sphere at every instance.
	EXPECT_FLOAT_EQ(object->GetLocalRadius(), 11.0f);
	EXPECT_FLOAT_EQ(object->m_instancing->box[0], -11.0f);
	EXPECT_FLOAT_EQ(object->m_instancing->box[4], 1.0f);
	ASSERT_FALSE(object->m_renderOps.empty());
	const BTRenderObj::RenderOp& op = *object->m_renderOps[0];
	EXPECT_EQ(op.GetInstanceCount(), 3);
	// An operation that already draws several instances does not join a batch, not even with
	// itself.
	EXPECT_FALSE(op.CanBatchWith(&op));
	BT::TMainScene scene;
	EXPECT_FALSE(object->SkipInView(scene));

	// Over the budget the list waits, then follows once there is room.
	owner->GetComponentInstancing()->m_enumerator = MeshInstancesAt({});
	owner->m_gameFlags |= VEX::gofDirtyVisuals;
	// Three instances are already counted against a budget of three, so there is no room. The old
	// list stays in use and built stays false, so that a later Update tries again.
	engine.m_updatedInstancesBudget = 3;
	object->Update(0, 0);
	EXPECT_EQ(object->m_instancing->instances.size(), 3u);
	EXPECT_FALSE(object->m_instancing->built);
	engine.m_updatedInstancesBudget = 2147483647;
	object->Update(0, 0);
	// The new enumerator gives no instances, so the list empties, and an object without any is
	// skipped in the view.
	EXPECT_TRUE(object->m_instancing->instances.empty());
	EXPECT_TRUE(object->SkipInView(scene));

	// Without the component the block goes.
	BTRenderObj* plain = MakeObject(data.get());
	// The block is planted on an object whose owner has no instancing component. Update must
	// notice that, drop it and report a change.
	plain->m_instancing = std::make_unique<BTRenderObj::InstancingBlock>();
	EXPECT_EQ(plain->Update(0, 0), BT::kUpdateChanged);
	EXPECT_EQ(plain->m_instancing, nullptr);
}

TEST_F(MeshRenderObjTest, InstancesFadeBetweenTheirDistances)
{
	BTRenderObj* object = MakeObject(nullptr);
	object->m_transform = kMeshIdentityPlacement;
	object->m_color = 0xFF102030u;
	engine.m_frameCamera.m_transform.m_translation = {0, 0, 0};
	auto& block = *(object->m_instancing = std::make_unique<BTRenderObj::InstancingBlock>());
	// One copy before the fade, one in the middle and one past it. Their alpha starts at zero, so
	// the first call has something to change.
	for (const float x : {5.0f, 15.0f, 25.0f})
		block.instances.push_back({{{{1, 0, 0, x}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 0x00102030u});
	block.fadeNear = 10, block.fadeFar = 20;
	EXPECT_EQ(object->UpdateInstanceFade(), BT::kUpdateChanged);
	EXPECT_EQ(block.instances[0].color, 0xFF102030u);
	// At 15 m, half way between 10 and 20, half of 255 is left, rounded to 128. The other two are
	// at their limits of 255 and 0, which are also the block's largest and smallest alpha.
	EXPECT_EQ(block.instances[1].color >> 24, 128u);
	EXPECT_EQ(block.instances[2].color >> 24, 0u);
	EXPECT_EQ(block.minAlpha, 0);
	EXPECT_EQ(block.maxAlpha, 255);
	// The camera has not moved, so the colours come out as they were and the instances count as
	// unchanged.
	EXPECT_EQ(object->UpdateInstanceFade(), BT::kUpdateUnchanged);

	// The random offsets push instances farther, the same way every frame.
	block.randomRange = 5;
	block.seed = 77;
	object->UpdateInstanceFade();
	// The offsets only add to the distance, so the middle copy can become fainter than 128 but not
	// stronger. The seed is fixed, hence a second call finds nothing to change.
	EXPECT_LE(block.instances[1].color >> 24, 128u);
	EXPECT_EQ(object->UpdateInstanceFade(), BT::kUpdateUnchanged);

	// Without fade distances every instance takes the object's opacity.
	block.fadeFar = 0;
	object->m_color = 0x80102030u;
	object->UpdateInstanceFade();
	EXPECT_EQ(block.minAlpha, 0x80);
	EXPECT_EQ(block.maxAlpha, 0x80);
}

TEST_F(MeshRoutingTest, InstancedKeysSortByDepth)
{
	BTRenderObj* object = MakeObject(nullptr);
	object->m_cameraDistance = 10;
	object->m_instancing = std::make_unique<BTRenderObj::InstancingBlock>();
	BT::ProgramHandle program;
	AddOp(*object, BT::mpkDeferred, program, 0x55);
	BT::TMainScene scene;
	scene.flags = BT::kSceneMain;
	BT::RenderItemBatch batch;
	object->AddToRenderQueues(scene, batch);
	batch.FlushLocked();
	const auto& items = scene.queues[BT::TMainScene::kDeferredQueue]->items;
	ASSERT_EQ(items.size(), 1u);
	// The low bits hold the depth instead: a positive float's bit pattern grows with its value, so
	// nearer items get smaller keys. 10.0f is 0x41200000, and shifted by 4 it stays below the
	// operation's key at bit 29.
	EXPECT_EQ(uint64_t(items[0].sortKey), uint64_t(0x55) << 29 | std::bit_cast<uint32_t>(10.0f) >> 4);
}

// --- Light shadow scenes --------------------------------------------------------------------

TEST_F(MeshRoutingTest, LightShadowsTakeStillObjectsIntoTheStaticQueue)
{
	BTRenderObj* object = MakeObject(nullptr);
	object->m_boundsCenter = {0, 3, 0};
	BT::ProgramHandle program;
	AddOp(*object, BT::mpkShadow, program, 1);
	// This operation is of another level and the next of another kind, so the gathering should
	// take only the first.
	AddOp(*object, BT::mpkShadow, program, 2).lod = 1;
	AddOp(*object, BT::mpkDeferred, program, 3);
	const BTRenderObj* self = object;
	// The hash is of the object's address, not of its contents, since it reads the pointer
	// variable itself.
	const uint64_t hash = MOR::HashXXH64::Of(&self, sizeof self, BT::kLightShadowObjectSeed);

	struct Case {
		const char* name;
		bool cacheActive;
		uint16_t interval, lastChange, cacheFrame, frame;
		bool toStatic, dirty;
	};
	// An object counts as still by its usual interval or by the time since its last change: 60
	// frames since 140 pass where 10 since 190 do not. Frame numbers are 16 bits and wrap: at
	// frame 100, a change at 3 is 97 frames old and a cache from 65530 is 106, so the change is
	// the newer one and the static map is dirty.
	const Case cases[] = {
		{"no cache", false, 100, 1, 0, 200, false, false},
		{"changing", true, 10, 190, 0, 200, false, false},
		{"still by interval", true, 60, 190, 195, 200, true, false},
		{"still since its change", true, 10, 140, 100, 200, true, true},
		{"changed after the cache, across the wrap", true, 80, 3, 65530, 100, true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		object->m_changeInterval = c.interval;
		object->m_lastChangeFrame = c.lastChange;
		BT::TDepthOnlyScene scene;
		scene.flags = BT::kSceneLightShadow;
		scene.camera.m_transform.m_translation = {0, 0, 0};
		// Starts at a value other than zero, so the check below can tell mixing in by exclusive or
		// from overwriting. Exclusive or gives the same result in whatever order objects arrive.
		std::atomic<uint64_t> contentHash{7};
		std::atomic<uint8_t> dirty{0};
		BT::LightShadowTarget target;
		target.staticQueue = scene.queues[0];
		target.dynamicQueue = scene.queues[1];
		target.staticContentHash = &contentHash;
		target.staticDirty = &dirty;
		target.cacheActive = c.cacheActive;
		target.cacheFrame = c.cacheFrame;
		target.frame = c.frame;
		BT::RenderItemBatch batch;
		object->GatherLightShadow(target, scene, batch);
		batch.FlushLocked();
		// The object must be in exactly one of the two queues, and only an entry in the static one
		// touches the hash and the dirty mark.
		const auto& used = (c.toStatic ? target.staticQueue : target.dynamicQueue)->items;
		ASSERT_EQ(used.size(), 1u);
		EXPECT_EQ(used[0].op, object->m_renderOps[0].get());
		EXPECT_EQ(float(used[0].depth), 3.0f);
		EXPECT_TRUE((c.toStatic ? target.dynamicQueue : target.staticQueue)->items.empty());
		EXPECT_EQ(contentHash.load(), c.toStatic ? (7 ^ hash) : 7u);
		EXPECT_EQ(dirty.load(), c.dirty ? 1 : 0);
	}

	// A scene reaches an object only through the light shadow scenes' hook.
	BT::TDepthOnlyScene scene;
	scene.flags = BT::kSceneLightShadow;
	BT::RenderItemBatch batch;
	object->AddToRenderQueues(scene, batch);
	// Static because the hook is a lambda without captures and has no other way to reach this
	// scene's queue.
	static BT::TRenderQueue* s_hookQueue;
	s_hookQueue = scene.queues[2];
	const auto savedHook = BT::g_LightShadowTargetOf;
	BT::g_LightShadowTargetOf = [](BT::TSceneDescr&, BT::LightShadowTarget& target) {
		target.dynamicQueue = s_hookQueue;
		return true;
	};
	object->AddToRenderQueues(scene, batch);
	BT::g_LightShadowTargetOf = savedHook;
	batch.FlushLocked();
	// Both calls went into the same batch, so a single item shows that the one made before the
	// hook was set added nothing.
	EXPECT_EQ(scene.queues[2]->items.size(), 1u);
	EXPECT_TRUE(scene.queues[0]->items.empty() && scene.queues[1]->items.empty());
}

// --- Constants ------------------------------------------------------------------------------

TEST_F(MeshRenderObjTest, ObjectParamsByMaterialKind)
{
	engine.m_renderWidth = 200, engine.m_renderHeight = 100;
	struct Case {
		const char* name;
		MeshMaterialDesc desc;
		uint64_t programBits;
		uint32_t bytes;
	};
	// The block is 16 bytes by default. Programs that need the render size add two floats, and
	// decals use 48 bytes. The program's bits matter as well as the material: an ordinary one gets
	// 24 bytes when they ask for it.
	const Case cases[] = {
		{"ordinary", {}, 0, 16},
		{"ordinary drawn like water (bits 39-42 = 6)", {}, uint64_t(6) << 39, 24},
		{"ordinary with bit 24", {}, uint64_t(1) << 24, 24},
		{"water", {.specialType = BT::stWater2}, 0, 24},
		{"decal", {.specialType = BT::stDecal}, 0, 48},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const auto material = test::MakeMeshMaterial(c.desc);
		BT::SubMeshDev part;
		// The part's first extra value turns up as the fifth float of a decal's block.
		part.m_extra[0] = 7;
		BTRenderObj::RenderOp op;
		op.material = material.Get();
		op.part = &part;
		BT::ProgramHandle program;
		program.key.flags[0] = c.programBits;
		float out[12] = {};
		ASSERT_EQ(op.WriteObjectParams(&program, nullptr, reinterpret_cast<uint8_t*>(out)), c.bytes);
		if (c.bytes == 24) {
			// One over the render width and height set above, right after the first four floats.
			EXPECT_FLOAT_EQ(out[4], 1.0f / 200);
			EXPECT_FLOAT_EQ(out[5], 1.0f / 100);
		}
		if (c.bytes == 48) {
			EXPECT_EQ(out[4], 7.0f);
			EXPECT_EQ(out[10], 1.0f); // the material's decal size
		}
	}
}

TEST_F(MeshRenderObjTest, InstanceRecordsPlaceCopiesAndForceOpaqueShadows)
{
	const auto material = test::MakeMeshMaterial({});
	BTRenderObj* object = MakeObject(nullptr);
	object->m_transform = kMeshIdentityPlacement;
	object->m_transform.m_translation = {100, 0, 0};
	object->m_color = 0x40332211u;
	object->m_renderFlags |= BT::rofSolidShadow;
	BTRenderObj::RenderOp op;
	op.owner = object;
	op.material = material.Get();
	op.kind = BT::mpkShadow;
	BT::ProgramHandle program;
	program.key.name = MOR::StrID(BT::kEffectDepthOnly);
	// The world rows, the colour modifier row, the packed colour with its
	// two words and flags, and the depth bias.
	constexpr uint32_t kPlainBytes = 48 + 16 + 16 + 4;
	alignas(16) uint8_t out[512] = {};
	const auto floatAt = [&](uint32_t offset) { return std::bit_cast<float>(*reinterpret_cast<uint32_t*>(out + offset)); };
	const auto wordAt = [&](uint32_t offset) { return *reinterpret_cast<uint32_t*>(out + offset); };

	BT::TMainScene main;
	ASSERT_EQ(op.WriteInstanceData(&program, &main, out, 0), kPlainBytes);
	// Each world row is four floats, the last being the translation, so byte 12 holds x. The
	// colour follows at 64, after 48 bytes of rows and 16 of the modifier, and the depth bias at
	// 80.
	EXPECT_EQ(floatAt(12), 100.0f);
	EXPECT_EQ(wordAt(64), 0x40332211u);
	EXPECT_EQ(floatAt(80), 0.0f);

	BT::TDepthOnlyScene shadow;
	shadow.flags = BT::kSceneDepthOnly;
	// These planes give a depth range of 65536, for which the bias checked below comes out as 1.
	// In the main scene it is 0.
	shadow.camera.m_near = 1, shadow.camera.m_far = 65537;
	object->m_instancing = std::make_unique<BTRenderObj::InstancingBlock>();
	// The copy's placement is relative to the object: its x of 5 is added to the object's 100, and
	// its scale of 2 shows in the first row.
	object->m_instancing->instances.push_back({{{{2, 0, 0, 5}, {0, 2, 0, 0}, {0, 0, 2, 0}}}, 0x10FFFFFFu});
	ASSERT_EQ(op.WriteInstanceData(&program, &shadow, out, 0), kPlainBytes);
	EXPECT_EQ(floatAt(0), 2.0f);
	EXPECT_EQ(floatAt(12), 105.0f);
	// The copy's alpha is 0x10, but a solid shadow is written as fully opaque.
	EXPECT_EQ(wordAt(64), 0xFFFFFFFFu);
	EXPECT_EQ(floatAt(80), 1.0f);

	// Optional rows follow the program's bits: motion (feature 5), clip
	// plane (feature 1), marking.
	program.key.flags[0] = uint64_t(0x22) << 52;
	program.key.name = MOR::StrID(BT::kEffectMarking);
	object->m_markingParams = 0xABC3;
	object->m_clipPlane[3] = 9;
	object->m_prevToCurrent.m[0][3] = -2; // it stood 2 m back along x
	const uint32_t bytes = op.WriteInstanceData(&program, &main, out, 0);
	EXPECT_EQ(bytes, kPlainBytes + 48 + 16 + 4);
	EXPECT_EQ(floatAt(48), 1.0f);
	EXPECT_EQ(floatAt(48 + 12), -2.0f) << "the motion rows are the placement's move";
	// The motion rows go in behind the world rows and push the rest back: 48 + 48 + 16 puts the
	// clip plane at byte 112, with its distance as the last of its four floats.
	EXPECT_EQ(floatAt(112 + 12), 9.0f);
	// The marking word comes last, so it is found from the returned length.
	EXPECT_EQ(wordAt(bytes - 4), 0xABC3u);
}

// A variant of an effect compiled, as a program handle the queue's size
// readers resolve.
struct CompiledVariant {
	CompiledVariant(const char* effect, const std::string& source, const BT::ShaderDefine* table, uint64_t key)
		: program(0)
	{
		BT::ProgramDescription compiled;
		error = test::CompileShaderVariant(effect, source, {key, 0}, table, &compiled);
		program.types = compiled.types;
		handle.key.name = MOR::StrID(effect);
		handle.key.flags[0] = key;
		// The handle points at a member of this same object, so a CompiledVariant must not be
		// copied or moved. With nothing pending the size readers take the program as ready.
		handle.program.store(&program);
		handle.pending.store(0);
	}
	std::string error;
	BT::D3D12ShaderProgram program;
	BT::ProgramHandle handle;
};

// The block of a variant declares exactly the records that fit 64 KiB after
// its per-draw constants: a draw holds as many as the constants allow and
// the shader never reads past its array.
void ExpectRecordsFillTheBlock(const BT::IRenderOp& op, BT::ProgramHandle* handle, uint32_t perDraw)
{
	EXPECT_EQ(op.GetObjectParamsSize(handle), perDraw);
	const uint32_t record = op.GetInstanceDataSize(handle);
	// Guards the division below. It ends only this helper, so the caller's loop goes on to its
	// next case.
	ASSERT_GT(record, 0u);
	// For example, 16 bytes per draw and 96-byte records give 65520 / 96 = 682 records, rounded
	// down.
	EXPECT_EQ(op.GetInstancesPerDraw(handle), (65536 - perDraw) / record) << record << "-byte records";
}

// Every variant of the mesh effects that draw surfaces (the G-buffer's, the
// forward-lit one, the water's) that the material bits select compiles, its
// instance record is as long as the one the operations write for it (else
// the records of a batched draw slide apart), and the per-draw constants the
// operations write fit the block's room before the records.
TEST_F(MeshRenderObjTest, MeshVariantsCompileWithTheRecordTheOperationsWrite)
{
	constexpr auto bit = [](int n) { return uint64_t(1) << n; };
	constexpr auto blend = [](uint64_t type) { return type << 39; };
	const uint64_t maps = bit(0) | bit(1) | bit(2) | bit(3);
	const uint64_t motion = bit(55) | bit(57);
	// Bits that only add rows or words to the record.
	const uint64_t recordOnly = bit(4) | bit(13) | bit(14) | bit(17) | bit(18) | kMatBlendMaterials | bit(53) |
								bit(54) | bit(61) | uint64_t(3) << 43 | bit(58) | uint64_t(2) << 45;
	struct Case {
		const char* name;
		uint64_t key;
	};
	// The keys are made of material bits. Each feature that adds to the record stands alone at
	// least once or within a group, and the last two cases switch the groups on together, where a
	// wrong order or padding would add up.
	const Case cases[] = {
		{"plain", 0},
		{"each map", bit(0)},
		{"each map", bit(1)},
		{"each map", bit(2)},
		{"each map", bit(3)},
		{"AO on the second coordinates", bit(7) | bit(1)},
		{"all maps", maps},
		{"all maps over vertex tangents", maps | bit(51)},
		{"alpha test", bit(0) | bit(17)},
		{"motion vectors", bit(55)},
		{"motion vectors and transform", motion | maps | bit(51)},
		{"skinned with motion", uint64_t(4) << 45 | bit(55)},
		{"grass wind", uint64_t(2) << 43 | bit(58)},
		{"distortion", bit(24)},
		{"every record row", recordOnly | motion},
		{"everything", recordOnly | motion | maps | bit(51) | bit(15) | bit(28) | bit(59)},
	};
	// The forward effect's blend types (Normal is every case's) and the
	// materials drawn after the lighting.
	const Case forwardCases[] = {
		{"opaque forward", bit(18) | maps}, {"additive", blend(2) | maps}, {"additive light", blend(3)},
		{"premultiplied", blend(4)},		{"glass", blend(5) | maps},	 {"overlay", blend(6)},
		{"exposed", blend(7)},				{"sky object", blend(8) | bit(0)}, {"after lighting", bit(27) | maps},
	};
	const struct Effect {
		const char* name;
		uint32_t layout;
		int32_t specialType;
		uint64_t materialBits;
		uint8_t kind;
		std::span<const Case> extra;
	} effects[] = {
		{BT::kEffectDeferredMesh, BT::SlotsLayoutDeferredObject, BT::stNone, 0, BT::mpkDeferred, {}},
		{BT::kEffectForward, BT::SlotsLayoutForwardObject, BT::stNone, blend(1), BT::mpkTranslucent, forwardCases},
		{BT::kEffectWater, BT::SlotsLayoutForwardObject, BT::stWater1, bit(25), BT::mpkForward, {}},
	};
	BTRenderObj* object = MakeObject(nullptr);
	object->m_transform = kMeshIdentityPlacement;
	const BT::TMainScene main;
	alignas(16) uint8_t record[1024] = {};
	MountEffectIncludes();
	// The mount helper asserts, which ends the helper alone; without the includes the compiles
	// below would fail one by one.
	ASSERT_FALSE(HasFatalFailure());
	for (const Effect& e : effects) {
		const MOR::StrID effect(e.name);
		const BT::ShaderDefine* table = nullptr;
		std::string source;
		PrepareEffectCompile(e.name, e.layout, BT::SlotsLayoutName(e.layout), table, source);
		ASSERT_FALSE(HasFatalFailure());
		const auto material = test::MakeMeshMaterial({.specialType = e.specialType});
		BTRenderObj::RenderOp op;
		op.owner = object;
		op.material = material.Get();
		op.kind = e.kind;
		// The shared cases run for all three effects, and only the forward effect adds more of its
		// own.
		std::vector<Case> all(std::begin(cases), std::end(cases));
		all.insert(all.end(), e.extra.begin(), e.extra.end());
		for (const Case& c : all) {
			// A blend type of its own replaces the effect's.
			uint64_t key = c.key | ((c.key & blend(15)) ? e.materialBits & ~blend(15) : e.materialBits);
			// The key is changed in place for the pass. The compile, the handle and the written
			// record must all use the changed one, or the two sides would describe different
			// variants.
			BT::AdjustRenderStateForPass(key, effect);
			SCOPED_TRACE(std::string(c.name) + " " + BT::GetShaderDescription({{key, 0}, table, effect}));
			CompiledVariant compiled(e.name, source, table, key);
			ASSERT_EQ(compiled.error, "");
			// Stays 0 when the shader has no such struct, which then fails the comparison below.
			uint32_t reflected = 0;
			const BT::ShaderTypeTable& types = compiled.program.types;
			for (uint16_t i = 0; i < types.size(); ++i)
				if (types[i].name == MOR::StrID("InstanceDataStruct"))
					reflected = BT::GetTypeSize(types, i);
			// This handle has a key but no compiled program: the writer goes by the key's bits,
			// while the shader's side comes from the reflected types.
			BT::ProgramHandle program;
			program.key.flags[0] = key;
			program.key.name = effect;
			const uint32_t written = op.WriteInstanceData(&program, &main, record, 0);
			// Elements of an array in a constant buffer start on 16-byte boundaries, so both
			// lengths are rounded up before they are compared: 84 written bytes take a 96-byte
			// element.
			EXPECT_EQ((reflected + 15) / 16 * 16, (written + 15) / 16 * 16) << std::hex << key;
			// Water, overlay and distortion variants take the render size after
			// the quantisation, as WriteObjectParams writes it.
			const bool screen = e.specialType != BT::stNone || (key & blend(15)) == blend(6) || (key & bit(24));
			// The render size makes the block 24 bytes long, and the records after it start at the
			// next multiple of 16, which is 32.
			ExpectRecordsFillTheBlock(op, &compiled.handle, screen ? 32 : 16);
		}
	}
}

// The marking and terrain effects declare as many records as 64 KiB holds
// too, and a program whose block declares fewer bounds its draws to them.
TEST_F(MeshRenderObjTest, DrawsHoldNoMoreRecordsThanTheProgramDeclares)
{
	test::RegisterMiscRootSignatures();
	const BT::TSlotLists layouts = BT::GatherSlotsLayouts(BT::DeviceKindD3D12);
	const BT::TSlotList& terrainSlots = layouts[BT::SlotsLayoutTerrainRender];
	BT::RegisterRootSignatureText(BT::SlotsLayoutName(BT::SlotsLayoutTerrainRender),
								  BT::BuildRootSignatureText(terrainSlots.data(), terrainSlots.size()));
	BT::BindMaterialDefines(BT::GetShaderRegistry());
	const BT::ShaderDefine* marking = BT::GetDefaultProgramStates().data();
	constexpr auto bit = [](int n) { return uint64_t(1) << n; };
	const struct {
		const char* effect;
		const BT::ShaderDefine* defines;
		uint64_t key;
		uint32_t perDraw;
	} cases[] = {
		{BT::kEffectMarking, marking, 0, 16},
		{BT::kEffectMarking, marking,
		 bit(0) | bit(13) | bit(17) | bit(53) | bit(58) | uint64_t(2) << 43 | uint64_t(2) << 45, 16},
		{"Terrain.fx", BT::TerrainDefines(), 0, 0},
		{"Terrain.fx", BT::TerrainDefines(), 0x40000, 0},
		{"Terrain.fx", BT::TerrainDefines(), 0x10000, 0},
	};
	// No owner, material or part is set: the three size readers checked here need only the handle.
	BTRenderObj::RenderOp op;
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.effect) + " " + std::to_string(c.key));
		CompiledVariant compiled(c.effect, test::ReadContentShader(c.effect), c.defines, c.key);
		ASSERT_EQ(compiled.error, "");
		ExpectRecordsFillTheBlock(op, &compiled.handle, c.perDraw);
	}

	// One float4 a record, sixteen declared after a float4 of its own.
	BT::D3D12ShaderProgram program(0);
	BT::InitBuiltInTypes(program.types);
	const uint16_t record = BT::AddType(program.types, {MOR::StrID("InstanceDataStruct"), BT::kTypeStruct, 0, 0, 0, 0,
														{{BT::kTypeFloat4, 0, MOR::StrID("Row")}}});
	// Sixteen elements of 16 bytes, placed at offset 16 in the struct below, just after the first
	// float4.
	const uint16_t array = BT::FindOrAddArray(program.types, record, 16, 0);
	BT::AddType(program.types, {MOR::StrID("ObjectParams"), BT::kTypeStruct, 0, 0, 0, 0,
								{{BT::kTypeFloat4, 0, MOR::StrID("Quantization")}, {array, 16, MOR::StrID("Instances")}}});
	BT::ProgramHandle handle;
	handle.program.store(&program);
	handle.pending.store(0);
	EXPECT_EQ(op.GetObjectParamsSize(&handle), 16u);
	EXPECT_EQ(op.GetInstanceDataSize(&handle), 16u);
	// (65536 - 16) / 16 would allow 4095 records, but a draw of that many would read past the
	// sixteen that the shader declares, so the smaller number holds.
	EXPECT_EQ(op.GetInstancesPerDraw(&handle), 16u) << "not the 4095 that 64 KiB would hold";
}

// Every variant of the depth-only effect compiles with the per-draw block
// and instance record the operations write for it: the quantisation, then
// one record per instance (else the copies of a draw slide apart).
TEST_F(MeshRenderObjTest, DepthOnlyVariantsCompileWithTheRecordTheOperationsWrite)
{
	const MOR::StrID effect(BT::kEffectDepthOnly);
	const BT::ShaderDefine* table = nullptr;
	std::string source;
	PrepareEffectCompile(BT::kEffectDepthOnly, BT::SlotsLayoutDepthOnlyObject, "DepthOnlyObject", table, source);
	ASSERT_FALSE(HasFatalFailure());

	constexpr auto bit = [](int n) { return uint64_t(1) << n; };
	const uint64_t alphaTest = bit(0) | bit(17);
	const struct {
		const char* name;
		uint64_t key;
	} cases[] = {
		{"plain", 0},
		{"skinned", uint64_t(1) << 45},
		{"skinned by four", uint64_t(4) << 45},
		{"alpha test", alphaTest},
		{"animated texture", alphaTest | bit(13)},
		{"discardable", bit(53)},
		{"static warp", uint64_t(1) << 43 | bit(58)},
		{"grass wind", uint64_t(2) << 43 | bit(58)},
		{"everything", alphaTest | bit(13) | bit(53) | uint64_t(3) << 43 | bit(58) | uint64_t(2) << 45 |
						   uint64_t(3) << 48 | bit(15) | bit(21) | bit(60)},
	};
	const auto material = test::MakeMeshMaterial({});
	BTRenderObj* object = MakeObject(nullptr);
	object->m_transform = kMeshIdentityPlacement;
	BT::SubMeshDev part;
	BTRenderObj::RenderOp op;
	op.owner = object;
	op.material = material.Get();
	op.part = &part;
	op.kind = BT::mpkShadow;
	BT::TDepthOnlyScene shadow;
	shadow.flags = BT::kSceneDepthOnly;
	alignas(16) uint8_t record[1024] = {};
	for (const auto& c : cases) {
		uint64_t key = c.key;
		// Changes the key for the depth-only pass, so that the description, the compile and the
		// written record all speak of the same variant.
		BT::AdjustRenderStateForPass(key, effect);
		SCOPED_TRACE(std::string(c.name) + " " + BT::GetShaderDescription({{key, 0}, table, effect}));
		CompiledVariant compiled(BT::kEffectDepthOnly, source, table, key);
		ASSERT_EQ(compiled.error, "");
		BT::ProgramHandle* handle = &compiled.handle;
		EXPECT_EQ(op.WriteObjectParams(handle, &shadow, record), 16u);
		ExpectRecordsFillTheBlock(op, handle, 16);
		const uint32_t written = op.WriteInstanceData(handle, &shadow, record, 0);
		// The stride that the shader declares must equal the written length rounded up to 16.
		// Otherwise the second instance of a draw would start at the wrong byte.
		EXPECT_EQ(op.GetInstanceDataSize(handle), (written + 15) / 16 * 16) << std::hex << key;
	}
}

// Every depth-only operation of a skinned mesh (shadow, depth pre-pass,
// contour) draws the skinning variant, its record holding the object's
// world rows and bone palette offset; objects of one part batch, each with
// its own record.
TEST_F(MeshRenderObjTest, SkinnedDepthOnlyOperationsCarryTheirBonePalette)
{
	BT::BindMaterialDefines(BT::GetShaderRegistry()); // the descriptions below name the defines
	const MOR::StrID effect(BT::kEffectDepthOnly);
	for (const uint64_t bones : {0, 1, 2, 4}) {
		SCOPED_TRACE(bones);
		auto data = OneMaterial({.renderFlags = BT::rfDepthWrite | BT::rfCastShadow, .shaderFlags = bones << 45});
		BTRenderObj* object = MakeObject(data.get());
		// The flags ask for all three depth-only operations at once, and the state change is
		// cleared because the operations are built directly.
		object->m_renderFlags = (object->m_renderFlags & ~BT::rofStateChanged) | BT::rofCastShadows |
								BT::rofDepthPrepass | BT::rofContourInner;
		ASSERT_EQ(object->RebuildRenderOps(), 1);
		ASSERT_EQ(OpsText(*object), "2:MeshDepthOnly.fx 1:DL_Mesh.fx 8:MeshDepthOnly.fx 6:MeshDepthOnly.fx");
		object->m_transform = kMeshIdentityPlacement;
		object->m_transform.m_translation = {100, 0, 0};
		object->m_bonePalettes[0] = 96;
		for (const auto& op : object->m_renderOps) {
			// The deferred operation uses another effect and is left to the variants test above.
			if (op->program->key.name != effect)
				continue;
			const std::string description = BT::GetShaderDescription(op->program->key);
			SCOPED_TRACE(description);
			// The bone count sits in three bits from bit 45 of the key and has to reach the
			// depth-only program unchanged.
			EXPECT_EQ(op->program->key.flags[0] >> 45 & 7, bones);
			EXPECT_EQ(description.find("NUM_BONES") != std::string::npos, bones != 0);
			EXPECT_TRUE(op->CanBatchWith(op.get())) << "each object of a draw has its own record";

			alignas(16) uint32_t words[32] = {};
			EXPECT_EQ(op->WriteObjectParams(op->program, nullptr, reinterpret_cast<uint8_t*>(words)), 16u);
			const BT::TMainScene main;
			// Writes over the same words from the start, so the indices below count from the
			// beginning of the record and not of the per-draw block.
			const uint32_t written = op->WriteInstanceData(op->program, &main, reinterpret_cast<uint8_t*>(words), 0);
			EXPECT_EQ(std::bit_cast<float>(words[3]), 100.0f) << "the world rows come first";
			// After the rows, the colour words and the colour, contour and flags words.
			EXPECT_EQ(written, bones ? 88u : 84u);
			if (bones) {
				// Word 20 is byte 80, just behind the rows and the colour words, and holds the
				// offset 96 given to the object.
				EXPECT_EQ(words[20], 96u);
			}
		}
		object->m_stateData = nullptr;
	}
}

// An instanced mesh's depth-only operations (shadow, contour) draw all its
// copies at once, a record per copy with the copy's own place.
TEST_F(MeshRenderObjTest, AnInstancedMeshsDepthOnlyDrawsPlaceEveryCopy)
{
	const BT::ShaderDefine* table = nullptr;
	std::string source;
	PrepareEffectCompile(BT::kEffectDepthOnly, BT::SlotsLayoutDepthOnlyObject, "DepthOnlyObject", table, source);
	ASSERT_FALSE(HasFatalFailure());
	auto data = OneMaterial({.renderFlags = BT::rfDepthWrite | BT::rfCastShadow});
	BTRenderObj* object = MakeObject(data.get());
	object->m_renderFlags =
		(object->m_renderFlags & ~BT::rofStateChanged) | BT::rofCastShadows | BT::rofContourInner;
	// Built before the instancing block is attached; the operations look up the number of
	// instances when asked, so they need no rebuild.
	ASSERT_EQ(object->RebuildRenderOps(), 1);
	ASSERT_EQ(OpsText(*object), "1:DL_Mesh.fx 8:MeshDepthOnly.fx 6:MeshDepthOnly.fx");
	object->m_transform = kMeshIdentityPlacement;
	object->m_transform.m_translation = {100, 0, 0};
	object->m_instancing = std::make_unique<BTRenderObj::InstancingBlock>();
	object->m_instancing->instances.push_back({{{{1, 0, 0, -5}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 0xFFFFFFFFu});
	object->m_instancing->instances.push_back({{{{1, 0, 0, 7}, {0, 1, 0, 3}, {0, 0, 1, 0}}}, 0xFFFFFFFFu});
	BT::TDepthOnlyScene shadow;
	shadow.flags = BT::kSceneDepthOnly;
	for (const auto& op : object->m_renderOps) {
		if (op->program->key.name != MOR::StrID(BT::kEffectDepthOnly))
			continue;
		SCOPED_TRACE(op->kind);
		EXPECT_EQ(op->GetInstanceCount(), 2);
		EXPECT_FALSE(op->CanBatchWith(op.get()));
		// Compiled with the operation's own key, so the stride below is that of the very variant
		// it draws with.
		CompiledVariant compiled(BT::kEffectDepthOnly, source, table, op->program->key.flags[0]);
		ASSERT_EQ(compiled.error, "");
		const uint32_t stride = op->GetInstanceDataSize(&compiled.handle);
		ASSERT_GT(stride, 48u) << "a record per copy";
		alignas(16) float records[2][64] = {};
		// The last argument picks the copy whose record is written. A record may be shorter than
		// the stride, since the stride includes the padding to 16 bytes, but not longer.
		for (uint16_t k = 0; k < 2; ++k)
			ASSERT_LE(op->WriteInstanceData(&compiled.handle, &shadow, reinterpret_cast<uint8_t*>(records[k]), k),
					  stride);
		// The object stands at x = 100, so copies at -5 and 7 land at 95 and 107; the second is
		// also 3 up in y, the fourth float of the next row.
		EXPECT_EQ(records[0][3], 95.0f);
		EXPECT_EQ(records[0][7], 0.0f);
		EXPECT_EQ(records[1][3], 107.0f);
		EXPECT_EQ(records[1][7], 3.0f);
	}
	object->m_stateData = nullptr;
}

// The contour word's bits 16-20 carry the object's precise-selection index
// only into a selecting main scene, and never while m_invScale is a scale.
TEST_F(MeshRenderObjTest, TheSelectionIndexRidesOnlyInASelectingMainScene)
{
	const auto material = test::MakeMeshMaterial({});
	BTRenderObj* object = MakeObject(nullptr);
	object->m_transform = kMeshIdentityPlacement;
	object->m_contourOuterId = 3;
	BTRenderObj::RenderOp op;
	op.owner = object;
	op.material = material.Get();
	op.kind = BT::mpkDeferred;
	BT::ProgramHandle program;
	program.key.name = MOR::StrID("DL_Mesh.fx");
	// The index is kept as a float in m_invScale: 31 becomes 31 << 16 beside the contour id 3, and
	// 0 leaves the word as it was. With rofKeepInvScale the field is a real scale, so 0.5 must not
	// be read as an index.
	const struct {
		uint32_t sceneFlags;
		uint32_t renderFlags;
		float invScale;
		uint32_t word;
	} cases[] = {
		{BT::kScenePreciseSelection, 0, 31.0f, 3u | 31u << 16},
		{BT::kScenePreciseSelection, 0, 0.0f, 3u},
		{0, 0, 31.0f, 3u},
		{BT::kScenePreciseSelection, BT::rofKeepInvScale, 0.5f, 3u},
	};
	for (const auto& c : cases) {
		BT::TMainScene main;
		main.flags = c.sceneFlags;
		// The object is shared by all cases, so the flag of the one before is cleared first.
		object->m_renderFlags = (object->m_renderFlags & ~BT::rofKeepInvScale) | c.renderFlags;
		object->m_invScale = c.invScale;
		alignas(16) uint8_t out[512] = {};
		// Makes sure that the word at bytes 72 to 75 was written before it is read.
		ASSERT_GT(op.WriteInstanceData(&program, &main, out, 0), 76u);
		EXPECT_EQ(*reinterpret_cast<uint32_t*>(out + 72), c.word) << c.sceneFlags << " " << c.invScale;
	}
}

// --- Object parameters ----------------------------------------------------------------------

TEST_F(MeshRenderObjTest, FrameAnimationMarkingAndContourComeFromTheObject)
{
	auto data = OneMaterial({.shaderFlags = BT::kMatFrameAnimation});
	BTRenderObj* root = MakeObject(data.get(), VEX::efShadow, 1u << VEX::ComponentBit::CustomData);
	VEX::GameObject* owner = root->GetOwner();
	VEX::ComponentCustomData* custom = owner->GetComponentCustomData();
	ASSERT_NE(custom, nullptr);
	custom->m_dwCustom[3] = 1000; // start
	custom->m_dwCustom[4] = 11, custom->m_dwCustom[5] = 12, custom->m_dwCustom[6] = 0x1F123;
	custom->m_dwCustom[12] = 0x00500233;
	custom->m_dwCustom[10] = 1u << 3 | 1u; // contour id 3, occluding
	// Custom-data words are taken up when the visuals are marked dirty, so the flag is raised
	// along with the features.
	owner->m_gameFlags |= VEX::gofObjectMarking | VEX::gofContourOuter | VEX::gofDirtyVisuals;
	BT::g_MeshFrame.contours = true;
	root->Update(1500, 0);
	// The start comes out as the update time less the start word: 1500 - 1000.
	EXPECT_EQ(root->m_frameAnimStart, 500);
	EXPECT_EQ(root->m_frameAnimParams[0], 11u);
	EXPECT_EQ(root->m_frameAnimParams[2], 0x1F123u);
	// Only the low 15 bits of the third parameter are kept: 0x1F123 becomes 0x7123, while the
	// parameter itself stays whole.
	EXPECT_EQ(root->m_frameAnimWord, 0x7123);
	EXPECT_EQ(root->m_markingParams, 0x00500233u);
	EXPECT_EQ(root->m_contourOuterId, 3);

	// Only occluding: id 15.
	custom->m_dwCustom[10] = 1u;
	owner->m_gameFlags |= VEX::gofDirtyVisuals;
	root->Update(1500, 0);
	// The contour id starts at bit 3 of the word and bit 0 means occluding. With no id given but
	// the occluding bit set, the object gets 15.
	EXPECT_EQ(root->m_contourOuterId, 15);

	// A word without a range gets the default one.
	static VEX::GameObject* s_asked;
	const auto savedRange = BT::g_DefaultMarkingRange;
	BT::g_DefaultMarkingRange = [](uint32_t word, VEX::GameObject* object) {
		s_asked = object;
		return word | 0x70;
	};
	// The word is changed without raising gofDirtyVisuals again, and Update still takes it up.
	custom->m_dwCustom[12] = 0x3;
	root->Update(1500, 0);
	// Put back before the checks, so that a failing one cannot leave the test's hook in place.
	BT::g_DefaultMarkingRange = savedRange;
	EXPECT_EQ(s_asked, owner);
	EXPECT_EQ(root->m_markingParams, 0x73u);

	// An attached object marks with its root's word.
	BTRenderObj* child = MakeObject(data.get());
	// The child has no custom data of its own, so its marking word can only come from the root.
	// Attach returns null on success.
	ASSERT_EQ(owner->Attach(child->GetOwner(), -1, true, false), nullptr);
	child->GetOwner()->m_gameFlags |= VEX::gofObjectMarking | VEX::gofDirtyVisuals;
	child->Update(1500, 0);
	EXPECT_EQ(child->m_markingParams, 0x73u);
}

// --- Creation -------------------------------------------------------------------------------

// A kind that cannot draw what it is given.
class MeshUndrawableObj final : public BTRenderObj {
public:
	using BTRenderObj::BTRenderObj;
	// Refuses any data, which makes the creation give up after the object already exists.
	int SetStateRenderData(BT::StateRenderData*) override { return BT::kStateDataUndrawable; }
};

// The least that counts as an animation: no root motion and a pose left untouched. Its presence in
// the data is what leads the creation to the animated kind's maker.
class MeshFixtureAnim final : public BT::IRenderAnim {
public:
	MOR::Point GetRootMotion(int32_t) const override { return {}; }
	void SamplePose(float, BT::TBonePoseBuffer&) const override {}
};

TEST_F(MeshRenderObjTest, UndrawableDataGivesNoObject)
{
	const auto material = test::MakeMeshMaterial({});
	auto held = std::make_unique<VEX::Entity>();
	VEX::Entity& entity = *held;
	entity.m_states.resize(1);
	entity.m_numOwnStates = 1;
	entity.m_stateMapSize = 1;
	entity.m_stateMap = {1};
	auto data = test::MakeMeshData({test::MakeFixtureMesh(material)});
	test::MeshFixtures().makers["meshFixture/undrawable.anim"] = [] { return std::make_unique<MeshFixtureAnim>(); };
	// Loaded through the fixture's table of makers, under the name registered in the line above.
	data->m_animation.Assign(test::LoadMeshFixture<BT::IRenderAnim>("meshFixture/undrawable.anim"));
	ASSERT_NE(data->m_animation.Get(), nullptr);
	entity.m_states[0].m_renderData.Reset(data.release());
	VEX::GameObject* owner = Unfiled(1u << VEX::ComponentBit::Attach);
	owner->m_entity = VEX::ObjectArena::ToOffset(&entity);
	owner->SetStateField(0);

	const auto savedMaker = BT::g_CreateAnimRenderObj;
	BT::g_CreateAnimRenderObj = [](VEX::GameObject* object) -> BTRenderObj* { return new MeshUndrawableObj(object); };
	const int32_t live = BT::LiveMeshRenderObjs();
	EXPECT_EQ(BT::CreateMeshRenderObj(owner), nullptr);
	// The count is the same as before the call, so the refused object was destroyed and not
	// leaked.
	EXPECT_EQ(BT::LiveMeshRenderObjs(), live);
	// No link to the destroyed object may stay behind on its owner.
	EXPECT_EQ(owner->m_renderObject, 0u);
	BT::g_CreateAnimRenderObj = savedMaker;
	// The plain kind draws the same data.
	std::unique_ptr<BTRenderObj> plain(BT::CreateMeshRenderObj(owner));
	EXPECT_NE(plain, nullptr);
}

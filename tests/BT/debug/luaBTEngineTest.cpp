// The renderer's script module: its table, the entity-state queries and mesh
// counters over a test entity, the material functions over material and
// texture files on the null GPU, and the particle-definition functions over
// a scratch folder of stream files. The cancel functions are checked with the
// frame end (btFrameLoopTest.cpp).
#include "BT/debug/luaBTEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "BT/particles/btParticles.h"
#include "BT/shaders/reMaterialDesc.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/fs/fsPath.h"
#include "MOR/streams/crPersist.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/resources/resourceTestSupport.h"
#include "tests/BT/shaders/materialTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using VEX::Entity;

// Registers the module's globals in L (the engine's main state in these
// tests).
void RegisterBTEngineGlobals(lua_State* L)
{
	// lua_register assigns a global, so doing this again in the same state for the next test just
	// replaces the functions.
	for (const luaL_Reg& entry : BT::BTEngineGlobalFunctions())
		lua_register(L, entry.name, entry.func);
}

// Runs each chunk in L and checks the reports it logged: exactly the given
// one, or none. Other log lines may come first (the resource manager logs a
// missing file once per process).
void RunBTEngineCases(lua_State* L, test::LogCapture& log, std::initializer_list<test::ObjectScriptCase> cases)
{
	for (const test::ObjectScriptCase& c : cases) {
		// Drops what earlier cases logged, so that a report found below belongs to this chunk.
		log.Take();
		// Cases that expect a report must also run to their end: the module logs a bad argument
		// and returns, it does not raise a Lua error.
		EXPECT_EQ(test::RunIn(L, c.code), "") << c.code;
		const std::string out = log.TakeLines();
		const size_t first = out.find("[LUA ERROR]");
		if (*c.report) {
			// Comparing positions proves that the first report logged is the expected one. The
			// newline in the search text rejects a longer message that merely starts the same way.
			EXPECT_EQ(first, out.find(std::string("[LUA ERROR] ") + c.report + "\n")) << c.code << "\n" << out;
			// Without this check the comparison above would pass when neither text is in the log,
			// as both searches then give npos.
			EXPECT_NE(first, std::string::npos) << c.code << "\n" << out;
			EXPECT_EQ(out.find("[LUA ERROR]", first + 1), std::string::npos) << c.code << "\n" << out;
		} else {
			EXPECT_EQ(first, std::string::npos) << c.code << "\n" << out;
		}
	}
}

TEST(BTEngineModule, PublishesItsGlobalsInTableOrder)
{
	const char* const expected[] = {
		"LogUnit", "LogUnitDraw", "IsErrorState", "DestroyAllRenderObjs", "IsParticleSystem", "ParticlesReload",
		"ParticlesLoadFromStream", "ParticlesSaveToStream", "ParticlesGetDynamicParams", "ParticlesGetBehaviorFlags",
		"ParticlesTestStream", "DbgSetVectorOffset", "DbgGetVectorOffset", "DbgSetVectorZTest", "DbgClearVectors",
		"DbgClearTexts", "DbgAddVector", "DbgAddSegment", "DbgAddSpline", "DbgAddPoly", "DbgAddTerrainRect",
		"DbgAddBox", "DbgAddCircle", "DbgAddTriangle", "DbgDrawCutCone", "DbgAddText", "DbgSetTerrainOverlay",
		"DbgSetTerrainOverlay3D", "DbgGetTerrainOverlay", "DbgSuspendOverlayUpdates", "ProfilerHUD_BeginEvent",
		"ProfilerHUD_EndEvent", "ProfilerHUD_AssignColor", "GetStateMeshFile", "GetStateAnimFile", "GetEntityFile",
		"GetStateLODCount", "GetStateLODDistance", "GetStateMaterial", "GetMaterialProperties",
		"SetMaterialProperties", "GetNumSubMaterials", "IsMultiMaterial", "SaveMaterials",
		"CollectMtlReferencedTextures", "ResaveMaterialsXML", "PrintFpsOffenders", "CancelRendering",
		"CancelRenderingSkipFrames", "ResumeRendering", "UpdateDustMaterial", "UpdateDepositionMaterialLUT"};
	const std::span<const luaL_Reg> table = BT::BTEngineGlobalFunctions();
	// Stops the test on a different length, so the loop cannot index past the end of expected.
	ASSERT_EQ(table.size(), std::size(expected));
	for (size_t i = 0; i < table.size(); ++i)
		EXPECT_STREQ(table[i].name, expected[i]) << i;
}

// --- Entity states and meshes ------------------------------------------------------------

// Entities by name: the test's one.
class BTEngineEntities final : public VEX::IEntityModel {
public:
	// Gives null for other names and while no entity is set; the 'Barrel' case below relies on
	// this for its "No such entity" report.
	Entity* FindEntity(MOR::StrID name) override { return entity && name == entity->m_name ? entity : nullptr; }
	int32_t GetColorizationMaterialCount(Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }
	Entity* entity = nullptr;
};

// Meshes of 12 vertices and 4 triangles.
struct CountedMeshLoader : test::FakeLoaderBase {
	MOR::StrID GetTypeId() const override { return MOR::StrID("BTEngineTestMesh"); }
	// Opens no file, so the mesh id needs no resource on disk. A null return means success.
	const char* Load(std::unique_ptr<MOR::IResource>& out, MOR::ResourceEntry&) override
	{
		auto mesh = std::make_unique<BT::BTMesh>();
		mesh->m_numVertices = 12;
		mesh->m_numTriangles = 4;
		out = std::move(mesh);
		return nullptr;
	}
};

// The entity "Crate" (file "Crate.ent"): global state 0 "idle" with two
// levels, 1 "walk" without levels, 2 "run" not its own. The object u carries
// it in state 0, whose render data holds a loaded mesh; n has no entity.
class BTEngineEntityTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		VEX::EntityTables& tables = VEX::GetEntityTables();
		// The entity tables are global, so the names are kept here and put back by TearDown.
		m_names = tables.m_stateNames;
		tables.m_stateNames = {MOR::StrID("idle"), MOR::StrID("walk"), MOR::StrID("run")};
		// The index is cleared whenever the names change, here and in TearDown, so that no lookup
		// finds a position from the old list.
		tables.m_stateIndex.Clear();
		entity = KeepEntity(new Entity);
		entity->m_name = MOR::StrID("Crate");
		entity->m_file = "Crate.ent";
		entity->m_meshes.resize(1);
		entity->m_states.resize(2);
		Entity::State& idle = entity->m_states[0];
		idle.m_name = MOR::StrID("idle");
		idle.m_anim = "idle.anim";
		idle.m_lods.resize(2);
		idle.m_lods[0].m_mesh = "a.qdm";
		idle.m_lods[0].m_material = "a.mtl";
		idle.m_lods[0].m_distance = 25;
		idle.m_lods[1].m_mesh = "b.qdm";
		idle.m_lods[1].m_material = "b.mtl";
		idle.m_lods[1].m_distance = 60;
		entity->m_states[1].m_name = MOR::StrID("walk");
		entity->m_states[1].m_anim = "walk.anim";
		entity->m_numOwnStates = entity->m_numStates = 2;
		entity->m_stateMapSize = 3;
		// Indexed by global state number; an entry is the entity's own state index plus one, and 0
		// means that it lacks the state. Thus idle (0) maps to own state 0, walk (1) to own state
		// 1, and run (2) to none.
		entity->m_stateMap = {1, 2, 0};
		auto* data = new BT::StateRenderData;
		data->m_lods.resize(1);
		// Being static, one loader serves all tests of the fixture and outlives each of them.
		static CountedMeshLoader loader;
		const MOR::HResourceID mesh = MOR::StrID("btEngineTest/counted.mesh").m_id;
		test::ResolveTo(mesh, loader);
		MOR::TResourceReference<BT::BTMesh>::FromId(mesh, data->m_lods[0].m_mesh);
		// Only idle gets render data. Walk stays without, which the error state test uses.
		idle.m_renderData.Reset(data);
		m_entities.entity = entity;
		VEX::SetEntityModel(&m_entities);

		// Script-side counterpart of the state names, with the same numbers as m_stateNames. The
		// previous table waits in a Lua global until TearDown.
		ASSERT_EQ(test::RunIn(L, "__savedEntityStates = EntityStates EntityStates = {idle = 0, walk = 1, run = 2}"),
				  "");
		ScriptClass("Prop");
		for (const char* name : {"u", "n"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "u = Place('Prop', 0, 1000, 1000, 0) n = Place('Prop', 0, 2000, 1000, 0)"), "");
		// n is left without an entity for the cases that expect "The object given has no entity"
		// or a count of 0.
		SetEntity(Obj("u"), entity);
	}
	void TearDown() override
	{
		test::RunIn(L, "EntityStates = __savedEntityStates __savedEntityStates = nil");
		ObjectScriptTest::TearDown();
		// m_entities is a member of the fixture and dies with it, so the global pointer has to be
		// cleared before then.
		VEX::SetEntityModel(nullptr);
		VEX::GetEntityTables().m_stateNames = m_names;
		VEX::GetEntityTables().m_stateIndex.Clear();
	}
	BT::StateRenderData& IdleData()
	{
		// The state holds its render data under a general type; the cast is valid because SetUp
		// stored a StateRenderData there.
		return *static_cast<BT::StateRenderData*>(entity->m_states[0].m_renderData.Get());
	}

	Entity* entity = nullptr;

private:
	BTEngineEntities m_entities;
	std::vector<MOR::StrID> m_names;
};

TEST_F(BTEngineEntityTest, StateQueriesReadLevelsOnlyWithinTheirLists)
{
	// A percentage on the level distances. The whole-number result is then scaled by 1000: 25 *
	// 150 / 100 gives 37, hence the 37000 expected below, and 60 gives 90, hence 90000.
	test::ScopedVar modifier(BT::LODDistanceModifier, int64_t(150));
	// Counting results with select('#') or table.pack tells a returned nil from no result at all,
	// which plain comparison with nil cannot. The functions differ in this: a level outside the
	// list gives nil from GetStateMeshFile, a report and no result from GetStateMaterial, and no
	// result without a report from GetStateLODDistance. State names are accepted by
	// GetStateMaterial but not by GetStateMeshFile or GetStateAnimFile. Level 128 is the first
	// value past a signed 8-bit integer.
	RunCases({
		{"check(GetStateMeshFile('Crate', 0) == 'a.qdm' and GetStateMeshFile(u, 0, 1) == 'b.qdm')", ""},
		{"check(GetStateMeshFile('Crate', 0, -1) == nil and GetStateMeshFile('Crate', 0, 2) == nil)", ""},
		{"check(GetStateMeshFile('Crate', 1) == nil and GetStateMeshFile('Crate', 2, 0) == nil)", ""},
		{"local r = table.pack(GetStateMeshFile('Crate', 'idle')) check(r.n == 1 and r[1] == nil)",
		 "BT::l_GetStateMeshFile: Expected number"},
		{"check(select('#', GetStateMeshFile('Crate', 0, 128)) == 0)",
		 "BT::l_GetStateMeshFile: Expected 8 bit signed integer"},
		{"check(select('#', GetStateMeshFile('Crate')) == 0)", "BT::l_GetStateMeshFile: Invalid Number of Arguments"},
		{"check(GetStateMaterial('Crate', 'idle') == 'a.mtl' and GetStateMaterial(u, 'idle', 1) == 'b.mtl')", ""},
		{"check(GetStateMaterial('Crate', 'run') == '')", ""},
		{"local r = table.pack(GetStateMaterial('Crate', 'walk')) check(r.n == 1 and r[1] == nil)", ""},
		{"check(select('#', GetStateMaterial('Crate', 0, 2)) == 0)",
		 "BT::l_GetStateMaterial: lod < pEntity->GetStateLODCount(state.value)"},
		{"check(select('#', GetStateMaterial('Crate', 0, -1)) == 0)",
		 "BT::l_GetStateMaterial: lod < pEntity->GetStateLODCount(state.value)"},
		{"check(select('#', GetStateMaterial(n, 0)) == 0)", "BT::l_GetStateMaterial: The object given has no entity"},
		{"check(select('#', GetStateMaterial({}, 0, 0, 0)) == 0)",
		 "BT::l_GetStateMaterial: Invalid Number of Arguments"},
		{"check(GetStateAnimFile('Crate', 1) == 'walk.anim' and GetStateAnimFile('Crate', 2) == '')", ""},
		{"check(GetStateAnimFile('Crate', 'walk') == nil)", "BT::l_GetStateAnimFile: Expected number"},
		{"check(GetEntityFile('Crate') == 'Crate.ent')", ""},
		{"check(GetEntityFile(5) == '')", "BT::l_GetEntityFile: Expected string or object"},
		{"check(GetStateLODCount('Crate', 0) == 2 and GetStateLODCount('Crate', 2) == 0)", ""},
		{"check(GetStateLODDistance('Crate', 0, 0) == 37000 and GetStateLODDistance(u, 0, 1) == 90000)", ""},
		{"check(select('#', GetStateLODDistance('Crate', 0, 2)) == 0)", ""},
		{"check(select('#', GetStateLODDistance('Crate', 0, -1)) == 0)", ""},
		{"check(select('#', GetStateLODDistance('Crate', 2, 0)) == 0)", ""},
		{"check(select('#', GetStateLODCount('Crate', 0, 0)) == 0)", "BT::l_GetStateLODCount: Invalid Number of Arguments"},
	});
	// Unknown names are also logged by name while verbose logging is on.
	const struct {
		const char* code;
		const char* report;
	} unknown[] = {{"check(select('#', GetStateMaterial('Crate', 'jump')) == 0)", "BT::l_GetStateMaterial: Invalid state"},
				   {"check(select('#', GetStateMaterial('Barrel', 0)) == 0)", "BT::l_GetStateMaterial: No such entity"}};
	for (const auto& c : unknown) {
		log.Take();
		EXPECT_EQ(test::RunIn(L, c.code), "") << c.code;
		// Looks for the report anywhere in the log, since RunCases would fail on a second error
		// line.
		EXPECT_NE(log.TakeLines().find(std::string("[LUA ERROR] ") + c.report + "\n"), std::string::npos) << c.code;
	}
}

TEST_F(BTEngineEntityTest, ErrorStatesAndMeshCountsComeFromTheRenderData)
{
	// A call with the wrong number of arguments counts as an error state and returns true.
	// Existing states without the error flag, and 'run', which the entity lacks, give false. The
	// mesh counters answer 0 for an object without an entity and for a value that is no object,
	// but only the latter is reported.
	RunCases({
		{"check(g_CObjectFuncs.IsErrorState == IsErrorState)", ""},
		{"check(IsErrorState() == true)", "BT::l_IsErrorState: Invalid Number of Arguments"},
		{"check(IsErrorState('Crate', 'idle') == false and IsErrorState('Crate', 'run') == false)", ""},
		{"check(u:GetNumVertices() == 12 and u:GetNumTris() == 4)", ""},
		{"check(n:GetNumVertices() == 0 and n:GetNumTris() == 0)", ""},
		{"check(g_CObjectFuncs.GetNumTris(5) == 0)", "BT::l_GetNumTris: Expected luaGameObject"},
	});
	// The flag belongs to the render data of idle, so walk, which has none, still answers false.
	IdleData().m_isError = 1;
	RunCases({{"check(IsErrorState('Crate', 'idle') == true and IsErrorState(u, 0) == true)", ""},
			  {"check(IsErrorState('Crate', 'walk') == false)", ""}});
	// No state: nothing counted.
	Obj("u")->SetStateField(VEX::InvalidState);
	RunCases({{"check(u:GetNumVertices() == 0)", ""}});
}

// --- Materials ---------------------------------------------------------------------------

// The material manager of the fixture as the renderer's, with the module's
// globals in the main script state.
class BTEngineMaterialTest : public test::MaterialResourceTest {
protected:
	void SetUp() override
	{
		MaterialResourceTest::SetUp();
		// The exchange installs the fixture's manager and returns the previous one in a single
		// step, for TearDown to put back.
		m_previousManager = BT::g_MaterialManager.exchange(&Materials());
		L = test::MainLuaState();
		// The main state is shared between tests, so TearDown cuts its stack back to this height.
		m_top = lua_gettop(L);
		RegisterBTEngineGlobals(L);
	}
	void TearDown() override
	{
		lua_settop(L, m_top);
		// Put back before the base TearDown, so the global does not refer to the fixture's manager
		// while that is being taken down.
		BT::g_MaterialManager.store(m_previousManager);
		MaterialResourceTest::TearDown();
	}
	void RunCases(std::initializer_list<test::ObjectScriptCase> cases) { RunBTEngineCases(L, log, cases); }
	BT::Material* Loaded(const char* path)
	{
		// The reference in m_held keeps the material loaded, and with it the returned pointer
		// usable. The cast below is unchecked, so path must name a material file.
		m_held.push_back(MOR::TResourceReference<>::FromId(m_manager->GetResourceID(path)));
		return static_cast<BT::Material*>(m_held.back().Get());
	}

	lua_State* L = nullptr;
	test::LogCapture log;

private:
	BT::IMaterialManager* m_previousManager = nullptr;
	int m_top = 0;
};

TEST_F(BTEngineMaterialTest, PropertiesListTheDescriptionsAndAMaterialsValues)
{
	PutTexture("Textures/n.dds");
	// The second material is empty and shows the defaults when asked for by index 1.
	m_root.Put("Materials/Rock.mtl", "<Materials><Material><NormalMap Name=\"Textures/n.dds\" mc=\"0\"/>"
									 "<Property ProjectSpecific0=\"1\"/><Property ShadowBias=\"Large\"/>"
									 "<Property AlphaTestValue=\"40\"/></Material><Material/></Materials>");
	m_root.Put("Materials/Plain.mtl", "<Materials><Material><Property CastShadow=\"0\"/></Material></Materials>");
	// Without arguments the function lists the property descriptions; with a path it returns the
	// values of one material, index 0 unless given. Flags come back as their mask and not as true:
	// CastShadow is 8 when set and 0 when off. ProjectSpecific0 and UnitLighting share one mask,
	// so setting the first in the file shows in both. An empty path or an index outside 0..1 gives
	// no result and no report.
	RunCases({
		{"local d = GetMaterialProperties() check(#d == 62)"
		 " check(d[22].type == 'std::string' and d[22].field == 'ShadowBias' and tostring(d[22].value) == '2')"
		 " check(d[59].field == 'DecalGroup' and d[59].value == 'Default' and d[1].value == false)"
		 " check(tostring(d[35].value) == '0.0' and d[62].field == 'UnitLighting')",
		 ""},
		{"local p = GetMaterialProperties('Materials/Rock.mtl')"
		 " check(p.NormalMap == 'Textures/n.dds' and p.NormalMapChannel == 0 and p.AOMap == '' and p.AOMapChannel == -1)"
		 " check(p.CastShadow == 8 and p.ReceiveShadow == 16 and p.ShadowBias == 'Large' and p.AlphaTestValue == 40)"
		 " check(p.ProjectSpecific0 == 0x10000000 and p.UnitLighting == p.ProjectSpecific0 and p.Shader == nil)"
		 " check(p.DecalGroup == 'Default' and p.VertexNoise ~= nil and p.USize == 1.0 and p.Terrain == 0)",
		 ""},
		{"local p = GetMaterialProperties('Materials/Plain.mtl') check(p.CastShadow == 0 and p.UnitLighting == 0)", ""},
		{"check(GetMaterialProperties('Materials/Rock.mtl', 1).NormalMap == '')", ""},
		{"check(select('#', GetMaterialProperties('')) == 0)", ""},
		{"check(select('#', GetMaterialProperties('Materials/Rock.mtl', 2)) == 0)", ""},
		{"check(select('#', GetMaterialProperties('Materials/Rock.mtl', -1)) == 0)", ""},
		{"check(GetMaterialProperties('Materials/Rock.mtl', 0, 1) == nil)",
		 "BT::l_GetMaterialProperties: Invalid Number of Arguments"},
	});
	// The stored value shows only while alpha test is on; a shadow bias past
	// the names gives nil.
	BT::Material* rock = Loaded("Materials/Rock.mtl");
	ASSERT_NE(rock, nullptr);
	// Clears the alpha test bit while the stored 40 stays, and sets all three bits from bit 48,
	// whatever "Large" had put there, so that the bias reads as 7.
	rock->m_shaderFlags[0] = (rock->m_shaderFlags[0] & ~0x20000ull) | uint64_t(7) << 48;
	RunCases({{"local p = GetMaterialProperties('Materials/Rock.mtl') check(p.AlphaTestValue == 0 and p.ShadowBias == nil)",
			   ""}});
	// Without a renderer no material is found.
	BT::g_MaterialManager.store(nullptr);
	RunCases({{"check(select('#', GetMaterialProperties()) == 0)", ""}});
}

TEST_F(BTEngineMaterialTest, SettingMapsReplacesOnlyTextureMaps)
{
	PutTexture("Textures/n.dds");
	PutTexture("Textures/b.dds");
	// The file exists but cannot be read as a texture, unlike the two above.
	m_root.Put("Textures/bad.dds", "not an image");
	m_root.Put("Materials/Rock.mtl", "<Materials><Material><NormalMap Name=\"Textures/n.dds\" mc=\"0\"/>"
									 "</Material><Material/></Materials>");
	// Held, as a mesh would hold it: a material nothing holds is loaded anew
	// by the next request.
	ASSERT_NE(Loaded("Materials/Rock.mtl"), nullptr);
	// The index may be left out, in which case the table is the second argument and material 0 is
	// changed. Opacity is accepted in the table without effect and stays at its default of 100. A
	// missing file is answered with a text as the result, an index past the end with no result,
	// and arguments of the wrong type with a report.
	RunCases({
		{"check(select('#', SetMaterialProperties('Materials/Rock.mtl', {Opacity = 5})) == 0)", ""},
		{"local p = GetMaterialProperties('Materials/Rock.mtl') check(p.Opacity == 100 and p.NormalMap == 'Textures/n.dds')",
		 ""},
		{"SetMaterialProperties('Materials/Rock.mtl', 1, {AOMap = 'Textures/n.dds'})"
		 " check(GetMaterialProperties('Materials/Rock.mtl', 1).AOMap == 'Textures/n.dds')",
		 ""},
		{"check(select('#', SetMaterialProperties('Materials/Rock.mtl', 2, {})) == 0)", ""},
		{"check(SetMaterialProperties('Materials/None.mtl', {}) == 'no such material')", ""},
		{"check(SetMaterialProperties({}, {}) == nil)", "BT::l_SetMaterialProperties: Expected string"},
		{"check(SetMaterialProperties('Materials/Rock.mtl', 5) == nil)", "BT::l_SetMaterialProperties: Expected table"},
	});
	// A path without a resource clears the map.
	log.Take();
	// One call sets a good map and a bad one: the bad path empties NormalMap, which held n.dds
	// until now, and does not keep BaseColorMap from being set.
	ASSERT_EQ(test::RunIn(L, "SetMaterialProperties('Materials/Rock.mtl', {BaseColorMap = 'Textures/b.dds',"
							 " NormalMap = 'Textures/bad.dds'}) local p = GetMaterialProperties('Materials/Rock.mtl')"
							 " check(p.BaseColorMap == 'Textures/b.dds' and p.NormalMap == '')"),
			  "");
	EXPECT_NE(log.TakeLines().find("Cannot load metadata for path: Textures/bad.dds"), std::string::npos);
}

TEST_F(BTEngineMaterialTest, SubMaterialCountsAndTheTexturesMaterialsUse)
{
	// Two of the three textures share a file name in different folders. The collected table is
	// keyed by file name without folder, so three textures give two keys.
	for (const char* texture : {"Textures/x/same.dds", "Textures/y/same.dds", "Textures/other.dds"})
		PutTexture(texture);
	m_root.Put("Materials/One.mtl", "<Materials><Material><BaseColorMap Name=\"Textures/x/same.dds\"/>"
									"<RMMap Name=\"Textures/other.dds\"/></Material></Materials>");
	m_root.Put("Materials/Two.mtl", "<Materials><Material><BaseColorMap Name=\"Textures/y/same.dds\"/>"
									"</Material><Material/></Materials>");
	// Both files are held so that they are still loaded when the textures are collected.
	ASSERT_NE(Loaded("Materials/One.mtl"), nullptr);
	ASSERT_NE(Loaded("Materials/Two.mtl"), nullptr);
	// For a missing file both functions log the same report, but GetNumSubMaterials returns 0 and
	// IsMultiMaterial returns nothing.
	RunCases({
		{"check(GetNumSubMaterials('Materials/One.mtl') == 1 and GetNumSubMaterials('Materials/Two.mtl') == 2)", ""},
		{"check(IsMultiMaterial('Materials/One.mtl') == false and IsMultiMaterial('Materials/Two.mtl') == true)", ""},
		{"check(GetNumSubMaterials('Materials/None.mtl') == 0)", "BT::l_GetNumSubMaterials: mat"},
		{"check(select('#', IsMultiMaterial('Materials/None.mtl')) == 0)", "BT::l_IsMultiMaterial: mat"},
		{"check(select('#', GetNumSubMaterials()) == 0)", "BT::l_GetNumSubMaterials: Invalid Number of Arguments"},
		{"local keys = {} for k, v in pairs(CollectMtlReferencedTextures()) do keys[#keys + 1] = k check(v == true) end"
		 " table.sort(keys) check(#keys == 2 and keys[1] == 'other.dds' and keys[2] == 'same.dds', table.concat(keys, ' '))",
		 ""},
	});
}

TEST_F(BTEngineMaterialTest, ResavingStopsAtTheFirstFileThatDoesNotRead)
{
	// The upper-case extension checks that b.MTL is found as well; notes.txt below must not be
	// counted.
	for (const char* name : {"a.mtl", "b.MTL", "c.mtl"})
		m_root.Put(std::string("Materials/") + name,
				   "<Materials><Material><Property Opacity=\"30\"/></Material></Materials>");
	m_root.Put("Materials/notes.txt", "not a material");
	// The second file listed is the one that does not read.
	std::vector<std::string> listed;
	// The order comes from the folder listing and is not assumed to be alphabetical, so the test
	// picks the broken file by its place in that list.
	ASSERT_EQ(FS::ListFolder(&listed, "Materials"), nullptr);
	std::erase(listed, std::string("Materials/notes.txt"));
	// The checks below index up to listed[2], so a shorter list has to end the test here.
	ASSERT_EQ(listed.size(), 3u);
	m_root.Put(listed[1], "<Materials><Material");
	// Found counts the whole list although writing stopped early: the first file is written, the
	// second fails to read, the third is not reached.
	RunCases({{"local written, found = ResaveMaterialsXML() check(written == 1 and found == 3)", ""}});
	// The source text lacks this attribute and saving writes it, so its presence tells a rewritten
	// file from an untouched one.
	EXPECT_NE(m_root.Get(listed[0]).find("ViewDependentOpacity"), std::string::npos) << "rewritten";
	EXPECT_EQ(m_root.Get(listed[1]), "<Materials><Material");
	EXPECT_EQ(m_root.Get(listed[2]).find("ViewDependentOpacity"), std::string::npos) << "left";
	m_root.Put(listed[1], "<Materials><Material/></Materials>");
	RunCases({{"local written, found = ResaveMaterialsXML() check(written == 3 and found == 3)", ""}});
	BT::MaterialDesc desc;
	ASSERT_EQ(BT::ReadMaterialsXML(desc, listed[2].c_str()), nullptr);
	// The rewritten file kept the value from its source; a lost property would read as the default
	// of 100.
	EXPECT_EQ(desc.m_opacity, 30);

	// With nothing mounted there is no folder to list, and the function returns no counts at all.
	FS::UnmountAll();
	RunCases({{"check(select('#', ResaveMaterialsXML()) == 0)", ""}});
}

TEST_F(BTEngineMaterialTest, TheDepositionLookupKeepsEachNamesLastPosition)
{
	// A reference into the global terrain renderer, so assigning to names changes the list that
	// the update reads. The copy below is put back at the end.
	std::vector<std::string>& names = BT::g_TerrainRenderer.m_loadedMaterials;
	const std::vector<std::string> saved = names;
	names = {"Grass", "Mud", "Grass"};
	RunCases({{"check(select('#', UpdateDepositionMaterialLUT()) == 0)", ""}});
	// Grass stands at positions 0 and 2, and the later one wins.
	EXPECT_EQ(BT::FindDepositionMaterial(MOR::StrID("Grass")), 2);
	EXPECT_EQ(BT::FindDepositionMaterial(MOR::StrID("Mud")), 1);
	EXPECT_EQ(BT::FindDepositionMaterial(MOR::StrID("Sand")), -1);
	names = {"Sand"};
	RunCases({{"UpdateDepositionMaterialLUT()", ""}});
	// An update rebuilds the lookup from nothing, so names no longer in the list are gone and give
	// -1.
	EXPECT_EQ(BT::FindDepositionMaterial(MOR::StrID("Grass")), -1);
	EXPECT_EQ(BT::FindDepositionMaterial(MOR::StrID("Sand")), 0);
	names = saved;
}

// --- Particle definitions ----------------------------------------------------------------

// An empty registry, a writable scratch folder for the stream files and the
// scripts' particle systems: `Systems` answers GetParticleSystemList and,
// filtered by id, GetParticleSystemForReloading.
class BTEngineParticleTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		m_fs = new FS::CWinFS(m_root.Path().c_str());
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "particles", m_fs.get()), nullptr);
		// The definitions live in a global registry; whatever an earlier test left would otherwise
		// count as already known and be missing from the ids that ParticlesReload returns.
		DestroyAll();
		L = test::MainLuaState();
		m_top = lua_gettop(L);
		RegisterBTEngineGlobals(L);
		// System turns a table of fields into an object with an id and a GetId method. Systems
		// itself is not set here, so a test has to assign it before its first reload.
		ASSERT_EQ(test::RunIn(L, "function System(id, fields) fields = fields or {} fields.id = id"
								 "   fields.GetId = function(self) return self.id end return fields end"
								 " function GetParticleSystemList() return Systems end"
								 " function GetParticleSystemForReloading(name) local list = {}"
								 "   for _, s in ipairs(Systems) do if s.id == name then list[#list + 1] = s end end"
								 "   return list end"),
				  "");
	}
	void TearDown() override
	{
		// Lua fills up missing values in an assignment with nil, so this clears all four globals.
		test::RunIn(L, "System, Systems, GetParticleSystemList, GetParticleSystemForReloading = nil");
		lua_settop(L, m_top);
		DestroyAll();
		MountTableTest::TearDown();
	}
	static void DestroyAll()
	{
		// Clearing moves the definitions to a retired list and does not free them. Taking that
		// list passes them to the caller, who has to delete them.
		BT::ClearParticleSystemDefs();
		std::vector<BT::ParticleSystemDef*> retired;
		BT::TakeRetiredParticleSystemDefs(retired);
		for (BT::ParticleSystemDef* def : retired)
			delete def;
	}
	void RunCases(std::initializer_list<test::ObjectScriptCase> cases) { RunBTEngineCases(L, log, cases); }
	static BT::ParticleSystemDef* Find(const char* id) { return BT::FindParticleSystemDef(MOR::StrID(id)); }

	lua_State* L = nullptr;
	test::LogCapture log;
	test::TempFolder m_root;
	MOR::RCPtr<FS::CWinFS> m_fs;

private:
	int m_top = 0;
};

TEST_F(BTEngineParticleTest, ReloadAddsNewIdsOrRebuilds)
{
	// A plain reload adds the ids not known yet and returns just those, so a second call right
	// after it returns an empty table.
	RunCases({
		{"Systems = {System('A'), System('B')}"
		 " local ids = ParticlesReload() check(#ids == 2 and ids[1] == 'A' and ids[2] == 'B')"
		 " check(next(ParticlesReload()) == nil)",
		 ""},
		{"Systems[3] = System('C') local ids = ParticlesReload() check(#ids == 1 and ids[1] == 'C')", ""},
		{"check(IsParticleSystem('C') and not IsParticleSystem('D') and not IsParticleSystem(''))", ""},
		{"check(IsParticleSystem() == nil)", "BT::l_IsParticleSystem: Invalid Number of Arguments"},
	});
	BT::ParticleSystemDef* a = Find("A");
	// The second argument asks for a rebuild of what is already there. No id is new, so the
	// returned table is empty although the definitions were replaced.
	RunCases({{"check(next(ParticlesReload(nil, true)) == nil and IsParticleSystem('C'))", ""}});
	EXPECT_NE(Find("A"), a) << "rebuilt";
	a = Find("A");
	BT::ParticleSystemDef* b = Find("B");
	// With a name, the reload rebuilds that system even without the second argument, and the
	// returned table again lists new ids alone: 'E' the first time, nothing the second. A third
	// argument is ignored, while a second one that is neither boolean nor nil is reported.
	RunCases({
		{"check(next(ParticlesReload('A')) == nil)", ""},
		{"Systems[4] = System('E') local ids = ParticlesReload('E', false) check(#ids == 1 and ids[1] == 'E')", ""},
		{"check(next(ParticlesReload('E', false, 7)) == nil)", ""},
		{"check(ParticlesReload('A', 5) == nil)", "BT::l_ParReload: Expected boolean or nil"},
	});
	EXPECT_NE(Find("A"), a) << "a named reload rebuilds";
	EXPECT_EQ(Find("B"), b);
	// Reading the replaced definition is valid because it waits in the retired list until
	// DestroyAll deletes it. The dirty flag marks it as out of use.
	EXPECT_TRUE(a->m_flags & BT::ParticleSystemDef::kDirty);
}

TEST_F(BTEngineParticleTest, FlagsAndParametersOfADefinition)
{
	// Index -1 asks for the flags of the system itself, 8 of them, and 0 or above for those of one
	// behavior, 5 of them. Here 0 is the emitter and 1 the resize behavior; 2 is past the end and
	// gives no result. The emitter takes its max_live_count from the dynamic parameter named
	// 'count'. System B has no parameters and gets the same answer as the unknown Z: no result and
	// no report.
	RunCases({
		{"Systems = {System('A', {vanish = true,"
		 "   DynamicParams = function() return {count = {index = 1, type = 'number', default_value = 3}} end,"
		 "   {class = 'ParticleEmitter', max_live_count = 'count'}, {class = 'ParticleBehaviorResize'}}), System('B')}"
		 " ParticlesReload()",
		 ""},
		{"local f = ParticlesGetBehaviorFlags('A', -1) local n = 0 for _ in pairs(f) do n = n + 1 end"
		 " check(n == 8 and f.vanish and f.dynamic_params and not f.dirty and not f.sort)",
		 ""},
		{"local f = ParticlesGetBehaviorFlags('A', 0) local n = 0 for _ in pairs(f) do n = n + 1 end"
		 " check(n == 5 and f.emitter == true and ParticlesGetBehaviorFlags('A', 1).emitter == false)",
		 ""},
		{"check(select('#', ParticlesGetBehaviorFlags('A', 2)) == 0)", ""},
		{"check(select('#', ParticlesGetBehaviorFlags('Z', -1)) == 0)", ""},
		{"check(ParticlesGetBehaviorFlags('A') == nil)", "BT::l_ParGetBehaviorFlags: Invalid Number of Arguments"},
		{"local p = ParticlesGetDynamicParams('A').count check(p.index == 1 and p.type == 'number' and p.default_value == 3)",
		 ""},
		{"check(select('#', ParticlesGetDynamicParams('B')) == 0 and select('#', ParticlesGetDynamicParams('Z')) == 0)",
		 ""},
		{"check(select('#', ParticlesTestStream()) == 0 and select('#', ParticlesTestStream({}, 5)) == 0)", ""},
	});
}

TEST_F(BTEngineParticleTest, StreamsSaveAndLoadThroughTheScripts)
{
	// Saving returns how many definitions were written, 2 without a name and 1 for 'A'. An unknown
	// name gives 0 and an error text as second result. The fourth argument is ignored, whereas a
	// third that is neither boolean nor nil is reported.
	RunCases({
		{"Systems = {System('A', {speed_up = 1500}), System('B')} ParticlesReload()", ""},
		{"local r = table.pack(ParticlesSaveToStream('all.prtc')) check(r.n == 1 and r[1] == 2)", ""},
		{"local r = table.pack(ParticlesSaveToStream('one.prtc', 'A', nil, 'not read')) check(r.n == 1 and r[1] == 1)",
		 ""},
		{"local n, e = ParticlesSaveToStream('z.prtc', 'Z') check(n == 0 and e == 'No such particle')", ""},
		{"check(ParticlesSaveToStream() == 0)", "BT::l_ParSaveToStream: Invalid Number of Arguments"},
		{"check(ParticlesSaveToStream('x.prtc', 'A', 5) == 0)", "BT::l_ParSaveToStream: Expected boolean or nil"},
	});
	// The unknown name is noticed before a file is created.
	EXPECT_FALSE(m_root.Has("z.prtc"));
	// Empties the registry, so that finding 'A' afterwards proves it came from the stream.
	DestroyAll();
	// The error comes first here, false on success, and the number of definitions second.
	RunCases({
		{"local e, n = ParticlesLoadFromStream('one.prtc') check(e == false and n == 1 and IsParticleSystem('A'))", ""},
		{"local e, n = ParticlesLoadFromStream('missing.prtc') check(type(e) == 'string' and n == 0)", ""},
		{"check(ParticlesLoadFromStream() == 0)", "BT::l_ParLoadFromStream: Invalid Number of Arguments"},
		{"ParticlesSaveToStream('again.prtc')", ""},
	});
	// After the load the registry holds A alone, so saving without a name must write the same
	// bytes as saving A by name did.
	EXPECT_EQ(m_root.Get("again.prtc"), m_root.Get("one.prtc")) << "save, load, save";

	// A stream of another version is refused before any definition is read.
	MOR::RCPtr<MOR::PersistWriteStream> old;
	// The tag is the right one, which leaves the version number 10 as the reason for the refusal.
	ASSERT_EQ(MOR::OpenPersistWriteFile(old, "old.prtc", BT::kParticleStreamTag, 10, 0x8000, 0x8000), nullptr);
	ASSERT_EQ(old->Finish(), nullptr);
	// Lets go of the writer before the script opens the same file for reading.
	old.reset();
	RunCases({{"local e, n = ParticlesLoadFromStream('old.prtc') check(e == 'persist_version' and n == 0)", ""}});
}

} // namespace

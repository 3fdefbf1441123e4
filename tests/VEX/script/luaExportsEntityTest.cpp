// Entity queries from scripts over entities built from small definitions:
// listing and inheritance, state names and indices, bounds, surfaces, the
// per-state modifiers, and a definition file read back as nested tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"
#include "fuzz/geEntityFileExercise.h"
#include "tests/VEX/entities/entityRenderTestSupport.h"
#include "tests/MOR/images/imageTestSupport.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using VEX::Entity;

// Base defines idle and walk on a mesh with two walk triangles; Child
// inherits both from Base and adds run; Leaf inherits from Child.
class EntityQueryScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		// The entity tables are process-wide: they are emptied before the test as well as after
		// it, so that leftovers of another test can't add entities or state names.
		fuzz::ResetEntities();
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		Global("o");
		std::vector<VEX::EntityPersist*> defs = {
			Def("Base", "<state id=\"idle\"><mesh_ref ref=\"m\"/></state><state id=\"walk\"><mesh_ref ref=\"m\"/></state>"
						"<mesh_description id=\"m\"><surf type=\"walk\" points=\"0,0,0;10,0,0;0,10,0\"/>"
						"<surf type=\"walk\" points=\"0,0,5;10,0,5;0,10,5\"/></mesh_description>"),
			Def("Child", "<inherit entity=\"Base\" mesh_ref=\"c\"/><state id=\"run\"><mesh_ref ref=\"c\"/></state>"
						 "<mesh_description id=\"c\"/>"),
			Def("Leaf", "<inherit entity=\"Child\" mesh_ref=\"l\"/><state id=\"hop\"><mesh_ref ref=\"l\"/></state>"
						"<mesh_description id=\"l\"/>")};
		// Definitions go in first, then finalising settles the state maps of the entities that
		// inherit; the lookups below rely on both.
		VEX::AddEntitiesFromDefinitions(defs);
		VEX::FinalizeEntities();
		base = VEX::FindEntity(MOR::StrID("Base"));
		ASSERT_NE(base, nullptr);
		ASSERT_NE(VEX::FindEntity(MOR::StrID("Leaf")), nullptr);
		ASSERT_EQ(test::RunIn(L, "o = Place('Crate', 0, 1000, 1000, 0)"), "");
	}
	void TearDown() override
	{
		ObjectScriptTest::TearDown();
		fuzz::ResetEntities();
	}

	// Loads one definition from memory under a made-up file name; LoadBlock returns null on
	// success. The fixture keeps the definitions, each in its own allocation, so the pointers
	// handed out stay valid when m_defs grows.
	VEX::EntityPersist* Def(const char* name, const std::string& body)
	{
		auto d = std::make_unique<VEX::EntityPersist>();
		const std::string xml = std::string("<entity name=\"") + name + "\">" + body + "</entity>";
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		block->SetSize(xml.size());
		block->Write(0, xml.data(), xml.size());
		EXPECT_EQ(d->LoadBlock(block, (std::string("Entities/") + name + ".ent").c_str()), nullptr) << xml;
		m_defs.push_back(std::move(d));
		return m_defs.back().get();
	}

	// Runs each chunk; a report given must appear among the lines it logged
	// (the entity reader logs its own line first), none when it is empty.
	void Cases(std::initializer_list<std::pair<std::string, std::string>> cases)
	{
		for (const auto& [code, report] : cases) {
			// Drops what earlier code logged, so that a report can be matched to its own chunk.
			log.Take();
			EXPECT_EQ(test::RunIn(L, code.c_str()), "") << code;
			const std::string out = log.TakeLines();
			// An empty report forbids the '[LUA ERROR]' tag but not other log lines; a given one
			// must fill its line to the end.
			if (report.empty())
				EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << code << "\n" << out;
			else
				EXPECT_NE(out.find("[LUA ERROR] " + report + "\n"), std::string::npos) << code << "\n" << out;
		}
	}

	// Belongs to the entity tables and is gone once TearDown resets them.
	Entity* base = nullptr;
	std::vector<std::unique_ptr<VEX::EntityPersist>> m_defs;
};

TEST_F(EntityQueryScriptTest, ListsInheritanceAndStateNames)
{
	const int32_t walk = VEX::StateIdxFromName(MOR::StrID("walk"));
	// States are numbered from 0, so this is the first index without a name; the scripts see it as
	// count.
	const int32_t names = int32_t(VEX::GetEntityTables().m_stateNames.size());
	ASSERT_GT(walk, 0);
	Obj("o")->SetStateField(VEX::InvalidState);
	// Finalising drops from Leaf's map the walk that Child itself inherits
	// from Base; set by hand, it shows that the queries follow one level.
	Entity* leaf = VEX::FindEntity(MOR::StrID("Leaf"));
	ASSERT_GT(leaf->m_stateMap.size(), size_t(walk));
	leaf->m_stateMap[size_t(walk)] = -1;
	// Each chunk is compiled on its own and can't see another's locals, so both numbers are put in
	// front of each one.
	const std::string prelude = "local walk, count = " + std::to_string(walk) + ", " + std::to_string(names) + " ";
	auto run = [&](const char* code) { return prelude + code; };
	// An index past the last state isn't an error: GetAnimEntity answers the entity itself and
	// IsEntityStateInherited answers false. A negative one is reported by GetAnimEntity, while
	// GetStateName and IsEntityStateInherited take it silently. Spot types start at 0x100000, so 5
	// lies below the range and 0x100000 + 100000 is past its end; both give an empty name.
	Cases({
		{run("local all = GetAllEntities() check(all.Base and all.Child and all.Leaf)"), ""},
		{run("local t = GetInheritedEntities('Leaf') check(t.Child and t.Base and not t.Leaf)"), ""},
		{run("check(next(GetInheritedEntities('Base')) == nil and next(GetInheritedEntities('Nope')) == nil)"), ""},
		{run("check(GetInheritedEntities() == nil)"), "VEX::l_GetInheritedEntities: Invalid Number of Arguments"},
		{run("check(GetStateIdx('idle') == 0 and GetStateName(0) == 'idle' and GetStateIdx('walk') == walk)"), ""},
		{run("check(GetStateIdx('no such state') == -1 and GetStateName('walk') == '--invalid state--')"),
		 "VEX::l_StateName: Expected luaGameObject"},
		{run("check(GetStateName(-1) == '--invalid state--' and GetStateName(count) == '--invalid state--')"), ""},
		{run("check(GetStateName(o) == '--invalid state--')"), ""},
		{run("check(GetStateIdx(1, 2) == -1)"), "VEX::l_StateIdx: Invalid Number of Arguments"},
		// One level: a state Child inherits still names Child.
		{run("check(GetAnimEntity('Child', 'walk') == 'Base' and GetAnimEntity('Child', 'run') == 'Child')"), ""},
		{run("check(GetAnimEntity('Base', walk) == 'Base' and GetAnimEntity('Base', count + 3) == 'Base')"), ""},
		{run("check(GetAnimEntity('Leaf', walk) == 'Child' and IsEntityStateInherited('Leaf', walk))"), ""},
		{run("check(GetAnimEntity('Child', -1) == nil)"), "VEX::l_GetAnimEntity: anim.value >= 0"},
		{run("check(GetAnimEntity('Nope', 0) == nil)"), "VEX::l_GetAnimEntity: pEntity"},
		{run("check(IsEntityStateInherited('Child', walk) and not IsEntityStateInherited('Base', walk))"), ""},
		{run("check(not IsEntityStateInherited('Child', count + 5) and not IsEntityStateInherited('Child', -1))"), ""},
		{run("check(IsValidEntity('Base') and not IsValidEntity('Nope') and not IsValidEntity(o) and not IsValidEntity({}))"),
		 ""},
		{run("check(GetSpotNameByType(5) == '' and GetSpotNameByType(0x100000 + 100000) == '')"), ""},
	});

	// An object's entity makes it a valid entity argument.
	SetEntity(Obj("o"), base);
	// With an entity set, o names a state again: it was in InvalidState above and now reads idle,
	// state 0.
	RunCases({{"check(IsValidEntity(o) and GetStateName(o) == 'idle')", ""},
			  {"local x, y, z = GetEntityCenter(o) check(x == 0 and y == 0)", ""}});
	// Sized to the number of types, so that element 0 may be read whenever that number isn't zero.
	VEX::GetEntityTables().m_spotTypeNames.resize(size_t(VEX::GetEntityTables().m_spotTypeCount));
	if (VEX::GetEntityTables().m_spotTypeCount > 0) {
		const std::string first = VEX::GetEntityTables().m_spotTypeNames[0].Text();
		EXPECT_EQ(test::RunIn(L, ("check(GetSpotNameByType(0x100000) == '" + first + "')").c_str()), "");
	}
}

TEST_F(EntityQueryScriptTest, BoundsSurfacesAndModifiers)
{
	Entity::State& idle = *base->GetState(0, false);
	// GetEntityCenter halves the sums and cuts towards zero: (-3 + 0) / 2 gives -1, not -2, and (0
	// + 10) / 2 gives 5.
	idle.m_box = {{-3, -3, 0}, {0, 0, 10}};
	idle.m_bsphereCenter = {1, 2, 3};
	idle.m_bsphereRadius = 40;
	idle.m_boxSizeX = 7;
	idle.m_boxSizeY = 9;
	Entity::State& walk = *base->GetState(VEX::StateIdxFromName(MOR::StrID("walk")), false);
	// Without a height the centre keeps 0x7FFFFFFF as its z; adding two of them would overflow an
	// int32_t.
	walk.m_box = {{0, 0, MOR::nInvalidZ}, {10, 10, MOR::nInvalidZ}};
	// Mask 2 selects walk surfaces. The count comes from the entity itself, and the scripts must
	// get the same with 4 | 2 = 6, as the mesh has no surfaces of another type.
	const int32_t walkSurfaces = base->GetNumSurfaces(0, 2);
	ASSERT_GT(walkSurfaces, 0);
	const std::string numSurfaces = "check(GetEntityNumSurfaces('Base', 6) == " + std::to_string(walkSurfaces) +
									" and GetEntityNumSurfaces('Base', 'walk', 4 | 2) == " +
									std::to_string(walkSurfaces) + ")";
	// Later cases read what earlier ones wrote. Child has no record of its own for walk and idle,
	// so writing 1500 and 70 through Child changes Base; writing through an unknown entity changes
	// nothing, and Base's idle still reads 1000. Some queries report an unknown entity and others
	// silently answer a default, so the report matters as much as the values.
	Cases({
		{"local x, y, z = GetEntityCenter('Base') check(x == -1 and y == -1 and z == 5)", ""},
		{"local x, y, z = GetEntityCenter('Base', EntityStates.walk) check(x == 5 and z == 0x7FFFFFFF)", ""},
		{"local x, y, z = GetEntityCenter('Nope') check(x == 0 and y == 0 and z == 0)",
		 "VEX::l_GetEntityCenter: No such entity"},
		{"local x, y, z = GetEntityCenter('Base', 999) check(x == 0 and z == 0)", ""},
		{"check(GetEntityBoundingBox('Base') == box(-3, -3, 0, 0, 0, 10))", ""},
		{"check(GetEntityBoundingBox('Nope') == box(0, 0, 0, 0, 0, 0))", ""},
		{"check(GetEntityBoundingBox() == box(0, 0, 0, 0, 0, 0))",
		 "VEX::l_GetEntityBoundingBox: Invalid Number of Arguments"},
		{"local c, r = GetEntityBoundingSphere('Child', 0) check(c == point(1, 2, 3) and r == 40)", ""},
		{"local c, r = GetEntityBoundingSphere('Nope') check(c == point(0, 0, 0) and r == 0)", ""},
		{"local x, y = GetEntitySize('Child') check(x == 7 and y == 9 and GetEntitySize('Base', 999) == false)", ""},
		{"check(GetEntitySize('Nope') == false)", "VEX::l_GetEntitySize: No such entity"},
		{numSurfaces, ""},
		{"check(GetEntityNumSurfaces('Base', 0) == 0 and GetEntityNumSurfaces('Base', 1 << 11) == 0)", ""},
		{"check(GetEntityNumSurfaces('Nope', 6) == 0 and GetEntityNumSurfaces('Base', 999, 6) == 0)", ""},
		{"check(GetEntityNumSurfaces('Base') == 0)", "VEX::l_GetEntityNumSurfaces: Invalid Number of Arguments"},
		{"check(GetEntityNumSurfaces('Base', 'x') == 0)", "VEX::l_GetEntityNumSurfaces: Expected number"},
		{"check(GetEntityMaxSurfacesBox('Nope') == nil)", "VEX::l_GetEntityMaxSurfacesBox: pEntity"},
		{"check(GetEntityMaxSurfacesRadius('Nope') == 0)", "VEX::l_GetEntityMaxSurfacesRadius: pEntity"},
		{"check(GetEntityMaxSurfacesRadius(nil) == GetEntityMaxSurfacesRadius(''))", ""},
		{"check(GetEntityMaxSurfacesBox('Base') and GetEntityMaxSurfacesBox())", ""},
		{"check(HasMeshWithCollisionMask('Base', 0) == false)", ""},
		{"check(HasMeshWithCollisionMask('Nope', 1) == false)", "VEX::l_HasMeshWithCollisionMask: No such entity"},
		// Unknown entities read the defaults, silently.
		{"check(GetStateSpeedModifier('Nope', 0) == 1000 and GetStateStepModifier('Nope', 0) == 100)", ""},
		// The record of an inherited state is the parent's.
		{"SetStateSpeedModifier('Child', EntityStates.walk, 1500) SetStateStepModifier('Child', 0, 70)", ""},
		{"check(GetStateSpeedModifier('Base', EntityStates.walk) == 1500 and GetStateStepModifier('Base', 0) == 70)",
		 ""},
		{"SetStateSpeedModifier('Nope', 0, 5) check(GetStateSpeedModifier('Base', 0) == 1000)", ""},
		{"check(SetStateSpeedModifier('Base', 0) == nil)", "VEX::l_SetStateSpeedModifier: Invalid Number of Arguments"},
	});
	EXPECT_EQ(walk.m_speed, 1500);
	EXPECT_EQ(idle.m_stepScale, 70);
}

// A resource made in memory that depends on others, each reported with
// the flag given.
template <class Kind>
struct DependentResource : Kind {
	// Stops at the first dependency that the visitor refuses and passes that on as false; true
	// means that all were visited, which includes having none.
	bool ForEachDependency(MOR::ResourceDependencyVisitor visitor) override
	{
		for (const auto& [dependency, flag] : m_dependencies)
			if (!visitor(dependency, flag))
				return false;
		return true;
	}
	std::vector<std::pair<MOR::TResourceReference<>, bool>> m_dependencies;
};

// Render data on the states: Base's idle has two levels of one mesh and a
// loaded clip, its walk error data; Child's run a second mesh and a clip that
// is not loaded; Leaf's hop kept data. Both meshes depend on a material,
// which reports its texture with the flag false.
class EntityResourcesScriptTest : public EntityQueryScriptTest {
protected:
	using Ref = MOR::TResourceReference<>;

	void SetUp() override
	{
		EntityQueryScriptTest::SetUp();
		auto resource = [](const char* name, std::unique_ptr<MOR::IResource> object) {
			return MOR::GetResourceManager().AddResource(MOR::StrID(name).m_id, std::move(object));
		};
		// The manager hands back an untyped reference; going through its entry gives one of the
		// mesh type that m_mesh needs.
		auto mesh = [&](const char* name, std::vector<std::pair<Ref, bool>> dependencies) {
			auto object = std::make_unique<DependentResource<BT::BTMesh>>();
			object->m_dependencies = std::move(dependencies);
			return MOR::TResourceReference<BT::BTMesh>::FromEntry(resource(name, std::move(object)).GetEntry());
		};
		// Built from the leaves up, since each resource takes references to those it depends on:
		// texture, material, mesh.
		const Ref texture = resource("entityRes/Stone.dds", std::make_unique<DependentResource<MOR::IResource>>());
		auto material = std::make_unique<DependentResource<MOR::IResource>>();
		material->m_dependencies = {{texture, false}};
		const Ref stone = resource("entityRes/Stone.mtl", std::move(material));

		BT::StateRenderData& idle = Install(*base, 0);
		idle.m_lods.resize(3); // the last level has no mesh
		// Two levels share one mesh, which must be offered once and not twice.
		idle.m_lods[0].m_mesh = idle.m_lods[1].m_mesh = mesh("entityRes/Base.qdm", {{stone, true}});
		idle.m_animation = MOR::TResourceReference<BT::IRenderAnim>::FromEntry(
			resource("entityRes/idle.clip", std::make_unique<test::TestClip>(false, false)).GetEntry());
		BT::StateRenderData& error = Install(*base, 1);
		// Error data: its mesh must stay out of the lists expected for Base.
		error.m_isError = 1;
		error.m_lods.resize(1);
		error.m_lods[0].m_mesh = mesh("entityRes/Error.qdm", {});

		Entity& child = *VEX::FindEntity(MOR::StrID("Child"));
		BT::StateRenderData& run = Install(child, 0);
		run.m_lods.resize(1);
		run.m_lods[0].m_mesh = mesh("entityRes/Run.qdm", {{stone, true}});
		// The entry has no loaded object behind it, so this clip must be missing from Child's
		// list.
		run.m_animation = MOR::TResourceReference<BT::IRenderAnim>::FromEntry(
			MOR::GetResourceManager().GetEntry(MOR::StrID("entityRes/notLoaded.clip").m_id, true));

		BT::StateRenderData& hop = Install(*VEX::FindEntity(MOR::StrID("Leaf")), 0);
		// Kept data is left out as well: the list for Leaf comes out empty.
		hop.m_keep = 1;
		hop.m_lods.resize(1);
		hop.m_lods[0].m_mesh = mesh("entityRes/Kept.qdm", {});
	}

	// ownState counts the entity's own states, not the state indices that scripts use: Child's run
	// is 0 here, while index 0 in a script is idle. The new block is handed to the state, and the
	// returned reference stays good as long as the state holds it.
	static BT::StateRenderData& Install(Entity& entity, size_t ownState)
	{
		auto* data = new BT::StateRenderData;
		entity.m_states.at(ownState).m_renderData.Reset(data);
		return *data;
	}
};

TEST_F(EntityResourcesScriptTest, ResourcesOfTheStatesAndWhatTheyDependOn)
{
	// The value is the flag a resource was reported with: true for the material, false for the
	// texture that the material names. A clip or a mesh on the state itself counts as true.
	const std::string ofBase = "{['entityRes/Base.qdm'] = true, ['entityRes/idle.clip'] = true, "
							 "['entityRes/Stone.mtl'] = true, ['entityRes/Stone.dds'] = false}";
	// Child reaches the clip through the state it inherits from Base; the
	// meshes of inherited states are not its own.
	const std::string ofChild = "{['entityRes/Run.qdm'] = true, ['entityRes/idle.clip'] = true, "
							  "['entityRes/Stone.mtl'] = true, ['entityRes/Stone.dds'] = false}";
	const std::string ofAll = "{['entityRes/Base.qdm'] = true, ['entityRes/Run.qdm'] = true, "
							"['entityRes/idle.clip'] = true, ['entityRes/Stone.mtl'] = true, "
							"['entityRes/Stone.dds'] = false}";
	// Compares both ways, so missing and surplus names are both caught. The second loop tests for
	// nil because false is a valid value, the one Stone.dds has.
	const std::string same = "local function same(t, want) "
							 "  for k, v in pairs(want) do if t[k] ~= v then return false end end "
							 "  for k in pairs(t) do if want[k] == nil then return false end end "
							 "  return true end ";
	Cases({
		{same + "check(same(GetEntityResources('Base'), " + ofBase + "))", ""},
		{same + "check(same(GetEntityResources('Child', true), " + ofChild + "))", ""},
		{same + "check(same(GetEntityResources('', nil), " + ofAll + "))", ""},
		{"check(next(GetEntityResources('Leaf')) == nil and next(GetEntityResources('Nope')) == nil)", ""},
		{"check(select('#', GetEntityResources('', 5)) == 0)", "VEX::l_GetEntityResources: Expected boolean or nil"},
		{"check(select('#', GetEntityResources(5)) == 0)", "VEX::l_GetEntityResources: Expected string"},
		{"check(select('#', GetEntityResources('Base', false, 1)) == 0)",
		 "VEX::l_GetEntityResources: Invalid Number of Arguments"},
	});

	// The callback's answers: skip a resource's dependencies, or stop.
	struct Case {
		const char* answerStop; // the resource answered with teStop, or null
		VEX::TreeEnum others;
		std::vector<std::string> offered;
		// What the call returns: false once the callback stopped it. Skipping children still
		// counts as a whole run.
		bool whole;
	} cases[] = {
		{nullptr, VEX::teSkipChildren, {"entityRes/idle.clip", "entityRes/Base.qdm"}, true},
		{"entityRes/idle.clip", VEX::teContinue, {"entityRes/idle.clip"}, false},
		{"entityRes/Stone.mtl", VEX::teContinue, {"entityRes/idle.clip", "entityRes/Base.qdm", "entityRes/Stone.mtl"},
		 false},
	};
	// The clip comes first, then the mesh, then what the mesh depends on. Skipping at the mesh
	// keeps the material out; stopping at the material keeps the texture from being offered. The
	// error mesh of walk turns up in none of the runs.
	for (const Case& c : cases) {
		std::vector<std::string> offered;
		const bool whole = BT::EnumEntityResources(*base, [&](const Ref& resource, bool) {
			offered.push_back(MOR::StrID(resource.GetEntry()->m_id).Text());
			return c.answerStop && offered.back() == c.answerStop ? VEX::teStop : c.others;
		});
		EXPECT_EQ(offered, c.offered);
		EXPECT_EQ(whole, c.whole);
	}
}

} // namespace

namespace {

// One entity built from a definition file in a scratch folder; the table is
// read from that file.
class EntityTableScriptTest : public test::ImageFilesTest {
protected:
	void SetUp() override
	{
		fuzz::ResetEntities();
		MOR::CreateObjectPool();
		ImageFilesTest::SetUp();
		// This is the main state, not one made for this test, so globals set by one chunk are
		// there for the next.
		L = test::MainLuaState();
		VEX::RegisterLuaModules(L);
	}
	void TearDown() override
	{
		fuzz::ResetEntities();
		ImageFilesTest::TearDown();
	}

	lua_State* L = nullptr;
	test::LogCapture log;
};

TEST_F(EntityTableScriptTest, TheDefinitionFileBecomesNestedTables)
{
	// The values are picked for conversions: lengths in metres become thousandths, file paths
	// split into folder and name, a name in capitals changes case, and 2147483648 is past the
	// range of a coordinate.
	const std::string path = Put(
		"Gun.ent",
		"<entity name=\"Gun\">"
		"<state id=\"idle\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,0,1\"/></state>"
		"<state id=\"walk\"><mesh_ref ref=\"m\"/><anim file=\"Anims/Unit/walk.anim\" duration=\"500\" looping=\"1\" "
		"action_moment=\"100\"/><moment id=\"hit\" time=\"200\"/><step length=\"0.5\" vector=\"1,0,0\"/></state>"
		"<mesh_description id=\"m\">"
		"<lod idx=\"1\" distance=\"0\"><mesh file=\"a.mesh\"/></lod>"
		"<lod idx=\"2\" distance=\"50\"><mesh file=\"Meshes/b.mesh\"/><material file=\"b.mtl\"/></lod>"
		"<attach name=\"LEFTHAND\" spot_pos=\"1.5,0,2147483648\" spot_scale=\"50\"/>"
		"<attach name=\"Flat\" spot_pos=\"0,0,2147483648\" spot_rot=\"0,0,1,90\"/>"
		"<collider kind=\"mesh\" flags=\"f\"><collider_tri points=\"0,0,0;1,0,0;0,1,0;0,0,1;1,1,0;1,0,1;2,2,2\"/>"
		"</collider><collider kind=\"sphere\" mask=\"T\" center=\"1,2,3\" radius=\"0.25\"/>"
		"<surf type=\"walk\" points=\"0,0,0;1,0,0;0,1,0\"/></mesh_description>"
		"<anim_mask id=\"upper\"><bone id=\"spine\" weight=\"50\"/></anim_mask>"
		"</entity>");
	VEX::EntityPersist def;
	// Null means loaded. The path matters later on, because the table is read from this file and
	// not from def.
	ASSERT_EQ(def.LoadFile(path.c_str()), nullptr);
	VEX::AddEntitiesFromDefinitions({&def});
	ASSERT_NE(VEX::FindEntity(MOR::StrID("Gun")), nullptr);

	// The first chunk sets the global t and the others read it, so it has to stay first. Scaling
	// by 1000 turns 1.5 into 1500, an angle of 90 into 90000 and a radius of 0.25 into 250, but
	// the step length stays 0.5. Seven collider points make triangles at keys 1 and 4, the
	// positions of their first points; the seventh point is left over. Comparing tostring values
	// tells the integer 1 from 1.0, which == would not.
	const char* checks[] = {
		"t = GetEntityAsLuaTable('Gun') check(t.name == 'Gun' and t.path ~= '' and t.inherits == nil)",
		"local idle = t.states.idle check(idle.mesh_ref == 'm' and idle.anim == nil and idle.box == nil and "
		"idle.bsphere == nil and idle.surfaces == nil and idle.default == nil)",
		"local a = t.states.walk.anim check(a.file == 'walk.anim' and a.file_dir == 'Anims/Unit' and a.duration == 500)",
		"local a = t.states.walk.anim check(tostring(a.looping) == '1' and a.action_moment == 100)",
		"local w = t.states.walk check(w.moments[1].id == 'hit' and w.moments[1].time == 200 and w.box and w.bsphere)",
		"local s = t.states.walk.step check(s.length == 0.5 and s.vector == point(1000, 0, 0))",
		"local lods = t.meshes.m.lods local n = 0 for _ in pairs(lods) do n = n + 1 end check(n == 1)",
		"for _, lod in pairs(t.meshes.m.lods) do check(lod.idx == 2 and lod.distance == 50 and lod.mesh == 'b.mesh' "
		"and lod.mesh_dir == 'Meshes' and lod.material == 'b.mtl') end",
		"local a = t.meshes.m.attaches check(a.LEFTHAND == nil and a.Lefthand.spot_pos == point(1500, 0, -2147483648))",
		"local a = t.meshes.m.attaches check(a.Lefthand.spot_scale == 50 and a.Lefthand.spot_rot == nil)",
		"local f = t.meshes.m.attaches.Flat check(f.spot_pos == nil and f.spot_rot.angle == 90000 and "
		"f.spot_rot.axis == point(0, 0, 1000))",
		"local c = t.meshes.m.colliders[1] check(c.kind == 'mesh' and c.flags == 'f' and c.mask == nil)",
		"local tris = t.meshes.m.colliders[1].collider_tris check(tris[1] and tris[4] and tris[7] == nil and "
		"tris[4].points[1] == point(0, 0, 1000) and #tris[1].points == 3)",
		"local c = t.meshes.m.colliders[2] check(c.kind == 'sphere' and c.mask == 'T' and c.radius == 250 and "
		"c.center == point(1000, 2000, 3000) and c.extent == nil)",
		"local s = t.meshes.m.surfaces[1] check(s.type == 'walk' and s.type_id == 2 and #s.points == 3)",
		"local h = t.meshes.m.surf_hashes check(tostring(h.walk) == tostring(h.walk | 0) and h.walk > 0 and h.height == nil)",
		"check(t.anim_masks.upper.bones[1].id == 'spine' and t.anim_masks.upper.bones[1].weight == 50)",
		"check(select('#', GetEntityAsLuaTable('Nope')) == 0)",
		"check(GetEntityAsLuaTable() == nil)",
	};
	for (const char* code : checks)
		EXPECT_EQ(test::RunIn(L, code), "") << code;
	// The report comes from the last chunk, which passes no name. Taking the lines here also
	// empties the log for the check after the file is gone.
	EXPECT_NE(log.TakeLines().find("VEX::l_GetEntityAsLuaTable: Invalid Number of Arguments"), std::string::npos);

	// A definition file that went away is not reported: the table is nearly empty.
	std::remove(path.c_str());
	// Gun is still registered, so the call finds its name; states and meshes are read from disk at
	// each call and come out empty or nil.
	EXPECT_EQ(test::RunIn(L, "local t = GetEntityAsLuaTable('Gun') check(t.name == 'Gun' and t.path == '' and "
							 "next(t.states) == nil and t.meshes == nil) t = nil"),
			  "");
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR]"), std::string::npos);
}

} // namespace

namespace {

// Debris box B = (10000, 10000, 0)-(11000, 11000, 1000). Objects carry a box
// from -100 to 3500 in x around their position: a stands 2000 left of B and
// reaches in, far stands 3000 left (beyond the search margin) and reaches in
// too, loose overlaps B but is not permanent.
class DebrisSearchScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		// calls is among them because the filter's record has to live from one chunk to the next.
		for (const char* name : {"a", "far", "loose", "calls", "B"})
			Global(name);
		Entity* entity = KeepEntity(test::MakeEntity({}));
		// In x this box runs from 100 before the position to 3500 past it: a at 8000 covers 7900
		// to 11500 and far at 7000 covers 6900 to 10500, so both cross into B, which starts at
		// 10000.
		entity->m_states[0].m_box = {{-100, -100, 0}, {3500, 100, 500}};
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 8000, 10500, 0) far = Place('Crate', 0, 7000, 10500, 0) "
								 "loose = Place('Crate', 0, 10500, 10500, 0) B = box(10000, 10000, 0, 11000, 11000, 1000)"),
				  "");
		for (const char* name : {"a", "far", "loose"})
			SetEntity(Obj(name), entity);
		// Visible is set on all three; only a and far become permanent, so loose can be turned
		// down for that flag alone.
		ASSERT_EQ(test::RunIn(L, "for _, o in ipairs{a, far, loose} do o:SetEnumFlags(const.efVisible) end "
								 "a:SetGameFlags(const.gofPermanent) far:SetGameFlags(const.gofPermanent)"),
				  "");
	}
};

TEST_F(DebrisSearchScriptTest, PermanentObjectsReachingIntoTheBoxesGoToTheFilter)
{
	// The filter logs its arguments and accepts. Putting this text in front of a chunk starts
	// calls afresh; a chunk without it reads the record left by the one before, so the order of
	// the cases counts.
	const char* record = "calls = {} function keep(o, d, dz, b, ob, i, extra) "
						 "calls[#calls + 1] = {o = o, d = d, dz = dz, i = i, extra = extra} return true end ";
	// dz compares the centres in z: a's box has 250 and B has 500. In {B, 5, B} the 5 is passed
	// over but keeps its place, so the filter sees i as 1 and 3, and a is returned once for each
	// box. When nothing is accepted the result is false, not an empty table.
	RunCases({
		{"check(FindDebrisObjectsToDestroy(B) == false and FindDebrisObjectsToDestroy(5, print) == false)", ""},
		{(std::string(record) + "local r = FindDebrisObjectsToDestroy(B, keep, 'x', nil) "
								"check(#r == 1 and r[1] == a and #calls == 1 and calls[1].extra == 'x' and calls[1].i == 1)")
			 .c_str(),
		 ""},
		// The centre of a's box is (9700, 10500): 800 from B's centre in x.
		{"check(calls[1].d == 800 and calls[1].dz == 250)", ""},
		{(std::string(record) + "local r = FindDebrisObjectsToDestroy({B, 5, B}, keep) "
								"check(#r == 2 and r[1] == a and r[2] == a and calls[1].i == 1 and calls[2].i == 3)")
			 .c_str(),
		 ""},
		{"check(FindDebrisObjectsToDestroy(B, function() return false end) == false)", ""},
		{"check(FindDebrisObjectsToDestroy(B, 5) == nil)", "VEX::l_FindDebrisObjectsToDestroy: !\"Expected a filter\""},
	});
}

} // namespace

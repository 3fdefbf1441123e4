/*
 * Builds VEX entities from small XML definitions and checks the meshes, states, spots, colliders
 * and links that come out. Def parses a body into an EntityPersist, Build hands it to
 * AddEntitiesFromDefinitions and then looks the entity up by name, so the tests see what is
 * registered and not a private copy. The registry and its tables are global, which is why the
 * fixture resets them around each test and why the tests build parents before their children.
 * Definitions give lengths in centimetres; entities hold integers of a tenth of a centimetre,
 * while spot matrices and collider shapes use metres, so 3 cm shows up as 30 or as 0.03.
 */
#include "VEX/entities/geEntity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/collision/geCollisionTree.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/world/geTerrainTextures.h"
#include "fuzz/geEntityFileExercise.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using VEX::Entity;
using VEX::EntityPersist;
using VEX::kSpotTypeBase;

// Null when no entity of the name is registered, which the tests of failing definitions rely on.
Entity* Find(const char* name) { return VEX::FindEntity(MOR::StrID(name)); }
// State indices are global, shared by all entities, so one index can be used to ask a parent and
// its child for the same state.
int32_t StateIdx(const char* name) { return VEX::StateIdxFromName(MOR::StrID(name)); }

// The six faces of the cube from 0 to size (centimetres), two triangles
// each, as "surf" elements of a type.
std::string CubeFaces(int size, const char* type)
{
	std::string out;
	// Each axis gives two faces, at 0 and at size, and each face two triangles: 12 "surf" elements
	// in all.
	for (int axis = 0; axis < 3; ++axis)
		for (int at : {0, size}) {
			std::string corner[4];
			// Corners run around the face. For axis 0 at 0 they are (0,0,0), (0,size,0),
			// (0,size,size) and (0,0,size).
			for (int c = 0; c < 4; ++c) {
				int p[3];
				p[axis] = at;
				p[(axis + 1) % 3] = c == 1 || c == 2 ? size : 0;
				p[(axis + 2) % 3] = c >= 2 ? size : 0;
				corner[c] = std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
			}
			// Both triangles start at corner 0 and share the diagonal to corner 2: 0-1-2 and
			// 0-2-3.
			for (auto [b, c] : {std::pair(1, 2), std::pair(2, 3)})
				out += std::string("<surf type=\"") + type + "\" points=\"" + corner[0] + ";" + corner[b] + ";" +
					   corner[c] + "\"/>";
		}
	return out;
}

// A right triangle with legs of 10 cm, level at height z. What the name means depends on the type:
// a number for "blockpass", a texture for "terrain", a collider mask for "collision".
std::string Triangle(const char* type, const char* name, int z)
{
	const std::string zs = std::to_string(z);
	return std::string("<surf type=\"") + type + "\" name=\"" + name + "\" points=\"0,0," + zs + ";10,0," + zs +
		   ";0,10," + zs + "\"/>";
}

// Each test starts with an empty registry and a new object pool, so counts of entities and exact
// log texts hold whatever ran before.
class EntityBuild : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Suites that build entities through scripts leave them registered.
		fuzz::ResetEntities();
		MOR::CreateObjectPool();
	}
	void TearDown() override
	{
		// Entities go while m_defs still owns the definitions, since the fixture's members are
		// destroyed only after TearDown.
		fuzz::ResetEntities();
		FS::UnmountAll();
	}

	// Reads a definition of entity name from its body; it stays owned here.
	EntityPersist* Def(const char* name, const std::string& body)
	{
		// The entity name is inserted into both the XML and the path. The path matters: a
		// definition whose path is empty is not built.
		auto d = std::make_unique<EntityPersist>();
		const std::string xml = std::string("<entity name=\"") + name + "\">" + body + "</entity>";
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		block->SetSize(xml.size());
		block->Write(0, xml.data(), xml.size());
		// LoadBlock returns null on success. A parse failure marks the test as failed and prints
		// the XML, but the definition is still kept and returned.
		EXPECT_EQ(d->LoadBlock(block, (std::string("Entities/") + name + ".ent").c_str()), nullptr) << xml;
		m_defs.push_back(std::move(d));
		return m_defs.back().get();
	}
	// Building a name a second time replaces the entity, and the look-up then gives the new one.
	// Tests that loop over cases under one name depend on this.
	Entity* Build(const char* name, const std::string& body)
	{
		VEX::AddEntitiesFromDefinitions({Def(name, body)});
		return Find(name);
	}

	// Held by pointer so that the addresses Def has returned stay valid when the vector grows;
	// several Def calls can feed one batch.
	std::vector<std::unique_ptr<EntityPersist>> m_defs;
	// TakeLines hands over what was logged since the last call, so each exact comparison covers
	// only the steps just before it.
	test::LogCapture log;
};

TEST_F(EntityBuild, StatesSharedMeshesSpotsAndBounds)
{
	// Both parents have to be registered before "Crate" names them. Its two mesh_ref attributes
	// are what call for the two hidden states checked below.
	Build("Base", "<state id=\"idle\"><mesh_ref ref=\"b\"/></state><state id=\"walk\"><mesh_ref ref=\"b\"/></state>"
				  "<mesh_description id=\"b\"/>");
	Build("Other", "<state id=\"idle\"/>");
	Entity* e = Build("Crate",
		"<inherit entity=\"Base\" mesh_ref=\"m\"/><inherit entity=\"Other\" mesh_ref=\"n\"/>"
		"<state id=\"open\"><mesh_ref ref=\"m\"/><bsphere value=\"0,0,0,10000.5\"/></state>"
		"<state id=\"shut\"><mesh_ref ref=\"m\"/><anim file=\"shut.anim\"/></state>"
		"<mesh_description id=\"m\"><lod><mesh file=\"m.mesh\"/><material file=\"m.mtl\"/></lod>"
		"<attach name=\"down\" spot_pos=\"1,2,3\" spot_rot=\"0,0,1,-90\"/>"
		"<attach name=\"up\" spot_rot=\"0,0,-1,90\" spot_scale=\"50\"/></mesh_description>"
		"<mesh_description id=\"n\"/>");
	ASSERT_NE(e, nullptr);
	const VEX::EntityTables& t = VEX::GetEntityTables();

	// The hidden states follow the own ones and are global state names.
	ASSERT_EQ(e->m_states.size(), 4u);
	// Two own states, "open" and "shut", come first; the other two of the four are hidden, one for
	// each inherited mesh_ref.
	EXPECT_EQ(e->m_numOwnStates, 2);
	EXPECT_STREQ(e->m_states[2].m_name.Text(), "_mesh");
	EXPECT_STREQ(e->m_states[3].m_name.Text(), "_mesh2");
	EXPECT_GT(StateIdx("_mesh"), 0);
	EXPECT_GT(StateIdx("_mesh2"), StateIdx("_mesh"));
	EXPECT_EQ(e->m_parents[0].m_meshState, &e->m_states[2]);
	EXPECT_EQ(e->m_parents[1].m_meshState, &e->m_states[3]);
	EXPECT_EQ(e->m_parents[1].m_entity, Find("Other"));

	// One mesh and one spot range for the states showing "m".
	const Entity::State &open = e->m_states[0], &shut = e->m_states[1];
	EXPECT_EQ(open.m_mesh, shut.m_mesh);
	// "open" and "shut" share "m", and the second mesh is "n", which only a hidden state shows.
	EXPECT_EQ(e->m_meshes.size(), 2u);
	EXPECT_EQ(open.m_spotBegin, shut.m_spotBegin);
	EXPECT_EQ(open.m_spotEnd, shut.m_spotEnd);
	EXPECT_EQ(open.NumSpots(), 3) << "down, up and the added Origin";
	EXPECT_EQ(open.m_lods.size(), 1u);
	EXPECT_EQ(open.m_lods[0].m_mesh, "m.mesh");
	EXPECT_TRUE(open.m_looping) << "no animation";
	EXPECT_FALSE(shut.m_looping);
	EXPECT_EQ(shut.m_anim, "shut.anim");
	// 10000.5 cm is 100005 tenths of a centimetre, so the half centimetre survives the conversion.
	EXPECT_EQ(open.m_bsphereRadius, 100005);

	// -90 degrees about +z and +90 about -z are one rotation.
	for (int i : {0, 1}) {
		const Entity::Attach& spot = e->m_spots[open.m_spotBegin + i];
		// Angles count sixtieths of a degree and are brought to a positive turn: -90 is 270
		// degrees, and 270 * 60 = 16200. The axis is scaled to a length of 4096.
		EXPECT_EQ(spot.m_angle, 16200) << i;
		EXPECT_EQ(t.m_spotAxes[spot.m_axis], (MOR::Point{0, 0, 4096})) << i;
	}
	const Entity::Attach& down = e->m_spots[open.m_spotBegin];
	// Spots hold indices into tables shared by all entities. The offset 1,2,3 cm is stored as
	// 10,20,30.
	EXPECT_EQ(t.m_spotOffsets[down.m_offset], (MOR::Point{10, 20, 30}));
	EXPECT_EQ(down.Scale(), 100u);
	// The matrix has its translation in the last column and in metres: z = 3 cm gives 0.03.
	EXPECT_EQ(t.m_spotMatrices[down.MatrixIndex()].m[2][3], 0.03f);
	EXPECT_EQ(e->m_spots[open.m_spotBegin + 1].Scale(), 50u);
	// The definition spells the spot "down"; the look-up has to find it as "Down" too.
	EXPECT_NE(VEX::SpotTypeFromName(MOR::StrID("Down")), -1);
	EXPECT_EQ(t.m_spotTypeCount, int32_t(t.m_spotTypes.Size()));

	// Implausible bounds are reported and kept.
	Build("Huge", "<state id=\"idle\"><bsphere value=\"0,0,0,200000\"/></state>");
	// The message gives the radius in stored units: 200000 cm is 2000000.
	EXPECT_NE(log.TakeLines().find("Huge.idle radius is too large: 2000000"), std::string::npos);
	EXPECT_NE(Find("Huge"), nullptr);
	EXPECT_GE(t.m_maxEntityExtent, 2000000);

	// A sphere past the coordinate range gives a box that wraps, as 32-bit
	// coordinates do, rather than an overflow.
	const Entity* far = Build("Far", "<state id=\"idle\"><bsphere value=\"200000000,0,0,200000000\"/></state>");
	ASSERT_NE(far, nullptr);
	const Entity::State& wide = far->m_states[0];
	// Makes sure the input really leaves the range: centre and radius are 2000000000 each, which
	// fits 32 bits, but their sum of 4000000000 does not. The sum is widened to 64 bits so that
	// this check itself cannot overflow.
	EXPECT_GT(wide.m_bsphereCenter.x + int64_t(wide.m_bsphereRadius), INT32_MAX);
	// The sum wraps to 4000000000 - 4294967296 = -294967296. Adding as unsigned gives that value
	// without signed overflow, which would be undefined.
	EXPECT_EQ(wide.m_box.max.x, int32_t(uint32_t(wide.m_bsphereCenter.x) + uint32_t(wide.m_bsphereRadius)));
	// The lower side stays in range: 2000000000 - 2000000000 = 0.
	EXPECT_EQ(wide.m_box.min.x, wide.m_bsphereCenter.x - wide.m_bsphereRadius);
}

TEST_F(EntityBuild, SurfaceRecordsBoxesAndColliders)
{
	// Records: consecutive triangles of one type and value share a record.
	struct RecordCase {
		std::string body;
		std::vector<uint16_t> counts; // triangles per record
	} records[] = {
		{"", {}},
		{Triangle("blockpass", "2", 0) + Triangle("blockpass", "3", 1), {1, 1}},
		{Triangle("blockpass", "2", 0) + Triangle("blockpass", "2", 1), {2}},
		{Triangle("walk", "", 0) + Triangle("blockpass", "2", 1) + Triangle("walk", "", 2), {1, 1, 1}},
	};
	// Each pass replaces "Floor", so after the loop the name stands for the last case.
	for (const RecordCase& c : records) {
		Entity* e = Build("Floor", std::string("<state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">") +
									   c.body + "</mesh_description>");
		ASSERT_NE(e, nullptr);
		std::vector<uint16_t> counts;
		for (const Entity::Surface& s : e->m_surfaces)
			counts.push_back(s.m_numTriangles);
		// In the last case the two "walk" triangles stay apart, because the "blockpass" one stands
		// between them in the definition; grouping the records by type does not join them
		// afterwards.
		EXPECT_EQ(counts, c.counts) << c.body;
	}
	EXPECT_EQ(Find("Floor")->m_surfaces[0].m_type, 2) << "records are grouped by type";

	// A flat surface gets a box of one unit in z.
	Entity* flat = Build("Flat", std::string("<state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">") +
									 Triangle("walk", "", 50) + "</mesh_description>");
	// The upper corner lies one past the largest coordinate: 10 cm is 100, so the box ends at 101,
	// and the level height 500 spans 500 to 501. Without that unit a flat surface would have an
	// empty box.
	EXPECT_EQ(flat->m_meshes[0].m_box, (MOR::Box{{0, 0, 500}, {101, 101, 501}}));
	EXPECT_EQ(flat->m_surfacesBox, flat->m_meshes[0].m_box);
	// A vertex past the coordinate range saturates, and the box ends there.
	Entity* far = Build("FarFloor", "<state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">"
									"<surf type=\"walk\" name=\"\" points=\"0,0,0;1e12,0,0;0,1e12,0\"/></mesh_description>");
	ASSERT_NE(far, nullptr);
	// 1e12 cm cannot be held in 32 bits and becomes INT32_MAX. The extra unit must not be added on
	// top here, or the corner would wrap to a negative number.
	EXPECT_EQ(far->m_meshes[0].m_box.max.x, INT32_MAX);
	EXPECT_EQ(far->m_meshes[0].m_box.max.y, INT32_MAX);

	// A "collision" surface made of the mesh box's faces is a box (or, when
	// smaller, the sphere of the radius); any other is a mesh.
	struct ColliderCase {
		std::string surfaces;
		uint32_t kind;
	} colliders[] = {
		{CubeFaces(100, "collision"), VEX::ckBox},
		{CubeFaces(1000, "collision"), VEX::ckSphere},
		{Triangle("collision", "T", 0), VEX::ckMesh},
	};
	for (const ColliderCase& c : colliders) {
		Entity* e = Build("Solid", "<state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">"
								   "<collider kind=\"aabb\" center=\"0,0,50\" extent=\"50,50,50\"/>" +
									   c.surfaces + "</mesh_description>");
		ASSERT_NE(e, nullptr);
		const Entity::ColliderList& list = e->m_meshes[0].m_colliders;
		// The explicit "aabb" collider comes first and the one made from the surface second;
		// m_fromSurface tells them apart.
		ASSERT_EQ(list.size(), 2u) << c.surfaces;
		EXPECT_EQ(list[0].m_desc.kind, uint32_t(VEX::ckBox));
		// Collider shapes are in metres: the centre at z = 50 cm becomes 0.5.
		EXPECT_EQ(list[0].m_desc.centre, glm::vec3(0, 0, 0.5f));
		EXPECT_EQ(list[0].m_fromSurface, 0);
		EXPECT_EQ(list[1].m_desc.kind, c.kind) << c.surfaces;
		EXPECT_EQ(list[1].m_fromSurface, 1);
		// The mesh's hash is the plain sum of its colliders' hashes, so it does not depend on
		// their order. It has to be kept up to date whenever a collider is added.
		EXPECT_EQ(e->m_meshes[0].m_colliderHash, list[0].Hash() + list[1].Hash());
	}
	// "Solid" is now the last case, so despite the variable's name this is the mesh collider of
	// the single triangle. The surface's name "T" was parsed as its mask.
	const Entity::ColliderData& box = Find("Solid")->m_meshes[0].m_colliders[1];
	EXPECT_EQ(box.m_mask, VEX::ParseColliderMask("T"));

	// Mesh colliders keep the flags of their element; a new collider drops
	// the transformed lists.
	Entity* meshy = Build("Meshy", "<state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">"
								   "<collider kind=\"mesh\" mask=\"P\" flags=\"Cq\"><collider_tri points=\"0,0,0;100,0,0;0,100,0\"/>"
								   "</collider></mesh_description>");
	Entity::Mesh& mesh = meshy->m_meshes[0];
	ASSERT_EQ(mesh.m_colliders.size(), 1u);
	const VEX::TriangleTree* tree = mesh.m_colliders[0].m_desc.GetTriangleTree();
	ASSERT_NE(tree, nullptr);
	EXPECT_EQ(tree->m_topology, 2);
	EXPECT_EQ(tree->m_vertices[1], glm::vec3(1, 0, 0));
	// Asking for the colliders under this key fills m_transformed. That has to happen first, or
	// finding the list empty further down would prove nothing.
	EXPECT_NE(meshy->GetStateColliders(0, VEX::ColliderKey{0, 0, 1, 0}), nullptr);
	EXPECT_FALSE(mesh.m_transformed.empty());
	// An empty definition returns null but still appends an entry of kind ckNone. The cached
	// transformed lists no longer match the colliders then and have to go.
	EXPECT_EQ(mesh.AddColliderFromDefinition(EntityPersist::ColliderDef{}), nullptr);
	EXPECT_TRUE(mesh.m_transformed.empty());
	EXPECT_EQ(mesh.m_colliders.back().m_desc.kind, uint32_t(VEX::ckNone));
}

TEST_F(EntityBuild, TerrainSurfacesTakeTheTerrainTypeOfTheirName)
{
	// Before the scripts load the texture table no name has a type; after,
	// names match without regard to case.
	lua_State* L = test::MainLuaState();
	// The Lua function TerrainTexturesLoad, called below, comes with these modules.
	VEX::RegisterLuaModules(L);
	VEX::TerrainTextures::Reset();
	const std::string body = std::string("<state id=\"idle\"><mesh_ref ref=\"m\"/></state><mesh_description id=\"m\">") +
							 Triangle("terrain", "dirt", 0) + Triangle("terrain", "Lava", 1) + "</mesh_description>";
	// Builds "Patch" anew on each call, since a terrain name is turned into its value while the
	// entity is built; an entity built earlier would keep the old values.
	auto values = [&] {
		std::vector<uint32_t> out;
		for (const Entity::Surface& s : Build("Patch", body)->m_surfaces)
			out.push_back(s.m_value);
		return out;
	};
	// Neither name is known yet, so both triangles get 0xFFFFFFFF and, being alike in type and
	// value, share one record.
	EXPECT_EQ(values(), (std::vector<uint32_t>{0xFFFFFFFF}));
	ASSERT_EQ(test::RunIn(L, "TerrainTexturesLoad({{id = 'Grass', idx = 0}, {id = 'Dirt', idx = 1}})"), "");
	// "dirt" now takes the idx 1 of 'Dirt' while "Lava" stays unknown. The values differ, so there
	// are two records.
	EXPECT_EQ(values(), (std::vector<uint32_t>{1, 0xFFFFFFFF}));
	// The texture table is global and not part of what the fixture resets, so the test empties it
	// itself.
	VEX::TerrainTextures::Reset();
}

TEST_F(EntityBuild, LinkingMapsStatesAndSpotRanges)
{
	Build("Lone", "<state id=\"idle\"/>");
	Build("Base", "<state id=\"idle\"><mesh_ref ref=\"b\"/></state><state id=\"walk\"><mesh_ref ref=\"b\"/></state>"
				  "<mesh_description id=\"b\"><attach name=\"Gun\"/><attach name=\"Gun\"/></mesh_description>");
	Build("Child", "<inherit entity=\"Base\" mesh_ref=\"b\"/><state id=\"run\"><mesh_ref ref=\"c\"/></state>"
				   "<mesh_description id=\"c\"/><mesh_description id=\"b\"/>");
	Build("Grand", "<inherit entity=\"Child\" mesh_ref=\"c\"/><state id=\"jump\"/><mesh_description id=\"c\"/>");
	Entity *lone = Find("Lone"), *base = Find("Base"), *child = Find("Child"), *grand = Find("Grand");
	ASSERT_TRUE(lone && base && child && grand);
	// "idle" has the fixed index 0; the other indices depend on what has been registered and must
	// be looked up.
	const int32_t idle = 0, walk = StateIdx("walk"), run = StateIdx("run");

	// An entity whose one state is "idle" needs no map; m_singleIdleState answers for it.
	EXPECT_TRUE(lone->m_stateMap.empty());
	EXPECT_EQ(lone->m_singleIdleState, 1);
	EXPECT_EQ(child->m_numStates, 3);
	// Map entries are one-based so that 0 can mean no state: a positive n is the entity's own
	// state n - 1, and -1 is its first parent. "run" is own state 0 and is therefore stored as 1.
	EXPECT_EQ(child->m_stateMap[idle], -1);
	EXPECT_EQ(child->m_stateMap[walk], -1);
	EXPECT_EQ(child->m_stateMap[run], 1);
	for (int32_t i : {idle, walk, run})
		EXPECT_TRUE(child->HasStateIdx(i)) << i;
	// Passing false gives the parent's own state rather than the child's override of it: "walk" is
	// the second state of "Base".
	EXPECT_EQ(child->GetState(walk, false), &base->m_states[1]);

	// Finalising drops what the parent itself inherits, and overrides the
	// parent's own states with the hidden state of their mesh.
	EXPECT_EQ(grand->m_stateMap[walk], -1);
	// The maps are checked before and after this call because it changes them: "walk" reaches
	// "Grand" through "Child" from "Base", and its entry goes from -1 to 0.
	VEX::FinalizeEntities();
	EXPECT_EQ(grand->m_stateMap[walk], 0);
	EXPECT_EQ(grand->m_stateMap[run], -1);
	// "jump" is state 0 of "Grand" and the hidden "_mesh" is state 1, stored one-based as 2.
	EXPECT_EQ(grand->m_ownStateMap[run], 2) << "the state \"_mesh\" showing \"c\"";
	// The same count in "Child": "run" is state 0 and "_mesh" is state 1, so "walk" is shown by
	// entry 2.
	EXPECT_EQ(child->m_ownStateMap[walk], 2);

	// Two "Gun" spots and the added "Origin": one range each. A state with
	// one spot answers without a table.
	const int32_t first = base->m_states[0].m_spotBegin;
	int32_t from = 0, to = 0;
	base->FindSpotRange(walk, VEX::SpotTypeFromName(MOR::StrID("Gun")), from, to);
	// Ranges are half open, and spots of one type lie side by side: the two "Gun" spots are first
	// and first + 1. "walk" may be compared with the begin of "idle" because both show mesh "b"
	// and share its spots.
	EXPECT_EQ(std::pair(from, to), std::pair(first, first + 2));
	base->FindSpotRange(walk, kSpotTypeBase, from, to);
	EXPECT_EQ(std::pair(from, to), std::pair(first + 2, first + 3));
	const Entity::State& jump = grand->m_states[0];
	EXPECT_TRUE(jump.m_spotRanges.empty());
	const Entity::State& runState = child->m_states[0];
	EXPECT_TRUE(runState.m_spotRanges.empty());
	// Mesh "c" has no attach elements, so the added "Origin" is its only spot. Its type is 0, the
	// first in the table of type names.
	EXPECT_EQ(runState.m_singleSpotType, 0);
	child->FindSpotRange(run, kSpotTypeBase, from, to);
	EXPECT_EQ(std::pair(from, to), std::pair(int32_t(runState.m_spotBegin), runState.m_spotBegin + 1));
	EXPECT_EQ(VEX::GetEntityTables().m_spotTypeNames[0], MOR::StrID("Origin"));
}

TEST_F(EntityBuild, ReplacedEntitiesStayAliveAndTheirChildrenFollow)
{
	Entity* old = Build("Base", "<state id=\"idle\"/><state id=\"walk\"/>");
	Entity* child = Build("Child", "<inherit entity=\"Base\"/><state id=\"run\"/>");
	// "Child" is not part of this batch, yet its link to the parent has to be moved to the new
	// "Base".
	Entity* renewed = Build("Base", "<state id=\"idle\"/><state id=\"walk\"/><state id=\"swim\"/>");
	ASSERT_NE(renewed, old);
	EXPECT_EQ(child->m_parents[0].m_entity, renewed);
	EXPECT_EQ(Find("Child"), child) << "not rebuilt";
	const auto& replaced = VEX::GetEntityTables().m_replaced;
	// The old entity is kept in m_replaced instead of being deleted, so pointers to it that are
	// still held stay valid.
	EXPECT_NE(std::find(replaced.begin(), replaced.end(), old), replaced.end());
	// Replacing reuses the name: "Base" and "Child" make two, not three.
	EXPECT_EQ(VEX::GetEntityTables().m_entityNames.size(), 2u);
}

TEST_F(EntityBuild, DefinitionsThatCannotBeBuiltAreLoggedAndLeftOut)
{
	// Missing and cyclic parents end the batch with a line each.
	VEX::AddEntitiesFromDefinitions({Def("Orphan", "<inherit entity=\"Nobody\"/><state id=\"idle\"/>"),
		Def("A", "<inherit entity=\"B\"/>"), Def("B", "<inherit entity=\"A\"/>"), Def("Fine", "<state id=\"idle\"/>")});
	EXPECT_EQ(log.TakeLines(), "[Entity Error] Orphan: parent entity Nobody is missing or inherits from it\n"
							   "[Entity Error] A: parent entity B is missing or inherits from it\n"
							   "[Entity Error] B: parent entity A is missing or inherits from it\n");
	EXPECT_NE(Find("Fine"), nullptr);
	EXPECT_EQ(Find("A"), nullptr);

	// Field widths: byte mesh indices, u16 vertex indices, four parents.
	EntityPersist* meshes = Def("Meshes", "");
	for (int i = 0; i < 300; ++i) {
		// The lists are filled in code, as 300 states would be unwieldy in XML. Each state gets a
		// mesh of its own, so sharing cannot bring the number down to the 256 a byte index can
		// tell apart.
		meshes->m_states.emplace_back().m_id = "s" + std::to_string(i);
		meshes->m_states.back().m_meshRef = meshes->m_meshes.emplace_back().m_id = "m" + std::to_string(i);
	}
	EntityPersist* vertices = Def("Vertices", "<state id=\"idle\"><mesh_ref ref=\"m\"/></state>");
	auto& surfaces = vertices->m_meshes.emplace_back().m_surfaces;
	vertices->m_meshes.back().m_id = "m";
	// 21846 * 3 = 65538, the first whole number of triangles past 65536; 21845 would give 65535
	// and fit. The points all differ, so merging equal ones saves none.
	for (int i = 0; i < 21846; ++i) // 65538 distinct points
		surfaces.push_back({{{float(i), 0, 0}, {float(i), 1, 0}, {float(i), 2, 0}}, 2, ""});
	std::string parents;
	// "Fine" was built by the batch above, so the count of parents is the only thing wrong here
	// and not a missing parent.
	for (int i = 0; i < 4; ++i)
		parents += "<inherit entity=\"Fine\"/>";
	VEX::AddEntitiesFromDefinitions({meshes, vertices, Def("Parents", parents)});
	EXPECT_EQ(log.TakeLines(), "[Entity Error] Meshes: more than 256 distinct meshes\n"
							   "[Entity Error] Vertices: more than 65536 distinct surface vertices\n"
							   "[Entity Error] Parents: more than 3 inherited entities\n");
	for (const char* name : {"Meshes", "Vertices", "Parents"})
		EXPECT_EQ(Find(name), nullptr) << name;

	// A definition without a path is passed over in silence.
	EntityPersist* pathless = Def("Pathless", "<state id=\"idle\"/>");
	// Def gave it a path; without one the definition is skipped, with neither an entity nor a log
	// line.
	pathless->m_path.clear();
	VEX::AddEntitiesFromDefinitions({pathless});
	EXPECT_EQ(Find("Pathless"), nullptr);
	EXPECT_EQ(log.TakeLines(), "");
}

TEST_F(EntityBuild, ReloadingFilesBuildsTheOnesThatLoad)
{
	test::TempFolder dir;
	MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
	FS::Mount("", FS::mfWrite, "scratch", fs, dir.Path().c_str());
	// The XML carries no name attribute, so the entity is named by its key in the file map.
	dir.Put("Entities/Props/Lamp.ent", "<entity><state id=\"lit\"><mesh_ref ref=\"m\"/></state>"
									   "<mesh_description id=\"m\"><lod><mesh file=\"lamp.mesh\"/></lod></mesh_description></entity>");
	dir.Put("Mods/x/Pole.ent", "<entity><state id=\"idle\"><mesh_ref ref=\"m\"/></state>"
							   "<mesh_description id=\"m\"><lod><mesh file=\"pole.mesh\"/><material file=\"Mods/x/pole.mtl\"/>"
							   "</lod></mesh_description></entity>");
	// The state element is never closed, so the file does not parse; the other two must load all
	// the same.
	dir.Put("Entities/Broken.ent", "<entity><state id=\"a\"></entity>");
	VEX::EntityFileMap files = VEX::MakeEntityFileMap();
	files.emplace(MOR::StrID("Lamp"), "Entities/Props/Lamp.ent");
	files.emplace(MOR::StrID("Pole"), "Mods/x/Pole.ent");
	files.emplace(MOR::StrID("Broken"), "Entities/Broken.ent");
	VEX::ReloadEntityFiles(files);
	ASSERT_NE(Find("Lamp"), nullptr);
	EXPECT_EQ(Find("Broken"), nullptr);
	EXPECT_EQ(Find("Lamp")->m_states[0].m_lods[0].m_mesh, "lamp.mesh");
	// Outside "Entities/", paths are taken relative to the file's folder.
	const Entity::State::LOD& pole = Find("Pole")->m_states[0].m_lods[0];
	// "pole.mesh" has no folder of its own and gets that of the .ent file put in front.
	EXPECT_EQ(pole.m_mesh, "Mods/x/pole.mesh");
	// The material already starts with that folder and must not get it a second time.
	EXPECT_EQ(pole.m_material, "Mods/x/pole.mtl");

	// One file by its path, named by its file name.
	dir.Put("Entities/Props/Lamp.old.ent", "<entity><state id=\"dim\"/></entity>");
	// The name ends at the first dot, so "Lamp.old.ent" also stands for "Lamp" and replaces the
	// entity loaded before.
	Entity* lamp = VEX::ReloadEntityFile("Entities/Props/Lamp.old.ent");
	ASSERT_EQ(lamp, Find("Lamp"));
	EXPECT_STREQ(lamp->m_states[0].m_name.Text(), "dim");
	// Nothing is left before the dot to name an entity by, so the result is null.
	EXPECT_EQ(VEX::ReloadEntityFile("Entities/.ent"), nullptr);
	// Found by the bare file name, although the state holds the path "Mods/x/pole.mesh".
	EXPECT_NE(VEX::FindMeshMaterial("pole.mesh"), nullptr) << "finalised";

	// Additional definitions get override maps and their meshes' materials.
	VEX::AddAdditionalEntities({Def("Post", "<inherit entity=\"Pole\" mesh_ref=\"m\"/><state id=\"lit\"><mesh_ref ref=\"m\"/></state>"
											"<mesh_description id=\"m\"><lod><mesh file=\"post.mesh\"/>"
											"<material file=\"post.mtl\"/></lod></mesh_description>")});
	ASSERT_NE(Find("Post"), nullptr);
	// The test does not call FinalizeEntities here, so AddAdditionalEntities has to fill the
	// override map and the table of materials itself.
	EXPECT_FALSE(Find("Post")->m_ownStateMap.empty());
	ASSERT_NE(VEX::FindMeshMaterial("post.mesh"), nullptr);
	EXPECT_EQ(*VEX::FindMeshMaterial("post.mesh"), "post.mtl");
}

} // namespace

TEST_F(EntityBuild, TheEntityRadiusIsTheFarthestReachOfItsStates)
{
	// idle reaches 300 + 400 from the origin, open 500 + 500.
	Entity* e = Build("Reach", "<state id=\"idle\"><bsphere value=\"0,0,30,40\"/></state>"
							   "<state id=\"open\"><bsphere value=\"30,40,0,50\"/></state>");
	ASSERT_NE(e, nullptr);
	// A state reaches as far as its sphere's centre is from the origin plus its radius. The centre
	// (300, 400, 0) is 500 away, so "open" gives 1000 and outdoes the 700 of "idle".
	EXPECT_EQ(VEX::ObjectEntities().GetEntityRadius(e), 1000);
	// A null entity is allowed and has radius 0.
	EXPECT_EQ(VEX::ObjectEntities().GetEntityRadius(nullptr), 0);
}

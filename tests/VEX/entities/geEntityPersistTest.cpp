/*
 * Tests the XML form of an entity definition: text goes through LoadBlock or LoadFile into the
 * records of an EntityPersist and back out through WriteTo or Write. The reading tests check
 * fields after small documents, the hash tests call CalcSurfaceHashes directly, and the writing
 * tests compare whole texts, since the writer sorts its lists into one normal form. Tests on files
 * mount a temporary folder as the root of the mount table; emptying that table is how they make a
 * path disappear.
 */
#include "VEX/entities/geEntityPersist.h"

#include <gtest/gtest.h>

#include <functional>

#include "MOR/core/crHash.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/collision/geCollision.h"
#include "testSupport.h"

namespace {

using VEX::EntityPersist;
using XmlPoint = EntityPersist::Point;

MOR::RCPtr<MOR::IBlock> Block(const std::string& bytes)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	return block;
}

// The element carries no path or name, so a definition read from it takes both from the path given
// to Read.
std::string Document(const std::string& body)
{
	return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entity>" + body + "</entity>\n";
}

// Reads a whole document; the error text, or "" when it loaded.
std::string Read(EntityPersist& definition, const std::string& xml, const char* path = "Entities/t.ent")
{
	const char* error = definition.LoadBlock(Block(xml), path);
	// LoadBlock returns null when the document loaded. Turning that into "" lets ASSERT_EQ print
	// the error text on failure.
	return error ? error : "";
}

// The definition is not const because writing sorts its lists in place. A test that looks at their
// order depends on whether it has written them yet.
std::string Written(EntityPersist& definition)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	EXPECT_EQ(definition.WriteTo(block), nullptr);
	return test::Content(block);
}

void ExpectPoint(const XmlPoint& p, float x, float y, float z, const char* what)
{
	EXPECT_EQ(p.x, x) << what;
	EXPECT_EQ(p.y, y) << what;
	EXPECT_EQ(p.z, z) << what;
}

// --- Reading -----------------------------------------------------------------------------

constexpr char kCrate[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<entity path="Entities\Props\Crate.ent" name="Crate">
	<inherit entity="CommonBox" mesh_ref="box"/>
	<state id="idle">
		<src file="crate.max"/>
		<mesh_ref ref="box"/>
		<anim file="idle.anim" duration="1200" action_moment="300" looping="1" compensate="VDA"/>
		<step length="12,5" vector="1,2,3" axis="0,1,0" angle="90"/>
		<bsphere value="1,2,3,40"/>
		<box min="-1,-2,-3" max="4,5,6"/>
		<moment id="hit" time="300"/>
	</state>
	<mesh_description id="box">
		<lod idx="1" distance="2000"><mesh file="crate_lod1.mesh"/><box min="0,0,0" max="1,1,1"/></lod>
		<mesh file="crate.mesh"/>
		<material file="crate.mtl"/>
		<attach name="SPOT_A" bone="root" spot_note="top" spot_pos="1,2,3" spot_rot="0,0,1,90" spot_scale="1.5"/>
		<collider kind="obb" mask="PV" center="1,2,3" extent="4,5,6" rot="0,0,0.5,1"/>
		<collider kind="aabb" center="7,8" extent="3,4,5"/>
		<collider kind="mesh" mask="T" flags="x"><collider_tri points="0,0,0;1,0,0;0,1,0;5,5,5"/></collider>
		<surf type="Walk" name="floor" points="0,0,0;100,0,0;0,100,0"/>
		<surf type="nonsense" points="0,0,0;1,0,0;0,1,0"/>
		<surf_hash type="walk" value="4294967295"/>
	</mesh_description>
	<anim_mask id="upper"><bone id="spine" weight="50"/></anim_mask>
	<unknown id="x"><state id="nested"/></unknown>
</entity>
)";

TEST(EntityXmlRead, EveryElementFillsItsRecord)
{
	EntityPersist d;
	ASSERT_EQ(Read(d, kCrate), "");
	EXPECT_EQ(d.m_path, "Entities\\Props\\Crate.ent");
	EXPECT_EQ(d.m_name, "Crate");
	ASSERT_EQ(d.m_inherits.size(), 1u);
	EXPECT_EQ(d.m_inherits[0].m_entity, "CommonBox");
	EXPECT_EQ(d.m_inherits[0].m_meshRef, "box");

	// The children of an unknown element are still read.
	ASSERT_EQ(d.m_states.size(), 2u);
	EXPECT_EQ(d.m_states[1].m_id, "nested");
	const EntityPersist::StateDef& s = d.m_states[0];
	EXPECT_EQ(s.m_id, "idle");
	EXPECT_EQ(s.m_src, "crate.max");
	EXPECT_EQ(s.m_meshRef, "box");
	EXPECT_EQ(s.m_animFile, "idle.anim");
	EXPECT_EQ(s.m_duration, 1200);
	EXPECT_EQ(s.m_actionMoment, 300);
	EXPECT_TRUE(s.m_looping);
	EXPECT_EQ(s.m_compensate, "VDA");
	// The text is "12,5": in a single number the comma is a decimal sign, while in a list it
	// separates the numbers.
	EXPECT_EQ(s.m_stepLength, 12.5f);
	ExpectPoint(s.m_stepVector, 1, 2, 3, "step vector");
	ExpectPoint(s.m_stepAxis, 0, 1, 0, "step axis");
	EXPECT_EQ(s.m_stepAngle, 90);
	ExpectPoint(s.m_bsphereCenter, 1, 2, 3, "sphere");
	EXPECT_EQ(s.m_bsphereRadius, 40);
	ExpectPoint(s.m_boxMin, -1, -2, -3, "box min");
	ExpectPoint(s.m_boxMax, 4, 5, 6, "box max");
	// The flags record which of these elements were present, so a sphere or box of zeros can be
	// told from none at all.
	EXPECT_EQ(s.m_flags, EntityPersist::sfBSphere | EntityPersist::sfBox);
	ASSERT_EQ(s.m_moments.size(), 1u);
	EXPECT_EQ(s.m_moments[0].m_id, "hit");
	EXPECT_EQ(s.m_moments[0].m_time, 300);

	ASSERT_EQ(d.m_meshes.size(), 1u);
	const EntityPersist::MeshDef& m = d.m_meshes[0];
	EXPECT_EQ(m.m_id, "box");
	// mesh and material outside lod make LOD 0, at the front.
	ASSERT_EQ(m.m_lods.size(), 2u);
	EXPECT_EQ(m.m_lods[0].m_idx, 0);
	EXPECT_EQ(m.m_lods[0].m_mesh, "crate.mesh");
	EXPECT_EQ(m.m_lods[0].m_material, "crate.mtl");
	EXPECT_EQ(m.m_lods[1].m_idx, 1);
	EXPECT_EQ(m.m_lods[1].m_distance, 2000);
	EXPECT_EQ(m.m_lods[1].m_mesh, "crate_lod1.mesh");
	ExpectPoint(m.m_lods[1].m_boxMax, 1, 1, 1, "lod box");

	ASSERT_EQ(m.m_attaches.size(), 1u);
	const EntityPersist::AttachDef& a = m.m_attaches[0];
	// SPOT_A comes back with a capital first and small letters after it, the form in which the
	// reader keeps spot names.
	EXPECT_EQ(a.m_name, "Spot_a");
	EXPECT_EQ(a.m_bone, "root");
	EXPECT_EQ(a.m_note, "top");
	ExpectPoint(a.m_pos, 1, 2, 3, "spot");
	EXPECT_EQ(a.m_rot, glm::vec4(0, 0, 1, 90));
	EXPECT_EQ(a.m_scale, 150);

	ASSERT_EQ(m.m_colliders.size(), 3u);
	const EntityPersist::ColliderDef& obb = m.m_colliders[0];
	EXPECT_EQ(obb.m_kind, int32_t(VEX::ckObb));
	EXPECT_EQ(obb.m_mask, "PV");
	ExpectPoint(obb.m_extent, 4, 5, 6, "obb extent");
	EXPECT_EQ(obb.m_rot, glm::vec4(0, 0, 0.5f, 1));
	// Each collider starts afresh: nothing of the obb is left in the box.
	const EntityPersist::ColliderDef& box = m.m_colliders[1];
	EXPECT_EQ(box.m_kind, int32_t(VEX::ckBox));
	ExpectPoint(box.m_center, 7, 8, VEX::kNoZ, "two-number centre");
	EXPECT_EQ(box.m_rot, glm::vec4(0));
	// Only whole triangles; the mesh has no centre of the box's.
	const EntityPersist::ColliderDef& mesh = m.m_colliders[2];
	EXPECT_EQ(mesh.m_kind, int32_t(VEX::ckMesh));
	EXPECT_EQ(mesh.m_flags, "x");
	// The document has four points. The fourth would start a triangle that has no other corners,
	// so three remain.
	EXPECT_EQ(mesh.m_triPoints.size(), 3u);
	ExpectPoint(mesh.m_center, 0, 0, 0, "mesh centre");

	// An unknown surface type drops the surface.
	ASSERT_EQ(m.m_surfaces.size(), 1u);
	EXPECT_EQ(m.m_surfaces[0].m_type, 2);
	EXPECT_EQ(m.m_surfaces[0].m_name, "floor");
	EXPECT_EQ(m.m_surfaces[0].m_points.size(), 3u);
	EXPECT_EQ(m.m_surfHashes[2], 0xFFFFFFFFu);

	ASSERT_EQ(d.m_animMasks.size(), 1u);
	ASSERT_EQ(d.m_animMasks[0].m_bones.size(), 1u);
	EXPECT_EQ(d.m_animMasks[0].m_bones[0].m_id, "spine");
	EXPECT_EQ(d.m_animMasks[0].m_bones[0].m_weight, 50);
	// The search minds the letter case and returns a pointer into m_meshes, not a copy.
	EXPECT_EQ(d.FindMeshDef("box"), &d.m_meshes[0]);
	EXPECT_EQ(d.FindMeshDef("Box"), nullptr);
}

TEST(EntityXmlRead, ElementsCountOnlyWhereTheyBelong)
{
	using Check = std::function<void(const EntityPersist&)>;
	struct Case {
		const char* body;
		Check check;
	} cases[] = {
		// Names are matched with their letter case.
		{R"(<State id="s"/><mesh_description id="m"><MESH file="a"/></mesh_description>)",
		 [](const EntityPersist& d) {
			 EXPECT_TRUE(d.m_states.empty());
			 EXPECT_TRUE(d.m_meshes[0].m_lods.empty());
		 }},
		{R"(<state id="s"><surf type="walk" points="0,0,0;1,0,0;0,1,0"/><attach name="a"/><collider kind="aabb"/></state>)",
		 [](const EntityPersist& d) {
			 // surf, attach and collider belong to a mesh description. Inside a state they are
			 // dropped, and no mesh description is made for them.
			 EXPECT_TRUE(d.m_states[0].m_surfaces.empty());
			 EXPECT_TRUE(d.m_meshes.empty());
		 }},
		{R"(<moment id="early" time="1"/><state id="s"/><bone id="b"/><anim_mask id="m"/>)",
		 [](const EntityPersist& d) {
			 // A moment before the first state and a bone before the first mask have nothing to
			 // belong to, and the state and mask that open later do not pick them up.
			 EXPECT_TRUE(d.m_states[0].m_moments.empty());
			 EXPECT_TRUE(d.m_animMasks[0].m_bones.empty());
		 }},
		// A lod outside every mesh description has no LOD for its box.
		{R"(<lod idx="1"><box min="1,1,1" max="2,2,2"/><mesh file="x"/></lod>)",
		 [](const EntityPersist& d) {
			 ExpectPoint(d.m_root.m_boxMax, 0, 0, 0, "root box");
			 EXPECT_EQ(d.m_root.m_flags, 0u);
		 }},
		// Outside every state the root state takes anim, step, bsphere, box and surf_hash.
		{R"(<anim file="a" duration="5"/><bsphere value="1,2,3,4"/><surf_hash type="walk" value="7"/>)",
		 [](const EntityPersist& d) {
			 EXPECT_EQ(d.m_root.m_animFile, "a");
			 EXPECT_EQ(d.m_root.m_duration, 5);
			 EXPECT_EQ(d.m_root.m_actionMoment, -1);
			 EXPECT_EQ(d.m_root.m_surfHashes[2], 7u);
			 EXPECT_EQ(d.m_root.m_flags, EntityPersist::sfBSphere | EntityPersist::sfSurfHashes);
		 }},
		// A later anim without a file keeps the file; a step length of 0 or
		// less, and a missing axis, keep what was there.
		{R"(<state id="s"><anim file="a"/><anim duration="3"/><step length="2"/><step length="-1" vector=""/></state>)",
		 [](const EntityPersist& d) {
			 EXPECT_EQ(d.m_states[0].m_animFile, "a");
			 EXPECT_EQ(d.m_states[0].m_duration, 3);
			 EXPECT_EQ(d.m_states[0].m_stepLength, 2);
			 ExpectPoint(d.m_states[0].m_stepAxis, 0, 0, 1, "axis");
		 }},
		// A triple stops at the first number that does not match.
		{R"(<state id="s"><step vector="5,x,7" axis="1,2"/></state>)",
		 [](const EntityPersist& d) {
			 // "5,x,7" gives 5 and stops at x, so the 7 is not used and y and z keep 0. "1,2" runs
			 // out after two numbers, so z keeps the 1 of the default axis 0,0,1.
			 ExpectPoint(d.m_states[0].m_stepVector, 5, 0, 0, "vector");
			 ExpectPoint(d.m_states[0].m_stepAxis, 1, 2, 1, "axis");
		 }},
		{R"(<mesh_description id="m"><surf_hash type="ROAD" value="1"/><surf_hash type="odd" value="2"/>)"
		 R"(<surf_hash value="3"/><surf_hash type="Walk" value="-1"/></mesh_description>)",
		 [](const EntityPersist& d) {
			 // ROAD sets entry 3 to 1, and the hash without a type then overwrites that entry with
			 // 3. The unknown type "odd" leaves no trace in the result, and -1 wraps to the
			 // largest 32-bit value.
			 VEX::SurfaceHashes expected{};
			 expected[3] = 3;
			 expected[2] = 0xFFFFFFFF;
			 EXPECT_EQ(d.m_meshes[0].m_surfHashes, expected);
		 }},
		// LOD 0 given directly, then a lod with idx 0: two LODs.
		{R"(<mesh_description id="m"><mesh file="a"/><lod idx="0" distance="9"/><src file="s"/></mesh_description>)",
		 [](const EntityPersist& d) {
			 const auto& lods = d.m_meshes[0].m_lods;
			 ASSERT_EQ(lods.size(), 2u);
			 EXPECT_EQ(lods[0].m_mesh, "a");
			 EXPECT_EQ(lods[0].m_src, "s");
			 EXPECT_EQ(lods[1].m_distance, 9);
		 }},
		// A collider point without a comma is no point; a surface without
		// points is still a surface.
		{R"(<mesh_description id="m"><collider kind="sphere" center="5" radius="0,5"/><surf type="walk"/></mesh_description>)",
		 [](const EntityPersist& d) {
			 ExpectPoint(d.m_meshes[0].m_colliders[0].m_center, 0, 0, 0, "centre");
			 // A centre needs a comma to count as a point, but a radius is a single number, so
			 // "0,5" reads as a half.
			 EXPECT_EQ(d.m_meshes[0].m_colliders[0].m_radius, 0.5f);
			 EXPECT_TRUE(d.m_meshes[0].m_surfaces[0].m_points.empty());
		 }},
		{R"(<mesh_description id="m"><collider kind="Mesh" mask="P"/></mesh_description><inherit entity="e"/>)",
		 [](const EntityPersist& d) {
			 // Collider kinds are matched with their letter case, unlike surface types. "Mesh"
			 // therefore gives kind 0, while the collider itself stays in the list.
			 EXPECT_EQ(d.m_meshes[0].m_colliders[0].m_kind, 0);
			 EXPECT_EQ(d.m_inherits[0].m_meshRef, "");
		 }},
	};
	for (const Case& c : cases) {
		// The trace names the document in a failure, which a line in a shared lambda or loop would
		// not. The definition is new in every round because loading adds to what it already holds.
		SCOPED_TRACE(c.body);
		EntityPersist d;
		ASSERT_EQ(Read(d, Document(c.body)), "");
		c.check(d);
	}
}

TEST(EntityXmlRead, SpotNamesAndScales)
{
	// A scale with a decimal point is a factor: 1.5 gives 150, 0.001 gives 0.1 and so 0, and -1.5
	// is raised to 0. Without a point it is whole percent: 150 stays, and "1,5" stops at the comma
	// and gives 1. A missing scale is 100. Only ASCII letters change case, so the two bytes of É
	// stay while the A after it becomes small. The expected text is split after \x89 because "a"
	// is a hex digit and would join the escape.
	struct Case {
		const char* attributes;
		const char* name;
		int32_t scale;
	} cases[] = {
		{R"(name="SPOT_A" spot_scale="1.5")", "Spot_a", 150}, {R"(name="origin" spot_scale="150")", "Origin", 150},
		{R"(name="x" spot_scale="0.001")", "X", 0},          {R"(spot_scale="-1.5")", "", 0},
		{R"(spot_scale="1,5")", "", 1},                       {R"(name="ÉA")", "\xC3\x89" "a", 100},
	};
	for (const Case& c : cases) {
		EntityPersist d;
		ASSERT_EQ(Read(d, Document(std::string("<mesh_description id=\"m\"><attach ") + c.attributes +
								   "/></mesh_description>")),
				  "");
		EXPECT_EQ(d.m_meshes[0].m_attaches[0].m_name, c.name) << c.attributes;
		EXPECT_EQ(d.m_meshes[0].m_attaches[0].m_scale, c.scale) << c.attributes;
	}
}

TEST(EntityXmlRead, PointLists)
{
	const float z = VEX::kNoZ;
	// Two numbers without a third give kNoZ for z, and a point without a comma, such as "7", is
	// dropped. A number too large for a float becomes infinite; -1e-50 becomes zero, whose sign
	// does not matter to a float comparison.
	struct Case {
		const char* text;
		std::vector<XmlPoint> points;
	} cases[] = {
		{"1,2,3;4,5", {{1, 2, 3}, {4, 5, z}}},
		{"1.5,-2;", {{1.5f, -2, z}}},
		{"7;8,9,1e2", {{8, 9, 100}}},
		{" 1, 2 ,3;x,y,z", {{1, 2, 3}, {0, 0, 0}}},
		{"+1,-inf,0;;", {{1, -INFINITY, 0}}},
		{"1e40,-1e-50,2", {{INFINITY, -0.0f, 2}}},
		{"", {}},
	};
	for (const Case& c : cases) {
		// The list starts with a point that no case expects, so a match shows that parsing
		// replaces the old content, also for an empty text.
		std::vector<XmlPoint> points{{9, 9, 9}};
		VEX::ParsePointList(points, c.text);
		EXPECT_EQ(points, c.points) << c.text;
	}
}

TEST(EntityXmlRead, NamesAndMasks)
{
	struct Mask {
		const char* text;
		uint32_t bits;
	} masks[] = {{"", 0x30E}, {"TP", 0x3}, {"tp", 0}, {"A", 0x80}, {"I", 0x100}, {"VS", 0xC}, {"xPz", 0x2}};
	for (const Mask& m : masks)
		EXPECT_EQ(VEX::ParseColliderMask(m.text), m.bits) << m.text;

	// A failed lookup leaves the number alone: it is 8 after TERRAIN_hole and still 8 after the
	// empty name and the name with a space at its end.
	int32_t type = -1;
	EXPECT_TRUE(VEX::SurfaceTypeFromName("TERRAIN_hole", &type));
	EXPECT_EQ(type, 8);
	EXPECT_FALSE(VEX::SurfaceTypeFromName("", &type));
	EXPECT_FALSE(VEX::SurfaceTypeFromName("terrain ", &type));
	EXPECT_EQ(type, 8);

	// Kinds 0 to 5 survive the way to their name and back. 6 is past them; its name is "none",
	// which reads back as 0.
	for (int32_t kind = 0; kind <= 6; ++kind)
		EXPECT_EQ(VEX::ColliderKindFromName(VEX::ColliderKindName(kind)), kind == 6 ? 0 : kind);
	EXPECT_STREQ(VEX::ColliderKindName(6), "none");

	// Names beginning with "common" first, then byte order.
	const char* ordered[] = {"COMMON_b", "Commonplace", "common_a", "Alpha", "Zed", "alpha", "comma"};
	// Neighbours are compared both ways, so the order must be strict. The prefix counts in any
	// letter case, but within a group names go by bytes, which puts "COMMON_b" before
	// "Commonplace" and "Zed" before "alpha".
	for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
		EXPECT_TRUE(VEX::LessNameCommonFirst(MOR::StrID(ordered[i]), MOR::StrID(ordered[i + 1]))) << ordered[i];
		EXPECT_FALSE(VEX::LessNameCommonFirst(MOR::StrID(ordered[i + 1]), MOR::StrID(ordered[i]))) << ordered[i];
	}
}

TEST(EntityXmlRead, OriginSpotsAreAddedWhereMissing)
{
	EntityPersist d;
	ASSERT_EQ(Read(d, Document(R"(<mesh_description id="a"><attach name="ORIGIN"/></mesh_description>)"
							   R"(<mesh_description id="b"><attach name="Hand"/></mesh_description>)")),
			  "");
	// Mesh "a" has "ORIGIN", which reading turned into "Origin", so it counts as present and gets
	// no second one. Mesh "b" gets a default spot behind its "Hand".
	d.AddOriginSpots();
	EXPECT_EQ(d.m_meshes[0].m_attaches.size(), 1u);
	ASSERT_EQ(d.m_meshes[1].m_attaches.size(), 2u);
	const EntityPersist::AttachDef& origin = d.m_meshes[1].m_attaches[1];
	EXPECT_EQ(origin.m_name, "Origin");
	EXPECT_EQ(origin.m_scale, 100);
	ExpectPoint(origin.m_pos, 0, 0, 0, "origin");
}

class EntityXmlFiles : public test::MountTableTest {
protected:
	test::TempFolder m_root;
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::RCPtr<FS::IFileSystem> fs(new FS::CWinFS(m_root.Path().c_str()));
		// The empty mount point makes names such as "Entities/a.ent" lead into the temporary
		// folder, and the write flag lets tests save there.
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "test", fs.get()), nullptr);
	}
};

TEST_F(EntityXmlFiles, LoadingNamesTheDefinitionAfterItsFileAndFailsOnBrokenOrMissingFiles)
{
	m_root.Put("Entities/a.b.ent", Document(""));
	m_root.Put("Entities/Sub/c.ent", "<entity path=\"p\"><state id=\"s\"></entity>");
	m_root.Put("Entities/d.ent", "<!DOCTYPE entity [ <!ELEMENT > ]><entity/>");

	EntityPersist named;
	EXPECT_EQ(named.LoadFile("Entities/a.b.ent"), nullptr);
	EXPECT_EQ(named.m_name, "a");
	EXPECT_EQ(named.m_path, "Entities/a.b.ent");
	EntityPersist backslash;
	// Both kinds of slash separate folders. The name is the last part up to its first dot, so
	// "a.b.ent" gives "a" and the dot in the folder "x.y" does not count.
	EXPECT_EQ(Read(backslash, Document(""), "Props\\x.y\\a.b.ent"), "");
	EXPECT_EQ(backslash.m_name, "a");

	// A broken file keeps what was read before the break, and no name.
	EntityPersist broken;
	EXPECT_STREQ(broken.LoadFile("Entities/Sub/c.ent"), "XML Tag Mismatch");
	// The path comes from the element's own attribute, which was read ahead of the mismatched end
	// tag.
	EXPECT_EQ(broken.m_path, "p");
	EXPECT_EQ(broken.m_name, "");
	ASSERT_EQ(broken.m_states.size(), 1u);
	// The next file starts outside every state: its anim is the root's.
	EXPECT_EQ(Read(broken, Document("<anim file=\"f\"/>")), "");
	EXPECT_EQ(broken.m_root.m_animFile, "f");
	EXPECT_EQ(broken.m_states[0].m_animFile, "");

	EntityPersist syntax;
	EXPECT_STREQ(syntax.LoadFile("Entities/d.ent"), "XML Syntax Error");
	for (const char* missing : {"Entities/none.ent", "", "Nowhere/x.ent"}) {
		EntityPersist d;
		EXPECT_STREQ(d.LoadFile(missing), "File Not Found") << missing;
	}
	EntityPersist none;
	EXPECT_STREQ(none.LoadFile(nullptr), "File Not Found");
}

// --- Surface hashes ----------------------------------------------------------------------

EntityPersist::SurfaceDef Surface(int32_t type, std::vector<XmlPoint> points) { return {std::move(points), type, ""}; }

VEX::SurfaceHashes Hashes(const std::vector<EntityPersist::SurfaceDef>& surfaces,
						  const EntityPersist::MeshDef* mesh = nullptr)
{
	VEX::SurfaceHashes values{};
	// Entry 11 lies behind the hashed types, and its value must survive the call. It stays in the
	// returned array, so a test that compares whole arrays has to expect it too.
	values[11] = 11; // not the function's
	VEX::CalcSurfaceHashes(surfaces, values, mesh);
	EXPECT_EQ(values[11], 11u);
	return values;
}

TEST(SurfaceHashes, HashTheQuantisedTrianglesOfEachType)
{
	// The bytes hashed: the vertices sorted by x, y, z with the winding kept,
	// in whole world units.
	const std::vector<EntityPersist::SurfaceDef> one{Surface(2, {{0.31f, 0, 0}, {10, 0, 0}, {0, 10, 0}})};
	// A world unit is a tenth here and fractions of it are dropped: 0.31 becomes 3 and 10 becomes
	// 100. The least vertex is (0, 100, 0), so the triangle is rotated to start there and goes on
	// with (3, 0, 0) and (100, 0, 0), in its original direction.
	const float units[9] = {0, 100, 0, 3, 0, 0, 100, 0, 0};
	const VEX::SurfaceHashes values = Hashes(one);
	EXPECT_EQ(values[2], MOR::HashXXH32(units, sizeof units));
	for (int t = 0; t < VEX::kHashedSurfaceTypes; ++t)
		EXPECT_EQ(values[size_t(t)] == 0, t != 2) << t;

	const std::vector<XmlPoint> a{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}}, b{{5, 5, 5}, {50, 5, 5}, {5, 5, 50}};
	const uint32_t reference = Hashes({Surface(0, a), Surface(0, b)})[0];
	EXPECT_NE(reference, 0u);
	// same says whether the hash must equal the reference. Surfaces can change places because
	// their hashes combine without regard to order, and a triangle can start at any of its
	// vertices. Reversing the winding, or moving a vertex by 0.1 and so by one unit, changes the
	// result.
	struct Case {
		const char* what;
		std::vector<EntityPersist::SurfaceDef> surfaces;
		bool same;
	} cases[] = {
		{"surface order", {Surface(0, b), Surface(0, a)}, true},
		{"starting vertex", {Surface(0, {a[1], a[2], a[0]}), Surface(0, {b[2], b[0], b[1]})}, true},
		{"below one world unit", {Surface(0, {{0.05f, 0.01f, 0}, {100.01f, 0.02f, 0.03f}, {0.05f, 100.09f, 0}}), Surface(0, b)}, true},
		{"points after the third", {Surface(0, {a[0], a[1], a[2], {7, 7, 7}}), Surface(0, b)}, true},
		{"surfaces without a triangle", {Surface(0, a), Surface(0, {}), Surface(0, {{1, 1, 1}, {2, 2, 2}}), Surface(0, b)}, true},
		{"reversed winding", {Surface(0, {a[0], a[2], a[1]}), Surface(0, b)}, false},
		{"a world unit further", {Surface(0, {{0.1f, 0, 0}, a[1], a[2]}), Surface(0, b)}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Hashes(c.surfaces)[0] == reference, c.same) << c.what;

	// 0.31 and 0.39 are the same world unit.
	EXPECT_EQ(Hashes({Surface(4, {{0.31f, 0, 0}, {9, 0, 0}, {0, 9, 0}})})[4],
			  Hashes({Surface(4, {{0.39f, 0, 0}, {9, 0, 0}, {0, 9, 0}})})[4]);
}

TEST(SurfaceHashes, PassabilityCollidersAddToTheCollisionHash)
{
	EntityPersist::MeshDef mesh;
	// Only the types up to 10 are hashed.
	VEX::SurfaceHashes zeros{};
	zeros[11] = 11;
	// Type 12 lies behind the hashed ones and the mesh is still empty, so only the 11 that Hashes
	// itself puts in is left.
	EXPECT_EQ(Hashes({Surface(12, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})}, &mesh), zeros);

	EntityPersist::ColliderDef box;
	box.m_kind = VEX::ckBox;
	box.m_mask = "T";
	box.m_center = {1, 2, 3};
	box.m_extent = {4, 5, 6};
	mesh.m_colliders = {box};
	// The mask "T" lacks the P of passability, so the box adds nothing to entry 0.
	EXPECT_EQ(Hashes({}, &mesh)[0], 0u);

	mesh.m_colliders[0].m_mask = ""; // the default mask has passability
	// A box is hashed as the six floats of its centre and extent, 24 bytes, and the low 32 bits of
	// the 64-bit digest are used.
	const float fields[6] = {1, 2, 3, 4, 5, 6};
	const uint32_t boxHash = uint32_t(MOR::HashXXH64::Of(fields, sizeof fields));
	EXPECT_EQ(Hashes({}, &mesh)[0], boxHash);

	const std::vector<EntityPersist::SurfaceDef> floor{Surface(0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
	// Surfaces and colliders share entry 0 by addition, in 32 bits that wrap on overflow.
	EXPECT_EQ(Hashes(floor, &mesh)[0], Hashes(floor)[0] + boxHash);

	// A collider of no kind adds the digest of nothing.
	mesh.m_colliders[0].m_kind = 0;
	mesh.m_colliders[0].m_mask = "P";
	EXPECT_EQ(Hashes({}, &mesh)[0], uint32_t(MOR::HashXXH64::Of(nullptr, 0)));
}

// --- Writing -----------------------------------------------------------------------------

TEST(EntityXmlWrite, AnEmptyDefinitionIsTheEntityElementAlone)
{
	EntityPersist d;
	// path and name are written even when empty, an element without children closes itself, and
	// the text ends without a line break.
	EXPECT_EQ(Written(d), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entity path=\"\" name=\"\"/>");
}

TEST(EntityXmlWrite, PointsHaveThreeDecimalsAndTwoNumbersWithoutZ)
{
	const float z = VEX::kNoZ;
	EXPECT_EQ(VEX::FormatPoint({0, 0, 0}), "0.000,0.000,0.000");
	EXPECT_EQ(VEX::FormatPoint({1.0006f, -2, z}), "1.001,-2.000");
	const XmlPoint mixed[] = {{1, 2, z}, {3, 4, 5}};
	// One point with a z is enough to give the whole list three numbers, so the missing z of the
	// first is written as the value of kNoZ, 2 to the power 31. The flat list below has no z at
	// all and gets two numbers per point.
	EXPECT_EQ(VEX::FormatPointList(mixed, 2), "1.000,2.000,2147483648.000;3.000,4.000,5.000");
	const XmlPoint flat[] = {{1, 2, z}, {-0.25f, 1e6f, z}};
	EXPECT_EQ(VEX::FormatPointList(flat, 2), "1.000,2.000;-0.250,1000000.000");
	EXPECT_EQ(VEX::FormatPointList(flat, 0), "");
}

// A file in no particular order, with what normal form drops or sorts.
constexpr char kUnsorted[] = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<entity name="Crate">
	<anim file="root.anim"/>
	<inherit entity="b" mesh_ref="m"/>
	<inherit entity="a" mesh_ref="z"/>
	<inherit entity="a" mesh_ref="y"/>
	<state id="idle">
		<mesh_ref ref="box"/>
		<moment id="b" time="5"/><moment id="A" time="5"/><moment id="z" time="-1"/>
		<bsphere value="0,0,0,0"/>
		<step axis="1,0,0"/>
	</state>
	<state id="Idle"><src file="a\b.max"/><anim file="run.anim" duration="300"/><step length="10"/></state>
	<mesh_description id="box">
		<collider kind="sphere" mask="P" center="1,100,0" radius="0,5"/>
		<collider kind="sphere" mask="P" center="16,0,0" radius="1"/>
		<collider kind="mesh" flags="">
			<collider_tri points="0,0,0;1,0,0;0,1,0;0,0,1;1,0,1"/>
			<collider_tri points="0,1,1"/>
		</collider>
		<collider kind="aabb" mask="V" center="0,0" extent="1,1,1"/>
		<surf type="height" points="0,0,0;1,0,0;0,1,0"/>
		<surf type="walk" name="b" points="10,0,0;11,0,0;10,1,0"/>
		<surf type="walk" name="a" points="0,0;1,0;0,1"/>
		<surf_hash type="walk" value="1"/>
		<lod idx="2" distance="50"/>
		<lod idx="1" distance="900"><material file="m.mtl"/><bsphere value="0,0,0,5"/><src file="s"/></lod>
		<lod idx="1" distance="100"><box min="0,0,0" max="0,0,1"/></lod>
		<attach name="sPot" bone="b" spot_note="n &amp; &quot;q&quot;"/>
		<attach name="Rot" spot_pos="1.23456,0,0" spot_rot="0,0,1,12.345678" spot_scale="50"/>
	</mesh_description>
	<mesh_description id="Alpha"/>
	<anim_mask id="upper"><bone id="b" weight="20"/><bone id="a" weight="100"/></anim_mask>
	<anim_mask id="lower"/>
</entity>
)";

TEST(EntityXmlWrite, NormalFormOrdersSortsAndKeepsWhatIsSet)
{
	EntityPersist d;
	ASSERT_EQ(Read(d, kUnsorted), "");
	const std::string out = Written(d);

	// The surfaces as written, to hash them apart from the writer.
	EntityPersist::MeshDef surfaces;
	surfaces.m_surfaces = {Surface(2, {{0, 0, VEX::kNoZ}, {1, 0, VEX::kNoZ}, {0, 1, VEX::kNoZ}}),
						   Surface(2, {{10, 0, 0}, {11, 0, 0}, {10, 1, 0}}), Surface(4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})};
	// The surfaces above are listed by hand in the order of the expected text. None of them is of
	// type 0, so the collision hash comes from these colliders alone.
	surfaces.m_colliders = d.m_meshes[0].m_colliders;
	VEX::SurfaceHashes hashes{};
	VEX::CalcSurfaceHashes(surfaces.m_surfaces, hashes, &surfaces);
	ASSERT_NE(hashes[0], 0u);

	// Inherits are sorted by entity and then reference, states by bytes, so "Idle" precedes
	// "idle", moments by time and then name, LODs by index and then distance. Attaches and bones
	// keep their order. The six points of the mesh collider came as five and one and are written
	// by threes, and the walk hash of 1 in the document gives way to a computed one.
	const std::string expected = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<entity path="Entities/t.ent" name="Crate">
	<anim file="root.anim" duration="0"/>
	<inherit entity="a" mesh_ref="y"/>
	<inherit entity="a" mesh_ref="z"/>
	<inherit entity="b" mesh_ref="m"/>
	<state id="Idle">
		<src file="a\b.max"/>
		<anim file="run.anim" duration="300"/>
		<step length="10.000000" vector="0.000,0.000,0.000" axis="0.000,0.000,1.000" angle="0.000000"/>
	</state>
	<state id="idle">
		<mesh_ref ref="box"/>
		<bsphere value="0.000,0.000,0.000,0.000"/>
		<moment id="z" time="-1"/>
		<moment id="A" time="5"/>
		<moment id="b" time="5"/>
		<step length="0.000000" vector="0.000,0.000,0.000" axis="1.000,0.000,0.000" angle="0.000000"/>
	</state>
	<mesh_description id="Alpha"/>
	<mesh_description id="box">
		<lod idx="1" distance="100">
			<box min="0.000,0.000,0.000" max="0.000,0.000,1.000"/>
		</lod>
		<lod idx="1" distance="900">
			<material file="m.mtl"/>
			<bsphere value="0.000,0.000,0.000,5.000"/>
			<src file="s"/>
		</lod>
		<lod idx="2" distance="50"/>
		<attach name="Spot" bone="b" spot_note="n &amp; &quot;q&quot;" spot_pos="0.000,0.000,0.000"/>
		<attach name="Rot" spot_pos="1.235,0.000,0.000" spot_rot="0.000000,0.000000,1.000000,12.3457" spot_scale="50"/>
		<collider kind="aabb" mask="V" center="0.000,0.000" extent="1.000,1.000,1.000"/>
		<collider kind="sphere" mask="P" center="16.000,0.000,0.000" radius="1.000"/>
		<collider kind="sphere" mask="P" center="1.000,100.000,0.000" radius="0.500"/>
		<collider kind="mesh" flags="">
			<collider_tri points="0.000,0.000,0.000;1.000,0.000,0.000;0.000,1.000,0.000"/>
			<collider_tri points="0.000,0.000,1.000;1.000,0.000,1.000;0.000,1.000,1.000"/>
		</collider>
		<surf type="walk" name="a" points="0.000,0.000;1.000,0.000;0.000,1.000"/>
		<surf type="walk" name="b" points="10.000,0.000,0.000;11.000,0.000,0.000;10.000,1.000,0.000"/>
		<surf type="height" points="0.000,0.000,0.000;1.000,0.000,0.000;0.000,1.000,0.000"/>
		<surf_hash type="collision" value=")") + std::to_string(hashes[0]) + R"("/>
		<surf_hash type="walk" value=")" + std::to_string(hashes[2]) + R"("/>
		<surf_hash type="height" value=")" + std::to_string(hashes[4]) + R"("/>
	</mesh_description>
	<anim_mask id="lower"/>
	<anim_mask id="upper">
		<bone id="b" weight="20"/>
		<bone id="a" weight="100"/>
	</anim_mask>
</entity>)";
	EXPECT_EQ(out, expected);

	// The writer sorted the lists it owns in place; the normal form reads
	// back into itself.
	EXPECT_EQ(d.m_meshes[0].m_attaches[0].m_name, "Spot");
	EXPECT_EQ(d.m_meshes[0].m_lods[2].m_idx, 2);
	EntityPersist again;
	ASSERT_EQ(Read(again, out), "");
	EXPECT_EQ(Written(again), out);
}

TEST_F(EntityXmlFiles, WritingReplacesTheFileWholeAndReportsWhatItCannotWrite)
{
	m_root.Put("Entities/a.ent", "old");
	EntityPersist d;
	d.m_name = "a";
	EXPECT_EQ(d.Write((m_root.Path() + "Entities/a.ent").c_str()), nullptr);
	EXPECT_EQ(m_root.Get("Entities/a.ent"),
			  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entity path=\"\" name=\"a\"/>");

	test::LogCapture log;
	// With the mount table empty the same path cannot be written, although the folder is still on
	// disk. The failure must show in the log as well as in the result, and the file keeps its
	// earlier text.
	FS::UnmountAll();
	EXPECT_STREQ(d.Write((m_root.Path() + "Entities/a.ent").c_str()), "Path Not Found");
	EXPECT_NE(log.TakeLines().find("[Entity Error] " + m_root.Path() + "Entities/a.ent: Path Not Found"), std::string::npos);
	EXPECT_EQ(m_root.Get("Entities/a.ent"),
			  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entity path=\"\" name=\"a\"/>");
}

// --- Resaving ----------------------------------------------------------------------------

TEST_F(EntityXmlFiles, ResavingRewritesTheEntityFilesThatLoadAndNothingElse)
{
	// The states are out of order, so a rewritten file can be told from an untouched one.
	const std::string good = Document(R"(<state id="b"/><state id="a"><src file="x\y.max"/></state>)");
	const std::string broken = "<entity><state id=\"a\"></entity>";
	// The extension counts in capitals too. notes.txt and the file in Sub hold the same loadable
	// text, so only their extension and their folder can keep them from being rewritten.
	m_root.Put("Entities/good.ENT", good);
	m_root.Put("Entities/broken.ent", broken);
	m_root.Put("Entities/notes.txt", good);
	m_root.Put("Entities/Sub/deeper.ent", good);

	VEX::ResaveEntityFiles();
	// The document has neither path nor name, so both come from where the file was found, with the
	// letter case of its extension kept in the path.
	const std::string normal = R"(<?xml version="1.0" encoding="UTF-8"?>
<entity path="Entities/good.ENT" name="good">
	<state id="a">
		<src file="x\y.max"/>
	</state>
	<state id="b"/>
</entity>)";
	EXPECT_EQ(m_root.Get("Entities/good.ENT"), normal);
	EXPECT_EQ(m_root.Get("Entities/broken.ent"), broken);
	EXPECT_EQ(m_root.Get("Entities/notes.txt"), good);
	EXPECT_EQ(m_root.Get("Entities/Sub/deeper.ent"), good);

	VEX::ResaveEntityFiles();
	EXPECT_EQ(m_root.Get("Entities/good.ENT"), normal);
	EXPECT_EQ(m_root.Get("Entities/broken.ent"), broken);
	size_t files = 0;
	for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.Path()))
		files += entry.is_regular_file();
	EXPECT_EQ(files, 4u); // no temporary file left

	// Without the folder nothing happens.
	FS::UnmountAll();
	// Nothing is compared afterwards: the call only has to return when the folder cannot be found.
	VEX::ResaveEntityFiles();
}

} // namespace

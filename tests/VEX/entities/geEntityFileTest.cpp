/*
 * Tests loading and writing of the binary entity file against the one global registry. Bytes to
 * load are spelled out field by field through Bytes, written from the registry by Written, or
 * taken from the fuzz helpers' sample. Load puts them into the registry and returns null or an
 * error text; the tests then inspect the registry, or write it again and compare bytes. The
 * registry outlives a test, so the fixture resets it after each one, and building the samples
 * replaces what was loaded before.
 */
#include "VEX/entities/geEntity.h"

#include "MOR/tasks/crTask.h"
#include "fuzz/geEntityFileExercise.h"
#include "testSupport.h"
#include "tests/VEX/collision/geCollisionMeshFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using VEX::Entity;
using VEX::GetEntityTables;

// Bytes of a file as a test spells them out.
struct Bytes {
	std::string b;
	// Appends the object representation of v, so the width of a file field is the size of T. That
	// is why callers name the type: Put<uint16_t>(0) adds two bytes where a bare 0 would add four.
	template <class T>
	Bytes& Put(T v)
	{
		b.append(reinterpret_cast<const char*>(&v), sizeof v);
		return *this;
	}
	Bytes& Zeros(size_t n)
	{
		b.append(n, '\0');
		return *this;
	}
	// A leading 2 says that the characters follow in place, after a 4-byte length and without a
	// terminator. "E" therefore takes six bytes: 02 01 00 00 00 45. The other form used below
	// leads with 1 and gives a number into the string table.
	Bytes& Id(std::string_view s) // an inline StrID
	{
		Put<uint8_t>(2).Put(uint32_t(s.size()));
		b.append(s);
		return *this;
	}
	Bytes& Text(std::string_view s) // a String
	{
		Put(uint32_t(s.size()));
		b.append(s);
		return *this;
	}
	Bytes& Add(const Bytes& other)
	{
		b += other.b;
		return *this;
	}
};

constexpr uint32_t kNull = MOR::kPidNull;

// The parts of a one-entity file that tests vary; the rest is empty.
struct FileParts {
	uint16_t version = 12;
	uint32_t tag = VEX::kEntityFileTag;
	Bytes matrices = Bytes().Put<uint32_t>(0); // row 9
	Bytes axes = Bytes().Put<uint32_t>(0);     // row 13
	Bytes colliders = Bytes().Put<uint32_t>(0); // of the one mesh
	// Both counts are signed in the file, which lets a case write -1. OneEntityFile writes state
	// records for their sum.
	int32_t numOwnStates = 1, numParents = 0;
	int8_t numLods = 0;
	Bytes masks = Bytes().Put<int32_t>(0);
	Bytes entityRef; // row 15's reference; empty: the entity "E" below
};

// The record takes 118 bytes up to version 8, 122 in version 9 and 126 from version 10. One word
// too many or too few would shift everything behind it.
Bytes StateRecord(const FileParts& p)
{
	Bytes s;
	s.Put<uint8_t>(0).Put<uint8_t>(0).Put<uint8_t>(0).Put(p.numLods).Text("");
	s.Put<int32_t>(-1).Zeros(24).Put<int32_t>(0);  // step length, vector, axis, angle
	s.Put<uint16_t>(0).Put<uint16_t>(0).Put<uint8_t>(0); // spots, no ranges
	s.Put<int32_t>(-1).Put<int32_t>(-1000).Put<int32_t>(0).Zeros(12).Put<int32_t>(0).Zeros(24).Zeros(8);
	s.Put<uint8_t>(1).Put<int32_t>(0).Put<int32_t>(800).Put<int32_t>(1000);
	if (p.version >= 9)
		s.Put<int32_t>(7); // word 3
	if (p.version >= 10)
		s.Put<int32_t>(8); // word 4
	return s;
}

// With its default parts the file loads. A test changes one part, so it knows which field a
// different result comes from.
std::string OneEntityFile(const FileParts& p)
{
	Bytes f;
	f.Put(p.tag).Put(p.version).Put<uint16_t>(1);
	f.Put<uint32_t>(0).Put<uint32_t>(0).Put<uint32_t>(0).Put<uint32_t>(0); // rows 1-4
	f.Put<int32_t>(0).Zeros(24).Put<int32_t>(0).Put<int32_t>(0);           // rows 5-8
	f.Add(p.matrices).Put<uint32_t>(0).Put<uint32_t>(0).Put<uint32_t>(0).Add(p.axes).Put<uint32_t>(0);
	f.Put<uint32_t>(1).Id("E");
	// A replacement reference ends the file early. The cases that set it expect the reader to stop
	// inside that reference, so the rest of the entity would not be reached.
	if (!p.entityRef.b.empty())
		return f.Add(p.entityRef).b;
	f.Put(Entity::PersistID).Id("E");
	f.Put<uint64_t>(1).Put<uint8_t>(0).Zeros(4 + 24 + 8 + 44).Add(p.colliders); // one mesh
	// The list is empty, but versions up to 7 need its 4-byte count here, or the 8-byte counts
	// behind it would be read four bytes off.
	if (p.version <= 7)
		f.Put<uint32_t>(0); // its second collider list
	f.Put<uint64_t>(0).Put<uint64_t>(0).Put<uint64_t>(0).Put(kNull); // vertices, indices, surfaces
	f.Put(p.numOwnStates).Put<int32_t>(1).Put(p.numParents);
	// The cap of 8 bounds the file's size when a case passes an odd count, and a negative sum
	// writes no record. Four parents and one own state give five records.
	for (int32_t i = 0; i < p.numOwnStates + p.numParents && i < 8; ++i)
		f.Add(StateRecord(p));
	f.Put<int32_t>(1).Put<uint8_t>(1).Put<uint64_t>(0).Put<int32_t>(0);
	f.Zeros(24).Put<int32_t>(0).Put<int32_t>(-1).Zeros(3).Put<int32_t>(-1).Put<int32_t>(0).Text("");
	for (int i = 0; i < 3; ++i)
		f.Put(kNull).Put(kNull).Text("");
	return f.Add(p.masks).b;
}

// Null means that the file was loaded into the registry. Otherwise the result is the error text,
// which tests compare by content and not by pointer.
const char* Load(const std::string& file) { return VEX::LoadEntitiesFromBlock(fuzz::BlockOf(file.data(), file.size())); }

// The registry written as a file.
std::string Written()
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	EXPECT_EQ(MOR::OpenPersistWrite(stream, block, VEX::kEntityFileTag, VEX::kEntityFileVersion, 256, 0), nullptr);
	EXPECT_EQ(VEX::WriteEntityTables(*stream), nullptr);
	// Finish comes before the block is read, so the size taken below is that of the completed
	// file. These are EXPECTs because an ASSERT cannot be used in a function that returns a
	// string.
	EXPECT_EQ(stream->Finish(), nullptr);
	return std::string(static_cast<const char*>(block->GetPtr()), block->GetSize());
}

class EntityFile : public ::testing::Test {
protected:
	void SetUp() override { MOR::CreateObjectPool(); }
	void TearDown() override { fuzz::ResetEntities(); }
	// The registry holds the entities. A successful Load replaces them, so a pointer found earlier
	// has to be looked up again; a failed Load leaves it in place, as the damage tests check.
	Entity* Find(const char* name) { return VEX::FindEntity(MOR::StrID(name)); }
};

TEST_F(EntityFile, ARegistryOfOnlyIdleWritesItsBodyInEightyNineBytes)
{
	fuzz::ResetEntities();
	GetEntityTables().m_stateNames = {MOR::StrID("idle")};
	const std::string file = Written();
	const std::string head = "\x6D\x74\x6E\x65\x0C\x00\x01\x00"
							 "\x01\x00\x00\x00\x02\x04\x00\x00\x00idle"
							 "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00";
	// The body adds up to 89 bytes: row 1 is a 4-byte count and the 9-byte inline "idle", rows 2
	// to 4 take 12, rows 5 to 8 take 36, and the seven empty counts of rows 9 to 15 take 28.
	ASSERT_EQ(file.size(), 8u + 89u);
	EXPECT_EQ(file.substr(0, head.size()), std::string(head.data(), head.size()));
	EXPECT_EQ(file.substr(file.size() - 28), std::string(28, '\0')) << "rows 9 to 15 empty";

	GetEntityTables().m_stateNames.clear();
	ASSERT_EQ(Load(file), nullptr);
	EXPECT_EQ(GetEntityTables().m_stateNames, std::vector<MOR::StrID>{MOR::StrID("idle")});
}

// The file stores the entities in the map's order: set in that order into a
// new map, the entries must come out in the same order, also when a run of
// entries wraps past the last slot.
TEST(StrIDMap, EntriesSetInItsOrderRebuildTheSameOrder)
{
	auto order = [](const VEX::StrIDMap<int>& map) {
		std::vector<std::pair<MOR::StrID, int>> entries;
		map.ForEach([&](MOR::StrID key, int v) { entries.push_back({key, v}); });
		return entries;
	};
	for (int set = 0; set < 300; ++set) {
		VEX::StrIDMap<int> written;
		for (int i = 0; i < 3 + set % 20; ++i)
			written.Set(MOR::StrID(("entity" + std::to_string(set) + "_" + std::to_string(i)).c_str()), i);
		// The second map starts empty and gets the keys in the first map's listing order, not in
		// the order in which that one was filled. Equal listings mean that such a rewrite is
		// stable.
		VEX::StrIDMap<int> read;
		for (const auto& [key, value] : order(written))
			read.Set(key, value);
		ASSERT_EQ(order(read), order(written)) << "set " << set;
	}
}

// The same with raw key values, independent of what the process interned:
// an entry moved on by a later one must keep its place before the entries
// of its home set after it.
TEST(StrIDMap, AnyKeysSetInItsOrderRebuildTheSameOrder)
{
	auto order = [](const VEX::StrIDMap<int>& map) {
		std::vector<std::pair<uint32_t, int>> entries;
		map.ForEach([&](MOR::StrID key, int v) { entries.push_back({key.m_id, v}); });
		return entries;
	};
	// The standard fixes the sequence of mt19937, so this seed gives the same keys on every run
	// and the set number in a failure is enough to reproduce it.
	std::mt19937 random(1);
	for (int set = 0; set < 20000; ++set) {
		VEX::StrIDMap<int> written;
		for (int i = 0; i < 3 + set % 20; ++i)
			written.Set(MOR::StrID(uint32_t(random())), i);
		VEX::StrIDMap<int> read;
		for (const auto& [key, value] : order(written))
			read.Set(MOR::StrID(key), value);
		ASSERT_EQ(order(read), order(written)) << "set " << set;
	}
}

TEST_F(EntityFile, SamplesReadBackAsWrittenAndWriteTheSameBytes)
{
	const std::string& file = fuzz::SampleEntityFile();
	ASSERT_EQ(Load(file), nullptr);
	// Equal bytes ask for more than equal values: the entities must also be listed in the sample's
	// order, which rests on the map property tested above.
	EXPECT_EQ(Written(), file);

	const VEX::EntityTables& t = GetEntityTables();
	EXPECT_EQ(t.m_stateNames.size(), 3u);
	EXPECT_EQ(t.m_spotTypeCount, 2);
	EXPECT_EQ(VEX::SpotTypeFromName(MOR::StrID("Head")), VEX::kSpotTypeBase + 1);
	EXPECT_EQ(t.m_spotMatrices[1].m[0][3], 0.5f);
	EXPECT_EQ(t.m_spotAxes[1], (MOR::Point{0, 4096, 0}));

	Entity* crate = Find("Crate");
	Entity* unit = Find("Unit");
	Entity* child = Find("Child");
	ASSERT_TRUE(crate && unit && child);
	EXPECT_STREQ(crate->m_file.c_str(), "Entities/Crate.ent");
	EXPECT_TRUE(crate->m_stateMap.empty());
	EXPECT_EQ(crate->m_indices8.size(), 36u);
	ASSERT_EQ(crate->m_meshes.size(), 1u);
	// The hash of a mesh's collider list is the 32-bit sum of its colliders' hashes, so it wraps
	// on overflow and does not depend on their order. A collider of kind ckNone counts too.
	std::vector<uint32_t> kinds;
	uint32_t hash = 0;
	for (const Entity::ColliderData& c : crate->m_meshes[0].m_colliders) {
		kinds.push_back(c.m_desc.kind);
		hash += c.Hash();
	}
	EXPECT_EQ(kinds, (std::vector<uint32_t>{VEX::ckBox, VEX::ckPoint, VEX::ckSphere, VEX::ckHeightField, VEX::ckNone}));
	EXPECT_EQ(crate->m_meshes[0].m_colliderHash, hash);

	const VEX::TriangleTree* tree = unit->m_meshes[0].m_colliders[0].m_desc.GetTriangleTree();
	ASSERT_NE(tree, nullptr);
	EXPECT_EQ(tree->m_triangles.size(), 2u);
	EXPECT_EQ(unit->m_stateMap, (std::vector<int32_t>{1, 2, 0}));
	EXPECT_EQ(unit->m_states[1].m_anim, "Animations/unit_walk.anim");
	// An entry packs two 16-bit halves: the first has 2 low and 3 high, the second 0 low and 2
	// high. The damage case further down writes 9 into the high half to reach past the unit's
	// spots.
	EXPECT_EQ(unit->m_states[1].m_spotRanges, (std::vector<uint32_t>{2u | 3u << 16, 2u << 16}));
	EXPECT_EQ(unit->m_states[1].m_lods[0].m_material, "Materials/unit.mtl");
	EXPECT_EQ(unit->m_spots[2].m_angle, 5400);
	EXPECT_EQ(unit->m_animMasks[0].m_bones[1].m_weight, 0.5f);

	// The mesh state comes back as an equal state of its own.
	EXPECT_EQ(child->m_parents[0].m_entity, unit);
	EXPECT_EQ(child->m_parents[0].m_parentName, "Unit");
	ASSERT_NE(child->m_parents[0].m_meshState, nullptr);
	EXPECT_NE(child->m_parents[0].m_meshState, &child->m_states[1]);
	EXPECT_EQ(child->m_parents[0].m_meshState->m_name, MOR::StrID("_mesh"));
	EXPECT_EQ(child->m_parents[0].m_meshState->m_windParams[3], -1);
}

TEST_F(EntityFile, TheWidthOfTriangleIndicesFollowsTheirCount)
{
	size_t sizes[2];
	// 255 and 256 lie on both sides of the switch from byte indices to 16-bit ones. n - 255 makes
	// 0 and 1, the places in sizes.
	for (size_t n : {255u, 256u}) {
		fuzz::BuildSampleEntities();
		Entity* crate = Find("Crate");
		crate->m_indices8.clear();
		crate->m_indices16.clear();
		// i % 8 keeps the indices within the crate's eight vertices; an 8 would make the reader
		// refuse the file.
		for (size_t i = 0; i < n; ++i)
			n < 256 ? crate->m_indices8.push_back(uint8_t(i % 8)) : crate->m_indices16.push_back(uint16_t(i % 8));
		const std::string file = Written();
		sizes[n - 255] = file.size();
		ASSERT_EQ(Load(file), nullptr);
		crate = Find("Crate");
		EXPECT_EQ(crate->m_indices8.size(), n < 256 ? n : 0u);
		EXPECT_EQ(crate->m_indices16.size(), n < 256 ? 0u : n);
	}
	// 255 indices take 255 bytes and 256 take 512, so the files must differ by 257 bytes.
	EXPECT_EQ(sizes[1] - sizes[0], 512u - 255u);
}

TEST_F(EntityFile, OlderVersionsReadInTheirOwnLayout)
{
	// Spot matrices up to version 10 are stored transposed.
	Bytes matrix;
	matrix.Put<uint32_t>(1);
	// Places 0, 5, 10 and 15, the diagonal, get 1, and 7, 8 and 9 go to places 3, 7 and 11.
	// Version 11 keeps them there; version 10 is transposed on reading, which moves them to places
	// 12, 13 and 14.
	for (int i = 0; i < 16; ++i)
		matrix.Put(i % 5 == 0 ? 1.0f : i == 3 ? 7.0f : i == 7 ? 8.0f : i == 11 ? 9.0f : 0.0f);
	for (uint16_t version : {10, 11}) {
		FileParts p;
		p.version = version;
		p.matrices = matrix;
		ASSERT_EQ(Load(OneEntityFile(p)), nullptr) << version;
		const MOR::Matrix4& m = GetEntityTables().m_spotMatrices.at(0);
		const float* e = &m.m[0][0];
		EXPECT_EQ((std::vector<float>{e[3], e[7], e[11], e[12], e[13], e[14]}),
			version == 10 ? (std::vector<float>{0, 0, 0, 7, 8, 9}) : (std::vector<float>{7, 8, 9, 0, 0, 0}));
	}

	// State words 3 and 4 came with versions 9 and 10.
	for (uint16_t version : {8, 9, 12}) {
		FileParts p;
		p.version = version;
		ASSERT_EQ(Load(OneEntityFile(p)), nullptr) << version;
		// Version 8 has neither word, version 9 only the first and version 12 both; a missing one
		// comes out as 1000 or -1. The reference points into the loaded entity and must not be
		// used after the next Load.
		const auto& words = Find("E")->m_states.at(0).m_windParams;
		EXPECT_EQ(words[2], version >= 9 ? 7 : 1000) << version;
		EXPECT_EQ(words[3], version >= 10 ? 8 : -1) << version;
	}

	// Mask weights were percent up to version 6.
	{
		FileParts p;
		p.version = 6;
		// One mask with one bone. Version 6 stores the weight as the whole number 50, which
		// becomes 50 / 100 = 0.5.
		p.masks = Bytes().Put<int32_t>(1).Id("Upper").Put<uint32_t>(1).Id("Spine").Put<int32_t>(50);
		ASSERT_EQ(Load(OneEntityFile(p)), nullptr);
		EXPECT_EQ(Find("E")->m_animMasks.at(0).m_bones.at(0).m_weight, 0.5f);
	}

	// Up to version 7 a mesh collider lists its triangles as vertex triples.
	{
		FileParts p;
		p.version = 7;
		p.colliders = Bytes().Put<uint32_t>(1).Put<uint32_t>(2).Put<uint8_t>(0).Put<uint32_t>(VEX::ckMesh);
		p.colliders.Zeros(12).Put(0.0f).Put(0.0f).Put(0.0f).Put(1.0f).Put(1.0f).Put<uint64_t>(2);
		// The low two bits of i give x and y, and the integer division i / 3 gives z: 0 for the
		// first triangle, 1 for the second. The six positions all differ, so the tree must hold
		// six vertices.
		for (int i = 0; i < 6; ++i)
			p.colliders.Put(float(i & 1)).Put(float(i >> 1 & 1)).Put(float(i / 3));
		p.colliders.Put<uint32_t>(3);
		ASSERT_EQ(Load(OneEntityFile(p)), nullptr);
		const VEX::TriangleTree* tree = Find("E")->m_meshes.at(0).m_colliders.at(0).m_desc.GetTriangleTree();
		ASSERT_NE(tree, nullptr);
		EXPECT_EQ(tree->m_vertices.size(), 6u);
		EXPECT_EQ(tree->m_topology, 3);
		std::vector<uint16_t> indices;
		tree->ForEachTriangle([&](const VEX::TriangleIndices& t) {
			indices.insert(indices.end(), {t.v[0], t.v[1], t.v[2]});
			return int(VEX::teContinue);
		});
		// The tree may keep its triangles in an order of its own, so the indices are sorted before
		// they are compared.
		std::sort(indices.begin(), indices.end());
		EXPECT_EQ(indices, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
	}

	// Spot axes come back at length 4096; an invalid one is the up axis.
	{
		FileParts p;
		// (0, 0, INT32_MIN) becomes the up axis. (3, 4) has length 5 and scales to 3 / 5 * 4096 =
		// 2457.6 and 4 / 5 * 4096 = 3276.8, hence the tolerance of 1; its invalid z is kept.
		p.axes = Bytes().Put<uint32_t>(2).Put<int32_t>(0).Put<int32_t>(0).Put(INT32_MIN);
		p.axes.Put<int32_t>(3).Put<int32_t>(4).Put<int32_t>(MOR::nInvalidZ);
		ASSERT_EQ(Load(OneEntityFile(p)), nullptr);
		const auto& axes = GetEntityTables().m_spotAxes;
		EXPECT_EQ(axes.at(0), (MOR::Point{0, 0, 4096}));
		EXPECT_NEAR(axes.at(1).x, 2458, 1);
		EXPECT_NEAR(axes.at(1).y, 3277, 1);
		EXPECT_EQ(axes.at(1).z, MOR::nInvalidZ);
	}
}

// Each damage fails with its text, and the registry keeps what it had.
TEST_F(EntityFile, DamagedFilesFailWithTheirTextAndLeaveTheRegistryAsItWas)
{
	struct Case {
		const char* name;
		const char* error;
		std::string file;
	};
	std::vector<Case> cases;
	// Damages the live samples in memory and writes them. Writing succeeds all the same, so the
	// bad value reaches the file and it is left to loading to refuse it.
	auto damaged = [&](const char* name, const char* error, auto damage) {
		fuzz::BuildSampleEntities();
		damage(*Find("Crate"), *Find("Unit"), *Find("Child"), GetEntityTables());
		cases.push_back({name, error, Written()});
	};
	auto spelled = [&](const char* name, const char* error, auto change) {
		FileParts p;
		change(p);
		cases.push_back({name, error, OneEntityFile(p)});
	};

	std::string sample = fuzz::SampleEntityFile();
	cases.push_back({"wrong magic", "StreamMagic", "mtnX" + sample.substr(4)});
	cases.push_back({"cut inside a record", "End of stream", sample.substr(0, sample.size() - 30)});
	spelled("four parents", "Invalid Format", [](FileParts& p) { p.numParents = 4; });
	spelled("negative own states", "Invalid Format", [](FileParts& p) { p.numOwnStates = -1; });
	spelled("a negative LOD count", "Invalid Format", [](FileParts& p) { p.numLods = -1; });
	spelled("a state where an entity belongs", "Invalid Format", [](FileParts& p) {
		// State is a class that the reader knows, so the lookup by ID succeeds and the failure
		// comes from finding something other than an entity. An ID without a class has a text of
		// its own, in the next case.
		p.entityRef = Bytes().Put(Entity::State::PersistID).Add(StateRecord(p));
	});
	spelled("an unknown class", "No such persistent class with PID 2054847098 (0x7a7a7a7a).", [](FileParts& p) { p.entityRef = Bytes().Put(MOR::FourCC("zzzz")); });
	spelled("a back-reference past the table", "Persist Error",
		[](FileParts& p) { p.entityRef = Bytes().Put(MOR::kPidEscape).Put<uint32_t>(9); });
	spelled("a StrID number past the table", "Persist Error",
		[](FileParts& p) { p.entityRef = Bytes().Put(Entity::PersistID).Put<uint8_t>(1).Put<uint32_t>(9); });
	// 0x10000000 vertices of 12 bytes would need 3 GiB. The expected text is not "End of stream":
	// the count itself is refused, rather than the reading that runs out of data.
	spelled("more vertices than bytes", "Invalid Format", [](FileParts& p) {
		p.colliders = Bytes().Put<uint32_t>(1).Put<uint32_t>(2).Put<uint8_t>(0).Put<uint32_t>(VEX::ckMesh);
		p.colliders.Zeros(32).Put<uint32_t>(0x10000000);
	});
	// One vertex allows only index 0, so the last of the indices 0, 0, 1 is the first invalid
	// value.
	spelled("a mesh collider index past its vertices", "Invalid Format", [](FileParts& p) {
		p.colliders = Bytes().Put<uint32_t>(1).Put<uint32_t>(2).Put<uint8_t>(0).Put<uint32_t>(VEX::ckMesh);
		p.colliders.Zeros(32).Put<uint32_t>(1).Zeros(12).Put<uint32_t>(3).Put<uint16_t>(0).Put<uint16_t>(0).Put<uint16_t>(1);
		p.colliders.Put<uint32_t>(0);
	});
	damaged("a triangle index past the vertices", "Invalid Format",
		[](Entity& crate, Entity&, Entity&, VEX::EntityTables&) { crate.m_indices8[4] = 8; });
	for (const size_t at : {size_t(123), size_t(299)}) // among the first 296, and after
		damaged("a 16-bit triangle index past the vertices", "Invalid Format",
			[at](Entity& crate, Entity&, Entity&, VEX::EntityTables&) {
				crate.m_indices8.clear();
				crate.m_indices16.assign(300, 7);
				crate.m_indices16[at] = 8;
			});
	damaged("a surface past the triangles", "Invalid Format",
		[](Entity& crate, Entity&, Entity&, VEX::EntityTables&) { crate.m_surfaces[1].m_numTriangles = 3; });
	damaged("a surface type past the last", "Invalid Format",
		[](Entity& crate, Entity&, Entity&, VEX::EntityTables&) { crate.m_surfaces[1].m_type = 11; });
	damaged("a mesh's surfaces past the records", "Invalid Format",
		[](Entity& crate, Entity&, Entity&, VEX::EntityTables&) { crate.m_meshes[0].m_numSurfaces = 3; });
	damaged("a state's mesh past the meshes", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_states[1].m_mesh = 1; });
	damaged("a state map slot past the parents", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_stateMap[2] = -1; });
	damaged("a state map entry past the states", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_stateMap[2] = 3; });
	damaged("spots past the entity's", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_states[0].m_spotEnd = 4; });
	damaged("a spot range past the entity's spots", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_states[1].m_spotRanges[1] = 9u << 16; });
	damaged("a spot name past the table", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_spots[0].m_name = 3; });
	// The matrix number sits above the low ten bits, so 2 << 10 asks for matrix 2, past the end of
	// the table.
	damaged("a spot matrix past the table", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_spots[0].m_scaleMatrix = 2u << 10; });
	damaged("a static spot past the spots", "Invalid Format",
		[](Entity&, Entity& unit, Entity&, VEX::EntityTables&) { unit.m_spots[0].m_static = 3; });
	damaged("more valid spot types than types", "Invalid Format",
		[](Entity&, Entity&, Entity&, VEX::EntityTables& t) { t.m_spotTypeCount = 3; });
	// Child already has Unit as a parent. Making Child a parent of Unit closes a loop of two,
	// which a walk up the parents would not leave.
	damaged("an entity that is its own grandparent", "Invalid Format",
		[](Entity&, Entity& unit, Entity& child, VEX::EntityTables&) { unit.m_parents[1].m_entity = &child; });

	// The files are all built first, because building them changes the registry. Every round then
	// starts from fresh samples, and the same Unit pointer afterwards shows that the failed load
	// did not replace the entity.
	for (const Case& c : cases) {
		fuzz::BuildSampleEntities();
		Entity* const unit = Find("Unit");
		EXPECT_STREQ(Load(c.file), c.error) << c.name;
		EXPECT_EQ(Find("Unit"), unit) << c.name;
		EXPECT_EQ(GetEntityTables().m_stateNames.size(), 3u) << c.name;
	}
}

// An entity whose one mesh has a mesh collider over the bumpy sphere of k
// rings.
Entity* SphereEntity(const std::string& name, int k)
{
	auto* e = new Entity;
	e->m_name = MOR::StrID(name.c_str());
	e->m_meshes.emplace_back();
	Entity::ColliderData collider = fuzz::SampleCollider(VEX::ckMesh, 0x2);
	MOR::RCPtr<VEX::TriangleTree> tree = test::MakeTree(test::BumpySphere(k));
	// The sample collider's own tree has to be let go before its pointer is overwritten. AddRef
	// then takes a count for the raw pointer, because the local tree gives up its own when the
	// function ends.
	collider.m_desc.ReleaseTree();
	collider.m_desc.tree = tree.get();
	tree->AddRef();
	e->m_meshes[0].m_colliders = {collider};
	// m_detachedStates owns the default state and m_defaultState only points to it; the unique_ptr
	// keeps its address fixed if the vector grows.
	e->m_detachedStates.push_back(std::make_unique<Entity::State>());
	e->m_defaultState = e->m_detachedStates.back().get();
	e->m_states = {fuzz::SampleState("idle", "sphere", 0)};
	e->m_numOwnStates = e->m_numStates = 1;
	e->m_stateMapSize = 3;
	e->m_singleIdleState = 1;
	return e;
}

// The bytes of what a tree's build lays out (its arrays without padding).
std::string TreeLayout(const VEX::TriangleTree& tree)
{
	std::string out;
	// The bar marks where an array ends, so bytes that move from one array to the next still
	// change the result. sizeof does not evaluate v[0], so an empty array is fine.
	auto add = [&](const auto& v) {
		out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
		out += '|';
	};
	add(tree.m_vertices), add(tree.m_triangles), add(tree.m_runBoxes), add(tree.m_groupBoxes);
	add(tree.m_bandBoxes), add(tree.m_runWalkNode), add(tree.m_walkParent), add(tree.m_columnStart);
	out += std::to_string(tree.m_depth) + "|" + std::to_string(tree.m_topology) + "|" +
		std::to_string(tree.m_walk.size()) + "|" + std::to_string(tree.m_columnList.size());
	return out;
}

// Sets the IO workers for a test, and back after it.
struct EntityReadWorkers {
	// The member is initialised ahead of the constructor body, so it holds the count from before
	// the change. The destructor restores it also when an ASSERT leaves the test early.
	explicit EntityReadWorkers(int32_t count) : before(MOR::IOTasks.ThreadCount()) { MOR::IOTasks.SetThreadCount(count, 0x80000); }
	~EntityReadWorkers() { MOR::IOTasks.SetThreadCount(before, 0x80000); }
	int32_t before;
};

// With workers the read queues its trees' builds in batches; the trees, the
// errors and the registry left by a failure are those of the read without.
TEST_F(EntityFile, TreesBuiltOnTheIOWorkersAreTheTreesBuiltInline)
{
	constexpr int kSpheres = 40; // about 12,000 triangles: several batches
	auto name = [](int i) { return "Sphere" + std::to_string(i); };
	fuzz::BuildSampleEntities();
	for (int i = 0; i < kSpheres; ++i)
		VEX::AddEntity(MOR::StrID(name(i).c_str()), SphereEntity(name(i), 3 + i % 10));
	const std::string file = Written();
	// One sphere with an index past its vertices, which only
	// the reader's check of the mesh refuses.
	VEX::TriangleTree* last = Find(name(kSpheres - 1).c_str())->m_meshes[0].m_colliders[0].m_desc.GetTriangleTree();
	last->m_triangles.back().v[2] = uint16_t(last->m_vertices.size());
	const std::string badIndex = Written();
	auto layouts = [&] {
		std::vector<std::string> out;
		for (int i = 0; i < kSpheres; ++i)
			out.push_back(TreeLayout(*Find(name(i).c_str())->m_meshes[0].m_colliders[0].m_desc.GetTriangleTree()));
		return out;
	};

	ASSERT_EQ(Load(file), nullptr);
	const std::vector<std::string> inline_ = layouts();
	for (const int32_t workers : {1, 2}) {
		EntityReadWorkers set(workers);
		ASSERT_EQ(Load(file), nullptr) << workers;
		EXPECT_EQ(layouts(), inline_) << workers;
		EXPECT_EQ(Written(), file) << workers;
		// Taken after the good load, so that the two failing loads can be shown to leave both the
		// object and its tree in place.
		Entity* const sphere = Find("Sphere0");
		EXPECT_STREQ(Load(badIndex), "Invalid Format") << workers;
		EXPECT_STREQ(Load(file.substr(0, file.size() - 30)), "End of stream") << workers;
		EXPECT_EQ(Find("Sphere0"), sphere) << workers;
		EXPECT_EQ(layouts(), inline_) << workers;
	}
}

// The same exercise as the fuzz target, on damage at every stride.
TEST_F(EntityFile, DamagedSamplesAreRefusedOrAnswerEveryQuery)
{
	const std::string& sample = fuzz::SampleEntityFile();
	std::vector<std::string> inputs = {"", "x", sample, sample.substr(0, 12)};
	// Starts behind the eight header bytes. A stride of 7 moves by one against 4-byte fields at
	// every step, so all four byte positions of such fields are hit.
	for (size_t at = 8; at < sample.size(); at += 7)
		for (char value : {'\x00', '\x7F', '\xFF'}) {
			// An input that starts with 2 names a place in the sample, in three bytes with the
			// lowest first, and the new byte. Place 302 with the value 0x7F is 02 2E 01 00 7F.
			std::string input(1, '\x02'); // the sample with one byte replaced
			input += char(at), input += char(at >> 8), input += char(at >> 16), input += value;
			inputs.push_back(input);
		}
	for (const std::string& input : inputs)
		fuzz::ExerciseEntityFile(reinterpret_cast<const uint8_t*>(input.data()), input.size());
	SUCCEED();
}

} // namespace

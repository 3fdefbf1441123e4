/*
 * Writes objects, handles and single component records to a stream in memory and reads them back,
 * checking the values and, in one test, the exact bytes. MemoryStream pairs a writer and a reader
 * over one block: write everything first, then call Reader, which finishes the writer. A reference
 * starts with a tag: 0 for null, 1 for an index into a table that objects and names share, 2 for a
 * new record that follows. An object read from a stream is in no cell, so ReadOne or the test
 * inserts it into the map, whose teardown frees it.
 */
#include "VEX/objects/geObjectPersist.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "MOR/streams/crBlock.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace VEX {
extern LuaInt DontPersistGameFlags;
}

namespace {

using namespace VEX;

// Streams over memory, written at a version and read back.
struct MemoryStream {
	// The version can be set so that a test may write records in an older layout. A constructor
	// cannot use the ASSERT macros, which return from the function, hence EXPECT.
	explicit MemoryStream(uint16_t version = kSaveGameVersion)
	{
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("test"), version, 0x1000, 0), nullptr);
	}
	// Finishes the writer before it opens the reader on the same block, so call it once, after the
	// last write. The reference is good for as long as this MemoryStream lives.
	MOR::PersistReadStream& Reader()
	{
		EXPECT_EQ(out->Finish(), nullptr);
		EXPECT_EQ(MOR::OpenPersistRead(in, block, MOR::FourCC("test"), 0x1000, 0), nullptr);
		return *in;
	}
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> out;
	MOR::RCPtr<MOR::PersistReadStream> in;
};

class ObjectPersistTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		thing = MakeClass("PersistThing");
		EntityTables& tables = GetEntityTables();
		// After the swap the tables hold the two test names, idle as state 0 and stand as state 1,
		// and m_stateNames holds the previous ones for TearDown to put back. The index is built
		// from the names, so it is cleared whenever they change.
		m_stateNames = {MOR::StrID("idle"), MOR::StrID("stand")};
		std::swap(m_stateNames, tables.m_stateNames);
		tables.m_stateIndex.Clear();
	}
	void TearDown() override
	{
		// A global setting, reset so that a mask set by one test does not drop flags in the next.
		DontPersistGameFlags.m_value = 0;
		ObjectMapTest::TearDown();
		std::swap(m_stateNames, GetEntityTables().m_stateNames);
		GetEntityTables().m_stateIndex.Clear();
	}

	GameObject* New(const MOR::Point& pos, uint32_t mask = 0)
	{
		GameObject* object = GameObject::Create(thing, pos, mask);
		EXPECT_NE(object, nullptr);
		return object;
	}
	// Reads one reference; a new object is filed in the map, whose teardown
	// frees it.
	GameObject* ReadOne(MOR::PersistReadStream& in, const char** error = nullptr)
	{
		GameObject* object = nullptr;
		// May fail and still hand back an object: its record is allocated before the fields that
		// are refused. Such an object is filed below like a good one, so that it is freed as well.
		const char* failed = ReadObjectRef(in, object);
		if (error)
			*error = failed;
		else
			EXPECT_EQ(failed, nullptr);
		// A back reference gives the same pointer again, and inserting it twice would put it in
		// its cell twice.
		if (object && !m_filed.count(object)) {
			m_filed.insert(object);
			// The object is marked alive before it is inserted. Afterwards its flags are set back
			// to what was read, plus efAlive, so the insertion leaves no trace in them.
			const uint32_t flags = object->m_enumFlags;
			object->m_enumFlags |= efAlive;
			MapInsertObject(object);
			object->m_enumFlags = flags | efAlive;
		}
		return object;
	}

	// A new object's tag and the head of its record, of class PersistThing
	// at (1000, 1000), its components' records to follow. self stands for
	// the object in the writer's reference table, whose indices then match
	// the reader's.
	static void WriteRecordHead(MOR::PersistWriteStream& out, const void* self, uint32_t mask)
	{
		// Here -1 means that the address was not in the table yet. Each record therefore needs an
		// address of its own for self, or this check fails.
		ASSERT_EQ(out.FindOrAddObjectIndex(self), -1);
		// The order of the writes is the stored layout: tag, mask, class name, entity name, game
		// flags, enum flags, position, axis with angle, radius, collection, scale, SI modulation,
		// state name, colour, the low half of the state word and the marker.
		// ARecordsBytesKeepTheStoredLayout pins the same sequence.
		ASSERT_EQ(out.Write(uint8_t(2)), nullptr);
		ASSERT_EQ(out.Write(mask), nullptr);
		ASSERT_EQ(out.WriteStrID(MOR::StrID("PersistThing")), nullptr);
		ASSERT_EQ(out.WriteStrID(MOR::StrID::empty), nullptr);
		ASSERT_EQ(out.Write(uint64_t(0)), nullptr);
		ASSERT_EQ(out.Write(efAlive), nullptr);
		ASSERT_EQ(out.Write(MOR::Point{1000, 1000, 0}), nullptr);
		const int16_t orientation[4] = {0, 0, 4096, 0};
		ASSERT_EQ(out.Write(orientation), nullptr);
		ASSERT_EQ(out.Write(int32_t(0)), nullptr);
		ASSERT_EQ(out.Write(uint16_t(0)), nullptr);
		ASSERT_EQ(out.Write(uint16_t(100)), nullptr);
		ASSERT_EQ(out.Write(uint8_t(100)), nullptr);
		ASSERT_EQ(out.WriteStrID(MOR::StrID::empty), nullptr);
		ASSERT_EQ(out.Write(uint32_t(0x64000000)), nullptr);
		ASSERT_EQ(out.Write(uint16_t(0)), nullptr);
		ASSERT_EQ(out.Write(kObjectRecordMarker), nullptr);
	}

	uint16_t thing = 0;

private:
	std::set<GameObject*> m_filed;
	std::vector<MOR::StrID> m_stateNames;
};

TEST_F(ObjectPersistTest, HeaderFieldsRoundTripUnderTheRecordsRules)
{
	// Each case writes one object and states what may differ after the read. A solid shadow turns
	// the colour's top byte from 0x32 to 0xFF, an object on the terrain loses its z, and a flag in
	// the dontPersist mask is dropped while the others stay.
	struct Case {
		const char* name;
		uint64_t flags;
		uint32_t color;
		MOR::Point pos;
		int64_t dontPersist;
		uint32_t state;
		// Expected after the read.
		uint64_t flagsRead;
		uint32_t colorRead;
		int32_t zRead;
	} cases[] = {
		{"plain", Gof(30) | Gof(45), 0x32112233, {1000, 2000, 300}, 0, 0, Gof(30) | Gof(45), 0x32112233, 300},
		{"solid shadow is opaque", gofSolidShadow, 0x32112233, {1000, 2000, 300}, 0, 0, gofSolidShadow, 0xFF112233, 300},
		{"on terrain reads the ground", gofOnTerrain, 0x64000000, {1000, 2000, 300}, 0, 0, gofOnTerrain, 0x64000000,
		 MOR::nInvalidZ},
		{"masked flags read 0", Gof(30) | Gof(45), 0x64000000, {1000, 2000, 300}, int64_t(Gof(45)), 0, Gof(30),
		 0x64000000, 300},
		{"no state", 0, 0x64000000, {1000, 2000, 300}, 0, InvalidState, 0, 0x64000000, 300},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		GameObject* object = New(c.pos, 1u << ComponentBit::Attach);
		object->m_gameFlags = c.flags;
		object->m_color = c.color;
		// Three values share the word: the collection index in the low 12 bits, the scale from bit
		// 12 and the SI modulation from bit 22. They are read back below as 17, 150 and 90.
		object->m_collectionWord = 17 | 150u << 12 | 90u << 22;
		// Overwrites the whole word, so it has to come before SetStateField, which puts the state
		// in the upper part and leaves these low 16 bits alone.
		object->m_stateWord = 0xBEEF;
		object->SetStateField(c.state);
		object->m_axis[0] = 0, object->m_axis[1] = 4096, object->m_axis[2] = 0;
		object->m_angle = 5400;
		object->m_radius = 1234;
		DontPersistGameFlags.m_value = c.dontPersist;
		MemoryStream stream;
		ASSERT_EQ(WriteObjectRef(*stream.out, object), nullptr);
		GameObject* read = ReadOne(stream.Reader());
		ASSERT_NE(read, nullptr);
		EXPECT_EQ(read->m_classIndex, thing);
		// The two dirty flags are left out of the comparison, as they are not part of what the
		// case expects.
		EXPECT_EQ(read->m_gameFlags & ~(gofDirtyTransform | gofDirtyVisuals), c.flagsRead);
		EXPECT_EQ(read->m_color, c.colorRead);
		EXPECT_EQ(read->m_pos, (MOR::Point{c.pos.x, c.pos.y, c.zRead}));
		EXPECT_EQ(read->GetCollectionIndex(), 17u);
		EXPECT_EQ(read->GetScale(), 150u);
		EXPECT_EQ(read->GetComponentAttach()->m_cachedScale, 150) << "a lone object's attach scale is its own";
		EXPECT_EQ(read->GetSIModulation(), 90u);
		EXPECT_EQ(read->GetState(), c.state);
		EXPECT_EQ(read->m_stateWord & 0xFFFF, 0xBEEFu);
		EXPECT_EQ(read->GetStoredAxis(), (MOR::Point{0, 4096, 0}));
		EXPECT_EQ(read->m_angle, 5400);
		EXPECT_EQ(read->m_radius, 1234);
		// The link to the render object is not restored: an object that was read starts without
		// one.
		EXPECT_EQ(read->GetRenderObject(), 0u);
	}
}

// The record's bytes are what saved files hold: each field at its place, so
// a reordered or resized field shows here even when writer and reader agree.
TEST_F(ObjectPersistTest, ARecordsBytesKeepTheStoredLayout)
{
	GameObject* object = New({1000, 2000, 300}, 1u << ComponentBit::Interpolation);
	object->m_gameFlags = Gof(30);
	object->m_color = 0x32112233;
	object->m_collectionWord = 17 | 150u << 12 | 90u << 22;
	// Replaces the low half alone, unlike the plain assignment in the test above.
	object->m_stateWord = (object->m_stateWord & 0xFFFF0000u) | 0xBEEF;
	object->SetStateField(1);
	object->m_axis[0] = 1, object->m_axis[1] = 2, object->m_axis[2] = 3;
	object->m_angle = 5400;
	object->m_radius = 1234;
	using I = ComponentInterpolation;
	I* in = object->GetComponentInterpolation();
	const int32_t now = object->GetObjectTime();
	in->m_fromPos = {-1, -2, -3};
	in->m_fromAxis[0] = 4, in->m_fromAxis[1] = 5, in->m_fromAxis[2] = 6;
	in->m_fromAngle = 7;
	in->m_fromColor = 0x0A0B0C0D;
	in->m_fromColorExt[0] = 0xE1, in->m_fromColorExt[1] = 0xE2;
	in->m_fromScale = 0x1516;
	// Each channel gets its own start and duration, so two channels written in the wrong order
	// would show. The starts are not before now, so no transition has ended yet. One that has
	// ended would not be kept, as SoundsAndTransitionsKeepWhatStillMatters shows.
	for (int c = 0; c < I::Channels; ++c) {
		in->m_start[c] = now + 10 * c;
		in->m_duration[c] = 1000 + c;
	}

	std::vector<uint8_t> expected;
	// Appends the value's bytes as they lie in memory. The type of the argument decides how many,
	// so the calls below spell it out with a cast or a typed loop variable.
	auto put = [&](auto value) {
		const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
		expected.insert(expected.end(), bytes, bytes + sizeof value);
	};
	// A new name is tag 2, a 32-bit length and the characters without a terminator: "stand" gives
	// 2, then 5, 0, 0, 0, then its five letters.
	auto putName = [&](const char* text) {
		put(uint8_t(2));
		put(uint32_t(std::strlen(text)));
		expected.insert(expected.end(), text, text + std::strlen(text));
	};
	put(uint8_t(2));
	put(uint32_t(1u << ComponentBit::Interpolation));
	putName("PersistThing");
	put(uint8_t(0)); // the class's own entity
	put(uint64_t(Gof(30)));
	put(uint32_t(object->m_enumFlags));
	put(MOR::Point{1000, 2000, 300});
	// The axis and the angle, two bytes each. The typed loop variable turns the int literals into
	// 16-bit values.
	for (int16_t v : {1, 2, 3, 5400})
		put(v);
	put(int32_t(1234));
	put(uint16_t(17));
	put(uint16_t(150));
	put(uint8_t(90));
	// The state is stored by its name and not by its number: state 1 is "stand" in the fixture's
	// table.
	putName("stand");
	put(uint32_t(0x32112233));
	put(uint16_t(0xBEEF));
	// The marker between the header and the component records. It is spelled out here, so that a
	// change of kObjectRecordMarker fails the test.
	put(uint32_t(0x80808080));
	put(MOR::Point{-1, -2, -3});
	for (int16_t v : {4, 5, 6, 7})
		put(v);
	// The stored order is not that of the channels. Colour and opacity come first as pairs of
	// start and duration, then position, angle and axis with their starts together and their
	// durations together, and scale comes last.
	for (int c : {I::Color, I::Opacity}) {
		put(in->m_start[c]);
		put(in->m_duration[c]);
	}
	put(uint32_t(0x0A0B0C0D));
	put(uint8_t(0xE1));
	put(uint8_t(0xE2));
	for (int c : {I::Pos, I::Angle, I::Axis})
		put(in->m_start[c]);
	for (int c : {I::Pos, I::Angle, I::Axis})
		put(in->m_duration[c]);
	put(uint16_t(0x1516));
	put(in->m_start[I::Scale]);
	put(in->m_duration[I::Scale]);
	// Written again: tag 1 and the table index.
	for (uint8_t b : {1, 0, 0, 0, 0})
		put(b);

	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> out;
	// With the raw tag the block holds just the bytes that were written, which is why it can be
	// compared as a whole.
	ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, kSaveGameVersion, 0x1000, 0), nullptr);
	ASSERT_EQ(WriteObjectRef(*out, object), nullptr);
	ASSERT_EQ(WriteObjectRef(*out, object), nullptr);
	ASSERT_EQ(out->Finish(), nullptr);
	const auto* written = static_cast<const uint8_t*>(block->GetPtr());
	EXPECT_EQ(std::vector<uint8_t>(written, written + block->GetSize()), expected);
}

TEST_F(ObjectPersistTest, ReferencesWriteEachObjectOnceAndReadDamageAsNullOrAnError)
{
	GameObject* a = New({1000, 1000, 0});
	GameObject* b = New({2000, 1000, 0});
	{
		MemoryStream stream;
		// The cast gives the null the same type as the others. A braced list of mixed types could
		// not be deduced by the loop.
		for (GameObject* object : {a, b, a, static_cast<GameObject*>(nullptr)})
			ASSERT_EQ(WriteObjectRef(*stream.out, object), nullptr);
		MOR::PersistReadStream& in = stream.Reader();
		GameObject* first = ReadOne(in);
		GameObject* second = ReadOne(in);
		EXPECT_NE(first, second);
		EXPECT_EQ(ReadOne(in), first); // the third reference is tag 1, index 0
		EXPECT_EQ(ReadOne(in), nullptr);
	}

	// An object's record as written, with the value put over the bytes at
	// offset from the first match of pattern.
	auto damaged = [&](GameObject* object, std::vector<uint8_t> pattern, int offset, auto value) {
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
		MOR::RCPtr<MOR::PersistWriteStream> out;
		EXPECT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, kSaveGameVersion, 0x1000, 0), nullptr);
		EXPECT_EQ(WriteObjectRef(*out, object), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
		const auto* written = static_cast<const uint8_t*>(block->GetPtr());
		std::vector<uint8_t> bytes(written, written + block->GetSize());
		const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
		EXPECT_NE(at, bytes.end());
		// A pattern that is not found has failed the check above already. Writing through the end
		// iterator would then damage memory.
		if (at != bytes.end())
			std::memcpy(&*at + offset, &value, sizeof value);
		return bytes;
	};
	GameObject* sounding = New({0, 0, 0}, 1u << ComponentBit::Sound);
	char soundName[] = "boomsound";
	// Points at a local array, so it must be set to null again before the function ends. The map's
	// teardown comes later and would find a dangling name.
	sounding->GetComponentSound()->m_name = soundName; // not owned
	GameObject* animated = New({0, 0, 0}, 1u << ComponentBit::Anim);
	// Values chosen so that they can be found in the bytes: 0x1357 and 0x2468 are stored as 57 13
	// 68 24, the pattern used in the easing case.
	animated->GetComponentAnim()->m_main.m_weight = 0x1357;
	animated->GetComponentAnim()->m_main.m_weightDelta = 0x2468;
	GameObject* walking = New({0, 0, 0}, 1u << ComponentBit::Path);
	// One point with equal coordinates. 0x0A0B0C0D is stored lowest byte first as 13, 12, 11, 10,
	// so the pattern repeats that three times.
	walking->GetComponentPath()->m_dests = {{0x0A0B0C0D, 0x0A0B0C0D, 0x0A0B0C0D}};
	const std::vector<uint8_t> destination = {13, 12, 11, 10, 13, 12, 11, 10, 13, 12, 11, 10};

	// In the short cases the bytes after tag 2 are the mask, lowest first: 0, 4 sets bit 10 and 0,
	// 0x40 sets bit 14. "Cut short" has three of the mask's four bytes. An index that is not in
	// the table is no error and reads as null.
	struct Case {
		const char* name;
		std::vector<uint8_t> bytes;
		const char* error;
		bool allocates; // the object's record, before its fields are refused
	} cases[] = {
		{"index past the list", {1, 99, 0, 0, 0}, nullptr, false},
		{"unknown tag", {3}, "Invalid Format", false},
		{"mask bit 10", {2, 0, 4, 0, 0}, "Invalid Format", false},
		{"mask bit 14", {2, 0, 0x40, 0, 0}, "Invalid Format", false},
		{"cut short", {2, 0, 0, 0}, "End of stream", false},
		// Without their checks these would allocate gigabytes.
		{"sound name past the longest", damaged(sounding, {'b', 'o', 'o', 'm'}, -4, uint32_t(2147348479)),
		 "Invalid Format", true},
		{"point count past the stream", damaged(walking, destination, -4, uint32_t(0xFFFFFFFF)), "Invalid Format",
		 true},
		{"easing past the table", damaged(animated, {0x57, 0x13, 0x68, 0x24}, 4, int16_t(29)), "Invalid Format",
		 true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		MemoryStream stream;
		ASSERT_EQ(stream.out->WriteBytes(c.bytes.data(), c.bytes.size()), nullptr);
		const char* error = nullptr;
		EXPECT_EQ(ReadOne(stream.Reader(), &error) != nullptr, c.allocates);
		EXPECT_STREQ(error, c.error);
	}
	sounding->GetComponentSound()->m_name = nullptr;

	MemoryStream stream;
	// An object that is not alive cannot be written. The flag is set again afterwards, so that the
	// map's teardown finds the object as it was.
	b->m_enumFlags &= ~efAlive;
	EXPECT_STREQ(WriteObjectRef(*stream.out, b), "Trying to persist an invalid object!");
	b->m_enumFlags |= efAlive;
}

TEST_F(ObjectPersistTest, AnObjectOfAMissingClassReadsAsTheStandInClass)
{
	const uint16_t standIn = MakeClass("UnpersistedMissingClass");
	GameObject* object = New({1000, 1000, 0});
	// The index is 0 just while the object is written and is put back afterwards, because the
	// original stays in the map and needs its class.
	object->m_classIndex = 0; // its class is gone
	object->m_radius = 77;
	MemoryStream stream;
	ASSERT_EQ(WriteObjectRef(*stream.out, object), nullptr);
	object->m_classIndex = thing;
	GameObject* read = ReadOne(stream.Reader());
	ASSERT_NE(read, nullptr);
	// The reader puts the object in the class named UnpersistedMissingClass, which therefore has
	// to exist, and keeps the other fields: the radius of 77 survives.
	EXPECT_EQ(read->m_classIndex, standIn);
	EXPECT_EQ(read->m_radius, 77);
}

TEST_F(ObjectPersistTest, HandlesPersistTheirLiveObjectOnly)
{
	GameObject* object = New({1000, 1000, 0});
	ObjectHandle handle = HandleRegistry::Instance().Acquire(object);
	MemoryStream stream;
	ASSERT_EQ(WriteObjectHandle(*stream.out, handle.Record()), nullptr);
	// The handle's record still exists at this point, so the writer has to look at efAlive. The
	// dead object is written as nothing and reads back as record 0.
	object->m_enumFlags &= ~efAlive; // destroyed, not released yet
	ASSERT_EQ(WriteObjectHandle(*stream.out, handle.Record()), nullptr);
	object->m_enumFlags |= efAlive;
	MOR::PersistReadStream& in = stream.Reader();
	ObjectHandle live, dead;
	ASSERT_EQ(ReadObjectHandle(in, live), nullptr);
	ASSERT_EQ(ReadObjectHandle(in, dead), nullptr);
	ASSERT_NE(live.Get(), nullptr);
	EXPECT_EQ(live.Get()->m_classIndex, thing);
	EXPECT_EQ(dead.Record(), 0u);
	// This object came through ReadObjectHandle and not through ReadOne, so the test files it in
	// the map itself to have it freed.
	MapInsertObject(live.Get());
}

TEST_F(ObjectPersistTest, AttachLinksSurviveAndALoopingSiblingChainIsRefused)
{
	constexpr uint32_t kAttach = 1u << ComponentBit::Attach;
	GameObject* parent = New({1000, 1000, 0}, kAttach);
	GameObject* first = New({1000, 1000, 0}, kAttach);
	GameObject* second = New({1000, 1000, 0}, kAttach);
	Attach(parent, {first, second});
	// Both offsets are given after the attaching. The first child's must come back from its own
	// block, where index 1 is the y value of 20.
	parent->SetAttachOffset({0, 0, 0});
	first->SetAttachOffset({10, 20, 30});
	MemoryStream stream;
	// One reference to the parent writes the whole tree. On the way back ReadOne files the parent
	// alone, so the children are inserted below.
	ASSERT_EQ(WriteObjectRef(*stream.out, parent), nullptr);
	MOR::PersistReadStream& in = stream.Reader();
	GameObject* read = ReadOne(in);
	ASSERT_NE(read, nullptr);
	std::vector<GameObject*> children;
	read->ForEachChild([&](GameObject* child) { children.push_back(child); });
	ASSERT_EQ(children.size(), 2u);
	for (GameObject* child : children) {
		EXPECT_EQ(child->GetParent(), read);
		MapInsertObject(child);
	}
	const auto* block = ObjectArena::FromOffset<AttachOffset>(children[0]->GetComponentAttach()->m_offsetBlock);
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block->m_offset[1], 20);

	// A chain of children that comes back to one it holds: a's only child b
	// names itself as its next sibling.
	MemoryStream looping;
	auto& out = *looping.out;
	// The addresses of these two chars give the writer's table one entry for a and one for b, in
	// step with the indices the reader counts.
	const char objects[2] = {};
	// Moves on to the next char with each call, which is why the lambda is mutable. It may be
	// called twice at most.
	auto header = [&, next = objects]() mutable { WriteRecordHead(out, next++, kAttach); };
	header();                                      // a, index 0; its class name is index 1
	ASSERT_EQ(out.Write(uint8_t(0)), nullptr);     // no parent
	header();                                      // first child b, index 2
	const uint8_t backToA[] = {1, 0, 0, 0, 0};
	ASSERT_EQ(out.WriteBytes(backToA, 5), nullptr); // b's parent
	ASSERT_EQ(out.Write(uint8_t(0)), nullptr);     // b has no child
	// An empty name, -1 as a 16-bit value, a second empty name and a 0 for no offset block: the
	// same sequence the next test writes field by field.
	const uint8_t noSpot[] = {0, 0xFF, 0xFF, 0, 0};
	ASSERT_EQ(out.WriteBytes(noSpot, 5), nullptr);
	// Tag 1 with index 2. The table holds a at 0, the class name at 1 and b at 2; b's class name
	// is a repeat and takes no new entry.
	const uint8_t loop[] = {1, 2, 0, 0, 0};
	ASSERT_EQ(out.WriteBytes(loop, 5), nullptr); // b's next sibling: b
	const char* error = nullptr;
	MOR::PersistReadStream& damaged = looping.Reader();
	// The result is not needed here, but ReadOne still files an object that was begun, so that it
	// is freed.
	ReadOne(damaged, &error);
	EXPECT_STREQ(error, "Invalid Format");
}

// An attach record's spot names come as new strings the first time and as
// back references after: records of both kinds, with and without an offset
// block, each read to its end and no further.
TEST_F(ObjectPersistTest, AttachRecordsReadWhetherTheirSpotNamesAreNewOrRepeated)
{
	constexpr uint32_t kAttach = 1u << ComponentBit::Attach;
	MemoryStream stream;
	auto& out = *stream.out;
	const struct {
		bool offset;
	} cases[] = {{true}, {true}, {false}, {true}};
	for (size_t i = 0; i < std::size(cases); ++i) {
		// The array elements' addresses serve as identities for the table. They differ for each
		// record, as WriteRecordHead requires.
		WriteRecordHead(out, &cases[i], kAttach);
		ASSERT_EQ(out.Write(uint8_t(0)), nullptr); // no parent
		ASSERT_EQ(out.Write(uint8_t(0)), nullptr); // no child
		ASSERT_EQ(out.WriteStrID(MOR::StrID("Origin")), nullptr);
		ASSERT_EQ(out.Write(int16_t(0)), nullptr);
		ASSERT_EQ(out.WriteStrID(MOR::StrID("Top")), nullptr);
		ASSERT_EQ(out.Write(uint8_t(cases[i].offset)), nullptr);
		// Nothing about a sibling follows: these records have no parent, and the next record's tag
		// comes right after.
		if (cases[i].offset) {
			// The loop index goes into x, so that a block read for the wrong record would be
			// noticed below.
			ASSERT_EQ(out.Write(AttachOffset{{int32_t(i), 20, 30}, {0, 0, 4096}, 0}), nullptr);
		}
	}
	// A null reference after the last record. If a record were read too far or not far enough,
	// this would not read as null with nothing remaining.
	ASSERT_EQ(out.Write(uint8_t(0)), nullptr);
	MOR::PersistReadStream& in = stream.Reader();
	for (size_t i = 0; i < std::size(cases); ++i) {
		GameObject* read = ReadOne(in);
		ASSERT_NE(read, nullptr) << i;
		const ComponentAttach* attach = read->GetComponentAttach();
		EXPECT_EQ(attach->m_spot, -1) << "no parent, no spot";
		const auto* block = ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock);
		ASSERT_EQ(block != nullptr, cases[i].offset) << i;
		if (block) {
			EXPECT_EQ(block->m_offset[0], int32_t(i));
		}
	}
	EXPECT_EQ(ReadOne(in), nullptr);
	EXPECT_EQ(in.Remaining(), 0u);
}

// The checks of a reference keep a few objects in an array and the rest in a
// set: a tree of more than fit the array (a wide level and a deep chain)
// reads back whole.
TEST_F(ObjectPersistTest, AReferenceOfManyAttachedObjectsReadsBackWhole)
{
	constexpr uint32_t kAttach = 1u << ComponentBit::Attach;
	// The root gets 20 plain children and then the head of a chain of 20, so 21 children on its
	// level and 41 objects in the reference.
	constexpr int kWide = 20, kDeep = 20;
	GameObject* root = New({1000, 1000, 0}, kAttach);
	GameObject* below = root;
	for (int i = 0; i < kWide; ++i)
		Attach(root, {New({1000, 1000, 0}, kAttach)});
	for (int i = 0; i < kDeep; ++i) {
		GameObject* child = New({1000, 1000, 0}, kAttach);
		Attach(below, {child});
		below = child;
	}
	MemoryStream stream;
	ASSERT_EQ(WriteObjectRef(*stream.out, root), nullptr);
	GameObject* read = ReadOne(stream.Reader());
	ASSERT_NE(read, nullptr);
	std::vector<GameObject*> level;
	read->ForEachChild([&](GameObject* child) { level.push_back(child); });
	ASSERT_EQ(level.size(), size_t(kWide + 1));
	for (GameObject* child : level) {
		EXPECT_EQ(child->GetParent(), read);
		MapInsertObject(child);
	}
	int depth = 0;
	// The chain's head was attached last, so it is at the back of the level. Each object in the
	// chain has one child at most, so next is that child, or null at the end, and the count comes
	// to 20.
	for (GameObject* o = level.back(); o; ++depth) {
		GameObject* next = nullptr;
		o->ForEachChild([&](GameObject* child) { next = child; });
		if (next) {
			EXPECT_EQ(next->GetParent(), o);
			// The chain's head was inserted with its level above, so only the objects below it are
			// inserted here.
			MapInsertObject(next);
		}
		o = next;
	}
	EXPECT_EQ(depth, kDeep);
}

TEST_F(ObjectPersistTest, ComponentRecordsOfOlderVersionsConvert)
{
	// A version-8 colorization colour of all ones.
	{
		MemoryStream stream(8);
		for (int i = 0; i < 3; ++i)
			ASSERT_EQ(stream.out->Write(uint32_t(0xFFFFFFFF)), nullptr);
		ASSERT_EQ(stream.out->Write(uint8_t(5)), nullptr);
		GameObject* object = New({0, 0, 0}, 1u << ComponentBit::ColorizationMaterial);
		auto* material = object->GetComponentColorizationMaterial();
		ASSERT_EQ(ComponentReader(ComponentBit::ColorizationMaterial)(stream.Reader(), material, object), nullptr);
		for (int i = 0; i < 3; ++i) {
			// The expected values fit fields of 7, 7, 7, 6 and 5 bits, 32 together, each moved up
			// to the top of its byte: 127 * 2 = 254, 63 * 4 = 252 and 31 * 8 = 248.
			EXPECT_EQ(std::vector<uint8_t>(material->m_colors[i], material->m_colors[i] + 4),
					  (std::vector<uint8_t>{254, 254, 254, 252}));
			EXPECT_EQ(material->m_metallic[i], 248);
		}
		EXPECT_EQ(material->m_modes & 7, 5);
	}

	// Animation channels: the targets take 8 references from version 21, 24
	// bytes in version 20, 12 before.
	struct Case {
		uint16_t version;
		size_t targetBytes;
	} cases[] = {{33, 0}, {21, 0}, {20, 24}, {19, 12}, {13, 12}};
	// Writes an animation record by hand as each version has it. A leading 32-bit value exists
	// from version 17, two 16-bit ones from 13 and the crossfade from 22. The versions sit on both
	// sides of the changes in the targets: 21, 20 and 19.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.version);
		MemoryStream stream(c.version);
		auto& out = *stream.out;
		if (c.version >= 17) {
			ASSERT_EQ(out.Write(int32_t(0)), nullptr);
		}
		ASSERT_EQ(out.Write(uint16_t(900)), nullptr);
		ASSERT_EQ(out.Write(int32_t(0)), nullptr);
		ASSERT_EQ(out.WriteStrID(MOR::StrID::empty), nullptr);
		for (int16_t v : {int16_t(0), int16_t(60), int16_t(0)})
			ASSERT_EQ(out.Write(v), nullptr);
		if (c.version >= 13) {
			ASSERT_EQ(out.Write(int16_t(3)), nullptr);
		}
		for (int32_t v : {0, 0})
			ASSERT_EQ(out.Write(v), nullptr);
		for (int16_t v : {int16_t(1000), int16_t(0)})
			ASSERT_EQ(out.Write(v), nullptr);
		if (c.version >= 13) {
			ASSERT_EQ(out.Write(int16_t(0)), nullptr);
		}
		for (int32_t v : {0, 0, 250})
			ASSERT_EQ(out.Write(v), nullptr);
		if (c.version >= 22) {
			ASSERT_EQ(out.Write(int32_t(99)), nullptr);
		}
		for (int i = 0; c.version >= 21 && i < 8; ++i)
			ASSERT_EQ(out.WriteObject(nullptr), nullptr);
		// Bytes the reader has to skip. Their filler is not zero, so a wrong count would spoil the
		// values read after them.
		const std::vector<uint8_t> skipped(c.targetBytes, 0xEE);
		ASSERT_EQ(out.WriteBytes(skipped.data(), skipped.size()), nullptr);
		ASSERT_EQ(out.Write(uint8_t(0)), nullptr);                // no extra channels
		ASSERT_EQ(out.Write(uint32_t(0x600DF00D)), nullptr); // what follows the record
		GameObject* object = New({0, 0, 0}, 1u << ComponentBit::Anim);
		auto* anim = object->GetComponentAnim();
		MOR::PersistReadStream& in = stream.Reader();
		ASSERT_EQ(ComponentReader(ComponentBit::Anim)(in, anim, object), nullptr);
		// The number behind the record is read right after it. It comes out whole only if the
		// reader consumed exactly what that version stores.
		uint32_t next = 0;
		ASSERT_EQ(in.Read(next), nullptr);
		EXPECT_EQ(next, 0x600DF00Du);
		EXPECT_EQ(anim->m_timeScale, 900);
		EXPECT_EQ(anim->m_main.m_weight, 60);
		EXPECT_EQ(anim->m_main.m_basePhase, 250);
		// Streams before version 22 do not hold the crossfade, so it takes the default of 200.
		EXPECT_EQ(anim->m_main.m_crossfade, c.version >= 22 ? 99 : 200);
	}
}

TEST_F(ObjectPersistTest, SoundsAndTransitionsKeepWhatStillMatters)
{
	// A missing bank is logged and read as none.
	{
		MemoryStream stream;
		auto& out = *stream.out;
		ASSERT_EQ(out.Write(uint8_t(3)), nullptr);
		// The array is stored with its own 32-bit count, so the four characters go in without a
		// terminator. The reader has to add one, as the name is compared as a C string below.
		ASSERT_EQ(out.WriteArray32("boom", 4), nullptr);
		ASSERT_EQ(out.Write(uint8_t(2)), nullptr);
		ASSERT_EQ(out.WriteArray32("NoSuchBank", 10), nullptr);
		for (int32_t v : {10, 20, 30, 800})
			ASSERT_EQ(out.Write(v), nullptr);
		ASSERT_EQ(out.Write(1.5f), nullptr);
		ASSERT_EQ(out.Write(uint32_t(0)), nullptr);
		GameObject* object = New({0, 0, 0}, 1u << ComponentBit::Sound);
		auto* sound = object->GetComponentSound();
		test::LogCapture log;
		ASSERT_EQ(ComponentReader(ComponentBit::Sound)(stream.Reader(), sound, object), nullptr);
		EXPECT_EQ(log.TakeLines(), "[Persist Error] Trying to load unexisting SoundBank NoSuchBank\n");
		EXPECT_EQ(sound->m_reference, nullptr);
		EXPECT_STREQ(sound->m_name, "boom");
		// The flags stay as stored even though the bank is missing. The name was allocated by the
		// reader, so the component has to own it.
		EXPECT_EQ(sound->m_flags, ComponentSound::kOwnsName | ComponentSound::kBankReference);
		EXPECT_EQ(sound->m_volume, 800);
	}

	// A position move that ended before the save reads back as none; one
	// still running keeps its record.
	GameObject* object = New({1000, 1000, 0}, 1u << ComponentBit::Interpolation);
	auto* in = object->GetComponentInterpolation();
	const int32_t now = object->GetObjectTime();
	in->m_fromPos = {5, 6, 7};
	// Started 500 ago and ran for 100, so it ended 400 before the save. The angle started 10 ago
	// with a duration of 1000 and has 990 left.
	in->m_start[ComponentInterpolation::Pos] = now - 500;
	in->m_duration[ComponentInterpolation::Pos] = 100;
	in->m_fromAngle = 300;
	in->m_start[ComponentInterpolation::Angle] = now - 10;
	in->m_duration[ComponentInterpolation::Angle] = 1000;
	MemoryStream stream;
	ASSERT_EQ(WriteObjectRef(*stream.out, object), nullptr);
	GameObject* read = ReadOne(stream.Reader());
	const auto* back = read->GetComponentInterpolation();
	// The start position is dropped together with the times, so nothing of the ended move comes
	// back.
	EXPECT_EQ(back->m_fromPos, (MOR::Point{0, 0, 0}));
	EXPECT_EQ(back->m_start[ComponentInterpolation::Pos], 0);
	EXPECT_EQ(back->m_duration[ComponentInterpolation::Pos], 0);
	EXPECT_EQ(back->m_fromAngle, 300);
	EXPECT_EQ(back->m_duration[ComponentInterpolation::Angle], 1000);
}

TEST_F(ObjectPersistTest, EveryComponentRoundTrips)
{
	// The mask holds every component but the Collider, so one record passes through all their
	// writers and readers in a row. A reader that takes a wrong number of bytes would upset those
	// after it.
	GameObject* object = New({3000, 3000, 0}, kComponentMaskAll & ~(1u << ComponentBit::Collider));
	object->GetComponentCustomData()->m_dwCustom[3] = 42;
	object->GetComponentPath()->m_path = {{1, 2, 3}, {4, 5, 6}};
	object->GetComponentExtraTransform()->m_skewY = -7;
	object->GetComponentCurvature()->m_arcAngle = 1234;
	object->GetComponentRandomMap()->m_flags = 9;
	object->GetComponentInstancing()->m_sphereRadius = 55;
	object->GetComponentVolume()->m_box = {{1, 2, 3}, {4, 5, 6}};
	object->GetComponentVolume()->m_reverbIndex = 3; // not saved
	MemoryStream stream;
	ASSERT_EQ(WriteObjectRef(*stream.out, object), nullptr);
	// The second write is just a back reference. It reads as the same object only if the reader
	// stands exactly at its tag.
	ASSERT_EQ(WriteObjectRef(*stream.out, object), nullptr);
	MOR::PersistReadStream& in = stream.Reader();
	GameObject* read = ReadOne(in);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(ReadOne(in), read); // every byte of the record was consumed
	EXPECT_EQ(read->m_componentMask, object->m_componentMask);
	// Components pack their fields: compare copies, not references to them.
	EXPECT_EQ(+read->GetComponentCustomData()->m_dwCustom[3], 42u);
	EXPECT_EQ(read->GetComponentPath()->m_path, object->GetComponentPath()->m_path);
	EXPECT_EQ(+read->GetComponentExtraTransform()->m_skewY, -7);
	EXPECT_EQ(+read->GetComponentCurvature()->m_arcAngle, 1234);
	EXPECT_EQ(+read->GetComponentRandomMap()->m_flags, 9);
	EXPECT_EQ(+read->GetComponentInstancing()->m_sphereRadius, 55);
	// The test sets the sphere's radius alone and not this flag, yet the object that was read has
	// its bounds marked as set.
	EXPECT_EQ(+read->GetComponentInstancing()->m_boundsSet, 1);
	EXPECT_EQ(read->GetComponentVolume()->m_box, (MOR::Box{{1, 2, 3}, {4, 5, 6}}));
	// The index was 3 when the object was written, so the 0 shows that it is left out of the
	// record and starts afresh.
	EXPECT_EQ(read->GetComponentVolume()->m_reverbIndex, 0);
}

} // namespace

namespace {

TEST_F(ObjectPersistTest, PathRecordRoundTripsAndOlderStreamsKeepTheGroundOffsets)
{
	const MOR::Point tunnel = MOR::InvalidPoint;
	// Version 14 is the last one without ground offsets, so the two runs differ just in that
	// field.
	for (const uint16_t version : {kSaveGameVersion, uint16_t(14)}) {
		SCOPED_TRACE(version);
		GameObject* object = New({0, 0, 0}, 1u << ComponentBit::Path);
		ComponentPath* path = object->GetComponentPath();
		path->m_flags = 3 | pfHasPath | pfWatched | pfmOrient;
		path->StoreResult(pfrFound | pfrQueued | pfrDone);
		path->m_start = {100, 200, MOR::nInvalidZ};
		path->m_restrictCentre = {7, 8, 9};
		path->m_restrictRadius = 5000;
		path->m_dests = {{900, 900, 0}};
		// Three real points with a tunnel marker among them. The marker has to survive in the list
		// but must not count for the box.
		path->m_path = {{900, 900, 0}, {500, 40, 0}, tunnel, {-30, 600, 0}};
		path->m_maxRange = 300, path->m_minRange = 100;
		path->m_moveAnim = 1, path->m_turnAnimNeg = 0;
		path->m_rotation = -600, path->m_stepLen = 700, path->m_speed = 2500, path->m_moveAnimSpeed = 900;
		path->m_nextStepTime = 1234, path->m_collisionRadius = 400, path->m_destlockRadius = 450;
		path->m_groundOrientOffsets[0] = {60, 70, 0};
		MemoryStream stream(version);
		// Calls the component's writer directly, so the stream holds no tag or object header and
		// the reader has to be called the same way.
		ASSERT_EQ(ComponentWriter(ComponentBit::Path)(*stream.out, path, object), nullptr);

		GameObject* read = New({0, 0, 0}, 1u << ComponentBit::Path);
		ComponentPath* back = read->GetComponentPath();
		ASSERT_EQ(ComponentReader(ComponentBit::Path)(stream.Reader(), back, read), nullptr);
		EXPECT_EQ(back->m_flags, path->m_flags); // watched again
		EXPECT_EQ(back->LoadResult(), pfrFound | pfrQueued | pfrDone);
		EXPECT_EQ(back->m_start, path->m_start);
		EXPECT_EQ(back->m_restrictCentre, path->m_restrictCentre);
		EXPECT_EQ(back->m_restrictRadius, 5000);
		EXPECT_EQ(back->m_dests, path->m_dests);
		EXPECT_EQ(back->m_path, path->m_path);
		EXPECT_EQ(std::vector<int32_t>({back->m_maxRange, back->m_minRange, back->m_rotation, back->m_stepLen,
										back->m_speed, back->m_moveAnimSpeed, back->m_nextStepTime,
										back->m_collisionRadius, back->m_destlockRadius}),
				  std::vector<int32_t>({300, 100, -600, 700, 2500, 900, 1234, 400, 450}));
		// Two of the four animations were set. The others must read as -1, which has to stay
		// distinct from the valid index 0.
		EXPECT_EQ(std::vector<int>({back->m_moveAnim, back->m_waitAnim, back->m_turnAnimNeg, back->m_turnAnimPos}),
				  std::vector<int>({1, -1, 0, -1}));
		// The box is not stored: re-registering rebuilds it, tunnel markers left out.
		EXPECT_EQ(back->m_pathBox.min, (MOR::Point{-30, 40, MOR::nInvalidZ}));
		EXPECT_EQ(back->m_pathBox.max, (MOR::Point{901, 901, MOR::nInvalidZ}));
		const MOR::Point offset = version >= 15 ? MOR::Point{60, 70, 0} : MOR::Point{0, 0, MOR::nInvalidZ};
		EXPECT_EQ(back->m_groundOrientOffsets[0], offset);
		// This entry was not set before the write, so it has the default at both versions.
		EXPECT_EQ(back->m_groundOrientOffsets[2], (MOR::Point{0, 0, MOR::nInvalidZ}));
	}
}

} // namespace

// Saved maps' objects: placing from argument lists, the two record forms and
// the object stream's reader.
#include "VEX/objects/luaGameObjectRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"
#include "tests/VEX/objects/objectStreamTestSupport.h"

namespace {

using namespace VEX;
namespace Bit = VEX::RecordBit;

// Each test builds objects or raw bytes, passes them through the text or binary record code and
// compares the objects that land on the map with what went in. The fixture supplies script
// classes, state names and a recording palette function, and swaps out the global flag tables and
// entity services that the readers consult, putting them back afterwards. Tests find results by
// position, so each case has its own spot or destroys its objects before the next read. The
// terrain fixture at the end adds a realm, whose size bounds where a stream may place things.
constexpr uint32_t cfFrameAnimation = 0x20000000;

// New objects get their class's entity at state 0.
class ClassEntities final : public IObjectEntities {
public:
	void SetUpEntity(GameObject* object, Entity* entity) override
	{
		// The object holds its entity as an arena offset and not as a pointer, so the conversion
		// has to happen here.
		object->m_entity = ObjectArena::ToOffset(entity);
		object->SetStateField(0);
	}
	int32_t GetEntityRadius(Entity*) override { return 0; }
	bool HasHeightSurfaces(GameObject*) override { return false; }
};

// Classes: Crate (plain), Painted (colorized, with an entity of a name),
// Colorized and EnvColorized (colorized, without entity) and Sparks
// (particles and frame animation). The persist flag tables start empty and
// unloaded. The
// state names are "idle" and "stand". GetColorsByColorizationPaletteName
// notes its calls in `calls` and answers `answer`.
class ObjectRecordTest : public test::ObjectScriptTest {
protected:
	// The globals are saved before they are replaced, since TearDown restores from those copies.
	// The base fixture comes first because the script state and the classes depend on it.
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		SetObjectEntities(&m_entities);
		crate = ScriptClass("Crate");
		painted = ScriptClass("Painted");
		Class(painted)->m_componentFlags |= 1u << ComponentBit::ColorizationMaterial;
		const test::Triangle t{{{-500, -500, 0}, {500, -500, 0}, {0, 500, 0}}};
		Entity* entity = KeepEntity(test::MakeEntity({{0, {t}}}));
		// The palette function is handed the entity's name, so this name is the first part of the
		// entries that tests look for in `calls`.
		entity->m_name = MOR::StrID("PaintedEntity");
		Class(painted)->m_entity = entity;
		colorized = ScriptClass("Colorized");
		Class(colorized)->m_componentFlags |= 1u << ComponentBit::ColorizationMaterial;
		env = ScriptClass("EnvColorized");
		Class(env)->m_componentFlags |= 1u << ComponentBit::ColorizationMaterial;
		sparks = ScriptClass("Sparks");
		Class(sparks)->m_classFlags |= cfParticles | cfFrameAnimation;
		Class(sparks)->m_componentFlags |= 1u << ComponentBit::CustomData;

		EntityTables& tables = GetEntityTables();
		// After the swap the global table holds the two test names and the member holds the names
		// that were there before. "idle" is state 0 and "stand" is state 1.
		m_stateNames = {MOR::StrID("idle"), MOR::StrID("stand")};
		std::swap(m_stateNames, tables.m_stateNames);
		// The index is derived from the names, so it would still answer for the old list if it
		// were not cleared after the swap.
		tables.m_stateIndex.Clear();
		m_loaded = PersistLuaFlagsLoaded.m_value;
		m_tables = g_PersistFlagTables;
		// Starting from empty tables and a false flag makes format 4 calls fall back to the
		// built-in tables unless a test fills these itself.
		RestorePersistFlagTables(false, nullptr, 0, nullptr, 0);

		for (const char* name : {"calls", "answer", "GetColorsByColorizationPaletteName", "FlagsLoaded"})
			Global(name);
		// Gives scripts the flag's value at the moment of the call, which is how a test can see
		// that the stream's tables are in force in the middle of a read.
		lua_register(L, "FlagsLoaded", [](lua_State* S) {
			lua_pushboolean(S, PersistLuaFlagsLoaded.m_value);
			return 1;
		});
		// The stub joins entity, palette and flag with "|" and returns the contents of `answer` as
		// separate values. An empty `answer` therefore returns nothing at all.
		ASSERT_EQ(test::RunIn(L, R"(
			calls, answer = {}, {}
			function GetColorsByColorizationPaletteName(entity, palette)
				calls[#calls + 1] = entity .. "|" .. palette .. "|" .. tostring(FlagsLoaded())
				return table.unpack(answer)
			end)"),
				  "");
	}
	// Undoes SetUp before the base fixture goes. The second swap returns the original state names,
	// and the entity services are unhooked because m_entities dies with the fixture.
	void TearDown() override
	{
		RestorePersistFlagTables(m_loaded, m_tables.game, m_tables.gameCount, m_tables.enums, m_tables.enumCount);
		std::swap(m_stateNames, GetEntityTables().m_stateNames);
		GetEntityTables().m_stateIndex.Clear();
		SetObjectEntities(nullptr);
		ObjectScriptTest::TearDown();
	}

	// The live objects whose stored x and y are these.
	static std::vector<GameObject*> At(int32_t x, int32_t y)
	{
		// The matches are collected before they are returned, so callers can destroy objects while
		// looping over the result without disturbing the cell's enumeration.
		std::vector<GameObject*> found;
		MapGetCell({x, y, MOR::nInvalidZ})->Enum(
			[&](GameObject* object) {
				// A cell can hold objects from other points, so the exact coordinates are
				// compared. Destroyed objects are skipped as well.
				if (object->m_pos.x == x && object->m_pos.y == y && object->IsAlive())
					found.push_back(object);
				return esContinue;
			},
			0, ~0u);
		return found;
	}
	// The one object placed at (x, y); fails the test when there is not one.
	static GameObject* One(int32_t x, int32_t y)
	{
		const std::vector<GameObject*> found = At(x, y);
		EXPECT_EQ(found.size(), 1u) << x << ", " << y;
		// Null stands for none as well as for several, so callers test the result before using it.
		return found.size() == 1 ? found[0] : nullptr;
	}

	// Reads the stream with an objects table, which gives the count placed.
	const char* Read(std::string_view stream, MOR::Point offset = ptInvalidPos, bool noClamp = false,
					 int* placed = nullptr)
	{
		// The objects table goes just above the old stack top, so its index is top + 1 whatever
		// the caller has on the stack. Restoring the top at the end drops it again.
		const int top = lua_gettop(L);
		lua_newtable(L);
		// A null message means success. With the default offset of ptInvalidPos the records land
		// relative to the origin in the stream's own header.
		const char* message = ReadObjectStream(L, stream.data(), stream.size(), offset, {L, top + 1}, {}, {}, noClamp);
		if (placed)
			*placed = int(lua_rawlen(L, top + 1));
		lua_settop(L, top);
		return message;
	}

	std::string Text(GameObject* object)
	{
		std::string out;
		WriteObjectRecordText(out, object);
		return out;
	}
	// Positions are written relative to the origin, and the three empty tables mean that no
	// values, points or groups are added.
	std::string Binary(GameObject* object, const MOR::Point& origin = {0, 0, 0})
	{
		std::string out;
		WriteObjectRecordBinary(out, object, origin, {}, {}, {});
		return out;
	}
	// The mask is the first four bytes of a record, which must be at least that long. It is copied
	// out because string data need not be aligned for a 32-bit read.
	static uint32_t MaskOf(const std::string& record)
	{
		uint32_t mask;
		std::memcpy(&mask, record.data(), 4);
		return mask;
	}
	// A stream of the binary records of the objects (relative to 0, 0, 0).
	std::string StreamOf(std::initializer_list<GameObject*> objects, int32_t count = -1)
	{
		test::ObjectStream stream;
		for (GameObject* object : objects)
			WriteObjectRecordBinary(stream.records, object, {0, 0, 0}, {}, {}, {});
		// A negative count stands for the real number of objects; any other count is written as
		// given, even where it disagrees with the records.
		stream.count = count < 0 ? uint32_t(objects.size()) : uint32_t(count);
		return stream.Bytes();
	}
	// A failed creation is reported, but the null pointer is still returned to the caller.
	GameObject* New(uint16_t cls, const MOR::Point& pos, uint32_t extra = 0)
	{
		GameObject* object = GameObject::Create(cls, pos, extra);
		EXPECT_TRUE(object);
		return object;
	}

	uint16_t crate = 0, painted = 0, colorized = 0, env = 0, sparks = 0;

private:
	ClassEntities m_entities;
	// Holds the original state names while a test runs, and the test's own names before SetUp's
	// swap and after TearDown's.
	std::vector<MOR::StrID> m_stateNames;
	bool m_loaded = false;
	PersistFlagTables m_tables;
};

TEST_F(ObjectRecordTest, ArgumentListsPlaceWithTheirDefaultsAndWhatDiffers)
{
	// The x in a case must match the x in its call, because the object is looked up by position.
	// Distinct x values keep the cases apart.
	struct Case {
		const char* call;
		int32_t x;
		std::function<void(GameObject*)> check;
	};
	// The last argument is the mask saying which fields come before it. Some results are derived:
	// 70000 cut to 16 bits is 4464, which is capped at 4095, while 65636 becomes 100. The angle
	// '90' is a numeric string in degrees and is stored as 90 * 60 = 5400. A mirrored object comes
	// from value 2, because bit 1 selects table entry 1.
	const Case cases[] = {
		{"PlaceAndInit_v4('Crate', 1000, 2000, 0)", 1000,
		 [](GameObject* o) {
			 EXPECT_EQ(o->m_pos.z, MOR::nInvalidZ);
			 EXPECT_TRUE(o->m_gameFlags & gofPermanent);
			 EXPECT_EQ(o->m_angle, 0);
			 EXPECT_EQ(o->GetScale(), 100u);
			 EXPECT_EQ(uint32_t(o->GetColorModifier(0)), 0xFF646464u);
			 EXPECT_EQ(o->GetCollectionIndex(), 0u);
		 }},
		{"PlaceAndInit_v4('Crate', 1100, 2000, nil, 1)", 1100,
		 [](GameObject* o) { EXPECT_EQ(o->m_pos.z, MOR::nInvalidZ) << "bit 0 with a nil z"; }},
		{"PlaceAndInit_v4('Crate', 1200, 2000, 250, 1)", 1200, [](GameObject* o) { EXPECT_EQ(o->m_pos.z, 250); }},
		{"PlaceAndInit_v4('Crate', 1300, 2000, 70000, 0x100)", 1300,
		 [](GameObject* o) { EXPECT_EQ(o->GetCollectionIndex(), 4095u); }},
		{"PlaceAndInit_v4('Crate', 1400, 2000, 65636, 0x100)", 1400,
		 [](GameObject* o) { EXPECT_EQ(o->GetCollectionIndex(), 100u); }},
		{"PlaceAndInit_v4('Crate', 1500, 2000, 2, 0x40)", 1500,
		 [](GameObject* o) { EXPECT_TRUE(o->m_gameFlags & gofMirrored) << "built-in entry 1"; }},
		{"PlaceAndInit_v4('Crate', 1600, 2000, 1, 0x40)", 1600,
		 [](GameObject* o) { EXPECT_EQ(uint64_t(o->m_gameFlags), uint64_t(One(1000, 2000)->m_gameFlags)) << "built-in entry 0 is 0"; }},
		{"PlaceAndInit_v4('Crate', 1700, 2000, 1 | 8, 0x80)", 1700,
		 [](GameObject* o) { EXPECT_EQ(o->m_enumFlags & (efVisible | efWalkable), efVisible | efWalkable); }},
		// A value of the wrong kind takes its default and still takes its place.
		{"PlaceAndInit_v4('Crate', 1800, 2000, {}, 150, 0x200004)", 1800,
		 [](GameObject* o) {
			 EXPECT_EQ(o->m_angle, 0);
			 EXPECT_EQ(o->GetScale(), 150u);
		 }},
		{"PlaceAndInit_v4('Crate', 1900, 2000, '90', 0x2)", 1900, [](GameObject* o) { EXPECT_EQ(o->m_angle, 5400); }},
		{"PlaceAndInit_v4('Crate', 2000, 2000, 0x11223344, 0x55, 0x100008)", 2000,
		 [](GameObject* o) { EXPECT_EQ(o->GetColorModifier(0), 0x55FF223344ull) << "the alpha byte is always opaque"; }},
		{"PlaceAndInit_v4('Crate', 2100, 2000, 'stand', 0x20)", 2100, [](GameObject* o) { EXPECT_EQ(o->GetState(), 1u); }},
		// A state that does not loop needs the Interpolation record first.
		{"PlaceAndInit_v4('Painted', 2200, 2000, 'idle', 0x20)", 2200,
		 [](GameObject* o) { EXPECT_TRUE(o->GetComponentInterpolation()); }},
		{"PlaceAndInit_v4('Crate', 2300, 2000, 7, 0x400000)", 2300, [](GameObject* o) { EXPECT_TRUE(o->IsAlive()); }},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, c.call), "") << c.call;
		if (GameObject* object = One(c.x, 2000)) {
			SCOPED_TRACE(c.call);
			c.check(object);
		}
	}

	// Empties the log so that the lines searched below come from the next calls alone.
	log.Take();
	// Both calls share one chunk, so the empty result also shows that an unknown class does not
	// stop the script. A table as class name is treated as an empty name, hence the two spaces in
	// the second message.
	ASSERT_EQ(test::RunIn(L, "PlaceAndInit_v4('Nope', 5000, 2000, 0) PlaceAndInit_v4({}, 5000, 2000, 0)"), "");
	EXPECT_TRUE(At(5000, 2000).empty());
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("Invalid object Nope present on the map"), std::string::npos) << out;
	EXPECT_NE(out.find("Invalid object  present on the map"), std::string::npos) << out;
	EXPECT_EQ(out.find("LUA ERROR"), std::string::npos) << out;
}

TEST_F(ObjectRecordTest, TheFormatAndTheLoadedFlagChooseTheFlagTables)
{
	// Entries 0 and 1 of the built-in tables give other flags than these, so the flags on the
	// object tell which table was read.
	g_PersistFlagTables.game[0] = gofSolidShadow;
	g_PersistFlagTables.game[32] = gofLockedOrientation; // shares no mask bit
	g_PersistFlagTables.gameCount = 33;
	g_PersistFlagTables.enums[0] = efDestlock;
	g_PersistFlagTables.enumCount = 1;
	struct Case {
		bool loaded;
		const char* call;
		int32_t x;
		uint64_t game;
		uint32_t enums;
	} cases[] = {
		{false, "PlaceAndInit_v3('Crate', 1000, 3000, 2, 1, 0xC0)", 1000, gofMirrored, 0x4000},
		{true, "PlaceAndInit_v3('Crate', 1100, 3000, 1, 1, 0xC0)", 1100, gofSolidShadow, efDestlock},
		{true, "PlaceAndInit_v2('Crate', 1200, 3000, 2, 1, 0xC0)", 1200, gofMirrored, 0x4000},
		{true, "PlaceAndInit_v4('Crate', 1300, 3000, 3, 0, 0xC0)", 1300, gofSolidShadow, 0},
	};
	// gofLockedOrientation is watched although no case expects it: entry 32 would show up here if
	// its bit wrapped round to bit 0 of the 32-bit word.
	constexpr uint64_t kWatched = gofMirrored | gofSolidShadow | gofLockedOrientation;
	for (const Case& c : cases) {
		PersistLuaFlagsLoaded.Set(c.loaded);
		ASSERT_EQ(test::RunIn(L, c.call), "") << c.call;
		if (GameObject* object = One(c.x, 3000)) {
			EXPECT_EQ(object->m_gameFlags & kWatched, c.game) << c.call;
			EXPECT_EQ(object->m_enumFlags & (0x4000 | efDestlock), c.enums) << c.call;
		}
	}
}

TEST_F(ObjectRecordTest, ColourFieldsAndThePaletteColoursOfTheScripts)
{
	// Writes four colour bytes and the metallic byte for each of the three colours, then the
	// palette name in quotes, so one string comparison covers the whole material.
	auto colors = [](GameObject* o) {
		const ComponentColorizationMaterial* m = o->GetComponentColorizationMaterial();
		std::ostringstream s;
		for (int k = 0; k < 3; ++k)
			s << int(m->m_colors[k][0]) << ',' << int(m->m_colors[k][1]) << ',' << int(m->m_colors[k][2]) << ','
			  << int(m->m_colors[k][3]) << ',' << int(m->m_metallic[k]) << ' ';
		return s.str() + "'" + m->m_palette.Text() + "'";
	};
	// This is an untouched colour: 200 in the first three channels and 128 in both the fourth and
	// the metallic byte.
	const std::string plain = "200,200,200,128,128 ";
	// Colours in an argument list have their first channel in the low byte: 0x81112233 gives 51,
	// 34, 17 and 129. Palette answers run the other way, so 0x112233 gives 17, 34, 51. In
	// 0x7F0100112233 the two top bytes are offsets from 128, giving metallic 127 + 128 = 255 and a
	// fourth channel of 1 + 128 = 129. One answer that is not an integer, such as 1.5, rejects all
	// three.
	struct Case {
		const char* answer;
		const char* call;
		int32_t x;
		std::string colors;
		const char* calls;
	} cases[] = {
		{"", "PlaceAndInit_v4('Painted', 1000, 4000, 0x81112233, 0x800)", 1000,
		 plain + "51,34,17,129,128 " + plain + "''", ""},
		{"0x7F0100112233, 0x7F0100112233, 0x7F0100112233", "PlaceAndInit_v4('Painted', 1100, 4000, 0)", 1100,
		 "17,34,51,129,255 17,34,51,129,255 17,34,51,129,255 'Default colors'", "PaintedEntity|Default colors|false"},
		{"1.5, 0x112233, 0x112233", "PlaceAndInit_v4('Painted', 1200, 4000, 0)", 1200,
		 plain + plain + plain + "'Default colors'", "PaintedEntity|Default colors|false"},
		{"0x112233, 0x112233, 0x112233", "PlaceAndInit_v4('Painted', 1300, 4000, 'Rust', 0x40000000)", 1300,
		 "17,34,51,128,128 17,34,51,128,128 17,34,51,128,128 'Rust'", "PaintedEntity|Rust|false"},
		// Format 2: the metallic field is read and dropped; legacy words.
		{"", "PlaceAndInit_v2('Painted', 1400, 4000, 999, 50, 0x6000)", 1400, plain + plain + plain + "''", ""},
		{"", "PlaceAndInit_v2('Painted', 1500, 4000, 0x84193264 + 1, 0x200)", 1500,
		 "202,200,200,128,128 " + plain + plain + "''", ""},
	};
	for (const Case& c : cases) {
		// Clearing `calls` for each case keeps one placement's palette request out of the next
		// comparison.
		ASSERT_EQ(test::RunIn(L, (std::string("calls = {} answer = {") + c.answer + "}").c_str()), "");
		ASSERT_EQ(test::RunIn(L, c.call), "") << c.call;
		if (GameObject* object = One(c.x, 4000)) {
			EXPECT_EQ(colors(object), c.colors) << c.call;
		}
		// Joining the entries with ';' makes a second, unwanted palette request fail the check
		// just as a missing one does.
		ASSERT_EQ(test::RunIn(L, (std::string("check(table.concat(calls, ';') == '") + c.calls + "')").c_str()), "")
			<< c.call;
	}
	EXPECT_EQ(One(1400, 4000)->GetSIModulation(), 50u) << "the dropped metallic value kept its place";
	// A failing palette function leaves the colours.
	ASSERT_EQ(test::RunIn(L, "function GetColorsByColorizationPaletteName() error('no palette') end"), "");
	// The error is raised inside the palette function, yet the placing call still succeeds and the
	// palette name is still set.
	ASSERT_EQ(test::RunIn(L, "PlaceAndInit_v4('Painted', 1600, 4000, 0)"), "");
	EXPECT_EQ(colors(One(1600, 4000)), plain + plain + plain + "'Default colors'");
}

TEST_F(ObjectRecordTest, RecordsHoldOnlyWhatDiffersFromTheDefaults)
{
	// Builds the expected record by hand: mask, magic, class name with its terminator, the given
	// words and a closing zero word. For "Crate" with two words that is 4 + 4 + 6 + 8 + 4 = 26
	// bytes.
	auto bytes = [](uint32_t mask, const char* name, std::initializer_list<int32_t> words) {
		std::string out;
		test::AppendLE(out, mask);
		out.append(kObjectRecordMagic, 4);
		out.append(name, std::strlen(name) + 1);
		for (int32_t word : words)
			test::AppendLE(out, word);
		test::AppendLE(out, 0);
		return out;
	};
	GameObject* plain = New(crate, {1000, 2000, MOR::nInvalidZ});
	EXPECT_EQ(Text(plain), "p(\"Crate\",1000,2000,0)\n");
	EXPECT_EQ(Binary(plain), bytes(0, "Crate", {1000, 2000}));
	EXPECT_EQ(Binary(plain).size(), 26u);
	EXPECT_EQ(Binary(New(crate, {150, 250, MOR::nInvalidZ}), {100, 100, 0}), bytes(0, "Crate", {50, 150}));
	// A valid height is also stored relative to the origin, 30 - 10 = 20, and sets the Z bit. An
	// invalid height leaves both the bit and the word out.
	EXPECT_EQ(Binary(New(crate, {150, 250, 30}), {100, 100, 10}), bytes(Bit::Z, "Crate", {50, 150, 20}));

	GameObject* grounded = New(crate, {2000, 2000, 500});
	grounded->SetGameFlags(gofOnTerrain);
	EXPECT_EQ(Text(grounded), "p(\"Crate\",2000,2000,0)\n") << "a height that follows the ground is not kept";
	// ptInvalidPos has a z of its own, different from nInvalidZ, so the height counts as a real
	// value and is written with bit 0.
	GameObject* away = New(crate, ptInvalidPos);
	EXPECT_EQ(Text(away), "p(\"Crate\",-2147483648,-2147483648,-2147483648,1)\n");

	GameObject* stateless = New(crate, {3000, 2000, MOR::nInvalidZ});
	// An object without a valid state needs a written marker, because a record with no state field
	// would come back in the default state.
	stateless->SetStateField(InvalidState);
	EXPECT_EQ(Text(stateless), "p(\"Crate\",3000,2000,\"--invalid state--\",32)\n");

	GameObject* defaults = New(painted, {4000, 2000, MOR::nInvalidZ});
	// The colour really changes here. While the palette is "Default colors", though, the reader
	// asks the scripts for the colours again, so the stored ones are not worth writing.
	defaults->SetColorizationColor(0, 0x102030);
	EXPECT_EQ(MaskOf(Binary(defaults)), 0u) << "\"Default colors\" writes no colours";

	// For this class neither the changed colour nor the emptied palette reaches the record. The
	// modes are the one material value that does, through the SortPriority field.
	GameObject* environment = New(env, {5000, 2000, MOR::nInvalidZ});
	ComponentColorizationMaterial* material = environment->GetComponentColorizationMaterial();
	material->m_palette = MOR::StrID::empty;
	material->m_colors[0][0] = 7;
	material->m_modes = 5;
	EXPECT_EQ(MaskOf(Binary(environment)), Bit::SortPriority);
	EXPECT_EQ(Text(environment), "p(\"EnvColorized\",5000,2000,5,67108864)\n");

	// With its own palette only the name; with the empty one the colours
	// that differ, then the empty name.
	GameObject* named = New(painted, {6000, 2000, MOR::nInvalidZ});
	named->GetComponentColorizationMaterial()->m_palette = MOR::StrID("Rust");
	EXPECT_EQ(Text(named), "p(\"Painted\",6000,2000,\"Rust\",1073741824)\n");
	named->GetComponentColorizationMaterial()->m_palette = MOR::StrID::empty;
	// The three metallic bytes are packed with the first one lowest: 0x80, 0x80 and 0x90 make
	// 0x908080, which is 9470080. The mask 1073750016 is the palette bit 0x40000000 plus 0x2000
	// for the metallic field.
	named->GetComponentColorizationMaterial()->m_metallic[2] = 0x90;
	EXPECT_EQ(Text(named), "p(\"Painted\",6000,2000,9470080,\"\",1073750016)\n");
}

TEST_F(ObjectRecordTest, NamesAreQuotedAsScriptLiterals)
{
	// The literal is split after \x01 so that the 9 stays a character of its own. The same trap
	// exists in the written line, where a short decimal escape would swallow a following digit.
	// The last name would end the string and run as code if its quote were not escaped.
	const char* names[] = {"Rust", "a\"b", "line\nfeed", "back\\slash", "tab\tand\r\x01" "9", "\"); os.exit() --"};
	int32_t x = 1000;
	for (const char* name : names) {
		GameObject* object = New(painted, {x, 5000, MOR::nInvalidZ});
		object->GetComponentColorizationMaterial()->m_palette = MOR::StrID(name);
		const std::string line = Text(object);
		// The first newline must be the last character, so a line feed inside a name cannot break
		// the record into two lines.
		EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
		object->Destroy(false);
		// Record lines call `p`, so a local of that name is bound to the format 4 function in
		// front of them. The original is destroyed beforehand, leaving the new object alone at its
		// position.
		ASSERT_EQ(test::RunIn(L, ("local p = PlaceAndInit_v4\n" + line).c_str()), "") << line;
		if (GameObject* again = One(x, 5000)) {
			EXPECT_STREQ(again->GetComponentColorizationMaterial()->m_palette.Text(), name) << line;
		}
		x += 100;
	}
	EXPECT_EQ(Text(One(1000, 5000)), "p(\"Painted\",1000,5000,\"Rust\",1073741824)\n") << "plain names as they are";
}

// One object carries as many fields as possible, and a second one uses its custom data for
// particles and frame animation instead of a deposition.
TEST_F(ObjectRecordTest, EveryFieldComesBackFromBothForms)
{
	GameObject* full = New(colorized, {3000, 6000, 250},
						   1u << ComponentBit::Anim | 1u << ComponentBit::CustomData |
							   1u << ComponentBit::ExtraTransform | 1u << ComponentBit::RandomMap);
	full->SetAngle(1234, 0, 0);
	full->SetAxis({0, 2896, 2896}, 0, 0);
	full->SetScale(150, 0);
	// The alpha byte has to be FF here, since reading forces it to opaque and another value could
	// not survive the round trip.
	full->SetColorModifier(0x1234FF102030ull, 0, 0);
	full->SetStateField(1);
	full->SetGameFlags(gofMirrored);
	full->SetEnumFlags(efVisible | efWalkable);
	// The collection index is the low 12 bits of a shared word, so the other bits are kept. The
	// later write to the eight bits from bit 22 likewise keeps this 7.
	full->m_collectionWord = (full->m_collectionWord & ~0xFFFu) | 7;
	full->SetOpacity(50, 0, 0, false);
	ComponentColorizationMaterial* material = full->GetComponentColorizationMaterial();
	material->m_palette = MOR::StrID::empty;
	material->m_colors[0][0] = 10;
	material->m_colors[2][3] = 0;
	material->m_metallic[1] = 0xFF;
	material->m_modes = 2 | 1 << 3;
	full->m_collectionWord = (full->m_collectionWord & ~(0xFFu << 22)) | 50u << 22;
	full->SetAnimSpeedModifier(500);
	ASSERT_TRUE(full->SetDepositionType("Moss"));
	ComponentCustomData* data = full->GetComponentCustomData();
	// The top byte of this word is filled directly, with an OR that leaves the lower 24 bits as
	// they are.
	data->m_dwCustom[3] |= 33u << 24;
	full->SetDepositionAxis(-20, 30);
	full->SetDepositionFade(5, 6, 7);
	full->SetDepositionAlpha(8, 9);
	full->SetDepositionNoise(3, 4);
	full->GetComponentExtraTransform()->m_skewX = 5;
	full->GetComponentExtraTransform()->m_skewY = -7;
	full->GetComponentRandomMap()->m_flags = 3;

	GameObject* particles = New(sparks, {3000, 6100, MOR::nInvalidZ});
	ComponentCustomData* frames = particles->GetComponentCustomData();
	frames->m_dwCustom[3] = 111, frames->m_dwCustom[4] = 222, frames->m_dwCustom[5] = 0xDEADBEEF, frames->m_dwCustom[6] = 0x2005;
	particles->SetParSystem(MOR::StrID("Embers"));

	for (GameObject* original : {full, particles}) {
		// Facts, text, stream and position are all taken before the object is destroyed, because
		// nothing may be read from it afterwards.
		const std::string facts = test::ObjectFacts(original);
		const std::string line = Text(original);
		const std::string stream = StreamOf({original});
		const int32_t x = original->m_pos.x, y = original->m_pos.y;
		original->Destroy(false);

		ASSERT_EQ(test::RunIn(L, ("local p = PlaceAndInit_v4\n" + line).c_str()), "") << line;
		GameObject* fromText = One(x, y);
		ASSERT_TRUE(fromText);
		EXPECT_EQ(test::ObjectFacts(fromText), facts) << line;
		// Writing the reread object must give the identical line, which also catches a field that
		// is read correctly but written differently.
		EXPECT_EQ(Text(fromText), line);
		// The position has to be empty again before the stream is read, or One would find two
		// objects.
		fromText->Destroy(false);

		EXPECT_EQ(Read(stream), nullptr);
		GameObject* fromStream = One(x, y);
		ASSERT_TRUE(fromStream);
		EXPECT_EQ(test::ObjectFacts(fromStream), facts);
		EXPECT_EQ(StreamOf({fromStream}), stream);
	}
}

TEST_F(ObjectRecordTest, TheSideTablesReceiveObjectsValuesAndPoints)
{
	// The 'kept' entry shows later that the reader appends: the new object must arrive at index 2
	// and leave index 1 alone.
	ASSERT_EQ(test::RunIn(L, "tables = {objects = {'kept'}, values = {}, points = {}, groups = {}}"), "");
	Global("tables");
	GameObject* object = New(crate, {1000, 7000, MOR::nInvalidZ});
	PushCObject(L, object);
	lua_setglobal(L, "o");
	Global("o");
	// The value is cut to a whole number on its way through the record, so 42.7 comes back as 42.
	// The group number 9 travels as the collection index.
	ASSERT_EQ(test::RunIn(L, "tables.values[o] = 42.7 tables.points[o] = point(70000, -1) tables.groups[o] = 9"), "");

	const int top = lua_gettop(L);
	for (const char* name : {"objects", "values", "points", "groups"}) {
		lua_getglobal(L, "tables");
		lua_getfield(L, -1, name);
		// Removing the outer table each time leaves the four side tables next to each other, at
		// top + 1 to top + 4.
		lua_remove(L, -2);
	}
	const LuaTable values{L, top + 2}, points{L, top + 3}, groups{L, top + 4}; // top + 1: the objects
	// A point beyond 16 bits would come back as another one: it is left out.
	log.Take();
	std::string cut;
	WriteObjectRecordBinary(cut, object, {0, 0, 0}, values, points, groups);
	// Only the point is dropped; the collection and the value are still written and the mask has
	// no ObjectPoint bit.
	EXPECT_EQ(MaskOf(cut), Bit::Collection | Bit::Value);
	EXPECT_NE(log.TakeLines().find("point (70000, -1, 2147483647) of a \"Crate\" object left out"), std::string::npos);
	// These coordinates sit on both ends of the signed 16-bit range, so they must still be
	// accepted.
	ASSERT_EQ(test::RunIn(L, "tables.points[o] = point(-32768, -1, 32767)"), "");
	test::ObjectStream stream;
	const size_t length = WriteObjectRecordBinary(stream.records, object, {0, 0, 0}, values, points, groups);
	EXPECT_EQ(MaskOf(stream.records), Bit::Collection | Bit::Value | Bit::ObjectPoint);
	// The plain record takes 26 bytes, the collection adds 2, the value 4 and the point three
	// 16-bit numbers, 38 in total.
	EXPECT_EQ(length, 26u + 2 + 4 + 6);
	stream.count = 1;
	object->Destroy(false);
	lua_settop(L, top);

	// The reader's optional arguments: a wrong kind is counted and left as
	// the caller preset it.
	Global("NativeReadArgs");
	// Returns how many arguments had the wrong kind, whether the offset kept its preset, whether
	// all three tables were taken, and the clamp switch.
	lua_register(L, "NativeReadArgs", ([](lua_State* S) {
		MOR::Point offset = ptInvalidPos;
		LuaTable objects, values, points;
		bool noClamp = false;
		const int wrong = ReadPlaceAndInitBinArgs(S, offset, objects, values, points, noClamp);
		lua_pushinteger(S, wrong);
		lua_pushboolean(S, offset == ptInvalidPos);
		lua_pushboolean(S, objects.L && values.L && points.L);
		lua_pushboolean(S, noClamp);
		return 4;
	}));
	// In the third check the numbers 5 and 6 and the string "yes" are the three wrong kinds. Two
	// tables are still accepted there, but the combined answer is false because the first is
	// missing. Nil counts as absent and not as wrong.
	ASSERT_EQ(test::RunIn(L, R"(
		local function args(...)
			local wrong, offset, tables, noClamp = NativeReadArgs(...)
			return wrong .. " " .. tostring(offset) .. " " .. tostring(tables) .. " " .. tostring(noClamp)
		end
		check(args("s") == "0 true false false")
		check(args("s", point(1, 2), {}, {}, {}, true) == "0 false true true")
		check(args("s", 5, 6, {}, {}, "yes") == "3 true false false")
		check(args("s", nil, nil, nil, nil, nil) == "0 true false false"))"),
			  "");

	lua_getglobal(L, "tables");
	const int t = lua_gettop(L);
	lua_getfield(L, t, "objects");
	lua_getfield(L, t, "values");
	lua_getfield(L, t, "points");
	MOR::Point offset = ptInvalidPos;
	const std::string bytes = stream.Bytes();
	// The groups table is not passed, as the group comes back through the object's collection
	// index.
	EXPECT_EQ(ReadObjectStream(L, bytes.data(), bytes.size(), offset, {L, t + 1}, {L, t + 2}, {L, t + 3}, false),
			  nullptr);
	lua_settop(L, top);
	ASSERT_EQ(test::RunIn(L, R"(
		local placed = tables.objects[2]
		check(tables.objects[1] == 'kept' and #tables.objects == 2 and placed:GetCollectionIndex() == 9)
		check(tostring(tables.values[placed]) == '42')
		local p = tables.points[placed]
		check(p == point(-32768, -1, 32767)))"),
			  "");
}

TEST_F(ObjectRecordTest, StreamsReadAsTheirHeaderAndRecordsSay)
{
	GameObject* a = New(crate, {1000, 8000, MOR::nInvalidZ});
	GameObject* b = New(crate, {1100, 8000, 40});
	GameObject* unknown = New(crate, {1200, 8000, MOR::nInvalidZ});
	// The objects serve only to produce record bytes and are destroyed at once, so what is found
	// on the map later came from a stream.
	GameObject* const written[3] = {a, b, unknown};
	std::string records[3];
	for (int i = 0; i < 3; ++i) {
		WriteObjectRecordBinary(records[i], written[i], {0, 0, 0}, {}, {}, {});
		written[i]->Destroy(false);
	}
	const std::string misnamed = [&] {
		std::string r = records[2];
		// The class name starts at byte 8, after the mask and the magic. The replacement has the
		// same five letters' length, so the rest of the record stays in place.
		r.replace(8, 5, "Nopes");
		return r;
	}();
	// The edit runs last, so it can override anything set before it.
	auto stream = [&](std::string body, uint32_t count, std::function<void(test::ObjectStream&)> edit = nullptr) {
		test::ObjectStream s;
		s.records = std::move(body);
		s.count = count;
		if (edit)
			edit(s);
		return s.Bytes();
	};
	auto tables = [](int32_t game, int32_t enums) {
		return [=](test::ObjectStream& s) {
			s.flagByte = 1;
			s.game.assign(size_t(game), 0);
			s.enums.assign(size_t(enums), 0);
		};
	};
	const std::string two = records[0] + records[1];
	// Objects placed before a failure stay on the map and are counted. With an unknown class
	// third, two remain and the valid fourth record is not reached. A bad header or bad flag
	// tables place nothing. The fixed header is 22 bytes and the flag byte follows it, so the game
	// entry count starts at byte 23.
	struct Case {
		const char* what;
		std::string bytes;
		const char* message;
		int placed;
	} cases[] = {
		{"bad magic", "NIX " + stream(two, 2).substr(4), kInvalidBinaryStream, 0},
		{"no data", "", kInvalidBinaryStream, 0},
		{"cut header", stream("", 0).substr(0, 21), kInvalidBinaryStream, 0},
		{"two records", stream(two, 2), nullptr, 2},
		{"no records", stream("", 0), nullptr, 0},
		{"count 5 over 4 records", stream(two + two, 5), kDifferentObjectsCount, 4},
		{"an unknown class third", stream(two + misnamed + records[0], 4), kObjectReadingFailed, 2},
		{"a wrong record magic", stream(records[0] + records[1].substr(0, 4) + "XXXX" + records[1].substr(8), 2), kObjectReadingFailed, 1},
		{"64 and 32 table entries", stream(two, 2, tables(64, 32)), nullptr, 2},
		{"65 game entries", stream(two, 2, tables(65, 32)), kInvalidBinaryStream, 0},
		{"33 enum entries", stream(two, 2, tables(64, 33)), kInvalidBinaryStream, 0},
		{"a negative count", stream(two, 2, [](test::ObjectStream& s) { s.flagByte = 1; }).replace(23, 4, "\xFF\xFF\xFF\xFF"),
		 kInvalidBinaryStream, 0},
		{"tables past the data", stream("", 0, tables(3, 0)).substr(0, 40), kInvalidBinaryStream, 0},
		{"version 3 without its flag byte", stream("", 0, [](test::ObjectStream& s) { s.version = 3; }).substr(0, 22),
		 kInvalidBinaryStream, 0},
	};
	for (const Case& c : cases) {
		log.Take();
		int placed = -1;
		EXPECT_STREQ(Read(c.bytes, ptInvalidPos, false, &placed), c.message) << c.what;
		EXPECT_EQ(placed, c.placed) << c.what;
		// The testing read must report the same message as the placing one for the same bytes.
		EXPECT_STREQ(TestReadObjectStream(c.bytes.data(), c.bytes.size()), c.message) << c.what;
		// Whatever the outcome, the flag and the tables have to be back at the empty state they
		// had before the read.
		EXPECT_EQ(PersistLuaFlagsLoaded.m_value, false) << c.what;
		EXPECT_EQ(g_PersistFlagTables.gameCount, 0) << c.what;
		const bool named = c.bytes.find("Nopes") != std::string::npos;
		EXPECT_EQ(log.TakeLines().find("Invalid object Nopes present on the map") != std::string::npos, named) << c.what;
		// Records that are repeated in a stream put several objects on one spot, so everything
		// found is removed before the next case counts again.
		for (GameObject* object : At(1000, 8000))
			object->Destroy(false);
		for (GameObject* object : At(1100, 8000))
			object->Destroy(false);
	}
}

TEST_F(ObjectRecordTest, OlderFormatsReadTheirOwnRecords)
{
	// Format 1: 16 more deposition bytes, no end word; format 2: no flag
	// byte, and the built-in flag tables.
	g_PersistFlagTables.game[0] = gofSolidShadow;
	g_PersistFlagTables.gameCount = 1;
	PersistLuaFlagsLoaded.Set(true);
	for (int16_t version : {int16_t(1), int16_t(2)}) {
		std::string record;
		// The bytes are put together by hand, since the two older layouts differ from what the
		// writer produces.
		test::AppendLE(record, Bit::Deposition | Bit::GameFlags);
		record.append(kObjectRecordMagic, 4);
		// The explicit length of 8 takes in the terminating zero, which a plain string append
		// would lose.
		record.append("Painted\0", 8);
		// Adding the version gives each format its own x, so the objects of format 1 are not found
		// again when format 2 is checked.
		test::AppendLE(record, int32_t(1000 + version));
		test::AppendLE(record, int32_t(9000));
		test::AppendLE(record, uint32_t(2));
		record.append("Moss\0", 5);
		record.append("\x21\x00\x00\x04\x05\x06\x07\x08", 8);
		if (version == 1)
			record.append(16, '\x55');
		else
			test::AppendLE(record, uint32_t(0));
		test::ObjectStream s;
		s.version = version;
		s.count = 2;
		// Two identical records in a row test the record length: if the first were read too short
		// or too long, the second would not start at its mask and magic.
		s.records = record + record;
		const std::string bytes = s.Bytes();
		// A format 1 record takes 57 bytes and a format 2 record 45, so the streams are 136 and
		// 112 bytes long.
		EXPECT_EQ(bytes.size(), 22 + 2 * (4 + 4 + 8 + 8 + 4 + 5 + 8 + (version == 1 ? 16 : 4)));
		int placed = 0;
		EXPECT_EQ(Read(bytes, ptInvalidPos, false, &placed), nullptr) << version;
		EXPECT_EQ(placed, 2) << version;
		for (GameObject* object : At(1000 + version, 9000)) {
			// Flag word 2 selects entry 1, which is gofMirrored in the built-in table. The loaded
			// table has nothing there, so using it by mistake would leave the flag unset.
			EXPECT_EQ(object->m_gameFlags & (gofMirrored | gofSolidShadow), gofMirrored) << version;
			EXPECT_EQ(object->GetComponentCustomData()->m_dwCustom[3] >> 24, 0x22u) << version;
			EXPECT_STREQ(object->GetComponentCustomData()->m_string.Text(), "Moss") << version;
		}
	}
}

TEST_F(ObjectRecordTest, EveryCutOfAStreamFailsCleanly)
{
	GameObject* full = New(painted, {1000, 10000, 5}, 1u << ComponentBit::CustomData);
	full->GetComponentColorizationMaterial()->m_palette = MOR::StrID("Rust");
	full->SetStateField(1);
	ASSERT_TRUE(full->SetDepositionType("Moss"));
	full->SetDepositionNoise(1, 2);
	GameObject* particles = New(sparks, {1000, 10000, MOR::nInvalidZ});
	particles->SetParSystem(MOR::StrID("Embers"));
	test::ObjectStream s;
	s.flagByte = 1;
	s.game = {gofMirrored};
	s.enums = {efVisible};
	// The mix of both record kinds lets the cuts fall inside palette, state, deposition and
	// particle fields as well as between records.
	for (GameObject* object : {full, particles, full})
		WriteObjectRecordBinary(s.records, object, {0, 0, 0}, {}, {}, {});
	s.count = 3;
	full->Destroy(false);
	particles->Destroy(false);
	const std::string whole = s.Bytes();
	// The complete stream has to be accepted first; otherwise the failures below would prove
	// nothing about the cuts.
	ASSERT_EQ(Read(whole), nullptr);
	// Every proper prefix is tried, from no bytes at all to just one byte short, and each must end
	// in an error message.
	for (size_t cut = 0; cut < whole.size(); ++cut) {
		// Exactly sized copies: a read past the cut meets the sanitizer.
		const std::unique_ptr<char[]> bytes(new char[cut]);
		std::memcpy(bytes.get(), whole.data(), cut);
		const char* message = Read({bytes.get(), cut});
		ASSERT_TRUE(message) << cut;
		EXPECT_STREQ(TestReadObjectStream(bytes.get(), cut), message) << cut;
		// The stream brings its own flag tables, so a cut after them fails while they are in
		// force, and they must still be put back.
		EXPECT_FALSE(PersistLuaFlagsLoaded.m_value) << cut;
		EXPECT_EQ(g_PersistFlagTables.gameCount, 0) << cut;
		// A cut in a later record leaves the earlier objects placed, and the first pass also
		// clears those of the complete read.
		for (GameObject* object : At(1000, 10000))
			object->Destroy(false);
	}
}

TEST_F(ObjectRecordTest, TheStreamsFlagTablesHoldDuringTheReadAndNotAfter)
{
	// A record whose game-flag difference names entry 0 and whose palette
	// asks the scripts, who note the flag variable.
	std::string record;
	test::AppendLE(record, Bit::GameFlags);
	record.append(kObjectRecordMagic, 4);
	record.append("Painted\0", 8);
	test::AppendLE(record, int32_t(1000));
	test::AppendLE(record, int32_t(11000));
	test::AppendLE(record, uint32_t(1));
	test::AppendLE(record, uint32_t(0));
	test::ObjectStream s;
	s.flagByte = 1;
	s.game = {gofSolidShadow};
	s.count = 1;
	s.records = record;
	// Entry 0 of the global table differs from entry 0 in the stream, so the flag on the object
	// shows which of them was used.
	g_PersistFlagTables.game[0] = gofLockedOrientation;
	g_PersistFlagTables.gameCount = 1;

	ASSERT_EQ(Read(s.Bytes()), nullptr);
	EXPECT_TRUE(One(1000, 11000)->m_gameFlags & gofSolidShadow);
	// The palette function saw the loaded flag as true during the read, while the check on the
	// next line finds it false again.
	EXPECT_EQ(test::RunIn(L, "check(calls[1] == 'PaintedEntity|Default colors|true')"), "");
	EXPECT_FALSE(PersistLuaFlagsLoaded.m_value);
	EXPECT_EQ(g_PersistFlagTables.gameCount, 1);
	EXPECT_EQ(g_PersistFlagTables.game[0], gofLockedOrientation);

	// A script error out of a side table's metamethod unwinds the read: the
	// tables are put back all the same.
	lua_register(L, "ReadWithTable", [](lua_State* S) {
		const std::string bytes(lua_tostring(S, 1), lua_rawlen(S, 1));
		MOR::Point offset = ptInvalidPos;
		// The table at stack index 2 receives the placed object, and that store triggers the
		// __newindex metamethod.
		ReadObjectStream(S, bytes.data(), bytes.size(), offset, {S, 2}, {}, {}, false);
		return 0;
	});
	Global("ReadWithTable");
	// The length is passed explicitly because the stream contains zero bytes.
	lua_pushlstring(L, s.Bytes().data(), s.Bytes().size());
	lua_setglobal(L, "stream");
	Global("stream");
	// The metamethod indexes a nil local called `refused`. Finding that name in the message shows
	// that this very error came out of the read, and not some other failure.
	EXPECT_NE(test::RunIn(L, "ReadWithTable(stream, setmetatable({}, {__newindex = function() local refused; refused.x = 1 end}))")
				  .find("refused"),
			  std::string::npos);
	EXPECT_FALSE(PersistLuaFlagsLoaded.m_value);
	EXPECT_EQ(g_PersistFlagTables.game[0], gofLockedOrientation);
}

// A game session with a realm of 65 x 65 height samples: 38400 units a side.
class ObjectStreamTerrainTest : public ObjectRecordTest {
protected:
	// 65 samples along a side leave 64 steps, each 600 units wide for a side of 38400. The base
	// fixture is set up before the globals are pointed at these members.
	void SetUp() override
	{
		ObjectRecordTest::SetUp();
		g_GameSession = &m_session;
		m_realm.m_terrain = std::make_unique<Terrain>();
		m_realm.m_terrain->SetSize(65, 65, 0);
		g_Realm = &m_realm;
	}
	// The globals point at members of the fixture, so they are cleared before anything is torn
	// down.
	void TearDown() override
	{
		g_Realm = nullptr;
		g_GameSession = nullptr;
		ObjectRecordTest::TearDown();
	}

	GameSession m_session;
	Realm m_realm;
};

TEST_F(ObjectStreamTerrainTest, OffsetsMoveTheRecordsAndTheTerrainBoundsThem)
{
	GameObject* high = New(crate, {200, 300, 40});
	GameObject* ground = New(crate, {250, 300, MOR::nInvalidZ});
	test::ObjectStream s;
	// Relative to this origin the records hold (100, 200, 30) for the high object and (150, 200)
	// without a height for the other.
	s.origin = {100, 100, 10};
	WriteObjectRecordBinary(s.records, high, s.origin, {}, {}, {});
	WriteObjectRecordBinary(s.records, ground, s.origin, {}, {}, {});
	s.count = 2;
	high->Destroy(false);
	ground->Destroy(false);
	const std::string bytes = s.Bytes();
	// An offset replaces the stream's origin: 5000 + 100 = 5100 and 700 + 30 = 730. An offset with
	// an invalid z adds nothing to the height, and a record without a height stays without one.
	// With -150 and 40000 the high object would lie at (-50, 40200), which clamping moves to (0,
	// 38400) and noClamp leaves alone.
	struct Case {
		MOR::Point offset;
		bool noClamp;
		MOR::Point high, ground;
	} cases[] = {
		{ptInvalidPos, false, {200, 300, 40}, {250, 300, MOR::nInvalidZ}},
		{{5000, 6000, 700}, false, {5100, 6200, 730}, {5150, 6200, MOR::nInvalidZ}},
		{{5000, 6000, MOR::nInvalidZ}, false, {5100, 6200, 30}, {5150, 6200, MOR::nInvalidZ}},
		{{-150, 40000, 0}, false, {0, 38400, 30}, {0, 38400, MOR::nInvalidZ}},
		{{-150, 40000, 0}, true, {-50, 40200, 30}, {0, 40200, MOR::nInvalidZ}},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Read(bytes, c.offset, c.noClamp), nullptr);
		for (const MOR::Point& p : {c.high, c.ground}) {
			const std::vector<GameObject*> found = At(p.x, p.y);
			// Clamping can put both objects on the same x and y, so it is enough that one of those
			// found matches in all three coordinates.
			EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](GameObject* o) { return o->m_pos == p; }))
				<< p.x << ", " << p.y << ", " << p.z;
		}
		// The cleanup waits until both positions are checked. Where they coincide, destroying
		// earlier would remove the second object before it was looked for.
		for (const MOR::Point& p : {c.high, c.ground})
			for (GameObject* object : At(p.x, p.y))
				object->Destroy(false);
	}
}

} // namespace

// The object stream: the persist flag tables as scripts load them, the
// writer's selection, order and two forms, the packed form's placer and the
// encode test.
#include "VEX/objects/luaGameObjectStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MOR/streams/crBlob.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"
#include "tests/VEX/objects/objectStreamTestSupport.h"

namespace {

using namespace VEX;

constexpr char kNoListsConfig[] = "config = {}";
// Both lists are needed for a load from config; with one of them missing the tables stay built-in.
constexpr char kListsConfig[] = "config = {MapSavedGameFlags = {1, 2}, MapSavedEnumFlags = {8}}";

// Classes Crate and Barrel (plain) and Actor (objects with a script object of
// their own). `config` starts as an empty table; the persist flag tables
// start empty and unloaded and are put back afterwards. Decode(text) gives a
// Base64 text's bytes, Encode(bytes) the Base64 text of a page-compressed
// stream.
class ObjectStreamTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		// The engine registers the codecs when it mounts its files.
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		crate = ScriptClass("Crate");
		barrel = ScriptClass("Barrel");
		actor = ScriptClass("Actor");
		Class(actor)->m_classFlags |= cfLuaObject;
		// The flag and the tables are copied before the reset below, so that TearDown can hand the
		// earlier state back.
		m_loaded = PersistLuaFlagsLoaded.m_value;
		m_tables = g_PersistFlagTables;
		RestorePersistFlagTables(false, nullptr, 0, nullptr, 0);
		for (const char* name : {"config", "Decode", "Encode", "objs", "text", "raw", "placed"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, kNoListsConfig), "");
		// Lua takes a plain function pointer, so neither lambda may capture anything. The argument
		// is checked before the block pointer exists, since a Lua error may jump out without
		// running destructors. A nonzero result from the decoder means failure and gives the
		// script no value.
		lua_register(L, "Decode", [](lua_State* S) {
			size_t length = 0;
			const char* text = luaL_checklstring(S, 1, &length);
			MOR::RCPtr<MOR::CMemBlock> bytes;
			if (MOR::BlobFromBase64(text, length, bytes))
				return 0;
			lua_pushlstring(S, static_cast<const char*>(bytes->GetPtr()), size_t(bytes->GetSize()));
			return 1;
		});
		// With false as its third argument the encoder packs streams whose tag or version is
		// wrong, which the bad stream cases rely on; with true it reads the records first and
		// refuses a cut stream.
		lua_register(L, "Encode", [](lua_State* S) {
			size_t length = 0;
			const char* raw = luaL_checklstring(S, 1, &length);
			MOR::RCPtr<MOR::CMemBlock> text;
			if (EncodeObjectStream(raw, length, false, text))
				return 0;
			// Lua copies the bytes, so the block may be released on return.
			lua_pushlstring(S, static_cast<const char*>(text->GetPtr()), size_t(text->GetSize()));
			return 1;
		});
	}
	void TearDown() override
	{
		RestorePersistFlagTables(m_loaded, m_tables.game, m_tables.gameCount, m_tables.enums, m_tables.enumCount);
		ObjectScriptTest::TearDown();
	}

	// A permanent object.
	GameObject* New(uint16_t cls, const MOR::Point& pos)
	{
		GameObject* object = GameObject::Create(cls, pos, 0);
		// A fatal assertion can't be used in a function that returns a value, so a failed creation
		// is recorded here and the caller gets null.
		EXPECT_TRUE(object);
		if (object)
			object->m_gameFlags |= gofPermanent;
		return object;
	}
	// The objects as the script array in the global objs.
	void SetObjs(const std::vector<GameObject*>& objects)
	{
		lua_createtable(L, int(objects.size()), 0);
		// Script arrays start at 1, hence i + 1. The object's table sits on top and is popped by
		// the store, leaving the array at -1 for the next round.
		for (size_t i = 0; i < objects.size(); ++i) {
			PushObjectTable(L, objects[i]);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		lua_setglobal(L, "objs");
	}
	std::string GlobalString(const char* name)
	{
		lua_getglobal(L, name);
		size_t length = 0;
		const char* text = lua_tolstring(L, -1, &length);
		// The length is passed on because packed streams hold zero bytes, and the copy is made
		// before the pop, after which Lua may collect the string.
		std::string out = text ? std::string(text, length) : std::string("<not a string>");
		lua_pop(L, 1);
		return out;
	}
	// Writes the current tables as one line in stored order, such as "loaded g1 g2 e8", so that a
	// single comparison covers the loaded flag, the counts and the masks.
	static std::string Tables()
	{
		const PersistFlagTables& t = g_PersistFlagTables;
		std::string out = PersistLuaFlagsLoaded.m_value ? "loaded" : "built-in";
		for (int32_t i = 0; i < t.gameCount; ++i)
			out += " g" + std::to_string(t.game[i]);
		for (int32_t i = 0; i < t.enumCount; ++i)
			out += " e" + std::to_string(t.enums[i]);
		return out;
	}

	uint16_t crate = 0, barrel = 0, actor = 0;

private:
	bool m_loaded = false;
	PersistFlagTables m_tables;
};

TEST_F(ObjectStreamTest, FlagTablesLoadFromTheArgumentsOrFromConfig)
{
	std::string forty = "{";
	// The literal ends in a comma, which Lua accepts. Forty masks are eight more than a table
	// holds.
	for (int i = 1; i <= 40; ++i)
		forty += std::to_string(i) + ",";
	forty += "}";
	// A list ends at its first entry that is no integer, so {1, 'x', 3} gives g1 alone, while 16.0
	// has an integer value and passes. Masks are kept as unsigned, which turns -1 into 4294967295.
	// A wrong first argument is reported, yet the second list still loads.
	struct Case {
		std::string code;
		std::string tables;
		const char* report;
	} cases[] = {
		{"LoadPersistFlagTables({1, 2}, {8})", "loaded g1 g2 e8", ""},
		{"LoadPersistFlagTables({1, 'x', 3}, {8, 16.0})", "loaded g1 e8 e16", ""},
		{"LoadPersistFlagTables({0x800000}, {-1})", "loaded g8388608 e4294967295", ""},
		{"LoadPersistFlagTables(" + forty + ", {})",
		 "loaded g1 g2 g3 g4 g5 g6 g7 g8 g9 g10 g11 g12 g13 g14 g15 g16 g17 g18 g19 g20 g21 g22 g23 g24 g25 g26 g27 g28 "
		 "g29 g30 g31 g32",
		 "the game flags list holds more than 32 masks"},
		{"LoadPersistFlagTables(5, {8})", "loaded e8", "VEX::l_LoadPersistFlagTables: Expected table"},
		{std::string(kListsConfig) + " LoadPersistFlagTables()", "loaded g1 g2 e8", ""},
		{"config = {MapSavedGameFlags = {4}} LoadPersistFlagTables()", "built-in", ""},
		{"config = nil LoadPersistFlagTables(1)", "built-in", ""},
	};
	for (const Case& c : cases) {
		// Without this reset a case that expects "built-in" would see the tables loaded by the
		// case before it.
		RestorePersistFlagTables(false, nullptr, 0, nullptr, 0);
		log.Take();
		ASSERT_EQ(test::RunIn(L, c.code.c_str()), "") << c.code;
		const std::string out = log.TakeLines();
		EXPECT_EQ(Tables(), c.tables) << c.code;
		if (*c.report)
			EXPECT_NE(out.find(c.report), std::string::npos) << c.code << "\n" << out;
		else
			EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << c.code << "\n" << out;
	}
	log.Take();
	ASSERT_EQ(test::RunIn(L, ("LoadPersistFlagTables(" + forty + ", {})").c_str()), "");
	EXPECT_EQ(log.TakeLines().find("more than 32 masks"), std::string::npos) << "the long list is logged once";
}

TEST_F(ObjectStreamTest, OnlyPermanentObjectsWithoutAScriptObjectAreWritten)
{
	// Each object breaks one of the two rules: the first lacks the permanent flag, the second is
	// permanent but its class gives it a script object.
	GameObject* passing = GameObject::Create(crate, {1000, 1000, MOR::nInvalidZ}, 0);
	GameObject* scripted = New(actor, {2000, 1000, MOR::nInvalidZ});
	SetObjs({passing, scripted});
	ASSERT_EQ(test::RunIn(L, "text = __DumpObjPropsForSave(nil, objs, true) raw = Decode(text)"), "");
	// The tag takes 4 bytes, the version (4) takes 2 and the object count 4. The explicit length
	// of 10 is needed because the literal contains zeros.
	std::string expected("NIB \x04\x00\x00\x00\x00\x00", 10);
	expected.append(13, '\0'); // base (0, 0, 0) and no flag tables
	EXPECT_EQ(GlobalString("raw"), expected);
	// PlaceAndInitBin answers false on success and an error text otherwise, so an empty stream is
	// a valid one.
	ASSERT_EQ(test::RunIn(L, "placed = {} check(PlaceAndInitBin(text, nil, placed) == false and #placed == 0)"), "");

	ASSERT_EQ(test::RunIn(L, "text = __DumpObjPropsForSave(nil, objs)"), "");
	const std::string script = GlobalString("text");
	EXPECT_EQ(script.find("p("), std::string::npos) << script;
	// The closing call is 29 characters long and ends the text without a line break.
	EXPECT_EQ(script.substr(script.size() - 29), "RestorePersistFlagOverrides()");
}

TEST_F(ObjectStreamTest, RecordsLeaveOutDefaultsAndNameFlagsByTableEntry)
{
	// The dump below uses a base height of 500. This crate's height becomes 0 and is still
	// written, because the default is having no height at all, not height 0.
	GameObject* plain = New(crate, {1000, 2000, 500});
	GameObject* grounded = New(crate, {2000, 2000, 700});
	grounded->m_gameFlags |= gofOnTerrain;
	GameObject* mirrored = New(barrel, {3000, 2000, 900});
	mirrored->m_gameFlags |= gofMirrored;
	// The list is handed over in reverse, so the expected order can come only from the writer's
	// sort.
	SetObjs({mirrored, grounded, plain});
	ASSERT_EQ(test::RunIn(L, "text = __DumpObjPropsForSave(nil, objs, true, point(0, 0, 500)) raw = Decode(text)"),
			  "");
	const std::string raw = GlobalString("raw");
	ASSERT_GE(raw.size(), 23u);
	uint32_t count;
	// The count follows the 4 byte tag and the 2 byte version; memcpy reads it from an offset that
	// may not be aligned.
	std::memcpy(&count, raw.data() + 6, 4);
	EXPECT_EQ(count, 3u);
	// In Morton order: plain (z 0 over the base: written), grounded (no z),
	// mirrored.
	size_t at = 23;
	// Checks one record: the mask, the magic, the class name with its closing zero, the given
	// words and a reserved zero word. It then moves the read position past the record, so the
	// calls must follow the order of the stream.
	auto record = [&](const char* name, uint32_t mask, std::initializer_list<uint32_t> words) {
		std::string expected;
		test::AppendLE(expected, mask);
		expected.append(kObjectRecordMagic, 4);
		expected.append(name, std::strlen(name) + 1);
		for (uint32_t word : words)
			test::AppendLE(expected, word);
		test::AppendLE(expected, 0u);
		EXPECT_EQ(raw.substr(at, expected.size()), expected) << name << " at " << at;
		at += expected.size();
	};
	record("Crate", RecordBit::Z, {1000, 2000, 0});
	record("Crate", 0, {2000, 2000}); // all at their defaults
	// The height is 900 - 500 = 400. In the flags word, bit 1 stands for the second entry of the
	// game flag table and not for a flag's own value.
	record("Barrel", RecordBit::Z | RecordBit::GameFlags, {3000, 2000, 400, 0x2});
	// Nothing may follow the last record.
	EXPECT_EQ(at, raw.size());

	// The originals go first, so whatever turns up in placed was made from the text.
	for (GameObject* object : {plain, grounded, mirrored})
		object->Destroy(false);
	ASSERT_EQ(test::RunIn(L, "placed = {} check(PlaceAndInitBin(text, nil, placed) == false and #placed == 3)"), "");
	lua_getglobal(L, "placed");
	std::vector<GameObject*> back;
	for (int i = 1; i <= 3; ++i) {
		lua_rawgeti(L, -1, i);
		// A handle may lead to no live object, so the pointers are tested together before the
		// first one is used.
		back.push_back(LuaToLiveGameObject(LuaToCObject(L, -1)));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	ASSERT_TRUE(back[0] && back[1] && back[2]);
	// The placer adds the base height from the header back: 0 + 500.
	EXPECT_EQ(back[0]->m_pos, (MOR::Point{1000, 2000, 500}));
	EXPECT_EQ(back[1]->m_pos.z, MOR::nInvalidZ);
	EXPECT_TRUE(back[2]->m_gameFlags & gofMirrored);
	// The record names the mirrored entry alone, so the permanent flag comes from the placer.
	EXPECT_TRUE(back[2]->m_gameFlags & gofPermanent);
}

TEST_F(ObjectStreamTest, TheOrderIsPositionClassAngleAxisCollectionScaleThenAddress)
{
	const MOR::Point at{5000, 5000, MOR::nInvalidZ};
	std::vector<GameObject*> expected;
	// 4000 lies below 4096 and 5000 above it, so bit 12 of x decides. The last object, with y
	// 6000, differs from the 5000 ones first at bit 10 and follows them. The objects between share
	// one position and add one deciding key at a time.
	expected.push_back(New(crate, {4000, 5000, MOR::nInvalidZ})); // Morton: x's high bit first
	// Barrel comes before Crate by name, although the fixture makes the Crate class first.
	expected.push_back(New(barrel, at));                          // class name bytes
	GameObject* o = New(crate, at);
	expected.push_back(o);
	o = New(crate, at);
	o->SetAngle(60, 0, 0);
	// Axis parts compare as signed numbers: x = -4096 goes before the x = 0 of the next object.
	o->SetAxis({-4096, 0, 0}, 0, 0);
	expected.push_back(o);
	o = New(crate, at);
	o->SetAngle(60, 0, 0);
	o->SetAxis({0, 4096, 0}, 0, 0);
	expected.push_back(o);
	o = New(crate, at);
	o->SetAngle(60, 0, 0);
	o->SetAxis({0, 4096, 0}, 0, 0);
	// The index shares its word with other bits, which the mask leaves as they are.
	o->m_collectionWord = (o->m_collectionWord & ~GameObjectMaxCollectionIndex) | 3;
	expected.push_back(o);
	o = New(crate, at);
	o->SetAngle(60, 0, 0);
	o->SetAxis({0, 4096, 0}, 0, 0);
	o->m_collectionWord = (o->m_collectionWord & ~GameObjectMaxCollectionIndex) | 3;
	o->SetScaleField(120);
	expected.push_back(o);
	expected.push_back(New(crate, {5000, 6000, MOR::nInvalidZ}));

	std::vector<GameObject*> objects = expected;
	// The selection must also drop this object, or the sorted list would be one longer than
	// expected.
	objects.push_back(GameObject::Create(crate, at, 0)); // not permanent
	// The fixed seed gives the generator the same numbers on each run, and the scattered positions
	// below draw from it too.
	std::mt19937 shuffle(7);
	for (int round = 0; round < 5; ++round) {
		std::shuffle(objects.begin(), objects.end(), shuffle);
		std::vector<GameObject*> sorted = objects;
		SelectObjectsForStream(sorted);
		EXPECT_EQ(sorted, expected) << "round " << round;
	}

	// Scattered positions, some off the map and some of them shared, follow
	// the Morton order of MortonXYLess.
	std::vector<GameObject*> scattered;
	// Each round puts two objects on the same x and y, which run from -1000 to 2999. One round in
	// four leaves the first of them without a height as well.
	for (int i = 0; i < 300; ++i) {
		const int32_t x = int32_t(shuffle() % 4000) - 1000, y = int32_t(shuffle() % 4000) - 1000;
		scattered.push_back(New(i % 3 ? crate : barrel, {x, y, i % 4 ? int32_t(shuffle() % 50) : MOR::nInvalidZ}));
		scattered.push_back(New(crate, {x, y, MOR::nInvalidZ}));
	}
	SelectObjectsForStream(scattered);
	// All 600 are permanent and of plain classes, so none may be dropped.
	ASSERT_EQ(scattered.size(), 600u);
	for (size_t i = 1; i < scattered.size(); ++i) {
		// Neighbours that share a place are neither less nor greater, so equality has to pass.
		const MOR::Point a = scattered[i - 1]->GetSurfacePos(), b = scattered[i]->GetSurfacePos();
		EXPECT_TRUE(a == b || MortonXYLess(a, b)) << i;
	}
}

TEST_F(ObjectStreamTest, TheScriptFormFramesItsLinesWithTheFlagTables)
{
	// The dumps below pass nil for the list, which makes the writer find this crate in the world
	// by itself.
	New(crate, {1000, 3000, MOR::nInvalidZ});
	const std::string comment =
		"--PlaceAndInit(pos_x, pos_y, ..., mask)\n"
		"--The ... are zero or more parameters, e.g. axis, angle, scale, color modifier, group, game/enum flags etc.\n"
		"--Parameters which have the default value for this parameter are skipped.\n"
		"--The mask parameter has bits set for each parameter actually supplied to the function.\n";
	const std::string line = "p(\"Crate\",1000,3000,0)\n";
	// After the flag byte come a 4 byte count and 8 byte game masks, then a 4 byte count and 4
	// byte enum masks: 1 + 4 + 16 + 4 + 4 = 29 bytes for the second case. The third shows an enum
	// mask with its top bit set, which the script form prints as a negative number.
	struct Case {
		const char* config;
		std::string text;
		std::string header; // the packed form's flag byte and tables
	} cases[] = {
		{kNoListsConfig,
		 comment + "DisablePersistFlagOverrides()\nlocal p = PlaceAndInit_v4\n\n" + line + "RestorePersistFlagOverrides()",
		 std::string(1, '\0')},
		{kListsConfig,
		 comment + "LoadPersistFlagTables({1,2},{8})\nlocal p = PlaceAndInit_v4\n\n" + line + "LoadPersistFlagTables()",
		 std::string("\x01\x02\0\0\0\x01\0\0\0\0\0\0\0\x02\0\0\0\0\0\0\0\x01\0\0\0\x08\0\0\0", 29)},
		{"config = {MapSavedGameFlags = {}, MapSavedEnumFlags = {0x80000000}}",
		 comment + "LoadPersistFlagTables({},{-2147483648})\nlocal p = PlaceAndInit_v4\n\n" + line +
			 "LoadPersistFlagTables()",
		 std::string("\x01\0\0\0\0\x01\0\0\0\0\0\0\x80", 13)},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, c.config), "");
		ASSERT_EQ(test::RunIn(L, "text = __DumpObjPropsForSave(nil, nil, false)"), "");
		EXPECT_EQ(GlobalString("text"), c.text) << c.config;
		ASSERT_EQ(test::RunIn(L, "raw = Decode(__DumpObjPropsForSave(nil, nil, true))"), "");
		// The 10 bytes of tag, version and count and the 12 of the base come first, so the flag
		// byte is at 22.
		EXPECT_EQ(GlobalString("raw").substr(22, c.header.size()), c.header) << c.config;
	}
}

TEST_F(ObjectStreamTest, PlaceAndInitBinReportsBadStreamsAndPutsTheTablesBack)
{
	GameObject* object = New(crate, {1000, 4000, MOR::nInvalidZ});
	SetObjs({object});
	ASSERT_EQ(test::RunIn(L, "raw = Decode(__DumpObjPropsForSave(nil, objs, true))"), "");
	// The config has no lists, so the header is 23 bytes without tables. The record carries no
	// flag words and therefore means the same under the other tables given below.
	std::string record = GlobalString("raw").substr(23);
	object->Destroy(false);
	test::ObjectStream streamed;
	streamed.flagByte = 1;
	streamed.game = {gofMirrored, gofSolidShadow};
	streamed.enums = {efVisible};
	// The header promises five objects but four records follow, so the placer creates four and
	// then reports the difference.
	streamed.count = 5;
	streamed.records = record + record + record + record;
	const std::string fiveOverFour = streamed.Bytes();
	lua_pushlstring(L, fiveOverFour.data(), fiveOverFour.size());
	lua_setglobal(L, "raw");

	// These tables differ from both the built-in ones and those in the stream, so a case that
	// fails to put them back shows up in Tables().
	PersistLuaFlagsLoaded.Set(true);
	g_PersistFlagTables.game[0] = 4;
	g_PersistFlagTables.gameCount = 1;
	// Lua strings count from 1: sub(1, 4) is the tag and sub(7) starts after the version, so the
	// loop swaps the version alone. It returns the first version that gets any other answer, which
	// then shows in the failure text.
	struct Case {
		const char* code; // returns the text of PlaceAndInitBin
		const char* result;
		int placed;
		const char* report;
	} cases[] = {
		{"return PlaceAndInitBin('')", "binary stream expected", 0, "VEX::l_PlaceAndInitBin: strData.m_uLen"},
		{"return PlaceAndInitBin(nil)", "binary stream expected", 0, "VEX::l_PlaceAndInitBin: strData.m_uLen"},
		{"return PlaceAndInitBin(Encode('NIX ' .. raw:sub(5)))", "invalid binary stream", 0, ""},
		{"for _, v in ipairs{-1, 0, 5, 99, 32767} do\n"
		 "  local r = PlaceAndInitBin(Encode(raw:sub(1, 4) .. string.pack('<i2', v) .. raw:sub(7)))\n"
		 "  if r ~= 'invalid binary stream' then return v .. ': ' .. tostring(r) end\n"
		 "end return 'invalid binary stream'",
		 "invalid binary stream", 0, ""},
		{"return PlaceAndInitBin(pstr(Encode(raw)), nil, placed)", "different objects count", 4, ""},
	};
	for (const Case& c : cases) {
		log.Take();
		// The case runs inside a function so that its return gives r, and placed starts empty each
		// time.
		ASSERT_EQ(test::RunIn(L, (std::string("placed = {} local r = (function() ") + c.code +
								  " end)() check(r == '" + c.result + "', tostring(r))")
									 .c_str()),
				  "")
			<< c.code;
		ASSERT_EQ(test::RunIn(L, ("check(#placed == " + std::to_string(c.placed) + ", #placed)").c_str()), "")
			<< c.code;
		EXPECT_EQ(Tables(), "loaded g4") << c.code;
		const std::string out = log.TakeLines();
		if (*c.report)
			EXPECT_NE(out.find(std::string("[LUA ERROR] ") + c.report), std::string::npos) << c.code << "\n" << out;
		else
			EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << c.code << "\n" << out;
	}
}

// A stream's own tables may name any bits: its flag fields still reach only
// the flags a saved map carries, never those the engine keeps itself.
TEST_F(ObjectStreamTest, AStreamsFlagTablesReachOnlyTheFlagsAMapCarries)
{
	std::string record;
	test::AppendLE(record, uint32_t(RecordBit::GameFlags | RecordBit::EnumFlags));
	record.append(kObjectRecordMagic, 4);
	// The length of 6 takes in the zero that closes the name.
	record.append("Crate", 6);
	for (uint32_t word : {1000u, 2000u, 1u, 1u, 0u}) // x, y, the two difference masks, the reserved word
		test::AppendLE(record, word);
	test::ObjectStream streamed;
	streamed.flagByte = 1;
	// One entry joins a flag that maps carry with three that they don't, so setting bit 0 of the
	// game word asks for all four at once.
	streamed.game = {gofMirrored | gofIsBoneAttach | gofUILObject | gofEditorSelection};
	streamed.enums = {efShadow | efRoot}; // an object has its root bit: the entry is cleared
	streamed.count = 1;
	streamed.records = record;
	const std::string bytes = streamed.Bytes();
	lua_pushlstring(L, bytes.data(), bytes.size());
	lua_setglobal(L, "raw");
	ASSERT_EQ(test::RunIn(L, "placed = {} local r = PlaceAndInitBin(Encode(raw), nil, placed)\n"
							 "check(r == false and #placed == 1, tostring(r))"),
			  "");
	lua_getglobal(L, "placed");
	lua_rawgeti(L, -1, 1);
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, -1));
	lua_pop(L, 2);
	ASSERT_TRUE(object);
	EXPECT_TRUE(object->m_gameFlags & gofMirrored);
	// The entry is filtered bit by bit: the mirrored flag goes through while its three companions
	// are held back.
	EXPECT_FALSE(object->m_gameFlags & (gofIsBoneAttach | gofUILObject | gofEditorSelection));
	EXPECT_TRUE(object->m_enumFlags & efRoot);
}

TEST_F(ObjectStreamTest, TheEncodeTestAndTheBase64Text)
{
	// Enough objects at scattered places that the text runs over many lines.
	std::vector<GameObject*> objects;
	std::mt19937 random(11);
	for (int i = 0; i < 200; ++i) {
		// Braced values are evaluated from left to right, so x, y and z draw from the generator in
		// a fixed order.
		GameObject* o = New(i % 2 ? crate : barrel,
							{int32_t(random() % 90000), int32_t(random() % 45000), int32_t(random() % 3000)});
		o->SetAngle(int32_t(random() % 21600), 0, 0);
		objects.push_back(o);
	}
	SetObjs(objects);
	// The eighth argument asks for the encode test, whose error text would come back as the second
	// result.
	ASSERT_EQ(test::RunIn(L, "local t, e = __DumpObjPropsForSave(nil, objs, true, nil, nil, nil, nil, true)\n"
							 "check(e == nil, e) text = t raw = Decode(t)"),
			  "");
	const std::string text = GlobalString("text"), raw = GlobalString("raw");
	ASSERT_GT(text.size(), 300u);
	// A space stands at 76, 152, 228 and so on: the first run has 76 characters and the later ones
	// 75 plus their leading space.
	for (size_t i = 0; i < text.size(); ++i)
		EXPECT_EQ(text[i] == ' ', i % 76 == 0 && i > 0) << i;
	EXPECT_EQ(CheckEncodedObjectStream(raw.data(), raw.size(), text.data(), text.size()), nullptr);
	std::string changedText = text, changedRaw = raw;
	// Position 100 is no separator, and both A and B belong to the Base64 alphabet, so the text
	// keeps its form while its content differs.
	changedText[100] = changedText[100] == 'A' ? 'B' : 'A';
	// Byte 40 lies past the 23 byte header, so this flips one bit inside the first record.
	changedRaw[40] ^= 1;
	EXPECT_STREQ(CheckEncodedObjectStream(raw.data(), raw.size(), changedText.data(), changedText.size()),
				 kEncodeTestFailed);
	EXPECT_STREQ(CheckEncodedObjectStream(changedRaw.data(), changedRaw.size(), text.data(), text.size()),
				 kEncodeTestFailed);
	EXPECT_STREQ(CheckEncodedObjectStream(raw.data(), raw.size() - 1, text.data(), text.size()), kEncodeTestFailed);
	MOR::RCPtr<MOR::CMemBlock> out;
	// Losing 3 bytes breaks the reserved word that closes the last record, which the encoder
	// notices when it reads the records before packing.
	const std::string cut = raw.substr(0, raw.size() - 3);
	EXPECT_STREQ(EncodeObjectStream(cut.data(), cut.size(), true, out), kObjectReadingFailed);

	// A pstr gets the text after what it held, in both forms.
	ASSERT_EQ(test::RunIn(L, "local s = pstr('head:') check(__DumpObjPropsForSave(s, objs, true) == s)\n"
							 "check(tostring(s) == 'head:' .. text, 'packed')\n"
							 "local t = pstr('head:') __DumpObjPropsForSave(t, objs)\n"
							 "check(tostring(t) == 'head:' .. __DumpObjPropsForSave(nil, objs), 'script')"),
			  "");
}

} // namespace

// An engine run whose scripts place objects with every field of a saved
// map's records, write both record forms and place them again on fresh maps
// (tests/app/scripts/objectRecords.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectRecords.h"
#include "tests/VEX/objects/objectStreamTestSupport.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/objectMapRunSupport.h"

namespace {

// The live objects of the array at index, in order.
std::vector<VEX::GameObject*> ObjectList(lua_State* L, int index)
{
	std::vector<VEX::GameObject*> objects;
	for (lua_Integer i = 1, n = lua_Integer(lua_rawlen(L, index)); i <= n; ++i) {
		lua_rawgeti(L, index, i);
		if (VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, -1)))
			objects.push_back(object);
		lua_pop(L, 1);
	}
	return objects;
}

// The object map's natives (tests/app/objectMapRunSupport.h) and:
//   NativeWriteText(objects): their script lines;
//   NativeWriteStream(objects, values, points): their stream, whose header
//     carries the built-in flag tables, which the records are written with;
//   NativeReadStream(stream, ...): reads it as PlaceAndInitBin would read
//     its decoded argument; the message or false.
void RegisterRecordRunNatives(lua_State* L)
{
	test::RegisterObjectMapNatives(L);
	lua_register(L, "NativeWriteText", [](lua_State* L) {
		std::string text;
		for (VEX::GameObject* object : ObjectList(L, 1))
			VEX::WriteObjectRecordText(text, object);
		lua_pushlstring(L, text.data(), text.size());
		return 1;
	});
	lua_register(L, "NativeWriteStream", [](lua_State* L) {
		test::ObjectStream stream;
		stream.flagByte = 1;
		stream.game.assign(std::begin(VEX::kBuiltInGameFlagTable), std::end(VEX::kBuiltInGameFlagTable));
		stream.enums.assign(std::begin(VEX::kBuiltInEnumFlagTable), std::end(VEX::kBuiltInEnumFlagTable));
		const VEX::PersistFlagTables saved = VEX::g_PersistFlagTables;
		const bool loaded = VEX::PersistLuaFlagsLoaded.m_value;
		VEX::RestorePersistFlagTables(true, stream.game.data(), int32_t(stream.game.size()), stream.enums.data(),
									  int32_t(stream.enums.size()));
		for (VEX::GameObject* object : ObjectList(L, 1)) {
			VEX::WriteObjectRecordBinary(stream.records, object, {0, 0, 0}, {L, 2}, {L, 3}, {});
			++stream.count;
		}
		VEX::RestorePersistFlagTables(loaded, saved.game, saved.gameCount, saved.enums, saved.enumCount);
		const std::string bytes = stream.Bytes();
		lua_pushlstring(L, bytes.data(), bytes.size());
		return 1;
	});
	lua_register(L, "NativeReadStream", ([](lua_State* L) {
		size_t size = 0;
		const char* data = lua_tolstring(L, 1, &size);
		MOR::Point offset = VEX::ptInvalidPos;
		VEX::LuaTable objects, values, points;
		bool noClamp = false;
		VEX::ReadPlaceAndInitBinArgs(L, offset, objects, values, points, noClamp);
		if (const char* message = VEX::ReadObjectStream(L, data, size, offset, objects, values, points, noClamp))
			lua_pushstring(L, message);
		else
			lua_pushboolean(L, 0);
		return 1;
	}));
}

TEST(ObjectRecordsRun, ObjectsWithEveryFieldComeBackFromBothRecordFormsOnFreshMaps)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/objectRecords.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "__cobjectToCObject = {}\nRecordMapFolder = '" + home / "map" +
						"'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz record run natives",
									 RegisterRecordRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("object records ok\n"),
								 ::testing::Not(::testing::HasSubstr("record check failed"))));
}

} // namespace

// An engine run whose scripts keep savegames in memory, use the pickers, the
// clipboard and the opener, read machine facts, convert numbers, colours and
// angles, walk lines and flood grids (tests/app/scripts/systemFunctions.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "tests/app/appTestSupport.h"

namespace {

// The picker's next answer (none: cancel), what it was last asked, and the
// addresses the opener saw.
std::optional<std::vector<std::string>> s_pickAnswer;
platform::PickRequest s_lastPick;
std::vector<std::string> s_opened;

void RegisterSystemRunNatives(lua_State* L)
{
	platform::SetPickResponder([](const platform::PickRequest& request, std::vector<std::string>* chosen) {
		s_lastPick = request;
		// Without an answer the request counts as cancelled and the chosen list stays untouched.
		// An empty table given to NativeSetPick is another case: it is an answer with no paths,
		// and the responder returns true.
		if (!s_pickAnswer)
			return false;
		*chosen = *s_pickAnswer;
		return true;
	});
	platform::SetDesktopOpener([](const char* address) { s_opened.emplace_back(address); });
	lua_register(L, "NativeSetPick", [](lua_State* L) {
		// Reset comes first, so a call with nil or any other non-table makes the next picker
		// cancel.
		s_pickAnswer.reset();
		if (lua_istable(L, 1)) {
			s_pickAnswer.emplace();
			// The condition pushes entry i and the step pops it. The first entry that is not a
			// string ends the list, so {'a', 'b', 3, 'c'} gives a and b. That last entry stays on
			// the stack, which is harmless since the function returns no results.
			for (lua_Integer i = 1; lua_rawgeti(L, 1, i) == LUA_TSTRING; ++i, lua_pop(L, 1))
				s_pickAnswer->emplace_back(lua_tostring(L, -1));
		}
		return 0;
	});
	lua_register(L, "NativeLastPick", [](lua_State* L) {
		lua_newtable(L);
		lua_pushboolean(L, s_lastPick.folder);
		lua_setfield(L, -2, "folder");
		lua_pushstring(L, s_lastPick.start.c_str());
		lua_setfield(L, -2, "start");
		lua_pushstring(L, s_lastPick.fileName.c_str());
		lua_setfield(L, -2, "fileName");
		lua_pushinteger(L, lua_Integer(s_lastPick.filters.size()));
		lua_setfield(L, -2, "filters");
		lua_pushboolean(L, s_lastPick.mustExist);
		lua_setfield(L, -2, "mustExist");
		lua_pushboolean(L, s_lastPick.multiSelect);
		lua_setfield(L, -2, "multiSelect");
		return 1;
	});
	lua_register(L, "NativeOpened", [](lua_State* L) {
		lua_newtable(L);
		for (size_t i = 0; i < s_opened.size(); ++i) {
			lua_pushstring(L, s_opened[i].c_str());
			// Lua lists start at 1, so entry i of the vector goes to index i + 1.
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		return 1;
	});
}

TEST(SystemScriptRun, ScriptsKeepSavegamesInMemoryReachTheDesktopReadFactsAndConvert)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadSourceFile("tests/app/scripts/systemFunctions.lua");
	ASSERT_FALSE(code.empty());
	home.Root().Put("src/tmp/.keep", "");
	home.Root().Put("src/lower/only/file.txt", "lower");
	home.Root().Put("src/upper/.keep", "");
	test::PutEngineTree(home, "SaveFolder = '" + home / "src/tmp/" + "'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz system run natives",
									 RegisterSystemRunNatives);
	};
	// The engine runs in the child process of the death test, so what the natives record in the
	// statics never reaches this process. The checks therefore read the child's stderr, where its
	// logs end up. The caption with 100%s has to come through with its percent sign intact, not
	// expanded as a format.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("system functions ok\n"),
								 ::testing::Not(::testing::HasSubstr("system check failed")),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_MemorySavegameCreate: str"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_MemorySavegameCreate: !err"),
								 ::testing::HasSubstr("Message box: Caption: 100%s done"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_GetAssetFileRevision: Invalid Number of "
													  "Arguments"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_NumberToString: scale > 0"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_NumberToString: Invalid Parameter"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_PerformanceMarker: i >= 0"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_PerformanceMarker: i < MAX_PERF_MARKERS"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::ConvertColor: Expected number"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_RasterizeLine: lua_type(L, 3) == "
													  "LUA_TFUNCTION"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_BreadthFirstSearch: Invalid Parameter"),
								 ::testing::HasSubstr("[LUA ERROR] VEX::l_IsFolder: Invalid Number of Arguments"),
								 ::testing::HasSubstr("[LUA ERROR] here\n[string \"moved.lua\"](101)")));
}

} // namespace

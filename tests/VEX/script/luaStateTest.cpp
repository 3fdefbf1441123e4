/*
 * Drives the script state declared in luaState.h from C++ and from short Lua chunks. test::RunIn
 * hands back the error text of a chunk, so an empty string means that no check in it failed. The
 * tests work on one shared main state, so they restore the stack, the globals and the collector
 * settings they touch before they end.
 */
#include "VEX/script/luaState.h"

#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/script/luaAlloc.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lstate.h"

namespace {

TEST(LuaState, PlatformTableAndConstants)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	EXPECT_EQ(test::RunIn(L, "check(Platform.editor == true and Platform.tup == nil)\n"
							 "check(Platform.pc and Platform.goldmaster and Platform.desktop and Platform.steam)\n"
							 "check(Platform.developer == false and Platform.steamdeck == nil)\n"
							 "check(const.PlatformLinux == 4 and const.PlatformEpic == 512 and const.PlatformNone == 0)\n"
							 "check(const.PlatformSteam == 256 and math == nil and type(os.exec) == 'function')\n"
							 "check(type(lpeg.match) == 'function' and type(lfs.currentdir) == 'function')\n"
							 "check(GetAllocationsCount() == 0 and select('#', LuaDebugAllocator()) == 0)"),
			  "");
	// The extra space in front of the state is zeroed room for the script
	// thread header.
	static_assert(LUA_EXTRASPACE == 16);
	const char* extra = static_cast<const char*>(lua_getextraspace(L));
	// The explicit length makes all 16 zero bytes count; a plain C string would end at the first
	// one.
	EXPECT_EQ(std::string(extra, 16), std::string(16, '\0'));
}

TEST(LuaState, GlobalTablesAreFetchedOrCreated)
{
	lua_State* L = test::MainLuaState();
	const int top = lua_gettop(L);
	ASSERT_EQ(test::RunIn(L, "someText = 'text'"), "");
	VEX::LuaGetGlobalTable(L, "someText");
	EXPECT_STREQ(lua_tostring(L, -1), "text");
	VEX::LuaGetGlobalTable(L, "freshTable");
	EXPECT_TRUE(lua_istable(L, -1));
	VEX::LuaGetGlobalTable(L, nullptr);
	lua_getfield(L, -1, "freshTable");
	// The stack now holds the text, the new table, the globals and the field, so -3 is the table
	// made above: it was stored under its name, not only pushed.
	EXPECT_TRUE(lua_rawequal(L, -1, -3));
	lua_settop(L, top);
	ASSERT_EQ(test::RunIn(L, "someText, freshTable = nil"), "");
}

TEST(LuaState, CollectorStepFollowsTheHeapSize)
{
	// A heap of exactly 1 GiB still gets the normal 200, one KiB more gets 1200. A setting of 10
	// comes out as 40, and a negative size counts as small.
	struct Case {
		int64_t normal;
		int32_t heapKiB;
		int64_t expected;
	} cases[] = {
		{200, 1024 * 1024, 200}, {200, 1024 * 1024 + 1, 1200}, {10, 100, 40}, {200, -5, 200},
	};
	for (const Case& c : cases) {
		VEX::LuaMemNormalGCStepMul.Set(c.normal);
		EXPECT_EQ(VEX::LuaGCStepMulFor(c.heapKiB), c.expected) << c.heapKiB;
	}
	VEX::LuaMemNormalGCStepMul.Set(200);

	lua_State* L = test::MainLuaState();
	// With a threshold of 0 KiB any live heap is over it, which brings 1200 into the state itself.
	VEX::LuaMemEmergencyThreshold.Set(0);
	VEX::LuaTuneGC(L);
	EXPECT_EQ(G(L)->gcstepmul, 1200);
	VEX::LuaMemEmergencyThreshold.Set(1024 * 1024);
	VEX::LuaTuneGC(L);
	EXPECT_EQ(G(L)->gcstepmul, 200);
}

TEST(LuaState, PanicReportsTheErrorValue)
{
	test::LogCapture log;
	lua_State* L = test::MainLuaState();
	lua_pushstring(L, "core gave up");
	EXPECT_EQ(VEX::LuaPanic(L), 0);
	lua_pop(L, 1);
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] core gave up\n"), 0u);
}

// Runs the autorun from a folder of its own, mounted for the test, holding
// the given file (none when null).
class Autorun : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_folder = std::filesystem::temp_directory_path() / ("mirt-autorun-" + std::to_string(getpid()));
		std::filesystem::create_directories(m_folder / "CommonLua/Core");
		// TearDown unmounts by this label. The empty mount path lets the script's relative name
		// resolve inside the folder.
		FS::Mount("", 0, "autorun-test", new FS::CWinFS(), m_folder.c_str());
	}
	void TearDown() override
	{
		FS::UnmountByLabel("autorun-test");
		std::filesystem::remove_all(m_folder);
	}
	bool Run(const char* text, size_t size)
	{
		// The temporary stream is flushed and closed at the end of this statement, before
		// RunAutorun opens the file.
		if (text)
			std::ofstream(m_folder / "CommonLua/Core/autorun.lua", std::ios::binary).write(text, std::streamsize(size));
		lua_State* L = test::MainLuaState();
		const int top = lua_gettop(L);
		const bool ok = VEX::RunAutorun();
		lua_settop(L, top);
		return ok;
	}
	test::LogCapture log;
	std::filesystem::path m_folder;
};

TEST_F(Autorun, MissingFileIsReported)
{
	EXPECT_FALSE(Run(nullptr, 0));
	EXPECT_EQ(log.TakeLines(), "Error opening 'CommonLua/Core/autorun.lua': File Not Found\n");
}

TEST_F(Autorun, ByteOrderMarkIsSkipped)
{
	// The space after the mark is needed: the hex escape would otherwise swallow the 'a' of
	// autorunRan.
	const char text[] = "\xEF\xBB\xBF autorunRan = 'yes'";
	EXPECT_TRUE(Run(text, sizeof text - 1));
	EXPECT_EQ(test::RunIn(test::MainLuaState(), "check(autorunRan == 'yes') autorunRan = nil"), "");
}

TEST_F(Autorun, ScriptErrorsGoToTheConsole)
{
	// The call sits on the chunk's third line, hence the 3 in the expected message.
	const char text[] = "local x = \n\n raise('broken start')";
	EXPECT_FALSE(Run(text, sizeof text - 1));
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("[Console Error] [string \"CommonLua/Core/autorun.lua\"]:3: broken start"), std::string::npos) << out;
}

} // namespace

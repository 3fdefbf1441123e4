#include "VEX/script/luaCallback.h"

#include "MOR/fs/fsChangeNotify.h"
#include "VEX/serial/luaPStr.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class DeferredCalls : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Seen(...) records its arguments as one text per call.
		ASSERT_EQ(test::RunIn(L, "seen = {}\n"
								 "function Seen(...)\n"
								 "  local parts = {}\n"
								 "  for i = 1, select('#', ...) do\n"
								 "    local v = select(i, ...)\n"
								 "    parts[i] = type(v) == 'string' and ('%q'):format(v) or type(v) == 'userdata' and 'userdata'\n"
								 "               or tostring(v)\n"
								 "  end\n"
								 "  seen[#seen + 1] = table.concat(parts, ',')\n"
								 "end"),
				  "");
	}
	void TearDown() override
	{
		FS::ShutdownChangeNotify();
		EXPECT_EQ(test::RunIn(L, "seen, Seen, Queue, FileSystemChanged = nil"), "");
	}
	std::string Seen()
	{
		lua_getglobal(L, "seen");
		std::string out;
		for (lua_Integer i = 1, n = lua_Integer(lua_rawlen(L, -1)); i <= n; ++i) {
			lua_rawgeti(L, -1, i);
			out += lua_tostring(L, -1);
			out += ';';
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		return out;
	}

	test::LogCapture log;
	lua_State* L = test::MainLuaState();
};

TEST_F(DeferredCalls, ArgumentsArriveAsTheValuesTheyWereQueuedAs)
{
	const std::string longText(70000, 'x');
	int marker;
	{
		VEX::LuaCallWriter("Seen").Bool(true).Bool(false).Int(-7).String("a\0b", 3).Nil().Int(8);
		VEX::LuaCallWriter("Seen").PStr("pq", 2).Point({1, 2, 3}).Pointer(&marker);
		VEX::LuaCallWriter("Seen").String(longText.data(), longText.size()).Int(1);
	}
	VEX::QueueTacCamFloorChanged(2);
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(Seen(), "true,false,-7,\"a\\0b\",nil,8;userdata,userdata,userdata;\"" + longText + "\",1;");
	EXPECT_EQ(test::RunIn(L, "seen = {}"), "");
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] attempt to call a nil value\n"), 0u); // no Msg here
	EXPECT_EQ(lua_gettop(L), 0);
}

// Queue(name, ...) queues a call of the global name with integer arguments.
int l_Queue(lua_State* L)
{
	VEX::LuaCallWriter call(lua_tostring(L, 1));
	for (int i = 2; i <= lua_gettop(L); ++i)
		call.Int(int32_t(lua_tointeger(L, i)));
	return 0;
}

TEST_F(DeferredCalls, CallsQueuedDuringAFlushWaitForTheNextAndFailuresDoNotStopTheRest)
{
	lua_register(L, "Queue", l_Queue);
	ASSERT_EQ(test::RunIn(L, "function First(n) Seen('first', n) Queue('Seen', n + 1) end"), "");
	VEX::LuaCallWriter("First").Int(1);
	VEX::LuaCallWriter("Missing");
	VEX::LuaCallWriter("check").Bool(false);
	VEX::LuaCallWriter("Seen").Int(3);
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(Seen(), "\"first\",1;3;");
	const std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] attempt to call a nil value\n"), 0u) << out;
	EXPECT_NE(out.find("[LUA ERROR] check failed\n"), std::string::npos) << out;
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(Seen(), "\"first\",1;3;2;");
	VEX::FlushQueuedLuaCalls(L); // nothing queued
	EXPECT_EQ(test::RunIn(L, "First = nil"), "");
}

TEST_F(DeferredCalls, EachProducersCallsKeepTheirOrder)
{
	constexpr int kCalls = 2000;
	auto produce = [](int producer) {
		for (int i = 0; i < kCalls; ++i)
			VEX::LuaCallWriter("Seen").Int(producer).Int(i);
	};
	std::thread a(produce, 1), b(produce, 2);
	a.join();
	b.join();
	VEX::FlushQueuedLuaCalls(L);
	ASSERT_EQ(test::RunIn(L, "local next = {0, 0}\n"
							 "check(#seen == 2 * 2000)\n"
							 "for _, call in ipairs(seen) do\n"
							 "  local p, i = call:match('(%d),(%d+)')\n"
							 "  p, i = tonumber(p), tonumber(i)\n"
							 "  check(i == next[p], call) next[p] = i + 1\n"
							 "end"),
			  "");
}

TEST_F(DeferredCalls, FileChangesReachTheScriptsAsEntries)
{
	VEX::CLuaChangeNotificationsMonitor monitor;
	ASSERT_EQ(test::RunIn(L, "function FileSystemChanged(list)\n"
							 "  for _, e in ipairs(list) do Seen(e.filename, e.change) end\n"
							 "end"),
			  "");
	monitor.OnFileChanges({{"C:\\data\\Maps\\a.bin", 2}, {"\\\\host\\share\\b", 0}, {"c", 1}, {"d", 7}});
	EXPECT_EQ(Seen(), "\"C:/data/Maps/a.bin\",\"Deleted\";\"\\\\\\\\host/share/b\",\"Created\";\"c\",\"Modified\";"
					  "\"d\",\"Unknown\";");

	ASSERT_EQ(test::RunIn(L, "function FileSystemChanged() check(false, 'broken') end"), "");
	monitor.OnFileChanges({{"e", 0}});
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("Error while calling LUA function: FileSystemChanged\n[string"), std::string::npos) << out;
	EXPECT_NE(out.find("]:1: broken\n"), std::string::npos) << out;
	EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(DeferredCalls, TheMonitorFunctionWatchesFoldersAndRefusesOtherArguments)
{
	EXPECT_EQ(test::RunIn(L, "check(CNSMonitor(5) == 'bad params')"), "");
	EXPECT_FALSE(FS::IsChangeNotifyRunning());
	EXPECT_NE(log.TakeLines().find("[LUA ERROR] VEX::l_CNSMonitor: Expected vector<string>\n"), std::string::npos);
	EXPECT_EQ(test::RunIn(L, "check(CNSMonitor({'Data', 'Lua/'}) == nil) CNSMonitor({}) CNSProcess()"), "");
	EXPECT_TRUE(FS::IsChangeNotifyRunning());
}

} // namespace

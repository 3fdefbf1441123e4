#include "MOR/net/crBuildDepCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/serial/luaPStr.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/MOR/net/httpTestServer.h"

using MOR::KVStore;
using MOR::RCPtr;
using test::HttpTestServer;
using namespace std::string_literals;

namespace {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
	ScopedEnv(const char* name, const std::string& value) : m_name(name)
	{
		if (const char* old = getenv(name))
			m_old = old;
		m_had = getenv(name) != nullptr;
		setenv(name, value.c_str(), 1);
	}
	~ScopedEnv()
	{
		if (m_had)
			setenv(m_name, m_old.c_str(), 1);
		else
			unsetenv(m_name);
	}

private:
	const char* m_name;
	std::string m_old;
	bool m_had = false;
};

bool Flag(const char* name) { return static_cast<VEX::LuaBool*>(VEX::FindLuaVar(name))->m_value; }

// A remote store as the cache expects one: values by path, "?exists" asks.
class KVServer {
public:
	KVServer()
		: m_server([this](const HttpTestServer::Request& request) {
			  std::lock_guard lock(m_lock);
			  if (m_hold)
				  return HttpTestServer::Response{200, "", true};
			  std::string path = request.m_target;
			  const bool exists = path.ends_with("?exists");
			  if (exists)
				  path.resize(path.size() - 7);
			  if (request.m_method == "POST") {
				  m_values[path] = request.m_body;
				  return HttpTestServer::Response{200, ""};
			  }
			  auto found = m_values.find(path);
			  if (found == m_values.end())
				  return HttpTestServer::Response{404, ""};
			  return HttpTestServer::Response{200, exists ? "" : found->second};
		  })
	{
	}
	std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()); }
	void Put(const std::string& path, const std::string& value)
	{
		std::lock_guard lock(m_lock);
		m_values[path] = value;
	}
	void Hold()
	{
		std::lock_guard lock(m_lock);
		m_hold = true;
	}
	std::vector<HttpTestServer::Request> Requests() { return m_server.Requests(); }
	bool WaitForRequests(size_t n) { return m_server.WaitForRequests(n); }

private:
	std::mutex m_lock;
	std::map<std::string, std::string> m_values;
	bool m_hold = false;
	HttpTestServer m_server;
};

// The cache over the native file system mounted at the empty path, as the
// application mounts it, with a scratch folder as its local root.
class KVStoreTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", m_fs);
		m_root = m_dir.Path() + "cache";
	}
	void TearDown() override
	{
		MOR::DoneKVStore();
		for (const char* name : {"bt.KVStoreEnabled", "bt.KVStoreRemoteEnabled", "bt.KVStoreLocalEnabled"})
			static_cast<VEX::LuaBool*>(VEX::FindLuaVar(name))->Set(true);
		MountTableTest::TearDown();
	}
	// Makes the store from the environment commands; returns what it printed.
	std::string Init(const std::string& commands, const char* remoteUrl = "")
	{
		ScopedEnv env("QD_KVSTORE", commands);
		testing::internal::CaptureStdout();
		MOR::InitKVStore(remoteUrl);
		return testing::internal::GetCapturedStdout();
	}
	RCPtr<KVStore::Namespace> Space(const char* name)
	{
		RCPtr<KVStore::Namespace> ns;
		MOR::GetKVStore()->GetNamespace(ns, name, true);
		return ns;
	}

	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
	std::string m_root;
};

} // namespace

TEST_F(KVStoreTest, EnvironmentCommandsConfigureTheStore)
{
	EXPECT_EQ(Init("VERBOSE;LOCAL;" + m_root + ";TIMEOUT;5000;REMOTE;U1"), "");
	RCPtr<KVStore> store = MOR::GetKVStore();
	ASSERT_TRUE(store && store->Local() && store->Remote());
	EXPECT_EQ(static_cast<MOR::FSKVStore*>(store->Local())->Root(), m_root);
	EXPECT_EQ(static_cast<MOR::HttpKVStore*>(store->Remote())->BaseUrl(), "U1");
	EXPECT_EQ(MOR::g_KVStoreSettings.m_remoteTimeout, 5000);
	EXPECT_TRUE(MOR::g_KVStoreSettings.m_verbose);

	// The argument wins over REMOTE; flags that nothing reads are accepted.
	EXPECT_EQ(Init("REMOTE;U1;FORCE;DONT_WRITE_CAS;DONT_READ_CAS", "U2"), "");
	EXPECT_EQ(static_cast<MOR::HttpKVStore*>(MOR::GetKVStore()->Remote())->BaseUrl(), "U2");
	EXPECT_TRUE(MOR::g_KVStoreSettings.m_force && MOR::g_KVStoreSettings.m_noCasWrite &&
				MOR::g_KVStoreSettings.m_noCasRead);
	EXPECT_EQ(MOR::g_KVStoreSettings.m_remoteTimeout, 200);

	// LOCAL without its argument is unknown, printed only after VERBOSE; the
	// temporary folder serves, and there is no remote store.
	ScopedEnv tmp("TMPDIR", m_dir.Path() + "tmp");
	EXPECT_EQ(Init("LOCAL"), "");
	EXPECT_EQ(static_cast<MOR::FSKVStore*>(MOR::GetKVStore()->Local())->Root(), m_dir.Path() + "tmp/.builddepcache/");
	EXPECT_EQ(MOR::GetKVStore()->Remote(), nullptr);
	EXPECT_EQ(Init("VERBOSE;;LOCAL"), "Unknown QD_KVSTORE command \nUnknown QD_KVSTORE command LOCAL\n");
}

TEST_F(KVStoreTest, DisableSwitchesTheWholeCacheOff)
{
	Init("LOCAL;" + m_root);
	ASSERT_TRUE(Space("n")->Set("k", "v", 1, true));
	Init("DISABLE;LOCAL;" + m_root);
	EXPECT_FALSE(Flag("bt.KVStoreEnabled"));
	std::string value;
	EXPECT_FALSE(Space("n")->Get("k", &value));
	EXPECT_FALSE(Space("n")->Exists("k"));
	EXPECT_FALSE(Space("n")->Set("k", "w", 1, true));
	// Turned back on through its config variable, at once.
	static_cast<VEX::LuaBool*>(VEX::FindLuaVar("bt.KVStoreEnabled"))->Set(true);
	EXPECT_TRUE(Space("n")->Get("k", &value));
	EXPECT_EQ(value, "v");
}

TEST_F(KVStoreTest, KeysLiveInTwoLetterFoldersOfTheirNamespace)
{
	Init("LOCAL;" + m_root);
	RCPtr<KVStore::Namespace> ns = Space("n");
	const std::string value = "a\0b\xff"s;
	ASSERT_TRUE(ns->Set("a/b", value.data(), value.size(), true));
	ASSERT_TRUE(ns->Set("x", "1", 1, true));
	ASSERT_TRUE(ns->Set("sub\\dir/key", "2", 1, true));
	EXPECT_EQ(m_dir.Get("cache/n/a+/a+b"), value);
	EXPECT_EQ(m_dir.Get("cache/n/__/x"), "1");
	EXPECT_EQ(m_dir.Get("cache/n/su/sub+dir+key"), "2");
	std::string read;
	EXPECT_TRUE(ns->Get("a/b", &read));
	EXPECT_EQ(read, value);
	EXPECT_TRUE(ns->Exists("x"));
	EXPECT_FALSE(ns->Exists("y"));
	EXPECT_FALSE(ns->Get("y", &read));
	// A value is replaced whole.
	ASSERT_TRUE(ns->Set("x", "", 0, true));
	EXPECT_TRUE(ns->Get("x", &read));
	EXPECT_EQ(read, "");
}

TEST_F(KVStoreTest, NamesThatWouldLeaveTheCacheAreRefused)
{
	Init("LOCAL;" + m_root);
	for (const char* space : {"..", "../up", "a/../..", "a\\..\\b", ""})
		EXPECT_EQ(Space(space), nullptr) << space;
	RCPtr<KVStore::Namespace> ns = Space("n");
	for (const std::string& key : {".."s, "."s, "..x"s, "../../up"s, ""s, "a\0b"s}) {
		EXPECT_FALSE(ns->Set(key, "v", 1, true)) << key;
		std::string value;
		EXPECT_FALSE(ns->Get(key, &value)) << key;
	}
	EXPECT_FALSE(m_dir.Has("up"));
	EXPECT_FALSE(m_dir.Has("cache/up"));
	EXPECT_FALSE(m_dir.Has("cache/n/a"));
	// A dot inside a name is fine.
	EXPECT_TRUE(Space("v1.2")->Set("file.lua", "v", 1, true));
	EXPECT_EQ(m_dir.Get("cache/v1.2/fi/file.lua"), "v");
}

TEST_F(KVStoreTest, TheRemoteStoreSpeaksItsUrlLayout)
{
	KVServer server;
	// A generous timeout: one timed-out request switches the remote store off,
	// and a loaded machine can be slower than the default 200 ms.
	Init("TIMEOUT;10000;LOCAL;" + m_root, server.Url().c_str());
	RCPtr<KVStore::Namespace> ns = Space("n");
	ASSERT_TRUE(ns->Set("a/b", "value", 5, true));
	EXPECT_EQ(m_dir.Get("cache/n/a+/a+b"), "value");
	EXPECT_TRUE(ns->Remote()->Exists("a/b"));
	EXPECT_FALSE(ns->Remote()->Exists("a b"));
	ASSERT_TRUE(ns->Local()->Set("local only", "1", 1, false)); // not uploaded

	const auto sent = server.Requests();
	ASSERT_EQ(sent.size(), 3u);
	EXPECT_EQ(sent[0].m_method, "POST");
	EXPECT_EQ(sent[0].m_target, "/n//a+b");
	EXPECT_EQ(sent[0].m_body, "value");
	EXPECT_EQ(sent[0].Header("Content-Type"), "application/octet-stream");
	EXPECT_EQ(sent[1].m_method, "GET");
	EXPECT_EQ(sent[1].m_target, "/n//a+b?exists");
	EXPECT_EQ(sent[2].m_target, "/n//a%20b?exists");
}

TEST_F(KVStoreTest, ARemoteHitIsPrintedAndKeptLocally)
{
	KVServer server;
	server.Put("/n//re+mote", "from afar");
	Init("TIMEOUT;10000;LOCAL;" + m_root, server.Url().c_str());
	RCPtr<KVStore::Namespace> ns = Space("n");
	std::string value;
	testing::internal::CaptureStdout();
	ASSERT_TRUE(ns->Get("re/mote", &value));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Downloaded key from remote : re/mote\n");
	EXPECT_EQ(value, "from afar");
	EXPECT_EQ(m_dir.Get("cache/n/re/re+mote"), "from afar");

	const size_t requests = server.Requests().size();
	value.clear();
	ASSERT_TRUE(ns->Get("re/mote", &value)); // served by the local store
	EXPECT_EQ(value, "from afar");
	EXPECT_EQ(server.Requests().size(), requests);
	EXPECT_FALSE(ns->Get("missing", &value)); // a remote 404 is a miss
	EXPECT_TRUE(static_cast<MOR::HttpKVStore*>(MOR::GetKVStore()->Remote())->IsAlive());
}

TEST_F(KVStoreTest, OneRemoteTimeOutSwitchesTheRemoteStoreOff)
{
	KVServer server;
	server.Hold();
	Init("VERBOSE;TIMEOUT;50;LOCAL;" + m_root, server.Url().c_str());
	RCPtr<KVStore::Namespace> ns = Space("n");
	std::string value;
	testing::internal::CaptureStdout();
	EXPECT_FALSE(ns->Get("k", &value));
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "KVStore Remote: Get failed k, timeout\n");
	EXPECT_FALSE(static_cast<MOR::HttpKVStore*>(MOR::GetKVStore()->Remote())->IsAlive());

	// No further requests; local writes still succeed. On a busy machine the
	// timed-out request may end before it even reaches the server, so at most
	// that one request arrives.
	EXPECT_FALSE(ns->Exists("k"));
	EXPECT_FALSE(ns->Get("k", &value));
	EXPECT_TRUE(ns->Set("k", "v", 1, true));
	EXPECT_LE(server.Requests().size(), 1u);
	EXPECT_EQ(m_dir.Get("cache/n/__/k"), "v");
}

TEST_F(KVStoreTest, ScriptFunctionsReadTheirArgumentsAndAnswerWithPstrValues)
{
	lua_State* L = test::MainLuaState();
	for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
		if (strcmp(VEX::g_LuaModules.m_names[i], "crBuildDepCheck") == 0)
			VEX::g_LuaModules.m_callbacks[i](L);
	auto run = [L](const char* code) {
		const int top = lua_gettop(L);
		EXPECT_EQ(luaL_dostring(L, code), LUA_OK) << (lua_isstring(L, -1) ? lua_tostring(L, -1) : code);
		return lua_gettop(L) - top;
	};
	auto result = [L](int n) {
		std::string text = lua_type(L, -n) == LUA_TSTRING ? lua_tostring(L, -n) : luaL_typename(L, -n);
		return text;
	};

	EXPECT_EQ(run("DoneKVStore() return KeyValueStoreGet('n', 'k')"), 0); // no store: nothing
	ScopedEnv env("QD_KVSTORE", "LOCAL;" + m_root);
	run("InitKVStore()");
	ASSERT_NE(MOR::GetKVStore(), nullptr);

	ASSERT_EQ(run("return KeyValueStoreGet('n', 'k')"), 1);
	EXPECT_EQ(result(1), "not found");
	ASSERT_EQ(run("return KeyValueStoreGet(1, 'k')"), 1);
	EXPECT_EQ(result(1), "Bad path");
	ASSERT_EQ(run("return KeyValueStoreSet('n', nil, 'v')"), 1);
	EXPECT_EQ(result(1), "Bad path");
	ASSERT_EQ(run("return KeyValueStoreSet('n', 'k', {})"), 1);
	EXPECT_EQ(result(1), "Bad pstr");
	ASSERT_EQ(run("return KeyValueStoreSet('n', 'k', nil, nil)"), 1);
	EXPECT_EQ(result(1), "Bad pstr");
	lua_settop(L, 0);

	EXPECT_EQ(run("return KeyValueStoreSet('n', 'k', 'v\\0w')"), 0);
	EXPECT_EQ(run("return KeyValueStoreSet('n', 'num', 12)"), 0);
	ASSERT_EQ(run("return KeyValueStoreGet('n', 'k')"), 2);
	EXPECT_EQ(lua_type(L, -2), LUA_TBOOLEAN);
	EXPECT_FALSE(lua_toboolean(L, -2));
	VEX::LuaPStr* pstr = VEX::lua_topstr(L, -1);
	ASSERT_NE(pstr, nullptr);
	EXPECT_EQ(std::string(pstr->m_pData, size_t(pstr->m_nLength)), "v\0w"s);
	EXPECT_EQ(m_dir.Get("cache/n/__/k"), "v\0w"s);

	// A pstr serves as value, namespace and key.
	lua_settop(L, 0);
	run("KeyValueStoreSet('n', 'p', 'pv') kvtest_value = select(2, KeyValueStoreGet('n', 'p'))");
	EXPECT_EQ(run("return KeyValueStoreSet(kvtest_value, kvtest_value, kvtest_value)"), 0);
	EXPECT_EQ(m_dir.Get("cache/pv/__/pv"), "pv");
	ASSERT_EQ(run("return KeyValueStoreGet('n', 'num')"), 2);
	EXPECT_EQ(std::string(VEX::lua_topstr(L, -1)->m_pData, 2), "12");
	run("kvtest_value = nil DoneKVStore()");
	lua_settop(L, 0);
}

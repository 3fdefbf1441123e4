// The engine's general script functions where a native look is clearer than
// a run's: what the module registers, the shadow bias reload, the gamepad
// sensitivity without a swap chain, and the routines shared with other
// modules (object radius, text hash, callbacks with an object and a flag).
// The functions themselves run in the engine run of
// tests/app/scripts/engineFunctions.lua.
#include "VEX/script/luaExports.h"

#include "BT/frame/btRenderEngine.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/ui/luaGamepadMouse.h"
#include "MOR/core/crHash.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

TEST(LuaExports, EveryRowIsRegisteredUnderItsOwnNameAndConstKeepsEarlierFields)
{
	lua_State* L = test::MainLuaState();
	// Planted before registration: if RegisterLuaModules replaced an existing const table instead
	// of adding to it, the check on const.earlier at the end would fail.
	ASSERT_EQ(test::RunIn(L, "const = const or {} const.earlier = 7"), "");
	VEX::RegisterLuaModules(L);
	EXPECT_EQ(VEX::LuaExportRowCount, 243u);
	std::set<std::string> names;
	for (size_t i = 0; i < VEX::LuaExportRowCount; ++i) {
		const VEX::LuaExportRow& row = VEX::LuaExportRows[i];
		EXPECT_TRUE(names.insert(row.name).second) << row.name;
		lua_getglobal(L, row.name);
		// No other module registers the name over the row.
		EXPECT_EQ(lua_tocfunction(L, -1), row.function) << row.name;
		lua_pop(L, 1);
	}
	struct Landed {
		const char* name;
		lua_CFunction function;
	} landed[] = {{"InitRenderEngine", BT::l_InitRenderEngine},
				  {"ReloadEntities", VEX::l_ReloadEntities},
				  {"GamepadMouseGetPos", VEX::l_GamepadMouseGetPos},
				  {"GamepadMouseSetPos", VEX::l_GamepadMouseSetPos}};
	for (const Landed& l : landed) {
		lua_getglobal(L, l.name);
		EXPECT_EQ(lua_tocfunction(L, -1), l.function) << l.name;
		lua_pop(L, 1);
	}
	EXPECT_EQ(test::RunIn(L, "check(const.earlier == 7 and const.wf_all == -1 and const.blendNone == 0)\n"
							 "check(type(IsFolder) == 'function' and type(IsShuttingDown) == 'function')\n"
							 "const.earlier = nil"),
			  "");
}

TEST(LuaExports, ShadowBiasReloadTakesOnlyWhatTheScriptTableGives)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	BT::ShadowBias saved[7];
	// BT::ShadowBiasTable is a global that this test overwrites, so its seven rows are copied here
	// and put back at the end.
	memcpy(saved, BT::ShadowBiasTable, sizeof saved);
	for (int i = 0; i < 7; ++i)
		BT::ShadowBiasTable[i] = {0.5f, 1.5f, 0.25f};
	// Small is a number where a table is expected and Large.clamp is a string: both must be passed
	// over, while Large.offset in the same entry is still taken.
	EXPECT_EQ(test::RunIn(L, "ShadowBias = {Terrain = {slope = 2}, Small = 3, Large = {clamp = 'x', offset = 0.125}}\n"
							 "ReloadShadowBias()\n"
							 "ShadowBias = nil"),
			  "");
	for (int i = 0; i < 7; ++i) {
		const BT::ShadowBias& row = BT::ShadowBiasTable[i];
		// Terrain lands in row 5 and Large in row 3; clamp stays 0.5 in all seven rows because the
		// only clamp given is not a number.
		EXPECT_EQ(row.clamp, 0.5f) << i;
		EXPECT_EQ(row.slope, i == 5 ? 2.0f : 1.5f) << i;
		EXPECT_EQ(row.offset, i == 3 ? 0.125f : 0.25f) << i;
	}
	EXPECT_EQ(test::RunIn(L, "ReloadShadowBias()"), ""); // no table: nothing changes
	EXPECT_EQ(BT::ShadowBiasTable[5].slope, 2.0f);
	memcpy(BT::ShadowBiasTable, saved, sizeof saved);
}

TEST(LuaExports, GamepadSensitivityFollowsTheSwapChainsAspectAndWithoutOneKeepsScaleY)
{
	const VEX::GamepadMouseState& m = VEX::GamepadMouse;
	const float savedX = m.scaleX, savedY = m.scaleY;
	const int64_t saved = VEX::GamepadMouseSensitivity.m_value;
	BT::RenderEngine engine;
	engine.m_swapChain.m_width.store(1920);
	engine.m_swapChain.m_height.store(1080);
	// scaleX is the sensitivity over 100, and scaleY is scaleX times width over height: 200 gives
	// 2 and 2 * 1920 / 1080 = 3.5555556. The second case has no engine, so scaleX becomes 0.5 and
	// scaleY keeps what the first case left; the order of the cases matters.
	struct Case {
		BT::RenderEngine* engine;
		int64_t sensitivity;
		float x, y;
	} cases[] = {{&engine, 200, 2.0f, 3.5555556f}, {nullptr, 50, 0.5f, 3.5555556f}};
	for (const Case& c : cases) {
		BT::g_RenderEngine.store(c.engine);
		VEX::GamepadMouseSensitivity.Set(c.sensitivity);
		EXPECT_EQ(m.scaleX, c.x) << c.sensitivity;
		EXPECT_EQ(m.scaleY, c.y) << c.sensitivity;
	}
	// engine lives on this test's stack, so the global pointer must be cleared before the test
	// returns.
	BT::g_RenderEngine.store(nullptr);
	// Written straight into m_value, because Set would work out the scales again; the two scales
	// are then restored by hand.
	VEX::GamepadMouseSensitivity.m_value = saved;
	VEX::GamepadMouse.scaleX = savedX;
	VEX::GamepadMouse.scaleY = savedY;
}

TEST(LuaExports, RenderEngineCallsReadZeroWithoutAnEngineAndItsCountersWithOne)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	BT::RenderEngine engine;
	engine.m_presentedFrames.store(5);
	engine.m_frameStamp.store(7);
	struct Case {
		BT::RenderEngine* engine;
		const char* code;
	} cases[] = {{nullptr, "RecreateRenderObjects() check(GetRenderFrame() == 0 and GetFrameMark() == 0)"},
				 {&engine, "RecreateRenderObjects() check(GetRenderFrame() == 5 and GetFrameMark() == 7)"}};
	for (const Case& c : cases) {
		BT::g_RenderEngine.store(c.engine);
		EXPECT_EQ(test::RunIn(L, c.code), "") << c.code;
	}
	BT::g_RenderEngine.store(nullptr);
	// The call made with the engine set leaves a request in it, which TakeInvalidation hands over.
	// The value is compared whole, so no other request may be pending.
	EXPECT_EQ(engine.TakeInvalidation(), BT::kInvalidateRenderObjects);
}

TEST(LuaExports, TextHashIsTheSeededHashOfTheBytesBeforeTheZero)
{
	// A null pointer gives 0, while an empty string gives the seeded hash of zero bytes, so the
	// two are told apart.
	EXPECT_EQ(MOR::HashCStr(nullptr), 0u);
	EXPECT_EQ(MOR::HashCStr(""), MOR::HashXXH64::Of(nullptr, 0, 0x12345678));
	EXPECT_EQ(MOR::HashCStr("Terrain"), MOR::HashXXH64::Of("Terrain", 7, 0x12345678));
}

// The process's resident bytes now (not the peak).
int ResidentBytes(lua_State* L)
{
	// statm counts in pages, total first and resident second, so both are read to reach the
	// second. If the file can't be opened or parsed, resident is 0 and the script sees 0 bytes.
	long pages = 0, resident = 0;
	if (FILE* f = fopen("/proc/self/statm", "r")) {
		if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
			resident = 0;
		fclose(f);
	}
	lua_pushinteger(L, lua_Integer(resident) * sysconf(_SC_PAGESIZE));
	return 1;
}

TEST(LuaExports, ASearchOfALargeGridHoldsOnlyWhatItReached)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	lua_register(L, "ResidentBytes", ResidentBytes);
	// 65536 by 65536 is about 4.3 billion cells, so even one bit per cell would take 512 MiB
	// against the limit of 64 MiB. The callback returns false from call 1000 on to end the search,
	// and grown holds the reading from the last call, while the search is still running.
	EXPECT_EQ(test::RunIn(L, "local before, grown, calls = ResidentBytes(), nil, 0\n"
							 "BreadthFirstSearch(point(30000, 30000), 65536, 65536, function()\n"
							 "  calls = calls + 1 grown = ResidentBytes() - before return calls < 1000 end)\n"
							 "check(calls >= 1000 and grown < 64 * 1024 * 1024, tostring(grown))"),
			  "");
	lua_pushnil(L);
	lua_setglobal(L, "ResidentBytes");
}

TEST(LuaExports, MemoryRoundsUpToWholeMiB)
{
	struct Case {
		uint64_t bytes;
		int64_t mib;
	} cases[] = {{0, 0}, {1, 1}, {1 << 20, 1}, {(1 << 20) + 1, 2}, {16ull << 30, 16384}, {(16ull << 30) - 1, 16384}};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::BytesToWholeMiB(c.bytes), c.mib) << c.bytes;
}

TEST(LuaExports, ChecksumFoldsCarriesIntoSixteenBitsAndAddsTheLength)
{
	const uint8_t words[] = {0xFF, 0xFF, 0x02, 0x00};  // 0xFFFF + 2 folds to 2
	const uint8_t odd[] = {0x34, 0x12, 0x05};           // 0x1234 + 5, the odd byte alone
	// Bytes are paired low byte first: 0xFFFF + 0x0002 = 0x10001, whose carry is added back to
	// give 2, and the length 4 makes 6.
	EXPECT_EQ(VEX::ImageChecksum(words, sizeof words), 2u + 4u);
	EXPECT_EQ(VEX::ImageChecksum(odd, sizeof odd), 0x1239u + 3u);
	EXPECT_EQ(VEX::ImageChecksum(nullptr, 0), 0u);
}

TEST(LuaExports, Utf8PrefixCountsUtf16UnitsAndKeepsCharactersWhole)
{
	const std::string text = "a\u00e9\u20ac\U0001F600b"; // 1 + 1 + 1 + 2 + 1 units; 1 + 2 + 3 + 4 + 1 bytes
	// Three units end after the euro sign, at 6 bytes. A fourth would take half of the surrogate
	// pair, so 4 still gives 6, and 5 takes the pair with its 4 bytes. A count past the end gives
	// the full 11.
	struct Case {
		size_t units, bytes;
	} cases[] = {{0, 0}, {1, 1}, {3, 6}, {4, 6}, {5, 10}, {6, 11}, {100, 11}};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::Utf8PrefixOfUnits(text.data(), text.size(), c.units), c.bytes) << c.units;
	EXPECT_EQ(VEX::Utf8PrefixOfUnits("\xE2\x82", 2, 5), 2u); // a cut character stays within the text
}

class ObjectRoutines : public test::ObjectMapTest {};

TEST_F(ObjectRoutines, RadiusIsTheLockWordThenThePathsThenTheObjectsOwn)
{
	constexpr uint32_t custom = 1u << VEX::ComponentBit::CustomData, path = 1u << VEX::ComponentBit::Path;
	// GetRadius gives 1500 only when efDestlock is set and the custom data exists, then the path's
	// 700, then the object's own 300. The flag without custom data falls through to the path.
	struct Case {
		const char* what;
		uint32_t mask;
		bool destlock;
		int32_t expected;
	} cases[] = {
		{"a lock, whatever its path says", custom | path, true, 1500},
		{"a lock without its record", path, true, 700},
		{"a unit", custom | path, false, 700},
		{"a plain object", custom, false, 300},
		{"a lock with nothing else", 0, true, 300},
	};
	for (const Case& c : cases) {
		VEX::GameObject* object = Unfiled(c.mask);
		if (c.destlock)
			object->m_enumFlags |= VEX::efDestlock;
		// The mask decides which components the object has, so the getters are tested for null
		// before the values are planted.
		if (VEX::ComponentCustomData* data = object->GetComponentCustomData())
			data->m_dwCustom[0] = 1500;
		if (VEX::ComponentPath* p = object->GetComponentPath())
			p->m_collisionRadius = 700;
		object->m_radius = 300;
		EXPECT_EQ(object->GetRadius(), c.expected) << c.what;
	}
}

// Visit(f, ...): calls f with the object, the flag true and the extras.
VEX::GameObject* s_visited;
int l_VisitWithFlag(lua_State* L)
{
	// When the argument is refused, f is emptied and the call is still made, so a bad callback
	// runs as an empty function and the script gets false.
	VEX::LuaFunction f;
	if (VEX::LuaGetArgs(1, lua_gettop(L), L, 1, f))
		f = {};
	lua_pushboolean(L, f.CallWithObjectAndFlag(s_visited, true));
	return 1;
}

TEST_F(ObjectRoutines, ACallbackGetsTheObjectsTableTheFlagAndTheExtras)
{
	s_visited = VEX::GameObject::Create(MakeClass("FlagCrate"), {100, 100, 0});
	ASSERT_NE(s_visited, nullptr);
	lua_register(L, "VisitWithFlag", l_VisitWithFlag);
	// A returned 1 counts as true. A returned false and an error raised inside the callback both
	// come back as false, so the caller can't tell them apart and the error doesn't reach the
	// calling script.
	EXPECT_EQ(test::RunIn(L, "local seen\n"
							 "check(VisitWithFlag(function(...) seen = table.pack(...) return 1 end, 'a', 'b'))\n"
							 "check(seen.n == 4 and type(seen[1]) == 'table' and seen[2] == true)\n"
							 "check(seen[3] == 'a' and seen[4] == 'b')\n"
							 "check(not VisitWithFlag(function() return false end))\n"
							 "check(not VisitWithFlag(function() raise('in callback') end))\n"
							 "check(not VisitWithFlag(5))\n"
							 "VisitWithFlag = nil"),
			  "");
	s_visited->Destroy(false);
}

} // namespace

namespace {

TEST_F(ObjectRoutines, CompTablesOrdersLiveObjectsOneWayAndRefusesOtherValues)
{
	const uint16_t cls = MakeClass("OrderCrate");
	VEX::GameObject* a = VEX::GameObject::Create(cls, {100, 100, 0});
	VEX::GameObject* b = VEX::GameObject::Create(cls, {200, 100, 0});
	ASSERT_TRUE(a && b);
	lua_register(L, "CompTables", VEX::l_CompTables);
	VEX::PushObjectTable(L, a);
	lua_setglobal(L, "A");
	VEX::PushObjectTable(L, b);
	lua_setglobal(L, "B");
	test::LogCapture log;
	// Which of A and B comes first is left open; what counts is that swapping the arguments flips
	// the sign and that an object equals itself.
	EXPECT_EQ(test::RunIn(L, "check(CompTables(A, A) == 0)\n"
							 "local r = CompTables(A, B)\n"
							 "check((r == 1 or r == -1) and CompTables(B, A) == -r)\n"
							 "check(CompTables(A, 5) == nil)\n"
							 "A, B, CompTables = nil"),
			  "");
	EXPECT_NE(log.TakeLines().find("VEX::l_CompTables: Expected luaGameObject"), std::string::npos);
	a->Destroy(false);
	b->Destroy(false);
}

} // namespace

// An engine run whose scripts walk a unit over a small map with the "pf"
// functions: stepping until it arrives, a queued search answering the wait,
// and a tunnel through a wall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

constexpr uint32_t kUnitMask = 1u << VEX::ComponentBit::Path | 1u << VEX::ComponentBit::Interpolation;

// The flat map's natives, and NativeUnit(x, y): a unit of the
// class "PathUnit" on the ground at (x, y) with a path component.
void RegisterPathRunNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "NativeUnit", [](lua_State* L) {
		const uint16_t cls = uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("PathUnit")));
		MOR::Point pos(0, 0, MOR::nInvalidZ);
		pos.x = int32_t(lua_tointeger(L, 1));
		pos.y = int32_t(lua_tointeger(L, 2));
		VEX::GameObject* unit = VEX::GameObject::Create(cls, pos, kUnitMask);
		if (!unit)
			return 0;
		unit->m_gameFlags = unit->m_gameFlags | VEX::gofOnTerrain;
		VEX::PushObjectTable(L, unit);
		return 1;
	});
	// NativeWaitSearch(u): returns once u's queued search has ended. Game time
	// advances without waiting for the path task, which runs in real time.
	lua_register(L, "NativeWaitSearch", [](lua_State* L) {
		if (VEX::GameObject* unit = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1)))
			if (const VEX::ComponentPath* path = unit->GetComponentPath())
				path->WaitSearch();
		return 0;
	});
}

TEST(PathScriptRun, ScriptsStepAUnitToItsDestinationWaitForAQueuedSearchAndStopAtATunnel)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home,
						"__cobjectToCObject = {}\n"
						"PathUnit = {}\n"
						"pathfind_pass_types = {'land'}\n"
						"pathfind = {{ land = 10, depth = 4000, min_depth = 4000, task_sleep = 50 }}\n"
						"local function report(...)\n"
						"  local t = {}\n"
						"  for i = 1, select('#', ...) do t[i] = tostring((select(i, ...))) end\n"
						"  DebugPrint(table.concat(t, ' ') .. '\\n')\n"
						"end\n"
						"-- Steps u towards dest, sleeping each answer's wait, until an answer ends it.\n"
						"local function walk(u, dest, answers)\n"
						"  local r\n"
						"  for i = 1, 10000 do\n"
						"    r = pf.Step(u, dest)\n"
						"    if i == 1 then answers.first = r end\n"
						"    if r <= 0 then return r end\n"
						"    NativeWaitSearch(u)\n"
						"    Sleep(r)\n"
						"  end\n"
						"  return r\n"
						"end\n"
						"function Msg(m)\n"
						"  if m ~= 'Autorun' then return end\n"
						"  ReloadStaticClass('PathUnit', {})\n"
						"  NativeMakeMap('" + home / "map" + "/')\n"
						"  local u, owner = NativeUnit(1800, 1800), NativeUnit(600, 600)\n"
						"  pf.SetSpeed(u, 1000)\n"
						"  CreateGameTimeThread(function()\n"
						"    local answers = {}\n"
						"    local r = walk(u, point(9000, 4200), answers)\n"
						"    report('walk', r, answers.first, pf.GetLinearDist(u, point(9000, 4200)), pf.GetPath(u) == nil)\n"
						"    NativeWall(20)\n"
						"    pf.AddTunnel(owner, point(11400, 4200), point(13800, 4200))\n"
						"    r = walk(u, point(18000, 4200), answers)\n"
						"    report('tunnel', r, pf.GetLinearDist(u, point(11400, 4200)), pf.GetTunnel(u) == owner)\n"
						"  end)\n"
						"  AdvanceGameTime(GameTime() + 600000)\n"
						"  quit()\n"
						"end\n");
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz path run natives", RegisterPathRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("walk -1 50 0 true\n"), ::testing::HasSubstr("tunnel -4 0 true\n")));
}

// The path natives and NativeRealmMap(folder): a 101 x 101 vertex map
// (60000 units a side), every ground cell passable; returns the pass origin.
void RegisterRealmRunNatives(lua_State* L)
{
	RegisterPathRunNatives(L);
	lua_register(L, "NativeRealmMap", [](lua_State* L) {
		VEX::MapParams params;
		params.m_width = 101;
		params.m_height = 101;
		auto* realm = new VEX::Realm();
		realm->Load(lua_tostring(L, 1), params);
		VEX::g_GameSession->SetRealm(realm);
		realm->m_terrain->m_passGround->Fill(1);
		lua_pushinteger(L, realm->m_terrain->m_passOrigin);
		return 1;
	});
}

// The realm's script functions run by their own test file.
TEST(PathScriptRun, RealmScriptsSearchPointsEditPassGridsAndQueryLocks)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/realm.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz realm run natives", RegisterRealmRunNatives);
	};
	using ::testing::HasSubstr;
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(HasSubstr("realm ok"), ::testing::Not(HasSubstr("realm check failed")),
								 HasSubstr("VEX::l_GetRandomPassablePoint: Invalid Number of Arguments"),
								 HasSubstr("VEX::l_GetRandomPassablePoint: center != ptInvalidPos"),
								 HasSubstr("VEX::l_GetPointInCone: lua_type(L, 7) == LUA_TFUNCTION"),
								 HasSubstr("VEX::l_GetPointInCone: nStep != 0"),
								 HasSubstr("VEX::l_CanDestlock: Expected luaGameObject"),
								 HasSubstr("VEX::l_GetPassablePointNearby: pPFContext"),
								 HasSubstr("VEX::l_RebuildGrids: pRealm")));
}

// The editor's height brushes on a loaded map, from the scripts.
TEST(PathScriptRun, EditorBrushesEditTheLoadedMapsHeights)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/editor.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz realm run natives", RegisterRealmRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("editor ok"), ::testing::Not(::testing::HasSubstr("check failed")),
								 ::testing::HasSubstr("EDIT::l_GetOriginalHeight: pTerrain")));
}

} // namespace

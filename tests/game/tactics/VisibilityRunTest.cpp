// An engine run whose script reads what the "Visibility" and "Weapons"
// modules publish: their globals, const.collideMaskAnyLOS and the
// visibility parameters (config variables, which scripts read by name).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/appTestSupport.h"

namespace {

// Failed checks are counted and logged instead of raised, so one run names each of them. pcall
// turns a Lua error into one more failed check and lets control reach quit(), without which the
// script would not ask the engine to end. The ok line is printed only if run() finished and the
// count stayed 0.
constexpr char kVisibilityRunScript[] = R"(
local failed = 0
local function check(ok, what)
	if not ok then
		failed = failed + 1
		DebugPrint("visibility check failed: " .. what .. "\n")
	end
end
local function run()
for _, name in ipairs{'UpdateUnitColliders', 'SetAreaAttackProneHitPos', 'SetAreaAttackStandingHitPos',
		'GetBodyHitArea', 'CheckLOS', 'CheckLOSRange', 'GetAreaAttackTargets', 'GetLOSVoxelsInRadius', 'CheckLOF',
		'DebugLOS', 'GetAttackDummies', 'ProfileLOSInRadius', 'SetEntityObstructionMasks', 'SetCameraObscureSpots',
		'IsVisibleFromCamera', 'GetWeaponSpotObject', 'GetWeaponSpotPos', 'GetWeaponRelativeSpotPos',
		'CalcBounceParabolaTrajectory'} do
	check(type(_G[name]) == 'function', name)
end
check(const.collideMaskAnyLOS == 9, 'collideMaskAnyLOS')
local function var(name) return GetEngineVar('const.', name) end
check(var('MaxLOFRange') == 169200, 'MaxLOFRange')
check(var('UnitHitRadius') == 400, 'UnitHitRadius')
check(var('LOSStandingHeight') == 1300, 'LOSStandingHeight')
check(var('LOSCoverMaxConeAngle') == 7200 and var('LOSSlabMaxConeAngle') == 9600, 'cone angles')
check(var('CombatObjectMaxRadius') == 1200 and var('LOSProneHeight') == 400 and var('LOSCrouchHeight') == 900,
	'heights')
check(var('LOSPointsDistForward') == 300 and var('LOSPointsDistAside') == 300, 'ray offsets')
end
function Msg(m)
	if m ~= 'Autorun' then return end
	local ok, err = pcall(run)
	if not ok then
		check(false, tostring(err))
	elseif failed == 0 then
		DebugPrint("visibility ok\n")
	end
	quit()
end
)";

TEST(VisibilityRun, ScriptsSeeTheModulesFunctionsAndParameters)
{
	test::ScratchHome home{VEX::kAppName};
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", kVisibilityRunScript);
	// Wrapped in a lambda so that the engine starts only inside EXPECT_EXIT's child process, and
	// its exit does not end the test program.
	auto run = [&home] {
		// The native callback registers nothing: the script relies on what the engine itself
		// publishes.
		test::RunEngineInThisProcess(home, home / "data/Quorvane 3/logs/", "zz visibility run natives",
			[](lua_State*) {});
	};
	using ::testing::HasSubstr;
	// The script calls quit() after failed checks too, so the exit code alone proves little. The
	// matchers on the child's stderr decide.
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
		::testing::AllOf(HasSubstr("visibility ok"), ::testing::Not(HasSubstr("visibility check failed"))));
}

} // namespace

// Unit queries: the script facts native tactical code reads, their defaults,
// and the stance and position arguments.
#include <gtest/gtest.h>

#include <string>

#include "VEX/values/luaValueTypes.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecificUnits.h"
#include "tests/game/tacticalTestSupport.h"

namespace unit_queries_test {

using MOR::Point;
// Checks the C++ queries that read a unit's stance, awareness, sight radius, species and target
// dummy out of Lua. The tests spawn objects under global names such as u and o, set fields or
// methods on them with Run, then pass the matching C++ pointer to the query. Bad script input has
// to end in a default value instead of an error. Two tests also compare lua_gettop before and
// after, since a query that left values behind would unbalance its caller's stack.
constexpr int32_t NZ = MOR::nInvalidZ;

class UnitQueries : public test::TacticalMapTest {
protected:
	// RunIn returns the script's error text, so an empty string means the code ran to its end.
	void Run(const std::string& code) { EXPECT_EQ(test::RunIn(L, code.c_str()), "") << code; }
};

TEST_F(UnitQueries, StanceFieldsAndArgumentsMapToTheirIndex)
{
	VEX::GameObject* unit = Spawn("Unit", {600, 600, NZ}, 0, "u");
	VEX::GameObject* other = Spawn("CombatObject", {1800, 600, NZ}, 0, "o");
	const int top = lua_gettop(L);
	// nil and a table fall back to 1, while an unknown name, the empty string and the number 7
	// give 0.
	struct Field {
		const char* value;
		int32_t stance;
	} fields[] = {{"nil", 1}, {"'Prone'", 3}, {"'Crouch'", 2}, {"'Sitting'", 0}, {"''", 0}, {"{}", 1}, {"7", 0}};
	for (const Field& k : fields) {
		Run(std::string("u.stance = ") + k.value + " o.stance = 'Prone'");
		EXPECT_EQ(VEX::GetUnitStance(L, unit), k.stance) << k.value;
		EXPECT_EQ(VEX::GetUnitStance(L, other), 1) << "neither unit nor dummy";
	}
	// A crouching unit makes the fallback 2, which differs from both the field default 1 and the 0
	// of a bad argument.
	Run("u.stance = 'Crouch'");
	// 5 and -1 are out of range and give 0, 2.7 is cut to 2, and nil or a table takes the stance
	// of the unit passed in.
	struct Arg {
		const char* value;
		int32_t stance;
	} args[] = {{"5", 0}, {"-1", 0}, {"2.7", 2}, {"3", 3}, {"'Standing'", 1}, {"'x'", 0}, {"nil", 2}, {"{}", 2}};
	for (const Arg& k : args) {
		Run(std::string("arg = ") + k.value);
		lua_getglobal(L, "arg");
		EXPECT_EQ(VEX::LuaGetStanceArg(L, -1, unit), k.stance) << k.value;
		// Without a unit there is no stance to fall back on, so the nil and {} rows, told apart by
		// their first character, give 0.
		EXPECT_EQ(VEX::LuaGetStanceArg(L, -1, nullptr), k.value[0] == 'n' || k.value[0] == '{' ? 0 : k.stance);
		lua_pop(L, 1);
	}
	EXPECT_EQ(lua_gettop(L), top);
	Run("arg = nil");
}

TEST_F(UnitQueries, MethodsAnswerOnlyWhenTheyRunAndFailuresGiveTheDefault)
{
	test::LogCapture log;
	VEX::GameObject* unit = Spawn("Unit", {600, 600, NZ}, 0, "u");
	VEX::GameObject* combat = Spawn("CombatObject", {1800, 600, NZ}, 0, "o");
	VEX::GameObject* wreck = Spawn("Destroyable", {3000, 600, NZ}, 0, "d");
	const int top = lua_gettop(L);
	// The results are awkward on purpose: a fraction, a string where a number is due, a raised
	// error, and 1 in place of true.
	Run("function Unit:IsAware() return true end function Unit:GetSightRadius(other) return other and 2.9 or 'far' end "
		"function CombatObject:IsDead() error('no') end function CombatObject:IsInvulnerable() return 1 end "
		"function GetMaxSightRadius() return 30000 end");
	EXPECT_FALSE(VEX::IsUnitAware(L, unit)) << "outside combat";
	Run("g_Combat = {}");
	EXPECT_TRUE(VEX::IsUnitAware(L, unit));
	EXPECT_FALSE(VEX::IsUnitAware(L, combat)) << "not a unit";
	EXPECT_FALSE(VEX::IsObjDead(L, combat)) << "IsDead raised";
	EXPECT_FALSE(VEX::IsObjDead(L, wreck));
	Run("d.is_destroyed = true");
	EXPECT_TRUE(VEX::IsObjDead(L, wreck));
	EXPECT_TRUE(VEX::IsObjInvulnerable(L, combat));
	EXPECT_FALSE(VEX::IsObjInvulnerable(L, unit)) << "no method";
	// 2.9 is cut to 2; without a second unit the method returns 'far', which is no number and so
	// gives 0.
	EXPECT_EQ(VEX::GetUnitSightRadius(L, unit, combat), 2);
	EXPECT_EQ(VEX::GetUnitSightRadius(L, unit, nullptr), 0);
	EXPECT_EQ(VEX::GetUnitSightRadius(L, combat, unit), 0);
	EXPECT_EQ(VEX::GetMaxSightRadius(L), 30000);
	// A global that can't be called gives 0 and leaves its name in the log.
	Run("GetMaxSightRadius = 5");
	EXPECT_EQ(VEX::GetMaxSightRadius(L), 0);
	EXPECT_NE(log.TakeLines().find("GetMaxSightRadius"), std::string::npos);
	Run("u.species = 'Human' u.body_type = 'Large animal' o.body_type = 'Large animal'");
	EXPECT_EQ(VEX::GetUnitSpecies(L, unit), MOR::StrID("Human"));
	EXPECT_TRUE(VEX::IsLargeAnimal(L, unit));
	EXPECT_FALSE(VEX::IsLargeAnimal(L, combat));
	EXPECT_EQ(lua_gettop(L), top);
	Run("g_Combat, GetMaxSightRadius = nil");
}

TEST_F(UnitQueries, TargetDummiesComeFromTheUnitsFieldOrTheGlobalTable)
{
	VEX::GameObject* unit = Spawn("Unit", {600, 600, NZ}, 0, "u");
	VEX::GameObject* dummy = Spawn("TargetDummy", {600, 600, NZ}, 0, "d");
	VEX::GameObject* combat = Spawn("CombatObject", {1800, 600, NZ}, 0, "o");
	EXPECT_EQ(VEX::GetTargetDummy(L, unit), nullptr);
	EXPECT_EQ(VEX::GetTargetDummy(L, combat), nullptr) << "no TargetDummies";
	// A unit is looked up through its own target_dummy field, the CombatObject through
	// TargetDummies with the object as key.
	Run("u.target_dummy = d TargetDummies = {[o] = d}");
	EXPECT_EQ(VEX::GetTargetDummy(L, unit), dummy);
	EXPECT_EQ(VEX::GetTargetDummy(L, combat), dummy);
	EXPECT_EQ(VEX::GetTargetDummy(L, dummy), nullptr);
}

TEST_F(UnitQueries, APositionWithStanceIsAPackedNumberAPointOrAnObject)
{
	Spawn("Unit", {1300, 2500, NZ}, 0, "u");
	Run("u.stance = 'Prone'");
	// 2149581825 is (2 << 30) + (2 << 20) + (2 << 9) + 1: stance 2, z 1400, y 600 + 2 * 1200 =
	// 3000 and x 600 + 1200 = 1800. A plain point carries no stance and gives 0; an object gives
	// its own.
	struct Case {
		const char* value;
		bool read;
		Point pos;
		int32_t stance;
	} cases[] = {
		{"2149581825", true, {1800, 3000, 1400}, 2},
		{"'2149581825'", true, {1800, 3000, 1400}, 2},
		{"0xFFFC0000 | 3", true, {4200, 600, NZ}, 3},
		{"1 << 20", true, {600, 600, 700}, 0},
		{"point(5, 6, 7)", true, {5, 6, 7}, 0},
		{"u", true, {1300, 2500, NZ}, 3},
		{"{}", false, VEX::ptInvalidPos, 0},
		{"'x'", false, VEX::ptInvalidPos, 0},
	};
	for (const Case& k : cases) {
		Run(std::string("arg = ") + k.value);
		lua_getglobal(L, "arg");
		// Neither start value is an expected result, so the failing rows prove that both outputs
		// are overwritten even when the read fails.
		Point pos{1, 2, 3};
		int32_t stance = -1;
		EXPECT_EQ(VEX::LuaGetStancePosArg(L, -1, pos, stance), k.read) << k.value;
		EXPECT_EQ(pos, k.pos) << k.value;
		EXPECT_EQ(stance, k.stance) << k.value;
		lua_pop(L, 1);
	}
	Run("arg = nil");
}

} // namespace unit_queries_test

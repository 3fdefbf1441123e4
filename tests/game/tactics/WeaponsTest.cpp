// Weapon spots: the attachment that provides a spot, weapon spot positions
// turned with the holder or aimed, aimed offsets, and the attack script
// hooks.
#include <gtest/gtest.h>

#include "BT/resources/reAnimMetaData.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "game/tactics/Weapons.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::nInvalidZ;
using MOR::Point;
using test::VisSpot;

// w: a "Weapon" with its own Muzzle 500 along x (spot index 0) and the
// mount spots Barrel (1), Handguard (2) and Under (3); the globals w,
// barrel, grip, under name the objects.
class WeaponSpotTest : public test::VisibilityMapTest {
protected:
	void SetUp() override
	{
		VisibilityMapTest::SetUp();
		m_weaponClass = MakeClass("Weapon");
		m_attachmentClass = MakeClass("AttachmentVisual");
		// Mount() takes spot indexes, which do not follow the order of this list: Muzzle stands
		// last here but has index 0.
		m_weaponEntity = MakeSpotEntity({{test::vsBarrel, {300, 0, 0}}, {test::vsHandguard, {200, 0, -50}},
			{test::vsUnder, {150, 0, -80}}, {test::vsMuzzle, {500, 0, 0}}});
		weapon = Make(m_weaponClass, m_weaponEntity, {3000, 3000, 0}, "w");
	}
	// Clears what tests set outside the fixture's members. One nil is enough for the whole list,
	// as Lua fills the missing values with nil, and names a test never defined do no harm.
	void TearDown() override
	{
		SetAimIKTargetService(nullptr);
		test::RunIn(L, "w, barrel, grip, under, u, EntityStates, GetAttackRelativePos, CombatActions, last = nil");
		VisibilityMapTest::TearDown();
	}
	// Returns null after a recorded failure, so callers that go on must check. A name used twice
	// rebinds the global to the newer object.
	GameObject* Make(uint16_t cls, Entity* entity, const Point& pos, const char* name)
	{
		// The component is asked for at creation, as a mask made from its bit number, because
		// these objects get attached to one another.
		GameObject* object = GameObject::Create(cls, pos, 1u << ComponentBit::Attach);
		EXPECT_NE(object, nullptr);
		if (!object)
			return nullptr;
		if (entity)
			SetEntity(object, entity);
		// lua_setglobal pops the pushed table, which keeps the Lua stack balanced.
		PushObjectTable(L, object);
		lua_setglobal(L, name);
		return object;
	}
	// Needs the weapon made by SetUp. Attach answers null on success, hence the comparison with
	// nullptr.
	GameObject* Mount(const char* name, int32_t mountSpot, std::vector<test::VisSpotDef> spots)
	{
		GameObject* a = Make(m_attachmentClass, MakeSpotEntity(std::move(spots)), {3000, 3000, 0}, name);
		EXPECT_EQ(weapon->Attach(a, mountSpot, true, false), nullptr);
		return a;
	}

	uint16_t m_weaponClass = 0, m_attachmentClass = 0;
	Entity* m_weaponEntity = nullptr;
	GameObject* weapon = nullptr;
};

TEST_F(WeaponSpotTest, SpotsComeFromTheAttachmentMountedWhereTheyBelong)
{
	// Under is attached before Handguard, so the grip found below follows from the rank of the
	// mounts and not from the order of attaching.
	GameObject* under = Mount("under", 3, {{test::vsGrip, {10, 0, 0}}});
	GameObject* grip = Mount("grip", 2, {{test::vsGrip, {20, 0, 0}}});
	GameObject* barrel = Mount("barrel", 1, {{test::vsMuzzle, {400, 0, 0}}});
	EXPECT_EQ(FindWeaponSpotObject(weapon, VisSpot(test::vsMuzzle)), barrel);
	EXPECT_EQ(FindWeaponSpotObject(weapon, VisSpot(test::vsHead)), weapon);
	EXPECT_EQ(FindWeaponSpotObject(weapon, VisSpot(test::vsGrip)), grip); // Handguard before Under
	EXPECT_EQ(FindWeaponSpotObject(nullptr, VisSpot(test::vsGrip)), nullptr);
	Expect("check(GetWeaponSpotObject(w, 'Muzzle') == barrel and GetWeaponSpotObject(w, 'Hips') == w)");

	// A vertical grip does not count; nor does a Muzzle on another mount.
	SetEntity(grip, MakeSpotEntity({{test::vsGrip, {20, 0, 0}, "Vert"}}));
	EXPECT_EQ(FindWeaponSpotObject(weapon, VisSpot(test::vsGrip)), under);
	// The barrel has to go first: its Muzzle would be found before the one on the Under mount and
	// hide this case.
	weapon->Detach(barrel, false);
	SetEntity(under, MakeSpotEntity({{test::vsMuzzle, {400, 0, 0}}}));
	EXPECT_EQ(FindWeaponSpotObject(weapon, VisSpot(test::vsMuzzle)), weapon);
}

TEST_F(WeaponSpotTest, SpotPositionsTurnWithTheHolderOrFollowItsAim)
{
	Entity* unitEntity = MakeSpotEntity({{test::vsHips, {0, 0, 900}}});
	GameObject* unit = Make(uint16_t(CStaticClass::IndexOf(MOR::StrID("Unit"))), unitEntity, {3000, 3000, 0}, "u");
	ASSERT_EQ(unit->Attach(weapon, -1, true, false), nullptr);
	// 5400 is a quarter turn. The Muzzle offset (500, 0, 0) becomes (0, 500, 0), which added to
	// the holder's (3000, 3000, 0) gives (3000, 3500, 0). The relative position stays unturned.
	unit->SetAngle(5400, 0, 0);
	Expect("check(GetWeaponRelativeSpotPos(w, 'Muzzle') == point(500, 0, 0))");
	Expect("check(GetWeaponSpotPos(w, 'Muzzle') == point(3000, 3500, 0))");

	// An aiming holder points the spot's reach at its target.
	unitEntity->m_states[0].m_animMetaIdx = 1;
	// Answers only for record 1, the index just stored in the unit's state, so the test also shows
	// that this index reaches the service.
	SetAimIKTargetService([](GameObject*, int32_t record, Point& target) {
		target = {10000, 3000, 0};
		return record == 1;
	});
	// The target lies along +x from the holder, so the reach of 500 goes that way, to x = 3500,
	// whatever the unit's heading.
	Expect("check(GetWeaponSpotPos(w, 'Muzzle') == point(3500, 3000, 0))");
	SetAimIKTargetService(nullptr);
	Expect("check(GetWeaponSpotPos(w, 'Muzzle') == point(3000, 3500, 0))");

	// As a game has it: the unit's animation lists an "AimIK" component,
	// whose target the script sets.
	Expect("ReloadAnimComponentDefs({WeaponAim = {class = 'AnimIKLookAt', label = 'AimIK', pivot_bone = 'head'}}) "
		   "LoadAnimMetaData({WeaponUnit = {aim = {AnimComponents = {{AnimComponent = 'WeaponAim'}}}}})");
	// The record is looked up by entity and state name, "WeaponUnit.aim". The assertion below
	// stops the test if it was not loaded, since the aimed results would then mean nothing.
	unitEntity->m_states[0].m_animMetaIdx = BT::FindAnimMetaDataIndex(MOR::StrID("WeaponUnit.aim"));
	ASSERT_GT(unitEntity->m_states[0].m_animMetaIdx, 0);
	Expect("check(GetWeaponSpotPos(w, 'Muzzle') == point(3000, 3500, 0))"); // no target yet
	Expect("g_CObjectFuncs.SetAnimComponentTarget(u, 1, 1, point(10000, 3000, 0)) "
		   "check(GetWeaponSpotPos(w, 'Muzzle') == point(3500, 3000, 0))");
	Expect("ClearAnimMetaData()");
	// The state still holds the index of a record that was just cleared, so it gets a negative
	// one.
	unitEntity->m_states[0].m_animMetaIdx = -1000;

	// A second weapon without a valid position; it takes over the global barrel and leaves w
	// attached to the unit.
	GameObject* away = Make(m_weaponClass, m_weaponEntity, ptInvalidPos, "barrel");
	ASSERT_NE(away, nullptr);
	Expect("check(select('#', GetWeaponSpotPos(barrel, 'Muzzle')) == 0)",
		"VEX::l_GetWeaponSpotPos: weapon->GetPos().IsValid()");
	Expect("check(select('#', GetWeaponSpotPos(w)) == 0)", "VEX::l_GetWeaponSpotPos: Invalid Number of Arguments");
	Expect("check(select('#', GetWeaponRelativeSpotPos({}, 'Muzzle')) == 0)",
		"VEX::l_GetWeaponRelativeSpotPos: Expected luaGameObject");
	// An unknown spot name is reported, while a known spot that the entity lacks, as in the next
	// check, gives no result and no message.
	Expect("check(select('#', GetWeaponRelativeSpotPos(w, 'Nope')) == 0)",
		"VEX::l_GetWeaponRelativeSpotPos: Invalid spot");
	Expect("check(select('#', GetWeaponRelativeSpotPos(w, 'Head')) == 0)"); // a spot it lacks
}

TEST(WeaponAim, AimedOffsetsReachTowardsTheTarget)
{
	// In the first case the quarter turn makes (100, 50, 10) into (-50, 100, 10), which added to
	// the origin gives (950, 1100, 10). An origin without a valid z keeps it so, and the offset's
	// z is dropped. In the last case the turned offset is (-200, 300, 0); the target shares its x
	// of -200, so aiming changes nothing.
	struct Case {
		Point origin;
		int32_t heading;
		Point target, offset, expected;
	} cases[] = {
		{{1000, 1000, 0}, 5400, MOR::InvalidPoint, {100, 50, 10}, {950, 1100, 10}},
		{{1000, 1000, nInvalidZ}, 0, MOR::InvalidPoint, {100, 50, 10}, {1100, 1050, nInvalidZ}},
		{{0, 0, 0}, 0, {1000, 200, 50}, {100, 200, 50}, {100, 200, 50}},
		{{0, 0, 0}, 0, {1000, 200, 50}, {-100, 200, 50}, {100, 200, 50}}, // the reach, whatever its sign
		{{0, 0, 0}, 5400, {-200, 1000, 0}, {300, 200, 0}, {-200, 300, 0}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(CalcAimedSpotPos(c.origin, c.heading, c.target, c.offset), c.expected) << c.heading;
}

TEST_F(WeaponSpotTest, AttackHooksCallTheScriptsAndFailQuietly)
{
	GameObject* unit = Spawn("Unit", {6000, 6000, 0}, 0, "u");
	// Each stub returns something distinct, so the results below tell which hook ran and with what
	// arguments. The animation comes back as a name, which EntityStates turns into 5.
	Expect("EntityStates = {idle = 0, attack = 5} "
		   "function Unit:GetAttackAnim(action, stance) last = action .. '/' .. stance return 'attack' end "
		   "function GetAttackRelativePos(u, anim, _, weapon) return weapon and point(anim, 1, 2) or 7 end "
		   "function Unit:GetActiveWeapons() return {GetVisualObj = function() return w end} end "
		   "CombatActions = {Shoot = {GetAttackWeapons = function(self, u) return {GetVisualObj = function() return u end} end}}");
	EXPECT_EQ(GetAttackAnim(L, unit, 2, MOR::StrID("Shoot")), 5);
	Expect("check(last == 'Shoot/Crouch')");
	// Stance 7 has no name and the action is empty, so the script gets two empty strings and is
	// still called.
	EXPECT_EQ(GetAttackAnim(L, unit, 7, MOR::StrID()), 5);
	Expect("check(last == '/')");
	EXPECT_EQ(GetAttackAnim(L, weapon, 1, MOR::StrID()), -1); // not a unit
	EXPECT_EQ(GetAttackRelativePos(L, unit, 5, weapon), (Point{5, 1, 2}));
	// Without a weapon the stub returns 7, which is not a point, and the caller gets InvalidPoint.
	EXPECT_EQ(GetAttackRelativePos(L, unit, 5, nullptr), MOR::InvalidPoint);
	// With no action the unit's active weapons are asked, giving w. "Shoot" has its own
	// GetAttackWeapons, which returns the unit here to tell the two paths apart. "Reload" has no
	// entry in CombatActions and gives null instead of falling back to the active weapons.
	EXPECT_EQ(GetAttackWeaponVisual(L, unit, MOR::StrID()), weapon);
	EXPECT_EQ(GetAttackWeaponVisual(L, unit, MOR::StrID("Shoot")), unit);
	EXPECT_EQ(GetAttackWeaponVisual(L, unit, MOR::StrID("Reload")), nullptr);
	Expect("function Unit:GetAttackAnim() error('broken') end");
	EXPECT_EQ(GetAttackAnim(L, unit, 1, MOR::StrID()), -1);
	m_log.TakeLines();
	// Checked after the hook that raises an error, so failed calls too must leave the Lua stack as
	// they found it.
	EXPECT_EQ(lua_gettop(L), 0);
	// These two sit in the Unit class table, which TearDown's list of globals does not cover.
	Expect("Unit.GetAttackAnim, Unit.GetActiveWeapons = nil");
}

} // namespace

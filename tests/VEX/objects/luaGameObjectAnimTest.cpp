// Animating objects from scripts: channels and their stored limits, states
// and PlayState's wait, masks and scale, animation timing, steps and attach
// offsets, entity spots, and the component targets with the IK items they
// hold, down to their saved form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MOR/math/crRandom.h"
#include "MOR/streams/crPersist.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/script/luaThreads.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

// An object gets this component only when something needs it, so tests that write channels
// directly add it first.
constexpr uint32_t kAnimBit = 1u << ComponentBit::Anim;

// Entities by name: the test's one.
class AnimTestEntities final : public IEntityModel {
public:
	// A null entity matches nothing, so lookups before SetUp has filled the field, and of any
	// other name, find no entity.
	Entity* FindEntity(MOR::StrID name) override { return entity && name == entity->m_name ? entity : nullptr; }
	int32_t GetColorizationMaterialCount(Entity*) override { return 0; }
	int32_t GetSpotTypeCount() override { return 0; }
	Entity* entity = nullptr;
};

// States by global index: 1 "stand" loops over 2000 ms, 2 "walk" loops over
// 1000 ms, 3 "die" plays 1500 ms once; 0 is not a state of the entity. The
// object u carries the entity in state 1, n has no entity.
class ObjectAnimScriptTest : public test::ObjectScriptTest {
protected:
	// Replaces the global table of state names by four short ones and builds an entity by hand, so
	// that indices and durations are known numbers. The old names and the clock are kept for
	// TearDown.
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		m_time = GameTimeScheduler.m_time;
		GameTimeScheduler.m_time = 0;
		EntityTables& tables = GetEntityTables();
		m_names = tables.m_stateNames;
		tables.m_stateNames = {MOR::StrID("idle"), MOR::StrID("stand"), MOR::StrID("walk"), MOR::StrID("die")};
		// The index from names to numbers belongs to the old list and has to be emptied whenever
		// the list is exchanged, here and in TearDown.
		tables.m_stateIndex.Clear();
		entity = KeepEntity(new Entity);
		entity->m_name = MOR::StrID("AnimScriptEntity");
		entity->m_meshes.resize(1);
		entity->m_states.resize(3);
		// Fills one of the entity's own states. Its position i here is not the global index that
		// scripts use; the state map below ties the two together.
		auto state = [&](int i, const char* name, int32_t duration, uint8_t loops) {
			Entity::State& s = entity->m_states[i];
			s.m_name = MOR::StrID(name);
			s.m_duration = duration;
			s.m_looping = loops;
			s.m_anim = std::string(name) + ".anim";
		};
		state(0, "stand", 2000, 1);
		state(1, "walk", 1000, 1);
		state(2, "die", 1500, 0);
		entity->m_numOwnStates = entity->m_numStates = 3;
		entity->m_stateMapSize = 4;
		// Maps a global state index to the entity's own state plus one, 0 meaning that it has
		// none: "walk", global 2, has entry 2 and so is m_states[1].
		entity->m_stateMap = {0, 1, 2, 3};
		m_entities.entity = entity;
		// The global model pointer refers to a member of this fixture, so TearDown has to reset it
		// before the fixture goes away.
		SetEntityModel(&m_entities);
		ScriptClass("Unit");
		for (const char* name : {"u", "n", "got", "th"})
			Global(name);
		// The remaining set-up uses both objects, so a script that fails here has to stop the
		// test.
		ASSERT_EQ(test::RunIn(L, "u = Place('Unit', 0, 1000, 1000, 0) n = Place('Unit', 0, 2000, 1000, 0)"), "");
		SetEntity(Obj("u"), entity);
		// Writes the state directly, without going through the animation calls under test, so u
		// starts without a channel record.
		Obj("u")->SetStateField(1);
		Obj("n")->SetStateField(InvalidState);
	}
	// The base class goes first, while the entity model and the state names that the objects rely
	// on are still in place.
	void TearDown() override
	{
		ObjectScriptTest::TearDown();
		SetEntityModel(nullptr);
		GetEntityTables().m_stateNames = m_names;
		GetEntityTables().m_stateIndex.Clear();
		GameTimeScheduler.m_time = m_time;
	}
	bool HasAnim(const char* global) { return Obj(global)->GetComponentAnim() != nullptr; }

	Entity* entity = nullptr;

private:
	AnimTestEntities m_entities;
	int32_t m_time = 0;
	std::vector<MOR::StrID> m_names;
};

// With default weight, speed and flags, a looping animation on channel 1 is fully described by the
// object's state. The getters then answer from defaults, and the record is added by the first
// request that does not fit.
TEST_F(ObjectAnimScriptTest, ALoopingMainAnimationWithDefaultsNeedsNoChannelRecord)
{
	RunCases({{"u:SetAnim(1, 2) check(u:GetAnim() == 2 and u:GetState() == 2)", ""}});
	EXPECT_FALSE(HasAnim("u"));
	// Without a record, channels that do not exist read as no animation (-1) but with weight 100.
	// FindAnimChannel counts from 1 as scripts do, which leaves 0 for not found.
	RunCases({
		{"check(u:GetAnimWeight() == 100 and u:GetAnimSpeed() == 1000 and u:GetAnimFlags() == 0)", ""},
		{"check(u:GetAnim(0) == -1 and u:GetAnim(7) == -1 and u:GetAnimWeight(6) == 100)", ""},
		{"check(u:FindAnimChannel(2) == 1 and u:FindAnimChannel(3) == 0 and not u:HasAnim(-1))", ""},
		{"check(u:IsCurrentAnim(2) and u:IsCurrentAnim(1, 2) and not u:IsCurrentAnim(9, 2))", ""},
	});
	// A state played once needs the record, and its flags say so.
	RunCases({{"u:SetAnim(1, 3) check(u:GetAnimFlags() < 0 and not u:IsAnimLooping())", ""}});
	EXPECT_TRUE(HasAnim("u"));
	// Now that the record exists, weight 6 reads 0 instead of 100. Channel 1 carries the state and
	// cannot be cleared, so clearing starts at channel 2.
	RunCases({
		{"check(u:GetAnimWeight(6) == 0 and u:GetAnimSpeed(6) == 1000)", ""},
		{"check(u:GetAnim('x') == -1)", "VEX::l_GetAnim: Expected number"},
		{"u:ClearAnim(1)", "VEX::l_ClearAnim: nChannel >= 2 && nChannel <= MAX_ANIM_CHANNELS"},
		{"u:ClearAnims(6)", "VEX::l_ClearAnims: nStartChannel >= 2 && nStartChannel <= MAX_ANIM_CHANNELS"},
		{"check(u:GetAnimDebug(2) == nil and u:GetAnimDebug():find('^s%(3,die%)') ~= nil)", ""},
	});
}

TEST_F(ObjectAnimScriptTest, SetAnimStoresItsRequestsWithinTheirLimits)
{
	// The arguments after the state are flags, crossfade, speed, weight and phase. A crossfade of
	// -1 stands for the default 200, a speed of 40000 is cut to the largest 16-bit value, 32767,
	// and a negative weight gives 100.
	RunCases({{"u:SetAnim(2, 2, 0, -1, 40000, -5)", ""}});
	// Scripts count channels from 1 and the native calls from 0, so this is the script's channel
	// 2.
	const AnimChannel* layer = Obj("u")->GetAnimChannel(1);
	ASSERT_NE(layer, nullptr);
	EXPECT_EQ(layer->m_speed, 32767);
	EXPECT_EQ(layer->m_weight, 100);
	EXPECT_EQ(layer->m_crossfade, 200);
	// eKeepPhase: phase 250 of "walk" (1000 units) becomes 500 of "stand".
	RunCases({
		{"u:SetAnim(3, 2, 0, 0, 1000, 100, 250) u:SetAnim(3, 1, const.eKeepPhase) check(u:GetAnimPhase(3) == 500)",
		 ""},
		{"u:SetAnim(3, 1, const.eChangeOnly, 0, 1000, 100, 900) check(u:GetAnimPhase(3) == 500)", ""},
		{"u:ClearAnims() check(u:GetAnim(2) == -1 and u:GetAnim(3) == -1)", ""},
	});
}

// A phase drawn with a seed has to be repeatable and must not draw from the shared random
// sequence, or it would shift the values that other users of the sequence get.
TEST_F(ObjectAnimScriptTest, SeededRandomPhasesRepeatAndLeaveTheSharedSequenceAlone)
{
	const int64_t seed = MOR::AsyncGetSeed();
	RunCases({{"u:SetRandAnimPhase(1, 7) got = u:GetAnimPhase() u:SetRandAnimPhase(1, 7) "
			   "check(u:GetAnimPhase() == got and got >= 0 and got < 2000)",
			   ""}});
	EXPECT_EQ(MOR::AsyncGetSeed(), seed);
	// The call without a seed does draw from the shared sequence, which the check on the seed
	// below shows. A phase beyond the end of a loop wraps: 2500 - 2000 = 500.
	RunCases({
		{"u:SetRandAnimPhase()", ""},
		{"check(u:SetAnimPhase(1, 2500) and u:GetAnimPhase() == 500)", ""},
		// Without an entity the setters leave the object alone.
		{"check(n:SetAnimWeight(1, 50) == nil and n:SetAnimSpeed(1, 50) == nil)", ""},
	});
	EXPECT_NE(MOR::AsyncGetSeed(), seed);
	// The refused calls must not have added a channel record either.
	EXPECT_FALSE(HasAnim("n"));
}

TEST_F(ObjectAnimScriptTest, PlayStateWaitsForTheAnimationAndRaisesOutsideAThread)
{
	// A positive second argument counts plays: two times 1500 ends at 3000, and at 2999 the thread
	// still sleeps. A negative one is a time in milliseconds, whatever the animation's length:
	// started at 3000 with -250, the thread wakes at 3250.
	RunCases({
		{"got = nil th = CreateGameTimeThread(function() u:PlayState(3, 2) got = GameTime() end) "
		 "AdvanceGameTime(2999) check(got == nil and u:GetState() == 3) AdvanceGameTime(3000) check(got == 3000)",
		 ""},
		{"got = nil th = CreateGameTimeThread(function() u:PlayState(2, -250) got = GameTime() end) "
		 "AdvanceGameTime(3250) check(got == 3250)",
		 ""},
	});
	// Drops what the cases above have logged, so that it does not mix with the call below, which
	// is expected to raise.
	log.Take();
	const std::string error = test::RunIn(L, "u:PlayState(1)");
	EXPECT_NE(error.find("Not in a thread or within a pcall"), std::string::npos) << error;
	EXPECT_EQ(Obj("u")->GetStateIndex(), 1); // set before the raise
}

TEST_F(ObjectAnimScriptTest, StatesMasksAndScale)
{
	// The mask has to be part of the entity before the script names it. The script finds it in
	// lower case, while GetAnimMasks returns the spelling given here.
	Entity::AnimMask upper;
	upper.m_name = MOR::StrID("UpperBody");
	upper.m_bones.push_back({MOR::StrID("spine"), 1});
	entity->m_animMasks.push_back(upper);
	// The states listed are global indices, so the list starts at 1, as the entity has no state 0.
	// HasState answers false, without raising, for an unknown name and for a value that is not an
	// object.
	RunCases({
		{"check(n:GetState() == -1 and u:GetNumStates() == 3)", ""},
		{"local s = u:EnumValidStates() check(#s == 3 and s[1] == 1 and s[3] == 3)", ""},
		{"check(HasState(u, 2) and not HasState(u, 0) and not HasState(u, 'nowhere') and not HasState(5, 1))", ""},
		{"u:SetState(2) check(u:GetState() == 2)", ""},
		{"u:SetAnimMask(true)", "VEX::l_SetAnimMask: !bdummy"},
		{"u:SetAnimMask('upperbody', true) check(u:GetAnimFlags() & const.eInverseAnimMask ~= 0)", ""},
		{"local m = u:GetAnimMasks() check(#m == 1 and m[1] == 'UpperBody' and u:HasAnimMask('UpperBody'))", ""},
		{"u:SetScale(-5) check(u:GetScale() == 0)", "Scale value exceeds its limits!"},
		{"u:SetScale(2000) check(u:GetScale() == 1023 and u:GetWorldScale() == 1023)", "Scale value exceeds its limits!"},
	});
	// The mask was set without naming a channel and is kept on the main one, by its id.
	EXPECT_EQ(Obj("u")->GetAnimChannel(0)->m_mask, MOR::StrID("UpperBody").m_id);
}

TEST_F(ObjectAnimScriptTest, AnimationTimesFollowSpeedAndModifier)
{
	// Speed 1000 is normal, so at 500 the 1000 ms of "walk" last 2000. A modifier of 0 would mean
	// dividing by zero, and the duration becomes 999999999 instead. Without an entity the time
	// left is a fixed 1000, with a message.
	RunCases({
		{"check(u:GetAnimDuration(2) == 1000 and GetAnimDuration('AnimScriptEntity', 3) == 1500)", ""},
		{"u:SetState(2, 0, 0, 500) check(u:GetAnimDuration(2) == 2000 and u:TimeToAnimEnd() == 2000)", ""},
		{"u:SetAnimSpeedModifier(0) check(u:GetAnimDuration() == 999999999 and u:GetAnimSpeedModifier() == 0)", ""},
		{"check(n:TimeToAnimEnd() == 1000)", "GetTimeToAnimEnd called for object of class Unit with no entity"},
		{"check(u:TimeToPhase(7, 0) == nil and u:TimeToAnimEnd(2) == 0)", ""},
	});
	GameObject* n = Obj("n");
	// Work continues with the pointer that the call returns, not with the one passed in.
	n = ChangeComponentFlags(n, 1u << ComponentBit::Interpolation, L, 0);
	n->SetPos({3000, 1000, 0}, n->GetObjectTime(), 1000);
	n->SetAngle(5400, n->GetObjectTime(), 800);
	// The move takes 1000 and the turn 800, and the time for everything is the longer of the two.
	// Stopping at 500 leaves the object where it is, halfway from x 2000 to 3000, and not at its
	// target.
	RunCases({
		{"check(n:TimeToPosInterpolationEnd() == 1000 and n:TimeToInterpolationEnd() == 1000)", ""},
		{"AdvanceGameTime(GameTime() + 500) n:StopInterpolation() "
		 "check(n:TimeToPosInterpolationEnd() == 0 and n:TimeToAngleInterpolationEnd() == 0 and "
		 "n:TimeToAxisInterpolationEnd() == 0 and n:GetPos() == point(2500, 1000, 0))",
		 ""},
	});
}

TEST_F(ObjectAnimScriptTest, StepsOffsetsAndEntitySpots)
{
	// The attach getters and setters below need this component; n does not get it, and so its
	// SetAttachAngle fails.
	GameObject* u = ChangeComponentFlags(Obj("u"), 1u << ComponentBit::Attach, L, 0);
	ASSERT_NE(u, nullptr);
	// Attach angles are kept within half a turn either way: 25000 - 21600 = 3400, and 12000 is
	// past 10800 and becomes 12000 - 21600 = -9600. An unknown entity still has the spot name
	// 'Origin' for -1, and an object without a destination reports its own position.
	RunCases({
		{"check(u:GetStepVector(1, 0, 0) == point(0, 0, 0))", "VEX::l_GetStepVector: Invalid Number of Arguments"},
		{"check(GetEntityStepVector('AnimScriptEntity', 1, 0) == point(0, 0, 0))", ""},
		{"check(u:GetAttachOffset() == point(0, 0, 0) and u:GetAttachAxis() == point(0, 0, 4096))", ""},
		{"u:SetAttachAngle(25000) check(u:GetAttachAngle() == 3400)", ""},
		{"u:SetAttachAngle(12000) check(u:GetAttachAngle() == -9600)", ""},
		{"n:SetAttachAngle(10)", "VEX::l_SetAttachAngle: pObj->GetComponentAttach()"},
		{"check(GetSpotName('nowhere', -1) == 'Origin')", ""},
		{"check(select('#', GetEntitySpotPos('AnimScriptEntity', 1, 0, 0, 299)) == 0)",
		 "VEX::l_GetEntitySpotPos: spot_count >= 0 && spot_count < 256"},
		{"local a, b = GetAllSpots('AnimScriptEntity', 2) check(a == -1 and b == -1)", ""},
		{"check(u:GetDestination() == u:GetPos() and u:GetDestlock() == nil and u:RemoveDestlock() == nil)", ""},
		{"u:DetachFromMap() check(not u:GetPos():IsValid())", ""},
	});
}

// The four wind parameters are the entity state's, for every object of the
// entity; a state the entity lacks reads and writes state 0.
TEST_F(ObjectAnimScriptTest, WindParametersLiveInTheEntityStates)
{
	entity->m_stateMap[0] = 1; // state 0 is "stand" here
	// State 99 is not mapped, so its write lands in state 0, which the call after it reads back as
	// 1. An unknown entity returns no values and ignores writes.
	RunCases({
		{"local a, b, c, d = GetEntityWindParams('AnimScriptEntity') check(a == 800 and b == 1000 and c == 1000 and d == -1)",
		 ""},
		{"SetEntityWindParams('AnimScriptEntity', 2, 5, 6, 7, 8) local a, b, c, d = GetEntityWindParams('AnimScriptEntity', 2) "
		 "check(a == 5 and b == 6 and c == 7 and d == 8 and GetEntityWindParams('AnimScriptEntity', 0) == 800)",
		 ""},
		{"SetEntityWindParams('AnimScriptEntity', 99, 1, 2, 3, 4) check(GetEntityWindParams('AnimScriptEntity') == 1)", ""},
		{"check(select('#', GetEntityWindParams('Nobody')) == 0) SetEntityWindParams('Nobody', 0, 1, 2, 3, 4)", ""},
		{"SetEntityWindParams('AnimScriptEntity', 0, 1, 2, 3)", "VEX::l_SetEntityWindParams: Invalid Number of Arguments"},
	});
	// Index 2 is "walk", the second own state. The parameters of "stand" come from the write to
	// state 99, which replaced the defaults.
	EXPECT_EQ(entity->m_states[1].m_windParams, (std::array<int32_t, 4>{5, 6, 7, 8}));
	EXPECT_EQ(entity->m_states[0].m_windParams, (std::array<int32_t, 4>{1, 2, 3, 4}));
	// Puts the map back as SetUp left it, without an entry for state 0.
	entity->m_stateMap[0] = 0;
}

// --- Component targets and the IK items ------------------------------------------------------

// A terrain of height 1000 everywhere, its normal tilted towards +x.
bool SlopedTerrain(const MOR::Point&, int32_t& height, MOR::Pointf& normal)
{
	// Heights are in thousandths of a metre, so this is 1 m. The normal has length one, as 0.36 +
	// 0.64 = 1, and the test recovers the tilt from it with asin(0.6).
	height = 1000;
	normal = {0.6f, 0, 0.8f};
	return true;
}

TEST_F(ObjectAnimScriptTest, FootPlantsLiftLowLimbsAndBlendTheirNormalAbove)
{
	RunCases({{"u:SetAnimComponentTarget(1, 1, 'IKFootPlant', 50)", ""}});
	// Channel 1 and component 1 of the script are both index 0 here.
	auto item = std::dynamic_pointer_cast<IKFootPlantData>(Obj("u")->LoadAnimComponentTarget(0, 0));
	ASSERT_NE(item, nullptr);
	EXPECT_EQ(item->m_plantOffset, 50);
	EXPECT_EQ(item->m_blendRange, 0);
	SetIKTerrainSampler(SlopedTerrain);
	// The plant height is the terrain plus the offset, 1.0 + 0.05 = 1.05 m. A limb below it is
	// lifted and takes the terrain's normal. At 1.15 it is 100 above, a quarter of the range of
	// 400, so its vector has turned a quarter of the way back and keeps 0.75 of the slope angle.
	struct Case {
		const char* what;
		float z;        // limb end height, metres
		int32_t blend;  // blend range
		float outZ;     // target height
		MOR::Pointf up; // target vector
	} const cases[] = {
		{"below the plant height: lifted onto it", 1.02f, 0, 1.05f, {0.6f, 0, 0.8f}},
		{"above, without blend range: its own vector", 1.2f, 0, 1.2f, {0, 0, 1}},
		{"100 above with blend range 400: a quarter of the way", 1.15f, 400, 1.15f,
		 {std::sin(0.75f * std::asin(0.6f)), 0, std::cos(0.75f * std::asin(0.6f))}},
	};
	for (const Case& c : cases) {
		item->m_blendRange = c.blend;
		BT::LimbTargetInput in;
		in.end = {2.0f, 3.0f, c.z};
		in.up = {0, 0, 1};
		BT::LimbTargetOutput out;
		item->GetLimbTarget(in, out);
		EXPECT_TRUE(out.apply) << c.what;
		EXPECT_NEAR(out.position.z, c.outZ, 1e-4) << c.what;
		EXPECT_NEAR(out.up.x, c.up.x, 1e-3) << c.what;
		EXPECT_NEAR(out.up.z, c.up.z, 1e-3) << c.what;
	}
	// The sampler is global and would otherwise go on answering for later tests.
	SetIKTerrainSampler(nullptr);
}

TEST_F(ObjectAnimScriptTest, TargetFormsFillUpdateAndEmptySlots)
{
	// A target is accepted just for a channel that plays something; otherwise the call does
	// nothing and raises nothing. Channel and component numbers start at 1, so a component of 0 is
	// an error.
	RunCases({
		{"u:SetAnimComponentTarget(2, 1, 'IKFootPlant', 50)", ""}, // channel 2 plays nothing
		{"u:SetAnimComponentTarget(1, 2, n, 'Head')", ""},
		{"u:SetAnimComponentTarget(1, 2, point(5, 6, 7), point(1, 1, 1), 500)", ""},
		{"check(u:GetAnimComponentTargetDirection(1, 2) == nil)", ""},
		{"u:SetAnimComponentTarget(1, 0, 'IKFootPlant', 50)",
		 "VEX::l_SetAnimComponentTarget: channel > 0 && animComponentIndex > 0"},
		{"u:SetAnimComponentTarget(1, 3, 'IKWeaponGrip', 4, point(10, 20, 30))", ""},
		{"u:SetAnimComponentTarget(1)", "VEX::l_SetAnimComponentTarget: Invalid Number of Arguments"},
		{"check(u:GetAnimComponentIndexFromLabel(1, 'AimIK') == 0)", ""},
	});
	GameObject* u = Obj("u");
	EXPECT_EQ(u->GetAnimComponentTarget(1, 0), nullptr);
	// Both calls for component 2 meet in one item: the point form updates what the object form
	// created and leaves the fields it does not name.
	auto spot = std::dynamic_pointer_cast<BT::AnimSpotData>(u->LoadAnimComponentTarget(0, 1));
	ASSERT_NE(spot, nullptr);
	EXPECT_EQ(spot->m_target.Get(), Obj("n")); // the object target stays beside the point
	EXPECT_EQ(spot->m_targetSpot, MOR::StrID("Head"));
	EXPECT_EQ(spot->m_targetPos, (MOR::Point{5, 6, 7}));
	EXPECT_EQ(spot->m_offset, (MOR::Point{1, 1, 1}));
	// Scripts give the blend time in milliseconds, and the item keeps seconds.
	EXPECT_FLOAT_EQ(spot->m_blendTime, 0.5f);
	auto grip = std::dynamic_pointer_cast<IKWeaponGrip>(u->LoadAnimComponentTarget(0, 2));
	ASSERT_NE(grip, nullptr);
	EXPECT_EQ(grip->m_owner.Get(), u);
	EXPECT_EQ(grip->m_gripSpot, 4);
	// "stand" has no component labelled AimIK, so the grip has no aim target to follow.
	EXPECT_EQ(grip->m_aimIndex, -1);

	spot->m_direction = {0.5f, -0.25f, 1e12f};
	// Scaled by 1000, the z of 1e12 does not fit the integers of a point, so the result is nil.
	// Removing from an idle channel or from a component number out of range is ignored, but an
	// index given as nil is an error, unlike one left out.
	RunCases({
		{"check(u:GetAnimComponentTargetDirection(1, 2) == nil)", ""}, // outside the integers
		{"u:RemoveAnimComponentTarget(2, 9) u:RemoveAnimComponentTarget(1, 9)", ""},
		{"u:RemoveAnimComponentTarget(1, nil)", "VEX::l_RemoveAnimComponentTarget: animComponentIndex > 0"},
	});
	spot->m_direction.z = 0;
	// The direction is scaled by 1000, then a half is added and the fraction cut towards zero:
	// 500.5 gives 500, and -250 + 0.5 = -249.5 gives -249.
	RunCases({{"check(u:GetAnimComponentTargetDirection(1, 2) == point(500, -249, 0))", ""}});
	EXPECT_NE(u->GetAnimComponentTarget(0, 2), nullptr);
	// With an index one slot is emptied, without one all slots of the channel are.
	RunCases({{"u:RemoveAnimComponentTarget(1, 3) u:RemoveAnimComponentTarget(1)", ""}});
	for (int32_t slot = 0; slot < 8; ++slot)
		EXPECT_EQ(u->GetAnimComponentTarget(0, slot), nullptr) << slot;
}

// Writes the component of one object to a memory stream and reads it into another. The items sit
// on different channels and slots, with distinct field values, so a mix-up of position or type
// would show.
TEST_F(ObjectAnimScriptTest, SavedChannelsKeepTheirIKItems)
{
	GameObject* u = ChangeComponentFlags(Obj("u"), kAnimBit, L, 0);
	auto plant = std::make_shared<IKFootPlantData>();
	plant->m_base = 3, plant->m_plantOffset = 50, plant->m_blendRange = 400;
	auto grip = std::make_shared<IKWeaponGrip>();
	grip->m_base = 4, grip->m_gripOffset = {10, -20, 30};
	// Channel index 1 has to play something before it can hold a target. The main channel already
	// does.
	u->SetAnim(1, 2, 0, 0, 1000, 100, 0);
	ASSERT_TRUE(u->SetAnimComponentTarget(0, 1, plant));
	ASSERT_TRUE(u->SetAnimComponentTarget(1, 5, grip));

	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> out;
	// The stream calls return an error or null on success. Finish has to come before the block is
	// opened for reading.
	ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("test"), kSaveGameVersion, 0x1000, 0), nullptr);
	ASSERT_EQ(ComponentWriter(ComponentBit::Anim)(*out, u->GetComponentAnim(), u), nullptr);
	ASSERT_EQ(out->Finish(), nullptr);
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::FourCC("test"), 0x1000, 0), nullptr);
	// The reader fills an existing component, so the receiving object needs one first.
	GameObject* copy = ChangeComponentFlags(Obj("n"), kAnimBit, L, 0);
	ASSERT_EQ(ComponentReader(ComponentBit::Anim)(*in, copy->GetComponentAnim(), copy), nullptr);

	auto plantBack = std::dynamic_pointer_cast<IKFootPlantData>(copy->LoadAnimComponentTarget(0, 1));
	ASSERT_NE(plantBack, nullptr);
	EXPECT_EQ(plantBack->m_base, 3);
	EXPECT_EQ(plantBack->m_plantOffset, 50);
	EXPECT_EQ(plantBack->m_blendRange, 400);
	auto gripBack = std::dynamic_pointer_cast<IKWeaponGrip>(copy->LoadAnimComponentTarget(1, 5));
	ASSERT_NE(gripBack, nullptr);
	EXPECT_EQ(gripBack->m_base, 4);
	EXPECT_EQ(gripBack->m_gripOffset, grip->m_gripOffset);
	// Owner and channel are those of the object loaded into. A grip still bound to u would take
	// its pose from the wrong object.
	EXPECT_EQ(gripBack->m_owner.Get(), copy);
	EXPECT_EQ(gripBack->m_channel, 1);
}

} // namespace

namespace {

// Metadata index 5 lists the components "LookAt" and "AimIK".
class AimLabels final : public BT::IAnimComponentLabels {
public:
	// For another index the list is left untouched and the result is false, which means that there
	// are no labels.
	bool GetLabels(int32_t index, std::vector<MOR::StrID>& labels) override
	{
		if (index != 5)
			return false;
		labels = {MOR::StrID("LookAt"), MOR::StrID("AimIK")};
		return true;
	}
};

// The offset goes into the last column, so matrices act on column vectors and a parent's matrix
// stands on the left of its child's.
MOR::Matrix4 Translation(float x, float y, float z)
{
	MOR::Matrix4 m = MOR::Matrix4::Identity();
	m.m[0][3] = x, m.m[1][3] = y, m.m[2][3] = z;
	return m;
}

// Bone 1 "hand" one metre above bone 0, which stands a metre along x; the
// object 10 metres along y.
class HandPose final : public BT::IAnimPose {
public:
	int32_t FindBone(MOR::StrID name) const override { return name == MOR::StrID("hand") ? 1 : -1; }
	// Bone 0 has the parent -1, which ends a walk up the skeleton.
	int32_t GetParentBone(int32_t bone) const override { return bone - 1; }
	// Each transform is relative to the parent bone. Chained with the object's, the hand stands at
	// (1, 0, 0) + (0, 0, 1) + (0, 10, 0) = (1, 10, 1) in the world.
	MOR::Matrix4 GetBoneTransform(int32_t bone) const override
	{
		return bone == 1 ? Translation(0, 0, 1) : Translation(1, 0, 0);
	}
	MOR::Matrix4 GetMeshTransform() const override { return MOR::Matrix4::Identity(); }
	MOR::Matrix4 GetWorldTransform() const override { return Translation(0, 10, 0); }
};

} // namespace

// A grip places the limb at an offset from a frame: that of the aim component's target if it has
// been evaluated, else that of the bone carrying the grip spot.
TEST_F(ObjectAnimScriptTest, WeaponGripsHoldTheAimTargetElseTheGripBone)
{
	AimLabels labels;
	BT::SetAnimComponentLabels(&labels);
	// Ties "walk" to the metadata that AimLabels knows, so the grip can find the component
	// labelled AimIK while that state plays.
	entity->m_states[1].m_animMetaIdx = 5; // "walk"
	std::vector<MOR::StrID> bones = {MOR::StrID(), MOR::StrID("hand")};
	// Spots name their bone by index into this global table. The swap keeps the real table in the
	// local variable until the swap at the end brings it back.
	std::swap(bones, GetEntityTables().m_bones);
	entity->m_spots.resize(1);
	entity->m_spots[0].m_name = 1;
	entity->m_spots[0].m_bone = 1;
	RunCases({
		{"u:SetAnim(1, 2) check(u:GetAnimComponentIndexFromLabel(1, 'AimIK') == 2)", ""},
		{"check(u:GetAnimComponentIndexFromLabel(1, 'Nothing') == 0)", ""},
		{"u:SetAnimComponentTarget(1, 1, 'IKWeaponGrip', 0, point(100, 200, 300))", ""},
	});
	GameObject* u = Obj("u");
	auto grip = std::dynamic_pointer_cast<IKWeaponGrip>(u->LoadAnimComponentTarget(0, 0));
	ASSERT_NE(grip, nullptr);
	// The script sees AimIK as component 2, and the item keeps the index from 0.
	EXPECT_EQ(grip->m_aimIndex, 1);

	auto aim = BT::MakeAnimSpotData(nullptr, 0);
	aim->m_targetMatrix = Translation(1, 2, 3);
	ASSERT_TRUE(u->SetAnimComponentTarget(0, 1, aim));
	const HandPose pose;
	BT::LimbTargetInput in;
	in.pose = &pose;
	in.weight = 0.005f;
	in.rotation[0] = 0.5f;
	BT::LimbTargetOutput out;
	// The grip offset (100, 200, 300) is 0.1, 0.2 and 0.3 m. In the aim frame y takes the 0.3 and
	// z loses the 0.2: (1 + 0.1, 2 + 0.3, 3 - 0.2). Even at a weight of 0.005 the position is the
	// full target, and the rotation given comes through unchanged.
	grip->GetLimbTarget(in, out);
	EXPECT_TRUE(out.apply);
	EXPECT_EQ(out.rotation[0], 0.5f);
	EXPECT_NEAR(out.position.x, 1.1f, 1e-5);
	EXPECT_NEAR(out.position.y, 2.3f, 1e-5);
	EXPECT_NEAR(out.position.z, 2.8f, 1e-5);

	// The marker in the first element is enough to make the whole matrix count as unset.
	aim->m_targetMatrix.m[0][0] = BT::kAnimUnset; // not evaluated: the grip bone's frame
	in.weight = 1;
	grip->GetLimbTarget(in, out);
	// The output is reused from the first call, so false here also shows that the grip writes the
	// flag in both cases. The position is still filled in, from the hand at (1, 10, 1): 1 - 0.1,
	// 10 - 0.2 and 1 + 0.3.
	EXPECT_FALSE(out.apply);
	EXPECT_NEAR(out.position.x, 0.9f, 1e-5);
	EXPECT_NEAR(out.position.y, 9.8f, 1e-5);
	EXPECT_NEAR(out.position.z, 1.3f, 1e-5);

	std::swap(bones, GetEntityTables().m_bones);
	// The labels object is local to this test, so the global pointer to it has to go before it
	// does.
	BT::SetAnimComponentLabels(nullptr);
}

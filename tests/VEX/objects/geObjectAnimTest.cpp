/*
 * Tests animation channels, the object calls that drive them, sprite-sheet frames, deposition data
 * and step movement, using small hand-computed timings. Plain tests check the timing formulas on a
 * bare AnimChannel and on GetFrameAnimationUV. The rest run on ObjectAnimTest, which installs a
 * three-state entity in the global entity tables, puts live objects on a map and sets the
 * scheduler's time by hand. A typical case sets the time, issues a request such as SetAnim or
 * SetState, then reads back the stored channel fields or the phase at a later time. Tables,
 * scheduler time and console values are process-wide, so whatever a test changes is put back.
 */
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaThreads.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;

constexpr uint32_t kAnim = 1u << ComponentBit::Anim;
using test::kAttach;
constexpr uint32_t kCustom = 1u << ComponentBit::CustomData;

// --- Channel timing -----------------------------------------------------------------------

// The timing fields of a channel. Channels are packed records whose shared
// references are 8-aligned only where the object code places them, so tests
// build them in the same place.
struct Timing {
	int16_t speed, delta = 0;
	int32_t duration = 0;
	uint16_t flags = 0;
	int32_t base = 0;
};

// With the defaults this is a looping, forward channel at constant speed from phase 0. A delta
// with a duration turns the speed into a linear ramp, so 1000, 1000, 1000 runs from speed 1000 to
// 2000 within 1000 ms.
Timing Channel(int16_t speed, int16_t delta = 0, int32_t duration = 0, uint16_t flags = 0, int32_t base = 0)
{
	return {speed, delta, duration, flags, base};
}

// The anonymous union keeps Entry from being constructed or destroyed automatically, so the
// constructor has to bring the channel into a valid state through Init and the destructor has to
// end it by hand.
struct alignas(8) PlacedChannel {
	explicit PlacedChannel(const Timing& t)
	{
		AnimChannel& c = entry.m_channel;
		// Init comes first because the timing fields are written over what it sets. The case times
		// count from the 0 passed here.
		c.Init(0);
		c.m_speed = t.speed;
		c.m_speedDelta = t.delta;
		c.m_speedDuration = t.duration;
		c.m_animFlags = t.flags;
		c.m_basePhase = t.base;
	}
	// Ends just the channel, the one part of the entry that was set up. Without this call the
	// references it holds would not be released.
	~PlacedChannel() { entry.m_channel.~AnimChannel(); }
	AnimChannel* operator->() { return &entry.m_channel; }
	union {
		AnimExtraChannels::Entry entry;
	};
};

TEST(AnimChannelTiming, PhasesFollowTheSpeedSinceTheChangeBegan)
{
	// Each row gives the read time, the animation length, the speed factor in thousandths and the
	// expected phase. On the ramp the distance is the area under the speed: at 500 ms it is 500 +
	// 125 = 625, at 1000 ms it is 1500, and 500 ms later at speed 2000 it is 2500. A channel that
	// doesn't loop stops on the last phase, duration - 1.
	struct Case {
		const char* what;
		Timing channel;
		int32_t time, duration, factor, phase;
	};
	const Case cases[] = {
		{"looping, half way", Channel(1000), 500, 2000, 1000, 500},
		{"looping, second cycle", Channel(1000), 2100, 2000, 1000, 100},
		{"not looping, at the end", Channel(1000, 0, 0, eDontLoop), 2000, 2000, 1000, 1999},
		{"not looping, long after", Channel(1000, 0, 0, eDontLoop), 90000, 2000, 1000, 1999},
		{"factor halves the pace", Channel(1000), 500, 2000, 500, 250},
		{"ramp 1000 to 2000, at its end", Channel(1000, 1000, 1000), 1000, 10000, 1000, 1500},
		{"ramp 1000 to 2000, half way", Channel(1000, 1000, 1000), 500, 10000, 1000, 625},
		{"after the ramp at the final speed", Channel(1000, 1000, 1000), 1500, 10000, 1000, 2500},
		{"a negative base phase wraps up", Channel(1000, 0, 0, 0, -300), 0, 1000, 1000, 700},
		{"no duration", Channel(1000), 500, 0, 1000, 0},
	};
	// A fresh channel is built for each row and lives until the end of the expression, so no row
	// sees another's fields.
	for (const Case& c : cases)
		EXPECT_EQ(PlacedChannel(c.channel)->GetPhase(c.time, c.duration, c.factor), c.phase) << c.what;
}

TEST(AnimChannelTiming, TimesToAPhase)
{
	// The result is in milliseconds from the given time; -1 means the phase has been passed and
	// kAnimNever that it will not be reached. Reversed channels count in mirrored phases: target
	// 1499 of 2000 is 500 from the start, and 200 are done, leaving 300. Time inside a ramp is an
	// even share of the ramp, 750 of its 1500 phases taking 500 of its 1000 ms. Beyond it, 2500
	// takes 1000 ms plus 1000 phases at speed 2000, 1500 in all.
	struct Case {
		const char* what;
		Timing channel;
		int32_t target, time, duration, factor, ms;
	};
	const Case cases[] = {
		{"looping, at the target: a whole cycle", Channel(1000), 500, 500, 2000, 1000, 2000},
		{"not looping, at the target", Channel(1000, 0, 0, eDontLoop), 500, 500, 2000, 1000, 0},
		{"not looping, passed", Channel(1000, 0, 0, eDontLoop), 300, 500, 2000, 1000, -1},
		{"not looping, ahead", Channel(1000, 0, 0, eDontLoop), 600, 500, 2000, 1000, 100},
		{"looping, behind: round the cycle", Channel(1000), 300, 500, 2000, 1000, 1800},
		{"reversed runs down", Channel(1000, 0, 0, eReverse), 1499, 200, 2000, 1000, 300},
		{"final speed 0", Channel(1000, -1000, 1000), 900, 2000, 2000, 1000, kAnimNever},
		{"factor 0", Channel(1000), 900, 0, 2000, 0, kAnimNever},
		{"a reachable phase is at least 1 ms away", Channel(32767), 1, 0, 2000, 1000, 1},
		{"inside the running ramp", Channel(1000, 1000, 1000), 750, 0, 10000, 1000, 500},
		{"at the ramp's end", Channel(1000, 1000, 1000), 1500, 0, 10000, 1000, 1000},
		{"beyond the ramp", Channel(1000, 1000, 1000), 2500, 0, 10000, 1000, 1500},
		{"no duration", Channel(1000), 5, 0, 0, 1000, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(PlacedChannel(c.channel)->GetTimeToPhase(c.target, c.time, c.duration, c.factor), c.ms) << c.what;
}

TEST(AnimChannelTiming, WeightsAndSpeedsEaseAlongTheirChange)
{
	// With no weight or speed change set up, the stored value holds at whatever time is asked,
	// even a negative one.
	PlacedChannel placed(Channel(1500));
	AnimChannel& c = *placed.operator->();
	c.m_weight = 40;
	EXPECT_EQ(c.GetWeight(123456), 40);
	EXPECT_EQ(c.GetSpeed(-5), 1500);
	// The weight runs from 0 to 100 between 1000 and 2000 ms: a quarter of the way gives 25, and
	// times outside that span give the nearer end value.
	c.m_weight = 0;
	c.m_weightDelta = 100;
	c.m_weightStart = 1000;
	c.m_weightDuration = 1000;
	EXPECT_EQ(c.GetWeight(1250), 25);
	EXPECT_EQ(c.GetWeight(0), 0);
	EXPECT_EQ(c.GetWeight(9000), 100);
	c.m_weightEasing = 1; // cubic in
	// Half way through, cubic easing gives 0.5 * 0.5 * 0.5 = 0.125 of the delta, 12.5, and the
	// fraction is dropped.
	EXPECT_EQ(c.GetWeight(1500), 12);
	// An easing number outside the known curves falls back to linear, so 1250 ms gives 25 again.
	for (int16_t outside : {int16_t(-1), int16_t(29), int16_t(1000)}) {
		c.m_weightEasing = outside;
		EXPECT_EQ(c.GetWeight(1250), 25) << outside;
	}
}

// --- Object channels ------------------------------------------------------------------------

// States of the test entity by global index: 1 loops over 2000 ms, 2 loops
// over 1000 ms, 3 plays 1000 ms once and has a walkable surface; index 0
// is not a state of it.
class ObjectAnimTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		// The old time and state names are saved before anything is overwritten, so that TearDown
		// can restore them.
		m_time = GameTimeScheduler.m_time;
		Now(0);
		EntityTables& tables = GetEntityTables();
		m_names = tables.m_stateNames;
		tables.m_stateNames = {MOR::StrID("idle"), MOR::StrID("stand"), MOR::StrID("walk"), MOR::StrID("die")};
		// The index belongs to the name list, so it is cleared whenever the list is replaced, here
		// and again in TearDown.
		tables.m_stateIndex.Clear();

		entity = new Entity;
		entity->m_name = MOR::StrID("AnimTestEntity");
		entity->m_meshes.resize(2);
		entity->m_meshes[1].m_numSurfaces = 1;
		entity->m_surfaces.push_back({2, 0, 1, 0});
		entity->m_states.resize(3);
		// Here i is the position in m_states, one less than the state's global index: states[0] is
		// state 1, "stand".
		auto state = [&](int i, const char* name, int32_t duration, uint8_t loops, uint8_t mesh) {
			Entity::State& s = entity->m_states[i];
			s.m_name = MOR::StrID(name);
			s.m_duration = duration;
			s.m_looping = loops;
			s.m_mesh = mesh;
			s.m_anim = std::string(name) + ".anim";
		};
		state(0, "stand", 2000, 1, 0);
		state(1, "walk", 1000, 1, 0);
		state(2, "die", 1000, 0, 1);
		entity->m_numOwnStates = 3;
		entity->m_stateMapSize = 4;
		// Indexed by global state index; an entry is the position in m_states plus one, and 0 says
		// the entity has no such state.
		entity->m_stateMap = {0, 1, 2, 3};
		Entity::AnimMask mask;
		mask.m_name = MOR::StrID("UpperBody");
		entity->m_animMasks.push_back(mask);
	}
	// The sync log is switched off first so that it can't stay on for later tests. The entity is
	// deleted after the base teardown, because objects made by New hold an offset to it.
	void TearDown() override
	{
		NetEnableUpdateHash.m_value = false;
		NetResetHashLog(0);
		ObjectMapTest::TearDown();
		delete entity;
		EntityTables& tables = GetEntityTables();
		tables.m_stateNames = m_names;
		tables.m_stateIndex.Clear();
		GameTimeScheduler.m_time = m_time;
	}

	// A live object on the map with the components, with the test entity in
	// state 1 unless bare.
	GameObject* New(uint32_t mask, bool bare = false)
	{
		GameObject* object = AllocateObjectRecord(mask);
		object->m_enumFlags = efAlive;
		if (!bare) {
			object->m_entity = ObjectArena::ToOffset(entity);
			object->SetStateField(1);
		}
		// Entity and state have to be set before this call, since the main channel starts out
		// playing the state found there: after New(kAnim), GetAnim(0) is 1.
		InitComponents(object);
		object->SetStoredPos({1000, 1000, 0});
		EXPECT_TRUE(MapInsertObject(object));
		return object;
	}
	static void Now(int32_t time) { GameTimeScheduler.m_time = time; }
	static int32_t Phase(GameObject* object, int32_t channel)
	{
		int32_t duration;
		return object->GetAnimPhase(channel, object->GetObjectTime(), duration);
	}

	// State 1 made a step-length state of 1000 ms with the step.
	Entity::State* StepState(const MOR::Point& step)
	{
		Entity::State* walk = entity->GetState(1, false);
		// Without a compensation mode the entity reports a zero step vector, whatever m_stepVector
		// holds.
		walk->m_compensation = 1;
		walk->m_duration = 1000;
		walk->m_stepVector = step;
		return walk;
	}

	Entity* entity = nullptr;

private:
	int32_t m_time = 0;
	std::vector<MOR::StrID> m_names;
};

TEST_F(ObjectAnimTest, SetAnimStoresRequestsWithinTheirRanges)
{
	GameObject* object = New(kAnim);
	// The default crossfade is a global setting. It is saved here and written back after the loop,
	// as the fixture doesn't restore it.
	const int64_t crossfadeDefault = ObjAnimDefaultCrossfadeTime.m_value;
	struct Case {
		const char* what;
		int32_t speed, weight, crossfade;
		int64_t defaultCrossfade;
		int16_t storedSpeed, storedWeight;
		int32_t storedCrossfade;
	};
	const Case cases[] = {
		{"as given", 700, 30, 50, 200, 700, 30, 50},
		{"speed above the range", 40000, 100, 0, 200, 32767, 100, 0},
		{"negative speed", -5, 100, 0, 200, 0, 100, 0},
		{"negative weight: 100", 1000, -1, 0, 200, 1000, 100, 0},
		{"negative crossfade: the default", 1000, 100, -1, 200, 1000, 100, 200},
		{"negative crossfade, default not positive: 0", 1000, 100, -1, -7, 1000, 100, 0},
	};
	for (const Case& c : cases) {
		ObjAnimDefaultCrossfadeTime.m_value = c.defaultCrossfade;
		// The arguments are channel, animation, flags, crossfade, speed, weight and phase. Speed
		// ends up between 0 and 32767, the top of its 16-bit field.
		object->SetAnim(1, 2, 0, c.crossfade, c.speed, c.weight, 0);
		const AnimChannel* ch = object->GetAnimChannel(1);
		ASSERT_NE(ch, nullptr);
		EXPECT_EQ(ch->m_speed, c.storedSpeed) << c.what;
		EXPECT_EQ(ch->m_weight, c.storedWeight) << c.what;
		EXPECT_EQ(ch->m_crossfade, c.storedCrossfade) << c.what;
	}
	ObjAnimDefaultCrossfadeTime.m_value = crossfadeDefault;

	const int32_t changes = object->GetComponentAnim()->m_changeBits;
	// Channel 5 is out of range, so this request must leave no trace, not even a change bit. The
	// next one is refused because of its animation.
	object->SetAnim(5, 2, 0, 0, 1000, 100, 0);
	object->SetAnim(1, 0, 0, 0, 1000, 100, 0); // not a state of the entity
	EXPECT_EQ(object->GetComponentAnim()->m_changeBits, changes);
	EXPECT_EQ(object->GetAnim(1), 2);
	EXPECT_EQ(object->GetAnim(5), -1);
	// A non-looping animation is stored as such; the looping bit of the
	// request is the entity's to decide.
	object->SetAnim(2, 3, eDontLoop | eReverse, 0, 1000, 100, 0);
	EXPECT_EQ(object->GetAnimChannel(2)->m_animFlags, eDontLoop | eReverse);
	// State 2 loops, so eDontLoop is dropped, and eChangeOnly applies to the call alone and isn't
	// stored, which leaves 0.
	object->SetAnim(2, 2, eDontLoop | eChangeOnly, 0, 1000, 100, 0);
	EXPECT_EQ(object->GetAnimChannel(2)->m_animFlags, 0);
	// A new animation on channel c sets bit 16 + c, here for channels 1 and 2. The repeated and
	// the refused requests add nothing else.
	EXPECT_EQ(object->GetComponentAnim()->m_changeBits, 1 << 17 | 1 << 18);
}

TEST_F(ObjectAnimTest, KeepPhaseCarriesThePhaseOverToTheNewAnimationsLength)
{
	GameObject* object = New(kAnim);
	struct Case {
		const char* what;
		uint32_t flags;
		int32_t base;
	};
	// At 500 ms state 1 is at phase 500 of 2000, a quarter of its length, which becomes 250 of
	// state 2's 1000. Changing direction mirrors it to 1000 - 1 - 250 = 749. The given phase of 40
	// counts just when eKeepPhase is absent.
	const Case cases[] = {
		{"kept and scaled", eKeepPhase, 250},
		{"kept and mirrored when the direction changes", eKeepPhase | eReverse, 749},
		{"not kept: the given phase", 0, 40},
	};
	for (const Case& c : cases) {
		// Every row begins again at time 0 with state 1, so the phase carried over is the same 500
		// each time.
		Now(0);
		object->SetAnim(1, 1, 0, 0, 1000, 100, 0);
		Now(500);
		object->SetAnim(1, 2, c.flags, 0, 1000, 100, 40);
		EXPECT_EQ(object->GetAnimChannel(1)->m_basePhase, c.base) << c.what;
		EXPECT_EQ(object->GetAnimChannel(1)->m_speedStart, 500) << c.what;
	}
	// Speed kept: the running change goes on to its target and end time.
	Now(0);
	object->SetAnim(1, 1, 0, 0, 1000, 100, 0);
	ASSERT_TRUE(object->SetAnimSpeed(1, 2000, 1000));
	Now(400);
	object->SetAnim(1, 2, eKeepSpeed | eKeepWeight, 0, 500, 7, 0);
	const AnimChannel* ch = object->GetAnimChannel(1);
	// The ramp from 1000 to 2000 has run 400 of its 1000 ms, so the new channel starts at 1400
	// with 600 still to gain in 600 ms. The requested speed 500 and weight 7 are ignored because
	// of the keep flags.
	EXPECT_EQ(ch->m_speed, 1400);
	EXPECT_EQ(ch->m_speed + ch->m_speedDelta, 2000);
	EXPECT_EQ(ch->m_speedDuration, 600);
	EXPECT_EQ(ch->m_weight, 100);
}

TEST_F(ObjectAnimTest, SetAnimPhaseWrapsLoopingAnimationsAndClampsTheOthers)
{
	GameObject* object = New(kAnim);
	struct Case {
		int32_t anim, phase, base, read;
	};
	// The looping state reduces 2500 to 500 but stores -300 as given, and reading wraps it to 700.
	// The state that plays once clamps to 0 and 999.
	const Case cases[] = {
		{2, 2500, 500, 500}, {3, 2500, 999, 999}, {2, -300, -300, 700}, {3, -300, 0, 0},
	};
	for (const Case& c : cases) {
		object->SetAnim(1, c.anim, 0, 0, 1000, 100, 0);
		object->SetAnimPhase(1, c.phase);
		EXPECT_EQ(object->GetAnimChannel(1)->m_basePhase, c.base) << c.anim << " " << c.phase;
		EXPECT_EQ(Phase(object, 1), c.read) << c.anim << " " << c.phase;
	}
	object->SetAnim(1, 2, eReverse, 0, 1000, 100, 0);
	object->SetAnimPhase(1, 200);
	// A reversed channel stores the mirrored phase, 1000 - 1 - 200 = 799, so that reading it gives
	// the requested 200 back.
	EXPECT_EQ(object->GetAnimChannel(1)->m_basePhase, 799);
	EXPECT_EQ(Phase(object, 1), 200);
}

TEST_F(ObjectAnimTest, SetStateRestartsTheSameStateAndRebuildsForANewOne)
{
	GameObject* object = New(kAnim);
	Now(300);
	// Requesting the current state restarts its animation at the present time but leaves collider
	// and surfaces alone, since the mesh is unchanged.
	object->SetState(1, 0, 0, 1000, 100, 0);
	EXPECT_TRUE(geometry.colliderUpdates.empty());
	EXPECT_TRUE(geometry.surfaceInvalidations.empty());
	EXPECT_EQ(object->GetComponentAnim()->m_main.m_speedStart, 300);
	// SetState marks the main channel's request with eIgnoreSyncState on its own account, although
	// the caller passed no flags.
	EXPECT_EQ(object->GetComponentAnim()->m_main.m_animFlags & eIgnoreSyncState, eIgnoreSyncState);

	// The walkable surface of state 3 is new: its type is invalidated before
	// and after, and the collider rebuilt.
	object->m_gameFlags &= ~gofDirtyTransform;
	object->SetState(3, 0, 0, 1000, 100, 0);
	EXPECT_EQ(object->GetState(), 3u);
	EXPECT_EQ(object->GetAnim(0), 3);
	EXPECT_EQ(geometry.surfaceInvalidations.size(), 2u);
	EXPECT_EQ(geometry.colliderUpdates.size(), 2u);
	EXPECT_TRUE(object->m_gameFlags & gofDirtyTransform);

	// A state the entity lacks falls back to its first one; equal surfaces
	// invalidate nothing.
	geometry.surfaceInvalidations.clear();
	// Leaving state 3 takes the walkable surface away, which needs the same two invalidations as
	// gaining it.
	object->SetState(2, 0, 0, 1000, 100, 0);
	EXPECT_EQ(geometry.surfaceInvalidations.size(), 2u);
	geometry.surfaceInvalidations.clear();
	object->SetState(77, 0, 0, 1000, 100, 0);
	EXPECT_EQ(object->GetState(), 1u);
	EXPECT_TRUE(geometry.surfaceInvalidations.empty());

	// With no entity there is no state list to check against, so a number that fits the state
	// field is stored as it is, and others give InvalidState.
	GameObject* bare = New(kAnim, true);
	bare->SetState(-4, 0, 0, 1000, 100, 0);
	EXPECT_EQ(bare->GetState(), InvalidState);
	bare->SetState(12, 0, 0, 1000, 100, 0);
	EXPECT_EQ(bare->GetState(), 12u);
	// The field holds eleven bits; plain masking would turn 0x805 into 5.
	bare->SetState(0x800 + 5, 0, 0, 1000, 100, 0); // past the field: none, not state 5
	EXPECT_EQ(bare->GetState(), InvalidState);
}

TEST_F(ObjectAnimTest, AnAnimationThatMovesTheObjectReissuesItsRunningMove)
{
	constexpr uint32_t kInterp = 1u << ComponentBit::Interpolation;
	// Position 1 is global state 2. State 1 keeps no compensation, which is why the object doesn't
	// yet move with its animation.
	entity->m_states[1].m_compensation = 2; // "VDA"
	GameObject* object = New(kAnim | kInterp);
	EXPECT_FALSE(ObjectMotion().MovesWithAnimation(object));
	object->SetPos({5000, 1000, 0}, 0, 1000);
	Now(400);
	object->SetAnim(0, 2, 0, 0, 1000, 100, 0);
	EXPECT_TRUE(ObjectMotion().MovesWithAnimation(object));
	const ComponentInterpolation* interp = object->GetComponentInterpolation();
	// The move was issued at 0 for 1000 ms. Reissuing it at 400 leaves 600, so it still arrives at
	// 1000 ms and the target stays the same.
	EXPECT_EQ(interp->m_start[ComponentInterpolation::Pos], 400);
	EXPECT_EQ(interp->m_duration[ComponentInterpolation::Pos], 600);
	EXPECT_EQ(object->GetPos(), (MOR::Point{5000, 1000, 0}));
	EXPECT_EQ(object->GetVisualPos(1000), (MOR::Point{5000, 1000, 0}));
	// Another animation leaves the move alone.
	Now(500);
	object->SetAnim(1, 1, 0, 0, 1000, 100, 0);
	EXPECT_EQ(interp->m_start[ComponentInterpolation::Pos], 400);
}

TEST_F(ObjectAnimTest, AttachedObjectsMoveToTheNewStatesSpotsOfTheirType)
{
	EntityTables& tables = GetEntityTables();
	// The fixture doesn't save the spot tables, so this test keeps copies and puts them back at
	// its end.
	const auto names = tables.m_spotNames;
	const auto types = tables.m_spotTypes;
	const int32_t typeCount = tables.m_spotTypeCount;
	tables.m_spotNames = {MOR::StrID::empty, MOR::StrID("Origin"), MOR::StrID("Hand")};
	tables.m_spotTypes.Clear();
	// Types are numbered from 0 while the name list has an empty entry in front, so the type of a
	// spot is its name index less one.
	tables.m_spotTypes.Set(MOR::StrID("Origin"), 0);
	tables.m_spotTypes.Set(MOR::StrID("Hand"), 1);
	tables.m_spotTypeCount = 2;

	// Spots: 1, 2 the hands of state 1; 3 the origin and 4, 5 the hands of
	// state 2; 6 the one origin of state 3. Spots 2 and 5 are on bones.
	constexpr uint16_t origin = 1, hand = 2;
	const uint16_t spotNames[] = {0, hand, hand, origin, hand, hand, origin};
	entity->m_spots.resize(7);
	for (size_t i = 0; i < entity->m_spots.size(); ++i)
		entity->m_spots[i].m_name = spotNames[i];
	entity->m_spots[2].m_bone = 1;
	entity->m_spots[5].m_bone = 2;
	// A range holds the first spot in the low 16 bits and the end, one past the last, in the high
	// 16. m_spotRanges is indexed by type, so hands of state 2 are range(4, 6), spots 4 and 5.
	auto range = [](uint32_t first, uint32_t end) { return first | end << 16; };
	Entity::State* states = entity->m_states.data();
	states[0].m_spotBegin = 1, states[0].m_spotEnd = 3, states[0].m_spotRanges = {range(0, 0), range(1, 3)};
	states[1].m_spotBegin = 3, states[1].m_spotEnd = 6, states[1].m_spotRanges = {range(3, 4), range(4, 6)};
	// A state with a single spot names its type and index directly and needs no ranges.
	states[2].m_spotBegin = 6, states[2].m_spotEnd = 7, states[2].m_singleSpotType = 0, states[2].m_singleSpotIdx = 6;

	GameObject* parent = New(kAnim | kAttach);
	GameObject* child = New(kAttach, true);
	GameObject* loose = New(kAttach, true);
	Attach(parent, {child, loose});
	child->GetComponentAttach()->m_spot = 2;
	loose->GetComponentAttach()->m_spot = -1;

	parent->SetAnim(0, 2, 0, 0, 1000, 100, 0);
	// Spot 2 is the second hand of state 1, so the child goes to the second hand of state 2, spot
	// 5. That one is on a bone, which sets the attach flag. A child with spot -1 stays at -1.
	EXPECT_EQ(child->GetComponentAttach()->m_spot, 5);
	EXPECT_TRUE(child->m_gameFlags & gofIsBoneAttach);
	EXPECT_EQ(loose->GetComponentAttach()->m_spot, -1);
	parent->SetState(3, 0, 0, 1000, 100, 0);
	// State 3 has no hand, so the child falls back to the origin, and the bone flag goes because
	// spot 6 has no bone.
	EXPECT_EQ(child->GetComponentAttach()->m_spot, 6);
	EXPECT_FALSE(child->m_gameFlags & gofIsBoneAttach);
	// The same state again moves nothing.
	child->GetComponentAttach()->m_spot = 1;
	parent->SetState(3, 0, 0, 1000, 100, 0);
	EXPECT_EQ(child->GetComponentAttach()->m_spot, 1);

	tables.m_spotNames = names;
	tables.m_spotTypes = types;
	tables.m_spotTypeCount = typeCount;
}

TEST_F(ObjectAnimTest, SetStateAndSetAnimGoToTheSyncLog)
{
	GameObject* object = New(kAnim);
	object->m_gameFlags |= gofSyncObject;
	NetEnableUpdateHash.m_value = true;
	NetResetHashLog(1);
	object->SetState(2, 0x10, 5, 1000, 100, 0);
	// Both calls land in the same ring entry, SetAnim being made from within SetState.
	const std::string log = GetNetHashLog().m_ring.at(0);
	EXPECT_NE(log.find("\"SetState\""), std::string::npos) << log;
	EXPECT_NE(log.find(", 2, 16, 5, 1000, 100, 0"), std::string::npos) << log;
	EXPECT_NE(log.find("\"SetAnim\""), std::string::npos) << log;
	// The inner call has channel 0 in front, and its flags are 24: the 16 passed in plus a bit of
	// 8 that SetState adds.
	EXPECT_NE(log.find(", 0, 2, 24, 5, 1000, 100, 0"), std::string::npos) << log;
}

TEST_F(ObjectAnimTest, ClearAnimLeavesTheMainChannelAndClearAnimsStopsFromItsChannelOn)
{
	GameObject* object = New(kAnim);
	for (int c = 1; c < MaxAnimChannels; ++c)
		object->SetAnim(c, 2, 0, 0, 1000, 100, 0);
	// The bits left by the setup are wiped so that those checked below come from the clearing
	// calls.
	object->GetComponentAnim()->m_changeBits = 0;
	// The main channel carries the object's state and can't be cleared; channel 5 doesn't exist.
	// Both calls must change nothing.
	object->ClearAnim(0);
	object->ClearAnim(5);
	EXPECT_EQ(object->GetComponentAnim()->m_changeBits, 0);
	EXPECT_EQ(object->GetAnim(0), 1);
	object->ClearAnims(2);
	const int32_t expected[] = {1, 2, -1, -1, -1};
	for (int c = 0; c < MaxAnimChannels; ++c)
		EXPECT_EQ(object->GetAnim(c), expected[c]) << c;
	EXPECT_EQ(object->GetComponentAnim()->m_changeBits, 1 << 18 | 1 << 19 | 1 << 20);
	// After the clearing, channel 1 alone still plays animation 2. Once that is cleared too the
	// search gives -1, while animation 1 is found on the main channel.
	EXPECT_EQ(object->FindAnimChannel(2), 1);
	object->ClearAnim(1);
	EXPECT_EQ(object->FindAnimChannel(2), -1);
	EXPECT_EQ(object->FindAnimChannel(1), 0);
}

TEST_F(ObjectAnimTest, SyncStateObjectsFollowTheirParentsChannels)
{
	GameObject* parent = New(kAnim | kAttach);
	GameObject* synced = New(kAnim | kAttach);
	GameObject* free = New(kAnim | kAttach);
	Attach(parent, {synced, free});
	parent->m_gameFlags |= gofSyncState;
	// Both sides carry gofSyncState. The third object is attached in the same way but lacks the
	// flag, so it must keep its own animations.
	synced->m_gameFlags |= gofSyncState;

	parent->SetAnim(1, 2, 0, 0, 800, 60, 300);
	EXPECT_EQ(synced->GetAnim(1), 2);
	EXPECT_EQ(synced->GetAnimChannel(1)->m_speed, 800);
	// Animation and speed are passed on but the start phase isn't: the parent began at 300, the
	// child begins at 0.
	EXPECT_EQ(synced->GetAnimChannel(1)->m_basePhase, 0);
	EXPECT_EQ(free->GetAnim(1), -1);
	parent->SetState(3, 0, 0, 1000, 100, 0);
	EXPECT_EQ(synced->GetState(), 3u);
	EXPECT_EQ(free->GetState(), 1u);
	EXPECT_TRUE(parent->SetAnimWeight(1, 20, 0, 3));
	EXPECT_EQ(synced->GetAnimWeight(1, 0), 20);
	parent->SetAnimMask(1, "UpperBody", true, 0);
	EXPECT_STREQ(MOR::StrID(synced->GetAnimChannel(1)->m_mask).Text(), "UpperBody");
	EXPECT_TRUE(synced->GetAnimChannel(1)->m_animFlags & eInverseAnimMask);
	parent->ClearAnims(1);
	EXPECT_EQ(synced->GetAnim(1), -1);

	// The flag on the call stops it at the parent.
	parent->SetAnim(2, 2, eIgnoreSyncState, 0, 1000, 100, 0);
	EXPECT_EQ(synced->GetAnim(2), -1);
}

TEST_F(ObjectAnimTest, ObjectsWithoutAnAnimRecordAnswerFromTheirState)
{
	// Without the record there is just the state to go by: channel 0 reports it at weight 100 and
	// speed 1000, and higher channels are empty.
	GameObject* object = New(0);
	EXPECT_EQ(object->GetAnimWeight(0, 0), 100);
	EXPECT_EQ(object->GetAnimSpeed(0), 1000);
	EXPECT_EQ(object->GetAnim(0), 1);
	EXPECT_EQ(object->GetAnim(1), -1);
	EXPECT_EQ(object->FindAnimChannel(1), 0);
	EXPECT_TRUE(object->IsAnimLooping(0));
	EXPECT_EQ(object->TimeToPhase(0, 10), -1);
	// On such an object, setting the main animation amounts to changing the state.
	object->SetAnim(0, 3, 0, 0, 1000, 100, 0);
	EXPECT_EQ(object->GetState(), 3u);
	EXPECT_FALSE(object->IsAnimLooping(0));

	GameObject* animated = New(kAnim);
	// Extra channels exist once one has been set. Until then reads give weight 0 and speed 1000,
	// and setters return false, as they also do for a negative weight or duration.
	EXPECT_EQ(animated->GetAnimWeight(1, 0), 0);
	EXPECT_EQ(animated->GetAnimWeight(5, 0), 0);
	EXPECT_EQ(animated->GetAnimSpeed(3), 1000);
	EXPECT_FALSE(animated->SetAnimWeight(1, 50, 0, 0)); // no extra channels yet
	EXPECT_FALSE(animated->SetAnimWeight(0, -1, 0, 0));
	EXPECT_FALSE(animated->SetAnimSpeed(0, 1000, -1));
}

TEST_F(ObjectAnimTest, GetAnimDebugDescribesTheChannel)
{
	GameObject* object = New(kAnim);
	char text[256];
	EXPECT_FALSE(object->GetAnimDebug(text, 1));
	Now(100);
	object->SetAnim(1, 2, eReverse | eKeepPhase, 0, 1000, 80, 0);
	object->SetAnimMask(1, "UpperBody", false, 0);
	object->SetAnimBlendComponents(1, true, false, true);
	Now(350);
	ASSERT_TRUE(object->GetAnimDebug(text, 1));
	// The channel started at 100 ms, so 250 ms have run by 350. Reversed in an animation of 1000
	// phases that reads 1000 - 1 - 250 = 749.
	EXPECT_STREQ(text, "s(2,walk) m(UpperBody) v(1000) w(80) d(1000) phase(749, 0) speed(1000, 0) "
					   "time_speed(100, 0) f(R__P_____O_)");
	EXPECT_FALSE(object->SetAnimBlendComponents(1, false, false, false));
}

TEST_F(ObjectAnimTest, TargetsAreReleasedOnceWhetherClearedReplacedOrMoved)
{
	GameObject* object = New(kAnim);
	auto item = std::make_shared<int>(1);
	// The cast shares ownership with item, so the count starts at 2, and each channel slot holding
	// the target adds one. No real AnimDataItem is behind it, so the pointer may be stored and
	// compared but not dereferenced.
	auto target = std::reinterpret_pointer_cast<BT::AnimDataItem>(item);
	object->SetAnim(1, 2, 0, 0, 1000, 100, 0);
	ASSERT_TRUE(object->SetAnimComponentTarget(1, 3, target));
	EXPECT_FALSE(object->SetAnimComponentTarget(1, 8, target));
	EXPECT_EQ(object->GetAnimComponentTarget(1, 3), target);
	EXPECT_EQ(object->GetAnimComponentTarget(4, 3), nullptr);
	object->SetAnim(1, 2, eKeepComponentTargets, 0, 1000, 100, 0);
	EXPECT_EQ(item.use_count(), 3);
	// Changing the components can move the object to another record, so the returned pointer
	// replaces the old one. A count still at 3 shows that the target went along without being
	// copied or lost.
	object = object->ChangeComponents(object->m_componentMask | kCustom);
	EXPECT_EQ(item.use_count(), 3);
	object->SetAnim(1, 2, 0, 0, 1000, 100, 0);
	EXPECT_EQ(item.use_count(), 2);
	object->SetAnimComponentTarget(0, 0, target);
	object->SetAnimComponentTarget(2, 7, target);
	EXPECT_EQ(item.use_count(), 4);
	object->Destroy(false);
	// The count is checked once the map is done as well; by then both channel slots must have let
	// go of the target.
	realm.MapDone();
	EXPECT_EQ(item.use_count(), 2);
}

// --- Queries ----------------------------------------------------------------------------------

TEST_F(ObjectAnimTest, DurationsAndTimesToPhasesFollowTheSpeedScale)
{
	GameObject* object = New(kAnim);
	EXPECT_EQ(object->GetAnimDuration(1, false), 2000);
	EXPECT_EQ(object->GetAnimDuration(1, true), 2000);
	EXPECT_EQ(object->GetAnimDuration(0, false), 0);
	object->SetAnimSpeedModifier(500);
	// The second argument asks for the playing time instead of the raw length: at half speed 2000
	// phases take 4000 ms. The modifier stays at 500 for the rest of the test.
	EXPECT_EQ(object->GetAnimDuration(1, true), 4000);
	object->SetAnimSpeed(0, 0, 0);
	EXPECT_EQ(object->GetAnimDuration(1, true), kAnimNever);
	object->SetAnimSpeed(0, 1000, 0);

	EXPECT_EQ(object->TimeToPhase(5, 100), -1);
	EXPECT_EQ(object->TimeToPhase(2, 100), -1);
	EXPECT_EQ(object->TimeToPhase(0, 500), 1000); // at half speed
	object->SetAnim(1, 3, 0, 0, 1000, 100, 0);
	Now(400);
	EXPECT_EQ(object->GetTimeToAnimEnd(1), 1600); // 800 phases at half speed, the end past the last frame
	EXPECT_FALSE(object->IsAnimEnd(1));
	Now(5000);
	EXPECT_EQ(object->GetTimeToAnimEnd(1), 0);
	EXPECT_TRUE(object->IsAnimEnd(1));
	EXPECT_EQ(object->GetTimeToAnimEnd(5), 0);
	object->SetAnim(1, 3, eReverse, 0, 1000, 100, 0);
	EXPECT_TRUE(object->IsChannelReversed(1));
	EXPECT_FALSE(object->IsAnimEnd(1));
	// A reversed animation ends on phase 0, so 999 phases remain, 1998 ms at half speed. The
	// forward one above ran to 1000 instead.
	EXPECT_EQ(object->GetTimeToAnimEnd(1), 1998);
	Now(7000);
	EXPECT_TRUE(object->IsAnimEnd(1));
	EXPECT_EQ(object->GetTimeToAnimEnd(1), 0);
}

TEST_F(ObjectAnimTest, TheSpeedModifierKeepsEveryChannelsPhase)
{
	GameObject* object = New(kAnim);
	object->SetAnim(2, 2, 0, 0, 1000, 100, 0);
	Now(300);
	const int32_t start = object->GetAnimChannel(0)->m_speedStart;
	object->GetComponentAnim()->m_changeBits = 0;
	// Setting the modifier it already has must neither restart a channel nor mark a change.
	object->SetAnimSpeedModifier(1000);
	EXPECT_EQ(object->GetAnimChannel(0)->m_speedStart, start);
	EXPECT_EQ(object->GetComponentAnim()->m_changeBits, 0);

	object->SetAnimSpeedModifier(2000);
	EXPECT_EQ(Phase(object, 0), 300);
	EXPECT_EQ(Phase(object, 2), 300);
	// The low five bits mark channels whose timing was rebased, and just the two that are playing
	// are set.
	EXPECT_EQ(object->GetComponentAnim()->m_changeBits & 0x1F, 1 << 0 | 1 << 2);
	Now(400);
	// The phase of 300 was carried over at the change, and 100 ms at double speed add 200.
	EXPECT_EQ(Phase(object, 0), 500);
	EXPECT_EQ(Phase(object, 2), 500);
	// The scale is kept in 16 bits, so larger values stop at 65535.
	object->SetAnimSpeedModifier(70000);
	EXPECT_EQ(object->GetComponentAnim()->m_timeScale, 65535);
}

TEST_F(ObjectAnimTest, TheRotationQuaternionIsTheObjectsOrientation)
{
	GameObject* object = New(0);
	// 5400 is a quarter turn about z, and a quaternion holds half the angle, so z and w are both
	// the sine and cosine of 45 degrees.
	object->SetAngle(5400, 0, 0);
	const MOR::Quat q = object->GetRotationQuat(0);
	EXPECT_NEAR(q.z, std::sqrt(0.5f), 1e-5f);
	EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-5f);
}

// --- Render parameters ------------------------------------------------------------------------

int FrameOf(const FrameAnimationUV& uv, int columns, int rows)
{
	// Turns the tile offset back into a frame number, row by row. On a sheet of 4 by 2, u = 0.25
	// and v = 0.5 give 1 + 4 * 1 = 5. Rounding absorbs float error.
	return int(std::lround(uv.u * float(columns))) + columns * int(std::lround(uv.v * float(rows)));
}

// c0..c3 six bits each, then x1 and x2.
constexpr uint32_t Curve(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t x1, uint32_t x2)
{
	return c0 | c1 << 6 | c2 << 12 | c3 << 18 | x1 << 24 | x2 << 28;
}
// Control values at even thirds of 63 and 15 make the curve a straight line, so that frames follow
// time directly.
constexpr uint32_t kStraight = Curve(0, 21, 42, 63, 5, 10);

TEST(FrameAnimation, PingPongPlaysForwardThenBack)
{
	// The last word holds the speed in its low 13 bits and the play order above them; order 1 is
	// ping-pong.
	const uint32_t params[4] = {0, 0, kStraight, 1000 | 1u << 13};
	std::vector<int> frames;
	// Eight frames in 800 ms last 100 ms each, and sampling in the middle of each avoids the
	// boundaries. The end frames aren't repeated on the turn, so a full round is 14 frames.
	for (int32_t time = 50; time < 1400; time += 100)
		frames.push_back(FrameOf(GetFrameAnimationUV(params, time, 4, 2, 800.0f), 4, 2));
	EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1}));
	const FrameAnimationUV uv = GetFrameAnimationUV(params, 50, 4, 2, 800.0f);
	EXPECT_FLOAT_EQ(uv.width, 0.25f);
	EXPECT_FLOAT_EQ(uv.height, 0.5f);
}

TEST(FrameAnimation, FramesFollowTheTimingCurveAndDegenerateSheetsShowTheFirst)
{
	struct Case {
		const char* what;
		uint32_t curve, speedWord;
		int32_t time, columns, rows;
		float duration;
		int frame;
	};
	// At half speed 450 ms count as 225, frame 2. The speed is signed within its 13 bits, and 150
	// ms backwards from the start is 650 of 800, frame 6. A full curve would reach frame 8 and is
	// held at 7.
	const Case cases[] = {
		{"straight curve", kStraight, 1000, 450, 4, 2, 800.0f, 4},
		{"the start shows frame 0", kStraight, 1000, 0, 4, 2, 800.0f, 0},
		{"a full curve holds the last frame", Curve(63, 63, 63, 63, 15, 15), 1000, 0, 4, 2, 800.0f, 7},
		{"half speed", kStraight, 500, 450, 4, 2, 800.0f, 2},
		{"negative speed runs backwards", kStraight, (-1000) & 0x1FFF, 150, 4, 2, 800.0f, 6},
		{"other orders stay on frame 0", kStraight, 1000 | 2u << 13, 450, 4, 2, 800.0f, 0},
		{"no columns", kStraight, 1000, 450, 0, 2, 800.0f, 0},
		{"no duration", kStraight, 1000, 450, 4, 2, 0.0f, 0},
	};
	for (const Case& c : cases) {
		const uint32_t params[4] = {0, 0, c.curve, c.speedWord};
		const FrameAnimationUV uv = GetFrameAnimationUV(params, c.time, c.columns, c.rows, c.duration);
		// Column and row counts of 0 are raised to 1 here so that FrameOf still reads the offset
		// as frame 0.
		EXPECT_EQ(FrameOf(uv, std::max(c.columns, 1), std::max(c.rows, 1)), c.frame) << c.what;
		EXPECT_TRUE(std::isfinite(uv.u) && std::isfinite(uv.v)) << c.what;
	}
	// One tile: the offset runs along the period.
	const uint32_t params[4] = {100, 0, kStraight, 1000};
	// The first word is the start time: (300 - 100) / 800 = 0.25. With a single tile the offset is
	// this fraction itself and not a frame step.
	EXPECT_FLOAT_EQ(GetFrameAnimationUV(params, 300, 1, 1, 800.0f).u, 0.25f);
}

TEST_F(ObjectAnimTest, DepositionAndContourValuesArePackedIntoTheCustomData)
{
	GameObject* object = New(kCustom | kAttach);
	const ComponentCustomData* data = object->GetComponentCustomData();
	ASSERT_TRUE(object->SetDepositionType("Moss"));
	EXPECT_STREQ(data->m_string.Text(), "Moss");
	// Each axis takes one byte, stored with 127 added, so this is the neutral pair (0, 0). Below,
	// -127 becomes 0x00 in the low byte and 128 becomes 0xFF in the next.
	EXPECT_EQ(data->m_dwCustom[4], 0x7F7Fu);
	EXPECT_TRUE(object->m_gameFlags & gofDeposition);
	EXPECT_TRUE(object->m_gameFlags & gofDirtyVisuals);
	ASSERT_TRUE(object->SetDepositionType("None"));
	EXPECT_FALSE(object->m_gameFlags & gofDeposition);
	EXPECT_TRUE(data->m_string.IsEmpty());
	EXPECT_EQ(data->m_kinds & 1, 0u);

	object->SetDepositionAxis(0, 0);
	EXPECT_EQ(data->m_dwCustom[4] & 0xFFFF, 0x7F7Fu);
	object->SetDepositionAxis(-127, 128);
	EXPECT_EQ(data->m_dwCustom[4] & 0xFFFF, 0xFF00u);
	object->SetDepositionFade(9, 19, 2);
	object->SetDepositionAlpha(29, 39);
	// Fade and alpha values are stored plus one, lowest byte first: 9, 19, 29 and 39 become 0x0A,
	// 0x14, 0x1E and 0x28. The third fade argument goes above the axis bytes of word 4, as 2 + 1 =
	// 3.
	EXPECT_EQ(data->m_dwCustom[5], 0x281E140Au);
	EXPECT_EQ(data->m_dwCustom[4], 0x03FF00u);
	// Noise bytes go in as given, without the added one.
	object->SetDepositionNoise(0x12, 0x34);
	EXPECT_EQ(data->m_dwCustom[6] & 0xFFFF, 0x3412u);
	EXPECT_EQ(data->m_kinds & 0xE0, 0xE0u);

	const int64_t enabled = EnableDeposition.m_value;
	EnableDeposition.m_value = 0;
	// The type is refused while the setting is off, and below for an object with no custom data to
	// hold it.
	EXPECT_FALSE(object->SetDepositionType("Moss"));
	EnableDeposition.m_value = enabled;
	EXPECT_FALSE(New(0)->SetDepositionType("Moss"));

	object->GetComponentCustomData()->m_dwCustom[10] = 0b1001;
	// The packed word alone doesn't turn the contour on; the game flag has to be set too.
	EXPECT_FALSE(object->GetContourOuterFlag());
	object->m_gameFlags |= gofContourOuter;
	EXPECT_TRUE(object->GetContourOuterFlag());
	EXPECT_EQ(object->GetContourOuterID(), 3);
	object->GetComponentCustomData()->m_dwCustom[10] = 1;
	EXPECT_EQ(object->GetContourOuterID(), 0);
}

// --- A scene of channels ----------------------------------------------------------------------

// Phases of a constant-speed channel as the timing formulas give them, kept
// per channel: the base phase and when and how fast it runs.
struct ReferenceChannel {
	int64_t base = 0, start = 0, speed = 1000;
	int64_t At(int64_t time, int64_t duration, int64_t factor) const
	{
		// The divisions truncate in this order, distance first and then factor. The scene compares
		// for equality, so regrouping them would shift some phases by one.
		const int64_t p = base + factor * ((time - start) * speed / 1000) / 1000;
		// The remainder of a negative phase is negative, so the duration is added before the
		// second modulo.
		return ((p % duration) + duration) % duration;
	}
	void Rebase(int64_t time, int64_t duration, int64_t factor, int64_t newSpeed)
	{
		// The phase has to be taken while the old start and speed are still in place; the two
		// lines after it overwrite them.
		base = At(time, duration, factor);
		start = time;
		speed = newSpeed;
	}
};

TEST_F(ObjectAnimTest, AHundredObjectsPlayCrossfadeAndClearInStepWithTheFormulas)
{
	constexpr int kObjects = 100;
	entity->m_states[1].m_speed = 1500;
	std::vector<GameObject*> objects;
	for (int i = 0; i < kObjects; ++i)
		objects.push_back(New(kAnim | kAttach));
	GameObject* child = New(kAnim | kAttach);
	Attach(objects[0], {child});
	objects[0]->m_gameFlags |= gofSyncState;
	child->m_gameFlags |= gofSyncState;

	// Channel 0 plays state 1 (2000 phases at factor 1000), channel 1 state 2
	// (1000 phases at factor 1500).
	std::vector<ReferenceChannel> main(kObjects), extra(kObjects);
	// An ASSERT in here leaves the lambda and not the test, so later checks still run after a
	// failure.
	auto check = [&](int32_t time) {
		for (int i = 0; i < kObjects; ++i) {
			int32_t d;
			ASSERT_EQ(objects[i]->GetAnimPhase(0, time, d), main[i].At(time, 2000, 1000)) << i << " @" << time;
			if (objects[i]->GetAnim(1) == 2) {
				// GetAnimPhase divides the state's own speed of 1500 out again: an internal phase
				// of 900 is reported as 600. Channel 0 runs at factor 1000 and needs no such step.
				ASSERT_EQ(objects[i]->GetAnimPhase(1, time, d), extra[i].At(time, 1000, 1500) * 1000 / 1500)
					<< i << " @" << time;
			}
		}
		int32_t d;
		// Start phases aren't passed to children, so this equality relies on object 0 starting
		// channel 1 at phase 11 * 0 = 0.
		EXPECT_EQ(child->GetAnimPhase(1, time, d), objects[0]->GetAnimPhase(1, time, d));
	};
	for (int i = 0; i < kObjects; ++i) {
		objects[i]->SetAnim(0, 1, 0, 0, 500 + 10 * i, 100, 37 * i);
		main[i] = {37 * i, 0, 500 + 10 * i};
	}
	for (int32_t t : {0, 333, 1999, 2500})
		check(t);
	Now(700);
	for (int i = 0; i < kObjects; i += 2) {
		// The channel starts at weight 0 and is then faded up to 100 within 300 ms from 700, so at
		// 850 ms it stands at 50.
		objects[i]->SetAnim(1, 2, 0, 300, 1000, 0, 11 * i);
		objects[i]->SetAnimWeight(1, 100, 300, 0);
		extra[i] = {11 * i, 700, 1000};
	}
	for (int32_t t : {700, 850, 1000, 4321})
		check(t);
	EXPECT_EQ(objects[0]->GetAnimWeight(1, 850), 50);
	Now(1300);
	for (int i = 0; i < kObjects; ++i) {
		objects[i]->SetAnimSpeed(0, 2000 - 5 * i, 0);
		// The speed changes at once with the phase running on, so the reference is rebased at the
		// same moment. The checks at 1300 and 1301 catch a jump right at the change.
		main[i].Rebase(1300, 2000, 1000, 2000 - 5 * i);
	}
	for (int32_t t : {1300, 1301, 2600, 9000})
		check(t);
	Now(2000);
	// Every fourth object is among the even ones that got channel 1. Those in between keep playing
	// it and are still compared at 3000 ms.
	for (int i = 0; i < kObjects; i += 4) {
		objects[i]->ClearAnim(1);
		EXPECT_EQ(objects[i]->GetAnim(1), -1);
	}
	EXPECT_EQ(child->GetAnim(1), -1);
	check(3000);
}

} // namespace

namespace {

TEST_F(ObjectAnimTest, StepVectorsFollowTheStepLengthAcrossPhasesLoopsAndTurns)
{
	Entity::State* walk = StepState({1000, 200, MOR::nInvalidZ});
	const int32_t nz = MOR::nInvalidZ;
	// A duration of -1 means the whole animation and the scale is in percent. Mirroring negates y
	// before the turn: (1000, 200) becomes (1000, -200), and a quarter turn makes that (200,
	// 1000). The invalid z passes through untouched by scaling and turning.
	struct Case {
		const char* what;
		uint8_t looping;
		int32_t angle, start, duration, scale;
		bool mirrored;
		MOR::Point step;
	} cases[] = {
		{"the whole step", 1, 0, 0, -1, 100, false, {1000, 200, nz}},
		{"turned a quarter", 1, 5400, 0, -1, 100, false, {-200, 1000, nz}},
		{"mirrored before it turns", 1, 5400, 0, -1, 100, true, {200, 1000, nz}},
		{"half scale", 1, 0, 0, -1, 50, false, {500, 100, nz}},
		{"the first half", 1, 0, 0, 500, 100, false, {500, 100, nz}},
		{"from a phase", 1, 0, 250, 500, 100, false, {500, 100, nz}},
		{"looping past the end", 1, 0, 0, 2500, 100, false, {2500, 500, nz}},
		{"not looping: stops at the end", 0, 0, 0, 2500, 100, false, {1000, 200, nz}},
	};
	for (const Case& c : cases) {
		walk->m_looping = c.looping;
		EXPECT_TRUE(entity->CalcStepVector(1, c.angle, c.start, c.duration, c.scale, c.mirrored) == c.step) << c.what;
	}
	// An unknown state gives a true zero vector, z included, and so does a state without
	// compensation below.
	EXPECT_TRUE((entity->CalcStepVector(99, 0, 0, -1, 100, false) == MOR::Point{0, 0, 0}));
	walk->m_compensation = 0;
	EXPECT_TRUE((entity->CalcStepVector(1, 0, 0, -1, 100, false) == MOR::Point{0, 0, 0}));
}

TEST_F(ObjectAnimTest, StepTimesCoverTheDistanceOrWhatTheAnimationCan)
{
	Entity::State* walk = StepState({1000, 0, MOR::nInvalidZ});
	struct Case {
		const char* what;
		uint8_t looping;
		int32_t speed, start, distance, scale, time, covered;
	} cases[] = {
		{"half the step", 1, 1000, 0, 500, 100, 500, 500},
		{"over several loops", 1, 1000, 0, 2500, 100, 2500, 2500},
		{"twice the speed", 1, 2000, 0, 500, 100, 250, 500},
		{"twice the size", 1, 1000, 0, 500, 200, 250, 500},
		{"not looping: only to the end", 0, 1000, 800, 500, 100, 200, 200},
		{"standing still never arrives", 1, 0, 0, 500, 100, 999999999, 500},
	};
	for (const Case& c : cases) {
		walk->m_looping = c.looping;
		walk->m_speed = c.speed;
		// The distance is passed by reference and comes back as what the animation can cover, so
		// each row works on a copy. Starting at 800 without a loop, 200 of the 500 asked for
		// remain.
		int32_t distance = c.distance;
		EXPECT_EQ(entity->CalcStepTime(1, c.start, distance, c.scale), c.time) << c.what;
		EXPECT_EQ(distance, c.covered) << c.what;
	}
	walk->m_speed = 1000;
	walk->m_stepVector = {0, 0, 0};
	int32_t distance = 500;
	// A state with no step length covers nothing, so the time and the returned distance are both 0
	// instead of a division by zero.
	EXPECT_EQ(entity->CalcStepTime(1, 0, distance, 100), 0);
	EXPECT_EQ(distance, 0);
}

TEST_F(ObjectAnimTest, ObjectsStepAtTheirScaleMirroringAndMainChannelSpeed)
{
	Entity::State* walk = StepState({1000, 200, MOR::nInvalidZ});
	const int32_t nz = MOR::nInvalidZ;
	GameObject* object = New(kAnim);
	EXPECT_TRUE((object->GetStepVector(1, 0, 0, -1, 100) == MOR::Point{1000, 200, nz}));
	object->SetScale(50, 0);
	object->SetMirrored(true);
	// The object's own scale of 50 percent applies on top of the 100 passed in, and its mirroring
	// negates y.
	EXPECT_TRUE((object->GetStepVector(1, 0, 0, -1, 100) == MOR::Point{500, -100, nz}));
	EXPECT_TRUE((New(0, true)->GetStepVector(1, 0, 0, -1, 100) == MOR::Point{0, 0, 0}));

	int32_t distance = 0;
	EXPECT_EQ(object->GetStepTime(1, 0, distance, 100), 0);
	// With y at 0 the step length is exactly 1000, or 500 at the object's scale, which keeps the
	// expected times whole.
	walk->m_stepVector = {1000, 0, nz};
	distance = 250; // half the half-size step
	EXPECT_EQ(object->GetStepTime(1, 0, distance, 100), 500);
	object->SetAnimSpeed(0, 2000, 0);
	distance = 250;
	// The main channel's speed counts as well: at 2000 the 500 ms halve to 250, and at 0 the
	// distance is never covered.
	EXPECT_EQ(object->GetStepTime(1, 0, distance, 100), 250);
	object->SetAnimSpeed(0, 0, 0);
	distance = 250;
	EXPECT_EQ(object->GetStepTime(1, 0, distance, 100), 999999999);
}

} // namespace

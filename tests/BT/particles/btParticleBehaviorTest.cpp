/*
 * Checks the base that particle behaviours share, mostly through plain classes such as FacePoint
 * made by the class registry. Script tables are read into behaviours by one helper, and the
 * results are checked as bins, bindings and flags. Time windows and randomised periods are then
 * asked directly at chosen times. Selection tests work on a 64-bit word with bins in the low byte
 * and behaviour bits above it, and compare the global random seed to count draws. The last test
 * writes the common record to a memory block and loads it into a second behaviour.
 */
#include "BT/particles/btParticleBehavior.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "BT/particles/btParticleSystemDef.h"
#include "MOR/math/crRandom.h"
#include "MOR/streams/crBlock.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/testSupport.h"

namespace {

using namespace BT::Particles;

// A definition table whose DynamicParams name "Radius" at index 2, and a
// behaviour table given as script text, both on the stack.
std::unique_ptr<Behavior> ReadBehavior(test::LuaState& lua, const char* className, const char* table)
{
	EXPECT_EQ(lua.Run("DefTable = { DynamicParams = function(self) return { Radius = { index = 2, type = 'number', "
					  "default_value = 0 } } end }"),
			  "");
	BT::ParticleSystemDef def;
	// The definition stays current until the function returns, so the properties are read while it
	// is set.
	BT::ParticleSystemDef::CurrentScope current(&def);
	lua_getglobal(lua, "DefTable");
	// Prefixing "return " turns the table text into a chunk whose call leaves the table on top of
	// the stack, with DefTable just below: the -1 and -2 handed to ReadProperties.
	EXPECT_EQ(luaL_loadstring(lua, (std::string("return ") + table).c_str()), LUA_OK);
	lua_call(lua, 0, 1);
	std::unique_ptr<Behavior> behavior(CreateBehavior(className));
	behavior->ReadProperties(lua, -2, -1);
	// Both tables are popped so that one Lua state can serve many reads, as the loop over the bins
	// cases does.
	lua_pop(lua, 2);
	return behavior;
}

TEST(ParticleBehaviorTest, RegistryHoldsTheClassesInOrder)
{
	const std::vector<std::string> names = GetBehaviorClassNames();
	// This has to stop the test, as the lines below index up to 47. More classes may follow; the
	// order is pinned for the first 48 alone.
	ASSERT_GE(names.size(), 48u);
	EXPECT_EQ(names[0], "DisplacerCircle");
	EXPECT_EQ(names[20], "ParticleEmitter");
	EXPECT_EQ(names[47], "ParticleBehaviorAnimate");
	for (size_t i = 0; i < 48; ++i) {
		std::unique_ptr<Behavior> behavior(CreateBehavior(names[i].c_str()));
		ASSERT_NE(behavior, nullptr) << names[i];
		EXPECT_STREQ(behavior->GetClassName(), names[i].c_str());
	}
	std::unique_ptr<Behavior> collision(CreateBehavior("ParticleBehaviorCollision"));
	EXPECT_EQ(collision->m_flags, kBirth | kFpsUpdate | kBirthIgnoresWindow);
	// Lookup respects case: the same letters as names[20] in lower case find nothing, and an
	// unknown name gives null instead of an error.
	EXPECT_EQ(CreateBehavior("particleemitter"), nullptr);
	EXPECT_EQ(CreateBehavior("NoSuchBehavior"), nullptr);
}

TEST(ParticleBehaviorTest, BinsAndSelectorMask)
{
	// Bin A is bit 0 and H is bit 7, so A and C make 0x01 | 0x04 = 0x05. Letters past H add
	// nothing, and a plain string is not accepted in place of a table. In the set form 1 counts as
	// true, as it does in Lua, and both forms may be mixed.
	const struct {
		const char* bins;
		uint8_t expected;
	} cases[] = {
		{"{'AC'}", 0x05}, {"{'A', 'C'}", 0x05}, {"{'a'}", 0x01}, {"{'H'}", 0x80},
		{"{}", 0x00},     {"'A'", 0x00},        {"{'IZ'}", 0x00}, {"{1}", 0x00}, // a number names no bin
		// Written as a set: the keys whose value is true.
		{"{A = true, h = true, Z = true}", 0x81}, {"{A = false}", 0x00}, {"{A = true, C = 1}", 0x05},
		{"{A = true, 'C'}", 0x05}, {"{[1] = true}", 0x00},
	};
	test::LuaState lua;
	for (const auto& c : cases) {
		const std::string table = std::string("{ bins = ") + c.bins + " }";
		EXPECT_EQ(ReadBehavior(lua, "FacePoint", table.c_str())->m_bins, c.expected) << c.bins;
	}
	// The bins byte is unsigned: H keeps only the own bit above it.
	EXPECT_EQ(MakeSelectorMask(0x80, 3), 0x80u | (0x100u << 3));
	// Behaviour i owns bit 8 + i, so 55 gets bit 63, the last one. Index 60 would need bit 68 and
	// is held at 63, which means that behaviours from 55 on share a bit.
	EXPECT_EQ(MakeSelectorMask(0, 55), uint64_t(1) << 63);
	EXPECT_EQ(MakeSelectorMask(0, 60), uint64_t(1) << 63);

	// Both parts have to match: a common bin in the low byte and a common bit above it.
	EXPECT_TRUE(IsSelected(0x0105, 0x0101));
	EXPECT_FALSE(IsSelected(0x0105, 0x0201)); // not its own bit
	EXPECT_FALSE(IsSelected(0x0105, 0x0102)); // no common bin
}

TEST(ParticleBehaviorTest, ReadPropertiesBindsAndFallsBack)
{
	test::LuaState lua;
	auto behavior = ReadBehavior(lua, "FacePoint",
								 "{ time_start = 10.7, time_stop = 'Radius', time_period = 'Unknown', probability = 40,"
								 "  period_seed = 9, world_space = true }");
	EXPECT_EQ(behavior->m_timeStart.m_value, 10); // rounded down
	EXPECT_EQ(behavior->m_timeStop.m_index, 2);
	// A name missing from DynamicParams gives no binding and the value 0; it does not fail the
	// read.
	EXPECT_EQ(behavior->m_timePeriod.m_index, -1);
	EXPECT_EQ(behavior->m_timePeriod.m_value, 0);
	EXPECT_EQ(behavior->m_probability.m_value, 40);
	EXPECT_EQ(behavior->m_periodSeed, 9);
	EXPECT_EQ(behavior->m_flags, kUpdate | kWorldSpace);

	test::FakeParticleInstance plain, carrying;
	carrying.SetWords({0, 0, 77});
	EXPECT_EQ(behavior->m_timeStop.GetValue(plain), -1); // no words: the stored default
	EXPECT_EQ(behavior->m_timeStop.GetValue(carrying), 77);
}

TEST(ParticleBehaviorTest, ActivityWindow)
{
	// With a period of 1000, time 1250 falls at 250, inside 200 to 500, while 1600 falls at 600
	// and 1199 at 199. A stop of -1 keeps the window open to the end of the period; a stop of 0
	// closes it for good.
	std::unique_ptr<Behavior> b(CreateBehavior("FacePoint"));
	test::FakeParticleInstance instance;
	b->m_timeStart.m_value = 200;
	b->m_timeStop.m_value = 500;
	b->m_timePeriod.m_value = 1000;
	EXPECT_TRUE(b->IsActiveAt(instance, 1250));
	EXPECT_FALSE(b->IsActiveAt(instance, 1600));
	EXPECT_FALSE(b->IsActiveAt(instance, 1199));
	b->m_timeStop.m_value = -1;
	EXPECT_TRUE(b->IsActiveAt(instance, 1999));
	b->m_timeStop.m_value = 0;
	for (int32_t t : {0, 200, 999, 5000})
		EXPECT_FALSE(b->IsActiveAt(instance, t));
}

// The times at which one instance's periods begin, over one super-period.
std::vector<int32_t> PeriodStarts(const Behavior& b, const BT::ParRenderObj& instance, int32_t from, int32_t to)
{
	// Collects every active millisecond, so the list holds period starts only if the window is one
	// millisecond long, as the caller arranges with a stop time of 1.
	std::vector<int32_t> starts;
	for (int32_t t = from; t < to; ++t)
		if (b.IsActiveAt(instance, t))
			starts.push_back(t);
	return starts;
}

TEST(ParticleBehaviorTest, RandomisedPeriods)
{
	for (const auto& row : GetRandomPeriodTable()) {
		float sum = 0.0f;
		for (float v : row) {
			EXPECT_GE(v, 0.0f);
			EXPECT_LE(v, 1.0f);
			sum += v;
		}
		// A sum of 5 is one half for each of ten periods, which keeps the length of a whole cycle
		// fixed however the single periods vary.
		EXPECT_NEAR(sum, 5.0f, 1e-4f);
	}

	std::unique_ptr<Behavior> b(CreateBehavior("FacePoint"));
	b->m_timeStop.m_value = 1; // active in the first millisecond of each period
	b->m_timePeriod.m_value = 100;
	b->m_randomizePeriod.m_value = 50;
	b->m_periodSeed = 7;
	test::FakeParticleInstance instance;
	// Half of 50 percent of 100 adds 25 on average, so ten periods take 10 x 125 = 1250 ms. The
	// starts are then gathered from 1250 up to 2500, the second cycle.
	const int32_t super = 10 * (100 + 100 * 50 / 200);
	const std::vector<int32_t> first = PeriodStarts(*b, instance, super, 2 * super);
	// Ten periods, and a few rounding milliseconds left over at the end of
	// the cycle may begin one more.
	ASSERT_GE(first.size(), 10u);
	ASSERT_LE(first.size(), 11u);
	std::set<int32_t> lengths;
	// Stops at the tenth start, so a short leftover period at the end of the cycle cannot pass for
	// a random length.
	for (size_t i = 1; i < 10; ++i)
		lengths.insert(first[i] - first[i - 1]);
	EXPECT_GT(lengths.size(), 1u);
	// Asking again for the same times gives the same starts: the lengths must not depend on how
	// often IsActiveAt has been called.
	EXPECT_EQ(PeriodStarts(*b, instance, super, 2 * super), first);
}

TEST(ParticleBehaviorTest, ProbabilitySelection)
{
	std::vector<std::unique_ptr<Behavior>> owned;
	std::vector<Behavior*> list;
	// Sixty behaviours are more than the selector has bits for, so the last five, 55 to 59, share
	// bit 63.
	for (int i = 0; i < 60; ++i) {
		owned.emplace_back(CreateBehavior("FacePoint"));
		list.push_back(owned.back().get());
	}
	test::FakeParticleInstance instance;
	ASSERT_FALSE(NeedsProbabilityRolls(instance, list.data(), list.size()));
	const int64_t seed = MOR::AsyncGetSeed();
	uint64_t selector = 0x03;
	SelectNewborn(instance, list.data(), list.size(), selector);
	// Behaviour bits 8 to 63 are all set and the low byte keeps its bins 0x03. The seed below must
	// not move, as nothing had to be rolled.
	EXPECT_EQ(selector, ~uint64_t(0xFC));
	EXPECT_EQ(MOR::AsyncGetSeed(), seed);

	list[1]->m_probability.m_value = 99;
	list[2]->m_probability.m_value = 0;
	list[58]->m_probability.m_value = 0; // shares bit 63: never filtered
	ASSERT_TRUE(NeedsProbabilityRolls(instance, list.data(), list.size()));
	instance.m_flags |= kInstanceProbabilityRolls;
	// A known seed lets the draws be counted afterwards by stepping the generator by hand.
	MOR::AsyncSetSeed(1234);
	selector = 0x01;
	SelectNewborn(instance, list.data(), list.size(), selector);
	EXPECT_NE(MOR::AsyncGetSeed(), 1234); // the 99 and the 0 drew
	// Bit 10 is behaviour 2, which chance 0 rules out; bit 8 is behaviour 0, still at 100. Bit 9,
	// with chance 99, is not checked because it depends on the draw.
	EXPECT_EQ(selector & (uint64_t(1) << 10), 0u);
	EXPECT_NE(selector & (uint64_t(1) << 8), 0u);
	EXPECT_NE(selector & (uint64_t(1) << 63), 0u);
	// Two draws, one per behaviour below 100.
	int64_t expected = MOR::AsyncRandStep(MOR::AsyncRandStep(1234));
	// Behaviour 58 also has chance 0 but takes no draw because it shares its bit, hence two steps
	// from 1234 and not three.
	EXPECT_EQ(MOR::AsyncGetSeed(), expected);
}

TEST(ParticleBehaviorTest, UnitRandomAndPackDirection)
{
	// The number is taken modulo 1048577 and divided by 1048576, so both 0 and 1 can be reached:
	// 1048576 gives exactly 1, and one more wraps to 0.
	EXPECT_EQ(UnitRandomOf(1048576), 1.0f);
	EXPECT_EQ(UnitRandomOf(1048577ull * 5 + 1048576), 1.0f);
	EXPECT_EQ(UnitRandomOf(1048577), 0.0f);
	// The low 16 bits hold x and the high 16 bits y, with 0x8000 for zero. Straight up is the
	// centre, and straight down folds out to a corner, as in an octahedral map. The length does
	// not matter: -2 along y packs as -1.
	EXPECT_EQ(PackDirection(0, 0, 1), 0x80008000u);
	EXPECT_EQ(PackDirection(0, 0, -1), 0xFFFFFFFFu);
	EXPECT_EQ(PackDirection(1, 0, 0), 0x8000FFFFu);
	EXPECT_EQ(PackDirection(0, -2, 0), 0x00008000u);
}

TEST(ParticleBehaviorTest, CommonRecordRoundTrips)
{
	std::unique_ptr<Behavior> b(CreateBehavior("FaceMovement"));
	b->m_timeStart = {-1, 5};
	// Bound to word 3. A bound number is saved as its index alone, 4 bytes in place of 8, so the 0
	// given here never reaches the record.
	b->m_timeStop = {3, 0};
	b->m_periodSeed = 11;
	b->m_flags |= kWorldSpace;
	b->m_probability = {-1, 42};
	b->m_bins = 0x81;
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		ASSERT_EQ(b->Save(*out), nullptr);
	}
	// 4 dynamic ints (one bound), seed, world space, probability, bins.
	EXPECT_EQ(block->GetSize(), 8u + 4 + 8 + 8 + 4 + 1 + 8 + 4);

	std::unique_ptr<Behavior> c(CreateBehavior("FaceMovement"));
	{
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
		ASSERT_EQ(c->Load(*in), nullptr);
	}
	EXPECT_EQ(c->m_timeStart.m_value, 5);
	EXPECT_EQ(c->m_timeStop.m_index, 3);
	EXPECT_EQ(c->m_timeStop.m_value, -1); // keeps its factory value
	EXPECT_EQ(c->m_periodSeed, 11);
	// Just the world-space choice is stored, as one byte; kUpdate comes from the class when the
	// registry creates it.
	EXPECT_EQ(c->m_flags, kUpdate | kWorldSpace);
	EXPECT_EQ(c->m_probability.m_value, 42);
	EXPECT_EQ(c->m_bins, 0x81);

	// A cut record stops at the first failing read; a bound index beyond the
	// custom-data words is refused.
	const std::string cut = "\xff\xff\xff\xff\x05\x00";
	const std::string badIndex = "\x20\x00\x00\x00";
	for (const std::string& bytes : {cut, badIndex}) {
		MOR::RCPtr<MOR::CMemBlock> damaged = new MOR::CMemBlock;
		damaged->SetSize(bytes.size());
		damaged->Write(0, bytes.data(), bytes.size());
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, damaged, MOR::kRawStreamTag, 256, 0), nullptr);
		std::unique_ptr<Behavior> d(CreateBehavior("FaceMovement"));
		EXPECT_NE(d->Load(*in), nullptr);
		// After a failed load the start time must not be left bound to a word.
		EXPECT_EQ(d->m_timeStart.m_index, -1);
	}
}

} // namespace

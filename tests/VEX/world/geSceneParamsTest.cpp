/*
 * Exercises the values behind scene parameters: a TParameterMap keeps constants and timed blends
 * under ids, and SceneParams adds typed setters, defaults and the hand-over to rendering on top of
 * it. The helpers turn ints and floats into 32-bit words, so that tests can compare bits. Set
 * takes a start and a duration, where duration 0 makes a constant, and Get evaluates the value for
 * a given time. The hand-over test works on global sets shared by the whole program, so it first
 * takes whatever is pending.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>

#include "VEX/world/geParameters.h"
#include "VEX/world/geSceneParams.h"

namespace {

using namespace VEX;

std::span<const uint8_t> Bytes(const std::vector<uint32_t>& words)
{
	// The span points into `words`. A temporary may be passed because it lives until the end of
	// the full expression, but the span must not be kept beyond that.
	return {reinterpret_cast<const uint8_t*>(words.data()), 4 * words.size()};
}

std::vector<uint32_t> Ints(std::initializer_list<int32_t> values)
{
	std::vector<uint32_t> words;
	for (int32_t v : values)
		words.push_back(uint32_t(v));
	return words;
}

std::vector<uint32_t> Floats(std::initializer_list<float> values)
{
	std::vector<uint32_t> words;
	// bit_cast keeps the pattern and does not convert: 1.0f becomes 0x3F800000, not 1.
	for (float v : values)
		words.push_back(std::bit_cast<uint32_t>(v));
	return words;
}

std::vector<uint32_t> Eval(const TParameterMap& map, MOR::StrID id, int32_t time, size_t count)
{
	// The filler makes words that Get leaves alone stand out in a comparison. Int is asked for
	// even where the value is a float, as the words come back unconverted and can be compared with
	// Floats(). The id must be in the map, since the result of Find is not checked.
	std::vector<uint32_t> words(count, 0xCCCCCCCC);
	map.Find(id)->Get(EParamType::Int, {reinterpret_cast<uint8_t*>(words.data()), 4 * count}, time);
	return words;
}

TEST(ParameterValues, BlendsRoundAndClamp)
{
	struct Case {
		int32_t from, to, time;
		int32_t expected;
	} cases[] = {
		{0, 1, 150, 1},    {0, -1, 150, -1}, {0, 1000, 99, 0},  {0, 1000, 100, 0},
		{0, 1000, 200, 1000}, {0, 1000, 500, 1000}, {10, 20, 125, 13}, {-5, 5, 150, 0},
	};
	const MOR::StrID id("test.lerp.int");
	// Each blend runs from 100 to 200. At 150 it is halfway, where 0.5 gives 1 and -0.5 gives -1,
	// so halves round away from zero; 10 to 20 at 125 is 12.5 and gives 13. Outside the blend the
	// nearer end value holds.
	for (const Case& c : cases) {
		TParameterMap map;
		// Stores a constant, which the next Set takes as the start of its blend.
		ASSERT_EQ(map.Set(id, EParamType::Int, Bytes(Ints({c.from})), 0, 0), nullptr);
		ASSERT_EQ(map.Set(id, EParamType::Int, Bytes(Ints({c.to})), 100, 100), nullptr);
		EXPECT_EQ(int32_t(Eval(map, id, c.time, 1)[0]), c.expected) << c.from << "->" << c.to << " at " << c.time;
	}
}

TEST(ParameterValues, FloatBlendEndsExactlyAndDelayedBlendStartsFromOldValue)
{
	const MOR::StrID id("test.lerp.float");
	TParameterMap map;
	map.Set(id, EParamType::Float, Bytes(Floats({0.1f, 0.7f})), 0, 0);
	map.Set(id, EParamType::Float, Bytes(Floats({0.3f, 0.9f})), 0, 1000);
	// A second blend from 500 onwards starts from the first one's value there.
	map.Set(id, EParamType::Float, Bytes(Floats({1.0f, 1.0f})), 500, 1000);
	// At 500 the first blend is halfway from 0.1 to 0.3, so the second starts from 0.2. It
	// replaces the first, so time 0, before its own start, now reads 0.2 as well.
	EXPECT_EQ(Eval(map, id, 0, 2), Eval(map, id, 500, 2));
	EXPECT_NEAR(std::bit_cast<float>(Eval(map, id, 0, 2)[0]), 0.2f, 1e-6f);
	EXPECT_EQ(Eval(map, id, 1500, 2), Floats({1.0f, 1.0f}));
	EXPECT_EQ(Eval(map, id, 9999, 2), Floats({1.0f, 1.0f}));
	// A blend on a new id, or over another count, shows the data at once.
	const MOR::StrID fresh("test.lerp.fresh");
	map.Set(fresh, EParamType::Float, Bytes(Floats({2.0f})), 0, 100);
	EXPECT_EQ(Eval(map, fresh, 0, 1), Floats({2.0f}));
	// The old value has one float and the new one two, so there is nothing to blend from, and time
	// 0 already reads the new data.
	map.Set(fresh, EParamType::Float, Bytes(Floats({3.0f, 4.0f})), 0, 100);
	EXPECT_EQ(Eval(map, fresh, 0, 2), Floats({3.0f, 4.0f}));
	// Duration 0 replaces a running blend.
	map.Set(id, EParamType::Float, Bytes(Floats({5.0f, 6.0f})), 600, 0);
	// Read at 0, long before the start of 600: a constant does not wait for its start time.
	EXPECT_EQ(Eval(map, id, 0, 2), Floats({5.0f, 6.0f}));
}

TEST(ParameterValues, GetWritesOnlyWhatFitsAndSlotsKeepTheirShape)
{
	const MOR::StrID id("test.slot");
	TParameterMap map;
	map.Set(id, EParamType::Int, Bytes(Ints({1, 2, 3, 4})), 0, 0);
	EXPECT_EQ(Eval(map, id, 0, 2), Ints({1, 2}));
	uint32_t words[3] = {7, 7, 7};
	// 10 bytes hold two whole words and half of a third. The half is not filled: the third word
	// keeps its 7 and gets no bytes of the stored 3.
	map.Find(id)->Get(EParamType::Int, {reinterpret_cast<uint8_t*>(words), 10}, 0);
	EXPECT_EQ(words[2], 7u);

	// Small constants stay in place, larger values go to the heap.
	map.Set(id, EParamType::Int, Bytes(Ints({1, 2})), 0, 0);
	EXPECT_FALSE(map.Find(id)->OnHeap());
	// The same two ints with a duration become a blend, which has to hold its start values too and
	// no longer stays in the slot.
	map.Set(id, EParamType::Int, Bytes(Ints({1, 2})), 0, 10);
	EXPECT_TRUE(map.Find(id)->OnHeap());

	TParameterSlot slot;
	// Assign copies, so the map's slot stays usable for the CopyTo below, whereas the move leaves
	// its source invalid.
	slot.Assign(*map.Find(id));
	TParameterSlot moved(std::move(slot));
	EXPECT_EQ(slot.Kind(), EParamKind::Invalid);
	EXPECT_EQ(moved.Kind(), EParamKind::Lerp);
	moved.Destroy();
	EXPECT_EQ(moved.StorageWord(), 0xDEAD1234u);
	EXPECT_EQ(moved.Kind(), EParamKind::Invalid);

	// Maps copy: the target keeps entries only it has.
	TParameterMap target;
	const MOR::StrID only("test.slot.only");
	target.Set(only, EParamType::Int, Bytes(Ints({9})), 0, 0);
	map.CopyTo(target);
	EXPECT_EQ(Eval(target, id, 5, 2), Eval(map, id, 5, 2));
	EXPECT_EQ(Eval(target, only, 0, 1), Ints({9}));
}

// A copy into an empty map (the tick's copy) builds each value anew: every
// shape, in place or on the heap, reads the same, and a heap block holds the
// same bytes.
TEST(ParameterValues, CopiesIntoAnEmptyMapKeepEveryValueByteForByte)
{
	struct Value {
		const char* name;
		EParamType type;
		std::vector<uint32_t> from, to;
		int32_t duration;
	} values[] = {
		{"test.copy.int1", EParamType::Int, {}, Ints({7}), 0},
		{"test.copy.int3", EParamType::Int, {}, Ints({1, 2, 3}), 0},
		{"test.copy.float1", EParamType::Float, Floats({0.5f}), Floats({-2.0f}), 100},
		{"test.copy.float4", EParamType::Float, Floats({1, 2, 3, 4}), Floats({5, 6, 7, 8}), 100},
		{"test.copy.uint2", EParamType::UInt, Ints({1, 2}), Ints({90, 1000}), 50},
	};
	TParameterMap map;
	for (const Value& v : values) {
		// A blend needs an earlier value with the same count, so that one goes in first; the
		// entries without `from` are plain constants.
		if (!v.from.empty()) {
			ASSERT_EQ(map.Set(MOR::StrID(v.name), v.type, Bytes(v.from), 0, 0), nullptr);
		}
		ASSERT_EQ(map.Set(MOR::StrID(v.name), v.type, Bytes(v.to), 10, v.duration), nullptr);
	}
	TParameterMap copy;
	map.CopyTo(copy);
	ASSERT_EQ(copy.Size(), map.Size());
	for (const Value& v : values) {
		const TParameterSlot& a = *map.Find(MOR::StrID(v.name));
		const TParameterSlot& b = *copy.Find(MOR::StrID(v.name));
		ASSERT_EQ(b.Header(), a.Header()) << v.name;
		const uint32_t n = uint32_t(v.to.size());
		// Heap blocks, padding included, are defined to the last byte.
		const size_t size = a.Kind() == EParamKind::Lerp ? TLerpParam::SizeFor(n) : TConstParam::SizeFor(n);
		// Values kept in the slot are left to the header check above and the reads below.
		if (a.OnHeap()) {
			EXPECT_EQ(memcmp(a.ValidObject(), b.ValidObject(), size), 0) << v.name;
		}
		// The blends start at 10 and end at 110 or 60, so these times fall before, within and
		// after each of them.
		for (const int32_t time : {0, 40, 200})
			EXPECT_EQ(Eval(copy, MOR::StrID(v.name), time, n), Eval(map, MOR::StrID(v.name), time, n)) << v.name;
	}
}

TEST(SceneParams, BuiltinsAndDefaults)
{
	const auto builtins = GetBuiltinSceneParamHandles();
	// The table's size and both its ends are pinned, so adding or removing a builtin has to be
	// followed up here.
	ASSERT_EQ(builtins.size(), 110u);
	EXPECT_STREQ(builtins.front().name, "Shadow");
	EXPECT_STREQ(builtins.back().name, "GameSpecificData3");
	SceneParams set;
	// Nothing has been set, so what comes back is the parameter's default.
	EXPECT_EQ(set.GetFloat(*FindBuiltinSceneParamHandle("ChromaticAberrationEnd"), 0), 1.0f);
	EXPECT_EQ(set.GetVector(*FindBuiltinSceneParamHandle("SnowColor"), 0), (std::array<float, 4>{1, 1, 1, 0}));
	EXPECT_EQ(set.GetParamComponent(*FindBuiltinSceneParamHandle("Shadow"), 0, 0), 1000);
	EXPECT_EQ(Eval(GetSceneParamDefs(), MOR::StrID("SkySunAlt"), 0, 1), Ints({-1}));
}

// GetFloat reads a float blend in place and every other value through Get:
// the same bits as the value written out, before, during, after and across a
// wrap of the clock, for blends of one and of four floats, an int blend and a
// float constant; also through a handle whose hash leads elsewhere in the
// table, and from copies into an empty set and over another blend.
TEST(SceneParams, GetFloatReadsAValueAsGetWritesIt)
{
	const TSceneParamHandle& handle = *FindBuiltinSceneParamHandle("TranslucencyScale");
	TSceneParamHandle misplaced = handle;
	// Only the hash is wrong; the id still matches, so GetFloat has to find the value in spite of
	// it.
	misplaced.hash = ~handle.hash;
	const std::pair<const char*, std::function<void(SceneParams&, int32_t)>> values[] = {
		{"float blend",
		 [&](SceneParams& set, int32_t start) {
			 ASSERT_EQ(set.SetFloat(handle.id, 0.3f, 0, 0), nullptr);
			 ASSERT_EQ(set.SetFloat(handle.id, 1.7f, start, 1000), nullptr);
		 }},
		{"colour blend",
		 [&](SceneParams& set, int32_t start) {
			 ASSERT_EQ(set.SetColor4(handle.id, 0.1f, 2, 3, 4, 0, 0), nullptr);
			 ASSERT_EQ(set.SetColor4(handle.id, -5.5f, 6, 7, 8, start, 1000), nullptr);
		 }},
		{"int blend",
		 [&](SceneParams& set, int32_t start) {
			 ASSERT_EQ(set.SetComponent(handle.id, 0, 10, 0, 0), nullptr);
			 ASSERT_EQ(set.SetComponent(handle.id, 0, -90, start, 1000), nullptr);
		 }},
		{"float constant",
		 [&](SceneParams& set, int32_t) { ASSERT_EQ(set.SetFloat(handle.id, 0.3f, 0, 0), nullptr); }},
	};
	for (const auto& [name, make] : values)
		for (const int32_t start : {0, 0x7FFFFF00}) {
			// From 0x7FFFFF00 only 255 steps are left to the largest int32_t, so a blend of 1000
			// started there runs across the wrap: offsets of 333 and more land on negative times.
			SceneParams set, copy, overwritten;
			make(set, start);
			copy.CopyFrom(set);
			// Holds the same kind of value, its blends starting 3 later, so a copy that kept the
			// old start would read differently.
			make(overwritten, start + 3);
			overwritten.CopyFrom(set);
			for (const int32_t offset : {-5, 0, 1, 333, 999, 1000, 5000}) {
				// Added as unsigned, since signed overflow is undefined and 0x7FFFFF00 + 333 would
				// cause it.
				const int32_t time = int32_t(uint32_t(start) + uint32_t(offset));
				uint32_t written = handle.defaults[0];
				set.m_params.Find(handle.id)->Get(EParamType::Float, {reinterpret_cast<uint8_t*>(&written), 4}, time);
				for (const SceneParams* read : {&set, &copy, &overwritten}) {
					const char* which = read == &set ? "" : read == &copy ? ", copy" : ", overwritten";
					// Compared as bits because the int blend is read back as int bits: -90 is
					// 0xFFFFFFA6, which as a float is a NaN and would not even equal itself.
					EXPECT_EQ(std::bit_cast<uint32_t>(read->GetFloat(handle, time)), written)
						<< name << ", " << start << " + " << offset << which;
					EXPECT_EQ(std::bit_cast<uint32_t>(read->GetFloat(misplaced, time)), written)
						<< name << ", " << start << " + " << offset << which << ", misplaced";
				}
			}
		}
}

TEST(SceneParams, SettersKeepTheOtherComponents)
{
	SceneParams set;
	const MOR::StrID id("test.set");
	set.SetFloat(id, 0.5f, 0, 0);
	// Setting component 3 of a one-float value makes it four words long, with zeros in the gap.
	// The whole value becomes Int, though its first word still holds the bits of 0.5f.
	ASSERT_EQ(set.SetComponent(id, 3, 7, 0, 0), nullptr);
	EXPECT_EQ(Eval(set.m_params, id, 0, 4), (std::vector<uint32_t>{std::bit_cast<uint32_t>(0.5f), 0, 0, 7}));
	EXPECT_EQ(set.m_params.Find(id)->Object()->Type(), EParamType::Int);
	EXPECT_EQ(set.SetComponent(id, -1, 7, 0, 0), ErrInvalidParameter);

	const MOR::StrID eight("test.set.eight");
	set.m_params.Set(eight, EParamType::Float, Bytes(Floats({0, 0, 0, 0, 5, 6, 7, 8})), 0, 0);
	// Eight floats stay eight: the setter replaces the first four and keeps 5 to 8 from the old
	// value.
	set.SetColor4(eight, 1, 2, 3, 4, 0, 0);
	EXPECT_EQ(Eval(set.m_params, eight, 0, 8), Floats({1, 2, 3, 4, 5, 6, 7, 8}));

	const MOR::StrID colour("test.set.colour");
	set.SetColor3(colour, 1, 2, 3, 0, 0);
	set.SetFloat(colour, 9, 0, 0);
	EXPECT_EQ(Eval(set.m_params, colour, 0, 3), Floats({9, 2, 3}));
}

TEST(SceneParams, DefaultBinderWritesWhatTheSetHas)
{
	SceneParams set;
	const MOR::StrID id("test.binder");
	uint8_t bytes[8];
	// The filler shows whether the binder touched the buffer: for an id that the set lacks, it
	// must not.
	memset(bytes, 0xAB, sizeof bytes);
	DefaultSceneParamBinder(id, nullptr, set, 0, bytes);
	EXPECT_EQ(bytes[0], 0xAB);
	set.SetColor3(id, 1, 2, 3, 0, 0);
	// The value has three floats but the buffer room for two, so the binder has to stop after 8
	// bytes.
	DefaultSceneParamBinder(id, nullptr, set, 0, bytes);
	float first[2];
	memcpy(first, bytes, 8);
	EXPECT_EQ(first[0], 1.0f);
	EXPECT_EQ(first[1], 2.0f);
}

TEST(SceneParams, TickHandsOverOneCopyPerChangedTick)
{
	SceneParams view;
	TakeRenderSceneParams(view); // whatever earlier tests left pending
	// The dirty flag may still be up from an earlier test, so one tick uses it up and the copy it
	// may make is taken out of the way too.
	SceneParamsTick(nullptr, 0);
	TakeRenderSceneParams(view);

	const MOR::StrID a("test.handover.a"), b("test.handover.b");
	g_ScriptSceneParams.SetComponent(a, 0, 1, 0, 0);
	g_ScriptSceneParams.SetComponent(b, 0, 2, 0, 0);
	// The tick copies the script set when this flag is up and lowers it again, which is why the
	// second tick below hands over nothing.
	g_SceneParamsDirty = true;
	SceneParamsTick(nullptr, 0);
	EXPECT_TRUE(g_RenderSceneParamsPending);
	ASSERT_TRUE(TakeRenderSceneParams(view));
	// Compared with the script set's own size and not with 2, as other tests may have left entries
	// in the global set.
	EXPECT_EQ(view.m_params.Size(), g_ScriptSceneParams.m_params.Size());
	EXPECT_EQ(Eval(view.m_params, b, 0, 1), Ints({2}));
	// Taking the copy empties the pending set.
	EXPECT_EQ(g_RenderSceneParams.m_params.Size(), 0u);

	SceneParamsTick(nullptr, 0); // nothing changed
	EXPECT_FALSE(TakeRenderSceneParams(view));
}

} // namespace

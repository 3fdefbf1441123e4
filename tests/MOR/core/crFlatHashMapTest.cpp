#include "MOR/core/crFlatHashMap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

TEST(FlatHashMap, KeysAreHashedWithFnv1a64)
{
	EXPECT_EQ(MOR::Fnv1a64("", 0), 0xCBF29CE484222325ull);
	EXPECT_EQ(MOR::Fnv1a64("a", 1), 0xAF63DC4C8601EC8Cull);
	EXPECT_EQ(MOR::Fnv1a64("foobar", 6), 0x85944171F73967E8ull);
}

// The map's hash is Fnv1a64 of the key's bytes for every key, with the top
// bytes of an 8-byte key zero (as in pointers) or not.
TEST(FlatHashMap, KeyHashesAreFnv1a64OfTheKeyBytes)
{
	const uint64_t keys[] = {0, 1, 0x10, 0x7FFFFFFFFFF0ull, 0xFFFFFFFFFFFFull, 0x1000000000000ull,
		0x00FF000000000000ull, 0xFF00000000000000ull, 0xFFFFFFFFFFFFFFFFull, 0x0000123456789ABCull};
	for (uint64_t key : keys) {
		EXPECT_EQ(MOR::FnvHash<uint64_t>()(key), MOR::Fnv1a64(&key, 8)) << std::hex << key;
		const void* pointer = reinterpret_cast<const void*>(key);
		EXPECT_EQ(MOR::FnvHash<const void*>()(pointer), MOR::Fnv1a64(&pointer, 8)) << std::hex << key;
		const uint32_t low = uint32_t(key);
		EXPECT_EQ(MOR::FnvHash<uint32_t>()(low), MOR::Fnv1a64(&low, 4)) << std::hex << low;
	}
}

TEST(FlatHashMap, TheTableKeepsHalfItsSlotsFreeAndGrowsTo2nPlus2)
{
	MOR::FlatHashMap<uint32_t, int> map;
	EXPECT_EQ(map.Capacity(), 0u);
	const std::pair<int, size_t> growth[] = {{1, 4}, {2, 4}, {3, 10}, {5, 10}, {6, 22}, {11, 22}, {12, 46}};
	int inserted = 0;
	for (const auto& [count, capacity] : growth) {
		while (inserted < count)
			map.Insert(uint32_t(inserted * 7919), inserted), ++inserted;
		EXPECT_EQ(map.Capacity(), capacity) << count << " entries";
	}
	map.Clear();
	EXPECT_TRUE(map.Empty());
	EXPECT_EQ(map.Capacity(), 46u) << "clearing keeps the slots";
}

// A hash that puts every key in a few homes, so probe runs are long and
// erasing has to move entries back across the wrap-around.
struct Crowded {
	uint64_t operator()(uint64_t key) const { return (key % 3) * 0x5555555555555555ull; }
};

// FindAtHome, given the key's hash, finds what Find finds or nothing: it
// finds the keys in their home slots and misses the ones moved along a
// probe run.
template <class Map, class Hash>
void CompareWithStandardMap(Map& map, Hash hash)
{
	std::unordered_map<uint64_t, std::string> model;
	int foundAtHome = 0, missedAway = 0;
	std::mt19937_64 random(11);
	for (int step = 0; step < 20000; ++step) {
		const uint64_t key = random() % 300;
		switch (random() % 3) {
		case 0: {
			const auto [value, added] = map.Insert(key, std::to_string(step));
			const bool modelAdded = model.emplace(key, std::to_string(step)).second;
			ASSERT_EQ(added, modelAdded) << step;
			ASSERT_EQ(*value, model[key]) << step;
			break;
		}
		case 1: ASSERT_EQ(map.Erase(key), model.erase(key) == 1) << step; break;
		default: {
			const std::string* found = map.Find(key);
			auto it = model.find(key);
			ASSERT_EQ(found != nullptr, it != model.end()) << step;
			if (found) {
				ASSERT_EQ(*found, it->second) << step;
			}
			const std::string* atHome = std::as_const(map).FindAtHome(key, hash(key));
			ASSERT_TRUE(atHome == nullptr || atHome == found) << step;
			foundAtHome += atHome != nullptr;
			missedAway += found && !atHome;
		}
		}
		ASSERT_EQ(map.Size(), model.size());
	}
	size_t visited = 0;
	for (const auto& entry : map) {
		ASSERT_EQ(model.at(entry.first), entry.second);
		++visited;
	}
	EXPECT_EQ(visited, model.size());
	EXPECT_GT(foundAtHome, 0);
	if constexpr (std::is_same_v<Hash, Crowded>) {
		EXPECT_GT(missedAway, 0);
	}
}

// Callers walk maps in slot order, and what they build from the walk (saved
// files, hashes of results) follows it: the slots an insertion and an erase
// leave entries in are pinned.
TEST(FlatHashMap, IteratesInAPinnedSlotOrder)
{
	MOR::FlatHashMap<uint32_t, int> map;
	for (uint32_t i = 0; i < 24; ++i)
		map.Insert(i * 7919u, int(i));
	for (uint32_t i = 0; i < 24; i += 5)
		map.Erase(i * 7919u);
	std::vector<int> order;
	for (const auto& entry : map)
		order.push_back(entry.second);
	const std::vector<int> pinned = {11, 2, 17, 8, 14, 16, 21, 1, 6, 18, 4, 7, 3, 13, 22, 9, 23, 19, 12};
	EXPECT_EQ(order, pinned);
	EXPECT_EQ(map.Capacity(), 94u);
}

TEST(FlatHashMap, BehavesAsAStandardMap)
{
	MOR::FlatHashMap<uint64_t, std::string> fnv;
	CompareWithStandardMap(fnv, MOR::FnvHash<uint64_t>());
	MOR::FlatHashMap<uint64_t, std::string, Crowded> crowded;
	CompareWithStandardMap(crowded, Crowded());
}

// A copy puts every entry at its source slot: with long probe runs and holes
// left by erasing, each key must still be found, in a target of any
// capacity, for entries copied one by one (strings) and as a block (ints).
template <class V>
void CheckCopy(V (*value)(uint64_t))
{
	MOR::FlatHashMap<uint64_t, V, Crowded> source, small, large;
	for (uint64_t key = 0; key < 60; ++key)
		source.Insert(key, value(key));
	for (uint64_t key = 0; key < 60; key += 4)
		source.Erase(key);
	large.Reserve(500);
	large.Insert(1000, value(1000));
	large.Clear();
	for (auto* target : {&small, &large}) {
		target->CopyFrom(source);
		ASSERT_EQ(target->Size(), source.Size());
		EXPECT_EQ(target->Capacity(), source.Capacity());
		for (uint64_t key = 0; key < 60; ++key) {
			const V* found = target->Find(key);
			ASSERT_EQ(found != nullptr, key % 4 != 0) << key;
			if (found) {
				EXPECT_EQ(*found, value(key)) << key;
			}
		}
		target->Insert(61, value(61));
		EXPECT_EQ(source.Find(61), nullptr) << "the copy shares nothing";
	}
}

TEST(FlatHashMap, CopiesKeepEveryEntryFindable)
{
	CheckCopy<std::string>([](uint64_t key) { return std::to_string(key); });
	CheckCopy<int>([](uint64_t key) { return int(key) * 3; });
}

TEST(FlatHashMap, MovedMapsKeepTheirEntries)
{
	MOR::FlatHashMap<const void*, std::string> a;
	int x, y;
	a[&x] = "x";
	a[&y] = "y";
	MOR::FlatHashMap<const void*, std::string> b = std::move(a);
	EXPECT_TRUE(a.Empty());
	ASSERT_NE(b.Find(&y), nullptr);
	EXPECT_EQ(*b.Find(&y), "y");
	a = std::move(b);
	EXPECT_EQ(a.Size(), 2u);
	a.Reserve(100);
	EXPECT_GE(a.Capacity(), 200u);
	EXPECT_EQ(*a.Find(&x), "x");
}

// Tables of several megabytes live in mappings of their own: growing into
// one, copying one, shrinking back to the heap by a move and freeing must
// keep every entry and every slot.
TEST(FlatHashMap, LargeTablesKeepTheirEntries)
{
	constexpr uint64_t kCount = 100000;
	MOR::FlatHashMap<uint64_t, uint64_t> map;
	for (uint64_t key = 0; key < kCount; ++key)
		map.Insert(key * 7919, key);
	ASSERT_GE(map.Capacity() * (sizeof(uint64_t) * 2 + 1), size_t(4) << 20) << "the table is a mapped one";
	for (uint64_t key = 0; key < kCount; key += 3)
		ASSERT_TRUE(map.Erase(key * 7919));
	MOR::FlatHashMap<uint64_t, uint64_t> copy;
	copy.CopyFrom(map);
	std::vector<std::pair<uint64_t, uint64_t>> inMap, inCopy;
	for (const auto& entry : map)
		inMap.emplace_back(entry.first, entry.second);
	for (const auto& entry : copy)
		inCopy.emplace_back(entry.first, entry.second);
	EXPECT_EQ(inCopy, inMap) << "same entries in the same slots";
	for (uint64_t key = 0; key < kCount; ++key) {
		const uint64_t* found = copy.Find(key * 7919);
		ASSERT_EQ(found != nullptr, key % 3 != 0) << key;
		if (found) {
			ASSERT_EQ(*found, key);
		}
	}
	MOR::FlatHashMap<uint64_t, uint64_t> small;
	small.Insert(1, 2);
	copy = std::move(small);
	EXPECT_EQ(copy.Size(), 1u);
	EXPECT_EQ(*copy.Find(1), 2u);
	map.Clear();
	EXPECT_EQ(map.Find(7919), nullptr);
}

} // namespace

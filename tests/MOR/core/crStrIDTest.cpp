#include "MOR/core/crStrID.h"

#include "MOR/streams/crPersist.h"

#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

using MOR::StringTable;
using MOR::StrID;

namespace {

TEST(StrID, EqualTextsShareAnIdAndReadBack)
{
	struct Case {
		const char* text;
		int64_t length;
		const char* same; // interned zero-terminated; null: the ID is 0
	} cases[] = {
		{"", -1, nullptr},
		{nullptr, -1, nullptr},
		{"abc", 0, nullptr},
		{"Materials", 8, "Material"},
		{"Material", -1, "Material"},
		{"ab\0cd", 5, "ab"}, // the text ends at a zero byte within the length
		{"x", -2, "x"},
	};
	for (const Case& c : cases) {
		StrID id(c.text, c.length);
		if (!c.same) {
			EXPECT_EQ(id, StrID::empty) << (c.text ? c.text : "null");
			EXPECT_STREQ(id.Text(), "");
			continue;
		}
		EXPECT_EQ(id, StrID(c.same)) << c.text;
		EXPECT_STREQ(id.Text(), c.same);
	}
	EXPECT_NE(StrID("Material"), StrID("material"));
}

TEST(StringTable, PagesFillInOrderAndTooLongTextsGetNoId)
{
	StringTable table;
	EXPECT_EQ(table.Intern("first", -1), 0x00010000u);
	EXPECT_EQ(table.Intern("second", -1), 0x00070000u);
	std::string big(65000, 'b'), small(1000, 's'), fits(65534, 'f'), over(65535, 'o');
	EXPECT_EQ(table.Intern(big.c_str(), -1), 0x000E0000u);
	EXPECT_EQ(table.Intern(small.c_str(), -1), 0x00000001u); // the rest of page 0 stays empty
	EXPECT_EQ(table.Intern(fits.c_str(), -1), 0x00000002u);
	EXPECT_EQ(table.Intern(over.c_str(), -1), 0u);
	EXPECT_EQ(table.Text(2), fits);
	EXPECT_EQ(table.Text(0x000E0000), big);
}

// Lookups add nothing; an ID from outside holds only inside the used pages,
// where it reads without leaving its page.
TEST(StringTable, LookupsAddNothingAndOnlyUsedPagesHold)
{
	StringTable table;
	const uint32_t first = table.Intern("first", -1);
	EXPECT_EQ(table.Lookup("firsts", 5), first);
	EXPECT_EQ(table.Lookup("other", 5), 0u);
	EXPECT_EQ(table.Lookup("", 0), 0u);
	EXPECT_EQ(table.Intern("other", -1), 0x00070000u); // the lookup took no room
	const std::string big(65000, 'b'), tail(600, 't');
	ASSERT_EQ(table.Intern(big.c_str(), -1), 0x000D0000u);
	ASSERT_EQ(table.Intern(tail.c_str(), -1), 0x00000001u); // page 0 is full at 65,014 bytes

	const struct {
		uint32_t id;
		const char* text; // null: not held
	} cases[] = {
		{0, ""},
		{first, "first"},
		{0x00030000u, "rst"},
		{0xFFFF0000u, ""}, // the tail of a full page
		{0x000D0000u, big.c_str()},
		{0x00000001u, tail.c_str()},
		{(599u << 16) | 1, "t"},
		{(600u << 16) | 1, ""},
		{(601u << 16) | 1, nullptr}, // past what the last page holds
		{0x00000002u, nullptr},        // no such page
		{0x12345678u, nullptr},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(table.Holds(c.id), c.text != nullptr) << std::hex << c.id;
		if (c.text) {
			EXPECT_STREQ(table.Text(c.id), c.text) << std::hex << c.id;
		}
	}
}

TEST(StringTable, AFullTableRefusesWithIdZeroAndLogsOnce)
{
	test::LogCapture log;
	StringTable table(2);
	std::string a(65000, 'a'), b(65000, 'b'), c(65000, 'c'), d(65000, 'd');
	EXPECT_NE(table.Intern(a.c_str(), -1), 0u);
	EXPECT_NE(table.Intern(b.c_str(), -1), 0u);
	EXPECT_EQ(table.Intern(c.c_str(), -1), 0u);
	EXPECT_EQ(table.Intern(d.c_str(), -1), 0u);
	EXPECT_NE(table.Intern("short", -1), 0u); // still fits the last page
	EXPECT_EQ(log.TakeLines(), "[Debug Error] StrID: the string table is full (2 pages); new texts get ID 0\n");
}

// Threads intern overlapping sets of texts in different orders: every text
// gets one ID, whichever thread added it, and reads back.
TEST(StringTable, ConcurrentInterningGivesOneIdPerText)
{
	StringTable table;
	constexpr int kTexts = 20000, kThreads = 8;
	std::vector<std::vector<uint32_t>> ids(kThreads, std::vector<uint32_t>(kTexts));
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			std::vector<int> order(kTexts);
			for (int i = 0; i < kTexts; ++i)
				order[i] = i;
			std::shuffle(order.begin(), order.end(), std::mt19937(t));
			for (int i : order)
				ids[t][i] = table.Intern(("name_" + std::to_string(i)).c_str(), -1);
		});
	for (auto& th : threads)
		th.join();
	for (int i = 0; i < kTexts; ++i) {
		ASSERT_NE(ids[0][i], 0u);
		ASSERT_EQ(table.Text(ids[0][i]), "name_" + std::to_string(i));
		for (int t = 1; t < kThreads; ++t)
			ASSERT_EQ(ids[t][i], ids[0][i]) << i;
	}
}

TEST(StringOffsetTable, InternsEachTextOnceInOneBuffer)
{
	MOR::StringOffsetTable table;
	EXPECT_EQ(table.Intern("a"), 0);
	EXPECT_EQ(table.Intern("bc"), 2);
	EXPECT_EQ(table.Intern("a"), 0);
	EXPECT_EQ(table.Buffer(), std::string("a\0bc\0", 5));
	for (int i = 0; i < 1000; ++i)
		table.Intern(std::to_string(i).c_str());
	EXPECT_EQ(table.Intern("bc"), 2);
	EXPECT_EQ(table.Intern("999"), table.Intern("999"));
}

// A saved table: the owner reads the buffer part, the table its map.
const char* ReadSaved(MOR::RCPtr<MOR::CMemBlock> block, MOR::StringOffsetTable& table)
{
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (const char* error = MOR::OpenPersistRead(in, block, 1, 4096, 0))
		return error;
	uint32_t length = 0;
	in->Read(length);
	table.MutableBuffer().resize(length);
	in->ReadBytes(table.MutableBuffer().data(), length);
	return table.Read(*in);
}

MOR::RCPtr<MOR::CMemBlock> Saved(const MOR::StringOffsetTable& table)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> out;
	EXPECT_EQ(MOR::OpenPersistWrite(out, block, 1, 0, 4096, 0), nullptr);
	EXPECT_EQ(table.Write(*out), nullptr);
	EXPECT_EQ(out->Finish(), nullptr);
	return block;
}

TEST(StringOffsetTable, RoundTripsThroughAPersistStream)
{
	MOR::StringOffsetTable table;
	for (const char* text : {"a", "bc", "shader", "a"})
		table.Intern(text);
	MOR::StringOffsetTable loaded;
	ASSERT_EQ(ReadSaved(Saved(table), loaded), nullptr);
	EXPECT_EQ(loaded.Buffer(), table.Buffer());
	EXPECT_EQ(loaded.Intern("shader"), table.Intern("shader"));
	EXPECT_EQ(loaded.Intern("bc"), 2);
	EXPECT_EQ(loaded.Intern("new"), int64_t(table.Buffer().size()));
}

TEST(StringOffsetTable, RejectsEntriesThatDoNotNameTheirText)
{
	MOR::StringOffsetTable table;
	table.Intern("ab");
	table.Intern("cd");
	// Layout: u32 3+3, "ab\0cd\0", u32 2, then per entry u32 2, two bytes, i64 offset.
	const std::vector<uint8_t> good = [&] {
		MOR::RCPtr<MOR::CMemBlock> block = Saved(table);
		std::vector<uint8_t> bytes(block->GetSize());
		block->Read(0, bytes.data(), bytes.size());
		return bytes;
	}();
	const size_t firstOffset = 4 + 6 + 4 + 4 + 2;
	struct Case {
		size_t at;
		uint8_t value;
		const char* error;
	} cases[] = {
		{firstOffset, 1, "Invalid Format"},       // points into the middle of a text
		{firstOffset, 200, "Invalid Format"},     // past the buffer
		{firstOffset + 7, 0x80, "Invalid Format"}, // negative
		{4 + 6 + 4, 0xFF, "End of stream"},        // a text longer than the stream
	};
	for (const Case& c : cases) {
		std::vector<uint8_t> bytes = good;
		bytes[c.at] = c.value;
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
		block->SetSize(bytes.size());
		block->Write(0, bytes.data(), bytes.size());
		MOR::StringOffsetTable loaded;
		EXPECT_STREQ(ReadSaved(block, loaded), c.error) << c.at;
	}
}

} // namespace

#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using BT::ProgramKey;
using BT::ShaderDefine;
using MOR::StrID;

namespace {

// Variants of a made-up shader: a plain define, a two-bit field with values
// and a name that two entries share.
const ShaderDefine kDefines[] = {
	{"BASECOLOR_MAP", {1, 0}, {1, 0}, nullptr},
	{"LAYERS", {2, 0}, {6, 0}, "2"},
	{"LAYERS", {4, 0}, {6, 0}, "3"},
	{"HIGH", {0, 1}, {0, 1}, nullptr},
	{"HIGH", {0, 2}, {0, 2}, nullptr},
	{},
};
// The same entries at another address.
const ShaderDefine kDefinesCopy[] = {
	kDefines[0], kDefines[1], kDefines[2], kDefines[3], kDefines[4], {},
};

const char kShader[] = "KeyTest.fx";

ProgramKey Key(uint64_t flags0, uint64_t flags1, const ShaderDefine* defines = kDefines)
{
	ProgramKey key;
	key.flags[0] = flags0;
	key.flags[1] = flags1;
	key.defines = defines;
	key.name = StrID(kShader);
	return key;
}

// The registry is never emptied: entering the table again changes nothing.
void RegisterTestShader() { BT::GetShaderRegistry().Insert(StrID(kShader), kDefines); }

TEST(ProgramKeys, DescriptionsListTheSelectedDefinesInTableOrder)
{
	struct Case {
		ProgramKey key;
		const char* description;
	};
	const Case cases[] = {
		{Key(0, 0), "KeyTest.fx"},
		{Key(1, 0, nullptr), "KeyTest.fx"},
		{Key(1, 0), "KeyTest.fx|BASECOLOR_MAP"},
		{Key(3, 0), "KeyTest.fx|BASECOLOR_MAP|LAYERS 2"},
		{Key(4 | 0x100, 0), "KeyTest.fx|LAYERS 3"},
		{Key(6, 0), "KeyTest.fx"},
		{Key(0, 3), "KeyTest.fx|HIGH|HIGH"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(BT::GetShaderDescription(c.key), c.description) << c.key.flags[0] << " " << c.key.flags[1];

	using Defines = std::vector<std::pair<std::string, std::string>>;
	Defines defines;
	for (const BT::ShaderDefineText& d : BT::GetShaderDefines(Key(3, 2)))
		defines.emplace_back(d.name, d.value);
	EXPECT_EQ(defines, (Defines{{"BASECOLOR_MAP", "1"}, {"LAYERS", "2"}, {"HIGH", "1"}}));
	EXPECT_TRUE(BT::GetShaderDefines(Key(3, 2, nullptr)).empty());
}

TEST(ProgramKeys, DefinesFillingTheBufferExactlyFitAndOneByteMoreIsCutTerminated)
{
	// "|A" and then a second define whose name (and value) length is chosen
	// so that the text needs 2047 or 2048 characters besides the final zero.
	struct Case {
		size_t nameLength;
		size_t valueLength; // 0: no value
		bool fits;
	};
	const Case cases[] = {{2044, 0, true}, {2045, 0, false}, {1, 2042, true}, {1, 2043, false}};
	for (const Case& c : cases) {
		const std::string name(c.nameLength, 'N'), value(c.valueLength, 'V');
		const ShaderDefine table[] = {
			{"A", {}, {}, nullptr},
			{name.c_str(), {}, {}, c.valueLength ? value.c_str() : nullptr},
			{},
		};
		const ProgramKey key = Key(0, 0, table);
		char buffer[BT::kShaderDefinesSize];
		memset(buffer, 'x', sizeof buffer);
		EXPECT_EQ(BT::FormatShaderDefines(key, buffer), c.fits) << c.nameLength << " " << c.valueLength;
		std::string expected = "|A";
		if (c.fits)
			expected += "|" + name + (c.valueLength ? " " + value : "");
		else if (c.valueLength)
			expected += "|" + name; // the name fitted, its value did not
		ASSERT_EQ(std::string(buffer), expected);
		EXPECT_EQ(BT::GetShaderDescription(key), kShader + expected);
	}
	// Not even the first define fits: an empty text.
	const std::string huge(BT::kShaderDefinesSize, 'H');
	const ShaderDefine table[] = {{huge.c_str(), {}, {}, nullptr}, {}};
	char buffer[BT::kShaderDefinesSize];
	EXPECT_FALSE(BT::FormatShaderDefines(Key(0, 0, table), buffer));
	EXPECT_STREQ(buffer, "");
}

TEST(ProgramKeys, ParsingFindsTheFirstEntryOfANameAndValue)
{
	RegisterTestShader();
	struct Case {
		const char* text;
		uint64_t flags0, flags1;
	};
	const Case cases[] = {
		{"KeyTest.fx", 0, 0},
		{"KeyTest.fx|LAYERS 3", 4, 0},
		{"KeyTest.fx|LAYERS", 2, 0},  // the first LAYERS, whatever its value
		{"KeyTest.fx|LAYERS ", 2, 0}, // nothing after the space: no value
		{"KeyTest.fx|LAYERS 9", 0, 0},
		{"KeyTest.fx|BASECOLOR_MAP|NOT_A_DEFINE|HIGH", 1, 1},
		{"KeyTest.fx||BASECOLOR_MAP|", 1, 0},
	};
	for (const Case& c : cases) {
		const ProgramKey key = BT::MakeProgramKey(c.text);
		EXPECT_EQ(key, Key(c.flags0, c.flags1)) << c.text;
	}
	// ParseShaderDescription takes the name it is given, not the text's.
	EXPECT_EQ(BT::ParseShaderDescription(StrID(kShader), "Other.fx|HIGH"), Key(0, 1));

	const ProgramKey unknown = BT::MakeProgramKey("NotRegistered.fx|BASECOLOR_MAP");
	EXPECT_EQ(unknown.flags[0] | unknown.flags[1], 0u);
	EXPECT_EQ(unknown.defines, nullptr);
	EXPECT_STREQ(unknown.name.Text(), "NotRegistered.fx");
}

TEST(ProgramKeys, EquivalentKeysShareOneCanonicalKey)
{
	RegisterTestShader();
	auto canonical = [](const ProgramKey& key) { return BT::MakeProgramKey(BT::GetShaderDescription(key)); };
	const ProgramKey expected = Key(3, 1);
	// Flag bits outside every selected mask, a copy of the table, both.
	for (const ProgramKey& key : {Key(3, 1), Key(3 | 0xF00, 1 | 0xF0), Key(3, 1, kDefinesCopy), Key(0xB, 0x11, kDefinesCopy)})
		EXPECT_EQ(canonical(key), expected) << key.flags[0] << " " << key.flags[1];
	EXPECT_EQ(BT::GetShaderDescription(expected), "KeyTest.fx|BASECOLOR_MAP|LAYERS 2|HIGH");
}

// Two providers enter one shader name; the first one's table stays.
const ShaderDefine kFirstTable[] = {{"FIRST", {}, {}, nullptr}, {}};
const ShaderDefine kSecondTable[] = {{"SECOND", {}, {}, nullptr}, {}};
int s_firstRuns = 0, s_secondRuns = 0;
BT::ShaderRegistry* s_filled = nullptr;

BT::ShaderSetProviderToken s_firstProvider = BT::RegisterShaderSetProvider([](BT::ShaderRegistry& registry) {
	++s_firstRuns;
	s_filled = &registry;
	registry.Insert(StrID("ProviderTest.fx"), kFirstTable);
});
BT::ShaderSetProviderToken s_secondProvider = BT::RegisterShaderSetProvider([](BT::ShaderRegistry& registry) {
	++s_secondRuns;
	registry.Insert(StrID("ProviderTest.fx"), kSecondTable);
	registry.Insert(StrID("ProviderTest2.fx"), kSecondTable);
});

TEST(ShaderRegistry, ProvidersRegisteredAtStartRunOnceAndTheFirstTableOfANameStays)
{
	// Into the process's registry, as the cache start-up does: every provider
	// runs once, the material defines' too, whose effects the shader tests look up.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	EXPECT_EQ(s_firstRuns, 1);
	EXPECT_EQ(s_secondRuns, 1);
	EXPECT_TRUE(BT::GetShaderSetProviders().empty());
	ASSERT_NE(s_filled, nullptr);
	EXPECT_EQ(s_filled->Find(StrID("ProviderTest.fx")), kFirstTable);
	EXPECT_EQ(s_filled->Find(StrID("ProviderTest2.fx")), kSecondTable);
	EXPECT_EQ(s_filled->Find(StrID("Unknown.fx")), nullptr);

	// With no provider left, a registry stays empty.
	BT::ShaderRegistry empty;
	BT::RunShaderSetProviders(empty);
	EXPECT_EQ(empty.Size(), 0u);
}

} // namespace

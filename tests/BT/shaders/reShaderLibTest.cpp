/*
 * Checks how 64-bit flag words become shader define text and how they are trimmed for an effect.
 * The tests of the defines share one table, which a helper binds into the process-wide registry on
 * first use, so they can run in either order. One looks at the binding itself, the other sends
 * flag words through a program key to the formatter. The last test needs no table: it hands flag
 * words to the per-effect adjustment and compares the exact bits left.
 */
#include "BT/shaders/reShaderLib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appRegistry.h"

namespace {

using MOR::StrID;

// The shift is made on a 64-bit one because the tests reach bit 61, beyond an int; n must stay
// below 64.
constexpr uint64_t FlagBit(int n) { return uint64_t(1) << n; }

const char* const kEffects[] = {"MeshShader.fx", "MeshDepthOnly.fx", "Construction.fx", "ObjectMarking.fx",
								"DL_Mesh.fx",    "DL_Decal.fx",      "DL_SkinnedDecal.fx", "WaterObj.fx"};

// The table once bound into the process's registry, as the mesh module's
// shader-set provider does at the cache start-up.
const BT::ShaderDefine* BoundTable()
{
	// The initialiser runs on the first call only, so later callers get the same pointer. It
	// points into the vector's storage and holds only while that isn't reallocated.
	static const BT::ShaderDefine* table = [] {
		BT::BindMaterialDefines(BT::GetShaderRegistry());
		return BT::GetDefaultProgramStates().data();
	}();
	return table;
}

TEST(MaterialDefines, TheBindingGivesTheEightEffectsOneTableWithTheGameEntryFirst)
{
	const BT::ShaderDefine* table = BoundTable();
	const std::vector<BT::ShaderDefine>& entries = BT::GetDefaultProgramStates();
	ASSERT_EQ(entries.size(), 65u) << "UNIT, the 63 entries, the terminator";
	EXPECT_STREQ(entries[0].name, "UNIT");
	EXPECT_STREQ(entries[1].name, "BASECOLOR_MAP");
	EXPECT_STREQ(entries[63].name, "TANGENT_SPACE");
	const BT::ShaderDefine& last = entries.back();
	EXPECT_TRUE(!last.name && !last.value && !(last.match[0] | last.match[1] | last.mask[0] | last.mask[1]));
	// Addresses are compared, so an equal copy of the table would fail.
	for (const char* effect : kEffects)
		EXPECT_EQ(BT::GetShaderRegistry().Find(StrID(effect)), table) << effect;
	EXPECT_EQ(VEX::ShaderLibOptionCallbacks.m_count, 0) << "the list is run once";
	EXPECT_TRUE(BT::GetDefaultProgramShaders().empty());
	// An empty vector can still keep a buffer; zero capacity rules that out.
	EXPECT_EQ(BT::GetDefaultProgramShaders().capacity(), 0u);
}

TEST(MaterialDefines, FlagsSelectTheirDefinesInTableOrder)
{
	// Text follows the table, not the bit numbers: bits 28 and 17 give UNIT first, as it is entry
	// 0. Some neighbouring bits are matched as one number, so 7 << 39 gives BEXP alone and 9 << 39
	// nothing. One bit can select two entries, as 52 does.
	struct Case {
		uint64_t flags;
		const char* text;
	} cases[] = {
		{FlagBit(0) | FlagBit(1) | FlagBit(2), "|BASECOLOR_MAP|RM_MAP|NORMAL_MAP"},
		{FlagBit(0) | FlagBit(3), "|BASECOLOR_MAP|AO_MAP"},
		{FlagBit(7) | FlagBit(8) | FlagBit(10), "|AO_MAP 2|SI_MAP 2|SPECIAL_MAP 2"},
		{FlagBit(28) | FlagBit(17), "|UNIT|ALPHA_TEST"},
		{uint64_t(7) << 39, "|BEXP"},
		{uint64_t(6) << 39, "|BOVERLAY"},
		{uint64_t(8) << 39, "|BSKYOBJECT"},
		{uint64_t(9) << 39, ""},
		{uint64_t(15) << 39, ""},
		{uint64_t(1) << 43, "|VFCOLOR_WARPWEIGHTS"},
		{uint64_t(1) << 43 | FlagBit(58), "|VFCOLOR_WARPWEIGHTS|STATIC_WARP"},
		{uint64_t(3) << 43, ""},
		{uint64_t(3) << 43 | FlagBit(58), "|VEGETATION_WIND"},
		{FlagBit(52), "|SHADOW|LIGHT_SHADOW"},
		{uint64_t(2) << 45, "|NUM_BONES 2"},
		{uint64_t(3) << 48, "|SHADOW_BIAS Large"},
		{uint64_t(4) << 48, "|SHADOW_BIAS LowSlope"},
		{uint64_t(5) << 48, ""},
		{FlagBit(9) | FlagBit(36) | uint64_t(3) << 37 | FlagBit(59), ""},
	};
	for (const Case& c : cases) {
		BT::ProgramKey key;
		key.name = StrID("MeshShader.fx");
		key.defines = BoundTable();
		key.flags[0] = c.flags;
		char text[BT::kShaderDefinesSize];
		// Asserted because text starts unset and must not be compared after a failure.
		ASSERT_TRUE(BT::FormatShaderDefines(key, text));
		EXPECT_STREQ(text, c.text) << std::hex << c.flags;
	}
}

TEST(MaterialDefines, EachEffectKeepsTheBitsItDrawsWith)
{
	const uint64_t all = ~uint64_t(0);
	// Bits can depend on one another. With bit 17 cleared, ObjectMarking.fx also loses bits 0, 13
	// and 22, and its low part falls from 0x42A001 to 0x8000.
	struct Case {
		const char* effect;
		uint64_t in, out;
	} cases[] = {
		// A motion transform goes without motion vectors, whatever the effect.
		{"MeshShader.fx", FlagBit(57), 0},
		{"Other.fx", FlagBit(57) | FlagBit(3), FlagBit(3)},
		{"Other.fx", FlagBit(55) | FlagBit(57) | uint64_t(3) << 48, FlagBit(55) | FlagBit(57) | uint64_t(3) << 48},
		{"MeshDepthOnly.fx", FlagBit(0) | FlagBit(1) | FlagBit(17), FlagBit(0) | FlagBit(17)},
		{"MeshDepthOnly.fx", FlagBit(0) | FlagBit(1), 0},
		{"MeshDepthOnly.fx", uint64_t(3) << 48, uint64_t(3) << 48},
		{"MeshShader.fx", FlagBit(0) | uint64_t(3) << 48, FlagBit(0)},
		{"MeshShader.fx", FlagBit(27) | FlagBit(55) | FlagBit(57), FlagBit(27)},
		{"MeshShader.fx", FlagBit(55) | FlagBit(57), FlagBit(55) | FlagBit(57)},
		{"WaterObj.fx", FlagBit(55), FlagBit(55) | FlagBit(57)},
		{"WaterObj.fx", FlagBit(34) | FlagBit(53) | FlagBit(54) | FlagBit(56) | FlagBit(61) | FlagBit(2), FlagBit(2)},
		{"DL_Mesh.fx", FlagBit(28) | FlagBit(52) | FlagBit(56) | FlagBit(59), FlagBit(28)},
		{"DL_Mesh.fx", FlagBit(28) | FlagBit(52), 0},
		{"DL_Decal.fx", FlagBit(34) | FlagBit(52) | FlagBit(53) | FlagBit(55) | FlagBit(56) | FlagBit(57) | FlagBit(60), FlagBit(55) | FlagBit(57)},
		{"DL_SkinnedDecal.fx", FlagBit(55) | FlagBit(57) | uint64_t(1) << 48, FlagBit(55)},
		{"Construction.fx", all, 0xD6A8F80000000000},
		{"Construction.fx", FlagBit(0) | FlagBit(45), FlagBit(45)},
		{"ObjectMarking.fx", all, 0xD428F8000042A001},
		{"ObjectMarking.fx", all & ~FlagBit(17), 0xD428F80000008000},
		{"Other.fx", all, all},
	};
	for (const Case& c : cases) {
		uint64_t flags = c.in;
		BT::AdjustRenderStateForPass(flags, StrID(c.effect));
		EXPECT_EQ(flags, c.out) << c.effect << " " << std::hex << c.in;
	}
}

} // namespace

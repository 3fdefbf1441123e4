/*
 * Runs short shader texts through BT::ScanRenderState and compares what lands in the
 * ProgramDescription with literal ids and values. Scan gives every text a fresh description and
 * returns it with the result flag, and Scanned turns the recorded structs into pairs and tuples
 * that gtest can compare. The cases cover statement syntax, unknown keywords, the string pool and
 * texts that stop early.
 */
#include "BT/shaders/btRenderState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using BT::ProgramDescription;

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using Records = std::vector<std::tuple<uint32_t, uint32_t, int32_t>>;

struct Scanned {
	bool ok;
	ProgramDescription desc;

	Pairs pairs() const
	{
		Pairs out;
		for (const BT::RenderStatePair& p : desc.renderStatePairs)
			out.emplace_back(p.id, p.value);
		return out;
	}
	Records records() const
	{
		Records out;
		for (const BT::VertexAttrRecord& r : desc.vertexAttrRecords)
			out.emplace_back(r.kind, r.value, r.index);
		return out;
	}
};

// The text is copied into a buffer of exactly its size, so that the sanitizer
// build sees any read past the terminator.
Scanned Scan(const std::string& text)
{
	std::unique_ptr<char[]> exact(new char[text.size() + 1]);
	memcpy(exact.get(), text.c_str(), text.size() + 1);
	Scanned s;
	// The buffer is freed on return while the tests go on reading desc, so strings the scan keeps
	// must be copies, not pointers into the text.
	s.ok = BT::ScanRenderState(exact.get(), s.desc);
	return s;
}

TEST(RenderStateScan, StatementsGiveStatePairsInOrder)
{
	struct Case {
		const char* text;
		Pairs pairs;
	};
	// Each pair is a key id and its 32-bit value. Negative integers wrap, so -1 becomes
	// 4294967295. Float keys hold the bits of the float, so 1.5 becomes 0x3FC00000, but a
	// hexadecimal number goes in as it stands. Repeated statements are kept.
	const Case cases[] = {
		{"DEPTH = TRUE;", {{0, 1}}},
		{"DEPTH=true; DEPTH = True ;", {{0, 1}, {0, 1}}},
		{"depth = true;", {}},
		{"STENCIL_REF = 0x80;", {{6, 128}}},
		{"STENCIL_REF = -1;", {{6, 4294967295u}}},
		{"STENCIL_REF = - 5;", {{6, 4294967291u}}},
		{"DEPTH_BIAS_SLOPE = 1.5;", {{140, 0x3FC00000}}},
		{"DEPTH_BIAS_CLAMP = -0.5;", {{139, 0xBF000000}}},
		{"DEPTH_BIAS_OFFSET = 0x3F800000;", {{141, 0x3F800000}}},
		{"BLEND_SRC = SrcAlpha\nBLEND_DST = InvSrcAlpha;", {{27, 6}, {28, 7}}},
		{"DEPTH = TRUE STENCIL = FALSE;", {{0, 1}, {4, 0}}},
		// A number ends at the ';' that closes its statement.
		{"STENCIL_REF = 1;DEPTH = TRUE;", {{6, 1}, {0, 1}}},
		{"DEPTH_BIAS_SLOPE = 1.5;STENCIL_REF = 0x1F;DEPTH = TRUE;", {{140, 0x3FC00000}, {6, 31}, {0, 1}}},
		// Keywords do not depend on the key; keys of three characters and
		// unknown keys are no statements.
		{"CULL = zero; CUL = None; NOT_A_KEY = True;", {{116, 1}}},
		// Ids across the table, the per-target runs included.
		{"BLEND_ALPHA_FUNC_RT7 = Max; WRITE_MASK_RT0 = 15; DATA_FORMAT_RT7 = FMT_UNORM8_C4;"
		 "PRIMITIVE_TOPOLOGY = LineStripAdjacency; THREAD_GROUP_SIZE_Z = 4;",
		 {{115, 4}, {121, 15}, {136, 39}, {138, 8}, {144, 4}}},
		// A statement broken by another character is dropped; scanning
		// goes on from that character.
		{"STENCIL_REF == 1; DEPTH : TRUE; BLEND = TRUE;", {{26, 1}}},
		{"// DEPTH = TRUE;\nCULL /* = Front */ = Back; DEPTH = / TRUE;", {{116, 1}, {0, 1}}},
		{"float4 main() : SV_Target { return 0; } STENCIL_WRITE_MASK = 0xff;", {{8, 255}}},
		// What the end of the text cuts ends the scan there.
		{"STENCIL_REF = 12", {{6, 12}}},
		{"DEPTH_BIAS_SLOPE = 1.", {{140, 0x3F800000}}},
		{"STENCIL_REF = -", {{6, 0}}},
		{"DEPTH = ", {}},
		{"DEPTH = TRUE; /* BLEND = TRUE;", {{0, 1}}},
		{"DEPTH = TRUE; // BLEND = TRUE;", {{0, 1}}},
		{"/", {}},
	};
	for (const Case& c : cases) {
		const Scanned s = Scan(c.text);
		EXPECT_TRUE(s.ok) << c.text;
		EXPECT_EQ(s.pairs(), c.pairs) << c.text;
	}
	ProgramDescription desc;
	// A null text counts as an empty one: the scan succeeds and adds nothing.
	EXPECT_TRUE(BT::ScanRenderState(nullptr, desc));
	EXPECT_TRUE(desc.renderStatePairs.empty());
}

TEST(RenderStateScan, AnUnknownKeywordFailsTheScanKeepingWhatCameBefore)
{
	const Scanned s = Scan("DEPTH = TRUE; CULL = Bogus; BLEND = TRUE;");
	EXPECT_FALSE(s.ok);
	EXPECT_EQ(s.pairs(), (Pairs{{0, 1}}));
	// A number is no keyword either.
	EXPECT_FALSE(Scan("DEPTH = 1;").ok);

	BT::AddRenderStateKeyword("ScanTestKeyword", 7);
	EXPECT_EQ(Scan("CULL = SCANTESTKEYWORD;").pairs(), (Pairs{{116, 7}}));
	// Keywords are matched without regard to case, so this replaces the entry added above and the
	// value goes from 7 to 8.
	BT::AddRenderStateKeyword("scantestkeyword", 8);
	EXPECT_EQ(Scan("CULL = ScanTestKeyword;").pairs(), (Pairs{{116, 8}}));
}

TEST(RenderStateScan, StringValuesAndAttributeNamesShareThePool)
{
	Scanned s = Scan("SLOTS_LAYOUT = Mesh; SHADOW_BIAS_CLASS = Other; WIREFRAME_CLASS = Mesh;\n"
						   "TYPE = fmt_float16_c2;\n"
						   "__DEF_VATTR( pos )\nTYPE = fmt_float32_c3;\nSTREAM = 0;\n"
						   "__DEF_VATTR(Mesh) STEP_RATE = 1; ATTR_NAME = pos; DO_NOT_EMIT_IA = 1; OFFSET = fmt_invalid;");
	ASSERT_TRUE(s.ok);
	// Adding a string the pool already holds gives back its id. The buffer check below would fail
	// if these calls appended anything: the three strings with their terminators take 5 + 6 + 4 =
	// 15 bytes.
	const uint32_t mesh = s.desc.strings.Add("Mesh"), other = s.desc.strings.Add("Other"),
				   pos = s.desc.strings.Add("pos");
	EXPECT_STREQ(s.desc.strings.Text(mesh), "Mesh");
	EXPECT_STREQ(s.desc.strings.Text(pos), "pos");
	EXPECT_EQ(s.desc.strings.Buffer(), std::string("Mesh\0Other\0pos\0", 15));
	EXPECT_EQ(s.pairs(), (Pairs{{146, mesh}, {147, other}, {148, mesh}}));
	// The last number of a record is the index of the latest __DEF_VATTR: -1 before the first one,
	// 0 after pos and 1 after Mesh.
	EXPECT_EQ(s.records(), (Records{{0, 14, -1},
									{4, pos, 0},
									{0, 3, 0},
									{1, 0, 0},
									{4, mesh, 1},
									{3, 1, 1},
									{4, pos, 1},
									{6, 1, 1},
									{2, 0, 1}}));
}

TEST(RenderStateScan, ADeclarationCutByTheEndOfTheTextEndsTheScan)
{
	const char* const texts[] = {"__DEF_VATTR pos; DEPTH = TRUE;", "__DEF_VATTR", "__DEF_VATTR(", "__DEF_VATTR(  pos"};
	for (const char* text : texts) {
		const Scanned s = Scan(text);
		EXPECT_TRUE(s.ok) << text;
		EXPECT_TRUE(s.pairs().empty()) << text;
	}
	// The name is recorded as soon as it is read, even though the closing parenthesis never comes.
	EXPECT_EQ(Scan("__DEF_VATTR(  pos").records(), (Records{{4, 0, 0}}));
}

} // namespace

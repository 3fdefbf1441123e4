// Code-built render objects and procedural meshes: the define table, the
// factory, queue choice and view tests, rule registration, the pstr stream
// writers, the checksum and snapshot behind an apply, the GPU vertex layout,
// and the resource table's binds and releases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <xxhash.h>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "BT/frame/reCodeRenderable.h"
#include "BT/frame/reProcMesh.h"
#include "BT/frame/reProcMeshResources.h"
#include "BT/shaders/btShaderRegistry.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"
#include "tests/testSupport.h"

namespace {

using BT::ProcMeshVertex;

// The fixed entries, whether or not a shader cache has started yet.
const BT::ShaderDefine* CodeDefinesWithFixedEntries()
{
	// The provider is run for its effect on the table that CodeRenderDefines returns. The registry
	// is only there to be passed in and ends with this function.
	BT::ShaderRegistry registry;
	BT::CodeRenderShaderSetProvider(registry);
	return BT::CodeRenderDefines();
}

std::string CodeDefineText(uint64_t low, uint64_t high)
{
	BT::ProgramKey key;
	key.flags[0] = low, key.flags[1] = high;
	key.defines = CodeDefinesWithFixedEntries();
	char text[BT::kShaderDefinesSize];
	EXPECT_TRUE(BT::FormatShaderDefines(key, text));
	return text;
}

TEST(CodeRenderDefines, KeysEmitTheirStateDefinesInTableOrder)
{
	// In the low word, bits 0 and 1 are depth test and depth write, bit 4 motion vectors, bits 5
	// and up the cull mode, 7 and up the topology, 10 and up the blend mode, and 32 and up the
	// pass. So 0x100000023 is pass 1 (deferred), cull mode 1 (back) and both depth bits, with
	// topology 0, a triangle list.
	const struct {
		uint64_t low;
		const char* text;
	} cases[] = {
		{0x100000023, "|Z_ENABLE|Z_WRITE|PASS_DEFER|CULL_MODE Back|TOPOLOGY_TYPE TriangleList"},
		// Blend mode 3 has no define; a null option emits the name alone.
		{0x200000C00 | 0x40 | 0x100, "|PASS_FORWARD|CULL_MODE Front|TOPOLOGY_TYPE LineList"},
		{0x300000400 | 0x10, "|MOTION_VECTORS|PASS_DEPTH_ONLY|CULL_MODE None|TOPOLOGY_TYPE TriangleList|BBLEND"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(CodeDefineText(c.low, 0), c.text) << std::hex << c.low;
}

TEST(CodeRenderDefines, EveryStateOfTheProceduralMeshShaderCompiles)
{
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(BT::kProcMeshShaderFile);
	ASSERT_FALSE(source.empty());
	const BT::ShaderDefine* defines = CodeDefinesWithFixedEntries();
	// Each pass, cull mode, topology and blend mode once, with and without
	// depth and motion vectors.
	const uint64_t keys[] = {0x100000023, 0x200000000, 0x200000C40, 0x200000400 | 0x80, 0x200000800 | 0x100,
							 0x200000013 | 0x180, 0x200000200, 0x300000001};
	// Each key becomes the low word of a variant; the high word, which holds the defines named by
	// rules, stays 0.
	for (const uint64_t low : keys)
		EXPECT_EQ(test::CompileShaderVariant(BT::kProcMeshShaderFile, source, {low, 0}, defines), "");
}

// A realm of flat terrain at 1000, classes "Mesh", "Text", a label that is
// both and a plain crate, and the procedural-mesh script functions.
class ProcMeshScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		for (const char* name : {"Mesh", "Text", "Crate"})
			Class(ScriptClass(name))->m_classFlags |= VEX::cfCodeRenderable;
		// Label descends from both Text and Mesh, which lets the factory test see which of the two
		// is tried first.
		Class(ScriptClass("Label", "{__ancestors = {Text = true, Mesh = true}}"))->m_classFlags |=
			VEX::cfCodeRenderable;
		for (const char* name : {"m", "label", "crate", "s", "u", "rules"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "m = Place('Mesh', 0, 1000, 1000, 0) label = Place('Label', 0, 2000, 1000, 0) "
								 "crate = Place('Crate', 0, 3000, 1000, 0)"),
				  "");
		VEX::g_GameSession = &m_session;
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		m_realm.m_terrain->SetSize(65, 65, 0);
		// One step of the raw height is two units, so 500 gives the ground height of 1000 that the
		// vertex test expects.
		std::fill_n(m_realm.m_terrain->m_heights, 65 * 65, uint16_t(500));
		VEX::g_Realm = &m_realm;
	}
	void TearDown() override
	{
		// The globals point at members of this fixture and must be emptied before those go away.
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		BT::ResetProcMeshResources();
		// Puts back the callbacks copied when the fixture was constructed, since a test may have
		// replaced them.
		BT::g_ProcMeshRasterizers = m_rasterizers;
		ObjectScriptTest::TearDown();
	}

	// The vertices of the pstr in a global.
	std::vector<ProcMeshVertex> Stream(const char* global)
	{
		lua_getglobal(L, global);
		const VEX::LuaPStr* pstr = VEX::lua_topstr(L, -1);
		// The string stays valid after the pop because the global still refers to it.
		lua_pop(L, 1);
		std::vector<ProcMeshVertex> vertices;
		if (!pstr)
			return vertices;
		// The division drops an incomplete vertex at the end of the stream.
		vertices.resize(size_t(pstr->m_nLength) / sizeof(ProcMeshVertex));
		if (!vertices.empty())
			std::memcpy(vertices.data(), pstr->m_pData, vertices.size() * sizeof(ProcMeshVertex));
		return vertices;
	}
	// Returns a reference into the object itself, so writes through it change its slots without
	// updating the checksum.
	VEX::ComponentCustomData& Slots(const char* global) { return *Obj(global)->GetComponentCustomData(); }

	VEX::GameSession m_session;
	VEX::Realm m_realm;
	BT::ProcMeshRasterizers m_rasterizers = BT::g_ProcMeshRasterizers;
};

TEST_F(ProcMeshScriptTest, AppendVertexTakesTerrainHeightAndTheLastVertexDefaults)
{
	constexpr char kName[] = "BT::lua_PStrAppendVertexToStream: ";
	// The rows run in order on the same stream, each with the report it must cause; an empty one
	// means no report.
	RunCases({
		{"s = pstr() check(s:AppendVertex(1000, 2000) == s)", ""},
		{"s:AppendVertex(1500, 2500, 7, 0x80FF0000, 3, 4, point(0, 4096, 0)) s:AppendVertex(1, 2, nil)", ""},
		// Invalid optional arguments keep the defaults without a report.
		{"s:AppendVertex(point(5, 6, 9), 'red', 70000, -1)", ""},
		{"check(s:AppendVertex(-2147483648, 0) == s)", (std::string(kName) + "pos.IsValid()").c_str()},
		{"s:AppendVertex(1)", (std::string(kName) + "Invalid Number of Arguments").c_str()},
		{"local a, b = s:GetMaxTexCoords() check(a == 3 and b == 4)", ""},
	});
	const std::vector<ProcMeshVertex> v = Stream("s");
	// Rows one and three append one vertex each and row two appends two. The calls that report an
	// error append nothing.
	ASSERT_EQ(v.size(), 4u);
	EXPECT_EQ(v[0].z, 1000);
	EXPECT_EQ(v[0].color, 0xFFFFFFFFu);
	EXPECT_EQ(v[0].nz, 4096);
	EXPECT_EQ(v[1].z, 7);
	// Colour, texture coordinates and normal carry over from the vertex before when they are left
	// out or invalid. Both vertices therefore repeat those of v[1].
	for (const ProcMeshVertex& repeated : {v[2], v[3]}) {
		EXPECT_EQ(repeated.color, 0x80FF0000u);
		EXPECT_EQ(repeated.u, 3);
		EXPECT_EQ(repeated.v, 4);
		EXPECT_EQ(repeated.ny, 4096);
	}
	// Height does not carry over: a nil z asks the terrain again and gives 1000, not the 7 of
	// v[1]. The z of a point is used as it is, hence the 9 below.
	EXPECT_EQ(v[2].z, 1000);
	EXPECT_EQ(v[3].z, 9);

	// Without a realm there is no terrain to ask, so a vertex without z is reported and the stream
	// keeps its four vertices.
	VEX::g_Realm = nullptr;
	RunCases({{"s:AppendVertex(1, 2)", (std::string(kName) + "VEX::GetGameTerrain()").c_str()}});
	EXPECT_EQ(Stream("s").size(), 4u);
}

TEST_F(ProcMeshScriptTest, StreamHelpersBuildNormalsSpheresAndConvertTheOldFormat)
{
	RunCases({
		{"s = pstr() s:AppendVertex(0, 0, 0) s:AppendVertex(1000, 0, 0) s:AppendVertex(0, 1000, 0) "
		 "s:AppendVertex(5, 5, 5, 0, 0, 0, point(1, 2, 3)) s:GenerateNormals()",
		 ""},
		{"u = CreateSphereVertices()", ""},
		{"s:GenerateNormals(1)", "BT::lua_PStrGenerateVertexStreamNormals: Invalid Number of Arguments"},
	});
	const std::vector<ProcMeshVertex> v = Stream("s");
	// The normal is the plain cross product of the edges, not brought to unit length: (1000, 0, 0)
	// x (0, 1000, 0) = (0, 0, 1000000).
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ((std::vector<int32_t>{v[size_t(i)].nx, v[size_t(i)].ny, v[size_t(i)].nz}),
				  (std::vector<int32_t>{0, 0, 1000000}));
	// The fourth vertex belongs to no whole triangle and keeps the normal it was given.
	EXPECT_EQ((std::vector<int32_t>{v[3].nx, v[3].ny, v[3].nz}), (std::vector<int32_t>{1, 2, 3}));

	// The small sphere: 5 bands of 8 segments, latitude and meridian pairs
	// both ways.
	const std::vector<ProcMeshVertex> sphere = Stream("u");
	// Each segment adds 8 vertices: two lines of two ends, each drawn in both directions. That
	// makes 5 * 8 * 8 = 320.
	EXPECT_EQ(sphere.size(), 5u * 8u * 8u);
	for (const ProcMeshVertex& vertex : sphere) {
		EXPECT_EQ(vertex.color, 0xFFFE7F9Cu);
		EXPECT_LE(std::abs(vertex.x), 1000);
		EXPECT_LE(std::abs(vertex.z), 1000);
	}

	// 100 and 101 bytes of the 20-byte format give five 32-byte vertices.
	for (int bytes : {100, 101}) {
		// Every byte is 1, so each 32-bit field reads 0x01010101. 101 / 20 leaves one byte over,
		// which is dropped, and as colours are indexed from 0, index 5 is already past the end.
		const std::string code = "s = pstr(string.rep('\\1', " + std::to_string(bytes) +
								 ")) _SetCustomData(m, 0, s) ProceduralMeshConvertVertexFormat(m) "
								 "check(ProceduralMeshGetVertexColor(m, 4) == 0x01010101) "
								 "check(ProceduralMeshGetVertexColor(m, 5) == nil)";
		RunCases({{code.c_str(), ""}});
		const std::vector<ProcMeshVertex> converted = Stream("s");
		ASSERT_EQ(converted.size(), 5u);
		// The old format has no normal, so the conversion fills in one that points up.
		EXPECT_EQ(converted[4].nz, 4096);
		EXPECT_EQ(converted[4].x, 0x01010101);
	}
}

TEST_F(ProcMeshScriptTest, UniformsAppendTheirTypesAndRefuseBadOnes)
{
	// The optional last number is a divisor: 1 / 4 is stored as 0.25 and point(3, 4) with 2 as 1.5
	// and 2. A point without a divisor is stored as integers.
	RunCases({
		{"u = pstr() u:AppendUniform('float', 1, 4) u:AppendUniform('integer', -2) u:AppendUniform('color', "
		 "0xFF00FF00) u:AppendUniform('point2', point(3, 4), 2) u:AppendUniform('point3', point(5, 6, 7))",
		 ""},
		{"check(u:AppendUniform('vector', 1) == u)", "Bad type"},
		{"check(u:AppendUniform('padding', -1) == nil)", "BT::lua_PStrAppendUniform: padding must not be negative"},
		{"u:AppendUniform('float', 1)", "BT::lua_PStrAppendUniform: Invalid Number of Arguments"},
	});
	lua_getglobal(L, "u");
	const VEX::LuaPStr* pstr = VEX::lua_topstr(L, -1);
	lua_pop(L, 1);
	// One float, one integer, one colour, two values of point2 and three of point3 make 8 values
	// of 4 bytes. The refused calls added nothing.
	ASSERT_EQ(pstr->m_nLength, 4 * 8);
	float f[3];
	int32_t i[5];
	// The values lie end to end: the float at byte 0, integer and colour at 4, point2 at 12 and
	// point3 at 20. Copying them out avoids reading the bytes through a pointer of another type.
	std::memcpy(&f[0], pstr->m_pData, 4);
	std::memcpy(&i[0], pstr->m_pData + 4, 8);
	std::memcpy(&f[1], pstr->m_pData + 12, 8);
	std::memcpy(&i[2], pstr->m_pData + 20, 12);
	EXPECT_EQ(f[0], 0.25f);
	EXPECT_EQ(i[0], -2);
	EXPECT_EQ(uint32_t(i[1]), 0xFF00FF00u);
	EXPECT_EQ(f[1], 1.5f);
	EXPECT_EQ(f[2], 2.0f);
	EXPECT_EQ(i[2], 5);
	EXPECT_EQ(i[4], 7);
}

TEST_F(ProcMeshScriptTest, RulesSetTheirKeysAndShareDefineBits)
{
	RunCases({
		{"rules = {{shaderid = 'RuleA.fx', defines = {'SHARED_A', 'ONLY_B'}}, "
		 "{shaderid = 'RuleB.fx', defines = {'SHARED_A'}, pass_type = 1, topology = 2.7, cull_mode = 1, "
		 "blend_mode = 3, depth_test = 'runtime'}} RegisterProceduralMeshRules(rules)",
		 ""},
		{"check(rules[2].ref_id == rules[1].ref_id + 1)", ""},
		{"RegisterProceduralMeshRules({{defines = {{}}}})", "Expected string"},
		{"RegisterProceduralMeshRules({1})", "Expected table"},
	});
	lua_getglobal(L, "rules");
	lua_rawgeti(L, -1, 1);
	lua_getfield(L, -1, "ref_id");
	// Registration writes a ref_id into each rule table, and rules of one call get consecutive
	// numbers, so the first is enough to reach them all.
	const int32_t first = int32_t(lua_tointeger(L, -1));
	lua_pop(L, 3);
	BT::ProcMeshRule a, b;
	ASSERT_TRUE(BT::GetProcMeshRule(first, a));
	ASSERT_TRUE(BT::GetProcMeshRule(first + 1, b));
	// A rule that names no pass type gets pass 2, the forward pass, and zeros for the other
	// states.
	EXPECT_EQ(a.keyLow, uint64_t(2) << 32);
	// Pass 1 goes to bit 32, blend mode 3 to 3 << 10 = 0xC00, cull mode 1 to 1 << 5 = 0x20, and
	// the topology 2.7 is cut to 2, giving 2 << 7 = 0x100.
	EXPECT_EQ(b.keyLow, (uint64_t(1) << 32) | 0xC00 | 0x20 | 0x100);
	EXPECT_EQ(b.depthTestMode, 2);
	EXPECT_EQ(__builtin_popcountll(a.keyHigh), 2);
	EXPECT_EQ(__builtin_popcountll(b.keyHigh), 1);
	// SHARED_A has the same bit in both rules, so the single bit of b is contained in a.
	EXPECT_EQ(a.keyHigh & b.keyHigh, b.keyHigh);
	// A rule's define reaches the shaders under its bit.
	EXPECT_NE(CodeDefineText(0, b.keyHigh).find("|SHARED_A"), std::string::npos);

	// Room for 32 distinct names in all: fill it, then one more is refused
	// and registers nothing.
	std::string fill = "RegisterProceduralMeshRules({{defines = {";
	// The names registered above already take some of the 32 places, so these 32 new ones cannot
	// all fit.
	for (int i = 0; i < 32; ++i)
		fill += "'FILL_" + std::to_string(i) + "',";
	fill += "}}})";
	size_t rulesBefore = 0;
	{
		// The guard ends with this block, so the lock is not held while the script below registers
		// its rules.
		std::lock_guard guard(BT::ProcMeshRulesLock);
		rulesBefore = BT::ProcMeshRules.size();
	}
	RunCases({{fill.c_str(), "RegisterProceduralMeshRules: more than 32 distinct defines"}});
	std::lock_guard guard(BT::ProcMeshRulesLock);
	EXPECT_EQ(BT::ProcMeshRules.size(), rulesBefore);
}

TEST_F(ProcMeshScriptTest, FactoryMakesTextLabelsFirstThenMeshes)
{
	// Static, so that the lambda below can count without capturing anything.
	static int s_textMade = 0;
	BT::g_CreateTextRenderObj = [](VEX::GameObject*) -> BT::CodeRenderObj* { return ++s_textMade, nullptr; };
	// The label is a mesh as well, yet the null from the text maker is returned as it is; the
	// factory does not go on to make a mesh.
	EXPECT_EQ(BT::CreateCodeRenderObj(Obj("label")), nullptr);
	EXPECT_EQ(s_textMade, 1);
	// The crate's class has the code-renderable flag but is neither Text nor Mesh, so the flag
	// alone makes no object.
	EXPECT_EQ(BT::CreateCodeRenderObj(Obj("crate")), nullptr);
	BT::RenderObj* mesh = BT::CreateCodeRenderObj(Obj("m"));
	EXPECT_NE(dynamic_cast<BT::MeshCR*>(mesh), nullptr);
	EXPECT_EQ(mesh->m_renderFlags & 0xF, 0x4u);
	// The factory hands its reference to the caller, who has to release it.
	mesh->Release();
	BT::g_CreateTextRenderObj = nullptr;
}

TEST_F(ProcMeshScriptTest, ChecksumCommitsSlotsThatTheApplyTakesFromItsSnapshot)
{
	RunCases({
		{"s = pstr() s:AppendVertex(-1000, 0, 0, 0x80112233) s:AppendVertex(3000, 0, 0) "
		 "u = pstr() u:AppendUniform('integer', 42) "
		 "_SetCustomData(m, 0, s) _SetCustomData(m, 1, 0x80000000 | 7) _SetCustomData(m, 4, u) "
		 "CodeRenderableWriteChecksum(m)",
		 ""},
		{"CodeRenderableWriteChecksum()", "BT::lua_CRWriteChecksum: Invalid Number of Arguments"},
	});
	VEX::ComponentCustomData& slots = Slots("m");
	const uint32_t key[2] = {slots.m_dwCustom[1], slots.m_dwCustom[4]};
	// The checksum in slot 14 covers slots 1 and 4 as eight bytes in that order, so another order
	// or seed would no longer match what the script function writes.
	EXPECT_EQ(slots.m_dwCustom[14], XXH32(key, 8, 0x12345678));
	EXPECT_TRUE(slots.m_kinds & 0x8000);

	BT::MeshCR mesh(Obj("m"));
	// A script that grows its stream after the checksum is not seen.
	RunCases({{"s:AppendVertex(0, 0, 0)", ""}});
	// The result tells whether the bounds changed, not whether anything was applied.
	EXPECT_TRUE(mesh.ApplyCustomData(slots, 0, 0xFFFE));
	// Slot 1 holds two things: the top bit asks for the depth test and the rest is the rule, so
	// 0x80000000 | 7 gives rule 7 with the test on.
	EXPECT_EQ(mesh.m_ruleIndex, 7);
	EXPECT_TRUE(mesh.m_depthTested);
	ASSERT_EQ(mesh.UniformCount(), 1u);
	EXPECT_EQ(mesh.Uniforms()[0], 42u);
	// Vertices from x = -1 to 3 m at heights 0: centre (1, 0, 0), radius 2.
	EXPECT_FLOAT_EQ(mesh.m_boundingSphere[0], 1.0f);
	EXPECT_FLOAT_EQ(mesh.m_boundingSphere[3], 2.0f);
	EXPECT_FALSE(mesh.ApplyCustomData(slots, 0, 0xFFFE)) << "unchanged bounds";

	// A rule slot written without a new checksum changes nothing.
	slots.m_dwCustom[1] = 9;
	// The stored checksum still belongs to the old slot value, so the apply takes nothing and rule
	// 7 stays.
	EXPECT_FALSE(mesh.ApplyCustomData(slots, 0, 0xFFFE));
	EXPECT_EQ(mesh.m_ruleIndex, 7);

	// Turning world space on alone reports changed bounds.
	RunCases({{"_SetCustomData(m, 1, 7) _SetCustomData(m, 3, const.mfWorldSpace) CodeRenderableWriteChecksum(m)", ""}});
	// The stream is the same as before, but the world-space flag changes where its vertices lie,
	// so the bounds count as changed.
	EXPECT_TRUE(mesh.ApplyCustomData(slots, 0, 0xFFFE));
	EXPECT_EQ(mesh.m_meshFlags, BT::mfWorldSpace);
	// The slot was rewritten as a plain 7, without the top bit, which turns the depth test off
	// again.
	EXPECT_FALSE(mesh.m_depthTested);
}

TEST_F(ProcMeshScriptTest, RebuildChoosesPassAndQueueAndViewsSkipWhatTheyMustNot)
{
	RunCases({{"rules = {{shaderid = 'Q.fx', pass_type = 3}, {shaderid = 'Q.fx', pass_type = 1}, "
			   "{shaderid = 'Q.fx', pass_type = 2, blend_mode = 1}, {shaderid = 'Q.fx', pass_type = 2}} "
			   "RegisterProceduralMeshRules(rules)",
			   ""}});
	lua_getglobal(L, "rules");
	lua_rawgeti(L, -1, 1);
	lua_getfield(L, -1, "ref_id");
	const int32_t first = int32_t(lua_tointeger(L, -1));
	lua_pop(L, 3);

	BT::MeshCR mesh(Obj("m"));
	// Set by hand because this test goes round the custom data; it keeps the warning checked
	// further down out of the queue cases.
	mesh.m_depthTested = true;
	const struct {
		int32_t rule;
		int32_t queue;
	} cases[] = {
		{first, -1}, // depth only: never queued
		{first + 1, BT::TMainScene::kDeferredQueue},
		{first + 2, BT::TMainScene::kPostLightingQueue},     // blended: no depth write
		{first + 3, BT::TMainScene::kPostLightingCodeQueue}, // depth written
		{first + 100, -1},                                   // no such rule
	};
	for (const auto& c : cases) {
		mesh.m_ruleIndex = c.rule;
		// The queue is chosen during the rebuild, so a new rule index has no effect before it.
		mesh.RebuildRenderOps();
		EXPECT_EQ(mesh.TargetQueue(), c.queue) << c.rule - first;
	}
	// Into the G-buffer without the depth test the scene covers it: said
	// once, however often.
	{
		test::LogCapture log;
		mesh.m_depthTested = false;
		mesh.m_ruleIndex = first + 1;
		mesh.RebuildRenderOps();
		// The second rebuild meets the same condition and must stay silent.
		mesh.RebuildRenderOps();
		const std::string said = log.Take();
		const std::string warning = "drawn into the G-buffer without the depth test";
		const size_t at = said.find(warning);
		EXPECT_NE(at, std::string::npos) << said;
		// Searches on from just behind the first hit, so any repeat of the warning is found.
		EXPECT_EQ(said.find(warning, at + 1), std::string::npos) << said;
		mesh.m_depthTested = true;
	}

	BT::TMainScene main;
	main.flags = BT::kSceneMain;
	BT::TSceneDescr other;
	// Gives the mesh a vertex buffer and an opaque colour, so that each check below turns on the
	// one thing it changes.
	mesh.m_vertexBuffer = new BT::GFXResource(BT::GFXResourceDesc{});
	mesh.m_color = 0xFF000000;
	EXPECT_FALSE(mesh.SkipInView(main));
	// A scene without the main flag does not show the mesh.
	EXPECT_TRUE(mesh.SkipInView(other));
	const int32_t saved = int32_t(BT::RenderCodeRenderables.m_value);
	BT::RenderCodeRenderables.m_value = 0;
	EXPECT_TRUE(mesh.SkipInView(main));
	// The option is global and put back by hand. The check before it is an EXPECT, so this line is
	// reached even when that fails.
	BT::RenderCodeRenderables.m_value = saved;
	// With an alpha of 0 the mesh would be invisible, so it is skipped whatever its other channels
	// hold.
	mesh.m_color = 0x00FFFFFF;
	EXPECT_TRUE(mesh.SkipInView(main));
}

TEST(ProcMeshVertices, ConvertToTheGPULayoutAndDrawEveryWholeVertex)
{
	const ProcMeshVertex in[2] = {{1500, -2000, BT::kProcMeshNoZ, 0xAA112233, 7, 9, 0, 0, 0},
								  {0, 0, 250, 0x01020304, 0, 0, 0, 3000, 4000}};
	BT::ProcMeshGPUVertex out[2];
	BT::ConvertProcMeshVertices(in, out, 2);
	EXPECT_FLOAT_EQ(out[0].position[0], 1.5f);
	EXPECT_FLOAT_EQ(out[0].position[1], -2.0f);
	// The marker for a missing height becomes 0, not a huge coordinate; other positions are
	// divided by 1000, so 1500 gives 1.5.
	EXPECT_EQ(out[0].position[2], 0.0f);
	// Red and blue change places while alpha and green stay: 0xAA112233 becomes 0xAA332211.
	EXPECT_EQ(out[0].color, 0xAA332211u);
	EXPECT_EQ(out[0].normal[2], 1.0f) << "a zero normal points up";
	EXPECT_EQ(out[0].u, 7);
	// Normals are brought to unit length: (0, 3000, 4000) has length 5000, giving 0.6 and 0.8.
	EXPECT_FLOAT_EQ(out[1].normal[1], 0.6f);
	EXPECT_FLOAT_EQ(out[1].normal[2], 0.8f);

	BT::MeshCR mesh(nullptr);
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceBuffer);
	// Room for seven vertices of 32 bytes. Seven makes neither whole triangles nor whole lines,
	// which shows that the count is not rounded down to them.
	desc.m_extent[0] = 7 * 32;
	mesh.m_vertexBuffer = new BT::GFXResource(desc);
	BT::DrawGeometry geometry;
	mesh.GetGeometry(geometry);
	EXPECT_EQ(geometry.vertexCount, 7u);
	EXPECT_EQ(geometry.vertexStrides[0], 32u);
}

TEST_F(ProcMeshScriptTest, ResourceBindsShareKeysAndReleasesWaitForTheirTextures)
{
	static std::vector<BT::ProcMeshTextureDelivery> s_deliveries;
	// Static data outlives the test, so deliveries of an earlier run in the same process are
	// dropped first.
	s_deliveries.clear();
	BT::g_ProcMeshRasterizers.rasterizeText = [](int32_t, const std::string&, int32_t, int32_t, uint32_t, int32_t,
												 int32_t, int32_t, BT::ProcMeshTextureDelivery deliver) {
		// The callback is kept instead of called, so the test decides when the texture arrives.
		s_deliveries.push_back(std::move(deliver));
	};
	// Binding the same text twice gives one slot, numbered from 1, which is not ready before its
	// texture comes. A second release of it is refused. Empty text binds nothing, and the
	// remaining rows fail with a report.
	RunCases({
		{"slot = ProceduralMeshBindResource('text', 'A', 0) check(ProceduralMeshBindResource('text', 'A', 0) == slot)",
		 ""},
		{"check(slot == 1 and not ProceduralMeshCheckResource(slot))", ""},
		{"check(ProceduralMeshReleaseResource(slot)) check(not ProceduralMeshReleaseResource(slot))", ""},
		{"check(ProceduralMeshBindResource('text', '') == nil)", ""},
		{"ProceduralMeshBindResource('texture', 'Textures/x.dds', nil, 0, 0)", "Bad dst format"},
		{"ProceduralMeshBindResource('texture', 'NoSuch/none.dds', nil, 0)", "Bad tex"},
		{"ProceduralMeshBindResource('pixels', point(2, 2), 'p', pstr('abc'))", "Bad tex"},
		{"ProceduralMeshBindResource('sound')", "Bad type"},
		{"ProceduralMeshBindResource('texture', 'x', 1, 0)",
		 "BT::lua_ProcMeshBindResource: Expected boolean or nil"},
	});
	Global("slot");
	// Two binds with one key asked for only one rasterisation, and the refused calls for none.
	ASSERT_EQ(s_deliveries.size(), 1u);
	// The release waits while the rasterisation runs.
	BT::ApplyPendingProcMeshBinds();
	// The bind and its release both stay queued: releasing earlier would free a slot whose texture
	// is still to be delivered.
	EXPECT_EQ(BT::ProcMeshPendingBindCount(), 2u);
	s_deliveries[0](new BT::GFXResource(BT::GFXResourceDesc{}));
	// A delivery alone changes no slot; the texture is taken in, and the waiting release carried
	// out, by the next apply.
	BT::ApplyPendingProcMeshBinds();
	EXPECT_EQ(BT::ProcMeshPendingBindCount(), 0u);
	EXPECT_EQ(BT::ProcMeshSlotTexture(1), nullptr) << "the release freed the slot after the texture arrived";
	// The freed slot is taken again.
	RunCases({{"check(ProceduralMeshBindResource('text', 'B', 0) == 1)", ""}});
	// The second delivery belongs to text 'B', which now holds slot 1.
	s_deliveries[1](new BT::GFXResource(BT::GFXResourceDesc{}));
	BT::ApplyPendingProcMeshBinds();
	// Slot 1 is ready after the apply, while 0 is never a valid slot.
	RunCases({{"check(ProceduralMeshCheckResource(1) and not ProceduralMeshCheckResource(0))", ""}});
}

} // namespace

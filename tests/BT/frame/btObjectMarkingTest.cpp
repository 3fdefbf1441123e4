// Object marking: the marking word, the carrier that a marking lands on, the
// default range from the hierarchy box, the styles' parameter block and the
// argument errors of both script functions.
#include <gtest/gtest.h>

#include <cstring>

#include "BT/frame/btExecDelayed.h"
#include "BT/frame/btMeshRenderObj.h"
#include "BT/frame/btObjectMarking.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/shaders/reShaderLib.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using VEX::gofObjectMarking;

TEST(ObjectMarkingWord, HeightsRoundUpInSixtyThirdsOfAMetreAndClamp)
{
	const struct {
		int64_t style, base, height;
		uint32_t word;
	} cases[] = {
		{3, 0, 0, 3},
		{1, 0, 1000, 63 << 4 | 1},
		{1, 0, 1, 1 << 4 | 1},
		{1, 0, 65000, 4095 << 4 | 1},
		{1, 0, 70000, 4095 << 4 | 1},          // 4410 clamped
		{1, 0, -1000, 1},                      // rounded away from zero, then clamped to 0
		{2, 1001, 0, 500u << 16 | 2},          // base in 2 mm, truncated
		{2, 200000, 0, 0xFFFFu << 16 | 2},     // base clamped
		{2, -5, 0, 2},                         // negative base clamped to 0
		{17, 0, INT64_MAX, 4095 << 4 | 1},     // style's low 4 bits; no overflow
	};
	for (const auto& c : cases)
		EXPECT_EQ(BT::MakeObjectMarkingWord(c.style, c.base, c.height), c.word) << c.style << " " << c.height;
}

TEST(ObjectMarkingShader, EveryFeatureTheMarkingEffectKeepsCompiles)
{
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader("ObjectMarking.fx");
	ASSERT_FALSE(source.empty());
	BT::BindMaterialDefines(BT::GetShaderRegistry());
	const BT::ShaderDefine* defines = BT::GetDefaultProgramStates().data();
	const auto bit = [](int n) { return uint64_t(1) << n; };
	// Plain; alpha-tested with animated texture; skinned with two bones;
	// discardable with grass wind; tangent space with static warp.
	const uint64_t keys[] = {0, bit(0) | bit(13) | bit(17), uint64_t(2) << 45, bit(53) | bit(58) | uint64_t(2) << 43,
							 bit(51) | bit(58) | uint64_t(1) << 43};
	for (const uint64_t key : keys)
		EXPECT_EQ(test::CompileShaderVariant("ObjectMarking.fx", source, {key, 0}, defines), "") << std::hex << key;
}

// A unit carrying a weapon (both with Attach and CustomData) and a crate.
class ObjectMarkingTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		const uint32_t components = 1u << VEX::ComponentBit::Attach | 1u << VEX::ComponentBit::CustomData;
		for (const char* name : {"Unit", "Weapon"})
			Class(ScriptClass(name))->m_componentFlags = components;
		for (const char* name : {"u", "w"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "u = Place('Unit', 0, 5000, 5000, 2000) w = Place('Weapon', 0, 5000, 5000, 2000)"),
				  "");
		Attach(Obj("u"), {Obj("w")});
	}
	void TearDown() override
	{
		BT::DropExecDelayed();
		ObjectScriptTest::TearDown();
	}
	uint32_t Word(const char* global) { return Obj(global)->GetComponentCustomData()->m_dwCustom[12]; }
	bool Marked(const char* global) { return Obj(global)->m_gameFlags & gofObjectMarking; }
	// An entity whose state box is the given one, kept for the test.
	VEX::Entity* BoxEntity(const MOR::Box& box)
	{
		const test::Triangle t{{{-100, -100, 0}, {100, -100, 0}, {0, 100, 50}}};
		VEX::Entity* entity = KeepEntity(test::MakeEntity({{2, {t}}}));
		entity->m_states[0].m_box = box;
		return entity;
	}
};

TEST_F(ObjectMarkingTest, MarkingAnAttachedWeaponMarksItsCarrierOnce)
{
	RunCases({{"w:SetObjectMarking(3)", ""}});
	EXPECT_EQ(Word("u"), 3u);
	EXPECT_EQ(Word("w"), 0u);
	EXPECT_TRUE(Marked("u"));
	EXPECT_TRUE(Marked("w"));

	// The same word again leaves the flags alone.
	Obj("w")->ClearGameFlags(gofObjectMarking);
	RunCases({{"u:SetObjectMarking(3)", ""}});
	EXPECT_FALSE(Marked("w"));

	// Four arguments take effect; trailing nils are dropped.
	RunCases({{"u:SetObjectMarking(3, 1000, 1000)", ""}});
	EXPECT_EQ(Word("u"), 500u << 16 | 63u << 4 | 3);
	EXPECT_TRUE(Marked("w"));
	RunCases({{"u:SetObjectMarking(4, 2, nil, nil)", ""}});
	EXPECT_EQ(Word("u"), 1u << 16 | 4);

	RunCases({{"w:SetObjectMarking(-1)", ""}});
	EXPECT_EQ(Word("u"), 0u);
	EXPECT_FALSE(Marked("u"));
	EXPECT_FALSE(Marked("w"));

	// A root-flagged object is marked itself.
	Obj("w")->SetEnumFlags(VEX::efRoot);
	RunCases({{"w:SetObjectMarking(2)", ""}});
	EXPECT_EQ(Word("w"), 2u);
	EXPECT_FALSE(Marked("u"));
}

TEST_F(ObjectMarkingTest, BadCallsReportAndChangeNothing)
{
	RunCases({
		{"g_CObjectFuncs.SetObjectMarking(u)", "VEX::l_SetObjectMarking: Invalid Number of Arguments"},
		{"u:SetObjectMarking(1, 2, 3, 4)", "VEX::l_SetObjectMarking: Invalid Number of Arguments"},
		{"u:SetObjectMarking('x')", "VEX::l_SetObjectMarking: Expected number"},
		{"u:SetObjectMarking(1, {})", "VEX::l_SetObjectMarking: Expected number"},
		{"g_CObjectFuncs.SetObjectMarking(5, 1)", "VEX::l_SetObjectMarking: Expected luaGameObject"},
		{"SetObjectMarkingParams(1, 2, 3, 4)", "BT::l_SetObjectMarkingParams: Invalid Number of Arguments"},
		{"SetObjectMarkingParams(1, 2, 3, 4, {}, 6)", "BT::l_SetObjectMarkingParams: Invalid Number of Arguments"},
		{"SetObjectMarkingParams(1, 'x', 3, 4, {})", "BT::l_SetObjectMarkingParams: Expected number"},
		{"SetObjectMarkingParams(1, 2, 3, 4, 5)", "BT::l_SetObjectMarkingParams: Expected table"},
		{"check(const.MaxObjectMarkingIDs == 16)", ""},
	});
	EXPECT_EQ(Word("u"), 0u);
	EXPECT_FALSE(Marked("u"));
}

TEST_F(ObjectMarkingTest, DefaultRangeSpansTheHierarchyBox)
{
	SetEntity(Obj("u"), BoxEntity({{-100, -100, 0}, {101, 101, 1000}}));
	SetEntity(Obj("w"), BoxEntity({{-100, -100, 0}, {101, 101, 2000}}));
	// Base 2000 mm, height 2000 mm: 126 units; the style bits stay.
	EXPECT_EQ(BT::GetDefaultMarkingRange(0xFFFFFFF5, Obj("u")), 1000u << 16 | 126u << 4 | 5);
	// The mesh objects' hook is this function.
	ASSERT_NE(BT::g_DefaultMarkingRange, nullptr);
	EXPECT_EQ(BT::g_DefaultMarkingRange(5, Obj("u")), 1000u << 16 | 126u << 4 | 5);
	// A box without height marks the whole range; one below 0 starts at 0.
	const MOR::Box noHeight{{0, 0, MOR::nInvalidZ}, {10, 10, MOR::nInvalidZ}};
	EXPECT_EQ(BT::MarkingRangeOfBox(1, noHeight), 0xFFFFu << 16 | 4095u << 4 | 1);
	EXPECT_EQ(BT::MarkingRangeOfBox(1, {{0, 0, -500}, {10, 10, 500}}), 63u << 4 | 1);
}

TEST_F(ObjectMarkingTest, ParamsFillTheNamedStylesAndZeroTheRest)
{
	RunCases({{"SetObjectMarkingParams(300, 700, 2500, 50, {"
			   "[0] = {color = 0x11, interlaced_color = 0x22, rim_light_color = 0x33, scanline_color = 0x44}, "
			   "[5] = {color = 0xFF00FF00, scanline_color = 7.9}, "
			   "[16] = {color = 1}, [-1] = {color = 1}, x = {color = 1}, [7] = 'not a table'})",
			   ""}});
	BT::ObjectMarkingParams expected{};
	expected.blinkPeriod = 1.0f;
	expected.onFraction = 0.3f;
	expected.third = 2500 * 0.001f;
	expected.fourth = 50 * 0.01f;
	const uint32_t first[4] = {0x11, 0x22, 0x33, 0x44};
	std::memcpy(expected.styles[0], first, sizeof first);
	expected.styles[5][0] = 0xFF00FF00;
	expected.styles[5][3] = 7;
	const BT::ObjectMarkingParams got = BT::LastObjectMarkingParams();
	EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
	EXPECT_TRUE(BT::ExecDelayedPending()) << "the upload waits for the next frame";
}

using ObjectMarkingUploadTest = test::FrameDeviceTest;

TEST_F(ObjectMarkingUploadTest, TheBlockIsWrittenWholeIntoTheRenderersBuffer)
{
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceBuffer);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageCBV;
	desc.m_extent[0] = sizeof(BT::ObjectMarkingParams);
	m_engine->m_objectMarkingParams = m_device->CreateResource(desc);
	BT::ObjectMarkingParams params{};
	params.blinkPeriod = 1.5f;
	params.styles[15][3] = 0xDEADBEEF;
	BT::UploadObjectMarkingParams(params, &m_queue);
	const std::vector<uint8_t> bytes = UploadedBytes(m_engine->m_objectMarkingParams.get());
	ASSERT_GE(bytes.size(), sizeof params) << "the staging is rounded up";
	EXPECT_EQ(std::memcmp(bytes.data(), &params, sizeof params), 0);
	m_engine->m_objectMarkingParams.reset();
}

} // namespace

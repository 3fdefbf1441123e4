// Material slots, deposition noise and the network hash from scripts: the
// colorization record added only for values that need it, the stored bytes,
// what counts as a change, and the hash fed only by synchronised objects.
#include <gtest/gtest.h>

#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

constexpr uint32_t kColorizationComponent = 1u << ComponentBit::ColorizationMaterial;

class ObjectMaterialScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		// Has to come before Place, because an object takes over its class's components when it is
		// created.
		Class(ScriptClass("Particle"))->m_componentFlags = 1u << ComponentBit::CustomData;
		for (const char* name : {"a", "b", "p"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000, 0) b = Place('Crate', 0, 2000, 1000, 0) "
								 "p = Place('Particle', 0, 3000, 1000, 0)"),
				  "");
	}
	// Whether the last change marked the visuals, clearing the mark.
	bool TakeDirty(const char* global)
	{
		// Looked up by name on each call: a setter that adds a component moves the object to
		// another record, and a pointer kept from before would be stale.
		GameObject* object = Obj(global);
		const bool dirty = object->m_gameFlags & gofDirtyVisuals;
		// Without this, the mark of an earlier setter would still be there when a later test step
		// expects no change.
		object->ClearGameFlags(gofDirtyVisuals);
		return dirty;
	}
};

TEST_F(ObjectMaterialScriptTest, NeutralValuesAddNoRecordOthersAddTheDefaultOne)
{
	RunCases({
		{"a:SetColor2(0x808080) a:SetRoughness1(0) a:SetMetallic2(0)", ""},
		{"check(a:GetColor2() == 0 and a:GetRoughness1() == 0 and a:GetMetallic2() == 0)", ""},
	});
	EXPECT_EQ(Obj("a")->m_componentMask & kColorizationComponent, 0u);
	RunCases({{"a:SetRoughness1(5)", ""}});
	// The object moved to a record with the component; its table followed.
	ASSERT_NE(Obj("a")->GetComponentColorizationMaterial(), nullptr);
	// One non-neutral roughness creates the whole record, so the untouched slots now read its
	// defaults: 0xFFC8C8C8 (4291348680) for colours, where 0 was read before, and 0 for roughness
	// and metallic.
	RunCases({
		{"check(a:GetRoughness1() == 5 and a:GetRoughness2() == 0 and a:GetMetallic1() == 0)", ""},
		{"check(a:GetColor1() == 0xFFC8C8C8 and a:GetColor2() == 0xFFC8C8C8 and a:GetColor3() == 4291348680)", ""},
		{"b:SetColor1(0xFF0000) check(b:GetColor1() == 4294901760 and b:GetColor2() == 0xFFC8C8C8)", ""},
		// The alpha byte of a colour given is ignored.
		{"b:SetColor3(0x12345678) check(b:GetColor3() == 0xFF345678)", ""},
	});
}

TEST_F(ObjectMaterialScriptTest, BytesAreStoredPlus128ModuloAndChangesMarkTheVisuals)
{
	RunCases({{"a:SetMetallic3(200)", ""}});
	const ComponentColorizationMaterial* material = Obj("a")->GetComponentColorizationMaterial();
	ASSERT_NE(material, nullptr);
	// 200 + 128 = 328, and 328 modulo 256 is 72. Reading takes the 128 off again, which gives -56.
	EXPECT_EQ(material->m_metallic[2], 72);
	EXPECT_TRUE(TakeDirty("a"));
	// 200 is not what byte 72 reads back: setting it again is a change.
	RunCases({{"check(a:GetMetallic3() == -56) a:SetMetallic3(200)", ""}});
	EXPECT_TRUE(TakeDirty("a"));
	// -56 maps to the byte 72 already stored; roughness 0 and colour 0xC8C8C8 are the defaults the
	// record was created with.
	RunCases({{"a:SetMetallic3(-56) a:SetRoughness2(0) a:SetColor1(0xC8C8C8)", ""}});
	EXPECT_FALSE(TakeDirty("a")) << "the stored values again";
	RunCases({{"a:SetRoughness2(-128) check(a:GetRoughness2() == -128)", ""}});
	// Roughness shares the colour array: the fourth byte of colour slot 2 holds Roughness2, and
	// -128 + 128 makes it 0.
	EXPECT_EQ(Obj("a")->GetComponentColorizationMaterial()->m_colors[1][3], 0);
	EXPECT_TRUE(TakeDirty("a"));
}

TEST_F(ObjectMaterialScriptTest, DepositionNoiseKeepsTheOtherByteAndNeedsCustomData)
{
	// These bytes are unsigned and have no offset: 300 modulo 256 is 44, and -1 becomes 255. On a,
	// which has no custom data, the setter is ignored without an error.
	RunCases({
		{"p:SetDepositionNoiseFreq(300) check(p:GetDepositionNoiseFreq() == 44 and p:GetDepositionNoiseGamma() == 0)",
		 ""},
		{"p:SetDepositionNoiseGamma(-1) check(p:GetDepositionNoiseGamma() == 255 and p:GetDepositionNoiseFreq() == 44)",
		 ""},
		{"a:SetDepositionNoiseGamma(7) check(a:GetDepositionNoiseGamma() == 0 and a:GetDepositionNoiseFreq() == 0)", ""},
	});
	EXPECT_EQ(Obj("a")->m_componentMask & (1u << ComponentBit::CustomData), 0u);
	EXPECT_TRUE(TakeDirty("p"));
	// The same byte that -1 left behind, so nothing changes.
	RunCases({{"p:SetDepositionNoiseGamma(255)", ""}});
	EXPECT_FALSE(TakeDirty("p"));
}

TEST_F(ObjectMaterialScriptTest, OnlySynchronisedObjectsFeedTheHashAndReturnTheLastValue)
{
	// Both values outlive the test, so they are saved here and put back at the end. The checks in
	// between are EXPECTs, which let the restore run even when one fails.
	const bool enabled = NetEnableUpdateHash.m_value;
	const int64_t start = NetHashValue.m_value;
	NetEnableUpdateHash.m_value = true;
	// Without gofSyncObject the calls return no value at all; a 5 in place of the object is passed
	// over in the same way, with no error.
	RunCases({
		{"check(select('#', a:NetUpdateHash(1, 2)) == 0 and select('#', a:NetUpdateHashNoStack()) == 0)", ""},
		{"check(select('#', g_CObjectFuncs.NetUpdateHash(5, 6)) == 0)", ""},
	});
	EXPECT_EQ(NetHashValue.m_value, start);
	Obj("a")->SetGameFlags(gofSyncObject);
	// The object itself counts as an argument, so when nothing else is passed it is the last value
	// and comes back.
	RunCases({{"check(a:NetUpdateHash(1, 'x') == 'x' and a:NetUpdateHashNoStack() == a)", ""}});
	EXPECT_NE(NetHashValue.m_value, start);
	NetEnableUpdateHash.m_value = enabled;
	NetHashValue.m_value = start;
}

TEST_F(ObjectMaterialScriptTest, ArgumentErrorsAreReportedWithTheFamilyName)
{
	// The slot digit is missing from the reported names, and a trailing nil counts as an argument.
	// The colour, roughness and metallic setters return one value on failure, the deposition
	// setter none.
	RunCases({
		{"check(select('#', a:SetColor1('x')) == 1)", "VEX::l_SetColor: Expected number"},
		{"check(select('#', a:SetRoughness3(1, nil)) == 1)", "VEX::l_SetRoughness: Invalid Number of Arguments"},
		{"check(select('#', a:SetMetallic1()) == 1)", "VEX::l_SetMetallic: Invalid Number of Arguments"},
		{"check(g_CObjectFuncs.GetColor2({}) == nil)", "VEX::l_GetColor: Expected luaGameObject"},
		{"check(select('#', a:GetRoughness1(1)) == 1)", "VEX::l_GetRoughness: Invalid Number of Arguments"},
		{"check(select('#', a:GetMetallic2(nil)) == 1)", "VEX::l_GetMetallic: Invalid Number of Arguments"},
		{"check(select('#', a:SetDepositionNoiseFreq(true)) == 0)", "VEX::l_SetDepositionNoiseParam: Expected number"},
		{"check(select('#', p:GetDepositionNoiseGamma(1)) == 1)",
		 "VEX::l_GetDepositionNoiseParam: Invalid Number of Arguments"},
	});
	EXPECT_EQ(Obj("a")->m_componentMask & kColorizationComponent, 0u);
}

} // namespace

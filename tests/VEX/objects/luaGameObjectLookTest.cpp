// How objects look and sound from scripts: custom-data slots and the strings
// they pin, the render-look views onto those slots, the colour modifier and
// the extra transform, the object's sound against a fake playing sound, the
// particle queries against fake render objects, and the plane fitted to the
// terrain.
#include <gtest/gtest.h>

#include <mutex>

#include "BT/frame/btRenderObj.h"
#include "BT/particles/btParticles.h"
#include "tests/BT/particles/particleHarness.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "MOR/sound/geSound.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/script/appConsole.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

class ObjectLookScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		// The game clock is shared by the whole process and many tests here set it by hand, so the
		// value found is kept and put back in TearDown.
		m_time = GameTimeScheduler.m_time;
		ScriptClass("Crate");
		// With this flag the object's custom string doubles as its particle name; Crate stays
		// without it as the counterexample.
		Class(ScriptClass("Smoke"))->m_classFlags |= cfParticles;
		for (const char* name : {"a", "b", "c", "fx", "text"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000, 0) b = Place('Crate', 0, 2000, 1000, 0) "
								 "fx = Place('Smoke', 2, 3000, 1000, 0)"),
				  "");
	}
	void TearDown() override
	{
		GameTimeScheduler.m_time = m_time;
		// A test may install links that are a local variable of its body. They are gone by now, so
		// the pointer is dropped before the base fixture tears down.
		SetObjectRenderLinks(nullptr);
		BT::ClearParticleSystemDefs();
		ObjectScriptTest::TearDown();
	}
	// Reads the flag and clears it, so the next call reports only what has changed since this one.
	bool TakeDirty(const char* global)
	{
		GameObject* object = Obj(global);
		const bool dirty = object->m_gameFlags & gofDirtyVisuals;
		object->ClearGameFlags(gofDirtyVisuals);
		return dirty;
	}

private:
	int32_t m_time = 0;
};

// --- Custom data -----------------------------------------------------------------------------

TEST_F(ObjectLookScriptTest, CustomDataSlotsHoldIntegersAndStringsAndRefuseBadSlots)
{
	// Shared by the two refused slots, 15 and -1.
	constexpr char kSlotText[] = "VEX::l_SetCustomData: idx >= 0 && idx < ARRAY_LEN(pCCD->m_dwCustom)";
	// Even the refused write to slot 15 leaves the object with a custom data record, as the second
	// case shows. -1 has all 64 bits set and keeps the low 32, so it reads back as 0xFFFFFFFF. A
	// table is stored as 0, and reading a slot beyond the end gives 0 without an error. A first
	// argument that is no object is ignored silently.
	RunCases({
		{"check(not a:HasCustomData()) _SetCustomData(a, 15, 1)", kSlotText},
		{"check(a:HasCustomData()) _SetCustomData(a, -1, 1)", kSlotText},
		// A slot that is no number is slot 0; 64-bit values keep their low 32 bits.
		{"_SetCustomData(a, 'x', 7) check(_GetCustomData(a, 0) == 7)", ""},
		{"_SetCustomData(a, 1, -1) check(_GetCustomData(a, 1) == 0xFFFFFFFF)", ""},
		{"_SetCustomData(a, 2, 'text') check(_GetCustomData(a, 2) == 'text')", ""},
		{"_SetCustomData(a, 2, 12) check(_GetCustomData(a, 2) == 12)", ""},
		{"_SetCustomData(a, 3, {}) check(_GetCustomData(a, 3) == 0)", ""},
		{"check(_GetCustomData(a, 99) == 0)", ""},
		{"_SetCustomData({}, 1, 5) _SetCustomData(nil, 1, 5)", ""},
		{"_SetCustomData(a, 4, point(1, 2, 3))", "VEX::l_SetCustomData: pstr"},
	});
	// Slot 2 held 'text' before it was given 12. Its bit, 16 + 2 = 18, has to be clear again, or
	// the number would still be marked as something else.
	EXPECT_EQ(Obj("a")->GetComponentCustomData()->m_kinds & (uint64_t(1) << (16 + 2)), 0u);
}

TEST_F(ObjectLookScriptTest, StoredStringsStayReadableAfterTheScriptDropsThemAndTheObjectMoves)
{
	// The text is built at run time, so the script's constants do not keep it alive, and with s
	// and p set to nil only the slot can. The pstr is held by reference: the text appended after
	// storing it shows up in the slot. Collecting twice matters because Lua frees an object with a
	// finalizer only in the cycle after the one that finalized it.
	RunCases({
		{"local s = string.rep('ab', 40) .. tostring(a) _SetCustomData(a, 5, s) s = nil", ""},
		{"local p = pstr('first') _SetCustomData(a, 6, p) p:append('+more') p = nil", ""},
		// Adding a component moves the object to a new record.
		{"a:SetColorizationMaterial(1, 0xFF0000, 0, 0) collectgarbage('collect') collectgarbage('collect')", ""},
		{"check(_GetCustomData(a, 5) == string.rep('ab', 40) .. tostring(a))", ""},
		{"check(_GetCustomData(a, 6) == 'first+more')", ""},
		// Overwriting drops the pin; the slot reads the new value.
		{"_SetCustomData(a, 5, 3) collectgarbage('collect') check(_GetCustomData(a, 5) == 3)", ""},
	});
}

TEST_F(ObjectLookScriptTest, ObjectsWithoutCustomDataAnswerZeroAndTheConsoleSaysWhy)
{
	// Switches the console output on, then flushes and discards what was queued, so that the lines
	// taken after the cases come from those two calls alone.
	ConsoleSetViewSetExists(true);
	LuaConsole.m_value = true; // drains what other tests queued
	ConsoleFlushQueue();
	ConsoleTakePendingLines();
	RunCases({{"check(_GetCustomData(b, 1) == 0) check(_GetCustomString(b) == '')", ""}});
	const std::vector<ConsoleLine> lines = ConsoleTakePendingLines();
	// Switched back before the assertions: a failing ASSERT_EQ leaves the function at once and
	// would keep the console on for later tests.
	LuaConsole.m_value = false;
	ConsoleSetViewSetExists(false);
	// Fatal on purpose, since the next checks index both lines.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].text, "Crate should inherit ComponentCustomData to use GetCustomData");
	EXPECT_EQ(lines[1].text, "Crate should inherit ComponentCustomData to use GetCustomString");
}

TEST_F(ObjectLookScriptTest, CustomStringIsTheParticleNameOfParticleClasses)
{
	// Loaded first because SetParticlesName answers whether the name has a definition. A known
	// name resets slot 0, here from 5 to 0. Calling it without a name answers true and clears the
	// name, while an unknown name answers false. On a Crate the custom string never shows as a
	// particle name, and setting one is refused.
	ASSERT_EQ(test::ReloadParticleSystems(L, "{ { id = 'Sparks', game_time_animated = true } }"), "");
	RunCases({
		{"_SetCustomString(fx, 'Embers') check(fx:GetParticlesName() == 'Embers' and _GetCustomString(fx) == 'Embers')", ""},
		{"_SetCustomString(a, 'Embers') check(a:GetParticlesName() == '')", ""},
		{"_SetCustomData(fx, 0, 5) check(fx:SetParticlesName('Sparks') == true and _GetCustomData(fx, 0) == 0)", ""},
		{"check(fx:SetParticlesName('Unknown') == false and fx:SetParticlesName() == true)", ""},
		{"check(_GetCustomData(fx, 0) == 0 and fx:GetParticlesName() == '')", ""},
		{"check(a:SetParticlesName('Sparks') == false)", ""},
	});
}

// --- Looks -----------------------------------------------------------------------------------

TEST_F(ObjectLookScriptTest, LookPropertiesReadBackAsStored)
{
	// Several values read back changed because their fields are narrow. Sort priority has 3 signed
	// bits, so 4 becomes 4 - 8 = -4; playback order has 2, so 2 becomes -2; speed has 13, so -5000
	// becomes -5000 + 8192 = 3192. Hair parameters take a byte each, lowest first: 300 keeps 44,
	// or 0x2C, giving 0x2C0201. Opacity is clamped to 0..100 instead, and axes are scaled to
	// length 127. The cases build on each other: the scale of 5 set before the record exists is
	// lost, so 10 is read once a type is set.
	RunCases({
		// Without the record the deposition setters do nothing and the getters
		// answer their fallbacks.
		{"a:SetDepositionScale(5) check(a:GetDepositionScale() == 0 and a:GetDepositionFadeStart() == 0)", ""},
		{"check(a:GetDepositionAlphaStart() == 40 and a:GetDepositionAlphaEnd() == 60)", ""},
		{"check(a:GetDepositionAxis() == point(0, 0, 127) and a:GetDepositionType() == '')", ""},
		{"a:SetDepositionType('Snow') check(a:GetDepositionType() == 'Snow' and a:GetDepositionScale() == 10)", ""},
		{"a:SetDepositionScale(5) a:SetDepositionFadeEnd(70) a:SetDepositionAlphaStart(0)", ""},
		{"check(a:GetDepositionScale() == 5 and a:GetDepositionFadeStart() == 40 and a:GetDepositionFadeEnd() == 70)", ""},
		{"check(a:GetDepositionFadeCurve() == 10 and a:GetDepositionAlphaStart() == 0 and a:GetDepositionAlphaEnd() == 60)", ""},
		{"a:SetDepositionAxis(point(0, 0, -100)) check(a:GetDepositionAxis() == point(0, 127, 0))", ""},
		{"a:SetDepositionAxis(point(100, 0, 0)) check(a:GetDepositionAxis() == point(127, 0, 0))", ""},
		{"a:SetDepositionType('None') check(a:GetDepositionType() == '')", ""},
		// Colorization.
		{"check(select('#', a:Getsort_priority()) == 0 and a:GetColorizationPaletteName() == 'Default colors')", ""},
		{"local c, r, m = a:GetColorizationMaterial(2) check(c == 0xFFC8C8C8 and r == 0 and m == 0)", ""},
		{"a:SetColorizationMaterial(2, 0x7F123456, -128, 127) local c, r, m = a:GetColorizationMaterial(2) "
		 "check(c == 0x123456 and r == -128 and m == 127)",
		 ""},
		{"local c = a:GetColorizationMaterial(1) check(c == 0xC8C8C8)", ""},
		{"a:SetColorizationMaterial(4, 0, 0, 0)", "VEX::l_SetColorizationMaterial: index >= 1 && index <= 3"},
		{"a:GetColorizationMaterial(0)", "VEX::l_GetColorizationMaterial: index >= 1 && index <= 3"},
		{"a:Setsort_priority(3) check(a:Getsort_priority() == 3) a:Setsort_priority(4) check(a:Getsort_priority() == -4)", ""},
		{"a:SetColorizationPaletteName('Rust') check(a:GetColorizationPaletteName() == 'Rust')", ""},
		// Frame animation, opacity.
		{"a:SetFrameAnimationPlaybackOrder(2) check(a:GetFrameAnimationPlaybackOrder() == -2)", ""},
		{"a:SetFrameAnimationPackedCurve(-1) check(a:GetFrameAnimationPackedCurve() == 0xFFFFFFFF)", ""},
		{"a:SetFrameAnimationSpeed(-5000) check(a:GetFrameAnimationSpeed() == 3192)", ""},
		{"b:SetFrameAnimationSpeed(500) check(b:GetFrameAnimationSpeed() == 0)", ""},
		{"a:SetOpacity(150) check(a:GetOpacity() == 100) a:SetOpacity(-5) check(a:GetOpacity() == 0)", ""},
		{"a:SetOpacity()", "VEX::l_SetObjOpacity: Invalid Number of Arguments"},
		{"a:SetHairCustomParams({1, 2, 300}) check(_GetCustomData(a, 0) == 0x2C0201)", ""},
	});
}

TEST_F(ObjectLookScriptTest, FrameAnimationSpeedChangesKeepThePhaseRun)
{
	// Setting a type first gives a the record that the speed setter needs; without it the speed
	// would be ignored. InitTextureAnimation then starts the run at 1000.
	GameTimeScheduler.m_time = 1000;
	RunCases({{"a:SetDepositionType('Moss') a:InitTextureAnimation()", ""}});
	GameTimeScheduler.m_time = 1333;
	// 333 ms at speed 1000 run; 1.5 rounds half away from zero.
	RunCases({{"a:SetFrameAnimationSpeed(-3) check(_GetCustomData(a, 4) == 333 and _GetCustomData(a, 3) == 1333)", ""}});
	// 500 ms at speed -3 give -1.5, which rounds to -2, so the phase goes from 333 to 331.
	// Truncating would give 332.
	GameTimeScheduler.m_time = 1833;
	RunCases({{"a:SetFrameAnimationSpeed(1000) check(_GetCustomData(a, 4) == 331)", ""}});
}

TEST_F(ObjectLookScriptTest, ContoursKeepTheOuterFlagWhileAnIdOrTheOccludeBitRemains)
{
	// The cases share one object. Removing an id from an object without custom data does not
	// create the record. Ids 5 and 3 are both kept: 5 is read while it is there, and 3 appears
	// once 5 is removed. The occlude bit survives the removal of the last id.
	RunCases({
		{"a:SetContourOuterID(true, 0)", "VEX::l_SetContourOuterID: contourOuterID > 0"},
		{"a:SetContourOuterID(false, 5) check(not a:HasCustomData())", ""},
		{"a:SetContourOuterID(true, 5) a:SetContourOuterID(true, 3) check(a:GetContourOuterID() == 5)", ""},
		{"a:SetContourOuterID(false, 5) check(a:GetContourOuterID() == 3)", ""},
		{"a:SetContourOuterOcclude(true) a:SetContourOuterID(false, 3) check(a:GetContourOuterOcclude() == 1)", ""},
		{"a:SetContourOuterOcclude(false) check(a:GetContourOuterOcclude() == 0 and a:GetContourOuterID() == 0)", ""},
	});
	// Both ids and the occlude bit are gone by now, and with them the last reason for the flag.
	EXPECT_EQ(Obj("a")->m_gameFlags & gofContourOuter, 0u);
}

TEST_F(ObjectLookScriptTest, SelfIlluminationMarksTheVisualsOnlyWhenItChanges)
{
	// Clears what placing the object may have left, so the first check sees only the setter.
	// Writing the current value back must not mark anything.
	Obj("a")->ClearGameFlags(gofDirtyVisuals);
	RunCases({{"a:SetSIModulation(a:GetSIModulation())", ""}});
	EXPECT_FALSE(TakeDirty("a"));
	// The value is kept in a byte: 300 - 256 = 44.
	RunCases({{"a:SetSIModulation(300) check(a:GetSIModulation() == 44)", ""}});
	EXPECT_TRUE(TakeDirty("a"));
}

// --- Colour modifier and the extra transform --------------------------------------------------

TEST_F(ObjectLookScriptTest, ColourModifierFadesAndReachesTheAttaches)
{
	// -1 is taken as 32 set bits and a 48-bit value comes back whole, while other negative input
	// such as -2 << 40 is refused. The last case starts from 0 at time 10000 and fades for 1000
	// ms.
	GameTimeScheduler.m_time = 10000;
	RunCases({
		{"a:SetColorModifier(-1) check(a:GetColorModifier() == 0xFFFFFFFF)", ""},
		{"a:SetColorModifier(0xFF80FF00FF00) check(a:GetColorModifier() == 0xFF80FF00FF00)", ""},
		{"a:SetColorModifier(-2 << 40)", "Negative numbers are not valid input."},
		{"a:SetColorModifier(0) a:SetColorModifier(0x00FF00FF, 1000)", ""},
	});
	// Halfway, red and blue stand at 127.5 and read as 127, or 0x7F. The top byte reads FF
	// although the target gave it as 00.
	GameTimeScheduler.m_time = 10500;
	RunCases({{"check(a:GetColorModifier() == 0xFF7F007F)", ""}});
	GameTimeScheduler.m_time = 11000;
	RunCases({{"check(a:GetColorModifier() == 0xFFFF00FF)", ""}});

	// A tree of three, each given the Interpolation record (and moved) on the way.
	ASSERT_EQ(test::RunIn(L, "c = Place('Crate', 1, 4000, 1000, 0) text = Place('Crate', 1, 5000, 1000, 0) "
							 "b = Place('Crate', 1, 2000, 1000, 0)"),
			  "");
	// text hangs under c and c under b, so the next case shows whether the change reaches attaches
	// of attaches and not just direct ones. The new b replaces the one from SetUp.
	Attach(Obj("b"), {Obj("c")});
	Attach(Obj("c"), {Obj("text")});
	// The third argument carries the colour down the tree. No time has passed since the call, so
	// both attaches still read the start of the fade, 0x64 in each channel.
	RunCases({{"b:SetColorModifier(0x123456, 100, true) check(c:GetColorModifier() == 0xFF646464 and "
			   "text:GetColorModifier() == 0xFF646464)",
			   ""}});
	// The fade began at 11000 and lasts 100 ms, so here it has just ended for all three objects.
	GameTimeScheduler.m_time = 11100;
	RunCases({{"check(b:GetColorModifier() == 0xFF123456 and c:GetColorModifier() == 0xFF123456 and "
			   "text:GetColorModifier() == 0xFF123456)",
			   ""}});
}

TEST_F(ObjectLookScriptTest, SkewClipPlaneAndSpecialOrientationLiveInTheExtraTransform)
{
	// Mask of the component bit, which is tested before and after the values are set.
	constexpr uint32_t kExtra = 1u << ComponentBit::ExtraTransform;
	RunCases({
		{"a:SetSkew(0, 0) a:SetClipPlane() a:SetSpecialOrientation() check(a:GetSkewX() == 0)", ""},
	});
	EXPECT_EQ(Obj("a")->m_componentMask & kExtra, 0u) << "all-zero values add nothing";
	// 40000 does not fit 16 signed bits, whose maximum is 32767, so it is refused and not cut
	// down. SetSkewY leaves the x skew at -7. Calling SetClipPlane or SetSpecialOrientation
	// without values puts them back to 0.
	RunCases({
		{"a:SetSkewX(40000)", "VEX::l_SetSkewX: Expected 16 bit signed integer"},
		{"a:SetSpecialOrientation(12)", "VEX::l_SetSpecialOrientation: nMode >= 0 && nMode < soEnumCount"},
		{"a:SetSpecialOrientation(const.soFacing, -5) local m, p = a:GetSpecialOrientation() check(m == 3 and p == -5)", ""},
		{"a:SetSkew(-7, 9) a:SetSkewY(10) local x, y = a:GetSkew() check(x == -7 and y == 10 and a:GetSkewY() == 10)", ""},
		{"a:SetClipPlane(-3) check(a:GetClipPlane() == -3) a:SetClipPlane() check(a:GetClipPlane() == 0)", ""},
		{"a:SetSpecialOrientation() local m, p = a:GetSpecialOrientation() check(m == 0 and p == 0)", ""},
		{"check(not a:GetMirrored()) a:SetMirrored(true) check(a:GetMirrored() and a:GetWorldMirrored())", ""},
		{"check(a:GetSatGamma() == 128 and g_CObjectFuncs.GetSatGamma() == 128)", ""},
	});
	EXPECT_NE(Obj("a")->m_componentMask & kExtra, 0u);
	EXPECT_FALSE(geometry.colliderUpdates.empty()) << "skew rebuilds the colliders";
}

// --- Sound -----------------------------------------------------------------------------------

class ObjectSoundScriptTest : public ObjectLookScriptTest {
protected:
	void SetUp() override
	{
		ObjectLookScriptTest::SetUp();
		SoundType type;
		type.m_name = "Ambient";
		type.m_channels = 4;
		type.m_typeVolume = 500; // the voice plays at half the volume
		// The returned pointer is kept because both the bank below and Play need the same type.
		m_type = AddSoundType(type);
		SoundBank bank;
		bank.m_name = "Birds";
		bank.m_type = m_type;
		bank.m_silenceFrequency = 0;
		bank.m_files = {"Sounds/birds.wav"};
		bank.m_frequencies = {1};
		AddSoundBank(bank);
		// The library found is remembered and m_lib takes its place, so the sounds of the test run
		// against the member and TearDown can put the old one back.
		m_previousLib = MOR::GetSoundLib();
		MOR::SetSoundLib(&m_lib);
	}
	void TearDown() override
	{
		// Stopping and freeing both happen while m_lib is still installed. Only then does the
		// earlier library return, and the banks go after the sounds that came from them.
		MOR::StopAllSounds();
		MOR::GetSoundTask().Run(); // frees the stopped sounds
		MOR::SetSoundLib(m_previousLib);
		ClearSoundBanks();
		ObjectLookScriptTest::TearDown();
	}
	// The sound library starts playing the object's sound at volume 1000.
	MOR::Sound& Play(const char* global)
	{
		// StartSound hands the sound back through its first argument and returns null on success.
		MOR::Sound* sound = nullptr;
		EXPECT_EQ(MOR::StartSound(sound, "Sounds/birds.wav", m_type, nullptr, 0, 0, nullptr, 0, 0, 0, nullptr),
				  nullptr);
		// The handle in m_voice ties the object to the playing sound, and later volume and stop
		// calls reach the sound through it. The object needs its sound component already, so
		// SetSound has to run before Play.
		Obj(global)->GetComponentSound()->m_voice = int32_t(sound->m_handle);
		return *sound;
	}

	SoundType* m_type = nullptr;
	MOR::SoundLib m_lib;
	MOR::SoundLib* m_previousLib = nullptr;
};

TEST_F(ObjectSoundScriptTest, SettingASoundNeedsAKnownBankOrType)
{
	// A lone name must be a known bank, and a file name must come with a known type. Both failures
	// answer nil.
	RunCases({
		{"check(a:SetSound('Crickets') == nil)", ""},
		{"check(a:SetSound('x.wav', 'Missing') == nil)", ""},
	});
	// A refused sound must not make the object audible.
	EXPECT_EQ(Obj("a")->m_enumFlags & efAudible, 0u);
	// With a bank the second argument is the volume and GetSound names the bank's file; with a
	// file it is the type and the bank reads nil. The fourth value is nil because nothing is
	// playing yet. An object without a sound returns no values at all.
	RunCases({
		{"check(a:SetSound('Birds', 500) == true)", ""},
		{"local n, bank, t, h = a:GetSound() check(n == 'Sounds/birds.wav' and bank == 'Birds' and t == 'Ambient' and h == nil)", ""},
		{"check(a:SetSound('steps.wav', 'Ambient', 800, 0, true) == true)", ""},
		{"local n, bank, t = a:GetSound() check(n == 'steps.wav' and bank == nil and t == 'Ambient')", ""},
		{"check(select('#', b:GetSound()) == 0 and not b:IsSoundMuted())", ""},
	});
	EXPECT_NE(Obj("a")->m_enumFlags & efAudible, 0u);
	EXPECT_EQ(Obj("a")->GetComponentSound()->m_volume, 800);
}

TEST_F(ObjectSoundScriptTest, VolumeAndMutingReachThePlayingSound)
{
	RunCases({{"a:SetSound('Birds')", ""}});
	MOR::Sound& sound = Play("a");
	// 8000 is clamped to 5000, and the type's 500 of 1000 halves that to 2500.
	RunCases({{"a:SetSoundVolume(8000)", ""}});
	EXPECT_EQ(sound.m_volume, 5000);
	EXPECT_EQ(sound.m_effectiveVolume, 2500);
	// Any negative volume seems to collapse here to -1, which is passed on unscaled: the effective
	// volume is -1 too.
	RunCases({{"a:SetSoundVolume(-7)", ""}});
	EXPECT_EQ(sound.m_volume, -1);
	EXPECT_EQ(sound.m_effectiveVolume, -1);
	// The fade keeps the distance still to go: from -1 to 600 is 601, spread over 200 ms.
	RunCases({{"a:SetSoundVolume(600, 200)", ""}});
	EXPECT_EQ(sound.m_fadeLeft, 601);
	EXPECT_EQ(sound.m_fadeTimeLeft, 200);

	// The 900 set while muted is remembered but not heard. Muting also ends the fade begun above,
	// so no time is left on it.
	RunCases({{"a:SetSoundMute(true) a:SetSoundVolume(900) check(a:IsSoundMuted())", ""}});
	EXPECT_EQ(sound.m_volume, 0);
	EXPECT_EQ(sound.m_effectiveVolume, 0);
	EXPECT_EQ(sound.m_fadeTimeLeft, 0);
	// Unmuting brings back the remembered 900, which the type halves to 450.
	RunCases({{"a:SetSoundMute(false)", ""}});
	EXPECT_EQ(sound.m_volume, 900);
	EXPECT_EQ(sound.m_effectiveVolume, 450);
	RunCases({{"a:SetSoundMute(1)", "VEX::l_SetSoundMute: Expected boolean or nil"}});
}

TEST_F(ObjectSoundScriptTest, StopSoundFadesTheVoiceOutAndKeepsTheMute)
{
	RunCases({{"a:SetSound('Birds') a:SetSoundMute(true)", ""}});
	MOR::Sound& sound = Play("a");
	// Set by hand to make the fade easy to follow: it runs down to -1, so the distance left is -1
	// - 400 = -401.
	sound.m_volume = 400;
	RunCases({{"a:StopSound(300) check(a:IsSoundMuted() and select('#', a:GetSound()) == 4)", ""}});
	EXPECT_EQ(sound.m_fadeLeft, -401);
	EXPECT_EQ(sound.m_fadeTimeLeft, 300);
	// The object lets go of the sound at once, although the voice itself goes on fading for 300
	// ms. The sound's description and the mute stay with the object.
	EXPECT_EQ(Obj("a")->m_enumFlags & efAudible, 0u);
	EXPECT_EQ(Obj("a")->GetComponentSound()->m_voice, 0);
}

// --- Particles and render objects -------------------------------------------------------------

class FakeParticles final : public BT::ParRenderObj {
public:
	FakeParticles() : BT::ParRenderObj(nullptr) {}
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	// Answers whatever the test put into count, so no real particles have to be simulated.
	size_t GetNumParticles() const override { return count; }
	size_t count = 0;
};

// A render object that is not made of particles, so the particle queries must answer 0 for it
// while the frame mark still works.
class FakeMeshRenderObj final : public BT::RenderObj {
public:
	FakeMeshRenderObj() : BT::RenderObj(nullptr) {}
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
};

class FakeLookRenderLinks final : public IObjectRenderLinks {
public:
	void SetRenderObjectOwner(uint32_t, GameObject*) override {}
	BT::RenderObj* GetRenderObj(uint32_t link) override
	{
		// Link 1 is the particles, link 2 the mesh, and any other link has no object. The cast is
		// needed because the two fakes are unrelated pointer types, which the conditional operator
		// cannot bring together by itself.
		return link == 1 ? static_cast<BT::RenderObj*>(&particles) : link == 2 ? &mesh : nullptr;
	}
	FakeParticles particles;
	FakeMeshRenderObj mesh;
};

TEST_F(ObjectLookScriptTest, ParticleQueriesReadTheRenderObjectAndTheDefinition)
{
	FakeLookRenderLinks links;
	// Only this fake gets the particle kind, which is what separates it from the mesh in the
	// queries below.
	links.particles.m_renderFlags = BT::kParRenderObjKind;
	links.particles.m_flags = BT::ParRenderObj::kEmitting;
	links.particles.count = 7;
	links.mesh.m_requestFrame = 42;
	SetObjectRenderLinks(&links);
	// A repeating emitter never ends; one whose stop time follows word 2 ends
	// unless the word reads -1000.
	ASSERT_EQ(test::ReloadParticleSystems(
				  L, "{ { id = 'Forever', vanish = true, { class = 'ParticleEmitter', time_period = 1500 } },"
					 "  { id = 'ByParam', { class = 'ParticleEmitter', time_stop = 'stop' },"
					 "    DynamicParams = function() return { stop = { index = 2, type = 'number', default_value = 0 } } end } }"),
			  "");

	// These cases run before any object has a render object, so b answers 0 and false. ByParam
	// takes its stop time from slot 2: the default of 0 ends it, and writing -1000 there makes the
	// same system eternal for fx alone.
	RunCases({
		{"check(not IsParticleSystemEternal('') and not IsParticleSystemEternal('Nothing'))", ""},
		{"check(IsParticleSystemEternal('Forever') and IsParticleSystemVanishing('Forever'))", ""},
		{"check(GetParticleSystemDuration('Forever') == 1500 and GetParticleSystemDuration(5) == 0)", ""},
		{"check(b:GetFrameMark() == 0 and not b:HasRenderObject() and b:GetNumParticles() == 0)", ""},
		{"fx:SetParticlesName('ByParam') check(not IsParticleSystemEternal(fx))", ""},
		{"_SetCustomData(fx, 2, -1000) check(IsParticleSystemEternal(fx))", ""},
		{"fx:SetImportantParticles(true) fx:SetImportantParticles(false) fx:SetImportantParticles(1, 2)", ""},
	});
	EXPECT_EQ(Obj("fx")->GetComponentCustomData()->m_dwCustom[0] >> 31, 1u) << "the mark cannot be taken back";

	// From here a resolves to the mesh and fx to the particles, through the link numbers that
	// GetRenderObj knows.
	Obj("a")->m_renderObject = 2;
	Obj("fx")->m_renderObject = 1;
	RunCases({
		{"check(a:GetNumParticles() == 0 and not a:HasParticles() and a:GetFrameMark() == 42 and a:HasRenderObject())", ""},
		{"check(fx:GetNumParticles() == 7 and fx:HasParticles())", ""},
		{"fx:StopEmitters() check(fx:GetParticlesName() == '')", ""},
		{"fx:GetFrameMark(1)", "VEX::l_ObjGetFrameMark: Invalid Number of Arguments"},
	});
	// StopEmitters has to reach the render object as well as clear the name.
	EXPECT_EQ(links.particles.m_flags & BT::ParRenderObj::kEmitting, 0u);
	// Unlinks both objects for the last case, and so that neither refers to a fake when links goes
	// out of scope.
	Obj("a")->m_renderObject = 0;
	Obj("fx")->m_renderObject = 0;
	// Without a render object the name is still cleared.
	RunCases({{"fx:SetParticlesName('Forever') fx:StopEmitters() check(fx:GetParticlesName() == '')", ""}});
}

// --- Plane from height -----------------------------------------------------------------------

// A realm of flat terrain at 1000 (stored halved) and a crate entity whose
// collision surface is a 2000 x 2000 square at its feet.
class PlaneFromHeightTest : public ObjectLookScriptTest {
protected:
	void SetUp() override
	{
		ObjectLookScriptTest::SetUp();
		// The globals point at members of the fixture, so they stay valid for the whole test body.
		g_GameSession = &m_session;
		m_realm.m_terrain = std::make_unique<Terrain>();
		m_realm.m_terrain->SetSize(65, 65, 0);
		std::fill_n(m_realm.m_terrain->m_heights, 65 * 65, uint16_t(500));
		g_Realm = &m_realm;
		// The two triangles share the diagonal from (-1000, -1000) to (1000, 1000) and both wind
		// counterclockwise seen from above, so they fill the square once and face up.
		const test::Triangle t1{{{-1000, -1000, 0}, {1000, -1000, 0}, {1000, 1000, 0}}};
		const test::Triangle t2{{{-1000, -1000, 0}, {1000, 1000, 0}, {-1000, 1000, 0}}};
		Entity* entity = KeepEntity(test::MakeEntity({{0, {t1, t2}}}));
		// c stands exactly at ground height, which makes its local distance 0. text is placed
		// without a position, so it is off the map for the IsOnMap case.
		ASSERT_EQ(test::RunIn(L, "c = Place('Crate', 0, 9000, 9000, 1000) text = Place('Crate', 0)"), "");
		SetEntity(Obj("c"), entity);
	}
	void TearDown() override
	{
		// Both globals are cleared before the terrain is freed, so nothing can reach it through
		// g_Realm afterwards.
		g_Realm = nullptr;
		g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		ObjectLookScriptTest::TearDown();
	}

	GameSession m_session;
	Realm m_realm;
};

// The packed plane has the normal's x in bits 0..15 and its y in bits 16..31, with the distance
// starting at bit 32. Flat ground has x = y = 0, so the distance is all that is left. pfhOffset
// and pfhTime each read one more argument after the flags, and a missing or wrong one is an error.
// With an offset of 100 the distance is 1100 * 32767 // 1000 = 36043. An object without an entity,
// such as a, answers nil.
TEST_F(PlaneFromHeightTest, FlatGroundGivesTheUpwardPlaneThroughItsHeight)
{
	// d = trunc(1000 x 32.767) = 32767; the normal (0, 0, 32767) packs as 0.
	RunCases({
		{"check(PlaneFromHeight(c) == 32767 << 32)", ""},
		{"check(PlaneFromHeight(c, const.pfhAbove | const.pfhBelow) == 32767 << 32)", ""},
		{"check(PlaneFromHeight(c, const.pfhBox | const.pfhAbove) == 32767 << 32)", ""},
		{"local p = PlaneFromHeight(c, const.pfhNegative) check(p & 0xFFFFFFFF == 0 and (p >> 62) & 1 == 1)", ""},
		// Locally the ground runs through the origin: d = 0, bit 63 set.
		{"check(PlaneFromHeight(c, const.pfhLocal) == 1 << 63)", ""},
		// 100 up along the normal.
		{"check(PlaneFromHeight(c, const.pfhOffset, 100) == ((1100 * 32767) // 1000) << 32)", ""},
		{"PlaneFromHeight(c, const.pfhOffset)", "VEX::l_PlaneFromHeight: LuaReadValues(L, idx++, nOffset) == 1"},
		{"PlaneFromHeight(c, const.pfhTime, 'x')", "VEX::l_PlaneFromHeight: LuaReadValues(L, idx++, nDelta) == 1"},
		{"PlaneFromHeight(text)", "VEX::l_PlaneFromHeight: pObj->IsOnMap()"},
		{"PlaneFromHeight()", "VEX::l_PlaneFromHeight: Invalid Number of Arguments"},
		{"check(PlaneFromHeight(a) == nil)", ""},
	});
}

// Ground rising 20 per 600 along x: the world normal leans back along -x
// however the object is turned; in the object's frame it turns with it.
TEST_F(PlaneFromHeightTest, SlopedGroundGivesTheSameWorldPlaneForATurnedObject)
{
	// Heights are stored halved, so 10 more per column is a rise of 20, a slope of 1/30. The last
	// column stores 500 + 640 = 1140, well inside 16 bits. Unpack below restores the sign of the
	// two 16-bit parts, and the checks allow 1 either way for rounding. An angle of 5400 is a
	// quarter turn, so the world normal stays at x = -1091 while the local one moves to y = 1091.
	Terrain& terrain = *m_realm.m_terrain;
	for (int32_t row = 0; row < 65; ++row)
		for (int32_t col = 0; col < 65; ++col)
			terrain.m_heights[row * 65 + col] = uint16_t(500 + 10 * col);
	// nx = trunc(-32767 x (1/30) / sqrt(1 + 1/900)) = -1091.
	RunCases({
		{"function Unpack(p) local nx, ny = p & 0xFFFF, (p >> 16) & 0xFFFF "
		 "return nx >= 0x8000 and nx - 0x10000 or nx, ny >= 0x8000 and ny - 0x10000 or ny end",
		 ""},
		{"local nx, ny = Unpack(PlaneFromHeight(c)) check(nx >= -1092 and nx <= -1090 and ny == 0)",
		 ""},
		{"c:SetAngle(5400) local nx, ny = Unpack(PlaneFromHeight(c)) check(nx >= -1092 and nx <= -1090 and ny >= -1 and ny <= 1)",
		 ""},
		{"local nx, ny = Unpack(PlaneFromHeight(c, const.pfhLocal)) check(nx >= -1 and nx <= 1 and ny >= 1090 and ny <= 1092)",
		 ""},
	});
	Global("Unpack");
}

} // namespace

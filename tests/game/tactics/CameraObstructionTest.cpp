// Camera-obstruction targets: the reload, the frame's verdicts handed to the
// fade sets, and the loss of a Top object.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "VEX/world/geViews.h"
#include "game/tactics/CameraObstruction.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/StealthVoxels.h"
#include "tests/game/tactics/fadeTestSupport.h"

namespace {

using test::SlabAt;

// The views with the tactical camera looking at tile (3, 3) from 10 m up and
// 5 m south of it.
class CameraObstructionTest : public test::FadeMapTest {
protected:
	// The base map must exist before objects are made on it, and the view set must be in place
	// before its view gets a placement. The two clears drop targets and fade members that an
	// earlier test may have left in global state.
	void SetUp() override
	{
		FadeMapTest::SetUp();
		// The global points at a member of this fixture from here on, so TearDown has to put the
		// old pointer back before the fixture goes away.
		m_previousViews = std::exchange(VEX::g_ViewSet, &m_views);
		m_views.SetCount(1);
		// Placements are in metres and object positions in units of a millimetre, so 4.2 is tile
		// 3's centre at 4200.
		m_views.View(-1).m_tactical.SetPlacement({4.2f, 4.2f, 0}, {4.2f, -5.0f, 10.0f}, 1.0f, 0);
		VEX::ResetCMT();
		VEX::ClearCCMT();
		// The reload refuses to run without GetBorderAreaLimits and
		// IsContourObjectClassAndEntityCheck. The border box reaches 20000, so objects on tile 14,
		// at 17400, still lie inside it.
		ASSERT_EQ(test::RunIn(L, "function IsCollectionLinkedToRooms() return false end "
						   "function IsContourObjectClassAndEntityCheck() return false end "
						   "function GetBorderAreaLimits() return box(0, 0, 20000, 20000) end "
						   "function IsContourObject() return false end"),
				  "");
		// Members find this object by number: the low 12 bits of their m_collectionWord hold 5,
		// and Collections[5] is its table.
		m_collection = Make("Collection", {SlabAt(12), SlabAt(12), 0}, 0, 0, "c5");
		ASSERT_EQ(test::RunIn(L, "c5.Index = 5 Collections = {[5] = c5}"), "");
	}
	void TearDown() override
	{
		// The mode is a global config variable that the tree top test leaves at 2, so it is reset
		// for the tests that follow.
		VEX::CMT_TreeTopVisibilityMode.m_value = 0;
		VEX::ResetCMT();
		VEX::ClearCCMT();
		test::RunIn(L, "IsCollectionLinkedToRooms, IsContourObjectClassAndEntityCheck, GetBorderAreaLimits = nil "
				 "IsContourObject, Collections, c5, tree, top, plain, ptop, m1, m2, lamp = nil");
		// The views are destroyed while g_ViewSet still points at them; only then does the
		// previous set come back.
		m_views.DestroyViews();
		VEX::g_ViewSet = m_previousViews;
		FadeMapTest::TearDown();
	}

	// A tree top target at pos whose Top object stands at the same place.
	VEX::GameObject* TreeTop(const char* cls, const MOR::Point& pos, const char* name, const char* topName)
	{
		// The link between the two is just the script field Top on the target's table. The
		// function returns the Top object and not the target, because the fade states are read
		// from the Top.
		Make(cls, pos, VEX::efVisible, 0, name);
		VEX::GameObject* top = Make("Thing", pos, VEX::efVisible, 0, topName);
		EXPECT_EQ(test::RunIn(L, (std::string(name) + ".Top = " + topName).c_str()), "");
		return top;
	}
	// Code run here must neither raise an error nor log anything. TakeLines empties the capture,
	// so whatever a direct RunIn logs has to be taken before the next call.
	void Expect(const char* code)
	{
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		EXPECT_EQ(m_log.TakeLines(), "") << code;
	}

	VEX::ViewSet m_views;
	VEX::ViewSet* m_previousViews = nullptr;
	VEX::GameObject* m_collection = nullptr;
	test::LogCapture m_log;
};

// The three variables hold Top objects. Mode 0 goes by distance, mode 1 hides the far tree top as
// well, and mode 2 brings them back. The plain HideTop stays visible in all three modes.
TEST_F(CameraObstructionTest, TreeTopsHideNearTheCameraOrAlwaysByMode)
{
	VEX::GameObject* near = TreeTop("HideTopTree", {SlabAt(3), SlabAt(3), 0}, "tree", "top");
	VEX::GameObject* plainTop = TreeTop("HideTop", {SlabAt(3), SlabAt(3), 0}, "plain", "ptop");
	// Tile 14 is at 17.4 m on both axes, 13.2 m from the looked-at point along each, which is
	// beyond the 10 m limit.
	VEX::GameObject* far = TreeTop("HideTopTree", {SlabAt(14), SlabAt(14), 0}, "tree2", "top2");
	Expect("ReloadCMTTargets() C_CMT_Thread_Func()");
	EXPECT_EQ(VEX::CMTTargetCount(), 3u);
	EXPECT_EQ(VEX::GetCCMTState(near), VEX::cmtFadingOut) << "within 10 m of the camera's middle";
	EXPECT_EQ(VEX::GetCCMTState(far), VEX::cmtVisible);
	EXPECT_EQ(VEX::GetCCMTState(plainTop), VEX::cmtVisible) << "a plain HideTop waits for a sweep hit";

	VEX::CMT_TreeTopVisibilityMode.m_value = 1;
	Expect("C_CMT_Thread_Func()");
	EXPECT_EQ(VEX::GetCCMTState(far), VEX::cmtFadingOut);
	VEX::CMT_TreeTopVisibilityMode.m_value = 2;
	Expect("C_CMT_Thread_Func()");
	// The top was already on its way out, so the new verdict turns it round to fading in instead
	// of jumping to visible.
	EXPECT_EQ(VEX::GetCCMTState(near), VEX::cmtFadingIn);
	EXPECT_EQ(VEX::GetCCMTState(plainTop), VEX::cmtVisible);
	// TearDown's list does not have these two names, so they are cleared here.
	test::RunIn(L, "tree2, top2 = nil");
}

// Members of the plain class "Thing" become targets only through their collection's
// HideFromCamera, and a hit on one member hides them all.
TEST_F(CameraObstructionTest, CollectionsMarkedForHidingHideAsAWhole)
{
	// This member lies under the camera segment, which runs from (4.2, -5, 10) to (4.2, 4.2, 0):
	// at y 3.0 the line is about 1.3 m high.
	VEX::GameObject* m1 = Make("Thing", {SlabAt(3), SlabAt(2), 0}, VEX::efVisible, 0, "m1");
	VEX::GameObject* m2 = Make("Thing", {SlabAt(14), SlabAt(14), 0}, VEX::efVisible, 0, "m2");
	// Only the low 12 bits are replaced by the collection's number; the rest of the word is kept.
	for (VEX::GameObject* m : {m1, m2})
		m->m_collectionWord = (m->m_collectionWord & ~0xFFFu) | 5;
	// Status 2: only HideTop members inside the border box are targets.
	Expect("ReloadCMTTargets() C_CMT_Thread_Func()");
	EXPECT_EQ(VEX::CMTTargetCount(), 0u);
	// Setting the field changes nothing until the next reload, which gathers the targets anew.
	Expect("c5.HideFromCamera = true ReloadCMTTargets() C_CMT_Thread_Func()");
	EXPECT_EQ(VEX::CMTTargetCount(), 2u);
	EXPECT_EQ(VEX::GetCCMTState(m1), VEX::cmtFadingOut) << "on the camera segment";
	EXPECT_EQ(VEX::GetCCMTState(m2), VEX::cmtFadingOut) << "with its collection";
	// With the sweep mode a member near the segment no longer decides.
	Expect("ReloadCMTTargets(1) C_CMT_Thread_Func() C_CMT_Thread_Func()");
	EXPECT_EQ(VEX::CMTSweepModeValue(), 1);
	EXPECT_EQ(VEX::GetCCMTState(m1), VEX::cmtFadingIn);
	// Puts the global sweep mode back to 0, as TearDown does not set it itself.
	Expect("ReloadCMTTargets(0)");
}

TEST_F(CameraObstructionTest, ReloadReportsMissingScriptsAndALostTopReloads)
{
	// The console lines are logged too.
	EXPECT_EQ(test::RunIn(L, "local f = GetBorderAreaLimits GetBorderAreaLimits = nil ReloadCMTTargets() "
					   "GetBorderAreaLimits = f"),
			  "");
	EXPECT_NE(ConsoleText().find("l_ReloadCMTTargets: GetBorderAreaLimits func not found!"), std::string::npos);
	// The first function is back by now, so this report comes from the second one alone.
	EXPECT_EQ(test::RunIn(L, "local f = IsContourObjectClassAndEntityCheck IsContourObjectClassAndEntityCheck = nil "
					   "ReloadCMTTargets() IsContourObjectClassAndEntityCheck = f"),
			  "");
	EXPECT_NE(ConsoleText().find("l_ReloadCMTTargets: IsContourObjectClassAndEntityCheck func not found!"),
			  std::string::npos);
	EXPECT_EQ(VEX::CMTTargetCount(), 0u);
	// Drops the lines of the two failed reloads, or the next Expect would find them and fail.
	m_log.TakeLines();

	VEX::GameObject* top = TreeTop("HideTopTree", {SlabAt(3), SlabAt(3), 0}, "tree", "top");
	Expect("ReloadCMTTargets() C_CMT_Thread_Func()");
	ASSERT_EQ(VEX::CMTTargetCount(), 1u);
	// Losing the Top removes the target at once and marks a reload as pending; the next thread
	// call carries it out. The tree itself still stands, so it is counted again even without a
	// Top.
	top->Destroy(false, L);
	EXPECT_EQ(VEX::CMTTargetCount(), 0u);
	EXPECT_TRUE(VEX::IsCMTReloadPending());
	Expect("C_CMT_Thread_Func()");
	EXPECT_EQ(VEX::CMTTargetCount(), 1u);
	EXPECT_FALSE(VEX::IsCMTReloadPending());
	Expect("C_CMT_Reset()");
	EXPECT_EQ(VEX::CMTTargetCount(), 0u);
}

// Stealth and camera hiding driven from a script, as a turn of the game
// does: lights, grass and a tree top in front of the camera.
TEST_F(CameraObstructionTest, AScriptDrivesStealthAndCameraHiding)
{
	VEX::GameObject* lamp = Make("Light", {SlabAt(3) + 3000, SlabAt(3), 0},
								 VEX::efVisible | VEX::efRoot | VEX::efVsPointLight, 1u << VEX::ComponentBit::CustomData,
								 "lamp");
	VEX::ComponentCustomData* data = lamp->GetComponentCustomData();
	data->m_dwCustom[0] = 255u << 24;
	data->m_dwCustom[4] = 8000;
	data->m_dwCustom[9] = 0x18;
	lamp->m_gameFlags |= VEX::gofSyncObject | VEX::gofDetailClassEssential;
	VEX::GameObject* grass = Make("Grass", {SlabAt(5), SlabAt(3), 0}, VEX::efVisible | VEX::efVsGrass);
	// The grass box covers tile (5, 3) exactly, 6000 to 7200 by 3600 to 4800, so the script's walk
	// should meet one grassy voxel.
	m_boxes.boxes[grass] = {{SlabAt(5) - 600, SlabAt(3) - 600, 0}, {SlabAt(5) + 600, SlabAt(3) + 600, 1500}};
	TreeTop("HideTopTree", {SlabAt(3), SlabAt(3), 0}, "tree", "top");
	// The cache may hold answers from before the lamp and the grass were placed.
	VEX::ClearStealthCache();
	// Each fade step takes 25 off an opacity of 100, so the top is hidden after the fourth step:
	// 75, 50, 25, 0. The limit of 10 keeps the loop from running forever if the state is never
	// reached.
	Expect("check(GetVoxelStealthParams(point(4200, 4200, 0)) == 2) "
		   "local grassy = 0 "
		   "ForEachStealthParamVoxel(box(3000, 3000, 7200, 5400), 1, function(p, flags) "
		   "  grassy = grassy + 1 end) "
		   "check(grassy == 1, grassy) "
		   "ReloadCMTTargets() C_CMT_Thread_Func(lamp) "
		   "local steps = 0 "
		   "while C_CCMT_GetObjCMTState(top) ~= const.cmtHidden and steps < 10 do "
		   "  C_CCMT_Thread_Func(25) steps = steps + 1 end "
		   "check(steps == 4, steps)");
	VEX::ClearStealthCache();
}

} // namespace

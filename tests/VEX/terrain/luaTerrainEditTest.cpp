// Height edits from scripts and the change announcements they make or hold
// back, on the 33 x 33 vertex map, flat at 0.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/world/geRealm.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::Box;
using MOR::nInvalidZ;
using test::TerrainChange;
using test::TerrainChangeRecorder;

// Both corners carry nInvalidZ because the announced boxes are flat; a box with a real z would not
// compare equal.
Box HeightBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0, nInvalidZ}, {x1, y1, nInvalidZ}}; }

class TerrainHeightEdits : public test::TerrainMapTest {
protected:
	// Gives the stored height by reference, past the script functions, row by row with 33 vertices
	// to a row: Vertex(3, 3) is element 3 * 33 + 3 = 102. Stored heights are half of what scripts
	// pass, so 3000 in a script is 1500 here.
	uint16_t& Vertex(int32_t i, int32_t j) { return Ground().m_heights[j * 33 + i]; }
	// The height announcements heard since the last call.
	std::vector<Box> HeardHeights()
	{
		std::vector<Box> boxes;
		// Take hands over the changes of every kind, so those of other kinds and the empty boxes
		// skipped here are gone for later calls too.
		for (const TerrainChange& change : TerrainChangeRecorder::Take())
			if (change.kind == VEX::tcHeight && !change.box.IsEmpty())
				boxes.push_back(change.box);
		return boxes;
	}
	// The rebuild kinds the realm queued since the last call, together (pass
	// edits are held back, so that requests queue); 0 for none.
	int32_t QueuedRebuilds()
	{
		int32_t mask = 0;
		for (const VEX::Realm::RebuildRequest& request : m_realm.m_rebuildQueue)
			mask |= request.m_mask;
		// Emptied so that the next call reports only what was queued after this one.
		m_realm.m_rebuildQueue.clear();
		return mask;
	}
};

TEST_F(TerrainHeightEdits, ChangeHeightShiftsEveryVertexWithinTheStoredRange)
{
	// This vertex sets the limit for the upward shift: 65535 - 65000 leaves room for 535 stored
	// steps, so a request for 1000000 moves the whole map by 535 and returns 1070 in script units.
	Vertex(3, 3) = 65000;
	Ground().m_heightXor->SetValue(1, 1, 7);
	// Each row holds the script call, its results as text and the error it reports. A change of 1
	// or -1 is less than one stored step, so it returns 0 and moves nothing.
	CheckCalls({
		{"terrain.ChangeHeight(1)", "0", ""},
		{"terrain.ChangeHeight(-1)", "0", ""},
		{"terrain.ChangeHeight(1000000)", "1070", ""},
	});
	EXPECT_EQ(Vertex(0, 0), 535);
	EXPECT_EQ(Vertex(3, 3), 65535);
	EXPECT_EQ(Ground().m_heightXor->GetValue(1, 1), 0u) << "the edit is the new unedited height";
	CheckCalls({
		{"terrain.ChangeHeight(-1000000)", "-1070", ""},
		{"terrain.ChangeHeight('x')", "", "VEX::l_TerrainChangeHeight: Expected number"},
		{"terrain.ChangeHeight(1, 2)", "", "VEX::l_TerrainChangeHeight: Invalid Number of Arguments"},
	});
	// The way down is limited by the lowest vertices: they stand at 535, so the shift stops at
	// -535 and returns -1070.
	EXPECT_EQ(Vertex(0, 0), 0);
	EXPECT_TRUE(HeardHeights().empty()) << "the script announces the change itself";
}

TEST_F(TerrainHeightEdits, SetHeightWritesOneVertexOrEveryMatchingVertex)
{
	Ground().m_heightXor->SetValue(0, 0, 5);
	// Vertices are 600 apart and a position is rounded down to one, so x = 599 writes vertex 0 and
	// x = 600 writes vertex 1. The odd height 5001 is stored as 2500. A position off the map is
	// passed over with no error.
	CheckCalls({
		{"terrain.SetHeight(599, 0, 3000)", "", ""},
		{"terrain.SetHeight(600, 0, 4000)", "", ""},
		{"terrain.SetHeight(point(1200, 1200), 5001)", "", ""},
		{"terrain.SetHeight(-1, 5, 100)", "", ""},
	});
	EXPECT_EQ(Vertex(0, 0), 1500);
	EXPECT_EQ(Vertex(1, 0), 2000);
	EXPECT_EQ(Vertex(2, 2), 2500);
	EXPECT_EQ(Ground().m_heightXor->GetValue(0, 0), 0u);
	// Each box reaches 600 to every side of the position given, not of the vertex written, and is
	// clipped to the map: 599 + 600 gives 1199. The call off the map adds no box.
	EXPECT_EQ(HeardHeights(),
			  (std::vector<Box>{HeightBox(0, 0, 1199, 600), HeightBox(0, 0, 1200, 600), HeightBox(600, 600, 1800, 1800)}));

	// The first row writes only the vertices stored as 0. The upper limit is checked before
	// halving: 131071 would halve to 65535, yet it is refused because the scaled maximum is 2 *
	// 65535 = 131070. With unscaled set, the height is compared with the stored range, so 70000 is
	// too much.
	CheckCalls({
		{"terrain.SetHeight{height = 2000, apply_operation = 'invalid', invalid_height = 0}", "true", ""},
		{"terrain.SetHeight{height = 131071}", "false",
		 "VEX::l_SetTerrainHeight: nHeight >= 0 && nHeight <= Terrain::MAX_HEIGHT_SCALED"},
		{"terrain.SetHeight{height = 70000, unscaled = true}", "false",
		 "VEX::l_SetTerrainHeight: nHeight >= 0 && nHeight <= Terrain::MAX_HEIGHT_SCALED"},
		{"terrain.SetHeight{}", "", "VEX::l_SetTerrainHeight: params.Get(\"height\", nHeight)"},
		{"terrain.SetHeight('x')", "", "VEX::l_SetTerrainHeight: Expected table"},
		{"terrain.SetHeight(1, 2)", "", "VEX::l_SetTerrainHeight: Expected point"},
		{"terrain.SetHeight(1, 2, 3, 4)", "", "VEX::l_SetTerrainHeight: Invalid Number of Arguments"},
	});
	EXPECT_EQ(Vertex(0, 0), 1500) << "not stored as 0";
	EXPECT_EQ(Vertex(5, 5), 1000);
	// One box for the whole map comes from the call that succeeded; the refused ones announce
	// nothing.
	EXPECT_EQ(HeardHeights(), std::vector<Box>{HeightBox(0, 0, 19200, 19200)});
	// Unscaled heights are stored as given, 700 and not 350, and with no apply_operation the
	// vertices set earlier are overwritten as well.
	CheckCalls({{"terrain.SetHeight{height = 700, unscaled = true, dont_invalidate = true}", "true", ""}});
	EXPECT_EQ(Vertex(0, 0), 700);
	EXPECT_EQ(Vertex(32, 32), 700);
	EXPECT_TRUE(HeardHeights().empty());
}

TEST_F(TerrainHeightEdits, CircleEditsBlendTowardATargetAndRebuildWhatChanged)
{
	// Holding pass edits back keeps the rebuild requests in the queue, where QueuedRebuilds can
	// read them.
	m_realm.m_passEditsSuspended = 1;
	// The returned box covers the outer radius, 6000 - 1200 to 6000 + 1200, and is empty when no
	// vertex changes. The target holds up to the inner radius and fades to nothing at the outer
	// one. Point (6600, 6600) is about 848 from the centre, outside the disc of 600, so it keeps
	// the 1174 blended in by the edit before. Raising toward 1000 changes nothing on ground
	// already at 4000.
	CheckCalls({
		{"terrain.SetHeightCircle(point(6000, 6000), 600, 1200, 0)", "(0, 0)-(0, 0)", ""}, // already there
		{"terrain.SetHeightCircle(point(6000, 6000), 600, 1200, 2000)", "(4800, 4800)-(7200, 7200)", ""},
		{"terrain.GetHeight(6600, 6000), terrain.GetHeight(7200, 6000)", "2000 0", ""},
		// Equal radii: the disc only.
		{"terrain.SetHeightCircle(point(6000, 6000), 600, 600, 4000)", "(5400, 5400)-(6600, 6600)", ""},
		{"terrain.GetHeight(6600, 6000), terrain.GetHeight(6600, 6600)", "4000 1174", ""},
		{"terrain.SetHeightCircle(point(6000, 6000), 600, 600, 1000, 2)", "(0, 0)-(0, 0)", ""}, // raise only
		{"terrain.SetHeightCircle(point(6000, 6000), 600, 600, 131072)", "nil",
		 "VEX::l_SetTerrainHeightCircle: nHeight >= 0 && nHeight <= Terrain::MAX_HEIGHT_SCALED"},
		{"terrain.SetHeightCircle(point(1, 1), 1, 2)", "",
		 "VEX::l_SetTerrainHeightCircle: Invalid Number of Arguments"},
		{"terrain.SetHeightCircle(point(1, 1), 1, 2, 3, nil)", "", "VEX::l_SetTerrainHeightCircle: Expected number"},
	});
	EXPECT_EQ(QueuedRebuilds(), 0x411);

	// Smoothing moves the disc toward its average; "min" only lowers.
	CheckCalls({
		{"terrain.SmoothHeightCircle(point(6000, 6000), 1200, 'min')", "(4800, 4800)-(7200, 7200)", ""},
		{"terrain.GetHeight(6000, 6000) < 4000, terrain.GetHeight(7200, 6000)", "true 0", ""},
		{"terrain.SmoothHeightCircle(point(6000, 6000), 1200, 'up')", "(4800, 4800)-(7200, 7200)",
		 "Invalid value specified for SmoothTerrainHeightCircle operation - must be 'min' or 'max'."},
		{"terrain.SmoothHeightCircle(point(1, 1))", "",
		 "VEX::l_SmoothTerrainHeightCircle: Invalid Number of Arguments"},
	});
	// The first check emptied the queue, so this mask comes from the smoothing alone. An unknown
	// operation such as 'up' prints its message but still returns the box.
	EXPECT_EQ(QueuedRebuilds(), 0x411);

	// Flattened first, so that the 1000 read back is the change itself and not a sum with earlier
	// edits.
	SetGroundHeight(0);
	CheckCalls({
		{"terrain.ChangeHeightCircle(point(12000, 12000), 600, 1200, 1000)", "", ""},
		{"terrain.GetHeight(12000, 12000)", "1000", ""},
		{"terrain.ChangeHeightCircle(point(1, 1), 1, 2)", "",
		 "VEX::l_ChangeTerrainHeightCircle: Invalid Number of Arguments"},
	});
	// The queue is dropped before the hold is lifted, so no request gathered here is left waiting.
	m_realm.m_rebuildQueue.clear();
	m_realm.m_passEditsSuspended = 0;
}

TEST_F(TerrainHeightEdits, SuspensionBitsHoldAnnouncementsUntilTheLastIsCleared)
{
	// Each number names one bit of a mask. Bits 0, 1 and 2 make 7; clearing 0 and 1 leaves 4, and
	// clearing 5, which was never set, has no effect. The height edit therefore stays unannounced.
	CheckCalls({
		{"terrain.SuspendInvalidation(0)", "", ""},
		{"terrain.SuspendInvalidation(1)", "", ""},
		{"terrain.SuspendInvalidation(2)", "", ""},
		{"terrain.SetHeight(1200, 1200, 3000)", "", ""},
		{"terrain.ResumeInvalidation(0)", "", ""},
		{"terrain.ResumeInvalidation(5)", "", ""},
		{"terrain.ResumeInvalidation(1)", "", ""},
	});
	EXPECT_TRUE(TerrainChangeRecorder::Take().empty());
	CheckCalls({{"terrain.ResumeInvalidation(2)", "", ""}});
	// Clearing the last bit releases the held box, with the same extent an unsuspended edit would
	// announce.
	EXPECT_EQ(HeardHeights(), std::vector<Box>{HeightBox(600, 600, 1800, 1800)});

	CheckCalls({
		{"terrain.SuspendInvalidation()", "", ""},
		{"terrain.InvalidateHeight(box(0, 0, 600, 600))", "", ""},
		{"terrain.ResumeInvalidation(5)", "", ""},
	});
	EXPECT_EQ(Ground().GetSuspendInvalidation(), 2) << "the default bit is 1";
	EXPECT_TRUE(TerrainChangeRecorder::Take().empty());
	CheckCalls({
		{"terrain.ResumeInvalidation(1)", "", ""},
		{"terrain.InvalidateHeight()", "", ""},
		{"terrain.SuspendInvalidation(8)", "nil", "VEX::l_TerrainSuspendInvalidation: n >= 0 && n < 8"},
		{"terrain.ResumeInvalidation(-1)", "nil", "VEX::l_TerrainResumeInvalidation: n >= 0 && n < 8"},
		{"terrain.SuspendInvalidation('x')", "", "VEX::l_TerrainSuspendInvalidation: Expected number"},
	});
	// The held box comes out first, on resuming. The call without a box then covers the whole map
	// and is announced at once, as no bit is set any more.
	EXPECT_EQ(HeardHeights(), (std::vector<Box>{HeightBox(0, 0, 600, 600), HeightBox(0, 0, 19200, 19200)}));

	m_realm.m_passEditsSuspended = 1;
	// A string and a box of zero width are both accepted without an error. The mask below is
	// gathered over all three calls, so it shows which kind was queued but not by which call.
	CheckCalls({
		{"terrain.InvalidateType('x')", "", ""},
		{"terrain.InvalidateType(box(0, 0, 0, 600))", "", ""},
		{"terrain.InvalidateType()", "", ""},
	});
	EXPECT_EQ(QueuedRebuilds(), 0x200);
	m_realm.m_passEditsSuspended = 0;
}

// The frame builds limb targets on its own threads while scripts edit the
// heights and the water: a foot planted meanwhile stands on the ground from
// before the edit or after it, never on half of one. (The ThreadSanitizer
// build reports a writer that leaves out the height lock.)
TEST_F(TerrainHeightEdits, AFootPlantedDuringAnEditStandsOnTheGroundBeforeOrAfterIt)
{
	m_realm.m_passEditsSuspended = 1;
	SetGroundHeight(1000);
	const auto foot = std::make_shared<VEX::IKFootPlantData>();
	// Limb targets are in metres and terrain in thousandths of that, so 6.0 here is 6000 in the
	// point below.
	BT::LimbTargetInput in;
	in.end = {6.0f, 6.0f, -1.0f}; // below the ground: planted on it
	in.up = {0, 0, 1};
	const MOR::Point under{6000, 6000, nInvalidZ};
	// The edits build on one another: the ground under the foot goes to 4000, 3000, 500 and 1500,
	// and is then scaled up from there.
	for (const char* edit : {
			 "terrain.SetHeightCircle(point(6000, 6000), 600, 1800, 4000)",
			 "terrain.SetHeight(6000, 6000, 3000)",
			 "terrain.SetHeight({height = 500})",
			 "terrain.ChangeHeight(1000)",
			 "terrain.ScaleHeight(3, 2)",
		 }) {
		const float before = float(Ground().GetHeight(under)) / 1000.0f;
		float planted = 0;
		// Started before the edit so that the two can overlap in either order. The thread writes
		// planted by reference, so it may be read only after the join.
		std::thread frame([&] {
			BT::LimbTargetOutput out;
			foot->GetLimbTarget(in, out);
			planted = out.position.z;
		});
		const std::string error = test::RunIn(L, edit);
		frame.join();
		EXPECT_EQ(error, "") << edit;
		const float after = float(Ground().GetHeight(under)) / 1000.0f;
		// An edit that left the ground where it was would make the next check meaningless, since
		// before and after would be the same height.
		EXPECT_NE(before, after) << edit;
		// Compared exactly, which works because before and after go through the same division by
		// 1000; a height blended from both states matches neither.
		EXPECT_TRUE(planted == before || planted == after) << edit << ": " << planted;
	}
	// The water edits change the surface the foot's normal is taken from.
	for (const char* edit : {
			 "terrain.MarkWaterArea(box(4800, 4800, 5000, 7200, 7200, 6000), 1)",
			 "terrain.ClearWaterArea(point(4800, 4800), point(7200, 7200))",
			 "terrain.UpdateWaterGridFromObject(point(6000, 6000, 8000), 1)",
			 "terrain.ClearWater()",
		 }) {
		// The limb target is not compared here; the loop checks that each water edit runs without
		// an error while a foot is being planted.
		std::thread frame([&] {
			BT::LimbTargetOutput out;
			foot->GetLimbTarget(in, out);
		});
		EXPECT_EQ(test::RunIn(L, edit), "") << edit;
		frame.join();
	}
	m_realm.m_rebuildQueue.clear();
	m_realm.m_passEditsSuspended = 0;
}

TEST_F(TerrainHeightEdits, WithoutAMapEditsReportAndChangeNothing)
{
	// With no realm there is no terrain to find. ChangeHeight(1) halves to 0 and returns before it
	// looks for one, so it reports nothing, while ChangeHeight(4) gets that far. SetHeight
	// complains of the terrain and not of its string, so the terrain is checked before the
	// arguments.
	VEX::g_Realm = nullptr;
	CheckCalls({
		{"terrain.ChangeHeight(1)", "0", ""},
		{"terrain.ChangeHeight(4)", "0", "VEX::l_TerrainChangeHeight: pTerrain"},
		{"terrain.SetHeight('ignored')", "", "VEX::l_SetTerrainHeight: pTerrain"},
		{"terrain.SetHeightCircle(point(1, 1), 1, 2, 3)", "", "VEX::l_SetTerrainHeightCircle: pTerrain"},
		{"terrain.SmoothHeightCircle(point(1, 1), 600)", "", "VEX::l_SmoothTerrainHeightCircle: pTerrain"},
		{"terrain.ChangeHeightCircle(point(1, 1), 1, 2, 3)", "", "VEX::l_ChangeTerrainHeightCircle: pTerrain"},
		{"terrain.InvalidateHeight()", "", "VEX::l_TerrainInvalidateHeight: terrain"},
		{"terrain.InvalidateType()", "", "VEX::l_TerrainInvalidateType: pRealm"},
		{"terrain.SuspendInvalidation(0)", "nil", "VEX::l_TerrainSuspendInvalidation: GetGameTerrain()"},
	});
	// The global has to point at the fixture's realm again before the test ends, as nothing else
	// in the test puts it back.
	VEX::g_Realm = &m_realm;
}

} // namespace

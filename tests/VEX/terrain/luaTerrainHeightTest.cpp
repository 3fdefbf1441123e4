// The terrain's height and extent queries as scripts call them, on the
// 33 x 33 vertex map (19200 x 19200 world units).
#include <gtest/gtest.h>

#include "VEX/terrain/luaTerrainFuncs.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

// Gives the tests direct access to stored heights. Scripts see twice the stored value, so 100 here
// is 200 in an expected result.
class TerrainHeightQueries : public test::TerrainMapTest {
protected:
	// Vertices lie row by row, 33 to a row. Both indexes must be 0 to 32; nothing checks them.
	void SetVertex(int32_t i, int32_t j, uint16_t value) { Ground().m_heights[j * 33 + i] = value; }
	// Stored values rising by `step` per vertex column: a slope along x.
	void SetRamp(uint16_t step)
	{
		// The product is cut to 16 bits, so with 32 as the last column a step above 2047 would
		// wrap. The step of 300 used below tops out at 9600.
		for (int32_t j = 0; j < 33; ++j)
			for (int32_t i = 0; i < 33; ++i)
				SetVertex(i, j, uint16_t(i * step));
	}
};

TEST_F(TerrainHeightQueries, HeightsInterpolateTheCellsTriangleAndClampToTheMap)
{
	// The four corners lie on one plane, so the answer does not depend on how the cell is split
	// into triangles: (300, 150) gives 100 + 150 + 150 = 400, doubled to 800.
	SetVertex(0, 0, 100);
	SetVertex(1, 0, 400);
	SetVertex(0, 1, 700);
	SetVertex(1, 1, 1000);
	// A value on the last column. A query at x 24200 clamps to that column, and y 3000 is row 5,
	// so it reads 321 doubled, 642.
	SetVertex(32, 5, 321);
	// Holds the difference to the unedited height as XOR bits, so a zero means an unedited vertex:
	// (1, 0) answers 800 with and without the flag.
	Ground().m_heightXor->SetValue(0, 0, 4);
	CheckCalls({
		{"terrain.GetHeight(300, 150)", "800", ""},
		{"terrain.GetHeight(point(0, 600))", "1400", ""}, // on a vertex: twice its value
		{"terrain.GetHeight(300, 0)", "500", ""},         // mid-edge: the truncated mean, doubled
		{"terrain.GetHeight(-5000, -5000) == terrain.GetHeight(0, 0)", "true", ""},
		{"terrain.GetHeight(19200 + 5000, 3000)", "642", ""},
		{"terrain.GetHeight(0, 0, true)", "192", ""}, // the unedited value: 100 XOR 4
		{"terrain.GetHeight(point(600, 0), true)", "800", ""},
		{"terrain.GetHeight(1, 2, 3)", "0", "VEX::l_GetHeight: Expected boolean or nil"},
		{"terrain.GetHeight(1)", "0", "VEX::l_GetHeight: Invalid Number of Arguments"},
		{"terrain.GetHeight('x')", "0", "VEX::l_GetHeight: Expected point"},
	});
	SetWater(0, 0, 2002); // level 4000, type 2
	// Cell (0, 0) of the water covers 0 to 1199, so (600, 600) reads its level, which is above the
	// ground there at 2000, and x 1200 is already the next, dry cell. An explicit nil counts as an
	// argument, so point plus nil is refused.
	CheckCalls({
		{"terrain.GetSurfaceHeight(600, 600)", "4000", ""},
		{"terrain.GetSurfaceHeight(point(-1, 5))", "4000", ""}, // off the map: (0, 0)
		{"terrain.GetSurfaceHeight(1200, 0)", "0", ""},
		{"terrain.GetSurfaceHeight(point(1, 1), nil)", "0", "VEX::l_GetSurfaceHeight: Invalid Number of Arguments"},
		{"terrain.GetSurfaceHeight(1, 2, 3)", "0", "VEX::l_GetSurfaceHeight: Invalid Number of Arguments"},
	});
}

TEST_F(TerrainHeightQueries, MinMaxScansTheWholeMapOrTheBoxsInnerVerticesAndBorder)
{
	// One peak on the last vertex and one inside the map, so a scan that leaves out the far edge
	// or the given box shows at once.
	SetVertex(32, 32, 5000);
	SetVertex(10, 10, 300);
	// At 19199 the corner is one unit away along both axes, and each takes off 5000 / 600: 4983.3,
	// cut to 4983 and doubled to 9966. The corners of a box may come in either order, as the rows
	// from 6600 back to 5400 show.
	CheckCalls({
		{"terrain.GetMinMaxHeight()", "0 10000", ""},
		{"terrain.GetMinMaxHeight(box(0, 0, 19200, 19200))", "0 10000", ""},
		// One unit smaller: the far corner vertex is only sampled near it.
		{"terrain.GetMinMaxHeight(box(0, 0, 19199, 19199))", "0 9966", ""},
		{"terrain.GetMinMaxHeight(6600, 6600, 5400, 5400)", "0 600", ""},
		{"terrain.GetMinMaxHeight(point(6600, 5400), point(5400, 6600))", "0 600", ""},
		{"terrain.GetMinMaxHeight(6000, 6000, 6001, 6001)", "600 600", ""},
		{"terrain.GetMinMaxHeight(-2147483648, 0, 5, 5)", "0 0", "VEX::l_GetMinMaxHeight: p1.IsValid()"},
		{"terrain.GetMinMaxHeight(point(1, 1), point(1, -2147483648))", "0 0", "VEX::l_GetMinMaxHeight: p2.IsValid()"},
		{"terrain.GetMinMaxHeight(1, 2, 3)", "0 0", "VEX::l_GetMinMaxHeight: Invalid Number of Arguments"},
		{"terrain.GetMinMaxHeight('x')", "0 0", "VEX::l_GetMinMaxHeight: Expected point"},
	});
	// Answers mean, minimum and maximum. Around (6000, 6000) the mean 400 fits samples of 600, 300
	// and 300: the vertex and two points half a cell away. Radius 0 takes no sample, so the
	// minimum stays at the largest 32-bit integer and the other two at 0.
	CheckCalls({
		{"terrain.GetAreaHeight()", "8 0 10000", ""}, // 5300 / 1089 stored, doubled
		{"terrain.GetAreaHeight(point(6000, 6000), 300)", "400 300 600", ""},
		{"terrain.GetAreaHeight(point(6000, 6000), 0)", "0 2147483647 0", ""},
		{"terrain.GetAreaHeight(point(1, 1))", "0", "VEX::l_GetAreaHeight: Invalid Number of Arguments"},
		{"terrain.GetAreaHeight(1, 1)", "0", "VEX::l_GetAreaHeight: Expected point"},
	});
}

TEST_F(TerrainHeightQueries, NormalsAndSlopesOnFlatGroundOnARampAndOffTheMap)
{
	// Off the map GetSurfaceNormal answers straight up with length 4096 and no report, whatever
	// length was asked for.
	CheckCalls({
		{"terrain.GetTerrainSlope(1000, 1000)", "0", ""},
		{"terrain.GetSlopeOrientation(point(1000, 1000))", "0", ""},
		{"terrain.GetSurfaceNormal(point(1000, 1000), 8192)", "(0, 0, 8192)", ""},
		{"terrain.GetSurfaceNormal(-1, 1000, 8192)", "(0, 0, 4096)", ""},
		{"terrain.GetTerrainNormal(1000, 1000, 8192, 5000)", "(0, 0, 8192)", ""},
		{"terrain.IsVerticalTerrain(1000, 1000)", "false", ""},
	});
	SetRamp(300); // 45 degrees, the ground falling toward -x
	// Angles count 60 to the degree: 45 degrees are 2700 and 180 are 10800. The normal leans
	// toward -x, the downhill side, and 4096 / sqrt(2) gives its parts of 2896. A negative radius
	// is answered silently by GetSlopeOrientation but reported by GetTerrainNormal.
	CheckCalls({
		{"terrain.GetTerrainSlope(6000, 6000)", "2700", ""},
		{"terrain.GetSlopeOrientation(6000, 6000)", "10800", ""},
		{"terrain.GetSlopeOrientation(6000, 6000, 1200)", "10800", ""},
		{"terrain.GetSlopeOrientation(6000, 6000, -1)", "0", ""},
		{"terrain.GetTerrainNormal(point(6000, 6000))", "(-2896, 0, 2896)", ""},
		{"terrain.GetTerrainNormal(point(6000, 6000), 4096, 1201)", "(-2896, 0, 2896)", ""},
		{"terrain.GetSurfaceNormal(6000, 6000, 2048)", "(-1448, 0, 1448)", ""},
		{"terrain.GetTerrainSlope(-1, 5)", "0", "VEX::l_GetTerrainSlope: POINT_INSIDE_MAP"},
		{"terrain.GetSlopeOrientation(19200, 5)", "0", "VEX::l_GetSlopeOrientation: POINT_INSIDE_MAP"},
		{"terrain.GetTerrainNormal(1, 1, 4096, -1)", "(0, 0, 4096)", "VEX::l_GetTerrainNormal: radius >= 0"},
		{"terrain.GetSurfaceNormal(1, 'x')", "(0, 0, 4096)", "VEX::l_GetSurfaceNormal: Expected number"},
		{"terrain.IsVerticalTerrain(1, 2, 3)", "false", "VEX::l_IsVerticalTerrain: Invalid Number of Arguments"},
	});
	// A bump 1200 away: only a radius above 1200 samples around the centre.
	SetGroundHeight(0);
	// Vertex (12, 10) stands at (7200, 6000), exactly 1200 from the point queried below, which
	// puts the two radii on either side of the limit.
	SetVertex(12, 10, 1000);
	CheckCalls({
		{"terrain.GetTerrainNormal(6000, 6000, 4096, 1200)", "(0, 0, 4096)", ""},
		{"terrain.GetTerrainNormal(6000, 6000, 4096, 1201):x() < 0", "true", ""},
	});
	// Water above the ground is the surface.
	SetWater(5, 5, 40000);
	CheckCalls({{"terrain.GetSurfaceNormal(6600, 6600)", "(0, 0, 4096)", ""}});
}

TEST_F(TerrainHeightQueries, MapExtentBoundsAndClamps)
{
	// The bounds are half-open: 19199 is inside, 19200 is not. A border argument shrinks them, and
	// a negative one widens them, which lets x -100 in. A point therefore clamps to 19199 but a
	// box to 19200, since its maximum is exclusive. Input that needs no clamping comes back as the
	// same object, which rawequal proves, so scripts must not take the result for a fresh copy.
	CheckCalls({
		{"terrain.GetMapSize()", "19200 19200", ""},
		{"terrain.GetMapWidth(), terrain.GetMapHeight()", "19200 19200", ""},
		{"terrain.GetMapCenter()", "9600 9600", ""},
		{"terrain.IsPointInBounds(19199, 0)", "true", ""},
		{"terrain.IsPointInBounds(19200, 0)", "false", ""},
		{"terrain.IsPointInBounds(100, 100, 200)", "false", ""},
		{"terrain.IsPointInBounds(-100, 0, -100)", "true", ""},
		{"terrain.IsPointInBounds(point(5, 5), 10)", "false", ""},
		{"terrain.IsPointInBounds('x')", "false", "VEX::l_IsPointInBounds: Expected number"},
		{"terrain.IsPointInBounds(point(5, 5), 'x')", "false", "VEX::l_IsPointInBounds: Expected number"},
		{"(function(p) return rawequal(terrain.ClampPoint(p), p) end)(point(5, 5))", "true", ""},
		{"terrain.ClampPoint(point(-5, 20000, 7))", "(0, 19199, 7)", ""},
		{"terrain.ClampPoint(point(5, 5), 100)", "(100, 100)", ""},
		{"terrain.ClampPoint('x')", "x", "VEX::l_ClampPoint: Expected point"},
		{"(function(b) return rawequal(terrain.ClampBox(b), b) end)(box(1, 1, 5, 5))", "true", ""},
		{"terrain.ClampBox(box(-10, -10, 20000, 20000))", "(0, 0)-(19200, 19200)", ""},
		{"terrain.ClampBox(box(0, 0, 500, 500), 1000)", "(1000, 1000)-(500, 500)", ""},
		{"terrain.ClampVector(point(100, 100), point(200, 200))", "(100, 100) (200, 200)", ""},
		{"terrain.ClampVector(point(-5, -5), point(-5, -5))", "", ""},
		{"terrain.ClampVector(point(1, 1))", "", "VEX::l_ClampVector: Invalid Number of Arguments"},
		{"terrain.ClampVector(point(1, 1), 2)", "", "VEX::l_ClampVector: Expected point"},
		{"terrain.IsMapBox(box(0, 0, 19200, 19200))", "true", ""},
		{"terrain.IsMapBox(box(1, 0, 19200, 19200))", "false", ""},
		{"terrain.IsMapBox(nil)", "false", ""},
	});
	// A vector that crosses the edge is cut where it meets x 0 and keeps its y. One wholly
	// outside, as in the table above, gives no result.
	const test::TerrainCall clipped = Call("terrain.ClampVector(point(-100, 5000), point(100, 5000))");
	EXPECT_EQ(clipped.results, "(0, 5000) (100, 5000)");
}

TEST_F(TerrainHeightQueries, WithoutAMapQueriesReportTheirTextOrAnswerNeutrally)
{
	VEX::g_Realm = nullptr;
	// Silence and reports are both pinned here, function by function. GetMapCenter answers three
	// numbers without a map but two with one, and ClampPoint hands its argument back unclamped.
	CheckCalls({
		{"terrain.GetHeight(1, 1)", "", ""},
		{"terrain.GetSurfaceHeight(1, 1)", "", ""},
		{"terrain.GetMinMaxHeight()", "0 0", "VEX::l_GetMinMaxHeight: pTerrain"},
		{"terrain.GetAreaHeight()", "", "VEX::l_GetAreaHeight: GetGameTerrain()"},
		{"terrain.GetSurfaceNormal(1, 1)", "(0, 0, 4096)", ""},
		{"terrain.GetTerrainSlope(1, 1)", "0", "VEX::l_GetTerrainSlope: GetGameTerrain()"},
		{"terrain.GetSlopeOrientation(1, 1)", "0", "VEX::l_GetSlopeOrientation: pTerrain"},
		{"terrain.IsVerticalTerrain(1, 1)", "false", ""},
		{"terrain.IsPointInBounds(1, 1)", "false", ""},
		{"terrain.GetMapSize()", "", ""},
		{"terrain.GetMapCenter()", "0 0 0", "VEX::l_GetMapCenter: terrain"},
		{"terrain.ClampPoint(point(-1, -1))", "(-1, -1)", "VEX::l_ClampPoint: terrain"},
		{"terrain.ClampVector(point(1, 1), point(2, 2))", "", "VEX::l_ClampVector: terrain"},
		{"terrain.IsMapBox(box(0, 0, 1, 1))", "false", "VEX::l_IsMapBox: terrain"},
	});
	// Restores the global for whatever runs after this test; the table above cannot end the test
	// early.
	VEX::g_Realm = &m_realm;
}

} // namespace

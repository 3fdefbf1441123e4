// The level editor's native tools (the script tables "editor" and "async"):
// the locked collection that limits selection, the height, mask and terrain
// brushes, forced passability, grid selections, the exchange of terrain grids
// with scripts and the asynchronous grid blur.
//
// Every editor function runs on the game thread inside a script call and
// edits the current realm's terrain in place. Failures are reported as
// "<name>: <message>" at level 1 and never raise; what a function returns
// after one is its own. Heights are the height map's stored values: one
// vertex every 600 world units, unsigned 16-bit, in half world units.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "VEX/script/luaArgs.h"

struct lua_State;

namespace MOR {
class Grid;
}

namespace VEX {
class GameObject;
class Terrain;
} // namespace VEX

namespace EDIT {

// --- Locked collections -------------------------------------------------------

// The locked collection (0: none). Not saved: it lasts for the process.
uint32_t GetLockedCollectionIdx();
// Whether the editor may select the object: visible, not code-renderable nor
// grass, and inside the locked collection when one is locked.
bool CanSelectObject(const VEX::GameObject* object);

// --- Shared by the brushes ------------------------------------------------------

// The texts the editor reports for missing world data.
inline constexpr char kNoRealm[] = "pRealm";
inline constexpr char kNoTerrain[] = "pTerrain";
inline constexpr char kNoHeightOrig[] = "pHeightOrigMap";
inline constexpr char kNoColorize[] = "pColorizeMap";
// The checks of a float grid of the height map's size, as each brush names
// its grid.
inline constexpr char kGridNotFloat[] = "pGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
inline constexpr char kGridNotMapSize[] =
	"pGrid->m_width == pTerrain->GetHMapWidth() && pGrid->m_height == pTerrain->GetHMapHeight()";
inline constexpr char kMaskNotFloat[] = "pMask->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
inline constexpr char kMaskNotMapSize[] =
	"pMask->m_width == pTerrain->GetHMapWidth() && pMask->m_height == pTerrain->GetHMapHeight()";

// Height vertices x0 <= x < x1, y0 <= y < y1.
struct VertexRect {
	int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// The vertices of a world box, clipped to the height map (truncating
// division by 600); the whole map without a box.
VertexRect HeightRectOf(const VEX::Terrain& terrain, const MOR::Box* box);

// The float cells of grid when it is a float compute grid of the height
// map's size; else null, with the failed check's text (the grid texts, or
// the mask texts when mask is set) in error.
float* MapSizedFloatCells(MOR::Grid* grid, const VEX::Terrain& terrain, bool mask, const char*& error);

// A float argument (a number, converted to float).
struct FloatArg {
	float value = 0;
};
const char* LuaReadArg(lua_State* L, int index, FloatArg& out);

// Reads the arguments of a function that takes minimum to sizeof...(T) of
// them (trailing nils above the minimum do not count) into outs from
// position 1; an absent one keeps its default. count gets the number counted.
// On a failure it reports with name and returns false.
template <class... T>
bool ReadEditorArgs(lua_State* L, const char* name, int32_t minimum, int& count, T&... outs)
{
	VEX::LuaArgsStatus status;
	count = status.Begin(L, int32_t(sizeof...(T)), minimum);
	if (count < minimum) {
		status.message = VEX::ErrInvalidArgCount;
		status.ok = false;
	} else {
		status.ok = VEX::LuaReadArgsAt<1>(status, count, L, outs...);
	}
	if (!status.ok)
		VEX::LuaReportArgs(L, name, status);
	return status.ok;
}

// The current realm's terrain; null after reporting "pRealm" (no map
// loaded) or "pTerrain".
VEX::Terrain* RealmTerrain(lua_State* L, const char* name);

// The repeatable per-cell choice of the brushes: XXH32 (seed 0x12345678) of
// the four little-endian bytes of x * (y + 7) + 3y, wrapping.
uint32_t CellHash(int32_t x, int32_t y);

// Objects whose position lies in the box are marked for a new transform, and
// those that follow the ground drop their z so that they land on it again.
void ResetObjectsZ(const MOR::Box& box);

// Reports "<name>: <message>" at level 1.
void Report(lua_State* L, const char* name, const char* message);
// Reports and pushes false: what most brushes return after a failure.
int ReportFalse(lua_State* L, const char* name, const char* message);

// --- Strokes ------------------------------------------------------------------------

// The distance in world units from p to the segment a-b in x and y: the
// integer root of the squared distance.
int64_t SegmentDistance(const MOR::Point& a, const MOR::Point& b, const MOR::Point& p);

// The rectangle of height vertices a stroke of radius r from a to b covers;
// with snap, a and b are first moved to the nearest vertex (and are painted
// with from there).
VertexRect GetSegmentCellBox(const VEX::Terrain& terrain, MOR::Point& a, MOR::Point& b, int32_t r, bool snap);
// The world box of a vertex rectangle, z invalid.
MOR::Box WorldBoxOf(const VertexRect& rect);

// The bilinear value of w x h float cells at (x, y); def outside the cells.
// Inline: the pattern brushes take several samples per height vertex.
inline float SampleGridBilinear(const float* cells, int32_t width, int32_t height, float x, float y, float def)
{
	// Truncated toward zero, so -0.5 samples cell 0; the conversion
	// truncates, and is safe once the range is known.
	if (!(x > -1.0f && y > -1.0f && x < float(width) && y < float(height)))
		return def;
	const int32_t xi = int32_t(x), yi = int32_t(y);
	const float fx = x - float(xi), fy = y - float(yi);
	const float* row = cells + size_t(yi) * size_t(width);
	const float h = row[xi];
	const bool nextRow = yi + 1 < height;
	if (xi + 1 >= width)
		return nextRow ? h + (row[width + xi] - h) * fy : h;
	const float c10 = row[xi + 1];
	if (!nextRow)
		return h + fx * (c10 - h);
	const float c01 = row[width + xi], c11 = row[width + xi + 1];
	return h + (c11 - c01 - c10 + h) * fx * fy + (c01 - h) * fy + (c10 - h) * fx;
}

// --- The script functions -------------------------------------------------------

int l_EditSetLockedCollection(lua_State* L);
int l_EditAddToLockedCollection(lua_State* L);
int l_EditGetLockedCollection(lua_State* L);
int l_CanSelect(lua_State* L);

int l_StoreOriginalHeightGrid(lua_State* L);
int l_ClearOriginalHeightGrid(lua_State* L);
int l_CopyFromOriginalHeight(lua_State* L);
int l_GetOriginalHeight(lua_State* L);
int l_AddToHeight(lua_State* L);
int l_SetHeightWithMask(lua_State* L);
int l_ClampHeightToLevels(lua_State* L);
int l_ClampHeightToWalkables(lua_State* L);
int l_UpdateObjectsZ(lua_State* L);

int l_DrawSegment(lua_State* L);
int l_GetSegmentBoundingBox(lua_State* L);
int l_SetGridSegment(lua_State* L);

int l_ApplyZBrushToGrid(lua_State* L);

int l_SetGrassDensityInSegment(lua_State* L);
int l_SetColorizationInSegment(lua_State* L);
int l_SetTerrainTypeInSegment(lua_State* L);

// The box a passability circle rebuilds: the unit box at the circle's
// centre, shifted by half a pass cell, grown by the radius (in z too when the
// centre has one).
MOR::Box PassCircleRebuildBox(const MOR::Point& p, int32_t r);
int l_SetPassableCircle(lua_State* L);
int l_SetImpassableCircle(lua_State* L);
int l_SetPassableBox(lua_State* L);
int l_SetImpassableBox(lua_State* L);

int l_GridSelectionOp(lua_State* L);
int l_GetUniqueGridValues(lua_State* L);
int l_GetGridNames(lua_State* L);
int l_GetNonZeroInvalidationBoxes(lua_State* L);

int l_GetGrid(lua_State* L);
int l_SetGrid(lua_State* L);
int l_GetGridDifference(lua_State* L);
int l_GetGridRef(lua_State* L);

// --- Grid blur ----------------------------------------------------------------------

// Box blur of n floats with the window 2r + 1, the end values repeated
// beyond the line's ends: out[x] = (sum of in[clamp(x + k, 0, n - 1)] for
// k = -r..r) / (2r + 1). A radius of 0 or less copies.
void BoxBlurLine(const float* in, float* out, int32_t n, int32_t r);
// Three box-blur passes along x, then three along y, over the cells of the
// box clipped to the w x h float cells (no cell outside it is read), in
// tasks of 64 lines on the "Game Task" queue; the calling thread helps.
void BlurGridBox(float* cells, int32_t w, int32_t h, const MOR::Box& box, int32_t r);

// The starter of the asynchronous blur (the script table "async").
int l_AsyncBlurGrid(lua_State* L);

// Fills the table "editor" with the functions above and "async" with the
// blur.
void RegisterEditorExports(lua_State* L);

} // namespace EDIT

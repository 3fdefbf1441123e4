// Ground indicators of area attacks as triangle lists in a pstr: one patch
// per slab tile (following terrain, stairs and skewed slabs), the same tiles
// with the distance to the area's edge in every vertex, and a ring band
// along the outline of a union of circles.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

#include "MOR/grids/crDistanceTransform.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/Contour.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/GameSpecific.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua.hpp"

namespace VEX {

namespace {

using MOR::Point;

constexpr char kNoTerrain[] = "pTerrain";
constexpr char kExpectedTable[] = "Expected table";
constexpr uint32_t kMeshPStrFlag = 4;
// Caps what GetSlabFloor returns, and so the number of per-floor grids in EdgeDistanceGrid, at
// 189.
constexpr int32_t kMaxFloor = 188; // the highest slab level
// Limits each side of the padded bounding box, in position units. At 300 units per grid point this
// keeps a floor's grid below about 3340 points a side.
constexpr int32_t kMaxAreaSpan = 1000000;
constexpr float kTwoPi = 6.2831855f;
// Slightly under two pi, so that a whole circle whose sweep lost a little to rounding still counts
// as whole.
constexpr float kFullSweep = 6.2831755f; // a sweep at least this is a whole circle

// --- Shared -------------------------------------------------------------------------------

struct MeshTile {
	Point pos;
	// Null when the script gave no object for this tile. Each tile function must cope with that.
	GameObject* object = nullptr;
	int32_t kind = 0;
};

// Appends one triangle when the pstr has room for all of it.
void AppendMeshTriangle(lua_State* L, LuaPStr& target, const MeshVertex (&triangle)[3])
{
	// Reserve is asked for the length after the append. When it fails, the triangle is left out
	// whole and the length stays as it was, so the list never ends in part of a triangle.
	if (!target.Reserve(L, size_t(target.m_nLength) + sizeof triangle))
		return;
	std::memcpy(target.m_pData + target.m_nLength, triangle, sizeof triangle);
	target.m_nLength += int32_t(sizeof triangle);
}

// Takes v before u. The tile functions put a shade or a distance in v and leave u at 0; the rings
// put the band's inner or outer side in v and the progress along it in u.
MeshVertex MeshVertexAt(const Point& p, uint32_t colour, uint16_t v, uint16_t u)
{
	return MeshVertex{p.x, p.y, p.z, colour, v, u, 0, 0, MOR::nFixedOne};
}

// Null without a session. The tile functions may dereference it because ReadMeshTiles fails first
// in that case.
Terrain* MeshTerrain() { return g_GameSession ? GetTerrain() : nullptr; }

// The extra transform skews the object when its first word is set.
bool IsExtraTransformSet(const GameObject* object)
{
	const ComponentExtraTransform* extra = object->GetComponentExtraTransform();
	uint32_t first = 0;
	if (extra)
		std::memcpy(&first, extra, sizeof first);
	return first != 0;
}

// An object on the terrain gets the invalid z in place of its height, so two of them match on x
// and y alone and neither matches a slab with a height of its own.
Point MeshStoredPos(const GameObject* object)
{
	Point p = object->GetPos();
	if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
		p.z = MOR::nInvalidZ;
	return p;
}

// Another object standing exactly where the slab stands (a slab pair
// sharing one tile).
GameObject* FindTwinSlabObject(GameObject* object)
{
	// The box search finds candidates near the spot, and the comparison of stored positions then
	// demands an exact match. The first match ends the search; null means the slab stands alone.
	const Point pos = MeshStoredPos(object);
	GameObject* twin = nullptr;
	MapEnumBox(
		MOR::Box::AroundPoint(object->GetPos(), 1),
		[&](GameObject* other) {
			if (other == object || MeshStoredPos(other) != pos)
				return esContinue;
			twin = other;
			return esStop;
		},
		efVisible | efPathSlab | efApplyToGrids, 0xFFFFFFFF);
	return twin;
}

// A stair's facing in the world: its own angle, or an attached stair's world
// angle once its parents stop turning.
int32_t StairWorldAngle(GameObject* stair)
{
	ComponentAttach* attach = stair->GetComponentAttach();
	if (!attach || !stair->GetParent() || (stair->m_gameFlags & gofLockedOrientation))
		return stair->GetAngle();
	// The cached angle is read only after this update, which moves the attachment to the moment
	// when the angle interpolation is over. Without it the mesh would get an angle from the middle
	// of a turn.
	stair->UpdateAttachTransform(stair->GetObjectTime() + stair->TimeToAngleInterpolationEnd(), true);
	return attach->m_cachedAngle;
}

// Rounds to the nearest integer, halves away from zero, for a positive denominator: 7 / 2 gives 4
// and -7 / 2 gives -4. Plain division would round both towards zero.
int64_t MeshRoundDiv(int64_t numerator, int64_t denominator)
{
	const int64_t half = denominator / 2;
	return numerator >= 0 ? (numerator + half) / denominator : -((-numerator + half) / denominator);
}

// Goes into v of every vertex of the patch. Kinds other than 0 and 1, negative ones included, give
// 100.
int32_t MeshTileShade(int32_t kind) { return kind == 0 ? 0 : kind == 1 ? 50 : 100; }

// The six arguments of the tile functions; false, reported, when they do not
// read.
bool ReadMeshTiles(lua_State* L, const char* name, LuaPStr*& target, std::vector<MeshTile>& tiles, uint32_t& colour,
				   int32_t& offset)
{
	// The first error sticks and skips the remaining reads, so the script hears about the earliest
	// bad argument. On success the target is set and the terrain exists, which both callers rely
	// on.
	std::vector<Point> points;
	const char* error = lua_gettop(L) != 6 ? ErrInvalidArgCount : LuaReadArg(L, 1, target);
	if (!error && lua_type(L, 2) != LUA_TTABLE)
		error = kExpectedTable;
	if (!error && !LuaReadPointArray(L, 2, points))
		error = ErrExpectedPoint;
	if (!error)
		error = LuaReadArg(L, 5, colour);
	if (!error)
		error = LuaReadArg(L, 6, offset);
	if (!error && !MeshTerrain())
		error = kNoTerrain;
	if (error) {
		LuaReportArgError(L, name, error, 1);
		return false;
	}
	tiles.resize(points.size());
	for (size_t i = 0; i < points.size(); ++i)
		tiles[i].pos = points[i];
	// Objects and kinds are optional: anything but a table means none.
	const lua_Integer count = lua_Integer(tiles.size());
	// Entry i belongs to point i. An entry that does not read as an object, such as nil, leaves
	// that tile's object null without failing the call.
	if (lua_type(L, 3) == LUA_TTABLE)
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, 3, i);
			GameObject* object = nullptr;
			if (!LuaReadArg(L, -1, object))
				tiles[size_t(i - 1)].object = object;
			lua_pop(L, 1);
		}
	if (lua_type(L, 4) == LUA_TTABLE)
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, 4, i);
			int32_t kind = 0;
			if (!LuaReadArg(L, -1, kind))
				tiles[size_t(i - 1)].kind = kind;
			lua_pop(L, 1);
		}
	return true;
}

// With nothing counted it returns no values, which also avoids a division by zero. Otherwise it
// gives the mean x and y, truncated towards zero.
int PushMeshMean(lua_State* L, int64_t sumX, int64_t sumY, int64_t count)
{
	if (count == 0)
		return 0;
	lua_pushinteger(L, sumX / count);
	lua_pushinteger(L, sumY / count);
	return 2;
}

// --- Tiles --------------------------------------------------------------------------------------

void AppendTilePatch(lua_State* L, LuaPStr& target, const Terrain& terrain, const MeshTile& tile, uint32_t colour,
					 int32_t offset)
{
	// Samples the tile as a 3 x 3 grid of points 600 apart, row by row, so index 4 is the centre.
	// A tile at x 1800 gets columns at 1200, 1800 and 2400. Each slab type then sets the heights
	// its own way.
	const Point& t = tile.pos;
	Point grid[9];
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			grid[r * 3 + c] = {t.x - 600 + c * 600, t.y - 600 + r * 600, t.z};
	GameObject* object = tile.object;
	const bool extra = object && IsExtraTransformSet(object);
	GameObject* twin = extra ? FindTwinSlabObject(object) : nullptr;
	// Tested before the skew, so a stair with an extra transform still gets the plain stair slope.
	if (object && IsObjKindOf(object, g_ClassStairSlab)) {
		const Point W = object->GetVisualPos(object->GetObjectTime());
		const int32_t angle = StairWorldAngle(object);
		const int32_t s = (object->m_gameFlags & gofMirrored) ? -700 : 700;
		// The direction of the climb, with the climb across one tile as its length. It points
		// along y at angle 0, is turned by the stair's angle below, and is reversed for a mirrored
		// stair.
		Point slope{0, s, 0};
		if (angle != 0) {
			int16_t sine, cosine;
			MOR::SinCos(angle, sine, cosine);
			slope.x = int32_t(MeshRoundDiv(-int64_t(sine) * s, MOR::nFixedOne));
			slope.y = int32_t(MeshRoundDiv(int64_t(cosine) * s, MOR::nFixedOne));
		}
		// The dot product with the slope gives the height relative to the centre, which lies 350
		// below the stair's own z. At angle 0 and unmirrored, y + 600 gives 600 * 700 / 1200 - 350
		// = 0, the stair's z, and y - 600 gives 700 below it.
		for (Point& p : grid)
			p.z = int32_t((int64_t(p.x - t.x) * slope.x + int64_t(p.y - t.y) * slope.y) / 1200) - 350 + W.z;
	} else if (extra) {
		const int32_t time = object->GetObjectTime();
		// Without a twin the slab is compared with itself. With one, each point keeps this slab's
		// x and y but takes the lower of the two heights, so the patch follows whichever surface
		// is lower there.
		GameObject* lower = twin ? twin : object;
		for (Point& p : grid) {
			Point mine, theirs;
			object->TransformExtra(mine, p, time);
			lower->TransformExtra(theirs, p, lower->GetObjectTime());
			p = {mine.x, mine.y, std::min(mine.z, theirs.z)};
		}
	} else if (!t.IsValidZ()) {
		// Each of the nine points takes its own terrain height, so the patch bends with the
		// ground. A plain slab with a valid z skips this and stays flat at that z.
		for (Point& p : grid)
			p.z = terrain.GetHeight(p);
	}
	for (Point& p : grid)
		p.z += offset;
	const uint16_t shade = uint16_t(MeshTileShade(tile.kind));
	// Point indices around each quarter of the tile. Both triangles of a quarter share the
	// diagonal from its first to its third corner and have the same winding, giving eight
	// triangles per tile.
	static constexpr int kQuads[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
	for (const auto& q : kQuads) {
		auto at = [&](int i) { return MeshVertexAt(grid[i], colour, shade, 0); };
		const MeshVertex first[3] = {at(q[0]), at(q[2]), at(q[3])};
		const MeshVertex second[3] = {at(q[0]), at(q[1]), at(q[2])};
		AppendMeshTriangle(L, target, first);
		AppendMeshTriangle(L, target, second);
	}
}

// --- Tiles with the edge distance ---------------------------------------------------------------

int32_t GetSlabFloor(lua_State* L, GameObject* object)
{
	// Terrain and objects without a height count as floor 0 without a script call.
	if (!object || ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap()) || !object->GetPos().IsValidZ())
		return 0;
	// The stack is put back to this height whatever the script function leaves on it. A failed
	// call or a result that is not a number leaves the floor at 0.
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "C_GetSlabFloor");
	PushCObject(L, object);
	int32_t floor = 0;
	if (LuaCallFunction(L, "C_GetSlabFloor", 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TNUMBER)
		LuaReadArg(L, -1, floor);
	lua_settop(L, top);
	return std::clamp(floor, 0, kMaxFloor);
}

// Floor division by a positive divisor.
int32_t MeshFloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Holds distances at points 300 apart, so a 1200 tile spans five points a side and shares its
// border points with its neighbours. firstCol and firstRow are the world indices of the first
// point.
struct EdgeDistanceGrid {
	int32_t firstCol = 0, firstRow = 0, width = 0, height = 0;
	std::vector<float> values; // one grid per floor, back to back

	// Coordinates outside the grid read the nearest border point. The floor is not clamped and
	// must be below the count the grid was built with.
	float At(int32_t floor, int32_t x, int32_t y) const
	{
		const int32_t col = std::clamp(MeshFloorDiv(x, 300) - firstCol, 0, width - 1);
		const int32_t row = std::clamp(MeshFloorDiv(y, 300) - firstRow, 0, height - 1);
		return values[(size_t(floor) * size_t(height) + size_t(row)) * size_t(width) + size_t(col)];
	}
};

// Works on one floor at a time, so a tile on another floor never extends this floor's area. Points
// are marked as inside, the border is cleared, and the distance transform then measures how far
// each inner point is from a cleared one.
void BuildEdgeDistances(EdgeDistanceGrid& grid, const std::vector<MeshTile>& tiles, const std::vector<int32_t>& floors,
						int32_t floorCount)
{
	const size_t cells = size_t(grid.width) * size_t(grid.height);
	grid.values.assign(cells * size_t(floorCount), 0.0f);
	std::vector<uint8_t> eroded(cells);
	for (int32_t floor = 0; floor < floorCount; ++floor) {
		float* v = grid.values.data() + cells * size_t(floor);
		for (size_t i = 0; i < tiles.size(); ++i) {
			if (floors[i] != floor)
				continue;
			// A tile centred at x 600 marks world points 0 to 4, that is x 0 to 1200. Adjacent
			// tiles mark the shared points twice, which leaves no gap between them.
			const int32_t col0 = MeshFloorDiv(tiles[i].pos.x - 600, 300) - grid.firstCol;
			const int32_t row0 = MeshFloorDiv(tiles[i].pos.y - 600, 300) - grid.firstRow;
			for (int32_t r = std::max(row0, 0); r <= std::min(row0 + 4, grid.height - 1); ++r)
				for (int32_t c = std::max(col0, 0); c <= std::min(col0 + 4, grid.width - 1); ++c)
					v[size_t(r) * size_t(grid.width) + size_t(c)] = MOR::kDistanceInfinity;
		}
		// The area's own border becomes its edge: inner points next to an
		// outside point are cleared, all at once.
		std::fill(eroded.begin(), eroded.end(), 0);
		// The outermost rows and columns are left out so that the eight neighbours read here stay
		// inside the floor's grid.
		for (int32_t r = 1; r + 1 < grid.height; ++r)
			for (int32_t c = 1; c + 1 < grid.width; ++c)
				for (int32_t dr = -1; dr <= 1 && !eroded[size_t(r) * size_t(grid.width) + size_t(c)]; ++dr)
					for (int32_t dc = -1; dc <= 1; ++dc)
						if ((dr || dc) && v[size_t(r + dr) * size_t(grid.width) + size_t(c + dc)] <= 0) {
							eroded[size_t(r) * size_t(grid.width) + size_t(c)] = 1;
							break;
						}
		for (size_t i = 0; i < cells; ++i)
			if (eroded[i])
				v[i] = 0;
		MOR::DistanceTransform2D(std::span<float>(v, cells), grid.width, grid.height);
		// The root turns squared grid steps into steps, and each step is 1200 / 4 = 300 units, or
		// 0.3 m. The centre of a lone tile is two steps from its border and gets 0.6.
		for (size_t i = 0; i < cells; ++i)
			v[i] = std::sqrt(v[i]) * 1200.0f * 0.25f / 1000.0f;
	}
}

// Splits the tile into 4 x 4 cells of four triangles each, 64 in all, so that the distance stored
// in the vertices changes at every 300 units rather than only at the tile's corners.
void AppendEdgeDistanceTile(lua_State* L, LuaPStr& target, const Terrain& terrain, const MeshTile& tile, int32_t floor,
							const EdgeDistanceGrid& grid, uint32_t colour, int32_t offset)
{
	const Point& t = tile.pos;
	GameObject* object = tile.object;
	const bool stair = object && IsObjKindOf(object, g_ClassStairSlab);
	const bool extra = !stair && object && IsExtraTransformSet(object);
	int32_t stairZ = 0, lowCorner = 0;
	if (stair) {
		stairZ = object->GetVisualPos(object->GetObjectTime()).z;
		const int32_t start = (object->m_gameFlags & gofMirrored) ? 13500 : 2700;
		// Rounds the facing to a quarter turn of 5400; a mirrored stair starts half a turn further
		// on. Unmirrored at angle 0 gives 2700 / 5400 = 0, at 5400 gives 1, and mirrored at 0
		// gives 2. The outer modulo brings negative angles into 0 to 3.
		lowCorner = ((start + StairWorldAngle(object)) / 5400 % 4 + 4) % 4;
	}
	for (int32_t sy = 0; sy < 4; ++sy)
		for (int32_t sx = 0; sx < 4; ++sx) {
			const int32_t x0 = t.x - 600 + sx * 300, y0 = t.y - 600 + sy * 300;
			// Corners go round the cell: 0 and 1 on the low y side, 2 and 3 on the high one. The
			// distance lookup and the fans below depend on this order.
			Point c[4] = {{x0, y0, t.z}, {x0 + 300, y0, t.z}, {x0 + 300, y0 + 300, t.z}, {x0, y0 + 300, t.z}};
			for (int k = 0; k < 4; ++k) {
				if (stair) {
					c[k].z = stairZ - ((k == lowCorner || k == (lowCorner + 1) % 4) ? 700 : 0);
				} else if (extra) {
					Point moved;
					object->TransformExtra(moved, c[k], object->GetObjectTime());
					c[k] = moved;
				} else if (!t.IsValidZ()) {
					c[k].z = terrain.GetHeight(c[k]);
				}
				c[k].z += offset;
			}
			uint16_t d[4];
			// Looks up the distance at the cell's plain corner, not at the point a skew may have
			// moved, and stores it in hundredths: 0.6 becomes 60.
			for (int k = 0; k < 4; ++k)
				d[k] = uint16_t(int32_t(grid.At(floor, x0 + (k == 1 || k == 2) * 300, y0 + (k >= 2) * 300) * 100.0f));
			Point centre{(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4, MOR::nInvalidZ};
			// The centre gets a height only when all four corners have a valid one; an average
			// with an invalid z in it would mean nothing.
			if (std::all_of(c, c + 4, [](const Point& p) { return p.IsValidZ(); }))
				centre.z = int32_t((int64_t(c[0].z) + c[1].z + c[2].z + c[3].z) / 4);
			// Halfway between the smallest and largest corner distance, not the mean of the four:
			// corners 0, 30, 30, 30 give 15.
			const uint16_t dc = uint16_t((int32_t(*std::min_element(d, d + 4)) + *std::max_element(d, d + 4)) / 2);
			// Each pair is one side of the cell, and the centre closes it into a triangle. All
			// four keep the same winding.
			static constexpr int kFans[4][2] = {{3, 0}, {0, 1}, {1, 2}, {2, 3}};
			for (const auto& f : kFans) {
				const MeshVertex triangle[3] = {MeshVertexAt(c[f[0]], colour, d[f[0]], 0),
												MeshVertexAt(c[f[1]], colour, d[f[1]], 0),
												MeshVertexAt(centre, colour, dc, 0)};
				AppendMeshTriangle(L, target, triangle);
			}
		}
}

// --- Rings around circles -------------------------------------------------------------------------

struct MeshCircle {
	Point centre;
	int32_t radius;
};

// Radius, width and offset are in position units. The width is that of the whole band, half of it
// on each side of the circle, and step is how much u grows per segment.
struct RingArgs {
	LuaPStr* target = nullptr;
	std::vector<MeshCircle> circles;
	int32_t segments = 0, width = 0, step = 0, offset = 0;
	uint32_t colour = 0;
};

const char* ReadRingArgs(lua_State* L, int count, RingArgs& out)
{
	if (count < 8)
		return ErrInvalidArgCount;
	std::vector<Point> centres;
	std::vector<int> radii;
	const char* error = LuaReadArg(L, 1, out.target);
	if (!error && lua_type(L, 2) != LUA_TTABLE)
		error = kExpectedTable;
	if (!error && !LuaReadPointArray(L, 2, centres))
		error = ErrExpectedPoint;
	if (!error)
		error = LuaReadValue(L, 3, radii);
	// Listed in the order of script arguments 4 to 7; reordering this array would change the
	// script interface.
	int32_t* numbers[] = {&out.segments, &out.width, &out.step, &out.offset};
	for (int i = 0; i < 4 && !error; ++i)
		error = LuaReadArg(L, 4 + i, *numbers[i]);
	if (!error)
		error = LuaReadArg(L, 8, out.colour);
	if (error)
		return error;
	// Each centre takes the radius at its own index, as far as both reach.
	out.circles.resize(std::min(centres.size(), radii.size()));
	for (size_t i = 0; i < out.circles.size(); ++i)
		out.circles[i] = {centres[i], radii[i]};
	return nullptr;
}

// Copies the centre's z unchanged, so the caller has to put in a ground height itself.
Point PointOnCircle(const Point& centre, int32_t radius, int32_t angle)
{
	float sine, cosine;
	MOR::SinCosF(MOR::NormalizeAngle(angle), sine, cosine);
	return {centre.x + int32_t(std::lround(float(radius) * cosine)), centre.y + int32_t(std::lround(float(radius) * sine)),
			centre.z};
}

// The end of one segment and the start of the next must use the same angle and u for the band to
// join up.
void AppendRingSegment(lua_State* L, LuaPStr& target, const Point (&c)[4], uint32_t colour, uint16_t u0, uint16_t u1)
{
	// Corners: inner and outer at the start, inner and outer at the end.
	const MeshVertex i0 = MeshVertexAt(c[0], colour, 0, u0), o0 = MeshVertexAt(c[1], colour, 1, u0);
	const MeshVertex i1 = MeshVertexAt(c[2], colour, 0, u1), o1 = MeshVertexAt(c[3], colour, 1, u1);
	const MeshVertex first[3] = {i0, o0, o1};
	const MeshVertex second[3] = {i0, o1, i1};
	AppendMeshTriangle(L, target, first);
	AppendMeshTriangle(L, target, second);
}

// Draws each circle on its own, then pulls the corners that fall inside another circle back to a
// line between the two centres, or drops the segment.
void AppendRingsOld(lua_State* L, const RingArgs& a, const Terrain& terrain)
{
	a.target->m_uFlags |= kMeshPStrFlag;
	const int32_t w = a.width / 2;
	for (size_t k = 0; k < a.circles.size(); ++k) {
		Point C = a.circles[k].centre;
		const int32_t r = a.circles[k].radius;
		const int32_t H = terrain.GetHeight(C);
		if (C.IsValidZ())
			C.z += a.offset;
		for (int32_t g = 0; g < a.segments; ++g) {
			// Spreads a full turn of 21600 over the segments in 64 bits. One segment's end uses
			// the same product as the next one's start, so they meet exactly: with 48 segments
			// each covers 450, and the last ends at 21600.
			const int32_t a0 = int32_t(int64_t(g) * 21600 / a.segments);
			const int32_t a1 = int32_t((int64_t(g) * 21600 + 21600) / a.segments);
			Point c[4] = {PointOnCircle(C, r - w, a0), PointOnCircle(C, r + w, a0), PointOnCircle(C, r - w, a1),
						  PointOnCircle(C, r + w, a1)};
			int64_t sum = 0;
			int32_t lo = INT32_MAX, hi = INT32_MIN;
			for (Point& p : c) {
				p.z = terrain.GetHeight(p) + a.offset;
				sum += p.z;
				lo = std::min(lo, p.z), hi = std::max(hi, p.z);
			}
			// Leaves out a segment whose mean height is 3000 or more from the ground at the
			// centre, or whose own corners differ by 1000 or more, so the band does not hang over
			// cliffs and walls.
			if (std::llabs(sum - 4 * int64_t(H)) >= 12000 || hi - lo >= 1000)
				continue;
			bool dropped = false;
			for (size_t j = 0; j < a.circles.size() && !dropped; ++j) {
				if (j == k)
					continue;
				const Point& Cj = a.circles[j].centre;
				// The axis from the other centre to this one, scaled to fixed-point unit length.
				// Height takes part only when both centres have one.
				Point d{C.x - Cj.x, C.y - Cj.y, MOR::nInvalidZ};
				if (C.IsValidZ() && Cj.IsValidZ()) {
					d.z = C.z - Cj.z;
					MOR::NormalizeAxis(d);
				} else {
					MOR::NormalizeAxis2D(d.x, d.y);
					d.z = 0;
				}
				const int64_t mx = (int64_t(C.x) + Cj.x) / 2, my = (int64_t(C.y) + Cj.y) / 2;
				int moved = 0;
				for (Point& p : c) {
					// Only corners inside the other circle are moved. A negative radius counts as
					// 0 and so contains no corner.
					if (MOR::ISqrt64(p.Dist2(Cj)) >= uint64_t(std::max(a.circles[j].radius, 0)))
						continue;
					// Projects the corner along the axis onto the line through the midpoint of the
					// centres. The axis scale enters twice, hence the division by 1 << 24. With
					// axis (4096, 0), midpoint x 1000 and corner x 700, t is 4096 * 300 and the
					// corner moves by 300 to 1000.
					const int64_t t = int64_t(d.y) * (my - p.y) + int64_t(d.x) * (mx - p.x);
					p.x += int32_t(MeshRoundDiv(int64_t(d.x) * t, int64_t(1) << 24));
					p.y += int32_t(MeshRoundDiv(int64_t(d.y) * t, int64_t(1) << 24));
					++moved;
				}
				// One or two moved corners trim the segment at the line. With three or four it
				// lies mostly inside the other circle and is dropped. Moved corners stay moved
				// when the next circle is tested.
				dropped = moved > 2;
			}
			if (!dropped)
				AppendRingSegment(L, *a.target, c, a.colour, uint16_t(g * a.step), uint16_t((g + 1) * a.step));
		}
	}
}

// An arc of a circle in metres; the arc runs from mid - sweep/2 to
// mid + sweep/2 (radians).
struct CircleArc {
	float x, y, radius, mid, sweep;

	// fmod keeps the sign of its input, so a negative remainder needs one more turn to land in the
	// range from 0 to two pi.
	static float Wrap(float a)
	{
		a = std::fmod(a, kTwoPi);
		return a < 0 ? a + kTwoPi : a;
	}
	float Start() const { return mid - sweep * 0.5f; }
	float End() const { return mid + sweep * 0.5f; }
	// Measures the angle from the arc's start, going forward. An angle just before the start wraps
	// to nearly two pi and falls outside; the small margin accepts the end point despite rounding.
	bool Contains(float angle) const
	{
		return sweep >= kFullSweep || Wrap(angle - Start()) <= sweep + 1e-6f;
	}
	// The arc of this circle from angle s to angle t.
	CircleArc Piece(float s, float t) const
	{
		// Always runs in the direction of growing angles, through zero when s is larger than t.
		// From 6 to 1 the sweep is 6.283 - 5 = 1.283 and the middle 3.5 - 3.142 = 0.358, so the
		// arc starts at -0.283, which is 6 again.
		s = Wrap(s), t = Wrap(t);
		CircleArc arc = *this;
		arc.sweep = s > t ? kTwoPi - std::fabs(t - s) : t - s;
		arc.mid = (s + t) * 0.5f - (s > t ? std::numbers::pi_v<float> : 0.0f);
		return arc;
	}
	// The part of this circle outside the other, between the crossing points.
	CircleArc OutsideArc(float px0, float py0, float px1, float py1, const CircleArc& other) const
	{
		// The two crossing points cut the circle into two arcs, each entirely inside or entirely
		// outside the other circle. Testing the middle of the first is therefore enough to choose
		// between them.
		const float a0 = Wrap(std::atan2(py0 - y, px0 - x)), a1 = Wrap(std::atan2(py1 - y, px1 - x));
		const CircleArc first = Piece(a0, a1);
		const float mx = x + radius * std::cos(first.mid) - other.x, my = y + radius * std::sin(first.mid) - other.y;
		return std::sqrt(mx * mx + my * my) >= other.radius ? first : Piece(a1, a0);
	}
	// The common part of this arc and r: none, one or two arcs.
	int Intersect(const CircleArc& r, CircleArc (&out)[2]) const
	{
		const float a = sweep, b = r.sweep;
		auto one = [&out](const CircleArc& arc) {
			out[0] = arc;
			return 1;
		};
		if (a >= kFullSweep)
			return one(r);
		if (b >= kFullSweep)
			return one(*this);
		if (a < 1e-5f || b < 1e-5f)
			return 0;
		// The distance between the two middles the short way round, from 0 to pi. Comparing it
		// with half the difference and half the sum of the sweeps tells containment, separation
		// and overlap apart.
		float delta = std::fmod(mid - r.mid, kTwoPi);
		if (delta > std::numbers::pi_v<float>)
			delta -= kTwoPi;
		else if (delta < -std::numbers::pi_v<float>)
			delta += kTwoPi;
		delta = std::fabs(delta);
		if ((b - a) * 0.5f + 1e-5f > delta)
			return one(*this);
		if (delta < (a - b) * 0.5f + 1e-5f)
			return one(r);
		if (delta > (a + b) * 0.5f)
			return 0;
		const bool startInR = r.Contains(Start()), endInR = r.Contains(End());
		const bool rStartIn = Contains(r.Start()), rEndIn = Contains(r.End());
		// Long arcs facing each other overlap at both ends. Two sweeps of 4 with opposite middles,
		// -2 to 2 and 1.14 to 5.14, share 1.14 to 2 and 4.28 to 5.14.
		if (startInR && endInR && rStartIn && rEndIn) {
			out[0] = Piece(Start(), r.End());
			out[1] = Piece(r.Start(), End());
			return 2;
		}
		return one(Piece(startInR ? Start() : r.Start(), endInR ? End() : r.End()));
	}
};

CircleArc FullArc(float x, float y, float radius) { return {x, y, radius, 0.0f, kTwoPi}; }

// The list holds just the arcs that form the outline so far, but each keeps its full centre and
// radius, so covering is tested against whole circles. The new circle starts whole and every
// stored arc's circle cuts it down, while it cuts them in turn.
void AddCircleToUnion(std::vector<CircleArc>& arcs, const CircleArc& circle)
{
	std::vector<CircleArc> added{circle};
	for (size_t e = 0; e < arcs.size(); ++e) {
		for (size_t q = 0; q < added.size() && e < arcs.size();) {
			// These references die once either vector grows or erases. All pieces are therefore
			// computed before the first change, and neither reference is used after it.
			CircleArc& E = arcs[e];
			CircleArc& Q = added[q];
			const float dx = Q.x - E.x, dy = Q.y - E.y, d = std::sqrt(dx * dx + dy * dy);
			if (d > E.radius + Q.radius) {
				++q;
				continue;
			}
			// Concentric circles have no crossing points: the smaller one (or
			// the newer of two equal ones) is covered.
			if (E.radius > Q.radius + d || (d < 1e-6f && E.radius >= Q.radius)) {
				added.erase(added.begin() + ptrdiff_t(q));
				continue;
			}
			if (Q.radius > E.radius + d) {
				arcs.erase(arcs.begin() + ptrdiff_t(e));
				// Erasing moves the next stored arc into slot e, so the new pieces start over
				// against it. The loop condition stops this when the last arc was erased.
				q = 0;
				continue;
			}
			// Distance from E's centre to the line through the crossing points; half is half the
			// chord. Radii 5 and 5 at distance 6 give 3 and 4. The tests above have already dealt
			// with d = 0, and the max keeps rounding near a touching point from giving the root a
			// negative value.
			const float along = (E.radius * E.radius - Q.radius * Q.radius + d * d) / (2 * d);
			const float half = std::sqrt(std::max(E.radius * E.radius - along * along, 0.0f));
			const float ux = dx / d, uy = dy / d;
			const float bx = E.x + ux * along, by = E.y + uy * along;
			const float p0x = bx - uy * half, p0y = by + ux * half, p1x = bx + uy * half, p1y = by - ux * half;
			CircleArc pieces[2];
			const CircleArc outsideQ = Q.OutsideArc(p0x, p0y, p1x, p1y, E);
			// Keeps what is both still on the outline and outside the other circle. An arc can
			// lose its middle this way and come back as two pieces.
			const int qCount = Q.Intersect(outsideQ, pieces);
			const CircleArc outsideE = E.OutsideArc(p0x, p0y, p1x, p1y, Q);
			CircleArc ePieces[2];
			const int eCount = E.Intersect(outsideE, ePieces);
			bool qGone = false;
			if (qCount == 0) {
				added.erase(added.begin() + ptrdiff_t(q));
				qGone = true;
			} else {
				added[q] = pieces[0];
				if (qCount == 2)
					added.push_back(pieces[1]);
			}
			if (eCount == 0) {
				arcs.erase(arcs.begin() + ptrdiff_t(e));
				q = 0;
				continue;
			}
			arcs[e] = ePieces[0];
			if (eCount == 2)
				arcs.push_back(ePieces[1]);
			// When the piece was erased, the next one already sits at index q, and stepping on
			// would skip it.
			if (!qGone)
				++q;
		}
	}
	arcs.insert(arcs.end(), added.begin(), added.end());
}

// Reduces all circles to the arcs of their common outline first and draws bands along those, so no
// segment needs trimming against another circle.
void AppendRingsNew(lua_State* L, const RingArgs& a, const Terrain& terrain)
{
	std::vector<CircleArc> arcs;
	for (const MeshCircle& c : a.circles) {
		const CircleArc circle = FullArc(float(c.centre.x) / 1000.0f, float(c.centre.y) / 1000.0f, float(c.radius) / 1000.0f);
		if (arcs.empty())
			arcs.push_back(circle);
		else
			AddCircleToUnion(arcs, circle);
	}
	const float w = float(a.width) / 2.0f / 1000.0f;
	for (const CircleArc& arc : arcs) {
		// An arc gets its share of the segments of a full circle, rounded down: a sweep of 3.2
		// with 48 segments gives 24. An arc too short for one segment is not drawn.
		const int32_t n = int32_t(arc.sweep / kTwoPi * float(a.segments));
		if (n <= 0)
			continue;
		const float start = arc.mid - arc.sweep / 2;
		const float H = float(terrain.GetHeight({int32_t(arc.x * 1000.0f), int32_t(arc.y * 1000.0f), MOR::nInvalidZ})) / 1000.0f;
		for (int32_t h = 0; h < n; ++h) {
			// Divides the arc's own sweep by n, so the segments stretch slightly and the last one
			// ends at the arc's end despite the rounding down.
			const float t0 = float(h) * arc.sweep / float(n) + start, t1 = float(h + 1) * arc.sweep / float(n) + start;
			auto corner = [&](float radius, float angle) {
				Point p{int32_t((arc.x + radius * std::cos(angle)) * 1000.0f), int32_t((arc.y + radius * std::sin(angle)) * 1000.0f), 0};
				p.z = terrain.GetHeight(p) + a.offset;
				return p;
			};
			const Point c[4] = {corner(arc.radius - w, t0), corner(arc.radius + w, t0), corner(arc.radius - w, t1),
								corner(arc.radius + w, t1)};
			float sum = 0, lo = 1e30f, hi = -1e30f;
			for (const Point& p : c) {
				const float z = float(p.z) / 1000.0f;
				sum += z, lo = std::min(lo, z), hi = std::max(hi, z);
			}
			// Limits in metres: a mean height more than 3 from the ground at the circle's centre,
			// or corners more than 1 apart, leaves the segment out.
			if (std::fabs(sum / 4 - H) > 3 || hi - lo > 1)
				continue;
			AppendRingSegment(L, *a.target, c, a.colour, uint16_t(int32_t(float(h) * float(a.step))),
							  uint16_t(int32_t(float(h + 1) * float(a.step))));
		}
	}
}

} // namespace

int l_AppendVerticesAOETilesMesh(lua_State* L)
{
	LuaPStr* target = nullptr;
	std::vector<MeshTile> tiles;
	uint32_t colour = 0;
	int32_t offset = 0;
	if (!ReadMeshTiles(L, "VEX::l_AppendVerticesAOETilesMesh", target, tiles, colour, offset))
		return 0;
	const Terrain& terrain = *MeshTerrain();
	target->m_uFlags |= kMeshPStrFlag;
	int64_t sumX = 0, sumY = 0;
	for (const MeshTile& tile : tiles) {
		AppendTilePatch(L, *target, terrain, tile, colour, offset);
		sumX += tile.pos.x, sumY += tile.pos.y;
	}
	// Gives the script the mean tile position, or nothing when there were no tiles.
	return PushMeshMean(L, sumX, sumY, int64_t(tiles.size()));
}

int l_AppendVerticesAOETilesWithDF(lua_State* L)
{
	LuaPStr* target = nullptr;
	std::vector<MeshTile> tiles;
	uint32_t colour = 0;
	int32_t offset = 0;
	if (!ReadMeshTiles(L, "VEX::l_AppendVerticesAOETilesWithDF", target, tiles, colour, offset))
		return 0;
	if (tiles.empty() || !tiles[0].pos.IsValid())
		return 0;
	const Terrain& terrain = *MeshTerrain();
	std::vector<int32_t> floors(tiles.size());
	int32_t floorCount = 1;
	int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
	for (size_t i = 0; i < tiles.size(); ++i) {
		MeshTile& tile = tiles[i];
		// Looks up the slab under a tile given without an object, since the floor number and the
		// shape of the patch both depend on it.
		if (!tile.object)
			FindWalkableSlabZ(tile.pos, false, &tile.object, ~uint64_t(0));
		floors[i] = GetSlabFloor(L, tile.object);
		floorCount = std::max(floorCount, floors[i] + 1);
		minX = std::min(minX, tile.pos.x), maxX = std::max(maxX, tile.pos.x);
		minY = std::min(minY, tile.pos.y), maxY = std::max(maxY, tile.pos.y);
	}
	// Half a tile reaches the outer tile's border, and a further whole tile adds a margin of
	// outside points, from which the distances start. 64 bits keep extreme positions from
	// overflowing before the span check.
	const int64_t left = int64_t(minX) - 600 - 1200, right = int64_t(maxX) + 599 + 1200;
	const int64_t top = int64_t(minY) - 600 - 1200, bottom = int64_t(maxY) + 599 + 1200;
	if (right - left >= kMaxAreaSpan || bottom - top >= kMaxAreaSpan)
		return 0;
	EdgeDistanceGrid grid;
	// Aligns the grid to whole tiles of four steps. A single tile at x 600 gives left -1200 and
	// firstCol -4; right + 1 is 2400, so the last point is 8 and the width 13.
	grid.firstCol = int32_t(left / 1200 * 4);
	grid.firstRow = int32_t(top / 1200 * 4);
	grid.width = int32_t((right + 1) / 1200 * 4) - grid.firstCol + 1;
	grid.height = int32_t((bottom + 1) / 1200 * 4) - grid.firstRow + 1;
	BuildEdgeDistances(grid, tiles, floors, floorCount);
	target->m_uFlags |= kMeshPStrFlag;
	int64_t sumX = 0, sumY = 0, written = 0;
	for (size_t i = 0; i < tiles.size(); ++i) {
		// Hidden tiles are skipped only here, after the distances were built, so the area does not
		// gain an edge where a tile is hidden. They do not count in the mean.
		if (tiles[i].object && IsCCMTHidden(tiles[i].object))
			continue;
		AppendEdgeDistanceTile(L, *target, terrain, tiles[i], floors[i], grid, colour, offset);
		sumX += tiles[i].pos.x, sumY += tiles[i].pos.y, ++written;
	}
	return PushMeshMean(L, sumX, sumY, written);
}

int l_AppendVerticesUnionCirclesMesh(lua_State* L)
{
	int count = lua_gettop(L);
	while (count > 8 && lua_isnil(L, count))
		--count;
	RingArgs args;
	const char* error = ReadRingArgs(L, count, args);
	const bool newer = UseNewCircleUnionImpl.m_value != 0;
	// Argument errors are reported only with the newer implementation; the older one returns
	// quietly further down, after the terrain check.
	if (newer && error) {
		LuaReportArgError(L, "VEX::l_AppendVerticesUnionCirclesMeshNew", error, 1);
		return 0;
	}
	const Terrain* terrain = MeshTerrain();
	if (!terrain) {
		LuaReportArgError(L, newer ? "VEX::l_AppendVerticesUnionCirclesMeshNew" : "VEX::l_AppendVerticesUnionCirclesMesh",
						  kNoTerrain, 1);
		return 0;
	}
	if (error || args.segments <= 0)
		return 0;
	if (newer)
		AppendRingsNew(L, args, *terrain);
	else
		AppendRingsOld(L, args, *terrain);
	return 0;
}

} // namespace VEX

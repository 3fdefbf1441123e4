// Outlines of slab areas drawn as flat ribbons (the script module "Contour").
//
// A set of slab positions (say, where a unit can move this turn) becomes
// outlines in three stages. Cells: one per slab tile and level, each linked
// to the neighbouring cells of the same area, across tiles and through
// tunnels; two cells that are not linked are parted by an outline even when
// they touch. Tracing: walking the links around every area along the tile
// edges gives its outline; holes are cut away, outlines that touch
// themselves at a tile corner are split there, stretches along omitted
// positions are left open, and what remains becomes runs of points pushed
// outward by an offset, with vertical steps where the height changes by a
// level. Strips: each run becomes a ribbon of triangles of constant width,
// with rounded or mitred corners, written as MeshVertex records into a pstr.
//
// Everything runs on the game thread under the game lock and lives for one
// call; the cell map's slot order (hashed with MOR::HashPoint, no per-run
// seed) fixes the order of the runs.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

struct LuaPStr;

// The vertex that the mesh-building script functions write: three per
// triangle, little-endian, no header. The normal is always straight up at
// scale 4096.
struct MeshVertex {
	int32_t x, y, z;
	uint32_t colour; // ARGB
	uint16_t v;
	uint16_t u;
	int32_t nx, ny, nz;
};
static_assert(sizeof(MeshVertex) == 32 && offsetof(MeshVertex, v) == 16 && offsetof(MeshVertex, u) == 18 &&
			  offsetof(MeshVertex, nx) == 20);
static_assert(std::endian::native == std::endian::little, "MeshVertex is written as it lies in memory");

// The defaults of the script functions' optional arguments.
extern LuaInt ContoursOffset;         // "const.ContoursOffset"
extern LuaInt ContoursOffsetZ;        // "const.ContoursOffsetZ"
extern LuaInt ContoursTunnelMask;     // "const.ContoursTunnelMask"
extern LuaBool ContoursPassConnection; // "const.ContoursPassConnection"
extern LuaInt ContoursWidth;          // "const.ContoursWidth"
extern LuaInt ContoursRadius2D;       // "const.ContoursRadius2D"
extern LuaInt ContoursRadiusVertical; // "const.ContoursRadiusVertical"
extern LuaInt ContoursRadiusSteps;    // "const.ContoursRadiusSteps"
extern LuaInt UseNewFillInContourImpl; // "bt.UseNewFillInContourImpl"

// --- Cells ------------------------------------------------------------------------------------

// Link directions: 0 -x, 1 -y, 2 +x, 3 +y; the opposite of d is (d + 2) % 4.
struct ContourCell {
	MOR::Point position = MOR::InvalidPoint; // the key, or the pass slab found for it
	int32_t passState = -1;                  // -1 no pass data, 0 passable, 1 not passable
	MOR::Point links[4] = {MOR::InvalidPoint, MOR::InvalidPoint, MOR::InvalidPoint, MOR::InvalidPoint};
	uint8_t omitted = 0;
};
using ContourCellMap = MOR::FlatHashMap<MOR::Point, ContourCell, MOR::HashPoint>;

// A link is set only when none of its coordinates is 0x80000000.
inline bool IsContourLinkSet(const MOR::Point& link) { return link.IsValid(); }

// The cell of p: its slab tile's centre, z rounded up to a level (700); a 2D
// p takes the terrain height there rounded up, and stays 2D without a map.
MOR::Point GetContourCellKey(const MOR::Point& p);
// Empties the map, then makes one cell per key of the positions and links
// the neighbours (plain links in x and y, on the same level first, then one
// level up or down; tunnel links after). With passConnection a plain link
// needs a pass-grid path between the two slabs, and without path contexts
// nothing links at all.
void BuildContourCells(ContourCellMap& map, const MOR::Point* positions, size_t count, bool passConnection,
					   uint32_t tunnelMask);

// --- Tracing ----------------------------------------------------------------------------------

// One corner of one cell on a traced outline. Corner k of a cell lies at
// signs (-,-), (+,-), (+,+), (-,+) for k = 0..3.
struct ContourVertex {
	MOR::Point key;
	int32_t corner = 0;
	MOR::Point position;
	int32_t height = 0;
	uint8_t omitted = 0;
};

// The outline runs of the positions: the points of every run, one run after
// another, and the index of each run's first point. Closed runs end with
// their first point again.
void BuildContours(std::vector<MOR::Point>& points, std::vector<int32_t>& starts, const MOR::Point* positions,
				   size_t count, bool passConnection, uint32_t tunnelMask, int32_t offset, int32_t offsetZ,
				   const MOR::Point* omitted, size_t omittedCount);
// Appends the points of the c vertices of V from s on (cyclic), pushed out
// by offset, then cleans them; records the run when two points remain.
void EmitContourRun(std::vector<MOR::Point>& points, std::vector<int32_t>& starts, int32_t offset,
					const std::vector<ContourVertex>& V, size_t s, size_t c, bool closed);

// --- Strips -----------------------------------------------------------------------------------

// Writes the ribbon of a polyline (closed when its last point is its first)
// into the pstr: width wide, planar corners rounded with radius2D, corners at
// vertical steps with radiusVertical, "const.ContoursRadiusSteps" steps per
// arc. "bt.UseNewFillInContourImpl" 0 selects the plain fill-in.
void FillContourStrip(lua_State* L, LuaPStr& target, const MOR::Point* P, size_t count, int32_t width,
					  int32_t radius2D, int32_t radiusVertical);
void FillContourStripNew(lua_State* L, LuaPStr& target, const MOR::Point* P, size_t count, int32_t width,
						 int32_t radius2D, int32_t radiusVertical);
// Whether p lies in a part of a building that camera-obstruction hiding
// hides now: at least a level above the terrain, with the nearest pass-grid
// slab object within reach hidden. False without a map.
bool IsContourPtHidden(const MOR::Point& p);

// The writer of one strip: each section (a centre and its two sides) joins
// the one before with one or two triangles.
class ContourStrip {
public:
	ContourStrip(lua_State* L, LuaPStr& target) : m_L(L), m_target(target) {}

	void AddSection(const MOR::Point& centre, const MOR::Point& side0, const MOR::Point& side1, uint32_t colour);
	// The first section again, closing the strip.
	void Close() { AddSection(m_firstCentre, m_firstSide0, m_firstSide1, m_prevColour); }
	uint32_t PreviousColour() const { return m_prevColour; }

private:
	void AddTriangle(const MeshVertex (&triangle)[3]);

	lua_State* m_L;
	LuaPStr& m_target;
	MOR::Point m_prevCentre = MOR::InvalidPoint;
	MOR::Point m_firstCentre = MOR::InvalidPoint, m_firstSide0 = MOR::InvalidPoint, m_firstSide1 = MOR::InvalidPoint;
	MOR::Point m_prevSide0, m_prevSide1;
	uint32_t m_prevColour = 0xFFFFFFFF;
	uint32_t m_length = 0; // running length, wrapping as the 32-bit field does
};

// --- Map border -------------------------------------------------------------------------------

// Border points along the edge from -> to (at their z), one sub-segment per
// 1.2 m: the walk heights of the slab found through probe (the sub-segment's
// middle plus probeOffset), else the terrain heights of its ends and middle.
// A point repeating the one before is not added. Needs a map.
void WalkMapBorderEdge(std::vector<MOR::Point>& list, const MOR::Point& from, const MOR::Point& to,
					   const MOR::Point& probeOffset);

} // namespace VEX

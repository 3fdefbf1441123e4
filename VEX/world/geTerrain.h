// The terrain: the ground of the loaded map and every grid kept over it.
//
// One terrain belongs to the current realm (geRealm.h); every subsystem
// reaches it through GetTerrain. It holds
//   - the height map: w x h vertices 600 units apart, each storing half the
//     world height as a u16 (heights run 0 .. MAX_HEIGHT_SCALED);
//   - the type map: one terrain-type byte per 600-unit cell, (w-1) x (h-1);
//   - coarser grids over the world: grass (2400-unit cells), colorization
//     (1200), wind (4800) and water (1200-unit vertices);
//   - the XOR masks that remember which heights and types object surfaces
//     have overwritten, and the holes cut into the surface;
//   - the pass grids the rebuild derives (one bit per 600-unit pass cell
//     counted from the pass origin, for the ground and for each of the 187
//     levels of 700 units in z), with their 2-bit pass-type grids and the
//     forced-passability grids map makers paint.
//
// The height and type maps of every terrain live in two process-wide
// buffers sized for the largest map (6145 x 6145 vertices), reserved once
// and committed page by page as they are touched; only one terrain's heights
// are valid at a time.
//
// The heights, the sizes and the water grid that height readers use change
// only under the height lock (Terrain::HeightWrite); a reader on another
// thread than the game thread, such as the foot plant on frame-building
// threads, holds it shared (Terrain::HeightRead). The game thread, which
// makes or waits for every change, reads without it.
//
// Whoever changes the terrain announces the changed area by kind; the
// registered change callbacks (collision, clutter, terrain renderer, wind)
// hear it, in the byte order of their module names. Announcements may be
// suspended so that a batch of edits ends in one notification per kind;
// height announcements may come from any thread and are delivered in order,
// one box at a time, by whichever thread found no delivery running.
//
// The map folder's grid files (read by Load, written by Save):
//   height.grid   w*h little-endian u16, row by row, no header
//   type.grid     (w-1)*(h-1) bytes, row by row, no header
//   grass.grid, colorize.grid, height_xor.grid, type_xor.grid,
//   passable.grid, impassable.grid
//                 a persist stream tagged "drgt" (0x74677264), version 4,
//                 holding one hierarchical grid object
// Every file Save writes is LZ4 page-compressed (0x20000-byte pages) and
// reaches its path through a temporary file; reads accept compressed and
// plain files alike. A file that cannot be read never fails the load: the
// height map becomes flat at config.DefaultTerrainHeight, the type map 0, and
// any other grid stays empty at its size.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/math/crPoint.h"
#include "MOR/streams/crPersist.h"
#include "MOR/tasks/crRWLock.h"

namespace VEX {

using PassGrid = MOR::HierarchicalGrid<64, 1>;
using PassTypeGrid = MOR::HierarchicalGrid<64, 2>;

// The map parameters, filled from the map-data table of the scripts' map
// change; the terrain keeps a copy of the record it was loaded with.
struct MapParams {
	int32_t m_width = 513;        // "Width": height-map vertices per row
	int32_t m_height = 513;       // "Height": vertices per column
	int32_t m_passBorder = 0;     // "PassBorder": gives the pass origin
	int32_t m_baseLayer = 0;      // "BaseLayer", as a terrain-type index
	int32_t m_maxObjRadius = 0;   // "MaxObjRadius"
	int32_t m_maxSurfRadius2D = 0; // "MaxSurfRadius2D"; 0: the entities' largest
	bool m_gameLogic = false;     // "GameLogic"
	int32_t m_heightMapAvg = 0;   // "HeightMapAvg"
	int32_t m_heightMapMin = 0;   // "HeightMapMin"
	int32_t m_heightMapMax = 0;   // "HeightMapMax"
};

// The paths of a map folder's grid files, in this order.
struct TerrainFileNames {
	std::string m_height, m_heightXor, m_type, m_grass, m_colorize, m_typeXor, m_passableLand, m_road, m_passable,
		m_impassable, m_water;
};

// Kinds of terrain change and the units of their boxes.
enum ETerrainChange : int32_t {
	tcHeight = 0,       // heights and holes; world units
	tcType = 1,         // terrain types; world units
	tcColorization = 2, // world units
	tcWind = 3,         // wind cells (4800 units)
};

class Terrain;
// Called with every announced change, also with an empty box (callbacks must
// accept one).
using TerrainChangeCallback = void (*)(Terrain* terrain, int32_t kind, const MOR::Box& box);

// Error texts of the grid files.
inline constexpr char kGridFileError[] = "file";
inline constexpr char kGridDataError[] = "data";
inline constexpr char kGridSizeError[] = "size";
inline constexpr char kMemoryAllocationFailed[] = "Memory allocation failed";
// The tag of the persisted grid files: the bytes "drgt" in file order.
inline constexpr uint32_t kGridFileTag = 0x74677264;
inline constexpr uint16_t kGridFileVersion = 4;

class Terrain {
public:
	static constexpr int32_t MAX_HEIGHT_SCALED = 131070; // the largest height in world units
	static constexpr int32_t kMaxVertices = 6145;        // per side: the shared buffers' size
	static constexpr int32_t kCellSize = 600;            // height vertices, type and pass cells
	static constexpr int32_t kLevelHeight = 700;         // pass levels in z
	static constexpr int32_t kPassLevels = 187;          // levels 0 .. 186
	static constexpr int32_t kGroundLevel = 0x8000;      // the level code of the terrain itself

	Terrain();
	~Terrain();
	Terrain(const Terrain&) = delete;
	Terrain& operator=(const Terrain&) = delete;

	// --- Size and grids ---------------------------------------------------------------

	// Sizes the terrain for w x h height vertices and a pass border: frees
	// every grid, computes the sizes and the pass origin, sets the playable
	// box and the pass origin of the process, and creates the grids empty.
	// Sizes outside 2 .. kMaxVertices are logged ("size") and clamped.
	void SetSize(int32_t w, int32_t h, int32_t border);
	// Deletes every grid the terrain owns; the shared height and type
	// buffers stay.
	void FreeGrids();

	// 0x8000 (or -32768, its int16 form): the ground pass grid; 0..186 that
	// level's grid, created empty on first request (any thread); else null.
	PassGrid* GetPassLevelGrid(int32_t level);
	PassTypeGrid* GetPassTypeGrid(int32_t level);
	// As GetPassTypeGrid, but never creates a grid.
	PassTypeGrid* FindPassTypeGrid(int32_t level) const;
	// The tables of level grids, for readers that keep a reference to them (a
	// level without a grid reads null).
	std::atomic<PassGrid*>* LevelPassGrids() { return m_levelPass; }
	std::atomic<PassTypeGrid*>* LevelPassTypeGrids() { return m_levelPassType; }
	// The lowest and highest level that has a pass grid (empty: 0x7FFFFFFF, 0).
	int32_t LowestPassLevel() const { return m_passLevelMin.load(std::memory_order_relaxed); }
	int32_t HighestPassLevel() const { return m_passLevelMax.load(std::memory_order_relaxed); }

	// Compacts the ground pass grid and every level pass grid.
	void CompactGrids();
	// The ground pass-type grid filled with 0, every level's pass-type grid
	// deleted (its slot reads null). No path search may run meanwhile.
	void ClearPassTypeGrids();
	// Clears the outermost ring of cells of the ground pass grid.
	void SetBorderImpassable();
	// Feeds the content hash of each pass grid into the accumulator as 8
	// bytes: ground, ground types when present, then each level that has a
	// pass grid followed by its type grid when present.
	void HashPassGrids(MOR::HashXXH64& accumulator) const;

	// --- Sampling -----------------------------------------------------------------------

	// World height at x, y by interpolation over the two triangles of each
	// cell (split from vertex (i, j) to (i + 1, j + 1)); points beyond the map
	// read its edge.
	int32_t GetHeight(const MOR::Point& p) const;
	// Unit normal from central differences at +-500 units.
	MOR::Pointf GetNormal(const MOR::Point& p) const;
	// The same differences as an integer normal: the vector (left - right,
	// down - up, 1000) turned into an axis of length 4096, then scaled to
	// the length (each component truncated toward zero).
	MOR::Point GetScaledNormal(const MOR::Point& p, int32_t length) const;
	// Heights on a 300-unit lattice within a circle: min, max, average;
	// (0x7FFFFFFF, 0, 0) for a radius <= 0.
	void GetAreaHeight(const MOR::Point& centre, int32_t radius, int32_t& min, int32_t& max, int32_t& avg) const;
	// The stored heights of the vertices nearest the box's edges and between:
	// min, max and average, in world units.
	void GetHeightStats(const MOR::Box& box, int32_t& min, int32_t& max, int32_t& avg) const;
	// Water-surface height at x, y (clamped to the map): the water value of
	// the 1200-unit vertex with its low two bits cleared, times 2.
	int32_t GetWaterHeight(const MOR::Point& p) const;
	// Unit normal of the higher of terrain and water surface.
	MOR::Pointf GetSurfaceNormal(const MOR::Point& p) const;
	// Grass density at x, y from the grass grid, whose samples sit at the
	// centres of its 2400-unit cells: the cell's value (nearest) or the
	// integer bilinear blend of the four samples around; samples outside the
	// grid read its default.
	int32_t SampleGrass(const MOR::Point& p, bool nearest) const;

	// The first point where a line from start along dir meets the ground,
	// by marching cell by cell and bisecting: flag 0x8 the segment start ..
	// start + dir, else the ray; the ground is, by flag, 0x10 the walkable
	// surfaces, else 0x4 the nearest height vertex, else 0x1 the heights
	// raised to the water surface, else the heights. 1 with hit written on a
	// hit, else 0.
	int TraceSegment(const MOR::Point& start, const MOR::Point& dir, MOR::Point& hit, int flags) const;
	// The same in floats, which TraceSegment truncates: true with result
	// written on a hit. W and H are the world size.
	bool Intersect(const MOR::Pointf& origin, const MOR::Pointf& vector, MOR::Pointf& result, int flags) const;
	// One surface and form each: the heights raised to the water surface
	// (IntersectRay, IntersectSegment), the heights, the nearest height
	// vertex, the walkable surfaces. A ray's vector gives the direction, a
	// segment's runs from origin to origin + vector.
	static bool IntersectRay(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
							 const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectSegment(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								 const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectRayHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectSegmentHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectRayVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									 const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectSegmentVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
										 const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectRayWalkable(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									 const MOR::Pointf& vector, int32_t W, int32_t H);
	static bool IntersectSegmentWalkable(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
										 const MOR::Pointf& vector, int32_t W, int32_t H);

	// A world box as pass cells: columns and rows inside the outer ring, all
	// levels when the box has no z.
	MOR::Box WorldBoxToPassBox(const MOR::Box& box) const;
	// Clips the segment a-b to the map's box [0, world) x [0, 131071) in z
	// (in 2D when either z is missing); false when it misses the map or is
	// vertical outside it.
	bool ClipSegmentToMap(const MOR::Point& a, const MOR::Point& b, MOR::Point& clippedA, MOR::Point& clippedB) const;

	// --- Change notification ------------------------------------------------------------

	// Registration by module name, before the first terrain exists.
	static void RegisterChangeCallback(const char* name, TerrainChangeCallback callback);

	// A bit of the suspension byte: while any is set, announcements only
	// collect. Clearing one does not deliver: the owner flushes afterwards.
	void SuspendInvalidation(int bit) { m_suspend.fetch_or(uint8_t(1u << (bit & 7))); }
	void ResumeInvalidation(int bit) { m_suspend.fetch_and(uint8_t(~(1u << (bit & 7)))); }
	uint8_t GetSuspendInvalidation() const { return m_suspend.load(); }

	// Heights (and holes), any thread: clamps the box to the map, merges it
	// into the pending box and flushes.
	void InvalidateHeight(const MOR::Box& box);
	void InvalidateHeightAll();
	// Unless suspended, queues the pending box (even an empty one) and
	// delivers the queue, unless another thread is delivering it already.
	void FlushHeightInvalidation();
	// Terrain types.
	void InvalidateType(const MOR::Box& box);
	void FlushTypeInvalidation();
	// Colorization, in colorization cells.
	void InvalidateColorization(const MOR::Box& cells);
	void FlushColorizationInvalidation();
	// The whole wind grid.
	void InvalidateWindAll();
	// Water, in water vertices: only collected, for the terrain renderer.
	void InvalidateWater(const MOR::Box& vertices);
	void InvalidateWaterAll();
	// The renderer's side: moves the collected water boxes to out.
	void TakeWaterInvalidations(std::vector<MOR::Box>& out);

	// --- Object surfaces (geTerrainSurfaces.cpp) ------------------------------------------
	// Each rasterises one world triangle into one grid, writing nothing
	// outside the clip box (in that grid's cells or vertices, max exclusive),
	// and keeps the XOR masks holding current XOR base.

	// Pass cells under the triangle: mode bit 0 clears them, with bit 5 only
	// where the triangle lies at or above the terrain; without bit 0 nothing
	// is cleared.
	void ApplyPassTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3], int32_t mode);
	// Paints the type where the terrain is no steeper than
	// const.ApplyTypeMaxSlope; restore gives the cells their base type back.
	void ApplyTypeTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3], int32_t type, bool restore);
	// The triangle's plane becomes the height of the vertices under it
	// (0 below z 0 and for a vertical plane).
	void ApplyHeightTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3]);
	// Cuts holes at the vertices under the triangle.
	void ApplyHoleTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3]);
	// Type cells x0..x1 of row y: each with a non-zero mask gets its base type
	// back and mask 0.
	void RestoreTypeRow(int32_t y, int32_t x0, int32_t x1);
	// Type cells x0..x1 of row y get the type unless a neighbouring vertex's
	// height differs too much.
	void SetTypeRowSlopeLimited(int32_t y, int32_t x0, int32_t x1, int32_t type);

	// --- Pass-grid rebuild (geRealmRebuild.cpp) ----------------------------------------

	// Height vertices x0..x1 of row y: each with a non-zero mask gets its
	// base height back and mask 0.
	void RestoreHeightRow(int32_t y, int32_t x0, int32_t x1);
	// The ground pass grid set over the pass box, every level grid cleared.
	void ResetPassBox(const MOR::Box& pass);
	// Clears the ground cells of the pass box that are too steep, under too
	// deep water or (walkables) under a walkable surface while
	// const.MaxWalkableHeightDiff is negative; parallel over 64-cell tiles.
	// The water of a cell is read from the water vertex at half its column
	// (the rebuild's rule) or, with waterAtCellCentre, from the one nearest
	// its centre.
	void ApplyGroundPassRule(const MOR::Box& pass, bool walkables, bool waterAtCellCentre = false);

	// --- Editing (geTerrainEdit.cpp) -------------------------------------------------------
	// Edited heights and types become the new base (their XOR mask is
	// cleared) and the changed area is announced. The last vertex column and
	// row are never changed.

	// Heights within inner radius a become height (0..131070), blending out
	// to the old heights at outer radius b; mode 1 only lowers, 2 only
	// raises. The changed box, empty when nothing changed.
	MOR::Box SetHeightCircle(const MOR::Point& c, int32_t a, int32_t b, int32_t height, int32_t mode);
	void SetTypeBox(const MOR::Box& box, int32_t type);
	// Cells whose centre lies within r.
	void SetTypeCircle(const MOR::Point& c, int32_t r, int32_t type);
	// Cells whose minimum corner lies within r: flat where the surface normal
	// there has z above 0.3535, else steep.
	void SetTypeCircleBySlope(const MOR::Point& c, int32_t r, int32_t flat, int32_t steep);
	void ReplaceTypeInCircle(const MOR::Point& c, int32_t r, int32_t oldType, int32_t newType);
	// New type per old type, 255 keeping it; the type XOR mask is cleared.
	void RemapTypes(const uint8_t (&table)[256]);
	// Pass cells whose minimum corner lies within r get value in grid.
	void SetPassCircle(PassGrid& grid, const MOR::Point& c, int32_t r, uint32_t value);
	void MarkForcedImpassable(const MOR::Box& box, uint32_t value);
	// level: that of grid, 0x8000 for the ground grid; box in pass cells with
	// a level range in z.
	void ClearPassabilityInBox(PassGrid& grid, int32_t level, const MOR::Box& box);
	void ClearPassTypesInBox(const MOR::Box& box);

	// --- Map files --------------------------------------------------------------------

	// Sizes the terrain from the parameters and reads the map folder's grid
	// files; a "/" is appended to folder when it lacks one.
	void Load(std::string& folder, const MapParams& params);
	// Writes the grid files into the folder; every failure is logged and
	// the next file is written.
	void Save(std::string folder);
	static void BuildFileNames(std::string& folder, TerrainFileNames& names);

	// The header of the terrain in a saved game's realm record: the sizes and
	// the forced-passability grids. Reading sizes the terrain from it.
	const char* PersistHeader(MOR::PersistWriteStream& stream);
	const char* PersistHeader(MOR::PersistReadStream& stream);
	// The terrain's contents in a saved game's side file (geTerrainSave.cpp):
	// the base folder, then with no config.BaseMapFolder the row-predicted
	// height map, the type map and the grass and colorization grids in full;
	// with one, the XOR of each against that folder's grid files. The read
	// takes the sizes the header read set.
	const char* WriteSaveData(MOR::PersistWriteStream& stream);
	const char* ReadSaveData(MOR::PersistReadStream& stream);

	// --- Height-map import and export (geTerrainHeightMap.cpp) ---------------------------

	// A headerless RAW file of (w-1) x (h-1) samples, 8-bit or 16-bit
	// little-endian as its size tells, replaces the heights (the last column
	// and row repeat their neighbours), rescaled into minHeight .. maxHeight
	// (world units) when minHeight < maxHeight. Only a successful import
	// clears the height XOR mask; a failed one changes nothing.
	const char* ImportHeightMapFile(const char* path, int32_t minHeight, int32_t maxHeight);
	// Writes the stored values of the first w-1 vertices of the first h-1
	// rows as little-endian u16, uncompressed, through a temporary file.
	const char* ExportHeightMapFile(const char* path);

	// --- Fields --------------------------------------------------------------------------

	int32_t m_width = 0, m_height = 0;           // height-map vertices
	int32_t m_typeWidth = 0, m_typeHeight = 0;   // w - 1, h - 1
	int32_t m_grassWidth = 0, m_grassHeight = 0; // world / 2400
	int32_t m_colorWidth = 0, m_colorHeight = 0; // world / 1200
	int32_t m_windWidth = 0, m_windHeight = 0;   // world / 4800
	int32_t m_waterWidth = 0, m_waterHeight = 0; // world / 1200 + 1
	int32_t m_passWidth = 0, m_passHeight = 0;   // pass cells (0 when the border leaves none)
	int32_t m_worldWidth = 0, m_worldHeight = 0; // (w - 1) * 600, (h - 1) * 600
	int32_t m_passOrigin = 0;                    // world x and y of pass cell (0, 0)

	// w x h, row-major, halved heights (shared buffer); written under HeightWrite.
	uint16_t* m_heights = nullptr;
	uint8_t* m_types = nullptr;    // (w - 1) x (h - 1), row-major (shared buffer)

	std::unique_ptr<MOR::HierarchicalGrid<16, 8>> m_grass;
	std::unique_ptr<MOR::HierarchicalGrid<64, 16>> m_water; // water present: value >= 4 with low bits 0
	std::unique_ptr<MOR::HierarchicalGrid<16, 32>> m_colorization;
	std::unique_ptr<MOR::HierarchicalGrid<16, 16>> m_wind;
	std::unique_ptr<MOR::HierarchicalGrid<64, 16>> m_heightXor;
	std::unique_ptr<MOR::HierarchicalGrid<64, 8>> m_typeXor;
	std::unique_ptr<PassGrid> m_holes; // w x h; guarded by HolesLock against the renderer
	std::unique_ptr<PassGrid> m_passGround;
	std::unique_ptr<PassGrid> m_forcedImpassable;
	std::unique_ptr<PassGrid> m_forcedPassable;
	std::unique_ptr<PassTypeGrid> m_passTypeGround;
	// The editor's snapshot of the heights that its brushes recompute from:
	// w x h in the layout of m_heights, null until the first snapshot and
	// dropped with the grids when the terrain is resized.
	std::unique_ptr<uint16_t[]> m_heightOrig;
	bool m_heightOrigFlag = false; // the flag the snapshot was stored with

	int32_t m_baseLayer = 0;                  // terrain-type index of the map's base layer
	// Generated grids being stamped onto the heights, types and grass (map
	// generation, possibly on a worker): not 0 while one runs.
	std::atomic<int32_t> m_gridApplyInProgress{0};
	int32_t m_passId = 0;                     // the pass change counter: stamps and rebuilds move it
	int32_t m_serial;                         // from the process-wide construction count
	std::atomic<int32_t> m_passEvaluations{0}; // ground pass rule evaluations
	MapParams m_params;                       // the record the terrain was loaded with

	// The lock of the holes grid, shared with the terrain renderer.
	static std::mutex& HolesLock();

	// The height lock, the process's like the height buffer it guards. Every
	// writer of the heights holds a HeightWrite for the length of its writes,
	// and so does whoever resizes the terrain or replaces its water grid. It
	// is reentrant, so a writer may call another; but a writer must not wait,
	// holding it, for another thread that writes heights. The game thread
	// reads without it; a reader on another thread holds a HeightRead.
	static MOR::CReentrantRWLock& HeightLock();
	class HeightWrite {
	public:
		HeightWrite() : m_hold(HeightLock()) {}

	private:
		MOR::ExclusiveLock m_hold;
	};
	class HeightRead {
	public:
		HeightRead() : m_hold(HeightLock()) {}

	private:
		MOR::SharedLock m_hold;
	};

private:
	// The process-wide construction count, which saved-game reads take too.
	static int32_t NextSerial();
	void SizeFields(int32_t w, int32_t h, int32_t origin);
	void ResetPassData();
	void DeleteLevelGrids();
	void Deliver(int32_t kind, const MOR::Box& box);
	MOR::Box ClampToWorld(const MOR::Box& box) const;

	std::atomic<PassGrid*> m_levelPass[kPassLevels] = {};
	std::atomic<PassTypeGrid*> m_levelPassType[kPassLevels] = {};
	std::atomic<int32_t> m_passLevelMin{0x7FFFFFFF};
	std::atomic<int32_t> m_passLevelMax{0};

	// Change notification. The terrain lock guards the pending height box,
	// the height queue, the delivery flag and the water list.
	std::atomic<uint8_t> m_suspend{0};
	MOR::Box m_pendingHeight, m_pendingType, m_pendingColorization, m_pendingWind;
	std::mutex m_lock;
	bool m_delivering = false;
	std::deque<MOR::Box> m_heightQueue;
	std::vector<MOR::Box> m_waterBoxes;
};

// The current realm's terrain; null without a game session or a realm.
Terrain* GetTerrain();

// The height interpolation of Terrain::GetHeight over any array of w x h
// vertices (w, h >= 2); with a mask, each vertex value is XORed with the
// mask's value at that vertex first.
int32_t GetTerrainHeightAt(const MOR::Point& p, const uint16_t* heights, const MOR::HierarchicalGrid<64, 16>* mask,
						   int32_t w, int32_t h);

// The rows a triangle touches in a grid of 600-unit cells counted from
// offset: per row the smallest and largest column and the z at each (z
// nInvalidZ when a vertex has none). Rows are limited to 0 .. kMaxRow.
struct TriangleRowSpans {
	static constexpr int32_t kMaxRow = 6145;
	struct Span {
		int32_t min, max;
		int32_t zMin, zMax;
		bool touched;
	};
	int32_t first = 0, last = -1; // the rows kept (reset by the scan)
	Span rows[kMaxRow + 2];

	const Span& Row(int32_t y) const { return rows[y]; }
};
// Scans the triangle's edges into spans over rows first .. last.
void ScanTriangleRows(const MOR::Point (&tri)[3], int32_t offset, int32_t first, int32_t last, TriangleRowSpans& spans);

// The playable box (the world less the pass origin on each side, z
// unbounded) and the pass origin of the current terrain.
extern MOR::Box g_PlayableBox;
extern int32_t g_PassOrigin;

// Raw grid files: width x height cells read into dst. A file of another
// size is taken as a square grid, cut or extended by repeating its last
// column and row ("Loaded grid differs in size: %s" on the console); a size
// that is no square gives "size" and leaves dst as it was.
const char* LoadRawGrid16(uint16_t* dst, int32_t width, int32_t height, const char* path);
const char* LoadRawGrid8(uint8_t* dst, int32_t width, int32_t height, const char* path);
// The same from an open (decompressing) block; path names it in messages.
const char* ReadRawGrid(MOR::IBlock* file, void* dst, int32_t cellBytes, int32_t width, int32_t height,
						const char* path);
// Writes bytes as an LZ4 page-compressed file through a temporary file.
const char* SaveRawGrid(const void* data, uint64_t bytes, const char* path);
// Logs a grid-file error on the "Debug" channel, naming the line.
void LogTerrainFileError(int line, const char* error);

// The rows of a raw grid file, one at a time, so that a whole map is never
// held: the file must hold exactly width x height cells of cellBytes.
class RawGridRows {
public:
	// "size" for a file of another size; "Invalid Parameter" for a width or
	// height of 0 or less.
	const char* Open(const char* path, int32_t width, int32_t height, int32_t cellBytes);
	// "Invalid Parameter" for a row outside the grid or an unopened file.
	const char* ReadRow(void* buffer, int32_t row);

private:
	MOR::RCPtr<MOR::IBlock> m_file;
	int32_t m_height = 0;
	uint64_t m_rowBytes = 0;
};

// Converts one height source of w x h or (w-1) x (h-1) samples into the
// w x h height array: rescaled so that the smallest sample lands on
// minHeight / 2 and the largest on maxHeight / 2 when minHeight < maxHeight,
// else stored as they are (floats truncated, clamped to 0 .. 65535). Fails,
// writing nothing, with "Invalid Parameter", "Imported heightmap is flat" or
// "Wrong heightmap size".
const char* ImportHeights8(const uint8_t* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights,
						   int32_t minHeight, int32_t maxHeight);
const char* ImportHeights16(const uint16_t* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights,
							int32_t minHeight, int32_t maxHeight);
const char* ImportHeightsFloat(const float* samples, int64_t count, int32_t w, int32_t h, uint16_t* heights,
							   int32_t minHeight, int32_t maxHeight);
inline constexpr char kHeightMapFlat[] = "Imported heightmap is flat";
inline constexpr char kHeightMapWrongSize[] = "Wrong heightmap size";
inline constexpr char kRawHeightMapSize[] = "Expected RAW heightmap size does not match the size of loaded map";

// The side file's height coding of one band of rows (up to 64) of a w-wide
// height map: every row after the first keeps its first value and replaces
// the others by the zigzagged difference to their median prediction; then
// the low bytes of the band's first half swap with the high bytes of its
// mirrored second half, which gathers the mostly zero high bytes together.
void EncodeHeightBand(const uint16_t* rows, int32_t w, int32_t count, uint16_t* out);
// The inverse, in place.
void DecodeHeightBand(uint16_t* band, int32_t w, int32_t count);
inline constexpr int32_t kHeightBandRows = 64;

// A persisted grid file into a terrain slot: an empty slot takes the grid,
// a grid of the slot's size replaces it, one of another size is copied into
// the slot's grid where they overlap (after a console message). A stored
// grid of another kind is converted.
template <class G>
const char* LoadGridFile(std::unique_ptr<G>& slot, const char* path);
// The same from an open (decompressing) file; path names it in messages.
template <class G>
const char* ReadGridFile(std::unique_ptr<G>& slot, MOR::IBlock* file, const char* path);
// The same from an open read stream, with path naming the grid in messages;
// without convert, a grid of another kind is refused ("Invalid Format").
template <class G>
const char* ReadGridInto(std::unique_ptr<G>& slot, MOR::PersistReadStream& stream, const char* path, bool convert);
// Writes one grid as a persisted grid file (through a temporary file).
const char* SaveGridFile(MOR::Grid* grid, const char* path);

// Configuration of the terrain module.
extern LuaInt DefaultTerrainHeight;     // "config.DefaultTerrainHeight": height of a map without height.grid
extern LuaStr BaseMapFolder;            // "config.BaseMapFolder": base of saved-game terrain deltas
extern LuaInt NoTerrainTypes;           // "config.NoTerrainTypes": not 0, the type map stays 0
extern LuaFloat VerticalTextureZThreshold; // "const.VerticalTextureZThreshold"
extern LuaInt ApplyTypeMaxSlope;        // "const.ApplyTypeMaxSlope"
extern LuaInt MaxPassableTerrainSlope;  // "const.MaxPassableTerrainSlope" (arc-minutes)
extern LuaInt MaxWalkableHeightDiff;    // "const.MaxWalkableHeightDiff"
extern LuaInt MaxPassableWaterDepth;    // "const.MaxPassableWaterDepth"

// --- Inline sampling ------------------------------------------------------------------------

namespace detail {
// One cell's triangle interpolation; v(cx, cy) reads a stored vertex value.
template <class V>
inline int32_t InterpolateHeight(const MOR::Point& p, int32_t w, int32_t h, V v)
{
	const int32_t x = p.x < 1 ? 0 : p.x, y = p.y < 1 ? 0 : p.y;
	int32_t cx = x / 600, fx = x % 600, cy = y / 600, fy = y % 600;
	if (cx > w - 2)
		cx = w - 2, fx = 600;
	if (cy > h - 2)
		cy = h - 2, fy = 600;
	const int32_t v00 = v(cx, cy), v11 = v(cx + 1, cy + 1);
	int32_t value;
	if (fy < fx)
		value = (v(cx + 1, cy) * (fx - fy) + v11 * fy + v00 * (600 - fx)) / 600;
	else
		value = (v(cx, cy + 1) * (fy - fx) + v00 * (600 - fy) + v11 * fx) / 600;
	return int32_t(uint16_t(value)) * 2;
}
} // namespace detail

inline int32_t Terrain::GetHeight(const MOR::Point& p) const
{
	const uint16_t* heights = m_heights;
	const int32_t w = m_width;
	return detail::InterpolateHeight(p, w, m_height,
									 [heights, w](int32_t i, int32_t j) { return int32_t(heights[j * w + i]); });
}

namespace detail {
// A cell's corners weighed for offsets fx, fy (0 .. 600) in it, 600 times
// its height: GetHeight's sums in another order (|fx - fy|, the smaller and
// 600 less the larger offset) with its triangle picked by a mask, not a
// branch, so that points taking either triangle at random run straight.
inline __attribute__((always_inline)) int32_t CornerSum(int32_t fx, int32_t fy, int32_t v00, int32_t v10, int32_t v01,
														int32_t v11)
{
	const int32_t d = fx - fy, s = d >> 31; // s: all ones when fy > fx
	const int32_t third = v10 ^ ((v10 ^ v01) & s); // at fx == fy its weight is 0
	return third * ((d ^ s) - s) + v11 * (fy + (d & s)) + v00 * (600 - (fx - (d & s)));
}
} // namespace detail

// Lets terrain traces use their AVX2 steps where the processor has them
// (the default); off, they take the one-step loop. Both give the same hits.
void AllowTerrainTraceAvx2(bool allow);

// Terrain::GetHeight without its branch on the cell's triangle: the same
// heights.
inline __attribute__((always_inline)) int32_t GetTerrainHeightUnbranched(const Terrain& terrain, int32_t px,
																		 int32_t py)
{
	const int32_t w = terrain.m_width, h = terrain.m_height;
	const int32_t x = px < 1 ? 0 : px, y = py < 1 ? 0 : py;
	int32_t cx = x / 600, fx = x % 600, cy = y / 600, fy = y % 600;
	if (cx > w - 2)
		cx = w - 2, fx = 600;
	if (cy > h - 2)
		cy = h - 2, fy = 600;
	const uint16_t* row = terrain.m_heights + cy * w + cx;
	return int32_t(uint16_t(detail::CornerSum(fx, fy, row[0], row[1], row[w], row[w + 1]) / 600)) * 2;
}

} // namespace VEX

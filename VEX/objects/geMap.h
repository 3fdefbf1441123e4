// The map object grid and the housekeeping around it.
//
// Every object on the loaded map sits in exactly one cell chain: the chain of
// the grid cell under its 2D position, of the outside cell (a position beyond
// the grid) or of the detached cell (position ptInvalidPos). A chain is a singly
// linked list of 64-byte chunks of seven slots; each slot keeps the object's
// arena offset and a copy of its enum flags, and every link keeps the union
// of the flag words behind it, so a query skips whole cells and chain tails
// by one flag test (geMapEnum.h).
//
// The grid exists from MapInit until the map's teardown (the MapDone list);
// between maps the cell array is null and nothing is filed. Changes are made
// by the game thread only; frame-building tasks walk the chains without a
// lock. Every field a walk reads (cells, chunk slots, flag words and links)
// is therefore accessed atomically, a freed chunk keeps its contents and is
// handed out again only after every chunk freed before it, and object
// records are freed only by the deferred freeing below.
//
// How the object code keeps the chains current:
//   - an object enters the map with MapInsertObject (its position's cell,
//     its enum flags);
//   - a move to a position in another cell is MapMoveObject (insert into the
//     new cell first, then remove from the old one and compact it);
//   - an enum-flag change is MapUpdateObjectFlags (the copy in the slot);
//   - leaving the map is MapRemoveObject.
// All four do nothing while no grid exists.
//
// A filed object whose flag word holds a bit of kMapDecalBits (a terrain
// decal) sits, with the same word, in one more chain: the decal chain of its
// cell's block of kMapDecalSpan² grid cells, or the outside cell's decal
// chain; never for the detached cell. The same calls keep it, so that a
// decal query reads only the decals of its box's blocks (MapCollectDecalBox)
// where a box walk reads every object of its cells.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/geEnumeration.h"

namespace MOR {
template <int Writing>
class PersistStream;
}

namespace VEX {

class GameObject;

// --- Enumeration callbacks -------------------------------------------------------------------

// Called for each object that passes; must be set. esStop ends the whole
// enumeration. A callback may change the map (move, destroy, insert or
// re-flag objects) while the walk goes on.
using MapEnumCallback = MOR::FunctionRef<EEnumerationStatus(GameObject*)>;

// --- Cells and chunks ------------------------------------------------------------------------

// Edge of a grid cell in world units.
constexpr int32_t kMapCellSize = 9600;

// The enum flags of the objects the decal chains keep: the terrain decals
// (efBakedTerrainDecal | efBakedTerrainDecalLarge), few among many objects
// and read by every terrain bake.
constexpr uint32_t kMapDecalBits = 0x4000000 | 0x8000000;
// Edge of a decal block in grid cells: a terrain bake's box spans a few
// blocks, whose decals share chunks.
constexpr int32_t kMapDecalSpan = 4;

// A chain head: the first chunk and the union of every flag word of the
// chain. A chunk's tail (next chunk, union of the later chunks) has the same
// layout, and the chain operations treat both alike.
struct MapCell {
	uint32_t m_first; // arena offset of the first chunk, 0 = empty
	uint32_t m_flags;

	// Puts the object into the chain with the flag word (which holds the alive
	// bit). Free slots are kept at the front of the first chunk: slots fill
	// from 6 down to 0, and a new chunk goes in front of the chain. False,
	// with an error line, when no chunk can be had; the chain is unchanged.
	bool Insert(GameObject* object, uint32_t flags);
	// Puts replacement (null: nothing) into old's slot with newFlags (0 for
	// nothing), refreshes the unions on the way and unlinks a chunk left
	// empty. On a cell, after a removal, the result is the number of free
	// slots of the whole chain; after a replacement only the chunks up to
	// old's are counted.
	// oldFlags, when given, receives old's flag word where old was found
	// (left as it is otherwise).
	int32_t Remove(GameObject* old, GameObject* replacement, uint32_t newFlags, uint32_t* oldFlags = nullptr);
	// Repacks the chain given its number of free slots (Remove's result):
	// afterwards freeSlots mod 7 free slots lie at the front of the first
	// chunk and every other chunk is full, objects in their order. Left as it
	// is when no chunk can be had.
	void Compact(int32_t freeSlots);
	// Tears down and frees every object of the chain (final teardown, no
	// script call) and frees the chunks.
	void Clear();

	// Calls fn for every object of the chain whose stored flags f pass the
	// flag test (f & required) == required && (f & wanted) != 0 (required and
	// wanted used as given). esStop when fn stopped the walk.
	EEnumerationStatus Enum(MapEnumCallback fn, uint32_t required, uint32_t wanted) const;
	// The same, for objects whose 2D position lies in the box (max
	// exclusive), within the circle, or within the capsule's radius of its
	// segment.
	EEnumerationStatus EnumInBox(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted) const;
	EEnumerationStatus EnumInCircle(const MOR::Circle& circle, MapEnumCallback fn, uint32_t required,
									uint32_t wanted) const;
	EEnumerationStatus EnumInCapsule(const MOR::Capsule& capsule, MapEnumCallback fn, uint32_t required,
									 uint32_t wanted) const;
};
static_assert(sizeof(MapCell) == 8);

struct alignas(64) MapChunk {
	static constexpr int kSlots = 7;
	uint32_t m_objects[kSlots]; // arena offsets of GameObjects, 0 = empty
	uint32_t m_flags[kSlots];   // the flag word stored with each object, 0 when empty
	MapCell m_rest;             // next chunk and the union of all later chunks
};
static_assert(sizeof(MapChunk) == 64 && alignof(MapChunk) == 64);

// The chunks of the grid, from 16 KiB blocks of the object arena. Free
// chunks wait in a first-in-first-out queue whose pages are themselves
// chunks (15 entries and a link), and at least 128 stay free: a freed chunk,
// which keeps its contents, is handed out again only after every chunk queued
// before it, so a walk that still holds it finds the chain as it was. A walk
// slow enough to see its chunk become a page meanwhile finds no object there:
// page entries are stored odd, which no record offset is.
class MapChunkPool {
public:
	static constexpr int32_t kChunksPerBlock = 256;
	static constexpr int32_t kMinFree = 128;
	static constexpr int32_t kPageEntries = 15;

	// A zeroed chunk; null, with an error line, when the pool must grow and
	// the arena has no room for a block.
	MapChunk* Alloc();
	void Free(MapChunk* chunk);
	// Returns every block to the arena and forgets the queue (map teardown).
	void Release();

	int32_t FreeCount() const { return m_free; }
	int32_t TotalCount() const { return m_total; }

private:
	bool AddBlock();
	void PushHead(uint32_t chunk);

	std::vector<uint32_t> m_blocks; // arena offsets of the blocks
	uint32_t m_head = 0;            // page read from, and the next entry read
	int32_t m_headRead = 0;
	uint32_t m_tail = 0;            // page written to, and its entries left
	int32_t m_tailWritable = 0;
	int32_t m_free = 0, m_total = 0;
};

// --- The grid --------------------------------------------------------------------------------

// The grid of the loaded map; game-thread owned, read by the queries.
struct MapGrid {
	MOR::Point size{0, 0, MOR::nInvalidZ}; // the map's size from MapInit
	MOR::Box bounds{};                      // the map with its band, max exclusive; kept after teardown
	int32_t width = 0, height = 0;          // in cells
	MapCell* cells = nullptr;               // width × height, row-major; null: no grid
	MapCell detached{};                     // objects at ptInvalidPos
	MapCell outside{};                      // objects beyond the bounds
	MapCell* decals = nullptr;              // decalWidth × decalHeight block decal chains, row-major, after cells
	int32_t decalWidth = 0, decalHeight = 0; // in blocks
	MapCell outsideDecals{};                // the outside cell's decal chain
	MapChunkPool pool;
};

namespace detail {
extern MapGrid g_mapGrid;

// The words a lock-free walk reads: slots and flag words relaxed, links
// published with release and followed with acquire, so a walker that reaches
// a chunk sees it filled.
inline uint32_t LoadWord(const uint32_t& word)
{
	return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_relaxed);
}
inline void StoreWord(uint32_t& word, uint32_t value)
{
	std::atomic_ref<uint32_t>(word).store(value, std::memory_order_relaxed);
}
inline uint32_t LoadLink(const uint32_t& link)
{
	return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(link)).load(std::memory_order_acquire);
}
inline void StoreLink(uint32_t& link, uint32_t value)
{
	std::atomic_ref<uint32_t>(link).store(value, std::memory_order_release);
}
} // namespace detail
inline const MapGrid& GetMapGrid() { return detail::g_mapGrid; }
inline bool MapGridExists() { return detail::g_mapGrid.cells != nullptr; }

// The chain of the detached cell (ptInvalidPos) and of the outside cell.
inline MapCell& MapDetachedCell() { return detail::g_mapGrid.detached; }
inline MapCell& MapOutsideCell() { return detail::g_mapGrid.outside; }

// The cell a point is filed in: the detached cell for ptInvalidPos, the grid
// cell when the bounds hold the point (min edge included, max excluded), the
// outside cell otherwise (and whenever no grid exists).
MapCell* MapGetCell(const MOR::Point& pos);

// MapGetCell for a run of points that mostly share their cell, as a saved
// game's objects do (they are written cell by cell): the last grid cell found
// is kept with its box, so a point inside it costs four compares. Valid while
// the grid stays as it is.
class MapCellCursor {
public:
	MapCell* Find(const MOR::Point& pos)
	{
		if (m_minX <= pos.x && pos.x < m_maxX && m_minY <= pos.y && pos.y < m_maxY)
			return m_cell;
		return Seek(pos);
	}

private:
	MapCell* Seek(const MOR::Point& pos);

	MapCell* m_cell = nullptr;
	int32_t m_minX = 0, m_minY = 0, m_maxX = 0, m_maxY = 0; // max exclusive; empty at first
};

// Stores the map's size (z ignored), empties the billboard dirty list and
// fires the MapInit list, which builds the grid. Called by the realm when a
// map is created or loaded.
void MapInit(const MOR::Point& size);
// The grid's own MapInit and MapDone entries (module "geMapEnum"). Done frees
// every object still filed, all chunks and the cell array.
void MapGridInit(const MOR::Point* size);
void MapGridDone();

// The caller protocol (see the top of this file). Each uses the object's
// stored position and enum flags; false when a chunk could not be had.
bool MapInsertObject(GameObject* object);
void MapRemoveObject(GameObject* object);
// Re-files an object whose position changes from `from` to `to` (called
// before or after the position is stored: only the two points count).
// Refused insertion into the new cell still takes it out of the old one, so
// no chain keeps an object whose position it does not cover.
bool MapMoveObject(GameObject* object, const MOR::Point& from, const MOR::Point& to);
void MapUpdateObjectFlags(GameObject* object);
// Puts replacement into old's place in its chains with replacement's enum
// flags (old's record is being replaced by a copy).
void MapReplaceObject(GameObject* old, GameObject* replacement);
// The decal chain that keeps the decals of a cell MapGetCell gave: its
// block's, the outside cell's, or null for the detached cell.
MapCell* MapDecalChainOf(const MapCell* cell);
// Counts the changes of the decal chains (every insert, removal, flag-word
// change and repacking) and of the grid. A walk that reads the count first
// and then finds it unchanged saw the chains as they are now: each change
// is counted after its words are written, and the count is read with
// acquire.
uint64_t MapDecalChainsVersion();
namespace detail {
void CountDecalChainChange();
} // namespace detail

// The configuration of the grid band and of the billboard invalidation.
extern LuaInt MapSlotsBand;                  // "config.MapSlotsBand", metres of band around the map
extern LuaBool BillboardsSuspendInvalidate;  // "config.BillboardsSuspendInvalidate"
extern LuaInt BillboardPatchInMeters;        // "bt.BillboardPatchInMeters", edge of a billboard patch

// --- Deferred freeing ------------------------------------------------------------------------

// Destroyed and replaced records are read by frame-building tasks without the
// game lock, so a record queued here stays readable until the fourth freeing
// pass after it was queued; the passes run once per presented frame (module
// "geMap" in the per-frame list).

// Appends a destroyed or replaced record to the current list.
void QueueDestroyedObject(GameObject* object);

// One freeing pass: the records of the oldest list get their final teardown
// (GameObject::ReleaseDestroyed) and return to the arena; then the lists
// move on by one. Four passes in a row free everything queued.
void FreeDestroyedObjects();

// --- Billboards ------------------------------------------------------------------------------

// Adds the world box of an object with billboards to the list of patch
// ranges to rebuild; the box is turned into patch indices in place. A box
// with min above max (x, y, or z when both are set) is ignored.
void InvalidateBillboardBox(MOR::Box& box);
// The billboard code's side: moves the patch ranges to out (max inclusive,
// z 0) and empties the list; false, leaving the list as it is, when it is
// empty or config.BillboardsSuspendInvalidate is set.
bool TakeBillboardInvalidations(std::vector<MOR::Box>& out);

// --- Saving and re-grounding ----------------------------------------------------------------

// Filters asked before an object is written with the map: clearing *keep
// leaves it out of the save.
using MapSaveFilterFn = void (*)(GameObject* object, bool* keep);
extern CallbackList<MapSaveFilterFn> MapSaveFilterList;

constexpr const char* kNoMapLoaded = "No map loaded";

// Writes the map's objects as object references, cell by cell (then the
// outside and detached cells), each cell oldest first, and a null reference
// at the end. Null, "No map loaded" without a grid, or the first error of the
// reference writer.
const char* MapWriteObjects(MOR::PersistStream<1>& stream);
// Reads them back: object references up to the null reference, each object
// read at this level (a new record, or a back reference to one first read
// inside another's record) filed once in its cell, with the loading-objects
// flag raised meanwhile. filed receives, by entry in the stream's reference
// table, the objects filed. Null, or the first error of the reader
// ("Allocation Error" when a cell cannot take an object).
const char* MapReadObjects(MOR::PersistStream<0>& stream, std::vector<uint8_t>& filed);
// After a read that failed: every object the stream made that filed does not
// mark (entries past its end are not filed) is queued for freeing, as a
// destroyed one is, unless it is queued already (the scripts released it
// since). The map's teardown then leaves nothing of the read behind.
void DiscardObjectsRead(MOR::PersistStream<0>& stream, const std::vector<uint8_t>& filed);

// Marks every object in the box for a new transform and puts objects that
// stand on the terrain back onto it (z nInvalidZ).
void MapUpdateObjectsZ(const MOR::Box& box);
// Marks the objects in the world box that take the terrain's colorization
// (gofTerrainColorization) with gofDirtyVisuals: the colours under them
// changed. Nothing without a grid.
void MapMarkColorizedObjectsDirty(const MOR::Box& box);

} // namespace VEX

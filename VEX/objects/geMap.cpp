#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapLock.h"

#include "MOR/core/crDebug.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/objects/geObjectServices.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace VEX {

using detail::LoadWord;
using detail::StoreLink;
using detail::StoreWord;

namespace detail {
MapGrid g_mapGrid;
}

LuaInt MapSlotsBand("config.MapSlotsBand", 0);
LuaBool BillboardsSuspendInvalidate("config.BillboardsSuspendInvalidate", false);
// The billboard code's patch edge; it clamps the value to the terrain.
LuaInt BillboardPatchInMeters("bt.BillboardPatchInMeters", 256);

constinit CallbackList<MapSaveFilterFn> MapSaveFilterList{};

namespace {

MapChunk* ChunkAt(uint32_t offset) { return ObjectArena::FromOffset<MapChunk>(offset); }
MapChunkPool& Pool() { return detail::g_mapGrid.pool; }

void ClearBillboardInvalidations();

// A free chunk used as a queue page: entries 0..14, the next page in word 15.
uint32_t* PageWords(uint32_t chunk) { return reinterpret_cast<uint32_t*>(ChunkAt(chunk)); }

// A walker may still hold a chunk that has become a page since. Entries are
// stored odd, so that none of them passes for an object (records are 8-byte
// aligned) or for a chunk (64-byte aligned); the page link stays even, so it
// fails the flag test as a chunk's rest flags.
uint32_t EntryOf(uint32_t chunk) { return chunk | 1; }
uint32_t ChunkOfEntry(uint32_t entry) { return entry & ~1u; }

// A chunk handed out may still be walked by a reader that held it before it
// was freed: every word is written atomically.
void ZeroChunk(MapChunk* chunk)
{
	uint32_t* words = reinterpret_cast<uint32_t*>(chunk);
	for (int i = 0; i < 16; ++i)
		StoreWord(words[i], 0);
}

} // namespace

// --- The chunk pool --------------------------------------------------------------------------

bool MapChunkPool::AddBlock()
{
	constexpr size_t kBlockBytes = size_t(kChunksPerBlock) * sizeof(MapChunk);
	void* block = MOR::ObjectPoolAlloc(kBlockBytes, alignof(MapChunk));
	if (!block) {
		MOR::LogGameObject.PrintError("Map object grid: no room in the object arena for a block of %zu bytes of "
									  "map chunks (%d chunks, %d free)",
									  kBlockBytes, m_total, m_free);
		return false;
	}
	std::memset(block, 0, kBlockBytes);
	const uint32_t first = ObjectArena::ToOffset(block);
	m_blocks.push_back(first);
	m_free += kChunksPerBlock;
	m_total += kChunksPerBlock;
	for (int32_t i = 0; i < kChunksPerBlock; ++i)
		PushHead(first + uint32_t(i * sizeof(MapChunk)));
	if (!m_tail) {
		m_tail = first;
		m_tailWritable = 0;
	}
	return true;
}

void MapChunkPool::PushHead(uint32_t chunk)
{
	if (m_head && m_headRead > 0) {
		StoreWord(PageWords(m_head)[--m_headRead], EntryOf(chunk));
		return;
	}
	// The head page is full (or there is none): the chunk becomes the new,
	// empty head page.
	StoreWord(PageWords(chunk)[kPageEntries], m_head);
	m_head = chunk;
	m_headRead = kPageEntries;
}

MapChunk* MapChunkPool::Alloc()
{
	if (m_free < kMinFree && !AddBlock())
		return nullptr;
	uint32_t chunk;
	if (m_headRead < kPageEntries) {
		chunk = ChunkOfEntry(PageWords(m_head)[m_headRead++]);
	} else {
		// Every entry of the head page is taken: the page itself goes.
		chunk = m_head;
		m_head = PageWords(chunk)[kPageEntries];
		m_headRead = 0;
	}
	--m_free;
	MapChunk* result = ChunkAt(chunk);
	ZeroChunk(result);
	return result;
}

void MapChunkPool::Free(MapChunk* chunk)
{
	++m_free;
	if (m_tailWritable == 0) {
		MapChunk* page = Alloc();
		if (!page) {
			// Without a page the chunk cannot be queued; it stays unused until
			// the map's blocks go back to the arena.
			--m_free;
			return;
		}
		const uint32_t offset = ObjectArena::ToOffset(page);
		StoreWord(PageWords(m_tail)[kPageEntries], offset);
		m_tail = offset;
		m_tailWritable = kPageEntries;
		++m_free; // the page counts as free: it is handed out once read
	}
	StoreWord(PageWords(m_tail)[kPageEntries - m_tailWritable], EntryOf(ObjectArena::ToOffset(chunk)));
	--m_tailWritable;
}

void MapChunkPool::Release()
{
	for (uint32_t block : m_blocks)
		MOR::ObjectPoolFree(ObjectArena::FromOffset<void>(block));
	m_blocks.clear();
	m_blocks.shrink_to_fit();
	m_head = m_tail = 0;
	m_headRead = m_tailWritable = 0;
	m_free = m_total = 0;
}

// --- Chains ----------------------------------------------------------------------------------

// The game thread is the only writer: it reads its own words plainly and
// writes every word a walker may read atomically, links last.

namespace {

std::atomic<uint64_t> g_decalChainsVersion{1};

// Counted after the chain's words are written.
void Counted(const MapCell* chain)
{
	const MapGrid& grid = detail::g_mapGrid;
	const bool block = grid.decals && chain >= grid.decals &&
					   chain < grid.decals + int64_t(grid.decalWidth) * grid.decalHeight;
	if (block || chain == &grid.outsideDecals)
		detail::CountDecalChainChange();
}

} // namespace

uint64_t MapDecalChainsVersion() { return g_decalChainsVersion.load(std::memory_order_acquire); }

void detail::CountDecalChainChange()
{
	// One writer: no read-modify-write is needed.
	g_decalChainsVersion.store(g_decalChainsVersion.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

bool MapCell::Insert(GameObject* object, uint32_t flags)
{
	const uint32_t offset = ObjectArena::ToOffset(object);
	MapChunk* first = ChunkAt(m_first);
	if (!first || first->m_objects[0]) {
		MapChunk* chunk = Pool().Alloc();
		if (!chunk)
			return false;
		StoreWord(chunk->m_rest.m_flags, m_flags);
		StoreLink(chunk->m_rest.m_first, m_first);
		StoreWord(chunk->m_flags[6], flags);
		StoreWord(chunk->m_objects[6], offset);
		StoreWord(m_flags, m_flags | flags);
		StoreLink(m_first, ObjectArena::ToOffset(chunk));
		Counted(this);
		return true;
	}
	int slot = 1;
	while (slot < MapChunk::kSlots && !first->m_objects[slot])
		++slot;
	StoreWord(m_flags, m_flags | flags);
	StoreWord(first->m_flags[slot - 1], flags);
	StoreWord(first->m_objects[slot - 1], offset);
	Counted(this);
	return true;
}

int32_t MapCell::Remove(GameObject* old, GameObject* replacement, uint32_t newFlags, uint32_t* oldFlags)
{
	// The chunks from the head to old's, walked forwards; the unions and the
	// counts are then settled backwards, as a recursion over the chain would,
	// without a stack frame per chunk (a cell may hold very many objects).
	struct Step {
		MapCell* link;
		MapChunk* chunk;
		uint32_t own; // union of the chunk's flag words
		int32_t free; // the chunk's empty slots
	};
	MOR::fat_vector<Step, 16> path;
	const uint32_t oldOffset = ObjectArena::ToOffset(old);
	const uint32_t newOffset = ObjectArena::ToOffset(replacement);
	if (!replacement)
		newFlags = 0;
	bool changed = false;
	for (MapCell* link = this; link->m_first;) {
		MapChunk* chunk = ChunkAt(link->m_first);
		Step step{link, chunk, 0, 0};
		for (int i = 0; i < MapChunk::kSlots; ++i) {
			if (oldOffset && chunk->m_objects[i] == oldOffset) {
				if (oldFlags)
					*oldFlags = chunk->m_flags[i];
				StoreWord(chunk->m_objects[i], newOffset);
				StoreWord(chunk->m_flags[i], newFlags);
				changed = true;
			}
			step.free += chunk->m_objects[i] == 0;
			step.own |= chunk->m_flags[i];
		}
		path.push_back(step);
		if (changed)
			break;
		link = &chunk->m_rest;
	}
	// A removal counts the free slots of the whole chain; a replacement stops
	// at its chunk.
	int32_t result = 0;
	if (changed && !replacement)
		for (uint32_t next = path.back().chunk->m_rest.m_first; next;) {
			const MapChunk* chunk = ChunkAt(next);
			for (uint32_t object : chunk->m_objects)
				result += object == 0;
			next = chunk->m_rest.m_first;
		}
	for (size_t k = path.size(); k-- > 0;) {
		const Step& step = path[k];
		result += step.free;
		StoreWord(step.link->m_flags, step.own | step.chunk->m_rest.m_flags);
		if (!step.own) {
			StoreLink(step.link->m_first, step.chunk->m_rest.m_first);
			Pool().Free(step.chunk);
			result -= MapChunk::kSlots;
		}
	}
	Counted(this);
	return result;
}

void MapCell::Compact(int32_t freeSlots)
{
	if (!m_first || freeSlots <= 0)
		return;
	MOR::fat_vector<MapChunk*, 8> fresh, read;
	auto abandon = [&] {
		for (MapChunk* chunk : fresh)
			Pool().Free(chunk);
	};
	MapChunk* chunk = Pool().Alloc();
	if (!chunk)
		return;
	fresh.push_back(chunk);
	int position = freeSlots % MapChunk::kSlots;
	int32_t n = freeSlots;
	uint32_t lastRestFlags = 0;
	uint32_t next = m_first;
	while (next && n > 0) {
		MapChunk* source = ChunkAt(next);
		read.push_back(source);
		lastRestFlags = source->m_rest.m_flags;
		for (int i = 0; i < MapChunk::kSlots; ++i) {
			if (!source->m_objects[i]) {
				--n;
				continue;
			}
			if (position == MapChunk::kSlots) {
				MapChunk* more = Pool().Alloc();
				if (!more)
					return abandon();
				StoreLink(chunk->m_rest.m_first, ObjectArena::ToOffset(more));
				fresh.push_back(more);
				chunk = more;
				position = 0;
			}
			StoreWord(chunk->m_objects[position], source->m_objects[i]);
			StoreWord(chunk->m_flags[position], source->m_flags[i]);
			// The chunk's own union, for the moment.
			StoreWord(chunk->m_rest.m_flags, chunk->m_rest.m_flags | source->m_flags[i]);
			++position;
		}
		next = source->m_rest.m_first;
	}
	// Each new chunk's tail union: the next one's own flags and tail.
	uint32_t rest = lastRestFlags;
	for (size_t k = fresh.size(); k-- > 0;) {
		const uint32_t own = fresh[k]->m_rest.m_flags;
		StoreWord(fresh[k]->m_rest.m_flags, rest);
		rest |= own;
	}
	StoreLink(fresh.back()->m_rest.m_first, next); // the unread tail stays linked
	StoreLink(m_first, ObjectArena::ToOffset(fresh[0]));
	for (MapChunk* source : read)
		Pool().Free(source);
	Counted(this);
}

void MapCell::Clear()
{
	uint32_t next = m_first;
	StoreLink(m_first, 0);
	StoreWord(m_flags, 0);
	while (next) {
		MapChunk* chunk = ChunkAt(next);
		for (uint32_t offset : chunk->m_objects)
			if (GameObject* object = ObjectArena::FromOffset<GameObject>(offset)) {
				object->ReleaseDestroyed();
				FreeObjectRecord(object);
			}
		next = chunk->m_rest.m_first;
		Pool().Free(chunk);
	}
}

namespace {

// The grid cell's index of a point the bounds hold, -1 for any other point.
int64_t GridCellIndex(const MapGrid& grid, const MOR::Point& pos, int64_t& column, int64_t& row)
{
	const MOR::Box& b = grid.bounds;
	if (pos == ptInvalidPos || !grid.cells || !(b.min.x <= pos.x && pos.x < b.max.x && b.min.y <= pos.y && pos.y < b.max.y))
		return -1;
	column = (int64_t(pos.x) - b.min.x) / kMapCellSize;
	row = (int64_t(pos.y) - b.min.y) / kMapCellSize;
	return row * grid.width + column;
}

} // namespace

MapCell* MapGetCell(const MOR::Point& pos)
{
	MapGrid& grid = detail::g_mapGrid;
	if (pos == ptInvalidPos)
		return &grid.detached;
	int64_t column = 0, row = 0;
	const int64_t index = GridCellIndex(grid, pos, column, row);
	return index < 0 ? &grid.outside : &grid.cells[index];
}

MapCell* MapCellCursor::Seek(const MOR::Point& pos)
{
	const MapGrid& grid = detail::g_mapGrid;
	int64_t column = 0, row = 0;
	const int64_t index = GridCellIndex(grid, pos, column, row);
	if (index < 0)
		return MapGetCell(pos);
	// The cell's box within the bounds. A box reaching INT32_MIN on x would
	// hold ptInvalidPos's x: such a cell is not kept.
	const MOR::Box& b = grid.bounds;
	const int64_t minX = b.min.x + column * kMapCellSize, minY = b.min.y + row * kMapCellSize;
	m_cell = &grid.cells[index];
	if (minX == INT32_MIN) {
		m_minX = m_maxX = 0;
		return m_cell;
	}
	m_minX = int32_t(minX);
	m_minY = int32_t(minY);
	m_maxX = int32_t(std::min<int64_t>(minX + kMapCellSize, b.max.x));
	m_maxY = int32_t(std::min<int64_t>(minY + kMapCellSize, b.max.y));
	return m_cell;
}

void MapInit(const MOR::Point& size)
{
	MapGrid& grid = detail::g_mapGrid;
	grid.size = {size.x, size.y, MOR::nInvalidZ};
	ClearBillboardInvalidations();
	MapInitCallbacks.Fire(&grid.size);
}

// --- The caller protocol ---------------------------------------------------------------------

static_assert(kMapDecalBits == (efBakedTerrainDecal | efBakedTerrainDecalLarge));

MapCell* MapDecalChainOf(const MapCell* cell)
{
	MapGrid& grid = detail::g_mapGrid;
	if (cell == &grid.outside)
		return &grid.outsideDecals;
	if (cell == &grid.detached || !grid.cells)
		return nullptr;
	const int64_t index = cell - grid.cells;
	const int64_t row = index / grid.width, column = index % grid.width;
	return &grid.decals[row / kMapDecalSpan * grid.decalWidth + column / kMapDecalSpan];
}

namespace {

// Removal and the compaction rule of every caller; the flag word the object
// had there, 0 when the chain did not hold it.
uint32_t RemoveFromCell(MapCell* cell, GameObject* object)
{
	uint32_t flags = 0;
	const int32_t free = cell->Remove(object, nullptr, 0, &flags);
	if (free > 13)
		cell->Compact(free);
	return flags;
}

// The decal chain an object filed in the cell with this flag word sits in
// too; null: none.
MapCell* DecalChain(const MapCell* cell, uint32_t flags)
{
	return (flags & kMapDecalBits) ? MapDecalChainOf(cell) : nullptr;
}

void LeftOut(const GameObject* object)
{
	MOR::LogGameObject.PrintError("Map object grid: object of class \"%s\" left out of its decal chain: no chunk",
								  object->GetClassName().Text());
}

// Into the cell and, where it belongs in one, its decal chain; neither when
// either refuses.
bool File(MapCell* cell, GameObject* object, uint32_t flags)
{
	if (!cell->Insert(object, flags))
		return false;
	MapCell* decals = DecalChain(cell, flags);
	if (!decals || decals->Insert(object, flags))
		return true;
	RemoveFromCell(cell, object);
	return false;
}

// The decal chains after the object's entry changed from wasFlags in the
// was cell to nowFlags in the now cell (null: not filed). Inserted before
// removed, as a move between cells is.
void Refile(GameObject* object, const MapCell* was, uint32_t wasFlags, const MapCell* now, uint32_t nowFlags)
{
	MapCell* before = was ? DecalChain(was, wasFlags) : nullptr;
	MapCell* after = now ? DecalChain(now, nowFlags) : nullptr;
	if (before == after) {
		if (before && wasFlags != nowFlags)
			before->Remove(object, object, nowFlags);
		return;
	}
	if (after && !after->Insert(object, nowFlags))
		LeftOut(object);
	if (before)
		RemoveFromCell(before, object);
}

} // namespace

bool MapInsertObject(GameObject* object)
{
	if (!MapGridExists())
		return true;
	if (File(MapGetCell(object->m_pos), object, object->m_enumFlags))
		return true;
	MOR::LogGameObject.PrintError("Map object grid: object of class \"%s\" not filed", object->GetClassName().Text());
	return false;
}

void MapRemoveObject(GameObject* object)
{
	if (!MapGridExists())
		return;
	MapCell* cell = MapGetCell(object->m_pos);
	const uint32_t flags = RemoveFromCell(cell, object);
	if (MapCell* decals = DecalChain(cell, flags))
		RemoveFromCell(decals, object);
}

bool MapMoveObject(GameObject* object, const MOR::Point& from, const MOR::Point& to)
{
	if (!MapGridExists())
		return true;
	MapCell* old = MapGetCell(from);
	MapCell* cell = MapGetCell(to);
	if (old == cell)
		return true;
	const bool filed = cell->Insert(object, object->m_enumFlags);
	if (!filed)
		MOR::LogGameObject.PrintError("Map object grid: object of class \"%s\" taken off the map: no chunk for its "
									  "new cell",
									  object->GetClassName().Text());
	const uint32_t wasFlags = RemoveFromCell(old, object);
	Refile(object, old, wasFlags, filed ? cell : nullptr, object->m_enumFlags);
	return filed;
}

void MapReplaceObject(GameObject* old, GameObject* replacement)
{
	if (!MapGridExists())
		return;
	MapCell* cell = MapGetCell(old->m_pos);
	uint32_t wasFlags = 0;
	const uint32_t nowFlags = replacement->m_enumFlags;
	cell->Remove(old, replacement, nowFlags, &wasFlags);
	MapCell* before = DecalChain(cell, wasFlags);
	MapCell* after = wasFlags ? DecalChain(cell, nowFlags) : nullptr;
	if (before && after)
		before->Remove(old, replacement, nowFlags);
	else if (before)
		RemoveFromCell(before, old);
	else if (after && !after->Insert(replacement, nowFlags))
		LeftOut(replacement);
}

std::shared_mutex& MapObjectsLock()
{
	static std::shared_mutex lock;
	return lock;
}

void MapUpdateObjectFlags(GameObject* object)
{
	if (!MapGridExists())
		return;
	MapCell* cell = MapGetCell(object->m_pos);
	uint32_t wasFlags = 0;
	cell->Remove(object, object, object->m_enumFlags, &wasFlags);
	if (wasFlags)
		Refile(object, cell, wasFlags, cell, object->m_enumFlags);
}

// --- Deferred freeing ------------------------------------------------------------------------

namespace {

// The current list and three waiting lists, oldest first.
struct DestroyedLists {
	std::vector<GameObject*> current, waiting[3];
};

DestroyedLists& Lists()
{
	static DestroyedLists lists;
	return lists;
}

void FreeOnFrame(lua_State*, int) { FreeDestroyedObjects(); }

CallbackRegistration<TickCallback> s_freeOnFrame(FrameCallbacks, "geMap", FreeOnFrame);

} // namespace

void QueueDestroyedObject(GameObject* object) { Lists().current.push_back(object); }

void FreeDestroyedObjects()
{
	DestroyedLists& lists = Lists();
	std::vector<GameObject*> oldest = std::move(lists.waiting[0]);
	lists.waiting[0] = std::move(lists.waiting[1]);
	lists.waiting[1] = std::move(lists.waiting[2]);
	lists.waiting[2] = std::move(lists.current);
	// Torn down after the lists moved on, so a teardown that queues another
	// record puts it in the new current list.
	for (GameObject* object : oldest) {
		if (!object)
			continue;
		object->ReleaseDestroyed();
		FreeObjectRecord(object);
	}
	oldest.clear();
	lists.current = std::move(oldest);
}

// --- Billboards ------------------------------------------------------------------------------

namespace {

struct BillboardList {
	std::mutex lock;
	std::vector<MOR::Box> boxes; // patch indices, max inclusive
};

BillboardList& Billboards()
{
	static BillboardList list;
	return list;
}

bool HasArea(const MOR::Box& box) { return box.min.x < box.max.x && box.min.y < box.max.y; }

void ClearBillboardInvalidations()
{
	BillboardList& list = Billboards();
	std::lock_guard lock(list.lock);
	list.boxes.clear();
}

} // namespace

void InvalidateBillboardBox(MOR::Box& box)
{
	if (box.min.x > box.max.x || box.min.y > box.max.y || (box.HasZ() && box.min.z > box.max.z))
		return;
	const MOR::Point& size = detail::g_mapGrid.size;
	auto clamp = [](int32_t v, int32_t high) { return std::max(0, std::min(v, high)); };
	box.min.x = clamp(box.min.x, size.x - 1);
	box.min.y = clamp(box.min.y, size.y - 1);
	box.max.x = clamp(box.max.x, size.x);
	box.max.y = clamp(box.max.y, size.y);
	// A patch edge of 0 or less counts as 1 m; the edge stays within int32.
	const int64_t meters = std::clamp<int64_t>(BillboardPatchInMeters.m_value, 1, INT32_MAX / 1000);
	const int32_t patch = int32_t(meters * 1000);
	box.min.x /= patch;
	box.min.y /= patch;
	box.max.x = (box.max.x - 1) / patch;
	box.max.y = (box.max.y - 1) / patch;
	box.min.z = box.max.z = 0;

	BillboardList& list = Billboards();
	std::lock_guard lock(list.lock);
	for (MOR::Box& entry : list.boxes) {
		if (!box.Intersect2D(entry) && !(entry == box))
			continue;
		if (HasArea(box)) {
			if (HasArea(entry)) {
				entry.min.x = std::min(entry.min.x, box.min.x);
				entry.min.y = std::min(entry.min.y, box.min.y);
				entry.max.x = std::max(entry.max.x, box.max.x);
				entry.max.y = std::max(entry.max.y, box.max.y);
				if (!entry.HasZ()) {
					entry.min.z = entry.max.z = 0;
				} else {
					entry.min.z = std::min(entry.min.z, 0);
					entry.max.z = std::max(entry.max.z, 0);
				}
			} else {
				entry = box;
			}
		}
		return;
	}
	list.boxes.push_back(box);
}

bool TakeBillboardInvalidations(std::vector<MOR::Box>& out)
{
	if (BillboardsSuspendInvalidate.m_value)
		return false;
	BillboardList& list = Billboards();
	std::lock_guard lock(list.lock);
	if (list.boxes.empty())
		return false;
	out.clear();
	out.swap(list.boxes);
	return true;
}

// --- Saving and re-grounding ----------------------------------------------------------------

namespace {

// The objects of one chain, from its last chunk to its first, each chunk from
// slot 6 down: the order of insertion.
void GatherChain(const MapCell& cell, std::vector<const MapChunk*>& chunks, std::vector<GameObject*>& objects)
{
	chunks.clear();
	for (uint32_t next = cell.m_first; next; next = ChunkAt(next)->m_rest.m_first)
		chunks.push_back(ChunkAt(next));
	for (size_t k = chunks.size(); k-- > 0;)
		for (int i = MapChunk::kSlots - 1; i >= 0; --i) {
			GameObject* object = ObjectArena::FromOffset<GameObject>(chunks[k]->m_objects[i]);
			if (object && (chunks[k]->m_flags[i] & efAlive))
				objects.push_back(object);
		}
}

} // namespace

// The records lie anywhere in the arena and the walk visits them in map
// order, so each would cost a trip to memory or two. The walk gathers them
// first; a record's first line is then fetched kAhead * 2 objects before its
// write, and the rest of it, with its slot of the stream's object index,
// kAhead objects before.
const char* MapWriteObjects(MOR::PersistStream<1>& stream)
{
	const MapGrid& grid = detail::g_mapGrid;
	if (!grid.cells)
		return kNoMapLoaded;
	std::vector<const MapChunk*> chunks;
	std::vector<GameObject*> objects;
	const size_t count = size_t(grid.width) * size_t(grid.height);
	for (size_t i = 0; i < count; ++i)
		GatherChain(grid.cells[i], chunks, objects);
	GatherChain(grid.outside, chunks, objects);
	GatherChain(grid.detached, chunks, objects);

	// Each object takes an entry of the stream's shared table: room for all
	// of them up front, so the table never grows (and moves) while they go.
	stream.ReserveObjectIndex(objects.size());
	constexpr size_t kAhead = 8;
	constexpr size_t kMaxLines = 8;
	const size_t n = objects.size();
	for (size_t i = 0; i < n; ++i) {
		if (i + 2 * kAhead < n)
			__builtin_prefetch(objects[i + 2 * kAhead]);
		if (i + kAhead < n) {
			const GameObject* ahead = objects[i + kAhead];
			const size_t lines = std::min((ahead->GetRecordSize() + 63) / 64, kMaxLines);
			for (size_t line = 1; line < lines; ++line)
				__builtin_prefetch(reinterpret_cast<const char*>(ahead) + line * 64);
			stream.PrefetchObjectIndex(ahead);
		}
		GameObject* object = objects[i];
		bool keep = true;
		MapSaveFilterList.Fire(object, &keep);
		if (!keep)
			continue;
		if (const char* error = ObjectStreams().WriteObjectRef(stream, object))
			return error;
	}
	return ObjectStreams().WriteObjectRef(stream, nullptr);
}

namespace {

// Bytes of the shortest object record (no components, every name a back
// reference), with its tag and component mask.
constexpr uint64_t kSmallestObjectRecord = 50;

} // namespace

const char* MapReadObjects(MOR::PersistStream<0>& stream, std::vector<uint8_t>& filed)
{
	filed.clear();
	// An object's record takes over 50 bytes: the table gets the room for as
	// many as the rest of the stream could hold, once.
	stream.ReserveReferences(size_t(stream.Remaining() / kSmallestObjectRecord));
	// The records come from the pool in runs, not one lock each.
	MOR::ObjectPoolBatch records;
	MapCellCursor cells;
	const char* error = nullptr;
	g_LoadingSavedGame = true;
	for (;;) {
		GameObject* object = nullptr;
		uint64_t index = 0;
		if ((error = ReadObjectRef(stream, object, &index)) || !object)
			break;
		// A damaged stream could name one object twice at this level; objects
		// are told apart by their entry in the reference table (a byte each:
		// a bit's test and set cost more per object). Grown by halves: each
		// object read makes an entry.
		if (index >= filed.size())
			filed.resize(std::max<uint64_t>(stream.ReferenceCount(), index + 1) * 3 / 2 + 64);
		if (filed[index])
			continue;
		MapCell* cell = cells.Find(object->GetPos());
		if (!cell || !File(cell, object, object->m_enumFlags)) {
			error = MOR::kAllocationError;
			break;
		}
		filed[index] = 1;
	}
	g_LoadingSavedGame = false;
	return error;
}

void DiscardObjectsRead(MOR::PersistStream<0>& stream, const std::vector<uint8_t>& filed)
{
	const DestroyedLists& lists = Lists();
	ObjectSet queued;
	for (const std::vector<GameObject*>* list : {&lists.current, &lists.waiting[0], &lists.waiting[1], &lists.waiting[2]})
		for (GameObject* object : *list)
			queued.Emplace(object);
	for (size_t i = 0; i < stream.ReferenceCount(); ++i) {
		auto* object = static_cast<GameObject*>(stream.FindNativeObject(i));
		if (object && !(i < filed.size() && filed[i]) && !queued.Contains(object))
			QueueDestroyedObject(object);
	}
}

void MapUpdateObjectsZ(const MOR::Box& box)
{
	if (!MapGridExists())
		return;
	MapEnumBox(
		box,
		[](GameObject* object) {
			object->SetGameFlags(gofDirtyTransform);
			if ((object->m_gameFlags & gofOnTerrain) && !(object->m_pos == ptInvalidPos))
				object->SetStoredZ(MOR::nInvalidZ);
			return esContinue;
		},
		0, ~0u);
}

void MapMarkColorizedObjectsDirty(const MOR::Box& box)
{
	if (!MapGridExists())
		return;
	MapEnumBox(
		box,
		[](GameObject* object) {
			if (object->m_gameFlags & gofTerrainColorization)
				object->SetGameFlags(gofDirtyVisuals);
			return esContinue;
		},
		0, ~0u);
}

} // namespace VEX

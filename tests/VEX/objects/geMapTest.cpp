/*
 * Checks how map objects are filed by position: finding the cell of a point, keeping a cell's
 * chain of seven-slot chunks with its flag unions, and recycling chunks through a pool. Later
 * tests build on that filing for deferred record freeing, billboard repaint ranges, saving and
 * updates over a box. MapTest loads a fresh map for each test, Put files a live record in it, and
 * Occupancy, ChainObjects and UnionsHold turn a chain into something comparable. Settings, the
 * stream hook and the save filter's target are process-wide, so values changed here must not leak
 * into the next test.
 */
#include "VEX/objects/geMap.h"

#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/HandleRegistry.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VEX;
using test::MapTest;

constexpr uint32_t Bit(int n) { return 1u << n; }

// --- Geometry ------------------------------------------------------------------------------

TEST_F(MapTest, TheBandFitsWholeCellsAndTheBoundsDecideTheCell)
{
	// Negative, so neither can collide with a grid index, which starts at 0.
	const int kDetached = -1, kOutside = -2;
	struct Probe {
		MOR::Point at;
		int cell; // grid index, kDetached or kOutside
	};
	// Cells are 9600 units wide and a partial cell counts as a whole one: 10000 x 5000 gives 2 x 1
	// cells. The map's own edge still decides what is outside, so x = 10000 is outside although
	// cell 1 would reach to 19200. With a band of two cells, the point (0, 0) moves to column 2,
	// row 2, index 2 * 14 + 2 = 30.
	struct Case {
		int64_t band;
		MOR::Point size;
		int64_t bandAfter;
		int32_t width, height;
		std::vector<Probe> probes;
	} cases[] = {
		{0, {96000, 48000, 0}, 0, 10, 5,
		 {{{0, 0, 0}, 0},
		  {{9599, 0, 0}, 0},
		  {{9600, 0, 0}, 1},
		  {{9599, 9600, 0}, 10},
		  {{95999, 47999, 0}, 49},
		  {{96000, 100, 0}, kOutside}, // max edges belong outside
		  {{100, 48000, 0}, kOutside},
		  {{-1, 0, 0}, kOutside},
		  {ptInvalidPos, kDetached},
		  {{INT32_MIN, INT32_MIN, 0}, kOutside}}},
		// 10 m become the two cells of 19.2 m.
		{10, {96000, 48000, 0}, 19, 14, 9,
		 {{{-19200, -19200, 0}, 0}, {{0, 0, 0}, 2 * 14 + 2}, {{115199, 67199, 0}, 14 * 9 - 1}, {{115200, 0, 0}, kOutside}}},
		{0, {10000, 5000, 0}, 0, 2, 1, {{{9999, 4999, 0}, 1}, {{10000, 0, 0}, kOutside}}},
		// A band of minus one cell around a map smaller than two cells
		// leaves no cell: everything is outside.
		{-20, {5000, 5000, 0}, -9, 0, 0, {{{0, 0, 0}, kOutside}, {{2500, 2500, 0}, kOutside}}},
	};
	for (const Case& c : cases) {
		// The band must be set before MapInit, which sizes the grid from it and writes the fitted
		// value back in whole metres, cut toward zero: 19.2 becomes 19 and -9.6 becomes -9.
		MapSlotsBand.m_value = c.band;
		MapInit(c.size);
		const MapGrid& grid = GetMapGrid();
		ASSERT_TRUE(MapGridExists());
		EXPECT_EQ(MapSlotsBand.m_value, c.bandAfter) << c.band;
		EXPECT_EQ(grid.width, c.width) << c.band;
		EXPECT_EQ(grid.height, c.height) << c.band;
		for (const Probe& probe : c.probes) {
			const MapCell* cell = MapGetCell(probe.at);
			// The two special cells are not elements of grid.cells, so they are compared by
			// address first; subtracting the array start is only meaningful for a cell inside it.
			const int got = cell == &MapDetachedCell() ? kDetached
						  : cell == &MapOutsideCell()  ? kOutside
													   : int(cell - grid.cells);
			EXPECT_EQ(got, probe.cell) << c.band << " at " << probe.at.x << ", " << probe.at.y;
		}
		// A cursor that found any cell last finds the same cell as the
		// lookup for every other point.
		for (const Probe& last : c.probes)
			for (const Probe& probe : c.probes) {
				// A new cursor for each pair, so that the first Find alone sets the remembered
				// cell the second one starts from.
				MapCellCursor cursor;
				cursor.Find(last.at);
				EXPECT_EQ(cursor.Find(probe.at), MapGetCell(probe.at))
					<< c.band << " at " << probe.at.x << ", " << probe.at.y << " after " << last.at.x << ", "
					<< last.at.y;
			}
	}
	MapSlotsBand.m_value = 0;
}

// --- Chains --------------------------------------------------------------------------------

TEST_F(MapTest, InsertionFillsSlotsFromTheBackAndPutsNewChunksInFront)
{
	MapCell& cell = *MapGetCell({100, 100, 0});
	std::vector<GameObject*> objects;
	for (int i = 0; i < 8; ++i) {
		// Each object gets a bit of its own, so the unions below show exactly which objects they
		// cover.
		objects.push_back(Put({100, 100, 0}, Bit(i + 1)));
		if (i == 6) {
			EXPECT_EQ(Occupancy(cell), "ooooooo");
		}
	}
	EXPECT_EQ(Occupancy(cell), "......o ooooooo");
	// Links are arena offsets, not pointers. A chunk's m_rest has the same form as the cell
	// itself: the offset of the next chunk and the union of the flags behind it.
	const auto* first = ObjectArena::FromOffset<MapChunk>(cell.m_first);
	const auto* second = ObjectArena::FromOffset<MapChunk>(first->m_rest.m_first);
	EXPECT_EQ(first->m_objects[6], ObjectArena::ToOffset(objects[7]));
	for (int i = 0; i < 7; ++i)
		EXPECT_EQ(second->m_objects[6 - i], ObjectArena::ToOffset(objects[i])) << i;
	// Bits 1 to 8 come from the eight objects (0x1FE) and bit 0 is efAlive, which Put adds. Behind
	// the first chunk the newest object's bit 8 is missing, which leaves 0xFF.
	EXPECT_EQ(cell.m_flags, 0x1FFu);
	EXPECT_EQ(first->m_rest.m_flags, 0xFFu);
	EXPECT_TRUE(UnionsHold(cell));

	// The only object of the first chunk: the chunk goes, the result counts
	// its seven free slots out again.
	const int32_t freeBefore = GetMapGrid().pool.FreeCount();
	EXPECT_EQ(cell.Remove(objects[7], nullptr, 0), 0);
	EXPECT_EQ(Occupancy(cell), "ooooooo");
	EXPECT_EQ(cell.m_flags, 0xFFu);
	EXPECT_GT(GetMapGrid().pool.FreeCount(), freeBefore);
	// Remove only unfiles the object. The map's teardown no longer finds the record, so the test
	// frees it.
	FreeObjectRecord(objects[7]);

	// A removal elsewhere counts the free slots of the whole chain.
	EXPECT_EQ(cell.Remove(objects[3], nullptr, 0), 1);
	EXPECT_EQ(Occupancy(cell), "ooo.ooo");
	// objects[3] was filed with Bit(4) and sat in slot 6 - 3 = 3; no other object carries that
	// bit, so it must leave the union.
	EXPECT_EQ(cell.m_flags, 0xFFu & ~Bit(4));
	FreeObjectRecord(objects[3]);
}

TEST_F(MapTest, CompactionLeavesTheFreeSlotsAtTheFrontInOrder)
{
	MapCell& cell = *MapGetCell({50000, 20000, 0});
	std::vector<GameObject*> objects;
	for (int i = 0; i < 28; ++i)
		objects.push_back(Put({50000, 20000, 0}, Bit(i % 30 + 1)));
	ASSERT_EQ(Occupancy(cell), "ooooooo ooooooo ooooooo ooooooo");
	// Holes in every chunk, none emptied: 13 free slots, then 14.
	int32_t free = 0;
	// The four chunks, oldest first, lose 3, 3, 4 and 4 objects. None becomes empty, so Remove
	// gives back no chunk and the holes stay for Compact.
	for (int i : {1, 3, 5, 8, 9, 10, 15, 16, 17, 18, 22, 24, 26, 27}) {
		free = cell.Remove(objects[i], nullptr, 0);
		FreeObjectRecord(objects[i]);
		objects[i] = nullptr;
	}
	EXPECT_EQ(free, 14);
	std::erase(objects, nullptr);
	std::vector<GameObject*> order = ChainObjects(cell);

	// Compact is given the free count the last Remove returned. 14 free slots are exactly two
	// chunks, so the 14 remaining objects fill the other two, in unchanged walk order.
	cell.Compact(free);
	EXPECT_EQ(Occupancy(cell), "ooooooo ooooooo");
	EXPECT_EQ(ChainObjects(cell), order);
	EXPECT_TRUE(UnionsHold(cell));

	// Eight free slots: one stays at the front.
	GameObject* more = Put({50000, 20000, 0});
	// The chain was full, so this object opens a third chunk with six free slots; the two removals
	// below raise that to 8. Compacting gives up one chunk of seven and leaves one slot free.
	order.insert(order.begin(), more);
	// The braces copy both pointers before the loop starts, so erasing from order does not change
	// which object comes second.
	for (GameObject* object : {order[2], order[9]}) {
		free = cell.Remove(object, nullptr, 0);
		std::erase(order, object);
		FreeObjectRecord(object);
	}
	EXPECT_EQ(free, 8);
	cell.Compact(free);
	EXPECT_EQ(Occupancy(cell), ".oooooo ooooooo");
	EXPECT_EQ(ChainObjects(cell), order);
	EXPECT_TRUE(UnionsHold(cell));
}

TEST_F(MapTest, AFlagWordLosingABitClearsItFromEveryUnionOnThePath)
{
	MapCell& cell = *MapGetCell({100, 100, 0});
	// Filed first, so it ends up in the back chunk once 13 more follow. Its bit then shows in both
	// the cell's union and the front chunk's m_rest.
	GameObject* marked = Put({100, 100, 0}, efVisible | efUnit);
	for (int i = 0; i < 13; ++i)
		Put({100, 100, 0}, efVisible);
	ASSERT_EQ(Occupancy(cell), "ooooooo ooooooo");
	ASSERT_TRUE(cell.m_flags & efUnit);
	// The chunk holds its own copy of the flag word, so changing the record alone leaves the chain
	// stale until MapUpdateObjectFlags runs.
	marked->m_enumFlags &= ~efUnit;
	MapUpdateObjectFlags(marked);
	EXPECT_EQ(cell.m_flags, efAlive | efVisible);
	EXPECT_TRUE(UnionsHold(cell));
	EXPECT_EQ(ChainObjects(cell).back(), marked); // still filed, in its slot
}

TEST_F(MapTest, FreedChunksComeBackOnlyAfterEveryChunkFreedBeforeThem)
{
	MapChunkPool& pool = const_cast<MapChunkPool&>(GetMapGrid().pool);
	MapChunk* a = pool.Alloc();
	MapChunk* b = pool.Alloc();
	a->m_objects[0] = 77; // a freed chunk keeps its contents for walkers
	pool.Free(a);
	pool.Free(b);
	EXPECT_EQ(a->m_objects[0], 77u);
	// Churn: each chunk handed out goes back at once, behind a and b.
	int handedOutBefore = 0;
	// The step expression frees each chunk after the body has run, and the loop ends with a still
	// allocated. Meeting b first would mean the pool does not hand chunks back in the order they
	// were freed.
	for (MapChunk* got; (got = pool.Alloc()) != a; pool.Free(got)) {
		ASSERT_NE(got, b);
		++handedOutBefore;
		ASSERT_LT(handedOutBefore, 10000);
	}
	// This delay protects slow walkers: a freed chunk sits out at least this many other
	// allocations before it is zeroed and reused.
	EXPECT_GE(handedOutBefore, MapChunkPool::kMinFree - 1);
	EXPECT_EQ(a->m_objects[0], 0u); // zeroed when handed out again
	EXPECT_EQ(pool.Alloc(), b);
	// The pool grows by whole blocks, never by single chunks.
	EXPECT_EQ(pool.TotalCount() % MapChunkPool::kChunksPerBlock, 0);
}

TEST_F(MapTest, AWalkHoldingAChunkThatBecameAQueuePageFindsNoObject)
{
	MapCell& cell = *MapGetCell({100, 100, 0});
	std::vector<GameObject*> objects;
	for (int i = 0; i < 7; ++i)
		objects.push_back(Put({100, 100, 0}));
	const MapCell held = cell; // what a slow walker read before the chunk went
	auto* chunk = ObjectArena::FromOffset<MapChunk>(held.m_first);
	for (GameObject* object : objects) {
		// Removing the seventh object empties the chunk and returns it to the pool, while held
		// still points at it.
		cell.Remove(object, nullptr, 0);
		FreeObjectRecord(object);
	}
	// Churn until the pool makes the freed chunk a page of its queue, then
	// fill that page. Keeping every fifth chunk shifts the queue's phase
	// against its pages.
	MapChunkPool& pool = const_cast<MapChunkPool&>(GetMapGrid().pool);
	std::vector<MapChunk*> kept;
	int filled = -1;
	for (int step = 0; step < 100000 && filled < 14; ++step) {
		MapChunk* taken = pool.Alloc(); // the held chunk taken so comes back queued
		// The held chunk is never kept, even on a fifth step, because it has to return to the
		// queue to become one of its pages.
		if (step % 5 == 0 && taken != chunk)
			kept.push_back(taken);
		else
			pool.Free(taken);
		// filled stays at -1 until the chunk's first word is seen non-zero, then rises by one each
		// step, giving the pool 14 more steps to write into the page.
		if (filled >= 0 || chunk->m_objects[0])
			++filled;
	}
	ASSERT_EQ(filled, 14);
	int found = 0;
	// The lambda never touches the object, since a wrong one could be any address. The masks are
	// those ChainObjects uses to list a whole chain, so a count of 0 is not the result of
	// filtering.
	held.Enum([&found](GameObject*) { return ++found, esContinue; }, 0, ~0u);
	EXPECT_EQ(found, 0);
	for (MapChunk* taken : kept)
		pool.Free(taken);
}

// --- Running out of arena ------------------------------------------------------------------

TEST_F(MapTest, WithoutRoomForChunksAnInsertIsRefusedAndTheChainKept)
{
	MapCell& cell = *MapGetCell({100, 100, 0});
	GameObject* first = Put({100, 100, 0});
	// Fill the arena, then use up the pool's free chunks.
	std::vector<void*> blocks;
	// With no 4096-byte block left the pool cannot grow, so Alloc returns null once its free
	// chunks are used up.
	while (void* block = MOR::ObjectPoolAlloc(4096, 8))
		blocks.push_back(block);
	MapChunkPool& pool = const_cast<MapChunkPool&>(GetMapGrid().pool);
	std::vector<MapChunk*> chunks;
	{
		test::LogCapture log;
		while (MapChunk* chunk = pool.Alloc())
			chunks.push_back(chunk);
		EXPECT_NE(log.TakeLines().find("Map object grid: no room in the object arena"), std::string::npos);
	}
	GameObject* objects[7];
	for (GameObject*& object : objects) {
		object = Unfiled();
		// MapInsertObject looks the cell up from the stored position, so it must lead to the same
		// full cell as the direct Insert.
		object->SetStoredPos({100, 100, 0});
	}
	// The object filed at the start takes one of the seven slots; six more fit and the next needs
	// a new chunk.
	for (int i = 0; i < 6; ++i)
		EXPECT_TRUE(cell.Insert(objects[i], efAlive)); // room in the first chunk
	test::LogCapture log;
	EXPECT_FALSE(cell.Insert(objects[6], efAlive));
	EXPECT_FALSE(MapInsertObject(objects[6]));
	EXPECT_NE(log.TakeLines().find("not filed"), std::string::npos);
	EXPECT_EQ(ChainObjects(cell).size(), 7u);
	EXPECT_EQ(ChainObjects(cell).back(), first);
	for (void* block : blocks)
		MOR::ObjectPoolFree(block);
	for (MapChunk* chunk : chunks)
		pool.Free(chunk);
	// The fixture frees Unfiled records itself after the map's teardown has freed the filed ones,
	// so these must leave the cell first or they would be freed twice.
	for (GameObject* object : objects)
		cell.Remove(object, nullptr, 0);
}

// --- Deferred freeing --------------------------------------------------------------------------

TEST_F(MapTest, ARecordQueuedAfterAPassIsFreedByTheFourthPass)
{
	GameObject* object = AllocateObjectRecord(0); // the freeing pass frees it
	object->m_enumFlags = efAlive;
	const ObjectHandle handle = HandleRegistry::Instance().Acquire(object);
	// Starts the count from a finished pass, so the four passes below are the whole delay.
	// FakeRealm::MapDone runs the same number.
	FreeDestroyedObjects();
	object->m_enumFlags &= ~efAlive;
	QueueDestroyedObject(object);
	for (int pass = 1; pass <= 3; ++pass) {
		FreeDestroyedObjects();
		EXPECT_EQ(handle.Get(), object) << pass;
	}
	FreeDestroyedObjects();
	EXPECT_EQ(handle.Get(), nullptr);
}

// --- Billboards ----------------------------------------------------------------------------

TEST_F(MapTest, BillboardBoxesBecomePatchRangesThatMergeWhenTheyHaveArea)
{
	const int64_t patch = BillboardPatchInMeters.m_value;
	BillboardPatchInMeters.m_value = 10; // 10 m patches on the 96 x 48 m map
	auto box = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t z0 = 0, int32_t z1 = 0) {
		return MOR::Box{{x0, y0, z0}, {x1, y1, z1}};
	};
	// Patches are 10000 units here. The inclusive max of an edge on a patch boundary falls in the
	// patch before it, so a zero-width box at x = 60000 becomes min 6, max 5. In the merge case
	// 0,0 to 3,1 and 1,0 to 4,3 join as 0,0 to 4,3.
	struct Case {
		const char* what;
		std::vector<MOR::Box> world;
		std::vector<MOR::Box> list; // patch ranges, max inclusive
	} cases[] = {
		{"a box in one patch column is appended over an overlapping entry, unless equal to one",
		 {box(1000, 1000, 5000, 25000), box(2000, 2000, 3000, 3000), box(1000, 1000, 2000, 2000)},
		 {box(0, 0, 0, 2), box(0, 0, 0, 0)}},
		{"boxes over several patches merge into the first overlapping entry",
		 {box(5000, 5000, 35000, 15000), box(15000, 0, 45000, 35000)},
		 {box(0, 0, 4, 3)}},
		{"zero width is added, min above max (x, y, or z when set) is not",
		 {box(60000, 20000, 60000, 20000), box(5000, 5000, 4000, 6000), box(0, 0, 1, 1, 9, 8)},
		 {box(6, 2, 5, 1)}},
		{"clamped to the map", {box(-50000, -50000, 200000, 200000)}, {box(0, 0, 9, 4)}},
	};
	for (Case& c : cases) {
		MapInit(kMapSize); // empties the list
		for (MOR::Box& world : c.world)
			InvalidateBillboardBox(world);
		std::vector<MOR::Box> list;
		// While suspended, a take returns false but keeps the list, which the next take then
		// delivers and empties.
		BillboardsSuspendInvalidate.m_value = true;
		EXPECT_FALSE(TakeBillboardInvalidations(list)) << c.what;
		BillboardsSuspendInvalidate.m_value = false;
		ASSERT_TRUE(TakeBillboardInvalidations(list)) << c.what;
		EXPECT_EQ(list, c.list) << c.what;
		EXPECT_FALSE(TakeBillboardInvalidations(list)) << c.what;
	}
	// A patch edge of 0 counts as one metre; the box is converted in place.
	BillboardPatchInMeters.m_value = 0;
	MOR::Box one = box(2500, 3500, 4500, 4500);
	InvalidateBillboardBox(one);
	EXPECT_EQ(one, box(2, 3, 4, 4));
	// Loading a map drops the entry just added, so nothing is left to take.
	MapInit(kMapSize);
	std::vector<MOR::Box> list;
	EXPECT_FALSE(TakeBillboardInvalidations(list));
	BillboardPatchInMeters.m_value = patch;
}

// --- Saving ----------------------------------------------------------------------------------

class NotedReferences final : public IObjectStreams {
public:
	const char* WriteObjectRef(MOR::PersistStream<1>&, GameObject* object) override
	{
		written.push_back(object);
		// The null check matters because the end marker is a null object, which would otherwise
		// match an unset failOn and fail every save.
		return object && object == failOn ? "Persist Error" : nullptr;
	}
	std::vector<GameObject*> written;
	GameObject* failOn = nullptr;
};

// The filter is a plain function without context, so the object to drop is passed through this
// variable.
GameObject* s_filteredOut = nullptr;
void FilterOut(GameObject* object, bool* keep)
{
	// Clears keep but never sets it, so it cannot overrule another filter that refused the object.
	if (object == s_filteredOut)
		*keep = false;
}
CallbackRegistration<MapSaveFilterFn> s_filter(MapSaveFilterList, "zz test", FilterOut);

TEST_F(MapTest, TheMapIsWrittenCellByCellOldestFirstWithAnEndMarker)
{
	NotedReferences references;
	SetObjectStreams(&references);
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	ASSERT_EQ(MOR::OpenPersistWrite(stream, block, MOR::FourCC("test"), 1, 0x1000, 0), nullptr);

	// The other objects are created before most of the first cell's, yet come after them: grid
	// cells go first, then the outside cell, the detached cell and the null marker.
	std::vector<GameObject*> expected;
	GameObject* later = Put({20000, 100, 0}); // a later cell of the same row
	GameObject* outside = Put({-5, 0, 0});
	GameObject* detached = Put(ptInvalidPos);
	// Nine objects need two chunks, so oldest-first order has to hold across the chain, against
	// its newest-first walk.
	for (int i = 0; i < 9; ++i)
		expected.push_back(Put({100, 100, 0}));
	GameObject* dropped = Put({200, 200, 0});
	s_filteredOut = Put({300, 300, 0});
	// Naming the object as its own replacement keeps it filed and only swaps its flag word.
	MapGetCell({0, 0, 0})->Remove(dropped, dropped, efVisible); // stored without the alive bit
	expected.insert(expected.end(), {later, outside, detached, nullptr});

	EXPECT_EQ(MapWriteObjects(*stream), nullptr);
	EXPECT_EQ(references.written, expected);

	references.written.clear();
	// The fifth object fails, so the error must come back unchanged with five references noted and
	// none after.
	references.failOn = expected[4];
	EXPECT_STREQ(MapWriteObjects(*stream), "Persist Error");
	EXPECT_EQ(references.written.size(), 5u);

	// references is a local, so the global hook must let go of it before the test returns.
	SetObjectStreams(nullptr);
	s_filteredOut = nullptr;
	// Takes the grid down early; TearDown fires the same callbacks again, so they must cope with a
	// map already gone.
	realm.MapDone();
	EXPECT_STREQ(MapWriteObjects(*stream), "No map loaded");
}

// --- Re-grounding ----------------------------------------------------------------------------

TEST_F(MapTest, UpdatingZPutsObjectsOnTheTerrainBackOnIt)
{
	GameObject* grounded = Put({1000, 1000, 250});
	grounded->m_gameFlags = gofOnTerrain;
	GameObject* raised = Put({2000, 1000, 250});
	GameObject* away = Put({30000, 1000, 250});
	away->m_gameFlags = gofOnTerrain;
	MapUpdateObjectsZ({{0, 0, 0}, {10000, 10000, 0}});
	EXPECT_EQ(grounded->GetPos(), (MOR::Point{1000, 1000, MOR::nInvalidZ}));
	EXPECT_EQ(raised->GetPos().z, 250);
	EXPECT_EQ(away->GetPos().z, 250);
	// The chained & is non-zero only if both objects have the dirty bit: the raised one keeps its
	// z but is still marked.
	EXPECT_TRUE(grounded->m_gameFlags & raised->m_gameFlags & gofDirtyTransform);
	EXPECT_FALSE(away->m_gameFlags & gofDirtyTransform);
}

TEST_F(MapTest, AColorizationChangeDirtiesTheColorizedObjectsInItsBox)
{
	GameObject* colorized = Put({1000, 1000, 0});
	colorized->m_gameFlags = gofTerrainColorization;
	// plain lies in the box without the flag and away has the flag outside the box, so each fails
	// just one of the two conditions.
	GameObject* plain = Put({2000, 1000, 0});
	GameObject* away = Put({30000, 1000, 0});
	away->m_gameFlags = gofTerrainColorization;
	MapMarkColorizedObjectsDirty({{0, 0, 0}, {10000, 10000, 0}});
	EXPECT_TRUE(colorized->m_gameFlags & gofDirtyVisuals);
	EXPECT_FALSE(plain->m_gameFlags & gofDirtyVisuals);
	EXPECT_FALSE(away->m_gameFlags & gofDirtyVisuals);
}

} // namespace

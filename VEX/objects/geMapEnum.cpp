#include "VEX/objects/geMapEnum.h"

#include "MOR/core/crDebug.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObject.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

namespace VEX {

using detail::LoadLink;
using detail::LoadWord;

// --- Grid creation and teardown --------------------------------------------------------------

namespace {

int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

CallbackRegistration<MapInitCallback> s_gridInit(MapInitCallbacks, "geMapEnum", MapGridInit);
CallbackRegistration<VoidCallback> s_gridDone(MapDoneCallbacks, "geMapEnum", MapGridDone);

} // namespace

void MapGridInit(const MOR::Point* size)
{
	MapGrid& grid = detail::g_mapGrid;
	if (grid.cells)
		MapGridDone(); // a map set up twice without its teardown: the old grid goes first
	// The band is whole cells: the variable then holds the metres they make
	// (10 becomes 19, the band of two cells).
	const int64_t meters = std::clamp<int64_t>(MapSlotsBand.m_value, -100000, 100000);
	const int64_t band = (meters * 1000 + kMapCellSize - 1) / kMapCellSize * kMapCellSize;
	if (band / 1000 != MapSlotsBand.m_value)
		MapSlotsBand.Set(band / 1000);

	grid.bounds = {{Saturate(-band), Saturate(-band), MOR::nInvalidZ},
				   {Saturate(int64_t(size->x) + band), Saturate(int64_t(size->y) + band), MOR::nInvalidZ}};
	auto cellsAcross = [band](int32_t extent) {
		return (std::max<int64_t>(0, int64_t(extent) + 2 * band) + kMapCellSize - 1) / kMapCellSize;
	};
	const int64_t width = cellsAcross(size->x), height = cellsAcross(size->y);
	// The blocks' decal chains follow the cells in the same allocation.
	const int64_t cellCount = std::max<int64_t>(1, width * height);
	const int64_t blocksAcross = (width + kMapDecalSpan - 1) / kMapDecalSpan;
	const int64_t blocksDown = (height + kMapDecalSpan - 1) / kMapDecalSpan;
	const size_t bytes = size_t(cellCount + blocksAcross * blocksDown) * sizeof(MapCell);
	auto* cells = static_cast<MapCell*>(MorMalloc(bytes));
	if (!cells) {
		MOR::LogGameObject.PrintError("Map object grid: no memory for %lld x %lld cells; objects are not filed",
									  (long long)width, (long long)height);
		grid.width = grid.height = 0;
		detail::CountDecalChainChange();
		return;
	}
	std::memset(static_cast<void*>(cells), 0, bytes);
	grid.width = int32_t(width);
	grid.height = int32_t(height);
	grid.decals = cells + cellCount;
	grid.decalWidth = int32_t(blocksAcross);
	grid.decalHeight = int32_t(blocksDown);
	grid.cells = cells;
	detail::CountDecalChainChange();
}

void MapGridDone()
{
	MapGrid& grid = detail::g_mapGrid;
	if (!grid.cells)
		return;
	for (int64_t i = int64_t(grid.width) * grid.height; i-- > 0;)
		grid.cells[i].Clear();
	MorFree(grid.cells);
	grid.cells = nullptr;
	grid.decals = nullptr;
	grid.decalWidth = grid.decalHeight = 0;
	grid.outside.Clear();
	grid.detached.Clear();
	// Their objects were freed with their cells; their chunks go with the pool.
	grid.outsideDecals = MapCell{};
	grid.pool.Release();
	// The records the map held wait in the pool's size lists, between which
	// the heap is cut up: a map or a saved game loaded next would find no
	// room for a block of chunks where a fresh process has it.
	MOR::ObjectPoolReleaseLists();
	detail::CountDecalChainChange();
}

// --- Walks -----------------------------------------------------------------------------------

namespace {

const MapChunk* ChunkAt(uint32_t offset) { return ObjectArena::FromOffset<MapChunk>(offset); }

bool Passes(uint32_t flags, uint32_t required, uint32_t wanted)
{
	return (flags & required) == required && (flags & wanted) != 0;
}

// Position tests on an object's stored x and y.
struct NoTest {
	static constexpr bool kTests = false;
	bool operator()(int32_t, int32_t) const { return true; }
};
struct InBox {
	static constexpr bool kTests = true;
	const MOR::Box& box;
	bool operator()(int32_t x, int32_t y) const
	{
		return box.min.x <= x && x < box.max.x && box.min.y <= y && y < box.max.y;
	}
};
struct InCircle {
	static constexpr bool kTests = true;
	int64_t cx, cy;
	uint64_t r2;
	bool operator()(int32_t x, int32_t y) const
	{
		// Each square fits 64 bits unsigned; either alone beyond r² decides,
		// so the sum cannot wrap.
		const uint64_t dx = uint64_t(std::abs(x - cx)), dy = uint64_t(std::abs(y - cy));
		const uint64_t dx2 = dx * dx, dy2 = dy * dy;
		return dx2 <= r2 && dy2 <= r2 && dx2 + dy2 <= r2;
	}
};
// SegmentPointDist2D2 (p0, p1, position) <= r², decided without its
// divisions where the answer is plain: that function measures to the
// nearest point of the segment truncated to whole units, less than 2 units
// from the exact one while the extents stay below 2^30, so a position whose
// exact distance (|cross| / |p1 - p0|) is at least 2 units from r is decided
// by the exact one. Only the rest, near the edge, pays for the divisions.
struct InCapsule {
	static constexpr bool kTests = true;
	static constexpr int64_t kSmall = int64_t(1) << 30;

	const MOR::Capsule& capsule;
	uint64_t r2;
	int64_t dx, dy, len2;
	__int128 inner, outer; // (r - 2)² and (r + 2)² times len2; inner -1: none
	bool small;

	InCapsule(const MOR::Capsule& c, int64_t r) : capsule(c), r2(uint64_t(r * r))
	{
		dx = int64_t(c.p1.x) - c.p0.x;
		dy = int64_t(c.p1.y) - c.p0.y;
		len2 = dx * dx + dy * dy;
		small = std::abs(dx) < kSmall && std::abs(dy) < kSmall && len2 > 0;
		inner = r >= 2 ? __int128((r - 2) * (r - 2)) * len2 : -1;
		outer = __int128((r + 2) * (r + 2)) * len2;
	}
	bool operator()(int32_t x, int32_t y) const
	{
		if (small) {
			const int64_t px = int64_t(x) - capsule.p0.x, py = int64_t(y) - capsule.p0.y;
			if (std::abs(px) < kSmall && std::abs(py) < kSmall) {
				const int64_t e = px * dx + py * dy;
				if (e > 0 && e < len2) {
					const __int128 cross = __int128(px) * dy - __int128(py) * dx;
					const __int128 cross2 = cross * cross;
					if (cross2 <= inner)
						return true;
					if (cross2 >= outer)
						return false;
				}
			}
		}
		return uint64_t(MOR::SegmentPointDist2D2(capsule.p0, capsule.p1, {x, y, MOR::nInvalidZ})) <= r2;
	}
};

// Asks for the stored positions of a chunk's objects.
void PrefetchPositions(const MapChunk* chunk)
{
	char* const base = ObjectArena::Base();
	for (int i = 0; i < MapChunk::kSlots; ++i)
		if (const uint32_t offset = LoadWord(chunk->m_objects[i]))
			__builtin_prefetch(base + offset + offsetof(GameObject, m_pos));
}

// The chain behind a link: the slots, rest flags and next link of a chunk are
// read as the walk goes, after the callbacks before them, so a chunk freed by
// a callback is walked on as it was (freed chunks keep their contents).
template <class Test>
EEnumerationStatus Walk(const MapCell& link, const MapEnumCallback& fn, uint32_t required, uint32_t wanted,
						const Test& test)
{
	const uint32_t first = LoadLink(link.m_first);
	if (!first)
		return esContinue;
	const MapChunk* chunk = ChunkAt(first);
	for (;;) {
		if (const uint32_t ahead = LoadLink(chunk->m_rest.m_first))
			__builtin_prefetch(ChunkAt(ahead));
		// The records' positions, all asked for before the first is read;
		// the slots are read again below, after each callback.
		PrefetchPositions(chunk);
		for (int i = 0; i < MapChunk::kSlots; ++i) {
			if (!Passes(LoadWord(chunk->m_flags[i]), required, wanted))
				continue;
			// A word that is no record offset comes from a chunk reused as a
			// queue page while it was walked.
			const uint32_t offset = LoadWord(chunk->m_objects[i]);
			if (!offset || (offset & (alignof(uint64_t) - 1)))
				continue;
			GameObject* object = ObjectArena::FromOffset<GameObject>(offset);
			if constexpr (Test::kTests) {
				const MOR::Point pos = object->LoadStoredPos();
				if (!test(pos.x, pos.y))
					continue;
			}
			if (fn(object) == esStop)
				return esStop;
		}
		const uint32_t next = LoadLink(chunk->m_rest.m_first);
		if (!next || (next & (sizeof(MapChunk) - 1)) || !Passes(LoadWord(chunk->m_rest.m_flags), required, wanted))
			return esContinue;
		chunk = ChunkAt(next);
	}
}

// The grid cells a half-open 2D box meets (columns [c0, c1), rows [r0, r1)).
struct CellRange {
	int32_t c0, c1, r0, r1;
};

CellRange RangeOf(const MapGrid& grid, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY)
{
	const int64_t x0 = grid.bounds.min.x, y0 = grid.bounds.min.y;
	auto first = [](int64_t v) { return int32_t(std::clamp<int64_t>(v / kMapCellSize, 0, INT32_MAX)); };
	auto end = [](int64_t v, int32_t count) {
		return int32_t(std::clamp<int64_t>((v + kMapCellSize - 1) / kMapCellSize, INT32_MIN, count));
	};
	return {first(minX - x0), end(maxX - x0, grid.width), first(minY - y0), end(maxY - y0, grid.height)};
}

MOR::Box CellBox(const MapGrid& grid, int32_t column, int32_t row)
{
	const int64_t x = int64_t(grid.bounds.min.x) + int64_t(column) * kMapCellSize;
	const int64_t y = int64_t(grid.bounds.min.y) + int64_t(row) * kMapCellSize;
	return {{Saturate(x), Saturate(y), MOR::nInvalidZ},
			{Saturate(x + kMapCellSize), Saturate(y + kMapCellSize), MOR::nInvalidZ}};
}

// The grid part of a query: relation(cell box) is 0 (skip the cell), 1 (walk
// it untested) or 2 (walk it with the position test).
template <class Relation, class Test>
EEnumerationStatus WalkCells(const CellRange& range, const MapEnumCallback& fn, uint32_t required, uint32_t wanted,
							 const Relation& relation, const Test& test)
{
	const MapGrid& grid = GetMapGrid();
	// Chains are walked a row ahead of their use: the first chunks of the
	// next row's cells are asked for together, and the second chunks of this
	// row's, whose first chunks came in meanwhile.
	auto firstChunks = [&](int32_t row) {
		const MapCell* line = grid.cells + int64_t(row) * grid.width;
		for (int32_t column = range.c0; column < range.c1; ++column)
			if (const uint32_t first = LoadLink(line[column].m_first))
				__builtin_prefetch(ChunkAt(first));
	};
	if (range.r0 < range.r1)
		firstChunks(range.r0);
	for (int32_t row = range.r0; row < range.r1; ++row) {
		const MapCell* line = grid.cells + int64_t(row) * grid.width;
		if (row + 1 < range.r1)
			firstChunks(row + 1);
		for (int32_t column = range.c0; column < range.c1; ++column)
			if (const uint32_t first = LoadLink(line[column].m_first))
				if (const uint32_t second = LoadLink(ChunkAt(first)->m_rest.m_first); second && !(second & (sizeof(MapChunk) - 1)))
					__builtin_prefetch(ChunkAt(second));
		for (int32_t column = range.c0; column < range.c1; ++column) {
			const MapCell& cell = line[column];
			if (!Passes(LoadWord(cell.m_flags), required, wanted))
				continue;
			const int kind = relation(CellBox(grid, column, row));
			EEnumerationStatus status = esContinue;
			if (kind == MOR::irInside)
				status = Walk(cell, fn, required, wanted, NoTest{});
			else if (kind == MOR::irIntersect)
				status = Walk(cell, fn, required, wanted, test);
			if (status == esStop)
				return esStop;
		}
	}
	return esContinue;
}

// A shape query: the grid, then the outside cell unless the shape's bounding
// box lies inside the grid's bounds.
template <class Relation, class Test>
EEnumerationStatus Query(const MOR::Box& bounding, const MapEnumCallback& fn, uint32_t required, uint32_t wanted,
						 const Relation& relation, const Test& test)
{
	const MapGrid& grid = GetMapGrid();
	const CellRange range = RangeOf(grid, bounding.min.x, bounding.min.y, bounding.max.x, bounding.max.y);
	if (WalkCells(range, fn, required, wanted, relation, test) == esStop)
		return esStop;
	if (grid.bounds.Intersect2D(bounding) == MOR::irInside)
		return esContinue;
	if (!Passes(LoadWord(grid.outside.m_flags), required, wanted))
		return esContinue;
	return Walk(grid.outside, fn, required, wanted, test);
}

// The entry points' flag rule: the alive bit is always required, and no
// wanted bit means any object.
void FixFlags(uint32_t& required, uint32_t& wanted)
{
	required |= efAlive;
	if (!wanted)
		wanted = efAlive;
}

bool Ready(const MapEnumCallback& fn) { return fn && MapGridExists(); }

MOR::Box BoundingBox(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY)
{
	return {{Saturate(minX), Saturate(minY), MOR::nInvalidZ}, {Saturate(maxX), Saturate(maxY), MOR::nInvalidZ}};
}

} // namespace

EEnumerationStatus MapCell::Enum(MapEnumCallback fn, uint32_t required, uint32_t wanted) const
{
	return fn ? Walk(*this, fn, required, wanted, NoTest{}) : esContinue;
}

EEnumerationStatus MapCell::EnumInBox(const MOR::Box& box, MapEnumCallback fn, uint32_t required,
									  uint32_t wanted) const
{
	return fn ? Walk(*this, fn, required, wanted, InBox{box}) : esContinue;
}

EEnumerationStatus MapCell::EnumInCircle(const MOR::Circle& circle, MapEnumCallback fn, uint32_t required,
										 uint32_t wanted) const
{
	if (!fn || circle.radius < 0)
		return esContinue;
	const uint64_t r = uint64_t(circle.radius);
	return Walk(*this, fn, required, wanted, InCircle{circle.center.x, circle.center.y, r * r});
}

EEnumerationStatus MapCell::EnumInCapsule(const MOR::Capsule& capsule, MapEnumCallback fn, uint32_t required,
										  uint32_t wanted) const
{
	if (!fn || capsule.radius < 0)
		return esContinue;
	return Walk(*this, fn, required, wanted, InCapsule(capsule, capsule.radius));
}

EEnumerationStatus MapEnumCells(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted)
{
	if (!Ready(fn))
		return esContinue;
	FixFlags(required, wanted);
	const CellRange range = RangeOf(GetMapGrid(), box.min.x, box.min.y, box.max.x, box.max.y);
	return WalkCells(range, fn, required, wanted, [](const MOR::Box&) { return MOR::irInside; }, NoTest{});
}

EEnumerationStatus MapEnumBox(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted)
{
	if (!Ready(fn))
		return esContinue;
	FixFlags(required, wanted);
	const MOR::Box flat = BoundingBox(box.min.x, box.min.y, box.max.x, box.max.y);
	return Query(flat, fn, required, wanted, [&flat](const MOR::Box& cell) { return flat.Intersect2D(cell); },
				 InBox{flat});
}

namespace {

#define MAP_AVX512 gnu::target("avx2,avx512f,avx512dq")

// GCC's AVX-512 intrinsics start many results from a self-initialised
// "undefined" vector, which the uninitialised-use warnings take for a fault.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// ChainCollector::TakeReversed's objects a chunk at a time on AVX-512, of
// the count chunks `stride` entries apart from chunks on: the seven slots'
// offsets and flag words, last slot first, tested side by side and the
// objects that pass written one after another. Each store writes eight
// pointers: the caller leaves room for one more than the slots.
[[MAP_AVX512]] GameObject** TakeChunksReversedWide(const uint32_t* chunks, int32_t count, size_t stride, GameObject** to,
													char* base, uint32_t required, uint32_t wanted)
{
	static_assert(offsetof(MapChunk, m_objects) == 0 && offsetof(MapChunk, m_flags) == 28 &&
					  MapChunk::kSlots == 7 && sizeof(MapChunk) == 64,
				  "a chunk's slots in one vector");
	const __m512i offsetWords = _mm512_setr_epi32(6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
	const __m512i flagWords = _mm512_setr_epi32(13, 12, 11, 10, 9, 8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0);
	const __m512i requiredBits = _mm512_set1_epi32(int32_t(required)), wantedBits = _mm512_set1_epi32(int32_t(wanted));
	const __m512i misaligned = _mm512_set1_epi32(alignof(uint64_t) - 1);
	const __m512i bases = _mm512_set1_epi64(int64_t(reinterpret_cast<uintptr_t>(base)));
	for (int32_t k = count; k-- > 0;) {
		const __m512i chunk = _mm512_loadu_si512(ChunkAt(chunks[size_t(k) * stride]));
		const __m512i offsets = _mm512_permutexvar_epi32(offsetWords, chunk);
		const __m512i flags = _mm512_permutexvar_epi32(flagWords, chunk);
		const uint32_t pass = _mm512_cmpeq_epi32_mask(_mm512_and_si512(flags, requiredBits), requiredBits) &
							  _mm512_test_epi32_mask(flags, wantedBits) & _mm512_test_epi32_mask(offsets, offsets) &
							  _mm512_testn_epi32_mask(offsets, misaligned) & 0x7F;
		const __m512i objects = _mm512_add_epi64(_mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(offsets, 0)), bases);
		_mm512_storeu_si512(to, _mm512_maskz_compress_epi64(__mmask8(pass), objects));
		to += __builtin_popcount(pass);
	}
	return to;
}
#pragma GCC diagnostic pop

std::atomic<bool> s_vectorChunkReads{true};

// For each set of passing lanes (of seven), their indices lowest first, a
// byte each: the permute that moves them together.
constexpr std::array<uint64_t, 128> kSlotCompaction = [] {
	std::array<uint64_t, 128> table{};
	for (uint32_t pass = 0; pass < 128; ++pass) {
		int at = 0;
		for (uint32_t slot = 0; slot < 7; ++slot)
			if (pass >> slot & 1)
				table[pass] |= uint64_t(slot) << (8 * at++);
	}
	return table;
}();

// The same on AVX2: the slots' words turned last slot first as they are
// loaded, tested side by side, and the passing offsets moved together by a
// permute.
[[gnu::target("avx2")]] GameObject** TakeChunksReversed8(const uint32_t* chunks, int32_t count, size_t stride,
														 GameObject** to, char* base, uint32_t required, uint32_t wanted)
{
	static_assert(offsetof(MapChunk, m_objects) == 0 && offsetof(MapChunk, m_flags) == 28 &&
					  MapChunk::kSlots == 7 && sizeof(MapChunk) == 64,
				  "a chunk's offsets and flag words in two loads within it");
	const __m256i reverse = _mm256_setr_epi32(6, 5, 4, 3, 2, 1, 0, 7);
	const __m256i requiredBits = _mm256_set1_epi32(int32_t(required)), wantedBits = _mm256_set1_epi32(int32_t(wanted));
	const __m256i misaligned = _mm256_set1_epi32(alignof(uint64_t) - 1), zero = _mm256_setzero_si256();
	const __m256i bases = _mm256_set1_epi64x(int64_t(reinterpret_cast<uintptr_t>(base)));
	for (int32_t k = count; k-- > 0;) {
		const char* chunk = reinterpret_cast<const char*>(ChunkAt(chunks[size_t(k) * stride]));
		const __m256i offsets = _mm256_permutevar8x32_epi32(
			_mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + offsetof(MapChunk, m_objects))), reverse);
		const __m256i flags = _mm256_permutevar8x32_epi32(
			_mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + offsetof(MapChunk, m_flags))), reverse);
		const __m256i fails = _mm256_or_si256(
			_mm256_or_si256(_mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(flags, requiredBits), requiredBits),
											 _mm256_set1_epi32(-1)),
							_mm256_cmpeq_epi32(_mm256_and_si256(flags, wantedBits), zero)),
			_mm256_or_si256(_mm256_cmpeq_epi32(offsets, zero),
							_mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(offsets, misaligned), zero),
											 _mm256_set1_epi32(-1))));
		const uint32_t pass = ~uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(fails))) & 0x7F;
		// A chunk is filled from its last slot down: a full one, or a
		// chain's first, passes a run of lanes from the first, already in
		// place.
		const __m256i kept = (pass & (pass + 1)) == 0
								 ? offsets
								 : _mm256_permutevar8x32_epi32(
									   offsets, _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(kSlotCompaction[pass]))));
		_mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
							_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(kept)), bases));
		_mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 4),
							_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(kept, 1)), bases));
		to += __builtin_popcount(pass);
	}
	return to;
}

// MapCollectBox's walk. A chain is a list of chunks each found only when
// the one before has come in: the chains of up to kLanes cells are followed
// side by side, one chunk of each per round, so that their loads overlap;
// then the cells' slots are read, cell by cell in chain order, with the
// records that a position test reads asked for a few chunks ahead.
class ChainCollector {
public:
	static constexpr int kLanes = 32;
	static constexpr int kGuessAhead = 4;

	// With partial, the objects of cells that need the position test are
	// all taken, their index ranges noted there. With chains (and partial),
	// each chain's objects are taken last slot first, its index range noted
	// there.
	ChainCollector(std::vector<GameObject*>& out, uint32_t required, uint32_t wanted, const MOR::Box& box,
				   std::vector<MapIndexRange>* partial, std::vector<MapIndexRange>* chains)
		: m_out(out), m_partial(partial), m_chains(chains), m_required(required), m_wanted(wanted), m_test{box}
	{
	}
	~ChainCollector() { Flush(); }

	// The cell's objects come after those of the cells added before.
	void Add(const MapCell& cell, bool test)
	{
		if (const uint32_t first = LoadLink(cell.m_first)) {
			m_lanes[m_count++] = {first, test};
			if (m_count == kLanes)
				Flush();
		}
	}

private:
	struct Lane {
		uint32_t chunk; // the next chunk to take; 0 once the chain ends
		bool test;
	};

	void Flush()
	{
		if (!m_count)
			return;
		// Round k's chunk of lane l at k * kLanes + l: a lane's chunks lie a
		// row apart in chain order, each written where the walk finds it.
		thread_local std::vector<uint32_t> t_rounds;
		std::vector<uint32_t>& rounds = t_rounds;
		uint8_t live[kLanes];
		int32_t length[kLanes] = {};
		int liveCount = 0;
		for (int lane = 0; lane < m_count; ++lane) {
			const MapChunk* first = ChunkAt(m_lanes[lane].chunk);
			for (int k = 0; k <= kGuessAhead; ++k)
				__builtin_prefetch(first + k);
			live[liveCount++] = uint8_t(lane);
		}
		for (int32_t round = 0; liveCount; ++round) {
			const size_t end = size_t(round + 1) * kLanes;
			if (rounds.size() < end)
				rounds.resize(std::max(end, 2 * rounds.size()));
			uint32_t* const row = rounds.data() + size_t(round) * kLanes;
			int kept = 0;
			for (int i = 0; i < liveCount; ++i) {
				const int lane = live[i];
				const uint32_t at = m_lanes[lane].chunk;
				row[lane] = at;
				const MapChunk* chunk = ChunkAt(at);
				const uint32_t next = LoadLink(chunk->m_rest.m_first);
				if (!next || (next & (sizeof(MapChunk) - 1)) || !Passes(LoadWord(chunk->m_rest.m_flags), m_required, m_wanted)) {
					length[lane] = round + 1;
					continue;
				}
				__builtin_prefetch(ChunkAt(next));
				// A chain filled at one time has its chunks one after another:
				// the one a few links on is asked for at the guess (a wrong
				// guess costs a line).
				__builtin_prefetch(ChunkAt(next) + kGuessAhead);
				m_lanes[lane].chunk = next;
				live[kept++] = uint8_t(lane);
			}
			liveCount = kept;
		}

		// Only the position tests read the records here.
		constexpr int32_t kAhead = 2;
		for (int lane = 0; lane < m_count; ++lane) {
			const size_t from = m_out.size();
			const uint32_t* const chunks = rounds.data() + lane;
			const int32_t count = length[lane];
			if (m_chains) {
				TakeReversed(chunks, count);
				if (m_out.size() > from) {
					m_chains->push_back({uint32_t(from), uint32_t(m_out.size())});
					if (m_lanes[lane].test)
						m_partial->push_back(m_chains->back());
				}
				continue;
			}
			const bool test = m_lanes[lane].test && !m_partial;
			for (int32_t c = 0; test && c < std::min(kAhead, count); ++c)
				PrefetchPositions(ChunkAt(chunks[size_t(c) * kLanes]));
			for (int32_t c = 0; c < count; ++c) {
				if (test && c + kAhead < count)
					PrefetchPositions(ChunkAt(chunks[size_t(c + kAhead) * kLanes]));
				const MapChunk* chunk = ChunkAt(chunks[size_t(c) * kLanes]);
				for (int i = 0; i < MapChunk::kSlots; ++i) {
					if (!Passes(LoadWord(chunk->m_flags[i]), m_required, m_wanted))
						continue;
					const uint32_t offset = LoadWord(chunk->m_objects[i]);
					if (!offset || (offset & (alignof(uint64_t) - 1)))
						continue;
					GameObject* object = ObjectArena::FromOffset<GameObject>(offset);
					if (test) {
						const MOR::Point pos = object->LoadStoredPos();
						if (!m_test(pos.x, pos.y))
							continue;
					}
					m_out.push_back(object);
				}
			}
			if (m_partial && m_lanes[lane].test && m_out.size() > from)
				m_partial->push_back({uint32_t(from), uint32_t(m_out.size())});
		}
		m_count = 0;
	}

	// A chain's objects (its count chunks, kLanes entries apart from chunks
	// on) from its last chunk's last slot to its first chunk's first,
	// untested. They are written through a local end, room for every slot
	// made first: a push per object reloads the vector's end after its own
	// store.
	void TakeReversed(const uint32_t* chunks, int32_t count)
	{
		const size_t from = m_out.size();
		// One more: the wide paths write a whole vector of eight per chunk.
		m_out.resize(from + size_t(count) * MapChunk::kSlots + 1);
		GameObject** to = m_out.data() + from;
		char* const base = ObjectArena::Base();
		static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
		static const bool avx2 = __builtin_cpu_supports("avx2");
		const bool vector = s_vectorChunkReads.load(std::memory_order_relaxed);
		if (wide && vector) {
			to = TakeChunksReversedWide(chunks, count, kLanes, to, base, m_required, m_wanted);
			count = 0;
		} else if (avx2 && vector) {
			to = TakeChunksReversed8(chunks, count, kLanes, to, base, m_required, m_wanted);
			count = 0;
		}
		for (int32_t k = count; k-- > 0;) {
			const MapChunk* chunk = ChunkAt(chunks[size_t(k) * kLanes]);
			for (int i = MapChunk::kSlots; i-- > 0;) {
				if (!Passes(LoadWord(chunk->m_flags[i]), m_required, m_wanted))
					continue;
				const uint32_t offset = LoadWord(chunk->m_objects[i]);
				if (!offset || (offset & (alignof(uint64_t) - 1)))
					continue;
				*to++ = reinterpret_cast<GameObject*>(base + offset);
			}
		}
		m_out.resize(size_t(to - m_out.data()));
	}

	std::vector<GameObject*>& m_out;
	std::vector<MapIndexRange>* const m_partial;
	std::vector<MapIndexRange>* const m_chains;
	const uint32_t m_required, m_wanted;
	const InBox m_test;
	Lane m_lanes[kLanes];
	int m_count = 0;
};

void CollectBox(const MOR::Box& box, std::vector<GameObject*>& out, std::vector<MapIndexRange>* partial,
				std::vector<MapIndexRange>* chains, uint32_t required, uint32_t wanted)
{
	if (!MapGridExists())
		return;
	FixFlags(required, wanted);
	const MOR::Box flat = BoundingBox(box.min.x, box.min.y, box.max.x, box.max.y);
	const MapGrid& grid = GetMapGrid();
	// Query's cells, relations and outside cell, in its order.
	ChainCollector collector(out, required, wanted, flat, partial, chains);
	const CellRange range = RangeOf(grid, flat.min.x, flat.min.y, flat.max.x, flat.max.y);
	for (int32_t row = range.r0; row < range.r1; ++row) {
		const MapCell* line = grid.cells + int64_t(row) * grid.width;
		// A cell with a neighbour of the range on every side starts after
		// the box's min and ends before its max: it lies inside.
		const bool innerRow = row > range.r0 && row + 1 < range.r1;
		for (int32_t column = range.c0; column < range.c1; ++column) {
			const MapCell& cell = line[column];
			if (!Passes(LoadWord(cell.m_flags), required, wanted))
				continue;
			const int kind = innerRow && column > range.c0 && column + 1 < range.c1
								 ? MOR::irInside
								 : flat.Intersect2D(CellBox(grid, column, row));
			if (kind == MOR::irInside || kind == MOR::irIntersect)
				collector.Add(cell, kind == MOR::irIntersect);
		}
	}
	if (grid.bounds.Intersect2D(flat) != MOR::irInside && Passes(LoadWord(grid.outside.m_flags), required, wanted))
		collector.Add(grid.outside, true);
}

MOR::Box BlockBox(const MapGrid& grid, int32_t column, int32_t row)
{
	constexpr int64_t kEdge = int64_t(kMapDecalSpan) * kMapCellSize;
	const int64_t x = int64_t(grid.bounds.min.x) + int64_t(column) * kEdge;
	const int64_t y = int64_t(grid.bounds.min.y) + int64_t(row) * kEdge;
	return {{Saturate(x), Saturate(y), MOR::nInvalidZ}, {Saturate(x + kEdge), Saturate(y + kEdge), MOR::nInvalidZ}};
}

} // namespace

namespace {

bool CollectDecals(const MOR::Box& box, std::vector<GameObject*>& out, std::vector<MapIndexRange>* partial,
				   uint32_t required, uint32_t wanted)
{
	if (!MapGridExists())
		return false;
	FixFlags(required, wanted);
	// Only an object with a decal bit passes when one is required or every
	// wanted bit is one; any other test takes the box walk.
	if (!(required & kMapDecalBits) && (wanted & ~kMapDecalBits)) {
		CollectBox(box, out, partial, nullptr, required, wanted);
		return false;
	}
	const MOR::Box flat = BoundingBox(box.min.x, box.min.y, box.max.x, box.max.y);
	const MapGrid& grid = GetMapGrid();
	ChainCollector collector(out, required, wanted, flat, partial, nullptr);
	const CellRange range = RangeOf(grid, flat.min.x, flat.min.y, flat.max.x, flat.max.y);
	if (range.c0 < range.c1 && range.r0 < range.r1) {
		const int32_t c0 = range.c0 / kMapDecalSpan, c1 = (range.c1 - 1) / kMapDecalSpan + 1;
		const int32_t r0 = range.r0 / kMapDecalSpan, r1 = (range.r1 - 1) / kMapDecalSpan + 1;
		for (int32_t row = r0; row < r1; ++row)
			for (int32_t column = c0; column < c1; ++column) {
				const MapCell& chain = grid.decals[int64_t(row) * grid.decalWidth + column];
				if (!Passes(LoadWord(chain.m_flags), required, wanted))
					continue;
				// A block's objects lie in its cells: its box decides as a
				// cell's does.
				const int kind = flat.Intersect2D(BlockBox(grid, column, row));
				if (kind == MOR::irInside || kind == MOR::irIntersect)
					collector.Add(chain, kind == MOR::irIntersect);
			}
	}
	if (grid.bounds.Intersect2D(flat) != MOR::irInside && Passes(LoadWord(grid.outsideDecals.m_flags), required, wanted))
		collector.Add(grid.outsideDecals, true);
	return true;
}

} // namespace

void MapCollectDecalBox(const MOR::Box& box, std::vector<GameObject*>& out, uint32_t required, uint32_t wanted)
{
	CollectDecals(box, out, nullptr, required, wanted);
}

bool MapCollectDecalBoxCandidates(const MOR::Box& box, std::vector<GameObject*>& out,
								  std::vector<MapIndexRange>& partial, uint32_t required, uint32_t wanted)
{
	return CollectDecals(box, out, &partial, required, wanted);
}

bool MapBoxHoldsStoredPos(const MOR::Box& box, const GameObject& object)
{
	const MOR::Box flat = BoundingBox(box.min.x, box.min.y, box.max.x, box.max.y);
	const MOR::Point pos = object.LoadStoredPos();
	return InBox{flat}(pos.x, pos.y);
}

void MapCollectBox(const MOR::Box& box, std::vector<GameObject*>& out, uint32_t required, uint32_t wanted)
{
	CollectBox(box, out, nullptr, nullptr, required, wanted);
}

void MapCollectBoxCandidates(const MOR::Box& box, std::vector<GameObject*>& out, std::vector<MapIndexRange>& partial,
							 uint32_t required, uint32_t wanted)
{
	CollectBox(box, out, &partial, nullptr, required, wanted);
}

void MapCollectBoxCandidatesReversed(const MOR::Box& box, std::vector<GameObject*>& out,
									 std::vector<MapIndexRange>& partial, std::vector<MapIndexRange>& chains,
									 uint32_t required, uint32_t wanted)
{
	CollectBox(box, out, &partial, &chains, required, wanted);
}

void MapAllowVectorChunkReads(bool allow) { s_vectorChunkReads.store(allow, std::memory_order_relaxed); }

EEnumerationStatus MapEnumCircle(const MOR::Circle& circle, MapEnumCallback fn, uint32_t required, uint32_t wanted)
{
	if (!Ready(fn) || circle.radius < 0)
		return esContinue;
	FixFlags(required, wanted);
	const int64_t cx = circle.center.x, cy = circle.center.y, r = circle.radius;
	const MOR::Box bounding = BoundingBox(cx - r, cy - r, cx + r, cy + r);
	return Query(
		bounding, fn, required, wanted, [&circle](const MOR::Box& cell) { return MOR::IntersectCircleBox2D(circle, cell); },
		InCircle{cx, cy, uint64_t(r * r)});
}

EEnumerationStatus MapEnumSegment(const MOR::Capsule& capsule, MapEnumCallback fn, uint32_t required,
								  uint32_t wanted)
{
	if (!Ready(fn) || capsule.radius < 0)
		return esContinue;
	FixFlags(required, wanted);
	const MOR::Point &p0 = capsule.p0, &p1 = capsule.p1;
	const int64_t r = capsule.radius;
	const MOR::Box bounding = BoundingBox(std::min<int64_t>(p0.x, p1.x) - r, std::min<int64_t>(p0.y, p1.y) - r,
										  std::max<int64_t>(p0.x, p1.x) + r, std::max<int64_t>(p0.y, p1.y) + r);
	return Query(
		bounding, fn, required, wanted,
		[&capsule](const MOR::Box& cell) { return MOR::IntersectCapsuleBox2D(capsule, cell); },
		InCapsule(capsule, r));
}

EEnumerationStatus MapEnumAt(const MOR::Point& pos, int32_t radius, MapEnumCallback fn, uint32_t required,
							 uint32_t wanted)
{
	if (!Ready(fn))
		return esContinue;
	if (radius > 0)
		return MapEnumCircle({{pos.x, pos.y, MOR::nInvalidZ}, radius}, fn, required, wanted);
	FixFlags(required, wanted);
	const MapCell* cell = MapGetCell(pos);
	if (!Passes(LoadWord(cell->m_flags), required, wanted))
		return esContinue;
	return cell->Enum(
		[&](GameObject* object) {
			MOR::Point at = object->LoadStoredPos();
			if ((object->m_gameFlags & gofOnTerrain) && !(at == ptInvalidPos))
				at.z = MOR::nInvalidZ;
			return at == pos ? fn(object) : esContinue;
		},
		required, wanted);
}

EEnumerationStatus MapEnumBoxIfLoaded(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted)
{
	return MapEnumBox(box, fn, required, wanted);
}

} // namespace VEX

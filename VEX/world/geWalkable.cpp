#include "VEX/world/geWalkable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "platform/membarrier.h"

namespace VEX {

LuaInt WalkablesEnumExtend("config.WalkablesEnumExtend", 40);
LuaInt DebugWalkableSurfaces("bt.DebugWalkableSurfaces", 0);

namespace {

constexpr int32_t kWalkSurfaceType = 2;

// --- Readers and retired tiles -------------------------------------------------------------
//
// Each thread that looks up has a slot holding the epoch its lookup began in
// (0: not looking up). A tile replaced in epoch e may be held only by
// lookups whose slot shows e or less; it is freed once every slot shows 0 or
// a later epoch. A lookup the writer's scan misses must load the new tile:
// the writer passes a process-wide barrier between replacing tiles and
// scanning, so a lookup marks its slot with a plain store; where the system
// has no such barrier, lookups fence the store themselves.

struct ReaderSlot {
	std::atomic<uint64_t> epoch{0};
	std::atomic<bool> used{true};
	ReaderSlot* next = nullptr;
};

std::atomic<ReaderSlot*> s_readerSlots{nullptr};
std::atomic<uint64_t> s_epoch{1};
const bool s_processBarrier = platform::RegisterProcessWideBarrier();

// The calling thread's slot and whether a lookup of its own is running, in
// plain thread-local fields, so that a guard reads nothing behind a pointer
// before it marks the slot; the release at thread exit is registered on
// first use.
struct ThreadReader {
	ReaderSlot* slot = nullptr;
	bool inside = false;
};
thread_local ThreadReader t_reader;
struct SlotRelease {
	~SlotRelease()
	{
		if (t_reader.slot)
			t_reader.slot->used.store(false, std::memory_order_release);
	}
};

ReaderSlot* AcquireSlot()
{
	static thread_local SlotRelease release;
	(void)release;
	for (ReaderSlot* s = s_readerSlots.load(std::memory_order_acquire); s; s = s->next) {
		bool expected = false;
		if (!s->used.load(std::memory_order_relaxed) && s->used.compare_exchange_strong(expected, true))
			return s;
	}
	auto* s = new ReaderSlot; // lives as long as the process: scans may reach it at any time
	s->next = s_readerSlots.load(std::memory_order_relaxed);
	while (!s_readerSlots.compare_exchange_weak(s->next, s, std::memory_order_release, std::memory_order_relaxed)) {
	}
	return s;
}

// Marks the calling thread as looking up for its lifetime; nested guards
// keep the outer epoch.
class ReadGuard {
public:
	ReadGuard()
	{
		ThreadReader& reader = t_reader;
		m_outer = reader.inside;
		if (m_outer)
			return;
		if (!reader.slot)
			reader.slot = AcquireSlot();
		reader.inside = true;
		const uint64_t epoch = s_epoch.load(std::memory_order_relaxed);
		reader.slot->epoch.store(epoch, std::memory_order_relaxed);
		if (s_processBarrier)
			std::atomic_signal_fence(std::memory_order_seq_cst);
		else
			std::atomic_thread_fence(std::memory_order_seq_cst);
	}
	~ReadGuard()
	{
		if (m_outer)
			return;
		ThreadReader& reader = t_reader;
		reader.slot->epoch.store(0, std::memory_order_release);
		reader.inside = false;
	}
	ReadGuard(const ReadGuard&) = delete;
	ReadGuard& operator=(const ReadGuard&) = delete;

private:
	bool m_outer;
};

// The oldest epoch a running lookup began in; UINT64_MAX for none.
uint64_t OldestReaderEpoch()
{
	if (!s_processBarrier || !platform::ProcessWideBarrier())
		std::atomic_thread_fence(std::memory_order_seq_cst);
	uint64_t oldest = UINT64_MAX;
	for (ReaderSlot* s = s_readerSlots.load(std::memory_order_acquire); s; s = s->next) {
		const uint64_t e = s->epoch.load(std::memory_order_seq_cst);
		if (e != 0)
			oldest = std::min(oldest, e);
	}
	return oldest;
}

// --- The grid --------------------------------------------------------------------------------

// One map's tile references with the map size, as lookups see them: made at
// initialisation, replaced only whole, retired like tiles. The references
// follow the sizes in the same block, so that a lookup reaches its tile
// with no load of a pointer to them.
struct TileArray {
	using Ref = std::atomic<WalkableTile*>;
	int32_t width = 0, height = 0;
	int32_t across = 0, down = 0;

	Ref* Tiles() { return reinterpret_cast<Ref*>(this + 1); }
	const Ref* Tiles() const { return reinterpret_cast<const Ref*>(this + 1); }

	// Every reference null.
	static TileArray* Make(int32_t width, int32_t height, int32_t across, int32_t down)
	{
		const size_t count = size_t(across) * size_t(down);
		auto* array = new (::operator new(sizeof(TileArray) + count * sizeof(Ref))) TileArray{width, height, across, down};
		for (size_t i = 0; i < count; ++i)
			new (array->Tiles() + i) Ref(nullptr);
		return array;
	}
	static void Free(TileArray* array) { ::operator delete(array); } // the references need no destruction
};
static_assert(sizeof(TileArray) % alignof(TileArray::Ref) == 0 && std::is_trivially_destructible_v<TileArray::Ref>);

struct Retired {
	WalkableTile* tile;
	TileArray* array;
	uint64_t epoch; // the epoch it was replaced in
};

// The game thread's state; lookups reach the tiles only through
// s_published.
struct WalkableGrid {
	Realm* realm = nullptr;
	int32_t width = 0, height = 0;
	int32_t across = 0, down = 0;
	TileArray* array = nullptr; // the published one
	std::atomic<WalkableTile*>* tiles = nullptr; // its references
	std::vector<uint8_t> dirty;
	bool dirtyFlag = false;
	std::vector<Retired> retired;
};

WalkableGrid s_grid;
std::atomic<TileArray*> s_published{nullptr};
constinit WalkableSurfaceZService s_service = nullptr;

void Retire(WalkableTile* tile, TileArray* array = nullptr)
{
	if (!tile && !array)
		return;
	s_grid.retired.push_back({tile, array, s_epoch.fetch_add(1, std::memory_order_seq_cst)});
}

void FreeUnheldTiles()
{
	if (s_grid.retired.empty())
		return;
	const uint64_t oldest = OldestReaderEpoch();
	std::erase_if(s_grid.retired, [oldest](const Retired& r) {
		if (r.epoch >= oldest)
			return false;
		delete r.tile;
		TileArray::Free(r.array);
		return true;
	});
}

int32_t TerrainFloor(const MOR::Point& p)
{
	const Realm* realm = s_grid.realm;
	const Terrain* terrain = realm ? realm->m_terrain.get() : nullptr;
	return terrain ? terrain->GetHeight(p) : 0;
}

inline void ClampToMap(const TileArray& a, MOR::Point& p)
{
	const int32_t x = p.x, y = p.y, right = std::max(a.width - 1, 0), bottom = std::max(a.height - 1, 0);
	p.x = x < 0 ? 0 : x > right ? right : x;
	p.y = y < 0 ? 0 : y > bottom ? bottom : y;
}

// The tile and cell of a point on the map (clamped): cells of 1200 units
// counted over the whole map, 16 to a tile.
struct CellRef {
	WalkableTile* tile;
	int32_t cell;
};
inline CellRef CellAt(const TileArray& a, const MOR::Point& p)
{
	const uint32_t cx = uint32_t(p.x) / kWalkableCellSize, cy = uint32_t(p.y) / kWalkableCellSize;
	const uint32_t tx = cx / kWalkableTileCells, ty = cy / kWalkableTileCells;
	if (tx >= uint32_t(a.across) || ty >= uint32_t(a.down))
		return {nullptr, 0};
	return {a.Tiles()[size_t(ty) * a.across + tx].load(std::memory_order_acquire),
			int32_t(cy % kWalkableTileCells * kWalkableTileCells + cx % kWalkableTileCells)};
}

GameObject* LoadObject(const WalkableTriangle& t)
{
	return std::atomic_ref<GameObject*>(const_cast<GameObject*&>(t.object)).load(std::memory_order_relaxed);
}

// The list walk of a cell: the floor raised by every triangle over p.
// last (may be null) gets the triangle that raised it last.
int32_t WalkList(const WalkableTile& tile, size_t at, const MOR::Point& p, int32_t floor, GameObject** object,
				 const WalkableTriangle** last)
{
	int32_t z = floor;
	const size_t size = tile.m_cellLists.size();
	const size_t count = size_t(tile.m_cellLists[at]);
	for (size_t k = at + 1; k <= at + count && k < size; ++k) {
		const int32_t r = tile.m_cellLists[k];
		const size_t index = size_t(std::abs(r)) - 1;
		if (index >= tile.m_triangles.size())
			continue;
		const WalkableTriangle& t = tile.m_triangles[index];
		if (r < 0 && !t.Contains(p.x, p.y))
			continue;
		const int32_t h = t.HeightAt(p.x, p.y);
		if (h > z) {
			z = h;
			if (last)
				*last = &t;
			if (object) {
				GameObject* owner = LoadObject(t);
				if (owner && (owner->m_enumFlags & efAlive))
					*object = owner;
			}
		}
	}
	return z;
}

// Steps 5 to 8 of the lookup (p already clamped).
inline int32_t LookupAt(const CellRef& at, const MOR::Point& p, GameObject** object, WalkableFloorFn floor,
						bool listGrid)
{
	floor = floor ? floor : TerrainFloor;
	if (!at.tile)
		return floor(p);
	const uint16_t value = listGrid ? at.tile->m_listGrid[at.cell] : at.tile->m_fastGrid[at.cell];
	if (value == 0)
		return floor(p);
	const size_t list = value - kWalkableListBase;
	if (value < kWalkableListBase || list >= at.tile->m_cellLists.size())
		return value * 2;
	return WalkList(*at.tile, list, p, floor(p), object, nullptr);
}

// --- Building --------------------------------------------------------------------------------

// Floor division, for coordinates left of or above a tile.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

constexpr int32_t kRowIndices = kWalkableTileCells + 2; // tile rows -1 .. 16
constexpr int32_t kNoLeft = INT32_MAX, kNoRight = INT32_MIN;

// Widens the row bounds by the cells the edge a-b passes through.
void WalkEdge(const MOR::Point& a, const MOR::Point& b, int64_t x0, int64_t y0, int32_t (&left)[kRowIndices],
			  int32_t (&right)[kRowIndices])
{
	if (a.y == b.y)
		return;
	const bool isRight = b.y > a.y;
	const int64_t ax = a.x - x0, ay = a.y - y0, bx = b.x - x0, by = b.y - y0;
	int64_t cx = FloorDiv(ax, kWalkableCellSize), cy = FloorDiv(ay, kWalkableCellSize);
	const int64_t ex = FloorDiv(bx, kWalkableCellSize), ey = FloorDiv(by, kWalkableCellSize);
	const int64_t sx = bx > ax ? 1 : bx < ax ? -1 : 0, sy = by > ay ? 1 : -1;
	const int64_t dx = std::abs(bx - ax), dy = std::abs(by - ay);
	for (int64_t steps = std::abs(ex - cx) + std::abs(ey - cy); steps >= 0; --steps) {
		if (cy >= 0 && cy < kRowIndices) {
			const int32_t c = int32_t(std::clamp<int64_t>(cx, -0x40000000, 0x40000000));
			if (isRight)
				right[cy] = std::max(right[cy], c);
			else
				left[cy] = std::min(left[cy], c);
		}
		if (cx == ex && cy == ey)
			break;
		// The distances along the edge to the next column and row boundary,
		// compared as fractions ny / dy against nx / dx.
		const int64_t ny = std::abs((sy > 0 ? (cy + 1) * kWalkableCellSize : cy * kWalkableCellSize) - ay);
		bool rowFirst = sx == 0 || cx == ex;
		if (!rowFirst && cy != ey) {
			const int64_t nx = std::abs((sx > 0 ? (cx + 1) * kWalkableCellSize : cx * kWalkableCellSize) - ax);
			rowFirst = (__int128)ny * dx <= (__int128)nx * dy;
		} else if (cy == ey) {
			rowFirst = false;
		}
		if (rowFirst)
			cy += sy;
		else
			cx += sx;
	}
}

// Scratch of one tile build, in fixed buffers.
struct TileScratch {
	int32_t lists[256][kMaxWalkableCellRefs + 1]; // count, then references
	std::vector<WalkableTriangle> triangles;
};

// Adds the triangle to the cells of the tile it covers; false when it
// entered no list.
bool AddToCells(TileScratch& scratch, const WalkableTriangle& t, int64_t x0, int64_t y0)
{
	int32_t left[kRowIndices], right[kRowIndices];
	std::fill(std::begin(left), std::end(left), kNoLeft);
	std::fill(std::begin(right), std::end(right), kNoRight);
	const int64_t rowOrigin = y0 - kWalkableCellSize;
	WalkEdge(t.P1, t.P0, x0, rowOrigin, left, right);
	WalkEdge(t.P2, t.P1, x0, rowOrigin, left, right);
	WalkEdge(t.P0, t.P2, x0, rowOrigin, left, right);
	const int32_t number = int32_t(scratch.triangles.size()) + 1;
	bool entered = false;
	for (int32_t r = 0; r < kWalkableTileCells; ++r) {
		const int32_t lo = left[r + 1], hi = right[r + 1];
		if (lo == kNoLeft || lo > hi)
			continue;
		for (int32_t c = std::max(lo, 0); c <= std::min(hi, kWalkableTileCells - 1); ++c) {
			bool full = true;
			for (int32_t k = r; k <= r + 2 && full; ++k)
				full = left[k] < c && c < right[k];
			int32_t* list = scratch.lists[r * kWalkableTileCells + c];
			if (list[0] >= kMaxWalkableCellRefs)
				continue;
			list[++list[0]] = full ? number : -number;
			entered = true;
		}
	}
	return entered;
}

// The kept walkable triangles of one object for the tile, at most 180.
void GatherTriangles(GameObject* object, const MOR::Box& tileBox, TileScratch& scratch)
{
	const Entity* entity = object->GetEntity();
	if (!entity)
		return;
	const uint32_t stateField = object->GetState();
	const int32_t state = stateField == InvalidState ? -1 : int32_t(stateField);
	const Entity::State* record = entity->GetState(state, true);
	if (!record)
		return;
	const int64_t R = int64_t(entity->CalcStateRadius(state)) * object->GetScale() / 100;
	const MOR::Point at = object->GetPos();
	if (at.x + 1 + R <= tileBox.min.x || at.x - R >= tileBox.max.x || at.y + 1 + R <= tileBox.min.y ||
		at.y - R >= tileBox.max.y)
		return;
	const int32_t time = object->GetObjectTime();
	int32_t kept = 0;
	entity->ForEachSurfaceTriangle(record->m_mesh, kWalkSurfaceType, [&](uint32_t i0, uint32_t i1, uint32_t i2, uint32_t) {
		if (kept >= kMaxWalkableTrianglesPerObject)
			return false;
		const auto& vertices = entity->m_vertices;
		MOR::Point p[3] = {vertices[i0], vertices[i1], vertices[i2]};
		object->LocalToWorld(p, time, 3, false, false);
		MOR::Point n;
		int64_t d;
		if (!CalcTrianglePlane(p[0], p[1], p[2], n, d))
			return true;
		if (n.z > 0) {
			std::swap(p[0], p[1]);
			n = {-n.x, -n.y, -n.z};
			d = -d;
		}
		if (std::abs(n.z) <= 1000)
			return true;
		++kept;
		WalkableTriangle t{p[0], p[1], p[2], int32_t(-int64_t(n.x) * 16384 / n.z), int32_t(-int64_t(n.y) * 16384 / n.z),
						   int32_t(-(d / n.z)), object};
		if (AddToCells(scratch, t, tileBox.min.x, tileBox.min.y))
			scratch.triangles.push_back(t);
		return true;
	});
}

// Cells whose corners all lie within 3 of their centre's height become flat
// in the fast grid.
void Flatten(WalkableTile& tile, int32_t x0, int32_t y0)
{
	for (int32_t cell = 0; cell < 256; ++cell) {
		const int32_t x1 = x0 + kWalkableCellSize * (cell % kWalkableTileCells);
		const int32_t y1 = y0 + kWalkableCellSize * (cell / kWalkableTileCells);
		auto height = [&](int32_t x, int32_t y) {
			MOR::Point p{x, y, MOR::nInvalidZ};
			ClampToMap(*s_grid.array, p);
			return LookupAt({&tile, CellAt(*s_grid.array, p).cell}, p, nullptr, nullptr, false);
		};
		const int32_t zc = height(x1 + 600, y1 + 600);
		const MOR::Point corners[4] = {{x1, y1, 0}, {x1 + 1199, y1, 0}, {x1, y1 + 1199, 0}, {x1 + 1199, y1 + 1199, 0}};
		bool level = true;
		for (const MOR::Point& c : corners)
			if (std::abs(int64_t(height(c.x, c.y)) - zc) >= 4) {
				level = false;
				break;
			}
		// A flat value is a positive height below the list values: lower or
		// higher cells keep their list.
		if (level && zc / 2 >= 1 && zc / 2 <= kWalkableListBase - 1)
			tile.m_fastGrid[cell] = uint16_t(zc / 2);
	}
}

// Objects standing in the tile resolve their ground height again.
void SettleObjects(const MOR::Box& tileBox)
{
	MOR::fat_vector<GameObject*, 512> objects;
	MapEnumBox(
		tileBox,
		[&](GameObject* object) {
			objects.push_back(object);
			return esContinue;
		},
		0, 0);
	for (GameObject* object : objects) {
		object->SetGameFlags(gofDirtyTransform);
		if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
			object->SetStoredZ(MOR::nInvalidZ);
	}
}

void UpdatePass(lua_State*, int) { UpdateWalkables(); }
CallbackRegistration<TickCallback> s_frameRegistration(FrameCallbacks, "geWalkableSurfaces", UpdatePass);

struct ReplaceRegistration {
	ReplaceRegistration() { RegisterObjectReplaceHandler("geWalkable", OnWalkableObjectReplaced); }
} s_replaceRegistration;

} // namespace

bool WalkableTriangle::Contains(int32_t x, int32_t y) const
{
	const MOR::Point* v[3] = {&P0, &P1, &P2};
	for (int i = 0; i < 3; ++i) {
		const MOR::Point& a = *v[i];
		const MOR::Point& b = *v[(i + 1) % 3];
		if ((int64_t(y) - a.y) * (int64_t(b.x) - a.x) - (int64_t(x) - a.x) * (int64_t(b.y) - a.y) > 0)
			return false;
	}
	return true;
}

bool CalcTrianglePlane(const MOR::Point& P0, const MOR::Point& P1, const MOR::Point& P2, MOR::Point& n, int64_t& d)
{
	const bool flat = !P0.IsValidZ() || !P1.IsValidZ() || !P2.IsValidZ();
	const int64_t e1x = int64_t(P1.x) - P0.x, e1y = int64_t(P1.y) - P0.y, e2x = int64_t(P2.x) - P0.x,
				  e2y = int64_t(P2.y) - P0.y;
	const int64_t e1z = flat ? 0 : int64_t(P1.z) - P0.z, e2z = flat ? 0 : int64_t(P2.z) - P0.z;
	const int64_t c[3] = {flat ? 0 : e1y * e2z - e1z * e2y, flat ? 0 : e1z * e2x - e1x * e2z, e1x * e2y - e1y * e2x};
	if (c[0] == 0 && c[1] == 0 && c[2] == 0)
		return false;
	// Scaled to 16384 through the integer root of the squared length, in
	// 128 bits: large triangles overflow 64.
	const unsigned __int128 len2 = (unsigned __int128)(c[0] * (__int128)c[0]) + (unsigned __int128)(c[1] * (__int128)c[1]) +
								   (unsigned __int128)(c[2] * (__int128)c[2]);
	int shift = 0;
	while ((len2 >> (2 * shift)) > UINT64_MAX)
		++shift;
	const uint64_t len = MOR::ISqrt64(uint64_t(len2 >> (2 * shift))) << shift;
	if (len == 0)
		return false;
	int32_t s[3];
	for (int i = 0; i < 3; ++i)
		s[i] = int32_t((__int128)c[i] * 16384 / (__int128)len);
	n = {s[0], s[1], s[2]};
	d = -(int64_t(n.x) * P0.x + int64_t(n.y) * P0.y + (P0.IsValidZ() ? int64_t(n.z) * P0.z : 0));
	return true;
}

// --- Lookups ---------------------------------------------------------------------------------

namespace {

// The lookup's calls, kept out of its common path so that a cell holding a
// height is answered without saving a register.
[[gnu::noinline]] int32_t LookupCalling(const CellRef& at, const MOR::Point& p, GameObject** object,
										 WalkableFloorFn floor)
{
	return LookupAt(at, p, object, floor, object != nullptr);
}

} // namespace

int32_t GetWalkableSurfaceZ(MOR::Point& p, GameObject** object, WalkableFloorFn floor)
{
	ReadGuard guard;
	const TileArray* a = s_published.load(std::memory_order_acquire);
	if (!a)
		return 0;
	ClampToMap(*a, p);
	if (object)
		*object = nullptr;
	const CellRef at = CellAt(*a, p);
	if (at.tile) {
		const uint16_t value = object ? at.tile->m_listGrid[at.cell] : at.tile->m_fastGrid[at.cell];
		if (value != 0 && value < kWalkableListBase)
			return value * 2;
	}
	return LookupCalling(at, p, object, floor);
}

int32_t GetWalkableSurfaceZ(const MOR::Point& p)
{
	if (s_service)
		return s_service(p);
	MOR::Point q = p;
	return GetWalkableSurfaceZ(q, nullptr);
}

int32_t GetWalkableSurfaceZAndObject(const MOR::Point& p, GameObject*& object)
{
	object = nullptr;
	ReadGuard guard;
	const TileArray* a = s_published.load(std::memory_order_acquire);
	return LookupAt(a ? CellAt(*a, p) : CellRef{nullptr, 0}, p, &object, nullptr, true);
}

bool HasWalkablesInBox(const MOR::Box& box)
{
	const int32_t x0 = std::max(0, box.min.x / kWalkableTileSize), y0 = std::max(0, box.min.y / kWalkableTileSize);
	const int32_t x1 = int32_t(std::min<int64_t>(s_grid.across - 1, (int64_t(box.max.x) + kWalkableTileSize - 1) / kWalkableTileSize));
	const int32_t y1 = int32_t(std::min<int64_t>(s_grid.down - 1, (int64_t(box.max.y) + kWalkableTileSize - 1) / kWalkableTileSize));
	for (int32_t ty = y0; ty <= y1; ++ty)
		for (int32_t tx = x0; tx <= x1; ++tx)
			if (s_grid.tiles[size_t(ty) * s_grid.across + tx].load(std::memory_order_acquire))
				return true;
	return false;
}

const WalkableTriangle* FindWalkableTriangle(MOR::Point& p)
{
	ReadGuard guard;
	const TileArray* a = s_published.load(std::memory_order_acquire);
	if (!a)
		return nullptr;
	ClampToMap(*a, p);
	const CellRef at = CellAt(*a, p);
	const WalkableTile* tile = at.tile;
	if (!tile)
		return nullptr;
	const uint16_t value = tile->m_fastGrid[at.cell];
	const size_t list = size_t(value) - kWalkableListBase;
	if (value < kWalkableListBase || list >= tile->m_cellLists.size())
		return nullptr;
	const WalkableTriangle* last = nullptr;
	WalkList(*tile, list, p, TerrainFloor(p), nullptr, &last);
	return last;
}

MOR::Pointf GetWalkableSurfaceNormal(const MOR::Point& p)
{
	MOR::Point q = p;
	if (!s_published.load(std::memory_order_acquire))
		return {0, 0, 1};
	if (const WalkableTriangle* t = FindWalkableTriangle(q)) {
		const float ax = float(t->P0.x - t->P1.x), ay = float(t->P0.y - t->P1.y), az = float(t->P0.z - t->P1.z);
		const float bx = float(t->P2.x - t->P0.x), by = float(t->P2.y - t->P0.y), bz = float(t->P2.z - t->P0.z);
		const MOR::Pointf n{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
		const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
		return len > 0 ? MOR::Pointf{n.x / len, n.y / len, n.z / len} : MOR::Pointf{0, 0, 1};
	}
	auto z = [](int32_t x, int32_t y) {
		MOR::Point at{x, y, MOR::nInvalidZ};
		return GetWalkableSurfaceZ(at, nullptr);
	};
	const float sx = float(z(p.x - 500, p.y) - z(p.x + 500, p.y)) * 0.001f;
	const float sy = float(z(p.x, p.y - 500) - z(p.x, p.y + 500)) * 0.001f;
	const float len = std::sqrt(sx * sx + sy * sy + 1);
	return {sx / len, sy / len, 1 / len};
}

bool IntersectRayWithHeight(const MOR::Pointf& o, const MOR::Pointf& D, WalkableFloorFn height, int32_t W, int32_t Hm,
							MOR::Pointf& hit)
{
	const float len = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
	if (len < 0.1f)
		return false;
	const MOR::Pointf d{D.x / len, D.y / len, D.z / len};
	const float hl = std::sqrt(d.x * d.x + d.y * d.y);
	const float u = hl > 0.1f ? 600 / hl : 2000;
	const MOR::Pointf s{d.x * u, d.y * u, d.z * u};
	const float L = hl * u;
	int64_t n = 16384;
	if (s.x < -0.01f)
		n = std::min<int64_t>(n, -int64_t(o.x / s.x) - 1);
	if (s.x > 0.01f)
		n = std::min<int64_t>(n, int64_t((W - o.x) / s.x) - 1);
	if (s.y < -0.01f)
		n = std::min<int64_t>(n, -int64_t(o.y / s.y) - 1);
	if (s.y > 0.01f)
		n = std::min<int64_t>(n, int64_t((Hm - o.y) / s.y) - 1);
	if (s.z < -0.01f)
		n = std::min<int64_t>(n, 1 - int64_t(o.z / s.z));
	if (s.z > 0.01f)
		n = std::min<int64_t>(n, int64_t(65536 / s.z));
	if (n < 0)
		return false; // outside the map box, pointing away
	auto H = [height](const MOR::Pointf& p) {
		return float(height({int32_t(p.x), int32_t(p.y), MOR::nInvalidZ}));
	};
	auto add = [](const MOR::Pointf& a, const MOR::Pointf& b, float k) {
		return MOR::Pointf{a.x + b.x * k, a.y + b.y * k, a.z + b.z * k};
	};
	MOR::Pointf p = o;
	int64_t i = 0;
	while (i < n && H(p) > p.z)
		p = add(p, s, 1), ++i;
	if (i == n)
		return false;
	const int64_t k = i;
	MOR::Pointf prev = p;
	bool crossed = false;
	while (i < n) {
		prev = p;
		p = add(p, s, 1);
		++i;
		if (p.z <= H(p)) {
			crossed = true;
			break;
		}
	}
	if (!crossed)
		return false;
	MOR::Pointf E = add(o, D, 1);
	if (float(k) * u > len)
		E = add(o, s, float(k + 1));
	MOR::Pointf a = prev, b = p;
	float length = L;
	if (float(i) * u > len && H(E) > E.z)
		a = o, b = E, length = len;
	while (length > 0.05f) {
		const MOR::Pointf m{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
		if (H(m) > m.z)
			b = m;
		else
			a = m;
		length /= 2;
	}
	hit = {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
	return true;
}

int32_t GetPickFloorHeight(const MOR::Point& p) { return TerrainFloor(p); }

void SetWalkableSurfaceZService(WalkableSurfaceZService service) { s_service = service; }

// --- Lifecycle ---------------------------------------------------------------------------------

namespace {

// Unpublishes the tile array and retires it with its tiles.
void RetireTileArray()
{
	if (!s_grid.array)
		return;
	s_published.store(nullptr, std::memory_order_seq_cst);
	for (int32_t i = 0; i < s_grid.across * s_grid.down; ++i)
		Retire(s_grid.tiles[i].exchange(nullptr));
	Retire(nullptr, s_grid.array);
	s_grid.array = nullptr;
	s_grid.tiles = nullptr;
}

} // namespace

void InitWalkables(Realm* realm)
{
	RetireTileArray();
	const Terrain* terrain = realm ? realm->m_terrain.get() : nullptr;
	s_grid.realm = realm;
	s_grid.width = terrain ? terrain->m_worldWidth : 0;
	s_grid.height = terrain ? terrain->m_worldHeight : 0;
	s_grid.across = (s_grid.width + kWalkableTileSize - 1) / kWalkableTileSize;
	s_grid.down = (s_grid.height + kWalkableTileSize - 1) / kWalkableTileSize;
	const size_t count = size_t(s_grid.across) * s_grid.down;
	s_grid.dirty.assign(count, 1);
	s_grid.dirtyFlag = true;
	TileArray* array = TileArray::Make(s_grid.width, s_grid.height, s_grid.across, s_grid.down);
	s_grid.array = array;
	s_grid.tiles = array->Tiles();
	s_published.store(array, std::memory_order_release);
}

void DoneWalkables(Realm* realm)
{
	if (s_grid.realm != realm || !realm)
		return;
	RetireTileArray();
	FreeUnheldTiles();
	s_grid.realm = nullptr;
	s_grid.dirty.clear();
	s_grid.dirtyFlag = false;
	s_grid.width = s_grid.height = s_grid.across = s_grid.down = 0;
}

Realm* GetWalkablesRealm() { return s_grid.realm; }

void InvalidateWalkables(const MOR::Box& box)
{
	if (!s_grid.realm || box.max.x < 0 || box.max.y < 0 || box.min.x > s_grid.width || box.min.y > s_grid.height ||
		s_grid.across == 0 || s_grid.down == 0)
		return;
	auto clamp = [](int32_t v, int32_t n) { return std::clamp(v / kWalkableTileSize, 0, n - 1); };
	const int32_t x0 = clamp(box.min.x, s_grid.across), x1 = clamp(box.max.x, s_grid.across);
	const int32_t y0 = clamp(box.min.y, s_grid.down), y1 = clamp(box.max.y, s_grid.down);
	for (int32_t ty = y0; ty <= y1; ++ty)
		for (int32_t tx = x0; tx <= x1; ++tx)
			s_grid.dirty[size_t(ty) * s_grid.across + tx] = 1;
	s_grid.dirtyFlag = true;
}

void UpdateWalkables()
{
	FreeUnheldTiles();
	if (!s_grid.realm || !s_grid.dirtyFlag || !g_GameSession)
		return;
	s_grid.dirtyFlag = false;
	for (int32_t ty = 0; ty < s_grid.down; ++ty)
		for (int32_t tx = 0; tx < s_grid.across; ++tx)
			if (s_grid.dirty[size_t(ty) * s_grid.across + tx])
				BuildWalkableTile(tx, ty);
}

void BuildWalkableTile(int32_t tx, int32_t ty)
{
	if (!s_grid.realm || tx < 0 || ty < 0 || tx >= s_grid.across || ty >= s_grid.down)
		return;
	const int32_t x0 = tx * kWalkableTileSize, y0 = ty * kWalkableTileSize;
	const MOR::Box tileBox{{x0, y0, MOR::nInvalidZ}, {x0 + kWalkableTileSize, y0 + kWalkableTileSize, MOR::nInvalidZ}};
	SettleObjects(tileBox);

	const int64_t extend = std::clamp<int64_t>(WalkablesEnumExtend.m_value, 0, 0x10000) * 1000;
	const MOR::Box searchBox{{int32_t(std::clamp<int64_t>(x0 - extend, 0, s_grid.width)),
							  int32_t(std::clamp<int64_t>(y0 - extend, 0, s_grid.height)), MOR::nInvalidZ},
							 {int32_t(std::clamp<int64_t>(int64_t(x0) + kWalkableTileSize + extend, 0, s_grid.width)),
							  int32_t(std::clamp<int64_t>(int64_t(y0) + kWalkableTileSize + extend, 0, s_grid.height)),
							  MOR::nInvalidZ}};
	MOR::fat_vector<GameObject*, 512> candidates;
	MapEnumBox(
		searchBox,
		[&](GameObject* object) {
			candidates.push_back(object);
			return esContinue;
		},
		efWalkable | efVisible, 0);

	static thread_local TileScratch scratch;
	for (auto& list : scratch.lists)
		list[0] = 0;
	scratch.triangles.clear();
	for (GameObject* object : candidates)
		GatherTriangles(object, tileBox, scratch);

	WalkableTile* tile = nullptr;
	if (!scratch.triangles.empty()) {
		tile = new WalkableTile;
		tile->m_triangles = scratch.triangles;
		size_t total = 0;
		for (const auto& list : scratch.lists)
			total += list[0] ? size_t(list[0]) + 1 : 0;
		tile->m_cellLists.reserve(total);
		for (int32_t cell = 0; cell < 256; ++cell) {
			const int32_t* list = scratch.lists[cell];
			// Positions beyond the list values' range cannot be told apart
			// from flat heights; 256 cells of 65 entries stay far below it.
			const uint16_t value = list[0] ? uint16_t(kWalkableListBase + tile->m_cellLists.size()) : 0;
			tile->m_listGrid[cell] = tile->m_fastGrid[cell] = value;
			if (list[0])
				tile->m_cellLists.insert(tile->m_cellLists.end(), list, list + list[0] + 1);
		}
		Flatten(*tile, x0, y0);
	}
	const size_t index = size_t(ty) * s_grid.across + tx;
	Retire(s_grid.tiles[index].exchange(tile, std::memory_order_seq_cst));
	s_grid.dirty[index] = 0;
}

void OnWalkableObjectReplaced(GameObject* old, GameObject* replacement)
{
	if (!s_grid.realm || !replacement || !(replacement->m_enumFlags & efWalkable) || s_grid.across == 0)
		return;
	const MOR::Point at = replacement->GetPos();
	const int64_t X = int64_t(at.x) / kWalkableTileSize * kWalkableTileSize;
	const int64_t Y = int64_t(at.y) / kWalkableTileSize * kWalkableTileSize;
	auto range = [](int64_t v, int32_t n) { return int32_t(std::clamp<int64_t>(v / kWalkableTileSize, 0, n - 1)); };
	for (int32_t ty = range(Y - 40000, s_grid.down); ty <= range(Y + 59200, s_grid.down); ++ty)
		for (int32_t tx = range(X - 40000, s_grid.across); tx <= range(X + 59200, s_grid.across); ++tx)
			if (WalkableTile* tile = s_grid.tiles[size_t(ty) * s_grid.across + tx].load(std::memory_order_acquire))
				for (WalkableTriangle& t : tile->m_triangles)
					if (std::atomic_ref<GameObject*>(t.object).load(std::memory_order_relaxed) == old)
						std::atomic_ref<GameObject*>(t.object).store(replacement, std::memory_order_relaxed);
}

size_t GetRetiredWalkableTileCount() { return s_grid.retired.size(); }

} // namespace VEX

/*
 * Puts grids in the hands of Lua scripts: it builds them inside userdata, turns script arguments
 * into grids and numbers, calls the grid and pushes the results. A typical l_ function carries the
 * first failure along as an error text; once it is set, the later reads are skipped, the text is
 * reported and a fallback result is returned. New grids come from one table of kinds, searched by
 * persist id or by bits and tile size. RegisterGrids must run before a grid or reference is
 * pushed, because it stores the two metatable references which that needs.
 */
#include "VEX/grids/luaGrid.h"

#include <cstdint>
#include <new>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"

namespace VEX {

namespace {

constexpr char kGridExpected[] = "Grid expected";
constexpr char kInvalidParameter[] = "Invalid Parameter";
constexpr char kTypeNotSupported[] = "Grid Type Not Supported";
constexpr char kGridTooLarge[] = "Grid Too Large";

// The most storage a grid made by NewGrid or NewHierarchicalGrid may take.
// A larger size is refused before anything is allocated: the system hands
// out address space it cannot back, and the first fill of it kills the
// process.
constexpr uint64_t kMaxNewGridBytes = uint64_t(512) << 20;

// The kinds scripts make, with their place in the tables of NewGridByKind.
struct GridKind {
	// The four fields are filled by Kind. tile is 1 for dense bit grids, the side of a square tile
	// for hierarchical ones and 0 for compute grids, which NewGridByKind therefore passes over.
	uint32_t pid;
	int32_t bits;
	int32_t tile;
	LuaGrid* (*make)(lua_State* L);
};

// Bound to one class per table row, so a grid can be made from a run-time id. The new userdata is
// left on top of the stack, and callers return it to the script from there.
template <class G>
LuaGrid* MakeGrid(lua_State* L)
{
	// The userdata's payload is the grid; it starts at the payload's address
	// because Grid is the first (and only) base of every kind.
	return new (LuaNewUserData(L, sizeof(G), g_LuaGridMetaRef)) G();
}

template <class G>
constexpr GridKind Kind(int32_t bits, int32_t tile)
{
	return {G::PersistID, bits, tile, &MakeGrid<G>};
}

// The bits and tile given here must agree with the template arguments: InitBytes computes the
// expected storage from these numbers, not from the class. Each (bits, tile) pair with a non-zero
// tile occurs once, so the order of the rows does not decide a lookup.
constexpr GridKind kKinds[] = {
	Kind<MOR::BitGrid<1>>(1, 1),
	Kind<MOR::BitGrid<2>>(2, 1),
	Kind<MOR::BitGrid<4>>(4, 1),
	Kind<MOR::BitGrid<8>>(8, 1),
	Kind<MOR::BitGrid<16>>(16, 1),
	Kind<MOR::BitGrid<32>>(32, 1),
	Kind<MOR::HierarchicalGrid<64, 1>>(1, 64),
	Kind<MOR::HierarchicalGrid<64, 8>>(8, 64),
	Kind<MOR::HierarchicalGrid<64, 16>>(16, 64),
	Kind<MOR::HierarchicalGrid<64, 32>>(32, 64),
	Kind<MOR::HierarchicalGrid<16, 8>>(8, 16),
	Kind<MOR::HierarchicalGrid<16, 16>>(16, 16),
	Kind<MOR::HierarchicalGrid<16, 32>>(32, 16),
	Kind<MOR::ComputeGrid<MOR::uint8>>(8, 0),
	Kind<MOR::ComputeGrid<MOR::uint16>>(16, 0),
	Kind<MOR::ComputeGrid<float>>(32, 0),
};

void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// A cell value as scripts see it.
void PushCell(lua_State* L, uint32_t value) { lua_pushinteger(L, lua_Integer(value)); }

// A size argument: 0 .. INT32_MAX; anything else is refused.
bool ReadSize(lua_State* L, int index, int32_t& out, const char*& error)
{
	// Read at 64 bits and narrowed only after the range check. Otherwise 4294967301 (2^32 + 5)
	// would turn into a size of 5.
	int64_t value = 0;
	if ((error = LuaReadArg(L, index, value)))
		return false;
	if (value < 0 || value > INT32_MAX) {
		error = kInvalidParameter;
		return false;
	}
	out = int32_t(value);
	return true;
}

// Reads arguments first..last of kinds (int32 sizes go through ReadSize).
// Used by the functions whose arguments are all numbers.
const char* ReadNumbers(lua_State* L, int count, int first, int32_t* sizes, int sizeCount, uint32_t* value)
{
	const char* error = nullptr;
	for (int i = 0; i < sizeCount; ++i)
		if (!ReadSize(L, first + i, sizes[i], error))
			return error;
	// The value is optional: without it the caller's initial value stays. With first = 2 and two
	// sizes, it is read from index 4 if count is at least 4. A null value pointer skips this step.
	if (value && count >= first + sizeCount)
		return LuaReadArg(L, first + sizeCount, *value);
	return nullptr;
}

// The storage Init gives a grid of the kind (bits, tile) and size with value
// in every cell: a dense grid's words, or a tiled grid's tile entries and, for
// a 32-bit value with the top bit set, a block for every tile.
uint64_t InitBytes(int64_t bits, int64_t tile, int32_t width, int32_t height, uint32_t value)
{
	// Worked at 64 bits because the sizes go up to 2^31 - 1. The largest dense case, 32 bits at
	// full width and height, needs just under 2^64 bytes and so does not wrap.
	const uint64_t w = uint64_t(width), h = uint64_t(height), t = uint64_t(tile);
	if (tile == 1) {
		// Dense cells are packed along the height: with 8 bits a word holds 4 cells, so 100 x 50
		// takes 13 words per column, 13 * 100 * 4 = 5200 bytes.
		const uint64_t cellsPerWord = uint64_t(32 / bits);
		return (h + cellsPerWord - 1) / cellsPerWord * w * 4;
	}
	// Partly covered tiles count in full: 100 x 100 with tile 64 gives 2 x 2 = 4 tiles. That is 16
	// bytes of entries, or 4 * (4 + 16384) = 65552 when a 32-bit value has its top bit set.
	const uint64_t tiles = (w + t - 1) / t * ((h + t - 1) / t);
	const uint64_t perTile = 4 + (bits == 32 && int32_t(value) < 0 ? t * t * 4 : 0);
	// Saturates instead of wrapping. Tiles of 16 at the largest sizes give 2^54 tiles, and at 1028
	// bytes each the product would pass 2^64 and could come out below the limit.
	return tiles > UINT64_MAX / perTile ? UINT64_MAX : tiles * perTile;
}

// Sizes a new grid; null, or the error after which the script gets nil.
const char* InitNewGrid(LuaGrid* grid, int64_t bits, int64_t tile, const int32_t size[2], uint32_t value)
{
	// bits and tile must be those of a row in kKinds, which holds once NewGridByKind has returned
	// a grid. A bits or tile of 0 would divide by zero in InitBytes.
	const uint64_t bytes = InitBytes(bits, tile, size[0], size[1], value);
	// Exactly the limit is still allowed: a dense 32-bit grid of 16384 x 8192 takes 512 MiB and
	// passes.
	if (bytes > kMaxNewGridBytes)
		return kGridTooLarge;
	grid->Init(size[0], size[1], value);
	// Init reports no failure itself, so the result is compared with what was asked for. The byte
	// count must match exactly: a change to the storage layout of a grid class has to be made in
	// InitBytes too, or NewGrid and NewHierarchicalGrid will refuse grids that were made
	// correctly.
	if (grid->m_width != size[0] || grid->m_height != size[1] || uint64_t(grid->GetDataSize()) != bytes) {
		grid->Free();
		return MOR::kAllocationError;
	}
	return nullptr;
}

LuaGridRef* ToGridRef(lua_State* L, int index)
{
	return static_cast<LuaGridRef*>(LuaTestUserData(L, index, g_LuaGridRefMetaRef));
}

// Clearing both fields makes a second call do nothing. This matters because a script may call free
// and the collector later runs __gc on the same reference.
void ReleaseGridRef(LuaGridRef& ref)
{
	if (ref.owned && ref.grid)
		delete ref.grid;
	ref.grid = nullptr;
	ref.owned = false;
}

// The one grid argument of the exact-count functions.
LuaGrid* CheckOneGrid(lua_State* L, const char* name, int count)
{
	LuaGrid* grid = nullptr;
	if (count != 1)
		Report(L, name, ErrInvalidArgCount);
	else if (const char* error = LuaCheckGrid(L, 1, grid))
		Report(L, name, error);
	return grid;
}

} // namespace

// Lets a script pass nil for optional arguments at the end: (g, 5, nil) counts 2. A nil in the
// middle still counts, so (g, nil, 5) is 3.
int LuaCountArgs(lua_State* L)
{
	int n = lua_gettop(L);
	while (n > 0 && lua_isnil(L, n))
		--n;
	return n;
}

const char* LuaCheckGrid(lua_State* L, int index, LuaGrid*& out) { return LuaReadArg(L, index, out); }

LuaGrid* NewGridByPersistId(lua_State* L, uint32_t pid)
{
	for (const GridKind& kind : kKinds)
		if (kind.pid == pid)
			return kind.make(L);
	return nullptr;
}

LuaGrid* NewGridByKind(lua_State* L, int64_t bits, int64_t tile)
{
	// Tile 0 never matches, so compute grids cannot be made this way. Tile 1 finds the dense kinds
	// whichever caller passes it, so NewHierarchicalGrid with tile 1 makes a dense grid.
	for (const GridKind& kind : kKinds)
		if (kind.tile != 0 && kind.tile == tile && kind.bits == bits)
			return kind.make(L);
	return nullptr;
}

void LuaPushGridRef(lua_State* L, LuaGrid* grid, bool owned)
{
	// Both fields are set before the next Lua call, so the collector cannot meet them unset. With
	// owned false the holder of the grid must keep it alive for as long as scripts may use the
	// reference.
	auto* ref = static_cast<LuaGridRef*>(LuaNewUserData(L, sizeof(LuaGridRef), g_LuaGridRefMetaRef));
	ref->owned = owned;
	ref->grid = grid;
}

MOR::ComputeGrid<MOR::uint8>* LuaNewComputeGridU8(lua_State* L, int32_t width, int32_t height)
{
	auto* grid = static_cast<MOR::ComputeGrid<MOR::uint8>*>(MakeGrid<MOR::ComputeGrid<MOR::uint8>>(L));
	grid->Resize(width, height, false);
	return grid;
}

MOR::ComputeGrid<MOR::uint16>* LuaNewComputeGridU16(lua_State* L, int32_t width, int32_t height)
{
	auto* grid = static_cast<MOR::ComputeGrid<MOR::uint16>*>(MakeGrid<MOR::ComputeGrid<MOR::uint16>>(L));
	grid->Resize(width, height, false);
	return grid;
}

// --- Methods -----------------------------------------------------------------

int l_GridGC(lua_State* L)
{
	if (LuaGridRef* ref = ToGridRef(L, 1))
		ReleaseGridRef(*ref);
	else if (auto* grid = static_cast<LuaGrid*>(LuaTestUserData(L, 1, g_LuaGridMetaRef)))
		grid->Free();
	return 0;
}

int l_GridFree(lua_State* L)
{
	// References are tried before CheckOneGrid, so freeing one twice is not an error: the second
	// call finds a null grid and does nothing. Going through LuaCheckGrid instead would free the
	// cells of a grid the reference may not own.
	if (LuaGridRef* ref = ToGridRef(L, 1)) {
		ReleaseGridRef(*ref);
		return 0;
	}
	if (LuaGrid* grid = CheckOneGrid(L, "VEX::l_GridFree", lua_gettop(L))) {
		grid->Free();
		return 0;
	}
	lua_pushnil(L);
	return 1;
}

int l_GridClear(lua_State* L)
{
	const char* name = "VEX::l_GridClear";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	uint32_t value = 0;
	// Trailing nils are not counted, so clear(g) and clear(g, nil) both fill with 0. Arguments
	// after the value are ignored.
	const char* error = count < 1 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error && count >= 2)
		error = LuaReadArg(L, 2, value);
	if (error) {
		Report(L, name, error);
		lua_pushnil(L);
		return 1;
	}
	grid->Fill(value);
	return 0;
}

int l_GridSize(lua_State* L)
{
	LuaGrid* grid = CheckOneGrid(L, "VEX::l_GridSize", lua_gettop(L));
	if (!grid) {
		lua_pushnil(L);
		return 1;
	}
	lua_pushinteger(L, grid->m_width);
	lua_pushinteger(L, grid->m_height);
	return 2;
}

namespace {

// The coordinates of get and set: (x, y) numbers at 2 and 3, or a point at 2;
// next is the index of the argument after them.
const char* ReadCell(lua_State* L, int count, int numberCount, int64_t& x, int64_t& y, int& next)
{
	// numberCount is the argument count of the point form, grid included: 2 for get, 3 for set.
	// The number form takes one more, so set is (g, p, v) or (g, x, y, v), with the value at next
	// = 3 or 4. The type test is strict: a string holding a number goes down the point path.
	if (lua_type(L, 2) == LUA_TNUMBER) {
		if (count != numberCount + 1)
			return ErrInvalidArgCount;
		next = 4;
		if (const char* error = LuaReadArg(L, 2, x))
			return error;
		return LuaReadArg(L, 3, y);
	}
	if (count != numberCount)
		return ErrInvalidArgCount;
	next = 3;
	const MOR::Point* p = nullptr;
	if (const char* error = LuaReadArg(L, 2, p))
		return error;
	x = p->x;
	y = p->y;
	return nullptr;
}

// Coordinates stay 64-bit up to this test, so an x of 2^32 is outside rather than wrapping to
// column 0. Callers narrow them to int32 only after it succeeds.
bool Inside(const LuaGrid& grid, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < grid.m_width && y < grid.m_height; }

} // namespace

int l_GridGet(lua_State* L)
{
	const int count = lua_gettop(L);
	LuaGrid* grid = nullptr;
	int64_t x = 0, y = 0;
	int next = 0;
	const char* error = count < 1 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error)
		error = ReadCell(L, count, 2, x, y, next);
	if (error) {
		Report(L, "VEX::l_GridGet", error);
		lua_pushnil(L);
		return 1;
	}
	// Reading outside the grid is not an error and gives the grid's default value. l_GridSet
	// likewise ignores a write outside.
	PushCell(L, Inside(*grid, x, y) ? grid->GetValue(int32_t(x), int32_t(y)) : grid->m_default);
	return 1;
}

int l_GridSet(lua_State* L)
{
	const int count = lua_gettop(L);
	LuaGrid* grid = nullptr;
	int64_t x = 0, y = 0;
	uint32_t value = 0;
	int next = 0;
	const char* error = count < 1 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error)
		error = ReadCell(L, count, 3, x, y, next);
	if (!error)
		error = LuaReadArg(L, next, value);
	if (error) {
		Report(L, "VEX::l_GridSet", error);
		lua_pushnil(L);
		return 1;
	}
	if (Inside(*grid, x, y))
		grid->SetValue(int32_t(x), int32_t(y), value);
	return 0;
}

int l_GridResize(lua_State* L)
{
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t size[2] = {};
	uint32_t value = 0;
	const char* error = count < 3 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error)
		error = ReadNumbers(L, count, 2, size, 2, &value);
	if (error) {
		Report(L, "VEX::l_GridResize", error);
		lua_pushnil(L);
		return 1;
	}
	// A new Init rather than a resize that keeps cells: the whole grid ends up holding value,
	// which is 0 when the script leaves it out.
	grid->Init(size[0], size[1], value);
	return 0;
}

int l_GridBits(lua_State* L)
{
	LuaGrid* grid = CheckOneGrid(L, "VEX::l_GridBits", lua_gettop(L));
	lua_pushinteger(L, grid ? grid->GetBits() : 0);
	return 1;
}

int l_GridCopy(lua_State* L)
{
	LuaGrid* destination = nullptr;
	LuaGrid* source = nullptr;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, destination);
	if (!error)
		error = LuaCheckGrid(L, 2, source);
	if (error) {
		Report(L, "VEX::l_GridCopy", error);
		lua_pushnil(L);
		return 1;
	}
	// Copying a grid onto itself is skipped. The two pointers can also be equal when the script
	// passes two different references to one grid.
	if (destination != source)
		destination->CopyFrom(*source);
	return 0;
}

int l_GridCopyRect(lua_State* L)
{
	LuaGrid* destination = nullptr;
	LuaGrid* source = nullptr;
	MOR::Box box;
	MOR::Point position;
	const char* error = lua_gettop(L) != 4 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, destination);
	if (!error)
		error = LuaCheckGrid(L, 2, source);
	if (!error)
		error = LuaReadArg(L, 3, box);
	if (!error)
		error = LuaReadArg(L, 4, position);
	if (error) {
		Report(L, "VEX::l_GridCopyRect", error);
		lua_pushnil(L);
		return 1;
	}
	if (destination == source) {
		// Overlapping rectangles of one grid: copy from a snapshot, so that
		// no cell is read after it was written.
		LuaGrid* snapshot = source->Clone();
		// Without a snapshot nothing is copied and the grid stays as it was. The snapshot is a
		// plain C++ object unknown to Lua, so it must be deleted here.
		if (!snapshot)
			return 0;
		destination->CopyRect(*snapshot, box, position);
		delete snapshot;
		return 0;
	}
	destination->CopyRect(*source, box, position);
	return 0;
}

int l_GridHash(lua_State* L)
{
	LuaGrid* grid = CheckOneGrid(L, "VEX::l_GridHash", lua_gettop(L));
	lua_pushinteger(L, grid ? lua_Integer(grid->GetHash()) : 0);
	return 1;
}

// Returns two results, the count from FloodFill and a box. When the fill is not run these are 0
// and a box with both corners at (0, 0). Bad arguments give no result at all, not nil.
int l_GridFloodfill(lua_State* L)
{
	const int count = lua_gettop(L);
	LuaGrid* grid = nullptr;
	int64_t x = 0, y = 0;
	uint32_t value = 0;
	const char* error = count != 4 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error)
		error = LuaReadArg(L, 2, x);
	if (!error)
		error = LuaReadArg(L, 3, y);
	if (!error)
		error = LuaReadArg(L, 4, value);
	if (error) {
		Report(L, "VEX::l_GridFloodfill", error);
		return 0;
	}
	MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	int32_t changed = 0;
	// The fill packs positions in 16 bits each: a start outside the grid or a
	// grid too large for that fills nothing.
	if (Inside(*grid, x, y) && grid->m_width <= 65536 && grid->m_height <= 65536) {
		std::vector<int32_t> stack;
		changed = grid->FloodFill(int32_t(x), int32_t(y), value, stack, &box);
	}
	lua_pushinteger(L, changed);
	LuaPushBox(L, box);
	return 2;
}

// Compares the grid with a single cell value, not with another grid: the result is true when
// IsFilledWith finds the grid filled with that value.
int l_GridEquals(lua_State* L)
{
	LuaGrid* grid = nullptr;
	uint32_t value = 0;
	const char* error = lua_gettop(L) != 2 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error)
		error = LuaReadArg(L, 2, value);
	if (error) {
		Report(L, "VEX::l_GridEquals", error);
		lua_pushnil(L);
		return 1;
	}
	lua_pushboolean(L, grid->IsFilledWith(value));
	return 1;
}

int l_GridClone(lua_State* L)
{
	const char* name = "VEX::l_GridClone";
	LuaGrid* grid = CheckOneGrid(L, name, lua_gettop(L));
	// The copy is always a grid value of its own, even when the argument is a reference. A
	// reference can point to a grid of a class that kKinds lacks; that is reported, and the script
	// gets 0 instead of nil.
	LuaGrid* copy = grid ? NewGridByPersistId(L, grid->GetPersistID()) : nullptr;
	if (grid && !copy)
		Report(L, name, kTypeNotSupported);
	if (!copy) {
		lua_pushinteger(L, 0);
		return 1;
	}
	copy->CopyFrom(*grid);
	return 1;
}

int l_GridNewInstance(lua_State* L)
{
	const char* name = "VEX::l_GridNewInstance";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t size[2] = {};
	uint32_t value = 0;
	const char* error = count < 1 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	// As many sizes are read as were passed, up to two: count 1 reads none, count 2 the width,
	// count 3 both, and count 4 the fill value as well.
	if (!error)
		error = ReadNumbers(L, count, 2, size, std::min(2, std::max(count - 1, 0)), &value);
	LuaGrid* made = error ? nullptr : NewGridByPersistId(L, grid->GetPersistID());
	if (!error && !made)
		error = kTypeNotSupported;
	if (error) {
		Report(L, name, error);
		lua_pushnil(L);
		return 1;
	}
	// A size of 0, given or left out, takes that of the source. From a 64 x 32 grid,
	// new_instance(g, 10) makes 10 x 32 cells of 0. The source's contents are not copied.
	made->Init(size[0] ? size[0] : grid->m_width, size[1] ? size[1] : grid->m_height, value);
	return 1;
}

// --- Global functions ----------------------------------------------------------

int l_GridNew(lua_State* L)
{
	const int count = LuaCountArgs(L);
	int32_t size[2] = {};
	int64_t bits = 0;
	uint32_t value = 0;
	const char* error = count < 3 ? ErrInvalidArgCount : ReadNumbers(L, 2, 1, size, 2, nullptr);
	if (!error)
		error = LuaReadArg(L, 3, bits);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, value);
	// The grid is created only once all arguments have been read, so on success it is on top of
	// the stack as the result. If InitNewGrid fails, the nil pushed above it is returned instead
	// and the userdata is left to the collector.
	LuaGrid* grid = error ? nullptr : NewGridByKind(L, bits, 1);
	if (!error)
		error = grid ? InitNewGrid(grid, bits, 1, size, value) : kInvalidParameter;
	if (error) {
		Report(L, "VEX::l_GridNew", error);
		lua_pushnil(L);
	}
	return 1;
}

int l_GridNewHierarchical(lua_State* L)
{
	const int count = LuaCountArgs(L);
	int32_t size[2] = {};
	int64_t tile = 0, bits = 0;
	uint32_t value = 0;
	const char* error = count < 4 ? ErrInvalidArgCount : ReadNumbers(L, 2, 1, size, 2, nullptr);
	if (!error)
		error = LuaReadArg(L, 3, tile);
	if (!error)
		error = LuaReadArg(L, 4, bits);
	if (!error && count >= 5)
		error = LuaReadArg(L, 5, value);
	// The script gives tile before bits, while NewGridByKind and InitNewGrid take bits first. A
	// pair without a row in kKinds, such as tile 16 with 1 bit, is an invalid parameter.
	LuaGrid* grid = error ? nullptr : NewGridByKind(L, bits, tile);
	if (!error)
		error = grid ? InitNewGrid(grid, bits, tile, size, value) : kInvalidParameter;
	if (error) {
		Report(L, "VEX::l_GridNewHierarchical", error);
		lua_pushnil(L);
	}
	return 1;
}

int l_GridStats(lua_State* L)
{
	lua_newtable(L);
	return 1;
}

int l_GridGetPID(lua_State* L)
{
	LuaGrid* grid = CheckOneGrid(L, "VEX::l_GridGetPID", LuaCountArgs(L));
	if (!grid) {
		lua_pushliteral(L, "");
		return 1;
	}
	const uint32_t pid = grid->GetPersistID();
	// Lowest byte first whatever the machine's byte order: 0x04030201 gives the bytes 1, 2, 3, 4.
	// The length is passed explicitly, so a zero byte would not cut the string short.
	const char bytes[4] = {char(pid), char(pid >> 8), char(pid >> 16), char(pid >> 24)};
	lua_pushlstring(L, bytes, 4);
	return 1;
}

int l_GridGetSizeInBytes(lua_State* L)
{
	LuaGrid* grid = CheckOneGrid(L, "VEX::l_GridGetSizeInBytes", LuaCountArgs(L));
	lua_pushinteger(L, grid ? grid->GetDataSize() : 0);
	return 1;
}

int l_IsGrid(lua_State* L)
{
	LuaGrid* grid = nullptr;
	// LuaCheckGrid returns null on success, hence the negation. Its error text is dropped, so
	// asking about another type of value reports nothing. A reference that has been freed is no
	// longer a grid.
	lua_pushboolean(L, lua_gettop(L) >= 1 && !LuaCheckGrid(L, 1, grid));
	return 1;
}

namespace {

// Lua marks an object for finalization only if its metatable has __gc at the moment it is
// attached, so these rows must be in place before the first grid is made.
const LuaValueTypeRow kMethods[] = {
	{"__gc", l_GridGC},
	{"__write", l_GridWrite},
	{"__read", l_GridRead},
	{"__toluacode", l_GridToLuaCode},
	{"clone", l_GridClone},
	{"new_instance", l_GridNewInstance},
	{"free", l_GridFree},
	{"clear", l_GridClear},
	{"size", l_GridSize},
	{"get", l_GridGet},
	{"set", l_GridSet},
	{"resize", l_GridResize},
	{"bits", l_GridBits},
	{"copy", l_GridCopy},
	{"copyrect", l_GridCopyRect},
	{"hash", l_GridHash},
	{"floodfill", l_GridFloodfill},
	{"equals", l_GridEquals},
};

const LuaValueTypeRow kGlobals[] = {
	{"NewGrid", l_GridNew},
	{"NewHierarchicalGrid", l_GridNewHierarchical},
	{"GridStatsAlive", l_GridStats},
	{"GridStatsUsage", l_GridStats},
	{"GridStatsReset", LuaNoResults},
	{"GridWriteStr", l_GridWriteStr},
	{"GridWriteFile", l_GridWriteFile},
	{"GridReadStr", l_GridReadStr},
	{"GridReadFile", l_GridReadFile},
	{"GridGetPID", l_GridGetPID},
	{"GridGetSizeInBytes", l_GridGetSizeInBytes},
	{"IsGrid", l_IsGrid},
};

// The grid metatable under its name, with the methods, kept under ref (a
// second registration on the same state keeps the reference it has); then
// the global functions.
void RegisterGridType(lua_State* L, const char* metaName, int& ref)
{
	// For a name already registered this pushes the existing table, which the loop then fills
	// again with the same functions. Userdata made earlier keep their metatable.
	luaL_newmetatable(L, metaName);
	lua_pushvalue(L, -1);
	// The metatable is its own __index, so g:size() finds its method in the same table that holds
	// __gc.
	lua_setfield(L, -2, "__index");
	for (const LuaValueTypeRow& row : kMethods) {
		lua_pushcfunction(L, row.function);
		lua_setfield(L, -2, row.name);
	}
	bool kept = false;
	// The number alone proves nothing, since a reference is an index into one state's registry. It
	// is kept only if the entry there is this very metatable.
	if (ref != LUA_NOREF && ref != LUA_REFNIL) {
		lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
		kept = lua_rawequal(L, -1, -2);
		lua_pop(L, 1);
	}
	// Both branches take the metatable off the stack: lua_pop directly, luaL_ref by storing it.
	// The stack is therefore level again before the globals table is pushed.
	if (kept)
		lua_pop(L, 1);
	else
		ref = luaL_ref(L, LUA_REGISTRYINDEX);
	lua_pushglobaltable(L);
	for (const LuaValueTypeRow& row : kGlobals) {
		lua_pushcfunction(L, row.function);
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);
}

void RegisterGrids(lua_State* L)
{
	// The methods go into both tables, which is what lets a reference be used like a grid. The
	// globals are set twice to the same functions, with no further effect.
	RegisterGridType(L, "VEX.Grid", g_LuaGridMetaRef);
	RegisterGridType(L, "VEX.GridRef", g_LuaGridRefMetaRef);
}

LuaModuleRegistration s_luaGridRegistration("VEX.Grid", RegisterGrids);

} // namespace

} // namespace VEX

// Stamping generated grids onto the loaded map: GridSetTerrain at once, and
// async.AsyncGridSetTerrain on a "Game Task" worker.
//
// The sweep visits the terrain cells the turned source can reach, row by
// row, and samples the source grids in 4096 fixed point: heights and the
// blend mask bilinearly, types and grass at the nearest cell. The order of
// the sweep fixes the order of the dither draws, so a seed always paints the
// same cells.
//
// An asynchronous run never lets its worker near a script value: ReadParams
// copies every source grid, the placement grids are written into staged
// copies that PushResults copies back on the game thread, and the script
// values of those grids are pinned in the registry until then, so that a
// collection cannot take them while the op is pending.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geMap.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/asyncLuaOp.h"
#include "VEX/terrain/luaRandomMap.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;

namespace {

constexpr char kReadParamsName[] = "VEX::AsyncGridSetTerrain::ReadParams";
constexpr char kStampExpectedTable[] = "Expected table";
constexpr char kStampExpectedBox[] = "Expected box";

constexpr char kHeightGridKind[] =
	"!height_grid || height_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kTypeGridKind[] = "!type_grid || type_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kGrassGridKind[] =
	"!grass_grid || grass_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kPlaceGridKind[] =
	"!place_grid || place_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kMaskGridKind[] = "!mask_grid || mask_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kSourceGridNeeded[] = "mask_grid || height_grid || type_grid || grass_grid";
constexpr char kPlaceMaskKind[] =
	"!place_mask || place_mask->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
// The layouts the sweep reads, checked before it may run.
constexpr char kHeightGridSize[] = "!height_grid || CheckSameGridSize(height_grid, reference)";
constexpr char kTypeGridSize[] = "!type_grid || CheckSameGridSize(type_grid, reference)";
constexpr char kGrassGridSize[] =
	"!grass_grid || grass_grid->m_width * 4 >= reference->m_width && grass_grid->m_height * 4 >= reference->m_height";
constexpr char kPlaceGridSize[] = "!place_grid || place_grid->m_width > 0 && place_grid->m_width == place_grid->m_height";
constexpr char kPlaceMaskSize[] = "!place_mask || CheckSameGridSize(place_grid, place_mask)";
constexpr char kPlaceMaskResLayout[] = "!place_mask_res || CheckSameGrids(place_grid, place_mask_res)";

using StampU8Grid = MOR::ComputeGrid<MOR::uint8>;
using StampU16Grid = MOR::ComputeGrid<MOR::uint16>;

// The sine (x 4096) of any whole number of arc-minutes.
inline int64_t StampSin(int64_t minutes) { return MOR::Sin(int32_t(minutes % 21600)); }

// The source sample at (u, v) moved by the fractions (fu, fv) / 4096; the
// fractions are 0 on the last column and row, so no read leaves the grid.
template <class T>
inline int64_t SampleStamp(const T* g, int64_t W, int64_t u, int64_t v, int64_t fu, int64_t fv)
{
	const T* p = g + (v * W + u);
	const int64_t g00 = p[0];
	if ((fu | fv) == 0)
		return g00;
	const int64_t g10 = p[1], g01 = p[W], g11 = p[W + 1];
	return g00 + ((g10 - g00) * fu + (g01 - g00) * fv) / 4096 + ((g11 - g01 - g10 + g00) * fu * fv) / 16777216;
}

} // namespace

void StampTerrainGrids(Terrain& terrain, const TerrainStamp& s, Box& changed, bool& clamped)
{
	changed = {{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	clamped = false;
	if (!s.mask && !s.heights && !s.types)
		return; // grass alone has no layout to turn
	const int64_t W = s.width, H = s.height;
	const int64_t Wt = terrain.m_typeWidth, Ht = terrain.m_typeHeight, Wv = terrain.m_width;
	if (Wt <= 0 || Ht <= 0)
		return;

	int64_t hmax = s.heightMax / 2;
	const int64_t hmin = s.heightMin / 2;
	if (hmax == 0)
		hmax = 65535;
	const int64_t lo = hmin + 1024, hi = hmax - 1024;
	int64_t offset = s.heightOffset;
	if (s.heights && !s.additive) {
		const int64_t z = s.pos.z != nInvalidZ ? s.pos.z : terrain.GetHeight(s.pos);
		offset += z / 2;
	}

	int16_t sine, cosine;
	MOR::SinCos(s.angle, sine, cosine);
	const int64_t sn = sine, cs = cosine;

	// Placement and reach in half cells of 300 units.
	const int64_t px = 2 * int64_t(s.pos.x) / 600, py = 2 * int64_t(s.pos.y) / 600;
	const int64_t r = ((std::abs(sn) + std::abs(cs)) * std::max(W, H) + 2048) / 4096;

	// The clip box, kept on the map: every cell index below lies in it.
	const int64_t bx0 = std::min<int64_t>(std::max(s.clip.min.x, 0) / 600, Wt - 1);
	const int64_t by0 = std::min<int64_t>(std::max(s.clip.min.y, 0) / 600, Ht - 1);
	const int64_t xl = std::min<int64_t>(s.clip.max.x / 600, Wt) - 1;
	const int64_t yl = std::min<int64_t>(s.clip.max.y / 600, Ht) - 1;
	if (xl < 0 || yl < 0)
		return;
	if (px - r > 2 * xl || py - r > 2 * yl || px + r < 2 * bx0 || py + r < 2 * by0)
		return;
	auto range = [](int64_t a, int64_t b, int64_t first, int64_t last, int64_t& from, int64_t& to) {
		from = std::min(std::max(a / 2, first), last);
		to = b / 2 < first ? first : std::min(b / 2, last);
	};
	int64_t x0, x1, y0, y1;
	range(px - r - 1, px + r + 1, bx0, xl, x0, x1);
	range(py - r - 1, py + r + 1, by0, yl, y0, y1);
	if (y0 > y1)
		return;

	// Placement cells by multiply and shift (x * N / Wt, rounded down).
	const uint64_t N = uint64_t(s.placeSize);
	const uint64_t ma = ((uint64_t(1) << 32) + uint64_t(Wt) - 1) / uint64_t(Wt);
	const uint64_t mh = ((uint64_t(1) << 32) + uint64_t(Ht) - 1) / uint64_t(Ht);

	MOR::HierarchicalGrid<16, 8>* grass = s.grass ? terrain.m_grass.get() : nullptr;
	Terrain::HeightWrite write;
	uint16_t* heights = terrain.m_heights;
	uint8_t* types = terrain.m_types;
	int64_t dither = s.ditherSeed;

	for (int64_t y = y0; y <= y1; ++y) {
		const int64_t dy = 2 * y - py;
		int64_t distortion = 0;
		if (s.clampAvoid && s.clampDistortion) {
			const int64_t sy = StampSin(y * 21600 / 512);
			distortion = sy * sy;
		}
		const uint64_t placeRow = N ? N * ((uint64_t(y) * N * mh) >> 32) : 0;
		uint16_t* heightRow = heights + y * Wv;
		uint8_t* typeRow = types + y * Wt;
		// The source position moves by (2c, -2s) per cell along the row.
		int64_t rowU = (2 * x0 - px) * cs + dy * sn + 4096 * W - 2 * cs;
		int64_t rowV = dy * cs - (2 * x0 - px) * sn + 4096 * H + 2 * sn;
		for (int64_t x = x0; x <= x1; ++x) {
			rowU += 2 * cs;
			rowV -= 2 * sn;
			int64_t nu = rowU, nv = rowV;
			nu += nu >= 0 ? 1 : -1;
			nv += nv >= 0 ? 1 : -1;
			const int64_t hu = nu / 2, hv = nv / 2;
			const int64_t u = hu / 4096, v = hv / 4096;
			if (u < 0 || u >= W || v < 0 || v >= H)
				continue;
			int64_t fu = 0, fv = 0;
			if (u + 1 < W && v + 1 < H) {
				fu = hu - 4096 * u;
				fv = hv - 4096 * v;
			}
			const int64_t m = s.mask ? SampleStamp(s.mask, W, u, v, fu, fv) : 255;
			if (m == 0)
				continue;

			if (s.heights) {
				uint16_t& vertex = heightRow[x];
				const int64_t old = vertex;
				int64_t h = SampleStamp(s.heights, W, u, v, fu, fv) + offset + (s.additive ? old : 0);
				if (!s.clampAvoid) {
					if (h < hmin) {
						clamped = true;
						h = std::max<int64_t>(h, 0);
					} else if (h > hmax) {
						clamped = true;
						h = std::min<int64_t>(h, 65535);
					}
				} else {
					int64_t d = 0;
					if (s.clampDistortion) {
						const int64_t sx = StampSin(x * 21600 / 512);
						d = (sx * sx + distortion) / (int64_t(1) << 19);
					}
					const int64_t low = lo + d, high = hi - d;
					if (h < low)
						h = h <= hmin ? low - 651 : low + StampSin((h - low) * 5400 / 1024) * 651 / 4096;
					else if (h > high)
						h = h >= hmax ? high + 651 : high + StampSin((h - high) * 5400 / 1024) * 651 / 4096;
				}
				if (m < 255) {
					const int64_t a = (m * 10800 - 1377000) / 255;
					h = old + (StampSin(a) + 4096) * (h - old) / 8192;
				}
				vertex = uint16_t(uint64_t(h));
			}

			if (s.place) {
				const uint64_t p = ((uint64_t(x) * N * ma) >> 32) + placeRow;
				if (s.placeMaskIdx != 0 && s.placeMask && int32_t(s.placeMask[p]) != s.placeMaskIdx)
					continue;
				s.place[p] = uint16_t(uint32_t(s.placeIdx));
				if (s.placeMaskRes)
					s.placeMaskRes[p] = uint16_t(uint32_t(s.placeMaskIdx));
			}

			if (grass && (x & 3) == 1 && (y & 3) == 1 && x / 4 < grass->m_width && y / 4 < grass->m_height) {
				int64_t g = s.grass[(v / 4) * s.grassWidth + u / 4];
				if (g <= 100) {
					if (m < 255) {
						const int64_t old = grass->GetValue(int32_t(x / 4), int32_t(y / 4));
						g = old + (g - old) * m / 255;
					}
					grass->SetValue(int32_t(x / 4), int32_t(y / 4), uint32_t(uint64_t(g)));
				}
			}

			if (s.types) {
				int32_t t = s.types[v * W + u];
				if (t == 255)
					continue;
				if (t < s.typeRemapCount)
					t = s.typeRemap[t];
				uint8_t& cell = typeRow[x];
				bool write = m == 255 || s.invalidTypes[cell];
				if (!write) {
					dither = MOR::AsyncRandStep(dither);
					write = m >= dither % 255;
				}
				if (write)
					cell = uint8_t(t);
			}
		}
		changed = {{int32_t(x0 * 600), int32_t(y0 * 600), nInvalidZ}, {int32_t(x1 * 600), int32_t(y1 * 600), nInvalidZ}};
	}
}

// --- The operation ----------------------------------------------------------------------------

namespace {

// Pins of ops released on a worker, dropped on the game thread's next tick.
std::mutex s_stalePinsLock;
std::vector<int> s_stalePins;

void DropStalePins(lua_State* L, int)
{
	std::vector<int> pins;
	{
		std::lock_guard guard(s_stalePinsLock);
		pins.swap(s_stalePins);
	}
	for (int ref : pins)
		luaL_unref(L, LUA_REGISTRYINDEX, ref);
}
CallbackRegistration<TickCallback> s_stalePinsRegistration(TickCallbacks, "luaRandomMap", DropStalePins);

template <class G>
auto* StampCells(LuaGrid* grid)
{
	return static_cast<G*>(grid)->m_data;
}

class AsyncGridSetTerrain final : public AsyncMapTaskOp {
public:
	// A staged op works on copies (asynchronous runs); otherwise the sweep
	// reads and writes the script's grids.
	explicit AsyncGridSetTerrain(bool staged) : m_staged(staged) {}

	int ReadParams(lua_State* L) override
	{
		if (const char* error = ReadArgs(L)) {
			LuaReportArgError(L, kReadParamsName, error, 1);
			lua_pushstring(L, kInvalidParameter);
			return 1;
		}
		if (!GetTerrain()) {
			LuaReportArgError(L, kReadParamsName, kNoMapP, 1);
			lua_pushstring(L, kNoMapLoaded);
			return 1;
		}
		if (m_staged)
			Stage(L);
		return 0;
	}

	void Execute() override
	{
		Terrain* terrain = GetTerrain();
		if (!terrain) {
			m_error = kNoMapLoaded;
			return;
		}
		terrain->m_gridApplyInProgress.fetch_add(1);
		StampTerrainGrids(*terrain, m_stamp, m_changed, m_clamped);
		terrain->m_gridApplyInProgress.fetch_sub(1);
	}

	int PushResults(lua_State* L) override
	{
		if (m_staged) {
			CopyBack(L, m_placeRef, m_place);
			CopyBack(L, m_placeMaskResRef, m_placeMaskRes);
			Unpin(L);
		}
		if (m_error) {
			lua_pushstring(L, m_error);
			return 1;
		}
		lua_pushnil(L);
		if (m_changed.IsEmpty())
			lua_pushnil(L);
		else
			LuaPushBox(L, m_changed);
		lua_pushboolean(L, m_clamped);
		return 3;
	}

	void Release() override
	{
		if (m_placeRef != LUA_NOREF || m_placeMaskResRef != LUA_NOREF) {
			if (ReleasedByOwnDone()) {
				// A stopped op ends on its worker, which must not touch Lua.
				std::lock_guard guard(s_stalePinsLock);
				for (int ref : {m_placeRef, m_placeMaskResRef})
					if (ref != LUA_NOREF)
						s_stalePins.push_back(ref);
			} else {
				Unpin(m_mainL);
			}
		}
		AsyncMapTaskOp::Release();
	}

private:
	// The arguments and the parameter table; null or the check that failed.
	const char* ReadArgs(lua_State* L)
	{
		const int count = LuaCountArgs(L);
		if (count == 0)
			return ErrInvalidArgCount;
		if (!lua_istable(L, 1))
			return kStampExpectedTable;
		if (count >= 2 && LuaReadArg(L, 2, m_stamp.clip))
			return kStampExpectedBox;

		TerrainStamp& s = m_stamp;
		m_heightGrid = FieldGrid(L, "height_grid");
		if (m_heightGrid && m_heightGrid->GetPersistID() != StampU16Grid::PersistID)
			return kHeightGridKind;
		m_typeGrid = FieldGrid(L, "type_grid");
		if (m_typeGrid && m_typeGrid->GetPersistID() != StampU8Grid::PersistID)
			return kTypeGridKind;
		m_grassGrid = FieldGrid(L, "grass_grid");
		if (m_grassGrid && m_grassGrid->GetPersistID() != StampU8Grid::PersistID)
			return kGrassGridKind;
		m_placeGrid = FieldGrid(L, "place_grid");
		if (m_placeGrid && m_placeGrid->GetPersistID() != StampU16Grid::PersistID)
			return kPlaceGridKind;
		m_maskGrid = FieldGrid(L, "mask_grid");
		if (m_maskGrid && m_maskGrid->GetPersistID() != StampU8Grid::PersistID)
			return kMaskGridKind;
		if (!m_maskGrid && !m_heightGrid && !m_typeGrid && !m_grassGrid)
			return kSourceGridNeeded;
		m_placeMaskGrid = FieldGrid(L, "place_mask");
		if (m_placeMaskGrid && m_placeMaskGrid->GetPersistID() != StampU16Grid::PersistID)
			return kPlaceMaskKind;

		FieldInt(L, "place_mask_idx", s.placeMaskIdx);
		m_placeMaskResGrid = FieldGrid(L, "place_mask_res");
		lua_getfield(L, 1, "pos");
		const bool hasPos = !LuaReadArg(L, -1, s.pos);
		lua_pop(L, 1);
		if (!hasPos) {
			FieldInt(L, "x", s.pos.x);
			FieldInt(L, "y", s.pos.y);
			FieldInt(L, "z", s.pos.z);
		}
		FieldInt(L, "angle", s.angle);
		FieldInt(L, "height_offset", s.heightOffset);
		lua_getfield(L, 1, "height_op");
		s.additive = lua_type(L, -1) == LUA_TSTRING && lua_tostring(L, -1)[0] == '+';
		lua_pop(L, 1);
		FieldInt(L, "place_idx", s.placeIdx);
		s.clampAvoid = FieldBool(L, "clamp_avoid");
		s.clampDistortion = FieldBool(L, "clamp_distortion");
		FieldInt(L, "height_max", s.heightMax);
		FieldInt(L, "height_min", s.heightMin);
		lua_getfield(L, 1, "dither_seed");
		lua_Integer seed;
		if (LuaToIntegerIfNumber(L, -1, seed))
			s.ditherSeed = seed;
		lua_pop(L, 1);
		int32_t invalid[256];
		const int32_t invalidCount = FieldIntArray(L, "invalid_types", invalid);
		s.typeRemapCount = FieldIntArray(L, "type_remapping", s.typeRemap);
		if (m_maskGrid) {
			for (int32_t i = 0; i < invalidCount; ++i)
				if (invalid[i] >= 0 && invalid[i] < 256)
					s.invalidTypes[invalid[i]] = true;
		}
		return Bind();
	}

	// Checks the layouts the sweep reads and points the stamp at the
	// script's grids; null or the failed check.
	const char* Bind()
	{
		TerrainStamp& s = m_stamp;
		const LuaGrid* reference = m_maskGrid ? m_maskGrid : m_heightGrid ? m_heightGrid : m_typeGrid;
		if (reference) {
			if (m_heightGrid && !CheckSameGridSize(*m_heightGrid, *reference))
				return kHeightGridSize;
			if (m_typeGrid && !CheckSameGridSize(*m_typeGrid, *reference))
				return kTypeGridSize;
			if (m_grassGrid && (int64_t(m_grassGrid->m_width) * 4 < reference->m_width ||
								int64_t(m_grassGrid->m_height) * 4 < reference->m_height))
				return kGrassGridSize;
			s.width = reference->m_width;
			s.height = reference->m_height;
		}
		if (m_placeGrid) {
			if (m_placeGrid->m_width <= 0 || m_placeGrid->m_width != m_placeGrid->m_height)
				return kPlaceGridSize;
			if (m_placeMaskGrid && !CheckSameGridSize(*m_placeGrid, *m_placeMaskGrid))
				return kPlaceMaskSize;
			if (m_placeMaskResGrid && !CheckSameGrids(*m_placeGrid, *m_placeMaskResGrid))
				return kPlaceMaskResLayout;
			s.placeSize = m_placeGrid->m_width;
			s.place = StampCells<StampU16Grid>(m_placeGrid);
			s.placeMask = m_placeMaskGrid ? StampCells<StampU16Grid>(m_placeMaskGrid) : nullptr;
			s.placeMaskRes = m_placeMaskResGrid ? StampCells<StampU16Grid>(m_placeMaskResGrid) : nullptr;
		}
		s.heights = m_heightGrid ? StampCells<StampU16Grid>(m_heightGrid) : nullptr;
		s.types = m_typeGrid ? StampCells<StampU8Grid>(m_typeGrid) : nullptr;
		s.mask = m_maskGrid ? StampCells<StampU8Grid>(m_maskGrid) : nullptr;
		s.grass = m_grassGrid ? StampCells<StampU8Grid>(m_grassGrid) : nullptr;
		s.grassWidth = m_grassGrid ? m_grassGrid->m_width : 0;
		return nullptr;
	}

	// The asynchronous run's own copies: the sources to read, and the
	// placement grids to write, whose script values are pinned.
	void Stage(lua_State* L)
	{
		TerrainStamp& s = m_stamp;
		s.heights = Copy(m_heights, m_heightGrid, s.heights);
		s.types = Copy(m_types, m_typeGrid, s.types);
		s.mask = Copy(m_mask, m_maskGrid, s.mask);
		s.grass = Copy(m_grass, m_grassGrid, s.grass);
		if (!s.place)
			return;
		s.placeMask = Copy(m_placeMask, m_placeMaskGrid, s.placeMask);
		s.place = Copy(m_place, m_placeGrid, s.place);
		s.placeMaskRes = Copy(m_placeMaskRes, m_placeMaskResGrid, s.placeMaskRes);
		lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
		m_mainL = lua_tothread(L, -1);
		lua_pop(L, 1);
		m_placeRef = Pin(L, "place_grid");
		if (s.placeMaskRes)
			m_placeMaskResRef = Pin(L, "place_mask_res");
	}

	static int Pin(lua_State* L, const char* field)
	{
		lua_getfield(L, 1, field);
		return luaL_ref(L, LUA_REGISTRYINDEX);
	}
	void Unpin(lua_State* L)
	{
		for (int* ref : {&m_placeRef, &m_placeMaskResRef}) {
			if (*ref != LUA_NOREF)
				luaL_unref(L, LUA_REGISTRYINDEX, *ref);
			*ref = LUA_NOREF;
		}
	}
	// The staged cells into the pinned grid, when it still has the layout
	// they were taken from.
	static void CopyBack(lua_State* L, int ref, const std::vector<uint16_t>& cells)
	{
		if (ref == LUA_NOREF)
			return;
		lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
		LuaGrid* grid = nullptr;
		if (!LuaCheckGrid(L, -1, grid) && grid->GetPersistID() == StampU16Grid::PersistID &&
			static_cast<StampU16Grid*>(grid)->CellCount() == int64_t(cells.size()) && !cells.empty())
			memcpy(static_cast<StampU16Grid*>(grid)->m_data, cells.data(), cells.size() * sizeof(uint16_t));
		lua_pop(L, 1);
	}

	template <class T>
	static T* Copy(std::vector<T>& out, LuaGrid* grid, const T* cells)
	{
		if (!cells)
			return nullptr;
		out.assign(cells, cells + static_cast<MOR::ComputeGrid<T>*>(grid)->CellCount());
		return out.data();
	}

	static LuaGrid* FieldGrid(lua_State* L, const char* name)
	{
		lua_getfield(L, 1, name);
		LuaGrid* grid = nullptr;
		if (LuaCheckGrid(L, -1, grid))
			grid = nullptr;
		lua_pop(L, 1);
		return grid;
	}
	static void FieldInt(lua_State* L, const char* name, int32_t& out)
	{
		lua_getfield(L, 1, name);
		lua_Integer n;
		if (LuaToIntegerIfNumber(L, -1, n))
			out = int32_t(uint32_t(uint64_t(n)));
		lua_pop(L, 1);
	}
	static bool FieldBool(lua_State* L, const char* name)
	{
		lua_getfield(L, 1, name);
		const bool value = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
		lua_pop(L, 1);
		return value;
	}
	// The run of numbers from index 1 on, at most 256; its length.
	static int32_t FieldIntArray(lua_State* L, const char* name, int32_t (&out)[256])
	{
		lua_getfield(L, 1, name);
		int32_t n = 0;
		if (lua_istable(L, -1)) {
			for (; n < 256; ++n) {
				lua_rawgeti(L, -1, n + 1);
				lua_Integer v;
				const bool number = LuaToIntegerIfNumber(L, -1, v);
				lua_pop(L, 1);
				if (!number)
					break;
				out[n] = int32_t(uint32_t(uint64_t(v)));
			}
		}
		lua_pop(L, 1);
		return n;
	}

	TerrainStamp m_stamp;
	const bool m_staged;
	LuaGrid* m_heightGrid = nullptr;
	LuaGrid* m_typeGrid = nullptr;
	LuaGrid* m_grassGrid = nullptr;
	LuaGrid* m_placeGrid = nullptr;
	LuaGrid* m_maskGrid = nullptr;
	LuaGrid* m_placeMaskGrid = nullptr;
	LuaGrid* m_placeMaskResGrid = nullptr;

	// Staged copies of an asynchronous run.
	std::vector<uint16_t> m_heights, m_placeMask, m_place, m_placeMaskRes;
	std::vector<uint8_t> m_types, m_mask, m_grass;
	lua_State* m_mainL = nullptr;
	int m_placeRef = LUA_NOREF;
	int m_placeMaskResRef = LUA_NOREF;

	const char* m_error = nullptr;
	Box m_changed{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	bool m_clamped = false;
};

} // namespace

int lua_GridSetTerrain(lua_State* L)
{
	AsyncGridSetTerrain op(false);
	if (const int n = op.ReadParams(L))
		return n;
	op.Execute();
	return op.PushResults(L);
}

int lua_AsyncGridSetTerrain(lua_State* L)
{
	const bool sync = lua_gettop(L) > 0 && lua_isnil(L, 1);
	if (lua_gettop(L) > 0)
		lua_remove(L, 1);
	return StartAsyncLuaOp(L, new AsyncGridSetTerrain(!sync), sync);
}

} // namespace VEX

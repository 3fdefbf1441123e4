// SetHeightGrid and SetTypeGrid: script grids written into the height map
// and the type map.
//
// A grid of the map's exact size is copied in raw. A parameter table places
// its grid as a stamp: the target range is the square the turned and scaled
// source can reach, each target vertex or cell is mapped back into the
// source in 4096 fixed point (positions in half cells of 300 units, since
// vertices and type cells are both 600 apart), heights sampled bilinearly
// and types at the nearest cell. A stamp with set_mode 2 records its change
// as XOR deltas that RestoreHeight and RestoreType take back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geTerrainTextures.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr char kSetHeightGridName[] = "VEX::l_SetHeightGrid";
constexpr char kSetTypeGridName[] = "VEX::l_SetTypeGrid";

constexpr char kStampNoMap[] = "No map loaded";
constexpr char kStampGridTypeNotSupported[] = "Grid Type Not Supported";
constexpr char kStampHeightGridRequired[] = "params.Get(\"height_grid\", grid)";
constexpr char kStampTypeGridRequired[] = "params.Get(\"type_grid\", grid)";
constexpr char kStampHeightGridKind[] = "grid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kStampTypeGridKind[] = "grid->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kStampBadMask[] =
	"!mask_grid || mask_grid->m_width == grid->m_width && mask_grid->m_height == grid->m_height && "
	"mask_grid->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kStampHeightSize[] =
	"pTerrain->GetHMapWidth() == grid->m_width && pTerrain->GetHMapHeight() == grid->m_height";
constexpr char kStampTypeSize[] =
	"pTerrain->GetTMapWidth() == grid->m_width && pTerrain->GetTMapHeight() == grid->m_height";
constexpr char kStampScaleZero[] = "scale != 0";

constexpr uint32_t kStampU8 = MOR::ComputeGrid<MOR::uint8>::PersistID;
constexpr uint32_t kStampU16 = MOR::ComputeGrid<MOR::uint16>::PersistID;
constexpr uint32_t kStampFloat = MOR::ComputeGrid<float>::PersistID;

int StampReportString(lua_State* L, const char* name, const char* message, const char* result)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushstring(L, result);
	return 1;
}

// v / d rounded half away from zero (d != 0).
int64_t StampRoundDiv(int64_t v, int64_t d)
{
	const int64_t q = v / d, r = v % d;
	if (2 * std::abs(r) >= std::abs(d))
		return (v < 0) == (d < 0) ? q + 1 : q - 1;
	return q;
}

// The table keys both stamps share.
struct StampParams {
	LuaGrid* grid = nullptr;
	LuaGrid* mask = nullptr;
	int64_t x = 0, y = 0, angle = 0, scale = 100;
	bool centered = false;
	bool dontInvalidate = false;
	int64_t setMode = 0;
	int64_t maskMin = 0, maskMax = 255;
};

bool StampInteger(lua_State* L, const char* key, int64_t& out)
{
	lua_getfield(L, 1, key);
	lua_Integer n;
	const bool read = LuaToIntegerIfNumber(L, -1, n);
	if (read)
		out = n;
	lua_pop(L, 1);
	return read;
}

bool StampBool(lua_State* L, const char* key)
{
	lua_getfield(L, 1, key);
	const bool value = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_pop(L, 1);
	return value;
}

// The first character of a string key, 0 without one.
char StampOp(lua_State* L, const char* key)
{
	lua_getfield(L, 1, key);
	char op = 0;
	if (lua_type(L, -1) == LUA_TSTRING)
		op = lua_tostring(L, -1)[0];
	lua_pop(L, 1);
	return op;
}

// A grid key; the grid stays referenced by the table, which stays on the
// stack for the whole call.
LuaGrid* StampGrid(lua_State* L, const char* key)
{
	lua_getfield(L, 1, key);
	LuaGrid* grid = nullptr;
	if (LuaCheckGrid(L, -1, grid))
		grid = nullptr;
	lua_pop(L, 1);
	return grid;
}

// Null, or the message: the source kind and the mask.
const char* ReadStampParams(lua_State* L, const char* gridKey, uint32_t kind, StampParams& p)
{
	p.grid = StampGrid(L, gridKey);
	if (!p.grid)
		return gridKey[0] == 'h' ? kStampHeightGridRequired : kStampTypeGridRequired;
	if (p.grid->GetPersistID() != kind)
		return kind == kStampU16 ? kStampHeightGridKind : kStampTypeGridKind;
	p.mask = StampGrid(L, "mask_grid");
	if (p.mask && (p.mask->m_width != p.grid->m_width || p.mask->m_height != p.grid->m_height ||
				   p.mask->GetPersistID() != kStampU8))
		return kStampBadMask;
	lua_getfield(L, 1, "pos");
	if (const Point* pos = LuaToPoint(L, -1)) {
		p.x = pos->x;
		p.y = pos->y;
	} else {
		StampInteger(L, "x", p.x);
		StampInteger(L, "y", p.y);
	}
	lua_pop(L, 1);
	StampInteger(L, "angle", p.angle);
	StampInteger(L, "scale", p.scale);
	p.centered = StampBool(L, "centered");
	p.dontInvalidate = StampBool(L, "dont_invalidate");
	StampInteger(L, "set_mode", p.setMode);
	StampInteger(L, "mask_min", p.maskMin);
	StampInteger(L, "mask_max", p.maskMax);
	// A range that holds nothing means the whole byte range.
	if (p.maskMin >= p.maskMax)
		p.maskMin = 0, p.maskMax = 255;
	return nullptr;
}

// Where a stamp lands on a target of n x m vertices or cells.
struct StampPlacement {
	int64_t vx, vy;         // the position in half cells
	int64_t s, c;           // sine and cosine, 4096 = 1
	int64_t scale;          // percent, sign mirroring
	int64_t srcW, srcH;
	int32_t i0, i1, j0, j1; // the target range, inclusive

	// The source coordinate of target (i, j), in half cells of 4096.
	void Map(int32_t i, int32_t j, int64_t& U, int64_t& V) const
	{
		int64_t dx = 2 * int64_t(i) - vx, dy = 2 * int64_t(j) - vy;
		if (scale != 100) {
			dx = StampRoundDiv(dx * 100, scale);
			dy = StampRoundDiv(dy * 100, scale);
		}
		U = dx * c + dy * s + srcW * 4096;
		V = dy * c - dx * s + srcH * 4096;
	}

	// The columns of row j, within i0..i1, whose source coordinate can lie
	// inside (-reach, srcW * 8192 + reach) x (-reach, srcH * 8192 + reach):
	// from the exact line through the mapping, widened by its rounding, so
	// that the sweep never skips a vertex the stamp reaches.
	void RowSpan(int32_t j, int64_t reach, int32_t& first, int32_t& last) const
	{
		const double k = 100.0 / double(scale);
		const double dy = double(2 * int64_t(j) - vy) * k, dx0 = -double(vx) * k;
		const double margin = double(reach + std::abs(c) + std::abs(s) + 2);
		double lo = i0, hi = i1;
		// Keeps the i where a * i + b lies within (low, high).
		auto clip = [&](double a, double b, double low, double high) {
			low -= margin, high += margin;
			if (a == 0) {
				if (b <= low || b >= high)
					lo = 1, hi = 0;
				return;
			}
			double from = (low - b) / a, to = (high - b) / a;
			if (from > to)
				std::swap(from, to);
			lo = std::max(lo, std::floor(from) - 1);
			hi = std::min(hi, std::ceil(to) + 1);
		};
		clip(2 * k * double(c), dx0 * double(c) + dy * double(s) + double(srcW) * 4096, 0, double(srcW) * 8192);
		clip(-2 * k * double(s), dy * double(c) - dx0 * double(s) + double(srcH) * 4096, 0, double(srcH) * 8192);
		first = int32_t(lo);
		last = int32_t(hi);
	}
};

// False when the stamp misses the target.
bool PlaceStamp(const StampParams& p, int32_t n, int32_t m, StampPlacement& out)
{
	int16_t sine, cosine;
	MOR::SinCos(int32_t(p.angle), sine, cosine);
	out.s = sine;
	out.c = cosine;
	out.scale = p.scale;
	out.srcW = p.grid->m_width;
	out.srcH = p.grid->m_height;
	out.vx = p.x / 300;
	out.vy = p.y / 300;
	if (!p.centered) {
		out.vx += StampRoundDiv((out.c - out.s) * out.srcW, 4096);
		out.vy += StampRoundDiv((out.s + out.c) * out.srcH, 4096);
	}
	// A mirrored stamp reaches as far as a plain one.
	const int64_t G = StampRoundDiv((std::abs(out.s) + std::abs(out.c)) * std::abs(p.scale) * std::max(out.srcW, out.srcH),
									409600);
	if (int64_t(n - 1) * 2 < out.vx - G || int64_t(m - 1) * 2 < out.vy - G || out.vx + G < 0 || out.vy + G < 0)
		return false;
	out.i0 = int32_t(std::clamp<int64_t>((out.vx - G - 1) / 2, 0, n - 1));
	out.i1 = int32_t(std::clamp<int64_t>((out.vx + G + 1) / 2, 0, n - 1));
	out.j0 = int32_t(std::clamp<int64_t>((out.vy - G - 1) / 2, 0, m - 1));
	out.j1 = int32_t(std::clamp<int64_t>((out.vy + G + 1) / 2, 0, m - 1));
	return true;
}

// Bilinear sample at source cell (ix, iy) with fractions of 4096; false
// where the four cells do not all lie in the grid.
template <class T>
bool StampSample(const T* data, int64_t w, int64_t h, int64_t ix, int64_t iy, int64_t fx, int64_t fy, int64_t& out)
{
	const T* cell = data + size_t(iy * w + ix);
	if (fx == 0 && fy == 0) {
		out = cell[0];
		return true;
	}
	if (ix + 1 >= w || iy + 1 >= h)
		return false;
	const int64_t a = cell[0], b = cell[1], d = cell[w], e = cell[w + 1];
	out = a + ((b - a) * fx + (d - a) * fy) / 4096 + ((e - d - b + a) * fx * fy) / 16777216;
	return true;
}

// After a height stamp: the change is announced and the ground passability
// of the box recomputed on the terrain's own pass grids.
void AfterHeightStamp(Terrain& t, const Box& box)
{
	t.InvalidateHeight(box);
	const int32_t O = t.m_passOrigin;
	const Box pass{{std::max<int32_t>(1, (box.min.x - O) / 600), std::max<int32_t>(1, (box.min.y - O) / 600), 0},
				   {std::min<int32_t>(t.m_passWidth - 1, int32_t((int64_t(box.max.x) - O + 599) / 600)),
					std::min<int32_t>(t.m_passHeight - 1, int32_t((int64_t(box.max.y) - O + 599) / 600)), 0}};
	if (pass.min.x >= pass.max.x || pass.min.y >= pass.max.y || !t.m_passGround)
		return;
	++t.m_passId;
	t.ResetPassBox(pass);
	t.ApplyGroundPassRule(pass, true, true);
}

int PushStampBox(lua_State* L, const Box& box)
{
	if (box.IsEmpty())
		return 0;
	lua_pushnil(L);
	LuaPushBox(L, box);
	return 2;
}

// --- Heights --------------------------------------------------------------------------------

int SetHeightGridDirect(lua_State* L, Terrain& t, const LuaGrid& grid)
{
	if (grid.m_width != t.m_width || grid.m_height != t.m_height)
		return StampReportString(L, kSetHeightGridName, kStampHeightSize, MOR::kInvalidParameter);
	Terrain::HeightWrite write;
	const uint32_t kind = grid.GetPersistID();
	if (kind == kStampU16) {
		const auto& g = static_cast<const MOR::ComputeGrid<MOR::uint16>&>(grid);
		std::memcpy(t.m_heights, g.m_data, size_t(t.m_width) * size_t(t.m_height) * 2);
	} else if (kind == kStampU8 || kind == kStampFloat) {
		for (int32_t j = 0; j < t.m_height; ++j)
			for (int32_t i = 0; i < t.m_width; ++i)
				t.m_heights[size_t(j) * size_t(t.m_width) + size_t(i)] = uint16_t(grid.GetValue(i, j));
	} else {
		LuaReportArgError(L, kSetHeightGridName, kStampGridTypeNotSupported, 1);
	}
	return 0;
}

struct HeightStampParams : StampParams {
	int64_t overrideHeight = -1;
	bool unscaled = false;
	int64_t offset = 0;
	char op = 0;
	int64_t hmax = 0, hmin = 0;
};

// The whole map from a W x H or (W - 1) x (H - 1) source.
Box CopyHeightStamp(Terrain& t, const HeightStampParams& p, const MOR::ComputeGrid<MOR::uint16>& src)
{
	const int32_t W = t.m_width, H = t.m_height;
	const bool inner = src.m_width != W;
	const int32_t columns = inner ? W - 1 : W, rows = inner ? H - 1 : H;
	Terrain::HeightWrite write;
	for (int32_t j = 0; j < rows; ++j) {
		uint16_t* row = t.m_heights + size_t(j) * size_t(W);
		const uint16_t* in = src.m_data + size_t(j) * size_t(src.m_width);
		for (int32_t i = 0; i < columns; ++i) {
			int64_t v = int64_t(in[i]) + p.offset;
			if (!p.unscaled)
				v /= 2;
			row[i] = uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF));
		}
		if (inner)
			row[W - 1] = row[W - 2];
	}
	if (inner)
		std::memcpy(t.m_heights + size_t(H - 1) * size_t(W), t.m_heights + size_t(H - 2) * size_t(W), size_t(W) * 2);
	if (p.setMode != 0 && t.m_heightXor)
		t.m_heightXor->Fill(0);
	return {{0, 0, nInvalidZ}, {W * 600 - 1, H * 600 - 1, nInvalidZ}};
}

Box StampHeights(Terrain& t, const HeightStampParams& p, const StampPlacement& at)
{
	const auto& src = static_cast<const MOR::ComputeGrid<MOR::uint16>&>(*p.grid);
	const auto* mask = static_cast<const MOR::ComputeGrid<MOR::uint8>*>(p.mask);
	const int64_t w = at.srcW, h = at.srcH;
	const bool record = t.m_heightXor && p.setMode != 0;
	// The parameters as locals: the height stores could otherwise alias them
	// (op is a char) and force a reload at every vertex.
	const int64_t offset = p.offset, overrideHeight = p.overrideHeight, hmin = p.hmin, hmax = p.hmax;
	const int64_t maskMin = p.maskMin, maskMax = p.maskMax, setMode = p.setMode;
	const bool unscaled = p.unscaled;
	const char op = p.op;
	const MOR::uint16* source = src.m_data;
	const MOR::uint8* maskCells = mask ? mask->m_data : nullptr;
	// U and V are those of vertex (i, j).
	auto stamp = [&](int32_t i, int32_t j, uint16_t* row, int64_t U, int64_t V) {
		U = U >= 0 ? (U + 1) / 2 : (U - 1) / 2;
		V = V >= 0 ? (V + 1) / 2 : (V - 1) / 2;
		const int64_t ix = U / 4096, iy = V / 4096, fx = U - ix * 4096, fy = V - iy * 4096;
		int64_t sample;
		if (ix < 0 || iy < 0 || ix >= w || iy >= h || !StampSample(source, w, h, ix, iy, fx, fy, sample))
			return;
		int64_t X = sample + offset;
		if (!unscaled)
			X /= 2;
		const int64_t R = row[i];
		const bool overridden = overrideHeight >= 0 && R == overrideHeight;
		if (!overridden) {
			switch (op) {
			case '+': X += R; break;
			case '<': X = std::min(R, X); break;
			case '>': X = std::max(R, X); break;
			case '~': X = (X + R) / 2; break;
			default: break;
			}
		}
		int64_t S = X < hmin ? hmin : std::min(X, hmax);
		if (maskCells && !overridden) {
			int64_t m = 0;
			StampSample(maskCells, w, h, ix, iy, fx, fy, m);
			if (m <= maskMin)
				return;
			if (m < maskMax)
				S = R + (S - R) * (m - maskMin) / (maskMax - maskMin);
		}
		const uint16_t stored = uint16_t(S);
		if (record)
			t.m_heightXor->SetValue(i, j, setMode == 2 ? (t.m_heightXor->GetValue(i, j) ^ uint32_t(R) ^ stored) & 0xFFFF : 0);
		row[i] = stored;
	};
	// Vertices do not depend on each other: the sweep goes square by square,
	// so that a turned source is read from a small window at a time.
	constexpr int32_t kTile = 32;
	int32_t first[kTile], last[kTile];
	Terrain::HeightWrite write;
	for (int32_t j0 = at.j0; j0 <= at.j1; j0 += kTile) {
		const int32_t rows = std::min(kTile, at.j1 - j0 + 1);
		int32_t lo = INT32_MAX, hi = INT32_MIN;
		for (int32_t r = 0; r < rows; ++r) {
			at.RowSpan(j0 + r, 8192, first[r], last[r]);
			if (first[r] <= last[r])
				lo = std::min(lo, first[r]), hi = std::max(hi, last[r]);
		}
		for (int32_t i0 = lo; i0 <= hi; i0 += kTile)
			for (int32_t r = 0; r < rows; ++r) {
				uint16_t* row = t.m_heights + size_t(j0 + r) * size_t(t.m_width);
				const int32_t from = std::max(i0, first[r]), end = std::min(i0 + kTile - 1, last[r]);
				if (from > end)
					continue;
				int64_t U, V;
				at.Map(from, j0 + r, U, V);
				for (int32_t i = from; i <= end; ++i) {
					// Unscaled, the mapping is linear along the row.
					if (i > from && at.scale == 100)
						U += 2 * at.c, V -= 2 * at.s;
					else if (i > from)
						at.Map(i, j0 + r, U, V);
					stamp(i, j0 + r, row, U, V);
				}
			}
	}
	return {{at.i0 * 600, at.j0 * 600, nInvalidZ}, {at.i1 * 600, at.j1 * 600, nInvalidZ}};
}

int SetHeightGridFromTable(lua_State* L, Terrain& t)
{
	HeightStampParams p;
	if (const char* error = ReadStampParams(L, "height_grid", kStampU16, p))
		return StampReportString(L, kSetHeightGridName, error, MOR::kInvalidParameter);
	StampInteger(L, "override_height", p.overrideHeight);
	p.unscaled = StampBool(L, "unscaled");
	StampInteger(L, "height_offset", p.offset);
	p.op = StampOp(L, "height_op");
	StampInteger(L, "height_max", p.hmax);
	StampInteger(L, "height_min", p.hmin);
	p.hmax = p.hmax / 2 == 0 ? 0xFFFF : p.hmax / 2;
	p.hmin /= 2;
	if (p.unscaled)
		p.offset /= 2;

	const int32_t W = t.m_width, H = t.m_height;
	const bool mapSized = (p.grid->m_width == W && p.grid->m_height == H) ||
						  (p.grid->m_width == W - 1 && p.grid->m_height == H - 1);
	Box box;
	if (p.x == 0 && p.y == 0 && p.angle == 0 && p.scale == 0 && !p.centered && !p.op && !p.mask && mapSized) {
		box = CopyHeightStamp(t, p, static_cast<const MOR::ComputeGrid<MOR::uint16>&>(*p.grid));
	} else {
		if (p.scale == 0)
			return StampReportString(L, kSetHeightGridName, kStampScaleZero, MOR::kInvalidParameter);
		StampPlacement at;
		if (!PlaceStamp(p, W, H, at))
			return 0;
		box = StampHeights(t, p, at);
	}
	if (!p.dontInvalidate && !box.IsEmpty())
		AfterHeightStamp(t, box);
	return PushStampBox(L, box);
}

// --- Types ----------------------------------------------------------------------------------

int SetTypeGridDirect(lua_State* L, Terrain& t, const LuaGrid& grid)
{
	if (grid.m_width != t.m_typeWidth || grid.m_height != t.m_typeHeight)
		return StampReportString(L, kSetTypeGridName, kStampTypeSize, MOR::kInvalidParameter);
	const uint32_t kind = grid.GetPersistID();
	if (kind == kStampU8) {
		const auto& g = static_cast<const MOR::ComputeGrid<MOR::uint8>&>(grid);
		std::memcpy(t.m_types, g.m_data, size_t(t.m_typeWidth) * size_t(t.m_typeHeight));
	} else if (kind == kStampU16 || kind == kStampFloat) {
		for (int32_t j = 0; j < t.m_typeHeight; ++j)
			for (int32_t i = 0; i < t.m_typeWidth; ++i)
				t.m_types[size_t(j) * size_t(t.m_typeWidth) + size_t(i)] = uint8_t(grid.GetValue(i, j));
	} else {
		LuaReportArgError(L, kSetTypeGridName, kStampGridTypeNotSupported, 1);
	}
	return 0;
}

struct TypeStampParams : StampParams {
	bool invalidMode = false;
	int64_t invalidType = -1;
	std::vector<int> invalidTypes;
	std::vector<int> remap;
	int64_t seed = 0;
	int64_t typeCount = 0;

	// The source type as written, or -1 when the cell is left.
	int32_t Source(uint8_t v) const
	{
		if (v == 255 || v >= typeCount)
			return -1;
		return v < remap.size() ? uint8_t(remap[v]) : v;
	}
};

void StampIntList(lua_State* L, const char* key, std::vector<int>& out)
{
	lua_getfield(L, 1, key);
	if (lua_type(L, -1) == LUA_TTABLE && LuaReadValue(L, lua_gettop(L), out))
		out.clear();
	lua_pop(L, 1);
}

void WriteTypeCell(Terrain& t, const TypeStampParams& p, int32_t i, int32_t j, uint8_t type)
{
	uint8_t& cell = t.m_types[size_t(j) * size_t(t.m_typeWidth) + size_t(i)];
	if (t.m_typeXor && p.setMode != 0)
		t.m_typeXor->SetValue(i, j, p.setMode == 2 ? (t.m_typeXor->GetValue(i, j) ^ type ^ cell) & 0xFF : 0);
	cell = type;
}

Box CopyTypeStamp(Terrain& t, const TypeStampParams& p, const MOR::ComputeGrid<MOR::uint8>& src)
{
	const int32_t tw = t.m_typeWidth, th = t.m_typeHeight;
	const size_t count = size_t(tw) * size_t(th);
	if (p.invalidMode || !p.remap.empty()) {
		for (size_t k = 0; k < count; ++k) {
			if (p.invalidMode && t.m_types[k] != p.invalidType)
				continue;
			const int32_t type = p.Source(src.m_data[k]);
			if (type >= 0)
				t.m_types[k] = uint8_t(type);
		}
	} else {
		std::memcpy(t.m_types, src.m_data, count);
	}
	if (p.setMode != 0 && t.m_typeXor)
		t.m_typeXor->Fill(0);
	return {{0, 0, nInvalidZ}, {tw * 600, th * 600, nInvalidZ}};
}

Box StampTypes(Terrain& t, const TypeStampParams& p, const StampPlacement& at)
{
	const auto& src = static_cast<const MOR::ComputeGrid<MOR::uint8>&>(*p.grid);
	const auto* mask = static_cast<const MOR::ComputeGrid<MOR::uint8>*>(p.mask);
	int64_t state = p.seed;
	for (int32_t j = at.j0; j <= at.j1; ++j) {
		int32_t first, last;
		at.RowSpan(j, 4096, first, last);
		for (int32_t i = first; i <= last; ++i) {
			const uint8_t Y = t.m_types[size_t(j) * size_t(t.m_typeWidth) + size_t(i)];
			if (p.invalidMode && Y != p.invalidType)
				continue;
			int64_t U, V;
			at.Map(i, j, U, V);
			const int64_t ix = StampRoundDiv(U, 8192), iy = StampRoundDiv(V, 8192);
			if (ix < 0 || iy < 0 || ix >= at.srcW || iy >= at.srcH)
				continue;
			const size_t k = size_t(iy * at.srcW + ix);
			const int32_t type = p.Source(src.m_data[k]);
			if (type < 0)
				continue;
			if (mask && Y != p.invalidType &&
				std::find(p.invalidTypes.begin(), p.invalidTypes.end(), int(Y)) == p.invalidTypes.end()) {
				const int64_t m = mask->m_data[k];
				if (m <= p.maskMin)
					continue;
				if (m < p.maskMax) {
					state = MOR::AsyncRandStep(state);
					// The remainder keeps the draw's sign: a negative draw always writes.
					if ((m - p.maskMin) * 100 / (p.maskMax - p.maskMin) < state % 100)
						continue;
				}
			}
			WriteTypeCell(t, p, i, j, uint8_t(type));
		}
	}
	return {{at.i0 * 600, at.j0 * 600, nInvalidZ}, {at.i1 * 600, at.j1 * 600, nInvalidZ}};
}

int SetTypeGridFromTable(lua_State* L, Terrain& t)
{
	TypeStampParams p;
	p.maskMax = -1;
	if (const char* error = ReadStampParams(L, "type_grid", kStampU8, p))
		return StampReportString(L, kSetTypeGridName, error, MOR::kInvalidParameter);
	StampInteger(L, "invalid_terrain_idx", p.invalidType);
	p.invalidMode = StampOp(L, "type_op") == 'i' && p.invalidType >= 0;
	StampIntList(L, "invalid_types", p.invalidTypes);
	StampIntList(L, "type_remapping", p.remap);
	StampInteger(L, "dither_seed", p.seed);
	p.typeCount = TerrainTextures::Count();

	Box box;
	if (p.grid->m_width == t.m_typeWidth && p.grid->m_height == t.m_typeHeight && p.angle == 0 && !p.centered &&
		!p.mask) {
		box = CopyTypeStamp(t, p, static_cast<const MOR::ComputeGrid<MOR::uint8>&>(*p.grid));
	} else {
		if (p.scale == 0)
			return StampReportString(L, kSetTypeGridName, kStampScaleZero, MOR::kInvalidParameter);
		StampPlacement at;
		if (!PlaceStamp(p, t.m_typeWidth, t.m_typeHeight, at))
			return 0;
		box = StampTypes(t, p, at);
	}
	if (!p.dontInvalidate && !box.IsEmpty())
		t.InvalidateType(box);
	return PushStampBox(L, box);
}

// The direct form for a grid at argument 1, else the table form.
int SetGrid(lua_State* L, const char* name, int (*direct)(lua_State*, Terrain&, const LuaGrid&),
			int (*table)(lua_State*, Terrain&))
{
	Terrain* t = GetTerrain();
	if (!t)
		return StampReportString(L, name, kTerrainNoMapP, kStampNoMap);
	LuaGrid* grid = nullptr;
	if (!LuaCheckGrid(L, 1, grid))
		return direct(L, *t, *grid);
	LuaTable params;
	if (const char* error = LuaGetExactArgs(L, params))
		return StampReportString(L, name, error, MOR::kInvalidParameter);
	return table(L, *t);
}

} // namespace

int l_SetHeightGrid(lua_State* L)
{
	return SetGrid(L, kSetHeightGridName, SetHeightGridDirect, SetHeightGridFromTable);
}

int l_SetTypeGrid(lua_State* L)
{
	return SetGrid(L, kSetTypeGridName, SetTypeGridDirect, SetTypeGridFromTable);
}

} // namespace VEX

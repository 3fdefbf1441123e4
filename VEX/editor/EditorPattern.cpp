// The pattern brush: a float grid of relief, scaled to the brush size,
// rotated, optionally distorted by two noise grids, and added to the stored
// original heights or used as an upper or lower envelope. With three weight
// grids and three type names the same stamp paints terrain types instead.
// Like the other height brushes it recomputes its whole box from the
// original heights on every call.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/math/crTrig.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geTerrainTextures.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

namespace EDIT {

using MOR::ComputeGrid;
using VEX::Terrain;

namespace {

constexpr char kZBrushName[] = "EDIT::l_ApplyZBrushToGrid";
constexpr char kPatternNotFloat[] = "ppg->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kDistortXNotFloat[] = "pdx->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kDistortYNotFloat[] = "pdy->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kTypeArgCount[] = "nValues == 6";
constexpr const char* kWeightNotFloat[3] = {"pGridR->GetPersistID() == MOR::ComputeGrid<float>::PersistID",
										 "pGridG->GetPersistID() == MOR::ComputeGrid<float>::PersistID",
										 "pGridB->GetPersistID() == MOR::ComputeGrid<float>::PersistID"};
constexpr const char* kWeightNotPatternSize[3] = {
	"pGridR->m_width == pPatternGrid->m_width && pGridR->m_height == pPatternGrid->m_height",
	"pGridG->m_width == pPatternGrid->m_width && pGridG->m_height == pPatternGrid->m_height",
	"pGridB->m_width == pPatternGrid->m_width && pGridB->m_height == pPatternGrid->m_height"};

constexpr int32_t kDistortSize = 256; // the side the distortion grids are sampled over
constexpr uint8_t kNoType = 255;
// What a type paint rebuilds: the pass grids of the box.
constexpr int32_t kTypePaintRebuild = 0x200;

const ComputeGrid<float>* AsFloatGrid(const MOR::Grid* grid)
{
	return grid->GetPersistID() == ComputeGrid<float>::PersistID ? static_cast<const ComputeGrid<float>*>(grid)
																 : nullptr;
}

// A distortion grid sampled over 256 x 256 cells; a smaller grid reads its
// edge beyond its last cell. The grid's own bilinear sample, inline: the
// brush takes two per vertex.
[[gnu::always_inline]] inline float SampleDistortion(const ComputeGrid<float>& grid, float x, float y)
{
	const int32_t w = grid.m_width, h = grid.m_height;
	if (w <= 0 || h <= 0)
		return 0.0f;
	x = std::clamp(x, 0.0f, float(w - 1));
	y = std::clamp(y, 0.0f, float(h - 1));
	const int32_t ix = int32_t(x), iy = int32_t(y);
	const float fx = x - float(ix), fy = y - float(iy);
	const size_t dx = ix < w - 1 ? 1 : 0, dy = iy < h - 1 ? size_t(w) : 0;
	const float* c = grid.m_data + size_t(iy) * size_t(w) + size_t(ix);
	const float c00 = c[0], c10 = c[dx], c01 = c[dy], c11 = c[dy + dx];
	return (((c11 - c01) - c10 + c00) * (fy * fx)) + ((c01 - c00) * fy + (c10 - c00) * fx) + c00;
}

struct TypePaint {
	const ComputeGrid<float>* weights[3] = {};
	uint8_t types[3] = {kNoType, kNoType, kNoType};
};

// Reads arguments 16..21; false, reported, when they do not fit.
bool ReadTypePaint(lua_State* L, int count, int32_t pw, int32_t ph, TypePaint& paint)
{
	VEX::LuaGrid* grids[3] = {};
	const char* names[3] = {};
	bool fits = count >= 21;
	for (int i = 0; fits && i < 3; ++i)
		fits = !VEX::LuaCheckGrid(L, 16 + i, grids[i]) && !VEX::LuaReadArg(L, 19 + i, names[i]);
	if (!fits) {
		Report(L, kZBrushName, kTypeArgCount);
		return false;
	}
	for (int i = 0; i < 3; ++i) {
		paint.weights[i] = AsFloatGrid(grids[i]);
		if (!paint.weights[i]) {
			Report(L, kZBrushName, kWeightNotFloat[i]);
			return false;
		}
		if (grids[i]->m_width != pw || grids[i]->m_height != ph) {
			Report(L, kZBrushName, kWeightNotPatternSize[i]);
			return false;
		}
	}
	for (int i = 0; i < 3; ++i) {
		const int32_t index = VEX::TerrainTextures::FindIndexByName(names[i]);
		paint.types[i] = index < 0 || index > 254 ? kNoType : uint8_t(index);
	}
	return true;
}

enum EStampMode { kStampAdd, kStampMax, kStampMin };

// Everything one stamp needs per vertex, fixed before the first vertex.
struct Stamp {
	const ComputeGrid<float>* pattern;
	const ComputeGrid<float>* distortX;
	const ComputeGrid<float>* distortY;
	int32_t pw, ph;
	float lastX, lastY; // the last pattern cell, in x and y
	float cx, cy;       // the brush centre in vertices
	float sine, cosine; // x 4096
	float u;            // pattern cells per vertex, / 4096
	float k;            // height per pattern unit
	float zero;         // the pattern's zero level
	float ax, ay;       // the largest distortion, in pattern cells
	int32_t base;       // the envelope's height in stored units
	int32_t lower, upper;
	VertexRect rect;
	bool walkables;
};

// One pass over the rectangle, specialised on what changes per call so that
// the per-vertex work carries no tests of the call's options.
template <bool Distorted, EStampMode Mode, bool TypeMode>
void StampVertices(const Stamp& s, Terrain& terrain, const TypePaint& paint, int32_t& lowest, int32_t& highest)
{
	Terrain::HeightWrite write;
	const uint16_t* original = terrain.m_heightOrig.get();
	uint16_t* heights = terrain.m_heights;
	const float* cells = s.pattern->m_data;
	const float halfW = float(s.pw) / 2.0f, halfH = float(s.ph) / 2.0f;
	const float toDistortX = float(kDistortSize) / float(s.pw), toDistortY = float(kDistortSize) / float(s.ph);
	const float reachX = std::abs(s.ax), reachY = std::abs(s.ay);
	for (int32_t row = s.rect.y0; row < s.rect.y1; ++row) {
		const size_t rowStart = size_t(row) * size_t(terrain.m_width);
		const float di = float(row) - s.cy;
		for (int32_t col = s.rect.x0; col < s.rect.x1; ++col) {
			const size_t v = rowStart + size_t(col);
			const int32_t o = original[v];
			// The vertex offset rotated by minus the angle, in pattern cells.
			const float dn = float(col) - s.cx;
			float px = (s.cosine * dn + s.sine * di) * s.u + halfW;
			float py = (s.cosine * di - s.sine * dn) * s.u + halfH;
			if (!(px >= 0.0f && px <= s.lastX && py >= 0.0f && py <= s.lastY)) {
				if constexpr (!TypeMode)
					heights[v] = uint16_t(o);
				continue;
			}
			if constexpr (Distorted) {
				const float sx = px * toDistortX, sy = py * toDistortY;
				const float dx = SampleDistortion(*s.distortX, sx, sy), dy = SampleDistortion(*s.distortY, sx, sy);
				const float bx = std::min({px, s.lastX - px, reachX});
				const float by = std::min({py, s.lastY - py, reachY});
				px += (2.0f * dx - 1.0f) * (s.ax < 0.0f ? -bx : bx);
				py += (2.0f * dy - 1.0f) * (s.ay < 0.0f ? -by : by);
			}
			const float p = SampleGridBilinear(cells, s.pw, s.ph, px, py, 0.0f);
			const int32_t d = int32_t((p - s.zero) * s.k);
			int32_t t = o;
			bool changed;
			if constexpr (Mode == kStampAdd) {
				t = o + d, changed = true;
			} else {
				const int32_t target = d + s.base;
				changed = Mode == kStampMax ? o < target : o > target;
				if (changed)
					t = target;
			}
			if (changed && s.lower != 0 && t <= s.lower)
				t = s.lower, changed = false;
			if (changed && s.upper != 0 && t >= s.upper)
				t = s.upper, changed = false;
			uint16_t value = uint16_t(std::clamp(t, 0, 65535));
			if (s.walkables) {
				VEX::GameObject* object = nullptr;
				const int32_t z = VEX::GetWalkableSurfaceZAndObject(
					{col * Terrain::kCellSize, row * Terrain::kCellSize, MOR::nInvalidZ}, object);
				if (object)
					value = std::min(value, uint16_t((z - 10) / 2));
			}
			if constexpr (!TypeMode) {
				heights[v] = value;
				lowest = std::min<int32_t>(lowest, value);
				highest = std::max<int32_t>(highest, value);
			} else {
				if (!changed)
					continue;
				float w[3];
				for (int i = 0; i < 3; ++i)
					w[i] = SampleGridBilinear(paint.weights[i]->m_data, s.pw, s.ph, px, py, 0.0f);
				const float top = std::max({w[0], w[1], w[2]});
				if (!(top >= 128.0f))
					continue;
				const uint8_t type = w[0] == top ? paint.types[0] : w[1] == top ? paint.types[1] : paint.types[2];
				if (type == kNoType || col >= terrain.m_typeWidth || row >= terrain.m_typeHeight)
					continue;
				if (terrain.m_typeXor)
					terrain.m_typeXor->SetValue(col, row, 0);
				terrain.m_types[size_t(row) * size_t(terrain.m_typeWidth) + size_t(col)] = type;
			}
		}
	}
}

using StampFn = void (*)(const Stamp&, Terrain&, const TypePaint&, int32_t&, int32_t&);

template <bool Distorted, EStampMode Mode>
StampFn PickStamp(bool typeMode)
{
	return typeMode ? StampVertices<Distorted, Mode, true> : StampVertices<Distorted, Mode, false>;
}
template <bool Distorted>
StampFn PickStamp(EStampMode mode, bool typeMode)
{
	return mode == kStampAdd	 ? PickStamp<Distorted, kStampAdd>(typeMode)
		   : mode == kStampMax ? PickStamp<Distorted, kStampMax>(typeMode)
							   : PickStamp<Distorted, kStampMin>(typeMode);
}

} // namespace

int l_ApplyZBrushToGrid(lua_State* L)
{
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kZBrushName, kNoTerrain);
	VEX::LuaGrid *patternArg = nullptr, *distortXArg = nullptr, *distortYArg = nullptr;
	MOR::Box box;
	MOR::Point centre, amounts;
	FloatArg distort, size, strength, zeroLevel;
	int32_t angle = 0, lower = 0, upper = 0;
	bool wide = false;
	const char* mode = "";
	int count;
	if (!ReadEditorArgs(L, kZBrushName, 15, count, patternArg, distortXArg, distortYArg, box, centre, amounts, distort,
						angle, size, strength, zeroLevel, wide, mode, lower, upper)) {
		lua_pushboolean(L, false);
		return 1;
	}
	const ComputeGrid<float>* pattern = AsFloatGrid(patternArg);
	const ComputeGrid<float>* distortX = AsFloatGrid(distortXArg);
	const ComputeGrid<float>* distortY = AsFloatGrid(distortYArg);
	if (!pattern || !distortX || !distortY)
		return ReportFalse(L, kZBrushName, !pattern ? kPatternNotFloat : !distortX ? kDistortXNotFloat : kDistortYNotFloat);
	const int32_t pw = pattern->m_width, ph = pattern->m_height;
	TypePaint paint;
	const bool typeMode = count > 15;
	if (typeMode && !ReadTypePaint(L, count, pw, ph, paint)) {
		lua_pushboolean(L, false);
		return 1;
	}
	if (!terrain->m_heightOrig)
		return ReportFalse(L, kZBrushName, kNoHeightOrig);

	const int32_t m = std::max(pw, ph);
	if (m <= 0 || !(size.value > 0.0f))
		return 0;
	Stamp stamp;
	stamp.pattern = pattern, stamp.distortX = distortX, stamp.distortY = distortY;
	stamp.pw = pw, stamp.ph = ph;
	stamp.lastX = float(pw - 1), stamp.lastY = float(ph - 1);
	stamp.cx = float(centre.x) * (1.0f / 600.0f), stamp.cy = float(centre.y) * (1.0f / 600.0f);
	const float s = 2.0f * size.value / float(m * 600);
	stamp.u = 1.0f / (s * 4096.0f);
	stamp.k = strength.value * s / (wide ? 65535.0f : 255.0f);
	stamp.zero = zeroLevel.value < 0.0f ? pattern->m_data[0] : zeroLevel.value;
	int16_t sine, cosine;
	MOR::SinCos(angle, sine, cosine);
	stamp.sine = float(sine), stamp.cosine = float(cosine);
	stamp.ax = float(amounts.x) / 51200.0f * float(pw), stamp.ay = float(amounts.y) / 51200.0f * float(ph);
	stamp.base = centre.z / 2;
	stamp.lower = lower, stamp.upper = upper;
	stamp.rect = HeightRectOf(*terrain, &box);
	stamp.walkables = VEX::HasWalkablesInBox(box);
	const EStampMode stampMode = strncmp(mode, "Max", 3) == 0	? kStampMax
								 : strncmp(mode, "Min", 3) == 0 ? kStampMin
																 : kStampAdd;
	const StampFn run = distort.value > 0.0f ? PickStamp<true>(stampMode, typeMode)
											 : PickStamp<false>(stampMode, typeMode);
	int32_t lowest = 65535, highest = 0;
	run(stamp, *terrain, paint, lowest, highest);
	if (typeMode) {
		if (VEX::g_Realm)
			VEX::g_Realm->RebuildGrids(box, kTypePaintRebuild, false);
		terrain->InvalidateType(box);
	}
	lua_pushinteger(L, lowest);
	lua_pushinteger(L, highest);
	return 2;
}

} // namespace EDIT

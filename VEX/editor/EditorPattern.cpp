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
// edge beyond its last cell.
float SampleDistortion(const ComputeGrid<float>& grid, float x, float y)
{
	if (grid.m_width <= 0 || grid.m_height <= 0)
		return 0.0f;
	x = std::clamp(x, 0.0f, float(grid.m_width - 1));
	y = std::clamp(y, 0.0f, float(grid.m_height - 1));
	return grid.SampleBilinear(x, y);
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
	const float cx = float(centre.x) * (1.0f / 600.0f), cy = float(centre.y) * (1.0f / 600.0f);
	const float s = 2.0f * size.value / float(m * 600);
	const float u = 1.0f / (s * 4096.0f);
	const float k = strength.value * s / (wide ? 65535.0f : 255.0f);
	const float zero = zeroLevel.value < 0.0f ? pattern->m_data[0] : zeroLevel.value;
	int16_t sine, cosine;
	MOR::SinCos(angle, sine, cosine);
	const float sn = float(sine), cs = float(cosine);
	const float ax = float(amounts.x) / 51200.0f * float(pw), ay = float(amounts.y) / 51200.0f * float(ph);
	const bool distorted = distort.value > 0.0f;
	const bool maxMode = strncmp(mode, "Max", 3) == 0, minMode = !maxMode && strncmp(mode, "Min", 3) == 0;
	const int32_t base = centre.z / 2;
	const VertexRect rect = HeightRectOf(*terrain, &box);
	const bool walkables = VEX::HasWalkablesInBox(box);
	const float lastX = float(pw - 1), lastY = float(ph - 1);

	const uint16_t* original = terrain->m_heightOrig.get();
	uint16_t* heights = terrain->m_heights;
	int32_t lowest = 65535, highest = 0;
	for (int32_t row = rect.y0; row < rect.y1; ++row)
		for (int32_t col = rect.x0; col < rect.x1; ++col) {
			const size_t v = size_t(row) * size_t(terrain->m_width) + size_t(col);
			const int32_t o = original[v];
			// The vertex offset rotated by minus the angle, in pattern cells.
			const float dn = float(col) - cx, di = float(row) - cy;
			float px = (cs * dn + sn * di) * u + float(pw) / 2.0f;
			float py = (cs * di - sn * dn) * u + float(ph) / 2.0f;
			if (!(px >= 0.0f && px <= lastX && py >= 0.0f && py <= lastY)) {
				if (!typeMode)
					heights[v] = uint16_t(o);
				continue;
			}
			if (distorted) {
				const float sx = px * float(kDistortSize) / float(pw), sy = py * float(kDistortSize) / float(ph);
				const float dx = SampleDistortion(*distortX, sx, sy), dy = SampleDistortion(*distortY, sx, sy);
				const float bx = std::min({px, lastX - px, std::abs(ax)});
				const float by = std::min({py, lastY - py, std::abs(ay)});
				px += (2.0f * dx - 1.0f) * (ax < 0.0f ? -bx : bx);
				py += (2.0f * dy - 1.0f) * (ay < 0.0f ? -by : by);
			}
			const float p = SampleGridBilinear(pattern->m_data, pw, ph, px, py, 0.0f);
			const int32_t d = int32_t((p - zero) * k);
			int32_t t = o;
			bool changed = false;
			if (maxMode || minMode) {
				const int32_t target = d + base;
				if (maxMode ? o < target : o > target)
					t = target, changed = true;
			} else {
				t = o + d, changed = true;
			}
			if (changed && lower != 0 && t <= lower)
				t = lower, changed = false;
			if (changed && upper != 0 && t >= upper)
				t = upper, changed = false;
			uint16_t value = uint16_t(std::clamp(t, 0, 65535));
			if (walkables) {
				VEX::GameObject* object = nullptr;
				const int32_t z = VEX::GetWalkableSurfaceZAndObject(
					{col * Terrain::kCellSize, row * Terrain::kCellSize, MOR::nInvalidZ}, object);
				if (object)
					value = std::min(value, uint16_t((z - 10) / 2));
			}
			if (!typeMode) {
				heights[v] = value;
				lowest = std::min<int32_t>(lowest, value);
				highest = std::max<int32_t>(highest, value);
				continue;
			}
			if (!changed)
				continue;
			float w[3];
			for (int i = 0; i < 3; ++i)
				w[i] = SampleGridBilinear(paint.weights[i]->m_data, pw, ph, px, py, 0.0f);
			const float top = std::max({w[0], w[1], w[2]});
			if (!(top >= 128.0f))
				continue;
			const uint8_t type = w[0] == top ? paint.types[0] : w[1] == top ? paint.types[1] : paint.types[2];
			if (type == kNoType || col >= terrain->m_typeWidth || row >= terrain->m_typeHeight)
				continue;
			if (terrain->m_typeXor)
				terrain->m_typeXor->SetValue(col, row, 0);
			terrain->m_types[size_t(row) * size_t(terrain->m_typeWidth) + size_t(col)] = type;
		}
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

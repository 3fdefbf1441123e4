// Terrain painting along strokes: grass density, colour and terrain types
// over the segment A-B with a radius. Grass and type pick per cell by the
// cell hash, so repainting an area gives the same result; colour blends
// towards a target with a soft edge through a stroke buffer that keeps each
// cell's strongest weight, so one drag never paints a cell twice as strongly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/math/crTrig.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace EDIT {

// Argument kinds of the paint brushes, apart so that the shared readers of
// other files in the same build unit stay visible.
namespace paint_args {

// An unqualified LuaReadArg call finds the reader below through the namespace of its argument
// type, so each struct and its reader have to stay in the same namespace.
struct ByteArg {
	uint8_t value = 0;
};
inline const char* LuaReadArg(lua_State* L, int index, ByteArg& out) { return VEX::LuaReadValue(L, index, out.value); }

// Order and duplicates matter: the type brush picks by position, so the list 3, 3, 7 gives type 3
// two of the three shares.
struct TypeListArg {
	std::vector<int> types;
};
inline const char* LuaReadArg(lua_State* L, int index, TypeListArg& out)
{
	return VEX::LuaReadValue(L, index, out.types);
}

} // namespace paint_args

using MOR::ComputeGrid;
using MOR::Point;
using VEX::Terrain;

namespace {

constexpr char kGrassName[] = "EDIT::l_SetGrassDensityInSegment";
constexpr char kColorName[] = "EDIT::l_SetColorizationInSegment";
constexpr char kTypeName[] = "EDIT::l_SetTerrainTypeInSegment";

// Each of these strings is the condition that has to hold; it is handed to ReportFalse when the
// check fails.
constexpr char kNegativeRadius[] = "nRadius >= 0";
constexpr char kDensityOrder[] = "nMaxDensity >= nMinDensity";
constexpr char kStrokeNotFloat[] = "pStrokeGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kStrokeNotColorSize[] =
	"pStrokeGrid->m_width == nColorizeWidth && pStrokeGrid->m_height == nColorizeHeight";
constexpr char kPaintPatternNotFloat[] = "pPattern->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kCandidateCount[] = "vTypes.size() > 0 && vTypes.size() <= 255";

// Grass density edits rebuild the terrain-derived grids of the area.
constexpr int32_t kPaintGrassRebuild = 0x200;
// Cell sides in world units. The grass brush finds its type cell with kGrassCell / kTypeCell, an
// integer division, so the grass side must stay a multiple of the type side.
constexpr int32_t kGrassCell = 2400;
constexpr int32_t kColorCell = 1200;
constexpr int32_t kTypeCell = Terrain::kCellSize;

// Cells x0 <= x < x1, y0 <= y < y1 of a grid whose cells are `cell` world
// units, covering the world bounds lo..hi and clipped to w x h.
VertexRect CellRectOf(int64_t loX, int64_t loY, int64_t hiX, int64_t hiY, int32_t cell, int32_t w, int32_t h)
{
	// Bounds before the grid start at cell 0 and bounds past it end at w or h. A stroke wholly
	// outside gives x0 >= x1 or y0 >= y1, which the loops treat as empty. With cells of 2400,
	// bounds 1000 to 7300 give x0 = 0 and x1 = 3.
	return {int32_t(std::max<int64_t>(loX / cell, 0)), int32_t(std::max<int64_t>(loY / cell, 0)),
			int32_t(std::clamp<int64_t>(hiX / cell, INT32_MIN, w)), int32_t(std::clamp<int64_t>(hiY / cell, INT32_MIN, h))};
}

// The float cells of an optional pattern grid; null with error set when the
// grid is not a float grid.
const ComputeGrid<float>* PatternOf(VEX::LuaGrid* grid, const char*& error)
{
	// No grid is a valid case and leaves error untouched. Callers therefore start with a null
	// error and test that, since a null result alone does not tell a missing pattern from a wrong
	// one.
	if (!grid)
		return nullptr;
	if (grid->GetPersistID() != ComputeGrid<float>::PersistID) {
		error = kPaintPatternNotFloat;
		return nullptr;
	}
	return static_cast<const ComputeGrid<float>*>(grid);
}

// The pattern's value at a position wrapped into it; 0 for an empty pattern.
float SamplePattern(const ComputeGrid<float>& pattern, float x, float y)
{
	// The pattern tiles: position 260 in a pattern 256 wide reads at 4.
	const float w = float(pattern.m_width), h = float(pattern.m_height);
	return SampleGridBilinear(pattern.m_data, pattern.m_width, pattern.m_height, std::fmod(x, w), std::fmod(y, h), 0.0f);
}

enum EGrassMode { kGrassSet, kGrassRaise, kGrassLower, kGrassOnEmpty };

} // namespace

// Writes a hash-picked density into each grass cell whose corner lies within r of the segment,
// then rebuilds the area. A failed check returns false to the script; success returns no values.
int l_SetGrassDensityInSegment(lua_State* L)
{
	Terrain* terrain = RealmTerrain(L, kGrassName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	Point a, b;
	int32_t r = 0, minDensity = 0, maxDensity = 0, type = 0;
	const char* modeName = "";
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, a, b, r, minDensity, maxDensity, modeName, type);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kGrassName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	if (r < 0)
		return ReportFalse(L, kGrassName, kNegativeRadius);
	if (maxDensity < minDensity)
		return ReportFalse(L, kGrassName, kDensityOrder);

	// The bounds are computed in 64 bits, as a point near the int32 limits plus radius and margin
	// would overflow.
	const int64_t loX = int64_t(std::min(a.x, b.x)) - kColorCell - r, loY = int64_t(std::min(a.y, b.y)) - kColorCell - r;
	const int64_t hiX = int64_t(std::max(a.x, b.x)) + kColorCell + r, hiY = int64_t(std::max(a.y, b.y)) + kColorCell + r;
	const VertexRect rect = CellRectOf(loX, loY, hiX, hiY, kGrassCell, terrain->m_grassWidth, terrain->m_grassHeight);
	// The names must match exactly; any other string, the empty one included, falls back to plain
	// setting.
	const EGrassMode mode = strcmp(modeName, "Raise Only") == 0		 ? kGrassRaise
							: strcmp(modeName, "Lower Only") == 0	 ? kGrassLower
							: strcmp(modeName, "Draw on Empty") == 0 ? kGrassOnEmpty
																	 : kGrassSet;
	// The order check above makes this at least 1, so the modulo below cannot divide by zero.
	// Densities 10 to 20 give a range of 11, and a hash of 25 then gives 10 + 3 = 13.
	const uint64_t range = uint64_t(int64_t(maxDensity) - minDensity + 1);
	MOR::HierarchicalGrid<16, 8>* grass = terrain->m_grass.get();
	// Without a grass grid the loop is skipped, but the rebuild below still runs.
	for (int32_t y = rect.y0; grass && y < rect.y1; ++y)
		for (int32_t x = rect.x0; x < rect.x1; ++x) {
			if (SegmentDistance(a, b, {x * kGrassCell, y * kGrassCell, MOR::nInvalidZ}) > r)
				continue;
			// Type -1 paints on every type; otherwise grass goes only on cells of the given type,
			// and cells beyond the type grid are skipped.
			if (type != -1) {
				// The type cell under the grass cell's corner.
				const int32_t tx = x * (kGrassCell / kTypeCell), ty = y * (kGrassCell / kTypeCell);
				if (tx >= terrain->m_typeWidth || ty >= terrain->m_typeHeight ||
					terrain->m_types[size_t(ty) * size_t(terrain->m_typeWidth) + size_t(tx)] != type)
					continue;
			}
			if (!grass->IsInside(x, y))
				continue;
			const uint32_t density = uint32_t(int64_t(minDensity) + int64_t(CellHash(x, y) % range));
			// With a current value of 5 and a picked density of 8, raising stores 8, lowering
			// keeps 5, and drawing on empty leaves the cell alone.
			const uint32_t current = grass->GetValue(x, y);
			uint32_t value = density;
			if (mode == kGrassRaise)
				value = std::max(current, density);
			else if (mode == kGrassLower)
				value = std::min(current, density);
			else if (mode == kGrassOnEmpty && current != 0)
				continue;
			grass->SetValue(x, y, value);
		}
	// The 64-bit bounds are clamped rather than cast, so a box past the int32 range does not wrap
	// round to the other side of the world.
	if (VEX::g_Realm)
		VEX::g_Realm->RebuildGrids({{int32_t(std::clamp<int64_t>(loX, INT32_MIN, INT32_MAX)),
									 int32_t(std::clamp<int64_t>(loY, INT32_MIN, INT32_MAX)), MOR::nInvalidZ},
									{int32_t(std::clamp<int64_t>(hiX, INT32_MIN, INT32_MAX)),
									 int32_t(std::clamp<int64_t>(hiY, INT32_MIN, INT32_MAX)), MOR::nInvalidZ}},
								   kPaintGrassRebuild, false);
	return 0;
}

// Works in two passes: the first merges this segment's weights into the stroke buffer, the second
// blends from the source colours to the target by those weights. The caller owns both grids across
// the drag. Weights are never lowered here, so a new drag needs a cleared stroke grid.
int l_SetColorizationInSegment(lua_State* L)
{
	Terrain* terrain = RealmTerrain(L, kColorName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	VEX::LuaGrid *strokeArg = nullptr, *source = nullptr, *patternArg = nullptr;
	Point origin, a, b;
	int32_t strength = 0, inner = 0, outer = 0, colour = 0, byte3 = 0, scale = 100;
	paint_args::ByteArg type;
	bool restrictToType = false;
	int count;
	// The first twelve arguments are required; the pattern and its scale may be left out and then
	// stay null and 100.
	if (!ReadEditorArgs(L, kColorName, 12, count, strokeArg, source, origin, a, b, strength, inner, outer, colour, byte3,
						type, restrictToType, patternArg, scale))
		return 0;
	if (strokeArg->GetPersistID() != ComputeGrid<float>::PersistID)
		return ReportFalse(L, kColorName, kStrokeNotFloat);
	const int32_t cw = terrain->m_colorWidth, ch = terrain->m_colorHeight;
	// The stroke buffer is indexed directly with the colour grid's width, so a different size
	// would read and write the wrong cells or run past its end.
	if (strokeArg->m_width != cw || strokeArg->m_height != ch)
		return ReportFalse(L, kColorName, kStrokeNotColorSize);
	const char* error = nullptr;
	const ComputeGrid<float>* pattern = PatternOf(patternArg, error);
	if (error)
		return ReportFalse(L, kColorName, error);
	float* stroke = static_cast<ComputeGrid<float>*>(strokeArg)->m_data;

	// The top byte is byte3 shifted by 127: -127 gives 0, 0 gives 127, and 128 or more gives 255.
	// The low three bytes come from colour.
	const uint32_t target = uint32_t(std::clamp(int64_t(byte3) + 127, int64_t(0), int64_t(255))) << 24 |
							(uint32_t(colour) & 0xFFFFFF);
	// Pattern cells per colour cell: a scale of 200 gives 0.5, which stretches the pattern to
	// twice its size.
	const float step = 100.0f / float(scale);
	const int64_t loX = int64_t(std::min(a.x, b.x)) - kTypeCell - outer, loY = int64_t(std::min(a.y, b.y)) - kTypeCell - outer;
	const int64_t hiX = int64_t(std::max(a.x, b.x)) + kTypeCell + outer, hiY = int64_t(std::max(a.y, b.y)) + kTypeCell + outer;
	const VertexRect rect = CellRectOf(loX, loY, hiX, hiY, kColorCell, cw, ch);
	const auto distanceAt = [&](int32_t x, int32_t y) {
		return SegmentDistance(a, b, {x * kColorCell, y * kColorCell, MOR::nInvalidZ});
	};

	// The stroke keeps each cell's strongest weight of the drag.
	const float strengthFactor = float(strength) / 100.0f;
	for (int32_t y = rect.y0; y < rect.y1; ++y)
		for (int32_t x = rect.x0; x < rect.x1; ++x) {
			const int64_t d = distanceAt(x, y);
			if (d > outer)
				continue;
			// With inner 1000 and outer 3000, a distance of 1500 gives 0.75, and a strength of 50
			// makes that 0.375. The division is reached only when inner < d <= outer, so the
			// divisor is positive.
			const float s = d <= inner ? 1.0f : 1.0f - float(d - inner) / float(outer - inner);
			float& cell = stroke[size_t(y) * size_t(cw) + size_t(x)];
			cell = std::max(cell, s * strengthFactor);
		}

	MOR::HierarchicalGrid<16, 32>* colorization = terrain->m_colorization.get();
	if (!colorization)
		return ReportFalse(L, kColorName, kNoColorize);
	for (int32_t y = rect.y0; y < rect.y1; ++y)
		for (int32_t x = rect.x0; x < rect.x1; ++x) {
			// The colour cell's corner is clamped into the world before it is turned into a type
			// cell, so corners on the far border test the last cell inside.
			if (restrictToType) {
				const int32_t tx = std::clamp(x * kColorCell, 0, terrain->m_worldWidth - 1) / kTypeCell;
				const int32_t ty = std::clamp(y * kColorCell, 0, terrain->m_worldHeight - 1) / kTypeCell;
				if (tx >= terrain->m_typeWidth || ty >= terrain->m_typeHeight ||
					terrain->m_types[size_t(ty) * size_t(terrain->m_typeWidth) + size_t(tx)] != type.value)
					continue;
			}
			// The buffer also holds weights from earlier segments of the drag; this test limits
			// the writes to cells near the current one.
			if (distanceAt(x, y) > outer)
				continue;
			// A pattern value of 255 keeps the full weight and 51 leaves a fifth of it.
			float weight = stroke[size_t(y) * size_t(cw) + size_t(x)];
			// The pattern's x follows the row and its y the column.
			if (pattern)
				weight *= SamplePattern(*pattern, float(y) * step + float(origin.x), float(x) * step + float(origin.y)) /
						  255.0f;
			// The blend starts from the source grid, not from the colours being written. The
			// source must keep the colours from before the drag, or overlapping segments would
			// blend on top of their own result.
			const uint32_t from = source->IsInside(x, y) ? source->GetValue(x, y) : source->m_default;
			if (!colorization->IsInside(x, y))
				continue;
			uint32_t packed = 0;
			// Each byte is blended apart so that none carries into the next. From 100 to 200 at
			// weight 0.375 gives 137.5, cut to 137.
			for (int k = 0; k < 4; ++k) {
				const float t = float(target >> (8 * k) & 0xFF), s = float(from >> (8 * k) & 0xFF);
				packed |= (uint32_t(int32_t((t - s) * weight + s)) & 0xFF) << (8 * k);
			}
			colorization->SetValue(x, y, packed);
		}
	if (rect.x0 < rect.x1 && rect.y0 < rect.y1)
		terrain->InvalidateColorization({{rect.x0, rect.y0, MOR::nInvalidZ}, {rect.x1, rect.y1, MOR::nInvalidZ}});
	return 0;
}

// Tests each type cell in turn by distance, current type, height and slope, then picks from the
// candidates by pattern or hash. On success it returns the touched box and starts no rebuild
// itself; on failure it returns false.
int l_SetTerrainTypeInSegment(lua_State* L)
{
	Terrain* terrain = RealmTerrain(L, kTypeName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	Point origin, a, b;
	int32_t from = 0, r = 0, slopeType = 0, slopeAngle = 0, scale = 100, threshold = 50, height = -1;
	paint_args::TypeListArg candidates;
	VEX::LuaGrid* patternArg = nullptr;
	int count;
	if (!ReadEditorArgs(L, kTypeName, 8, count, origin, from, a, b, r, candidates, slopeType, slopeAngle, patternArg,
						scale, threshold, height)) {
		lua_pushboolean(L, false);
		return 1;
	}
	const std::vector<int>& types = candidates.types;
	// An empty list would make the modulo by n divide by zero and leave no last entry to fall back
	// on.
	if (types.empty() || types.size() > 255)
		return ReportFalse(L, kTypeName, kCandidateCount);
	const char* error = nullptr;
	const ComputeGrid<float>* pattern = PatternOf(patternArg, error);
	if (error)
		return ReportFalse(L, kTypeName, error);

	const int32_t tw = terrain->m_typeWidth, th = terrain->m_typeHeight;
	const VertexRect rect = CellRectOf(int64_t(std::min(a.x, b.x)) - r, int64_t(std::min(a.y, b.y)) - r,
									   int64_t(std::max(a.x, b.x)) + r, int64_t(std::max(a.y, b.y)) + r, kTypeCell, tw, th);
	const uint32_t n = uint32_t(types.size());
	// 5400 is a quarter turn, so an angle of 0 gives 4096 and 2700 gives about 2896. A larger
	// angle lowers the limit and asks for steeper ground.
	const float slopeLimit = float(MOR::Sin(slopeAngle + 5400)); // the cosine, x 4096
	const int32_t threshold255 = threshold * 255 / 100;
	const float step = 100.0f / float(scale);
	// The pattern range above the threshold is split evenly among the candidates. Threshold 50
	// becomes 127, and four types then get bands of 32 each.
	const float band = float(255 - threshold255) / float(n);
	uint8_t* cells = terrain->m_types;
	MOR::HierarchicalGrid<64, 8>* typeXor = terrain->m_typeXor.get();
	// Every type write goes through here, so that the typeXor value belonging to the old type is
	// zeroed along with it.
	const auto paint = [&](int32_t x, int32_t y, int32_t type) {
		if (typeXor && typeXor->IsInside(x, y))
			typeXor->SetValue(x, y, 0);
		cells[size_t(y) * size_t(tw) + size_t(x)] = uint8_t(type);
	};
	for (int32_t y = rect.y0; y < rect.y1; ++y)
		for (int32_t x = rect.x0; x < rect.x1; ++x) {
			const Point v{x * kTypeCell, y * kTypeCell, MOR::nInvalidZ};
			if (SegmentDistance(a, b, v) > r)
				continue;
			// This reads the live grid, so with a source type set, cells that an earlier call
			// changed to another type are passed over.
			if (from != -1 && cells[size_t(y) * size_t(tw) + size_t(x)] != from)
				continue;
			// A negative height turns the test off; otherwise the height must match exactly.
			if (height >= 0 && terrain->GetHeight(v) != height)
				continue;
			if (slopeType != -1) {
				// Steep where every normal around the cell is at least as
				// steep as the angle.
				static constexpr int32_t kAround[5][2] = {{0, 0}, {-300, -300}, {-300, 300}, {300, -300}, {300, 300}};
				// One sample that is too flat settles it, and the remaining normals are not
				// fetched.
				bool steep = true;
				for (const auto& o : kAround)
					steep = steep && slopeLimit >= std::abs(terrain->GetNormal({v.x + o[0], v.y + o[1], MOR::nInvalidZ}).z * 4096.0f);
				// The slope type takes precedence: a steep cell never reaches the pattern or the
				// candidates.
				if (steep) {
					paint(x, y, slopeType);
					continue;
				}
			}
			uint32_t index;
			if (pattern) {
				// Here the pattern's x follows the column, unlike in the colour brush.
				const float p = SamplePattern(*pattern, float(x) * step + float(origin.x), float(y) * step + float(origin.y));
				if (!(p >= float(threshold255)))
					continue;
				// With threshold 127 and bands of 32, a value of 200 gives 2.28 and so index 2. A
				// value of 255 gives 4, which is held to the last index, 3. A threshold of 100
				// leaves no band, and the last candidate is taken.
				const float pick = band > 0.0f ? (p - float(threshold255)) / band : float(n);
				index = pick < float(n - 1) ? uint32_t(pick) : n - 1;
			} else {
				index = CellHash(x, y) % n;
			}
			paint(x, y, types[index]);
		}

	MOR::Box box;
	// The box reaches one type cell beyond the radius around both ends of the segment.
	const int32_t g = r + kTypeCell;
	for (const Point& p : {a, b}) {
		box.AddPoint(p.x + g, p.y + g, MOR::nInvalidZ);
		box.AddPoint(p.x - g, p.y - g, MOR::nInvalidZ);
	}
	VEX::LuaPushBox(L, box);
	return 1;
}

} // namespace EDIT

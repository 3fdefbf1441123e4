// The satellite view of the strategic map: the picture drawn through corner
// masks that follow the border of the marked sectors, and the sector grid
// lines with plus markers at the corners.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/ui/btUIL.h"
#include "BT/ui/btUILBuilders.h"
#include "BT/ui/btUILImageCache.h"
#include "BT/ui/btUILModifiers.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "game/tactics/GameSpecific.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr char kExpectedTable[] = "Expected table";
constexpr char kExpectedBooleanOrNil[] = "Expected boolean or nil";
constexpr char kExpectedString[] = "Expected string";
constexpr char kGridTooLarge[] = "grid too large";
constexpr char kPlusImage[] = "UI/SatelliteView/plus.png";
constexpr int32_t kMaskModifierKind = 512;
// The per-vertex fields are 12 bits wide.
constexpr int32_t kMaxField = 4095;
// Counts vertices, not sectors: a grid has one more vertex than sectors along each side.
// ReadSatelliteGrid checks it before allocating the bits.
constexpr int64_t kMaxVertices = int64_t(4094) * 4094;

// One way to draw and leave a vertex: the mask picture's number, its quarter turns, and the step
// to the next vertex of the border. With just the down-right sector marked the mask is 4, whose
// row is picture 3, three turns and a step to the right, along that sector's top edge. Masks 0 and
// 15 have no border and step nowhere.
struct SatelliteMaskRow {
	int8_t image;
	int8_t quarterTurns;
	int8_t dx, dy;
};
// By corner mask: bit 0 the sector up-left of the vertex, bit 1 up-right,
// bit 2 down-right, bit 3 down-left: the bits go clockwise round the
// vertex, so that a quarter turn of a corner piece is one bit further and
// each step follows the border with the marked sectors on its right.
constexpr SatelliteMaskRow kSatelliteMasks[16] = {
	{4, 0, 0, 0},  {3, 1, -1, 0}, {3, 2, 0, -1}, {2, 2, -1, 0}, {3, 3, 1, 0}, {5, 1, -1, 0},
	{2, 3, 0, -1}, {1, 3, -1, 0}, {3, 0, 0, 1},  {2, 1, 0, 1},  {5, 0, 0, 1}, {1, 2, 0, 1},
	{2, 0, 1, 0},  {1, 1, 1, 0},  {1, 0, 0, -1}, {0, 0, 0, 0},
};

struct SatelliteGrid {
	int32_t columns = 0, rows = 0;
	std::vector<uint32_t> marked; // bit i: sector i

	// Positions outside the grid count as unmarked. This lets Mask be asked for the outermost
	// vertices and makes the grid's edge a border for marked sectors.
	bool Marked(int32_t x, int32_t y) const
	{
		if (x < 0 || y < 0 || x >= columns || y >= rows)
			return false;
		// Sectors run row by row: in a grid 10 wide, (5, 3) is sector 35, which is bit 3 of word
		// 1.
		const size_t i = size_t(y) * size_t(columns) + size_t(x);
		return marked[i / 32] >> (i % 32) & 1;
	}
	// For a single marked sector the masks of its corners are 4 at the top left, 8 at the top
	// right, 1 at the bottom right and 2 at the bottom left.
	int32_t Mask(int32_t x, int32_t y) const
	{
		return int32_t(Marked(x - 1, y - 1)) | int32_t(Marked(x, y - 1)) << 1 | int32_t(Marked(x, y)) << 2 |
			   int32_t(Marked(x - 1, y)) << 3;
	}
	// Vertex (x, y) of a box: integer steps of the box's extent.
	MOR::Point Vertex(const MOR::Box& box, int32_t x, int32_t y) const
	{
		// Multiplying before dividing spreads the remainder and puts the last vertex exactly on
		// the far edge: a width of 100 in 3 columns gives 0, 33, 66 and 100. A box with its ends
		// swapped counts as having no extent.
		const int64_t w = std::max(box.max.x - box.min.x, 0), h = std::max(box.max.y - box.min.y, 0);
		return {box.min.x + int32_t(int64_t(x) * w / columns), box.min.y + int32_t(int64_t(y) * h / rows), MOR::nInvalidZ};
	}
};

// The grid size and the marked table; the message of the first bad one.
const char* ReadSatelliteGrid(lua_State* L, int sizeIndex, int tableIndex, SatelliteGrid& grid)
{
	MOR::Point size;
	if (const char* error = LuaReadArg(L, sizeIndex, size))
		return error;
	if (lua_type(L, tableIndex) != LUA_TTABLE)
		return kExpectedTable;
	// At least one sector each way, because the drawing code divides by both numbers.
	grid.columns = std::max(size.x, 1);
	grid.rows = std::max(size.y, 1);
	if ((int64_t(grid.columns) + 1) * (int64_t(grid.rows) + 1) > kMaxVertices)
		return kGridTooLarge;
	const int64_t sectors = int64_t(grid.columns) * grid.rows;
	// Rounded up to whole words: 33 sectors take 2.
	grid.marked.assign(size_t((sectors + 31) / 32), 0);
	const lua_Integer length = lua_Integer(lua_rawlen(L, tableIndex));
	for (lua_Integer i = 1; i <= length; ++i) {
		// The type is kept from the read, because the value is popped before the type is checked.
		const int type = lua_rawgeti(L, tableIndex, i);
		const bool set = lua_toboolean(L, -1);
		lua_pop(L, 1);
		if (type != LUA_TBOOLEAN && type != LUA_TNIL)
			return kExpectedBooleanOrNil;
		// Entries beyond the grid are still checked for their type but not stored. Lua counts from
		// 1, so entry 34 is bit 1 of word 1.
		if (set && i <= sectors)
			grid.marked[size_t(i - 1) / 32] |= 1u << ((i - 1) % 32);
	}
	return nullptr;
}

// Per vertex: 4-bit mask, 12-bit distance along its contour, 12-bit region.
struct SatelliteVertex {
	// Region 0 means that no contour has claimed the vertex yet.
	uint32_t word = 0;

	int32_t Mask() const { return int32_t(word & 15); }
	int32_t Distance() const { return int32_t(word >> 4 & 0xFFF); }
	int32_t Region() const { return int32_t(word >> 16 & 0xFFF); }
	// The clamp keeps a large value from spilling into the region bits above; anything past 4095
	// reads back as 4095.
	void SetDistance(int32_t d) { word = (word & ~(0xFFFu << 4)) | uint32_t(std::min(d, kMaxField)) << 4; }
	void SetRegion(int32_t r) { word = (word & ~(0xFFFu << 16)) | uint32_t(std::min(r, kMaxField)) << 16; }
};

// Follows the border from the vertex, numbering its vertices with the region
// and their distance along it; the largest distance given.
int32_t TraceSatelliteContour(std::vector<SatelliteVertex>& vertices, const SatelliteGrid& grid, int32_t x, int32_t y,
							  int32_t region)
{
	const int32_t stride = grid.columns + 1;
	int32_t longest = 0;
	for (;;) {
		SatelliteVertex& current = vertices[size_t(y) * size_t(stride) + size_t(x)];
		const int32_t mask = current.Mask();
		if (mask == 0 || mask == 15)
			break;
		// Stops at a vertex that belongs to another contour. The region is clamped for the
		// comparison because SetRegion stored it clamped.
		if (current.Region() != 0 && current.Region() != std::min(region, kMaxField))
			break;
		const int32_t nx = x + kSatelliteMasks[mask].dx, ny = y + kSatelliteMasks[mask].dy;
		if (nx < 0 || ny < 0 || nx > grid.columns || ny > grid.rows)
			break;
		SatelliteVertex& next = vertices[size_t(ny) * size_t(stride) + size_t(nx)];
		// Either the contour has closed on itself or it has run into one traced earlier; both end
		// the walk, which also guarantees that it ends.
		if (next.Region() != 0)
			break;
		// Set only once a step is certain. A walk that returns 0 has thus numbered nothing, and
		// its region number can be given to the next one.
		current.SetRegion(region);
		next.SetRegion(region);
		next.SetDistance(current.Distance() + 1);
		longest = std::max(longest, next.Distance());
		x = nx, y = ny;
	}
	return longest;
}

MOR::Box SatelliteSquare(const MOR::Point& centre, int32_t width, int32_t height)
{
	// Given the size of one sector and centred on a vertex, the box covers a quarter of each of
	// the four sectors around it.
	return {{centre.x - width / 2, centre.y - height / 2, MOR::nInvalidZ},
			{centre.x + width / 2, centre.y + height / 2, MOR::nInvalidZ}};
}

MOR::HResourceID SatelliteMaskId(int32_t image)
{
	char path[64];
	std::snprintf(path, sizeof path, "UI/SatelliteView/Mask%d.noexpand.png", image);
	return MOR::GetResourceManager().GetResourceID(path, true);
}

// The UI image of a resource, with its sampling flags; none for no resource.
MOR::RCPtr<BT::UIL::UILTexture> SatelliteImage(MOR::HResourceID id, uint32_t samplingFlags = 0)
{
	// The caller has to keep the returned pointer for as long as it uses the raw one taken from
	// it.
	return id ? BT::UIL::GetImageTexture(id, 0, 0, samplingFlags) : MOR::RCPtr<BT::UIL::UILTexture>();
}

void AppendSatellitePicture(BT::UIL::UILTexture* image, const MOR::Box& to, const MOR::Box& from,
							const uint32_t (&colours)[4])
{
	BT::UIL::AppendPicture(image, to, from, colours, 0, 0.0f, MOR::Point{0, 0, MOR::nInvalidZ}, 0, 0, 0, nullptr);
}

} // namespace

void DrawSatelliteViewMap(BT::UIL::UILTexture* picture, uint32_t colour, const MOR::Box& dest, const MOR::Box& source,
						  int32_t columns, int32_t rows, const uint32_t* markedBits, const void* modifierName,
						  int32_t nameLength)
{
	SatelliteGrid grid;
	grid.columns = columns, grid.rows = rows;
	// The bits are copied from the caller, who must supply one word for every 32 sectors, rounded
	// up. Columns and rows must be at least 1, as they are divisors below.
	grid.marked.assign(markedBits, markedBits + (int64_t(columns) * rows + 31) / 32);
	const int32_t stride = grid.columns + 1;
	std::vector<SatelliteVertex> vertices(size_t(stride) * size_t(grid.rows + 1));
	// Every mask is filled in before the first trace, since a trace reads vertices that the
	// drawing loop has not reached yet.
	for (int32_t y = 0; y <= grid.rows; ++y)
		for (int32_t x = 0; x <= grid.columns; ++x)
			vertices[size_t(y) * size_t(stride) + size_t(x)].word = uint32_t(grid.Mask(x, y));
	// Indexed by region. Entry 0 stands for no region, so the first contour becomes 1.
	std::vector<int32_t> lengths{0};
	const int32_t sourceW = std::max(source.max.x - source.min.x, 0) / grid.columns;
	const int32_t sourceH = std::max(source.max.y - source.min.y, 0) / grid.rows;
	const int32_t destW = std::max(dest.max.x - dest.min.x, 0) / grid.columns;
	const int32_t destH = std::max(dest.max.y - dest.min.y, 0) / grid.rows;
	// The floor of 1 avoids a division by zero when there is no picture.
	const float pixelW = float(std::max(picture ? picture->m_width : 0, 1));
	const float pixelH = float(std::max(picture ? picture->m_height : 0, 1));
	const uint32_t colours[4] = {colour, colour, colour, colour};
	for (int32_t y = 0; y <= grid.rows; ++y)
		for (int32_t x = 0; x <= grid.columns; ++x) {
			SatelliteVertex& vertex = vertices[size_t(y) * size_t(stride) + size_t(x)];
			const int32_t mask = vertex.Mask();
			// No sector around this vertex is marked, so nothing of the picture shows here. Mask
			// 15 does get drawn, though it lies on no contour.
			if (mask == 0)
				continue;
			// Runs before the vertex is drawn, so its distance and the full length of a newly
			// found contour are known by then. On a vertex already claimed by an earlier contour
			// it stops at once and returns 0.
			const int32_t longest = TraceSatelliteContour(vertices, grid, x, y, int32_t(lengths.size()));
			if (longest > 0)
				lengths.push_back(longest);
			const SatelliteMaskRow& row = kSatelliteMasks[mask];
			// The mask twice: sampled as data (what the mask program reads)
			// and plain.
			const MOR::HResourceID maskId = SatelliteMaskId(row.image);
			// The modifier holds raw pointers, so both references stay alive until the picture has
			// been appended.
			const MOR::RCPtr<BT::UIL::UILTexture> sampledMask = SatelliteImage(maskId, BT::UIL::kUILSampleAsData);
			const MOR::RCPtr<BT::UIL::UILTexture> plainMask = SatelliteImage(maskId);
			const MOR::Box from = SatelliteSquare(grid.Vertex(source, x, y), sourceW, sourceH);
			const MOR::Box to = SatelliteSquare(grid.Vertex(dest, x, y), destW, destH);
			BT::UIL::UILShaderModifier modifier;
			modifier.shaderFlags = kMaskModifierKind;
			modifier.textures[0] = sampledMask.get();
			modifier.textures[1] = plainMask.get();
			// The source box as fractions of the picture's size: x 256 in a picture 1024 wide is
			// 0.25.
			const float coordinates[4] = {float(from.min.x) / pixelW, float(from.min.y) / pixelH,
										  float(from.max.x) / pixelW, float(from.max.y) / pixelH};
			const int32_t region = vertex.Region();
			// Quarter turns, distance along the contour and the contour's longest distance. The
			// bottom right corner of a lone marked sector gives 1, 2 and 3. A vertex without a
			// region gets a length of 0.
			const float numbers[4] = {float(row.quarterTurns), float(vertex.Distance()),
									  float(region > 0 && region < int32_t(lengths.size()) ? lengths[size_t(region)] : 0),
									  0.0f};
			std::memcpy(modifier.paramsA, coordinates, sizeof coordinates);
			std::memcpy(modifier.paramsB, numbers, sizeof numbers);
			const int32_t below =
				BT::UIL::AppendShaderModifier(BT::UIL::BuildStream, BT::UIL::WriterState, modifier,
											  static_cast<const uint8_t*>(modifierName), size_t(std::max(nameLength, 0)));
			AppendSatellitePicture(picture, to, from, colours);
			// Takes the modifier off again, so that it covers this one picture and the next vertex
			// starts from the same level.
			BT::UIL::PopModifiersTo(below);
		}
}

void DrawSatelliteViewLines(BT::UIL::UILTexture* plus, const MOR::Box& box, int32_t columns, int32_t rows,
							const uint32_t* markedBits, uint32_t markedColour, uint32_t otherColour, int32_t width)
{
	SatelliteGrid grid;
	grid.columns = columns, grid.rows = rows;
	grid.marked.assign(markedBits, markedBits + (int64_t(columns) * rows + 31) / 32);
	const int32_t plusW = plus ? plus->m_width : 0, plusH = plus ? plus->m_height : 0;
	const uint32_t tint[4] = {otherColour, otherColour, otherColour, otherColour};
	for (int32_t y = 0; y <= grid.rows; ++y)
		for (int32_t x = 0; x <= grid.columns; ++x) {
			// The four sectors round the vertex: a is down-right, b down-left, c up-right and d
			// up-left.
			const bool a = grid.Marked(x, y), b = grid.Marked(x - 1, y), c = grid.Marked(x, y - 1),
					   d = grid.Marked(x - 1, y - 1);
			const MOR::Point v = grid.Vertex(box, x, y);
			// This line separates the sector below it from the one above. It is drawn only when
			// both are marked or both are not, which leaves the border of the marked area without
			// grid lines. At the last column there is no vertex further right.
			if (a == c && x < grid.columns)
				BT::UIL::AppendLine(v, grid.Vertex(box, x + 1, y), a ? markedColour : otherColour, 0, width);
			if (a == b && y < grid.rows)
				BT::UIL::AppendLine(v, grid.Vertex(box, x, y + 1), a ? markedColour : otherColour, 0, width);
			// Inside the marked area the lines meet without a plus.
			if (a && b && c && d)
				continue;
			// The plus at its own size, cut at the box's edges with its
			// source shrinking alike.
			MOR::Box to{{v.x - plusW / 2, v.y - plusH / 2, MOR::nInvalidZ},
						{v.x - plusW / 2 + plusW, v.y - plusH / 2 + plusH, MOR::nInvalidZ}};
			MOR::Box from{{0, 0, MOR::nInvalidZ}, {plusW, plusH, MOR::nInvalidZ}};
			// Cutting both boxes by the same amount keeps the scale at 1: a plus 10 wide on the
			// box's left edge loses 5 from each, so its right half is drawn unstretched.
			if (to.min.x < box.min.x)
				from.min.x += box.min.x - to.min.x, to.min.x = box.min.x;
			if (to.min.y < box.min.y)
				from.min.y += box.min.y - to.min.y, to.min.y = box.min.y;
			if (to.max.x > box.max.x)
				from.max.x -= to.max.x - box.max.x, to.max.x = box.max.x;
			if (to.max.y > box.max.y)
				from.max.y -= to.max.y - box.max.y, to.max.y = box.max.y;
			AppendSatellitePicture(plus, to, from, tint);
		}
}

int l_UILDrawSatelliteViewMap(lua_State* L)
{
	const char* image = nullptr;
	uint32_t colour = 0;
	MOR::Box dest, source;
	SatelliteGrid grid;
	LuaPStr* modifierName = nullptr;
	const char* error = lua_gettop(L) != 7 ? ErrInvalidArgCount : nullptr;
	// Tested by type because lua_tostring would also accept a number and convert it in place on
	// the stack.
	if (!error && lua_type(L, 1) != LUA_TSTRING)
		error = kExpectedString;
	if (!error)
		image = lua_tostring(L, 1);
	if (!error)
		error = LuaReadArg(L, 2, colour);
	if (!error)
		error = LuaReadArg(L, 3, dest);
	if (!error)
		error = LuaReadArg(L, 4, source);
	if (!error)
		error = ReadSatelliteGrid(L, 5, 6, grid);
	if (!error)
		error = LuaReadArg(L, 7, modifierName);
	if (error) {
		LuaReportArgError(L, "VEX::l_UILDrawSatelliteViewMap", error, 1);
		return 0;
	}
	// An image name that gives no resource draws nothing and reports no error.
	const MOR::HResourceID id = MOR::GetResourceManager().GetResourceID(image);
	if (!id)
		return 0;
	const MOR::RCPtr<BT::UIL::UILTexture> picture = SatelliteImage(id);
	DrawSatelliteViewMap(picture.get(), colour, dest, source, grid.columns, grid.rows, grid.marked.data(),
						 modifierName->m_pData, modifierName->m_nLength);
	return 0;
}

int l_UILDrawSatelliteViewLines(lua_State* L)
{
	MOR::Box box;
	SatelliteGrid grid;
	uint32_t markedColour = 0, otherColour = 0;
	int32_t width = 0;
	const char* error = lua_gettop(L) != 6 ? ErrInvalidArgCount : LuaReadArg(L, 1, box);
	// Takes two arguments, the grid size at 2 and the marked table at 3, so the colours begin at
	// 4.
	if (!error)
		error = ReadSatelliteGrid(L, 2, 3, grid);
	if (!error)
		error = LuaReadArg(L, 4, markedColour);
	if (!error)
		error = LuaReadArg(L, 5, otherColour);
	if (!error)
		error = LuaReadArg(L, 6, width);
	if (error) {
		LuaReportArgError(L, "VEX::l_UILDrawSatelliteViewLines", error, 1);
		return 0;
	}
	// If there is no image the pointer is null and the plus has size zero, while the grid lines
	// are still drawn.
	const MOR::RCPtr<BT::UIL::UILTexture> plus = SatelliteImage(MOR::GetResourceManager().GetResourceID(kPlusImage, true));
	DrawSatelliteViewLines(plus.get(), box, grid.columns, grid.rows, grid.marked.data(), markedColour, otherColour, width);
	return 0;
}

} // namespace VEX

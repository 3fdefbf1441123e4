// What all grid kinds share: clipping and the cell-by-cell rectangle copies,
// and the storage of the dense families.
#include "MOR/grids/crGrid.h"

#include "MOR/grids/crComputeGrid.h"
#include "MOR/memory/crAlloc.h"

#include <algorithm>
#include <cstring>

namespace MOR {

// No grid's storage comes near this; larger requests (sizes from scripts or
// tools) fail here rather than in an allocator that may abort on them.
constexpr uint64_t kMaxGridStorage = uint64_t(1) << 38;

const char* WriteDenseGridHeader(PersistWriteStream& stream, const Grid& grid)
{
	const uint32_t header[3] = {uint32_t(grid.m_width), uint32_t(grid.m_height), grid.m_default};
	return stream.Write(header);
}

const char* ReadDenseGridHeader(PersistReadStream& stream, int32_t& width, int32_t& height, uint32_t& defaultValue)
{
	if (const char* error = stream.Read(width))
		return error;
	if (const char* error = stream.Read(height))
		return error;
	if (const char* error = stream.Read(defaultValue))
		return error;
	return width < 0 || height < 0 ? kInvalidFormat : nullptr;
}

void* AllocGridStorage(uint64_t bytes, size_t alignment)
{
	if (bytes > kMaxGridStorage)
		return nullptr;
	return GetStdAllocator()->Alloc(bytes ? size_t(bytes) : 1, alignment);
}

void FreeGridStorage(void* p)
{
	if (p)
		GetStdAllocator()->Free(p);
}

bool ClipGridCopy(const Grid& source, const Grid& destination, const Box& box, const Point& position,
				  GridCopyArea& area)
{
	if (box.IsEmpty() || (box.HasZ() && box.min.z >= box.max.z))
		return false;
	const int64_t sw = source.m_width, sh = source.m_height;
	if (sw <= 0 || sh <= 0)
		return false;
	int64_t x0 = box.min.x, y0 = box.min.y, x1 = int64_t(box.max.x) - 1, y1 = int64_t(box.max.y) - 1;
	if (x1 < 0 || y1 < 0 || x0 >= sw || y0 >= sh)
		return false;
	x0 = std::clamp<int64_t>(x0, 0, sw - 1);
	y0 = std::clamp<int64_t>(y0, 0, sh - 1);
	x1 = std::clamp<int64_t>(x1, 0, sw - 1);
	y1 = std::clamp<int64_t>(y1, 0, sh - 1);
	// The same clipping at the destination, with the box moved there.
	const int64_t dx = position.x - x0, dy = position.y - y0;
	const int64_t dw = destination.m_width, dh = destination.m_height;
	if (x1 + dx < 0 || y1 + dy < 0 || x0 + dx >= dw || y0 + dy >= dh)
		return false;
	area.x0 = int32_t(std::clamp<int64_t>(x0 + dx, 0, dw - 1) - dx);
	area.y0 = int32_t(std::clamp<int64_t>(y0 + dy, 0, dh - 1) - dy);
	area.x1 = int32_t(std::clamp<int64_t>(x1 + dx, 0, dw - 1) - dx);
	area.y1 = int32_t(std::clamp<int64_t>(y1 + dy, 0, dh - 1) - dy);
	area.dx = int32_t(dx);
	area.dy = int32_t(dy);
	return true;
}

bool IsWholeGridCopy(const Grid& source, const Grid& destination, const GridCopyArea& area)
{
	return source.GetPersistID() == destination.GetPersistID() && source.m_width == destination.m_width &&
		source.m_height == destination.m_height && area.x0 == 0 && area.y0 == 0 &&
		area.x1 == source.m_width - 1 && area.y1 == source.m_height - 1 && area.dx == 0 && area.dy == 0 &&
		source.GetData() && destination.GetData();
}

void Grid::CopyRect(const Grid& source, Box box, Point position)
{
	GridCopyArea area;
	if (!ClipGridCopy(source, *this, box, position, area))
		return;
	if (IsWholeGridCopy(source, *this, area)) {
		if (source.GetData() != GetData())
			memcpy(GetData(), source.GetData(), size_t(GetDataSize()));
		return;
	}
	// x outer, y inner: within one grid each cell is read after the writes
	// before it.
	for (int32_t x = area.x0; x <= area.x1; ++x)
		for (int32_t y = area.y0; y <= area.y1; ++y)
			SetValue(x + area.dx, y + area.dy, source.GetValue(x, y));
}

namespace {
// A mask cell, or the mask's default outside it.
uint32_t MaskAt(const Grid& mask, int64_t x, int64_t y)
{
	if (x < 0 || y < 0 || x >= mask.m_width || y >= mask.m_height)
		return mask.m_default;
	return mask.GetValue(int32_t(x), int32_t(y));
}

// The cells i in [0, s) with origin + i inside [0, size).
void InsideRange(int64_t origin, int64_t s, int64_t size, int64_t& first, int64_t& end)
{
	first = std::max<int64_t>(0, -origin);
	end = std::min<int64_t>(s, size - origin);
}
} // namespace

void Grid::CopyRectMasked(const Grid& source, Box box, Point position, int32_t cellSize, const Grid& mask,
						  int32_t maskCellSize, Grid* outMask)
{
	GridCopyArea area;
	if (!ClipGridCopy(source, *this, box, position, area))
		return;
	int64_t s = 1;
	if (cellSize < maskCellSize && cellSize != 0)
		s = maskCellSize / cellSize;
	else if (maskCellSize < cellSize && maskCellSize != 0)
		s = cellSize / maskCellSize;
	s = std::max<int64_t>(s, 1); // sizes of opposite signs
	const bool finer = maskCellSize < cellSize;
	// Float cells of one kind travel as floats, not as truncated integers.
	const bool floats =
		source.GetPersistID() == ComputeGrid<float>::PersistID && GetPersistID() == ComputeGrid<float>::PersistID;

	for (int32_t x = area.x0; x <= area.x1; ++x) {
		for (int32_t y = area.y0; y <= area.y1; ++y) {
			const int32_t tx = x + area.dx, ty = y + area.dy;
			uint32_t mark = 0;
			if (finer) {
				// Mask cells outside the mask count with its default; the
				// loops visit only the ones inside.
				const int64_t bx = x * s, by = y * s;
				int64_t i0, i1, j0, j1;
				InsideRange(bx, s, mask.m_width, i0, i1);
				InsideRange(by, s, mask.m_height, j0, j1);
				if (i0 > 0 || j0 > 0 || i1 < s || j1 < s)
					mark = mask.m_default;
				for (int64_t j = j0; j < j1; ++j)
					for (int64_t i = i0; i < i1; ++i)
						mark |= mask.GetValue(int32_t(bx + i), int32_t(by + j));
			} else {
				mark = MaskAt(mask, x / s, y / s);
			}
			if (mark) {
				if (floats) {
					const auto& from = static_cast<const ComputeGrid<float>&>(source);
					auto& to = static_cast<ComputeGrid<float>&>(*this);
					to.m_data[to.Index(tx, ty)] = from.m_data[from.Index(x, y)];
				} else {
					SetValue(tx, ty, source.GetValue(x, y));
				}
			}
			if (!outMask)
				continue;
			if (finer) {
				const int64_t ox = tx * s, oy = ty * s;
				int64_t i0, i1, j0, j1;
				InsideRange(ox, s, outMask->m_width, i0, i1);
				InsideRange(oy, s, outMask->m_height, j0, j1);
				for (int64_t j = j0; j < j1; ++j)
					for (int64_t i = i0; i < i1; ++i)
						outMask->SetValue(int32_t(ox + i), int32_t(oy + j), MaskAt(mask, x * s + i, y * s + j));
			} else if (outMask->IsInside(int32_t(tx / s), int32_t(ty / s))) {
				outMask->SetValue(int32_t(tx / s), int32_t(ty / s), mark);
			}
		}
	}
}

} // namespace MOR

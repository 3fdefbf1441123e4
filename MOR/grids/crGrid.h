// Grids: two-dimensional rasters of cells addressed by column x and row y.
// Terrain, passability, pathfinding, map generation and scripts keep their
// rasters in grids of seventeen kinds, in three families behind this one
// persistent interface:
//   ComputeGrid<T>         one byte, 16-bit word or float per cell (crComputeGrid.h)
//   BitGrid<B>             cells of B = 1..32 bits packed in words (crBitGrid.h)
//   HierarchicalGrid<T,B>  T x T tiles, uniform ones stored as one number (crHierarchicalGrid.h)
//
// Cell values cross the interface as u32: a kind of B < 32 bits stores the
// low B bits and reads them back zero-extended; float grids convert (see
// ComputeGrid). m_default stands for cells outside the grid.
//
// Stored body of each family (after the PID written by WriteObject), u32
// little-endian words unless noted:
//   compute       width, height, default, width*height cells of 1, 2 or 4 bytes, row by row
//   bit           width, height, default, width*ceil(height/K) packed words (K = 32/B)
//   hierarchical  width, height, default, tiles across, tiles down, T,
//                 an i32 per tile (its uniform value, or -1 for a block),
//                 then each block's T*T*B/8 bytes in tile order
// Bodies read from a stream are checked before anything is allocated: a
// negative size, a tile count that does not match the size, or cells that
// the stream does not hold give "Invalid Format" and leave the grid as it was.
//
// Grids have no locks: one thread uses a grid at a time.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/streams/crPersist.h"

namespace MOR {

using uint8 = uint8_t;
using uint16 = uint16_t;

// A grid's PID: the four characters in the order a stream stores them
// ("CGU8" is the bytes C, G, U, 8).
constexpr uint32_t GridPID(const char (&code)[5])
{
	return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 | uint32_t(uint8_t(code[2])) << 16 |
		uint32_t(uint8_t(code[3])) << 24;
}

class Grid : public IPersistent {
public:
	int32_t m_width = 0;
	int32_t m_height = 0;
	uint32_t m_default = 0;

	// Releases all storage; the grid becomes 0 x 0.
	virtual void Free() = 0;
	// A new size (cells then depend on the family); the same size keeps them.
	virtual void Resize(int32_t width, int32_t height) = 0;
	virtual void Fill(uint32_t value) = 0;
	virtual void Init(int32_t width, int32_t height, uint32_t value) = 0;
	// Size, default and cells of source; values are converted through
	// GetValue when the kinds differ.
	virtual void CopyFrom(const Grid& source) = 0;
	// A new grid of the same kind and content (delete it when done).
	virtual Grid* Clone() const = 0;
	virtual int32_t GetBits() const = 0;
	// Coordinates must lie inside the grid.
	virtual uint32_t GetValue(int32_t x, int32_t y) const = 0;
	virtual void SetValue(int32_t x, int32_t y, uint32_t value) = 0;
	// Replaces the 4-connected region of cells equal to (x, y) by value and
	// returns how many cells changed; box, when given, receives their bounds
	// (compute grids add them to a non-empty box). stack is work memory kept
	// by the caller between fills.
	virtual int32_t FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack, Box* box) = 0;
	// Copies the cells of box (source cells, max exclusive) so that its first
	// cell lands at position, clipped to both grids.
	virtual void CopyRect(const Grid& source, Box box, Point position);
	// The same, limited to cells whose mask cell is non-zero. The cell sizes
	// say how many mask cells cover a grid cell or the reverse; outMask, when
	// given, receives the mask at the destination.
	virtual void CopyRectMasked(const Grid& source, Box box, Point position, int32_t cellSize, const Grid& mask,
								int32_t maskCellSize, Grid* outMask);
	virtual int32_t GetTileSize() const { return 1; }
	// Hierarchical grids: blocks whose cells are all equal become uniform
	// tiles again (Compact), uniform tiles get blocks (Expand).
	virtual void Compact(const Box& /*box*/) {}
	virtual void Expand(const Box& /*box*/) {}
	// XXH64 (seed 0x12345678) of a header naming size and kind, then the
	// content: equal for equal content however it is stored.
	virtual uint64_t GetHash() const = 0;
	virtual bool IsFilledWith(uint32_t value) const = 0;
	virtual int64_t GetDataSize() const = 0;
	// The cell storage of compute and bit grids; null for hierarchical grids.
	virtual void* GetData() = 0;
	const void* GetData() const { return const_cast<Grid*>(this)->GetData(); }

	bool IsInside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
};

// The part of a rectangle copy that lies inside both grids: source cells
// x0..x1, y0..y1 (inclusive) land at (x + dx, y + dy).
struct GridCopyArea {
	int32_t x0, y0, x1, y1;
	int32_t dx, dy;
};

// Clips box and position to source and destination; false when no cell is
// copied (an empty box, or a box lying wholly outside either grid).
bool ClipGridCopy(const Grid& source, const Grid& destination, const Box& box, const Point& position,
				  GridCopyArea& area);
// True when area copies the whole source onto a destination of its kind and
// size at (0, 0): then one copy of the storage does it.
bool IsWholeGridCopy(const Grid& source, const Grid& destination, const GridCopyArea& area);

// The stored header of the dense families (compute and bit grids): width,
// height, default. Reading refuses a negative size with "Invalid Format".
const char* WriteDenseGridHeader(PersistWriteStream& stream, const Grid& grid);
const char* ReadDenseGridHeader(PersistReadStream& stream, int32_t& width, int32_t& height, uint32_t& defaultValue);

// Storage of the dense families: the standard allocator, bytes counted in 64
// bits. Null when the count does not fit or the allocator has none.
void* AllocGridStorage(uint64_t bytes, size_t alignment);
void FreeGridStorage(void* p);

} // namespace MOR

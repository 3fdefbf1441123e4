// Hierarchical grids: sparse packed grids for large maps whose cells are
// mostly equal over wide areas (passability masks, pass and terrain types,
// height deltas, water, grass). The grid is cut into T x T tiles; a tile
// whose cells are all equal is stored as one number, and only a tile with
// differing cells gets a block of packed cells from the object pool.
//
// Tile entry e (one int32 per tile, row by row of tiles):
//   e >= 0            uniform: every cell of the tile holds e
//   e < 0             a block at ObjectPoolBase() + 8 * -e
//   kFailedTile       the block could not be allocated: the tile reads 0,
//                     drops writes, and hashes and saves as uniform 0
// Entries >= 0 are values, so a 32-bit kind keeps a value with the top bit
// set only in a block: filling with one gives the tiles blocks.
//
// A block packs the tile's cells like a bit grid of T x T cells: K = 32 / B
// cells per word, cell (lx, ly) in word (ly / K) * T + lx at bit (ly % K) * B.
// Cells of edge tiles past the grid's width or height exist in the tiles but
// are not part of the grid. Uniform values are kept to the low B bits.
#pragma once
#include <algorithm>

#include "MOR/grids/crBitGrid.h"
#include "MOR/memory/crObjectPool.h"

namespace MOR {

template <int T, int B>
struct HierarchicalGridKind;
template <>
struct HierarchicalGridKind<16, 8> {
	static constexpr uint32_t kPID = GridPID("QDA8");
};
template <>
struct HierarchicalGridKind<16, 16> {
	static constexpr uint32_t kPID = GridPID("QDAA");
};
template <>
struct HierarchicalGridKind<16, 32> {
	static constexpr uint32_t kPID = GridPID("QDAB");
};
template <>
struct HierarchicalGridKind<64, 1> {
	static constexpr uint32_t kPID = GridPID("QDC1");
};
template <>
struct HierarchicalGridKind<64, 2> {
	static constexpr uint32_t kPID = GridPID("QDC2");
};
template <>
struct HierarchicalGridKind<64, 8> {
	static constexpr uint32_t kPID = GridPID("QDC8");
};
template <>
struct HierarchicalGridKind<64, 16> {
	static constexpr uint32_t kPID = GridPID("QDCA");
};
template <>
struct HierarchicalGridKind<64, 32> {
	static constexpr uint32_t kPID = GridPID("QDCB");
};

inline constexpr int32_t kFailedTile = int32_t(0x80000000u);

template <int T, int B>
class HierarchicalGrid : public BitGridBase<B> {
	using Base = BitGridBase<B>;

public:
	static constexpr uint32_t PersistID = HierarchicalGridKind<T, B>::kPID;
	static constexpr int K = Base::kCellsPerWord;
	static constexpr int kBlockWords = T * T / K;
	static constexpr int kBlockBytes = kBlockWords * 4;
	using Base::m_default;
	using Base::m_height;
	using Base::m_width;

	int32_t* m_tiles = nullptr; // null when the grid has no tiles
	int32_t m_tilesX = 0;
	int32_t m_tilesY = 0;

	HierarchicalGrid() = default;
	// Every tile uniform with value, m_default value.
	HierarchicalGrid(int32_t width, int32_t height, uint32_t value = 0) { Init(width, height, value); }
	HierarchicalGrid(const HierarchicalGrid&) = delete;
	HierarchicalGrid& operator=(const HierarchicalGrid&) = delete;
	~HierarchicalGrid() override { Free(); }

	const char* Persist(PersistWriteStream& stream) override;
	const char* Persist(PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	// Free and Resize set m_default to 0.
	void Free() override;
	void Resize(int32_t width, int32_t height) override { Init(width, height, 0); }
	void Fill(uint32_t value) override;
	// At the current size only m_default changes: the cells stay.
	void Init(int32_t width, int32_t height, uint32_t value) override;
	void CopyFrom(const Grid& source) override;
	Grid* Clone() const override;
	// Inline and final: the searches read cells of known grids in their
	// inner loops.
	uint32_t GetValue(int32_t x, int32_t y) const final
	{
		const int32_t e = m_tiles[TileIndex(x, y)];
		if (!IsBlock(e))
			return UniformValue(e);
		const int ly = y % T;
		return (BlockOf(e, ObjectPoolBase())[WordOf(x % T, ly)] >> Shift(ly)) & Base::kCellMask;
	}
	void SetValue(int32_t x, int32_t y, uint32_t value) override;
	int32_t FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack, Box* box) override;
	// Every cell becomes its value XOR the other grid's cell. Tiles stay
	// uniform where the other grid's tile is uniform 0; elsewhere they get a
	// block. False, changing nothing, when the sizes differ; false too when
	// a block could not be had (that tile is left as it was).
	bool XorWith(const HierarchicalGrid& other);
	// Whole tiles when the box and position are tile-aligned and the tiles
	// lie inside both grids; else cell by cell.
	void CopyRect(const Grid& source, Box box, Point position) override;
	int32_t GetTileSize() const override { return T; }
	void Compact(const Box& box) override;
	void Expand(const Box& box) override;
	uint64_t GetHash() const override;
	bool IsFilledWith(uint32_t value) const override;
	int64_t GetDataSize() const override;
	void* GetData() override { return nullptr; }

	size_t TileCount() const { return size_t(m_tilesX) * size_t(m_tilesY); }
	size_t TileIndex(int32_t x, int32_t y) const { return size_t(x / T) + size_t(y / T) * size_t(m_tilesX); }
	static bool IsBlock(int32_t e) { return e < 0 && e != kFailedTile; }
	static uint32_t* BlockOf(int32_t e, char* base) { return reinterpret_cast<uint32_t*>(base + 8 * -int64_t(e)); }
	uint32_t* BlockOf(int32_t e) const;
	// The value of a tile that has no block (a failed tile reads 0).
	static uint32_t UniformValue(int32_t e) { return e == kFailedTile ? 0 : uint32_t(e); }
	static size_t WordOf(int lx, int ly) { return size_t(ly / K) * T + size_t(lx); }
	static int Shift(int ly) { return (ly % K) * B; }

	// Makes tile i hold value in every cell: a uniform entry, or a block for
	// a 32-bit value with the top bit set. False when that block could not
	// be allocated (the tile is then left as it was).
	bool SetTileUniform(size_t i, uint32_t value);
	// Gives tile i a block holding its cells; null when it cannot.
	uint32_t* MakeBlock(size_t i);
	// Releases tile i's block, if any, leaving the entry to the caller.
	void ReleaseBlock(size_t i);

	// Of a 1-bit grid: the bit at (column, row), with row moved to the first
	// row in [row, end) whose bit differs, or to end when the run reaches it
	// (end -1: the grid's height). Whole words and uniform tiles of the run's
	// value are skipped at once. The column and the start row must lie inside
	// the grid.
	uint32_t ScanColumnRun(int32_t column, int32_t& row, int32_t end) const
		requires(B == 1);
	// The same along a row: the bit at (x, row), with x moved to the first
	// column in [x, limit) whose bit differs, or to limit (-1: the grid's
	// width). Uniform tiles of the run's value are skipped at once.
	uint32_t GetRowRun(int32_t& x, int32_t limit, int32_t row) const
		requires(B == 1);
	// Of a 16-bit grid: cells x0..x1 (inclusive) of row y become value. x0
	// is clamped into the row, the end (x1 + 1) to the width and y into the
	// grid; nothing happens when x0 lies past the end. A uniform tile of
	// another value gets a block first; a tile whose block cannot be had, and
	// a failed tile, keep their cells. Tiles are not made uniform again here
	// (Compact does that).
	void FillRow(int32_t x0, int32_t x1, int32_t y, uint32_t value)
		requires(B == 16);
	// Of a 1-bit grid: calls visit(x) for each set cell among x, x + step, ...
	// below end in the row, in order; uniform tiles are passed or visited
	// whole without reading a cell. x, end and the row must lie inside the
	// grid; step must be at least 1.
	template <class Visit>
	void ForEachSetInRow(int32_t x, int32_t end, int32_t row, int32_t step, Visit&& visit) const
		requires(B == 1)
	{
		const int32_t* tiles = m_tiles + size_t(row / T) * size_t(m_tilesX);
		const int ly = row % T;
		const size_t word = WordOf(0, ly);
		const int shift = Shift(ly);
		char* base = ObjectPoolBase();
		while (x < end) {
			const int32_t e = tiles[x / T];
			const int32_t tileEnd = std::min(end, (x / T + 1) * T);
			if (IsBlock(e)) {
				const uint32_t* block = BlockOf(e, base) + word;
				for (; x < tileEnd; x += step)
					if (block[x % T] >> shift & 1)
						visit(x);
			} else if (UniformValue(e)) {
				for (; x < tileEnd; x += step)
					visit(x);
			} else {
				x += (tileEnd - x + step - 1) / step * step;
			}
		}
	}

private:
	void ReleaseAll();
};

extern template class HierarchicalGrid<16, 8>;
extern template class HierarchicalGrid<16, 16>;
extern template class HierarchicalGrid<16, 32>;
extern template class HierarchicalGrid<64, 1>;
extern template class HierarchicalGrid<64, 2>;
extern template class HierarchicalGrid<64, 8>;
extern template class HierarchicalGrid<64, 16>;
extern template class HierarchicalGrid<64, 32>;

} // namespace MOR

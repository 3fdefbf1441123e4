/*
 * Stores a packed grid as a table of tile entries, where a uniform tile is just its value and a
 * mixed tile points at a pool block of packed cells. Cell writes go through MakeBlock, which gives
 * a tile its block on first need, while Compact turns blocks of equal cells back into plain
 * entries. Hashing, comparing, XOR and saving work on whole tiles or words instead of single
 * cells. Blocks are found through the tile table and its counts, so they must be released before
 * either changes. When the pool runs out, an operation either keeps the tile's old cells or marks
 * it kFailedTile, which reads as 0.
 */
#include "MOR/grids/crHierarchicalGrid.h"

#include "MOR/core/crHash.h"
#include "MOR/memory/crObjectPool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace MOR {

namespace {
// Division rounded up: 130 cells in tiles of 64 give (130 + 63) / 64 = 3, and 0 cells give 0. The
// sum is taken in 64 bits because cells + tile - 1 can pass the int32 range.
int32_t TilesFor(int32_t cells, int tile)
{
	return int32_t((int64_t(cells) + tile - 1) / tile);
}
} // namespace

// Fetches the pool base on each call. Loops over many tiles fetch it once and use the static
// overload instead.
template <int T, int B>
uint32_t* HierarchicalGrid<T, B>::BlockOf(int32_t e) const
{
	return BlockOf(e, ObjectPoolBase());
}

// An existing block is returned as it is, so callers may call this before each write. A failed
// tile gets another try here and starts from zeros, since its UniformValue is 0.
template <int T, int B>
uint32_t* HierarchicalGrid<T, B>::MakeBlock(size_t i)
{
	const int32_t e = m_tiles[i];
	char* base = ObjectPoolBase();
	if (IsBlock(e))
		return BlockOf(e, base);
	void* p = base ? ObjectPoolAlloc(kBlockBytes, 8) : nullptr;
	if (!p)
		return nullptr;
	auto* block = static_cast<uint32_t*>(p);
	// The block must hold the tile's old value before the entry changes, or the cells the caller
	// doesn't write would turn to garbage.
	std::fill_n(block, kBlockWords, Base::Pattern(UniformValue(e)));
	// The entry is the negated offset in units of 8 bytes, which is why the block is allocated
	// 8-aligned: a block 4096 bytes past the base is stored as -512.
	m_tiles[i] = -int32_t((static_cast<char*>(p) - base) / 8);
	return block;
}

// The entry still names the freed block afterwards, so the caller must overwrite it or drop the
// table before anything reads it.
template <int T, int B>
void HierarchicalGrid<T, B>::ReleaseBlock(size_t i)
{
	if (IsBlock(m_tiles[i]))
		ObjectPoolFree(BlockOf(m_tiles[i]));
}

template <int T, int B>
bool HierarchicalGrid<T, B>::SetTileUniform(size_t i, uint32_t value)
{
	// The sign bit marks entries that aren't values, so a value such as 0xFFFFFFFF can't be stored
	// as an entry and is written out into a block. Narrower kinds pass masked values and don't get
	// that far.
	if (int32_t(value) >= 0) {
		ReleaseBlock(i);
		m_tiles[i] = int32_t(value);
		return true;
	}
	uint32_t* block = MakeBlock(i);
	if (!block)
		return false;
	// Value can be used as the whole word because a value with the top bit set comes from a 32-bit
	// kind, which has one cell per word.
	std::fill_n(block, kBlockWords, value);
	return true;
}

// Needs the tile counts that match m_tiles, so callers change m_tilesX and m_tilesY after this
// call. It leaves the size fields as they were.
template <int T, int B>
void HierarchicalGrid<T, B>::ReleaseAll()
{
	if (m_tiles) {
		for (size_t i = 0, n = TileCount(); i < n; ++i)
			ReleaseBlock(i);
		FreeGridStorage(m_tiles);
	}
	m_tiles = nullptr;
}

template <int T, int B>
void HierarchicalGrid<T, B>::Free()
{
	ReleaseAll();
	m_width = m_height = 0;
	m_tilesX = m_tilesY = 0;
	m_default = 0;
}

// m_default keeps the value unmasked, while the cells get its low B bits. SetTileUniform fails
// just for a tile that had no block, so overwriting the entry with kFailedTile loses no block.
template <int T, int B>
void HierarchicalGrid<T, B>::Fill(uint32_t value)
{
	m_default = value;
	const uint32_t v = value & Base::kCellMask;
	for (size_t i = 0, n = TileCount(); i < n; ++i)
		if (!SetTileUniform(i, v))
			m_tiles[i] = kFailedTile;
}

// Negative sizes count as 0. If the tile table can't be allocated the grid ends up 0 x 0, so
// callers that need the size must check it afterwards.
template <int T, int B>
void HierarchicalGrid<T, B>::Init(int32_t width, int32_t height, uint32_t value)
{
	width = std::max(width, 0);
	height = std::max(height, 0);
	if (width == m_width && height == m_height) {
		m_default = value;
		return;
	}
	ReleaseAll();
	m_width = width;
	m_height = height;
	m_tilesX = TilesFor(width, T);
	m_tilesY = TilesFor(height, T);
	if (const size_t n = TileCount()) {
		m_tiles = static_cast<int32_t*>(AllocGridStorage(uint64_t(n) * 4, 16));
		if (!m_tiles) {
			m_width = m_height = m_tilesX = m_tilesY = 0;
		} else {
			// Fill reads the old entries to release their blocks, so the new table must not hold
			// leftover bytes that look like blocks.
			std::fill_n(m_tiles, n, 0);
		}
	}
	Fill(value);
}

// No bounds check: x and y must lie inside the grid. Writing a uniform tile's own value returns
// early, so it costs no block.
template <int T, int B>
void HierarchicalGrid<T, B>::SetValue(int32_t x, int32_t y, uint32_t value)
{
	const size_t i = TileIndex(x, y);
	const int32_t e = m_tiles[i];
	const uint32_t v = value & Base::kCellMask;
	if (e == kFailedTile || (e >= 0 && uint32_t(e) == v))
		return;
	// Without a block the tile keeps its cells and the write is dropped.
	uint32_t* block = MakeBlock(i);
	if (!block)
		return;
	const int ly = y % T;
	uint32_t& word = block[WordOf(x % T, ly)];
	// Clears the cell's bits, then sets them. With T = 16 and B = 8, cell (5, 6) is in word (6 /
	// 4) * 16 + 5 = 21 at shift (6 % 4) * 8 = 16, so the other three rows in that word keep their
	// bits.
	word = (word & ~(Base::kCellMask << Shift(ly))) | v << Shift(ly);
}

namespace {
// Tile di of to becomes a copy of tile si of from.
template <class G>
void CopyTile(G& to, size_t di, const G& from, size_t si)
{
	const int32_t e = from.m_tiles[si];
	if (&to == &from && di == si)
		return;
	// A failed source tile takes this path too and arrives as an ordinary uniform 0, which accepts
	// writes again.
	if (!G::IsBlock(e)) {
		to.ReleaseBlock(di);
		to.m_tiles[di] = int32_t(G::UniformValue(e));
		return;
	}
	uint32_t* block = to.MakeBlock(di);
	if (!block) {
		to.m_tiles[di] = kFailedTile;
		return;
	}
	memcpy(block, from.BlockOf(e), G::kBlockBytes);
}
} // namespace

// A source of the same kind is copied entry by entry and block by block. Another kind goes through
// GetValue and SetValue, so values wider than B bits lose their high bits.
template <int T, int B>
void HierarchicalGrid<T, B>::CopyFrom(const Grid& source)
{
	if (&source == this)
		return;
	Resize(source.m_width, source.m_height);
	m_default = source.m_default;
	if (m_width != source.m_width || m_height != source.m_height)
		return; // no table for the source's size
	// The matching ID is what makes the static_cast below valid.
	if (source.GetPersistID() == PersistID) {
		const auto& from = static_cast<const HierarchicalGrid&>(source);
		for (size_t i = 0, n = TileCount(); i < n; ++i)
			CopyTile(*this, i, from, i);
		return;
	}
	// Tile by tile, so that only tiles whose cells differ get blocks.
	for (int32_t ty = 0; ty < m_tilesY; ++ty) {
		const int32_t y1 = int32_t(std::min<int64_t>(int64_t(ty + 1) * T, m_height));
		for (int32_t tx = 0; tx < m_tilesX; ++tx) {
			const int32_t x1 = int32_t(std::min<int64_t>(int64_t(tx + 1) * T, m_width));
			for (int32_t y = ty * T; y < y1; ++y)
				for (int32_t x = tx * T; x < x1; ++x)
					HierarchicalGrid::SetValue(x, y, source.GetValue(x, y));
		}
	}
}

// Returns null when the grid object can't be allocated. If just its tile table can't, the copy
// comes back as 0 x 0.
template <int T, int B>
Grid* HierarchicalGrid<T, B>::Clone() const
{
	auto* copy = new (std::nothrow) HierarchicalGrid;
	if (copy)
		copy->CopyFrom(*this);
	return copy;
}

template <int T, int B>
bool HierarchicalGrid<T, B>::XorWith(const HierarchicalGrid& other)
{
	if (other.m_width != m_width || other.m_height != m_height)
		return false;
	char* base = ObjectPoolBase();
	bool whole = true;
	for (size_t i = 0, n = TileCount(); i < n; ++i) {
		// Read before MakeBlock, which may change the entry when other is this same grid. A
		// uniform 5 is then expanded and XORed with the pattern of 5, giving 0 as it should.
		const int32_t e = other.m_tiles[i];
		if (!IsBlock(e) && UniformValue(e) == 0)
			continue;
		uint32_t* block = MakeBlock(i);
		if (!block) {
			whole = false;
			continue;
		}
		// Both tiles pack their cells alike, so whole words XOR cell by cell.
		if (IsBlock(e)) {
			const uint32_t* from = BlockOf(e, base);
			for (int w = 0; w < kBlockWords; ++w)
				block[w] ^= from[w];
		} else {
			const uint32_t pattern = Base::Pattern(UniformValue(e));
			for (int w = 0; w < kBlockWords; ++w)
				block[w] ^= pattern;
		}
	}
	// Tiles that came out uniform still have their blocks; Compact can give them back.
	return whole;
}

template <int T, int B>
void HierarchicalGrid<T, B>::CopyRect(const Grid& source, Box box, Point position)
{
	if (source.GetPersistID() != PersistID || box.IsEmpty() || (box.HasZ() && box.min.z >= box.max.z))
		return Grid::CopyRect(source, box, position);
	const auto& from = static_cast<const HierarchicalGrid&>(source);
	const auto aligned = [](int64_t v) { return v % T == 0; };
	if (!aligned(position.x) || !aligned(position.y) || !aligned(box.min.x) || !aligned(box.min.y) ||
		!(aligned(box.max.x) || box.max.x == m_width) || !(aligned(box.max.y) || box.max.y == m_height))
		return Grid::CopyRect(source, box, position);
	// Whole tiles: only when every tile lies inside both tables.
	const int64_t c0 = box.min.x / T, c1 = (int64_t(box.max.x) + T - 1) / T;
	// c1 and r1 are exclusive and round up, so a partly covered last tile counts as a whole one.
	const int64_t r0 = box.min.y / T, r1 = (int64_t(box.max.y) + T - 1) / T;
	// Offset from source tile to target tile. With T = 64, a box from x = 64 to 192 copied to x =
	// 0 has c0 = 1, c1 = 3 and dc = -1, so tile columns 1 and 2 land on 0 and 1.
	const int64_t dc = position.x / T - c0, dr = position.y / T - r0;
	if (c0 < 0 || r0 < 0 || c1 > from.m_tilesX || r1 > from.m_tilesY || c0 + dc < 0 || r0 + dr < 0 ||
		c1 + dc > m_tilesX || r1 + dr > m_tilesY)
		return Grid::CopyRect(source, box, position);
	for (int64_t r = r0; r < r1; ++r)
		for (int64_t c = c0; c < c1; ++c)
			CopyTile(*this, size_t(c + dc) + size_t(r + dr) * size_t(m_tilesX), from,
					 size_t(c) + size_t(r) * size_t(from.m_tilesX));
}

namespace {
// The tiles of a box (cells, max exclusive): inclusive tile ranges.
template <int T>
bool TileRange(const Box& box, int32_t tilesX, int32_t tilesY, int64_t& c0, int64_t& c1, int64_t& r0, int64_t& r1)
{
	c0 = std::max<int64_t>(box.min.x / T, 0);
	// The last cell inside the box is max - 1: with T = 64, max 128 gives tile 1, not 2. Widening
	// first keeps the subtraction from overflowing.
	c1 = std::min<int64_t>((int64_t(box.max.x) - 1) / T, tilesX - 1);
	r0 = std::max<int64_t>(box.min.y / T, 0);
	r1 = std::min<int64_t>((int64_t(box.max.y) - 1) / T, tilesY - 1);
	return c0 <= c1 && r0 <= r1;
}
} // namespace

// Works on storage only: cell values and the hash stay the same. Cells past the grid's edge count
// as well, so an edge tile whose outside cells differ from its inside ones keeps its block.
template <int T, int B>
void HierarchicalGrid<T, B>::Compact(const Box& box)
{
	int64_t c0, c1, r0, r1;
	if (!m_tiles || !TileRange<T>(box, m_tilesX, m_tilesY, c0, c1, r0, r1))
		return;
	char* base = ObjectPoolBase();
	for (int64_t r = r0; r <= r1; ++r) {
		for (int64_t c = c0; c <= c1; ++c) {
			const size_t i = size_t(c) + size_t(r) * size_t(m_tilesX);
			if (!IsBlock(m_tiles[i]))
				continue;
			const uint32_t* block = BlockOf(m_tiles[i], base);
			const uint32_t first = block[0];
			// A 32-bit value with the top bit set can't be an entry. In narrower kinds the word
			// holds several cells, so it must be one cell value repeated: for B = 8, 0x05050505
			// passes and 0x05050506 doesn't.
			const bool storable = B == 32 ? int32_t(first) >= 0 : first == Base::Pattern(first);
			if (!storable || !std::all_of(block + 1, block + kBlockWords, [first](uint32_t w) { return w == first; }))
				continue;
			// The block must be released while the entry still points at it; first was copied out
			// beforehand.
			ReleaseBlock(i);
			m_tiles[i] = int32_t(first & Base::kCellMask);
		}
	}
}

template <int T, int B>
void HierarchicalGrid<T, B>::Expand(const Box& box)
{
	int64_t c0, c1, r0, r1;
	if (!m_tiles || !TileRange<T>(box, m_tilesX, m_tilesY, c0, c1, r0, r1))
		return;
	// A tile whose block cannot be had stays uniform: its cells are kept.
	for (int64_t r = r0; r <= r1; ++r)
		for (int64_t c = c0; c <= c1; ++c)
			if (m_tiles[size_t(c) + size_t(r) * size_t(m_tilesX)] >= 0)
				MakeBlock(size_t(c) + size_t(r) * size_t(m_tilesX));
}

// Compact and Expand leave the result unchanged. m_default isn't hashed, but cells of edge tiles
// outside the grid are, so two grids that agree on all inside cells can still hash differently.
template <int T, int B>
uint64_t HierarchicalGrid<T, B>::GetHash() const
{
	HashXXH64 hash;
	const uint32_t header[4] = {uint32_t(m_width), uint32_t(m_height), uint32_t(T), uint32_t(B)};
	hash.UpdateValue(header);
	if (!m_tiles)
		return hash.Digest();
	// A uniform tile hashes as the block it would have.
	uint32_t uniform[kBlockWords];
	uint32_t uniformValue = 0;
	bool haveUniform = false;
	char* base = ObjectPoolBase();
	for (size_t i = 0, n = TileCount(); i < n; ++i) {
		const int32_t e = m_tiles[i];
		if (IsBlock(e)) {
			hash.Update(BlockOf(e, base), kBlockBytes);
			continue;
		}
		// The expanded block is kept between tiles, so a run of tiles with the same value fills it
		// once. haveUniform covers the first tile, whose value may be 0 while the buffer is still
		// unset.
		if (!haveUniform || uniformValue != UniformValue(e)) {
			uniformValue = UniformValue(e);
			std::fill_n(uniform, kBlockWords, Base::Pattern(uniformValue));
			haveUniform = true;
		}
		hash.Update(uniform, kBlockBytes);
	}
	return hash.Digest();
}

// Compares whole words, so edge tiles are tested with their cells outside the grid. A grid without
// tiles matches any value.
template <int T, int B>
bool HierarchicalGrid<T, B>::IsFilledWith(uint32_t value) const
{
	if (!m_tiles)
		return true;
	const uint32_t v = value & Base::kCellMask;
	const uint32_t pattern = Base::Pattern(v);
	char* base = ObjectPoolBase();
	for (size_t i = 0, n = TileCount(); i < n; ++i) {
		const int32_t e = m_tiles[i];
		if (!IsBlock(e)) {
			if (UniformValue(e) != v)
				return false;
			continue;
		}
		const uint32_t* block = BlockOf(e, base);
		if (!std::all_of(block, block + kBlockWords, [pattern](uint32_t w) { return w == pattern; }))
			return false;
	}
	return true;
}

// Bytes of the table plus the blocks. A 128 x 128 grid with T = 64 and B = 1 has 4 tiles, and with
// one block of 128 words it takes 4 * (4 + 128) = 528.
template <int T, int B>
int64_t HierarchicalGrid<T, B>::GetDataSize() const
{
	int64_t blocks = 0;
	if (m_tiles)
		blocks = std::count_if(m_tiles, m_tiles + TileCount(), IsBlock);
	return 4 * (int64_t(m_tilesX) * m_tilesY + blocks * kBlockWords);
}

// Writes the header, then the tile entries, then the blocks in tile order. Pool offsets mean
// nothing to a later reader, so an entry says just that a block follows. Returns null on success,
// else the stream's error.
template <int T, int B>
const char* HierarchicalGrid<T, B>::Persist(PersistWriteStream& stream)
{
	const uint32_t header[6] = {uint32_t(m_width), uint32_t(m_height), m_default,
								uint32_t(m_tilesX), uint32_t(m_tilesY), uint32_t(T)};
	if (const char* error = stream.Write(header))
		return error;
	if (!m_tiles)
		return nullptr;
	// Entries as stored: -1 for a block, a failed tile as uniform 0.
	const size_t n = TileCount();
	int32_t entries[1024];
	for (size_t i = 0; i < n; i += std::size(entries)) {
		const size_t count = std::min(n - i, std::size(entries));
		for (size_t k = 0; k < count; ++k)
			entries[k] = IsBlock(m_tiles[i + k]) ? -1 : int32_t(UniformValue(m_tiles[i + k]));
		if (const char* error = stream.WriteBytes(entries, count * 4))
			return error;
	}
	char* base = ObjectPoolBase();
	for (size_t i = 0; i < n; ++i)
		if (IsBlock(m_tiles[i]))
			if (const char* error = stream.WriteBytes(BlockOf(m_tiles[i], base), kBlockBytes))
				return error;
	return nullptr;
}

// Until ReleaseAll, any error returns with the grid unchanged. After it, the grid has its new
// size, and tiles whose block wasn't read in stay failed.
template <int T, int B>
const char* HierarchicalGrid<T, B>::Persist(PersistReadStream& stream)
{
	int32_t header[6] = {};
	for (int32_t& field : header)
		if (const char* error = stream.Read(field))
			return error;
	const int32_t width = header[0], height = header[1];
	// header[5], the tile size, is fixed by the kind.
	if (width < 0 || height < 0 || header[3] != TilesFor(width, T) || header[4] != TilesFor(height, T))
		return kInvalidFormat;
	// Checked against the bytes left before allocating, so a bad header can't ask for a table
	// larger than its stream.
	const uint64_t count = uint64_t(header[3]) * uint64_t(header[4]);
	if (count * 4 > stream.Remaining())
		return kInvalidFormat;
	int32_t* tiles = nullptr;
	if (count) {
		tiles = static_cast<int32_t*>(AllocGridStorage(count * 4, 16));
		if (!tiles)
			return kAllocationError;
		if (const char* error = stream.ReadBytes(tiles, size_t(count) * 4)) {
			FreeGridStorage(tiles);
			return error;
		}
	}
	// Any negative entry counts as a block, not just -1.
	const uint64_t blocks = uint64_t(std::count_if(tiles, tiles + count, [](int32_t e) { return e < 0; }));
	if (blocks * kBlockBytes > stream.Remaining()) {
		FreeGridStorage(tiles);
		return kInvalidFormat;
	}

	ReleaseAll();
	m_width = width;
	m_height = height;
	m_default = uint32_t(header[2]);
	m_tilesX = header[3];
	m_tilesY = header[4];
	m_tiles = tiles;
	// Uniform values keep their low B bits. Tiles with blocks stay failed
	// until their block is read, so a stream that ends early leaves no entry
	// pointing nowhere.
	for (size_t i = 0; i < count; ++i)
		m_tiles[i] = m_tiles[i] >= 0 ? int32_t(uint32_t(m_tiles[i]) & Base::kCellMask) : kFailedTile;
	// Every block is read, even one the pool cannot hold, so the stream stays
	// in step.
	const char* result = nullptr;
	for (size_t i = 0; i < count; ++i) {
		if (m_tiles[i] != kFailedTile)
			continue;
		uint32_t scratch[kBlockWords];
		uint32_t* block = MakeBlock(i); // zeros
		if (!block) {
			block = scratch;
			result = kAllocationError;
		}
		if (const char* error = stream.ReadBytes(block, kBlockBytes))
			return error;
	}
	return result;
}

// A word holds 32 rows of one column, so a mixed tile is scanned a word at a time.
template <int T, int B>
uint32_t HierarchicalGrid<T, B>::ScanColumnRun(int32_t column, int32_t& row, int32_t end) const
	requires(B == 1)
{
	if (end < 0 || end > m_height)
		end = m_height;
	const uint32_t value = GetValue(column, row);
	const int lx = column % T;
	for (int32_t y = row; y < end;) {
		const int32_t e = m_tiles[TileIndex(column, y)];
		const int32_t tileEnd = std::min(end, (y / T + 1) * T);
		if (!IsBlock(e)) {
			if (UniformValue(e) != value) {
				row = y;
				return value;
			}
			y = tileEnd;
			continue;
		}
		const uint32_t* block = BlockOf(e);
		while (y < tileEnd) {
			// The rest of the word from y on, as bits that differ from the run.
			const int ly = y % T, shift = ly % K;
			uint32_t diff = block[WordOf(lx, ly)] >> shift;
			// For a run of ones the bits are inverted. The shift brought zeros in at the top,
			// which would then look like differing rows, so the mask keeps the K - shift real
			// bits: 27 of them at shift 5.
			if (value)
				diff = ~diff & (shift ? (1u << (K - shift)) - 1 : ~0u);
			if (diff) {
				// The lowest set bit is the first differing row: from y = 37, bit 3 means row 40.
				// The word may reach past end, hence the clamp on the next line.
				const int32_t at = y + std::countr_zero(diff);
				row = std::min(at, end);
				return value;
			}
			y += K - shift;
		}
		y = std::max(y, tileEnd);
	}
	row = end;
	return value;
}

// Neighbours in a row lie in different words at the same bit, so a mixed tile is tested cell by
// cell, unlike in ScanColumnRun.
template <int T, int B>
uint32_t HierarchicalGrid<T, B>::GetRowRun(int32_t& x, int32_t limit, int32_t row) const
	requires(B == 1)
{
	if (limit < 0 || limit > m_width)
		limit = m_width;
	const uint32_t value = GetValue(x, row);
	const int ly = row % T;
	for (int32_t at = x; at < limit;) {
		const int32_t e = m_tiles[TileIndex(at, row)];
		const int32_t tileEnd = std::min(limit, (at / T + 1) * T);
		if (!IsBlock(e)) {
			if (UniformValue(e) != value) {
				x = at;
				return value;
			}
			at = tileEnd;
			continue;
		}
		const uint32_t* block = BlockOf(e);
		for (; at < tileEnd; ++at)
			if ((block[WordOf(at % T, ly)] >> Shift(ly) & 1) != value) {
				x = at;
				return value;
			}
	}
	x = limit;
	return value;
}

template <int T, int B>
void HierarchicalGrid<T, B>::FillRow(int32_t x0, int32_t x1, int32_t y, uint32_t value)
	requires(B == 16)
{
	// std::clamp below needs its upper bound to be at least 0, which an empty grid wouldn't give.
	if (m_width <= 0 || m_height <= 0)
		return;
	x0 = std::clamp(x0, 0, m_width - 1);
	// Added in 64 bits so that x1 = INT32_MAX, meaning to the end of the row, doesn't wrap.
	const int32_t end = int32_t(std::min<int64_t>(int64_t(x1) + 1, m_width));
	y = std::clamp(y, 0, m_height - 1);
	const uint32_t v = value & Base::kCellMask;
	const int ly = y % T;
	const size_t row = WordOf(0, ly);
	const int shift = Shift(ly);
	// Two rows share each word. For y = 5 the shift is 16 and keep is 0x0000FFFF, so row 4 is left
	// alone.
	const uint32_t keep = ~(Base::kCellMask << shift);
	for (int32_t x = x0; x < end;) {
		const size_t i = TileIndex(x, y);
		const int32_t tileEnd = std::min(end, (x / T + 1) * T);
		const int32_t e = m_tiles[i];
		uint32_t* block = e == kFailedTile || (e >= 0 && uint32_t(e) == v) ? nullptr : MakeBlock(i);
		if (block)
			for (int32_t c = x; c < tileEnd; ++c) {
				uint32_t& word = block[row + size_t(c % T)];
				word = (word & keep) | v << shift;
			}
		x = tileEnd;
	}
}

// The member templates are defined here, so a new kind needs a line in this list, an extern line
// and a HierarchicalGridKind in the header, and a registration below.
template class HierarchicalGrid<16, 8>;
template class HierarchicalGrid<16, 16>;
template class HierarchicalGrid<16, 32>;
template class HierarchicalGrid<64, 1>;
template class HierarchicalGrid<64, 2>;
template class HierarchicalGrid<64, 8>;
template class HierarchicalGrid<64, 16>;
template class HierarchicalGrid<64, 32>;

namespace {
// Makes an empty grid without tiles, which Persist can then size and fill from a stream. Null when
// memory runs out.
template <class G>
IPersistent* MakeGrid()
{
	return new (std::nothrow) G;
}
// The constructor runs during static initialisation through the object declared with it, tying
// each PersistID to its factory.
struct RegisterHierarchicalGrids {
	RegisterHierarchicalGrids()
	{
		RegisterPersistentClass(HierarchicalGrid<16, 8>::PersistID, MakeGrid<HierarchicalGrid<16, 8>>);
		RegisterPersistentClass(HierarchicalGrid<16, 16>::PersistID, MakeGrid<HierarchicalGrid<16, 16>>);
		RegisterPersistentClass(HierarchicalGrid<16, 32>::PersistID, MakeGrid<HierarchicalGrid<16, 32>>);
		RegisterPersistentClass(HierarchicalGrid<64, 1>::PersistID, MakeGrid<HierarchicalGrid<64, 1>>);
		RegisterPersistentClass(HierarchicalGrid<64, 2>::PersistID, MakeGrid<HierarchicalGrid<64, 2>>);
		RegisterPersistentClass(HierarchicalGrid<64, 8>::PersistID, MakeGrid<HierarchicalGrid<64, 8>>);
		RegisterPersistentClass(HierarchicalGrid<64, 16>::PersistID, MakeGrid<HierarchicalGrid<64, 16>>);
		RegisterPersistentClass(HierarchicalGrid<64, 32>::PersistID, MakeGrid<HierarchicalGrid<64, 32>>);
	}
} s_registerHierarchicalGrids;
} // namespace

} // namespace MOR

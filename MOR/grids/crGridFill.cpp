// Flood fills of the three grid families. Bit and hierarchical grids share
// the scanline seed fill (seeds of x1, x2, y, dy: cells x1..x2-1 of row y,
// reached from row y - dy); hierarchical grids switch whole uniform tiles at
// once. Compute grids use a span fill with packed coordinates. The work stack
// is the caller's, so repeated fills reuse its memory.
#include "MOR/grids/crBitGrid.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"

#include <algorithm>
#include <climits>

namespace MOR {

namespace {
// A reservation, not a limit: huge grids start smaller and grow.
constexpr size_t kMaxReserve = size_t(1) << 20;

int32_t Saturate(int64_t count)
{
	return int32_t(std::min<int64_t>(count, INT32_MAX));
}

// The bounds of the changed cells, max exclusive.
struct FillBounds {
	int32_t minx, miny, maxx, maxy;

	void Cover(int32_t x0, int32_t x1, int32_t y0, int32_t y1)
	{
		minx = std::min(minx, x0);
		maxx = std::max(maxx, x1);
		miny = std::min(miny, y0);
		maxy = std::max(maxy, y1);
	}
	Box ToBox() const { return Box{{minx, miny, nInvalidZ}, {maxx, maxy, nInvalidZ}}; }
};

void Push(std::vector<int32_t>& stack, int32_t x1, int32_t x2, int32_t y, int32_t dy)
{
	stack.insert(stack.end(), {x1, x2, y, dy});
}
} // namespace

template <int B>
int32_t BitGrid<B>::FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack, Box* box)
{
	if (!this->IsInside(x, y))
		return 0;
	const uint32_t mask = Base::kCellMask;
	const uint32_t newValue = value & mask;
	const uint32_t old = BitGrid::GetValue(x, y);
	if (old == newValue)
		return 0;
	stack.clear();
	stack.reserve(std::min(size_t(m_height) * 8, kMaxReserve));
	FillBounds bounds{x, y, x + 1, y + 1};
	int64_t count = 0;
	const int32_t w = m_width, h = m_height;
	Push(stack, x, x + 1, y, 0);
	while (!stack.empty()) {
		const int32_t dy = stack.back(), sy = stack.end()[-2], x2 = stack.end()[-3], x1 = stack.end()[-4];
		stack.resize(stack.size() - 4);
		uint32_t* row = m_data + size_t(sy / K) * size_t(w);
		const int shift = Shift(sy);
		const auto holdsOld = [&](int32_t i) { return ((row[i] >> shift) & mask) == old; };
		const auto set = [&](int32_t i) { row[i] = (row[i] & ~(mask << shift)) | newValue << shift; };
		for (int32_t i = x1; i < x2; ++i) {
			if (!holdsOld(i))
				continue;
			int32_t left = i;
			if (i == x1) {
				while (left > 0 && holdsOld(left - 1))
					set(--left);
				if (left < x1 - 1 && dy != 0)
					Push(stack, left, x1 - 1, sy - dy, -dy);
			}
			while (i < w && holdsOld(i))
				set(i++);
			const int32_t right = i;
			if (dy >= 0 && sy + 1 < h)
				Push(stack, left, right, sy + 1, 1);
			if (dy <= 0 && sy > 0)
				Push(stack, left, right, sy - 1, -1);
			if (x2 + 1 < right && dy != 0)
				Push(stack, x2 + 1, right, sy - dy, -dy);
			count += right - left;
			bounds.Cover(left, right, sy, sy + 1);
		}
	}
	if (box)
		*box = bounds.ToBox();
	return Saturate(count);
}

template int32_t BitGrid<1>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t BitGrid<2>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t BitGrid<4>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t BitGrid<8>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t BitGrid<16>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t BitGrid<32>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);

namespace {
// The seed fill over tiles. A scan that meets a uniform tile holding the old
// value switches it, and the old-valued uniform tiles beside it in its tile
// row, to the new value at once; the switched run then seeds the row above
// and below it and, per side, one column seed (tag kColumn) that examines the
// neighbouring tile's cells along the run's edge. A scan treats a switched run
// as done, so every cell changes once and the count stays exact. Uniform
// tiles of another value and failed tiles stop a scan like cells that do not
// hold the old value.
template <int T, int B>
class TileFill {
	using G = HierarchicalGrid<T, B>;
	static constexpr int32_t kColumn = 2;

public:
	TileFill(G& grid, uint32_t old, uint32_t value, std::vector<int32_t>& stack, int32_t x, int32_t y)
		: m_bounds{x, y, x + 1, y + 1}, m_grid(grid), m_base(ObjectPoolBase()), m_old(old), m_new(value),
		  m_stack(stack)
	{
	}

	void Run(int32_t x, int32_t y)
	{
		Push(m_stack, x, x + 1, y, 0);
		while (!m_stack.empty()) {
			const int32_t d = m_stack.back(), c = m_stack.end()[-2], b = m_stack.end()[-3], a = m_stack.end()[-4];
			m_stack.resize(m_stack.size() - 4);
			if (d == kColumn)
				ScanColumn(a, b, c);
			else
				ScanRow(a, b, c, d);
		}
	}

	int64_t m_count = 0;
	FillBounds m_bounds;

private:
	int32_t& Entry(int32_t tx, int32_t ty) { return m_grid.m_tiles[size_t(tx) + size_t(ty) * size_t(m_grid.m_tilesX)]; }
	bool IsUniformOld(int32_t e) const { return e >= 0 && uint32_t(e) == m_old; }

	// Switches the run of old-valued uniform tiles through (tx, ty); false
	// when the tile cannot take the new value (no block for it).
	bool SwitchRun(int32_t tx, int32_t ty)
	{
		const size_t row = size_t(ty) * size_t(m_grid.m_tilesX);
		if (!m_grid.SetTileUniform(row + size_t(tx), m_new))
			return false;
		int32_t a = tx, b = tx;
		while (a > 0 && IsUniformOld(m_grid.m_tiles[row + size_t(a - 1)]) &&
			   m_grid.SetTileUniform(row + size_t(a - 1), m_new))
			--a;
		while (b + 1 < m_grid.m_tilesX && IsUniformOld(m_grid.m_tiles[row + size_t(b + 1)]) &&
			   m_grid.SetTileUniform(row + size_t(b + 1), m_new))
			++b;
		const int32_t w = m_grid.m_width, h = m_grid.m_height;
		const int32_t x0 = a * T, x1 = int32_t(std::min<int64_t>(int64_t(b + 1) * T, w));
		const int32_t y0 = ty * T, y1 = int32_t(std::min<int64_t>(int64_t(y0) + T, h));
		m_count += int64_t(x1 - x0) * (y1 - y0);
		m_bounds.Cover(x0, x1, y0, y1);
		if (y0 > 0)
			Push(m_stack, x0, x1, y0 - 1, -1);
		if (y1 < h)
			Push(m_stack, x0, x1, y1, 1);
		if (x0 > 0)
			Push(m_stack, x0 - 1, y0, y1, kColumn);
		if (x1 < w)
			Push(m_stack, x1, y0, y1, kColumn);
		return true;
	}

	// Cells x1..x2-1 of row y, reached from row y - dy (dy 0: a start or
	// side seed).
	void ScanRow(int32_t x1, int32_t x2, int32_t y, int32_t dy)
	{
		constexpr uint32_t mask = BitGridBase<B>::kCellMask;
		const int32_t ty = y / T, ly = y % T;
		const size_t wordRow = G::WordOf(0, ly);
		const int shift = G::Shift(ly);
		const auto holdsOld = [&](const uint32_t* block, int32_t x) {
			return ((block[wordRow + size_t(x % T)] >> shift) & mask) == m_old;
		};
		const auto set = [&](uint32_t* block, int32_t x) {
			uint32_t& word = block[wordRow + size_t(x % T)];
			word = (word & ~(mask << shift)) | m_new << shift;
		};
		// The block of the cell at x, or null after handling a uniform tile.
		const auto blockAt = [&](int32_t x) -> uint32_t* {
			const int32_t e = Entry(x / T, ty);
			if (G::IsBlock(e))
				return G::BlockOf(e, m_base);
			if (IsUniformOld(e))
				SwitchRun(x / T, ty);
			return nullptr;
		};

		const int32_t w = m_grid.m_width, h = m_grid.m_height;
		int32_t i = x1;
		while (i < x2) {
			uint32_t* block = blockAt(i);
			if (!block) {
				i = int32_t(std::min<int64_t>(int64_t(i / T + 1) * T, x2));
				continue;
			}
			if (!holdsOld(block, i)) {
				++i;
				continue;
			}
			int32_t left = i;
			if (i == x1) {
				while (left > 0) {
					uint32_t* b = blockAt(left - 1);
					if (!b || !holdsOld(b, left - 1))
						break;
					set(b, --left);
				}
			}
			int32_t right = i;
			while (right < w) {
				uint32_t* b = blockAt(right);
				if (!b || !holdsOld(b, right))
					break;
				set(b, right++);
			}
			m_count += right - left;
			m_bounds.Cover(left, right, y, y + 1);
			if (dy >= 0 && y + 1 < h)
				Push(m_stack, left, right, y + 1, 1);
			if (dy <= 0 && y > 0)
				Push(m_stack, left, right, y - 1, -1);
			if (dy != 0) {
				// The parent row beyond the segment this seed came with.
				if (left < x1)
					Push(m_stack, left, x1, y - dy, -dy);
				if (x2 < right)
					Push(m_stack, x2, right, y - dy, -dy);
			}
			i = right + 1;
		}
	}

	// Cells (x, y0..y1-1), all in one tile, beside a switched run.
	void ScanColumn(int32_t x, int32_t y0, int32_t y1)
	{
		const int32_t e = Entry(x / T, y0 / T);
		if (!G::IsBlock(e)) {
			if (IsUniformOld(e))
				SwitchRun(x / T, y0 / T);
			return;
		}
		const uint32_t* block = G::BlockOf(e, m_base);
		for (int32_t y = y0; y < y1; ++y) {
			const int ly = y % T;
			if (((block[G::WordOf(x % T, ly)] >> G::Shift(ly)) & BitGridBase<B>::kCellMask) == m_old)
				ScanRow(x, x + 1, y, 0);
		}
	}

	G& m_grid;
	char* m_base;
	uint32_t m_old, m_new;
	std::vector<int32_t>& m_stack;
};
} // namespace

template <int T, int B>
int32_t HierarchicalGrid<T, B>::FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack,
										  Box* box)
{
	if (!this->IsInside(x, y) || m_tiles[TileIndex(x, y)] == kFailedTile)
		return 0;
	const uint32_t newValue = value & Base::kCellMask;
	const uint32_t old = HierarchicalGrid::GetValue(x, y);
	if (old == newValue)
		return 0;
	stack.clear();
	stack.reserve(std::min(size_t(m_height) * 8, kMaxReserve));
	TileFill<T, B> fill(*this, old, newValue, stack, x, y);
	fill.Run(x, y);
	if (box)
		*box = fill.m_bounds.ToBox();
	return Saturate(fill.m_count);
}

template int32_t HierarchicalGrid<16, 8>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<16, 16>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<16, 32>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<64, 1>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<64, 2>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<64, 8>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<64, 16>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);
template int32_t HierarchicalGrid<64, 32>::FloodFill(int32_t, int32_t, uint32_t, std::vector<int32_t>&, Box*);

template <class T>
int32_t FloodFillCells(T* cells, int32_t width, int32_t height, int32_t x, int32_t y, T value,
					   std::vector<int32_t>& stack, Box* box)
{
	// Seeds pack x in the low 16 bits and y in the high 16 of an int32.
	if (width > 65536 || height > 32768 || x < 0 || y < 0 || x >= width || y >= height)
		return 0;
	const T old = cells[size_t(x) + size_t(y) * size_t(width)];
	if (old == value)
		return 0;
	stack.clear();
	stack.reserve(2 * size_t(width + height));
	stack.push_back(int32_t(uint32_t(x) | uint32_t(y) << 16));
	bool boxEmpty = box && box->min == box->max;
	int64_t count = 0;
	while (!stack.empty()) {
		const uint32_t seed = uint32_t(stack.back());
		stack.pop_back();
		const int32_t px = int32_t(seed & 0xFFFF), py = int32_t(seed >> 16);
		T* row = cells + size_t(py) * size_t(width);
		T* above = py > 0 ? row - width : nullptr;
		T* below = py < height - 1 ? row + width : nullptr;
		int32_t start = px + 1; // the seed was filled since it was pushed
		if (row[px] == old) {
			start = px;
			while (start > 0 && row[start - 1] == old)
				--start;
		}
		bool openAbove = false, openBelow = false;
		int32_t j = start;
		for (; j < width && row[j] == old; ++j) {
			row[j] = value;
			if (above) {
				if (above[j] != old)
					openAbove = false;
				else if (!openAbove) {
					stack.push_back(int32_t(uint32_t(j) | uint32_t(py - 1) << 16));
					openAbove = true;
				}
			}
			if (below) {
				if (below[j] != old)
					openBelow = false;
				else if (!openBelow) {
					stack.push_back(int32_t(uint32_t(j) | uint32_t(py + 1) << 16));
					openBelow = true;
				}
			}
		}
		count += j - start;
		if (j == start || !box)
			continue;
		if (boxEmpty) {
			*box = Box{{start, py, nInvalidZ}, {j, py + 1, nInvalidZ}};
			boxEmpty = false;
		} else {
			box->min.x = std::min(box->min.x, start);
			box->min.y = std::min(box->min.y, py);
			box->max.x = std::max(box->max.x, j);
			box->max.y = std::max(box->max.y, py + 1);
		}
	}
	return Saturate(count);
}

template int32_t FloodFillCells(uint8*, int32_t, int32_t, int32_t, int32_t, uint8, std::vector<int32_t>&, Box*);
template int32_t FloodFillCells(uint16*, int32_t, int32_t, int32_t, int32_t, uint16, std::vector<int32_t>&, Box*);
template int32_t FloodFillCells(float*, int32_t, int32_t, int32_t, int32_t, float, std::vector<int32_t>&, Box*);

} // namespace MOR

// Shared fixtures of the grid tests: grids of any kind by PID, their cells
// as a flat list, and random contents with runs of equal cells (so that
// hierarchical tiles come out both uniform and mixed).
#pragma once
#include "fuzz/crGridExercise.h"
#include "tests/MOR/math/mathPrint.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace gridtest {

using GridPtr = std::unique_ptr<MOR::Grid>;

// An empty grid of the kind, made by its registered factory.
inline GridPtr Make(uint32_t pid)
{
	MOR::CreateObjectPool();
	return GridPtr(static_cast<MOR::Grid*>(MOR::FindPersistentClass(pid)()));
}

inline std::string Name(uint32_t pid)
{
	return std::string(reinterpret_cast<const char*>(&pid), 4);
}

inline uint32_t CellMask(const MOR::Grid& grid)
{
	return grid.GetBits() == 32 ? 0xFFFFFFFFu : (1u << grid.GetBits()) - 1;
}

// Every cell, row by row.
inline std::vector<uint32_t> Cells(const MOR::Grid& grid)
{
	std::vector<uint32_t> cells;
	for (int32_t y = 0; y < grid.m_height; ++y)
		for (int32_t x = 0; x < grid.m_width; ++x)
			cells.push_back(grid.GetValue(x, y));
	return cells;
}

// Values below `values`, in rectangles of random size, so that wide areas
// stay equal; one rectangle in four, a small one, is noise.
inline void Randomize(MOR::Grid& grid, std::mt19937& rng, uint32_t values)
{
	const int32_t w = grid.m_width, h = grid.m_height;
	for (int n = 0; n < 10; ++n) {
		const bool noise = n % 4 == 3;
		const uint32_t rw = uint32_t(noise ? std::max(1, w / 4) : w), rh = uint32_t(noise ? std::max(1, h / 4) : h);
		const int32_t x0 = int32_t(rng() % uint32_t(w)), y0 = int32_t(rng() % uint32_t(h));
		const int32_t x1 = std::min(w, x0 + 1 + int32_t(rng() % rw)), y1 = std::min(h, y0 + 1 + int32_t(rng() % rh));
		const uint32_t v = rng() % values;
		for (int32_t y = y0; y < y1; ++y)
			for (int32_t x = x0; x < x1; ++x)
				grid.SetValue(x, y, noise ? rng() % values : v);
	}
}

} // namespace gridtest

// Compute grids: one cell of type T per grid cell, row by row (cell (x, y) is
// element x + y * m_width), for T = uint8, uint16 and float. Terrain heights
// and types, masks and every grid that map generation computes on.
//
// Values at the interface: the integer kinds store the low 8 or 16 bits;
// the float kind stores the u32 value converted to the nearest float and
// reads a cell back truncated toward zero to 64 bits, low 32 bits returned
// (-2.7 reads 0xFFFFFFFE; NaN and floats beyond the 64-bit range read 0).
//
// A grid may borrow its cells (m_borrowed): it never releases them, and any
// operation that allocates new cells drops them and owns its own from then on.
#pragma once
#include <type_traits>

#include "MOR/grids/crGrid.h"

namespace MOR {

template <class T>
struct ComputeGridKind;
template <>
struct ComputeGridKind<uint8> {
	static constexpr uint32_t kPID = GridPID("CGU8");
	static constexpr uint32_t kHashType = 'U';
};
template <>
struct ComputeGridKind<uint16> {
	static constexpr uint32_t kPID = GridPID("CGUA");
	static constexpr uint32_t kHashType = 'U';
};
template <>
struct ComputeGridKind<float> {
	static constexpr uint32_t kPID = GridPID("CGFB");
	static constexpr uint32_t kHashType = 'F';
};

template <class T>
class ComputeGrid final : public Grid {
public:
	static constexpr uint32_t PersistID = ComputeGridKind<T>::kPID;

	T* m_data = nullptr;
	bool m_borrowed = false;

	ComputeGrid() = default;
	ComputeGrid(const ComputeGrid&) = delete;
	ComputeGrid& operator=(const ComputeGrid&) = delete;
	~ComputeGrid() override;

	const char* Persist(PersistWriteStream& stream) override;
	const char* Persist(PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	void Free() override;
	// A new size gets cells of zero, so that unfilled grids hash alike.
	void Resize(int32_t width, int32_t height) override;
	// The same without the zeros, for a caller that writes every cell.
	void Resize(int32_t width, int32_t height, bool zero);
	// Fill and Init leave m_default alone.
	void Fill(uint32_t value) override;
	void Init(int32_t width, int32_t height, uint32_t value) override;
	void CopyFrom(const Grid& source) override;
	Grid* Clone() const override;
	int32_t GetBits() const override { return int32_t(sizeof(T) * 8); }
	uint32_t GetValue(int32_t x, int32_t y) const override { return ToValue(m_data[Index(x, y)]); }
	void SetValue(int32_t x, int32_t y, uint32_t value) override { m_data[Index(x, y)] = FromValue(value); }
	// Grids wider than 65536 or taller than 32768 cells are not filled (0).
	int32_t FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack, Box* box) override;
	void CopyRect(const Grid& source, Box box, Point position) override;
	uint64_t GetHash() const override;
	bool IsFilledWith(uint32_t value) const override;
	int64_t GetDataSize() const override { return CellCount() * int64_t(sizeof(T)); }
	void* GetData() override { return m_data; }

	// The cell type's conversions of interface values.
	static T FromValue(uint32_t value) { return T(value); }
	static uint32_t ToValue(T cell)
	{
		if constexpr (std::is_same_v<T, float>) {
			// Truncation to 64 bits; what does not convert (NaN, beyond the
			// range) gives the smallest 64-bit integer, whose low half is 0.
			if (!(cell >= -0x1p63f && cell < 0x1p63f))
				return 0;
			return uint32_t(uint64_t(int64_t(cell)));
		} else {
			return cell;
		}
	}

	size_t Index(int32_t x, int32_t y) const { return size_t(x) + size_t(y) * size_t(m_width); }
	int64_t CellCount() const { return int64_t(m_width) * m_height; }
	// Every cell set to the cell value itself (no conversion).
	void FillCells(T cell);

	// The bilinear sample at a fractional position, 0 <= x < m_width and
	// 0 <= y < m_height; the last column and row sample themselves.
	float SampleBilinear(float x, float y) const
		requires std::is_same_v<T, float>;

	// Whole-grid processing (crGridProcess.cpp). The grid called is the
	// source; the destination's kind and size are set by the caller.
	// Smallest and largest cell (0, 0 without cells; float NaNs are skipped).
	void GetMinMax(T& min, T& max) const;
	// The cells remapped linearly from their own range to newMin..newMax;
	// destination may be this grid.
	void Normalize(ComputeGrid& destination, T newMin, T newMax) const;
	// Mode 0 copies the top-left overlap, 1 also repeats the last column and
	// row into the uncovered cells, 2 copies the centred overlap.
	void Extend(ComputeGrid& destination, int32_t mode) const;
	// Resampled to the destination's size: interpolated (2x kernels when the
	// sizes allow, else bilinear) or nearest; bNormalize keeps the source's
	// range exactly.
	void Resample(ComputeGrid& destination, bool bInterpolate, bool bNormalize) const;
	// nDegree rounds of halving and doubling into destination (another grid
	// of this size); bFast (power-of-two sizes) halves as a pyramid.
	void Smooth(ComputeGrid& destination, int32_t nDegree, bool bFast, bool bNormalize) const;

private:
	// Storage for the current size; on failure the grid is left 0 x 0.
	void Allocate(bool zero);
	void Release();
};

// The float fill works in blocks of four cells (crComputeGrid.cpp).
template <>
void ComputeGrid<float>::FillCells(float cell);

extern template class ComputeGrid<uint8>;
extern template class ComputeGrid<uint16>;
extern template class ComputeGrid<float>;

// The span fill of compute grids over a bare row-major array (the terrain's
// hole filling calls the 8-bit one directly): the start cell must lie inside;
// a box whose min equals its max on every axis counts as empty.
template <class T>
int32_t FloodFillCells(T* cells, int32_t width, int32_t height, int32_t x, int32_t y, T value,
					   std::vector<int32_t>& stack, Box* box);

} // namespace MOR

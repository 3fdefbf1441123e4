// Bit grids: cells of B = 1, 2, 4, 8, 16 or 32 bits packed into 32-bit
// words, for masks and small codes over whole maps.
//
// Packing: K = 32 / B vertically adjacent cells of one column share a word.
// Cell (x, y) lies in word x + (y / K) * m_width at bit (y % K) * B, so the
// first m_width words hold rows 0..K-1 of every column, the next m_width
// words rows K..2K-1, and so on: m_width * ceil(m_height / K) words. When
// m_height is not a multiple of K the last word of each column has spare
// cells past the last row; Fill and Init define them, SetValue never writes
// them, and the hash and IsFilledWith see them.
#pragma once
#include "MOR/grids/crGrid.h"

namespace MOR {

// What the two packed families (BitGrid, HierarchicalGrid) share for one
// cell width.
template <int B>
class BitGridBase : public Grid {
	static_assert(B == 1 || B == 2 || B == 4 || B == 8 || B == 16 || B == 32);

public:
	static constexpr int kCellsPerWord = 32 / B;
	static constexpr uint32_t kCellMask = B == 32 ? 0xFFFFFFFFu : (1u << B) - 1;

	// The value's low B bits repeated through a word.
	static constexpr uint32_t Pattern(uint32_t value) { return (value & kCellMask) * (0xFFFFFFFFu / kCellMask); }

	int32_t GetBits() const override { return B; }
};

template <int B>
struct BitGridKind;
template <>
struct BitGridKind<1> {
	static constexpr uint32_t kPID = GridPID("BGR1");
};
template <>
struct BitGridKind<2> {
	static constexpr uint32_t kPID = GridPID("BGR2");
};
template <>
struct BitGridKind<4> {
	static constexpr uint32_t kPID = GridPID("BGR4");
};
template <>
struct BitGridKind<8> {
	static constexpr uint32_t kPID = GridPID("BGR8");
};
template <>
struct BitGridKind<16> {
	static constexpr uint32_t kPID = GridPID("BGRA");
};
template <>
struct BitGridKind<32> {
	static constexpr uint32_t kPID = GridPID("BGRB");
};

template <int B>
class BitGrid : public BitGridBase<B> {
	using Base = BitGridBase<B>;

public:
	static constexpr uint32_t PersistID = BitGridKind<B>::kPID;
	static constexpr int K = Base::kCellsPerWord;
	using Base::m_default;
	using Base::m_height;
	using Base::m_width;

	uint32_t* m_data = nullptr; // null when the grid has no words

	BitGrid() = default;
	BitGrid(const BitGrid&) = delete;
	BitGrid& operator=(const BitGrid&) = delete;
	~BitGrid() override { Free(); }

	const char* Persist(PersistWriteStream& stream) override;
	const char* Persist(PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	void Free() override;
	// A new size gets words of zeros.
	void Resize(int32_t width, int32_t height) override;
	// Fill and Init set m_default too.
	void Fill(uint32_t value) override;
	void Init(int32_t width, int32_t height, uint32_t value) override;
	void CopyFrom(const Grid& source) override;
	Grid* Clone() const override;
	uint32_t GetValue(int32_t x, int32_t y) const override
	{
		return (m_data[WordIndex(x, y)] >> Shift(y)) & Base::kCellMask;
	}
	void SetValue(int32_t x, int32_t y, uint32_t value) override
	{
		uint32_t& word = m_data[WordIndex(x, y)];
		word = (word & ~(Base::kCellMask << Shift(y))) | (value & Base::kCellMask) << Shift(y);
	}
	int32_t FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack, Box* box) override;
	void CopyRect(const Grid& source, Box box, Point position) override;
	uint64_t GetHash() const override;
	bool IsFilledWith(uint32_t value) const override;
	int64_t GetDataSize() const override { return WordCount() * 4; }
	void* GetData() override { return m_data; }

	size_t WordIndex(int32_t x, int32_t y) const { return size_t(x) + size_t(y / K) * size_t(m_width); }
	static int Shift(int32_t y) { return (y % K) * B; }
	int64_t WordCount() const { return int64_t(m_width) * ((int64_t(m_height) + K - 1) / K); }
};

extern template class BitGrid<1>;
extern template class BitGrid<2>;
extern template class BitGrid<4>;
extern template class BitGrid<8>;
extern template class BitGrid<16>;
extern template class BitGrid<32>;

} // namespace MOR

/*
 * Implements grids of uint8, uint16 or float cells stored row by row, in storage the grid owns or
 * borrows. Release drops the storage and frees it only when owned; Allocate replaces it using the
 * size already set in m_width and m_height, and zeroes that size on failure. Resize and the
 * reading Persist build on these two, and their callers compare sizes to detect a failure. Values
 * from other grid kinds pass through FromValue, while grids of the same kind exchange raw cells.
 */
#include "MOR/grids/crComputeGrid.h"

#include "MOR/core/crHash.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace MOR {

namespace {
// Float cells are allocated in whole 16-byte groups, aligned to 16, so that
// kernels may work on four cells at a time.
template <class T>
constexpr size_t kCellAlignment = std::is_same_v<T, float> ? 16 : sizeof(T);

// Rounds float storage up to a multiple of 16 bytes: 5 floats take 20 bytes and get 32. The other
// types get their exact size.
template <class T>
uint64_t StorageBytes(int64_t cells)
{
	const uint64_t bytes = uint64_t(cells) * sizeof(T);
	return std::is_same_v<T, float> ? (bytes + 15) & ~uint64_t(15) : bytes;
}
} // namespace

template <class T>
ComputeGrid<T>::~ComputeGrid()
{
	Release();
}

template <class T>
void ComputeGrid<T>::Release()
{
	// Borrowed cells belong to someone else, so only the pointer is dropped. The size stays as it
	// was; callers set or clear it themselves.
	if (!m_borrowed)
		FreeGridStorage(m_data);
	m_data = nullptr;
	m_borrowed = false;
}

template <class T>
void ComputeGrid<T>::Allocate(bool zero)
{
	Release();
	const int64_t cells = CellCount();
	if (cells == 0)
		return;
	const uint64_t bytes = StorageBytes<T>(cells);
	m_data = static_cast<T*>(AllocGridStorage(bytes, kCellAlignment<T>));
	// A failed allocation must not leave a size without cells behind, because loops elsewhere run
	// up to m_width and m_height.
	if (!m_data)
		m_width = m_height = 0;
	else if (zero)
		memset(m_data, 0, size_t(bytes));
}

template <class T>
void ComputeGrid<T>::Free()
{
	Release();
	m_width = m_height = 0;
}

template <class T>
void ComputeGrid<T>::Resize(int32_t width, int32_t height)
{
	Resize(width, height, true);
}

template <class T>
void ComputeGrid<T>::Resize(int32_t width, int32_t height, bool zero)
{
	width = std::max(width, 0);
	height = std::max(height, 0);
	// An unchanged size returns before Release, so borrowed storage stays attached and a following
	// Fill or CopyFrom writes into it. The contents stay too, whatever zero says.
	if (width == m_width && height == m_height)
		return;
	m_width = width;
	m_height = height;
	Allocate(zero);
}

template <class T>
void ComputeGrid<T>::FillCells(T cell)
{
	std::fill_n(m_data, size_t(CellCount()), cell);
}

// Floats whose four bytes are equal (0.0 among them) are a byte fill; any
// other value goes in blocks of four cells.
template <>
void ComputeGrid<float>::FillCells(float cell)
{
	const size_t n = size_t(CellCount());
	uint32_t bits;
	memcpy(&bits, &cell, sizeof bits);
	// Multiplying the low byte by 0x01010101 repeats it four times. 1.0 is 0x3F800000, whose low
	// byte 0 gives 0, so it takes the block path. The n >= 4 test also keeps memset away from the
	// null pointer of an empty grid.
	if (n >= 4 && (bits & 0xFF) * 0x01010101u == bits) {
		memset(m_data, int(bits & 0xFF), n * sizeof(float));
		return;
	}
	size_t i = 0;
	const __m128 block = _mm_set1_ps(cell);
	// The unaligned store puts no demand on m_data, which may be borrowed. Ten cells go as two
	// blocks, and the loop below writes the last two.
	for (; i + 4 <= n; i += 4)
		_mm_storeu_ps(m_data + i, block);
	for (; i < n; ++i)
		m_data[i] = cell;
}

template <class T>
void ComputeGrid<T>::Fill(uint32_t value)
{
	FillCells(FromValue(value));
}

template <class T>
void ComputeGrid<T>::Init(int32_t width, int32_t height, uint32_t value)
{
	// Zeroing is skipped because Fill overwrites every cell straight after.
	Resize(width, height, false);
	Fill(value);
}

template <class T>
void ComputeGrid<T>::CopyFrom(const Grid& source)
{
	if (&source == this)
		return;
	Resize(source.m_width, source.m_height);
	m_default = source.m_default;
	if (m_width != source.m_width || m_height != source.m_height)
		return; // no storage for the source's size
	if (source.GetPersistID() == PersistID) {
		const T* cells = static_cast<const ComputeGrid&>(source).m_data;
		// Two grids can point at the same cells when one borrows them, so comparing the grid
		// addresses above is not enough; memcpy must not be given overlapping ranges.
		if (cells != m_data && m_data)
			memcpy(m_data, cells, size_t(GetDataSize()));
		return;
	}
	for (int32_t y = 0; y < m_height; ++y) {
		T* row = m_data + Index(0, y);
		// GetValue returns a 32-bit integer, so fractions do not survive a copy between different
		// kinds.
		for (int32_t x = 0; x < m_width; ++x)
			row[x] = FromValue(source.GetValue(x, y));
	}
}

template <class T>
Grid* ComputeGrid<T>::Clone() const
{
	auto* copy = new (std::nothrow) ComputeGrid;
	if (copy)
		copy->CopyFrom(*this);
	return copy;
}

template <class T>
void ComputeGrid<T>::CopyRect(const Grid& source, Box box, Point position)
{
	if (source.GetPersistID() != PersistID)
		return Grid::CopyRect(source, box, position);
	GridCopyArea area;
	if (!ClipGridCopy(source, *this, box, position, area))
		return;
	// Same kind: the cells themselves, so float cells keep their fractions.
	const auto& from = static_cast<const ComputeGrid&>(source);
	const T* sourceEnd = from.m_data + from.CellCount();
	// Tests whether the two half-open cell ranges overlap, which also catches borrowed storage.
	// Cells 0..99 against 100..199 do not overlap and may use memcpy. In a shared array the order
	// of the cells matters: copying rows 0..2 one row down puts row 0 into rows 1, 2 and 3.
	const bool shared = from.m_data < m_data + CellCount() && m_data < sourceEnd;
	if (!shared) {
		// The area's bounds are inclusive, hence the + 1: x from 2 to 5 is 4 cells, or 8 bytes for
		// uint16.
		const size_t run = size_t(area.x1 - area.x0 + 1) * sizeof(T);
		for (int32_t y = area.y0; y <= area.y1; ++y)
			memcpy(m_data + Index(area.x0 + area.dx, y + area.dy), from.m_data + from.Index(area.x0, y), run);
		return;
	}
	// Within one array the cells go in the interface's order (x outer, y
	// inner), each read after the writes before it.
	for (int32_t x = area.x0; x <= area.x1; ++x)
		for (int32_t y = area.y0; y <= area.y1; ++y)
			m_data[Index(x + area.dx, y + area.dy)] = from.m_data[from.Index(x, y)];
}

template <class T>
uint64_t ComputeGrid<T>::GetHash() const
{
	HashXXH64 hash;
	// The type code and bit width keep grids of different cell types apart even when their size
	// and bytes agree.
	const uint32_t header[4] = {uint32_t(m_width), uint32_t(m_height), ComputeGridKind<T>::kHashType,
								uint32_t(sizeof(T) * 8)};
	hash.UpdateValue(header);
	if (m_data)
		hash.Update(m_data, size_t(GetDataSize()));
	return hash.Digest();
}

template <class T>
bool ComputeGrid<T>::IsFilledWith(uint32_t value) const
{
	if constexpr (!std::is_same_v<T, float>) {
		// T(~T(0)) is the largest cell, 255 for uint8 and 65535 for uint16. Without this test a
		// value such as 300 would be converted to a cell first and could match something it does
		// not equal.
		if (value > T(~T(0)))
			return CellCount() == 0; // beyond the cell range: only an empty grid
	}
	const T cell = FromValue(value);
	const T* end = m_data + CellCount();
	// An empty range gives true, so an empty grid counts as filled with any value. Float cells
	// compare by value, so -0.0 matches 0 here although its bytes hash differently.
	return std::all_of(static_cast<const T*>(m_data), end, [cell](T c) { return c == cell; });
}

template <class T>
const char* ComputeGrid<T>::Persist(PersistWriteStream& stream)
{
	if (const char* error = WriteDenseGridHeader(stream, *this))
		return error;
	return m_data ? stream.WriteBytes(m_data, size_t(GetDataSize())) : nullptr;
}

template <class T>
const char* ComputeGrid<T>::Persist(PersistReadStream& stream)
{
	int32_t width = 0, height = 0;
	uint32_t defaultValue = 0;
	if (const char* error = ReadDenseGridHeader(stream, width, height, defaultValue))
		return error;
	const uint64_t bytes = uint64_t(width) * uint64_t(height) * sizeof(T);
	// A size larger than the rest of the stream is refused before anything is allocated, and the
	// grid still holds its old cells.
	if (bytes > stream.Remaining())
		return kInvalidFormat;
	// Resize would keep the current storage for an equal size, and the read would then write into
	// borrowed cells. Releasing and allocating always gives the grid its own.
	Release();
	m_width = width;
	m_height = height;
	m_default = defaultValue;
	Allocate(false);
	if (m_width != width || m_height != height)
		return kAllocationError;
	return m_data ? stream.ReadBytes(m_data, size_t(bytes)) : nullptr;
}

template <class T>
float ComputeGrid<T>::SampleBilinear(float x, float y) const
	requires std::is_same_v<T, float>
{
	// The conversion truncates, so x and y must not be negative, and they must stay below the
	// width and height of a grid that has cells.
	const int32_t ix = int32_t(x), iy = int32_t(y);
	const float fx = x - float(ix), fy = y - float(iy);
	// In the last column or row the neighbour is the cell itself, so no read passes the edge.
	const int32_t dx = ix < m_width - 1 ? 1 : 0;
	const int32_t dy = iy < m_height - 1 ? 1 : 0;
	const float c00 = m_data[Index(ix, iy)];
	const float c10 = m_data[Index(ix + dx, iy)];
	const float c01 = m_data[Index(ix, iy + dy)];
	const float c11 = m_data[Index(ix + dx, iy + dy)];
	// With c00 = 1, c10 = 3, c01 = 5, c11 = 11, fx = 0.5 and fy = 0.25 this is 4 * 0.125 + (4 *
	// 0.25 + 2 * 0.5) + 1 = 3.5.
	return (((c11 - c01) - c10 + c00) * (fy * fx)) + ((c01 - c00) * fy + (c10 - c00) * fx) + c00;
}

template <class T>
int32_t ComputeGrid<T>::FloodFill(int32_t x, int32_t y, uint32_t value, std::vector<int32_t>& stack, Box* box)
{
	return FloodFillCells(m_data, m_width, m_height, x, y, FromValue(value), stack, box);
}

// An explicit instantiation covers only members defined before it, so these lines stay below the
// definitions, the float FillCells among them.
template class ComputeGrid<uint8>;
template class ComputeGrid<uint16>;
template class ComputeGrid<float>;

namespace {
template <class G>
IPersistent* MakeGrid()
{
	return new (std::nothrow) G;
}
struct RegisterComputeGrids {
	// Runs during static initialisation, tying each PersistID to a function that makes an empty
	// grid, or returns null when memory runs out.
	RegisterComputeGrids()
	{
		RegisterPersistentClass(ComputeGrid<uint8>::PersistID, MakeGrid<ComputeGrid<uint8>>);
		RegisterPersistentClass(ComputeGrid<uint16>::PersistID, MakeGrid<ComputeGrid<uint16>>);
		RegisterPersistentClass(ComputeGrid<float>::PersistID, MakeGrid<ComputeGrid<float>>);
	}
} s_registerComputeGrids;
} // namespace

} // namespace MOR

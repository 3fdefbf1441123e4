/*
 * Stores, copies, hashes and saves grids whose cells are packed into 32-bit words. Storage of a
 * new size comes from Resize, which falls back to 0 by 0 when allocation fails; CopyFrom and the
 * reading Persist compare sizes afterwards to detect that. Work between grids of one kind can use
 * whole words, while other kinds go through GetValue and SetValue.
 */
#include "MOR/grids/crBitGrid.h"

#include "MOR/core/crHash.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace MOR {

template <int B>
void BitGrid<B>::Free()
{
	FreeGridStorage(m_data);
	m_data = nullptr;
	m_width = m_height = 0;
}

template <int B>
void BitGrid<B>::Resize(int32_t width, int32_t height)
{
	width = std::max(width, 0);
	height = std::max(height, 0);
	// An unchanged size keeps its words and their contents, so a caller cannot count on zeros
	// after this call.
	if (width == m_width && height == m_height)
		return;
	// Free also zeroes the size, so the new size is stored after it and before WordCount reads it.
	Free();
	m_width = width;
	m_height = height;
	const int64_t words = WordCount();
	if (words == 0)
		return;
	// Zeros, so that a grid never filled still hashes the same every time.
	m_data = static_cast<uint32_t*>(AllocGridStorage(uint64_t(words) * 4, 16));
	if (m_data)
		memset(m_data, 0, size_t(words) * 4);
	else
		m_width = m_height = 0;
}

template <int B>
void BitGrid<B>::Fill(uint32_t value)
{
	m_default = value;
	// With B = 4 a value of 0x1A keeps only 0xA and every word becomes 0xAAAAAAAA. A grid without
	// words has a count of 0, so the null pointer is never written.
	std::fill_n(m_data, size_t(WordCount()), Base::Pattern(value));
}

template <int B>
void BitGrid<B>::Init(int32_t width, int32_t height, uint32_t value)
{
	Resize(width, height);
	Fill(value);
}

template <int B>
void BitGrid<B>::CopyFrom(const Grid& source)
{
	if (&source == this)
		return;
	Resize(source.m_width, source.m_height);
	m_default = source.m_default;
	if (m_width != source.m_width || m_height != source.m_height)
		return; // no storage for the source's size
	// An equal PersistID means an equal B, which makes both the cast and the word-for-word copy
	// valid.
	if (source.GetPersistID() == PersistID) {
		if (m_data)
			memcpy(m_data, static_cast<const BitGrid&>(source).m_data, size_t(GetDataSize()));
		return;
	}
	// Cell by cell into the words: a wider source never disturbs a neighbour.
	for (int32_t y = 0; y < m_height; ++y)
		for (int32_t x = 0; x < m_width; ++x)
			SetValue(x, y, source.GetValue(x, y));
}

template <int B>
Grid* BitGrid<B>::Clone() const
{
	auto* copy = new (std::nothrow) BitGrid;
	if (copy)
		copy->CopyFrom(*this);
	return copy;
}

template <int B>
void BitGrid<B>::CopyRect(const Grid& source, Box box, Point position)
{
	if (source.GetPersistID() != PersistID)
		return Grid::CopyRect(source, box, position);
	GridCopyArea area;
	if (!ClipGridCopy(source, *this, box, position, area))
		return;
	if (IsWholeGridCopy(source, *this, area)) {
		if (&source != this)
			memcpy(m_data, static_cast<const BitGrid&>(source).m_data, size_t(GetDataSize()));
		return;
	}
	// The interface's order (x outer, y inner) without its virtual calls.
	const auto& from = static_cast<const BitGrid&>(source);
	for (int32_t x = area.x0; x <= area.x1; ++x)
		for (int32_t y = area.y0; y <= area.y1; ++y)
			SetValue(x + area.dx, y + area.dy, from.BitGrid::GetValue(x, y));
}

template <int B>
uint64_t BitGrid<B>::GetHash() const
{
	HashXXH64 hash;
	// The cell width is hashed too, so grids of different B with the same size and words feed
	// different input. m_default is left out.
	const uint32_t header[3] = {uint32_t(m_width), uint32_t(m_height), uint32_t(B)};
	hash.UpdateValue(header);
	if (m_data)
		hash.Update(m_data, size_t(GetDataSize()));
	return hash.Digest();
}

template <int B>
bool BitGrid<B>::IsFilledWith(uint32_t value) const
{
	if (!m_data)
		return value == 0;
	// Whole words are compared. With B = 8 and 5 rows a column has two words and 3 spare cells;
	// setting just the 5 real cells to 7 in a zeroed grid still gives false here.
	const uint32_t pattern = Base::Pattern(value);
	return std::all_of(m_data, m_data + WordCount(), [pattern](uint32_t w) { return w == pattern; });
}

template <int B>
const char* BitGrid<B>::Persist(PersistWriteStream& stream)
{
	if (const char* error = WriteDenseGridHeader(stream, *this))
		return error;
	return m_data ? stream.WriteBytes(m_data, size_t(GetDataSize())) : nullptr;
}

template <int B>
const char* BitGrid<B>::Persist(PersistReadStream& stream)
{
	int32_t width = 0, height = 0;
	uint32_t defaultValue = 0;
	if (const char* error = ReadDenseGridHeader(stream, width, height, defaultValue))
		return error;
	// Same size as WordCount() * 4: 100 by 33 cells of one bit need 100 * 2 * 4 = 800 bytes. The
	// comparison with the remaining stream comes before the allocation, and until Free the grid is
	// unchanged.
	const uint64_t bytes = uint64_t(width) * uint64_t((int64_t(height) + K - 1) / K) * 4;
	if (bytes > stream.Remaining())
		return kInvalidFormat;
	Free();
	Resize(width, height);
	m_default = defaultValue;
	if (m_width != width || m_height != height)
		return kAllocationError;
	return m_data ? stream.ReadBytes(m_data, size_t(bytes)) : nullptr;
}

// These match the extern declarations in the header. Another cell width needs a line in both
// places, a BitGridKind with its own ID and a registration below.
template class BitGrid<1>;
template class BitGrid<2>;
template class BitGrid<4>;
template class BitGrid<8>;
template class BitGrid<16>;
template class BitGrid<32>;

namespace {
template <class G>
IPersistent* MakeGrid()
{
	return new (std::nothrow) G;
}
struct RegisterBitGrids {
	RegisterBitGrids()
	{
		RegisterPersistentClass(BitGrid<1>::PersistID, MakeGrid<BitGrid<1>>);
		RegisterPersistentClass(BitGrid<2>::PersistID, MakeGrid<BitGrid<2>>);
		RegisterPersistentClass(BitGrid<4>::PersistID, MakeGrid<BitGrid<4>>);
		RegisterPersistentClass(BitGrid<8>::PersistID, MakeGrid<BitGrid<8>>);
		RegisterPersistentClass(BitGrid<16>::PersistID, MakeGrid<BitGrid<16>>);
		RegisterPersistentClass(BitGrid<32>::PersistID, MakeGrid<BitGrid<32>>);
	}
} s_registerBitGrids;
} // namespace

} // namespace MOR

// Colour-grading lookup tables in cube files: text, one item a line, a header
// of keywords and then N^3 lines of three numbers, red changing fastest. As an
// image a LUT is N x N x N texels of fmt_float32_c3: slice b (blue), row g
// (green), column r (red).
#pragma once
#include <cstdint>
#include <string>

#include "MOR/images/crImage.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/streams/crBlock.h"

namespace MOR {

class CubeLUTReader {
public:
	enum ELineKind { lkComment, lkTitle, lkDomainMin, lkDomainMax, lk1DSize, lk3DSize, lk1DRange, lk3DRange, lkData };

	// Largest LUT_3D_SIZE a file may give.
	static constexpr int32_t kMaxSize = 256;

	CubeLUTReader() = default;
	CubeLUTReader(const CubeLUTReader&) = delete;
	CubeLUTReader& operator=(const CubeLUTReader&) = delete;

	// Reads the header from the start of the file: null or an error text; N
	// (m_size3D) and the offset of slice 0 are known after it.
	const char* ReadHeader(IBlock* file);
	// Reads slice s into N rows of N x 12 bytes, rows dstPitch apart.
	const char* ReadSlice(void* dst, int32_t dstPitch, int32_t slice);
	// The next line, without leading white space, into m_line; empty at the end.
	const char* ReadLine();
	static ELineKind ClassifyLine(const char* line);

	RCPtr<IBlock> m_file;
	float m_domainMin[3] = {0, 0, 0};
	float m_domainMax[3] = {1, 1, 1};
	int32_t m_size1D = 0;
	float m_inputRange1D[2] = {0, 1};
	int32_t m_size3D = 0;
	float m_inputRange3D[2] = {0, 1};
	// Where the lines of slice 0, 1, 2... begin.
	fat_vector<uint64_t, 67> m_sliceOffsets;
	std::string m_line;

private:
	// Reading position and the window of the file around it.
	uint64_t m_position = 0;
	uint64_t m_windowStart = 0;
	uint32_t m_windowLength = 0;
	char m_window[4096];
};

// Writes a LUT image (width N, N slices of N rows) as a cube file into an open
// file; null or the first error of the writes.
const char* SaveCubeLUT(IBlock* file, const TImageHeader& header, const TImageLevel* levels);

} // namespace MOR

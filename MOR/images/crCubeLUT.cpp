/*
 * Reads cube LUT text a slice at a time and writes LUT images as such text. ReadHeader must come
 * first: it takes in the keywords up to the first data line and notes where that line starts.
 * ReadSlice then goes to the last noted start not beyond the wanted slice and adds later starts as
 * it parses, so slices can be asked for in any order. Both draw on ReadLine, whose position and
 * window live in the reader.
 */
#include "MOR/images/crCubeLUT.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MOR/images/crPixelConvert.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/streams/crPersist.h"

namespace MOR {

namespace {

bool StartsWith(const char* line, const char* prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

// An integer keyword value, as atol reads it but without overflow.
int32_t ReadInteger(const char* text)
{
	// strtol stops at the limits of long, which may be wider than 32 bits. Without the clamp
	// 4294967298 could wrap to 2 and pass as a size; as INT32_MAX it fails the range check in
	// ReadHeader.
	const long v = strtol(text, nullptr, 10);
	return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// The kinds that cannot stand among the data lines.
bool InvalidAmongData(CubeLUTReader::ELineKind kind)
{
	return kind == CubeLUTReader::lkTitle || kind == CubeLUTReader::lk1DSize || kind == CubeLUTReader::lk3DSize ||
		kind == CubeLUTReader::lk1DRange || kind == CubeLUTReader::lk3DRange;
}

} // namespace

// Matches case-sensitive prefixes at the line's first character, relying on ReadLine to drop
// leading white space. Whatever is no keyword counts as data, even the empty line at the end of
// the file, which is how the loop of ReadHeader stops there.
CubeLUTReader::ELineKind CubeLUTReader::ClassifyLine(const char* line)
{
	if (line[0] == '#')
		return lkComment;
	if (StartsWith(line, "TITLE"))
		return lkTitle;
	if (StartsWith(line, "DOMAIN_MIN"))
		return lkDomainMin;
	if (StartsWith(line, "DOMAIN_MAX"))
		return lkDomainMax;
	if (StartsWith(line, "LUT_1D_SIZE"))
		return lk1DSize;
	if (StartsWith(line, "LUT_3D_SIZE"))
		return lk3DSize;
	if (StartsWith(line, "LUT_1D_INPUT_RANGE"))
		return lk1DRange;
	if (StartsWith(line, "LUT_3D_INPUT_RANGE"))
		return lk3DRange;
	return lkData;
}

const char* CubeLUTReader::ReadLine()
{
	m_line.clear();
	const uint64_t size = m_file->GetSize();
	for (;;) {
		if (m_position < m_windowStart || m_position >= m_windowStart + m_windowLength) {
			if (m_position >= size)
				return nullptr; // the end of the file ends the line
			m_windowStart = m_position;
			m_windowLength = uint32_t(std::min<uint64_t>(sizeof m_window, size - m_position));
			if (const char* error = m_file->Read(m_windowStart, m_window, m_windowLength)) {
				// Marks the window as empty, so a later call reads again instead of using what the
				// failed read left.
				m_windowLength = 0;
				return error;
			}
		}
		const char c = m_window[m_position - m_windowStart];
		++m_position;
		// Skips line ends as well as blanks: empty lines vanish, and after a CR LF pair the LF is
		// dropped as leading space of the next line.
		if (m_line.empty() && isspace(uint8_t(c)))
			continue;
		if (c == '\n' || c == '\r')
			return nullptr;
		m_line.push_back(c);
	}
}

const char* CubeLUTReader::ReadHeader(IBlock* file)
{
	m_file = file;
	m_position = m_windowStart = 0;
	m_windowLength = 0;
	m_sliceOffsets.clear();
	for (;;) {
		const uint64_t lineStart = m_position;
		if (const char* error = ReadLine())
			return error;
		const char* line = m_line.c_str();
		switch (ClassifyLine(line)) {
		case lkComment:
		case lkTitle: break;
		// The offsets 10, 11 and 18 are the keyword lengths; a number missing from a domain or
		// range line leaves the earlier value in place.
		case lkDomainMin: sscanf(line + 10, "%f%f%f", &m_domainMin[0], &m_domainMin[1], &m_domainMin[2]); break;
		case lkDomainMax: sscanf(line + 10, "%f%f%f", &m_domainMax[0], &m_domainMax[1], &m_domainMax[2]); break;
		case lk1DSize: m_size1D = ReadInteger(line + 11); break;
		case lk3DSize:
			m_size3D = ReadInteger(line + 11);
			if (m_size3D < 2 || m_size3D > kMaxSize)
				return kInvalidFormat;
			break;
		case lk1DRange: sscanf(line + 18, "%f%f", &m_inputRange1D[0], &m_inputRange1D[1]); break;
		case lk3DRange: sscanf(line + 18, "%f%f", &m_inputRange3D[0], &m_inputRange3D[1]); break;
		// Notes the start of the line, not m_position, which is already past it: ReadSlice has to
		// read this line again.
		case lkData: m_sliceOffsets.push_back(lineStart); return nullptr;
		}
	}
}

const char* CubeLUTReader::ReadSlice(void* dst, int32_t dstPitch, int32_t slice)
{
	if (!m_file || m_sliceOffsets.empty() || slice < 0 || slice >= std::max(m_size3D, 1))
		return kInvalidParameter;
	// A slice whose start is known is read at once; otherwise the slices from
	// the last known start on are skipped, and their starts noted.
	int32_t current = std::min(slice, int32_t(m_sliceOffsets.size()) - 1);
	// With starts 0 to 2 noted and slice 5 wanted, slices 2 to 4 are read without storing, and
	// starts 3 to 6 are added.
	m_position = m_sliceOffsets[size_t(current)];
	const int32_t n = m_size3D;
	for (;; ++current) {
		const bool storing = current == slice;
		for (int32_t g = 0; g < n; ++g) {
			for (int32_t r = 0; r < n; ++r) {
				if (const char* error = ReadLine())
					return error;
				const ELineKind kind = ClassifyLine(m_line.c_str());
				if (InvalidAmongData(kind))
					return kInvalidFormat;
				if (kind != lkData || !storing)
					continue;
				float rgb[3];
				if (sscanf(m_line.c_str(), "%f%f%f", &rgb[0], &rgb[1], &rgb[2]) < 3)
					return kInvalidFormat;
				memcpy(static_cast<uint8_t*>(dst) + ptrdiff_t(g) * dstPitch + 12 * r, rgb, 12);
			}
		}
		// Reading a known slice again must not add its end twice, as the list index is the slice
		// number.
		if (size_t(current) + 1 >= m_sliceOffsets.size())
			m_sliceOffsets.push_back(m_position);
		if (storing)
			return nullptr;
	}
}

const char* SaveCubeLUT(IBlock* file, const TImageHeader& header, const TImageLevel* levels)
{
	// The width alone sets the size: levels must hold N slices of at least N rows.
	const uint32_t n = header.m_width;
	if (header.m_format == fmt_invalid || header.m_format >= kDataFormatCount || IsBlockFormat(header.m_format))
		return kUnsupportedFormat;
	for (uint32_t b = 0; b < n; ++b)
		if (!levels || !levels[b].m_pixels)
			return kInvalidParameter;
	RCPtr<PersistWriteStream> stream;
	if (const char* error = OpenPersistWrite(stream, file, kRawStreamTag, 1, 0x20000, kPersistDefaultPage))
		return error;
	const char* error = StreamPrintf(*stream, "%s %s\n", "TITLE", "\"Generated by Vell Engine\"");
	if (!error)
		error = StreamPrintf(*stream, "%s %d\n", "LUT_3D_SIZE", int32_t(n));
	if (!error)
		error = StreamPrintf(*stream, "\n");
	const TDataFormatInfo& from = GetDataFormatInfo(header.m_format);
	const TDataFormatInfo& to = GetDataFormatInfo(fmt_float32_c3);
	std::vector<float> row(size_t(n) * 3);
	for (uint32_t b = 0; b < n && !error; ++b) {
		const TImageLevel& level = levels[b];
		for (uint32_t g = 0; g < n && !error; ++g) {
			ConvertImageRows(int32_t(n), to, row.data(), from, level.m_pixels + size_t(g) * level.m_pitch);
			for (uint32_t r = 0; r < n && !error; ++r)
				error = StreamPrintf(*stream, "%f %f %f\n", row[3 * r], row[3 * r + 1], row[3 * r + 2]);
		}
	}
	// Finish is called even after a failed print; the earlier error wins over its own.
	const char* finished = stream->Finish();
	return error ? error : finished;
}

} // namespace MOR

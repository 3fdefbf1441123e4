// The terrain in a saved game's side file.
//
// The side file starts with the base folder the game was saved with. Empty,
// the terrain follows in full: the height map coded in bands of 64 rows (see
// EncodeHeightBand), the type map's bytes and the grass and colorization
// grids as objects. Set, each part is the XOR of the terrain and that
// folder's grid file, so an unchanged map saves as zeros that compress to
// almost nothing: the height and type deltas row by row against the raw
// files (which must be there), the grass and colorization deltas as grid
// objects, or the grid in full when the base file is missing or of another
// size (printed, never an error).
#include "VEX/world/geTerrain.h"

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "VEX/script/appConsole.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace VEX {

static_assert(std::endian::native == std::endian::little, "the side file stores little-endian values as they lie");

namespace {

using GrassGrid = MOR::HierarchicalGrid<16, 8>;
using ColorGrid = MOR::HierarchicalGrid<16, 32>;
constexpr uint32_t kFreshColorization = 0x7FC8C8C8;

int32_t Median(int32_t a, int32_t b, int32_t c)
{
	return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The prediction from the left, upper and upper-left neighbours.
int32_t Predict(int32_t left, int32_t above, int32_t aboveLeft)
{
	return Median(left, above, left + above - aboveLeft);
}

uint16_t Zigzag(int32_t difference)
{
	const int32_t d = int16_t(uint16_t(difference));
	return uint16_t((d << 1) ^ (d >> 31));
}

int32_t Unzigzag(uint16_t r)
{
	return r & 1 ? -(int32_t(r) + 1) / 2 : int32_t(r) / 2;
}

// Swaps the low byte of value i with the high byte of its mirror; its own
// inverse. The middle value of an odd count stays.
void ExchangeBytes(uint16_t* u, size_t n)
{
	for (size_t i = 0, j = n - 1; n && i < j; ++i, --j) {
		const uint16_t a = u[i], b = u[j];
		u[i] = uint16_t((a & 0xFF00) | (b >> 8));
		u[j] = uint16_t((b & 0x00FF) | ((a & 0xFF) << 8));
	}
}

// A base-folder file of the side file's deltas: the folder string and the
// name, nothing in between (the folder carries its own "/").
std::string BasePath(const std::string& folder, const char* name)
{
	return folder + name;
}

// The delta of one raw grid: each row of the base file XOR the same row of
// cells, written row by row.
const char* WriteRawDelta(MOR::PersistWriteStream& stream, const uint8_t* cells, int32_t width, int32_t height,
						  int32_t cellBytes, const std::string& path)
{
	RawGridRows base;
	if (const char* error = base.Open(path.c_str(), width, height, cellBytes)) {
		LogTerrainFileError(__LINE__, error);
		return error;
	}
	const size_t rowBytes = size_t(width) * cellBytes;
	std::vector<uint8_t> row(rowBytes);
	for (int32_t y = 0; y < height; ++y) {
		if (const char* error = base.ReadRow(row.data(), y))
			return error;
		const uint8_t* current = cells + size_t(y) * rowBytes;
		for (size_t i = 0; i < rowBytes; ++i)
			row[i] ^= current[i];
		if (const char* error = stream.WriteBytes(row.data(), rowBytes))
			return error;
	}
	return nullptr;
}

const char* ReadRawDelta(MOR::PersistReadStream& stream, uint8_t* cells, int32_t width, int32_t height,
						 int32_t cellBytes, const std::string& path)
{
	RawGridRows base;
	if (const char* error = base.Open(path.c_str(), width, height, cellBytes)) {
		LogTerrainFileError(__LINE__, error);
		return error;
	}
	const size_t rowBytes = size_t(width) * cellBytes;
	if (const char* error = stream.ReadBytes(cells, rowBytes * size_t(height)))
		return error;
	std::vector<uint8_t> row(rowBytes);
	for (int32_t y = 0; y < height; ++y) {
		if (const char* error = base.ReadRow(row.data(), y))
			return error;
		uint8_t* current = cells + size_t(y) * rowBytes;
		for (size_t i = 0; i < rowBytes; ++i)
			current[i] ^= row[i];
	}
	return nullptr;
}

// The base folder's grid of a delta, at the terrain's size; null (after the
// console line) when it cannot be read or has another size.
template <class G>
std::unique_ptr<G> LoadDeltaBase(const std::string& path, int32_t width, int32_t height,
								 std::unique_ptr<G>* unfit = nullptr)
{
	std::unique_ptr<G> base;
	if (const char* error = LoadGridFile(base, path.c_str())) {
		ConsolePrintf("%s error while loading %s", error, path.c_str());
		return nullptr;
	}
	if (base->m_width != width || base->m_height != height) {
		ConsolePrintf("Delta grid has different size for %s", path.c_str());
		if (unfit)
			*unfit = std::move(base);
		return nullptr;
	}
	return base;
}

template <class G>
const char* WriteGridDelta(MOR::PersistWriteStream& stream, G* current, const std::string& path, int32_t width,
						   int32_t height)
{
	std::unique_ptr<G> base = LoadDeltaBase<G>(path, width, height);
	// The grid itself must have the base's size too, and every tile of the
	// XOR must have been made: otherwise the grid is stored in full.
	if (base && current && base->XorWith(*current)) {
		// Tiles that came out equal (all of them for an unchanged grid) are
		// stored as one value.
		base->Compact({{0, 0, MOR::nInvalidZ}, {width, height, MOR::nInvalidZ}});
		const char* error = stream.WriteObject(base.get());
		// The copy dies here: an object later allocated at its address is
		// another object.
		stream.ForgetObject(base.get());
		return error;
	}
	if (const char* error = stream.WriteObject(current))
		ConsolePrintf("%s error while persisting delta for %s", error, path.c_str());
	return nullptr;
}

// A grid at the terrain's size: one of another size is copied where they
// overlap into a grid of fill.
template <class G>
std::unique_ptr<G> FitGrid(std::unique_ptr<G> grid, int32_t width, int32_t height, uint32_t fill)
{
	if (grid && grid->m_width == width && grid->m_height == height)
		return grid;
	auto fitted = std::make_unique<G>(width, height, fill);
	if (grid) {
		const MOR::Box overlap{{0, 0, MOR::nInvalidZ},
							   {std::min(width, grid->m_width), std::min(height, grid->m_height), MOR::nInvalidZ}};
		fitted->CopyRect(*grid, overlap, {0, 0, 0});
	}
	return fitted;
}

// Never fails the read: whatever of the grid cannot be had comes from the
// base, or is fill.
template <class G>
void ReadGridDelta(MOR::PersistReadStream& stream, std::unique_ptr<G>& slot, const std::string& path, int32_t width,
				   int32_t height, uint32_t fill)
{
	std::unique_ptr<G> unfit;
	std::unique_ptr<G> base = LoadDeltaBase<G>(path, width, height, &unfit);
	std::unique_ptr<G> stored;
	if (const char* error = ReadGridInto(stored, stream, path.c_str(), false)) {
		ConsolePrintf("%s error while persisting delta for %s", error, path.c_str());
		stored.reset();
	} else if (base && stored->m_width == width && stored->m_height == height) {
		// A stored grid of another size than its base was written in full.
		if (!stored->XorWith(*base)) {
			ConsolePrintf("%s error while persisting delta for %s", kMemoryAllocationFailed, path.c_str());
			stored.reset();
		}
	}
	if (!stored)
		stored = base ? std::move(base) : std::move(unfit);
	slot = FitGrid(std::move(stored), width, height, fill);
}

} // namespace

// --- Raw grid rows ------------------------------------------------------------------------

const char* RawGridRows::Open(const char* path, int32_t width, int32_t height, int32_t cellBytes)
{
	m_file = nullptr;
	if (width <= 0 || height <= 0 || cellBytes <= 0)
		return MOR::kInvalidParameter;
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	const uint64_t rowBytes = uint64_t(width) * uint64_t(cellBytes);
	if (file->GetSize() != rowBytes * uint64_t(height))
		return kGridSizeError;
	m_file = file;
	m_height = height;
	m_rowBytes = rowBytes;
	return nullptr;
}

const char* RawGridRows::ReadRow(void* buffer, int32_t row)
{
	if (!m_file || row < 0 || row >= m_height)
		return MOR::kInvalidParameter;
	return m_file->Read(uint64_t(row) * m_rowBytes, buffer, m_rowBytes);
}

// --- Height coding ------------------------------------------------------------------------

void EncodeHeightBand(const uint16_t* rows, int32_t w, int32_t count, uint16_t* out)
{
	if (w <= 0 || count <= 0)
		return;
	std::copy_n(rows, w, out);
	for (int32_t y = 1; y < count; ++y) {
		const uint16_t* cur = rows + size_t(y) * w;
		const uint16_t* up = cur - w;
		uint16_t* code = out + size_t(y) * w;
		code[0] = cur[0];
		for (int32_t x = 1; x < w; ++x)
			code[x] = Zigzag(Predict(cur[x - 1], up[x], up[x - 1]) - cur[x]);
	}
	ExchangeBytes(out, size_t(w) * size_t(count));
}

void DecodeHeightBand(uint16_t* band, int32_t w, int32_t count)
{
	if (w <= 0 || count <= 0)
		return;
	ExchangeBytes(band, size_t(w) * size_t(count));
	for (int32_t y = 1; y < count; ++y) {
		uint16_t* cur = band + size_t(y) * w;
		const uint16_t* up = cur - w;
		for (int32_t x = 1; x < w; ++x)
			cur[x] = uint16_t(Predict(cur[x - 1], up[x], up[x - 1]) - Unzigzag(cur[x]));
	}
}

// --- The side file ------------------------------------------------------------------------

const char* Terrain::WriteSaveData(MOR::PersistWriteStream& stream)
{
	if (!m_heights || !m_types || m_width < 2 || m_height < 2)
		return MOR::kInvalidParameter;
	const std::string folder = BaseMapFolder.m_value;
	if (const char* error = stream.WriteString(folder))
		return error;

	if (folder.empty()) {
		std::unique_ptr<uint16_t[]> band(new (std::nothrow) uint16_t[size_t(kHeightBandRows) * size_t(m_width)]);
		if (!band)
			return kMemoryAllocationFailed;
		for (int32_t y = 0; y < m_height; y += kHeightBandRows) {
			const int32_t rows = std::min(kHeightBandRows, m_height - y);
			EncodeHeightBand(m_heights + size_t(y) * m_width, m_width, rows, band.get());
			if (const char* error = stream.WriteBytes(band.get(), size_t(rows) * m_width * 2))
				return error;
		}
		if (const char* error = stream.WriteBytes(m_types, size_t(m_typeWidth) * m_typeHeight))
			return error;
		if (const char* error = stream.WriteObject(m_grass.get()))
			return error;
		return stream.WriteObject(m_colorization.get());
	}

	if (const char* error = WriteRawDelta(stream, reinterpret_cast<const uint8_t*>(m_heights), m_width, m_height, 2,
										  BasePath(folder, "height.grid")))
		return error;
	if (const char* error =
			WriteRawDelta(stream, m_types, m_typeWidth, m_typeHeight, 1, BasePath(folder, "type.grid")))
		return error;
	if (const char* error =
			WriteGridDelta(stream, m_grass.get(), BasePath(folder, "grass.grid"), m_grassWidth, m_grassHeight))
		return error;
	return WriteGridDelta(stream, m_colorization.get(), BasePath(folder, "colorize.grid"), m_colorWidth,
						  m_colorHeight);
}

const char* Terrain::ReadSaveData(MOR::PersistReadStream& stream)
{
	// The header read sized the terrain; without it there is nothing to fill.
	if (!m_heights || !m_types || m_width < 2 || m_height < 2)
		return MOR::kInvalidFormat;
	std::string stored;
	if (const char* error = stream.ReadString(stored))
		return error;
	if (!m_water) {
		HeightWrite write;
		m_water = std::make_unique<MOR::HierarchicalGrid<64, 16>>(m_waterWidth, m_waterHeight);
	}

	if (stored.empty()) {
		{
			HeightWrite write;
			const size_t vertices = size_t(m_width) * m_height;
			if (const char* error = stream.ReadBytes(m_heights, vertices * 2))
				return error;
			for (int32_t y = 0; y < m_height; y += kHeightBandRows)
				DecodeHeightBand(m_heights + size_t(y) * m_width, m_width, std::min(kHeightBandRows, m_height - y));
		}
		if (const char* error = stream.ReadBytes(m_types, size_t(m_typeWidth) * m_typeHeight))
			return error;
		// The grids are read into empty slots: a stored grid of another size
		// than the header's is fitted afterwards.
		std::unique_ptr<GrassGrid> grass;
		if (const char* error = ReadGridInto(grass, stream, "grass.grid", false))
			return error;
		std::unique_ptr<ColorGrid> colorization;
		if (const char* error = ReadGridInto(colorization, stream, "colorize.grid", false))
			return error;
		m_grass = FitGrid(std::move(grass), m_grassWidth, m_grassHeight, 0);
		m_colorization = FitGrid(std::move(colorization), m_colorWidth, m_colorHeight, kFreshColorization);
		return nullptr;
	}

	// A configured base folder takes precedence over the one the game was
	// saved with.
	const std::string folder = BaseMapFolder.m_value.empty() ? stored : BaseMapFolder.m_value;
	{
		HeightWrite write;
		if (const char* error = ReadRawDelta(stream, reinterpret_cast<uint8_t*>(m_heights), m_width, m_height, 2,
											 BasePath(folder, "height.grid")))
			return error;
	}
	if (const char* error =
			ReadRawDelta(stream, m_types, m_typeWidth, m_typeHeight, 1, BasePath(folder, "type.grid")))
		return error;
	ReadGridDelta(stream, m_grass, BasePath(folder, "grass.grid"), m_grassWidth, m_grassHeight, 0);
	ReadGridDelta(stream, m_colorization, BasePath(folder, "colorize.grid"), m_colorWidth, m_colorHeight,
				  kFreshColorization);
	return nullptr;
}

} // namespace VEX

// The terrain's files: the map folder's grid files and the terrain header of
// a saved game's realm record.
#include "VEX/world/geTerrain.h"

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/script/appConsole.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VEX {

namespace {

constexpr MOR::Box kAllCells{{-2147483646, -2147483646, -2147483646}, {2147483646, 2147483646, 2147483646}};
constexpr uint32_t kGridFilePage = 0x20000;
// LZ4 pages of 0x20000 bytes, written in the background.
constexpr uint32_t kGridFileOptions = 0x11;
// No terrain grid needs more: the largest is a 16-bit grid over 6145 x 6145
// vertices (about 77 MB with its tile table). A grid file claiming more is
// damaged, and is refused before anything of that size is allocated.
constexpr uint64_t kMaxGridStreamBytes = uint64_t(128) << 20;

// The integer square root of a 64-bit count, exact.
uint64_t Sqrt64(uint64_t n)
{
	uint64_t s = uint64_t(std::sqrt(double(n)));
	while (s * s > n)
		--s;
	while ((s + 1) * (s + 1) <= n)
		++s;
	return s;
}

template <class G>
void CompactGrid(const std::unique_ptr<G>& grid)
{
	if (grid)
		grid->Compact(kAllCells);
}

} // namespace

void LogTerrainFileError(int line, const char* error)
{
	if (error && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s%s(%d): [ERROR] %s", "", "VEX/geTerrain", line, error);
}

// --- Raw grids ------------------------------------------------------------------------------

const char* ReadRawGrid(MOR::IBlock* file, void* dst, int32_t cellBytes, int32_t width, int32_t height,
						const char* path)
{
	if (width <= 0 || height <= 0)
		return MOR::kInvalidParameter;
	uint8_t* out = static_cast<uint8_t*>(dst);
	const uint64_t size = file->GetSize();
	const uint64_t rowBytes = uint64_t(width) * cellBytes;
	if (size == rowBytes * uint64_t(height))
		return file->Read(0, out, size);

	ConsolePrintf("Loaded grid differs in size: %s", path);
	const uint64_t side = Sqrt64(size / cellBytes);
	// An empty file has no row to extend from.
	if (side == 0 || side * side * cellBytes != size)
		return kGridSizeError;
	// The square is read straight into place, row by row: a larger one is
	// cut at the right and bottom, a smaller one extended by repeating its
	// last column and row.
	const uint64_t columns = std::min<uint64_t>(side, width), rows = std::min<uint64_t>(side, height);
	for (uint64_t y = 0; y < rows; ++y) {
		uint8_t* row = out + y * rowBytes;
		if (const char* error = file->Read(y * side * cellBytes, row, columns * cellBytes))
			return error;
		for (uint64_t x = columns; x < uint64_t(width); ++x)
			memcpy(row + x * cellBytes, row + (columns - 1) * cellBytes, cellBytes);
	}
	for (uint64_t y = rows; y < uint64_t(height); ++y)
		memcpy(out + y * rowBytes, out + (y - 1) * rowBytes, rowBytes);
	return nullptr;
}

namespace {
const char* LoadRawGrid(void* dst, int32_t cellBytes, int32_t width, int32_t height, const char* path)
{
	if (!path || !*path)
		return kGridFileError;
	if (!dst)
		return kGridDataError;
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	return ReadRawGrid(file, dst, cellBytes, width, height, path);
}
} // namespace

const char* LoadRawGrid16(uint16_t* dst, int32_t width, int32_t height, const char* path)
{
	return LoadRawGrid(dst, 2, width, height, path);
}

const char* LoadRawGrid8(uint8_t* dst, int32_t width, int32_t height, const char* path)
{
	return LoadRawGrid(dst, 1, width, height, path);
}

const char* SaveRawGrid(const void* data, uint64_t bytes, const char* path)
{
	if (!path || !*path)
		return kGridFileError;
	if (!data)
		return kGridDataError;
	FS::SavingFile file;
	if (const char* error = file.Open(path, FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate))
		return error;
	const char* error;
	{
		MOR::RCPtr<MOR::IBlock> block;
		error = MOR::CreateLZ4Block(block, file.File(), kGridFilePage);
		if (!error)
			error = block->SetSize(bytes);
		if (!error)
			error = block->Write(0, data, bytes);
		if (!error)
			error = block->Flush(false);
	}
	return file.Finish(error);
}

// --- Persisted grids ------------------------------------------------------------------------

namespace {
// Puts a grid that was read into the slot: an empty slot takes it, a grid of
// the slot's size replaces the slot's, one of another size is copied into it
// where they overlap. Another kind of grid is converted when allowed.
template <class G>
const char* PlaceGrid(std::unique_ptr<G>& slot, std::unique_ptr<MOR::IPersistent> object, const char* path,
					  bool convert)
{
	std::unique_ptr<G> grid;
	if (G* same = dynamic_cast<G*>(object.get())) {
		object.release();
		grid.reset(same);
	} else if (const MOR::Grid* other = convert ? dynamic_cast<const MOR::Grid*>(object.get()) : nullptr) {
		grid = std::make_unique<G>();
		grid->CopyFrom(*other);
	}
	if (!grid)
		return MOR::kInvalidFormat;

	if (!slot || (slot->m_width == grid->m_width && slot->m_height == grid->m_height)) {
		slot = std::move(grid);
		return nullptr;
	}
	// The terrain keeps its own size: the overlap is copied into its grid.
	ConsolePrintf("Loaded grid differs in size: %s", path);
	slot->Fill(0);
	const MOR::Box overlap{{0, 0, MOR::nInvalidZ},
						   {std::min(slot->m_width, grid->m_width), std::min(slot->m_height, grid->m_height),
							MOR::nInvalidZ}};
	slot->CopyRect(*grid, overlap, {0, 0, 0});
	return nullptr;
}
} // namespace

template <class G>
const char* ReadGridInto(std::unique_ptr<G>& slot, MOR::PersistReadStream& stream, const char* path, bool convert)
{
	MOR::IPersistent* object = nullptr;
	const size_t before = stream.ReferenceCount();
	const char* error = stream.ReadObject(object);
	// Only an object this read created belongs to the terrain: a back-reference
	// names one that something else owns, and a grid is never shared.
	const bool created = stream.ReferenceCount() > before;
	std::unique_ptr<MOR::IPersistent> owned(created ? object : nullptr);
	if (error)
		return error;
	error = PlaceGrid(slot, std::move(owned), path, convert);
	// A grid copied from or refused is gone, and the stream goes on.
	if (created && static_cast<MOR::IPersistent*>(slot.get()) != object)
		stream.RetireObjects(before);
	return error;
}

template <class G>
const char* ReadGridFile(std::unique_ptr<G>& slot, MOR::IBlock* file, const char* path)
{
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (const char* error = MOR::OpenPersistRead(stream, file, kGridFileTag, MOR::kPersistDefaultPage,
											   MOR::kPersistAsync))
		return error;
	if (stream->GetStreamSize() > kMaxGridStreamBytes)
		return MOR::kInvalidFormat;
	// The file holds one grid object. Its class is known before its body is
	// read, so that an object of any other class (a realm, which would start
	// a map of its own) is refused unread.
	uint32_t pid = 0;
	if (const char* error = stream->Read(pid))
		return error;
	const MOR::PersistentFactory factory =
		pid == MOR::kPidNull || pid == MOR::kPidEscape ? nullptr : MOR::FindPersistentClass(pid);
	std::unique_ptr<MOR::IPersistent> object(factory ? factory() : nullptr);
	MOR::Grid* grid = dynamic_cast<MOR::Grid*>(object.get());
	if (!grid)
		return MOR::kInvalidFormat;
	if (const char* error = grid->Persist(*stream))
		return error;
	return PlaceGrid(slot, std::move(object), path, true);
}

template <class G>
const char* LoadGridFile(std::unique_ptr<G>& slot, const char* path)
{
	// The mounts hand a page-compressed file over decompressing.
	MOR::RCPtr<MOR::IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	return ReadGridFile(slot, file, path);
}

// The grid kinds of the terrain's files.
using GrassGrid = MOR::HierarchicalGrid<16, 8>;
using ColorGrid = MOR::HierarchicalGrid<16, 32>;
using TypeMaskGrid = MOR::HierarchicalGrid<64, 8>;
using HeightMaskGrid = MOR::HierarchicalGrid<64, 16>;
template const char* LoadGridFile(std::unique_ptr<GrassGrid>&, const char*);
template const char* LoadGridFile(std::unique_ptr<ColorGrid>&, const char*);
template const char* LoadGridFile(std::unique_ptr<PassGrid>&, const char*);
template const char* LoadGridFile(std::unique_ptr<TypeMaskGrid>&, const char*);
template const char* LoadGridFile(std::unique_ptr<HeightMaskGrid>&, const char*);
template const char* ReadGridFile(std::unique_ptr<GrassGrid>&, MOR::IBlock*, const char*);
template const char* ReadGridFile(std::unique_ptr<ColorGrid>&, MOR::IBlock*, const char*);
template const char* ReadGridFile(std::unique_ptr<PassGrid>&, MOR::IBlock*, const char*);
template const char* ReadGridFile(std::unique_ptr<TypeMaskGrid>&, MOR::IBlock*, const char*);
template const char* ReadGridFile(std::unique_ptr<HeightMaskGrid>&, MOR::IBlock*, const char*);
template const char* ReadGridInto(std::unique_ptr<GrassGrid>&, MOR::PersistReadStream&, const char*, bool);
template const char* ReadGridInto(std::unique_ptr<ColorGrid>&, MOR::PersistReadStream&, const char*, bool);
template const char* ReadGridInto(std::unique_ptr<PassGrid>&, MOR::PersistReadStream&, const char*, bool);
template const char* ReadGridInto(std::unique_ptr<TypeMaskGrid>&, MOR::PersistReadStream&, const char*, bool);
template const char* ReadGridInto(std::unique_ptr<HeightMaskGrid>&, MOR::PersistReadStream&, const char*, bool);

const char* SaveGridFile(MOR::Grid* grid, const char* path)
{
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (const char* error =
			MOR::OpenPersistWriteFile(stream, path, kGridFileTag, kGridFileVersion, kGridFilePage, kGridFileOptions))
		return error;
	// An error stays with the stream: Finish returns it and keeps the old file.
	stream->WriteObject(grid);
	return stream->Finish();
}

// --- Load and save ------------------------------------------------------------------------

void Terrain::BuildFileNames(std::string& folder, TerrainFileNames& names)
{
	if (!folder.empty() && folder.back() != '/')
		folder += '/';
	names.m_height = folder + "height.grid";
	names.m_heightXor = folder + "height_xor.grid";
	names.m_type = folder + "type.grid";
	names.m_grass = folder + "grass.grid";
	names.m_colorize = folder + "colorize.grid";
	names.m_typeXor = folder + "type_xor.grid";
	names.m_passableLand = folder + "passable_land.grid";
	names.m_road = folder + "road.grid";
	names.m_passable = folder + "passable.grid";
	names.m_impassable = folder + "impassable.grid";
	names.m_water = folder + "water.grid";
}

void Terrain::ResetPassData()
{
	m_passGround->Fill(0);
	DeleteLevelGrids();
	m_passTypeGround->Fill(0);
	m_forcedImpassable->Fill(0);
	m_forcedPassable->Fill(0);
	SetBorderImpassable();
}

void Terrain::Load(std::string& folder, const MapParams& params)
{
	TerrainFileNames names;
	BuildFileNames(folder, names);
	SetSize(params.m_width, params.m_height, params.m_passBorder);
	m_baseLayer = params.m_baseLayer;
	m_params = params;

	const size_t vertices = size_t(m_width) * m_height, cells = size_t(m_typeWidth) * m_typeHeight;
	{
		HeightWrite write;
		if (const char* error = LoadRawGrid16(m_heights, m_width, m_height, names.m_height.c_str())) {
			LogTerrainFileError(__LINE__, error);
			// Heights are stored halved in 16 bits.
			const int64_t stored = std::clamp<int64_t>(DefaultTerrainHeight.m_value / 2, 0, 0xFFFF);
			std::fill_n(m_heights, vertices, uint16_t(stored));
		}
	}
	if (NoTerrainTypes.m_value != 0) {
		memset(m_types, 0, cells);
	} else if (const char* error = LoadRawGrid8(m_types, m_typeWidth, m_typeHeight, names.m_type.c_str())) {
		LogTerrainFileError(__LINE__, error);
		memset(m_types, 0, cells);
	}

	InvalidateHeightAll();
	{
		std::lock_guard lock(m_lock);
		m_pendingType = {{0, 0, MOR::nInvalidZ}, {m_worldWidth, m_worldHeight, MOR::nInvalidZ}};
	}
	FlushTypeInvalidation();

	ResetPassData();
	// A grid file that cannot be read leaves its grid empty.
	LoadGridFile(m_grass, names.m_grass.c_str());
	LoadGridFile(m_colorization, names.m_colorize.c_str());
	LoadGridFile(m_heightXor, names.m_heightXor.c_str());
	LoadGridFile(m_typeXor, names.m_typeXor.c_str());
	LoadGridFile(m_forcedPassable, names.m_passable.c_str());
	LoadGridFile(m_forcedImpassable, names.m_impassable.c_str());
}

void Terrain::Save(std::string folder)
{
	TerrainFileNames names;
	BuildFileNames(folder, names);
	CompactGrid(m_typeXor);
	CompactGrid(m_heightXor);
	CompactGrids();
	CompactGrid(m_passTypeGround);
	for (auto& slot : m_levelPassType)
		if (PassTypeGrid* grid = slot.load(std::memory_order_acquire))
			grid->Compact(kAllCells);
	{
		std::lock_guard lock(HolesLock());
		CompactGrid(m_holes);
	}
	CompactGrid(m_forcedImpassable);
	CompactGrid(m_forcedPassable);

	LogTerrainFileError(__LINE__, SaveRawGrid(m_heights, uint64_t(m_width) * m_height * 2, names.m_height.c_str()));
	LogTerrainFileError(__LINE__, SaveRawGrid(m_types, uint64_t(m_typeWidth) * m_typeHeight, names.m_type.c_str()));
	const std::pair<MOR::Grid*, const std::string*> grids[] = {
		{m_grass.get(), &names.m_grass},
		{m_colorization.get(), &names.m_colorize},
		{m_forcedPassable.get(), &names.m_passable},
		{m_forcedImpassable.get(), &names.m_impassable},
		{m_heightXor.get(), &names.m_heightXor},
		{m_typeXor.get(), &names.m_typeXor},
	};
	for (const auto& [grid, path] : grids)
		if (grid)
			LogTerrainFileError(__LINE__, SaveGridFile(grid, path->c_str()));
}

// --- The header in saved games ----------------------------------------------------------------

// Eleven int32: the height-map, type-map and pass-grid sizes, the world size,
// the pass origin, the grass-grid size; then the forced-impassable and the
// forced-passable grid as object references.
const char* Terrain::PersistHeader(MOR::PersistWriteStream& stream)
{
	const int32_t fields[11] = {m_width,      m_height,      m_typeWidth,  m_typeHeight, m_passWidth,  m_passHeight,
								m_worldWidth, m_worldHeight, m_passOrigin, m_grassWidth, m_grassHeight};
	for (int32_t field : fields)
		if (const char* error = stream.Write(field))
			return error;
	if (const char* error = stream.WriteObject(m_forcedImpassable.get()))
		return error;
	return stream.WriteObject(m_forcedPassable.get());
}

const char* Terrain::PersistHeader(MOR::PersistReadStream& stream)
{
	int32_t fields[11] = {};
	for (int32_t& field : fields)
		if (const char* error = stream.Read(field))
			return error;
	const int32_t w = fields[0], h = fields[1], origin = fields[8];
	// The sizes come from a file: they must be those a terrain of w x h
	// vertices and this pass origin has, or the buffers would be overrun.
	if (w < 2 || h < 2 || w > kMaxVertices || h > kMaxVertices)
		return MOR::kInvalidFormat;
	const int32_t worldWidth = (w - 1) * kCellSize, worldHeight = (h - 1) * kCellSize;
	if (origin != 0 && (origin < 300 || origin % 600 != 300 || 2 * int64_t(origin) > std::max(worldWidth, worldHeight)))
		return MOR::kInvalidFormat;
	const int32_t expected[11] = {w,
								  h,
								  w - 1,
								  h - 1,
								  std::max((worldWidth - 2 * origin + 599) / 600, 0),
								  std::max((worldHeight - 2 * origin + 599) / 600, 0),
								  worldWidth,
								  worldHeight,
								  origin,
								  worldWidth / 2400,
								  worldHeight / 2400};
	if (!std::equal(fields, fields + 11, expected))
		return MOR::kInvalidFormat;
	{
		HeightWrite write;
		FreeGrids();
		SizeFields(w, h, origin);
	}
	m_serial = NextSerial();
	{
		std::lock_guard lock(HolesLock());
		if (!m_holes)
			m_holes = std::make_unique<PassGrid>(w, h);
	}
	m_wind = std::make_unique<MOR::HierarchicalGrid<16, 16>>(m_windWidth, m_windHeight, 0x7F7F);
	// The masks are not in saved games: nothing overwritten is remembered.
	m_heightXor = std::make_unique<MOR::HierarchicalGrid<64, 16>>(w, h);
	m_typeXor = std::make_unique<MOR::HierarchicalGrid<64, 8>>(m_typeWidth, m_typeHeight);
	m_forcedImpassable = std::make_unique<PassGrid>(m_passWidth, m_passHeight);
	m_forcedPassable = std::make_unique<PassGrid>(m_passWidth, m_passHeight);
	// Saved games hold these grids in their own kind. A grid of another kind
	// is refused rather than converted: the stream goes on after the header,
	// and a later reference to the deleted original would name freed memory.
	if (const char* error = ReadGridInto(m_forcedImpassable, stream, "impassable.grid", false))
		return error;
	if (const char* error = ReadGridInto(m_forcedPassable, stream, "passable.grid", false))
		return error;
	m_passGround = std::make_unique<PassGrid>(m_passWidth, m_passHeight);
	m_passTypeGround = std::make_unique<PassTypeGrid>(m_passWidth, m_passHeight);
	SetBorderImpassable();
	return nullptr;
}

} // namespace VEX

/*
 * Sizes a terrain, owns the grids laid over it and answers height, normal, water, area and
 * clipping queries. SetSize frees the old grids, derives the dimensions through SizeFields, clears
 * the height and type maps and allocates new grids, so it comes before any query that needs a map.
 * Those two maps are one pair of buffers shared by the whole process, and g_PlayableBox and
 * g_PassOrigin likewise describe whichever terrain was sized last. Passability grids above the
 * ground are built per level on first request, and hashing or compacting visits only the levels
 * that exist.
 */
#include "VEX/world/geTerrain.h"

#include "MOR/core/crDebug.h"
#include "MOR/math/crSegmentBox.h"
#include "MOR/math/crVector.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"
#include "platform/vm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace VEX {

LuaInt DefaultTerrainHeight("config.DefaultTerrainHeight", 10000);
LuaStr BaseMapFolder("config.BaseMapFolder", "");
LuaInt NoTerrainTypes("config.NoTerrainTypes", 0);
LuaFloat VerticalTextureZThreshold("const.VerticalTextureZThreshold", 0.0f);
LuaInt ApplyTypeMaxSlope("const.ApplyTypeMaxSlope", 30);
LuaInt MaxPassableTerrainSlope("const.MaxPassableTerrainSlope", 0);
LuaInt MaxWalkableHeightDiff("const.MaxWalkableHeightDiff", 600);
LuaInt MaxPassableWaterDepth("const.MaxPassableWaterDepth", 500);

// Rewritten by SizeFields for each terrain it sizes, as is g_PassOrigin. Before the first one the
// box has no extent.
MOR::Box g_PlayableBox{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
int32_t g_PassOrigin;

namespace {

// Minimum equals maximum, so the box covers no area: the state of a pending region with nothing in
// it.
constexpr MOR::Box kEmptyBox{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
// Every cell of any grid.
constexpr MOR::Box kAllCells{{-2147483646, -2147483646, -2147483646}, {2147483646, 2147483646, 2147483646}};

std::atomic<int32_t> s_serials;
// The creation locks of the two families of level grids.
std::mutex s_passGridLock, s_passTypeGridLock;

// The height and type maps of every terrain: reserved at the largest map's
// size on first use and kept until the process ends; pages become memory as
// they are touched.
struct SharedBuffers {
	uint16_t* m_heights;
	uint8_t* m_types;
};

// Rounds the request up to whole granules: with a granule of 65536, a request for 65537 bytes
// takes 131072. Failure ends the process, so callers get a usable pointer and need no null check.
void* ReserveBuffer(size_t bytes)
{
	const size_t size = (bytes + platform::kVmGranularity - 1) / platform::kVmGranularity * platform::kVmGranularity;
	void* p = platform::VmReserve(size);
	if (!p || !platform::VmCommit(p, size)) {
		// Nothing of the map can work without them.
		MOR::LogDebug.Print("PageAllocator error: %s", platform::VmLastErrorText());
		std::abort();
	}
	return p;
}

// The function-local static makes the first call reserve both buffers exactly once, even when
// several threads arrive together. Heights take two bytes per vertex, types one byte per cell.
const SharedBuffers& Buffers()
{
	static const SharedBuffers buffers{
		static_cast<uint16_t*>(ReserveBuffer(size_t(Terrain::kMaxVertices) * Terrain::kMaxVertices * 2)),
		static_cast<uint8_t*>(ReserveBuffer(size_t(Terrain::kMaxVertices) * Terrain::kMaxVertices))};
	return buffers;
}

// Two level values mean the ground. Callers test this before their range check, which would turn
// the negative one away.
bool IsGroundLevel(int32_t level) { return level == Terrain::kGroundLevel || level == -32768; }

int32_t Clamp64(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void RegisterTerrainFunctions(lua_State* L)
{
	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, 1);
	lua_setfield(L, -2, "TCFG_SUPPORT_RESTORE");
	lua_pop(L, 1);
}

LuaModuleRegistration s_geTerrainRegistration("geTerrain", RegisterTerrainFunctions);

} // namespace

// Guards the replacement of m_holes. SetSize and FreeGrids take it while they already hold the
// height write lock, so code that needs both must take them in that order.
std::mutex& Terrain::HolesLock()
{
	static std::mutex lock;
	return lock;
}

MOR::CReentrantRWLock& Terrain::HeightLock()
{
	// Never destroyed: a terrain that outlives the statics still frees its
	// grids under it.
	static auto* lock = new MOR::CReentrantRWLock;
	return *lock;
}

// Serials start at 1; the counter's initial 0 is not handed out.
int32_t Terrain::NextSerial() { return s_serials.fetch_add(1) + 1; }

Terrain::Terrain()
	: m_serial(NextSerial()), m_pendingHeight(kEmptyBox), m_pendingType(kEmptyBox),
	  m_pendingColorization(kEmptyBox), m_pendingWind(kEmptyBox)
{
}

Terrain::~Terrain() { FreeGrids(); }

// --- Size and grids -------------------------------------------------------------------------

void Terrain::SizeFields(int32_t w, int32_t h, int32_t origin)
{
	// Sizes count vertices, so a side of w vertices has w - 1 type cells. The coarser grids divide
	// the world size and drop a partial cell at the far edge: a world 5400 wide gets 2 grass, 4
	// colour and 1 wind column.
	m_width = w, m_height = h;
	m_typeWidth = w - 1, m_typeHeight = h - 1;
	m_worldWidth = (w - 1) * kCellSize, m_worldHeight = (h - 1) * kCellSize;
	m_grassWidth = m_worldWidth / 2400, m_grassHeight = m_worldHeight / 2400;
	m_colorWidth = m_worldWidth / 1200, m_colorHeight = m_worldHeight / 1200;
	m_windWidth = m_worldWidth / 4800, m_windHeight = m_worldHeight / 4800;
	// The extra water column and row cover the remainder: in a world 5400 wide, x = 5399 falls in
	// column 4, which needs 5 columns.
	m_waterWidth = m_worldWidth / 1200 + 1, m_waterHeight = m_worldHeight / 1200 + 1;
	// Pass cells are 600 wide and start at the origin, with the far side rounded up. A world
	// 307200 wide with origin 300 leaves 306600 between the borders, which is 511 cells.
	m_passOrigin = origin;
	// A border wider than half the smaller side leaves no pass cells there.
	m_passWidth = std::max((m_worldWidth - 2 * origin + 599) / 600, 0);
	m_passHeight = std::max((m_worldHeight - 2 * origin + 599) / 600, 0);
	g_PlayableBox = {{origin, origin, MOR::nInvalidZ},
					 {m_worldWidth - origin, m_worldHeight - origin, MOR::nInvalidZ}};
	g_PassOrigin = origin;
	const SharedBuffers& buffers = Buffers();
	m_heights = buffers.m_heights;
	m_types = buffers.m_types;
}

void Terrain::SetSize(int32_t w, int32_t h, int32_t border)
{
	// Held over the whole rebuild, so that nobody under the height lock meets new dimensions with
	// old grids. FreeGrids takes it again, which works because the lock is reentrant.
	HeightWrite write;
	FreeGrids();
	// A bad size is logged and clamped, not refused: the terrain always ends up with a map of at
	// least 2 by 2 vertices.
	if (w < 2 || h < 2 || w > kMaxVertices || h > kMaxVertices) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("%s%s(%d): [ERROR] %s", "", "VEX/geTerrain", __LINE__, kGridSizeError);
		w = std::clamp(w, 2, kMaxVertices);
		h = std::clamp(h, 2, kMaxVertices);
	}
	// The border is rounded down to whole cells and then moved half a cell inwards: 0 gives an
	// origin of 300, 1000 gives 900. If twice the origin exceeds even the longer side, the border
	// is dropped and the pass grid starts at 0.
	const int32_t worldWidth = (w - 1) * kCellSize, worldHeight = (h - 1) * kCellSize;
	// A negative border is no border.
	int64_t origin = int64_t(std::max(border, 0)) / 600 * 600 + 300;
	if (2 * origin > std::max(worldWidth, worldHeight))
		origin = 0;
	// Has to come before the fills and allocations below, which use the dimensions and buffer
	// pointers it sets.
	SizeFields(w, h, int32_t(origin));
	// The height and type buffers are shared by every terrain: a new one is
	// flat at 0 with type 0, not what the last one left there.
	std::fill_n(m_heights, size_t(w) * size_t(h), uint16_t(0));
	std::fill_n(m_types, size_t(m_typeWidth) * size_t(m_typeHeight), uint8_t(0));

	m_water = std::make_unique<MOR::HierarchicalGrid<64, 16>>(m_waterWidth, m_waterHeight);
	m_grass = std::make_unique<MOR::HierarchicalGrid<16, 8>>(m_grassWidth, m_grassHeight);
	m_heightXor = std::make_unique<MOR::HierarchicalGrid<64, 16>>(w, h);
	m_typeXor = std::make_unique<MOR::HierarchicalGrid<64, 8>>(m_typeWidth, m_typeHeight);
	m_colorization = std::make_unique<MOR::HierarchicalGrid<16, 32>>(m_colorWidth, m_colorHeight, 0x7FC8C8C8);
	m_wind = std::make_unique<MOR::HierarchicalGrid<16, 16>>(m_windWidth, m_windHeight, 0x7F7F);
	m_passGround = std::make_unique<PassGrid>(m_passWidth, m_passHeight);
	m_passTypeGround = std::make_unique<PassTypeGrid>(m_passWidth, m_passHeight);
	m_forcedImpassable = std::make_unique<PassGrid>(m_passWidth, m_passHeight);
	m_forcedPassable = std::make_unique<PassGrid>(m_passWidth, m_passHeight);
	std::lock_guard lock(HolesLock());
	m_holes = std::make_unique<PassGrid>(w, h);
}

// Pointers handed out earlier by GetPassLevelGrid and GetPassTypeGrid are dead after this. The
// level range is left with its minimum above its maximum, which means that no level has a grid.
void Terrain::DeleteLevelGrids()
{
	for (int32_t level = 0; level < kPassLevels; ++level) {
		delete m_levelPass[level].exchange(nullptr);
		delete m_levelPassType[level].exchange(nullptr);
	}
	m_passLevelMin.store(0x7FFFFFFF);
	m_passLevelMax.store(0);
}

void Terrain::FreeGrids()
{
	HeightWrite write;
	m_typeXor.reset();
	m_heightXor.reset();
	{
		std::lock_guard lock(HolesLock());
		m_holes.reset();
	}
	m_passGround.reset();
	m_passTypeGround.reset();
	DeleteLevelGrids();
	m_grass.reset();
	m_wind.reset();
	m_colorization.reset();
	m_forcedImpassable.reset();
	m_forcedPassable.reset();
	m_water.reset();
	// SetSize does not create this one again, so a resized terrain starts without it.
	m_heightOrig.reset();
	m_heightOrigFlag = false;
}

// Creates a level's grid on first request. The acquire load pairs with the release store below, so
// a thread that sees the pointer also sees a fully constructed grid, and the usual case takes no
// lock. Returns null for a level out of range, and for the ground before SetSize.
PassGrid* Terrain::GetPassLevelGrid(int32_t level)
{
	if (IsGroundLevel(level))
		return m_passGround.get();
	if (level < 0 || level >= kPassLevels)
		return nullptr;
	if (PassGrid* grid = m_levelPass[level].load(std::memory_order_acquire))
		return grid;
	std::lock_guard lock(s_passGridLock);
	// Another thread may have created the grid between the first load and the lock, so the slot is
	// read again. Relaxed order is enough here because the mutex already orders the two threads.
	PassGrid* grid = m_levelPass[level].load(std::memory_order_relaxed);
	if (!grid) {
		grid = new PassGrid(m_passWidth, m_passHeight);
		m_levelPass[level].store(grid, std::memory_order_release);
		if (level < m_passLevelMin.load(std::memory_order_relaxed))
			m_passLevelMin.store(level, std::memory_order_relaxed);
		if (level > m_passLevelMax.load(std::memory_order_relaxed))
			m_passLevelMax.store(level, std::memory_order_relaxed);
	}
	return grid;
}

// Works like GetPassLevelGrid but under its own lock, and leaves the pass level range alone: that
// range tracks pass grids only.
PassTypeGrid* Terrain::GetPassTypeGrid(int32_t level)
{
	if (IsGroundLevel(level))
		return m_passTypeGround.get();
	if (level < 0 || level >= kPassLevels)
		return nullptr;
	if (PassTypeGrid* grid = m_levelPassType[level].load(std::memory_order_acquire))
		return grid;
	std::lock_guard lock(s_passTypeGridLock);
	PassTypeGrid* grid = m_levelPassType[level].load(std::memory_order_relaxed);
	if (!grid) {
		grid = new PassTypeGrid(m_passWidth, m_passHeight);
		m_levelPassType[level].store(grid, std::memory_order_release);
	}
	return grid;
}

// Unlike GetPassTypeGrid this never creates a grid, so null also means that nothing has asked for
// that level yet.
PassTypeGrid* Terrain::FindPassTypeGrid(int32_t level) const
{
	if (IsGroundLevel(level))
		return m_passTypeGround.get();
	if (level < 0 || level >= kPassLevels)
		return nullptr;
	return m_levelPassType[level].load(std::memory_order_acquire);
}

void Terrain::CompactGrids()
{
	if (m_passGround)
		m_passGround->Compact(kAllCells);
	for (auto& slot : m_levelPass)
		if (PassGrid* grid = slot.load(std::memory_order_acquire))
			grid->Compact(kAllCells);
}

// The ground grid is zeroed in place and stays valid, while the level grids are deleted and come
// back on the next GetPassTypeGrid. Do not keep a level's type grid pointer across this call.
void Terrain::ClearPassTypeGrids()
{
	if (m_passTypeGround)
		m_passTypeGround->Fill(0);
	for (auto& slot : m_levelPassType)
		delete slot.exchange(nullptr);
}

// Writes 0 into the outermost ring of the ground grid; the levels above are untouched.
// WorldBoxToPassBox keeps its ranges inside this same ring.
void Terrain::SetBorderImpassable()
{
	PassGrid* grid = m_passGround.get();
	if (!grid || m_passWidth <= 0 || m_passHeight <= 0)
		return;
	const int32_t lastX = m_passWidth - 1, lastY = m_passHeight - 1;
	for (int32_t y = 0; y <= lastY; ++y) {
		grid->SetValue(0, y, 0);
		grid->SetValue(lastX, y, 0);
	}
	for (int32_t x = 0; x <= lastX; ++x) {
		grid->SetValue(x, 0, 0);
		grid->SetValue(x, lastY, 0);
	}
}

// The result depends on the feeding order: ground first, then levels upwards. A level's type grid
// counts only if the level also has a pass grid, so creating a type grid alone does not change the
// hash.
void Terrain::HashPassGrids(MOR::HashXXH64& accumulator) const
{
	if (m_passGround)
		accumulator.UpdateValue(m_passGround->GetHash());
	if (m_passTypeGround)
		accumulator.UpdateValue(m_passTypeGround->GetHash());
	for (int32_t level = 0; level < kPassLevels; ++level) {
		const PassGrid* grid = m_levelPass[level].load(std::memory_order_acquire);
		if (!grid)
			continue;
		accumulator.UpdateValue(grid->GetHash());
		if (const PassTypeGrid* types = m_levelPassType[level].load(std::memory_order_acquire))
			accumulator.UpdateValue(types->GetHash());
	}
}

// --- Sampling -------------------------------------------------------------------------------

int32_t GetTerrainHeightAt(const MOR::Point& p, const uint16_t* heights, const MOR::HierarchicalGrid<64, 16>* mask,
						   int32_t w, int32_t h)
{
	if (!mask)
		return detail::InterpolateHeight(p, w, h,
										 [heights, w](int32_t i, int32_t j) { return int32_t(heights[j * w + i]); });
	// The mask holds bits to flip in the stored height, so a mask value of 0 leaves the vertex as
	// it is. The cast keeps the result within 16 bits, and vertices outside the mask use its
	// default.
	return detail::InterpolateHeight(p, w, h, [heights, mask, w](int32_t i, int32_t j) {
		const uint32_t bits = mask->IsInside(i, j) ? mask->GetValue(i, j) : mask->m_default;
		return int32_t(uint16_t(heights[j * w + i] ^ bits));
	});
}

namespace {
// The samples lie 1000 apart, so a difference times 0.001 is the slope. With 0 on the left and
// 1000 on the right, nx is -1 and the result is about (-0.71, 0, 0.71), leaning away from the
// rise.
MOR::Pointf NormalFromDifferences(int32_t left, int32_t right, int32_t up, int32_t down)
{
	const float nx = float(left - right) * 0.001f, ny = float(up - down) * 0.001f;
	const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
	return {nx / length, ny / length, 1.0f / length};
}

// Saturates instead of overflowing for points near the ends of the integer range.
MOR::Point Offset(const MOR::Point& p, int32_t dx, int32_t dy) { return {Clamp64(int64_t(p.x) + dx), Clamp64(int64_t(p.y) + dy), p.z}; }
} // namespace

MOR::Pointf Terrain::GetNormal(const MOR::Point& p) const
{
	return NormalFromDifferences(GetHeight(Offset(p, -500, 0)), GetHeight(Offset(p, 500, 0)),
								 GetHeight(Offset(p, 0, -500)), GetHeight(Offset(p, 0, 500)));
}

// The same normal in integers: z is 1000 to match the 1000 between samples, and 4096 stands for
// unit length when scaling. The product is widened to 64 bits because a long length would overflow
// 32.
MOR::Point Terrain::GetScaledNormal(const MOR::Point& p, int32_t length) const
{
	MOR::Point n{GetHeight(Offset(p, -500, 0)) - GetHeight(Offset(p, 500, 0)),
				 GetHeight(Offset(p, 0, -500)) - GetHeight(Offset(p, 0, 500)), 1000};
	MOR::NormalizeAxis(n);
	auto scale = [length](int32_t v) { return int32_t(int64_t(v) * length / 4096); };
	return {scale(n.x), scale(n.y), scale(n.z)};
}

MOR::Pointf Terrain::GetSurfaceNormal(const MOR::Point& p) const
{
	auto surface = [this](const MOR::Point& q) { return std::max(GetHeight(q), GetWaterHeight(q)); };
	return NormalFromDifferences(surface(Offset(p, -500, 0)), surface(Offset(p, 500, 0)), surface(Offset(p, 0, -500)),
								 surface(Offset(p, 0, 500)));
}

// Water is flat within each 1200 cell, with no interpolation, and a point off the map reads the
// nearest edge cell. The clamps' inner max keeps their upper bound from falling below 0.
int32_t Terrain::GetWaterHeight(const MOR::Point& p) const
{
	if (!m_water)
		return 0;
	const int32_t x = std::clamp(p.x, 0, std::max(m_worldWidth - 1, 0));
	const int32_t y = std::clamp(p.y, 0, std::max(m_worldHeight - 1, 0));
	const int32_t vx = x / 1200, vy = y / 1200;
	const uint32_t value = m_water->IsInside(vx, vy) ? m_water->GetValue(vx, vy) : m_water->m_default;
	// The low two bits are not part of the height, so levels come in steps of 8: a stored 9
	// becomes 8 and yields 16.
	return int32_t(value & 0xFFFC) * 2;
}

namespace {
// Plain division truncates towards zero, which is wrong for lattice positions left of the map: -1
// / 300 is 0, while the floor is -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// The largest d with d * d <= v.
uint64_t ExactSqrt(uint64_t v)
{
	// A double holds only 53 bits exactly, so the root of a large value can be off by a little;
	// the loops correct it either way.
	uint64_t d = uint64_t(std::sqrt(double(v)));
	while (d * d > v)
		--d;
	while ((d + 1) * (d + 1) <= v)
		++d;
	return d;
}

struct HeightSamples {
	unsigned __int128 sum = 0; // a disc of radius 2^31 holds 2^47 samples of up to 17 bits
	int64_t count = 0;
	int32_t min = 0x7FFFFFFF, max = 0;

	// Counts one height n times. With n = 0 it widens only the minimum and maximum, which
	// GetAreaHeight uses once the sum is already known.
	void Add(int32_t height, int64_t n)
	{
		min = std::min(min, height);
		max = std::max(max, height);
		sum += (unsigned __int128)uint32_t(height) * uint64_t(n);
		count += n;
	}
};
} // namespace

// Least, greatest and mean height over a disc sampled every 300 units. With no samples, min stays
// 0x7FFFFFFF above max 0, which callers can use to recognise an empty result.
void Terrain::GetAreaHeight(const MOR::Point& centre, int32_t radius, int32_t& min, int32_t& max, int32_t& avg) const
{
	min = 0x7FFFFFFF, max = 0, avg = 0;
	if (radius <= 0 || m_width < 2 || m_height < 2)
		return;
	// The lattice runs from the square's corner in steps of 300. A sample off
	// the map reads the nearest edge of it, so runs of samples off the map are
	// counted, not read: the work is bounded by the map and the lattice's rows,
	// whatever the radius.
	const int64_t r = radius;
	// The far edge of the square is left out. For radius 600 the index runs from 0 to 3, and the
	// rows hold 1, 3, 4 and 3 samples, 11 in all.
	const int64_t last = (2 * r - 1) / 300; // the last lattice index on either axis
	const int64_t x0 = int64_t(centre.x) - r, y0 = int64_t(centre.y) - r;
	const int64_t xEdge = int64_t(m_width - 1) * 600, yEdge = int64_t(m_height - 1) * 600;
	// Columns up to leftLast sample x <= 0, those from rightFirst x >= xEdge.
	const int64_t leftLast = FloorDiv(-x0, 300), rightFirst = CeilDiv(xEdge - x0, 300);
	const int64_t midFirst = std::max<int64_t>(leftLast + 1, 0), midLast = std::min(rightFirst - 1, last);

	// The rows off the map read the first or the last vertex row: its lattice
	// samples, their sums from midFirst, and the widest run taken of them.
	struct EdgeRow {
		int32_t y;
		std::vector<int32_t> heights;
		std::vector<uint64_t> sums;
		int64_t lo = INT64_MAX, hi = INT64_MIN;
	} edges[2] = {{0, {}, {}}, {int32_t(yEdge), {}, {}}};
	auto sample = [&](int64_t a, int64_t y) { return GetHeight({Clamp64(x0 + 300 * a), Clamp64(y), 0}); };

	HeightSamples samples;
	for (int64_t b = 0; b <= last; ++b) {
		const int64_t dy = 300 * b - r;
		const int64_t rest = r * r - dy * dy;
		if (rest < 0)
			continue;
		const int64_t d = int64_t(ExactSqrt(uint64_t(rest)));
		const int64_t aLo = CeilDiv(r - d, 300), aHi = std::min((r + d) / 300, last);
		if (aLo > aHi)
			continue;
		const int64_t y = y0 + 300 * b;
		const int32_t edgeY = int32_t(std::clamp<int64_t>(y, 0, yEdge));
		// The part of the row left of the map repeats one edge height, so a single read with a
		// count replaces it; the right side works the same way.
		if (const int64_t n = std::min(aHi, leftLast) - aLo + 1; n > 0)
			samples.Add(GetHeight({0, edgeY, 0}), n);
		if (const int64_t n = aHi - std::max(aLo, rightFirst) + 1; n > 0)
			samples.Add(GetHeight({int32_t(xEdge), edgeY, 0}), n);
		const int64_t mLo = std::max(aLo, midFirst), mHi = std::min(aHi, midLast);
		if (mLo > mHi)
			continue;
		if (y > 0 && y < yEdge) {
			for (int64_t a = mLo; a <= mHi; ++a)
				samples.Add(sample(a, y), 1);
			continue;
		}
		EdgeRow& edge = edges[y <= 0 ? 0 : 1];
		// Built the first time a row needs it, then reused by later rows beyond the same edge.
		if (edge.sums.empty()) {
			edge.sums.push_back(0);
			for (int64_t a = midFirst; a <= midLast; ++a) {
				edge.heights.push_back(sample(a, edge.y));
				edge.sums.push_back(edge.sums.back() + uint32_t(edge.heights.back()));
			}
		}
		// Prefix sums give the whole run by one subtraction. With midFirst 3, mLo 5 and mHi 7 this
		// is sums[5] - sums[2], the samples 5, 6 and 7.
		samples.sum += edge.sums[mHi - midFirst + 1] - edge.sums[mLo - midFirst];
		samples.count += mHi - mLo + 1;
		edge.lo = std::min(edge.lo, mLo), edge.hi = std::max(edge.hi, mHi);
	}
	// The runs of one edge row are nested (centred on the same column), so
	// the widest holds its least and greatest height.
	for (const EdgeRow& edge : edges)
		for (int64_t a = edge.lo; a <= edge.hi; ++a)
			samples.Add(edge.heights[a - midFirst], 0);
	if (samples.count == 0)
		return;
	min = samples.min, max = samples.max;
	avg = int32_t(samples.sum / uint64_t(samples.count));
}

// Reads the stored vertices directly, without mask or water. Box sides round to the nearest
// vertex, so 299 gives 0 and 300 gives 1, and both ends are included. If no vertex is covered, all
// three results are 0.
void Terrain::GetHeightStats(const MOR::Box& box, int32_t& min, int32_t& max, int32_t& avg) const
{
	const int64_t x0 = std::max<int64_t>((int64_t(box.min.x) + 300) / 600, 0);
	const int64_t x1 = std::min<int64_t>((int64_t(box.max.x) + 300) / 600, m_width - 1);
	const int64_t y0 = std::max<int64_t>((int64_t(box.min.y) + 300) / 600, 0);
	const int64_t y1 = std::min<int64_t>((int64_t(box.max.y) + 300) / 600, m_height - 1);
	min = max = avg = 0;
	if (x0 > x1 || y0 > y1)
		return;
	uint32_t lo = 0xFFFF, hi = 0;
	uint64_t sum = 0;
	for (int64_t y = y0; y <= y1; ++y) {
		const uint16_t* row = m_heights + y * m_width;
		for (int64_t x = x0; x <= x1; ++x) {
			lo = std::min<uint32_t>(lo, row[x]);
			hi = std::max<uint32_t>(hi, row[x]);
			sum += row[x];
		}
	}
	const uint64_t count = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
	// Stored heights are half the real ones. The mean is truncated before doubling: 3 and 4
	// average to 3 and give 6.
	min = int32_t(lo) * 2, max = int32_t(hi) * 2, avg = int32_t(sum / count) * 2;
}

// The result is half-open: minimums round down, maximums round up. With origin 300, x from 900 to
// 1500 becomes 1 to 2, which is cell 1 alone. Clamping keeps out the first and last cells, and a
// box off the grid can come back with its minimum not below its maximum.
MOR::Box Terrain::WorldBoxToPassBox(const MOR::Box& box) const
{
	const int64_t o = m_passOrigin;
	MOR::Box pass;
	pass.min.x = int32_t(std::max<int64_t>((box.min.x - o) / 600, 1));
	pass.min.y = int32_t(std::max<int64_t>((box.min.y - o) / 600, 1));
	pass.max.x = int32_t(std::min<int64_t>((box.max.x - o + 599) / 600, m_passWidth - 1));
	pass.max.y = int32_t(std::min<int64_t>((box.max.y - o + 599) / 600, m_passHeight - 1));
	if (box.min.z == MOR::nInvalidZ || box.max.z == MOR::nInvalidZ) {
		pass.min.z = pass.max.z = MOR::nInvalidZ;
	} else {
		// A box ending exactly on a level boundary does not reach into the next level, and one
		// ending at z = 0 still covers level 0.
		pass.min.z = std::max(box.min.z / kLevelHeight, 0);
		pass.max.z = int32_t(std::min<int64_t>((int64_t(box.max.z) - 1) / kLevelHeight + 1, kPassLevels));
	}
	return pass;
}

// When this returns false, clippedA and clippedB are not written.
bool Terrain::ClipSegmentToMap(const MOR::Point& a, const MOR::Point& b, MOR::Point& clippedA,
							   MOR::Point& clippedB) const
{
	const MOR::Box map{{0, 0, 0}, {m_worldWidth, m_worldHeight, MAX_HEIGHT_SCALED + 1}};
	auto inside = [&](const MOR::Point& p) {
		return p.x >= 0 && p.y >= 0 && p.x < m_worldWidth && p.y < m_worldHeight &&
			(p.z == MOR::nInvalidZ || (p.z >= 0 && p.z <= MAX_HEIGHT_SCALED));
	};
	if (inside(a) && inside(b)) {
		clippedA = a, clippedB = b;
		return true;
	}
	if (a.x == b.x && a.y == b.y)
		return false;
	// One end without a height makes the whole clip two-dimensional, and both results then carry
	// nInvalidZ.
	const bool flat = a.z == MOR::nInvalidZ || b.z == MOR::nInvalidZ;
	// The clip's own step count: max(1000, |dx|, |dy|, |dz|).
	const int64_t dz = flat ? 0 : std::abs(int64_t(b.z) - a.z);
	const int32_t n = int32_t(std::min<int64_t>(
		std::max({int64_t(1000), std::abs(int64_t(b.x) - a.x), std::abs(int64_t(b.y) - a.y), dz}), INT32_MAX));
	// The segment is measured in steps from 0 to n, and the clip narrows that range from both
	// sides. As n is at least 1000, the division in lerp cannot be by zero.
	int32_t tIn = 0, tOut = n;
	const bool hit = flat ? MOR::ClipSegmentToBoxSteps2D(a, b, map, tIn, tOut, n)
						  : MOR::ClipSegmentToBoxSteps(a, b, map, tIn, tOut, n);
	if (!hit)
		return false;
	auto at = [&](int32_t t) {
		auto lerp = [&](int32_t from, int32_t to) {
			// Steps 0 and n give the ends exactly, so an end that was not clipped does not move.
			// From -600 to 1800 with n = 2400, step 600 lands on 0.
			return int32_t(from + (int64_t(to) - from) * t / n);
		};
		return MOR::Point{lerp(a.x, b.x), lerp(a.y, b.y), flat ? MOR::nInvalidZ : lerp(a.z, b.z)};
	};
	clippedA = at(tIn);
	clippedB = at(tOut);
	return true;
}

} // namespace VEX

// Terrain change notification: pending boxes per kind, the ordered delivery
// of height changes from any thread, and the water boxes the renderer takes.
#include "VEX/world/geTerrain.h"
#include "VEX/objects/geMap.h"

#include <algorithm>

namespace VEX {

namespace {

// Records changed terrain areas and tells the registered callbacks which kind of data changed and
// where. For heights, types, colorization and wind, an Invalidate method notes a pending box and
// hands it out through Deliver, unless m_suspend is nonzero; then the box stays pending for a
// later flush. Height boxes pass through a queue that one thread at a time empties. Water boxes
// bypass both callbacks and suspension and pile up under m_lock until TakeWaterInvalidations
// collects them.
constexpr MOR::Box kEmptyBox{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};

// Filled by module initialisers; kept in the byte order of the names.
constinit CallbackList<TerrainChangeCallback> s_changeCallbacks{};

// The product is formed in 64 bits and saturated: 10 gives 12000, while 1789570 would give
// 2147484000 and is held at INT32_MAX.
int32_t ScaleCell(int32_t v) { return int32_t(std::clamp<int64_t>(int64_t(v) * 1200, INT32_MIN, INT32_MAX)); }

} // namespace

void Terrain::RegisterChangeCallback(const char* name, TerrainChangeCallback callback)
{
	s_changeCallbacks.Add(name, callback);
}

void Terrain::Deliver(int32_t kind, const MOR::Box& box) { s_changeCallbacks.Fire(this, kind, box); }

MOR::Box Terrain::ClampToWorld(const MOR::Box& box) const
{
	MOR::Box clamped = box;
	clamped.min.x = std::max(clamped.min.x, 0);
	clamped.min.y = std::max(clamped.min.y, 0);
	clamped.max.x = std::min(clamped.max.x, m_worldWidth);
	clamped.max.y = std::min(clamped.max.y, m_worldHeight);
	return clamped;
}

// --- Heights --------------------------------------------------------------------------------

void Terrain::InvalidateHeight(const MOR::Box& box)
{
	MOR::Box clamped = ClampToWorld(box);
	if (clamped.IsEmpty())
		return;
	clamped.min.z = clamped.max.z = MOR::nInvalidZ;
	{
		std::lock_guard lock(m_lock);
		m_pendingHeight.Extend(clamped);
	}
	FlushHeightInvalidation();
}

void Terrain::InvalidateHeightAll()
{
	{
		std::lock_guard lock(m_lock);
		// Assigning instead of extending loses nothing, since boxes merged earlier were clamped to
		// this same rectangle.
		m_pendingHeight = {{0, 0, MOR::nInvalidZ}, {m_worldWidth, m_worldHeight, MOR::nInvalidZ}};
	}
	FlushHeightInvalidation();
}

void Terrain::FlushHeightInvalidation()
{
	if (m_suspend.load())
		return;
	std::unique_lock lock(m_lock);
	m_heightQueue.push_back(m_pendingHeight);
	m_pendingHeight = kEmptyBox;
	// A thread that is delivering takes the box in its turn.
	if (m_delivering)
		return;
	// This thread now delivers until the queue is empty. The lock is released around Deliver, so a
	// callback may invalidate heights itself: its box is queued, the nested flush returns at the
	// test above, and this loop delivers it after the current one. A caller can thus return before
	// its box is delivered.
	m_delivering = true;
	while (!m_heightQueue.empty()) {
		const MOR::Box box = m_heightQueue.front();
		lock.unlock();
		Deliver(tcHeight, box);
		lock.lock();
		m_heightQueue.pop_front();
	}
	// The lock is held from the empty test to this reset, so no box can slip in between and be
	// left behind.
	m_delivering = false;
}

// --- Types, colorization, wind ------------------------------------------------------------

void Terrain::InvalidateType(const MOR::Box& box)
{
	if (ClampToWorld(box).IsEmpty())
		return;
	{
		// Surface rasterisers announce types from worker tasks.
		std::lock_guard lock(m_lock);
		m_pendingType.Extend(box);
	}
	FlushTypeInvalidation();
}

void Terrain::FlushTypeInvalidation()
{
	if (m_suspend.load())
		return;
	MOR::Box box;
	{
		std::lock_guard lock(m_lock);
		if (m_pendingType.IsEmpty())
			return;
		// Taken and emptied in one locked step, so types announced meanwhile start a new box; the
		// callbacks run without the lock.
		box = m_pendingType;
		m_pendingType = kEmptyBox;
	}
	Deliver(tcType, box);
}

void Terrain::InvalidateColorization(const MOR::Box& cells)
{
	MOR::Box clamped = cells;
	clamped.min.x = std::max(clamped.min.x, 0);
	clamped.min.y = std::max(clamped.min.y, 0);
	clamped.max.x = std::min(clamped.max.x, m_colorWidth);
	clamped.max.y = std::min(clamped.max.y, m_colorHeight);
	if (clamped.IsEmpty())
		return;
	m_pendingColorization.Extend(clamped);
	FlushColorizationInvalidation();
}

void Terrain::FlushColorizationInvalidation()
{
	if (m_suspend.load())
		return;
	const MOR::Box& cells = m_pendingColorization;
	// nInvalidZ marks a missing z and must pass unscaled to stay recognisable.
	auto scaleZ = [](int32_t z) { return z == MOR::nInvalidZ ? z : ScaleCell(z); };
	const MOR::Box world{{ScaleCell(cells.min.x), ScaleCell(cells.min.y), scaleZ(cells.min.z)},
						 {ScaleCell(cells.max.x), ScaleCell(cells.max.y), scaleZ(cells.max.z)}};
	// Emptied only after world is computed, because cells refers to this member.
	m_pendingColorization = kEmptyBox;
	Deliver(tcColorization, world);
	MapMarkColorizedObjectsDirty(world);
}

void Terrain::InvalidateWindAll()
{
	if (m_windWidth > 0 && m_windHeight > 0)
		m_pendingWind.Extend({{0, 0, MOR::nInvalidZ}, {m_windWidth, m_windHeight, MOR::nInvalidZ}});
	if (m_suspend.load())
		return;
	const MOR::Box box = m_pendingWind;
	m_pendingWind = kEmptyBox;
	Deliver(tcWind, box);
}

// --- Water ----------------------------------------------------------------------------------

void Terrain::InvalidateWater(const MOR::Box& vertices)
{
	MOR::Box clamped = vertices;
	clamped.min.x = std::max(clamped.min.x, 0);
	clamped.min.y = std::max(clamped.min.y, 0);
	clamped.max.x = std::min(clamped.max.x, m_waterWidth);
	clamped.max.y = std::min(clamped.max.y, m_waterHeight);
	if (clamped.IsEmpty())
		return;
	std::lock_guard lock(m_lock);
	m_waterBoxes.push_back(clamped);
}

void Terrain::InvalidateWaterAll()
{
	std::lock_guard lock(m_lock);
	m_waterBoxes.push_back({{0, 0, MOR::nInvalidZ}, {m_waterWidth, m_waterHeight, MOR::nInvalidZ}});
}

void Terrain::TakeWaterInvalidations(std::vector<MOR::Box>& out)
{
	std::lock_guard lock(m_lock);
	// Appends, so boxes already in out stay; clearing under the same lock hands each box over
	// once.
	out.insert(out.end(), m_waterBoxes.begin(), m_waterBoxes.end());
	m_waterBoxes.clear();
}

} // namespace VEX

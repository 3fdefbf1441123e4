// The module "reWind": the wind modifier set, the two-slice wind field and
// the wind constants of the frame.
#include "BT/weather/reWind.h"

#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "BT/debug/btDelayedRenderer.h"
#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/shaders/reShaderEnv.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crSystem.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geTerrain.h"

namespace VEX {
// Keeps a set of wind modifiers sorted by id and turns it, together with the terrain's wind grid,
// into GPU textures and buffers. Each Update first sends changed grid cells to the other slice of
// the wind texture, then sizes the cluster texture, and rebuilds the modifier data if m_dirty is
// set. WriteConstants separately supplies the tunables, the two wrapped phases and the blend
// position between the slices. Set, Clear, grid notices and Update share m_lock; the phases have a
// lock of their own, and the slice index and swap time are atomics.
extern LuaFloat WindScale; // "bt.WindScale", owned by the terrain script functions
}

namespace BT {

namespace {

// This and the noise period are exact as floats, so the casts in the retime callbacks give the
// very period that WriteConstants wraps by.
constexpr double kWindSidePeriod = 6.2831854820251465;
constexpr double kWindNoisePeriod = 289;
// Written to the cells when the terrain has no wind grid; both 8-bit channels hold 127, about
// 0.498 as unorm.
constexpr uint16_t kWindCalm = 0x7F7F;

// Applied phase speeds and offsets, read by the constants writer.
std::mutex s_windPhaseLock;
// These start at the defaults of the matching bt variables further down and change only in the
// retime callbacks, so a frequency and its offset move together.
float s_windSideFrequency = 3.0f, s_windSideOffset = 0;
float s_windNoiseFrequency = 0.55f, s_windNoiseOffset = 0;

// This clock drives the phases and the modifiers' decay; WindNow times only the slice swap and its
// blend. Don't mix the two.
int32_t WindClock() { return VEX::RealTime(); }
int64_t WindNow() { return int64_t(MOR::GetPreciseTicks(1000)); }

void RetimeSideFrequency(VEX::LuaVar* var)
{
	// Held across both values, so WriteConstants can't pair a new frequency with an old offset.
	std::lock_guard lock(s_windPhaseLock);
	RetimeWindPhase(static_cast<VEX::LuaFloat*>(var)->m_value, s_windSideFrequency, s_windSideOffset,
					float(kWindSidePeriod), WindClock());
}
void RetimeNoiseFrequency(VEX::LuaVar* var)
{
	std::lock_guard lock(s_windPhaseLock);
	RetimeWindPhase(static_cast<VEX::LuaFloat*>(var)->m_value, s_windNoiseFrequency, s_windNoiseOffset,
					float(kWindNoisePeriod), WindClock());
}

// These are read afresh by each WriteConstants call. The two grass frequencies need callbacks
// instead, because a plain change would make the phase jump.
VEX::LuaFloat WindTimeScale("bt.WindTimeScale", 2.0f);
VEX::LuaFloat WindPerturbScale("bt.WindPerturbScale", 0.3f);
VEX::LuaFloat WindRadialTimeScale("bt.WindRadialTimeScale", 7.0f);
VEX::LuaFloat WindRadialPerturbScale("bt.WindRadialPerturbScale", 0.1f);
VEX::LuaFloat WindPhaseShift("bt.WindPhaseShift", 0.08f);
VEX::LuaFloat WindRadialPhaseShift("bt.WindRadialPhaseShift", 0.5f);
VEX::LuaFloat WindTreeFrequencyScale("bt.WindTreeFrequencyScale", 5.0f);
VEX::LuaFloat WindGrassScale("bt.WindGrassScale", 1.0f);
VEX::LuaFloat WindGrassSideScale("bt.WindGrassSideScale", 0.05f);
VEX::LuaFloat WindGrassSidePhase("bt.WindGrassSidePhase", 0.5f);
VEX::LuaFloat WindGrassNoiseScale("bt.WindGrassNoiseScale", 0.5f);
VEX::LuaFloat WindGrassNoiseGranularity("bt.WindGrassNoiseGranularity", 0.4f);
VEX::LuaFloat WindGrassSideShuffle("bt.WindGrassSideShuffle", 3.0f);

std::unique_ptr<WindModifierSet> s_windSet;
std::once_flag s_windSetOnce;

// Bounds are inclusive: equal corners mean one cell.
bool WindRegionEmpty(const int32_t* r) { return r[0] > r[2] || r[1] > r[3]; }

// Hooks the set into terrain notices and the frame during static initialisation; the set itself is
// made on first use.
struct WindFeatureInstaller {
	WindFeatureInstaller()
	{
		VEX::Terrain::RegisterChangeCallback("reWind", OnWindGridChanged);
		g_FrameFeatures.m_updateWind = [](TSubmissionQueue& queue) { GetWindModifierSet()->Update(queue); };
		g_FrameFeatures.m_writeWindConstants = [](uint8_t* block) {
			// Only the first constant is looked up. The whole block of 34 floats is copied from
			// its offset, so the shader layout must keep the 17 pairs contiguous and in the order
			// of WriteConstants.
			const ConstantSlot* slot = SceneConstantLayout.Find(MOR::StrID("WindScale").m_id);
			if (!slot)
				return;
			float pairs[kWindConstantCount];
			GetWindModifierSet()->WriteConstants(pairs);
			std::memcpy(block + slot->m_offset, pairs, sizeof pairs);
		};
	}
} s_windFeatureInstaller;

} // namespace

VEX::LuaInt WindModifierClusterSize("bt.WindModifierClusterSize", 8000);
VEX::LuaInt WindModifierMaxObjSize("bt.WindModifierMaxObjSize", 5000);
// A modifier expires once its decay envelope falls below this fraction.
VEX::LuaFloat WindModifierMinDampingFactor("bt.WindModifierMinDampingFactor", 0.02f);
VEX::LuaFloat WindGrassSideFrequency("bt.WindGrassSideFrequency", 3.0f, RetimeSideFrequency);
VEX::LuaFloat WindGrassNoiseFrequency("bt.WindGrassNoiseFrequency", 0.55f, RetimeNoiseFrequency);
// Used twice: as the length of the blend in WriteConstants and as the shortest wait between swaps
// for pending changes in UploadWindField.
VEX::LuaInt WindChangeTransitionTime("bt.WindChangeTransitionTime", 1000);
VEX::LuaInt WindModifierDebug("bt.WindModifierDebug", 0);

MOR::RCPtr<GFXResource> WeatherCreateResource(uint32_t kind, uint32_t flags, MOR::EDataFormat format, uint32_t e0,
											  uint32_t e1, uint32_t e2, uint32_t e3)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || e0 == 0)
		return {};
	GFXResourceDesc desc;
	desc.m_format = format;
	desc.Init(kind);
	desc.m_flags = flags;
	desc.m_extent[0] = e0;
	desc.m_extent[1] = e1;
	desc.m_extent[2] = e2;
	desc.m_extent[3] = e3;
	return device->CreateResource(desc);
}

WindModifierSet* GetWindModifierSet()
{
	// Makes concurrent first calls agree on one set.
	std::call_once(s_windSetOnce, [] {
		if (!s_windSet)
			s_windSet = std::make_unique<WindModifierSet>();
	});
	return s_windSet.get();
}
void CreateWindModifierSet() { GetWindModifierSet(); }
// Only the GPU resources go; the object stays, so pointers from GetWindModifierSet remain valid
// and a later Update can create the resources again.
void DestroyWindModifierSet()
{
	if (s_windSet)
		s_windSet->ReleaseResources();
}

WindModifierSet::WindModifierSet() = default;
WindModifierSet::~WindModifierSet() = default;

// Relies on m_modifiers being sorted by id. With ids 2, 5, 9, looking for 5 gives 1 and looking
// for 6 gives ~2 = -3, which Set turns back into insert position 2. The complement keeps position
// 0 distinct from a hit at index 0.
int32_t WindModifierSet::Find(int32_t id) const
{
	const auto at = std::lower_bound(m_modifiers.begin(), m_modifiers.end(), id,
									 [](const WindModifier& m, int32_t key) { return m.m_id < key; });
	const int32_t index = int32_t(at - m_modifiers.begin());
	return at != m_modifiers.end() && at->m_id == id ? index : ~index;
}

int32_t WindModifierSet::Set(const WindModifier& modifier)
{
	std::unique_lock lock(m_lock);
	int32_t id = modifier.m_id;
	if (id < 0)
		id = m_nextId++;
	else if (id >= m_nextId)
		// Automatic ids never land on one a script chose.
		m_nextId = id == INT32_MAX ? id : id + 1;
	const int32_t i = Find(id);
	if (i >= 0) {
		m_modifiers[size_t(i)] = modifier;
		m_modifiers[size_t(i)].m_id = id;
	} else {
		auto at = m_modifiers.insert(m_modifiers.begin() + ~i, modifier);
		// The caller's record may still carry a negative id, so the assigned one is written into
		// the stored copy.
		at->m_id = id;
	}
	m_dirty = true;
	return id;
}

// Takes no lock itself: Rebuild calls it while Update holds m_lock, and a std::shared_mutex must
// not be locked again by the thread that owns it.
bool WindModifierSet::Remove(int32_t id)
{
	const int32_t i = Find(id);
	if (i < 0)
		return false;
	m_modifiers.erase(m_modifiers.begin() + i);
	m_dirty = true;
	return true;
}

void WindModifierSet::Clear()
{
	std::unique_lock lock(m_lock);
	m_modifiers.clear();
	// Ids handed out before the clear can be issued again.
	m_nextId = 0;
	m_dirty = true;
}

void WindModifierSet::ReleaseResources()
{
	std::unique_lock lock(m_lock);
	m_countsBuffer.reset();
	m_indexBuffer.reset();
	m_modifierBuffer.reset();
	m_clusterTexture.reset();
	m_windTexture.reset();
	// The modifiers survive, so the next rebuild must fill the new resources from them; a missing
	// wind texture likewise forces a full upload.
	m_dirty = true;
}

void WindModifierSet::OnGridChanged(int32_t kind, const MOR::Box& box)
{
	// An empty box announces nothing; merging it would widen the region.
	if (kind != VEX::tcWind || box.IsEmpty())
		return;
	std::unique_lock lock(m_lock);
	// Grows one bounding box, so two distant changes also cover the cells between them. The box's
	// exclusive maximum becomes inclusive here: 4 to 6 means cells 4 and 5.
	m_pendingRegion[0] = std::min(m_pendingRegion[0], box.min.x);
	m_pendingRegion[1] = std::min(m_pendingRegion[1], box.min.y);
	m_pendingRegion[2] = std::max(m_pendingRegion[2], box.max.x - 1);
	m_pendingRegion[3] = std::max(m_pendingRegion[3], box.max.y - 1);
}

void OnWindGridChanged(VEX::Terrain*, int32_t kind, const MOR::Box& box)
{
	GetWindModifierSet()->OnGridChanged(kind, box);
}

void WindModifierSet::Update(TSubmissionQueue& queue) { Update(queue, FrameTerrain(), WindClock(), WindNow()); }

void WindModifierSet::UploadWindField(TSubmissionQueue& queue, const VEX::Terrain* terrain, int64_t now)
{
	int32_t dirty[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
	// Until the running blend is over, the other slice is still being read, so changes wait in
	// m_pendingRegion and gather there.
	if (now - m_lastSwap.load(std::memory_order_relaxed) >= WindChangeTransitionTime.m_value) {
		std::copy_n(m_pendingRegion, 4, dirty);
		std::copy_n(kWindRegionEmpty, 4, m_pendingRegion);
	}
	const int32_t W = terrain ? terrain->m_windWidth : 0, H = terrain ? terrain->m_windHeight : 0;
	// Without a map the pending box no longer matters: dropping the texture makes the next map
	// upload in full.
	if (W <= 0 || H <= 0) {
		m_windTexture.reset();
		return;
	}
	const int32_t full[4] = {0, 0, W - 1, H - 1};
	// A new or resized texture has no contents, so the whole map is sent at once, whatever the
	// transition time; that covers the pending box too.
	if (!m_windTexture || m_windTexture->m_desc.m_extent[0] != uint32_t(W) ||
		m_windTexture->m_desc.m_extent[1] != uint32_t(H)) {
		m_windTexture = WeatherCreateResource(kResourceTexture3D, 49, MOR::fmt_unorm8_c2, uint32_t(W), uint32_t(H), 2, 1);
		std::copy_n(full, 4, dirty);
		std::copy_n(kWindRegionEmpty, 4, m_pendingRegion);
	}
	// An empty region stays empty after clamping, and one wholly outside the map becomes empty, so
	// the sizes computed below are positive.
	dirty[0] = std::max(dirty[0], full[0]);
	dirty[1] = std::max(dirty[1], full[1]);
	dirty[2] = std::min(dirty[2], full[2]);
	dirty[3] = std::min(dirty[3], full[3]);
	if (WindRegionEmpty(dirty) || !m_windTexture)
		return;
	const int32_t slice = 1 - m_slice.load(std::memory_order_relaxed);
	// Flipping the slice and stamping the time together start the blend that WriteConstants
	// computes.
	m_slice.store(slice, std::memory_order_relaxed);
	m_lastSwap.store(now, std::memory_order_relaxed);
	std::copy_n(dirty, 4, m_uploadedRegion);

	if (!queue.m_graph)
		return;
	const uint32_t w = uint32_t(dirty[2] - dirty[0] + 1), h = uint32_t(dirty[3] - dirty[1] + 1);
	MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
	void* mapped = nullptr;
	uint32_t pitch = 0, slicePitch = 0;
	if (upload->BeginTextureUpload(m_windTexture.get(), 0, uint32_t(dirty[0]), uint32_t(dirty[1]), uint32_t(slice), w,
								   h, 1, &pitch, &slicePitch, &mapped) != S_OK ||
		!mapped)
		return;
	const MOR::Grid* grid = terrain->m_wind.get();
	for (uint32_t y = 0; y < h; ++y) {
		// The pitch is in bytes and may be wider than the row, so rows are addressed through it.
		auto* row = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(mapped) + size_t(y) * pitch);
		for (uint32_t x = 0; x < w; ++x) {
			const int32_t gx = dirty[0] + int32_t(x), gy = dirty[1] + int32_t(y);
			// Mapped memory starts at the corner of the dirty box, hence the offset coordinates;
			// cells outside the grid take its default.
			row[x] = !grid ? kWindCalm
						   : uint16_t(grid->IsInside(gx, gy) ? grid->GetValue(gx, gy) : grid->m_default);
		}
	}
	upload->EndUpload();
	queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
}

void WindModifierSet::Update(TSubmissionQueue& queue, const VEX::Terrain* terrain, int32_t clock, int64_t now)
{
	// The tunables are copied once, so a whole rebuild works with one set of values.
	m_clusterSize = int32_t(WindModifierClusterSize.m_value);
	m_maxObjSize = int32_t(WindModifierMaxObjSize.m_value);
	m_minDamping = WindModifierMinDampingFactor.m_value;
	std::unique_lock lock(m_lock);

	if (terrain && terrain->m_worldWidth <= 0)
		terrain = nullptr;
	UploadWindField(queue, terrain, now);

	if (terrain) {
		const int64_t cs = m_clusterSize;
		// Rounded up, so a partial cluster at the edge counts: a width of 100001 with size 8000
		// gives 13. The sum is 64-bit because it could exceed int32.
		const int32_t cx = cs > 0 ? int32_t((int64_t(terrain->m_worldWidth) + cs - 1) / cs) : 0;
		const int32_t cy = cs > 0 ? int32_t((int64_t(terrain->m_worldHeight) + cs - 1) / cs) : 0;
		if (cx <= 0 || cy <= 0) {
			// No cluster size, no clusters.
			m_dirty = m_dirty || m_clusterTexture.get() != nullptr;
			m_clusterTexture.reset();
		} else if (!m_clusterTexture || m_clusterTexture->m_desc.m_extent[0] != uint32_t(cx) ||
				   m_clusterTexture->m_desc.m_extent[1] != uint32_t(cy)) {
			m_clusterTexture = WeatherCreateResource(kResourceTexture2D, 17, MOR::fmt_uint32_c1, uint32_t(cx), uint32_t(cy), 1, 1);
			m_clustersX = cx;
			m_clustersY = cy;
			// The fresh texture is blank even if no modifier changed.
			m_dirty = true;
		}
	} else {
		m_dirty = m_dirty || m_clusterTexture.get() != nullptr;
		m_clusterTexture.reset();
	}
	// Without a cluster texture m_dirty stays set, and the work waits until there is one.
	if (m_clusterTexture && m_dirty)
		Rebuild(queue, clock);
}

// Expects m_lock held, a positive m_clusterSize, and the cluster counts already set by Update.
bool WindModifierSet::BuildClusters(int32_t clock)
{
	const int32_t n = int32_t(m_modifiers.size());
	const int64_t cs = m_clusterSize;
	const int32_t Cx = m_clustersX, Cy = m_clustersY;
	m_entries.clear();
	m_expired.clear();
	// One record for each modifier, expired ones included, so that a record's index equals its
	// modifier's index, which is what the index list stores.
	m_records.resize(size_t(n));
	bool keepDirty = false;

	// Records and cluster entries, last modifier first so every cluster's
	// list comes out in descending order.
	for (int32_t i = n - 1; i >= 0; --i) {
		const WindModifier& m = m_modifiers[size_t(i)];
		float pos[3] = {m.m_pos[0], m.m_pos[1], m.m_pos[2]};
		// While the object lives, m_pos is an offset from it; the object's integer position is in
		// thousandths. It may move, so the set is rebuilt every frame.
		if (VEX::GameObject* object = m.m_object.GetAlive()) {
			const MOR::Point p = object->GetVisualPos(object->GetObjectTime());
			pos[0] += float(p.x) * 0.001f;
			pos[1] += float(p.y) * 0.001f;
			pos[2] += float(p.z) * 0.001f;
			keepDirty = true;
		}
		// A damped modifier has to be checked again each frame, or its expiry would go unnoticed.
		keepDirty = keepDirty || m.m_damping > 0;
		WindModifierRecord& r = m_records[size_t(i)];
		r = {{pos[0], pos[1], pos[2]}, m.m_axis[2], m.m_innerRadius, m.m_outerRadius, m.m_factorA, m.m_lengthA,
			 m.m_lengthB, m.m_reach, m.m_factorB, m.m_lengthC, m.m_stiffness, m.m_damping, m.m_startTime,
			 m.m_decayStart, m.m_extra, {0, 0, 0}};

		const float omega = std::sqrt(m.m_stiffness / 0.1f);
		// With stiffness 10 omega is 10, and damping 0.1 gives exp(-t) for t seconds. At a limit
		// of 0.02 the modifier is kept at 3.9 s (0.0202) and expires by 4 s (0.0183). Zero damping
		// holds the envelope at 1.
		const float envelope = std::exp(-omega * m.m_damping * float(clock - m.m_decayStart) / 1000.0f);
		if (m_minDamping > envelope) {
			// Only noted here: erasing inside the loop would shift the indices that the records
			// and entries depend on. Rebuild removes them afterwards.
			m_expired.push_back(m.m_id);
			continue;
		}
		// The index list is 16-bit and 0xFFFF ends a block: later ones go unlisted.
		if (i >= kWindListEnd)
			continue;
		const float R = std::max(m.m_reach, m.m_outerRadius) + float(m_maxObjSize) * 0.001f;
		auto toUnits = [](float v) {
			// The clamp keeps huge radii or positions within what int64 can hold before the cast.
			const double d = std::trunc(double(v) * 1000.0);
			return int64_t(std::clamp(d, -9.0e15, 9.0e15));
		};
		const int64_t cx = toUnits(pos[0]) / cs, cy = toUnits(pos[1]) / cs;
		// Rounded up to whole clusters. At 20.5 with radius 9 and size 8000, the centre is cluster
		// 2 and the reach is 2, so clusters 0 to 4 list it. A modifier far off the map gets an
		// empty range.
		const int64_t reach = (toUnits(R) + cs - 1) / cs;
		const int64_t y0 = std::max<int64_t>(cy - reach, 0), y1 = std::min<int64_t>(cy + reach, Cy - 1);
		const int64_t x0 = std::max<int64_t>(cx - reach, 0), x1 = std::min<int64_t>(cx + reach, Cx - 1);
		for (int64_t y = y0; y <= y1; ++y)
			for (int64_t x = x0; x <= x1; ++x)
				m_entries.push_back({uint32_t(y * Cx + x), i});
	}

	// Flattening by counting: blocks in cluster order, each cluster's
	// indices in the order they were appended.
	const size_t clusters = size_t(Cx) * size_t(Cy);
	m_clusterTexels.assign(clusters, 0);
	// The texel array serves first as counters and then, rewritten in place, as block starts.
	std::vector<uint32_t>& counts = m_clusterTexels;
	for (const ClusterEntry& e : m_entries)
		++counts[e.cluster];
	// Starts at 1 so that 0 can mean an empty cluster. Each used block takes one extra place for
	// its terminator: counts 2, 0, 1 become starts 1, 0, 4 and a list of 6.
	uint32_t at = 1;
	for (uint32_t& c : counts) {
		const uint32_t count = c;
		c = count ? at : 0;
		at += count ? count + 1 : 0;
	}
	// Filling with the end mark puts each terminator in place beforehand.
	m_indexList.assign(at, kWindListEnd);
	// A copy serves as write cursors, leaving m_clusterTexels at the block starts that get
	// uploaded.
	std::vector<uint32_t> fill(m_clusterTexels);
	for (const ClusterEntry& e : m_entries)
		m_indexList[fill[e.cluster]++] = uint16_t(e.index);
	return keepDirty;
}

void WindModifierSet::Rebuild(TSubmissionQueue& queue, int32_t clock)
{
	// Must run first: the uploads below read the arrays it fills.
	const bool keepDirty = BuildClusters(clock);
	const int32_t n = int32_t(m_modifiers.size());
	const int32_t Cx = m_clustersX, Cy = m_clustersY;
	const bool graph = queue.m_graph != nullptr;
	if (graph) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		void* mapped = nullptr;
		uint32_t pitch = 0, slicePitch = 0;
		if (upload->BeginTextureUpload(m_clusterTexture.get(), 0, 0, 0, 0, uint32_t(Cx), uint32_t(Cy), 1, &pitch,
									   &slicePitch, &mapped) == S_OK &&
			mapped) {
			// Copied row by row, since the mapped pitch may exceed the Cx * 4 bytes of a row.
			for (int32_t y = 0; y < Cy; ++y)
				std::memcpy(static_cast<uint8_t*>(mapped) + size_t(y) * pitch, &m_clusterTexels[size_t(y) * Cx],
							size_t(Cx) * 4);
			upload->EndUpload();
			queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
		}
	}

	if (!m_countsBuffer)
		m_countsBuffer = WeatherCreateResource(kResourceBuffer, 65, MOR::fmt_invalid, 8, 0, 0, 0);
	const int32_t countsData[2] = {n, int32_t(m_indexList.size())};
	TerrainUploadBuffer(queue, m_countsBuffer.get(), countsData, sizeof countsData);

	// Rounded up to 16 bytes: 6 indices take 12 bytes and reserve 16. The buffer is replaced only
	// when it is missing or too small.
	const uint32_t listBytes = uint32_t((m_indexList.size() * 2 + 15) & ~size_t(15));
	if (!m_indexBuffer || m_indexBuffer->m_desc.m_extent[0] < listBytes)
		m_indexBuffer = WeatherCreateResource(kResourceBuffer, 17, MOR::fmt_invalid, listBytes, 16, 0, 0);
	TerrainUploadBuffer(queue, m_indexBuffer.get(), m_indexList.data(), m_indexList.size() * 2);

	if (!m_modifierBuffer || m_modifierBuffer->m_desc.m_extent[0] < uint64_t(n) * 80) {
		// Grows in steps of 32 records, so 33 modifiers reserve 64, or 5120 bytes. An empty set
		// still gets one block, as a zero extent would yield no buffer.
		const uint32_t blocks = uint32_t((std::max(n, 1) + 31) / 32);
		m_modifierBuffer = WeatherCreateResource(kResourceBuffer, 17, MOR::fmt_invalid, blocks * 32 * 80, 80, 0, 0);
	}
	TerrainUploadBuffer(queue, m_modifierBuffer.get(), m_records.data(), m_records.size() * sizeof(WindModifierRecord));
	if (WindModifierDebug.m_value)
		for (const WindModifier& m : m_modifiers) {
			const glm::vec3 p(m.m_pos[0], m.m_pos[1], m.m_pos[2]), a(m.m_axis[0], m.m_axis[1], m.m_axis[2]);
			DelayedRenderer::AddCapsule(p - a, p + a, m.m_innerRadius, 0xFFFFFFFF, true, false, 1000);
			DelayedRenderer::AddCapsule(p - a, p + a, m.m_outerRadius, 0xFFFF0000, true, false, 1000);
		}

	// Must come before the removals: Remove sets m_dirty again, which makes the next frame rebuild
	// without the expired modifiers.
	m_dirty = keepDirty;
	for (int32_t id : m_expired)
		Remove(id);
}

void RetimeWindPhase(float newFrequency, float& frequency, float& offset, float period, int32_t clock)
{
	const double c = double(clock);
	// With period 289 at 10000 ms, going from 0.5 to 0.8 moves the raw phase from 5 to 8, so the
	// offset becomes -3 + 289 = 286, and 8 + 286 wraps back to 5. The period is added because fmod
	// keeps a negative sign.
	offset = std::fmod(float(std::fmod(c * double(frequency) / 1000.0 + double(offset), double(period)) -
							 std::fmod(c * double(newFrequency) / 1000.0, double(period))) +
						   period,
					   period);
	// Assigned last, since the offset is worked out from the old frequency.
	frequency = newFrequency;
}

void WindModifierSet::WriteConstants(float* pairs) { WriteConstants(pairs, WindClock(), WindNow()); }

void WindModifierSet::WriteConstants(float* pairs, int32_t clock, int64_t now)
{
	float side, noise;
	{
		std::lock_guard lock(s_windPhaseLock);
		const double c = double(clock);
		side = float(std::fmod(c * double(s_windSideFrequency) / 1000.0 + double(s_windSideOffset), kWindSidePeriod));
		noise = float(
			std::fmod(c * double(s_windNoiseFrequency) / 1000.0 + double(s_windNoiseOffset), kWindNoisePeriod));
	}
	const int64_t transition = WindChangeTransitionTime.m_value;
	// Runs from 0 at the swap to 1 after the transition; a transition of zero or less finishes at
	// once and avoids the division.
	const float F =
		transition <= 0
			? 1.0f
			: std::clamp(float(now - m_lastSwap.load(std::memory_order_relaxed)) / float(transition), 0.0f, 1.0f);
	// A depth coordinate between the two slice centres, 0.25 and 0.75. After a swap to slice 1 it
	// rises from 0.25 through 0.5 to 0.75; after a swap to slice 0 it falls back.
	const float slice = (m_slice.load(std::memory_order_relaxed) == 1 ? F : 1.0f - F) * 0.5f + 0.25f;
	const float values[kWindConstantCount / 2] = {
		VEX::WindScale.m_value,
		WindPerturbScale.m_value,
		WindGrassScale.m_value,
		WindGrassSideScale.m_value,
		WindGrassSidePhase.m_value,
		WindGrassNoiseScale.m_value,
		WindGrassNoiseGranularity.m_value,
		noise,
		WindTimeScale.m_value,
		WindRadialTimeScale.m_value,
		WindRadialPerturbScale.m_value,
		WindPhaseShift.m_value,
		WindRadialPhaseShift.m_value,
		WindTreeFrequencyScale.m_value,
		side,
		slice,
		WindGrassSideShuffle.m_value,
	};
	for (int32_t i = 0; i < kWindConstantCount / 2; ++i) {
		// The old value moves to the odd place before it is overwritten. Call this once per frame,
		// or the second call replaces last frame's values with this frame's; the very first call
		// reports zeros as the last frame.
		m_constants[2 * i + 1] = m_constants[2 * i];
		m_constants[2 * i] = values[i];
	}
	// The caller's array must have room for kWindConstantCount floats.
	std::memcpy(pairs, m_constants, sizeof m_constants);
}

} // namespace BT

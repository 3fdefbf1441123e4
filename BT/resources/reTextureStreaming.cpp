/*
 * Decides in each Run how many of its smallest levels every streamed asset should hold, so that
 * the total fits a byte budget. Users raise atomics on the asset between passes; a pass takes
 * them, plans one level at a time over heaps of scored rows, and only then turns the plan into
 * ApplyLevels and CreateStreamInRequest calls. Released bytes stay in a small ring for some passes
 * and are held back from new loads. m_tableLock covers a whole pass and m_newLock only the list of
 * new assets; where both are taken, m_tableLock comes first.
 */
#include "BT/resources/reTextureStreaming.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "MOR/core/appConfig.h"

namespace VEX {
// Counted in MiB: Run shifts it left by 20, so 1024 gives a budget of 1 GiB.
LuaInt StreamingVideoMemory("bt.StreamingVideoMemory", 1024);
LuaInt StreamingForceFallbacks("bt.StreamingForceFallbacks", 0);
LuaInt DefaultFallbackSize("bt.DefaultFallbackSize", 64);
} // namespace VEX

namespace BT {

std::atomic<TAssetLODStreamer*> g_AssetLODStreamer{nullptr};

namespace {

// Marks a row without a planned change in m_decreasedTo and m_increasedTo, so no real level count
// may equal it.
constexpr uint8_t kNotInMap = 0xFF;

// Heap orders: the decrease and eviction heaps give the lowest score first,
// the increase heap the highest.
struct LowestFirst {
	// The standard heap functions keep the greatest element in front, so the comparison is turned
	// round to bring up the lowest score.
	template <class C>
	bool operator()(const C& a, const C& b) const { return a.m_score > b.m_score; }
};
struct HighestFirst {
	template <class C>
	bool operator()(const C& a, const C& b) const { return a.m_score < b.m_score; }
};

// The casts keep the difference signed: 3 wanted, 5 planned and a priority of 0.5 give -1.5. Each
// level added lowers a row's score by one, each level removed raises it by one.
float StreamScore(uint32_t wanted, uint32_t planned, float priority)
{
	return float(int32_t(wanted) - int32_t(planned)) + priority;
}

// No request at all (0) gives the minimum. Values above the maximum are cut before the narrowing
// to 8 bits.
uint8_t WantedLevels(uint32_t needed, uint8_t minimum, uint8_t maximum)
{
	return needed < minimum ? minimum : uint8_t(std::min<uint32_t>(needed, maximum));
}

// A failed exchange reloads the current value, so the loop also ends when another thread has
// stored something at least as large.
template <class T>
void RaiseTo(std::atomic<T>& value, T to)
{
	T seen = value.load(std::memory_order_relaxed);
	while (seen < to && !value.compare_exchange_weak(seen, to, std::memory_order_relaxed)) {
	}
}

} // namespace

// Counts the levels from 1 texel up to the given size: 64 gives 7 (1, 2, 4 up to 64), 100 also
// gives 7, and 0 counts as 1.
uint32_t LevelsForSize(uint32_t size) { return uint32_t(std::bit_width(std::max<uint32_t>(size, 1))); }

// Several requests between two passes merge into the largest size and the largest priority. A pass
// resets both to 0, so a user has to ask again for every pass in which it needs the levels.
void IStreamedAsset::RequestLevels(uint32_t size, float priority)
{
	RaiseTo(m_priority, priority);
	RaiseTo(m_neededLevels, LevelsForSize(size));
}

// What a pass carries between its steps.
struct TAssetLODStreamer::PassState {
	// m_free is the budget left if the plan were complete; m_safe also holds back bytes that may
	// not be available yet, and only it lets a load start in this pass. m_released goes into the
	// ring at the end.
	int64_t m_free = 0;
	int64_t m_safe = 0;
	int64_t m_released = 0;
	bool m_evictionBuilt = false;
};

void TAssetLODStreamer::AddNewAsset(IStreamedAsset* asset)
{
	// Takes only the list's lock, so adding an asset does not wait for a running pass.
	std::lock_guard lock(m_newLock);
	m_newAssets.push_back(asset);
}

void TAssetLODStreamer::RemoveAsset(IStreamedAsset* asset)
{
	std::lock_guard table(m_tableLock);
	asset->m_flags.fetch_and(uint8_t(~IStreamedAsset::kRegistered));
	// Register sets the index under m_tableLock, so holding that lock here keeps the asset from
	// moving between the new list and the table during the removal.
	const int32_t index = asset->m_streamerIndex;
	if (index < 0) {
		std::lock_guard lock(m_newLock);
		const auto at = std::find(m_newAssets.begin(), m_newAssets.end(), asset);
		if (at != m_newAssets.end()) {
			*at = m_newAssets.back();
			m_newAssets.pop_back();
		}
		return;
	}
	if (size_t(index) < m_rows.size() && m_rows[size_t(index)].m_asset == asset) {
		// The last row fills the gap and learns its new index. When the removed row is the last
		// one it is copied onto itself, which is why the index becomes -1 only afterwards.
		m_rows[size_t(index)] = m_rows.back();
		m_rows[size_t(index)].m_asset->m_streamerIndex = index;
		m_rows.pop_back();
	}
	asset->m_streamerIndex = -1;
}

int64_t TAssetLODStreamer::UsedBytes()
{
	std::lock_guard lock(m_tableLock);
	return m_used;
}

int64_t TAssetLODStreamer::RecentReleases()
{
	std::lock_guard lock(m_tableLock);
	return m_ring[0] + m_ring[1] + m_ring[2];
}

std::vector<TAssetLODStreamer::Row> TAssetLODStreamer::Rows()
{
	std::lock_guard lock(m_tableLock);
	return m_rows;
}

void TAssetLODStreamer::Register()
{
	std::vector<IStreamedAsset*> added;
	{
		std::lock_guard lock(m_newLock);
		if (m_newAssets.empty())
			return;
		// Swapping the list out keeps m_newLock short; the assets are then queried without it.
		added.swap(m_newAssets);
	}
	for (IStreamedAsset* asset : added) {
		Row row;
		row.m_asset = asset;
		row.m_maximum = asset->GetNumLevels();
		row.m_minimum = asset->m_levelsAtLoad;
		row.m_resident = row.m_requested = row.m_planned = asset->GetResidentLevels();
		row.m_wanted = WantedLevels(asset->m_neededLevels.exchange(0), row.m_minimum, row.m_maximum);
		row.m_priority = asset->m_priority.exchange(0.0f);
		asset->m_streamerIndex = int32_t(m_rows.size());
		m_used += asset->GetLevelsMemorySize(row.m_resident);
		m_rows.push_back(row);
	}
}

// The row must have a planned level to lose. With sizes of 84 and 340 bytes for 3 and 4 levels, a
// first step from 4 to 3 adds 256 to m_free but takes 340 from m_safe.
void TAssetLODStreamer::DecreaseOne(PassState& pass, uint32_t index)
{
	Row& row = m_rows[index];
	const int32_t c = row.m_planned;
	const int64_t d = row.m_asset->GetLevelsMemorySize(c), e = row.m_asset->GetLevelsMemorySize(c - 1);
	pass.m_free += d - e;
	// The first decrease of a row frees its whole texture: the smaller one
	// is a new allocation.
	const int64_t released = c == row.m_requested ? d : d - e;
	pass.m_released += released;
	pass.m_safe -= released;
	row.m_planned = uint8_t(c - 1);
	if (m_decreasedTo[index] == kNotInMap)
		m_decreasedRows.push_back(index);
	m_decreasedTo[index] = row.m_planned;
}

// The row must be at the front of m_increase, because the front is what gets popped. Going back in
// with a score one lower lets other rows have their turn between its levels.
int64_t TAssetLODStreamer::IncreaseOne(uint32_t index)
{
	Row& row = m_rows[index];
	const int32_t p = row.m_planned;
	const int64_t costNext = row.m_asset->GetLevelsMemorySize(p + 1);
	// The first increase allocates a whole new texture while the old one
	// lives on.
	const int64_t cost = p == row.m_requested ? costNext : costNext - row.m_asset->GetLevelsMemorySize(p);
	row.m_planned = uint8_t(p + 1);
	std::pop_heap(m_increase.begin(), m_increase.end(), HighestFirst());
	m_increase.pop_back();
	if (row.m_planned < row.m_wanted) {
		m_increase.push_back({index, StreamScore(row.m_wanted, row.m_planned, row.m_priority)});
		std::push_heap(m_increase.begin(), m_increase.end(), HighestFirst());
	}
	return cost;
}

// Lowers the row with the lowest score by one level and requeues it until it reaches what it
// wants, never below.
void TAssetLODStreamer::PopDecrease(PassState& pass)
{
	const uint32_t index = m_decrease.front().m_row;
	DecreaseOne(pass, index);
	std::pop_heap(m_decrease.begin(), m_decrease.end(), LowestFirst());
	m_decrease.pop_back();
	const Row& row = m_rows[index];
	if (row.m_planned > row.m_wanted) {
		m_decrease.push_back({index, StreamScore(row.m_wanted, row.m_planned, row.m_priority)});
		std::push_heap(m_decrease.begin(), m_decrease.end(), LowestFirst());
	}
}

// Unlike PopDecrease this goes on to the row's minimum, so it can take levels the row still wants.
void TAssetLODStreamer::PopEviction(PassState& pass)
{
	const uint32_t index = m_eviction.front().m_row;
	DecreaseOne(pass, index);
	std::pop_heap(m_eviction.begin(), m_eviction.end(), LowestFirst());
	m_eviction.pop_back();
	const Row& row = m_rows[index];
	if (row.m_planned > row.m_minimum) {
		m_eviction.push_back({index, StreamScore(row.m_wanted, row.m_planned, row.m_priority)});
		std::push_heap(m_eviction.begin(), m_eviction.end(), LowestFirst());
	}
}

// Called only once m_decrease is empty, so a row is not queued in both heaps, and the scores start
// from the plan as the decreases left it.
void TAssetLODStreamer::BuildEvictionHeap(PassState& pass)
{
	pass.m_evictionBuilt = true;
	m_eviction.clear();
	for (uint32_t i = 0; i < uint32_t(m_rows.size()); ++i) {
		const Row& row = m_rows[i];
		if (row.m_minimum < row.m_planned)
			m_eviction.push_back({i, StreamScore(row.m_wanted, row.m_planned, row.m_priority)});
	}
	std::make_heap(m_eviction.begin(), m_eviction.end(), LowestFirst());
}

// While a load is pending, m_used counts both the resident and the requested texture. Either
// branch removes one of them and leaves m_resident equal to m_requested.
void TAssetLODStreamer::SettleCancelled(PassState& pass, Row& row)
{
	const uint8_t n = row.m_asset->GetResidentLevels();
	if (n == row.m_requested) {
		// It completed meanwhile: the old texture is being freed.
		const int64_t old = row.m_asset->GetLevelsMemorySize(row.m_resident);
		m_used -= old;
		pass.m_released += old;
		row.m_resident = n;
	} else {
		// It will never allocate the texture it was counted for.
		m_used -= row.m_asset->GetLevelsMemorySize(row.m_requested);
		row.m_requested = row.m_resident;
	}
}

void TAssetLODStreamer::Run()
{
	std::lock_guard table(m_tableLock);
	Register();
	const int64_t budget =
		VEX::StreamingForceFallbacks.m_value != 0 ? 0 : int64_t(VEX::StreamingVideoMemory.m_value) << 20;

	PassState pass;
	int64_t inFlight = 0;
	m_increase.clear();
	m_decrease.clear();
	m_eviction.clear();
	m_decreasedTo.assign(m_rows.size(), kNotInMap);
	m_increasedTo.assign(m_rows.size(), kNotInMap);
	m_decreasedRows.clear();
	m_increasedRows.clear();

	for (uint32_t i = 0; i < uint32_t(m_rows.size()); ++i) {
		Row& row = m_rows[i];
		IStreamedAsset* asset = row.m_asset;
		if (row.m_requested != row.m_resident) {
			const uint8_t n = asset->GetResidentLevels();
			const int64_t old = asset->GetLevelsMemorySize(row.m_resident);
			// An unchanged count means the load is still running and the old texture is alive;
			// otherwise the new one is in and the old bytes count as released.
			if (n == row.m_resident) {
				inFlight += old;
			} else {
				row.m_resident = n;
				m_used -= old;
				pass.m_released += old;
			}
		}
		// Planning starts from the requested count, so a load already under way is not asked for
		// again.
		row.m_planned = row.m_requested;
		row.m_wanted = WantedLevels(asset->m_neededLevels.exchange(0), row.m_minimum, row.m_maximum);
		row.m_priority = asset->m_priority.exchange(0.0f);
		const float score = StreamScore(row.m_wanted, row.m_planned, row.m_priority);
		if (row.m_planned < row.m_wanted)
			m_increase.push_back({i, score});
		else if (row.m_wanted < row.m_planned)
			m_decrease.push_back({i, score});
	}
	std::make_heap(m_decrease.begin(), m_decrease.end(), LowestFirst());

	pass.m_free = budget - m_used;
	pass.m_safe = pass.m_free - inFlight - pass.m_released - (m_ring[0] + m_ring[1] + m_ring[2]);

	// Over budget: first the rows that want fewer levels, then evictions.
	if (pass.m_free < 0) {
		// Rows wanting less are lowered only while bytes are short; within the budget they keep
		// their surplus levels.
		while (pass.m_free < 0 && !m_decrease.empty())
			PopDecrease(pass);
		if (pass.m_free < 0 && m_decrease.empty())
			BuildEvictionHeap(pass);
		bool belowWanted = false;
		while (pass.m_free < 0 && !m_eviction.empty()) {
			const uint32_t index = m_eviction.front().m_row;
			PopEviction(pass);
			belowWanted = belowWanted || m_rows[index].m_planned < m_rows[index].m_wanted;
		}
		// Evicting wanted levels rules out raising those rows again in this pass, and others whose
		// score does not beat the best remaining victim's. With no victim left the threshold is
		// the largest float, which drops every ordinary candidate.
		if (belowWanted) {
			const float threshold = m_eviction.empty() ? std::numeric_limits<float>::max() : m_eviction.front().m_score;
			std::erase_if(m_increase, [&](const Candidate& c) {
				return m_decreasedTo[c.m_row] != kNotInMap || !(c.m_score > threshold);
			});
		}
	}

	// Built only now, since the erasing above would have broken the heap order.
	std::make_heap(m_increase.begin(), m_increase.end(), HighestFirst());
	while (!m_increase.empty()) {
		const uint32_t index = m_increase.front().m_row;
		Row& c = m_rows[index];
		const int32_t p = c.m_planned;
		const int64_t costNext = c.m_asset->GetLevelsMemorySize(p + 1);
		if (pass.m_safe >= costNext) {
			const int64_t cost = IncreaseOne(index);
			pass.m_free -= cost;
			pass.m_safe -= cost;
			if (m_increasedTo[index] == kNotInMap)
				m_increasedRows.push_back(index);
			m_increasedTo[index] = uint8_t(p + 1);
			continue;
		}
		while (pass.m_free < costNext && !m_decrease.empty())
			PopDecrease(pass);
		if (pass.m_free < costNext && !pass.m_evictionBuilt)
			BuildEvictionHeap(pass);
		// Compares both rows as they would stand after the trade. A candidate wanting 6 with 4
		// planned would score 1: a victim wanting 4 with 5 planned drops to 0 and is evicted, one
		// wanting 5 with 5 planned ties at 1 and stays, so equal rows do not trade levels back and
		// forth.
		const float gained = StreamScore(c.m_wanted, uint32_t(p + 1), c.m_priority);
		while (pass.m_free < costNext && !m_eviction.empty()) {
			const Row& e = m_rows[m_eviction.front().m_row];
			if (!(StreamScore(e.m_wanted, uint32_t(e.m_planned - 1), e.m_priority) < gained))
				break;
			PopEviction(pass);
		}
		if (pass.m_free < costNext)
			break; // a candidate that cannot fit ends the increases
		// Room made now is released over the next passes; the level itself
		// comes once the safe amount covers it.
		pass.m_free -= IncreaseOne(index);
		pass.m_safe = std::min(pass.m_safe, pass.m_free);
	}

	std::sort(m_decreasedRows.begin(), m_decreasedRows.end());
	for (const uint32_t index : m_decreasedRows) {
		Row& row = m_rows[index];
		IStreamedAsset* asset = row.m_asset;
		const uint8_t levels = m_decreasedTo[index];
		const int64_t size = asset->GetLevelsMemorySize(levels);
		if (row.m_resident == row.m_requested || levels == row.m_requested) {
			const int64_t old = asset->GetLevelsMemorySize(row.m_resident);
			asset->ApplyLevels(levels);
			m_used -= old - size;
			row.m_resident = row.m_requested = levels;
			continue;
		}
		// A load that cannot be cancelled is left to finish, and a later pass plans the row again.
		if (!asset->CancelStreamIn())
			continue;
		SettleCancelled(pass, row);
		// With 3 resident, 8 requested and 5 planned, the cancelled load is replaced by one for 5.
		// Were 3 planned, cancelling alone would be enough.
		const uint8_t n = row.m_resident;
		if (n > levels) {
			asset->ApplyLevels(levels);
			m_used -= asset->GetLevelsMemorySize(n) - size;
			row.m_resident = row.m_requested = levels;
		} else if (n < levels) {
			asset->CreateStreamInRequest(levels);
			m_used += size;
			row.m_requested = levels;
		}
	}

	std::sort(m_increasedRows.begin(), m_increasedRows.end());
	for (const uint32_t index : m_increasedRows) {
		Row& row = m_rows[index];
		IStreamedAsset* asset = row.m_asset;
		const uint8_t levels = m_increasedTo[index];
		if (row.m_requested != row.m_resident && levels != row.m_requested) {
			if (!asset->CancelStreamIn())
				continue;
			SettleCancelled(pass, row);
		}
		asset->CreateStreamInRequest(levels);
		// Adds the whole new size while the old texture stays counted; a later pass takes the old
		// one off when the load has arrived.
		m_used += asset->GetLevelsMemorySize(levels);
		row.m_requested = levels;
	}

	// Moves on before writing, so the slot overwritten is the oldest and its bytes stop being held
	// back.
	m_ringPosition = uint8_t((m_ringPosition + 1) % m_ringSize);
	m_ring[m_ringPosition] = pass.m_released;
}

} // namespace BT

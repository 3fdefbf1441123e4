// The level-of-detail streamer of streamed textures. Renderers that draw a
// streamed asset report each use (RequestLevels: its size on screen and a
// priority); once per request-thread cycle a pass turns the reports since the
// previous pass into a plan of how many levels each asset should hold within
// the video-memory budget, and carries it out: levels are dropped at once by
// GPU copies into a smaller texture (ApplyLevels) and added through stream-in
// requests that the request thread loads like resources.
//
// Locks: A guards only the list of new assets; B guards the table and is held
// for a whole pass, so an asset's destructor (which takes B) never races a
// pass over its row. B is taken before A.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MOR/tasks/crTask.h"

namespace VEX {
class LuaInt;
extern LuaInt StreamingVideoMemory;    // "bt.StreamingVideoMemory", MiB
extern LuaInt StreamingForceFallbacks; // "bt.StreamingForceFallbacks"
extern LuaInt DefaultFallbackSize;     // "bt.DefaultFallbackSize", texels
} // namespace VEX

namespace BT {

class TAssetLODStreamer;

// What the streamer needs of an asset with levels of detail.
class IStreamedAsset {
public:
	enum : uint8_t { kRegistered = 4 };

	// Starts loading the n smallest levels in the background; replaces the
	// asset's current stream-in.
	virtual void CreateStreamInRequest(int32_t n) = 0;
	// Keeps only the n smallest levels, by GPU copies from those resident.
	virtual void ApplyLevels(int32_t n) = 0;
	// False when a started stream-in cannot be stopped; true when none is
	// pending any more (a queued one is cancelled).
	virtual bool CancelStreamIn() = 0;
	// Bytes of the n smallest levels; 0 for n <= 0.
	virtual int64_t GetLevelsMemorySize(int32_t n) const = 0;
	virtual uint8_t GetNumLevels() const = 0;
	// The levels the GPU texture holds now; 0 without one.
	virtual uint8_t GetResidentLevels() const = 0;

	// A use at size texels (the larger extent, after the caller's bias) with
	// a priority: both only raise what the streamer sees at its next pass,
	// so concurrent callers keep the largest values.
	void RequestLevels(uint32_t size, float priority);

	int32_t m_streamerIndex = -1; // the row in the streamer's table, under lock B
	std::atomic<uint32_t> m_neededLevels{0};
	std::atomic<float> m_priority{0.0f};
	uint8_t m_levelsAtLoad = 0; // the streamer never goes below it
	std::atomic<uint8_t> m_flags{0};

protected:
	~IStreamedAsset() = default;
};

// The levels a use at size texels needs: floor(log2(max(size, 1))) + 1.
uint32_t LevelsForSize(uint32_t size);

class TAssetLODStreamer : public MOR::Task {
public:
	struct Row {
		IStreamedAsset* m_asset;
		float m_priority;
		uint8_t m_maximum;
		uint8_t m_minimum;
		uint8_t m_wanted;
		uint8_t m_resident;
		uint8_t m_requested; // = resident unless a stream-in is in flight
		uint8_t m_planned;
	};

	TAssetLODStreamer() = default;
	TAssetLODStreamer(const TAssetLODStreamer&) = delete;
	TAssetLODStreamer& operator=(const TAssetLODStreamer&) = delete;

	// One pass; on the request thread only.
	void Run() override;

	// The asset enters the table at the next pass.
	void AddNewAsset(IStreamedAsset* asset);
	// Takes a registered asset out (its destructor): from the table, the
	// last row moving into its place, or from the list of new assets.
	void RemoveAsset(IStreamedAsset* asset);

	// Under lock B, for tests and diagnostics.
	int64_t UsedBytes();
	// The bytes released in the last three passes, kept out of what a pass
	// may spend at once.
	int64_t RecentReleases();
	std::vector<Row> Rows();

private:
	struct Candidate {
		uint32_t m_row;
		float m_score;
	};
	struct PassState;

	void Register();
	void DecreaseOne(PassState& pass, uint32_t row);
	// The cost of the row's next level in the plan.
	int64_t IncreaseOne(uint32_t row);
	void BuildEvictionHeap(PassState& pass);
	void PopDecrease(PassState& pass);
	void PopEviction(PassState& pass);
	// Used and released accounting of a cancelled stream-in of the row.
	void SettleCancelled(PassState& pass, Row& row);

	std::vector<Row> m_rows;
	int64_t m_used = 0;
	int64_t m_ring[3] = {};
	uint8_t m_ringPosition = 0;
	uint8_t m_ringSize = 3;
	std::mutex m_newLock;   // A
	std::mutex m_tableLock; // B
	std::vector<IStreamedAsset*> m_newAssets;

	// Storage of a pass, kept between passes.
	std::vector<Candidate> m_increase, m_decrease, m_eviction;
	std::vector<uint8_t> m_decreasedTo, m_increasedTo; // by row; 0xFF: not in the map
	std::vector<uint32_t> m_decreasedRows, m_increasedRows;
};

// The streamer of the resource manager; null before the manager exists.
extern std::atomic<TAssetLODStreamer*> g_AssetLODStreamer;

} // namespace BT

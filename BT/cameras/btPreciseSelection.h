// Precise selection: the game objects under the cursor, found pixel-exactly.
// While the main scene gathers its objects, each object whose bounding
// sphere the cursor ray meets gets an index 1..31 for the frame, which its
// G-buffer draw writes into the fourth channel of the base colour target
// (cleared to 0, no object, every frame). A square of that target around
// the cursor is copied after the opaque G-buffer passes and again at the
// end of the main scene, then read back; the listener turns the pixels into
// objects and publishes, for two result slots, the object under the cursor
// and the objects of the square with their distances from its centre and
// their pixel counts. Results lag the cursor by the GPU's latency.
//
// What precise selection publishes: the read-back completion fills the
// buffer that m_current does not name and then flips m_current, all under
// m_lock; readers copy the published buffer under the same lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderPass.h"

namespace VEX {
class GameObject;
class LuaInt;
}

namespace BT {

struct PreciseSelectionArea {
	std::vector<VEX::GameObject*> m_objects; // distinct, by address
	std::vector<int32_t> m_distances;        // pixels x 1000 from the centre to the nearest pixel
	std::vector<int32_t> m_pixelCounts;
};

struct PreciseSelectionResults {
	std::mutex m_lock;
	PreciseSelectionArea m_areas[2][2]; // [buffer][slot]
	int32_t m_current = 0;              // the published buffer
	VEX::GameObject* m_selected[2] = {}; // per slot; null when none
	VEX::GameObject* m_sticky[2] = {};   // the previous selection, kept while next to the centre
};
extern PreciseSelectionResults g_PreciseSelectionResults;

// The selected object of each slot.
void GetPreciseSelection(VEX::GameObject* (&selected)[2]);
// A copy of the slot's published area.
PreciseSelectionArea GetPreciseSelectionArea(int32_t slot);

extern VEX::LuaInt EnablePreciseSelection;     // "bt.EnablePreciseSelection"
extern VEX::LuaInt GamepadPreciseSelectionPos; // "bt.GamepadPreciseSelectionPos"
extern VEX::LuaInt ShowPreciseSelectionIDs;    // "bt.ShowPreciseSelectionIDs"
extern VEX::LuaInt PreciseSelectionWidth;      // "bt.PreciseSelectionWidth"
extern VEX::LuaInt PreciseSelectionWidthReal;  // "bt.PreciseSelectionWidthReal"

class TSubmissionQueue;
class TMainScene;
struct TCamera;

// One read-back in flight: the candidates of its frame (entry 0 stays null;
// a count of 0 is a free listener).
class TDownloadListener : public TDownloadPass::IListener {
public:
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override;

	uint32_t m_count = 0;
	VEX::GameObject* m_objects[32] = {};
};

class PreciseSelection {
public:
	static constexpr int32_t kMaxCandidates = 31;
	static constexpr int32_t kListeners = 5;

	// At the start of the main scene's gathering: marks it as selecting and
	// finds the cursor pixel and ray; nothing while switched off.
	void BeginFrame(TMainScene& scene);
	// The ray through the normalised cursor (y down) and the distance limit
	// from the terrain under the cursor.
	void UpdateCursorRay(const TCamera& camera, float nx, float ny);
	// The object's index for the frame (1..31), or 0. Any gathering task.
	int32_t RegisterObject(VEX::GameObject* object, const float (&centre)[3], float radius);
	// After the gathering.
	void EndFrame();
	void QueueReadback(TSubmissionQueue& queue);
	void QueueDownload(TSubmissionQueue& queue);
	// Sizes and makes the read-back texture from the back-buffer height.
	void CreateReadbackTexture();
	// The pixels of a finished read-back (rows of 4 bytes at the pitch; null
	// for a failed mapping) published for the listener, which is freed.
	void Publish(TDownloadListener& listener, const uint8_t* pixels, uint32_t rowPitch, int32_t width, int32_t height);
	// Destroyed (new null) or reallocated objects are replaced everywhere.
	void ReplaceObject(VEX::GameObject* old, VEX::GameObject* replacement);

	// The width of the square at a back-buffer height (odd).
	static int32_t SquareWidth(int32_t backBufferHeight, int64_t widthAt1080);

	std::atomic<VEX::GameObject*> m_candidates[32] = {};
	std::atomic<int32_t> m_count{0};
	bool m_selecting = false; // the main scene of this frame selects
	int32_t m_cursor[2] = {0, 0};
	float m_origin[3] = {0, 0, 0};
	float m_direction[3] = {0, 0, 1};
	float m_limit = 0; // metres; +FLT_MAX none, -FLT_MAX cursor outside
	// The read-back texture; swapped and read under the results' lock, as
	// the width's change callback may replace it between frames.
	MOR::RCPtr<GFXResource> Readback();
	MOR::RCPtr<GFXResource> m_readback;
	// 1 while m_readback is set, written with it under the results' lock:
	// the replace handler's gate (without a readback no list holds objects).
	std::atomic<size_t> m_readbackHeld{0};
	TDownloadListener m_listeners[kListeners];
	int32_t m_nextToQueue = 0, m_nextToComplete = 0; // under the results' lock
};
extern PreciseSelection g_PreciseSelection;

inline constexpr char kPreciseSelectionShader[] = "PreciseSelection.fx";

} // namespace BT

// What precise selection publishes: for two result slots, the object under
// the cursor and the objects of the square read back around it, with their
// distances from its centre and their pixel counts. The read-back completion
// fills the buffer that m_current does not name and then flips m_current,
// all under m_lock; readers copy the published buffer under the same lock.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

namespace VEX {
class GameObject;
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
};
extern PreciseSelectionResults g_PreciseSelectionResults;

// The selected object of each slot.
void GetPreciseSelection(VEX::GameObject* (&selected)[2]);
// A copy of the slot's published area.
PreciseSelectionArea GetPreciseSelectionArea(int32_t slot);

} // namespace BT

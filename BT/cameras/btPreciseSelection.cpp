#include "BT/cameras/btPreciseSelection.h"

namespace BT {

PreciseSelectionResults g_PreciseSelectionResults;

void GetPreciseSelection(VEX::GameObject* (&selected)[2])
{
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	selected[0] = g_PreciseSelectionResults.m_selected[0];
	selected[1] = g_PreciseSelectionResults.m_selected[1];
}

PreciseSelectionArea GetPreciseSelectionArea(int32_t slot)
{
	std::lock_guard<std::mutex> guard(g_PreciseSelectionResults.m_lock);
	const PreciseSelectionResults& r = g_PreciseSelectionResults;
	return r.m_areas[r.m_current & 1][slot & 1];
}

} // namespace BT

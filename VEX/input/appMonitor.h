// Monitors and display modes: the monitor list (primary first), the modes of
// monitors, the switch of the main window between windowed and fullscreen
// placement, and the display-device facts the renderer's adapter choice reads.
// Main thread only.
#pragma once
#include "MOR/math/crPoint.h"
#include "platform/window.h"

#include <cstdint>
#include <vector>

namespace VEX {

struct AppWindow;

// The monitors in the system's order with the primary one moved to the
// front; a display index is a position in this list.
std::vector<platform::MonitorInfo> GetMonitorList();

// Switches the window between windowed (mode 0) and fullscreen; true.
bool SetWindowMode(AppWindow* window, int32_t width, int32_t height, int32_t fullscreenMode, int32_t refresh,
				   bool keepSize);
// The index of the monitor nearest to the window; 0 without a window or
// when the monitor is not in the list.
int32_t GetWindowDisplayIndex(const AppWindow* window);
// The current mode of the monitor at the index; nothing is written for an
// index outside the list or a monitor that cannot be queried.
void GetDisplayMode(int32_t index, int32_t* width, int32_t* height, int32_t* refresh);
// The current mode of a monitor; false when it cannot be read.
bool GetMonitorMode(platform::MonitorHandle monitor, int32_t* width, int32_t* height, int32_t* refresh);
// Changes a monitor's mode; a width of 0 means its registry mode. Nothing
// happens when the monitor already has that size and the refresh is 0 or
// the current one.
void ChangeMonitorMode(platform::MonitorHandle monitor, int32_t width, int32_t height, int32_t refresh);

struct DisplayDevice {
	int32_t vendorId = 0, deviceId = 0;
	char adapterName[256] = {};
	char monitorName[256] = {};
};
// Fills the adapter behind the monitor at the index; fields are left as they
// are when nothing matches.
void GetDisplayDevice(int32_t index, DisplayDevice* out);

// Keeps m_savedPos when the centre of a window of that size placed there lies
// strictly inside some monitor; otherwise invalidates it. Returns it.
MOR::Point ValidateSavedWindowPos(AppWindow* window, const MOR::Point& size);

} // namespace VEX

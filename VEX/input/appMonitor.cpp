/*
 * Lists monitors, reads and changes their display modes, and places the main window in them. A
 * display index is resolved through a fresh GetMonitorList on each call, so it holds no longer
 * than the monitor layout does. SetWindowMode ties the parts together: it changes the monitor's
 * mode first, queries the monitor again, and then sizes the window from what it found.
 * ValidateSavedWindowPos supplies the remembered position for windowed placement.
 */
#include "VEX/input/appMonitor.h"

#include "VEX/input/appWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace VEX {

namespace {


// Four hexadecimal digits (either case) at pos; 0 when the text is shorter
// or a digit is not hexadecimal.
int32_t HexField(const std::string& text, size_t pos)
{
	if (text.size() < pos + 4)
		return 0;
	int32_t value = 0;
	for (size_t i = pos; i < pos + 4; ++i) {
		const char c = text[i];
		const int digit = c >= '0' && c <= '9'   ? c - '0'
						  : c >= 'a' && c <= 'f' ? c - 'a' + 10
						  : c >= 'A' && c <= 'F' ? c - 'A' + 10
												 : -1;
		if (digit < 0)
			return 0;
		// Each digit shifts the earlier ones up by four bits: "1A2b" runs through 1, 26 and 418 to
		// 6699.
		value = value * 16 + digit;
	}
	return value;
}

// Text longer than 255 characters is cut, and the result is zero-terminated either way.
void CopyText(char (&out)[256], const std::string& text) { snprintf(out, sizeof out, "%s", text.c_str()); }

} // namespace

std::vector<platform::MonitorInfo> GetMonitorList()
{
	std::vector<platform::MonitorInfo> monitors = platform::EnumMonitors();
	auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
	// Rotating instead of swapping keeps the others in order: A, B, P, C with P primary becomes P,
	// A, B, C.
	if (primary != monitors.end())
		std::rotate(monitors.begin(), primary, primary + 1);
	return monitors;
}

int32_t GetWindowDisplayIndex(const AppWindow* window)
{
	if (!window || !window->m_hwnd)
		return 0;
	const platform::MonitorHandle monitor = platform::MonitorFromWindow(window->m_hwnd);
	const std::vector<platform::MonitorInfo> monitors = GetMonitorList();
	for (size_t i = 0; i < monitors.size(); ++i)
		if (monitors[i].handle == monitor)
			return int32_t(i);
	return 0;
}

void GetDisplayMode(int32_t index, int32_t* width, int32_t* height, int32_t* refresh)
{
	const std::vector<platform::MonitorInfo> monitors = GetMonitorList();
	if (index >= 0 && size_t(index) < monitors.size())
		GetMonitorMode(monitors[index].handle, width, height, refresh);
}

bool GetMonitorMode(platform::MonitorHandle monitor, int32_t* width, int32_t* height, int32_t* refresh)
{
	platform::DisplayMode mode;
	if (!platform::GetDisplayMode(monitor, false, &mode))
		return false;
	*width = mode.width;
	*height = mode.height;
	*refresh = mode.refresh;
	return true;
}

void ChangeMonitorMode(platform::MonitorHandle monitor, int32_t width, int32_t height, int32_t refresh)
{
	platform::DisplayMode mode{width, height, refresh};
	// Width 0 replaces the whole requested mode, height and refresh included, with the stored one;
	// if that cannot be read the monitor is left alone.
	if (width == 0 && !platform::GetDisplayMode(monitor, true, &mode))
		return;
	platform::MonitorInfo info;
	platform::DisplayMode current;
	if (!platform::GetMonitorInfo(monitor, &info))
		return;
	// Skips a needless mode switch. On a 1920x1080 monitor running at 144, a request for 1920x1080
	// at 0 returns here, and one at 60 goes on.
	if (info.rect.Width() == mode.width && info.rect.Height() == mode.height &&
		(mode.refresh == 0 || (platform::GetDisplayMode(monitor, false, &current) && current.refresh == mode.refresh)))
		return;
	const bool stretch = platform::ChangeDisplayMode(monitor, mode, true, true);
	platform::ChangeDisplayMode(monitor, mode, stretch, false); // the monitor's mode afterwards places the window
}

void GetDisplayDevice(int32_t index, DisplayDevice* out)
{
	const std::vector<platform::MonitorInfo> monitors = GetMonitorList();
	if (index < 0 || size_t(index) >= monitors.size())
		return;
	for (const platform::DisplayAdapter& adapter : platform::EnumDisplayAdapters()) {
		// Adapter and monitor are paired by device name, and the first match fills the result.
		if (adapter.device != monitors[index].device)
			continue;
		// The fixed offsets fit a PCI id such as "PCI\VEN_1234&DEV_ABCD": the vendor digits start
		// at 8 and the device digits at 17. Other text tends to give 0.
		out->vendorId = HexField(adapter.deviceId, 8);
		out->deviceId = HexField(adapter.deviceId, 17);
		CopyText(out->adapterName, adapter.description);
		CopyText(out->monitorName, adapter.monitorDescription);
		return;
	}
}

MOR::Point ValidateSavedWindowPos(AppWindow* window, const MOR::Point& size)
{
	const MOR::Point pos = window->m_savedPos;
	if (pos != MOR::InvalidPoint) {
		// Widened to 64 bits so that adding half the size to an extreme coordinate cannot
		// overflow. A 400x300 window saved at (1800,100) has its centre at (2000,250), which is
		// outside a lone 1920-wide monitor at the origin, so the position is dropped.
		const int64_t cx = int64_t(pos.x) + size.x / 2, cy = int64_t(pos.y) + size.y / 2;
		for (const platform::MonitorInfo& m : platform::EnumMonitors())
			if (cx > m.rect.left && cx < m.rect.right && cy > m.rect.top && cy < m.rect.bottom)
				return pos;
	}
	window->m_savedPos = MOR::InvalidPoint;
	return window->m_savedPos;
}

bool SetWindowMode(AppWindow* w, int32_t width, int32_t height, int32_t fullscreenMode, int32_t refresh,
				   bool keepSize)
{
	const platform::MonitorHandle monitor = platform::MonitorFromWindow(w->m_hwnd);
	platform::MonitorInfo info;
	if (fullscreenMode) {
		ChangeMonitorMode(monitor, width, height, refresh);
		// The change may have been refused or adjusted, so the window takes the size the monitor
		// actually reports, not the one asked for. If the query fails, the earlier stored values
		// remain.
		GetMonitorMode(monitor, &w->m_fullscreenWidth, &w->m_fullscreenHeight, &w->m_fullscreenRefresh);
		platform::GetMonitorInfo(monitor, &info);
		platform::SetWindowStyle(w->m_hwnd, kFullscreenStyle);
		platform::SetWindowPos(w->m_hwnd, info.rect.left, info.rect.top, w->m_fullscreenWidth, w->m_fullscreenHeight,
							   platform::kPosShow);
		// The setting is a threshold: 0 turns clipping off, and with 2 the cursor is confined in
		// fullscreen mode 2 and above but not in mode 1.
		if (ConfigClipCursor.m_value != 0 && fullscreenMode >= ConfigClipCursor.m_value)
			platform::ClipCursor(&info.rect);
		else
			platform::ClipCursor(nullptr);
	} else {
		// Restores the registry mode before the monitor is queried, because the work area below
		// must be the one of the restored desktop.
		ChangeMonitorMode(monitor, 0, 0, 0);
		platform::GetMonitorInfo(monitor, &info);
		const platform::Rect& work = info.work;
		// Unless keepSize is set, the client area is limited to the work area, which leaves out
		// the taskbar.
		const int32_t cw = keepSize ? width : std::min(width, work.Width());
		const int32_t ch = keepSize ? height : std::min(height, work.Height());
		// Centres the client area: 1280x720 in a 1920x1040 work area at the origin starts at
		// (320,160). AdjustWindowRect then grows the rectangle outwards by the frame.
		platform::Rect r{work.left + (work.Width() - cw) / 2, work.top + (work.Height() - ch) / 2, 0, 0};
		r.right = r.left + cw;
		r.bottom = r.top + ch;
		platform::AdjustWindowRect(&r, kWindowedStyle);
		// The check uses the framed size, and a valid saved position replaces just the top-left
		// corner, keeping that size.
		const MOR::Point saved = ValidateSavedWindowPos(w, {r.Width(), r.Height(), MOR::nInvalidZ});
		if (saved != MOR::InvalidPoint)
			r = {saved.x, saved.y, saved.x + r.Width(), saved.y + r.Height()};
		platform::SetWindowStyle(w->m_hwnd, kWindowedStyle);
		// After a style change the system recomputes the frame when told so by the frame-changed
		// flag.
		platform::SetWindowPos(w->m_hwnd, r.left, r.top, r.Width(), r.Height(),
							   platform::kPosShow | platform::kPosFrameChanged);
		platform::ClipCursor(nullptr);
	}
	w->m_fullscreenMode = fullscreenMode;
	// The window has moved under a resting pointer, so its client coordinates are read again
	// without waiting for a mouse event.
	const platform::Pos p = platform::ScreenToClient(w->m_hwnd, platform::GetCursorPos());
	w->m_cursorPos = {p.x, p.y, MOR::nInvalidZ};
	return true;
}

} // namespace VEX

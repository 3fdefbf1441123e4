/*
 * Answers the camera controllers' questions about input from the main window, the key state and
 * the gamepads, unless a substitute has been installed. Each window query loads g_MainWindow
 * afresh and gives a neutral answer when it is null, so a controller may ask before a window
 * exists. The ground points come from the current view set's cursor record, read under that
 * record's own lock.
 */
#include "BT/cameras/btCameraInput.h"

#include "BT/cameras/btCursorPick.h"
#include "VEX/input/appTerminal.h"
#include "VEX/input/appWindow.h"
#include "VEX/input/crInputController.h"
#include "VEX/world/geViews.h"

namespace BT {

namespace {

// The main window, the terminal's key state and the engine's gamepad object.
class CDeviceCameraInput final : public ICameraInput {
public:
	bool IsWindowActive() override
	{
		VEX::AppWindow* window = VEX::g_MainWindow.load();
		return window && window->m_active.load();
	}
	int32_t GetMouseButtons() override
	{
		VEX::AppWindow* window = VEX::g_MainWindow.load();
		return window ? window->m_buttons.load() : 0;
	}
	MOR::Point TakeMouseDelta() override
	{
		VEX::AppWindow* window = VEX::g_MainWindow.load();
		if (!window)
			return {0, 0, MOR::nInvalidZ};
		// Reading empties the store, so a second call gets only what arrived in between; a caller
		// that needs the movement twice must keep the result.
		const MOR::Point delta = window->m_mouseDelta;
		window->m_mouseDelta = {0, 0, MOR::nInvalidZ};
		return delta;
	}
	MOR::Point GetClientSize() override
	{
		VEX::AppWindow* window = VEX::g_MainWindow.load();
		return window ? VEX::ReportedClientSize(window) : MOR::Point{0, 0, MOR::nInvalidZ};
	}
	void GetCursorScrollDir(int32_t border, float& x, float& y) override
	{
		x = y = 0;
		if (VEX::AppWindow* window = VEX::g_MainWindow.load())
			window->GetCursorFactors(border, &x, &y);
	}
	void SetMouseDeltaMode(bool on) override
	{
		if (VEX::AppWindow* window = VEX::g_MainWindow.load())
			window->SetMouseDeltaMode(on);
	}
	bool IsMouseDeltaMode() override
	{
		VEX::AppWindow* window = VEX::g_MainWindow.load();
		return window && window->m_mouseDeltaState.load() == 1;
	}
	bool IsKeyDown(int32_t virtualKey) override { return VEX::GetKeyStateAnyThread(virtualKey) & 1; }
	MOR::RCPtr<MOR::CInputController> GetPads() override { return MOR::GetGamepads(); }
	// The points of the views' cursor record, as the last frame left them.
	bool GetGroundUnderCursor(MOR::Point& out) override { return ReadCursorRecord(&CursorPick::m_cursorPos, out); }
	bool GetGroundUnderScreenCentre(MOR::Point& out) override { return ReadCursorRecord(&CursorPick::m_centerPos, out); }

private:
	// The member pointer picks which of the record's points to read. An invalid z marks a point
	// that was not found; out is then left untouched, as it is without a view set.
	static bool ReadCursorRecord(MOR::Point CursorPick::*point, MOR::Point& out)
	{
		VEX::ViewSet* set = VEX::g_ViewSet;
		if (!set)
			return false;
		CursorPick& record = set->m_cursorPick;
		std::lock_guard<std::mutex> guard(record.m_cursorLock);
		if ((record.*point).z == MOR::nInvalidZ)
			return false;
		out = record.*point;
		return true;
	}
};

CDeviceCameraInput s_deviceCameraInput;
constinit ICameraInput* s_cameraInput = nullptr;

} // namespace

// The source is chosen on each call, so a reference kept across SetCameraInput still names the
// earlier one.
ICameraInput& CameraInput() { return s_cameraInput ? *s_cameraInput : s_deviceCameraInput; }

void SetCameraInput(ICameraInput* input) { s_cameraInput = input; }

} // namespace BT

// Fixture of the window and input tests: a headless desktop with the main
// window made as the render engine makes it, and a target that records the
// events the game thread dispatches.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VEX/input/appTerminal.h"
#include "VEX/input/appWindow.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace test {

// Each handler appends its event and returns 1 through the comma operator, so a test can check
// both the content and the order of what was dispatched.
struct RecordingTarget : MOR::Terminal::Target {
	std::vector<MOR::Terminal::TKeyboardEvent> keys;
	std::vector<MOR::Terminal::TMouseEvent> mice;
	std::vector<MOR::Terminal::TSystemEvent> systems;
	std::vector<std::string> files;
	int OnKeyboard(const MOR::Terminal::TKeyboardEvent& e) override { return keys.push_back(e), 1; }
	int OnMouse(const MOR::Terminal::TMouseEvent& e) override { return mice.push_back(e), 1; }
	int OnSystem(const MOR::Terminal::TSystemEvent& e) override { return systems.push_back(e), 1; }
	// The path is copied into a string of the recorder's own, and a null path is recorded as an
	// empty string.
	int OnFile(const MOR::Terminal::TFileEvent& e) override { return files.push_back(e.path ? e.path : ""), 1; }
};

class WindowTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		VEX::ResetTerminal();
		MOR::Terminal::ClearTargets();
		// The thread running the test takes the role of the game thread, so Dispatch can be called
		// straight from the test body.
		VEX::SetGameThreadId(platform::CurrentThreadId());
		VEX::ConfigWidth.m_value = 800;
		VEX::ConfigHeight.m_value = 600;
		VEX::AddAppWindow(&window);
		ASSERT_TRUE(VEX::CreateAppWindow(&window, 0, 0, "Test Window"));
		VEX::g_MainWindow.store(&window);
		{
			std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
			MOR::Terminal::RegisterTarget(&recorder);
		}
		// Whatever creating the window queued is run through and thrown away here, so a test finds
		// only events that came after its setup.
		Pump();
		Dispatch();
		Clear();
	}
	void TearDown() override
	{
		// The recorder and the window are members that die after this method, so the lists holding
		// their addresses must let go of them first.
		VEX::ResetTerminal();
		MOR::Terminal::ClearTargets();
		VEX::RemoveAppWindow(&window);
		VEX::SetGameThreadId(0);
		platform::ShutdownWindowing();
		VEX::ConfigWidth.m_value = VEX::ConfigHeight.m_value = 0;
	}

	// Queues a message for the fixture's window. Nothing reaches the recorder yet: a test calls
	// Pump to take the message in and then Dispatch to hand the resulting events to the targets.
	void Post(platform::Msg kind, int32_t code = 0, int32_t x = 0, int32_t y = 0, int32_t extra = 0,
			  std::string text = {})
	{
		platform::Message m;
		m.window = window.m_hwnd;
		m.kind = kind;
		m.code = code;
		m.x = x;
		m.y = y;
		m.extra = extra;
		m.text = std::move(text);
		platform::PostMessage(std::move(m));
	}
	bool Pump() { return VEX::PumpMessages(); }
	void Dispatch() { VEX::DispatchTerminalEvents(); }
	void Clear()
	{
		recorder.keys.clear();
		recorder.mice.clear();
		recorder.systems.clear();
		recorder.files.clear();
	}

	VEX::AppWindow window;
	RecordingTarget recorder;
};

} // namespace test

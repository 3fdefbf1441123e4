// The gamepad poll of eight slots when nothing changed, against a poll that
// copies each slot's state under a lock; and the writes a burst of rumble
// changes costs, against writing every change.
#include "MOR/core/appConfig.h"
#include "app/input/appXInput.h"
#include "tests/app/input/hidPadFakes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>

namespace {

platform::XInputState s_resting[4];

uint32_t RestingState(uint32_t user, platform::XInputState* state)
{
	*state = s_resting[user];
	return platform::kXInputSuccess;
}
uint32_t NoRumble(uint32_t, platform::XInputVibration*) { return platform::kXInputSuccess; }

// Four system pads and four Sony pads, all plugged in and at rest.
struct EightPads {
	test::FakeHidSystem hid;
	MOR::CHidPadReader reader{hid, false};
	MOR::CHidPadReader* previous;
	MOR::RCPtr<MOR::CXInput> pads = new MOR::CXInput();

	EightPads()
	{
		reader.Init(&test::kTestHooks);
		previous = MOR::HidPadSwapReader(&reader);
		std::shared_ptr<test::FakePad> sony[4];
		for (uint8_t i = 0; i < 4; ++i)
			sony[i] = hid.Plug(MOR::EHidPadKind::DualShock4, uint8_t(i + 1));
		reader.EnumeratePass();
		reader.EnumeratePass();
		MOR::OpenSonyPads();
		for (auto& pad : sony)
			pad->inputs.push_back(test::FakeHidSystem::Input({}, MOR::EHidPadKind::DualShock4));
		reader.ReadAll(0);
		for (auto& s : s_resting)
			s.packetNumber = 1;
		pads->InitWith({RestingState, NoRumble}, false);
		pads->Poll(1);
	}
	~EightPads() { MOR::HidPadSwapReader(previous); }
};

// Argument: whether the poll also steps the gamepad pointer.
void BM_PollEightUnchanged(benchmark::State& state)
{
	EightPads eight;
	VEX::GamepadMouseEnabled.Set(state.range(0));
	uint64_t now = 2;
	for (auto _ : state)
		eight.pads->Poll(++now);
	benchmark::DoNotOptimize(eight.pads->GetLeftThumb(0));
	state.SetItemsProcessed(state.iterations());
	VEX::GamepadMouseEnabled.Set(1);
}
BENCHMARK(BM_PollEightUnchanged)->Arg(0)->Arg(1);

// Baseline: the same reads of the eight slots, each stored under a lock, as
// a poll that does not look for changes would.
void BM_PollEightLockedCopy(benchmark::State& state)
{
	EightPads eight;
	std::mutex lock;
	platform::XInputState current[8] = {};
	for (auto _ : state) {
		for (uint32_t pad = 0; pad < 8; ++pad) {
			platform::XInputState s;
			if (pad < 4)
				RestingState(pad, &s);
			else
				MOR::SonyPadGetState(pad - 4, &s);
			std::lock_guard guard(lock);
			std::memcpy(&current[pad], &s, sizeof s);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollEightLockedCopy);

// 100 rumble changes while the writer finishes one report per window of
// changes (a pad slower than the changes); "writes" counts the reports the
// pad got.
void BM_RumbleWritesPer100Changes(benchmark::State& state)
{
	const int window = int(state.range(0));
	test::FakeHidSystem hid;
	MOR::CHidPadReader reader(hid, false);
	reader.Init(&test::kTestHooks);
	const int32_t handle = reader.Open(1, 0, 0);
	auto pad = hid.Plug(MOR::EHidPadKind::DualShock4, 1);
	reader.EnumeratePass();
	reader.EnumeratePass();
	size_t writes = 0;
	for (auto _ : state) {
		pad->writes.clear();
		for (int i = 1; i <= 100; ++i) {
			const uint8_t motors[2] = {uint8_t(i), uint8_t(255 - i)};
			reader.SetVibration(handle, motors);
			if (i % window == 0)
				reader.RunWriter(1);
		}
		reader.RunWriter();
		writes = pad->writes.size();
	}
	state.counters["writes"] = double(writes);
	state.counters["baseline_writes"] = 100; // one write per change
}
BENCHMARK(BM_RumbleWritesPer100Changes)->Arg(1)->Arg(10)->Arg(100);

} // namespace

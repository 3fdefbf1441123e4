#include "tests/app/input/hidPadFakes.h"

#include <gtest/gtest.h>

namespace {

using namespace MOR;
using test::Bytes;
using test::FakeHidSystem;

class HidPadReader : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(reader.Init(&test::kTestHooks), 0); }

	// The enumerator skips pads in its first pass.
	void Passes()
	{
		reader.EnumeratePass();
		reader.EnumeratePass();
	}
	HidPadState State(int32_t handle)
	{
		HidPadState state;
		EXPECT_EQ(reader.ReadState(handle, &state), 0);
		return state;
	}
	// Connected, whether or not a report came yet (read state says so only
	// after the first report).
	bool Connected(int32_t handle)
	{
		HidPadInfo info;
		EXPECT_EQ(reader.GetInfo(handle, &info), 0);
		return info.connected != 0;
	}

	FakeHidSystem system;
	CHidPadReader reader{system, false};
};

TEST(HidPadReaderApi, ArgumentsAndInitialisation)
{
	FakeHidSystem system;
	CHidPadReader reader(system, false);
	HidPadState state;
	EXPECT_EQ(reader.ReadState(257, &state), kHidPadNotInitialised);
	EXPECT_EQ(reader.Init(nullptr), kHidPadBadArgument);
	HidPadHooks half{test::TestAlloc, nullptr};
	EXPECT_EQ(reader.Init(&half), kHidPadBadArgument);
	ASSERT_EQ(reader.Init(&test::kTestHooks), 0);
	EXPECT_EQ(reader.Init(&test::kTestHooks), 0);

	struct Case {
		int32_t user, type, index, result;
	} cases[] = {
		{1, 0, 0, 1 * 256 + 1}, {1, 0, 0, kHidPadAlreadyOpen}, {5, 0, 0, kHidPadBadArgument},
		{0, 0, 0, kHidPadBadArgument}, {2, 1, 0, kHidPadBadArgument}, {2, 0, 1, kHidPadBadArgument},
		{3, 0, 0, 2 * 256 + 3},
	};
	for (const Case& c : cases)
		EXPECT_EQ(reader.Open(c.user, c.type, c.index), c.result) << c.user;
	EXPECT_EQ(reader.ReadState(257, nullptr), kHidPadBadArgument);
	EXPECT_EQ(reader.ReadState(258, &state), kHidPadNoSuchHandle);
	int32_t type = -1;
	EXPECT_EQ(reader.GetType(0, &type), kHidPadNoSuchHandle);
	const uint8_t motors[2] = {1, 2};
	EXPECT_EQ(reader.SetVibration(257, motors), 0); // no pad: nothing sent
	EXPECT_EQ(reader.SetVibration(257, nullptr), kHidPadBadArgument);
}

// The engine stops the process's reader when it ends, so that no reader
// thread runs on into the process's exit.
TEST(HidPadReaderApi, StopEndsTheThreadsAndCallsWaitForTheNextInit)
{
	FakeHidSystem system;
	CHidPadReader reader(system, true);
	for (int round = 0; round < 2; ++round) {
		ASSERT_EQ(reader.Init(&test::kTestHooks), 0);
		const int32_t handle = reader.Open(1, 0, 0);
		EXPECT_EQ(handle & 0xFF, 1) << round; // user 1 opens again: Init empties the records
		reader.Stop(); // returns once the enumerator and the writer have ended
		HidPadState state;
		EXPECT_EQ(reader.ReadState(handle, &state), kHidPadNotInitialised);
	}
}

TEST_F(HidPadReader, APadPluggedInAfterOpeningFillsTheFirstRecord)
{
	const int32_t handle = reader.Open(1, 0, 0);
	ASSERT_EQ(handle, 257);
	EXPECT_EQ(State(handle).connected, 0);
	HidPadInfo info;
	ASSERT_EQ(reader.GetInfo(handle, &info), 0);
	EXPECT_EQ(info.leftDeadZone, 0);

	auto pad = system.Plug(EHidPadKind::DualShock4, 1);
	reader.EnumeratePass();
	EXPECT_FALSE(Connected(handle)); // first pass: pads wait for the next
	reader.EnumeratePass();
	EXPECT_TRUE(Connected(handle));
	EXPECT_EQ(State(handle).connected, 0); // no report yet
	// The enabling report, then the connection reports with user 1's colour.
	ASSERT_EQ(pad->sentFeatures.size(), 1u);
	EXPECT_EQ(pad->sentFeatures[0], Bytes({0x14, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
	ASSERT_EQ(pad->writes.size(), 2u);
	Bytes first(32, 0), second(32, 0);
	first[0] = second[0] = 0x05;
	first[1] = 0x01;
	second[1] = 0x02;
	second[8] = 64;
	EXPECT_EQ(pad->writes[0], first);
	EXPECT_EQ(pad->writes[1], second);

	// Cross with the d-pad released; touch point 1 of packet 2 with 942 rows.
	pad->inputs.push_back(FakeHidSystem::Input(
		{{5, 0x28}, {7, 0x01}, {8, 77}, {33, 2}, {44, 0x05}, {45, 10}, {46, 0xB0}, {47, 0x3A}, {48, 0x80}},
		EHidPadKind::DualShock4));
	reader.ReadAll(0);
	const HidPadState s = State(handle);
	EXPECT_EQ(s.connected, 1);
	EXPECT_EQ(s.buttons, kPadCross); // PS is masked out
	EXPECT_EQ(s.l2, 77);
	EXPECT_EQ(s.lx, 0x80);
	ASSERT_EQ(s.touchCount, 1);
	EXPECT_EQ(s.touch[0].id, 5);
	EXPECT_EQ(s.touch[0].x, 10);
	EXPECT_EQ(s.touch[0].y, 0x3AB * 1080 / 942);
	EXPECT_EQ(s.connectionCount, 1);
	EXPECT_EQ(s.orientation[3], 1.0f);
	int32_t type = 0;
	ASSERT_EQ(reader.GetType(handle, &type), 0);
	EXPECT_EQ(type, 1);
	ASSERT_EQ(reader.GetInfo(handle, &info), 0);
	EXPECT_EQ(info.width, 1920);
	EXPECT_EQ(info.height, 1080);
	EXPECT_EQ(info.leftDeadZone, 13);
	EXPECT_EQ(info.connected, 1);
}

TEST_F(HidPadReader, WhichPadsAreServed)
{
	struct Case {
		const char* what;
		EHidPadKind kind;
		uint16_t version;
		void (*change)(test::FakePad& pad);
		bool served;
	} cases[] = {
		{"version 0x0100 reads 100", EHidPadKind::DualShock4, 0x0100, nullptr, true},
		{"version 0x0022 reads 22", EHidPadKind::DualShock4, 0x0022, nullptr, false},
		{"firmware below 0x3100", EHidPadKind::DualShock4, 0x0100, [](test::FakePad& p) { p.features[0xA3][36] = 0x30; }, false},
		{"wireless form", EHidPadKind::DualShock4, 0x0100,
		 [](test::FakePad& p) { p.caps.featureValues.push_back({0xFF04, 0x27, 52, 0x06}); }, false},
		{"short input reports", EHidPadKind::DualShock4, 0x0100, [](test::FakePad& p) { p.caps.inputLength = 63; }, false},
		{"no address", EHidPadKind::DualShock4, 0x0100, [](test::FakePad& p) { p.features.erase(0x12); }, false},
		{"no calibration", EHidPadKind::DualShock4, 0x0100, [](test::FakePad& p) { p.features.erase(0x02); }, false},
		{"DualSense", EHidPadKind::DualSense, 0x0100, nullptr, true},
		{"DualSense without its address", EHidPadKind::DualSense, 0x0100, [](test::FakePad& p) { p.features.erase(0x09); }, true},
		{"DualSense with newer firmware's calibration usage", EHidPadKind::DualSense, 0x0100,
		 [](test::FakePad& p) { p.features[0x20][30] = 2; }, false},
		{"no device access", EHidPadKind::DualSense, 0x0100, [](test::FakePad& p) { p.openable = false; }, false},
	};
	for (const Case& c : cases) {
		FakeHidSystem system;
		CHidPadReader reader(system, false);
		ASSERT_EQ(reader.Init(&test::kTestHooks), 0);
		const int32_t handle = reader.Open(2, 0, 0);
		auto pad = system.Plug(c.kind, 1, c.version);
		if (c.change)
			c.change(*pad);
		reader.EnumeratePass();
		reader.EnumeratePass();
		HidPadInfo info;
		ASSERT_EQ(reader.GetInfo(handle, &info), 0);
		EXPECT_EQ(info.connected, c.served ? 1 : 0) << c.what;
	}
}

TEST_F(HidPadReader, UnpluggingFreesTheRecordForTheNextPad)
{
	const int32_t one = reader.Open(1, 0, 0), two = reader.Open(2, 0, 0);
	auto first = system.Plug(EHidPadKind::DualShock4, 1);
	Passes();
	first->inputs.push_back(FakeHidSystem::Input({}, EHidPadKind::DualShock4));
	reader.ReadAll(0);
	ASSERT_EQ(State(one).connected, 1);
	first->gone = true;
	reader.ReadAll(0);
	EXPECT_EQ(State(one).connected, 0);
	EXPECT_FALSE(Connected(one));
	EXPECT_FALSE(Connected(two));
	auto second = system.Plug(EHidPadKind::DualSense, 2);
	reader.EnumeratePass();
	EXPECT_TRUE(Connected(one)); // the first free record, user 1's
	EXPECT_EQ(State(one).connected, 0); // its samples went with the old pad
	second->inputs.push_back(FakeHidSystem::Input({}, EHidPadKind::DualSense));
	reader.ReadAll(0);
	EXPECT_EQ(State(one).connectionCount, 2);
	int32_t type = 0;
	reader.GetType(one, &type);
	EXPECT_EQ(type, 2);
}

TEST_F(HidPadReader, AFifthPadIsIgnoredForGood)
{
	std::shared_ptr<test::FakePad> pads[5];
	for (uint8_t i = 0; i < 5; ++i)
		pads[i] = system.Plug(EHidPadKind::DualShock4, uint8_t(i + 1));
	Passes();
	for (int i = 0; i < 4; ++i)
		EXPECT_FALSE(pads[i]->writes.empty()) << i;
	EXPECT_TRUE(pads[4]->writes.empty());
	pads[0]->gone = true;
	reader.ReadAll(0);
	reader.EnumeratePass();
	EXPECT_TRUE(pads[4]->writes.empty());
}

TEST_F(HidPadReader, RumbleRequestsDuringAWriteMergeIntoOneMore)
{
	const int32_t handle = reader.Open(1, 0, 0);
	auto pad = system.Plug(EHidPadKind::DualShock4, 1);
	Passes();
	pad->writes.clear();
	const uint8_t a[2] = {10, 20}, b[2] = {30, 40}, c[2] = {50, 60};
	for (const uint8_t* motors : {a, b, c})
		ASSERT_EQ(reader.SetVibration(handle, motors), 0);
	EXPECT_EQ(reader.RunWriter(), 2);
	ASSERT_EQ(pad->writes.size(), 2u);
	EXPECT_EQ(pad->writes[0][4], 20); // right (weak) motor first
	EXPECT_EQ(pad->writes[0][5], 10);
	EXPECT_EQ(pad->writes[1][4], 60);
	EXPECT_EQ(pad->writes[1][5], 50);
	EXPECT_EQ(pad->writes[1][1], 0x01);
	// With nothing in flight the next request goes straight out.
	ASSERT_EQ(reader.SetVibration(handle, a), 0);
	EXPECT_EQ(reader.RunWriter(), 1);
}

TEST_F(HidPadReader, DualSenseMuteButtonTogglesTheMicLed)
{
	const int32_t handle = reader.Open(1, 0, 0);
	auto pad = system.Plug(EHidPadKind::DualSense, 1);
	Passes();
	// The first report sets the audio flags from status byte 1 (bit 1 clear).
	pad->inputs.push_back(FakeHidSystem::Input({{10, 0x04}}, EHidPadKind::DualSense));
	pad->inputs.push_back(FakeHidSystem::Input({}, EHidPadKind::DualSense));
	reader.ReadAll(0);
	EXPECT_EQ(State(handle).buttons, 0u);
	pad->writes.clear();
	EXPECT_EQ(reader.RunWriter(), 2);
	ASSERT_EQ(pad->writes.size(), 2u);
	const Bytes& audio = pad->writes[0];
	EXPECT_EQ(audio[1], 0x80);
	EXPECT_EQ(audio[8], 0x0C);
	const Bytes& mic = pad->writes[1]; // pending while the first was in flight
	EXPECT_EQ(mic[0], 0x02);
	EXPECT_EQ(mic[2], 0x43);
	EXPECT_EQ(mic[9], 1);
	EXPECT_EQ(mic[10], 0x10);
	EXPECT_EQ(mic[37], 0);
}

TEST(HidPadVersion, BcdDigitsAboveNineReadNine)
{
	EXPECT_EQ(HidPadBcdVersion(0x0100), 100);
	EXPECT_EQ(HidPadBcdVersion(0x0022), 22);
	EXPECT_EQ(HidPadBcdVersion(0x1A2F), 1929);
}

} // namespace

namespace {

// The wireless adapter with a linked DualShock 4 whose address ends in n.
std::shared_ptr<test::FakePad> PlugAdapter(FakeHidSystem& system, uint8_t n)
{
	auto pad = system.Plug(EHidPadKind::DualShock4, n);
	pad->info.productId = kAdapterProductId;
	pad->caps.featureValues = {{0xFF80, 0x43, 48, 0xA3}, {0xFF00, 0x24, 36, 0x02}, {0xFF80, 0x57, 48, 0xE1},
							   {0xFF02, 0x21, 15, 0x12}, {0xFF80, 0x57, 4, 0xE3},  {0xFF80, 0x57, 16, 0xE4}};
	pad->features[0xE1] = Bytes(49, 0);
	pad->features[0xE1][0] = 0xE1;
	pad->features[0xE3] = {0xE3, 0x4C, 0x05, 0xC4, 0x05};
	return pad;
}

// An adapter report: the link bit (byte 31, bit 2) set when no pad is linked.
Bytes AdapterInput(bool linked, std::initializer_list<std::pair<size_t, uint8_t>> bytes = {})
{
	Bytes r = FakeHidSystem::Input(bytes, EHidPadKind::DualShock4);
	r[31] = linked ? 0 : 4;
	return r;
}

TEST_F(HidPadReader, APadLinkedToTheWirelessAdapterIsServedThroughIt)
{
	const int32_t handle = reader.Open(1, 0, 0);
	auto adapter = PlugAdapter(system, 7);
	reader.EnumeratePass();
	// Until the adapter's first read the enumerator waits: a cabled pad is
	// not looked at yet.
	auto cable = system.Plug(EHidPadKind::DualShock4, 7);
	reader.EnumeratePass();
	EXPECT_TRUE(cable->writes.empty());
	adapter->inputs.push_back(AdapterInput(true));
	reader.ReadAll(0);
	EXPECT_TRUE(Connected(handle));
	ASSERT_FALSE(adapter->writes.empty()); // the connection reports go through the adapter
	EXPECT_EQ(adapter->writes.back()[8], 64);

	adapter->inputs.push_back(AdapterInput(true, {{5, 0x28}}));
	reader.ReadAll(0);
	EXPECT_EQ(State(handle).buttons, kPadCross);
	// The same pad on a cable waits while its link lasts ...
	reader.EnumeratePass();
	reader.EnumeratePass();
	EXPECT_TRUE(cable->writes.empty());
	// ... and takes over the record, still connected, when the link drops.
	adapter->inputs.push_back(AdapterInput(false));
	reader.ReadAll(0);
	EXPECT_TRUE(Connected(handle));
	EXPECT_EQ(cable->writes.size(), 2u);
	cable->inputs.push_back(FakeHidSystem::Input({{5, 0x18}}, EHidPadKind::DualShock4));
	reader.ReadAll(0);
	EXPECT_EQ(State(handle).buttons, kPadSquare);
	EXPECT_EQ(State(handle).connectionCount, 1);

	// Linked again while cabled: the adapter drops the link.
	reader.EnumeratePass();
	adapter->inputs.push_back(AdapterInput(true));
	reader.ReadAll(0);
	ASSERT_FALSE(adapter->sentFeatures.empty());
	EXPECT_EQ(adapter->sentFeatures.back()[0], 0xE2);
	EXPECT_EQ(adapter->sentFeatures.back()[1], 2);
}

TEST_F(HidPadReader, AdapterLinksThatAreNotServed)
{
	struct Case {
		const char* what;
		void (*change)(test::FakePad& adapter);
		bool threadEnds;
	} cases[] = {
		{"old firmware: the link is dropped", [](test::FakePad& a) { a.features[0xA3][36] = 0x30; }, false},
		{"not a DualShock 4: the adapter is left", [](test::FakePad& a) { a.features[0xE3][3] = 0xE6; }, true},
	};
	for (const Case& c : cases) {
		FakeHidSystem system;
		CHidPadReader reader(system, false);
		ASSERT_EQ(reader.Init(&test::kTestHooks), 0);
		const int32_t handle = reader.Open(1, 0, 0);
		auto adapter = PlugAdapter(system, 7);
		c.change(*adapter);
		reader.EnumeratePass();
		adapter->inputs.push_back(AdapterInput(true));
		reader.ReadAll(0);
		HidPadInfo info;
		ASSERT_EQ(reader.GetInfo(handle, &info), 0);
		EXPECT_EQ(info.connected, 0) << c.what;
		EXPECT_EQ(adapter->sentFeatures.size(), c.threadEnds ? 0u : 1u) << c.what;
		adapter->inputs.push_back(AdapterInput(true));
		reader.ReadAll(0);
		EXPECT_EQ(adapter->inputs.empty(), !c.threadEnds) << c.what; // an ended reader reads no more
	}
}

} // namespace

/*
 * Checks the byte layouts of DualShock 4 and DualSense reports, and the motion code that turns raw
 * sensor counts into orientation, acceleration and turn rate. The report tests build byte arrays
 * by hand and compare what the parsers and builders make of them, for cabled and wireless forms.
 * The motion tests feed constant or alternating samples, so that the expected bias can be worked
 * out on paper. No device is involved: the functions work on buffers, and the motion objects keep
 * their state between steps, which makes the number and order of samples matter.
 */
#include "app/input/hidPadMotion.h"
#include "app/input/hidPadReports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace MOR;

// Positions count from the report id at byte 0, and bytes not given are zero. Each position must
// be below size, as the index is not checked.
std::vector<uint8_t> Report(std::initializer_list<std::pair<size_t, uint8_t>> bytes, size_t size = 64)
{
	std::vector<uint8_t> r(size, 0);
	for (auto [at, value] : bytes)
		r[at] = value;
	return r;
}

TEST(HidPadReports, InputButtonsOfBothPads)
{
	// The low four bits of the d-pad byte are a direction, not flags: 3 is right and down, 7 is
	// left and up. The high four bits are the face buttons, one each.
	struct Case {
		EHidPadKind kind;
		std::vector<uint8_t> report;
		uint32_t buttons;
	} cases[] = {
		// d-pad "none" (8) with cross: the cross alone
		{EHidPadKind::DualShock4, Report({{5, 0x28}}), kPadCross},
		{EHidPadKind::DualShock4, Report({{5, 0x03}}), kPadRight | kPadDown},
		{EHidPadKind::DualShock4, Report({{5, 0xF7}}), kPadLeft | kPadUp | kPadSquare | kPadCross | kPadCircle | kPadTriangle},
		{EHidPadKind::DualShock4, Report({{5, 8}, {6, 0xFF}, {7, 0x03}}),
		 kPadL1 | kPadR1 | kPadL2 | kPadR2 | kPadShare | kPadOptions | kPadL3 | kPadR3 | kPadPS | kPadTouchClick},
		{EHidPadKind::DualSense, Report({{8, 0x18}, {9, 0x21}, {10, 0x07}}),
		 kPadSquare | kPadL1 | kPadOptions | kPadPS | kPadTouchClick | kPadMute},
	};
	for (const Case& c : cases) {
		HidPadInput in;
		ASSERT_TRUE(ParseHidPadInput(c.kind, c.report.data(), c.report.size(), false, in));
		EXPECT_EQ(in.buttons, c.buttons);
	}
}

TEST(HidPadReports, InputFieldsAndTouchPackets)
{
	// DualShock 4: the last touch packet counts; byte 33 = 2 picks bytes 44-51.
	std::vector<uint8_t> ds4 = Report({{1, 10}, {2, 20}, {3, 30}, {4, 40}, {7, 0x0C}, {8, 200}, {9, 100},
									   {10, 0xFE}, {11, 0xFF}, {13, 0xFF}, {14, 0xFF}, {19, 0x10}, {33, 2},
									   {35, 0x05}, {44, 0x07}, {45, 0x34}, {46, 0x12}, {47, 0x56}, {48, 0x85}});
	// Sequence and buttons share byte 7: 0x0C shifted right by two gives 3, and the two low bits
	// are the PS button and the touch click.
	HidPadInput in;
	ASSERT_TRUE(ParseHidPadInput(EHidPadKind::DualShock4, ds4.data(), ds4.size(), false, in));
	EXPECT_EQ(in.lx, 10);
	EXPECT_EQ(in.ry, 40);
	EXPECT_EQ(in.l2, 200);
	EXPECT_EQ(in.r2, 100);
	EXPECT_EQ(in.sequence, 3);
	EXPECT_EQ(in.sensorTimestamp, 0xFFFEu);
	EXPECT_EQ(in.gyro[0], -1);
	EXPECT_EQ(in.accel[0], 0x10);
	// Packets are nine bytes long, so the second starts at 35 + 9 = 44. Taking the first one would
	// give id 5.
	EXPECT_EQ(in.touch[0].idByte, 0x07);
	// Two 12-bit values share three bytes, 0x34 0x12 0x56: x is 0x34 plus the low half of 0x12 as
	// its top, and y is the high half of 0x12 plus 0x56 shifted left by four.
	EXPECT_EQ(in.touch[0].x, 0x234);
	EXPECT_EQ(in.touch[0].y, 0x561);
	EXPECT_EQ(in.touch[1].idByte, 0x85); // bit 7: no finger

	std::vector<uint8_t> ds = Report({{5, 9}, {6, 8}, {7, 77}, {28, 0x78}, {29, 0x56}, {30, 0x34}, {31, 0x12},
									  {33, 0x01}, {34, 0xFF}, {35, 0xFF}, {36, 0xFF}, {42, 1}, {48, 3}, {54, 6}});
	// The same object is parsed into again, so fields left over from the DualShock 4 report have
	// to be overwritten.
	ASSERT_TRUE(ParseHidPadInput(EHidPadKind::DualSense, ds.data(), ds.size(), false, in));
	EXPECT_EQ(in.l2, 9);
	EXPECT_EQ(in.sequence, 77);
	EXPECT_EQ(in.sensorTimestamp, 0x12345678u);
	EXPECT_EQ(in.touch[0].x, 0xFFF);
	EXPECT_EQ(in.touch[0].y, 0xFFF);
	EXPECT_EQ(in.triggerStatus[0], 1);
	EXPECT_EQ(in.triggerStatus[2], 3);
	EXPECT_EQ(in.status[1], 6);

	// The wireless form lies two bytes later.
	std::vector<uint8_t> bt = Report({{7, 0x28}}, 78);
	// The buttons move from byte 5 to byte 7.
	ASSERT_TRUE(ParseHidPadInput(EHidPadKind::DualShock4, bt.data(), bt.size(), true, in));
	EXPECT_EQ(in.buttons, kPadCross);
}

TEST(HidPadReports, ShortReportsAreRefused)
{
	// One byte below the 64 that a cabled report has.
	std::vector<uint8_t> r(63, 0);
	HidPadInput in;
	EXPECT_FALSE(ParseHidPadInput(EHidPadKind::DualShock4, r.data(), r.size(), false, in));
	r.resize(65);
	EXPECT_FALSE(ParseHidPadInput(EHidPadKind::DualSense, r.data(), r.size(), true, in));
	uint8_t address[6] = {9, 9, 9, 9, 9, 9};
	// Six bytes are too few, because the address starts after the report id. The output keeps its
	// 9s, so a failed read does not touch it.
	EXPECT_FALSE(ReadHidPadAddress(r.data(), 6, address));
	EXPECT_EQ(address[0], 9);
	HidPadCalibration cal;
	// The last of the 18 values ends at byte 36, so 37 bytes are needed. The firmware version also
	// reads byte 36 and gives 0 when it is absent.
	EXPECT_FALSE(ReadHidPadCalibration(r.data(), 36, false, cal));
	EXPECT_EQ(Ds4FirmwareVersion(r.data(), 36), 0);
}

TEST(HidPadReports, FeatureReports)
{
	const uint8_t address[16] = {0x12, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
	uint8_t out[6];
	// The report stores the address lowest byte first, and the output has the highest byte first.
	ASSERT_TRUE(ReadHidPadAddress(address, sizeof address, out));
	const uint8_t expected[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
	EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>(expected, expected + 6));
	EXPECT_EQ(HidPadAddressValue(out), 0x665544332211ull);

	// One buffer serves three readers, each at its own place and lowest byte first: 0x3100 at byte
	// 35, 0x1003E at byte 28, and 0x0224 = 548 at byte 44.
	std::vector<uint8_t> fw = Report({{35, 0x00}, {36, 0x31}, {28, 0x3E}, {29, 0x00}, {30, 0x01}, {44, 0x24}, {45, 0x02}});
	EXPECT_EQ(Ds4FirmwareVersion(fw.data(), 49), 0x3100);
	EXPECT_EQ(DualSenseUpdateVersion(fw.data(), 64), 0x1003Eu);
	EXPECT_EQ(DualSenseSecondVersion(fw.data(), 64), 548);

	uint8_t enable[48];
	EXPECT_EQ(BuildHidPadEnableReport(EHidPadKind::DualShock4, enable, sizeof enable), 17u);
	EXPECT_EQ(enable[0], 0x14);
	EXPECT_EQ(enable[1], 2);
	EXPECT_EQ(BuildHidPadEnableReport(EHidPadKind::DualSense, enable, sizeof enable), 48u);
	EXPECT_EQ(enable[0], 0x08);

	// Calibration: value i at bytes 1 + 2i in the cabled ordering; the
	// wireless one swaps c4-c7.
	std::vector<uint8_t> cal(37, 0);
	for (int i = 0; i < 18; ++i)
		cal[1 + 2 * i] = uint8_t(i);
	HidPadCalibration usb, wireless;
	ASSERT_TRUE(ReadHidPadCalibration(cal.data(), cal.size(), false, usb));
	ASSERT_TRUE(ReadHidPadCalibration(cal.data(), cal.size(), true, wireless));
	for (int i = 0; i < 18; ++i)
		EXPECT_EQ(usb.c[i], i);
	// Entry 4 of the wireless result comes from position 6 of the report, entry 5 from 4, entry 6
	// from 7 and entry 7 from 5.
	const int16_t swapped[4] = {6, 4, 7, 5};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(wireless.c[4 + i], swapped[i]);
}

TEST(HidPadReports, OutputReports)
{
	uint8_t r[2][kHidPadOutputMax];
	size_t sizes[2];
	bool substituted[2];
	HidPadOutputSettings s;
	s.ds4Color[2] = 64;
	// The DualShock 4 can take two reports, a first one with zero motors and a second one with the
	// colour, blue at byte 8. With false, one report is built.
	ASSERT_EQ(BuildHidPadConnectionReports(EHidPadKind::DualShock4, s, true, r, sizes, substituted), 2);
	const std::vector<uint8_t> first(r[0], r[0] + sizes[0]), second(r[1], r[1] + 9);
	EXPECT_EQ(first, Report({{0, 0x05}, {1, 0x01}}, 32));
	EXPECT_EQ(second, (std::vector<uint8_t>{0x05, 0x02, 0, 0, 0, 0, 0, 0, 64}));
	EXPECT_EQ(BuildHidPadConnectionReports(EHidPadKind::DualShock4, s, false, r, sizes, substituted), 1);

	// These settings reach fixed bytes: the microphone light 9 and 10, the right trigger effect
	// from 11, the left from 22, and the player lights 44.
	s.micLed = 2;
	s.playerLeds = 0x0A;
	s.leftEffect[0] = 6;
	s.leftEffect[1] = 1;
	s.secondFirmware = 547;
	ASSERT_EQ(BuildHidPadConnectionReports(EHidPadKind::DualSense, s, true, r, sizes, substituted), 1);
	EXPECT_EQ(sizes[0], 48u);
	EXPECT_EQ(r[0][1], 0x0D);
	EXPECT_EQ(r[0][2], 0x17);
	EXPECT_EQ(r[0][9], 0);
	EXPECT_EQ(r[0][10], 0x10);
	EXPECT_EQ(r[0][11], 5); // neutral stays
	EXPECT_EQ(r[0][22], 5); // resisting effect swapped on old firmware
	// The effect's parameter is dropped together with the effect: byte 23 would otherwise hold the
	// 1 set above.
	EXPECT_EQ(r[0][23], 0);
	EXPECT_FALSE(substituted[0]);
	// Index 0 stands for the right trigger and index 1 for the left.
	EXPECT_TRUE(substituted[1]);
	EXPECT_EQ(r[0][44], 0x0A);

	// A queued DualSense vibration, right 10 and left 20.
	uint8_t v[48];
	// The arguments give left before right, but the report has right at byte 3 and left at byte 4.
	ASSERT_EQ(BuildHidPadVibration(EHidPadKind::DualSense, 20, 10, 8, v), 48u);
	// With default settings the rule leaves bytes 37 and 39 at zero, as the comparison below
	// shows. The settings further down fill both.
	ApplyDualSensePowerRule(HidPadOutputSettings{}, v);
	uint8_t padded[64];
	ASSERT_EQ(PadHidPadOutput(EHidPadKind::DualSense, v, 48, 64, padded, sizeof padded), 64u);
	EXPECT_EQ(std::vector<uint8_t>(padded, padded + 64), Report({{0, 2}, {1, 1}, {2, 0x40}, {3, 10}, {4, 20}}));
	// A target shorter than the report is refused with 0 instead of cutting the report.
	EXPECT_EQ(PadHidPadOutput(EHidPadKind::DualSense, v, 48, 32, padded, sizeof padded), 0u);

	// Merging into a pending report keeps its other flags.
	MergeDualSenseMicLed(true, v);
	MergeHidPadVibration(EHidPadKind::DualSense, 1, 2, 8, v);
	// 0x40 from the first build stays, with 0x01 and 0x02 added by the merges. The motor bytes, by
	// contrast, are replaced.
	EXPECT_EQ(v[2], 0x43);
	EXPECT_EQ(v[9], 1);
	EXPECT_EQ(v[10], 0x10);
	EXPECT_EQ(v[3], 2);
	EXPECT_EQ(v[4], 1);

	struct Motor {
		// At 6 the motor value is halved and at 5 quartered. A running motor never drops to zero:
		// 1 / 4 would round down to 0 but gives 1, while 0 stays 0.
		uint8_t value, powerA, expected;
	} motors[] = {{200, 8, 200}, {200, 6, 100}, {200, 5, 50}, {1, 5, 1}, {0, 5, 0}};
	for (const Motor& m : motors)
		EXPECT_EQ(Ds4MotorByte(m.value, m.powerA), m.expected);

	HidPadOutputSettings power;
	power.vibrationMode = 3;
	power.secondFirmware = 544;
	power.powerA = 0;
	power.powerB = 0;
	// Starts at zero, so the non-zero bytes checked below come from the rule alone.
	uint8_t p[48] = {};
	ApplyDualSensePowerRule(power, p);
	EXPECT_EQ(p[1], 0x02);
	EXPECT_EQ(p[37], 0xA7);
	EXPECT_EQ(p[39], 0x04);
}

TEST(HidPadReports, WirelessCrc)
{
	std::vector<uint8_t> r(78, 0x11);
	const uint32_t crc = HidPadBtCrc(kHidBtInputHeader, r.data(), r.size());
	// The checksum covers the header byte and the first 74 bytes, and is stored lowest byte first
	// in the last four. Writing it into the buffer therefore does not change it.
	for (int i = 0; i < 4; ++i)
		r[74 + i] = uint8_t(crc >> (8 * i));
	EXPECT_TRUE(HidPadBtCrcMatches(kHidBtInputHeader, r.data(), r.size()));
	// The header is part of the sum, so an input report does not pass as an output report.
	EXPECT_FALSE(HidPadBtCrcMatches(kHidBtOutputHeader, r.data(), r.size()));
	r[3] ^= 1;
	EXPECT_FALSE(HidPadBtCrcMatches(kHidBtInputHeader, r.data(), r.size()));
	// The standard check value of this CRC: "123456789" gives 0xCBF43926,
	// here with '1' as the header byte.
	const uint8_t text[] = {'2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 0, 0};
	EXPECT_EQ(HidPadBtCrc('1', text, sizeof text), 0xCBF43926u);
}

// --- Motion ---------------------------------------------------------------------

HidPadCalibration Calibration()
{
	HidPadCalibration cal;
	const int16_t c[18] = {10, -5, 3,        // bias
						   1010, -990,       // x plus, minus
						   995, -1005,       // y
						   1003, -997,       // z
						   500, 500,         // reference speeds
						   8192, -8192, 8192, -8192, 8192, -8192};
	for (int i = 0; i < 18; ++i)
		cal.c[i] = c[i];
	return cal;
}

TEST(HidPadMotion, TimestampTicks)
{
	// The counter wraps at 16 bits on the DualShock 4: from 65530 to 4 is 6 + 4 = 10 ticks. A
	// backward step can't be told from a long forward one. The DualSense wraps at 32 bits.
	EXPECT_EQ(CHidPadMotion::Ticks(EHidPadKind::DualShock4, 65530, 4), 10u);
	EXPECT_EQ(CHidPadMotion::Ticks(EHidPadKind::DualShock4, 4, 65530), 65526u);
	EXPECT_EQ(CHidPadMotion::Ticks(EHidPadKind::DualSense, 0xFFFFFFFAu, 4), 10u);
}

TEST(HidPadMotion, SettlingSamplesAndInvalidCalibration)
{
	CHidPadMotion motion;
	motion.Calibrate(EHidPadKind::DualSense, Calibration());
	ASSERT_TRUE(motion.Valid());
	const int16_t spin[3] = {5000, 5000, 5000}, accel[3] = {8192, 0, 0};
	HidPadMotionSample s;
	// The first ten samples are swallowed: the result is no rotation and a fixed 1 along y,
	// although the input lies along x. The eleventh is the first to show the real input, where
	// 8192 counts make 1.
	for (uint32_t i = 1; i <= 10; ++i) {
		motion.Step(spin, accel, i * 3000, s);
		EXPECT_EQ(s.orientation[3], 1.0f);
		EXPECT_EQ(s.acceleration[1], 1.0f);
		EXPECT_EQ(s.angularVelocity[0], 0.0f);
	}
	motion.Step(spin, accel, 11 * 3000, s);
	EXPECT_LT(s.orientation[3], 1.0f);
	EXPECT_NEAR(s.acceleration[0], 1.0f, 1e-6);
	EXPECT_GT(s.angularVelocity[0], 0.0f);

	// The plus and minus readings of y both at its bias: no span, no motion.
	HidPadCalibration flat = Calibration();
	flat.c[5] = flat.c[6] = flat.c[1];
	motion.Calibrate(EHidPadKind::DualShock4, flat);
	EXPECT_FALSE(motion.Valid());
	// Twenty steps go past the ten settling samples, so it is the bad calibration that keeps the
	// pose still. The last sample was turned, so Step must also reset it when invalid.
	for (int i = 0; i < 20; ++i)
		motion.Step(spin, accel, uint32_t(i * 100), s);
	EXPECT_EQ(s.orientation[3], 1.0f);
	EXPECT_EQ(s.angularVelocity[0], 0.0f);
}

TEST(HidPadMotion, StillPadTakesItsRateAsBias)
{
	CHidPadMotion motion;
	motion.Calibrate(EHidPadKind::DualShock4, Calibration());
	// a = |1010 - 10| / 500 = 2 counts per deg/s on x: the fast step is 12.
	const int16_t rate[3] = {20, 4, -6}, accel[3] = {0, 8192, 0};
	HidPadMotionSample s;
	// Ten settling samples and one short of a full window: the bias is still the calibrated one,
	// so a turn rate remains.
	for (int i = 0; i < 10 + CHidPadBiasEstimator::kWindow - 1; ++i)
		motion.Step(rate, accel, uint32_t(i), s);
	EXPECT_GT(std::fabs(s.angularVelocity[0]), 0.01f);
	motion.Step(rate, accel, 300, s); // the window fills
	for (float w : s.angularVelocity)
		EXPECT_NEAR(w, 0.0f, 1e-6);

	// A rate beyond the fast step moves the bias by the step only.
	CHidPadBiasEstimator estimator;
	const float bias[3] = {0, 0, 0}, perDegree[3] = {1, 1, 1};
	estimator.Setup(bias, perDegree);
	const int16_t far[3] = {100, -100, 3};
	bool corrected = false;
	// The result of the last call is kept, the one that fills the window.
	for (int i = 0; i < CHidPadBiasEstimator::kWindow; ++i)
		corrected = estimator.Step(far);
	ASSERT_TRUE(corrected);
	// With one count per degree the step is 6: 100 and -100 are cut to 6 and -6, while 3 is near
	// enough to be taken whole.
	EXPECT_EQ(estimator.Bias()[0], 6.0f);
	EXPECT_EQ(estimator.Bias()[1], -6.0f);
	EXPECT_EQ(estimator.Bias()[2], 3.0f);
}

TEST(HidPadMotion, SlowCorrectionAfterSixLooselyStillWindows)
{
	CHidPadBiasEstimator estimator;
	const float bias[3] = {0, 0, 0}, perDegree[3] = {1, 1, 1};
	estimator.Setup(bias, perDegree);
	// Alternating 0 and 3: spread 4.5 lies between the tight (2) and the
	// loose (18) limits; the mean is 1.5, the slow step 0.5.
	int corrections = 0;
	for (int i = 0; i < 6 * CHidPadBiasEstimator::kWindow; ++i) {
		const int16_t v = int16_t(i % 2 ? 3 : 0);
		const int16_t rate[3] = {v, v, v};
		corrections += estimator.Step(rate);
	}
	// The first five loosely still windows change nothing. The sixth makes the one correction,
	// which moves the bias by 0.5 and not by the full mean of 1.5.
	EXPECT_EQ(corrections, 1);
	EXPECT_EQ(estimator.Bias()[0], 0.5f);
}

} // namespace

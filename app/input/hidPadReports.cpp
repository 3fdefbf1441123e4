/*
 * Turns report bytes into plain structs and builds the bytes that go back, holding no pad state
 * between calls. The parsers test the length, pick little-endian fields at fixed offsets and write
 * their result only on success. Vibration, mic LED and audio each have a Build function that
 * starts from zeros and a Merge function that edits a pending report, adding flag bits with OR so
 * earlier edits survive. Power bytes, padding and the wireless checksum are separate steps.
 */
#include "app/input/hidPadReports.h"

#include <algorithm>
#include <cstring>

namespace MOR {

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would run into
// the sign bit.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }

// Face buttons and the d-pad share one byte in both pads' reports.
uint32_t FaceButtons(uint8_t b)
{
	// The low nibble is a direction number and needs the table, while the upper four bits are
	// independent: 0x21 gives up, right and cross.
	uint32_t buttons = HidPadDPadBits(b & 0x0F);
	if (b & 0x10)
		buttons |= kPadSquare;
	if (b & 0x20)
		buttons |= kPadCross;
	if (b & 0x40)
		buttons |= kPadCircle;
	if (b & 0x80)
		buttons |= kPadTriangle;
	return buttons;
}

uint32_t ShoulderButtons(uint8_t b)
{
	// Entry i belongs to bit i, so the order is the pad's and must not be sorted: 0x21 gives L1
	// and options.
	static constexpr uint32_t kBits[8] = {kPadL1, kPadR1, kPadL2, kPadR2, kPadShare, kPadOptions, kPadL3, kPadR3};
	uint32_t buttons = 0;
	for (int i = 0; i < 8; ++i)
		if (b & (1 << i))
			buttons |= kBits[i];
	return buttons;
}

HidPadRawTouch Touch(const uint8_t* p)
{
	HidPadRawTouch t;
	t.idByte = p[0];
	// The middle byte is shared, its low nibble topping x and its high nibble ending y: bytes 34
	// 12 56 in hex give x 0x234 and y 0x561.
	t.x = uint16_t(p[1] | (p[2] & 0x0F) << 8);
	t.y = uint16_t(p[2] >> 4 | p[3] << 4);
	return t;
}

} // namespace

uint32_t HidPadDPadBits(uint8_t direction)
{
	static constexpr uint32_t kBits[8] = {
		kPadUp, kPadUp | kPadRight, kPadRight, kPadRight | kPadDown,
		kPadDown, kPadDown | kPadLeft, kPadLeft, kPadLeft | kPadUp,
	};
	return direction < 8 ? kBits[direction] : 0;
}

bool ParseHidPadInput(EHidPadKind kind, const uint8_t* report, size_t size, bool wireless, HidPadInput& out)
{
	const size_t shift = wireless ? 2 : 0;
	// The furthest byte read below is r[60], in a DualShock 4's third touch packet, so this one
	// test covers both layouts.
	if (size < kHidPadInputSize + shift || (kind != EHidPadKind::DualShock4 && kind != EHidPadKind::DualSense))
		return false;
	const uint8_t* r = report + shift;
	HidPadInput in;
	in.lx = r[1];
	in.ly = r[2];
	in.rx = r[3];
	in.ry = r[4];
	if (kind == EHidPadKind::DualShock4) {
		in.buttons = FaceButtons(r[5]) | ShoulderButtons(r[6]);
		if (r[7] & 1)
			in.buttons |= kPadPS;
		if (r[7] & 2)
			in.buttons |= kPadTouchClick;
		in.sequence = uint8_t(r[7] >> 2);
		in.l2 = r[8];
		in.r2 = r[9];
		in.sensorTimestamp = U16(r + 10);
		in.sensorStatus = r[12];
		for (int i = 0; i < 3; ++i) {
			in.gyro[i] = S16(r + 13 + 2 * i);
			in.accel[i] = S16(r + 19 + 2 * i);
		}
		in.status[0] = r[30] & 0x7F;
		// Only the last of the report's touch packets counts.
		const size_t packet = r[33] == 2 ? 1 : r[33] == 3 ? 2 : 0;
		// A packet takes 9 bytes, one skipped here and four for each touch. With r[33] at 3, t is
		// r + 52 and the touches start at r[53] and r[57].
		const uint8_t* t = r + 34 + 9 * packet;
		in.touch[0] = Touch(t + 1);
		in.touch[1] = Touch(t + 5);
	} else {
		in.l2 = r[5];
		in.r2 = r[6];
		in.sequence = r[7];
		in.buttons = FaceButtons(r[8]) | ShoulderButtons(r[9]);
		if (r[10] & 1)
			in.buttons |= kPadPS;
		if (r[10] & 2)
			in.buttons |= kPadTouchClick;
		if (r[10] & 4)
			in.buttons |= kPadMute;
		for (int i = 0; i < 3; ++i) {
			in.gyro[i] = S16(r + 16 + 2 * i);
			in.accel[i] = S16(r + 22 + 2 * i);
		}
		in.sensorTimestamp = U32(r + 28);
		in.sensorStatus = r[32];
		in.touch[0] = Touch(r + 33);
		in.touch[1] = Touch(r + 37);
		in.triggerStatus[0] = r[42];
		in.triggerStatus[1] = r[43];
		in.triggerStatus[2] = r[48];
		in.status[0] = r[53];
		in.status[1] = r[54];
		in.status[2] = r[55];
	}
	// A single copy at the end, so a refused report leaves the caller's values as they were;
	// fields the kind's branch does not set keep their defaults.
	out = in;
	return true;
}

bool ReadHidPadAddress(const uint8_t* report, size_t size, uint8_t out[6])
{
	if (size < 7)
		return false;
	for (int i = 0; i < 6; ++i)
		out[i] = report[6 - i];
	return true;
}

uint64_t HidPadAddressValue(const uint8_t address[6])
{
	uint64_t value = 0;
	for (int i = 0; i < 6; ++i)
		value = value << 8 | address[i];
	return value;
}

uint16_t Ds4FirmwareVersion(const uint8_t* block, size_t size) { return size >= 37 ? U16(block + 35) : 0; }
uint32_t DualSenseUpdateVersion(const uint8_t* block, size_t size) { return size >= 32 ? U32(block + 28) : 0; }
// Used as secondFirmware, the 0 of a short block counts as older firmware and falls under both
// version thresholds below.
uint16_t DualSenseSecondVersion(const uint8_t* block, size_t size) { return size >= 46 ? U16(block + 44) : 0; }

size_t BuildHidPadEnableReport(EHidPadKind kind, uint8_t* out, size_t capacity)
{
	const bool ds4 = kind == EHidPadKind::DualShock4;
	const size_t n = ds4 ? kDs4EnableSize : kDualSenseEnableSize;
	if (capacity < n)
		return 0;
	std::memset(out, 0, n);
	out[0] = ds4 ? kDs4FeatureEnable : kDualSenseFeatureEnable;
	out[1] = 2;
	return n;
}

bool ReadHidPadCalibration(const uint8_t* report, size_t size, bool wirelessOrdering, HidPadCalibration& out)
{
	if (size < kDs4CalibrationSize)
		return false;
	HidPadCalibration cal;
	for (int i = 0; i < 4; ++i)
		cal.c[i] = S16(report + 1 + 2 * i);
	// The two orderings interleave the plus and minus readings differently.
	static constexpr int kUsb[4] = {9, 11, 13, 15};
	static constexpr int kWireless[4] = {13, 9, 15, 11};
	const int* at = wirelessOrdering ? kWireless : kUsb;
	for (int i = 0; i < 4; ++i)
		cal.c[4 + i] = S16(report + at[i]);
	for (int i = 8; i < 18; ++i)
		cal.c[i] = S16(report + 17 + 2 * (i - 8));
	out = cal;
	return true;
}

uint8_t Ds4MotorByte(uint8_t value, uint8_t powerA)
{
	int shift = powerA == 6 ? 1 : powerA == 5 ? 2 : 0;
	// Zero leaves here so that a stop stays a stop; below, 3 at power 5 shifts down to 0 and is
	// raised to 1.
	if (shift == 0 || value == 0)
		return value;
	return uint8_t(std::max(1, value >> shift));
}

int BuildHidPadConnectionReports(EHidPadKind kind, const HidPadOutputSettings& s, bool hasUser,
								 uint8_t out[2][kHidPadOutputMax], size_t sizes[2], bool substituted[2])
{
	std::memset(out, 0, 2 * kHidPadOutputMax);
	substituted[0] = substituted[1] = false;
	if (kind == EHidPadKind::DualShock4) {
		out[0][0] = 0x05;
		out[0][1] = 0x01; // motors off
		sizes[0] = kDs4OutputSize;
		// sizes[1] is written only when 2 is returned, so callers must go by the count.
		if (!hasUser)
			return 1;
		out[1][0] = 0x05;
		out[1][1] = 0x02;
		std::memcpy(out[1] + 6, s.ds4Color, 3);
		sizes[1] = kDs4OutputSize;
		return 2;
	}
	uint8_t* r = out[0];
	r[0] = 0x02;
	r[1] = 0x0D;
	r[2] = 0x17;
	r[9] = s.micLed == 1 ? 0x01 : 0;
	r[10] = s.micLed == 0 ? 0 : 0x10;
	const uint8_t* effects[2] = {s.rightEffect, s.leftEffect};
	for (int i = 0; i < 2; ++i) {
		uint8_t* e = r + 11 + 11 * i;
		std::memcpy(e, effects[i], 11);
		// A neutral effect equals what the swap would write, so it passes without being recorded
		// as substituted. Index 0 is the right trigger, bytes 11 to 21; index 1 the left, bytes 22
		// to 32.
		const bool neutral = e[0] == 5 && std::all_of(e + 1, e + 11, [](uint8_t b) { return b == 0; });
		// Older firmware cannot play the resisting effects: the neutral one
		// goes out instead, and the record remembers the swap.
		if (e[0] >= 4 && e[0] <= 6 && !neutral && s.secondFirmware < 548) {
			std::memset(e, 0, 11);
			e[0] = 5;
			substituted[i] = true;
		}
	}
	r[44] = hasUser ? s.playerLeds : 0;
	std::memcpy(r + 45, s.dualSenseColor, 3);
	sizes[0] = kDualSenseOutputSize;
	return 1;
}

size_t BuildHidPadVibration(EHidPadKind kind, uint8_t left, uint8_t right, uint8_t powerA, uint8_t* out)
{
	if (kind == EHidPadKind::DualShock4) {
		std::memset(out, 0, kDs4OutputSize);
		out[0] = 0x05;
		out[1] = 0x01;
		out[4] = Ds4MotorByte(right, powerA);
		out[5] = Ds4MotorByte(left, powerA);
		return kDs4OutputSize;
	}
	std::memset(out, 0, kDualSenseOutputSize);
	out[0] = 0x02;
	out[1] = 0x01;
	out[3] = right;
	out[4] = left;
	return kDualSenseOutputSize;
}

void MergeHidPadVibration(EHidPadKind kind, uint8_t left, uint8_t right, uint8_t powerA, uint8_t* pending)
{
	// The flag is added to those already set, but the motor bytes are replaced, so the latest
	// request wins.
	pending[1] |= 0x01;
	if (kind == EHidPadKind::DualShock4) {
		pending[4] = Ds4MotorByte(right, powerA);
		pending[5] = Ds4MotorByte(left, powerA);
	} else {
		pending[3] = right;
		pending[4] = left;
	}
}

size_t BuildDualSenseMicLed(bool on, uint8_t* out)
{
	std::memset(out, 0, kDualSenseOutputSize);
	out[0] = 0x02;
	MergeDualSenseMicLed(on, out);
	return kDualSenseOutputSize;
}

void MergeDualSenseMicLed(bool on, uint8_t* pending)
{
	pending[2] |= 0x03;
	pending[9] = on ? 1 : 0;
	pending[10] = on ? 0x10 : 0;
}

size_t BuildDualSenseAudio(uint8_t audioFlags, uint8_t* out)
{
	std::memset(out, 0, kDualSenseOutputSize);
	out[0] = 0x02;
	MergeDualSenseAudio(audioFlags, out);
	return kDualSenseOutputSize;
}

void MergeDualSenseAudio(uint8_t audioFlags, uint8_t* pending)
{
	pending[1] |= 0x80;
	pending[8] = audioFlags;
}

void ApplyDualSensePowerRule(const HidPadOutputSettings& s, uint8_t* report)
{
	if (s.vibrationMode == 2 || s.vibrationMode == 3)
		report[1] |= 0x02;
	report[2] |= 0x40;
	if (s.extraOutput)
		report[2] |= 0x20;
	// Settings 0 and 1 give the same nibble, and higher settings give lower ones. With powerA 6
	// and powerB 5, low is 2 and high is 6, so report[37] becomes 0x62.
	const int high = s.powerB == 0 ? 10 : 11 - s.powerB;
	const int low = s.powerA == 0 ? 7 : 8 - s.powerA;
	if (s.vibrationMode == 3 && s.secondFirmware >= 544)
		report[39] |= 0x04;
	report[37] = uint8_t((high << 4) | (low & 7));
}

size_t PadHidPadOutput(EHidPadKind kind, const uint8_t* report, size_t reportSize, size_t deviceLength,
					   uint8_t* out, size_t capacity)
{
	// A device length beyond the buffer also yields 0, as the fill below covers the whole device
	// length.
	if (deviceLength < reportSize || deviceLength > capacity)
		return 0;
	// The report goes out whole whatever the device's length: a longer
	// device gets it zero padded, never an empty report.
	std::memset(out, 0, deviceLength);
	std::memcpy(out, report, reportSize);
	out[0] = kind == EHidPadKind::DualSense ? 0x02 : 0x05;
	return deviceLength;
}

uint32_t HidPadBtCrc(uint8_t header, const uint8_t* report, size_t size)
{
	// Built once, on the first call; entry i is byte i carried through eight shifts, so each
	// report byte costs one lookup.
	static const auto kTable = [] {
		struct T {
			uint32_t v[256];
		} t{};
		for (uint32_t i = 0; i < 256; ++i) {
			uint32_t c = i;
			for (int k = 0; k < 8; ++k)
				c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
			t.v[i] = c;
		}
		return t;
	}();
	uint32_t crc = 0xFFFFFFFFu;
	auto add = [&](uint8_t b) { crc = kTable.v[(crc ^ b) & 0xFF] ^ (crc >> 8); };
	add(header);
	// The last four bytes are where the checksum itself goes, so the result is the same before and
	// after it is stored. Under 4 bytes only the header counts.
	const size_t n = size >= 4 ? size - 4 : 0;
	for (size_t i = 0; i < n; ++i)
		add(report[i]);
	return ~crc;
}

bool HidPadBtCrcMatches(uint8_t header, const uint8_t* report, size_t size)
{
	// The size test must come first, since size - 4 would wrap on a shorter report.
	return size >= 4 && U32(report + size - 4) == HidPadBtCrc(header, report, size);
}

} // namespace MOR

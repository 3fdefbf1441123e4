// The byte formats of the Sony pads read over raw HID: input reports in,
// feature reports for identity, firmware and calibration, output reports for
// motors, light bar and LEDs. All multi-byte fields are little-endian; byte 0
// of every report is its report id. Pure functions: every parser checks the
// length it is given before it reads.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MOR {

inline constexpr uint16_t kSonyVendorId = 0x054C;

enum class EHidPadKind : uint8_t {
	None = 0,
	DualShock4 = 1,
	DualSense = 2,
};

// Button bits of samples and of the reader's state record.
enum : uint32_t {
	kPadShare = 0x00000001, // "create" on a DualSense
	kPadL3 = 0x00000002,
	kPadR3 = 0x00000004,
	kPadOptions = 0x00000008,
	kPadUp = 0x00000010,
	kPadRight = 0x00000020,
	kPadDown = 0x00000040,
	kPadLeft = 0x00000080,
	kPadL2 = 0x00000100,
	kPadR2 = 0x00000200,
	kPadL1 = 0x00000400,
	kPadR1 = 0x00000800,
	kPadTriangle = 0x00001000,
	kPadCircle = 0x00002000,
	kPadCross = 0x00004000,
	kPadSquare = 0x00008000,
	kPadPS = 0x00010000,
	kPadTouchClick = 0x00100000,
	kPadMute = 0x00200000,
	kPadIntercepted = 0x80000000,
};

inline constexpr size_t kHidPadInputSize = 64;    // one input report, cabled form
inline constexpr size_t kHidPadBtInputMax = 78;   // the longest wireless-form report
inline constexpr size_t kHidPadOutputMax = 48;    // output reports as built
inline constexpr size_t kDs4OutputSize = 32;      // id 0x05
inline constexpr size_t kDualSenseOutputSize = 48; // id 0x02

// One touch point as the pad sends it: the id byte (bit 7 set = no finger)
// and the 12-bit coordinates.
struct HidPadRawTouch {
	uint8_t idByte = 0x80;
	uint16_t x = 0;
	uint16_t y = 0;
};

// The fields of one input report, not yet scaled.
struct HidPadInput {
	uint32_t buttons = 0;
	uint8_t lx = 0x80, ly = 0x80, rx = 0x80, ry = 0x80;
	uint8_t l2 = 0, r2 = 0;
	uint8_t sequence = 0;
	HidPadRawTouch touch[2];
	uint32_t sensorTimestamp = 0;
	int16_t gyro[3] = {};
	int16_t accel[3] = {};
	uint8_t sensorStatus = 0;
	uint8_t status[3] = {};
	uint8_t triggerStatus[3] = {};
};

// Parses one input report of the cabled form, or of the wireless form (the
// fields lie 2 bytes later) when wireless is set. False when the report is
// shorter than the form needs.
bool ParseHidPadInput(EHidPadKind kind, const uint8_t* report, size_t size, bool wireless, HidPadInput& out);

// The reader's bits of a d-pad direction nibble (8 and above: none).
uint32_t HidPadDPadBits(uint8_t direction);

// --- Feature reports ---------------------------------------------------------

// Feature report ids and lengths (the length counts the id byte).
enum : uint8_t {
	kDs4FeatureAddress = 0x12,
	kDs4FeatureFirmware = 0xA3,
	kDs4FeatureEnable = 0x14,
	kDs4FeatureCalibration = 0x02,
	kDualSenseFeatureAddress = 0x09,
	kDualSenseFeatureFirmware = 0x20,
	kDualSenseFeatureEnable = 0x08,
	kDualSenseFeatureCalibration = 0x05,
};
inline constexpr size_t kDs4AddressSize = 16;
inline constexpr size_t kDs4FirmwareSize = 49;
inline constexpr size_t kDs4EnableSize = 17;
inline constexpr size_t kDs4CalibrationSize = 37;
inline constexpr size_t kDualSenseAddressSize = 20;
inline constexpr size_t kDualSenseFirmwareSize = 64;
inline constexpr size_t kDualSenseEnableSize = 48;
inline constexpr size_t kDualSenseCalibrationSize = 41;
inline constexpr size_t kHidPadFirmwareBlock = 64;

// Firmware versions below this are refused on a DualShock 4.
inline constexpr uint16_t kDs4MinFirmware = 0x3100;

// The pad's address: bytes 6, 5, 4, 3, 2, 1 of the address report, in
// reading order. False (out untouched) for a report shorter than 7 bytes.
bool ReadHidPadAddress(const uint8_t* report, size_t size, uint8_t out[6]);
// The address as a number (first byte highest); 0 = none.
uint64_t HidPadAddressValue(const uint8_t address[6]);

// Versions from a firmware information block (the feature report as read).
uint16_t Ds4FirmwareVersion(const uint8_t* block, size_t size);        // bytes 35-36; 0 when short
uint32_t DualSenseUpdateVersion(const uint8_t* block, size_t size);    // bytes 28-31; 0 when short
uint16_t DualSenseSecondVersion(const uint8_t* block, size_t size);    // bytes 44-45; 0 when short

// The enabling report: {id, 2, 0...} of the kind's length; returns the length.
size_t BuildHidPadEnableReport(EHidPadKind kind, uint8_t* out, size_t capacity);

// The 18 calibration values.
struct HidPadCalibration {
	int16_t c[18] = {};
};
// Reads the calibration report; the wireless ordering swaps c4-c7. False
// (out untouched) when the report is shorter than 37 bytes.
bool ReadHidPadCalibration(const uint8_t* report, size_t size, bool wirelessOrdering, HidPadCalibration& out);

// --- Output reports ----------------------------------------------------------

// The pad record's output settings that shape its reports.
struct HidPadOutputSettings {
	uint8_t vibrationMode = 1;
	uint8_t extraOutput = 0;
	uint8_t audioFlags = 0;
	uint8_t micLed = 0;
	uint8_t powerA = 8;
	uint8_t powerB = 11;
	uint16_t secondFirmware = 0; // DualSense firmware's second version
	uint8_t playerLeds = 0;
	uint8_t ds4Color[3] = {};
	uint8_t dualSenseColor[3] = {};
	// Trigger effects: mode and ten parameter bytes, right then left.
	uint8_t rightEffect[11] = {5};
	uint8_t leftEffect[11] = {5};
};

// The DualShock 4 motor byte under power setting A: 6 halves, 5 quarters; a
// nonzero value never becomes 0.
uint8_t Ds4MotorByte(uint8_t value, uint8_t powerA);

// The reports written at once when a pad connects or a user opens on it:
// out receives up to two reports of kHidPadOutputMax bytes, lengths in
// sizes; returns the count. hasUser adds the DualShock 4 light bar report.
int BuildHidPadConnectionReports(EHidPadKind kind, const HidPadOutputSettings& settings, bool hasUser,
								 uint8_t out[2][kHidPadOutputMax], size_t sizes[2], bool substituted[2]);

// Vibration report (left is the strong motor, right the weak one).
size_t BuildHidPadVibration(EHidPadKind kind, uint8_t left, uint8_t right, uint8_t powerA, uint8_t* out);
// Edits a pending report in place with new motor bytes.
void MergeHidPadVibration(EHidPadKind kind, uint8_t left, uint8_t right, uint8_t powerA, uint8_t* pending);
// DualSense mic LED and audio reports, and their edits of a pending report.
size_t BuildDualSenseMicLed(bool on, uint8_t* out);
void MergeDualSenseMicLed(bool on, uint8_t* pending);
size_t BuildDualSenseAudio(uint8_t audioFlags, uint8_t* out);
void MergeDualSenseAudio(uint8_t audioFlags, uint8_t* pending);
// Adds the power bytes every queued DualSense report carries.
void ApplyDualSensePowerRule(const HidPadOutputSettings& settings, uint8_t* report);

// Lays a report out in a buffer of the device's output report length: zero
// filled, the report copied, byte 0 forced to the kind's id. Returns the length to write, or 0 when the device's length
// is shorter than the report (nothing is sent).
size_t PadHidPadOutput(EHidPadKind kind, const uint8_t* report, size_t reportSize, size_t deviceLength,
					   uint8_t* out, size_t capacity);

// --- Wireless form -----------------------------------------------------------

// Headers the wireless form's CRC covers first.
enum : uint8_t {
	kHidBtInputHeader = 0xA1,
	kHidBtOutputHeader = 0xA2,
	kHidBtFeatureReadHeader = 0xA3,
	kHidBtFeatureWriteHeader = 0x53,
};
// The reflected CRC-32 over the header byte and the report without its last
// four bytes.
uint32_t HidPadBtCrc(uint8_t header, const uint8_t* report, size_t size);
// True when the report's last four bytes hold its CRC (little-endian).
bool HidPadBtCrcMatches(uint8_t header, const uint8_t* report, size_t size);

} // namespace MOR

// libFuzzer target of what pads hand the reader (built by tools/fuzz). The
// first byte picks the pad kind and form; the rest is a report as a pad would
// send it, parsed as input, address, firmware and calibration report and fed
// through the motion conversion, and read as the device's report descriptor.
// Nothing may read past the report.
#include <cstdint>
#include <string>
#include <vector>

#include "app/input/hidPadMotion.h"
#include "app/input/hidPadReports.h"
#include "fuzz/fuzzSeeds.h"
#include "platform/hid.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::string ds4(64, '\0'), ds(64, '\0'), cal(37, '\0');
	ds4[5] = 0x28;
	ds4[33] = 3;
	ds[8] = 0x08;
	for (int i = 0; i < 18; ++i)
		cal[1 + 2 * i] = char(i * 7);
	fuzz::WriteSeeds({{"ds4", std::string(1, '\0') + ds4}, {"dualsense", std::string(1, '\x01') + ds},
					  {"calibration", std::string(1, '\0') + cal},
					  {"descriptor", std::string("\0\x85\xA3\x75\x08\x95\x30\x06\x80\xFF\x09\x43\xB1\x02", 14)}});
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const uint8_t mode = data[0];
	// An exact-size copy: a read past the report shows as an overflow.
	const std::vector<uint8_t> report(data + 1, data + size);
	const uint8_t* r = report.data();
	const size_t n = report.size();
	const MOR::EHidPadKind kind = mode & 1 ? MOR::EHidPadKind::DualSense : MOR::EHidPadKind::DualShock4;
	const bool wireless = mode & 2;

	MOR::HidPadInput in;
	const bool parsed = MOR::ParseHidPadInput(kind, r, n, wireless, in);
	if (parsed && (in.buttons & MOR::kPadIntercepted))
		__builtin_trap();
	uint8_t address[6];
	MOR::ReadHidPadAddress(r, n, address);
	MOR::Ds4FirmwareVersion(r, n);
	MOR::DualSenseUpdateVersion(r, n);
	MOR::DualSenseSecondVersion(r, n);
	MOR::HidPadBtCrcMatches(MOR::kHidBtInputHeader, r, n);

	platform::HidCaps caps;
	if (platform::ParseHidReportDescriptor(r, n, caps) && caps.featureValues.size() > n)
		__builtin_trap(); // every value needs an item of its own

	MOR::HidPadCalibration cal;
	if (MOR::ReadHidPadCalibration(r, n, wireless, cal) && parsed) {
		MOR::CHidPadMotion motion;
		motion.Calibrate(kind, cal);
		MOR::HidPadMotionSample sample;
		for (int i = 0; i < 12; ++i)
			motion.Step(in.gyro, in.accel, in.sensorTimestamp + uint32_t(i), sample);
	}
	return 0;
}

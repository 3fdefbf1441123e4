// Raw HID devices: listing, opening, input and output reports, feature
// reports and the capabilities their report descriptor declares. On Linux
// the layer runs on hidapi's hidraw back end; tests give the pad reader a
// system of their own that serves recorded reports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct HidDeviceInfo {
	std::string path;
	uint16_t vendorId = 0;
	uint16_t productId = 0;
	uint16_t version = 0; // the device's release number, BCD
};

// One value entry of the device's feature reports.
struct HidValueCap {
	uint16_t usagePage = 0;
	uint16_t usage = 0;
	uint16_t reportCount = 0;
	uint8_t reportId = 0;
};

// Report lengths count the report id byte (also when the device numbers no
// reports): the longest report of each kind.
struct HidCaps {
	uint16_t inputLength = 0;
	uint16_t outputLength = 0;
	uint16_t featureLength = 0;
	std::vector<HidValueCap> featureValues;

	bool HasFeatureValue(uint16_t usagePage, uint16_t usage, uint16_t reportCount, int32_t reportId) const;
};

class IHidDevice {
public:
	virtual ~IHidDevice() = default;
	virtual bool GetCaps(HidCaps& out) = 0;
	// Reads the waiting input reports back to back into buffer, waiting up to
	// timeoutMs for the first one: the bytes read, 0 when none came, -1 when
	// the device is gone.
	virtual int32_t Read(uint8_t* buffer, size_t size, int32_t timeoutMs) = 0;
	// Writes one output report; the bytes written, or -1.
	virtual int32_t Write(const uint8_t* report, size_t size) = 0;
	// Reads the feature report whose id is buffer[0]; the bytes read, or -1.
	virtual int32_t GetFeature(uint8_t* buffer, size_t size) = 0;
	virtual bool SendFeature(const uint8_t* report, size_t size) = 0;
};

class IHidSystem {
public:
	virtual ~IHidSystem() = default;
	// The present devices of the vendor.
	virtual std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId) = 0;
	// Null when the device cannot be opened (gone, or no access).
	virtual std::unique_ptr<IHidDevice> Open(const std::string& path) = 0;
};

// The system's devices.
IHidSystem& SystemHid();

// Reads the capabilities from a report descriptor; false for a descriptor
// that is cut short or malformed.
bool ParseHidReportDescriptor(const uint8_t* data, size_t size, HidCaps& out);

} // namespace platform

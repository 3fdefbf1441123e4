/*
 * Talks to raw HID devices through hidapi and works out report lengths and feature values from the
 * descriptor. SystemHid gives the single system object, whose first enumeration or open
 * initialises the library; opening yields a device object that owns its handle. GetCaps reads the
 * descriptor from sysfs and passes it to the parser, while reports go straight through hidapi.
 */
#include "platform/hid.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace platform {

// A negative reportId matches any report; page, usage and count must be equal in the same entry.
bool HidCaps::HasFeatureValue(uint16_t usagePage, uint16_t usage, uint16_t reportCount, int32_t reportId) const
{
	return std::any_of(featureValues.begin(), featureValues.end(), [&](const HidValueCap& c) {
		return c.usagePage == usagePage && c.usage == usage && c.reportCount == reportCount &&
			   (reportId < 0 || c.reportId == reportId);
	});
}

// --- Report descriptors -----------------------------------------------------------

bool ParseHidReportDescriptor(const uint8_t* data, size_t size, HidCaps& out)
{
	// Global items stay in force until changed, so they live across main items and can be saved
	// and restored as a whole by push and pop.
	struct Globals {
		uint32_t usagePage = 0;
		uint32_t reportSize = 0;
		uint32_t reportCount = 0;
		uint32_t reportId = 0;
	};
	// Bounds the stack, so a descriptor full of pushes is rejected instead of growing it without
	// end.
	constexpr size_t kMaxPush = 16;
	Globals g;
	std::vector<Globals> stack;
	uint32_t usage = 0;
	bool haveUsage = false;
	bool usageHasPage = false; // a 4-byte usage carries its page in the high half
	// Bits per report, keyed by kind (0 input, 1 output, 2 feature) and id.
	std::map<std::pair<int, uint32_t>, uint64_t> bits;
	HidCaps caps;
	size_t i = 0;
	while (i < size) {
		const uint8_t prefix = data[i++];
		if (prefix == 0xFE) { // a long item: skipped whole
			// The first byte after the prefix is the data length and the second a tag, hence the 2
			// added to it. Both bounds are checked before the skip.
			if (i + 2 > size || i + 2 + data[i] > size)
				return false;
			i += 2 + data[i];
			continue;
		}
		// The two low bits encode the data size as 0, 1, 2 or 4 bytes. For the bytes 75 08, n is
		// 1, type 1 and tag 7, which sets the report size to 8.
		const size_t n = (prefix & 3) == 3 ? 4 : prefix & 3;
		if (i + n > size)
			return false;
		uint32_t value = 0;
		for (size_t k = 0; k < n; ++k)
			value |= uint32_t(data[i + k]) << (8 * k);
		i += n;
		const int type = (prefix >> 2) & 3, tag = prefix >> 4;
		if (type == 1) { // global
			switch (tag) {
			case 0: g.usagePage = value; break;
			case 7: g.reportSize = value; break;
			case 8: g.reportId = value; break;
			case 9: g.reportCount = value; break;
			case 10:
				if (stack.size() >= kMaxPush)
					return false;
				stack.push_back(g);
				break;
			case 11:
				if (stack.empty())
					return false;
				g = stack.back();
				stack.pop_back();
				break;
			default: break;
			}
		} else if (type == 2) { // local
			if ((tag == 0 || tag == 1) && !haveUsage) { // a usage or the first of a range
				usage = value;
				usageHasPage = n == 4;
				haveUsage = true;
			}
		} else if (type == 0) { // main
			// Other main items, such as collections, get -1: they add no bits, but still end the
			// local items below.
			const int kind = tag == 8 ? 0 : tag == 9 ? 1 : tag == 11 ? 2 : -1;
			if (kind >= 0) {
				// Several fields may share a report, so their bits add up. The product is taken in
				// 64 bits because both factors can fill 32.
				bits[{kind, g.reportId}] += uint64_t(g.reportSize) * g.reportCount;
				const bool constant = value & 1;
				// Constant fields are padding and one-bit fields are buttons, so neither is listed
				// as a value.
				if (kind == 2 && !constant && g.reportSize > 1) {
					HidValueCap cap;
					// A 4-byte usage 0xFF000001 gives page 0xFF00 and usage 1; a shorter one takes
					// the current global page.
					cap.usagePage = uint16_t(usageHasPage ? usage >> 16 : g.usagePage);
					cap.usage = uint16_t(usage);
					cap.reportCount = uint16_t(std::min<uint32_t>(g.reportCount, 0xFFFF));
					cap.reportId = uint8_t(g.reportId);
					caps.featureValues.push_back(cap);
				}
			}
			// Local items hold only up to the next main item, so a usage must not leak into the
			// following field.
			usage = 0;
			haveUsage = usageHasPage = false;
		}
	}
	for (const auto& [key, count] : bits) {
		// Rounded up to whole bytes plus one for the report id: 12 bits give 2 + 1 = 3 and 504
		// bits give 64.
		const uint64_t length = (count + 7) / 8 + 1;
		if (length > 0xFFFF)
			return false;
		uint16_t& slot = key.first == 0 ? caps.inputLength : key.first == 1 ? caps.outputLength : caps.featureLength;
		slot = std::max(slot, uint16_t(length));
	}
	// Written only on success; a rejected descriptor leaves out as it was.
	out = std::move(caps);
	return true;
}

namespace {

// --- hidapi ------------------------------------------------------------------------

class HidapiDevice final : public IHidDevice {
public:
	// Takes over the open handle, which the destructor closes. The path is kept because GetCaps
	// derives the sysfs folder from it.
	HidapiDevice(hid_device* device, std::string path) : m_device(device), m_path(std::move(path)) {}
	~HidapiDevice() override { hid_close(m_device); }

	bool GetCaps(HidCaps& out) override
	{
		// hidraw publishes the descriptor beside the device node.
		const size_t slash = m_path.rfind('/');
		// "/dev/hidraw3" gives "hidraw3", the name of the device's folder in sysfs.
		const std::string node = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
		const std::string file = "/sys/class/hidraw/" + node + "/device/report_descriptor";
		FILE* f = std::fopen(file.c_str(), "rb");
		if (!f)
			return false;
		uint8_t descriptor[4096];
		const size_t n = std::fread(descriptor, 1, sizeof descriptor, f);
		std::fclose(f);
		return ParseHidReportDescriptor(descriptor, n, out);
	}

	int32_t Read(uint8_t* buffer, size_t size, int32_t timeoutMs) override
	{
		// hidraw hands over one report per read: the waiting ones follow
		// without waiting, as long as whole reports fit.
		int n = hid_read_timeout(m_device, buffer, size, timeoutMs);
		if (n <= 0)
			return n < 0 ? -1 : 0;
		size_t total = size_t(n);
		const size_t report = size_t(n);
		// The first report sets the size for the rest: with a buffer of 256 bytes and reports of
		// 64, up to four are gathered. The zero time-out keeps the later reads from waiting.
		while (total + report <= size) {
			const int more = hid_read_timeout(m_device, buffer + total, report, 0);
			if (more < 0)
				return -1;
			if (size_t(more) != report)
				break;
			total += report;
		}
		return int32_t(total);
	}

	int32_t Write(const uint8_t* report, size_t size) override { return hid_write(m_device, report, size); }

	int32_t GetFeature(uint8_t* buffer, size_t size) override
	{
		return hid_get_feature_report(m_device, buffer, size);
	}

	bool SendFeature(const uint8_t* report, size_t size) override
	{
		return hid_send_feature_report(m_device, report, size) >= 0;
	}

private:
	hid_device* m_device;
	std::string m_path;
};

class HidapiSystem final : public IHidSystem {
public:
	std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId) override
	{
		std::vector<HidDeviceInfo> devices;
		if (!Ready())
			return devices;
		// A product id of 0 matches every product of the vendor.
		hid_device_info* list = hid_enumerate(vendorId, 0);
		for (hid_device_info* d = list; d; d = d->next)
			devices.push_back({d->path ? d->path : "", d->vendor_id, d->product_id, d->release_number});
		// The entries above hold their own copies of the paths, so the list can be freed here.
		hid_free_enumeration(list);
		return devices;
	}

	std::unique_ptr<IHidDevice> Open(const std::string& path) override
	{
		if (!Ready())
			return nullptr;
		// A node without read and write access fails here, like an absent pad.
		hid_device* device = hid_open_path(path.c_str());
		if (!device)
			return nullptr;
		return std::make_unique<HidapiDevice>(device, path);
	}

private:
	bool Ready()
	{
		// Runs hid_init once even when threads arrive together. A failure is remembered and not
		// tried again; Enumerate then returns an empty list and Open null.
		std::call_once(m_once, [this] { m_ready = hid_init() == 0; });
		return m_ready;
	}

	std::once_flag m_once;
	bool m_ready = false;
};

} // namespace

IHidSystem& SystemHid()
{
	static HidapiSystem system;
	return system;
}

} // namespace platform

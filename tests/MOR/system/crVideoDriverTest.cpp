/*
 * Checks how display driver facts are collected and turned into version text, using made-up data
 * except for one live memory query. ReadDisplayDrivers reads a folder tree laid out like the
 * kernel's into records, FillVideoDriverInfo takes the record that fits the given IDs into a table
 * of named values, and ParseDriverVersion turns the stored version into the vendor's own form. The
 * first test fills that table by hand, the second goes the whole way from the folders.
 */
#include "MOR/system/crVideoDriver.h"
#include "platform/sysinfo.h"
#include "tests/MOR/fs/fsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(VideoDriverInfo, VendorVersions)
{
	// For nvidia the last five digits of the version count: 15.5222 holds 55222, which gives
	// 552.22. For AMD and ATI the date gives year and month, so 1-15-2024 becomes 24.1; without a
	// date the version stays as it is.
	struct Case {
		const char* provider; // null: no driver found
		const char* version;
		const char* date;
		const char* expected;
	} cases[] = {
		{"nvidia", "31.0.15.5222", nullptr, "552.22"},
		{"nvidia", "535.104.05", nullptr, "535.104.05"}, // already the vendor's form
		{"nvidia", nullptr, "1-15-2024", "N/A"},
		{"advanced micro devices, inc.", "31.0.24002.92", "1-15-2024", "24.1"},
		{"ati technologies inc.", "8.1", "12-3-2023", "23.12"},
		{"advanced micro devices, inc.", "31.0.24002.92", nullptr, "31.0.24002.92"},
		// "corporation" holds "ati" but is no word of a vendor.
		{"intel corporation", "31.0.101.4953", "1-15-2024", "31.0.101.4953"},
		{"amdgpu-pro", "1.0", "1-15-2024", "1.0"},
		{nullptr, nullptr, nullptr, "N/A"},
	};
	for (const Case& c : cases) {
		MOR::VideoDriverInfo info;
		// An absent fact is left out of the table, not stored as empty text, and the getters then
		// answer "N/A".
		if (c.provider)
			info.m_values["ProviderName"] = c.provider;
		if (c.version)
			info.m_values["DriverVersion"] = c.version;
		if (c.date)
			info.m_values["DriverDate"] = c.date;
		EXPECT_EQ(info.ParseDriverVersion(), c.expected) << (c.provider ? c.provider : "none") << " " << (c.version ? c.version : "");
		EXPECT_EQ(info.GetDriverVersion(), c.version ? c.version : "N/A");
		EXPECT_EQ(info.GetProviderName(), c.provider ? c.provider : "N/A");
	}
}

// A sysfs DRM folder with two cards and their connectors, and the module
// folder with the versions of the drivers that have one.
TEST(VideoDriverInfo, ReadsTheKernelsDeviceList)
{
	test::TempFolder root;
	namespace fs = std::filesystem;
	auto card = [&](const char* name, const char* driver, const char* vendor, const char* device) {
		const std::string dir = root / (std::string("drm/") + name + "/device");
		// Has to come before the link, since writing this file also creates the folder that the
		// link is placed in.
		root.Put(std::string("drm/") + name + "/device/vendor", vendor);
		root.Put(std::string("drm/") + name + "/device/device", device);
		fs::create_directories(root / (std::string("drivers/") + driver));
		// The driver's name is read from where the link points, as in sysfs.
		fs::create_symlink(root / (std::string("drivers/") + driver), dir + "/driver");
	};
	// Made before card0, yet expected second, so the order of creation must not decide the order
	// of the result.
	card("card1", "nvidia", "0x10de\n", "0x2684\n");
	card("card0", "i915", "0x8086\n", "0x4680\n");
	// Connectors and render nodes lie beside the cards and must not be counted, so two drivers
	// remain.
	fs::create_directories(root / "drm/card0-HDMI-A-1");
	fs::create_directories(root / "drm/renderD128");
	root.Put("module/nvidia/version", "535.104.05\n");

	const std::vector<platform::DisplayDriver> drivers =
		platform::ReadDisplayDrivers((root / "drm").c_str(), (root / "module").c_str());
	ASSERT_EQ(drivers.size(), 2u);
	EXPECT_EQ(drivers[0].m_driver, "i915");
	EXPECT_EQ(drivers[0].m_version, "");
	EXPECT_EQ(drivers[1].m_driver, "nvidia");
	EXPECT_EQ(drivers[1].m_vendorId, 0x10DEu);
	EXPECT_EQ(drivers[1].m_deviceId, 0x2684u);
	EXPECT_EQ(drivers[1].m_version, "535.104.05");

	MOR::VideoDriverInfo first, nvidia, none;
	// IDs of 0 and 0 take the first driver in the list. IDs that match no card, as in the third
	// call, leave the table empty.
	MOR::FillVideoDriverInfo(first, drivers, 0, 0);
	MOR::FillVideoDriverInfo(nvidia, drivers, 0x10DE, 0x2684);
	MOR::FillVideoDriverInfo(none, drivers, 0x1002, 1);
	EXPECT_EQ(first.GetProviderName(), "intel corporation");
	EXPECT_EQ(first.ParseDriverVersion(), "N/A");
	EXPECT_EQ(nvidia.GetProviderName(), "nvidia");
	EXPECT_EQ(nvidia.ParseDriverVersion(), "535.104.05");
	EXPECT_TRUE(none.m_values.empty());
	EXPECT_EQ(none.ParseDriverVersion(), "N/A");
	EXPECT_TRUE(platform::ReadDisplayDrivers((root / "nothing").c_str()).empty());
}

TEST(ProcessUsage, PrivateBytesFromTheStatusText)
{
	// Anonymous and swapped memory are added, 300 + 12 = 312 kB, and VmRSS is left out. Text
	// without these entries gives 0.
	EXPECT_EQ(platform::ParsePrivateBytes("Name:\tx\nVmRSS:\t  900 kB\nRssAnon:\t  300 kB\nVmSwap:\t  12 kB\n"), 312u * 1024);
	EXPECT_EQ(platform::ParsePrivateBytes("garbage"), 0u);
	EXPECT_GT(platform::ReadPrivateBytes(), 0u);
}

} // namespace

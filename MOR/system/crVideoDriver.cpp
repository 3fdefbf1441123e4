/*
 * Turns a list of display drivers into name/value entries and derives from them the version text
 * vendors print. The fill functions copy the first matching device into the map; the getters and
 * ParseDriverVersion read only that map, so filling comes first. ParseDriverVersion picks its rule
 * from the lower-case provider text that ProviderOf writes. Separately, an atomic function pointer
 * supplies the adapter list.
 */
#include "MOR/system/crVideoDriver.h"

#include "platform/sysinfo.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>

namespace MOR {

// An empty value counts as missing here. The pointer refers into info's map, so it lasts only
// while that entry is unchanged.
static const char* Find(const VideoDriverInfo& info, const char* key)
{
	const auto it = info.m_values.find(key);
	return it == info.m_values.end() || it->second.empty() ? nullptr : it->second.c_str();
}

std::string VideoDriverInfo::GetDriverVersion() const
{
	const auto it = m_values.find("DriverVersion");
	return it == m_values.end() ? "N/A" : it->second;
}

std::string VideoDriverInfo::GetProviderName() const
{
	const auto it = m_values.find("ProviderName");
	return it == m_values.end() ? "N/A" : it->second;
}

// Whether text holds phrase with no letter or digit touching it on either
// side: "ati" is not found in "corporation".
static bool HasWord(const std::string& text, const char* phrase)
{
	const size_t n = strlen(phrase);
	// Restarting one character on lets a later whole word match after an embedded one was
	// rejected.
	for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
		const bool before = at > 0 && isalnum((unsigned char)text[at - 1]);
		const bool after = at + n < text.size() && isalnum((unsigned char)text[at + n]);
		if (!before && !after)
			return true;
	}
	return false;
}

std::string VideoDriverInfo::ParseDriverVersion() const
{
	const std::string provider = GetProviderName();
	if (HasWord(provider, "nvidia")) {
		if (const char* version = Find(*this, "DriverVersion")) {
			std::string text = version;
			if (std::count(text.begin(), text.end(), '.') != 3)
				return text;
			// 32.0.15.5222 loses its last dot (32.0.155222), is cut from the digit before it
			// (55222) and gets a dot before the last two digits: 552.22.
			const size_t dot = text.rfind('.');
			text.erase(dot, 1);
			text = text.substr(dot > 0 ? dot - 1 : 0);
			if (text.size() >= 2)
				text.insert(text.size() - 2, ".");
			return text;
		}
	} else if (HasWord(provider, "ati") || HasWord(provider, "amd") || HasWord(provider, "advanced micro devices")) {
		if (const char* date = Find(*this, "DriverDate")) {
			// The month must come first and the year last: 1-15-2024 gives 24.1.
			const std::string text = date;
			if (text.size() >= 2)
				return text.substr(text.size() - 2) + "." + text.substr(0, text.find('-'));
		}
	}
	return GetDriverVersion();
}

// The vendor's name as the system records its drivers' provider.
static std::string ProviderOf(const platform::DisplayDriver& driver)
{
	switch (driver.m_vendorId) {
	case 0x10DE:
		return "nvidia";
	case 0x1002:
		return "advanced micro devices, inc.";
	case 0x8086:
		return "intel corporation";
	}
	std::string name = driver.m_driver;
	for (char& c : name)
		c = char(tolower((unsigned char)c));
	return name;
}

void FillVideoDriverInfo(VideoDriverInfo& info, const std::vector<platform::DisplayDriver>& drivers,
						 uint32_t vendorId, uint32_t deviceId)
{
	for (const platform::DisplayDriver& driver : drivers) {
		// Once either id is nonzero, both must match.
		if ((vendorId || deviceId) && (driver.m_vendorId != vendorId || driver.m_deviceId != deviceId))
			continue;
		info.m_values["DriverDesc"] = driver.m_driver;
		// Entries are not cleared first, so an empty version leaves an earlier one standing.
		if (!driver.m_version.empty())
			info.m_values["DriverVersion"] = driver.m_version;
		info.m_values["ProviderName"] = ProviderOf(driver);
		return;
	}
}

void ReadVideoDriverInfo(VideoDriverInfo& info, uint32_t vendorId, uint32_t deviceId)
{
	FillVideoDriverInfo(info, platform::ReadDisplayDrivers(), vendorId, deviceId);
}

namespace {
std::atomic<GpuAdapterSourceFn> s_adapterSource{nullptr};
} // namespace

void SetGpuAdapterSource(GpuAdapterSourceFn source) { s_adapterSource.store(source, std::memory_order_release); }

std::vector<GpuAdapterFacts> GetGpuAdapters()
{
	// Loaded once, so the null test and the call use the same pointer.
	const GpuAdapterSourceFn source = s_adapterSource.load(std::memory_order_acquire);
	return source ? source() : std::vector<GpuAdapterFacts>{};
}

} // namespace MOR

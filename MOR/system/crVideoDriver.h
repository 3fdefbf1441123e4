// The display driver of the adapter the game renders on, and its version in
// the form the graphics vendors use in their release names ("552.22").
// On this platform the facts come from the kernel's DRM device list: the
// kernel driver, the vendor and device ids and the driver module's version.
// The adapters themselves are the renderer's, which installs their source.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {
struct DisplayDriver;
}

namespace MOR {

// At most the entries "DriverDesc", "DriverVersion", "ProviderName" (lower
// case) and "DriverDate"; empty when no driver matched.
struct VideoDriverInfo {
	std::map<std::string, std::string> m_values;

	std::string GetDriverVersion() const; // "N/A" when absent
	std::string GetProviderName() const;  // "N/A" when absent
	// NVIDIA: the last five digits of a four-part version as 552.22; AMD: the
	// driver date's year and month as 24.1; otherwise, or when that text is
	// missing, the driver version or "N/A". Vendors are told by whole words
	// of the provider's name. A version that is not in the four-part form is
	// already the vendor's and is returned as it is.
	std::string ParseDriverVersion() const;
};

// Fills info with the driver of the device with those ids; ids of 0 take
// the first device. Nothing is filled without a GPU.
void ReadVideoDriverInfo(VideoDriverInfo& info, uint32_t vendorId = 0, uint32_t deviceId = 0);
// The same from a given device list (exposed for tests).
void FillVideoDriverInfo(VideoDriverInfo& info, const std::vector<platform::DisplayDriver>& drivers,
						 uint32_t vendorId, uint32_t deviceId);

// A graphics adapter as the renderer's device kind "d3d12" lists it.
struct GpuAdapterFacts {
	std::string m_name; // UTF-8
	uint32_t m_vendorId = 0;
	uint32_t m_deviceId = 0;
	uint64_t m_videoMemory = 0; // dedicated, in bytes
};
// The adapters in the renderer's order; the renderer installs the source
// before main. Empty without a source or an adapter.
using GpuAdapterSourceFn = std::vector<GpuAdapterFacts> (*)();
void SetGpuAdapterSource(GpuAdapterSourceFn source);
std::vector<GpuAdapterFacts> GetGpuAdapters();

} // namespace MOR

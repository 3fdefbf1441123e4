// What the system tells about the machine, the operating system and this
// process: processors, memory, free disk space, the system's name and
// version, the machine's id and the executable's path.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessorInfo {
	int32_t m_physicalCores = 1;
	int32_t m_logicalProcessors = 1;
	std::string m_name = "unknown";
	int32_t m_mhz = 1000;
};

// The processors this process may run on (its affinity set, as a cpuset or
// taskset leaves it), at least 1; the processors online when the set cannot
// be read.
int32_t UsableProcessorCount();
// The usable processors, their model name and clock, and the distinct cores.
ProcessorInfo ReadProcessorInfo();
// The part read from the system's processor description ("model name",
// "cpu MHz", distinct "physical id"/"core id" pairs); fields the text lacks
// keep their values. Exposed for tests.
void ParseCpuInfo(const std::string& text, ProcessorInfo* info);

// Physical memory in bytes and the share of it in use, in percent.
bool ReadMemoryInfo(uint64_t* totalBytes, uint32_t* loadPercent);
// Bytes that the calling user may still write on the volume of a path.
bool ReadDiskFree(const char* path, uint64_t* freeBytes);

struct OsVersion {
	std::string m_name; // the distribution's name, else the kernel's
	int32_t m_major = 0, m_minor = 0, m_build = 0;
	std::string m_extra; // what the kernel release has after its numbers
};
OsVersion ReadOsVersion();
// The numbers of a kernel release text ("6.1.0-18-amd64": 6, 1, 0 and
// "-18-amd64"). Exposed for tests.
void ParseKernelRelease(const char* release, OsVersion* out);

// The kernel's release text ("6.1.0-18-amd64"); empty when it cannot be read.
std::string KernelRelease();
// The machine's host name; empty when it cannot be read.
std::string ComputerName();
// The login name of the process's user; empty when it cannot be read.
std::string UserName();

// The machine's id ("/etc/machine-id"); empty when there is none.
std::string ReadMachineId();

// The executable's full path; empty when it cannot be read.
std::string ExecutablePath();

// Processor time this process has used in the kernel and in user code, in
// units of 100 ns; false when it cannot be read.
bool ReadProcessTimes(uint64_t* kernel, uint64_t* user);
// The wall clock in units of 100 ns since the epoch.
uint64_t ReadSystemTime();
// The process's private memory in bytes: its anonymous resident pages and
// what of them is swapped out; 0 when it cannot be read.
uint64_t ReadPrivateBytes();
// The part of a process status text that ReadPrivateBytes sums. Exposed for
// tests.
uint64_t ParsePrivateBytes(const std::string& statusText);

// Whether the process runs with the administrator's rights (effective user 0).
bool IsUserAdmin();
// Whether a network interface other than the loopback is up and has an
// address.
bool HasNetworkConnection();

// A display device of the kernel's DRM list and its driver.
struct DisplayDriver {
	std::string m_driver;  // the kernel driver's name: "nvidia", "amdgpu", "i915", ...
	std::string m_version; // the driver module's version; empty when it has none
	uint32_t m_vendorId = 0;
	uint32_t m_deviceId = 0;
};
// The devices under the given sysfs DRM folder ("/sys/class/drm"), in card
// order; empty when there is no GPU.
std::vector<DisplayDriver> ReadDisplayDrivers(const char* drmFolder = "/sys/class/drm",
											  const char* moduleFolder = "/sys/module");

} // namespace platform

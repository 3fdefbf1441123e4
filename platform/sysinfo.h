// What the system tells about the machine, the operating system and this
// process: processors, memory, free disk space, the system's name and
// version, the machine's id and the executable's path.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

struct ProcessorInfo {
	int32_t m_physicalCores = 1;
	int32_t m_logicalProcessors = 1;
	std::string m_name = "unknown";
	int32_t m_mhz = 1000;
};

// Processors online, their model name and clock, and the distinct cores.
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

// The machine's id ("/etc/machine-id"); empty when there is none.
std::string ReadMachineId();

// The executable's full path; empty when it cannot be read.
std::string ExecutablePath();

} // namespace platform

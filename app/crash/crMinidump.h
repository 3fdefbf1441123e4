// The crash dump, in the documented minidump file format that crash services
// read: the header and stream directory, the crashing thread with its
// register context and stack memory, the module list, the exception, the
// system information and the memory list. It is written from the crash
// handler: no allocation, only memory reserved with the program and plain
// writes of the process's own memory (an unreadable range fails the write,
// it does not fault).
#pragma once
#include <cstdint>

namespace platform {
struct CrashInfo;
}

namespace Debug::Minidump {

enum : uint32_t {
	kSignature = 0x504D444D, // "MDMP"
	kVersion = 0xA793,
	kThreadListStream = 3,
	kModuleListStream = 4,
	kMemoryListStream = 5,
	kExceptionStream = 6,
	kSystemInfoStream = 7,
	kContextSize = 1232, // the 64-bit register context
};

#pragma pack(push, 4)
struct Location {
	uint32_t dataSize, rva;
};
struct Header {
	uint32_t signature, version, streamCount, directoryRva, checksum, timeDateStamp;
	uint64_t flags;
};
struct Directory {
	uint32_t streamType;
	Location location;
};
struct MemoryDescriptor {
	uint64_t start;
	Location memory;
};
struct Thread {
	uint32_t threadId, suspendCount, priorityClass, priority;
	uint64_t teb;
	MemoryDescriptor stack;
	Location context;
};
struct Module {
	uint64_t base;
	uint32_t size, checksum, timeDateStamp, nameRva;
	uint32_t versionInfo[13];
	Location cvRecord, miscRecord;
	uint64_t reserved0, reserved1;
};
struct ExceptionStream {
	uint32_t threadId, alignment;
	uint32_t code, flags;
	uint64_t record, address;
	uint32_t parameterCount, unusedAlignment;
	uint64_t parameters[15];
	Location context;
};
struct SystemInfo {
	uint16_t processorArchitecture, processorLevel, processorRevision;
	uint8_t processorCount, productType;
	uint32_t majorVersion, minorVersion, buildNumber, platformId, csdVersionRva;
	uint16_t suiteMask, reserved;
	uint32_t vendorId[3], versionInformation, featureInformation, amdExtendedFeatures;
};
#pragma pack(pop)
static_assert(sizeof(Header) == 32);
static_assert(sizeof(Directory) == 12);
static_assert(sizeof(MemoryDescriptor) == 16);
static_assert(sizeof(Thread) == 48);
static_assert(sizeof(Module) == 108);
static_assert(sizeof(ExceptionStream) == 168);
static_assert(sizeof(SystemInfo) == 56);

// Writes the dump of the crash to the path (created or replaced); false
// when the file cannot be written.
bool Write(const char* path, const platform::CrashInfo& info);

} // namespace Debug::Minidump

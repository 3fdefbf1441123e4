/*
 * Answers questions about the machine and this process through system calls and the text files
 * under /proc, /sys and /etc. ReadTextFile loads a whole file, and ForEachField splits such text
 * into keys and values for the processor, memory and process status readers. ParseCpuInfo,
 * ParseKernelRelease and ParsePrivateBytes take their text as an argument, so they work without
 * touching the system. Nothing is cached: each call reads the current state again.
 */
#include "platform/sysinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

namespace platform {

// Reads in chunks until nothing is left instead of asking for the size, because files under /proc
// report a size of 0. A file that cannot be opened gives an empty string, just as an empty file
// does.
static std::string ReadTextFile(const char* path)
{
	std::string text;
	FILE* f = fopen(path, "r");
	if (!f)
		return text;
	char buffer[4096];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
		text.append(buffer, n);
	fclose(f);
	return text;
}

// "key<blanks>: value" lines of the system's description files.
template <class Fn>
static void ForEachField(const std::string& text, Fn&& fn)
{
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		const std::string line = text.substr(start, end - start);
		start = end + 1;
		const size_t colon = line.find(':');
		// A line without a colon, blank or not, reaches fn as an empty key and value; ParseCpuInfo
		// relies on this to see where a processor's block ends.
		if (colon == std::string::npos) {
			fn(std::string(), std::string());
			continue;
		}
		size_t keyEnd = colon;
		while (keyEnd > 0 && (line[keyEnd - 1] == ' ' || line[keyEnd - 1] == '\t'))
			--keyEnd;
		size_t value = colon + 1;
		while (value < line.size() && (line[value] == ' ' || line[value] == '\t'))
			++value;
		fn(line.substr(0, keyEnd), line.substr(value));
	}
}

// Counts cores as distinct pairs of physical id and core id, since hyperthreads of one core repeat
// its pair: blocks with (0,0), (0,1), (0,0), (0,1) give 2 cores. The name and clock are taken from
// the first block that has them.
void ParseCpuInfo(const std::string& text, ProcessorInfo* info)
{
	std::set<std::pair<std::string, std::string>> cores;
	std::string physical, core;
	bool named = false, clocked = false;
	ForEachField(text, [&](const std::string& key, const std::string& value) {
		if (key.empty()) { // a blank line ends one processor's block
			if (!core.empty())
				cores.emplace(physical, core);
			physical.clear();
			core.clear();
		} else if (key == "model name" && !named) {
			info->m_name = value;
			named = true;
		} else if (key == "cpu MHz" && !clocked) {
			info->m_mhz = int32_t(strtod(value.c_str(), nullptr));
			clocked = true;
		} else if (key == "physical id") {
			physical = value;
		} else if (key == "core id") {
			core = value;
		}
	});
	// Text that does not end in a blank line leaves its last block pending, so it is added here.
	// Without any core id the set stays empty and m_physicalCores keeps its value.
	if (!core.empty())
		cores.emplace(physical, core);
	if (!cores.empty())
		info->m_physicalCores = int32_t(cores.size());
	while (!info->m_name.empty() && info->m_name.back() == ' ')
		info->m_name.pop_back();
}

int32_t UsableProcessorCount()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	// The call fails when the kernel's processor mask is larger than cpu_set_t; the count of
	// online processors then stands in.
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		if (const int count = CPU_COUNT(&set); count > 0)
			return int32_t(count);
	const long online = sysconf(_SC_NPROCESSORS_ONLN);
	return online > 0 ? int32_t(online) : 1;
}

ProcessorInfo ReadProcessorInfo()
{
	ProcessorInfo info;
	ParseCpuInfo(ReadTextFile("/proc/cpuinfo"), &info);
	info.m_logicalProcessors = UsableProcessorCount();
	return info;
}

bool ReadMemoryInfo(uint64_t* totalBytes, uint32_t* loadPercent)
{
	uint64_t totalKb = 0, availableKb = 0;
	bool haveAvailable = false;
	ForEachField(ReadTextFile("/proc/meminfo"), [&](const std::string& key, const std::string& value) {
		if (key == "MemTotal")
			totalKb = strtoull(value.c_str(), nullptr, 10);
		else if (key == "MemAvailable") {
			availableKb = strtoull(value.c_str(), nullptr, 10);
			haveAvailable = true;
		}
	});
	// The total divides below, so it must not be 0. With 16000 kB in total and 4000 available, the
	// load is 12000 * 100 / 16000 = 75. Available memory is capped at the total so that the
	// unsigned subtraction cannot wrap.
	if (totalKb == 0 || !haveAvailable)
		return false;
	*totalBytes = totalKb * 1024;
	*loadPercent = uint32_t((totalKb - std::min(availableKb, totalKb)) * 100 / totalKb);
	return true;
}

bool ReadDiskFree(const char* path, uint64_t* freeBytes)
{
	struct statvfs s;
	if (statvfs(path, &s) != 0)
		return false;
	*freeBytes = uint64_t(s.f_bavail) * s.f_frsize;
	return true;
}

// Reads up to three numbers and steps over a dot only when a digit follows it; whatever is left
// becomes m_extra. "6.1-rc3" gives 6 and 1, leaves m_build as it was and stores "-rc3". Text that
// does not start with a digit goes to m_extra whole.
void ParseKernelRelease(const char* release, OsVersion* out)
{
	int32_t* parts[3] = {&out->m_major, &out->m_minor, &out->m_build};
	const char* p = release;
	for (int i = 0; i < 3; ++i) {
		if (*p < '0' || *p > '9')
			break;
		char* end;
		*parts[i] = int32_t(strtol(p, &end, 10));
		p = end;
		if (i < 2 && *p == '.' && p[1] >= '0' && p[1] <= '9')
			++p;
		else
			break;
	}
	out->m_extra = p;
}

OsVersion ReadOsVersion()
{
	OsVersion version;
	struct utsname names;
	const bool haveNames = uname(&names) == 0;
	if (haveNames)
		ParseKernelRelease(names.release, &version);
	// os-release holds PRETTY_NAME="Debian GNU/Linux 12 (bookworm)".
	const std::string text = ReadTextFile("/etc/os-release");
	// The key counts only at the start of the text or right after a newline, so a longer key that
	// ends in the same letters does not match.
	const size_t at = text.rfind("PRETTY_NAME=", 0) == 0 ? 0 : text.find("\nPRETTY_NAME=");
	if (at != std::string::npos) {
		size_t start = text.find('=', at) + 1;
		size_t end = text.find('\n', start);
		std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
			value = value.substr(1, value.size() - 2);
		version.m_name = value;
	}
	if (version.m_name.empty())
		version.m_name = haveNames ? names.sysname : "Linux";
	return version;
}

std::string KernelRelease()
{
	struct utsname names;
	return uname(&names) == 0 ? std::string(names.release) : std::string();
}

std::string ComputerName()
{
	char name[HOST_NAME_MAX + 1] = {};
	return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

std::string UserName()
{
	struct passwd entry;
	struct passwd* found = nullptr;
	long size = sysconf(_SC_GETPW_R_SIZE_MAX);
	std::vector<char> buffer(size_t(size > 0 ? size : 16384));
	// found->pw_name points into buffer, so the name must be copied into the returned string
	// before buffer goes away.
	if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
		return {};
	return found->pw_name;
}

std::string ReadMachineId()
{
	std::string id = ReadTextFile("/etc/machine-id");
	if (id.empty())
		id = ReadTextFile("/var/lib/dbus/machine-id");
	while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
		id.pop_back();
	return id;
}

std::string ExecutablePath()
{
	char path[PATH_MAX];
	// readlink writes no terminating zero, so the string is built from the returned length.
	const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n <= 0)
		return {};
	return std::string(path, size_t(n));
}

} // namespace platform

namespace platform {

static constexpr uint64_t k100nsPerSecond = 10000000;

bool ReadProcessTimes(uint64_t* kernel, uint64_t* user)
{
	struct rusage usage;
	if (getrusage(RUSAGE_SELF, &usage) != 0)
		return false;
	auto units = [](const timeval& t) { return uint64_t(t.tv_sec) * k100nsPerSecond + uint64_t(t.tv_usec) * 10; };
	*kernel = units(usage.ru_stime);
	*user = units(usage.ru_utime);
	return true;
}

uint64_t ReadSystemTime()
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return uint64_t(now.tv_sec) * k100nsPerSecond + uint64_t(now.tv_nsec) / 100;
}

// Sums the two fields, which the kernel gives in kB; strtoull stops at the blank before the unit.
// RssAnon 1200 and VmSwap 300 give 1500 * 1024 = 1536000 bytes. A missing field counts as 0.
uint64_t ParsePrivateBytes(const std::string& statusText)
{
	uint64_t kib = 0;
	ForEachField(statusText, [&](const std::string& key, const std::string& value) {
		if (key == "RssAnon" || key == "VmSwap")
			kib += strtoull(value.c_str(), nullptr, 10);
	});
	return kib * 1024;
}

uint64_t ReadPrivateBytes() { return ParsePrivateBytes(ReadTextFile("/proc/self/status")); }

bool IsUserAdmin() { return geteuid() == 0; }

bool HasNetworkConnection()
{
	struct ifaddrs* list = nullptr;
	if (getifaddrs(&list) != 0)
		return false;
	bool connected = false;
	for (const ifaddrs* it = list; it && !connected; it = it->ifa_next) {
		const unsigned flags = it->ifa_flags;
		// An interface appears once per address, and ifa_addr may be null, so that is tested
		// first. Entries of other families, such as link-layer ones, do not count as having an
		// address.
		connected = it->ifa_addr && (it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6) &&
					(flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
	}
	freeifaddrs(list);
	return connected;
}

static std::string Trimmed(std::string text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return text;
}

std::vector<DisplayDriver> ReadDisplayDrivers(const char* drmFolder, const char* moduleFolder)
{
	std::vector<std::pair<int, DisplayDriver>> cards;
	DIR* dir = opendir(drmFolder);
	if (!dir)
		return {};
	while (const dirent* entry = readdir(dir)) {
		// "card0", not the connectors "card0-HDMI-A-1".
		int number = 0, length = 0;
		// %n stores how many characters were matched and is not part of sscanf's result. For
		// "card0-HDMI-A-1" it is 5, where a '-' stands instead of the end, so the entry is
		// skipped.
		if (sscanf(entry->d_name, "card%d%n", &number, &length) != 1 || entry->d_name[length] != '\0')
			continue;
		const std::string device = std::string(drmFolder) + "/" + entry->d_name + "/device";
		char target[PATH_MAX];
		const ssize_t n = readlink((device + "/driver").c_str(), target, sizeof target - 1);
		if (n <= 0)
			continue;
		target[n] = '\0';
		DisplayDriver driver;
		const char* slash = strrchr(target, '/');
		driver.m_driver = slash ? slash + 1 : target;
		// Base 16 accepts the "0x" prefix that sysfs writes; a file that cannot be read gives 0.
		driver.m_vendorId = uint32_t(strtoul(ReadTextFile((device + "/vendor").c_str()).c_str(), nullptr, 16));
		driver.m_deviceId = uint32_t(strtoul(ReadTextFile((device + "/device").c_str()).c_str(), nullptr, 16));
		driver.m_version =
			Trimmed(ReadTextFile((std::string(moduleFolder) + "/" + driver.m_driver + "/version").c_str()));
		cards.emplace_back(number, std::move(driver));
	}
	closedir(dir);
	// readdir promises no order, and sorting by number rather than by name puts card2 before
	// card10.
	std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
	std::vector<DisplayDriver> out;
	for (auto& card : cards)
		out.push_back(std::move(card.second));
	return out;
}

} // namespace platform

// The engine's script functions that report facts about the machine, the
// user, the executable and the engine's memory.
#include "MOR/core/crStrID.h"
#include "MOR/memory/crAlloc.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "MOR/core/crDebug.h"
#include "lua/luaCore.h"
#include "platform/debugout.h"
#include "platform/sysinfo.h"
#include "lua.hpp"

#include <cstdio>
#include <ctime>
#include <string>

namespace VEX {

namespace {

constexpr char kUnknownUser[] = "UNKNOWN";
constexpr char kOsNamePrefix[] = "Linux ";
// The script heap's address range, reported beside its pools' size.
constexpr lua_Integer kLuaHeapRange = 4294967296;
// Estimated bytes of one array slot and one hash node of a table.
constexpr lua_Integer kTableSlotBytes = 9, kTableNodeBytes = 22;

// Adds 16-bit little-endian words to sum, folding carries back in; size is
// even except for the last piece of a file.
uint32_t FoldWords(uint32_t sum, const uint8_t* bytes, size_t size)
{
	for (size_t i = 0; i + 1 < size; i += 2) {
		sum += uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
		sum = (sum & 0xFFFF) + (sum >> 16);
	}
	if (size & 1) {
		sum += bytes[size - 1];
		sum = (sum & 0xFFFF) + (sum >> 16);
	}
	return sum;
}

// The checksum of the file; false when it cannot be read.
bool FileChecksum(const char* path, uint32_t* checksum)
{
	FILE* file = fopen(path, "rb");
	if (!file)
		return false;
	static constexpr size_t kChunk = 1 << 20; // even: words never straddle two reads
	std::string buffer(kChunk, '\0');
	uint32_t sum = 0;
	uint64_t total = 0;
	size_t n;
	while ((n = fread(buffer.data(), 1, kChunk, file)) > 0) {
		sum = FoldWords(sum, reinterpret_cast<const uint8_t*>(buffer.data()), n);
		total += n;
	}
	const bool read = !ferror(file);
	fclose(file);
	*checksum = (sum & 0xFFFF) + uint32_t(total);
	return read;
}

void PushString(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

// The functions of one path argument that answer 0 without looking.
int ReturnZeroForPath(lua_State* L, const char* qualifiedName)
{
	LuaArgsStatus status;
	LuaText path;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, qualifiedName, status);
		lua_pushnil(L);
		return 1;
	}
	lua_pushinteger(L, 0);
	return 1;
}

} // namespace

uint32_t ImageChecksum(const void* data, size_t size)
{
	return (FoldWords(0, static_cast<const uint8_t*>(data), size) & 0xFFFF) + uint32_t(size);
}

int64_t BytesToWholeMiB(uint64_t bytes) { return int64_t((bytes + 0xFFFFF) >> 20); }

// GetComputerName(): the host name; "" when it cannot be read.
int l_GetComputerName(lua_State* L)
{
	PushString(L, platform::ComputerName());
	return 1;
}

int l_GetUsername(lua_State* L)
{
	const std::string name = platform::UserName();
	PushString(L, name.empty() ? std::string(kUnknownUser) : name);
	return 1;
}

// GetOSName(): "Linux " and the kernel's release; nil when there is none.
int l_GetOSName(lua_State* L)
{
	const std::string release = platform::KernelRelease();
	if (release.empty())
		lua_pushnil(L);
	else
		PushString(L, kOsNamePrefix + release);
	return 1;
}

// GetDate(): the local time in the C library's fixed form without the line
// break ("Wed Jun 30 21:49:08 1993"), whatever the locale.
int l_GetDate(lua_State* L)
{
	static const char kDays[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
	static const char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
									  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	const time_t now = time(nullptr);
	struct tm local = {};
	localtime_r(&now, &local);
	char text[64];
	snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12],
			 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
	lua_pushstring(L, text);
	return 1;
}

// GetMemoryInfo(): {total = physical memory in whole MiB, used = load in %}.
int l_GetMemoryInfo(lua_State* L)
{
	uint64_t total = 0;
	uint32_t load = 0;
	platform::ReadMemoryInfo(&total, &load);
	lua_createtable(L, 0, 2);
	lua_pushinteger(L, BytesToWholeMiB(total));
	lua_setfield(L, -2, "total");
	lua_pushinteger(L, load);
	lua_setfield(L, -2, "used");
	return 1;
}

// GetLuaMemoryInfo(): the bytes of the script heap's regions; its range.
int l_GetLuaMemoryInfo(lua_State* L)
{
	size_t bytes = 0;
	if (const MOR::TlsfAllocator* heap = GetLuaHeap())
		for (size_t i = 0; i < heap->RegionCount(); ++i)
			bytes += heap->GetRegion(i).m_size;
	lua_pushinteger(L, lua_Integer(bytes));
	lua_pushinteger(L, kLuaHeapRange);
	return 2;
}

// GetMaxStrIDMemoryStats(): bytes used in the interned-string pages.
int l_GetMaxStrIDMemoryStats(lua_State* L)
{
	const MOR::StringTable& table = MOR::GetStringTable();
	lua_pushinteger(L, lua_Integer(table.PageCount()) * 65536 + table.LastPageFill() - 65536);
	return 1;
}

int l_ResetMemStats(lua_State*)
{
	MOR::ResetAllocStats();
	return 0;
}

// gettablesizes(t): estimated bytes of t's parts, its array size and its
// hash size; nothing for a value that is no table.
int l_gettablesizes(lua_State* L)
{
	size_t arraySize = 0, hashSize = 0;
	if (lua_gettop(L) < 1 || !LuaGetTableSizes(L, -1, &arraySize, &hashSize))
		return 0;
	lua_pushinteger(L, lua_Integer(arraySize) * kTableSlotBytes + lua_Integer(hashSize) * kTableNodeBytes);
	lua_pushinteger(L, lua_Integer(arraySize));
	lua_pushinteger(L, lua_Integer(hashSize));
	return 3;
}

int l_IsDebuggerPresent(lua_State* L)
{
	lua_pushboolean(L, platform::IsDebuggerAttached());
	return 1;
}

// ExeChecksumAndTimestamp(): the executable's checksum (0 when it cannot be
// read) and its link time stamp.
int l_ExeChecksumAndTimestamp(lua_State* L)
{
	uint32_t checksum = 0;
	const std::string path = platform::ExecutablePath();
	if (path.empty() || !FileChecksum(path.c_str(), &checksum))
		checksum = 0;
	lua_pushinteger(L, checksum);
	lua_pushinteger(L, Debug::GetExeTimestamp());
	return 2;
}

int l_GetAssetFileRevision(lua_State* L) { return ReturnZeroForPath(L, "VEX::l_GetAssetFileRevision"); }

int l_GetAssetFileModificationTime(lua_State* L)
{
	return ReturnZeroForPath(L, "VEX::l_GetAssetFileModificationTime");
}

} // namespace VEX

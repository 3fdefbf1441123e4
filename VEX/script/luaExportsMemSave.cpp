// Memory savegames: a pack file system in one block of committed pages
// instead of a file. Scripts write a savegame's files through the mount,
// store the block as one file, read such a file back (or mount it as it
// lies), and pass the block to and from script data.
//
// Every mount gets a new path, "memorysave" and the count of mounts made
// before it ("memorysave0/", "memorysave1/", ...), under the label
// "memorysave"; a mount of an empty pool is writable, one of existing data
// read-only.
#include "MOR/core/appConfig.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsPool.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/serial/luaPStr.h"
#include "lua.hpp"

#include <algorithm>
#include <string>

namespace VEX {

namespace {

constexpr char kMemSaveLabel[] = "memorysave";
constexpr uint32_t kMemSavePoolSpans = 8;
// Reported by MemorySavegameCreate: no text argument, the data does not fit.
constexpr char kMemSaveExpectedData[] = "str";
constexpr char kMemSaveDataResult[] = "data";
constexpr char kMemSaveSizeError[] = "!err";

class MemorySavegame {
public:
	// The change of "config.MemorySavegameSize": the old block and its mount
	// go; a new unmounted block of that capacity takes their place. A size of
	// 0 or less, or memory that cannot be had, leaves no block, and the
	// functions that need one answer why.
	void Resize(int64_t size)
	{
		if (m_block) {
			Unmount();
			m_block.reset();
		}
		m_noBlockError = MOR::kAllocationError;
		if (size <= 0) {
			m_noBlockError = FS::kInvalidParameter;
			MOR::LogDebug.PrintError("config.MemorySavegameSize %lld: %s", static_cast<long long>(size), m_noBlockError);
			return;
		}
		void* pages = FS::AllocPackPages(uint64_t(size));
		if (!pages) {
			MOR::LogDebug.PrintError("config.MemorySavegameSize %lld: %s", static_cast<long long>(size), m_noBlockError);
			return;
		}
		m_block = new MOR::CStaticMemBlockSizeable(pages, uint64_t(size), FS::FreePackPages);
		m_block->SetSize(0);
		m_capacity = uint64_t(size);
	}

	// Makes room for n bytes of new content. The mount goes first: its
	// flush would write the old pool's tables over the new content. Content
	// too large for the block changes nothing.
	const char* Prepare(uint64_t n)
	{
		if (!m_block)
			return m_noBlockError;
		if (n > m_capacity)
			return m_block->SetSize(n); // the block's own error
		Unmount();
		return m_block->SetSize(n);
	}

	// Removes the newest mount of the label; its unmount's text, or
	// "Mount Not Found".
	const char* Unmount()
	{
		const char* result = FS::UnmountByLabel(kMemSaveLabel);
		if (!FS::IsError(result, FS::kMountNotFound))
			m_mountPath.clear();
		return result;
	}

	const char* CreateEmpty()
	{
		if (!m_block)
			return m_noBlockError;
		Unmount();
		m_block->SetSize(0);
		MOR::RCPtr<FS::IPool> pool;
		if (const char* error = FS::CreateBlockPool(pool, m_block, kMemSavePoolSpans))
			return error;
		return MountPool(pool, FS::mfWrite);
	}

	// Mounts the pool stored in block (the memory block or an opened file),
	// read-only. A block that is no pool leaves an empty writable savegame
	// mounted and gives the open's error.
	const char* Mount(MOR::IBlock* block)
	{
		Unmount();
		MOR::RCPtr<MOR::IBlock> source;
		MOR::RCPtr<FS::IPool> pool;
		const char* error = FS::WrapDecompressingBlock(block, source);
		if (!error)
			error = FS::OpenBlockPool(pool, source);
		if (error) {
			CreateEmpty();
			return error;
		}
		MountPool(pool, 0);
		return nullptr;
	}

	// Flushes the mount, so that the block holds everything written.
	const char* Flush() const { return m_mountPath.empty() ? nullptr : FS::FlushMounts(m_mountPath.c_str()); }

	MOR::RCPtr<MOR::CStaticMemBlockSizeable> m_block;
	std::string m_mountPath;
	int32_t m_version = 0; // mounts made so far
	const char* m_noBlockError = MOR::kAllocationError;
	uint64_t m_capacity = 0;

private:
	const char* MountPool(FS::IPool* pool, uint32_t flags)
	{
		m_mountPath = kMemSaveLabel + std::to_string(m_version++) + "/";
		MOR::RCPtr<FS::IFileSystem> pack = new FS::CPackFS(pool, kMemSaveLabel);
		return FS::Mount(m_mountPath.c_str(), flags, kMemSaveLabel, pack);
	}
};

MemorySavegame s_memorySavegame;

void OnMemorySavegameSize(LuaVar* var) { s_memorySavegame.Resize(static_cast<LuaInt*>(var)->m_value); }

LuaInt MemorySavegameSize("config.MemorySavegameSize", 0, OnMemorySavegameSize);

void PushErrorOrFalse(lua_State* L, const char* error)
{
	if (error)
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
}

int PushResultAndPath(lua_State* L, const char* error)
{
	PushErrorOrFalse(L, error);
	lua_pushlstring(L, s_memorySavegame.m_mountPath.data(), s_memorySavegame.m_mountPath.size());
	return 2;
}

// Opens the file as it is stored. A missing file whose folder is missing
// too is "Path Not Found".
const char* OpenSavegameFile(const char* path, MOR::RCPtr<MOR::IBlock>& file)
{
	const char* error = FS::OpenFile(file, path, FS::ofRead | FS::ofRaw);
	if (!FS::IsError(error, FS::kFileNotFound))
		return error;
	const std::string text(path);
	const size_t slash = text.find_last_of("/\\");
	if (slash == std::string::npos)
		return error;
	bool exists = false;
	const std::string folder = text.substr(0, slash);
	if (!folder.empty() && !FS::FileExists(folder.c_str(), &exists) && exists)
		return error;
	return FS::kPathNotFound;
}

// The frame of the functions of one path argument.
bool ReadPathArg(lua_State* L, const char* qualifiedName, std::string* path)
{
	LuaArgsStatus status;
	LuaText text;
	LuaCheckArgs(status, L, text);
	if (!status.ok)
		LuaReportArgs(L, qualifiedName, status);
	else
		path->assign(text.text, text.length);
	return status.ok;
}

} // namespace

// MemorySavegameCreateEmpty(): false or the error; the mount path.
int l_MemorySavegameCreateEmpty(lua_State* L) { return PushResultAndPath(L, s_memorySavegame.CreateEmpty()); }

// MemorySavegameCreate(data): the data (a string, number or pstr) becomes
// the block and is mounted read-only.
int l_MemorySavegameCreate(lua_State* L)
{
	LuaText data;
	if (lua_gettop(L) < 1 || LuaReadArg(L, 1, data)) {
		LuaReportArgError(L, "VEX::l_MemorySavegameCreate", kMemSaveExpectedData, 1);
		lua_pushstring(L, kMemSaveDataResult);
		return 1;
	}
	MemorySavegame& save = s_memorySavegame;
	if (const char* error = save.Prepare(data.length)) {
		LuaReportArgError(L, "VEX::l_MemorySavegameCreate", kMemSaveSizeError, 1);
		lua_pushstring(L, error);
		return 1;
	}
	std::copy_n(data.text, data.length, static_cast<char*>(save.m_block->GetPtr()));
	return PushResultAndPath(L, save.Mount(save.m_block));
}

// SaveFromMemory_Desktop(path, unused): writes the whole block as the file,
// through a temporary file that replaces it.
int l_SaveFromMemory_Desktop(lua_State* L)
{
	LuaArgsStatus status;
	LuaText pathArg, unused;
	LuaCheckArgs(status, L, pathArg, unused);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SaveFromMemory_Desktop", status);
		lua_pushnil(L);
		return 1;
	}
	const std::string path(pathArg.text, pathArg.length);
	if (const char* error = s_memorySavegame.Flush()) {
		lua_pushstring(L, error);
		return 1;
	}
	const size_t slash = path.find_last_of("/\\");
	if (slash != std::string::npos) {
		const std::string folder = path.substr(0, slash) + "/";
		if (const char* error = FS::CreatePath(folder.c_str()))
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.PrintError("%s: %s", "Creating save path", error);
	}
	PushErrorOrFalse(L, FS::SaveBlockToFile(s_memorySavegame.m_block, path.c_str()));
	return 1;
}

// LoadToMemory_Desktop(path): copies the file into the block and mounts it.
int l_LoadToMemory_Desktop(lua_State* L)
{
	std::string path;
	if (!ReadPathArg(L, "VEX::l_LoadToMemory_Desktop", &path)) {
		lua_pushnil(L);
		return 1;
	}
	MemorySavegame& save = s_memorySavegame;
	MOR::RCPtr<MOR::IBlock> file;
	const char* error = OpenSavegameFile(path.c_str(), file);
	if (!error)
		error = save.Prepare(file->GetSize());
	if (!error)
		error = MOR::CopyBlock(file, save.m_block);
	if (!error)
		error = save.Mount(save.m_block);
	return PushResultAndPath(L, error);
}

// MountToMemory_Desktop(path): mounts the file as it lies; the block keeps
// its content.
int l_MountToMemory_Desktop(lua_State* L)
{
	std::string path;
	if (!ReadPathArg(L, "VEX::l_MountToMemory_Desktop", &path)) {
		lua_pushnil(L);
		return 1;
	}
	MOR::RCPtr<MOR::IBlock> file;
	const char* error = OpenSavegameFile(path.c_str(), file);
	if (!error)
		error = s_memorySavegame.Mount(file);
	return PushResultAndPath(L, error);
}

// UnmountMemory_Desktop(): false, or the text the unmount returned.
int l_UnmountMemory_Desktop(lua_State* L)
{
	const char* result = s_memorySavegame.Unmount();
	PushErrorOrFalse(L, FS::IsError(result, FS::kMountNotFound) ? nullptr : result);
	return 1;
}

int l_MemorySaveGameSize(lua_State* L)
{
	s_memorySavegame.Flush();
	lua_pushinteger(L, s_memorySavegame.m_block ? lua_Integer(s_memorySavegame.m_block->GetSize()) : 0);
	return 1;
}

int l_MemorySaveGameVersion(lua_State* L)
{
	lua_pushinteger(L, s_memorySavegame.m_version);
	return 1;
}

// MemorySaveGamePStr(offset, length): a pstr holding a copy of those bytes
// of the block, both clamped to its size. A copy, not a view: the block's
// size and content change under a view with the next write or load.
int l_MemorySaveGamePStr(lua_State* L)
{
	LuaArgsStatus status;
	int64_t offset = 0, length = 0;
	LuaCheckArgs(status, L, offset, length);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_MemorySaveGamePStr", status);
		lua_pushnil(L);
		return 1;
	}
	s_memorySavegame.Flush();
	MOR::CStaticMemBlockSizeable* block = s_memorySavegame.m_block;
	if (!block || !block->GetPtr())
		return 0;
	const int64_t size = int64_t(block->GetSize());
	offset = std::clamp<int64_t>(offset, 0, size);
	length = std::clamp<int64_t>(length, 0, size - offset);
	LuaPStr::Create(L, static_cast<const char*>(block->GetPtr()) + offset, length, length, pstrfBinary);
	return 1;
}

} // namespace VEX

#include "VEX/serial/asyncFileOp.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/core/crHash.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaPushArray.h"
#include "VEX/serial/luaPStr.h"
#include "lua/luaCore.h"

namespace VEX {

namespace {

constexpr uint32_t kHashSeed32 = 0x12345678;
constexpr uint32_t kCompressedPageSize = 0x20000;
constexpr char kBadParams[] = "bad params";
constexpr char kMissingParam[] = "missing param";
constexpr char kFilenameExpected[] = "filename expected";

// --- Argument readers ----------------------------------------------------------

// A file name: a string, or a number as its text.
bool ReadName(lua_State* L, int index, std::string& out)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return false;
	size_t length;
	const char* text = lua_tolstring(L, index, &length);
	out.assign(text, length);
	return true;
}

// Offsets, sizes and attribute values: a number or a text holding one; a
// float reads as its floor, 0 outside the integer range. False for any
// other value.
bool ReadFlooredInteger(lua_State* L, int index, int64_t& out)
{
	if (!lua_isnumber(L, index))
		return false;
	int isInteger = 0;
	const lua_Integer value = lua_tointegerx(L, index, &isInteger);
	out = isInteger ? value : 0;
	return true;
}

// The other integer arguments: a float with a fraction reads 0.
bool ReadWholeInteger(lua_State* L, int index, int64_t& out)
{
	if (!lua_isnumber(L, index))
		return false;
	if (lua_isinteger(L, index)) {
		out = lua_tointeger(L, index);
		return true;
	}
	const lua_Number n = lua_tonumber(L, index);
	out = n == std::floor(n) && n >= -0x1p63 && n < 0x1p63 ? int64_t(n) : 0;
	return true;
}

// An option word given as text or pstr, matched like luaL_checkoption.
int CheckOption(lua_State* L, int arg, const LuaText& word, const char* fallback, const char* const* options)
{
	const std::string text = word.text ? std::string(word.text, word.length) : fallback;
	for (int i = 0; options[i]; ++i)
		if (text == options[i])
			return i;
	return luaL_argerror(L, arg, lua_pushfstring(L, "invalid option '%s'", text.c_str()));
}

std::string ToString(const LuaText& text) { return text.text ? std::string(text.text, text.length) : std::string(); }

// Grows the block to hold n bytes at offset (-1: its end) and writes them.
const char* WriteAt(MOR::IBlock* block, int64_t offset, const char* data, int64_t n)
{
	const int64_t size = int64_t(block->GetSize());
	if (offset == -1)
		offset = size;
	if (offset < 0 || offset > INT64_MAX - n)
		return FS::kInvalidParameter;
	if (size < offset + n)
		if (const char* error = block->SetSize(uint64_t(offset + n)))
			return error;
	return block->Write(uint64_t(offset), data, uint64_t(n));
}

// Pushes the lines of the bytes as a new array table: a line ends at '\n' or
// '\r', and "\r\n" or "\n\r" end one line; with hashes, each line's XXH32.
void PushLines(lua_State* L, const char* data, size_t n, bool hashes)
{
	lua_createtable(L, 0, 0);
	lua_Integer count = 0;
	const auto push = [&](size_t begin, size_t end) {
		if (hashes)
			lua_pushinteger(L, lua_Integer(XXH32(data + begin, end - begin, kHashSeed32)));
		else
			lua_pushlstring(L, data + begin, end - begin);
		lua_rawseti(L, -2, ++count);
	};
	size_t begin = 0;
	for (size_t i = 0; i < n; ++i) {
		const char c = data[i];
		if (c != '\n' && c != '\r')
			continue;
		push(begin, i);
		if (i + 1 < n && (data[i + 1] == '\n' || data[i + 1] == '\r') && data[i + 1] != c)
			++i;
		begin = i + 1;
	}
	if (begin < n)
		push(begin, n);
}

} // namespace

int AsyncArgCount(lua_State* L, int minimum)
{
	int n = lua_gettop(L);
	while (n > minimum && lua_isnil(L, n))
		--n;
	return n;
}

int AsyncParamsError(lua_State* L, const char* context, const char* detail, const char* result)
{
	LuaReportArgError(L, context, detail, 1);
	lua_pushstring(L, result);
	return 1;
}

// --- The base --------------------------------------------------------------------

AsyncFileOp::~AsyncFileOp() { MorFree(m_data); }

int AsyncFileOp::PushResults(lua_State* L)
{
	if (!m_error)
		return 0;
	lua_pushstring(L, m_error);
	return 1;
}

bool AsyncFileOp::AllocateData(size_t n)
{
	MorFree(m_data);
	m_data = static_cast<char*>(MorMalloc(n));
	if (!m_data)
		m_error = MOR::kAllocationError;
	return m_data != nullptr;
}

namespace {

// --- AsyncStringToFile -----------------------------------------------------------

const char* const kCompressions[] = {"none", "zlib", "lz4", "lz4hc", "zstd", nullptr};
enum { kCompressNone, kCompressZlib, kCompressLZ4, kCompressLZ4HC, kCompressZstd };

class AsyncStringToFile final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncStringToFile::ReadParams";
		if (lua_gettop(L) < 2)
			return AsyncParamsError(L, context, "nargs >= 2", kMissingParam);
		if (!ReadName(L, 1, m_name))
			return AsyncParamsError(L, context, "name", kFilenameExpected);
		if (!ReadData(L, 2))
			return AsyncParamsError(L, context, "!m_error", "string, pstr or string table expected");
		int64_t value;
		m_offset = ReadFlooredInteger(L, 3, value) ? value : kOverwrite;
		m_timestamp = ReadWholeInteger(L, 4, value) ? uint32_t(value) : 0;
		m_compression = luaL_checkoption(L, 5, "none", kCompressions);
		if (m_offset != kOverwrite)
			m_compression = kCompressNone; // a compressed file is written whole
		m_level = ReadWholeInteger(L, 6, value) ? int32_t(value) : 0;
		return 0;
	}

	void Execute() override
	{
		if (m_error)
			return; // no memory for the data
		const char* error = m_offset == kOverwrite ? Overwrite() : Update();
		if (!error && m_timestamp != 0)
			error = FS::SetModificationTime(m_name.c_str(), m_timestamp);
		m_error = error;
	}

private:
	static constexpr int64_t kOverwrite = -2;
	static constexpr uint32_t kWriteFlags = FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofShareWrite | FS::ofRaw;

	// The data: a string or number, a pstr, or a table whose strings,
	// numbers and pstrs are joined in order (other elements add nothing).
	bool ReadData(lua_State* L, int index)
	{
		size_t length;
		if (const char* bytes = lua_type(L, index) == LUA_TNUMBER ? lua_tolstring(L, index, &length)
																  : LuaToStringOrPStr(L, index, &length)) {
			if (AllocateData(std::max<size_t>(length, 1))) {
				memcpy(m_data, bytes, length);
				m_dataSize = int64_t(length);
			}
			return true;
		}
		if (lua_type(L, index) != LUA_TTABLE)
			return false;
		const lua_Integer count = lua_Integer(lua_rawlen(L, index));
		size_t total = 0;
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, index, i);
			total += PieceOf(L, nullptr);
			lua_pop(L, 1);
		}
		m_dataSize = 0;
		if (total == 0 || !AllocateData(total))
			return true;
		for (lua_Integer i = 1; i <= count; ++i) {
			lua_rawgeti(L, index, i);
			const char* bytes;
			const size_t n = std::min(PieceOf(L, &bytes), total - size_t(m_dataSize));
			if (n != 0) {
				memcpy(m_data + m_dataSize, bytes, n);
				m_dataSize += int64_t(n);
			}
			lua_pop(L, 1);
		}
		return true;
	}

	// The length (and bytes) a table element on the stack top adds.
	static size_t PieceOf(lua_State* L, const char** bytes)
	{
		size_t length = 0;
		const char* text = lua_type(L, -1) == LUA_TNUMBER ? lua_tolstring(L, -1, &length)
														  : LuaToStringOrPStr(L, -1, &length);
		if (bytes)
			*bytes = text;
		return text ? length : 0;
	}

	// A file written whole goes to a temporary file that replaces it once
	// complete, so a failed write leaves the old file as it was.
	const char* Overwrite()
	{
		FS::SavingFile file;
		if (const char* error = file.Open(m_name.c_str(), kWriteFlags | FS::ofTruncate))
			return error;
		MOR::RCPtr<MOR::IBlock> packed;
		const char* error = nullptr;
		switch (m_compression) {
		case kCompressLZ4: error = MOR::CreateLZ4Block(packed, file.File(), kCompressedPageSize); break;
		case kCompressLZ4HC: error = MOR::CreateLZ4HCBlock(packed, file.File(), kCompressedPageSize); break;
		case kCompressZstd:
			error = MOR::CreateZstdBlock(packed, file.File(), kCompressedPageSize, 0, m_level);
			break;
		default: break; // "zlib" is written as it is
		}
		if (!error)
			error = WriteAt(packed ? packed.get() : file.File(), 0, m_data, m_dataSize);
		// The pages are complete once flushed: a failure there is the write's.
		if (!error && packed)
			error = packed->Flush(false);
		packed.reset();
		return file.Finish(error);
	}

	const char* Update()
	{
		MOR::RCPtr<MOR::IBlock> file;
		if (const char* error = FS::OpenFile(file, m_name.c_str(), kWriteFlags))
			return error;
		return WriteAt(file.get(), m_offset, m_data, m_dataSize);
	}

	std::string m_name;
	int64_t m_offset = kOverwrite;
	uint32_t m_timestamp = 0;
	int m_compression = kCompressNone;
	int32_t m_level = 0;
};

// --- AsyncFileToString -----------------------------------------------------------

// The script string a long read fills in place, so that the game thread does
// not copy the bytes into the script heap. It is made on the game thread when
// the read starts (script memory is allocated only there), at the length the
// file has then; the worker fills it when the length still holds, and the
// dispatch pushes it. Until then the registry holds an anchor, a userdata
// whose user value is the string: the collector keeps the string, and nothing
// else sees its bytes. Should the state close first, the anchor's finaliser
// takes the bytes from the worker, which writes them a piece at a time under
// the lock, and keeps a copy when the read had already filled them.
class CStringTarget final : public AsyncScriptAnchor {
public:
	// Below this the copy costs less than the look at the file at the start.
	static constexpr uint64_t kMinSize = 256 << 10;

	// Pushes nothing; null when the string could not be made.
	static CStringTarget* Create(lua_State* L, size_t size)
	{
		auto* target = new CStringTarget(size);
		const int top = lua_gettop(L);
		lua_pushcfunction(L, BindProtected);
		lua_pushlightuserdata(L, target);
		const bool made = lua_pcall(L, 1, 0, 0) == LUA_OK;
		lua_settop(L, top);
		if (made)
			return target;
		target->Unref();
		return nullptr;
	}

	size_t Size() const { return m_size; }

	// The worker: reads the string's bytes from the file at offset. False,
	// with nothing set, when the state has closed: the read then takes the
	// plain path.
	bool Fill(MOR::IBlock* file, uint64_t offset, const char*& error)
	{
		for (size_t done = 0; done < m_size;) {
			const size_t n = std::min(m_size - done, kPiece);
			std::lock_guard lock(m_lock);
			if (!m_bytes)
				return false;
			if ((error = file->Read(offset + done, m_bytes + done, n)))
				return true;
			done += n;
		}
		std::lock_guard lock(m_lock);
		m_filled = m_bytes != nullptr;
		return m_filled;
	}

	// The game thread, once filled: pushes the string; false, pushing
	// nothing, when its state closed with no memory for the copy.
	bool Push(lua_State* L)
	{
		std::unique_lock lock(m_lock);
		if (m_closed) {
			lock.unlock();
			if (!m_kept)
				return false;
			lua_pushlstring(L, m_kept, m_size);
		} else if (Owns(L)) {
			lock.unlock();
			lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
			lua_getuservalue(L, -1);
			lua_remove(L, -2);
		} else {
			lock.unlock();
			lua_pushlstring(L, m_bytes, m_size); // another live state's string
		}
		return true;
	}

	// The op's reference goes. On the game thread of its owner the anchor
	// goes at once; otherwise at the owner's next dispatch.
	void Release(lua_State* L)
	{
		if (Unwanted())
			Unref();
		else if (!ReleaseOn(L))
			DeferAnchorRelease(this);
	}
	// Any thread: the op goes without its dispatch.
	void Drop()
	{
		if (Unwanted())
			Unref();
		else
			DeferAnchorRelease(this);
	}

	bool ReleaseOn(lua_State* L) override
	{
		bool closed;
		{
			std::lock_guard lock(m_lock);
			closed = m_closed;
			if (!closed && !Owns(L))
				return false;
		}
		if (!closed)
			luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
		Unref();
		return true;
	}

private:
	static constexpr size_t kPiece = 8 << 20;
	static constexpr char kAnchorType[] = "VEX::AsyncFileToString.anchor";

	explicit CStringTarget(size_t size) : m_size(size) {}
	~CStringTarget() { MorFree(m_kept); }

	// Made in a protected call: the string and the anchor raise when memory
	// runs out.
	static int BindProtected(lua_State* L)
	{
		auto* target = static_cast<CStringTarget*>(lua_touserdata(L, 1));
		auto** slot = static_cast<CStringTarget**>(lua_newuserdata(L, sizeof(CStringTarget*)));
		*slot = nullptr; // the finaliser of an anchor left half made does nothing
		if (luaL_newmetatable(L, kAnchorType)) {
			lua_pushcfunction(L, Finalise);
			lua_setfield(L, -2, "__gc");
		}
		lua_setmetatable(L, -2);
		char* bytes = LuaPushStringBuffer(L, target->m_size);
		lua_setuservalue(L, -2);
		const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
		// Nothing raises from here on.
		target->m_bytes = bytes;
		target->m_ref = ref;
		target->m_owner = lua_topointer(L, LUA_REGISTRYINDEX);
		target->m_refs.fetch_add(1, std::memory_order_relaxed);
		*slot = target;
		return 0;
	}

	// The anchor's finaliser: after its release, or when the state closes.
	static int Finalise(lua_State* L)
	{
		auto** slot = static_cast<CStringTarget**>(lua_touserdata(L, 1));
		CStringTarget* target = slot ? *slot : nullptr;
		if (!target)
			return 0;
		*slot = nullptr;
		{
			std::lock_guard lock(target->m_lock);
			if (target->m_wanted && target->m_filled) {
				target->m_kept = static_cast<char*>(MorMalloc(std::max<size_t>(target->m_size, 1)));
				if (target->m_kept)
					memcpy(target->m_kept, target->m_bytes, target->m_size);
			}
			target->m_bytes = nullptr;
			target->m_closed = true;
		}
		target->Unref();
		return 0;
	}

	bool Owns(lua_State* L) const { return m_owner == lua_topointer(L, LUA_REGISTRYINDEX); }
	// The op lets the bytes go; true when the state has closed already.
	bool Unwanted()
	{
		std::lock_guard lock(m_lock);
		m_wanted = false;
		return m_closed;
	}
	void Unref()
	{
		if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
			delete this;
	}

	std::mutex m_lock;
	char* m_bytes = nullptr; // the string's; null once its state has closed
	char* m_kept = nullptr;  // the copy made at the close
	const size_t m_size;
	const void* m_owner = nullptr; // the owning state's registry
	int m_ref = LUA_NOREF;
	bool m_filled = false; // under the lock, from here on
	bool m_closed = false;
	bool m_wanted = true; // the op may still push the bytes
	std::atomic<int> m_refs{1}; // the op's, then the anchor's
};

const char* const kFormats[] = {"string", "lines", "hash32", "pstr", "compress", "hash_lines", "hash", nullptr};
enum { kFormatString, kFormatLines, kFormatHash32, kFormatPStr, kFormatCompress, kFormatHashLines, kFormatHash };

class AsyncFileToString final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncFileToString::ReadParams";
		if (lua_gettop(L) < 1)
			return AsyncParamsError(L, context, "nargs >= 1", kMissingParam);
		if (!ReadName(L, 1, m_name))
			return AsyncParamsError(L, context, "name", kFilenameExpected);
		int64_t value;
		if (ReadFlooredInteger(L, 2, value)) {
			if (value < -1)
				return AsyncParamsError(L, context, "nSize >= -1", "negative data size");
			m_size = value;
		}
		m_offset = ReadFlooredInteger(L, 3, value) ? value : 0;
		m_format = luaL_checkoption(L, 4, "string", kFormats);
		m_raw = lua_toboolean(L, 5) != 0;
		PrepareTarget(L);
		return 0;
	}

	~AsyncFileToString() override
	{
		if (m_target)
			m_target->Drop();
	}

	void Execute() override
	{
		MOR::RCPtr<MOR::IBlock> file;
		if ((m_error = Open(file)))
			return;
		if (m_offset < 0) {
			m_error = FS::kInvalidParameter;
			return;
		}
		const uint64_t size = file->GetSize();
		m_dataSize = 0;
		if (uint64_t(m_offset) >= size)
			return;
		const uint64_t n = ReadLength(size);
		// A file whose length changed since the start takes the plain path.
		if (m_target && n == m_target->Size() && m_target->Fill(file.get(), uint64_t(m_offset), m_error)) {
			m_inPlace = !m_error;
			if (m_inPlace)
				m_dataSize = int64_t(n);
			return;
		}
		if (n > SIZE_MAX / 2 || !AllocateData(std::max<size_t>(size_t(n), 4))) {
			m_error = MOR::kAllocationError;
			return;
		}
		if ((m_error = file->Read(uint64_t(m_offset), m_data, n)))
			return;
		m_dataSize = int64_t(n);
		if (m_format == kFormatHash32)
			m_hash32 = XXH32(m_data, n, kHashSeed32);
		else if (m_format == kFormatHash)
			m_hash64 = XXH64(m_data, n, kHashSeed32);
	}

	int PushResults(lua_State* L) override
	{
		if (m_target) {
			const bool pushed = m_inPlace && m_target->Push(L);
			if (m_inPlace && !pushed)
				m_error = MOR::kAllocationError;
			m_target->Release(L);
			m_target = nullptr;
			if (pushed) {
				lua_pushnil(L);
				lua_insert(L, -2);
				return 2;
			}
		}
		if (m_error)
			return AsyncFileOp::PushResults(L);
		lua_pushnil(L);
		const size_t n = size_t(std::max<int64_t>(m_dataSize, 0));
		const char* data = m_data ? m_data : "";
		switch (m_format) {
		case kFormatString: lua_pushlstring(L, data, n); return 2;
		case kFormatLines: PushLines(L, data, n, false); return 2;
		case kFormatHashLines: PushLines(L, data, n, true); return 2;
		case kFormatPStr: LuaPStr::Create(L, data, int64_t(n), int64_t(n), 0); return 2;
		case kFormatCompress: return 1;
		case kFormatHash32: lua_pushinteger(L, int32_t(m_hash32)); break;
		default: lua_pushinteger(L, lua_Integer(m_hash64)); break;
		}
		lua_pushinteger(L, lua_Integer(n));
		return 3;
	}

private:
	const char* Open(MOR::RCPtr<MOR::IBlock>& file) const
	{
		// Without raw a compressed file opens decompressing.
		return FS::OpenFile(file, m_name.c_str(), FS::ofRead | FS::ofShareWrite | (m_raw ? FS::ofRaw : 0));
	}

	// The bytes a read of a file of that size takes.
	uint64_t ReadLength(uint64_t size) const
	{
		if (uint64_t(m_offset) >= size)
			return 0;
		const uint64_t n = size - uint64_t(m_offset);
		return m_size >= 0 && uint64_t(m_size) < n ? uint64_t(m_size) : n;
	}

	// A long string read gets its script string now, from a look at the
	// file's size; the worker reads the file again and decides.
	void PrepareTarget(lua_State* L)
	{
		if (m_format != kFormatString || m_offset < 0 || (m_size >= 0 && uint64_t(m_size) < CStringTarget::kMinSize))
			return;
		uint64_t stored = 0;
		if (FS::GetFileSize(m_name.c_str(), &stored, true) || stored < CStringTarget::kMinSize)
			return;
		MOR::RCPtr<MOR::IBlock> file;
		if (Open(file))
			return;
		const uint64_t n = ReadLength(file->GetSize());
		file.reset();
		if (n >= CStringTarget::kMinSize && n <= SIZE_MAX / 2)
			m_target = CStringTarget::Create(L, size_t(n));
	}

	std::string m_name;
	int64_t m_size = -1; // -1: to the end
	int64_t m_offset = 0;
	bool m_raw = false;
	int m_format = kFormatString;
	CStringTarget* m_target = nullptr;
	bool m_inPlace = false; // the bytes are in the target's string
};

// --- AsyncCopyFile ---------------------------------------------------------------

class AsyncCopyFile final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		LuaText source, target, mode;
		if (const char* error = LuaGetArgs(2, AsyncArgCount(L, 2), L, 1, source, target, mode))
			return AsyncParamsError(L, "VEX::AsyncCopyFile::ReadParams", error, kBadParams);
		m_source = ToString(source);
		m_target = ToString(target);
		const std::string how = ToString(mode);
		m_raw = how == "raw";
		m_kind = how == "lz4hc" ? FS::ckLZ4HC : how == "lz4" ? FS::ckLZ4 : how == "zstd" ? FS::ckZstd : 0;
		int64_t level;
		m_level = ReadWholeInteger(L, 4, level) ? int32_t(level) : 0;
		return 0;
	}

	void Execute() override { m_error = FS::CopyFile(m_source.c_str(), m_target.c_str(), m_raw, m_kind, m_level); }

private:
	std::string m_source, m_target;
	bool m_raw = false;
	int32_t m_kind = 0;
	int32_t m_level = 0;
};

// --- AsyncMountPack, AsyncUnmount --------------------------------------------------

class AsyncMountPack final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		LuaText mountPath, packPath, options;
		if (const char* error = LuaGetArgs(2, AsyncArgCount(L, 2), L, 1, mountPath, packPath, options, m_memorySize))
			return AsyncParamsError(L, "VEX::AsyncMountPack::ReadParams", error, kBadParams);
		m_mountPath = ToString(mountPath);
		m_packPath = ToString(packPath);
		m_options = ToString(options);
		return 0;
	}

	void Execute() override
	{
		m_error = FS::MountPack(m_mountPath.c_str(), m_packPath.c_str(), m_options.c_str(), m_memorySize);
	}

private:
	std::string m_mountPath, m_packPath, m_options;
	uint32_t m_memorySize = 0;
};

class AsyncUnmount final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		LuaText label;
		if (const char* error = LuaGetExactArgs(L, label))
			return AsyncParamsError(L, "VEX::AsyncUnmount::ReadParams", error, kBadParams);
		m_label = ToString(label);
		return 0;
	}

	void Execute() override { m_error = FS::UnmountByLabel(m_label.c_str()); }

private:
	std::string m_label;
};

// --- AsyncListFiles ----------------------------------------------------------------

class AsyncListFiles final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		std::string* fields[] = {&m_folder, &m_mask, &m_options};
		for (int i = 0; i < 3; ++i) {
			LuaText text;
			if (!LuaReadArg(L, i + 1, text))
				*fields[i] = ToString(text);
		}
		return 0;
	}

	void Execute() override
	{
		const auto asked = [this](const char* word) { return m_options.find(word) != std::string::npos; };
		const bool folders = asked("folders");
		std::vector<std::string> names;
		std::vector<uint32_t> attributes, created, modified;
		std::vector<uint64_t> sizes;
		// A listing that fails (a missing folder) lists nothing.
		FS::ListFiles(&names, m_folder.c_str(), m_mask.c_str(), asked("recursive"), &attributes,
					  asked("size") ? &sizes : nullptr, asked("created") ? &created : nullptr,
					  asked("modified") ? &modified : nullptr);
		size_t cut = 0;
		if (asked("relative") && !m_folder.empty())
			cut = m_folder.size() + (m_folder.back() != '/' && m_folder.back() != '\\');
		for (size_t i = 0; i < names.size(); ++i) {
			if (((attributes[i] & FS::faDirectory) != 0) != folders)
				continue;
			m_names.push_back(names[i].substr(std::min(cut, names[i].size())));
			if (asked("attributes"))
				m_attributes.push_back(attributes[i]);
			if (!sizes.empty())
				m_sizes.push_back(sizes[i]);
			if (!created.empty())
				m_created.push_back(created[i]);
			if (!modified.empty())
				m_modified.push_back(modified[i]);
		}
	}

	int PushResults(lua_State* L) override
	{
		lua_pushnil(L);
		lua_createtable(L, int(m_names.size()), 0);
		for (size_t i = 0; i < m_names.size(); ++i) {
			lua_pushlstring(L, m_names[i].data(), m_names[i].size());
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		if (!m_sizes.empty()) {
			lua_createtable(L, int(m_sizes.size()), 0);
			for (size_t i = 0; i < m_sizes.size(); ++i) {
				lua_pushinteger(L, lua_Integer(m_sizes[i]));
				lua_rawseti(L, -2, lua_Integer(i + 1));
			}
			lua_setfield(L, -2, "size");
		}
		const std::pair<const char*, const std::vector<uint32_t>*> words[] = {
			{"attributes", &m_attributes}, {"modified", &m_modified}, {"created", &m_created}};
		for (const auto& [name, values] : words) {
			if (values->empty())
				continue;
			LuaPushArray(L, *values);
			lua_setfield(L, -2, name);
		}
		return 2;
	}

private:
	std::string m_folder, m_mask, m_options;
	std::vector<std::string> m_names;
	std::vector<uint64_t> m_sizes;
	std::vector<uint32_t> m_attributes, m_created, m_modified;
};

// --- AsyncCreatePath, AsyncFileDelete, AsyncFileRename ------------------------------

class AsyncCreatePath final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		LuaText path;
		if (const char* error = LuaGetExactArgs(L, path))
			return AsyncParamsError(L, "VEX::AsyncCreatePath::ReadParams", error, kBadParams);
		m_path = ToString(path);
		return 0;
	}

	void Execute() override { m_error = FS::CreatePath(m_path.c_str()); }

private:
	std::string m_path;
};

class AsyncFileDelete final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		const char* error = nullptr;
		if (lua_gettop(L) != 1) {
			error = ErrInvalidArgCount;
		} else if (lua_type(L, 1) == LUA_TTABLE) {
			error = LuaReadArg(L, 1, m_paths);
		} else {
			LuaText path;
			error = LuaReadArg(L, 1, path);
			m_path = ToString(path);
		}
		if (error)
			return AsyncParamsError(L, "VEX::AsyncFileDelete::ReadParams", error, kBadParams);
		if (m_path.empty() && m_paths.empty()) {
			lua_pushstring(L, FS::kPathNotFound);
			return 1;
		}
		return 0;
	}

	// Every path is tried; the last failure is the result.
	void Execute() override
	{
		const auto remove = [this](const std::string& path) {
			if (const char* error = FS::DeleteFile(path.c_str()))
				m_error = error;
			else
				++m_deleted;
		};
		if (m_paths.empty())
			remove(m_path);
		for (const std::string& path : m_paths)
			remove(path);
	}

	int PushResults(lua_State* L) override
	{
		if (m_error)
			lua_pushstring(L, m_error);
		else
			lua_pushnil(L);
		lua_pushinteger(L, m_deleted);
		return 2;
	}

private:
	std::string m_path;
	std::vector<std::string> m_paths;
	int32_t m_deleted = 0;
};

class AsyncFileRename final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		LuaText oldPath, newPath;
		if (const char* error = LuaGetArgs(2, AsyncArgCount(L, 2), L, 1, oldPath, newPath))
			return AsyncParamsError(L, "VEX::AsyncFileRename::ReadParams", error, kBadParams);
		m_oldPath = ToString(oldPath);
		m_newPath = ToString(newPath);
		return 0;
	}

	void Execute() override { m_error = FS::RenameFile(m_oldPath.c_str(), m_newPath.c_str()); }

private:
	std::string m_oldPath, m_newPath;
};

// --- AsyncSetFileAttribute, AsyncGetFileAttribute -----------------------------------

class AsyncSetFileAttribute final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncSetFileAttribute::ReadParams";
		static const char* const attributes[] = {"timestamp", "size", nullptr};
		if (lua_gettop(L) < 2)
			return AsyncParamsError(L, context, "nargs >= 2", kMissingParam);
		if (!ReadName(L, 1, m_path))
			return AsyncParamsError(L, context, "name", kFilenameExpected);
		m_size = luaL_checkoption(L, 2, "timestamp", attributes) == 1;
		int64_t value;
		m_value = ReadFlooredInteger(L, 3, value) ? uint32_t(value) : 0;
		return 0;
	}

	void Execute() override
	{
		if (m_size)
			m_error = "Set size not supported, yet";
		else if (m_value != 0)
			m_error = FS::SetModificationTime(m_path.c_str(), m_value);
	}

	int PushResults(lua_State* L) override
	{
		if (m_error)
			lua_pushstring(L, m_error);
		else
			lua_pushnil(L);
		return 1;
	}

private:
	std::string m_path;
	bool m_size = false; // else the time stamp
	uint32_t m_value = 0;
};

class AsyncGetFileAttribute final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const attributes[] = {"all", "timestamp", "size", nullptr};
		LuaText path, attribute;
		if (const char* error = LuaGetArgs(1, AsyncArgCount(L, 1), L, 1, path, attribute))
			return AsyncParamsError(L, "VEX::AsyncGetFileAttribute::ReadParams", error, kBadParams);
		m_path = ToString(path);
		m_attribute = CheckOption(L, 2, attribute, "all", attributes);
		return 0;
	}

	void Execute() override
	{
		if (WantsTime())
			m_error = FS::GetModificationTime(m_path.c_str(), &m_time);
		if (!m_error && WantsSize()) {
			uint64_t size = 0;
			m_error = FS::GetFileSize(m_path.c_str(), &size);
			m_dataSize = int64_t(size);
		}
	}

	int PushResults(lua_State* L) override
	{
		if (m_error)
			return AsyncFileOp::PushResults(L);
		lua_pushnil(L);
		if (WantsTime())
			lua_pushinteger(L, lua_Integer(m_time));
		if (WantsSize())
			lua_pushinteger(L, m_dataSize);
		return 1 + WantsTime() + WantsSize();
	}

private:
	enum { kAll, kTimestamp, kSize };
	bool WantsTime() const { return m_attribute != kSize; }
	bool WantsSize() const { return m_attribute != kTimestamp; }

	std::string m_path;
	int m_attribute = kAll;
	uint32_t m_time = 0;
};

AsyncStarterRow s_rows[] = {
	{0, "AsyncStringToFile", LuaStartAsyncOp<AsyncStringToFile>},
	{1, "AsyncFileToString", LuaStartAsyncOp<AsyncFileToString>},
	{2, "AsyncCopyFile", LuaStartAsyncOp<AsyncCopyFile>},
	{3, "AsyncMountPack", LuaStartAsyncOp<AsyncMountPack>},
	{4, "AsyncUnmount", LuaStartAsyncOp<AsyncUnmount>},
	{5, "AsyncListFiles", LuaStartAsyncOp<AsyncListFiles>},
	{6, "AsyncCreatePath", LuaStartAsyncOp<AsyncCreatePath>},
	{7, "AsyncFileDelete", LuaStartAsyncOp<AsyncFileDelete>},
	{8, "AsyncFileRename", LuaStartAsyncOp<AsyncFileRename>},
	{14, "AsyncSetFileAttribute", LuaStartAsyncOp<AsyncSetFileAttribute>},
	{15, "AsyncGetFileAttribute", LuaStartAsyncOp<AsyncGetFileAttribute>},
};

} // namespace

} // namespace VEX

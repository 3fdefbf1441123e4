// Grids in streams: the grid stream as bytes, Base64 text and files, the
// grid's part of saved games, and the script code that rebuilds a grid.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "MOR/fs/fsPath.h"
#include "MOR/streams/crBlob.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/streams/crPersist.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/serial/luaPersist.h"

namespace VEX {

namespace {

constexpr char kUnknownGridType[] = "Unknown grid type";
constexpr uint32_t kStreamOptions = 1; // LZ4, fast, pages of 0x20000
constexpr uint32_t kWriteBuffer = 0x100000;
constexpr uint32_t kReadBuffer = 0x20000;
constexpr uint64_t kBlockGranularity = 0x40000;
// No codec makes more than this many bytes of one stored byte: a compressed
// stream that claims more is refused before anything is allocated for it.
constexpr uint64_t kMaxExpansion = 32768;

void Report(lua_State* L, const char* name, const char* message) { LuaReportArgError(L, name, message, 1); }

// The compressed block's header: its content size and page size must be
// ones its stored bytes can expand to.
const char* CheckCompressedHeader(MOR::IBlock* block)
{
	uint32_t header[3];
	if (block->GetSize() < sizeof header)
		return MOR::kInvalidFormat;
	if (const char* error = block->Read(0, header, sizeof header))
		return error;
	const uint64_t limit = std::max<uint64_t>(kReadBuffer, block->GetSize() * kMaxExpansion);
	if (header[1] > limit || (header[2] & ~0xFFu) > limit)
		return MOR::kInvalidFormat;
	return nullptr;
}

// Appends bytes to a pstr whole or not at all.
bool AppendWhole(lua_State* L, LuaPStr& pstr, const void* data, size_t n)
{
	return pstr.Reserve(L, size_t(pstr.m_nLength) + n) && pstr.Append(L, data, n);
}

// The grid's stream, as Base64 text when asked, in a new block.
const char* WriteGridBytes(const LuaGrid& grid, bool base64, bool uncompressed, MOR::RCPtr<MOR::CMemBlock>& out)
{
	MOR::RCPtr<MOR::CMemBlock> bytes;
	if (const char* error = WriteGridStream(grid, uncompressed, bytes))
		return error;
	if (!base64) {
		out = bytes;
		return nullptr;
	}
	return MOR::BlobToBase64(bytes->GetPtr(), size_t(bytes->GetSize()), out, false);
}

// The pstr or string argument at index as a path; false for anything else
// or a text holding a zero byte.
bool ReadPath(lua_State* L, int index, std::string& path)
{
	size_t length = 0;
	const char* text = LuaToStringOrPStr(L, index, &length);
	if (!text || memchr(text, 0, length))
		return false;
	path.assign(text, length);
	return true;
}

} // namespace

const char* WriteGridStream(const LuaGrid& grid, bool uncompressed, MOR::RCPtr<MOR::CMemBlock>& out)
{
	// Memory blocks grow by copying: a step as large as the stream (the
	// cells and a few header words) makes the block's memory once.
	const uint64_t expected = uint64_t(std::max<int64_t>(grid.GetDataSize(), 0)) + 64;
	MOR::RCPtr<MOR::CMemBlock> block =
		new MOR::CMemBlock(std::max<uint64_t>(kBlockGranularity, std::bit_ceil(expected)));
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	if (const char* error =
			MOR::OpenPersistWrite(stream, block.get(), 0, 0, kWriteBuffer, uncompressed ? 0 : kStreamOptions))
		return error;
	// Persist does not change the grid; the interface is shared with reading.
	auto& source = const_cast<LuaGrid&>(grid);
	if (const char* error = stream->Write(source.GetPersistID()))
		return error;
	if (const char* error = source.Persist(*stream))
		return error;
	if (const char* error = stream->Finish())
		return error;
	stream.reset();
	out = block;
	return nullptr;
}

const char* ReadGridStream(lua_State* L, MOR::IBlock* block)
{
	MOR::RCPtr<MOR::IBlock> source = block;
	uint32_t signature = 0;
	if (MOR::BlockOpener open = MOR::BlockCodecTable.Recognise(block, &signature)) {
		if (const char* error = CheckCompressedHeader(block))
			return error;
		MOR::RCPtr<MOR::IBlock> view;
		if (const char* error = open(view, block, signature))
			return error;
		source = view;
	}
	MOR::RCPtr<MOR::PersistReadStream> stream;
	if (const char* error = MOR::OpenPersistRead(stream, source, 0, kReadBuffer, 0))
		return error;
	uint32_t pid = 0;
	if (const char* error = stream->Read(pid))
		return error;
	LuaGrid* grid = NewGridByPersistId(L, pid);
	if (!grid)
		return kUnknownGridType;
	if (const char* error = grid->Persist(*stream)) {
		lua_pop(L, 1);
		return error;
	}
	return nullptr;
}

// --- Saved games ------------------------------------------------------------------

int l_GridWrite(lua_State* L)
{
	const char* name = "VEX::l_GridWrite";
	LuaGrid* grid = nullptr;
	const char* error = nullptr;
	MOR::PersistWriteStream* stream = LuaActiveSaveStream();
	if (LuaCheckGrid(L, 1, grid))
		error = "pGrid";
	else if (!stream || lua_touserdata(L, 2) != stream)
		error = "pStream";
	else if (!(error = stream->Write(grid->GetPersistID())))
		error = grid->Persist(*stream);
	if (!error)
		return 0;
	Report(L, name, error);
	lua_pushboolean(L, 0);
	return 1;
}

int l_GridRead(lua_State* L)
{
	const char* name = "VEX::l_GridRead";
	// The save reader passes the stream alone; a method call has it second.
	const int at = lua_gettop(L) >= 2 ? 2 : 1;
	MOR::PersistReadStream* stream = LuaActiveLoadStream();
	const char* error = nullptr;
	uint32_t pid = 0;
	LuaGrid* grid = nullptr;
	if (!stream || lua_touserdata(L, at) != stream)
		error = "pStream";
	else if (!(error = stream->Read(pid)) && !(grid = NewGridByPersistId(L, pid)))
		error = kUnknownGridType;
	else if (grid && (error = grid->Persist(*stream)))
		lua_pop(L, 1);
	if (!error)
		return 1;
	Report(L, name, error);
	lua_pushboolean(L, 0);
	return 1;
}

int l_GridToLuaCode(lua_State* L)
{
	static constexpr char kOpen[] = "GridReadStr(\"";
	static constexpr char kClose[] = "\", true)";
	static constexpr char kFalse[] = "false";
	LuaPStr* pstr = lua_topstr(L, 3);
	LuaGrid* grid = nullptr;
	MOR::RCPtr<MOR::CMemBlock> text;
	const bool isGrid = !LuaCheckGrid(L, 1, grid);
	if (isGrid) {
		// A grid that cannot be written is an error of the code writer, not
		// a "false" in its output.
		if (const char* error = WriteGridBytes(*grid, true, false, text))
			return luaL_error(L, "%s", error);
	}
	const char* body = isGrid ? static_cast<const char*>(text->GetPtr()) : nullptr;
	const size_t bodyLength = isGrid ? size_t(text->GetSize()) : 0;
	if (pstr) {
		const bool ok = isGrid ? AppendWhole(L, *pstr, kOpen, sizeof kOpen - 1) &&
									 AppendWhole(L, *pstr, body, bodyLength) &&
									 AppendWhole(L, *pstr, kClose, sizeof kClose - 1)
							   : AppendWhole(L, *pstr, kFalse, sizeof kFalse - 1);
		if (!ok)
			return luaL_error(L, "%s", MOR::kAllocationError);
		lua_pushvalue(L, 3);
		return 1;
	}
	if (!isGrid) {
		lua_pushliteral(L, "false");
		return 1;
	}
	luaL_Buffer buffer;
	luaL_buffinit(L, &buffer);
	luaL_addlstring(&buffer, kOpen, sizeof kOpen - 1);
	luaL_addlstring(&buffer, body, bodyLength);
	luaL_addlstring(&buffer, kClose, sizeof kClose - 1);
	luaL_pushresult(&buffer);
	return 1;
}

// --- Strings and files -------------------------------------------------------------

int l_GridWriteStr(lua_State* L)
{
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	const char* error = count < 1 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (error) {
		Report(L, "VEX::l_GridWriteStr", error);
		return 0;
	}
	const bool base64 = lua_toboolean(L, 2);
	LuaPStr* pstr = lua_topstr(L, 3);
	const bool uncompressed = lua_toboolean(L, 4);
	MOR::RCPtr<MOR::CMemBlock> bytes;
	error = WriteGridBytes(*grid, base64, uncompressed, bytes);
	if (!error && pstr && !AppendWhole(L, *pstr, bytes->GetPtr(), size_t(bytes->GetSize())))
		error = MOR::kAllocationError;
	if (error) {
		lua_pushnil(L);
		lua_pushstring(L, error);
		return 2;
	}
	if (pstr)
		lua_pushvalue(L, 3);
	else
		lua_pushlstring(L, static_cast<const char*>(bytes->GetPtr()), size_t(bytes->GetSize()));
	return 1;
}

int l_GridReadStr(lua_State* L)
{
	const char* name = "VEX::l_GridReadStr";
	const int count = LuaCountArgs(L);
	size_t length = 0;
	const char* data = count >= 1 ? LuaToStringOrPStr(L, 1, &length) : nullptr;
	bool base64 = false;
	const char* error = count < 1 ? ErrInvalidArgCount : !data ? "Expected string" : nullptr;
	if (!error && count >= 2)
		error = LuaReadArg(L, 2, base64);
	if (!error && length == 0)
		error = "data.m_uLen > 0";
	if (error) {
		Report(L, name, error);
		return 0;
	}
	MOR::RCPtr<MOR::IBlock> block;
	if (base64) {
		MOR::RCPtr<MOR::CMemBlock> decoded;
		error = MOR::BlobFromBase64(data, length, decoded);
		block = decoded.get();
	} else {
		// Read in place: the string stays on the stack for the whole call.
		block = new MOR::CStaticMemBlock(const_cast<char*>(data), length);
	}
	if (!error)
		error = ReadGridStream(L, block.get());
	if (error) {
		lua_pushnil(L);
		lua_pushstring(L, error);
		return 2;
	}
	return 1;
}

int l_GridWriteFile(lua_State* L)
{
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	std::string path;
	bool uncompressed = false;
	const char* error = count < 2 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error && !ReadPath(L, 2, path))
		error = "Expected string";
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, uncompressed);
	if (error) {
		Report(L, "VEX::l_GridWriteFile", error);
		lua_pushnil(L);
		return 1;
	}
	MOR::RCPtr<MOR::CMemBlock> bytes;
	error = WriteGridStream(*grid, uncompressed, bytes);
	if (!error)
		error = FS::SaveBlockToFile(bytes.get(), path.c_str());
	if (error) {
		lua_pushnil(L);
		lua_pushstring(L, error);
		return 2;
	}
	lua_pushboolean(L, 1);
	return 1;
}

int l_GridReadFile(lua_State* L)
{
	std::string path;
	if (lua_gettop(L) != 1 || !ReadPath(L, 1, path)) {
		Report(L, "VEX::l_GridReadFile", lua_gettop(L) != 1 ? ErrInvalidArgCount : "Expected string");
		lua_pushnil(L);
		return 1;
	}
	MOR::RCPtr<MOR::IBlock> block;
	const char* error = FS::OpenFileForRead(path.c_str(), block);
	if (!error)
		error = ReadGridStream(L, block.get());
	if (error) {
		lua_pushnil(L);
		lua_pushstring(L, error);
		return 2;
	}
	return 1;
}

} // namespace VEX

// Raw grid files: a square grid's cell memory, with no header. The side is
// not stored; the reader derives it from the file length and the grid's bits
// per cell, so a file loads only into a grid of the kind that wrote it.
#include <cstring>
#include <string>
#include <vector>

#include "MOR/fs/fsPath.h"
#include "MOR/math/crTrig.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

constexpr char kSaveRawName[] = "VEX::lua_GridSaveRaw";
constexpr char kLoadRawName[] = "VEX::lua_GridLoadRaw";
constexpr char kRawNotSquare[] = "gGrid->m_width == gGrid->m_height";
constexpr char kRawNoData[] = "pData";
constexpr char kRawSizeMismatch[] = "gGrid->GetSizeInBytes() == uBlockSize";
constexpr char kRawNoMemory[] = "gGrid->GetMemoryAddress()";
constexpr char kRawExpectedString[] = "Expected string";

// Grids scripts make stop short of this side.
constexpr int64_t kRawMaxSide = 16384;

// Reads the path and the grid of both raw-file functions: null, or the
// reader's message.
const char* ReadRawArgs(lua_State* L, std::string& path, LuaGrid*& grid)
{
	if (lua_gettop(L) != 2)
		return ErrInvalidArgCount;
	size_t length = 0;
	const char* text = LuaToStringOrPStr(L, 1, &length);
	if (!text || memchr(text, 0, length))
		return kRawExpectedString;
	path.assign(text, length);
	return LuaCheckGrid(L, 2, grid);
}

int PushRawInvalid(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushstring(L, kInvalidParameter);
	return 1;
}

} // namespace

int64_t RawGridSide(uint64_t length, int32_t bits)
{
	if (bits <= 0 || length > (UINT64_MAX >> 3))
		return -1;
	const uint64_t cells = length * 8 / uint64_t(bits);
	if (cells > UINT32_MAX)
		return -1;
	const int64_t side = MOR::ISqrt(uint32_t(cells));
	if (uint64_t(side) * uint64_t(side) * uint64_t(bits) != length * 8 || side >= kRawMaxSide)
		return -1;
	return side;
}

const char* LoadRawGrid(MOR::IBlock& file, LuaGrid& grid, const char*& check)
{
	check = nullptr;
	const uint64_t length = file.GetSize();
	const int64_t side = RawGridSide(length, grid.GetBits());
	if (side < 0)
		return MOR::kInvalidFormat;
	// The whole file is read before the grid changes, so a failed read
	// leaves it as it was.
	std::vector<uint8_t> bytes(length);
	if (length > 0) {
		if (const char* error = file.Read(0, bytes.data(), length))
			return error;
	}
	if (grid.GetData() == nullptr && grid.GetDataSize() > 0) {
		check = kRawNoMemory; // a tiled grid has no cell memory of its own
		return check;
	}
	grid.Resize(int32_t(side), int32_t(side));
	if (uint64_t(grid.GetDataSize()) != length) {
		check = kRawSizeMismatch;
		return check;
	}
	if (length == 0)
		return nullptr;
	void* cells = grid.GetData();
	if (!cells) {
		check = kRawNoMemory;
		return check;
	}
	memcpy(cells, bytes.data(), length);
	return nullptr;
}

int lua_GridSaveRaw(lua_State* L)
{
	std::string path;
	LuaGrid* grid = nullptr;
	if (const char* error = ReadRawArgs(L, path, grid))
		return PushRawInvalid(L, kSaveRawName, error);
	if (grid->m_width != grid->m_height)
		return PushRawInvalid(L, kSaveRawName, kRawNotSquare);
	void* cells = grid->GetData();
	const int64_t bytes = grid->GetDataSize();
	if (!cells && bytes > 0)
		return PushRawInvalid(L, kSaveRawName, kRawNoData);
	static char s_rawEmpty = 0;
	MOR::RCPtr<MOR::CStaticMemBlock> block =
		new MOR::CStaticMemBlock(cells ? cells : &s_rawEmpty, uint64_t(bytes));
	if (const char* error = FS::SaveBlockToFile(block.get(), path.c_str())) {
		lua_pushstring(L, error);
		return 1;
	}
	return 0;
}

int lua_GridLoadRaw(lua_State* L)
{
	std::string path;
	LuaGrid* grid = nullptr;
	if (const char* error = ReadRawArgs(L, path, grid))
		return PushRawInvalid(L, kLoadRawName, error);
	MOR::RCPtr<MOR::IBlock> file;
	const char* error = FS::OpenFileForRead(path.c_str(), file);
	const char* check = nullptr;
	if (!error)
		error = LoadRawGrid(*file, *grid, check);
	if (check)
		return PushRawInvalid(L, kLoadRawName, check);
	if (error) {
		lua_pushstring(L, error);
		return 1;
	}
	return 0;
}

} // namespace VEX

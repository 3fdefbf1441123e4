// The byte-heavy operations of the script table "async": compressing and
// decompressing a string or pstr into the compressed block of the script
// functions Compress and Decompress, building a pack from a folder or a list
// of files, and unpacking a pack into a folder. Each is an "IO Task" op.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/fs/fsPackBuilder.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crBlob.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/asyncFileOp.h"
#include "VEX/serial/luaPStr.h"

namespace VEX {

namespace {

constexpr char kCouldNotReadString[] = "Could not read string param";

// The bytes of a data argument: a string, a pstr, or a number as its text.
const char* ReadBytes(lua_State* L, int index, size_t* n)
{
	if (lua_type(L, index) == LUA_TNUMBER)
		return lua_tolstring(L, index, n);
	return LuaToStringOrPStr(L, index, n);
}

// The compression ops copy their input when they start: the script may free
// or change a pstr while the worker reads. Their output is a block of the
// engine's allocator that the op owns.
class AsyncBytesOp : public AsyncIOTaskOp {
public:
	~AsyncBytesOp() override
	{
		MorFree(m_input);
		MorFree(m_output);
	}

	int PushResults(lua_State* L) override
	{
		if (m_error) {
			lua_pushstring(L, m_error);
			return 1;
		}
		lua_pushnil(L);
		const char* bytes = m_output ? reinterpret_cast<const char*>(m_output) : "";
		if (m_asPStr)
			LuaPStr::Create(L, bytes, int64_t(m_outputLength), int64_t(m_outputLength), 0);
		else
			lua_pushlstring(L, bytes, m_outputLength);
		return 2;
	}

protected:
	// A failed copy becomes the work's error.
	void CopyInput(const char* bytes, size_t n)
	{
		m_inputLength = n;
		if (n == 0)
			return;
		m_input = static_cast<uint8_t*>(MorMalloc(n));
		if (m_input)
			memcpy(m_input, bytes, n);
		else
			m_error = MOR::kNotEnoughMemory;
	}

	const char* m_error = nullptr; // static texts only
	uint8_t* m_input = nullptr;
	size_t m_inputLength = 0;
	uint8_t* m_output = nullptr;
	size_t m_outputLength = 0;
	bool m_asPStr = false;
};

class AsyncCompress final : public AsyncBytesOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncCompress::ReadParams";
		size_t n;
		const char* data = ReadBytes(L, 1, &n);
		if (!data)
			return AsyncParamsError(L, context, "pData != nullptr", kCouldNotReadString);
		if (n > 0x7FFFFFFF)
			return AsyncParamsError(L, context, "nLength <= 0x7FFFFFFF", "String too long");
		m_asPStr = lua_toboolean(L, 2) != 0;
		size_t length;
		const char* algorithm = luaL_optlstring(L, 3, "lz4", &length);
		m_algorithm.assign(algorithm, length);
		CopyInput(data, n);
		return 0;
	}

	void Execute() override
	{
		if (m_error)
			return;
		// A name is matched whole: one with a zero byte inside names nothing.
		if (strlen(m_algorithm.c_str()) != m_algorithm.size())
			m_error = m_inputLength ? MOR::kUnknownFormat : nullptr;
		else
			m_error = MOR::CompressBuffer(m_input, m_inputLength, &m_output, &m_outputLength, m_algorithm.c_str());
	}

private:
	std::string m_algorithm;
};

class AsyncDecompress final : public AsyncBytesOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncDecompress::ReadParams";
		size_t n;
		const char* data = ReadBytes(L, 1, &n);
		if (!data)
			return AsyncParamsError(L, context, "pCompressed != nullptr", kCouldNotReadString);
		if (n == 0)
			return AsyncParamsError(L, context, "nLength != 0", "String length is 0");
		m_asPStr = lua_toboolean(L, 2) != 0;
		CopyInput(data, n);
		return 0;
	}

	void Execute() override
	{
		if (!m_error)
			m_error = MOR::DecompressBuffer(m_input, m_inputLength, &m_output, &m_outputLength);
	}
};

// Writes "%s: %s %s" (a null text as an empty one) to the standard output.
void PrintLine(const char* name, const char* text, const char* detail)
{
	printf("%s: %s %s", name ? name : "", text ? text : "", detail ? detail : "");
}

class AsyncPack final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncPack::ReadParams";
		const int count = lua_gettop(L);
		if (!lua_isstring(L, 1))
			return AsyncParamsError(L, context, "lua_isstring(L, 1)", "file expected");
		m_pack = lua_tostring(L, 1);
		if (count < 2 || !(lua_isstring(L, 2) || lua_isnil(L, 2)))
			return AsyncParamsError(L, context, "lua_isstring(L, 2) || lua_isnil(L, 2)", "folder(string) or nil expected");
		if (lua_isstring(L, 2))
			m_folder = lua_tostring(L, 2);
		if (count > 2) {
			if (!(lua_istable(L, 3) || lua_isnil(L, 3)))
				return AsyncParamsError(L, context, "lua_istable(L, 3) || lua_isnil(L, 3)", "table or nil expected.");
			if (lua_istable(L, 3) && !ReadFileList(L, 3))
				return AsyncParamsError(L, context, "entry.src and entry.dst", "table or nil expected.");
		}
		if (count > 3) {
			if (!(lua_istable(L, 4) || lua_isnil(L, 4)))
				return AsyncParamsError(L, context, "lua_istable(L, 4) || lua_isnil(L, 4)", "params should be table");
			if (lua_istable(L, 4))
				ReadOptions(L, 4);
		}
		if (m_algorithm == "zstd")
			m_creator = FS::CreateZstdCompressor;
		else if (m_algorithm == "lz4" || m_algorithm == "lz4hc")
			m_creator = FS::CreateLZ4HCCompressor;
		else if (!m_algorithm.empty())
			LuaReportError(L, "Compress algorithm does not match any of the available options.", 1);
		return 0;
	}

	void Execute() override
	{
		m_error = FS::BuildPack(m_pack.c_str(), m_folder.c_str(), m_files, int32_t(m_pageSize), int32_t(m_level),
								m_mask.c_str(), m_creator, &m_printer);
	}

	int PushResults(lua_State* L) override
	{
		if (m_error)
			lua_pushstring(L, m_error);
		else
			lua_pushnil(L);
		lua_createtable(L, int(m_messages.size()), 0);
		for (size_t i = 0; i < m_messages.size(); ++i) {
			lua_createtable(L, 2, 0);
			lua_pushlstring(L, m_messages[i].first.data(), m_messages[i].first.size());
			lua_rawseti(L, -2, 1);
			lua_pushlstring(L, m_messages[i].second.data(), m_messages[i].second.size());
			lua_rawseti(L, -2, 2);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		return 2;
	}

private:
	// The builder's lines: printed when asked, and always collected (the
	// builder prints from several workers at once).
	class AsyncOpPrint final : public FS::PrintContext {
	public:
		explicit AsyncOpPrint(AsyncPack& op) : m_op(op) {}
		void Print(const char* name, const char* text, const char* detail) override
		{
			if (m_op.m_print)
				PrintLine(name, text, detail);
			std::lock_guard lock(m_lock);
			m_op.m_messages.emplace_back(name ? name : "", text ? text : "");
		}

	private:
		AsyncPack& m_op;
		std::mutex m_lock;
	};

	// The entries, in traversal order: tables with the texts "src" (an engine
	// path) and "dst" (the name in the pack). False for any other entry.
	bool ReadFileList(lua_State* L, int index)
	{
		lua_pushnil(L);
		while (lua_next(L, index)) {
			std::string src, dst;
			const bool ok = lua_istable(L, -1) && ReadText(L, -1, "src", src) && ReadText(L, -1, "dst", dst);
			lua_pop(L, 1);
			if (!ok) {
				lua_pop(L, 1);
				return false;
			}
			m_files.push_back({std::move(dst), std::move(src)});
		}
		return true;
	}

	// A field that is a string or a number, as text.
	static bool ReadText(lua_State* L, int table, const char* field, std::string& out)
	{
		lua_getfield(L, table, field);
		const bool ok = lua_isstring(L, -1) != 0;
		if (ok) {
			size_t n;
			const char* text = lua_tolstring(L, -1, &n);
			out.assign(text, n);
		}
		lua_pop(L, 1);
		return ok;
	}

	void ReadOptions(lua_State* L, int index)
	{
		ReadText(L, index, "compress_mask", m_mask);
		ReadText(L, index, "compress_algorithm", m_algorithm);
		lua_getfield(L, index, "print");
		if (lua_isfunction(L, -1))
			m_print = true;
		else if (lua_isboolean(L, -1))
			m_print = lua_toboolean(L, -1) != 0;
		lua_pop(L, 1);
		const std::pair<const char*, uint32_t*> integers[] = {{"page_size", &m_pageSize}, {"compress_level", &m_level}};
		for (const auto& [name, out] : integers) {
			lua_getfield(L, index, name);
			if (lua_isnumber(L, -1))
				*out = uint32_t(uint64_t(lua_tointeger(L, -1)));
			lua_pop(L, 1);
		}
	}

	std::string m_pack;
	std::string m_folder;
	std::vector<FS::PackIndexEntry> m_files;
	std::string m_algorithm = "zstd";
	FS::BlockCompressorCreator m_creator = nullptr;
	uint32_t m_pageSize = 1024;
	uint32_t m_level = 0;
	std::string m_mask = "*";
	std::vector<std::pair<std::string, std::string>> m_messages;
	bool m_print = false;
	AsyncOpPrint m_printer{*this};
};

class AsyncUnpack final : public AsyncFileOp {
public:
	int ReadParams(lua_State* L) override
	{
		LuaText pack, folder;
		if (const char* error = LuaGetArgs(1, AsyncArgCount(L, 1), L, 1, pack, folder, m_print))
			return AsyncParamsError(L, "VEX::AsyncUnpack::ReadParams", error, "bad params");
		m_pack.assign(pack.text, pack.length);
		if (folder.text)
			m_folder.assign(folder.text, folder.length);
		return 0;
	}

	void Execute() override { m_error = FS::UnpackPack(m_pack.c_str(), m_folder.c_str(), &m_names, &m_printer); }

	int PushResults(lua_State* L) override
	{
		if (m_error)
			return AsyncFileOp::PushResults(L);
		lua_pushnil(L);
		lua_createtable(L, int(m_names.size()), 0);
		for (size_t i = 0; i < m_names.size(); ++i) {
			lua_pushlstring(L, m_names[i].data(), m_names[i].size());
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		m_names.clear();
		return 2;
	}

private:
	class AsyncOpPrint final : public FS::PrintContext {
	public:
		explicit AsyncOpPrint(AsyncUnpack& op) : m_op(op) {}
		void Print(const char* name, const char* text, const char* detail) override
		{
			if (m_op.m_print)
				PrintLine(name, text, detail);
		}

	private:
		AsyncUnpack& m_op;
	};

	std::string m_pack;
	std::string m_folder;
	std::vector<std::string> m_names;
	bool m_print = false;
	AsyncOpPrint m_printer{*this};
};

AsyncStarterRow s_rows[] = {
	{9, "AsyncCompress", LuaStartAsyncOp<AsyncCompress>},
	{10, "AsyncDecompress", LuaStartAsyncOp<AsyncDecompress>},
	{11, "AsyncPack", LuaStartAsyncOp<AsyncPack>},
	{12, "AsyncUnpack", LuaStartAsyncOp<AsyncUnpack>},
};

} // namespace

} // namespace VEX

#include "VEX/script/luaIo.h"

#include "MOR/core/crWildcard.h"
#include "MOR/fs/fsFileOps.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaLibs.h"
#include "lua/luaCore.h"
#include "lua/luaStackValue.h"
#include "platform/fs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VEX {

static const char* const FileMetatable = "VEX.File";
static const char* const ErrBadFile = "bad file";
static const char* const ErrClosedFile = "attempt to use a closed file";

static constexpr uint64_t kReadChunk = 32768;   // bytes per block read of a large read
static constexpr uint64_t kLineWindow = 32767;  // bytes a line search looks at
static constexpr uint64_t kNone = UINT64_MAX;

// --- Line reading -------------------------------------------------------------------

// The terminators, in their order of preference.
enum ETerminator { CrLf, LfCr, Lf, Cr, TerminatorCount };

// The line reader's state: a readable range of the block and, per
// terminator, what is known about where it next occurs. Each search covers
// only bytes it has not looked at, so reading a file line by line looks at
// each byte a bounded number of times, however long the window.
struct LuaLineScan {
	// Several windows: a refill reads from the line's start, so a larger
	// buffer reads fewer bytes twice.
	static constexpr uint64_t kBufferSize = 8 * kLineWindow;

	// The bytes of [start, end): the block's own memory when it has any,
	// else the buffer.
	const uint8_t* data = nullptr;
	uint64_t start = 0, end = 0;
	void* blockMemory = nullptr;
	uint64_t blockSize = kNone;
	// The block never has memory of its own: it is read through the buffer
	// for good, and a line needs no look at its memory pointer.
	bool alwaysBuffered = false;
	// No occurrence starts in [from, scannedTo); hit is the first one at or
	// after from (then scannedTo == hit), or kNone.
	struct Search {
		uint64_t from = kNone, scannedTo = 0, hit = kNone;
	} searches[TerminatorCount];
	// A line starting in [lfFrom, lfTo] has its whole window in the buffer,
	// with no CR in it: only an LF can end it. Empty (lfFrom > lfTo) until
	// learnt from the searches, and again whenever the buffer changes.
	uint64_t lfFrom = kNone, lfTo = 0;
	uint8_t buffer[kBufferSize];

	// The block changed: nothing known holds any more.
	void Forget()
	{
		data = nullptr;
		start = end = 0;
		for (Search& s : searches)
			s = Search{};
		lfFrom = kNone;
		lfTo = 0;
	}
};

// Makes [pos, pos + n) readable; null or the block's failure.
static const char* FillWindow(MOR::IBlock* block, LuaLineScan& scan, uint64_t size, uint64_t pos, uint64_t n)
{
	void* memory = block->GetPtr();
	if (memory != scan.blockMemory || size != scan.blockSize) { // written elsewhere: start over
		scan.Forget();
		scan.blockMemory = memory;
		scan.blockSize = size;
	}
	if (memory) {
		scan.data = static_cast<const uint8_t*>(memory);
		scan.start = 0;
		scan.end = size;
		return nullptr;
	}
	if (scan.data && pos >= scan.start && pos + n <= scan.end)
		return nullptr;
	const uint64_t want = std::min(LuaLineScan::kBufferSize, size - pos);
	// The buffered bytes from pos on move to the front; only what follows
	// them is read.
	uint64_t kept = 0;
	if (scan.data == scan.buffer && pos >= scan.start && pos < scan.end) {
		kept = std::min(scan.end - pos, want);
		memmove(scan.buffer, scan.buffer + (pos - scan.start), size_t(kept));
	}
	scan.data = nullptr;
	scan.lfFrom = kNone;
	scan.lfTo = 0;
	if (want > kept) {
		if (const char* error = block->Read(pos + kept, scan.buffer + kept, want - kept))
			return error;
	}
	scan.data = scan.buffer;
	scan.start = pos;
	scan.end = pos + want;
	return nullptr;
}

// Each terminator is searched by its CR when it has one: CRs are rare in
// most text, so a file of LF lines looks at each byte once for the pairs and
// once for LF, not once per line for each.
struct TerminatorBytes {
	char anchor;    // the byte searched for
	uint8_t offset; // its place in the terminator
	char other;     // the terminator's other byte (0: none)
};
static constexpr TerminatorBytes kTerminators[] = {
	{'\r', 0, '\n'}, // CrLf
	{'\r', 1, '\n'}, // LfCr
	{'\n', 0, 0},    // Lf
	{'\r', 0, 0},    // Cr
};

// The first start of the terminator in [from, limit); its bytes lie before
// limit + its length - 1, inside the readable range.
static uint64_t ScanFor(const LuaLineScan& scan, ETerminator terminator, uint64_t from, uint64_t limit)
{
	const TerminatorBytes& t = kTerminators[terminator];
	const uint8_t* base = scan.data - scan.start;
	const uint8_t* at = base + from + t.offset;
	const uint8_t* const end = base + limit + t.offset;
	while (at < end) {
		const auto* found = static_cast<const uint8_t*>(memchr(at, t.anchor, size_t(end - at)));
		if (!found)
			return kNone;
		if (!t.other || found[t.offset ? -1 : 1] == uint8_t(t.other))
			return uint64_t(found - base) - t.offset;
		at = found + 1;
	}
	return kNone;
}

// The first occurrence of the terminator starting in [pos, limit), from
// what is known. A search goes on past limit to the end of the readable
// bytes, so the next lines' calls find their answer known.
static uint64_t Find(LuaLineScan& scan, ETerminator terminator, uint64_t pos, uint64_t limit)
{
	LuaLineScan::Search& s = scan.searches[terminator];
	if (s.from == kNone || s.from > pos || (s.hit != kNone && s.hit < pos) || (s.hit == kNone && s.scannedTo < pos))
		s = {pos, pos, kNone};
	if (s.hit == kNone && s.scannedTo < limit) {
		const uint64_t horizon = scan.end - (kTerminators[terminator].other ? 1 : 0); // >= limit
		s.hit = ScanFor(scan, terminator, s.scannedTo, horizon);
		s.scannedTo = s.hit != kNone ? s.hit : horizon;
	}
	return s.hit < limit ? s.hit : kNone;
}

// The block's size. A file block answers with a system call, so while the
// buffered bytes hold a whole window from pos the size seen when they were
// read stands.
static uint64_t BlockSize(MOR::IBlock* block, const LuaLineScan* scan, uint64_t pos)
{
	if (scan && scan->data == scan->buffer && pos >= scan->start && pos + kLineWindow <= scan->end)
		return scan->blockSize;
	return block->GetSize();
}

// Learns the LF-only range around pos from what the searches know: false
// when pos is not in one.
static bool LearnLfRange(LuaLineScan& scan, uint64_t pos)
{
	if (scan.data != scan.buffer || pos < scan.start || pos >= scan.end || scan.end - pos < kLineWindow)
		return false;
	const LuaLineScan::Search& cr = scan.searches[Cr];
	if (cr.from == kNone || cr.from > pos)
		return false;
	const uint64_t crFreeTo = std::min(cr.hit != kNone ? cr.hit : cr.scannedTo, scan.end); // no CR before it
	if (crFreeTo < pos || crFreeTo - pos < kLineWindow)
		return false;
	scan.lfFrom = std::max(cr.from, scan.start);
	scan.lfTo = crFreeTo - kLineWindow;
	return true;
}

// The first LF in [at, end), or end. 128 bytes a step, with no branch on
// where in them the LF lies: most lines end in the first step, and a line
// length that varies from line to line would mislead a branch per 16 bytes.
static inline const uint8_t* FindLf(const uint8_t* at, const uint8_t* end)
{
#if defined(__SSE2__)
	const __m128i lf = _mm_set1_epi8('\n');
	auto hits16 = [&](const uint8_t* p) {
		return uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), lf))));
	};
	auto hits = [&](const uint8_t* p) { // one bit per byte of 64
		return hits16(p) | hits16(p + 16) << 16 | hits16(p + 32) << 32 | hits16(p + 48) << 48;
	};
	for (; end - at >= 128; at += 128) {
		const uint64_t low = hits(at), high = hits(at + 64);
		if (low | high) {
			const uint64_t inHigh = low == 0; // selected by arithmetic, not a branch
			return at + 64 * inHigh + __builtin_ctzll(low | (high & (0 - inHigh)));
		}
	}
#endif
	const auto* found = static_cast<const uint8_t*>(memchr(at, '\n', size_t(end - at)));
	return found ? found : end;
}

// The common case, in a few steps: the line starts in the LF-only range and
// an LF ends it inside its window. Either pushes the line and moves past its
// LF, or returns false having changed nothing the full reading below
// depends on: the block is unchanged, so its window stands. The LF search's
// record is left as it was while the search finds an LF (what it says of
// the bytes still holds, and the full reading renews a record behind its
// position), and is set when the search found none, which the full reading
// then need not look for again.
[[gnu::always_inline]] static inline bool ReadLfLine(lua_State* L, LuaFile* file, LuaLineScan& scan)
{
	const uint64_t pos = file->position;
	if ((pos < scan.lfFrom || pos > scan.lfTo) && !LearnLfRange(scan, pos))
		return false;
	if (!scan.alwaysBuffered && file->block->GetPtr() != scan.blockMemory)
		return false;
	const uint8_t* at = scan.data + (pos - scan.start);
	const uint64_t length = uint64_t(FindLf(at, at + kLineWindow) - at);
	if (length >= kLineWindow) [[unlikely]] {
		scan.searches[Lf] = {pos, pos + length, kNone};
		return false;
	}
	const uint64_t lf = pos + length;
	LuaPushLString(L, reinterpret_cast<const char*>(at), size_t(length));
	file->position = lf + 1;
	return true;
}

// Any line: the buffered reading's window by window, and a line in memory.
[[gnu::noinline]] static bool ReadAnyLine(lua_State* L, LuaFile* file)
{
	MOR::IBlock* block = file->block;
	if (file->position >= BlockSize(block, file->scan, file->position))
		return false;
	if (!file->scan) {
		file->scan = new LuaLineScan();
		file->scan->alwaysBuffered = block->PtrAlwaysNull();
	}
	LuaLineScan& scan = *file->scan;
	luaL_Buffer line;
	bool spans = false; // the line began in an earlier window
	for (;;) {
		const uint64_t pos = file->position;
		const uint64_t size = BlockSize(block, &scan, pos);
		const uint64_t window = std::min(kLineWindow, size - pos);
		if (FillWindow(block, scan, size, pos, window)) {
			if (spans)
				luaL_pushresult(&line);
			return spans;
		}
		const uint64_t windowEnd = pos + window;
		const uint64_t pairLimit = window > 0 ? windowEnd - 1 : pos;
		// Without a CR in the window only an LF can end the line.
		const uint64_t cr = Find(scan, Cr, pos, windowEnd);
		uint64_t at = cr == kNone ? kNone : Find(scan, CrLf, pos, pairLimit);
		uint64_t length = 2;
		if (at == kNone && cr != kNone)
			at = Find(scan, LfCr, pos, pairLimit);
		if (at == kNone) {
			length = 1;
			at = Find(scan, Lf, pos, windowEnd);
			if (at == kNone)
				at = cr;
		}
		const char* bytes = reinterpret_cast<const char*>(scan.data + (pos - scan.start));
		const bool last = at != kNone || window < kLineWindow || windowEnd == size;
		const uint64_t taken = at != kNone ? at - pos : window;
		if (!spans && last) {
			lua_pushlstring(L, bytes, size_t(taken));
		} else {
			if (!spans)
				luaL_buffinit(L, &line);
			spans = true;
			luaL_addlstring(&line, bytes, size_t(taken));
		}
		file->position = at != kNone ? at + length : windowEnd;
		if (last) {
			if (spans)
				luaL_pushresult(&line);
			return true;
		}
	}
}

// The common case inline, anything else out of line: the common case keeps
// few values across its steps. The line iterator takes it in its own body.
[[gnu::always_inline]] static inline bool ReadLine(lua_State* L, LuaFile* file)
{
	if (file->scan && ReadLfLine(L, file, *file->scan))
		return true;
	return ReadAnyLine(L, file);
}

bool LuaReadLine(lua_State* L, LuaFile* file) { return ReadLine(L, file); }

// --- Handles -------------------------------------------------------------------------

void CloseLuaFile(LuaFile* file)
{
	if (MOR::IBlock* block = file->block) {
		file->block = nullptr;
		block->Release();
	}
	delete file->scan;
	file->scan = nullptr;
}

static LuaFile* NewHandle(lua_State* L)
{
	auto* file = static_cast<LuaFile*>(lua_newuserdata(L, sizeof(LuaFile)));
	*file = {nullptr, 0, nullptr};
	luaL_setmetatable(L, FileMetatable);
	return file;
}

const char* OpenLuaFile(lua_State* L, const char* path, const char* mode)
{
	LuaFile* file = NewHandle(L);
	const uint32_t flags = FS::ParseOpenMode(mode);
	MOR::RCPtr<MOR::IBlock> block;
	const char* error = FS::OpenFile(block, path, flags);
	if (!error && !block)
		error = "";
	if (error) {
		if (!*error)
			return FS::kFileNotFound;
		if (FS::IsError(error, FS::kFileNotFound) && (flags & FS::ofCreate))
			return FS::kPathNotFound; // creating: it is the folder that is missing
		return error;
	}
	file->block = block.get();
	file->block->AddRef();
	file->position = strchr(mode, 'a') ? file->block->GetSize() : 0;
	return nullptr;
}

// The handle at index: "bad file" for anything else, "attempt to use a
// closed file" for a closed one.
static LuaFile* CheckOpenFile(lua_State* L, int index)
{
	auto* file = static_cast<LuaFile*>(LuaTestFile(L, index));
	if (!file)
		luaL_argerror(L, index, ErrBadFile);
	if (!file->block)
		luaL_error(L, "%s", ErrClosedFile);
	return file;
}

// The default file under key in the metatable (upvalue 1), which must be set
// and open.
static LuaFile* DefaultFile(lua_State* L, const char* key)
{
	lua_getfield(L, lua_upvalueindex(1), key);
	auto* file = static_cast<LuaFile*>(LuaTestFile(L, -1));
	lua_pop(L, 1);
	if (!file)
		luaL_argerror(L, 1, ErrBadFile);
	if (!file->block)
		luaL_error(L, "%s", ErrClosedFile);
	return file;
}

static int PushFailure(lua_State* L, const char* error)
{
	lua_pushnil(L);
	lua_pushstring(L, error);
	return 2;
}

// --- Reading ----------------------------------------------------------------------------

// "" when a byte remains, else false.
static bool TestEnd(lua_State* L, LuaFile* file)
{
	if (file->position >= file->block->GetSize())
		return false;
	lua_pushliteral(L, "");
	return true;
}

// Up to n bytes; false, pushing nothing, when none could be read. "*a"
// reads with n = all and counts "" at the end as read. Each reader pushes
// its value only when it succeeds.
static bool ReadBytes(lua_State* L, LuaFile* file, uint64_t n, bool all)
{
	const uint64_t size = file->block->GetSize();
	const uint64_t left = file->position < size ? size - file->position : 0;
	n = std::min(n, left);
	if (const void* memory = file->block->GetPtr(); memory && n > 0) {
		lua_pushlstring(L, static_cast<const char*>(memory) + file->position, size_t(n));
		file->position += n;
		return true;
	}
	// Straight into a new string, unless it is a short one.
	char shortText[kLuaMaxShortString];
	char* to = LuaPushStringBuffer(L, size_t(n));
	if (!to)
		to = shortText;
	uint64_t done = 0;
	while (done < n) {
		const uint64_t chunk = std::min(n - done, kReadChunk);
		if (file->block->Read(file->position, to + done, chunk))
			break;
		file->position += chunk;
		done += chunk;
	}
	if (to != shortText) {
		if (done == n)
			return true;
		lua_pushlstring(L, to, size_t(done)); // the bytes that could be read
		lua_remove(L, -2);
	} else {
		lua_pushlstring(L, shortText, size_t(done));
	}
	if (done > 0 || all)
		return true;
	lua_pop(L, 1);
	return false;
}

// A decimal integer as atol reads one, from at most 128 bytes at the
// position; the position moves past what the parse took.
static bool ReadNumber(lua_State* L, LuaFile* file)
{
	const uint64_t size = file->block->GetSize();
	if (file->position >= size)
		return false;
	char text[129];
	const uint64_t n = std::min<uint64_t>(128, size - file->position);
	if (file->block->Read(file->position, text, n))
		return false;
	text[n] = 0;
	char* end;
	const long long value = strtoll(text, &end, 10);
	file->position += uint64_t(end - text);
	lua_pushinteger(L, value);
	return true;
}

static int ReadFormats(lua_State* L, LuaFile* file, int first)
{
	const int count = lua_gettop(L) - first + 1;
	if (count <= 0) {
		if (!LuaReadLine(L, file))
			lua_pushnil(L);
		return 1;
	}
	luaL_checkstack(L, count + LUA_MINSTACK, "too many arguments");
	bool ok = true;
	int n = first;
	for (; ok && n < first + count; ++n) {
		if (lua_type(L, n) == LUA_TNUMBER) {
			const lua_Integer bytes = lua_tointegerx(L, n, nullptr);
			ok = bytes > 0 ? ReadBytes(L, file, uint64_t(bytes), false) : TestEnd(L, file);
			continue;
		}
		const char* format = lua_type(L, n) == LUA_TSTRING ? lua_tostring(L, n) : nullptr;
		luaL_argcheck(L, format && format[0] == '*', n, "invalid option");
		switch (format[1]) {
		case 'n':
			ok = ReadNumber(L, file);
			break;
		case 'l':
			ok = LuaReadLine(L, file);
			break;
		case 'a':
			ok = ReadBytes(L, file, kNone, true);
			break;
		case 'w':
			return luaL_error(L, "obsolete option `*w' to `read'");
		default:
			return luaL_argerror(L, n, "invalid format");
		}
	}
	if (!ok)
		lua_pushnil(L);
	return n - first;
}

// --- Writing ------------------------------------------------------------------------------

static const char* WriteBytes(LuaFile* file, const void* data, size_t length)
{
	MOR::IBlock* block = file->block;
	if (length > UINT64_MAX - file->position)
		return MOR::kBlockError;
	const uint64_t end = file->position + length;
	if (end > block->GetSize()) {
		if (const char* error = block->SetSize(end))
			return error;
	}
	if (length > 0) {
		if (const char* error = block->Write(file->position, data, length))
			return error;
	}
	file->position = end;
	if (file->scan)
		file->scan->Forget();
	return nullptr;
}

static int WriteValues(lua_State* L, LuaFile* file, int first)
{
	const int top = lua_gettop(L);
	for (int i = first; i <= top; ++i) {
		const char* error;
		if (lua_type(L, i) == LUA_TNUMBER) {
			lua_Integer value;
			LuaToIntegerIfNumber(L, i, value);
			char text[24];
			const int n = snprintf(text, sizeof text, "%" PRId64, int64_t(value));
			error = WriteBytes(file, text, size_t(n));
		} else if (lua_type(L, i) == LUA_TTABLE) {
			luaL_Buffer b;
			luaL_buffinit(L, &b);
			for (lua_Integer k = 1, n = lua_Integer(lua_rawlen(L, i)); k <= n; ++k) {
				const int type = lua_rawgeti(L, i, k);
				if (type == LUA_TSTRING || type == LUA_TNUMBER)
					luaL_addvalue(&b);
				else
					lua_pop(L, 1);
			}
			luaL_pushresult(&b);
			size_t length;
			const char* text = lua_tolstring(L, -1, &length);
			error = WriteBytes(file, text, length);
			lua_pop(L, 1);
		} else {
			size_t length;
			const char* text = luaL_checklstring(L, i, &length);
			error = WriteBytes(file, text, length);
		}
		if (error)
			return PushFailure(L, error);
	}
	lua_pushboolean(L, 1);
	return 1;
}

// --- The io table ---------------------------------------------------------------------------

// io.input(x) and io.output(x): sets the default from a path or a handle,
// then returns the default in force.
static int SetDefaultFile(lua_State* L, const char* key, const char* mode)
{
	if (!lua_isnoneornil(L, 1)) {
		if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
			const char* path = lua_tostring(L, 1);
			if (const char* error = OpenLuaFile(L, path, mode))
				return luaL_argerror(L, 1, lua_pushfstring(L, "%s: %s", path, error));
		} else {
			CheckOpenFile(L, 1);
			lua_pushvalue(L, 1);
		}
		lua_setfield(L, lua_upvalueindex(1), key);
	}
	lua_getfield(L, lua_upvalueindex(1), key);
	return 1;
}

static int io_input(lua_State* L) { return SetDefaultFile(L, "_input", "r"); }
static int io_output(lua_State* L) { return SetDefaultFile(L, "_output", "w"); }

// The iterator: upvalues metatable, handle, close-at-end flag.
static int io_readline(lua_State* L)
{
	auto* file = static_cast<LuaFile*>(LuaUpvalueUserData(L, 2));
	if (!file || !file->block)
		return luaL_error(L, "file is already closed");
	if (ReadLine(L, file))
		return 1;
	if (lua_toboolean(L, lua_upvalueindex(3)))
		CloseLuaFile(file);
	return 0;
}

// Pushes a line iterator over the handle at index.
static int PushLineIterator(lua_State* L, int index, bool closeAtEnd)
{
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_pushvalue(L, index);
	lua_pushboolean(L, closeAtEnd);
	lua_pushcclosure(L, io_readline, 3);
	return 1;
}

static int io_lines(lua_State* L)
{
	if (lua_isnoneornil(L, 1)) {
		DefaultFile(L, "_input");
		lua_getfield(L, lua_upvalueindex(1), "_input");
		return PushLineIterator(L, lua_gettop(L), false);
	}
	const char* path = luaL_checkstring(L, 1);
	if (const char* error = OpenLuaFile(L, path, "r"))
		return luaL_argerror(L, 1, error);
	return PushLineIterator(L, lua_gettop(L), true);
}

static int io_close(lua_State* L)
{
	if (lua_isnone(L, 1))
		CloseLuaFile(DefaultFile(L, "_output"));
	else
		CloseLuaFile(CheckOpenFile(L, 1));
	lua_pushboolean(L, 1);
	return 1;
}

static int io_flush(lua_State* L)
{
	if (const char* error = FS::FlushMounts(nullptr))
		return PushFailure(L, error);
	lua_pushboolean(L, 1);
	return 1;
}

static int io_open(lua_State* L)
{
	const char* path = luaL_checkstring(L, 1);
	const char* mode = luaL_optstring(L, 2, "r");
	if (const char* error = OpenLuaFile(L, path, mode))
		return PushFailure(L, error);
	return 1;
}

static int io_popen(lua_State* L) { return luaL_error(L, "`popen' not supported"); }
static int io_tmpfile(lua_State* L) { return luaL_error(L, "`tmpfile' not supported"); }

static int io_read(lua_State* L) { return ReadFormats(L, DefaultFile(L, "_input"), 1); }
static int io_write(lua_State* L) { return WriteValues(L, DefaultFile(L, "_output"), 1); }

// A name in the folder (an operating-system path) that no file has, made as
// an empty file; "" when that fails.
static int io_gettmpfilename(lua_State* L)
{
	const char* folder = luaL_optstring(L, 1, ".");
	const char* prefix = luaL_optstring(L, 2, "vex");
	std::string name;
	if (platform::CreateUniqueFile(folder, prefix, &name) != platform::FsError::None)
		name.clear();
	lua_pushlstring(L, name.data(), name.size());
	return 1;
}

static int io_type(lua_State* L)
{
	const auto* file = static_cast<const LuaFile*>(LuaTestFile(L, 1));
	if (!file)
		lua_pushnil(L);
	else if (file->block)
		lua_pushliteral(L, "file");
	else
		lua_pushliteral(L, "closed file");
	return 1;
}

static std::string Text(const LuaText& text) { return std::string(text.text, text.length); }

static int io_listfiles(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 3, 1);
	LuaText folderArg, maskArg{"*", 1}, modeArg{"recursive", 9};
	status.ok = count >= 1 && LuaReadArgsAt<1>(status, count, L, folderArg, maskArg, modeArg);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::io_listfiles", status);
		lua_pushnil(L);
		return 1;
	}
	std::string folder = Text(folderArg);
	// The empty folder stays empty: the mounts resolve it (to a folder mounted
	// at the empty path, or the working folder), while "/" is the root.
	if (!folder.empty() && folder.back() != '/')
		folder += '/';
	const std::string mask = Text(maskArg), mode = Text(modeArg);
	std::vector<std::string> entries;
	if (mode == "recursive") {
		if (FS::ListFiles(&entries, folder.c_str(), mask.c_str(), true))
			entries.clear(); // a listing that failed lists nothing
	} else {
		std::vector<std::string> names;
		std::vector<uint32_t> attributes;
		FS::ListFolder(&names, folder.c_str(), &attributes);
		const bool foldersOnly = mode == "folders";
		for (size_t i = 0; i < names.size(); ++i) {
			if ((!foldersOnly || (attributes[i] & FS::faDirectory)) &&
				MOR::MatchWildcard(mask.c_str(), names[i].c_str() + folder.size()))
				entries.push_back(std::move(names[i]));
		}
	}
	lua_createtable(L, int(entries.size()), 0);
	for (size_t i = 0; i < entries.size(); ++i) {
		lua_pushlstring(L, entries[i].data(), entries[i].size());
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

static int io_exists(lua_State* L)
{
	size_t length;
	const char* path = luaL_checklstring(L, 1, &length);
	bool exists = false;
	if (length > 0 && FS::FileExists(path, &exists))
		exists = false;
	lua_pushboolean(L, exists);
	return 1;
}

static int io_createpath(lua_State* L)
{
	if (const char* error = FS::CreatePath(luaL_checkstring(L, 1)))
		return PushFailure(L, error);
	lua_pushboolean(L, 1);
	return 1;
}

static int io_getmetadata(lua_State* L)
{
	LuaText pathArg, keyArg;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, pathArg, keyArg);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::io_getmetadata", status);
		lua_pushnil(L);
		return 1;
	}
	const std::string path = Text(pathArg), key = Text(keyArg);
	const char* error;
	if (key == "os_path") {
		std::string native;
		if ((error = FS::GetFullPath(path.c_str(), &native)))
			return PushFailure(L, error);
		lua_pushlstring(L, native.data(), native.size());
	} else if (key == "creation_time" || key == "modification_time") {
		uint32_t time = 0;
		error = key[0] == 'c' ? FS::GetCreationTime(path.c_str(), &time)
							  : FS::GetModificationTime(path.c_str(), &time);
		if (error)
			return PushFailure(L, error);
		lua_pushinteger(L, time);
	} else if (key == "isdirectory") {
		uint32_t attributes = 0;
		if ((error = FS::GetAttributes(path.c_str(), &attributes)))
			return PushFailure(L, error);
		lua_pushboolean(L, attributes & FS::faDirectory);
	} else {
		return 0;
	}
	return 1;
}

// The path argument of getsize and getsizeondisk, read without a report.
static bool PathArg(lua_State* L, std::string& out)
{
	LuaText path;
	if (lua_gettop(L) < 1 || LuaReadArg(L, 1, path))
		return false;
	out = Text(path);
	return true;
}

static int io_getsize(lua_State* L)
{
	std::string path;
	uint64_t size = 0;
	bool raw = false;
	if (PathArg(L, path)) {
		LuaReadArg(L, 2, raw);
		FS::GetFileSize(path.c_str(), &size, raw);
	}
	lua_pushinteger(L, lua_Integer(size));
	return 1;
}

static int io_getsizeondisk(lua_State* L)
{
	std::string path, native;
	if (!PathArg(L, path))
		return 0;
	if (const char* error = FS::GetFullPath(path.c_str(), &native))
		return PushFailure(L, error);
	uint64_t size;
	if (platform::GetAllocatedSize(native.c_str(), &size) != platform::FsError::None)
		return 0;
	lua_pushinteger(L, lua_Integer(size));
	return 1;
}

// --- File methods ---------------------------------------------------------------------------

static int f_flush(lua_State* L)
{
	CheckOpenFile(L, 1);
	return io_flush(L);
}

static int f_read(lua_State* L) { return ReadFormats(L, CheckOpenFile(L, 1), 2); }

static int f_lines(lua_State* L)
{
	CheckOpenFile(L, 1);
	return PushLineIterator(L, 1, false);
}

static int f_seek(lua_State* L)
{
	LuaFile* file = CheckOpenFile(L, 1);
	const char* whence = luaL_optstring(L, 2, "cur");
	const uint64_t offset = uint64_t(lua_tointegerx(L, 3, nullptr));
	if (strcmp(whence, "set") == 0)
		file->position = offset;
	else if (strcmp(whence, "cur") == 0)
		file->position += offset;
	else if (strcmp(whence, "end") == 0)
		file->position = file->block->GetSize() + offset;
	else
		return luaL_argerror(L, 2, lua_pushfstring(L, "invalid option '%s'", whence));
	lua_pushinteger(L, lua_Integer(file->position));
	return 1;
}

static int f_write(lua_State* L) { return WriteValues(L, CheckOpenFile(L, 1), 2); }

static int f_close(lua_State* L)
{
	CloseLuaFile(CheckOpenFile(L, 1));
	lua_pushboolean(L, 1);
	return 1;
}

static int f_gc(lua_State* L)
{
	if (auto* file = static_cast<LuaFile*>(LuaTestFile(L, 1)))
		CloseLuaFile(file);
	return 0;
}

static int f_tostring(lua_State* L)
{
	const auto* file = static_cast<const LuaFile*>(LuaTestFile(L, 1));
	lua_pushstring(L, !file ? "FILE: invalid handle" : file->block ? "FILE: open" : "FILE: closed");
	return 1;
}

// No function to rebuild it with: a saved game never carries an open file.
static int f_persist(lua_State*) { return 0; }

void RegisterEngineOsIo(lua_State* L)
{
	RegisterEngineOs(L);
	static const luaL_Reg methods[] = {
		{"flush", f_flush},       {"read", f_read},         {"lines", f_lines},
		{"seek", f_seek},         {"write", f_write},       {"close", f_close},
		{"__gc", f_gc},           {"__tostring", f_tostring}, {"__persist", f_persist},
		{nullptr, nullptr},
	};
	static const luaL_Reg functions[] = {
		{"input", io_input},
		{"output", io_output},
		{"lines", io_lines},
		{"close", io_close},
		{"flush", io_flush},
		{"open", io_open},
		{"popen", io_popen},
		{"read", io_read},
		{"tmpfile", io_tmpfile},
		{"gettmpfilename", io_gettmpfilename},
		{"type", io_type},
		{"write", io_write},
		{"listfiles", io_listfiles},
		{"exists", io_exists},
		{"createpath", io_createpath},
		{"getmetadata", io_getmetadata},
		{"getsize", io_getsize},
		{"getsizeondisk", io_getsizeondisk},
		{nullptr, nullptr},
	};
	luaL_newmetatable(L, FileMetatable);
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	lua_pushvalue(L, -1);
	luaL_setfuncs(L, methods, 1);
	lua_newtable(L);
	lua_pushvalue(L, -2);
	luaL_setfuncs(L, functions, 1);
	lua_setglobal(L, "io");
	lua_pop(L, 1);
}

} // namespace VEX

#include "VEX/serial/luaPStr.h"

#include "VEX/script/luaArgs.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaCode.h"
#include "lua/luaCore.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace VEX {

int g_LuaPStrMetaRef = LUA_NOREF;

static constexpr int64_t kMaxPStrSize = INT32_MAX;

bool LuaPStr::Realloc(lua_State* L, int32_t n)
{
	if (n == m_nAllocSize)
		return true;
	if ((m_uFlags & pstrfBorrowed) || n < 0)
		return false;
	// The old block's size is the capacity; a capacity of 0 has no block.
	m_pData = static_cast<char*>(LuaReallocCounted(L, m_pData, size_t(m_nAllocSize), size_t(n)));
	m_nAllocSize = n;
	m_nLength = std::min(m_nLength, n);
	return true;
}

bool LuaPStr::Reserve(lua_State* L, size_t n)
{
	if (n <= size_t(m_nAllocSize))
		return true;
	if (m_uFlags & pstrfBorrowed)
		return false;
	if (n > size_t(kMaxPStrSize))
		LuaRaiseOutOfMemory(L); // the length and capacity are 32-bit
	// Doubling keeps appends amortised; when the heap cannot give the doubled
	// block, the exact size may still fit, so only that request may raise.
	const int64_t doubled = std::min<int64_t>(2 * int64_t(m_nAllocSize), kMaxPStrSize);
	if (doubled > int64_t(n)) {
		if (void* block = LuaTryReallocCounted(L, m_pData, size_t(m_nAllocSize), size_t(doubled))) {
			m_pData = static_cast<char*>(block);
			m_nAllocSize = int32_t(doubled);
			return true;
		}
	}
	return Realloc(L, int32_t(n));
}

bool LuaPStr::Append(lua_State* L, const void* data, size_t n)
{
	if (n == 0)
		return true;
	if (n > size_t(kMaxPStrSize) - size_t(m_nLength)) {
		if (m_uFlags & pstrfBorrowed)
			return false;
		LuaRaiseOutOfMemory(L);
	}
	if (!Reserve(L, size_t(m_nLength) + n))
		return false;
	memcpy(m_pData + m_nLength, data, n);
	m_nLength += int32_t(n);
	return true;
}

bool LuaPStr::AppendInt(lua_State* L, int64_t value)
{
	char text[32];
	const int n = (m_uFlags & pstrfForce32) ? snprintf(text, sizeof text, "%d", int32_t(uint32_t(uint64_t(value))))
											: snprintf(text, sizeof text, "%" PRId64, value);
	return Append(L, text, size_t(n));
}

LuaPStr* LuaPStr::Create(lua_State* L, const void* source, int64_t length, int64_t capacity, uint32_t flags)
{
	auto* pstr = static_cast<LuaPStr*>(LuaNewUserData(L, sizeof(LuaPStr), g_LuaPStrMetaRef));
	*pstr = {flags, 0, 0, nullptr};
	if (length < 0)
		length = !source || (flags & pstrfBinary) ? 0 : int64_t(strlen(static_cast<const char*>(source)));
	capacity = std::max(capacity, length);
	if (flags & pstrfBorrowed) {
		if (capacity > kMaxPStrSize)
			LuaRaiseOutOfMemory(L);
		pstr->m_pData = static_cast<char*>(const_cast<void*>(source));
		pstr->m_nAllocSize = int32_t(capacity);
		pstr->m_nLength = int32_t(length);
		return pstr;
	}
	if (capacity > 0)
		pstr->Reserve(L, size_t(capacity));
	if (length > 0)
		pstr->Append(L, source, size_t(length));
	return pstr;
}

bool PStrWriteBuffer::Write(const void* data, size_t n)
{
	const char* bytes = static_cast<const char*>(data);
	while (n > 0) {
		if (m_used == kSize && !Flush())
			return false;
		const size_t part = std::min(n, kSize - m_used);
		memcpy(m_buffer + m_used, bytes, part);
		m_used += part;
		bytes += part;
		n -= part;
	}
	return true;
}

bool PStrWriteBuffer::Flush()
{
	if (m_used == 0)
		return true;
	if (!m_pstr.Append(m_L, m_buffer, m_used))
		return false;
	m_flushed += int64_t(m_used);
	m_used = 0;
	return true;
}

LuaPStr* lua_topstr(lua_State* L, int index) { return static_cast<LuaPStr*>(LuaTestUserData(L, index, g_LuaPStrMetaRef)); }

const char* LuaToStringOrPStr(lua_State* L, int index, size_t* length)
{
	if (lua_type(L, index) == LUA_TSTRING)
		return lua_tolstring(L, index, length);
	const LuaPStr* pstr = lua_topstr(L, index);
	if (!pstr)
		return nullptr;
	if (length)
		*length = size_t(pstr->m_nLength);
	return pstr->m_pData ? pstr->m_pData : "";
}

// --- Script functions ----------------------------------------------------------

// Only the pstr metatable carries it, so the value needs no test. A borrowed
// block stays with its owner.
static int l_pstr_gc(lua_State* L)
{
	auto* pstr = static_cast<LuaPStr*>(lua_touserdata(L, 1));
	if (pstr && !(pstr->m_uFlags & pstrfBorrowed)) {
		pstr->Realloc(L, 0);
		*pstr = {};
	}
	return 0;
}

static int l_IsPStr(lua_State* L)
{
	lua_pushboolean(L, lua_topstr(L, 1) != nullptr);
	return 1;
}

// pstr([s [, capacity [, flags]]]): a new buffer holding the bytes of s (a
// string, or a number's text); any other s gives an empty buffer. Scripts may
// set only the script flags.
static int l_pstr(lua_State* L)
{
	size_t length = 0;
	const char* text = nullptr;
	const int type = lua_type(L, 1);
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		text = lua_tolstring(L, 1, &length);
	// The runtime's integer conversion floors floats and reads numeric
	// texts; the value is then cut to 32 bits.
	const auto low32 = [](lua_Integer v) { return int32_t(uint32_t(uint64_t(v))); };
	const int32_t capacity = low32(lua_tointegerx(L, 2, nullptr));
	const uint32_t flags = uint32_t(low32(lua_tointegerx(L, 3, nullptr))) & kPStrScriptFlags;
	LuaPStr::Create(L, text, int64_t(length), std::max(capacity, 0), flags);
	return 1;
}

void RegisterLuaPStr(lua_State* L)
{
	luaL_newmetatable(L, "LuaPStr");
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	lua_pushcfunction(L, l_pstr_gc);
	lua_setfield(L, -2, "__gc");
	RegisterLuaPStrMethods(L);
	g_LuaPStrMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);

	lua_register(L, "IsPStr", l_IsPStr);
	lua_register(L, "pstr", l_pstr);
	lua_register(L, "GetPStrStats", LuaNoResults);
	RegisterLuaCodeWriter(L);
	RegisterLuaCodeReader(L);

	static const struct {
		const char* name;
		uint32_t value;
	} constants[] = {{"pstrfForce32", pstrfForce32}, {"pstrfLongBrackets", pstrfLongBrackets}, {"pstrfBinary", pstrfBinary}};
	LuaGetGlobalTable(L, "const");
	for (const auto& c : constants) {
		lua_pushinteger(L, c.value);
		lua_setfield(L, -2, c.name);
	}
	lua_pop(L, 1);
}

} // namespace VEX

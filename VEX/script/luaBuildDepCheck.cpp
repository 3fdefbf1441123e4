// The scripts' build-dependency cache functions (module "crBuildDepCheck")
// over the process-wide store of the base library.
#include <string>
#include <string_view>

#include "MOR/core/appRegistry.h"
#include "MOR/net/crBuildDepCheck.h"
#include "VEX/serial/luaPStr.h"

namespace VEX {

namespace {

// The argument count without trailing nils.
int ArgCount(lua_State* L)
{
	int n = lua_gettop(L);
	// Trailing nils count as absent, so KeyValueStoreSet("a", "b", nil) has two arguments and ends
	// at "Bad pstr", exactly like a call without the third.
	while (n > 0 && lua_isnil(L, n))
		--n;
	return n;
}

// Namespace and key: strings or pstr values, never numbers.
bool ReadPath(lua_State* L, int n, std::string_view* space, std::string_view* key)
{
	size_t spaceLength = 0, keyLength = 0;
	// The views handed back point into the script values' own bytes, so they hold only while the
	// arguments stay on the stack.
	const char* spaceText = n >= 1 ? LuaToStringOrPStr(L, 1, &spaceLength) : nullptr;
	const char* keyText = n >= 2 ? LuaToStringOrPStr(L, 2, &keyLength) : nullptr;
	if (!spaceText || !keyText)
		return false;
	*space = {spaceText, spaceLength};
	*key = {keyText, keyLength};
	return true;
}

int l_InitKVStore(lua_State* L)
{
	const int type = lua_type(L, 1);
	// A missing argument or one of another type becomes the empty string, because lua_tostring
	// would give a null pointer for it.
	MOR::InitKVStore(type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 1) : "");
	return 0;
}

int l_DoneKVStore(lua_State*)
{
	MOR::DoneKVStore();
	return 0;
}

int l_KeyValueStoreSet(lua_State* L)
{
	const int n = ArgCount(L);
	MOR::RCPtr<MOR::KVStore> store = MOR::GetKVStore();
	// Without a store the call returns no values, the same as after a set that went through; a
	// returned string means bad arguments.
	if (!store)
		return 0;
	std::string_view space, key;
	if (!ReadPath(L, n, &space, &key)) {
		lua_pushstring(L, "Bad path");
		return 1;
	}
	const char* value = nullptr;
	size_t size = 0;
	if (n >= 3 && (lua_type(L, 3) == LUA_TSTRING || lua_type(L, 3) == LUA_TNUMBER)) {
		// A number is stored as its text: 42 is converted in place to "42" with size 2.
		value = lua_tolstring(L, 3, &size);
	} else if (const LuaPStr* pstr = n >= 3 ? lua_topstr(L, 3) : nullptr) {
		value = pstr->m_pData ? pstr->m_pData : "";
		size = size_t(pstr->m_nLength);
	} else {
		lua_pushstring(L, "Bad pstr");
		return 1;
	}
	MOR::RCPtr<MOR::KVStore::Namespace> ns;
	store->GetNamespace(ns, space, true);
	if (ns)
		ns->Set(key, value, size, true);
	return 0;
}

int l_KeyValueStoreGet(lua_State* L)
{
	const int n = ArgCount(L);
	MOR::RCPtr<MOR::KVStore> store = MOR::GetKVStore();
	if (!store)
		return 0;
	std::string_view space, key;
	if (!ReadPath(L, n, &space, &key)) {
		lua_pushstring(L, "Bad path");
		return 1;
	}
	MOR::RCPtr<MOR::KVStore::Namespace> ns;
	store->GetNamespace(ns, space, true);
	std::string value;
	if (!ns || !ns->Get(key, &value)) {
		lua_pushstring(L, "not found");
		return 1;
	}
	// The first result is the error slot: false here, a message in the early returns above.
	// Scripts test it before they use the second result, a new binary pstr holding a copy of the
	// bytes.
	lua_pushboolean(L, false);
	LuaPStr::Create(L, value.data(), int64_t(value.size()), int64_t(value.size()), pstrfBinary);
	return 2;
}

void RegisterBuildDepCheck(lua_State* L)
{
	lua_register(L, "InitKVStore", l_InitKVStore);
	lua_register(L, "DoneKVStore", l_DoneKVStore);
	lua_register(L, "KeyValueStoreSet", l_KeyValueStoreSet);
	lua_register(L, "KeyValueStoreGet", l_KeyValueStoreGet);
}

LuaModuleRegistration s_crBuildDepCheckRegistration("crBuildDepCheck", RegisterBuildDepCheck);

} // namespace

} // namespace VEX

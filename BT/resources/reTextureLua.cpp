// The texture and data-format functions of the scripts: methods of texture
// handles (the metatable "TextureResource", chained to "Resource"), texture
// metadata queries in "ResourceManager" that load nothing, and the data-format
// constants and conversions.
#include <cstdint>

#include "BT/resources/crResourceLua.h"
#include "BT/resources/reTexture.h"
#include "MOR/core/appRegistry.h"
#include "MOR/images/reDataFormat.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace BT {

inline constexpr char kInvalidMetadataResourceType[] = "Invalid metadata resource type!";
inline constexpr char kTextureHandleReference[] = "handle->Reference != nullptr";

namespace {

using ResourceRef = MOR::TResourceReference<>;

// --- Texture handles ----------------------------------------------------------------

// The texture of the only argument, or null after the getters' report.
TTexture* ReadTextureHandle(lua_State* L)
{
	const char* error = nullptr;
	ResourceRef* ref = nullptr;
	MOR::IResource* resource = nullptr;
	// The checks form one chain, so the first failure picks the message and no later step runs on
	// an argument that already failed.
	if (lua_gettop(L) != 1)
		error = VEX::ErrInvalidArgCount;
	else if (!(ref = CheckResourceHandle(L, 1)))
		error = kResourceExpected;
	else if (!(resource = ref->Get()))
		error = kTextureHandleReference;
	// A handle without an object and one that refers to another class of resource end with the
	// same message. The cast is needed because ResourceRef does not name a texture class.
	TTexture* texture = resource ? dynamic_cast<TTexture*>(resource) : nullptr;
	if (!error && !texture)
		error = kTextureHandleReference;
	if (error)
		VEX::LuaReportArgError(L, "VEX::l_TextureResourceGetter", error, 1);
	return error ? nullptr : texture;
}

// Gives the script one integer in either case: a bad handle is reported by ReadTextureHandle and
// then yields 0, so a 0 can also mean a failed call. The callable's result must convert to
// lua_Integer.
template <class Get>
int PushTextureValue(lua_State* L, Get get)
{
	const TTexture* texture = ReadTextureHandle(L);
	lua_pushinteger(L, texture ? lua_Integer(get(*texture)) : 0);
	return 1;
}

int l_TextureGetWidth(lua_State* L)
{
	return PushTextureValue(L, [](const TTexture& t) { return t.GetInfo().Width; });
}
int l_TextureGetHeight(lua_State* L)
{
	return PushTextureValue(L, [](const TTexture& t) { return t.GetInfo().Height; });
}
int l_TextureGetNumMips(lua_State* L)
{
	return PushTextureValue(L, [](const TTexture& t) { return t.GetInfo().NumLevels; });
}
// The other getters read the metadata copied at load, which stays fixed. This one asks for the
// count held now, so two calls can differ while the streamer works.
int l_TextureGetResidentMips(lua_State* L)
{
	return PushTextureValue(L, [](const TTexture& t) { return t.GetResidentLevels(); });
}
// The number is the one the "const" table holds under the format's name, and GetDataFormatName
// turns it back into that name.
int l_TextureGetDataFormat(lua_State* L)
{
	return PushTextureValue(L, [](const TTexture& t) { return t.GetInfo().Format; });
}

// Drops the handle's reference when the script state collects it.
int l_TextureHandleGC(lua_State* L)
{
	// Only the first argument matters here; extra ones are accepted, unlike in the getters.
	ResourceRef* ref = lua_gettop(L) >= 1 ? CheckResourceHandle(L, 1) : nullptr;
	if (!ref) {
		VEX::LuaReportArgError(L, "VEX::l_method", lua_gettop(L) < 1 ? VEX::ErrInvalidArgCount : kResourceExpected, 1);
		return 0;
	}
	ref->Release();
	return 0;
}

// --- Metadata queries -----------------------------------------------------------------

// Pushes the chosen fields of the id's texture metadata; nothing for an id
// without an entry or metadata.
template <size_t N>
int PushMetadataSizes(lua_State* L, const int16_t TTextureInfo::*const (&fields)[N])
{
	MOR::HResourceID id = 0;
	if (const char* error = ReadResourceIDArgument(L, id)) {
		VEX::LuaReportError(L, error, 1);
		return 0;
	}
	// An id of 0 skips the lookup and ends like an unknown id: no results and no report.
	MOR::ResourceEntry* entry = id ? MOR::GetResourceManager().FindEntry(id) : nullptr;
	if (!entry)
		return 0;
	// Two flags keep two outcomes apart: an entry without metadata returns nothing silently, while
	// metadata of another kind is reported.
	bool hasMetadata = false, isTexture = false;
	TTextureInfo info;
	MOR::GetResourceManager().ReadMetadata(*entry, [&](const MOR::IResourceMetadata* metadata) {
		if (!metadata)
			return;
		hasMetadata = true;
		// Both ids must match before the static_cast, which checks nothing at run time.
		if (metadata->GetTypeId() == MOR::StrID(kTextureResourceType) &&
			metadata->GetPersistID() == TTexture::TMetadata::PersistID) {
			isTexture = true;
			// Copies just the TTextureInfo part, so the fields can be read after the callback has
			// returned and its pointer is no longer used.
			info = static_cast<const TTexture::TMetadata&>(*metadata);
		}
	});
	if (!hasMetadata)
		return 0;
	if (!isTexture) {
		VEX::LuaReportError(L, kInvalidMetadataResourceType, 1);
		return 0;
	}
	// N comes from the array passed in, so pushes and the returned count agree. For a 256 by 128
	// texture, kSizeXY pushes 256, then 128, and returns 2.
	for (const auto field : fields)
		lua_pushinteger(L, info.*field);
	return int(N);
}

// The order of the members in each array is the order in which the script receives the values.
constexpr const int16_t TTextureInfo::*kSizeX[] = {&TTextureInfo::Width};
constexpr const int16_t TTextureInfo::*kSizeY[] = {&TTextureInfo::Height};
constexpr const int16_t TTextureInfo::*kSizeZ[] = {&TTextureInfo::Depth};
constexpr const int16_t TTextureInfo::*kSizeXY[] = {&TTextureInfo::Width, &TTextureInfo::Height};
constexpr const int16_t TTextureInfo::*kSizeXYZ[] = {&TTextureInfo::Width, &TTextureInfo::Height, &TTextureInfo::Depth};

int l_GetMetadataTextureSizeX(lua_State* L) { return PushMetadataSizes(L, kSizeX); }
int l_GetMetadataTextureSizeY(lua_State* L) { return PushMetadataSizes(L, kSizeY); }
int l_GetMetadataTextureSizeZ(lua_State* L) { return PushMetadataSizes(L, kSizeZ); }
int l_GetMetadataTextureSizeXY(lua_State* L) { return PushMetadataSizes(L, kSizeXY); }
int l_GetMetadataTextureSizeXYZ(lua_State* L) { return PushMetadataSizes(L, kSizeXYZ); }

// "__gc" has to be an entry of this table itself: Lua looks metamethods up raw, so one in the
// chained "Resource" metatable would not be found.
constexpr luaL_Reg kTextureMethods[] = {
	{"__gc", l_TextureHandleGC},
	{"GetWidth", l_TextureGetWidth},
	{"GetHeight", l_TextureGetHeight},
	{"GetNumMips", l_TextureGetNumMips},
	{"GetResidentMips", l_TextureGetResidentMips},
	{"GetDataFormat", l_TextureGetDataFormat},
};

constexpr luaL_Reg kTextureMetadataFunctions[] = {
	{"GetMetadataTextureSizeX", l_GetMetadataTextureSizeX},
	{"GetMetadataTextureSizeY", l_GetMetadataTextureSizeY},
	{"GetMetadataTextureSizeZ", l_GetMetadataTextureSizeZ},
	{"GetMetadataTextureSizeXY", l_GetMetadataTextureSizeXY},
	{"GetMetadataTextureSizeXYZ", l_GetMetadataTextureSizeXYZ},
};

// The metatable is its own "__index", so a method name is looked up in it first; a name missing
// there goes on to the metatable set on it below.
void RegisterTextureFunctions(lua_State* L)
{
	luaL_newmetatable(L, kTextureResourceType);
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	for (const luaL_Reg& method : kTextureMethods) {
		lua_pushcfunction(L, method.func);
		lua_setfield(L, -2, method.name);
	}
	// The "Resource" metatable must be registered before this runs. Otherwise luaL_getmetatable
	// pushes nil, and setting nil leaves the texture methods without a chain.
	luaL_getmetatable(L, kResourceMetatable);
	lua_setmetatable(L, -2);
	lua_pop(L, 1);

	VEX::LuaGetGlobalTable(L, "ResourceManager");
	for (const luaL_Reg& function : kTextureMetadataFunctions) {
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_reTextureRegistration("100 reTexture", RegisterTextureFunctions);

// --- Data formats ------------------------------------------------------------------------

// The only argument as a number; false after a report under name.
bool ReadDataFormatArgument(lua_State* L, const char* name, lua_Integer& format)
{
	const char* error = nullptr;
	if (lua_gettop(L) != 1)
		error = VEX::ErrInvalidArgCount;
	else if (!VEX::LuaToIntegerIfNumber(L, 1, format))
		error = VEX::ErrExpectedNumber;
	if (error)
		VEX::LuaReportArgError(L, name, error, 1);
	return !error;
}

// Compares at full lua_Integer width, before the callers narrow to uint32_t. With 64-bit integers,
// 4294967297 would otherwise become 1 and pass for a real format.
bool IsDataFormat(lua_Integer format) { return format >= 0 && format < lua_Integer(MOR::kDataFormatCount); }

int l_GetDataFormatName(lua_State* L)
{
	lua_Integer format = 0;
	// Nil covers both failures, but only a wrong argument is reported; a number outside the format
	// range gives nil quietly.
	if (ReadDataFormatArgument(L, "BT::l_GetDataFormatName", format) && IsDataFormat(format))
		lua_pushstring(L, MOR::GetDataFormatInfo(uint32_t(format)).m_name);
	else
		lua_pushnil(L);
	return 1;
}

// The conversion is a template argument, so both script functions share the argument rules: nil
// after a report for a non-number, and a number outside the format range handed back unchanged,
// without calling Convert.
template <uint32_t (*Convert)(uint32_t)>
int PushConvertedDataFormat(lua_State* L, const char* name)
{
	lua_Integer format = 0;
	if (!ReadDataFormatArgument(L, name, format))
		lua_pushnil(L);
	else
		lua_pushinteger(L, IsDataFormat(format) ? lua_Integer(Convert(uint32_t(format))) : format);
	return 1;
}

int l_GetLinearDataFormat(lua_State* L) { return PushConvertedDataFormat<ToLinearDataFormat>(L, "BT::l_GetLinearDataFormat"); }
int l_GetSRGBDataFormat(lua_State* L) { return PushConvertedDataFormat<ToSRGBDataFormat>(L, "BT::l_GetSRGBDataFormat"); }

void RegisterDataFormatFunctions(lua_State* L)
{
	VEX::LuaGetGlobalTable(L, "const");
	// Every format's table name becomes a constant equal to its index. If two formats shared a
	// name, the later index would replace the earlier one.
	for (uint32_t format = 0; format < MOR::kDataFormatCount; ++format) {
		lua_pushinteger(L, lua_Integer(format));
		lua_setfield(L, -2, MOR::GetDataFormatInfo(format).m_name);
	}
	lua_pop(L, 1);
	lua_register(L, "GetDataFormatName", l_GetDataFormatName);
	lua_register(L, "GetLinearDataFormat", l_GetLinearDataFormat);
	lua_register(L, "GetSRGBDataFormat", l_GetSRGBDataFormat);
}

VEX::LuaModuleRegistration s_reDataFormatRegistration("reDataFormat", RegisterDataFormatFunctions);

} // namespace

} // namespace BT

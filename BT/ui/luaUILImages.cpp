// The image and minimap functions of the scripts' table UIL: image sizes,
// reloads and the atlas's fill, the entry points that images loaded on
// demand leave with nothing to do, and the minimap's markers and edge
// arrows.
#include "BT/ui/luaUIL.h"

#include <algorithm>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"
#include "BT/ui/btUILAtlas.h"
#include "BT/ui/btUILBuilders.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace VEX {

namespace UIL = BT::UIL;

namespace {

int ImageReportNil(lua_State* L, const char* name, const LuaArgsStatus& status)
{
	LuaReportArgs(L, name, status);
	lua_pushnil(L);
	return 1;
}

// The one string (or number) argument of the image functions.
bool ReadImagePath(lua_State* L, const char* name, LuaCStr& path)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, path);
	if (!status.ok)
		ImageReportNil(L, name, status);
	return status.ok;
}

MOR::HResourceID ImagePathID(const char* path)
{
	return *path ? MOR::GetResourceManager().GetResourceID(path, true) : MOR::HResourceID(0);
}

// --- Minimap markers -----------------------------------------------------------------------------

// The fields of one marker's script object.
struct MarkerFields {
	int64_t color = 0, flags = 0, order = 0;
	std::string icon;
};

int64_t MarkerNumber(lua_State* L, int index)
{
	int isNumber = 0;
	const lua_Integer value = lua_tointegerx(L, index, &isNumber);
	return isNumber ? int64_t(value) : 0;
}

// Pushes the script object of a native object from the table at index;
// indexing a value that is not a table raises the script's own error.
void PushScriptObject(lua_State* L, int table, GameObject* object)
{
	lua_pushlightuserdata(L, object);
	lua_gettable(L, table);
}

// Reads the marker's fields from its script object on the top, popping it.
// False when it has no icon (missing, empty, or neither text nor number).
bool ReadMarker(lua_State* L, const char* iconKey, const char* colorKey, const char* flagsKey, const char* orderKey,
				MarkerFields& out)
{
	const int object = lua_gettop(L);
	lua_getfield(L, object, colorKey);
	out.color = MarkerNumber(L, -1);
	lua_getfield(L, object, iconKey);
	const int iconType = lua_type(L, -1);
	size_t length = 0;
	const char* icon = iconType == LUA_TSTRING || iconType == LUA_TNUMBER ? lua_tolstring(L, -1, &length) : nullptr;
	out.icon.assign(icon ? icon : "", icon ? length : 0);
	lua_getfield(L, object, flagsKey);
	out.flags = MarkerNumber(L, -1);
	out.order = 0;
	if (orderKey) {
		lua_getfield(L, object, orderKey);
		out.order = MarkerNumber(L, -1);
	}
	lua_settop(L, object - 1);
	return !out.icon.empty();
}

// Markers drawn over the map keep the alpha byte just below opaque.
uint32_t MarkerColor(int64_t color)
{
	const uint32_t argb = uint32_t(uint64_t(color));
	return (argb & 0x00FFFFFF) | ((argb >> 24) * 254 / 255) << 24;
}

struct PendingMarker {
	GameObject* object = nullptr;
	int64_t color = 0, flags = 0, order = 0;
	std::string icon;
};
// Reused by every call: a call with few ordered markers allocates nothing
// once it has grown.
std::vector<PendingMarker> s_pending;
size_t s_pendingCount = 0;

// Checks the centre argument, once the others were read: a live object of
// an existing class.
void CheckCentre(lua_State* L, GameObject*& centre, LuaArgsStatus& status)
{
	if (!status.ok)
		return;
	const char* error = LuaReadArg(L, 1, centre);
	if (!error && !centre->GetStaticClass())
		error = "Expected luaGameObject";
	if (error) {
		status.ok = false;
		status.message = error;
	}
}

MOR::Point MapSizeOf() { return GetMapGrid().size; }

} // namespace

int l_uilMeasureImage(lua_State* L)
{
	LuaCStr path;
	if (!ReadImagePath(L, "VEX::l_uilMeasureImage", path))
		return 1;
	int32_t width = 0, height = 0;
	if (const MOR::HResourceID id = ImagePathID(path.text))
		if (!UIL::ImageResourceSize(id, width, height))
			width = height = 0;
	lua_pushinteger(L, width);
	lua_pushinteger(L, height);
	return 2;
}

int l_uilRequestImage(lua_State* L)
{
	LuaCStr path;
	return ReadImagePath(L, "VEX::l_uilRequestImage", path) ? 0 : 1;
}

int l_uilUnloadImage(lua_State* L)
{
	LuaCStr path;
	return ReadImagePath(L, "VEX::l_uilUnloadImage", path) ? 0 : 1;
}

int l_uilReloadImage(lua_State* L)
{
	LuaCStr path;
	if (!ReadImagePath(L, "VEX::l_uilReloadImage", path))
		return 1;
	const MOR::HResourceID id = ImagePathID(path.text);
	lua_pushboolean(L, id != 0 && MOR::GetResourceManager().ReloadResource(id, 0));
	return 1;
}

int l_uilIsImageReady(lua_State* L)
{
	LuaCStr path;
	if (!ReadImagePath(L, "VEX::l_uilIsImageReady", path))
		return 1;
	lua_pushboolean(L, 1);
	return 1;
}

int l_uilIsImageUnloaded(lua_State* L)
{
	lua_pushboolean(L, 1);
	return 1;
}

int l_uilGetImageCacheUsage(lua_State* L)
{
	lua_pushinteger(L, UIL::GetImageCacheUsage());
	return 1;
}

// DrawMinimapGameObjects(centre, box, radius, background): the map picture,
// then the icons of the marker objects around the centre, those of order 0
// in enumeration order and then the others by ascending order.
int l_uilDrawMinimapGameObjects(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawMinimapGameObjects";
	LuaArgsStatus status;
	GameObject* centre = nullptr;
	MOR::Box box;
	int32_t radius = 0;
	const char* background = nullptr;
	LuaCheckArgs(status, L, centre, box, radius, background);
	CheckCentre(L, centre, status);
	if (!status.ok)
		return ImageReportNil(L, kName, status);

	s_pendingCount = 0;
	MOR::fat_vector<uint32_t, 4096> found;
	if (MapGridExists()) {
		static const MOR::StrID s_minimapClass("MinimapObject");
		const MOR::Point p = centre->GetVisualPos(centre->GetObjectTime());
		const auto collect = [&](GameObject* object) {
			const CStaticClass* cls = object->GetStaticClass();
			if (cls && cls->IsKindOf({s_minimapClass}))
				found.push_back(ObjectArena::ToOffset(object));
			return esContinue;
		};
		if (radius > 0)
			MapEnumCircle(MOR::Circle{{p.x, p.y, MOR::nInvalidZ}, radius}, collect, 0, ~0u);
		else if (MapCell* cell = MapGetCell(p))
			cell->Enum(
				[&](GameObject* object) {
					return object->GetVisualPos(object->GetObjectTime()) == p ? collect(object) : esContinue;
				},
				efAlive, ~0u);
	}
	const MOR::Point mapSize = MapSizeOf();
	UIL::AppendMinimapObject(centre, nullptr, box, radius, radius, background, 0xFFFFFFFF, 1, mapSize);

	lua_getglobal(L, "__cobjectToCObject");
	const int table = lua_gettop(L);
	MarkerFields fields;
	for (uint32_t offset : found) {
		GameObject* object = ObjectArena::FromOffset<GameObject>(offset);
		if (!object->IsAlive())
			continue;
		PushScriptObject(L, table, object);
		if (!ReadMarker(L, "minimap_icon", "minimap_icon_color", "minimap_icon_flags", "minimap_icon_zorder", fields))
			continue;
		if (fields.order == 0) {
			UIL::AppendMinimapObject(centre, object, box, radius, radius, fields.icon.c_str(), MarkerColor(fields.color),
									 int32_t(fields.flags), mapSize);
			continue;
		}
		if (s_pendingCount == s_pending.size())
			s_pending.emplace_back();
		PendingMarker& entry = s_pending[s_pendingCount++];
		entry.object = object;
		entry.color = fields.color;
		entry.flags = fields.flags;
		entry.order = fields.order;
		entry.icon = fields.icon;
	}
	lua_settop(L, table - 1);
	std::sort(s_pending.begin(), s_pending.begin() + ptrdiff_t(s_pendingCount),
			  [](const PendingMarker& a, const PendingMarker& b) { return a.order < b.order; });
	for (size_t i = 0; i < s_pendingCount; ++i) {
		const PendingMarker& entry = s_pending[i];
		UIL::AppendMinimapObject(centre, entry.object, box, radius, radius, entry.icon.c_str(), MarkerColor(entry.color),
								 int32_t(entry.flags), mapSize);
	}
	return 0;
}

// DrawMinimapArrows(centre, box, radius, edge, objects): an arrow at the map's
// edge for each listed object with an arrow icon; the walk shows it only
// while the object lies beyond the radius.
int l_uilDrawMinimapArrows(lua_State* L)
{
	constexpr const char* kName = "VEX::l_uilDrawMinimapArrows";
	LuaArgsStatus status;
	GameObject* centre = nullptr;
	MOR::Box box;
	int32_t radius = 0, edge = 0;
	std::vector<GameObject*> objects;
	LuaCheckArgs(status, L, centre, box, radius, edge, objects);
	CheckCentre(L, centre, status);
	if (!status.ok)
		return ImageReportNil(L, kName, status);

	const MOR::Point mapSize = MapSizeOf();
	lua_getglobal(L, "__cobjectToCObject");
	const int table = lua_gettop(L);
	MarkerFields fields;
	for (GameObject* object : objects) {
		PushScriptObject(L, table, object);
		if (ReadMarker(L, "minimap_arrow_icon", "minimap_arrow_icon_color", "minimap_arrow_icon_flags", nullptr, fields))
			UIL::AppendMinimapObject(centre, object, box, radius, edge, fields.icon.c_str(),
									 uint32_t(uint64_t(fields.color)), int32_t(fields.flags) | 2, mapSize);
	}
	lua_settop(L, table - 1);
	return 0;
}

} // namespace VEX

// A loaded entity's definition file as a nested script table, for tools: the
// file is parsed anew on every call, and only its path comes from the loaded
// entity. Also the resources the render data of entities uses.
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityPersist.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace VEX {

namespace {

// Turns parsed definition data into nested Lua tables by one stack rule: a Set helper expects the
// receiving table on top of the stack and leaves it there, while a Push helper leaves one new
// table on top that its caller must store. Control runs from the exported function through states,
// meshes and animation masks, each nested table being stored in its parent before the next one
// starts. Points and boxes come out as whole thousandths, radii and angles as unrounded numbers ×
// 1000. The resource export shares none of these helpers and fills one flat table from an
// enumeration callback.
constexpr char kGetEntityAsLuaTableName[] = "VEX::l_GetEntityAsLuaTable";
constexpr char kGetEntityResourcesName[] = "VEX::l_GetEntityResources";
constexpr char kEntityNotFound[] = "Entity not found.";
// This is 2 to the power 31, which a float holds exactly, so the equality test on an attach's z is
// reliable. An attach at (0, 0, this value) gets no "spot_pos".
constexpr float kAttachNoZ = 2147483648.0f;

using Def = EntityPersist;

// A float × 1000 truncated toward zero; outside the 32-bit range (or NaN)
// the lowest value, as the conversion of the coordinates gives it.
int32_t TruncatedCoordinate(float v)
{
	// The range is checked in double because 2147483647 has no exact float. A coordinate of
	// 3000000.0 arrives here as 3e9 and gives INT32_MIN.
	const double scaled = std::trunc(double(v));
	// The test is written as a negated "inside" so that NaN, which fails both comparisons, also
	// takes this branch; the cast below would be undefined for it.
	if (!(scaled >= -2147483648.0 && scaled <= 2147483647.0))
		return INT32_MIN;
	return int32_t(scaled);
}

int32_t ScaledCoordinate(float v) { return TruncatedCoordinate(v * 1000.0f); }

MOR::Point ScaledPoint(const Def::Point& p)
{
	return {ScaledCoordinate(p.x), ScaledCoordinate(p.y), ScaledCoordinate(p.z)};
}

// The rotation axis of an attach: each component × 1000 + 0.1, truncated.
MOR::Point AxisPoint(float x, float y, float z)
{
	// The 0.1 lifts products that land just under a whole number. It also moves negative values
	// toward zero: 1.0 gives 1000.1 and then 1000, but -1.0 gives -999.9 and then -999, so this is
	// not interchangeable with ScaledPoint.
	auto axis = [](float v) { return TruncatedCoordinate(v * 1000.0f + 0.1f); };
	return {axis(x), axis(y), axis(z)};
}

void SetString(lua_State* L, const char* key, const std::string& value)
{
	// The explicit length keeps zero bytes inside the value. Once the value is pushed, the
	// receiving table sits at -2, which is why the helpers all store there.
	lua_pushlstring(L, value.data(), value.size());
	lua_setfield(L, -2, key);
}
// An empty value leaves the key out, so the script reads nil; SetString would store an empty
// string instead.
void SetStringIfAny(lua_State* L, const char* key, const std::string& value)
{
	if (!value.empty())
		SetString(L, key, value);
}
void SetInteger(lua_State* L, const char* key, lua_Integer value)
{
	lua_pushinteger(L, value);
	lua_setfield(L, -2, key);
}
void SetScaledFloat(lua_State* L, const char* key, float value)
{
	// No truncation here, unlike the points: 1.2345 becomes about 1234.5, where a coordinate would
	// become 1234.
	lua_pushnumber(L, lua_Number(value * 1000.0f));
	lua_setfield(L, -2, key);
}
void SetPoint(lua_State* L, const char* key, const Def::Point& p)
{
	LuaPushPoint(L, ScaledPoint(p));
	lua_setfield(L, -2, key);
}
void SetBox(lua_State* L, const char* key, const Def::Point& min, const Def::Point& max)
{
	LuaPushBox(L, MOR::Box{ScaledPoint(min), ScaledPoint(max)});
	lua_setfield(L, -2, key);
}

// The file part after the last slash (else the last backslash) and the folder
// before it.
void SetSplitPath(lua_State* L, const std::string& path, const char* fileKey, const char* dirKey)
{
	// A forward slash wins even if a backslash follows it: "a/b\c" splits into the file "b\c" and
	// the folder "a". Without either, the whole path is the file and the folder key is absent.
	size_t at = path.rfind('/');
	if (at == std::string::npos)
		at = path.rfind('\\');
	const std::string file = at == std::string::npos ? path : path.substr(at + 1);
	const std::string dir = at == std::string::npos ? std::string() : path.substr(0, at);
	SetStringIfAny(L, fileKey, file);
	SetStringIfAny(L, dirKey, dir);
}

// "surfaces" and "surf_hashes" into the table on top, when there are surfaces.
void SetSurfaces(lua_State* L, const std::vector<Def::SurfaceDef>& surfaces, const Def::MeshDef* mesh)
{
	if (surfaces.empty())
		return;
	lua_newtable(L);
	for (size_t i = 0; i < surfaces.size(); ++i) {
		const Def::SurfaceDef& s = surfaces[i];
		// The range test must come first, since the type indexes the name array.
		const bool typed = s.m_type >= 0 && s.m_type < kSurfaceTypeCount && !SurfaceTypeNames[size_t(s.m_type)].IsEmpty();
		// A skipped surface still uses up its index, so "surfaces" can have holes and scripts
		// should not rely on its length. With the second of three skipped, the keys are 1 and 3.
		if (!typed && s.m_name.empty() && s.m_points.empty())
			continue;
		lua_newtable(L);
		if (typed) {
			lua_pushstring(L, SurfaceTypeNames[size_t(s.m_type)].Text());
			lua_setfield(L, -2, "type");
		}
		// Written even when the type is out of range or has no name, so an entry without "type"
		// still shows its number.
		SetInteger(L, "type_id", s.m_type);
		SetStringIfAny(L, "name", s.m_name);
		if (!s.m_points.empty()) {
			lua_createtable(L, int(s.m_points.size()), 0);
			for (size_t p = 0; p < s.m_points.size(); ++p) {
				LuaPushPoint(L, ScaledPoint(s.m_points[p]));
				lua_rawseti(L, -2, lua_Integer(p + 1));
			}
			lua_setfield(L, -2, "points");
		}
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	lua_setfield(L, -2, "surfaces");

	SurfaceHashes hashes{};
	// The hashes are computed from the full list, including surfaces skipped above. A hash of 0 is
	// then left out, and "surf_hashes" may end up an empty table.
	CalcSurfaceHashes(surfaces, hashes, mesh);
	lua_newtable(L);
	for (int32_t type = 0; type < kHashedSurfaceTypes; ++type) {
		if (hashes[size_t(type)] == 0)
			continue;
		lua_pushinteger(L, lua_Integer(hashes[size_t(type)]));
		lua_setfield(L, -2, SurfaceTypeNames[size_t(type)].IsEmpty() ? "" : SurfaceTypeNames[size_t(type)].Text());
	}
	lua_setfield(L, -2, "surf_hashes");
}

void PushStateTable(lua_State* L, Def& def, const Def::StateDef& state, bool isDefault)
{
	lua_newtable(L);
	if (isDefault) {
		lua_pushboolean(L, 1);
		lua_setfield(L, -2, "default");
	}
	SetStringIfAny(L, "src", state.m_src);
	// A state that refers to a mesh shows only the reference; its own surfaces are not listed.
	if (!state.m_meshRef.empty())
		SetString(L, "mesh_ref", state.m_meshRef);
	else
		SetSurfaces(L, state.m_surfaces, def.FindMeshDef(state.m_meshRef));
	// The sphere, box and moments depend on this condition too, although they are stored beside
	// "anim" and not inside it. A state with a file but a duration of 0 shows none of them.
	if (!state.m_animFile.empty() && state.m_duration > 0) {
		lua_newtable(L);
		SetSplitPath(L, state.m_animFile, "file", "file_dir");
		SetStringIfAny(L, "compensate", state.m_compensate);
		SetInteger(L, "duration", state.m_duration);
		// 0 is a real moment and is shown; only a negative value means there is none.
		if (state.m_actionMoment >= 0)
			SetInteger(L, "action_moment", state.m_actionMoment);
		if (state.m_looping)
			SetInteger(L, "looping", 1);
		lua_setfield(L, -2, "anim");

		lua_newtable(L);
		SetPoint(L, "center", state.m_bsphereCenter);
		SetScaledFloat(L, "radius", state.m_bsphereRadius);
		lua_setfield(L, -2, "bsphere");
		SetBox(L, "box", state.m_boxMin, state.m_boxMax);
		if (!state.m_moments.empty()) {
			lua_createtable(L, int(state.m_moments.size()), 0);
			for (size_t i = 0; i < state.m_moments.size(); ++i) {
				lua_newtable(L);
				SetString(L, "id", state.m_moments[i].m_id);
				SetInteger(L, "time", state.m_moments[i].m_time);
				lua_rawseti(L, -2, lua_Integer(i + 1));
			}
			lua_setfield(L, -2, "moments");
		}
	}
	const Def::Point& v = state.m_stepVector;
	// Squaring keeps negative components from cancelling positive ones: (1, -1, 0) gives 2, not 0.
	// Either a positive length or a nonzero vector is enough for "step", whose length is stored
	// unscaled while its vector is × 1000.
	const float vectorLength2 = v.x * v.x + v.y * v.y + v.z * v.z;
	if (state.m_stepLength > 0 || vectorLength2 != 0) { // a NaN square counts as not 0
		lua_newtable(L);
		lua_pushnumber(L, lua_Number(state.m_stepLength));
		lua_setfield(L, -2, "length");
		SetPoint(L, "vector", v);
		lua_setfield(L, -2, "step");
	}
}

std::string NormalizedAttachName(std::string name)
{
	// "HEAD_Left" becomes "Head_left". The casts matter because tolower and toupper are undefined
	// for negative char values other than EOF.
	for (char& c : name)
		c = char(std::tolower(static_cast<unsigned char>(c)));
	if (!name.empty())
		name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
	return name;
}

void PushColliderTable(lua_State* L, const Def::ColliderDef& c)
{
	lua_newtable(L);
	lua_pushstring(L, ColliderKindName(c.m_kind));
	lua_setfield(L, -2, "kind");
	SetStringIfAny(L, "mask", c.m_mask);
	// A kind not listed here yields a table with just "kind" and, if set, "mask".
	switch (c.m_kind) {
	case 1: // aabb
		SetPoint(L, "center", c.m_center);
		SetPoint(L, "extent", c.m_extent);
		break;
	case 2: // obb
		SetPoint(L, "center", c.m_center);
		SetPoint(L, "extent", c.m_extent);
		LuaPushQuaternion(L, MOR::Quat{c.m_rot.x, c.m_rot.y, c.m_rot.z, c.m_rot.w});
		lua_setfield(L, -2, "rot");
		break;
	case 3: // sphere
		SetPoint(L, "center", c.m_center);
		SetScaledFloat(L, "radius", c.m_radius);
		break;
	case 4: // capsule
		SetPoint(L, "center", c.m_center);
		SetPoint(L, "extent", c.m_extent);
		SetScaledFloat(L, "radius", c.m_radius);
		break;
	case 5: { // mesh: whole triangles, keyed by their first corner's position
		SetString(L, "flags", c.m_flags);
		lua_newtable(L);
		// Adding 3 on the left avoids the unsigned wrap that size() - 3 would have on a short
		// list. Seven points give triangles under keys 1 and 4, and the seventh point is dropped;
		// scripts must walk this table with pairs.
		for (size_t i = 0; i + 3 <= c.m_triPoints.size(); i += 3) {
			lua_newtable(L);
			lua_createtable(L, 3, 0);
			for (size_t k = 0; k < 3; ++k) {
				LuaPushPoint(L, ScaledPoint(c.m_triPoints[i + k]));
				lua_rawseti(L, -2, lua_Integer(k + 1));
			}
			lua_setfield(L, -2, "points");
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		lua_setfield(L, -2, "collider_tris");
		break;
	}
	default: break;
	}
}

void PushMeshTable(lua_State* L, const Def::MeshDef& mesh)
{
	lua_newtable(L);
	if (!mesh.m_lods.empty()) {
		lua_newtable(L);
		for (size_t i = 0; i < mesh.m_lods.size(); ++i) {
			const Def::LodDef& lod = mesh.m_lods[i];
			// Skipped levels keep their index, so "lods" can have holes, or be empty if every
			// level is skipped.
			if (lod.m_idx == 0 || lod.m_distance == 0)
				continue;
			lua_newtable(L);
			SetInteger(L, "idx", lod.m_idx);
			SetInteger(L, "distance", lod.m_distance);
			SetSplitPath(L, lod.m_mesh, "mesh", "mesh_dir");
			SetString(L, "material", lod.m_material);
			SetString(L, "mesh_src", lod.m_src);
			SetPoint(L, "bsphere_center", lod.m_bsphereCenter);
			SetScaledFloat(L, "bsphere_radius", lod.m_bsphereRadius);
			SetBox(L, "box", lod.m_boxMin, lod.m_boxMax);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		lua_setfield(L, -2, "lods");
	}
	if (!mesh.m_attaches.empty()) {
		lua_newtable(L);
		for (const Def::AttachDef& a : mesh.m_attaches) {
			lua_newtable(L);
			SetStringIfAny(L, "bone", a.m_bone);
			SetStringIfAny(L, "spot_note", a.m_note);
			if (!(a.m_pos.x == 0 && a.m_pos.y == 0 && a.m_pos.z == kAttachNoZ))
				SetPoint(L, "spot_pos", a.m_pos);
			// The w component holds the angle here, not a quaternion part; with an angle of 0 the
			// axis is left out as well.
			if (a.m_rot.w != 0) {
				lua_newtable(L);
				LuaPushPoint(L, AxisPoint(a.m_rot.x, a.m_rot.y, a.m_rot.z));
				lua_setfield(L, -2, "axis");
				SetScaledFloat(L, "angle", a.m_rot.w);
				lua_setfield(L, -2, "spot_rot");
			}
			// A missing "spot_scale" therefore means 100.
			if (a.m_scale != 100)
				SetInteger(L, "spot_scale", a.m_scale);
			// Attaches whose names differ only in case share a key, and the later one replaces the
			// earlier.
			const std::string key = NormalizedAttachName(a.m_name);
			lua_setfield(L, -2, key.c_str());
		}
		lua_setfield(L, -2, "attaches");
	}
	if (!mesh.m_colliders.empty()) {
		lua_createtable(L, int(mesh.m_colliders.size()), 0);
		for (size_t i = 0; i < mesh.m_colliders.size(); ++i) {
			PushColliderTable(L, mesh.m_colliders[i]);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		lua_setfield(L, -2, "colliders");
	}
	SetSurfaces(L, mesh.m_surfaces, &mesh);
}

} // namespace

int l_GetEntityAsLuaTable(lua_State* L)
{
	std::string name;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, name);
	if (!status.ok)
		return LuaFailWith(L, kGetEntityAsLuaTableName, status, EFailResult::Nil);
	const Entity* entity = FindEntity(MOR::StrID(name.c_str(), int64_t(name.size())));
	if (!entity) {
		// Left on the stack for a debugger; the caller sees no result.
		lua_pushstring(L, kEntityNotFound);
		return 0;
	}
	Def def;
	// A missing or broken file is not reported: the table shows what was read.
	def.LoadFile(entity->m_file.c_str());

	lua_newtable(L);
	// This is the name the caller passed, not one read from the file.
	SetString(L, "name", name);
	SetString(L, "path", def.m_path);
	if (!def.m_inherits.empty()) {
		lua_createtable(L, int(def.m_inherits.size()), 0);
		for (size_t i = 0; i < def.m_inherits.size(); ++i) {
			lua_newtable(L);
			SetString(L, "entity", def.m_inherits[i].m_entity);
			SetString(L, "mesh_ref", def.m_inherits[i].m_meshRef);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		lua_setfield(L, -2, "inherits");
	}
	lua_newtable(L);
	// Needs the "states" table on top of the stack. States without an id, the root included, are
	// left out.
	auto storeState = [&](const Def::StateDef& state, bool isDefault) {
		if (state.m_id.empty())
			return;
		PushStateTable(L, def, state, isDefault);
		lua_setfield(L, -2, state.m_id.c_str());
	};
	// The root goes first, so a listed state with the same id replaces it, and the "default" mark
	// is lost with it.
	storeState(def.m_root, true);
	for (const Def::StateDef& state : def.m_states)
		storeState(state, false);
	lua_setfield(L, -2, "states");
	if (!def.m_meshes.empty()) {
		lua_newtable(L);
		for (const Def::MeshDef& mesh : def.m_meshes) {
			PushMeshTable(L, mesh);
			lua_setfield(L, -2, mesh.m_id.c_str());
		}
		lua_setfield(L, -2, "meshes");
	}
	if (!def.m_animMasks.empty()) {
		lua_newtable(L);
		for (const Def::AnimMaskDef& mask : def.m_animMasks) {
			lua_newtable(L);
			// Created even for a mask without bones, so "bones" is present in every mask.
			lua_createtable(L, int(mask.m_bones.size()), 0);
			for (size_t i = 0; i < mask.m_bones.size(); ++i) {
				lua_newtable(L);
				SetString(L, "id", mask.m_bones[i].m_id);
				SetInteger(L, "weight", mask.m_bones[i].m_weight);
				lua_rawseti(L, -2, lua_Integer(i + 1));
			}
			lua_setfield(L, -2, "bones");
			lua_setfield(L, -2, mask.m_id.c_str());
		}
		lua_setfield(L, -2, "anim_masks");
	}
	return 1;
}

int l_GetEntityResources(lua_State* L)
{
	std::string name;
	bool unused = false; // read for its check only
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 2, 1, name, unused))
		return LuaFailWith(L, kGetEntityResourcesName, status, EFailResult::Nothing);
	lua_newtable(L);
	// An absolute index, because the callback runs inside the enumeration and must not depend on
	// what lies on top of the stack.
	const int table = lua_gettop(L);
	// Each resource's name → the flag it was reported with; dependencies are
	// always walked.
	auto store = [&](const MOR::TResourceReference<>& resource, bool flag) {
		// Keying by name lists a resource shared by several entities once, with the flag reported
		// last. A false flag is still stored, so scripts must test for nil to learn whether a
		// resource is used.
		if (const MOR::ResourceEntry* entry = resource.GetEntry()) {
			lua_pushstring(L, MOR::StrID(entry->m_id).Text());
			lua_pushboolean(L, flag);
			lua_rawset(L, table);
		}
		return teContinue;
	};
	// An unknown name returns an empty table, whereas l_GetEntityAsLuaTable returns no value for
	// one. An empty name selects every registered entity.
	if (!name.empty()) {
		if (const Entity* entity = FindEntity(MOR::StrID(name.c_str(), int64_t(name.size()))))
			BT::EnumEntityResources(*entity, store);
		return 1;
	}
	for (MOR::StrID each : GetEntityTables().m_entityNames) {
		const Entity* entity = FindEntity(each);
		// An enumeration that reports false ends the whole walk, and what was gathered up to then
		// is still returned.
		if (entity && !BT::EnumEntityResources(*entity, store))
			break;
	}
	return 1;
}

} // namespace VEX

#include "VEX/serial/asyncEntityOp.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BT/frame/btAssetReload.h"
#include "BT/frame/btExecDelayed.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/serial/asyncFileOp.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

// --- The pending requests ----------------------------------------------------------------

namespace {

// Requests left at exit are deleted with the list.
struct AdditionalAssetRequests {
	std::mutex lock;
	std::vector<std::unique_ptr<AdditionalAssetRequest>> pending;
};

AdditionalAssetRequests& PendingAssetRequests()
{
	static AdditionalAssetRequests requests;
	return requests;
}

} // namespace

void QueueAdditionalAssetRequest(AdditionalAssetRequest* request)
{
	AdditionalAssetRequests& requests = PendingAssetRequests();
	std::lock_guard guard(requests.lock);
	requests.pending.emplace_back(request);
}

void EntityRequest::Start()
{
	if (const Entity* entity = FindEntity(m_name))
		entity->ReleaseRenderData();
}

void ProcessAdditionalAssetRequests(BT::TSubmissionQueue* queue)
{
	std::vector<std::unique_ptr<AdditionalAssetRequest>> taken;
	{
		AdditionalAssetRequests& requests = PendingAssetRequests();
		std::lock_guard guard(requests.lock);
		taken.swap(requests.pending);
	}
	if (taken.empty())
		return;
	for (const std::unique_ptr<AdditionalAssetRequest>& request : taken)
		request->Start();
	BT::BeginReloadRenderAssets();
	// The main thread keeps the GPU fed while it waits: it runs render tasks
	// itself and records delayed work as soon as some is queued.
	while (!BT::PollReloadRenderAssets()) {
		MOR::RenderTasks.RunOne();
		BT::FlushExecDelayed(queue);
	}
}

// --- Reading definition tables -----------------------------------------------------------

namespace {

using Def = EntityPersist;
using Vec3 = EntityPersist::Point;

constexpr char kEntityBadParams[] = "bad params";

// Outside the contract of the definition tables: the start answers "bad
// params" with the reason.
struct EntityTableError {
	const char* reason;
};

// Text: a string, or a number as its text (converted on a copy, so that a
// key under traversal stays as it is).
bool EntText(lua_State* L, int index, std::string& out)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return false;
	lua_pushvalue(L, index);
	size_t n;
	const char* text = lua_tolstring(L, -1, &n);
	out.assign(text, n);
	lua_pop(L, 1);
	return true;
}

// Lengths of the definitions are centimetres; script points and lengths are
// world units (millimetres).
float EntLength(double units) { return float(units / 10.0); }

Vec3 EntPoint(lua_State* L, int index)
{
	const MOR::Point& p = LuaCheckPoint(L, index);
	return {EntLength(p.x), EntLength(p.y), p.z == MOR::nInvalidZ ? kNoZ : EntLength(p.z)};
}

// Field readers: the value of t.name (the runtime's indexing, which raises
// for a value that cannot be indexed) handed to read when it is not nil.
template <class Read>
void EntField(lua_State* L, int table, const char* name, Read read)
{
	lua_getfield(L, table, name);
	if (!lua_isnil(L, -1))
		read(lua_gettop(L));
	lua_pop(L, 1);
}

void EntTextField(lua_State* L, int table, const char* name, std::string& out)
{
	EntField(L, table, name, [&](int v) { EntText(L, v, out); });
}

// Only an integer number; a float or a text leaves the default.
void EntIntegerField(lua_State* L, int table, const char* name, int32_t& out)
{
	EntField(L, table, name, [&](int v) {
		if (lua_isinteger(L, v))
			out = int32_t(uint32_t(uint64_t(lua_tointeger(L, v))));
	});
}

// A number, or a text that reads as one.
bool EntNumber(lua_State* L, int index, double& out)
{
	if (!lua_isnumber(L, index))
		return false;
	out = lua_tonumber(L, index);
	return true;
}

void EntLengthField(lua_State* L, int table, const char* name, float& out)
{
	EntField(L, table, name, [&](int v) {
		double n;
		if (EntNumber(L, v, n))
			out = EntLength(n);
	});
}

void EntPointField(lua_State* L, int table, const char* name, Vec3& out)
{
	EntField(L, table, name, [&](int v) { out = EntPoint(L, v); });
}

void EntBoxField(lua_State* L, int table, const char* name, Vec3& min, Vec3& max)
{
	EntField(L, table, name, [&](int v) {
		const MOR::Box& b = LuaCheckBox(L, v);
		min = {EntLength(b.min.x), EntLength(b.min.y), EntLength(b.min.z)};
		max = {EntLength(b.max.x), EntLength(b.max.y), EntLength(b.max.z)};
	});
}

// A list key: nothing when absent; a value other than a table is refused.
template <class Each>
void EntList(lua_State* L, int table, const char* name, Each each)
{
	EntField(L, table, name, [&](int v) {
		if (lua_type(L, v) != LUA_TTABLE)
			throw EntityTableError{"Expected table"};
		lua_pushnil(L);
		while (lua_next(L, v)) {
			each(lua_gettop(L) - 1, lua_gettop(L));
			lua_pop(L, 1);
		}
	});
}

// The element of a list at an integer key 1..length, as its index from 0.
size_t EntSlot(lua_State* L, int key, size_t length)
{
	if (!lua_isinteger(L, key))
		throw EntityTableError{"index out of range"};
	const lua_Integer k = lua_tointeger(L, key);
	if (k < 1 || uint64_t(k) > length)
		throw EntityTableError{"index out of range"};
	return size_t(k - 1);
}

void EntRequireTable(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TTABLE)
		throw EntityTableError{"Expected table"};
}

void ReadEntSurfaces(lua_State* L, int table, const char* name, std::vector<Def::SurfaceDef>& out)
{
	EntField(L, table, name, [&](int list) {
		if (lua_type(L, list) != LUA_TTABLE)
			throw EntityTableError{"Expected table"};
		const size_t length = lua_rawlen(L, list);
		out.assign(length, Def::SurfaceDef());
		lua_pushnil(L);
		while (lua_next(L, list)) {
			Def::SurfaceDef& surface = out[EntSlot(L, -2, length)];
			const int s = lua_gettop(L);
			EntRequireTable(L, s);
			EntIntegerField(L, s, "type_id", surface.m_type);
			EntTextField(L, s, "name", surface.m_name);
			EntField(L, s, "points", [&](int points) {
				if (lua_type(L, points) != LUA_TTABLE)
					throw EntityTableError{"Expected table"};
				const size_t count = lua_rawlen(L, points);
				surface.m_points.assign(count, Vec3(0));
				lua_pushnil(L);
				while (lua_next(L, points)) {
					const Vec3 p = EntPoint(L, -1);
					if (lua_isinteger(L, -2)) {
						const lua_Integer k = lua_tointeger(L, -2);
						if (k >= 1 && uint64_t(k) <= count)
							surface.m_points[size_t(k - 1)] = p;
					}
					lua_pop(L, 1);
				}
			});
			lua_pop(L, 1);
		}
	});
}

void ReadEntState(lua_State* L, int s, Def::StateDef& state, bool& isDefault)
{
	EntTextField(L, s, "src", state.m_src);
	EntTextField(L, s, "mesh_ref", state.m_meshRef);
	ReadEntSurfaces(L, s, "surfaces", state.m_surfaces);
	EntField(L, s, "anim", [&](int a) {
		std::string dir, file;
		EntTextField(L, a, "file_dir", dir);
		EntTextField(L, a, "file", file);
		state.m_animFile = dir + file;
		EntTextField(L, a, "compensate", state.m_compensate);
		EntIntegerField(L, a, "duration", state.m_duration);
		EntIntegerField(L, a, "action_moment", state.m_actionMoment);
		EntField(L, a, "looping", [&](int) { state.m_looping = true; }); // presence counts
	});
	EntField(L, s, "bsphere", [&](int b) {
		EntPointField(L, b, "center", state.m_bsphereCenter);
		EntLengthField(L, b, "radius", state.m_bsphereRadius);
		state.m_flags |= Def::sfBSphere;
	});
	EntField(L, s, "box", [&](int) { state.m_flags |= Def::sfBox; });
	EntBoxField(L, s, "box", state.m_boxMin, state.m_boxMax);
	EntField(L, s, "moments", [&](int list) {
		if (lua_type(L, list) != LUA_TTABLE)
			throw EntityTableError{"Expected table"};
		const size_t length = lua_rawlen(L, list);
		state.m_moments.assign(length, Def::MomentDef());
		lua_pushnil(L);
		while (lua_next(L, list)) {
			Def::MomentDef& moment = state.m_moments[EntSlot(L, -2, length)];
			const int m = lua_gettop(L);
			EntRequireTable(L, m);
			EntTextField(L, m, "id", moment.m_id);
			EntIntegerField(L, m, "time", moment.m_time);
			lua_pop(L, 1);
		}
	});
	EntField(L, s, "step", [&](int step) {
		EntField(L, step, "length", [&](int v) {
			double n;
			if (EntNumber(L, v, n))
				state.m_stepLength = float(n);
		});
		EntPointField(L, step, "vector", state.m_stepVector);
	});
	EntField(L, s, "default", [&](int) { isDefault = true; });
}

void ReadEntCollider(lua_State* L, int c, Def::ColliderDef& collider)
{
	std::string kind;
	EntTextField(L, c, "kind", kind);
	collider.m_kind = ColliderKindFromName(kind);
	EntTextField(L, c, "mask", collider.m_mask);
	switch (collider.m_kind) {
	case 1: // aabb
	case 2: // obb
	case 4: // capsule
		EntPointField(L, c, "center", collider.m_center);
		EntPointField(L, c, "extent", collider.m_extent);
		if (collider.m_kind == 2) {
			EntField(L, c, "rot", [&](int v) {
				const MOR::Quat* q = LuaToQuaternion(L, v);
				if (!q)
					luaL_argerror(L, v, "'quaternion' expected");
				collider.m_rot = {q->x, q->y, q->z, q->w};
			});
		}
		if (collider.m_kind == 4)
			EntLengthField(L, c, "radius", collider.m_radius);
		break;
	case 3: // sphere
		EntPointField(L, c, "center", collider.m_center);
		EntLengthField(L, c, "radius", collider.m_radius);
		break;
	case 5: // mesh
		EntTextField(L, c, "flags", collider.m_flags);
		EntField(L, c, "collider_tris", [&](int tris) {
			if (lua_type(L, tris) != LUA_TTABLE)
				throw EntityTableError{"Expected table"};
			const size_t count = lua_rawlen(L, tris);
			collider.m_triPoints.assign(count, Vec3(0));
			lua_pushnil(L);
			while (lua_next(L, tris)) {
				if (!lua_isinteger(L, -2))
					throw EntityTableError{"index out of range"};
				const lua_Integer o = lua_tointeger(L, -2);
				const int t = lua_gettop(L);
				EntRequireTable(L, t);
				EntList(L, t, "points", [&](int key, int value) {
					if (!lua_isinteger(L, key))
						throw EntityTableError{"index out of range"};
					const lua_Integer at = o + lua_tointeger(L, key) - 2;
					if (at < 0 || uint64_t(at) >= count)
						throw EntityTableError{"index out of range"};
					collider.m_triPoints[size_t(at)] = EntPoint(L, value);
				});
				lua_pop(L, 1);
			}
		});
		break;
	default: // no shape keys for an unknown kind
		break;
	}
}

void ReadEntMesh(lua_State* L, int m, Def::MeshDef& mesh)
{
	EntList(L, m, "lods", [&](int, int l) {
		EntRequireTable(L, l);
		Def::LodDef lod;
		EntIntegerField(L, l, "idx", lod.m_idx);
		EntIntegerField(L, l, "distance", lod.m_distance);
		std::string dir, file;
		EntTextField(L, l, "mesh_dir", dir);
		EntTextField(L, l, "mesh", file);
		lod.m_mesh = dir + file;
		EntTextField(L, l, "material", lod.m_material);
		EntTextField(L, l, "src", lod.m_src);
		EntField(L, l, "bsphere", [&](int b) {
			EntPointField(L, b, "center", lod.m_bsphereCenter);
			EntLengthField(L, b, "radius", lod.m_bsphereRadius);
		});
		EntBoxField(L, l, "box", lod.m_boxMin, lod.m_boxMax);
		mesh.m_lods.push_back(std::move(lod));
	});
	EntList(L, m, "attaches", [&](int key, int a) {
		EntRequireTable(L, a);
		Def::AttachDef attach;
		EntText(L, key, attach.m_name);
		NormalizeSpotName(attach.m_name);
		EntTextField(L, a, "bone", attach.m_bone);
		EntTextField(L, a, "spot_note", attach.m_note);
		EntPointField(L, a, "spot_pos", attach.m_pos);
		EntField(L, a, "spot_rot", [&](int r) {
			EntField(L, r, "axis", [&](int v) {
				const MOR::Point& axis = LuaCheckPoint(L, v);
				attach.m_rot.x = float(axis.x) * 0.001f;
				attach.m_rot.y = float(axis.y) * 0.001f;
				attach.m_rot.z = float(axis.z) * 0.001f;
			});
			EntField(L, r, "angle", [&](int v) {
				double n;
				if (EntNumber(L, v, n))
					attach.m_rot.w = float(n) / 1000.0f;
			});
		});
		EntIntegerField(L, a, "spot_scale", attach.m_scale);
		mesh.m_attaches.push_back(std::move(attach));
	});
	EntList(L, m, "colliders", [&](int, int c) {
		EntRequireTable(L, c);
		Def::ColliderDef collider; // unset fields stay at zero
		ReadEntCollider(L, c, collider);
		mesh.m_colliders.push_back(std::move(collider));
	});
	ReadEntSurfaces(L, m, "surfaces", mesh.m_surfaces);
}

// One definition table into def.
void ReadEntDefinition(lua_State* L, int table, Def& def)
{
	lua_pushnil(L);
	while (lua_next(L, table)) {
		const int value = lua_gettop(L);
		const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "";
		const std::string_view name(key);
		if (name == "name") {
			EntText(L, value, def.m_name);
		} else if (name == "path") {
			EntText(L, value, def.m_path);
		} else if (name == "states") {
			EntRequireTable(L, value);
			lua_pushnil(L);
			while (lua_next(L, value)) {
				Def::StateDef state;
				EntText(L, -2, state.m_id);
				EntRequireTable(L, lua_gettop(L));
				bool isDefault = false;
				ReadEntState(L, lua_gettop(L), state, isDefault);
				if (isDefault)
					def.m_root = std::move(state);
				else
					def.m_states.push_back(std::move(state));
				lua_pop(L, 1);
			}
		} else if (name == "meshes") {
			EntRequireTable(L, value);
			lua_pushnil(L);
			while (lua_next(L, value)) {
				Def::MeshDef mesh;
				EntText(L, -2, mesh.m_id);
				EntRequireTable(L, lua_gettop(L));
				ReadEntMesh(L, lua_gettop(L), mesh);
				def.m_meshes.push_back(std::move(mesh));
				lua_pop(L, 1);
			}
		} else if (name == "inherits") {
			EntRequireTable(L, value);
			lua_pushnil(L);
			while (lua_next(L, value)) {
				const int i = lua_gettop(L);
				EntRequireTable(L, i);
				Def::InheritDef inherit;
				EntTextField(L, i, "entity", inherit.m_entity);
				EntTextField(L, i, "mesh_ref", inherit.m_meshRef);
				def.m_inherits.push_back(std::move(inherit));
				lua_pop(L, 1);
			}
		} else if (name == "anim_masks") {
			EntRequireTable(L, value);
			lua_pushnil(L);
			while (lua_next(L, value)) {
				const int m = lua_gettop(L);
				EntRequireTable(L, m);
				Def::AnimMaskDef mask;
				EntText(L, m - 1, mask.m_id);
				EntList(L, m, "bones", [&](int, int b) {
					EntRequireTable(L, b);
					Def::BoneWeightDef bone;
					EntTextField(L, b, "id", bone.m_id);
					EntField(L, b, "weight", [&](int v) {
						double n;
						if (EntNumber(L, v, n)) {
							const double floored = std::floor(n);
							bone.m_weight = floored >= -0x1p63 && floored < 0x1p63
								? int32_t(uint32_t(uint64_t(int64_t(floored))))
								: 0;
						}
					});
					mask.m_bones.push_back(std::move(bone));
				});
				def.m_animMasks.push_back(std::move(mask));
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
	}
}

} // namespace

const char* LuaReadEntityDefinition(lua_State* L, int index, EntityPersist& out)
{
	const int top = lua_gettop(L);
	index = lua_absindex(L, index);
	try {
		EntRequireTable(L, index);
		ReadEntDefinition(L, index, out);
	} catch (const EntityTableError& error) {
		lua_settop(L, top);
		return error.reason;
	}
	return nullptr;
}

// --- AsyncLoadAdditionalEntities -----------------------------------------------------------

// All its work runs on the game thread: registering in ReadParams, taking up
// the new definitions on the map in PushResults; its task does nothing.
class AsyncLoadAdditionalEntities final : public AsyncIOTaskOp {
public:
	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncLoadAdditionalEntities::ReadParams";
		const int arg = lua_gettop(L); // the last argument, when more are given
		if (arg == 0 || lua_type(L, arg) != LUA_TTABLE)
			return AsyncParamsError(L, context, "Expected table", kEntityBadParams);

		// Owned here until registered: a script error raised by a reader
		// abandons them all.
		std::vector<std::unique_ptr<EntityPersist>> definitions;
		try {
			lua_pushnil(L);
			while (lua_next(L, arg)) {
				const int value = lua_gettop(L);
				const int type = lua_type(L, value);
				if (type == LUA_TTABLE) {
					auto def = std::make_unique<EntityPersist>();
					if (const char* reason = LuaReadEntityDefinition(L, value, *def))
						throw EntityTableError{reason};
					const int keyType = lua_type(L, value - 1);
					if (keyType == LUA_TSTRING || keyType == LUA_TNUMBER)
						EntText(L, value - 1, def->m_name);
					definitions.push_back(std::move(def));
				} else if (type == LUA_TSTRING || type == LUA_TNUMBER) {
					std::string path;
					EntText(L, value, path);
					auto def = std::make_unique<EntityPersist>();
					def->LoadFile(path.c_str()); // a file that cannot be read leaves what was read
					definitions.push_back(std::move(def));
				}
				lua_pop(L, 1);
			}
		} catch (const EntityTableError& error) {
			lua_settop(L, arg);
			return AsyncParamsError(L, context, error.reason, kEntityBadParams);
		}

		std::vector<EntityPersist*> registered;
		std::vector<std::unique_ptr<EntityRequest>> requests;
		for (const std::unique_ptr<EntityPersist>& def : definitions) {
			registered.push_back(def.get());
			const MOR::StrID name(def->m_name.c_str());
			if (name.IsEmpty())
				continue;
			m_names[name] = def->m_path;
			requests.push_back(std::make_unique<EntityRequest>(name));
		}
		AddAdditionalEntities(registered);
		{
			AdditionalAssetRequests& pending = PendingAssetRequests();
			std::lock_guard guard(pending.lock);
			for (std::unique_ptr<EntityRequest>& request : requests)
				pending.pending.push_back(std::move(request));
		}
		return 0;
	}

	int PushResults(lua_State*) override
	{
		if (!MapGridExists())
			return 0;
		std::vector<GameObject*> users;
		const auto collect = [&](GameObject* object) {
			const Entity* entity = object->GetEntity();
			if (entity && m_names.count(entity->m_name))
				users.push_back(object);
			return esContinue;
		};
		MapOutsideCell().Enum(collect, efAlive, ~0u);
		MapEnumCells(GetMapGrid().bounds, collect, 0, 0);
		// The grid rebuilds of all the changes run once, when the
		// suspension ends.
		PassEditSuspension suspension;
		for (GameObject* object : users)
			object->SetEntityByName(object->GetEntity()->m_name);
		return 0;
	}

private:
	struct NameOrder {
		bool operator()(MOR::StrID a, MOR::StrID b) const { return a.m_id < b.m_id; }
	};
	std::map<MOR::StrID, std::string, NameOrder> m_names; // entity name -> the definition's path
};

namespace {

AsyncStarterRow s_entityRows[] = {
	{20, "AsyncLoadAdditionalEntities", LuaStartAsyncOp<AsyncLoadAdditionalEntities>},
};

} // namespace

} // namespace VEX

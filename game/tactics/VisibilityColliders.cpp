// Unit body colliders and target spots: the two stores and their rebuild
// from the scripts' tables, world positions of entity spots, spot lists and
// team relations.
#include <cstring>

#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Visibility.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace VEX {

namespace {

UnitColliderStore s_unitColliderSets;
TargetSpotStore s_targetSpotSets;

// Restores the stack top on leaving.
class ColliderStackTop {
public:
	explicit ColliderStackTop(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
	~ColliderStackTop() { lua_settop(m_L, m_top); }
	ColliderStackTop(const ColliderStackTop&) = delete;
	ColliderStackTop& operator=(const ColliderStackTop&) = delete;

private:
	lua_State* m_L;
	int m_top;
};

// Replaces the value on the stack top by its entry in the EntitySpots table
// at spotsIndex when it is a string or a number; true when the result is a
// number, whose integer goes to out.
bool TranslateSpotOnTop(lua_State* L, int spotsIndex, int32_t& out)
{
	const int type = lua_type(L, -1);
	if (type == LUA_TSTRING || type == LUA_TNUMBER)
		lua_rawget(L, spotsIndex);
	lua_Integer value = 0;
	if (!LuaToIntegerIfNumber(L, -1, value))
		return false;
	out = int32_t(uint64_t(value));
	return true;
}

// The field of the table at index translated through EntitySpots; 0 when it
// does not translate.
int32_t SpotField(lua_State* L, int table, int spotsIndex, const char* name)
{
	lua_getfield(L, table, name);
	int32_t spot = 0;
	if (!TranslateSpotOnTop(L, spotsIndex, spot))
		spot = 0;
	lua_pop(L, 1);
	return spot;
}

// A number field rounded down; 0 for anything else.
int32_t IntField(lua_State* L, int table, const char* name)
{
	lua_getfield(L, table, name);
	lua_Integer value = 0;
	if (!LuaToIntegerIfNumber(L, -1, value))
		value = 0;
	lua_pop(L, 1);
	return int32_t(uint64_t(value));
}

// The text of a string or number value (converting a copy), interned; the
// empty id for other values.
MOR::StrID TextOf(lua_State* L, int index)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return {};
	lua_pushvalue(L, index);
	size_t length = 0;
	const char* text = lua_tolstring(L, -1, &length);
	const MOR::StrID id(text, int64_t(length));
	lua_pop(L, 1);
	return id;
}

// Whether the field of the table is exactly the string word.
bool FieldIs(lua_State* L, int table, const char* name, const char* word)
{
	lua_getfield(L, table, name);
	size_t length = 0;
	const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
	const bool same = text && length == strlen(word) && memcmp(text, word, length) == 0;
	lua_pop(L, 1);
	return same;
}

// The index of spot in the set's list, appended when absent.
int32_t SpotSlot(UnitColliderSet& set, int32_t spot)
{
	for (size_t i = 0; i < set.spots.size(); ++i)
		if (set.spots[i] == spot)
			return int32_t(i);
	set.spots.push_back(spot);
	return int32_t(set.spots.size() - 1);
}

template <class Set>
Set& EntryOf(MOR::FlatHashMap<MOR::StrID, std::unique_ptr<Set>>& store, MOR::StrID key)
{
	std::unique_ptr<Set>& slot = store[key];
	if (!slot)
		slot = std::make_unique<Set>();
	return *slot;
}

// Appends the spots of the list on the stack top to the target set, each
// with the body part.
void AppendTargetSpots(lua_State* L, int spotsIndex, TargetSpotSet& set, MOR::StrID bodyPart)
{
	const int list = lua_gettop(L);
	const lua_Integer n = lua_Integer(luaL_len(L, list));
	set.spots.reserve(set.spots.size() + size_t(std::max<lua_Integer>(n, 0)));
	set.bodyParts.reserve(set.spots.capacity());
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_geti(L, list, i);
		int32_t spot = 0;
		if (TranslateSpotOnTop(L, spotsIndex, spot)) {
			set.spots.push_back(spot);
			set.bodyParts.push_back(bodyPart);
		}
		lua_pop(L, 1);
	}
}

// The colliders of the list on the stack top into the set; entries that are
// not tables, of an unknown type or with missing spots or radius are
// skipped.
void AppendColliders(lua_State* L, int spotsIndex, UnitColliderSet& set, MOR::StrID bodyPart)
{
	const int list = lua_gettop(L);
	const lua_Integer n = lua_Integer(luaL_len(L, list));
	set.colliders.reserve(set.colliders.size() + size_t(std::max<lua_Integer>(n, 0)));
	for (lua_Integer j = 1; j <= n; ++j) {
		lua_geti(L, list, j);
		const int c = lua_gettop(L);
		if (lua_type(L, c) == LUA_TTABLE) {
			UnitCollider collider;
			collider.bodyPart = bodyPart;
			const bool sphere = FieldIs(L, c, "Type", "Sphere");
			const bool capsule = !sphere && FieldIs(L, c, "Type", "Capsule");
			collider.targetSpot = SpotField(L, c, spotsIndex, "TargetSpot");
			collider.radius = IntField(L, c, "Radius");
			if (sphere) {
				const int32_t p = SpotField(L, c, spotsIndex, "Spot");
				if (p > 0 && collider.radius > 0) {
					collider.type = ucSphere;
					collider.spot1 = SpotSlot(set, p);
					collider.spot2 = -1;
					set.colliders.push_back(collider);
				}
			} else if (capsule) {
				const int32_t p1 = SpotField(L, c, spotsIndex, "Spot1");
				const int32_t p2 = SpotField(L, c, spotsIndex, "Spot2");
				if (p1 > 0 && p2 > 0 && collider.radius > 0 && p1 != p2) {
					collider.type = ucCapsule;
					collider.spot1 = SpotSlot(set, p1);
					collider.spot2 = SpotSlot(set, p2);
					set.colliders.push_back(collider);
				}
			}
		}
		lua_settop(L, list);
	}
}

// One species table at index into its two sets.
void ReadSpecies(lua_State* L, int species, int spotsIndex, UnitColliderSet& colliders, TargetSpotSet& targets)
{
	lua_getfield(L, species, "BodyParts");
	if (lua_type(L, -1) != LUA_TTABLE)
		return;
	const int parts = lua_gettop(L);
	const lua_Integer n = lua_Integer(luaL_len(L, parts));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_geti(L, parts, i);
		const int part = lua_gettop(L);
		if (lua_type(L, part) == LUA_TTABLE) {
			lua_getfield(L, part, "id");
			const MOR::StrID bodyPart = TextOf(L, -1);
			lua_getfield(L, part, "TargetSpots");
			if (lua_type(L, -1) == LUA_TTABLE)
				AppendTargetSpots(L, spotsIndex, targets, bodyPart);
			lua_settop(L, part);
			lua_getfield(L, part, "Colliders");
			if (lua_type(L, -1) == LUA_TTABLE)
				AppendColliders(L, spotsIndex, colliders, bodyPart);
		}
		lua_settop(L, parts);
	}
}

} // namespace

UnitColliderStore& UnitColliderSets() { return s_unitColliderSets; }
TargetSpotStore& TargetSpotSets() { return s_targetSpotSets; }

const UnitColliderSet* FindUnitColliderSet(MOR::StrID species)
{
	const std::unique_ptr<UnitColliderSet>* set = s_unitColliderSets.Find(species);
	return set ? set->get() : nullptr;
}

const TargetSpotSet* FindTargetSpotSet(MOR::StrID species)
{
	const std::unique_ptr<TargetSpotSet>* set = s_targetSpotSets.Find(species);
	return set ? set->get() : nullptr;
}

void UpdateUnitColliders(lua_State* L)
{
	passslab::AssertGameThread();
	ColliderStackTop top(L);
	// Built aside and swapped in, so that an error raised by a script
	// metamethod on the way never leaves half-built stores.
	UnitColliderStore colliders;
	TargetSpotStore targets;
	lua_getglobal(L, "EntitySpots");
	if (lua_type(L, -1) == LUA_TTABLE) {
		const int spots = lua_gettop(L);
		lua_getglobal(L, "const");
		if (lua_type(L, -1) == LUA_TTABLE) {
			lua_getfield(L, -1, "DefaultTargetSpots");
			if (lua_type(L, -1) == LUA_TTABLE)
				AppendTargetSpots(L, spots, EntryOf(targets, MOR::StrID()), MOR::StrID());
		}
		lua_settop(L, spots);
		lua_getglobal(L, "UnitColliders");
		if (lua_type(L, -1) == LUA_TTABLE) {
			const int table = lua_gettop(L);
			lua_pushnil(L);
			while (lua_next(L, table)) {
				const int keyType = lua_type(L, -2);
				if ((keyType == LUA_TSTRING || keyType == LUA_TNUMBER) && lua_type(L, -1) == LUA_TTABLE) {
					const MOR::StrID species = TextOf(L, -2);
					const int value = lua_gettop(L);
					ReadSpecies(L, value, spots, EntryOf(colliders, species), EntryOf(targets, species));
					lua_settop(L, value);
				}
				lua_pop(L, 1);
			}
		}
	}
	s_unitColliderSets = std::move(colliders);
	s_targetSpotSets = std::move(targets);
}

int l_UpdateUnitColliders(lua_State* L)
{
	UpdateUnitColliders(L);
	return 0;
}

int32_t ReadSpotList(lua_State* L, SpotList& out)
{
	out.clear();
	if (lua_type(L, -1) != LUA_TTABLE)
		return 0;
	ColliderStackTop top(L);
	const int list = lua_gettop(L);
	const lua_Integer n = lua_Integer(luaL_len(L, list));
	lua_getglobal(L, "EntitySpots");
	const int spots = lua_gettop(L);
	const bool translate = lua_type(L, spots) == LUA_TTABLE;
	out.reserve(size_t(std::max<lua_Integer>(n, 0)));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_geti(L, list, i);
		int32_t spot = 0;
		if (translate ? TranslateSpotOnTop(L, spots, spot) : false)
			out.push_back(spot);
		lua_settop(L, spots);
	}
	return int32_t(n);
}

int32_t GetTeamRelation(lua_State* L, GameObject* observer, GameObject* other)
{
	ColliderStackTop top(L);
	// Pushes the object's team table; false when it has none.
	auto pushTeam = [L](GameObject* object) {
		PushCObject(L, object);
		if (lua_type(L, -1) != LUA_TTABLE)
			return false;
		lua_getfield(L, -1, "team");
		return lua_type(L, -1) == LUA_TTABLE;
	};
	// A field of the team table on the stack top as 32 bits; 0 when it is no
	// number.
	auto maskField = [L](const char* name) {
		lua_getfield(L, -1, name);
		lua_Integer value = 0;
		if (!LuaToIntegerIfNumber(L, -1, value))
			value = 0;
		lua_pop(L, 1);
		return uint32_t(uint64_t(value));
	};
	if (!pushTeam(other))
		return 0;
	const uint32_t mask = maskField("team_mask");
	if (!pushTeam(observer))
		return 0;
	const uint32_t ally = maskField("ally_mask");
	const uint32_t enemy = maskField("enemy_mask");
	if (mask & ally)
		return 1;
	return mask & enemy ? 2 : 0;
}

void CalcEntitySpotsWorld(const Entity* entity, int32_t state, int32_t phase, MOR::Point position,
	const MOR::Point& axis, int32_t angle, int32_t scale, bool mirrored, const int32_t* spots, int32_t count,
	MOR::Point* out)
{
	if (!entity || count <= 0)
		return;
	entity->CalcSpotTransforms(state, phase, spots, count, out, nullptr, nullptr);
	if (position.z == MOR::nInvalidZ)
		position.z = GetWalkableSurfaceZ(position);
	float sine = 0, cosine = 1;
	if (angle != 0)
		MOR::SinCosF(angle, sine, cosine);
	for (int32_t i = 0; i < count; ++i) {
		MOR::Point p = out[i];
		int32_t z = p.z == MOR::nInvalidZ ? 0 : int32_t(int64_t(p.z) * scale / 100);
		if (z == MOR::nInvalidZ)
			z = 0;
		p = {int32_t(int64_t(p.x) * scale / 100), int32_t(int64_t(p.y) * scale / 100), z};
		if (mirrored)
			p.y = -p.y;
		if (angle != 0)
			p = MOR::RotateAxisSinCos(p, axis, sine, cosine);
		const bool flat = p.z == MOR::nInvalidZ || position.z == MOR::nInvalidZ;
		out[i] = {position.x + p.x, position.y + p.y, flat ? MOR::nInvalidZ : position.z + p.z};
	}
}

int32_t FirstSpotOfType(const Entity* entity, int32_t state, int32_t spotType)
{
	if (!entity)
		return -1;
	int32_t first = 0, end = 0;
	entity->FindSpotRange(state, spotType, first, end);
	return first >= 0 && end > first ? first : -1;
}

MOR::Point ObjectWorldAxis(GameObject* object)
{
	ComponentAttach* attach = object->GetComponentAttach();
	if (!attach || !attach->m_parent)
		return object->GetStoredAxis();
	object->UpdateAttachTransform(object->GetObjectTime() + object->TimeToAxisInterpolationEnd(), true);
	return {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
}

void CalcObjectSpotsWorld(GameObject* object, int32_t state, int32_t phase, const MOR::Point& position,
	int32_t angle, const int32_t* spotTypes, int32_t count, MOR::Point* out)
{
	const Entity* entity = object ? object->GetEntity() : nullptr;
	if (!entity || count <= 0)
		return;
	MOR::fat_vector<int32_t, 64> spots;
	spots.resize(size_t(count));
	for (int32_t i = 0; i < count; ++i)
		spots[size_t(i)] = FirstSpotOfType(entity, state, spotTypes[i]);
	CalcEntitySpotsWorld(entity, state, phase, position, ObjectWorldAxis(object), angle, int32_t(object->GetScale()),
		object->GetWorldMirrored(), spots.data(), count, out);
}

} // namespace VEX

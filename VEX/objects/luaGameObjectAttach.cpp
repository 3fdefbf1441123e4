// Attaching objects from scripts and walking an object's direct attaches:
// Attach, Detach and SetAtSpot, the hierarchy queries, and the walks.
// DestroyAttaches, CountAttaches and ForEachAttach share their argument forms
// (object, then an optional class name or list of names, then an optional
// callback and its extra arguments), the class filter and the walk, and
// differ in the action.
#include <algorithm>
#include <span>
#include <vector>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"

namespace VEX {

namespace {

constexpr char kAttachWalkName[] = "VEX::LuaForEachAttach";
constexpr char kErrNoAction[] = "action != ACTION_FOR || fCallback.IsValid()";

enum class EAttachAction { Destroy, Count, For };

// The class filter: none, one name, or a list (empty: every attach). An
// attach passes by its class or an ancestor, or, when its class has
// particles, by the particle system named in its CustomData record.
struct AttachFilter {
	enum class EKind { None, One, List } kind = EKind::None;
	MOR::StrID name;
	std::vector<MOR::StrID> names;

	bool Passes(const GameObject* attach) const
	{
		if (kind == EKind::None || (kind == EKind::List && names.empty()))
			return true;
		const CStaticClass* cls = attach->GetStaticClass();
		const std::span<const MOR::StrID> wanted =
			kind == EKind::One ? std::span<const MOR::StrID>(&name, 1) : std::span<const MOR::StrID>(names);
		if (cls && cls->IsKindOf(wanted))
			return true;
		const ComponentCustomData* data = attach->GetComponentCustomData();
		return cls && (cls->m_classFlags & cfParticles) && data &&
			   std::find(wanted.begin(), wanted.end(), data->m_string) != wanted.end();
	}
};

int WalkAttaches(lua_State* L, EAttachAction action)
{
	const int count = lua_gettop(L);
	if (count < 1)
		return LuaFailWith(L, kAttachWalkName, ErrInvalidArgCount, EFailResult::Zero);
	GameObject* object;
	if (const char* error = LuaReadArg(L, 1, object))
		return LuaFailWith(L, kAttachWalkName, error, EFailResult::Zero);
	AttachFilter filter;
	int next = 2;
	if (lua_type(L, 2) == LUA_TTABLE) {
		if (const char* error = LuaReadValue(L, 2, filter.names))
			return LuaFailWith(L, kAttachWalkName, error, EFailResult::Zero);
		filter.kind = AttachFilter::EKind::List;
		next = 3;
	} else if (lua_type(L, 2) == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, 2, &length);
		filter.name = MOR::StrID(text, int64_t(length));
		filter.kind = AttachFilter::EKind::One;
		next = 3;
	}
	// Trailing nils give no callback, as with other optional arguments.
	LuaFunction callback;
	int last = count;
	while (last >= next && lua_isnil(L, last))
		--last;
	if (next <= last) {
		if (const char* error = LuaReadValue(L, next, callback))
			return LuaFailWith(L, kAttachWalkName, error, EFailResult::Zero);
	}
	if (action == EAttachAction::For && !callback.L)
		return LuaFailWith(L, kAttachWalkName, kErrNoAction, EFailResult::Zero);

	int64_t counter = 0;
	bool stopped = false;
	{
		// Grid rebuilds for destroyed attaches wait until the walk is over.
		PassEditSuspension suspended;
		ForEachAttachedObject(object, [&](GameObject* attach) {
			// A callback may have destroyed the object with its whole tree.
			if (stopped || !attach->IsAlive() || !filter.Passes(attach))
				return;
			if (callback.L) {
				LuaBoolOrName answer;
				const bool called = callback.CallAndReadResults(callback.PushWithObject(attach), answer);
				if (action == EAttachAction::For)
					stopped = called && answer.value;
				else if (!(called ? answer.value : action == EAttachAction::Count))
					return; // a failing callback counts an attach, but never destroys one
			}
			if (action == EAttachAction::Destroy)
				attach->Destroy(true, L);
			++counter;
		});
	}
	lua_pushinteger(L, lua_Integer(counter));
	return 1;
}

} // namespace

int l_DestroyAttaches(lua_State* L) { return WalkAttaches(L, EAttachAction::Destroy); }
int l_CountAttaches(lua_State* L) { return WalkAttaches(L, EAttachAction::Count); }
int l_ForEachAttach(lua_State* L) { return WalkAttaches(L, EAttachAction::For); }

// --- Attaching -------------------------------------------------------------------------------

namespace {

constexpr char kAttachName[] = "VEX::l_AttachObject";
constexpr char kDetachName[] = "VEX::l_DetachObject";
constexpr char kSetAtSpotName[] = "VEX::l_SetAtSpot";
constexpr char kGetNumAttachesName[] = "VEX::l_GetNumAttaches";
constexpr char kGetAttachName[] = "VEX::l_GetAttach";
constexpr char kGetAttachesName[] = "VEX::l_GetAttaches";
constexpr char kCanAttachName[] = "VEX::l_CanAttach";
constexpr char kGetAttachSpotName[] = "VEX::l_GetAttachSpot";
constexpr char kGetAttachAtSpotIndexName[] = "VEX::l_GetAttachAtSpotIndex";
constexpr char kGetParentName[] = "VEX::l_GetParent";
constexpr char kIsAttachedToBoneName[] = "VEX::l_IsAttachedToBone";
constexpr char kFilterCallContext[] = "VEX::LuaFunction::CallAndReadResults";

constexpr char kErrAttachPair[] = "pObj && pChild && pObj != pChild";
constexpr char kErrAttachSpot[] =
	"lua_type(L, 3) == LUA_TNUMBER || lua_type(L, 3) == LUA_TSTRING || lua_isnoneornil(L, 3)";
constexpr char kErrExpectedString[] = "Expected string";
constexpr char kErrExpectedFunction[] = "Expected function";

bool IsAttached(const GameObject* object) { return object->GetParent() && !(object->m_enumFlags & efRoot); }

// The spot an attach hangs at as the spot queries see it: 0 for a root.
int32_t AttachSpotOf(const GameObject* object)
{
	const ComponentAttach* link = object->GetComponentAttach();
	return link && !(object->m_enumFlags & efRoot) ? link->m_spot : 0;
}

// The direct attaches in list order, taken before any script runs.
std::vector<GameObject*> CollectAttaches(const GameObject* object)
{
	std::vector<GameObject*> attaches;
	object->ForEachChild([&](GameObject* child) { attaches.push_back(child); });
	return attaches;
}

// Still an attach of the parent: a filter may have destroyed or moved it.
bool StillAttachedTo(const GameObject* child, const GameObject* parent)
{
	return child->IsAlive() && child->GetParent() == parent;
}

// One class name: the class or an ancestor, or for a class with custom data
// the name kept in its CustomData record.
bool MatchesClassName(const GameObject* attach, MOR::StrID name)
{
	const CStaticClass* cls = attach->GetStaticClass();
	if (!cls)
		return false;
	if (cls->IsKindOf({name}))
		return true;
	const ComponentCustomData* data = attach->GetComponentCustomData();
	return (cls->m_classFlags & cfParticles) && data && data->m_string == name;
}

// The filter function's verdict: true only when the call succeeded and its
// result is the boolean true.
bool FilterTakes(const LuaFunction& filter, GameObject* attach)
{
	lua_State* L = filter.L;
	const int n = filter.PushWithObject(attach);
	if (LuaCallFunction(L, kFilterCallContext, n, 1, 0) != LUA_OK) {
		lua_pop(L, 2); // the error value and the handler
		return false;
	}
	bool taken = false;
	const bool read = LuaReadValue(L, -1, taken) == nullptr;
	lua_pop(L, 2); // the result and the handler
	return read && taken;
}

} // namespace

// Attach(parent, child [, spot [, add last [, keep world placement]]]):
// false when attached, else the object model's text.
int l_AttachObject(lua_State* L)
{
	GameObject* parent = nullptr;
	GameObject* child = nullptr;
	if (lua_gettop(L) >= 2) {
		LuaReadArg(L, 1, parent);
		LuaReadArg(L, 2, child);
	}
	if (!parent || !child || parent == child)
		return LuaFailWith(L, kAttachName, kErrAttachPair, EFailResult::InvalidParameter);
	int32_t spot = -1;
	switch (lua_type(L, 3)) {
	case LUA_TNUMBER: {
		lua_Integer value = 0;
		LuaToIntegerIfNumber(L, 3, value);
		spot = int32_t(value);
		break;
	}
	case LUA_TSTRING: {
		SpotArg type;
		type.acceptNamesNotFound = 1;
		const Entity* entity = parent->GetEntity();
		if (const char* error = LuaReadValue(L, 3, type))
			return LuaFailWith(L, kAttachName, error, EFailResult::InvalidParameter);
		if (type.valid && entity) {
			int32_t first = -1, end = -1;
			entity->FindSpotRange(parent->GetStateIndex(), type.spotId, first, end);
			if (first < end)
				spot = first;
		}
		break;
	}
	case LUA_TNIL:
	case LUA_TNONE:
		break;
	default:
		return LuaFailWith(L, kAttachName, kErrAttachSpot, EFailResult::InvalidParameter);
	}
	const bool addLast = lua_type(L, 4) == LUA_TBOOLEAN && lua_toboolean(L, 4);
	const bool keepWorld = lua_type(L, 5) == LUA_TBOOLEAN && lua_toboolean(L, 5);
	parent = ChangeComponentFlags(parent, 1u << ComponentBit::Attach, L, 1);
	child = ChangeComponentFlags(child, 1u << ComponentBit::Attach, L, 2);
	if (const char* error = parent->Attach(child, spot, addLast, keepWorld))
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
	return 1;
}

int l_DetachObject(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kDetachName, status, EFailResult::Nothing);
	if (GameObject* parent = object->GetParent())
		parent->Detach(object, true);
	return 0;
}

// SetAtSpot(obj, target [, spot = -1 [, on ground]]): the object stands at the
// target's spot with its orientation and scale, attached to nothing.
int l_SetAtSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	GameObject* target = nullptr;
	int32_t spot = -1;
	bool onGround = false;
	if (!LuaReadArgRange<1>(L, status, 4, 2, object, target, spot, onGround))
		return LuaFailWith(L, kSetAtSpotName, status, EFailResult::InvalidParameter);
	if (GameObject* parent = object->GetParent())
		parent->Detach(object, false);
	MOR::Point pos;
	target->GetSpotPos(pos, spot);
	if (onGround || (target->m_gameFlags & gofAttachedOnGround))
		pos.z = MOR::nInvalidZ;
	const int32_t t = object->GetObjectTime();
	object->SetPos(pos, t, 0);
	int32_t angle;
	MOR::Point axis;
	target->GetSpotAxisAngle(spot, angle, axis);
	object->SetAxis(axis, t, 0);
	object->SetAngle(angle, t, 0);
	object->SetScale(target->GetSpotScale(spot), 0);
	return 0;
}

int l_GetNumAttaches(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetNumAttachesName, status, EFailResult::Zero);
	lua_Integer count = 0;
	object->ForEachChild([&](GameObject*) { ++count; });
	lua_pushinteger(L, count);
	return 1;
}

// GetAttach(obj, index) or GetAttach(obj [, class name [, filter, extras...]]).
int l_GetAttach(lua_State* L)
{
	const int count = lua_gettop(L);
	GameObject* object = nullptr;
	if (count < 1)
		return LuaFailWith(L, kGetAttachName, ErrInvalidArgCount, EFailResult::Nothing);
	if (const char* error = LuaReadArg(L, 1, object))
		return LuaFailWith(L, kGetAttachName, error, EFailResult::Nothing);
	if (lua_type(L, 2) == LUA_TNUMBER) {
		LuaArgsStatus status;
		int32_t position = 0;
		LuaCheckArgs(status, L, object, position);
		if (!status.ok)
			return LuaFailWith(L, kGetAttachName, status, EFailResult::Nothing);
		int32_t at = 0;
		GameObject* found = nullptr;
		object->ForEachChild([&](GameObject* child) {
			if (++at == position)
				found = child;
		});
		if (!found)
			return 0;
		PushCObject(L, found);
		return 1;
	}
	MOR::StrID name;
	if (!lua_isnoneornil(L, 2)) {
		if (lua_type(L, 2) != LUA_TSTRING)
			return LuaFailWith(L, kGetAttachName, kErrExpectedString, EFailResult::Nothing);
		LuaReadArg(L, 2, name);
	}
	LuaFunction filter;
	if (!lua_isnoneornil(L, 3)) {
		if (lua_type(L, 3) != LUA_TFUNCTION)
			return LuaFailWith(L, kGetAttachName, kErrExpectedFunction, EFailResult::Nothing);
		LuaReadValue(L, 3, filter);
	}
	int pushed = 0;
	for (GameObject* attach : CollectAttaches(object)) {
		if (!StillAttachedTo(attach, object) || (!name.IsEmpty() && !MatchesClassName(attach, name)))
			continue;
		if (filter.L && !FilterTakes(filter, attach))
			continue;
		if (!lua_checkstack(L, 1))
			break;
		PushCObject(L, attach);
		++pushed;
	}
	return pushed;
}

// GetAttaches(obj [, class name or list of class names]): a table, or nothing
// when no attach matches.
int l_GetAttaches(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 1);
	GameObject* object = nullptr;
	if (count < 1 || count > 2)
		return LuaFailWith(L, kGetAttachesName, ErrInvalidArgCount, EFailResult::False);
	if (const char* error = LuaReadArg(L, 1, object))
		return LuaFailWith(L, kGetAttachesName, error, EFailResult::False);
	std::vector<MOR::StrID> names;
	bool list = false, filtered = count == 2;
	if (filtered && lua_type(L, 2) == LUA_TTABLE) {
		if (const char* error = LuaReadValue(L, 2, names))
			return LuaFailWith(L, kGetAttachesName, error, EFailResult::False);
		list = true;
	} else if (filtered) {
		MOR::StrID name;
		if (lua_type(L, 2) != LUA_TSTRING)
			return LuaFailWith(L, kGetAttachesName, kErrExpectedString, EFailResult::False);
		LuaReadArg(L, 2, name);
		names.push_back(name);
	}
	std::vector<GameObject*> matched;
	object->ForEachChild([&](GameObject* attach) {
		if (!filtered || (list ? attach->IsKindOfAny(names) : MatchesClassName(attach, names[0])))
			matched.push_back(attach);
	});
	if (matched.empty())
		return 0;
	return PushObjectTableArray(L, matched);
}

int l_CanAttach(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kCanAttachName, status, EFailResult::False);
	lua_pushboolean(L, object->GetComponentAttach() != nullptr);
	return 1;
}

int l_GetAttachSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAttachSpotName, status, EFailResult::MinusOne);
	lua_pushinteger(L, AttachSpotOf(object));
	return 1;
}

int l_GetAttachAtSpotIndex(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetAttachAtSpotIndexName, status, EFailResult::Nothing);
	GameObject* found = nullptr;
	object->ForEachChild([&](GameObject* attach) {
		if (!found && AttachSpotOf(attach) == spot)
			found = attach;
	});
	if (!found)
		return 0;
	PushCObject(L, found);
	return 1;
}

// GetParent(obj [, any]): the second argument does not change the answer.
int l_GetParent(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaBoolOrName ignored;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, ignored))
		return LuaFailWith(L, kGetParentName, status, EFailResult::Nothing);
	if (IsAttached(object))
		PushCObject(L, object->GetParent());
	else
		lua_pushnil(L);
	return 1;
}

int l_IsAttachedToBone(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, lua_gettop(L), 0);
	GameObject* object = nullptr;
	if (count < 1)
		return LuaFailWith(L, kIsAttachedToBoneName, ErrInvalidArgCount, EFailResult::Nothing);
	if (const char* error = LuaReadArg(L, 1, object))
		return LuaFailWith(L, kIsAttachedToBoneName, error, EFailResult::Nothing);
	lua_pushboolean(L, (object->m_gameFlags & gofIsBoneAttach) != 0);
	return 1;
}

} // namespace VEX

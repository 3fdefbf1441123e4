// Walks over an object's direct attaches from scripts: DestroyAttaches,
// CountAttaches and ForEachAttach share their argument forms (object, then an
// optional class name or list of names, then an optional callback and its
// extra arguments), the class filter and the walk, and differ in the action.
#include <algorithm>
#include <span>
#include <vector>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObjectFuncs.h"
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

} // namespace VEX

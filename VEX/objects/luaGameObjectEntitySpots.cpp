// Attach offsets and entity spots for scripts: the offset, axis and angle an
// attached object keeps from its spot; the names, bones, types, angles,
// scales and state ranges of an entity's spots and their positions at a
// state and phase, with the entities' spot caches; spots as the renderer
// shows them, the heading of a spot, and a spot of an attached object seen
// from an ancestor posed in a chosen state.
#include <algorithm>

#include "BT/frame/btRenderObj.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

// The names below are the first text handed to each failure report, so a report says which script
// function refused the call.
constexpr char kSetAttachOffsetName[] = "VEX::l_SetAttachOffset";
constexpr char kSetAttachAxisName[] = "VEX::l_SetAttachAxis";
constexpr char kSetAttachAngleName[] = "VEX::l_SetAttachAngle";
constexpr char kGetAttachOffsetName[] = "VEX::l_GetAttachOffset";
constexpr char kGetAttachAxisName[] = "VEX::l_GetAttachAxis";
constexpr char kGetAttachAngleName[] = "VEX::l_GetAttachAngle";
constexpr char kGetSpotNameName[] = "VEX::l_GetSpotName";
constexpr char kHasSpotIdxName[] = "VEX::l_HasSpotIdx";
constexpr char kGetAttachBoneName[] = "VEX::l_GetAttachBone";
constexpr char kGetSpotsTypeName[] = "VEX::l_GetSpotsType";
constexpr char kGetSpotScaleName[] = "VEX::l_GetSpotScale";
constexpr char kGetEntitySpotAngleName[] = "VEX::l_GetEntitySpotAngle";
constexpr char kGetEntitySpotScaleName[] = "VEX::l_GetEntitySpotScale";
constexpr char kGetAllSpotsName[] = "VEX::l_GetAllSpots";
constexpr char kGetEntitySpotPosName[] = "VEX::l_GetEntitySpotPos";
constexpr char kGetEntitySpotDataName[] = "VEX::l_GetEntitySpotData";
constexpr char kGetSpotVisualPosName[] = "VEX::l_GetSpotVisualPos";
constexpr char kGetSpotVisualAxisAngleName[] = "VEX::l_GetSpotVisualAxisAngle";
constexpr char kGetSpotVisualScaleName[] = "VEX::l_GetSpotVisualScale";
constexpr char kGetSpotAngle2DName[] = "VEX::l_GetSpotAngle2D";
constexpr char kGetRelativeAttachSpotLocName[] = "VEX::l_GetRelativeAttachSpotLoc";

// The texts below spell out the condition that did not hold; they are reported as they stand and
// nothing parses them here. The last of them is tested only for spots other than -1.
constexpr char kErrSpotsNoAttach[] = "pObj->GetComponentAttach()";
constexpr char kErrSpotCount[] = "spot_count >= 0 && spot_count < 256";
constexpr char kErrNoSpotIdx[] = "pEntity && pEntity->IsAttachIdx(spot_idx)";
constexpr char kErrNoSpotOrState[] = "pEntity && pEntity->IsAttachIdx(spot_idx) && pEntity->IsStateValid(state.value)";
constexpr char kErrObjNoSpot[] = "obj->HasSpotIdx(spot)";
// What l_GetSpotName answers for spot -1.
constexpr char kOriginName[] = "Origin";
// The most spots one uncached GetEntitySpotPos range computes at once.
constexpr int32_t kMaxSpotRange = 256;

// Follows the arena offset kept in the attach component to the block with the offset, axis and
// angle. Null when the object has no such component, so the three getters test the result and fall
// back to a zero offset, the axis (0, 0, 4096) and angle 0 without a report.
const AttachOffset* OffsetBlockOf(const GameObject* object)
{
	const ComponentAttach* attach = object->GetComponentAttach();
	return attach ? ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock) : nullptr;
}

// A point argument as (obj, point) or, when argument 2 is a number,
// (obj, x, y, z).
bool ReadAttachPoint(lua_State* L, LuaArgsStatus& status, GameObject*& object, MOR::Point& p)
{
	// The type of argument 2 alone picks the form. Anything but a number, nil included, goes to
	// the point reading, so its failure text is the one the caller reports.
	if (lua_type(L, 2) == LUA_TNUMBER)
		LuaCheckArgs(status, L, object, p.x, p.y, p.z);
	else
		LuaCheckArgs(status, L, object, p);
	return status.ok;
}

// The text of an entry of a spot name table; null for the empty one.
const char* SpotTableText(const std::vector<MOR::StrID>& table, uint32_t index)
{
	// An index past the end reads as the empty name instead of running off the table. Callers pass
	// 0 for a spot that has no record, so entry 0 decides what such a spot answers.
	const MOR::StrID name = index < table.size() ? table[index] : MOR::StrID::empty;
	return name.IsEmpty() ? nullptr : name.Text();
}

// Pushes exactly one value in either case, so callers can return its result directly.
int PushSpotText(lua_State* L, const char* text)
{
	if (text)
		lua_pushstring(L, text);
	else
		lua_pushnil(L);
	return 1;
}

// The (entity, spot) queries: exactly two arguments.
bool ReadEntitySpot(lua_State* L, LuaArgsStatus& status, Entity*& entity, int32_t& spot)
{
	// The entity may be used only after this returns true; until then it can still be the null the
	// caller started with.
	LuaCheckArgs(status, L, entity, spot);
	return status.ok;
}

// The offset by which a state's spot indices travel when the state is an
// inherited one: (slot + 1) x 16000 for the parent slot the state map names.
int32_t InheritedSpotOffset(const Entity& entity, int32_t state)
{
	// The sign is tested before the cast, which would turn a negative state into a huge index. A
	// state outside the map has no offset.
	if (state < 0 || size_t(state) >= entity.m_stateMap.size())
		return 0;
	// A negative entry stands for -(slot + 1) of a parent: -1 is slot 0 and gives 16000, -2 is
	// slot 1 and gives 32000. A positive entry in the entity's own map overrides the inheritance,
	// and the indices then stay as they are.
	const int32_t v = entity.m_stateMap[state];
	const bool overridden = size_t(state) < entity.m_ownStateMap.size() && entity.m_ownStateMap[state] > 0;
	return v < 0 && !overridden ? (-v) * kInheritedIndexStep : 0;
}

} // namespace

// --- Attach offsets -----------------------------------------------------------------------

int l_SetAttachOffset(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point offset;
	if (!ReadAttachPoint(L, status, object, offset))
		return LuaFailWith(L, kSetAttachOffsetName, status, EFailResult::Nothing);
	// Tested only after the arguments were read, since the object is null before that. An object
	// without the component gets a report and no change.
	if (!object->GetComponentAttach())
		return LuaFailWith(L, kSetAttachOffsetName, kErrSpotsNoAttach, EFailResult::Nothing);
	object->SetAttachOffset(offset);
	return 0;
}

int l_SetAttachAxis(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point axis;
	if (!ReadAttachPoint(L, status, object, axis))
		return LuaFailWith(L, kSetAttachAxisName, status, EFailResult::Nothing);
	if (!object->GetComponentAttach())
		return LuaFailWith(L, kSetAttachAxisName, kErrSpotsNoAttach, EFailResult::Nothing);
	// The axis is handed on as read, without scaling it to the 4096 length that the getter's
	// default has.
	object->SetAttachAxis(axis);
	return 0;
}

// The angle is not folded into one turn here; l_GetAttachAngle copes with a stored value of any
// size when it reads it back.
int l_SetAttachAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t angle = 0;
	LuaCheckArgs(status, L, object, angle);
	if (!status.ok)
		return LuaFailWith(L, kSetAttachAngleName, status, EFailResult::Nothing);
	if (!object->GetComponentAttach())
		return LuaFailWith(L, kSetAttachAngleName, kErrSpotsNoAttach, EFailResult::Nothing);
	object->SetAttachAngle(angle);
	return 0;
}

int l_GetAttachOffset(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAttachOffsetName, status, EFailResult::ZeroPoint);
	// A valid object that has no offset block is no failure: it answers the zero point silently.
	const AttachOffset* block = OffsetBlockOf(object);
	LuaPushPoint(L, block ? MOR::Point{block->m_offset[0], block->m_offset[1], block->m_offset[2]} : MOR::Point{0, 0, 0});
	return 1;
}

int l_GetAttachAxis(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAttachAxisName, status, EFailResult::UpAxis);
	const AttachOffset* block = OffsetBlockOf(object);
	// Without a block the answer is the z axis at length 4096, the same length l_GetSpotAngle2D
	// uses for its unit vector.
	LuaPushPoint(L, block ? MOR::Point{block->m_axis[0], block->m_axis[1], block->m_axis[2]} : MOR::Point{0, 0, 4096});
	return 1;
}

// The stored angle as -10799 .. 10800.
int l_GetAttachAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAttachAngleName, status, EFailResult::Zero);
	const AttachOffset* block = OffsetBlockOf(object);
	// A full turn is 21600. The remainder brings the angle within one turn but keeps its sign, so
	// both ends still need folding: 32500 becomes 10900 and then -10700, while -30000 becomes
	// -8400 and stays. A half turn reads as 10800 from either side, since -10800 is below -10799
	// and gains a turn.
	int32_t angle = block ? block->m_angle : 0;
	if (angle < -21599 || angle > 21599)
		angle %= 21600;
	if (angle > 10800)
		angle -= 21600;
	else if (angle < -10799)
		angle += 21600;
	lua_pushinteger(L, angle);
	return 1;
}

// --- Spots of entities --------------------------------------------------------------------

int l_GetSpotName(lua_State* L)
{
	lua_Integer number;
	// Spot -1 is answered before the arguments are checked, so argument 1 is not looked at in this
	// case. It takes exactly two arguments; with another count the normal reading reports the
	// call.
	if (lua_gettop(L) == 2 && LuaToIntegerIfNumber(L, 2, number) && number == -1) {
		lua_pushstring(L, kOriginName);
		return 1;
	}
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	if (!ReadEntitySpot(L, status, entity, spot)) {
		// The report is asked to add no result, and the empty string is pushed after it. A script
		// thus gets "" for bad arguments but nil for a spot without a name.
		LuaFailWith(L, kGetSpotNameName, status, EFailResult::Nothing);
		lua_pushliteral(L, "");
		return 1;
	}
	const Entity::Attach* record = entity->GetSpot(spot);
	return PushSpotText(L, SpotTableText(GetEntityTables().m_spotNames, record ? record->m_name : 0));
}

// Spot -1 has no special case here, unlike in l_GetSpotName: the answer is whether GetSpot finds a
// record.
int l_HasSpotIdx(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	if (!ReadEntitySpot(L, status, entity, spot))
		return LuaFailWith(L, kHasSpotIdxName, status, EFailResult::False);
	lua_pushboolean(L, entity->GetSpot(spot) != nullptr);
	return 1;
}

int l_GetAttachBone(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	if (!ReadEntitySpot(L, status, entity, spot))
		return LuaFailWith(L, kGetAttachBoneName, status, EFailResult::MinusOne);
	const Entity::Attach* record = entity->GetSpot(spot);
	// Resolved like a spot name but through the bone table: nil when the entry is empty, and entry
	// 0 when the spot has no record.
	return PushSpotText(L, SpotTableText(GetEntityTables().m_bones, record ? record->m_bone : 0));
}

int l_GetSpotsType(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	if (!ReadEntitySpot(L, status, entity, spot))
		return LuaFailWith(L, kGetSpotsTypeName, status, EFailResult::MinusOne);
	const Entity::Attach* record = entity->GetSpot(spot);
	const auto& names = GetEntityTables().m_spotNames;
	// A missing spot or an index past the table becomes the empty name, so the script gets
	// whatever type SpotTypeFromName assigns to that, not a report.
	const MOR::StrID name = record && record->m_name < names.size() ? names[record->m_name] : MOR::StrID::empty;
	lua_pushinteger(L, SpotTypeFromName(name));
	return 1;
}

// Asks the object, not its entity, so the answer comes from this one instance;
// l_GetEntitySpotScale reads the bare record.
int l_GetSpotScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotScaleName, status, EFailResult::Zero);
	lua_pushinteger(L, object->GetSpotScale(spot));
	return 1;
}

int l_GetEntitySpotAngle(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	if (!ReadEntitySpot(L, status, entity, spot))
		return LuaFailWith(L, kGetEntitySpotAngleName, status, EFailResult::Zero);
	const Entity::Attach* record = entity->GetSpot(spot);
	// The angle as recorded, with no state or phase applied; a missing spot reads 0 without a
	// report.
	lua_pushinteger(L, record ? record->m_angle : 0);
	return 1;
}

int l_GetEntitySpotScale(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	if (!ReadEntitySpot(L, status, entity, spot))
		return LuaFailWith(L, kGetEntitySpotScaleName, status, EFailResult::Zero);
	const Entity::Attach* record = entity->GetSpot(spot);
	// A missing spot reads 100, whereas bad arguments give 0, so the two can be told apart.
	lua_pushinteger(L, record ? record->Scale() : 100);
	return 1;
}

// GetAllSpots(entity [, state]): the first and last spot of the state.
int l_GetAllSpots(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	StateIdx state;
	const Entity::State* record = nullptr;
	// Bad arguments are reported and then carry on with a null record, as a negative state does,
	// so the script receives two numbers in every case.
	if (LuaReadArgRange<1>(L, status, 2, 1, entity, state))
		record = state.value >= 0 ? entity->GetState(state.value, true) : nullptr;
	else
		LuaFailWith(L, kGetAllSpotsName, status, EFailResult::Nothing);
	// The record's range is half open, so equal ends mean a state without spots, answered as -1,
	// -1.
	if (!record || record->m_spotBegin >= record->m_spotEnd) {
		lua_pushinteger(L, -1);
		lua_pushinteger(L, -1);
		return 2;
	}
	// The last spot is inclusive for scripts, hence the - 1. A state inherited from parent slot 0
	// with the range 3 to 7 answers 16003 and 16006.
	const int32_t offset = InheritedSpotOffset(*entity, state.value);
	lua_pushinteger(L, offset + record->m_spotBegin);
	lua_pushinteger(L, offset + record->m_spotEnd - 1);
	return 2;
}

// GetEntitySpotPos(entity, spot): the local position; or (entity, state,
// phase, first [, last [, cached]]): the positions of the spots first .. last.
int l_GetEntitySpotPos(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	// Exactly two arguments select the recorded offset, which depends on no state or phase. A
	// missing spot or an offset index past the table gives the zero point.
	if (lua_gettop(L) == 2) {
		int32_t spot = 0;
		if (!ReadEntitySpot(L, status, entity, spot))
			return LuaFailWith(L, kGetEntitySpotPosName, status, EFailResult::ZeroPoint);
		const Entity::Attach* record = entity->GetSpot(spot);
		const auto& offsets = GetEntityTables().m_spotOffsets;
		LuaPushPoint(L, record && record->m_offset < offsets.size() ? offsets[record->m_offset] : MOR::Point{0, 0, 0});
		return 1;
	}
	StateIdx state;
	int32_t phase = 0, first = 0, last = -1;
	bool cached = false;
	if (!LuaReadArgRange<1>(L, status, 6, 4, entity, state, phase, first, last, cached))
		return LuaFailWith(L, kGetEntitySpotPosName, status, EFailResult::ZeroPoint);
	// An omitted last means the single spot first. An explicit -1 is treated the same way, so it
	// cannot serve as the end of a range.
	if (last == -1)
		last = first;
	// Computed in 64 bits, since the ends are any two 32-bit numbers and their difference can
	// overflow.
	const int64_t count = int64_t(last) - first + 1;
	if (cached) {
		// The counter is 64 bits wide so that the loop still ends when last is the largest 32-bit
		// number. Each point starts at zero and is pushed whatever the lookup returns, which keeps
		// the number of values equal to the count returned below.
		for (int64_t spot = first; spot <= last; ++spot) {
			MOR::Point p{0, 0, 0};
			entity->GetSpotTransformCached(state.value, phase, int32_t(spot), &p, nullptr, nullptr);
			LuaPushPoint(L, p);
		}
		// A reversed range such as 5 .. 3 has a count of -1; the loop pushed nothing, so zero
		// results are returned.
		return int(std::max<int64_t>(count, 0));
	}
	// This must come before the arrays are filled, as it is what keeps the loop within them. The
	// largest range accepted is 255 spots, such as 0 .. 254; an empty range, with last one below
	// first, passes.
	if (count < 0 || count >= kMaxSpotRange)
		return LuaFailWith(L, kGetEntitySpotPosName, kErrSpotCount, EFailResult::Nothing);
	int32_t spots[kMaxSpotRange];
	MOR::Point positions[kMaxSpotRange];
	for (int32_t i = 0; i < count; ++i)
		spots[i] = first + i;
	// Only positions are asked for, so axes and angles are passed as null. A failed calculation
	// returns no values and makes no report.
	if (!entity->CalcSpotTransforms(state.value, phase, spots, int32_t(count), positions, nullptr, nullptr))
		return 0;
	for (int32_t i = 0; i < count; ++i)
		LuaPushPoint(L, positions[i]);
	return int(count);
}

// GetEntitySpotData(entity, spot) or (entity, spot, state, phase [, cached]):
// position, axis, angle.
int l_GetEntitySpotData(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	// These defaults are what the script gets for an offset or axis index that lies outside its
	// table.
	MOR::Point pos{0, 0, 0}, axis{0, 0, 4096};
	int32_t angle = 0;
	if (lua_gettop(L) == 2) {
		if (!ReadEntitySpot(L, status, entity, spot))
			return LuaFailWith(L, kGetEntitySpotDataName, status, EFailResult::Nil);
		const Entity::Attach* record = entity->GetSpot(spot);
		// Stricter than the two-argument l_GetEntitySpotPos: a spot without a record is reported
		// and answers nil instead of a zero point.
		if (!record)
			return LuaFailWith(L, kGetEntitySpotDataName, kErrNoSpotIdx, EFailResult::Nil);
		const EntityTables& tables = GetEntityTables();
		if (record->m_offset < tables.m_spotOffsets.size())
			pos = tables.m_spotOffsets[record->m_offset];
		// The cast makes a negative index huge, so it fails the comparison and the default axis
		// stays.
		if (size_t(record->m_axis) < tables.m_spotAxes.size())
			axis = tables.m_spotAxes[size_t(record->m_axis)];
		angle = record->m_angle;
	} else {
		StateIdx state;
		int32_t phase = 0;
		bool cached = false;
		if (!LuaReadArgRange<1>(L, status, 5, 4, entity, spot, state, phase, cached))
			return LuaFailWith(L, kGetEntitySpotDataName, status, EFailResult::Nil);
		// Spot and state are both checked before either way of calculating, so an unknown one is
		// reported rather than ending in the silent return below.
		if (!entity->GetSpot(spot) || !entity->HasStateIdx(state.value))
			return LuaFailWith(L, kGetEntitySpotDataName, kErrNoSpotOrState, EFailResult::Nil);
		// Both ways fill the same three values; the uncached one takes a list of spots, here the
		// single one by its address.
		const bool ok = cached ? entity->GetSpotTransformCached(state.value, phase, spot, &pos, &axis, &angle)
							   : entity->CalcSpotTransforms(state.value, phase, &spot, 1, &pos, &axis, &angle);
		if (!ok)
			return 0;
	}
	LuaPushPoint(L, pos);
	LuaPushPoint(L, axis);
	lua_pushinteger(L, angle);
	return 3;
}

// Empties the cache each entity carries and then the one shared in the tables. It reads no
// arguments and returns nothing.
int l_EntitySpotCacheClear(lua_State*)
{
	EntityTables& tables = GetEntityTables();
	tables.m_entities.ForEach([](MOR::StrID, Entity* entity) {
		if (entity)
			entity->m_spotCache.Clear();
	});
	// Entities in this list are visited too, so one that is held only here does not keep old
	// transforms.
	for (Entity* entity : tables.m_replaced)
		if (entity)
			entity->m_spotCache.Clear();
	tables.m_spotTransformCache.clear();
	return 0;
}

// --- Spots as drawn -----------------------------------------------------------------------

int l_GetSpotVisualPos(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotVisualPosName, status, EFailResult::ZeroPoint);
	MOR::Point pos;
	// The renderer's position is preferred. An object that is not drawn, or whose drawn form
	// cannot give the spot, falls back to the simulation's. The two calls take spot and position
	// in opposite order.
	BT::RenderObj* drawn = FindRenderObj(object);
	if (!drawn || !drawn->GetSpotPos(spot, pos))
		object->GetSpotPos(pos, spot);
	LuaPushPoint(L, pos);
	return 1;
}

int l_GetSpotVisualAxisAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotVisualAxisAngleName, status, EFailResult::ZeroPoint);
	MOR::Point axis;
	int32_t angle = 0;
	BT::RenderObj* drawn = FindRenderObj(object);
	// Same fallback as for the position, again with a different argument order: the renderer fills
	// axis then angle, the object angle then axis.
	if (!drawn || !drawn->GetSpotAxisAngle(spot, axis, angle))
		object->GetSpotAxisAngle(spot, angle, axis);
	// Scripts receive the angle first and the axis second, the reverse of l_GetEntitySpotData.
	lua_pushinteger(L, angle);
	LuaPushPoint(L, axis);
	return 2;
}

int l_GetSpotVisualScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotVisualScaleName, status, EFailResult::Zero);
	// The drawn spot's own scale (x 1000 per axis) on the object's scale.
	int32_t scale = 0;
	BT::RenderObj* drawn = FindRenderObj(object);
	MOR::Point spotScale;
	// GetSpotScale(-1) supplies the object's scale, and only the x part of the drawn scale is
	// used. With 80 and 1500 the result is 80 x 1500 / 1000 = 120; the product is formed in 64
	// bits so it cannot overflow before the division.
	if (drawn && drawn->GetSpotScale(spot, spotScale))
		scale = int32_t(int64_t(object->GetSpotScale(-1)) * spotScale.x / 1000);
	else
		scale = object->GetSpotScale(spot);
	lua_pushinteger(L, scale);
	return 1;
}

// GetSpotAngle2D(obj, state, phase, spot [, dt [, flag]]) or
// (obj, spot [, dt [, flag]]): the spot's heading in the ground plane.
int l_GetSpotAngle2D(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	int32_t phase = 0, spot = 0, dt = 0;
	bool flag = false;
	// The long form is tried first and its failure is not reported. If the short form fails as
	// well, the short form's text is what the script sees.
	if (!LuaReadArgRange<1>(L, status, 6, 4, object, state, phase, spot, dt, flag)) {
		// The failed attempt may already have written these, and the short form leaves them alone
		// when they are omitted, so they are put back to their defaults.
		dt = 0;
		flag = false;
		if (!LuaReadArgRange<1>(L, status, 4, 2, object, spot, dt, flag))
			return LuaFailWith(L, kGetSpotAngle2DName, status, EFailResult::Zero);
		// The short form takes the animation on channel 0 and its phase at the object's clock
		// shifted by dt.
		state.value = object->GetAnim(0);
		int32_t duration;
		phase = object->GetAnimPhase(0, object->GetObjectTime() + dt, duration);
	}
	const Entity* entity = object->GetEntity();
	// Spot -1 needs no record and is let through even without an entity; any other spot must exist
	// in the entity.
	if (spot != -1 && (!entity || !entity->GetSpot(spot)))
		return LuaFailWith(L, kGetSpotAngle2DName, kErrObjNoSpot, EFailResult::Zero);
	GameObject::SpotLoc loc;
	object->GetSpotLoc(state.value, phase, spot, loc, object->GetObjectTime() + dt, flag, false);
	int32_t heading;
	// A tilted axis has no angle that can be read off directly, so the x unit vector is turned
	// about it and the heading taken from its ground projection, with a negative result moved up
	// by a full turn.
	if (loc.axis.x != 0 || loc.axis.y != 0) {
		const MOR::Point v = MOR::RotateAxis({4096, 0, 0}, loc.axis, loc.angle);
		heading = MOR::Atan2(v.y, v.x);
		if (heading < 0)
			heading += 21600;
	} else {
		// About a vertical axis the angle is itself the heading, and an axis pointing down
		// reverses its sense: 5400 becomes 16200.
		heading = loc.axis.z < 0 ? 21600 - loc.angle : loc.angle;
	}
	lua_pushinteger(L, heading);
	return 1;
}

// GetRelativeAttachSpotLoc(obj, state, phase, attach [, spot [, cached]]):
// position, angle, axis and scale of the attach's spot in the object's frame.
int l_GetRelativeAttachSpotLoc(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	GameObject* attach = nullptr;
	StateIdx state;
	int32_t phase = 0, spot = -1;
	bool cached = false;
	// The attach is a required argument; spot stays -1 and cached false when they are omitted.
	if (!LuaReadArgRange<1>(L, status, 6, 4, object, state, phase, attach, spot, cached))
		return LuaFailWith(L, kGetRelativeAttachSpotLocName, status, EFailResult::ZeroPoint);
	GameObject::SpotLoc loc;
	// Set beforehand so that the position reads as zero if the call below leaves it unwritten.
	loc.pos = {0, 0, 0};
	object->GetRelativeAttachSpotLoc(state.value, phase, attach, spot, loc, cached);
	// Scripts rely on this order of four results: position, angle, axis, scale. Angle precedes
	// axis here, unlike in l_GetEntitySpotData.
	LuaPushPoint(L, loc.pos);
	lua_pushinteger(L, loc.angle);
	LuaPushPoint(L, loc.axis);
	lua_pushinteger(L, loc.scale);
	return 4;
}

} // namespace VEX

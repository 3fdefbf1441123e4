// Animation component targets for scripts: filling, emptying and reading the
// eight component-target slots of an object's animation channels with look-at
// targets (an object's spot or a point), planted feet and weapon grips.
#include <cmath>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/objects/luaGameObjectAnimSupport.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kGetAnimComponentIndexFromLabelName[] = "VEX::l_GetAnimComponentIndexFromLabel";
constexpr char kSetAnimComponentTargetName[] = "VEX::l_SetAnimComponentTarget";
constexpr char kRemoveAnimComponentTargetName[] = "VEX::l_RemoveAnimComponentTarget";
constexpr char kGetAnimComponentTargetDirectionName[] = "VEX::l_GetAnimComponentTargetDirection";

// The error texts spell out the condition that must hold, so a script that passes channel 0 is
// told "channel > 0".
constexpr char kErrChannelAndIndex[] = "channel > 0 && animComponentIndex > 0";
constexpr char kErrChannel[] = "channel > 0";
constexpr char kErrIndex[] = "animComponentIndex > 0";
// Slots run from 0 to 7 here and from 1 to 8 in scripts.
constexpr int32_t kTargetSlots = 8;
// The blend and sample times a spot target form leaves out, ms.
constexpr int32_t kTargetTimeUnset = -1000;

// What a SetAnimComponentTarget form read.
struct TargetForm {
	GameObject* object = nullptr;
	// Both are kept as the script gave them, counted from 1; each setter subtracts 1 before it
	// touches a slot.
	int32_t channel = 0, index = 0;
	GameObject* target = nullptr;
	MOR::StrID spot;
	// The look-at position in the point form, but the grip offset in the weapon grip form.
	MOR::Point point;
	MOR::Point offset = BT::kUnsetPoint;
	int32_t blend = kTargetTimeUnset, sample = kTargetTimeUnset;
	MOR::StrID kind;
	// The foot form reads its plant offset into value, the grip form its grip spot.
	int32_t value = 0, blendRange = 0;
};

// Null for an empty slot and also for one holding another kind of target, so the setters then
// build a new item that replaces whatever was there. The pointer is borrowed; the slot keeps
// ownership.
template <class T>
T* SlotItemAs(const GameObject* object, int32_t channel, int32_t slot)
{
	return dynamic_cast<T*>(object->GetAnimComponentTarget(channel, slot).get());
}

// The object's channel record, made for the slots to live in; the object
// follows a moved record.
bool EnsureTargetChannel(lua_State* L, GameObject*& object, int32_t channel)
{
	// Adding the component can move the record, so callers must go on with the updated object and
	// look up slot items only after this call.
	if (!object->GetComponentAnim())
		object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	return object->GetAnimChannel(channel, true) != nullptr;
}

// The frozen pose a spot target keeps: the animation the channel plays at the
// sample time; none for a negative time or without an animation resource.
void UpdateSampler(const GameObject* object, int32_t channel, BT::AnimSpotData& item, int32_t sampleMs)
{
	const Entity* entity = object->GetEntity();
	const int32_t anim = object->GetAnim(channel);
	// A negative animation index must not reach GetState, hence the test before the call.
	const Entity::State* state = entity && anim >= 0 ? entity->GetState(anim, true) : nullptr;
	if (sampleMs < 0 || !state || state->m_anim.empty()) {
		item.m_sampler.reset();
		return;
	}
	const float time = float(sampleMs) / 1000.0f;
	// An unchanged request is kept instead of being made anew. Exact float comparison works
	// because the same milliseconds always divide to the same value, 250 giving 0.25.
	if (item.m_sampler && item.m_sampler->GetTime() == time && item.m_sampler->GetAnimation() == state->m_anim)
		return;
	item.m_sampler = std::make_shared<BT::AnimSpotPoseRequest>(state->m_anim, time);
}

// Updates a spot item already in the slot in place, or fills a new one completely before it is
// stored. The slot is tested first, so an index above 8 returns without adding the Anim component.
void SetSpotTarget(lua_State* L, TargetForm& f, bool objectForm)
{
	const int32_t channel = f.channel - 1, slot = f.index - 1;
	if (slot >= kTargetSlots || !EnsureTargetChannel(L, f.object, channel))
		return;
	BT::AnimSpotData* item = SlotItemAs<BT::AnimSpotData>(f.object, channel, slot);
	std::shared_ptr<BT::AnimSpotData> made;
	if (!item) {
		made = BT::MakeAnimSpotData(objectForm ? f.target : nullptr, int32_t(f.spot.m_id));
		item = made.get();
	}
	if (objectForm) {
		item->m_target = HandleRegistry::Instance().Acquire(f.target);
		item->m_targetSpot = f.spot;
	} else {
		item->m_targetPos = f.point;
	}
	item->m_offset = f.offset;
	// Milliseconds become seconds; a blend time left out is stored as -1.0.
	item->m_blendTime = float(f.blend) / 1000.0f;
	UpdateSampler(f.object, channel, *item, f.sample);
	// An item found in the slot has been changed where it lies; only a new one has to be handed
	// over.
	if (made)
		f.object->SetAnimComponentTarget(channel, slot, std::move(made));
}

void SetFootPlant(lua_State* L, TargetForm& f)
{
	const int32_t channel = f.channel - 1, slot = f.index - 1;
	// The name is compared first, so an unknown kind leaves the object untouched.
	if (f.kind != IKFootPlantName() || slot >= kTargetSlots || !EnsureTargetChannel(L, f.object, channel))
		return;
	if (auto* item = SlotItemAs<IKFootPlantData>(f.object, channel, slot)) {
		item->m_plantOffset = f.value;
		item->m_blendRange = f.blendRange;
		return;
	}
	auto item = std::make_shared<IKFootPlantData>();
	item->m_plantOffset = f.value;
	item->m_blendRange = f.blendRange;
	f.object->SetAnimComponentTarget(channel, slot, std::move(item));
}

void SetWeaponGrip(lua_State* L, TargetForm& f)
{
	const int32_t channel = f.channel - 1, slot = f.index - 1;
	// An index of 0 gets this far in the grip form, which skips the positive-number check of the
	// caller, and gives slot -1; the lower bound stops it here.
	if (f.kind != IKWeaponGripName() || channel < 0 || channel >= MaxAnimChannels || slot < 0 ||
		slot >= kTargetSlots || !EnsureTargetChannel(L, f.object, channel))
		return;
	std::shared_ptr<IKWeaponGrip> made;
	IKWeaponGrip* item = SlotItemAs<IKWeaponGrip>(f.object, channel, slot);
	if (!item) {
		made = std::make_shared<IKWeaponGrip>();
		item = made.get();
	}
	// Taken after EnsureTargetChannel, so the handle is for the record the object has now.
	item->m_owner = HandleRegistry::Instance().Acquire(f.object);
	item->m_gripSpot = f.value;
	item->m_gripOffset = f.point;
	item->m_channel = channel;
	// Looked up when the grip is set and stored as returned, without the 1 that is added for
	// scripts.
	item->m_aimIndex = FindAnimComponent(f.object, channel, AimIKName());
	if (made)
		f.object->SetAnimComponentTarget(channel, slot, std::move(made));
}

} // namespace

int l_GetAnimComponentIndexFromLabel(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0;
	MOR::StrID label;
	LuaCheckArgs(status, L, object, ch, label);
	if (!status.ok)
		return LuaFailWith(L, kGetAnimComponentIndexFromLabelName, status, EFailResult::False);
	// Converts between the two ways of counting: channel 3 is looked up as 2, a result of 2 is
	// returned as 3 and -1 as 0.
	lua_pushinteger(L, FindAnimComponent(object, ch - 1, label) + 1);
	return 1;
}

// SetAnimComponentTarget(obj, channel, index, ...) with, after the index:
// target object, spot name [, offset [, blend ms [, sample ms]]]; a point
// [, offset [, blend ms [, sample ms]]]; "IKFootPlant", plant offset
// [, blend range]; or "IKWeaponGrip", grip spot, grip offset.
int l_SetAnimComponentTarget(lua_State* L)
{
	LuaArgsStatus status;
	TargetForm f;
	enum { kObjectForm, kPointForm, kFootForm, kGripForm, kNone } form = kNone;
	// The forms are told apart by trying them in turn, each with its largest and smallest argument
	// count. The form is reset between attempts, since a failed one may have filled some fields
	// already.
	if (LuaReadArgRange<1>(L, status, 8, 5, f.object, f.channel, f.index, f.target, f.spot, f.offset, f.blend, f.sample)) {
		form = kObjectForm;
	} else if (f = TargetForm{}; LuaReadArgRange<1>(L, status, 7, 4, f.object, f.channel, f.index, f.point, f.offset,
													 f.blend, f.sample)) {
		form = kPointForm;
	} else if (f = TargetForm{}; LuaReadArgRange<1>(L, status, 6, 5, f.object, f.channel, f.index, f.kind, f.value,
													 f.blendRange)) {
		form = kFootForm;
	} else {
		f = TargetForm{};
		// Tried last, so a call that fits no form reports the error of this one.
		LuaCheckArgs(status, L, f.object, f.channel, f.index, f.kind, f.value, f.point);
		if (!status.ok)
			return LuaFailWith(L, kSetAnimComponentTargetName, status, EFailResult::False);
		form = kGripForm;
	}
	if (form != kGripForm && (f.channel <= 0 || f.index <= 0))
		return LuaFailWith(L, kSetAnimComponentTargetName, kErrChannelAndIndex, EFailResult::False);
	// The range test must precede GetAnim, which takes the channel as an index. A channel that
	// plays nothing is left alone without an error.
	if (f.channel < 1 || f.channel > MaxAnimChannels || f.object->GetAnim(f.channel - 1) < 0)
		return 0;
	switch (form) {
	case kObjectForm:
	case kPointForm:
		SetSpotTarget(L, f, form == kObjectForm);
		break;
	case kFootForm:
		SetFootPlant(L, f);
		break;
	// Only the grip form is left, as a call matching no form has already returned.
	default:
		SetWeaponGrip(L, f);
		break;
	}
	return 0;
}

// RemoveAnimComponentTarget(obj, channel [, index [, flag]]): without an
// index every slot of the channel.
int l_RemoveAnimComponentTarget(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0, index = 0;
	bool flag = false;
	const int given = lua_gettop(L);
	const char* error = given < 2 ? ErrInvalidArgCount : given > 4 ? ErrInvalidArgCount : nullptr;
	// Reads from left to right and stops at the first error or at the end of the arguments; with
	// two given, index stays 0 and error null.
	if (!error && !(error = LuaReadArg(L, 1, object)) && !(error = LuaReadArg(L, 2, ch)) && given >= 3 &&
		!lua_isnil(L, 3) && !(error = LuaReadArg(L, 3, index)) && given >= 4)
		error = LuaReadArg(L, 4, flag);
	if (!error && ch <= 0)
		error = kErrChannel;
	if (!error && given >= 3 && index <= 0)
		error = kErrIndex;
	if (error)
		return LuaFailWith(L, kRemoveAnimComponentTargetName, error, EFailResult::False);
	if (ch > MaxAnimChannels)
		return 0;
	// A null item empties one slot. Index 8 clears the last slot, 9 does nothing.
	if (given < 3)
		object->ClearAnimComponentTargets(ch - 1);
	else if (index <= kTargetSlots)
		object->SetAnimComponentTarget(ch - 1, index - 1, nullptr);
	return 0;
}

// Returns the direction as a point in thousandths, or nil when the slot holds no spot target or
// its direction is not available.
int l_GetAnimComponentTargetDirection(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0, index = 0;
	LuaCheckArgs(status, L, object, ch, index);
	if (!status.ok)
		return LuaFailWith(L, kGetAnimComponentTargetDirectionName, status, EFailResult::False);
	if (ch <= 0 || index <= 0)
		return LuaFailWith(L, kGetAnimComponentTargetDirectionName, kErrChannelAndIndex, EFailResult::False);
	const auto item = object->LoadAnimComponentTarget(ch - 1, index - 1);
	const auto* spot = dynamic_cast<const BT::AnimSpotData*>(item.get());
	if (!spot || !spot->HasDirection()) {
		lua_pushnil(L);
		return 1;
	}
	double scaled[3];
	const float d[3] = {spot->m_direction.x, spot->m_direction.y, spot->m_direction.z};
	for (int i = 0; i < 3; ++i) {
		// The 0.1 makes up for float error before truncation: 0.7 is stored slightly low and gives
		// 699.99999, which would become 699 but now becomes 700.
		scaled[i] = std::trunc(double(d[i]) * 1000.0 + 0.1);
		// Written as a negation so that NaN fails too; converting such a value to int32_t would be
		// undefined.
		if (!(scaled[i] >= double(INT32_MIN) && scaled[i] <= double(INT32_MAX))) {
			lua_pushnil(L);
			return 1;
		}
	}
	LuaPushPoint(L, {int32_t(scaled[0]), int32_t(scaled[1]), int32_t(scaled[2])});
	return 1;
}

} // namespace VEX

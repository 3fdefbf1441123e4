// Animation metadata and the component definitions it lists. Scripts define
// components (procedural corrections that run after a clip is sampled: a
// head looking at a target, feet planted on uneven ground) as tables, and
// attach lists of them to entity states through metadata records named
// "<entity>.<state>" or "<entity>.__default__". The animated render object
// instantiates a state's components as animation nodes behind the clip's
// sampler, or behind the object's channel blend.
//
// Definitions and records are never freed before exit, so pointers to them
// stay valid across reloads, which change them in place.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/resources/reAnimBlender.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"

struct lua_State;

namespace BT {

class AnimComponent;
class AnimMetaData;
class BTAnimRenderObj;
struct AnimDataItem;
struct AnimSpotData;

// The 1-based position of the record of that name, or 0.
int32_t FindAnimMetaDataIndex(MOR::StrID name);
// Appends a record name (as the loader does for a name it has not seen) and
// returns its position; a known name keeps its position.
int32_t AddAnimMetaDataName(MOR::StrID name);
// The metadata list, in creation order: position - 1 gives the record of a
// name (null while the loader has made none for it).
const std::vector<AnimMetaData*>& GetAnimMetaDataList();

// "bt.IKEnable": 0 makes the IK components pass their input through (the
// limb adjust's root adjustment still applies).
extern VEX::LuaInt IKEnable;
// "bt.IKCompanionBonesEnable": 0 leaves the limb adjust's companion bones at
// their input pose.
extern VEX::LuaInt IKCompanionBonesEnable;

class AnimComponentDef {
public:
	explicit AnimComponentDef(MOR::StrID id) : m_id(id) {}
	virtual ~AnimComponentDef() = default;
	AnimComponentDef(const AnimComponentDef&) = delete;
	AnimComponentDef& operator=(const AnimComponentDef&) = delete;

	// Reads the definition's fields from the table at index; fields of
	// another type keep their values.
	virtual void Load(lua_State* L, int index) = 0;
	virtual void ClearLabel() { m_label = MOR::StrID::empty; }
	// A new component bound to this definition, wrapping input.
	virtual AnimComponent* CreateComponent(BTAnimSource* input) = 0;

	MOR::StrID m_id;
	MOR::StrID m_label;
};

// The definition with that id; null when none was made.
AnimComponentDef* FindAnimComponentDef(MOR::StrID id);
// A definition of the table's "class" ("AnimIKLookAt", "AnimIKLimbAdjust")
// with the given id, the empty label and its creation values; null for any
// other class or none. Not entered in the list.
std::unique_ptr<AnimComponentDef> CreateAnimComponentDef(MOR::StrID id, lua_State* L, int index);
// The label from the table's "label" string, when it has one.
void ReadComponentLabel(AnimComponentDef& def, lua_State* L, int index);
// The definition list, in creation order.
const std::vector<AnimComponentDef*>& GetAnimComponentDefs();

struct AnimMetaComponent {
	AnimComponentDef* m_def;
	// 1: applied after the object's channels are blended, instead of behind
	// the clip's sampler.
	uint8_t m_blendAfterChannel;
};
static_assert(sizeof(AnimMetaComponent) == 16);

class AnimMetaData {
public:
	explicit AnimMetaData(MOR::StrID name) : m_name(name) {}
	virtual ~AnimMetaData() = default;
	// Reads "group" and "id" when they are strings, then appends the
	// "AnimComponents" array (elements while they are tables; names without a
	// definition are dropped).
	virtual void Load(lua_State* L, int index);
	virtual void ClearComponents() { m_components.clear(); }

	MOR::StrID m_name;
	MOR::StrID m_id;
	MOR::StrID m_group;
	std::vector<AnimMetaComponent> m_components;
};

// The script functions of the module "reBTAnimData".
int l_ReloadAnimComponentDefs(lua_State* L);
int l_ClearAnimMetaData(lua_State* L);
int l_LoadAnimMetaData(lua_State* L);

// A node that wraps one input and replaces some bones with solved ones. Its
// target arrives every frame from the game object's component-target slot.
class AnimComponent : public BTAnimSource {
public:
	AnimComponent(AnimComponentDef* def, BTAnimSource* input) : m_def(def), m_input(input) {}
	bool IsComponent() const override { return true; }
	BTAnimSource* GetInput() const override { return m_input; }
	void SetInput(BTAnimSource* input) override { m_input = input; }
	// Forgets every cached bone, the timing and the targets.
	virtual void Reset() = 0;

	AnimComponentDef* m_def;
	BTAnimSource* m_input;
	std::weak_ptr<AnimDataItem> m_target;
	BTAnimRenderObj* m_renderObj = nullptr;

protected:
	// The common update rule: the input is updated; the first update (both
	// times 0) measures a step of 0. False when nothing is to be done.
	bool AdvanceTimes(uint32_t timeMs, float delta);
	// The input's answer; the identity without input.
	TBoneTransform& SampleInput(TBoneTransform& out, uint32_t bone);

	uint32_t m_previousTime = 0;
	uint32_t m_currentTime = 0;
};

// A cached bone of an IK component; solved only while its scale x is >= 0.
struct IKChainBone {
	int16_t m_bone = -32768;
	TBoneTransform m_transform;

	IKChainBone() { Forget(); }
	bool IsSolved() const { return m_transform.m_scale[0] >= 0; }
	void Forget()
	{
		m_transform.m_scale[0] = m_transform.m_scale[1] = m_transform.m_scale[2] = -1;
		m_transform.m_matrixDirty = 1;
	}
	// Re-resolves the bone by name when its index is negative, out of range
	// or names another bone; true when the index changed.
	bool Resolve(const Skeleton& skeleton, MOR::StrID name);
};

// The solved cached bone of that index among count, or null.
const IKChainBone* FindSolvedBone(const IKChainBone* bones, size_t count, uint32_t bone);

// Recomputes a spot target's point from its object's bone: none unless the
// object's render object is animated and its skeleton has the bone; each
// coordinate the integer part of metres x 1000 + 0.1.
void UpdateAnimSpotTarget(AnimSpotData& data);

// Reads and discards the former animation-data tracker's save section
// (versions 20 and lower).
const char* ReadLegacyAnimDataSection(MOR::PersistReadStream& stream);

} // namespace BT

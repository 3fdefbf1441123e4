// Animation data items: what an object's animation components aim at. Every
// animation channel of an object keeps eight component-target slots (the
// Anim component's AnimChannel::m_targets); each holds a shared item that a
// component of the channel's animation reads when the renderer builds the
// pose: the look-at target (BT::AnimSpotData), the foot planted on the
// terrain (VEX::IKFootPlantData) or the weapon held at a spot
// (VEX::IKWeaponGrip).
//
// The items are written on the game thread and read by frame-building tasks.
// They refer to objects by handle, never by pointer, so a reallocated or
// destroyed object leaves no dangling reference; their counts are the atomic
// ones of std::shared_ptr.
//
// The animation layer that consumes the items is not part of this build. Its
// three services are seams here: the component labels of an animation's
// metadata (IAnimComponentLabels), the pose a limb target is computed in
// (IAnimPose) and the frozen pose a spot target asks for (AnimSpotPoseRequest,
// kept apart from the clip sampler BT::BTAnimSampler until it samples one).
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"
#include "MOR/streams/crPersist.h"
#include "VEX/objects/HandleRegistry.h"

namespace VEX {
class GameObject;
}

namespace BT {

inline constexpr uint32_t kAnimSpotDataPid = MOR::FourCC("ansd");
inline constexpr float kAnimUnset = std::numeric_limits<float>::quiet_NaN();
inline constexpr int32_t kUnsetCoord = int32_t(0x80000000);
inline constexpr MOR::Point kUnsetPoint{kUnsetCoord, kUnsetCoord, kUnsetCoord};

// A sampler of an animation frozen at one time (seconds): the pose a spot
// target keeps while its component blends toward it. The animation clips
// sample it; here it is the request.
class AnimSpotPoseRequest {
public:
	AnimSpotPoseRequest(std::string animation, float time) : m_animation(std::move(animation)), m_time(time) {}
	virtual ~AnimSpotPoseRequest() = default;
	const std::string& GetAnimation() const { return m_animation; }
	float GetTime() const { return m_time; }

private:
	std::string m_animation;
	float m_time;
};

// The labels of the animation components listed in an animation's metadata
// record (1-based index, BT::FindAnimMetaDataIndex), in list order; false
// without such a record. Installed by the animation layer.
class IAnimComponentLabels {
public:
	virtual ~IAnimComponentLabels() = default;
	virtual bool GetLabels(int32_t metaDataIndex, std::vector<MOR::StrID>& labels) = 0;
};
// Null restores the default, which knows no record.
void SetAnimComponentLabels(IAnimComponentLabels* labels);
IAnimComponentLabels* GetAnimComponentLabels();

// The pose a limb target is computed in: the skeleton's bones with their
// pose transforms (each relative to its parent bone), the mesh's transform
// and the object's world transform (metres).
class IAnimPose {
public:
	virtual ~IAnimPose() = default;
	virtual int32_t FindBone(MOR::StrID name) const = 0; // -1 when the skeleton lacks it
	virtual int32_t GetParentBone(int32_t bone) const = 0; // -1 for the root
	virtual MOR::Matrix4 GetBoneTransform(int32_t bone) const = 0;
	virtual MOR::Matrix4 GetMeshTransform() const = 0;
	virtual MOR::Matrix4 GetWorldTransform() const = 0;
};

// An item of a component-target slot; its persisted base word is 0 when
// made.
struct AnimDataItem : MOR::IPersistent {
	// Reads the base word of an item record: a word before it is skipped in
	// streams of version 20 and lower, a byte after it in those of 6 and
	// lower.
	static const char* ReadCommon(MOR::PersistReadStream& stream, int32_t& base);

	int32_t m_base = 0;
};

// The target of a look-at or aim component: an object's spot or a point, with
// an offset; the component writes the direction and the target frame when it
// evaluates the target.
struct AnimSpotData final : AnimDataItem {
	static constexpr uint32_t PersistID = kAnimSpotDataPid;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	// The object targeted; empty for a point target.
	VEX::ObjectHandle m_target;
	MOR::StrID m_targetSpot;
	MOR::Point m_targetPos = kUnsetPoint;
	int32_t m_layerWord = -32768; // the animation layer's
	MOR::Point m_offset = kUnsetPoint;
	// Filled when the target is evaluated.
	MOR::Pointf m_direction{kAnimUnset, kAnimUnset, kAnimUnset};
	MOR::Matrix4 m_targetMatrix{{{kAnimUnset, 0, 0, 0}, {0, kAnimUnset, 0, 0}, {0, 0, kAnimUnset, 0}, {0, 0, 0, kAnimUnset}}};
	float m_blendTime = -1; // seconds, -1 none
	std::shared_ptr<AnimSpotPoseRequest> m_sampler;

	// Read by the look-at component. The look-point request (mm, kUnsetPoint:
	// none) is consumed once by the component, apart from m_offset, which the
	// scripts set and the component never clears.
	MOR::Point m_lookRequest = kUnsetPoint;
	MOR::Pointf m_lookPoint{kAnimUnset, kAnimUnset, kAnimUnset}; // the current one
	MOR::Matrix4 m_aimMatrix = MOR::Matrix4::Identity();
	float m_transitionTime = -1; // -1 none
	std::shared_ptr<AnimDataItem> m_alternateInput;

	bool HasDirection() const { return !std::isnan(m_direction.x); }
	bool HasTargetMatrix() const { return !std::isnan(m_targetMatrix.m[0][0]); }
};

// A spot item with one reference on the object's handle (none for null) and
// the target spot (a string id).
std::shared_ptr<AnimSpotData> MakeAnimSpotData(VEX::GameObject* object, int32_t index);

// What a limb IK component hands to its item and gets back. Positions in
// world metres; the orientation is a vector (foot plant) or a rotation
// quaternion x, y, z, w (weapon grip).
struct LimbTargetInput {
	MOR::Pointf end;
	MOR::Pointf up;
	float rotation[4] = {0, 0, 0, 1};
	float weight = 1;
	const IAnimPose* pose = nullptr;
};
struct LimbTargetOutput {
	MOR::Pointf position;
	MOR::Pointf up;
	float rotation[4] = {0, 0, 0, 1};
	bool apply = false;
};

// The base of the items of the limb IK components.
struct AnimLimbsData : AnimDataItem {
	virtual void GetLimbTarget(const LimbTargetInput& in, LimbTargetOutput& out) const = 0;
};

} // namespace BT

namespace VEX {

inline constexpr uint32_t kIKFootPlantPid = MOR::FourCC("ikfp");
inline constexpr uint32_t kIKWeaponGripPid = MOR::FourCC("ikwg");

// Interned kind names of SetAnimComponentTarget and the aim component's
// label.
MOR::StrID IKFootPlantName();
MOR::StrID IKWeaponGripName();
MOR::StrID AimIKName();

// The terrain a foot is planted on: the height under p and the surface
// normal there; false without a loaded terrain. Installed by tests; the
// default reads the current terrain.
using IKTerrainSampler = bool (*)(const MOR::Point& p, int32_t& height, MOR::Pointf& normal);
void SetIKTerrainSampler(IKTerrainSampler sampler);

// Keeps a limb end at least the plant offset above the terrain, turned to its
// normal, blending back to its own vector over the blend range above it.
struct IKFootPlantData final : BT::AnimLimbsData {
	static constexpr uint32_t PersistID = kIKFootPlantPid;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }
	void GetLimbTarget(const BT::LimbTargetInput& in, BT::LimbTargetOutput& out) const override;

	int32_t m_plantOffset = 0; // world units
	int32_t m_blendRange = 0;  // world units, 0 none
};

// Puts a hand on a weapon's grip: at the aim component's target frame when
// it has one, else at the grip spot of the owner's skeleton.
struct IKWeaponGrip final : BT::AnimLimbsData {
	static constexpr uint32_t PersistID = kIKWeaponGripPid;

	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }
	void GetLimbTarget(const BT::LimbTargetInput& in, BT::LimbTargetOutput& out) const override;

	ObjectHandle m_owner;
	int32_t m_gripSpot = -1;
	MOR::Point m_gripOffset; // mm
	int32_t m_channel = 0;   // 0 .. 4
	int32_t m_aimIndex = -1; // the "AimIK" component's slot, -1 none
};

// The position (from 0) of the component labelled label in the metadata of
// the channel's animation; -1 when absent or without metadata.
int32_t FindAnimComponent(const GameObject* object, int32_t channel, MOR::StrID label);

// The slots of a channel in saved games: the items that are persistent
// objects (others as null). Reading gives each weapon grip its owner and
// channel from the slot that holds it.
const char* WriteAnimTargets(MOR::PersistWriteStream& stream, const std::shared_ptr<BT::AnimDataItem> (&targets)[8]);
const char* ReadAnimTargets(MOR::PersistReadStream& stream, std::shared_ptr<BT::AnimDataItem> (&targets)[8],
							GameObject* owner, int32_t channel);

} // namespace VEX

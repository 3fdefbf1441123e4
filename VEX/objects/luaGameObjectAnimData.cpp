/*
 * Saves, loads and evaluates the items that tell an animation channel where to look, where to
 * plant a foot and where to hold a weapon. Static registrations tie the item classes to their
 * persistent ids, and the Persist pairs read and write matching records. ReadAnimTargets rebuilds
 * a channel's eight slots and gives weapon grips the owner and channel that their records lack. At
 * pose time GetLimbTarget turns a limb's end into a target, from the terrain sampler or from the
 * owner's aim item and skeleton. The label source and terrain sampler are shared, replaceable
 * pointers that fall back to defaults on null.
 */
#include "VEX/objects/luaGameObjectAnimData.h"

#include <algorithm>
#include <cmath>

#include "MOR/math/crQuat.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

// With this default in place FindAnimComponent returns -1 for every label.
class NoAnimComponentLabels final : public IAnimComponentLabels {
public:
	bool GetLabels(int32_t, std::vector<MOR::StrID>&) override { return false; }
};

NoAnimComponentLabels s_noLabels;
IAnimComponentLabels* s_labels = &s_noLabels;

const MOR::PersistentClassRegistration<AnimSpotData> s_spotDataClass;

// Stream versions up to which an item record carries a leading word, and a
// trailing byte.
constexpr uint16_t kLastVersionWithLeadingWord = 20;
constexpr uint16_t kLastVersionWithTrailingByte = 6;

} // namespace

void SetAnimComponentLabels(IAnimComponentLabels* labels) { s_labels = labels ? labels : &s_noLabels; }
IAnimComponentLabels* GetAnimComponentLabels() { return s_labels; }

const char* AnimDataItem::ReadCommon(MOR::PersistReadStream& stream, int32_t& base)
{
	// The layout depends on the version: 6 reads word, base, byte; 20 reads word, base; 21 reads
	// the base alone. Skipped values must still be consumed, or the fields after them would be
	// read from the wrong offset.
	if (stream.m_version <= kLastVersionWithLeadingWord) {
		int32_t skipped;
		if (const char* error = stream.Read(skipped))
			return error;
	}
	if (const char* error = stream.Read(base))
		return error;
	if (stream.m_version <= kLastVersionWithTrailingByte) {
		uint8_t skipped;
		return stream.Read(skipped);
	}
	return nullptr;
}

const char* AnimSpotData::Persist(MOR::PersistWriteStream& stream)
{
	// Writes the layout that ReadCommon expects above version 20, with no leading word or trailing
	// byte. The fields not written here, such as m_offset and m_targetMatrix, are back at their
	// defaults in an item read from a save.
	if (const char* error = stream.Write(m_base))
		return error;
	if (const char* error = VEX::WriteObjectHandle(stream, m_target.Record()))
		return error;
	if (const char* error = stream.WriteStrID(m_targetSpot))
		return error;
	return stream.Write(m_targetPos);
}

const char* AnimSpotData::Persist(MOR::PersistReadStream& stream)
{
	if (const char* error = ReadCommon(stream, m_base))
		return error;
	if (const char* error = VEX::ReadObjectHandle(stream, m_target))
		return error;
	if (const char* error = stream.ReadStrID(m_targetSpot))
		return error;
	return stream.Read(m_targetPos);
}

std::shared_ptr<AnimSpotData> MakeAnimSpotData(VEX::GameObject* object, int32_t index)
{
	auto item = std::make_shared<AnimSpotData>();
	// A null object leaves the handle empty, which marks a point target, but m_targetPos is still
	// kUnsetPoint until the caller sets it.
	if (object)
		item->m_target = VEX::HandleRegistry::Instance().Acquire(object);
	item->m_targetSpot = MOR::StrID(uint32_t(index));
	return item;
}

} // namespace BT

namespace VEX {

namespace {

bool SampleCurrentTerrain(const MOR::Point& p, int32_t& height, MOR::Pointf& normal)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return false;
	// Limb targets are asked for on frame-building threads while the game
	// thread may be editing the heights.
	Terrain::HeightRead read;
	// Both reads happen while the HeightRead above is alive, so keep them inside its scope.
	height = terrain->GetHeight(p);
	normal = terrain->GetSurfaceNormal(p);
	return true;
}

// Not null at any time, since the setter replaces null with the default;
// IKFootPlantData::GetLimbTarget calls it unchecked.
IKTerrainSampler s_terrainSampler = SampleCurrentTerrain;

MOR::IPersistent* CreateIKFootPlantData() { return new IKFootPlantData; }
// Saves hold weapon grips too; they are read back as such, their owner and
// channel taken from the slot.
MOR::IPersistent* CreateIKWeaponGrip() { return new IKWeaponGrip; }

// The bool exists so that its initializer runs the registrations during static initialization.
const bool s_ikClassesRegistered = [] {
	MOR::RegisterPersistentClass(kIKFootPlantPid, CreateIKFootPlantData);
	MOR::RegisterPersistentClass(kIKWeaponGripPid, CreateIKWeaponGrip);
	return true;
}();

// Saves of this version and later carry the foot plant's blend range.
constexpr uint16_t kFirstVersionWithBlendRange = 32;

int32_t IKToWorldUnits(float metres) { return int32_t(metres * 1000.0f + 0.1f); }

MOR::Pointf IKTransformPoint(const MOR::Matrix4& m, const MOR::Pointf& p)
{
	// Translation sits in the fourth column and the fourth row is ignored, so m must be affine: an
	// identity with m[0][3] = 2 moves x from 1 to 3.
	return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
			m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
			m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
}

} // namespace

MOR::StrID IKFootPlantName()
{
	static const MOR::StrID name("IKFootPlant");
	return name;
}

MOR::StrID IKWeaponGripName()
{
	static const MOR::StrID name("IKWeaponGrip");
	return name;
}

MOR::StrID AimIKName()
{
	static const MOR::StrID name("AimIK");
	return name;
}

void SetIKTerrainSampler(IKTerrainSampler sampler) { s_terrainSampler = sampler ? sampler : SampleCurrentTerrain; }

const char* IKFootPlantData::Persist(MOR::PersistWriteStream& stream)
{
	if (const char* error = stream.Write(m_base))
		return error;
	if (const char* error = stream.Write(m_plantOffset))
		return error;
	return stream.m_version >= kFirstVersionWithBlendRange ? stream.Write(m_blendRange) : nullptr;
}

const char* IKFootPlantData::Persist(MOR::PersistReadStream& stream)
{
	if (const char* error = ReadCommon(stream, m_base))
		return error;
	if (const char* error = stream.Read(m_plantOffset))
		return error;
	// Before version 32 m_blendRange keeps its default 0, so such a foot plant does not blend.
	return stream.m_version >= kFirstVersionWithBlendRange ? stream.Read(m_blendRange) : nullptr;
}

void IKFootPlantData::GetLimbTarget(const BT::LimbTargetInput& in, BT::LimbTargetOutput& out) const
{
	// These defaults stand when there is no terrain: the limb is applied at its own end with its
	// own up vector.
	out.apply = true;
	out.position = in.end;
	out.up = in.up;
	const MOR::Point p{IKToWorldUnits(in.end.x), IKToWorldUnits(in.end.y), IKToWorldUnits(in.end.z)};
	int32_t ground = 0;
	MOR::Pointf normal;
	if (!s_terrainSampler(p, ground, normal))
		return;
	// Summed in 64 bits so that a large height plus offset cannot overflow. With ground 5000 and
	// offset 100, h is 5100: an end at z 5050 is lifted to 5.1 m and takes the terrain normal.
	const int64_t h = int64_t(ground) + m_plantOffset;
	if (p.z < h) {
		out.position = {float(p.x) / 1000.0f, float(p.y) / 1000.0f, float(h) / 1000.0f};
		out.up = normal;
		return;
	}
	if (m_blendRange > 0) {
		// With h 5100 and a blend range of 200, an end at 5200 gives 0.5 and one at 5400 is capped
		// at 1. At exactly h the result is 0, which joins up with the planted case above.
		const float m = std::min(float(p.z - h) / float(m_blendRange), 1.0f);
		out.up = MOR::RotateTowards(normal, in.up, m);
	}
}

const char* IKWeaponGrip::Persist(MOR::PersistWriteStream& stream)
{
	if (const char* error = stream.Write(m_base))
		return error;
	// m_gripSpot and m_aimIndex are not saved, so a grip read back has both at -1.
	return stream.Write(m_gripOffset);
}

const char* IKWeaponGrip::Persist(MOR::PersistReadStream& stream)
{
	if (const char* error = ReadCommon(stream, m_base))
		return error;
	return stream.Read(m_gripOffset);
}

void IKWeaponGrip::GetLimbTarget(const BT::LimbTargetInput& in, BT::LimbTargetOutput& out) const
{
	std::copy(std::begin(in.rotation), std::end(in.rotation), std::begin(out.rotation));
	out.apply = in.weight < 0.01f;
	out.position = in.end;
	const GameObject* owner = m_owner.GetAlive();
	if (!owner)
		return;
	const float ox = float(m_gripOffset.x), oy = float(m_gripOffset.y), oz = float(m_gripOffset.z);
	// Holding the shared_ptr keeps the aim item alive during the evaluation even if its slot is
	// given another item meanwhile.
	const std::shared_ptr<BT::AnimDataItem> aim = owner->LoadAnimComponentTarget(m_channel, m_aimIndex);
	if (const auto* spot = dynamic_cast<const BT::AnimSpotData*>(aim.get()); spot && spot->HasTargetMatrix()) {
		// The aim frame and the mesh frame order their axes differently: an offset of (10, 20, 30)
		// mm becomes (0.01, 0.03, -0.02) m here and (-0.01, -0.02, 0.03) m at the end of the
		// method.
		out.position = IKTransformPoint(spot->m_targetMatrix, {ox / 1000.0f, oz / 1000.0f, -oy / 1000.0f});
		return;
	}
	if (!in.pose)
		return;
	MOR::Matrix4 frame = MOR::Matrix4::Identity();
	const Entity* entity = owner->GetEntity();
	const Entity::Attach* spot = entity ? entity->GetSpot(m_gripSpot) : nullptr;
	const auto& bones = GetEntityTables().m_bones;
	if (spot && spot->m_bone < bones.size()) {
		// Bone transforms are relative to the parent, so the walk gathers them from the spot's
		// bone up to the root before the mesh and world transforms follow. Without a usable spot
		// or bone the frame starts at the mesh itself.
		for (int32_t bone = in.pose->FindBone(bones[spot->m_bone]); bone >= 0; bone = in.pose->GetParentBone(bone))
			MOR::Matrix4x4Product(frame, in.pose->GetBoneTransform(bone), frame);
	}
	MOR::Matrix4x4Product(frame, in.pose->GetMeshTransform(), frame);
	MOR::Matrix4x4Product(frame, in.pose->GetWorldTransform(), frame);
	out.position = IKTransformPoint(frame, {-ox / 1000.0f, -oy / 1000.0f, oz / 1000.0f});
}

int32_t FindAnimComponent(const GameObject* object, int32_t channel, MOR::StrID label)
{
	const int32_t meta = object->GetAnimMetaData(channel);
	std::vector<MOR::StrID> labels;
	// Record indices start at 1, so 0 and below mean no metadata. The object must not be null.
	if (meta <= 0 || !BT::GetAnimComponentLabels()->GetLabels(meta, labels))
		return -1;
	const auto found = std::find(labels.begin(), labels.end(), label);
	return found == labels.end() ? -1 : int32_t(found - labels.begin());
}

const char* WriteAnimTargets(MOR::PersistWriteStream& stream, const std::shared_ptr<BT::AnimDataItem> (&targets)[8])
{
	for (const auto& target : targets)
		if (const char* error = stream.WriteObject(target.get()))
			return error;
	return nullptr;
}

const char* ReadAnimTargets(MOR::PersistReadStream& stream, std::shared_ptr<BT::AnimDataItem> (&targets)[8],
							GameObject* owner, int32_t channel)
{
	for (auto& target : targets) {
		target.reset();
		// A newly created object raises the reference count, while a back-reference leaves it
		// unchanged. Taking the same pointer into a second shared_ptr would delete it twice.
		const size_t before = stream.ReferenceCount();
		MOR::IPersistent* any = nullptr;
		const char* error = stream.ReadObject(any);
		// A back-reference names an item another slot owns: the slot stays
		// empty. An object of another class is dropped.
		if (!any || stream.ReferenceCount() == before) {
			any = nullptr;
		} else if (auto* item = dynamic_cast<BT::AnimDataItem*>(any)) {
			target.reset(item);
		} else {
			delete any;
			stream.RetireObjects(before);
		}
		// Checked after ownership is settled, so an object returned together with an error is
		// freed too. Slots before this one stay filled and later ones keep their old items.
		if (error) {
			target.reset();
			return error;
		}
		if (auto* grip = dynamic_cast<IKWeaponGrip*>(target.get())) {
			grip->m_owner = HandleRegistry::Instance().Acquire(owner);
			grip->m_channel = channel;
		}
	}
	return nullptr;
}

} // namespace VEX

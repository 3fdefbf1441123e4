// Where a render object is: its world transform from the owner's visual
// position, orientation and scale, or from the parent's render object and
// the attach spot or bone; the motion since the last placement; and the
// spots of the owner's entity as drawn.
#include <cmath>

#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btRenderWorld.h"
#include "MOR/core/crDebug.h"
#include "VEX/collision/geCollisionMath.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace BT {

namespace {

using MOR::Matrix4;
using VEX::Entity;

// Radians per arc minute, 180 · 60 of them to pi: an angle of 5400 becomes pi/2.
constexpr float kArcMinuteRadians = 3.14159265358979f / 10800.0f;

// A·B: B applied first.
Matrix4 PlaceMul(const Matrix4& a, const Matrix4& b)
{
	Matrix4 out;
	MOR::Matrix4x4Product(out, a, b);
	return out;
}

Matrix4 PlaceRotation(float radians, const MOR::Pointf& axis)
{
	const MOR::Matrix3 r = MOR::Matrix3FromAxisAngle(radians, axis);
	// Starting from identity leaves the translation at zero and the bottom row at 0, 0, 0, 1.
	Matrix4 m = Matrix4::Identity();
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			m.m[i][j] = r.m[i][j];
	return m;
}

// World units: metres x 1000, + 0.1, truncated.
int32_t PlaceUnits(float metres) { return int32_t(metres * 1000.0f + 0.1f); }

const Entity::Attach* PlaceSpot(const Entity* entity, int32_t spot) { return entity ? entity->GetSpot(spot) : nullptr; }

// The spot's matrix; identity for a missing spot or one without a matrix.
Matrix4 PlaceSpotMatrix(const Entity::Attach* spot)
{
	const VEX::EntityTables& tables = VEX::GetEntityTables();
	if (spot && spot->MatrixIndex() < tables.m_spotMatrices.size())
		return tables.m_spotMatrices[spot->MatrixIndex()];
	return Matrix4::Identity();
}

MOR::StrID PlaceSpotBone(const Entity::Attach* spot)
{
	// Bone index 0 stands for no bone, so it gives the empty name just as an index past the table
	// does.
	const VEX::EntityTables& tables = VEX::GetEntityTables();
	return spot && spot->m_bone != 0 && spot->m_bone < tables.m_bones.size() ? tables.m_bones[spot->m_bone]
																			  : MOR::StrID::empty;
}

MOR::StrID PlaceSpotName(const Entity::Attach* spot)
{
	const VEX::EntityTables& tables = VEX::GetEntityTables();
	return spot && spot->m_name < tables.m_spotNames.size() ? tables.m_spotNames[spot->m_name] : MOR::StrID::empty;
}

// The bone spot's static alternative, keeping the inherited-entity slot of
// the spot index; -1 for none.
int32_t PlaceStaticAlternative(const Entity::Attach* spot, int32_t index)
{
	if (!spot || spot->m_static == 0xFFFF)
		return -1;
	// The division drops the remainder: with step S, spot 2S + 5 and a static index of 7 give 2S +
	// 7.
	return int32_t(int16_t(spot->m_static)) + index / VEX::kInheritedIndexStep * VEX::kInheritedIndexStep;
}

// The mesh of the displayed state's current level of detail.
const BTMesh* PlaceDrawnMesh(const Entity& entity, const RenderObj& renderObj)
{
	// The level of detail may be negative or beyond the state's list; both give no mesh, which
	// callers treat as having no skeleton.
	const StateRenderData* data = BuildStateRenderData(entity, renderObj.m_stateIndex, false, false);
	if (!data || renderObj.m_lod < 0 || size_t(renderObj.m_lod) >= data->m_lods.size())
		return nullptr;
	return data->m_lods[size_t(renderObj.m_lod)].m_mesh.Get();
}

const char* PlaceMeshName(const Entity& entity, const RenderObj& renderObj)
{
	const StateRenderData* data = BuildStateRenderData(entity, renderObj.m_stateIndex, false, false);
	const MOR::ResourceEntry* entry = data && renderObj.m_lod >= 0 && size_t(renderObj.m_lod) < data->m_lods.size()
		? data->m_lods[size_t(renderObj.m_lod)].m_mesh.GetEntry()
		: nullptr;
	return entry ? MOR::StrID(uint32_t(entry->m_id)).Text() : "";
}

bool PlaceHasSkeleton(const Entity& entity, const RenderObj& renderObj)
{
	const BTMesh* mesh = PlaceDrawnMesh(entity, renderObj);
	return mesh && mesh->GetSkeleton();
}

// The matrix of the spot in the render object's model space: through its
// bone when the drawn mesh animates it.
Matrix4 PlaceModelSpotMatrix(RenderObj& renderObj, const Entity& entity, int32_t spot)
{
	// A bone the skeleton lacks, or one without a matrix, leaves the spot's own matrix in force.
	const Entity::Attach* record = PlaceSpot(&entity, spot);
	Matrix4 s = PlaceSpotMatrix(record);
	const MOR::StrID bone = PlaceSpotBone(record);
	if (!bone.IsEmpty() && PlaceHasSkeleton(entity, renderObj)) {
		const int32_t index = renderObj.GetBoneIndex(bone);
		if (index != kNoAttachBone)
			if (const Matrix4* b = renderObj.GetBoneMatrix(index))
				s = PlaceMul(*b, s);
	}
	return s;
}

} // namespace

// Builds the world matrix first, splits it into m_transform, then applies the corrections that
// work on the transform, and finally derives the motion. With a drawn parent the matrix chains
// from the parent's render object, so the parent must have been placed before for the child to
// follow it without lag.
void RenderObj::UpdatePlacement(VEX::GameObject* object, int32_t time)
{
	// A NaN translation marks a render object that has not been placed yet. The old matrix has to
	// be taken here, before DecomposePlacement overwrites m_transform.
	const bool placed = !std::isnan(m_transform.m_translation.x);
	const Matrix4 previous = placed ? GetMatrix() : Matrix4::Identity();
	const uint64_t F = LoadOwnerFlags(object);
	const float scale = object->GetScaleAtF(time);

	VEX::GameObject* parent = object->GetParent();
	RenderObj* up = parent ? VEX::FindRenderObj(parent) : nullptr;
	Matrix4 m;
	if (up) {
		const Entity* entity = parent->GetEntity();
		const VEX::ComponentAttach* attach = object->GetComponentAttach();
		const int32_t spot = attach ? attach->m_spot : -1;
		Matrix4 s = PlaceSpotMatrix(PlaceSpot(entity, spot));
		// A non-negative m_attachBone is a bone index of the parent. A negative one other than
		// kNoAttachBone is a negated spot index, as ResolveAttachBone stores it: -7 selects the
		// static spot 7.
		if ((F & VEX::gofIsBoneAttach) && m_attachBone != kNoAttachBone) {
			const Matrix4* bone = m_attachBone >= 0 ? up->GetBoneMatrix(m_attachBone) : nullptr;
			s = bone ? PlaceMul(*bone, s) : PlaceSpotMatrix(PlaceSpot(entity, -m_attachBone));
		}
		m = PlaceMul(up->GetMatrix(), s);
		if (const auto* offset = VEX::ObjectArena::FromOffset<VEX::AttachOffset>(attach->m_offsetBlock)) {
			// A z equal to nInvalidZ means unset and reads as 0; x and y have no such marker.
			auto valid = [](int32_t v) { return v == MOR::nInvalidZ ? 0 : v; };
			const MOR::Pointf axis{offset->m_axis[0] * 0.001f, offset->m_axis[1] * 0.001f,
				valid(offset->m_axis[2]) * 0.001f};
			// The angle is in sixtieths of a degree: 5400 / 60 is 90 degrees, then converted to
			// radians. Axis and offset are in thousandths.
			Matrix4 o = PlaceRotation(float(offset->m_angle) / 60.0f * 0.017453292f, axis);
			o.m[0][3] = offset->m_offset[0] * 0.001f;
			o.m[1][3] = offset->m_offset[1] * 0.001f;
			o.m[2][3] = valid(offset->m_offset[2]) * 0.001f;
			// Multiplied on the right, so the offset is measured along the spot's axes and not the
			// world's.
			m = PlaceMul(m, o);
		}
		const float angle = object->GetAngleAtPrecise(time);
		const Matrix4 r = angle != 0 ? PlaceRotation(angle * kArcMinuteRadians, object->GetAxisAtPrecise(time))
									 : Matrix4::Identity();
		if (F & VEX::gofLockedOrientation) {
			// The parent chain's scale stays; its rotation goes.
			const float d = std::sqrt(m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2] + m.m[2][2] * m.m[2][2]);
			for (int i = 0; i < 3; ++i)
				for (int j = 0; j < 3; ++j)
					m.m[i][j] = d * r.m[i][j];
			m.m[3][0] = m.m[3][1] = m.m[3][2] = 0, m.m[3][3] = 1;
		} else if (angle != 0) {
			// Also on the right: the object turns about its attach point and the translation
			// stays.
			m = PlaceMul(m, r);
		}
		// Columns 0 to 2 only; scaling the fourth would move the object away from its attach
		// point.
		if (scale != 1.0f)
			for (int i = 0; i < 4; ++i)
				for (int j = 0; j < 3; ++j)
					m.m[i][j] *= scale;
	} else {
		// Attached below a parent that is not drawn: the attach chain's
		// world orientation and scale.
		MOR::Pointf axis;
		float angle, s = scale;
		if (parent) {
			axis = MOR::ToPointf(object->GetVisualAxis(time));
			angle = float(object->GetVisualAngle(time));
			// The world scale is a percentage: 150 becomes 1.5. It replaces the object's own scale
			// here.
			s = float(object->GetWorldScale(time)) * 0.01f;
		} else {
			axis = object->GetAxisAtPrecise(time);
			angle = object->GetAngleAtPrecise(time);
		}
		const MOR::Pointf unit = MOR::Normalize3f(axis);
		const float half = angle * kArcMinuteRadians * 0.5f;
		const float sine = std::sin(half);
		// A quaternion takes the half angle. An axis of zero length defines no rotation, so the
		// default quaternion is used.
		const MOR::Quat q = MOR::Len2(unit) > 0 ? MOR::Quat{unit.x * sine, unit.y * sine, unit.z * sine, std::cos(half)}
												: MOR::Quat{};
		const MOR::Pointf p = object->GetVisualPosPrecise(time);
		m = VEX::MakeTransformMatrix(glm::vec3(s), q, glm::vec3(p.x, p.y, p.z));
	}

	// Negating the second column flips the object's own y axis and leaves its position alone.
	if (F & VEX::gofMirrored)
		for (int i = 0; i < 4; ++i)
			m.m[i][1] = -m.m[i][1];
	const VEX::ComponentExtraTransform* extra = object->GetComponentExtraTransform();
	if (extra) {
		// Skew slides the object along its own x and y axes in thousandths: a skewX of 500 adds
		// half of the first column. It comes after mirroring, so a positive skewY follows the
		// flipped axis.
		const float ox = extra->m_skewX * 0.001f, oy = extra->m_skewY * 0.001f;
		for (int i = 0; i < 3; ++i)
			m.m[i][3] += m.m[i][0] * ox + m.m[i][1] * oy;
	}
	DecomposePlacement(m, m_transform);

	// The ground height is looked up at the final x and y, and only z is replaced.
	if (F & VEX::gofAttachedOnGround) {
		const MOR::Pointf& t = m_transform.m_translation;
		const MOR::Point at{PlaceUnits(t.x), PlaceUnits(t.y), PlaceUnits(t.z)};
		m_transform.m_translation.z = float(RenderWorld().GetWalkableZ(at)) * 0.001f;
	}
	// A low byte of 0 means no special orientation.
	if (extra && (extra->m_specialOrientation & 0xFF) != 0)
		ApplySpecialOrientation(*this, object, extra->m_specialOrientation);

	m_prevToCurrent = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
	Matrix4 inverse;
	// Comes last, as it needs the corrected transform. The product takes a point from the current
	// placement to the previous one: an object moved from x 2 to x 5 gets a translation of -3. A
	// first placement, or a matrix that can't be inverted, keeps the identity, meaning no motion.
	if (placed && MOR::InvertMatrix4x4(&inverse, GetMatrix())) {
		const Matrix4 delta = PlaceMul(previous, inverse);
		for (int i = 0; i < 3; ++i)
			for (int j = 0; j < 4; ++j)
				m_prevToCurrent.m[i][j] = delta.m[i][j];
	}
}

int32_t RenderObj::ResolveAttachBone(VEX::GameObject* parent, int32_t spot)
{
	const Entity* entity = parent ? parent->GetEntity() : nullptr;
	const Entity::Attach* record = PlaceSpot(entity, spot);
	const MOR::StrID bone = PlaceSpotBone(record);
	RenderObj* up = parent ? VEX::FindRenderObj(parent) : nullptr;
	// A non-null record implies a non-null entity, which is why the entity can be dereferenced
	// below.
	if (!record || bone.IsEmpty() || !up)
		return kNoAttachBone;

	if (PlaceHasSkeleton(*entity, *up)) {
		const int32_t index = up->GetBoneIndex(bone);
		if (index == kNoAttachBone && MOR::LogEntity.m_enabled)
			MOR::LogEntity.PrintOnce("Spot '%s' for '%s'(state: '%s') can't find bone '%s' in the mesh '%s'!",
				PlaceSpotName(record).Text(), entity->m_name.Text(), VEX::GetStateName(up->m_stateIndex).Text(),
				bone.Text(), PlaceMeshName(*entity, *up));
		return index;
	}
	const int32_t alternative = PlaceStaticAlternative(record, spot);
	if (alternative != -1) {
		// Negated so that the sign tells a spot index from a bone index: alternative 7 is stored
		// as -7 and negated again in UpdatePlacement.
		m_attachBone = -alternative;
		return m_attachBone;
	}
	if (MOR::LogEntity.m_enabled)
		MOR::LogEntity.PrintOnce("Animated spot '%s' for '%s'(state: '%s') has no bone or static alternative in mesh lod %d !",
			PlaceSpotName(record).Text(), entity->m_name.Text(), VEX::GetStateName(up->m_stateIndex).Text(),
			int(up->m_lod));
	m_attachBone = kNoAttachBone;
	return kNoAttachBone;
}

// Fails only without an owner or entity. A missing spot has the identity matrix, so the answer is
// then the object's own origin.
bool RenderObj::GetSpotPos(int32_t spot, MOR::Point& out)
{
	VEX::GameObject* owner = GetOwner();
	const Entity* entity = owner ? owner->GetEntity() : nullptr;
	if (!entity)
		return false;
	const Entity::Attach* record = PlaceSpot(entity, spot);
	const Matrix4 s = PlaceSpotMatrix(record);
	MOR::Pointf p{s.m[0][3], s.m[1][3], s.m[2][3]};
	const MOR::StrID bone = PlaceSpotBone(record);
	if (!bone.IsEmpty()) {
		// The skeleton of the drawn mesh decides: with one, the spot goes through its bone;
		// without one, its static alternative replaces it, if it has any.
		if (PlaceHasSkeleton(*entity, *this)) {
			const int32_t index = GetBoneIndex(bone);
			if (index != kNoAttachBone)
				if (const Matrix4* b = GetBoneMatrix(index)) {
					const float v[4] = {s.m[0][3], s.m[1][3], s.m[2][3], s.m[3][3]};
					float r[3];
					for (int i = 0; i < 3; ++i)
						r[i] = b->m[i][0] * v[0] + b->m[i][1] * v[1] + b->m[i][2] * v[2] + b->m[i][3] * v[3];
					p = {r[0], r[1], r[2]};
				}
		} else if (const int32_t alternative = PlaceStaticAlternative(record, spot); alternative != -1) {
			const Matrix4 a = PlaceSpotMatrix(PlaceSpot(entity, alternative));
			p = {a.m[0][3], a.m[1][3], a.m[2][3]};
		}
	}
	const Matrix4 w = GetMatrix();
	float world[3];
	for (int i = 0; i < 3; ++i)
		world[i] = w.m[i][0] * p.x + w.m[i][1] * p.y + w.m[i][2] * p.z + w.m[i][3];
	// The added 0.1 absorbs float error before truncation: 1.234 m arriving as 1233.9999 still
	// gives 1234.
	out = {PlaceUnits(world[0]), PlaceUnits(world[1]), PlaceUnits(world[2])};
	return true;
}

bool RenderObj::GetSpotAxisAngle(int32_t spot, MOR::Point& axis, int32_t& angle)
{
	VEX::GameObject* owner = GetOwner();
	const Entity* entity = owner ? owner->GetEntity() : nullptr;
	if (!entity)
		return false;
	const Matrix4 s = PlaceMul(m_transform.ToMatrix(true), PlaceModelSpotMatrix(*this, *entity, spot));
	MOR::Pointf scale, translation;
	MOR::Matrix3 rotation;
	MOR::DecomposeMatrix(s, scale, rotation, translation);
	const MOR::Quat q = MOR::QuatFromMatrix3x3(rotation);
	// For a unit quaternion this is the squared sine of the half angle, and dividing the vector
	// part by the sine gives the axis. Without rotation there is no axis to recover, so z is
	// returned.
	const float sin2 = 1.0f - q.w * q.w;
	const float inv = sin2 > 0 ? 1.0f / std::sqrt(sin2) : 0.0f;
	const MOR::Pointf a = sin2 > 0 ? MOR::Pointf{q.x * inv, q.y * inv, q.z * inv} : MOR::Pointf{0, 0, 1};
	// Fixed point with 4096 as one: a component of 0.5 becomes 2048.
	axis = {int32_t(a.x * 4096.0f + 0.1f), int32_t(a.y * 4096.0f + 0.1f), int32_t(a.z * 4096.0f + 0.1f)};
	const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
	// The arccosine loses precision near 1, so above cos 0.5 the half angle comes from the length
	// of the vector part.
	const float half = std::fabs(q.w) > 0.87758255f ? std::asin(length) : std::acos(q.w);
	// Back to arc minutes, truncated: a half angle of 0.7854 gives about 5400.
	angle = int32_t(2.0f * half / 0.0002908882086657216f);
	return true;
}

bool RenderObj::GetSpotScale(int32_t spot, MOR::Point& out)
{
	VEX::GameObject* owner = GetOwner();
	const Entity* entity = owner ? owner->GetEntity() : nullptr;
	if (!entity)
		return false;
	// Measured in model space, so the object's own scale is not included. Each column's length is
	// the scale along that axis, with 1000 for unscaled.
	const Matrix4 s = PlaceModelSpotMatrix(*this, *entity, spot);
	int32_t lengths[3];
	for (int j = 0; j < 3; ++j)
		lengths[j] = PlaceUnits(std::sqrt(s.m[0][j] * s.m[0][j] + s.m[1][j] * s.m[1][j] + s.m[2][j] * s.m[2][j]));
	out = {lengths[0], lengths[1], lengths[2]};
	return true;
}

} // namespace BT

// One object standing for many copies of its entity state: the registry of
// instance enumerators, the binding of Instancing records to them, and the
// bounds of all instances.
#include "VEX/objects/geObjectInstancing.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "MOR/math/crMatrix.h"
#include "MOR/math/crPointf.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"

namespace VEX {

namespace {

// Angles arrive in minutes of arc, 21600 to a full turn: 5400 times this factor is about 1.5708, a
// quarter turn.
constexpr float kMinutesToRadians = 0.00029088822f; // pi / 10800

std::unordered_map<uint32_t, InstanceEnumerator>& Registry()
{
	// Built on the first call, so a registration made during static initialisation works whatever
	// order the source files are initialised in. References to its entries stay valid when the map
	// grows.
	static std::unordered_map<uint32_t, InstanceEnumerator> registry;
	return registry;
}

MOR::Pointf ToMetres(const MOR::Point& p) { return {p.x * 0.001f, p.y * 0.001f, p.z * 0.001f}; }

MOR::Pointf Rotate(const MOR::Matrix3& r, const MOR::Pointf& p)
{
	return {r.m[0][0] * p.x + r.m[0][1] * p.y + r.m[0][2] * p.z, r.m[1][0] * p.x + r.m[1][1] * p.y + r.m[1][2] * p.z,
			r.m[2][0] * p.x + r.m[2][1] * p.y + r.m[2][2] * p.z};
}

// The cast truncates, so round decides the result: 1.2346 m gives 1234 with 0.1 and 1235 with 0.5.
int32_t ToMillimetres(float metres, float round) { return int32_t(metres * 1000 + round); }

} // namespace

InstanceEnumerator& InstancingRegistry(MOR::StrID name) { return Registry()[name.m_id]; }

void ComponentInstancing::Bind(ComponentInstancing* record, MOR::StrID name)
{
	record->m_name = name;
	if (name.IsEmpty())
		record->m_enumerator = nullptr;
	else
		record->m_enumerator = InstancingRegistry(name);
	// Set before any bounds are written: whoever calls Bind must fill in the box and sphere next,
	// as SetInstancing and ReadInstancing do.
	record->m_boundsSet = 1;
}

void ComponentInstancing::ComputeBounds(ComponentInstancing* record, GameObject* object)
{
	MOR::Box stateBox{};
	MOR::Point sphereCentre{};
	int32_t sphereRadius = 0;
	const Entity* entity = object->GetEntity();
	const uint32_t stateIdx = object->GetState();
	if (const Entity::State* state =
			entity ? entity->GetState(stateIdx == InvalidState ? -1 : int32_t(stateIdx), true) : nullptr) {
		stateBox = state->m_box;
		sphereCentre = state->m_bsphereCenter;
		sphereRadius = state->m_bsphereRadius;
	}
	// The state box's max is exclusive.
	auto inclusive = [](int32_t v) { return v == MOR::nInvalidZ ? v : v - 1; };
	// A box from 0 to 1000 mm ends at 999, its last covered millimetre; an unset z passes through
	// unchanged.
	stateBox.max = {inclusive(stateBox.max.x), inclusive(stateBox.max.y), inclusive(stateBox.max.z)};
	const MOR::Pointf boxMin = ToMetres(stateBox.min), boxMax = ToMetres(stateBox.max);
	const MOR::Pointf centre = ToMetres(sphereCentre);
	const float radius = sphereRadius * 0.001f;

	constexpr float inf = std::numeric_limits<float>::infinity();
	// Starts inside out, so the first corner replaces both limits.
	MOR::Pointf lo{inf, inf, inf}, hi{-inf, -inf, -inf};
	MOR::Vec4f sphere{0, 0, 0, -1};
	// Kept apart from the enumerator test, because a bound enumerator may still report no
	// instances.
	bool any = false;
	if (record->m_enumerator)
		record->m_enumerator(object, [&](const MOR::Point& pos, int32_t angle, const MOR::Point& axis, int32_t scale,
										 uint32_t) {
			any = true;
			const MOR::Matrix3 rotation = MOR::Matrix3FromAxisAngle(
				float(angle) * kMinutesToRadians, {float(axis.x), float(axis.y), float(axis.z)});
			// Scale is a percentage: 150 becomes 1.5.
			const float s = float(scale) / 100;
			const MOR::Pointf t = ToMetres(pos);
			// The bits of corner pick max or min for x, y and z: 5 is max x, min y, max z. All
			// eight are needed, since a rotation can make any of them the outermost.
			for (int corner = 0; corner < 8; ++corner) {
				const MOR::Pointf local{corner & 1 ? boxMax.x : boxMin.x, corner & 2 ? boxMax.y : boxMin.y,
										corner & 4 ? boxMax.z : boxMin.z};
				// Scale and rotation act about the entity's own origin, so the translation has to
				// come last.
				const MOR::Pointf p = Rotate(rotation, local * s) + t;
				lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
				hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
			}
			// The centre may lie off the origin and so takes the full transform; the radius only
			// scales.
			const MOR::Pointf c = Rotate(rotation, centre * s) + t;
			sphere = MOR::MergeSpheres(sphere, {c.x, c.y, c.z, radius * s});
		});
	if (!any) {
		// This box has no extent and the radius is negative, so SetInstancing would refuse these
		// values as given bounds and compute afresh.
		record->m_box = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
		record->m_sphereCenter = {};
		record->m_sphereRadius = -1000;
		return;
	}
	record->m_box = {{ToMillimetres(lo.x, 0.1f), ToMillimetres(lo.y, 0.1f), ToMillimetres(lo.z, 0.1f)},
					 {ToMillimetres(hi.x, 0.1f), ToMillimetres(hi.y, 0.1f), ToMillimetres(hi.z, 0.1f)}};
	record->m_sphereCenter = {ToMillimetres(sphere.x, 0.1f), ToMillimetres(sphere.y, 0.1f),
							  ToMillimetres(sphere.z, 0.1f)};
	record->m_sphereRadius = ToMillimetres(sphere.w, 0.5f);
}

void InstanceTransformCollect(std::vector<InstanceTransform>& out, const MOR::Point& pos, int32_t angle,
							  const MOR::Point& axis, int32_t scale, uint32_t index)
{
	const MOR::Matrix3 rotation = MOR::Matrix3FromAxisAngle(
		float(angle) * kMinutesToRadians, {axis.x * 0.001f, axis.y * 0.001f, axis.z * 0.001f});
	const float s = float(scale) / 100;
	const MOR::Pointf t = ToMetres(pos);
	const float translation[3] = {t.x, t.y, t.z};
	InstanceTransform& entry = out.emplace_back();
	for (int r = 0; r < 3; ++r) {
		// Scale multiplies only the rotation part; the translation is already in metres and stays
		// unscaled.
		for (int c = 0; c < 3; ++c)
			entry.m_matrix.m[r][c] = s * rotation.m[r][c];
		entry.m_matrix.m[r][3] = translation[r];
	}
	entry.m_index = index;
}

bool IsValidInstancingBox(const MOR::Box& box)
{
	// Equal edges fail too: a box without width in x or y is not valid.
	if (box.min.x >= box.max.x || box.min.y >= box.max.y)
		return false;
	return box.min.z == MOR::nInvalidZ || box.max.z == MOR::nInvalidZ || box.min.z < box.max.z;
}

GameObject* SetInstancing(GameObject* object, MOR::StrID name, const MOR::Box* box, const MOR::Point& centre,
						  int32_t radius)
{
	bool added = false;
	if (!object->GetComponentInstancing()) {
		if (name.IsEmpty())
			return object;
		// The object may move here, so the record is fetched only afterwards and callers must go
		// on with the returned pointer.
		object = object->ChangeComponents(object->m_componentMask | (1u << ComponentInstancing::kBit));
		added = true;
	}
	ComponentInstancing* record = object->GetComponentInstancing();
	if (!record)
		return object; // the arena had no room
	// An empty name on an object that has the component clears its enumerator but leaves the
	// component in place.
	ComponentInstancing::Bind(record, name);
	if (added)
		object->UnlinkRenderObject(); // the render object is built again, with instances
	// Comes after Bind because ComputeBounds runs the enumerator just bound. A null box or a
	// radius of -1 leads to computing; a radius of 0 is accepted.
	if (box && IsValidInstancingBox(*box) && radius >= 0) {
		record->m_box = *box;
		record->m_sphereCenter = centre;
		record->m_sphereRadius = radius;
	} else {
		ComponentInstancing::ComputeBounds(record, object);
	}
	return object;
}

} // namespace VEX

// What users of an entity ask of it: states by global index with
// inheritance, spots and masks, surface counts, boxes and radii, the
// animation-metadata index of a state and the transformed collider lists.
// Only two caches change: a state's metadata index and a mesh's transformed
// collider lists.
#include "VEX/entities/geEntity.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "BT/resources/reAnimMetaData.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crTrig.h"

namespace VEX {

namespace {

// Walks up parent slots end after this many levels, so that a cycle of
// parents (which a reload can make) cannot hang a query.
constexpr int kMaxDepth = 32;

// A state found for a global index, with the entity whose arrays it indexes
// and the parent slot it came through (-1: this entity's own).
struct FoundState {
	// Indices inside the state, such as m_mesh, count in the owner's arrays, not in those of the
	// entity that was asked. The slot can be set while state is null, so test state first.
	const Entity* owner = nullptr;
	Entity::State* state = nullptr;
	int32_t slot = -1;
};

// Resolves a global index through m_stateMap. A positive entry is a 1-based index into m_states, 0
// means no state, and a negative entry names a parent slot as -1 - slot. So 3 is m_states[2], and
// -2 goes on in the parent of slot 1 with the same global index.
FoundState FindState(const Entity* e, int32_t stateIdx, bool useOwn)
{
	FoundState found;
	for (int depth = 0; e && depth < kMaxDepth; ++depth) {
		auto own = [&](int64_t v) {
			if (v <= 0 || size_t(v) > e->m_states.size())
				return found;
			found.owner = e;
			// The queries are const, but the state is handed out writable because
			// GetStateAnimMetadataIdx stores its cached index in it.
			found.state = const_cast<Entity::State*>(&e->m_states[size_t(v - 1)]);
			return found;
		};
		// An entity without a map knows a single global index, 0, which stands for its first own
		// state.
		if (e->m_stateMap.empty())
			return stateIdx == 0 && e->m_numOwnStates > 0 ? own(1) : found;
		if (stateIdx < 0 || stateIdx >= e->m_stateMapSize || size_t(stateIdx) >= e->m_stateMap.size())
			return found;
		const int32_t v = e->m_stateMap[stateIdx];
		if (v >= 0)
			return own(v);
		// With useOwn, a replacement entered by BuildOwnStateMap wins over the inherited state.
		// Spot and metadata queries pass false and so reach the parent's state.
		if (useOwn && size_t(stateIdx) < e->m_ownStateMap.size() && e->m_ownStateMap[stateIdx] > 0)
			return own(e->m_ownStateMap[stateIdx]);
		// Widened to 64 bits before the negation, since the smallest int32 has no positive
		// counterpart.
		const int64_t slot = -int64_t(v) - 1;
		if (slot >= kMaxParents)
			return found;
		// Only the first slot is kept, even when the walk climbs further, because an inherited
		// index has room for one slot offset.
		if (found.slot < 0)
			found.slot = int32_t(slot);
		e = e->m_parents[slot].m_entity;
	}
	// Reached when a parent is missing or the depth limit is hit. A new result is returned so that
	// the slot noted on the way is dropped as well.
	return FoundState{};
}

// An m_mesh past the end of the owner's list means that the state has no mesh. Most size and
// surface queries below rely on the null this gives.
const Entity::Mesh* MeshOf(const FoundState& found)
{
	if (!found.state || found.state->m_mesh >= found.owner->m_meshes.size())
		return nullptr;
	return &found.owner->m_meshes[found.state->m_mesh];
}

// The square of an int32 is at most 2^62, so it fits int64, and a sum of three such squares still
// fits uint64.
uint64_t Square(int64_t v) { return uint64_t(v * v); }
uint64_t LargerSquare(int32_t a, int32_t b) { return std::max(Square(a), Square(b)); }
int32_t Root(uint64_t v) { return int32_t(MOR::ISqrt64(v)); }

// Metres to world units: trunc(v * 1000 + 0.1), held within int32.
int32_t ToWorld(float metres)
{
	// The added 0.1 lifts products that float rounding left just under a whole number, such as
	// 2.9999, before the fraction is cut off.
	const double v = std::trunc(double(metres * 1000.0f + 0.1f));
	// Only NaN differs from itself. It has to be caught here, as std::clamp would pass it on to
	// the integer conversion.
	if (!(v == v))
		return 0;
	// The upper bound is one below the int32 maximum, so that ExtendBoxByColliders can add 1
	// without overflow.
	return int32_t(std::clamp(v, -2147483647.0, 2147483646.0));
}

// The 2D radius of a box about the origin.
int32_t Radius2D(const MOR::Box& box)
{
	// Takes the farther side on each axis, which gives the farthest corner: x from -3 to 1 and y
	// from -4 to 2 give 9 + 16 = 25, so 5.
	return Root(LargerSquare(box.min.x, box.max.x) + LargerSquare(box.min.y, box.max.y));
}

// Own masks come first, then the parents in slot order, so an entity's mask hides a parent's mask
// of the same name. Names match without regard to case. Returns -1 when nothing matches.
int32_t FindAnimMaskAt(const Entity& e, const char* name, int depth)
{
	for (size_t i = 0; i < e.m_animMasks.size(); ++i)
		if (strcasecmp(e.m_animMasks[i].m_name.Text(), name) == 0)
			return int32_t(i);
	if (depth >= kMaxDepth)
		return -1;
	for (int32_t slot = 0; slot < kMaxParents; ++slot) {
		const Entity* parent = e.m_parents[slot].m_entity;
		const int32_t r = parent ? FindAnimMaskAt(*parent, name, depth + 1) : -1;
		// A mask of the parent's own parent would need two slot offsets,
		// which no index can carry: it is not found through this slot.
		if (r >= 0 && r < kInheritedIndexStep)
			return (slot + 1) * kInheritedIndexStep + r;
	}
	return -1;
}

void BuildOwnStateMapAt(Entity& e, int depth)
{
	// A map that is already filled is left alone, so repeated calls cost nothing. It is filled
	// only after the parents were visited, so in a cycle of parents it is the depth that ends the
	// recursion.
	if (e.m_numParents == 0 || !e.m_ownStateMap.empty() || e.m_stateMap.empty() || depth >= kMaxDepth)
		return;
	for (int32_t slot = 0; slot < e.m_numParents; ++slot)
		if (Entity* parent = e.m_parents[slot].m_entity)
			BuildOwnStateMapAt(*parent, depth + 1);
	// -1 means no replacement; FindState accepts only entries above 0.
	e.m_ownStateMap.assign(e.m_stateMap.size(), -1);
	for (size_t i = 0; i < e.m_stateMap.size(); ++i) {
		const int32_t v = e.m_stateMap[i];
		if (v >= 0)
			continue;
		const int64_t slot = -int64_t(v) - 1;
		const Entity* parent = slot < kMaxParents ? e.m_parents[slot].m_entity : nullptr;
		if (!parent || parent->m_stateMap.empty())
			continue;
		// The parent's entry for the same global index. A parent whose map is shorter counts as
		// having no state there.
		const int32_t pv = i < parent->m_stateMap.size() ? parent->m_stateMap[i] : 0;
		// Only a parent's own states are inherited.
		if (pv <= 0 || size_t(pv) > parent->m_states.size()) {
			// Clearing the entry makes later lookups see no state, instead of following the parent
			// on to its own parents.
			e.m_stateMap[i] = 0;
			continue;
		}
		// A replacement is an own state whose name starts with '_' and whose mesh name equals that
		// of the inherited state. The first match wins and is stored 1-based: j = 4 is entered as
		// 5, which FindState reads as m_states[4].
		const MOR::StrID meshName = parent->m_states[size_t(pv - 1)].m_meshName;
		for (size_t j = 0; j < e.m_states.size(); ++j) {
			const Entity::State& s = e.m_states[j];
			if (s.m_name.Text()[0] == '_' && s.m_meshName == meshName) {
				e.m_ownStateMap[i] = int32_t(j) + 1;
				break;
			}
		}
	}
}

} // namespace

// --- Transform keys ------------------------------------------------------------------------

uint64_t ColliderKey::Hash() const
{
	// The fields are copied one after another, 2 + 2 + 1 + 8 = 13 bytes, so that padding inside
	// the struct, whose content is not fixed, cannot make equal keys hash differently.
	uint8_t bytes[13];
	memcpy(bytes, &slopeX, 2);
	memcpy(bytes + 2, &slopeY, 2);
	bytes[4] = mirrored;
	memcpy(bytes + 5, &plane, 8);
	return MOR::HashXXH64::Of(bytes, sizeof bytes);
}

// Bits 0 to 15 and 16 to 31 hold x and y of the normal as signed 16-bit numbers in units of
// 1/32767, bits 32 to 61 the negated offset in the same unit, and bit 62 the sign of z. The result
// may be used only when this returns true.
bool ColliderKey::DecodePlane(Plane& out) const
{
	constexpr float kUnit = 32767.0f;
	if (!(plane >> 63)) // a packed plane always has bit 63
		return false;
	const int16_t x = int16_t(plane & 0xFFFF);
	const int16_t y = int16_t((plane >> 16) & 0xFFFF);
	// Bits 32..61 as a signed 30-bit number.
	const int32_t packedOffset = int32_t(uint32_t(plane >> 32) << 2) >> 2;
	// z is not stored but follows from the normal's unit length: x = y = 0 leaves 32767 squared,
	// so z is 1. Rounding can push the rest slightly below zero, hence the max before the root.
	const float rest = kUnit * kUnit - float(x) * x - float(y) * y;
	float z = std::sqrt(std::max(rest, 0.0f)) / kUnit;
	if (plane & (uint64_t(1) << 62))
		z = -z;
	out.normal = {float(x) / kUnit, float(y) / kUnit, z};
	out.offset = -float(packedOffset) / kUnit;
	// Rejects a normal too short to give a direction.
	return !IsZeroVector(out.normal, kCollisionEpsilon) && IsFinite(out.offset);
}

// --- Construction --------------------------------------------------------------------------

Entity::Entity() = default;
Entity::~Entity() = default;

// True when a collider shares at least one bit with the mask; a mask of 0 matches none.
bool Entity::Mesh::HasColliderFlags(uint32_t mask) const
{
	for (const ColliderData& collider : m_colliders)
		if (collider.m_mask & mask)
			return true;
	return false;
}

const Entity::Mesh* Entity::GetStateMesh(int32_t stateIdx) const { return MeshOf(FindState(this, stateIdx, true)); }

// meshIdx counts in the meshes of the entity returned, which may be a parent, and is left
// untouched when the result is null.
const Entity* Entity::FindStateMeshOwner(int32_t stateIdx, int32_t& meshIdx) const
{
	const FoundState found = FindState(this, stateIdx, true);
	if (!MeshOf(found))
		return nullptr;
	meshIdx = found.state->m_mesh;
	return found.owner;
}

// --- States -----------------------------------------------------------------------------------

Entity::State* Entity::GetState(int32_t stateIdx, bool useOwn) const
{
	return FindState(this, stateIdx, useOwn).state;
}

bool Entity::HasStateIdx(int32_t stateIdx) const
{
	if (stateIdx < 0 || stateIdx >= m_stateMapSize)
		return false;
	// A nonzero entry counts as present, whether own or inherited; the parent is not asked whether
	// it really has the state.
	if (!m_stateMap.empty())
		return size_t(stateIdx) < m_stateMap.size() && m_stateMap[stateIdx] != 0;
	// Without a map, the global index is turned into its name, and the own states are searched for
	// that name.
	const MOR::StrID name = GetStateName(stateIdx);
	for (int32_t i = 0; i < m_numOwnStates && size_t(i) < m_states.size(); ++i)
		if (m_states[i].m_name == name)
			return true;
	return false;
}

int32_t Entity::GetStateNumLods(int32_t stateIdx) const
{
	const State* state = GetState(stateIdx, true);
	return state ? int32_t(state->m_lods.size()) : 0;
}

// Returns -1 when there is no state and 0 when no metadata is found. The names tried are
// "entity.state", then "entity.__default__", first for this entity and then up the parents the
// state is inherited from.
int32_t Entity::GetStateAnimMetadataIdx(int32_t stateIdx) const
{
	State* state = GetState(stateIdx, false);
	if (!state)
		return -1;
	// -1000 marks an index not looked up yet. Each lookup below stores its result, so a final miss
	// leaves 0, and the next call returns that at once.
	if (state->m_animMetaIdx != -1000)
		return state->m_animMetaIdx;
	const Entity* e = this;
	for (int depth = 0; e && depth < kMaxDepth; ++depth) {
		char name[256];
		snprintf(name, sizeof name, "%s.%s", e->m_name.Text(), state->m_name.Text());
		if ((state->m_animMetaIdx = BT::FindAnimMetaDataIndex(MOR::StrID(name))) != 0)
			return state->m_animMetaIdx;
		snprintf(name, sizeof name, "%s.__default__", e->m_name.Text());
		if ((state->m_animMetaIdx = BT::FindAnimMetaDataIndex(MOR::StrID(name))) != 0)
			return state->m_animMetaIdx;
		// The walk climbs only while this entity's entry is inherited. An own state, or none, ends
		// the search.
		if (stateIdx < 0 || size_t(stateIdx) >= e->m_stateMap.size() || e->m_stateMap[stateIdx] >= 0)
			return 0;
		const int64_t slot = -int64_t(e->m_stateMap[stateIdx]) - 1;
		e = slot < kMaxParents ? e->m_parents[slot].m_entity : nullptr;
	}
	return 0;
}

void Entity::BuildOwnStateMap() { BuildOwnStateMapAt(*this, 0); }

// --- Spots and masks ----------------------------------------------------------------------

void Entity::FindSpotRange(int32_t stateIdx, int32_t spotTypeId, int32_t& first, int32_t& end) const
{
	// The range is half-open. 0,0 is returned for a missing state, an unknown type or a type
	// without a range entry; -1,-1 for a state without spots or whose single spot has another
	// type. All of them are empty to a loop from first to end.
	first = end = 0;
	const FoundState found = FindState(this, stateIdx, false);
	const int32_t typeCount = GetEntityTables().m_spotTypeCount;
	if (!found.state || spotTypeId < kSpotTypeBase || spotTypeId - kSpotTypeBase >= typeCount)
		return;
	const int32_t type = spotTypeId - kSpotTypeBase;
	const State& s = *found.state;
	// An own state has slot -1 and so a shift of 0; parent slot 0 shifts by one
	// kInheritedIndexStep. GetSpot undoes this.
	const int32_t shift = (found.slot + 1) * kInheritedIndexStep;
	const int32_t spots = s.NumSpots();
	if (spots <= 0 || (spots == 1 && s.m_singleSpotType != type)) {
		first = end = -1;
	} else if (spots == 1) {
		// A state with a single spot keeps its index and type directly, without using the range
		// table.
		first = s.m_singleSpotIdx + shift;
		end = first + 1;
	} else if (size_t(type) < s.m_spotRanges.size()) {
		// The low 16 bits hold the first index and the high 16 bits the end: 0x00050002 covers
		// spots 2, 3 and 4.
		first = int32_t(s.m_spotRanges[type] & 0xFFFF) + shift;
		end = int32_t(s.m_spotRanges[type] >> 16) + shift;
	}
}

const Entity::Attach* Entity::GetSpot(int32_t spotIdx) const
{
	if (spotIdx < 0)
		return nullptr;
	// Indices below the step are this entity's own. An entry whose name is 0 is treated as no
	// spot.
	if (spotIdx < kInheritedIndexStep) {
		if (size_t(spotIdx) >= m_spots.size() || m_spots[spotIdx].m_name == 0)
			return nullptr;
		return &m_spots[spotIdx];
	}
	const int32_t slot = spotIdx / kInheritedIndexStep - 1;
	const Entity* parent = slot < kMaxParents ? m_parents[slot].m_entity : nullptr;
	// The remainder is below the step, so the parent answers from its own spots and the recursion
	// goes one level deep.
	return parent ? parent->GetSpot(spotIdx % kInheritedIndexStep) : nullptr;
}

// Reverses the coding of FindAnimMask: mask 4 of the parent in slot 1 has the index 2 *
// kInheritedIndexStep + 4; the division gives 2, less 1 is slot 1, and the remainder is 4.
const Entity::AnimMask* Entity::GetAnimMask(int32_t maskIdx) const
{
	if (maskIdx < 0)
		return nullptr;
	if (maskIdx < kInheritedIndexStep)
		return size_t(maskIdx) < m_animMasks.size() ? &m_animMasks[maskIdx] : nullptr;
	const int32_t slot = maskIdx / kInheritedIndexStep - 1;
	const Entity* parent = slot < kMaxParents ? m_parents[slot].m_entity : nullptr;
	return parent ? parent->GetAnimMask(maskIdx % kInheritedIndexStep) : nullptr;
}

int32_t Entity::FindAnimMask(const char* name) const { return FindAnimMaskAt(*this, name ? name : "", 0); }

// --- Surfaces, colliders and sizes -----------------------------------------------------------

int32_t Entity::GetNumSurfaces(int32_t stateIdx, int32_t type) const
{
	const FoundState found = FindState(this, stateIdx, true);
	const Mesh* mesh = MeshOf(found);
	if (!mesh || type < 0 || type >= kNumSurfaceTypes)
		return 0;
	const auto& surfaces = found.owner->m_surfaces;
	// The mesh owns a run of the owner's surfaces. The sum is formed in size_t and held to the
	// list's size, so the loop stays inside the array.
	const size_t end = std::min<size_t>(size_t(mesh->m_firstSurface) + mesh->m_numSurfaces, surfaces.size());
	for (size_t s = mesh->m_firstSurface; s < end; ++s)
		if (surfaces[s].m_type == type)
			return surfaces[s].m_numTriangles;
	return 0;
}

// Returns the bits of the types that went into the box, or 0 with a default box when the state has
// no mesh.
int32_t Entity::CalcSurfacesBox(int32_t stateIdx, MOR::Box& box, int32_t typeMask) const
{
	box = MOR::Box{};
	const FoundState found = FindState(this, stateIdx, true);
	const Mesh* mesh = MeshOf(found);
	if (!mesh)
		return 0;
	const Entity& owner = *found.owner;
	int32_t types;
	// -1 asks for everything, which the mesh has ready; other masks build the box from the
	// vertices of the wanted types.
	if (typeMask == -1) {
		box = mesh->m_box;
		types = int32_t(mesh->m_surfaceTypes);
	} else {
		types = typeMask & int32_t(mesh->m_surfaceTypes);
		for (int32_t t = 0; t < kNumSurfaceTypes; ++t)
			if (types & (1 << t))
				owner.ForEachSurfaceTriangle(found.state->m_mesh, t, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t) {
					for (uint32_t v : {a, b, c}) {
						const MOR::Point& p = owner.m_vertices[v];
						box.AddPoint(p.x, p.y, p.z);
					}
					return true;
				});
	}
	// Box colliders belong to type 0, whose bit -1 contains too. With a mask of 5 and a mesh that
	// has types 6, the surfaces give 4, and a box collider makes the result 5.
	if ((typeMask & 1) && mesh->HasBoxCollider()) {
		owner.ExtendBoxByColliders(box);
		types |= 1;
	}
	return types;
}

bool Entity::StateHasBoxCollider(int32_t stateIdx) const
{
	const Mesh* mesh = GetStateMesh(stateIdx);
	return mesh && mesh->HasBoxCollider();
}

// Looks at all meshes of this entity, whatever their state, but not at those of its parents.
bool Entity::TestCollisionMask(uint32_t mask) const
{
	for (const Mesh& mesh : m_meshes)
		if (mesh.HasColliderFlags(mask))
			return true;
	return false;
}

// Works in metres and converts back. The colliders of all the entity's meshes are joined in, not
// just those of one state's mesh. A missing z is taken as 0, so a flat box has a height
// afterwards.
void Entity::ExtendBoxByColliders(MOR::Box& box) const
{
	auto metres = [](int32_t v) { return v == MOR::nInvalidZ ? 0.0f : float(v) * 0.001f; };
	// The box's maximum lies one unit past the last one covered, so 1 comes off here and is added
	// again at the end: 1000 becomes 0.999 m, then 999 + 1. The subtraction is done in 64 bits so
	// that it cannot overflow.
	auto metresMax = [](int32_t v) { return v == MOR::nInvalidZ ? 0.0f : float(int64_t(v) - 1) * 0.001f; };
	AABB f;
	f.min = {metres(box.min.x), metres(box.min.y), metres(box.min.z)};
	f.max = {metresMax(box.max.x), metresMax(box.max.y), metresMax(box.max.z)};
	for (const Mesh& mesh : m_meshes)
		for (const ColliderData& collider : mesh.m_colliders) {
			if (!collider.IsBoxCollider())
				continue;
			const AABB b = ColliderDesc::GetBBox(collider.m_desc);
			if (b.IsEmpty())
				continue;
			f.min = glm::min(f.min, b.min);
			f.max = glm::max(f.max, b.max);
		}
	box.min = {ToWorld(f.min.x), ToWorld(f.min.y), ToWorld(f.min.z)};
	box.max = {ToWorld(f.max.x) + 1, ToWorld(f.max.y) + 1, ToWorld(f.max.z) + 1};
}

int32_t Entity::CalcStateRadius(int32_t stateIdx) const
{
	const FoundState found = FindState(this, stateIdx, true);
	const Mesh* mesh = MeshOf(found);
	if (!mesh)
		return 0;
	// Without box colliders the radius stored in the mesh is enough; otherwise it is measured to
	// the farthest corner of the extended box, with height if the box has one.
	if (!mesh->HasBoxCollider())
		return mesh->m_radius;
	MOR::Box box = mesh->m_box;
	found.owner->ExtendBoxByColliders(box);
	uint64_t sum = LargerSquare(box.min.x, box.max.x) + LargerSquare(box.min.y, box.max.y);
	if (box.HasZ())
		sum += LargerSquare(box.min.z, box.max.z);
	return Root(sum);
}

MOR::Point Entity::CalcStateCenter(int32_t stateIdx) const
{
	const FoundState found = FindState(this, stateIdx, true);
	const Mesh* mesh = MeshOf(found);
	if (!mesh)
		return {};
	// A copy, since extending it in place would change the mesh's stored box.
	MOR::Box box = mesh->m_box;
	if (mesh->HasBoxCollider())
		found.owner->ExtendBoxByColliders(box);
	// The sum of two int32 values can overflow, so it is formed in 64 bits. Odd sums round toward
	// zero: 1 and 4 give 2.
	auto mid = [](int32_t a, int32_t b) { return int32_t((int64_t(a) + b) / 2); };
	return {mid(box.min.x, box.max.x), mid(box.min.y, box.max.y),
		box.HasZ() ? mid(box.min.z, box.max.z) : MOR::nInvalidZ};
}

int32_t Entity::CalcSurfacesRadius2D(int32_t stateIdx, int32_t typeMask) const
{
	const FoundState found = FindState(this, stateIdx, true);
	const Mesh* mesh = MeshOf(found);
	if (!mesh)
		return 0;
	// When the mask covers all types of this entity, the box's corner is used instead of a walk
	// over the triangles. That can be the larger value: vertices (3,0) and (0,4) reach 4, while
	// the corner of their box reaches 5.
	if ((m_surfaceTypes & ~typeMask) == 0) {
		MOR::Box box = mesh->m_box;
		if (mesh->HasBoxCollider())
			found.owner->ExtendBoxByColliders(box);
		return box.IsEmpty() ? 0 : Radius2D(box);
	}
	// Squared distances are compared across the types, and the root is taken once at the end.
	uint64_t max = 0;
	for (int32_t t = 0; t < kNumSurfaceTypes; ++t)
		if (typeMask & m_surfaceTypes & (1 << t))
			CalcSurfacesMaxDist2D2(stateIdx, t, max);
	return Root(max);
}

// Covers all vertices and box colliders of this entity, whatever the state. Vertices are measured
// one by one, colliders by the corner of their common box.
int32_t Entity::CalcMaxSurfacesRadius2D() const
{
	uint64_t max = 0;
	for (const MOR::Point& p : m_vertices)
		max = std::max(max, Square(p.x) + Square(p.y));
	int32_t radius = Root(max);
	AABB colliders;
	for (const Mesh& mesh : m_meshes)
		for (const ColliderData& collider : mesh.m_colliders)
			if (collider.IsBoxCollider()) {
				const AABB b = ColliderDesc::GetBBox(collider.m_desc);
				colliders.min = glm::min(colliders.min, b.min);
				colliders.max = glm::max(colliders.max, b.max);
			}
	// Without box colliders the bounds are still empty and must not be converted. The z of 0 does
	// not matter, as Radius2D reads x and y only.
	if (!colliders.IsEmpty()) {
		const MOR::Box box{{ToWorld(colliders.min.x), ToWorld(colliders.min.y), 0},
			{ToWorld(colliders.max.x), ToWorld(colliders.max.y), 0}};
		radius = std::max(radius, Radius2D(box));
	}
	return radius;
}

// max is only ever raised, so a caller can pass the same variable through several types; it should
// start at 0.
void Entity::CalcSurfacesMaxDist2D2(int32_t stateIdx, int32_t type, uint64_t& max) const
{
	const FoundState found = FindState(this, stateIdx, true);
	const Mesh* mesh = MeshOf(found);
	if (!mesh || type < 0 || type >= kNumSurfaceTypes)
		return;
	const Entity& owner = *found.owner;
	owner.ForEachSurfaceTriangle(found.state->m_mesh, type, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t) {
		for (uint32_t v : {a, b, c}) {
			const MOR::Point& p = owner.m_vertices[v];
			max = std::max(max, Square(p.x) + Square(p.y));
		}
		return true;
	});
	// Collider triangles count as type 0, so other types are finished here.
	if (type != 0)
		return;
	ForEachColliderTriangle(stateIdx, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
		for (const MOR::Point* v : {&a, &b, &c})
			max = std::max(max, Square(v->x) + Square(v->y));
		return true;
	});
}

// Returns false only when fn asked to stop. A state without a mesh has nothing to visit and
// returns true.
bool Entity::ForEachColliderTriangle(int32_t stateIdx,
	MOR::FunctionRef<bool(const MOR::Point&, const MOR::Point&, const MOR::Point&)> fn) const
{
	const Mesh* mesh = GetStateMesh(stateIdx);
	if (!mesh)
		return true;
	// A box without bounds lets IntersectBox hand over all triangles of a collider, which makes it
	// serve as a plain enumeration.
	const AABB everywhere{glm::vec3(-kInf), glm::vec3(kInf)};
	for (const ColliderData& collider : mesh->m_colliders) {
		// Colliders made from the "collision" surfaces repeat triangles the
		// mesh walk hands on already.
		if (collider.m_fromSurface || !collider.IsBoxCollider() || collider.m_desc.kind == ckNone)
			continue;
		const int r = ColliderData::IntersectBox(
			collider.m_desc,
			[&](const glm::vec3& a, const glm::vec3& b, const glm::vec3& c) {
				// Colliders are in metres while fn expects world units, as the mesh's vertices
				// have.
				const MOR::Point pa{ToWorld(a.x), ToWorld(a.y), ToWorld(a.z)};
				const MOR::Point pb{ToWorld(b.x), ToWorld(b.y), ToWorld(b.z)};
				const MOR::Point pc{ToWorld(c.x), ToWorld(c.y), ToWorld(c.z)};
				return fn(pa, pb, pc) ? int(esContinue) : int(esStop);
			},
			everywhere);
		if (r == esStop)
			return false;
	}
	return true;
}

bool Entity::EnumStateMeshSurfaces(int32_t stateIdx, int32_t type, StateSurfaceFn fn) const
{
	const FoundState found = FindState(this, stateIdx, true);
	if (!MeshOf(found) || type < 0 || type >= kNumSurfaceTypes)
		return true;
	// The vertex indices belong to the owner's array, which is a parent's when the state is
	// inherited.
	const Entity& owner = *found.owner;
	const auto& vertices = owner.m_vertices;
	return owner.ForEachSurfaceTriangle(found.state->m_mesh, type, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t) {
		return fn(vertices[a], vertices[b], vertices[c]);
	});
}

void Entity::EnumStateSurfaces(int32_t stateIdx, int32_t type, StateSurfaceFn fn) const
{
	if (type < 0 || type >= kNumSurfaceTypes || !GetStateMesh(stateIdx))
		return;
	EnumStateMeshSurfaces(stateIdx, type, fn);
	if (type == 0)
		ForEachColliderTriangle(stateIdx, fn);
}

// Gives the mesh's own list for an untransformed key, otherwise a list built once per key and kept
// in the mesh. Null means that there is nothing to collide with, but a list that is returned can
// be empty too.
const Entity::ColliderList* Entity::GetStateColliders(int32_t stateIdx, const ColliderKey& key) const
{
	const FoundState found = FindState(this, stateIdx, true);
	auto* mesh = const_cast<Mesh*>(MeshOf(found));
	if (!mesh || mesh->m_colliders.empty())
		return nullptr;
	if (key.IsUntransformed())
		return &mesh->m_colliders;
	if (auto cached = mesh->m_transformed.find(key); cached != mesh->m_transformed.end())
		return &cached->second;

	Plane plane;
	const bool clip = key.DecodePlane(plane);
	if (clip) {
		// A plane that keeps every collider, or none, needs no list of its own.
		ColliderKey unclipped = key;
		// With plane 0 DecodePlane returns false, so the inner call skips this block and the
		// recursion ends after one level. It also leaves the unclipped list in the cache for later
		// keys.
		unclipped.plane = 0;
		const ColliderList* list = GetStateColliders(stateIdx, unclipped);
		if (!list || list->empty())
			return list;
		// A collider reaching from 1 to 2 is kept whole, one from -1 to 3 is cut, and one from -3
		// to -1 lies outside. If all lie outside the result is null; if none is cut the unclipped
		// list is shared.
		bool kept = false, cut = false;
		for (const ColliderData& collider : *list) {
			const AABB box = ColliderDesc::GetBBox(collider.m_desc);
			if (box.IsEmpty())
				continue;
			const Interval range = plane.GetBoxDistanceRange(box);
			kept = kept || range.hi >= 0;
			cut = cut || range.lo < 0;
		}
		if (!kept)
			return nullptr;
		if (!cut)
			return list;
	}

	// Taken only now, because the inner call above may have added an entry to the same map.
	ColliderList& out = mesh->m_transformed[key];
	out.clear();
	MOR::Matrix3 m = MOR::Matrix3::Identity();
	// Slopes are stored in thousandths: 250 becomes 0.25.
	m.m[2][0] = float(key.slopeX) / 1000.0f;
	m.m[2][1] = float(key.slopeY) / 1000.0f;
	if (key.mirrored)
		for (float& v : m.m[1])
			v = -v;
	// Starts from the mesh's original colliders, not from the unclipped list, so slope, mirroring
	// and clipping are applied in one pass.
	for (const ColliderData& collider : mesh->m_colliders) {
		ColliderData placed;
		placed.m_mask = collider.m_mask;
		placed.m_fromSurface = collider.m_fromSurface;
		// A slope or a plane needs the general route with the matrix. The other branch does not
		// use m.
		if (key.slopeX || key.slopeY || clip)
			ColliderDesc::TransformMesh(placed.m_desc, collider.m_desc, m, clip ? &plane : nullptr);
		else
			ColliderDesc::Mirror(placed.m_desc, collider.m_desc);
		// A description left with no kind has nothing to collide with and is dropped.
		if (placed.m_desc.kind != ckNone)
			out.push_back(std::move(placed));
	}
	return &out;
}

} // namespace VEX

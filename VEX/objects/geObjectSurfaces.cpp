// An object's surfaces: the world walk of its state mesh's typed triangles
// (with the collider triangles for "collision"), the surface-type masks of
// objects and their attach trees, radii and boxes of the surfaces, and the
// module's configuration.
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPlacement.h"
#include "VEX/objects/geObjectSurfaces.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/objects/geClass.h"

namespace VEX {

LuaInt WalkableMaxRadius("const.WalkableMaxRadius", 3000);
LuaInt PassSpheroidWidth("const.passSpheroidWidth", 1500);
LuaInt PassSpheroidHeight("const.passSpheroidHeight", 2500);
LuaInt PassSpheroidCollisionOffsetZ("const.passSpheroidCollisionOffsetZ", 100);
LuaInt PassLargeSpheroidWidth("const.passLargeSpheroidWidth", 6000);
LuaInt PassLargeSpheroidHeight("const.passLargeSpheroidHeight", 0);
LuaInt PassVoxelTileSpheroidWidth("const.passVoxelTileSpheroidWidth", 1500);
LuaInt PassVoxelTileSpheroidHeight("const.passVoxelTileSpheroidHeight", 2500);
LuaInt PassVoxelTileSpheroidCollisionOffsetZ("const.passVoxelTileSpheroidCollisionOffsetZ", 100);

namespace {

int64_t ScaleCoord(int32_t v, int32_t scale) { return int64_t(v) * scale / 100; }

// p / 1000 rounded half away from zero.
int64_t Milli(int64_t p) { return (p >= 0 ? p + 500 : p - 500) / 1000; }

// Metres back to world units: trunc(v * 1000 + 0.1), held within int32.
int32_t FromMetres(float v)
{
	const double w = std::trunc(double(v * 1000.0f + 0.1f));
	if (!(w == w))
		return 0;
	return int32_t(std::clamp(w, -2147483647.0, 2147483646.0));
}

// Mesh vertices brought to the world once per walk. Entities of up to
// kInline vertices need no allocation.
class VertexCache {
public:
	explicit VertexCache(size_t count)
	{
		if (count > kInline) {
			m_heap = std::make_unique<MOR::Point[]>(count);
			m_heapDone = std::make_unique<bool[]>(count);
			std::fill_n(m_heapDone.get(), count, false);
			m_points = m_heap.get();
			m_done = m_heapDone.get();
		} else {
			std::fill_n(m_inlineDone, count, false);
		}
	}
	template <class F>
	const MOR::Point& Get(uint32_t i, const MOR::Point& local, F transform)
	{
		if (!m_done[i]) {
			m_points[i] = transform(local);
			m_done[i] = true;
		}
		return m_points[i];
	}

private:
	static constexpr size_t kInline = 512;
	MOR::Point m_inline[kInline];
	bool m_inlineDone[kInline];
	MOR::Point* m_points = m_inline;
	bool* m_done = m_inlineDone;
	std::unique_ptr<MOR::Point[]> m_heap;
	std::unique_ptr<bool[]> m_heapDone;
};

// The clip plane of an extra transform's plane word, in metres; false when
// the word keeps every point (0, the zero-plane bit 63, or a normal longer
// than one, whose z would be the root of a negative number).
bool DecodeClipPlane(uint64_t word, Plane& out)
{
	if (word == 0 || (word >> 63))
		return false;
	const int64_t x = int16_t(word & 0xFFFF), y = int16_t(word >> 16 & 0xFFFF);
	const int64_t rest = int64_t(32767) * 32767 - x * x - y * y;
	if (rest < 0)
		return false;
	int64_t z = int64_t(MOR::ISqrt64(uint64_t(rest)));
	if (word >> 62 & 1)
		z = -z;
	const int32_t d = int32_t(uint32_t(word >> 32) << 2) >> 2;
	out.normal = {float(x) / 32767.0f, float(y) / 32767.0f, float(z) / 32767.0f};
	out.offset = -float(d) / 32767.0f;
	return true;
}

} // namespace

ObjectPlacement ObjectPlacement::Of(GameObject* object, bool ignoreScale)
{
	ObjectPlacement p;
	// Hanging on nothing, without interpolation or extra transform, and at a
	// known height, an object is placed by its stored values alone: the
	// common case of map walks over many objects.
	constexpr uint32_t kPlacing = 1u << (ComponentAttach::kBit & 31) | 1u << (ComponentInterpolation::kBit & 31) |
								  1u << (ComponentExtraTransform::kBit & 31);
	if (!(object->m_componentMask & kPlacing) && object->m_pos.IsValid() && object->m_pos.IsValidZ()) {
		p.pos = object->m_pos;
		if (!ignoreScale)
			p.scale = int32_t(object->GetScale());
		p.angle = object->m_angle;
		p.axis = object->GetStoredAxis();
		p.mirrored = (object->m_gameFlags & gofMirrored) != 0;
		MOR::SinCosF(MOR::NormalizeAngle(p.angle), p.sine, p.cosine);
		return p;
	}
	const int32_t time = object->GetObjectTime();
	p.pos = object->GetVisualPos(time);
	if (!ignoreScale) {
		int64_t scale = object->GetScaleAt(time);
		for (GameObject* o = object; !(o->m_enumFlags & efRoot) && o->GetComponentAttach();) {
			GameObject* parent = o->GetParent();
			if (!parent)
				break;
			scale = scale * parent->GetScaleAt(time) / 100;
			o = parent;
		}
		p.scale = int32_t(scale);
	}
	GameObject* parent = object->GetParent();
	if (!parent || (object->m_gameFlags & gofLockedOrientation)) {
		p.angle = object->GetAngleAt(time);
		p.axis = object->GetAxisAt(time);
	} else {
		object->UpdateAttachTransform(time, false);
		const ComponentAttach* attach = object->GetComponentAttach();
		p.angle = attach->m_cachedAngle;
		p.axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
	}
	int mirrors = 0;
	for (GameObject* o = object; o;) {
		mirrors += (o->m_gameFlags & gofMirrored) != 0;
		if ((o->m_enumFlags & efRoot) || !o->GetComponentAttach())
			break;
		o = o->GetParent();
	}
	p.mirrored = mirrors & 1;
	// A bone-attached object follows its parent's attach spot.
	if ((object->m_gameFlags & gofIsBoneAttach) && parent && !(object->m_enumFlags & efRoot)) {
		const int32_t spot = object->GetComponentAttach()->m_spot;
		parent->GetSpotPos(p.pos, spot);
		parent->GetSpotAxisAngle(spot, p.angle, p.axis);
		// The spot's own scale: the parent's scale is in p.scale already.
		const int32_t parentScale = parent->GetSpotScale(-1);
		if (!ignoreScale && parentScale != 0)
			p.scale = int32_t(int64_t(p.scale) * parent->GetSpotScale(spot) / parentScale);
	}
	if (const ComponentExtraTransform* extra = object->GetComponentExtraTransform()) {
		p.skewX = extra->m_skewX;
		p.skewY = extra->m_skewY;
	}
	MOR::SinCosF(MOR::NormalizeAngle(p.angle), p.sine, p.cosine);
	return p;
}

MOR::Point ObjectPlacement::ToWorld(const MOR::Point& local) const
{
	int64_t z = local.z;
	if (local.IsValidZ() && (skewX || skewY))
		z += Milli(int64_t(local.x) * skewX) + Milli(int64_t(local.y) * skewY);
	MOR::Point v{int32_t(ScaleCoord(local.x, scale)), int32_t(ScaleCoord(local.y, scale)),
		local.IsValidZ() ? int32_t(int64_t(z) * scale / 100) : 0};
	if (mirrored)
		v.y = -v.y;
	// A point on the vertical axis of an upright object stays where it is:
	// most map objects stand upright with their centres above their feet.
	if (v.x != 0 || v.y != 0 || axis.x != 0 || axis.y != 0)
		v = MOR::RotateAxisSinCos(v, axis, sine, cosine);
	const bool validZ = local.IsValidZ() && pos.IsValidZ();
	return {pos.x + v.x, pos.y + v.y, validZ ? pos.z + v.z : MOR::nInvalidZ};
}

MOR::Pointf ObjectPlacement::ToFrame(const MOR::Point& world, const MOR::Point& origin) const
{
	MOR::Pointf d{float(int64_t(world.x) - origin.x), float(int64_t(world.y) - origin.y),
		world.IsValidZ() && origin.IsValidZ() ? float(int64_t(world.z) - origin.z) : 0.0f};
	MOR::Pointf out = d;
	MOR::RotateAxisSinCosArrayF(&out, 1, axis, -sine, cosine);
	return out;
}

// --- The world walk ---------------------------------------------------------------------

void GameObject::EnumSurfaces(int32_t type, SurfaceCallback fn, bool ignoreScale)
{
	const Entity* entity = GetEntity();
	if (!entity || type < 0 || type >= kNumSurfaceTypes)
		return;
	const int32_t state = GetStateIndex();
	int32_t meshIdx = -1;
	const Entity* owner = entity->FindStateMeshOwner(state, meshIdx);
	const bool colliders = type == 0 && entity->StateHasBoxCollider(state);
	if (!owner || (entity->GetNumSurfaces(state, type) == 0 && !colliders))
		return;
	const ObjectPlacement p = ObjectPlacement::Of(this, ignoreScale);
	Plane plane;
	const ComponentExtraTransform* extra = GetComponentExtraTransform();
	const bool clip = extra && DecodeClipPlane(extra->m_clipPlane, plane);
	std::vector<glm::vec3> clipped;
	std::vector<TriangleIndices> pieces;

	// Hands one world triangle on, cut by the clip plane first when there is
	// one; false when fn asked to stop.
	auto emit = [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t value) {
		if (!clip)
			return fn(a, b, c, value);
		auto metres = [](const MOR::Point& q) {
			return glm::vec3(float(q.x) * 0.001f, float(q.y) * 0.001f, float(q.z) * 0.001f);
		};
		const glm::vec3 corners[3] = {metres(a), metres(b), metres(c)};
		static constexpr TriangleIndices kOne{{0, 1, 2}};
		if (!ClipTrianglesByPlane(plane, corners, {&kOne, 1}, clipped, pieces))
			return fn(a, b, c, value);
		for (const TriangleIndices& t : pieces) {
			MOR::Point q[3];
			for (int k = 0; k < 3; ++k) {
				const glm::vec3& v = clipped[t.v[k]];
				q[k] = {FromMetres(v.x), FromMetres(v.y), FromMetres(v.z)};
			}
			if (!fn(q[0], q[1], q[2], value))
				return false;
		}
		return true;
	};
	auto handOn = [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t value) {
		return p.mirrored ? emit(b, a, c, value) : emit(a, b, c, value);
	};

	const auto& vertices = owner->m_vertices;
	VertexCache cache(vertices.size());
	auto world = [&](const MOR::Point& local) { return p.ToWorld(local); };
	owner->ForEachSurfaceTriangle(meshIdx, type, [&](uint32_t a, uint32_t b, uint32_t c, uint32_t value) {
		return handOn(cache.Get(a, vertices[a], world), cache.Get(b, vertices[b], world),
			cache.Get(c, vertices[c], world), value);
	});
	if (colliders)
		entity->ForEachColliderTriangle(state, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
			return handOn(p.ToWorld(a), p.ToWorld(b), p.ToWorld(c), 0);
		});
}

void GameObject::GetBSphere(int32_t state, MOR::Point& centre, int32_t& radius)
{
	const Entity* entity = GetEntity();
	if (!entity) {
		centre = GetVisualPos(GetObjectTime());
		radius = 0;
		return;
	}
	const Entity::State* record = entity->GetState(state, true);
	const ObjectPlacement p = ObjectPlacement::Of(this, false);
	centre = p.ToWorld(record ? record->m_bsphereCenter : MOR::Point{});
	radius = record ? int32_t(int64_t(record->m_bsphereRadius) * p.scale / 100) : 0;
}

// --- Masks, radii and boxes ----------------------------------------------------------

namespace {

// The object's own surface types: its entity's, with bit 0 for colliders
// when asked for.
int32_t OwnTypes(const GameObject* object)
{
	const Entity* entity = object->GetEntity();
	return entity ? entity->m_surfaceTypes : 0;
}

bool HasColliders(const Entity* entity) { return entity && entity->TestCollisionMask(kBoxColliderBit); }

// Whether the object leans: on the map, turned, about an axis that is not
// vertical. The attach transform is refreshed for the end of the running
// axis transition.
bool IsTilted(GameObject* object)
{
	if (object->GetSurfacePos() == ptInvalidPos || object->GetAngle() == 0)
		return false;
	MOR::Point axis = object->GetFinalAxis();
	if (ComponentAttach* attach = object->GetComponentAttach(); attach && attach->m_parent) {
		object->UpdateAttachTransform(object->GetObjectTime() + object->TimeToAxisInterpolationEnd(), false);
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
	}
	return axis.x != 0 || axis.y != 0;
}

// The largest 2D radius of the object's world surfaces of the types, by
// walking them.
int32_t WalkedRadius2D(GameObject* object, int32_t types)
{
	const MOR::Point at = object->GetSurfacePos();
	uint64_t best = 0;
	for (int32_t t = 0; t < kNumSurfaceTypes; ++t)
		if (types & (1 << t))
			object->EnumSurfaces(
				t,
				[&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t) {
					for (const MOR::Point* v : {&a, &b, &c}) {
						const int64_t dx = int64_t(v->x) - at.x, dy = int64_t(v->y) - at.y;
						best = std::max(best, uint64_t(dx * dx) + uint64_t(dy * dy));
					}
					return true;
				},
				false);
	return int32_t(MOR::ISqrt64(best));
}

} // namespace

MOR::Point GameObject::GetSurfacePos() const
{
	const MOR::Point p = GetPos();
	if ((m_gameFlags & gofOnTerrain) && !(p == ptInvalidPos))
		return {p.x, p.y, MOR::nInvalidZ};
	return p;
}

int32_t GameObject::GetSurfacesMask(bool recursive) const
{
	int32_t mask = OwnTypes(this);
	if (recursive)
		ForEachChild([&](GameObject* child) { mask |= child->GetSurfacesMask(true); });
	return mask;
}

bool GameObject::HasAnySurfaces(int32_t mask, bool recursive) const
{
	if (GetEntity() && (OwnTypes(this) & mask))
		return true;
	bool found = false;
	if (recursive)
		ForEachChild([&](GameObject* child) { found = found || child->HasAnySurfaces(mask, true); });
	return found;
}

bool GameObject::HasAllSurfaces(int32_t mask, bool recursive) const
{
	if (GetEntity() && (OwnTypes(this) & mask) == mask)
		return true;
	bool found = false;
	if (recursive)
		ForEachChild([&](GameObject* child) { found = found || child->HasAllSurfaces(mask, true); });
	return found;
}

int32_t GameObject::GetStateRadius()
{
	const Entity* entity = GetEntity();
	if (!entity)
		return 0;
	return int32_t(int64_t(entity->CalcStateRadius(GetStateIndex())) * GetAttachedOrOwnScale() / 100);
}

int32_t GameObject::GetSurfacesRadius2D(int32_t mask)
{
	const Entity* entity = GetEntity();
	if (!entity)
		return 0;
	int32_t types = mask & entity->m_surfaceTypes;
	if ((mask & 1) && HasColliders(entity))
		types |= 1;
	if (types == 0)
		return 0;
	if (!IsTilted(this))
		return int32_t(int64_t(entity->CalcSurfacesRadius2D(GetStateIndex(), types)) * GetAttachedOrOwnScale() / 100);
	return WalkedRadius2D(this, types);
}

int32_t GameObject::GetMaxSurfacesRadius2D()
{
	const Entity* entity = GetEntity();
	if (!entity || (entity->m_surfaceTypes == 0 && !HasColliders(entity)))
		return 0;
	if (!IsTilted(this))
		return int32_t(int64_t(entity->CalcMaxSurfacesRadius2D()) * GetAttachedOrOwnScale() / 100);
	return WalkedRadius2D(this, (1 << kNumSurfaceTypes) - 1);
}

int32_t GameObject::GetSurfacesBBox(MOR::Box& out, int32_t mask, int32_t fallbackMask)
{
	const Entity* entity = GetEntity();
	MOR::Box local{{0, 0, 0}, {0, 0, 0}};
	int32_t found = 0;
	if (entity) {
		found = entity->CalcSurfacesBox(GetStateIndex(), local, mask);
		if (found == 0 && fallbackMask != 0)
			found = entity->CalcSurfacesBox(GetStateIndex(), local, fallbackMask);
	}
	GetRelativeBox(out, local, GetObjectTime(), !(m_gameFlags & gofScaleSurfaces));
	return found;
}

// --- Module -------------------------------------------------------------------------------

LuaModuleRegistration s_module("geObjectSurfaces", RegisterSurfaceScriptFunctions);

MOR::StrID CollideLuaObjectClassName()
{
	static const MOR::StrID name("CollideLuaObject");
	return name;
}

} // namespace VEX

// Special orientations: after the placement, an object may follow the
// terrain slope, face the camera, point along its velocity, stay fixed to the
// camera or follow the gamepad cursor. A mode whose precondition fails, or
// whose directions degenerate, leaves the placement as it was.
#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btRenderWorld.h"
#include "VEX/objects/geObject.h"

namespace BT {

namespace {

using MOR::Pointf;

enum ESpecialOrientation : int32_t {
	soNone = 0,
	soTerrain = 1,
	soTerrainLarge = 2,
	soFacing = 3,
	soFacingY = 4,
	soFacingVertical = 5,
	soVelocity = 6,
	soZOffset = 7,
	soTerrainPitch = 8,
	soTerrainPitchLarge = 9,
	soUseCameraTransform = 10,
	soGamepadCursor = 11,
};

// The footprint of soTerrainLarge is sampled on at most (64 + 1)² points, so
// a huge radius cannot stall the frame.
constexpr int32_t kOrientMaxTerrainSamples = 64;
// Both words go unchanged to CollideSegment in OrientCursorPoint; hits are filtered further there
// by object flags and kind.
constexpr uint32_t kOrientCursorQueryFlags = 14;
constexpr uint32_t kOrientCursorQueryMask = 0x30E;
constexpr int32_t kOrientCursorRaise = 250;
// The camera transform is followed until the object's agrees within this sum
// of absolute element differences.
constexpr float kOrientCameraTolerance = 0.001f;

constexpr Pointf kOrientUp{0, 0, 1};

// For non-negative metres the 0.1 lifts a product that float rounding left just under a whole unit
// before the cast truncates: 1999.95 becomes 2000, not 1999.
int32_t OrientUnits(float metres) { return int32_t(metres * 1000.0f + 0.1f); }

Pointf OrientRow(const MOR::Transform& t, int axis)
{
	return {t.m_rotation[axis][0], t.m_rotation[axis][1], t.m_rotation[axis][2]};
}

// The rows as given, when none degenerated to zero.
bool SetOrientRows(MOR::Transform& t, const Pointf& x, const Pointf& y, const Pointf& z)
{
	// Checked before the first write, so a refused basis leaves t as it was.
	if (MOR::Len2(x) == 0 || MOR::Len2(y) == 0 || MOR::Len2(z) == 0)
		return false;
	const Pointf rows[3] = {x, y, z};
	for (int axis = 0; axis < 3; ++axis) {
		t.m_rotation[axis][0] = rows[axis].x;
		t.m_rotation[axis][1] = rows[axis].y;
		t.m_rotation[axis][2] = rows[axis].z;
	}
	return true;
}

// The walkable-surface normal under the object: at its position, or for the
// large modes averaged over its footprint.
Pointf OrientTerrainNormal(const MOR::Transform& t, const VEX::GameObject* object, bool large)
{
	IRenderWorld& world = RenderWorld();
	const MOR::Point at{OrientUnits(t.m_translation.x), OrientUnits(t.m_translation.y), OrientUnits(t.m_translation.z)};
	// The diameter is cut into 1200-unit cells, rounded up: radius 1500 gives (3000 + 1199) / 1200
	// = 3 cells and 4 x 4 samples. Radius 0 gives no cells and falls back to the single sample at
	// the position.
	const int32_t cells = large ? std::min((2 * std::max(object->m_radius, 0) + 1199) / 1200, kOrientMaxTerrainSamples) : 0;
	if (cells == 0)
		return MOR::Normalize3f(world.GetWalkableNormal(at));
	const MOR::Point size = world.GetMapSize();
	auto clamp = [](int64_t v, int32_t extent) { return int32_t(std::clamp<int64_t>(v, 0, std::max(extent - 1, 0))); };
	Pointf sum;
	for (int32_t i = 0; i <= cells; ++i)
		for (int32_t j = 0; j <= cells; ++j) {
			// The grid is centred on the object: 3 cells give offsets -1800, -600, 600 and 1800.
			// The sums are 64-bit so that they cannot overflow before the clamp, and samples past
			// the map's edge move onto the edge.
			const int64_t x = int64_t(at.x) - 600 * cells + 1200 * i;
			const int64_t y = int64_t(at.y) - 600 * cells + 1200 * j;
			sum = sum + world.GetWalkableNormal({clamp(x, size.x), clamp(y, size.y), MOR::nInvalidZ});
		}
	return MOR::Normalize3f(sum);
}

// The first hit of the segment from the camera to the cursor that counts,
// or the cursor itself.
Pointf OrientCursorPoint(const TCamera* camera)
{
	IRenderWorld& world = RenderWorld();
	MOR::Point cursor = world.GetGamepadCursor();
	const Pointf g{cursor.x * 0.001f, cursor.y * 0.001f, (cursor.z + kOrientCursorRaise) * 0.001f};
	if (!camera)
		return g;
	const Pointf from = camera->m_transform.m_translation;
	std::vector<IRenderWorld::SegmentHit> hits;
	if (!world.CollideSegment(from, g, kOrientCursorQueryFlags, kOrientCursorQueryMask, hits))
		return g;
	static const MOR::StrID ignored[] = {MOR::StrID("CursorPosIgnoreObject")};
	static const MOR::StrID terrain[] = {MOR::StrID("TerrainCollision")};
	// Hits are taken in the order CollideSegment lists them, and the first one that counts ends
	// the search. A hit without an object counts at once.
	for (const IRenderWorld::SegmentHit& hit : hits) {
		if (const VEX::GameObject* object = hit.object) {
			const uint32_t needed = VEX::efVisible | VEX::efCollision;
			if ((object->m_enumFlags & needed) != needed || (object->m_gameFlags & VEX::gofSolidShadow))
				continue;
			if (object->IsKindOfAny(ignored))
				continue;
			if (object->IsKindOfAny(terrain))
				return g;
		}
		return from + (g - from) * hit.t;
	}
	return g;
}

} // namespace

void ApplySpecialOrientation(RenderObj& renderObj, VEX::GameObject* object, uint32_t modeWord)
{
	const int32_t mode = int32_t(modeWord & 0xFF);
	// Cast before the shift, so the upper 24 bits keep their sign: 0xFFFF3807 is mode 7 with
	// parameter -200, which lowers the object by 0.2 m.
	const int32_t parameter = int32_t(modeWord) >> 8;
	MOR::Transform& t = renderObj.m_transform;
	const TCamera* camera = RenderWorld().GetFrameCamera();
	const uint64_t flags = LoadOwnerFlags(object);

	switch (mode) {
	case soTerrain:
	case soTerrainLarge:
		if (flags & VEX::gofOnTerrain) {
			const Pointf z = OrientTerrainNormal(t, object, mode == soTerrainLarge);
			// y is square to the normal and the old x axis, and Cross(y, z) is then the old x laid
			// into the slope, so the object keeps its heading.
			const Pointf y = MOR::Normalize3f(MOR::Cross(z, OrientRow(t, 0)));
			SetOrientRows(t, MOR::Cross(y, z), y, z);
		}
		break;
	case soTerrainPitch:
	case soTerrainPitchLarge:
		if (flags & VEX::gofOnTerrain) {
			const Pointf n = OrientTerrainNormal(t, object, mode == soTerrainPitchLarge);
			// The object's own y axis is kept, so it tilts only about that axis; z becomes the
			// part of the normal square to y.
			const Pointf y = OrientRow(t, 1);
			const Pointf x = MOR::Normalize3f(MOR::Cross(y, n));
			SetOrientRows(t, x, y, MOR::Normalize3f(MOR::Cross(x, y)));
		}
		break;
	case soFacing:
		if (camera) {
			// The view direction is used, not the line to the camera, so the rows do not depend on
			// where the object stands.
			const Pointf forward = OrientRow(camera->m_transform, 2);
			const Pointf x = -forward;
			const Pointf y = MOR::Normalize3f(MOR::Cross(kOrientUp, x));
			if (SetOrientRows(t, x, y, MOR::Normalize3f(MOR::Cross(x, y))) && parameter != 0)
				t.m_translation = t.m_translation + forward * (float(parameter) * 0.001f);
		}
		break;
	case soFacingY:
		if (camera) {
			const Pointf d = camera->m_transform.m_translation - t.m_translation;
			const Pointf x = OrientRow(t, 0);
			const Pointf z = MOR::Normalize3f(MOR::Cross(x, d));
			SetOrientRows(t, x, MOR::Normalize3f(MOR::Cross(x, z)), z);
		}
		break;
	case soFacingVertical:
		if (camera) {
			Pointf d = camera->m_transform.m_translation - t.m_translation;
			// Within 0.1 m of the camera horizontally, the line to it is too short or too near
			// vertical to give a steady heading, so the reversed view direction replaces it.
			if (d.x * d.x + d.y * d.y < 0.01f)
				d = -OrientRow(camera->m_transform, 2);
			const Pointf s = MOR::Normalize3f(MOR::Cross(kOrientUp, MOR::Normalize3f(d)));
			// Crossing s with up drops the height part of d, so the object stays upright and turns
			// only around the vertical.
			SetOrientRows(t, MOR::Normalize3f(MOR::Cross(s, kOrientUp)), s, kOrientUp);
		}
		break;
	case soVelocity: {
		MOR::Point v = object->GetVelocityVector(object->GetObjectTime(), false);
		if (v.z == MOR::nInvalidZ)
			v.z = 0;
		if (v.x == 0 && v.y == 0 && v.z == 0)
			break;
		const Pointf x = MOR::Normalize3f(MOR::ToPointf(v));
		const Pointf y = MOR::Normalize3f(MOR::Cross(kOrientUp, x));
		SetOrientRows(t, x, y, MOR::Normalize3f(MOR::Cross(x, y)));
		break;
	}
	case soZOffset:
		// Added to the translation the placement left, so a second call on the same transform
		// would move the object again.
		t.m_translation.z += float(parameter) * 0.001f;
		break;
	case soUseCameraTransform:
		if (camera) {
			const MOR::Matrix4 c = camera->m_transform.ToMatrix(false);
			const MOR::Matrix4 o = t.ToMatrix(false);
			float difference = 0;
			for (int i = 0; i < 4; ++i)
				for (int j = 0; j < 4; ++j)
					difference += std::fabs(c.m[i][j] - o.m[i][j]);
			// Below the tolerance neither the transform nor the dirty flag is touched, so an
			// object that already agrees with the camera is not marked again.
			if (difference >= kOrientCameraTolerance) {
				DecomposePlacement(c, t);
				OrHierarchyFlags(object, uint32_t(VEX::gofDirtyTransform));
			}
		}
		break;
	case soGamepadCursor:
		t.m_translation = OrientCursorPoint(camera);
		break;
	default:
		break;
	}
}

} // namespace BT

#include "VEX/collision/geObstacleCollision.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crCone.h"
#include "MOR/math/crGeometry.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPlacement.h"

namespace VEX {

LuaBool CameraRepulse("const.CameraRepulse", true);

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;
using MOR::Pointf;

// --- Object boxes and frames ---------------------------------------------------------------

namespace {

constexpr int32_t kInvalidCoord = INT32_MIN;

int64_t Sq(int64_t v) { return v * v; }

// The box in the object's frame: mirrored in y, then scaled; an unbounded
// z stays so.
Box FrameBox(Box box, const ObjectPlacement& p)
{
	if (p.mirrored) {
		const int32_t minY = -box.max.y, maxY = -box.min.y;
		box.min.y = minY;
		box.max.y = maxY;
	}
	auto scale = [&](int32_t& v, bool z) {
		if (!(z && v == nInvalidZ))
			v = int32_t(int64_t(v) * p.scale / 100);
	};
	scale(box.min.x, false), scale(box.min.y, false), scale(box.min.z, true);
	scale(box.max.x, false), scale(box.max.y, false), scale(box.max.z, true);
	return box;
}

// Grown by g on both sides (z when both are bounded).
void GrowBox(Box& box, const Point& g)
{
	box.min.x -= g.x, box.max.x += g.x, box.min.y -= g.y, box.max.y += g.y;
	if (box.HasZ() && g.IsValidZ())
		box.min.z -= g.z, box.max.z += g.z;
}

// The mesh box of the state: the mesh's box grown by its box colliders, or
// the state's own box when the mesh has neither surfaces nor colliders; a
// zero box without the state.
Box MeshBox(const Entity& entity, int32_t state)
{
	const Entity::State* record = entity.GetState(state, true);
	if (!record)
		return Box{};
	const Entity::Mesh* mesh = entity.GetStateMesh(state);
	Box box = mesh ? mesh->m_box : Box{};
	bool grown = false;
	if (mesh && mesh->HasBoxCollider()) {
		entity.ExtendBoxByColliders(box);
		grown = true;
	}
	if (!mesh || (!mesh->m_surfaceTypes && !grown))
		box = record->m_box;
	return box;
}

// The box of every surface type, empty when the state has none.
Box SurfacesBox(const Entity& entity, int32_t state)
{
	Box box;
	entity.CalcSurfacesBox(state, box, -1);
	return box;
}

bool IsEmptyBox(const Box& box)
{
	return box.min.x >= box.max.x || box.min.y >= box.max.y || (box.HasZ() && box.min.z >= box.max.z);
}

int32_t RoundHalfAway(float v) { return int32_t(std::lround(v)); }

Pointf ToF(const Point& p) { return {float(p.x), float(p.y), float(p.z)}; }

float TriangleDist2(const Pointf& x, const Pointf& a, const Pointf& b, const Pointf& c, Pointf* closest = nullptr)
{
	const Pointf e0 = (b - a), e1 = (c - a);
	return MOR::TrianglePointDist2(x, a, b, c, Dot(e0, e0), Dot(e0, e1), Dot(e1, e1), closest);
}

// The object's placement with pos replaced by a predicted position.
ObjectPlacement PlacementAt(GameObject* object, const Point* predicted)
{
	ObjectPlacement p = ObjectPlacement::Of(object, false);
	if (predicted)
		p.pos = *predicted;
	return p;
}

} // namespace

// --- Spheroid against one object -------------------------------------------------------------

bool CollideSpheroidWithObjectBox(GameObject* object, int32_t state, const Point* predicted, const Point& centre,
								  int32_t a, int32_t b, const Point* velocity)
{
	if (centre.x == kInvalidCoord || centre.y == kInvalidCoord || centre.z == kInvalidCoord)
		return false;
	const Entity* entity = object->GetEntity();
	if (!entity)
		return false;
	const ObjectPlacement seen = ObjectPlacement::Of(object, false);
	Point sphere;
	int32_t radius;
	object->GetBSphere(state, sphere, radius);
	int64_t R = radius;
	if (predicted) {
		sphere.x += predicted->x - seen.pos.x, sphere.y += predicted->y - seen.pos.y;
		if (sphere.IsValidZ() && predicted->IsValidZ() && seen.pos.IsValidZ())
			sphere.z += predicted->z - seen.pos.z;
	}
	if (velocity)
		R += int64_t(velocity->Len());
	{
		using U = unsigned __int128;
		const int64_t dx = int64_t(centre.x) - sphere.x, dy = int64_t(centre.y) - sphere.y,
					  dz = int64_t(centre.z) - sphere.z;
		const U d2 = U(Sq(dx)) + U(Sq(dy));
		if (U(Sq(a + R)) <= d2 || U(Sq(b + R)) <= U(Sq(dz)) || U(std::max(Sq(a + R), Sq(b + R))) <= d2 + U(Sq(dz)))
			return false;
	}
	ObjectPlacement p = seen;
	if (predicted)
		p.pos = *predicted;
	if (p.pos == ptInvalidPos)
		return false;
	Box box = FrameBox(MeshBox(*entity, state), p);
	if (velocity)
		GrowBox(box, *velocity);
	const int32_t ha = a - a / 2, hb = b - b / 2;
	const bool hasZ = box.HasZ() && centre.IsValidZ() && p.pos.IsValidZ();
	auto within = [](float v, int32_t lo, int32_t hi, int32_t grow) {
		return v >= float(int64_t(lo) - grow) && v < float(int64_t(hi) + grow);
	};
	const Pointf L = p.ToFrame(centre, p.pos);
	if (p.axis.x == 0 && p.axis.y == 0) {
		const Point r{RoundHalfAway(L.x), RoundHalfAway(L.y), RoundHalfAway(L.z)};
		return within(float(r.x), box.min.x, box.max.x, ha) && within(float(r.y), box.min.y, box.max.y, ha) &&
			(!hasZ || within(float(r.z), box.min.z, box.max.z, hb));
	}
	const int32_t hmax = std::max(ha, hb), hmin = std::min(ha, hb);
	if (!within(L.x, box.min.x, box.max.x, hmax) || !within(L.y, box.min.y, box.max.y, hmax) ||
		(hasZ && !within(L.z, box.min.z, box.max.z, hmax)))
		return false;
	if (within(L.x, box.min.x, box.max.x, hmin) && within(L.y, box.min.y, box.max.y, hmin) &&
		(!hasZ || within(L.z, box.min.z, box.max.z, hmin)))
		return true;
	if (hb > ha) {
		// The spheroid's two end spheres on one outer side of a face: apart.
		const Point up{centre.x, centre.y, centre.z + (hb - ha)}, down{centre.x, centre.y, centre.z - (hb - ha)};
		const Pointf u = p.ToFrame(up, p.pos), d = p.ToFrame(down, p.pos);
		const float lo[3] = {float(box.min.x - hmin), float(box.min.y - hmin), float(box.min.z - hmin)};
		const float hi[3] = {float(box.max.x + hmin), float(box.max.y + hmin), float(box.max.z + hmin)};
		const float uv[3] = {u.x, u.y, u.z}, dv[3] = {d.x, d.y, d.z};
		for (int axis = 0; axis < (hasZ ? 3 : 2); ++axis)
			if ((uv[axis] < lo[axis] && dv[axis] < lo[axis]) || (uv[axis] >= hi[axis] && dv[axis] >= hi[axis]))
				return false;
	}
	if (!hasZ || b <= 0)
		return false;
	// Exact: with z scaled by a / b the spheroid is a sphere of radius a; the
	// faces the centre lies beyond are measured.
	const float k = float(a) / float(b);
	auto world = [&](int32_t x, int32_t y, int32_t z) {
		Pointf v{float(x), float(y), float(z)};
		MOR::RotateAxisSinCosArrayF(&v, 1, p.axis, p.sine, p.cosine);
		v.z *= k;
		return v;
	};
	const int32_t c[2][3] = {{box.min.x, box.min.y, box.min.z}, {box.max.x, box.max.y, box.max.z}};
	const Pointf s{float(int64_t(centre.x) - p.pos.x), float(int64_t(centre.y) - p.pos.y),
		float(int64_t(centre.z) - p.pos.z) * k};
	const float local[3] = {L.x, L.y, L.z};
	const float a2 = float(a) * float(a);
	for (int axis = 0; axis < 3; ++axis)
		for (int side = 0; side < 2; ++side) {
			const bool beyond = side ? local[axis] > float(c[1][axis]) : local[axis] < float(c[0][axis]);
			if (!beyond)
				continue;
			// The face's four corners: the other two axes over min and max.
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			Pointf q[4];
			for (int i = 0; i < 4; ++i) {
				int32_t at[3];
				at[axis] = c[side][axis];
				at[u] = c[i & 1][u];
				at[v] = c[i >> 1][v];
				q[i] = world(at[0], at[1], at[2]);
			}
			if (TriangleDist2(s, q[0], q[1], q[3]) < a2 || TriangleDist2(s, q[0], q[3], q[2]) < a2)
				return true;
		}
	return false;
}

EEnumerationStatus CollideSpheroidWithObject(GameObject* object, const Point& centre, int32_t a, int32_t b,
											 const Point& direction, int32_t surfaceType, int32_t& count,
											 Pointf* normalSum, Pointf* facingSum)
{
	const int32_t state = int32_t(object->GetState());
	if (!(object->m_gameFlags & gofIsBoneAttach) &&
		!CollideSpheroidWithObjectBox(object, state, nullptr, centre, a, b, nullptr))
		return esContinue;
	const Entity* entity = object->GetEntity();
	if (!entity)
		return esContinue;
	const float k = b != 0 ? float(a) / float(b) : 1.0f;
	const float a2 = float(a) * float(a);
	const Pointf c = ToF(centre), cs{c.x, c.y, c.z * k};
	const bool sums = normalSum || facingSum;
	const bool directed = direction.x != 0 || direction.y != 0;
	const Pointf dir = ToF(direction);
	bool hit = false, behind = true;
	int triangles = 0;
	object->EnumSurfaces(
		surfaceType,
		[&](const Point& A, const Point& B, const Point& C, uint32_t) {
			++triangles;
			const Pointf fa = ToF(A), fb = ToF(B), fc = ToF(C);
			const Pointf n = Cross((fb - fa), (fc - fa));
			const float s = Dot(n, (c - fa));
			behind = behind && s <= 0;
			const Pointf sa{fa.x, fa.y, fa.z * k}, sb{fb.x, fb.y, fb.z * k}, sc{fc.x, fc.y, fc.z * k};
			if (TriangleDist2(cs, sa, sb, sc) < a2) {
				hit = true;
				if (normalSum)
					*normalSum = {normalSum->x + n.x, normalSum->y + n.y, normalSum->z + n.z};
				if (facingSum && directed && (s > 0 || Dot(dir, n) < 0))
					*facingSum = {facingSum->x + n.x, facingSum->y + n.y, facingSum->z + n.z};
				return sums;
			}
			return true;
		},
		false);
	if (hit) {
		++count;
	} else if (behind && triangles >= 2) {
		// Behind every triangle of a closed surface: inside it, when there is
		// room for the sphere.
		Box box = SurfacesBox(*entity, state);
		ObjectPlacement unmirrored = ObjectPlacement::Of(object, false);
		unmirrored.mirrored = false;
		box = FrameBox(box, unmirrored);
		if (int64_t(box.max.x) - a >= int64_t(box.min.x) + a && int64_t(box.max.y) - a >= int64_t(box.min.y) + a &&
			(!box.HasZ() || int64_t(box.max.z) - a >= int64_t(box.min.z) + a))
			++count;
	}
	return esContinue;
}

int32_t DistanceToObjectBox(GameObject* object, const Point* predicted, const Point& point, const Point* velocity)
{
	constexpr int32_t kFar = 0x7FFFFFFF;
	const Entity* entity = object->GetEntity();
	ObjectPlacement p = PlacementAt(object, predicted);
	if (p.pos == ptInvalidPos || !entity)
		return kFar;
	p.angle = object->GetAngle();
	MOR::SinCosF(MOR::NormalizeAngle(p.angle), p.sine, p.cosine);
	const int32_t state = int32_t(object->GetState());
	Box box = SurfacesBox(*entity, state);
	if (IsEmptyBox(box))
		if (const Entity::State* record = entity->GetState(state, true))
			box = record->m_box;
	box = FrameBox(box, p);
	if (velocity)
		GrowBox(box, *velocity);
	const Pointf L = p.ToFrame(point, p.pos);
	auto gap = [](float v, int32_t lo, int32_t hi) -> double {
		const double x = std::round(double(v));
		if (x < lo)
			return double(lo) - x;
		if (x > double(hi) - 1)
			return x - (double(hi) - 1);
		return 0;
	};
	double d[3] = {gap(L.x, box.min.x, box.max.x), gap(L.y, box.min.y, box.max.y), 0};
	if (point.IsValidZ() && p.pos.IsValidZ() && box.HasZ())
		d[2] = gap(L.z, box.min.z, box.max.z);
	uint64_t sum = 0;
	for (double v : d) {
		if (v > double(0x7FFFFFFF))
			return kFar;
		sum += uint64_t(int64_t(v) * int64_t(v));
	}
	const uint64_t root = MOR::ISqrt64(sum);
	return root < uint64_t(kFar) ? int32_t(root) : kFar;
}

int32_t CountSpheroidCollisions(const Point& centre, int32_t a, int32_t b, const Point& direction)
{
	int32_t count = 0;
	if (!MapGridExists())
		return 0;
	const int64_t reach = int64_t(std::max(a, b)) + kObstacleSearchMargin;
	const uint32_t required = efAlive | efCollision | efVisible;
	auto test = [&](GameObject* object) {
		return CollideSpheroidWithObject(object, centre, a, b, direction, 0, count);
	};
	if (reach > 0) {
		MapEnumCircle({centre, int32_t(std::min<int64_t>(reach, INT32_MAX))}, test, required, 0);
	} else if (MapCell* cell = MapGetCell(centre); cell && (cell->m_flags & required) == required) {
		cell->Enum(test, required, 0);
	}
	return count;
}

bool NearestCollisionToPoint(const Point& p, int32_t radius, Point& nearest, Point& normal)
{
	if (!MapGridExists())
		return false;
	float best2 = float(radius) * float(radius);
	bool found = false;
	Pointf bestPoint, bestNormal;
	const Pointf pf = ToF(p);
	auto test = [&](GameObject* object) {
		if (!(object->m_gameFlags & gofIsBoneAttach)) {
			const Entity* entity = object->GetEntity();
			const int32_t state = int32_t(object->GetState());
			Point centre;
			int32_t sphereRadius;
			object->GetBSphere(state, centre, sphereRadius);
			const int64_t dx = int64_t(centre.x) - p.x, dy = int64_t(centre.y) - p.y;
			if (sphereRadius <= 0 || !entity ||
				int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy))) >= int64_t(radius) + sphereRadius)
				return esContinue;
			Box box = SurfacesBox(*entity, state);
			if (IsEmptyBox(box))
				return esContinue;
			const ObjectPlacement placement = ObjectPlacement::Of(object, false);
			box = FrameBox(box, placement);
			const Pointf L = placement.ToFrame(p, placement.pos);
			auto within = [&](float v, int32_t lo, int32_t hi) {
				return v >= float(int64_t(lo) - radius) && v < float(int64_t(hi) + radius);
			};
			if (!within(L.x, box.min.x, box.max.x) || !within(L.y, box.min.y, box.max.y) ||
				(box.HasZ() && p.IsValidZ() && placement.pos.IsValidZ() && !within(L.z, box.min.z, box.max.z)))
				return esContinue;
		}
		object->EnumSurfaces(
			0,
			[&](const Point& a, const Point& b, const Point& c, uint32_t) {
				const Pointf fa = ToF(a), fb = ToF(b), fc = ToF(c);
				Pointf closest;
				const float d2 = TriangleDist2(pf, fa, fb, fc, &closest);
				if (d2 < best2) {
					best2 = d2;
					found = true;
					bestPoint = closest;
					bestNormal = Cross((fb - fa), (fc - fa));
					if (Dot((pf - closest), bestNormal) < 0)
						bestNormal = {-bestNormal.x, -bestNormal.y, -bestNormal.z};
				}
				return true;
			},
			false);
		return esContinue;
	};
	const int64_t reach = int64_t(radius) + kObstacleSearchMargin;
	const uint32_t required = efAlive | efVisible, wanted = efCollision | efWalkable;
	if (reach > 0)
		MapEnumCircle({p, int32_t(std::min<int64_t>(reach, INT32_MAX))}, test, required, wanted);
	else if (MapCell* cell = MapGetCell(p); cell && (cell->m_flags & required) == required)
		cell->Enum(test, required, wanted);
	if (!found)
		return false;
	const float len = std::sqrt(Dot(bestNormal, bestNormal));
	const float scale = (len > 0 ? 1 / len : 1.0f) * 4096;
	nearest = {int32_t(bestPoint.x), int32_t(bestPoint.y), int32_t(bestPoint.z)};
	normal = {int32_t(bestNormal.x * scale), int32_t(bestNormal.y * scale), int32_t(bestNormal.z * scale)};
	return true;
}

Point WalkPassField(const Point& pos, const Point& delta)
{
	const bool validZ = pos.IsValidZ() && delta.IsValidZ();
	const Point dest{pos.x + delta.x, pos.y + delta.y, validZ ? pos.z + delta.z : nInvalidZ};
	PassPoint from, to;
	WorldToPassVoxel(from, pos);
	WorldToPassVoxel(to, dest);
	if (from == to)
		return dest;
	const PassLayer* layer = g_PathContext.empty() ? nullptr : &g_PathContext[0];
	auto free = [&](const PassPoint& v) {
		if (!layer || v.level > Terrain::kPassLevels - 1)
			return false;
		const PassGrid* grid = layer->GetPassGrid(v.level);
		return grid && layer->IsPassable(*grid, v);
	};
	const int64_t dx = delta.x, dy = delta.y;
	const int64_t len = int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy)));
	const int64_t major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
	const int64_t h = major ? Terrain::kCellSize * minor / major : 0;
	const int64_t step = int64_t(MOR::ISqrt64(uint64_t(Terrain::kCellSize * Terrain::kCellSize + h * h)));
	auto sample = [&](int64_t s) {
		return Point{int32_t(pos.x + dx * s / len), int32_t(pos.y + dy * s / len),
			validZ ? int32_t(pos.z + int64_t(delta.z) * s / len) : pos.z};
	};
	PassPoint previous = from;
	for (int64_t s = step; s <= len; s += step) {
		PassPoint v;
		WorldToPassVoxel(v, sample(s));
		bool blocked = !free(v);
		if (!blocked && v.x != previous.x && v.y != previous.y) {
			// A diagonal step passes between its two side voxels only when
			// one of them is free.
			const PassPoint sideX{previous.x, v.y, v.level}, sideY{v.x, previous.y, v.level};
			blocked = !free(sideX) && !free(sideY);
		}
		if (blocked)
			return sample(s - step);
		previous = v;
	}
	return free(to) ? dest : pos;
}

// --- Segments against the terrain and the objects ------------------------------------------

namespace {

struct SegmentRun {
	Point* points;
	int32_t& n;
	int32_t radius;
	int32_t mode;
	int32_t count = 0;
	Point* hits;
	GameObject** objects;
	uint64_t skipFlags;
	bool stop = false;

	// Segment k's slot, or slot 0 in the modes with one.
	Point* Slot(int32_t k) const
	{
		if (!hits)
			return nullptr;
		return mode == smAny || mode == smPassing || mode == smNearestAny ? hits : hits + k;
	}
	// Takes segment at i out: the last one moves into its place.
	void Remove(int32_t i)
	{
		points[i] = points[n - 2];
		points[i + 1] = points[n - 1];
		n -= 2;
	}
};

// The triangles of one object's surface type in world points.
struct TriangleSet {
	std::vector<Point> corners; // three per triangle
	void Collect(GameObject* object, int32_t type)
	{
		corners.clear();
		object->EnumSurfaces(
			type,
			[&](const Point& a, const Point& b, const Point& c, uint32_t) {
				corners.insert(corners.end(), {a, b, c});
				return true;
			},
			false);
	}
};

// Where the thin segment s-e crosses the triangle (boundary included).
bool CrossTriangle(const Point& s, const Point& e, const Point& a, const Point& b, const Point& c, Point& at)
{
	const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
	const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
	double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
	const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
	if (len == 0)
		return false;
	nx /= len, ny /= len, nz /= len;
	const double ds = nx * (double(s.x) - a.x) + ny * (double(s.y) - a.y) + nz * (double(s.z) - a.z);
	const double de = nx * (double(e.x) - a.x) + ny * (double(e.y) - a.y) + nz * (double(e.z) - a.z);
	if (ds == de)
		return false;
	const double t = ds / (ds - de);
	if (!(t >= 0 && t <= 1))
		return false;
	const Pointf p{float(s.x + t * (double(e.x) - s.x)), float(s.y + t * (double(e.y) - s.y)),
		float(s.z + t * (double(e.z) - s.z))};
	if (!MOR::IsInsideTriangle(p, ToF(a), ToF(b), ToF(c)))
		return false;
	at = {int32_t(p.x), int32_t(p.y), int32_t(p.z)};
	return true;
}

// The segment's parameter range inside the box (slabs), in the object's
// frame; false when it misses.
bool SegmentMeetsBox(const Pointf& s, const Pointf& e, const Box& box, bool useZ)
{
	float lo = 0, hi = 1;
	const float sv[3] = {s.x, s.y, s.z}, ev[3] = {e.x, e.y, e.z};
	const float mn[3] = {float(box.min.x), float(box.min.y), float(box.min.z)};
	const float mx[3] = {float(box.max.x), float(box.max.y), float(box.max.z)};
	for (int axis = 0; axis < (useZ ? 3 : 2); ++axis) {
		const float d = ev[axis] - sv[axis];
		if (d == 0) {
			if (sv[axis] < mn[axis] || sv[axis] > mx[axis])
				return false;
			continue;
		}
		float t0 = (mn[axis] - sv[axis]) / d, t1 = (mx[axis] - sv[axis]) / d;
		if (t0 > t1)
			std::swap(t0, t1);
		lo = std::max(lo, t0), hi = std::min(hi, t1);
		if (lo > hi)
			return false;
	}
	return true;
}

void TestObject(SegmentRun& run, GameObject* object, TriangleSet (&sets)[2])
{
	if (object->m_gameFlags & run.skipFlags)
		return;
	const Entity* entity = object->GetEntity();
	if (!entity)
		return;
	const ObjectPlacement p = ObjectPlacement::Of(object, false);
	if (p.pos == ptInvalidPos)
		return;
	const int32_t state = int32_t(object->GetState());
	Box box = SurfacesBox(*entity, state);
	if (IsEmptyBox(box))
		return;
	box = FrameBox(box, p);
	GrowBox(box, {run.radius, run.radius, run.radius});
	Point sphere;
	int32_t sphereRadius;
	object->GetBSphere(state, sphere, sphereRadius);
	const float reach = float(sphereRadius) + float(run.radius);
	const Pointf sphereF = ToF(sphere);
	const bool walkable = object->m_enumFlags & efWalkable;
	const bool colliding = (object->m_enumFlags & efCollision) || run.mode == smCamera;
	bool collected = false;

	for (int32_t i = 0; i + 1 < run.n && !run.stop;) {
		const Point s = run.points[i], e = run.points[i + 1];
		const int32_t k = i / 2;
		Point* slot = run.Slot(k);
		if ((run.mode == smFirst && slot && !(*slot == ptInvalidPos)) || !s.IsValidZ() || !e.IsValidZ() ||
			sphereF.DistToSegment2(ToF(s), ToF(e)) > reach * reach ||
			!SegmentMeetsBox(p.ToFrame(s, p.pos), p.ToFrame(e, p.pos), box, box.HasZ() && p.pos.IsValidZ())) {
			i += 2;
			continue;
		}
		if (!collected) {
			sets[0].Collect(object, 0);
			sets[1].Collect(object, 2);
			collected = true;
		}
		Point side, up, forward;
		int32_t length = 0;
		if (run.radius > 0)
			length = MOR::MakeAxisFrame(s, e, side, up, forward);
		bool finished = false, removed = false;
		auto onHit = [&](const Point& at) {
			++run.count;
			switch (run.mode) {
			case smAny:
				if (slot)
					*slot = at;
				run.stop = finished = true;
				break;
			case smPassing:
				run.Remove(i);
				removed = finished = true;
				if (run.n == 0)
					run.stop = true;
				break;
			default:
				if (run.radius > 0 || !slot)
					break;
				if (run.mode == smFirst) {
					*slot = at;
					finished = true;
				} else if (*slot == ptInvalidPos || at.Dist2(s) < slot->Dist2(s)) {
					*slot = at;
					if (run.mode == smNearestObj && run.objects)
						run.objects[k] = object;
				}
			}
		};
		auto test = [&](const Point& a, const Point& b, const Point& c) {
			if (run.radius > 0)
				return MOR::IntersectTriangleAxisVolume(a, b, c, s, length, side, up, forward, run.radius) ? s
																												: ptInvalidPos;
			Point at;
			return CrossTriangle(s, e, a, b, c, at) ? at : ptInvalidPos;
		};
		auto walk = [&](const std::vector<Point>& corners, bool prisms) {
			for (size_t t = 0; t + 2 < corners.size() && !finished; t += 3) {
				const Point &a = corners[t], &b = corners[t + 1], &c = corners[t + 2];
				Point at = test(a, b, c);
				if (prisms && at == ptInvalidPos) {
					// The walkable triangle as a solid reaching down under it.
					const auto down = [](const Point& v) { return Point{v.x, v.y, v.z - kObstacleSearchMargin}; };
					const Point a2 = down(a), b2 = down(b), c2 = down(c);
					const Point sides[6][3] = {{a, b, a2}, {b, b2, a2}, {a, c, a2}, {c, c2, a2}, {b, c, b2}, {c, c2, b2}};
					for (const auto& tri : sides)
						if (!((at = test(tri[0], tri[1], tri[2])) == ptInvalidPos))
							break;
				}
				if (!(at == ptInvalidPos))
					onHit(at);
			}
		};
		if (walkable)
			walk(sets[1].corners, true);
		if (!finished && colliding)
			walk(sets[0].corners, false);
		if (!finished && !walkable)
			walk(sets[1].corners, false);
		if (!removed)
			i += 2;
	}
}

} // namespace

bool CollideSegmentsTerrainAndObjects(Point* points, int32_t& n, int32_t radius, int32_t mode, int32_t& count,
									  Point* hits, GameObject** objects, uint64_t skipFlags)
{
	count = 0;
	n &= ~1;
	SegmentRun run{points, n, std::max(radius, 0), mode, 0, hits, mode == smNearestObj ? objects : nullptr, skipFlags};
	if (hits)
		std::fill_n(hits, mode == smAny || mode == smPassing ? 1 : std::max(n / 2, 1), ptInvalidPos);
	if (run.objects)
		std::fill_n(run.objects, n / 2, nullptr);

	bool terrainHit = false;
	if (const Terrain* terrain = GetTerrain()) {
		for (int32_t i = 0; i + 1 < n;) {
			const Point s = points[i], e = points[i + 1];
			const Point d{e.x - s.x, e.y - s.y, s.IsValidZ() && e.IsValidZ() ? e.z - s.z : nInvalidZ};
			Point at;
			if (!terrain->TraceSegment(s, d, at, mode == smCamera ? 1 : 25)) {
				i += 2;
				continue;
			}
			if (mode == smAny) {
				if (hits)
					hits[0] = at;
				return true;
			}
			if (mode == smPassing) {
				run.Remove(i);
				if (n == 0)
					return false;
				continue;
			}
			if (Point* slot = run.Slot(i / 2))
				*slot = at;
			terrainHit = true;
			i += 2;
		}
	}
	if (mode == smCamera && !CameraRepulse.m_value)
		return terrainHit;

	Box box{{INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MIN}};
	bool boundedZ = true;
	for (int32_t i = 0; i < n; ++i) {
		box.min.x = std::min(box.min.x, points[i].x), box.max.x = std::max(box.max.x, points[i].x);
		box.min.y = std::min(box.min.y, points[i].y), box.max.y = std::max(box.max.y, points[i].y);
		boundedZ = boundedZ && points[i].IsValidZ();
		box.min.z = std::min(box.min.z, points[i].z), box.max.z = std::max(box.max.z, points[i].z);
	}
	const int32_t grow = int32_t(std::min<int64_t>(int64_t(run.radius) + kObstacleSearchMargin, INT32_MAX / 4));
	auto widen = [](int32_t v, int64_t by) { return int32_t(std::clamp<int64_t>(v + by, INT32_MIN + 1, INT32_MAX - 1)); };
	box.min.x = widen(box.min.x, -grow), box.min.y = widen(box.min.y, -grow);
	box.max.x = widen(box.max.x, grow + 1), box.max.y = widen(box.max.y, grow + 1);
	if (boundedZ)
		box.min.z = widen(box.min.z, -grow), box.max.z = widen(box.max.z, grow + 1);
	else
		box.min.z = box.max.z = nInvalidZ;
	if (mode == smNearestAny && hits) {
		hits[0] = ptInvalidPos;
		if (n > 2)
			hits[1] = ptInvalidPos;
	}

	uint32_t required = efAlive;
	if (CameraRepulse.m_value)
		required |= efVisible | (mode == smCamera ? efCameraRepulse : 0);
	const uint32_t wanted = mode == smCamera ? 0 : efCollision | efWalkable;
	if (n > 0 && MapGridExists()) {
		TriangleSet sets[2];
		MapEnumBox(
			box,
			[&](GameObject* object) {
				TestObject(run, object, sets);
				return run.stop ? esStop : esContinue;
			},
			required, wanted);
	}
	count = run.count;
	switch (mode) {
	case smPassing:
		return n > 0;
	case smNearestAny:
		return terrainHit;
	default:
		return count > 0 || terrainHit;
	}
}

} // namespace VEX

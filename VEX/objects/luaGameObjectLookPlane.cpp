// PlaneFromHeight: the plane that fits the terrain under an object's
// footprint by least squares, packed into one 64-bit integer that the clip
// plane of an object stores and the renderer reads back.
//
// The packed plane: bits 0-15 nx and 16-31 ny (the unit normal x 32767,
// truncated, signed), 32-61 d (the normal x 32767 dotted with a point of the
// plane, / 1000, truncated, signed 30 bits), 62 set when the normal's z is
// negative, 63 set when the plane is in the object's local frame.
#include <algorithm>
#include <cmath>
#include <vector>

#include "MOR/math/crGeometry.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPointf.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

namespace {

constexpr char kPlaneFromHeightName[] = "VEX::l_PlaneFromHeight";
constexpr char kPlaneNoOffset[] = "LuaReadValues(L, idx++, nOffset) == 1";
constexpr char kPlaneNoDelta[] = "LuaReadValues(L, idx++, nDelta) == 1";
constexpr char kPlaneOffMap[] = "pObj->IsOnMap()";
constexpr char kPlaneNoTerrain[] = "pTerrain";

enum : int32_t {
	pfhLocal = 0x1,
	pfhAbove = 0x2,
	pfhBelow = 0x4,
	pfhOffset = 0x8,
	pfhNegative = 0x10,
	pfhBox = 0x20,
	pfhTime = 0x40,
};

constexpr int32_t kSampleStep = Terrain::kCellSize;
// Samples nearer than this (squared) to the surfaces, or to the box outline,
// take part in the fit.
constexpr int64_t kNearDist2 = 180000;
constexpr int32_t kBandWidth = 424;
constexpr float kPlaneScale = 32767.0f;
constexpr int32_t kColliderFlagSurface = 2;
constexpr size_t kInlinePoints = 256;

// The object's frame at one time, for floats: world = R(mirror(scale(skew(local)))) + origin.
struct PlaneFrame {
	double origin[3];
	double axis[3];
	double cosA, sinA;
	double scale; // scale percent / 100
	bool mirrored;
	double skewX, skewY; // per mille / 1000

	static PlaneFrame Of(GameObject* object, int32_t time)
	{
		PlaneFrame f{};
		MOR::Point origin = object->GetVisualPos(time);
		if (!origin.IsValidZ())
			origin.z = ObjectRealm().GetTerrainHeight(origin);
		f.origin[0] = origin.x, f.origin[1] = origin.y, f.origin[2] = origin.z;
		const MOR::Point axis = object->GetVisualAxis(time);
		const double length = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
		f.axis[0] = length > 0 ? axis.x / length : 0;
		f.axis[1] = length > 0 ? axis.y / length : 0;
		f.axis[2] = length > 0 ? axis.z / length : 1;
		const double angle = object->GetVisualAngle(time) * (M_PI / 10800.0);
		f.cosA = std::cos(angle), f.sinA = std::sin(angle);
		f.scale = object->GetWorldScale(time) / 100.0;
		f.mirrored = object->GetWorldMirrored();
		if (const ComponentExtraTransform* extra = object->GetComponentExtraTransform())
			f.skewX = extra->m_skewX / 1000.0, f.skewY = extra->m_skewY / 1000.0;
		return f;
	}

	// Rodrigues' turn of v about the axis by the angle (sign: +1 or -1).
	void Turn(double v[3], double sign) const
	{
		const double s = sinA * sign;
		const double* k = axis;
		const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
		const double c[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
		for (int i = 0; i < 3; ++i)
			v[i] = v[i] * cosA + c[i] * s + k[i] * kv * (1 - cosA);
	}

	MOR::Pointf WorldToLocal(double x, double y, double z) const
	{
		double v[3] = {x - origin[0], y - origin[1], z - origin[2]};
		Turn(v, -1);
		if (mirrored)
			v[1] = -v[1];
		if (scale != 0)
			v[0] /= scale, v[1] /= scale, v[2] /= scale;
		v[2] -= v[0] * skewX + v[1] * skewY;
		return {float(v[0]), float(v[1]), float(v[2])};
	}

	// The local vector in the world without the move to the origin: a point
	// brought to the world less the visual position, without the float
	// rounding of the two large terms.
	MOR::Pointf LocalToWorldVector(const MOR::Pointf& p) const
	{
		double v[3] = {p.x, p.y, p.z};
		v[2] += v[0] * skewX + v[1] * skewY;
		v[0] *= scale, v[1] *= scale, v[2] *= scale;
		if (mirrored)
			v[1] = -v[1];
		Turn(v, 1);
		return {float(v[0]), float(v[1]), float(v[2])};
	}
	MOR::Pointf LocalToWorld(const MOR::Pointf& p) const
	{
		const MOR::Pointf v = LocalToWorldVector(p);
		return {float(v.x + origin[0]), float(v.y + origin[1]), float(v.z + origin[2])};
	}
};

// Squared distance from p to the box, z counted only where both are valid.
int64_t BoxDist2(const MOR::Point& p, const MOR::Box& box)
{
	auto axisDist = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; };
	const int64_t dx = axisDist(p.x, box.min.x, box.max.x), dy = axisDist(p.y, box.min.y, box.max.y);
	int64_t d2 = dx * dx + dy * dy;
	if (p.IsValidZ() && box.min.z != MOR::nInvalidZ && box.max.z != MOR::nInvalidZ) {
		const int64_t dz = axisDist(p.z, box.min.z, box.max.z);
		d2 += dz * dz;
	}
	return d2;
}

// A triangle of the collision surfaces with the terms the distance test
// keeps per triangle.
struct PlaneTriangle {
	MOR::Pointf a, b, c;
	float a00, a01, a11;
};

// A list of points that stays in place up to kInlinePoints.
class PlanePoints {
public:
	void Add(const MOR::Pointf& p)
	{
		if (m_count < kInlinePoints)
			m_inline[m_count] = p;
		else
			m_heap.push_back(p);
		++m_count;
	}
	template <class Fn>
	void ForEach(Fn&& fn) const
	{
		for (size_t i = 0; i < std::min(m_count, kInlinePoints); ++i)
			fn(m_inline[i]);
		for (const MOR::Pointf& p : m_heap)
			fn(p);
	}

private:
	MOR::Pointf m_inline[kInlinePoints];
	std::vector<MOR::Pointf> m_heap;
	size_t m_count = 0;
};

struct PlaneSums {
	float xx = 0, xy = 0, x = 0, yy = 0, y = 0, n = 0, xz = 0, yz = 0, z = 0;
	void Add(const MOR::Pointf& p)
	{
		xx += p.x * p.x, xy += p.x * p.y, x += p.x, yy += p.y * p.y, y += p.y, n += 1;
		xz += p.x * p.z, yz += p.y * p.z, z += p.z;
	}
};

// The local box of the object's state for the fit; false when there is none.
bool FitBox(const GameObject& object, bool outline, MOR::Box& box, MOR::Box& inner)
{
	const Entity* entity = object.GetEntity();
	const int32_t state = object.GetStateIndex();
	if (outline) {
		const Entity::State* record = entity ? entity->GetState(state, true) : nullptr;
		box = record ? record->m_box : MOR::Box{{0, 0, 0}, {0, 0, 0}};
		inner = box;
		auto shrink = [](int32_t& v, int32_t by) {
			if (v != MOR::nInvalidZ)
				v += by;
		};
		inner.min.x += kBandWidth, inner.min.y += kBandWidth, inner.max.x -= kBandWidth, inner.max.y -= kBandWidth;
		shrink(inner.min.z, kBandWidth);
		shrink(inner.max.z, -kBandWidth);
	} else {
		if (!entity || !entity->GetState(state, true))
			return false;
		const Entity::Mesh* mesh = entity->GetStateMesh(state);
		if (!mesh)
			return false;
		box = mesh->m_box;
		if (mesh->HasColliderFlags(kColliderFlagSurface))
			entity->ExtendBoxByColliders(box);
	}
	return box.min.x < box.max.x && box.min.y < box.max.y;
}

// A number argument, truncated to an integer; false for anything else.
bool ReadPlaneNumber(lua_State* L, int index, int32_t& out)
{
	if (lua_type(L, index) != LUA_TNUMBER)
		return false;
	out = int32_t(lua_tonumber(L, index));
	return true;
}

} // namespace

// PlaneFromHeight(obj, [flags], [offset], [time delta]): the packed plane,
// or nothing when none can be fitted.
int l_PlaneFromHeight(lua_State* L)
{
	const int count = lua_gettop(L);
	if (count < 1)
		return LuaFailWith(L, kPlaneFromHeightName, ErrInvalidArgCount, EFailResult::Nothing);
	GameObject* object = nullptr;
	if (const char* error = LuaReadArg(L, 1, object))
		return LuaFailWith(L, kPlaneFromHeightName, error, EFailResult::Nothing);
	int32_t flags = 0;
	if (count >= 2 && !lua_isnil(L, 2))
		if (const char* error = LuaReadArg(L, 2, flags))
			return LuaFailWith(L, kPlaneFromHeightName, error, EFailResult::Nothing);
	int index = 3;
	int32_t offset = 0, delta = 0;
	if ((flags & pfhOffset) && !ReadPlaneNumber(L, index++, offset))
		return LuaFailWith(L, kPlaneFromHeightName, kPlaneNoOffset, EFailResult::Nothing);
	if ((flags & pfhTime) && !ReadPlaneNumber(L, index++, delta))
		return LuaFailWith(L, kPlaneFromHeightName, kPlaneNoDelta, EFailResult::Nothing);
	if (!object->IsOnMap())
		return LuaFailWith(L, kPlaneFromHeightName, kPlaneOffMap, EFailResult::Nothing);
	const Terrain* terrain = GetTerrain();
	if (!terrain || !terrain->m_heights || terrain->m_width < 1 || terrain->m_height < 1)
		return LuaFailWith(L, kPlaneFromHeightName, kPlaneNoTerrain, EFailResult::Nothing);
	if ((flags & (pfhAbove | pfhBelow)) == (pfhAbove | pfhBelow))
		flags &= ~(pfhAbove | pfhBelow);

	const int32_t time = object->GetObjectTime() + delta;
	const bool outline = flags & pfhBox;
	MOR::Box box, inner, world;
	if (!FitBox(*object, outline, box, inner))
		return 0;
	object->GetRelativeBox(world, box, time, false);
	if (!(world.min.x < world.max.x && world.min.y < world.max.y))
		return 0;
	const int32_t w = terrain->m_width, h = terrain->m_height;
	const int32_t col0 = std::max(0, world.min.x / kSampleStep), col1 = std::min((world.max.x - 1) / kSampleStep + 1, w - 1);
	const int32_t row0 = std::max(0, world.min.y / kSampleStep), row1 = std::min((world.max.y - 1) / kSampleStep + 1, h - 1);

	// The collision triangles, in the entity's frame, once for every sample.
	std::vector<PlaneTriangle> triangles;
	if (!outline && object->GetEntity()) {
		ForEachEntityPlaneTriangle(*object->GetEntity(), object->GetStateIndex(),
			[&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
				const MOR::Pointf fa = MOR::ToPointf(a), e1 = MOR::ToPointf(b) - fa, e2 = MOR::ToPointf(c) - fa;
				triangles.push_back({fa, MOR::ToPointf(b), MOR::ToPointf(c), MOR::Dot(e1, e1), MOR::Dot(e1, e2),
									 MOR::Dot(e2, e2)});
				return true;
			});
	}
	const bool keepPoints = flags & (pfhAbove | pfhBelow);
	const PlaneFrame frame = PlaneFrame::Of(object, time);
	PlaneSums sums;
	PlanePoints kept;
	for (int32_t row = row0; row <= row1; ++row) {
		for (int32_t col = col0; col <= col1; ++col) {
			const double z = 2.0 * terrain->m_heights[size_t(row) * size_t(w) + size_t(col)];
			const MOR::Pointf p = frame.WorldToLocal(double(col) * kSampleStep, double(row) * kSampleStep, z);
			bool near = false;
			if (outline) {
				const MOR::Point q{int32_t(p.x), int32_t(p.y), int32_t(p.z)};
				near = BoxDist2(q, box) < kNearDist2 && BoxDist2(q, inner) >= kNearDist2;
			} else {
				for (const PlaneTriangle& t : triangles)
					if (MOR::TrianglePointDist2(p, t.a, t.b, t.c, t.a00, t.a01, t.a11) <= float(kNearDist2)) {
						near = true;
						break;
					}
			}
			if (!near)
				continue;
			sums.Add(p);
			if (keepPoints)
				kept.Add(p);
		}
	}
	if (sums.n < 3)
		return 0;
	const MOR::Matrix3 m{{{sums.xx, sums.xy, sums.x}, {sums.xy, sums.yy, sums.y}, {sums.x, sums.y, sums.n}}};
	const float det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
					  m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
					  m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
	MOR::Matrix3 inverse;
	if (det * det < 1 || !MOR::InvertMatrix3(inverse, m))
		return 0;
	const float rhs[3] = {sums.xz, sums.yz, sums.z};
	float abc[3];
	for (int i = 0; i < 3; ++i)
		abc[i] = inverse.m[i][0] * rhs[0] + inverse.m[i][1] * rhs[1] + inverse.m[i][2] * rhs[2];

	MOR::Pointf point{0, 0, abc[2]};
	MOR::Pointf normal = flags & pfhNegative ? MOR::Pointf{abc[0], abc[1], -1} : MOR::Pointf{-abc[0], -abc[1], 1};
	if (flags & (pfhAbove | pfhBelow | pfhOffset)) {
		normal = MOR::Normalize3f(normal);
		float shift = 0;
		if (flags & (pfhAbove | pfhBelow)) {
			const bool above = flags & pfhAbove;
			kept.ForEach([&](const MOR::Pointf& p) {
				const float d = MOR::Dot(normal, p - point);
				shift = above ? std::max(shift, d) : std::min(shift, d);
			});
		}
		const int32_t scale = object->GetWorldScale(time);
		if (scale != 0)
			shift += float(offset) * 100.0f / float(scale);
		point = point + normal * shift;
	}
	if (!(flags & pfhLocal)) {
		point = frame.LocalToWorld(point);
		normal = frame.LocalToWorldVector(normal);
	}
	const float length = std::sqrt(MOR::Len2(normal));
	if (length > 0)
		normal = normal * (kPlaneScale / length);
	// In double: the product reaches 32767 x the map's extent.
	const double dot = double(normal.x) * point.x + double(normal.y) * point.y + double(normal.z) * point.z;
	const int64_t d = int64_t(dot / 1000.0);
	const uint64_t packed = uint64_t(uint16_t(int16_t(normal.x))) | uint64_t(uint16_t(int16_t(normal.y))) << 16 |
							(uint64_t(d) & 0x3FFFFFFF) << 32 | uint64_t(int32_t(normal.z) < 0) << 62 |
							uint64_t((flags & pfhLocal) != 0) << 63;
	lua_pushinteger(L, lua_Integer(packed));
	return 1;
}

} // namespace VEX

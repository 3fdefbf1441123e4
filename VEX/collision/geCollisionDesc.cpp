// Operations on collider descriptions: placing, mirroring, transforming and
// clipping meshes, bounds, and the triangles that stand for a shape.
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/entities/geEntity.h"

#include "MOR/core/crHash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace VEX {

using glm::vec3;

namespace {

ColliderTransform Placement(const ColliderDesc& d) { return {QuatNormalize(d.rotation), d.centre, d.scale}; }

// A turn about a single axis by a multiple of 90°.
bool IsQuarterTurn(const MOR::Quat& r)
{
	const int axes = !IsNearZero(r.x) + !IsNearZero(r.y) + !IsNearZero(r.z);
	if (axes > 1)
		return false;
	const float c = std::cos(std::numbers::pi_v<float> / 4);
	for (float w : {1.0f, c, 0.0f, -c})
		if (IsNearZero(r.w - w))
			return true;
	return false;
}

void SetBox(ColliderDesc& out, const AABB& box)
{
	out.kind = ckBox;
	out.extent = (box.max - box.min) * 0.5f;
	out.centre = box.min + out.extent;
	out.rotation = {};
}

float Volume(const vec3& size) { return std::max(size.x, 0.0f) * std::max(size.y, 0.0f) * std::max(size.z, 0.0f); }

// Exact positions as keys: corners equal bit for bit share a vertex.
struct PositionKey {
	std::array<uint32_t, 3> bits;
	bool operator==(const PositionKey&) const = default;
};
struct PositionKeyHash {
	size_t operator()(const PositionKey& k) const { return size_t(MOR::HashXXH64::Of(k.bits.data(), sizeof k.bits)); }
};
PositionKey KeyOf(const vec3& p) { return {{std::bit_cast<uint32_t>(p.x), std::bit_cast<uint32_t>(p.y), std::bit_cast<uint32_t>(p.z)}}; }

// Welds corners into a vertex list of at most 65,535 vertices.
class Welder {
public:
	explicit Welder(std::vector<vec3>& vertices) : m_vertices(vertices) {}

	// False when the corner would need a 65,536th vertex.
	bool Index(const vec3& p, uint16_t& out)
	{
		const auto [it, added] = m_map.try_emplace(KeyOf(p), uint16_t(m_vertices.size()));
		if (added) {
			if (m_vertices.size() >= 0xFFFF) {
				m_map.erase(it);
				return false;
			}
			m_vertices.push_back(p);
		}
		out = it->second;
		return true;
	}

private:
	std::vector<vec3>& m_vertices;
	std::unordered_map<PositionKey, uint16_t, PositionKeyHash> m_map;
};

// The tessellations of round shapes: twelve 30° sectors around an axis.
constexpr int kSectors = 12;

// Cosine and sine of k · 30°, exact in their symmetries (cos(−a) = cos a,
// sin(−a) = −sin a, 0 where they vanish): corners that two parts of a shape
// share (a sphere's equator, a capsule's rims, a pole) come out equal bit
// for bit and weld into one vertex.
constexpr float kHalfRoot3 = 0.866025403784438647f;
constexpr float kCos30[kSectors] = {1, kHalfRoot3, 0.5f, 0, -0.5f, -kHalfRoot3, -1, -kHalfRoot3, -0.5f, 0, 0.5f, kHalfRoot3};
constexpr float kSin30[kSectors] = {0, 0.5f, kHalfRoot3, 1, kHalfRoot3, 0.5f, 0, -0.5f, -kHalfRoot3, -1, -kHalfRoot3, -0.5f};

struct Frame {
	vec3 e1, e2, axis; // right-handed: e1 × e2 = axis
};

// A frame and the frame of the opposite axis share e1 and have opposite e2,
// bit for bit: the direction at k in one is the direction at −k in the other.
Frame FrameOf(const vec3& axis)
{
	const vec3 e1 = glm::normalize(PerpendicularVector(axis));
	return {e1, glm::cross(axis, e1), axis};
}

// The unit direction at longitude k · 30° in the frame's plane.
vec3 Around(const Frame& f, int k) { return f.e1 * kCos30[k % kSectors] + f.e2 * kSin30[k % kSectors]; }

// A hemisphere of radius r around c bulging toward axis (unit length), in
// three bands of latitude, faces outward. The top band's first triangles
// have two corners at the pole (no area), as the tessellation hands them on.
int EmitHemisphere(const vec3& c, float r, const vec3& axis, TriangleCallback callback)
{
	const Frame f = FrameOf(axis);
	auto point = [&](int i, int j) {
		if (j == 0)
			return c + Around(f, i) * r; // the rim, made as a capsule's side makes it
		if (j == 3)
			return c + f.axis * r; // the pole, one point at every longitude
		return c + (Around(f, i) * kCos30[j] + f.axis * kSin30[j]) * r;
	};
	for (int i = 0; i < kSectors; ++i) {
		for (int j = 0; j < 3; ++j) {
			if (callback(point(i, j), point(i, j + 1), point(i + 1, j + 1)) == esStop)
				return esStop;
			if (callback(point(i + 1, j), point(i, j), point(i + 1, j + 1)) == esStop)
				return esStop;
		}
	}
	return esContinue;
}

// The side of a capsule between its end circles, faces outward.
int EmitCylinder(const vec3& c, const vec3& half, const vec3& axis, float r, TriangleCallback callback)
{
	const Frame f = FrameOf(axis);
	const vec3 lo = c - half, hi = c + half;
	for (int i = 0; i < kSectors; ++i) {
		const vec3 a = Around(f, i) * r, b = Around(f, i + 1) * r;
		if (callback(lo + a, hi + b, lo + b) == esStop || callback(lo + a, hi + a, hi + b) == esStop)
			return esStop;
	}
	return esContinue;
}

} // namespace

void ColliderDesc::ReleaseTree()
{
	if (TriangleTree* t = GetTriangleTree())
		t->Release();
	tree = nullptr;
}

// --- Placing and mirroring ---------------------------------------------------------

void ColliderDesc::Transform(ColliderDesc& out, const ColliderDesc& d, const vec3& position, const MOR::Quat& rotation,
	float scale)
{
	const MOR::Quat r = QuatNormalize(rotation);
	const ColliderTransform place{r, position, scale};
	ColliderDesc res = d;
	switch (d.kind) {
	case ckPoint: res.centre = place.TransformPoint(d.centre); break;
	case ckBox:
		if (IsQuarterTurn(r)) {
			SetBox(res, place.TransformBox({d.centre - d.extent, d.centre + d.extent}).GetBBox());
		} else {
			res.kind = ckObb;
			res.rotation = r;
			res.centre = place.TransformPoint(d.centre);
			res.extent = d.extent * scale;
		}
		break;
	case ckObb: {
		res.rotation = QuatMul(r, d.rotation);
		res.centre = place.TransformPoint(d.centre);
		res.extent = d.extent * scale;
		// Turned onto the axes, its bounds hold exactly its own volume.
		const AABB bounds = Obb{res.rotation, res.centre, res.extent}.GetBBox();
		if (IsNearZero(8 * Volume(res.extent) - Volume(bounds.max - bounds.min)))
			SetBox(res, bounds);
		break;
	}
	case ckSphere:
		res.centre = place.TransformPoint(d.centre);
		res.radius = d.radius * scale;
		break;
	case ckCapsule:
		res.centre = place.TransformPoint(d.centre);
		res.extent = QuatRotate(r, d.extent * scale);
		res.radius = d.radius * scale;
		break;
	case ckMesh:
	case ckHeightField:
		res.centre = position;
		res.scale = scale;
		res.rotation = r;
		break;
	default: res = ColliderDesc{}; break;
	}
	out = res;
}

void ColliderDesc::Mirror(ColliderDesc& out, const ColliderDesc& d)
{
	static const MOR::Matrix3 kMirrorY{{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
	ColliderDesc res = d;
	switch (d.kind) {
	case ckPoint:
	case ckBox:
	case ckSphere: res.centre.y = -d.centre.y; break;
	case ckObb:
		res.centre.y = -d.centre.y;
		// The mirror image of a turn by θ about a is the turn by −θ about a
		// with its y negated: (−x, y, −z, w). (Recovering θ from w alone
		// gets its sign wrong for w < −0.8776.)
		res.rotation = {-d.rotation.x, d.rotation.y, -d.rotation.z, d.rotation.w};
		break;
	case ckCapsule:
		res.centre.y = -d.centre.y;
		res.extent.y = -d.extent.y;
		break;
	case ckMesh: TransformMesh(res, d, kMirrorY, nullptr); break;
	default: res = ColliderDesc{}; break;
	}
	out = res;
}

// --- Meshes ------------------------------------------------------------------------------

void ColliderDesc::TransformMesh(ColliderDesc& out, const ColliderDesc& d, const MOR::Matrix3& m, const Plane* plane)
{
	std::vector<vec3> vertices;
	std::vector<TriangleIndices> triangles;
	int32_t flags = 0;
	ColliderDesc res;
	if (!BuildTriangleMesh(d, vertices, triangles, flags)) {
		out = res;
		return;
	}
	for (vec3& v : vertices) {
		const vec3 p = v;
		for (int i = 0; i < 3; ++i)
			v[i] = m.m[i][0] * p.x + m.m[i][1] * p.y + m.m[i][2] * p.z;
	}
	const float det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
		m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
		m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
	if (det < 0)
		for (TriangleIndices& t : triangles)
			std::swap(t.v[0], t.v[1]); // a mirroring matrix turns the winding inward
	if (plane && !IsZeroVector(plane->normal, kCollisionEpsilon) && IsFinite(plane->offset)) {
		std::vector<vec3> keptVertices;
		std::vector<TriangleIndices> kept;
		if (ClipTrianglesByPlane(*plane, vertices, triangles, keptVertices, kept)) {
			vertices = std::move(keptVertices);
			triangles = std::move(kept);
			flags &= ~TriangleTree::Closed;
		}
	}
	if (!triangles.empty()) {
		TriangleTree* tree = new TriangleTree;
		tree->AddRef();
		if (tree->Build(vertices, triangles)) {
			tree->Release();
		} else {
			tree->m_topology = flags;
			res.kind = ckMesh;
			res.tree = tree;
		}
	}
	out = res;
}

bool ColliderDesc::BuildTriangleMesh(const ColliderDesc& d, std::vector<vec3>& vertices, std::vector<TriangleIndices>& triangles,
	int32_t& flags)
{
	vertices.clear();
	triangles.clear();
	flags = 0;
	switch (d.kind) {
	case ckMesh: {
		const TriangleTree* tree = d.GetTriangleTree();
		if (!tree)
			return true;
		const ColliderTransform place = Placement(d);
		for (const vec3& v : tree->m_vertices)
			vertices.push_back(place.TransformPoint(v));
		tree->ForEachTriangle([&](const TriangleIndices& t) {
			triangles.push_back(t);
			return teContinue;
		});
		flags = tree->m_topology;
		return true;
	}
	case ckBox:
	case ckObb:
	case ckSphere:
	case ckCapsule:
	case ckHeightField: {
		Welder weld(vertices);
		bool fits = true;
		Entity::ColliderData::IntersectBox(
			d,
			[&](const vec3& a, const vec3& b, const vec3& c) {
				TriangleIndices t;
				fits = weld.Index(a, t.v[0]) && weld.Index(b, t.v[1]) && weld.Index(c, t.v[2]);
				if (!fits)
					return int(esStop);
				// Corners welded into one vertex make a triangle without area
				// (a hemisphere's pole): left out, the mesh is the closed
				// solid its flags claim.
				if (t.v[0] != t.v[1] && t.v[1] != t.v[2] && t.v[2] != t.v[0])
					triangles.push_back(t);
				return int(esContinue);
			},
			{vec3(-kInf), vec3(kInf)});
		if (!fits) {
			vertices.clear();
			triangles.clear();
			return false;
		}
		flags = d.kind == ckHeightField ? TriangleTree::Manifold | TriangleTree::Connected
										: TriangleTree::Manifold | TriangleTree::Closed | TriangleTree::Connected |
				TriangleTree::Convex;
		return true;
	}
	default: return true;
	}
}

bool ClipTrianglesByPlane(const Plane& plane, std::span<const vec3> vertices, std::span<const TriangleIndices> triangles,
	std::vector<vec3>& outVertices, std::vector<TriangleIndices>& outTriangles)
{
	outVertices.clear();
	outTriangles.clear();
	Welder weld(outVertices);
	bool cut = false, fits = true;
	auto emit = [&](const vec3& a, const vec3& b, const vec3& c) {
		if (IsZeroVector(glm::cross(b - a, c - a), kCollisionEpsilon)) {
			cut = true; // a sliver without area
			return;
		}
		TriangleIndices t;
		if (!(weld.Index(a, t.v[0]) && weld.Index(b, t.v[1]) && weld.Index(c, t.v[2]))) {
			fits = false;
			return;
		}
		outTriangles.push_back(t);
	};
	// The crossing on edge a → b.
	auto crossing = [&](const vec3& a, float da, const vec3& b) {
		const float along = glm::dot(plane.normal, b - a);
		float u;
		if (std::fabs(along) <= kCollisionEpsilon)
			u = std::fabs(da) <= kCollisionEpsilon ? 1.0f : 0.0f;
		else
			u = std::clamp(-da / along, 0.0f, 1.0f);
		return a + (b - a) * u;
	};
	for (const TriangleIndices& t : triangles) {
		if (!fits)
			break;
		vec3 p[3];
		float d[3];
		int inside = 0, outside = 0;
		for (int i = 0; i < 3; ++i) {
			p[i] = vertices[t.v[i]];
			d[i] = plane.Distance(p[i]);
			inside += d[i] >= 0;
			outside += d[i] <= 0;
		}
		if (inside == 3) {
			emit(p[0], p[1], p[2]);
			continue;
		}
		cut = true;
		if (outside == 3)
			continue;
		// The kept polygon in cyclic order: corners on the kept side and the
		// crossings of the edges that leave or enter it.
		vec3 poly[4];
		int n = 0;
		for (int i = 0; i < 3; ++i) {
			const int j = (i + 1) % 3;
			if (d[i] >= 0)
				poly[n++] = p[i];
			if ((d[i] >= 0) != (d[j] >= 0))
				poly[n++] = crossing(p[i], d[i], p[j]);
		}
		for (int k = 1; k + 1 < n; ++k)
			emit(poly[0], poly[k], poly[k + 1]);
	}
	if (!fits) {
		outVertices.clear();
		outTriangles.clear();
		return true;
	}
	return cut;
}

// --- Bounds and triangles ----------------------------------------------------------------------

AABB ColliderDesc::GetBBox(const ColliderDesc& d)
{
	switch (d.kind) {
	case ckPoint: return {d.centre, d.centre};
	case ckBox: return {d.centre - d.extent, d.centre + d.extent};
	case ckObb: return Obb{d.rotation, d.centre, d.extent}.GetBBox();
	case ckSphere: return {d.centre - d.radius, d.centre + d.radius};
	case ckCapsule: return Capsule{d.centre, d.extent, d.radius}.GetBBox();
	case ckMesh: {
		const TriangleTree* tree = d.GetTriangleTree();
		if (!tree || tree->m_vertices.empty())
			return {};
		return Placement(d).TransformBox(tree->m_bbox).GetBBox();
	}
	case ckHeightField: {
		const HeightFieldTree* tree = d.GetHeightFieldTree();
		if (!tree || !tree->HasNodes())
			return {};
		return Placement(d).TransformBox(tree->GetBBox()).GetBBox();
	}
	default: return {};
	}
}

int Entity::ColliderData::IntersectBox(const ColliderDesc& d, TriangleCallback callback, const AABB& box)
{
	switch (d.kind) {
	case ckBox: return EmitBoxTriangles({d.centre - d.extent, d.centre + d.extent}, callback, box);
	case ckObb: return EmitObbTriangles(Obb{d.rotation, d.centre, d.extent}, callback, box);
	case ckSphere: {
		const vec3 q = box.Clamp(d.centre) - d.centre;
		if (!(glm::dot(q, q) <= d.radius * d.radius))
			return esContinue;
		if (EmitHemisphere(d.centre, d.radius, {0, 0, 1}, callback) == esStop)
			return esStop;
		return EmitHemisphere(d.centre, d.radius, {0, 0, -1}, callback);
	}
	case ckCapsule: {
		if (!Capsule{d.centre, d.extent, d.radius}.IntersectsBox(box))
			return esContinue;
		const float length = glm::length(d.extent);
		const vec3 axis = length > 0 ? d.extent / length : vec3(0, 0, 1);
		if (EmitHemisphere(d.centre - d.extent, d.radius, -axis, callback) == esStop ||
			EmitCylinder(d.centre, d.extent, axis, d.radius, callback) == esStop)
			return esStop;
		return EmitHemisphere(d.centre + d.extent, d.radius, axis, callback);
	}
	case ckMesh: {
		const TriangleTree* tree = d.GetTriangleTree();
		if (!tree || !tree->HasNodes())
			return esContinue;
		const ColliderTransform place = Placement(d);
		if (!place.TransformBox(tree->m_bbox).IntersectsBox(box))
			return esContinue;
		const int r = tree->ForEachTriangle([&](const TriangleIndices& t) {
			const Triangle w = place.TransformTriangle(tree->GetTriangle(t));
			return callback(w.a, w.b, w.c) == esStop ? teStop : teContinue;
		});
		return r == teStop ? esStop : esContinue;
	}
	case ckHeightField: {
		const HeightFieldTree* tree = d.GetHeightFieldTree();
		if (!tree || !tree->HasNodes())
			return esContinue;
		// The query box within the field's bounds, so that an unbounded box
		// carries into the tree's frame as a finite one.
		AABB area = ColliderDesc::GetBBox(d);
		area.min = glm::max(area.min, box.min);
		area.max = glm::min(area.max, box.max);
		if (area.IsEmpty())
			return esContinue;
		const ColliderTransform place = Placement(d);
		const AABB local = place.Inverse().TransformBox(area).GetBBox();
		const int r = tree->EnumerateCells(local, [&](const glm::vec2& corner) {
			for (const Triangle& t : tree->GetCellTriangles(corner)) {
				const Triangle w = place.TransformTriangle(t);
				if (callback(w.a, w.b, w.c) == esStop)
					return teStop;
			}
			return teContinue;
		});
		return r == teStop ? esStop : esContinue;
	}
	default: return esContinue;
	}
}

} // namespace VEX

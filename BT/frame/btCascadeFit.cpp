/*
 * Each fit starts from a slice box in NDC and carries its corners back through an inverse matrix.
 * FrustumFromBox emits its planes in the face order of kCascadeEdges, and BuildCasterVolume reads
 * plane k of the receiver as face k, so these must change together. The tight fit projects the
 * corners onto the light plane and takes hull, rectangle and square in turn to place the camera.
 * The sphere fit needs the radius and the same depth fraction that went through FitCascadeSphere.
 * Both projections end in SetCascadeCamera, and no state is kept between calls.
 */
#include "BT/frame/btCascadeFit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "BT/cameras/btFrustum.h"
#include "BT/frame/btScene.h"
#include "VEX/collision/geCollisionMath.h"

namespace BT {

namespace {

// Faces and corners of a slice box: faces 0 x <= x1, 1 x >= x0, 2 y <= y1,
// 3 y >= y0, 4 z <= z1, 5 z >= z0; corner 8 is the centre.
struct TCascadeEdge {
	uint8_t faceA, faceB, cornerA, cornerB;
};
// Corner numbers must agree with CascadeSlicePoints: the first entry, faces x <= x1 and y <= y1,
// joins corners 2 and 6, there (x1, y1, z0) and (x1, y1, z1).
constexpr TCascadeEdge kCascadeEdges[12] = {
	{0, 2, 2, 6}, {0, 3, 3, 7}, {0, 4, 6, 7}, {0, 5, 2, 3}, {1, 2, 1, 5}, {1, 3, 0, 4},
	{1, 4, 4, 5}, {1, 5, 0, 1}, {2, 4, 5, 6}, {2, 5, 1, 2}, {3, 4, 4, 7}, {3, 5, 0, 3},
};

MOR::Pointf CascadeTransform(const MOR::Matrix4& m, float x, float y, float z)
{
	float out[4];
	for (int r = 0; r < 4; ++r)
		out[r] = m.m[r][0] * x + m.m[r][1] * y + m.m[r][2] * z + m.m[r][3];
	// Dividing by 1 when w is 0 keeps infinities out of the fits.
	const float w = out[3] != 0 ? out[3] : 1.0f;
	return {out[0] / w, out[1] / w, out[2] / w};
}

// Corners 0-7 as the edge table numbers them, then the centre.
void CascadeSlicePoints(const float (&box)[6], const MOR::Matrix4& inverse, MOR::Pointf (&points)[9])
{
	const float x0 = box[0], y0 = box[1], z0 = box[2], x1 = box[3], y1 = box[4], z1 = box[5];
	const float ndc[9][3] = {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0},		   {x0, y0, z1},
							 {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}, {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f, (z0 + z1) * 0.5f}};
	for (int i = 0; i < 9; ++i)
		points[i] = CascadeTransform(inverse, ndc[i][0], ndc[i][1], ndc[i][2]);
}

// A plane past the capacity is dropped silently. That only widens the volume, since a point must
// pass each plane to be inside, but it makes call order a priority: what comes last is lost first.
void CascadeAppendPlane(TFrustum& out, const float (&plane)[4])
{
	if (out.m_planeCount >= kFrustumMaxPlanes)
		return;
	std::copy(plane, plane + 4, out.m_planes[out.m_planeCount++]);
}

// A plane through at along the direction and the light, with inside on
// the side of the point given; false for short or light-parallel edges.
bool CascadeSidePlane(const MOR::Pointf& direction, const MOR::Pointf& at, const MOR::Pointf& light,
					  const MOR::Pointf& inside, float (&plane)[4])
{
	const float s = MOR::Dot(direction, direction);
	if (s < 1)
		return false;
	const MOR::Pointf unit = direction * (1.0f / std::sqrt(s));
	// For a unit light this refuses angles under about 2.6 degrees, where the cross product nears
	// zero and loses its direction.
	if (std::fabs(MOR::Dot(unit, light)) > 0.999f)
		return false;
	// Perpendicular to both edge and light, so the plane contains the edge's line and each light
	// ray through it.
	MOR::Pointf n = MOR::Cross(unit, light);
	const float length = std::sqrt(MOR::Dot(n, n));
	if (length <= 0)
		return false;
	n = n * (1.0f / length);
	float d = -MOR::Dot(n, at);
	// The normal's sign follows the edge's direction, which is arbitrary here; negating all four
	// values turns the plane over without moving it.
	if (MOR::Dot(n, inside) + d < 0) {
		n = -n;
		d = -d;
	}
	plane[0] = n.x, plane[1] = n.y, plane[2] = n.z, plane[3] = d;
	return true;
}

// Points where the slice's unlit faces meet the floor.
struct TFloorFaceList {
	uint32_t faceMask = 0;
	MOR::Pointf points[2];
	int32_t count = 0;
};

void CascadeRecordFloorPoint(TFloorFaceList (&lists)[5], int32_t& listCount, int32_t face, const MOR::Pointf& p)
{
	TFloorFaceList* list = nullptr;
	for (int32_t i = 0; i < listCount && !list; ++i)
		if (lists[i].faceMask == (1u << face))
			list = &lists[i];
	if (!list) {
		if (listCount >= 5)
			return;
		list = &lists[listCount++];
		list->faceMask = 1u << face;
	}
	// A corner exactly at floor height counts as above it, so several edges falling from it report
	// the same point. Without this test the copies would fill both slots and leave no line to
	// build a plane on.
	for (int32_t i = 0; i < list->count; ++i)
		if (std::fabs(list->points[i].x - p.x) <= 0.001f && std::fabs(list->points[i].y - p.y) <= 0.001f &&
			std::fabs(list->points[i].z - p.z) <= 0.001f)
			return;
	if (list->count < 2)
		list->points[list->count++] = p;
}

} // namespace

// --- The hull and its rectangle ------------------------------------------------------------

void TCascadeHull::Insert(float x, float y)
{
	for (const Point2& p : m_points)
		if (std::fabs(p.x - x) <= kTolerance && std::fabs(p.y - y) <= kTolerance)
			return;
	const Point2 q{x, y};
	const auto cross = [](const Point2& o, const Point2& a, const Point2& b) {
		return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
	};
	if (m_points.size() < 2) {
		m_points.push_back(q);
		return;
	}
	if (m_points.size() == 2) {
		// A third point on the line of the first two must not open a triangle without area. With a
		// = (0, 0) and b = (2, 0), the point (3, 0) gives t = 1.5 and replaces b, while (1, 0)
		// gives 0.5 and is dropped.
		const Point2 a = m_points[0], b = m_points[1];
		const float dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
		const float t = length2 <= kTolerance ? 0.0f : ((x - a.x) * dx + (y - a.y) * dy) / length2;
		const float px = a.x + dx * t - x, py = a.y + dy * t - y;
		if (std::sqrt(px * px + py * py) <= kTolerance) {
			if (t < 0)
				m_points[0] = q;
			else if (t > 1)
				m_points[1] = q;
			return;
		}
		// Counter-clockwise.
		if (cross(a, b, q) < 0)
			m_points.assign({a, q, b});
		else
			m_points.assign({a, b, q});
		return;
	}
	// The edges that see the point form one run; the vertices inside the run
	// give way to it.
	const size_t n = m_points.size();
	std::vector<uint8_t> sees(n);
	bool any = false;
	for (size_t i = 0; i < n; ++i) {
		// The inside is to the left of each counter-clockwise edge, so a negative product puts the
		// point outside it. A point on the edge's line does not see it.
		sees[i] = cross(m_points[i], m_points[(i + 1) % n], q) < 0;
		any = any || sees[i];
	}
	if (!any)
		return;
	// The run may wrap past index 0, so its start is the seeing edge whose predecessor does not
	// see the point.
	size_t first = 0;
	while (!(sees[first] && !sees[(first + n - 1) % n]))
		if (++first == n)
			return; // every edge sees it: a degenerate hull
	size_t last = first;
	while (sees[(last + 1) % n] && (last + 1) % n != first)
		last = (last + 1) % n;
	// For the square (0, 0), (1, 0), (1, 1), (0, 1) and the point (2, 2), edges 1 and 2 see it:
	// first = 1, last = 2. Vertices 3, 0 and 1 are copied, then the point, so (1, 1) goes and the
	// order stays counter-clockwise.
	std::vector<Point2> kept;
	kept.reserve(n + 1);
	// From the end of the run round to its start, then the new point.
	for (size_t k = (last + 1) % n;; k = (k + 1) % n) {
		kept.push_back(m_points[k]);
		if (k == first)
			break;
	}
	kept.push_back(q);
	m_points.swap(kept);
}

// A smallest rectangle around a convex hull has a side along a hull edge, so trying each edge's
// angle is enough. An empty hull gives the zero rectangle, a single point its position with zero
// extents.
TCascadeRect MinAreaRect(const std::vector<TCascadeHull::Point2>& hull)
{
	TCascadeRect best;
	const size_t n = hull.size();
	float bestArea = 0;
	for (size_t i = 0; i < n; ++i) {
		const TCascadeHull::Point2 o = hull[i], next = hull[(i + 1) % n];
		const float angle = std::atan2(next.y - o.y, next.x - o.x);
		// Turning by minus the angle around o lays edge i along the x axis, where plain bounds are
		// the rectangle.
		const float c = std::cos(-angle), s = std::sin(-angle);
		float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
		for (const TCascadeHull::Point2& p : hull) {
			const float dx = p.x - o.x, dy = p.y - o.y;
			const float rx = dx * c - dy * s, ry = dx * s + dy * c;
			minX = std::min(minX, rx), maxX = std::max(maxX, rx);
			minY = std::min(minY, ry), maxY = std::max(maxY, ry);
		}
		const float area = (maxX - minX) * (maxY - minY);
		// bestArea means nothing before edge 0, so that edge is taken untested; on a tie the
		// earlier edge stays.
		if (i != 0 && !(area < bestArea))
			continue;
		bestArea = area;
		const float cx = (minX + maxX) * 0.5f, cy = (minY + maxY) * 0.5f;
		const float bc = std::cos(angle), bs = std::sin(angle);
		best.angle = angle;
		best.centre[0] = o.x + cx * bc - cy * bs;
		best.centre[1] = o.y + cx * bs + cy * bc;
		best.halfX = (maxX - minX) * 0.5f;
		best.halfY = (maxY - minY) * 0.5f;
	}
	return best;
}

float CascadeSquareHalfSize(float halfX, float halfY, bool squareOnly, float& angle)
{
	// A square turned 45 degrees needs the half-size (halfX + halfY) / sqrt 2, which beats the
	// longer half only above this aspect. Halves 3 and 1 give 2.83 against 3; halves 2 and 1 would
	// give 2.12 against 2, so they stay unturned.
	constexpr float kTurnAspect = 2.4142137f; // 1 + sqrt 2
	if (!squareOnly && std::max(halfX / halfY, halfY / halfX) > kTurnAspect) {
		angle += std::numbers::pi_v<float> / 4;
		return (halfX + halfY) * std::cos(std::numbers::pi_v<float> / 4);
	}
	return std::max(halfX, halfY);
}

void CascadeLightBasis(const MOR::Pointf& light, MOR::Pointf& e1, MOR::Pointf& e2)
{
	const glm::vec3 l(light.x, light.y, light.z);
	const glm::vec3 a = glm::normalize(VEX::PerpendicularVector(l));
	// The light must have unit length for e2 to have it too. e1, e2 and light are right-handed, so
	// a positive turn about the light goes from e1 toward e2, which SetCascadeTightProjection
	// relies on.
	const glm::vec3 b = glm::cross(l, a);
	e1 = {a.x, a.y, a.z};
	e2 = {b.x, b.y, b.z};
}

// --- Frusta --------------------------------------------------------------------------------

void FrustumFromBox(TFrustum& frustum, const float (&box)[6], const MOR::Matrix4& matrix)
{
	frustum = TFrustum{};
	// Inside is where the dot product with (x, y, z, 1) is not negative: x <= box[3] becomes (-1,
	// 0, 0, box[3]).
	const float faces[6][4] = {{-1, 0, 0, box[3]}, {1, 0, 0, -box[0]}, {0, -1, 0, box[4]},
							   {0, 1, 0, -box[1]}, {0, 0, -1, box[5]}, {0, 0, 1, -box[2]}};
	for (const auto& face : faces) {
		float plane[4];
		// Since face · (M p) = (face M) · p, a plane goes back to the source space through the
		// matrix itself, without its inverse.
		for (int j = 0; j < 4; ++j)
			plane[j] = face[0] * matrix.m[0][j] + face[1] * matrix.m[1][j] + face[2] * matrix.m[2][j] +
					   face[3] * matrix.m[3][j];
		// Unit normals make the fourth value a distance, which BuildCasterVolume needs to move
		// planes by metres. A face whose normal vanishes is kept undivided.
		const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
		if (length > 0)
			for (float& v : plane)
				v /= length;
		CascadeAppendPlane(frustum, plane);
	}
}

void BuildCasterVolume(TFrustum& out, const float (&box)[6], const TFrustum& receiver,
					   const MOR::Matrix4& inverseViewProjection, const MOR::Pointf& lightDirection, float extrude,
					   float floorHeight)
{
	out = TFrustum{};
	const float c = floorHeight;
	MOR::Pointf points[9];
	CascadeSlicePoints(box, inverseViewProjection, points);
	if (std::all_of(std::begin(points), std::end(points), [c](const MOR::Pointf& p) { return p.z <= c; })) {
		const float below[4] = {0, 0, -1, -c};
		CascadeAppendPlane(out, below);
		return;
	}
	const MOR::Pointf& L = lightDirection;
	float working[7][4];
	int32_t workingCount = 0;
	uint32_t lit = 0;
	for (int32_t k = 0; k < 6 && k < receiver.m_planeCount; ++k) {
		float* plane = working[workingCount++];
		std::copy(receiver.m_planes[k], receiver.m_planes[k] + 4, plane);
		// Normals point inward, so a positive value marks a face looking away from the sun, which
		// stays. At -0.5 with extrude 100, plane[3] grows by 50, the distance the face moves along
		// its normal when shifted 100 metres toward the sun.
		const float facing = plane[0] * L.x + plane[1] * L.y + plane[2] * L.z;
		if (facing > 0.0001f)
			lit |= 1u << k;
		else
			plane[3] -= facing * extrude;
	}
	// With -FLT_MAX no corner counts as below the floor either, so the edge loop records no
	// crossings.
	if (c != -FLT_MAX) {
		float* floor = working[workingCount++];
		floor[0] = 0, floor[1] = 0, floor[2] = 1, floor[3] = -c;
	}

	TFloorFaceList lists[5];
	int32_t listCount = 0;
	MOR::Pointf floorSum{0, 0, 0};
	int32_t floorCount = 0;
	for (const TCascadeEdge& edge : kCascadeEdges) {
		MOR::Pointf a = points[edge.cornerA], b = points[edge.cornerB];
		const bool aBelow = c > a.z, bBelow = c > b.z;
		if (aBelow && bBelow)
			continue;
		if (aBelow != bBelow) {
			// Only one end is below, so the heights differ and the divisor is not zero. For a.z =
			// 4, b.z = -2 and c = 0 the factor is -2/3, which takes a two thirds of the way to b,
			// at height 0.
			const MOR::Pointf p = a + (a - b) * ((c - a.z) / (a.z - b.z));
			for (const uint8_t face : {edge.faceA, edge.faceB})
				if (!(lit & (1u << face)))
					CascadeRecordFloorPoint(lists, listCount, face, p);
			floorSum = floorSum + p;
			++floorCount;
			if (aBelow)
				a = p;
		}
		const bool litA = lit & (1u << edge.faceA), litB = lit & (1u << edge.faceB);
		float plane[4];
		// An edge between a fixed and a moved face lies on the slice's outline as seen from the
		// sun. The moved face reaches past that outline, and this plane cuts the excess off.
		if (litA != litB && CascadeSidePlane(a - b, a, L, points[8], plane))
			CascadeAppendPlane(out, plane);
	}
	if (floorCount > 0) {
		// Repeated crossings shift this mean, but it stays within the slice's cut at floor height,
		// so it still tells the inner side of each closing plane.
		const MOR::Pointf centroid = floorSum * (1.0f / float(floorCount));
		for (int32_t i = 0; i < listCount; ++i) {
			float plane[4];
			if (lists[i].count >= 2 &&
				CascadeSidePlane(lists[i].points[0] - lists[i].points[1], lists[i].points[0], L, centroid, plane))
				CascadeAppendPlane(out, plane);
		}
	}
	// All the working planes stay: a looser volume never culls a caster.
	for (int32_t k = 0; k < workingCount; ++k)
		CascadeAppendPlane(out, working[k]);
}

float FitCascadeSphere(const float (&box)[6], const MOR::Matrix4& projection, float (&centreOut)[3], float centreZ)
{
	MOR::Matrix4 inverse;
	if (!MOR::InvertMatrix4x4(&inverse, projection))
		inverse = MOR::Matrix4::Identity();
	centreOut[0] = 0.5f, centreOut[1] = 0.5f, centreOut[2] = centreZ;
	// centreZ runs from box[2] at 0 to box[5] at 1, the nearer end in reversed depth; it is a
	// fraction of NDC depth, not of metres.
	const MOR::Pointf centre = CascadeTransform(inverse, (box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
												box[2] + (box[5] - box[2]) * centreZ);
	float radius2 = 0;
	for (int i = 0; i < 8; ++i) {
		const MOR::Pointf corner = CascadeTransform(inverse, box[(i & 1) ? 3 : 0], box[(i & 2) ? 4 : 1],
													box[(i & 4) ? 5 : 2]);
		radius2 = std::max(radius2, MOR::Len2(corner - centre));
	}
	return std::sqrt(radius2);
}

// --- Projections ---------------------------------------------------------------------------

void SetCascadeCamera(TSceneDescr& scene, const MOR::Matrix4& view, const MOR::Matrix4& projection,
					  const MOR::Pointf& eye, float farDistance)
{
	TCamera& camera = scene.camera;
	camera.m_view = view;
	camera.m_viewRotation = view;
	for (int r = 0; r < 3; ++r) {
		camera.m_viewRotation.m[r][3] = 0;
		for (int k = 0; k < 3; ++k)
			camera.m_transform.m_rotation[r][k] = view.m[r][k];
	}
	camera.m_transform.m_translation = eye;
	camera.m_transform.m_scale = 1.0f;
	camera.m_projection = projection;
	camera.m_projectionNoJitter = projection;
	camera.m_near = 0;
	camera.m_far = farDistance;
	// The projections set here leave w at 1, so a perspective flag left in the scene has to go.
	camera.m_flags &= ~kCameraPerspective;
	camera.m_jitter[0] = camera.m_jitter[1] = 0;
}

void SetCascadeTightProjection(const float (&box)[6], const MOR::Matrix4& viewProjection,
							   const MOR::Pointf& sunDirection, int32_t fullResolution, float resolutionRatio,
							   bool squareOnly, TSceneDescr& scene, MOR::Box& scissorOut)
{
	MOR::Matrix4 inverse;
	if (!MOR::InvertMatrix4x4(&inverse, viewProjection))
		inverse = MOR::Matrix4::Identity();
	const MOR::Pointf L = MOR::Normalize3f(sunDirection);
	const MOR::Pointf centre =
		CascadeTransform(inverse, (box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f);
	MOR::Pointf e1, e2;
	CascadeLightBasis(L, e1, e2);
	const glm::vec3 e1v(e1.x, e1.y, e1.z), e2v(e2.x, e2.y, e2.z);

	MOR::Pointf world[8];
	// Depth grows along the light's travel, so g belongs to the corner nearest the sun.
	float g = FLT_MAX, G = -FLT_MAX;
	TCascadeHull hull;
	for (int i = 0; i < 8; ++i) {
		world[i] = CascadeTransform(inverse, box[(i & 1) ? 0 : 3], box[(i & 2) ? 1 : 4], box[(i & 4) ? 2 : 5]);
		const MOR::Pointf v = world[i] - centre;
		const float depth = MOR::Dot(v, L);
		g = std::min(g, depth), G = std::max(G, depth);
		hull.Insert(MOR::Dot(v, e1), MOR::Dot(v, e2));
	}
	TCascadeRect rect = MinAreaRect(hull.Points());
	float s = CascadeSquareHalfSize(rect.halfX, rect.halfY, squareOnly, rect.angle);

	const float half = rect.angle * 0.5f;
	const MOR::Quat turn{L.x * std::sin(half), L.y * std::sin(half), L.z * std::sin(half), std::cos(half)};
	const glm::vec3 xv = VEX::QuatRotate(turn, e1v), yv = VEX::QuatRotate(turn, e2v);
	const MOR::Pointf X{xv.x, xv.y, xv.z}, Y{yv.x, yv.y, yv.z};
	// The eye sits over the rectangle's centre at the depth of the nearest corner, so view depth
	// in the slice runs from 0 to G - g.
	const MOR::Pointf eye = centre + e1 * rect.centre[0] + e2 * rect.centre[1] + L * g;
	MOR::Matrix4 view = MOR::Matrix4::Identity();
	const MOR::Pointf axes[3] = {X, Y, L};
	for (int r = 0; r < 3; ++r) {
		view.m[r][0] = axes[r].x, view.m[r][1] = axes[r].y, view.m[r][2] = axes[r].z;
		view.m[r][3] = -MOR::Dot(axes[r], eye);
	}
	const float farDistance = std::max(G - g, 1e-4f);

	const float b = resolutionRatio;
	// h is half the texels in use, and the growth leaves a one-texel border: for 2048 texels and
	// ratio 0.5, h is 512 and the fitted square ends 511 texels from its centre. An h of 1 or less
	// has no room for a border.
	const float h = std::trunc(float(fullResolution) * b + 0.5f) * 0.5f;
	if (h > 1)
		s = s * h / (h - 1);
	s = std::max(s, 1e-4f);
	// s + U is 2 s / b, so the scale is b / s and -s to s lands on -1 to 2 b - 1: a ratio of 0.5
	// gives -1 to 0. The ratio must be above 0.
	const float U = (2 / b - 1) * s;
	MOR::Matrix4 projection = {};
	projection.m[0][0] = 2 / (s + U), projection.m[0][3] = b - 1;
	projection.m[1][1] = 2 / (s + U), projection.m[1][3] = b - 1;
	projection.m[2][2] = -1 / farDistance, projection.m[2][3] = 1;
	projection.m[3][3] = 1;
	SetCascadeCamera(scene, view, projection, eye, farDistance);

	MOR::Matrix4 lightViewProjection;
	MOR::Matrix4x4Product(lightViewProjection, projection, view);
	float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
	for (const MOR::Pointf& p : world) {
		const MOR::Pointf q = CascadeTransform(lightViewProjection, p.x, p.y, p.z);
		minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
		minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
	}
	const float F = float(fullResolution);
	const auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
	// The values lie in [0, F]: the conversions cannot overflow.
	scissorOut.min.x = int32_t(clamp01(minX / 2 + 0.5f) * F);
	// Texel rows run down while NDC y runs up, so the largest y gives the first row: for F = 2048,
	// y from -1 to 0 becomes rows 1024 to 2048.
	scissorOut.min.y = int32_t(clamp01(1 - (maxY / 2 + 0.5f)) * F);
	scissorOut.max.x = std::max(scissorOut.min.x + 1, int32_t(std::ceil(F * clamp01(maxX / 2 + 0.5f))));
	scissorOut.max.y = std::max(scissorOut.min.y + 1, int32_t(std::ceil(F * clamp01(1 - (minY / 2 + 0.5f)))));
	scissorOut.min.z = scissorOut.max.z = 0x7FFFFFFF;
}

void SetCascadeSphereProjection(const float (&box)[6], const MOR::Matrix4& inverseViewProjection,
								const MOR::Pointf& lightDirection, float radius, float centreZ, int32_t resolution,
								TSceneDescr& scene)
{
	const float zc = box[2] + (box[5] - box[2]) * centreZ;
	// x and y are fixed at 0, so this matches the centre FitCascadeSphere measured from only for a
	// box symmetric about both axes and with the same centreZ.
	const MOR::Pointf centre = CascadeTransform(inverseViewProjection, 0, 0, zc);
	radius = std::max(radius, 1e-4f);
	const MOR::Pointf eye = centre + lightDirection * radius;
	// Within about 5.7 degrees of vertical the z axis runs too close to the view direction to
	// serve as up.
	const MOR::Pointf up = lightDirection.x * lightDirection.x + lightDirection.y * lightDirection.y < 0.01f
							   ? MOR::Pointf{1, 0, 0}
							   : MOR::Pointf{0, 0, 1};
	// The look-at frame takes camera space to world; the view is its inverse.
	const MOR::Matrix4 frame = MOR::LookAtMatrix(eye, centre, up);
	MOR::Matrix4 view;
	if (!MOR::InvertMatrix4x4(&view, frame))
		view = MOR::Matrix4::Identity();
	MOR::Matrix4 projection = {};
	projection.m[0][0] = 1 / radius;
	projection.m[1][1] = 1 / radius;
	projection.m[2][2] = -1 / (2 * radius);
	projection.m[2][3] = 1;
	projection.m[3][3] = 1;
	MOR::Matrix4 unsnapped;
	MOR::Matrix4x4Product(unsnapped, projection, view);
	const MOR::Pointf origin = CascadeTransform(unsnapped, 0, 0, 0);
	// Texels per NDC unit; the lower bound avoids a division by zero at resolution 0.
	const double H = std::max(double(resolution) / 2, 0.5);
	const double X = double(origin.x) * H, Y = double(origin.y) * H, Z = double(origin.z) * 255.0;
	// At resolution 1024, H is 512: an origin at x = 0.3 falls on texel 153.6, and the offset -0.6
	// / 512 moves it to 153. While radius and light stay the same, a moving camera then shifts the
	// map by whole texels and shadow edges do not shimmer.
	projection.m[0][3] = float(-(X - std::floor(X)) / H);
	projection.m[1][3] = float(-(Y - std::floor(Y)) / H);
	projection.m[2][3] = float(1 + (Z - std::floor(Z)) / 255.0);
	SetCascadeCamera(scene, view, projection, eye, 2 * radius);
}

} // namespace BT

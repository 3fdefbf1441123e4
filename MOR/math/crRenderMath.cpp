#include "MOR/math/crRenderMath.h"

#include <cmath>

namespace MOR {

float NormalizeLen3f(Pointf& v)
{
	const float l2 = Len2(v);
	if (!(l2 > 1e-9f)) {
		v = {};
		return 0;
	}
	const float inv = 1 / std::sqrt(l2);
	v = v * inv;
	return l2 * inv;
}

Pointf DirFromAzimuthElevation(float azimuth, float elevation)
{
	// The X axis turned about Y by the elevation, then about Z by the azimuth
	// plus a quarter turn: q = qz·qy applied to (1, 0, 0).
	const float hy = elevation / 2, hz = (azimuth + 1.5707964f) / 2;
	const float sy = std::sin(hy), cy = std::cos(hy), sz = std::sin(hz), cz = std::cos(hz);
	// qz = (0, 0, sz, cz), qy = (0, sy, 0, cy); their product (x, y, z, w):
	const Pointf u{-sz * sy, cz * sy, sz * cy};
	const float w = cz * cy;
	// v' = v + 2w(u × v) + 2u × (u × v) with v = (1, 0, 0).
	const Pointf v{1, 0, 0};
	const Pointf uv = Cross(u, v);
	return v + uv * (2 * w) + Cross(u, uv) * 2;
}

bool IntersectRayTriangle(const Pointf& origin, const Pointf& dir, const Pointf& v0, const Pointf& v1,
	const Pointf& v2, Pointf* hit)
{
	const Pointf e1 = v1 - v0, e2 = v2 - v0;
	const Pointf p = Cross(dir, e2);
	const float det = Dot(e1, p);
	if (det >= -0.001f && det <= 0.001f)
		return false;
	const Pointf s = origin - v0;
	const float u = Dot(s, p) / det;
	if (u < 0 || u > 1)
		return false;
	const Pointf q = Cross(s, e1);
	const float v = Dot(dir, q) / det;
	if (v < 0 || v > 1 || u + v < 0 || u + v > 1)
		return false;
	const float t = Dot(e2, q) / det;
	if (t < 0)
		return false;
	if (hit)
		*hit = origin + dir * t;
	return true;
}

Matrix4 InverseAffineMatrix(const Matrix4& m)
{
	Matrix4 r;
	for (int i = 0; i < 3; ++i) {
		const Pointf col{m.m[0][i], m.m[1][i], m.m[2][i]};
		const float l2 = Len2(col);
		r.m[i][0] = col.x / l2, r.m[i][1] = col.y / l2, r.m[i][2] = col.z / l2;
		r.m[i][3] = -(col.x * m.m[0][3] + col.y * m.m[1][3] + col.z * m.m[2][3]) / l2;
	}
	r.m[3][0] = r.m[3][1] = r.m[3][2] = 0, r.m[3][3] = 1;
	return r;
}

int ClipPolygonByPlane(const Pointf* points, int count, const Planef& plane, Pointf* out)
{
	if (count < 2)
		return 0;
	int n = 0;
	Pointf prev = points[count - 1];
	float dPrev = plane.Dist(prev);
	for (int i = 0; i < count; ++i) {
		const Pointf& cur = points[i];
		const float dCur = plane.Dist(cur);
		// Points within the tolerance count as on the plane: they stay and add
		// no crossing.
		if (std::fabs(dPrev) > 0.01f && std::fabs(dCur) > 0.01f && dPrev * dCur < 0)
			out[n++] = cur + (prev - cur) * (dCur / (dCur - dPrev));
		if (dCur > -0.01f)
			out[n++] = cur;
		prev = cur;
		dPrev = dCur;
	}
	return n;
}

void PlaneQuad(const Planef& plane, Pointf (&corners)[4])
{
	const Pointf n{plane.a, plane.b, plane.c};
	const Pointf h = std::fabs(plane.b) + std::fabs(plane.c) < 0.001f ? Pointf{0, 1, 0} : Pointf{1, 0, 0};
	Pointf t1 = Cross(n, h);
	NormalizeLen3f(t1);
	Pointf t2 = Cross(n, t1);
	NormalizeLen3f(t2);
	const Pointf center = n * -plane.d;
	corners[0] = center + (t1 + t2) * 9999;
	corners[1] = center + (t1 - t2) * 9999;
	corners[2] = center - (t1 + t2) * 9999;
	corners[3] = center + (t2 - t1) * 9999;
}

void ClipToTextureMatrix(Matrix4& m)
{
	for (int j = 0; j < 4; ++j) {
		m.m[0][j] = (m.m[0][j] + m.m[3][j]) / 2;
		m.m[1][j] = (m.m[3][j] - m.m[1][j]) / 2;
	}
}

Pointf DecodeOctahedralNormal(uint32_t packed)
{
	constexpr float kInv65535 = 65537.0f / 4294967296.0f;
	const float u = float(packed & 0xFFFF) * kInv65535 * 2 - 1;
	const float v = float(packed >> 16) * kInv65535 * 2 - 1;
	const float z = 1 - std::fabs(u) - std::fabs(v);
	Pointf n{u, v, z};
	if (z < 0) {
		n.x = (1 - std::fabs(v)) * (u > 0 ? 1 : -1);
		n.y = (1 - std::fabs(u)) * (v > 0 ? 1 : -1);
	}
	return Normalize3f(n);
}

bool KeyDistLess(const KeyDist& l, const KeyDist& r)
{
	if (l.key == 0x7FFFFFFF && r.key == 0x7FFFFFFF)
		return l.tiebreak > r.tiebreak;
	if (l.key != r.key)
		return l.key < r.key;
	return l.value < r.value;
}

float EvalCurve4(const CurvePoint4 (&points)[4], float x, float blend)
{
	auto mix = [blend](float y, float z) { return y + (z - y) * blend; };
	for (int i = 1; i < 4; ++i) {
		const CurvePoint4& a = points[i - 1];
		const CurvePoint4& b = points[i];
		if (x < b.x) {
			// a.x <= x < b.x, or x below the first point (the first segment
			// extended). Only then can a.x equal b.x: point 0's pair holds.
			if (a.x == b.x)
				return mix(a.y, a.z);
			const float t = (x - a.x) / (b.x - a.x);
			return mix(a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t);
		}
	}
	return mix(points[3].y, points[3].z);
}

} // namespace MOR

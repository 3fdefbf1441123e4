// Small vector and matrix steps that both IK components take: Rodrigues
// turns, rotation parts of affine matrices and their quaternions. Matrices
// are MOR::Matrix4 (row-major, column vectors, translation in column 3).
#pragma once
#include <algorithm>
#include <cmath>

#include "BT/resources/reSkeleton.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crQuat.h"

namespace BT::ikmath {

inline MOR::Pointf Column(const MOR::Matrix4& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }
inline void SetColumn(MOR::Matrix4& m, int c, const MOR::Pointf& v)
{
	m.m[0][c] = v.x, m.m[1][c] = v.y, m.m[2][c] = v.z;
}
inline MOR::Pointf Position(const MOR::Matrix4& m) { return Column(m, 3); }

inline MOR::Pointf TransformPoint(const MOR::Matrix4& m, const MOR::Pointf& p)
{
	return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
			m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
			m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
}
inline MOR::Pointf TransformVector(const MOR::Matrix4& m, const MOR::Pointf& v)
{
	return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
			m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}
inline MOR::Matrix4 Mul(const MOR::Matrix4& a, const MOR::Matrix4& b)
{
	MOR::Matrix4 out;
	MOR::Matrix4x4Product(out, a, b);
	return out;
}
// The inverse; the identity for a singular matrix, so that nothing NaN
// follows from it.
inline MOR::Matrix4 Inverse(const MOR::Matrix4& m)
{
	MOR::Matrix4 out;
	return MOR::InvertMatrix4x4(&out, m) ? out : MOR::Matrix4::Identity();
}
inline float Length(const MOR::Pointf& v) { return std::sqrt(MOR::Len2(v)); }
inline bool IsSet(const MOR::Pointf& p) { return !std::isnan(p.x); }
inline float AngleBetween(const MOR::Pointf& a, const MOR::Pointf& b)
{
	const float la = Length(a), lb = Length(b);
	if (!(la * lb > 0))
		return 0;
	return std::acos(std::clamp(MOR::Dot(a, b) / (la * lb), -1.0f, 1.0f));
}
// v turned by angle about a unit axis.
inline MOR::Pointf Rotate(const MOR::Pointf& v, const MOR::Pointf& axis, float angle)
{
	const float c = std::cos(angle), s = std::sin(angle);
	return v * c + MOR::Cross(axis, v) * s + axis * (MOR::Dot(axis, v) * (1 - c));
}
// The rotation by angle about a unit axis, as an affine matrix.
inline MOR::Matrix4 RotationMatrix(const MOR::Pointf& axis, float angle)
{
	MOR::Matrix4 m = MOR::Matrix4::Identity();
	SetColumn(m, 0, Rotate({1, 0, 0}, axis, angle));
	SetColumn(m, 1, Rotate({0, 1, 0}, axis, angle));
	SetColumn(m, 2, Rotate({0, 0, 1}, axis, angle));
	return m;
}
// The rotation part of an affine matrix, its columns made unit.
inline MOR::Matrix3 RotationPart(const MOR::Matrix4& m)
{
	MOR::Matrix3 r;
	for (int c = 0; c < 3; ++c) {
		MOR::Pointf axis = MOR::Normalize3f(Column(m, c));
		r.m[0][c] = axis.x, r.m[1][c] = axis.y, r.m[2][c] = axis.z;
	}
	return r;
}
inline MOR::Quat RotationQuat(const MOR::Matrix4& m) { return MOR::QuatFromMatrix3x3(RotationPart(m)).Normalize(); }
inline void SetRotation(TBoneTransform& t, const MOR::Quat& q)
{
	t.m_rotation[0] = q.x, t.m_rotation[1] = q.y, t.m_rotation[2] = q.z, t.m_rotation[3] = q.w;
	t.m_matrixDirty = 1;
}
inline MOR::Quat GetRotation(const TBoneTransform& t)
{
	return {t.m_rotation[0], t.m_rotation[1], t.m_rotation[2], t.m_rotation[3]};
}
// A quaternion of a rotation by angle about a unit axis.
inline MOR::Quat AxisAngleQuat(const MOR::Pointf& axis, float angle)
{
	const float s = std::sin(angle / 2);
	return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}
inline bool AllNear0(const MOR::Pointf& v, float e) { return std::fabs(v.x) <= e && std::fabs(v.y) <= e && std::fabs(v.z) <= e; }

} // namespace BT::ikmath

/*
 * Multiplies, inverts, splits and builds matrices, merges bounding spheres, and converts a
 * Transform to and from matrix form. The general 4x4 inverse is assembled from Cross4, which in
 * turn rests on Det3, while the unchecked one works from shared 2x2 minors. Transform stores its
 * axes as rows, so its conversions transpose the 3x3 block, and its inverse relies on those axes
 * being orthonormal. Results that go to an out parameter which may alias an input are gathered in
 * a local first.
 */
#include "MOR/math/crMatrix.h"

#include "MOR/math/crQuat.h"
#include "MOR/streams/crPersist.h"

#include <cmath>

namespace MOR {
namespace {

float Det3(float a0, float a1, float a2, float b0, float b1, float b2, float c0, float c1, float c2)
{
	return a0 * (b1 * c2 - b2 * c1) - a1 * (b0 * c2 - b2 * c0) + a2 * (b0 * c1 - b1 * c0);
}

Vec4f Row(const Matrix4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2], m.m[r][3]}; }
float Dot4(const Vec4f& a, const Vec4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

} // namespace

void Matrix4x4Product(Matrix4& out, const Matrix4& a, const Matrix4& b)
{
	// Filled apart from out, because out may be an operand whose elements later sums still read.
	Matrix4 r;
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
	out = r;
}

void MulMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4& out) { Matrix4x4Product(out, b, a); }

void MulMatrix3x3(const Matrix3& a, const Matrix3& b, Matrix3& out)
{
	Matrix3 r;
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			r.m[i][j] = b.m[i][0] * a.m[0][j] + b.m[i][1] * a.m[1][j] + b.m[i][2] * a.m[2][j];
	out = r;
}

void MulAffine(Matrix3x4& out, const Matrix3x4& a, const Matrix3x4& b)
{
	Matrix3x4 r;
	for (int i = 0; i < 3; ++i) {
		for (int j = 0; j < 4; ++j)
			r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
		// The missing bottom row of b is (0, 0, 0, 1), so only the last column picks up the
		// translation of a. Shifts by 5 (a) and 2 (b) along x give 1 * 2 + 5 = 7.
		r.m[i][3] += a.m[i][3];
	}
	out = r;
}

void DecomposeMatrix(const Matrix4& m, Pointf& scale, Matrix3& rotation, Pointf& translation)
{
	translation = {m.m[0][3], m.m[1][3], m.m[2][3]};
	float s[3];
	// The lengths are never negative, so a mirroring matrix keeps its reflection in the rotation
	// part and not in the sign of a scale.
	for (int j = 0; j < 3; ++j)
		s[j] = std::sqrt(m.m[0][j] * m.m[0][j] + m.m[1][j] * m.m[1][j] + m.m[2][j] * m.m[2][j]);
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			rotation.m[i][j] = m.m[i][j] / s[j];
	scale = {s[0], s[1], s[2]};
}

Matrix3 Matrix3FromAxisAngle(float angle, const Pointf& axis)
{
	auto nearZero = [](float v) { return v >= -1e-4f && v <= 1e-4f; };
	// Tested before the division by the axis length below, which a zero axis would turn into NaN.
	if (nearZero(axis.x) && nearZero(axis.y) && nearZero(axis.z))
		return Matrix3::Identity();
	const float h = angle / 2;
	// Dividing by the axis length here lets the caller pass an axis of any length. Half a turn
	// about (0, 0, 2) scales it by 1 / 2, giving the quaternion (0, 0, 1) with w near 0.
	const Pointf u = axis * (std::sin(h) / std::sqrt(Len2(axis)));
	return QuatToMatrix3({u.x, u.y, u.z, std::cos(h)});
}

Vec4f MergeSpheres(const Vec4f& a, const Vec4f& b)
{
	const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
	const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
	// An empty a yields b even if b is empty as well. Otherwise b already holds a when its radius
	// reaches across the centre distance plus the radius of a; the second test is the mirror case.
	if (a.w < 0 || b.w >= a.w + d)
		return b;
	if (b.w < 0 || a.w >= b.w + d)
		return a;
	// Here d > 0: equal centres end in one of the tests above, except for a
	// NaN radius, which gives a NaN sphere.
	const float ux = dx / d, uy = dy / d, uz = dz / d;
	// The pole of a facing away from b, and below it the pole of b facing away from a, span the
	// diameter of the result. Centres 0 and 10 on x with radii 1 and 3 give poles -1 and 13:
	// centre 6, radius (1 + 3 + 10) / 2 = 7.
	const float lo[3] = {a.x - ux * a.w, a.y - uy * a.w, a.z - uz * a.w};
	const float hi[3] = {b.x + ux * b.w, b.y + uy * b.w, b.z + uz * b.w};
	return {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, (a.w + b.w + d) / 2};
}

Matrix4 TransposeMatrix4x4(const Matrix4& m)
{
	Matrix4 r;
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			r.m[i][j] = m.m[j][i];
	return r;
}

Vec4f MulVec4Matrix(const Vec4f& v, const Matrix4& m)
{
	float out[4];
	for (int c = 0; c < 4; ++c)
		out[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c] + v.w * m.m[3][c];
	return {out[0], out[1], out[2], out[3]};
}

Vec4f Cross4(const Vec4f& a, const Vec4f& b, const Vec4f& c)
{
	// The signs alternate as in a determinant expanded along its first row. For the unit vectors
	// of y, z and w the result is (1, 0, 0, 0).
	return {
		Det3(a.y, a.z, a.w, b.y, b.z, b.w, c.y, c.z, c.w),
		-Det3(a.x, a.z, a.w, b.x, b.z, b.w, c.x, c.z, c.w),
		Det3(a.x, a.y, a.w, b.x, b.y, b.w, c.x, c.y, c.w),
		-Det3(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z),
	};
}

Matrix4* InvertMatrix4x4(Matrix4* out, const Matrix4& m)
{
	// Column i of the inverse is orthogonal to every row but row i: the 4D
	// cross product of the other three rows, in increasing order, scaled so
	// that its dot product with row i is 1.
	const Vec4f c0 = Cross4(Row(m, 1), Row(m, 2), Row(m, 3));
	// Expands the determinant along row 0, so the first column's cross product serves twice.
	const float det = Dot4(Row(m, 0), c0);
	if (det == 0)
		return nullptr;
	const Vec4f cols[4] = {c0, Cross4(Row(m, 0), Row(m, 2), Row(m, 3)), Cross4(Row(m, 0), Row(m, 1), Row(m, 3)),
		Cross4(Row(m, 0), Row(m, 1), Row(m, 2))};
	Matrix4 r;
	for (int i = 0; i < 4; ++i) {
		// Moving row i to the top passes i other rows, and each exchange flips the determinant's
		// sign; odd columns therefore need a minus to get dot product +1 with their row.
		const float k = (i & 1 ? -1 : 1) / det;
		r.m[0][i] = cols[i].x * k, r.m[1][i] = cols[i].y * k, r.m[2][i] = cols[i].z * k, r.m[3][i] = cols[i].w * k;
	}
	*out = r;
	return out;
}

bool InvertMatrix3(Matrix3& out, const Matrix3& a)
{
	const float(&m)[3][3] = a.m;
	// The cofactors of the first row give the determinant; the inverse is
	// the transposed cofactor matrix over it.
	const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
	// The minus sign of this cofactor is folded into the order of the subtraction; the entries
	// written below do the same.
	const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
	const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
	const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
	// An infinite or NaN determinant is refused as well, whereas InvertMatrix4x4 tests only for
	// exactly 0.
	if (det == 0 || !std::isfinite(det))
		return false;
	const float k = 1 / det;
	Matrix3 r;
	// The first row's cofactors go down the first column, which is the transposition.
	r.m[0][0] = c00 * k;
	r.m[1][0] = c01 * k;
	r.m[2][0] = c02 * k;
	r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
	r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
	r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
	r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
	r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
	r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
	out = r;
	return true;
}

Matrix4 InvertMatrix4x4NoCheck(const Matrix4& a)
{
	// The 2x2 minors of the top two and the bottom two rows build every 3x3
	// cofactor.
	const float(&m)[4][4] = a.m;
	// An s and a c of the same index cover the same pair of columns: 0 is columns 0 and 1, 1 is 0
	// and 2, 2 is 0 and 3, 3 is 1 and 2, 4 is 1 and 3, 5 is 2 and 3.
	const float s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1], s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
	const float s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3], s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
	const float s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3], s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
	const float c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3], c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
	const float c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2], c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
	const float c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2], c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
	// The determinant pairs each top minor with the bottom minor of the two remaining columns, so
	// the indices add up to 5.
	const float k = 1 / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
	Matrix4 r;
	// Columns 0 and 1 of the result combine the bottom minors with a top row, columns 2 and 3 the
	// top minors with a bottom row.
	r.m[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) * k;
	r.m[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) * k;
	r.m[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) * k;
	r.m[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * k;
	r.m[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) * k;
	r.m[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) * k;
	r.m[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) * k;
	r.m[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * k;
	r.m[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) * k;
	r.m[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) * k;
	r.m[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) * k;
	r.m[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * k;
	r.m[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) * k;
	r.m[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) * k;
	r.m[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) * k;
	r.m[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * k;
	return r;
}

Matrix4 Matrix4FromAxisAngle(const Pointf& axis, float angle)
{
	const Pointf k = Normalize3f(axis);
	const float c = std::cos(angle), s = std::sin(angle), u = 1 - c;
	// The sine terms carry the opposite signs to the column-vector form. A quarter turn about z
	// gives the row (0, 1, 0, 0) first, so MulVec4Matrix takes the row vector x to y.
	return {{
		{k.x * k.x * u + c, k.x * k.y * u + k.z * s, k.x * k.z * u - k.y * s, 0},
		{k.x * k.y * u - k.z * s, k.y * k.y * u + c, k.y * k.z * u + k.x * s, 0},
		{k.x * k.z * u + k.y * s, k.y * k.z * u - k.x * s, k.z * k.z * u + c, 0},
		{0, 0, 0, 1},
	}};
}

Matrix4 LookAtMatrix(const Pointf& eye, const Pointf& target, const Pointf& up)
{
	const Pointf d = target - eye;
	// eye and target must differ, since the forward axis is divided by their distance.
	const Pointf f = d * (1 / std::sqrt(Len2(d)));
	Pointf r = Cross(up, f);
	// Up along the view direction: the world's Y axis gives the side instead.
	if (std::fabs(r.x) <= 1e-4f && std::fabs(r.y) <= 1e-4f && std::fabs(r.z) <= 1e-4f)
		r = {f.z, 0, -f.x};
	r = r * (1 / std::sqrt(Len2(r)));
	// Needs no normalising: f and r are already unit length and perpendicular. The given up only
	// picks the side; this is the up axis actually used.
	const Pointf u = Cross(f, r);
	return {{
		{r.x, u.x, f.x, eye.x},
		{r.y, u.y, f.y, eye.y},
		{r.z, u.z, f.z, eye.z},
		{0, 0, 0, 1},
	}};
}

Matrix4 Transform::ToMatrix(bool ignoreScale) const
{
	const float k = ignoreScale ? 1 : m_scale;
	Matrix4 out;
	for (int r = 0; r < 3; ++r) {
		for (int c = 0; c < 3; ++c)
			out.m[r][c] = k * m_rotation[c][r];
	}
	out.m[0][3] = m_translation.x, out.m[1][3] = m_translation.y, out.m[2][3] = m_translation.z;
	out.m[3][0] = out.m[3][1] = out.m[3][2] = 0, out.m[3][3] = 1;
	return out;
}

Matrix3x4 Transform::ToMatrix3x4() const
{
	const Matrix4 full = ToMatrix(false);
	Matrix3x4 out;
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 4; ++c)
			out.m[r][c] = full.m[r][c];
	return out;
}

Matrix4 Transform::ToInverseMatrix(bool ignoreScale) const
{
	// Needs a nonzero scale unless it is ignored.
	const float k = ignoreScale ? 1 : 1 / m_scale;
	const Pointf& t = m_translation;
	Matrix4 out;
	for (int r = 0; r < 3; ++r) {
		// For orthonormal axes the transposed rotation is the inverse, so the rows are used
		// directly and the translation becomes its negated projection on each axis. With scale 2,
		// no rotation and translation (10, 0, 0) the x row is (0.5, 0, 0, -5), which takes x = 10
		// back to 0.
		const float(&row)[3] = m_rotation[r];
		for (int c = 0; c < 3; ++c)
			out.m[r][c] = k * row[c];
		out.m[r][3] = -k * (row[0] * t.x + row[1] * t.y + row[2] * t.z);
	}
	out.m[3][0] = out.m[3][1] = out.m[3][2] = 0, out.m[3][3] = 1;
	return out;
}

void Transform::SetFromMatrix(const Matrix4& m)
{
	m_translation = {m.m[0][3], m.m[1][3], m.m[2][3]};
	// Measures the third column alone, which is enough when the scale is uniform; that column must
	// not be zero, since every rotation element is divided by its length.
	m_scale = std::sqrt(m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2] + m.m[2][2] * m.m[2][2]);
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			m_rotation[r][c] = m.m[c][r] / m_scale;
}

// The 13 floats go one by one: each takes the stream's fast path while its
// buffer holds 4 bytes, and its raw path otherwise.
const char* Transform::PersistRead(PersistReadStream& stream)
{
	// The order must match PersistWrite, as nothing in the data labels the values. The first error
	// ends the read, so floats read before it may already have been replaced.
	for (auto& row : m_rotation)
		for (float& v : row)
			if (const char* error = stream.Read(v))
				return error;
	for (float* v : {&m_translation.x, &m_translation.y, &m_translation.z, &m_scale})
		if (const char* error = stream.Read(*v))
			return error;
	return nullptr;
}

const char* Transform::PersistWrite(PersistWriteStream& stream) const
{
	for (const auto& row : m_rotation)
		for (const float& v : row)
			if (const char* error = stream.Write(v))
				return error;
	for (const float* v : {&m_translation.x, &m_translation.y, &m_translation.z, &m_scale})
		if (const char* error = stream.Write(*v))
			return error;
	return nullptr;
}

} // namespace MOR

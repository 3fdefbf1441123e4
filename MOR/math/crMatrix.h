// Single-precision vectors, 4x4 matrices and transforms of the renderer, the
// animation code, the cameras and the collision tests. Matrices are row-major
// (m[r][c]) and transform column vectors: an affine matrix keeps its
// translation in the last column and (0, 0, 0, 1) as its bottom row. Pure
// functions; the transform's saved form goes through a persist stream.
#pragma once
#include "MOR/math/crPointf.h"

namespace MOR {

template <int Writing>
class PersistStream;
using PersistWriteStream = PersistStream<1>;
using PersistReadStream = PersistStream<0>;

struct Vec4f {
	float x = 0, y = 0, z = 0, w = 0;
	friend bool operator==(const Vec4f&, const Vec4f&) = default;
};
static_assert(sizeof(Vec4f) == 16);

struct Matrix4 {
	float m[4][4];
	friend bool operator==(const Matrix4&, const Matrix4&) = default;
	static Matrix4 Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }
};
static_assert(sizeof(Matrix4) == 64);

// The first three rows of an affine Matrix4.
struct Matrix3x4 {
	float m[3][4];
};
static_assert(sizeof(Matrix3x4) == 48);

struct Matrix3 {
	float m[3][3];
	friend bool operator==(const Matrix3&, const Matrix3&) = default;
	static Matrix3 Identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
};
static_assert(sizeof(Matrix3) == 36);

// A·B; out may be a or b.
void Matrix4x4Product(Matrix4& out, const Matrix4& a, const Matrix4& b);
// B·A, the entity code's order of composition (a applied first); out may be
// a or b.
void MulMatrix4x4(const Matrix4& a, const Matrix4& b, Matrix4& out);
// a·b of two affine matrices given by their first three rows; out may be a
// or b.
void MulAffine(Matrix3x4& out, const Matrix3x4& a, const Matrix3x4& b);
void MulMatrix3x3(const Matrix3& a, const Matrix3& b, Matrix3& out);
// Splits an affine transform into the lengths of the columns of its 3x3 block,
// that block with its columns divided by them, and its translation. A zero
// column is not guarded.
void DecomposeMatrix(const Matrix4& m, Pointf& scale, Matrix3& rotation, Pointf& translation);
// The rotation by angle (radians) about axis, of any length; the identity for
// an axis within 1e-4 of zero on every component.
Matrix3 Matrix3FromAxisAngle(float angle, const Pointf& axis);

// Bounding spheres as centre (x, y, z) and radius (w); a negative radius is an
// empty sphere. The smallest sphere holding both.
Vec4f MergeSpheres(const Vec4f& a, const Vec4f& b);
Matrix4 TransposeMatrix4x4(const Matrix4& m);
// The row vector v·M.
Vec4f MulVec4Matrix(const Vec4f& v, const Matrix4& m);
// The 4-vector orthogonal to a, b and c (its dot product with x is the
// determinant of the rows x, a, b, c).
Vec4f Cross4(const Vec4f& a, const Vec4f& b, const Vec4f& c);
// The inverse in out, returning out; null with out untouched when the
// determinant is exactly 0. out may be m.
Matrix4* InvertMatrix4x4(Matrix4* out, const Matrix4& m);
// The adjugate over the determinant, untested: a singular matrix gives
// infinite or NaN elements.
Matrix4 InvertMatrix4x4NoCheck(const Matrix4& m);
// The inverse of a 3x3 matrix: the adjugate over the determinant, in out.
// False, with out untouched, when the determinant is 0 or not finite. out
// may be m.
bool InvertMatrix3(Matrix3& out, const Matrix3& m);
// The transpose of the column-vector rotation by angle (radians) about axis;
// the axis is normalised (a zero axis stays zero).
Matrix4 Matrix4FromAxisAngle(const Pointf& axis, float angle);
// The frame that takes camera space (x right, y up, z forward) to world space.
Matrix4 LookAtMatrix(const Pointf& eye, const Pointf& target, const Pointf& up);

// A rotation, a translation and a uniform scale. The rows of the rotation are
// the transform's axes; in matrix form they are the columns.
//
// Saved form: the 13 floats in member order, each 4 raw little-endian bytes,
// 52 bytes with no header.
struct Transform {
	float m_rotation[3][3];
	Pointf m_translation;
	float m_scale;

	Matrix4 ToMatrix(bool ignoreScale) const;
	Matrix3x4 ToMatrix3x4() const; // always scaled
	Matrix4 ToInverseMatrix(bool ignoreScale) const;
	// For a matrix that holds a rotation with one uniform scale.
	void SetFromMatrix(const Matrix4& m);

	// Null, or the stream's error text.
	const char* PersistRead(PersistReadStream& stream);
	const char* PersistWrite(PersistWriteStream& stream) const;
};
static_assert(sizeof(Transform) == 52);

} // namespace MOR

/*
 * Checks the matrix functions, the Transform type with its saved form, and the merging of bounding
 * spheres. Two conventions meet here: Matrix4FromAxisAngle and MulVec4Matrix work with row
 * vectors, while LookAtMatrix, ToMatrix, MulMatrix and Matrix3FromAxisAngle have the axes in
 * columns and translation in the last one. Inverses are verified by multiplying back to the
 * identity, and failing calls are given a filled output to show that it stays untouched.
 */
#include "MOR/math/crMatrix.h"

#include "MOR/streams/crPersist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using MOR::Matrix4;
using MOR::Pointf;

void ExpectNear(const Matrix4& a, const Matrix4& b, float tolerance = 1e-5f)
{
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			EXPECT_NEAR(a.m[r][c], b.m[r][c], tolerance) << "element " << r << ", " << c;
}

Matrix4 Product(const Matrix4& a, const Matrix4& b)
{
	Matrix4 out;
	MOR::Matrix4x4Product(out, a, b);
	return out;
}

// Has no symmetry and is invertible, so a swapped index or a wrong sign shows up in the results.
const Matrix4 kGeneral{{{2, 1, 0, 3}, {-1, 3, 2, 0}, {0.5f, 0, 1, -2}, {1, 2, -1, 4}}};

TEST(Matrix4, ProductTransposeAndRowVector)
{
	Matrix4 m = kGeneral;
	MOR::Matrix4x4Product(m, m, Matrix4::Identity()); // the output may be an input
	EXPECT_EQ(m, kGeneral);
	const Matrix4 t = MOR::TransposeMatrix4x4(kGeneral);
	EXPECT_EQ(t.m[0][3], kGeneral.m[3][0]);
	// (A·B)ᵀ = Bᵀ·Aᵀ checks the product's index order.
	ExpectNear(MOR::TransposeMatrix4x4(Product(kGeneral, t)), Product(MOR::TransposeMatrix4x4(t), t));
	const MOR::Vec4f v = MOR::MulVec4Matrix({1, 0, 0, 2}, kGeneral);
	EXPECT_EQ(v, (MOR::Vec4f{4, 5, -2, 11})); // row 0 plus twice row 3
}

TEST(Matrix4, InversesMultiplyToTheIdentity)
{
	// On success InvertMatrix4x4 returns its output pointer, and null for a singular matrix. The
	// unchecked form returns the matrix by value and so has no way to report failure.
	Matrix4 inv;
	ASSERT_EQ(MOR::InvertMatrix4x4(&inv, kGeneral), &inv);
	ExpectNear(Product(inv, kGeneral), Matrix4::Identity());
	ExpectNear(Product(MOR::InvertMatrix4x4NoCheck(kGeneral), kGeneral), Matrix4::Identity());
	// Inverting in place must give exactly the same floats as inverting into another matrix, so
	// the input has to be read in full before it is overwritten.
	Matrix4 same = kGeneral;
	ASSERT_EQ(MOR::InvertMatrix4x4(&same, same), &same);
	EXPECT_EQ(same, inv);
	ASSERT_NE(MOR::InvertMatrix4x4(&inv, Matrix4::Identity()), nullptr);
	EXPECT_EQ(inv, Matrix4::Identity());
	// The 4D cross product is orthogonal to its three arguments.
	const MOR::Vec4f a{1, 2, 3, 4}, b{0, -1, 2, 5}, c{3, 0, 1, -2};
	// Small integers are exact in float, so the dot products can be compared with 0 without a
	// tolerance.
	const MOR::Vec4f x = MOR::Cross4(a, b, c);
	for (const MOR::Vec4f& v : {a, b, c})
		EXPECT_EQ(v.x * x.x + v.y * x.y + v.z * x.z + v.w * x.w, 0);
}

TEST(Matrix4, SingularMatrixIsNotInvertedAndLeavesTheOutput)
{
	Matrix4 zeroRow = kGeneral;
	for (float& e : zeroRow.m[2])
		e = 0;
	Matrix4 out = kGeneral;
	EXPECT_EQ(MOR::InvertMatrix4x4(&out, zeroRow), nullptr);
	EXPECT_EQ(out, kGeneral);
	// The unchecked form divides by the zero determinant, so the caller receives infinities or
	// NaNs instead of an error.
	const Matrix4 unchecked = MOR::InvertMatrix4x4NoCheck(zeroRow);
	EXPECT_FALSE(std::isfinite(unchecked.m[0][0]));
}

TEST(Matrix4, AxisAngleAndLookAt)
{
	// The transpose of the column-vector rotation: a quarter turn about Z
	// takes the row vector X to Y, the column vector X to -Y.
	const Matrix4 r = MOR::Matrix4FromAxisAngle({0, 0, 7}, 1.5707964f);
	// The axis has length 7, yet the result is a pure rotation: the function normalizes it.
	const MOR::Vec4f row = MOR::MulVec4Matrix({1, 0, 0, 1}, r);
	EXPECT_NEAR(row.x, 0, 1e-6f);
	EXPECT_NEAR(row.y, 1, 1e-6f);
	EXPECT_NEAR(r.m[0][1], 1, 1e-6f);
	EXPECT_NEAR(r.m[1][0], -1, 1e-6f);
	EXPECT_EQ(MOR::Matrix4FromAxisAngle({0, 0, 0}, 1.0f).m[3][3], 1);

	// Forward is (0, 1, 0), and right is up × forward = (0, 0, 1) × (0, 1, 0) = (-1, 0, 0). The
	// eye position stands in the fourth column.
	const Matrix4 eye = MOR::LookAtMatrix({1, 2, 3}, {1, 12, 3}, {0, 0, 1});
	// Columns: right, up, forward, eye.
	const Matrix4 expected{{{-1, 0, 0, 1}, {0, 0, 1, 2}, {0, 1, 0, 3}, {0, 0, 0, 1}}};
	ExpectNear(eye, expected);
	// Looking straight down with up along the view: (0, 1, 0) is the hint.
	const Matrix4 down = MOR::LookAtMatrix({0, 0, 10}, {0, 0, 0}, {0, 0, 1});
	// An up vector parallel to the view has a zero cross product with it and gives no right axis,
	// so the substitute hint is needed here.
	for (int i = 0; i < 3; ++i)
		EXPECT_TRUE(std::isfinite(down.m[i][0]) && std::isfinite(down.m[i][1]));
	ExpectNear(down, Matrix4{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 10}, {0, 0, 0, 1}}});
}

MOR::Transform SampleTransform()
{
	MOR::Transform t;
	// A tilted axis leaves no zero in the rotation, so a missing transpose cannot go unnoticed.
	const Matrix4 r = MOR::Matrix4FromAxisAngle({1, 2, 3}, 0.7f);
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			t.m_rotation[i][j] = r.m[i][j];
	t.m_translation = {10, -20, 30.5f};
	t.m_scale = 2.5f;
	return t;
}

TEST(Transform, MatrixFormsInvertAndRoundTrip)
{
	const MOR::Transform t = SampleTransform();
	// Both calls need the same flag: an inverse with scale does not undo a matrix without it.
	for (bool ignoreScale : {false, true})
		ExpectNear(Product(t.ToInverseMatrix(ignoreScale), t.ToMatrix(ignoreScale)), Matrix4::Identity(), 2e-5f);
	const Matrix4 m = t.ToMatrix(false);
	// The rows of m_rotation become the columns of the matrix, so element [0][1] comes from
	// [1][0], times the scale.
	EXPECT_EQ(m.m[0][1], 2.5f * t.m_rotation[1][0]); // the axes are the columns
	const MOR::Matrix3x4 m34 = t.ToMatrix3x4();
	// The 3x4 form is the first three rows of the 4x4 matrix, byte for byte; the dropped row is
	// the constant (0, 0, 0, 1).
	EXPECT_EQ(0, memcmp(m34.m, m.m, sizeof m34));
	MOR::Transform back;
	// Scale and rotation are mixed in the matrix and come back through a division, hence the
	// tolerances, while the translation is copied and compares exactly.
	back.SetFromMatrix(m);
	EXPECT_NEAR(back.m_scale, 2.5f, 1e-5f);
	EXPECT_EQ(back.m_translation, t.m_translation);
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			EXPECT_NEAR(back.m_rotation[i][j], t.m_rotation[i][j], 1e-6f);
}

TEST(Transform, SavedFormIs52RawBytes)
{
	const MOR::Transform t = SampleTransform();
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		// A 16-byte buffer sends the later floats through the raw path.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		// The stream functions return null on success and an error string otherwise. The writer is
		// finished and released at the end of this scope, before the block is measured.
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 18, 0), nullptr);
		ASSERT_EQ(t.PersistWrite(*out), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	ASSERT_EQ(block->GetSize(), 52u);
	std::vector<uint8_t> bytes(52);
	ASSERT_EQ(block->Read(0, bytes.data(), 52), nullptr);
	// The layout is fixed: 36 bytes of rotation, 12 of translation from offset 36 and 4 of scale
	// from 48. Reordering the writes would make saved data unreadable.
	EXPECT_EQ(0, memcmp(bytes.data(), &t.m_rotation, 36));
	EXPECT_EQ(0, memcmp(bytes.data() + 36, &t.m_translation, 12));
	EXPECT_EQ(0, memcmp(bytes.data() + 48, &t.m_scale, 4));

	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 18, 0), nullptr);
	MOR::Transform back;
	ASSERT_EQ(back.PersistRead(*in), nullptr);
	EXPECT_EQ(0, memcmp(&back, &t, sizeof t));

	// Rotation and translation take 48 bytes, which leaves 2 of the 4 bytes of the scale, and the
	// read has to report the end of the stream.
	block->SetSize(50); // a stream that ends inside the scale
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 18, 0), nullptr);
	EXPECT_STREQ(back.PersistRead(*in), MOR::kEndOfStream);
}

TEST(Normalize3f, UnitCopyAndZeroStaysZero)
{
	EXPECT_EQ(MOR::Normalize3f({0, 0, 0}), (Pointf{0, 0, 0}));
	const Pointf n = MOR::Normalize3f({3, 0, -4});
	EXPECT_NEAR(n.x, 0.6f, 1e-7f);
	EXPECT_NEAR(n.z, -0.8f, 1e-7f);
}

} // namespace

namespace {

TEST(MulMatrix, ComposesBAfterA)
{
	// A scales x by 2, B moves x by 3: B·A takes x to 2x + 3.
	const Matrix4 a{{{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
	const Matrix4 b{{{1, 0, 0, 3}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
	Matrix4 out = a;
	// MulMatrix4x4 takes its output last, unlike Matrix4x4Product, and applies its first argument
	// first. The other order would scale the translation too and give 2 * 3 = 6 in [0][3].
	MOR::MulMatrix4x4(out, b, out); // the output may be an input
	EXPECT_EQ(out.m[0][0], 2);
	EXPECT_EQ(out.m[0][3], 3);
	const MOR::Matrix3 a3{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}; // a quarter turn about z
	const MOR::Matrix3 b3{{{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
	MOR::Matrix3 out3 = b3;
	MOR::MulMatrix3x3(a3, out3, out3);
	// The product is b3·a3, which doubles the first row of the turn; a3·b3 would double its first
	// column instead.
	EXPECT_EQ(out3, (MOR::Matrix3{{{0, -2, 0}, {1, 0, 0}, {0, 0, 1}}}));
}

TEST(DecomposeMatrix, ScaleRotationAndTranslation)
{
	const MOR::Matrix3 r = MOR::Matrix3FromAxisAngle(0.7f, {1, 2, 3});
	const float scale[3] = {2, 0.5f, 3};
	Matrix4 m = Matrix4::Identity();
	for (int i = 0; i < 3; ++i) {
		for (int j = 0; j < 3; ++j)
			m.m[i][j] = r.m[i][j] * scale[j];
		m.m[i][3] = float(i + 1);
	}
	Pointf s, t;
	MOR::Matrix3 rotation;
	MOR::DecomposeMatrix(m, s, rotation, t);
	EXPECT_NEAR(s.x, 2, 1e-6f);
	EXPECT_NEAR(s.y, 0.5f, 1e-6f);
	EXPECT_NEAR(s.z, 3, 1e-6f);
	EXPECT_EQ(t, (Pointf{1, 2, 3}));
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			EXPECT_NEAR(rotation.m[i][j], r.m[i][j], 1e-6f);
}

TEST(Matrix3FromAxisAngle, RotationAndTheNearZeroAxis)
{
	// An axis this short has no reliable direction, so the result is the identity whatever the
	// angle.
	EXPECT_EQ(MOR::Matrix3FromAxisAngle(1, {0, 0, 0.00005f}), MOR::Matrix3::Identity());
	// The angle comes first here and the result is for column vectors: [0][1] is -1, where
	// Matrix4FromAxisAngle has +1.
	const MOR::Matrix3 m = MOR::Matrix3FromAxisAngle(1.5707964f, {0, 0, 2});
	const float expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			EXPECT_NEAR(m.m[i][j], expected[i][j], 1e-6f);
}

TEST(MergeSpheres, SmallestSphereHoldingBoth)
{
	using MOR::Vec4f;
	// A sphere is its centre in x, y, z and its radius in w, and a negative radius means empty. In
	// the first row the spheres span x from -1 to 5, which gives centre 2 and radius 3.
	struct Case {
		Vec4f a, b, expected;
	} cases[] = {
		{{0, 0, 0, 1}, {4, 0, 0, 1}, {2, 0, 0, 3}},
		{{0, 0, 0, -1}, {5, 5, 5, 2}, {5, 5, 5, 2}},  // a empty
		{{5, 5, 5, 2}, {0, 0, 0, -1}, {5, 5, 5, 2}},  // b empty
		{{0, 0, 0, 5}, {1, 0, 0, 1}, {0, 0, 0, 5}},   // b inside a
		{{1, 0, 0, 1}, {0, 0, 0, 5}, {0, 0, 0, 5}},   // a inside b
		{{0, 0, 0, 1}, {0, 0, 3, 2}, {0, 0, 2, 3}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::MergeSpheres(c.a, c.b), c.expected) << c.a.x << " " << c.b.x;
}

TEST(Matrix3, InverseOrFailureLeavingTheOutput)
{
	const MOR::Matrix3 m{{{2, 1, 0}, {-1, 3, 2}, {0.5f, 0, 1}}};
	MOR::Matrix3 inv, product;
	ASSERT_TRUE(MOR::InvertMatrix3(inv, m));
	MOR::MulMatrix3x3(inv, m, product);
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-6f) << i << ", " << j;
	MOR::Matrix3 same = m;
	ASSERT_TRUE(MOR::InvertMatrix3(same, same));
	EXPECT_EQ(same, inv);
	// Singular (a repeated row), and a determinant that is not finite.
	const float inf = INFINITY;
	// Comparing the determinant with 0 would catch only the first of these, since infinity and NaN
	// both differ from 0.
	for (const MOR::Matrix3& bad : {MOR::Matrix3{{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}},
			 MOR::Matrix3{{{inf, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, MOR::Matrix3{{{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}) {
		MOR::Matrix3 out = m;
		EXPECT_FALSE(MOR::InvertMatrix3(out, bad));
		EXPECT_EQ(out, m);
	}
}

} // namespace

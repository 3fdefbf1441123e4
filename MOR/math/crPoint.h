// The engine's shared geometric value types: the integer world point and box,
// the integer axis-angle rotation and the float 3-vector. Plain, trivially
// copyable records; the operations on them live in the modules named beside
// each declaration.
#pragma once
#include <cstdint>

namespace MOR {

// A z equal to this marks a two-dimensional point or a box without z range.
constexpr int32_t nInvalidZ = 0x7FFFFFFF;

// Integer world point in millimetres.
struct Point {
	int32_t x = 0, y = 0, z = 0;

	bool IsValidZ() const { return z != nInvalidZ; }
	// False when any coordinate is the invalid 0x80000000.
	bool IsValid() const { return x != INT32_MIN && y != INT32_MIN && z != INT32_MIN; }
	friend bool operator==(const Point&, const Point&) = default;

	// Length, 2D without a valid z; the integer root loses low bits once the
	// squared length passes 32 bits.  [crPoint]
	uint64_t Len() const;

	// Each component times a over b in 64 bits, rounded half away from zero;
	// an invalid z stays invalid. b must not be 0.  [crPoint]
	Point MulDivRound(int32_t a, int32_t b) const;
	// Squared distance over x, y and, when both z are valid, z.  [crPoint]
	uint64_t Dist2(const Point& other) const;
	// One 64-bit integer from bit 0: x and y in 22 bits each, z in the top
	// 20 (524287: no z), each clamped to its field. The low end of the x and
	// y fields and of z reads back as the invalid coordinate.  [crPoint]
	int64_t Pack() const;

	// Scales x, y and a valid z to the given length; a zero vector gets
	// y = length.  [crVector]
	void SetLen(int32_t length);
	// Drops z, then scales x and y as SetLen does.  [crVector]
	void SetLen2D(int32_t length);
};
static_assert(sizeof(Point) == 12);

// The point a Point::Pack value stands for: the low end of a field is the
// invalid coordinate and the top of z no z.  [crPoint]
Point UnpackPoint(int64_t packed);

// a·b/c in 64 bits, rounded to nearest with halves away from zero; c must not
// be 0.  [crPoint]
int64_t MulDivRound(int32_t a, int32_t b, int32_t c);
// p turned about the Z axis by angle (minutes of arc) through the 4096 sine
// table, rounded half away from zero; z is kept.  [crPoint]
Point RotatePoint2D(const Point& p, int32_t angle);

// All three coordinates 0x80000000.
constexpr Point InvalidPoint{INT32_MIN, INT32_MIN, INT32_MIN};

// Float 3-vector.
struct Pointf {
	float x = 0, y = 0, z = 0;

	friend bool operator==(const Pointf&, const Pointf&) = default;

	// Squared distance to the segment a-b; a zero-length segment measures
	// to a.  [crPoint]
	float DistToSegment2(const Pointf& a, const Pointf& b) const;
};
static_assert(sizeof(Pointf) == 12);

// Integer box, max exclusive. Empty when min x >= max x or min y >= max y;
// without z range when either z bound is nInvalidZ.
struct Box {
	Point min, max;

	friend bool operator==(const Box&, const Box&) = default;

	bool IsEmpty() const { return min.x >= max.x || min.y >= max.y; }
	bool HasZ() const { return min.z != nInvalidZ && max.z != nInvalidZ; }

	// Per-axis gap from the box to p (0 inside).  [crBox]
	Point DistVector2D(const Point& p) const;
	Point DistVector(const Point& p) const;
	uint64_t Dist2D2(const Point& p) const;
	uint64_t DistToBox2(const Box& other) const;
	uint64_t DistToBox2D2(const Box& other) const;
	// Relation codes irOutside, irInside, irIntersect (crBox.h).  [crBox]
	int Intersect(const Box& other) const;
	int Intersect2D(const Box& other) const;
	void Extend(const Box& other);
	void IntersectWith(const Box& other);
	void AddPoint(int32_t x, int32_t y, int32_t z);
	// The cells within r of p: min p - r, max p + r + 1, z likewise when p
	// has it; the cleared box for an invalid p.  [crBox]
	static Box AroundPoint(const Point& p, int32_t r);
	// The box of a non-empty point range with inclusive max (no unit added);
	// no z range as soon as one point lacks z.  [crBox]
	static Box FromPoints(const Point* first, const Point* end);
};
static_assert(sizeof(Box) == 24);

// Rotation by angle (minutes of arc) about a unit axis of length 4096.
struct Quaternion {
	Point axis;
	int32_t angle = 0;

	friend bool operator==(const Quaternion&, const Quaternion&) = default;
};
static_assert(sizeof(Quaternion) == 16);

} // namespace MOR

// Readable test output for the geometric value types.
#pragma once
#include "MOR/math/crPoint.h"

#include <ostream>

namespace MOR {

inline std::ostream& operator<<(std::ostream& os, const Point& p) { return os << '(' << p.x << ", " << p.y << ", " << p.z << ')'; }
inline std::ostream& operator<<(std::ostream& os, const Box& b) { return os << b.min << " - " << b.max; }
inline std::ostream& operator<<(std::ostream& os, const Quaternion& q) { return os << q.angle << " about " << q.axis; }

} // namespace MOR

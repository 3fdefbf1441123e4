// Float vector helpers of the collision code.
#pragma once
#include "MOR/crPoint.h"

namespace VEX {

// Normalises v in place and returns 1 / its former length; a zero vector
// stays zero and gives 1.
float NormalizeVector(MOR::Pointf& v);

} // namespace VEX

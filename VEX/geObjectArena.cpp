/*
 * Sets the arena region, accepting sizes up to and including kMaxSize.
 */
#include "VEX/geObjectArena.h"

namespace VEX {

bool ObjectArena::SetRegion(char* base, size_t size)
{
	if (uint64_t(size) > kMaxSize)
		return false;
	s_base = base;
	s_size = size;
	return true;
}

} // namespace VEX

// The rebuild of a box: heights and types restored from the XOR masks,
// object surfaces applied again, the ground and slab pass rules, the
// walkable surfaces, and the scripts told. Until the pass-grid rebuild comes
// a rebuild refreshes the walkable surfaces only, and a request made while
// pass edits run changes nothing (geRealm.cpp).
#include "VEX/geRealm.h"
#include "VEX/geWalkable.h"

namespace VEX {

LuaInt FloorSlabMaxRadius("const.FloorSlabMaxRadius", 0);

void Realm::RebuildNow(const MOR::Box& box, int32_t mask, const MOR::Box&)
{
	if (mask & esWalk) {
		InvalidateWalkables(box);
		UpdateWalkables();
	}
}

} // namespace VEX

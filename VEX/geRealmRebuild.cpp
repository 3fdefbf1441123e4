// The rebuild of a box: heights and types restored from the XOR masks,
// object surfaces applied again, the ground and slab pass rules, and the
// scripts told. It comes with the pass-grid rebuild; until then only the
// requests are kept (geRealm.cpp), and a request made while pass edits run
// changes nothing.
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

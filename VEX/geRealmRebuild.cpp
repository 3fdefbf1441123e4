// The rebuild of a box: heights and types restored from the XOR masks,
// object surfaces applied again, the ground and slab pass rules, and the
// scripts told. It comes with the pass-grid rebuild; until then only the
// requests are kept (geRealm.cpp), and a request made while pass edits run
// changes nothing.
#include "VEX/geRealm.h"

namespace VEX {

void Realm::RebuildNow(const MOR::Box&, int32_t, const MOR::Box&) {}

} // namespace VEX

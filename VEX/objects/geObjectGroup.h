// Groups of objects moved and turned about a centre, the census of live
// objects taken when the object pool runs out, and the script property unit
// collision reads.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crQuat.h"
#include "VEX/objects/geObject.h"

namespace VEX {

// The average visual position of the objects on the map; ptInvalidPos when
// there are none.
MOR::Point CenterOfMasses(const std::vector<GameObject*>& objects);
// Moves every object by offset, then turns the group by angle (minutes of
// arc) about the vertical through centre (ptInvalidPos: their centre of
// masses), each object turning with it; with the realm's pass edits
// suspended. Objects on the ground stay there.
void RotateObjectsAroundAxisZ(const std::vector<GameObject*>& objects, int32_t angle, MOR::Point centre,
	const MOR::Point& offset);
// The same with any rotation; a centre without z stands on the terrain.
void RotateObjectsAroundCenter(const std::vector<GameObject*>& objects, MOR::Quat q, MOR::Point centre,
	const MOR::Point& offset);

// Counts the live objects per class name, once: the first time the object
// pool runs out. The counts, largest first and by name on ties.
void DumpGameObjectCount();
const std::vector<std::pair<MOR::StrID, int32_t>>& GetGameObjectCensus();

// The object's script field "collision_height": a boolean as 0 or 1, an
// integer, a float rounded down (0 beyond the 64-bit range); 0x80000001
// (as int32) without a table or for anything else.
int64_t GetObjectCollisionHeight(GameObject* object);

} // namespace VEX

// Entities: the shared definitions of what a kind of game object looks like
// and how it occupies space. So far this holds what collision gives the
// entity code: the triangles that stand for a collider of an entity mesh.
// The entity module completes the class.
#pragma once
#include "VEX/geCollision.h"

namespace VEX {

class Entity {
public:
	// One collider of an entity mesh.
	struct ColliderData {
		// Hands the callback the triangles that stand for the shape of d
		// (corners in world metres; esStop stops) when the shape touches box:
		// a box's twelve faces, a sphere's two tessellated hemispheres, a
		// capsule's caps and side, every triangle of a mesh, the cells of a
		// height field under box. 1 when the enumeration ran to its end or
		// the shape misses box, 0 when the callback stopped it.
		static int IntersectBox(const ColliderDesc& d, TriangleCallback callback, const AABB& box);
	};
};

} // namespace VEX

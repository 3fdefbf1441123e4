// Where an object stands at its clock, as its surface walks and shape tests
// see it: the visual position, the orientation (an attached object's world
// orientation unless it keeps its own), the scale percentage multiplied up
// the attach chain, whether an odd number of the chain is mirrored, and the
// skew of its extra transform. A bone-attached object stands on its
// parent's attach spot.
#pragma once
#include "MOR/math/crPoint.h"

namespace VEX {

class GameObject;

struct ObjectPlacement {
	MOR::Point pos;
	MOR::Point axis{0, 0, 4096};
	int32_t angle = 0; // minutes of arc
	int32_t scale = 100;
	bool mirrored = false;
	float sine = 0, cosine = 1;
	int16_t skewX = 0, skewY = 0; // per mille of x and y added to z

	// ignoreScale: scale 100.
	static ObjectPlacement Of(GameObject* object, bool ignoreScale);

	// A local point (entity units) in the world: skewed, scaled, mirrored in
	// y, turned about the axis and moved to pos; an unbounded z stays so.
	MOR::Point ToWorld(const MOR::Point& local) const;
	// A world vector relative to origin turned back into the object's frame
	// (neither scale nor mirroring undone), in floats.
	MOR::Pointf ToFrame(const MOR::Point& world, const MOR::Point& origin) const;
};

} // namespace VEX

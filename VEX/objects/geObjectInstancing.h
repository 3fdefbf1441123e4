// One game object with the Instancing component stands for many copies of
// its entity state, drawn where a named instance enumerator puts them.
// Modules register their enumerators by name; a component takes a copy of
// the one registered when it is bound (saved games re-bind by name).
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crPoint.h"
#include "VEX/objects/geObjectComponents.h"

namespace VEX {

// The registry's entry of the name, made empty when missing; assigning to it
// registers (or replaces) the enumerator.
InstanceEnumerator& InstancingRegistry(MOR::StrID name);

// One instance for the renderer: rotation and scale in the first three
// columns of each row, translation in metres in the fourth.
struct InstanceTransform {
	MOR::Matrix3x4 m_matrix;
	uint32_t m_index;
};

// The render object's per-instance callback: appends the instance's entry.
void InstanceTransformCollect(std::vector<InstanceTransform>& out, const MOR::Point& pos, int32_t angle,
							  const MOR::Point& axis, int32_t scale, uint32_t index);

// Min below max in x and y, and in z unless either z is unset.
bool IsValidInstancingBox(const MOR::Box& box);

// Binds the object's instances to the enumerator of name, adding the
// component when missing (an empty name on an object without it does
// nothing). A valid box with a radius not negative is stored as the bounds;
// otherwise they are computed from the instances. Returns the object to use
// from then on (the record is reallocated when the component is added).
GameObject* SetInstancing(GameObject* object, MOR::StrID name, const MOR::Box* box, const MOR::Point& centre,
						  int32_t radius);

} // namespace VEX

// What the render-object modules share: the owner's flag word and the
// matrix form of a placement.
//
// The game-object flag word as the render objects touch it from the frame's
// worker threads while the game thread may set other bits: the bits render
// objects set and clear all lie in the low 32 bits, so they change that half
// with atomic operations (the 64-bit word is only 4-aligned in the record).
#pragma once
#include <atomic>
#include <cstddef>
#include <cmath>
#include <cstdint>

#include "BT/frame/btRenderObj.h"

#include "VEX/objects/geObject.h"

namespace BT {

inline std::atomic_ref<uint32_t> OwnerFlagsLow(VEX::GameObject* object)
{
	return std::atomic_ref<uint32_t>(
		*reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(object) + offsetof(VEX::GameObject, m_gameFlags)));
}
inline std::atomic_ref<uint32_t> OwnerFlagsHigh(VEX::GameObject* object)
{
	return std::atomic_ref<uint32_t>(
		*reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(object) + offsetof(VEX::GameObject, m_gameFlags) + 4));
}

inline uint64_t LoadOwnerFlags(VEX::GameObject* object)
{
	const uint64_t low = OwnerFlagsLow(object).load(std::memory_order_relaxed);
	return low | uint64_t(OwnerFlagsHigh(object).load(std::memory_order_relaxed)) << 32;
}
inline void AndOwnerFlags(VEX::GameObject* object, uint32_t mask)
{
	OwnerFlagsLow(object).fetch_and(mask, std::memory_order_relaxed);
}
inline void OrOwnerFlags(VEX::GameObject* object, uint32_t bits)
{
	OwnerFlagsLow(object).fetch_or(bits, std::memory_order_relaxed);
}
// The object and everything attached below it.
inline void OrHierarchyFlags(VEX::GameObject* object, uint32_t bits)
{
	OrOwnerFlags(object, bits);
	object->ForEachChild([bits](VEX::GameObject* child) { OrHierarchyFlags(child, bits); });
}

// A placement matrix as a transform: the translation from the last column,
// the scale as the length of the third column, the rotation as the 3x3 part
// over it (rows of the transform's rotation = the matrix's columns). A scale
// of 0 keeps the identity rotation.
inline void DecomposePlacement(const MOR::Matrix4& m, MOR::Transform& out)
{
	out.m_translation = {m.m[0][3], m.m[1][3], m.m[2][3]};
	const float scale = std::sqrt(m.m[0][2] * m.m[0][2] + m.m[1][2] * m.m[1][2] + m.m[2][2] * m.m[2][2]);
	out.m_scale = scale;
	for (int axis = 0; axis < 3; ++axis)
		for (int i = 0; i < 3; ++i)
			out.m_rotation[axis][i] = scale != 0 ? m.m[i][axis] / scale : (axis == i ? 1.0f : 0.0f);
}

// Applies the special orientation of the mode word (mode in the low byte,
// signed parameter above) to the object's placement (btSpecialOrientation.cpp).
void ApplySpecialOrientation(RenderObj& renderObj, VEX::GameObject* object, uint32_t modeWord);

} // namespace BT

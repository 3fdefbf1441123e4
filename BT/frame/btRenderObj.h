// The render-side object of a game object, as the game side reads it: its
// kind, frame mark and level of detail, and where its animated skeleton puts
// the entity's spots. The frame builder's render objects implement it; the
// game object's render-object link (an arena offset) is resolved to one by
// the renderer's render-link service (geObjectServices.h). Where no render
// object answers, the game side uses the entity's data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/math/crPoint.h"

namespace BT {

inline constexpr uint32_t kRenderObjKindMask = 0xF;
inline constexpr uint32_t kParRenderObjKind = 3; // BT::ParRenderObj

class RenderObj {
public:
	virtual ~RenderObj() = default;

	uint32_t GetKind() const { return m_kindWord & kRenderObjKindMask; }
	// The level of detail the renderer drew the object with last.
	int32_t GetLOD() const { return m_lod; }

	// The spot's world position from the animated skeleton (float metres x
	// 1000, + 0.1, truncated); false without entity or spot.
	virtual bool GetSpotPos(int32_t spot, MOR::Point& out) = 0;
	// The spot's animated world orientation (axis of length 4096, minutes of
	// arc) and scale percent; false without entity or spot.
	virtual bool GetSpotAxisAngle(int32_t spot, MOR::Point& axis, int32_t& angle) = 0;
	virtual bool GetSpotScale(int32_t spot, int32_t& scale) = 0;

	uint32_t m_kindWord = 0; // the kind in bits 0 .. 3
	uint16_t m_frameMark = 0;
	int8_t m_lod = -1;
};

// The render object of a game object that shows a particle system: it emits
// while its emit flag is set; the particles it emitted live on after.
class ParRenderObj : public RenderObj {
public:
	static constexpr uint32_t kEmitting = 0x2;

	void StopEmitting() { m_flags &= ~kEmitting; }
	// The particles alive now.
	virtual size_t GetNumParticles() const = 0;

	uint32_t m_flags = 0;
	// The instance's state block: the 15 custom-data words first when
	// m_flags has 0x1, then each behaviour's state at its offset.
	uint8_t* m_instanceData = nullptr;
};

// The particle render object behind a render object, null for any other kind.
inline ParRenderObj* AsParRenderObj(RenderObj* object)
{
	return object && object->GetKind() == kParRenderObjKind ? static_cast<ParRenderObj*>(object) : nullptr;
}

} // namespace BT

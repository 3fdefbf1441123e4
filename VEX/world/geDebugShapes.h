// Shapes that engine code asks to see in the 3D view for a while (collider
// outlines, collision-mesh edges, the box of a pass rebuild): metres in the
// world frame, colours 0xAARRGGBB, a duration in milliseconds (0 ends at the
// next removal). Any thread. The renderer's debug-draw collector implements
// it and installs it before main.
#pragma once
#include <glm/vec3.hpp>

#include <cstdint>

namespace VEX {

class IDebugShapes {
public:
	virtual void AddBox(const glm::vec3& min, const glm::vec3& max, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration) = 0;
	virtual void AddSphere(const glm::vec3& centre, float radius, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration) = 0;
	virtual void AddCapsule(const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration) = 0;
	virtual void AddSegment(const glm::vec3& a, const glm::vec3& b, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration) = 0;

protected:
	~IDebugShapes() = default;
};

void SetDebugShapes(IDebugShapes* shapes);
// The collector the renderer installed.
IDebugShapes& DebugShapes();

} // namespace VEX

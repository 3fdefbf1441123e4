// The debug-draw collector: shapes that engine code wants to see in the 3D
// view for a while (collider outlines, collision-mesh edges), one fixed-size
// entry each, added from any thread under the collector's lock.
//
// Until the renderer's debug drawing lands the collector only records: the
// entries stay in the list, nothing draws them and nothing removes expired
// ones. Readers of the list hold Lock().
#pragma once
#include <glm/vec3.hpp>

#include <cstdint>
#include <mutex>
#include <vector>

namespace BT {

// The kind of an entry.
enum class DelayedShape : int32_t {
	Box = 0,         // m_a minimum, m_b maximum corner
	Sphere = 1,      // m_a centre, m_scalar radius
	Capsule = 2,     // m_a, m_b end centres, m_scalar radius
	OrientedBox = 3, // m_a, m_b local corners under the entry's transform
	Cone = 4,
	Cross = 5,       // m_a centre, m_b half extents
	Axes = 6,
	Arrow = 7,
	Plane = 8,
	Frustum = 9,
	Segment = 10,    // m_a, m_b end points
};

class DelayedRenderer {
public:
	struct Entry {
		DelayedShape m_shape = DelayedShape::Box;
		glm::vec3 m_a{0.0f}, m_b{0.0f}; // metres, world frame
		float m_scalar = 0;
		int32_t m_endTime = 0; // real-time clock; 0 expires at the next removal
		uint32_t m_color = 0;  // 0xAARRGGBB
		uint8_t m_depthWrite = 0;
		uint8_t m_depthTest = 0;
	};

	// The one collector, made on first use; callers hold Lock().
	static DelayedRenderer& Instance();
	// The collector's recursive lock.
	static std::recursive_mutex& Lock();

	// Add one entry under the lock; a non-zero duration (milliseconds) ends
	// that long after the present real time.
	static void AddBox(const glm::vec3& min, const glm::vec3& max, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration);
	static void AddSphere(const glm::vec3& centre, float radius, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration);
	static void AddCapsule(const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration);
	static void AddSegment(const glm::vec3& a, const glm::vec3& b, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration);

	std::vector<Entry> m_entries; // in the order of adding
};

} // namespace BT

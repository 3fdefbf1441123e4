// The debug-draw collector: shapes that engine code wants to see in the 3D
// view for a while (collider outlines, collision-mesh edges), one fixed-size
// entry each, added from any thread under the collector's lock. Draw turns
// the entries into line and triangle batches of an immediate geometry
// buffer, consecutive entries of the same kind and depth switches sharing a
// batch; once per frame the frame loop removes the expired ones
// (RemoveExpired). Readers of the list hold Lock().
#pragma once
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "BT/cameras/btFrustum.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crMatrix.h"

namespace BT {

class ImmBuffer;

// The tessellation of spheres and capsules.
extern VEX::LuaInt BSphereVSeg;     // "bt.BSphereVSeg": latitude steps of a hemisphere
extern VEX::LuaInt BSphereHSeg;     // "bt.BSphereHSeg": longitude steps
extern VEX::LuaInt BSphereVSegFreq; // "bt.BSphereVSegFreq": a ring every so many latitude steps (below 1: 1)
extern VEX::LuaInt BSphereHSegFreq; // "bt.BSphereHSegFreq": a meridian every so many longitude steps (below 1: 1)
extern VEX::LuaInt CapsuleSeg;      // "bt.CapsuleSeg": end-ring segments; half of them for the cap arcs
extern VEX::LuaInt CapsuleVSeg;     // "bt.CapsuleVSeg": planes through the axis with side lines and arcs

// A container of debug geometry that draws onto an immediate buffer.
class IDebugRenderable {
public:
	virtual ~IDebugRenderable() = default;
	virtual void Draw(ImmBuffer& imm) = 0;
};

// The kind of an entry.
enum class DelayedShape : int32_t {
	Box = 0,         // m_a minimum, m_b maximum corner
	Sphere = 1,      // m_a centre, m_scalar radius
	Capsule = 2,     // m_a, m_b end centres, m_scalar radius
	OrientedBox = 3, // m_a, m_b local corners under m_matrix
	Cone = 4,        // m_a.x full opening angle (radians), m_scalar range, m_matrix apex frame
	Cross = 5,       // m_a centre, m_b half extents
	Axes = 6,        // m_matrix frame, m_scalar axis length
	Arrow = 7,       // m_a origin, m_b vector
	Plane = 8,       // m_plane, m_a a point near it, m_scalar size
	Frustum = 9,     // m_frustum
	Segment = 10,    // m_a, m_b end points
};

class DelayedRenderer final : public IDebugRenderable {
public:
	struct Entry {
		DelayedShape m_shape = DelayedShape::Box;
		glm::vec3 m_a{0.0f}, m_b{0.0f}; // metres, world frame
		float m_scalar = 0;
		glm::vec4 m_plane{0.0f}; // normal, then w: n·p + w = 0
		MOR::Matrix4 m_matrix{}; // rows; a point maps to the first three row products with (p, 1)
		std::unique_ptr<TFrustum> m_frustum; // freed with the entry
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
	static void AddOrientedBox(const glm::vec3& min, const glm::vec3& max, const MOR::Matrix4& matrix, uint32_t colour,
		bool depthTest, bool depthWrite, int32_t duration);
	static void AddCone(float range, float angle, const MOR::Matrix4& apex, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration);
	static void AddCross(const glm::vec3& centre, const glm::vec3& halfExtents, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration);
	// Axes carry their own colours.
	static void AddAxes(const MOR::Matrix4& frame, float length, bool depthTest, bool depthWrite, int32_t duration);
	static void AddArrow(const glm::vec3& origin, const glm::vec3& vector, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration);
	static void AddPlane(const glm::vec4& plane, const glm::vec3& point, float size, uint32_t colour, bool depthTest,
		bool depthWrite, int32_t duration);
	// Keeps a copy of the frustum.
	static void AddFrustum(const TFrustum& frustum, uint32_t colour, bool depthTest, bool depthWrite,
		int32_t duration);

	// Appends a filled entry under the lock (its end time already set).
	static void AddEntry(Entry&& entry);
	// The end time of an entry added now for the duration.
	static int32_t EndTimeOf(int32_t duration);

	// The removal pass of the frame loop: keeps, in order, the entries whose
	// end time is set and still ahead of now (a wrapping signed difference).
	void RemoveExpired(int32_t now);

	void Draw(ImmBuffer& imm) override;

	std::vector<Entry> m_entries; // in the order of adding
};
static_assert(sizeof(DelayedRenderer::Entry) == 136);

// Batch flags of the shape functions.
inline constexpr int32_t kImmBatchOpen = 1; // the batch is open already: no Begin
inline constexpr int32_t kImmBatchKeep = 2; // leave the batch open: no End

// The shape functions (metres, 0xAARRGGBB). With batch flags 0 a shape is a
// batch of its own; one that opens its batch begins it with its topology and
// the colour format.
void ImmDrawBox(ImmBuffer& imm, const glm::vec3& min, const glm::vec3& max, uint32_t colour, int32_t batchFlags);
void ImmDrawSphere(ImmBuffer& imm, const glm::vec4& sphere, uint32_t colour, int32_t batchFlags);
void ImmDrawCapsule(ImmBuffer& imm, const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour,
	int32_t batchFlags);
void ImmDrawOrientedBox(ImmBuffer& imm, const glm::vec3& min, const glm::vec3& max, const MOR::Matrix4& matrix,
	uint32_t colour, int32_t batchFlags);
void ImmDrawCone(ImmBuffer& imm, float range, float angle, const MOR::Matrix4& matrix, uint32_t colour,
	int32_t batchFlags);
void ImmDrawCross(ImmBuffer& imm, const glm::vec3& centre, const glm::vec3& halfExtents, uint32_t colour,
	int32_t batchFlags);
void ImmDrawAxes(ImmBuffer& imm, const MOR::Matrix4& matrix, float length, int32_t batchFlags);
void ImmDrawArrow(ImmBuffer& imm, const glm::vec3& origin, const glm::vec3& vector, uint32_t colour,
	int32_t batchFlags);
void ImmDrawPlane(ImmBuffer& imm, const glm::vec4& plane, const glm::vec3& point, float size, uint32_t colour);
void ImmDrawFrustum(ImmBuffer& imm, const TFrustum& frustum, uint8_t alpha);
void ImmDrawSegment(ImmBuffer& imm, const glm::vec3& a, const glm::vec3& b, uint32_t colour, int32_t batchFlags);

} // namespace BT

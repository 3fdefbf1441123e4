#include "BT/debug/btDelayedRenderer.h"

#include "VEX/script/luaThreads.h"

namespace BT {

namespace {

void Add(DelayedShape shape, const glm::vec3& a, const glm::vec3& b, float scalar, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	DelayedRenderer::Entry e;
	e.m_shape = shape;
	e.m_a = a;
	e.m_b = b;
	e.m_scalar = scalar;
	// The clock wraps; expiry compares by signed difference.
	e.m_endTime = duration == 0 ? 0 : int32_t(uint32_t(VEX::RealTime()) + uint32_t(duration));
	e.m_color = colour;
	e.m_depthWrite = depthWrite;
	e.m_depthTest = depthTest;
	std::lock_guard lock(DelayedRenderer::Lock());
	DelayedRenderer::Instance().m_entries.push_back(e);
}

} // namespace

DelayedRenderer& DelayedRenderer::Instance()
{
	static DelayedRenderer instance;
	return instance;
}

std::recursive_mutex& DelayedRenderer::Lock()
{
	static std::recursive_mutex lock;
	return lock;
}

void DelayedRenderer::AddBox(const glm::vec3& min, const glm::vec3& max, uint32_t colour, bool depthTest, bool depthWrite,
	int32_t duration)
{
	Add(DelayedShape::Box, min, max, 0, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddSphere(const glm::vec3& centre, float radius, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	Add(DelayedShape::Sphere, centre, centre, radius, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddCapsule(const glm::vec3& a, const glm::vec3& b, float radius, uint32_t colour, bool depthTest,
	bool depthWrite, int32_t duration)
{
	Add(DelayedShape::Capsule, a, b, radius, colour, depthTest, depthWrite, duration);
}

void DelayedRenderer::AddSegment(const glm::vec3& a, const glm::vec3& b, uint32_t colour, bool depthTest, bool depthWrite,
	int32_t duration)
{
	Add(DelayedShape::Segment, a, b, 0, colour, depthTest, depthWrite, duration);
}

} // namespace BT

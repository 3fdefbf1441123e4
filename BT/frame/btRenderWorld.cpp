/*
 * Answers queries about the world by forwarding them to the engine, terrain, collision and
 * application services. Callers go through RenderWorld(), which reads an atomic pointer that
 * SetRenderWorld swaps. Map size and terrain colour both start from FrameTerrain, so they follow
 * the engine's terrain whenever an engine exists.
 */
#include "BT/frame/btRenderWorld.h"

#include "BT/frame/btRenderEngine.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geGameServices.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"

namespace BT {

const VEX::Terrain* FrameTerrain()
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	return engine ? static_cast<const VEX::Terrain*>(engine->m_terrain) : VEX::GetTerrain();
}

MOR::Pointf IRenderWorld::GetWalkableNormal(const MOR::Point& p) { return VEX::GetWalkableSurfaceNormal(p); }

int32_t IRenderWorld::GetWalkableZ(const MOR::Point& p) { return VEX::GetWalkableSurfaceZ(p); }

MOR::Point IRenderWorld::GetMapSize()
{
	const VEX::Terrain* terrain = FrameTerrain();
	return terrain ? MOR::Point{terrain->m_worldWidth, terrain->m_worldHeight, 0} : MOR::Point{0, 0, 0};
}

// Also false for a terrain without a colour grid; color is then left untouched.
bool IRenderWorld::GetTerrainColor(int32_t cellX, int32_t cellY, uint32_t& color)
{
	const VEX::Terrain* terrain = FrameTerrain();
	const auto* grid = terrain ? terrain->m_colorization.get() : nullptr;
	if (!grid)
		return false;
	color = grid->IsInside(cellX, cellY) ? grid->GetValue(cellX, cellY) : grid->m_default;
	return true;
}

const TCamera* IRenderWorld::GetFrameCamera()
{
	const RenderEngine* engine = g_RenderEngine.load(std::memory_order_acquire);
	return engine ? &engine->m_frameCamera : nullptr;
}

MOR::Point IRenderWorld::GetGamepadCursor()
{
	return VEX::GameServices().GamepadCursorPos();
}

bool IRenderWorld::CollideSegment(const MOR::Pointf& from, const MOR::Pointf& to, uint32_t queryFlags, uint32_t mask,
	std::vector<SegmentHit>& hits)
{
	// The local shared pointer keeps the world alive through the query.
	std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
	if (!world)
		return false;
	VEX::CollisionQuery::Shape shape;
	shape.desc.kind = VEX::ckPoint;
	shape.desc.centre = glm::vec3(from.x, from.y, from.z);
	// The segment is a point swept by to - from: from x = 2 to x = 10 sweeps 8, and a hit with t =
	// 0.25 lies at x = 4.
	shape.sweep = glm::vec3(to.x - from.x, to.y - from.y, to.z - from.z);
	VEX::CollisionQuery query;
	query.m_flags = queryFlags;
	query.m_maskAny = mask;
	query.m_shapes.push_back(shape);
	std::vector<VEX::CollisionWorld::ResolvedHit> resolved;
	world->Collide(query, resolved);
	// Owners and fractions are paired by index, so the shorter list ends the loop.
	for (size_t i = 0; i < resolved.size() && i < query.m_hits.size(); ++i)
		hits.push_back({resolved[i].owner.GetAlive(), query.m_hits[i].t});
	return true;
}

namespace {
IRenderWorld s_defaultRenderWorld;
std::atomic<IRenderWorld*> s_renderWorld{&s_defaultRenderWorld};
} // namespace

// Stores only the pointer: the caller keeps ownership. Null becomes the default, so RenderWorld
// can dereference without a check.
void SetRenderWorld(IRenderWorld* world) { s_renderWorld.store(world ? world : &s_defaultRenderWorld); }

IRenderWorld& RenderWorld() { return *s_renderWorld.load(std::memory_order_acquire); }

} // namespace BT

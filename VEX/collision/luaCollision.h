// The scripts' view of the collision world: the table "collision" (queries,
// the collider slots and masks of objects, debug drawing, switching the world
// off and on, its change counter), the query flags and mask bits in "const",
// and async.AsyncCollide, which runs batches of queries on "Game Task"
// workers and reports every hit on the game thread.
//
// Scripts describe a query shape with a request table:
//   {kind = "point" | "box" | "obb" | "sphere" | "capsule", center = point,
//    half_extent = point, radius = number, orientation = quaternion,
//    sweep_dir = point}
// in world units; a batch is a query table {flags, mask_all, mask_any,
// requests = {request, ...}} or an array of them.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "MOR/math/crBox.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/serial/asyncLuaOp.h"
#include "lua.hpp"

namespace VEX {

// An integer box (maximum exclusive) as a box description in metres; an
// upper z at the invalid z stays there.
void BoxToColliderDesc(const MOR::Box& box, ColliderDesc& desc);

// The request table at index as a query shape; false, with shape partly
// written, when it is unreadable. Never raises: fields are read raw.
bool LuaReadCollisionRequest(lua_State* L, int index, CollisionQuery::Shape& shape);
// The flags, masks and readable requests of the query table at index, added
// to query (whose lists the caller has emptied).
void LuaReadCollisionQuery(lua_State* L, int index, CollisionQuery& query);

// The point list of the script segment functions (pairs form segments): a
// table (points, or flat x, y, z numbers), point arguments, or x, y, z
// number arguments; at most kMaxSegmentPoints. False, reported, when it
// cannot be read.
bool ReadSegmentList(lua_State* L, MOR::Point (&points)[kMaxSegmentPoints], int& count);
// True for at least two points in pairs; otherwise reports the pairing
// check under "VEX::LuaCollideSegmentsHelper" and pushes the integer 0.
bool CheckSegmentPairs(lua_State* L, int count);
// A table of one entry per segment: its hit as a point, or false.
void PushHitTable(lua_State* L, const MOR::Point* hits, int segments);

// A batch of queries run on a "Game Task" worker. The callback waits in the
// script table "_AsyncCollideCallbacks" under the op's callback id and gets
// every hit, query after query, when the results are pushed.
class AsyncCollide final : public AsyncGameTaskOp {
public:
	int ReadParams(lua_State* L) override;
	void Execute() override;
	int PushResults(lua_State* L) override;
	void Cancel() override {}

	int32_t CallbackId() const { return m_callbackId; }
	size_t QueryCount() const { return m_queryCount; }

private:
	int32_t m_callbackId = -1;
	// One array for the batch: queries carry inline room for their shapes
	// and hits, so a small batch allocates nothing else.
	std::unique_ptr<CollisionQuery[]> m_queries;
	size_t m_queryCount = 0;
	// Every hit of the batch in query order, resolved under the world's lock:
	// the game thread may replace colliders before the results are pushed.
	std::vector<CollisionWorld::ResolvedHit> m_resolved;
};

// The process-wide counter of callback ids: the next successful read takes
// this one.
int32_t NextAsyncCollideCallbackId();

// Registers "collision", AsyncCollide in "async" and the constants in
// "const" (the module "luaCollision").
void RegisterLuaCollision(lua_State* L);

} // namespace VEX

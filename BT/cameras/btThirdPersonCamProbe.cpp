// The third-person camera's obstacle probe: the eye is raised above the
// terrain, then nine parallel segments (the axis and a ring of eight around
// it) from just behind the look-at target to the eye find the nearest
// obstacle, and the eye is pulled in along its line to just in front of it.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "BT/cameras/btThirdPersonCam.h"
#include "BT/frame/btRenderWorld.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObject.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace BT {

namespace {

constexpr int32_t kProbeRingRadius = 280;
// How far the segments start behind the target; hits that near their start
// lie at or behind the target and do not count.
constexpr int32_t kProbeBehindTarget = 140;
constexpr int32_t kProbeRingStep = 2700; // arc-minutes: eight segments round the axis
constexpr int kProbeSegments = 9;
constexpr uint32_t kProbeSegmentFlags = VEX::cqfFrontAndBack | VEX::cqfResultIfStartInside;
constexpr uint32_t kProbeEyeFlags = VEX::cqfSingleResult | kProbeSegmentFlags;

// The copy the game thread publishes; written by the frame's probe.
struct ProbeDebugCopy {
	std::mutex lock;
	bool pending = false;
	MOR::Point segments[2 * kProbeSegments];
	MOR::Point hits[kProbeSegments];
} s_probeDebug;

int32_t ProbeClamp(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void ProbeSetGlobal(lua_State* L, const char* name, const MOR::Point* points, int count)
{
	lua_createtable(L, 0, count);
	for (int i = 0; i < count; ++i) {
		VEX::LuaPushPoint(L, points[i]);
		lua_rawseti(L, -2, i);
	}
	lua_setglobal(L, name);
}

void ProbeFlushOnTick(lua_State* L, int) { FlushCollisionDebug(L); }

VEX::CallbackRegistration<VEX::TickCallback> s_probeTickRegistration(VEX::TickCallbacks, "ThirdPersonCam",
	ProbeFlushOnTick);

} // namespace

bool AdjustForCollision(MOR::Point& eye, const MOR::Point& target, int32_t minLookAtDist, int32_t minObstacleDist,
	int32_t minTerrainDist)
{
	bool changed = false;
	if (const VEX::Terrain* terrain = FrameTerrain()) {
		const int64_t h = int64_t(terrain->GetHeight(eye)) + minTerrainDist;
		if (eye.IsValidZ() && eye.z < h) {
			eye.z = ProbeClamp(h);
			changed = true;
		}
	}
	const MOR::Point rel = TpPointSub(eye, target);
	MOR::Point perp{rel.y, MOR::WrapSub(0, rel.x), 0};
	perp.SetLen(kProbeRingRadius);
	const int64_t len = int64_t(rel.Len());
	MOR::Point back = rel;
	back.SetLen(ProbeClamp(len + kProbeBehindTarget));
	const MOR::Point p0 = TpPointSub(eye, back);

	MOR::Point points[2 * kProbeSegments];
	points[0] = p0;
	points[1] = eye;
	for (int k = 0; k < kProbeSegments - 1; ++k) {
		float sine = 0, cosine = 1;
		MOR::SinCosF(k * kProbeRingStep, sine, cosine);
		const MOR::Point ring = MOR::RotateAxisSinCos(perp, rel, sine, cosine);
		points[2 * k + 2] = TpPointAdd(p0, ring);
		points[2 * k + 3] = TpPointAdd(eye, ring);
	}
	MOR::Point hits[kProbeSegments];
	if (VEX::CollideSegmentsObjects(points, 2 * kProbeSegments, hits, kProbeSegmentFlags, nullptr) > 0) {
		if (CameraDebugCollision.m_value != 0)
			PublishCollisionDebug(points, 2 * kProbeSegments, hits, kProbeSegments);
		// Any hit pulls the eye in, wherever on the map it stands.
		int64_t nearest = len;
		for (int s = 0; s < kProbeSegments; ++s) {
			if (hits[s] == VEX::ptInvalidPos)
				continue;
			const int64_t d = int64_t(MOR::ISqrt64(points[2 * s].Dist2(hits[s]))) - kProbeBehindTarget;
			if (d > 0 && d < nearest)
				nearest = d;
		}
		MOR::Point v = rel;
		v.SetLen(ProbeClamp(std::max<int64_t>(nearest - minObstacleDist, minLookAtDist)));
		eye = TpPointAdd(target, v);
		changed = true;
	}
	if (CameraDebugCollision.m_value != 0)
		CameraDebugCollision.Set(0);
	return changed;
}

int CountEyeCollisions(const MOR::Point& eye)
{
	VEX::CollisionQuery query;
	query.m_flags = kProbeEyeFlags;
	query.m_maskAny = VEX::cmObstruction;
	VEX::CollisionQuery::Shape shape;
	shape.desc.kind = VEX::ckCapsule;
	// From the eye 0.5 m up: the half axis runs 0.25 m each way of its centre.
	shape.desc.centre = {float(eye.x) * 0.001f, float(eye.y) * 0.001f, float(int64_t(eye.z) + 250) * 0.001f};
	shape.desc.extent = {0.0f, 0.0f, 0.25f};
	shape.desc.radius = 0.5f;
	query.m_shapes.push_back(shape);
	VEX::CollideWorld(query);
	return int(query.m_hits.size());
}

void PublishCollisionDebug(const MOR::Point* segments, int segmentCount, const MOR::Point* hits, int hitCount)
{
	std::lock_guard<std::mutex> guard(s_probeDebug.lock);
	std::copy_n(segments, std::min(segmentCount, 2 * kProbeSegments), s_probeDebug.segments);
	std::copy_n(hits, std::min(hitCount, kProbeSegments), s_probeDebug.hits);
	s_probeDebug.pending = true;
}

void FlushCollisionDebug(lua_State* L)
{
	MOR::Point segments[2 * kProbeSegments], hits[kProbeSegments];
	{
		std::lock_guard<std::mutex> guard(s_probeDebug.lock);
		if (!s_probeDebug.pending)
			return;
		s_probeDebug.pending = false;
		std::copy_n(s_probeDebug.segments, 2 * kProbeSegments, segments);
		std::copy_n(s_probeDebug.hits, kProbeSegments, hits);
	}
	ProbeSetGlobal(L, "CameraDebugSegments", segments, 2 * kProbeSegments);
	ProbeSetGlobal(L, "CameraDebugPoints", hits, kProbeSegments);
}

} // namespace BT

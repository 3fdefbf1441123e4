// One frame's update of the RTS, fly and max cameras, each on a 300 m flat
// map with the player's input of a typical frame (the RTS camera idle, which
// still recomposes its eye over the ground; the fly camera moving forward;
// the max camera panning with the middle button), against the tactical
// camera's update of the same view in the same run.
#include <benchmark/benchmark.h>

#include <memory>

#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geViews.h"
#include "tests/BT/cameras/cameraInputFake.h"

namespace {

struct CameraBenchWorld {
	test::FakeCameraInput input;
	VEX::Realm realm;
	VEX::GameSession session;
	std::unique_ptr<VEX::ViewSet> views = std::make_unique<VEX::ViewSet>();

	explicit CameraBenchWorld(VEX::ECameraKind kind)
	{
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		realm.m_terrain->SetSize(501, 501, 0);
		VEX::g_GameSession = &session;
		VEX::g_Realm = &realm;
		views->SetCount(1);
		VEX::TView& view = views->m_views[0];
		views->SelectController(VEX::ECameraKind::Max, 0);
		MOR::Pointf eye{150, 140, 30}, lookAt{150, 150, 0};
		view.m_max.LookAtWithOffsetsF(eye, lookAt, 0);
		views->SelectController(kind, 0);
		view.m_rts.m_lookAt.value = {150, 150, 0};
	}
	~CameraBenchWorld()
	{
		views->DestroyViews();
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		realm.m_terrain.reset();
	}
};

template <VEX::ECameraKind Kind>
void BM_CameraUpdate(benchmark::State& state)
{
	CameraBenchWorld world(Kind);
	BT::FrameController& controller = *world.views->m_views[0].m_controller;
	if (Kind == VEX::ECameraKind::Flying)
		world.input.keys = {87};
	if (Kind == VEX::ECameraKind::Max)
		world.input.buttons = BT::kCameraMouseMiddle;
	for (auto _ : state) {
		world.input.delta = {1, 1, 0};
		controller.Update(0.016f);
		benchmark::ClobberMemory();
	}
}

BENCHMARK_TEMPLATE(BM_CameraUpdate, VEX::ECameraKind::Tactical);
BENCHMARK_TEMPLATE(BM_CameraUpdate, VEX::ECameraKind::Rts);
BENCHMARK_TEMPLATE(BM_CameraUpdate, VEX::ECameraKind::Flying);
BENCHMARK_TEMPLATE(BM_CameraUpdate, VEX::ECameraKind::Max);

} // namespace

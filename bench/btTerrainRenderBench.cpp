// The terrain renderer on a 1025 x 1025 terrain of rolling hills with 16
// roots of 21845 nodes and a pool of 100 chunks:
//  - the update with a camera circling over the map (measuring the visible
//    nodes it reaches, assigning chunks and queuing bakes), against the
//    brute force of measuring every node of every root;
//  - the analysis of a 3 x 3-cell height edit (the one root task that
//    revisits the nodes overlapping it), against analysing the whole map.
#include "BT/cameras/btCamera.h"
#include "BT/cameras/btFrustum.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/terrain/btTerrainRender.h"
#include "VEX/world/geTerrain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Times the camera update and the height analysis on a single scene, built on first use and shared
// by the four benchmarks, so renderer state left by one carries over into the next. View turns an
// angle into a camera, a frustum and a terrain view; the first two benchmarks pass that view to
// Update or to a recursive walk over all nodes. The analysis pair fills in the roots' own min/max
// tasks and runs them directly on the calling thread, the edit for one root and the whole map for
// each root in turn.
constexpr int32_t kTerrainBenchCells = 1024;

struct TerrainBenchScene {
	TerrainBenchScene()
	{
		// These values are in place before Setup and SetTerrain run. Four rows give 4 x 4 roots of
		// 1024 / 4 = 256 cells a side. Halving from 256 down to 2 cells makes eight levels, hence
		// (4^8 - 1) / 3 = 21845 nodes per root.
		BT::TR_TerrainTreeRows.m_value = 4;
		BT::ForcedMinNodeSize.m_value = 4; // leaves of 2 cells
		BT::TR_MaxChunks.m_value = 100;
		terrain.SetSize(kTerrainBenchCells + 1, kTerrainBenchCells + 1, 0);
		// Heights sit on cell corners, so a row has one more sample than cells. The values stay
		// within 3000 to 7000 and fit uint16_t.
		const int32_t n = kTerrainBenchCells + 1;
		for (int32_t v = 0; v < n; ++v)
			for (int32_t u = 0; u < n; ++u)
				terrain.m_heights[size_t(v) * size_t(n) + size_t(u)] =
					uint16_t(5000 + 2000 * std::sin(float(u) * 0.02f) * std::cos(float(v) * 0.015f));
		renderer.Setup(queue);
		renderer.SetTerrain(queue, &terrain);
		// Waits for work started on the roots, so that none of it runs into a timed loop.
		for (auto& root : renderer.m_roots)
			root->WaitTasks();
	}
	~TerrainBenchScene()
	{
		renderer.Unbind();
		BT::ForcedMinNodeSize.m_value = 0;
	}

	// A camera 120 m above the map, circling its centre and looking 45
	// degrees down at it.
	BT::TTerrainView View(float angle)
	{
		// Half the map's side in metres, with cells of 0.6 m: 1024 * 0.3 = 307.2. With the radius
		// of 150, the eye stays between 157.2 and 457.2 on both axes, always above the map.
		const float centre = float(kTerrainBenchCells) * 0.3f;
		const float radius = 150.0f;
		const MOR::Pointf eye{centre + radius * std::cos(angle), centre + radius * std::sin(angle), 120.0f};
		// The horizontal part has length 1, the same as the drop, which gives the 45 degrees. From
		// 120 m up, the line of sight reaches height 0 after 120 m, 30 m short of the centre.
		MOR::Pointf forward{-std::cos(angle), -std::sin(angle), -1.0f};
		const float length = std::sqrt(forward.x * forward.x + forward.y * forward.y + forward.z * forward.z);
		forward = {forward.x / length, forward.y / length, forward.z / length};
		const MOR::Pointf right{std::sin(angle), -std::cos(angle), 0.0f};
		const MOR::Pointf up{right.y * forward.z - right.z * forward.y, right.z * forward.x - right.x * forward.z,
							 right.x * forward.y - right.y * forward.x};
		camera.m_fovY = 0.8f;
		camera.m_aspect = 16.0f / 9.0f;
		const MOR::Pointf axes[3] = {right, up, forward};
		for (int r = 0; r < 3; ++r) {
			camera.m_transform.m_rotation[r][0] = axes[r].x;
			camera.m_transform.m_rotation[r][1] = axes[r].y;
			camera.m_transform.m_rotation[r][2] = axes[r].z;
		}
		camera.m_transform.m_translation = eye;
		camera.m_transform.m_scale = 1;
		// Comes after the lens and transform are set and before the frustum and the
		// view-projection product, which are taken from the camera.
		camera.UpdateMatrices();
		frustum.FromCamera(camera);
		BT::TTerrainView view;
		// The view points at the scene's own frustum, so the next call to View changes it under
		// any view returned earlier. Use one view at a time.
		view.m_frustum = &frustum;
		MOR::Matrix4x4Product(view.m_viewProjection, camera.m_projectionNoJitter, camera.m_view);
		// The size matches the camera's aspect: 1920 / 1080 = 16 / 9.
		view.m_viewport[2] = 1920;
		view.m_viewport[3] = 1080;
		view.m_forward[0] = forward.x;
		view.m_forward[1] = forward.y;
		view.m_forward[2] = forward.z;
		return view;
	}

	// Members are destroyed in reverse order, so the renderer goes before the queue and the
	// terrain it was given. Keep it declared after them.
	VEX::Terrain terrain;
	BT::TSubmissionQueue queue;
	BT::TerrainRenderer renderer;
	BT::TCamera camera;
	BT::TFrustum frustum;
};

TerrainBenchScene& TerrainScene()
{
	static TerrainBenchScene scene;
	return scene;
}

void BM_TerrainUpdate(benchmark::State& state)
{
	TerrainBenchScene& scene = TerrainScene();
	float angle = 0;
	int64_t bakes = 0;
	for (auto _ : state) {
		// At a radius of 150 m this moves the eye about 1.5 m per round, and a full circle takes
		// about 628 rounds. The baseline uses the same step and also builds its view inside the
		// loop.
		angle += 0.01f;
		scene.renderer.Update(scene.queue, scene.View(angle));
		// Read right after each Update, to count the entries present then; the counter reports
		// their average per round.
		bakes += int64_t(scene.renderer.m_splats.size());
	}
	state.counters["bakes/update"] = double(bakes) / double(state.iterations());
}
BENCHMARK(BM_TerrainUpdate)->Unit(benchmark::kMicrosecond);

// Baseline: every node of every root measured.
float MeasureAllTerrainNodes(BT::TerrainRenderer& renderer, BT::TRoot& root, const BT::TTerrainView& view,
							 uint32_t a, const BT::TNodeArea& area)
{
	// The tree lies in one array, with the children of node a at 4a + 1 to 4a + 4: node 0 has 1 to
	// 4, node 1 has 5 to 8. Areas are derived on the way down, and only a node without children
	// ends the descent, whatever its visibility.
	float sum = renderer.ComputeNodePriority(root.m_nodes[a], view, area);
	if (root.HasChildren(a))
		for (int32_t i = 1; i <= 4; ++i)
			sum += MeasureAllTerrainNodes(renderer, root, view, 4 * a + uint32_t(i), BT::ChildArea(area, i));
	return sum;
}

void BM_TerrainMeasureEveryNode(benchmark::State& state)
{
	TerrainBenchScene& scene = TerrainScene();
	float angle = 0;
	for (auto _ : state) {
		angle += 0.01f;
		const BT::TTerrainView view = scene.View(angle);
		float sum = 0;
		for (auto& root : scene.renderer.m_roots)
			sum += MeasureAllTerrainNodes(scene.renderer, *root, view, 0, root->m_area);
		// Uses the sum, so the compiler cannot drop the measuring as dead code.
		benchmark::DoNotOptimize(sum);
	}
}
BENCHMARK(BM_TerrainMeasureEveryNode)->Unit(benchmark::kMicrosecond);

void BM_TerrainAnalyseHeightEdit(benchmark::State& state)
{
	TerrainBenchScene& scene = TerrainScene();
	BT::TRoot& root = *scene.renderer.m_roots[5]; // cells 256 .. 512 in x and y
	for (auto _ : state) {
		BT::CalculateTerrainMinMax& task = root.m_minMaxTask;
		// The task object is reused, so its range, cone and rectangle are filled in again before
		// each run.
		task.m_minHeight = root.m_nodes[0].m_minHeight;
		task.m_maxHeight = root.m_nodes[0].m_maxHeight;
		task.m_cone = {};
		// Minimum x and y, then maximum x and y. The edit lies well inside this root's cells, so
		// running the one task covers it.
		const float rect[4] = {300, 300, 303, 303};
		std::copy(rect, rect + 4, task.m_rect);
		task.Run();
		benchmark::DoNotOptimize(root.m_nodes[0].m_cone);
	}
}
BENCHMARK(BM_TerrainAnalyseHeightEdit)->Unit(benchmark::kMicrosecond);

void BM_TerrainAnalyseWholeMap(benchmark::State& state)
{
	TerrainBenchScene& scene = TerrainScene();
	for (auto _ : state) {
		for (auto& root : scene.renderer.m_roots) {
			BT::CalculateTerrainMinMax& task = root->m_minMaxTask;
			task.m_minHeight = root->m_nodes[0].m_minHeight;
			task.m_maxHeight = root->m_nodes[0].m_maxHeight;
			task.m_cone = {};
			const BT::TNodeArea& area = root->m_area;
			// Spans the root's full area, for example 256, 256, 512, 512 for root 5, so every node
			// of the root overlaps it.
			const float rect[4] = {float(area.x), float(area.y), float(area.x + area.size), float(area.y + area.size)};
			std::copy(rect, rect + 4, task.m_rect);
			task.Run();
		}
		benchmark::DoNotOptimize(scene.renderer.m_roots[0]->m_nodes[0].m_cone);
	}
}
BENCHMARK(BM_TerrainAnalyseWholeMap)->Unit(benchmark::kMicrosecond);

} // namespace

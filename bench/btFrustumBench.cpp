// Frustum culling of 100,000 boxes: through an 8-ary tree of their bounds,
// where a child is tested only against the planes its parent straddles and a
// subtree wholly inside is taken without a test, against the same six-plane
// test of every box. Both count the boxes not outside; the counts must agree.
#include "BT/cameras/btCamera.h"
#include "BT/cameras/btFrustum.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// 400 x 250 boxes of 2 m, 5 m apart, on a 2 km x 1.25 km field.
constexpr int32_t kFrustumBenchColumns = 400;
constexpr int32_t kFrustumBenchRows = 250;
constexpr uint32_t kFrustumBenchArity = 8;

struct CullBox {
	float b[6];
};

struct CullNode {
	float box[6];
	uint32_t first;  // first child node, or first box for a leaf group
	uint32_t count;  // children, or boxes
	uint32_t leaves; // boxes below
	bool leaf;
};

uint32_t Morton(uint32_t x, uint32_t y)
{
	uint32_t code = 0;
	for (int bit = 0; bit < 16; ++bit)
		code |= (x >> bit & 1) << (2 * bit) | (y >> bit & 1) << (2 * bit + 1);
	return code;
}

void MergeBox(float (&into)[6], const float (&box)[6])
{
	for (int i = 0; i < 3; ++i) {
		into[i] = std::min(into[i], box[i]);
		into[3 + i] = std::max(into[3 + i], box[3 + i]);
	}
}

struct CullScene {
	std::vector<CullBox> boxes; // in Morton order
	std::vector<CullNode> nodes;             // root last
	BT::TFrustum frustum;

	CullScene()
	{
		std::vector<std::pair<uint32_t, CullBox>> sorted;
		for (int32_t y = 0; y < kFrustumBenchRows; ++y)
			for (int32_t x = 0; x < kFrustumBenchColumns; ++x) {
				const float x0 = float(x) * 5, y0 = float(y) * 5;
				sorted.push_back({Morton(uint32_t(x), uint32_t(y)), {{x0, y0, 0, x0 + 2, y0 + 2, 2}}});
			}
		std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
		for (const auto& entry : sorted)
			boxes.push_back(entry.second);

		// Leaf groups of eight boxes, then levels of eight nodes up to one.
		const float inf = std::numeric_limits<float>::infinity();
		uint32_t levelStart = 0;
		for (uint32_t i = 0; i < boxes.size(); i += kFrustumBenchArity) {
			CullNode node{{inf, inf, inf, -inf, -inf, -inf}, i, 0, 0, true};
			node.count = std::min<uint32_t>(kFrustumBenchArity, uint32_t(boxes.size()) - i);
			node.leaves = node.count;
			for (uint32_t j = 0; j < node.count; ++j)
				MergeBox(node.box, boxes[i + j].b);
			nodes.push_back(node);
		}
		uint32_t levelEnd = uint32_t(nodes.size());
		while (levelEnd - levelStart > 1) {
			for (uint32_t i = levelStart; i < levelEnd; i += kFrustumBenchArity) {
				CullNode node{{inf, inf, inf, -inf, -inf, -inf}, i, 0, 0, false};
				node.count = std::min(kFrustumBenchArity, levelEnd - i);
				for (uint32_t j = 0; j < node.count; ++j) {
					MergeBox(node.box, nodes[i + j].box);
					node.leaves += nodes[i + j].leaves;
				}
				nodes.push_back(node);
			}
			levelStart = levelEnd;
			levelEnd = uint32_t(nodes.size());
		}

		// Low over the field's south edge, looking north and a little down:
		// about a tenth of the boxes in view.
		BT::TCamera camera;
		const float pitch = 0.15f;
		const float s = std::sin(pitch), c = std::cos(pitch);
		const float rows[3][3] = {{1, 0, 0}, {0, s, c}, {0, c, -s}};
		for (int r = 0; r < 3; ++r)
			for (int c = 0; c < 3; ++c)
				camera.m_transform.m_rotation[r][c] = rows[r][c];
		camera.m_transform.m_translation = {1000, -20, 40};
		camera.m_fovX = 1.0f;
		camera.m_fovY = 0.6f;
		camera.m_near = 0.1f;
		camera.m_far = 700;
		camera.UpdateMatrices();
		frustum.FromCamera(camera);
	}
};

const CullScene& FrustumBenchScene()
{
	static const CullScene scene;
	return scene;
}

size_t CullFlat(const CullScene& scene)
{
	size_t visible = 0;
	for (const CullBox& box : scene.boxes)
		visible += scene.frustum.TestBox(box.b, 0x3F) != BT::kFrustumOutside;
	return visible;
}

size_t CullTree(const CullScene& scene)
{
	struct Pending {
		uint32_t node, mask;
	};
	Pending stack[64];
	int top = 0;
	stack[top++] = {uint32_t(scene.nodes.size() - 1), BT::kFrustumAllPlanes};
	size_t visible = 0;
	while (top > 0) {
		const Pending p = stack[--top];
		const CullNode& node = scene.nodes[p.node];
		const uint32_t result = scene.frustum.TestBox(node.box, p.mask);
		if (result == BT::kFrustumOutside)
			continue;
		if (result == 0) {
			visible += node.leaves; // wholly inside: no test below
			continue;
		}
		if (node.leaf) {
			for (uint32_t i = 0; i < node.count; ++i)
				visible += scene.frustum.TestBox(scene.boxes[node.first + i].b, result) != BT::kFrustumOutside;
		} else {
			for (uint32_t i = 0; i < node.count; ++i)
				stack[top++] = {node.first + i, result};
		}
	}
	return visible;
}

void BM_FrustumCullTree(benchmark::State& state)
{
	const CullScene& scene = FrustumBenchScene();
	size_t visible = 0;
	for (auto _ : state) {
		visible = CullTree(scene);
		benchmark::DoNotOptimize(visible);
	}
	if (visible != CullFlat(scene))
		state.SkipWithError("the tree and the flat test disagree");
	state.counters["visible"] = double(visible);
	state.SetItemsProcessed(state.iterations() * int64_t(scene.boxes.size()));
}

void BM_FrustumCullBaseline_Flat(benchmark::State& state)
{
	const CullScene& scene = FrustumBenchScene();
	size_t visible = 0;
	for (auto _ : state) {
		visible = CullFlat(scene);
		benchmark::DoNotOptimize(visible);
	}
	state.counters["visible"] = double(visible);
	state.SetItemsProcessed(state.iterations() * int64_t(scene.boxes.size()));
}

} // namespace

BENCHMARK(BM_FrustumCullTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrustumCullBaseline_Flat)->Unit(benchmark::kMicrosecond);

// The walk of a 5,000-record UI stream (clip rects, solids, anti-aliased
// lines and pops, under three nested interpolations) into UI vertices,
// against a plain loop writing the same number of vertices into a vector
// that keeps its capacity, in the same run.
#include "BT/device/reSubmissionQueue.h"
#include "BT/ui/btUILWalker.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace BT::UIL;

constexpr int kWalkRecords = 5000;

// Three nested modifiers (a rectangle, an alpha scale, a colour scale) and
// four records per step: clip rect, solid, line, pop.
DrawStream& WalkBenchStream()
{
	static DrawStream stream;
	if (!stream.Empty())
		return stream;
	int32_t top = -1;
	for (uint8_t kind : {uint8_t(1), uint8_t(3), uint8_t(5)}) {
		UILInterpolation item;
		item.prevModifier = top;
		item.kind = kind;
		const int32_t value = kind == 1 ? 25600 : 65280;
		for (int i = 0; i < 4; ++i)
			item.from[i] = item.to[i] = kind == 1 && i < 2 ? 0 : value;
		top = stream.Append(rtInterpolation, item);
	}
	for (int i = 0; i < (kWalkRecords - 3) / 4; ++i) {
		const int32_t x = (i * 37) % 1800, y = (i * 53) % 1000;
		UILClipRect clip;
		clip.clip = {{x << 8, y << 8, MOR::nInvalidZ}, {(x + 120) << 8, (y + 40) << 8, MOR::nInvalidZ}};
		clip.intersect = true;
		stream.Append(rtClipRect, clip);
		Solid solid;
		solid.rect = {{x, y, MOR::nInvalidZ}, {x + 100, y + 30, MOR::nInvalidZ}};
		for (uint32_t& c : solid.colors)
			c = 0xFF102030;
		stream.Append(rtSolid, solid);
		Line line;
		line.ax = x;
		line.ay = y;
		line.bx = x + 100;
		line.by = y + 30;
		line.aWidth = line.bWidth = 2;
		line.color = 0xFFFFFFFF;
		stream.Append(rtAALine, line);
		stream.Append(rtClipRectPop, UILClipRectPop{});
	}
	return stream;
}

void BM_UILWalk(benchmark::State& state)
{
	BT::D3D12SubmissionQueue queue;
	DrawStream& stream = WalkBenchStream();
	for (auto _ : state) {
		BuildUIVertices(queue, stream, 1920, 1080);
		benchmark::DoNotOptimize(UIVertices.data());
	}
	state.counters["vertices"] = double(UIVertices.size());
	state.SetItemsProcessed(int64_t(state.iterations()) * kWalkRecords);
}
BENCHMARK(BM_UILWalk);

// The baseline: as many vertices written by a plain loop.
void BM_UILWalkPlainVertices(benchmark::State& state)
{
	BT::D3D12SubmissionQueue queue;
	BuildUIVertices(queue, WalkBenchStream(), 1920, 1080);
	const size_t count = UIVertices.size();
	std::vector<TUILVertex> out;
	for (auto _ : state) {
		out.clear();
		for (size_t i = 0; i < count; ++i) {
			const float f = float(i);
			out.push_back({f * 0.001f - 1.0f, f * 0.002f - 1.0f, 0.0f, 0.0f, 0.0f, 0xFF302010u, 0});
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kWalkRecords);
}
BENCHMARK(BM_UILWalkPlainVertices);

} // namespace

// The asynchronous grid blur: three box-blur passes along each axis of a
// float grid, on the "Game Task" workers in tasks of 64 lines. Each task
// blurs its lines and writes them back as columns, so the row pass leaves
// the box transposed in a scratch buffer and the column pass, transposing
// again, puts every cell back in place. Tasks of one pass write disjoint
// columns and share nothing; the passes are separated by a wait.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/tasks/crTask.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/serial/asyncLuaOp.h"
#include "lua.hpp"

namespace EDIT {

namespace {

constexpr char kBlurParamsName[] = "EDIT::AsyncBlurGrid::ReadParams";
constexpr char kBlurGridNotFloat[] = "m_pGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr int32_t kLinesPerTask = 64;

// Blurs lines [m_first, m_end) of m_n floats each, line i starting at
// m_source + i * m_sourceStride, and writes line i as column i of the
// destination: element k at m_dest[k * m_destStride + i].
class BlurAndTransposeLinesTask final : public MOR::Task {
public:
	const float* m_source = nullptr;
	float* m_dest = nullptr;
	size_t m_sourceStride = 0, m_destStride = 0;
	int32_t m_first = 0, m_end = 0, m_n = 0, m_radius = 0;

	void Run() override
	{
		const size_t n = size_t(m_n), lines = size_t(m_end - m_first);
		// The task's lines are blurred into one block first, so that the
		// transposed writes go out in runs of up to 64 floats.
		std::unique_ptr<float[]> buffers(new (std::nothrow) float[n * (lines + 2)]);
		if (!buffers)
			return;
		float* a = buffers.get();
		float* b = a + n;
		float* block = b + n;
		for (size_t i = 0; i < lines; ++i) {
			const float* line = m_source + (size_t(m_first) + i) * m_sourceStride;
			BoxBlurLine(line, a, m_n, m_radius);
			BoxBlurLine(a, b, m_n, m_radius);
			BoxBlurLine(b, block + i * n, m_n, m_radius);
		}
		for (size_t k = 0; k < n; ++k) {
			float* column = m_dest + k * m_destStride + size_t(m_first);
			for (size_t i = 0; i < lines; ++i)
				column[i] = block[i * n + k];
		}
	}
};

// Runs the tasks on the "Game Task" queue and returns when all have
// finished, running queued tasks meanwhile.
void RunTasksAndWait(BlurAndTransposeLinesTask* tasks, int32_t count)
{
	MOR::Task waiter;
	MOR::GameTasks.Submit(
		&waiter, [tasks, count](int32_t i) -> MOR::Task* { return i < count ? &tasks[i] : nullptr; }, true);
	MOR::GameTasks.Wait(&waiter);
}

// Fills the tasks of one pass over `lines` lines of n floats; returns how
// many it filled.
int32_t PlanPass(BlurAndTransposeLinesTask* tasks, const float* source, size_t sourceStride, float* dest,
				 size_t destStride, int32_t lines, int32_t n, int32_t r)
{
	int32_t used = 0;
	for (int32_t first = 0; first < lines; first += kLinesPerTask) {
		BlurAndTransposeLinesTask& task = tasks[used++];
		task.m_source = source, task.m_sourceStride = sourceStride;
		task.m_dest = dest, task.m_destStride = destStride;
		task.m_first = first, task.m_end = std::min(first + kLinesPerTask, lines);
		task.m_n = n, task.m_radius = r;
	}
	return used;
}

} // namespace

void BoxBlurLine(const float* in, float* out, int32_t n, int32_t r)
{
	if (n <= 0)
		return;
	if (r <= 0) {
		std::copy(in, in + n, out);
		return;
	}
	// Every index is clamped into the line, so a line shorter than the
	// window repeats its ends as often as the window needs.
	const int64_t last = n - 1, radius = r;
	const int64_t inside = std::min(radius, last);
	float s = float(radius + 1) * in[0];
	for (int64_t k = 1; k <= inside; ++k)
		s += in[k];
	s += float(radius - inside) * in[last];
	const float scale = 1.0f / float(2 * radius + 1);
	for (int64_t x = 0; x < n; ++x) {
		out[x] = s * scale;
		s += in[std::min(x + radius + 1, last)] - in[std::max<int64_t>(x - radius, 0)];
	}
}

void BlurGridBox(float* cells, int32_t w, int32_t h, const MOR::Box& box, int32_t r)
{
	const int32_t x0 = std::clamp(box.min.x, 0, w), x1 = std::clamp(box.max.x, 0, w);
	const int32_t y0 = std::clamp(box.min.y, 0, h), y1 = std::clamp(box.max.y, 0, h);
	if (x0 >= x1 || y0 >= y1 || r <= 0)
		return;
	const int32_t bw = x1 - x0, bh = y1 - y0;
	// The scratch holds the box transposed: column x of the box is its row.
	std::unique_ptr<float[]> scratch(new (std::nothrow) float[size_t(bw) * size_t(bh)]);
	const int32_t taskCount = (std::max(bw, bh) - 1) / kLinesPerTask + 1;
	std::unique_ptr<BlurAndTransposeLinesTask[]> tasks(new (std::nothrow) BlurAndTransposeLinesTask[size_t(taskCount)]);
	if (!scratch || !tasks)
		return;
	float* origin = cells + size_t(y0) * size_t(w) + size_t(x0);
	RunTasksAndWait(tasks.get(), PlanPass(tasks.get(), origin, size_t(w), scratch.get(), size_t(bh), bh, bw, r));
	RunTasksAndWait(tasks.get(), PlanPass(tasks.get(), scratch.get(), size_t(bh), origin, size_t(w), bw, bh, r));
}

// The operation: the grid (which the script leaves alone until
// AsyncOpDone), the box of cells and the radius.
class AsyncBlurGrid final : public VEX::AsyncGameTaskOp {
public:
	int ReadParams(lua_State* L) override
	{
		VEX::LuaGrid* grid = nullptr;
		VEX::LuaArgsStatus status;
		VEX::LuaCheckArgs(status, L, grid, m_box, m_radius);
		if (!status.ok) {
			VEX::LuaCheckArgs(status, L, grid, m_radius);
			if (!status.ok) {
				VEX::LuaReportArgs(L, kBlurParamsName, status);
				lua_pushnil(L);
				return 1;
			}
			m_box = {{0, 0, MOR::nInvalidZ}, {grid->m_width, grid->m_height, MOR::nInvalidZ}};
		}
		if (grid->GetPersistID() != MOR::ComputeGrid<float>::PersistID) {
			Report(L, kBlurParamsName, kBlurGridNotFloat);
			lua_pushboolean(L, false);
			return 1;
		}
		m_pGrid = static_cast<MOR::ComputeGrid<float>*>(grid);
		// The grid value stays referenced while the workers write it, lest
		// a script that lets go of it have it collected meanwhile.
		lua_pushvalue(L, 1);
		m_gridRef = luaL_ref(L, LUA_REGISTRYINDEX);
		return 0;
	}

	void Execute() override { BlurGridBox(m_pGrid->m_data, m_pGrid->m_width, m_pGrid->m_height, m_box, m_radius); }

	// On the game thread once the work has ended. A stopped op never comes
	// here and keeps its grid until the script state closes.
	int PushResults(lua_State* L) override
	{
		luaL_unref(L, LUA_REGISTRYINDEX, m_gridRef);
		m_gridRef = LUA_NOREF;
		return 0;
	}

private:
	MOR::ComputeGrid<float>* m_pGrid = nullptr;
	int m_gridRef = LUA_NOREF;
	MOR::Box m_box;
	int32_t m_radius = 0;
};

int l_AsyncBlurGrid(lua_State* L) { return VEX::LuaStartAsyncOp<AsyncBlurGrid>(L); }

} // namespace EDIT

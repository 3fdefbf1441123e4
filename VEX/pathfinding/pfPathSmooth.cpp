// Path reconstruction: the node chain of a search as world points, end
// first, with straight runs merged, corners cut where a straight walk over
// cells no dearer than its first is possible, and tunnels marked by
// ptInvalidPos between their exit and entrance points.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"

namespace VEX {

using MOR::Point;

namespace {
int32_t Cheb(const PassVoxel& a, const PassVoxel& b)
{
	return std::max(std::abs(int32_t(a.x) - b.x), std::abs(int32_t(a.y) - b.y));
}

// A digital line from a to b: the major axis is x when |dy| < |dx|, else y.
// Drawn the other way round, from b, the line takes its minor steps where
// the one from a takes them, except at ties, which fall one step later; and
// the extra cell of a minor step is the one the major step enters first.
// kLate draws that line from a.
template <bool kLate>
struct DigitalLineT {
	static constexpr bool kLateTies = kLate;
	static constexpr int32_t kTie = kLate ? 1 : 0; // the smallest decision value that steps

	DigitalLineT(const PassVoxel& from, const PassVoxel& to) : x(from.x), y(from.y)
	{
		const int32_t dx = int32_t(to.x) - from.x, dy = int32_t(to.y) - from.y;
		sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
		xMajor = std::abs(dy) < std::abs(dx);
		a = xMajor ? std::abs(dx) : std::abs(dy);
		b = xMajor ? std::abs(dy) : std::abs(dx);
		d = 2 * b - a;
	}
	// Whether the next step also moves along the minor axis; updates the
	// decision value.
	bool Decide()
	{
		if (d >= kTie) {
			d += 2 * b - 2 * a;
			return true;
		}
		d += 2 * b;
		return false;
	}
	void StepMinor() { (xMajor ? y : x) += xMajor ? sy : sx; }
	void StepMajor() { (xMajor ? x : y) += xMajor ? sx : sy; }
	// Steps from here on whose decisions keep the minor coordinate, at most
	// limit (limit on an axis-parallel line); 0 when there are fewer than
	// least. Divides only when the stretch ends between the two.
	int64_t StraightSteps(int64_t least, int64_t limit) const
	{
		if (d >= kTie)
			return 0;
		if (b == 0)
			return limit;
		const int64_t span = kTie - int64_t(d) + 2 * int64_t(b) - 1, step = 2 * int64_t(b);
		if (span < step * least)
			return 0;
		return span >= step * limit ? limit : span / step;
	}
	// Takes n steps that all keep the minor coordinate.
	void SkipMajor(int32_t n)
	{
		(xMajor ? x : y) += n * (xMajor ? sx : sy);
		d = int32_t(d + 2 * int64_t(b) * n);
	}

	int32_t x, y, sx, sy, a, b, d;
	bool xMajor;
};
using DigitalLine = DigitalLineT<false>;
// The line from b to a, drawn from a.
using BackLine = DigitalLineT<true>;

// The first closed cell of a line over one level's grid: no cell may cost
// more than the start's.
struct LineCells {
	const PassGrid* grid;
	const PathContext* context;
	uint32_t limit; // unused when every cell costs the same
	int16_t level;
	bool sameCost;
};

// Walks line from its current cell, major step i, towards to. Returns to
// when every cell up to it is free, else the first closed cell, with the
// major step of that cell in stopStep (of the cell's own step, or the next
// when it is the cell a minor step enters).
template <class Line>
inline __attribute__((always_inline)) PassVoxel WalkLine(const LineCells& cells, Line& line, int32_t i,
														const PassVoxel& to, int32_t& stopStep)
{
	const PassGrid* grid = cells.grid;
	auto free = [&](int32_t x, int32_t y) {
		const PassVoxel v{int16_t(x), int16_t(y), cells.level};
		return x >= 0 && y >= 0 && x < grid->m_width && y < grid->m_height && grid->GetValue(x, y) &&
			   (cells.sameCost || uint32_t(cells.context->GetPassCost(v)) <= cells.limit);
	};
	// Whether the n cells along the major axis from the current one are all
	// set, scanned a run at a time (a column a word at a time).
	auto freeRun = [&](int32_t n) {
		const int32_t major = line.xMajor ? line.x : line.y, sign = line.xMajor ? line.sx : line.sy;
		const int32_t lo = std::min(major, major + (n - 1) * sign), hi = std::max(major, major + (n - 1) * sign);
		if (lo < 0 || line.x < 0 || line.y < 0)
			return false;
		if (line.xMajor) {
			if (hi >= grid->m_width || line.y >= grid->m_height)
				return false;
			int32_t x = lo;
			return grid->GetRowRun(x, hi + 1, line.y) && x > hi;
		}
		if (hi >= grid->m_height || line.x >= grid->m_width)
			return false;
		int32_t y = lo;
		return grid->ScanColumnRun(line.x, y, hi + 1) && y > hi;
	};
	// Where every cell costs the same, a stretch without minor steps is
	// tested as one run (clipped to the grid); once a run holds a closed
	// cell the walk goes cell by cell, and ends at that cell.
	bool runs = cells.sameCost;
	const int32_t majorSize = line.xMajor ? grid->m_width : grid->m_height;
	for (;; ++i) {
		if (runs) {
			const int32_t major = line.xMajor ? line.x : line.y;
			const int64_t inGrid = (line.xMajor ? line.sx : line.sy) > 0 ? int64_t(majorSize) - major : int64_t(major) + 1;
			const int64_t room = std::min(int64_t(line.a) - i, inGrid);
			const int32_t n = room >= 8 ? int32_t(line.StraightSteps(8, room)) : 0;
			if (n >= 8) {
				if (freeRun(n)) {
					line.SkipMajor(n);
					i += n;
				} else {
					runs = false;
				}
			}
		}
		if (!free(line.x, line.y)) {
			stopStep = i;
			break;
		}
		if (i == line.a)
			return to;
		if (line.Decide()) {
			if constexpr (Line::kLateTies) {
				line.StepMajor();
				if (!free(line.x, line.y)) {
					stopStep = i + 1;
					break;
				}
				line.StepMinor();
				continue;
			}
			line.StepMinor();
			if (!free(line.x, line.y)) {
				stopStep = i + 1;
				break;
			}
		}
		line.StepMajor();
	}
	return {int16_t(line.x), int16_t(line.y), cells.level};
}

// Major step of the line's minor step number k (from 1, at most
// StraightWalks::kCompared): the first step j whose minor offset,
// round-half-up(j b / a), reaches k. Wants b > 0.
int32_t MinorStepAt(int32_t a, int32_t b, int32_t k)
{
	return int32_t((uint32_t(a) * uint32_t(2 * k - 1) + uint32_t(2 * b - 1)) / uint32_t(2 * b));
}
// Whether the line's minor offset at step j has reached k.
bool MinorReaches(int32_t a, int32_t b, int64_t j, int32_t k)
{
	return 2 * int64_t(b) * j + a >= 2 * int64_t(a) * k;
}
} // namespace

PassVoxel WalkStraight(const PassVoxel& from, const PassVoxel& to, const PathContext& context)
{
	const PassGrid* grid = from.level == to.level ? context.GetPassGrid(from.level) : nullptr;
	if (!grid)
		return from;
	// When every cell costs the same no cell on the way is dearer than the
	// first.
	const bool sameCost = context.HasUniformCost();
	const LineCells cells{grid, &context, sameCost ? 0 : uint32_t(context.GetPassCost(from)), from.level, sameCost};
	DigitalLine line(from, to);
	int32_t stopStep = 0;
	return WalkLine(cells, line, 0, to, stopStep);
}

void StraightWalks::Start(const PassVoxel& from)
{
	m_from = from;
	m_grid = m_context.GetPassGrid(from.level);
	m_sameCost = m_context.HasUniformCost();
	m_limit = m_sameCost || !m_grid ? 0 : uint32_t(m_context.GetPassCost(from));
	m_stopStep = -1, m_known = 0;
}

int32_t StraightWalks::StepOfLast(int32_t k)
{
	for (; m_known < k; ++m_known)
		m_steps[m_known] = m_b > 0 ? MinorStepAt(m_a, m_b, m_known + 1) : INT32_MAX;
	return m_steps[k - 1];
}

PassVoxel StraightWalks::To(const PassVoxel& to)
{
	if (!m_grid || to.level != m_from.level)
		return m_from;
	DigitalLine line(m_from, to);
	// The line as made, kept for the record below from registers: copying
	// the fields out of the walked line would read them back from memory.
	const int32_t a = line.a, b = line.b, sx = line.sx, sy = line.sy;
	const bool xMajor = line.xMajor;
	int32_t i = 0, known = 0;
	if (m_stopStep >= 0 && line.a > 0 && line.xMajor == m_xMajor && line.sx == m_sx && line.sy == m_sy) {
		// The steps both lines take alike: they agree until the first minor
		// step one of them takes at another step than the other. A few minor
		// steps are compared; past them the lines are taken to agree up to
		// the last one compared.
		int32_t shared = m_stopStep, minor = 0;
		for (int32_t k = 1;; ++k) {
			const int32_t mine = StepOfLast(k);
			if (mine > m_stopStep) {
				// The last walk's stop comes first: this line agrees up to
				// it unless it takes minor step k on the way.
				minor = k - 1;
				if (MinorReaches(line.a, line.b, m_stopStep, k))
					shared = MinorStepAt(line.a, line.b, k) - 1;
				break;
			}
			if (MinorReaches(line.a, line.b, mine - 1, k)) {
				shared = MinorStepAt(line.a, line.b, k) - 1, minor = k - 1;
				break;
			}
			if (!MinorReaches(line.a, line.b, mine, k)) {
				shared = mine - 1, minor = k - 1;
				break;
			}
			if (k == kCompared) {
				shared = mine, minor = k;
				break;
			}
		}
		if (shared >= m_stopStep && line.a >= m_stopStep)
			return m_stop;
		// Every cell of the shared steps before the stop is free: the walk
		// goes on from the last of them (the target when the line ends
		// first).
		known = std::min(minor, m_known);
		if (line.a <= shared) {
			i = line.a;
			line.x = to.x, line.y = to.y;
		} else if (shared > 0) {
			i = shared;
			(line.xMajor ? line.x : line.y) += i * (line.xMajor ? line.sx : line.sy);
			(line.xMajor ? line.y : line.x) += minor * (line.xMajor ? line.sy : line.sx);
			line.d = int32_t(2 * int64_t(line.b) * (shared + 1) - line.a - 2 * int64_t(line.a) * minor);
		}
	}
	const LineCells cells{m_grid, &m_context, m_limit, m_from.level, m_sameCost};
	int32_t stopStep = 0;
	const PassVoxel stop = WalkLine(cells, line, i, to, stopStep);
	if (!(stop == to)) {
		// The new line's first minor steps are those it shares with the
		// last.
		m_a = a, m_b = b, m_sx = sx, m_sy = sy, m_xMajor = xMajor;
		m_stopStep = stopStep, m_stop = stop, m_known = known;
	}
	return stop;
}

PassVoxel StepAlongLine(const PassVoxel& from, const PassVoxel& to, int32_t n)
{
	DigitalLine line(from, to);
	if (n >= line.a)
		return to;
	for (int32_t i = 0; i < n; ++i) {
		if (line.Decide())
			line.StepMinor();
		line.StepMajor();
	}
	return {int16_t(line.x), int16_t(line.y), from.level};
}

namespace {
// The line drawn from b back to a, walked from a over the cells the straight
// walk from a may enter: b when it gets there, else the first cell it may
// not cross. The lines drawn either way differ where a leg passes between
// cells, and a unit walking the leg crosses cells of both.
PassVoxel WalkBackLine(const PassVoxel& a, const PassVoxel& b, const PathContext& context)
{
	const PassGrid* grid = a.level == b.level ? context.GetPassGrid(a.level) : nullptr;
	if (!grid)
		return a;
	const bool sameCost = context.HasUniformCost();
	const LineCells cells{grid, &context, sameCost ? 0 : uint32_t(context.GetPassCost(a)), a.level, sameCost};
	BackLine line(a, b);
	int32_t stopStep = 0;
	return WalkLine(cells, line, 0, b, stopStep);
}
} // namespace

bool IsClearLeg(const PassVoxel& a, const PassVoxel& b, const PathContext& context)
{
	return WalkStraight(a, b, context) == b && WalkBackLine(a, b, context) == b;
}

bool SmoothPassPath(const PathContext& context, std::vector<PassVoxel>& p)
{
	if (p.size() < 2)
		return true;
	const size_t last = p.size() - 1;
	// The Chebyshev length of the run up to each voxel. The window below
	// shrinks from its end by these steps.
	thread_local std::vector<int64_t> along;
	along.resize(p.size());
	along[0] = 0;
	bool unitSteps = true; // along[i] == i: a search's chain of neighbours
	for (size_t i = 1; i < p.size(); ++i) {
		const int32_t step = Cheb(p[i - 1], p[i]);
		along[i] = along[i - 1] + step;
		unitSteps = unitSteps && step == 1;
	}
	// Every leg kept is clear both ways (IsClearLeg), apart from the
	// search's own steps between neighbours of the run. The corners are
	// gathered apart from the run: a corner between two voxels of the run
	// whose leg is not clear sends the smoothing on from a voxel of the run
	// instead.
	thread_local std::vector<PassVoxel> out;
	out.assign(1, p[0]);
	PassVoxel c = p[0], target = p[last];
	size_t r = 1, cnt = p.size();
	// The farthest voxel of the run known to lie a clear leg (or one step of
	// the run) from the last corner.
	size_t next = 1;
	// Adds corner v: voxel `at` of the run, or a point off the run from
	// which the leg on to voxel `at` is known to be clear. When the leg from
	// the last corner to v is not clear, the smoothing goes on from voxel
	// `next` instead, as a corner of its own; false then.
	auto put = [&](const PassVoxel& v, size_t at) {
		const bool onRun = v == p[at];
		if ((onRun && at == next) || IsClearLeg(out.back(), v, context)) {
			out.push_back(v);
			next = onRun ? at + 1 : at;
			return true;
		}
		const size_t back = next;
		out.push_back(p[back]);
		next = back + 1;
		c = p[back], target = p[last];
		r = back + 1, cnt = last + 1;
		return false;
	};
	// The window's walks all start at c while they stop short.
	StraightWalks walks(context, c);
	bool backFirst = false;
	for (;;) {
		if (out.back() == p[last]) {
			p.assign(out.begin(), out.end());
			return true;
		}
		const int32_t t = std::max(std::abs(int32_t(c.x) - target.x), std::abs(int32_t(c.y) - target.y));
		if (t == 0)
			return false;
		// The window's end steps back voxel by voxel until it has passed
		// budget of length, but not past the read index: the first voxel
		// whose step back leaves at most budget - 1 to go, found by halving.
		const int32_t budget = Cheb(c, p[cnt - 1]) / (2 * t) + 1;
		if (r < cnt) {
			// The window moves back a few voxels at a time: the bound is
			// bracketed from the end by doubling steps before halving.
			const int64_t past = along[cnt - 1] - budget;
			if (unitSteps) {
				cnt = std::max(r, size_t(std::max<int64_t>(past + 1, 0)));
			} else {
				const size_t top = cnt - 1;
				size_t back = 1;
				while (back <= top && along[top - back] > past)
					back *= 2;
				const auto first = along.begin();
				const auto at = std::upper_bound(first + ptrdiff_t(back > top ? 0 : top - back + 1),
												 first + ptrdiff_t(top - back / 2), past);
				cnt = std::max(r, size_t(at - first));
			}
		}
		size_t k = cnt;
		if (r < k) {
			if (!(walks.From() == c))
				walks.Start(c), backFirst = false;
			// The walk reaches p[k] only when the line back from p[k] is
			// clear too; else the cell where either line stops bounds the
			// step. Once a back line has stopped, the next window's is
			// walked first: its straight walk would most likely reach.
			PassVoxel stop;
			if (backFirst) {
				stop = WalkBackLine(c, p[k], context);
				backFirst = !(stop == p[k]);
				if (!backFirst)
					stop = walks.To(p[k]);
			} else {
				stop = walks.To(p[k]);
				if (stop == p[k]) {
					stop = WalkBackLine(c, p[k], context);
					backFirst = !(stop == p[k]);
				}
			}
			if (stop == p[k]) {
				if (!(c == out.back()) && !put(c, k))
					continue;
				next = k;
				if (Cheb(out.back(), p[k]) > t) {
					c = StepAlongLine(out.back(), p[k], t);
				} else {
					if (!(p[k] == out.back()))
						put(p[k], k);
					c = p[k];
				}
				++k;
				target = p[last], cnt = last + 1, r = k;
				if (c == p[last] && !(c == out.back()))
					put(c, last);
			} else {
				// The step size shrinks to the free distance.
				target.x = stop.x, target.y = stop.y;
				cnt = k;
			}
			continue;
		}
		// A walk that stopped short can leave the read index past the end:
		// the last voxel stands for it.
		const size_t rr = std::min(r, last);
		// The leg from the last corner to the next voxel must itself be
		// clear, or it could cut the corner of a wall. When it is not, the
		// voxel before it becomes a corner: it is the next voxel's neighbour.
		if (rr == r && !(p[r - 1] == out.back())) {
			if (IsClearLeg(out.back(), p[r], context)) {
				next = std::max(next, r);
			} else {
				if (!put(p[r - 1], r - 1))
					continue;
				c = out.back();
			}
		}
		const int32_t d1 = Cheb(out.back(), c), d2 = Cheb(out.back(), p[rr]);
		if (d1 + t < d2) {
			c = StepAlongLine(out.back(), p[rr], d1 + t);
		} else {
			if (!(p[rr] == out.back()) && !put(p[rr], rr))
				continue;
			c = p[rr];
		}
		++r;
		cnt = last + 1, target = p[last];
		if (c == p[last] && !(c == out.back()))
			put(c, last);
	}
}

void AppendPathPoint(std::vector<Point>& path, const Point& q)
{
	const size_t n = path.size();
	if (n >= 2) {
		const Point& a = path[n - 2];
		const Point& b = path[n - 1];
		const bool valid = a.x != INT32_MIN && a.y != INT32_MIN && a.z != INT32_MIN && b.x != INT32_MIN &&
						   b.y != INT32_MIN && b.z != INT32_MIN;
		if (valid && (int64_t(q.y) - a.y) * (int64_t(b.x) - a.x) == (int64_t(b.y) - a.y) * (int64_t(q.x) - a.x)) {
			path[n - 1] = q;
			return;
		}
	}
	path.push_back(q);
}

// --- Reconstruction -----------------------------------------------------------------------

void AStarPathfinder::PushVoxel(const PassVoxel& v)
{
	if (m_voxelPath.empty() || !(m_voxelPath.back() == v))
		m_voxelPath.push_back(v);
}

bool AStarPathfinder::BuildWorldPath(const Point& endPoint, const Point& start)
{
	if (m_voxelPath.size() > 2 && !SmoothPassPath(*m_context, m_voxelPath))
		return false;
	size_t i = 0;
	if (endPoint != MOR::InvalidPoint) {
		AppendPathPoint(m_worldPath, endPoint);
		if (!m_voxelPath.empty() && m_voxelPath[0] == VoxelOf(endPoint))
			i = 1;
	}
	for (; i < m_voxelPath.size(); ++i)
		AppendPathPoint(m_worldPath, PassVoxelToWorld(m_voxelPath[i]));
	if (start != MOR::InvalidPoint && (m_worldPath.empty() || m_worldPath.back() != start)) {
		if (!m_voxelPath.empty() && !m_worldPath.empty() && VoxelOf(start) == m_voxelPath.back())
			m_worldPath.back() = start;
		else
			m_worldPath.push_back(start);
	}
	m_voxelPath.clear();
	return true;
}

bool AStarPathfinder::AddTunnelSegment(uint32_t entrance, uint32_t exit)
{
	const PassVoxel n = m_nodes[entrance].Voxel(), x = m_nodes[exit].Voxel();
	TunnelRecord record;
	if (!m_tunnels || !m_tunnels->FindTunnel(n, x, m_context->tunnel_mask, m_context->tunnel_flags, record))
		return false;
	if (m_context->IsPassableVoxel(x))
		PushVoxel(x);
	if (!BuildWorldPath(m_endPoint, record.exit))
		return false;
	m_worldPath.push_back(MOR::InvalidPoint);
	m_endPoint = record.entrance;
	if (m_context->IsPassableVoxel(n))
		m_voxelPath.push_back(n);
	return true;
}

bool AStarPathfinder::Reconstruct(uint32_t end, const Point& endPoint)
{
	m_voxelPath.clear();
	m_worldPath.clear();
	m_voxelPath.reserve(size_t(2 * Cheb(m_startVoxel, m_nodes[end].Voxel())) + 2);
	m_endPoint = endPoint;
	if (m_context->IsPassableVoxel(m_nodes[end].Voxel()))
		m_voxelPath.push_back(m_nodes[end].Voxel());
	for (uint32_t i = end; i != kNoNode; i = m_nodes[i].link & kNoNode) {
		const PathNode& node = m_nodes[i];
		if (node.link & kNodeTunnel) {
			if (!AddTunnelSegment(node.link & kNoNode, i))
				return false;
		} else {
			PushVoxel(node.Voxel());
		}
	}
	return BuildWorldPath(m_endPoint, m_start);
}

} // namespace VEX

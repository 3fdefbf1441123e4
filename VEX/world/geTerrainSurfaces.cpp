// Object surfaces rasterised into the terrain's grids: obstacle triangles
// clear ground pass cells, height triangles overwrite the height map with
// their plane, terrain triangles paint the type (limited by slope) and hole
// triangles cut holes. Every write keeps the XOR masks at current XOR base,
// so that a rebuild can restore the base data and apply the surfaces again.
// The writers run in the rebuild's tasks on the workers, each with clip
// boxes of its own work box.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "VEX/world/geTerrain.h"

namespace VEX {

namespace {

// Turns triangles into runs of grid cells and writes pass, type, height and hole data along them.
// Each Apply method gets its rows from RowsOf, has ScanTriangleRows fill the calling thread's span
// table, cuts each row to the work box with ClipRow and writes the columns left. The type, height
// and hole writers then announce the area through InvalidateType or InvalidateHeight. A thread
// reuses its one table, so spans must be used before the next scan on that thread.
constexpr int32_t kCell = Terrain::kCellSize;

int32_t ClampRow(int64_t row) { return int32_t(std::clamp<int64_t>(row, 0, TriangleRowSpans::kMaxRow)); }

// Each end of the span keeps the z of the point that set it. A point in the current min column
// replaces zMin, while one in the max column of a wider span leaves zMax alone.
void Widen(TriangleRowSpans::Span& span, int32_t c, int32_t z)
{
	if (!span.touched) {
		span = {c, c, z, z, true};
	} else if (c <= span.min) {
		span.min = c, span.zMin = z;
	} else if (c > span.max) {
		span.max = c, span.zMax = z;
	}
}

// Scan spans are large: one per thread, kept between triangles.
TriangleRowSpans& ThreadSpans()
{
	static thread_local std::unique_ptr<TriangleRowSpans> spans(new TriangleRowSpans);
	return *spans;
}

struct RowRange {
	int32_t first, last;
};

// Rows min(y + low) / 600 .. max(y + high) / 600 of the points, within
// 0 .. 6146.
RowRange RowsOf(const MOR::Point (&tri)[3], int64_t low, int64_t high)
{
	int64_t minY = tri[0].y, maxY = tri[0].y;
	for (const MOR::Point& p : tri)
		minY = std::min<int64_t>(minY, p.y), maxY = std::max<int64_t>(maxY, p.y);
	// A high margin of 599 rounds the last row up: y from 700 to 1300 with margins 0 and 599 gives
	// rows 1 to 3. The scan leaves row 3 untouched and ClipRow then skips it.
	return {int32_t(std::clamp<int64_t>((minY + low) / kCell, 0, TriangleRowSpans::kMaxRow + 1)),
			int32_t(std::clamp<int64_t>((maxY + high) / kCell, 0, TriangleRowSpans::kMaxRow + 1))};
}

// Columns of row y's span inside the clip box, as [k0, k1]; false when none.
bool ClipRow(const TriangleRowSpans& spans, int32_t y, const MOR::Box& clip, int32_t& k0, int32_t& k1)
{
	// Rows outside first to last may still hold spans of earlier triangles, so they are refused
	// before Row is read. The clip box is half-open: max.y is already outside.
	if (y < clip.min.y || y >= clip.max.y || y < spans.first || y > spans.last)
		return false;
	const TriangleRowSpans::Span& span = spans.Row(y);
	if (!span.touched)
		return false;
	k0 = std::max(span.min, clip.min.x);
	k1 = std::min(span.max, int32_t(std::max<int64_t>(int64_t(clip.max.x) - 1, INT32_MIN)));
	return k1 >= k0;
}

// The triangle's 2D bounds grown by margin, kept to 600 times the clip box.
MOR::Box AnnouncedBox(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY, int64_t margin, const MOR::Box& clip)
{
	auto fit = [](int64_t v, int32_t lo, int32_t hi) {
		// Clip columns 2 to 5 limit x to 1200 to 3000. std::clamp needs lo <= hi, so the clip box
		// must not be inverted.
		return int32_t(std::clamp<int64_t>(v, int64_t(lo) * kCell, int64_t(hi) * kCell));
	};
	return {{fit(minX - margin, clip.min.x, clip.max.x), fit(minY - margin, clip.min.y, clip.max.y), MOR::nInvalidZ},
			{fit(maxX + margin, clip.min.x, clip.max.x), fit(maxY + margin, clip.min.y, clip.max.y), MOR::nInvalidZ}};
}

MOR::Box TriangleBounds(const MOR::Point (&tri)[3], int32_t shift, int64_t margin, const MOR::Box& clip)
{
	int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
	for (const MOR::Point& p : tri) {
		minX = std::min<int64_t>(minX, int64_t(p.x) + shift), maxX = std::max<int64_t>(maxX, int64_t(p.x) + shift);
		minY = std::min<int64_t>(minY, int64_t(p.y) + shift), maxY = std::max<int64_t>(maxY, int64_t(p.y) + shift);
	}
	return AnnouncedBox(minX, minY, maxX, maxY, margin, clip);
}

} // namespace

// Widens the row spans by each edge's end points and by its crossings of row borders. offset is
// the world coordinate where row 0 and column 0 begin. Only rows first to last are reset, and
// points in other rows are dropped.
void ScanTriangleRows(const MOR::Point (&tri)[3], int32_t offset, int32_t first, int32_t last, TriangleRowSpans& spans)
{
	spans.first = first;
	spans.last = std::min(last, TriangleRowSpans::kMaxRow + 1);
	for (int32_t y = spans.first; y <= spans.last; ++y)
		spans.rows[y] = {TriangleRowSpans::kMaxRow + 1, -1, 0, 0, false};
	auto widen = [&](int32_t row, int64_t x, int32_t z) {
		if (row >= spans.first && row <= spans.last)
			Widen(spans.rows[row], int32_t(std::clamp<int64_t>((x - offset) / kCell, INT32_MIN, INT32_MAX)), z);
	};
	for (int e = 0; e < 3; ++e) {
		MOR::Point a = tri[e], b = tri[(e + 1) % 3];
		if (b.y < a.y)
			std::swap(a, b);
		const int32_t ra = ClampRow((int64_t(a.y) - offset) / kCell), rb = ClampRow((int64_t(b.y) - offset) / kCell);
		widen(ra, a.x, a.z);
		if (ra != rb) {
			const bool noZ = !a.IsValidZ() || !b.IsValidZ();
			// The rows differ only if the y values do, and a is the lower end, so dy is positive
			// and the divisions are defined.
			const int64_t dy = int64_t(b.y) - a.y;
			for (int32_t k = ra + 1; k <= rb; ++k) {
				// t is the distance in y from a to the lower border of row k. For an edge from (0,
				// 300) to (1200, 1500) with offset 0, k = 1 gives t = 300 and x = 300, column 0
				// for rows 0 and 1; k = 2 gives t = 900 and x = 900, column 1 for rows 1 and 2.
				const int64_t t = int64_t(offset) + int64_t(k) * kCell - a.y;
				const int64_t x = a.x + (int64_t(b.x) - a.x) * t / dy;
				const int32_t z = noZ ? MOR::nInvalidZ : int32_t(a.z + (int64_t(b.z) - a.z) * t / dy);
				widen(k - 1, x, z);
				widen(k, x, z);
			}
		}
		widen(rb, b.x, b.z);
	}
}

void Terrain::ApplyPassTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3], int32_t mode)
{
	if (!m_passGround)
		return;
	const RowRange rows = RowsOf(tri, -int64_t(m_passOrigin), 599 - int64_t(m_passOrigin));
	TriangleRowSpans& spans = ThreadSpans();
	ScanTriangleRows(tri, m_passOrigin, rows.first, rows.last, spans);
	// Bit 0x1 without 0x20 clears the whole run. With both, a cell is cleared only where the
	// triangle's height reaches the ground at the cell centre. Without 0x1 nothing is written.
	const bool clear = mode & 0x1, byHeight = mode & 0x22;
	for (int32_t y = rows.first; y <= rows.last; ++y) {
		int32_t k0, k1;
		if (!ClipRow(spans, y, clip, k0, k1) || y >= m_passGround->m_height)
			continue;
		k0 = std::max(k0, 0), k1 = std::min(k1, m_passGround->m_width - 1);
		if (clear && !(mode & 0x20))
			for (int32_t k = k0; k <= k1; ++k)
				m_passGround->SetValue(k, y, 0);
		if (!byHeight)
			continue;
		const TriangleRowSpans::Span& span = spans.Row(y);
		// The clamping above may leave k1 below k0 and n at zero; the division is then never
		// reached, as the loop does not run.
		const int64_t n = int64_t(k1) - k0 + 1;
		for (int32_t k = k0; k <= k1; ++k) {
			const int64_t h = span.zMin + (int64_t(k) - k0 + 1) * (int64_t(span.zMax) - span.zMin) / n;
			const MOR::Point centre{m_passOrigin + k * kCell + kCell / 2, m_passOrigin + y * kCell + kCell / 2, 0};
			if (clear && h >= GetHeight(centre))
				m_passGround->SetValue(k, y, 0);
		}
	}
}

void Terrain::RestoreTypeRow(int32_t y, int32_t x0, int32_t x1)
{
	if (!m_types || !m_typeXor || y < 0 || y >= m_typeHeight)
		return;
	for (int32_t x = std::max(x0, 0); x <= std::min(x1, m_typeWidth - 1); ++x) {
		const uint32_t mask = m_typeXor->GetValue(x, y);
		if (!mask)
			continue;
		uint8_t& type = m_types[size_t(y) * m_typeWidth + x];
		// The mask is current XOR base, so applying it gives the base back: 9 with mask 12 returns
		// to 5. The mask is then zeroed, and a second restore leaves the cell alone.
		type = uint8_t(type ^ mask);
		m_typeXor->SetValue(x, y, 0);
	}
}

void Terrain::SetTypeRowSlopeLimited(int32_t y, int32_t x0, int32_t x1, int32_t type)
{
	if (!m_types || !m_heights || !m_typeXor || y < 0 || y >= m_typeHeight)
		return;
	const int64_t maxSlope = ApplyTypeMaxSlope.m_value;
	for (int32_t x = std::max(x0, 0); x <= std::min(x1, m_typeWidth - 1); ++x) {
		const int64_t g = m_heights[size_t(y) * m_width + x];
		bool gentle = true;
		for (int32_t j = -1; j <= 1 && gentle; ++j)
			for (int32_t i = -1; i <= 1 && gentle; ++i) {
				const int32_t nx = x + i, ny = y + j;
				if ((i == 0 && j == 0) || nx < 0 || ny < 0 || nx >= m_width - 1 || ny >= m_height - 1)
					continue;
				// Integer division rounds down in the cell's favour: with a limit of 50, a
				// difference of 305 gives 50 and passes, while 306 gives 51 and blocks the paint.
				gentle = std::abs(m_heights[size_t(ny) * m_width + nx] - g) * 100 / 600 <= maxSlope;
			}
		if (!gentle)
			continue;
		uint8_t& cell = m_types[size_t(y) * m_typeWidth + x];
		const uint32_t mask = m_typeXor->GetValue(x, y);
		// cell ^ mask is the base, so the new mask is type ^ base however often the cell was
		// painted. With base 5, cell 9 and mask 12, painting 3 stores mask 6, and 3 ^ 6 is 5
		// again.
		m_typeXor->SetValue(x, y, (uint32_t(type) ^ cell ^ mask) & 0xFF);
		cell = uint8_t(type);
	}
}

void Terrain::ApplyTypeTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3], int32_t type, bool restore)
{
	// The half-cell shift centres column k on x = 600k: x = 350 falls in column 1. RowsOf takes
	// the unshifted points, so its margins carry the extra 300.
	const MOR::Point shifted[3] = {{tri[0].x + 300, tri[0].y + 300, tri[0].z},
								   {tri[1].x + 300, tri[1].y + 300, tri[1].z},
								   {tri[2].x + 300, tri[2].y + 300, tri[2].z}};
	const RowRange rows = RowsOf(tri, 300, 899);
	TriangleRowSpans& spans = ThreadSpans();
	ScanTriangleRows(shifted, 0, rows.first, rows.last, spans);
	for (int32_t y = rows.first; y <= rows.last; ++y) {
		int32_t k0, k1;
		if (!ClipRow(spans, y, clip, k0, k1))
			continue;
		if (restore)
			RestoreTypeRow(y, k0, k1);
		else
			SetTypeRowSlopeLimited(y, k0, k1, type);
	}
	InvalidateType(TriangleBounds(shifted, 0, 900, clip));
}

void Terrain::ApplyHeightTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3])
{
	const RowRange rows = RowsOf(tri, 0, 599);
	TriangleRowSpans& spans = ThreadSpans();
	ScanTriangleRows(tri, 0, rows.first, rows.last, spans);
	// The plane in kilo-units.
	auto kilo = [](const MOR::Point& p) { return MOR::Pointf{p.x * 0.001f, p.y * 0.001f, p.z * 0.001f}; };
	const MOR::Pointf p0 = kilo(tri[0]), p1 = kilo(tri[1]), p2 = kilo(tri[2]);
	const MOR::Pointf a{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z}, b{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
	MOR::Pointf n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
	const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
	n = {n.x / len, n.y / len, n.z / len}; // a degenerate plane gives NaN: vertical below
	const float q = -(n.x * p0.x + n.y * p0.y + n.z * p0.z);
	// Written as a negation because NaN fails every ordering test; a plain <= 0.0001f would let it
	// through.
	const bool vertical = !(std::abs(n.z) > 0.0001f);
	{
		// The rebuild's workers rasterise at once: each holds the lock for its
		// own triangle.
		HeightWrite write;
		for (int32_t y = rows.first; y <= rows.last; ++y) {
			int32_t k0, k1;
			if (!ClipRow(spans, y, clip, k0, k1) || y >= m_height || !m_heights)
				continue;
			for (int32_t k = std::max(k0, 0); k <= std::min(k1, m_width - 1); ++k) {
				const float z = -(n.x * 0.6f * float(k) + n.y * 0.6f * float(y) + q) / n.z;
				int32_t v = 0;
				// The 0.1 lifts a result just under a whole number, so 999.95 becomes 1000 and not
				// 999. The limit is tested on the float, because converting one too large for
				// int32_t is undefined.
				if (!vertical && z > 0) // the largest height, not a wrapped one
					v = z * 1000 + 0.1f >= float(MAX_HEIGHT_SCALED) ? MAX_HEIGHT_SCALED : int32_t(z * 1000 + 0.1f);
				uint16_t& stored = m_heights[size_t(y) * m_width + k];
				// Heights are stored halved, so 1001 is kept as 500.
				const uint16_t value = uint16_t(v / 2);
				if (m_heightXor)
					m_heightXor->SetValue(k, y, (value ^ m_heightXor->GetValue(k, y) ^ stored) & 0xFFFF);
				stored = value;
			}
		}
	}
	// Comes after the scope that holds the height lock, because this call may run the change
	// callbacks on this thread.
	InvalidateHeight(TriangleBounds(tri, 0, 600, clip));
}

void Terrain::ApplyHoleTriangle(const MOR::Box& clip, const MOR::Point (&tri)[3])
{
	const RowRange rows = RowsOf(tri, 0, 599);
	TriangleRowSpans& spans = ThreadSpans();
	ScanTriangleRows(tri, 0, rows.first, rows.last, spans);
	if (m_holes) {
		std::lock_guard lock(HolesLock());
		for (int32_t y = rows.first; y <= rows.last; ++y) {
			int32_t k0, k1;
			if (!ClipRow(spans, y, clip, k0, k1) || y >= m_holes->m_height)
				continue;
			for (int32_t k = std::max(k0, 0); k <= std::min(k1, m_holes->m_width - 1); ++k)
				m_holes->SetValue(k, y, 1);
		}
	}
	// A hole is announced as a height change, once the holes lock is released.
	InvalidateHeight(TriangleBounds(tri, 0, 600, clip));
}

} // namespace VEX

#include "MOR/grids/crGridWalk.h"

#include "MOR/math/crIntMath.h"

#include <cstdlib>

namespace MOR {
namespace {

constexpr int32_t kCrossingNever[2] = {int32_t(0x80000001), 0x7FFFFFFE}; // step x -1, +1

// The relative x of a row crossing. One far beyond the int32 range (a long,
// nearly horizontal segment) is held at the sentinels rather than wrapped:
// a wrapped crossing would step into the wrong row and miss the end cell.
int32_t Crossing(int32_t startX, int32_t dx, int64_t rise, int32_t dy)
{
	const int64_t x = startX + int64_t(dx) * rise / dy;
	return int32_t(x < kCrossingNever[0] ? kCrossingNever[0] : x > kCrossingNever[1] ? kCrossingNever[1] : x);
}

int32_t Relative(int32_t v, int32_t origin) { return WrapSub(v, origin); }

int32_t RelativeZ(const Point& p, const Point& origin)
{
	if (!p.IsValidZ())
		return nInvalidZ;
	return origin.IsValidZ() ? WrapSub(p.z, origin.z) : p.z;
}

} // namespace

void GridSegmentWalker::Init(const Point& start, const Point& end, int32_t cellSize, const Point& origin)
{
	m_startX = Relative(start.x, origin.x);
	m_startY = Relative(start.y, origin.y);
	m_startZ = RelativeZ(start, origin);
	const int32_t ex = Relative(end.x, origin.x), ey = Relative(end.y, origin.y), ez = RelativeZ(end, origin);
	m_endCellX = ex / cellSize;
	m_endCellY = ey / cellSize;
	m_endCellZ = ez == nInvalidZ ? nInvalidZ : ez / cellSize;
	m_cellX = m_startX / cellSize;
	m_cellY = m_startY / cellSize;
	m_dx = WrapSub(ex, m_startX);
	m_dy = WrapSub(ey, m_startY);
	m_stepX = m_startX < ex ? 1 : -1;
	m_stepY = m_startY < ey ? 1 : -1;
	m_edgeX = m_stepX > 0 ? cellSize - 1 : 0;
	m_edgeY = m_stepY > 0 ? cellSize - 1 : 0;
	m_cellSize = cellSize;
	if (m_startY == ey)
		m_nextCrossing = kCrossingNever[m_stepX > 0];
	else
		m_nextCrossing = Crossing(m_startX, m_dx, m_edgeY - m_startY % cellSize, m_dy);
	m_done = 0;
}

bool GridSegmentWalker::Step()
{
	if (m_done)
		return false;
	if (m_cellX == m_endCellX && m_cellY == m_endCellY) {
		m_done = 1;
		return false;
	}
	if (m_dx == 0) {
		m_cellY += m_stepY;
	} else if (int64_t(m_stepX) * m_nextCrossing < int64_t(m_stepX) * (int64_t(m_cellSize) * m_cellX + m_edgeX)) {
		// The segment leaves the cell through its y edge first.
		m_cellY += m_stepY;
		m_nextCrossing = m_dy == 0 ? kCrossingNever[m_stepX > 0]
		                           : Crossing(m_startX, m_dx, int64_t(m_cellY) * m_cellSize + m_edgeY - m_startY, m_dy);
	} else {
		m_cellX += m_stepX;
	}
	// Every cell of the segment lies between the start and end cells: a walk
	// that passes the end cell on either axis (negative relative input) stops
	// instead of running on.
	if (int64_t(m_cellX - m_endCellX) * m_stepX > 0 || int64_t(m_cellY - m_endCellY) * m_stepY > 0) {
		m_done = 1;
		return false;
	}
	return true;
}

void BresenhamLine::Init(const Point& start, const Point& end)
{
	m_startX = start.x, m_startY = start.y, m_startZ = start.z;
	m_endX = end.x, m_endY = end.y, m_endZ = end.z;
	m_x = start.x, m_y = start.y, m_z = start.z;
	const int32_t dx = WrapSub(end.x, start.x), dy = WrapSub(end.y, start.y);
	m_adx = std::abs(dx), m_ady = std::abs(dy);
	m_stepX = dx <= 0 ? -1 : 1;
	m_stepY = dy <= 0 ? -1 : 1;
	// Ties go to y. Rounding the half step down when the minor delta is
	// positive makes the walk from either end pick the same cells.
	const bool xMajor = m_ady < m_adx;
	const int32_t major = xMajor ? m_adx : m_ady, minorDelta = xMajor ? dy : dx;
	m_error = major / 2 - (minorDelta > 0 && major % 2 == 0 ? 1 : 0);
	m_steps = 0;
}

bool BresenhamLine::Step()
{
	if (m_ady < m_adx) {
		if (m_x == m_endX)
			return false;
		m_x += m_stepX;
		m_error += m_ady;
		if (m_error >= m_adx) {
			m_y += m_stepY;
			m_error -= m_adx;
		}
	} else {
		if (m_y == m_endY)
			return false;
		m_y += m_stepY;
		m_error += m_adx;
		if (m_error >= m_ady) {
			m_x += m_stepX;
			m_error -= m_ady;
		}
	}
	++m_steps;
	return true;
}

} // namespace MOR

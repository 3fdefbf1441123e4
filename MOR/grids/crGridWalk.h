// Walkers that enumerate grid cells along a straight line: every cell of a
// square grid that a world segment passes through, and the classic
// one-cell-per-major-step integer line. Records are laid out field by field
// as their users read them.
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

// Usage: Init, then visit (m_cellX, m_cellY) while Step() returns true. The
// walk visits the start cell first and ends on the end cell. Relative
// coordinates (world minus origin) are expected to be non-negative: cell
// indices truncate toward zero.
struct GridSegmentWalker {
	int32_t m_startX, m_startY, m_startZ;       // relative; z nInvalidZ when absent
	int32_t m_endCellX, m_endCellY, m_endCellZ; // z nInvalidZ when absent
	int32_t m_dx, m_dy;                         // end minus start, relative units
	int32_t m_stepX, m_stepY;                   // +1 towards a larger end coordinate, else -1
	int32_t m_cellX, m_cellY;                   // current cell
	int32_t m_edgeX, m_edgeY; // offset inside a cell of the edge the walk leaves through
	int32_t m_cellSize;
	// Relative x where the segment reaches the leaving edge of the current
	// cell row; a sentinel that never wins for a horizontal segment.
	int32_t m_nextCrossing;
	uint8_t m_done;

	void Init(const Point& start, const Point& end, int32_t cellSize, const Point& origin);
	// Moves to the next cell; false once the end cell has been left.
	bool Step();
};

// Usage: Init, then visit (m_x, m_y) while Step() returns true. The walk
// from either end visits the same cells.
struct BresenhamLine {
	int32_t m_startX, m_startY, m_startZ;
	int32_t m_endX, m_endY, m_endZ;
	int32_t m_x, m_y, m_z; // current point
	int32_t m_error;
	int32_t m_adx, m_ady;     // |dx|, |dy|
	int32_t m_stepX, m_stepY; // -1 when the delta is <= 0, else +1
	int32_t m_steps;

	void Init(const Point& start, const Point& end);
	// One step along the major axis; false once the end has been reached.
	bool Step();
};

} // namespace MOR

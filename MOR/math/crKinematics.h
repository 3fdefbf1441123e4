// Ballistic and constant-acceleration formulas in world units: times in
// milliseconds, speeds per second, accelerations per second squared. Every
// division rounds halves away from zero. Also the linear movement between two
// points over a time span, as cameras and the sound listener move.
#pragma once
#include "MOR/math/crPoint.h"

namespace MOR {

// Flight time of a throw from start at the launch angle (minutes of arc)
// that lands on target; 0 when impossible.
int32_t GravityAngleTime(const Point& start, const Point& target, int32_t angle, int32_t gravity);
// Flight time of a throw from start over the apex height to target.
int32_t GravityHeightTime(const Point& start, const Point& target, int32_t apexZ, int32_t gravity);

// Uniform acceleration that covers the distance p1-p2 in time ms and ends at
// finalSpeed; time 0 only copies the speed and leaves acceleration alone.
void AccelerationAndStartSpeed(const Point& p1, const Point& p2, int32_t& startSpeed, int32_t finalSpeed,
	int32_t& acceleration, int32_t time);
// The same, starting at startSpeed.
void AccelerationAndFinalSpeed(const Point& p1, const Point& p2, int32_t startSpeed, int32_t& finalSpeed,
	int32_t& acceleration, int32_t time);

// The point at time t of a move from p0 at t0 to p1 at t1: p0 up to t0, p1
// from t1 on (so also when t0 = t1); a 2D end gives a 2D point.
Point InterpolatePoint(const Point& p0, const Point& p1, int32_t t0, int32_t t1, int32_t t);
// The same for one value: v1 from t1 on, v0 up to t0, between them rounded
// half away from zero.
int32_t InterpolateInt(int32_t v0, int32_t v1, int32_t t0, int32_t t1, int32_t t);

} // namespace MOR

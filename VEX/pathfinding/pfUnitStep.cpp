// The movement step: a unit walks its path in legs of at most 500 units,
// smoothing corners, turning along the path or on arcs, tilting to the
// ground and playing its move and turn animations.
#include <algorithm>
#include <cstdlib>

#include "MOR/math/crPoly2D.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/world/geVoxelGrid.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Stands for "no early end": MoveStep ends its step at the smaller of this and now + moveTime, so
// an unset end leaves the move's own time in force.
constexpr int32_t kNoEnd = INT32_MAX;

// a / b rounded to nearest, halves away from zero.
int64_t RoundDiv(int64_t a, int64_t b)
{
	// The sign moves over to a, because the half added below assumes a positive divisor; b must
	// not be zero. RoundDiv(5, 2) gives 3 and RoundDiv(-5, 2) gives -3.
	if (b < 0)
		a = -a, b = -b;
	return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

// Brings an angle into -10800..10800, where 10800 is half a turn, so that the sign tells the side
// of the shorter turn. Both ends of the range stay as they are.
int32_t WrapAngle(int64_t angle)
{
	int64_t a = angle % MOR::nFullTurn;
	if (a > 10800)
		a -= MOR::nFullTurn;
	else if (a < -10800)
		a += MOR::nFullTurn;
	return int32_t(a);
}

int32_t Length2D(int64_t dx, int64_t dy) { return RoundedLength(uint64_t(dx * dx + dy * dy)); }
int32_t Length2D(const Point& a, const Point& b) { return RoundedLength(Dist2D2(a, b)); }

bool HasClassFlag(GameObject* unit, uint32_t flag)
{
	const CStaticClass* cls = unit->GetStaticClass();
	return cls && (cls->m_classFlags & flag);
}

// Compares the two halves of the cross product in 64 bits. It also holds when the path doubles
// straight back or when two of the points coincide, so AdvancePath cuts no corner there.
bool Collinear(const Point& a, const Point& b, const Point& c)
{
	return (int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) == (int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

// p moved towards q by distance (2D), z kept proportional.
Point PullBack(const Point& p, const Point& q, int32_t distance)
{
	const int32_t l = Length2D(p, q);
	// The first test keeps l from being a zero divisor, the second keeps the result from
	// overshooting q. From (0, 0) towards (1000, 0), a distance of 300 gives (300, 0) and 1200
	// gives q itself.
	if (l <= 0 || distance >= l)
		return q;
	Point r{int32_t(p.x + RoundDiv((int64_t(q.x) - p.x) * distance, l)),
			int32_t(p.y + RoundDiv((int64_t(q.y) - p.y) * distance, l)), nInvalidZ};
	if (p.IsValidZ() && q.IsValidZ())
		r.z = int32_t(p.z + RoundDiv((int64_t(q.z) - p.z) * distance, l));
	return r;
}

} // namespace

// --- Distances and times ------------------------------------------------------------------

int32_t ComponentPath::DistanceForTime(GameObject* unit, ComponentPath* path, int32_t time)
{
	// The counterpart of TimeForDistance, taken from the animation's step vector or from the speed
	// per 1000 time units: speed 1500 over time 400 gives 600. The result is at least 1, so a
	// shortened move still leaves its start.
	int64_t distance;
	if (path->m_flags & pfAnimStep) {
		int32_t duration = 0;
		const int32_t phase = unit->GetAnimPhase(0, unit->GetObjectTime(), duration);
		const Point step = unit->GetStepVector(path->m_moveAnim, 0, phase, time, 100);
		distance = Length2D(step.x, step.y);
	} else
		distance = RoundDiv(int64_t(path->m_speed) * time, 1000);
	return distance <= 0 ? 1 : int32_t(std::min<int64_t>(distance, INT32_MAX));
}

int32_t ComponentPath::TimeForDistance(GameObject* unit, ComponentPath* path, int32_t distance)
{
	// Only a zero distance takes no time; every other result is raised to at least 1.
	if (distance == 0)
		return 0;
	int64_t time;
	// Step animations that have not ended are asked how long they need from their present phase;
	// otherwise the plain speed decides. Channel 0 must therefore already hold the move animation,
	// which StepPath sees to before it calls MoveStep.
	if ((path->m_flags & pfAnimStep) && !unit->IsAnimEnd(0)) {
		int32_t duration = 0;
		const int32_t phase = unit->GetAnimPhase(0, unit->GetObjectTime(), duration);
		int32_t d = distance;
		time = unit->GetStepTime(path->m_moveAnim, phase, d, path->m_moveAnimSpeed);
	} else if (path->m_speed == 0)
		time = 1000000; // a unit that does not move waits
	else
		time = RoundDiv(int64_t(distance) * 1000, path->m_speed);
	return time <= 0 ? 1 : int32_t(std::min<int64_t>(time, INT32_MAX));
}

// The path is stored backwards, so back() is the next target. Its z is replaced only if it has one
// already, and not when an invalid point, the mark of a tunnel, lies behind it: that target keeps
// its exact height.
void ComponentPath::SnapNextPointZ(GameObject* unit, ComponentPath* path)
{
	const uint64_t flags = unit->m_gameFlags;
	std::vector<Point>& points = path->m_path;
	if (!(flags & gofAdjustZ) || (path->m_flags & pfStraightPath) || points.empty())
		return;
	Point& target = points.back();
	if (!target.IsValidZ() || (points.size() >= 2 && !points[points.size() - 2].IsValid()))
		return;
	target.z = FindVoxelStepZ(target, nullptr, false);
}

// --- Advance ------------------------------------------------------------------------------

int32_t AdvancePath(GameObject* unit, ComponentPath* path, const Point& p)
{
	std::vector<Point>& points = path->m_path;
	// Chooses the next target once the unit stands on the present one. Until then it changes
	// nothing and returns 0; with no point left after p it reports pfFinished.
	if (points.empty())
		return pfFinished;
	if (!(p == points.back()))
		return 0;
	const size_t n = points.size();
	if (n < 2)
		return pfFinished;
	const Point s = points[n - 2];
	// An invalid point marks a tunnel. Both the reached point and the mark are dropped, so the
	// path goes on with the point stored before them.
	if (!s.IsValid()) {
		points.resize(n - 2);
		return pfTunnel;
	}
	const bool flat = !p.IsValidZ() || !s.IsValidZ();
	int64_t dx = int64_t(s.x) - p.x, dy = int64_t(s.y) - p.y, dz = flat ? 0 : int64_t(s.z) - p.z;
	const int32_t l = Length2D(dx, dy);
	// t is how far to go along this leg; dx, dy and dz are kept scaled to it through each
	// shortening below.
	int32_t t = l;

	const int32_t turnRadius = int32_t(PathTurnRadius.m_value);
	// Corners are prepared for an arc only with m_rotation 0, the mode in which MoveStep can take
	// one, and only when the corner s is near and a valid point follows it.
	if (path->m_rotation == 0 && !HasClassFlag(unit, cfNoOrientation) && (path->m_flags & pfmOrient) && n >= 3 &&
		points[n - 3].IsValid() && l < turnRadius + 1000 && !Collinear(p, s, points[n - 3])) {
		const Point b = points[n - 3];
		const int64_t ex = int64_t(b.x) - s.x, ey = int64_t(b.y) - s.y;
		const int32_t le = Length2D(ex, ey);
		// Cosine of the turn at s, scaled to 4096: straight on gives 4096, a right angle 0. A leg
		// of no length counts as straight, which also avoids dividing by zero.
		const int64_t cos = l > 0 && le > 0 ? (dx * ex + dy * ey) * 4096 / (int64_t(l) * le) : 4096;
		if (g_PathTurnMaxCos <= cos && cos < g_PathTurnMinCos) {
			const bool more = n >= 4 && points[n - 4].IsValid();
			// When another corner follows, only half of the leg after s may be used, leaving the
			// other half for the next turn.
			const int32_t legAfter = more ? le / 2 : le;
			if (legAfter >= 200) {
				const int64_t animRadius = PathTurnAnimRadius.m_value;
				// Squared radius of the arc that touches both legs at legAfter from the corner,
				// compared with the squared animation radius. At a right angle the fraction is 1
				// and the radius equals legAfter; cos < 4096 must be tested first, as it guards
				// the division.
				const bool tight = cos < 4096 && int64_t(legAfter) * legAfter * (cos + 4096) / (4096 - cos) <
													 animRadius * animRadius;
				bool along = false;
				if (more) {
					const Point& c = points[n - 4];
					int64_t dot = (int64_t(c.x) - b.x) * dx + (int64_t(c.y) - b.y) * dy;
					if (c.IsValidZ() && b.IsValidZ() && !flat)
						dot += (int64_t(c.z) - b.z) * dz;
					along = dot > 0;
				}
				const int32_t cut = tight && more && along ? turnRadius : std::min(turnRadius, legAfter);
				// Already within reach of the turn: the corner itself becomes the target, and
				// MoveStep may swing around it. The slack of 20 matches the one MoveStep allows on
				// its own distance tests.
				if (cut + 20 >= l) {
					points.pop_back();
					ComponentPath::SnapNextPointZ(unit, path);
					return 0;
				}
				// Stops 10 units inside the turning distance. With l = 1500 and cut = 1000, t is
				// 510, halved below to 255; two such legs leave 990 to go, and the test above then
				// hands over the corner.
				t = l - cut + 10;
				dx = RoundDiv(dx * t, l), dy = RoundDiv(dy * t, l), dz = RoundDiv(dz * t, l);
			}
		}
	}
	if (t > 500) {
		// Between 500 and 1000 the leg is halved instead of cut at 500, so no short stub remains:
		// 600 becomes 300 and 300, not 500 and 100.
		if (t >= 1000) {
			dx = RoundDiv(dx * 500, t), dy = RoundDiv(dy * 500, t), dz = RoundDiv(dz * 500, t);
			t = 500;
		} else {
			dx /= 2, dy /= 2, dz /= 2;
			t /= 2;
		}
	}
	// A whole leg drops the reached point and exposes s. A partial one overwrites the reached
	// point with the intermediate target, and s stays behind it for the next call.
	if (t == l)
		points.pop_back();
	else
		points.back() = {int32_t(p.x + dx), int32_t(p.y + dy), flat ? nInvalidZ : int32_t(p.z + dz)};
	ComponentPath::SnapNextPointZ(unit, path);
	return 0;
}

// --- The move -----------------------------------------------------------------------------

int32_t MoveStep(GameObject* unit, ComponentPath* path, const Point& p)
{
	const int32_t now = unit->GetObjectTime();
	std::vector<Point>& points = path->m_path;
	if (points.empty())
		return now;
	Point q = points.back();
	// Speed 0 waits without moving, and speed -1 jumps to the target in no time. Both return
	// before any turning or animation.
	if (path->m_speed == 0) {
		path->m_nextStepTime = now + 1000000;
		return path->m_nextStepTime;
	}
	if (path->m_speed == -1) {
		path->m_nextStepTime = now;
		unit->SetPos(q, now, 0);
		return now;
	}

	int32_t moveTime = -1; // fixed by the turn
	int32_t end = kNoEnd;
	bool arc = false;
	const bool turns = path->m_rotation != 0x7FFFFFFF && !HasClassFlag(unit, cfNoOrientation) &&
					   (path->m_flags & pfmOrient);
	if (turns) {
		const int32_t want = MOR::NormalizeAngle(MOR::Atan2(int64_t(q.y) - p.y, int64_t(q.x) - p.x));
		Point up;
		int32_t heading = 0;
		unit->GetVisualOrientation(up, heading);
		// With a tilted axis the angle about it is not the heading, so the visual one is used; an
		// upright unit gives its angle at this moment.
		const int32_t cur = up.x != 0 || up.y != 0 ? heading : unit->GetAngleAt(now);
		const int32_t diff = WrapAngle(int64_t(want) - cur);
		int32_t turnTime = int32_t(PathTurnMinTime.m_value);
		int32_t finalYaw = want;
		int32_t anim = -1, weight = 0;

		// A positive m_rotation is a fixed turn time, INT32_MIN turns at once, and other negative
		// values are a rate per 1000 time units: a diff of 5400 at -10800 takes 500. Zero leads to
		// the arcs below.
		if (path->m_rotation != 0) {
			if (path->m_rotation > 0)
				turnTime = path->m_rotation;
			else if (path->m_rotation == INT32_MIN)
				turnTime = 0;
			else
				turnTime = int32_t(std::abs(int64_t(diff) * 1000 / path->m_rotation));
		} else {
			const size_t n = points.size();
			const int64_t turnRadius = PathTurnRadius.m_value;
			const uint64_t pq2 = Dist2D2(p, q);
			const Point next = n >= 2 ? points[n - 2] : MOR::InvalidPoint;
			int32_t theta = 0;
			bool candidate = false;
			if (next.IsValid() && pq2 >= 200 * 200 && pq2 <= uint64_t((turnRadius + 20) * (turnRadius + 20))) {
				// The turn is measured from the present heading, not from the leg p to q, since
				// the arc has to start in the direction the unit faces.
				theta = WrapAngle(int64_t(MOR::Atan2(int64_t(next.y) - q.y, int64_t(next.x) - q.x)) - cur);
				candidate = PathTurnMinAngle.m_value < std::abs(theta) && std::abs(theta) <= PathTurnMaxAngle.m_value;
			}
			if (candidate) {
				const Point heading4096{MOR::Cos(cur), MOR::Sin(cur), 0};
				Point x = q;
				// x is where the unit's line of sight meets the line of the next leg, the corner
				// that the arc rounds. It can differ from q when the unit does not face q exactly;
				// without a crossing q serves.
				if (!MOR::IntersectLinesPointDir2D(p, heading4096, q, {next.x - q.x, next.y - q.y, 0}, x))
					x = q;
				x.z = nInvalidZ;
				const uint64_t px2 = Dist2D2(p, x);
				// The crossing must lie on q's side of next and in front of the unit; otherwise an
				// arc would lead backwards.
				const bool beforeNext = (int64_t(next.x) - x.x) * (int64_t(next.x) - q.x) +
											(int64_t(next.y) - x.y) * (int64_t(next.y) - q.y) > 0;
				const bool ahead = (int64_t(x.x) - p.x) * heading4096.x + (int64_t(x.y) - p.y) * heading4096.y > 0;
				if (beforeNext && ahead && px2 >= 200 * 200 && px2 <= uint64_t((turnRadius + 20) * (turnRadius + 20))) {
					const int32_t w = Length2D(x, next);
					const bool more = n >= 3 && points[n - 3].IsValid();
					// v is the distance from the unit to the crossing, and half is the part of the
					// next leg this turn may use. An arc touching both lines needs the same length
					// v on each side.
					const int32_t half = more ? w / 2 : w;
					const int32_t v = RoundedLength(px2);
					const int32_t a = std::abs(theta);
					// The arc of a turn by angle on radius: its animation, and its
					// length (pi as 22 / 7) fixing the step's time.
					auto takeArc = [&](int32_t angle, int64_t radius) {
						arc = true;
						// A right angle on radius 1000 gives 5400 * 22 * 1000 / 75600, about 1571.
						// Angles under 181 are nearly straight, and the two tangents of length v
						// are taken instead.
						const int64_t length = angle >= 181 ? RoundDiv(int64_t(angle) * 22 * radius, 75600) : 2 * int64_t(v);
						anim = theta < 1 ? path->m_turnAnimNeg : path->m_turnAnimPos;
						// Wider arcs show less of the turn animation: twice PathTurnAnimRadius
						// gives weight 50, and anything at or below it 100.
						weight = int32_t(std::min<int64_t>(100, PathTurnAnimRadius.m_value * 100 / std::max<int64_t>(1, radius)));
						if (length > 0) {
							moveTime = ComponentPath::TimeForDistance(unit, path, int32_t(std::min<int64_t>(length, INT32_MAX)));
							end = now + moveTime;
							turnTime = std::max(int32_t(PathTurnMinTime.m_value), moveTime);
						}
					};
					if (half + 20 >= v && w > 0) {
						finalYaw = MOR::NormalizeAngle(MOR::Atan2(int64_t(next.y) - q.y, int64_t(next.x) - q.x));
						Point e = next;
						// The arc ends v beyond the crossing, unless under 180 units would then be
						// left of the leg; in that case it runs right to next. With w = 1000, v =
						// 800 stops short and v = 850 goes to the end.
						if (w - v > 179) {
							e = {int32_t(x.x + RoundDiv((int64_t(next.x) - x.x) * v, w)),
								 int32_t(x.y + RoundDiv((int64_t(next.y) - x.y) * v, w)), nInvalidZ};
							if (q.IsValidZ() && next.IsValidZ())
								e.z = int32_t(q.z + RoundDiv((int64_t(next.z) - q.z) * v, w));
						}
						q = e;
						// The radius is v * (1 + cos) / sin, so a right angle gives v itself.
						// Below 181 the sine is close to zero, and v is used directly.
						takeArc(a, a >= 181 ? RoundDiv(int64_t(v) * (4096 + MOR::Cos(a)), std::abs(MOR::Sin(a))) : v);
					} else if (a >= 181 && more && w >= 401) {
						// Too far from the crossing for the arc: swing onto the middle
						// of the next leg, when the leg after it leads on ahead and the
						// turn is tight enough to be animated.
						const Point k = points[n - 3];
						const int64_t c = MOR::Cos(a), s = std::abs(MOR::Sin(a));
						const bool onAhead =
							(int64_t(k.x) - next.x) * heading4096.x + (int64_t(k.y) - next.y) * heading4096.y >= 1;
						if (onAhead && s != 0 && RoundDiv(int64_t(half) * (4096 + c), s) < PathTurnAnimRadius.m_value) {
							const int64_t h = w / 2;
							Point m{int32_t(x.x + (int64_t(next.x) - x.x) / 2), int32_t(x.y + (int64_t(next.y) - x.y) / 2),
									nInvalidZ};
							if (q.IsValidZ() && next.IsValidZ())
								m.z = int32_t(q.z + (int64_t(next.z) - q.z) / 2);
							const int64_t radius = (h * 4096 + int64_t(v) * (int64_t(v) * 4096 / h + c)) / (2 * s);
							const int32_t phi = MOR::Atan2(int64_t(v) * 4096 + c * h, radius * 4096 - s * h);
							const int32_t yaw = MOR::NormalizeAngle(theta > 0 ? cur + phi : cur - phi);
							const Point along{MOR::Cos(yaw), MOR::Sin(yaw), 0};
							Point cross;
							if (MOR::IntersectLinesPointDir2D(m, along, next, {k.x - next.x, k.y - next.y, 0}, cross)) {
								cross.z = nInvalidZ;
								// The swing is taken only if its leaving direction meets the leg
								// after next on the leg itself and ahead of m, if the arc is
								// shorter than going by the crossing, and if the new corner is
								// over 200 units from m but nearer to m than to k.
								const bool inBox = std::min(next.x, k.x) <= cross.x && cross.x <= std::max(next.x, k.x) &&
												   std::min(next.y, k.y) <= cross.y && cross.y <= std::max(next.y, k.y);
								const bool past =
									(int64_t(cross.x) - m.x) * along.x + (int64_t(cross.y) - m.y) * along.y > 0;
								const bool shorter = int64_t(std::abs(phi)) * radius * 22 < (h + v) * 75600;
								const uint64_t mc2 = Dist2D2(m, cross);
								if (inBox && past && shorter && mc2 > 200 * 200 && mc2 < Dist2D2(k, cross)) {
									finalYaw = yaw;
									q = m;
									takeArc(std::abs(phi), radius);
								}
							}
						}
					}
				}
				if (!arc) {
					const int32_t angleLeft = unit->TimeToAngleInterpolationEnd();
					// No arc fits yet. If the unit faces its way or no turn is running, the step
					// ends early, when the distance left is 10 less than the usable part of the
					// next leg: pq = 1000 and usable = 600 end it after 410. SetPos still gets the
					// full move time. Otherwise the step lasts until the running turn is over.
					if (std::abs(diff) < 61 || angleLeft <= 0) {
						const int32_t legNext = Length2D(q, next);
						const int32_t usable = n >= 3 && points[n - 3].IsValid() ? legNext / 2 : legNext;
						const int32_t pq = RoundedLength(pq2);
						if (usable < pq) {
							end = now + ComponentPath::TimeForDistance(unit, path, pq - usable + 10);
							turnTime = int32_t(PathTurnMinTime.m_value);
						}
					} else {
						turnTime = angleLeft;
						end = now + turnTime;
					}
				}
			}
		}

		// Turn animations on their channel.
		const int32_t channel = path->m_turnAnimPos != -1 ? int32_t(PathTurnAnimChnl.m_value) : 0;
		if (channel != 0) {
			const int32_t change = WrapAngle(int64_t(finalYaw) - cur);
			// Without an arc the size of the turn sets the weight: 2700 gives 50, and 5400 or more
			// gives 100. Changes up to 300 leave anim at -1, which lets a playing turn fade out.
			if (anim == -1 && std::abs(change) > 300) {
				anim = change < 0 ? path->m_turnAnimNeg : path->m_turnAnimPos;
				weight = std::min(100, std::abs(change) * 100 / 5400);
			}
			if (unit->GetAnim(channel) != anim) {
				if (anim == -1) {
					// The old animation is cleared only once its weight is down to 0, so that it
					// does not break off in sight.
					if (unit->GetAnimWeight(channel, now) == 0)
						unit->ClearAnim(channel);
				} else {
					int32_t duration = 0;
					unit->SetAnimWeight(0, 100, 0, 0);
					// The turn animation takes over the speed and phase of channel 0, which keeps
					// its steps in time with the move.
					unit->SetAnim(channel, anim, 0, 0, unit->GetAnimSpeed(0), 0, unit->GetAnimPhase(0, now, duration));
				}
			}
			const int32_t blend = std::min(int32_t(PathTurnAnimBlendTime.m_value), turnTime / 2);
			// Looks at the weight the channel will have when the blend is over, so a blend already
			// on its way there is not started anew on every step.
			if (unit->GetAnim(channel) != -1 && unit->GetAnimWeight(channel, now + blend) != weight) {
				if (weight > 4) {
					unit->SetAnimWeight(channel, weight, blend, 0);
					unit->SetAnimWeight(0, std::max(1, 100 - weight), blend, 0);
				} else {
					unit->SetAnimWeight(0, 100, blend, 0);
					unit->SetAnimWeight(channel, 0, blend, 0);
				}
			}
		}

		// Orientation.
		if (path->m_flags & pfmGroundOrient) {
			const int32_t change = WrapAngle(int64_t(finalYaw) - cur);
			// On sloping ground a step turns by at most 900 and gets that share of the time: a
			// change of 2700 in 300 becomes 900 in 100. The next step goes on from there.
			if (std::abs(change) > 900) {
				finalYaw = MOR::NormalizeAngle(cur + (change < 0 ? -900 : 900));
				turnTime = std::max(1, int32_t(int64_t(turnTime) * 900 / std::abs(change)));
			}
			const int32_t pq = Length2D(p, q);
			// The move is cut to end with the turn. This has to come before the ground normal is
			// taken, because the normal belongs to the place where the step really ends.
			if (ComponentPath::TimeForDistance(unit, path, pq) > turnTime) {
				q = PullBack(p, q, ComponentPath::DistanceForTime(unit, path, turnTime));
				moveTime = turnTime;
			}
			const Point normal = ComputeUnitGroundNormal(unit, q, finalYaw);
			MOR::Quaternion orientation;
			if (MOR::AxisAngleFromOrientation(finalYaw, normal, orientation) &&
				(!(unit->GetFinalAxis() == orientation.axis) || unit->GetAngle() != orientation.angle ||
				 unit->TimeToAngleInterpolationEnd() > turnTime))
				unit->SetOrientation(orientation.axis, orientation.angle, now, turnTime);
		} else {
			const Point upright{0, 0, 4096};
			// Axis and angle are checked apart, so a unit already upright and facing its way, or
			// getting there in time, receives no new command.
			if (!(unit->GetFinalAxis() == upright))
				unit->SetAxis(upright, now, turnTime);
			if (unit->GetAngle() != finalYaw || unit->TimeToAngleInterpolationEnd() > turnTime)
				unit->SetAngle(finalYaw, now, turnTime);
		}
	}

	if (moveTime < 0)
		moveTime = ComponentPath::TimeForDistance(unit, path, Length2D(p, q));
	if ((path->m_flags & pfAnimEnd) && !unit->IsAnimEnd(0)) {
		const int32_t toEnd = unit->GetTimeToAnimEnd(0);
		// The move may not outlast the animation on channel 0; the target is drawn back to what
		// can be covered until then.
		if (toEnd >= 0 && moveTime >= toEnd) {
			q = PullBack(p, q, ComponentPath::DistanceForTime(unit, path, toEnd));
			moveTime = toEnd;
		}
	}
	const int32_t stepEnd = int32_t(std::min<int64_t>(end, int64_t(now) + moveTime));
	path->m_nextStepTime = stepEnd;
	unit->SetPos(q, now, moveTime);
	unit->SetCurvature(arc);

	// The target: an arc replaces the corner by where it ends; a shortened
	// move puts its end in front of the target.
	if (!(q == points.back())) {
		if (arc)
			points.back() = q;
		else
			points.push_back(q);
		path->ExtendPathBox(q);
		const size_t n = points.size();
		// An arc that ran right to the next point has just stored it a second time. One copy goes,
		// or the next advance would find a leg of no length.
		if (n >= 2 && points[n - 2] == q) {
			points.erase(points.end() - 2);
			ComponentPath::SnapNextPointZ(unit, path);
		}
	}
	return stepEnd;
}

// --- The step -----------------------------------------------------------------------------

int32_t StepPath(GameObject* unit, ComponentPath* path, const Point& pos)
{
	const int32_t now = unit->GetObjectTime();
	const int32_t running = std::max(0, unit->TimeToPosInterpolationEnd());
	// The step is due at its planned time or when the running move ends, whichever is sooner.
	int32_t due = int32_t(std::min<int64_t>(path->m_nextStepTime, int64_t(now) + running));
	const bool step = (path->m_flags & pfDirty) || now >= due;
	const uint64_t gameFlags = unit->m_gameFlags;
	if (step) {
		if (!(path->m_flags & pfDirty)) {
			const Point expected = path->m_path.empty() ? MOR::InvalidPoint : path->m_path.back();
			// Outside a dirty path the unit must stand exactly on its target. If something else
			// moved it, the path ends, except for units with gofRealTimeAnim.
			if (!(pos == expected) && !(gameFlags & gofRealTimeAnim)) {
				if (PathSyncLogged(unit)) {
					NetHashLogLine line;
					line.AddString("Pathfind: unit position was changed!");
					line.AddObject(unit);
					line.AddPoint(pos);
					line.AddPoint(expected);
					line.Commit();
				}
				return FinishPath(pfOutOfPath, unit, path, pos, false);
			}
		}
		path->m_flags &= ~pfDirty;
		if (PathSyncLogged(unit))
			NetLogObject("Advance", unit, {now, pos.x, pos.y});
		const int32_t r = AdvancePath(unit, path, pos);
		// Negative results end the walk. A tunnel is passed on to the caller with the rest of the
		// path intact, while other results go through FinishPath.
		if (r < 0) {
			unit->SetEnumFlags(efResting);
			return r == pfTunnel ? r : FinishPath(r, unit, path, pos, false);
		}
	}
	// Runs on every call, and ahead of MoveStep, whose times and distances may depend on the phase
	// of this animation.
	if (path->m_moveAnim != -1) {
		if (int32_t(unit->GetState()) != path->m_moveAnim)
			unit->SetState(path->m_moveAnim, 0x800, -1, 1000, 100, 0);
		if (unit->GetAnimSpeed(0) != path->m_moveAnimSpeed)
			unit->SetAnimSpeed(0, path->m_moveAnimSpeed, 0);
	}
	if (step) {
		if ((path->m_flags & pfmCollisionAvoidance) && !(path->m_flags & pfStraightPath))
			AvoidCollisions(unit, path, pos);
		unit->ClearEnumFlags(efResting);
		due = MoveStep(unit, path, pos);
		if (GameObject* lock = path->m_destlock)
			if (ComponentCustomData* data = lock->GetComponentCustomData())
				data->m_dwCustom[1] = uint32_t(Length2D(pos, lock->GetPos()));
	}
	const int32_t channel = int32_t(PathTurnAnimChnl.m_value);
	if (path->m_turnAnimPos != -1 && channel != 0) {
		const int32_t left = unit->TimeToAngleInterpolationEnd();
		const int32_t playing = unit->GetAnim(channel);
		if (left >= 1 && playing != -1 && (playing == path->m_turnAnimPos || playing == path->m_turnAnimNeg)) {
			int32_t duration = 0;
			if (unit->GetAnimSpeed(channel) != unit->GetAnimSpeed(0))
				unit->SetAnimSpeed(channel, unit->GetAnimSpeed(0), 0);
			unit->SetAnimPhase(channel, unit->GetAnimPhase(0, now, duration));
			const int32_t total = unit->GetAngleInterpolationDuration();
			const int32_t blend = int32_t(PathTurnAnimBlendTime.m_value);
			// The turn animation begins to fade blend before the turn ends, or halfway through
			// short turns. With total = 1000 and blend = 200, keep is 800; at left = 600 the fade
			// is 400 away and the call is due then. At 50 or less it starts now and lasts for the
			// rest of the turn.
			const int32_t keep = 2 * blend < total ? total - blend : total / 2;
			if (left + keep - total < 51) {
				unit->SetAnimWeight(0, 100, left, 0);
				unit->SetAnimWeight(channel, 0, left, 0);
			} else
				due = int32_t(std::min<int64_t>(due, int64_t(now) + left + keep - total));
		}
	}
	// The result is a delay from now and at least 1, even if the step is overdue.
	return int32_t(std::max<int64_t>(1, int64_t(due) - now));
}

} // namespace VEX

/*
 * Moves the point at which particles are born along the sum of several animated shapes, and turns
 * the movement of that point over a step into velocity and facing. ReadProperties or Load fills
 * the list of anims, Prepare collects the emitters to push, and InitInstance lays out one
 * TrajectoryState followed by a TrajectoryAnimState per anim in the instance's memory. Positions
 * come from EvaluateAnim, which picks a shape function and notes the polygon edge in lastVertex.
 * GetPositionAt therefore has to run before PredictPosition, whose locked evaluations stay on the
 * noted edge. The custom path is shared between threads and is swapped under its own lock.
 */
#include "BT/particles/btParticleTrajectory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <string>

#include "BT/cameras/btCameraView.h"
#include "BT/particles/btParticleCustomPath.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticlePlacement.h"
#include "BT/particles/btParticles.h"
#include "MOR/math/crEasing.h"
#include "MOR/math/crMatrix.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

struct TrajectoryRegistration {
	// Runs during static initialisation, so the class is registered before main starts. The string
	// equals the one GetClassName returns.
	TrajectoryRegistration() { RegisterBehaviorClass("AnimatedTrajectory", CreateBehavior<AnimatedTrajectory>); }
} s_trajectoryRegistration;

using TrajectoryPathRecords = std::vector<CustomPathRecord>;

// The instance's copy of its custom path. The game thread replaces it when
// the words change while the simulation may be reading it, so readers take
// a reference of their own under the lock.
struct TrajectoryPath {
	std::mutex lock;
	std::shared_ptr<const TrajectoryPathRecords> records;

	std::shared_ptr<const TrajectoryPathRecords> Get()
	{
		std::lock_guard guard(lock);
		return records;
	}
};

// The per-instance state; the anims' states follow it.
#pragma pack(push, 4)
struct TrajectoryState {
	int32_t m_lastBirthTime;
	int32_t m_birthCounter;
	// Angles seen since the last restart. The mean in m_angleDelta holds a turn only once this is
	// above 1, since a turn takes two angles.
	int32_t m_angleSamples;
	float m_angleDelta; // degrees, smoothed change of the facing angle per birth call
	float m_lastAngle;
	// Owned through a raw pointer: InitInstance allocates it and ReleaseInstance deletes it, as
	// the state itself has no destructor that would do so.
	TrajectoryPath* m_path;
};
#pragma pack(pop)

TrajectoryState& TrajectoryStateOf(const ParRenderObj& instance, int32_t offset)
{
	return InstanceState<TrajectoryState>(instance, offset);
}

TrajectoryAnimState* TrajectoryAnimStatesOf(const ParRenderObj& instance, int32_t offset)
{
	// The anim states begin right behind the packed struct. With 8-byte pointers that is 28 bytes
	// after offset (five 4-byte fields and the pointer), so a new field in TrajectoryState moves
	// them along.
	return reinterpret_cast<TrajectoryAnimState*>(instance.m_instanceData + offset + sizeof(TrajectoryState));
}

// Integer arithmetic of times: truncating division and its remainder, in 64
// bits so that no quotient overflows, and sums that stay in int32.
int32_t TrajectoryTimeMod(int64_t a, int64_t b)
{
	// The remainder takes the sign of a, so -7 and 5 give -2. EvaluatePolygon and EvaluatePath add
	// a duration to bring such times back into the cycle. The divisor must not be 0, which the
	// callers check first.
	return int32_t(a % b);
}
int32_t TrajectoryTimeDiv(int64_t a, int64_t b)
{
	// Only INT32_MIN divided by -1 needs the clamp here: 2147483648 becomes 2147483647.
	return int32_t(std::clamp<int64_t>(a / b, INT32_MIN, INT32_MAX));
}
int32_t TrajectoryTimeAdd(int64_t a, int64_t b)
{
	return int32_t(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX));
}

// Takes the point at distance radius on the x axis and turns it about z by reading the first row
// of the rotation matrix, so the result stays in the XY plane.
MOR::Pointf TrajectoryRotateX(float radius, float degrees)
{
	const float radians = float(double(degrees) * (std::numbers::pi / 180.0));
	const MOR::Matrix4 m = MOR::Matrix4FromAxisAngle({0.0f, 0.0f, 1.0f}, radians);
	return {radius * m.m[0][0], radius * m.m[0][1], radius * m.m[0][2]};
}

// Script reads: numbers keep the member unless the value is a number;
// booleans read false when absent and keep the member for other values.
void ReadTrajectoryNumber(lua_State* L, int table, const char* name, float& member)
{
	// Compares the type that lua_getfield returns, so a string that merely looks like a number
	// does not count. The value is popped in either case, which keeps the stack level across the
	// many calls.
	if (lua_getfield(L, table, name) == LUA_TNUMBER)
		member = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
}

void ReadTrajectoryBool(lua_State* L, int table, const char* name, uint8_t& member)
{
	const int type = lua_getfield(L, table, name);
	if (type == LUA_TNIL)
		member = 0;
	else if (type == LUA_TBOOLEAN)
		member = lua_toboolean(L, -1) ? 1 : 0;
	lua_pop(L, 1);
}

void ReadTrajectoryInt(lua_State* L, int table, const char* name, int32_t& member)
{
	int64_t value;
	// Clamps instead of cutting off the high bits: 3000000000 is stored as 2147483647 and not as a
	// negative number.
	if (ReadIntField(L, table, name, value))
		member = int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Writes the fields from left to right and keeps the first error; after one, the remaining fields
// are not written. The order of the arguments is thus the order in the stream.
template <class... T>
const char* WriteTrajectoryFields(MOR::PersistWriteStream& stream, const T&... fields)
{
	const char* error = nullptr;
	((error = error ? error : stream.Write(fields)), ...);
	return error;
}

// The counterpart for reading: after the first error the remaining fields keep the values they
// had.
template <class... T>
const char* ReadTrajectoryFields(MOR::PersistReadStream& stream, T&... fields)
{
	const char* error = nullptr;
	((error = error ? error : stream.Read(fields)), ...);
	return error;
}

} // namespace

// --- Reading and records -----------------------------------------------------------------------

void AnimatedTrajectory::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	// A negative index counts from the top of the stack and would mean another slot once something
	// is pushed. Absolute indices keep naming the same tables.
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	// Emptied first, so that reading a second time replaces the anims instead of adding to them.
	m_anims.clear();
	ReadTrajectoryNumber(L, tableIndex, "OverwriteParticleVelo", m_overwriteParticleVelo);
	ReadTrajectoryNumber(L, tableIndex, "AddToParticleVelo", m_addToParticleVelo);
	ReadTrajectoryNumber(L, tableIndex, "AddToEmitterVelo", m_addToEmitterVelo);
	// A table without this field switches it off, although the member starts as 1; the same goes
	// for the other flags that start as 1.
	ReadTrajectoryBool(L, tableIndex, "FaceAlongAnim", m_faceAlongAnim);
	ReadTrajectoryInt(L, tableIndex, "AnimsCount", m_animsCount);
	ReadTrajectoryBool(L, tableIndex, "AttemptToGetGoodFutureDisp", m_attemptToGetGoodFutureDisp);
	ReadTrajectoryBool(L, tableIndex, "SmoothOutZeroVecLenAngles", m_smoothOutZeroVecLenAngles);
	ReadTrajectoryBool(L, tableIndex, "DisperseAlongMotion", m_disperseAlongMotion);
	ReadTrajectoryBool(L, tableIndex, "LockPredictionsOnPolyEdge", m_lockPredictionsOnPolyEdge);
	ReadTrajectoryBool(L, tableIndex, "FaceCamera", m_faceCamera);
	m_animsCount = std::min(m_animsCount, kMaxTrajectoryAnims);
	// A negative count passes the cap above and would turn into a huge size_t, so it must not
	// reach reserve. The loop below then runs zero times.
	if (m_animsCount > 0)
		m_anims.reserve(size_t(m_animsCount));

	// Numbers and the normal carry over from one anim to the next.
	TrajectoryAnim anim;
	for (int32_t i = 1; i <= m_animsCount; ++i) {
		const std::string n = std::to_string(i);
		// Script fields are numbered from 1: the second anim reads Anim2, AnimDuration2 and so on.
		const auto key = [&](const char* base) { return std::string(base) + n; };
		ReadTrajectoryInt(L, tableIndex, key("Anim").c_str(), anim.type);
		ReadTrajectoryInt(L, tableIndex, key("AnimDuration").c_str(), anim.duration);
		ReadTrajectoryNumber(L, tableIndex, key("AnimWeight").c_str(), anim.weight);
		// Scripts give radii as whole thousandths: 2500 becomes 2.5.
		if (int64_t radius; ReadIntField(L, tableIndex, key("AnimRadius").c_str(), radius))
			anim.radius = float(radius) / 1000.0f;
		if (int64_t radius; ReadIntField(L, tableIndex, key("AnimRadiusEnd").c_str(), radius))
			anim.radiusEnd = float(radius) / 1000.0f;
		// Unlike the numbers, an absent flag reads as false, so flags do not carry over from the
		// previous anim.
		ReadTrajectoryBool(L, tableIndex, key("ScaleDurWithRad").c_str(), anim.scaleDurWithRad);
		ReadTrajectoryBool(L, tableIndex, key("ReverseAnimDirection").c_str(), anim.reverse);
		// The scale is given in percent: 150 becomes a factor of 1.5.
		if (int64_t scale; ReadIntField(L, tableIndex, key("AnimScale").c_str(), scale))
			anim.scale = float(scale) / 100.0f;
		ReadTrajectoryInt(L, tableIndex, key("AnimOffset").c_str(), anim.offset);
		ReadTrajectoryInt(L, tableIndex, key("AnimEase").c_str(), anim.ease);
		ReadTrajectoryInt(L, tableIndex, key("AnimLoopType").c_str(), anim.loopType);
		ReadTrajectoryBool(L, tableIndex, key("KeepWithinSameAnim").c_str(), anim.keepWithinSameAnim);
		float normal[3];
		if (ReadPointProperty(normal, L, tableIndex, key("AnimNormal").c_str())) {
			// The normal is brought to unit length, which OrientToNormal relies on, and its y is
			// negated: (0, 2, 0) is kept as (0, -1, 0).
			const MOR::Pointf u = MOR::Normalize3f({normal[0], normal[1], normal[2]});
			anim.normal[0] = u.x;
			anim.normal[1] = -u.y;
			anim.normal[2] = u.z;
		}
		m_anims.push_back(anim);
	}
}

const char* AnimatedTrajectory::Save(MOR::PersistWriteStream& stream) const
{
	// Load reads the fields back in exactly this order, so a change here needs the same change
	// there. The count precedes the anims because Load sizes its loop by it.
	const char* error = Behavior::Save(stream);
	error = error ? error
				  : WriteTrajectoryFields(stream, m_lockPredictionsOnPolyEdge, m_disperseAlongMotion,
										  m_smoothOutZeroVecLenAngles, m_attemptToGetGoodFutureDisp,
										  m_overwriteParticleVelo, m_addToParticleVelo, m_addToEmitterVelo,
										  m_faceAlongAnim, m_animsCount, m_faceCamera);
	for (int32_t i = 0; !error && i < m_animsCount && size_t(i) < m_anims.size(); ++i) {
		const TrajectoryAnim& a = m_anims[size_t(i)];
		error = WriteTrajectoryFields(stream, a.type, a.duration, a.weight, a.radius, a.radiusEnd, a.scaleDurWithRad,
									  a.reverse, a.scale, a.offset, a.ease, a.loopType, a.keepWithinSameAnim,
									  a.normal[0], a.normal[1], a.normal[2]);
	}
	return error;
}

const char* AnimatedTrajectory::Load(MOR::PersistReadStream& stream)
{
	const char* error = Behavior::Load(stream);
	error = error ? error
				  : ReadTrajectoryFields(stream, m_lockPredictionsOnPolyEdge, m_disperseAlongMotion,
										 m_smoothOutZeroVecLenAngles, m_attemptToGetGoodFutureDisp,
										 m_overwriteParticleVelo, m_addToParticleVelo, m_addToEmitterVelo,
										 m_faceAlongAnim, m_animsCount, m_faceCamera);
	if (error)
		return error;
	// Every instance holds a state per anim: no more than a script may give.
	if (m_animsCount > kMaxTrajectoryAnims)
		return MOR::kInvalidFormat;
	// Anims are appended without emptying the list, so Load expects an object that holds none yet.
	// A negative count adds none.
	for (int32_t i = 0; i < m_animsCount; ++i) {
		TrajectoryAnim a;
		if ((error = ReadTrajectoryFields(stream, a.type, a.duration, a.weight, a.radius, a.radiusEnd,
										  a.scaleDurWithRad, a.reverse, a.scale, a.offset, a.ease, a.loopType,
										  a.keepWithinSameAnim, a.normal[0], a.normal[1], a.normal[2])))
			return error;
		m_anims.push_back(a);
	}
	return nullptr;
}

// --- Definition and instance -------------------------------------------------------------------

void AnimatedTrajectory::Prepare(ParticleSystemDef* def)
{
	// Rebuilt on each call, so preparing again leaves no duplicates, and a null definition leaves
	// no emitters. The pointers are borrowed from the definition and hold only as long as its
	// emitters live.
	m_pathEmitters.clear();
	if (!def)
		return;
	for (Behavior* behavior : def->m_emitters) {
		auto* emitter = dynamic_cast<PlainEmitter*>(behavior);
		// Takes only emitters whose bin mask shares at least one bit with this behaviour's.
		if (!emitter || !(emitter->m_bins & m_bins))
			continue;
		emitter->SetSpreadAlongPath(!m_disperseAlongMotion);
		m_pathEmitters.push_back(emitter);
	}
}

int32_t AnimatedTrajectory::GetInstanceStateSize() const
{
	// Must agree with the layout TrajectoryAnimStatesOf assumes. Three anims with 8-byte pointers
	// need 28 + 3 * 12 = 64 bytes. The list must not grow while instances exist, since their
	// memory was sized by it.
	return int32_t(sizeof(TrajectoryState) + m_anims.size() * sizeof(TrajectoryAnimState));
}

void AnimatedTrajectory::InitInstance(ParRenderObj& instance)
{
	TrajectoryStateOf(instance, m_stateOffset) = {-1, 0, 0, 0.0f, 0.0f, new TrajectoryPath};
	TrajectoryAnimState* states = TrajectoryAnimStatesOf(instance, m_stateOffset);
	for (size_t i = 0; i < m_anims.size(); ++i)
		states[i] = {m_anims[i].radius, m_anims[i].radiusEnd, -1};
	// Comes last because it writes into the path object and the radii set up above; the instance's
	// words may replace those radii right away.
	ApplyDynamicParams(instance, CustomWords(instance));
}

void AnimatedTrajectory::ReleaseInstance(ParRenderObj& instance, Particle*, uint64_t*)
{
	TrajectoryState& state = TrajectoryStateOf(instance, m_stateOffset);
	delete state.m_path;
	// Cleared so that later code finds no path: EvaluateAnim and ApplyDynamicParams both test the
	// pointer, and a second release deletes null, which does nothing.
	state.m_path = nullptr;
}

void AnimatedTrajectory::OnDynamicParamsChanged(ParRenderObj& instance, const int32_t* words)
{
	ApplyDynamicParams(instance, words);
}

void AnimatedTrajectory::ApplyDynamicParams(ParRenderObj& instance, const int32_t* words) const
{
	if (!words || !CustomWords(instance))
		return;
	// A word of 0 changes nothing: a path or radius once given stays.
	if (words[kCustomPathWord] != 0) {
		// The copy is made before the lock is taken, so a reader waits only for the exchange of a
		// pointer.
		auto records = std::make_shared<const TrajectoryPathRecords>(CopyCustomPath(instance, kCustomPathWord));
		if (TrajectoryPath* path = TrajectoryStateOf(instance, m_stateOffset).m_path) {
			std::lock_guard guard(path->lock);
			path->records = std::move(records);
		}
	}
	// Word 2 is in thousandths and goes to both ends of every anim's radius: 3000 gives 3.0
	// throughout. With equal ends there is no growth left, not even for loop type 3, whose change
	// per cycle becomes 0.
	if (words[2] != 0) {
		const float radius = float(words[2]) / 1000.0f;
		TrajectoryAnimState* states = TrajectoryAnimStatesOf(instance, m_stateOffset);
		for (size_t i = 0; i < m_anims.size(); ++i)
			states[i].radius = states[i].radiusEnd = radius;
	}
}

// --- Shapes ------------------------------------------------------------------------------------

MOR::Pointf AnimatedTrajectory::EvaluatePolygon(int32_t t, float radius, int32_t vertices, int32_t skip,
												int32_t duration, bool reverse, int32_t lock, int32_t& vertex)
{
	// The angle from one visited corner to the next. The star uses 5 corners and a skip of 2,
	// which gives 144 degrees, so its edges join every second corner; a skip of 1 walks the
	// outline.
	float a = 360.0f / float(vertices) * float(skip);
	if (reverse)
		a = -a;
	// A negative time counts back from the end of the cycle: -200 with a duration of 1000 means
	// 800.
	const int32_t tt = t < 0 ? TrajectoryTimeAdd(t, duration) : t;
	const MOR::Pointf p0{radius, 0.0f, 0.0f};
	// The edge length divides itself out of w again, but a radius of 0 would make it 0 / 0.
	// EvaluateAnim returns before calling in that case.
	const float edge = std::sqrt(MOR::Len2(TrajectoryRotateX(radius, a) - p0));
	const float w = ((float(vertices) * edge / float(duration)) * float(tt)) / edge;
	// For a square with a duration of 4000 at time 2500, w is 2.5 and seg is 2. Below, perEdge is
	// 1000 and lambda is 500 / 1000, so the point lies halfway between corners 2 and 3. The
	// remainder takes the time equal to the duration back to edge 0.
	const int32_t seg = TruncToInt32(w) % vertices;
	const int32_t v = lock == -1 ? seg : lock;
	const MOR::Pointf from = TrajectoryRotateX(radius, float(v) * a);
	// The remainder closes the outline: the last edge ends at corner 0.
	const MOR::Pointf to = TrajectoryRotateX(radius, float((v + 1) % vertices) * a);
	float lambda;
	if (v == seg) {
		const float perEdge = float(duration) / float(vertices);
		lambda = perEdge == 0.0f ? 0.0f : std::fmod(float(tt), perEdge) / perEdge;
	} else
		lambda = v < seg ? 1.0f : 0.0f; // the end or the start of the locked edge
	// Reported back so that EvaluateAnim can store it for later locked calls. A locked call
	// returns the edge it was given and so leaves the note unchanged.
	vertex = v;
	return from + (to - from) * lambda;
}

MOR::Pointf AnimatedTrajectory::EvaluatePath(int32_t t, int32_t duration, bool reverse, const TrajectoryPathRecords* path)
{
	const size_t n = path ? path->size() : 0;
	// Without a path, or with no duration to divide by, the anim adds nothing to the sum.
	if (n == 0 || duration == 0)
		return {};
	const auto length = [&](size_t i) { return float((*path)[i].length) * 0.001f; };
	const int32_t tt = t < 0 ? TrajectoryTimeAdd(t, duration) : t;
	// Each record's length is the distance from the path's start, so the last one is the total.
	// Time maps evenly onto it, and reverse measures from the end.
	const float d = float(reverse ? int64_t(duration) - tt : int64_t(tt)) * (length(n - 1) / float(duration));
	size_t i = 0;
	// Looks for the first record whose successor lies beyond d. With lengths 0, 1000 and 3000, a
	// duration of 3000 and time 2000, d is 2.0 and the search stops at record 1; u is then (2 - 1)
	// / 2, halfway to record 2.
	while (i < n && !(d < length((i + 1) % n)))
		++i;
	// Beyond every record: the last point.
	if (i == n) {
		const CustomPathRecord& last = path->back();
		return {float(last.x) * 0.001f, float(last.y) * 0.001f, 0.0f};
	}
	const size_t j = (i + 1) % n;
	const float span = length(j) - length(i);
	const float u = span == 0.0f ? 0.0f : (d - length(i)) / span;
	const CustomPathRecord& a = (*path)[i];
	const CustomPathRecord& b = (*path)[j];
	const float ax = float(a.x) * 0.001f, ay = float(a.y) * 0.001f;
	return {ax + (float(b.x) * 0.001f - ax) * u, ay + (float(b.y) * 0.001f - ay) * u, 0.0f};
}

// Builds axes around the unit normal n: u lies in the XY plane at right angles to n, and the cross
// product gives the third. With n = (1, 0, 0), u is (0, 1, 0) and the point (2, 3, 0) lands on (0,
// 2, 3). When n is close to the z axis, (-n.y, n.x, 0) has almost no length to normalise, so the x
// axis is used.
MOR::Pointf AnimatedTrajectory::OrientToNormal(const MOR::Pointf& p, const MOR::Pointf& n)
{
	const MOR::Pointf u =
		std::fabs(std::fabs(n.z) - 1.0f) > 0.01f ? MOR::Normalize3f({-n.y, n.x, 0.0f}) : MOR::Pointf{1, 0, 0};
	return u * p.x + MOR::Cross(n, u) * p.y + n * p.z;
}

MOR::Pointf AnimatedTrajectory::EvaluateAnim(const ParRenderObj& instance, size_t index, int32_t t, bool lock) const
{
	const TrajectoryAnim& a = m_anims[index];
	// Written even though the instance and this method are const: evaluating a polygon updates
	// lastVertex.
	TrajectoryAnimState& s = TrajectoryAnimStatesOf(instance, m_stateOffset)[index];
	// An anim that runs once is over here and adds nothing more to the sum.
	if (a.loopType == 2 && t >= a.duration)
		return {};
	int32_t e = a.duration;
	if (e == 0)
		return {};
	int32_t f = TrajectoryTimeMod(t, e);
	// Speed and shift apply within the cycle, and the second remainder brings the result back into
	// it. With a duration of 4000, time 5000, scale 2 and offset 500, f goes from 1000 to 2500.
	if (a.scale != 1.0f || a.offset != 0)
		f = TrajectoryTimeMod(TruncToInt32(float(f) * a.scale + float(a.offset)), e);
	// Multiplies by e - 1, so a curve value of 1 gives the last millisecond of the cycle; e itself
	// would wrap round to its start. An index outside the table means no easing.
	if (a.ease >= 0 && a.ease < MOR::kEasingCount)
		f = TruncToInt32(MOR::EasingCurves[a.ease].value(float(f) / float(e)) * float(int64_t(e) - 1));
	bool reverse = a.reverse;
	// Odd cycles run backwards, on top of the anim's own direction. With a duration of 4000, time
	// 5000 is in cycle 1 and flipped, time 9000 in cycle 2 and not.
	if (a.loopType == 1 && TrajectoryTimeDiv(t, e) % 2 != 0)
		reverse = !reverse;
	float r0 = s.radius, r1 = s.radiusEnd;
	if (a.loopType == 3) {
		// Each cycle carries on the radius change of the one before.
		const float k = float(TrajectoryTimeDiv(t, e));
		// Radii 5 and 7 give a change of -2, so cycle 3 runs from 11 to 13. A shrinking radius
		// passes zero and grows again because of fabs: 2 and 1 give -1 and -2 in cycle 3, used as
		// 1 and 2.
		const float change = r0 - r1;
		const float start = r0 - k * change;
		r0 = std::fabs(start);
		r1 = std::fabs(start - change);
	}
	float r = r0;
	if (r0 != r1) {
		// Taken from the plain cycle time, not the eased f, so the radius changes evenly. It also
		// has to be read before e is stretched on the next lines.
		const float q = float(TrajectoryTimeMod(t, e)) / float(e);
		// Stretches the cycle in step with the radius. For e = 4000 and radii 5 to 10, the full
		// stretch is 8000, and halfway through the cycle e is 6000.
		if (a.scaleDurWithRad)
			e = TruncToInt32(float(e) + q * float(int64_t(TruncToInt32(float(e) * r1 / r0)) - e));
		r = r0 + (r1 - r0) * q;
	}
	// Tested again because the stretch can bring e to 0 and the growth can bring r to 0; the
	// shapes divide by both.
	if (e == 0 || r == 0.0f)
		return {};
	const int32_t lockVertex = lock && s.lastVertex >= 0 ? s.lastVertex : -1;
	// Corners and skip, indexed by the type, so the rows must follow the order of the first six
	// shape constants. The circle is a polygon of 255 corners.
	static constexpr int32_t kPolygon[6][2] = {{5, 2}, {5, 1}, {4, 1}, {6, 1}, {3, 1}, {255, 1}};
	MOR::Pointf p;
	switch (a.type) {
	case kTrajectoryStar:
	case kTrajectoryPentagon:
	case kTrajectorySquare:
	case kTrajectoryHexagon:
	case kTrajectoryTriangle:
	case kTrajectoryCircle:
		// The circle ignores the lock: one of its edges covers just 1/255 of a cycle, and a
		// prediction held there would hardly move.
		p = EvaluatePolygon(f, r, kPolygon[a.type][0], kPolygon[a.type][1], e, reverse,
							a.type == kTrajectoryCircle ? -1 : lockVertex, s.lastVertex);
		break;
	case kTrajectoryLineZ:
	case kTrajectoryLineX:
	case kTrajectoryLineY: {
		// Lines go from the origin out to r and then start over; reversed, they go from r to the
		// origin. A quarter into the cycle with r = 8 the distance is 2, or 6 in reverse.
		const float lambda = float(TrajectoryTimeMod(f, e)) / float(e);
		const float d = reverse ? r * (1.0f - lambda) : r * lambda;
		p = a.type == kTrajectoryLineZ ? MOR::Pointf{0, 0, d}
			: a.type == kTrajectoryLineX ? MOR::Pointf{d, 0, 0}
										 : MOR::Pointf{0, d, 0};
		break;
	}
	case kTrajectoryCustomPath: {
		TrajectoryPath* path = TrajectoryStateOf(instance, m_stateOffset).m_path;
		// This reference keeps the records alive until the point is computed, even if the game
		// thread replaces the path meanwhile.
		const std::shared_ptr<const TrajectoryPathRecords> records = path ? path->Get() : nullptr;
		p = EvaluatePath(f, e, reverse, records.get());
		break;
	}
	default:
		return {};
	}
	// The default normal would map each axis onto itself, so the turn is skipped.
	if (a.normal[0] != 0.0f || a.normal[1] != 0.0f || a.normal[2] != 1.0f)
		p = OrientToNormal(p, {a.normal[0], a.normal[1], a.normal[2]});
	return p * (a.weight / 100.0f);
}

// --- The trajectory in time ----------------------------------------------------------------------

namespace {

// The summed path turned so that its z axis points at the viewer.
MOR::Pointf TrajectoryFacingCamera(const MOR::Pointf& p)
{
	return AnimatedTrajectory::OrientToNormal(p, -GetViewForward());
}

} // namespace

MOR::Pointf AnimatedTrajectory::GetPositionAt(const ParRenderObj& instance, int32_t t) const
{
	MOR::Pointf sum{};
	for (size_t i = 0; i < m_anims.size(); ++i)
		sum = sum + EvaluateAnim(instance, i, t, false);
	return m_faceCamera ? TrajectoryFacingCamera(sum) : sum;
}

MOR::Pointf AnimatedTrajectory::GetFuturePositionAt(const ParRenderObj& instance, int32_t u, int32_t t,
													bool lock) const
{
	MOR::Pointf sum{};
	for (size_t i = 0; i < m_anims.size(); ++i) {
		const TrajectoryAnim& a = m_anims[i];
		int32_t at = u;
		// Keeps the prediction in the cycle that t belongs to. With a duration of 1000, t = 900
		// and u = 1100 evaluate at 999; without this, the jump back to the start of the cycle
		// would appear as movement.
		if ((a.keepWithinSameAnim || a.loopType == 2) && a.duration != 0) {
			const int64_t e = a.duration;
			const int64_t c = t / e, k = u / e;
			if (k > c)
				at = int32_t(std::clamp<int64_t>(e * (c + 1) - 1, INT32_MIN, INT32_MAX)); // the cycle's last ms
			else if (k < c)
				at = int32_t(std::clamp<int64_t>(e * c, INT32_MIN, INT32_MAX));
		}
		sum = sum + EvaluateAnim(instance, i, at, lock);
	}
	return m_faceCamera ? TrajectoryFacingCamera(sum) : sum;
}

MOR::Pointf AnimatedTrajectory::PredictPosition(const ParRenderObj& instance, int32_t t, int32_t step,
												const MOR::Pointf& current) const
{
	const bool lock = m_lockPredictionsOnPolyEdge;
	if (!m_attemptToGetGoodFutureDisp)
		return GetFuturePositionAt(instance, TrajectoryTimeAdd(t, step), t, lock);
	MOR::Pointf q{};
	// Looks up to ten steps ahead for a point that differs from the current one, as a shape may
	// stand still for a while. The distance is returned as found, not divided by k. If nothing
	// moves, the result equals the current point and the displacement is zero.
	for (int k = 1; k <= 10; ++k) {
		q = GetFuturePositionAt(instance, TrajectoryTimeAdd(t, int64_t(k) * step), t, lock);
		if (q != current)
			break;
	}
	return q;
}

int32_t AnimatedTrajectory::PredictionStep() const
{
	// Whole milliseconds, cut off: 0.0333 s gives 33. A step under 1 ms gives 0, and the
	// prediction then sees no movement.
	return TruncToInt32(m_stepSeconds * 1000.0f);
}

void AnimatedTrajectory::AddEmitterVelocity(ParRenderObj& instance, int32_t t) const
{
	if (std::fabs(m_addToEmitterVelo) <= 1e-6f)
		return;
	// The current point comes first because this call notes the edges that a locked prediction
	// holds on to.
	const MOR::Pointf p0 = GetPositionAt(instance, t);
	const MOR::Pointf v = (PredictPosition(instance, t, PredictionStep(), p0) - p0) * (m_addToEmitterVelo / 100.0f);
	const float velocity[3] = {v.x, v.y, v.z};
	for (PlainEmitter* emitter : m_pathEmitters)
		if (emitter->IsActiveAt(instance, t))
			emitter->AddVelocity(instance, velocity);
}

void AnimatedTrajectory::OnTransformChanged(ParRenderObj& instance, const Matrix4&, const Matrix4&, const Matrix4&,
											int32_t)
{
	// With live particles the time is taken one step beyond the instance's simulated time; with
	// none it is the simulated time itself.
	const int32_t ahead = instance.GetNumParticles() != 0 ? StepLengthMs(m_simulFps, m_stepSeconds) : 0;
	const int32_t t = TrajectoryTimeAdd(instance.m_simTime, ahead);
	if (t >= 0)
		AddEmitterVelocity(instance, t);
}

void AnimatedTrajectory::BeginStep(ParRenderObj& instance, int32_t time, const Matrix4&, const Matrix4&)
{
	AddEmitterVelocity(instance, time);
}

void AnimatedTrajectory::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										   const uint16_t* born, int32_t bornCount, int32_t time, const Matrix4&,
										   const Matrix4&)
{
	TrajectoryState& s = TrajectoryStateOf(instance, m_stateOffset);
	if (time != s.m_lastBirthTime) {
		s.m_lastBirthTime = time;
		s.m_birthCounter = 0;
	}
	const float scale = ScaleFactor(instance);
	// Evaluated before the prediction, which needs the current edges noted.
	const MOR::Pointf p0 = GetPositionAt(instance, time);
	const bool hasAdd = std::fabs(m_addToParticleVelo) > 1e-6f;
	const bool hasSet = std::fabs(m_overwriteParticleVelo) > 1e-6f;
	MOR::Pointf d{};
	float alpha = 90.0f;
	// The prediction is made only if something below uses the displacement; otherwise d stays zero
	// and alpha 90.
	if (m_faceAlongAnim || hasAdd || hasSet || m_disperseAlongMotion) {
		d = PredictPosition(instance, time, PredictionStep(), p0) - p0;
		if (m_faceAlongAnim || m_disperseAlongMotion) {
			const float len2 = MOR::Len2(d);
			if (len2 > 1e-6f) {
				const float len = std::sqrt(len2);
				// The direction in degrees is brought into 0 to 360 and then turned by 90.
				// Movement along +x gives 90; movement along -y gives -90, then 270, then 360.
				alpha = float(std::atan2(d.y / len, d.x / len) * (180.0 / std::numbers::pi));
				if (alpha < 0.0f)
					alpha += 360.0f;
				alpha += 90.0f;
				if (m_disperseAlongMotion || m_smoothOutZeroVecLenAngles) {
					// The running mean of the turn per call; a jump of 35
					// degrees or more starts it over.
					const float turn = alpha - s.m_lastAngle;
					const bool jump = std::fabs(turn) >= 35.0f;
					const int32_t n = s.m_angleSamples;
					if (n == 1) {
						s.m_angleDelta = jump ? 0.0f : turn;
						if (jump)
							s.m_angleSamples = 0;
					} else if (n > 1) {
						if (jump) {
							s.m_angleDelta = 0.0f;
							s.m_angleSamples = 0;
						} else
							s.m_angleDelta = (float(n - 1) * s.m_angleDelta + turn) / float(n);
					}
					s.m_lastAngle = alpha;
					++s.m_angleSamples;
				}
			} else if (m_smoothOutZeroVecLenAngles && s.m_angleSamples > 1)
				alpha = s.m_lastAngle + s.m_angleDelta;
		}
	}
	MOR::Pointf velocity{};
	if (hasAdd)
		velocity = d * (m_addToParticleVelo / 100.0f);
	if (hasSet)
		velocity = d * (m_overwriteParticleVelo / 100.0f);
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		// Trajectory points are in the instance's unscaled units. Particles kept in world space
		// need the instance's scale applied here; the others take the point as it is.
		const MOR::Pointf offset = IsWorldParticle(p) ? p0 * scale : p0;
		p.m_pos[0] += offset.x;
		p.m_pos[1] += offset.y;
		p.m_pos[2] += offset.z;
		if (m_faceAlongAnim) {
			p.m_angle = alpha;
			p.m_flags |= kFacingAlongPath;
		}
		if (hasAdd) {
			p.m_velocity[0] += velocity.x;
			p.m_velocity[1] += velocity.y;
			p.m_velocity[2] += velocity.z;
		} else if (hasSet) {
			p.m_velocity[0] = velocity.x;
			p.m_velocity[1] = velocity.y;
			p.m_velocity[2] = velocity.z;
		}
	}
}

} // namespace BT::Particles

/*
 * Creates particle behaviours by class name and supplies what they share: random draws,
 * per-particle selection, script reading, stream records and the activity window. A name resolves
 * through one registry to a factory, and the new object is filled either from a script table by
 * ReadProperties or from a stream by Load. During simulation SelectNewborn writes a particle's
 * selector bits, which IsSelected matches against masks from MakeSelectorMask, while IsActiveAt
 * decides whether a behaviour runs at a given time. Behaviours stay unchanged there, so values
 * that differ by instance are read through GetValue. Stream functions return null on success and
 * an error text otherwise.
 */
#include "BT/particles/btParticleBehavior.h"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "BT/particles/btParticles.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crRenderMath.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

float VEX::EvalCurveRange(const float (&points)[4][3], float x, float r)
{
	// The points are copied rather than cast, so no float array is read through a pointer to
	// another type. The assertion stops the build if the two layouts ever differ in size.
	MOR::CurvePoint4 curve[4];
	static_assert(sizeof curve == sizeof points);
	memcpy(curve, points, sizeof curve);
	return MOR::EvalCurve4(curve, x, r);
}

namespace BT::Particles {

// Builds the mask IsSelected tests. Bins 0x02 with index 3 give 0x802: bin bit 1 and behaviour bit
// 11. Index 55 and above clamp to the same shift, so all of them share bit 63.
uint64_t MakeSelectorMask(uint8_t bins, int64_t index)
{
	return uint64_t(bins) | (uint64_t(0x100) << std::clamp<int64_t>(index, 0, kSelectableBehaviors));
}

// --- Registry -------------------------------------------------------------

namespace {

// The classes whose own behaviour is not built yet stand in with their names
// and class bits, so that definitions naming them still load in order.
class PlaceholderBehavior final : public Behavior {
public:
	PlaceholderBehavior(const char* name, uint32_t bits) : Behavior(bits), m_className(name) {}
	const char* GetClassName() const override { return m_className; }

private:
	// Only the pointer is kept, so the name must outlive the object; the names passed here are
	// string literals.
	const char* m_className;
};

struct BuiltinBehaviorClass {
	const char* name;
	uint32_t bits;
};

// The built-in classes in their registration order.
constexpr BuiltinBehaviorClass kBuiltinBehaviorClasses[] = {
	{"DisplacerCircle", kBirth},
	{"DisplacerCircleRegular", kBirth},
	{"DisplacerLineRegular", kBirth},
	{"DisplacerRectArea", kBirth},
	{"DisplacerSphere", kBirth},
	{"DisplacerLine", kBirth},
	{"DisplacerRect", kBirth},
	{"DisplacerPolyLine", kBirth},
	{"Emanate", kBirth},
	{"DisplacerTerrainBirth", kBirth},
	{"DisplacerSurfaceBirth", kBirth},
	{"DisplacerWaterBirth", kBirth},
	{"DisplacerTerrain", kBirth | kAlwaysUpdate},
	{"DisplacerSurface", kBirth | kAlwaysUpdate},
	{"DisplacerWater", kBirth | kAlwaysUpdate},
	{"TerrainGradientVelocity", kUpdate},
	{"Oscillate", kBirth | kFpsUpdate},
	{"AnimatedTrajectory", kBirth | kStepHook},
	{"DisplacerPlaneBirth", kBirth},
	{"DisplacerPlane", kBirth | kAlwaysUpdate},
	{"ParticleEmitter", kEmitter},
	{"Rename", kUpdate},
	{"ParticleBehaviorGravityWind", kBirth | kFpsUpdate},
	{"ParticleBehaviorRandomSpeedSphere", kBirth},
	{"ParticleBehaviorGravityWell", kBirth | kFpsUpdate},
	{"ParticleBehaviorFriction", kFpsUpdate},
	{"ParticleBehaviorTornado", kFpsUpdate},
	{"ParticleBehaviorRandomSpeedSpray", kBirth},
	{"ParticleBehaviorTurbulence", kFpsUpdate},
	{"ParticleBehaviorWind", kFpsUpdate},
	{"ParticleBehaviorCollision", kBirth | kFpsUpdate | kBirthIgnoresWindow},
	{"ParticleBehaviorSurfaceCollision", kFpsUpdate},
	{"FaceMovement", kUpdate},
	{"FacePoint", kUpdate},
	{"FaceSphere", kBirth},
	{"FaceTerrain", kUpdate},
	{"FaceDirection", kUpdate},
	{"FaceAlongConstDir", 0},
	{"FaceAlongMovement", kBirth | kUpdate},
	{"ParticleBehaviorResize", kBirth | kUpdate},
	{"ParticleBehaviorResizeCurve", kBirth | kUpdate},
	{"ParticleBehaviorColorize", kBirth | kUpdate},
	{"ParticleBehaviorDissolve", kBirth | kUpdate},
	{"ParticleBehaviorFadeInOut", kUpdate},
	{"ParticleBehaviorEmissive", kBirth | kUpdate},
	{"ParticleBehaviorRotate", kBirth | kFpsUpdate},
	{"ParticleBehaviorPickFrame", kBirth},
	{"ParticleBehaviorAnimate", kUpdate},
};
constexpr size_t kBuiltinBehaviorCount = std::size(kBuiltinBehaviorClasses);
// Adding or removing a table row must be matched here, which keeps an accidental edit from
// shifting the fixed order unnoticed.
static_assert(kBuiltinBehaviorCount == 48);

// BehaviorFactory is a plain function pointer without arguments, so the table index has to be a
// template parameter: each row gets a function of its own. Null comes back when the allocation
// fails.
template <size_t I>
Behavior* CreatePlaceholder()
{
	return new (std::nothrow)
		PlaceholderBehavior(kBuiltinBehaviorClasses[I].name, kBuiltinBehaviorClasses[I].bits);
}

// Expands the index sequence into one factory address per table row, so element i creates the
// class named in row i.
template <size_t... I>
constexpr auto MakePlaceholderFactories(std::index_sequence<I...>)
{
	return std::array<BehaviorFactory, sizeof...(I)>{&CreatePlaceholder<I>...};
}

struct BehaviorRegistry {
	struct Entry {
		BehaviorFactory factory;
		// Position in the list of names. Orders run from 0 to the map's size less one without
		// gaps, because entries are never removed and the counter moves only when a name is new.
		size_t order;
	};
	// Transparent lookups: a name is found without building a string.
	struct NameHash {
		using is_transparent = void;
		size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
	};
	std::unordered_map<std::string, Entry, NameHash, std::equal_to<>> classes;
	size_t next = 0;

	BehaviorRegistry()
	{
		// Seeded at creation, so the built-in order does not depend on the
		// order in which the modules' initialisers run.
		static constexpr auto kFactories = MakePlaceholderFactories(std::make_index_sequence<kBuiltinBehaviorCount>());
		for (size_t i = 0; i < kBuiltinBehaviorCount; ++i)
			Register(kBuiltinBehaviorClasses[i].name, kFactories[i]);
	}

	// A repeated name swaps the factory and keeps its order. Registering "Emanate" later, for
	// example, replaces its placeholder but leaves it at position 8.
	void Register(const char* name, BehaviorFactory factory)
	{
		// try_emplace leaves an existing entry as it was, so the factory has to be assigned
		// separately below.
		auto [it, added] = classes.try_emplace(name, Entry{factory, next});
		if (added)
			++next;
		else
			it->second.factory = factory;
	}
};

// The registry is built on the first call, which lets static initialisers in other modules
// register before this module's own have run. The map has no lock, so registration must not
// overlap lookups.
BehaviorRegistry& GetBehaviorRegistry()
{
	static BehaviorRegistry registry;
	return registry;
}

} // namespace

void RegisterBehaviorClass(const char* name, BehaviorFactory factory)
{
	GetBehaviorRegistry().Register(name, factory);
}

// The caller owns the returned object, which starts with its class defaults and still needs
// ReadProperties or Load.
Behavior* CreateBehavior(const char* name)
{
	if (!name)
		return nullptr;
	const auto& classes = GetBehaviorRegistry().classes;
	const auto it = classes.find(std::string_view(name));
	return it == classes.end() ? nullptr : it->second.factory();
}

std::vector<std::string> GetBehaviorClassNames()
{
	const auto& classes = GetBehaviorRegistry().classes;
	// Sized up front and filled by order, since the hash map iterates in no useful sequence. This
	// relies on the orders being gapless.
	std::vector<std::string> names(classes.size());
	for (const auto& [name, entry] : classes)
		names[entry.order] = name;
	return names;
}

// --- Random draws and packing ----------------------------------------------

uint64_t NextRandom()
{
	return uint64_t(MOR::AsyncRand());
}

float UnitRandom()
{
	return UnitRandomOf(NextRandom());
}

int64_t MixRandomOf(uint64_t value)
{
	uint64_t x = value + 0x9E3779B97F4A7C15ull;
	// The cast to a signed type makes the shift copy the sign bit downwards. An unsigned shift
	// would give other results for every value whose top bit is set.
	x = (x ^ uint64_t(int64_t(x) >> 30)) * 0xBF58476D1CE4E5B9ull;
	x = (x ^ uint64_t(int64_t(x) >> 27)) * 0x94D049BB133111EBull;
	return int64_t(x ^ uint64_t(int64_t(x) >> 31));
}

uint32_t PackDirection(float x, float y, float z)
{
	// Scales the vector so that its absolute components sum to 1, which puts it on the octahedron.
	// The input need not have unit length, but it must not be zero.
	const float s = 1.0f / (std::fabs(x) + std::fabs(y) + std::fabs(z));
	x *= s;
	y *= s;
	z *= s;
	// The lower half folds over the outer corners of the square. Both new values are worked out
	// before either is stored, since each needs the other's old one.
	if (z < 0.0f) {
		const float ox = (1.0f - std::fabs(y)) * (x < 0.0f ? -1.0f : 1.0f);
		const float oy = (1.0f - std::fabs(x)) * (y < 0.0f ? -1.0f : 1.0f);
		x = ox;
		y = oy;
	}
	// Maps -1..1 to 0..65535 with rounding. Direction (0, 0, 1) has x = y = 0 and packs to
	// 0x80008000; (0, 0, -1) folds to (1, 1) and packs to 0xFFFFFFFF.
	const auto code = [](float v) { return uint32_t(std::floor((v * 0.5f + 0.5f) * 65535.0f + 0.5f)); };
	return code(y) << 16 | code(x);
}

// Halves the range again and again: the first part is split by recursion, the rest by the loop. It
// needs n of at least 1 and a total between 0 and n * cap, or the bounds below cross.
void SplitRandomly(float* out, int n, float cap, float total)
{
	while (n != 1) {
		const float u = UnitRandom();
		const int d = n / 2;
		n -= d;
		// The first part must take at least what the other n values cannot hold, and at most what
		// its own d values can. With three values, cap 1 and total 2.5, d is 1 and n becomes 2, so
		// the first value lies between 0.5 and 1.
		const float lo = std::max(0.0f, total - float(n) * cap);
		const float hi = std::min(total, float(d) * cap);
		const float e = lo + (hi - lo) * u;
		SplitRandomly(out, d, cap, e);
		out += d;
		total -= e;
	}
	out[0] = total;
}

namespace {

struct RandomPeriodTable {
	float rows[kPeriodRows][kPeriodsPerCycle];
};

RandomPeriodTable g_periodTable;
std::once_flag g_periodTableOnce;

} // namespace

const float (&GetRandomPeriodTable())[kPeriodRows][kPeriodsPerCycle]
{
	// Runs the fill once even when several threads ask first together; later calls only read. Each
	// row holds ten shares from 0 to 1 that sum to 5, a sum IsActiveAt depends on for its cycle
	// length.
	std::call_once(g_periodTableOnce, [] {
		for (auto& row : g_periodTable.rows)
			SplitRandomly(row, kPeriodsPerCycle, 1.0f, 5.0f);
	});
	return g_periodTable.rows;
}

// --- Selection ---------------------------------------------------------------

bool NeedsProbabilityRolls(const ParRenderObj& instance, Behavior* const* behaviors, size_t count)
{
	// Reads the current value for this instance, so a bound probability can change the answer.
	// From 100 upwards every roll in SelectNewborn passes, hence the limit of 99.
	for (size_t i = 0; i < count; ++i)
		if (behaviors[i]->m_probability.GetValue(instance) <= 99)
			return true;
	return false;
}

void SelectNewborn(const ParRenderObj& instance, Behavior* const* behaviors, size_t count, uint64_t& selector)
{
	// Without rolls every behaviour bit is set. The bins in byte 0 are left as they are in both
	// paths.
	if (!(instance.m_flags & kInstanceProbabilityRolls)) {
		selector |= ~kBinsMask;
		return;
	}
	const size_t rolled = std::min<size_t>(count, kSelectableBehaviors);
	for (size_t i = 0; i < rolled; ++i) {
		const int32_t probability = behaviors[i]->m_probability.GetValue(instance);
		// A probability of 0 or less never selects; the draw is made all the
		// same, so the generator advances as for any other value.
		bool selected = probability == 100;
		if (!selected) {
			// The roll runs from 0 to 100 with both ends, so a probability of 50 passes on 0 to
			// 50. Only exactly 100 skips the draw; a larger value draws and then passes.
			const uint64_t roll = NextRandom() % 101;
			selected = probability > 0 && roll <= uint64_t(probability);
		}
		if (selected)
			selector |= uint64_t(1) << (8 + i);
	}
	// Behaviours from index 55 on have no bit of their own and make no roll; this shared bit
	// always selects them.
	selector |= uint64_t(1) << 63;
}

// --- Script reads ----------------------------------------------------------------

bool ReadIntField(lua_State* L, int tableIndex, const char* name, int64_t& out)
{
	bool read = false;
	// Tests the Lua type itself, so a string such as "12" counts as absent. The output is
	// untouched whenever false is returned.
	if (lua_getfield(L, tableIndex, name) == LUA_TNUMBER) {
		lua_Integer value;
		if (lua_isinteger(L, -1))
			value = lua_tointeger(L, -1);
		else {
			// Rounds towards minus infinity: 2.7 reads as 2 and -2.5 as -3. The range test that
			// follows is written negated so that NaN, which fails both comparisons, is turned away
			// before the cast.
			const lua_Number number = std::floor(lua_tonumber(L, -1));
			// A value no integer holds reads as absent.
			if (!(number >= -9.2233720368547758e18 && number < 9.2233720368547758e18)) {
				// Each way out pops the one field pushed above, which keeps the stack level for
				// the caller.
				lua_pop(L, 1);
				return false;
			}
			value = lua_Integer(number);
		}
		out = value;
		read = true;
	}
	lua_pop(L, 1);
	return read;
}

bool ReadBoolField(lua_State* L, int tableIndex, const char* name)
{
	lua_getfield(L, tableIndex, name);
	const bool value = lua_isboolean(L, -1) && lua_toboolean(L, -1);
	lua_pop(L, 1);
	return value;
}

bool ReadCurveProperty(float (&out)[4][3], lua_State* L, int tableIndex, const char* name)
{
	if (lua_getfield(L, tableIndex, name) == LUA_TTABLE) {
		// An absolute index, because reading "scale" pushes another value and would shift a
		// relative one.
		const int table = lua_gettop(L);
		VEX::CurvePointsStatic<4> curve;
		VEX::LuaReadValue(L, table, curve);
		// A scale of 0, or one no int32 holds, would divide by nothing.
		int64_t scale = 255000;
		// Only an integer subtype is taken: a scale written as 1000.0 is ignored and the default
		// stays.
		if (lua_getfield(L, table, "scale") == LUA_TNUMBER && lua_isinteger(L, -1)) {
			const lua_Integer given = lua_tointeger(L, -1);
			if (given != 0 && given >= INT32_MIN && given <= INT32_MAX)
				scale = given;
		}
		lua_pop(L, 1);
		curve.GetNormalized(out, 0.0f, float(scale));
	}
	lua_pop(L, 1);
	return true;
}

// A bound parameter wins, and the table's number is read only when the index is -1. If neither is
// there, the value already in the property stays as its default.
void ReadDynamicInt(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicInt& property)
{
	property.m_index = BindDynamicParam(L, defIndex, tableIndex, name);
	int64_t value;
	if (property.m_index == -1 && ReadIntField(L, tableIndex, name, value))
		property.m_value = int32_t(value);
}

void ReadDynamicFloat(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicFloat& property)
{
	property.m_index = BindDynamicParam(L, defIndex, tableIndex, name);
	int64_t value;
	// The scale must be set before this call. With scale 1000 the script number 1500 is stored as
	// 1.5, matching what GetValue computes from a bound word of 1500.
	if (property.m_index == -1 && ReadIntField(L, tableIndex, name, value))
		property.m_value = float(value) / property.m_scale;
}

void Behavior::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	// The helpers push onto the stack while they read, so relative indexes are made absolute
	// first.
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	ReadDynamicInt(L, defIndex, tableIndex, "time_start", m_timeStart);
	ReadDynamicInt(L, defIndex, tableIndex, "time_stop", m_timeStop);
	ReadDynamicInt(L, defIndex, tableIndex, "time_period", m_timePeriod);
	ReadDynamicInt(L, defIndex, tableIndex, "randomize_period", m_randomizePeriod);
	int64_t seed;
	if (ReadIntField(L, tableIndex, "period_seed", seed))
		m_periodSeed = int32_t(seed);
	// The flag is only ever added; a false or absent field leaves the bit as it was.
	if (ReadBoolField(L, tableIndex, "world_space"))
		m_flags |= kWorldSpace;
	ReadDynamicInt(L, defIndex, tableIndex, "probability", m_probability);
	m_bins = ReadBins(L, tableIndex, "bins");
}

// --- Stream records ----------------------------------------------------------------

const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicInt& value)
{
	if (const char* error = stream.Write(value.m_index))
		return error;
	return value.m_index == -1 ? stream.Write(value.m_value) : nullptr;
}

// The scale is not part of the record, so the object must already have the right one when it is
// loaded.
const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicFloat& value)
{
	if (const char* error = stream.Write(value.m_index))
		return error;
	return value.m_index == -1 ? stream.Write(value.m_value) : nullptr;
}

const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicPoint& value)
{
	if (const char* error = stream.Write(value.m_index))
		return error;
	return value.m_index == -1 ? stream.Write(value.m_value) : nullptr;
}

const char* SaveDynamic(MOR::PersistWriteStream& stream, const DynamicBool& value)
{
	if (const char* error = stream.Write(value.m_index))
		return error;
	return value.m_index == -1 ? stream.Write(value.m_value) : nullptr;
}

namespace {

// A stored index is either -1 or a custom-data word an instance carries; a
// point needs three of them.
const char* LoadDynamicIndex(MOR::PersistReadStream& stream, int32_t& index, int32_t words)
{
	// Starts unbound, so an early return on a failed read leaves an index that GetValue will not
	// use.
	index = -1;
	if (const char* error = stream.Read(index))
		return error;
	// GetValue indexes the words unchecked, so the range is enforced here. Of 15 words, a single
	// value may start at 0 to 14 and a point at 0 to 12, where it takes words 12, 13 and 14.
	if (index != -1 && (index < 0 || index > kCustomWords - words)) {
		index = -1;
		return MOR::kInvalidFormat;
	}
	return nullptr;
}

} // namespace

const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicInt& value)
{
	if (const char* error = LoadDynamicIndex(stream, value.m_index, 1))
		return error;
	return value.m_index == -1 ? stream.Read(value.m_value) : nullptr;
}

const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicFloat& value)
{
	if (const char* error = LoadDynamicIndex(stream, value.m_index, 1))
		return error;
	return value.m_index == -1 ? stream.Read(value.m_value) : nullptr;
}

const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicPoint& value)
{
	if (const char* error = LoadDynamicIndex(stream, value.m_index, 3))
		return error;
	return value.m_index == -1 ? stream.Read(value.m_value) : nullptr;
}

const char* LoadDynamic(MOR::PersistReadStream& stream, DynamicBool& value)
{
	if (const char* error = LoadDynamicIndex(stream, value.m_index, 1))
		return error;
	if (value.m_index != -1)
		return nullptr;
	const char* error = stream.Read(value.m_value);
	// Any non-zero byte becomes 1, so a later Save writes 0 or 1.
	value.m_value = value.m_value != 0;
	return error;
}

// The field order is the format and must match Load step by step. Of the flags only the
// world-space bit is written; the class bits come from the constructor.
const char* Behavior::Save(MOR::PersistWriteStream& stream) const
{
	for (const DynamicInt* value : {&m_timeStart, &m_timeStop, &m_timePeriod, &m_randomizePeriod})
		if (const char* error = SaveDynamic(stream, *value))
			return error;
	if (const char* error = stream.Write(m_periodSeed))
		return error;
	if (const char* error = stream.Write(uint8_t(m_flags & kWorldSpace)))
		return error;
	if (const char* error = SaveDynamic(stream, m_probability))
		return error;
	return stream.Write(int32_t(m_bins));
}

// Stops at the first error, with the fields read before it already changed. An object that failed
// to load is therefore only partly filled.
const char* Behavior::Load(MOR::PersistReadStream& stream)
{
	for (DynamicInt* value : {&m_timeStart, &m_timeStop, &m_timePeriod, &m_randomizePeriod})
		if (const char* error = LoadDynamic(stream, *value))
			return error;
	if (const char* error = stream.Read(m_periodSeed))
		return error;
	uint8_t worldSpace = 0;
	if (const char* error = stream.Read(worldSpace))
		return error;
	if (worldSpace)
		m_flags |= kWorldSpace;
	if (const char* error = LoadDynamic(stream, m_probability))
		return error;
	int32_t bins = 0;
	const char* error = stream.Read(bins);
	if (!error)
		m_bins = uint8_t(bins);
	return error;
}

// --- Activity window ------------------------------------------------------------------

bool Behavior::IsActiveAt(const ParRenderObj& instance, int32_t time) const
{
	const int32_t start = m_timeStart.GetValue(instance);
	const int32_t stop = m_timeStop.GetValue(instance);
	const int32_t period = m_timePeriod.GetValue(instance);
	// Held in 64 bits because the ten-period cycle below can exceed an int32: a period of
	// 1,000,000,000 already gives 10,000,000,000.
	int64_t t = time;
	if (period > 0) {
		const int32_t randomize = m_randomizePeriod.GetValue(instance);
		if (randomize <= 0)
			t %= period;
		else {
			// Behaviours with the same non-zero seed choose the same row for an instance and cycle
			// number; a seed of 0 falls back to the state offset.
			const int32_t seed = m_periodSeed ? m_periodSeed : m_stateOffset;
			// The exact length of ten randomised periods: ten base periods plus the spread times
			// the row's sum of 5. Period 1000 and randomize 50 give a spread of 500 and a cycle of
			// 10 * (1000 + 250) = 12500. Time 30000 is then cycle 2 with 5000 left over.
			const int64_t superPeriod = 10 * (int64_t(period) + int64_t(period) * randomize / 200);
			const int32_t cycle = int32_t(t / superPeriod);
			t %= superPeriod;
			// Packed by hand as 8 + 4 + 4 bytes, so no padding enters the hash. The instance's
			// address is part of the key: instances can vary independently, and one that moved in
			// memory could get another pattern.
			uint8_t key[16];
			const uint64_t identity = uint64_t(reinterpret_cast<uintptr_t>(&instance));
			memcpy(key, &identity, 8);
			memcpy(key + 8, &seed, 4);
			memcpy(key + 12, &cycle, 4);
			const float(&row)[kPeriodsPerCycle] = GetRandomPeriodTable()[XXH32(key, sizeof key, 0x12345678) % kPeriodRows];
			const float spread = float(period) * float(randomize) * 0.01f;
			for (float share : row) {
				// Walks the periods in turn, taking each off until the remainder falls inside one.
				// With period 1000 and spread 500, a share of 0.4 makes a period of 1200.
				const int64_t m = period + int64_t(std::trunc(spread * share + 0.5f));
				if (t < m)
					break;
				t -= m;
			}
		}
	}
	// With a period, start and stop count from the beginning of the current one. Start 200, stop
	// 500 and period 1000 are active at time 2300 (t = 300) but not at 2500, as the stop is
	// exclusive. A negative stop means no end.
	return t >= start && (stop < 0 || t < stop);
}

// --- Base behaviour of the other operations --------------------------------------

void Behavior::Prepare(ParticleSystemDef*) {}
void Behavior::InitInstance(ParRenderObj&) {}
void Behavior::ReleaseInstance(ParRenderObj&, Particle*, uint64_t*) {}
// A class that reads InstanceState must override this with its record's size; the default keeps no
// state.
int32_t Behavior::GetInstanceStateSize() const
{
	return 0;
}
bool Behavior::UsesDynamicParams() const
{
	return false;
}
// With no bins set, IsSelected is false for every selector, so such a behaviour does not group.
bool Behavior::CanGroup() const
{
	return m_bins != 0;
}
int32_t Behavior::GetMaxLifetime() const
{
	return 0;
}
void Behavior::OnDynamicParamsChanged(ParRenderObj&, const int32_t*) {}
int32_t Behavior::GetEmitCount(ParRenderObj&, int32_t)
{
	return 0;
}
void Behavior::InitParticle(ParRenderObj&, Particle&, uint64_t&, int32_t, float) {}
void Behavior::OnParticleDied(ParRenderObj&, Particle&) {}
void Behavior::OnTransformChanged(ParRenderObj&, const Matrix4&, const Matrix4&, const Matrix4&, int32_t) {}
void Behavior::BeginStep(ParRenderObj&, int32_t, const Matrix4&, const Matrix4&) {}
void Behavior::UpdateParticles(ParRenderObj&, Particle*, uint64_t*, int32_t, int32_t, const Matrix4&, const Matrix4&) {}
void Behavior::InitBornParticles(ParRenderObj&, Particle*, uint64_t*, const uint16_t*, int32_t, int32_t,
								 const Matrix4&, const Matrix4&)
{
}
const EmitterRenderSettings* Behavior::GetRenderSettings() const
{
	return nullptr;
}
const void* Behavior::GetInstanceRenderData(const ParRenderObj&) const
{
	return nullptr;
}
void Behavior::SetRenderSettings(const EmitterRenderSettings&) {}
// Writes the origin instead of leaving the caller's array unset.
void Behavior::GetPosition(const ParRenderObj&, float (&out)[3]) const
{
	out[0] = out[1] = out[2] = 0.0f;
}
void Behavior::GetBoundsPoint(const ParRenderObj&, float (&out)[3]) const
{
	out[0] = out[1] = out[2] = 0.0f;
}
void Behavior::SetSimulationFps(int32_t) {}
void Behavior::SetTimeStep(float) {}

// --- Option lists ---------------------------------------------------------------------

const OptionLists& GetOptionLists()
{
	// The names fill the arrays of OptionLists by position, so both must change together. Built on
	// first use and then shared by reference for the whole run.
	static const OptionLists lists = {
		{"Cycle", "Random", "Ping-pong"},
		{kDecalGroupNames[0], kDecalGroupNames[1], kDecalGroupNames[2], kDecalGroupNames[3], kDecalGroupNames[4]},
		{"Start color only", "Start color range", "Interpolate to end", "Interpolate through mid", "One of four",
		 "InterpolateByCurve"},
		{"Interpolate to end", "Interpolate through mid", "One of four", "InterpolateByCurve"},
		{"Random", "Cycle", "Cycle Once", "Ping-Pong", "Fixed Frame"},
	};
	return lists;
}

namespace {
// Interned at start-up, so readers never intern during a load.
[[maybe_unused]] const OptionLists& s_optionLists = GetOptionLists();
} // namespace

} // namespace BT::Particles

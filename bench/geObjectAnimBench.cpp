// Animation channel clocks: GetPhase and GetTimeToPhase over 1024 channels
// (half of them inside a running speed change, a third not looping) against
// a closed-form float evaluation of the same channels in the same run; and
// SetAnim with eKeepPhase on 10,000 objects whose extra-channel blocks exist,
// against plain stores of the same channel fields, with the heap bytes and
// arena bytes taken per call as counters.
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace VEX;

constexpr int kChannels = 1024;
// Speed and factor both count in thousandths: at speed 1000 and factor 1000 a channel gains one
// unit of phase per unit of time, and so crosses the 2000 in 2000 units.
constexpr int32_t kDuration = 2000, kFactor = 1000;

// Channels are packed records whose shared references are 8-aligned where
// the object code places them: each sits where an extra-channel block puts it.
struct alignas(8) PlacedChannel {
	// A union member is not constructed by itself, so Init gives the channel its first values, and
	// the destructor below has to end the channel by hand.
	PlacedChannel() { entry.m_channel.Init(0); }
	~PlacedChannel() { entry.m_channel.~AnimChannel(); }
	union {
		AnimExtraChannels::Entry entry;
	};
};

// The same channel as floats.
struct FloatChannel {
	float base, start, duration, speed, delta;
	bool loops;
};

struct Channels {
	std::unique_ptr<PlacedChannel[]> placed{new PlacedChannel[kChannels]};
	std::vector<FloatChannel> floats;
	std::vector<int32_t> times;
	Channels()
	{
		// Channel 1 gets base 37, start 1, speed 801 and a change of 400 over 1000, and is read at
		// time 254, which is 253 after its start. That gap lies between 200 and 1799 for all
		// channels, so the changes of the odd ones are met both while running and after their end.
		for (int i = 0; i < kChannels; ++i) {
			AnimChannel& c = placed[i].entry.m_channel;
			c.m_basePhase = (i * 37) % kDuration;
			c.m_speedStart = i;
			c.m_speed = int16_t(800 + i % 500);
			c.m_speedDelta = i % 2 ? int16_t(400) : int16_t(0);
			c.m_speedDuration = i % 2 ? 1000 : 0;
			c.m_animFlags = i % 3 == 0 ? uint16_t(eDontLoop) : uint16_t(0);
			floats.push_back({float(c.m_basePhase), float(c.m_speedStart), float(c.m_speedDuration), float(c.m_speed),
							  float(c.m_speedDelta), !(c.m_animFlags & eDontLoop)});
			times.push_back(i + 200 + (i * 53) % 1600);
		}
	}
};

Channels& GetChannels()
{
	static Channels channels;
	return channels;
}

// During the change the speed moves in a straight line, so the gain is the mean of the first and
// the present speed times the time passed. Channel 1 after 253 units runs at 801 + 400 * 253 /
// 1000 = 902.2 and has gained (902.2 + 801) * 253 / 2000, about 215.5.
float FloatGained(const FloatChannel& c, float t)
{
	const float since = t - c.start;
	// Channels without a change have duration 0; since is at least 200 here, so this test also
	// keeps them away from the division.
	if (since < c.duration) {
		const float now = c.speed + c.delta * since / c.duration;
		return (now + c.speed) * since / 2000.0f;
	}
	return (c.duration * (c.speed + c.delta * 0.5f) + (since - c.duration) * (c.speed + c.delta)) / 1000.0f;
}

float FloatPhase(const FloatChannel& c, float t, float d, float k)
{
	const float p = c.base + k * FloatGained(c, t) / 1000.0f;
	if (!c.loops && p >= d)
		return d - 1.0f;
	const float r = std::fmod(p, d);
	// fmod keeps the sign of its first argument: a phase of -300 with a duration of 2000 stays
	// -300 and becomes 1700 here.
	return r < 0.0f ? r + d : r;
}

// Takes the phase still to go, spends what the rest of the speed change yields, and covers the
// remainder at the final speed. Channel 1 with target 71 stands at about 252.5, so 1818.5 are to
// go after wrapping; the 747 units left of the change yield 785.5, and the other 1033 at 1.201 per
// unit take about 860, roughly 1607 in all.
float FloatTimeToPhase(const FloatChannel& c, float target, float t, float d, float k)
{
	float f = target - FloatPhase(c, t, d, k);
	// The target is reached or already passed. A looping channel meets it again one duration
	// later, so a distance of exactly 0 counts as a whole lap; one that does not loop answers 0
	// or, when past it, -1.
	if (f <= 0.0f) {
		if (!c.loops)
			return f < 0.0f ? -1.0f : 0.0f;
		f += d;
	}
	const float since = t - c.start, left = c.duration - since;
	const float final = k * (c.speed + c.delta) / 1000000.0f;
	if (left > 0.0f) {
		const float now = c.speed + c.delta * since / c.duration;
		const float r = k * (now + c.speed + c.delta) * left / 2000000.0f;
		// f is above 0 at this point, so r is too whenever the division runs. The time is taken in
		// proportion to the phase, as if the rest of the change ran at its mean speed, and is at
		// least 1.
		if (f <= r)
			return std::max(f * left / r, 1.0f);
		return final > 0.0f ? left + (f - r) / final : 999999999.0f;
	}
	return final > 0.0f ? std::max(f / final, 1.0f) : 999999999.0f;
}

void BM_AnimChannelGetPhase(benchmark::State& state)
{
	Channels& channels = GetChannels();
	for (auto _ : state) {
		int64_t sum = 0;
		for (int i = 0; i < kChannels; ++i)
			sum += channels.placed[i].entry.m_channel.GetPhase(channels.times[i], kDuration, kFactor);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kChannels);
}

void BM_FloatChannelPhase(benchmark::State& state)
{
	Channels& channels = GetChannels();
	for (auto _ : state) {
		float sum = 0;
		for (int i = 0; i < kChannels; ++i)
			sum += FloatPhase(channels.floats[i], float(channels.times[i]), float(kDuration), float(kFactor));
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kChannels);
}

void BM_AnimChannelGetTimeToPhase(benchmark::State& state)
{
	Channels& channels = GetChannels();
	for (auto _ : state) {
		int64_t sum = 0;
		for (int i = 0; i < kChannels; ++i)
			sum += channels.placed[i].entry.m_channel.GetTimeToPhase((i * 71) % kDuration, channels.times[i], kDuration,
																	 kFactor);
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kChannels);
}

void BM_FloatChannelTimeToPhase(benchmark::State& state)
{
	Channels& channels = GetChannels();
	for (auto _ : state) {
		float sum = 0;
		for (int i = 0; i < kChannels; ++i)
			sum += FloatTimeToPhase(channels.floats[i], float((i * 71) % kDuration), float(channels.times[i]),
									float(kDuration), float(kFactor));
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(state.iterations() * kChannels);
}

BENCHMARK(BM_AnimChannelGetPhase);
BENCHMARK(BM_FloatChannelPhase);
BENCHMARK(BM_AnimChannelGetTimeToPhase);
BENCHMARK(BM_FloatChannelTimeToPhase);

// --- SetAnim ------------------------------------------------------------------------------------

constexpr int kObjects = 10000;

bool EnsurePool()
{
	// The outcome of the first try is kept for the whole process, failure included. An existing
	// pool is accepted at any size; otherwise the size is set before the pool is made.
	static const bool ready = [] {
		if (MOR::ObjectPoolBase())
			return true;
		ObjectPoolMem.m_value = 256 * 1024;
		return MOR::CreateObjectPool() == nullptr;
	}();
	return ready;
}

// Objects with an Anim record and an entity of two looping states (global
// indices 0 and 1), channel 1 playing, so every block exists.
struct AnimatedObjects {
	Entity* entity = nullptr;
	std::vector<GameObject*> objects;
	AnimatedObjects()
	{
		// A failure here or in the loop leaves the list short, which the benchmarks notice by
		// comparing its length with kObjects.
		if (!EnsurePool())
			return;
		entity = new Entity;
		entity->m_states.resize(2);
		entity->m_states[0].m_duration = 2000;
		entity->m_states[1].m_duration = 1000;
		for (Entity::State& s : entity->m_states)
			s.m_looping = 1;
		entity->m_numOwnStates = 2;
		entity->m_stateMapSize = 2;
		entity->m_stateMap = {1, 2};
		for (int i = 0; i < kObjects; ++i) {
			GameObject* object = AllocateObjectRecord(1u << ComponentBit::Anim);
			if (!object)
				return;
			object->m_enumFlags = efAlive;
			object->m_entity = ObjectArena::ToOffset(entity);
			InitComponents(object);
			object->SetAnim(1, 0, 0, 0, 1000, 100, 0);
			objects.push_back(object);
		}
	}
};

void BM_SetAnimKeepPhase(benchmark::State& state)
{
	static AnimatedObjects scene;
	if (scene.objects.size() != size_t(kObjects))
		return state.SkipWithError("no object pool");
	int32_t anim = 0;
	// Both totals are read after the scene is built, so its own memory is not counted.
	const size_t heapBefore = mallinfo2().uordblks;
	const int64_t poolBefore = MOR::ObjectPoolFreeBytes();
	for (auto _ : state) {
		// Flipping between 0 and 1 makes each pass of a run ask for the other state than the pass
		// before it.
		anim ^= 1;
		for (GameObject* object : scene.objects)
			object->SetAnim(1, anim, eKeepPhase, 100, 1000, 100, 0);
	}
	const double calls = double(state.iterations()) * kObjects;
	// The signed difference lets a shrinking heap show as a negative number instead of wrapping.
	// Both counters are net: a block taken and given back inside the loop adds nothing.
	state.counters["heapBytesPerCall"] = double(int64_t(mallinfo2().uordblks) - int64_t(heapBefore)) / calls;
	state.counters["arenaBytesPerCall"] = double(poolBefore - MOR::ObjectPoolFreeBytes()) / calls;
	state.SetItemsProcessed(state.iterations() * kObjects);
}

// The fields SetAnim writes, stored plainly into the same records.
void BM_ChannelFieldStores(benchmark::State& state)
{
	static AnimatedObjects scene;
	if (scene.objects.size() != size_t(kObjects))
		return state.SkipWithError("no object pool");
	int16_t anim = 0;
	for (auto _ : state) {
		anim ^= 1;
		for (GameObject* object : scene.objects) {
			AnimChannel* c = object->GetAnimChannel(1);
			c->m_crossfade = 100;
			c->m_basePhase = c->m_basePhase / 2;
			c->m_speed = 1000;
			c->m_speedDelta = 0;
			c->m_speedDuration = 0;
			c->m_weight = 100;
			c->m_weightDuration = 0;
			c->m_anim = anim;
			object->GetComponentAnim()->m_changeBits |= 1 << 17;
		}
		// Tells the compiler that memory may be read here, so the stores of one pass cannot be
		// dropped because the next pass overwrites them.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK(BM_SetAnimKeepPhase)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelFieldStores)->Unit(benchmark::kMillisecond);

} // namespace

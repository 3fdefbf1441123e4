/*
 * Builds a definition from a script object or a stream body, writes it back to a stream, and tells
 * how long an instance lasts. Both ways of building create each behaviour by class name, fill it,
 * pass it the step rate and hand it to AddBehavior, which files it by phase. Finalize comes last,
 * since durations, offsets and render groups need the complete lists. Where a time is bound to an
 * object parameter, Finalize only sets a flag, and IsEternal and GetDuration work out the answer
 * from the instance's own values.
 */
#include "BT/particles/btParticleSystemDef.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "BT/particles/btParticleBehavior.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "VEX/serial/luaPStr.h"
#include "lua.hpp"

namespace BT {

using Particles::Behavior;
using Particles::DynamicParam;

namespace {

// One pointer serves the whole program, so script objects must be read one at a time. Nested reads
// work because CurrentScope puts the earlier definition back.
ParticleSystemDef* g_currentParticleSystemDef = nullptr;

const MOR::PersistentClassRegistration<ParticleSystemDef> s_particleSystemDefClass;

// Script numbers of a definition: integers rounded down and held to int32.
bool ReadDefInt(lua_State* L, int index, const char* name, int32_t& out)
{
	int64_t value;
	// On a missing field out keeps its value, so the members' initial values act as the defaults.
	if (!Particles::ReadIntField(L, index, name, value))
		return false;
	out = int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
	return true;
}

// A float truncated to int32, saturating; NaN gives 0.
int32_t TruncateDefFloat(float value)
{
	if (std::isnan(value))
		return 0;
	// The clamp works in double because float cannot hold 2147483647; its nearest value,
	// 2147483648, would not fit the cast.
	return int32_t(std::clamp(double(value), -2147483648.0, 2147483647.0));
}

// The value a bindable integer takes for an instance with these object
// parameters.
int32_t EvaluateDefValue(const Particles::DynamicInt& value, std::span<const uint32_t> values)
{
	// An unbound value, or one whose index lies past the supplied words, falls back on m_value, so
	// an empty span gives the plain values.
	if (value.m_index == -1 || value.m_index < 0 || size_t(value.m_index) >= values.size())
		return value.m_value;
	return int32_t(values[size_t(value.m_index)]);
}

bool EndsNever(const Behavior& emitter, std::span<const uint32_t> values)
{
	// A non-zero period is enough whatever the stop time says. Finalize makes the same two tests
	// on unbound values, so the rules must stay alike.
	return EvaluateDefValue(emitter.m_timePeriod, values) != 0 ||
		EvaluateDefValue(emitter.m_timeStop, values) == ParticleSystemDef::kInfinite;
}

} // namespace

ParticleSystemDef::~ParticleSystemDef()
{
	// The phase lists hold these same pointers and own nothing, so nothing is deleted through
	// them.
	for (Behavior* behavior : m_behaviors)
		delete behavior;
	for (DynamicParam* param : m_dynamicParams)
		delete param;
}

ParticleSystemDef* ParticleSystemDef::GetCurrent()
{
	return g_currentParticleSystemDef;
}

ParticleSystemDef::CurrentScope::CurrentScope(ParticleSystemDef* def) : m_previous(g_currentParticleSystemDef)
{
	g_currentParticleSystemDef = def;
}

ParticleSystemDef::CurrentScope::~CurrentScope()
{
	g_currentParticleSystemDef = m_previous;
}

// --- Reading from a script object -----------------------------------------------------

void ParticleSystemDef::ReadProperties(lua_State* L, int index)
{
	index = lua_absindex(L, index);
	const int top = lua_gettop(L);
	CurrentScope current(this);

	const int idType = lua_getfield(L, index, "id");
	size_t length = 0;
	// The returned text belongs to a Lua value on the stack, so m_id is built before the stack is
	// reset.
	const char* id = idType == LUA_TNUMBER || idType == LUA_TSTRING ? lua_tolstring(L, -1, &length)
																	 : VEX::LuaToStringOrPStr(L, -1, &length);
	if (id)
		m_id = MOR::StrID(id, int64_t(length));
	lua_settop(L, top);

	if (ReadDefInt(L, index, "simul_fps", m_simulFps))
		m_simulFps = std::max(m_simulFps, 1); // the step length divides by it
	float speedUp = 1000.0f;
	if (lua_getfield(L, index, "speed_up") == LUA_TNUMBER)
		speedUp = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
	ReadDefInt(L, index, "presim_time", m_presimTime);
	ReadDefInt(L, index, "max_initial_catchup_time", m_maxInitialCatchupTime);
	ReadDefInt(L, index, "rand_start_time", m_randStartTime);
	if (lua_getfield(L, index, "distance_bias") == LUA_TNUMBER)
		m_distanceBias = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
	// The member is scaled in place, from thousandths to metres, which relies on a fresh
	// definition: a bias of 500 becomes 0.5 once.
	m_distanceBias *= 0.001f;

	static constexpr struct {
		const char* name;
		uint32_t flag;
	} kSwitches[] = {
		{"game_time_animated", kGameTime},       {"particles_scale_with_object", kScale},
		{"vanish", kVanishing},                  {"ignore_game_object_age", kIgnoreGameObjectAge},
		{"post_lighting", kPostLighting},        {"stable_cam_distance", kStableCamDistance},
	};
	// A false or missing switch does not clear its flag, so the flags are expected to start from
	// 0.
	for (const auto& s : kSwitches)
		if (Particles::ReadBoolField(L, index, s.name))
			m_flags |= s.flag;

	m_speedUp = TruncateDefFloat(speedUp);
	// The step length uses speed_up before truncation: 1000 at 20 steps a second gives 0.05
	// seconds of motion per step, and 2000 gives 0.1.
	m_stepSeconds = speedUp / 1000.0f / float(m_simulFps);

	if (lua_istable(L, index)) {
		const lua_Integer count = lua_Integer(lua_rawlen(L, index));
		for (lua_Integer i = 1; i <= count; ++i) {
			// Resetting at the head of the loop also clears what a pass left on the stack when it
			// ended in continue.
			lua_settop(L, top);
			if (lua_rawgeti(L, index, i) != LUA_TTABLE)
				continue;
			const int table = lua_gettop(L);
			const int classType = lua_getfield(L, table, "class");
			if (classType != LUA_TSTRING && classType != LUA_TNUMBER)
				continue;
			std::unique_ptr<Behavior> behavior(Particles::CreateBehavior(lua_tostring(L, -1)));
			if (!behavior)
				continue;
			// The properties must be read before AddBehavior, which files the behaviour by its
			// bins, flags and render settings. The unique_ptr owns it until release hands it over.
			behavior->ReadProperties(L, index, table);
			behavior->SetSimulationFps(m_simulFps);
			behavior->SetTimeStep(m_stepSeconds);
			AddBehavior(behavior.release());
		}
		lua_settop(L, top);
	}
	Finalize();
}

// --- Lists, masks, layout ------------------------------------------------------------------

void ParticleSystemDef::AddBehavior(Behavior* b)
{
	const Particles::EmitterRenderSettings* settings = b->GetRenderSettings();
	// The behaviour may be gone when this call returns, so callers must not use their pointer
	// again. Past this check an emitter has settings, which the code below relies on.
	if ((b->m_flags & Particles::kEmitter) && !settings) {
		delete b;
		return;
	}
	// The index is the behaviour's place in m_behaviors, so it is taken before the push, and the
	// selector mask is built from it.
	b->m_index = int64_t(m_behaviors.size());
	b->m_selectorMask = Particles::MakeSelectorMask(b->m_bins, b->m_index);
	m_behaviors.push_back(b);
	if (b->m_flags & Particles::kEmitter) {
		m_emitters.push_back(b);
		// One emitter that both blends and asks for sorting is enough to mark the whole system.
		const bool blended =
			settings->m_shader == Particles::kShaderBlend || settings->m_shader == Particles::kShaderPremultiplied;
		if (blended && (settings->m_renderFlags & Particles::kRenderSort))
			m_flags |= kSort;
	}
	if (b->m_flags & Particles::kBirth)
		m_birthBehaviors.push_back(b);
	// A kFpsUpdate behaviour goes into this list and the last-step list, while one with only
	// kUpdate goes into the latter alone.
	if (b->m_flags & Particles::kFpsUpdate)
		m_everyStepBehaviors.push_back(b);
	if (b->m_flags & (Particles::kUpdate | Particles::kFpsUpdate))
		m_lastStepBehaviors.push_back(b);
	if (b->m_flags & Particles::kAlwaysUpdate)
		m_perUpdateBehaviors.push_back(b);
	if (b->m_flags & Particles::kStepHook) {
		m_stepHookBehaviors.push_back(b);
		m_stepHookBins |= b->m_bins;
	}
}

void ParticleSystemDef::Finalize()
{
	// One behaviour that uses dynamic parameters is enough to reserve the parameter block below,
	// so this loop must come before the layout.
	for (Behavior* b : m_behaviors) {
		b->Prepare(this);
		if (!(m_flags & kDynamicParams) && b->UsesDynamicParams())
			m_flags |= kDynamicParams;
	}
	for (const Behavior* e : m_emitters) {
		const Particles::DynamicInt &start = e->m_timeStart, &stop = e->m_timeStop, &period = e->m_timePeriod;
		// An unbound period or stop time settles for all instances that this emitter goes on
		// forever. Its period and start then count towards the duration: period 500, start 200,
		// stop 0 and a longest lifetime of 300 give 500.
		if ((!period.IsBound() && period.m_value != 0) || (!stop.IsBound() && stop.m_value == kInfinite)) {
			m_flags |= kEternal;
			// A bound time is not known yet, so the flag tells GetDuration to take it in for each
			// instance.
			if (period.IsBound())
				m_flags |= kDurationByParams;
			else
				m_duration = std::max(m_duration, period.m_value);
			if (start.IsBound())
				m_flags |= kDurationByParams;
			else
				m_duration = std::max(m_duration, start.m_value);
		}
		if (period.IsBound() || stop.IsBound())
			m_flags |= kEternalByParams;
		m_duration = std::max(m_duration, e->GetMaxLifetime());
		// An unbound stop of kInfinite has no effect here, as it is negative and m_duration starts
		// from 0.
		if (stop.IsBound())
			m_flags |= kDurationByParams;
		else
			m_duration = std::max(m_duration, stop.m_value);
	}
	// One emitter that surely never ends decides the answer, so no instance needs its parameters
	// checked.
	if (m_flags & kEternal)
		m_flags &= ~kEternalByParams;

	// Instance data is one block: the object parameters if used, then each behaviour's state in
	// list order. States of 16 and 8 bytes get offsets 60 and 76 and a total of 84; without
	// parameters they get 0 and 16 and a total of 24.
	int32_t size = (m_flags & kDynamicParams) ? kObjectParamsSize : 0;
	for (Behavior* b : m_behaviors) {
		b->m_stateOffset = size;
		size += b->GetInstanceStateSize();
	}
	m_instanceDataSize = size;
	AssignRenderOps();
}

void ParticleSystemDef::AssignRenderOps()
{
	// Each emitter not yet grouped opens a group, and later ones join if they can share with that
	// first member. If only the first and third of three can share, the groups are 0, 1, 0 and the
	// count is 2. The count is not reset here, so a second run would number on from the first.
	std::vector<bool> grouped(m_emitters.size(), false);
	for (size_t i = 0; i < m_emitters.size(); ++i) {
		if (grouped[i] || !m_emitters[i]->CanGroup())
			continue;
		m_emitters[i]->m_renderGroup = m_renderOpCount;
		for (size_t j = i + 1; j < m_emitters.size(); ++j)
			if (!grouped[j] && Particles::PlainEmitter::CanShareRenderOp(*m_emitters[i], *m_emitters[j])) {
				grouped[j] = true;
				m_emitters[j]->m_renderGroup = m_renderOpCount;
			}
		++m_renderOpCount;
	}
}

// --- Answers for object parameters -----------------------------------------------------------

bool ParticleSystemDef::IsEternal(std::span<const uint32_t> values) const
{
	// The flags answer first, and the parameter words are looked at only when a period or stop
	// time is bound.
	if (m_flags & kEternal)
		return true;
	if (!(m_flags & kEternalByParams))
		return false;
	return std::any_of(m_emitters.begin(), m_emitters.end(), [&](const Behavior* e) { return EndsNever(*e, values); });
}

int32_t ParticleSystemDef::GetDuration(std::span<const uint32_t> values) const
{
	if (!(m_flags & kDurationByParams))
		return m_duration;
	// m_duration already covers the unbound times, so the loop can only raise it: 400 with a bound
	// stop of 900 gives 900, while a stop that evaluates to kInfinite changes nothing.
	int32_t r = m_duration;
	for (const Behavior* e : m_emitters) {
		if (EndsNever(*e, values))
			r = std::max({r, EvaluateDefValue(e->m_timePeriod, values), EvaluateDefValue(e->m_timeStart, values)});
		r = std::max(r, EvaluateDefValue(e->m_timeStop, values));
	}
	return r;
}

int ParticleSystemDef::ListDynamicParams(lua_State* L) const
{
	if (m_dynamicParams.empty())
		return 0;
	lua_createtable(L, 0, int(m_dynamicParams.size()));
	for (size_t i = 0; i < m_dynamicParams.size(); ++i) {
		const DynamicParam* p = m_dynamicParams[i];
		// Empty slots are left out but still counted: if the first slot is null, the second
		// parameter is listed with index 2.
		if (!p)
			continue;
		lua_createtable(L, 0, 3);
		lua_pushinteger(L, lua_Integer(i + 1));
		lua_setfield(L, -2, "index");
		lua_pushstring(L, p->GetTypeName());
		lua_setfield(L, -2, "type");
		// PushValue has to leave exactly one value, because the next call expects the entry's
		// table right below it.
		p->PushValue(L);
		lua_setfield(L, -2, "default_value");
		lua_setfield(L, -2, p->m_name.Text());
	}
	return 1;
}

// --- Stream body ---------------------------------------------------------------------------
//
//   StrID id, i32 simul_fps, f32 step seconds, i32 speed_up, i32 presim_time,
//   i32 max_initial_catchup_time, i32 rand_start_time, f32 distance bias (metres),
//   u8 gametime, u8 scale, u8 vanish, i32 behaviour count n,
//   u8 ignore_game_object_age, u8 post_lighting, u8 stable_cam_distance,
//   n x (u32 length + class name, the behaviour's own body),
//   i32 parameter slot count m,
//   m x (u32 length + type name; when not empty: StrID name, then by the
//        type's first letter b u8, c u32, n i32, p 3 x i32)
// Flags, lists and layout are not stored: Finalize derives them again.

namespace {

uint8_t DefSwitchByte(uint32_t flags, uint32_t flag)
{
	return (flags & flag) ? 1 : 0;
}

const char* WriteDefParam(MOR::PersistWriteStream& stream, const DynamicParam* param)
{
	// An empty type name holds the slot's place, so the parameters after it keep their index when
	// read back.
	if (!param)
		return stream.WriteString("");
	stream.WriteString(param->GetTypeName());
	stream.WriteStrID(param->m_name);
	// The first letter of the type name picks the cast. ReadDefParam switches on the same letters,
	// so a new type needs a case in both.
	switch (*param->GetTypeName()) {
	case 'b':
		return stream.Write(static_cast<const Particles::DynamicParamBool*>(param)->m_value);
	case 'c':
		return stream.Write(static_cast<const Particles::DynamicParamColor*>(param)->m_value);
	case 'n':
		return stream.Write(static_cast<const Particles::DynamicParamNumber*>(param)->m_value);
	default:
		return stream.Write(static_cast<const Particles::DynamicParamPoint*>(param)->m_value);
	}
}

// The parameter of a non-empty slot; param stays null for a type no kind has.
const char* ReadDefParam(MOR::PersistReadStream& stream, const std::string& type, DynamicParam*& param)
{
	param = nullptr;
	MOR::StrID name;
	if (const char* error = stream.ReadStrID(name))
		return error;
	// type must not be empty, which the caller ensures by skipping empty names. The unique_ptr
	// frees the parameter if reading its value fails.
	std::unique_ptr<DynamicParam> made(Particles::CreateDynamicParam(type[0]));
	const char* error = nullptr;
	switch (type[0]) {
	case 'b': {
		auto* p = static_cast<Particles::DynamicParamBool*>(made.get());
		error = stream.Read(p->m_value);
		p->m_value = p->m_value != 0;
		break;
	}
	case 'c':
		error = stream.Read(static_cast<Particles::DynamicParamColor*>(made.get())->m_value);
		break;
	case 'n':
		error = stream.Read(static_cast<Particles::DynamicParamNumber*>(made.get())->m_value);
		break;
	case 'p':
		error = stream.Read(static_cast<Particles::DynamicParamPoint*>(made.get())->m_value);
		break;
	default:
		return nullptr;
	}
	// param is set only once the value has been read, so after an error the caller has nothing to
	// free.
	if (!error) {
		made->m_name = name;
		param = made.release();
	}
	return error;
}

} // namespace

const char* ParticleSystemDef::Persist(MOR::PersistWriteStream& stream)
{
	// Stream errors stay pending, so a run of writes is checked at its end.
	stream.WriteStrID(m_id);
	stream.Write(m_simulFps);
	stream.Write(m_stepSeconds);
	stream.Write(m_speedUp);
	stream.Write(m_presimTime);
	stream.Write(m_maxInitialCatchupTime);
	stream.Write(m_randStartTime);
	stream.Write(m_distanceBias);
	stream.Write(DefSwitchByte(m_flags, kGameTime));
	stream.Write(DefSwitchByte(m_flags, kScale));
	stream.Write(DefSwitchByte(m_flags, kVanishing));
	// The behaviour count sits between the switch bytes, and the reader takes the fields in
	// exactly this order.
	stream.Write(int32_t(m_behaviors.size()));
	stream.Write(DefSwitchByte(m_flags, kIgnoreGameObjectAge));
	stream.Write(DefSwitchByte(m_flags, kPostLighting));
	if (const char* error = stream.Write(DefSwitchByte(m_flags, kStableCamDistance)))
		return error;
	for (const Behavior* b : m_behaviors) {
		if (const char* error = stream.WriteString(b->GetClassName()))
			return error;
		if (const char* error = b->Save(stream))
			return error;
	}
	if (const char* error = stream.Write(int32_t(m_dynamicParams.size())))
		return error;
	for (const DynamicParam* param : m_dynamicParams)
		if (const char* error = WriteDefParam(stream, param))
			return error;
	return nullptr;
}

const char* ParticleSystemDef::Persist(MOR::PersistReadStream& stream)
{
	uint8_t gameTime = 0, scale = 0, vanish = 0, ignoreAge = 0, postLighting = 0, stableDistance = 0;
	int32_t behaviorCount = 0;
	stream.ReadStrID(m_id);
	stream.Read(m_simulFps);
	stream.Read(m_stepSeconds);
	stream.Read(m_speedUp);
	stream.Read(m_presimTime);
	stream.Read(m_maxInitialCatchupTime);
	stream.Read(m_randStartTime);
	stream.Read(m_distanceBias);
	stream.Read(gameTime);
	stream.Read(scale);
	stream.Read(vanish);
	stream.Read(behaviorCount);
	stream.Read(ignoreAge);
	stream.Read(postLighting);
	if (const char* error = stream.Read(stableDistance))
		return error;
	// A stored rate of 0 or less is raised to 1 before the behaviours are given it.
	m_simulFps = std::max(m_simulFps, 1);
	const uint8_t switches[] = {gameTime, scale, vanish, ignoreAge, postLighting, stableDistance};
	const uint32_t switchFlags[] = {kGameTime, kScale, kVanishing, kIgnoreGameObjectAge, kPostLighting, kStableCamDistance};
	for (size_t i = 0; i < std::size(switches); ++i)
		if (switches[i])
			m_flags |= switchFlags[i];

	// Each behaviour takes at least its name's length.
	if (behaviorCount < 0)
		return stream.FailFormat();
	if (const char* error = stream.CheckCount(uint64_t(behaviorCount), 4))
		return error;
	std::string text;
	for (int32_t i = 0; i < behaviorCount; ++i) {
		if (const char* error = stream.ReadString(text))
			return error;
		std::unique_ptr<Behavior> behavior(Particles::CreateBehavior(text.c_str()));
		if (!behavior)
			return kUnknownParticleBehaviorClass;
		// On an error the behaviours already added stay with the definition, whose destructor
		// frees them, and Finalize is not reached.
		if (const char* error = behavior->Load(stream))
			return error;
		behavior->SetSimulationFps(m_simulFps);
		behavior->SetTimeStep(m_stepSeconds);
		AddBehavior(behavior.release());
	}

	int32_t slotCount = 0;
	if (const char* error = stream.Read(slotCount))
		return error;
	if (slotCount < 0)
		return stream.FailFormat();
	// Even an empty slot takes the four bytes of its name's length, so a count too large for the
	// stream is refused before the loop.
	if (const char* error = stream.CheckCount(uint64_t(slotCount), 4))
		return error;
	for (int32_t k = 1; k <= slotCount; ++k) {
		if (const char* error = stream.ReadString(text))
			return error;
		if (text.empty())
			continue;
		DynamicParam* param = nullptr;
		if (const char* error = ReadDefParam(stream, text, param))
			return error;
		if (!param)
			continue;
		// The table grows only for a filled slot, so empty ones at the end vanish: three slots
		// with only the first filled give a size of 1. Slots skipped in between are null.
		if (m_dynamicParams.size() < size_t(k))
			m_dynamicParams.resize(size_t(k), nullptr);
		delete m_dynamicParams[size_t(k - 1)];
		m_dynamicParams[size_t(k - 1)] = param;
	}
	Finalize();
	return nullptr;
}

} // namespace BT

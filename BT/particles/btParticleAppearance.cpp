/*
 * Writes the look of particles into their own fields: dissolve value, opacity, emissive byte,
 * turning speed and atlas frame. A behaviour is filled from its Lua table by ReadProperties or
 * from a stream by Load; its birth and update methods then change the particles whose selectors
 * pass m_selectorMask. Curve bands and dissolve picks draw on bits of the particle's m_random, so
 * a particle keeps its place in a band without further storage. The two frame behaviours need
 * Prepare first, because they find the atlas size through the definition's behaviour list.
 */
#include "BT/particles/btParticleAppearance.h"

#include <algorithm>
#include <string_view>

#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticlePlacement.h"
#include "BT/particles/btParticleSystemDef.h"
#include "MOR/core/appConfig.h"
#include "MOR/streams/crPersist.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

// The constructor of the one static object registers the creators during static initialization.
// Each text equals what GetClassName of that class returns, so the two must be changed together.
struct AppearanceRegistration {
	AppearanceRegistration()
	{
		RegisterBehaviorClass("ParticleBehaviorDissolve", CreateBehavior<Dissolve>);
		RegisterBehaviorClass("ParticleBehaviorFadeInOut", CreateBehavior<FadeInOut>);
		RegisterBehaviorClass("ParticleBehaviorEmissive", CreateBehavior<EmissiveBehavior>);
		RegisterBehaviorClass("ParticleBehaviorRotate", CreateBehavior<Rotate>);
		RegisterBehaviorClass("ParticleBehaviorPickFrame", CreateBehavior<TexturePickFrame>);
		RegisterBehaviorClass("ParticleBehaviorAnimate", CreateBehavior<TextureAnimate>);
	}
} s_appearanceRegistration;

// Lifetimes from this value up count as endless; Dissolve does not interpolate over them.
inline constexpr int32_t kAppearanceEndless = 1000000000;

// The particle's lifetime fraction; a lifetime of 0 is the end of life.
float AppearanceLifeFraction(const Particle& p)
{
	// Without the test an age and lifetime of 0 would give 0 / 0, a NaN that would pass into the
	// curve evaluation.
	return p.m_lifetime != 0 ? float(p.m_age) / float(p.m_lifetime) : 1.0f;
}

// The atlas of the particle's emitter, at least one frame each way.
void AppearanceFrames(const std::vector<Behavior*>* all, const Particle& p, int64_t& fx, int64_t& fy)
{
	// Set before the early return, so a missing list or an emitter index out of range yields a 1 x
	// 1 atlas. Callers divide by fx, fy and their product, which therefore must never be 0.
	fx = fy = 1;
	if (!all || p.m_emitter < 0 || size_t(p.m_emitter) >= all->size())
		return;
	if (const EmitterRenderSettings* settings = (*all)[size_t(p.m_emitter)]->GetRenderSettings()) {
		fx = std::max(settings->m_framesX, 1);
		fy = std::max(settings->m_framesY, 1);
	}
}

void SetAppearanceFrame(Particle& p, int64_t column, int64_t row)
{
	// Column and row are zero-based here, and each is kept in a signed byte.
	p.m_frameX = int8_t(column);
	p.m_frameY = int8_t(row);
}

// Frame k of the ping-pong sequence over n frames.
int64_t PingPongFrame(int64_t counter, int64_t n)
{
	// One period is 2 n steps and shows both end frames twice: for n = 4 the frames run 0 1 2 3 3
	// 2 1 0. Counter 5 gives k = 5, which folds to 8 - 5 - 1 = 2. The counter must not be negative
	// and n must be at least 1.
	int64_t k = counter % (2 * n);
	if (k >= n)
		k = 2 * n - k - 1;
	return k;
}

int32_t ReadFrameMode(lua_State* L, int tableIndex)
{
	// A missing field, a value that is not a text and an unknown text all end up as random.
	int32_t mode = kFrameRandom;
	if (lua_getfield(L, tableIndex, "anim_type") == LUA_TSTRING) {
		const std::string_view text(lua_tostring(L, -1), lua_rawlen(L, -1));
		if (text == "Cycle")
			mode = kFrameCycle;
		else if (text == "Cycle Once")
			mode = kFrameCycleOnce;
		else if (text == "Ping-Pong")
			mode = kFramePingPong;
		else if (text == "Fixed Frame")
			mode = kFrameFixed;
	}
	lua_pop(L, 1);
	return mode;
}

} // namespace

// --- Dissolve ------------------------------------------------------------------------------

void Dissolve::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	// Relative indices would point at other values as soon as a field is pushed, so both are made
	// absolute before anything is read.
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	const char* names[4] = {"start_alpha_test_min", "start_alpha_test_max", "mid_alpha_test", "end_alpha_test"};
	int64_t value;
	for (int i = 0; i < 4; ++i) {
		// Literals are percent; a bound word is taken as it is.
		m_values[i].m_index = BindDynamicParam(L, defIndex, tableIndex, names[i]);
		// Index -1 marks a literal. The scaling rounds down: 50 percent becomes 12750 / 100 = 127,
		// and 100 percent becomes 255.
		if (m_values[i].m_index == -1 && ReadIntField(L, tableIndex, names[i], value))
			m_values[i].m_value = int32_t(uint32_t(value) * 255u / 100u);
	}
	// The script gives thousandths of the lifetime: 250 is a middle at 0.25.
	if (ReadIntField(L, tableIndex, "middle_pos", value))
		m_middle = float(value) / 1000.0f;
	// An unknown or absent type stays 0, which still takes a start value at birth but is never
	// interpolated.
	m_type = 0;
	if (lua_getfield(L, tableIndex, "type") == LUA_TSTRING) {
		const std::string_view text(lua_tostring(L, -1), lua_rawlen(L, -1));
		constexpr const char* kDissolveTypes[] = {"Interpolate to end", "Interpolate through mid", "One of four",
												  "InterpolateByCurve"};
		// The stored number is the list position plus 2, so the order of the texts is part of the
		// format that Save writes.
		for (uint8_t i = 0; i < 4; ++i)
			if (text == kDissolveTypes[i])
				m_type = uint8_t(i + 2);
	}
	lua_pop(L, 1);
}

const char* Dissolve::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// Load reads the four values, the middle and the type in this same order; a change here needs
	// the same change there.
	for (const DynamicInt& value : m_values)
		if (const char* error = SaveDynamic(stream, value))
			return error;
	if (const char* error = stream.Write(m_middle))
		return error;
	return stream.Write(m_type);
}

const char* Dissolve::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	for (DynamicInt& value : m_values)
		if (const char* error = LoadDynamic(stream, value))
			return error;
	if (const char* error = stream.Read(m_middle))
		return error;
	return stream.Read(m_type);
}

bool Dissolve::UsesDynamicParams() const
{
	return std::any_of(std::begin(m_values), std::end(m_values), [](const DynamicInt& v) { return v.IsBound(); });
}

void Dissolve::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
								 const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	int64_t values[4];
	// The values are fetched once per call, as a bound one depends on the instance and not on the
	// particle.
	for (int i = 0; i < 4; ++i)
		values[i] = m_values[i].GetValue(instance);
	const bool overdraw = ParticlesShowOverdraw.m_value != 0;
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		int64_t v;
		// Type 4 uses bits 6 and 7 of m_random to choose among all four values. Other types spread
		// the start between min and max by the low 16 bits: with 50 and 150, a mixed value of
		// 13107 gives 50 + 13107 * 100 / 65535 = 70.
		if (m_type == 4)
			v = values[(p.m_random >> 6) & 3];
		else
			v = values[0] + int64_t((p.m_random & 0xFFFF) ^ 0x9067) * (values[1] - values[0]) / 65535;
		// Slot 1 keeps the start value for later updates, slot 0 is the current one. The overdraw
		// view leaves slot 0 alone, yet slot 1 is still stored so that interpolation has its start
		// once the view is switched off.
		p.m_dissolve[1] = uint8_t(v);
		if (!overdraw)
			p.m_dissolve[0] = uint8_t(v);
	}
}

void Dissolve::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
							   int32_t, const Matrix4&, const Matrix4&)
{
	// Types 2 and 3 are the ones that change after birth; the rest keep what InitBornParticles
	// stored.
	if (ParticlesShowOverdraw.m_value != 0 || (m_type != 2 && m_type != 3))
		return;
	const int64_t mid = m_values[2].GetValue(instance);
	const int64_t end = m_values[3].GetValue(instance);
	const float scaled = m_middle * 65536.0f;
	// The middle as a fraction of 65536, held within 1 to 65535 so that neither f nor 65536 - f is
	// 0 in the divisions below.
	const int64_t f = scaled >= 65535.0f ? 65535 : scaled >= 1.0f ? int64_t(scaled) : 1;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		// Without a lifetime the start value stays.
		if (p.m_lifetime >= kAppearanceEndless || p.m_lifetime <= 0)
			continue;
		// Interpolation begins at the stored start and not at the current value, so rounding does
		// not build up from update to update.
		const int64_t start = p.m_dissolve[1];
		const int64_t age = p.m_age;
		int64_t v;
		if (m_type == 2)
			v = start + (end - start) * age / p.m_lifetime;
		else {
			// Two straight pieces that meet at f. With start 0, mid 100 and the middle at 0.5, f
			// is 32768; a quarter through the life h is 16384, and v = 100 * 16384 / 32768 = 50.
			const int64_t h = age * 65536 / p.m_lifetime;
			v = h < f ? start + (mid - start) * h / f : mid + (end - mid) * (h - f) / (65536 - f);
		}
		p.m_dissolve[0] = uint8_t(v);
	}
}

// --- Curve behaviours -------------------------------------------------------------------------

const char* CurveBehavior::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// The base fields come first and the curve follows, as Load expects. Subclasses add no fields,
	// so they need no overrides of their own.
	return stream.Write(m_curve);
}

const char* CurveBehavior::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return stream.Read(m_curve);
}

void FadeInOut::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadCurveProperty(m_curve, L, tableIndex, "fade_curve");
}

void FadeInOut::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
								const Matrix4&, const Matrix4&)
{
	const bool overdraw = ParticlesShowOverdraw.m_value != 0;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		// The overdraw view shows each selected particle at full opacity. The curve takes over
		// again at the next update after the view is switched off.
		if (overdraw) {
			p.m_color[3] = FloatToHalf16(1.0f);
			continue;
		}
		// A number from 0 to 1 that places the particle inside the curve's band. Dissolve uses the
		// same low 16 bits with another XOR constant, so the two placements are not equal.
		const float r = float((p.m_random & 0xFFFF) ^ 0xFBDE) / 65535.0f;
		p.m_color[3] = FloatToHalf16(VEX::EvalCurveRange(m_curve, AppearanceLifeFraction(p), r));
	}
}

void EmissiveBehavior::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadCurveProperty(m_curve, L, tableIndex, "emissive_curve");
}

namespace {

void SetEmissive(const float (&curve)[4][3], Particle& p)
{
	// Bits 11 to 26 place the particle in the band. Birth and update share this function, so both
	// arrive at the same value for the same age.
	const float r = float((p.m_random >> 11) & 0xFFFF) / 65535.0f;
	// Adding 0.5 before the truncation rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128.
	p.m_emissive = uint8_t(TruncToInt32(VEX::EvalCurveRange(curve, AppearanceLifeFraction(p), r) * 255.0f + 0.5f));
}

void SetRotation(const float (&curve)[4][3], Particle& p)
{
	// Bits 5 to 20, overlapping but not equal to the slice for the emissive byte.
	const float r = float((p.m_random >> 5) & 0xFFFF) / 65535.0f;
	p.m_angularVelocity = FloatToHalf16(VEX::EvalCurveRange(curve, AppearanceLifeFraction(p), r));
}

} // namespace

void EmissiveBehavior::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors,
										 const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&,
										 const Matrix4&)
{
	// born holds indices into particles and selectors, so both arrays are addressed through
	// born[i] and not through i.
	for (int32_t i = 0; i < bornCount; ++i)
		if (IsSelected(m_selectorMask, selectors[born[i]]))
			SetEmissive(m_curve, particles[born[i]]);
}

void EmissiveBehavior::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
									   int32_t, const Matrix4&, const Matrix4&)
{
	for (int32_t i = 0; i < count; ++i)
		if (IsSelected(m_selectorMask, selectors[i]))
			SetEmissive(m_curve, particles[i]);
}

void Rotate::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	// Anything but a table leaves m_curve as it was. The conversion is done on the integer points,
	// before they are normalized to floats.
	if (lua_getfield(L, tableIndex, "rpm_curve") == LUA_TTABLE) {
		VEX::CurvePointsStatic<4> curve;
		VEX::LuaReadValue(L, lua_gettop(L), curve);
		// Tenths of a revolution per minute to tenths of a degree per second:
		// 6 v, rounded away from zero as (360 v +- 30) / 60.
		const auto toDegrees = [](int32_t v) {
			const int64_t w = int64_t(v) * 360;
			return int32_t((v >= 0 ? w + 30 : w - 30) / 60);
		};
		for (MOR::Point& p : curve.m_points) {
			// z is converted when it is valid, so that the mark of an unset z is not scaled into
			// an ordinary number.
			p.y = toDegrees(p.y);
			if (p.IsValidZ())
				p.z = toDegrees(p.z);
		}
		// The range up to 10 takes the tenths out: 1 revolution per minute is written as 10,
		// becomes 60 above and is kept as 6 degrees per second.
		curve.GetNormalized(m_curve, 0.0f, 10.0f);
	}
	lua_pop(L, 1);
}

void Rotate::InitBornParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, const uint16_t* born,
							   int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	for (int32_t i = 0; i < bornCount; ++i)
		if (IsSelected(m_selectorMask, selectors[born[i]]))
			SetRotation(m_curve, particles[born[i]]);
}

void Rotate::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count, int32_t,
							 const Matrix4&, const Matrix4&)
{
	for (int32_t i = 0; i < count; ++i)
		if (IsSelected(m_selectorMask, selectors[i]))
			SetRotation(m_curve, particles[i]);
}

// --- TexturePickFrame -----------------------------------------------------------------------

void TexturePickFrame::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	m_mode = ReadFrameMode(L, tableIndex);
	// Binding and literal matter to the fixed mode alone; other modes keep the index at its
	// initial -1.
	if (m_mode != kFrameFixed)
		return;
	// A binding takes two words: the last parameter cannot start one.
	m_fixedIndex = BindDynamicParam(L, defIndex, tableIndex, "fixed_frame");
	if (m_fixedIndex + 1 > kLastDynamicParam)
		m_fixedIndex = -1;
	// A bound frame wins over a literal, which is then not read at all.
	if (m_fixedIndex != -1)
		return;
	lua_getfield(L, tableIndex, "fixed_frame");
	if (const MOR::Point* p = VEX::LuaToPoint(L, -1)) {
		m_fixed[0] = p->x;
		m_fixed[1] = p->y;
		m_fixed[2] = p->z;
	}
	lua_pop(L, 1);
}

void TexturePickFrame::Prepare(ParticleSystemDef* def)
{
	// Points at the definition's own vector, so the definition has to outlive the use of this
	// behaviour. With null, AppearanceFrames falls back to a single frame.
	m_allBehaviors = def ? &def->m_behaviors : nullptr;
}

const char* TexturePickFrame::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	if (const char* error = stream.Write(m_mode))
		return error;
	// The stream's length depends on the mode: the index follows for a fixed frame, and the
	// literal follows when that index is -1. Load has to take the same branches, or what comes
	// after is read from the wrong place.
	if (m_mode != kFrameFixed)
		return nullptr;
	if (const char* error = stream.Write(m_fixedIndex))
		return error;
	return m_fixedIndex == -1 ? stream.Write(m_fixed) : nullptr;
}

const char* TexturePickFrame::Load(MOR::PersistReadStream& stream)
{
	// Modes other than fixed store no index, so a binding from before the load would otherwise
	// survive and UsesDynamicParams would still report it.
	m_fixedIndex = -1;
	if (const char* error = Behavior::Load(stream))
		return error;
	if (const char* error = stream.Read(m_mode))
		return error;
	if (m_mode != kFrameFixed)
		return nullptr;
	if (const char* error = stream.Read(m_fixedIndex))
		return error;
	if (m_fixedIndex == -1)
		return stream.Read(m_fixed);
	// A bound frame reads two of the words an object carries.
	if (m_fixedIndex < 0 || m_fixedIndex > kCustomWords - 2) {
		// The rejected index is dropped, so the object is not left pointing outside the words even
		// though the load fails.
		m_fixedIndex = -1;
		return MOR::kInvalidFormat;
	}
	return nullptr;
}

void TexturePickFrame::InitInstance(ParRenderObj& instance)
{
	// Each render object starts its own sequence at frame 0.
	InstanceState<int32_t>(instance, m_stateOffset) = 0;
}

void TexturePickFrame::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										 const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&,
										 const Matrix4&)
{
	// Cycle Once has no meaning for a single pick at birth, so the particles keep the frame they
	// have.
	if (m_mode == kFrameCycleOnce)
		return;
	int32_t& counter = InstanceState<int32_t>(instance, m_stateOffset);
	int64_t fixed[2] = {m_fixed[0], m_fixed[1]};
	// An unbound frame, or an instance without words, uses the literal numbers.
	if (const int32_t* words = m_fixedIndex != -1 ? CustomWords(instance) : nullptr) {
		fixed[0] = words[m_fixedIndex];
		fixed[1] = words[m_fixedIndex + 1];
	}
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		int64_t fx, fy;
		// Looked up per particle, since particles of one call can name different emitters with
		// different atlases. The counter is nevertheless shared by all of them.
		AppearanceFrames(m_allBehaviors, p, fx, fy);
		const int64_t n = fx * fy;
		const int64_t count = int64_t(uint32_t(counter));
		switch (m_mode) {
		case kFrameCycle:
			// Runs along a row, then down: in a 4 x 2 atlas count 5 is column 1, row 1, and count
			// 8 is back at column 0, row 0. The counter moves for selected particles alone, so
			// skipped ones leave no gap.
			SetAppearanceFrame(p, count % fx, (count / fx) % fy);
			++counter;
			break;
		case kFramePingPong: {
			const int64_t k = PingPongFrame(count, n);
			SetAppearanceFrame(p, k % fx, k / fx);
			++counter;
			break;
		}
		case kFrameFixed:
			// Turns the 1-based numbers into zero-based ones and holds them inside the atlas:
			// column 6, row 2 of a 4 x 4 atlas gives column 3, row 1, and 0 gives the first frame.
			SetAppearanceFrame(p, std::clamp<int64_t>(fixed[0] - 1, 0, fx - 1),
							   std::clamp<int64_t>(fixed[1] - 1, 0, fy - 1));
			break;
		default: {
			// Draws a fresh random number instead of using m_random, so the frame is not tied to
			// the particle's places in its curve bands.
			const int64_t k = int64_t(NextRandom() % uint64_t(n));
			SetAppearanceFrame(p, k % fx, k / fx);
			break;
		}
		}
	}
}

// --- TextureAnimate ---------------------------------------------------------------------------

void TextureAnimate::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	m_mode = ReadFrameMode(L, tableIndex);
	int64_t fps;
	// Without the field m_fps keeps its value, initially 0, and UpdateParticles then does nothing.
	if (ReadIntField(L, tableIndex, "fps", fps))
		m_fps = int32_t(fps);
	ReadCurveProperty(m_remap, L, tableIndex, "sequence_time_remap");
}

void TextureAnimate::Prepare(ParticleSystemDef* def)
{
	m_allBehaviors = def ? &def->m_behaviors : nullptr;
}

const char* TextureAnimate::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	if (const char* error = stream.Write(m_mode))
		return error;
	if (const char* error = stream.Write(m_fps))
		return error;
	return stream.Write(m_remap);
}

const char* TextureAnimate::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	if (const char* error = stream.Read(m_mode))
		return error;
	if (const char* error = stream.Read(m_fps))
		return error;
	return stream.Read(m_remap);
}

void TextureAnimate::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
									 int32_t time, const Matrix4&, const Matrix4&)
{
	// Without a rate every particle keeps its frame.
	if (m_fps == 0 || m_mode == kFrameFixed)
		return;
	// The simulation step in whole milliseconds, used by the random mode to look one step back: 30
	// steps a second give 33.
	const int64_t step = m_simulFps > 0 ? 1000 / m_simulFps : 0;
	// All particles that change frame in one update take the same one.
	const int64_t mixed = MixRandomOf(uint64_t(int64_t(count) + time));
	// The magnitude, formed in unsigned arithmetic because negating the lowest int64_t value would
	// overflow.
	const uint64_t draw = mixed < 0 ? 0 - uint64_t(mixed) : uint64_t(mixed);
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		int64_t fx, fy;
		AppearanceFrames(m_allBehaviors, p, fx, fy);
		const int64_t n = fx * fy;
		// Frames elapsed since birth, with the age in milliseconds: 650 ms at 20 frames a second
		// is frame 13.
		const int64_t l = int64_t(uint32_t(int64_t(p.m_age) * m_fps / 1000));
		// The place within the current pass. l - o is where the pass began and is kept, so the
		// remap bends time inside a pass without losing the count of passes.
		const int64_t o = l % n;
		int64_t x = 0;
		// A single frame has nothing to remap, and n - 1 would be a division by 0.
		if (n > 1) {
			const float r = float(((((p.m_random >> 16) & 0xFFFF) ^ 0x7EF46D) & 0xFFFF)) / 65535.0f;
			// With 8 frames and l = 13, o is 5 and the curve is read at 5/7. If it returns 1, x is
			// 7 and c = 13 - 5 + 7 = 15, the last frame of the second pass.
			const float at = float(o) / float(n - 1);
			x = TruncToInt32(VEX::EvalCurveRange(m_remap, at, r) * float(n - 1) + 0.5f);
		}
		// A remap below 0 would step before the first frame.
		const int64_t c = std::max<int64_t>(l - o + x, 0);
		switch (m_mode) {
		case kFrameCycle:
			SetAppearanceFrame(p, c % fx, (c / fx) % fy);
			break;
		case kFramePingPong: {
			const int64_t k = PingPongFrame(c, n);
			SetAppearanceFrame(p, k % fx, k / fx);
			break;
		}
		case kFrameCycleOnce: {
			// From the second pass on c is at least n when the remap does not go below 0, so the
			// last frame stays.
			const int64_t last = std::min(c, n - 1);
			SetAppearanceFrame(p, last % fx, (last / fx) % fy);
			break;
		}
		default: {
			// A new frame is drawn when the frame number one step ago differs from c. At 10 frames
			// a second, a step of 33 ms and a straight remap, age 110 has c = 1 while 77 gives 0,
			// so it changes; at age 143 both are 1 and the frame stays. A particle younger than
			// one step gets its first frame here.
			const int64_t previous = p.m_age - step;
			if (previous >= 0 && int64_t(m_fps) * previous / 1000 == c)
				break;
			// The remainder picks the column and the quotient the row, so one number can reach
			// each frame of the atlas.
			SetAppearanceFrame(p, int64_t(draw % uint64_t(fx)), int64_t((draw / uint64_t(fx)) % uint64_t(fy)));
			break;
		}
		}
	}
}

} // namespace BT::Particles

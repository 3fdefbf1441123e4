/*
 * Gives particles their colour from four configured colours that each instance holds in linear
 * form. InitInstance has to fill that state before births and updates read it, and it runs again
 * when parameters change. Birth writes m_baseColor once and copies it to m_color; updates blend
 * from m_baseColor, so rounding errors do not build up from one update to the next. The alpha of
 * m_color is not written here, and a nonzero ParticlesShowOverdraw leaves the colours alone.
 */
#include "BT/particles/btParticleColorize.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "MOR/core/appConfig.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

struct ColorizeRegistration {
	ColorizeRegistration() { RegisterBehaviorClass("ParticleBehaviorColorize", CreateBehavior<Colorize>); }
} s_colorizeRegistration;

// From this lifetime up, no colour over life is computed and the birth colour stays.
inline constexpr int32_t kColorizeEndless = 1000000000;

// Channels unrolled: the three lerps overlap.
inline void SetColorizeLerp(Particle& p, float a0, float a1, float a2, float z0, float z1, float z2, float f)
{
	p.m_color[0] = FloatToHalf16(a0 + (z0 - a0) * f);
	p.m_color[1] = FloatToHalf16(a1 + (z1 - a1) * f);
	p.m_color[2] = FloatToHalf16(a2 + (z2 - a2) * f);
}

} // namespace

void ColorToLinear(uint32_t color, float intensity, float (&out)[4])
{
	// The packed bytes are alpha, red, green, blue from the top. For 0xFF804020 at intensity 1,
	// red is (128 / 255)^2.2, about 0.22; intensity 2 multiplies it by 2^1.6, about 3.03. Alpha
	// takes neither the power nor the intensity.
	const float m = std::pow(intensity, 1.6f);
	const auto channel = [&](int shift) { return std::pow(float((color >> shift) & 0xFF) / 255.0f, 2.2f) * m; };
	out[0] = channel(16);
	out[1] = channel(8);
	out[2] = channel(0);
	out[3] = float(color >> 24) / 255.0f;
}

void Colorize::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadCurveProperty(m_curve, L, tableIndex, "color_curve");
	const char* names[4] = {"start_color_min", "start_color_max", "mid_color", "end_color"};
	for (int i = 0; i < 4; ++i)
		ReadDynamicInt(L, defIndex, tableIndex, names[i], m_colors[i]);
	int64_t value;
	if (ReadIntField(L, tableIndex, "middle_pos", value))
		m_middle = float(value) / 1000.0f;
	m_type = kStartOnly;
	if (lua_getfield(L, tableIndex, "type") == LUA_TSTRING) {
		const std::string_view text(lua_tostring(L, -1), lua_rawlen(L, -1));
		constexpr const char* kTypeNames[] = {"Start color range", "Interpolate to end", "Interpolate through mid",
											  "One of four", "InterpolateByCurve"};
		// Position in the table plus one is the enum value, so "One of four" at index 3 gives
		// kOneOfFour, 4. Reordering the names would change the types; no exact match keeps
		// kStartOnly.
		for (int32_t i = 0; i < 5; ++i)
			if (text == kTypeNames[i])
				m_type = i + 1;
	}
	lua_pop(L, 1);
}

const char* Colorize::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	for (const DynamicInt& color : m_colors)
		if (const char* error = SaveDynamic(stream, color))
			return error;
	for (const DynamicFloat& intensity : m_intensities)
		if (const char* error = SaveDynamic(stream, intensity))
			return error;
	if (const char* error = stream.Write(m_middle))
		return error;
	if (const char* error = stream.Write(uint8_t(m_type)))
		return error;
	return stream.Write(m_curve);
}

const char* Colorize::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	for (DynamicInt& color : m_colors)
		if (const char* error = LoadDynamic(stream, color))
			return error;
	for (DynamicFloat& intensity : m_intensities)
		if (const char* error = LoadDynamic(stream, intensity))
			return error;
	if (const char* error = stream.Read(m_middle))
		return error;
	uint8_t type = 0;
	if (const char* error = stream.Read(type))
		return error;
	m_type = type;
	return stream.Read(m_curve);
}

bool Colorize::UsesDynamicParams() const
{
	for (int i = 0; i < 4; ++i)
		if (m_colors[i].IsBound() || m_intensities[i].IsBound())
			return true;
	return false;
}

// Resolves and converts per instance, so that the powers are not taken again for each particle.
void Colorize::InitInstance(ParRenderObj& instance)
{
	State& state = InstanceState<State>(instance, m_stateOffset);
	for (int i = 0; i < 4; ++i)
		ColorToLinear(uint32_t(m_colors[i].GetValue(instance)), m_intensities[i].GetValue(instance),
					  state.colors[i]);
}

void Colorize::OnDynamicParamsChanged(ParRenderObj& instance, const int32_t*)
{
	// Converts all four again. Living particles keep their m_baseColor, but the next update
	// already blends towards the new mid and end.
	InitInstance(instance);
}

void Colorize::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
								 const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	if (ParticlesShowOverdraw.m_value != 0)
		return;
	const State& state = InstanceState<State>(instance, m_stateOffset);
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		if (m_type == kOneOfFour || m_type == kStartOnly) {
			// One of four picks by the two low random bits, so start min, start max, mid and end
			// serve as the choices; start only takes the first.
			const float(&c)[4] = state.colors[m_type == kOneOfFour ? (p.m_random & 3) : 0];
			for (int k = 0; k < 4; ++k)
				p.m_baseColor[k] = FloatToHalf16(c[k]);
		} else {
			// One fraction for the three channels keeps the colour on the line between both
			// starts: a low byte of 51 gives 0.2.
			const float f = float(p.m_random & 0xFF) / 255.0f;
			const float(&lo)[4] = state.colors[0];
			const float(&hi)[4] = state.colors[1];
			for (int k = 0; k < 3; ++k)
				p.m_baseColor[k] = FloatToHalf16(lo[k] + (hi[k] - lo[k]) * f);
			p.m_baseColor[3] = 0;
		}
		for (int k = 0; k < 3; ++k)
			p.m_color[k] = p.m_baseColor[k];
	}
}

void Colorize::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
							   int32_t, const Matrix4&, const Matrix4&)
{
	if (ParticlesShowOverdraw.m_value != 0)
		return;
	const State& state = InstanceState<State>(instance, m_stateOffset);
	const float mid[3] = {state.colors[2][0], state.colors[2][1], state.colors[2][2]};
	const float end[3] = {state.colors[3][0], state.colors[3][1], state.colors[3][2]};
	const uint64_t mask = m_selectorMask;
	// Each type runs its own loop: the check of a particle stays two tests.
	const auto each = [&](auto&& blend) {
		for (int32_t i = 0; i < count; ++i) {
			Particle& p = particles[i];
			if (!IsSelected(mask, selectors[i]) || p.m_lifetime >= kColorizeEndless)
				continue;
			// Lifetime 0 counts as the end of life.
			const float t = p.m_lifetime != 0 ? float(p.m_age) / float(p.m_lifetime) : 1.0f;
			blend(p, t);
		}
	};
	const auto channel = [](const Particle& p, int k) { return Half16ToFloat(p.m_baseColor[k]); };
	switch (m_type) {
	case kToEnd:
		each([&](Particle& p, float t) {
			const float b0 = channel(p, 0), b1 = channel(p, 1), b2 = channel(p, 2);
			SetColorizeLerp(p, b0, b1, b2, end[0], end[1], end[2], t);
		});
		break;
	case kThroughMid: {
		// The mid colour is reached strictly inside the lifetime.
		const float middle = m_middle >= 0.01f ? (m_middle <= 0.99f ? m_middle : 0.99f) : 0.01f;
		// Neither divisor can be 0 after the clamp. With middle 0.25 the factors are 4 and 1.333:
		// t 0.1 is 0.4 of the way to mid, t 0.625 is halfway from mid to end.
		const float toMid = 1.0f / middle;
		const float toEnd = 1.0f / (1.0f - middle);
		each([&](Particle& p, float t) {
			// An age past the lifetime holds the end colour.
			const float s = t < 1.0f ? t : 1.0f;
			if (middle > s)
				SetColorizeLerp(p, channel(p, 0), channel(p, 1), channel(p, 2), mid[0], mid[1], mid[2], s * toMid);
			else
				SetColorizeLerp(p, mid[0], mid[1], mid[2], end[0], end[1], end[2], (s - middle) * toEnd);
		});
		break;
	}
	case kByCurve:
		each([&](Particle& p, float t) {
			// Uses bits 12 to 27, apart from the low byte used at birth. They do not change here,
			// so a particle gets the same r on each update.
			const float r = float(((p.m_random >> 12) ^ 0x1A36) & 0xFFFF) / 65535.0f;
			const float v = VEX::EvalCurveRange(m_curve, t, r);
			const float whole = std::floor(v);
			// The curve value walks along the stops: 1.25 is a quarter of the way from mid to end.
			// The clamp to 2 keeps stop + 1 inside the table, and the repeated end makes values
			// from 2 up stay at the end colour.
			const int stop = whole < 0.0f ? 0 : whole > 2.0f ? 2 : int(whole);
			const float f = v - whole;
			const float base[3] = {channel(p, 0), channel(p, 1), channel(p, 2)};
			const float* stops[4] = {base, mid, end, end};
			for (int k = 0; k < 3; ++k)
				p.m_color[k] = FloatToHalf16(stops[stop][k] + (stops[stop + 1][k] - stops[stop][k]) * f);
		});
		break;
	default:
		break; // the birth colour stays
	}
}

} // namespace BT::Particles

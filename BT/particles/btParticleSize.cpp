/*
 * Sets the width and height of particles, by a ramp between sizes or by a curve. Prepare lends
 * Resize the definition's behaviour list, which it needs to find an emitter's position. At birth
 * Resize draws a start size into m_resize, and updates work from that stored value, so the ramp is
 * computed afresh instead of being added to the last size. An active packed curve then overwrites
 * the ramp's result. ResizeByCurve stores only the final size and derives it from age, lifetime,
 * velocity and the particle's random bits.
 */
#include "BT/particles/btParticleSize.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticleSystemDef.h"
#include "MOR/streams/crPersist.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

namespace BT::Particles {

namespace {

// The static object registers both classes during static initialisation. The names equal what
// GetClassName returns, which is what a saved definition stores, so the two must change together.
struct SizeRegistration {
	SizeRegistration()
	{
		RegisterBehaviorClass("ParticleBehaviorResize", CreateBehavior<Resize>);
		RegisterBehaviorClass("ParticleBehaviorResizeCurve", CreateBehavior<ResizeByCurve>);
	}
} s_sizeRegistration;

// Lifetime 0 counts as the end of life.
inline void SizeRampSpan(const Particle& p, float& u, float& v)
{
	// Both values become 1, so u / v in the callers is 1 instead of a division by zero.
	const bool ends = p.m_lifetime == 0;
	u = ends ? 1.0f : float(p.m_age);
	v = ends ? 1.0f : float(p.m_lifetime);
}

} // namespace

// --- Size curve ---------------------------------------------------------------------

void SizeCurve::Unpack(uint64_t value)
{
	VEX::FloatCurve c;
	VEX::UnpackCurvePoints(c, value);
	x[0] = c.x0;
	x[1] = c.x1;
	x[2] = c.x2;
	x[3] = c.x3;
	y[0] = c.y0;
	y[1] = c.y1;
	y[2] = c.y2;
	y[3] = c.y3;
	maximum = c.maximum;
	// Save writes only this packed form, and Load unpacks it again.
	packed = value;
}

bool SizeCurve::IsActive() const
{
	// The points must span exactly 0 to 1 with at least one positive height, so a default-built
	// curve, whose last x is 0, counts as no curve.
	return x[0] == 0.0f && x[3] == 1.0f && (y[0] > 0.0f || y[1] > 0.0f || y[2] > 0.0f || y[3] > 0.0f);
}

float SizeCurve::At(float t) const
{
	// The first point beyond t closes the segment. The test is strict, so from x[0] on the divisor
	// is above zero even where two points share an x. With x = 0, 0.25, 0.75, 1 and y = 1, 2, 3,
	// 4, t = 0.5 stops at i = 2 and gives 2 + 0.25 / 0.5 * 1 = 2.5.
	for (int i = 1; i < 4; ++i)
		if (x[i] > t)
			return y[i - 1] + (t - x[i - 1]) / (x[i] - x[i - 1]) * (y[i] - y[i - 1]);
	return 0.0f;
}

// --- Resize ----------------------------------------------------------------------------

void Resize::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	struct ChannelNames {
		const char *curve, *startMin, *startMax, *mid, *end, *midPoint, *distance;
	};
	static constexpr ChannelNames kNames[2] = {
		{"size_curve", "start_size_min", "start_size_max", "mid_size", "end_size", "mid_point", "distance"},
		{"size_curve2", "start_size2_min", "start_size2_max", "mid_size2", "end_size2", "mid_point2", "distance2"},
	};
	for (int j = 0; j < 2; ++j) {
		const ChannelNames& n = kNames[j];
		int64_t value = 0;
		if (!ReadIntField(L, tableIndex, n.curve, value))
			value = 0;
		m_curve[j].Unpack(uint64_t(value));
		ReadDynamicFloat(L, defIndex, tableIndex, n.startMin, m_startMin[j]);
		ReadDynamicFloat(L, defIndex, tableIndex, n.startMax, m_startMax[j]);
		ReadDynamicFloat(L, defIndex, tableIndex, n.mid, m_midSize[j]);
		ReadDynamicFloat(L, defIndex, tableIndex, n.end, m_endSize[j]);
		// Script values are thousandths, so 500 becomes 0.5. A missing field keeps the member's
		// default.
		if (ReadIntField(L, tableIndex, n.midPoint, value))
			m_midPoint[j] = float(value) / 1000.0f;
		if (ReadIntField(L, tableIndex, n.distance, value))
			m_distance[j] = float(value) / 1000.0f;
		// A mid point in use is kept off both ends, so each half of the ramp has some length: 0
		// becomes 0.01 and 1 becomes 0.99. Negative values pass unchanged, so -1 keeps its
		// meaning.
		if (m_midPoint[j] >= 0.0f)
			m_midPoint[j] = std::clamp(m_midPoint[j], 0.01f, 0.99f);
	}
	m_nonSquare = ReadBoolField(L, tableIndex, "non_square_size") ? 1 : 0;
}

void Resize::Prepare(ParticleSystemDef* def)
{
	// Only the list's address is kept, so the definition must outlive every use of it here.
	m_allBehaviors = def ? &def->m_behaviors : nullptr;
}

const char* Resize::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// Load reads the fields back in this same order, channel by channel, so both loops must change
	// together.
	for (int j = 0; j < 2; ++j) {
		if (const char* error = stream.Write(m_curve[j].packed))
			return error;
		for (const DynamicFloat* value : {&m_startMin[j], &m_startMax[j], &m_midSize[j], &m_endSize[j]})
			if (const char* error = SaveDynamic(stream, *value))
				return error;
		if (const char* error = stream.Write(m_midPoint[j]))
			return error;
		if (const char* error = stream.Write(m_distance[j]))
			return error;
	}
	return stream.Write(m_nonSquare);
}

const char* Resize::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	for (int j = 0; j < 2; ++j) {
		uint64_t packed = 0;
		if (const char* error = stream.Read(packed))
			return error;
		m_curve[j].Unpack(packed);
		for (DynamicFloat* value : {&m_startMin[j], &m_startMax[j], &m_midSize[j], &m_endSize[j]})
			if (const char* error = LoadDynamic(stream, *value))
				return error;
		if (const char* error = stream.Read(m_midPoint[j]))
			return error;
		if (const char* error = stream.Read(m_distance[j]))
			return error;
	}
	const char* error = stream.Read(m_nonSquare);
	m_nonSquare = m_nonSquare != 0;
	return error;
}

bool Resize::UsesDynamicParams() const
{
	for (int j = 0; j < 2; ++j)
		if (m_startMin[j].IsBound() || m_startMax[j].IsBound() || m_midSize[j].IsBound() || m_endSize[j].IsBound())
			return true;
	return false;
}

bool Resize::UsesDistance() const
{
	return m_distance[0] > 0.0f || (m_nonSquare && m_distance[1] > 0.0f);
}

float Resize::EmitDistance(const ParRenderObj& instance, const Particle& p) const
{
	float at[3] = {0.0f, 0.0f, 0.0f};
	// Without a list, or with an emitter index outside it, the distance is measured from the
	// origin.
	if (m_allBehaviors && p.m_emitter >= 0 && size_t(p.m_emitter) < m_allBehaviors->size())
		(*m_allBehaviors)[size_t(p.m_emitter)]->GetPosition(instance, at);
	const float d[3] = {p.m_pos[0] - at[0], p.m_pos[1] - at[1], p.m_pos[2] - at[2]};
	return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

void Resize::RampSpan(const Particle& p, int channel, bool byDistance, float distance, float& u, float& v) const
{
	// Once one channel goes by distance, each channel picks its own measure: with distances 2 and
	// -1 the width runs over 2 metres while the height follows the lifetime.
	if (!byDistance || m_distance[channel] < 0.0f)
		SizeRampSpan(p, u, v);
	else if (m_distance[channel] == 0.0f)
		u = v = 1.0f; // no distance to cover: the end
	else {
		v = m_distance[channel];
		// Past the full distance the position is held at v, so a particle 5 metres away with v = 2
		// has its end size and does not overshoot.
		u = std::min(distance, v);
	}
}

void Resize::SizeByRamp(const ParRenderObj& instance, Particle& p, bool byDistance) const
{
	const float distance = byDistance ? EmitDistance(instance, p) : 0.0f;
	const int channels = m_nonSquare ? 2 : 1;
	for (int j = 0; j < channels; ++j) {
		// c is the start size drawn at birth. m_size cannot serve here, as each update overwrites
		// it.
		const float c = Half16ToFloat(p.m_resize[j]);
		const float e = m_endSize[j].GetValue(instance);
		const float m = m_midSize[j].GetValue(instance);
		float u, v;
		RampSpan(p, j, byDistance, distance, u, v);
		float size;
		if (m_midPoint[j] == -1.0f)
			size = (e - c) * u / v + c;
		else {
			// w is where the mid size is reached. Start 1, mid 3, end 2 and mid point 0.5 over a
			// lifetime of 1000 give w = 500: age 250 yields 2 * 250 / 500 + 1 = 2, and age 750
			// yields 3 + 250 * -1 / 500 = 2.5.
			float w = v * m_midPoint[j];
			// w is the divisor before the mid point and v - w the one after it, so w is moved off
			// 0 and off v.
			if (w == 0.0f)
				w = 1.0f;
			else if (w == v)
				w = v - 1.0f;
			if (u < w)
				size = (m - c) * u / w + c;
			else
				size = v == 0.0f ? m : m + (u - w) * (e - m) / (v - w);
		}
		p.m_size[j] = FloatToHalf16(size);
	}
	if (!m_nonSquare)
		p.m_size[1] = p.m_size[0];
}

void Resize::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
							   const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&, const Matrix4&)
{
	const float a0 = m_startMin[0].GetValue(instance), b0 = m_startMax[0].GetValue(instance);
	const float a1 = m_startMin[1].GetValue(instance), b1 = m_startMax[1].GetValue(instance);
	constexpr float kStep = 1.0f / 1048576.0f;
	for (int32_t i = 0; i < bornCount; ++i) {
		if (!IsSelected(m_selectorMask, selectors[born[i]]))
			continue;
		Particle& p = particles[born[i]];
		// A square particle makes one draw and stores it twice; a non-square one makes a second
		// draw from the second channel's own bounds.
		p.m_resize[0] = FloatToHalf16(a0 + float(NextRandom() % kUnitRandomModulus) * (b0 - a0) * kStep);
		p.m_resize[1] = m_nonSquare
			? FloatToHalf16(a1 + float(NextRandom() % kUnitRandomModulus) * (b1 - a1) * kStep)
			: p.m_resize[0];
	}
	// Without distance sizing, birth stores the start sizes alone and m_size is first written by
	// UpdateParticles.
	if (!UsesDistance())
		return;
	for (int32_t i = 0; i < bornCount; ++i)
		if (IsSelected(m_selectorMask, selectors[born[i]])) {
			Particle& p = particles[born[i]];
			const int32_t age = p.m_age;
			// With the age at 0, a channel that follows a non-zero lifetime gets its start size
			// even if the particle is born with some age. The real age is put back afterwards.
			p.m_age = 0;
			SizeByRamp(instance, p, true);
			p.m_age = age;
		}
}

void Resize::UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
							 int32_t, const Matrix4&, const Matrix4&)
{
	const bool byDistance = UsesDistance();
	if (!byDistance && !m_nonSquare && m_midPoint[0] == -1.0f) {
		// The common case: one channel over the lifetime, no mid point.
		const float e = m_endSize[0].GetValue(instance);
		const uint64_t mask = m_selectorMask;
		for (int32_t i = 0; i < count; ++i) {
			if (!IsSelected(mask, selectors[i]))
				continue;
			Particle& p = particles[i];
			const float c = Half16ToFloat(p.m_resize[0]);
			float u, v;
			SizeRampSpan(p, u, v);
			p.m_size[0] = p.m_size[1] = FloatToHalf16((e - c) * u / v + c);
		}
	} else {
		for (int32_t i = 0; i < count; ++i)
			if (IsSelected(m_selectorMask, selectors[i]))
				SizeByRamp(instance, particles[i], byDistance);
	}

	// The curve pass must follow the ramp, because it replaces the sizes just written.
	if (!m_curve[0].IsActive() && !m_curve[1].IsActive())
		return;
	const int channels = m_nonSquare ? 2 : 1;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		const float distance = byDistance ? EmitDistance(instance, p) : 0.0f;
		for (int j = 0; j < channels; ++j) {
			float u, v;
			RampSpan(p, j, byDistance, distance, u, v);
			// At the end of its span a particle has u / v = 1, where At returns 0, so its size
			// becomes 0.
			p.m_size[j] = FloatToHalf16(m_curve[j].At(u / v));
		}
		if (!m_nonSquare)
			p.m_size[1] = p.m_size[0];
	}
}

// --- ResizeByCurve -------------------------------------------------------------------------

void ResizeByCurve::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	if (lua_getfield(L, tableIndex, "resize_type") == LUA_TSTRING) {
		const std::string_view text(lua_tostring(L, -1), lua_rawlen(L, -1));
		int type = 0;
		for (const char* name : {"lifetime_percent", "lifetime_absolute", "velocity"}) {
			// The name's place in the list is the m_type value, and containing the name is enough
			// to match. Text with none of the names leaves m_type unchanged.
			if (text.find(name) != std::string_view::npos) {
				m_type = type;
				break;
			}
			++type;
		}
	}
	lua_pop(L, 1);
	int64_t value;
	if (ReadIntField(L, tableIndex, "max_size", value))
		m_maxSize[0] = float(value) / 1000.0f;
	if (ReadIntField(L, tableIndex, "max_size_2", value))
		m_maxSize[1] = float(value) / 1000.0f;
	// A second size below 0.001, which includes a missing one at its default of 0, takes the first
	// channel's value.
	if (m_maxSize[1] < 0.001f)
		m_maxSize[1] = m_maxSize[0];
	// A lifetime fraction needs no scale. The other types divide by it, so a max_time of 2000 puts
	// the curve's end at 2 seconds. m_type must be settled first, since it picks the field.
	if (m_type == 0)
		m_scale = 1.0f;
	else if (ReadIntField(L, tableIndex, m_type == 1 ? "max_time" : "max_velocity", value))
		m_scale = float(value) / 1000.0f;
	ReadCurveProperty(m_curve[0], L, tableIndex, "size_curve");
	ReadCurveProperty(m_curve[1], L, tableIndex, "size_curve_2");
	m_nonSquare = ReadBoolField(L, tableIndex, "non_square_size") ? 1 : 0;
}

const char* ResizeByCurve::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// A braced list is evaluated left to right, which fixes the stored order that Load must match.
	// All six writes are made before the first error is looked at.
	for (const char* error : {stream.Write(m_type), stream.Write(m_maxSize[0]), stream.Write(m_maxSize[1]),
							  stream.Write(m_scale), stream.Write(m_curve[0]), stream.Write(m_curve[1])})
		if (error)
			return error;
	return stream.Write(m_nonSquare);
}

const char* ResizeByCurve::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	// Errors are sticky: a read after a failed one fails the same way.
	for (const char* error : {stream.Read(m_type), stream.Read(m_maxSize[0]), stream.Read(m_maxSize[1]),
							  stream.Read(m_scale), stream.Read(m_curve[0]), stream.Read(m_curve[1])})
		if (error)
			return error;
	const char* error = stream.Read(m_nonSquare);
	m_nonSquare = m_nonSquare != 0;
	return error;
}

void ResizeByCurve::UpdateParticles(ParRenderObj&, Particle* particles, uint64_t* selectors, int32_t count,
									int32_t, const Matrix4&, const Matrix4&)
{
	// m_type may come straight from a stream; a value outside the three types leaves the sizes as
	// they are.
	if (m_type < 0 || m_type > 2)
		return;
	const int channels = m_nonSquare ? 2 : 1;
	for (int32_t i = 0; i < count; ++i) {
		if (!IsSelected(m_selectorMask, selectors[i]))
			continue;
		Particle& p = particles[i];
		// A lifetime or scale of 0 counts as the curve's end.
		float t = 1.0f;
		// Age 500 with a scale of 2 gives t = 0.25, and a velocity of (3, 4, 0) with a scale of 10
		// gives 5 / 10 = 0.5. Types 1 and 2 can pass 1 here.
		if (m_type == 0 && p.m_lifetime != 0)
			t = float(p.m_age) / float(p.m_lifetime);
		else if (m_type == 1 && m_scale != 0.0f)
			t = float(p.m_age) / 1000.0f / m_scale;
		else if (m_type == 2 && m_scale != 0.0f)
			t = std::sqrt(p.m_velocity[0] * p.m_velocity[0] + p.m_velocity[1] * p.m_velocity[1] +
						  p.m_velocity[2] * p.m_velocity[2]) /
				m_scale;
		for (int j = 0; j < channels; ++j) {
			// Each channel takes its own 16 bits of m_random, so r stays the same between updates
			// as long as m_random does. Bits equal to 0xDC5D give r = 0, and bits of 0 give 56413
			// / 65535, about 0.86.
			const float r = float(((p.m_random >> (16 * j)) & 0xFFFF) ^ 0xDC5D) / 65535.0f;
			p.m_size[j] = FloatToHalf16(VEX::EvalCurveRange(m_curve[j], t, r) * m_maxSize[j]);
		}
		if (!m_nonSquare)
			p.m_size[1] = p.m_size[0];
	}
}

} // namespace BT::Particles

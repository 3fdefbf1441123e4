/*
 * Gives newborn particles their starting place: each behaviour here walks the list of born
 * indexes, passes over those its selector mask rejects and works on the rest. Settings sit in the
 * behaviour object and come from a Lua table through ReadProperties or from a stream through Load.
 * Whatever differs per instance, such as a counter, a sweep or a path, lives in the instance's
 * state at m_stateOffset, which InitInstance has to fill before births read it. The line,
 * rectangle and polyline displacers also rely on OnTransformChanged, which moves the sweep on and
 * carries the path into its other space. One batch may mix local and world particles, so points
 * are worked out for both spaces first and picked per particle.
 */
#include "BT/particles/btParticleDisplacers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "BT/particles/btParticleCustomPath.h"
#include "BT/particles/btParticleDynamicParams.h"
#include "BT/particles/btParticlePlacement.h"
#include "BT/particles/btParticles.h"
#include "MOR/streams/crPersist.h"
#include "lua.hpp"

namespace BT::Particles {

// Tries to bind the point to a custom parameter and falls back to a plain value from the table.
// While the point stays bound, m_value is not touched here and keeps what it held before.
void ReadDynamicPoint(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicPoint& property)
{
	property.m_index = BindDynamicParam(L, defIndex, tableIndex, name);
	// A point takes three words from its index on.
	if (property.m_index > kCustomWords - 3)
		property.m_index = -1;
	// This also catches an index dropped just above, so a point bound too close to the end of the
	// words is read like an unbound one instead of reaching past them.
	if (property.m_index == -1)
		ReadPointProperty(property.m_value, L, tableIndex, name);
}

namespace {

// The constructor of the one static object below does the registering while the program's static
// objects are set up. Each name is the same string that the class returns from GetClassName, so a
// rename has to touch both places.
struct DisplacerRegistration {
	DisplacerRegistration()
	{
		RegisterBehaviorClass("DisplacerCircle", CreateBehavior<DisplacerCircle>);
		RegisterBehaviorClass("DisplacerCircleRegular", CreateBehavior<DisplacerCircleRegular>);
		RegisterBehaviorClass("DisplacerLineRegular", CreateBehavior<DisplacerLineRegular>);
		RegisterBehaviorClass("DisplacerRectArea", CreateBehavior<DisplacerRectArea>);
		RegisterBehaviorClass("DisplacerSphere", CreateBehavior<DisplacerSphere>);
		RegisterBehaviorClass("DisplacerLine", CreateBehavior<DisplacerLine>);
		RegisterBehaviorClass("DisplacerRect", CreateBehavior<DisplacerRect>);
		RegisterBehaviorClass("DisplacerPolyLine", CreateBehavior<DisplacerPolyLine>);
	}
} s_displacerRegistration;

// Every newborn particle the behaviour acts on, in the order of the list.
template <class Body>
void ForDisplacedBorn(const Behavior& b, Particle* particles, const uint64_t* selectors, const uint16_t* born,
					 int32_t bornCount, Body&& body)
{
	// The entries of born are indexes into both particles and selectors, which run in parallel; i
	// itself is only a position in the list. A count of zero does nothing.
	for (int32_t i = 0; i < bornCount; ++i)
		if (IsSelected(b.m_selectorMask, selectors[born[i]]))
			body(particles[born[i]]);
}

// Adds rather than assigns, so the position the particle already has stays in the sum and several
// displacers can act on one particle.
void AddToDisplacedPosition(Particle& p, const float (&offset)[3])
{
	for (int i = 0; i < 3; ++i)
		p.m_pos[i] += offset[i];
}

void NormalizeDisplacerVector(float (&v)[3])
{
	const MOR::Pointf n = MOR::Normalize3f({v[0], v[1], v[2]});
	v[0] = n.x;
	v[1] = n.y;
	v[2] = n.z;
}

// A radius draw shaped by the distribution: 100 keeps it, anything else
// raises it to distribution / 100.
float ShapeRadiusDraw(float t, int32_t distribution)
{
	// The draw lies between 0 and 1, so an exponent below one pushes it up and one above pulls it
	// down: 0.25 becomes 0.5 with a distribution of 50 and 0.0625 with 200. In a ball without an
	// inner radius, about 33 (a cube root) fills the volume evenly.
	return distribution == 100 ? t : std::pow(t, float(distribution) * 0.01f);
}

// Writes the fields from left to right and stops at the first error, which is returned; null means
// that all went well. The order of the arguments is the order in the stream, so each Load has to
// list its fields just as the matching Save does.
template <class... T>
const char* SaveDisplacerFields(MOR::PersistWriteStream& stream, const T&... fields)
{
	const char* error = nullptr;
	((error = error ? error : SaveDynamic(stream, fields)), ...);
	return error;
}

template <class... T>
const char* LoadDisplacerFields(MOR::PersistReadStream& stream, T&... fields)
{
	// After a failed read the remaining fields are not read and keep their old values, so an
	// object whose Load returned an error may be half filled.
	const char* error = nullptr;
	((error = error ? error : LoadDynamic(stream, fields)), ...);
	return error;
}

// Raw values in the stream (metres, normalised directions): three floats.
const char* SaveDisplacerVector(MOR::PersistWriteStream& stream, const float (&v)[3])
{
	return stream.Write(v);
}

const char* LoadDisplacerVector(MOR::PersistReadStream& stream, float (&v)[3])
{
	return stream.Read(v);
}

} // namespace

// --- DisplacerCircle -----------------------------------------------------------------------

void DisplacerCircle::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	// Relative stack indexes shift as soon as a reader pushes a value: -1 would then name the
	// pushed value and not the table. Both are made absolute before the first read.
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicPoint(L, defIndex, tableIndex, "position", m_position);
	ReadDynamicPoint(L, defIndex, tableIndex, "normal", m_normal);
	ReadDynamicFloat(L, defIndex, tableIndex, "inner_radius", m_innerRadius);
	ReadDynamicFloat(L, defIndex, tableIndex, "outer_radius", m_outerRadius);
	ReadDynamicFloat(L, defIndex, tableIndex, "secondary_radius", m_secondaryRadius);
	ReadDynamicInt(L, defIndex, tableIndex, "distribution", m_distribution);
	// The radii are swapped as whole objects, so a binding moves along with its value. This comes
	// before the clamp below: inner 2 and outer 1 turn into a ring from 1 to 2, and a negative
	// radius ends up as 0.
	if (m_outerRadius.m_value < m_innerRadius.m_value)
		std::swap(m_outerRadius, m_innerRadius);
	for (DynamicFloat* radius : {&m_innerRadius, &m_outerRadius, &m_secondaryRadius})
		radius->m_value = std::max(radius->m_value, 0.0f);
	float* n = m_normal.m_value;
	// A zero vector has no direction to normalise, so it is replaced by the Z axis. Prepare counts
	// on a unit normal, both for its test against the X axis and for its cross products.
	if (n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f)
		n[2] = 1.0f;
	NormalizeDisplacerVector(m_normal.m_value);
}

// Builds two unit axes U and V that span the plane of the disc, from the stored normal. It has to
// run after ReadProperties or Load and before the first birth, since until then both axes are
// zero.
void DisplacerCircle::Prepare(ParticleSystemDef*)
{
	const MOR::Pointf n{m_normal.m_value[0], m_normal.m_value[1], m_normal.m_value[2]};
	// The helper axis must not be parallel to the normal, or the cross product would vanish. X
	// serves unless the normal itself lies within about 0.01 of X, then Y does. With the normal
	// (0, 0, 1), U falls along Y and V along X, so the secondary radius acts on the X extent.
	const MOR::Pointf h = std::fabs(std::fabs(n.x) - 1.0f) < 0.01f ? MOR::Pointf{0, 1, 0} : MOR::Pointf{1, 0, 0};
	const MOR::Pointf u = MOR::Normalize3f(MOR::Cross(n, h));
	const MOR::Pointf v = MOR::Normalize3f(MOR::Cross(n, u));
	const float axes[2][3] = {{u.x, u.y, u.z}, {v.x, v.y, v.z}};
	memcpy(m_axisU, axes[0], sizeof m_axisU);
	memcpy(m_axisV, axes[1], sizeof m_axisV);
}

// One bound property is enough to make the instance's custom-data words necessary. A new dynamic
// property belongs in this test as well as in ReadProperties, Save and Load.
bool DisplacerCircle::UsesDynamicParams() const
{
	return m_position.IsBound() || m_normal.IsBound() || m_innerRadius.IsBound() || m_outerRadius.IsBound() ||
		m_secondaryRadius.IsBound() || m_distribution.IsBound();
}

// The axes U and V are not written, because Prepare can derive them from the normal again.
const char* DisplacerCircle::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveDisplacerFields(stream, m_position, m_normal, m_innerRadius, m_outerRadius, m_secondaryRadius,
							   m_distribution);
}

const char* DisplacerCircle::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadDisplacerFields(stream, m_position, m_normal, m_innerRadius, m_outerRadius, m_secondaryRadius,
							   m_distribution);
}

// Picks a random direction in the plane of the disc, then a radius between inner and outer, and
// adds centre plus offset to the particle. Parameters are fetched once per batch, so all births of
// one call share the same values.
void DisplacerCircle::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
										const Matrix4& worldToLocal)
{
	const float ri = m_innerRadius.GetValue(instance);
	const float ro = m_outerRadius.GetValue(instance);
	const float rs = m_secondaryRadius.GetValue(instance);
	const int32_t e = m_distribution.GetValue(instance);
	const float scale = ScaleFactor(instance);
	float position[3];
	m_position.GetValue(instance, position);
	SpacePoint centre;
	centre.Set(position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	const MOR::Pointf u{m_axisU[0], m_axisU[1], m_axisU[2]};
	const MOR::Pointf v{m_axisV[0], m_axisV[1], m_axisV[2]};
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		float a = RandomRange(-1.0f, 1.0f);
		const float b = RandomRange(-1.0f, 1.0f);
		// Two zero draws would leave nothing to normalise; any nonzero value for one of them gives
		// a valid direction.
		if (a == 0.0f && b == 0.0f)
			a = 0.2f;
		const MOR::Pointf d = MOR::Normalize3f(u * a + v * b);
		float t = UnitRandom();
		// The distribution is an exponent in hundredths. At 100 the radius is spread evenly, and
		// 50, taken as a square root, fills a disc without an inner radius evenly by area. With
		// radii 1 and 3, a draw of 0.25 gives 1.5 at 100 and 2 at 50.
		if (e == 50)
			t = std::sqrt(t);
		else if (e != 100)
			t = std::pow(t, float(e) * 0.01f);
		float r = ri + (ro - ri) * t;
		// Only the radius needs the object's scale here. The squeeze below uses the ratio of two
		// unscaled radii, so it holds for scaled offsets too: with outer 2 and secondary 1,
		// whatever lies along V is halved, the inner edge of the ring included.
		if (IsWorldParticle(p))
			r *= scale;
		MOR::Pointf o = d * r;
		// The ring squeezed along V to the secondary radius; without an outer
		// radius there is nothing to squeeze.
		if (rs > 0.0f && ro != 0.0f)
			o = v * (MOR::Dot(o, v) * rs / ro) + u * MOR::Dot(o, u);
		const float(&c)[3] = centre.For(p);
		AddToDisplacedPosition(p, {c[0] + o.x, c[1] + o.y, c[2] + o.z});
	});
}

// --- DisplacerCircleRegular ------------------------------------------------------------------

void DisplacerCircleRegular::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicPoint(L, defIndex, tableIndex, "position", m_position);
	ReadDynamicPoint(L, defIndex, tableIndex, "normal", m_normal);
	ReadDynamicFloat(L, defIndex, tableIndex, "radius", m_radius);
	ReadDynamicFloat(L, defIndex, tableIndex, "normal_rotation", m_normalRotation);
	ReadDynamicInt(L, defIndex, tableIndex, "segments", m_segments);
}

// The state is a single float, the slot of the next particle, and matches the 4 bytes that
// GetInstanceStateSize asks for.
void DisplacerCircleRegular::InitInstance(ParRenderObj& instance)
{
	InstanceState<float>(instance, m_stateOffset) = 0.0f;
}

bool DisplacerCircleRegular::UsesDynamicParams() const
{
	return m_position.IsBound() || m_normal.IsBound() || m_radius.IsBound() || m_normalRotation.IsBound() ||
		m_segments.IsBound();
}

const char* DisplacerCircleRegular::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveDisplacerFields(stream, m_position, m_normal, m_radius, m_normalRotation, m_segments);
}

const char* DisplacerCircleRegular::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadDisplacerFields(stream, m_position, m_normal, m_radius, m_normalRotation, m_segments);
}

// Puts particles in turn on evenly spaced points of a circle. The slot carries over between calls,
// so the ring fills up in order however the births are split into batches.
void DisplacerCircleRegular::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
											   const uint16_t* born, int32_t bornCount, int32_t,
											   const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	const int32_t s = m_segments.GetValue(instance);
	// Without segments the particles stay where they are. Going on would divide by zero, and fmod
	// with zero would leave a NaN in the counter for later batches.
	if (s == 0)
		return;
	// ReadProperties leaves this normal at the length it was given, so it is normalised here,
	// before it is compared and crossed.
	const MOR::Pointf n = MOR::Normalize3f({m_normal.m_value[0], m_normal.m_value[1], m_normal.m_value[2]});
	// K is perpendicular to the normal and lies in the XY plane. Close to the Z axis that formula
	// shrinks to nothing, so X takes over. For the normal (0, 0, 1) slot 0 lies on X and the slots
	// turn towards Y.
	const MOR::Pointf k =
		std::fabs(std::fabs(n.z) - 1.0f) > 0.01f ? MOR::Normalize3f({-n.y, n.x, 0.0f}) : MOR::Pointf{1, 0, 0};
	const MOR::Pointf j = MOR::Cross(n, k);
	const float r = m_radius.GetValue(instance);
	const float g = m_normalRotation.GetValue(instance) * 0.017453292f;
	const float step = 6.2831855f / float(s);
	const float scale = ScaleFactor(instance);
	float position[3];
	m_position.GetValue(instance, position);
	SpacePoint centre;
	centre.Set(position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	float& counter = InstanceState<float>(instance, m_stateOffset);
	float c = counter;
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		// The angle is taken before the counter moves, so the first particle gets slot 0, turned
		// only by the rotation. With 4 segments the angles run 0, 90, 180, 270 and then 0 again;
		// fmod also brings the counter back into range when a bound segment count has shrunk.
		const float theta = step * c;
		c = std::fmod(c + 1.0f, float(s));
		const float radius = IsWorldParticle(p) ? r * scale : r;
		const MOR::Pointf o = (k * std::cos(theta + g) + j * std::sin(theta + g)) * radius;
		const float(&at)[3] = centre.For(p);
		AddToDisplacedPosition(p, {at[0] + o.x, at[1] + o.y, at[2] + o.z});
	});
	// Written back once after the batch: with 4 segments and 3 births, the next call goes on with
	// slot 3.
	counter = c;
}

// --- DisplacerLineRegular ------------------------------------------------------------------

void DisplacerLineRegular::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicPoint(L, defIndex, tableIndex, "position", m_position);
	ReadDynamicPoint(L, defIndex, tableIndex, "direction", m_direction);
	ReadDynamicFloat(L, defIndex, tableIndex, "length", m_length);
	ReadDynamicInt(L, defIndex, tableIndex, "segments", m_segments);
	// Births multiply an unbound direction by the spacing, so it needs unit length or the segment
	// would not come out at the given length.
	NormalizeDisplacerVector(m_direction.m_value);
}

void DisplacerLineRegular::InitInstance(ParRenderObj& instance)
{
	InstanceState<float>(instance, m_stateOffset) = 0.0f;
}

bool DisplacerLineRegular::UsesDynamicParams() const
{
	return m_position.IsBound() || m_direction.IsBound() || m_length.IsBound() || m_segments.IsBound();
}

const char* DisplacerLineRegular::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	// The length goes first here, unlike in ReadProperties. Load reads in this same order, and the
	// two must change together.
	return SaveDisplacerFields(stream, m_length, m_position, m_direction, m_segments);
}

const char* DisplacerLineRegular::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadDisplacerFields(stream, m_length, m_position, m_direction, m_segments);
}

// Places particles in turn on evenly spaced points of a segment centred on the position. W is the
// step from one point to the next, and the instance counter remembers the last point used.
void DisplacerLineRegular::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
											 const uint16_t* born, int32_t bornCount, int32_t,
											 const Matrix4& localToWorld, const Matrix4& worldToLocal)
{
	const int32_t s = m_segments.GetValue(instance);
	if (s == 0)
		return;
	float w[3];
	m_direction.GetValue(instance, w);
	if (!m_direction.IsBound()) {
		// The spacing comes from the length; a bound direction is the spacing.
		const float length = m_length.GetValue(instance);
		// Points at both ends need one gap fewer than there are points: 5 segments on a length of
		// 4 give a spacing of 1. Below 2 the whole length is taken, which avoids a division by
		// zero.
		const float spacing = s < 2 ? length : length / float(s - 1);
		for (float& x : w)
			x *= spacing;
	}
	// Half the number of gaps, the way back from the centre to the first point.
	const float m = s < 2 ? 0.5f : float(s - 1) * 0.5f;
	const float scale = ScaleFactor(instance);
	float position[3];
	m_position.GetValue(instance, position);
	SpacePoint centre;
	centre.Set(position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	float& counter = InstanceState<float>(instance, m_stateOffset);
	float c = counter;
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		// The counter moves before it is used, so a fresh instance starts at the second point.
		// With 5 segments, spacing 1 and m = 2, the offsets run -1, 0, 1, 2, -2 and then repeat.
		c = std::fmod(c + 1.0f, float(s));
		const float k = IsWorldParticle(p) ? scale : 1.0f;
		const float(&at)[3] = centre.For(p);
		float offset[3];
		for (int i = 0; i < 3; ++i)
			offset[i] = (at[i] - m * (w[i] * k)) + c * (w[i] * k);
		AddToDisplacedPosition(p, offset);
	});
	counter = c;
}

// --- DisplacerRectArea ---------------------------------------------------------------------

void DisplacerRectArea::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicFloat(L, defIndex, tableIndex, "length_x", m_lengthX);
	ReadDynamicFloat(L, defIndex, tableIndex, "length_y", m_lengthY);
}

bool DisplacerRectArea::UsesDynamicParams() const
{
	return m_lengthX.IsBound() || m_lengthY.IsBound();
}

const char* DisplacerRectArea::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveDisplacerFields(stream, m_lengthX, m_lengthY);
}

const char* DisplacerRectArea::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadDisplacerFields(stream, m_lengthX, m_lengthY);
}

void DisplacerRectArea::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										  const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
										  const Matrix4&)
{
	// The lengths are in millimetres and become metres here. The rectangle is not centred: it runs
	// from the particle's position towards +X and -Y, so 2000 by 1000 covers x from 0 to 2 and y
	// from 0 to -1.
	const float lx = m_lengthX.GetValue(instance) / 1000.0f;
	const float ly = m_lengthY.GetValue(instance) / 1000.0f;
	// Local axes; world-space particles take them through local-to-world,
	// whatever world_space says.
	float axes[2][2][3] = {{{lx, 0.0f, 0.0f}, {0.0f, -ly, 0.0f}}, {}};
	MulDirection(axes[0][0], localToWorld, axes[1][0]);
	MulDirection(axes[0][1], localToWorld, axes[1][1]);
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		// The spot comes from the particle's stored random value and not from a new draw, so equal
		// values give equal spots. The low half sets x and the high half y. Both halves stay
		// within 16 bits after the XOR, which keeps the fractions from 0 to 1 with both ends
		// included: a low half of 0x9221 gives 0, and 0x6DDE gives 1.
		const uint32_t q = p.m_random;
		const float f = float((q & 0xFFFF) ^ 0x9221) / 65535.0f;
		const float e = float((q >> 16) ^ 0x3461) / 65535.0f;
		const auto& x = axes[IsWorldParticle(p) ? 1 : 0][0];
		const auto& y = axes[IsWorldParticle(p) ? 1 : 0][1];
		AddToDisplacedPosition(p, {f * x[0] + e * y[0], f * x[1] + e * y[1], f * x[2] + e * y[2]});
	});
}

// --- DisplacerSphere -----------------------------------------------------------------------

void DisplacerSphere::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_position, L, tableIndex, "position");
	// The radii are given as whole thousandths, so 1500 becomes 1.5. If ReadIntField reports no
	// value, the radius keeps what it had.
	int64_t value;
	if (ReadIntField(L, tableIndex, "inner_radius", value))
		m_innerRadius = float(value) / 1000.0f;
	if (ReadIntField(L, tableIndex, "outer_radius", value))
		m_outerRadius = float(value) / 1000.0f;
	ReadDynamicInt(L, defIndex, tableIndex, "distribution", m_distribution);
}

const char* DisplacerSphere::Save(MOR::PersistWriteStream& stream) const
{
	// The first error is carried down the chain and suppresses every later write. Load repeats the
	// same four steps in the same order.
	const char* error = Behavior::Save(stream);
	error = error ? error : SaveDisplacerVector(stream, m_position);
	error = error ? error : stream.Write(m_innerRadius);
	error = error ? error : stream.Write(m_outerRadius);
	return error ? error : SaveDynamic(stream, m_distribution);
}

const char* DisplacerSphere::Load(MOR::PersistReadStream& stream)
{
	const char* error = Behavior::Load(stream);
	error = error ? error : LoadDisplacerVector(stream, m_position);
	error = error ? error : stream.Read(m_innerRadius);
	error = error ? error : stream.Read(m_outerRadius);
	return error ? error : LoadDynamic(stream, m_distribution);
}

void DisplacerSphere::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
										const Matrix4& worldToLocal)
{
	const int32_t e = m_distribution.GetValue(instance);
	const float scale = ScaleFactor(instance);
	SpacePoint centre;
	centre.Set(m_position, m_flags & kWorldSpace, localToWorld, worldToLocal);
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		float x = RandomRange(-1.0f, 1.0f);
		const float y = RandomRange(-1.0f, 1.0f);
		const float z = RandomRange(-1.0f, 1.0f);
		// Three zero draws have no direction, so X is used.
		if (x == 0.0f && y == 0.0f && z == 0.0f)
			x = 1.0f;
		const MOR::Pointf d = MOR::Normalize3f({x, y, z});
		// The radius is interpolated between the two stored values, so it stays between them even
		// if the outer one is the smaller; the shaped draw then leans the other way.
		float r = m_innerRadius + (m_outerRadius - m_innerRadius) * ShapeRadiusDraw(UnitRandom(), e);
		if (IsWorldParticle(p))
			r *= scale;
		const float(&c)[3] = centre.For(p);
		AddToDisplacedPosition(p, {c[0] + d.x * r, c[1] + d.y * r, c[2] + d.z * r});
	});
}

// --- DisplacerLine and DisplacerRect -------------------------------------------------------

void DisplacerLine::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadPointProperty(m_position1, L, tableIndex, "position1");
	ReadPointProperty(m_position2, L, tableIndex, "position2");
	// Only a real string is accepted, as lua_tolstring would turn a number into text as well. The
	// field is pushed whatever its type, so the pop below has to run in both cases.
	if (lua_getfield(L, tableIndex, "spread") == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, -1, &length);
		m_spread = MOR::StrID(text, int64_t(length));
	}
	lua_pop(L, 1);
	int64_t value;
	if (ReadIntField(L, tableIndex, "speed", value)) {
		// Turns a speed along the segment into a share of it per second, so both positions must
		// have been read by now. A speed of 2000 over a segment 4 long gives 0.5, two seconds from
		// end to end. The lower bound of 0.001 keeps coinciding ends from dividing by zero.
		// DisplacerRect inherits this, with its diagonal as the length.
		const float dx = m_position2[0] - m_position1[0], dy = m_position2[1] - m_position1[1],
					dz = m_position2[2] - m_position1[2];
		m_speed = float(value) / 1000.0f / std::max(std::sqrt(dx * dx + dy * dy + dz * dz), 0.001f);
	}
}

// The speed is copied into the state because a ping-pong sweep flips its sign for each instance on
// its own; the behaviour's m_speed stays as it was set.
void DisplacerLine::InitInstance(ParRenderObj& instance)
{
	InstanceState<SweepState>(instance, m_stateOffset) = {m_speed, 0.0f, 0.0f};
}

const char* DisplacerLine::Save(MOR::PersistWriteStream& stream) const
{
	const char* error = Behavior::Save(stream);
	error = error ? error : SaveDisplacerVector(stream, m_position1);
	error = error ? error : SaveDisplacerVector(stream, m_position2);
	error = error ? error : stream.WriteStrID(m_spread);
	return error ? error : stream.Write(m_speed);
}

const char* DisplacerLine::Load(MOR::PersistReadStream& stream)
{
	const char* error = Behavior::Load(stream);
	error = error ? error : LoadDisplacerVector(stream, m_position1);
	error = error ? error : LoadDisplacerVector(stream, m_position2);
	error = error ? error : stream.ReadStrID(m_spread);
	return error ? error : stream.Read(m_speed);
}

// Moves the sweep on by one step and keeps the old value, so that births can be spread over the
// stretch in between. With a speed of 0.5 and a step of 100 ms the parameter grows by 0.05. In the
// mode that DrawParameter serves with free random values, nothing moves.
void DisplacerLine::OnTransformChanged(ParRenderObj& instance, const Matrix4&, const Matrix4&, const Matrix4&, int32_t)
{
	SweepState& s = InstanceState<SweepState>(instance, m_stateOffset);
	const OptionLists& options = GetOptionLists();
	s.m_previous = s.m_param;
	if (m_spread == options.spread[1])
		return;
	const bool pingPong = m_spread == options.spread[2];
	// One step's worth per update, whatever the number of steps.
	s.m_param += s.m_speed * float(StepLengthMs(m_simulFps, m_stepSeconds)) / 1000.0f;
	if (s.m_param >= 1.0f) {
		// Ping-pong stops exactly at the end and turns round, while m_previous keeps the start of
		// the last stretch. Otherwise the sweep restarts and both values become 0; with only
		// m_param reset, births would scatter over the whole way back.
		if (pingPong) {
			s.m_speed = -s.m_speed;
			s.m_param = 1.0f;
		} else
			s.m_previous = s.m_param = 0.0f;
	} else if (s.m_param <= 0.0f && pingPong) {
		s.m_param = 0.0f;
		s.m_speed = -s.m_speed;
	}
}

float DisplacerLine::DrawParameter(const SweepState& s) const
{
	if (m_spread == GetOptionLists().spread[1])
		return UnitRandom();
	// A point of the stretch the parameter swept in this update.
	const float u = UnitRandom();
	// Mixing the two values spreads the births of one update instead of heaping them on one point:
	// from 0.2 to 0.3, a draw of 0.5 gives 0.25.
	return (1.0f - u) * s.m_previous + u * s.m_param;
}

void DisplacerLine::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
									  const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
									  const Matrix4& worldToLocal)
{
	const SweepState& s = InstanceState<SweepState>(instance, m_stateOffset);
	// Both ends are prepared in both spaces, so the mix below stays within the particle's own
	// space. No scale factor is applied, because the carried ends already contain it.
	SpacePoint a, b;
	a.Set(m_position1, m_flags & kWorldSpace, localToWorld, worldToLocal);
	b.Set(m_position2, m_flags & kWorldSpace, localToWorld, worldToLocal);
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		const float t = DrawParameter(s);
		const float(&pa)[3] = a.For(p);
		const float(&pb)[3] = b.For(p);
		AddToDisplacedPosition(p, {pa[0] + (pb[0] - pa[0]) * t, pa[1] + (pb[1] - pa[1]) * t, pa[2] + (pb[2] - pa[2]) * t});
	});
}

// Uses the inherited sweep, but maps the parameter onto the outline of the rectangle with a and b
// as opposite corners. One run from 0 to 1 goes once round: the first half walks an x edge and a y
// edge, the second half the two opposite ones.
void DisplacerRect::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
									  const uint16_t* born, int32_t bornCount, int32_t, const Matrix4& localToWorld,
									  const Matrix4& worldToLocal)
{
	const SweepState& s = InstanceState<SweepState>(instance, m_stateOffset);
	SpacePoint a, b;
	a.Set(m_position1, m_flags & kWorldSpace, localToWorld, worldToLocal);
	b.Set(m_position2, m_flags & kWorldSpace, localToWorld, worldToLocal);
	// Per space, the x edge's share of half the perimeter; coincident corners
	// (no perimeter) split it evenly.
	float share[2];
	for (int space = 0; space < 2; ++space) {
		const float dx = b.at[space][0] - a.at[space][0];
		const float dy = b.at[space][1] - a.at[space][1];
		// With corners (0, 0) and (3, 1) the x edge gets 0.75 of each half, so the parameter moves
		// at an even pace along long and short edges.
		share[space] = dx + dy == 0.0f ? 0.5f : dx / (dx + dy);
	}
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		const float t = DrawParameter(s);
		const int space = IsWorldParticle(p) ? 1 : 0;
		const float f = share[space];
		const bool side = t > 0.5f;
		// Stretches each half of the parameter to 0..1, while q and r swap corners. With corners
		// (0, 0) and (3, 1) the walk goes from (0, 1) to (3, 1), (3, 0), (0, 0) and back; t = 0.25
		// gives t2 = 0.5, k = 1/3 and the point (2, 1).
		const float t2 = 2.0f * t - (side ? 1.0f : 0.0f);
		const float(&q)[3] = side ? a.at[space] : b.at[space];
		const float(&r)[3] = side ? b.at[space] : a.at[space];
		float x, y;
		// An x edge of no share is never walked (and never divided by).
		if (f > 0.0f && t2 <= f) {
			const float k = 1.0f - t2 / f;
			x = q[0] + (r[0] - q[0]) * k;
			y = q[1];
		} else {
			// A share of 1 never gets here, since t2 does not exceed 1 and the branch above takes
			// it; so the divisor is not zero.
			const float k = (t2 - f) / (1.0f - f);
			x = q[0];
			y = q[1] + (r[1] - q[1]) * k;
		}
		// The outline is flat: its height is that of the first corner, and the second corner's z
		// is not used.
		AddToDisplacedPosition(p, {x, y, a.at[space][2]});
	});
}

// --- DisplacerPolyLine ---------------------------------------------------------------------

namespace {

// One point of the closed path, in both spaces ([0] local, [1] world), and
// the path length up to it.
struct PolyLinePoint {
	// The length is measured in the behaviour's own space only. It can still place points in
	// either space, because a fraction of an edge stays the same fraction when the edge is
	// transformed.
	float at[2][3];
	float length;
};

#pragma pack(push, 4)
// The state owns the point list, and a null pointer stands for no path. Packing to 4 lowers its
// alignment to that of the other states here, which are made of floats.
struct PolyLineState {
	std::vector<PolyLinePoint>* m_points;
	uint8_t m_ready; // the points of the other space are known
};
#pragma pack(pop)

// One lock for every instance's point list: building, carrying into the
// other space and placing.
std::mutex s_polyLineLock;

PolyLineState& PolyLineStateOf(const ParRenderObj& instance, int32_t offset)
{
	return InstanceState<PolyLineState>(instance, offset);
}

} // namespace

// Defined here and not in the header because PolyLineState is known only to this source file.
int32_t DisplacerPolyLine::GetInstanceStateSize() const
{
	return int32_t(sizeof(PolyLineState));
}

void DisplacerPolyLine::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	ReadDynamicFloat(L, defIndex, tableIndex, "emit_start", m_emitStart);
	ReadDynamicFloat(L, defIndex, tableIndex, "emit_end", m_emitEnd);
}

const char* DisplacerPolyLine::Save(MOR::PersistWriteStream& stream) const
{
	if (const char* error = Behavior::Save(stream))
		return error;
	return SaveDisplacerFields(stream, m_emitStart, m_emitEnd);
}

const char* DisplacerPolyLine::Load(MOR::PersistReadStream& stream)
{
	if (const char* error = Behavior::Load(stream))
		return error;
	return LoadDisplacerFields(stream, m_emitStart, m_emitEnd);
}

// Copies the path that the instance names, closes it and adds up the edge lengths. The coordinates
// are filled in for the behaviour's own space only; births wait until OnTransformChanged has
// supplied the other one.
void DisplacerPolyLine::InitInstance(ParRenderObj& instance)
{
	PolyLineState& state = PolyLineStateOf(instance, m_stateOffset);
	// Overwrites the pointer without freeing it, so an instance that already holds a list has to
	// go through ReleaseInstance first.
	state = {nullptr, 0};
	const std::vector<CustomPathRecord> records = CopyCustomPath(instance, kCustomPathWord);
	if (records.empty())
		return;
	// One point more than there are records: the index wraps, and the last point repeats the first
	// to close the path. A square with sides of 1000 gives the lengths 0, 1, 2, 3, 4. A single
	// record gives two equal points and a total of 0.
	auto* points = new std::vector<PolyLinePoint>(records.size() + 1);
	const int own = (m_flags & kWorldSpace) ? 1 : 0;
	for (size_t i = 0; i <= records.size(); ++i) {
		const CustomPathRecord& r = records[i % records.size()];
		PolyLinePoint& point = (*points)[i];
		point = {};
		point.at[own][0] = float(r.x) * 0.001f;
		point.at[own][1] = float(r.y) * 0.001f;
		if (i == 0)
			continue;
		const float(&from)[3] = (*points)[i - 1].at[own];
		const float dx = point.at[own][0] - from[0], dy = point.at[own][1] - from[1];
		point.length = (*points)[i - 1].length + std::sqrt(dx * dx + dy * dy);
	}
	// The list is complete before the lock is taken, so the lock covers only the exchange of the
	// pointer.
	std::lock_guard lock(s_polyLineLock);
	delete state.m_points;
	state.m_points = points;
}

// Frees the list and clears the pointer, so a second release does nothing and later births find no
// path.
void DisplacerPolyLine::ReleaseInstance(ParRenderObj& instance, Particle*, uint64_t*)
{
	PolyLineState& state = PolyLineStateOf(instance, m_stateOffset);
	std::lock_guard lock(s_polyLineLock);
	delete state.m_points;
	state.m_points = nullptr;
}

void DisplacerPolyLine::OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld,
										   const Matrix4& worldToLocal, const Matrix4&, int32_t)
{
	PolyLineState& state = PolyLineStateOf(instance, m_stateOffset);
	const bool worldSpace = m_flags & kWorldSpace;
	const int own = worldSpace ? 1 : 0;
	std::lock_guard lock(s_polyLineLock);
	// The other space is recomputed from the untouched own coordinates on each call, so rounding
	// errors do not pile up as the object moves.
	if (state.m_points)
		for (PolyLinePoint& point : *state.m_points)
			MulPoint(point.at[own], worldSpace ? worldToLocal : localToWorld, point.at[1 - own]);
	// Set even when there is no path. Births then leave the particles where the emitter put them
	// instead of ending them.
	state.m_ready = 1;
}

// Picks a random length along the allowed part of the path, finds the edge that contains it and
// overwrites the particle's position. The lock is held throughout, since the list may be replaced,
// freed or transformed from elsewhere.
void DisplacerPolyLine::InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors,
										  const uint16_t* born, int32_t bornCount, int32_t, const Matrix4&,
										  const Matrix4&)
{
	PolyLineState& state = PolyLineStateOf(instance, m_stateOffset);
	std::lock_guard lock(s_polyLineLock);
	if (!state.m_ready) {
		// No transform yet: nowhere to put them.
		ForDisplacedBorn(*this, particles, selectors, born, bornCount, [](Particle& p) { p.m_lifetime = -1; });
		return;
	}
	const std::vector<PolyLinePoint>* points = state.m_points;
	const size_t n = points ? points->size() : 0;
	if (n == 0)
		return;
	const auto place = [](Particle& p, const float (&at)[3]) { memcpy(p.m_pos, at, sizeof at); };
	if (n == 1) {
		ForDisplacedBorn(*this, particles, selectors, born, bornCount,
						[&](Particle& p) { place(p, (*points)[0].at[IsWorldParticle(p) ? 1 : 0]); });
		return;
	}
	// The stored fractions: a bound emit_start or emit_end does not move them.
	const float a = std::clamp(m_emitStart.m_value, 0.0f, 1.0f);
	// An end before the start collapses the range to the start: 0.8 and 0.5 put all particles at
	// 0.8 of the path.
	const float b = a > m_emitEnd.m_value ? a : std::min(m_emitEnd.m_value, 1.0f);
	const float total = points->back().length;
	ForDisplacedBorn(*this, particles, selectors, born, bornCount, [&](Particle& p) {
		const float h = (a + UnitRandom() * (b - a)) * total;
		size_t k = 1;
		// Finds the first point whose length reaches h. The bound n - 1 keeps k on the last point
		// even if rounding puts h slightly above the total. On the unit square, with a range from
		// 0.25 to 0.75, a draw of 0.75 gives h = 2.5, so k stops at 3 and u is 0.5, the middle of
		// the third edge.
		while (k < n - 1 && (*points)[k].length < h)
			++k;
		const PolyLinePoint& p0 = (*points)[k - 1];
		const PolyLinePoint& p1 = (*points)[k];
		const float span = p1.length - p0.length;
		// Repeated points make an edge of no length; the particle then takes the start of that
		// edge instead of a division by zero.
		const float u = span > 0.0001f ? (h - p0.length) / span : 0.0f;
		const int space = IsWorldParticle(p) ? 1 : 0;
		const float(&from)[3] = p0.at[space];
		const float(&to)[3] = p1.at[space];
		place(p, {from[0] + (to[0] - from[0]) * u, from[1] + (to[1] - from[1]) * u, from[2] + (to[2] - from[2]) * u});
	});
}

} // namespace BT::Particles

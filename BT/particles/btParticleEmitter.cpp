/*
 * Implements the emitter behaviour: how many particles are born in a step, what state they start
 * with and how they are to be drawn. Settings come from a script table through ReadProperties or
 * from a stream through Load; what changes per instance lives in its EmitterState.
 * OnTransformChanged works out world position, velocity and distance fade, GetEmitCount turns
 * these into a number of births, InitParticle fills in a particle, and OnParticleDied gives its
 * place back. Save and Load must keep the same field order.
 */
#include "BT/particles/btParticleEmitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "BT/frame/btRenderConfig.h"
#include "BT/particles/btParRenderer.h"
#include "BT/particles/btParticles.h"
#include "BT/resources/crResourceRequest.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/appConfig.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace BT::Particles {

// A percentage applied in ComputeRate: 100 leaves the rate as it is.
VEX::LuaInt ParticleCountModifier("bt.ParticleCountModifier", 100);
// How many of the first particles an emitter makes in an instance get the important flag;
// InitParticle picks this one for important instances and the next for the others.
VEX::LuaInt ParticlesImportantFromImportant("bt.ParticlesImportantFromImportant", 12);
VEX::LuaInt ParticlesImportantFromNormal("bt.ParticlesImportantFromNormal", 4);

// One global count for all instances, lowered by OnParticleDied for a particle that carries
// kParticleCollisionSlot.
std::atomic<int32_t> g_CollisionSlotCount{0};

namespace {

struct EmitterShaderNames {
	MOR::StrID solid{"Solid"}, add{"Add"}, blend{"Blend"}, premultiplied{"Premultiplied"}, overlay{"Overlay"},
		addLight{"Add Light"}, blendExposed{"Blend Exposed"}, distortion{"Distortion"};
};

const EmitterShaderNames& EmitterShaderNameIds()
{
	static const EmitterShaderNames names;
	return names;
}
// Forces the names to be built during start-up rather than in the first ReadProperties.
[[maybe_unused]] const EmitterShaderNames& s_emitterShaderNames = EmitterShaderNameIds();

struct EmitterRegistration {
	EmitterRegistration() { RegisterBehaviorClass("ParticleEmitter", CreateBehavior<PlainEmitter>); }
} s_emitterRegistration;

// A string field as an id; the empty id when absent or not a string.
MOR::StrID ReadEmitterStrID(lua_State* L, int tableIndex, const char* name)
{
	MOR::StrID id;
	if (lua_getfield(L, tableIndex, name) == LUA_TSTRING) {
		size_t length = 0;
		const char* text = lua_tolstring(L, -1, &length);
		id = MOR::StrID(text, int64_t(length));
	}
	lua_pop(L, 1);
	return id;
}

// A value beyond the field's width is held at its end, and said so once.
template <class T>
bool ReadEmitterInt(lua_State* L, int tableIndex, const char* name, T& out)
{
	// An unread field returns before out is touched, so the caller's default stands. For a 32-bit
	// field 3000000000 is held at 2147483647.
	int64_t value;
	if (!ReadIntField(L, tableIndex, name, value))
		return false;
	const int64_t held = std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
	if (held != value)
		MOR::LogDebug.PrintErrorOnce("Particle emitter: \"%s\" %lld is out of range; %lld is used", name,
									 static_cast<long long>(value), static_cast<long long>(held));
	out = T(held);
	return true;
}

// A dynamic value bound, or read like an integer of the given scale.
void ReadEmitterDynamic(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicInt& value)
{
	ReadDynamicInt(L, defIndex, tableIndex, name, value);
}

void ReadEmitterDynamic(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicBool& value)
{
	value.m_index = BindDynamicParam(L, defIndex, tableIndex, name);
	if (value.m_index == -1)
		value.m_value = ReadBoolField(L, tableIndex, name);
}

void ReadEmitterDynamic(lua_State* L, int defIndex, int tableIndex, const char* name, DynamicPoint& value)
{
	value.m_index = BindDynamicParam(L, defIndex, tableIndex, name);
	// A point takes three consecutive words. An index with fewer than three words left below
	// kCustomWords is treated as unbound, and the literal is read instead.
	if (value.m_index > kCustomWords - 3)
		value.m_index = -1;
	if (value.m_index != -1)
		return;
	lua_getfield(L, tableIndex, name);
	if (const MOR::Point* p = VEX::LuaToPoint(L, -1)) {
		value.m_value[0] = float(p->x) * 0.001f;
		value.m_value[1] = float(p->y) * 0.001f;
		value.m_value[2] = float(p->z) * 0.001f;
	}
	lua_pop(L, 1);
}

// The "from" and "to" fields of a table field.
template <class T>
void ReadEmitterRange(lua_State* L, int tableIndex, const char* name, T& from, T& to)
{
	if (lua_getfield(L, tableIndex, name) == LUA_TTABLE) {
		const int table = lua_gettop(L);
		ReadEmitterInt(L, table, "from", from);
		ReadEmitterInt(L, table, "to", to);
	}
	lua_pop(L, 1);
}

void PackEmitterCurve(const VEX::CurvePointsStatic<4>& curve, PackedCurve4& out)
{
	curve.GetNormalized(out.m_points, 1000.0f, 1000.0f);
}

// A resource path as a reference; an empty or unresolved path gives the
// empty reference.
MOR::TResourceReference<> ReadEmitterResource(lua_State* L, int tableIndex, const char* name)
{
	MOR::TResourceReference<> ref;
	// The manager pointer is tested before GetResourceManager is called; without a manager the
	// reference stays empty.
	if (lua_getfield(L, tableIndex, name) == LUA_TSTRING && lua_rawlen(L, -1) > 0 && MOR::g_ResourceManager.load())
		MOR::TResourceReference<>::FromId(MOR::GetResourceManager().GetResourceID(lua_tostring(L, -1)), ref);
	lua_pop(L, 1);
	return ref;
}

const char* SaveEmitterResource(MOR::PersistWriteStream& stream, const MOR::TResourceReference<>& ref)
{
	const MOR::ResourceEntry* entry = ref.GetEntry();
	return stream.WriteStrID(MOR::StrID(entry ? entry->m_id : 0));
}

const char* LoadEmitterResource(MOR::PersistReadStream& stream, MOR::TResourceReference<>& ref)
{
	MOR::StrID path;
	if (const char* error = stream.ReadStrID(path))
		return error;
	// Loaded into a temporary, so a read error leaves ref as it was, while an empty path replaces
	// it with the empty reference.
	MOR::TResourceReference<> loaded;
	if (!path.IsEmpty() && MOR::g_ResourceManager.load())
		MOR::ReadResourceReference(MOR::GetResourceManager().GetResourceID(path.Text()), loaded);
	ref = std::move(loaded);
	return nullptr;
}

const char* SaveEmitterFlagByte(MOR::PersistWriteStream& stream, uint32_t flags, uint32_t bit)
{
	return stream.Write(uint8_t((flags & bit) ? 1 : 0));
}

} // namespace

// Copies member by member, so a field added to the settings has to be added here and in operator==
// as well.
EmitterRenderSettings& EmitterRenderSettings::operator=(const EmitterRenderSettings& other)
{
	if (this == &other)
		return *this;
	m_shader = other.m_shader;
	m_geometry = other.m_geometry;
	m_lightSoftness = other.m_lightSoftness;
	m_texture = other.m_texture;
	m_normalMap = other.m_normalMap;
	m_framesX = other.m_framesX;
	m_framesY = other.m_framesY;
	m_alphaTest = other.m_alphaTest;
	memcpy(m_faceDirection, other.m_faceDirection, sizeof m_faceDirection);
	m_drawingOrder = other.m_drawingOrder;
	m_flowSpeed = other.m_flowSpeed;
	m_flowScale = other.m_flowScale;
	m_farSoftness = other.m_farSoftness;
	m_nearSoftness = other.m_nearSoftness;
	m_farSoftnessCurve = other.m_farSoftnessCurve;
	m_nearSoftnessCurve = other.m_nearSoftnessCurve;
	m_viewAngleSoftnessCurve = other.m_viewAngleSoftnessCurve;
	m_viewDependentOpacity = other.m_viewDependentOpacity;
	m_decalDepth = other.m_decalDepth;
	m_decalGroup = other.m_decalGroup;
	m_renderFlags = other.m_renderFlags;
	m_matRoughness = other.m_matRoughness;
	m_matMetallic = other.m_matMetallic;
	m_selfIllum = other.m_selfIllum;
	m_depthOffset = other.m_depthOffset;
	m_outlineStarts = other.m_outlineStarts;
	m_outlinePoints = other.m_outlinePoints;
	return *this;
}

bool EmitterRenderSettings::operator==(const EmitterRenderSettings& o) const
{
	return m_shader == o.m_shader && m_geometry == o.m_geometry && m_lightSoftness == o.m_lightSoftness &&
		m_texture.GetEntry() == o.m_texture.GetEntry() && m_normalMap.GetEntry() == o.m_normalMap.GetEntry() &&
		m_framesX == o.m_framesX && m_framesY == o.m_framesY && m_alphaTest == o.m_alphaTest &&
		std::equal(m_faceDirection, m_faceDirection + 3, o.m_faceDirection) && m_drawingOrder == o.m_drawingOrder &&
		m_flowSpeed == o.m_flowSpeed && m_flowScale == o.m_flowScale && m_farSoftness == o.m_farSoftness &&
		m_nearSoftness == o.m_nearSoftness && m_farSoftnessCurve == o.m_farSoftnessCurve &&
		m_nearSoftnessCurve == o.m_nearSoftnessCurve && m_viewAngleSoftnessCurve == o.m_viewAngleSoftnessCurve &&
		m_viewDependentOpacity == o.m_viewDependentOpacity && m_decalDepth == o.m_decalDepth &&
		m_decalGroup == o.m_decalGroup && m_renderFlags == o.m_renderFlags && m_matRoughness == o.m_matRoughness &&
		m_matMetallic == o.m_matMetallic && m_selfIllum == o.m_selfIllum && m_depthOffset == o.m_depthOffset &&
		m_outlineStarts == o.m_outlineStarts && m_outlinePoints == o.m_outlinePoints;
}

// Tests the settings that must match for two emitters to share a render operation. It is looser
// than operator==: decal depth and outlines, for example, may differ.
bool PlainEmitter::CanShareRenderOp(const Behavior& a, const Behavior& b)
{
	const EmitterRenderSettings* x = (a.m_flags & kEmitter) ? a.GetRenderSettings() : nullptr;
	const EmitterRenderSettings* y = (b.m_flags & kEmitter) ? b.GetRenderSettings() : nullptr;
	if (!x || !y)
		return false;
	return x->m_renderFlags == y->m_renderFlags && x->m_alphaTest == y->m_alphaTest && x->m_shader == y->m_shader &&
		x->m_drawingOrder == y->m_drawingOrder &&
		std::equal(x->m_faceDirection, x->m_faceDirection + 3, y->m_faceDirection) &&
		x->m_farSoftness == y->m_farSoftness && x->m_nearSoftness == y->m_nearSoftness &&
		x->m_farSoftnessCurve == y->m_farSoftnessCurve && x->m_nearSoftnessCurve == y->m_nearSoftnessCurve &&
		x->m_viewAngleSoftnessCurve == y->m_viewAngleSoftnessCurve &&
		x->m_viewDependentOpacity == y->m_viewDependentOpacity && x->m_framesX == y->m_framesX &&
		x->m_framesY == y->m_framesY && x->m_matRoughness == y->m_matRoughness &&
		x->m_matMetallic == y->m_matMetallic && x->m_selfIllum == y->m_selfIllum &&
		x->m_depthOffset == y->m_depthOffset && x->m_texture.GetEntry() == y->m_texture.GetEntry() &&
		x->m_normalMap.GetEntry() == y->m_normalMap.GetEntry() && x->m_decalGroup == y->m_decalGroup;
}

PlainEmitter::PlainEmitter() : Behavior(kEmitter) {}

PlainEmitter::~PlainEmitter() = default;

// Sets kAlwaysUpdate only when the distortion scale really moves: a mode other than 0, a start
// before the end and a maximum above the base. The flag is never cleared here. ReadProperties and
// Load both call this once the distortion fields are in place.
void PlainEmitter::ApplyDistortionAnimation()
{
	if (m_distortionMode != 0 && m_distortionStart < m_distortionEnd && m_distortionScaleMax > m_distortionScale)
		m_flags |= kAlwaysUpdate;
}

void PlainEmitter::ReadProperties(lua_State* L, int defIndex, int tableIndex)
{
	defIndex = lua_absindex(L, defIndex);
	tableIndex = lua_absindex(L, tableIndex);
	Behavior::ReadProperties(L, defIndex, tableIndex);
	EmitterRenderSettings& rs = m_renderSettings;
	// The flag helper and the branches below can only set bits, so reading a table again must
	// start from zero.
	rs.m_renderFlags = 0;

	ReadEmitterDynamic(L, defIndex, tableIndex, "enabled", m_enabled);
	ReadEmitterDynamic(L, defIndex, tableIndex, "max_live_count", m_maxLiveCount);
	ReadDynamicFloat(L, defIndex, tableIndex, "parts_per_sec", m_partsPerSec);
	ReadDynamicFloat(L, defIndex, tableIndex, "parts_per_meter", m_partsPerMeter);
	int64_t value;
	if (ReadIntField(L, tableIndex, "parts_per_meter_min_velocity", value))
		m_partsPerMeterMinVelocity = float(value) / 1000.0f;
	ReadDynamicFloat(L, defIndex, tableIndex, "part_emit_modifier", m_partEmitModifier);

	if (lua_getfield(L, tableIndex, "geometry_building") == LUA_TSTRING) {
		// The view points into Lua's string, which stays alive while it is on the stack, so it
		// must not be used after the pop.
		const std::string_view text = lua_tostring(L, -1);
		if (text == "Particle")
			rs.m_geometry = kGeometryParticle;
		else if (text == "Decal") {
			rs.m_geometry = kGeometryDecal;
			rs.m_renderFlags |= kRenderDecal;
		}
	}
	lua_pop(L, 1);
	if (ReadIntField(L, tableIndex, "decal_depth", value))
		rs.m_decalDepth = float(value) / 1000.0f;
	{
		const MOR::StrID group = ReadEmitterStrID(L, tableIndex, "decal_group");
		const auto& groups = GetOptionLists().decalGroup;
		// A group that is not in the list yields the list's length, one past the last valid index.
		rs.m_decalGroup = int32_t(std::find(std::begin(groups), std::end(groups), group) - std::begin(groups));
	}
	ReadEmitterDynamic(L, defIndex, tableIndex, "lifetime_min", m_lifetimeMin);
	ReadEmitterDynamic(L, defIndex, tableIndex, "lifetime_max", m_lifetimeMax);
	if (lua_getfield(L, tableIndex, "light_softness") == LUA_TNUMBER)
		rs.m_lightSoftness = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
	ReadEmitterInt(L, tableIndex, "drawing_order", rs.m_drawingOrder);
	ReadEmitterRange(L, tableIndex, "emit_fade", m_emitFadeFrom, m_emitFadeTo);

	// Softness: -1 means as the other one, else as "softness".
	int32_t softness = 0, near = 0, far = 0;
	// All three start at 0, so a missing near or far value means 0 and not -1.
	ReadEmitterInt(L, tableIndex, "softness", softness);
	ReadEmitterInt(L, tableIndex, "near_softness", near);
	ReadEmitterInt(L, tableIndex, "far_softness", far);
	// Softness 5 with both sides at -1 gives 5 and 5; near 2 with far -1 gives 2 and 2; near -1
	// with far 3 gives 3 and 3.
	const int32_t fallback = far != -1 ? far : near != -1 ? near : softness;
	rs.m_nearSoftness = near == -1 ? fallback : near;
	rs.m_farSoftness = far == -1 ? fallback : far;

	// One curve read after the other: a missing curve repeats the one before.
	VEX::CurvePointsStatic<4> curve;
	// With only the far curve given, all three end up equal; with only the near one, the far curve
	// is the default-constructed one.
	for (const auto& [name, packed] : {std::pair{"far_softness_curve", &rs.m_farSoftnessCurve},
									   std::pair{"near_softness_curve", &rs.m_nearSoftnessCurve},
									   std::pair{"viewangle_softness_curve", &rs.m_viewAngleSoftnessCurve}}) {
		lua_getfield(L, tableIndex, name);
		VEX::LuaReadValue(L, lua_gettop(L), curve);
		lua_pop(L, 1);
		PackEmitterCurve(curve, *packed);
	}
	ReadEmitterInt(L, tableIndex, "view_dependent_opacity", rs.m_viewDependentOpacity);
	ReadEmitterInt(L, tableIndex, "emit_detail_level", m_emitDetailLevel);
	const auto flag = [&](const char* name, uint32_t bit) {
		if (ReadBoolField(L, tableIndex, name))
			rs.m_renderFlags |= bit;
	};
	flag("world_space", kRenderWorldSpace);
	flag("no_depth_test", kRenderNoDepthTest);
	flag("filtering_bilinear", kRenderBilinear);
	flag("sort", kRenderSort);
	ReadEmitterInt(L, tableIndex, "alpha_test", rs.m_alphaTest);
	ReadEmitterInt(L, tableIndex, "mat_roughness", rs.m_matRoughness);
	ReadEmitterInt(L, tableIndex, "mat_metallic", rs.m_matMetallic);
	ReadEmitterInt(L, tableIndex, "self_illum", rs.m_selfIllum);
	if (ReadIntField(L, tableIndex, "depth_offset", value))
		rs.m_depthOffset = float(value) / 100.0f;
	if (ReadIntField(L, tableIndex, "distortion_scale", value))
		m_distortionScale = float(value) / 1000.0f;
	if (ReadIntField(L, tableIndex, "distortion_scale_max", value))
		m_distortionScaleMax = float(value) / 1000.0f;
	ReadEmitterInt(L, tableIndex, "distortion_start", m_distortionStart);
	ReadEmitterInt(L, tableIndex, "distortion_end", m_distortionEnd);
	if (lua_getfield(L, tableIndex, "distortion_mode") == LUA_TSTRING) {
		const std::string_view text = lua_tostring(L, -1);
		if (text == "Fixed")
			m_distortionMode = 0;
		else if (text == "Ramp")
			m_distortionMode = 1;
		else if (text == "Ping-Pong")
			m_distortionMode = 2;
	}
	lua_pop(L, 1);
	// Must come after the five distortion fields, which it reads.
	ApplyDistortionAnimation();
	flag("interior", kRenderInterior);
	flag("exterior", kRenderExterior);
	// Both are resolved before the lock is taken, so the resource manager is not called with
	// g_OutlineLock held.
	MOR::TResourceReference<> texture = ReadEmitterResource(L, tableIndex, "texture");
	MOR::TResourceReference<> normalMap = ReadEmitterResource(L, tableIndex, "normalmap");
	{
		std::lock_guard lock(g_OutlineLock);
		lua_getfield(L, tableIndex, "frames");
		const MOR::Point* frames = VEX::LuaToPoint(L, -1);
		// A missing, zero or negative frame count becomes 1 in that direction.
		rs.m_framesX = std::max(frames ? frames->x : 1, 1);
		rs.m_framesY = std::max(frames ? frames->y : 1, 1);
		lua_pop(L, 1);
		rs.m_texture = std::move(texture);
		rs.m_normalMap = std::move(normalMap);
		rs.m_outlineStarts.clear();
		rs.m_outlinePoints.clear();
		lua_getfield(L, tableIndex, "outlines");
		if (lua_istable(L, -1)) {
			const int outlines = lua_gettop(L);
			const lua_Integer n = lua_Integer(lua_rawlen(L, outlines));
			// Outlines are flattened into one array of x, y pairs, with the start of each kept as
			// a 16-bit index into it. The loop ends once 65536 floats are stored, because a later
			// start would not fit. A first outline of 4 points fills 8 floats, so the second
			// starts at 8.
			for (lua_Integer i = 1; i <= n && rs.m_outlinePoints.size() < 65536; ++i) {
				// Pushed before the type test, so an entry that is not a table still gets a start
				// and the numbering of later outlines holds.
				rs.m_outlineStarts.push_back(uint16_t(rs.m_outlinePoints.size()));
				if (lua_rawgeti(L, outlines, i) == LUA_TTABLE) {
					const lua_Integer m = lua_Integer(lua_rawlen(L, -1));
					for (lua_Integer j = 1; j <= m; ++j) {
						lua_rawgeti(L, -1, j);
						if (const MOR::Point* p = VEX::LuaToPoint(L, -1)) {
							// Coordinates are divided by 4096, so 2048 becomes 0.5.
							rs.m_outlinePoints.push_back(float(p->x) / 4096.0f);
							rs.m_outlinePoints.push_back(float(p->y) / 4096.0f);
						}
						lua_pop(L, 1);
					}
				}
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
	}
	{
		const MOR::StrID shader = ReadEmitterStrID(L, tableIndex, "shader");
		const EmitterShaderNames& names = EmitterShaderNameIds();
		if (shader == names.solid)
			rs.m_shader = kShaderSolid;
		else if (shader == names.add)
			rs.m_shader = kShaderAdd;
		else if (shader == names.blend)
			rs.m_shader = kShaderBlend;
		else if (shader == names.premultiplied)
			rs.m_shader = kShaderPremultiplied;
		else if (shader == names.overlay)
			rs.m_shader = kShaderOverlay;
		else if (shader == names.addLight)
			rs.m_shader = kShaderAddLight;
		else if (shader == names.distortion) {
			// Distortion is not a shader value of its own: it is blending plus a render flag.
			rs.m_shader = kShaderBlend;
			rs.m_renderFlags |= kRenderDistortion;
		} else if (shader == names.blendExposed)
			rs.m_shader = kShaderBlendExposed;
	}
	flag("receive_shadow", kRenderReceiveShadow);
	// Without a normal map these options are not looked up. An emitter with the distortion shader
	// does not take the normal-to-distortion flag; Load keeps the same rule.
	if (rs.m_normalMap) {
		if (!(rs.m_renderFlags & kRenderDistortion))
			flag("normal_to_distortion", kRenderNormalToDistortion);
		flag("normal_as_flow_map", kRenderNormalAsFlowMap);
		ReadEmitterInt(L, tableIndex, "flow_speed", rs.m_flowSpeed);
		ReadEmitterInt(L, tableIndex, "flow_scale", rs.m_flowScale);
	}
	ReadEmitterDynamic(L, defIndex, tableIndex, "position", m_position);
	ReadDynamicFloat(L, defIndex, tableIndex, "size_min", m_sizeMin);
	ReadDynamicFloat(L, defIndex, tableIndex, "size_max", m_sizeMax);
	// The angles are floats but are read as integers, so they pass through temporaries, and a
	// missing side keeps its old value.
	float angleFrom = m_angleFrom, angleTo = m_angleTo;
	int32_t angle[2] = {0, 0};
	if (lua_getfield(L, tableIndex, "angle") == LUA_TTABLE) {
		const int table = lua_gettop(L);
		if (ReadEmitterInt(L, table, "from", angle[0]))
			angleFrom = float(angle[0]);
		if (ReadEmitterInt(L, table, "to", angle[1]))
			angleTo = float(angle[1]);
	}
	lua_pop(L, 1);
	m_angleFrom = angleFrom;
	m_angleTo = angleTo;
	ReadEmitterRange(L, tableIndex, "alpha", m_alphaFrom, m_alphaTo);

	// These limits touch only the literals. A bound parameter can still deliver a value outside
	// them, so GetEmitCount clamps its count again and InitParticle its sizes.
	if (m_maxLiveCount.m_value < 1)
		m_maxLiveCount.m_value = 0;
	if (m_partsPerSec.m_value < 0.0f)
		m_partsPerSec.m_value = 0.0f;
	if (m_lifetimeMin.m_value < 1)
		m_lifetimeMin.m_value = 0;
	if (m_lifetimeMax.m_value < 1)
		m_lifetimeMax.m_value = 0;
	m_alphaFrom = std::clamp(m_alphaFrom, 0, 255);
	m_alphaTo = std::clamp(m_alphaTo, 0, 255);
	rs.m_drawingOrder = std::clamp(rs.m_drawingOrder, 0, 10);
}

// Names the ten dynamic members that ReadProperties can bind, so a new one belongs here too.
bool PlainEmitter::UsesDynamicParams() const
{
	return m_enabled.IsBound() || m_maxLiveCount.IsBound() || m_partsPerSec.IsBound() || m_partsPerMeter.IsBound() ||
		m_partEmitModifier.IsBound() || m_lifetimeMin.IsBound() || m_lifetimeMax.IsBound() || m_position.IsBound() ||
		m_sizeMin.IsBound() || m_sizeMax.IsBound();
}

// A bound switch could differ between objects, so only an emitter enabled by a literal true can be
// grouped.
bool PlainEmitter::CanGroup() const
{
	return Behavior::CanGroup() && !m_enabled.IsBound() && m_enabled.m_value;
}

// InitParticle uses the minimum when it is above the maximum, so the larger of the two is the
// bound.
int32_t PlainEmitter::GetMaxLifetime() const
{
	return std::max(m_lifetimeMin.m_value, m_lifetimeMax.m_value);
}

void PlainEmitter::InitInstance(ParRenderObj& instance)
{
	EmitterState& s = State(instance);
	// Zeroing also clears m_hasWorldPosition, so the first OnTransformChanged stores a position
	// without deriving a velocity from it.
	memset(&s, 0, sizeof s);
	// Differs from any ordinary percentage, so the ComputeRate call below works out the base rate.
	s.m_countModifier = -1;
	s.m_stepFraction = 1.0f;
	s.m_distanceFade = 1.0f;
	s.m_distortionScaleNow = m_distortionScale;
	s.m_settings = GetRenderSettings();
	ComputeRate(instance, s);
}

void PlainEmitter::OnDynamicParamsChanged(ParRenderObj& instance, const int32_t*)
{
	ComputeRate(instance, State(instance));
}

// Works in two layers: a base rate per second, kept in the state, and the current rate, which adds
// distance fade and the emit modifier (1000 is neutral) and is split into whole and fraction for
// GetEmitCount.
void PlainEmitter::ComputeRate(const ParRenderObj& instance, EmitterState& s) const
{
	const int32_t modifier = int32_t(ParticleCountModifier.m_value);
	// Recomputing also restarts m_secondFraction, which GetEmitCount carries from second to
	// second, so an unchanged modifier with a literal rate skips it.
	if (s.m_countModifier != modifier || m_partsPerSec.IsBound()) {
		s.m_countModifier = modifier;
		const float pps = m_partsPerSec.GetValue(instance);
		const int32_t lifetime = m_lifetimeMax.GetValue(instance);
		const int32_t fps = m_simulFps;
		float rate = pps;
		// Numerous particles are thinned by the modifier, down to a floor of
		// twelve alive at once.
		if (lifetime != 0 && fps != 0 && float(lifetime) * pps / float(fps) > 12.0f)
			rate = std::max(float(modifier) * pps / 100.0f, float(int64_t(fps) * 12 / lifetime));
		s.m_rate = rate;
		s.m_secondFraction = rate - std::floor(rate);
	}
	const float f = s.m_rate * s.m_distanceFade * (m_partEmitModifier.GetValue(instance) / 1000.0f);
	const float whole = std::floor(f);
	s.m_rateInt = int32_t(whole);
	s.m_rateFrac = f - whole;
}

// Takes the larger of a time-based and a distance-based count, limits it to the room left under
// the live maximum, and books the result in m_liveCount at once. The count stays right only if
// that many particles are created and each is later passed to OnParticleDied.
int32_t PlainEmitter::GetEmitCount(ParRenderObj& instance, int32_t time)
{
	if (!m_enabled.GetValue(instance))
		return 0;
	EmitterState& s = State(instance);
	// Kept for GetBoundsPoint, which returns the point stored here.
	if (m_flags & kWorldSpace)
		memcpy(s.m_emitPosition, s.m_worldPosition, sizeof s.m_emitPosition);
	else
		m_position.GetValue(instance, s.m_emitPosition);
	ComputeRate(instance, s);

	const int32_t fps = m_simulFps;
	if (fps <= 0)
		return 0;
	// k is the step's number within its second: 1100 ms at 30 fps is step 33, so k is 3. The
	// product is 64-bit, so a large time cannot overflow it.
	const int32_t k = int32_t((int64_t(fps) * time / 1000) % fps);
	int64_t n = s.m_rateInt;
	// Carries the fractional rate over whole seconds. At 2.5 per second the fraction starts at
	// 0.5, reaches 1.0 at the first step 0, and the rest of that second uses n = 3; at the next
	// step 0 it falls back to 0.5 and n stays 2. The seconds thus alternate between 3 and 2.
	if (s.m_secondFraction >= 1.0f) {
		if (k == 0)
			s.m_secondFraction = s.m_secondFraction - 1.0f + s.m_rateFrac;
		else
			++n;
	} else if (k == 0)
		s.m_secondFraction += s.m_rateFrac;
	// Differences of a rounded-down running total spread n evenly over the second without losing
	// any. With n = 10 and 30 fps, k = 0 and 1 give 0 and k = 2 gives 30/30 - 20/30 = 1, so every
	// third step emits.
	const int64_t byTime = n * (k + 1) / fps - n * k / fps;

	int64_t byDistance = 0;
	const float ppm = m_partsPerMeter.GetValue(instance);
	// m_velocity is the movement of one step, so ppm times its length is the number due now.
	// Movement slower than the minimum counts as standing still.
	if (ppm > 0.0f) {
		float v = std::sqrt(s.m_velocity[0] * s.m_velocity[0] + s.m_velocity[1] * s.m_velocity[1] +
							s.m_velocity[2] * s.m_velocity[2]);
		if (v > 0.0f && v < m_partsPerMeterMinVelocity)
			v = 0.0f;
		const float x = ppm * v * s.m_distanceFade;
		// The fraction is carried: 4 per metre at 0.3 per step is 1.2, so one particle is due and
		// 0.2 is kept, which adds one more after about five steps.
		byDistance = int64_t(x);
		s.m_distanceFraction += x - float(byDistance);
		if (s.m_distanceFraction >= 1.0f) {
			const float carried = std::trunc(s.m_distanceFraction);
			byDistance += int64_t(carried);
			s.m_distanceFraction -= carried;
		}
	}
	int64_t count = std::max(byTime, byDistance);
	// A bound maximum can fall below the number already alive; the room is then negative, and the
	// clamp below turns it into 0.
	if (count > 0)
		count = std::min<int64_t>(count, int64_t(m_maxLiveCount.GetValue(instance)) - s.m_liveCount);
	count = std::clamp<int64_t>(count, 0, 0x7FFFFFFF);
	s.m_liveCount += int32_t(count);
	// The share of a step per particle, used by InitParticle to spread births along the path; 1
	// when there are none, to avoid dividing by zero.
	s.m_stepFraction = count ? 1.0f / float(count) : 1.0f;
	return int32_t(count);
}

void PlainEmitter::InitParticle(ParRenderObj& instance, Particle& p, uint64_t& selector, int32_t time, float index)
{
	EmitterState& s = State(instance);
	p.m_random = uint32_t(NextRandom());
	p.m_emitter = int8_t(m_index);
	p.m_renderGroup = int8_t(m_renderGroup);
	selector = m_selectorMask & kBinsMask;
	p.m_birthTime = time;

	const int32_t lmax = m_lifetimeMax.GetValue(instance);
	const int32_t lmin = m_lifetimeMin.GetValue(instance);
	int32_t life = lmin;
	// Both ends are included: 20 to 30 takes the random number modulo 11. The sum is done in 64
	// bits so that a wide range cannot overflow.
	if (lmax > lmin)
		life = int32_t(int64_t(lmin) + int64_t(NextRandom() % uint64_t(int64_t(lmax) - lmin + 1)));
	// A lifetime of zero means no limit.
	p.m_lifetime = life ? life : kNeverDies;
	p.m_age = 0;
	p.m_frameX = p.m_frameY = 0;
	p.m_flags = 0;

	if (m_renderSettings.m_renderFlags & kRenderWorldSpace)
		p.m_flags |= kParticleWorldSpace;
	// Counts births since InitInstance and does not go down when particles die, so only an
	// instance's earliest particles fall within the quota.
	++s.m_emittedCount;
	const int64_t quota = (instance.m_flags & kInstanceImportant) ? ParticlesImportantFromImportant.m_value
																  : ParticlesImportantFromNormal.m_value;
	if (s.m_emittedCount <= quota)
		p.m_flags |= kParticleImportant;

	// Particles lie at an 82-byte stride: their fields are written by value,
	// never through a reference that would claim alignment.
	float position[3];
	// A world-space particle starts from the position OnTransformChanged last stored; a local one
	// takes the emitter's own position value.
	if (p.m_flags & kParticleWorldSpace)
		memcpy(position, s.m_worldPosition, sizeof position);
	else
		m_position.GetValue(instance, position);
	memcpy(p.m_pos, position, sizeof position);
	p.m_normal = PackDirection(0.0f, 0.0f, 1.0f);

	// A bound size can be negative, so the floor is applied here at use.
	const float smin = std::max(m_sizeMin.GetValue(instance), 0.0f);
	const float smax = std::max(m_sizeMax.GetValue(instance), 0.0f);
	p.m_size[0] = p.m_size[1] = FloatToHalf16(RandomRange(smin, smax));
	p.m_resize[0] = p.m_resize[1] = 0;
	p.m_emissive = 0;
	p.m_dissolve[0] = p.m_dissolve[1] = 0;
	p.m_angularVelocity = 0;

	p.m_angle = RandomRange(m_angleFrom, m_angleTo);
	p.m_velocity[0] = p.m_velocity[1] = p.m_velocity[2] = 0.0f;

	const int64_t u5 = int64_t(NextRandom() % kUnitRandomModulus);
	// Also works for a falling range: from 200 to 100 with u5 = 524288 gives 200 - 50 = 150.
	const int32_t alpha = int32_t(m_alphaFrom + int32_t(int64_t(m_alphaTo - m_alphaFrom) * u5 / 1048576));
	const uint16_t one = FloatToHalf16(1.0f);
	const uint16_t a = FloatToHalf16(float(alpha) / 255.0f);
	for (int i = 0; i < 3; ++i)
		p.m_color[i] = p.m_baseColor[i] = one;
	p.m_color[3] = p.m_baseColor[3] = a;

	// Steps back along the last movement so that births do not bunch at one point. With 4 born,
	// index 2 and a random part of 0.5, back is 0.25 * 2.5 = 0.625 of the movement. m_velocity is
	// in world space, so local particles are left out.
	if (m_spreadAlongPath && (p.m_flags & kParticleWorldSpace)) {
		const float back = s.m_stepFraction * (UnitRandom() + index);
		for (int i = 0; i < 3; ++i)
			p.m_pos[i] -= s.m_velocity[i] * back;
	}
}

void PlainEmitter::OnParticleDied(ParRenderObj& instance, Particle& particle)
{
	// Pairs with the increment in GetEmitCount; a missed or doubled call would skew the room under
	// the live maximum.
	--State(instance).m_liveCount;
	// The flag is cleared together with the count, so one slot cannot be given back twice.
	if (particle.m_flags & kParticleCollisionSlot) {
		g_CollisionSlotCount.fetch_sub(1, std::memory_order_relaxed);
		particle.m_flags &= uint8_t(~kParticleCollisionSlot);
	}
}

void PlainEmitter::OnTransformChanged(ParRenderObj& instance, const Matrix4& m, const Matrix4&, const Matrix4& v,
									  int32_t steps)
{
	EmitterState& s = State(instance);
	float p[3];
	m_position.GetValue(instance, p);
	float w[3];
	for (int i = 0; i < 3; ++i)
		w[i] = p[0] * m[0][i] + p[1] * m[1][i] + p[2] * m[2][i] + m[3][i];
	if (s.m_hasWorldPosition) {
		// The move since the last call is shared over the steps in between: 0.6 over 3 steps is
		// 0.2 per step. At least one step is assumed, so the division is by 1 or more.
		const float inv = 1.0f / float(std::max(steps, 1));
		for (int i = 0; i < 3; ++i)
			s.m_velocity[i] = (w[i] - s.m_worldPosition[i]) * inv;
	}
	memcpy(s.m_worldPosition, w, sizeof w);
	s.m_hasWorldPosition = 1;

	float d2 = 0.0f;
	for (int k = 0; k < 3; ++k) {
		// Recovers the camera position from the view matrix by applying the transposed rotation to
		// the negated translation, which holds when its 3x3 part is a pure rotation.
		const float camera = -(v[3][0] * v[k][0] + v[3][1] * v[k][1] + v[3][2] * v[k][2]);
		d2 += (camera - w[k]) * (camera - w[k]);
	}
	const float d = std::sqrt(d2);
	s.m_distanceFade = 1.0f;
	// Full strength between the two limits, then a squared fall-off over a quarter of their
	// distance. With 0 and 100 the band is 25: at 110 the excess is 10 and the fade is 0.6 * 0.6 =
	// 0.36, and from 125 on it is 0. Equal limits give an empty band and so 0 outside them.
	if (d > float(m_emitFadeTo) || d < float(m_emitFadeFrom)) {
		const float band = float(m_emitFadeTo - m_emitFadeFrom) * 0.25f;
		const float e = std::max(d - float(m_emitFadeTo), float(m_emitFadeFrom) - d);
		s.m_distanceFade = band > e ? (1.0f - e / band) * (1.0f - e / band) : 0.0f;
	}
}

// Leaves the particles alone and just advances the instance's distortion scale, which
// GetInstanceRenderData exposes.
void PlainEmitter::UpdateParticles(ParRenderObj& instance, Particle*, uint64_t*, int32_t, int32_t time,
								   const Matrix4&, const Matrix4&)
{
	EmitterState& s = State(instance);
	const float scale = m_distortionScale, max = m_distortionScaleMax;
	const int32_t start = m_distortionStart, end = m_distortionEnd;
	switch (m_distortionMode) {
	case 1:
		// Until start the value from InitInstance remains. With scale 0.2, max 1, start 0 and end
		// 1000, time 500 gives 1 - 0.8 * 0.5 = 0.6; past end the remainder is held at 0, so the
		// scale stays at max.
		if (time > start && start != end)
			s.m_distortionScaleNow =
				max - (max - scale) * float(std::max(int64_t(end) - time, int64_t(0))) / float(int64_t(end) - start);
		break;
	case 2:
		// A sine around the midpoint that goes on after end, with a full cycle of twice end -
		// start. For the same numbers time 500 gives 1, 1000 gives 0.6 and 1500 gives 0.2.
		if (time > start && start != end)
			s.m_distortionScaleNow =
				(std::sin(float(int64_t(time) - start) / (float(int64_t(end) - start) / 3.14159265f)) * 0.5f + 0.5f) *
					(max - scale) +
				scale;
		break;
	default:
		s.m_distortionScaleNow = scale;
	}
}

const void* PlainEmitter::GetInstanceRenderData(const ParRenderObj& instance) const
{
	// Points into the instance's own state, so the pointer is valid no longer than that state and
	// sees later updates.
	return &State(instance).m_distortionScaleNow;
}

void PlainEmitter::SetRenderSettings(const EmitterRenderSettings& settings)
{
	m_renderSettings = settings;
}

void PlainEmitter::GetPosition(const ParRenderObj& instance, float (&out)[3]) const
{
	if (m_flags & kWorldSpace)
		memcpy(out, State(instance).m_worldPosition, sizeof out);
	else
		m_position.GetValue(instance, out);
}

void PlainEmitter::GetBoundsPoint(const ParRenderObj& instance, float (&out)[3]) const
{
	memcpy(out, State(instance).m_emitPosition, sizeof out);
}

bool PlainEmitter::IsActiveAt(const ParRenderObj& instance, int32_t time) const
{
	// An emitter faded out completely by OnTransformChanged counts as inactive, as does one whose
	// detail level is below the configured threshold.
	if (m_emitDetailLevel < FXDetailThreshold.m_value || State(instance).m_distanceFade == 0.0f)
		return false;
	return Behavior::IsActiveAt(instance, time);
}

// The addition lasts until OnTransformChanged next computes the velocity anew from the movement;
// the same goes for SetVelocity.
void PlainEmitter::AddVelocity(ParRenderObj& instance, const float (&v)[3])
{
	EmitterState& s = State(instance);
	for (int i = 0; i < 3; ++i)
		s.m_velocity[i] += v[i];
}

void PlainEmitter::SetVelocity(ParRenderObj& instance, const float (&v)[3])
{
	memcpy(State(instance).m_velocity, v, sizeof v);
}

// --- Stream record ----------------------------------------------------------------

const char* PlainEmitter::Save(MOR::PersistWriteStream& stream) const
{
	const EmitterRenderSettings& rs = m_renderSettings;
	const uint32_t f = rs.m_renderFlags;
// Returns the first error from the enclosing function. Load uses it for its reads too, and it is
// undefined after that.
#define EMITTER_PUT(expr)                        \
	if (const char* error = (expr))              \
		return error;
	// No field names go into the stream: the order and widths below are the format, and a change
	// needs the same change in Load.
	EMITTER_PUT(Behavior::Save(stream));
	EMITTER_PUT(SaveDynamic(stream, m_enabled));
	EMITTER_PUT(SaveDynamic(stream, m_maxLiveCount));
	EMITTER_PUT(SaveDynamic(stream, m_partsPerSec));
	EMITTER_PUT(SaveDynamic(stream, m_partsPerMeter));
	EMITTER_PUT(stream.Write(m_partsPerMeterMinVelocity));
	EMITTER_PUT(SaveDynamic(stream, m_partEmitModifier));
	// kRenderDecal is not written separately, because Load derives it from this byte.
	EMITTER_PUT(stream.Write(uint8_t(rs.m_geometry)));
	EMITTER_PUT(stream.Write(rs.m_decalDepth));
	EMITTER_PUT(stream.Write(rs.m_decalGroup));
	EMITTER_PUT(SaveDynamic(stream, m_lifetimeMin));
	EMITTER_PUT(SaveDynamic(stream, m_lifetimeMax));
	EMITTER_PUT(stream.Write(rs.m_lightSoftness));
	EMITTER_PUT(stream.Write(rs.m_drawingOrder));
	EMITTER_PUT(stream.Write(rs.m_flowSpeed));
	EMITTER_PUT(stream.Write(rs.m_flowScale));
	EMITTER_PUT(stream.Write(m_emitDetailLevel));
	EMITTER_PUT(stream.Write(m_emitFadeFrom));
	EMITTER_PUT(stream.Write(m_emitFadeTo));
	EMITTER_PUT(stream.Write(rs.m_nearSoftness));
	EMITTER_PUT(stream.Write(rs.m_farSoftness));
	EMITTER_PUT(stream.Write(rs.m_nearSoftnessCurve.m_points));
	EMITTER_PUT(stream.Write(rs.m_farSoftnessCurve.m_points));
	EMITTER_PUT(stream.Write(rs.m_viewAngleSoftnessCurve.m_points));
	EMITTER_PUT(stream.Write(rs.m_viewDependentOpacity));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderWorldSpace));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderNoDepthTest));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderBilinear));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderSort));
	// A constant placeholder byte; Load reads it into kFbReserved and does not use it.
	EMITTER_PUT(stream.Write(uint8_t(0)));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderNormalToDistortion));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderDistortion));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderNormalAsFlowMap));
	EMITTER_PUT(stream.Write(rs.m_matRoughness));
	EMITTER_PUT(stream.Write(rs.m_matMetallic));
	EMITTER_PUT(stream.Write(rs.m_selfIllum));
	EMITTER_PUT(stream.Write(rs.m_depthOffset));
	EMITTER_PUT(stream.Write(m_distortionScale));
	EMITTER_PUT(stream.Write(m_distortionScaleMax));
	EMITTER_PUT(stream.Write(m_distortionStart));
	EMITTER_PUT(stream.Write(m_distortionEnd));
	EMITTER_PUT(stream.Write(uint8_t(m_distortionMode)));
	EMITTER_PUT(stream.Write(rs.m_framesX));
	EMITTER_PUT(stream.Write(rs.m_framesY));
	EMITTER_PUT(stream.Write(rs.m_alphaTest));
	EMITTER_PUT(stream.Write(uint8_t(rs.m_shader)));
	EMITTER_PUT(SaveDynamic(stream, m_position));
	EMITTER_PUT(SaveDynamic(stream, m_sizeMin));
	EMITTER_PUT(SaveDynamic(stream, m_sizeMax));
	EMITTER_PUT(stream.Write(m_angleFrom));
	EMITTER_PUT(stream.Write(m_angleTo));
	EMITTER_PUT(stream.Write(m_alphaFrom));
	EMITTER_PUT(stream.Write(m_alphaTo));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderReceiveShadow));
	EMITTER_PUT(SaveEmitterResource(stream, rs.m_texture));
	EMITTER_PUT(SaveEmitterResource(stream, rs.m_normalMap));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderInterior));
	EMITTER_PUT(SaveEmitterFlagByte(stream, f, kRenderExterior));
	EMITTER_PUT(stream.WriteArray32(rs.m_outlineStarts));
	EMITTER_PUT(stream.WriteArray32(rs.m_outlinePoints));
	return nullptr;
}

namespace {

// An array of u32 count then the elements, bounded by what the stream holds.
template <class T>
const char* LoadEmitterArray(MOR::PersistReadStream& stream, std::vector<T>& out, uint32_t limit)
{
	uint32_t count = 0;
	if (const char* error = stream.Read(count))
		return error;
	// Checked before memory is claimed; a count over the limit is a format error.
	if (count > limit)
		return MOR::kInvalidFormat;
	std::vector<T> values;
	// Grown as the bytes arrive, so a damaged count cannot claim memory the
	// stream never backs.
	constexpr uint32_t kChunk = 4096;
	for (uint32_t done = 0; done < count;) {
		const uint32_t n = std::min(kChunk, count - done);
		values.resize(done + n);
		// Fills the elements from raw bytes, so T must be trivially copyable.
		if (const char* error = stream.ReadBytes(values.data() + done, size_t(n) * sizeof(T)))
			return error;
		done += n;
	}
	// out changes only after the whole array has arrived.
	out = std::move(values);
	return nullptr;
}

} // namespace

const char* PlainEmitter::Load(MOR::PersistReadStream& stream)
{
	// Values go straight into the members, so after an error the fields read so far hold new
	// values and the rest the old ones.
	EmitterRenderSettings& rs = m_renderSettings;
	uint8_t geometry = 0, distortionMode = 0, shader = 0;
	uint8_t flagBytes[12] = {};
	// The first eight names follow the order of the flag bytes in the stream, since a loop reads
	// them by number; the last three are read one by one further on.
	enum {
		kFbWorld,
		kFbNoDepth,
		kFbBilinear,
		kFbSort,
		kFbReserved,
		kFbNormalToDistortion,
		kFbDistortion,
		kFbFlowMap,
		kFbShadow,
		kFbInterior,
		kFbExterior
	};
	EMITTER_PUT(Behavior::Load(stream));
	EMITTER_PUT(LoadDynamic(stream, m_enabled));
	EMITTER_PUT(LoadDynamic(stream, m_maxLiveCount));
	EMITTER_PUT(LoadDynamic(stream, m_partsPerSec));
	EMITTER_PUT(LoadDynamic(stream, m_partsPerMeter));
	EMITTER_PUT(stream.Read(m_partsPerMeterMinVelocity));
	EMITTER_PUT(LoadDynamic(stream, m_partEmitModifier));
	EMITTER_PUT(stream.Read(geometry));
	rs.m_geometry = geometry;
	EMITTER_PUT(stream.Read(rs.m_decalDepth));
	EMITTER_PUT(stream.Read(rs.m_decalGroup));
	EMITTER_PUT(LoadDynamic(stream, m_lifetimeMin));
	EMITTER_PUT(LoadDynamic(stream, m_lifetimeMax));
	EMITTER_PUT(stream.Read(rs.m_lightSoftness));
	EMITTER_PUT(stream.Read(rs.m_drawingOrder));
	EMITTER_PUT(stream.Read(rs.m_flowSpeed));
	EMITTER_PUT(stream.Read(rs.m_flowScale));
	EMITTER_PUT(stream.Read(m_emitDetailLevel));
	EMITTER_PUT(stream.Read(m_emitFadeFrom));
	EMITTER_PUT(stream.Read(m_emitFadeTo));
	EMITTER_PUT(stream.Read(rs.m_nearSoftness));
	EMITTER_PUT(stream.Read(rs.m_farSoftness));
	EMITTER_PUT(stream.Read(rs.m_nearSoftnessCurve.m_points));
	EMITTER_PUT(stream.Read(rs.m_farSoftnessCurve.m_points));
	EMITTER_PUT(stream.Read(rs.m_viewAngleSoftnessCurve.m_points));
	EMITTER_PUT(stream.Read(rs.m_viewDependentOpacity));
	for (int i = kFbWorld; i <= kFbFlowMap; ++i)
		EMITTER_PUT(stream.Read(flagBytes[i]));
	EMITTER_PUT(stream.Read(rs.m_matRoughness));
	EMITTER_PUT(stream.Read(rs.m_matMetallic));
	EMITTER_PUT(stream.Read(rs.m_selfIllum));
	EMITTER_PUT(stream.Read(rs.m_depthOffset));
	EMITTER_PUT(stream.Read(m_distortionScale));
	EMITTER_PUT(stream.Read(m_distortionScaleMax));
	EMITTER_PUT(stream.Read(m_distortionStart));
	EMITTER_PUT(stream.Read(m_distortionEnd));
	EMITTER_PUT(stream.Read(distortionMode));
	m_distortionMode = distortionMode;
	EMITTER_PUT(stream.Read(rs.m_framesX));
	EMITTER_PUT(stream.Read(rs.m_framesY));
	EMITTER_PUT(stream.Read(rs.m_alphaTest));
	EMITTER_PUT(stream.Read(shader));
	rs.m_shader = shader;
	EMITTER_PUT(LoadDynamic(stream, m_position));
	EMITTER_PUT(LoadDynamic(stream, m_sizeMin));
	EMITTER_PUT(LoadDynamic(stream, m_sizeMax));
	EMITTER_PUT(stream.Read(m_angleFrom));
	EMITTER_PUT(stream.Read(m_angleTo));
	EMITTER_PUT(stream.Read(m_alphaFrom));
	EMITTER_PUT(stream.Read(m_alphaTo));
	EMITTER_PUT(stream.Read(flagBytes[kFbShadow]));
	EMITTER_PUT(LoadEmitterResource(stream, rs.m_texture));
	EMITTER_PUT(LoadEmitterResource(stream, rs.m_normalMap));
	EMITTER_PUT(stream.Read(flagBytes[kFbInterior]));
	EMITTER_PUT(stream.Read(flagBytes[kFbExterior]));

	// Built up apart and assigned whole, so bits from before the load do not survive.
	uint32_t flags = 0;
	const auto set = [&](int byte, uint32_t bit) {
		if (flagBytes[byte])
			flags |= bit;
	};
	set(kFbWorld, kRenderWorldSpace);
	set(kFbNoDepth, kRenderNoDepthTest);
	set(kFbBilinear, kRenderBilinear);
	set(kFbSort, kRenderSort);
	// The flag needs a normal map and no distortion shader, as in ReadProperties, so the normal
	// map has to be loaded before this point.
	if (!flagBytes[kFbDistortion] && rs.m_normalMap)
		set(kFbNormalToDistortion, kRenderNormalToDistortion);
	set(kFbDistortion, kRenderDistortion);
	set(kFbFlowMap, kRenderNormalAsFlowMap);
	set(kFbShadow, kRenderReceiveShadow);
	set(kFbInterior, kRenderInterior);
	set(kFbExterior, kRenderExterior);
	if (geometry == kGeometryDecal)
		flags |= kRenderDecal;
	rs.m_renderFlags = flags;
	ApplyDistortionAnimation();

	{
		// A load never starts while a script read is filling outlines.
		std::lock_guard lock(g_OutlineLock);
	}
	// Up to 65536 starts and 16777216 floats are accepted; a larger count fails the load.
	EMITTER_PUT(LoadEmitterArray(stream, rs.m_outlineStarts, 65536));
	EMITTER_PUT(LoadEmitterArray(stream, rs.m_outlinePoints, 1u << 24));
#undef EMITTER_PUT
	return nullptr;
}

} // namespace BT::Particles

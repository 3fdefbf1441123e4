/*
 * Turns a game object's light record, a block of 32-bit words, into a light the renderer can use.
 * Update takes the record's change flags, decodes geometry by light type when something changed,
 * derives world position and range, and refreshes the colour for the given time. When a main view
 * is gathered, SkipInView drops black lights and AppendToLightList writes the others into the
 * view's shared list in view space. Gathering uses the colour, range and cone that Update left in
 * the members, so Update has to run first. The light's constants are also registered for Lua here.
 */
#include "BT/frame/btLights.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "BT/frame/btFrameConstants.h"
#include "BT/frame/btLightShadows.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btScene.h"
#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"
#include "lua.hpp"

namespace BT {

namespace {

constexpr float kLightMinAngleGap = 0.0017453292f; // 0.1 degree
constexpr float kLightDegreesToRadians = 0.017453292f;

// The first entries are the measured ones; the rest continue the irregular
// pattern from a fixed integer hash.
constexpr std::array<float, 128> kLightFlicker = [] {
	std::array<float, 128> table{};
	const float first[] = {0.6144687f, 0.7503019f, 0.9170194f, 0.6378681f, 0.8208966f, 0.14125596f};
	for (size_t i = 0; i < std::size(first); ++i)
		table[i] = first[i];
	// The xorshift steps below need a nonzero state; zero would stay zero forever.
	uint32_t state = 0x9E3779B9u;
	for (size_t i = std::size(first); i < table.size(); ++i) {
		state ^= state << 13;
		state ^= state >> 17;
		state ^= state << 5;
		// The top 24 bits fit a float exactly, so entries lie in [0, 1).
		table[i] = float(state >> 8) / float(1u << 24);
	}
	return table;
}();

// Relaxed atomic load: a single word can't tear, but nothing orders one word against another. The
// const_cast is there because atomic_ref is given a non-const type.
uint32_t LoadLightWord(const VEX::ComponentCustomData& data, int word)
{
	return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(data.m_dwCustom[word])).load(std::memory_order_relaxed);
}

// Reads and clears the record's change flags (the 64-bit word is only
// 4-aligned: each half by itself).
uint64_t TakeLightChanges(VEX::ComponentCustomData& data)
{
	auto* halves = reinterpret_cast<uint32_t*>(&data.m_kinds);
	const uint64_t low = std::atomic_ref<uint32_t>(halves[0]).exchange(0, std::memory_order_relaxed);
	const uint64_t high = std::atomic_ref<uint32_t>(halves[1]).exchange(0, std::memory_order_relaxed);
	return low | high << 32;
}

// ((mm x 0.001) x "bt.LightsRadiusModifier") / 100, in single precision.
float LightModifiedLength(int32_t mm)
{
	// For example, 5000 mm with a modifier of 150 gives 5 x 150 / 100 = 7.5.
	const float metres = float(mm) * 0.001f;
	return metres * float(LightsRadiusModifier.m_value) / 100.0f;
}

// The top byte is an intensity that goes through the same 2.2 curve as the channels; 0xFFFFFFFF
// gives pi in each channel.
MOR::Pointf LightColorOf(uint32_t color)
{
	const float intensity = LightLinear(color >> 24);
	const float pi = std::numbers::pi_v<float>;
	return {LightLinear(color >> 16 & 0xFF) * intensity * pi, LightLinear(color >> 8 & 0xFF) * intensity * pi,
			LightLinear(color & 0xFF) * intensity * pi};
}

// Affine transform with the translation in the fourth column; there is no divide by w.
MOR::Pointf ViewSpace(const MOR::Matrix4& m, const MOR::Pointf& p)
{
	return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z + m.m[0][3],
			m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z + m.m[1][3],
			m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z + m.m[2][3]};
}

void RegisterLightConstants(lua_State* L)
{
	static constexpr struct {
		const char* name;
		int32_t value;
	} kConstants[] = {
		{"eLightTypePoint", 0},
		{"eLightTypeSpot", 1},
		{"eLightTypeBox", 2},
		{"eLightTypeDir", 3},
		{"eLightTypeClusterVolume", 4},
		{"elfInterior", 8},
		{"elfExterior", 16},
		{"elfScaleMask", 32},
		{"elfFlicker", 64},
		{"elfColorIndexShift", 7},
		{"elfCastShadows", 2048},
		{"elfDetailedShadows", 4096},
		{"elfInteriorAndExteriorWhenHasShadowmap", 8192},
		{"elAnimMask", 15},
		{"elAnimXShift", 24},
		{"elAnimYShift", 28},
		{"elAnimPeriodShift", 8},
		{"elAnimPeriodMask", 65280},
		{"eLightDirNegX", 1},
		{"eLightDirX", 2},
		{"eLightDirNegY", 4},
		{"eLightDirY", 8},
		{"eLightDirNegZ", 16},
		{"eLightDirZ", 32},
	};
	// The table stays on the Lua stack during the loop, since lua_setfield pops only the value;
	// the final pop restores the balance.
	VEX::LuaGetGlobalTable(L, "const");
	for (const auto& constant : kConstants) {
		lua_pushinteger(L, constant.value);
		lua_setfield(L, -2, constant.name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_lightsRegistration("btLights", RegisterLightConstants);

} // namespace

// Only the low byte counts, so callers may pass a shifted colour. Byte 128 gives about 0.22.
float LightLinear(uint32_t byte) { return std::pow(float(byte & 0xFF) / 255.0f, 2.2f); }

const std::array<float, 128>& LightFlickerTable() { return kLightFlicker; }

LightRenderObj::LightRenderObj(VEX::GameObject* owner) : RenderObj(owner)
{
	m_renderFlags = (m_renderFlags & ~uint32_t(0x8)) | kLightRenderClass;
	if (owner) {
		const uint64_t flags = LoadOwnerFlags(owner);
		if (flags & VEX::gofDetailClassOptional)
			m_lightFlags |= lofDetailOptional;
		if (flags & VEX::gofDetailClassEssential)
			m_lightFlags |= lofDetailEssential;
	}
}

// Shadow tiles hold plain pointers to their light, so they must let go before this object is gone.
LightRenderObj::~LightRenderObj() { ForgetLightShadowTiles(this); }

int LightRenderObj::Update(int32_t time, int32_t flags)
{
	VEX::GameObject* owner = GetOwner();
	VEX::ComponentCustomData* data = owner ? owner->GetComponentCustomData() : nullptr;
	if (!data)
		return kUpdateChanged;
	// The flags are taken before the words are read, so a change flagged during decoding is kept
	// for the next update. The skip flag forces a full decode, and the record's flags are still
	// cleared so that it isn't repeated.
	const uint64_t changes = (flags & kUpdateSkipInvalidation) ? ~uint64_t(0) : TakeLightChanges(*data);
	if (flags & kUpdateSkipInvalidation)
		TakeLightChanges(*data);
	// The record owns the low 16 bits; the upper 16 are kept from the object.
	const uint32_t newFlags = (LoadLightWord(*data, lwFlags) & 0xFFFF) | (m_lightFlags & 0xFFFF0000);
	const uint32_t type = newFlags & kLightTypeMask;

	if (changes) {
		const uint32_t animation = LoadLightWord(*data, lwAnimation);
		// Grid sizes are stored less one: nibble 0 means 1 and 15 means 16.
		m_animX = int32_t(animation >> 24 & 0xF) + 1;
		m_animY = int32_t(animation >> 28 & 0xF) + 1;
		m_animPeriod = int32_t(animation >> 8 & 0xFF);
		const auto word = [&](int i) { return int32_t(LoadLightWord(*data, i)); };
		switch (type) {
		case eLightTypePoint:
			m_radius = float(word(lwRadius)) * 0.001f;
			m_faceMask = uint8_t(word(lwFaceMask));
			m_localCenter = {0, 0, 0};
			m_localRadius = m_radius;
			break;
		case eLightTypeSpot: {
			const float inner = float(uint32_t(word(lwInnerAngle))) * kLightDegreesToRadians;
			const float outer = float(uint32_t(word(lwOuterAngle))) * kLightDegreesToRadians;
			m_innerAngle = inner;
			// The gap keeps equal angles from making the two cosines equal, which would divide by
			// zero below.
			m_outerAngle = std::max(outer, inner + kLightMinAngleGap);
			const float cosInner = std::cos(m_innerAngle / 2), cosOuter = std::cos(m_outerAngle / 2);
			// Scale and bias map a cosine linearly to 1 at the inner edge and 0 at the outer. With
			// 60 and 90 degrees the half-angle cosines are 0.866 and 0.707, so scale is about 6.29
			// and bias about -4.45.
			m_coneScale = 1.0f / (cosInner - cosOuter);
			m_coneBias = -cosOuter * m_coneScale;
			m_radius = float(word(lwRadius)) * 0.001f;
			m_localCenter = {0, 0, 0};
			m_localRadius = m_radius;
			break;
		}
		case eLightTypeBox: {
			// Words are reused by type: for a box, lwRadius carries the depth and lwInnerAngle the
			// height, both in millimetres.
			const float width = float(word(lwSize)) * 0.001f, depth = float(word(lwRadius)) * 0.001f,
						height = float(word(lwInnerAngle)) * 0.001f;
			m_boxExtent = {width, depth, height};
			m_localCenter = {0, 0, -height / 2};
			m_localRadius = 0.5f * std::sqrt(width * width + depth * depth + 4 * height * height);
			break;
		}
		case eLightTypeClusterVolume: {
			// This type reads the words by plain index: two corners, then a value. Both corners
			// drop by 12 mm, so the extent is unaffected.
			m_position = {float(word(0)) * 0.001f, float(word(1)) * 0.001f, float(word(2)) * 0.001f - 0.012f};
			const MOR::Pointf second{float(word(3)) * 0.001f, float(word(4)) * 0.001f, float(word(5)) * 0.001f - 0.012f};
			m_boxExtent = second - m_position;
			const float d = std::sqrt(MOR::Len2(m_boxExtent));
			m_localCenter = {0, 0, m_boxExtent.z / 2};
			m_localRadius = d;
			m_range = std::max(0.01f, d);
			m_lightColor = {1, 1, 1};
			m_lightSize = 1;
			m_value = word(6);
			break;
		}
		default:
			break;
		}
		m_lightFlags = newFlags;
		UpdateWorldBounds();
	}

	const int status = RenderObj::Update(time, flags);
	if (status == kUpdateRecreate)
		return kUpdateRecreate;
	// Leaving here keeps the position, range and white colour decoded above; the code below would
	// overwrite them from the transform and from words that mean something else for this type.
	if (type == eLightTypeClusterVolume)
		return kUpdateChanged;

	if (status == kUpdateChanged || changes) {
		if (type == eLightTypePoint || type == eLightTypeSpot) {
			// The light shines along the negated third row of its rotation.
			const auto& z = m_transform.m_rotation[2];
			m_direction = {-z[0], -z[1], -z[2]};
		}
		m_position = m_transform.m_translation;
		m_range = std::max(0.01f, LightModifiedLength(int32_t(LoadLightWord(*data, lwRadius))));
		const float size = LightModifiedLength(int32_t(LoadLightWord(*data, lwSize)));
		// Sizes under 9 mm become exactly zero; from there up to 10 mm they are raised to 0.01.
		m_lightSize = size < 0.009f ? 0.0f : std::max(0.01f, size);
		const uint32_t bytes = LoadLightWord(*data, lwBytes);
		m_bytes[0] = uint8_t(bytes);
		m_bytes[1] = uint8_t(bytes >> 8);
		m_value = int32_t(LoadLightWord(*data, lwValue));
		UpdateWorldBounds();
	}
	// Runs even without changes, because animation and scene parameters can alter the colour over
	// time.
	UpdateColor(*data, time);
	return kUpdateChanged;
}

void LightRenderObj::UpdateColor(const VEX::ComponentCustomData& data, int32_t time)
{
	const int32_t start = int32_t(LoadLightWord(data, lwAnimStart)), end = int32_t(LoadLightWord(data, lwAnimEnd));
	const uint32_t color = LoadLightWord(data, lwColor);
	// Equal start and end mean no animation, which also keeps the span below from being zero.
	if (start == end) {
		// Indices 1 to 4 choose a scene colour: flags 0x100 give index 2, LightColor2. Other
		// indices, or a missing view or handle, fall back to the record's own colour.
		const uint32_t index = m_lightFlags >> elfColorIndexShift & 7;
		RenderEngine* engine = g_RenderEngine.load();
		VEX::TView* view = engine ? FrameView(*engine) : nullptr;
		if (index >= 1 && index <= 4 && view) {
			static const char* const kNames[4] = {"LightColor1", "LightColor2", "LightColor3", "LightColor4"};
			const VEX::TSceneParamHandle* handle = VEX::FindBuiltinSceneParamHandle(kNames[index - 1]);
			if (handle) {
				const std::array<float, 3> c = view->m_sceneParams.GetVector3(*handle, VEX::GameTime());
				// Only the record's intensity byte is used here; the scene colour isn't put
				// through LightLinear.
				const float scale = LightLinear(color >> 24) * std::numbers::pi_v<float>;
				m_lightColor = {c[0] * scale, c[1] * scale, c[2] * scale};
				return;
			}
		}
		m_lightColor = LightColorOf(color);
		return;
	}
	const MOR::Pointf c1 = LightColorOf(color), c2 = LightColorOf(LoadLightWord(data, lwColor2));
	float g;
	// 64-bit, so distant times can't overflow the subtraction.
	const int64_t period = int64_t(end) - start;
	if (m_lightFlags & elfFlicker) {
		const int64_t span = period < 0 ? -period : period;
		// The remainder can be negative, hence the absolute value below. With start 1000, end 2000
		// and time 1255, r is -255 and p is 32.64, so g lies 0.64 of the way from entry 32 to 33.
		const int64_t r = (int64_t(start) - time) % span;
		const float p = float(r < 0 ? -r : r) * 128.0f / float(span);
		// Float rounding can lift p to 128 on very long spans, so the index is capped; entry 127
		// blends back into entry 0.
		const int32_t i = std::min(int32_t(p), 127);
		g = kLightFlicker[size_t(i)] + (kLightFlicker[size_t((i + 1) % 128)] - kLightFlicker[size_t(i)]) * (p - float(i));
	} else if (time <= start) {
		g = 0;
	} else if (time >= end) {
		g = 1;
	} else {
		// Reached only when start < time < end, so the period is positive: 1250 between 1000 and
		// 2000 gives 0.25.
		g = float(int64_t(time) - start) / float(period);
	}
	m_lightColor = c1 + (c2 - c1) * g;
}

bool LightRenderObj::SkipInView(const TSceneDescr& view)
{
	// Lights are gathered for main views only.
	if (!(view.flags & kSceneMain))
		return true;
	return m_lightColor.x + m_lightColor.y + m_lightColor.z < 1e-4f;
}

void LightRenderObj::AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch)
{
	(void)batch;
	if (view.view)
		AppendToLightList(*view.view, view);
}

bool LightRenderObj::AppendToLightList(TMainView& view, const TSceneDescr& scene)
{
	if (!view.lights)
		return false;
	// The atomic add gives each caller its own slot. The counter keeps rising past the limit, so
	// it can exceed the number of records filled.
	const int32_t index = view.lightCount.fetch_add(1, std::memory_order_relaxed);
	if (index >= kMaxViewLights)
		return false;
	LightRecord& record = view.lights[size_t(index)];
	record = {};
	// The list keeps a plain pointer, so the light must outlive its use.
	record.light = this;
	record.flags = m_lightFlags;
	const MOR::Matrix4& m = scene.camera.m_view;
	const MOR::Pointf center = ViewSpace(m, m_position);
	record.center[0] = center.x, record.center[1] = center.y, record.center[2] = center.z;
	record.radius = m_range;
	if ((m_lightFlags & kLightTypeMask) == eLightTypeSpot) {
		// Sphere around the cone's rim circle: range 10 with a 90 degree outer angle puts the
		// centre 7.07 along the axis, with radius 7.07.
		const MOR::Pointf far = ViewSpace(m, m_position + m_direction * (m_range * std::cos(m_outerAngle / 2)));
		record.spotCenter[0] = far.x, record.spotCenter[1] = far.y, record.spotCenter[2] = far.z;
		record.spotRadius = std::sin(m_outerAngle / 2) * m_range;
	}
	record.volumeIndex = 0xFFFF;
	// The reset left zeros, which could be read as tile 0; -1 says no tile is held.
	for (int32_t& tile : record.tiles)
		tile = -1;
	return true;
}

// Returns the sphere from Update's last decode, in the light's local space.
bool LightRenderObj::GetLocalBounds(MOR::Pointf& centre, float& radius)
{
	centre = m_localCenter;
	radius = m_localRadius;
	return true;
}

} // namespace BT

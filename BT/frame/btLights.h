// Light render objects: the render side of a game object whose class is a
// light. Scripts keep the light's parameters in the object's custom-data
// words; each frame the update turns them into render-ready values (world
// position and direction, range, cone terms, linear colour with its ramp or
// flicker), and gathering appends the light to the main view's light list,
// from which the clustered lighting and the local-light shadow scheduler
// (btLightShadows.h) take it.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "BT/frame/btRenderObj.h"

namespace VEX {
struct ComponentCustomData;
}

namespace BT {

struct TMainView;

// --- Light flags (the record's flag word; the script constants of "btLights") ---------
inline constexpr uint32_t eLightTypePoint = 0;
inline constexpr uint32_t eLightTypeSpot = 1;
inline constexpr uint32_t eLightTypeBox = 2;
inline constexpr uint32_t eLightTypeDir = 3;
inline constexpr uint32_t eLightTypeClusterVolume = 4;
inline constexpr uint32_t kLightTypeMask = 7;
inline constexpr uint32_t elfInterior = 8;
inline constexpr uint32_t elfExterior = 16;
inline constexpr uint32_t elfScaleMask = 32;
inline constexpr uint32_t elfFlicker = 64;
inline constexpr uint32_t elfColorIndexShift = 7; // bits 7-9: scene colour 1-4, 0 own colour
inline constexpr uint32_t elfCastShadows = 2048;
inline constexpr uint32_t elfDetailedShadows = 4096;
inline constexpr uint32_t elfInteriorAndExteriorWhenHasShadowmap = 8192;

// --- m_lightFlags bits above the record's flags ---------------------------------------
inline constexpr uint32_t lofLightsInterior = 1u << 23;
inline constexpr uint32_t lofLightsExterior = 1u << 24;
inline constexpr uint32_t lofDetailOptional = 0x2000000;  // gofDetailClassOptional at creation
inline constexpr uint32_t lofDetailEssential = 0x4000000; // gofDetailClassEssential at creation
inline constexpr uint32_t lofHighQualityShadow = 1u << 27;
inline constexpr uint32_t lofHasShadowMap = 1u << 31;

inline constexpr uint32_t kLightRenderClass = 7;
// The light list of a view; lights beyond it are dropped for the frame.
inline constexpr int32_t kMaxViewLights = 16384;

class LightRenderObj;

// One visible light of a view's light list. The clustered lighting reads,
// classifies and sorts these; the shadow scheduler writes its fields.
struct LightRecord {
	LightRenderObj* light;
	uint32_t flags;          // m_lightFlags; bit 28 set by the shadow scheduler
	float center[3];         // view space: x right, y up, z the view depth
	float radius;            // m_range
	float spotCenter[3];     // spot lights: the cone's far centre, view space
	float spotRadius;        // spot lights: the cone's far radius
	int32_t clusterRange[6]; // min column, row, slice, max column, row, slice
	int32_t shadowPriority;  // the shadow score
	uint16_t volumeIndex;    // first cluster volume of the light's group, 0xFFFF none
	int32_t level;           // shadow quality level of the tiles
	int32_t tiles[6];        // tile index per face, -1 none
};
static_assert(sizeof(LightRecord) == 104);

// The record's flag bit the shadow scheduler sets for a light it scheduled.
inline constexpr uint32_t kLightRecordScheduled = 0x10000000;

// The custom-data words a light keeps its parameters in.
enum ELightWord : int {
	lwColor = 0,       // bits 24-31 intensity, then R, G, B
	lwColor2 = 1,      // the colour the animation moves towards
	lwAnimation = 2,   // bits 8-15 period, 24-27 and 28-31 two parameters
	lwSize = 3,        // mm; box lights: width
	lwRadius = 4,      // mm; box lights: depth
	lwAnimStart = 5,   // ms
	lwAnimEnd = 6,     // ms; equal to the start: no animation
	lwFaceMask = 7,    // low byte: point-light cube faces without shadow
	lwInnerAngle = 8,  // degrees; box lights: height in mm
	lwFlags = 9,
	lwOuterAngle = 10, // degrees
	lwBytes = 11,      // two bytes passed on
	lwValue = 12,      // passed on; the cluster-volume group
};

// (b / 255)^2.2.
float LightLinear(uint32_t byte);
// The 128 blend values a flickering light moves through.
const std::array<float, 128>& LightFlickerTable();

class LightRenderObj : public RenderObj {
public:
	// Render class 7; the owner's detail-class bits (54, 55) copied.
	explicit LightRenderObj(VEX::GameObject* owner);
	// No shadow tile keeps naming it.
	~LightRenderObj() override;

	int Update(int32_t time, int32_t flags) override;
	// Only the main scene draws lights, and only while they give light.
	bool SkipInView(const TSceneDescr& view) override;
	void AddToRenderQueues(TSceneDescr& view, RenderItemBatch& batch) override;
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override;
	bool BoundsScaleWithObject() override { return false; }

	// Reserves the view's next light record and fills it; false when the list
	// is full (the light is left out of that view for the frame).
	bool AppendToLightList(TMainView& view, const TSceneDescr& scene);

	uint32_t m_lightFlags = 0;
	MOR::Pointf m_localCenter;
	float m_localRadius = -1.0f;
	MOR::Pointf m_position;
	float m_range = 0;
	MOR::Pointf m_direction;
	uint32_t m_unused = 0;
	float m_radius = 0;
	MOR::Pointf m_boxExtent;
	// Spot lights: radians. Point lights: the first byte holds the face mask.
	union {
		float m_innerAngle = 0;
		uint8_t m_faceMask;
	};
	float m_outerAngle = 0;
	float m_coneScale = 0, m_coneBias = 0;
	MOR::Pointf m_lightColor; // linear, times pi
	float m_lightSize = 0;
	int32_t m_animX = 0, m_animY = 0, m_animPeriod = 0;
	int32_t m_shadowScore = 0; // when the light last kept its shadow tiles
	int32_t m_value = 0;       // the cluster-volume group
	uint8_t m_bytes[2] = {};
	// The shadow scheduler's look-up: per level and face, the index its tile
	// had in the level's tile array when the assignment began (-1 none).
	int16_t m_shadowTileIndex[2][6] = {{-1, -1, -1, -1, -1, -1}, {-1, -1, -1, -1, -1, -1}};

private:
	void UpdateColor(const VEX::ComponentCustomData& data, int32_t time);
};

inline LightRenderObj* AsLightRenderObj(RenderObj* object)
{
	return object && object->GetKind() == kLightRenderClass ? static_cast<LightRenderObj*>(object) : nullptr;
}

} // namespace BT

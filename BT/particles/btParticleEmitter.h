// The plain particle emitter: the behaviour that creates particles at a rate
// per second and per metre moved, gives them their birth values, follows the
// instance's transform and camera distance, and carries the render settings
// its particles are drawn with.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/particles/btParticleBehavior.h"
#include "BT/resources/crResource.h"

namespace VEX {
class LuaInt;
}

namespace BT::Particles {

// A packed curve of four points: x, low, high each.
struct PackedCurve4 {
	float m_points[4][3] = {};
	friend bool operator==(const PackedCurve4&, const PackedCurve4&) = default;
};

// Render flags.
inline constexpr uint32_t kRenderWorldSpace = 0x1;
inline constexpr uint32_t kRenderConstDirection = 0x2;
inline constexpr uint32_t kRenderNoDepthTest = 0x4;
inline constexpr uint32_t kRenderDistortion = 0x8;
inline constexpr uint32_t kRenderBilinear = 0x10;
inline constexpr uint32_t kRenderSort = 0x20;
inline constexpr uint32_t kRenderReceiveShadow = 0x40;
inline constexpr uint32_t kRenderNormalAsFlowMap = 0x400;
inline constexpr uint32_t kRenderNormalToDistortion = 0x800;
inline constexpr uint32_t kRenderDecal = 0x1000;
inline constexpr uint32_t kRenderInterior = 0x2000;
inline constexpr uint32_t kRenderExterior = 0x4000;

// Shader numbers of m_shader.
enum : int32_t {
	kShaderSolid = 0,
	kShaderBlend = 1,
	kShaderAdd = 2,
	kShaderAddLight = 3,
	kShaderPremultiplied = 4,
	kShaderOverlay = 6,
	kShaderBlendExposed = 7,
};

inline constexpr int32_t kGeometryParticle = 0;
inline constexpr int32_t kGeometryDecal = 2;

struct EmitterRenderSettings {
	int32_t m_shader = kShaderBlend;
	int32_t m_geometry = kGeometryParticle;
	float m_lightSoftness = 0.0f;
	MOR::TResourceReference<> m_texture;
	MOR::TResourceReference<> m_normalMap;
	int32_t m_framesX = -1;
	int32_t m_framesY = -1;
	int32_t m_alphaTest = 0;
	float m_faceDirection[3] = {};
	int32_t m_drawingOrder = 0;
	int16_t m_flowSpeed = 0;
	int16_t m_flowScale = 0;
	int32_t m_farSoftness = 0;
	int32_t m_nearSoftness = 0;
	PackedCurve4 m_farSoftnessCurve;
	PackedCurve4 m_nearSoftnessCurve;
	PackedCurve4 m_viewAngleSoftnessCurve;
	int32_t m_viewDependentOpacity = 0;
	float m_decalDepth = 0.0f;
	int32_t m_decalGroup = 1;
	uint32_t m_renderFlags = kRenderSort;
	uint8_t m_matRoughness = 100;
	uint8_t m_matMetallic = 0;
	uint8_t m_selfIllum = 0;
	float m_depthOffset = 0.0f;
	std::vector<uint16_t> m_outlineStarts;
	std::vector<float> m_outlinePoints;

	EmitterRenderSettings() = default;
	EmitterRenderSettings(const EmitterRenderSettings& other) { *this = other; }
	EmitterRenderSettings& operator=(const EmitterRenderSettings& other);
	// Equal in every field: emitters with equal settings share a render group.
	bool operator==(const EmitterRenderSettings& other) const;
};

// The emitter's per-instance state, at its m_stateOffset. State offsets are
// only 4-byte multiples (the custom-data words take 60 bytes), so the
// record asks for no more.
#pragma pack(push, 4)
struct EmitterState {
	int32_t m_liveCount;
	int32_t m_countModifier;
	int32_t m_emittedCount;
	float m_stepFraction;
	float m_rate;
	float m_distanceFade;
	float m_distortionScaleNow;
	const EmitterRenderSettings* m_settings;
	int32_t m_rateInt;
	float m_rateFrac;
	float m_secondFraction;
	float m_distanceFraction;
	float m_worldPosition[3];
	float m_emitPosition[3];
	float m_velocity[3];
	// Whether m_worldPosition holds a position yet: the velocity follows
	// from the second transform on, wherever the first one was.
	uint8_t m_hasWorldPosition;
};
#pragma pack(pop)
static_assert(alignof(EmitterState) == 4);

class PlainEmitter : public Behavior {
public:
	PlainEmitter();
	~PlainEmitter() override;

	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	void InitInstance(ParRenderObj& instance) override;
	int32_t GetInstanceStateSize() const override { return int32_t(sizeof(EmitterState)); }
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleEmitter"; }
	bool UsesDynamicParams() const override;
	bool CanGroup() const override;
	int32_t GetMaxLifetime() const override;
	void OnDynamicParamsChanged(ParRenderObj& instance, const int32_t* words) override;
	int32_t GetEmitCount(ParRenderObj& instance, int32_t time) override;
	void InitParticle(ParRenderObj& instance, Particle& particle, uint64_t& selector, int32_t time,
					  float index) override;
	void OnParticleDied(ParRenderObj& instance, Particle& particle) override;
	void OnTransformChanged(ParRenderObj& instance, const Matrix4& localToWorld, const Matrix4& worldToLocal,
							const Matrix4& view, int32_t steps) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;
	const EmitterRenderSettings* GetRenderSettings() const override { return &m_renderSettings; }
	const void* GetInstanceRenderData(const ParRenderObj& instance) const override;
	void SetRenderSettings(const EmitterRenderSettings& settings) override;
	void GetPosition(const ParRenderObj& instance, float (&out)[3]) const override;
	void GetBoundsPoint(const ParRenderObj& instance, float (&out)[3]) const override;
	bool IsActiveAt(const ParRenderObj& instance, int32_t time) const override;
	void SetSimulationFps(int32_t fps) override { m_simulFps = fps; }

	virtual void AddVelocity(ParRenderObj& instance, const float (&v)[3]);
	virtual void SetVelocity(ParRenderObj& instance, const float (&v)[3]);
	virtual void SetSpreadAlongPath(bool flag) { m_spreadAlongPath = flag; }

	// Whether one render op draws the particles of both: two emitters whose
	// settings agree in all that a draw binds. Geometry, light softness, flow,
	// decal depth and outlines may differ; the op takes them per emitter.
	static bool CanShareRenderOp(const Behavior& a, const Behavior& b);

	EmitterState& State(const ParRenderObj& instance) const
	{
		return InstanceState<EmitterState>(instance, m_stateOffset);
	}

	DynamicBool m_enabled{-1, 1};
	DynamicInt m_maxLiveCount{-1, 0};
	DynamicFloat m_partsPerSec{-1, 0.0f, 100.0f};
	DynamicFloat m_partsPerMeter{-1, 0.0f, 100.0f};
	float m_partsPerMeterMinVelocity = 0.0f;
	DynamicInt m_lifetimeMin{-1, 0};
	DynamicInt m_lifetimeMax{-1, 0};
	int32_t m_emitDetailLevel = 100;
	int16_t m_emitFadeFrom = 0;
	int16_t m_emitFadeTo = 0;
	DynamicPoint m_position;
	DynamicFloat m_sizeMin{-1, 0.0f, 1000.0f};
	DynamicFloat m_sizeMax{-1, 0.0f, 1000.0f};
	DynamicFloat m_partEmitModifier{-1, 1000.0f, 1.0f};
	int32_t m_alphaFrom = 0;
	int32_t m_alphaTo = 0;
	float m_angleFrom = 0.0f;
	float m_angleTo = 0.0f;
	int32_t m_simulFps = 0;
	float m_distortionScale = 0.0f;
	float m_distortionScaleMax = 0.0f;
	int32_t m_distortionStart = 0;
	int32_t m_distortionEnd = 0;
	uint8_t m_spreadAlongPath = 1;
	int32_t m_distortionMode = 0;
	EmitterRenderSettings m_renderSettings;

private:
	void ComputeRate(const ParRenderObj& instance, EmitterState& state) const;
	void ApplyDistortionAnimation();
};

// The emitter's config variables.
extern VEX::LuaInt ParticleCountModifier;         // "bt.ParticleCountModifier", percent
extern VEX::LuaInt ParticlesImportantFromImportant; // "bt.ParticlesImportantFromImportant"
extern VEX::LuaInt ParticlesImportantFromNormal;  // "bt.ParticlesImportantFromNormal"

// Particles holding collision slots, all instances together.
extern std::atomic<int32_t> g_CollisionSlotCount;

} // namespace BT::Particles

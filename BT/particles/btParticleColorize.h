// The colour behaviour: a base colour per particle at birth (one colour, a
// random blend of two, or one of four) and, by type, a colour that moves over
// the lifetime towards an end colour, through a mid colour, or along a curve.
// The four colours may follow object parameters; each instance keeps them as
// linear colours, converted when it starts and when its parameters change.
#pragma once
#include <cstdint>

#include "BT/particles/btParticleBehavior.h"

namespace BT::Particles {

// (R / 255)^2.2 x k^1.6 per colour channel, alpha A / 255.
void ColorToLinear(uint32_t color, float intensity, float (&out)[4]);

class Colorize final : public Behavior {
public:
	enum Type : int32_t {
		kStartOnly = 0,
		kStartRange = 1,
		kToEnd = 2,
		kThroughMid = 3,
		kOneOfFour = 4,
		kByCurve = 5,
	};
	// The instance's colours: start min, start max, mid, end.
	struct State {
		float colors[4][4];
	};

	Colorize() : Behavior(kBirth | kUpdate) {}
	void ReadProperties(lua_State* L, int defIndex, int tableIndex) override;
	const char* Save(MOR::PersistWriteStream& stream) const override;
	const char* Load(MOR::PersistReadStream& stream) override;
	const char* GetClassName() const override { return "ParticleBehaviorColorize"; }
	bool UsesDynamicParams() const override;
	int32_t GetInstanceStateSize() const override { return int32_t(sizeof(State)); }
	void InitInstance(ParRenderObj& instance) override;
	void OnDynamicParamsChanged(ParRenderObj& instance, const int32_t* words) override;
	void InitBornParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, const uint16_t* born,
						   int32_t bornCount, int32_t time, const Matrix4& localToWorld,
						   const Matrix4& worldToLocal) override;
	void UpdateParticles(ParRenderObj& instance, Particle* particles, uint64_t* selectors, int32_t count,
						 int32_t time, const Matrix4& localToWorld, const Matrix4& worldToLocal) override;

	// Start min, start max, mid, end.
	DynamicInt m_colors[4] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
	DynamicFloat m_intensities[4] = {{-1, 1.0f, 1000.0f}, {-1, 1.0f, 1000.0f}, {-1, 1.0f, 1000.0f},
									 {-1, 1.0f, 1000.0f}};
	float m_curve[4][3] = {};
	int32_t m_type = kStartOnly;
	float m_middle = 0.5f; // fraction of the lifetime (type 3)
};

} // namespace BT::Particles

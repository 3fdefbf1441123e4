// The particle renderer's shared settings: its config variables, the default
// outline of a texture frame, the lock over emitters' outlines, and the
// particle shader with the define table by which each emitter's render
// settings pick a variant.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "BT/shaders/btProgramKey.h"

namespace VEX {
class LuaInt;
}

namespace BT {

namespace Particles {
struct EmitterRenderSettings;
}

extern VEX::LuaInt ParticlesShowOverdraw;       // "bt.ParticlesShowOverdraw"
extern VEX::LuaInt TrimParticles;               // "bt.TrimParticles"
extern VEX::LuaInt ParticlesStackVBMem;         // "bt.ParticlesStackVBMem", bytes
extern VEX::LuaInt ParticlesStreamingPriority;  // "bt.ParticlesStreamingPriority"
extern VEX::LuaInt TrackParticleTimes;          // "bt.TrackParticleTimes"
extern VEX::LuaInt TrackParticleFrameThreshold; // "bt.TrackParticleFrameThreshold"
extern VEX::LuaInt TrackParticleStepThreshold;  // "bt.TrackParticleStepThreshold"

// The full frame, (0, 1), (1, 1), (1, 0), (0, 0), for frames without an outline.
extern const std::vector<float> g_DefaultParticleOutline;
// Guards the emitters' outline arrays while a script read refills them.
extern std::mutex g_OutlineLock;

// "Particle.fx" and its define table (closed by an all-zero row).
extern const MOR::StrID g_ParticleShaderName;
const ShaderDefine* GetParticleShaderDefines();

// Bits of a particle shader variant's flag word.
enum : uint32_t {
	kParShaderBlendMask = 0x7,
	kParShaderSoft = 0x8,
	kParShaderNormalMap = 0x10,
	kParShaderRough = 0x20,
	kParShaderAlphaTexture = 0x40,
	kParShaderShadow = 0x80,
	kParShaderDistortion = 0x100,
	kParShaderViewOpacity = 0x200,
	kParShaderFlowMap = 0x400,
	kParShaderNormalToDistortion = 0x800,
	kParShaderDecal = 0x1000,
	kParShaderPostLighting = 0x2000,
	kParShaderNoDepth = 0x4000,
	kParShaderBilinear = 0x8000,
	kParShaderVolumeVisibility = 0x10000,
	kParShaderUpscaler = 0x20000,
};

// What besides an emitter's settings picks its variant.
struct ParticleShaderContext {
	bool singleChannelTexture = false; // the texture's pixel format has one channel
	bool shadows = false;              // the renderer's shadow switch
	bool postLighting = false;         // the definition draws after lighting
	bool upscaler = false;             // a temporal upscaler is active
};

uint32_t GetParticleShaderFlags(const Particles::EmitterRenderSettings& settings, const ParticleShaderContext& context);

} // namespace BT

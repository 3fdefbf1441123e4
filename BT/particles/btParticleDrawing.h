// What all particle systems share on the GPU and the renderer's per-frame
// particle steps: the billboard and decal vertex buffers with the quad index
// buffer, sized from "bt.MaxParticles" and "bt.MaxDecalParticles"; the
// uploaders armed at frame start and flushed at frame end; the retired
// definitions, destroyed four frame starts after they enter the ring; and
// the shader lists the scripts ask for.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "BT/device/reGFXResource.h"
#include "MOR/core/crStrID.h"
#include "MOR/memory/crRefCounted.h"

namespace BT {

class TSubmissionQueue;

// Bytes of one particle's vertices in each buffer.
inline constexpr uint32_t kBillboardParticleBytes = 96; // 4 x 24
inline constexpr uint32_t kDecalParticleBytes = 864;     // 24 x 36
// Quads whose indices stay within 16 bits.
inline constexpr int32_t kMaxIndexQuads = 10922;
// Bytes of one sort entry in the build scratch.
inline constexpr uint32_t kParticleSortEntryBytes = 12;

// The capacities last applied (particles, particles, quads).
int32_t GetBillboardCapacity();
int32_t GetDecalCapacity();
int32_t GetQuadIndexCapacity();
MOR::RCPtr<GFXResource> GetBillboardBuffer();
MOR::RCPtr<GFXResource> GetDecalBuffer();
MOR::RCPtr<GFXResource> GetQuadIndexBuffer();

// Once per frame before the thinning threshold: the buffers follow the
// config variables (the index buffer's indices are uploaded through queue).
void UpdateParticleBuffers(TSubmissionQueue& queue);
// At the start of a frame's building: arms the uploaders and ages the
// retired definitions.
void BeginParticleFrame();
// After the frame's scenes: the uploads go to the queue and old collision
// cells are dropped.
void EndParticleFrame(TSubmissionQueue& queue);
// Destroys every retired definition at once (shutdown) and lets the buffers go.
void ReleaseParticleResources();

// The text of one variant: "Particle.fx" and its define list.
std::string ParticleShaderText(uint64_t option0, uint64_t option1);
// Every distinct text over the 18 option bits.
std::set<std::string> GetAllPossibleParticleShaderTexts();
// The texts of a definition's emitters, each with and without motion
// vectors; false for an unknown id.
bool GetParticleShaderTextsOf(MOR::StrID id, std::set<std::string>& texts);

} // namespace BT

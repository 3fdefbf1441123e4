// A particle render object's render ops: one per render op of its
// definition (emitters with equal drawn settings share one), each one draw of
// the variant of "Particle.fx" its settings pick. Per update the op turns its
// visible particles into camera-facing or oriented quads, or decal boxes, in
// the build's scratch; the render queue then binds its textures, writes its
// constants and draws its range of the shared vertex buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "BT/frame/btRenderQueue.h"
#include "BT/particles/btParRenderObj.h"
#include "BT/particles/btParticleBehavior.h"
#include "BT/particles/btParticleVertices.h"
#include "MOR/math/crRenderMath.h"

namespace BT {

class ParticleSystemDef;
class ProgramHandle;
class TGraphicsPass;
class TSceneDescr;

namespace Particles {
struct EmitterRenderSettings;
}

class ParticleRenderObj::ParRenderOp final : public IRenderOp {
public:
	// The appended vertices of the op's particles. sort: the slots in draw
	// order (null: all slots, in order); visible: one bit per slot.
	void GenerateVertices(const Particles::Matrix4& emitter, const MOR::KeyDist* sort, int32_t sortCount,
						  ParticleVertexWriter& quads, ParticleVertexWriter& decals, const uint8_t* visible,
						  size_t visibleBytes);

	// The queue's calls: resource bindings, constants (bytes written) and
	// the draw's geometry.
	void Record(TGraphicsPass* pass);
	uint32_t WriteConstants(ProgramHandle* program, const TSceneDescr* scene, uint8_t* out);
	void PrepareDraw(DrawGeometry& geometry);

	// The emitter settings the op draws with; null without an emitter.
	const Particles::EmitterRenderSettings* GetSettings() const;

	void BeginDraw(ProgramHandle* program, TGraphicsPass* pass) override
	{
		(void)program;
		Record(pass);
	}
	uint32_t WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination) override
	{
		return WriteConstants(program, scene, destination);
	}
	void GetGeometry(DrawGeometry& geometry) override { PrepareDraw(geometry); }
	// The quads past the index buffer's reach, in further draws.
	void EndDraw(ProgramHandle* program, TGraphicsPass* pass, TRenderQueue* queue) override;
	uint32_t GetObjectParamsSize(ProgramHandle* program) const override;

	ParticleRenderObj* m_owner = nullptr;
	ProgramHandle* m_drawKey = nullptr;
	int32_t m_firstQuad = -1; // -1: nothing to draw
	float m_centre[3] = {};
	float m_halfExtent[3] = {}; // each at least 5
	int32_t m_quadCount = 0;
	float m_maxSize = 0;
	uint16_t m_index = 0;
	int32_t m_pixelSize = 0;
	float m_distanceBias = 0; // drawing order x 0.25
	int32_t m_litWord = 0;
	int32_t m_decalGroup = 0;
	// The emitter's per-instance render data: its distortion scale now,
	// then the pointer to its render settings.
	const void* m_emitterState = nullptr;
	uint64_t m_options[2] = {};
};

// The option words of an op drawing with the settings (MOTION_VECTORS left
// to the caller).
void GetParticleShaderVariant(const ParticleSystemDef& def, const Particles::EmitterRenderSettings& settings,
							  uint64_t (&options)[2]);

// The op array of an object: n ops behind a count, from the object pool.
// 1, or 2 (ops null) when the definition has none or the memory is not there.
int CreateParticleRenderOps(ParticleRenderObj& object, ParticleRenderObj::ParRenderOp*& ops);
void DestroyParticleRenderOps(ParticleRenderObj::ParRenderOp* ops);
// The count stored before the array; 0 for null.
size_t ParticleRenderOpCount(const ParticleRenderObj::ParRenderOp* ops);

// The program of the option words in the renderer's shader cache; null
// without a renderer. A UI object's program draws into the UI layer's 8-bit
// target, which has no depth, in place of the lit scene's float target.
ProgramHandle* FindParticleProgram(const uint64_t (&options)[2], bool uiObject = false);

} // namespace BT

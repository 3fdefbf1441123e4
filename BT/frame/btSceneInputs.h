// Scene inputs: what the shaders of a scene's queues read besides their own
// material inputs. Each queue calls its pass set-up function with the pass,
// the scene and a flag word before its first item (all ones) and again when
// the items switch to a shader whose input mask is the flag word; the
// function binds the frame and scene constants, the shared samplers, the
// targets and the frame-global texture tables that the mask asks for.
//
// The table slots below are the contract with the shader sources: a shader
// of a queue reads its inputs at these slots of its object layout.
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"
#include "BT/device/reSlotsLayout.h"

namespace BT {

class TGraphicsPass;
class TMainScene;
class TSceneDescr;
struct TBox;

// Bits of a shader's input mask that the set-up functions read.
inline constexpr uint32_t kSceneInputSamplers = 0x10;
inline constexpr uint32_t kSceneInputLightingTable = 0x20;
inline constexpr uint32_t kSceneInputFrameTable = 0x40;
inline constexpr uint32_t kSceneInputForwardTable = 0x80;
inline constexpr uint32_t kSceneInputConstantsA = 0x400;
inline constexpr uint32_t kSceneInputConstantsB = 0x800;
// The flag word of the call before a pass's first item.
inline constexpr uint32_t kSceneInputBegin = 0xFFFFFFFF;

// Table slots of the object layouts.
inline constexpr uint32_t kSceneSamplerSlot = 4;
inline constexpr uint32_t kSceneLightingTableSlot = 5;
inline constexpr uint32_t kSceneFrameTableSlot = 6;
inline constexpr uint32_t kSceneForwardTableSlot = 7;
inline constexpr uint32_t kSceneConstantSlotA = 10;
inline constexpr uint32_t kSceneConstantSlotB = 11;

// The state words of the two shared samplers, before the anisotropy.
inline constexpr uint32_t kSharedSamplerStates[2] = {0x7803, 0x7927};

// The two shared samplers as "bt.Anisotropy" and "bt.MipmapLodBias" (1/1000
// levels) make them now: border 0, LOD 0 to 15, the anisotropy's low four
// bits at bit 15 of the state word.
void MakeSharedSamplers(TSamplerDesc (&samplers)[2]);

using ScenePassSetup = void (*)(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);

// What the scene inputs bind of the subsystems built on the engine. Each
// owner fills its entries when it makes or re-creates them, between frames;
// the set-up functions only read them, and an entry still empty binds as an
// empty table entry.
struct SceneInputResources {
	// The engine's frame-resource block.
	MOR::RCPtr<GFXResource> m_frameBuffers[3];
	MOR::RCPtr<GFXResource> m_frameTextures[2];
	// The first entry of the lighting and terrain table, and the last of the
	// G-buffer queue's longer form of it.
	MOR::RCPtr<GFXResource> m_perFrameBuffer;
	MOR::RCPtr<GFXResource> m_gBufferTableExtra;

	// Lighting: the G-buffer targets ("#GBufferNormal", "#GBufferBaseColor",
	// "#GBufferRM", "#GBufferGeometryNormal"), the temporal upscaler's three
	// per-frame targets (bound only while an upscaler exists), the main
	// view's two lighting references, three shared lighting resources and
	// the shadow map.
	MOR::RCPtr<GFXResource> m_gBuffer[4];
	MOR::RCPtr<GFXResource> m_upscalerTargets[3];
	MOR::RCPtr<GFXResource> m_viewLighting[2];
	MOR::RCPtr<GFXResource> m_sharedLighting[3];
	MOR::RCPtr<GFXResource> m_shadowMap;
	// The forward queue's extra table: after the scene depth, one engine
	// texture, the particle textures (bound while particles are active) and
	// the sky's texture.
	MOR::RCPtr<GFXResource> m_forwardTexture;
	MOR::RCPtr<GFXResource> m_particleTextures[2];
	bool m_particlesActive = false;
	MOR::RCPtr<GFXResource> m_skyTexture;

	// The terrain renderer: its two resources, a further one and its
	// buffer; texture set A by kind 0, 1, 2; set B by kind 0 and 4, then its
	// first and second extra entries.
	MOR::RCPtr<GFXResource> m_terrain[2];
	MOR::RCPtr<GFXResource> m_terrainExtra;
	MOR::RCPtr<GFXResource> m_terrainBuffer;
	MOR::RCPtr<GFXResource> m_terrainSetA[3];
	MOR::RCPtr<GFXResource> m_terrainSetB[4];

	// The binders of other subsystems: the terrain renderer's inputs of the
	// terrain depth queue, and the set-up of the terrain and billboard
	// queues. Null binds nothing.
	ScenePassSetup m_terrainDepthInputs = nullptr;
	ScenePassSetup m_terrainQueueSetup = nullptr;
	ScenePassSetup m_billboardQueueSetup = nullptr;
};
extern SceneInputResources g_SceneInputs;
// Drops every resource entry, keeping the binders (engine shutdown).
void ReleaseSceneInputResources();

// The common inputs of depth-only and shadow queues, by the flags: the
// dither texture (0x40), the constant table {frame constants, the given
// scene constants or else the scene's own, the frame block's first buffer}
// (0x400, 0x800), the shared samplers (0x10) and the lighting and terrain
// table with the frame's bone buffer (0x20).
void BindSceneInputs(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags, GFXResource* sceneConstants);

// The inputs of the two forward queues: the frame's viewport, then their
// tables by the flags.
void BindForwardInputs(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags, const TBox& viewport,
					   GFXResource* sceneConstants);

// The targets of the G-buffer passes (the object queue's and the
// terrain's): the depth buffer, written, the four G-buffer textures, then the
// upscaler's three targets (empty entries without an upscaler).
void SetGBufferTargets(TGraphicsPass* pass, const TSceneDescr* scene);

// The set-up of each queue of the main scene: depth pre-pass, terrain depth,
// terrain, G-buffer, billboards, G-buffer decals, forward, translucent.
void MainQueueSetup0(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup1(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup2(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup3(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup4(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup5(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup6(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);
void MainQueueSetup7(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t flags);

// Installs MainQueueSetup0 ... 7 on the first eight queues of the scene.
void InstallMainQueueSetups(TMainScene& scene);

} // namespace BT

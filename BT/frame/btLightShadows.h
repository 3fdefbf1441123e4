// Local-light shadow maps: point and spot lights that cast shadows get
// square tiles of one shared depth atlas, of two qualities (level 0 high,
// level 1 low). Each frame the scheduler lets lights keep or take tiles,
// one shadow scene is set up per tile face and objects are gathered into its
// static and dynamic queues; the static part of a tile (layer 1 of the
// atlas) is drawn again only when the light or the set of still objects in
// it changed. The views' shadow records, the light-to-view table and a small
// tail go to the shadow constant buffer for the lighting shaders.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/frame/btScene.h"

namespace BT {

class LightRenderObj;
class TSubmissionQueue;
struct LightRecord;

inline constexpr int32_t kLightShadowScenes = 256;
inline constexpr int32_t kLightShadowFaceSlots = 256;
// The light-to-view table: lights at later list positions get no shadow.
inline constexpr int32_t kLightShadowMaxLights = 1024;
inline constexpr int32_t kLightShadowViewBytes = 80;
inline constexpr int32_t kLightShadowTailBytes = 32;
inline constexpr int32_t kLightShadowConstantBytes =
	kLightShadowScenes * kLightShadowViewBytes + kLightShadowMaxLights * 4 + kLightShadowTailBytes;
static_assert(kLightShadowConstantBytes == 24608);
// The atlas: 16-bit depth, persistent, depth target and shader resource.
inline constexpr uint32_t kLightShadowAtlasFormat = 17;
inline constexpr uint32_t kLightShadowAtlasFlags = 25;
// Scene flags of a light's face: shadow scene, drawn this frame, and for
// point lights a cube face.
inline constexpr uint32_t kLightShadowSpotFlags = 10;
inline constexpr uint32_t kLightShadowPointFlags = 74;
inline constexpr uint32_t kLightShadowSceneDrawn = 0x8;
// The content hash a tile starts each gather with.
inline constexpr uint64_t kLightShadowContentSeed = 0x12345678ABCDEFull;

struct LightShadowTile {
	int32_t id = 0;
	LightRenderObj* light = nullptr;
	int32_t face = 0;
	uint64_t paramHash = 0;
	uint8_t available = 1;
	uint8_t changed = 1;
	uint16_t staticStamp = 0;
	uint64_t contentHash = 0; // combined atomically while gathering
};

struct LightShadowLevel {
	std::vector<LightShadowTile> tiles;
	int32_t n = 0;           // columns of the level's grid of ids
	int32_t tileSize = 0;    // S, texels
	int32_t columns = 0;     // R
	float inverseN = 0;
	// The texel rectangle of a tile id: x, y, size.
	void TileRect(int32_t id, int32_t (&rect)[3]) const;
};

class TLightShadowScene : public TSceneDescr {
public:
	TLightShadowScene();
	~TLightShadowScene() override;

	// Draws the dynamic queue, and the static one when its content changed.
	void Run() override;
	// Empties both queues and clears the flags.
	void Reset() override;

	TRenderQueue* staticQueue = nullptr;
	TRenderQueue* dynamicQueue = nullptr;
	std::atomic<uint8_t> staticDirty{1};
	uint64_t renderedHash = 0;
	int32_t reserved = 0;
	int32_t level = 0;
	int32_t tile = 0;
};

// The module's state; one for the process.
struct LightShadowState {
	MOR::RCPtr<GFXResource> atlas;
	int32_t size = 0;
	int32_t layers = 0;
	bool configured = false;
	LightShadowLevel levels[2];
	std::unique_ptr<TLightShadowScene> scenes[kLightShadowScenes];
	int32_t sceneCount = 0; // used this frame
	// The light list the scheduler last assigned; built from in its order.
	LightRecord* list = nullptr;
	int32_t listCount = 0;
	uint16_t listFrame = 0; // the frame stamp it was assigned in
	// The shadow view records, the light-to-view table and the tail, as
	// uploaded.
	alignas(16) uint8_t constants[kLightShadowConstantBytes] = {};

	bool StaticMapsActive() const { return layers == 2; }
	TLightShadowScene& Scene(int32_t index);
};
LightShadowState& LightShadowData();

// Makes the atlas and the tile arrays anew when "bt.LightShadowsSize" or
// "bt.LightShadowsStaticMaps" changed; every assignment is dropped then.
void UpdateLightShadowAtlas();
// Before a frame's assignment: every tile available, and tiles whose light
// lost its game object let go.
void PrepareLightShadowTiles();
// The scheduler over the frame's light list (its first kLightShadowMaxLights
// entries; the list is sorted by score, highest first).
void AssignLightShadowTiles(LightRecord* list, int32_t count);
// Sets up a shadow scene per tile face of the scheduled lights and gathers
// objects into them.
void BuildLightShadowScenes();
// Each scene's camera constants, then the shadow constant block.
void UploadLightShadowConstants(TSubmissionQueue& queue);
// The atlas clear and every scene's passes.
void RecordLightShadowPasses(TSubmissionQueue& queue);
// The atlas and the scenes go before the render device (engine shutdown).
void ReleaseLightShadowResources();
// A light going away: the tiles that name it let go.
void ForgetLightShadowTiles(const LightRenderObj* light);
// Map unload: no tile keeps a light.
void ClearLightShadowTiles();

// A light's shadow parameters hashed: a changed hash redraws its tiles.
uint64_t LightShadowHash(const LightRenderObj& light);

} // namespace BT

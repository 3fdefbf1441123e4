// Three-point lighting: key, fill and back directional lights placed
// relative to a camera rather than the world, for presenting characters and
// objects apart from the scene's sun. A feature of the deferred shading; the
// deferred shader does the lighting.
#pragma once
#include "BT/lighting/btDeferred.h"
#include "MOR/core/appConfig.h"

namespace BT {

class ThreePointLighting : public Deferred::Feature<ThreePointLighting> {
public:
	// One light of the block: its direction and 0xIIRRGGBB (intensity in the
	// top byte).
	struct Light {
		float direction[3];
		uint32_t color;
	};
	struct Constants {
		Light lights[3]; // key, fill, back
		uint32_t enabled;
		uint32_t reserved[3];
	};
	static_assert(sizeof(Constants) == 64);

	void FillConstants(const TSceneDescr& scene, uint8_t* destination) override;
	int GetConstantsSize() override { return 64; }
};

// "bt.EnableThreePointLighting" (btRenderConfig.h) picks the mode: 0 off, 1
// the view camera, 2 the fixed camera of these.
extern VEX::LuaInt TPLCameraDirX, TPLCameraDirY, TPLCameraDirZ, TPLCameraAngle;

} // namespace BT

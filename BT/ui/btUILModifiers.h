// How the modifiers on a draw state's stack change what a walk draws:
// interpolations evaluated against the walk's clocks, and the colour, box,
// rotation and dynamic-position operations the walks apply to each item.
// Every operation follows the modifier chain from the state's top outward
// (innermost first) through each record's previous-modifier link.
// Coordinates are in 1/256 pixel unless said otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BT/ui/btUIL.h"

namespace BT {
struct TCamera;
}

namespace BT::UIL {

// 65280 (255 x 256) is a factor of 1.0 in the current values.
inline constexpr uint32_t kUnitFactor = 65280;

// Fills item.current from its from and to values at the clock its flags
// select; stores the time used in item.freeze.
void EvaluateInterpolation(UILInterpolation& item, int32_t realMs, int32_t gameMs, int32_t luaMs);

// Alpha scale and set and the per-channel colour scale; channels wrap.
void ApplyColourModifiers(const DrawState& state, const DrawStream& stream, uint32_t& color);
// Maps the box through every rectangle interpolation (kinds 1 and 8).
void ApplyRectModifiers(const DrawStream& stream, MOR::Box& box, int32_t top);
// The rotation centre and angle (radians) of the innermost rotation, and the
// centre mapped like boxes.
void ApplyTransformModifiers(const DrawState& state, const DrawStream& stream, MOR::Point& centre, float& angle);
// The desaturation byte with every desaturation interpolation folded in.
uint8_t FoldDesaturation(const DrawState& state, const DrawStream& stream, uint8_t desaturation);

// A copy of the interpolations of a chain, innermost first, for walks that
// apply them to many items between two pushes or pops.
struct InterpolationChain {
	const UILInterpolation* items = nullptr;
	int32_t count = 0;
};
void CollectInterpolations(const DrawStream& stream, int32_t top, std::vector<UILInterpolation>& out);
void ApplyColourModifiers(const InterpolationChain& chain, uint32_t& color);
void ApplyRectModifiers(const InterpolationChain& chain, MOR::Box& box);
void ApplyTransformModifiers(const InterpolationChain& chain, MOR::Point& centre, float& angle);
uint8_t FoldDesaturation(const InterpolationChain& chain, uint8_t desaturation);

// Moves the box (and point, when given) to the state's dynamic position;
// null, or the reason the item is not drawn ("Too far", "Invalid Parameter").
const char* ApplyDynamicPosition(const DrawState& state, MOR::Box& box, MOR::Point* point);
// Places the box on the screen edge towards an off-screen world target of
// the state's dynamic position; an on-screen target sets onScreen.
const char* ApplyDynamicPositionOffScreen(const DrawState& state, MOR::Box& box, MOR::Point* point, float* angle,
	bool* onScreen, uint8_t* flip);

// The zoom of a world-anchored box seen from distance world units: scaled
// by 1000000 / distance about the anchor; the point follows the box centre.
void ApplyDynamicPosZoom(MOR::Box& box, MOR::Point* point, uint32_t distance);
// ApplyDynamicPositionOffScreen after the projection: the target at screen
// pixel on an output of width x height.
const char* PlaceOnScreenEdge(const DrawState& state, const MOR::Point& screen, int32_t width, int32_t height,
	MOR::Box& box, MOR::Point* point, float* angle, bool* onScreen, uint8_t* flip);

// Appends a shader modifier with payload after its fixed part, linked and
// pushed on state; the previous top. A payload too large for one record
// (ShaderPayloadFits) appends nothing.
int32_t AppendShaderModifier(DrawStream& stream, DrawState& state, const UILShaderModifier& modifier,
	const uint8_t* payload, size_t payloadBytes);
bool ShaderPayloadFits(size_t payloadBytes);

// Every coordinate of a box in 1/1000 pixel to pixels, halves away from 0.
MOR::Box RoundBoxThousandths(const MOR::Box& box);

// The camera's eye in world units (truncate(metres x 1000 + 0.1)).
MOR::Point CameraEyeUnits(const TCamera& camera);
// Heading of the camera's forward axis, minutes of arc; 0 without a camera.
int32_t GetCameraHeading();
// The zoom factor in thousandths at a world point seen from eye: 1000000
// over the distance in world units.
int32_t DynamicPosZoomScale(const MOR::Point& eye, const MOR::Point& point);

// The output size in pixels the dynamic positions work in (the back buffer).
void DynamicPosScreenSize(int32_t& width, int32_t& height);

} // namespace BT::UIL

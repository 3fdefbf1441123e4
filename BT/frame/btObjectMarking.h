// Object marking: scripts highlight game objects with one of 16 styles over
// a height range. The marking word lives in custom-data slot 12 of the root
// of the object's attachment chain, and game flag gofObjectMarking on that
// root and everything attached to it tells the mesh render objects to draw
// into the marking queue. The styles' parameter block reaches the renderer's
// buffer through the delayed execution.
//
// Marking word: bits 0-3 the style, bits 4-15 the height of the range in
// units of 1000/63 mm (0: from the object's hierarchy box), bits 16-31 the
// base height in units of 2 mm.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {
class GameObject;
}

namespace BT {

class TSubmissionQueue;

inline constexpr int kMaxObjectMarkingIDs = 16;
inline constexpr int kObjectMarkingSlot = 12;

struct ObjectMarkingParams {
	float blinkPeriod; // seconds: (on + off) / 1000
	float onFraction;  // on / (on + off)
	float third;       // third argument x 0.001
	float fourth;      // fourth argument x 0.01
	// Per style: colour, interlaced colour, rim-light colour, scanline colour.
	uint32_t styles[kMaxObjectMarkingIDs][4];
};
static_assert(sizeof(ObjectMarkingParams) == 272);

// The word of a style (< 0: none, the caller clears instead) with the range's
// base and height in millimetres.
uint32_t MakeObjectMarkingWord(int64_t style, int64_t baseHeight, int64_t height);
// The object's world box extended by the hierarchy boxes of everything
// attached to it.
MOR::Box GetHierarchyBox(VEX::GameObject* object);
// The word with bits 4-31 filled from the box: its bottom and height (all
// of the range when a z is invalid).
uint32_t MarkingRangeOfBox(uint32_t word, const MOR::Box& box);
// MarkingRangeOfBox of the object's hierarchy box.
uint32_t GetDefaultMarkingRange(uint32_t word, VEX::GameObject* object);
// The object that a marking of this one lands on: up the attachment chain to
// the first root-flagged or unattached object.
VEX::GameObject* MarkingRoot(VEX::GameObject* object);

// The block SetObjectMarkingParams builds from its arguments (the styles
// table at index 5); ignored keys and fields stay zero.
ObjectMarkingParams ReadObjectMarkingParams(lua_State* L, int64_t on, int64_t off, int64_t third, int64_t fourth);

// The block the last SetObjectMarkingParams handed to the renderer; zero
// before the first.
ObjectMarkingParams LastObjectMarkingParams();
// Render side: writes the block into the renderer's marking buffer.
void UploadObjectMarkingParams(const ObjectMarkingParams& params, TSubmissionQueue* queue);

} // namespace BT

namespace VEX {
// obj:SetObjectMarking(style [, base height [, height]]): a negative style
// clears the marking.
int l_SetObjectMarking(lua_State* L);
} // namespace VEX

namespace BT {
// SetObjectMarkingParams(on ms, off ms, third, fourth, styles)
int l_SetObjectMarkingParams(lua_State* L);
} // namespace BT

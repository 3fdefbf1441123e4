// Material shader variants: the eight mesh effects that draw materials are
// compiled in variants chosen by the material's flag word 0 (word 1 is 0).
// One define table, shared by the eight, turns its bits into preprocessor
// defines; modules add their entries through the material-library callback
// list (VEX::ShaderLibOptionCallbacks), which the start-up binding runs once
// in name order. Before a program is looked up, the drawing code reduces the
// flags to the bits the effect it draws with can use.
//
// Flag word 0, as the table reads it (ranges hold unsigned numbers):
//   0-8, 10   texture maps present and their texture channel
//   11-35     surface features (alpha test 17, UI element 27, the game
//             layer's bit 28, blend materials 34, ...)
//   39-42     blend type: 1 BBLEND, 2 BADD, 3 BADDLIGHT, 4 BPREMUL, 5 BGLASS,
//             6 BOVERLAY, 7 BEXP, 8 BSKYOBJECT
//   43-44     vertex noise; with the wind bit 58: STATIC_WARP, GRASS_WIND,
//             VEGETATION_WIND
//   45-47     bone count class (NUM_BONES 1-4), per draw
//   48-50     shadow-bias class (1-4 name SHADOW_BIAS), from the material or the draw
//   51-61     per-draw bits: tangent space, shadows, discardable, deposition,
//             motion vectors 55, no depth test, motion transform 57, wind 58,
//             59 (read only here), terrain distortion, terrain deposition
#pragma once
#include <cstdint>
#include <vector>

#include "BT/shaders/btProgramKey.h"
#include "MOR/core/crStrID.h"

namespace BT {

class ShaderRegistry;

// The material define table, closed by an all-zero entry; made on first use.
// Registrations insert before the terminator, so the table is handed out as
// a pointer to its first entry once the binding has run.
std::vector<ShaderDefine>& GetDefaultProgramStates();
// The effects that get the table at the binding; made on first use.
std::vector<MOR::StrID>& GetDefaultProgramShaders();

// The "reShaderLib" entry of the material-library callback list: the 63
// material defines and the eight mesh effects.
void RegisterMaterialDefines();

// The start-up binding, once, from the mesh module's shader-set provider:
// runs and empties the material-library callback list, enters every listed
// effect with the table unless it is registered already, and empties the
// effect list.
void BindMaterialDefines(ShaderRegistry& registry);

// Reduces a material's flag word 0 to what the effect draws with: clears the
// bits the effect cannot use and sets those it implies.
void AdjustRenderStateForPass(uint64_t& flags, MOR::StrID effect);

} // namespace BT

// Render-state statements: a shader source states its fixed-function state
// and its vertex input as "KEY = value;" statements, which the compiler finds
// in the text preprocessed with RENDER_STATE defined. The scanner turns them
// into the program description's render-state pairs and vertex-attribute
// records, in the order of the statements.
//
// Keys are case-sensitive; keyword values are not, and any keyword is
// accepted for any keyword-valued key. Values: a keyword gives its number, an
// integer its 32-bit value (decimal, optionally negative, or hexadecimal after
// "0x"), a float its single-precision bits ("0x" gives the bits themselves),
// a string its offset in the description's string pool. "__DEF_VATTR(name)"
// declares the next vertex attribute; attribute statements apply to the
// attribute declared last (index -1 before the first).
#pragma once
#include <cstdint>

#include "BT/shaders/btProgramDescription.h"

namespace BT {

inline constexpr uint32_t kRenderStateKeyCount = 149;
// The state id of SLOTS_LAYOUT, whose string value names the root signature.
inline constexpr uint32_t kStateSlotsLayout = 146;
// The state ids of THREAD_GROUP_SIZE_X, _Y and _Z, in that order.
inline constexpr uint32_t kStateThreadGroupSizeX = 142;

// Scans a zero-terminated text into desc. False only when a keyword value is
// not a known keyword: the scan stops there, keeping what it appended before.
// Anything else that is not a statement is skipped; a null text gives true.
bool ScanRenderState(const char* text, ProgramDescription& desc);

// Fills the key and keyword tables once; every scan calls it first.
void InitRenderStateKeywords();

// Enters a value keyword, or gives an existing one a new number.
void AddRenderStateKeyword(const char* keyword, uint32_t number);

} // namespace BT

// Root-signature text: a slot layout (reSlotsLayout.h) written in the
// shader compilers' root-signature language, and the process-wide registry
// from layout name to that text. The compilers embed a program's root
// signature from the text of the layout it names; the render device fills
// the registry when the shader cache is attached, one entry per layout.
#pragma once
#include "BT/device/reSlotsLayout.h"

#include <cstddef>
#include <string>

namespace BT {

// One line: a quote, the root flags, the parameters, then the static
// samplers, the last of them (or the parameters) closed by a quote.
std::string BuildRootSignatureText(const TSlotRecord* slots, size_t count);

// Registers the text of a layout unless the name has one already; true when
// it was added.
bool RegisterRootSignatureText(const std::string& name, const std::string& text);
// The text registered under the name, or an empty text.
std::string GetRootSignatureText(const std::string& name);

} // namespace BT

#pragma once
// The units' meshes, skeleton and clips.
#include "tools/content/contentFiles.h"

namespace BT {

inline void WriteUnitsContent(CContentWriter& out)
{
	(void)out;
}

} // namespace BT

#pragma once
// The fire's, smoke's and rain's textures.
#include "tools/content/contentFiles.h"

namespace BT {

inline void WriteFxContent(CContentWriter& out)
{
	(void)out;
}

} // namespace BT

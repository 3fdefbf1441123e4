#pragma once
// The ambient loop, the footsteps and the interface's click.
#include "tools/content/contentFiles.h"

namespace BT {

inline void WriteSoundContent(CContentWriter& out)
{
	(void)out;
}

} // namespace BT

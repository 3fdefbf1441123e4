// The start-up mounts: the block codecs, the native file system for
// absolute paths, the per-user folders under fixed mount paths, and the
// script sources (the script pack, or in tool mode with "-unpacked" the
// developer's source tree found above the working folder).
#pragma once

namespace VEX {

// Stage 1's mounts. Every failing mount is logged and start-up goes on; the
// error of the last failing per-user mount is returned (null: all mounted).
const char* AppMountFileSystems();
// Mounts the script sources (CGameApp::MountLuaSources).
void MountLuaSources();
// Mounts a source tree found at or above the folder; false when none is.
bool MountSourceTree(const char* folder);

} // namespace VEX

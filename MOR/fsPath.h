// Path operations through the mount table.
#pragma once
#include <string>

namespace MOR {

// The operating-system path of an engine path when the mounts find the file;
// the path unchanged otherwise.
std::string ResolveNativePath(const char* path);

} // namespace MOR

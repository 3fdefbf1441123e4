#include "MOR/fsPath.h"

namespace MOR {

// The mount table does not exist yet in this build, so no path resolves.
std::string ResolveNativePath(const char* path) { return path ? path : ""; }

} // namespace MOR

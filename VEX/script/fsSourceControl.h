// Module "fsSourceControl": the scripts' source-control queries. This system
// has no source controller, so every query answers that source control is
// not available, each in its fixed way; no program is run.
#pragma once

struct lua_State;

namespace MOR {

// Sets GetSourceInfo, PrepareSourceFolder, GetSourceStatus and
// InitSourceController as globals and the Status* constants in "const".
void RegisterSourceControl(lua_State* L);

} // namespace MOR

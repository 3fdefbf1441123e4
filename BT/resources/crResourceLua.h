// The resource functions of the scripts: the tables "ResourceManager" and
// "const", the operations AsyncGetResource and AsyncSaveResourceMetadata of
// "async", and the handles of resources: full userdata holding one counted
// reference, whose metatable is the one registered under the kind's type id
// (its own chain ending at "Resource"), or "Resource" itself.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "BT/resources/crResource.h"

struct lua_State;

namespace BT {

inline constexpr char kResourceMetatable[] = "Resource";
inline constexpr char kResourceExpected[] = "Resource expected";
inline constexpr char kHandleReference[] = "handle->Reference";
inline constexpr char kHandle[] = "handle";

// Pushes a new handle that takes over ref (left empty); false when none
// could be pushed (no reference).
bool PushResourceHandle(lua_State* L, MOR::TResourceReference<>& ref);
// The reference of the handle at index; null when the value is none.
MOR::TResourceReference<>* CheckResourceHandle(lua_State* L, int index);
// Exactly one number argument, as a resource id; null or the reader's text.
const char* ReadResourceIDArgument(lua_State* L, MOR::HResourceID& id);

// ReportResources: each callback appends the ids its module uses; called in
// byte order of the module names.
using ResourceReportCallback = void (*)(std::vector<uint32_t>& ids);
void AddResourceReportCallback(const char* module, ResourceReportCallback callback);

// The paths the scripts reported changed (OnFileChanged), each once, in the
// order reported; the render engine takes them to reload its assets. Once
// the engine exists they go to its list (RenderEngine::AddChangedAssetPath);
// those recorded before come first.
std::vector<std::string> TakeChangedAssetPaths();
// Records a changed asset path, once: in the engine's list once it exists.
void RecordChangedAssetPath(const char* path);

} // namespace BT

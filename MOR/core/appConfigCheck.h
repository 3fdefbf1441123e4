// The start-up check of the config-variable registry (appConfig.cpp): a name
// that two variables define. The newer definition wins, which hides the older
// one's default and callback, so debug and test builds report each such name
// once (the render-engine start-up asks, after every static registration has
// run); release builds stay silent.
#pragma once
#include <string>
#include <vector>

namespace VEX {

inline constexpr char kLuaVarDefinedTwice[] = "Config variable %s is defined twice";
// On in debug builds; test programs switch it on.
extern bool g_ReportLuaVarsDefinedTwice;
// The names defined twice so far, in the order found.
std::vector<std::string> LuaVarsDefinedTwice();
// Logs kLuaVarDefinedTwice on "Debug" for each name not reported before.
void ReportLuaVarsDefinedTwice();

} // namespace VEX

// The readable name of a C++ type, as the run-time type information gives it
// ("bool", "float", "MOR::AnyType").
#pragma once
#include <string>
#include <typeinfo>

namespace platform {

std::string TypeName(const std::type_info& type);

} // namespace platform

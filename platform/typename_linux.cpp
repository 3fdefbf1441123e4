#include "platform/typename.h"

#include <cstdlib>
#include <cxxabi.h>

namespace platform {

// The ABI's names are mangled ("b" for bool); demangled they read as source.
std::string TypeName(const std::type_info& type)
{
	int status = 0;
	char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
	std::string name = status == 0 && readable ? readable : type.name();
	free(readable);
	return name;
}

} // namespace platform

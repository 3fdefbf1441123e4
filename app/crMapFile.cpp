#include "app/crMapFile.h"

#include <algorithm>
#include <cstring>

namespace MOR::MapFile {

// No map reader in this build: every map reads as missing.
bool Parse(const char*, uint64_t) { return false; }
const TAddress* Find(uint64_t) { return nullptr; }
void Free() {}

void ShortName(const char* decorated, char (&out)[128])
{
	constexpr size_t kMax = sizeof out - 1;
	constexpr size_t kMaxScope = 117; // leaves room for "::" and some of the name
	const char* name = decorated[0] == '?' ? decorated + 1 : decorated;
	const char* at = strchr(name, '@');
	size_t length = 0;
	const auto append = [&](const char* text, size_t n) {
		n = std::min(n, kMax - length);
		memcpy(out + length, text, n);
		length += n;
	};
	if (!at) {
		append(name, strlen(name));
	} else {
		const char* scope = at + 1;
		const char* scopeEnd = strchr(scope, '@');
		const size_t scopeLength = scopeEnd ? size_t(scopeEnd - scope) : strlen(scope);
		if (scopeLength > 0 && scopeLength <= kMaxScope) {
			append(scope, scopeLength);
			append("::", 2);
		}
		append(name, size_t(at - name));
	}
	out[length] = 0;
}

} // namespace MOR::MapFile

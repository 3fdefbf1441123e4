// Case-insensitive wildcard matching of file masks and names: '*' matches
// any run of characters, '?' one character. Only ASCII letters fold.
#pragma once

namespace MOR {

bool CharEqualNoCase(char a, char b);
bool MatchWildcard(const char* pattern, const char* text);

} // namespace MOR

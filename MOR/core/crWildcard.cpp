#include "MOR/core/crWildcard.h"

#include <cstddef>

namespace MOR {

bool CharEqualNoCase(char a, char b)
{
	auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
	return fold(a) == fold(b);
}

bool MatchWildcard(const char* pattern, const char* text)
{
	const char* p = pattern;
	const char* s = text;
	bool star = false;
	const char* starText = s;    // where the current star began in the text
	const char* starPattern = p; // the pattern after the star's run
	const char* resume = nullptr; // last text position where the character after a star matched
	ptrdiff_t need = 0;          // '?' in the star's run: characters the star must cover
	for (;;) {
		while (*p && *s) {
			if (*p == '*') {
				need = 0;
				for (; *p == '*' || *p == '?'; ++p)
					need += *p == '?';
				star = true;
				starText = s;
				starPattern = p;
			} else if (*p == '?') {
				++p, ++s;
			} else if (star) {
				if (CharEqualNoCase(*p, *s)) {
					resume = s;
					if (s - starText < need)
						break;
					star = false;
					++p;
				}
				++s;
			} else if (CharEqualNoCase(*p, *s)) {
				++p, ++s;
			} else {
				break;
			}
		}
		// A trailing run of '*' and '?' takes any remaining text.
		if (!*p && star)
			return true;
		if (!*s) {
			while (*p == '*')
				++p;
			if (!*p)
				return true;
		}
		// Retry the last star one text position further on.
		if (!resume || !*++resume)
			return false;
		s = resume;
		p = starPattern;
		star = true;
	}
}

} // namespace MOR

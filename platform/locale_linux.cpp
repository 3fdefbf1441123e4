#include "platform/locale.h"

#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace platform {

static const char* EnvLocale(const char* category)
{
	for (const char* var : {"LC_ALL", category, "LANG"}) {
		const char* v = getenv(var);
		if (v && *v)
			return v;
	}
	return nullptr;
}

std::string LocaleNameFromPosix(const char* posixName)
{
	if (!posixName || !*posixName)
		return {};
	std::string name(posixName);
	name = name.substr(0, name.find_first_of(".@"));
	if (name == "C" || name == "POSIX")
		return "en-US";
	for (char& c : name)
		if (c == '_')
			c = '-';
	return name;
}

std::string UserLocaleName() { return LocaleNameFromPosix(EnvLocale("LC_MESSAGES")); }

std::string DatePatternFromStrftime(const char* format)
{
	std::string out;
	for (const char* p = format; *p; ++p) {
		if (*p != '%') {
			out += *p;
			continue;
		}
		++p;
		while (*p == 'E' || *p == 'O' || *p == '-' || *p == '0' || *p == '_')
			++p; // modifiers and padding flags
		switch (*p) {
		case 'd': out += "dd"; break;
		case 'e': out += "d"; break;
		case 'm': out += "MM"; break;
		case 'y': out += "yy"; break;
		case 'Y': out += "yyyy"; break;
		case 'b': case 'h': out += "MMM"; break;
		case 'B': out += "MMMM"; break;
		case 'a': out += "ddd"; break;
		case 'A': out += "dddd"; break;
		case 'D': out += "MM/dd/yy"; break;
		case 'F': out += "yyyy-MM-dd"; break;
		case '%': out += '%'; break;
		case '\0': return out;
		default: break; // no date letter for it
		}
	}
	return out;
}

std::string UserShortDatePattern()
{
	const char* name = EnvLocale("LC_TIME");
	if (!name)
		return {};
	locale_t loc = newlocale(LC_TIME_MASK, name, (locale_t)0);
	if (!loc)
		return {};
	std::string pattern = DatePatternFromStrftime(nl_langinfo_l(D_FMT, loc));
	freelocale(loc);
	return pattern;
}

std::string UserMonetaryThousandsSeparator()
{
	const char* name = EnvLocale("LC_MONETARY");
	if (!name || LocaleNameFromPosix(name) == "en-US")
		return ",";
	locale_t loc = newlocale(LC_MONETARY_MASK, name, (locale_t)0);
	if (!loc)
		return {};
	std::string separator = nl_langinfo_l(MON_THOUSANDS_SEP, loc);
	freelocale(loc);
	return separator;
}

} // namespace platform

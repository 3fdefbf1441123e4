// The engine's settings of the Lua core that luaconf.h fixes; lua.h reads
// this file (LUA_USER_H) right after luaconf.h.
#pragma once

// Every script thread carries a 16-byte header directly in front of its
// lua_State, where the script-thread scheduler keeps its record.
#undef LUA_EXTRASPACE
#define LUA_EXTRASPACE 16

// The stand-alone test interpreter reads its prompt lines without readline.
#if defined(MIRT_LUA_PLAIN_PROMPT)
#undef LUA_USE_READLINE
#endif

// The core and its string library write integers in decimal by hand: the
// text snprintf gives, without its format parser. Other formats, and
// integer formats with flags, width or another conversion, still go through
// snprintf.
#if defined(lobject_c) || defined(lstrlib_c)
#include <stdio.h>
int LuaIntegerToString(char* buffer, long long value); // at least 21 bytes
#undef lua_integer2str
#define lua_integer2str(s, sz, n) ((void)(sz), LuaIntegerToString((s), (long long)(n)))
template <class T>
inline int LuaFormatItem(char* buffer, size_t size, const char* format, T value)
{
	return snprintf(buffer, size, format, value);
}
inline int LuaFormatItem(char* buffer, size_t size, const char* format, long long value)
{
	if (size >= 21 && format[0] == '%' && format[1] == 'l' && format[2] == 'l' && format[3] == 'd' && format[4] == 0)
		return LuaIntegerToString(buffer, value);
	return snprintf(buffer, size, format, value);
}
#undef l_sprintf
#define l_sprintf(s, sz, f, i) LuaFormatItem((s), (sz), (f), (i))
#endif

// Errors unwind C++ frames as exceptions, so native functions' destructors
// run. A yield of coroutine.yield whose coroutine has only script frames
// between it and its resume crosses no native frame: it jumps, as the C
// build does, since an exception there costs microseconds per yield.
#if defined(ldo_c)
struct lua_State;
int LuaYieldCanJump(struct lua_State* L);
#define LUAI_THROW(L, c)                                                                                         \
	do {                                                                                                         \
		if ((c)->status == LUA_YIELD && LuaYieldCanJump(L))                                                      \
			_longjmp((c)->b, 1);                                                                                 \
		throw(c);                                                                                                \
	} while (0)
#define LUAI_TRY(L, c, a)                                                                                        \
	if (_setjmp((c)->b) == 0) {                                                                                  \
		try {                                                                                                    \
			a                                                                                                    \
		} catch (...) {                                                                                          \
			if ((c)->status == 0)                                                                                \
				(c)->status = -1;                                                                                \
		}                                                                                                        \
	}
#define luai_jmpbuf jmp_buf
#endif

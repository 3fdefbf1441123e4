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

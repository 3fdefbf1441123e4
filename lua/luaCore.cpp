// Debug-information stripping of function prototypes.
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstring.h"
#include "lua/luaCore.h"

namespace VEX {

bool g_LuaKeepDebugInfo = false;

void LuaStripDebugInfo(lua_State* L, Proto* f)
{
	if (g_LuaKeepDebugInfo)
		return;
	f->source = luaS_new(L, "");
	luaC_objbarrier(L, f, f->source);
	luaM_freearray(L, f->lineinfo, size_t(f->sizelineinfo));
	f->lineinfo = NULL;
	f->sizelineinfo = 0;
	luaM_freearray(L, f->locvars, size_t(f->sizelocvars));
	f->locvars = NULL;
	f->sizelocvars = 0;
	for (int i = 0; i < f->sizeupvalues; i++)
		f->upvalues[i].name = NULL;
}

} // namespace VEX

// The core's table module, with in-place clearing added. It is built from
// this file because clearing needs the module's shared empty node.
#include "ltable.c"

#include "lua/luaCore.h"

namespace VEX {

void LuaClearTable(lua_State* L, int index)
{
	Table* t = static_cast<Table*>(const_cast<void*>(lua_topointer(L, index)));
	if (!isdummy(t))
		luaM_freearray(L, t->node, size_t(sizenode(t)));
	t->node = cast(Node*, dummynode);
	t->lsizenode = 0;
	t->lastfree = NULL; // marks the shared empty node, as in a new table
	luaM_freearray(L, t->array, t->sizearray);
	t->array = NULL;
	t->sizearray = 0;
	t->flags = cast_byte(~0); // an empty table holds no metamethod fields
}

} // namespace VEX

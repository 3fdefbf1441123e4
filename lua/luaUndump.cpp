// The core's binary-chunk loader, for the engine's format (lua/luaChunk.h).
// Built in place of the core's lundump.c. Every prototype it loads loses its
// debug information unless "config.LuaDebugInfo" is on.
#include "lua/luaChunk.h"

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstring.h"
#include "lua/luaCore.h"

#include <cstring>

namespace {

struct LoadState {
	lua_State* L;
	ZIO* Z;
	const char* name;
};

[[noreturn]] void Error(LoadState* S, const char* why)
{
	luaO_pushfstring(S->L, "%s: %s precompiled chunk", S->name, why);
	luaD_throw(S->L, LUA_ERRSYNTAX);
}

void LoadBlock(LoadState* S, void* b, size_t size)
{
	if (luaZ_read(S->Z, b, size) != 0)
		Error(S, "truncated");
}

template <class T>
T Load(LoadState* S)
{
	T x;
	LoadBlock(S, &x, sizeof x);
	return x;
}

lu_byte LoadByte(LoadState* S) { return Load<lu_byte>(S); }
int LoadInt(LoadState* S) { return Load<int>(S); }

TString* LoadString(LoadState* S, Proto* p)
{
	lua_State* L = S->L;
	size_t size = LoadByte(S);
	if (size == VEX::kChunkLongString)
		size = Load<uint32_t>(S);
	if (size == 0)
		return NULL;
	TString* ts;
	if (--size <= LUAI_MAXSHORTLEN) {
		char buff[LUAI_MAXSHORTLEN];
		LoadBlock(S, buff, size);
		ts = luaS_newlstr(L, buff, size);
	} else {
		ts = luaS_createlngstrobj(L, size);
		setsvalue2s(L, L->top, ts); // anchored while its bytes load
		luaD_inctop(L);
		LoadBlock(S, getstr(ts), size);
		L->top--;
	}
	luaC_objbarrier(L, p, ts);
	return ts;
}

void LoadFunction(LoadState* S, Proto* f, TString* psource);

void LoadCode(LoadState* S, Proto* f)
{
	const int n = LoadInt(S);
	f->code = luaM_newvector(S->L, n, Instruction);
	f->sizecode = n;
	LoadBlock(S, f->code, size_t(n) * sizeof(Instruction));
}

void LoadConstants(LoadState* S, Proto* f)
{
	const int n = LoadInt(S);
	f->k = luaM_newvector(S->L, n, TValue);
	f->sizek = n;
	for (int i = 0; i < n; i++)
		setnilvalue(&f->k[i]);
	for (int i = 0; i < n; i++) {
		TValue* o = &f->k[i];
		switch (LoadByte(S)) {
		case LUA_TBOOLEAN:
			setbvalue(o, LoadByte(S));
			break;
		case LUA_TNUMFLT:
			setfltvalue(o, Load<lua_Number>(S));
			break;
		case LUA_TNUMINT:
			setivalue(o, Load<lua_Integer>(S));
			break;
		case LUA_TSHRSTR:
		case LUA_TLNGSTR:
			setsvalue2n(S->L, o, LoadString(S, f));
			break;
		default: // nil
			break;
		}
	}
}

void LoadProtos(LoadState* S, Proto* f)
{
	const int n = LoadInt(S);
	f->p = luaM_newvector(S->L, n, Proto*);
	f->sizep = n;
	for (int i = 0; i < n; i++)
		f->p[i] = NULL;
	for (int i = 0; i < n; i++) {
		f->p[i] = luaF_newproto(S->L);
		luaC_objbarrier(S->L, f, f->p[i]);
		LoadFunction(S, f->p[i], f->source);
	}
}

void LoadUpvalues(LoadState* S, Proto* f)
{
	const int n = LoadInt(S);
	f->upvalues = luaM_newvector(S->L, n, Upvaldesc);
	f->sizeupvalues = n;
	for (int i = 0; i < n; i++)
		f->upvalues[i].name = NULL;
	for (int i = 0; i < n; i++) {
		f->upvalues[i].instack = LoadByte(S);
		f->upvalues[i].idx = LoadByte(S);
	}
}

void LoadDebug(LoadState* S, Proto* f)
{
	int n = LoadInt(S);
	// The debug library reads one line per instruction.
	if (n != 0 && n != f->sizecode)
		Error(S, "corrupted");
	f->lineinfo = luaM_newvector(S->L, n, int);
	f->sizelineinfo = n;
	LoadBlock(S, f->lineinfo, size_t(n) * sizeof(int));
	n = LoadInt(S);
	f->locvars = luaM_newvector(S->L, n, LocVar);
	f->sizelocvars = n;
	for (int i = 0; i < n; i++)
		f->locvars[i].varname = NULL;
	for (int i = 0; i < n; i++) {
		f->locvars[i].varname = LoadString(S, f);
		f->locvars[i].startpc = LoadInt(S);
		f->locvars[i].endpc = LoadInt(S);
	}
	n = LoadInt(S);
	// Names of upvalues the function does not have would be written past
	// its upvalue array.
	if (n != 0 && n != f->sizeupvalues)
		Error(S, "corrupted");
	for (int i = 0; i < n; i++)
		f->upvalues[i].name = LoadString(S, f);
}

void LoadFunction(LoadState* S, Proto* f, TString* psource)
{
	f->source = LoadString(S, f);
	if (f->source == NULL)
		f->source = psource;
	f->linedefined = LoadInt(S);
	f->lastlinedefined = LoadInt(S);
	f->numparams = LoadByte(S);
	f->is_vararg = LoadByte(S);
	f->maxstacksize = LoadByte(S);
	LoadCode(S, f);
	LoadConstants(S, f);
	LoadUpvalues(S, f);
	LoadProtos(S, f);
	LoadDebug(S, f);
	VEX::LuaStripDebugInfo(S->L, f);
}

void CheckLiteral(LoadState* S, const char* s, const char* message)
{
	char buff[sizeof(LUA_SIGNATURE) + sizeof(LUAC_DATA)];
	const size_t length = strlen(s);
	LoadBlock(S, buff, length);
	if (memcmp(s, buff, length) != 0)
		Error(S, message);
}

void CheckSize(LoadState* S, size_t size, const char* name)
{
	if (LoadByte(S) != size)
		Error(S, luaO_pushfstring(S->L, "%s size mismatch in", name));
}

void CheckHeader(LoadState* S)
{
	CheckLiteral(S, LUA_SIGNATURE + 1, "not a"); // the first byte chose this loader
	if (LoadByte(S) != LUAC_VERSION)
		Error(S, "version mismatch in");
	if (LoadByte(S) != LUAC_FORMAT)
		Error(S, "format mismatch in");
	CheckLiteral(S, LUAC_DATA, "corrupted");
	CheckSize(S, sizeof(int), "int");
	CheckSize(S, sizeof(Instruction), "Instruction");
	CheckSize(S, sizeof(lua_Number), "double");
	if (Load<lua_Integer>(S) != LUAC_INT)
		Error(S, "endianness mismatch in");
	if (Load<lua_Number>(S) != LUAC_NUM)
		Error(S, "float format mismatch in");
}

} // namespace

LClosure* luaU_undump(lua_State* L, ZIO* Z, const char* name)
{
	LoadState S;
	if (*name == '@' || *name == '=')
		S.name = name + 1;
	else if (*name == LUA_SIGNATURE[0])
		S.name = "binary string";
	else
		S.name = name;
	S.L = L;
	S.Z = Z;
	CheckHeader(&S);
	LClosure* cl = luaF_newLclosure(L, LoadByte(&S));
	setclLvalue(L, L->top, cl);
	luaD_inctop(L);
	cl->p = luaF_newproto(L);
	luaC_objbarrier(L, cl, cl->p);
	LoadFunction(&S, cl->p, NULL);
	// The closure's upvalue count comes from the header byte: a prototype
	// that needs more would read past the closure's upvalues.
	if (cl->nupvalues != cl->p->sizeupvalues)
		Error(&S, "corrupted");
	return cl;
}

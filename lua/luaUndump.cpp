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

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

struct LoadState {
	lua_State* L;
	ZIO* Z;
	const char* name;
	int depth; // of the prototype being loaded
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

// An element count, at most limit.
int LoadCount(LoadState* S, int limit = INT_MAX)
{
	const int n = LoadInt(S);
	if (n < 0 || n > limit)
		Error(S, "corrupted");
	return n;
}

// Counts come from the chunk, which may be damaged: an array grows as its
// elements arrive, so that a false count costs no more memory than the bytes
// read so far justify. The prototype always holds a consistent array for the
// collector: new elements are cleared before the size counts them.
template <class T, class Clear>
void Grow(LoadState* S, T*& v, int& size, int n, Clear clear)
{
	const int grown = size >= n / 2 ? n : std::max(2 * size, std::min(n, 256));
	luaM_reallocvector(S->L, v, size, grown, T);
	for (int i = size; i < grown; i++)
		clear(v[i]);
	size = grown;
}

// An array of n plain elements read straight into place.
template <class T>
void LoadArray(LoadState* S, T*& v, int& size, int n)
{
	while (size < n) {
		const int have = size;
		Grow(S, v, size, n, [](T&) {});
		LoadBlock(S, v + have, size_t(size - have) * sizeof(T));
	}
}

// Long strings above this are read in pieces before their object is made.
constexpr size_t kDirectStringBytes = 0x10000;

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
	} else if (size <= kDirectStringBytes) {
		ts = luaS_createlngstrobj(L, size);
		setsvalue2s(L, L->top, ts); // anchored while its bytes load
		luaD_inctop(L);
		LoadBlock(S, getstr(ts), size);
		L->top--;
	} else {
		std::string bytes; // freed by the unwinding when the chunk ends early
		while (bytes.size() < size) {
			const size_t have = bytes.size();
			bytes.resize(std::min(size, 2 * std::max(have, kDirectStringBytes)));
			LoadBlock(S, bytes.data() + have, bytes.size() - have);
		}
		ts = luaS_newlstr(L, bytes.data(), size);
	}
	luaC_objbarrier(L, p, ts);
	return ts;
}

void LoadFunction(LoadState* S, Proto* f, TString* psource);

void LoadCode(LoadState* S, Proto* f) { LoadArray(S, f->code, f->sizecode, LoadCount(S)); }

void LoadConstants(LoadState* S, Proto* f)
{
	const int n = LoadCount(S);
	for (int i = 0; i < n; i++) {
		if (i == f->sizek)
			Grow(S, f->k, f->sizek, n, [](TValue& o) { setnilvalue(&o); });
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
		case LUA_TLNGSTR: {
			// A string constant is never absent; the writer has no such form.
			TString* ts = LoadString(S, f);
			if (ts == NULL)
				Error(S, "corrupted");
			setsvalue2n(S->L, o, ts);
			break;
		}
		default: // nil
			break;
		}
	}
}

void LoadProtos(LoadState* S, Proto* f)
{
	const int n = LoadCount(S);
	for (int i = 0; i < n; i++) {
		if (i == f->sizep)
			Grow(S, f->p, f->sizep, n, [](Proto*& p) { p = NULL; });
		f->p[i] = luaF_newproto(S->L);
		luaC_objbarrier(S->L, f, f->p[i]);
		LoadFunction(S, f->p[i], f->source);
	}
}

void LoadUpvalues(LoadState* S, Proto* f)
{
	// A closure has at most MAXUPVAL upvalues: its count is a byte.
	const int n = LoadCount(S, MAXUPVAL);
	f->upvalues = luaM_newvector(S->L, n, Upvaldesc);
	for (int i = 0; i < n; i++)
		f->upvalues[i].name = NULL;
	f->sizeupvalues = n;
	for (int i = 0; i < n; i++) {
		f->upvalues[i].instack = LoadByte(S);
		f->upvalues[i].idx = LoadByte(S);
	}
}

void LoadDebug(LoadState* S, Proto* f)
{
	int n = LoadCount(S);
	// The debug library reads one line per instruction.
	if (n != 0 && n != f->sizecode)
		Error(S, "corrupted");
	LoadArray(S, f->lineinfo, f->sizelineinfo, n);
	n = LoadCount(S);
	for (int i = 0; i < n; i++) {
		if (i == f->sizelocvars)
			Grow(S, f->locvars, f->sizelocvars, n, [](LocVar& v) { v.varname = NULL; });
		// The debug library prints every local's name.
		if ((f->locvars[i].varname = LoadString(S, f)) == NULL)
			Error(S, "corrupted");
		f->locvars[i].startpc = LoadInt(S);
		f->locvars[i].endpc = LoadInt(S);
	}
	n = LoadCount(S);
	// Names of upvalues the function does not have would be written past
	// its upvalue array.
	if (n != 0 && n != f->sizeupvalues)
		Error(S, "corrupted");
	for (int i = 0; i < n; i++)
		f->upvalues[i].name = LoadString(S, f);
}

void LoadFunction(LoadState* S, Proto* f, TString* psource)
{
	// The compiler nests functions less deeply than this; a chunk that
	// nests deeper would only use up the native stack.
	if (++S->depth > LUAI_MAXCCALLS)
		Error(S, "corrupted");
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
	--S->depth;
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
	CheckLiteral(S, &LUA_SIGNATURE[1], "not a"); // the first byte chose this loader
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
	S.depth = 0;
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

// The core's chunk writer (lua_dump), in the engine's binary-chunk format
// (lua/luaChunk.h). Built in place of the core's ldump.c.
#include "lua/luaChunk.h"

#include "lobject.h"
#include "lstate.h"
#include "lua/luaCore.h"

#include <cstring>

namespace {

struct DumpState {
	lua_State* L;
	lua_Writer writer;
	void* data;
	int strip;
	int status;
	bool reversed; // numbers most significant byte first
};

void DumpBlock(const void* b, size_t size, DumpState* D)
{
	if (D->status == 0 && size > 0) {
		lua_unlock(D->L);
		D->status = (*D->writer)(D->L, b, size, D->data);
		lua_lock(D->L);
	}
}

void DumpByte(int y, DumpState* D)
{
	const lu_byte x = lu_byte(y);
	DumpBlock(&x, 1, D);
}

// Every number of 4 or 8 bytes goes through here, so the byte order is
// decided in one place.
template <class T>
void DumpScalar(T x, DumpState* D)
{
	unsigned char bytes[sizeof(T)];
	memcpy(bytes, &x, sizeof(T));
	if (D->reversed) {
		for (size_t i = 0; i < sizeof(T) / 2; ++i) {
			const unsigned char c = bytes[i];
			bytes[i] = bytes[sizeof(T) - 1 - i];
			bytes[sizeof(T) - 1 - i] = c;
		}
	}
	DumpBlock(bytes, sizeof(T), D);
}

template <class T>
void DumpScalars(const T* v, int n, DumpState* D)
{
	if (!D->reversed) {
		DumpBlock(v, size_t(n) * sizeof(T), D);
		return;
	}
	for (int i = 0; i < n; ++i)
		DumpScalar(v[i], D);
}

void DumpString(const TString* s, DumpState* D)
{
	if (s == NULL) {
		DumpByte(0, D);
		return;
	}
	const size_t size = tsslen(s) + 1; // the stored length counts one more
	if (size < VEX::kChunkLongString) {
		DumpByte(int(size), D);
	} else if (size <= UINT32_MAX) {
		DumpByte(VEX::kChunkLongString, D);
		DumpScalar(uint32_t(size), D);
	} else if (D->status == 0) {
		D->status = 1; // too long for the format's 4-byte length
		return;
	}
	DumpBlock(getstr(s), size - 1, D);
}

void DumpFunction(const Proto* f, TString* psource, DumpState* D);

void DumpConstants(const Proto* f, DumpState* D)
{
	DumpScalar(f->sizek, D);
	for (int i = 0; i < f->sizek; i++) {
		const TValue* o = &f->k[i];
		DumpByte(ttype(o), D);
		switch (ttype(o)) {
		case LUA_TBOOLEAN:
			DumpByte(bvalue(o), D);
			break;
		case LUA_TNUMFLT:
			DumpScalar(fltvalue(o), D);
			break;
		case LUA_TNUMINT:
			DumpScalar(ivalue(o), D);
			break;
		case LUA_TSHRSTR:
		case LUA_TLNGSTR:
			DumpString(tsvalue(o), D);
			break;
		default: // nil
			break;
		}
	}
}

void DumpDebug(const Proto* f, DumpState* D)
{
	int n = D->strip ? 0 : f->sizelineinfo;
	DumpScalar(n, D);
	DumpScalars(f->lineinfo, n, D);
	n = D->strip ? 0 : f->sizelocvars;
	DumpScalar(n, D);
	for (int i = 0; i < n; i++) {
		DumpString(f->locvars[i].varname, D);
		DumpScalar(f->locvars[i].startpc, D);
		DumpScalar(f->locvars[i].endpc, D);
	}
	n = D->strip ? 0 : f->sizeupvalues;
	DumpScalar(n, D);
	for (int i = 0; i < n; i++)
		DumpString(f->upvalues[i].name, D);
}

void DumpFunction(const Proto* f, TString* psource, DumpState* D)
{
	DumpString(D->strip || f->source == psource ? NULL : f->source, D);
	DumpScalar(f->linedefined, D);
	DumpScalar(f->lastlinedefined, D);
	DumpByte(f->numparams, D);
	DumpByte(f->is_vararg, D);
	DumpByte(f->maxstacksize, D);
	DumpScalar(f->sizecode, D);
	DumpScalars(f->code, f->sizecode, D);
	DumpConstants(f, D);
	DumpScalar(f->sizeupvalues, D);
	for (int i = 0; i < f->sizeupvalues; i++) {
		DumpByte(f->upvalues[i].instack, D);
		DumpByte(f->upvalues[i].idx, D);
	}
	DumpScalar(f->sizep, D);
	for (int i = 0; i < f->sizep; i++)
		DumpFunction(f->p[i], f->source, D);
	DumpDebug(f, D);
}

void DumpHeader(DumpState* D)
{
	DumpBlock(LUA_SIGNATURE, sizeof(LUA_SIGNATURE) - 1, D);
	DumpByte(LUAC_VERSION, D);
	DumpByte(LUAC_FORMAT, D);
	DumpBlock(LUAC_DATA, sizeof(LUAC_DATA) - 1, D);
	DumpByte(sizeof(int), D);
	DumpByte(sizeof(Instruction), D);
	DumpByte(sizeof(lua_Number), D);
	DumpScalar(lua_Integer(LUAC_INT), D);
	DumpScalar(lua_Number(LUAC_NUM), D);
}

} // namespace

int luaU_dump(lua_State* L, const Proto* f, lua_Writer w, void* data, int strip)
{
	DumpState D{L, w, data, strip, 0, VEX::g_LuaLoadParams.bigEndianDumps != 0};
	DumpHeader(&D);
	DumpByte(f->sizeupvalues, &D);
	DumpFunction(f, NULL, &D);
	return D.status;
}

// The script state in saved games (luaPersist.h): the writer, the reader and
// the checks of loaded code. Prototypes, upvalues, closures and coroutine
// frames are the core's internal objects, so this file works on them
// directly through the core's headers.
//
// The two walks keep the same stack discipline: the permanents table is at
// index 1, the reference table at 2, and the value being written is on top
// (the reader pushes each value it reads). Reference numbers start at 1 and
// are handed out in stream order; see the table of kinds in luaPersist.h.
#include "VEX/serial/luaPersist.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/script/luaBaseLib.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "lua/luaCore.h"

#include "lapi.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace VEX {

namespace {

// --- Format ------------------------------------------------------------------

constexpr uint8_t kSection[4] = {'L', 'U', 'A', 0};

// Tags written whole.
enum : uint8_t {
	kTagNil = 0x01,
	kTagTrue = 0x02,
	kTagFalse = 0x03,
	kTagPlaceholder = 0x04,
	kTagFloat = 0x05, // 8 IEEE bytes, little-endian: a float keeps its value
	kTagUpvalue = 0x60,
	kTagProto = 0xA0,
	kTagWrite = 0xF0,
};

// Kinds that carry an integer code in the low four bits.
enum : uint8_t {
	kKindInteger = 0x1,
	kKindString = 0x2,
	kKindReference = 0x3,
	kKindLight = 0x4,
	kKindTable = 0x5,
	kKindUpvalue = 0x6,
	kKindUserdata = 0x7,
	kKindFunction = 0x8,
	kKindThread = 0x9,
	kKindProto = 0xA,
	kKindPermanentNumber = 0xB,
	kKindPermanentString = 0xC,
	kKindTablePersist = 0xD,
	kKindUserdataPersist = 0xE,
	kKindWrite = 0xF,
};

constexpr int kPermanents = 1;
constexpr int kReferences = 2;
// Room of the reference table: as many entries as the last section written
// or read took (the saves of one game are alike in size), so that a large
// state does not rehash it again and again while a small one does not fill a
// table of a million entries on every save. Used on the game thread only.
constexpr int kReferenceRoomMin = 0x400, kReferenceRoomMax = 0xFFFFF;
int s_referenceRoom = kReferenceRoomMin;
void KeepReferenceRoom(uint64_t used) { s_referenceRoom = int(std::clamp<uint64_t>(used, kReferenceRoomMin, kReferenceRoomMax)); }
// How deep values may nest inside one another (tables, functions and their
// prototypes, upvalues, coroutine stacks): the persist streams' limit. Each
// level costs a few native frames of a few hundred bytes; a writer refuses
// deeper nests ("Persist Error"), so that every section it writes can be
// read back.
constexpr uint32_t kMaxNesting = MOR::kMaxPersistDepth;
// The core's stack size while it handles a stack overflow (ldo.c).
constexpr int64_t kErrorStackSize = LUAI_MAXSTACK + 200;

lua_CFunction AsCFunction(lua_KFunction k) { return reinterpret_cast<lua_CFunction>(reinterpret_cast<void (*)()>(k)); }

// The value a frame's continuation is written as, and the continuation a
// value read stands for: sprocall's goes as the script function that the
// permanents can name.
lua_CFunction WrittenContinuation(lua_KFunction k)
{
	return k == SprocallContinuation() ? SprocallContinuationStandIn() : AsCFunction(k);
}
lua_CFunction ReadContinuation(lua_CFunction f)
{
	return f == SprocallContinuationStandIn() ? AsCFunction(SprocallContinuation()) : f;
}

// Encodes value under kind; returns the byte count (at most 9).
size_t EncodeInteger(uint8_t kind, int64_t value, uint8_t* out)
{
	const uint8_t high = uint8_t(kind << 4);
	static constexpr uint8_t kSmall[] = {3, 1, 2, 4, 5, 6, 7}; // codes of -1..5
	if (value >= -1 && value <= 5) {
		out[0] = high | kSmall[value + 1];
		return 1;
	}
	if (value >= 0 && value <= 255) {
		out[0] = high | 8;
		out[1] = uint8_t(value);
		return 2;
	}
	if (value >= -256 && value < 0) {
		out[0] = high | 9;
		out[1] = uint8_t(value + 256);
		return 2;
	}
	if (value >= INT16_MIN && value <= INT16_MAX) {
		out[0] = high | 10;
		const int16_t v = int16_t(value);
		memcpy(out + 1, &v, 2);
		return 3;
	}
	if (value >= INT32_MIN && value <= INT32_MAX) {
		out[0] = high | 12;
		const int32_t v = int32_t(value);
		memcpy(out + 1, &v, 4);
		return 5;
	}
	out[0] = high | 14;
	memcpy(out + 1, &value, 8);
	return 9;
}

void PushTValue(lua_State* L, const TValue* o)
{
	setobj2s(L, L->top, o);
	api_incr_top(L);
}

Table* TableAt(lua_State* L, int index) { return static_cast<Table*>(const_cast<void*>(lua_topointer(L, index))); }

TValue LightKey(const void* p)
{
	TValue key;
	setpvalue(&key, const_cast<void*>(p));
	return key;
}

// A new reference table at the top. The writer's is weak in keys and values;
// the reader's holds what it has read, so that a collection that a script
// forces while the section loads cannot drop an entry.
void PushReferenceTable(lua_State* L, bool weak)
{
	lua_createtable(L, 0, s_referenceRoom);
	if (weak) {
		lua_createtable(L, 0, 1);
		lua_pushliteral(L, "kv");
		lua_setfield(L, -2, "__mode");
		lua_setmetatable(L, -2);
	}
}

// The text of a script error value: a string, or a number made text.
bool ErrorText(lua_State* L, int index, std::string& out)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return false;
	size_t length = 0;
	const char* text = lua_tolstring(L, index, &length);
	out.assign(text, length);
	return true;
}

// The streams of the save or load in progress, for the permanents' __index
// functions.
MOR::PersistWriteStream* s_writeStream;
MOR::PersistReadStream* s_readStream;
// Owns the error text that the entry points return.
std::string s_errorText;

const char* ReturnError(const char* error, const std::string& text)
{
	if (!error)
		return nullptr;
	if (error != text.c_str())
		return error; // a constant
	s_errorText = text;
	return s_errorText.c_str();
}

// --- Checks of loaded code ---------------------------------------------------
//
// A function loaded from a save runs on the machine that trusts its code:
// operands address registers, constants and upvalues without bounds checks,
// some instructions run as pairs, and two take a register's type for granted
// (SETLIST writes into a table without looking, SELF hashes its key as a
// string). CheckCode proves all of that before anything can run the code,
// with a pass over the instructions and a forward analysis of what every path
// leaves in the registers.

// Registers 0..255.
struct RegisterSet {
	uint64_t bits[4] = {};

	bool Has(int r) const { return r >= 0 && r < 256 && (bits[r >> 6] >> (r & 63) & 1); }
	void Add(int r)
	{
		if (r >= 0 && r < 256)
			bits[r >> 6] |= uint64_t(1) << (r & 63);
	}
	void Remove(int r)
	{
		if (r >= 0 && r < 256)
			bits[r >> 6] &= ~(uint64_t(1) << (r & 63));
	}
	// Removes r and every register above it.
	void RemoveFrom(int r)
	{
		r = std::max(r, 0);
		for (int word = 0; word < 4; ++word) {
			const int low = word * 64;
			if (r <= low)
				bits[word] = 0;
			else if (r < low + 64)
				bits[word] &= (uint64_t(1) << (r - low)) - 1;
		}
	}
	bool AnyFrom(int r) const
	{
		RegisterSet below = *this;
		below.RemoveFrom(r);
		RegisterSet high = *this;
		high.Subtract(below);
		return high != RegisterSet();
	}
	void Intersect(const RegisterSet& o)
	{
		for (int i = 0; i < 4; ++i)
			bits[i] &= o.bits[i];
	}
	void Unite(const RegisterSet& o)
	{
		for (int i = 0; i < 4; ++i)
			bits[i] |= o.bits[i];
	}
	void Subtract(const RegisterSet& o)
	{
		for (int i = 0; i < 4; ++i)
			bits[i] &= ~o.bits[i];
	}
	bool operator==(const RegisterSet&) const = default;
};

// What holds on every path into an instruction.
struct CodeFacts {
	RegisterSet tables;  // hold a table that NEWTABLE made
	RegisterSet strings; // hold a string constant
	RegisterSet open;    // captured by a closure and not closed: any call may change them
	int top = 0;         // the stack top is at least base + top
	bool reached = false;

	void Kill(int r)
	{
		tables.Remove(r);
		strings.Remove(r);
	}
	void KillFrom(int r)
	{
		tables.RemoveFrom(r);
		strings.RemoveFrom(r);
	}
	// Merges the facts of another path; true when this changed.
	bool Meet(const CodeFacts& o)
	{
		if (!reached) {
			*this = o;
			reached = true;
			return true;
		}
		const CodeFacts before = *this;
		tables.Intersect(o.tables);
		strings.Intersect(o.strings);
		open.Unite(o.open);
		top = std::min(top, o.top);
		return tables != before.tables || strings != before.strings || open != before.open || top != before.top;
	}
};

// The instructions a machine step can go on to; returns their count.
int Successors(const Proto* p, int pc, int* out)
{
	const Instruction i = p->code[pc];
	const int target = pc + 1 + GETARG_sBx(i);
	switch (GET_OPCODE(i)) {
	case OP_JMP:
		out[0] = target;
		return 1;
	case OP_EQ:
	case OP_LT:
	case OP_LE:
	case OP_TEST:
	case OP_TESTSET:
		out[0] = pc + 1;
		out[1] = pc + 2;
		return 2;
	case OP_LOADBOOL:
		out[0] = GETARG_C(i) ? pc + 2 : pc + 1;
		return 1;
	case OP_LOADKX:
		out[0] = pc + 2;
		return 1;
	case OP_SETLIST:
		out[0] = GETARG_C(i) == 0 ? pc + 2 : pc + 1;
		return 1;
	case OP_FORLOOP:
	case OP_TFORLOOP:
		out[0] = pc + 1;
		out[1] = target;
		return 2;
	case OP_FORPREP:
		out[0] = target;
		return 1;
	case OP_RETURN:
		return 0;
	default:
		out[0] = pc + 1;
		return 1;
	}
}

// The operand checks of one instruction.
bool CheckOperands(const Proto* p, int pc)
{
	const Instruction i = p->code[pc];
	const int size = p->sizecode;
	const int n = p->maxstacksize;
	const int a = GETARG_A(i);
	const int b = GETARG_B(i);
	const int c = GETARG_C(i);
	const int bx = GETARG_Bx(i);
	const int target = pc + 1 + GETARG_sBx(i);
	auto reg = [n](int r) { return r >= 0 && r < n; };
	auto rk = [&](int x) { return ISK(x) ? INDEXK(x) < p->sizek : reg(x); };
	auto up = [p](int u) { return u >= 0 && u < p->sizeupvalues; };
	auto jumpOk = [size](int t) { return t >= 0 && t < size; };
	auto next = [&](OpCode op) { return pc + 1 < size && GET_OPCODE(p->code[pc + 1]) == op; };
	switch (GET_OPCODE(i)) {
	case OP_MOVE:
	case OP_UNM:
	case OP_BNOT:
	case OP_NOT:
	case OP_LEN:
		return reg(a) && reg(b);
	case OP_LOADK:
		return reg(a) && bx < p->sizek;
	case OP_LOADKX:
		return reg(a) && next(OP_EXTRAARG) && GETARG_Ax(p->code[pc + 1]) < p->sizek;
	case OP_LOADBOOL:
		return reg(a) && (!c || pc + 2 < size);
	case OP_LOADNIL:
		return a + b < n;
	case OP_GETUPVAL:
	case OP_SETUPVAL:
		return reg(a) && up(b);
	case OP_GETTABUP:
		return reg(a) && up(b) && rk(c);
	case OP_GETTABLE:
		return reg(a) && reg(b) && rk(c);
	case OP_SETTABUP:
		return up(a) && rk(b) && rk(c);
	case OP_SETTABLE:
		return reg(a) && rk(b) && rk(c);
	case OP_NEWTABLE:
		// Sizes in the machine's floating-point byte: above 231 they shift
		// past an int.
		return reg(a) && b <= 231 && c <= 231;
	case OP_TFORLOOP:
		return reg(a + 1) && jumpOk(target);
	case OP_SELF:
		// The machine hashes the key as a string without looking.
		return reg(a + 1) && reg(b) && rk(c) && (!ISK(c) || ttisstring(&p->k[INDEXK(c)]));
	case OP_ADD:
	case OP_SUB:
	case OP_MUL:
	case OP_MOD:
	case OP_POW:
	case OP_DIV:
	case OP_IDIV:
	case OP_BAND:
	case OP_BOR:
	case OP_BXOR:
	case OP_SHL:
	case OP_SHR:
		return reg(a) && rk(b) && rk(c);
	case OP_CONCAT:
		return reg(a) && b < c && reg(c);
	case OP_JMP:
		return jumpOk(target) && (a == 0 || reg(a - 1));
	case OP_EQ:
	case OP_LT:
	case OP_LE:
		// The machine runs the jump that follows as part of the test.
		return rk(b) && rk(c) && next(OP_JMP);
	case OP_TEST:
		return reg(a) && next(OP_JMP);
	case OP_TESTSET:
		return reg(a) && reg(b) && next(OP_JMP);
	case OP_CALL:
		return reg(a) && (b == 0 || a + b <= n) && (c < 2 || a + c - 1 <= n);
	case OP_TAILCALL:
		return reg(a) && (b == 0 || a + b <= n);
	case OP_RETURN:
		return b == 1 || (b == 0 ? a <= n : a + b - 1 <= n);
	case OP_FORLOOP:
	case OP_FORPREP:
		return reg(a + 3) && jumpOk(target);
	case OP_TFORCALL:
		// The generator is called above the loop's registers.
		return a + 6 <= n && c >= 1 && a + 2 + c < n && next(OP_TFORLOOP);
	case OP_SETLIST:
		return reg(a) && (b == 0 || a + b < n) && (c != 0 || next(OP_EXTRAARG));
	case OP_CLOSURE:
		return reg(a) && bx < p->sizep;
	case OP_VARARG:
		return reg(a) && (b < 2 || a + b - 2 < n);
	case OP_EXTRAARG:
		return true;
	default:
		return false;
	}
}

// What one instruction does to the facts; false when the facts before it do
// not allow it to run.
bool Step(const Proto* p, int pc, const CodeFacts& in, CodeFacts& out)
{
	const Instruction i = p->code[pc];
	const int n = p->maxstacksize;
	const int a = GETARG_A(i);
	const int b = GETARG_B(i);
	const int c = GETARG_C(i);
	out = in;
	bool calls = true; // may run script code (metamethods, finalisers, callees)
	switch (GET_OPCODE(i)) {
	case OP_MOVE:
	case OP_LOADBOOL:
	case OP_GETUPVAL:
	case OP_TESTSET:
	case OP_TFORLOOP:
		out.Kill(a);
		calls = false;
		break;
	case OP_LOADK:
	case OP_LOADKX: {
		const int k = GET_OPCODE(i) == OP_LOADK ? GETARG_Bx(i) : GETARG_Ax(p->code[pc + 1]);
		out.Kill(a);
		if (ttisstring(&p->k[k]))
			out.strings.Add(a);
		calls = false;
		break;
	}
	case OP_LOADNIL:
		for (int r = a; r <= a + b; ++r)
			out.Kill(r);
		calls = false;
		break;
	case OP_SETUPVAL:
	case OP_TEST:
	case OP_EXTRAARG:
		calls = false;
		break;
	case OP_JMP:
		if (a)
			out.open.RemoveFrom(a - 1);
		calls = false;
		break;
	case OP_FORLOOP:
		out.Kill(a);
		out.Kill(a + 3);
		calls = false;
		break;
	case OP_FORPREP:
		out.Kill(a);
		out.Kill(a + 1);
		out.Kill(a + 2);
		calls = false;
		break;
	case OP_NEWTABLE:
		out.Kill(a);
		out.tables.Add(a);
		break;
	case OP_SELF:
		if (!ISK(c) && !in.strings.Has(c))
			return false;
		out.Kill(a);
		out.Kill(a + 1);
		break;
	case OP_CONCAT:
		out.Kill(a);
		for (int r = b; r <= c; ++r)
			out.Kill(r);
		out.top = n;
		break;
	case OP_CALL:
	case OP_TAILCALL:
		// Arguments from an open call or vararg end at the stack top.
		if (b == 0 && in.top < a + 1)
			return false;
		out.KillFrom(a);
		out.top = GET_OPCODE(i) == OP_TAILCALL || c == 0 ? a : n;
		break;
	case OP_RETURN:
		return b != 0 || in.top >= a;
	case OP_TFORCALL:
		out.KillFrom(a + 3);
		out.top = n;
		break;
	case OP_SETLIST:
		// The machine writes into R(A) as a table without looking.
		if (!in.tables.Has(a) || (b == 0 && in.top < a + 1))
			return false;
		out.top = n;
		calls = false;
		break;
	case OP_CLOSURE: {
		out.Kill(a);
		const Proto* child = p->p[GETARG_Bx(i)];
		for (int u = 0; u < child->sizeupvalues; ++u) {
			if (child->upvalues[u].instack)
				out.open.Add(child->upvalues[u].idx);
		}
		break;
	}
	case OP_VARARG:
		if (b == 0) {
			out.KillFrom(a);
			out.top = a;
		} else {
			for (int r = a; r <= a + b - 2; ++r)
				out.Kill(r);
		}
		calls = false;
		break;
	default: // table reads and writes, arithmetic, comparisons
		out.Kill(a);
		if (GET_OPCODE(i) == OP_SETTABUP || GET_OPCODE(i) == OP_SETTABLE || GET_OPCODE(i) == OP_EQ ||
			GET_OPCODE(i) == OP_LT || GET_OPCODE(i) == OP_LE)
			out = in; // they write no register
		break;
	}
	// A collection step after NEWTABLE, CONCAT and CLOSURE takes the
	// registers above the result as dead, and clears them.
	if (GET_OPCODE(i) == OP_NEWTABLE || GET_OPCODE(i) == OP_CLOSURE)
		out.KillFrom(a + 1);
	else if (GET_OPCODE(i) == OP_CONCAT)
		out.KillFrom(a >= b ? a + 1 : b);
	if (calls) {
		out.tables.Subtract(out.open);
		out.strings.Subtract(out.open);
	}
	return true;
}

// Checks the code of p (see above); with facts, also fills what holds before
// each instruction.
bool CheckCode(const Proto* p, std::vector<CodeFacts>* facts = nullptr)
{
	const int size = p->sizecode;
	if (size < 1 || GET_OPCODE(p->code[size - 1]) != OP_RETURN || p->numparams > p->maxstacksize ||
		p->sizeupvalues > MAXUPVAL || (p->sizelineinfo != 0 && p->sizelineinfo != size))
		return false;
	for (int pc = 0; pc < size; ++pc) {
		if (!CheckOperands(p, pc))
			return false;
	}
	// Nested functions take their upvalues from this one's registers and
	// upvalues.
	for (int j = 0; j < p->sizep; ++j) {
		const Proto* child = p->p[j];
		if (!child)
			return false;
		for (int u = 0; u < child->sizeupvalues; ++u) {
			const Upvaldesc& d = child->upvalues[u];
			if (d.instack ? d.idx >= p->maxstacksize : d.idx >= p->sizeupvalues)
				return false;
		}
	}
	std::vector<CodeFacts> local;
	std::vector<CodeFacts>& in = facts ? *facts : local;
	in.assign(size_t(size), CodeFacts());
	in[0].reached = true;
	in[0].top = p->maxstacksize;
	std::vector<int> work{0};
	std::vector<char> queued(size_t(size), 0);
	queued[0] = 1;
	CodeFacts out;
	while (!work.empty()) {
		const int pc = work.back();
		work.pop_back();
		queued[size_t(pc)] = 0;
		if (!Step(p, pc, in[size_t(pc)], out))
			return false;
		int next[2];
		const int count = Successors(p, pc, next);
		for (int s = 0; s < count; ++s) {
			if (in[size_t(next[s])].Meet(out) && !queued[size_t(next[s])]) {
				queued[size_t(next[s])] = 1;
				work.push_back(next[s]);
			}
		}
	}
	return true;
}

} // namespace

namespace {

// --- Writer ------------------------------------------------------------------

// A frame of a coroutine as the writer takes it before writing anything, so
// that scripts the writer calls on the way cannot change it under the walk.
struct FrameSnapshot {
	int64_t func, top, extra, base, pc, ctx, oldErrfunc;
	int16_t nresults;
	uint8_t status;
	lua_CFunction k;
};

class LuaPersistWriter {
public:
	LuaPersistWriter(lua_State* L, MOR::PersistWriteStream& stream) : m_L(L), m_stream(stream) {}

	// The section's value: the one at index 3, with the permanents table at
	// 1 and the reference table at 2.
	void Run()
	{
		m_references = TableAt(m_L, kReferences);
		WriteValue();
	}
	uint64_t ReferenceCount() const { return m_last; }

	// Takes the error value of a script error raised through the walk.
	void TakeScriptError()
	{
		if (!ErrorText(m_L, -1, m_errorText))
			m_errorText = kLuaPersistFailed;
		m_error = m_errorText.c_str();
	}

	const char* m_error = nullptr;
	std::string m_errorText; // owns an error text that came from a script

private:
	// One step of the way from the data value down to the value being
	// written, told only when a value cannot be written. Keys are the
	// tables' own: the collector is stopped while the writer runs.
	struct PathStep {
		enum Kind : uint8_t { kIndex, kKey, kKeyItself, kMetatable, kUpvalue } kind;
		lua_Integer index; // kIndex, kUpvalue
		TValue key;        // kKey, kKeyItself
		int table;         // the stack index of the table of a key
	};
	class Step {
	public:
		Step(std::vector<PathStep>& path, const PathStep& step) : m_path(path) { m_path.push_back(step); }
		~Step() { m_path.pop_back(); }
		Step(const Step&) = delete;
		Step& operator=(const Step&) = delete;

	private:
		std::vector<PathStep>& m_path;
	};

	// "data.units[3].target": the way to the value being written.
	std::string DescribePath() const
	{
		std::string text = "data";
		char number[32];
		for (const PathStep& step : m_path) {
			switch (step.kind) {
			case PathStep::kIndex:
				snprintf(number, sizeof number, "[%lld]", static_cast<long long>(step.index));
				text += number;
				break;
			case PathStep::kUpvalue:
				snprintf(number, sizeof number, "<upvalue %lld>", static_cast<long long>(step.index));
				text += number;
				break;
			case PathStep::kMetatable:
				text += "<metatable>";
				break;
			case PathStep::kKey:
			case PathStep::kKeyItself:
				text += DescribeKey(step.key);
				if (step.kind == PathStep::kKeyItself)
					text += "<the key>";
				break;
			}
		}
		return text;
	}
	std::string DescribeKey(const TValue& key) const
	{
		char number[48];
		if (ttisstring(&key)) {
			const TString* s = tsvalue(&key);
			const std::string name(getstr(s), tsslen(s));
			const bool identifier = !name.empty() && !isdigit(static_cast<unsigned char>(name[0])) &&
									std::all_of(name.begin(), name.end(), [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; });
			return identifier ? "." + name : "[\"" + name + "\"]";
		}
		if (ttisinteger(&key))
			snprintf(number, sizeof number, "[%lld]", static_cast<long long>(ivalue(&key)));
		else if (ttisfloat(&key))
			snprintf(number, sizeof number, "[%.17g]", fltvalue(&key));
		else if (ttisboolean(&key))
			snprintf(number, sizeof number, "[%s]", bvalue(&key) ? "true" : "false");
		else
			snprintf(number, sizeof number, "[%s]", lua_typename(m_L, ttnov(&key)));
		return number;
	}
	// The class of the table that holds the value being written, from the
	// raw field "class" of its metatable; "" when there is none.
	std::string HolderClass()
	{
		if (m_path.empty() || (m_path.back().kind != PathStep::kKey && m_path.back().kind != PathStep::kIndex))
			return "";
		const int table = m_path.back().table;
		std::string name;
		if (table > 0 && lua_getmetatable(m_L, table)) {
			lua_pushliteral(m_L, "class");
			if (lua_rawget(m_L, -2) == LUA_TSTRING)
				name = lua_tostring(m_L, -1);
			lua_pop(m_L, 2);
		}
		return name;
	}

	bool Fail(const char* error)
	{
		if (!m_error)
			m_error = error;
		return false;
	}
	bool Put(const void* data, size_t n)
	{
		if (const char* error = m_stream.WriteBytes(data, n))
			return Fail(error);
		return true;
	}
	bool PutByte(uint8_t byte) { return Put(&byte, 1); }
	bool PutInteger(uint8_t kind, int64_t value)
	{
		uint8_t bytes[9];
		return Put(bytes, EncodeInteger(kind, value, bytes));
	}
	bool PutInt16(int value)
	{
		const int16_t v = int16_t(value);
		return Put(&v, 2);
	}
	// A name of a prototype: its length and bytes, without a reference
	// number; a missing name has length 0.
	bool PutName(const TString* name)
	{
		if (!name)
			return PutInteger(kKindInteger, 0);
		const size_t length = tsslen(name);
		return PutInteger(kKindInteger, int64_t(length)) && Put(getstr(name), length);
	}

	// Appends a record of the problem to the script array __error_table__:
	// the values on the stack (the permanents, the reference table, the data
	// value, and the chain of values down to the one in trouble) and the
	// message under "error". Without that array the record is dropped.
	void Record(const char* message)
	{
		const int n = lua_gettop(m_L);
		if (lua_getglobal(m_L, "__error_table__") != LUA_TTABLE) {
			lua_pop(m_L, 1);
			return;
		}
		lua_createtable(m_L, n, 1);
		for (int i = 1; i <= n; ++i) {
			lua_pushvalue(m_L, i);
			lua_rawseti(m_L, -2, i);
		}
		lua_pushstring(m_L, message);
		lua_setfield(m_L, -2, "error");
		lua_rawseti(m_L, -2, lua_Integer(lua_rawlen(m_L, -2)) + 1);
		lua_pop(m_L, 1);
	}

	// The reference check of the object key: a known one is written as a
	// reference (1); a new one takes the next number (0).
	int Reference(const TValue* key)
	{
		const TValue* slot = luaH_get(m_references, key);
		if (!ttisnil(slot))
			return PutInteger(kKindReference, int64_t(reinterpret_cast<uintptr_t>(pvalue(slot)))) ? 1 : -1;
		TValue* cell = slot == luaO_nilobject ? luaH_newkey(m_L, m_references, key) : const_cast<TValue*>(slot);
		setpvalue(cell, reinterpret_cast<void*>(uintptr_t(++m_last)));
		invalidateTMcache(m_references);
		return 0;
	}

	// Looks the value on top up in the permanents table (an ordinary read):
	// 1 when it was written as a permanent, 0 when it is none, -1 on failure.
	int Permanent()
	{
		lua_pushvalue(m_L, -1);
		lua_gettable(m_L, kPermanents);
		bool ok;
		switch (lua_type(m_L, -1)) {
		case LUA_TNIL:
			lua_pop(m_L, 1);
			return 0;
		case LUA_TNUMBER:
			ok = PutInteger(kKindPermanentNumber, lua_tointeger(m_L, -1));
			break;
		case LUA_TSTRING: {
			size_t length = 0;
			const char* key = lua_tolstring(m_L, -1, &length);
			ok = PutInteger(kKindPermanentString, int64_t(length)) && Put(key, length);
			break;
		}
		default:
			lua_pop(m_L, 1);
			Record("A permanent key is not a string or number");
			ReportInvalidPermanent();
			Fail(kLuaPersistInvalidPermanent);
			return -1;
		}
		lua_pop(m_L, 1);
		return ok ? 1 : -1;
	}

	bool NamedByPermanents(lua_CFunction f)
	{
		if (!f)
			return false;
		lua_pushcfunction(m_L, f);
		lua_gettable(m_L, kPermanents);
		const int type = lua_type(m_L, -1);
		lua_pop(m_L, 1);
		return type == LUA_TNUMBER || type == LUA_TSTRING;
	}

	bool FailUnresumable(lua_CFunction continuation)
	{
		if (!m_error && MOR::LogPersist.m_enabled)
			MOR::LogPersist.PrintError("%s: %s is suspended inside a native call whose continuation (%p) no permanent "
									   "names (a yield inside pcall or xpcall?): it could not go on after a load",
									   kLuaPersistUnresumableThread, DescribePath().c_str(),
									   reinterpret_cast<void*>(continuation));
		return Fail(kLuaPersistUnresumableThread);
	}

	// Says which value the save cannot keep: its way from the data, and what
	// it is. An engine object that the save has not written is one the map no
	// longer holds, most often a destroyed object whose handle a table kept.
	void ReportInvalidPermanent()
	{
		if (m_error || !MOR::LogPersist.m_enabled)
			return;
		const std::string path = DescribePath();
		if (lua_type(m_L, -1) == LUA_TLIGHTUSERDATA && MOR::ObjectPoolContains(lua_touserdata(m_L, -1), 1)) {
			const std::string holder = HolderClass();
			MOR::LogPersist.PrintError("invalid permanent: %s is the engine object %p%s%s, which the save did not write "
									   "(a destroyed object's handle?)",
									   path.c_str(), lua_touserdata(m_L, -1), holder.empty() ? "" : " of class ",
									   holder.c_str());
		} else {
			MOR::LogPersist.PrintError("invalid permanent: the permanents table maps %s (a %s) to neither a string nor a number",
									   path.c_str(), luaL_typename(m_L, -1));
		}
	}

	// Writes the value on top of the stack and leaves it there.
	bool WriteValue()
	{
		if (m_error)
			return false;
		if (m_depth >= kMaxNesting)
			return Fail(MOR::kPersistError);
		if (!lua_checkstack(m_L, lua_gettop(m_L) + 32))
			return Fail(kLuaPersistFailed);
		++m_depth;
		const bool ok = WriteValueBody();
		--m_depth;
		return ok && !m_error;
	}

	bool WriteValueBody()
	{
		const TValue* o = m_L->top - 1;
		switch (ttype(o)) {
		case LUA_TNIL:
			return PutByte(kTagNil);
		case LUA_TBOOLEAN:
			return PutByte(bvalue(o) ? kTagTrue : kTagFalse);
		case LUA_TNUMINT:
			return PutInteger(kKindInteger, ivalue(o));
		case LUA_TNUMFLT: {
			uint8_t bytes[9] = {kTagFloat};
			const lua_Number number = fltvalue(o);
			memcpy(bytes + 1, &number, 8);
			return Put(bytes, 9);
		}
		case LUA_TLIGHTUSERDATA: {
			const int permanent = Permanent();
			if (permanent != 0)
				return permanent > 0;
			return PutInteger(kKindLight, int64_t(reinterpret_cast<intptr_t>(lua_touserdata(m_L, -1))));
		}
		case LUA_TSHRSTR:
		case LUA_TLNGSTR:
		case LUA_TTABLE:
		case LUA_TLCL:
		case LUA_TLCF:
		case LUA_TCCL:
		case LUA_TUSERDATA:
		case LUA_TTHREAD:
			break;
		default:
			return Fail(kLuaPersistFailed);
		}
		const int known = Reference(o);
		if (known != 0)
			return known > 0;
		const int permanent = Permanent();
		if (permanent != 0)
			return permanent > 0;
		o = m_L->top - 1;
		switch (ttype(o)) {
		case LUA_TSHRSTR:
		case LUA_TLNGSTR: {
			// 0x2c: length, bytes.
			const TString* s = tsvalue(o);
			const size_t length = tsslen(s);
			return PutInteger(kKindString, int64_t(length)) && Put(getstr(s), length);
		}
		case LUA_TTABLE:
			return WriteTable();
		case LUA_TUSERDATA:
			return WriteUserdata();
		case LUA_TTHREAD:
			return WriteThread();
		default:
			return WriteFunction(kKindFunction);
		}
	}

	// 0x5c: border n; metatable; t[1..n]; the other pairs; nil. A table whose
	// metatable has __persist is replaced by the function that gives it back.
	bool WriteTable()
	{
		const int t = lua_gettop(m_L);
		if (lua_getmetatable(m_L, t)) {
			lua_pushliteral(m_L, "__persist");
			lua_rawget(m_L, -2);
			if (lua_isfunction(m_L, -1)) {
				lua_pushvalue(m_L, t);
				if (lua_pcall(m_L, 1, 1, 0) == LUA_OK && lua_isfunction(m_L, -1)) {
					const bool ok = WriteFunction(kKindTablePersist);
					lua_settop(m_L, t);
					return ok;
				}
				lua_pop(m_L, 1);
				Record("__persist meta-method did not return a function");
				lua_settop(m_L, t);
				return PutByte(kTagPlaceholder);
			}
			if (!lua_isnil(m_L, -1)) {
				Record("__persist meta-method of a table is not a function");
				lua_settop(m_L, t);
				return PutByte(kTagPlaceholder);
			}
			lua_pop(m_L, 1);
		} else {
			lua_pushnil(m_L);
		}
		const lua_Integer n = lua_Integer(lua_rawlen(m_L, t));
		{
			const Step step(m_path, {PathStep::kMetatable, 0, {}, t});
			if (!PutInteger(kKindTable, n) || !WriteValue())
				return false;
		}
		lua_pop(m_L, 1);
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_rawgeti(m_L, t, i);
			const Step step(m_path, {PathStep::kIndex, i, {}, t});
			if (!WriteValue())
				return false;
			lua_pop(m_L, 1);
		}
		// Every other key: those outside 1..n and every key that is not an
		// integer (a float key 1.5 too, which an integer conversion would put
		// inside 1..n). The table is looked at afresh on each step: a script
		// the writer calls may change it.
		Table* h = TableAt(m_L, t);
		for (unsigned int i = 0; i < h->sizearray; ++i) {
			if (ttisnil(&h->array[i]) || lua_Integer(i) + 1 <= n)
				continue;
			PushTValue(m_L, &h->array[i]);
			lua_pushinteger(m_L, lua_Integer(i) + 1);
			if (!WritePair(t))
				return false;
		}
		for (int j = 0; j < sizenode(h); ++j) {
			const Node* node = gnode(h, j);
			if (ttisnil(gval(node)))
				continue;
			const TValue* key = gkey(node);
			if (ttisinteger(key) && ivalue(key) >= 1 && ivalue(key) <= n)
				continue;
			PushTValue(m_L, gval(node));
			PushTValue(m_L, key);
			if (!WritePair(t))
				return false;
		}
		return PutByte(kTagNil);
	}

	// The key on top, then the value below it, of the table at t; pops both.
	bool WritePair(int t)
	{
		PathStep step{PathStep::kKeyItself, 0, *(m_L->top - 1), t};
		{
			const Step itself(m_path, step);
			if (!WriteValue())
				return false;
		}
		lua_pop(m_L, 1);
		step.kind = PathStep::kKey;
		const Step value(m_path, step);
		if (!WriteValue())
			return false;
		lua_pop(m_L, 1);
		return true;
	}

	// The function body of kinds 0x8c, 0xDc and 0xEc: kind with the upvalue
	// count; the prototype; each upvalue. A C function cannot be written: the
	// script global __unpersisted_function__ is written in its place, or the
	// placeholder when there is none.
	bool WriteFunction(uint8_t kind)
	{
		const TValue* o = m_L->top - 1;
		if (ttisLclosure(o))
			return WriteClosure(kind);
		lua_CFunction f = ttislcf(o) ? fvalue(o) : ttisCclosure(o) ? clCvalue(o)->f : nullptr;
		char message[96];
		snprintf(message, sizeof message, "Attempt to persist a C function: %p %s", reinterpret_cast<void*>(f), "");
		Record(message);
		lua_getglobal(m_L, "__unpersisted_function__");
		const bool ok = ttisLclosure(m_L->top - 1) ? WriteClosure(kind) : PutByte(kTagPlaceholder);
		lua_pop(m_L, 1);
		return ok;
	}

	bool WriteClosure(uint8_t kind)
	{
		const LClosure* cl = clLvalue(m_L->top - 1);
		const int n = cl->p->sizeupvalues;
		if (!PutInteger(kind, n) || !WriteProto(cl->p))
			return false;
		for (int i = 0; i < n; ++i) {
			if (!WriteUpvalue(i < cl->nupvalues ? cl->upvals[i] : nullptr, i + 1))
				return false;
		}
		return true;
	}

	// 0xA0: numparams, is_vararg, maxstacksize (1 byte each), linedefined,
	// lastlinedefined (2 bytes); the code count and the instructions (4 bytes
	// each); the constant count and the constants; the count of nested
	// prototypes and each; the upvalue-description count and for each
	// instack, idx (1 byte each) and the name; the source name; the line
	// count and each line (2 bytes); the local count and for each the name,
	// startpc and endpc (2 bytes each). Counts are integer items, 2-byte
	// fields signed little-endian.
	bool WriteProto(const Proto* p)
	{
		if (!p)
			return Fail(kLuaPersistFailed);
		const TValue key = LightKey(p);
		const int known = Reference(&key);
		if (known != 0)
			return known > 0;
		if (m_depth >= kMaxNesting)
			return Fail(MOR::kPersistError);
		++m_depth;
		const bool ok = WriteProtoBody(p);
		--m_depth;
		return ok;
	}

	bool WriteProtoBody(const Proto* p)
	{
		const uint8_t head[] = {kTagProto, p->numparams, p->is_vararg, p->maxstacksize};
		if (!Put(head, sizeof head) || !PutInt16(p->linedefined) || !PutInt16(p->lastlinedefined))
			return false;
		if (!PutInteger(kKindInteger, p->sizecode) || !Put(p->code, size_t(p->sizecode) * sizeof(Instruction)))
			return false;
		if (!PutInteger(kKindInteger, p->sizek))
			return false;
		for (int i = 0; i < p->sizek; ++i) {
			PushTValue(m_L, &p->k[i]);
			if (!WriteValue())
				return false;
			lua_pop(m_L, 1);
		}
		if (!PutInteger(kKindInteger, p->sizep))
			return false;
		for (int i = 0; i < p->sizep; ++i) {
			if (!WriteProto(p->p[i]))
				return false;
		}
		if (!PutInteger(kKindInteger, p->sizeupvalues))
			return false;
		for (int i = 0; i < p->sizeupvalues; ++i) {
			const uint8_t desc[] = {p->upvalues[i].instack, p->upvalues[i].idx};
			if (!Put(desc, 2) || !PutName(p->upvalues[i].name))
				return false;
		}
		if (!PutName(p->source) || !PutInteger(kKindInteger, p->sizelineinfo))
			return false;
		for (int i = 0; i < p->sizelineinfo; ++i) {
			if (!PutInt16(p->lineinfo[i]))
				return false;
		}
		if (!PutInteger(kKindInteger, p->sizelocvars))
			return false;
		for (int i = 0; i < p->sizelocvars; ++i) {
			const LocVar& v = p->locvars[i];
			if (!PutName(v.varname) || !PutInt16(v.startpc) || !PutInt16(v.endpc))
				return false;
		}
		return true;
	}

	// 0x60: the upvalue's current value.
	bool WriteUpvalue(UpVal* uv, int index = 0)
	{
		if (!uv) {
			++m_last; // the reader numbers every upvalue item
			return PutByte(kTagUpvalue) && PutByte(kTagNil);
		}
		const TValue key = LightKey(uv);
		const int known = Reference(&key);
		if (known != 0)
			return known > 0;
		if (!PutByte(kTagUpvalue))
			return false;
		PushTValue(m_L, uv->v);
		bool ok;
		{
			const Step step(m_path, {PathStep::kUpvalue, index, {}, 0});
			ok = WriteValue();
		}
		lua_pop(m_L, 1);
		return ok;
	}

	// Userdata: 0x7c (size, bytes, metatable) when the metatable's raw
	// __persist is true; the function __persist returns (0xEc); 0xF0 with
	// the metatable and whatever its __write writes; else the placeholder.
	bool WriteUserdata()
	{
		const int u = lua_gettop(m_L);
		if (!lua_getmetatable(m_L, u)) {
			Record("userdata without a metatable cannot be persisted");
			return PutByte(kTagPlaceholder);
		}
		lua_pushliteral(m_L, "__persist");
		lua_rawget(m_L, -2);
		bool ok;
		if (lua_isfunction(m_L, -1)) {
			lua_pushvalue(m_L, u);
			if (lua_pcall(m_L, 1, 1, 0) == LUA_OK && lua_isfunction(m_L, -1)) {
				ok = WriteFunction(kKindUserdataPersist);
			} else {
				lua_pop(m_L, 1);
				Record("__persist meta-method did not return a function");
				ok = PutByte(kTagPlaceholder);
			}
		} else if (lua_isboolean(m_L, -1) && lua_toboolean(m_L, -1)) {
			lua_pop(m_L, 1);
			const size_t size = lua_rawlen(m_L, u);
			ok = PutInteger(kKindUserdata, int64_t(size)) && Put(lua_touserdata(m_L, u), size) && WriteValue();
		} else {
			lua_pop(m_L, 1);
			lua_getfield(m_L, -1, "__write");
			if (lua_isfunction(m_L, -1)) {
				lua_pushvalue(m_L, -2);
				ok = PutByte(kTagWrite) && WriteValue();
				lua_pop(m_L, 1);
				if (ok) {
					lua_pushvalue(m_L, u);
					lua_pushlightuserdata(m_L, &m_stream);
					if (lua_pcall(m_L, 2, 0, 0) != LUA_OK) {
						std::string text;
						const bool hasText = ErrorText(m_L, -1, text);
						lua_pop(m_L, 1);
						Record("err on userdata:__write");
						if (hasText) {
							m_errorText = text;
							Fail(m_errorText.c_str());
						} else {
							Fail(kLuaPersistFailed);
						}
						ok = false;
					}
				}
			} else {
				Record("userdata __persist meta-method can be a function or true, or there can be a __write meta-method");
				ok = PutByte(kTagPlaceholder);
			}
		}
		lua_settop(m_L, u);
		return ok;
	}

	// 0x9c: stack size; the used slots and their values; status; errfunc;
	// the frames from the base one up (func, top, nresults, callstatus; extra
	// in a protected call; base and saved instruction index of a script
	// frame, else, with a callstatus, ctx, old_errfunc and the continuation);
	// a yielded coroutine's extra; each open upvalue (slot, upvalue), ended
	// by -1. Stack positions are slot indices.
	bool WriteThread()
	{
		lua_State* co = thvalue(m_L->top - 1);
		if (co == m_L) {
			lua_pushstring(m_L, kLuaPersistRunningThread);
			lua_error(m_L);
		}
		auto slot = [co](const TValue* at) { return int64_t(at - co->stack); };
		const int64_t stackSize = co->stacksize;
		const uint8_t status = co->status;
		const int64_t errfunc = co->errfunc / int64_t(sizeof(TValue));
		std::vector<FrameSnapshot> frames;
		for (CallInfo* ci = &co->base_ci;; ci = ci->next) {
			FrameSnapshot f = {};
			f.func = slot(ci->func);
			f.top = slot(ci->top);
			f.nresults = ci->nresults;
			f.status = uint8_t(ci->callstatus);
			f.extra = ci->extra / int64_t(sizeof(TValue));
			if (f.status & CIST_LUA) {
				// A yielded frame's function is where extra says.
				const TValue* fn = ci == co->ci && status == LUA_YIELD ? restorestack(co, ci->extra) : ci->func;
				f.base = slot(ci->u.l.base);
				f.pc = ttisLclosure(fn) ? ci->u.l.savedpc - clLvalue(fn)->p->code : 0;
			} else if (f.status) {
				f.ctx = int64_t(ci->u.c.ctx);
				f.oldErrfunc = int64_t(ci->u.c.old_errfunc);
				f.k = ci->u.c.k ? WrittenContinuation(ci->u.c.k) : nullptr;
			}
			frames.push_back(f);
			if (ci == co->ci)
				break;
		}
		// After a load a suspended coroutine goes on through the continuation
		// of each native call it is inside (the reader's rule): one that no
		// permanent names cannot be written, and the coroutine would load
		// dead, so the save fails instead.
		if (status == LUA_YIELD)
			for (size_t i = 1; i < frames.size(); ++i) {
				const FrameSnapshot& f = frames[i];
				const bool goesOnThroughIt =
					!(f.status & CIST_LUA) && (i + 1 < frames.size() || (f.status & CIST_YPCALL));
				if (goesOnThroughIt && !NamedByPermanents(f.k))
					return FailUnresumable(f.k);
			}
		const int64_t yieldExtra = co->ci->extra / int64_t(sizeof(TValue));
		std::vector<std::pair<int64_t, UpVal*>> upvalues;
		for (UpVal* uv = co->openupval; uv; uv = uv->u.open.next)
			upvalues.emplace_back(slot(uv->v), uv);

		const int64_t used = co->top - co->stack;
		if (!PutInteger(kKindThread, stackSize) || !PutInteger(kKindInteger, used))
			return false;
		for (int64_t i = 0; i < used; ++i) {
			// Looked at afresh: a script the writer calls may move the stack.
			if (i < co->top - co->stack)
				PushTValue(m_L, co->stack + i);
			else
				lua_pushnil(m_L);
			if (!WriteValue())
				return false;
			lua_pop(m_L, 1);
		}
		if (!PutByte(status) || !PutInteger(kKindInteger, errfunc) ||
			!PutInteger(kKindInteger, int64_t(frames.size())))
			return false;
		for (const FrameSnapshot& f : frames) {
			if (!PutInteger(kKindInteger, f.func) || !PutInteger(kKindInteger, f.top) || !PutInt16(f.nresults) ||
				!PutByte(f.status))
				return false;
			if ((f.status & CIST_YPCALL) && !PutInteger(kKindInteger, f.extra))
				return false;
			if (f.status & CIST_LUA) {
				if (!PutInteger(kKindInteger, f.base) || !PutInteger(kKindInteger, f.pc))
					return false;
			} else if (f.status) {
				if (!PutInteger(kKindInteger, f.ctx) || !PutInteger(kKindInteger, f.oldErrfunc))
					return false;
				if (f.k)
					lua_pushcfunction(m_L, f.k);
				else
					lua_pushnil(m_L);
				if (!WriteValue())
					return false;
				lua_pop(m_L, 1);
			}
		}
		if (status == LUA_YIELD && !PutInteger(kKindInteger, yieldExtra))
			return false;
		for (const auto& [at, uv] : upvalues) {
			if (!PutInteger(kKindInteger, at) || !WriteUpvalue(uv))
				return false;
		}
		return PutInteger(kKindInteger, -1);
	}

	lua_State* m_L;
	MOR::PersistWriteStream& m_stream;
	Table* m_references = nullptr;
	uint64_t m_last = 0; // the last reference number handed out
	std::vector<PathStep> m_path;
	uint32_t m_depth = 0;
};

} // namespace

namespace {

// --- Reader ------------------------------------------------------------------

// What a reference number stands for: a reference is taken only where its
// kind belongs.
enum RefKind : uint8_t {
	kRefValue,
	kRefProto,
	kRefProtoLoading, // a prototype still being read: nothing may use it yet
	kRefUpvalue,      // the number holds a one-upvalue function that keeps it
};

// A frame of a coroutine as read, checked whole before the coroutine is
// built.
struct FrameRecord {
	int64_t func = 0, top = 0, extra = 0, base = 0, pc = 0, ctx = 0, oldErrfunc = 0;
	int16_t nresults = 0;
	uint8_t status = 0;
	int continuation = 0; // stack index of the continuation's value; 0 for none
};

class LuaPersistReader {
public:
	LuaPersistReader(lua_State* L, MOR::PersistReadStream& stream) : m_L(L), m_stream(stream)
	{
		m_kinds.push_back(kRefValue); // number 0 is never handed out
	}

	// Pushes the section's value.
	void Run()
	{
		m_references = TableAt(m_L, kReferences);
		ReadValue();
	}
	uint64_t ReferenceCount() const { return m_kinds.size() - 1; }

	void TakeScriptError()
	{
		if (!ErrorText(m_L, -1, m_errorText))
			m_errorText = kLuaPersistFailed;
		m_error = m_errorText.c_str();
	}

	const char* m_error = nullptr;
	std::string m_errorText;

private:
	bool Fail(const char* error)
	{
		if (!m_error)
			m_error = error;
		return false;
	}
	bool BadStream() { return Fail(kLuaPersistBadStream); }
	// An error raised by a script function the reader called, on top.
	bool TakeCallError()
	{
		std::string text;
		if (ErrorText(m_L, -1, text)) {
			m_errorText = text;
			Fail(m_errorText.c_str());
		} else {
			Fail(kLuaPersistFailed);
		}
		lua_pop(m_L, 1);
		return false;
	}

	bool Get(void* dst, size_t n)
	{
		if (n == 0)
			return true; // an empty array has no memory to copy into
		if (const char* error = m_stream.ReadBytes(dst, n))
			return Fail(error);
		return true;
	}
	bool GetByte(uint8_t& byte) { return Get(&byte, 1); }
	bool GetInt16(int16_t& value) { return Get(&value, 2); }
	// Whether the stream still holds n bytes: every length and count is
	// checked against it before anything of that size is made.
	bool Holds(int64_t n) { return n >= 0 && uint64_t(n) <= m_stream.Remaining(); }

	bool ReadCode(uint8_t code, int64_t& value)
	{
		switch (code) {
		case 1: value = 0; return true;
		case 2: value = 1; return true;
		case 3: value = -1; return true;
		case 4: value = 2; return true;
		case 5: value = 3; return true;
		case 6: value = 4; return true;
		case 7: value = 5; return true;
		case 8:
		case 9: {
			uint8_t byte = 0;
			if (!GetByte(byte))
				return false;
			value = code == 8 ? byte : int64_t(byte) - 256;
			return true;
		}
		case 10: {
			int16_t v = 0;
			if (!GetInt16(v))
				return false;
			value = v;
			return true;
		}
		case 12: {
			int32_t v = 0;
			if (!Get(&v, 4))
				return false;
			value = v;
			return true;
		}
		case 14:
			return Get(&value, 8);
		default: // 0, 11, 13 and 15 are never written
			return BadStream();
		}
	}
	// An integer item (0x1c).
	bool ReadInteger(int64_t& value)
	{
		uint8_t tag = 0;
		if (!GetByte(tag))
			return false;
		if (tag >> 4 != kKindInteger)
			return BadStream();
		return ReadCode(tag & 15, value);
	}
	// A count of things of at least unit bytes each, at most max.
	bool ReadCount(int64_t& n, int64_t unit, int64_t max)
	{
		if (!ReadInteger(n))
			return false;
		if (n < 0 || n > max || !Holds(n * unit))
			return BadStream();
		return true;
	}

	uint64_t Reserve(RefKind kind)
	{
		m_kinds.push_back(kind);
		return m_kinds.size() - 1;
	}
	// Keeps the value on top under number n.
	void Bind(uint64_t n) { BindValue(n, m_L->top - 1); }
	void BindValue(uint64_t n, const TValue* value)
	{
		const TValue key = LightKey(reinterpret_cast<void*>(uintptr_t(n)));
		TValue* cell = luaH_set(m_L, m_references, &key);
		setobj2t(m_L, cell, value);
		invalidateTMcache(m_references);
		luaC_barrierback(m_L, m_references, value);
	}
	// Pushes what number n holds: nil while its object is still being read.
	bool PushReference(int64_t n, RefKind kind)
	{
		if (n <= 0 || uint64_t(n) >= m_kinds.size() || m_kinds[size_t(n)] != kind)
			return BadStream();
		const TValue key = LightKey(reinterpret_cast<void*>(uintptr_t(n)));
		PushTValue(m_L, luaH_get(m_references, &key));
		return true;
	}
	const TValue* At(int index) const { return m_L->ci->func + index; }

	bool ReadValue()
	{
		uint8_t tag = 0;
		return !m_error && GetByte(tag) && ReadTagged(tag);
	}

	bool ReadTagged(uint8_t tag)
	{
		if (m_error)
			return false;
		if (m_depth >= kMaxNesting)
			return BadStream();
		if (!lua_checkstack(m_L, lua_gettop(m_L) + 32))
			return Fail(kLuaPersistFailed);
		++m_depth;
		const bool ok = ReadItem(tag);
		--m_depth;
		return ok && !m_error;
	}

	bool ReadItem(uint8_t tag)
	{
		const uint8_t code = tag & 15;
		int64_t v = 0;
		switch (tag >> 4) {
		case 0:
			return ReadSimple(tag);
		case kKindInteger:
			if (!ReadCode(code, v))
				return false;
			lua_pushinteger(m_L, v);
			return true;
		case kKindString:
			if (!ReadCode(code, v) || !PushString(v))
				return false;
			Bind(Reserve(kRefValue));
			return true;
		case kKindReference:
			return ReadCode(code, v) && PushReference(v, kRefValue);
		case kKindLight:
			// A raw address from a file points at nothing of this process.
			if (!ReadCode(code, v))
				return false;
			lua_pushnil(m_L);
			return true;
		case kKindTable:
			return ReadCode(code, v) && ReadTable(v);
		case kKindUserdata:
			return ReadCode(code, v) && ReadUserdata(v);
		case kKindFunction:
			return ReadCode(code, v) && ReadFunction(v, true);
		case kKindThread:
			return ReadCode(code, v) && ReadThread(v);
		case kKindPermanentNumber:
			if (!ReadCode(code, v))
				return false;
			lua_pushinteger(m_L, v);
			return ReadPermanent();
		case kKindPermanentString:
			return ReadCode(code, v) && PushString(v) && ReadPermanent();
		case kKindTablePersist:
		case kKindUserdataPersist:
			return ReadCode(code, v) && ReadPersisted(v);
		case kKindWrite:
			return tag == kTagWrite ? ReadWritten() : BadStream();
		default: // an upvalue or a prototype where a value belongs
			return Fail(kLuaPersistFailed);
		}
	}

	bool ReadSimple(uint8_t tag)
	{
		switch (tag) {
		case kTagNil:
			lua_pushnil(m_L);
			return true;
		case kTagTrue:
			lua_pushboolean(m_L, 1);
			return true;
		case kTagPlaceholder:
			lua_createtable(m_L, 0, 1);
			lua_pushboolean(m_L, 1);
			lua_setfield(m_L, -2, "fake value");
			Bind(Reserve(kRefValue));
			return true;
		case kTagFloat: {
			lua_Number number = 0;
			if (!Get(&number, 8))
				return false;
			lua_pushnumber(m_L, number);
			return true;
		}
		default: // false, and the tags of this group that are never written
			lua_pushboolean(m_L, 0);
			return true;
		}
	}

	bool PushString(int64_t length)
	{
		if (!Holds(length))
			return BadStream();
		if (size_t(length) <= kLuaMaxShortString) {
			char bytes[kLuaMaxShortString];
			if (!Get(bytes, size_t(length)))
				return false;
			lua_pushlstring(m_L, bytes, size_t(length));
			return true;
		}
		return Get(LuaPushStringBuffer(m_L, size_t(length)), size_t(length));
	}

	// The key on top is looked up in the permanents table (an ordinary read);
	// a key without value fails the load.
	bool ReadPermanent()
	{
		lua_gettable(m_L, kPermanents);
		if (lua_isnil(m_L, -1))
			return Fail(kLuaPersistFailed);
		if (!lua_islightuserdata(m_L, -1))
			Bind(Reserve(kRefValue));
		return true;
	}

	bool ReadTable(int64_t n)
	{
		if (n > INT32_MAX || !Holds(n))
			return BadStream();
		lua_createtable(m_L, int(n), 0);
		Bind(Reserve(kRefValue));
		if (!ReadValue())
			return false;
		if (lua_istable(m_L, -1))
			lua_setmetatable(m_L, -2);
		else
			lua_pop(m_L, 1);
		for (int64_t i = 1; i <= n; ++i) {
			if (!ReadValue())
				return false;
			lua_rawseti(m_L, -2, i);
		}
		for (;;) {
			uint8_t tag = 0;
			if (!GetByte(tag))
				return false;
			if (tag == kTagNil)
				return true;
			if (!ReadTagged(tag))
				return false;
			const TValue* key = m_L->top - 1;
			if (ttisfloat(key) && std::isnan(fltvalue(key)))
				return BadStream();
			if (!ReadValue())
				return false;
			// A key whose object is still being read (a number reserved
			// further up) reads as nil: its pair is dropped, not taken for
			// the end of the table.
			if (lua_isnil(m_L, -2))
				lua_pop(m_L, 2);
			else
				lua_rawset(m_L, -3);
		}
	}

	// The metatable on top fits a raw payload of size bytes: it asks for raw
	// bytes (its __persist is true), and the engine's value types, whose
	// methods read the payload as their record, get only their own size.
	bool FitsRawPayload(int64_t size)
	{
		lua_pushliteral(m_L, "__persist");
		lua_rawget(m_L, -2);
		const bool raw = lua_isboolean(m_L, -1) && lua_toboolean(m_L, -1);
		lua_pop(m_L, 1);
		if (!raw)
			return false;
		const struct {
			int ref;
			size_t size;
		} types[] = {
			{g_LuaPointMetaRef, sizeof(MOR::Point)},
			{g_LuaBoxMetaRef, sizeof(MOR::Box)},
			{g_LuaQuaternionMetaRef, sizeof(MOR::Quat)},
		};
		for (const auto& type : types) {
			if (type.ref == LUA_NOREF || type.ref == LUA_REFNIL)
				continue;
			lua_rawgeti(m_L, LUA_REGISTRYINDEX, type.ref);
			const bool same = lua_rawequal(m_L, -1, -2);
			lua_pop(m_L, 1);
			if (same)
				return uint64_t(size) == type.size;
		}
		return true;
	}

	bool ReadUserdata(int64_t size)
	{
		if (!Holds(size))
			return BadStream();
		void* bytes = lua_newuserdata(m_L, size_t(size));
		if (!Get(bytes, size_t(size)))
			return false;
		Bind(Reserve(kRefValue));
		if (!ReadValue())
			return false;
		if (!lua_istable(m_L, -1)) {
			lua_pop(m_L, 1);
			return true;
		}
		if (!FitsRawPayload(size))
			return BadStream();
		lua_setmetatable(m_L, -2);
		return true;
	}

	// 0xF0: the metatable's __read makes the value from the stream.
	bool ReadWritten()
	{
		const uint64_t n = Reserve(kRefValue);
		if (!ReadValue())
			return false;
		if (!lua_istable(m_L, -1))
			return BadStream();
		lua_getfield(m_L, -1, "__read");
		lua_pushlightuserdata(m_L, &m_stream);
		if (lua_pcall(m_L, 1, 1, 0) != LUA_OK)
			return TakeCallError();
		lua_remove(m_L, -2);
		Bind(n);
		return true;
	}

	// 0xDc / 0xEc: the function that __persist returned gives the value back
	// when called with the stream's version.
	bool ReadPersisted(int64_t upvalues)
	{
		const uint64_t n = Reserve(kRefValue);
		if (!ReadFunction(upvalues, false))
			return false;
		lua_pushinteger(m_L, m_stream.m_version);
		if (lua_pcall(m_L, 1, 1, 0) != LUA_OK)
			return TakeCallError();
		Bind(n);
		return true;
	}

	// A function body: its number is reserved first, but it is made only
	// once its prototype is read and checked, so that nothing can call it
	// with code that is not there yet. Its upvalues start as fresh nils.
	bool ReadFunction(int64_t upvalues, bool numbered)
	{
		if (upvalues > MAXUPVAL || !Holds(upvalues))
			return BadStream();
		const uint64_t n = numbered ? Reserve(kRefValue) : 0;
		Proto* p = ReadProto();
		if (!p)
			return false;
		if (p->sizeupvalues != upvalues)
			return BadStream();
		LClosure* cl = luaF_newLclosure(m_L, int(upvalues));
		cl->p = p;
		setclLvalue(m_L, m_L->top - 1, cl); // in place of the prototype's anchor
		luaF_initupvals(m_L, cl);
		if (numbered)
			Bind(n);
		for (int i = 0; i < int(upvalues); ++i) {
			UpVal* uv = ReadUpvalue();
			if (!uv)
				return false;
			UpVal* old = cl->upvals[i];
			cl->upvals[i] = uv;
			uv->refcount++;
			luaC_upvalbarrier(m_L, uv);
			if (old)
				luaC_upvdeccount(m_L, old);
			lua_pop(m_L, 1); // its holder
		}
		return true;
	}

	// A function of one upvalue that keeps a loaded upvalue alive under its
	// reference number; its code returns nothing.
	LClosure* PushHolder()
	{
		if (!m_holderProto) {
			Proto* p = luaF_newproto(m_L);
			TValue anchor;
			setgcovalue(m_L, &anchor, obj2gco(p));
			BindValue(0, &anchor);
			p->code = luaM_newvector(m_L, 1, Instruction);
			p->code[0] = CREATE_ABC(OP_RETURN, 0, 1, 0);
			p->sizecode = 1;
			p->upvalues = luaM_newvector(m_L, 1, Upvaldesc);
			p->upvalues[0].name = nullptr;
			p->upvalues[0].instack = 0;
			p->upvalues[0].idx = 0;
			p->sizeupvalues = 1;
			p->maxstacksize = 2;
			m_holderProto = p;
		}
		LClosure* holder = luaF_newLclosure(m_L, 1);
		holder->p = m_holderProto;
		setclLvalue(m_L, m_L->top, holder);
		api_incr_top(m_L);
		luaF_initupvals(m_L, holder);
		return holder;
	}

	// An upvalue item (0x60 and its value, or a reference to one read
	// before); pushes its holder.
	UpVal* ReadUpvalue()
	{
		uint8_t tag = 0;
		if (!GetByte(tag))
			return nullptr;
		if (tag >> 4 == kKindReference) {
			int64_t n = 0;
			if (!ReadCode(tag & 15, n) || !PushReference(n, kRefUpvalue))
				return nullptr;
			if (!ttisLclosure(m_L->top - 1)) {
				BadStream();
				return nullptr;
			}
			return clLvalue(m_L->top - 1)->upvals[0];
		}
		if (tag != kTagUpvalue) {
			BadStream();
			return nullptr;
		}
		LClosure* holder = PushHolder();
		Bind(Reserve(kRefUpvalue));
		if (!ReadValue())
			return nullptr;
		UpVal* uv = holder->upvals[0];
		setobj(m_L, uv->v, m_L->top - 1);
		luaC_upvalbarrier(m_L, uv);
		lua_pop(m_L, 1);
		return uv;
	}

	// A prototype item (0xA0, or a reference to a finished one); pushes it
	// as an anchor and returns it.
	Proto* ReadProto()
	{
		uint8_t tag = 0;
		if (!GetByte(tag))
			return nullptr;
		if (tag >> 4 == kKindReference) {
			int64_t n = 0;
			if (!ReadCode(tag & 15, n) || !PushReference(n, kRefProto))
				return nullptr;
			if (ttype(m_L->top - 1) != LUA_TPROTO) {
				BadStream();
				return nullptr;
			}
			return gco2p(gcvalue(m_L->top - 1));
		}
		if (tag != kTagProto || m_depth >= kMaxNesting) {
			BadStream();
			return nullptr;
		}
		if (!lua_checkstack(m_L, lua_gettop(m_L) + 32)) {
			Fail(kLuaPersistFailed);
			return nullptr;
		}
		++m_depth;
		Proto* p = ReadProtoBody();
		--m_depth;
		return m_error ? nullptr : p;
	}

	bool ReadName(TString*& name)
	{
		name = nullptr;
		int64_t length = 0;
		if (!ReadInteger(length))
			return false;
		if (!Holds(length))
			return BadStream();
		if (length == 0)
			return true;
		if (size_t(length) <= kLuaMaxShortString) {
			char bytes[kLuaMaxShortString];
			if (!Get(bytes, size_t(length)))
				return false;
			name = luaS_newlstr(m_L, bytes, size_t(length));
			return true;
		}
		name = luaS_createlngstrobj(m_L, size_t(length));
		return Get(getstr(name), size_t(length));
	}

	// The fields in the order the writer puts them (WriteProtoBody). Each
	// array is made with its size and cleared before the next allocation, so
	// the prototype is whole for the collector at every step.
	Proto* ReadProtoBody()
	{
		Proto* p = luaF_newproto(m_L);
		setgcovalue(m_L, m_L->top, obj2gco(p));
		api_incr_top(m_L);
		const uint64_t number = Reserve(kRefProtoLoading);
		Bind(number);
		uint8_t head[3];
		int16_t lines[2];
		if (!Get(head, 3) || !Get(lines, 4))
			return nullptr;
		p->numparams = head[0];
		p->is_vararg = head[1];
		p->maxstacksize = head[2];
		p->linedefined = lines[0];
		p->lastlinedefined = lines[1];

		int64_t n = 0;
		if (!ReadCount(n, sizeof(Instruction), INT32_MAX))
			return nullptr;
		p->code = luaM_newvector(m_L, n, Instruction);
		p->sizecode = int(n);
		if (!Get(p->code, size_t(n) * sizeof(Instruction)))
			return nullptr;

		if (!ReadCount(n, 1, INT32_MAX))
			return nullptr;
		p->k = luaM_newvector(m_L, n, TValue);
		for (int64_t i = 0; i < n; ++i)
			setnilvalue(&p->k[i]);
		p->sizek = int(n);
		for (int i = 0; i < p->sizek; ++i) {
			if (!ReadValue())
				return nullptr;
			setobj(m_L, &p->k[i], m_L->top - 1);
			luaC_barrier(m_L, p, m_L->top - 1);
			lua_pop(m_L, 1);
		}

		if (!ReadCount(n, 1, INT32_MAX))
			return nullptr;
		p->p = luaM_newvector(m_L, n, Proto*);
		for (int64_t i = 0; i < n; ++i)
			p->p[i] = nullptr;
		p->sizep = int(n);
		for (int i = 0; i < p->sizep; ++i) {
			Proto* child = ReadProto();
			if (!child)
				return nullptr;
			p->p[i] = child;
			luaC_objbarrier(m_L, p, child);
			lua_pop(m_L, 1);
		}

		if (!ReadCount(n, 3, MAXUPVAL))
			return nullptr;
		p->upvalues = luaM_newvector(m_L, n, Upvaldesc);
		for (int64_t i = 0; i < n; ++i)
			p->upvalues[i] = Upvaldesc{nullptr, 0, 0};
		p->sizeupvalues = int(n);
		for (int i = 0; i < p->sizeupvalues; ++i) {
			uint8_t desc[2];
			TString* name = nullptr;
			if (!Get(desc, 2) || !ReadName(name))
				return nullptr;
			p->upvalues[i] = Upvaldesc{name, desc[0], desc[1]};
			if (name)
				luaC_objbarrier(m_L, p, name);
		}
		TString* source = nullptr;
		if (!ReadName(source))
			return nullptr;
		p->source = source;
		if (source)
			luaC_objbarrier(m_L, p, source);

		if (!ReadCount(n, 2, INT32_MAX))
			return nullptr;
		if (n != 0 && n != p->sizecode) {
			BadStream();
			return nullptr;
		}
		p->lineinfo = luaM_newvector(m_L, n, int);
		p->sizelineinfo = int(n);
		// The 2-byte lines land in the upper half and widen in place.
		char* bytes = reinterpret_cast<char*>(p->lineinfo);
		if (n && !Get(bytes + 2 * n, size_t(2 * n)))
			return nullptr;
		for (int64_t i = 0; i < n; ++i) {
			int16_t line;
			memcpy(&line, bytes + 2 * n + 2 * i, 2);
			p->lineinfo[i] = line;
		}

		if (!ReadCount(n, 5, INT32_MAX))
			return nullptr;
		p->locvars = luaM_newvector(m_L, n, LocVar);
		for (int64_t i = 0; i < n; ++i)
			p->locvars[i] = LocVar{nullptr, 0, 0};
		p->sizelocvars = int(n);
		for (int i = 0; i < p->sizelocvars; ++i) {
			TString* name = nullptr;
			int16_t range[2];
			if (!ReadName(name))
				return nullptr;
			p->locvars[i].varname = name;
			if (name)
				luaC_objbarrier(m_L, p, name);
			if (!Get(range, 4))
				return nullptr;
			p->locvars[i].startpc = range[0];
			p->locvars[i].endpc = range[1];
		}
		if (!CheckCode(p)) {
			BadStream();
			return nullptr;
		}
		LuaStripDebugInfo(m_L, p);
		m_kinds[number] = kRefProto;
		return p;
	}

	// 0x9c (see WriteThread). Everything is read first; the coroutine is
	// built only from a whole and checked record, with no script running in
	// between.
	bool ReadThread(int64_t size)
	{
		if (size <= EXTRA_STACK || size > kErrorStackSize)
			return BadStream();
		lua_State* co = lua_newthread(m_L);
		const int at = lua_gettop(m_L);
		Bind(Reserve(kRefValue));
		ThreadRecord record;
		record.size = size;
		record.slots = at + 1;
		if (!ReadCount(record.used, 1, size - EXTRA_STACK))
			return false;
		if (record.used < 1)
			return BadStream();
		if (!lua_checkstack(m_L, int(record.used) + 32))
			return Fail(kLuaPersistFailed);
		for (int64_t i = 0; i < record.used; ++i) {
			if (!ReadValue())
				return false;
		}
		int64_t count = 0;
		if (!GetByte(record.status) || !ReadInteger(record.errfunc) || !ReadCount(count, 5, record.used))
			return false;
		if (record.status > LUA_ERRERR || record.errfunc < 0 || record.errfunc >= record.used || count < 1)
			return BadStream();
		record.frames.resize(size_t(count));
		for (FrameRecord& f : record.frames) {
			if (!ReadInteger(f.func) || !ReadInteger(f.top) || !GetInt16(f.nresults) || !GetByte(f.status))
				return false;
			if ((f.status & CIST_YPCALL) && !ReadInteger(f.extra))
				return false;
			if (f.status & CIST_LUA) {
				if (!ReadInteger(f.base) || !ReadInteger(f.pc))
					return false;
			} else if (f.status) {
				if (!ReadInteger(f.ctx) || !ReadInteger(f.oldErrfunc) || !ReadValue())
					return false;
				f.continuation = lua_gettop(m_L);
			}
		}
		if (record.status == LUA_YIELD && !ReadInteger(record.yieldExtra))
			return false;
		for (;;) {
			int64_t slot = 0;
			if (!ReadInteger(slot))
				return false;
			if (slot == -1)
				break;
			// Open upvalues are listed from the top of the stack down.
			if (slot < 0 || slot >= record.used || (!record.upvalues.empty() && slot >= record.upvalues.back().first))
				return BadStream();
			if (!lua_checkstack(m_L, lua_gettop(m_L) + 32))
				return Fail(kLuaPersistFailed);
			if (!ReadUpvalue())
				return false;
			record.upvalues.emplace_back(slot, lua_gettop(m_L));
		}
		if (!BuildThread(co, record))
			return false;
		lua_settop(m_L, at);
		return true;
	}

	struct ThreadRecord {
		int64_t size = 0, used = 0, errfunc = 0, yieldExtra = 0;
		int slots = 0; // stack index of slot 0's value
		uint8_t status = 0;
		std::vector<FrameRecord> frames;
		std::vector<std::pair<int64_t, int>> upvalues; // slot, stack index of the holder
	};

	const TValue* SlotValue(const ThreadRecord& r, int64_t slot) const
	{
		return slot >= 0 && slot < r.used ? At(r.slots + int(slot)) : luaO_nilobject;
	}
	lua_CFunction Continuation(const FrameRecord& f) const
	{
		if (!f.continuation)
			return nullptr;
		const TValue* o = At(f.continuation);
		return ReadContinuation(ttislcf(o) ? fvalue(o) : ttisCclosure(o) ? clCvalue(o)->f : nullptr);
	}
	// The slot of a frame's function: a yielded frame keeps it in extra.
	static int64_t FunctionSlot(const ThreadRecord& r, size_t i)
	{
		return i + 1 == r.frames.size() && r.status == LUA_YIELD ? r.yieldExtra : r.frames[i].func;
	}

	// A script frame resumes on its code: the values in its registers must
	// be what the code takes for granted at the saved instruction, and the
	// frame above it returns its results into registers that hold no such
	// value.
	bool ScriptFrameFits(const ThreadRecord& r, size_t i)
	{
		const FrameRecord& f = r.frames[i];
		const Proto* p = clLvalue(SlotValue(r, FunctionSlot(r, i)))->p;
		std::vector<CodeFacts> facts;
		if (!CheckCode(p, &facts))
			return false;
		const CodeFacts& at = facts[size_t(f.pc)];
		if (!at.reached)
			return false;
		for (int reg = 0; reg < p->maxstacksize; ++reg) {
			const TValue* v = SlotValue(r, f.base + reg);
			if ((at.tables.Has(reg) && !ttistable(v)) || (at.strings.Has(reg) && !ttisstring(v)))
				return false;
		}
		if (i + 1 < r.frames.size()) {
			int64_t limit = FunctionSlot(r, i + 1) - f.base;
			// A concatenation finishing after a metamethod writes two slots
			// below the callee and within its operands.
			const Instruction interrupted = p->code[f.pc - 1];
			if (GET_OPCODE(interrupted) == OP_CONCAT)
				limit = std::min<int64_t>(limit - 2, GETARG_B(interrupted));
			const int from = int(std::clamp<int64_t>(limit, -1, 256));
			if (at.tables.AnyFrom(from) || at.strings.AnyFrom(from))
				return false;
		}
		return true;
	}

	bool CheckThreadRecord(const ThreadRecord& r, bool& resumable)
	{
		const int64_t last = r.size - EXTRA_STACK; // the stack_last slot
		const size_t count = r.frames.size();
		const bool yielded = r.status == LUA_YIELD;
		if (r.used > last)
			return false;
		// A yield leaves a native frame on top of at least one below it.
		if (yielded && (count < 2 || (r.frames.back().status & CIST_LUA) || r.yieldExtra > r.frames.back().func ||
						   r.frames.back().func >= r.used))
			return false;
		const FrameRecord& base = r.frames[0];
		if (base.func != 0 || (base.status & CIST_LUA) || base.top < 1 || base.top > last)
			return false;
		resumable = true;
		for (size_t i = 1; i < count; ++i) {
			const FrameRecord& f = r.frames[i];
			const FrameRecord& caller = r.frames[i - 1];
			const int64_t func = FunctionSlot(r, i);
			// Each frame's function lies inside its caller's part of the
			// stack (a metamethod's just above it), its results inside the
			// stack.
			if (func <= FunctionSlot(r, i - 1) || func > caller.top || ((caller.status & CIST_LUA) && func < caller.base))
				return false;
			if (f.top <= func || f.top > last)
				return false;
			if (f.nresults < LUA_MULTRET || (f.nresults != LUA_MULTRET && func + f.nresults > last))
				return false;
			if ((f.status & CIST_YPCALL) && (f.extra <= func || f.extra >= f.top))
				return false;
			if (f.status & CIST_LUA) {
				const TValue* fn = SlotValue(r, func);
				if (!ttisLclosure(fn))
					return false;
				const Proto* p = clLvalue(fn)->p;
				if (f.base <= func || (p->is_vararg ? f.base < func + 1 + p->numparams : f.base != func + 1) ||
					f.base + p->maxstacksize > f.top || f.pc < 1 || f.pc >= p->sizecode)
					return false;
			} else if (f.status) {
				const int64_t slot = int64_t(sizeof(TValue));
				if (f.oldErrfunc < 0 || f.oldErrfunc % slot != 0 || f.oldErrfunc / slot >= r.used)
					return false;
			}
			// A native frame below the current one, or in a protected call,
			// goes on through its continuation when the coroutine resumes.
			if (!(f.status & CIST_LUA) && (i + 1 < count || (f.status & CIST_YPCALL)) && !Continuation(f))
				resumable = false;
		}
		for (size_t i = 1; i < count; ++i) {
			if ((r.frames[i].status & CIST_LUA) && !ScriptFrameFits(r, i))
				return false;
		}
		return true;
	}

	bool BuildThread(lua_State* co, const ThreadRecord& r)
	{
		bool resumable = true;
		if (!CheckThreadRecord(r, resumable))
			return BadStream();
		// A script run while the stream was read may have used the coroutine.
		if (co->status != LUA_OK || co->ci != &co->base_ci || co->openupval || co->top != co->stack + 1)
			return BadStream();
		std::vector<UpVal*> upvalues;
		for (const auto& entry : r.upvalues)
			upvalues.push_back(clLvalue(At(entry.second))->upvals[0]);
		std::vector<UpVal*> sorted = upvalues;
		std::sort(sorted.begin(), sorted.end());
		if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
			return BadStream();
		for (UpVal* uv : upvalues) {
			if (upisopen(uv)) // open on another coroutine's stack
				return BadStream();
		}

		// Allocations first, through the running state so that a memory
		// error unwinds to the load; the frames hang on the coroutine at
		// once, so nothing leaks.
		CallInfo* ci = &co->base_ci;
		for (size_t i = 1; i < r.frames.size(); ++i) {
			CallInfo* next = luaM_new(m_L, CallInfo);
			next->previous = ci;
			next->next = nullptr;
			ci->next = next;
			co->nci++;
			ci = next;
		}
		TValue* stack = luaM_newvector(m_L, r.size, TValue);
		for (int64_t i = 0; i < r.size; ++i)
			setnilvalue(stack + i);
		for (int64_t i = 0; i < r.used; ++i)
			setobj2s(m_L, stack + i, SlotValue(r, i));
		luaM_freearray(m_L, co->stack, size_t(co->stacksize));
		co->stack = stack;
		co->stacksize = int(r.size);
		co->stack_last = stack + r.size - EXTRA_STACK;
		co->top = stack + r.used;

		ci = &co->base_ci;
		for (size_t i = 0; i < r.frames.size(); ++i) {
			const FrameRecord& f = r.frames[i];
			if (i > 0)
				ci = ci->next;
			ci->func = stack + f.func;
			ci->top = stack + f.top;
			ci->nresults = f.nresults;
			ci->callstatus = f.status;
			ci->extra = (f.status & CIST_YPCALL) ? ptrdiff_t(f.extra) * ptrdiff_t(sizeof(TValue)) : 0;
			if (f.status & CIST_LUA) {
				ci->u.l.base = stack + f.base;
				ci->u.l.savedpc = clLvalue(SlotValue(r, FunctionSlot(r, i)))->p->code + f.pc;
			} else {
				lua_CFunction k = f.status ? Continuation(f) : nullptr;
				ci->u.c.k = reinterpret_cast<lua_KFunction>(reinterpret_cast<void (*)()>(k));
				ci->u.c.ctx = f.status ? lua_KContext(f.ctx) : 0;
				ci->u.c.old_errfunc = f.status ? ptrdiff_t(f.oldErrfunc) : 0;
			}
		}
		co->ci = ci;
		if (r.status == LUA_YIELD)
			ci->extra = ptrdiff_t(r.yieldExtra) * ptrdiff_t(sizeof(TValue));
		// A suspended coroutine that could not go on (a native frame without
		// its continuation) loads as dead: resuming it fails instead of
		// calling nothing.
		co->status = r.status == LUA_YIELD && !resumable ? lu_byte(LUA_ERRRUN) : r.status;
		co->errfunc = ptrdiff_t(r.errfunc) * ptrdiff_t(sizeof(TValue));
		co->oldpc = nullptr;
		co->nCcalls = r.status != LUA_OK || co->top > ci->func + 1 ? 1 : 0;

		UpVal* previous = nullptr;
		for (size_t i = 0; i < upvalues.size(); ++i) {
			UpVal* uv = upvalues[i];
			uv->v = stack + r.upvalues[i].first;
			uv->u.open.next = nullptr;
			uv->u.open.touched = 1;
			if (previous)
				previous->u.open.next = uv;
			else
				co->openupval = uv;
			previous = uv;
		}
		if (co->openupval && !isintwups(co)) {
			co->twups = G(m_L)->twups;
			G(m_L)->twups = co;
		}
		return true;
	}

	lua_State* m_L;
	MOR::PersistReadStream& m_stream;
	Table* m_references = nullptr;
	std::vector<uint8_t> m_kinds; // by reference number
	uint32_t m_depth = 0;
	Proto* m_holderProto = nullptr;
};

} // namespace

namespace {

// The walk in progress, for the protected functions below (light functions,
// so that nothing is allocated outside protected mode).
LuaPersistWriter* s_writer;
LuaPersistReader* s_reader;

int NewWeakReferenceTable(lua_State* L)
{
	PushReferenceTable(L, true);
	return 1;
}

int NewReferenceTable(lua_State* L)
{
	PushReferenceTable(L, false);
	return 1;
}

// The walks run in protected mode: a script error on the way (the running
// coroutine, a permanents table that cannot be indexed, an error in
// LoadMissingPermanent, the memory error) becomes the error text.
int WriteSection(lua_State*)
{
	s_writer->Run();
	return 0;
}

int ReadSection(lua_State*)
{
	s_reader->Run();
	return 1;
}

// The collector does not run while a walk works: reference numbers live in a
// weak table and error texts in the script heap. It runs again afterwards
// unless it was stopped before.
class CollectorPause {
public:
	explicit CollectorPause(lua_State* L) : m_L(L), m_running(lua_gc(L, LUA_GCISRUNNING, 0))
	{
		lua_gc(L, LUA_GCSTOP, 0);
	}
	~CollectorPause()
	{
		if (m_running)
			lua_gc(m_L, LUA_GCRESTART, 0);
	}

private:
	lua_State* m_L;
	int m_running;
};

// Sets a pointer for the lifetime of the object (a save may run inside a
// script that another save calls).
template <class T>
class ScopedPointer {
public:
	ScopedPointer(T*& slot, T* value) : m_slot(slot), m_previous(slot) { slot = value; }
	~ScopedPointer() { m_slot = m_previous; }

private:
	T*& m_slot;
	T* m_previous;
};

// Calls the global name with no arguments for results values; false (with
// the stack left empty) when the call fails. The results replace the stack.
bool CallEntryFunction(lua_State* L, const char* name, int results)
{
	LuaGetFunction(L, nullptr, name);
	if (LuaCallFunction(L, name, 0, results, 0) != LUA_OK) {
		lua_settop(L, 0);
		return false;
	}
	lua_remove(L, 1); // the error handler
	return true;
}

// Puts a new reference table at index 2; false, with the error text taken,
// when it cannot be made.
template <class Walker>
bool InsertReferenceTable(lua_State* L, lua_CFunction make, Walker& walker)
{
	if (!lua_checkstack(L, 8)) {
		walker.m_error = kLuaPersistFailed;
		return false;
	}
	lua_pushcfunction(L, make);
	if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
		walker.TakeScriptError();
		return false;
	}
	lua_insert(L, kReferences);
	return true;
}

} // namespace

namespace {

// Runs section(L, stream) on a call frame of its own: the sections work from
// stack slot 1 and clear their stack, which would otherwise wipe the values
// of the function that called them (a load's arguments) and let the load's
// collections free what only those held.
template <class Stream>
const char* OnOwnFrame(lua_State* L, Stream& stream, const char* (*section)(lua_State*, Stream&))
{
	struct Call {
		Stream* stream;
		const char* (*section)(lua_State*, Stream&);
		const char* result;
	} call{&stream, section, kLuaPersistFailed};
	if (!lua_checkstack(L, 2))
		return kLuaPersistFailed;
	lua_pushcfunction(L, [](lua_State* L) {
		Call* c = static_cast<Call*>(lua_touserdata(L, 1));
		lua_settop(L, 0);
		c->result = c->section(L, *c->stream);
		return 0;
	});
	lua_pushlightuserdata(L, &call);
	if (lua_pcall(L, 1, 0, 0) != LUA_OK)
		lua_pop(L, 1);
	return call.result;
}

const char* PersistSection(lua_State* L, MOR::PersistWriteStream& stream)
{
	if (const char* error = stream.WriteBytes(kSection, sizeof kSection))
		return error;
	lua_settop(L, 0);
	if (!CallEntryFunction(L, "GetLuaSaveGameData", 2))
		return kLuaPersistFailed;
	LuaPersistWriter writer(L, stream);
	ScopedPointer<MOR::PersistWriteStream> activeStream(s_writeStream, &stream);
	ScopedPointer<LuaPersistWriter> activeWriter(s_writer, &writer);
	{
		// Paused before the reference table is made: its size alone would
		// make the collector walk it at once.
		CollectorPause pause(L);
		if (InsertReferenceTable(L, NewWeakReferenceTable, writer)) { // permanents, references, data
			lua_pushcfunction(L, WriteSection);
			for (int i = 1; i <= 3; ++i)
				lua_pushvalue(L, i);
			if (lua_pcall(L, 3, 0, 0) != LUA_OK)
				writer.TakeScriptError();
			KeepReferenceRoom(writer.ReferenceCount());
			LuaClearTable(L, kReferences);
		}
	}
	lua_settop(L, 0);
	return ReturnError(writer.m_error, writer.m_errorText);
}

} // namespace

MOR::PersistWriteStream* LuaActiveSaveStream() { return s_writeStream; }
MOR::PersistReadStream* LuaActiveLoadStream() { return s_readStream; }

namespace {

const char* UnpersistSection(lua_State* L, MOR::PersistReadStream& stream)
{
	uint8_t section[sizeof kSection] = {};
	if (stream.ReadBytes(section, sizeof section) || memcmp(section, kSection, sizeof section) != 0)
		return MOR::kInvalidFormat;
	lua_settop(L, 0);
	if (!CallEntryFunction(L, "GetLuaLoadGamePermanents", 1))
		return kLuaPersistFailed;
	lua_gc(L, LUA_GCCOLLECT, 0);
	LuaPersistReader reader(L, stream);
	ScopedPointer<MOR::PersistReadStream> activeStream(s_readStream, &stream);
	ScopedPointer<LuaPersistReader> activeReader(s_reader, &reader);
	bool made;
	{
		CollectorPause pause(L);
		made = InsertReferenceTable(L, NewReferenceTable, reader); // permanents, references
		if (made) {
			lua_pushcfunction(L, ReadSection);
			lua_pushvalue(L, kPermanents);
			lua_pushvalue(L, kReferences);
			if (lua_pcall(L, 2, 1, 0) != LUA_OK)
				reader.TakeScriptError();
			KeepReferenceRoom(reader.ReferenceCount());
			LuaClearTable(L, kReferences);
		}
	}
	if (made) {
		lua_remove(L, kReferences); // permanents, value
		lua_gc(L, LUA_GCCOLLECT, 0);
		lua_gc(L, LUA_GCCOLLECT, 0);
		if (!reader.m_error) {
			LuaGetFunction(L, nullptr, "LuaLoadGameData");
			lua_pushvalue(L, 2);
			if (LuaCallFunction(L, "LuaLoadGameData", 1, 0, 0) != LUA_OK)
				reader.m_error = kLuaPersistFailed;
		}
	}
	lua_settop(L, 0);
	return ReturnError(reader.m_error, reader.m_errorText);
}

} // namespace

const char* PersistLuaState(lua_State* L, MOR::PersistWriteStream& stream)
{
	return OnOwnFrame(L, stream, PersistSection);
}

const char* UnpersistLuaState(lua_State* L, MOR::PersistReadStream& stream)
{
	return OnOwnFrame(L, stream, UnpersistSection);
}

const char* PersistLuaState(MOR::PersistWriteStream& stream)
{
	return PersistLuaState(GetCurrentScriptState(), stream);
}

const char* UnpersistLuaState(MOR::PersistReadStream& stream)
{
	return UnpersistLuaState(GetCurrentScriptState(), stream);
}

// __indexSavePermanents(t, k): an engine object that the save stream has
// written is named by its index in the stream; one inside the object pool
// that it has not written cannot be saved (false); anything else is no
// permanent.
static int l_IndexSavePermanents(lua_State* L)
{
	if (lua_type(L, 2) != LUA_TLIGHTUSERDATA)
		return 0;
	const void* object = lua_touserdata(L, 2);
	if (s_writeStream) {
		const int32_t index = s_writeStream->FindObjectIndex(object);
		if (index >= 0) {
			lua_pushinteger(L, index);
			return 1;
		}
	}
	if (MOR::ObjectPoolContains(object, 1)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	return 0;
}

// __indexLoadPermanents(t, k): a number names the object of that index in
// the load stream, a persistent object or a game object alike, as the save
// numbered it (a null light userdata when there is none); any other key goes
// to the script global LoadMissingPermanent(t, k).
static int l_IndexLoadPermanents(lua_State* L)
{
	if (lua_type(L, 2) == LUA_TNUMBER) {
		const lua_Integer index = lua_tointeger(L, 2);
		void* object = s_readStream && index >= 0 ? s_readStream->FindIndexedObject(uint64_t(index)) : nullptr;
		lua_pushlightuserdata(L, object);
		return 1;
	}
	lua_settop(L, 2);
	lua_getglobal(L, "LoadMissingPermanent");
	lua_insert(L, 1);
	lua_call(L, 2, 1);
	return 1;
}

static void RegisterLuaPersist(lua_State* L)
{
	lua_register(L, "__indexSavePermanents", l_IndexSavePermanents);
	lua_register(L, "__indexLoadPermanents", l_IndexLoadPermanents);
}

static LuaModuleRegistration s_luaPersistRegistration("luaPersist", RegisterLuaPersist);

} // namespace VEX

#include <cstring>
#include <memory>
#include <vector>

// The checksum of every packet, both ways: inlined, since packets are short
// and a library call costs as much as hashing one.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "VEX/serial/luaQDSocket.h"
#include "VEX/serial/luaSerialize.h"
#include "lua/luaCore.h"

namespace VEX {

namespace {

constexpr uint32_t kChecksumSeed = 0x12345678;
constexpr size_t kAesBlock = 16;
constexpr uint64_t kMaxPayload = 0x7FFFFFFF;

// Checksum bytes for a payload of n bytes: the same rule on both ends.
constexpr size_t ChecksumSize(uint64_t n) { return n <= 16 ? 1 : n <= 127 ? 2 : 4; }

// The encodes' buffers, one per nesting level: a __serialize function that
// sends while its own send is being encoded gets a buffer of its own, so the
// outer packet stays whole. Each keeps its bytes until the next encode at its
// level.
class ScratchLease {
public:
	ScratchLease()
	{
		if (s_buffers.size() <= s_depth) {
			s_buffers.push_back(std::make_unique<SerializeBuffer>());
			s_buffers.back()->Reserve(kSocketStaticBuffer);
		}
		m_buffer = s_buffers[s_depth++].get();
		m_buffer->Clear();
	}
	~ScratchLease() { --s_depth; }
	ScratchLease(const ScratchLease&) = delete;
	ScratchLease& operator=(const ScratchLease&) = delete;
	SerializeBuffer& Buffer() { return *m_buffer; }

private:
	static inline std::vector<std::unique_ptr<SerializeBuffer>> s_buffers;
	static inline size_t s_depth = 0;
	SerializeBuffer* m_buffer;
};

bool Fail(lua_State* L, const char* text)
{
	lua_pushstring(L, text);
	return false;
}

bool HasRfnPrefix(const char* name, size_t n) { return name && n >= 3 && memcmp(name, "rfn", 3) == 0; }

// The text of a string or number argument (numbers converted in place).
const char* ArgText(lua_State* L, int index, size_t* n)
{
	const int type = lua_type(L, index);
	return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, index, n) : nullptr;
}

// Socket objects of one class share their metatable and class table: the
// lookups of each kind remember where they found their fields last, the
// methods' per kept name slot (and one for the names read anew).
LuaGetHints s_encodeTableHints, s_decodeTableHints, s_methodHints[kSocketNameSlots + 1];

// The table at t's integer key k, pushed; its index, or 0 with nil pushed
// when it is no table.
int PushTableField(lua_State* L, int t, lua_Integer k, LuaGetHints& hints)
{
	if (lua_type(L, t) != LUA_TTABLE) {
		lua_pushnil(L);
		return 0;
	}
	lua_pushinteger(L, k);
	return LuaGetTableHinted(L, t, hints) == LUA_TTABLE ? lua_gettop(L) : 0;
}

// A message-mode packet of the arguments 2 and on.
bool EncodeMessage(lua_State* L, SocketRecord* record, SerializeBuffer& out, const uint8_t*& data, size_t& length)
{
	size_t n;
	const char* name = ArgText(L, 2, &n);
	if (!HasRfnPrefix(name, n))
		return Fail(L, "bad method name");
	const int top = lua_gettop(L);
	const int stringTable = PushTableField(L, 1, 2, s_encodeTableHints);
	memset(out.Extend(L, 4), 0, 4);
	for (int i = 2; i <= top; ++i)
		if (const char* error = SerializeValue(out, L, i, stringTable, 0, 0)) {
			lua_settop(L, top);
			return Fail(L, error);
		}
	lua_settop(L, top);

	const uint64_t payload = out.Size() - 4;
	if (payload == 0)
		return Fail(L, "no data");
	if (payload > kMaxPayload) // the long length form holds 31 bits
		return Fail(L, "max buffer");
	const size_t checksumSize = ChecksumSize(payload);
	const size_t header = payload < 128 ? 1 : 4;
	size_t size = header + payload + checksumSize;
	const size_t pad = record->eSockFlags & sockEncrypt && size % kAesBlock ? kAesBlock - size % kAesBlock : 0;

	const uint32_t checksum = XXH32(out.Data() + 4, payload, kChecksumSeed);
	uint8_t* tail = out.Extend(L, checksumSize + pad);
	for (size_t i = 0; i < checksumSize; ++i)
		tail[i] = uint8_t(checksum >> (8 * (checksumSize - 1 - i)));
	memset(tail + checksumSize, 0, pad);
	size += pad;

	uint8_t* start = const_cast<uint8_t*>(out.Data());
	if (header == 1) {
		start[3] = uint8_t(payload);
		start += 3;
	} else {
		const uint32_t word = 0x80000000u + uint32_t(payload);
		for (int i = 0; i < 4; ++i)
			start[i] = uint8_t(word >> (24 - 8 * i));
	}
	data = start;
	length = size;
	return true;
}

// Raw mode: the strings and numbers among arguments 2 and on, back to back.
bool EncodeRaw(lua_State* L, SocketRecord* record, SerializeBuffer& out, const uint8_t*& data, size_t& length)
{
	const int top = lua_gettop(L);
	size_t n = 0;
	const char* text = nullptr;
	if (top == 2 && !(record->eSockFlags & sockEncrypt)) {
		text = ArgText(L, 2, &n); // sent as it is, without a copy
	} else {
		for (int i = 2; i <= top; ++i) {
			size_t pieceLength;
			if (const char* piece = ArgText(L, i, &pieceLength))
				memcpy(out.Extend(L, pieceLength), piece, pieceLength);
		}
		text = reinterpret_cast<const char*>(out.Data());
		n = out.Size();
	}
	if (!text || n == 0)
		return Fail(L, "no data");
	if (int64_t(n) > record->nMaxBuffer)
		return Fail(L, "max buffer");
	data = reinterpret_cast<const uint8_t*>(text);
	length = n;
	return true;
}

// Pushes the method name item at cursor and moves cursor past it, with its
// text in name and n (null when it is none) and the kept name slot it was
// found in in slot (kSocketNameSlots for none); false on a failed read, with
// nothing pushed. A name sent as a short string is first matched against
// the names kept in the caller's upvalues (kSocketNameSlots of them from
// kSocketNameUpvalue on, where the closure has them), so a name that keeps
// arriving is not made into a script string per packet; an "rfn" name read
// anew replaces its slot's.
bool PushMethodName(const uint8_t*& cursor, const uint8_t* end, lua_State* L, int stringTable, const char*& name,
					size_t& n, int& slot)
{
	slot = kSocketNameSlots;
	if (cursor == end || *cursor < kSerializeShortStringTag ||
		*cursor > kSerializeShortStringTag + kSerializeMaxShortString) {
		if (!UnserializeValue(cursor, end, L, stringTable, 0, true))
			return false;
		name = ArgText(L, -1, &n);
		return true;
	}
	n = *cursor - kSerializeShortStringTag;
	if (size_t(end - cursor - 1) < n || !lua_checkstack(L, 4))
		return false;
	const char* bytes = reinterpret_cast<const char*>(cursor + 1);
	cursor += 1 + n;
	// Names differ mostly in their length and their fifth and last bytes.
	const size_t h = n + (n > 4 ? uint8_t(bytes[4]) * 3 + uint8_t(bytes[n - 1]) : 0);
	const int upvalue = kSocketNameUpvalue + int(h % kSocketNameSlots);
	if (const char* kept = LuaPushUpvalueStringIf(L, upvalue, bytes, n)) {
		name = kept;
		slot = upvalue - kSocketNameUpvalue;
		return true;
	}
	name = lua_pushlstring(L, bytes, n);
	if (HasRfnPrefix(bytes, n) && lua_type(L, lua_upvalueindex(upvalue)) != LUA_TNONE)
		lua_copy(L, -1, lua_upvalueindex(upvalue));
	return true;
}

// The big-endian number of the first `size` bytes.
uint32_t ReadBigEndian(const uint8_t* p, size_t size)
{
	uint32_t value = 0;
	for (size_t i = 0; i < size; ++i)
		value = value << 8 | p[i];
	return value;
}

} // namespace

bool EncodeSocketSend(lua_State* L, SocketRecord* record, const uint8_t*& data, size_t& length)
{
	ScratchLease lease;
	SerializeBuffer& out = lease.Buffer();
	const bool ok = record->eSockFlags & sockMessage ? EncodeMessage(L, record, out, data, length)
													 : EncodeRaw(L, record, out, data, length);
	if (!ok)
		return false;
	if (record->eSockFlags & sockEncrypt)
		if (const char* error = record->encryptCipher.Process(const_cast<uint8_t*>(data), length))
			return Fail(L, error);
	return true;
}

uint32_t DecodeSocketMessages(lua_State* L, SocketRecord* record, size_t added, uint64_t* received)
{
	const int top = lua_gettop(L);
	// The socket object, pushed; false (nil pushed) when there is none.
	auto pushObject = [&] { return LuaRawGetPointerInUpvalue(L, 1, record, &record->pObjectNode) == LUA_TTABLE; };
	// Whole blocks only while encrypted: a partial block waits for its rest.
	auto available = [&] {
		const uint64_t n = record->nUsed - record->nReadPos;
		return record->eSockFlags & sockEncrypt ? n & ~uint64_t(kAesBlock - 1) : n;
	};

	uint64_t unread = record->nUsed - record->nReadPos;
	if (record->eSockFlags & sockEncrypt) {
		const uint64_t done = (unread >= added ? unread - added : 0) & ~uint64_t(kAesBlock - 1);
		const uint64_t whole = unread & ~uint64_t(kAesBlock - 1);
		if (whole > done && record->decryptCipher.Process(record->pBuffer + record->nReadPos + done, whole - done))
			return sockErrDecrypt;
	}
	unread = available();

	if (!(record->eSockFlags & sockMessage)) {
		if (unread && record->eSockFlags & sockConsume && pushObject()) {
			const int object = lua_gettop(L);
			if (lua_type(L, lua_upvalueindex(5)) == LUA_TSTRING)
				lua_pushvalue(L, lua_upvalueindex(5));
			else
				lua_pushliteral(L, "OnReceive");
			lua_gettable(L, object);
			lua_pushvalue(L, object);
			lua_pushlstring(L, reinterpret_cast<const char*>(record->pBuffer + record->nReadPos), size_t(unread));
			++*received;
			record->nReadPos += unread;
			LuaPCallNoResults(L, 2, 1);
		}
		lua_settop(L, top);
		return 0;
	}

	while (unread && record->eSockFlags & sockConsume) {
		const uint8_t* p = record->pBuffer + record->nReadPos;
		uint64_t header = 1, payload = p[0];
		if (payload >= 0x80) {
			if (unread < 4)
				break;
			header = 4;
			payload = ReadBigEndian(p, 4) - 0x80000000u;
		}
		const uint64_t checksumSize = ChecksumSize(payload);
		uint64_t size = header + payload + checksumSize;
		if (record->eSockFlags & sockEncrypt)
			size = (size + kAesBlock - 1) & ~uint64_t(kAesBlock - 1);
		if (record->nMaxBuffer < 0 || size > uint64_t(record->nMaxBuffer))
			return sockErrMaxBuffer;
		if (unread < size)
			break;
		const uint8_t* body = p + header;
		const uint32_t checksum = XXH32(body, size_t(payload), kChecksumSeed);
		if (ReadBigEndian(body + payload, size_t(checksumSize)) != (checksumSize == 4 ? checksum
																   : checksum & ((1u << (8 * checksumSize)) - 1)))
			return sockErrChecksum;

		if (!pushObject())
			break;
		const int object = lua_gettop(L);
		const int stringTable = PushTableField(L, object, 1, s_decodeTableHints);
		const uint8_t* cursor = body;
		const uint8_t* end = body + payload;
		size_t nameLength = 0;
		const char* name = nullptr;
		int slot;
		if (!PushMethodName(cursor, end, L, stringTable, name, nameLength, slot))
			name = nullptr;
		if (!HasRfnPrefix(name, nameLength) || LuaGetTableHinted(L, object, s_methodHints[slot]) != LUA_TFUNCTION) {
			lua_settop(L, top);
			return sockErrRPCFormat;
		}
		const int method = lua_gettop(L);
		lua_pushvalue(L, object);
		while (cursor != end && UnserializeValue(cursor, end, L, stringTable, 0, true)) {
		}
		if (cursor != end) {
			lua_settop(L, top);
			return sockErrRPCFormat;
		}
		++*received;
		record->nReadPos += size;
		LuaPCallNoResults(L, lua_gettop(L) - method, 1);
		lua_settop(L, top);
		unread = available();
	}
	lua_settop(L, top);
	return 0;
}

} // namespace VEX

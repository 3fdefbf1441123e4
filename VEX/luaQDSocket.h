// Script sockets: the native record of a socket and the packet codec that
// turns a send's arguments into wire bytes and arrived bytes into calls.
//
// A socket is in raw mode (bytes pass through) or message mode: each send is
// one packet that calls a remote method whose name starts with "rfn".
// A packet (big-endian numbers):
//   length    1 byte L when L < 128, else 0x80000000 + L in 4 bytes
//   payload   L bytes: the method name and the arguments, serialized items
//   checksum  the low 1 (L <= 16), 2 (L <= 127) or 4 bytes of
//             XXH32(payload, 0x12345678), most significant first
//   padding   zero bytes to a multiple of 16 while encryption is on
// With encryption each direction runs one AES-256-CBC chain over the whole
// byte stream, packets and receives alike.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/crCrypto.h"
#include "lua.hpp"

namespace VEX {

// Flag bits of SocketRecord::eSockFlags.
enum : uint32_t {
	sockListening = 0x1,
	sockStream = 0x2,
	sockRelisten = 0x4,
	sockConnecting = 0x8,
	sockCounted = 0x10,
	sockIdle = 0x20,
	sockDeleting = 0x40,
	sockCloseAfterSends = 0x80,
	sockDisconnected = 0x100,
	sockMessage = 0x200, // packets calling "rfn" methods
	sockEncrypt = 0x400, // AES on both directions
	sockConsume = 0x800, // arrived data is decoded and dispatched
	// Decoding errors, returned by DecodeSocketMessages and kept in the flags.
	sockErrChecksum = 0x10000,
	sockErrRPCFormat = 0x20000,
	sockErrMaxBuffer = 0x40000,
	sockErrDecrypt = 0x80000,
	sockDeleted = 0x1000000,
};

inline constexpr size_t kSocketStaticBuffer = 2048;

// The native record of a script socket. The codec's fields come first, in
// the record's order; the connection's state (pending sends, the system
// socket, deadlines, group) goes between the flags and the inline buffer.
struct SocketRecord {
	uint8_t* pBuffer = chStaticBuf; // receive buffer
	uint64_t nBufferSize = kSocketStaticBuffer;
	uint64_t nUsed = 0;    // bytes held in pBuffer
	uint64_t nReadPos = 0; // bytes of them consumed
	int64_t nMaxBuffer = kSocketStaticBuffer; // largest packet, raw send and unconsumed amount
	MOR::AesCipher encryptCipher{0};
	MOR::AesCipher decryptCipher{1};
	uint32_t eSockFlags = sockConsume | sockIdle;
	uint8_t chStaticBuf[kSocketStaticBuffer];
};

// Encodes the arguments of a send on the stack (1 the socket object, 2 on
// the data) for the record's mode. On success data and length hold the bytes
// to send, valid until the next encode; on failure the error text is pushed
// and false returned.
bool EncodeSocketSend(lua_State* L, SocketRecord* record, const uint8_t*& data, size_t& length);

// Decodes what the record's buffer holds after `added` new bytes and calls
// the socket object's methods for the complete packets (or OnReceive with
// the bytes in raw mode), consuming them; bumps *received for each call.
// Runs inside the socket library's functions: upvalue 1 is SocketObjs,
// upvalue 5 the name "OnReceive", and stack index 1 holds the message
// handler of the calls. Returns 0 or one of the sockErr codes; leaves the
// stack as it found it.
uint32_t DecodeSocketMessages(lua_State* L, SocketRecord* record, size_t added, uint64_t* received);

} // namespace VEX

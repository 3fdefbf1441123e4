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
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MOR/net/crCrypto.h"
#include "lua.hpp"
#include "platform/netio.h"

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
// The socket library's closures that decode keep the method names of
// arrived packets in upvalues kSocketNameUpvalue on (see
// DecodeSocketMessages).
inline constexpr int kSocketNameUpvalue = 7;
inline constexpr int kSocketNameSlots = 8;

// The native record of a script socket (see luaQDSocket.cpp for its life).
// A connect thread may change the flags and the socket while the game
// thread reads them, hence the atomics.
struct alignas(16) SocketRecord {
	uint8_t* pBuffer = chStaticBuf; // receive buffer
	uint64_t nBufferSize = kSocketStaticBuffer;
	uint64_t nUsed = 0;    // bytes held in pBuffer
	uint64_t nReadPos = 0; // bytes of them consumed
	int64_t nMaxBuffer = kSocketStaticBuffer; // largest packet, raw send and unconsumed amount
	MOR::AesCipher encryptCipher{0};
	MOR::AesCipher decryptCipher{1};
	std::atomic<uint32_t> eSockFlags = sockConsume | sockIdle;
	std::atomic<int32_t> nPendingSends = 0; // sends posted and not yet completed
	std::atomic<platform::NetSocket*> hSocket = nullptr;
	// The connect-results list; for a listening record, the record prepared
	// for the accept in flight.
	SocketRecord* pNext = nullptr;
	// Tick (ms) at which the connection expires; while connecting, the
	// connect timeout.
	int32_t nDeadline = 0;
	int32_t nTimeout = 30000; // inactivity allowed, ms
	int32_t nMaxAccepts = 0;  // listening: accepts allowed per second
	int32_t nAccepted = 0;    // listening: accepts in the current second
	int32_t nGroup = 0;       // statistics group 0..63
	const void* pObjectNode = nullptr; // where SocketObjs held the object last (game thread)
	platform::NetOverlapped recvOverlapped; // the receive or accept in flight
	// Inline receive buffer. While connecting: port, zero, host, zero; after
	// a failed connect, the error text (nUsed bytes).
	uint8_t chStaticBuf[kSocketStaticBuffer];
};

// The statistics of one of the 64 socket groups.
struct SocketGroup {
	uint32_t nMade; // connections established
	uint32_t nOpen;
	uint32_t nPeak;
	uint64_t nSends; // completed
	uint64_t nReceived; // messages dispatched, or raw deliveries
	uint64_t nBytesSent;
	uint64_t nBytesReceived;
};
static_assert(sizeof(SocketGroup) == 48);

// Encodes the arguments of a send on the stack (1 the socket object, 2 on
// the data) for the record's mode. On success data and length hold the bytes
// to send, valid until the next encode; on failure the error text is pushed
// and false returned.
bool EncodeSocketSend(lua_State* L, SocketRecord* record, const uint8_t*& data, size_t& length);

// Decodes what the record's buffer holds after `added` new bytes and calls
// the socket object's methods for the complete packets (or OnReceive with
// the bytes in raw mode), consuming them; bumps *received for each call.
// Runs inside the socket library's functions: upvalue 1 is SocketObjs,
// upvalue 5 the name "OnReceive", the upvalues from kSocketNameUpvalue on
// (nil at first, where the closure has them) keep method names, and stack
// index 1 holds the message handler of the calls. Returns 0 or one of the sockErr codes; leaves the
// stack as it found it.
uint32_t DecodeSocketMessages(lua_State* L, SocketRecord* record, size_t added, uint64_t* received);

// Checks and decodes what a receive of n bytes left in the record's buffer
// (see DecodeSocketMessages for the stack it needs). A decode error is
// logged, sets the error bit and sockDisconnected and discards the bytes;
// with compact the unconsumed rest moves to the buffer's front (back into
// the inline buffer when it fits). 0 or the sockErr code.
uint32_t ProcessSocketReceive(lua_State* L, SocketRecord* record, size_t n, uint64_t* received, bool compact);

// Receive buffers beyond the inline one are heap blocks: a full buffer is
// replaced by one of twice the size (false when there is no memory), and a
// reset goes back to the empty inline buffer.
bool GrowSocketBuffer(SocketRecord* record);
void ResetSocketBuffer(SocketRecord* record);

// Sets the socket globals and SocketObjs on a script state and starts the
// completion port once per process (a completion ring where the system
// allows it, else readiness waits).
void RegisterSocketLibrary(lua_State* L);

// Replaces the completion port with a new one of the given kind while no
// record holds a socket, connects or waits for a completion. False, with
// the port kept, otherwise or when that kind cannot be made here.
bool UseSocketPort(platform::NetPortKind kind);

} // namespace VEX

// TCP over IPv4 with completion-queue I/O: receives, sends and accepts are
// posted, and each finishes later as one completion taken from the port on
// the thread that owns it. A port is one of two kinds, chosen when it is
// made and kept for its life:
// - Ring: requests on the kernel's completion ring (io_uring). A receive
//   posted to the kernel completes there when data arrives (and, where the
//   kernel offers it, stays armed, so posting the next one costs nothing),
//   and requests posted while completions are being taken go to the kernel
//   in the same call that reaps and waits, a socket's sends gathered into
//   one, so a message costs one system call a side. The two ends of a
//   loopback connection on the port are served as on a readiness port
//   (below) while neither has bytes of the other on their way.
// - Readiness: non-blocking sockets and one edge-triggered epoll; a posted
//   operation runs when its socket is ready and its completion is queued.
//   Sends posted while completions are being taken go out with the next
//   take, a socket's sends gathered into one call. When both ends of a
//   loopback connection are on the port, a send serves the other end's
//   posted receive at once, with no wait.
// Systems (and containers) often refuse the ring; then a port asked for
// without a kind is a readiness port.
//
// Rules the caller relies on:
// - Only the port's owner thread posts, takes completions and closes
//   sockets. Another thread may create and connect a socket and associate
//   it (ConnectSocket, AssociateSocket) before handing it over.
// - At most one receive or accept is in flight per socket; sends queue and
//   complete in order, each once all its bytes are written.
// - Closing a socket queues an "aborted" completion (kNetAborted) for the
//   receive or accept and every send still in flight, so each posted
//   operation completes exactly once.
// - Errors are errno values; the k* names below are the ones callers decide
//   on.
// - A send reports a failure known at once from PostSend, except between a
//   take that returned a completion and the next take: such a send goes to
//   the kernel with that next take, and a failure comes as its completion.
//   A shutdown or close hands such sends to the kernel first, so it never
//   overtakes them.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kNetAborted = ECANCELED;         // the socket was closed with the operation in flight
inline constexpr int kNetConnAborted = ECONNABORTED;
inline constexpr int kNetReset = ECONNRESET;          // also a broken pipe on send
inline constexpr int kNetNotSocket = ENOTSOCK;
inline constexpr int kNetNotConnected = ENOTCONN;
inline constexpr int kNetAddressInUse = EADDRINUSE;
inline constexpr int kNetTimedOut = ETIMEDOUT;

struct NetSocket;
struct NetPort;

// The caller's block of one posted operation; it must stay put until the
// operation's completion has been taken.
struct NetOverlapped {
	const uint8_t* m_data = nullptr; // a send's bytes not yet written
	size_t m_left = 0;
	size_t m_total = 0;
	NetOverlapped* m_next = nullptr; // the socket's send queue
};

struct NetCompletion {
	void* m_key = nullptr;               // the socket's association key
	NetOverlapped* m_overlapped = nullptr;
	size_t m_bytes = 0;                  // 0 on a receive: the peer closed
	int m_error = 0;                     // 0, or why the operation failed
	NetSocket* m_accepted = nullptr;     // an accept's new connection
};

enum class NetPortKind {
	Automatic, // a ring where the system allows it, else readiness
	Ring,
	Readiness,
};

// A new port of the kind asked for; null when that kind cannot be made.
NetPort* CreateNetPort(NetPortKind kind = NetPortKind::Automatic);
// Ring or Readiness.
NetPortKind GetNetPortKind(const NetPort* port);
void DestroyNetPort(NetPort* port);

// Takes one completion, waiting up to timeoutMs for one (0: not at all).
// False when none came in time.
bool TakeCompletion(NetPort* port, int timeoutMs, NetCompletion* out);

// Associates a socket with the port; its completions carry the key.
// 0 or an errno.
int AssociateSocket(NetPort* port, NetSocket* socket, void* key);

// Posts a receive into [buffer, buffer + n); 0, or the errno when the
// connection is already known to be gone.
int PostReceive(NetPort* port, NetSocket* socket, NetOverlapped* overlapped, void* buffer, size_t n);
// Writes what it can at once and queues the rest; 0 or an errno.
int PostSend(NetPort* port, NetSocket* socket, NetOverlapped* overlapped, const void* data, size_t n);
// Posts an accept on a listening socket: the completion carries the new
// connection (non-blocking, close-on-exec, not yet associated).
int PostAccept(NetPort* port, NetSocket* listener, NetOverlapped* overlapped);

// Closes the socket after an abortive shutdown (linger 0: the peer sees a
// reset), queueing the aborted completions described above. A socket never
// associated may be closed with a null port.
void CloseNetSocket(NetPort* port, NetSocket* socket);

// A listening IPv4 socket: address in host order (0 = any interface),
// port. Bind errors come back as kNetAddressInUse or another errno, with
// the socket closed; a listen error keeps the socket in *out.
int ListenSocket(uint32_t address, uint16_t port, NetSocket** out, int* listenError);

// One resolved address of a host.
struct NetAddress {
	uint8_t m_bytes[28]; // the system's address record, IPv6 included
	uint32_t m_length;
	int m_family;
};
// The numeric text of an address; false when it cannot be made.
bool AddressText(const NetAddress& address, std::string* host);
// Resolves host and service for TCP; IPv4 only when ipv4Only. 0 or the
// resolver's error code.
int ResolveHost(const char* host, const char* service, bool ipv4Only, std::vector<NetAddress>* out);
// Connects to one address within timeoutMs; the connected socket (no delay
// set) or null, with the errno.
NetSocket* ConnectSocket(const NetAddress& address, int timeoutMs, int* error);

// Shuts both directions down; 0 or an errno (kNetNotConnected included).
int ShutdownSocket(NetSocket* socket);
// The system's send (or receive) buffer size; -1 with errno on failure.
int GetSocketBuffer(NetSocket* socket, bool send);
int SetSocketBuffer(NetSocket* socket, bool send, int bytes);
// The peer's numeric address and port; false when they cannot be read.
bool PeerAddress(NetSocket* socket, std::string* host, int* port);
// This machine's host name; false when the system call fails.
bool HostName(std::string* out);
// A dotted IPv4 text as an address in host order; false for anything else.
bool ParseIPv4(const char* text, uint32_t* address);

} // namespace platform

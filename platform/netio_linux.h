// What the two Linux implementations of the completion layer share: the
// socket and port records, and the ring implementation's entry points,
// which the readiness implementation (netio_linux.cpp) hands a ring port's
// calls to.
#pragma once
#include "platform/netio.h"

#include <array>
#include <deque>
#include <map>
#include <vector>

namespace platform {

struct RingPort;
struct RingOp;

// Bytes a ring socket holds in one of its port's receive buffers.
struct RingChunk {
	uint16_t m_buffer;
	uint32_t m_offset;
	uint32_t m_length;
};

struct NetSocket {
	int m_fd;
	void* m_key = nullptr;
	NetPort* m_port = nullptr;
	// The receive or accept in flight.
	NetOverlapped* m_receive = nullptr;
	uint8_t* m_buffer = nullptr;
	size_t m_capacity = 0;
	bool m_accepting = false;
	// Sends in flight, oldest first; the head is being written.
	NetOverlapped* m_sendHead = nullptr;
	NetOverlapped* m_sendTail = nullptr;

	// Data may be waiting (the last read did not drain the socket, or the
	// socket signalled or was written to while no receive was posted).
	// Readiness port: edge-triggered waits signal only new data, so a post
	// reads at once while this is set. Ring port, paired sockets: a receive
	// posted while this is set reads at once; one posted while it is clear
	// waits for the next call to the kernel, or, when every byte the other
	// end wrote has been read, for that end's next write.
	bool m_readable = true;
	// Ring port, paired sockets: the count of hand-overs of the submission
	// ring when the paired end last wrote with no receive armed to read it.
	uint64_t m_fedAt = 0;
	bool m_writeWatched = false; // EPOLLOUT asked for: a send waits for room
	// Readiness port: EPOLLIN asked for. A paired socket drops it while it
	// has read every byte its peer wrote (the counts below): all it can
	// receive then is written by this thread, whose sends serve it at once,
	// so the wait has nothing to learn from its data. Ends, resets and
	// errors are still reported.
	bool m_readWatched = true;
	// Either port: bytes the sends wrote and the receives took out of the
	// socket, so far.
	uint64_t m_written = 0;
	uint64_t m_read = 0;
	// The other end of this connection when it is a socket of the same port
	// too (a loopback connection within the process): what a send writes
	// is in the peer's queue when the call returns, so its posted receive is
	// served then, without a wait that would only report it. Looked up at
	// the socket's first post, on the owner's thread.
	NetSocket* m_peer = nullptr;
	bool m_peerLooked = false;
	std::array<uint32_t, 4> m_endpoints{}; // local address, port, peer address, port

	// Ring port: the requests of the receive (or accept) and of the head
	// send, made on first use and reused; a request still in the kernel when
	// the socket closes outlives it until its completion arrives.
	RingOp* m_ringReceive = nullptr;
	RingOp* m_ringSend = nullptr;
	bool m_closing = false; // requests that come back now are not resubmitted
	// Either end was shut down or closed: the end comes through the kernel,
	// so receives are requests from now on, never served by plain reads.
	bool m_endFed = false;
	// Either port: listed to gather its sends when the owner next takes.
	bool m_sendWaiting = false;
	// What an armed multishot receive brought in before a receive was posted
	// (or beyond its room), oldest first, and the stream's end behind it
	// (m_endError: 0 for the peer's close, or the errno).
	std::deque<RingChunk> m_held{};
	bool m_ended = false;
	int m_endError = 0;
};

struct NetPort {
	NetPortKind m_kind;
	std::deque<NetCompletion> m_queue;
	// Readiness port.
	int m_epoll = -1;
	// The last wait returned fewer events than it had room for, so it saw
	// every socket that was ready, and nothing done since on this thread can
	// have made another one ready (a send or a close may, to a peer on the
	// same port, and clears it; a send to the socket's paired peer serves it
	// instead): once its completions are taken the port is
	// empty without asking again. A socket associated meanwhile is seen by
	// the next wait.
	bool m_drained = false;
	// The last take returned a completion: the owner is taking them and
	// takes again before it stops, so sends posted meanwhile wait for that
	// take and go out gathered, a socket's replies in one call.
	bool m_taking = false;
	std::vector<NetSocket*> m_sends;
	// Loopback connections whose other end has not been seen on this port,
	// by their endpoints.
	std::map<std::array<uint32_t, 4>, NetSocket*> m_loopback;
	// Ring port.
	RingPort* m_ring = nullptr;
};

namespace netio {

void SetNoDelay(int fd);
inline int SendError(int error) { return error == EPIPE ? kNetReset : error; }
inline void Complete(NetPort* port, NetSocket* s, NetOverlapped* ov, size_t bytes, int error,
					 NetSocket* accepted = nullptr)
{
	port->m_queue.push_back({s->m_key, ov, bytes, error, accepted});
}

// The written bytes finish the socket's queued sends in order; a send
// written in part keeps its place at the front for the rest.
inline void CompleteWritten(NetPort* port, NetSocket* s, size_t written)
{
	while (NetOverlapped* ov = s->m_sendHead) {
		const size_t part = written < ov->m_left ? written : ov->m_left;
		ov->m_data += part;
		ov->m_left -= part;
		written -= part;
		if (ov->m_left != 0)
			return;
		s->m_sendHead = ov->m_next;
		if (!s->m_sendHead)
			s->m_sendTail = nullptr;
		Complete(port, s, ov, ov->m_total, 0);
		if (written == 0)
			return;
	}
}

// Pairs the socket with the other end of its connection when that is a
// socket of the same port (looked up once, at the socket's first post).
void FindPeer(NetPort* port, NetSocket* s);

// The ring implementation (netio_ring_linux.cpp). CreateRing fills
// port->m_ring, or returns false when the system refuses a ring or lacks
// a request it needs.
bool CreateRing(NetPort* port);
void DestroyRing(NetPort* port);
bool RingTake(NetPort* port, int timeoutMs, NetCompletion* out);
int RingPostReceive(NetPort* port, NetSocket* socket);
int RingPostSend(NetPort* port, NetSocket* socket);
int RingPostAccept(NetPort* port, NetSocket* listener);
void RingClose(NetPort* port, NetSocket* socket);
// Hands the kernel what is posted but not yet submitted (before a shutdown,
// which must not overtake a send posted before it).
void RingFlush(NetPort* port);
// The socket was shut down: its own receive and its paired end's see the end.
void RingShutDown(NetPort* port, NetSocket* socket);

} // namespace netio
} // namespace platform

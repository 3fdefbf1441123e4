// The completion layer on the kernel's completion ring (io_uring).
//
// Each socket has at most two requests in the kernel: its receive (or
// accept) and one send of the front of its send queue, gathered over up to
// kMaxGather queued sends (a burst of replies goes out in one request). A
// partial write is resubmitted for the rest, so sends complete in order,
// each once all of it is written. A request's user data is its RingOp,
// which names the socket.
//
// Where the kernel offers it, a socket's receive stays armed once posted
// (multishot) and lands in the port's provided buffers; a receive posted
// later copies what is held, so re-posting costs no request. A socket that
// holds many buffers with no receive posted is disarmed, so that the
// peer is held back by the socket's own window again, and a socket that
// finds the buffers taken receives into its caller's buffer as before.
//
// The two ends of a loopback connection on the same port are paired, as on
// a readiness port: all a paired socket receives is written by this thread.
// While it has read every byte its other end wrote, its posted receive
// waits in the port, with no request, and a write by its other end reads
// the bytes at once with a plain read, as on a readiness port, when that
// write's call (or completion) returns. Otherwise its receives are single
// requests (so a burst of sends to it is read by one receive, not one per
// packet); one posted while it is known to hold nothing waits in the
// submission ring for the next call instead of forcing one: a send from its
// other end forces that call when the receive is not armed in the kernel
// already, and a receive armed there reads the bytes before the sending
// call returns (the kernel runs the ring's work as that call ends). Ends of
// the connection always come through the kernel.
//
// Requests posted while the owner is taking completions (after a take that
// returned one) wait in the submission ring and go to the kernel with the
// next take, in the same call that reaps and, if asked to, waits. A send
// posted outside that is written at once, as on a readiness port, so a
// script's send does not wait for the next tick and reports a known failure
// at once.
//
// Closing a socket cancels its requests synchronously (the kernel writes
// into no buffer after that), reports what really completed, and then an
// "aborted" completion for what was still in flight.
#include "platform/netio_linux.h"

#include <liburing.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

struct RingOp {
	NetSocket* m_socket; // null once the socket closed with this request in the kernel
	bool m_inFlight = false;
	bool m_multishot = false;  // a receive that stays armed
	bool m_disarming = false;  // its cancellation is on its way
	uint64_t m_queuedAt = 0;   // the port's hand-over count when it was put in the ring
	// A gathered send's message; the kernel reads it until the completion.
	msghdr m_message{};
	std::vector<iovec> m_blocks{};
};

struct RingPort {
	io_uring m_ring;
	// The kernel raises a flag when it has completions to post at our next
	// call (cooperative task running), so a take that finds nothing queued
	// and nothing to submit needs no call at all.
	bool m_taskFlag = false;
	// The last take returned a completion: the owner is taking them, and
	// takes again before it stops.
	bool m_taking = false;
	// Sockets whose queued sends are gathered into one request when the
	// ring is next handed to the kernel, so that sends posted by a run of
	// completions go out together.
	std::vector<NetSocket*> m_sends;
	// Provided receive buffers (null: receives are single requests).
	io_uring_buf_ring* m_buffers = nullptr;
	uint8_t* m_bufferMemory = nullptr;
	unsigned m_buffersFree = 0; // as far as the reaped completions tell
	bool m_multishot = false;   // the kernel keeps receives armed
	// Hand-overs of the submission ring to the kernel so far, and whether
	// what waits in it needs a call of its own: anything but the receive of
	// a paired socket that holds nothing, which goes with the next call.
	uint64_t m_calls = 0;
	bool m_mustCall = false;
};

namespace netio {
namespace {

constexpr unsigned kSubmitEntries = 256;
constexpr unsigned kCompleteEntries = 4096;
constexpr size_t kMaxGather = 1024; // the system's limit of blocks per message
constexpr unsigned kBuffers = 512;  // a power of two
constexpr size_t kBufferSize = 4096;
constexpr uint16_t kBufferGroup = 0;
constexpr size_t kMaxHeld = 16; // buffers a socket may hold with no receive posted

int64_t NowMs()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

io_uring* Ring(NetPort* port) { return &port->m_ring->m_ring; }

// Everything in the submission ring goes to the kernel now.
void Handing(NetPort* port)
{
	++port->m_ring->m_calls;
	port->m_ring->m_mustCall = false;
}

// A free submission entry; a full ring is handed to the kernel first.
io_uring_sqe* Entry(NetPort* port)
{
	io_uring_sqe* sqe = io_uring_get_sqe(Ring(port));
	if (!sqe) {
		Handing(port);
		io_uring_submit(Ring(port));
		sqe = io_uring_get_sqe(Ring(port));
	}
	return sqe;
}

// Whether a take without a wait must call the kernel: requests wait to be
// submitted, or completions may wait to be posted (without the kernel's
// flag that is unknown, so the first round always asks).
bool NeedsCall(NetPort* port, int round)
{
	RingPort* r = port->m_ring;
	// Receives left waiting go with the first call of the owner's next run
	// of takes at the latest.
	if (!r->m_sends.empty() || (io_uring_sq_ready(Ring(port)) != 0 && (r->m_mustCall || !r->m_taking)))
		return true;
	if (!port->m_ring->m_taskFlag)
		return round == 0;
	return (IO_URING_READ_ONCE(*Ring(port)->sq.kflags) & (IORING_SQ_TASKRUN | IORING_SQ_CQ_OVERFLOW)) != 0;
}

RingOp* Op(RingOp*& slot, NetSocket* s)
{
	if (!slot)
		slot = new RingOp{s};
	return slot;
}

void FailSends(NetPort* port, NetSocket* s, int error)
{
	for (NetOverlapped* p = s->m_sendHead; p;) {
		NetOverlapped* next = p->m_next;
		Complete(port, s, p, 0, error);
		p = next;
	}
	s->m_sendHead = s->m_sendTail = nullptr;
}

void FailReceive(NetPort* port, NetSocket* s, int error)
{
	NetOverlapped* ov = s->m_receive;
	s->m_receive = nullptr;
	s->m_accepting = false;
	Complete(port, s, ov, 0, error);
}

void ReleaseBuffer(RingPort* r, uint16_t id)
{
	io_uring_buf_ring_add(r->m_buffers, r->m_bufferMemory + size_t(id) * kBufferSize, kBufferSize, id,
						  io_uring_buf_ring_mask(kBuffers), 0);
	io_uring_buf_ring_advance(r->m_buffers, 1);
	++r->m_buffersFree;
}

// Arms the socket's receive (or accept): multishot into the provided
// buffers while there are some, else one receive into the caller's buffer.
void SubmitReceive(NetPort* port, NetSocket* s, bool multishot = true)
{
	RingOp* op = Op(s->m_ringReceive, s);
	if (op->m_inFlight)
		return; // still armed: the post waits for its data
	io_uring_sqe* sqe = Entry(port);
	if (!sqe) {
		FailReceive(port, s, ENOBUFS);
		return;
	}
	RingPort* r = port->m_ring;
	op->m_multishot = false;
	op->m_disarming = false;
	op->m_queuedAt = r->m_calls;
	const bool paired = s->m_peer && !s->m_accepting;
	if (!paired || s->m_readable)
		r->m_mustCall = true;
	if (s->m_accepting) {
		io_uring_prep_accept(sqe, s->m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
	} else if (multishot && !paired && r->m_multishot && r->m_buffersFree != 0) {
		io_uring_prep_recv_multishot(sqe, s->m_fd, nullptr, 0, 0);
		sqe->flags |= IOSQE_BUFFER_SELECT;
		sqe->buf_group = kBufferGroup;
		op->m_multishot = true;
	} else {
		io_uring_prep_recv(sqe, s->m_fd, s->m_buffer, s->m_capacity, 0);
		// A paired socket known to hold nothing waits for its data without
		// a first read that would find none.
		if (paired && !s->m_readable)
			sqe->ioprio |= IORING_RECVSEND_POLL_FIRST;
	}
	io_uring_sqe_set_data(sqe, op);
	op->m_inFlight = true;
}

// Whether the socket's receive is in the kernel and has not completed: bytes
// written to the socket now are read by it before the writing call returns.
bool Armed(NetPort* port, const NetSocket* s)
{
	const RingOp* op = s->m_ringReceive;
	if (!op || !op->m_inFlight || op->m_queuedAt == port->m_ring->m_calls)
		return false;
	io_uring* ring = Ring(port);
	if (IO_URING_READ_ONCE(*ring->sq.kflags) & IORING_SQ_CQ_OVERFLOW)
		return false; // completions the ring cannot show yet
	unsigned head;
	io_uring_cqe* cqe;
	io_uring_for_each_cqe(ring, head, cqe)
	{
		if (cqe->user_data == uintptr_t(op))
			return false;
	}
	return true;
}

// A paired socket's receive posted with no request for it in the kernel
// (nor bytes or an end held from an earlier multishot receive).
bool Waiting(const NetSocket* s)
{
	return s->m_receive && s->m_peer && !s->m_accepting && !s->m_endFed &&
		   (!s->m_ringReceive || !s->m_ringReceive->m_inFlight) && s->m_held.empty() && !s->m_ended;
}

// Completes a waiting receive with what its socket holds now; false, the
// receive still posted, when it holds nothing.
bool ServeReceive(NetPort* port, NetSocket* s)
{
	for (;;) {
		const ssize_t n = recv(s->m_fd, s->m_buffer, s->m_capacity, MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			s->m_readable = false;
			return false;
		}
		// As a request's read: one that leaves room took all there was; an
		// end or an error stays to be read again.
		s->m_readable = n <= 0 || size_t(n) == s->m_capacity;
		if (n > 0)
			s->m_read += uint64_t(n);
		NetOverlapped* ov = s->m_receive;
		s->m_receive = nullptr;
		Complete(port, s, ov, n < 0 ? 0 : size_t(n), n < 0 ? errno : 0);
		return true;
	}
}

// The paired end wrote to the socket, or either end closed or shut down,
// with no receive armed to read it: the socket may hold bytes, and its
// receive still waiting in the submission ring (or in the port) goes to the
// kernel with this run of takes.
void Fed(NetPort* port, NetSocket* s)
{
	RingPort* r = port->m_ring;
	s->m_readable = true;
	s->m_fedAt = r->m_calls;
	if (const RingOp* op = s->m_ringReceive; op && op->m_inFlight && op->m_queuedAt == r->m_calls)
		r->m_mustCall = true;
	else if (Waiting(s))
		SubmitReceive(port, s);
}

// The paired end wrote bytes to the socket: a waiting receive reads them
// now, or has the kernel read them once they arrive; else as Fed, unless a
// receive armed in the kernel reads them.
void ServePeer(NetPort* port, NetSocket* s, bool armed)
{
	if (Waiting(s)) {
		if (!ServeReceive(port, s))
			Fed(port, s);
		return;
	}
	if (!armed)
		Fed(port, s);
}

// Either end of a connection shut down or closed: its ends read it through
// the kernel (a waiting receive goes there now).
void Ended(NetPort* port, NetSocket* s)
{
	Fed(port, s);
	s->m_endFed = true;
}

// Looks up the socket's paired end at its first post. An end that has a
// multishot receive armed already has it cancelled, so that its next
// receive is a single request.
void Pair(NetPort* port, NetSocket* s)
{
	if (s->m_peerLooked)
		return;
	FindPeer(port, s);
	if (!s->m_peer)
		return;
	for (NetSocket* end : {s, s->m_peer}) {
		RingOp* op = end->m_ringReceive;
		if (!op || !op->m_inFlight || !op->m_multishot || op->m_disarming)
			continue;
		if (io_uring_sqe* sqe = Entry(port)) {
			io_uring_prep_cancel(sqe, op, 0);
			io_uring_sqe_set_data(sqe, nullptr);
			op->m_disarming = true;
			port->m_ring->m_mustCall = true;
		}
	}
}

// Completes the posted receive from what the socket holds: its bytes up to
// the caller's room, or the end of the stream once they are taken.
void DeliverHeld(NetPort* port, NetSocket* s)
{
	RingPort* r = port->m_ring;
	size_t n = 0;
	while (!s->m_held.empty() && n < s->m_capacity) {
		RingChunk& chunk = s->m_held.front();
		const size_t part = std::min<size_t>(chunk.m_length, s->m_capacity - n);
		memcpy(s->m_buffer + n, r->m_bufferMemory + size_t(chunk.m_buffer) * kBufferSize + chunk.m_offset, part);
		n += part;
		chunk.m_offset += uint32_t(part);
		chunk.m_length -= uint32_t(part);
		if (chunk.m_length == 0) {
			ReleaseBuffer(r, chunk.m_buffer);
			s->m_held.pop_front();
		}
	}
	NetOverlapped* ov = s->m_receive;
	s->m_receive = nullptr;
	Complete(port, s, ov, n, n != 0 ? 0 : s->m_endError);
}

void ReleaseHeld(NetPort* port, NetSocket* s)
{
	for (const RingChunk& chunk : s->m_held)
		ReleaseBuffer(port->m_ring, chunk.m_buffer);
	s->m_held.clear();
}

// Hands the kernel one request for the front of the socket's send queue.
void PrepareSend(NetPort* port, NetSocket* s)
{
	io_uring_sqe* sqe = Entry(port);
	if (!sqe) {
		FailSends(port, s, ENOBUFS);
		return;
	}
	RingOp* op = Op(s->m_ringSend, s);
	const NetOverlapped* ov = s->m_sendHead;
	if (!ov->m_next) {
		io_uring_prep_send(sqe, s->m_fd, ov->m_data, ov->m_left, MSG_NOSIGNAL);
	} else {
		op->m_blocks.clear();
		for (; ov && op->m_blocks.size() < kMaxGather; ov = ov->m_next)
			op->m_blocks.push_back({const_cast<uint8_t*>(ov->m_data), ov->m_left});
		op->m_message = {};
		op->m_message.msg_iov = op->m_blocks.data();
		op->m_message.msg_iovlen = op->m_blocks.size();
		io_uring_prep_sendmsg(sqe, s->m_fd, &op->m_message, MSG_NOSIGNAL);
	}
	io_uring_sqe_set_data(sqe, op);
	op->m_inFlight = true;
	port->m_ring->m_mustCall = true;
}

// The socket's sends go to the kernel with the next call, gathered with
// whatever is posted to it before then.
void SubmitSend(NetPort* port, NetSocket* s)
{
	if (s->m_sendWaiting)
		return;
	s->m_sendWaiting = true;
	port->m_ring->m_sends.push_back(s);
}

void PrepareSends(NetPort* port)
{
	std::vector<NetSocket*>& sends = port->m_ring->m_sends;
	// A failed preparation completes sends but posts none: the list holds.
	for (NetSocket* s : sends) {
		s->m_sendWaiting = false;
		if (s->m_sendHead)
			PrepareSend(port, s);
	}
	sends.clear();
}

bool Retry(int res) { return res == -EINTR || res == -EAGAIN; }

// Writes the queued sends of a paired socket with no send request in the
// kernel, as a readiness port does (its other end's waiting receive reads
// them at once); what would block goes to the kernel as a request.
void WriteSends(NetPort* port, NetSocket* s)
{
	NetSocket* peer = s->m_peer;
	const bool peerArmed = Armed(port, peer);
	bool wrote = false;
	while (NetOverlapped* ov = s->m_sendHead) {
		iovec blocks[64];
		size_t count = 0;
		for (const NetOverlapped* p = ov; p && count < std::size(blocks); p = p->m_next)
			blocks[count++] = {const_cast<uint8_t*>(p->m_data), p->m_left};
		msghdr message{};
		message.msg_iov = blocks;
		message.msg_iovlen = count;
		const ssize_t n = sendmsg(s->m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			PrepareSend(port, s);
			break;
		}
		if (n < 0) {
			FailSends(port, s, SendError(errno));
			break;
		}
		if (n == 0 && ov->m_left != 0) { // no progress: the kernel takes the rest
			PrepareSend(port, s);
			break;
		}
		wrote = wrote || n > 0;
		s->m_written += uint64_t(n);
		CompleteWritten(port, s, size_t(n));
	}
	if (wrote)
		ServePeer(port, peer, peerArmed);
}

// The paired sockets among those whose sends wait for the next call are
// written now; true when any was.
bool WritePairedSends(NetPort* port)
{
	std::vector<NetSocket*>& sends = port->m_ring->m_sends;
	bool any = false;
	size_t kept = 0;
	for (size_t i = 0; i < sends.size(); ++i) {
		NetSocket* s = sends[i];
		if (!s->m_peer || (s->m_ringSend && s->m_ringSend->m_inFlight)) {
			sends[kept++] = s;
			continue;
		}
		s->m_sendWaiting = false;
		if (s->m_sendHead)
			WriteSends(port, s);
		any = true;
	}
	sends.resize(kept);
	return any;
}

// A multishot receive's completion: bytes held (and handed to a posted
// receive), the end of the stream, or the receive disarmed.
void MultishotDone(NetPort* port, NetSocket* s, int res, unsigned flags)
{
	RingPort* r = port->m_ring;
	RingOp* op = s->m_ringReceive;
	if (flags & IORING_CQE_F_BUFFER) {
		--r->m_buffersFree;
		const auto id = uint16_t(flags >> IORING_CQE_BUFFER_SHIFT);
		if (res > 0) {
			s->m_held.push_back({id, 0, uint32_t(res)});
			s->m_read += uint64_t(res);
		}
		else
			ReleaseBuffer(r, id);
	}
	if (res == 0) {
		s->m_ended = true;
	} else if (res == -EINVAL && !op->m_inFlight) {
		// A kernel without multishot receives: single requests from now on.
		r->m_multishot = false;
	} else if (res < 0 && res != -ENOBUFS && res != -ECANCELED && !Retry(res)) {
		s->m_ended = true;
		s->m_endError = -res;
	}
	if (!s->m_receive) {
		if (op->m_inFlight && !op->m_disarming && s->m_held.size() >= kMaxHeld) {
			if (io_uring_sqe* sqe = Entry(port)) {
				io_uring_prep_cancel(sqe, op, 0);
				io_uring_sqe_set_data(sqe, nullptr);
				op->m_disarming = true;
				r->m_mustCall = true;
			}
		}
		return;
	}
	if (!s->m_held.empty() || s->m_ended)
		DeliverHeld(port, s);
	else if (!op->m_inFlight)
		s->m_closing ? FailReceive(port, s, kNetAborted) : SubmitReceive(port, s, res != -ENOBUFS);
}

void ReceiveDone(NetPort* port, NetSocket* s, int res, unsigned flags)
{
	if (s->m_ringReceive->m_multishot) {
		MultishotDone(port, s, res, flags);
		return;
	}
	if (res > 0 && !s->m_accepting)
		s->m_read += uint64_t(res);
	if (!s->m_receive)
		return;
	if (s->m_accepting) {
		// A connection that died in the backlog is skipped for the next one.
		if (Retry(res) || res == -ECONNABORTED || res == -EPROTO) {
			s->m_closing ? FailReceive(port, s, kNetAborted) : SubmitReceive(port, s);
			return;
		}
		NetOverlapped* ov = s->m_receive;
		s->m_receive = nullptr;
		s->m_accepting = false;
		NetSocket* accepted = nullptr;
		if (res >= 0) {
			SetNoDelay(res);
			accepted = new NetSocket{res};
		}
		Complete(port, s, ov, 0, res < 0 ? -res : 0, accepted);
		return;
	}
	if (Retry(res)) {
		s->m_closing ? FailReceive(port, s, kNetAborted) : SubmitReceive(port, s);
		return;
	}
	// A TCP read that leaves room took all there was, unless the paired end
	// wrote after this request was handed over; an end or an error stays to
	// be read again.
	if (s->m_ringReceive->m_queuedAt >= s->m_fedAt)
		s->m_readable = res <= 0 || size_t(res) == s->m_capacity;
	NetOverlapped* ov = s->m_receive;
	s->m_receive = nullptr;
	Complete(port, s, ov, res < 0 ? 0 : size_t(res), res < 0 ? -res : 0);
}

void SendDone(NetPort* port, NetSocket* s, int res)
{
	if (!s->m_sendHead)
		return;
	if (res < 0 && !Retry(res)) {
		FailSends(port, s, SendError(-res));
		return;
	}
	// Completions come in the order they happened: a receive of the paired
	// end that reads these bytes completes after this.
	if (res > 0) {
		s->m_written += uint64_t(res);
		if (s->m_peer)
			s->m_peer->m_readable = true;
	}
	CompleteWritten(port, s, res > 0 ? size_t(res) : 0);
	if (res > 0 && s->m_peer)
		ServePeer(port, s->m_peer, true);
	if (!s->m_sendHead)
		return;
	if (s->m_closing)
		FailSends(port, s, kNetAborted);
	else
		SubmitSend(port, s);
}

// Moves the kernel's completions into the port's queue.
void Reap(NetPort* port)
{
	io_uring* ring = Ring(port);
	for (;;) {
		struct {
			uint64_t m_data;
			int m_res;
			unsigned m_flags;
		} batch[64];
		unsigned n = 0;
		unsigned head;
		io_uring_cqe* cqe;
		io_uring_for_each_cqe(ring, head, cqe)
		{
			batch[n++] = {cqe->user_data, cqe->res, cqe->flags};
			if (n == 64)
				break;
		}
		if (n == 0)
			return;
		io_uring_cq_advance(ring, n);
		for (unsigned i = 0; i < n; ++i) {
			auto* op = reinterpret_cast<RingOp*>(uintptr_t(batch[i].m_data));
			if (!op)
				continue;
			const unsigned flags = batch[i].m_flags;
			if (!(flags & IORING_CQE_F_MORE))
				op->m_inFlight = false;
			NetSocket* s = op->m_socket;
			if (!s) {
				if (flags & IORING_CQE_F_BUFFER) {
					--port->m_ring->m_buffersFree;
					ReleaseBuffer(port->m_ring, uint16_t(flags >> IORING_CQE_BUFFER_SHIFT));
				}
				if (!op->m_inFlight)
					delete op;
			} else if (op == s->m_ringReceive) {
				ReceiveDone(port, s, batch[i].m_res, flags);
			} else {
				SendDone(port, s, batch[i].m_res);
			}
		}
	}
}

// Submits what waits and reaps; waits up to waitMs for a completion.
void Call(NetPort* port, int waitMs)
{
	io_uring* ring = Ring(port);
	PrepareSends(port);
	Handing(port);
	if (waitMs > 0) {
		__kernel_timespec ts{waitMs / 1000, (waitMs % 1000) * 1000000LL};
		io_uring_cqe* cqe;
		io_uring_submit_and_wait_timeout(ring, &cqe, 1, &ts, nullptr);
	} else {
		io_uring_submit_and_get_events(ring);
	}
	Reap(port);
}

// Registers the provided receive buffers; without them (an older kernel)
// receives are single requests.
void SetUpBuffers(RingPort* r)
{
	const size_t ringBytes = kBuffers * sizeof(io_uring_buf);
	void* ring = mmap(nullptr, ringBytes, PROT_READ | PROT_WRITE, MAP_ANONYMOUS | MAP_PRIVATE, -1, 0);
	if (ring == MAP_FAILED)
		return;
	auto* memory = static_cast<uint8_t*>(aligned_alloc(4096, kBuffers * kBufferSize));
	io_uring_buf_reg reg{};
	reg.ring_addr = uintptr_t(ring);
	reg.ring_entries = kBuffers;
	reg.bgid = kBufferGroup;
	if (!memory || io_uring_register_buf_ring(&r->m_ring, &reg, 0) != 0) {
		free(memory);
		munmap(ring, ringBytes);
		return;
	}
	r->m_buffers = static_cast<io_uring_buf_ring*>(ring);
	r->m_bufferMemory = memory;
	r->m_multishot = true;
	io_uring_buf_ring_init(r->m_buffers);
	for (unsigned i = 0; i < kBuffers; ++i)
		ReleaseBuffer(r, uint16_t(i));
}

} // namespace

bool CreateRing(NetPort* port)
{
	auto* r = new RingPort;
	io_uring_params params{};
	params.flags = IORING_SETUP_CQSIZE | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
	params.cq_entries = kCompleteEntries;
	int error = io_uring_queue_init_params(kSubmitEntries, &r->m_ring, &params);
	r->m_taskFlag = error == 0;
	if (error == -EINVAL) { // a kernel without cooperative task running
		params = {};
		params.flags = IORING_SETUP_CQSIZE;
		params.cq_entries = kCompleteEntries;
		error = io_uring_queue_init_params(kSubmitEntries, &r->m_ring, &params);
	}
	if (error != 0) {
		delete r;
		return false;
	}
	// Needed: no lost completions, timed waits in one call, the three
	// socket requests, and synchronous cancellation for closing.
	bool usable = (params.features & (IORING_FEAT_NODROP | IORING_FEAT_EXT_ARG)) ==
				  (IORING_FEAT_NODROP | IORING_FEAT_EXT_ARG);
	if (io_uring_probe* probe = io_uring_get_probe_ring(&r->m_ring)) {
		for (int op : {IORING_OP_RECV, IORING_OP_SEND, IORING_OP_SENDMSG, IORING_OP_ACCEPT})
			usable = usable && io_uring_opcode_supported(probe, op);
		io_uring_free_probe(probe);
	} else {
		usable = false;
	}
	io_uring_sync_cancel_reg none{};
	none.flags = IORING_ASYNC_CANCEL_ANY;
	none.timeout = {-1, -1};
	const int cancel = usable ? io_uring_register_sync_cancel(&r->m_ring, &none) : -EINVAL;
	if (!usable || (cancel < 0 && cancel != -ENOENT)) {
		io_uring_queue_exit(&r->m_ring);
		delete r;
		return false;
	}
	SetUpBuffers(r);
	port->m_ring = r;
	port->m_kind = NetPortKind::Ring;
	return true;
}

void DestroyRing(NetPort* port)
{
	RingPort* r = port->m_ring;
	io_uring_queue_exit(Ring(port));
	if (r->m_bufferMemory) { // the kernel writes no more into them
		munmap(r->m_buffers, kBuffers * sizeof(io_uring_buf));
		free(r->m_bufferMemory);
	}
	delete port->m_ring;
	port->m_ring = nullptr;
}

bool RingTake(NetPort* port, int timeoutMs, NetCompletion* out)
{
	if (port->m_queue.empty()) {
		Reap(port);
		// Paired sockets' sends go out when the kernel would have been
		// handed them, with plain writes; the kernel is called as well only
		// when something else needs it.
		if (WritePairedSends(port)) {
			Reap(port);
			if (!port->m_queue.empty() && NeedsCall(port, 0))
				Call(port, 0);
		}
		const int64_t end = timeoutMs > 0 ? NowMs() + timeoutMs : 0;
		// Without a wait, a few rounds: a round's completions may submit
		// the rest of a partial send.
		for (int round = 0; port->m_queue.empty(); ++round) {
			const int64_t left = timeoutMs > 0 ? end - NowMs() : 0;
			if (left <= 0 && (round >= 4 || !NeedsCall(port, round)))
				break;
			Call(port, left > 0 ? int(left) : 0);
		}
	}
	port->m_ring->m_taking = !port->m_queue.empty();
	if (port->m_queue.empty())
		return false;
	*out = port->m_queue.front();
	port->m_queue.pop_front();
	return true;
}

int RingPostReceive(NetPort* port, NetSocket* socket)
{
	Pair(port, socket);
	if (!socket->m_held.empty() || socket->m_ended) {
		DeliverHeld(port, socket);
	} else if (!Waiting(socket)) {
		SubmitReceive(port, socket);
	} else if (!(socket->m_readable && ServeReceive(port, socket)) && socket->m_peer->m_written != socket->m_read) {
		// Bytes still on their way: the kernel reads them when they arrive.
		SubmitReceive(port, socket);
		port->m_ring->m_mustCall = true;
	}
	return 0;
}

int RingPostAccept(NetPort* port, NetSocket* listener)
{
	SubmitReceive(port, listener);
	return 0;
}

int RingPostSend(NetPort* port, NetSocket* s)
{
	Pair(port, s);
	if (port->m_ring->m_taking) {
		SubmitSend(port, s);
		return 0;
	}
	// Written at once, as on a readiness port; the rest goes to the kernel.
	NetSocket* peer = s->m_peer;
	const bool peerArmed = peer && Armed(port, peer);
	bool wrote = false;
	NetOverlapped* ov = s->m_sendHead;
	for (;;) {
		const ssize_t n = send(s->m_fd, ov->m_data, ov->m_left, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
			s->m_sendHead = s->m_sendTail = nullptr;
			return SendError(errno);
		}
		if (n >= 0) {
			wrote = wrote || n > 0;
			s->m_written += uint64_t(n);
			ov->m_data += n;
			ov->m_left -= size_t(n);
			if (ov->m_left == 0) {
				s->m_sendHead = s->m_sendTail = nullptr;
				Complete(port, s, ov, ov->m_total, 0);
				if (peer)
					ServePeer(port, peer, peerArmed);
				return 0;
			}
			if (n > 0)
				continue;
		}
		break;
	}
	if (wrote && peer)
		ServePeer(port, peer, peerArmed);
	PrepareSend(port, s);
	Handing(port);
	io_uring_submit(Ring(port));
	return 0;
}

void RingFlush(NetPort* port)
{
	PrepareSends(port);
	if (io_uring_sq_ready(Ring(port)) != 0) {
		Handing(port);
		io_uring_submit(Ring(port));
	}
}

void RingShutDown(NetPort* port, NetSocket* s)
{
	Ended(port, s);
	if (s->m_peer)
		Ended(port, s->m_peer);
}

void RingClose(NetPort* port, NetSocket* s)
{
	s->m_closing = true;
	if (s->m_peer)
		Ended(port, s->m_peer); // it reads the end once this socket is closed
	const bool inKernel = s->m_sendWaiting || (s->m_ringReceive && s->m_ringReceive->m_inFlight) ||
						  (s->m_ringSend && s->m_ringSend->m_inFlight);
	if (inKernel) {
		// Posted sends go out first, as a readiness port would have written
		// them; then nothing of this socket stays in the kernel, and what
		// completed meanwhile is reported as it happened.
		RingFlush(port);
		io_uring_sync_cancel_reg reg{};
		reg.fd = s->m_fd;
		reg.flags = IORING_ASYNC_CANCEL_FD | IORING_ASYNC_CANCEL_ALL;
		reg.timeout = {-1, -1};
		int result;
		do
			result = io_uring_register_sync_cancel(Ring(port), &reg);
		while (result == -EINTR);
		Reap(port);
	}
	if (s->m_receive)
		FailReceive(port, s, kNetAborted);
	FailSends(port, s, kNetAborted);
	ReleaseHeld(port, s);
	for (RingOp* op : {s->m_ringReceive, s->m_ringSend}) {
		if (op && op->m_inFlight)
			op->m_socket = nullptr; // freed when its completion arrives
		else
			delete op;
	}
	s->m_ringReceive = s->m_ringSend = nullptr;
}

} // namespace netio
} // namespace platform

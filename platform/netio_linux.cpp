#include "platform/netio_linux.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace netio {

void SetNoDelay(int fd)
{
	const int on = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Pairs the socket with the other end of its connection when that is a
// socket of this port.
void FindPeer(NetPort* port, NetSocket* s)
{
	s->m_peerLooked = true;
	sockaddr_in local{}, remote{};
	socklen_t size = sizeof local;
	if (getsockname(s->m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET)
		return;
	size = sizeof remote;
	if (getpeername(s->m_fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0 ||
		ntohl(remote.sin_addr.s_addr) >> 24 != 127)
		return;
	s->m_endpoints = {local.sin_addr.s_addr, local.sin_port, remote.sin_addr.s_addr, remote.sin_port};
	const auto other = port->m_loopback.find({remote.sin_addr.s_addr, remote.sin_port, local.sin_addr.s_addr,
											  local.sin_port});
	if (other == port->m_loopback.end()) {
		port->m_loopback.emplace(s->m_endpoints, s);
		return;
	}
	s->m_peer = other->second;
	s->m_peer->m_peer = s;
	port->m_loopback.erase(other);
}

} // namespace netio

namespace {

using netio::Complete;
using netio::CompleteWritten;
using netio::FindPeer;
using netio::SendError;
using netio::SetNoDelay;

constexpr int kMaxEvents = 64;
constexpr size_t kMaxGather = 64; // queued sends written by one call

int64_t NowMs()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Asks the port's wait for the socket's data (EPOLLIN) and room to write
// (EPOLLOUT) as given; ends, resets and errors are always reported.
void Watch(NetSocket* s, bool reads, bool writes)
{
	if ((s->m_readWatched == reads && s->m_writeWatched == writes) || !s->m_port || s->m_port->m_ring)
		return;
	epoll_event event{};
	event.events = EPOLLRDHUP | EPOLLET | (reads ? uint32_t(EPOLLIN) : 0u) | (writes ? uint32_t(EPOLLOUT) : 0u);
	event.data.ptr = s;
	// A changed watch looks at the socket at once: what is ready already is
	// reported by the next wait.
	if (epoll_ctl(s->m_port->m_epoll, EPOLL_CTL_MOD, s->m_fd, &event) == 0) {
		s->m_readWatched = reads;
		s->m_writeWatched = writes;
	}
}

// After a read of a paired socket: its data is watched only while bytes its
// peer wrote are still on their way (a read that found the socket drained
// with bytes outstanding: the system delivers them later).
void WatchPairedReads(NetSocket* s)
{
	if (s->m_peer)
		Watch(s, !s->m_readable && s->m_peer->m_written != s->m_read, s->m_writeWatched);
}

// The receive in flight, when the socket has something for it.
void TryReceive(NetPort* port, NetSocket* s)
{
	for (;;) {
		const ssize_t n = recv(s->m_fd, s->m_buffer, s->m_capacity, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			s->m_readable = false;
			WatchPairedReads(s);
			return;
		}
		// A TCP read that leaves room took all there was, and new data
		// signals; an end or an error stays to be read again.
		s->m_readable = n <= 0 || size_t(n) == s->m_capacity;
		NetOverlapped* ov = s->m_receive;
		s->m_receive = nullptr;
		const int error = n < 0 ? errno : 0;
		if (n > 0)
			s->m_read += uint64_t(n);
		WatchPairedReads(s);
		Complete(port, s, ov, n < 0 ? 0 : size_t(n), error);
		return;
	}
}

void TryAccept(NetPort* port, NetSocket* s)
{
	for (;;) {
		const int fd = accept4(s->m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EPROTO))
			continue; // that connection died before it was taken; take the next
		if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			return;
		s->m_accepting = false;
		NetOverlapped* ov = s->m_receive;
		s->m_receive = nullptr;
		NetSocket* accepted = nullptr;
		if (fd >= 0) {
			SetNoDelay(fd);
			accepted = new NetSocket{fd};
		}
		Complete(port, s, ov, 0, fd < 0 ? errno : 0, accepted);
		return;
	}
}

// Bytes were just written to the socket's peer on this port: its receive
// takes them now, or its next post reads at once.
void ServePeer(NetPort* port, NetSocket* peer)
{
	if (peer->m_receive && !peer->m_accepting)
		TryReceive(port, peer);
	else
		peer->m_readable = true;
}

// Room to write is watched only while a send waits for it: a watch kept
// on would report every acknowledgement.
void WatchWrites(NetSocket* s, bool on) { Watch(s, s->m_readWatched, on); }

// Writes queued sends, up to kMaxGather of them per call, until the socket
// would block; a failure fails every queued send. False when the head
// failed at once and was taken off (only asked for by PostSend, which
// reports that error itself). *wrote is set once any bytes went out.
bool WriteSends(NetPort* port, NetSocket* s, bool reportHead, bool* wrote)
{
	while (NetOverlapped* ov = s->m_sendHead) {
		ssize_t n;
		if (!ov->m_next) {
			n = send(s->m_fd, ov->m_data, ov->m_left, MSG_NOSIGNAL);
		} else {
			iovec blocks[kMaxGather];
			size_t count = 0;
			for (const NetOverlapped* p = ov; p && count < kMaxGather; p = p->m_next)
				blocks[count++] = {const_cast<uint8_t*>(p->m_data), p->m_left};
			msghdr message{};
			message.msg_iov = blocks;
			message.msg_iovlen = count;
			n = sendmsg(s->m_fd, &message, MSG_NOSIGNAL);
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			WatchWrites(s, true);
			return true;
		}
		if (n < 0) {
			const int error = SendError(errno);
			if (!reportHead) {
				s->m_sendHead = ov->m_next;
				if (!s->m_sendHead)
					s->m_sendTail = nullptr;
				errno = error;
				return false;
			}
			for (NetOverlapped* p = s->m_sendHead; p;) {
				NetOverlapped* next = p->m_next;
				Complete(port, s, p, 0, error);
				p = next;
			}
			s->m_sendHead = s->m_sendTail = nullptr;
			WatchWrites(s, false);
			return true;
		}
		*wrote = *wrote || n > 0;
		s->m_written += uint64_t(n);
		CompleteWritten(port, s, size_t(n));
	}
	WatchWrites(s, false);
	return true;
}

// WriteSends, then the peer on this port is served what was written.
bool TrySend(NetPort* port, NetSocket* s, bool reportHead)
{
	bool wrote = false;
	const bool result = WriteSends(port, s, reportHead, &wrote);
	if (wrote && s->m_peer) {
		const int error = errno; // a failed head's, for PostSend
		ServePeer(port, s->m_peer);
		errno = error;
	}
	return result;
}

// Writes the sends posted while the owner was taking completions.
void FlushSends(NetPort* port)
{
	for (NetSocket* s : port->m_sends) {
		s->m_sendWaiting = false;
		TrySend(port, s, true);
	}
	port->m_sends.clear();
}

} // namespace

NetPort* CreateNetPort(NetPortKind kind)
{
	auto* port = new NetPort{};
	if (kind != NetPortKind::Readiness && netio::CreateRing(port))
		return port;
	if (kind == NetPortKind::Ring) {
		delete port;
		return nullptr;
	}
	port->m_kind = NetPortKind::Readiness;
	port->m_epoll = epoll_create1(EPOLL_CLOEXEC);
	if (port->m_epoll < 0) {
		delete port;
		return nullptr;
	}
	return port;
}

NetPortKind GetNetPortKind(const NetPort* port) { return port->m_kind; }

void DestroyNetPort(NetPort* port)
{
	if (!port)
		return;
	if (port->m_ring)
		netio::DestroyRing(port);
	else
		close(port->m_epoll);
	delete port;
}

bool TakeCompletion(NetPort* port, int timeoutMs, NetCompletion* out)
{
	if (port->m_ring)
		return netio::RingTake(port, timeoutMs, out);
	if (!port->m_sends.empty())
		FlushSends(port);
	port->m_taking = false;
	if (port->m_queue.empty() && port->m_drained && timeoutMs <= 0) {
		port->m_drained = false; // the next call asks the system again
		return false;
	}
	const int64_t end = timeoutMs > 0 ? NowMs() + timeoutMs : 0;
	while (port->m_queue.empty()) {
		const int64_t left = timeoutMs > 0 ? end - NowMs() : 0;
		epoll_event events[kMaxEvents];
		const int n = epoll_wait(port->m_epoll, events, kMaxEvents, left > 0 ? int(left) : 0);
		if (n < 0 && errno != EINTR)
			return false;
		port->m_drained = n >= 0 && n < kMaxEvents;
		// Every ready socket is served before anyone can close one.
		for (int i = 0; i < n; ++i) {
			auto* s = static_cast<NetSocket*>(events[i].data.ptr);
			const uint32_t e = events[i].events;
			if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
				s->m_readable = true;
				if (s->m_receive)
					s->m_accepting ? TryAccept(port, s) : TryReceive(port, s);
			}
			if (e & (EPOLLOUT | EPOLLHUP | EPOLLERR) && s->m_sendHead)
				TrySend(port, s, true);
		}
		if (port->m_queue.empty() && left <= 0) {
			port->m_drained = false;
			return false;
		}
	}
	*out = port->m_queue.front();
	port->m_queue.pop_front();
	port->m_taking = true;
	return true;
}

int AssociateSocket(NetPort* port, NetSocket* socket, void* key)
{
	socket->m_key = key;
	socket->m_port = port;
	if (port->m_ring)
		return 0; // nothing to register: each request names the socket
	epoll_event event{};
	event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
	event.data.ptr = socket;
	return epoll_ctl(port->m_epoll, EPOLL_CTL_ADD, socket->m_fd, &event) == 0 ? 0 : errno;
}

int PostReceive(NetPort* port, NetSocket* socket, NetOverlapped* overlapped, void* buffer, size_t n)
{
	socket->m_receive = overlapped;
	socket->m_buffer = static_cast<uint8_t*>(buffer);
	socket->m_capacity = n;
	socket->m_accepting = false;
	if (port->m_ring)
		return netio::RingPostReceive(port, socket);
	if (!socket->m_peerLooked)
		FindPeer(port, socket);
	if (!socket->m_readable)
		return 0;
	const size_t queued = port->m_queue.size();
	TryReceive(port, socket);
	// A connection already gone fails the post itself, as the caller expects.
	if (port->m_queue.size() != queued && port->m_queue.back().m_error) {
		const int error = port->m_queue.back().m_error;
		port->m_queue.pop_back();
		return error;
	}
	return 0;
}

int PostSend(NetPort* port, NetSocket* socket, NetOverlapped* overlapped, const void* data, size_t n)
{
	overlapped->m_data = static_cast<const uint8_t*>(data);
	overlapped->m_left = overlapped->m_total = n;
	overlapped->m_next = nullptr;
	if (!port->m_ring && !socket->m_peerLooked)
		FindPeer(port, socket);
	// The peer may be a socket of this port; one paired with this socket is
	// served by the send itself.
	if (!socket->m_peer)
		port->m_drained = false;
	if (socket->m_sendTail) {
		socket->m_sendTail->m_next = overlapped;
		socket->m_sendTail = overlapped;
		return 0;
	}
	socket->m_sendHead = socket->m_sendTail = overlapped;
	if (port->m_ring)
		return netio::RingPostSend(port, socket);
	if (port->m_taking) {
		if (!socket->m_sendWaiting) {
			socket->m_sendWaiting = true;
			port->m_sends.push_back(socket);
		}
		return 0;
	}
	return TrySend(port, socket, false) ? 0 : errno;
}

int PostAccept(NetPort* port, NetSocket* listener, NetOverlapped* overlapped)
{
	listener->m_receive = overlapped;
	listener->m_accepting = true;
	if (port->m_ring)
		return netio::RingPostAccept(port, listener);
	TryAccept(port, listener);
	return 0;
}

void CloseNetSocket(NetPort* port, NetSocket* socket)
{
	if (!socket)
		return;
	if (port && port->m_ring) {
		netio::RingClose(port, socket);
	} else if (port) {
		// Sends posted before the close go out first.
		if (socket->m_sendWaiting)
			FlushSends(port);
		port->m_drained = false;
		if (socket->m_receive)
			Complete(port, socket, socket->m_receive, 0, kNetAborted);
		for (NetOverlapped* p = socket->m_sendHead; p;) {
			NetOverlapped* next = p->m_next;
			Complete(port, socket, p, 0, kNetAborted);
			p = next;
		}
		epoll_ctl(port->m_epoll, EPOLL_CTL_DEL, socket->m_fd, nullptr);
	}
	if (port) {
		if (NetSocket* peer = socket->m_peer) {
			peer->m_peer = nullptr;
			Watch(peer, true, peer->m_writeWatched); // no longer served by this socket's sends
		}
		else if (const auto listed = port->m_loopback.find(socket->m_endpoints);
				 listed != port->m_loopback.end() && listed->second == socket)
			port->m_loopback.erase(listed);
	}
	const linger off{1, 0};
	setsockopt(socket->m_fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
	close(socket->m_fd);
	delete socket;
}

int ListenSocket(uint32_t address, uint16_t port, NetSocket** out, int* listenError)
{
	*out = nullptr;
	*listenError = 0;
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return errno;
	// Restarting a server must not wait for its old connections' TIME_WAIT;
	// a second listener on the port is still refused.
	const int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	SetNoDelay(fd);
	sockaddr_in sin{};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(address);
	sin.sin_port = htons(port);
	if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
		const int error = errno;
		close(fd);
		return error;
	}
	*out = new NetSocket{fd};
	if (listen(fd, SOMAXCONN) != 0)
		*listenError = errno;
	return 0;
}

int ResolveHost(const char* host, const char* service, bool ipv4Only, std::vector<NetAddress>* out)
{
	addrinfo hints{};
	hints.ai_family = ipv4Only ? AF_INET : AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_protocol = IPPROTO_TCP;
	addrinfo* list = nullptr;
	if (const int error = getaddrinfo(host, service, &hints, &list))
		return error;
	for (const addrinfo* a = list; a; a = a->ai_next)
		if (a->ai_addrlen <= sizeof(NetAddress::m_bytes)) {
			NetAddress address{};
			address.m_family = a->ai_family;
			address.m_length = uint32_t(a->ai_addrlen);
			memcpy(address.m_bytes, a->ai_addr, a->ai_addrlen);
			out->push_back(address);
		}
	freeaddrinfo(list);
	return 0;
}

bool AddressText(const NetAddress& address, std::string* host)
{
	char text[INET6_ADDRSTRLEN];
	if (getnameinfo(reinterpret_cast<const sockaddr*>(address.m_bytes), address.m_length, text, sizeof text, nullptr,
					0, NI_NUMERICHOST) != 0)
		return false;
	*host = text;
	return true;
}

NetSocket* ConnectSocket(const NetAddress& address, int timeoutMs, int* error)
{
	const int fd = socket(address.m_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		*error = errno;
		return nullptr;
	}
	int result = connect(fd, reinterpret_cast<const sockaddr*>(address.m_bytes), address.m_length) == 0 ? 0 : errno;
	if (result == EINPROGRESS) {
		const int64_t end = NowMs() + timeoutMs;
		pollfd p{fd, POLLOUT, 0};
		int ready;
		do {
			const int64_t left = end - NowMs();
			ready = poll(&p, 1, left > 0 ? int(left) : 0);
		} while (ready < 0 && errno == EINTR);
		socklen_t size = sizeof result;
		if (ready <= 0)
			result = ready == 0 ? kNetTimedOut : errno;
		else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0)
			result = errno;
	}
	*error = result;
	if (result != 0) {
		close(fd);
		return nullptr;
	}
	SetNoDelay(fd);
	return new NetSocket{fd};
}

int ShutdownSocket(NetSocket* socket)
{
	if (socket->m_port && socket->m_port->m_ring)
		netio::RingFlush(socket->m_port);
	else if (socket->m_sendWaiting)
		FlushSends(socket->m_port); // a shutdown never overtakes a send posted before it
	const int result = shutdown(socket->m_fd, SHUT_RDWR) == 0 ? 0 : errno;
	if (socket->m_port && socket->m_port->m_ring)
		netio::RingShutDown(socket->m_port, socket);
	return result;
}

int GetSocketBuffer(NetSocket* socket, bool send)
{
	int bytes = 0;
	socklen_t size = sizeof bytes;
	return getsockopt(socket->m_fd, SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &bytes, &size) == 0 ? bytes : -1;
}

int SetSocketBuffer(NetSocket* socket, bool send, int bytes)
{
	return setsockopt(socket->m_fd, SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

bool PeerAddress(NetSocket* socket, std::string* host, int* port)
{
	NetAddress address{};
	socklen_t size = sizeof address.m_bytes;
	if (getpeername(socket->m_fd, reinterpret_cast<sockaddr*>(address.m_bytes), &size) != 0)
		return false;
	address.m_length = size;
	char service[16];
	char text[INET6_ADDRSTRLEN];
	if (getnameinfo(reinterpret_cast<const sockaddr*>(address.m_bytes), size, text, sizeof text, service,
					sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
		return false;
	*host = text;
	*port = atoi(service);
	return true;
}

bool HostName(std::string* out)
{
	char name[257];
	if (gethostname(name, sizeof name - 1) != 0)
		return false;
	name[sizeof name - 1] = 0;
	*out = name;
	return true;
}

bool ParseIPv4(const char* text, uint32_t* address)
{
	in_addr a;
	if (inet_pton(AF_INET, text, &a) != 1)
		return false;
	*address = ntohl(a.s_addr);
	return true;
}

} // namespace platform

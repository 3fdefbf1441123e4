// The completion layer on both kinds of port, over 127.0.0.1: sends that
// outgrow the socket buffers complete whole and in order, closing a socket
// completes what it had in flight once each, and a port asked for without
// a kind falls back to readiness waits where the system refuses the ring.
#include "platform/netio.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::NetCompletion;
using platform::NetOverlapped;
using platform::NetPort;
using platform::NetPortKind;
using platform::NetSocket;

struct LoopPair {
	NetSocket* listener = nullptr;
	NetSocket* client = nullptr;
	NetSocket* server = nullptr;
};

// A listener on a free loopback port and one connection to it, accepted
// through the port; both ends associated (keys: the LoopPair's fields).
// receiveBuffer (when not 0) is the accepted end's receive buffer, set on
// the listener before the connection is made: the window a connection
// offers is sized by its buffer at the handshake, and shrinking the buffer
// afterwards leaves the peer free to send more than it now holds, which
// the system drops and the peer sends again only after its retransmission
// timer (200 ms at least).
bool ConnectLoopPair(NetPort* port, LoopPair* p, int receiveBuffer = 0)
{
	int listenError = 0;
	for (uint16_t number = 42100; number < 42400 && !p->listener; ++number) {
		if (platform::ListenSocket(INADDR_LOOPBACK, number, &p->listener, &listenError) != 0)
			continue;
		// The range lies among the ephemeral ports: a connection of another
		// test process can hold the number, which the bind allows (the
		// listener reuses addresses) and the listen then refuses.
		if (listenError) {
			platform::CloseNetSocket(nullptr, p->listener);
			p->listener = nullptr;
			continue;
		}
		std::vector<platform::NetAddress> addresses;
		if (receiveBuffer && platform::SetSocketBuffer(p->listener, false, receiveBuffer) != 0)
			return false;
		if (platform::ResolveHost("127.0.0.1", std::to_string(number).c_str(), true, &addresses) != 0)
			return false;
		NetOverlapped accept;
		if (platform::AssociateSocket(port, p->listener, &p->listener) != 0 ||
			platform::PostAccept(port, p->listener, &accept) != 0)
			return false;
		int error = 0;
		p->client = platform::ConnectSocket(addresses[0], 2000, &error);
		NetCompletion c;
		if (!p->client || !platform::TakeCompletion(port, 2000, &c) || c.m_overlapped != &accept || !c.m_accepted)
			return false;
		p->server = c.m_accepted;
		return platform::AssociateSocket(port, p->client, &p->client) == 0 &&
			   platform::AssociateSocket(port, p->server, &p->server) == 0;
	}
	return false;
}

void CloseLoopPair(NetPort* port, LoopPair* p)
{
	platform::CloseNetSocket(port, p->client);
	platform::CloseNetSocket(port, p->server);
	platform::CloseNetSocket(port, p->listener);
	NetCompletion c;
	while (platform::TakeCompletion(port, 0, &c))
		platform::CloseNetSocket(nullptr, c.m_accepted);
}

class NetIo : public ::testing::TestWithParam<NetPortKind> {
protected:
	void SetUp() override
	{
		m_port = platform::CreateNetPort(GetParam());
		if (!m_port && GetParam() == NetPortKind::Ring)
			GTEST_SKIP() << "this system refuses a completion ring";
		ASSERT_TRUE(m_port);
		ASSERT_EQ(platform::GetNetPortKind(m_port), GetParam());
		ASSERT_TRUE(ConnectLoopPair(m_port, &m_pair));
	}
	void TearDown() override
	{
		if (m_port)
			CloseLoopPair(m_port, &m_pair);
		platform::DestroyNetPort(m_port);
	}

	// Exchanges one byte and takes completions until the client has it, so
	// that what a test posts next is posted between completions, as a
	// pump's handlers post their replies. The server's send of the byte
	// (m_trigger) may complete later.
	void TakeACompletion()
	{
		NetOverlapped receive;
		uint8_t one = 0;
		ASSERT_EQ(platform::PostReceive(m_port, m_pair.client, &receive, &one, 1), 0);
		ASSERT_EQ(platform::PostSend(m_port, m_pair.server, &m_trigger, "t", 1), 0);
		NetCompletion c;
		while (platform::TakeCompletion(m_port, 5000, &c) && c.m_overlapped != &receive) {
		}
		ASSERT_EQ(c.m_overlapped, &receive);
	}

	NetPort* m_port = nullptr;
	LoopPair m_pair;
	NetOverlapped m_trigger;
};

// Sends far larger than the socket buffers are written in parts; each
// completes once, whole and in order, and the peer reads every byte in
// order. Half of them are posted between completions, as a pump's methods
// post them.
TEST_P(NetIo, SendsCompleteWholeAndInOrder)
{
	const size_t sizes[] = {1 << 20, 7, 512 << 10, 1};
	size_t total = 0;
	std::vector<std::vector<uint8_t>> data;
	for (size_t n : sizes) {
		data.emplace_back(n);
		for (size_t i = 0; i < n; ++i)
			data.back()[i] = uint8_t((total + i) % 251);
		total += n;
	}
	NetOverlapped sends[4], receive;
	for (int i = 0; i < 2; ++i)
		ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &sends[i], data[i].data(), sizes[i]), 0);
	std::vector<uint8_t> buffer(64 << 10);
	ASSERT_EQ(platform::PostReceive(m_port, m_pair.server, &receive, buffer.data(), buffer.size()), 0);
	size_t received = 0, nextSend = 0, posted = 2;
	while (received < total || nextSend < 4) {
		NetCompletion c;
		ASSERT_TRUE(platform::TakeCompletion(m_port, 5000, &c)) << received << " of " << total;
		ASSERT_EQ(c.m_error, 0);
		if (c.m_overlapped == &receive) {
			ASSERT_EQ(c.m_key, &m_pair.server);
			ASSERT_GT(c.m_bytes, 0u);
			size_t same = 0;
			while (same < c.m_bytes && buffer[same] == uint8_t((received + same) % 251))
				++same;
			ASSERT_EQ(same, c.m_bytes) << "byte " << received + same;
			received += c.m_bytes;
			if (posted < 4) {
				ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &sends[posted], data[posted].data(), sizes[posted]), 0);
				++posted;
			}
			if (received < total) {
				ASSERT_EQ(platform::PostReceive(m_port, m_pair.server, &receive, buffer.data(), buffer.size()), 0);
			}
			continue;
		}
		ASSERT_LT(nextSend, 4u);
		EXPECT_EQ(c.m_overlapped, &sends[nextSend]);
		EXPECT_EQ(c.m_key, &m_pair.client);
		EXPECT_EQ(c.m_bytes, sizes[nextSend]);
		++nextSend;
	}
	NetCompletion c;
	EXPECT_FALSE(platform::TakeCompletion(m_port, 0, &c));
}

// A burst of sends posted between completions to a socket whose buffers
// are small (written together, in parts that end inside a send): each
// completes once, whole and in order, and the peer reads every byte in order.
TEST_P(NetIo, ABurstOfSendsCompletesEachInOrder)
{
	constexpr size_t kSends = 150;
	CloseLoopPair(m_port, &m_pair);
	m_pair = {};
	ASSERT_TRUE(ConnectLoopPair(m_port, &m_pair, 16 << 10));
	ASSERT_EQ(platform::SetSocketBuffer(m_pair.client, true, 16 << 10), 0);
	std::vector<std::vector<uint8_t>> data(kSends);
	size_t total = 0;
	for (size_t i = 0; i < kSends; ++i) {
		data[i].resize(1 + i * 37 % 3001);
		for (uint8_t& b : data[i])
			b = uint8_t(total++ % 253);
	}
	NetOverlapped sends[kSends], receive;
	ASSERT_NO_FATAL_FAILURE(TakeACompletion());
	for (size_t i = 0; i < kSends; ++i)
		ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &sends[i], data[i].data(), data[i].size()), 0);
	std::vector<uint8_t> buffer(4096);
	ASSERT_EQ(platform::PostReceive(m_port, m_pair.server, &receive, buffer.data(), buffer.size()), 0);
	size_t received = 0, nextSend = 0;
	NetCompletion c;
	while (received < total || nextSend < kSends) {
		ASSERT_TRUE(platform::TakeCompletion(m_port, 5000, &c)) << received << " of " << total;
		ASSERT_EQ(c.m_error, 0);
		if (c.m_overlapped == &m_trigger)
			continue;
		if (c.m_overlapped == &receive) {
			ASSERT_GT(c.m_bytes, 0u);
			for (size_t i = 0; i < c.m_bytes; ++i)
				ASSERT_EQ(buffer[i], uint8_t((received + i) % 253)) << "byte " << received + i;
			received += c.m_bytes;
			if (received < total) {
				ASSERT_EQ(platform::PostReceive(m_port, m_pair.server, &receive, buffer.data(), buffer.size()), 0);
			}
			continue;
		}
		ASSERT_LT(nextSend, kSends);
		ASSERT_EQ(c.m_overlapped, &sends[nextSend]);
		EXPECT_EQ(c.m_bytes, data[nextSend].size());
		++nextSend;
	}
	EXPECT_FALSE(platform::TakeCompletion(m_port, 0, &c));
}

// A socket that stops posting receives while its peer sends far more than
// its buffers hold: the peer is held back (its send does not complete), and
// receives posted later, smaller than what arrived at once, read every
// byte in order.
TEST_P(NetIo, AnUnreadSocketHoldsItsPeerBackAndKeepsTheBytesInOrder)
{
	ASSERT_EQ(platform::SetSocketBuffer(m_pair.client, true, 64 << 10), 0);
	ASSERT_EQ(platform::SetSocketBuffer(m_pair.server, false, 64 << 10), 0);
	std::vector<uint8_t> data(4 << 20), buffer(3000);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = uint8_t(i % 251);
	NetOverlapped send, receive;
	ASSERT_EQ(platform::PostReceive(m_port, m_pair.server, &receive, buffer.data(), buffer.size()), 0);
	ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &send, data.data(), data.size()), 0);
	size_t received = 0;
	bool sent = false, first = true;
	while (received < data.size() || !sent) {
		NetCompletion c;
		ASSERT_TRUE(platform::TakeCompletion(m_port, 5000, &c)) << received << " of " << data.size();
		ASSERT_EQ(c.m_error, 0);
		if (c.m_overlapped == &send) {
			EXPECT_EQ(c.m_bytes, data.size());
			sent = true;
			continue;
		}
		ASSERT_GT(c.m_bytes, 0u);
		for (size_t i = 0; i < c.m_bytes; ++i)
			ASSERT_EQ(buffer[i], uint8_t((received + i) % 251)) << "byte " << received + i;
		received += c.m_bytes;
		if (std::exchange(first, false)) {
			EXPECT_FALSE(platform::TakeCompletion(m_port, 100, &c)) << "the send went through unread";
		}
		if (received < data.size()) {
			ASSERT_EQ(platform::PostReceive(m_port, m_pair.server, &receive, buffer.data(), buffer.size()), 0);
		}
	}
}

// A socket closed with a receive, a send the peer never reads and a send
// queued behind it: each completes exactly once, as aborted (the send may
// have been written whole first), and the peer sees the connection end.
TEST_P(NetIo, ClosingCompletesWhatWasInFlightOnce)
{
	std::vector<uint8_t> big(1 << 20, 5), small(100, 6), buffer(4096), peerBuffer(64 << 10);
	NetOverlapped receive, first, second, peerReceive;
	// Small socket buffers, so that the large send cannot be written whole.
	ASSERT_EQ(platform::SetSocketBuffer(m_pair.client, true, 64 << 10), 0);
	ASSERT_EQ(platform::SetSocketBuffer(m_pair.server, false, 64 << 10), 0);
	ASSERT_EQ(platform::PostReceive(m_port, m_pair.client, &receive, buffer.data(), buffer.size()), 0);
	ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &first, big.data(), big.size()), 0);
	ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &second, small.data(), small.size()), 0);
	NetCompletion c;
	EXPECT_FALSE(platform::TakeCompletion(m_port, 50, &c)) << "the peer reads nothing";
	platform::CloseNetSocket(m_port, m_pair.client);
	m_pair.client = nullptr;
	// The peer reads what was written before the close, then the end (or
	// the reset, which a post may report at once).
	auto postPeer = [&] {
		return platform::PostReceive(m_port, m_pair.server, &peerReceive, peerBuffer.data(), peerBuffer.size()) != 0;
	};
	int seen[3] = {}; // receive, first, second
	for (bool peerEnded = postPeer(); !peerEnded;) {
		ASSERT_TRUE(platform::TakeCompletion(m_port, 5000, &c));
		if (c.m_overlapped == &peerReceive) {
			peerEnded = c.m_bytes == 0 || postPeer();
			continue;
		}
		EXPECT_EQ(c.m_key, &m_pair.client);
		const int index = c.m_overlapped == &receive ? 0 : c.m_overlapped == &first ? 1 : 2;
		++seen[index];
		EXPECT_EQ(c.m_error, platform::kNetAborted) << "operation " << index;
	}
	while (platform::TakeCompletion(m_port, 20, &c)) {
		const int index = c.m_overlapped == &receive ? 0 : c.m_overlapped == &first ? 1 : 2;
		++seen[index];
	}
	EXPECT_EQ(seen[0], 1);
	EXPECT_EQ(seen[1], 1);
	EXPECT_EQ(seen[2], 1);
}

// A send posted between completions, its socket closed at once: the send
// goes out before the close, completes once, whole, and the peer reads it.
TEST_P(NetIo, ASendPostedBetweenCompletionsGoesOutBeforeTheClose)
{
	NetOverlapped send, receive;
	ASSERT_NO_FATAL_FAILURE(TakeACompletion());
	ASSERT_EQ(platform::PostSend(m_port, m_pair.client, &send, "hello", 5), 0);
	platform::CloseNetSocket(m_port, m_pair.client);
	m_pair.client = nullptr;
	char buffer[16];
	std::string got;
	int sendCompletions = 0;
	NetCompletion c;
	auto postPeer = [&] { return platform::PostReceive(m_port, m_pair.server, &receive, buffer, sizeof buffer) != 0; };
	for (bool ended = postPeer(); !ended;) {
		ASSERT_TRUE(platform::TakeCompletion(m_port, 5000, &c));
		if (c.m_overlapped == &send) {
			++sendCompletions;
			EXPECT_EQ(c.m_error, 0);
			EXPECT_EQ(c.m_bytes, 5u);
		} else if (c.m_overlapped == &receive) {
			got.append(buffer, c.m_bytes);
			ended = c.m_bytes == 0 || postPeer();
		}
	}
	while (platform::TakeCompletion(m_port, 20, &c))
		sendCompletions += c.m_overlapped == &send;
	EXPECT_EQ(got, "hello");
	EXPECT_EQ(sendCompletions, 1);
}

// Both ends of a connection on one port: bytes written while the reader
// had no receive armed (its last one completed, not yet taken) are read by
// the receive it posts next within the same run of takes, as bytes written
// while a receive is armed are.
TEST_P(NetIo, BytesWrittenBetweenReceivesArriveInTheSameRunOfTakes)
{
	NetOverlapped receive, sends[8];
	char buffer[64];
	int sent = 0;
	auto post = [&] { return platform::PostReceive(m_port, m_pair.server, &receive, buffer, sizeof buffer); };
	auto send = [&](const char* text) { return platform::PostSend(m_port, m_pair.client, &sends[sent++], text, 1); };
	// One run of takes without a wait: the bytes the server's receives got.
	auto run = [&](bool repost) {
		std::string got;
		NetCompletion c;
		while (platform::TakeCompletion(m_port, 0, &c))
			if (c.m_overlapped == &receive) {
				got.append(buffer, c.m_bytes);
				if (repost && post() != 0)
					ADD_FAILURE() << "receive refused";
			}
		return got;
	};
	for (const char* text : {"w", "x"}) { // the ends are known to each other by now
		ASSERT_EQ(post(), 0);
		ASSERT_EQ(send(text), 0);
		std::string got;
		for (int i = 0; i < 100 && got.empty(); ++i)
			got += run(false);
		ASSERT_EQ(got, text);
	}
	ASSERT_EQ(post(), 0);
	EXPECT_EQ(run(false), ""); // the receive is armed
	ASSERT_EQ(send("a"), 0);
	ASSERT_EQ(send("b"), 0);
	EXPECT_EQ(run(true), "ab");
}

// The peer writes twice and shuts down: the second write is read after the
// end has arrived, by a read that leaves room, and the receive posted after
// it still gets the end with no further write.
TEST_P(NetIo, AnEndBehindBytesReachesTheReceivePostedAfterThem)
{
	NetOverlapped receive, sends[4];
	char buffer[64];
	int sent = 0;
	auto post = [&] { return platform::PostReceive(m_port, m_pair.server, &receive, buffer, sizeof buffer); };
	auto send = [&](const char* text) { return platform::PostSend(m_port, m_pair.client, &sends[sent++], text, 1); };
	std::string got;
	for (const char* text : {"w", "x"}) { // the ends are known to each other by now
		ASSERT_EQ(post(), 0);
		ASSERT_EQ(send(text), 0);
		const size_t want = got.size() + 1;
		NetCompletion c;
		for (int i = 0; i < 100 && got.size() < want; ++i)
			while (got.size() < want && platform::TakeCompletion(m_port, 0, &c))
				if (c.m_overlapped == &receive)
					got.append(buffer, c.m_bytes);
	}
	ASSERT_EQ(got, "wx");
	got.clear();
	ASSERT_EQ(post(), 0);
	ASSERT_EQ(send("y"), 0);
	ASSERT_EQ(send("z"), 0);
	ASSERT_EQ(platform::ShutdownSocket(m_pair.client), 0);
	bool ended = false;
	for (int i = 0; i < 100 && !ended; ++i) {
		NetCompletion c;
		while (!ended && platform::TakeCompletion(m_port, 0, &c)) {
			if (c.m_overlapped != &receive)
				continue;
			ASSERT_EQ(c.m_error, 0);
			got.append(buffer, c.m_bytes);
			ended = c.m_bytes == 0;
			if (!ended) {
				ASSERT_EQ(post(), 0);
			}
		}
	}
	EXPECT_EQ(got, "yz");
	EXPECT_TRUE(ended);
}

INSTANTIATE_TEST_SUITE_P(Ports, NetIo, ::testing::Values(NetPortKind::Ring, NetPortKind::Readiness),
						 [](const ::testing::TestParamInfo<NetPortKind>& info) {
							 return info.param == NetPortKind::Ring ? "Ring" : "Readiness";
						 });

// Refuses io_uring_setup with EPERM from here on, as container sandboxes do.
bool RefuseCompletionRings()
{
	sock_filter filter[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	sock_fprog program{sizeof filter / sizeof filter[0], filter};
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a process whose rings are refused: 0 when a port without a kind is a
// readiness port that carries a message, else the step that failed.
int RunWithoutRings()
{
	if (!RefuseCompletionRings())
		return 2;
	if (platform::CreateNetPort(NetPortKind::Ring))
		return 3;
	NetPort* port = platform::CreateNetPort();
	if (!port || platform::GetNetPortKind(port) != NetPortKind::Readiness)
		return 4;
	LoopPair pair;
	if (!ConnectLoopPair(port, &pair))
		return 5;
	NetOverlapped send, receive;
	uint8_t in[4] = {};
	if (platform::PostSend(port, pair.client, &send, "ping", 4) != 0 ||
		platform::PostReceive(port, pair.server, &receive, in, sizeof in) != 0)
		return 6;
	NetCompletion c;
	bool received = false;
	while (!received && platform::TakeCompletion(port, 2000, &c))
		received = c.m_overlapped == &receive && c.m_bytes == 4;
	CloseLoopPair(port, &pair);
	platform::DestroyNetPort(port);
	return received ? 0 : 7;
}

TEST(NetIoFallback, APortWithoutAKindUsesReadinessWhereRingsAreRefused)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(_exit(RunWithoutRings()), ::testing::ExitedWithCode(0), "");
}

} // namespace

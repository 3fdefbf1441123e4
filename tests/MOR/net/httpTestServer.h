// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests: one
// thread, one connection at a time, every wait bounded. The handler decides
// each answer; a held answer is never sent, the connection stays open until
// the client gives up or the server stops.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

namespace test {

class HttpTestServer {
public:
	struct Request {
		std::string m_method;
		std::string m_target; // path and query as sent
		std::string m_head;   // the request line and headers, CR LF separated
		std::string m_body;

		// The value of the first header of that name (case-insensitive), or "".
		std::string Header(const char* name) const
		{
			const std::string wanted = std::string("\r\n") + name + ":";
			for (size_t at = m_head.find("\r\n"); at != std::string::npos; at = m_head.find("\r\n", at + 2)) {
				if (strncasecmp(m_head.c_str() + at, wanted.c_str(), wanted.size()) != 0)
					continue;
				size_t start = at + wanted.size();
				while (start < m_head.size() && m_head[start] == ' ')
					++start;
				return m_head.substr(start, m_head.find("\r\n", start) - start);
			}
			return "";
		}
		bool HasHeader(const char* name) const
		{
			const std::string wanted = std::string("\r\n") + name + ":";
			return strcasestr(m_head.c_str(), wanted.c_str()) != nullptr;
		}
	};
	struct Response {
		int m_status = 200;
		std::string m_body;
		bool m_hold = false; // answer nothing until the server stops
	};
	using Handler = std::function<Response(const Request&)>;

	explicit HttpTestServer(Handler handler) : m_handler(std::move(handler))
	{
		m_wake = eventfd(0, EFD_CLOEXEC);
		m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof address;
		if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_listen, 8) == 0 &&
			getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0)
			m_port = ntohs(address.sin_port);
		m_thread = std::thread([this] { Serve(); });
	}
	~HttpTestServer()
	{
		{
			std::lock_guard lock(m_lock);
			m_stop = true;
		}
		m_changed.notify_all();
		const uint64_t one = 1;
		(void)!write(m_wake, &one, sizeof one);
		m_thread.join();
		close(m_listen);
		close(m_wake);
	}
	HttpTestServer(const HttpTestServer&) = delete;
	HttpTestServer& operator=(const HttpTestServer&) = delete;

	uint16_t Port() const { return m_port; }
	std::string Url(const std::string& path = "/") const
	{
		return "http://127.0.0.1:" + std::to_string(m_port) + path;
	}
	std::vector<Request> Requests()
	{
		std::lock_guard lock(m_lock);
		return m_requests;
	}
	// Waits until the server has read n requests (a client that gave up early
	// may be ahead of the server); false after kWaitMs.
	bool WaitForRequests(size_t n)
	{
		std::unique_lock lock(m_lock);
		return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_requests.size() >= n; });
	}

private:
	static constexpr int kWaitMs = 5000; // for a client that stalls

	bool Stopping()
	{
		std::lock_guard lock(m_lock);
		return m_stop;
	}

	void Serve()
	{
		while (!Stopping()) {
			pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake, POLLIN, 0}};
			if (poll(fds, 2, -1) <= 0 || !(fds[0].revents & POLLIN))
				continue;
			int connection = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
			if (connection < 0)
				continue;
			Answer(connection);
			close(connection);
		}
	}

	// Reads more of the request; false when the client is gone or stalls.
	bool ReadMore(int connection, std::string* data)
	{
		pollfd fd{connection, POLLIN, 0};
		if (poll(&fd, 1, kWaitMs) <= 0)
			return false;
		char buffer[16384];
		ssize_t n = recv(connection, buffer, sizeof buffer, 0);
		if (n <= 0)
			return false;
		data->append(buffer, size_t(n));
		return true;
	}

	void Answer(int connection)
	{
		std::string data;
		size_t headEnd;
		while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
			if (!ReadMore(connection, &data))
				return;
		Request request;
		request.m_head = data.substr(0, headEnd + 2);
		const size_t space = request.m_head.find(' ');
		request.m_method = request.m_head.substr(0, space);
		request.m_target = request.m_head.substr(space + 1, request.m_head.find(' ', space + 1) - space - 1);
		const size_t length = size_t(atoll(request.Header("Content-Length").c_str()));
		while (data.size() - (headEnd + 4) < length)
			if (!ReadMore(connection, &data))
				return;
		request.m_body = data.substr(headEnd + 4, length);
		const Response response = m_handler(request);
		{
			std::unique_lock lock(m_lock);
			m_requests.push_back(request);
			m_changed.notify_all();
			if (response.m_hold) {
				m_changed.wait(lock, [this] { return m_stop; });
				return;
			}
		}
		std::string out = "HTTP/1.1 " + std::to_string(response.m_status) + " Answer\r\nContent-Length: " +
						  std::to_string(response.m_body.size()) + "\r\nConnection: close\r\n\r\n" + response.m_body;
		for (size_t sent = 0; sent < out.size();) {
			ssize_t n = send(connection, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
			if (n <= 0)
				return;
			sent += size_t(n);
		}
	}

	Handler m_handler;
	int m_listen = -1;
	int m_wake = -1; // written once to end the serving loop
	uint16_t m_port = 0;
	std::mutex m_lock;
	std::condition_variable m_changed; // a request read, or the server stopping
	bool m_stop = false;
	std::vector<Request> m_requests;
	std::thread m_thread;
};

} // namespace test

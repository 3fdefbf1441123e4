// HTTP and HTTPS requests, one at a time per transfer object, run on the
// calling thread (libcurl). Failures come back as the error codes of the
// original platform's internet layer, which scripts and logs show:
// 12002 time-out, 12007 name not resolved, 12029 cannot connect, 12030 and
// 12031 connection dropped or reset, 12152 bad response, and a few others.
//
// There are no redirects, cookies or cache; a proxy comes from the
// environment (http_proxy, https_proxy, no_proxy), as libcurl reads it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kHttpTimeout = 12002;
inline constexpr uint32_t kHttpInternalError = 12004;
inline constexpr uint32_t kHttpInvalidUrl = 12005;
inline constexpr uint32_t kHttpUnrecognizedScheme = 12006;
inline constexpr uint32_t kHttpNameNotResolved = 12007;
inline constexpr uint32_t kHttpCancelled = 12017;
inline constexpr uint32_t kHttpCannotConnect = 12029;
inline constexpr uint32_t kHttpConnectionAborted = 12030;
inline constexpr uint32_t kHttpConnectionReset = 12031;
inline constexpr uint32_t kHttpClientCertificateRejected = 12044;
inline constexpr uint32_t kHttpInvalidCertificateAuthority = 12045;
inline constexpr uint32_t kHttpInvalidServerResponse = 12152;
inline constexpr uint32_t kHttpSecurityChannelError = 12157;
// No client certificate matches the subject asked for.
inline constexpr uint32_t kCertificateNotFound = 0x80092004;

// A URL split as requests need it.
struct HttpUrl {
	bool m_secure = false; // https
	std::string m_host;
	uint16_t m_port = 0;
	std::string m_object; // path and query
};

// Splits an http or https URL; 0, or kHttpInvalidUrl or kHttpUnrecognizedScheme.
uint32_t SplitHttpUrl(const char* url, HttpUrl* out);

// The folder of the user's client certificates: PEM files, each holding a
// certificate and its private key (or the key in a file of the same name
// ending in ".key"). $XDG_DATA_HOME/certificates, else
// ~/.local/share/certificates.
std::string ClientCertificateFolder();
// The first certificate file of the folder, in name order, whose subject
// contains the text (case-insensitive); false when none does.
bool FindClientCertificate(const std::string& folder, const char* subject, std::string* certificate,
						   std::string* key);

// The description of an error code this layer reports that is not one of
// the internet layer's own (those have MOR::WinInetErrorText), or null.
const char* HttpSystemErrorText(uint32_t code);

struct HttpTransferSpec {
	const char* m_method = "GET";
	const HttpUrl* m_url = nullptr;
	const char* m_agent = "";
	// "Name: value" lines, sent as given; Content-Length comes from the body.
	const std::vector<std::string>* m_headers = nullptr;
	// The body is sent when m_sendBody is set (also when it is empty).
	const void* m_body = nullptr;
	size_t m_bodySize = 0;
	bool m_sendBody = false;
	// Subject text of the client certificate to present; null or empty: none.
	const char* m_clientCertificate = nullptr;
	// Milliseconds; 0 = no limit. Send and receive limits end a transfer
	// that makes no progress for that long.
	int32_t m_connectTimeout = 0;
	int32_t m_sendTimeout = 0;
	int32_t m_receiveTimeout = 0;
	// Takes each piece of the response body as it arrives (at most 16 KiB);
	// returning false ends the transfer early, without an error.
	bool (*m_onData)(void* context, const void* data, size_t size) = nullptr;
	void* m_context = nullptr;
};

// One transfer. Perform runs on one thread; Cancel may come from any other.
class HttpTransfer {
public:
	HttpTransfer();
	~HttpTransfer();
	HttpTransfer(const HttpTransfer&) = delete;
	HttpTransfer& operator=(const HttpTransfer&) = delete;

	// Sends the request and reads the response; 0 or an error code. The
	// status receives the HTTP status once the response has begun. A cancel
	// after the status arrived ends the transfer without an error; before
	// it, with kHttpCancelled.
	uint32_t Perform(const HttpTransferSpec& spec, int32_t* status);
	// Stops Perform at once, or before it starts.
	void Cancel();

private:
	void* m_multi;
	std::atomic<bool> m_cancelled{false};
};

} // namespace platform

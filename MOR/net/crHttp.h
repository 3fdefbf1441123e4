// The engine's HTTP client: one HTTP or HTTPS request per request object, sent
// on a thread of its own. The creator builds the request (the body is made at
// construction), starts it, waits on its done event with a time limit, may
// cancel it, and reads the status, the failure and the response body once it
// is done.
//
//     MOR::RCPtr<MOR::HttpRequest> request = new MOR::HttpRequest("GET", url, {}, {}, {}, nullptr, 0,
//                                                                 nullptr, 0x100000, 0, &timeouts);
//     request->Start();
//     if (request->Wait(2000) && !request->Failed() && request->Status() == 200)
//         Use(request->ResponseBody());
//     request->Cancel(true); // nothing to do when it has finished
//
// The request thread holds its own reference, so dropping the creator's
// reference never frees a request under a transfer still running.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/streams/crBlock.h"
#include "MOR/tasks/crThread.h"
#include "platform/http.h"

namespace MOR {

inline constexpr char kHttpBoundary[] = "-=-=-=-834hvn4j438-=-=-=-=-";
inline constexpr char kHttpAgent[] = "MOR";
inline constexpr char kHttpSizeLimitExceeded[] = "Size limit exceeded.";
// The longest host name, and path with query, a URL may have.
inline constexpr size_t kHttpMaxUrlPart = 1023;

struct HttpField {
	std::string m_name;
	std::string m_value;
};

// A file sent as a part of a multipart form; its bytes come from the block.
struct HttpFilePart {
	std::string m_fieldName;
	std::string m_fileName;
	std::string m_contentType;
	std::string m_sourcePath; // for the creator only
	RCPtr<IBlock> m_block;
};

// Milliseconds; 0 means the default (which 0 leaves without a limit).
struct HttpTimeouts {
	int32_t m_default = 0;
	int32_t m_connect = 0;
	int32_t m_receive = 0;
	int32_t m_send = 0;
};

class HttpRequest : public RefCounted {
public:
	// A null method, URL or subject counts as empty; an empty method sends
	// "POST". body (null: none) holds bodySize bytes; a "Content-Length"
	// header picks how many of them are sent, else the text up to its first
	// zero byte is. A POST-like method with file parts sends a multipart form,
	// any other request its fields URL-form-encoded (unescaped) before the
	// body. timeouts may be null (all 0). The minimum control time-out only
	// raises limits the transfer layer sets by itself, and it sets none.
	HttpRequest(const char* method, const char* url, const std::vector<HttpField>& fields,
				const std::vector<HttpFilePart>& files, const std::vector<HttpField>& headers, const char* body,
				size_t bodySize, const char* certificateSubject, int32_t sizeLimit, int32_t minControlTimeout,
				const HttpTimeouts* timeouts);
	~HttpRequest() override;

	// Runs Perform on a new thread. A thread that cannot be started fails the
	// request (12047) and signals it done.
	void Start();
	// Sends the request and reads the response on the calling thread, then
	// stores the results and signals done.
	void Perform();
	// Waits for done up to ms (0: the default time-out); true when done.
	bool Wait(int32_t ms);
	bool IsDone();
	// Asks a request that is not done to stop at its next chunk. With wait,
	// the call that asked waits up to 10 s for done, then signals done itself
	// and lets the thread end on its own.
	void Cancel(bool wait);
	// Whether a cancel was asked while the request was not done.
	bool CancelRequested();
	// The message of a failed request, at most 255 characters.
	std::string GetErrorMessage();

	// Results, valid once done.
	int32_t Status();
	bool Failed();
	uint32_t ErrorCode();
	const char* ErrorText();
	const std::string& ResponseBody() const { return m_response; }

	// What is sent, as built at construction.
	const std::string& Method() const { return m_method; }
	const std::string& RequestBody() const { return m_body; }
	const std::vector<HttpField>& Headers() const { return m_headers; }
	const std::string& Boundary() const { return m_boundary; }

private:
	static uint32_t ThreadMain(void* self);
	static bool OnData(void* self, const void* data, size_t size);
	void Finish(int32_t status, bool failed, uint32_t code, const char* text);

	std::string m_method;
	std::string m_url;
	std::string m_certificateSubject;
	HttpTimeouts m_timeouts;
	int32_t m_minControlTimeout;
	int32_t m_sizeLimit;
	std::vector<HttpField> m_headers;
	std::string m_boundary;
	std::string m_body;

	std::mutex m_lock; // the results, the cancel flag and the response
	std::condition_variable m_doneChanged;
	bool m_done = false;
	bool m_cancelRequested = false;
	int32_t m_status = 0;
	bool m_failed = false;
	uint32_t m_errorCode = 0;
	const char* m_errorText = nullptr;
	std::string m_response;

	ThreadHandle m_thread = nullptr;
	platform::HttpTransfer m_transfer;
};

// The description of an error code of the internet layer (12001-12175, with
// gaps), or null; length, when given, receives its length plus one.
const char* WinInetErrorText(uint32_t code, uint32_t* length = nullptr);

} // namespace MOR

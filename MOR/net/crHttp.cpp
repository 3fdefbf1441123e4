/*
 * Turns a set of fields, files and headers into one finished request body, sends it, and publishes
 * the outcome to whichever threads wait for it. The constructor assembles the body, so nothing the
 * caller passed in is needed later. Start hands the object to a thread that runs Perform, which
 * fills a transfer spec and blocks while the transfer feeds OnData chunk by chunk. Finish then
 * stores status, failure and error in one step under m_lock and wakes the waiters. Cancel works
 * from another thread through a flag that OnData reads and through the transfer itself. The table
 * at the end supplies message texts for numeric codes.
 */
#include "MOR/net/crHttp.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace MOR {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr int32_t kCancelWaitMs = 10000;
constexpr uint32_t kThreadFailed = 12047; // the internet layer's "could not start a thread"

// The value of a "Content-Length" header as the body builder reads it: 0
// when it is not a number.
int64_t ContentLength(const std::string& value)
{
	// strtoll skips leading blanks and stops at the first non-digit, so "12abc" reads as 12. A
	// value too large saturates, and the constructor then cuts it to the size of the body.
	const char* text = value.c_str();
	char* end = nullptr;
	long long n = strtoll(text, &end, 10);
	return end == text ? 0 : n;
}

} // namespace

HttpRequest::HttpRequest(const char* method, const char* url, const std::vector<HttpField>& fields,
						 const std::vector<HttpFilePart>& files, const std::vector<HttpField>& headers,
						 const char* body, size_t bodySize, const char* certificateSubject, int32_t sizeLimit,
						 int32_t minControlTimeout, const HttpTimeouts* timeouts)
	: m_method(method ? method : ""), m_url(url ? url : ""),
	  m_certificateSubject(certificateSubject ? certificateSubject : ""),
	  m_timeouts(timeouts ? *timeouts : HttpTimeouts{}), m_minControlTimeout(minControlTimeout),
	  m_sizeLimit(sizeLimit), m_headers(headers)
{
	// The first letter decides: POST, PUT and PATCH qualify, GET does not. m_boundary is set only
	// in this branch, and Perform takes a non-empty boundary as the sign of a multipart body.
	if (!m_method.empty() && m_method[0] == 'P' && !files.empty()) {
		m_boundary = kHttpBoundary;
		// An estimate that spares reallocations while the parts are appended. The fixed text takes
		// 76 bytes for a field, 140 for a file and 33 for the closing line, which fit the 96, 192
		// and 64 allowed here. If the fixed text or the boundary grows, the string still grows by
		// itself.
		size_t reserve = 64;
		for (const HttpField& field : fields)
			reserve += 96 + field.m_name.size() + field.m_value.size();
		for (const HttpFilePart& file : files)
			reserve += 192 + file.m_fieldName.size() + file.m_fileName.size() + file.m_contentType.size() +
					   (file.m_block ? file.m_block->GetSize() : 0);
		m_body.reserve(reserve);
		for (const HttpField& field : fields)
			m_body.append("--").append(m_boundary).append(kCrLf)
				.append("Content-Disposition: form-data; name=\"").append(field.m_name).append("\"")
				.append(kCrLf).append(kCrLf).append(field.m_value).append(kCrLf);
		for (const HttpFilePart& file : files) {
			// A part without a block is dropped before any of its header text is written.
			if (!file.m_block)
				continue;
			// The point to roll back to: the part's headers go in before its bytes are read, so a
			// failed read has to remove both.
			const size_t mark = m_body.size();
			m_body.append("--").append(m_boundary).append(kCrLf)
				.append("Content-Disposition: form-data; name=\"").append(file.m_fieldName)
				.append("\"; filename=\"").append(file.m_fileName).append("\"").append(kCrLf)
				.append("Content-Type: ").append(file.m_contentType).append(kCrLf)
				.append("Content-Transfer-Encoding: binary").append(kCrLf).append(kCrLf);
			const uint64_t size = file.m_block->GetSize();
			// The body is first enlarged by the file's size, then the block writes straight into
			// that space. The address is taken after the resize because resizing may move the
			// buffer.
			const size_t at = m_body.size();
			m_body.resize(at + size);
			// A nonzero result from Read means failure.
			if (file.m_block->Read(0, m_body.data() + at, size)) {
				m_body.resize(mark); // a file that cannot be read is left out
				continue;
			}
			m_body.append(kCrLf);
		}
		// The two dashes after the boundary mark the end of the form. They are written even when
		// every file was left out.
		m_body.append("--").append(m_boundary).append("--").append(kCrLf);
	} else {
		// Two fields a=1 and b=2 become "a=1&b=2". Nothing is escaped here, so a value holding '&'
		// or '=' must arrive already escaped.
		for (size_t i = 0; i < fields.size(); ++i) {
			if (i)
				m_body += '&';
			m_body.append(fields[i].m_name).append("=").append(fields[i].m_value);
		}
	}

	if (!body)
		return;
	// The name has to match in exact case, and when several headers match, the last one counts.
	const HttpField* length = nullptr;
	for (const HttpField& header : m_headers)
		if (header.m_name == "Content-Length")
			length = &header;
	// -1 stands for no header, which keeps it apart from a header of 0 that sends none of the
	// body. With the header "5", an eight-byte body "abcdefgh" sends "abcde". Without a header,
	// strnlen stops at the first zero byte or at bodySize, so the body needs no terminator.
	int64_t n = length ? ContentLength(length->m_value) : -1;
	if (n >= 0) {
		// The header says how many bytes; never more than the body holds.
		m_body.append(body, std::min<uint64_t>(uint64_t(n), bodySize));
	} else if (size_t text = strnlen(body, bodySize)) {
		m_headers.push_back({"Content-Length", std::to_string(text)});
		m_body.append(body, text);
	}
}

HttpRequest::~HttpRequest()
{
	// The thread held a reference until it ended, so it is over by now.
	platform::CloseThread(m_thread);
}

void HttpRequest::Start()
{
	// Taken before the thread exists, because the new thread may run to its end and release this
	// reference before CreateThread returns.
	AddRef(); // the thread's own
	if (!CreateThread(&m_thread, 4096, ThreadMain, this, nullptr)) {
		// Without this a waiter would sit out its whole time limit. The reference meant for the
		// thread is then given back, as no thread will do it.
		Finish(0, true, kThreadFailed, nullptr);
		Release();
	}
}

uint32_t HttpRequest::ThreadMain(void* self)
{
	auto* request = static_cast<HttpRequest*>(self);
	request->Perform();
	// This may be the last reference and destroy the request, so nothing may touch it afterwards.
	request->Release();
	return 0;
}

bool HttpRequest::OnData(void* self, const void* data, size_t size)
{
	auto* request = static_cast<HttpRequest*>(self);
	// Other threads set the cancel flag and read the error while chunks arrive, so the chunk is
	// handled under the lock.
	std::lock_guard lock(request->m_lock);
	request->m_response.append(static_cast<const char*>(data), size);
	// The chunk is stored before the check, so the response can end up longer than the limit. With
	// a limit of 1000 and two chunks of 600, all 1200 bytes are kept and the request fails.
	// Reaching exactly 1000 fails too, and a limit of 0 or less fails at the first chunk.
	if (request->m_response.size() >= uint64_t(std::max<int32_t>(request->m_sizeLimit, 0))) {
		request->m_errorText = kHttpSizeLimitExceeded;
		return false;
	}
	// False tells the transfer to stop, which is how a cancel takes effect between chunks.
	return !request->m_cancelRequested;
}

void HttpRequest::Perform()
{
	// Every way out of this method passes through Finish, since that alone stores the results and
	// wakes the waiters.
	platform::HttpUrl url;
	uint32_t code = platform::SplitHttpUrl(m_url.c_str(), &url);
	if (!code && (url.m_host.size() > kHttpMaxUrlPart || url.m_object.size() > kHttpMaxUrlPart))
		code = platform::kHttpInvalidUrl;
	if (code) {
		Finish(0, true, code, nullptr);
		return;
	}

	// The default applies to the sent method only; m_method stays empty, and Method() reports it
	// so.
	const std::string method = m_method.empty() ? "POST" : m_method;
	std::vector<std::string> lines;
	// Room for the two lines that may be added below.
	lines.reserve(m_headers.size() + 2);
	bool contentType = false;
	for (const HttpField& header : m_headers) {
		lines.push_back(header.m_name + ": " + header.m_value);
		contentType |= header.m_name == "Content-Type";
	}
	// A caller's own Content-Type switches off all the lines added here, so for a multipart body
	// it has to name the boundary itself. Methods other than POST get no default either.
	if (!contentType && method == "POST") {
		if (!m_boundary.empty()) {
			lines.push_back("Content-Type: multipart/form-data; boundary=" + m_boundary);
			lines.push_back("Content-Length: " + std::to_string(m_body.size()));
		} else {
			lines.push_back("Content-Type: application/x-www-form-urlencoded");
		}
	}

	// The spec only points at the local method, url and lines and at members of this object. They
	// must stay alive and unchanged until m_transfer.Perform returns.
	platform::HttpTransferSpec spec;
	spec.m_method = method.c_str();
	spec.m_url = &url;
	spec.m_agent = kHttpAgent;
	spec.m_headers = &lines;
	spec.m_body = m_body.data();
	spec.m_bodySize = m_body.size();
	// A POST is sent as having a body even when that body is empty.
	spec.m_sendBody = !m_body.empty() || method == "POST";
	spec.m_clientCertificate = m_certificateSubject.c_str();
	// With a default of 5000 and a connect time of 0, the connect limit is 5000; a nonzero value
	// of its own wins.
	auto orDefault = [this](int32_t ms) { return ms ? ms : m_timeouts.m_default; };
	spec.m_connectTimeout = orDefault(m_timeouts.m_connect);
	spec.m_receiveTimeout = orDefault(m_timeouts.m_receive);
	spec.m_sendTimeout = orDefault(m_timeouts.m_send);
	spec.m_onData = OnData;
	spec.m_context = this;

	int32_t status = 0;
	code = m_transfer.Perform(spec, &status);
	// OnData may have stored the size-limit text. It is read before Finish, which overwrites
	// m_errorText, and it takes precedence over the transfer's code. The inner scope frees the
	// lock first, because Finish locks the same mutex and would otherwise deadlock.
	const char* text;
	{
		std::lock_guard lock(m_lock);
		text = m_errorText;
	}
	if (text)
		Finish(status, true, 0, text); // the body read so far stays
	else
		Finish(status, code != 0, code, nullptr);
}

void HttpRequest::Finish(int32_t status, bool failed, uint32_t code, const char* text)
{
	// The results and m_done change under one lock, so a thread that sees done also sees the
	// status and error that belong to it.
	std::lock_guard lock(m_lock);
	m_status = status;
	m_failed = failed;
	m_errorCode = code;
	m_errorText = text;
	m_done = true;
	m_doneChanged.notify_all();
}

bool HttpRequest::Wait(int32_t ms)
{
	if (ms == 0)
		ms = m_timeouts.m_default;
	// The condition is tested before sleeping and after each wake-up, so a request that finished
	// earlier returns at once and a spurious wake-up does not count. A negative ms is treated as 0
	// and only checks.
	std::unique_lock lock(m_lock);
	return m_doneChanged.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_done; });
}

bool HttpRequest::IsDone()
{
	std::lock_guard lock(m_lock);
	return m_done;
}

void HttpRequest::Cancel(bool wait)
{
	// Set for the one call that turns the flag on. Later calls, and calls on a finished request,
	// return below without waiting.
	bool asked = false;
	{
		std::lock_guard lock(m_lock);
		if (!m_done && !m_cancelRequested)
			m_cancelRequested = asked = true;
	}
	if (!asked)
		return;
	// Called with the lock released, so OnData and Finish can still take it while the transfer is
	// being stopped.
	m_transfer.Cancel();
	if (!wait)
		return;
	std::unique_lock lock(m_lock);
	if (!m_doneChanged.wait_for(lock, std::chrono::milliseconds(kCancelWaitMs), [this] { return m_done; })) {
		// The thread keeps its reference and ends on its own; it is never killed.
		m_done = true;
		// Other threads blocked in Wait are released as well, and their calls return true.
		m_doneChanged.notify_all();
	}
}

bool HttpRequest::CancelRequested()
{
	// Nothing clears the flag, so it still reads true after the request has ended.
	std::lock_guard lock(m_lock);
	return m_cancelRequested;
}

int32_t HttpRequest::Status()
{
	std::lock_guard lock(m_lock);
	return m_status;
}

bool HttpRequest::Failed()
{
	std::lock_guard lock(m_lock);
	return m_failed;
}

uint32_t HttpRequest::ErrorCode()
{
	std::lock_guard lock(m_lock);
	return m_errorCode;
}

const char* HttpRequest::ErrorText()
{
	// The pointer stays valid after the lock is released, as the texts stored here are constants.
	// It is null when a failure has only a code.
	std::lock_guard lock(m_lock);
	return m_errorText;
}

std::string HttpRequest::GetErrorMessage()
{
	// Text and code are copied together under the lock, so they belong to the same outcome, and
	// the lookups run without it. The request's own text comes first, then the platform's, then
	// the table's; if none has one, the message is empty.
	const char* text;
	uint32_t code;
	{
		std::lock_guard lock(m_lock);
		text = m_errorText;
		code = m_errorCode;
	}
	// The transfer layer keeps no extended response text from the server
	// (code 12003) and has no message module of its own beyond its few codes.
	if (!text)
		text = platform::HttpSystemErrorText(code);
	if (!text)
		text = WinInetErrorText(code);
	std::string message = text ? text : "";
	if (message.size() > 255)
		message.resize(255);
	return message;
}

// --- Error texts of the internet layer ---------------------------------------

namespace {

struct ErrorRow {
	uint32_t m_code;
	const char* m_text;
};

// Rows must stay in ascending order of code without duplicates, since WinInetErrorText searches
// them by halves.
constexpr ErrorRow kWinInetErrors[] = {
	{12001, "No more handles could be generated at this time."},
	{12002, "The request has timed out."},
	{12003, "An extended error was returned from the server."},
	{12004, "An internal error has occurred."},
	{12005, "The URL is invalid."},
	{12006, "The URL scheme could not be recognized, or is not supported."},
	{12007, "The server name could not be resolved."},
	{12008, "The requested protocol could not be located."},
	{12009, "A request to InternetQueryOption or InternetSetOption specified an invalid option value."},
	{12010, "The length of an option supplied to InternetQueryOption or InternetSetOption is incorrect for the type of option specified."},
	{12011, "The request option cannot be set, only queried."},
	{12012, "The Win32 Internet function support is being shut down or unloaded."},
	{12013, "The request to connect and log on to an FTP server could not be completed because the supplied user name is incorrect."},
	{12014, "The request to connect and log on to an FTP server could not be completed because the supplied password is incorrect."},
	{12015, "The request to connect to and log on to an FTP server failed."},
	{12016, "The requested operation is invalid."},
	{12017, "The operation was canceled, usually because the handle on which the request was operating was closed before the operation completed."},
	{12018, "The type of handle supplied is incorrect for this operation."},
	{12019, "The requested operation cannot be carried out because the handle supplied is not in the correct state."},
	{12020, "The request cannot be made via a proxy."},
	{12021, "A required registry value could not be located."},
	{12022, "A required registry value was located but is an incorrect type or has an invalid value."},
	{12023, "Direct network access cannot be made at this time."},
	{12024, "An asynchronous request could not be made because a zero context value was supplied."},
	{12025, "An asynchronous request could not be made because a callback function has not been set."},
	{12026, "The required operation could not be completed because one or more requests are pending."},
	{12027, "The format of the request is invalid."},
	{12028, "The requested item could not be located."},
	{12029, "The attempt to connect to the server failed."},
	{12030, "The connection with the server has been terminated."},
	{12031, "The connection with the server has been reset."},
	{12033, "The request to the proxy was invalid."},
	{12034, "A user interface or other blocking operation has been requested."},
	{12036, "The request failed because the handle already exists."},
	{12037, "SSL certificate date that was received from the server is bad."},
	{12038, "SSL certificate common name (host name field) is incorrect."},
	{12039, "The application is moving from a non-SSL to an SSL connection because of a redirect."},
	{12040, "The application is moving from an SSL to an non-SSL connection because of a redirect."},
	{12041, "The content is not entirely secure."},
	{12042, "The application is posting and attempting to change multiple lines of text on a server that is not secure."},
	{12043, "The application is posting data to a server that is not secure."},
	{12044, "The server is requesting client authentication."},
	{12045, "The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
	{12046, "Client authorization is not set up on this computer."},
	{12047, "The application could not start an asynchronous thread."},
	{12048, "The function could not handle the redirection, because the scheme changed (for example, HTTP to FTP)."},
	{12049, "Another thread has a password dialog box in progress."},
	{12050, "The dialog box should be retried."},
	{12052, "The data being submitted to an SSL connection is being redirected to a non-SSL connection."},
	{12053, "The request requires a CD-ROM to be inserted in the CD-ROM drive to locate the resource requested."},
	{12054, "The requested resource requires Fortezza authentication."},
	{12055, "The SSL certificate contains errors."},
	{12056, "The SSL certificate was not revoked.."},
	{12057, "SSL certificate revocation failed.."},
	{12110, "The requested operation cannot be made on the FTP session handle because an operation is already in progress."},
	{12111, "The FTP operation was not completed because the session was aborted."},
	{12112, "Passive mode is not available on the server."},
	{12130, "An error was detected while parsing data returned from the Gopher server."},
	{12131, "The request must be made for a file locator."},
	{12132, "An error was detected while receiving data from the Gopher server."},
	{12133, "The end of the data has been reached."},
	{12134, "The supplied locator is not valid."},
	{12135, "The type of the locator is not correct for this operation."},
	{12136, "The requested operation can be made only against a Gopher+ server, or with a locator that specifies a Gopher+ operation."},
	{12137, "The requested attribute could not be located."},
	{12138, "The locator type is unknown."},
	{12150, "The requested header could not be located."},
	{12151, "The server did not return any headers."},
	{12152, "The server response could not be parsed."},
	{12153, "The supplied header is invalid."},
	{12154, "The request made to HttpQueryInfo is invalid."},
	{12155, "The header could not be added because it already exists."},
	{12156, "The redirection failed because either the scheme changed (for example, HTTP to FTP) or all attempts made to redirect failed (default is five attempts)."},
	{12157, "The application experienced an internal error loading the SSL libraries."},
	{12158, "The function was unable to cache the file."},
	{12159, "The required protocols are not installed on the computer."},
	{12160, "The HTTP request was not redirected."},
	{12161, "The HTTP cookie requires confirmation."},
	{12162, "The HTTP cookie was declined by the server."},
	{12163, "The Internet connection has been lost."},
	{12164, "The Web site or server indicated is unreachable."},
	{12165, "The designated proxy server cannot be reached."},
	{12166, "There was an error in the automatic proxy configuration script."},
	{12167, "The automatic proxy configuration script could not be downloaded."},
	{12168, "The redirection requires user confirmation."},
	{12169, "SSL certificate is invalid."},
	{12170, "SSL certificate was revoked."},
	{12171, "The function failed due to a security check."},
	{12172, "Initialization of the WinINet API has not occurred."},
	{12173, "Not currently implemented."},
	{12174, "The MS-Logoff digest header has been returned from the Web site."},
	{12175, "WinINet failed to perform content decoding on the request."},
};
// Checks the number of rows, not their order, so a new row needs this count raised and its proper
// place in the table.
static_assert(std::size(kWinInetErrors) == 92);

} // namespace

const char* WinInetErrorText(uint32_t code, uint32_t* length)
{
	// Finds the first row whose code is not below the one asked for. A code in a gap lands on the
	// next row: 12032 stops at 12033, so the code is compared again below.
	auto row = std::lower_bound(std::begin(kWinInetErrors), std::end(kWinInetErrors), code,
								[](const ErrorRow& r, uint32_t c) { return r.m_code < c; });
	if (row == std::end(kWinInetErrors) || row->m_code != code)
		return nullptr;
	// Counts the terminating zero: 12005, "The URL is invalid.", gives 20. It is left untouched
	// when the code is unknown.
	if (length)
		*length = uint32_t(strlen(row->m_text) + 1);
	return row->m_text;
}

} // namespace MOR

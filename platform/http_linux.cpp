#include "platform/http.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

#include <curl/curl.h>
#include <mbedtls/x509_crt.h>

#include "platform/folders.h"

namespace platform {

namespace {

void GlobalInit()
{
	static std::once_flag once;
	std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The internet layer's numbering of the transport failures libcurl reports.
uint32_t ErrorFromCurl(CURLcode code)
{
	switch (code) {
	case CURLE_OK:
		return 0;
	case CURLE_OPERATION_TIMEDOUT:
		return kHttpTimeout;
	case CURLE_COULDNT_RESOLVE_HOST:
	case CURLE_COULDNT_RESOLVE_PROXY:
		return kHttpNameNotResolved;
	case CURLE_COULDNT_CONNECT:
		return kHttpCannotConnect;
	case CURLE_GOT_NOTHING:
	case CURLE_PARTIAL_FILE:
		return kHttpConnectionAborted;
	case CURLE_SEND_ERROR:
	case CURLE_RECV_ERROR:
		return kHttpConnectionReset;
	case CURLE_WEIRD_SERVER_REPLY:
	case CURLE_UNSUPPORTED_PROTOCOL:
	case CURLE_HTTP2:
	case CURLE_HTTP2_STREAM:
	case CURLE_BAD_CONTENT_ENCODING:
		return kHttpInvalidServerResponse;
	case CURLE_URL_MALFORMAT:
		return kHttpInvalidUrl;
	case CURLE_ABORTED_BY_CALLBACK:
		return kHttpCancelled;
	case CURLE_SSL_CERTPROBLEM:
		return kHttpClientCertificateRejected;
	case CURLE_PEER_FAILED_VERIFICATION:
	case CURLE_SSL_CACERT_BADFILE:
		return kHttpInvalidCertificateAuthority;
	case CURLE_SSL_CONNECT_ERROR:
	case CURLE_SSL_ENGINE_NOTFOUND:
	case CURLE_SSL_ENGINE_SETFAILED:
	case CURLE_SSL_CIPHER:
	case CURLE_USE_SSL_FAILED:
	case CURLE_SSL_ENGINE_INITFAILED:
		return kHttpSecurityChannelError;
	default:
		return kHttpInternalError;
	}
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0)
{
	char* text = nullptr;
	if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
		return {};
	std::string out = text;
	curl_free(text);
	return out;
}

bool IsHeader(const std::string& line, const char* name)
{
	size_t n = strlen(name);
	return line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0;
}

bool HasHeader(const std::vector<std::string>& headers, const char* name)
{
	return std::any_of(headers.begin(), headers.end(), [name](const std::string& line) { return IsHeader(line, name); });
}

bool EndsWith(const std::string& text, const char* end)
{
	size_t n = strlen(end);
	return text.size() > n && text.compare(text.size() - n, n, end) == 0;
}

bool IsFile(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Receiver {
	const HttpTransferSpec* m_spec;
	bool m_stopped = false; // the reader ended the transfer
};

size_t OnBody(char* data, size_t, size_t n, void* context)
{
	auto* receiver = static_cast<Receiver*>(context);
	if (receiver->m_spec->m_onData && !receiver->m_spec->m_onData(receiver->m_spec->m_context, data, n)) {
		receiver->m_stopped = true;
		return 0; // any count other than n stops the transfer
	}
	return n;
}

} // namespace

uint32_t SplitHttpUrl(const char* url, HttpUrl* out)
{
	GlobalInit();
	CURLU* handle = curl_url();
	if (!handle)
		return kHttpInternalError;
	uint32_t error = 0;
	if (curl_url_set(handle, CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
		error = kHttpInvalidUrl;
	} else {
		std::string scheme = UrlPart(handle, CURLUPART_SCHEME);
		std::string port = UrlPart(handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
		out->m_secure = strcasecmp(scheme.c_str(), "https") == 0;
		out->m_host = UrlPart(handle, CURLUPART_HOST);
		out->m_port = uint16_t(atoi(port.c_str()));
		out->m_object = UrlPart(handle, CURLUPART_PATH);
		std::string query = UrlPart(handle, CURLUPART_QUERY);
		if (!query.empty())
			out->m_object += "?" + query;
		if (!out->m_secure && strcasecmp(scheme.c_str(), "http") != 0)
			error = kHttpUnrecognizedScheme;
		else if (out->m_host.empty() || out->m_port == 0)
			error = kHttpInvalidUrl;
	}
	curl_url_cleanup(handle);
	return error;
}

std::string ClientCertificateFolder()
{
	std::string folder;
	if (!GetKnownFolder(KnownFolder::UserData, &folder))
		return {};
	return folder + "/certificates";
}

bool FindClientCertificate(const std::string& folder, const char* subject, std::string* certificate,
						   std::string* key)
{
	std::vector<std::string> names;
	if (DIR* dir = opendir(folder.c_str())) {
		while (dirent* entry = readdir(dir)) {
			std::string name = entry->d_name;
			if (EndsWith(name, ".pem") || EndsWith(name, ".crt"))
				names.push_back(name);
		}
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	for (const std::string& name : names) {
		std::string path = folder + "/" + name;
		if (!IsFile(path))
			continue;
		mbedtls_x509_crt crt;
		mbedtls_x509_crt_init(&crt);
		char dn[1024] = "";
		bool parsed = mbedtls_x509_crt_parse_file(&crt, path.c_str()) == 0 &&
					  mbedtls_x509_dn_gets(dn, sizeof dn, &crt.subject) > 0;
		mbedtls_x509_crt_free(&crt);
		if (!parsed || !strcasestr(dn, subject))
			continue;
		*certificate = path;
		std::string keyPath = path.substr(0, path.size() - 4) + ".key";
		*key = IsFile(keyPath) ? keyPath : path;
		return true;
	}
	return false;
}

const char* HttpSystemErrorText(uint32_t code)
{
	return code == kCertificateNotFound ? "Cannot find object or property." : nullptr;
}

HttpTransfer::HttpTransfer()
{
	GlobalInit();
	m_multi = curl_multi_init();
}

HttpTransfer::~HttpTransfer() { curl_multi_cleanup(static_cast<CURLM*>(m_multi)); }

void HttpTransfer::Cancel()
{
	m_cancelled = true;
	if (m_multi)
		curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

uint32_t HttpTransfer::Perform(const HttpTransferSpec& spec, int32_t* status)
{
	*status = 0;
	auto* multi = static_cast<CURLM*>(m_multi);
	CURL* easy = multi ? curl_easy_init() : nullptr;
	if (!easy)
		return kHttpInternalError;

	std::string certificate, key;
	if (spec.m_clientCertificate && *spec.m_clientCertificate &&
		!FindClientCertificate(ClientCertificateFolder(), spec.m_clientCertificate, &certificate, &key)) {
		curl_easy_cleanup(easy);
		return kCertificateNotFound;
	}

	const HttpUrl& url = *spec.m_url;
	std::string full = std::string(url.m_secure ? "https://" : "http://") + url.m_host + ":" +
					   std::to_string(url.m_port) + url.m_object;
	curl_easy_setopt(easy, CURLOPT_URL, full.c_str());
	curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(easy, CURLOPT_USERAGENT, spec.m_agent);
	curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
	if (!certificate.empty()) {
		curl_easy_setopt(easy, CURLOPT_SSLCERT, certificate.c_str());
		curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
		curl_easy_setopt(easy, CURLOPT_SSLKEY, key.c_str());
	}

	// The caller's headers, less any Content-Length (the body's own length is
	// sent); libcurl's own Accept, Expect and form Content-Type are not.
	static const std::vector<std::string> none;
	const std::vector<std::string>& headers = spec.m_headers ? *spec.m_headers : none;
	curl_slist* list = nullptr;
	for (const std::string& line : headers)
		if (!IsHeader(line, "Content-Length"))
			list = curl_slist_append(list, line.c_str());
	for (const char* internal : {"Accept", "Expect", "Content-Type"})
		if (!HasHeader(headers, internal))
			list = curl_slist_append(list, (std::string(internal) + ":").c_str());
	curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

	const bool head = strcmp(spec.m_method, "HEAD") == 0;
	if (head) {
		curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
	} else if (spec.m_sendBody) {
		curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(spec.m_bodySize));
		curl_easy_setopt(easy, CURLOPT_POSTFIELDS, spec.m_bodySize ? spec.m_body : "");
	}
	if (!head && strcmp(spec.m_method, spec.m_sendBody ? "POST" : "GET") != 0)
		curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, spec.m_method);

	if (spec.m_connectTimeout > 0)
		curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(spec.m_connectTimeout));
	// A transfer that moves nothing for the send or receive time-out ends;
	// libcurl counts that in whole seconds.
	int32_t stall = std::max(spec.m_sendTimeout, spec.m_receiveTimeout);
	if (stall > 0) {
		curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
		curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long((stall + 999) / 1000));
	}

	Receiver receiver{&spec};
	curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
	curl_easy_setopt(easy, CURLOPT_WRITEDATA, &receiver);

	uint32_t error = 0;
	bool cancelled = false;
	CURLcode result = CURLE_OK;
	if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
		error = kHttpInternalError;
	} else {
		for (;;) {
			if (m_cancelled) {
				cancelled = true;
				break;
			}
			int running = 0;
			if (curl_multi_perform(multi, &running) != CURLM_OK) {
				error = kHttpInternalError;
				break;
			}
			if (!running) {
				int left = 0;
				while (CURLMsg* message = curl_multi_info_read(multi, &left))
					if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
						result = message->data.result;
				break;
			}
			if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
				error = kHttpInternalError;
				break;
			}
		}
		curl_multi_remove_handle(multi, easy);
	}

	long code = 0;
	curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
	*status = int32_t(code);
	curl_easy_cleanup(easy);
	curl_slist_free_all(list);

	if (error)
		return error;
	if (cancelled || receiver.m_stopped)
		return code != 0 || receiver.m_stopped ? 0 : kHttpCancelled;
	return ErrorFromCurl(result);
}

} // namespace platform

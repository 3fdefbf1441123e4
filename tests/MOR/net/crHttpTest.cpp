#include "MOR/net/crHttp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "MOR/core/crString.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/MOR/net/httpTestServer.h"

using MOR::HttpField;
using MOR::HttpFilePart;
using MOR::HttpRequest;
using MOR::RCPtr;
using test::HttpTestServer;
using namespace std::string_literals;

namespace {

const std::string kBoundary = MOR::kHttpBoundary;

RCPtr<MOR::IBlock> Bytes(const std::string& bytes)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(bytes.size());
	block->Write(0, bytes.data(), bytes.size());
	return block.get();
}

// A block that cannot be read.
class UnreadableBlock : public MOR::CMemBlock {
public:
	const char* Read(uint64_t, void*, uint64_t) override { return MOR::kBlockError; }
};

RCPtr<HttpRequest> Request(const char* method, const std::string& url, std::vector<HttpField> fields = {},
						   std::vector<HttpFilePart> files = {}, std::vector<HttpField> headers = {},
						   const std::string* body = nullptr, int32_t sizeLimit = 0x100000)
{
	const MOR::HttpTimeouts timeouts{5000, 0, 0, 0};
	return new HttpRequest(method, url.c_str(), fields, files, headers, body ? body->data() : nullptr,
						   body ? body->size() : 0, nullptr, sizeLimit, 0, &timeouts);
}

// Sends the request and waits for it (bounded).
void Send(HttpRequest* request)
{
	request->Start();
	ASSERT_TRUE(request->Wait(10000));
}

HttpTestServer::Response Ok(const HttpTestServer::Request&) { return {200, "fine"}; }

} // namespace

TEST(StringUtils, SplitStringTakesDelimitersAsASetAndDropsEmptyPieces)
{
	struct Case {
		const char* text;
		const char* delimiters;
		std::vector<std::string> pieces;
	} cases[] = {
		{";a;;b;", ";", {"a", "b"}},
		{"a,b;c", ";,", {"a", "b", "c"}},
		{"", ";", {}},
		{";;;", ";", {}},
		{"abc", "", {"abc"}},
	};
	for (const Case& c : cases) {
		std::vector<std::string> out = {"kept"};
		MOR::SplitString(c.text, c.delimiters, &out);
		std::vector<std::string> expected = {"kept"};
		expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
		EXPECT_EQ(out, expected) << c.text;
	}
}

TEST(StringUtils, FormatStringCutsAt16383Characters)
{
	EXPECT_EQ(MOR::FormatString("%s=%d", "a", 1), "a=1");
	const std::string big(20000, 'x');
	EXPECT_EQ(MOR::FormatString("%s", big.c_str()).size(), 16383u);
}

TEST(HttpErrors, WinInetTextsCoverTheDocumentedCodesOnly)
{
	uint32_t length = 0;
	EXPECT_STREQ(MOR::WinInetErrorText(12002, &length), "The request has timed out.");
	EXPECT_EQ(length, sizeof "The request has timed out.");
	EXPECT_STREQ(MOR::WinInetErrorText(12029), "The attempt to connect to the server failed.");
	EXPECT_STREQ(MOR::WinInetErrorText(12056), "The SSL certificate was not revoked..");
	EXPECT_STREQ(MOR::WinInetErrorText(12057), "SSL certificate revocation failed..");
	int known = 0;
	for (uint32_t code = 11990; code < 12200; ++code)
		known += MOR::WinInetErrorText(code) != nullptr;
	EXPECT_EQ(known, 92);
	for (uint32_t code : {12000u, 12032u, 12035u, 12051u, 12058u, 12176u})
		EXPECT_EQ(MOR::WinInetErrorText(code), nullptr) << code;
}

TEST(HttpBody, FormsAndRawBodiesAreBuiltAtConstruction)
{
	const std::vector<HttpField> fields = {{"a", "1"}, {"b", "x y"}};
	EXPECT_EQ(Request("POST", "http://h/", fields)->RequestBody(), "a=1&b=x y");

	// Multipart: each field, each readable file, then the closing boundary.
	RCPtr<HttpRequest> multipart = Request("POST", "http://h/", {{"a", "1"}},
										   {{"f", "a.txt", "text/plain", "", Bytes("A\0B"s)},
											{"g", "bad", "text/plain", "", new UnreadableBlock}});
	const std::string expected = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
								 "--" + kBoundary +
								 "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n"
								 "Content-Type: text/plain\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
								 "A\0B"s + "\r\n--" + kBoundary + "--\r\n";
	EXPECT_EQ(multipart->RequestBody(), expected);
	EXPECT_EQ(multipart->Boundary(), kBoundary);
	EXPECT_EQ(kBoundary.size(), 27u);

	// An empty method never makes a multipart body, even with files.
	RCPtr<HttpRequest> empty = Request("", "http://h/", {{"a", "1"}}, {{"f", "a", "t", "", Bytes("x")}});
	EXPECT_EQ(empty->RequestBody(), "a=1");
	EXPECT_TRUE(empty->Boundary().empty());
}

TEST(HttpBody, ContentLengthPicksTheRawBytesAndNeverReadsPastThem)
{
	const std::string raw = "ab\0cd"s;
	struct Case {
		const char* header; // null: none
		std::string body;
		const char* added;  // the Content-Length header added, or null
	} cases[] = {
		{"5", raw, nullptr},           // zero bytes pass with the header
		{"3", "ab\0"s, nullptr},        // exactly n bytes
		{"x", "", nullptr},            // not a number: 0 bytes
		{"99", raw, nullptr},          // never more than the body holds
		{nullptr, "ab", "2"},          // cut at the first zero, header added
		{"-1", "ab", "2"},             // a negative length counts as none
	};
	for (const Case& c : cases) {
		std::vector<HttpField> headers;
		if (c.header)
			headers.push_back({"Content-Length", c.header});
		RCPtr<HttpRequest> request = Request("POST", "http://h/", {}, {}, headers, &raw);
		EXPECT_EQ(request->RequestBody(), c.body) << (c.header ? c.header : "none");
		const bool added = request->Headers().size() > headers.size();
		EXPECT_EQ(added, c.added != nullptr);
		if (added && c.added) {
			EXPECT_EQ(request->Headers().back().m_value, c.added);
		}
	}
}

TEST(HttpClient, APostOfFieldsIsSentUrlEncodedWithItsContentType)
{
	HttpTestServer server(Ok);
	RCPtr<HttpRequest> request = Request("POST", server.Url("/form?x=1"), {{"a", "1"}});
	Send(request);
	EXPECT_FALSE(request->Failed());
	EXPECT_EQ(request->Status(), 200);
	EXPECT_EQ(request->ResponseBody(), "fine");
	const auto sent = server.Requests();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].m_method, "POST");
	EXPECT_EQ(sent[0].m_target, "/form?x=1");
	EXPECT_EQ(sent[0].m_body, "a=1");
	EXPECT_EQ(sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
	EXPECT_EQ(sent[0].Header("User-Agent"), "MOR");
	EXPECT_FALSE(sent[0].HasHeader("Accept"));
	EXPECT_FALSE(sent[0].HasHeader("Expect"));
}

TEST(HttpClient, MultipartBodiesCarryTheirBoundaryAndLength)
{
	HttpTestServer server(Ok);
	const std::vector<HttpFilePart> files = {{"f", "a.bin", "application/octet-stream", "", Bytes(std::string(3000, 'z'))}};
	RCPtr<HttpRequest> post = Request("POST", server.Url(), {{"a", "1"}}, files);
	RCPtr<HttpRequest> put = Request("PUT", server.Url(), {{"a", "1"}}, files);
	Send(post);
	Send(put);
	const auto sent = server.Requests();
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].Header("Content-Type"), "multipart/form-data; boundary=" + kBoundary);
	EXPECT_EQ(sent[0].Header("Content-Length"), std::to_string(post->RequestBody().size()));
	EXPECT_EQ(sent[0].m_body, post->RequestBody());
	EXPECT_TRUE(sent[0].m_body.ends_with("--" + kBoundary + "--\r\n"));
	// A PUT gets the multipart body but no content type of its own.
	EXPECT_EQ(sent[1].m_method, "PUT");
	EXPECT_EQ(sent[1].m_body, put->RequestBody());
	EXPECT_FALSE(sent[1].HasHeader("Content-Type"));
}

TEST(HttpClient, RawBodiesAndHeadersGoOutAsGiven)
{
	HttpTestServer server(Ok);
	const std::string raw = "ab\0cd"s;
	RCPtr<HttpRequest> request = Request("POST", server.Url(), {},
										 {}, {{"Content-Length", "5"}, {"Content-Type", "application/octet-stream"}, {"X-Key", "v"}},
										 &raw);
	Send(request);
	const auto sent = server.Requests();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].m_body, raw);
	EXPECT_EQ(sent[0].Header("Content-Type"), "application/octet-stream");
	EXPECT_EQ(sent[0].Header("X-Key"), "v");

	// An empty method is sent as a POST with the form content type.
	RCPtr<HttpRequest> unnamed = Request("", server.Url(), {{"a", "1"}});
	Send(unnamed);
	EXPECT_EQ(server.Requests().back().m_method, "POST");
	EXPECT_EQ(server.Requests().back().Header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(HttpClient, StatusesOtherThanSuccessAreNoFailure)
{
	HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Response{404, "missing"}; });
	RCPtr<HttpRequest> request = Request("GET", server.Url("/nothing"));
	Send(request);
	EXPECT_FALSE(request->Failed());
	EXPECT_EQ(request->Status(), 404);
	EXPECT_EQ(request->ErrorCode(), 0u);
	EXPECT_EQ(request->ResponseBody(), "missing");
	EXPECT_EQ(server.Requests()[0].m_method, "GET");
	EXPECT_FALSE(server.Requests()[0].HasHeader("Content-Length"));
}

TEST(HttpClient, TheSizeLimitStopsTheResponse)
{
	HttpTestServer server([](const HttpTestServer::Request&) {
		return HttpTestServer::Response{200, std::string(5000, 'r')};
	});
	RCPtr<HttpRequest> request = Request("GET", server.Url(), {}, {}, {}, nullptr, 1000);
	Send(request);
	EXPECT_TRUE(request->Failed());
	EXPECT_EQ(request->ErrorCode(), 0u);
	EXPECT_STREQ(request->ErrorText(), "Size limit exceeded.");
	EXPECT_EQ(request->GetErrorMessage(), "Size limit exceeded.");
	EXPECT_GE(request->ResponseBody().size(), 1000u); // what was read stays
	EXPECT_LE(request->ResponseBody().size(), 5000u);
}

TEST(HttpClient, TransportFailuresCarryTheInternetLayerCodes)
{
	// A port nobody listens on.
	int probe = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof address;
	ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
	ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
	close(probe);
	const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

	struct Case {
		std::string url;
		uint32_t code;
		const char* message;
	} cases[] = {
		{closed, 12029, "The attempt to connect to the server failed."},
		{"not a url", 12005, "The URL is invalid."},
		{"ftp://127.0.0.1/x", 12006, "The URL scheme could not be recognized, or is not supported."},
		{"http://" + std::string(1024, 'h') + "/", 12005, "The URL is invalid."},
		{"http://127.0.0.1/" + std::string(1023, 'p'), 12005, "The URL is invalid."},
	};
	for (const Case& c : cases) {
		RCPtr<HttpRequest> request = Request("GET", c.url);
		Send(request);
		EXPECT_TRUE(request->Failed()) << c.url.substr(0, 40);
		EXPECT_EQ(request->ErrorCode(), c.code) << c.url.substr(0, 40);
		EXPECT_EQ(request->GetErrorMessage(), c.message);
	}
}

TEST(HttpClient, CancelEndsAWaitingRequestPromptly)
{
	HttpTestServer server([](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "", true}; });
	RCPtr<HttpRequest> request = Request("GET", server.Url());
	request->Start();
	EXPECT_FALSE(request->Wait(50));
	EXPECT_FALSE(request->IsDone());
	const auto start = std::chrono::steady_clock::now();
	request->Cancel(true);
	EXPECT_TRUE(request->IsDone());
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
	EXPECT_TRUE(request->Failed());
	EXPECT_EQ(request->ErrorCode(), 12017u);
	request->Cancel(true); // done: nothing to do
}

TEST(HttpClient, ARequestInFlightOutlivesItsCreatorsReference)
{
	// A request that notes when it is freed.
	struct Watched : HttpRequest {
		std::shared_ptr<std::atomic<bool>> m_freed; // shared: it may outlive a failed test
		Watched(const std::string& url, std::shared_ptr<std::atomic<bool>> freed)
			: HttpRequest("GET", url.c_str(), {}, {}, {}, nullptr, 0, nullptr, 0x100000, 0, nullptr),
			  m_freed(std::move(freed)) {}
		~Watched() override { *m_freed = true; }
	};
	// The server holds the answer until it stops, then drops the connection:
	// the request lives on while the server holds it, ends on its thread and
	// is freed there.
	const auto freed = std::make_shared<std::atomic<bool>>(false);
	auto server = std::make_unique<HttpTestServer>(
		[](const HttpTestServer::Request&) { return HttpTestServer::Response{200, "", true}; });
	RCPtr<HttpRequest> request = new Watched(server->Url(), freed);
	request->Start();
	ASSERT_TRUE(server->WaitForRequests(1));
	request.reset();
	EXPECT_FALSE(*freed);
	server.reset();
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (!*freed && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_TRUE(*freed);
}

TEST(HttpClientCertificates, TheFirstCertificateWhoseSubjectMatchesIsChosen)
{
	static const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBuDCCAV+gAwIBAgIUeww6o2l+0MGk6tuYVZeS4e8fev4wCgYIKoZIzj0EAwIw
MTEZMBcGA1UEAwwQTWlydCBUZXN0IENsaWVudDEUMBIGA1UECgwLVGVzdCBNYWtl
cnMwIBcNMjYxMjEzMTk0OTU1WhgPMjEyNjExMTkxOTQ5NTVaMDExGTAXBgNVBAMM
EE1pcnQgVGVzdCBDbGllbnQxFDASBgNVBAoMC1Rlc3QgTWFrZXJzMFkwEwYHKoZI
zj0CAQYIKoZIzj0DAQcDQgAEdVydi83GIhqoGesqrLhhZfpB4haKaF3VYpQS/2ps
QUJsu0WVmdzqz7LhieXWR6+2iRHR6IZWP+qFg0dz5/BtEaNTMFEwHQYDVR0OBBYE
FL9g1IDbKId0G5eSAf8gZXCWPRBiMB8GA1UdIwQYMBaAFL9g1IDbKId0G5eSAf8g
ZXCWPRBiMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDRwAwRAIgQENvmf/D
tXXA6A4oWLtqI2FrFVbpqkEYwDp1jTMf3qkCIFkr+j0+fwCRdlEJLB9QlXjsuK8T
mDgTd3n8HjxuQh88
-----END CERTIFICATE-----
)";
	test::TempFolder folder;
	folder.Put("a-notes.pem", "not a certificate");
	folder.Put("client.pem", kCertificate);
	folder.Put("client.key", "the key");
	std::string certificate, key;
	ASSERT_TRUE(platform::FindClientCertificate(folder.Path(), "test client", &certificate, &key));
	EXPECT_TRUE(certificate.ends_with("/client.pem"));
	EXPECT_TRUE(key.ends_with("/client.key"));
	EXPECT_TRUE(platform::FindClientCertificate(folder.Path(), "Test Makers", &certificate, &key));
	EXPECT_FALSE(platform::FindClientCertificate(folder.Path(), "Someone Else", &certificate, &key));

	// A subject that no certificate of the user's folder matches fails the
	// request before anything is sent.
	HttpTestServer server(Ok);
	const MOR::HttpTimeouts timeouts{5000, 0, 0, 0};
	RCPtr<HttpRequest> request = new HttpRequest("GET", server.Url().c_str(), {}, {}, {}, nullptr, 0,
												 "no such subject 7f3a", 1000, 0, &timeouts);
	Send(request);
	EXPECT_TRUE(request->Failed());
	EXPECT_EQ(request->ErrorCode(), platform::kCertificateNotFound);
	EXPECT_EQ(request->GetErrorMessage(), "Cannot find object or property.");
	EXPECT_TRUE(server.Requests().empty());
}

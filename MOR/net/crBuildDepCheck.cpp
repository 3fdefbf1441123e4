/*
 * Implements a two-level cache: a combining store asks a file store first and an HTTP store
 * second, and each store hands out namespaces that do the actual reads and writes. InitKVStore
 * builds the process-wide store from config variables, an environment variable and its argument.
 * The combining namespace consults the global settings on each operation, so switching a level off
 * also affects namespaces already handed out. File and HTTP namespaces share the same key
 * clean-up, so both levels accept and refuse the same keys.
 */
#include "MOR/net/crBuildDepCheck.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/fs/fsPath.h"
#include "MOR/net/crHttp.h"
#include "MOR/streams/crBlock.h"
#include "platform/folders.h"

namespace VEX {

static LuaBool KVStoreEnabled("bt.KVStoreEnabled", true,
							  [](LuaVar* var) { MOR::g_KVStoreSettings.m_enabled = static_cast<LuaBool*>(var)->m_value; });
static LuaBool KVStoreRemoteEnabled("bt.KVStoreRemoteEnabled", true, [](LuaVar* var) {
	MOR::g_KVStoreSettings.m_remoteEnabled = static_cast<LuaBool*>(var)->m_value;
});
static LuaBool KVStoreLocalEnabled("bt.KVStoreLocalEnabled", true, [](LuaVar* var) {
	MOR::g_KVStoreSettings.m_localEnabled = static_cast<LuaBool*>(var)->m_value;
});
// Read by the renderer's gathering of visible objects, which sorts them when
// it is not 0.
LuaInt SortVis("bt.SortVis", 0);

} // namespace VEX

namespace MOR {

// All defaults are constants, so this is initialised before the config variables above are
// constructed, and their callbacks can write to it at any time.
KVStoreSettings g_KVStoreSettings;

namespace {

RCPtr<KVStore> g_store;

constexpr int32_t kExistsSizeLimit = 0x100000;
constexpr int32_t kValueSizeLimit = 0x10000000;
constexpr int32_t kConnectTimeout = 200;

// A namespace name is used as it is, unless a part of it could step out of
// the cache folder.
bool NameIsSafe(std::string_view name)
{
	if (name.empty() || name.find('\0') != std::string_view::npos)
		return false;
	size_t start = 0;
	// Runs one step past the end so that the last part is checked as well. "a/../b" and "a/.." are
	// refused, while "a..b" passes because only whole parts are compared.
	for (size_t i = 0; i <= name.size(); ++i) {
		if (i < name.size() && name[i] != '/' && name[i] != '\\')
			continue;
		std::string_view part = name.substr(start, i - start);
		if (part == "." || part == "..")
			return false;
		start = i + 1;
	}
	return true;
}

// The key with every separator turned into '+'; false when the key could
// step out of its namespace.
bool SafeKey(std::string_view key, std::string* out)
{
	if (key.empty() || key.find('\0') != std::string_view::npos)
		return false;
	out->assign(key);
	for (char& c : *out)
		if (c == '/' || c == '\\')
			c = '+';
	// PathOf uses the first two characters as a folder name, so a key such as "..x" would give the
	// folder ".."; hence the prefix test rather than a comparison with "..".
	return *out != "." && !out->starts_with("..");
}

// Bytes a URL path carries as they are stay; the rest are percent-encoded.
std::string UrlEncode(std::string_view text, bool keepSlash)
{
	static const char kHex[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	// Unsigned on purpose: isalnum must not get a negative value, and the shift below has to give
	// an index from 0 to 15. A blank (0x20) becomes "%20".
	for (unsigned char c : text) {
		if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || (keepSlash && c == '/')) {
			out += char(c);
		} else {
			out += '%';
			out += kHex[c >> 4];
			out += kHex[c & 15];
		}
	}
	return out;
}

void PrintKey(const char* format, std::string_view key, const std::string& message = {})
{
	// A string_view need not end in a zero, which %s requires, so the key is copied. Formats with
	// a single %s leave the message unused, which printf permits.
	const std::string text(key);
	printf(format, text.c_str(), message.c_str());
	fflush(stdout);
}

// QD_KVSTORE's tokens: split at every ';'; a trailing ';' adds none.
std::vector<std::string> SplitCommands(std::string_view text)
{
	std::vector<std::string> tokens;
	size_t start = 0;
	while (start < text.size()) {
		size_t semi = text.find(';', start);
		if (semi == std::string_view::npos)
			semi = text.size();
		// Empty tokens in the middle are kept: "LOCAL;;VERBOSE" gives LOCAL an empty argument,
		// which later selects the default folder, and VERBOSE still counts as a command.
		tokens.emplace_back(text.substr(start, semi - start));
		start = semi + 1;
	}
	return tokens;
}

} // namespace

// --- The combining store ----------------------------------------------------

void KVStore::GetNamespace(RCPtr<Namespace>& out, std::string_view name, bool useRemote)
{
	if (!NameIsSafe(name)) {
		out = nullptr;
		return;
	}
	RCPtr<Namespace> remote, local;
	if (useRemote && m_remote)
		m_remote->GetNamespace(remote, name, useRemote);
	if (m_local)
		m_local->GetNamespace(local, name, useRemote);
	// Either side may be null here; the operations below test for that before using it.
	out = new Namespace(local, remote);
}

bool KVStore::Namespace::Exists(std::string_view key)
{
	const KVStoreSettings& s = g_KVStoreSettings;
	if (!s.m_enabled)
		return false;
	if (s.m_localEnabled && m_local && m_local->Exists(key))
		return true;
	return s.m_remoteEnabled && m_remote && m_remote->Exists(key);
}

bool KVStore::Namespace::Get(std::string_view key, std::string* out)
{
	const KVStoreSettings& s = g_KVStoreSettings;
	if (!s.m_enabled)
		return false;
	if (s.m_localEnabled && m_local && m_local->Get(key, out))
		return true;
	if (!s.m_remoteEnabled || !m_remote || !m_remote->Get(key, out))
		return false;
	PrintKey("Downloaded key from remote : %s\n", key);
	// Later reads of this key can then be served locally. The result is ignored: a failed copy
	// still leaves the caller with the downloaded value.
	if (m_local)
		m_local->Set(key, out->data(), out->size(), false);
	return true;
}

bool KVStore::Namespace::Set(std::string_view key, const void* value, size_t size, bool upload)
{
	const KVStoreSettings& s = g_KVStoreSettings;
	if (!s.m_enabled)
		return false;
	// A failed local write ends the call before any upload. The upload's own result is not passed
	// on, so a dead server does not make Set fail.
	if (s.m_localEnabled && m_local && !m_local->Set(key, value, size, upload))
		return false;
	if (s.m_remoteEnabled && m_remote && upload)
		m_remote->Set(key, value, size, upload);
	return true;
}

// --- Files ------------------------------------------------------------------

void FSKVStore::GetNamespace(RCPtr<Namespace>& out, std::string_view name, bool)
{
	out = NameIsSafe(name) ? new FSNamespace(m_root + "/" + std::string(name) + "/") : nullptr;
}

std::string FSKVStore::FSNamespace::PathOf(std::string_view key) const
{
	std::string safe;
	if (!SafeKey(key, &safe))
		return {};
	// The key "ab/cd" becomes "ab+cd" and lands in folder "ab"; the key "ab" is too short and
	// lands in "__". Changing this rule would make files already cached impossible to find.
	const std::string prefix = safe.size() > 2 ? safe.substr(0, 2) : "__";
	return m_folder + "/" + prefix + "/" + safe;
}

bool FSKVStore::FSNamespace::Exists(std::string_view key)
{
	const std::string path = PathOf(key);
	bool exists = false;
	// The FS functions return zero on success, hence the negations here and in Get and Set.
	return !path.empty() && !FS::FileExists(path.c_str(), &exists) && exists;
}

bool FSKVStore::FSNamespace::Get(std::string_view key, std::string* out)
{
	const std::string path = PathOf(key);
	RCPtr<IBlock> file;
	if (path.empty() || FS::OpenFile(file, path.c_str(), FS::ofRead))
		return false;
	// out is resized before the read, so it may have changed even when the result is false.
	out->resize(file->GetSize());
	return !file->Read(0, out->data(), out->size());
}

bool FSKVStore::FSNamespace::Set(std::string_view key, const void* value, size_t size, bool)
{
	const std::string path = PathOf(key);
	if (path.empty())
		return false;
	// Creates the two-character folder that holds the file. Its result is not checked; the save
	// below decides the outcome.
	FS::CreatePath(path.substr(0, path.rfind('/')).c_str());
	RCPtr<IBlock> bytes = new CStaticMemBlock(const_cast<void*>(value), size);
	return !FS::SaveBlockToFile(bytes, path.c_str());
}

// --- HTTP -------------------------------------------------------------------

void HttpKVStore::GetNamespace(RCPtr<Namespace>& out, std::string_view name, bool)
{
	// The namespace holds a reference to this store, so it keeps the store alive and sees when
	// another namespace has switched it off.
	out = NameIsSafe(name) ? new HttpNamespace(this, m_baseUrl + "/" + UrlEncode(name, true) + "/") : nullptr;
}

std::string HttpKVStore::HttpNamespace::UrlOf(std::string_view key) const
{
	std::string safe;
	if (!SafeKey(key, &safe))
		return {};
	// For the key "a/b c" the last part of the URL is "a+b%20c".
	return m_url + "/" + UrlEncode(safe, false);
}

bool HttpKVStore::HttpNamespace::Exists(std::string_view key)
{
	const std::string url = UrlOf(key);
	if (!m_store->IsAlive() || url.empty())
		return false;
	RCPtr<HttpRequest> request = new HttpRequest("GET", (url + "?exists").c_str(), {}, {}, {}, nullptr, 0, nullptr,
												 kExistsSizeLimit, 0, nullptr);
	request->Start();
	// With the default time-out of 200 ms the wait is 180 ms; a smaller TIMEOUT shortens it, a
	// larger one does not lengthen it.
	const bool done = request->Wait(std::min(g_KVStoreSettings.m_remoteTimeout, kKVExistsWaitLimit));
	const bool answered = done && !request->Failed();
	// Any other status is a valid answer meaning "not there" and leaves the store switched on;
	// only a missing answer switches it off.
	const bool found = answered && request->Status() == 200;
	if (!answered)
		m_store->SwitchOff();
	request->Cancel(true);
	return found;
}

bool HttpKVStore::HttpNamespace::Get(std::string_view key, std::string* out)
{
	const std::string url = UrlOf(key);
	if (!m_store->IsAlive() || url.empty())
		return false;
	const KVStoreSettings& s = g_KVStoreSettings;
	const HttpTimeouts timeouts{s.m_remoteTimeout, kConnectTimeout, 0, 0};
	RCPtr<HttpRequest> request =
		new HttpRequest("GET", url.c_str(), {}, {}, {}, nullptr, 0, nullptr, kValueSizeLimit, 0, &timeouts);
	request->Start();
	bool found = false;
	// Reaching the else branch means the request failed or ran out of time; IsDone tells the two
	// apart for the message. The caller's string is assigned only on status 200.
	if (request->Wait(s.m_remoteTimeout) && !request->Failed()) {
		found = request->Status() == 200;
		if (found)
			*out = request->ResponseBody();
	} else {
		if (s.m_verbose)
			PrintKey("KVStore Remote: Get failed %s, %s\n", key,
					 request->IsDone() ? request->GetErrorMessage() : std::string("timeout"));
		m_store->SwitchOff();
	}
	request->Cancel(true);
	return found;
}

bool HttpKVStore::HttpNamespace::Set(std::string_view key, const void* value, size_t size, bool)
{
	const std::string url = UrlOf(key);
	if (!m_store->IsAlive() || url.empty())
		return false;
	const KVStoreSettings& s = g_KVStoreSettings;
	const HttpTimeouts timeouts{s.m_remoteTimeout, kConnectTimeout, 0, 0};
	// The value travels as raw bytes, so its size comes from the caller and zero bytes inside it
	// are kept.
	const std::vector<HttpField> headers = {{"Content-Length", std::to_string(size)},
											{"Content-Type", "application/octet-stream"}};
	RCPtr<HttpRequest> request = new HttpRequest("POST", url.c_str(), {}, {}, headers, static_cast<const char*>(value),
												 size, nullptr, kValueSizeLimit, 0, &timeouts);
	request->Start();
	bool stored = false;
	if (request->Wait(s.m_remoteTimeout) && !request->Failed()) {
		stored = request->Status() == 200;
	} else {
		if (s.m_verbose)
			PrintKey("KVStore Remote: Set failed %s, %s\n", key,
					 request->IsDone() ? request->GetErrorMessage() : std::string("timeout"));
		m_store->SwitchOff();
	}
	request->Cancel(true);
	return stored;
}

// --- The process-wide store ---------------------------------------------------

void InitKVStore(const char* remoteUrl)
{
	KVStoreSettings& s = g_KVStoreSettings;
	// Starts again from the defaults, so flags and time-out from an earlier call do not carry
	// over.
	s = KVStoreSettings{};
	s.m_enabled = VEX::KVStoreEnabled.m_value;
	s.m_remoteEnabled = VEX::KVStoreRemoteEnabled.m_value;
	s.m_localEnabled = VEX::KVStoreLocalEnabled.m_value;

	std::string envRemote, envLocal;
	if (const char* env = getenv("QD_KVSTORE")) {
		const std::vector<std::string> tokens = SplitCommands(env);
		for (size_t i = 0; i < tokens.size(); ++i) {
			const std::string& token = tokens[i];
			// A command that needs an argument but comes last falls through to the unknown-command
			// message. "LOCAL;/tmp/kv;TIMEOUT;500" sets the folder and 500 ms, each ++i stepping
			// over the argument. VERBOSE affects only the unknown commands that follow it.
			const bool argument = i + 1 < tokens.size();
			if (token == "DISABLED" || token == "DISABLE")
				s.m_enabled = false;
			else if (token == "REMOTE" && argument)
				envRemote = tokens[++i];
			else if (token == "LOCAL" && argument)
				envLocal = tokens[++i];
			else if (token == "TIMEOUT" && argument)
				s.m_remoteTimeout = atoi(tokens[++i].c_str());
			else if (token == "VERBOSE")
				s.m_verbose = true;
			else if (token == "FORCE")
				s.m_force = true;
			else if (token == "DONT_WRITE_CAS")
				s.m_noCasWrite = true;
			else if (token == "DONT_READ_CAS")
				s.m_noCasRead = true;
			else if (s.m_verbose)
				printf("Unknown QD_KVSTORE command %s\n", token.c_str());
		}
	}
	// Writes the result back so that the config variables agree with what the environment decided.
	VEX::KVStoreEnabled.Set(s.m_enabled);
	VEX::KVStoreRemoteEnabled.Set(s.m_remoteEnabled);
	VEX::KVStoreLocalEnabled.Set(s.m_localEnabled);

	std::string local = envLocal;
	if (local.empty()) {
		std::string temp;
		if (platform::GetTempFolder(&temp))
			local = temp + "/.builddepcache/";
		else
			printf("WARN: No local .builddepcache\n");
	}
	fflush(stdout);
	// The argument wins over the environment; null or an empty string falls back to it.
	const std::string remote = remoteUrl && *remoteUrl ? remoteUrl : envRemote;
	RCPtr<KVStore> localStore = local.empty() ? nullptr : new FSKVStore(local);
	RCPtr<KVStore> remoteStore = remote.empty() ? nullptr : new HttpKVStore(remote);
	// Replaces any earlier store; code still holding a reference to the old one keeps using it.
	// The new remote store starts switched on.
	g_store = new KVStore(localStore, remoteStore);
}

void DoneKVStore() { g_store.reset(); }

// Returns a counted reference, so the caller's store outlives a DoneKVStore that comes in between.
RCPtr<KVStore> GetKVStore() { return g_store; }

} // namespace MOR

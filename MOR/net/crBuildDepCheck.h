// The key-value cache that the scripts' build-dependency checks keep their
// results in. A namespace (a name) holds keys (any bytes) that map to byte
// values, in two levels: a local store of plain files in a folder and an
// optional remote store over HTTP. Reads try the local store first and copy a
// remote hit into it; writes go to the local store and, when asked, to the
// remote one. A remote store that fails or times out once is switched off
// until the store is made again, so a missing server costs one time-out.
//
// Local layout, root R, namespace N, key K made safe by turning every '/'
// and '\' into '+': the file R/N//P/K, where P is K's first two characters
// ("__" when K has two or fewer). Remote layout, base URL B: B/N//K, and
// B/N//K?exists for the existence query; the server answers 200 with the
// value, 200 for a present key's existence and for an accepted upload, and
// any other status for a missing key.
//
// Keys and namespaces never leave the cache: an empty one, one with a zero
// byte or a "." or ".." part, and a key that begins with "..", are refused
// (a miss, a failed write); the remote store percent-encodes what a URL
// path cannot carry as it is.
//
// Scripts reach the cache through InitKVStore, DoneKVStore, KeyValueStoreSet
// and KeyValueStoreGet (module "crBuildDepCheck", in the engine's script
// folder); the environment variable QD_KVSTORE and the config variables
// bt.KVStoreEnabled, bt.KVStoreRemoteEnabled and bt.KVStoreLocalEnabled
// configure it. Messages go to standard output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MOR/memory/crRefCounted.h"

namespace MOR {

// A store over a local and a remote store (either may be null); its
// namespaces combine the namespaces of the same name of the two.
class KVStore : public RefCounted {
public:
	class Namespace : public RefCounted {
	public:
		Namespace(Namespace* local, Namespace* remote) : m_local(local), m_remote(remote) {}

		virtual bool Exists(std::string_view key);
		virtual bool Get(std::string_view key, std::string* out);
		// upload matters only here: whether the value also goes remote.
		virtual bool Set(std::string_view key, const void* value, size_t size, bool upload);

		Namespace* Local() const { return m_local; }
		Namespace* Remote() const { return m_remote; }

	protected:
		Namespace() = default;

	private:
		RCPtr<Namespace> m_local;
		RCPtr<Namespace> m_remote;
	};

	KVStore(KVStore* local, KVStore* remote) : m_remote(remote), m_local(local) {}

	// out is null when the name is refused.
	virtual void GetNamespace(RCPtr<Namespace>& out, std::string_view name, bool useRemote);

	KVStore* Local() const { return m_local; }
	KVStore* Remote() const { return m_remote; }

protected:
	KVStore() = default;

private:
	RCPtr<KVStore> m_remote;
	RCPtr<KVStore> m_local;
};

// The local store: files under a root folder, through the mount table.
class FSKVStore : public KVStore {
public:
	class FSNamespace : public KVStore::Namespace {
	public:
		explicit FSNamespace(std::string folder) : m_folder(std::move(folder)) {}
		bool Exists(std::string_view key) override;
		bool Get(std::string_view key, std::string* out) override;
		// Written beside the file and moved over it, so a value is whole or absent.
		bool Set(std::string_view key, const void* value, size_t size, bool upload) override;
		// The file of a key; empty when the key is refused.
		std::string PathOf(std::string_view key) const;

	private:
		std::string m_folder; // R/N/
	};

	explicit FSKVStore(std::string root) : m_root(std::move(root)) {}
	void GetNamespace(RCPtr<Namespace>& out, std::string_view name, bool useRemote) override;
	const std::string& Root() const { return m_root; }

private:
	std::string m_root;
};

// The remote store: one HTTP request per operation, on its own thread.
class HttpKVStore : public KVStore {
public:
	class HttpNamespace : public KVStore::Namespace {
	public:
		HttpNamespace(HttpKVStore* store, std::string url) : m_url(std::move(url)), m_store(store) {}
		bool Exists(std::string_view key) override;
		bool Get(std::string_view key, std::string* out) override;
		bool Set(std::string_view key, const void* value, size_t size, bool upload) override;
		// The URL of a key; empty when the key is refused.
		std::string UrlOf(std::string_view key) const;

	private:
		std::string m_url; // B/N/
		RCPtr<HttpKVStore> m_store;
	};

	explicit HttpKVStore(std::string baseUrl) : m_baseUrl(std::move(baseUrl)) {}
	void GetNamespace(RCPtr<Namespace>& out, std::string_view name, bool useRemote) override;
	const std::string& BaseUrl() const { return m_baseUrl; }
	bool IsAlive() const { return m_alive; }
	// After a failed or timed-out request.
	void SwitchOff()
	{
		if (m_disableOnFailure)
			m_alive = false;
	}

private:
	std::string m_baseUrl;
	bool m_disableOnFailure = true;
	bool m_alive = true;
};

// The module's process-wide switches, mirrored from the config variables
// and set from QD_KVSTORE.
struct KVStoreSettings {
	bool m_enabled = true;
	bool m_remoteEnabled = true;
	bool m_localEnabled = true;
	bool m_verbose = false;
	// Accepted from QD_KVSTORE; nothing reads them.
	bool m_force = false;
	bool m_noCasWrite = false;
	bool m_noCasRead = false;
	int32_t m_remoteTimeout = 200; // ms
};
inline constexpr int32_t kKVExistsWaitLimit = 180; // ms
extern KVStoreSettings g_KVStoreSettings;

// (Re)creates the process-wide store: the settings from the config variables
// and QD_KVSTORE, the local folder from QD_KVSTORE or the temporary folder's
// ".builddepcache", the remote URL from the argument or QD_KVSTORE.
void InitKVStore(const char* remoteUrl);
// Releases the store; an operation holding a reference finishes first.
void DoneKVStore();
// The store, or null before InitKVStore and after DoneKVStore.
RCPtr<KVStore> GetKVStore();

} // namespace MOR

// The store client's interface, in the shape the engine calls it: start-up,
// interfaces looked up by version text for the current user, callbacks and
// call results delivered inside RunCallbacks on the caller's thread, and the
// crash-dump hooks.
//
// On this platform no store client exists: with no back end installed,
// SteamAPI_Init fails, every interface is null, nothing is ever delivered
// and the dump hooks do nothing. A back end (the tests' fake) answers the
// interfaces and posts the events the client would send.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

using SteamAPICall = uint64_t;    // a pending asynchronous call; 0 is none
using UGCUpdateHandle = uint64_t; // a Workshop item update in preparation
using UGCQueryHandle = uint64_t;  // a Workshop details query
using PublishedFileId = uint64_t; // a Workshop item

inline constexpr int32_t kSteamResultOK = 1;
inline constexpr int32_t kSteamResultFileNotFound = 9;
// Results of DecompressVoice.
inline constexpr int32_t kVoiceResultOK = 0;
inline constexpr int32_t kVoiceBufferTooSmall = 4;

// --- Events, by callback id ----------------------------------------------------

struct UserStatsReceived {
	static constexpr int32_t kId = 1101;
	uint64_t gameId;
	int32_t result;
	uint64_t steamIdUser;
};
struct UserStatsStored {
	static constexpr int32_t kId = 1102;
	uint64_t gameId;
	int32_t result;
};
struct GameOverlayActivated {
	static constexpr int32_t kId = 331;
	uint8_t active;
};
struct GameLobbyJoinRequested {
	static constexpr int32_t kId = 333;
	uint64_t steamIdLobby;
	uint64_t steamIdFriend;
};
struct LobbyEnter {
	static constexpr int32_t kId = 504;
	uint64_t steamIdLobby;
	uint32_t chatPermissions;
	bool locked;
	uint32_t chatRoomEnterResponse;
};
struct LobbyCreated {
	static constexpr int32_t kId = 513;
	int32_t result;
	uint64_t steamIdLobby;
};
struct GamepadTextInputDismissed {
	static constexpr int32_t kId = 714;
	bool submitted;
	uint32_t submittedText;
};
struct RemoteStorageSubscribePublishedFileResult {
	static constexpr int32_t kId = 1313;
	int32_t result;
	PublishedFileId publishedFileId;
};
struct RemoteStorageUnsubscribePublishedFileResult {
	static constexpr int32_t kId = 1315;
	int32_t result;
	PublishedFileId publishedFileId;
};
struct SteamUGCQueryCompleted {
	static constexpr int32_t kId = 3401;
	UGCQueryHandle handle;
	int32_t result;
	uint32_t numResultsReturned;
	uint32_t totalMatchingResults;
	bool cachedData;
};
struct CreateItemResult {
	static constexpr int32_t kId = 3403;
	int32_t result;
	PublishedFileId publishedFileId;
	bool userNeedsToAcceptWorkshopLegalAgreement;
};
struct SubmitItemUpdateResult {
	static constexpr int32_t kId = 3404;
	int32_t result;
	bool userNeedsToAcceptWorkshopLegalAgreement;
	PublishedFileId publishedFileId;
};

// The details of one item of a Workshop query (the fields the engine reads).
struct SteamUGCDetails {
	PublishedFileId publishedFileId = 0;
	int32_t result = 0;
	uint32_t creatorAppId = 0;
	uint64_t steamIdOwner = 0;
};

// Texts handed to SetItemTags.
struct SteamParamStringArray {
	const char** strings;
	int32_t numStrings;
};

// --- Interfaces ----------------------------------------------------------------

class ISteamUser {
public:
	virtual bool BLoggedOn() = 0;
	virtual uint64_t GetSteamID() = 0;
	// The ticket handle, 0 when none was made.
	virtual uint32_t GetAuthSessionTicket(void* ticket, int32_t maxTicket, uint32_t* ticketSize) = 0;
	// Voice chat: recording of the local player, and decoding of compressed
	// voice data into 16-bit mono PCM at the desired rate. With a result of
	// kVoiceBufferTooSmall, *bytesWritten is the size the data needs.
	virtual void StartVoiceRecording() = 0;
	virtual void StopVoiceRecording() = 0;
	virtual int32_t DecompressVoice(const void* compressed, uint32_t compressedSize, void* destination,
									uint32_t destinationSize, uint32_t* bytesWritten, uint32_t desiredSampleRate) = 0;
	virtual uint32_t GetVoiceOptimalSampleRate() = 0;

protected:
	~ISteamUser() = default;
};

class ISteamFriends {
public:
	virtual const char* GetPersonaName() = 0;
	virtual const char* GetFriendPersonaName(uint64_t steamIdFriend) = 0;
	virtual int32_t GetFriendCount(int32_t friendFlags) = 0;
	virtual uint64_t GetFriendByIndex(int32_t index, int32_t friendFlags) = 0;
	virtual void SetPlayedWith(uint64_t steamIdUserPlayedWith) = 0;
	virtual void ActivateGameOverlayToStore(uint32_t appId, int32_t flag) = 0;
	virtual void ActivateGameOverlayToWebPage(const char* url, int32_t mode) = 0;
	virtual void ActivateGameOverlayInviteDialog(uint64_t steamIdLobby) = 0;

protected:
	~ISteamFriends() = default;
};

class ISteamUtils {
public:
	virtual uint32_t GetAppID() = 0;
	virtual bool IsOverlayEnabled() = 0;
	virtual bool IsSteamInBigPictureMode() = 0;
	virtual bool IsSteamRunningOnSteamDeck() = 0;
	virtual bool InitFilterText(uint32_t filterOptions) = 0;
	virtual int32_t FilterText(int32_t context, uint64_t sourceSteamId, const char* input, char* output,
							   uint32_t outputSize) = 0;
	virtual bool ShowGamepadTextInput(int32_t inputMode, int32_t lineMode, const char* description,
									  uint32_t charMax, const char* existingText) = 0;
	virtual uint32_t GetEnteredGamepadTextLength() = 0;
	virtual bool GetEnteredGamepadTextInput(char* text, uint32_t size) = 0;

protected:
	~ISteamUtils() = default;
};

class ISteamApps {
public:
	virtual const char* GetCurrentGameLanguage() = 0;
	virtual bool GetCurrentBetaName(char* name, int32_t size) = 0;

protected:
	~ISteamApps() = default;
};

class ISteamUserStats {
public:
	virtual bool RequestCurrentStats() = 0;
	virtual bool GetAchievement(const char* name, bool* achieved) = 0;
	virtual bool SetAchievement(const char* name) = 0;
	virtual bool ClearAchievement(const char* name) = 0;
	virtual bool StoreStats() = 0;

protected:
	~ISteamUserStats() = default;
};

class ISteamRemoteStorage {
public:
	virtual int32_t GetFileCount() = 0;
	virtual const char* GetFileNameAndSize(int32_t index, int32_t* size) = 0;
	virtual bool FileExists(const char* name) = 0;
	virtual int32_t GetFileSize(const char* name) = 0;
	virtual int32_t FileRead(const char* name, void* data, int32_t size) = 0;
	virtual bool FileWrite(const char* name, const void* data, int32_t size) = 0;

protected:
	~ISteamRemoteStorage() = default;
};

class ISteamScreenshots {
public:
	// The screenshot's handle, 0 when it was not added.
	virtual uint32_t AddScreenshotToLibrary(const char* file, const char* thumbnail, int32_t width,
											int32_t height) = 0;

protected:
	~ISteamScreenshots() = default;
};

class ISteamInput {
public:
	virtual bool Init(bool explicitlyCallRunFrame) = 0;

protected:
	~ISteamInput() = default;
};

class ISteamMatchmaking {
public:
	virtual SteamAPICall CreateLobby(int32_t lobbyType, int32_t maxMembers) = 0;
	virtual SteamAPICall JoinLobby(uint64_t steamIdLobby) = 0;
	virtual void LeaveLobby(uint64_t steamIdLobby) = 0;
	virtual bool InviteUserToLobby(uint64_t steamIdLobby, uint64_t steamIdInvitee) = 0;
	virtual const char* GetLobbyData(uint64_t steamIdLobby, const char* key) = 0;
	virtual bool SetLobbyData(uint64_t steamIdLobby, const char* key, const char* value) = 0;
	virtual uint64_t GetLobbyOwner(uint64_t steamIdLobby) = 0;
	virtual bool SetLobbyType(uint64_t steamIdLobby, int32_t lobbyType) = 0;

protected:
	~ISteamMatchmaking() = default;
};

class ISteamUGC {
public:
	virtual SteamAPICall CreateItem(uint32_t consumerAppId, int32_t fileType) = 0;
	virtual UGCUpdateHandle StartItemUpdate(uint32_t consumerAppId, PublishedFileId item) = 0;
	virtual bool SetItemTitle(UGCUpdateHandle update, const char* title) = 0;
	virtual bool SetItemDescription(UGCUpdateHandle update, const char* description) = 0;
	virtual bool SetItemVisibility(UGCUpdateHandle update, int32_t visibility) = 0;
	virtual bool SetItemTags(UGCUpdateHandle update, const SteamParamStringArray* tags) = 0;
	virtual bool SetItemContent(UGCUpdateHandle update, const char* contentFolder) = 0;
	virtual bool SetItemPreview(UGCUpdateHandle update, const char* previewFile) = 0;
	virtual bool RemoveItemPreview(UGCUpdateHandle update, uint32_t index) = 0;
	virtual bool AddItemPreviewFile(UGCUpdateHandle update, const char* previewFile, int32_t type) = 0;
	virtual bool UpdateItemPreviewFile(UGCUpdateHandle update, uint32_t index, const char* previewFile) = 0;
	virtual SteamAPICall SubmitItemUpdate(UGCUpdateHandle update, const char* changeNote) = 0;
	virtual UGCQueryHandle CreateQueryUGCDetailsRequest(const PublishedFileId* items, uint32_t count) = 0;
	virtual bool SetReturnAdditionalPreviews(UGCQueryHandle query, bool returnAdditionalPreviews) = 0;
	virtual SteamAPICall SendQueryUGCRequest(UGCQueryHandle query) = 0;
	virtual bool GetQueryUGCResult(UGCQueryHandle query, uint32_t index, SteamUGCDetails* details) = 0;
	virtual uint32_t GetQueryUGCNumAdditionalPreviews(UGCQueryHandle query, uint32_t index) = 0;
	virtual bool GetQueryUGCAdditionalPreview(UGCQueryHandle query, uint32_t index, uint32_t previewIndex,
											  char* url, uint32_t urlSize, char* originalFileName,
											  uint32_t originalFileNameSize, int32_t* previewType) = 0;
	virtual SteamAPICall SubscribeItem(PublishedFileId item) = 0;
	virtual SteamAPICall UnsubscribeItem(PublishedFileId item) = 0;
	virtual uint32_t GetNumSubscribedItems() = 0;
	virtual uint32_t GetSubscribedItems(PublishedFileId* items, uint32_t maxEntries) = 0;
	virtual bool GetItemInstallInfo(PublishedFileId item, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
									uint32_t* timeStamp) = 0;

protected:
	~ISteamUGC() = default;
};

// The interface version texts the engine asks for.
inline constexpr char kSteamUserVersion[] = "SteamUser021";
inline constexpr char kSteamFriendsVersion[] = "SteamFriends017";
inline constexpr char kSteamUtilsVersion[] = "SteamUtils010";
inline constexpr char kSteamAppsVersion[] = "STEAMAPPS_INTERFACE_VERSION008";
inline constexpr char kSteamUserStatsVersion[] = "STEAMUSERSTATS_INTERFACE_VERSION012";
inline constexpr char kSteamRemoteStorageVersion[] = "STEAMREMOTESTORAGE_INTERFACE_VERSION016";
inline constexpr char kSteamScreenshotsVersion[] = "STEAMSCREENSHOTS_INTERFACE_VERSION003";
inline constexpr char kSteamInputVersion[] = "SteamInput006";
inline constexpr char kSteamMatchmakingVersion[] = "SteamMatchMaking009";
inline constexpr char kSteamUGCVersion[] = "STEAMUGC_INTERFACE_VERSION016";

// --- Back end ------------------------------------------------------------------

// What stands behind the client library: its start-up, its interfaces, its
// crash-dump hooks and its exported names (the client library also carries
// the publisher's platform wrapper).
class ISteamBackend {
public:
	virtual bool Init() = 0;
	// The interface for that version text (the utilities without a user), or
	// null; only asked after a successful Init.
	virtual void* FindOrCreateInterface(bool forUser, const char* version) = 0;
	virtual void SetMiniDumpComment(const char* comment) = 0;
	virtual void WriteMiniDump(uint32_t exceptionCode, void* exceptionInfo, uint32_t buildId) = 0;
	// An exported entry point of the library by name, or null.
	virtual void* GetExport(const char* name) = 0;

protected:
	~ISteamBackend() = default;
};

// Installs the back end (tests); null returns to none. Interfaces already
// handed out by the previous one must not be used any more.
void SetSteamBackend(ISteamBackend* backend);

// The client library's handle: null when it is not loaded (no back end).
const void* SteamLibraryHandle();
// Changes with every SetSteamBackend: what was looked up in the library
// before must be looked up again.
uint32_t SteamLibraryGeneration();
// An entry point of the loaded client library, or null.
void* SteamLibraryExport(const char* name);

// --- Callbacks -----------------------------------------------------------------

// A receiver of one kind of event: Run gets the event's record, whether the
// call failed in transport (call results only) and the call.
class SteamCallbackBase {
public:
	virtual void Run(const void* event, bool ioFailure, SteamAPICall call) = 0;
	int32_t CallbackId() const { return m_callbackId; }
	bool IsRegistered() const { return m_registered; }

protected:
	explicit SteamCallbackBase(int32_t id) : m_callbackId(id) {}
	~SteamCallbackBase() = default;

private:
	friend void SteamAPI_RegisterCallback(SteamCallbackBase*, int32_t);
	friend void SteamAPI_UnregisterCallback(SteamCallbackBase*);
	friend void SteamAPI_RegisterCallResult(SteamCallbackBase*, SteamAPICall);
	friend void SteamAPI_UnregisterCallResult(SteamCallbackBase*, SteamAPICall);
	friend void SteamAPI_RunCallbacks();
	int32_t m_callbackId;
	bool m_registered = false;
};

bool SteamAPI_Init();
// Delivers the events that arrived since the last call, in order, on the
// calling thread.
void SteamAPI_RunCallbacks();
void SteamAPI_RegisterCallback(SteamCallbackBase* callback, int32_t id);
void SteamAPI_UnregisterCallback(SteamCallbackBase* callback);
void SteamAPI_RegisterCallResult(SteamCallbackBase* callback, SteamAPICall call);
void SteamAPI_UnregisterCallResult(SteamCallbackBase* callback, SteamAPICall call);
// Both only reach a running client; safe to call from a crash handler.
void SteamAPI_SetMiniDumpComment(const char* comment);
void SteamAPI_WriteMiniDump(uint32_t exceptionCode, void* exceptionInfo, uint32_t buildId);

// The interface of that version for the current user (or, for the
// utilities, without one); null until SteamAPI_Init has succeeded.
void* SteamInternal_FindOrCreateUserInterface(const char* version);
void* SteamInternal_FindOrCreateUtilsInterface(const char* version);

inline ISteamUser* SteamUser() { return static_cast<ISteamUser*>(SteamInternal_FindOrCreateUserInterface(kSteamUserVersion)); }
inline ISteamFriends* SteamFriends() { return static_cast<ISteamFriends*>(SteamInternal_FindOrCreateUserInterface(kSteamFriendsVersion)); }
inline ISteamUtils* SteamUtils() { return static_cast<ISteamUtils*>(SteamInternal_FindOrCreateUtilsInterface(kSteamUtilsVersion)); }
inline ISteamApps* SteamApps() { return static_cast<ISteamApps*>(SteamInternal_FindOrCreateUserInterface(kSteamAppsVersion)); }
inline ISteamUserStats* SteamUserStats() { return static_cast<ISteamUserStats*>(SteamInternal_FindOrCreateUserInterface(kSteamUserStatsVersion)); }
inline ISteamRemoteStorage* SteamRemoteStorage() { return static_cast<ISteamRemoteStorage*>(SteamInternal_FindOrCreateUserInterface(kSteamRemoteStorageVersion)); }
inline ISteamScreenshots* SteamScreenshots() { return static_cast<ISteamScreenshots*>(SteamInternal_FindOrCreateUserInterface(kSteamScreenshotsVersion)); }
inline ISteamInput* SteamInput() { return static_cast<ISteamInput*>(SteamInternal_FindOrCreateUserInterface(kSteamInputVersion)); }
inline ISteamMatchmaking* SteamMatchmaking() { return static_cast<ISteamMatchmaking*>(SteamInternal_FindOrCreateUserInterface(kSteamMatchmakingVersion)); }
inline ISteamUGC* SteamUGC() { return static_cast<ISteamUGC*>(SteamInternal_FindOrCreateUserInterface(kSteamUGCVersion)); }

// The client's side (back ends): queues an event for the next RunCallbacks.
// A callback reaches every receiver registered under its id; a call result
// reaches the one receiver registered for its call.
void SteamPostCallback(int32_t id, const void* event, size_t size);
void SteamPostCallResult(SteamAPICall call, int32_t id, const void* event, size_t size, bool ioFailure);
template <class Event>
void SteamPostCallback(const Event& event)
{
	SteamPostCallback(Event::kId, &event, sizeof event);
}
template <class Event>
void SteamPostCallResult(SteamAPICall call, const Event& event, bool ioFailure = false)
{
	SteamPostCallResult(call, Event::kId, &event, sizeof event, ioFailure);
}

// A callback bound to a member function of its owner.
template <class Owner, class Event>
class SteamCallback final : public SteamCallbackBase {
public:
	using Handler = void (Owner::*)(const Event* event);
	SteamCallback(Owner* owner, Handler handler) : SteamCallbackBase(Event::kId), m_owner(owner), m_handler(handler) {}
	~SteamCallback() { Unregister(); }
	SteamCallback(const SteamCallback&) = delete;
	SteamCallback& operator=(const SteamCallback&) = delete;

	void Register() { SteamAPI_RegisterCallback(this, Event::kId); }
	void Unregister()
	{
		if (IsRegistered())
			SteamAPI_UnregisterCallback(this);
	}
	void Run(const void* event, bool, SteamAPICall) override { (m_owner->*m_handler)(static_cast<const Event*>(event)); }

private:
	Owner* m_owner;
	Handler m_handler;
};

// A call result bound to a member function of its owner; it holds the
// pending call (0 when none).
template <class Owner, class Event>
class SteamCallResult final : public SteamCallbackBase {
public:
	using Handler = void (Owner::*)(const Event* event, bool ioFailure);
	SteamCallResult() : SteamCallbackBase(Event::kId) {}
	~SteamCallResult() { Cancel(); }
	SteamCallResult(const SteamCallResult&) = delete;
	SteamCallResult& operator=(const SteamCallResult&) = delete;

	// Unregisters a call still bound, binds the new one and registers it
	// when it is nonzero.
	void Set(SteamAPICall call, Owner* owner, Handler handler)
	{
		Cancel();
		m_call = call;
		m_owner = owner;
		m_handler = handler;
		if (call)
			SteamAPI_RegisterCallResult(this, call);
	}
	void Cancel()
	{
		if (m_call)
			SteamAPI_UnregisterCallResult(this, m_call);
		m_call = 0;
	}
	SteamAPICall Call() const { return m_call; }
	void Run(const void* event, bool ioFailure, SteamAPICall) override
	{
		m_call = 0; // the layer has already dropped the registration
		(m_owner->*m_handler)(static_cast<const Event*>(event), ioFailure);
	}

private:
	SteamAPICall m_call = 0;
	Owner* m_owner = nullptr;
	Handler m_handler = nullptr;
};

} // namespace platform

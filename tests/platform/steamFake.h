// A Steam client for tests: every interface the engine asks for, answered
// from plain fields the test sets, with the calls that change something
// written to a log, and the client's events posted when the test says so.
#pragma once
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/steam.h"

namespace test {

// One object stands behind the interfaces: FindOrCreateInterface hands out the base that matches a
// version text, and calls through it answer from the public fields a test fills in beforehand.
// Calls that are logged add a line through Log, which TakeLog returns and empties. Asynchronous
// methods take a handle from Call and finish nothing themselves. Setting an achievement or
// subscribing to an item is logged but leaves the fields as they were, so a test that wants the
// new state sets it. There is no lock, so calls that write the log must not overlap on different
// threads.
class FakeSteam final : public platform::ISteamBackend,
						public platform::ISteamUser,
						public platform::ISteamFriends,
						public platform::ISteamUtils,
						public platform::ISteamApps,
						public platform::ISteamUserStats,
						public platform::ISteamRemoteStorage,
						public platform::ISteamScreenshots,
						public platform::ISteamInput,
						public platform::ISteamMatchmaking,
						public platform::ISteamUGC {
public:
	struct Friend {
		uint64_t id;
		std::string name;
		int32_t flags;
	};
	struct Preview {
		int32_t type;
		std::string file;
	};
	struct Installed {
		bool installed;
		std::string folder;
	};

	// Start-up and interfaces.
	bool initOk = true;
	// Checked before anything else in FindOrCreateInterface, so a text listed here is refused with
	// or without a user.
	std::set<std::string> missing; // version texts answered with null
	std::map<std::string, void*> exports;
	std::string dumpComment;

	// The user and the client.
	uint32_t appId = 440;
	bool loggedOn = true;
	uint64_t steamId = 0x0110000100000005ull;
	bool onDeck = false;
	int voiceStarts = 0, voiceStops = 0;
	uint32_t voiceRate = 0;
	const char* personaName = "Tester";
	std::vector<Friend> friends;
	const char* language = "english";
	bool onBeta = false;
	std::string betaName;
	bool filterTextReady = true;
	std::map<std::string, std::string> filtered; // input -> output; others unfiltered
	bool keyboardShows = true;
	std::string enteredText;
	uint32_t screenshotHandle = 7;
	std::string ticket = "T1CK";

	// Achievements: name -> achieved; set fails for these names.
	std::map<std::string, bool> achievements;
	// A name listed here makes SetAchievement return false, though the attempt is still logged.
	std::set<std::string> setFails;
	bool storeOk = true;
	bool requestOk = true;

	// Cloud files; a short read gives this many bytes when >= 0.
	std::map<std::string, std::string> files;
	// With -1 FileRead gives the smaller of the size asked for and the file's length.
	int32_t shortRead = -1;

	// Matchmaking.
	std::map<std::string, std::string> lobbyData;
	uint64_t lobbyOwner = 0x0110000100000009ull;
	bool inviteOk = true;

	// Workshop.
	std::map<platform::PublishedFileId, platform::SteamUGCDetails> details;
	std::vector<Preview> previews;
	// A vector and not a map, so GetSubscribedItems lists the items in the order the test added
	// them.
	std::vector<std::pair<platform::PublishedFileId, Installed>> subscribed;

	// Asynchronous calls: the next handle (0 gives a call that never starts).
	platform::SteamAPICall nextCall = 100;
	// The handle the latest asynchronous call returned, or 0 when that call did not start; a test
	// can use it to name the call it wants answered.
	platform::SteamAPICall lastCall = 0;

	// What the engine did, one line per changing call.
	std::vector<std::string> log;

	// --- The back end
	bool Init() override { return initOk; }
	// The two values of forUser answer disjoint sets: without a user only the utilities are found,
	// and with one the utilities' text gives null like an unknown text.
	void* FindOrCreateInterface(bool forUser, const char* version) override
	{
		if (missing.count(version))
			return nullptr;
		// As a std::string, the comparisons below are by text and not by pointer.
		const std::string v = version;
		if (!forUser)
			return v == platform::kSteamUtilsVersion ? static_cast<ISteamUtils*>(this) : nullptr;
		// The cast before the conversion to void* matters: each base has its own address inside
		// this object, and the caller can only turn the pointer back into the interface it asked
		// for. Returning plain this would hand out the wrong method table for a base that does not
		// lie at the start.
		if (v == platform::kSteamUserVersion) return static_cast<ISteamUser*>(this);
		if (v == platform::kSteamFriendsVersion) return static_cast<ISteamFriends*>(this);
		if (v == platform::kSteamAppsVersion) return static_cast<ISteamApps*>(this);
		if (v == platform::kSteamUserStatsVersion) return static_cast<ISteamUserStats*>(this);
		if (v == platform::kSteamRemoteStorageVersion) return static_cast<ISteamRemoteStorage*>(this);
		if (v == platform::kSteamScreenshotsVersion) return static_cast<ISteamScreenshots*>(this);
		if (v == platform::kSteamInputVersion) return static_cast<ISteamInput*>(this);
		if (v == platform::kSteamMatchmakingVersion) return static_cast<ISteamMatchmaking*>(this);
		if (v == platform::kSteamUGCVersion) return static_cast<ISteamUGC*>(this);
		return nullptr;
	}
	void SetMiniDumpComment(const char* comment) override { dumpComment = comment; }
	void WriteMiniDump(uint32_t, void*, uint32_t) override {}
	void* GetExport(const char* name) override
	{
		auto it = exports.find(name);
		return it == exports.end() ? nullptr : it->second;
	}

	// --- User
	bool BLoggedOn() override { return loggedOn; }
	uint64_t GetSteamID() override { return steamId; }
	// An empty ticket returns 0 and leaves out and size unwritten. Otherwise the ticket is cut to
	// max bytes, without a terminating zero: "T1CK" with a max of 2 writes "T1", sets size to 2
	// and still returns the fixed handle 3.
	uint32_t GetAuthSessionTicket(void* out, int32_t max, uint32_t* size) override
	{
		if (ticket.empty())
			return 0;
		*size = uint32_t(std::min<size_t>(ticket.size(), size_t(max)));
		memcpy(out, ticket.data(), *size);
		return 3;
	}
	void StartVoiceRecording() override { ++voiceStarts; }
	void StopVoiceRecording() override { ++voiceStops; }
	// Identity decoding: the compressed bytes are the PCM.
	int32_t DecompressVoice(const void* data, uint32_t size, void* out, uint32_t outSize, uint32_t* written,
							uint32_t) override
	{
		*written = size;
		// The full size is already in written by now, so a caller refused here can grow its buffer
		// and try again: 100 bytes into a buffer of 60 report 100 and copy nothing, while a buffer
		// of exactly 100 passes.
		if (size > outSize)
			return platform::kVoiceBufferTooSmall;
		memcpy(out, data, size);
		return platform::kVoiceResultOK;
	}
	uint32_t GetVoiceOptimalSampleRate() override { return voiceRate; }

	// --- Friends
	const char* GetPersonaName() override { return personaName; }
	// The name returned points into friends, so it holds only until the test changes that list. An
	// unknown id gives null.
	const char* GetFriendPersonaName(uint64_t id) override
	{
		for (const Friend& f : friends)
			if (f.id == id)
				return f.name.c_str();
		return nullptr;
	}
	int32_t GetFriendCount(int32_t flags) override { return int32_t(Matching(flags).size()); }
	// Counts within the list filtered by flags, not within friends, so the index must go with the
	// flags that were given to GetFriendCount. An index outside the list gives 0.
	uint64_t GetFriendByIndex(int32_t index, int32_t flags) override
	{
		const auto list = Matching(flags);
		return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : 0;
	}
	void SetPlayedWith(uint64_t id) override { Log("SetPlayedWith(%llu)", (unsigned long long)id); }
	void ActivateGameOverlayToStore(uint32_t app, int32_t flag) override { Log("ToStore(%u,%d)", app, flag); }
	void ActivateGameOverlayToWebPage(const char* url, int32_t mode) override { Log("ToWebPage(%s,%d)", url, mode); }
	void ActivateGameOverlayInviteDialog(uint64_t lobby) override { Log("Invite(%llu)", (unsigned long long)lobby); }

	// --- Utilities
	uint32_t GetAppID() override { return appId; }
	bool IsOverlayEnabled() override { return true; }
	bool IsSteamInBigPictureMode() override { return false; }
	bool IsSteamRunningOnSteamDeck() override { return onDeck; }
	bool InitFilterText(uint32_t) override { return filterTextReady; }
	// Text without an entry in filtered returns 0 with output untouched, so the caller has to keep
	// its input. A match returns 1 whatever was replaced, and is cut to size - 1 characters.
	int32_t FilterText(int32_t context, uint64_t source, const char* input, char* output, uint32_t size) override
	{
		Log("FilterText(%d,%llu,%s,%u)", context, (unsigned long long)source, input, size);
		auto it = filtered.find(input);
		if (it == filtered.end())
			return 0;
		snprintf(output, size, "%s", it->second.c_str());
		return 1;
	}
	bool ShowGamepadTextInput(int32_t inputMode, int32_t lineMode, const char* description, uint32_t max,
							  const char* existing) override
	{
		Log("ShowKeyboard(%d,%d,%s,%u,%s)", inputMode, lineMode, description, max, existing);
		return keyboardShows;
	}
	// The length leaves out the terminating zero, so GetEnteredGamepadTextInput needs a size one
	// larger: "abc" read with a size of 3 comes back as "ab".
	uint32_t GetEnteredGamepadTextLength() override { return uint32_t(enteredText.size()); }
	bool GetEnteredGamepadTextInput(char* text, uint32_t size) override
	{
		snprintf(text, size, "%s", enteredText.c_str());
		return true;
	}

	// --- Apps
	const char* GetCurrentGameLanguage() override { return language; }
	// The name is written even when onBeta is false; the return value alone says whether it
	// counts.
	bool GetCurrentBetaName(char* name, int32_t size) override
	{
		snprintf(name, size_t(size), "%s", betaName.c_str());
		return onBeta;
	}

	// --- User stats
	bool RequestCurrentStats() override { return requestOk; }
	// An unknown name returns false and leaves achieved unwritten, which differs from a known
	// achievement that is not yet achieved: that one returns true and writes false.
	bool GetAchievement(const char* name, bool* achieved) override
	{
		auto it = achievements.find(name);
		if (it == achievements.end())
			return false;
		*achieved = it->second;
		return true;
	}
	bool SetAchievement(const char* name) override
	{
		Log("SetAchievement(%s)", name);
		return !setFails.count(name);
	}
	bool ClearAchievement(const char* name) override
	{
		Log("ClearAchievement(%s)", name);
		return true;
	}
	bool StoreStats() override
	{
		Log("StoreStats");
		return storeOk;
	}

	// --- Remote storage
	int32_t GetFileCount() override { return int32_t(files.size()); }
	// Files come in the map's order, sorted by name and not by time of writing. The index must be
	// below GetFileCount, as nothing checks it here.
	const char* GetFileNameAndSize(int32_t index, int32_t* size) override
	{
		auto it = files.begin();
		std::advance(it, index);
		*size = int32_t(it->second.size());
		return it->first.c_str();
	}
	bool FileExists(const char* name) override { return files.count(name) != 0; }
	int32_t GetFileSize(const char* name) override { return int32_t(files[name].size()); }
	int32_t FileRead(const char* name, void* data, int32_t size) override
	{
		const std::string& bytes = files[name];
		// A shortRead of 0 or more replaces the count returned: with 4, a read of 10 bytes from a
		// 10-byte file copies and returns 4. It must not exceed the file's length, since the copy
		// below is limited only by the caller's size.
		const int32_t n = shortRead >= 0 ? shortRead : std::min<int32_t>(size, int32_t(bytes.size()));
		memcpy(data, bytes.data(), size_t(std::min<int32_t>(n, size)));
		return n;
	}
	bool FileWrite(const char* name, const void* data, int32_t size) override
	{
		// Assigned with its length, so zero bytes inside the data are kept; earlier content is
		// replaced whole.
		files[name].assign(static_cast<const char*>(data), size_t(size));
		return true;
	}

	// --- Screenshots
	uint32_t AddScreenshotToLibrary(const char* file, const char* thumbnail, int32_t w, int32_t h) override
	{
		// A null thumbnail is logged as a word, because a null pointer must not reach %s.
		Log("AddScreenshot(%s,%s,%d,%d)", file, thumbnail ? thumbnail : "null", w, h);
		return screenshotHandle;
	}

	// --- Input
	bool Init(bool) override { return true; }

	// --- Matchmaking
	platform::SteamAPICall CreateLobby(int32_t type, int32_t maxMembers) override
	{
		Log("CreateLobby(%d,%d)", type, maxMembers);
		return Call();
	}
	platform::SteamAPICall JoinLobby(uint64_t lobby) override
	{
		Log("JoinLobby(%llu)", (unsigned long long)lobby);
		return Call();
	}
	void LeaveLobby(uint64_t lobby) override { Log("LeaveLobby(%llu)", (unsigned long long)lobby); }
	bool InviteUserToLobby(uint64_t lobby, uint64_t user) override
	{
		Log("InviteUserToLobby(%llu,%llu)", (unsigned long long)lobby, (unsigned long long)user);
		return inviteOk;
	}
	// The lobby id is ignored: all lobbies share lobbyData, so what SetLobbyData stores for one is
	// read back for another. A missing key gives null, not an empty text.
	const char* GetLobbyData(uint64_t, const char* key) override
	{
		auto it = lobbyData.find(key);
		return it == lobbyData.end() ? nullptr : it->second.c_str();
	}
	bool SetLobbyData(uint64_t, const char* key, const char* value) override
	{
		lobbyData[key] = value;
		return true;
	}
	uint64_t GetLobbyOwner(uint64_t) override { return lobbyOwner; }
	bool SetLobbyType(uint64_t lobby, int32_t type) override
	{
		Log("SetLobbyType(%llu,%d)", (unsigned long long)lobby, type);
		return true;
	}

	// --- UGC
	platform::SteamAPICall CreateItem(uint32_t app, int32_t type) override
	{
		Log("CreateItem(%u,%d)", app, type);
		return Call();
	}
	platform::UGCUpdateHandle StartItemUpdate(uint32_t app, platform::PublishedFileId item) override
	{
		Log("StartItemUpdate(%u,%llu)", app, (unsigned long long)item);
		// The same handle for every update; the setters below ignore it, so the log's order is
		// what ties them to an item.
		return 77;
	}
	bool SetItemTitle(platform::UGCUpdateHandle, const char* text) override { return Log("Title(%s)", text); }
	bool SetItemDescription(platform::UGCUpdateHandle, const char* text) override { return Log("Description(%s)", text); }
	bool SetItemVisibility(platform::UGCUpdateHandle, int32_t v) override { return Log("Visibility(%d)", v); }
	// Builds its line without Log, whose buffer is fixed, so a long list of tags is not cut. Two
	// tags a and b give "Tags(a,b)", and none give "Tags()".
	bool SetItemTags(platform::UGCUpdateHandle, const platform::SteamParamStringArray* tags) override
	{
		std::string line = "Tags(";
		for (int32_t i = 0; i < tags->numStrings; ++i)
			line += (i ? "," : "") + std::string(tags->strings[i]);
		log.push_back(line + ")");
		return true;
	}
	bool SetItemContent(platform::UGCUpdateHandle, const char* folder) override { return Log("Content(%s)", folder); }
	bool SetItemPreview(platform::UGCUpdateHandle, const char* file) override { return Log("Preview(%s)", file); }
	bool RemoveItemPreview(platform::UGCUpdateHandle, uint32_t index) override { return Log("RemovePreview(%u)", index); }
	bool AddItemPreviewFile(platform::UGCUpdateHandle, const char* file, int32_t type) override
	{
		return Log("AddPreview(%s,%d)", file, type);
	}
	bool UpdateItemPreviewFile(platform::UGCUpdateHandle, uint32_t index, const char* file) override
	{
		return Log("UpdatePreview(%u,%s)", index, file);
	}
	platform::SteamAPICall SubmitItemUpdate(platform::UGCUpdateHandle, const char* note) override
	{
		Log("Submit(%s)", note);
		return Call();
	}
	platform::UGCQueryHandle CreateQueryUGCDetailsRequest(const platform::PublishedFileId* items, uint32_t n) override
	{
		Log("Query(%llu,%u)", (unsigned long long)items[0], n);
		// The first item's id doubles as the query handle, which is how GetQueryUGCResult finds
		// its entry in details. Further items are counted in the log but not answered, and the
		// list must hold at least one.
		return items[0];
	}
	bool SetReturnAdditionalPreviews(platform::UGCQueryHandle, bool on) override { return Log("AdditionalPreviews(%d)", on); }
	platform::SteamAPICall SendQueryUGCRequest(platform::UGCQueryHandle) override { return Call(); }
	bool GetQueryUGCResult(platform::UGCQueryHandle query, uint32_t, platform::SteamUGCDetails* out) override
	{
		auto it = details.find(query);
		if (it == details.end())
			return false;
		*out = it->second;
		return true;
	}
	uint32_t GetQueryUGCNumAdditionalPreviews(platform::UGCQueryHandle, uint32_t) override
	{
		return uint32_t(previews.size());
	}
	// The index must be below GetQueryUGCNumAdditionalPreviews. The address is made from the index
	// alone, while name and type come from the entry in previews.
	bool GetQueryUGCAdditionalPreview(platform::UGCQueryHandle, uint32_t, uint32_t i, char* url, uint32_t urlSize,
									  char* name, uint32_t nameSize, int32_t* type) override
	{
		snprintf(url, urlSize, "http://preview/%u", i);
		snprintf(name, nameSize, "%s", previews[i].file.c_str());
		*type = previews[i].type;
		return true;
	}
	platform::SteamAPICall SubscribeItem(platform::PublishedFileId item) override
	{
		Log("Subscribe(%llu)", (unsigned long long)item);
		return Call();
	}
	platform::SteamAPICall UnsubscribeItem(platform::PublishedFileId item) override
	{
		Log("Unsubscribe(%llu)", (unsigned long long)item);
		return Call();
	}
	uint32_t GetNumSubscribedItems() override { return uint32_t(subscribed.size()); }
	uint32_t GetSubscribedItems(platform::PublishedFileId* items, uint32_t max) override
	{
		uint32_t n = 0;
		for (; n < max && n < subscribed.size(); ++n)
			items[n] = subscribed[n].first;
		return n;
	}
	// An item that is subscribed but not installed is answered like an unknown one: false, with
	// the outputs untouched. For an installed one, size and stamp are fixed values, so only the
	// folder tells items apart.
	bool GetItemInstallInfo(platform::PublishedFileId item, uint64_t* size, char* folder, uint32_t folderSize,
							uint32_t* stamp) override
	{
		for (const auto& [id, info] : subscribed)
			if (id == item && info.installed) {
				*size = 1;
				*stamp = 2;
				snprintf(folder, folderSize, "%s", info.folder.c_str());
				return true;
			}
		return false;
	}

	// Takes the whole log.
	std::string TakeLog()
	{
		// Each line ends in a semicolon, the last one too: two calls give
		// "StoreStats;JoinLobby(5);". An empty log gives an empty text, and a second take returns
		// only what was logged since the first.
		std::string all;
		for (const std::string& line : log)
			all += line + ";";
		log.clear();
		return all;
	}

private:
	// One shared bit is enough: flags of 6 match a friend with 4, and a friend with 0 is never
	// listed. The order of friends is kept, so count and index agree as long as the test does not
	// change the list between them.
	std::vector<uint64_t> Matching(int32_t flags) const
	{
		std::vector<uint64_t> ids;
		for (const Friend& f : friends)
			if (f.flags & flags)
				ids.push_back(f.id);
		return ids;
	}
	platform::SteamAPICall Call()
	{
		lastCall = nextCall;
		// A 0 stays 0, so every later call also fails to start until the test sets nextCall again.
		// From 100, calls return 100, 101 and so on.
		if (nextCall)
			++nextCall;
		return lastCall;
	}
	// Returns true so that a setter can log and report success in one statement. The arguments go
	// straight to snprintf, so they must match the format and a std::string has to be passed as
	// c_str(). Lines are cut at 511 characters.
	template <class... A>
	bool Log(const char* format, A... args)
	{
		char line[512];
		snprintf(line, sizeof line, format, args...);
		log.push_back(line);
		return true;
	}
};

} // namespace test

// Steam Workshop items for scripts: the install folders of the subscribed
// items, and six operations (create, update, ownership, subscribe,
// unsubscribe, preview images) that finish with the client's call results.
// Items and users are 64-bit ids given as decimal texts or numbers. Nothing
// works in tool mode.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/asyncLuaOp.h"
#include "app/services/appSteam.h"

namespace VEX {

using namespace platform;

// Returns null for success, so the result can go straight into m_error, where null means no error.
// Any other code yields a text, never null. The texts are literals with static lifetime, so
// callers may keep the pointer without copying or freeing it.
const char* SteamResultText(int32_t code)
{
	// Indexed by code minus 3: code 3 is the first entry, code 15 is entry 12, "Access denied".
	// The null entry holds the place of code 4, and removing it would shift every later text by
	// one. The two adjacent literals about the already linked external account form one entry.
	static const char* const kTexts[] = {
		"No/failed network connection",
		nullptr,
		"Password/ticket is invalid",
		"Same user is logged in elsewhere",
		"Protocol version is incorrect",
		"Incorrect parameter",
		"File was not found",
		"Called method busy - action not taken",
		"Called object was in an invalid state",
		"Name is invalid",
		"Email is invalid",
		"Name is not unique",
		"Access denied",
		"Operation timed out",
		"VAC banned",
		"Account not found",
		"SteamID is invalid",
		"The requested service is currently unavailable",
		"The user is not logged on",
		"Request is pending (may be in process, or waiting on third party)",
		"Encryption or Decryption failed",
		"Insufficient privilege",
		"Limit exceeded (file size, quota, ...)",
		"Access has been revoked (used for revoked guest passes);",
		"License/Guest pass has expired",
		"Guest pass has already been redeemed",
		"The request is a duplicate and the action has already occurred in the past, ignored this time",
		"All the games in this guest pass redemption request are already owned by the user",
		"IP address not found",
		"Failed to write changes to the data storage",
		"Failed to acquire access lock for this operation",
		"Login session replaced",
		"Connect failed",
		"Handshake failed",
		"IO Failure",
		"Remote disconnect",
		"Failed to find the shopping cart",
		"Blocked - a user didn't allow it",
		"Target is ignoring sender",
		"Nothing matching the request found",
		"Account disabled",
		"This service is not accepting content changes right now (read-only)",
		"Account doesn't have value, so this feature isn't available",
		"Allowed to take this action, but only because requester is admin",
		"A version mismatch in content transmitted within the Steam protocol",
		"The current CM can't service the user making a request, user should try another",
		"You are already logged in elsewhere, this cached credential login has failed.",
		"You are already logged in elsewhere, you must wait",
		"Long running operation (content download) suspended/paused",
		"Operation canceled (typically by user: content download);",
		"Operation canceled because data is ill formed or unrecoverable",
		"Operation canceled - not enough disk space",
		"An remote call or IPC call failed",
		"Password could not be verified as it's unset server side",
		"External account (PSN, Facebook, ...) is not linked to a Steam account",
		"PSN ticket was invalid",
		"External account (PSN, Facebook, ...) is already linked to some other account, must explicitly request "
		"to replace/delete the link first",
		"The sync cannot resume due to a conflict between the local and remote files",
		"The requested new password is not legal",
		"New value is the same as the old one (secret question and answer)",
		"Account login denied due to 2nd factor authentication failure",
		"The requested new password is the same as the old one",
		"Account login denied due to invalid auth code",
		"Account login denied due to 2nd factor auth failure (and no mail has been sent)",
		"Hardware not capable of IPT",
		"IPT initialization failed",
		"Operation failed due to parental control restrictions for current user",
		"Facebook query returned an error",
		"Account login denied due to expired auth code",
		"IP login restriction failed",
		"Account locked down",
		"Email not verified",
		"No matching URL",
		"Bad response - parse failure, missing field, ...",
		"The user cannot complete the action until they re-enter their password",
		"The value entered is outside the acceptable range",
		"Something happened that we didn't expect to ever happen",
		"The requested service has been configured to be unavailable (disabled)",
		"The set of files submitted to the CEG server are not valid!",
		"The device being used is not allowed to perform this action",
		"The action could not be complete because it is region restricted",
		"Temporary limit exceeded, try again later",
		"Need two-factor code to login",
		"The thing you're trying to access has been deleted",
		"Login attempt failed (throttling)",
		"Two factor code mismatch",
		"Activation code for two-factor didn't match",
		"Account has been associated with multiple partners",
		"Data not modified",
		"The account does not have a mobile device associated with it",
		"The time presented is out of sync",
		"SMS code failure (no match, none pending, ...);",
		"Too many accounts access this resource",
		"Too many changes to this account",
		"Too many changes to this phone",
		"Cannot refund to payment method, must use wallet",
		"Cannot send an email",
		"Can't perform operation till payment has settled",
		"Needs to provide a valid captcha",
		"A game server login token (owned by this token's owner) has been banned",
		"Game server owner is denied for other reason (account lock, community ban, vac ban, missing phone)",
		"Invalid item type - the type of thing we were requested to act on is invalid",
		"The IP address has been banned from taking this action",
	};
	// Codes 3 to 105 make 103 entries. A dropped line or a forgotten comma, which would silently
	// join two texts, changes the count and stops the build. Two swapped texts are not noticed.
	static_assert(std::size(kTexts) == 105 - 3 + 1);
	if (code == kSteamResultOK)
		return nullptr;
	// Code 4 is in range but finds the null entry, so it falls through to the general text, as do
	// codes below 3 other than success and codes above 105.
	if (code >= 3 && code <= 105)
		if (const char* text = kTexts[code - 3])
			return text;
	return "Failed";
}

namespace {

constexpr char kInvalidParameter[] = "Invalid Parameter";
constexpr char kFailed[] = "Failed";

// An id given as a decimal text or a number; anything else is 0.
uint64_t ReadSteamId(lua_State* L, int index)
{
	// The type is tested first because lua_tostring returns null for values that are neither
	// strings nor numbers, and strtoull must not be given null.
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return 0;
	lua_pushvalue(L, index); // converted on a copy: the caller's value stays a number
	// Parsing stops at the first character that is no digit: "123abc" gives 123 and a text without
	// leading digits gives 0. A value beyond 64 bits gives the largest uint64_t. The text belongs
	// to the copy on the stack, so it has to be parsed before the pop.
	const uint64_t id = strtoull(lua_tostring(L, -1), nullptr, 10);
	lua_pop(L, 1);
	return id;
}

// Gives 0 while the utils interface is absent, so callers need no null check of their own.
uint32_t WorkshopAppId() { return g_SteamUtils ? g_SteamUtils->GetAppID() : 0; }

// Ids go back to scripts as text because a Lua number cannot hold every unsigned 64-bit value
// exactly. ReadSteamId takes the same text back unchanged.
void PushId(lua_State* L, uint64_t id)
{
	// The largest id has 20 digits, so 21 bytes with the terminator fit.
	char text[24];
	snprintf(text, sizeof text, "%" PRIu64, id);
	lua_pushstring(L, text);
}

// The shared frame of the six operations: the checks of ReadParams, the call
// issued by Start and the error text of the call result. Derived classes
// give their name, their parameter count check, what they read, the call
// they issue and what they do with the result.
template <class Derived, class Event>
class AsyncSteamWorkshopOp : public AsyncLuaOp {
public:
	// Returns the number of values pushed: 0 when the parameters were taken, 1 when an error text
	// lies on the stack instead. Nothing is sent to the client here; the values wait in the
	// derived object until Start.
	int ReadParams(lua_State* L) override
	{
		Derived& self = static_cast<Derived&>(*this);
		// Comes before Read, which relies on the stack layout that CountOk has accepted. A wrong
		// call gets only the returned text, without the argument report made below.
		if (!self.CountOk(L)) {
			lua_pushstring(L, kInvalidParameter);
			return 1;
		}
		// The tool mode test comes first, so SteamUGC is not called in that mode. The text names
		// the condition that did not hold.
		const char* problem = MOR::IsTupMode() ? "!MOR::IsTupMode()" : !SteamUGC() ? "::SteamUGC()" : nullptr;
		if (problem) {
			char name[96];
			// The longest name, "VEX::AsyncSteamWorkshopUnsubscribeItem::ReadParams", has 50
			// characters, and snprintf would cut a longer one rather than overrun the buffer.
			snprintf(name, sizeof name, "VEX::AsyncSteamWorkshop%s::ReadParams", Derived::kName);
			LuaReportArgError(L, name, problem, 1);
			lua_pushstring(L, kFailed);
			return 1;
		}
		self.Read(L);
		return 0;
	}

	// A call the client refused (handle 0) ends the operation at once with
	// "Failed": nothing else would ever finish it.
	bool Start() override
	{
		// The interface is fetched again instead of being kept from ReadParams. If it is gone by
		// now, the call handle stays 0 and the operation takes the refused path below.
		ISteamUGC* ugc = SteamUGC();
		const SteamAPICall call = ugc ? static_cast<Derived&>(*this).Issue(ugc) : 0;
		m_result.Set(call, static_cast<Derived*>(this), &AsyncSteamWorkshopOp::OnResult);
		if (!call) {
			m_error = kFailed;
			Done();
		}
		// True is returned on the refused path too: the failure reaches the script through m_error
		// and PushResults, not through this value.
		return true;
	}

	// The first result is the error, nil on success, and the operation's own values follow only on
	// success. A created item gives nil, "123", false, so 3 is returned; a failed one gives just
	// the text and 1. PushValues must return exactly the number of values it pushed.
	int PushResults(lua_State* L) override
	{
		if (m_error) {
			lua_pushstring(L, m_error);
			return 1;
		}
		lua_pushnil(L);
		return 1 + static_cast<Derived&>(*this).PushValues(L);
	}

protected:
	// The order matters. m_error is set first because the Completed methods read it and the
	// ownership query may replace it. Done comes last, when the values for PushResults are in
	// place.
	void OnResult(const Event* event, bool ioFailure)
	{
		// An I/O failure takes precedence over the result code in the event, which is then not
		// consulted for the error text.
		m_error = ioFailure ? kFailed : SteamResultText(event->result);
		// Called after failures too, so a Completed method that needs a good result has to test
		// m_error itself.
		static_cast<Derived&>(*this).Completed(*event);
		Done();
	}

	// Null means success. It points only to static texts, so it is never freed.
	const char* m_error = nullptr;
	SteamCallResult<Derived, Event> m_result;
};

// Prints the failure of a call whose outcome only the script otherwise sees.
void PrintWorkshopError(const char* what, const char* error, int32_t code)
{
	// The numeric code is printed, not the text, since several codes share "Failed" and could not
	// be told apart by it. A success prints nothing.
	if (error && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("%s error: %d", what, code);
}

} // namespace

// Takes no parameters and ignores any that are given. On success the script receives nil, the new
// item's id as text and whether the user still has to accept the workshop agreement.
class AsyncSteamWorkshopCreateItem final : public AsyncSteamWorkshopOp<AsyncSteamWorkshopCreateItem, CreateItemResult> {
public:
	static constexpr const char* kName = "CreateItem";
	bool CountOk(lua_State*) { return true; }
	void Read(lua_State*) {}
	SteamAPICall Issue(ISteamUGC* ugc) { return ugc->CreateItem(WorkshopAppId(), 0); }
	void Completed(const CreateItemResult& event)
	{
		// Stored even after a failure, which does no harm because PushResults then stops before
		// PushValues.
		m_item = event.publishedFileId;
		m_legalAgreement = event.userNeedsToAcceptWorkshopLegalAgreement;
	}
	int PushValues(lua_State* L)
	{
		PushId(L, m_item);
		lua_pushboolean(L, m_legalAgreement);
		return 2;
	}

private:
	uint64_t m_item = 0;
	bool m_legalAgreement = false;
};

// Takes one table describing the change. Read copies the fields into members, so Issue needs no
// Lua state. On success the script receives nil and the legal agreement flag.
class AsyncSteamWorkshopUpdateItem final : public AsyncSteamWorkshopOp<AsyncSteamWorkshopUpdateItem, SubmitItemUpdateResult> {
public:
	static constexpr const char* kName = "UpdateItem";
	static constexpr size_t kMaxTags = 20;

	// Only the first argument is tested, and further ones are ignored. Read depends on the table
	// being at index 1.
	bool CountOk(lua_State* L) { return lua_type(L, 1) == LUA_TTABLE; }

	// Each lua_getfield pushes a value even when the field is missing, hence the pop after every
	// field whether or not it was used. The table must remain at index 1 throughout.
	void Read(lua_State* L)
	{
		lua_getfield(L, 1, "item_id");
		m_item = ReadSteamId(L, -1);
		lua_pop(L, 1);
		ReadText(L, "title", m_title);
		ReadText(L, "description", m_description);
		ReadText(L, "content_os_folder", m_contentFolder);
		ReadText(L, "image_os_filename", m_imageFile);
		ReadText(L, "change_note", m_changeNote);
		lua_getfield(L, 1, "publish");
		// Only a real boolean true publishes; 1 or "true" does not count.
		m_publish = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
		lua_pop(L, 1);

		if (lua_getfield(L, 1, "tags") == LUA_TTABLE) {
			// The limit applies to list positions, not to accepted tags: with 25 entries of which
			// the third is a boolean, positions 1 to 20 are looked at and 19 tags are kept.
			const size_t n = std::min<size_t>(lua_rawlen(L, -1), kMaxTags);
			for (size_t i = 1; i <= n; ++i) {
				const int type = lua_rawgeti(L, -1, lua_Integer(i));
				if (type == LUA_TSTRING || type == LUA_TNUMBER) {
					size_t length = 0;
					// lua_tolstring turns a number into a string in place, but only in the copy
					// pushed by lua_rawgeti, so the script's table keeps its number. The length is
					// passed on so that embedded zero bytes do not end the copy early.
					const char* text = lua_tolstring(L, -1, &length);
					m_tags.emplace_back(text, length);
				}
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
		// A list that does not read is left out whole: a partly read one
		// would fill its gaps with index 0 or empty names.
		if (lua_getfield(L, 1, "add_screenshots") == LUA_TTABLE && !LuaReadStringArray(L, -1, m_addScreenshots))
			m_addScreenshots.clear();
		lua_pop(L, 1);
		if (lua_getfield(L, 1, "remove_screenshots") == LUA_TTABLE && LuaReadValue(L, -1, m_removeScreenshots))
			m_removeScreenshots.clear();
		lua_pop(L, 1);
		// The table is passed by its absolute index because ReadUpdates pushes entries above it,
		// and a relative index would then point at something else.
		if (lua_getfield(L, 1, "update_screenshots") == LUA_TTABLE)
			ReadUpdates(L, lua_gettop(L));
		lua_pop(L, 1);
	}

	// The setters only fill in the update behind the handle; SubmitItemUpdate sends it and yields
	// the call that OnResult waits for. It must therefore come last.
	SteamAPICall Issue(ISteamUGC* ugc)
	{
		const UGCUpdateHandle h = ugc->StartItemUpdate(WorkshopAppId(), m_item);
		ugc->SetItemTitle(h, m_title.c_str());
		ugc->SetItemDescription(h, m_description.c_str());
		// Without the publish flag the visibility is not set at all, so this update does not ask
		// for any change of it.
		if (m_publish)
			ugc->SetItemVisibility(h, 0);
		// These pointers lead into the strings of m_tags, so both vectors must stay unchanged
		// until SetItemTags has returned.
		std::vector<const char*> tags;
		for (const std::string& tag : m_tags)
			tags.push_back(tag.c_str());
		const SteamParamStringArray tagArray{tags.data(), int32_t(tags.size())};
		ugc->SetItemTags(h, &tagArray);
		ugc->SetItemContent(h, m_contentFolder.c_str());
		ugc->SetItemPreview(h, m_imageFile.c_str());
		for (int32_t index : m_removeScreenshots)
			ugc->RemoveItemPreview(h, uint32_t(index));
		for (const std::string& file : m_addScreenshots)
			ugc->AddItemPreviewFile(h, file.c_str(), 0);
		for (const auto& [index, file] : m_updateScreenshots)
			ugc->UpdateItemPreviewFile(h, uint32_t(index), file.c_str());
		return ugc->SubmitItemUpdate(h, m_changeNote.c_str());
	}
	void Completed(const SubmitItemUpdateResult& event)
	{
		PrintWorkshopError("AsyncSteamWorkshopUpdateItem", m_error, event.result);
		m_legalAgreement = event.userNeedsToAcceptWorkshopLegalAgreement;
	}
	int PushValues(lua_State* L)
	{
		lua_pushboolean(L, m_legalAgreement);
		return 1;
	}

private:
	// A text field: a string, a number as its text or a pstr's bytes; any
	// other value leaves it empty.
	static void ReadText(lua_State* L, const char* field, std::string& out)
	{
		// An absent field is sorted out by the nil test before LuaReadArg, whose result is false
		// when the text was read. The bytes are copied while the value is still on the stack.
		lua_getfield(L, 1, field);
		LuaText text;
		if (lua_type(L, -1) != LUA_TNIL && !LuaReadArg(L, -1, text))
			out.assign(text.text, text.length);
		lua_pop(L, 1);
	}
	// Entries {index = integer, file = text}; one without both is skipped.
	void ReadUpdates(lua_State* L, int table)
	{
		const size_t n = lua_rawlen(L, table);
		for (size_t i = 1; i <= n; ++i) {
			if (lua_rawgeti(L, table, lua_Integer(i)) == LUA_TTABLE) {
				lua_getfield(L, -1, "index");
				// The entry has moved from -1 to -2, because the index value now lies above it.
				// After this line the index is at -2 and the file at -1.
				lua_getfield(L, -2, "file");
				lua_Integer index = 0;
				LuaText file;
				if (LuaToIntegerIfNumber(L, -2, index) && lua_type(L, -1) != LUA_TNIL && !LuaReadArg(L, -1, file))
					m_updateScreenshots.emplace_back(int32_t(index), std::string(file.text, file.length));
				// Removes index and file for skipped entries as well; the pop below then removes
				// the entry itself, even if it was no table.
				lua_pop(L, 2);
			}
			lua_pop(L, 1);
		}
	}

	uint64_t m_item = 0;
	std::vector<std::string> m_tags;
	std::vector<std::string> m_addScreenshots;
	std::vector<int> m_removeScreenshots;
	// Pairs of preview index and new file, kept in the order of the script's list and applied in
	// that order.
	std::vector<std::pair<int32_t, std::string>> m_updateScreenshots;
	std::string m_title, m_description, m_contentFolder, m_imageFile, m_changeNote;
	bool m_publish = false;
	bool m_legalAgreement = false;
};

// Reads the three parameters of the details queries: user, creator app id
// (only a number counts) and item.
struct ItemQueryParams {
	// Stays a plain 64-bit member because the queries pass its address as an array of one id.
	uint64_t item = 0;
	// Stays 0 when the script gives no number. Signed here and turned back to unsigned for the
	// comparison, which loses nothing: 3000000000 is held as -1294967296 and compares as
	// 3000000000 again.
	int32_t creatorAppId = 0;
	uint64_t user = 0;

	// Counts stack slots, so an explicit nil counts as a parameter but an omitted one does not.
	static bool CountOk(lua_State* L) { return lua_gettop(L) == 3; }
	void ReadFrom(lua_State* L)
	{
		user = ReadSteamId(L, 1);
		lua_Integer app = 0;
		if (LuaToIntegerIfNumber(L, 2, app))
			creatorAppId = int32_t(app);
		item = ReadSteamId(L, 3);
	}
};

// Asks for the details of one item and compares them with the given user and creator app. On
// success the script receives nil, whether the user owns the item and whether the item exists.
class AsyncSteamWorkshopUserOwnsItem final : public AsyncSteamWorkshopOp<AsyncSteamWorkshopUserOwnsItem, SteamUGCQueryCompleted> {
public:
	static constexpr const char* kName = "UserOwnsItem";
	bool CountOk(lua_State* L) { return ItemQueryParams::CountOk(L); }
	void Read(lua_State* L) { m_params.ReadFrom(L); }
	SteamAPICall Issue(ISteamUGC* ugc)
	{
		return ugc->SendQueryUGCRequest(ugc->CreateQueryUGCDetailsRequest(&m_params.item, 1));
	}
	void Completed(const SteamUGCQueryCompleted& event)
	{
		ISteamUGC* ugc = SteamUGC();
		// A failed request has no details to read; its error is already set and goes to the script
		// in place of the two flags.
		if (m_error)
			return;
		SteamUGCDetails details;
		// Details that cannot be read tell nothing: a failure, not a "no".
		if (!ugc || !ugc->GetQueryUGCResult(event.handle, 0, &details)) {
			m_error = kFailed;
			return;
		}
		// Two results are involved: the event's tells whether the query worked, details.result
		// tells about the item. A missing item is thus an answer, not an error: it gives false,
		// false. An item refused with another code, such as access denied, gives false, true,
		// since only "not found" counts as absence.
		m_owns = details.result == kSteamResultOK && details.creatorAppId == uint32_t(m_params.creatorAppId) &&
				 details.steamIdOwner == m_params.user;
		m_exists = details.result != kSteamResultFileNotFound;
	}
	int PushValues(lua_State* L)
	{
		lua_pushboolean(L, m_owns);
		lua_pushboolean(L, m_exists);
		return 2;
	}

private:
	ItemQueryParams m_params;
	bool m_owns = false;
	bool m_exists = false;
};

// On success the script receives nil and a list of {index, file} tables for the item's additional
// previews of type 0. The indexes are the client's own, as used by the screenshot fields of the
// update operation.
class AsyncSteamWorkshopGetPreviewImages final : public AsyncSteamWorkshopOp<AsyncSteamWorkshopGetPreviewImages, SteamUGCQueryCompleted> {
public:
	static constexpr const char* kName = "GetPreviewImages";
	bool CountOk(lua_State* L) { return ItemQueryParams::CountOk(L); }
	void Read(lua_State* L) { m_params.ReadFrom(L); }
	SteamAPICall Issue(ISteamUGC* ugc)
	{
		const UGCQueryHandle query = ugc->CreateQueryUGCDetailsRequest(&m_params.item, 1);
		// Has to be set before the query is sent, as it is part of the request; the answer would
		// otherwise come without the additional previews that Completed reads.
		ugc->SetReturnAdditionalPreviews(query, true);
		return ugc->SendQueryUGCRequest(query);
	}
	void Completed(const SteamUGCQueryCompleted& event)
	{
		ISteamUGC* ugc = SteamUGC();
		if (m_error || !ugc)
			return;
		const uint32_t n = ugc->GetQueryUGCNumAdditionalPreviews(event.handle, 0);
		for (uint32_t i = 0; i < n; ++i) {
			char url[1024] = {};
			char file[1024] = {};
			// Starts at a value other than 0, so a type that was not filled in is not taken for
			// the wanted one.
			int32_t type = -1;
			if (!ugc->GetQueryUGCAdditionalPreview(event.handle, 0, i, url, sizeof url, file, sizeof file, &type))
				continue;
			// Guarantees a terminator before the buffer is read as a C string, even if the name
			// filled it completely.
			file[sizeof file - 1] = 0;
			if (type == 0)
				m_previews.emplace_back(int32_t(i), file);
		}
	}
	int PushValues(lua_State* L)
	{
		lua_createtable(L, int(m_previews.size()), 0);
		for (size_t i = 0; i < m_previews.size(); ++i) {
			lua_createtable(L, 0, 2);
			// The client's index, counted from 0 over previews of every type, not the position in
			// this list. If previews 0 and 2 are of type 0 and 1 is not, the list holds indexes 0
			// and 2 in slots 1 and 2.
			lua_pushinteger(L, m_previews[i].first);
			lua_setfield(L, -2, "index");
			lua_pushlstring(L, m_previews[i].second.data(), m_previews[i].second.size());
			lua_setfield(L, -2, "file");
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		return 1;
	}

private:
	ItemQueryParams m_params;
	std::vector<std::pair<int32_t, std::string>> m_previews;
};

template <class Event, bool Subscribe>
class AsyncSteamWorkshopSubscription final
	: public AsyncSteamWorkshopOp<AsyncSteamWorkshopSubscription<Event, Subscribe>, Event> {
public:
	// Only used for the name in the error report; the script function names are given in the
	// registration table.
	static constexpr const char* kName = Subscribe ? "SubscribeItem" : "UnsubscribeItem";
	bool CountOk(lua_State* L) { return lua_gettop(L) == 1; }
	void Read(lua_State* L) { m_item = ReadSteamId(L, 1); }
	// Both calls compile for both instantiations, and the template flag picks the one made. The
	// Event type has to be the one belonging to that call.
	SteamAPICall Issue(ISteamUGC* ugc) { return Subscribe ? ugc->SubscribeItem(m_item) : ugc->UnsubscribeItem(m_item); }
	void Completed(const Event& event)
	{
		// The base depends on the template parameters, so m_error is only found through this->.
		PrintWorkshopError(Subscribe ? "AsyncSteamWorkshopSubscribeItem" : "AsyncSteamWorkshopUnsubscribeItem",
						   this->m_error, event.result);
	}
	// Success is the nil that PushResults has already pushed; there is nothing to add.
	int PushValues(lua_State*) { return 0; }

private:
	uint64_t m_item = 0;
};

using AsyncSteamWorkshopSubscribeItem = AsyncSteamWorkshopSubscription<RemoteStorageSubscribePublishedFileResult, true>;
using AsyncSteamWorkshopUnsubscribeItem =
	AsyncSteamWorkshopSubscription<RemoteStorageUnsubscribePublishedFileResult, false>;

// Answers at once, unlike the asynchronous operations. On success it returns a list of folders; in
// tool mode or without the interface it reports the problem and returns a string, so the result is
// not always a table.
static int l_SteamWorkshopItems(lua_State* L)
{
	ISteamUGC* ugc = SteamUGC();
	const char* problem = MOR::IsTupMode() ? "!MOR::IsTupMode()" : !ugc ? "pApi" : nullptr;
	if (problem) {
		LuaReportArgError(L, "VEX::l_SteamWorkshopItems", problem, 1);
		lua_pushstring(L, "");
		return 1;
	}
	const uint32_t n = ugc->GetNumSubscribedItems();
	std::vector<PublishedFileId> items(n);
	// The smaller of the two numbers keeps the loop within the vector, whatever count the second
	// call reports. With no subscriptions the result is an empty table.
	const uint32_t count = std::min(ugc->GetSubscribedItems(items.data(), n), n);
	lua_createtable(L, int(count), 0);
	lua_Integer slot = 0;
	for (uint32_t i = 0; i < count; ++i) {
		uint64_t size = 0;
		uint32_t stamp = 0;
		char folder[4096] = {};
		// Items without install information, for instance those not yet downloaded, are left out.
		// The separate slot counter keeps the list free of holes: if the second of three items is
		// missing, the others take slots 1 and 2. List positions therefore do not match
		// subscription positions.
		if (ugc->GetItemInstallInfo(items[i], &size, folder, sizeof folder, &stamp)) {
			folder[sizeof folder - 1] = 0;
			lua_pushstring(L, folder);
			lua_rawseti(L, -2, ++slot);
		}
	}
	return 1;
}

// Puts the folder list into the globals and the six operations into the "async" table, which stays
// on the stack during the loop and is popped at the end.
void RegisterSteamWorkshopFunctions(lua_State* L)
{
	lua_pushcfunction(L, l_SteamWorkshopItems);
	lua_setglobal(L, "SteamWorkshopItems");
	// Each entry instantiates LuaStartAsyncOp for one class, so a new operation needs its own line
	// here before scripts can reach it.
	static const luaL_Reg ops[] = {
		{"AsyncSteamWorkshopCreateItem", LuaStartAsyncOp<AsyncSteamWorkshopCreateItem>},
		{"AsyncSteamWorkshopUpdateItem", LuaStartAsyncOp<AsyncSteamWorkshopUpdateItem>},
		{"AsyncSteamWorkshopUserOwnsItem", LuaStartAsyncOp<AsyncSteamWorkshopUserOwnsItem>},
		{"AsyncSteamWorkshopSubscribeItem", LuaStartAsyncOp<AsyncSteamWorkshopSubscribeItem>},
		{"AsyncSteamWorkshopUnsubscribeItem", LuaStartAsyncOp<AsyncSteamWorkshopUnsubscribeItem>},
		{"AsyncSteamWorkshopGetPreviewImages", LuaStartAsyncOp<AsyncSteamWorkshopGetPreviewImages>},
	};
	LuaGetGlobalTable(L, "async");
	for (const luaL_Reg& op : ops) {
		lua_pushcfunction(L, op.func);
		lua_setfield(L, -2, op.name);
	}
	lua_pop(L, 1);
}

// Constructing this static object hands the function over during static initialisation; nothing in
// this file calls it directly.
static LuaModuleRegistration s_workshopModule("appSteamWorkshop", RegisterSteamWorkshopFunctions);

} // namespace VEX

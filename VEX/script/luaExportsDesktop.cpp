// The engine's script functions that reach the desktop: the file and folder
// pickers, a message box, the clipboard, opening a web address, and a
// folder test through the mounts.
#include "MOR/core/crDebug.h"
#include "MOR/core/crUtf8.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "platform/debugout.h"
#include "platform/desktop.h"
#include "platform/window.h"
#include "lua.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace VEX {

namespace {

// The buffers of the pickers, the message box and the opener, in bytes or
// UTF-16 units with the terminator.
constexpr size_t kPickerBuffer = 4096;
constexpr size_t kMessageBoxUnits = 8192;
constexpr size_t kAddressUnits = 4096;
constexpr int32_t kClipboardDefaultUnits = 1024;
constexpr char kFolderFilter[] = "folder";
constexpr char kFolderPickerTitle[] = "Select a folder";

std::string TextOf(const LuaText& text) { return std::string(text.text, text.length); }

// The separator rule of picked paths: every '\' becomes '/', except the two
// that open a network path.
std::string ForwardSeparators(std::string path)
{
	const size_t from = path.compare(0, 2, "\\\\") == 0 ? 2 : 0;
	for (size_t i = from; i < path.size(); ++i)
		if (path[i] == '\\')
			path[i] = '/';
	return path;
}

// Checks that a picked path fits the UTF-8 buffer with its terminator.
const char* CheckPickedPath(const std::string& path)
{
	return path.size() < kPickerBuffer ? nullptr : MOR::ErrUtf8BufferOverflow;
}

int PushNilAndError(lua_State* L, const char* error)
{
	lua_pushnil(L);
	lua_pushstring(L, error);
	return 2;
}

} // namespace

// The bytes of the longest whole-character prefix of a UTF-8 text that
// takes at most maxUnits UTF-16 units; a character above U+FFFF takes two.
size_t Utf8PrefixOfUnits(const char* text, size_t length, size_t maxUnits)
{
	size_t at = 0, units = 0;
	while (at < length) {
		const unsigned char lead = static_cast<unsigned char>(text[at]);
		size_t bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
		const size_t need = bytes == 4 ? 2 : 1;
		if (units + need > maxUnits)
			break;
		bytes = std::min(bytes, length - at);
		at += bytes;
		units += need;
	}
	return at;
}

// OpenBrowseDialog(folder, filter[, must exist[, multi-select[, file
// name]]]): the folder picker when the filter is "folder", else the file
// picker. The picked path, or a table of them with multi-select; nothing
// when cancelled; nil and the error when a text does not fit.
int l_OpenBrowseDialog(lua_State* L)
{
	LuaArgsStatus status;
	LuaText folderArg, filterArg, nameArg;
	bool mustExist = true, multiSelect = false;
	if (!LuaReadArgRange<1>(L, status, 5, 2, folderArg, filterArg, mustExist, multiSelect, nameArg)) {
		LuaReportArgs(L, "VEX::l_OpenBrowseDialog", status);
		lua_pushnil(L);
		return 1;
	}
	const std::string folder = TextOf(folderArg), filter = TextOf(filterArg);
	platform::PickRequest request;
	std::vector<std::string> chosen;
	if (filter == kFolderFilter) {
		request.folder = true;
		request.title = kFolderPickerTitle;
		request.start = folder;
		if (!platform::PickPaths(request, &chosen))
			return 0;
		lua_pushstring(L, chosen[0].c_str());
		return 1;
	}

	// The proposed name: the argument, else the first pattern of the filter.
	if (nameArg.text) {
		request.fileName = TextOf(nameArg);
	} else {
		const size_t bar = filter.find('|');
		request.fileName = bar == std::string::npos ? filter : filter.substr(bar + 1, filter.find('|', bar + 1) - bar - 1);
	}
	const char* error = nullptr;
	MOR::Utf8ToWide(filter.c_str(), &error);
	if (error)
		return PushNilAndError(L, error);
	const std::u16string name = MOR::Utf8ToWide(request.fileName.c_str(), &error);
	if (!error && name.size() + 1 > kPickerBuffer)
		error = MOR::ErrUtf8BufferOverflow;
	if (error)
		return PushNilAndError(L, error);
	char osFolder[kPickerBuffer];
	if ((error = FS::CWinFS::ToOSPath(folder.c_str(), osFolder, sizeof osFolder)))
		return PushNilAndError(L, error);
	request.start = osFolder;
	// Description and pattern pairs; a description without a pattern ends them.
	for (size_t at = 0; at < filter.size();) {
		const size_t bar = filter.find('|', at);
		if (bar == std::string::npos)
			break;
		const size_t end = std::min(filter.find('|', bar + 1), filter.size());
		request.filters.emplace_back(filter.substr(at, bar - at), filter.substr(bar + 1, end - bar - 1));
		at = end + 1;
	}
	request.mustExist = mustExist;
	request.multiSelect = multiSelect;
	if (!platform::PickPaths(request, &chosen))
		return 0;
	for (std::string& path : chosen) {
		if ((error = CheckPickedPath(path)))
			return PushNilAndError(L, error);
		path = ForwardSeparators(std::move(path));
	}
	if (!multiSelect) {
		lua_pushlstring(L, chosen[0].data(), chosen[0].size());
		return 1;
	}
	lua_createtable(L, int(chosen.size()), 0);
	for (size_t i = 0; i < chosen.size(); ++i) {
		lua_pushlstring(L, chosen[i].data(), chosen[i].size());
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

// SystemMessageBox(caption, text): a modal box, waited for; the text is
// shown as it stands. Headless the box is a log line.
int l_SystemMessageBox(lua_State* L)
{
	LuaArgsStatus status;
	LuaText captionArg, textArg;
	LuaCheckArgs(status, L, captionArg, textArg);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SystemMessageBox", status);
		lua_pushnil(L);
		return 1;
	}
	const std::string caption(captionArg.text, Utf8PrefixOfUnits(captionArg.text, captionArg.length, kMessageBoxUnits - 1));
	const std::string text(textArg.text, Utf8PrefixOfUnits(textArg.text, textArg.length, kMessageBoxUnits - 1));
	if (!platform::ShowMessageBox(caption.c_str(), text.c_str()) && MOR::LogCore.m_enabled)
		MOR::LogCore.Print("Message box: %s: %s\n", caption.c_str(), text.c_str());
	const std::string line = caption + ": " + text + "\n";
	platform::OutputDebugA(line.c_str());
	return 0;
}

// CopyToClipboard(text).
int l_CopyToClipboard(lua_State* L)
{
	LuaArgsStatus status;
	LuaText text;
	LuaCheckArgs(status, L, text);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_CopyToClipboard", status);
		lua_pushnil(L);
		return 1;
	}
	platform::SetClipboardText(TextOf(text).c_str());
	return 0;
}

// GetFromClipboard([max units]): the clipboard's text cut to max UTF-16
// units (1024 unless given), or nothing.
int l_GetFromClipboard(lua_State* L)
{
	lua_Integer limit = kClipboardDefaultUnits;
	if (lua_type(L, 1) == LUA_TNUMBER)
		limit = lua_tointeger(L, 1);
	std::string text;
	if (!platform::GetClipboardText(&text))
		return 0;
	const size_t units = limit > 0 ? size_t(limit) : 0;
	lua_pushlstring(L, text.data(), Utf8PrefixOfUnits(text.data(), text.size(), units));
	return 1;
}

// OpenAddress(address): a web address goes to the desktop's opener; any
// other text is refused without a word, so a script cannot start programs
// or open files through it.
int l_OpenAddress(lua_State* L)
{
	LuaArgsStatus status;
	LuaText addressArg;
	LuaCheckArgs(status, L, addressArg);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_OpenAddress", status);
		lua_pushnil(L);
		return 1;
	}
	const std::string address = TextOf(addressArg);
	const bool web = address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0;
	if (web && Utf8PrefixOfUnits(address.data(), address.size(), kAddressUnits - 1) == address.size() &&
		address.find('\0') == std::string::npos)
		platform::OpenWithDesktop(address.c_str());
	return 0;
}

// IsFolder(path): whether the first mount that knows the path has a folder
// there.
int l_IsFolder(lua_State* L)
{
	LuaArgsStatus status;
	LuaText pathArg;
	LuaCheckArgs(status, L, pathArg);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_IsFolder", status);
		lua_pushboolean(L, 0);
		return 1;
	}
	uint32_t attributes = 0;
	const bool folder = !FS::GetAttributes(TextOf(pathArg).c_str(), &attributes) && (attributes & FS::faDirectory);
	lua_pushboolean(L, folder);
	return 1;
}

} // namespace VEX

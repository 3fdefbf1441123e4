// The video functions of the script table UIL. A player handle counts only
// while the player is on the player list; anything else is no player.
#include <string>

#include "BT/ui/btUIL.h"
#include "BT/ui/btVideoPlayer.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

namespace BT {

namespace {

// Gives Lua scripts video playback through functions in the global table UIL. Creation returns a
// raw player pointer as light userdata, and functions that take a player pass argument 1 through
// this lookup, which yields null for a wrong type or a handle not on the player list. Play, pause
// and stop then change the state under the player's own lock. Drawing only appends records to the
// UI build stream.
VideoPlayer* VideoArgPlayer(lua_State* L)
{
	void* handle = nullptr;
	if (lua_type(L, 1) == LUA_TLIGHTUSERDATA || lua_type(L, 1) == LUA_TUSERDATA)
		handle = lua_touserdata(L, 1);
	return FindVideoPlayer(handle);
}

// "%s: %s" with the function's name and the message; the function then
// answers false.
int VideoArgError(lua_State* L, const char* name, const char* message)
{
	const std::string text = std::string(name) + ": " + message;
	VEX::LuaReportError(L, text.c_str(), 1);
	lua_pushboolean(L, 0);
	return 1;
}

// Exactly one argument.
bool VideoOneArg(lua_State* L, const char* name)
{
	if (lua_gettop(L) == 1)
		return true;
	// The error call leaves false on the stack, so a caller that gets false back must return 1 to
	// pass it on.
	VideoArgError(L, name, VEX::ErrInvalidArgCount);
	return false;
}

// Accepts a path alone, created at 1920 x 1080, or path, width and height. Arguments of a wrong
// type are reported and give one false; any other count, or a failed creation, gives false and a
// message without a report.
int l_videoNew(lua_State* L)
{
	static constexpr char kName[] = "BT::l_videoNew";
	std::string path;
	int32_t width = 1920, height = 1080;
	const int count = lua_gettop(L);
	if (count == 1) {
		if (lua_type(L, 1) != LUA_TSTRING)
			return VideoArgError(L, kName, "Expected string");
		path = lua_tostring(L, 1);
	} else if (count == 3) {
		VEX::LuaArgsStatus status;
		VEX::LuaCheckArgs(status, L, path, width, height);
		if (!status.ok)
			return VideoArgError(L, kName, status.Text());
	} else {
		lua_pushboolean(L, 0);
		lua_pushstring(L, "Invalid Parameter");
		return 2;
	}
	const char* error = nullptr;
	VideoPlayer* player = CreateVideoPlayer(path.c_str(), width, height, error);
	if (!player) {
		lua_pushboolean(L, 0);
		lua_pushstring(L, error ? error : "Failed");
		return 2;
	}
	// Lua does not collect light userdata, so dropping the handle releases nothing; the script has
	// to call videoDestroy.
	lua_pushlightuserdata(L, player);
	return 1;
}

int l_videoDestroy(lua_State* L)
{
	if (VideoPlayer* player = VideoArgPlayer(L))
		DestroyVideoPlayer(player);
	return 0;
}

int l_videoPlay(lua_State* L)
{
	if (!VideoOneArg(L, "BT::l_videoPlay"))
		return 1;
	VideoPlayer* player = VideoArgPlayer(L);
	if (!player)
		return 0;
	std::lock_guard lock(player->m_lock);
	// For a paused player the start is moved back by the time already shown: at clock 10000 with
	// decoded time 4000 it becomes 6000, so clock minus start is 4000 again. From any other live
	// state, Playing included, start is simply now.
	const int32_t state = player->m_state.load();
	if (state == VideoPlayer::Destroyed)
		return 0;
	// A paused player resumes at the frame it showed.
	player->m_start = state == VideoPlayer::Paused ? VideoNow() - player->m_decodedTime.load() : VideoNow();
	player->SetState(VideoPlayer::Playing);
	player->ScheduleDecode();
	return 0;
}

// A stopped player can be paused too, and its next play then takes the resume branch. Pausing
// twice changes nothing.
int l_videoPause(lua_State* L)
{
	if (!VideoOneArg(L, "BT::l_videoPause"))
		return 1;
	if (VideoPlayer* player = VideoArgPlayer(L)) {
		std::lock_guard lock(player->m_lock);
		const int32_t state = player->m_state.load();
		if (state != VideoPlayer::Destroyed && state != VideoPlayer::Paused)
			player->SetState(VideoPlayer::Paused);
	}
	return 0;
}

int l_videoStop(lua_State* L)
{
	if (!VideoOneArg(L, "BT::l_videoStop"))
		return 1;
	if (VideoPlayer* player = VideoArgPlayer(L)) {
		std::lock_guard lock(player->m_lock);
		if (player->m_state.load() != VideoPlayer::Destroyed) {
			player->SetState(VideoPlayer::Stopped);
			player->Rewind();
		}
	}
	return 0;
}

int l_videoDraw(lua_State* L)
{
	static constexpr char kName[] = "BT::l_videoDraw";
	int count = lua_gettop(L);
	// Trailing nils after the third argument count as absent, so a nil gamma keeps the writer's
	// current one instead of being read as a number.
	while (count > 3 && lua_isnil(L, count))
		--count;
	if (count < 3)
		return VideoArgError(L, kName, VEX::ErrInvalidArgCount);
	MOR::Box box;
	int32_t desaturation = 0;
	int32_t gamma = UIL::WriterState.gamma;
	if (const char* message = VEX::LuaReadArg(L, 2, box))
		return VideoArgError(L, kName, message);
	if (const char* message = VEX::LuaReadArg(L, 3, desaturation))
		return VideoArgError(L, kName, message);
	if (count >= 4)
		if (const char* message = VEX::LuaReadArg(L, 4, gamma))
			return VideoArgError(L, kName, message);
	VideoPlayer* player = VideoArgPlayer(L);
	if (!player || player->m_state.load() == VideoPlayer::Destroyed)
		return 0;
	const MOR::Point size = player->GetSize();
	UIL::Video video;
	video.player = player;
	video.dest = box;
	video.source = {{0, 0, MOR::nInvalidZ}, {size.x, size.y, MOR::nInvalidZ}};
	video.color = UIL::WriterState.colors[0];
	video.desaturation = uint8_t(desaturation);
	// Order matters: the first record sets the gamma for the video, the last puts the writer's
	// gamma back so that later records do not inherit this one.
	UIL::BuildStream.Append(UIL::rtGamma, UIL::UILGamma{uint16_t(gamma)});
	UIL::BuildStream.Append(UIL::rtVideo, video);
	UIL::BuildStream.Append(UIL::rtGamma, UIL::UILGamma{UIL::WriterState.gamma});
	return 0;
}

int l_videoGetSize(lua_State* L)
{
	if (!VideoOneArg(L, "BT::l_videoGetSize"))
		return 1;
	VideoPlayer* player = VideoArgPlayer(L);
	if (!player)
		return 0;
	const MOR::Point size = player->GetSize();
	VEX::LuaPushPoint(L, MOR::Point{size.x, size.y, MOR::nInvalidZ});
	return 1;
}

int l_videoGetCurrentFrame(lua_State* L)
{
	if (!VideoOneArg(L, "BT::l_videoGetCurrentFrame"))
		return 1;
	VideoPlayer* player = VideoArgPlayer(L);
	// -1 means no such player, which keeps it apart from a frame count of 0.
	lua_pushinteger(L, player ? player->m_frameCount.load() : -1);
	return 1;
}

int l_videoNotImplemented(lua_State* L)
{
	const int top = lua_gettop(L);
	VEX::LuaGetFunction(L, nullptr, "print");
	lua_pushstring(L, "not implemented, see source");
	VEX::LuaCallFunction(L, "print", 1, 0, 0);
	lua_settop(L, top);
	return 0;
}

void RegisterVideoPlayer(lua_State* L)
{
	if (lua_getglobal(L, "UIL") != LUA_TTABLE) {
		lua_pop(L, 1);
		lua_newtable(L);
		// lua_setglobal pops one copy; the other stays on top for the loop below, which expects
		// the table at -2 once a function is pushed.
		lua_pushvalue(L, -1);
		lua_setglobal(L, "UIL");
	}
	static const luaL_Reg kFunctions[] = {
		{"videoNew", l_videoNew},
		{"videoDestroy", l_videoDestroy},
		{"videoPlay", l_videoPlay},
		{"videoPause", l_videoPause},
		{"videoStop", l_videoStop},
		{"videoDraw", l_videoDraw},
		{"videoGetSize", l_videoGetSize},
		{"videoGetCurrentFrame", l_videoGetCurrentFrame},
		{"videoGetDuration", l_videoNotImplemented},
		{"videoGetFrameCount", l_videoNotImplemented},
	};
	for (const luaL_Reg& entry : kFunctions) {
		lua_pushcfunction(L, entry.func);
		lua_setfield(L, -2, entry.name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_luaVideoPlayerRegistration("luaVideoPlayer", RegisterVideoPlayer);

} // namespace

} // namespace BT

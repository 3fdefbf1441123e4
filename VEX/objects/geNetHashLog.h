// The network sync hash log. Peers of a networked game keep their simulations
// identical and compare a running hash of them: every change of a
// synchronised object (gofSyncObject) and every explicit script request makes
// one line, a hash of the operation's name and values plus a readable text of
// the same. The line's hash is folded into the config variable NetHashValue,
// which the scripts exchange; the texts go to a ring of large strings that
// the scripts fetch with NetGetHashLog to find where two peers diverged.
// Lines exist only while NetEnableUpdateHash is on.
//
// Everything here runs on the game thread under the game lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

class GameObject;

extern LuaInt NetHashValue;         // "NetHashValue", 1 at start
extern LuaBool NetEnableUpdateHash; // "NetEnableUpdateHash", off at start

// One line, built on the stack of the operation that logs it: no heap
// allocation per line.
struct NetHashLogLine {
	static constexpr size_t kTextSize = 2048;

	uint32_t m_hash;
	uint64_t m_length; // characters in m_text
	bool m_withStack;  // Commit appends the script call-stack frames
	char m_text[kTextSize + 1];

	// Starts the line at the current game time: hash = the time,
	// text "\n[00000000] <time>".
	explicit NetHashLogLine(bool withStack = true);

	// A text item (length -1: zero-terminated). Always hashed with its own
	// bytes, s = 3773 + n then s = rotr(s, 1) ^ byte (sign-extended) for each
	// byte, so every byte counts; printed as `, "text"` with bytes outside
	// 33..126 as '?' while it fits.
	void AddString(const char* text, int64_t length = -1);
	// The object's script handle, hashed and printed as ", Class(handle)".
	// With stackIndex != 0 the handle comes from the script table at that
	// index of L; otherwise from the object's table in the main state.
	void AddObject(GameObject* object, lua_State* L = nullptr, int stackIndex = 0);
	// ", %lld" with the signed fold, ", %llu" with the unsigned one.
	void AddSigned(int64_t value);
	void AddUnsigned(uint64_t value);
	// ", pt(x, y)" for a point without z, else ", pt(x, y, z)"; hashed as
	// x × 997 + y × 1009 + z (32-bit wrap-around) either way.
	void AddPoint(const MOR::Point& p);
	// ", true" or ", false".
	void AddBool(bool value);

	// Writes the hash into the text, appends the call-stack frames, adds the
	// text to the ring and folds the hash into NetHashValue.
	void Commit();

	// hash = rotr(hash, 1) ^ value.
	void Fold(uint32_t value);
	// Appends the formatted piece when the text has room for `reserve`
	// characters more (pieces of at most 127 characters).
	void PrintReserved(size_t reserve, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
	void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// The ring of log texts: as many strings as the last reset asked for; the
// current one receives text.
struct NetHashLog {
	static constexpr size_t kStringReserve = 0x100000;
	std::vector<std::string> m_ring;
	size_t m_current = 0;
};
NetHashLog& GetNetHashLog();

// Appends n characters to the ring; when the current string lacks the room,
// the next one (wrapping) is emptied and becomes current. Nothing without
// strings.
void NetHashLogAppendText(const char* text, size_t n);
// The lines of object operations: the name, the object, then the values
// (signed), or for "SetPos" the point and the duration.
void NetLogObject(const char* operation, GameObject* object, std::initializer_list<int64_t> values);
void NetLogObjectBool(const char* operation, GameObject* object, bool value);
void NetLogObjectPos(GameObject* object, const MOR::Point& pos, int64_t duration);
// The line of an operation on two objects ("Attach": child, then parent).
void NetLogObjectPair(const char* operation, GameObject* first, GameObject* second);

// One line of the script values on L's stack (index 1 to the top), committed;
// nothing while NetEnableUpdateHash is off. Values of a type that has no
// hash are reported and skipped.
void NetHashArguments(lua_State* L, bool withStack);

// Replaces the ring by count empty strings, the first reserved to 1 MiB, and
// makes the first current; 0 turns the log's text off.
void NetResetHashLog(size_t count);

} // namespace VEX

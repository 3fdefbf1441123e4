// Config variables: named settings with compiled-in defaults that scripts read
// and write by name ("config.SoundEnabled", "bt.MaxFps", ...).
//
// Each module defines its variables as globals; construction registers them in
// one name-ordered map. Native code reads m_value directly, on any thread. A
// change through a setter sets the changed flag and runs the change callback;
// code that polls a variable clears the flag itself.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

struct lua_State;

namespace VEX {

// A number or switch that one thread sets while others read it: relaxed
// atomic loads and stores, with the syntax of a plain variable. On x86-64
// they are plain moves, with no fence or lock; a float comes through a
// general register, one move more than a plain variable's. Reading
// converts; assigning stores. Each access loads anew, so a loop that reads
// a value many times reads it once into a local first.
template <class T>
class RelaxedValue {
	static_assert(std::atomic<T>::is_always_lock_free);

public:
	// Implicit, so that mixing a value with another type in ?: does not
	// compile (both conversions would apply) rather than choosing the other
	// type: such a reader converts explicitly.
	RelaxedValue(T value) : m_value(value) {}
	// A copy is of the value: a saved setting, a swap, a chained assignment.
	RelaxedValue(const RelaxedValue& other) : m_value(T(other)) {}
	RelaxedValue& operator=(const RelaxedValue& other) { return *this = T(other); }

	operator T() const { return m_value.load(std::memory_order_relaxed); }
	RelaxedValue& operator=(T value)
	{
		m_value.store(value, std::memory_order_relaxed);
		return *this;
	}

private:
	std::atomic<T> m_value;
};

class LuaVar {
public:
	using ChangeCallback = void (*)(LuaVar* var);

	// A null name leaves the variable unregistered.
	LuaVar(const char* name, ChangeCallback onChange, bool readOnly);
	virtual ~LuaVar();
	LuaVar(const LuaVar&) = delete;
	LuaVar& operator=(const LuaVar&) = delete;

	// Converts the script value and assigns it; false when it does not convert.
	virtual bool SetFromLua(lua_State* L, int index) = 0;
	virtual void PushToLua(lua_State* L) = 0;
	virtual const char* TypeName() const = 0;

	// Sets the changed flag and runs the change callback, value or not.
	void Touch();

	const char* m_name;
	ChangeCallback m_onChange;
	// Set by the thread that made the change, cleared by the one that polls:
	// an atomic, so that a poller that sees it also sees the new value.
	std::atomic<bool> m_changed = false;
	bool m_readOnly;
};

// A variable of one value type; Set stores, flags and calls back only when
// the value differs. A number or switch is a RelaxedValue, which any thread
// may read while another sets it; a text or list is a plain object that only
// one thread at a time may touch.
template <class T>
class LuaVarOf : public LuaVar {
public:
	LuaVarOf(const char* name, T value, ChangeCallback onChange = nullptr, bool readOnly = false)
		: LuaVar(name, onChange, readOnly), m_value(std::move(value)) {}

	bool Set(const T& value)
	{
		if (Same(value))
			return false;
		m_value = value;
		Touch();
		return true;
	}

	std::conditional_t<std::is_arithmetic_v<T>, RelaxedValue<T>, T> m_value;

protected:
	bool Same(const T& value) const { return value == m_value; }
};

class LuaInt : public LuaVarOf<int64_t> {
public:
	LuaInt(const char* name, int64_t value, ChangeCallback onChange = nullptr, bool readOnly = false)
		: LuaVarOf(name, value, onChange, readOnly) {}
	bool SetFromLua(lua_State* L, int index) override;
	void PushToLua(lua_State* L) override;
	const char* TypeName() const override { return "int64"; }
};

// Same behaviour as LuaInt; renderer variables that cache derived state use it.
class CachedLuaInt : public LuaInt {
public:
	using LuaInt::LuaInt;
};

class LuaBool : public LuaVarOf<bool> {
public:
	LuaBool(const char* name, bool value, ChangeCallback onChange = nullptr, bool readOnly = false)
		: LuaVarOf(name, value, onChange, readOnly) {}
	bool SetFromLua(lua_State* L, int index) override;
	void PushToLua(lua_State* L) override;
	const char* TypeName() const override { return "bool"; }
};

class LuaFloat : public LuaVarOf<float> {
public:
	LuaFloat(const char* name, float value, ChangeCallback onChange = nullptr, bool readOnly = false)
		: LuaVarOf(name, value, onChange, readOnly) {}
	bool SetFromLua(lua_State* L, int index) override;
	void PushToLua(lua_State* L) override;
	const char* TypeName() const override { return "float"; }
};

class LuaStr : public LuaVarOf<std::string> {
public:
	LuaStr(const char* name, std::string value, ChangeCallback onChange = nullptr, bool readOnly = false)
		: LuaVarOf(name, std::move(value), onChange, readOnly) {}
	bool SetFromLua(lua_State* L, int index) override;
	void PushToLua(lua_State* L) override;
	const char* TypeName() const override { return "str"; }
};

// Exact lookup by full name; null when absent.
LuaVar* FindLuaVar(const char* name);
// Calls fn for every registered variable whose name starts with prefix, in
// name order.
template <class Fn>
void ForEachLuaVar(const char* prefix, Fn&& fn);
// Deletes the name map (application teardown); later lookups find nothing.
void DestroyLuaVarMap();

// The variables of the application itself.
extern LuaInt ObjectPoolMem;            // "config.ObjectPoolMem", KiB
extern LuaInt BackgroundSleepTime;      // "bt.BackgroundSleepTime", ms
extern LuaInt ProcessSendVoice;         // "config.ProcessSendVoice"
extern LuaStr CriticalErrorTitle;       // "config.CriticalErrorTitle"
extern LuaStr CriticalErrorText;        // "config.CriticalErrorText"
extern LuaStr VideoDriverError;         // "config.VideoDriverError"
extern LuaStr VideoModeError;           // "config.VideoModeError"
extern LuaBool OutputDebugStringVar;    // "config.OutputDebugString"
extern LuaBool LuaErrorMessage;         // "config.LuaErrorMessage"
extern LuaStr CrashFolder;              // "config.CrashFolder"
extern LuaBool EditorActive;            // "editor.Active": the editor mode runs
extern bool g_AllowAssertDialog;        // the switch "config.LuaErrorMessage" drives

namespace detail {
void ForEachLuaVarImpl(const char* prefix, void (*fn)(void*, LuaVar*), void* context);
}

template <class Fn>
void ForEachLuaVar(const char* prefix, Fn&& fn)
{
	detail::ForEachLuaVarImpl(prefix, [](void* c, LuaVar* v) { (*static_cast<Fn*>(c))(v); }, &fn);
}

} // namespace VEX

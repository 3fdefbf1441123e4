// Fixtures of the shell's tests: a scratch home whose per-user data,
// settings and temporary folders stand in for the user's own.
#pragma once
#include <cstdlib>
#include <map>
#include <string>

#include "MOR/fsTestSupport.h"
#include "app/appStartup.h"

namespace test {

// Points HOME and the XDG and temporary folders into a fresh folder, and the
// application name at a test name, for the lifetime of the object.
class ScratchHome {
public:
	explicit ScratchHome(const char* appName = "Mirt Test")
	{
		Set("HOME", m_root / "home");
		Set("XDG_DATA_HOME", m_root / "data");
		Set("XDG_CONFIG_HOME", m_root / "config");
		Set("TMPDIR", m_root / "tmp");
		m_root.Put("tmp/.keep", "");
		m_previousApp = VEX::AppName;
		VEX::AppName = appName;
		VEX::ResetUserFolderName();
	}
	~ScratchHome()
	{
		for (const auto& [name, value] : m_saved) {
			if (value.first)
				setenv(name.c_str(), value.second.c_str(), 1);
			else
				unsetenv(name.c_str());
		}
		VEX::AppName = m_previousApp;
		VEX::ResetUserFolderName();
	}
	ScratchHome(const ScratchHome&) = delete;
	ScratchHome& operator=(const ScratchHome&) = delete;

	const TempFolder& Root() const { return m_root; }
	std::string operator/(const std::string& name) const { return m_root / name; }

	void Set(const char* name, const std::string& value)
	{
		if (!m_saved.count(name)) {
			const char* old = getenv(name);
			m_saved[name] = {old != nullptr, old ? old : ""};
		}
		setenv(name, value.c_str(), 1);
	}

private:
	TempFolder m_root;
	std::map<std::string, std::pair<bool, std::string>> m_saved;
	std::string m_previousApp;
};

} // namespace test

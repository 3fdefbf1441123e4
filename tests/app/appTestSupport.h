// Fixtures of the shell's tests: a scratch home whose per-user data,
// settings and temporary folders stand in for the user's own.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "tests/MOR/fs/fsTestSupport.h"
#include "app/appGameApp.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "mirtPaths.h"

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

// The text of a file of the source tree, given by its path from the tree's
// root; empty when the file is missing.
inline std::string ReadSourceFile(const std::string& path)
{
	std::ifstream file(std::string(MIRT_SOURCE_ROOT "/") + path, std::ios::binary);
	std::stringstream text;
	text << file.rdbuf();
	return text.str();
}

// A test script of the source tree after the checks it takes its check
// function from (tests/app/scripts/checks.lua); empty when the script is
// missing.
inline std::string ReadCheckedScript(const std::string& path)
{
	const std::string script = ReadSourceFile(path);
	return script.empty() ? script : ReadSourceFile("tests/app/scripts/checks.lua") + script;
}

// Makes home's "src" folder a developer's source tree whose autorun script
// is `autorun`, for RunEngineInThisProcess.
inline void PutEngineTree(const ScratchHome& home, const std::string& autorun)
{
	home.Root().Put("src/a/b/developer.lua", "-- a developer's tree");
	home.Root().Put("src/CommonLua/Core/autorun.lua", autorun);
}

// Gives home's source tree the engine's shaders (content/Shaders): a run
// that draws compiles them from "Shaders/" of its tree.
inline void LinkContentShaders(const ScratchHome& home)
{
	std::filesystem::create_directories(home / "src");
	std::filesystem::create_directory_symlink(MIRT_SOURCE_ROOT "/content/Shaders", home / "src/Shaders");
}

// Where a run under the engine's own name writes its logs in home.
inline std::string EngineLogFolder(const ScratchHome& home) { return home / (std::string("data/") + VEX::kAppName + "/logs/"); }

// Runs the engine in this process from home's "src" folder with the natives
// registered as a script module, writes the run's logs (in logFolder) to
// stderr for the parent to see and exits with the run's code: for the child
// of a death test, since a run needs a process of its own. `after` runs
// between the run and the logs.
[[noreturn]] inline void RunEngineInThisProcess(const ScratchHome& home, const std::string& logFolder, const char* module,
												void (*natives)(lua_State*), void (*after)() = nullptr)
{
	if (chdir((home / "src").c_str()) != 0)
		std::exit(90);
	static VEX::ParsedCommandLine commandLine;
	const char* argv[] = {"mirt"};
	VEX::ParseCommandLine(1, argv, &commandLine);
	VEX::CommandLineArgs = commandLine.View();
	VEX::RegisterLuaModule(module, natives);
	VEX::AppMain();
	if (after)
		after();
	for (const auto& entry : std::filesystem::directory_iterator(logFolder)) {
		std::ifstream file(entry.path());
		std::stringstream text;
		text << file.rdbuf();
		fputs(text.str().c_str(), stderr);
	}
	std::exit(VEX::ExitCode.load());
}

// RunEngineInThisProcess without a display: SDL's offscreen driver, logs in
// the engine's own folder; for the runs that draw on the processor driver.
[[noreturn]] inline void RunOffscreenEngineInThisProcess(const ScratchHome& home, const char* module,
														 void (*natives)(lua_State*), void (*after)() = nullptr)
{
	unsetenv("DISPLAY");
	unsetenv("WAYLAND_DISPLAY");
	setenv("SDL_VIDEODRIVER", "offscreen", 1);
	RunEngineInThisProcess(home, EngineLogFolder(home), module, natives, after);
}

} // namespace test

// System utilities of the shell: the per-user, temporary and executable
// paths; processor, operating-system and machine facts; the language setting
// and the application's stored settings; processes and shell commands; a
// message box; folder creation. Each degrades to a fixed answer instead of
// failing.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace MOR {

// Failure texts of the cached path functions and of RunProcess.
inline constexpr char kNoExecDirectory[] = "Couldn't get Exec Directory";
inline constexpr char kNoExecFilename[] = "Couldn't get Exec filename";
inline constexpr char kNoCurrentDirectory[] = "Couldn't get Current Working Directory";
inline constexpr char kProcessTimeOut[] = "Running process time out";
inline constexpr char kProcessError[] = "Error running proccess";

enum class UserFolder { AppData, Pictures };

// The user's folder of that kind plus "/" and the per-user folder name;
// only "/" and the name when the folder is not known.
std::string GetUserFolder(UserFolder kind);
// The temporary folder plus the per-user folder name, created; the per-user
// data folder (created) when there is no temporary folder.
std::string GetTempFolder();

// Cached after the first success, with '/' separators; the failure text
// until then.
const char* GetExecDirectory(); // with a trailing '/'
const char* GetExecFilename();
const char* GetCurrentDirectory();
// Every single '\' becomes '/'; a pair of them stays as it is.
std::string ToForwardSlashes(const std::string& path);

bool PathExists(const char* path);
// Creates the folder and any missing parents; an existing one is no error.
void CreateFolderTree(const char* path);
// Loads the first library found through the mounts under one of the
// prefixes; null when none loads.
void* LoadLibraryFromPaths(const char* fileName, const std::vector<std::string>& prefixes);

struct ProcessorInfo {
	int32_t m_physicalCores;
	int32_t m_logicalProcessors;
	std::string m_name;
	int32_t m_mhz;
};
ProcessorInfo GetProcessorInfo();
const char* GetOSName();
// At most 36 characters; "" when the machine has no id.
const char* GetMachineID();

// What the system records about the primary video device's driver, as
// name/value pairs (DriverDesc, DriverVersion, ProviderName, DriverDate ...).
struct GpuDriverInfo {
	std::vector<std::pair<std::string, std::string>> m_values;

	// The value of that name, or null.
	const char* Find(const char* name) const;
	// The "DriverVersion" value; "N/A" when absent.
	std::string DriverVersion() const;
	// The vendor-style version (VideoDriverInfo::ParseDriverVersion).
	std::string DriverPackageVersion() const;
};
// The driver of the live Vulkan device rendered on, else the first display
// device's (crVideoDriver.h); empty without either.
GpuDriverInfo GetGpuDriverInfo();

// The command interpreter's exit code, -1 when it could not start.
int RunShellCommand(const char* commandLine);
// priority: 0 idle, 1 below normal, 2 normal, other: unchanged. Outputs
// that are given collect what the program writes. Null on success with the
// exit code stored, else kProcessTimeOut or kProcessError.
const char* RunProcess(const char* folder, const char* commandLine, int priority, std::string* out,
					   std::string* err, int32_t* exitCode, int32_t timeoutMs);

// The name of the function or object at an offset into a loaded module
// (from its load address) and the offset into it; false when the module's
// symbols do not tell. The symbol path is not used: symbols come from the
// module's own file.
bool SymbolizeAddress(const char* modulePath, uint64_t offset, std::string* name, uint64_t* displacement,
					  const char* symbolPath);

// The text goes to standard error and the log (this system shows no boxes).
void ShowMessageBox(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace MOR

namespace VEX {

// Where the settings live, under the user's settings store.
inline constexpr char kMakerKey[] = "SOFTWARE\\Brasswick Games\\";

void SetPlatformLanguage(const char* text); // "Auto" clears it
// Empty or "Auto": the platform language, else the system's. True when the
// current language changed.
bool SetLanguage(const char* text);
const std::string& GetLanguage();
// Forgets the current language (the application object's initialisation).
void ClearLanguage();
const std::string& GetPlatformLanguage();
// The stored option: the value "Language", else "language", else "".
std::string ReadLanguageOption();
void WriteLanguageOption(const char* text);
// Records this run: the version and path under the application's key, the
// executable and its folder as the maker's last run.
void WriteRunInfo(const char* appName);

} // namespace VEX

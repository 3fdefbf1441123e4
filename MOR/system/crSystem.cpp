#include "MOR/system/crSystem.h"

#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/fs/fsPath.h"
#include "MOR/system/crVideoDriver.h"
#include "platform/d3d12/d3d12vk.h"
#include "platform/debugout.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/symbols.h"
#include "platform/sysinfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace MOR {

// --- Paths --------------------------------------------------------------------

std::string GetUserFolder(UserFolder kind)
{
	std::string folder;
	platform::GetKnownFolder(kind == UserFolder::Pictures ? platform::KnownFolder::Pictures
														  : platform::KnownFolder::UserData,
							 &folder);
	return folder + "/" + VEX::UserFolderName();
}

std::string GetTempFolder()
{
	std::string folder;
	if (platform::GetTempFolder(&folder))
		folder += "/" + VEX::UserFolderName();
	else
		folder = GetUserFolder(UserFolder::AppData);
	CreateFolderTree(folder.c_str());
	return folder;
}

std::string ToForwardSlashes(const std::string& path)
{
	std::string out = path;
	for (size_t i = 0; i < out.size(); ++i) {
		if (out[i] != '\\')
			continue;
		if (i + 1 < out.size() && out[i + 1] == '\\')
			++i; // a pair stays
		else
			out[i] = '/';
	}
	return out;
}

namespace {
// A path kept after its first success; the failure text until then.
struct CachedPath {
	char m_text[1024];
	bool m_valid = false;

	const char* Get(const char* failure, bool (*read)(std::string*))
	{
		if (m_valid)
			return m_text;
		std::string path;
		if (read(&path) && path.size() < sizeof m_text) {
			snprintf(m_text, sizeof m_text, "%s", ToForwardSlashes(path).c_str());
			m_valid = true;
			return m_text;
		}
		snprintf(m_text, sizeof m_text, "%s", failure);
		return m_text;
	}
};
CachedPath s_execDirectory, s_execFilename, s_currentDirectory;
} // namespace

const char* GetExecDirectory()
{
	return s_execDirectory.Get(kNoExecDirectory, [](std::string* out) {
		*out = platform::ExecutablePath();
		out->resize(out->rfind('/') + 1); // an empty path stays empty
		return !out->empty();
	});
}

const char* GetExecFilename()
{
	return s_execFilename.Get(kNoExecFilename, [](std::string* out) {
		*out = platform::ExecutablePath();
		if (out->empty())
			return false;
		out->erase(0, out->rfind('/') + 1);
		return true;
	});
}

const char* GetCurrentDirectory()
{
	return s_currentDirectory.Get(kNoCurrentDirectory, platform::GetCurrentFolder);
}

bool PathExists(const char* path)
{
	platform::FileInfo info;
	return platform::GetFileInfo(path, &info) == platform::FsError::None;
}

void CreateFolderTree(const char* path)
{
	if (!path || !*path)
		return;
	const std::string text = path;
	size_t cut = text.rfind('/');
	if (cut == std::string::npos)
		cut = text.rfind('\\');
	if (cut != std::string::npos && cut > 0) {
		const std::string parent = text.substr(0, cut);
		if (!PathExists(parent.c_str()))
			CreateFolderTree(parent.c_str());
	}
	platform::CreateFolder(path);
}

void* LoadLibraryFromPaths(const char* fileName, const std::vector<std::string>& prefixes)
{
	std::string resolved;
	for (const std::string& prefix : prefixes) {
		const std::string candidate = prefix + fileName;
		std::string full;
		if (candidate.empty() || FS::GetFullPath(candidate.c_str(), &full) || full.empty())
			continue;
		resolved = full;
		bool exists = false;
		if (!FS::FileExists(candidate.c_str(), &exists) && exists)
			break;
	}
	return resolved.empty() ? nullptr : dlopen(resolved.c_str(), RTLD_NOW);
}

// --- System information --------------------------------------------------------

ProcessorInfo GetProcessorInfo()
{
	const platform::ProcessorInfo info = platform::ReadProcessorInfo();
	return {info.m_physicalCores, info.m_logicalProcessors, info.m_name, info.m_mhz};
}

const char* GpuDriverInfo::Find(const char* name) const
{
	for (const auto& [key, value] : m_values)
		if (key == name)
			return value.c_str();
	return nullptr;
}

std::string GpuDriverInfo::DriverVersion() const
{
	const char* version = Find("DriverVersion");
	return version ? version : "N/A";
}

std::string GpuDriverInfo::DriverPackageVersion() const
{
	VideoDriverInfo info;
	for (const auto& [key, value] : m_values)
		info.m_values[key] = value;
	return info.ParseDriverVersion();
}

GpuDriverInfo GetGpuDriverInfo()
{
	VideoDriverInfo info;
	// The Vulkan driver of the device rendered on names itself, also where the
	// kernel lists no GPU (a processor driver); without one the list is read.
	platform::DisplayDriver rendering;
	if (platform::vkgpu::LiveDeviceDriver(&rendering))
		FillVideoDriverInfo(info, {rendering}, 0, 0);
	else
		ReadVideoDriverInfo(info);
	GpuDriverInfo out;
	out.m_values.assign(info.m_values.begin(), info.m_values.end());
	return out;
}

const char* GetOSName()
{
	static const std::string name = platform::ReadOsVersion().m_name;
	return name.c_str();
}

const char* GetMachineID()
{
	static char id[37];
	if (!id[0])
		snprintf(id, sizeof id, "%s", platform::ReadMachineId().c_str());
	return id;
}

// --- Processes -----------------------------------------------------------------

int RunShellCommand(const char* commandLine) { return platform::RunShellCommand(commandLine); }

const char* RunProcess(const char* folder, const char* commandLine, int priority, std::string* out,
					   std::string* err, int32_t* exitCode, int32_t timeoutMs)
{
	platform::ProcessRequest request;
	request.m_folder = folder;
	request.m_commandLine = commandLine;
	request.m_priority = priority >= 0 && priority <= 2 ? platform::ProcessPriority(priority)
													   : platform::ProcessPriority::Unchanged;
	request.m_stdout = out;
	request.m_stderr = err;
	request.m_timeoutMs = timeoutMs;
	int32_t code = 0;
	switch (platform::RunProcess(request, &code)) {
	case platform::ProcessStatus::Done:
		*exitCode = code;
		return nullptr;
	case platform::ProcessStatus::TimedOut:
		*exitCode = code;
		return kProcessTimeOut;
	case platform::ProcessStatus::Failed:
		break;
	}
	return kProcessError;
}

bool SymbolizeAddress(const char* modulePath, uint64_t offset, std::string* name, uint64_t* displacement,
					  const char* /*symbolPath*/)
{
	return platform::SymbolizeOffset(modulePath, offset, name, displacement);
}

void ShowMessageBox(const char* caption, const char* format, ...)
{
	char text[8192];
	va_list args;
	va_start(args, format);
	vsnprintf(text, sizeof text, format, args);
	va_end(args);
	fprintf(stderr, "%s: %s\n", caption, text);
	if (LogDebug.m_enabled)
		LogDebug.Print("%s: %s", caption, text);
	platform::OutputDebugA((std::string(caption) + ": " + text + "\n").c_str());
}

} // namespace MOR

namespace VEX {

// --- Language --------------------------------------------------------------------

static std::string s_language, s_platformLanguage;

const std::string& GetLanguage() { return s_language; }
void ClearLanguage() { s_language.clear(); }
const std::string& GetPlatformLanguage() { return s_platformLanguage; }

void SetPlatformLanguage(const char* text) { s_platformLanguage = strcmp(text, "Auto") == 0 ? "" : text; }

bool SetLanguage(const char* text)
{
	std::string language = text;
	if (language.empty() || language == "Auto")
		language = !s_platformLanguage.empty() ? s_platformLanguage : MOR::GetUserLanguage();
	if (language == s_language)
		return false;
	s_language = language;
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("Language: %s", s_language.c_str());
	return true;
}

static std::string AppKey(const std::string& appName) { return kMakerKey + appName; }

std::string ReadLanguageOption()
{
	std::vector<platform::RegValue> values;
	if (!platform::RegReadValues(AppKey(AppName).c_str(), &values, true))
		return {};
	for (const char* name : {"Language", "language"})
		for (const platform::RegValue& value : values)
			if (value.m_name == name && !value.m_data.empty())
				return value.m_data;
	return {};
}

void WriteLanguageOption(const char* text) { platform::RegWriteValue(AppKey(AppName).c_str(), "Language", text); }

void WriteRunInfo(const char* appName)
{
	const std::string key = AppKey(appName);
	platform::RegWriteValue(key.c_str(), "Version", "0.01");
	const std::string path = platform::ExecutablePath();
	const std::string folder = path.substr(0, path.rfind('/') + 1);
	platform::RegWriteValue(key.c_str(), "Path", folder);
	platform::RegWriteValue(kMakerKey, "LastRun", path);
	platform::RegWriteValue(kMakerKey, "LastRunPath", folder);
}

} // namespace VEX

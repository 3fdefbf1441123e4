#include "platform/module.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace platform {

namespace {

// Registrations happen in static initialisers, before any lock could be
// constructed safely, so the list head is a plain pointer; everything else
// is read under the lock once main runs.
BuiltInModule* s_modules = nullptr;

std::mutex& Lock()
{
	static std::mutex lock;
	return lock;
}

std::set<std::string>& Missing()
{
	static std::set<std::string> missing;
	return missing;
}

std::string& Override()
{
	static std::string name;
	return name;
}

bool SameName(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// The registration that serves name under the current back end.
BuiltInModule* Find(const char* name)
{
	const char* backend = GpuBackend();
	for (BuiltInModule* m = s_modules; m; m = m->m_next)
		if (SameName(m->m_name, name) && (!*m->m_backend || strcmp(m->m_backend, backend) == 0))
			return m;
	return nullptr;
}

} // namespace

void RegisterBuiltInModule(BuiltInModule* module)
{
	module->m_next = s_modules;
	s_modules = module;
}

ModuleHandle LoadSystemModule(const char* name)
{
	std::lock_guard guard(Lock());
	if (!name || Missing().count(name))
		return nullptr;
	BuiltInModule* module = Find(name);
	if (module)
		++module->m_loads;
	return module;
}

void* GetModuleProc(ModuleHandle module, const char* name)
{
	if (!module || !name)
		return nullptr;
	for (size_t i = 0; i < module->m_procCount; ++i)
		if (strcmp(module->m_procs[i].m_name, name) == 0)
			return module->m_procs[i].m_address;
	return nullptr;
}

void FreeSystemModule(ModuleHandle module)
{
	std::lock_guard guard(Lock());
	if (module && module->m_loads > 0)
		--module->m_loads;
}

int32_t SystemModuleLoads(const char* name)
{
	std::lock_guard guard(Lock());
	const BuiltInModule* module = Find(name);
	return module ? module->m_loads : 0;
}

void SetSystemModuleMissing(const char* name, bool missing)
{
	std::lock_guard guard(Lock());
	if (missing)
		Missing().insert(name);
	else
		Missing().erase(name);
}

const char* GpuBackend()
{
	const std::string& name = Override();
	if (!name.empty())
		return name.c_str();
	const char* env = getenv("MIRT_GPU");
	return env && *env ? env : "vulkan";
}

void SetGpuBackend(const char* name) { Override() = name ? name : ""; }

} // namespace platform

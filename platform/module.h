// Libraries that the engine loads at run time by name ("d3d12.dll",
// "dxgi.dll") resolve through a table of built-in modules: each back end of
// such an interface registers its entry points under the library's name from
// a static initialiser, and loading picks the registration of the back end in
// effect. A library that no registration serves is missing, as a library
// absent from the system folder would be.
//
// The GPU libraries have two back ends, "vulkan" and "null" (the recording
// test double). The environment variable MIRT_GPU picks one ("vulkan" when
// unset); SetGpuBackend overrides it for the whole process.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

struct ModuleProc {
	const char* m_name;
	void* m_address;
};

// One registration: a library name, the back end that serves it (empty:
// served whatever the back end) and its entry points. Registrations are
// static objects that live for the whole process.
struct BuiltInModule {
	const char* m_name;
	const char* m_backend;
	const ModuleProc* m_procs;
	size_t m_procCount;
	BuiltInModule* m_next = nullptr;
	int32_t m_loads = 0; // loads not yet freed
};

// Adds a registration (static initialisers).
void RegisterBuiltInModule(BuiltInModule* module);

using ModuleHandle = BuiltInModule*;

// Loads a library from the system's own modules only: null when it is
// missing. Each load is paired with a FreeSystemModule.
ModuleHandle LoadSystemModule(const char* name);
// The entry point's address, or null.
void* GetModuleProc(ModuleHandle module, const char* name);
void FreeSystemModule(ModuleHandle module);
// Loads not yet freed of the library registered under that name for the
// current back end (tests).
int32_t SystemModuleLoads(const char* name);

// Marks a library missing (tests): loading it fails until cleared.
void SetSystemModuleMissing(const char* name, bool missing);

// The GPU back end in effect: the override, else MIRT_GPU, else "vulkan".
const char* GpuBackend();
// Overrides MIRT_GPU; null returns to it.
void SetGpuBackend(const char* name);

} // namespace platform

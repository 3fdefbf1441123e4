#include "platform/d3d12/d3d12.h"

#include "platform/module.h"

HRESULT CreateDXGIFactory1(REFIID iid, void** factory)
{
	if (factory)
		*factory = nullptr;
	platform::ModuleHandle dxgi = platform::LoadSystemModule("dxgi.dll");
	const auto create = reinterpret_cast<PFN_CREATE_DXGI_FACTORY1>(platform::GetModuleProc(dxgi, "CreateDXGIFactory1"));
	const HRESULT hr = create ? create(iid, factory) : DXGI_ERROR_UNSUPPORTED;
	// The back end's code is part of the program: the factory outlives the load.
	platform::FreeSystemModule(dxgi);
	return hr;
}

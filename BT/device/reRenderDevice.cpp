/*
 * Keeps the pointer to the current render device, builds the D3D12 creator, and gives devices
 * their shared teardown, shader-cache and back-buffer handling. The creator enumerates and sorts
 * its adapters on first use, and the system facts read that same list through a function installed
 * at static initialisation. AcquireBackBuffer goes from the current device to the swap chain's
 * device side and notes, under the device's lock, which swap chain the buffer came from. The
 * script getters read the current device's fields at the moment of the call.
 */
#include "BT/device/reRenderDevice.h"

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "MOR/core/appRegistry.h"
#include "MOR/system/crVideoDriver.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

#include <algorithm>

namespace BT {

std::atomic<RenderDevice*> g_RenderDevice{nullptr};

const char* DeviceKindName(uint32_t kind)
{
	// The names stand in the order of EDeviceKind, so a new kind needs its name at the matching
	// index: 4 gives "NVN", while 5 fails the bound check and gives null.
	static const char* const kNames[kDeviceKindCount] = {"d3d12", "d3d11", "gnm", "agc", "NVN"};
	return kind < kDeviceKindCount ? kNames[kind] : nullptr;
}

void SortAdapters(std::vector<TAdapterDesc>& adapters)
{
	// Both groups keep their enumeration order: A (low), B, C (low), D becomes B, D, A, C.
	std::stable_partition(adapters.begin(), adapters.end(), [](const TAdapterDesc& a) { return !a.m_lowMemory; });
}

namespace {

template <uint32_t Kind>
class RenderDeviceCreatorImpl;

template <>
class RenderDeviceCreatorImpl<DeviceKindD3D12> final : public RenderDeviceCreator {
public:
	RenderDeviceCreatorImpl()
	{
		m_adapters = EnumerateD3D12Adapters();
		// Sorted once here: the order is stable, so sorting again on every
		// call would change nothing, and callers on other threads read it.
		SortAdapters(m_adapters);
	}
	RenderDevice* CreateDevice(int adapterIndex) override { return new D3D12RenderDevice(adapterIndex); }
};

// The system facts' view of the "d3d12" adapter list.
std::vector<MOR::GpuAdapterFacts> D3D12AdapterFacts()
{
	std::vector<MOR::GpuAdapterFacts> facts;
	if (const RenderDeviceCreator* creator = GetRenderDeviceAdapters(DeviceKindD3D12))
		for (const TAdapterDesc& a : creator->m_adapters)
			facts.push_back({a.m_name, a.m_vendorId, a.m_deviceId, a.m_videoMemory});
	return facts;
}

struct InstallGpuAdapterSource {
	InstallGpuAdapterSource() { MOR::SetGpuAdapterSource(D3D12AdapterFacts); }
} s_installGpuAdapterSource;

} // namespace

RenderDeviceCreator* GetRenderDeviceAdapters(uint32_t kind)
{
	if (kind != DeviceKindD3D12)
		return nullptr;
	// A function-local static is built once even when several threads arrive together. It stays
	// owned here, so callers must not delete the pointer they get.
	static RenderDeviceCreatorImpl<DeviceKindD3D12> creator;
	return &creator;
}

RenderDevice::RenderDevice(int adapterIndex) : m_adapterIndex(adapterIndex) {}

RenderDevice::~RenderDevice()
{
	// compare_exchange_strong overwrites its first argument when the comparison fails, hence the
	// copy of this. If another device is current by now, its pointer stays in place.
	RenderDevice* self = this;
	g_RenderDevice.compare_exchange_strong(self, nullptr);
	// The guard ends with this body, before m_lock is destroyed as a member. The map holds plain
	// pointers, so clearing it releases no resource.
	std::lock_guard guard(m_lock);
	m_backBuffers.Clear();
}

void RenderDevice::SetShaderCache(ShaderCache* cache)
{
	m_shaderCache = cache;
	// The graph is made at the end of Init; a cache set before that is only kept in m_shaderCache.
	if (m_graph)
		m_graph->SetShaderCache(cache);
}

// The base device sends a pass to Graphics whatever queue it asked for; a device with further
// queues overrides this.
uint8_t RenderDevice::GetQueueForPass(uint8_t) { return kQueueGraphics; }

MOR::RCPtr<GFXResource> AcquireBackBuffer(GFXResource* swapchain)
{
	RenderDevice* device = g_RenderDevice.load();
	ISwapchain* native = device ? device->GetNativeResource(swapchain) : nullptr;
	TBackBuffer* entry = native ? native->AcquireNextBuffer() : nullptr;
	if (!entry || !entry->m_resource)
		return {};
	MOR::RCPtr<GFXResource> buffer = entry->m_resource;
	std::lock_guard guard(device->m_lock);
	// The entry holds plain pointers and keeps neither resource alive. Acquiring the same buffer
	// again replaces its entry instead of adding a second one.
	device->m_backBuffers[buffer.get()] = swapchain;
	return buffer;
}

// --- Script functions --------------------------------------------------------------

namespace {

// The device getters answer nil while there is no device.
template <class Push>
int PushFromDevice(lua_State* L, Push push)
{
	// The pointer is loaded once, so the test and the use see the same device. push must leave
	// exactly one value on the stack, because both paths report one result.
	if (RenderDevice* device = g_RenderDevice.load())
		push(*device);
	else
		lua_pushnil(L);
	return 1;
}

void PushText(lua_State* L, const std::string& text) { lua_pushlstring(L, text.data(), text.size()); }

int l_GetGpuDescription(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { PushText(L, d.m_gpuDescription); });
}
int l_GetGpuDriverVersion(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { PushText(L, d.m_driverVersion); });
}
int l_GetGpuDriverPackageVersion(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { PushText(L, d.m_driverPackageVersion); });
}
int l_GetSupportedShaderModel(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { lua_pushinteger(L, d.m_shaderModel); });
}
int l_GetSupportedShaderFloat16(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { lua_pushboolean(L, d.m_float16); });
}
int l_GetMainRenderTargetFormat(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { lua_pushinteger(L, d.m_renderTargetFormat); });
}
int l_GetMainDepthBufferFormat(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { lua_pushinteger(L, d.m_depthFormat); });
}
int l_GetBackBufferFormat(lua_State* L)
{
	return PushFromDevice(L, [L](RenderDevice& d) { lua_pushinteger(L, d.m_backBufferFormat); });
}

// SaveSlotsLayouts(prefix): true, or nil and the error of the first file
// that could not be written.
int l_SaveSlotsLayouts(lua_State* L)
{
	VEX::LuaArgsStatus status;
	std::string prefix;
	VEX::LuaCheckArgs(status, L, prefix);
	// Bad arguments give a single nil and go to LuaReportArgs, whereas a failed write gives nil
	// plus the message as a second result.
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_SaveSlotsLayouts", status);
		lua_pushnil(L);
		return 1;
	}
	if (const char* error = SaveSlotsLayouts(prefix.c_str())) {
		lua_pushnil(L);
		lua_pushstring(L, error);
		return 2;
	}
	lua_pushboolean(L, 1);
	return 1;
}

void RegisterRenderDevice(lua_State* L)
{
	static const struct {
		const char* name;
		uint32_t value;
	} constants[] = {
		{"ShaderModelGLSL410", ShaderModelGLSL410},
		{"ShaderModelGLSL450", ShaderModelGLSL450},
		{"ShaderModelHLSL5_0", ShaderModelHLSL5_0},
		{"ShaderModelHLSL5_1", ShaderModelHLSL5_1},
		{"ShaderModelHLSL6_0", ShaderModelHLSL6_0},
		{"ShaderModelPSSL", ShaderModelPSSL},
		{"GFXResourceFlagNone", GFXResourceFlagNone},
		{"GFXResourceFlagPersistent", GFXResourceFlagPersistent},
		{"GFXResourceFlagGenerateMips", GFXResourceFlagGenerateMips},
		{"GFXResourceFlagUsageRTV", GFXResourceFlagUsageRTV},
		{"GFXResourceFlagUsageDSV", GFXResourceFlagUsageDSV},
		{"GFXResourceFlagUsageSRV", GFXResourceFlagUsageSRV},
		{"GFXResourceFlagUsageUAV", GFXResourceFlagUsageUAV},
		{"GFXResourceFlagUsageCBV", GFXResourceFlagUsageCBV},
		{"GFXResourceFlagUsageVBV", GFXResourceFlagUsageVBV},
		{"GFXResourceFlagUsageIBV", GFXResourceFlagUsageIBV},
		{"GFXResourceFlagUsagePresent", GFXResourceFlagUsagePresent},
		{"GFXResourceFlagUsageCPURead", GFXResourceFlagUsageCPURead},
		{"GFXResourceFlagUsageCPUWrite", GFXResourceFlagUsageCPUWrite},
		{"ptTriangleList", 0},
		{"ptTriangleStrip", 1},
		{"ptLineList", 2},
		{"ptLineStrip", 3},
		{"ptPointList", 4},
		{"cullModeNone", 0},
		{"cullModeBack", 1},
		{"cullModeFront", 2},
	};
	VEX::LuaGetGlobalTable(L, "const");
	for (const auto& c : constants) {
		lua_pushinteger(L, c.value);
		// The integer is on top and the table below it at -2. lua_setfield pops the integer, so
		// the table is on top again for the next constant and for the final pop.
		lua_setfield(L, -2, c.name);
	}
	lua_pop(L, 1);

	lua_register(L, "GetGpuDescription", l_GetGpuDescription);
	lua_register(L, "GetGpuDriverVersion", l_GetGpuDriverVersion);
	lua_register(L, "GetGpuDriverPackageVersion", l_GetGpuDriverPackageVersion);
	lua_register(L, "GetSupportedShaderModel", l_GetSupportedShaderModel);
	lua_register(L, "GetSupportedShaderFloat16", l_GetSupportedShaderFloat16);
	lua_register(L, "GetMainRenderTargetFormat", l_GetMainRenderTargetFormat);
	lua_register(L, "GetMainDepthBufferFormat", l_GetMainDepthBufferFormat);
	lua_register(L, "GetBackBufferFormat", l_GetBackBufferFormat);
	lua_register(L, "SaveSlotsLayouts", l_SaveSlotsLayouts);
}
VEX::LuaModuleRegistration s_luaModule("reRenderDevice", RegisterRenderDevice);

} // namespace

} // namespace BT

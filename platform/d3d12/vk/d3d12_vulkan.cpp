// The Vulkan GPU back end (see platform/d3d12/d3d12vk.h).
#include "platform/d3d12/d3d12vk.h"

#include "MOR/core/crUtf8.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crPixelConvert.h"
#include "platform/d3d12/footprint.h"
#include "platform/d3d12/rootsig.h"
#include "platform/d3d12/swapchain.h"
#include "platform/d3d12/vk/vkFormats.h"
#include "platform/d3d12/vk/vkShader.h"
#include "platform/module.h"
#include "platform/sysinfo.h"
#include "platform/window.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::vkgpu {

namespace {

// The grain of the layer's own GPU addresses, and the alignment that heap sizes and placed offsets
// must keep.
constexpr uint64_t k64K = 0x10000;

// Divides instead of masking, so the unit need not be a power of two: FillRects rounds to units of
// 12 bytes for 12-byte texels, where RoundUp(100, 12) gives 108. The unit must not be zero.
uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// A Vulkan record of that type, zeroed, with its chain pointer.
template <class T>
T Make(VkStructureType type, void* next = nullptr)
{
	// The zeroing matters: Vulkan reads the whole record, so a field the caller leaves alone has
	// to be zero or null and not whatever the stack held.
	T made{};
	made.sType = type;
	made.pNext = next;
	return made;
}

// --- The instance ------------------------------------------------------------

std::atomic<uint32_t> s_validationErrors{0};
// Set once a debug messenger has been made. A count of zero from ValidationErrors tells something
// only when this is true.
std::atomic<bool> s_validationActive{false};
// Atomic, since a message can arrive on whichever thread is making a Vulkan call while another
// thread sets the sink.
std::atomic<ValidationSink> s_validationSink{nullptr};

// The validation layer calls this in the middle of the Vulkan call that raised the message.
// Returning VK_FALSE lets that call go on; VK_TRUE would make it fail.
VKAPI_ATTR VkBool32 VKAPI_CALL OnValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
												   VkDebugUtilsMessageTypeFlagsEXT,
												   const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
	// The messenger also asks for warnings, but they end here: errors alone are counted, printed
	// and passed to the sink.
	if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
		++s_validationErrors;
		const char* message = data && data->pMessage ? data->pMessage : "";
		fprintf(stderr, "vulkan validation: %s\n", message);
		// The sink is loaded once into a local, so setting it to null on another thread cannot
		// come between the test and the call.
		if (const ValidationSink sink = s_validationSink.load())
			sink(message);
	}
	return VK_FALSE;
}

// One instance for every factory and device of the process while any lives.
struct Instance {
	// Stays null when vkCreateInstance fails, which tells the destructor that there is nothing to
	// destroy.
	VkInstance m_instance = VK_NULL_HANDLE;
	bool m_surfaces = false; // window surfaces can be made
	VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;

	// Runs when the last factory, adapter or device that shares the instance lets go of it.
	~Instance()
	{
		// The messenger belongs to the instance and has to go first. Its destroy function is an
		// extension's, so it is looked up through the instance and not linked directly.
		if (m_messenger) {
			auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
				vkGetInstanceProcAddr(m_instance, "vkDestroyDebugUtilsMessengerEXT"));
			if (destroy)
				destroy(m_instance, m_messenger, nullptr);
		}
		if (m_instance)
			vkDestroyInstance(m_instance, nullptr);
	}
};

// Layers are listed in the usual two calls: the first gives the count, the second fills an array
// of that size.
bool HasLayer(const char* name)
{
	uint32_t count = 0;
	vkEnumerateInstanceLayerProperties(&count, nullptr);
	std::vector<VkLayerProperties> layers(count);
	vkEnumerateInstanceLayerProperties(&count, layers.data());
	for (const VkLayerProperties& layer : layers)
		if (strcmp(layer.layerName, name) == 0)
			return true;
	return false;
}

// Gives the living instance if there is one, else makes it. The lock is held through the whole
// creation, so two threads cannot make two instances. Null means that Vulkan 1.3 is not there or
// the instance was refused.
std::shared_ptr<Instance> AcquireInstance()
{
	static std::mutex lock;
	// Weak, so that the cache does not keep the instance alive: once the last owner goes, the next
	// call makes a new one.
	static std::weak_ptr<Instance> current;
	std::lock_guard guard(lock);
	if (std::shared_ptr<Instance> live = current.lock())
		return live;
	uint32_t version = 0;
	// The layer calls the 1.3 forms of barriers, submission and rendering directly, so an older
	// loader is refused at once.
	if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_3)
		return nullptr;
	const char* validation = getenv("MIRT_VK_VALIDATION");
	// The variable must be exactly "1" and the layer must be installed, since naming an absent
	// layer makes vkCreateInstance fail.
	const bool validate = validation && strcmp(validation, "1") == 0 && HasLayer("VK_LAYER_KHRONOS_validation");
	auto app = Make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
	app.pApplicationName = "mirt";
	app.pEngineName = "mirt";
	app.apiVersion = VK_API_VERSION_1_3;
	const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
	// Window surfaces: the X11 kinds whatever the session names, as the
	// instance may be made before a display is (a device outlives it). The
	// Wayland kind only in a session that names a Wayland display: layers
	// probe the display of the kinds enabled (the driver's device selection
	// connects to it), and a failed Wayland connection complains on standard
	// error, where the X11 probe of a session without a display stays silent.
	std::vector<const char*> wanted = {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface"};
	if (GetSessionDisplays().wayland)
		wanted.push_back("VK_KHR_wayland_surface");
	std::vector<const char*> extensions;
	uint32_t offered = 0;
	vkEnumerateInstanceExtensionProperties(nullptr, &offered, nullptr);
	std::vector<VkExtensionProperties> available(offered);
	vkEnumerateInstanceExtensionProperties(nullptr, &offered, available.data());
	// The second call may write fewer records than the first announced, so the array is cut to the
	// number written.
	available.resize(offered);
	for (const char* name : wanted)
		for (const VkExtensionProperties& e : available)
			if (strcmp(e.extensionName, name) == 0)
				extensions.push_back(name);
	// The window-system extensions depend on VK_KHR_surface. Without it, asking for one of them
	// would fail the whole instance, so none is asked for.
	if (std::find_if(extensions.begin(), extensions.end(), [](const char* e) { return strcmp(e, "VK_KHR_surface") == 0; }) ==
		extensions.end())
		extensions.clear();
	// One name alone is just the base extension; it takes at least one window system beside it to
	// make a surface.
	const bool surfaces = extensions.size() > 1;
	auto info = Make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
	// Validation checks synchronisation too: a missing barrier passes unseen
	// on a driver that runs work in order, and fails on a real GPU.
	const VkValidationFeatureEnableEXT checks[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
	auto features = Make<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
	features.enabledValidationFeatureCount = 1;
	features.pEnabledValidationFeatures = checks;
	if (validate) {
		// The messenger created further down needs this extension.
		extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
		uint32_t count = 0;
		vkEnumerateInstanceExtensionProperties(layers[0], &count, nullptr);
		std::vector<VkExtensionProperties> layerExtensions(count);
		vkEnumerateInstanceExtensionProperties(layers[0], &count, layerExtensions.data());
		layerExtensions.resize(count);
		for (const VkExtensionProperties& e : layerExtensions)
			if (strcmp(e.extensionName, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME) == 0) {
				extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
				// The feature record is linked in only when the layer itself offers the extension
				// that defines it. Both it and the checks array are locals that must live until
				// vkCreateInstance returns.
				info.pNext = &features;
			}
		info.enabledLayerCount = 1;
		info.ppEnabledLayerNames = layers;
	}
	info.pApplicationInfo = &app;
	info.enabledExtensionCount = uint32_t(extensions.size());
	info.ppEnabledExtensionNames = extensions.data();
	auto made = std::make_shared<Instance>();
	if (vkCreateInstance(&info, nullptr, &made->m_instance) != VK_SUCCESS) {
		// A failed call leaves no usable handle, so it is reset before the destructor of the
		// shared object runs.
		made->m_instance = VK_NULL_HANDLE;
		return nullptr;
	}
	made->m_surfaces = surfaces;
	if (validate) {
		auto messenger = Make<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
		messenger.messageSeverity =
			VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
		messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
								VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
								VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
		messenger.pfnUserCallback = &OnValidationMessage;
		auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
			vkGetInstanceProcAddr(made->m_instance, "vkCreateDebugUtilsMessengerEXT"));
		// A messenger that cannot be made is no failure: the instance works on without counting
		// errors.
		if (create && create(made->m_instance, &messenger, nullptr, &made->m_messenger) == VK_SUCCESS)
			s_validationActive = true;
		else
			made->m_messenger = VK_NULL_HANDLE;
	}
	// Remembered only after success, so a failed attempt is tried again by the next caller.
	current = made;
	return made;
}

// --- Objects -------------------------------------------------------------------

template <class I>
class Object : public I {
public:
	Object() = default;
	// A copy would duplicate the reference count and the Vulkan handles that derived destructors
	// destroy.
	Object(const Object&) = delete;
	Object& operator=(const Object&) = delete;

	// The result is set to null before an unknown interface is refused, so the caller is not left
	// with an old pointer. On success the caller owns the added reference.
	HRESULT QueryInterface(REFIID iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		*object = Cast(iid);
		if (!*object)
			return E_NOINTERFACE;
		AddRef();
		return S_OK;
	}
	uint32_t AddRef() override { return ++m_refs; }
	// The count is kept in a local because m_refs is gone once the object deletes itself. After a
	// return of 0 the pointer must not be used.
	uint32_t Release() override
	{
		const uint32_t left = --m_refs;
		if (left == 0)
			delete this;
		return left;
	}

protected:
	// Each class answers for its own interfaces and passes the rest to its base. The pointer is
	// cast to the exact interface before it becomes void*, as the caller will read it back as that
	// interface.
	virtual void* Cast(IID iid)
	{
		if (iid == IID::IUnknown || iid == I::kIID)
			return static_cast<I*>(this);
		return nullptr;
	}

private:
	// A new object starts with one reference owned by its creator; HandOut trades that one for the
	// caller's.
	std::atomic<uint32_t> m_refs{1};
};

// Accepts the names that callers give to objects and drops them.
template <class I>
class Named : public Object<I> {
public:
	HRESULT SetName(const char16_t*) override { return S_OK; }

protected:
	void* Cast(IID iid) override
	{
		if (iid == IID::ID3D12Object)
			return static_cast<ID3D12Object*>(this);
		return Object<I>::Cast(iid);
	}
};

// A null result pointer means that the caller just asks whether creation works: the object is
// destroyed and S_FALSE returned. Otherwise QueryInterface takes the caller's reference and the
// creator's is dropped, so a refused interface destroys the object as well.
template <class T>
HRESULT HandOut(T* object, REFIID iid, void** out)
{
	if (!out) {
		object->Release();
		return S_FALSE;
	}
	const HRESULT hr = object->QueryInterface(iid, out);
	object->Release();
	return hr;
}

// Owns its bytes. The vector does not change after construction, so the pointer given out holds as
// long as the blob lives.
class Blob final : public Object<ID3DBlob> {
public:
	explicit Blob(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
	void* GetBufferPointer() override { return m_bytes.data(); }
	size_t GetBufferSize() override { return m_bytes.size(); }

private:
	std::vector<uint8_t> m_bytes;
};

// --- Adapters --------------------------------------------------------------------

// What a physical device offers the layer.
struct DeviceCaps {
	// Filled once by QueryCaps and then copied to the device, so later checks need no further
	// driver calls.
	VkPhysicalDeviceProperties m_properties{};
	VkPhysicalDeviceMemoryProperties m_memory{};
	// Stays UINT32_MAX when no queue family will do; VkCreateDevice then refuses the adapter.
	uint32_t m_family = UINT32_MAX; // graphics and compute, with timestamps
	bool m_timeline = false, m_sync2 = false, m_dynamicRendering = false, m_pushDescriptors = false;
	bool m_float64 = false, m_logicOp = false, m_float16 = false, m_int16 = false;
	bool m_readWithoutFormat = false, m_stencilExport = false, m_interlock = false, m_conservative = false;
	bool m_bc = false, m_swapchain = false;
	bool m_anisotropy = false, m_depthClamp = false, m_mirrorOnce = false;
	// Each render target blends and masks on its own, as Direct3D 12 always lets it.
	bool m_independentBlend = false;
	// Whether every depth format filters linearly; without it comparison
	// samplers compare at the nearest texel and shaders take their own taps.
	bool m_linearDepthFilter = false;
	VkBool32 m_arrayIndexing[4] = {}; // dynamic indexing of arrays of uniform, sampled, storage buffers and images
	uint64_t m_localMemory = 0;
	uint64_t m_luid = 0;
	std::string m_driverName; // "llvmpipe", "NVIDIA", "radv", ...
	std::string m_driverInfo; // "Mesa 22.3.6 (LLVM 15.0.6)", "552.22", ...

	// These four are also what VkCreateDevice demands before it makes a device.
	bool Tier3() const { return m_timeline && m_sync2 && m_dynamicRendering && m_pushDescriptors; }
};

// Reads everything from the physical device, so it works before any logical device exists and has
// nothing to clean up.
DeviceCaps QueryCaps(VkPhysicalDevice physical)
{
	DeviceCaps caps;
	auto driver = Make<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
	// The records hang from one another through pNext, so a single call fills the general,
	// identity and driver properties together.
	auto ids = Make<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES, &driver);
	auto properties = Make<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &ids);
	vkGetPhysicalDeviceProperties2(physical, &properties);
	caps.m_properties = properties.properties;
	caps.m_driverName = driver.driverName;
	caps.m_driverInfo = driver.driverInfo;
	vkGetPhysicalDeviceMemoryProperties(physical, &caps.m_memory);
	// The LUID folds the device UUID, stable from run to run.
	uint64_t halves[2];
	// The UUID is 16 bytes, which fill the two 64-bit halves exactly.
	memcpy(halves, ids.deviceUUID, sizeof halves);
	caps.m_luid = halves[0] ^ halves[1];
	// Takes the largest device-local heap and not the sum: heaps of 8 GiB and 256 MiB report 8
	// GiB.
	for (uint32_t i = 0; i < caps.m_memory.memoryHeapCount; ++i)
		if (caps.m_memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
			caps.m_localMemory = std::max<uint64_t>(caps.m_localMemory, caps.m_memory.memoryHeaps[i].size);

	uint32_t families = 0;
	vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
	std::vector<VkQueueFamilyProperties> family(families);
	vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, family.data());
	const VkQueueFlags wanted = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
	// The loop ends at the first family that does both graphics and compute and has valid
	// timestamp bits. One family has to do it all, since the device makes a single queue from it.
	for (uint32_t i = 0; i < families && caps.m_family == UINT32_MAX; ++i)
		if ((family[i].queueFlags & wanted) == wanted && family[i].timestampValidBits)
			caps.m_family = i;

	// The 1.3 record hangs from the 1.2 record, and that from the general features, so one call
	// answers for the three.
	auto v13 = Make<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
	auto v12 = Make<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13);
	auto features = Make<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12);
	vkGetPhysicalDeviceFeatures2(physical, &features);
	caps.m_timeline = v12.timelineSemaphore;
	caps.m_sync2 = v13.synchronization2;
	caps.m_dynamicRendering = v13.dynamicRendering;
	caps.m_float64 = features.features.shaderFloat64;
	caps.m_logicOp = features.features.logicOp;
	caps.m_float16 = v12.shaderFloat16;
	caps.m_int16 = features.features.shaderInt16;
	caps.m_readWithoutFormat = features.features.shaderStorageImageReadWithoutFormat;
	caps.m_bc = features.features.textureCompressionBC;
	caps.m_anisotropy = features.features.samplerAnisotropy;
	caps.m_depthClamp = features.features.depthClamp;
	caps.m_independentBlend = features.features.independentBlend;
	caps.m_arrayIndexing[0] = features.features.shaderUniformBufferArrayDynamicIndexing;
	caps.m_arrayIndexing[1] = features.features.shaderSampledImageArrayDynamicIndexing;
	caps.m_arrayIndexing[2] = features.features.shaderStorageBufferArrayDynamicIndexing;
	caps.m_arrayIndexing[3] = features.features.shaderStorageImageArrayDynamicIndexing;
	caps.m_mirrorOnce = v12.samplerMirrorClampToEdge;
	// Assumes linear filtering and takes it back when a depth format can be sampled but not
	// filtered. A format that cannot be sampled at all does not count against it.
	caps.m_linearDepthFilter = true;
	for (VkFormat depth : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT,
						   VK_FORMAT_D16_UNORM}) {
		VkFormatProperties format{};
		vkGetPhysicalDeviceFormatProperties(physical, depth, &format);
		if ((format.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) &&
			!(format.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT))
			caps.m_linearDepthFilter = false;
	}

	// Extensions are gathered in one pass. The flags are joined with |=, so the order in which the
	// driver lists them does not matter.
	uint32_t count = 0;
	vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
	std::vector<VkExtensionProperties> extensions(count);
	vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data());
	for (const VkExtensionProperties& e : extensions) {
		const std::string name = e.extensionName;
		caps.m_pushDescriptors |= name == VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
		caps.m_swapchain |= name == VK_KHR_SWAPCHAIN_EXTENSION_NAME;
		caps.m_stencilExport |= name == VK_EXT_SHADER_STENCIL_EXPORT_EXTENSION_NAME;
		caps.m_interlock |= name == VK_EXT_FRAGMENT_SHADER_INTERLOCK_EXTENSION_NAME;
		caps.m_conservative |= name == VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME;
	}
	return caps;
}

class Adapter final : public Object<IDXGIAdapter1> {
public:
	// The capabilities are read once here, so each new adapter object costs a round of driver
	// queries.
	Adapter(std::shared_ptr<Instance> instance, VkPhysicalDevice physical)
		: m_instance(std::move(instance)), m_physical(physical), m_caps(QueryCaps(physical))
	{
	}
	HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) override
	{
		if (!desc)
			return E_INVALIDARG;
		*desc = {};
		// The name may take at most 127 UTF-16 units; the last place is kept for the terminator
		// written below.
		MOR::Utf8ToUtf16(m_caps.m_properties.deviceName, desc->Description, desc->Description + 127, -1);
		desc->Description[127] = 0;
		desc->VendorId = m_caps.m_properties.vendorID;
		desc->DeviceId = m_caps.m_properties.deviceID;
		desc->DedicatedVideoMemory = size_t(m_caps.m_localMemory);
		// The 64-bit identifier is split into its low and high halves, the high half being signed
		// in the LUID structure.
		desc->AdapterLuid = {uint32_t(m_caps.m_luid), int32_t(m_caps.m_luid >> 32)};
		// The software flag stands for the platform's own rasteriser, which
		// is none of these.
		desc->Flags = DXGI_ADAPTER_FLAG_NONE;
		return S_OK;
	}

	// Holding the instance keeps the physical device handle valid for as long as the adapter
	// lives.
	std::shared_ptr<Instance> m_instance;
	VkPhysicalDevice m_physical;
	DeviceCaps m_caps;
};

// --- The device and its objects ---------------------------------------------------------

class Device;
class Fence;
class Resource;

// Children keep their device alive, as the device keeps the instance.
template <class I>
class Child : public Named<I> {
public:
	explicit Child(Device* device);
	~Child() override;

	// A plain pointer that carries a reference: the constructor adds it and the destructor drops
	// it. The base destructor runs after the derived one, so the device is still there when a
	// child destroys its Vulkan handles.
	Device* m_device;
};

// A Direct3D fence as a Vulkan timeline semaphore. The semaphore's counter says what the device
// has reached, while m_submitted says what has been promised to it.
class Fence final : public Child<ID3D12Fence> {
public:
	Fence(Device* device, uint64_t value);
	~Fence() override;
	UINT64 GetCompletedValue() override;
	HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) override;
	HRESULT Signal(UINT64 value) override;

	VkSemaphore m_semaphore = VK_NULL_HANDLE;
	uint64_t m_submitted; // the highest value submitted or set, under the device's queue lock
};

// Memory behind command lists. A buffer goes to a list through Take, comes back through Retire and
// can be taken again after Reset. The caller may reset only when the device has finished with the
// lists recorded from it.
class Allocator final : public Child<ID3D12CommandAllocator> {
public:
	Allocator(Device* device, D3D12_COMMAND_LIST_TYPE type);
	~Allocator() override;
	HRESULT Reset() override;

	// A command buffer for a new list: one the last Reset freed, or a new one.
	VkCommandBuffer Take();
	// A list is done with its buffer; the device may still run it, so it is
	// used again only after the next Reset.
	void Retire(VkCommandBuffer buffer);
	// Scratch memory of a list's copies, freed at the next Reset.
	VkBuffer Scratch(uint64_t bytes);
	// A descriptor set of a draw or dispatch, freed at the next Reset.
	VkDescriptorSet DescriptorSet(VkDescriptorSetLayout layout);

	D3D12_COMMAND_LIST_TYPE m_type;
	VkCommandPool m_pool = VK_NULL_HANDLE;

private:
	void FreeScratch();

	// Guards the lists below, since command lists may retire buffers or ask for scratch memory
	// while others do the same.
	std::mutex m_lock;
	// The free buffers can be recorded at once; the retired ones may still be running on the
	// device.
	std::vector<VkCommandBuffer> m_free, m_retired;
	std::vector<std::pair<VkBuffer, VkDeviceMemory>> m_scratch;
	std::vector<VkDescriptorPool> m_pools; // the last one is being filled
	// Index of the pool being filled. The pools before it ran out, and DescriptorSet does not try
	// them again until Reset sets this back to 0.
	size_t m_poolInUse = 0;
};

class CommandList;

// Queue work in submission order: waits are held until their value has been
// submitted, so one device queue can serve every D3D12 queue.
class Queue;
class SwapChain;
// One record serves the four kinds of work, and the meaning of m_value depends on the kind. It is
// built by position in Queue::Signal, Queue::Wait, ExecuteCommandLists and SwapChain::Present, so
// a reordering of the fields has to be followed there.
struct QueueOp {
	enum Kind { Wait, Execute, SignalFence, Present } m_kind;
	Fence* m_fence = nullptr; // referenced while the operation is held
	uint64_t m_value = 0;     // Present: the back buffer's index
	std::vector<VkCommandBuffer> m_buffers;
	SwapChain* m_swapChain = nullptr; // not referenced: a swap chain takes its presents away when it goes
	bool m_tear = false;
	uint32_t m_interval = 1; // Present: vertical blanks the image stays (0 tears)
};
// Shows a back buffer of a swap chain on its window, in the queue's order.
void PresentLocked(SwapChain& chain, Queue& queue, uint32_t buffer, bool tear, uint32_t interval);

// Holds its work in m_ops until Device::FlushLocked sends it to the one Vulkan queue of the
// device. Signals, waits, executions and presents thus keep the order in which they were called.
class Queue final : public Child<ID3D12CommandQueue> {
public:
	Queue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc);
	~Queue() override;
	HRESULT Signal(ID3D12Fence* fence, UINT64 value) override;
	HRESULT Wait(ID3D12Fence* fence, UINT64 value) override;
	HRESULT GetTimestampFrequency(UINT64* frequency) override;
	D3D12_COMMAND_QUEUE_DESC GetDesc() override { return m_desc; }
	void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;

	D3D12_COMMAND_QUEUE_DESC m_desc;
	std::deque<QueueOp> m_ops;                      // under the device's queue lock
	// Waits that FlushLocked found ready gather here until SubmitLocked attaches them to the next
	// submission and clears the list.
	std::vector<VkSemaphoreSubmitInfo> m_waits;     // passed waits for the next submission
};

class Heap final : public Child<ID3D12Heap> {
public:
	Heap(Device* device, const D3D12_HEAP_DESC& desc) : Child(device), m_desc(desc) {}
	~Heap() override;
	D3D12_HEAP_DESC GetDesc() override { return m_desc; }

	D3D12_HEAP_DESC m_desc;
	VkDeviceMemory m_memory = VK_NULL_HANDLE;
	// The Vulkan memory type index, against which CreatePlacedResource checks what a resource can
	// live in.
	uint32_t m_type = 0;
	// Null for default memory; otherwise the whole heap stays mapped for its lifetime.
	uint8_t* m_mapped = nullptr;
	// Address of the heap's first byte. A placed buffer's address is this plus its offset, so
	// buffers placed over the same bytes share an address.
	uint64_t m_gpuStart = 0;
};

// Either a buffer or an image: MakeResource fills one of the two handles. The destructor and the
// view cache use this to tell which kind they deal with.
class Resource final : public Child<ID3D12Resource> {
public:
	Resource(Device* device, const D3D12_RESOURCE_DESC& desc) : Child(device), m_desc(desc) {}
	~Resource() override;
	HRESULT Map(UINT subresource, const D3D12_RANGE* readRange, void** data) override;
	// Nothing to undo: the memory stays mapped, and it is chosen host-coherent, so writes need no
	// flush.
	void Unmap(UINT, const D3D12_RANGE*) override {}
	D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() override { return m_gpuAddress; }
	D3D12_RESOURCE_DESC GetDesc() override { return m_desc; }

	bool IsBuffer() const { return m_desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER; }
	// The remaining-levels and remaining-layers constants cover the image without repeating its
	// counts; volumes have a single layer.
	VkImageSubresourceRange WholeRange() const
	{
		return {m_aspects, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
	}

	D3D12_RESOURCE_DESC m_desc;
	VkBuffer m_buffer = VK_NULL_HANDLE;
	VkImage m_image = VK_NULL_HANDLE;
	VkFormat m_format = VK_FORMAT_UNDEFINED;
	VkImageAspectFlags m_aspects = 0;
	VkDeviceMemory m_memory = VK_NULL_HANDLE; // a committed resource's own
	Heap* m_heap = nullptr;                   // a placed resource's, referenced
	uint64_t m_offset = 0;
	// Null for images and for buffers in default memory, which is how Map knows to refuse them.
	uint8_t* m_mapped = nullptr;
	uint64_t m_gpuAddress = 0;

	// Views of the image or buffer, made on first use and kept with it.
	struct ViewKey {
		VkFormat m_format;
		VkImageViewType m_type;
		VkImageSubresourceRange m_range;
		VkImageUsageFlags m_usage;
		uint64_t m_offset, m_bytes; // buffer views
		// Compares raw bytes, padding included, so a key has to be cleared with memset before its
		// fields are set.
		bool operator==(const ViewKey& o) const { return memcmp(this, &o, sizeof *this) == 0; }
	};
	VkImageView ImageView(VkFormat format, VkImageViewType type, const VkImageSubresourceRange& range,
						  VkImageUsageFlags usage);
	VkBufferView BufferView(VkFormat format, uint64_t offset, uint64_t bytes);
	// Guards m_views, as several lists may ask for views of the same resource at once.
	std::mutex m_viewLock;
	// Both kinds of handle are stored as integers; whether m_image is set tells how to turn one
	// back.
	std::vector<std::pair<ViewKey, uint64_t>> m_views; // VkImageView or VkBufferView
};

// A descriptor: the view's kind and shape, read when a list uses it.
enum EDescriptorKind : uint8_t {
	// Zero, so that a new heap and a cleared slot both read as empty.
	DescriptorEmpty = 0,
	DescriptorSRV,
	DescriptorUAV,
	DescriptorCBV,
	DescriptorSampler,
	DescriptorRTV,
	DescriptorDSV,
};
// A plain record with no ownership. A heap is an array of these, a CPU handle is the address of
// one, and CopyDescriptorsSimple moves them as bytes, so the type must stay trivially copyable.
struct Descriptor {
	EDescriptorKind m_kind = DescriptorEmpty;
	Resource* m_resource = nullptr; // not referenced: a view does not keep its resource
	DXGI_FORMAT m_format = DXGI_FORMAT_UNKNOWN;
	uint32_t m_mip = 0, m_firstSlice = 0, m_slices = 1, m_plane = 0;
	uint64_t m_firstElement = 0, m_elements = 0;
	uint32_t m_stride = 0;
	D3D12_GPU_VIRTUAL_ADDRESS m_address = 0;
	uint32_t m_size = 0;
	D3D12_SAMPLER_DESC m_sampler{};
};

// The slots live in ordinary memory. Nothing of Vulkan is made until a draw reads a slot through
// BindRoot.
class DescriptorHeap final : public Child<ID3D12DescriptorHeap> {
public:
	DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc);
	~DescriptorHeap() override;
	D3D12_DESCRIPTOR_HEAP_DESC GetDesc() override { return m_desc; }
	D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() override
	{
		// The handle is the address of the first slot, so the vector must not be resized after
		// construction.
		return {reinterpret_cast<size_t>(m_slots.data())};
	}
	D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() override { return {m_gpuStart}; }

	D3D12_DESCRIPTOR_HEAP_DESC m_desc;
	std::vector<Descriptor> m_slots;
	// Stays 0 for a heap that shaders cannot see, which also tells the destructor that there is
	// nothing to unregister.
	uint64_t m_gpuStart = 0;
};

class QueryHeap final : public Child<ID3D12QueryHeap> {
public:
	QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc);
	~QueryHeap() override;

	D3D12_QUERY_HEAP_DESC m_desc;
	VkQueryPool m_pool = VK_NULL_HANDLE;
};

// The type of a table slot no stage of a pipeline reads: its set leaves it
// out, so every descriptor of a draw's set is written.
constexpr VkDescriptorType kUnusedSlot = VK_DESCRIPTOR_TYPE_MAX_ENUM;
// A combined image-sampler's sampler that is the root signature's static
// sampler of the low bits (else a table slot).
constexpr uint32_t kStaticSampler = 0x80000000u;

// A root signature as a pipeline layout of at most three sets, in this
// order when present: the static samplers (immutable, one set allocated
// once), push descriptors for the root views (constant buffers, and raw or
// structured buffers as storage buffers), and one set per draw holding every
// table's descriptors (one set per table would pass the eight sets some
// drivers allow). Root constants are one push-constant range, each parameter
// at its byte offset in it. A shader register binds where the first
// parameter of its stage's visibility that covers it says.
class RootSignature final : public Child<ID3D12RootSignature> {
public:
	// Takes the parsed layout alone. Build must succeed before the object is used, and a failed
	// Build may leave handles for the destructor to free.
	RootSignature(Device* device, d3d12::RootSignatureLayout layout) : Child(device), m_layout(std::move(layout)) {}
	~RootSignature() override;
	// Makes the sets and the layout of the tables' natural descriptor types;
	// false with the reason when the device cannot hold them.
	bool Build(std::string& error);

	// A descriptor of the per-draw set: its table, its place in the table.
	struct TableSlot {
		// m_offset counts descriptors from the start of the table, so BindRoot can add it to the
		// table handle the list was given.
		uint32_t m_parameter = 0, m_offset = 0;
		D3D12_DESCRIPTOR_RANGE_TYPE m_rangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
		VkShaderStageFlags m_stages = 0;
	};
	// SetConstants is no set: the root constants' push-constant range.
	enum ESet : uint32_t { SetStatic, SetPush, SetTable, kSetKinds, SetConstants = kSetKinds };
	// The set kind and binding of a register seen by a stage (root
	// constants: the parameter), and how many registers from it on its range
	// covers; false when no parameter covers it.
	bool Find(VkShaderStageFlags stage, ERegisterClass kind, uint32_t reg, uint32_t space, ESet& set,
			  uint32_t& binding, uint32_t& room) const;
	// The pipeline layout whose per-draw set has these descriptor types and
	// counts (one per table slot); made once per distinct list. Null on failure.
	VkPipelineLayout LayoutFor(const std::vector<VkDescriptorType>& types, const std::vector<uint32_t>& counts,
							   VkDescriptorSetLayout* tableLayout);

	d3d12::RootSignatureLayout m_layout;
	std::vector<TableSlot> m_slots;      // per-draw bindings in binding order
	std::vector<uint32_t> m_firstSlot;   // per parameter: its first table slot
	std::vector<uint32_t> m_pushBinding; // per parameter: a root view's push binding, else UINT32_MAX
	std::vector<VkDescriptorType> m_pushTypes; // per push binding
	std::vector<uint32_t> m_constantOffset;    // per parameter: root constants' first byte
	uint32_t m_constantBytes = 0;
	VkShaderStageFlags m_constantStages = 0;
	// The set number of each kind in the pipeline layout, UINT32_MAX when it is absent. With no
	// static samplers the push set is 0 and the table set 1.
	uint32_t m_sets[kSetKinds] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
	// One type per table slot, a first choice that a pipeline replaces by what its shaders
	// declare.
	std::vector<VkDescriptorType> m_naturalTypes;
	std::vector<VkSampler> m_staticSamplers;
	VkDescriptorSetLayout m_staticLayout = VK_NULL_HANDLE, m_pushLayout = VK_NULL_HANDLE;
	VkDescriptorPool m_staticPool = VK_NULL_HANDLE;
	VkDescriptorSet m_staticSet = VK_NULL_HANDLE;

private:
	std::mutex m_lock;
	struct Variant {
		std::vector<VkDescriptorType> m_types;
		std::vector<uint32_t> m_counts;
		VkDescriptorSetLayout m_tableLayout;
		VkPipelineLayout m_layout;
	};
	// Pipelines with the same descriptor types and counts share an entry, so their layouts are the
	// same object.
	std::vector<Variant> m_variants; // under the lock
};

// A pipeline and what its draws bind: its layout variant, and the per-draw
// slots its stages read with their descriptor and view types.
class PipelineState final : public Child<ID3D12PipelineState> {
public:
	// The per-slot arrays start with one entry for each table slot of the root signature, marked
	// unused; PrepareStage fills in the slots that a shader reads.
	PipelineState(Device* device, RootSignature* root)
		: Child(device), m_root(root), m_types(root->m_slots.size(), kUnusedSlot), m_counts(root->m_slots.size(), 1),
		  m_samplerOf(root->m_slots.size(), UINT32_MAX), m_viewTypes(root->m_slots.size(), VK_IMAGE_VIEW_TYPE_2D),
		  m_sampled(root->m_slots.size(), SampledFloat)
	{
		root->AddRef();
	}
	~PipelineState() override;

	// Referenced, which also keeps m_layout and m_tableLayout alive, since the root signature owns
	// them.
	RootSignature* m_root;
	VkPipeline m_pipeline = VK_NULL_HANDLE;
	VkPipelineBindPoint m_bindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
	VkPipelineLayout m_layout = VK_NULL_HANDLE; // the root signature's
	VkDescriptorSetLayout m_tableLayout = VK_NULL_HANDLE;
	std::vector<VkDescriptorType> m_types;       // per table slot, kUnusedSlot where no stage reads it
	std::vector<uint32_t> m_counts;              // per table slot: descriptors of its binding (arrays)
	// The table slot of the sampler, or the index of a static sampler with kStaticSampler set.
	// UINT32_MAX means that no stage has named one yet.
	std::vector<uint32_t> m_samplerOf;           // per combined image-sampler slot: its sampler's source
	std::vector<VkImageViewType> m_viewTypes;    // per table slot
	std::vector<ESampledKind> m_sampled;         // per table slot
	std::vector<uint32_t> m_used;                // table slots the stages read
	std::vector<uint32_t> m_usedPush;            // root parameters of push bindings read
	bool m_readsConstants = false;               // whether a stage reads root constants
	bool m_dynamicStrides = false;               // whether draws give its vertex strides
	uint16_t m_instanceSlots = 0;                // vertex slots of per-instance data, one bit each
	uint32_t m_colorCount = 0;                   // render targets it writes (NumRenderTargets)
};

// The drivers of the living devices, oldest first: the one made last names
// the driver rendered on, and when it goes the one made before it does.
struct PublishedDriver {
	std::mutex m_lock;
	std::vector<std::pair<const void*, DisplayDriver>> m_devices;
};
PublishedDriver& Published()
{
	// Made on first use, so it exists whichever device comes first.
	static PublishedDriver published;
	return published;
}
// The release as the driver's own text names it (its first dotted number:
// "22.3.6" of "Mesa 22.3.6 (LLVM 15.0.6)"); else the packed number, which
// NVIDIA fills with its release (552.22) in ten, eight, eight and six bits
// and the others as the API's major.minor.patch.
std::string DriverVersionText(const DeviceCaps& caps)
{
	const std::string& info = caps.m_driverInfo;
	// Looks for a digit that does not follow a letter or digit: in "Mesa 22.3.6" the scan starts a
	// number at the first 2, while the 1 of "LLVM15" would start none.
	for (size_t at = 0; at < info.size(); ++at) {
		if (!isdigit((unsigned char)info[at]) || (at > 0 && isalnum((unsigned char)info[at - 1])))
			continue;
		size_t end = at;
		// A dot belongs to the number only when a digit follows it, so "22.3." ends as "22.3".
		while (end < info.size() && (isdigit((unsigned char)info[end]) ||
									 (info[end] == '.' && end + 1 < info.size() && isdigit((unsigned char)info[end + 1]))))
			++end;
		const std::string number = info.substr(at, end - at);
		// A number without a dot is passed over and the search goes on behind it.
		if (number.find('.') != std::string::npos)
			return number;
		at = end;
	}
	const uint32_t v = caps.m_properties.driverVersion;
	char version[48];
	// For release 552.22 the top ten bits hold 552 and the next eight hold 22; %02u keeps a
	// release such as 552.05 from printing as 552.5.
	if (caps.m_properties.vendorID == 0x10DE)
		snprintf(version, sizeof version, "%u.%02u", v >> 22, (v >> 14) & 0xFF);
	else
		snprintf(version, sizeof version, "%u.%u.%u", VK_API_VERSION_MAJOR(v), VK_API_VERSION_MINOR(v),
				 VK_API_VERSION_PATCH(v));
	return version;
}

// caps: the device's, when it is made; null when it goes.
void PublishDriver(const void* device, const DeviceCaps* caps)
{
	// Called with the capabilities after a device was created and with null from its destructor.
	// The lock covers the whole change, so LiveDeviceDriver sees the list before or after it.
	PublishedDriver& published = Published();
	std::lock_guard guard(published.m_lock);
	auto& devices = published.m_devices;
	if (!caps) {
		// A device whose Create failed was not published, and then nothing matches.
		devices.erase(std::remove_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == device; }),
					  devices.end());
		return;
	}
	devices.emplace_back(device, DisplayDriver{caps->m_driverName, DriverVersionText(*caps),
											   caps->m_properties.vendorID, caps->m_properties.deviceID});
}

// Makes the other objects and owns what they share: the Vulkan device with its single queue, the
// held work of its D3D12 queues, the address and descriptor heap lookups and the caches of
// samplers and empty views. Methods whose names end in Locked need m_queueLock held by the caller.
// The other locks guard one cache or list each.
class Device final : public Named<ID3D12Device8> {
public:
	Device(std::shared_ptr<Instance> instance, VkPhysicalDevice physical, const DeviceCaps& caps)
		: m_instance(std::move(instance)), m_physical(physical), m_caps(caps)
	{
	}
	~Device() override
	{
		PublishDriver(this, nullptr);
		// Null when vkCreateDevice failed, and then there is nothing to free.
		if (m_device) {
			// The device must be idle before its objects go. Views are destroyed before their
			// images, images before their memory, and the device itself last.
			vkDeviceWaitIdle(m_device);
			for (const auto& views : m_emptyViews)
				for (VkImageView view : views)
					if (view)
						vkDestroyImageView(m_device, view, nullptr);
			for (int i = 0; i < 2; ++i) {
				if (m_emptyImages[i])
					vkDestroyImage(m_device, m_emptyImages[i], nullptr);
				if (m_emptyMemory[i])
					vkFreeMemory(m_device, m_emptyMemory[i], nullptr);
			}
			for (const auto& [desc, sampler] : m_samplers)
				vkDestroySampler(m_device, sampler, nullptr);
			if (m_initPool)
				vkDestroyCommandPool(m_device, m_initPool, nullptr);
			// With the device idle, semaphores still waiting for their submissions can go at once.
			for (const auto& [value, semaphore] : m_retired)
				vkDestroySemaphore(m_device, semaphore, nullptr);
			if (m_progress)
				vkDestroySemaphore(m_device, m_progress, nullptr);
			vkDestroyDevice(m_device, nullptr);
		}
	}
	// Called once after construction. A failure part way leaves the handles made so far for the
	// destructor, so the caller just releases the object.
	HRESULT Create();

	HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID iid, void** queue) override;
	HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID iid, void** allocator) override;
	HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID iid, void** heap) override;
	UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) override
	{
		// The size of a slot, so that a caller who adds whole increments to a handle lands on
		// slots. An unknown type gives 0.
		return type >= 0 && type < D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES ? UINT(sizeof(Descriptor)) : 0;
	}
	HRESULT CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID iid, void** heap) override;
	HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID iid, void** fence) override;
	HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID iid, void** heap) override;
	HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS heapFlags,
									const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initialState,
									const D3D12_CLEAR_VALUE* clearValue, REFIID iid, void** resource) override;
	HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 heapOffset, const D3D12_RESOURCE_DESC* desc,
								 D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue, REFIID iid,
								 void** resource) override;
	D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT visibleMask, UINT count,
															 const D3D12_RESOURCE_DESC* descs) override;
	HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;
	HRESULT CreateRootSignature(UINT nodeMask, const void* blob, size_t blobSize, REFIID iid,
								void** signature) override
	{
		d3d12::RootSignatureLayout layout;
		// The node mask may be 0 or 1, as there is one GPU node.
		if (nodeMask > 1 || !d3d12::ParseRootSignature(blob, blobSize, layout))
			return E_INVALIDARG;
		auto* made = new RootSignature(this, std::move(layout));
		std::string error;
		// The reason goes to the log because the caller gets just an error code. Release then
		// frees whatever Build had made.
		if (!made->Build(error)) {
			fprintf(stderr, "Vulkan root signature refused: %s\n", error.c_str());
			made->Release();
			return E_INVALIDARG;
		}
		return HandOut(made, iid, signature);
	}
	HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
							  ID3D12PipelineState* initial, REFIID iid, void** list) override;
	void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
								  D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
	void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
								   const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
								   D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
	void CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
								  D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		// A null description leaves a constant-buffer slot with address 0. BindRoot finds no
		// buffer there and the draw is left out.
		Descriptor& slot = SlotAt(destination);
		slot = {};
		slot.m_kind = DescriptorCBV;
		if (desc) {
			slot.m_address = desc->BufferLocation;
			slot.m_size = desc->SizeInBytes;
		}
	}
	void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
								D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
	void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
								D3D12_CPU_DESCRIPTOR_HANDLE destination) override;
	void CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE destination) override
	{
		Descriptor& slot = SlotAt(destination);
		// Clearing first drops the fields of whatever view the slot held before.
		slot = {};
		slot.m_kind = DescriptorSampler;
		if (desc)
			slot.m_sampler = *desc;
	}
	void CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE destination, D3D12_CPU_DESCRIPTOR_HANDLE source,
							   D3D12_DESCRIPTOR_HEAP_TYPE) override
	{
		// memmove allows the two runs to overlap. The slots are copied as they are now, so later
		// changes to the source do not reach the copy.
		if (count)
			memmove(&SlotAt(destination), &SlotAt(source), count * sizeof(Descriptor));
	}
	HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID iid,
										void** pipeline) override;
	HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID iid,
									   void** pipeline) override;
	void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count, UINT64 baseOffset,
							   D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts, UINT64* rowBytes,
							   UINT64* totalBytes) override
	{
		// A null description is reported through the total alone; the other arrays are left as
		// they were.
		if (desc)
			d3d12::CopyableFootprints(*desc, first, count, baseOffset, layouts, rowCounts, rowBytes, totalBytes);
		else if (totalBytes)
			*totalBytes = UINT64_MAX;
	}
	HRESULT SetResidencyPriority(UINT, ID3D12Pageable* const*, const D3D12_RESIDENCY_PRIORITY*) override
	{
		return S_OK;
	}

	void* Cast(IID iid) override
	{
		// The derived interface answers for its older forms too, so a caller may ask for whichever
		// device version it knows.
		if (iid == IID::ID3D12Device)
			return static_cast<ID3D12Device*>(this);
		if (iid == IID::ID3D12Device1)
			return static_cast<ID3D12Device1*>(this);
		return Named::Cast(iid);
	}

	// The memory type for a heap type among the allowed ones; UINT32_MAX when none.
	uint32_t MemoryType(D3D12_HEAP_TYPE type, uint32_t allowed) const;
	// Makes the buffer or image of a description (no memory yet).
	HRESULT MakeResource(Resource& resource, D3D12_HEAP_TYPE heapType);
	// GPU virtual addresses: ranges of the layer's own, never 0.
	uint64_t TakeAddresses(uint64_t bytes) { return m_nextAddress.fetch_add(RoundUp(std::max<uint64_t>(bytes, 1), k64K)); }
	// Called after m_gpuAddress is set, since the address is the key.
	void MapAddress(Resource* resource);
	void UnmapAddress(Resource* resource);

	// Queue work: runs every held operation that may go, in order.
	void FlushLocked();
	// A present's submission also waits for the acquired image and signals
	// that the blit into it is done (binary semaphores).
	VkResult SubmitLocked(Queue& queue, const std::vector<VkCommandBuffer>& buffers, Fence* signal, uint64_t value,
						  VkSemaphore acquired = VK_NULL_HANDLE, VkSemaphore blitted = VK_NULL_HANDLE);
	// Images start in the GENERAL layout: made ready before the next submission.
	void AddImageToPrepare(VkImage image, VkImageSubresourceRange range);
	// An image that goes before its preparation was submitted.
	void ForgetImageToPrepare(VkImage image)
	{
		// Both the image's destructor and the submission take this lock, so an image is either
		// prepared or forgotten before it is destroyed.
		std::lock_guard guard(m_queueLock);
		std::erase_if(m_toPrepare, [image](const Prepared& p) { return p.m_image == image; });
	}

	// Meant for handles that a heap gave out, moved by whole increments; the address is used as it
	// stands.
	Descriptor& SlotAt(D3D12_CPU_DESCRIPTOR_HANDLE handle) { return *reinterpret_cast<Descriptor*>(handle.ptr); }
	// The descriptor a shader-visible handle names, or null.
	const Descriptor* SlotAtGpu(uint64_t handle)
	{
		std::lock_guard guard(m_heapLock);
		// upper_bound finds the first heap that starts past the handle, so the one before it is
		// the only heap that can hold it. If there is none before, the handle lies below every
		// heap.
		auto it = m_gpuHeaps.upper_bound(handle);
		if (it == m_gpuHeaps.begin())
			return nullptr;
		--it;
		const uint64_t offset = handle - it->first;
		// A handle between two slots, or past the heap's last slot, names nothing.
		if (offset % sizeof(Descriptor) || offset / sizeof(Descriptor) >= it->second->size())
			return nullptr;
		return it->second->data() + offset / sizeof(Descriptor);
	}
	void AddGpuHeap(uint64_t start, std::vector<Descriptor>* slots)
	{
		std::lock_guard guard(m_heapLock);
		// Keeps a pointer to the heap's own slots and no copy, so the heap has to remove itself
		// before they go.
		m_gpuHeaps[start] = slots;
	}
	void RemoveGpuHeap(uint64_t start)
	{
		std::lock_guard guard(m_heapLock);
		m_gpuHeaps.erase(start);
	}
	// A view of one zero texel for a shader-resource slot whose descriptor
	// names no resource, as the renderer binds missing inputs (they read as
	// zero), in the texel type the shader reads; null for view types without
	// one.
	VkImageView EmptyView(VkImageViewType type, ESampledKind sampled);
	// A sampler of a description, made once and kept with the device.
	VkSampler SamplerFor(const D3D12_SAMPLER_DESC& desc);
	VkSampler MakeSampler(const D3D12_SAMPLER_DESC& desc);

	std::shared_ptr<Instance> m_instance;
	VkPhysicalDevice m_physical;
	DeviceCaps m_caps;
	VkDevice m_device = VK_NULL_HANDLE;
	// The one queue that the D3D12 queues share. Vulkan wants its use serialised, which is what
	// m_queueLock does.
	VkQueue m_queue = VK_NULL_HANDLE;
	uint64_t m_timestampFrequency = 0;

	std::mutex m_queueLock;
	// In order of creation, which is also the order in which FlushLocked visits them.
	std::vector<Queue*> m_queues; // under the queue lock
	VkCommandPool m_initPool = VK_NULL_HANDLE;
	// An image waiting for its first layout change; SubmitLocked takes the whole list at once.
	struct Prepared {
		VkImage m_image;
		VkImageSubresourceRange m_range;
		bool m_clear = false; // filled with zeros once in the GENERAL layout
	};
	std::vector<Prepared> m_toPrepare; // under the queue lock
	// Buffers that prepared images: freed once the device passed them.
	std::vector<std::pair<uint64_t, VkCommandBuffer>> m_initBuffers; // under the queue lock
	// Every submission signals the next value of the device's progress.
	VkSemaphore m_progress = VK_NULL_HANDLE;
	// The value of the last submission. Together with the semaphore's counter it tells whether the
	// device is done with something.
	std::atomic<uint64_t> m_progressValue{0};
	// Semaphores of fences that went: destroyed once the device passed the
	// submissions made before (a pending one may still wait on them).
	std::mutex m_retireLock;
	std::vector<std::pair<uint64_t, VkSemaphore>> m_retired;
	// The zero images of EmptyView (a six-layer 2D one and a 3D one) with
	// their views by type (2D, 2D array, cube, 3D) and texel type.
	std::mutex m_emptyLock;
	VkImage m_emptyImages[2] = {};
	VkDeviceMemory m_emptyMemory[2] = {};
	VkImageView m_emptyViews[4][3] = {};

	void Retire(VkSemaphore semaphore)
	{
		// Tagged with the newest submission at this moment: once the device has passed that value,
		// nothing submitted earlier can still use the semaphore.
		std::lock_guard guard(m_retireLock);
		m_retired.emplace_back(m_progressValue.load(), semaphore);
	}
	// What the device has passed; frees what waited for it. Under the queue lock.
	void CollectLocked()
	{
		// Reads how far the device has come and frees what carries that value or a lower one. With
		// the counter at 7, entries tagged 7 go and those tagged 8 stay.
		uint64_t passed = 0;
		vkGetSemaphoreCounterValue(m_device, m_progress, &passed);
		std::erase_if(m_initBuffers, [&](const std::pair<uint64_t, VkCommandBuffer>& init) {
			if (init.first > passed)
				return false;
			vkFreeCommandBuffers(m_device, m_initPool, 1, &init.second);
			return true;
		});
		// This lock is taken while the queue lock is held. Retire takes this one alone, so the two
		// cannot block each other.
		std::lock_guard guard(m_retireLock);
		std::erase_if(m_retired, [&](const std::pair<uint64_t, VkSemaphore>& retired) {
			if (retired.first > passed)
				return false;
			vkDestroySemaphore(m_device, retired.second, nullptr);
			return true;
		});
	}

	// Addresses start at 4 GiB, so 0 is free to mean no address. TakeAddresses moves on in steps
	// of 64 KiB: a buffer of 100 bytes uses up 65536 addresses.
	std::atomic<uint64_t> m_nextAddress{uint64_t(1) << 32};

	// An extension's function, fetched from the device in Create; without it Create fails.
	PFN_vkCmdPushDescriptorSetKHR m_pushDescriptorSet = nullptr;
	std::mutex m_heapLock;
	// Ordered, because SlotAtGpu has to find the heap that starts at or below a handle.
	std::map<uint64_t, std::vector<Descriptor>*> m_gpuHeaps; // shader-visible heaps by their start
	std::mutex m_samplerLock;
	// Searched from the front by comparing descriptions byte by byte. Entries stay until the
	// device goes.
	std::vector<std::pair<D3D12_SAMPLER_DESC, VkSampler>> m_samplers;
};

// Buffers by the start of their GPU address range, across devices.
struct AddressMap {
	std::mutex m_lock;
	// Several entries may share a key, since buffers placed at the same heap offset have the same
	// address.
	std::multimap<uint64_t, Resource*> m_buffers;
};
AddressMap& GetAddressMap()
{
	static AddressMap map;
	return map;
}

// The map is shared by the devices of the process, so it has a lock of its own and not the
// device's.
void Device::MapAddress(Resource* resource)
{
	AddressMap& map = GetAddressMap();
	std::lock_guard guard(map.m_lock);
	map.m_buffers.emplace(resource->m_gpuAddress, resource);
}

void Device::UnmapAddress(Resource* resource)
{
	AddressMap& map = GetAddressMap();
	std::lock_guard guard(map.m_lock);
	// The address finds the candidates and the pointer picks the right one among them. A buffer
	// that failed before it was mapped still has address 0 and matches nothing.
	auto [first, last] = map.m_buffers.equal_range(resource->m_gpuAddress);
	for (auto it = first; it != last; ++it)
		if (it->second == resource) {
			map.m_buffers.erase(it);
			return;
		}
}

template <class I>
Child<I>::Child(Device* device) : m_device(device)
{
	// This reference lets a caller release the device while children of it are still alive.
	device->AddRef();
}
template <class I>
Child<I>::~Child()
{
	// May be the last reference and destroy the device, so nothing after this may touch it.
	m_device->Release();
}

// Makes the Vulkan device, its queue, the pool for image preparation and the progress semaphore.
// Each failed handle is reset to null, so the destructor frees just what was made.
HRESULT Device::Create()
{
	const float priority = 1;
	auto queueInfo = Make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
	queueInfo.queueFamilyIndex = m_caps.m_family;
	// A single queue serves them all; FlushLocked keeps the D3D12 queues in order on it.
	queueInfo.queueCount = 1;
	queueInfo.pQueuePriorities = &priority;
	auto v13 = Make<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
	// The features switched on outright are those VkCreateDevice has already checked for. The
	// others copy the capabilities, since asking for an unsupported feature makes vkCreateDevice
	// fail.
	v13.synchronization2 = VK_TRUE;
	v13.dynamicRendering = VK_TRUE;
	auto v12 = Make<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13);
	v12.timelineSemaphore = VK_TRUE;
	v12.shaderFloat16 = m_caps.m_float16;
	v12.samplerMirrorClampToEdge = m_caps.m_mirrorOnce;
	auto features = Make<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12);
	features.features.shaderFloat64 = m_caps.m_float64;
	features.features.logicOp = m_caps.m_logicOp;
	features.features.shaderInt16 = m_caps.m_int16;
	features.features.shaderStorageImageReadWithoutFormat = m_caps.m_readWithoutFormat;
	features.features.textureCompressionBC = m_caps.m_bc;
	features.features.samplerAnisotropy = m_caps.m_anisotropy;
	features.features.depthClamp = m_caps.m_depthClamp;
	features.features.independentBlend = m_caps.m_independentBlend;
	// Arrays of resources (Texture2D t[4]) indexed by values the draw computes.
	features.features.shaderUniformBufferArrayDynamicIndexing = m_caps.m_arrayIndexing[0];
	features.features.shaderSampledImageArrayDynamicIndexing = m_caps.m_arrayIndexing[1];
	features.features.shaderStorageBufferArrayDynamicIndexing = m_caps.m_arrayIndexing[2];
	features.features.shaderStorageImageArrayDynamicIndexing = m_caps.m_arrayIndexing[3];
	const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME, VK_KHR_SWAPCHAIN_EXTENSION_NAME};
	auto info = Make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &features);
	info.queueCreateInfoCount = 1;
	info.pQueueCreateInfos = &queueInfo;
	// The swap-chain extension stands second in the array, so a count of 1 leaves it out. It is
	// useful only when the instance can make surfaces.
	info.enabledExtensionCount = m_caps.m_swapchain && m_instance->m_surfaces ? 2 : 1;
	info.ppEnabledExtensionNames = extensions;
	if (vkCreateDevice(m_physical, &info, nullptr, &m_device) != VK_SUCCESS) {
		m_device = VK_NULL_HANDLE;
		return E_FAIL;
	}
	vkGetDeviceQueue(m_device, m_caps.m_family, 0, &m_queue);
	m_pushDescriptorSet =
		reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(m_device, "vkCmdPushDescriptorSetKHR"));
	if (!m_pushDescriptorSet)
		return E_FAIL;
	// The period is in nanoseconds per tick: 40 gives 1e9 / 40 = 25,000,000 ticks a second. The
	// lower bound keeps a driver that reports 0 from causing a division by zero.
	const double period = std::max(double(m_caps.m_properties.limits.timestampPeriod), 1e-3);
	m_timestampFrequency = uint64_t(1e9 / period + 0.5);

	auto pool = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
	// The buffers from this pool are recorded once, submitted and freed soon after by
	// CollectLocked.
	pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
	pool.queueFamilyIndex = m_caps.m_family;
	if (vkCreateCommandPool(m_device, &pool, nullptr, &m_initPool) != VK_SUCCESS) {
		m_initPool = VK_NULL_HANDLE;
		return E_FAIL;
	}
	auto timeline = Make<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
	timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
	// Starts at 0, matching m_progressValue, so the first submission signals 1.
	auto progress = Make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timeline);
	if (vkCreateSemaphore(m_device, &progress, nullptr, &m_progress) != VK_SUCCESS) {
		m_progress = VK_NULL_HANDLE;
		return E_FAIL;
	}
	return S_OK;
}

uint32_t Device::MemoryType(D3D12_HEAP_TYPE type, uint32_t allowed) const
{
	// A memory type must have the wanted properties; the preferred ones just decide between those
	// that qualify.
	VkMemoryPropertyFlags wanted = 0, preferred = 0;
	switch (type) {
	case D3D12_HEAP_TYPE_DEFAULT: preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
	case D3D12_HEAP_TYPE_UPLOAD:
		// Host-coherent memory is demanded because the layer does not flush or invalidate mapped
		// ranges.
		wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
		break;
	case D3D12_HEAP_TYPE_READBACK:
		wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
		// Cached memory makes reading by the processor much faster, but read-back works without
		// it.
		preferred = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
		break;
	default: return UINT32_MAX;
	}
	uint32_t fallback = UINT32_MAX;
	for (uint32_t i = 0; i < m_caps.m_memory.memoryTypeCount; ++i) {
		const VkMemoryPropertyFlags flags = m_caps.m_memory.memoryTypes[i].propertyFlags;
		// Bit i of allowed says whether the resource can live in type i.
		if (!(allowed & (1u << i)) || (flags & wanted) != wanted)
			continue;
		if ((flags & preferred) == preferred)
			return i;
		// The first type that will do is remembered, in case no later one has the preferred
		// properties too.
		if (fallback == UINT32_MAX)
			fallback = i;
	}
	return fallback;
}

void Device::AddImageToPrepare(VkImage image, VkImageSubresourceRange range)
{
	std::lock_guard guard(m_queueLock);
	// Queued and not recorded here, because no command buffer is at hand; the next SubmitLocked
	// does the work before its own commands.
	m_toPrepare.push_back({image, range});
}

// --- Resource rules ----------------------------------------------------------------

bool IsTexture(const D3D12_RESOURCE_DESC& desc)
{
	// Relies on the three texture dimensions being numbered in a row.
	return desc.Dimension >= D3D12_RESOURCE_DIMENSION_TEXTURE1D && desc.Dimension <= D3D12_RESOURCE_DIMENSION_TEXTURE3D;
}

bool ValidDesc(const D3D12_RESOURCE_DESC& d)
{
	// Only single-sampled resources are taken.
	if (d.Width == 0 || d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0)
		return false;
	if (d.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER)
		return d.Height == 1 && d.DepthOrArraySize == 1 && d.MipLevels == 1 && d.Format == DXGI_FORMAT_UNKNOWN &&
			   d.Layout == D3D12_TEXTURE_LAYOUT_ROW_MAJOR &&
			   !(d.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL));
	// The width is 64 bits wide for the sake of buffers; a texture's has to fit 32.
	if (!IsTexture(d) || d.Height == 0 || d.DepthOrArraySize == 0 || d.MipLevels == 0 ||
		d.Layout != D3D12_TEXTURE_LAYOUT_UNKNOWN || d.Width > UINT32_MAX)
		return false;
	if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D && d.Height != 1)
		return false;
	if ((d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET) && (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
		return false;
	// The largest side sets the longest mip chain. An array's size plays no part in it, but a
	// volume's depth does.
	uint64_t largest = std::max<uint64_t>(d.Width, d.Height);
	if (d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
		largest = std::max<uint64_t>(largest, d.DepthOrArraySize);
	int levels = 1;
	// One level for each halving down to 1, plus the first: 256 is halved 8 times, which allows 9
	// levels.
	while (largest >>= 1)
		++levels;
	return d.MipLevels <= levels;
}

HRESULT Device::MakeResource(Resource& r, D3D12_HEAP_TYPE heapType)
{
	// Fills in the buffer or the image handle, and for images the format and aspects. The caller
	// binds memory, or for a mere question about sizes just drops the resource.
	const D3D12_RESOURCE_DESC& d = r.m_desc;
	if (!ValidDesc(d))
		return E_INVALIDARG;
	if (r.IsBuffer()) {
		auto info = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
		info.size = d.Width;
		// A D3D12 description does not say how a buffer will be used, so it is made ready for each
		// use the layer has for one.
		info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
					 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
					 VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
					 VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
					 VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
		info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
		if (vkCreateBuffer(m_device, &info, nullptr, &r.m_buffer) != VK_SUCCESS) {
			r.m_buffer = VK_NULL_HANDLE;
			return E_OUTOFMEMORY;
		}
		return S_OK;
	}
	// Textures live in default memory only.
	if (heapType != D3D12_HEAP_TYPE_DEFAULT)
		return E_INVALIDARG;
	// The flag decides, along with the DXGI format, which Vulkan format is chosen, as some formats
	// can serve as colour or as depth.
	const bool depth = d.Flags & D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
	r.m_format = ImageFormatOf(d.Format, depth);
	// A format without a Vulkan counterpart is refused here, before it can reach the driver.
	if (r.m_format == VK_FORMAT_UNDEFINED)
		return E_INVALIDARG;
	r.m_aspects = AspectsOf(r.m_format);
	const bool depthFormat = r.m_aspects != VK_IMAGE_ASPECT_COLOR_BIT;
	auto info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
	switch (d.Dimension) {
	case D3D12_RESOURCE_DIMENSION_TEXTURE1D: info.imageType = VK_IMAGE_TYPE_1D; break;
	case D3D12_RESOURCE_DIMENSION_TEXTURE3D: info.imageType = VK_IMAGE_TYPE_3D; break;
	default: info.imageType = VK_IMAGE_TYPE_2D; break;
	}
	const bool volume = info.imageType == VK_IMAGE_TYPE_3D;
	info.format = r.m_format;
	// DepthOrArraySize is depth for a volume and layers for the others, so one of the two counts
	// is fixed at 1.
	info.extent = {uint32_t(d.Width), d.Height, volume ? d.DepthOrArraySize : 1u};
	info.mipLevels = d.MipLevels;
	info.arrayLayers = volume ? 1u : d.DepthOrArraySize;
	info.samples = VK_SAMPLE_COUNT_1_BIT;
	info.tiling = VK_IMAGE_TILING_OPTIMAL;
	// Clears, copies and presents go through transfers, so each image needs both directions.
	info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	if (!(d.Flags & D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE))
		info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
	if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET)
		info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
	if (depth)
		info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
	if (d.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)
		info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
	// Typed views of a typeless texture reinterpret it; they may do what the
	// image's own format would not.
	if (!depthFormat)
		info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
	// Vulkan wants cube-compatible images to be square with at least six layers. The flag is set
	// ahead because a later view may ask for a cube.
	if (info.imageType == VK_IMAGE_TYPE_2D && d.Width == d.Height && d.DepthOrArraySize % 6 == 0)
		info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
	info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
	info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	VkImageFormatProperties limits{};
	// Asks the driver beforehand, so that a combination it cannot do, or one past its limits,
	// comes back as an invalid argument.
	if (vkGetPhysicalDeviceImageFormatProperties(m_physical, info.format, info.imageType, info.tiling, info.usage,
												 info.flags, &limits) != VK_SUCCESS ||
		limits.maxMipLevels < info.mipLevels || limits.maxArrayLayers < info.arrayLayers ||
		limits.maxExtent.width < info.extent.width || limits.maxExtent.height < info.extent.height ||
		limits.maxExtent.depth < info.extent.depth)
		return E_INVALIDARG;
	if (vkCreateImage(m_device, &info, nullptr, &r.m_image) != VK_SUCCESS) {
		r.m_image = VK_NULL_HANDLE;
		return E_OUTOFMEMORY;
	}
	return S_OK;
}

// --- Device objects -------------------------------------------------------------------

Fence::Fence(Device* device, uint64_t value) : Child(device), m_submitted(value)
{
	// The timeline starts at the initial value, so GetCompletedValue reports it before anything is
	// signalled. A constructor cannot return an error; CreateFence looks for the null semaphore
	// instead.
	auto type = Make<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
	type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
	type.initialValue = value;
	auto info = Make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
	if (vkCreateSemaphore(device->m_device, &info, nullptr, &m_semaphore) != VK_SUCCESS)
		m_semaphore = VK_NULL_HANDLE;
}

Fence::~Fence()
{
	// Not destroyed here, as submissions on the device may still name it.
	if (m_semaphore)
		m_device->Retire(m_semaphore);
}

UINT64 Fence::GetCompletedValue()
{
	uint64_t value = 0;
	if (vkGetSemaphoreCounterValue(m_device->m_device, m_semaphore, &value) != VK_SUCCESS)
		return UINT64_MAX; // a lost device reads as every value reached
	return value;
}

HRESULT Fence::SetEventOnCompletion(UINT64 value, HANDLE event)
{
	if (event)
		return E_NOTIMPL; // the renderer only ever blocks
	// Blocks without a time limit, until the value is reached or the device is lost.
	auto wait = Make<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
	wait.semaphoreCount = 1;
	wait.pSemaphores = &m_semaphore;
	wait.pValues = &value;
	return vkWaitSemaphores(m_device->m_device, &wait, UINT64_MAX) == VK_SUCCESS ? S_OK : E_FAIL;
}

HRESULT Fence::Signal(UINT64 value)
{
	// The queue lock keeps a signal from the processor in step with those FlushLocked is handing
	// to the device.
	std::lock_guard guard(m_device->m_queueLock);
	// A timeline only moves forward.
	if (value > GetCompletedValue()) {
		auto signal = Make<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
		signal.semaphore = m_semaphore;
		signal.value = value;
		if (vkSignalSemaphore(m_device->m_device, &signal) != VK_SUCCESS)
			return E_FAIL;
	}
	// Raised before the flush, since held waits compare against this value and may now go.
	m_submitted = std::max(m_submitted, value);
	m_device->FlushLocked();
	return S_OK;
}

Allocator::Allocator(Device* device, D3D12_COMMAND_LIST_TYPE type) : Child(device), m_type(type)
{
	// Without a flag for resetting single buffers, the buffers of this pool are reset together in
	// Reset.
	auto info = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
	info.queueFamilyIndex = device->m_caps.m_family;
	if (vkCreateCommandPool(device->m_device, &info, nullptr, &m_pool) != VK_SUCCESS)
		m_pool = VK_NULL_HANDLE;
}

Allocator::~Allocator()
{
	// Destroying the command pool below frees its buffers too, so they need no loop of their own.
	FreeScratch();
	for (VkDescriptorPool pool : m_pools)
		vkDestroyDescriptorPool(m_device->m_device, pool, nullptr);
	if (m_pool)
		vkDestroyCommandPool(m_device->m_device, m_pool, nullptr);
}

HRESULT Allocator::Reset()
{
	std::lock_guard guard(m_lock);
	// Scratch buffers and descriptor sets were kept for the lists recorded since the last reset,
	// which must have finished by now.
	FreeScratch();
	for (VkDescriptorPool pool : m_pools)
		vkResetDescriptorPool(m_device->m_device, pool, 0);
	m_poolInUse = 0;
	// Retired buffers become free again, and the pool reset below brings them back to a state in
	// which recording can begin.
	m_free.insert(m_free.end(), m_retired.begin(), m_retired.end());
	m_retired.clear();
	return vkResetCommandPool(m_device->m_device, m_pool, 0) == VK_SUCCESS ? S_OK : E_FAIL;
}

VkCommandBuffer Allocator::Take()
{
	std::lock_guard guard(m_lock);
	// Prefers a buffer that an earlier reset gave back, so a steady frame soon allocates none.
	if (!m_free.empty()) {
		VkCommandBuffer buffer = m_free.back();
		m_free.pop_back();
		return buffer;
	}
	auto allocate = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
	allocate.commandPool = m_pool;
	allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	allocate.commandBufferCount = 1;
	VkCommandBuffer buffer = VK_NULL_HANDLE;
	if (vkAllocateCommandBuffers(m_device->m_device, &allocate, &buffer) != VK_SUCCESS)
		return VK_NULL_HANDLE;
	return buffer;
}

void Allocator::Retire(VkCommandBuffer buffer)
{
	std::lock_guard guard(m_lock);
	// Kept apart from the free ones, because its commands may still be waiting to run.
	m_retired.push_back(buffer);
}

VkBuffer Allocator::Scratch(uint64_t bytes)
{
	// Makes a buffer with memory of its own. A failure at either step frees what was made and
	// returns null, and the caller then leaves its copy out.
	VkDevice device = m_device->m_device;
	auto info = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
	info.size = bytes;
	info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
	VkBuffer buffer = VK_NULL_HANDLE;
	if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS)
		return VK_NULL_HANDLE;
	VkMemoryRequirements needs{};
	vkGetBufferMemoryRequirements(device, buffer, &needs);
	auto allocate = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
	allocate.allocationSize = needs.size;
	allocate.memoryTypeIndex = m_device->MemoryType(D3D12_HEAP_TYPE_DEFAULT, needs.memoryTypeBits);
	VkDeviceMemory memory = VK_NULL_HANDLE;
	if (allocate.memoryTypeIndex == UINT32_MAX || vkAllocateMemory(device, &allocate, nullptr, &memory) != VK_SUCCESS ||
		vkBindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) {
		if (memory)
			vkFreeMemory(device, memory, nullptr);
		vkDestroyBuffer(device, buffer, nullptr);
		return VK_NULL_HANDLE;
	}
	// The lock is needed just for the list; the Vulkan objects above are still this call's own.
	std::lock_guard guard(m_lock);
	m_scratch.emplace_back(buffer, memory);
	return buffer;
}

VkDescriptorSet Allocator::DescriptorSet(VkDescriptorSetLayout layout)
{
	std::lock_guard guard(m_lock);
	auto allocate = Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
	allocate.descriptorSetCount = 1;
	allocate.pSetLayouts = &layout;
	// Tries the pool in use and moves on when it is full, making a new one after the last. Since
	// m_poolInUse is a member, later calls start at the pool that last had room.
	for (;; ++m_poolInUse) {
		const bool fresh = m_poolInUse == m_pools.size();
		if (fresh) {
			// Room for a few hundred draws of full tables.
			static constexpr VkDescriptorPoolSize kSizes[] = {
				{VK_DESCRIPTOR_TYPE_SAMPLER, 1024},
				{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4096},
				{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1024},
				{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2048},
				{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2048},
				{VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 512},
				{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 512},
			};
			auto info = Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
			info.maxSets = 512;
			info.poolSizeCount = uint32_t(std::size(kSizes));
			info.pPoolSizes = kSizes;
			VkDescriptorPool pool = VK_NULL_HANDLE;
			if (vkCreateDescriptorPool(m_device->m_device, &info, nullptr, &pool) != VK_SUCCESS)
				return VK_NULL_HANDLE;
			m_pools.push_back(pool);
		}
		allocate.descriptorPool = m_pools[m_poolInUse];
		VkDescriptorSet set = VK_NULL_HANDLE;
		const VkResult result = vkAllocateDescriptorSets(m_device->m_device, &allocate, &set);
		if (result == VK_SUCCESS)
			return set;
		// A new pool that cannot serve the layout would fail again and again, so the loop gives up
		// there; it also gives up on errors that do not mean a full pool.
		if (fresh || (result != VK_ERROR_OUT_OF_POOL_MEMORY && result != VK_ERROR_FRAGMENTED_POOL))
			return VK_NULL_HANDLE;
	}
}

void Allocator::FreeScratch()
{
	// The buffer goes before the memory it is bound to.
	for (auto [buffer, memory] : m_scratch) {
		vkDestroyBuffer(m_device->m_device, buffer, nullptr);
		vkFreeMemory(m_device->m_device, memory, nullptr);
	}
	m_scratch.clear();
}

Heap::~Heap()
{
	// Freeing memory also ends its mapping. Placed resources hold a reference to the heap, so they
	// are gone by now.
	if (m_memory)
		vkFreeMemory(m_device->m_device, m_memory, nullptr);
}

Resource::~Resource()
{
	// Works for a half-made resource too, since it tests each handle before use.
	VkDevice device = m_device->m_device;
	if (m_buffer) {
		// Leaves the address map first, so that a lookup cannot return a buffer that is being
		// destroyed.
		m_device->UnmapAddress(this);
		vkDestroyBuffer(device, m_buffer, nullptr);
	}
	for (const auto& [key, view] : m_views)
		if (m_image)
			vkDestroyImageView(device, reinterpret_cast<VkImageView>(view), nullptr);
		else
			vkDestroyBufferView(device, reinterpret_cast<VkBufferView>(view), nullptr);
	if (m_image) {
		// Otherwise the next submission would record a barrier for an image that no longer exists.
		m_device->ForgetImageToPrepare(m_image);
		vkDestroyImage(device, m_image, nullptr);
	}
	// Memory goes after the buffer or image bound to it, and a placed resource lets go of its heap
	// last for the same reason.
	if (m_memory)
		vkFreeMemory(device, m_memory, nullptr);
	if (m_heap)
		m_heap->Release();
}

HRESULT Resource::Map(UINT subresource, const D3D12_RANGE*, void** data)
{
	// Only buffers in upload and read-back memory are visible to the processor.
	if (subresource != 0 || !m_mapped)
		return E_INVALIDARG;
	// Data may be null when the caller just wants to know that mapping works. The read range is
	// ignored, as the memory is coherent.
	if (data)
		*data = m_mapped;
	return S_OK;
}

DescriptorHeap::DescriptorHeap(Device* device, const D3D12_DESCRIPTOR_HEAP_DESC& desc)
	: Child(device), m_desc(desc), m_slots(desc.NumDescriptors)
{
	// Only a heap that shaders can see needs GPU handles. Its range is as large as its slots, so
	// handle arithmetic with the same increment works for both kinds of handle.
	if (desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) {
		m_gpuStart = device->TakeAddresses(uint64_t(desc.NumDescriptors) * sizeof(Descriptor));
		device->AddGpuHeap(m_gpuStart, &m_slots);
	}
}

DescriptorHeap::~DescriptorHeap()
{
	// Has to happen before m_slots is destroyed, because the device holds a pointer to it.
	if (m_gpuStart)
		m_device->RemoveGpuHeap(m_gpuStart);
}

QueryHeap::QueryHeap(Device* device, const D3D12_QUERY_HEAP_DESC& desc) : Child(device), m_desc(desc)
{
	// One timestamp for each entry; a null pool afterwards tells CreateQueryHeap that this failed.
	auto info = Make<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
	info.queryType = VK_QUERY_TYPE_TIMESTAMP;
	info.queryCount = desc.Count;
	if (vkCreateQueryPool(device->m_device, &info, nullptr, &m_pool) != VK_SUCCESS)
		m_pool = VK_NULL_HANDLE;
}

QueryHeap::~QueryHeap()
{
	if (m_pool)
		vkDestroyQueryPool(m_device->m_device, m_pool, nullptr);
}

// --- Queues ------------------------------------------------------------------------------

Queue::Queue(Device* device, const D3D12_COMMAND_QUEUE_DESC& desc) : Child(device), m_desc(desc)
{
	// Puts the queue where FlushLocked will find it.
	std::lock_guard guard(device->m_queueLock);
	device->m_queues.push_back(this);
}

Queue::~Queue()
{
	std::lock_guard guard(m_device->m_queueLock);
	auto& queues = m_device->m_queues;
	// The constructor entered the queue exactly once, so find succeeds. The lock is held, so no
	// flush can be walking the list meanwhile.
	queues.erase(std::find(queues.begin(), queues.end(), this));
	// Work still held waits for a value nobody will submit: it never runs.
	for (QueueOp& op : m_ops)
		if (op.m_fence)
			op.m_fence->Release();
}

// The signal is queued behind earlier work and carried out by FlushLocked, perhaps before this
// call returns.
HRESULT Queue::Signal(ID3D12Fence* fence, UINT64 value)
{
	auto* target = dynamic_cast<Fence*>(fence);
	// A fence of another device has a semaphore that this device cannot use.
	if (!target || target->m_device != m_device)
		return E_INVALIDARG;
	// The operation owns this reference; FlushLocked or the queue's destructor gives it back.
	target->AddRef();
	std::lock_guard guard(m_device->m_queueLock);
	m_ops.push_back({QueueOp::SignalFence, target, value, {}});
	m_device->FlushLocked();
	return S_OK;
}

// Holds back later work of this queue until the value has been submitted somewhere. The calling
// thread does not block.
HRESULT Queue::Wait(ID3D12Fence* fence, UINT64 value)
{
	auto* target = dynamic_cast<Fence*>(fence);
	if (!target || target->m_device != m_device)
		return E_INVALIDARG;
	target->AddRef();
	std::lock_guard guard(m_device->m_queueLock);
	m_ops.push_back({QueueOp::Wait, target, value, {}});
	m_device->FlushLocked();
	return S_OK;
}

HRESULT Queue::GetTimestampFrequency(UINT64* frequency)
{
	if (!frequency)
		return E_POINTER;
	*frequency = m_device->m_timestampFrequency;
	return S_OK;
}

// Sends one batch to the Vulkan queue: first the images that still need preparing, then the
// buffers with the queue's gathered waits. The batch signals the progress semaphore and, where
// given, a fence and a semaphore for a present. The buffers may be empty, when just waits and
// signals are to be passed on.
VkResult Device::SubmitLocked(Queue& queue, const std::vector<VkCommandBuffer>& buffers, Fence* signal,
							  uint64_t value, VkSemaphore acquired, VkSemaphore blitted)
{
	// New images go in a submission of their own that comes first, so that the commands below find
	// them in the GENERAL layout.
	if (!m_toPrepare.empty()) {
		auto allocate = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
		allocate.commandPool = m_initPool;
		allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
		allocate.commandBufferCount = 1;
		VkCommandBuffer init = VK_NULL_HANDLE;
		if (vkAllocateCommandBuffers(m_device, &allocate, &init) != VK_SUCCESS)
			return VK_ERROR_OUT_OF_HOST_MEMORY;
		auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
		begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		vkBeginCommandBuffer(init, &begin);
		std::vector<VkImageMemoryBarrier2> barriers;
		for (const Prepared& image : m_toPrepare) {
			auto b = Make<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
			// Nothing has used the image yet, so there is nothing to wait for; the destination
			// side makes later commands wait for the layout change.
			b.srcStageMask = VK_PIPELINE_STAGE_2_NONE;
			b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
			b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
			// Coming from UNDEFINED lets the driver drop the old contents, which is right for an
			// image that has none.
			b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
			b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
			b.image = image.m_image;
			b.subresourceRange = image.m_range;
			barriers.push_back(b);
		}
		auto dependency = Make<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
		dependency.imageMemoryBarrierCount = uint32_t(barriers.size());
		dependency.pImageMemoryBarriers = barriers.data();
		vkCmdPipelineBarrier2(init, &dependency);
		// Only the empty images of EmptyView ask for a clear, and it has to follow the barrier
		// that gives them their layout.
		bool cleared = false;
		for (const Prepared& image : m_toPrepare)
			if (image.m_clear) {
				const VkClearColorValue zero{};
				vkCmdClearColorImage(init, image.m_image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &image.m_range);
				cleared = true;
			}
		// Reads in later submissions must wait for the clear; this barrier is needed only when
		// there was one.
		if (cleared) {
			auto memory = Make<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
			memory.srcStageMask = VK_PIPELINE_STAGE_2_CLEAR_BIT;
			memory.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
			memory.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
			memory.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT;
			auto after = Make<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
			after.memoryBarrierCount = 1;
			after.pMemoryBarriers = &memory;
			vkCmdPipelineBarrier2(init, &after);
		}
		vkEndCommandBuffer(init);
		// The list is emptied once the work is recorded, so an image is prepared a single time.
		m_toPrepare.clear();
		auto command = Make<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
		command.commandBuffer = init;
		auto done = Make<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
		done.semaphore = m_progress;
		done.value = ++m_progressValue;
		done.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		// Tagged with its own progress value, so CollectLocked frees the buffer once the device
		// has run it.
		m_initBuffers.emplace_back(done.value, init);
		auto submit = Make<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
		submit.commandBufferInfoCount = 1;
		submit.pCommandBufferInfos = &command;
		submit.signalSemaphoreInfoCount = 1;
		submit.pSignalSemaphoreInfos = &done;
		if (const VkResult result = vkQueueSubmit2(m_queue, 1, &submit, VK_NULL_HANDLE); result != VK_SUCCESS)
			return result;
	}
	std::vector<VkCommandBufferSubmitInfo> commands;
	for (VkCommandBuffer buffer : buffers) {
		auto command = Make<VkCommandBufferSubmitInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO);
		command.commandBuffer = buffer;
		commands.push_back(command);
	}
	// Room for the progress semaphore, the fence and the blit's semaphore; signals counts those in
	// use.
	VkSemaphoreSubmitInfo done[3];
	uint32_t signals = 1;
	done[0] = Make<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
	done[0].semaphore = m_progress;
	// The next value is only announced here. m_progressValue moves after the submission succeeded,
	// so a refused one leaves no value that nothing will signal.
	done[0].value = m_progressValue + 1;
	done[0].stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
	if (signal) {
		// Copies the stage mask of the first entry, then puts in its own semaphore and value.
		done[signals] = done[0];
		done[signals].semaphore = signal->m_semaphore;
		done[signals++].value = value;
	}
	if (blitted) {
		done[signals] = done[0];
		done[signals].semaphore = blitted;
		// A binary semaphore ignores the value.
		done[signals++].value = 0;
	}
	// The wait for the acquired swap-chain image joins the waits the queue has gathered.
	if (acquired) {
		auto wait = Make<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
		wait.semaphore = acquired;
		wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		queue.m_waits.push_back(wait);
	}
	auto submit = Make<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
	submit.waitSemaphoreInfoCount = uint32_t(queue.m_waits.size());
	submit.pWaitSemaphoreInfos = queue.m_waits.data();
	submit.commandBufferInfoCount = uint32_t(commands.size());
	submit.pCommandBufferInfos = commands.data();
	submit.signalSemaphoreInfoCount = signals;
	submit.pSignalSemaphoreInfos = done;
	const VkResult result = vkQueueSubmit2(m_queue, 1, &submit, VK_NULL_HANDLE);
	if (result == VK_SUCCESS)
		++m_progressValue;
	// The waits belonged to this batch and must not be attached to the next one.
	queue.m_waits.clear();
	// A convenient moment to free what earlier submissions were holding.
	CollectLocked();
	return result;
}

// Runs the front operations of each queue until every queue is empty or stands at a wait whose
// value has not been submitted. Whatever adds an operation or raises a fence's m_submitted has to
// call this, or held work stays where it is.
void Device::FlushLocked()
{
	std::vector<Fence*> finished;
	// A signal on one queue can free a wait on a queue visited before it, so the queues are gone
	// over again until a whole pass does nothing. If queue A waits for 5 and queue B signals 5,
	// the first pass runs B and the second runs A.
	for (bool progress = true; progress;) {
		progress = false;
		for (Queue* queue : m_queues) {
			while (!queue->m_ops.empty()) {
				QueueOp& op = queue->m_ops.front();
				if (op.m_kind == QueueOp::Wait) {
					// With one Vulkan queue behind them all, a wait sent ahead of its signal could
					// hold up the very submission that would signal it.
					if (op.m_fence->m_submitted < op.m_value)
						break;
					auto wait = Make<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
					wait.semaphore = op.m_fence->m_semaphore;
					wait.value = op.m_value;
					wait.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
					// The device still has to wait: submitted does not mean reached.
					queue->m_waits.push_back(wait);
				} else if (op.m_kind == QueueOp::Execute) {
					// The buffers run without a fence of their own; a D3D12 signal comes as a
					// separate operation.
					SubmitLocked(*queue, op.m_buffers, nullptr, 0);
				} else if (op.m_kind == QueueOp::Present) {
					PresentLocked(*op.m_swapChain, *queue, uint32_t(op.m_value), op.m_tear, op.m_interval);
				} else {
					// A timeline value is signalled once, rising: a signal of a
					// value already reached only passes the waits on.
					const bool rises = op.m_value > op.m_fence->m_submitted;
					// An empty batch that takes the queue's waits along and signals the fence
					// after the work before it.
					SubmitLocked(*queue, {}, rises ? op.m_fence : nullptr, op.m_value);
					// From now on waits for this value may go, on this queue or another.
					op.m_fence->m_submitted = std::max(op.m_fence->m_submitted, op.m_value);
				}
				// Waits and signals carry a fence; executions and presents do not.
				if (op.m_fence)
					finished.push_back(op.m_fence);
				// The reference op points into the queue, so it must not be used after this.
				queue->m_ops.pop_front();
				progress = true;
			}
		}
	}
	// Fences are released after the loop: the last reference may go here and
	// a fence takes nothing of the queue lock when it goes.
	for (Fence* fence : finished)
		fence->Release();
}

// --- Command lists -----------------------------------------------------------------------

// The value of a clear colour for an image whose format is not the view's:
// the view's texel, packed, read back channel by channel as the image's
// format holds it (its unsigned-integer member, or 8-bit normalised).
VkClearColorValue ColorForImage(VkFormat image, DXGI_FORMAT view, const float color[4])
{
	VkClearColorValue value{};
	const MOR::EDataFormat viewId = MOR::DataFormatFromDXGI(view);
	// Also the way out for an unknown format. The floats are passed on as they are;
	// ClearRenderTargetView turns them into whole numbers for integer images.
	if (viewId == MOR::fmt_invalid || VkFormatOf(view) == image) {
		memcpy(value.float32, color, sizeof value.float32);
		return value;
	}
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(viewId);
	uint8_t pixel[16] = {};
	// Packs the one pixel into the view's format. The row pitch is the texel's size, at least one
	// byte.
	MOR::ConvertPixels(1, 1, MOR::fmt_float32_c4, 16, color, viewId, std::max(info.m_bits / 8, 1), pixel);
	const bool normalised = image == VK_FORMAT_B8G8R8A8_UNORM || image == VK_FORMAT_R8G8B8A8_UNORM;
	// Walks through the texel's bits from the lowest up, channel after channel as they are stored:
	// in a format of 10, 10, 10 and 2 bits they begin at bits 0, 10, 20 and 30.
	uint32_t bit = 0;
	for (int stored = 0; stored < 4; ++stored) {
		const uint32_t width = info.m_channelBits[stored];
		if (!width)
			continue;
		uint64_t bits = 0;
		for (uint32_t i = 0; i < width; ++i, ++bit)
			bits |= uint64_t((pixel[bit / 8] >> (bit % 8)) & 1) << i;
		// Turns the stored order into red, green, blue, alpha, so a format that stores blue first
		// still fills the right member. A number above 3 stands for no channel.
		const uint8_t channel = info.m_channelMap[stored];
		if (channel > 3)
			continue;
		// An 8-bit normalised image takes fractions, so a stored 128 becomes 128 / 255, about
		// 0.502.
		if (normalised)
			value.float32[channel] = float(bits) / 255.0f;
		else
			value.uint32[channel] = uint32_t(bits);
	}
	return value;
}

// Tells which member of VkClearColorValue the driver will read: the integers for these formats,
// the floats for others. An integer format added to the layer needs a case here.
bool IsIntegerFormat(VkFormat format)
{
	switch (format) {
	case VK_FORMAT_R32G32B32A32_UINT:
	case VK_FORMAT_R32G32B32A32_SINT:
	case VK_FORMAT_R32G32B32_UINT:
	case VK_FORMAT_R32G32B32_SINT:
	case VK_FORMAT_R16G16B16A16_UINT:
	case VK_FORMAT_R16G16B16A16_SINT:
	case VK_FORMAT_R32G32_UINT:
	case VK_FORMAT_R32G32_SINT:
	case VK_FORMAT_A2B10G10R10_UINT_PACK32:
	case VK_FORMAT_R8G8B8A8_UINT:
	case VK_FORMAT_R8G8B8A8_SINT:
	case VK_FORMAT_R16G16_UINT:
	case VK_FORMAT_R16G16_SINT:
	case VK_FORMAT_R32_UINT:
	case VK_FORMAT_R32_SINT:
	case VK_FORMAT_R8G8_UINT:
	case VK_FORMAT_R8G8_SINT:
	case VK_FORMAT_R16_UINT:
	case VK_FORMAT_R16_SINT:
	case VK_FORMAT_R8_UINT:
	case VK_FORMAT_R8_SINT: return true;
	default: return false;
	}
}

// A texel of the format holding the colour (converted) or the unsigned
// values (each channel their low bits); the texel's size, 0 for no format.
uint32_t PackTexel(DXGI_FORMAT format, const float* floats, const UINT* uints, uint8_t texel[16])
{
	// The whole 16 bytes are cleared, because the integer path below just sets bits.
	memset(texel, 0, 16);
	const MOR::EDataFormat id = MOR::DataFormatFromDXGI(format);
	if (id == MOR::fmt_invalid)
		return 0;
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(id);
	// One texel of a block-compressed or mixed format cannot be packed alone, so the size is 0 and
	// callers leave the fill out.
	if (info.m_blockSize != 1 || info.m_kind == MOR::kindMixed)
		return 0;
	const uint32_t size = uint32_t(std::max(info.m_bits / 8, 1));
	// Exactly one of floats and uints is given; the floats go through the general converter.
	if (floats) {
		MOR::ConvertPixels(1, 1, MOR::fmt_float32_c4, 16, floats, id, int32_t(size), texel);
		return size;
	}
	// The reverse of the walk in ColorForImage: bit i of a channel's value goes to the next free
	// bit of the texel. For a channel of 8 bits a value of 0x1FF leaves 0xFF.
	uint32_t bit = 0;
	for (int stored = 0; stored < 4; ++stored) {
		const uint32_t width = info.m_channelBits[stored];
		const uint8_t channel = info.m_channelMap[stored];
		for (uint32_t i = 0; i < width; ++i, ++bit)
			if (channel < 4 && (uints[channel] >> i & 1))
				texel[bit / 8] |= uint8_t(1u << (bit % 8));
	}
	return size;
}

// Records D3D12 calls into a Vulkan command buffer. State calls just store their values and mark
// them dirty; PrepareDraw and Dispatch turn them into Vulkan commands when something is about to
// run. Rendering begins with a draw, and copies, clears, barriers and dispatches end it first,
// since Vulkan does not allow them inside.
class CommandList final : public Child<ID3D12GraphicsCommandList> {
public:
	CommandList(Device* device, D3D12_COMMAND_LIST_TYPE type, Allocator* allocator)
		: Child(device), m_type(type), m_allocator(allocator)
	{
		// The allocator has to outlive the list, whose command buffer comes from its pool.
		allocator->AddRef();
	}
	~CommandList() override
	{
		// Handed back but not freed: the buffer may have been submitted and still be running.
		if (m_buffer)
			m_allocator->Retire(m_buffer);
		m_allocator->Release();
	}
	// Called once by CreateCommandList, which releases the list when this fails. Recording can
	// start as soon as it returns.
	HRESULT Begin()
	{
		m_buffer = m_allocator->Take();
		if (!m_buffer)
			return E_OUTOFMEMORY;
		auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
		// The buffer is submitted once per recording, which lets the driver prepare it more
		// cheaply.
		begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		if (vkBeginCommandBuffer(m_buffer, &begin) != VK_SUCCESS)
			return E_FAIL;
		// Work of earlier lists is done before this list's starts, as a
		// queue's lists follow one another.
		FullBarrier();
		return S_OK;
	}

	D3D12_COMMAND_LIST_TYPE GetType() override { return m_type; }
	HRESULT Close() override
	{
		// A second Close is an error.
		if (m_closed)
			return E_FAIL;
		// What the list wrote is visible to the processor once its fence is reached.
		auto barrier = Make<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
		barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
		barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
		barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
		Barrier(barrier);
		// ExecuteCommandLists looks at this flag and leaves open lists out.
		m_closed = true;
		return vkEndCommandBuffer(m_buffer) == VK_SUCCESS ? S_OK : E_FAIL;
	}
	void ClearState(ID3D12PipelineState*) override {}
	// There is nothing to select: a GPU handle is unique among the heaps of the device, and
	// SlotAtGpu finds its heap from the number alone.
	void SetDescriptorHeaps(UINT, ID3D12DescriptorHeap* const*) override {}
	void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER*) override
	{
		// Images stay in the GENERAL layout, so a transition needs no layout change, and one full
		// barrier covers whatever the array lists.
		if (count) {
			FullBarrier();
			// The barrier just recorded orders the earlier writes, so they need no longer be
			// tracked.
			m_transferWrites.clear();
		}
	}
	void DiscardResource(ID3D12Resource* resource, const void*) override
	{
		auto* target = dynamic_cast<Resource*>(resource);
		if (!target || !target->m_image)
			return;
		// A layout change has to stand outside rendering.
		EndRendering();
		// The contents go: the image starts afresh in the GENERAL layout.
		auto b = Make<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
		b.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		b.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
		b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		b.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
		// UNDEFINED as the old layout is what lets the driver throw the contents away.
		b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
		b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		b.image = target->m_image;
		b.subresourceRange = target->WholeRange();
		auto dependency = Make<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
		dependency.imageMemoryBarrierCount = 1;
		dependency.pImageMemoryBarriers = &b;
		vkCmdPipelineBarrier2(m_buffer, &dependency);
	}
	void CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
						  UINT64 bytes) override
	{
		auto* to = dynamic_cast<Resource*>(dst);
		auto* from = dynamic_cast<Resource*>(src);
		// Sizes are compared by subtraction, so offset + bytes cannot wrap. A copy that does not
		// fit is left out whole, since the call cannot return an error.
		if (!to || !from || !to->m_buffer || !from->m_buffer || !bytes || dstOffset > to->m_desc.Width ||
			bytes > to->m_desc.Width - dstOffset || srcOffset > from->m_desc.Width ||
			bytes > from->m_desc.Width - srcOffset)
			return;
		EndRendering();
		// Tells the tracker which bytes are written, so that a copy into another part of the same
		// buffer needs no barrier.
		OrderTransferWrite(*to, dstOffset, dstOffset + bytes);
		const VkBufferCopy region{srcOffset, dstOffset, bytes};
		vkCmdCopyBuffer(m_buffer, from->m_buffer, to->m_buffer, 1, &region);
	}
	void CopyResource(ID3D12Resource* dst, ID3D12Resource* src) override;
	void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const float color[4], UINT rectCount,
							   const D3D12_RECT* rects) override;
	void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, UINT flags, float depth, uint8_t stencil,
							   UINT rectCount, const D3D12_RECT* rects) override;
	void ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE view,
									  ID3D12Resource* resource, const UINT values[4], UINT rectCount,
									  const D3D12_RECT* rects) override
	{
		// One function serves both forms; the pointer that is not null says which values were
		// given.
		ClearUnorderedAccess(view, resource, values, nullptr, rectCount, rects);
	}
	void ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE, D3D12_CPU_DESCRIPTOR_HANDLE view,
									   ID3D12Resource* resource, const float values[4], UINT rectCount,
									   const D3D12_RECT* rects) override
	{
		ClearUnorderedAccess(view, resource, nullptr, values, rectCount, rects);
	}
	void OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL contiguous,
							const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) override;
	void OMSetBlendFactor(const float factor[4]) override
	{
		if (factor)
			memcpy(m_blendFactor, factor, sizeof m_blendFactor);
		m_dirty |= DirtyBlendFactor;
	}
	void OMSetStencilRef(UINT reference) override
	{
		m_stencilRef = reference;
		m_dirty |= DirtyStencilRef;
	}
	void RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) override;
	void RSSetScissorRects(UINT count, const D3D12_RECT* rects) override;
	void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) override
	{
		m_topology = topology;
		m_dirty |= DirtyTopology;
	}
	void IASetVertexBuffers(UINT firstSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) override;
	void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) override;
	void SetPipelineState(ID3D12PipelineState* pipeline) override
	{
		// Only remembered here. Binding waits for the draw or dispatch, when the root signature is
		// known too. A foreign object gives null, and draws are then left out.
		m_pipeline = dynamic_cast<PipelineState*>(pipeline);
	}
	void SetGraphicsRootSignature(ID3D12RootSignature* signature) override { SetRoot(m_graphics, signature); }
	void SetComputeRootSignature(ID3D12RootSignature* signature) override { SetRoot(m_compute, signature); }
	void SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE table) override
	{
		// Table handles and view addresses share one array of 64-bit values; the parameter's type
		// in the root signature says which it is.
		SetRootValue(m_graphics, index, table.ptr);
	}
	void SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE table) override
	{
		SetRootValue(m_compute, index, table.ptr);
	}
	void SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootValue(m_graphics, index, address);
	}
	void SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootValue(m_compute, index, address);
	}
	void SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootValue(m_graphics, index, address);
	}
	void SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootValue(m_compute, index, address);
	}
	void SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootValue(m_graphics, index, address);
	}
	void SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) override
	{
		SetRootValue(m_compute, index, address);
	}
	void SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) override
	{
		SetConstants(m_graphics, index, 1, &value, offset);
	}
	void SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) override
	{
		SetConstants(m_compute, index, 1, &value, offset);
	}
	void SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) override
	{
		SetConstants(m_graphics, index, count, data, offset);
	}
	void SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) override
	{
		SetConstants(m_compute, index, count, data, offset);
	}
	// A shader's SV_InstanceID counts from 0 in every draw, and the start
	// instance moves only where per-instance vertex data is read; Vulkan's
	// instance index starts at the first instance. So the draw starts at
	// instance 0 and PrepareDraw moves the per-instance buffers instead.
	void DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) override
	{
		if (PrepareDraw(false, startInstance))
			vkCmdDraw(m_buffer, vertexCount, instanceCount, startVertex, 0);
	}
	void DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, int32_t baseVertex,
							  UINT startInstance) override
	{
		if (PrepareDraw(true, startInstance))
			vkCmdDrawIndexed(m_buffer, indexCount, instanceCount, startIndex, baseVertex, 0);
	}
	void Dispatch(UINT x, UINT y, UINT z) override;
	void EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) override
	{
		auto* queries = dynamic_cast<QueryHeap*>(heap);
		// Only timestamps are supported; other queries record nothing.
		if (!queries || type != D3D12_QUERY_TYPE_TIMESTAMP || index >= queries->m_desc.Count)
			return;
		EndRendering();
		// Vulkan wants a query reset before each write, and the reset is not allowed inside
		// rendering, hence the EndRendering before it.
		vkCmdResetQueryPool(m_buffer, queries->m_pool, index, 1);
		vkCmdWriteTimestamp2(m_buffer, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, queries->m_pool, index);
	}
	void ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
						  ID3D12Resource* destination, UINT64 offset) override
	{
		auto* queries = dynamic_cast<QueryHeap*>(heap);
		auto* to = dynamic_cast<Resource*>(destination);
		// Each result is 8 bytes, so the offset must be a multiple of 8 and 8 bytes per query must
		// fit: 10 queries at offset 16 need a buffer of at least 96 bytes.
		if (!queries || !to || !to->m_buffer || type != D3D12_QUERY_TYPE_TIMESTAMP || !count ||
			start > queries->m_desc.Count || count > queries->m_desc.Count - start || offset % 8 ||
			offset > to->m_desc.Width || uint64_t(count) * 8 > to->m_desc.Width - offset)
			return;
		// Also ends the rendering, and makes the copy wait for earlier use of the destination
		// buffer.
		FullBarrier();
		// The wait flag makes the copy hold until the timestamps are there. Waiting for a query
		// that was not written would not end, so callers resolve what they have written.
		vkCmdCopyQueryPoolResults(m_buffer, queries->m_pool, start, count, to->m_buffer, offset, 8,
								  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
	}
	void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
						   const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* srcBox) override;

	D3D12_COMMAND_LIST_TYPE m_type;
	Allocator* m_allocator;
	VkCommandBuffer m_buffer = VK_NULL_HANDLE;
	bool m_closed = false;

private:
	// What a bind point's root signature has been given, by root index.
	struct RootState {
		// Not referenced: the caller keeps the root signature alive while the list records.
		RootSignature* m_root = nullptr;
		std::vector<uint64_t> m_values;    // table GPU handles, root view addresses
		std::vector<uint32_t> m_constants; // the push-constant range's values
		// Descriptors and constants are flagged apart, so a draw that changes just its constants
		// does not write a new set.
		bool m_dirty = true, m_constantsDirty = true;
	};
	static void SetRoot(RootState& state, ID3D12RootSignature* signature)
	{
		auto* root = dynamic_cast<RootSignature*>(signature);
		// Setting the same root signature again keeps the values given so far.
		if (root == state.m_root)
			return;
		state.m_root = root;
		// A new one starts with zeros. A table or address left at 0 makes BindRoot fail, so a draw
		// that needs it is left out.
		state.m_values.assign(root ? root->m_layout.m_parameters.size() : 0, 0);
		// The range is counted in bytes and stored in 32-bit words.
		state.m_constants.assign(root ? root->m_constantBytes / 4 : 0, 0);
		state.m_dirty = state.m_constantsDirty = true;
	}
	// Values outside the parameter's are left out, as the whole call is.
	static void SetConstants(RootState& state, UINT index, UINT count, const void* data, UINT offset)
	{
		if (!state.m_root || index >= state.m_values.size() || !data)
			return;
		const d3d12::RootParameter& parameter = state.m_root->m_layout.m_parameters[index];
		// Checked by subtraction, so offset + count cannot wrap.
		if (parameter.m_type != D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS || offset > parameter.m_values ||
			count > parameter.m_values - offset)
			return;
		// The parameter's byte offset becomes a word index: a parameter at byte 16 written from
		// offset 2 starts at word 4 + 2 = 6.
		memcpy(&state.m_constants[state.m_root->m_constantOffset[index] / 4 + offset], data, size_t(count) * 4);
		state.m_constantsDirty = true;
	}
	void PushConstants(RootState& state, const PipelineState& pipeline)
	{
		// When the pipeline reads no constants they stay dirty, and the next pipeline that does
		// read them gets them.
		if (state.m_constantsDirty && pipeline.m_readsConstants) {
			// The whole range is pushed with the stages of all its parameters, since Vulkan wants
			// the flags to match the range in the layout.
			vkCmdPushConstants(m_buffer, pipeline.m_layout, state.m_root->m_constantStages, 0,
							   state.m_root->m_constantBytes, state.m_constants.data());
			state.m_constantsDirty = false;
		}
	}
	static void SetRootValue(RootState& state, UINT index, uint64_t value)
	{
		// An index past the root signature's parameters, or any index when none is set, is
		// ignored.
		if (index < state.m_values.size()) {
			state.m_values[index] = value;
			state.m_dirty = true;
		}
	}
	// One bit for each piece of state that PrepareDraw sends on, with DirtyAll as their sum. A new
	// bit has to be added to that sum.
	enum EDirty : uint32_t {
		DirtyViewports = 1,
		DirtyScissors = 2,
		DirtyBlendFactor = 4,
		DirtyStencilRef = 8,
		DirtyTopology = 16,
		DirtyVertexBuffers = 32,
		DirtyIndexBuffer = 64,
		DirtyAll = 127,
	};
	// Binds the pipeline and what its root signature was given, its
	// per-instance vertex buffers moved on by startInstance records; false
	// when the draw or dispatch cannot run (it is then left out).
	bool PrepareDraw(bool indexed, uint32_t startInstance);
	bool BindRoot(RootState& state, VkPipelineBindPoint point);
	bool BeginRendering();
	// The colour attachments a rendering for the bound targets and pipeline has.
	uint32_t RenderingColorCount() const;
	void EndRendering()
	{
		if (m_rendering) {
			vkCmdEndRendering(m_buffer);
			m_rendering = false;
		}
	}

	PipelineState* m_pipeline = nullptr; // not referenced: the caller keeps it while the list records
	// What the command buffer has bound now, so the same pipeline is not bound twice. Graphics and
	// compute have bind points of their own and do not disturb each other.
	PipelineState* m_boundGraphics = nullptr;
	PipelineState* m_boundCompute = nullptr;
	RootState m_graphics, m_compute;
	// A new command buffer inherits no state, so the first draw has to send it all.
	uint32_t m_dirty = DirtyAll;
	float m_blendFactor[4] = {};
	uint32_t m_stencilRef = 0;
	D3D12_PRIMITIVE_TOPOLOGY m_topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
	std::vector<VkViewport> m_viewports;
	std::vector<VkRect2D> m_scissors;
	static constexpr uint32_t kVertexSlots = 16;
	D3D12_VERTEX_BUFFER_VIEW m_vertexBuffers[kVertexSlots] = {};
	uint32_t m_vertexSlots = 0; // one past the highest slot set
	// The slots whose bound buffers start startInstance records on, and by how many.
	uint16_t m_movedSlots = 0;
	uint32_t m_movedBy = 0;
	D3D12_INDEX_BUFFER_VIEW m_indexBuffer{};
	// Render targets as OMSetRenderTargets read them.
	Descriptor m_targets[8];
	uint32_t m_targetCount = 0;
	Descriptor m_depthTarget;
	bool m_rendering = false;
	// Compared with RenderingColorCount before a draw, to see whether the rendering still fits the
	// pipeline.
	uint32_t m_renderingColors = 0; // colour attachments of the rendering begun
	// The buffer a GPU address lies in. Draws mostly name the same buffer as
	// the one before, so the last one found is tried first: addresses are
	// never handed out twice, and a buffer outlives the lists that use it.
	Resource* BufferAt(uint64_t address, uint64_t& offset)
	{
		// The subtraction is unsigned: an address below the start wraps to a huge number and fails
		// the test, so one comparison checks both ends.
		if (m_lastBuffer && address - m_lastStart < m_lastBuffer->m_desc.Width) {
			offset = address - m_lastStart;
			return m_lastBuffer;
		}
		auto* found = static_cast<Resource*>(ResourceAtGpuAddress(address, &offset));
		if (found) {
			m_lastBuffer = found;
			// The start is worked out from the address and the offset found, so the next address
			// can be measured against it.
			m_lastStart = address - offset;
		}
		return found;
	}
	Resource* m_lastBuffer = nullptr;
	uint64_t m_lastStart = 0;
	// Descriptor writes of one bind, kept to spare allocations.
	std::vector<VkWriteDescriptorSet> m_writes;
	std::vector<VkDescriptorImageInfo> m_imageInfos;
	std::vector<VkDescriptorBufferInfo> m_bufferInfos;
	std::vector<VkBufferView> m_texelViews;

	void Barrier(const VkMemoryBarrier2& barrier)
	{
		// A general memory barrier may not be recorded inside rendering.
		EndRendering();
		auto dependency = Make<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
		dependency.memoryBarrierCount = 1;
		dependency.pMemoryBarriers = &barrier;
		vkCmdPipelineBarrier2(m_buffer, &dependency);
	}
	void FullBarrier()
	{
		// Makes everything recorded before finish, with its writes visible, before anything after
		// it starts. It is the bluntest barrier, used where it is not known what came before.
		auto barrier = Make<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
		barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		barrier.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
		barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
		Barrier(barrier);
	}
	// Copies and clears into one resource land in the order they were
	// recorded: no barrier can be asked for between them, since the
	// resource stays a copy destination, but Vulkan may run them in any
	// order. So a write into part of a resource that another wrote since
	// the last barrier the caller asked for waits for it. The part is a
	// byte range of a buffer or a range of an image's subresource indices.
	// The list's own barriers between a scratch fill and its copy leave the
	// record be: a write registered before one of them lands after it.
	struct TransferWrite {
		const Resource* target;
		uint64_t begin, end;
	};
	void OrderTransferWrite(const Resource& target, uint64_t begin = 0, uint64_t end = UINT64_MAX)
	{
		constexpr size_t kTracked = 32; // past that, one barrier is cheaper than the search
		// A full record counts as an overlap: the barrier then empties it, so the list stays at 32
		// entries or fewer.
		bool overlaps = m_transferWrites.size() == kTracked;
		// Both ends are half-open, so the ranges [0, 256) and [256, 512) do not overlap.
		for (const TransferWrite& write : m_transferWrites)
			overlaps = overlaps || (write.target == &target && write.begin < end && begin < write.end);
		if (overlaps) {
			auto barrier = Make<VkMemoryBarrier2>(VK_STRUCTURE_TYPE_MEMORY_BARRIER_2);
			// Only transfers are ordered here, which costs less than a full barrier.
			barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
			barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
			barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
			barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT;
			Barrier(barrier);
			m_transferWrites.clear();
		}
		// Entered after any clearing, so the write stays on record for those that follow.
		m_transferWrites.push_back({&target, begin, end});
	}
	// The subresource indices a view's range covers, as one span: a few
	// more than it holds where its layers are not whole mip chains.
	static std::pair<uint64_t, uint64_t> SubresourceSpan(const Resource& r, const VkImageSubresourceRange& range)
	{
		// A volume has no layers, so its subresource index is simply the mip.
		if (r.m_desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
			return {range.baseMipLevel, uint64_t(range.baseMipLevel) + range.levelCount};
		const uint64_t mips = r.m_desc.MipLevels;
		// For 4 mips, mip 1 of layers 2 and 3 has the indices 9 and 13; the span is [9, 14), which
		// takes in 10 to 12 as well. That can cost a needless barrier but does not miss a needed
		// one.
		return {range.baseMipLevel + range.baseArrayLayer * mips,
				range.baseMipLevel + range.levelCount + (uint64_t(range.baseArrayLayer) + range.layerCount - 1) * mips};
	}
	std::vector<TransferWrite> m_transferWrites; // since the caller's last barrier
	// The view's subresources of its image.
	static VkImageSubresourceRange ViewRange(const Descriptor& view, VkImageAspectFlags aspects)
	{
		const Resource& r = *view.m_resource;
		// A volume is one layer to Vulkan, so the slices of the view are not used here.
		if (r.m_desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D)
			return {aspects, view.m_mip, 1, 0, 1};
		// The layers are cut to those the image has: a view of 8 slices from slice 4 of a 6-layer
		// image covers 2.
		return {aspects, view.m_mip, 1, view.m_firstSlice,
				std::min<uint32_t>(view.m_slices, r.m_desc.DepthOrArraySize - std::min<uint32_t>(view.m_firstSlice,
																								  r.m_desc.DepthOrArraySize))};
	}
	void ClearUnorderedAccess(D3D12_CPU_DESCRIPTOR_HANDLE view, ID3D12Resource* resource, const UINT* uints,
							  const float* floats, UINT rectCount, const D3D12_RECT* rects);
	// Writes the texel into the rectangles of the range's mip in every
	// layer (or depth slice) of the range, through scratch memory.
	void FillRects(Resource& target, const VkImageSubresourceRange& range, const uint8_t* texel, uint32_t size,
				   UINT rectCount, const D3D12_RECT* rects);
	// Writes a repeated texel into bytes of a buffer from offset.
	void FillBuffer(VkBuffer buffer, uint64_t offset, uint64_t bytes, const uint8_t* texel, uint32_t size);
};

void CommandList::CopyResource(ID3D12Resource* dst, ID3D12Resource* src)
{
	EndRendering();
	auto* to = dynamic_cast<Resource*>(dst);
	auto* from = dynamic_cast<Resource*>(src);
	// Both have to be buffers or both images; anything else records nothing.
	if (!to || !from || to == from || to->IsBuffer() != from->IsBuffer())
		return;
	OrderTransferWrite(*to);
	if (to->IsBuffer()) {
		// Buffers of different sizes copy as many bytes as the smaller one has.
		const VkBufferCopy region{0, 0, std::min(to->m_desc.Width, from->m_desc.Width)};
		vkCmdCopyBuffer(m_buffer, from->m_buffer, to->m_buffer, 1, &region);
		return;
	}
	const D3D12_RESOURCE_DESC& d = to->m_desc;
	// Images must agree in shape and aspects, since the regions below are built from the
	// destination and used for both.
	if (d.Dimension != from->m_desc.Dimension || d.Width != from->m_desc.Width || d.Height != from->m_desc.Height ||
		d.DepthOrArraySize != from->m_desc.DepthOrArraySize || d.MipLevels != from->m_desc.MipLevels ||
		to->m_aspects != from->m_aspects)
		return;
	const bool volume = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
	std::vector<VkImageCopy> regions;
	// One region for each mip and aspect, with the layers taken together. Depth and stencil get a
	// region each.
	for (uint32_t mip = 0; mip < d.MipLevels; ++mip)
		for (VkImageAspectFlags aspect : {VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_DEPTH_BIT,
										  VK_IMAGE_ASPECT_STENCIL_BIT}) {
			if (!(to->m_aspects & aspect))
				continue;
			VkImageCopy region{};
			region.srcSubresource = {aspect, mip, 0, volume ? 1u : d.DepthOrArraySize};
			region.dstSubresource = region.srcSubresource;
			// A mip's sides are halved and do not fall below 1: mip 3 of a 16 x 4 image is 2 x 1.
			region.extent = {std::max<uint32_t>(uint32_t(d.Width >> mip), 1), std::max<uint32_t>(d.Height >> mip, 1),
							 volume ? std::max<uint32_t>(d.DepthOrArraySize >> mip, 1) : 1u};
			regions.push_back(region);
		}
	vkCmdCopyImage(m_buffer, from->m_image, VK_IMAGE_LAYOUT_GENERAL, to->m_image, VK_IMAGE_LAYOUT_GENERAL,
				   uint32_t(regions.size()), regions.data());
}

void CommandList::FillBuffer(VkBuffer buffer, uint64_t offset, uint64_t bytes, const uint8_t* texel, uint32_t size)
{
	// Sizes 1, 2 and 4 divide a word, so the texel is repeated to fill one: the 2-byte texel AA BB
	// gives AA BB AA BB. Offset and length must be multiples of 4, as vkCmdFillBuffer demands.
	if (4 % size == 0) {
		uint32_t word = 0;
		for (uint32_t i = 0; i < 4; ++i)
			reinterpret_cast<uint8_t*>(&word)[i] = texel[i % size];
		vkCmdFillBuffer(m_buffer, buffer, offset, bytes, word);
		return;
	}
	// Wider texels are written in runs of whole texels, 4-byte multiples.
	const uint64_t unit = size % 4 == 0 ? size : uint64_t(size) * 4;
	// One update may carry at most 65536 bytes. The run is the largest count of whole units below
	// that, 65532 bytes for 12-byte texels, so each piece starts on a texel boundary.
	std::vector<uint8_t> run(size_t(std::min<uint64_t>(65536 / unit * unit, bytes)));
	for (size_t i = 0; i < run.size(); ++i)
		run[i] = texel[i % size];
	// The last piece is cut to what is left.
	for (uint64_t at = 0; at < bytes; at += run.size())
		vkCmdUpdateBuffer(m_buffer, buffer, offset + at, std::min<uint64_t>(run.size(), bytes - at), run.data());
}

void CommandList::FillRects(Resource& target, const VkImageSubresourceRange& range, const uint8_t* texel,
							uint32_t size, UINT rectCount, const D3D12_RECT* rects)
{
	const D3D12_RESOURCE_DESC& d = target.m_desc;
	// The view's mip sets the bounds that the rectangles are clipped against.
	const int64_t width = std::max<int64_t>(int64_t(d.Width >> range.baseMipLevel), 1);
	const int64_t height = std::max<int64_t>(int64_t(d.Height >> range.baseMipLevel), 1);
	const bool volume = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
	const uint32_t depth = volume ? std::max<uint32_t>(d.DepthOrArraySize >> range.baseMipLevel, 1) : 1;
	std::vector<VkBufferImageCopy> regions;
	uint64_t largest = 0;
	for (UINT r = 0; r < rectCount; ++r) {
		// Rectangles may reach outside the image. They are clipped in 64 bits, and one with
		// nothing left is skipped.
		const int64_t left = std::max<int64_t>(rects[r].left, 0), top = std::max<int64_t>(rects[r].top, 0);
		const int64_t right = std::min<int64_t>(rects[r].right, width), bottom = std::min<int64_t>(rects[r].bottom, height);
		if (right <= left || bottom <= top)
			continue;
		largest = std::max<uint64_t>(largest, uint64_t(right - left) * uint64_t(bottom - top));
		// A region of its own for each layer, or for each depth slice of a volume.
		for (uint32_t layer = 0; layer < (volume ? depth : range.layerCount); ++layer) {
			VkBufferImageCopy region{};
			region.imageSubresource = {range.aspectMask, range.baseMipLevel, volume ? 0 : range.baseArrayLayer + layer,
									   1};
			// Depth slices are chosen through the offset's z, layers through the subresource.
			region.imageOffset = {int32_t(left), int32_t(top), volume ? int32_t(layer) : 0};
			region.imageExtent = {uint32_t(right - left), uint32_t(bottom - top), 1};
			regions.push_back(region);
		}
	}
	if (regions.empty())
		return;
	const uint64_t unit = size % 4 == 0 ? size : uint64_t(size) * 4;
	// Scratch memory for the largest rectangle will do: it holds the same texel throughout, so
	// each region can read from its start. It is rounded up to what FillBuffer can write: 5 texels
	// of 2 bytes become 16 bytes.
	const uint64_t bytes = RoundUp(largest * size, unit);
	VkBuffer scratch = m_allocator->Scratch(bytes);
	if (!scratch)
		return;
	FillBuffer(scratch, 0, bytes, texel, size);
	// The copy must not start before the scratch memory is filled.
	FullBarrier();
	vkCmdCopyBufferToImage(m_buffer, scratch, target.m_image, VK_IMAGE_LAYOUT_GENERAL, uint32_t(regions.size()),
						   regions.data());
}

void CommandList::ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE handle, const float color[4], UINT rectCount,
										const D3D12_RECT* rects)
{
	EndRendering();
	const Descriptor& view = m_device->SlotAt(handle);
	// A slot that is no render-target view, or has no image behind it, leaves the clear out.
	if (view.m_kind != DescriptorRTV || !view.m_resource || !view.m_resource->m_image)
		return;
	Resource& target = *view.m_resource;
	VkClearColorValue value = ColorForImage(target.m_format, view.m_format, color);
	// ColorForImage hands the floats through when the formats agree, but an integer image reads
	// the integer member, so they are converted here.
	if (VkFormatOf(view.m_format) == target.m_format && IsIntegerFormat(target.m_format))
		for (int i = 0; i < 4; ++i)
			value.uint32[i] = uint32_t(std::max(color[i], 0.0f));
	const VkImageSubresourceRange range = ViewRange(view, VK_IMAGE_ASPECT_COLOR_BIT);
	// Only the view's own subresources are entered, so clearing one mip after another needs no
	// barrier between them.
	const auto [first, end] = SubresourceSpan(target, range);
	OrderTransferWrite(target, first, end);
	if (rectCount && rects) {
		uint8_t texel[16];
		// Rectangles go through a buffer copy, as vkCmdClearColorImage can only clear whole
		// subresources. A format that cannot be packed leaves the clear out.
		if (const uint32_t size = PackTexel(view.m_format, color, nullptr, texel))
			FillRects(target, range, texel, size, rectCount, rects);
		return;
	}
	vkCmdClearColorImage(m_buffer, target.m_image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
}

void CommandList::ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE handle, UINT flags, float depth, uint8_t stencil,
										UINT rectCount, const D3D12_RECT* rects)
{
	EndRendering();
	const Descriptor& view = m_device->SlotAt(handle);
	if (view.m_kind != DescriptorDSV || !view.m_resource || !view.m_resource->m_image)
		return;
	Resource& target = *view.m_resource;
	VkImageAspectFlags aspects = 0;
	// Bit 0 asks for depth and bit 1 for stencil.
	if (flags & 1)
		aspects |= VK_IMAGE_ASPECT_DEPTH_BIT;
	if (flags & 2)
		aspects |= VK_IMAGE_ASPECT_STENCIL_BIT;
	// Aspects that the image lacks are dropped, so asking to clear the stencil of a depth-only
	// image does nothing.
	aspects &= target.m_aspects;
	if (!aspects)
		return;
	// Entered as the whole resource, so it is ordered against a tracked write to any part of it.
	OrderTransferWrite(target);
	const VkImageSubresourceRange range = ViewRange(view, aspects);
	if (rectCount && rects) {
		// Each plane as a buffer holds it: depth in 16 or 32 bits (24 of
		// them normalised for D24), stencil in a byte.
		const double clamped = std::clamp(double(depth), 0.0, 1.0);
		if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT) {
			uint8_t texel[4];
			uint32_t size = 4;
			if (target.m_format == VK_FORMAT_D16_UNORM) {
				// Rounded to the nearest step: 0.5 becomes 32767.5 + 0.5 = 32768.
				const uint16_t value = uint16_t(clamped * 65535.0 + 0.5);
				// The size is changed to 2 in the same call, so that FillRects sees a 2-byte
				// texel.
				memcpy(texel, &value, size = 2);
			} else if (target.m_format == VK_FORMAT_D24_UNORM_S8_UINT) {
				// 24 bits hold values up to 16777215; they fill the low bits of the 4-byte word.
				const uint32_t value = uint32_t(clamped * 16777215.0 + 0.5);
				memcpy(texel, &value, 4);
			} else
				memcpy(texel, &depth, 4);
			// A copy from a buffer to an image may name one aspect only, so each plane is filled
			// on its own.
			VkImageSubresourceRange plane = range;
			plane.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
			FillRects(target, plane, texel, size, rectCount, rects);
		}
		if (aspects & VK_IMAGE_ASPECT_STENCIL_BIT) {
			VkImageSubresourceRange plane = range;
			plane.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
			// The stencil byte is itself the texel.
			FillRects(target, plane, &stencil, 1, rectCount, rects);
		}
		return;
	}
	const VkClearDepthStencilValue value{depth, stencil};
	vkCmdClearDepthStencilImage(m_buffer, target.m_image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
}

void CommandList::ClearUnorderedAccess(D3D12_CPU_DESCRIPTOR_HANDLE handle, ID3D12Resource* resource,
									   const UINT* uints, const float* floats, UINT rectCount, const D3D12_RECT* rects)
{
	EndRendering();
	const Descriptor& view = m_device->SlotAt(handle);
	auto* target = dynamic_cast<Resource*>(resource);
	// The view has to belong to the resource that the caller names.
	if (view.m_kind != DescriptorUAV || !target || view.m_resource != target)
		return;
	if (target->m_buffer) {
		// Every element of the view's range (or of its rectangles' element
		// ranges, left to right) gets the value's texel; raw and structured
		// views take the first value.
		uint8_t texel[16] = {};
		uint32_t size = 4;
		if (view.m_stride || view.m_format == DXGI_FORMAT(39) || view.m_format == DXGI_FORMAT_UNKNOWN) {
			if (uints)
				memcpy(texel, &uints[0], 4);
			else
				memcpy(texel, &floats[0], 4);
		} else if (!(size = PackTexel(view.m_format, floats, uints, texel)))
			return;
		// A structured element may be larger than the texel: with a stride of 16 and a 4-byte
		// value the value is repeated four times in each element.
		const uint64_t elementBytes = view.m_stride ? view.m_stride : size;
		// The stride has to hold a whole number of texels, or the pattern would shift from element
		// to element.
		if (elementBytes % size)
			return;
		std::vector<std::pair<uint64_t, uint64_t>> spans; // first element, count
		if (rectCount && rects) {
			// On a buffer just the left and right edges count, measured in elements from the start
			// of the view.
			for (UINT r = 0; r < rectCount; ++r) {
				const uint64_t left = uint64_t(std::max<int64_t>(rects[r].left, 0));
				const uint64_t right = std::min<uint64_t>(uint64_t(std::max<int64_t>(rects[r].right, 0)), view.m_elements);
				if (left < right)
					spans.emplace_back(view.m_firstElement + left, right - left);
			}
		} else
			spans.emplace_back(view.m_firstElement, view.m_elements);
		for (const auto& [first, count] : spans) {
			const uint64_t offset = first * elementBytes, bytes = count * elementBytes;
			// A span that does not lie within the buffer is skipped; the other spans are still
			// filled.
			if (!bytes || offset > target->m_desc.Width || bytes > target->m_desc.Width - offset)
				continue;
			// Fills and updates work on 4-byte bounds, so an aligned span can be written straight
			// into the buffer.
			if (offset % 4 == 0 && bytes % 4 == 0) {
				FillBuffer(target->m_buffer, offset, bytes, texel, size);
				continue;
			}
			// Fills start and end on 4-byte bounds: an unaligned span is
			// copied from filled scratch memory.
			const uint64_t unit = size % 4 == 0 ? size : uint64_t(size) * 4;
			VkBuffer scratch = m_allocator->Scratch(RoundUp(bytes, unit));
			if (!scratch)
				continue;
			// The scratch memory is filled past the span's length to a whole unit; the copy then
			// takes just the bytes needed.
			FillBuffer(scratch, 0, RoundUp(bytes, unit), texel, size);
			FullBarrier();
			const VkBufferCopy region{0, offset, bytes};
			vkCmdCopyBuffer(m_buffer, scratch, target->m_buffer, 1, &region);
		}
		return;
	}
	if (!target->m_image || target->m_aspects != VK_IMAGE_ASPECT_COLOR_BIT)
		return;
	VkClearColorValue value{};
	if (floats) {
		value = ColorForImage(target->m_format, view.m_format, floats);
	} else {
		// Unsigned values keep their low bits in each channel of the view.
		const MOR::EDataFormat id = MOR::DataFormatFromDXGI(view.m_format);
		const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(id);
		for (int stored = 0; stored < 4; ++stored) {
			const uint32_t width = info.m_channelBits[stored];
			const uint8_t channel = info.m_channelMap[stored];
			// Shifting a 32-bit one by 32 is undefined, so full-width channels are taken as they
			// are. For an 8-bit channel the mask is 0xFF.
			if (channel < 4 && width)
				value.uint32[channel] = width >= 32 ? uints[channel] : uints[channel] & ((1u << width) - 1);
		}
		if (!IsIntegerFormat(target->m_format))
			for (int i = 0; i < 4; ++i) {
				const uint32_t width = info.m_channelBits[i];
				value.float32[i] = width ? float(value.uint32[i]) / float((uint64_t(1) << width) - 1) : 0;
			}
	}
	const VkImageSubresourceRange range = ViewRange(view, VK_IMAGE_ASPECT_COLOR_BIT);
	if (rectCount && rects) {
		uint8_t texel[16];
		// Only whole subresources can be cleared directly, so rectangles go through FillRects here
		// too.
		if (const uint32_t size = PackTexel(view.m_format, floats, uints, texel))
			FillRects(*target, range, texel, size, rectCount, rects);
		return;
	}
	vkCmdClearColorImage(m_buffer, target->m_image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
}

void CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
									const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* box)
{
	EndRendering();
	if (!dst || !src)
		return;
	auto* to = dynamic_cast<Resource*>(dst->pResource);
	auto* from = dynamic_cast<Resource*>(src->pResource);
	if (!to || !from)
		return;
	// A placed footprint means that side is a buffer; otherwise it names a subresource of an
	// image.
	const bool toBuffer = dst->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	const bool fromBuffer = src->Type == D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
	// A copy between two buffers is not this call's business.
	if (toBuffer == fromBuffer && toBuffer)
		return;
	// The side that is an image. For a copy between two images it is the destination, whose size
	// then sets the bounds.
	Resource& image = toBuffer ? *from : *to;
	if (!image.m_image || (toBuffer ? !to->m_buffer : fromBuffer && !from->m_buffer))
		return;
	const D3D12_TEXTURE_COPY_LOCATION& imageAt = toBuffer ? *src : *dst;
	const D3D12_RESOURCE_DESC& d = image.m_desc;
	if (imageAt.SubresourceIndex >= d3d12::SubresourceCount(d))
		return;
	// An image destination is tracked by its single subresource index. A buffer destination is
	// entered further down, once its byte range is known.
	if (!toBuffer)
		OrderTransferWrite(*to, dst->SubresourceIndex, uint64_t(dst->SubresourceIndex) + 1);
	const d3d12::Subresource sub = d3d12::SplitSubresource(d, imageAt.SubresourceIndex);
	const bool volume = d.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
	VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
	// For depth-stencil images the plane in the index chooses the aspect: plane 1 is stencil,
	// plane 0 is depth, or stencil when the format has nothing else.
	if (image.m_aspects != VK_IMAGE_ASPECT_COLOR_BIT)
		aspect = sub.m_plane == 1 ? VK_IMAGE_ASPECT_STENCIL_BIT
								  : (image.m_aspects & VK_IMAGE_ASPECT_DEPTH_BIT ? VK_IMAGE_ASPECT_DEPTH_BIT
																				  : VK_IMAGE_ASPECT_STENCIL_BIT);
	const uint32_t mipW = std::max<uint32_t>(uint32_t(d.Width >> sub.m_mip), 1);
	const uint32_t mipH = std::max<uint32_t>(d.Height >> sub.m_mip, 1);
	const uint32_t mipD = volume ? std::max<uint32_t>(d.DepthOrArraySize >> sub.m_mip, 1) : 1;
	const VkImageSubresourceLayers layers{aspect, sub.m_mip, volume ? 0 : sub.m_slice, 1};

	// Image to image: one subresource on each side.
	if (!toBuffer && !fromBuffer) {
		if (src->SubresourceIndex >= d3d12::SubresourceCount(from->m_desc) || !from->m_image)
			return;
		const d3d12::Subresource fromSub = d3d12::SplitSubresource(from->m_desc, src->SubresourceIndex);
		const bool fromVolume = from->m_desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
		const uint32_t w = std::max<uint32_t>(uint32_t(from->m_desc.Width >> fromSub.m_mip), 1);
		const uint32_t h = std::max<uint32_t>(from->m_desc.Height >> fromSub.m_mip, 1);
		const uint32_t dd =
			fromVolume ? std::max<uint32_t>(from->m_desc.DepthOrArraySize >> fromSub.m_mip, 1) : 1;
		VkImageCopy region{};
		// The source uses the destination's aspect, with its own mip and slice.
		region.srcSubresource = {aspect, fromSub.m_mip, fromVolume ? 0 : fromSub.m_slice, 1};
		region.dstSubresource = layers;
		// The box is given in the source's texels and has to be non-empty and inside its mip.
		// Without a box the whole mip is copied.
		if (box) {
			if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front || box->right > w ||
				box->bottom > h || box->back > dd)
				return;
			region.srcOffset = {int32_t(box->left), int32_t(box->top), int32_t(box->front)};
			region.extent = {box->right - box->left, box->bottom - box->top, box->back - box->front};
		} else
			region.extent = {w, h, dd};
		region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
		// The copied piece has to fit in the destination mip at its offset. Here it is refused,
		// not clipped.
		if (dstX > mipW || region.extent.width > mipW - dstX || dstY > mipH || region.extent.height > mipH - dstY ||
			dstZ > mipD || region.extent.depth > mipD - dstZ)
			return;
		vkCmdCopyImage(m_buffer, from->m_image, VK_IMAGE_LAYOUT_GENERAL, to->m_image, VK_IMAGE_LAYOUT_GENERAL, 1,
					   &region);
		return;
	}

	Resource& buffer = toBuffer ? *to : *from;
	// The footprint belongs to the buffer side, whichever side that is.
	const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& placed = (toBuffer ? *dst : *src).PlacedFootprint;
	const D3D12_SUBRESOURCE_FOOTPRINT& f = placed.Footprint;
	const d3d12::BlockShape block = d3d12::BlockShapeOf(f.Format);
	// Rows and placements must keep D3D12's alignment; a footprint with an empty side or an
	// unknown format is refused too.
	if (!block.m_bytes || f.RowPitch % D3D12_TEXTURE_DATA_PITCH_ALIGNMENT ||
		placed.Offset % D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT || !f.Width || !f.Height || !f.Depth)
		return;
	// The texels copied: the box of the source (a footprint's box counts
	// from its first texel) or the whole footprint, clipped to the mip for
	// block formats whose mip is smaller than one block.
	uint32_t x = 0, y = 0, z = 0, w = f.Width, h = f.Height, depth = f.Depth;
	if (box && fromBuffer) {
		// For a copy from a buffer the box lies inside the footprint, so it is checked against the
		// footprint's size.
		if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front || box->right > f.Width ||
			box->bottom > f.Height || box->back > f.Depth)
			return;
		x = box->left, y = box->top, z = box->front;
		w = box->right - box->left, h = box->bottom - box->top, depth = box->back - box->front;
	}
	int32_t ix = int32_t(dstX), iy = int32_t(dstY), iz = int32_t(dstZ);
	// For a copy to a buffer the box lies in the image instead, and the destination coordinates
	// give the place inside the footprint. So x, y, z are positions in the buffer and ix, iy, iz
	// positions in the image.
	if (toBuffer) {
		ix = iy = iz = 0;
		if (box) {
			if (box->right <= box->left || box->bottom <= box->top || box->back <= box->front)
				return;
			ix = int32_t(box->left), iy = int32_t(box->top), iz = int32_t(box->front);
			w = box->right - box->left, h = box->bottom - box->top, depth = box->back - box->front;
		}
		x = dstX, y = dstY, z = dstZ;
	}
	if (uint32_t(ix) >= mipW || uint32_t(iy) >= mipH || uint32_t(iz) >= mipD)
		return;
	// A 2 x 2 mip of a 4 x 4 block format has a footprint of 4 x 4; the copy is cut to 2 x 2,
	// which Vulkan accepts at the edge of a mip.
	w = std::min(w, mipW - uint32_t(ix));
	h = std::min(h, mipH - uint32_t(iy));
	depth = std::min(depth, mipD - uint32_t(iz));
	// A copy can start only at a whole block.
	if (x % block.m_edge || y % block.m_edge)
		return;
	const uint64_t rowsPerSlice = (f.Height + block.m_edge - 1) / block.m_edge;
	// Texel positions become block positions. With 4 x 4 blocks of 8 bytes and a pitch of 256, x =
	// 4 and y = 8 start 2 * 256 + 1 * 8 = 520 bytes in.
	const uint64_t start = placed.Offset + uint64_t(z) * rowsPerSlice * f.RowPitch +
						   uint64_t(y / block.m_edge) * f.RowPitch + uint64_t(x / block.m_edge) * block.m_bytes;
	const uint64_t rows = (uint64_t(h) + block.m_edge - 1) / block.m_edge;
	const uint64_t rowBytes = (uint64_t(w) + block.m_edge - 1) / block.m_edge * block.m_bytes;
	// The last row counts without its padding, so a buffer that ends with the last texel is large
	// enough.
	const uint64_t end = start + (uint64_t(depth) - 1) * rowsPerSlice * f.RowPitch + (rows - 1) * f.RowPitch + rowBytes;
	if (end > buffer.m_desc.Width)
		return;
	// Just the bytes from first to last are entered, which lets several textures be read back into
	// one buffer without barriers between them.
	if (toBuffer)
		OrderTransferWrite(buffer, start, end);
	// Vulkan wants the buffer offset to be a multiple of the texel size and counts rows in texels.
	// 256 is no multiple of 12, so such a pitch cannot be expressed.
	if (start % block.m_bytes || f.RowPitch % block.m_bytes) {
		// Rows that do not start on a whole texel (12-byte texels in
		// 256-byte rows) pass through packed scratch memory.
		const uint64_t packed = rowBytes * rows * depth;
		VkBuffer scratch = m_allocator->Scratch(packed);
		if (!scratch)
			return;
		// One region for each row of each slice, moving it between its padded place and its packed
		// one.
		std::vector<VkBufferCopy> copies;
		for (uint32_t slice = 0; slice < depth; ++slice)
			for (uint64_t row = 0; row < rows; ++row) {
				const uint64_t at = start + slice * rowsPerSlice * f.RowPitch + row * f.RowPitch;
				const uint64_t packedAt = (slice * rows + row) * rowBytes;
				copies.push_back(toBuffer ? VkBufferCopy{packedAt, at, rowBytes} : VkBufferCopy{at, packedAt, rowBytes});
			}
		VkBufferImageCopy region{};
		region.imageSubresource = layers;
		region.imageOffset = {ix, iy, iz};
		region.imageExtent = {w, h, depth};
		if (toBuffer) {
			vkCmdCopyImageToBuffer(m_buffer, image.m_image, VK_IMAGE_LAYOUT_GENERAL, scratch, 1, &region);
			// The second copy reads what the first one writes.
			FullBarrier();
			vkCmdCopyBuffer(m_buffer, scratch, buffer.m_buffer, uint32_t(copies.size()), copies.data());
		} else {
			vkCmdCopyBuffer(m_buffer, buffer.m_buffer, scratch, uint32_t(copies.size()), copies.data());
			FullBarrier();
			vkCmdCopyBufferToImage(m_buffer, scratch, image.m_image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
		}
		return;
	}
	VkBufferImageCopy region{};
	region.bufferOffset = start;
	// Vulkan counts the row length in texels: a pitch of 256 with 8-byte blocks of edge 4 is 256 /
	// 8 * 4 = 128.
	region.bufferRowLength = f.RowPitch / block.m_bytes * block.m_edge;
	region.bufferImageHeight = uint32_t(rowsPerSlice * block.m_edge);
	region.imageSubresource = layers;
	region.imageOffset = {ix, iy, iz};
	region.imageExtent = {w, h, depth};
	if (toBuffer)
		vkCmdCopyImageToBuffer(m_buffer, image.m_image, VK_IMAGE_LAYOUT_GENERAL, buffer.m_buffer, 1, &region);
	else
		vkCmdCopyBufferToImage(m_buffer, buffer.m_buffer, image.m_image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
}

// The lists of one call become one operation, so they run in the order given with nothing from
// another queue in between.
void Queue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists)
{
	QueueOp op{QueueOp::Execute, nullptr, 0, {}};
	for (UINT i = 0; i < count; ++i) {
		auto* list = dynamic_cast<CommandList*>(lists[i]);
		// Lists that are still open, or belong to another device, are left out.
		if (list && list->m_closed && list->m_device == m_device)
			op.m_buffers.push_back(list->m_buffer);
	}
	// Nothing is queued for an empty set.
	if (op.m_buffers.empty())
		return;
	std::lock_guard guard(m_device->m_queueLock);
	// Queued behind earlier waits: if one of those is still held, the lists run when it is
	// released.
	m_ops.push_back(std::move(op));
	m_device->FlushLocked();
}

// --- Device creation calls ---------------------------------------------------------------

HRESULT Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID iid, void** queue)
{
	// The three types are checked and kept in the description, but they all end up on the same
	// Vulkan queue.
	if (!desc || (desc->Type != D3D12_COMMAND_LIST_TYPE_DIRECT && desc->Type != D3D12_COMMAND_LIST_TYPE_COMPUTE &&
				  desc->Type != D3D12_COMMAND_LIST_TYPE_COPY))
		return E_INVALIDARG;
	return HandOut(new Queue(this, *desc), iid, queue);
}

HRESULT Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID iid, void** allocator)
{
	auto* made = new Allocator(this, type);
	// The constructor cannot report a failure, so its handle is looked at here.
	if (!made->m_pool) {
		made->Release();
		return E_OUTOFMEMORY;
	}
	return HandOut(made, iid, allocator);
}

HRESULT Device::CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID iid, void** heap)
{
	if (!desc || desc->Type < 0 || desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES || desc->NumDescriptors == 0)
		return E_INVALIDARG;
	// Render-target and depth-stencil heaps cannot be seen by shaders.
	if ((desc->Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) && desc->Type >= D3D12_DESCRIPTOR_HEAP_TYPE_RTV)
		return E_INVALIDARG;
	return HandOut(new DescriptorHeap(this, *desc), iid, heap);
}

HRESULT Device::CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID iid, void** heap)
{
	// Only timestamp queries are offered.
	if (!desc || desc->Type != D3D12_QUERY_HEAP_TYPE_TIMESTAMP || desc->Count == 0)
		return E_INVALIDARG;
	auto* made = new QueryHeap(this, *desc);
	if (!made->m_pool) {
		made->Release();
		return E_OUTOFMEMORY;
	}
	return HandOut(made, iid, heap);
}

HRESULT Device::CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS, REFIID iid, void** fence)
{
	auto* made = new Fence(this, initialValue);
	// A fence without its semaphore is useless, so it is given up at once.
	if (!made->m_semaphore) {
		made->Release();
		return E_OUTOFMEMORY;
	}
	return HandOut(made, iid, fence);
}

HRESULT Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID iid, void** heap)
{
	if (!desc || desc->SizeInBytes == 0)
		return E_INVALIDARG;
	D3D12_HEAP_DESC made = *desc;
	if (made.Alignment == 0)
		made.Alignment = k64K;
	// The size has to be a whole number of alignments: with 64 KiB a heap of 100000 bytes is
	// refused and one of 131072 is taken.
	if ((made.Alignment != k64K && made.Alignment != 0x400000) || made.SizeInBytes % made.Alignment)
		return E_INVALIDARG;
	// No resource is known yet, so every memory type is allowed. CreatePlacedResource later checks
	// whether a resource can live in the type chosen here.
	const uint32_t type = MemoryType(made.Properties.Type, UINT32_MAX);
	if (type == UINT32_MAX)
		return E_INVALIDARG;
	auto* object = new Heap(this, made);
	object->m_type = type;
	auto allocate = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
	allocate.allocationSize = made.SizeInBytes;
	allocate.memoryTypeIndex = type;
	if (vkAllocateMemory(m_device, &allocate, nullptr, &object->m_memory) != VK_SUCCESS) {
		object->m_memory = VK_NULL_HANDLE;
		object->Release();
		return E_OUTOFMEMORY;
	}
	// Upload and read-back heaps are mapped once for their whole life; placed buffers point into
	// this mapping.
	if (made.Properties.Type != D3D12_HEAP_TYPE_DEFAULT) {
		void* mapped = nullptr;
		if (vkMapMemory(m_device, object->m_memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS) {
			object->Release();
			return E_OUTOFMEMORY;
		}
		object->m_mapped = static_cast<uint8_t*>(mapped);
	}
	// The heap takes a range of addresses as a whole, from which its buffers get theirs.
	object->m_gpuStart = TakeAddresses(made.SizeInBytes);
	return HandOut(object, iid, heap);
}

// Makes a resource with memory of its own. The steps run one after another while hr says success,
// and a single release at the end cleans up whatever a failed step left.
HRESULT Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS,
										const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*,
										REFIID iid, void** resource)
{
	if (!properties || !desc)
		return E_INVALIDARG;
	auto* made = new Resource(this, *desc);
	HRESULT hr = MakeResource(*made, properties->Type);
	VkMemoryRequirements needs{};
	if (SUCCEEDED(hr)) {
		if (made->m_buffer)
			vkGetBufferMemoryRequirements(m_device, made->m_buffer, &needs);
		else
			vkGetImageMemoryRequirements(m_device, made->m_image, &needs);
		// The buffer or image says which memory types it can live in, so the type can be chosen
		// only after it exists.
		const uint32_t type = MemoryType(properties->Type, needs.memoryTypeBits);
		auto allocate = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
		allocate.allocationSize = needs.size;
		allocate.memoryTypeIndex = type;
		if (type == UINT32_MAX)
			hr = E_INVALIDARG;
		else if (vkAllocateMemory(m_device, &allocate, nullptr, &made->m_memory) != VK_SUCCESS) {
			made->m_memory = VK_NULL_HANDLE;
			hr = E_OUTOFMEMORY;
		}
	}
	if (SUCCEEDED(hr)) {
		// Memory has to be bound before a buffer or image is used or viewed.
		const VkResult bound = made->m_buffer ? vkBindBufferMemory(m_device, made->m_buffer, made->m_memory, 0)
											  : vkBindImageMemory(m_device, made->m_image, made->m_memory, 0);
		if (bound != VK_SUCCESS)
			hr = E_OUTOFMEMORY;
	}
	// Only buffers get a mapping; MakeResource refuses textures outside default memory.
	if (SUCCEEDED(hr) && made->m_buffer && properties->Type != D3D12_HEAP_TYPE_DEFAULT) {
		void* mapped = nullptr;
		if (vkMapMemory(m_device, made->m_memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
			hr = E_OUTOFMEMORY;
		made->m_mapped = static_cast<uint8_t*>(mapped);
	}
	if (FAILED(hr)) {
		made->Release();
		return hr;
	}
	if (made->m_buffer) {
		// Addresses are taken last, once nothing can fail any more.
		made->m_gpuAddress = TakeAddresses(desc->Width);
		MapAddress(made);
	} else
		AddImageToPrepare(made->m_image, made->WholeRange());
	return HandOut(made, iid, resource);
}

HRESULT Device::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
									 D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*, REFIID iid, void** resource)
{
	auto* target = dynamic_cast<Heap*>(heap);
	// The heap must belong to this device, and placements are made in steps of 64 KiB.
	if (!target || target->m_device != this || !desc || offset % k64K)
		return E_INVALIDARG;
	auto* made = new Resource(this, *desc);
	HRESULT hr = MakeResource(*made, target->m_desc.Properties.Type);
	if (SUCCEEDED(hr)) {
		VkMemoryRequirements needs{};
		if (made->m_buffer)
			vkGetBufferMemoryRequirements(m_device, made->m_buffer, &needs);
		else
			vkGetImageMemoryRequirements(m_device, made->m_image, &needs);
		// The heap's memory type has to suit the resource, the offset must meet the driver's own
		// alignment and the whole resource must fit. The test on the offset comes first, so the
		// subtraction cannot wrap.
		if (!(needs.memoryTypeBits & (1u << target->m_type)) || offset % needs.alignment ||
			offset > target->m_desc.SizeInBytes || needs.size > target->m_desc.SizeInBytes - offset)
			hr = E_INVALIDARG;
	}
	if (SUCCEEDED(hr)) {
		const VkResult bound = made->m_buffer
								   ? vkBindBufferMemory(m_device, made->m_buffer, target->m_memory, offset)
								   : vkBindImageMemory(m_device, made->m_image, target->m_memory, offset);
		if (bound != VK_SUCCESS)
			hr = E_OUTOFMEMORY;
	}
	if (FAILED(hr)) {
		made->Release();
		return hr;
	}
	// The reference is taken only after success; the resource's destructor gives it back when
	// m_heap is set.
	target->AddRef();
	made->m_heap = target;
	made->m_offset = offset;
	if (made->m_buffer) {
		if (target->m_mapped)
			made->m_mapped = target->m_mapped + offset;
		// Taken from the heap's range, so buffers placed over one another have overlapping
		// addresses, as their bytes do.
		made->m_gpuAddress = target->m_gpuStart + offset;
		MapAddress(made);
	} else
		AddImageToPrepare(made->m_image, made->WholeRange());
	return HandOut(made, iid, resource);
}

// Makes each resource for a moment without memory, asks the driver for its needs and adds them up
// as if they were placed one after another.
D3D12_RESOURCE_ALLOCATION_INFO Device::GetResourceAllocationInfo(UINT, UINT count, const D3D12_RESOURCE_DESC* descs)
{
	uint64_t total = 0, alignment = k64K;
	for (UINT i = 0; i < count; ++i) {
		Resource probe(this, descs[i]);
		probe.AddRef(); // lives on the stack: never deleted through Release
		// One invalid description makes the whole answer invalid, with a size of UINT64_MAX. The
		// heap type matters little for buffers, while textures need the default one.
		if (FAILED(MakeResource(probe, descs[i].Dimension == D3D12_RESOURCE_DIMENSION_BUFFER
											? D3D12_HEAP_TYPE_UPLOAD
											: D3D12_HEAP_TYPE_DEFAULT)))
			return {UINT64_MAX, k64K};
		VkMemoryRequirements needs{};
		if (probe.m_buffer)
			vkGetBufferMemoryRequirements(m_device, probe.m_buffer, &needs);
		else
			vkGetImageMemoryRequirements(m_device, probe.m_image, &needs);
		alignment = std::max<uint64_t>(alignment, needs.alignment);
		// Two buffers of 70000 bytes each round up to 131072, so together they need 262144 bytes.
		total = RoundUp(total, alignment) + RoundUp(needs.size, k64K);
	}
	return {total, alignment};
}

template <class T>
bool Answer(void* data, UINT size, const T& value)
{
	// The caller's structure has to have exactly the expected size, which guards against a
	// different version of it.
	if (!data || size != sizeof(T))
		return false;
	memcpy(data, &value, sizeof(T));
	return true;
}

HRESULT Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size)
{
	// Each case answers with what the adapter's capabilities show; a feature without a case is
	// refused.
	switch (feature) {
	case D3D12_FEATURE_D3D12_OPTIONS: {
		D3D12_FEATURE_DATA_D3D12_OPTIONS o{};
		o.DoublePrecisionFloatShaderOps = m_caps.m_float64;
		o.OutputMergerLogicOp = m_caps.m_logicOp;
		// Both 16-bit floats and 16-bit integers are needed before short precision is promised.
		o.MinPrecisionSupport = m_caps.m_float16 && m_caps.m_int16 ? D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT : 0;
		o.ResourceBindingTier = m_caps.Tier3() ? D3D12_RESOURCE_BINDING_TIER_3 : D3D12_RESOURCE_BINDING_TIER_2;
		o.PSSpecifiedStencilRefSupported = m_caps.m_stencilExport;
		o.TypedUAVLoadAdditionalFormats = m_caps.m_readWithoutFormat;
		o.ROVsSupported = m_caps.m_interlock;
		o.ConservativeRasterizationTier = m_caps.m_conservative ? 1 : 0;
		o.MaxGPUVirtualAddressBitsPerResource = 40;
		o.ResourceHeapTier = D3D12_RESOURCE_HEAP_TIER_2;
		return Answer(data, size, o) ? S_OK : E_INVALIDARG;
	}
	case D3D12_FEATURE_D3D12_OPTIONS7:
		return Answer(data, size, D3D12_FEATURE_DATA_D3D12_OPTIONS7{}) ? S_OK : E_INVALIDARG;
	case D3D12_FEATURE_ARCHITECTURE: {
		D3D12_FEATURE_DATA_ARCHITECTURE answer{};
		const VkPhysicalDeviceType type = m_caps.m_properties.deviceType;
		// A processor device shares its memory with the program just as an integrated GPU does.
		answer.UMA = type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU || type == VK_PHYSICAL_DEVICE_TYPE_CPU;
		answer.CacheCoherentUMA = answer.UMA;
		return Answer(data, size, answer) ? S_OK : E_INVALIDARG;
	}
	case D3D12_FEATURE_FEATURE_LEVELS: {
		auto* levels = static_cast<D3D12_FEATURE_DATA_FEATURE_LEVELS*>(data);
		if (!levels || size != sizeof *levels || !levels->pFeatureLevelsRequested)
			return E_INVALIDARG;
		// Level 12_1 asks for conservative rasterisation and ordered access, so both extensions
		// have to be there.
		const D3D_FEATURE_LEVEL highest =
			m_caps.m_conservative && m_caps.m_interlock ? D3D_FEATURE_LEVEL_12_1 : D3D_FEATURE_LEVEL_12_0;
		bool any = false;
		for (UINT i = 0; i < levels->NumFeatureLevels; ++i) {
			const D3D_FEATURE_LEVEL level = levels->pFeatureLevelsRequested[i];
			// Picks the highest level asked for that is not above what the device reaches: asked
			// for 11_0, 12_0 and 12_2 on a 12_0 device, it answers 12_0.
			if (level <= highest && (!any || level > levels->MaxSupportedFeatureLevel)) {
				levels->MaxSupportedFeatureLevel = level;
				any = true;
			}
		}
		// None of the levels asked for can be met.
		return any ? S_OK : DXGI_ERROR_UNSUPPORTED;
	}
	case D3D12_FEATURE_FORMAT_SUPPORT: {
		auto* support = static_cast<D3D12_FEATURE_DATA_FORMAT_SUPPORT*>(data);
		if (!support || size != sizeof *support)
			return E_INVALIDARG;
		// Cleared first, so that a format without a Vulkan counterpart reads as supporting
		// nothing, which is an answer and no error.
		support->Support1 = support->Support2 = 0;
		const VkFormat format = VkFormatOf(support->Format);
		if (format == VK_FORMAT_UNDEFINED)
			return S_OK;
		auto three = Make<VkFormatProperties3>(VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_3);
		auto properties = Make<VkFormatProperties2>(VK_STRUCTURE_TYPE_FORMAT_PROPERTIES_2, &three);
		vkGetPhysicalDeviceFormatProperties2(m_physical, format, &properties);
		const VkFormatFeatureFlags2 features = three.optimalTilingFeatures;
		// Any feature at all marks the format as supported; the detail lies in the load and store
		// bits below.
		support->Support1 = features ? 1 : 0;
		// Loads and stores are promised only if they work without the shader naming the format.
		if (features & VK_FORMAT_FEATURE_2_STORAGE_IMAGE_BIT) {
			if (features & VK_FORMAT_FEATURE_2_STORAGE_READ_WITHOUT_FORMAT_BIT)
				support->Support2 |= D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD;
			if (features & VK_FORMAT_FEATURE_2_STORAGE_WRITE_WITHOUT_FORMAT_BIT)
				support->Support2 |= D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE;
		}
		return S_OK;
	}
	}
	return E_INVALIDARG;
}

HRESULT Device::CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
								  ID3D12PipelineState*, REFIID iid, void** list)
{
	auto* pool = dynamic_cast<Allocator*>(allocator);
	// The list must have the same type as its allocator.
	if (nodeMask > 1 || !pool || pool->m_device != this || pool->m_type != type)
		return E_INVALIDARG;
	auto* made = new CommandList(this, type, pool);
	// A list is open for recording from the moment it is made.
	if (const HRESULT hr = made->Begin(); FAILED(hr)) {
		made->Release();
		return hr;
	}
	return HandOut(made, iid, list);
}

// --- Root signatures and pipelines ---------------------------------------------------------------

VkShaderStageFlags StagesOf(D3D12_SHADER_VISIBILITY visibility)
{
	// Stages that name no single shader fall to the default: graphics and compute together, since
	// the root signature does not say which it will serve.
	switch (visibility) {
	case D3D12_SHADER_VISIBILITY_VERTEX: return VK_SHADER_STAGE_VERTEX_BIT;
	case D3D12_SHADER_VISIBILITY_HULL: return VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
	case D3D12_SHADER_VISIBILITY_DOMAIN: return VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
	case D3D12_SHADER_VISIBILITY_GEOMETRY: return VK_SHADER_STAGE_GEOMETRY_BIT;
	case D3D12_SHADER_VISIBILITY_PIXEL: return VK_SHADER_STAGE_FRAGMENT_BIT;
	default: return VK_SHADER_STAGE_ALL_GRAPHICS | VK_SHADER_STAGE_COMPUTE_BIT;
	}
}

// Gives the letter class of a register, t, u, b or s, so that a shader's declaration can be
// compared with a range.
ERegisterClass ClassOf(D3D12_DESCRIPTOR_RANGE_TYPE type)
{
	switch (type) {
	case D3D12_DESCRIPTOR_RANGE_TYPE_SRV: return RegisterT;
	case D3D12_DESCRIPTOR_RANGE_TYPE_UAV: return RegisterU;
	case D3D12_DESCRIPTOR_RANGE_TYPE_CBV: return RegisterB;
	default: return RegisterS;
	}
}

// The type assumed before a shader is seen. Build uses it to count descriptors against the
// device's limits and to make the first pipeline layout.
VkDescriptorType NaturalType(D3D12_DESCRIPTOR_RANGE_TYPE type)
{
	switch (type) {
	case D3D12_DESCRIPTOR_RANGE_TYPE_SRV: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
	case D3D12_DESCRIPTOR_RANGE_TYPE_UAV: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
	case D3D12_DESCRIPTOR_RANGE_TYPE_CBV: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
	default: return VK_DESCRIPTOR_TYPE_SAMPLER;
	}
}

// The descriptor types a range type may take in a shader.
bool TypeFits(D3D12_DESCRIPTOR_RANGE_TYPE range, VkDescriptorType type)
{
	// A shader-resource range may hold textures, typed buffers or structured buffers, which are
	// three different types in Vulkan.
	switch (range) {
	case D3D12_DESCRIPTOR_RANGE_TYPE_SRV:
		return type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ||
			   type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
	case D3D12_DESCRIPTOR_RANGE_TYPE_UAV:
		return type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE || type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER ||
			   type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
	case D3D12_DESCRIPTOR_RANGE_TYPE_CBV: return type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
	default: return type == VK_DESCRIPTOR_TYPE_SAMPLER;
	}
}

VkSamplerAddressMode AddressOf(D3D12_TEXTURE_ADDRESS_MODE mode, bool mirrorOnce)
{
	switch (mode) {
	case D3D12_TEXTURE_ADDRESS_MODE_WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
	case D3D12_TEXTURE_ADDRESS_MODE_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
	case D3D12_TEXTURE_ADDRESS_MODE_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
	// Without the feature the texture is clamped instead, which looks the same as long as
	// coordinates are not negative.
	case D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE:
		return mirrorOnce ? VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
	}
}

// D3D12 comparisons, blend operations and stencil operations count from 1
// in Vulkan's order.
VkCompareOp CompareOf(D3D12_COMPARISON_FUNC f)
{
	// Subtracting 1 turns NEVER, 1 in D3D12, into Vulkan's 0. A value out of range compares as
	// ALWAYS, the same as no test.
	return f >= D3D12_COMPARISON_FUNC_NEVER && f <= D3D12_COMPARISON_FUNC_ALWAYS ? VkCompareOp(f - 1)
																				 : VK_COMPARE_OP_ALWAYS;
}

VkSampler Device::MakeSampler(const D3D12_SAMPLER_DESC& d)
{
	// Filter bits: mip in bit 0, magnification in bit 2, minification in
	// bit 4, anisotropy in bit 6, comparison in bit 7.
	auto info = Make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
	info.minFilter = d.Filter & 0x10 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	info.magFilter = d.Filter & 0x04 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
	info.mipmapMode = d.Filter & 0x01 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
	info.addressModeU = AddressOf(d.AddressU, m_caps.m_mirrorOnce);
	info.addressModeV = AddressOf(d.AddressV, m_caps.m_mirrorOnce);
	info.addressModeW = AddressOf(d.AddressW, m_caps.m_mirrorOnce);
	info.mipLodBias = d.MipLODBias;
	info.anisotropyEnable = (d.Filter & 0x40) && m_caps.m_anisotropy;
	// Kept between 1 and the device's limit; the value is used only when anisotropy is on.
	info.maxAnisotropy = std::clamp(float(d.MaxAnisotropy), 1.0f, m_caps.m_properties.limits.maxSamplerAnisotropy);
	info.compareEnable = (d.Filter & 0x80) != 0;
	// On a device that cannot filter each depth format linearly, a comparison takes the nearest
	// texel.
	if (info.compareEnable && !m_caps.m_linearDepthFilter)
		info.minFilter = info.magFilter = VK_FILTER_NEAREST;
	info.compareOp = CompareOf(d.ComparisonFunc);
	info.minLod = d.MinLOD;
	// Vulkan does not accept a maximum below the minimum.
	info.maxLod = std::max(d.MinLOD, d.MaxLOD);
	// Without custom border colours the nearest of the three fixed ones.
	const float* c = d.BorderColor;
	// Alpha decides first: below one half the border is transparent black. Otherwise the sum of
	// the colours picks white from 1.5 up, so a grey of 0.5 each becomes white.
	info.borderColor = c[3] < 0.5f										   ? VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK
					   : c[0] + c[1] + c[2] >= 1.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
													: VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
	VkSampler sampler = VK_NULL_HANDLE;
	if (vkCreateSampler(m_device, &info, nullptr, &sampler) != VK_SUCCESS)
		return VK_NULL_HANDLE;
	return sampler;
}

VkImageView Device::EmptyView(VkImageViewType type, ESampledKind sampled)
{
	// One texel format class, so that every view reads the same zero bytes.
	static constexpr VkFormat kFormats[3] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT,
											 VK_FORMAT_R8G8B8A8_SINT};
	// Gives the place in the cache; other view types, such as 1D, have no empty view.
	const int index = type == VK_IMAGE_VIEW_TYPE_2D		  ? 0
					  : type == VK_IMAGE_VIEW_TYPE_2D_ARRAY ? 1
					  : type == VK_IMAGE_VIEW_TYPE_CUBE	  ? 2
					  : type == VK_IMAGE_VIEW_TYPE_3D	  ? 3
														  : -1;
	if (index < 0)
		return VK_NULL_HANDLE;
	// Held until the view is made, so the same image or view is not made twice.
	std::lock_guard guard(m_emptyLock);
	// A reference into the cache: filling it below also stores the view for later calls.
	VkImageView& known = m_emptyViews[index][sampled];
	if (known)
		return known;
	// Three of the view types share the 2D image; a volume needs the other one.
	const int kind = index == 3 ? 1 : 0;
	// Six layers are enough for a cube.
	const uint32_t layers = kind ? 1 : 6;
	const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
	if (!m_emptyImages[kind]) {
		auto info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
		info.imageType = kind ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
		// Mutable, because the views read the same bytes as floats, unsigned or signed integers.
		info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | (kind ? 0 : VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
		info.format = VK_FORMAT_R8G8B8A8_UNORM;
		info.extent = {1, 1, 1};
		info.mipLevels = 1;
		info.arrayLayers = layers;
		info.samples = VK_SAMPLE_COUNT_1_BIT;
		info.tiling = VK_IMAGE_TILING_OPTIMAL;
		info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
		info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		VkImage image = VK_NULL_HANDLE;
		if (vkCreateImage(m_device, &info, nullptr, &image) != VK_SUCCESS)
			return VK_NULL_HANDLE;
		VkMemoryRequirements needs{};
		vkGetImageMemoryRequirements(m_device, image, &needs);
		auto allocate = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
		allocate.allocationSize = needs.size;
		allocate.memoryTypeIndex = MemoryType(D3D12_HEAP_TYPE_DEFAULT, needs.memoryTypeBits);
		VkDeviceMemory memory = VK_NULL_HANDLE;
		if (allocate.memoryTypeIndex == UINT32_MAX ||
			vkAllocateMemory(m_device, &allocate, nullptr, &memory) != VK_SUCCESS ||
			vkBindImageMemory(m_device, image, memory, 0) != VK_SUCCESS) {
			// A failure after allocating frees both objects and leaves the cache empty, so a later
			// call can try again.
			if (memory)
				vkFreeMemory(m_device, memory, nullptr);
			vkDestroyImage(m_device, image, nullptr);
			return VK_NULL_HANDLE;
		}
		// Stored before the view is made; if the view fails the image stays for the next attempt.
		m_emptyImages[kind] = image;
		m_emptyMemory[kind] = memory;
		// The queue lock is taken while the empty-view lock is held. Code that has the queue lock
		// must therefore not come here.
		std::lock_guard queue(m_queueLock);
		// The true asks for a clear to zero, which SubmitLocked records before the draw that first
		// reads the image.
		m_toPrepare.push_back({image, range, true});
	}
	auto view = Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
	view.image = m_emptyImages[kind];
	view.viewType = type;
	view.format = kFormats[sampled];
	view.subresourceRange = range;
	// A plain 2D view takes one layer; the array and the cube take all six.
	view.subresourceRange.layerCount = type == VK_IMAGE_VIEW_TYPE_2D ? 1 : layers;
	if (vkCreateImageView(m_device, &view, nullptr, &known) != VK_SUCCESS)
		known = VK_NULL_HANDLE;
	return known;
}

VkSampler Device::SamplerFor(const D3D12_SAMPLER_DESC& desc)
{
	std::lock_guard guard(m_samplerLock);
	// Descriptions are compared byte by byte. The search is linear, which suits the small number
	// of different samplers a renderer uses.
	for (const auto& [known, sampler] : m_samplers)
		if (memcmp(&known, &desc, sizeof desc) == 0)
			return sampler;
	VkSampler sampler = MakeSampler(desc);
	// A failure is not remembered, so it is tried again next time.
	if (sampler)
		m_samplers.emplace_back(desc, sampler);
	return sampler;
}

RootSignature::~RootSignature()
{
	VkDevice device = m_device->m_device;
	// Each variant owns its table layout and its pipeline layout; the static and push layouts are
	// shared by the variants and freed once below. A root signature without tables has a null
	// table layout, which Vulkan lets be destroyed.
	for (const Variant& v : m_variants) {
		vkDestroyPipelineLayout(device, v.m_layout, nullptr);
		vkDestroyDescriptorSetLayout(device, v.m_tableLayout, nullptr);
	}
	if (m_staticPool)
		vkDestroyDescriptorPool(device, m_staticPool, nullptr);
	if (m_staticLayout)
		vkDestroyDescriptorSetLayout(device, m_staticLayout, nullptr);
	if (m_pushLayout)
		vkDestroyDescriptorSetLayout(device, m_pushLayout, nullptr);
	for (VkSampler sampler : m_staticSamplers)
		vkDestroySampler(device, sampler, nullptr);
}

// Goes through the parameters once to number table slots, push bindings and constant bytes, checks
// them against the device's limits and then makes the sets. On failure the destructor frees what
// was made.
bool RootSignature::Build(std::string& error)
{
	VkDevice device = m_device->m_device;
	const VkPhysicalDeviceLimits& limits = m_device->m_caps.m_properties.limits;
	const size_t parameters = m_layout.m_parameters.size();
	m_firstSlot.assign(parameters, 0);
	m_pushBinding.assign(parameters, UINT32_MAX);
	m_constantOffset.assign(parameters, 0);
	std::vector<VkDescriptorSetLayoutBinding> pushBindings;
	for (size_t p = 0; p < parameters; ++p) {
		const d3d12::RootParameter& parameter = m_layout.m_parameters[p];
		const VkShaderStageFlags stages = StagesOf(parameter.m_visibility);
		switch (parameter.m_type) {
		case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: {
			// Slots of the tables follow one another in one long list, so this start and the place
			// in the table give a slot's number.
			m_firstSlot[p] = uint32_t(m_slots.size());
			uint32_t next = 0;
			for (const D3D12_DESCRIPTOR_RANGE& range : parameter.m_ranges) {
				// An appended range starts where the one before it ended: 3 textures followed by
				// an appended range of 2 buffers occupy the offsets 0 to 2 and 3 to 4.
				const uint32_t start =
					range.OffsetInDescriptorsFromTableStart == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND
						? next
						: range.OffsetInDescriptorsFromTableStart;
				// Each descriptor gets a slot of its own, so a range has to be of moderate size;
				// an unbounded one comes as a huge count.
				if (range.NumDescriptors > 4096) {
					error = "a descriptor range is unbounded or too large";
					return false;
				}
				for (uint32_t i = 0; i < range.NumDescriptors; ++i) {
					m_slots.push_back({uint32_t(p), start + i, range.RangeType, stages});
					m_naturalTypes.push_back(NaturalType(range.RangeType));
				}
				next = start + range.NumDescriptors;
			}
			break;
		}
		case D3D12_ROOT_PARAMETER_TYPE_CBV:
		case D3D12_ROOT_PARAMETER_TYPE_SRV:
		case D3D12_ROOT_PARAMETER_TYPE_UAV: {
			const VkDescriptorType type = parameter.m_type == D3D12_ROOT_PARAMETER_TYPE_CBV
											  ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER
											  : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
			// Root views are numbered in the order of their parameters, and that number is their
			// binding in the push set.
			m_pushBinding[p] = uint32_t(pushBindings.size());
			pushBindings.push_back({m_pushBinding[p], type, 1, stages, nullptr});
			m_pushTypes.push_back(type);
			break;
		}
		case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
			// Constants lie one after another: parameters of 4 and 2 values start at the bytes 0
			// and 16 and take 24 together.
			m_constantOffset[p] = m_constantBytes;
			m_constantBytes += parameter.m_values * 4;
			m_constantStages |= stages;
			// Checked after each addition, so the message gives the size at which the limit was
			// passed.
			if (!parameter.m_values || m_constantBytes > limits.maxPushConstantsSize) {
				error = "root constants of " + std::to_string(m_constantBytes) + " bytes; the device pushes " +
						std::to_string(limits.maxPushConstantsSize);
				return false;
			}
			break;
		default:
			error = "a root parameter of unknown type";
			return false;
		}
	}
	// The push set is kept to 32 descriptors.
	if (pushBindings.size() > 32) {
		error = "more than 32 root views";
		return false;
	}

	// Every stage's descriptors of each kind within the device's limits.
	static constexpr VkShaderStageFlagBits kStages[] = {
		VK_SHADER_STAGE_VERTEX_BIT,	  VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT,
		VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,				VK_SHADER_STAGE_COMPUTE_BIT};
	// Vulkan limits descriptors for each shader stage, so a slot visible to several stages counts
	// in each of them.
	for (VkShaderStageFlagBits stage : kStages) {
		uint32_t samplers = 0, images = 0, storageImages = 0, uniforms = 0, storage = 0;
		for (size_t i = 0; i < m_slots.size(); ++i)
			if (m_slots[i].m_stages & stage) {
				const VkDescriptorType t = m_naturalTypes[i];
				samplers += t == VK_DESCRIPTOR_TYPE_SAMPLER;
				images += t == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
				storageImages += t == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
				uniforms += t == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
			}
		for (const VkDescriptorSetLayoutBinding& b : pushBindings)
			if (b.stageFlags & stage)
				++(b.descriptorType == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER ? uniforms : storage);
		for (const D3D12_STATIC_SAMPLER_DESC& s : m_layout.m_samplers)
			samplers += (StagesOf(s.ShaderVisibility) & stage) != 0;
		if (samplers > limits.maxPerStageDescriptorSamplers || images > limits.maxPerStageDescriptorSampledImages ||
			storageImages > limits.maxPerStageDescriptorStorageImages ||
			uniforms > limits.maxPerStageDescriptorUniformBuffers ||
			storage > limits.maxPerStageDescriptorStorageBuffers ||
			samplers + images + storageImages + uniforms + storage > limits.maxPerStageResources) {
			error = "a stage sees more descriptors of a kind than the device allows";
			return false;
		}
	}

	// Counts the sets in use. A kind that is absent takes no number, so the sets stay without
	// gaps.
	uint32_t sets = 0;
	if (!m_layout.m_samplers.empty()) {
		std::vector<VkDescriptorSetLayoutBinding> bindings;
		for (const D3D12_STATIC_SAMPLER_DESC& s : m_layout.m_samplers) {
			// Static samplers have named border colours; they are written out as four floats, so
			// the same function makes both kinds of sampler.
			D3D12_SAMPLER_DESC desc{s.Filter, s.AddressU, s.AddressV, s.AddressW, s.MipLODBias, s.MaxAnisotropy,
									s.ComparisonFunc, {}, s.MinLOD, s.MaxLOD};
			// Of the three border colours one is transparent and one white: opaque black has alpha
			// 1 and colours of 0.
			desc.BorderColor[3] = s.BorderColor == D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK ? 0.0f : 1.0f;
			const float rgb = s.BorderColor == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE ? 1.0f : 0.0f;
			desc.BorderColor[0] = desc.BorderColor[1] = desc.BorderColor[2] = rgb;
			m_staticSamplers.push_back(m_device->MakeSampler(desc));
			if (!m_staticSamplers.back()) {
				error = "a static sampler cannot be made";
				return false;
			}
		}
		// The bindings point into m_staticSamplers, so they are built in a second loop, when the
		// vector has stopped growing.
		for (uint32_t i = 0; i < m_staticSamplers.size(); ++i)
			bindings.push_back({i, VK_DESCRIPTOR_TYPE_SAMPLER, 1, StagesOf(m_layout.m_samplers[i].ShaderVisibility),
								&m_staticSamplers[i]});
		auto info = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
		info.bindingCount = uint32_t(bindings.size());
		info.pBindings = bindings.data();
		const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_SAMPLER, uint32_t(bindings.size())};
		auto pool = Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
		pool.maxSets = 1;
		pool.poolSizeCount = 1;
		pool.pPoolSizes = &size;
		// The samplers are part of the layout itself, so the set allocated below needs no writes.
		if (vkCreateDescriptorSetLayout(device, &info, nullptr, &m_staticLayout) != VK_SUCCESS ||
			vkCreateDescriptorPool(device, &pool, nullptr, &m_staticPool) != VK_SUCCESS) {
			error = "the static samplers' set cannot be made";
			return false;
		}
		auto allocate = Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
		allocate.descriptorPool = m_staticPool;
		allocate.descriptorSetCount = 1;
		allocate.pSetLayouts = &m_staticLayout;
		if (vkAllocateDescriptorSets(device, &allocate, &m_staticSet) != VK_SUCCESS) {
			error = "the static samplers' set cannot be made";
			return false;
		}
		// Numbered in the order static, push, table. LayoutFor adds the set layouts in that same
		// order, and the two must agree.
		m_sets[SetStatic] = sets++;
	}
	if (!pushBindings.empty()) {
		auto info = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
		// This flag is what allows the descriptors to be recorded into the command buffer
		// directly, with no set to allocate.
		info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
		info.bindingCount = uint32_t(pushBindings.size());
		info.pBindings = pushBindings.data();
		if (vkCreateDescriptorSetLayout(device, &info, nullptr, &m_pushLayout) != VK_SUCCESS) {
			error = "the root views' set cannot be made";
			return false;
		}
		m_sets[SetPush] = sets++;
	}
	if (!m_slots.empty())
		m_sets[SetTable] = sets++;
	if (sets > limits.maxBoundDescriptorSets) {
		error = "more descriptor sets than the device binds";
		return false;
	}
	VkDescriptorSetLayout ignored;
	// Made now so that a root signature the driver cannot take fails at its creation and not at
	// the first pipeline.
	if (!LayoutFor(m_naturalTypes, std::vector<uint32_t>(m_slots.size(), 1), &ignored)) {
		error = "the pipeline layout cannot be made";
		return false;
	}
	return true;
}

VkPipelineLayout RootSignature::LayoutFor(const std::vector<VkDescriptorType>& types,
										  const std::vector<uint32_t>& counts, VkDescriptorSetLayout* tableLayout)
{
	// Held throughout, so two pipelines made at once cannot add the same variant twice.
	std::lock_guard guard(m_lock);
	for (const Variant& v : m_variants)
		if (v.m_types == types && v.m_counts == counts) {
			*tableLayout = v.m_tableLayout;
			return v.m_layout;
		}
	VkDevice device = m_device->m_device;
	Variant made{types, counts, VK_NULL_HANDLE, VK_NULL_HANDLE};
	// The order has to match the numbers in m_sets.
	std::vector<VkDescriptorSetLayout> sets;
	if (m_staticLayout)
		sets.push_back(m_staticLayout);
	if (m_pushLayout)
		sets.push_back(m_pushLayout);
	if (!m_slots.empty()) {
		std::vector<VkDescriptorSetLayoutBinding> bindings;
		// The binding number is the slot's index even when slots in between are left out, so
		// shaders can use slot numbers directly.
		for (uint32_t i = 0; i < m_slots.size(); ++i)
			if (types[i] != kUnusedSlot)
				bindings.push_back({i, types[i], counts[i], m_slots[i].m_stages, nullptr});
		auto info = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
		info.bindingCount = uint32_t(bindings.size());
		info.pBindings = bindings.data();
		if (vkCreateDescriptorSetLayout(device, &info, nullptr, &made.m_tableLayout) != VK_SUCCESS)
			return VK_NULL_HANDLE;
		sets.push_back(made.m_tableLayout);
	}
	auto info = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
	info.setLayoutCount = uint32_t(sets.size());
	info.pSetLayouts = sets.data();
	const VkPushConstantRange constants{m_constantStages, 0, m_constantBytes};
	// Vulkan does not accept a push-constant range of size zero.
	info.pushConstantRangeCount = m_constantBytes ? 1 : 0;
	info.pPushConstantRanges = &constants;
	if (vkCreatePipelineLayout(device, &info, nullptr, &made.m_layout) != VK_SUCCESS) {
		// The table layout is not yet owned by a variant and would be lost.
		if (made.m_tableLayout)
			vkDestroyDescriptorSetLayout(device, made.m_tableLayout, nullptr);
		return VK_NULL_HANDLE;
	}
	m_variants.push_back(made);
	*tableLayout = made.m_tableLayout;
	return made.m_layout;
}

bool RootSignature::Find(VkShaderStageFlags stage, ERegisterClass kind, uint32_t reg, uint32_t space, ESet& set,
						 uint32_t& binding, uint32_t& room) const
{
	// A root view or a static sampler serves one register; a range sets this to what remains of
	// it.
	room = 1;
	for (size_t p = 0; p < m_layout.m_parameters.size(); ++p) {
		const d3d12::RootParameter& parameter = m_layout.m_parameters[p];
		// A parameter hidden from the stage is passed over, so two stages can give the same
		// register different meanings.
		if (!(StagesOf(parameter.m_visibility) & stage))
			continue;
		if (parameter.m_type != D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE) {
			// Indexed by the parameter's type in the order table, constants, constant buffer,
			// shader resource, unordered access. Tables are handled below, so the first entry is
			// not used.
			static constexpr ERegisterClass kClasses[] = {RegisterB, RegisterB, RegisterB, RegisterT, RegisterU};
			if (parameter.m_type <= D3D12_ROOT_PARAMETER_TYPE_UAV && kClasses[parameter.m_type] == kind &&
				parameter.m_register == reg && parameter.m_space == space) {
				const bool constants = parameter.m_type == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
				set = constants ? SetConstants : SetPush;
				// Constants have no binding; the parameter's number takes its place, and
				// PrepareStage looks up its size and offset.
				binding = constants ? uint32_t(p) : m_pushBinding[p];
				return true;
			}
			continue;
		}
		// Counts through the ranges of this table, moving on by the size of each range that does
		// not match.
		uint32_t slot = m_firstSlot[p];
		for (const D3D12_DESCRIPTOR_RANGE& range : parameter.m_ranges) {
			// The lower bound is tested first, so the unsigned subtraction cannot wrap.
			if (ClassOf(range.RangeType) == kind && range.RegisterSpace == space && reg >= range.BaseShaderRegister &&
				reg - range.BaseShaderRegister < range.NumDescriptors) {
				set = SetTable;
				binding = slot + (reg - range.BaseShaderRegister);
				// In a range of 8 textures from t4 on, t6 is the third slot and has room for 6.
				room = range.NumDescriptors - (reg - range.BaseShaderRegister);
				return true;
			}
			slot += range.NumDescriptors;
		}
	}
	// Static samplers are looked at last and matter just for sampler registers; the binding is
	// their index.
	for (uint32_t i = 0; i < m_layout.m_samplers.size(); ++i) {
		const D3D12_STATIC_SAMPLER_DESC& s = m_layout.m_samplers[i];
		if (kind == RegisterS && s.ShaderRegister == reg && s.RegisterSpace == space &&
			(StagesOf(s.ShaderVisibility) & stage)) {
			set = SetStatic;
			binding = i;
			return true;
		}
	}
	return false;
}

PipelineState::~PipelineState()
{
	// Null when the pipeline was refused half way. The layouts belong to the root signature, so
	// releasing it is all they need.
	if (m_pipeline)
		vkDestroyPipeline(m_device->m_device, m_pipeline, nullptr);
	m_root->Release();
}

// One stage of a pipeline: its module with every resource moved to the set
// and binding the root signature gives it.
struct StageModule {
	// Holds the patched words and the entry point's name, which have to stay until the pipeline
	// has been created.
	ShaderInfo m_info;
	VkShaderModule m_module = VK_NULL_HANDLE;
};

// Reads and patches a stage, recording the table slots it reads and their
// types; false with the reason.
bool PrepareStage(Device* device, PipelineState& pipeline, const D3D12_SHADER_BYTECODE& code,
				  VkShaderStageFlagBits stage, StageModule& out, std::string& error)
{
	// Reads the resources and inputs that the shader declares; a shader that cannot be read
	// refuses the pipeline.
	if (!ReflectShader(code.pShaderBytecode, code.BytecodeLength, out.m_info, error))
		return false;
	RootSignature& root = *pipeline.m_root;
	std::vector<std::pair<uint32_t, uint32_t>> constantBlocks; // (variable, byte offset)
	for (const ShaderResource& r : out.m_info.m_resources) {
		static const char kClasses[] = "btsu";
		// Built ahead for the error messages, in the form "register t3, space 0".
		const std::string name = std::string("register ") + kClasses[r.m_class] + std::to_string(r.m_register) +
								 ", space " + std::to_string(r.m_space);
		RootSignature::ESet set;
		uint32_t binding = 0, room = 0;
		if (!r.m_count) {
			error = name + " is an array of no fixed size";
			return false;
		}
		// The whole array has to fit in what is left of the range. Arrays can only live in tables,
		// as a root view or a static sampler stands for a single register.
		if (!root.Find(stage, r.m_class, r.m_register, r.m_space, set, binding, room) || room < r.m_count ||
			(r.m_count > 1 && set != RootSignature::SetTable)) {
			error = name + (r.m_count > 1 ? " (" + std::to_string(r.m_count) + " elements)" : std::string()) +
					" has no binding in the root signature";
			return false;
		}
		if (set == RootSignature::SetTable) {
			// Each element is checked, because a combined image-sampler or a buffer must still
			// match the range type it falls in. A combined one counts as its texture here; its
			// sampler is looked up below.
			for (uint32_t i = 0; i < r.m_count; ++i)
				if (!TypeFits(root.m_slots[binding + i].m_rangeType,
							  r.m_type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
																				   : r.m_type)) {
					error = name + " does not fit its descriptor range";
					return false;
				}
			// A slot is listed once even when several stages read it. If a second stage declares
			// it with another type the pipeline is refused, since a binding has a single type.
			if (std::find(pipeline.m_used.begin(), pipeline.m_used.end(), binding) == pipeline.m_used.end())
				pipeline.m_used.push_back(binding);
			else if (pipeline.m_types[binding] != r.m_type) {
				error = "two stages read one descriptor as different types";
				return false;
			}
			pipeline.m_types[binding] = r.m_type;
			pipeline.m_viewTypes[binding] = r.m_viewType;
			pipeline.m_sampled[binding] = r.m_sampled;
			// Stages may declare arrays of different length from the same slot; the longest one
			// wins.
			pipeline.m_counts[binding] = std::max(pipeline.m_counts[binding], r.m_count);
			if (r.m_type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
				// Its sampler is the one sN names: static, or from a table.
				RootSignature::ESet samplerSet;
				uint32_t sampler = 0, samplerRoom = 0;
				// A combined image-sampler takes its sampler from the s register with the
				// texture's number, and for an array as many samplers as textures have to follow.
				if (!root.Find(stage, RegisterS, r.m_register, r.m_space, samplerSet, sampler, samplerRoom) ||
					(samplerSet == RootSignature::SetStatic ? root.m_layout.m_samplers.size() - sampler
															: size_t(samplerRoom)) < r.m_count) {
					error = name + " samples with register s" + std::to_string(r.m_register) +
							", which has no binding in the root signature";
					return false;
				}
				// The top bit marks a static sampler: static sampler 2 is stored as 0x80000002,
				// while table slot 2 is stored as 2.
				const uint32_t source = samplerSet == RootSignature::SetStatic ? sampler | kStaticSampler : sampler;
				// One slot holds one sampler, so two stages that pair the texture with different
				// ones cannot share it.
				if (pipeline.m_samplerOf[binding] != UINT32_MAX && pipeline.m_samplerOf[binding] != source) {
					error = "two stages sample one texture with different samplers";
					return false;
				}
				pipeline.m_samplerOf[binding] = source;
			}
		} else if (set == RootSignature::SetPush) {
			// The push layout fixed the type when the root signature was made: constant buffers
			// are uniform buffers and the others storage buffers.
			if (r.m_type != root.m_pushTypes[binding]) {
				error = name + " is a root view read as another kind of resource";
				return false;
			}
			// Goes from the binding back to its parameter, which is what BindRoot needs to find
			// the address.
			for (size_t p = 0; p < root.m_pushBinding.size(); ++p)
				if (root.m_pushBinding[p] == binding &&
					std::find(pipeline.m_usedPush.begin(), pipeline.m_usedPush.end(), p) == pipeline.m_usedPush.end())
					pipeline.m_usedPush.push_back(uint32_t(p));
		} else if (set == RootSignature::SetConstants) {
			const uint32_t bytes = root.m_layout.m_parameters[binding].m_values * 4;
			// The shader may read fewer constants than the parameter holds, but not more.
			if (r.m_type != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER || r.m_size > bytes) {
				error = name + " reads " + std::to_string(r.m_size) + " bytes of root constants that hold " +
						std::to_string(bytes);
				return false;
			}
			// Collected and handled together below, as they all become parts of one push-constant
			// range.
			constantBlocks.emplace_back(r.m_id, root.m_constantOffset[binding]);
			pipeline.m_readsConstants = true;
			// Skips the set and binding words, which a push-constant block does not have.
			continue;
		}
		// Writes the set and binding straight into the shader's words, at the places that
		// reflection noted.
		out.m_info.m_words[r.m_setWord] = root.m_sets[set];
		out.m_info.m_words[r.m_bindingWord] = binding;
	}
	if (!constantBlocks.empty() && !MakePushConstants(out.m_info.m_words, constantBlocks, error))
		return false;
	// Runs after the patching, since removing words may move the places noted for the set and
	// binding.
	StripHlslDecorations(out.m_info.m_words);
	auto info = Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
	// The size is in bytes while the vector counts 32-bit words.
	info.codeSize = out.m_info.m_words.size() * 4;
	info.pCode = out.m_info.m_words.data();
	if (vkCreateShaderModule(device->m_device, &info, nullptr, &out.m_module) != VK_SUCCESS) {
		out.m_module = VK_NULL_HANDLE;
		error = "the shader module cannot be made";
		return false;
	}
	return true;
}

// Logs why a pipeline was refused: the caller sees only the failure.
HRESULT Refuse(const std::string& error)
{
	fprintf(stderr, "Vulkan pipeline refused: %s\n", error.c_str());
	return E_INVALIDARG;
}

VkBlendFactor BlendOf(D3D12_BLEND b)
{
	// A factor without a case of its own, D3D12_BLEND_ONE among them, gives ONE.
	switch (b) {
	case D3D12_BLEND_ZERO: return VK_BLEND_FACTOR_ZERO;
	case D3D12_BLEND_SRC_COLOR: return VK_BLEND_FACTOR_SRC_COLOR;
	case D3D12_BLEND_INV_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
	case D3D12_BLEND_SRC_ALPHA: return VK_BLEND_FACTOR_SRC_ALPHA;
	case D3D12_BLEND_INV_SRC_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
	case D3D12_BLEND_DEST_ALPHA: return VK_BLEND_FACTOR_DST_ALPHA;
	case D3D12_BLEND_INV_DEST_ALPHA: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
	case D3D12_BLEND_DEST_COLOR: return VK_BLEND_FACTOR_DST_COLOR;
	case D3D12_BLEND_INV_DEST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
	case D3D12_BLEND_SRC_ALPHA_SAT: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
	case D3D12_BLEND_BLEND_FACTOR: return VK_BLEND_FACTOR_CONSTANT_COLOR;
	case D3D12_BLEND_INV_BLEND_FACTOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
	default: return VK_BLEND_FACTOR_ONE;
	}
}

VkStencilOpState StencilOf(const D3D12_DEPTH_STENCILOP_DESC& face, uint8_t read, uint8_t write)
{
	auto op = [](D3D12_STENCIL_OP o) {
		// Stencil operations also count from 1 in D3D12 and from 0 in Vulkan; an unknown one keeps
		// the stencil as it is.
		return o >= D3D12_STENCIL_OP_KEEP && o <= D3D12_STENCIL_OP_DECR ? VkStencilOp(o - 1) : VK_STENCIL_OP_KEEP;
	};
	// The reference value is given as 0 because it is dynamic state that the list sets.
	return {op(face.StencilFailOp), op(face.StencilPassOp), op(face.StencilDepthFailOp), CompareOf(face.StencilFunc),
			read, write, 0};
}

// Prepares the shader stages, chooses the layout variant, translates the fixed state and makes the
// pipeline. The Vulkan records below are locals that point at one another, so they all have to
// live until the pipeline is created.
HRESULT Device::CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID iid,
											void** pipeline)
{
	if (pipeline)
		*pipeline = nullptr;
	auto* root = desc ? dynamic_cast<RootSignature*>(desc->pRootSignature) : nullptr;
	// A vertex shader is required, and so is a root signature made by this layer.
	if (!root || !pipeline || !desc->VS.pShaderBytecode || desc->NumRenderTargets > 8)
		return E_INVALIDARG;
	auto* made = new PipelineState(this, root);
	struct {
		const D3D12_SHADER_BYTECODE& code;
		VkShaderStageFlagBits stage;
	} const stages[] = {{desc->VS, VK_SHADER_STAGE_VERTEX_BIT},
						{desc->HS, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT},
						{desc->DS, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT},
						{desc->GS, VK_SHADER_STAGE_GEOMETRY_BIT},
						{desc->PS, VK_SHADER_STAGE_FRAGMENT_BIT}};
	std::vector<StageModule> modules;
	std::vector<VkPipelineShaderStageCreateInfo> stageInfos;
	std::string error;
	// The single way out once made exists: shader modules are not needed after creation, and on
	// failure the pipeline object is dropped too.
	auto release = [&](HRESULT hr) {
		for (const StageModule& m : modules)
			if (m.m_module)
				vkDestroyShaderModule(m_device, m.m_module, nullptr);
		if (hr != S_OK)
			made->Release();
		return hr;
	};
	// Keeps the vector from moving its elements: the stage records point at the entry names stored
	// inside them.
	modules.reserve(std::size(stages));
	for (const auto& stage : stages) {
		// Stages that the description leaves empty are skipped.
		if (!stage.code.pShaderBytecode || !stage.code.BytecodeLength)
			continue;
		// Added before it is prepared, so that a module is destroyed by release even if a later
		// stage fails.
		StageModule& module = modules.emplace_back();
		if (!PrepareStage(this, *made, stage.code, stage.stage, module, error))
			return release(Refuse(error));
		auto info = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
		info.stage = stage.stage;
		info.module = module.m_module;
		info.pName = module.m_info.m_entry.c_str();
		stageInfos.push_back(info);
	}
	// Has to wait until the stages are prepared, since they decide the types and counts of the
	// slots.
	made->m_layout = root->LayoutFor(made->m_types, made->m_counts, &made->m_tableLayout);
	if (!made->m_layout)
		return release(E_OUTOFMEMORY);

	// Input elements reach the vertex stage's inputs through their semantics;
	// each slot is a binding whose stride the draw gives.
	std::vector<VkVertexInputAttributeDescription> attributes;
	std::vector<VkVertexInputBindingDescription> bindings;
	// The next free byte in each vertex slot, for elements that ask to be appended.
	uint32_t nextOffset[16] = {};
	for (UINT i = 0; i < desc->InputLayout.NumElements; ++i) {
		const D3D12_INPUT_ELEMENT_DESC& e = desc->InputLayout.pInputElementDescs[i];
		if (e.InputSlot >= 16 || !e.SemanticName)
			return release(Refuse("an input element's slot is out of range"));
		// After a 12-byte position at offset 0, an appended element starts at 12.
		const uint32_t offset = e.AlignedByteOffset == 0xFFFFFFFF ? nextOffset[e.InputSlot] : e.AlignedByteOffset;
		nextOffset[e.InputSlot] = offset + d3d12::BlockShapeOf(e.Format).m_bytes;
		const VkVertexInputRate rate = e.InputSlotClass == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA
										   ? VK_VERTEX_INPUT_RATE_INSTANCE
										   : VK_VERTEX_INPUT_RATE_VERTEX;
		// Several elements may share a slot, but Vulkan wants a binding described once; the first
		// element sets its rate.
		auto known = std::find_if(bindings.begin(), bindings.end(),
								  [&](const VkVertexInputBindingDescription& b) { return b.binding == e.InputSlot; });
		if (known == bindings.end())
			bindings.push_back({e.InputSlot, 0, rate});
		// PrepareDraw uses these bits to shift just the per-instance buffers by the start
		// instance.
		if (rate == VK_VERTEX_INPUT_RATE_INSTANCE)
			made->m_instanceSlots = uint16_t(made->m_instanceSlots | 1u << e.InputSlot);
		// An element that no shader input matches adds no attribute, though its size still moves
		// later appended elements on. The vertex shader is first in the stage list, hence module
		// 0.
		for (const ShaderInput& input : modules[0].m_info.m_inputs)
			if (SemanticMatches(input.m_semantic, e.SemanticName, e.SemanticIndex)) {
				const VkFormat format = VkFormatOf(e.Format);
				if (format == VK_FORMAT_UNDEFINED)
					return release(Refuse("an input element has no vertex format"));
				attributes.push_back({input.m_location, e.InputSlot, format, offset});
			}
	}
	// An input without an element would read undefined data, so the pipeline is refused with the
	// name of the input.
	for (const ShaderInput& input : modules[0].m_info.m_inputs)
		if (std::none_of(attributes.begin(), attributes.end(),
						 [&](const VkVertexInputAttributeDescription& a) { return a.location == input.m_location; }))
			return release(Refuse("the vertex input '" + input.m_semantic + "' has no input element"));
	auto vertexInput = Make<VkPipelineVertexInputStateCreateInfo>(
		VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
	vertexInput.vertexBindingDescriptionCount = uint32_t(bindings.size());
	vertexInput.pVertexBindingDescriptions = bindings.data();
	vertexInput.vertexAttributeDescriptionCount = uint32_t(attributes.size());
	vertexInput.pVertexAttributeDescriptions = attributes.data();

	auto assembly = Make<VkPipelineInputAssemblyStateCreateInfo>(
		VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
	// Only the class of primitive counts here; the list sets the exact topology before the draw.
	switch (desc->PrimitiveTopologyType) {
	case D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT: assembly.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
	case D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE: assembly.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
	default: assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
	}
	// Has no viewports or scissors, since their number and values are dynamic.
	auto viewport = Make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);

	const D3D12_RASTERIZER_DESC& r = desc->RasterizerState;
	auto raster = Make<VkPipelineRasterizationStateCreateInfo>(
		VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
	// D3D12's clipping switched off corresponds to depth clamping switched on, where the device
	// can do it.
	raster.depthClampEnable = !r.DepthClipEnable && m_caps.m_depthClamp;
	raster.polygonMode = r.FillMode == D3D12_FILL_MODE_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
	raster.cullMode = r.CullMode == D3D12_CULL_MODE_FRONT  ? VK_CULL_MODE_FRONT_BIT
					  : r.CullMode == D3D12_CULL_MODE_BACK ? VK_CULL_MODE_BACK_BIT
														   : VK_CULL_MODE_NONE;
	// The flipped viewport keeps the screen's sense of turning.
	raster.frontFace = r.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
	// Turned on only if one of the two offsets is not zero, as D3D12 has no switch of its own for
	// it.
	raster.depthBiasEnable = r.DepthBias != 0 || r.SlopeScaledDepthBias != 0;
	raster.depthBiasConstantFactor = float(r.DepthBias);
	raster.depthBiasClamp = r.DepthBiasClamp;
	raster.depthBiasSlopeFactor = r.SlopeScaledDepthBias;
	raster.lineWidth = 1;

	auto multisample = Make<VkPipelineMultisampleStateCreateInfo>(
		VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
	multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
	const VkSampleMask sampleMask = desc->SampleMask;
	// Points at a local, because Vulkan takes the mask by address.
	multisample.pSampleMask = &sampleMask;
	multisample.alphaToCoverageEnable = desc->BlendState.AlphaToCoverageEnable;

	const D3D12_DEPTH_STENCIL_DESC& ds = desc->DepthStencilState;
	auto depth = Make<VkPipelineDepthStencilStateCreateInfo>(
		VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
	// Without a depth format there is no attachment, so the depth and stencil tests are switched
	// off whatever the description says.
	const bool hasDepth = desc->DSVFormat != DXGI_FORMAT_UNKNOWN;
	depth.depthTestEnable = hasDepth && ds.DepthEnable;
	depth.depthWriteEnable = hasDepth && ds.DepthEnable && ds.DepthWriteMask == D3D12_DEPTH_WRITE_MASK_ALL;
	depth.depthCompareOp = CompareOf(ds.DepthFunc);
	depth.stencilTestEnable = hasDepth && ds.StencilEnable;
	depth.front = StencilOf(ds.FrontFace, ds.StencilReadMask, ds.StencilWriteMask);
	depth.back = StencilOf(ds.BackFace, ds.StencilReadMask, ds.StencilWriteMask);
	depth.maxDepthBounds = 1;

	VkPipelineColorBlendAttachmentState attachments[8] = {};
	VkFormat colorFormats[8] = {};
	for (UINT i = 0; i < desc->NumRenderTargets; ++i) {
		// With independent blending off, the settings of target 0 hold for the others.
		const D3D12_RENDER_TARGET_BLEND_DESC& b =
			desc->BlendState.RenderTarget[desc->BlendState.IndependentBlendEnable ? i : 0];
		VkPipelineColorBlendAttachmentState& a = attachments[i];
		a.blendEnable = b.BlendEnable;
		a.srcColorBlendFactor = BlendOf(b.SrcBlend);
		a.dstColorBlendFactor = BlendOf(b.DestBlend);
		// Operations run from 1 to 5 in D3D12 and from 0 to 4 in Vulkan; the clamp keeps an unset
		// 0 at the first one, addition.
		a.colorBlendOp = VkBlendOp(std::clamp<int32_t>(b.BlendOp, 1, 5) - 1);
		a.srcAlphaBlendFactor = BlendOf(b.SrcBlendAlpha);
		a.dstAlphaBlendFactor = BlendOf(b.DestBlendAlpha);
		a.alphaBlendOp = VkBlendOp(std::clamp<int32_t>(b.BlendOpAlpha, 1, 5) - 1);
		a.colorWriteMask = b.RenderTargetWriteMask & 0xF;
		// An unused target in the middle keeps an undefined format and its place in the array.
		colorFormats[i] = VkFormatOf(desc->RTVFormats[i]);
	}
	auto blend = Make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
	blend.attachmentCount = desc->NumRenderTargets;
	blend.pAttachments = attachments;
	if (desc->BlendState.RenderTarget[0].LogicOpEnable && m_caps.m_logicOp) {
		// D3D12's logic operations in Vulkan's numbering.
		static constexpr VkLogicOp kLogic[] = {
			VK_LOGIC_OP_CLEAR,		  VK_LOGIC_OP_SET,			 VK_LOGIC_OP_COPY,		   VK_LOGIC_OP_COPY_INVERTED,
			VK_LOGIC_OP_NO_OP,		  VK_LOGIC_OP_INVERT,		 VK_LOGIC_OP_AND,		   VK_LOGIC_OP_NAND,
			VK_LOGIC_OP_OR,			  VK_LOGIC_OP_NOR,			 VK_LOGIC_OP_XOR,		   VK_LOGIC_OP_EQUIVALENT,
			VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED};
		// The logic operation holds for the whole pipeline in Vulkan, so target 0 speaks for them
		// all. The mask by 15 keeps the index within the table of 16.
		blend.logicOpEnable = VK_TRUE;
		blend.logicOp = kLogic[uint32_t(desc->BlendState.RenderTarget[0].LogicOp) & 15];
	}

	// The vertex stride has to stay last: it is left out below by shortening the count.
	static constexpr VkDynamicState kDynamic[] = {
		VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
		VK_DYNAMIC_STATE_BLEND_CONSTANTS,	  VK_DYNAMIC_STATE_STENCIL_REFERENCE,
		VK_DYNAMIC_STATE_PRIMITIVE_TOPOLOGY,  VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
	auto dynamic = Make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
	// Strides are the draw's only when there are vertex buffers to read.
	dynamic.dynamicStateCount = uint32_t(std::size(kDynamic)) - (bindings.empty() ? 1 : 0);
	// PrepareDraw reads this to know whether vertex buffers with strides may be bound for the
	// pipeline.
	made->m_dynamicStrides = !bindings.empty();
	made->m_colorCount = desc->NumRenderTargets;
	dynamic.pDynamicStates = kDynamic;

	// Stands in for a render pass: the formats given here have to match the attachments that
	// BeginRendering uses.
	auto rendering = Make<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
	rendering.colorAttachmentCount = desc->NumRenderTargets;
	rendering.pColorAttachmentFormats = colorFormats;
	if (hasDepth) {
		const VkFormat format = ImageFormatOf(desc->DSVFormat, true);
		const VkImageAspectFlags aspects = AspectsOf(format);
		// A format without stencil leaves the stencil attachment undefined, and the same goes for
		// depth.
		if (aspects & VK_IMAGE_ASPECT_DEPTH_BIT)
			rendering.depthAttachmentFormat = format;
		if (aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
			rendering.stencilAttachmentFormat = format;
	}

	auto info = Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering);
	info.stageCount = uint32_t(stageInfos.size());
	info.pStages = stageInfos.data();
	info.pVertexInputState = &vertexInput;
	info.pInputAssemblyState = &assembly;
	info.pViewportState = &viewport;
	info.pRasterizationState = &raster;
	info.pMultisampleState = &multisample;
	info.pDepthStencilState = &depth;
	info.pColorBlendState = &blend;
	info.pDynamicState = &dynamic;
	info.layout = made->m_layout;
	if (vkCreateGraphicsPipelines(m_device, VK_NULL_HANDLE, 1, &info, nullptr, &made->m_pipeline) != VK_SUCCESS) {
		made->m_pipeline = VK_NULL_HANDLE;
		return release(Refuse("the driver refused the graphics pipeline"));
	}
	// Frees the shader modules alone; the pipeline itself is handed out next.
	release(S_OK);
	return HandOut(made, iid, pipeline);
}

HRESULT Device::CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID iid,
										   void** pipeline)
{
	if (pipeline)
		*pipeline = nullptr;
	// A compute pipeline has a single stage, so it is built without the stage list and without
	// fixed state.
	auto* root = desc ? dynamic_cast<RootSignature*>(desc->pRootSignature) : nullptr;
	if (!root || !pipeline || !desc->CS.pShaderBytecode)
		return E_INVALIDARG;
	auto* made = new PipelineState(this, root);
	made->m_bindPoint = VK_PIPELINE_BIND_POINT_COMPUTE;
	StageModule module;
	std::string error;
	HRESULT hr = S_OK;
	// Each step runs only if the one before it worked, and hr carries the reason to the clean-up
	// below.
	if (!PrepareStage(this, *made, desc->CS, VK_SHADER_STAGE_COMPUTE_BIT, module, error))
		hr = Refuse(error);
	else if (!(made->m_layout = root->LayoutFor(made->m_types, made->m_counts, &made->m_tableLayout)))
		hr = E_OUTOFMEMORY;
	else {
		auto info = Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
		info.stage = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
		info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
		info.stage.module = module.m_module;
		info.stage.pName = module.m_info.m_entry.c_str();
		info.layout = made->m_layout;
		if (vkCreateComputePipelines(m_device, VK_NULL_HANDLE, 1, &info, nullptr, &made->m_pipeline) != VK_SUCCESS) {
			made->m_pipeline = VK_NULL_HANDLE;
			hr = Refuse("the driver refused the compute pipeline");
		}
	}
	// Destroyed on success and on failure alike: the pipeline keeps no need of the module.
	if (module.m_module)
		vkDestroyShaderModule(m_device, module.m_module, nullptr);
	if (FAILED(hr)) {
		made->Release();
		return hr;
	}
	return HandOut(made, iid, pipeline);
}

// --- Views of resources ---------------------------------------------------------------------------

VkImageView Resource::ImageView(VkFormat format, VkImageViewType type, const VkImageSubresourceRange& range,
								VkImageUsageFlags usage)
{
	ViewKey key;
	// Clears the padding between the fields too, since keys are compared as raw bytes.
	memset(&key, 0, sizeof key);
	key.m_format = format;
	key.m_type = type;
	key.m_range = range;
	key.m_usage = usage;
	// Held while the view is made, so two lists that need the same view at once get one between
	// them.
	std::lock_guard guard(m_viewLock);
	for (const auto& [known, view] : m_views)
		if (known == key)
			return reinterpret_cast<VkImageView>(view);
	// Limits the view to the use it is made for. A view's format may not support everything the
	// image was created for, and without this the driver could refuse it.
	auto usageInfo = Make<VkImageViewUsageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
	usageInfo.usage = usage;
	auto info = Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, &usageInfo);
	info.image = m_image;
	info.viewType = type;
	info.format = format;
	info.subresourceRange = range;
	VkImageView view = VK_NULL_HANDLE;
	if (vkCreateImageView(m_device->m_device, &info, nullptr, &view) != VK_SUCCESS)
		return VK_NULL_HANDLE;
	// A view lives as long as its resource, which destroys it; lists may therefore keep using it
	// without counting.
	m_views.emplace_back(key, reinterpret_cast<uint64_t>(view));
	return view;
}

VkBufferView Resource::BufferView(VkFormat format, uint64_t offset, uint64_t bytes)
{
	ViewKey key;
	// The fields for images stay zero, so buffer keys differ in format, offset and length only.
	memset(&key, 0, sizeof key);
	key.m_format = format;
	key.m_offset = offset;
	key.m_bytes = bytes;
	std::lock_guard guard(m_viewLock);
	for (const auto& [known, view] : m_views)
		if (known == key)
			return reinterpret_cast<VkBufferView>(view);
	auto info = Make<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
	info.buffer = m_buffer;
	info.format = format;
	info.offset = offset;
	info.range = bytes;
	VkBufferView view = VK_NULL_HANDLE;
	if (vkCreateBufferView(m_device->m_device, &info, nullptr, &view) != VK_SUCCESS)
		return VK_NULL_HANDLE;
	m_views.emplace_back(key, reinterpret_cast<uint64_t>(view));
	return view;
}

// --- Drawing -----------------------------------------------------------------------------------------

void CommandList::OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL contiguous,
									 const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil)
{
	// The next draw begins a new rendering with the new targets.
	EndRendering();
	m_targetCount = std::min<UINT>(count, 8);
	// Contiguous means that one handle starts a run of slots; otherwise each target has a handle
	// of its own. The descriptors are copied, so a slot that is rewritten later does not change
	// the targets already set.
	for (UINT i = 0; i < m_targetCount; ++i)
		m_targets[i] = contiguous ? (&m_device->SlotAt(targets[0]))[i] : m_device->SlotAt(targets[i]);
	// No handle gives an empty descriptor, and BeginRendering then attaches no depth.
	m_depthTarget = depthStencil ? m_device->SlotAt(*depthStencil) : Descriptor{};
}

void CommandList::RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports)
{
	// A negative height keeps D3D12's clip space, whose y rises upwards.
	m_viewports.resize(count);
	for (UINT i = 0; i < count; ++i) {
		const D3D12_VIEWPORT& v = viewports[i];
		// The viewport starts at its bottom edge and goes up: y = 0 with a height of 720 becomes y
		// = 720 with a height of -720.
		m_viewports[i] = {v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth};
	}
	m_dirty |= DirtyViewports;
}

void CommandList::RSSetScissorRects(UINT count, const D3D12_RECT* rects)
{
	m_scissors.resize(count);
	for (UINT i = 0; i < count; ++i) {
		const D3D12_RECT& r = rects[i];
		// Vulkan allows no negative offsets, so the rectangle is cut at 0: from -10 to 100 becomes
		// offset 0 and width 100. One turned inside out gets a size of 0.
		const int32_t left = std::max(r.left, 0), top = std::max(r.top, 0);
		m_scissors[i] = {{left, top}, {uint32_t(std::max(r.right - left, 0)), uint32_t(std::max(r.bottom - top, 0))}};
	}
	m_dirty |= DirtyScissors;
}

void CommandList::IASetVertexBuffers(UINT firstSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views)
{
	// Slots past the sixteenth are ignored. Null views empty the slots.
	for (UINT i = 0; i < count && firstSlot + i < kVertexSlots; ++i) {
		m_vertexBuffers[firstSlot + i] = views ? views[i] : D3D12_VERTEX_BUFFER_VIEW{};
		m_vertexSlots = std::max(m_vertexSlots, firstSlot + i + 1);
	}
	m_dirty |= DirtyVertexBuffers;
}

void CommandList::IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view)
{
	// A null view gives an empty one, whose address 0 makes an indexed draw fail in PrepareDraw.
	m_indexBuffer = view ? *view : D3D12_INDEX_BUFFER_VIEW{};
	m_dirty |= DirtyIndexBuffer;
}

bool CommandList::BeginRendering()
{
	// Draws that follow one another with the same targets share one rendering.
	if (m_rendering)
		return true;
	VkRenderingAttachmentInfo colors[8];
	uint32_t width = UINT32_MAX, height = UINT32_MAX;
	// The area drawn to is the smallest of the attached mips, as an attachment may not be smaller
	// than the area.
	auto extent = [&](const Descriptor& d) {
		width = std::min(width, std::max<uint32_t>(uint32_t(d.m_resource->m_desc.Width >> d.m_mip), 1));
		height = std::min(height, std::max<uint32_t>(d.m_resource->m_desc.Height >> d.m_mip, 1));
	};
	for (uint32_t i = 0; i < m_targetCount; ++i) {
		colors[i] = Make<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
		const Descriptor& d = m_targets[i];
		// An empty target keeps its place with a null view, so the targets after it keep their
		// numbers.
		if (!d.m_resource || !d.m_resource->m_image)
			continue;
		colors[i].imageView = d.m_resource->ImageView(VkFormatOf(d.m_format), VK_IMAGE_VIEW_TYPE_2D,
													  {VK_IMAGE_ASPECT_COLOR_BIT, d.m_mip, 1, d.m_firstSlice, 1},
													  VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
		colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
		// D3D12 has no pass that would say what to drop, so the contents are loaded and stored
		// each time.
		colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
		colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		extent(d);
	}
	auto depth = Make<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
	// Starts as an empty attachment and is made equal to the depth one if the format has stencil:
	// both use the same view.
	auto stencil = depth;
	const Descriptor& ds = m_depthTarget;
	if (ds.m_resource && ds.m_resource->m_image) {
		const VkImageAspectFlags aspects = ds.m_resource->m_aspects;
		depth.imageView = ds.m_resource->ImageView(ds.m_resource->m_format, VK_IMAGE_VIEW_TYPE_2D,
												   {aspects, ds.m_mip, 1, ds.m_firstSlice, 1},
												   VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
		depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
		depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
		depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		if (aspects & VK_IMAGE_ASPECT_STENCIL_BIT)
			stencil = depth;
		// A format with stencil alone leaves the depth attachment empty.
		if (!(aspects & VK_IMAGE_ASPECT_DEPTH_BIT))
			depth.imageView = VK_NULL_HANDLE;
		extent(ds);
	}
	// Nothing was attached, so there is no area to draw to and the draw is left out.
	if (width == UINT32_MAX)
		return false;
	auto info = Make<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
	info.renderArea = {{0, 0}, {width, height}};
	info.layerCount = 1;
	uint32_t colorCount = RenderingColorCount();
	info.colorAttachmentCount = colorCount;
	info.pColorAttachments = colors;
	info.pDepthAttachment = depth.imageView ? &depth : nullptr;
	info.pStencilAttachment = stencil.imageView ? &stencil : nullptr;
	vkCmdBeginRendering(m_buffer, &info);
	m_rendering = true;
	// PrepareDraw compares this with the next pipeline's count.
	m_renderingColors = colorCount;
	return true;
}

uint32_t CommandList::RenderingColorCount() const
{
	// Trailing unbound targets are left out, as pipelines count only up to
	// their last target format. Targets past the pipeline's last are not
	// written, as D3D12 leaves them; Vulkan wants the two counts equal.
	uint32_t count = m_targetCount;
	// With targets 0 and 2 bound out of four, the count comes down to 3; the gap at 1 stays.
	while (count > 0 && !(m_targets[count - 1].m_resource && m_targets[count - 1].m_resource->m_image))
		--count;
	// A pipeline with one target on a list with three gives a rendering of one.
	if (m_pipeline && m_pipeline->m_bindPoint == VK_PIPELINE_BIND_POINT_GRAPHICS)
		count = std::min(count, m_pipeline->m_colorCount);
	return count;
}

// Writes the per-draw set of the pipeline's table slots from the tables
// given, and pushes its root views.
bool CommandList::BindRoot(RootState& state, VkPipelineBindPoint point)
{
	// Returns false when a descriptor, buffer or set that the pipeline needs is missing. The state
	// then stays dirty, so the next draw tries again with whatever was given meanwhile.
	PipelineState& pipeline = *m_pipeline;
	RootSignature& root = *state.m_root;
	const VkPhysicalDeviceLimits& limits = m_device->m_caps.m_properties.limits;
	// The static samplers do not change, so their one set is simply bound.
	if (root.m_staticSet)
		vkCmdBindDescriptorSets(m_buffer, point, pipeline.m_layout, root.m_sets[RootSignature::SetStatic], 1,
								&root.m_staticSet, 0, nullptr);
	m_writes.clear();
	m_imageInfos.clear();
	m_bufferInfos.clear();
	// Infos are addressed once all are in place: the vectors may grow.
	m_imageInfos.reserve(pipeline.m_used.size() + pipeline.m_usedPush.size());
	m_bufferInfos.reserve(pipeline.m_used.size() + pipeline.m_usedPush.size());
	m_texelViews.clear();
	m_texelViews.reserve(pipeline.m_used.size());
	// Finds the buffer behind an address and adds an info for it, cut to the buffer's end and to
	// the device's limit.
	auto bufferRange = [&](uint64_t address, uint64_t size, uint64_t limit) -> bool {
		uint64_t offset = 0;
		Resource* resource = BufferAt(address, offset);
		if (!resource || offset >= resource->m_desc.Width)
			return false;
		m_bufferInfos.push_back({resource->m_buffer, offset, std::min({size, resource->m_desc.Width - offset, limit})});
		return true;
	};
	// The descriptor of a table slot as the root's tables give it.
	auto slotDescriptor = [&](uint32_t slot) -> const Descriptor* {
		const RootSignature::TableSlot& s = root.m_slots[slot];
		// A handle of 0 means that the list was given no table for this parameter.
		const uint64_t table = state.m_values[s.m_parameter];
		return table ? m_device->SlotAtGpu(table + uint64_t(s.m_offset) * sizeof(Descriptor)) : nullptr;
	};
	// Adds infos in the order of the slots; the pointers to them are set afterwards in a second
	// loop.
	for (uint32_t slot : pipeline.m_used) {
		auto write = Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
		write.dstBinding = slot;
		write.descriptorCount = pipeline.m_counts[slot];
		write.descriptorType = pipeline.m_types[slot];
		for (uint32_t element = 0; element < write.descriptorCount; ++element) {
			// An array takes the slots that follow one another from its first.
			const Descriptor* d = slotDescriptor(slot + element);
			if (!d)
				return false;
			Resource* r = d->m_resource;
			switch (write.descriptorType) {
			case VK_DESCRIPTOR_TYPE_SAMPLER:
				// A sampler slot that was not filled has a zeroed description, for which a sampler
				// is made like for any other.
				m_imageInfos.push_back({m_device->SamplerFor(d->m_sampler), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
				break;
			case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
			case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
			case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: {
				const bool storage = write.descriptorType == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
				if ((!r || !r->m_image) && !storage) {
					// An empty view reads zero.
					const VkImageView empty = m_device->EmptyView(pipeline.m_viewTypes[slot], pipeline.m_sampled[slot]);
					if (!empty)
						return false;
					VkSampler sampler = VK_NULL_HANDLE;
					if (write.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
						// The sampler is still needed beside an empty texture, because the
						// descriptor holds both.
						const uint32_t source = pipeline.m_samplerOf[slot];
						if (source & kStaticSampler)
							sampler = root.m_staticSamplers[(source & ~kStaticSampler) + element];
						else if (const Descriptor* samplerView = slotDescriptor(source + element);
								 samplerView && samplerView->m_kind == DescriptorSampler)
							sampler = m_device->SamplerFor(samplerView->m_sampler);
						if (!sampler)
							return false;
					}
					m_imageInfos.push_back({sampler, empty, VK_IMAGE_LAYOUT_GENERAL});
					break;
				}
				if (!r || !r->m_image)
					return false;
				VkImageAspectFlags aspect = r->m_aspects;
				// A shader can read one aspect of a depth-stencil image at a time, and the view's
				// plane says which.
				if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
					aspect = d->m_plane ? VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_DEPTH_BIT;
				const VkImageViewType type = pipeline.m_viewTypes[slot];
				const bool volume = r->m_desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
				const uint32_t layers = volume ? 1 : r->m_desc.DepthOrArraySize;
				// Kept within the image, so a first slice past the end gives the last layer.
				const uint32_t first = std::min(d->m_firstSlice, layers - 1);
				const bool arrayed = type == VK_IMAGE_VIEW_TYPE_2D_ARRAY || type == VK_IMAGE_VIEW_TYPE_1D_ARRAY ||
									 type == VK_IMAGE_VIEW_TYPE_CUBE || type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
				// Only the arrayed view types may cover several layers; the rest take exactly one.
				const uint32_t count = arrayed ? std::min(d->m_slices, layers - first) : 1;
				// Sampled views reach from their mip to the last one, while a storage view has to
				// name a single mip. A cube takes exactly six layers.
				const VkImageSubresourceRange range{aspect, std::min<uint32_t>(d->m_mip, r->m_desc.MipLevels - 1),
													storage ? 1u : VK_REMAINING_MIP_LEVELS, first,
													type == VK_IMAGE_VIEW_TYPE_CUBE ? 6u : count};
				// Depth images are not made mutable, so they have to be viewed in their own format
				// whatever the descriptor says.
				const VkFormat format = aspect == VK_IMAGE_ASPECT_COLOR_BIT ? VkFormatOf(d->m_format) : r->m_format;
				const VkImageView view = r->ImageView(format, type, range,
													  storage ? VK_IMAGE_USAGE_STORAGE_BIT : VK_IMAGE_USAGE_SAMPLED_BIT);
				if (!view)
					return false;
				VkSampler sampler = VK_NULL_HANDLE;
				if (write.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
					const uint32_t source = pipeline.m_samplerOf[slot];
					if (source & kStaticSampler) {
						// For an array of textures, element i uses the sampler i places further
						// on.
						sampler = root.m_staticSamplers[(source & ~kStaticSampler) + element];
					} else {
						const Descriptor* samplerView = slotDescriptor(source + element);
						if (!samplerView || samplerView->m_kind != DescriptorSampler)
							return false;
						sampler = m_device->SamplerFor(samplerView->m_sampler);
					}
					if (!sampler)
						return false;
				}
				m_imageInfos.push_back({sampler, view, VK_IMAGE_LAYOUT_GENERAL});
				break;
			}
			case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
				// The descriptor holds an address and not a resource, so the buffer is looked up
				// at each bind.
				if (!bufferRange(d->m_address, d->m_size, limits.maxUniformBufferRange))
					return false;
				break;
			case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: {
				if (!r || !r->m_buffer)
					return false;
				// Element counts become bytes: first element 10 with a stride of 16 starts at byte
				// 160. A view without a count reaches to the end of the buffer.
				const uint64_t stride = d->m_stride ? d->m_stride : 4; // raw views count 32-bit words
				m_bufferInfos.push_back({r->m_buffer, d->m_firstElement * stride,
										 d->m_elements ? d->m_elements * stride : VK_WHOLE_SIZE});
				break;
			}
			default: { // texel buffers
				if (!r || !r->m_buffer)
					return false;
				const uint32_t bytes = d3d12::BlockShapeOf(d->m_format).m_bytes;
				// Typed buffers need a view object, which the buffer keeps for later draws.
				const VkBufferView view =
					r->BufferView(VkFormatOf(d->m_format), d->m_firstElement * bytes, d->m_elements * bytes);
				if (!view)
					return false;
				m_texelViews.push_back(view);
				break;
			}
			}
		}
		m_writes.push_back(write);
	}
	// The three counters walk through the info arrays in the order in which the first loop filled
	// them, each write taking as many as it has descriptors.
	size_t image = 0, buffer = 0, texel = 0;
	for (VkWriteDescriptorSet& write : m_writes) {
		switch (write.descriptorType) {
		case VK_DESCRIPTOR_TYPE_SAMPLER:
		case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
		case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
		case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: write.pImageInfo = &m_imageInfos[image]; image += write.descriptorCount; break;
		case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
		case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER: write.pBufferInfo = &m_bufferInfos[buffer]; buffer += write.descriptorCount; break;
		default: write.pTexelBufferView = &m_texelViews[texel]; texel += write.descriptorCount; break;
		}
	}
	if (!m_writes.empty()) {
		// A new set for each bind, because the device may still be reading the sets of earlier
		// draws.
		const VkDescriptorSet set = m_allocator->DescriptorSet(pipeline.m_tableLayout);
		if (!set)
			return false;
		for (VkWriteDescriptorSet& write : m_writes)
			write.dstSet = set;
		vkUpdateDescriptorSets(m_device->m_device, uint32_t(m_writes.size()), m_writes.data(), 0, nullptr);
		vkCmdBindDescriptorSets(m_buffer, point, pipeline.m_layout, root.m_sets[RootSignature::SetTable], 1, &set, 0,
								nullptr);
	}
	if (!pipeline.m_usedPush.empty()) {
		// The table writes are already carried out, so the vector can be used again for the root
		// views.
		m_writes.clear();
		// The infos of the root views are added behind those of the tables. m_bufferInfos may move
		// meanwhile, which no longer matters to the tables, and the pointers are set after the
		// loop.
		const size_t first = m_bufferInfos.size();
		for (uint32_t parameter : pipeline.m_usedPush) {
			// A root view reaches to the end of its buffer.
			const VkDescriptorType type = root.m_pushTypes[root.m_pushBinding[parameter]];
			const bool uniform = type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
			// The device wants such offsets aligned; an address that is not leaves the draw out.
			if (!bufferRange(state.m_values[parameter], UINT64_MAX,
							 uniform ? limits.maxUniformBufferRange : limits.maxStorageBufferRange) ||
				m_bufferInfos.back().offset %
					(uniform ? limits.minUniformBufferOffsetAlignment : limits.minStorageBufferOffsetAlignment))
				return false;
			auto write = Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
			write.dstBinding = root.m_pushBinding[parameter];
			write.descriptorCount = 1;
			write.descriptorType = type;
			m_writes.push_back(write);
		}
		for (size_t i = 0; i < m_writes.size(); ++i)
			m_writes[i].pBufferInfo = &m_bufferInfos[first + i];
		// Pushed descriptors are recorded into the command buffer itself, so root addresses can
		// change with each draw without allocating.
		m_device->m_pushDescriptorSet(m_buffer, point, pipeline.m_layout, root.m_sets[RootSignature::SetPush],
									  uint32_t(m_writes.size()), m_writes.data());
	}
	// Cleared only here, at the end, when everything has been bound.
	state.m_dirty = false;
	return true;
}

bool CommandList::PrepareDraw(bool indexed, uint32_t startInstance)
{
	PipelineState* pipeline = m_pipeline;
	// The pipeline must have been made with the very root signature object that the list has set,
	// as its layout came from there.
	if (!pipeline || pipeline->m_bindPoint != VK_PIPELINE_BIND_POINT_GRAPHICS || pipeline->m_root != m_graphics.m_root)
		return false;
	// A pipeline that writes fewer targets than the rendering holds starts a
	// rendering of its own targets, and the next pipeline one of its own.
	if (m_rendering && m_renderingColors != RenderingColorCount())
		EndRendering();
	// Fails when no target is bound.
	if (!BeginRendering())
		return false;
	if (m_boundGraphics != pipeline) {
		// A pipeline with static strides voids the strides bound before it.
		if (pipeline->m_dynamicStrides && m_boundGraphics && !m_boundGraphics->m_dynamicStrides)
			m_dirty |= DirtyVertexBuffers;
		// Changing the pipeline is the costly step, so it is done only when it differs from the
		// one bound.
		vkCmdBindPipeline(m_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->m_pipeline);
		m_graphics.m_dirty = m_graphics.m_constantsDirty = true; // its set holds only what it reads
		m_boundGraphics = pipeline;
	}
	// Comes after the binding of the pipeline, whose layout and used slots it works with.
	if (m_graphics.m_dirty && !BindRoot(m_graphics, VK_PIPELINE_BIND_POINT_GRAPHICS))
		return false;
	PushConstants(m_graphics, *pipeline);
	// State not yet given is left alone; Vulkan accepts no empty list of viewports.
	if ((m_dirty & DirtyViewports) && !m_viewports.empty())
		vkCmdSetViewportWithCount(m_buffer, uint32_t(m_viewports.size()), m_viewports.data());
	if ((m_dirty & DirtyScissors) && !m_scissors.empty())
		vkCmdSetScissorWithCount(m_buffer, uint32_t(m_scissors.size()), m_scissors.data());
	if (m_dirty & DirtyBlendFactor)
		vkCmdSetBlendConstants(m_buffer, m_blendFactor);
	if (m_dirty & DirtyStencilRef)
		vkCmdSetStencilReference(m_buffer, VK_STENCIL_FACE_FRONT_AND_BACK, m_stencilRef);
	if (m_dirty & DirtyTopology) {
		// Indexed by D3D12's topology number: undefined, points, lines, line strip, triangles,
		// triangle strip. Undefined and unknown numbers are drawn as triangle lists.
		static constexpr VkPrimitiveTopology kTopologies[] = {
			VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
			VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,	 VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
		vkCmdSetPrimitiveTopology(m_buffer, kTopologies[m_topology >= 0 && m_topology <= 5 ? m_topology : 0]);
	}
	// A pipeline that reads no vertices takes no strides: the buffers set
	// meanwhile wait for the next one that reads them.
	const uint32_t waiting = pipeline->m_dynamicStrides ? 0 : DirtyVertexBuffers;
	// The slots to shift in this draw; none when the start instance is 0.
	const uint16_t moved = startInstance ? pipeline->m_instanceSlots : 0;
	// The offsets bound before may include the shift of an earlier draw. A draw that starts at
	// instance 3 followed by one that starts at 0 has to bind the buffers again.
	if (moved != m_movedSlots || (moved && startInstance != m_movedBy))
		m_dirty |= DirtyVertexBuffers;
	if ((m_dirty & DirtyVertexBuffers) && m_vertexSlots && !waiting) {
		VkBuffer buffers[kVertexSlots];
		VkDeviceSize offsets[kVertexSlots], sizes[kVertexSlots], strides[kVertexSlots];
		// All slots up to the highest one used are bound together, whether or not they changed.
		for (uint32_t i = 0; i < m_vertexSlots; ++i) {
			uint64_t offset = 0;
			auto* r = m_vertexBuffers[i].BufferLocation
						  ? static_cast<Resource*>(ResourceAtGpuAddress(m_vertexBuffers[i].BufferLocation, &offset))
						  : nullptr;
			buffers[i] = r ? r->m_buffer : VK_NULL_HANDLE;
			offsets[i] = r ? offset : 0;
			// Cut to the buffer's end, so a view larger than its buffer does not reach past it.
			sizes[i] = r ? std::min<uint64_t>(m_vertexBuffers[i].SizeInBytes, r->m_desc.Width - offset) : 0;
			strides[i] = m_vertexBuffers[i].StrideInBytes;
			if (!r) // an empty slot gets any buffer: no pipeline of the list reads it
				sizes[i] = VK_WHOLE_SIZE;
			// A start past the end of the data is the caller's fault; the
			// view then stays where it was set.
			const uint64_t skip = uint64_t(startInstance) * strides[i];
			// Starting at instance 3 with a stride of 16 moves the buffer on by 48 bytes and
			// shortens it by as much.
			if (r && (moved >> i & 1) && skip < sizes[i]) {
				offsets[i] += skip;
				sizes[i] -= skip;
			}
		}
		// Remembered so that the next draw can tell whether the bound offsets still suit it.
		m_movedSlots = moved;
		m_movedBy = startInstance;
		// Slots without a buffer take the first one that has one.
		VkBuffer any = VK_NULL_HANDLE;
		for (uint32_t i = 0; i < m_vertexSlots && !any; ++i)
			any = buffers[i];
		// With no buffer in any slot, a pipeline that reads vertices cannot draw.
		if (!any)
			return false;
		for (uint32_t i = 0; i < m_vertexSlots; ++i)
			if (!buffers[i])
				buffers[i] = any;
		// Gives the strides along with the buffers, since the pipeline leaves them open.
		vkCmdBindVertexBuffers2(m_buffer, 0, m_vertexSlots, buffers, offsets, sizes, strides);
	}
	// Looked at only for indexed draws; otherwise the buffer stays dirty until one comes.
	if (indexed && (m_dirty & DirtyIndexBuffer)) {
		uint64_t offset = 0;
		auto* r = static_cast<Resource*>(ResourceAtGpuAddress(m_indexBuffer.BufferLocation, &offset));
		if (!r)
			return false;
		// An index format of 4 bytes means 32-bit indices; the other is 16 bits.
		const bool wide = d3d12::BlockShapeOf(m_indexBuffer.Format).m_bytes == 4;
		vkCmdBindIndexBuffer(m_buffer, r->m_buffer, offset, wide ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
		m_dirty &= ~DirtyIndexBuffer;
	}
	// Clears what was sent. The index buffer's bit survives if no indexed draw took it, and the
	// vertex buffers' if this pipeline reads none.
	m_dirty &= DirtyIndexBuffer | waiting;
	return true;
}

void CommandList::Dispatch(UINT x, UINT y, UINT z)
{
	PipelineState* pipeline = m_pipeline;
	// The same match of pipeline and root signature as for draws, against the compute side of the
	// state.
	if (!pipeline || pipeline->m_bindPoint != VK_PIPELINE_BIND_POINT_COMPUTE || pipeline->m_root != m_compute.m_root)
		return;
	// Compute work may not be recorded inside rendering; the next draw begins one again.
	EndRendering();
	// Compute and graphics are tracked apart, so switching between drawing and dispatching binds
	// neither again without need.
	if (m_boundCompute != pipeline) {
		vkCmdBindPipeline(m_buffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->m_pipeline);
		m_compute.m_dirty = m_compute.m_constantsDirty = true;
		m_boundCompute = pipeline;
	}
	if (m_compute.m_dirty && !BindRoot(m_compute, VK_PIPELINE_BIND_POINT_COMPUTE))
		return;
	PushConstants(m_compute, *pipeline);
	vkCmdDispatch(m_buffer, x, y, z);
}

// --- Views --------------------------------------------------------------------------------------

Resource* ResourceOf(ID3D12Resource* resource) { return dynamic_cast<Resource*>(resource); }

// Shader-resource and unordered-access views differ only in their mip field.
template <class Desc>
void FillShaderView(Descriptor& slot, EDescriptorKind kind, ID3D12Resource* resource, const Desc* desc, uint32_t mip)
{
	// Cleared first, so that no field of an earlier view remains.
	slot = {};
	slot.m_kind = kind;
	slot.m_resource = ResourceOf(resource);
	if (desc) {
		slot.m_format = desc->Format;
		slot.m_mip = mip;
		slot.m_firstSlice = desc->Texture.FirstArraySlice;
		// A description that leaves the array size at 0 is taken to mean one slice.
		slot.m_slices = std::max<uint32_t>(desc->Texture.ArraySize, 1);
		slot.m_plane = desc->Texture.PlaneSlice;
		// The buffer and texture fields are both copied, without asking which kind the resource
		// is; the reader takes those that fit.
		slot.m_firstElement = desc->Buffer.FirstElement;
		slot.m_elements = desc->Buffer.NumElements;
		slot.m_stride = desc->Buffer.StructureByteStride;
	} else if (slot.m_resource)
		slot.m_format = slot.m_resource->m_desc.Format;
}

void Device::CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
									  D3D12_CPU_DESCRIPTOR_HANDLE destination)
{
	// The mip is passed in because the two kinds of view keep it under different names.
	FillShaderView(SlotAt(destination), DescriptorSRV, resource, desc, desc ? desc->Texture.MostDetailedMip : 0);
}

void Device::CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource*,
									   const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
									   D3D12_CPU_DESCRIPTOR_HANDLE destination)
{
	FillShaderView(SlotAt(destination), DescriptorUAV, resource, desc, desc ? desc->Texture.MipSlice : 0);
}

void Device::CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
									D3D12_CPU_DESCRIPTOR_HANDLE destination)
{
	// Only the slot is filled. The Vulkan view is made by BeginRendering when a draw first uses
	// the target.
	Descriptor& slot = SlotAt(destination);
	slot = {};
	slot.m_kind = DescriptorRTV;
	slot.m_resource = ResourceOf(resource);
	if (desc) {
		slot.m_format = desc->Format;
		slot.m_mip = desc->MipSlice;
		slot.m_firstSlice = desc->FirstArraySlice;
		slot.m_slices = std::max<uint32_t>(desc->ArraySize, 1);
		slot.m_plane = desc->PlaneSlice;
	} else if (slot.m_resource)
		slot.m_format = slot.m_resource->m_desc.Format;
}

void Device::CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
									D3D12_CPU_DESCRIPTOR_HANDLE destination)
{
	// Without a description the view shows mip 0 and slice 0 in the resource's own format.
	Descriptor& slot = SlotAt(destination);
	slot = {};
	slot.m_kind = DescriptorDSV;
	slot.m_resource = ResourceOf(resource);
	if (desc) {
		slot.m_format = desc->Format;
		slot.m_mip = desc->MipSlice;
		slot.m_firstSlice = desc->FirstArraySlice;
		slot.m_slices = std::max<uint32_t>(desc->ArraySize, 1);
	} else if (slot.m_resource)
		slot.m_format = slot.m_resource->m_desc.Format;
}

// --- Swap chains ----------------------------------------------------------------------------------

// A swap chain's back buffers, owned by the layer. On a window with a Vulkan
// surface a present blits the back buffer into an image of a Vulkan swap
// chain and shows it, so sRGB views of the buffers sit on a UNORM surface;
// without a display nothing is shown.
class SwapChain final : public Object<IDXGISwapChain3> {
public:
	// Takes ownership of the surface, which may be null when there is no window to show on. The
	// buffers are added afterwards through AdoptBuffers, as making them can fail.
	SwapChain(Queue* queue, const DXGI_SWAP_CHAIN_DESC1& desc, VkSurfaceKHR surface)
		: m_queue(queue), m_desc(desc), m_surface(surface)
	{
		queue->AddRef();
	}
	~SwapChain() override
	{
		Device& device = *m_queue->m_device;
		{
			std::lock_guard guard(device.m_queueLock);
			// Presents still held behind a wait go with the swap chain.
			for (Queue* queue : device.m_queues)
				std::erase_if(queue->m_ops, [this](const QueueOp& op) { return op.m_swapChain == this; });
			DropPresentationLocked();
		}
		// The surface may go only after the Vulkan swap chain made for it, which
		// DropPresentationLocked has destroyed.
		if (m_surface)
			vkDestroySurfaceKHR(device.m_instance->m_instance, m_surface, nullptr);
		DropBuffers(m_buffers);
		// Comes last, since this reference is what keeps the device alive for the steps before it.
		m_queue->Release();
	}

	HRESULT MakeBuffers(const DXGI_SWAP_CHAIN_DESC1& desc, std::vector<ID3D12Resource*>& made)
	{
		const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0};
		// Each back buffer is an ordinary committed texture of one mip that can be rendered to.
		const D3D12_RESOURCE_DESC texture{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, desc.Width, desc.Height, 1, 1,
										  desc.Format, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN,
										  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
		for (UINT i = 0; i < desc.BufferCount; ++i) {
			ID3D12Resource* buffer = nullptr;
			const HRESULT hr = m_queue->m_device->CreateCommittedResource(
				&heap, D3D12_HEAP_FLAG_NONE, &texture, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&buffer));
			if (FAILED(hr)) {
				// On failure the buffers made so far are released, so the caller gets all of them
				// or none.
				DropBuffers(made);
				return hr;
			}
			made.push_back(buffer);
		}
		return S_OK;
	}

	HRESULT GetBuffer(UINT index, REFIID iid, void** buffer) override
	{
		if (!buffer)
			return E_POINTER;
		*buffer = nullptr;
		// An index past the last buffer is refused, with the result left null.
		if (index >= m_buffers.size())
			return DXGI_ERROR_INVALID_CALL;
		return m_buffers[index]->QueryInterface(iid, buffer);
	}
	HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override
	{
		// Nobody may hold a buffer while the buffers are remade.
		for (ID3D12Resource* buffer : m_buffers) {
			// There is no way to read the count directly, so a reference is added and dropped
			// again. A result above 1 means that someone besides the swap chain holds the buffer.
			buffer->AddRef();
			if (buffer->Release() > 1)
				return DXGI_ERROR_INVALID_CALL;
		}
		DXGI_SWAP_CHAIN_DESC1 desc = m_desc;
		// A count of 0 and an unknown format mean that the present ones are kept.
		if (count)
			desc.BufferCount = count;
		if (format != DXGI_FORMAT_UNKNOWN)
			desc.Format = format;
		desc.Width = width;
		desc.Height = height;
		desc.Flags = flags;
		if (!d3d12::ValidSwapChainDesc(desc))
			return E_INVALIDARG;
		// The old buffers stay when the new ones cannot be made.
		std::vector<ID3D12Resource*> made;
		if (const HRESULT hr = MakeBuffers(desc, made); FAILED(hr))
			return hr;
		{
			std::lock_guard guard(m_queue->m_device->m_queueLock);
			// Swapped under the queue lock, because a held present reads the buffers while it
			// runs.
			m_buffers.swap(made);
			m_stale = true; // the window's size may have changed with them
		}
		// After the swap this list holds the old buffers, released outside the lock since they
		// take it when they go.
		DropBuffers(made);
		m_desc = desc;
		// Drawing starts again with the first buffer.
		m_current = 0;
		return S_OK;
	}
	HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) override
	{
		if (!desc)
			return E_POINTER;
		*desc = m_desc;
		return S_OK;
	}
	HRESULT Present(UINT syncInterval, UINT flags) override
	{
		if (!d3d12::ValidPresent(m_desc, syncInterval, flags))
			return DXGI_ERROR_INVALID_CALL;
		// Without a surface nothing is queued, but the index still moves on, so a program behaves
		// the same without a display.
		if (m_surface) {
			Device& device = *m_queue->m_device;
			// Queued like any other work, so the image is shown only after the lists executed
			// before it.
			QueueOp op{QueueOp::Present, nullptr, m_current, {}, this, (flags & DXGI_PRESENT_ALLOW_TEARING) != 0,
					   syncInterval};
			std::lock_guard guard(device.m_queueLock);
			m_queue->m_ops.push_back(std::move(op));
			device.FlushLocked();
		}
		// Goes round the buffers: with 3 of them 0, 1, 2 is followed by 0.
		m_current = (m_current + 1) % m_desc.BufferCount;
		return S_OK;
	}
	UINT GetCurrentBackBufferIndex() override { return m_current; }
	// Called once after construction; the references pass to the swap chain.
	void AdoptBuffers(std::vector<ID3D12Resource*> buffers) { m_buffers = std::move(buffers); }

	// Shows the back buffer for interval vertical blanks: FIFO shows each
	// queued image for one blank at least, so an interval of n presents the
	// buffer n times (an interval of 0 or 1 once).
	void PresentLocked(Queue& queue, uint32_t buffer, bool tear, uint32_t interval)
	{
		// An interval of 3 queues the image three times, and a present that was not queued ends
		// the loop early. Only those that were queued are counted.
		for (uint32_t i = 0; i < std::max(interval, 1u) && PresentOnceLocked(queue, buffer, tear); ++i)
			m_shown.fetch_add(1, std::memory_order_relaxed);
	}
	uint64_t ImagesShown() const { return m_shown.load(std::memory_order_relaxed); }

protected:
	void* Cast(IID iid) override
	{
		if (iid == IID::IDXGISwapChain1)
			return static_cast<IDXGISwapChain1*>(this);
		return Object::Cast(iid);
	}

private:
	static void DropBuffers(std::vector<ID3D12Resource*>& buffers)
	{
		// Releases and empties the list, so calling it twice does no harm.
		for (ID3D12Resource* buffer : buffers)
			buffer->Release();
		buffers.clear();
	}
	bool MakePresentationLocked(bool tear);
	void DropPresentationLocked();
	// Blits the back buffer into an acquired image and queues its present;
	// false when nothing was queued (a window that cannot be shown, as a
	// minimised one, skips the present).
	bool PresentOnceLocked(Queue& queue, uint32_t buffer, bool tear);

	Queue* m_queue;
	DXGI_SWAP_CHAIN_DESC1 m_desc;
	std::vector<ID3D12Resource*> m_buffers; // swapped under the device's queue lock
	UINT m_current = 0;

	// The Vulkan swap chain of the surface, made at the first present and
	// remade when the surface changes or tearing is asked for or given up.
	// All under the device's queue lock.
	VkSurfaceKHR m_surface = VK_NULL_HANDLE;
	VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
	VkExtent2D m_extent{};
	// What the Vulkan swap chain was made with, and whether it no longer fits its window; either
	// can lead to a new one at the next present.
	bool m_tearing = false, m_stale = false;
	std::vector<VkImage> m_images;
	// One for each image: the semaphore can be used again when that image comes back from being
	// shown.
	std::vector<VkSemaphore> m_blitted; // per image: its blit is done, the present may show it
	VkCommandPool m_pool = VK_NULL_HANDLE;
	// Presents in flight: one more than the images, each reused once the
	// device passed its submission.
	struct Slot {
		// Asking for an image takes a semaphore before it is known which image will come, so these
		// belong to the slots and not to the images.
		VkSemaphore m_acquired = VK_NULL_HANDLE;
		VkCommandBuffer m_commands = VK_NULL_HANDLE;
		// 0 means not used yet, so there is nothing to wait for.
		uint64_t m_done = 0; // the device's progress value of its submission
	};
	std::vector<Slot> m_slots;
	size_t m_nextSlot = 0;
	std::atomic<uint64_t> m_shown{0}; // images handed to the presentation engine
};

void PresentLocked(SwapChain& chain, Queue& queue, uint32_t buffer, bool tear, uint32_t interval)
{
	chain.PresentLocked(queue, buffer, tear, interval);
}

void SwapChain::DropPresentationLocked()
{
	Device& device = *m_queue->m_device;
	// Nothing was made, or it has been dropped already.
	if (!m_swapchain && !m_pool)
		return;
	// The semaphores and command buffers may still be in use, and waiting for the whole queue is
	// the simple way to be sure that they are not.
	vkQueueWaitIdle(device.m_queue);
	for (const Slot& slot : m_slots)
		vkDestroySemaphore(device.m_device, slot.m_acquired, nullptr);
	for (VkSemaphore semaphore : m_blitted)
		vkDestroySemaphore(device.m_device, semaphore, nullptr);
	if (m_pool)
		vkDestroyCommandPool(device.m_device, m_pool, nullptr);
	if (m_swapchain)
		vkDestroySwapchainKHR(device.m_device, m_swapchain, nullptr);
	// Everything goes back to the state before the first present, so MakePresentationLocked can
	// start afresh.
	m_slots.clear();
	m_blitted.clear();
	m_images.clear();
	m_pool = VK_NULL_HANDLE;
	m_swapchain = VK_NULL_HANDLE;
	m_nextSlot = 0;
}

bool SwapChain::MakePresentationLocked(bool tear)
{
	Device& device = *m_queue->m_device;
	VkSurfaceCapabilitiesKHR caps{};
	// The layer fills the images with a blit, so the surface has to allow them as transfer
	// targets.
	if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device.m_physical, m_surface, &caps) != VK_SUCCESS ||
		!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
		return false;
	// Most windows dictate the size; where they do not, the size of the back buffers is used
	// within the surface's limits.
	VkExtent2D extent = caps.currentExtent;
	if (extent.width == UINT32_MAX) // the surface takes the swap chain's size
		extent = {std::clamp(m_desc.Width, caps.minImageExtent.width, caps.maxImageExtent.width),
				  std::clamp(m_desc.Height, caps.minImageExtent.height, caps.maxImageExtent.height)};
	// A minimised window can have no area, and a swap chain cannot be made for it.
	if (extent.width == 0 || extent.height == 0)
		return false;

	uint32_t count = 0;
	vkGetPhysicalDeviceSurfaceFormatsKHR(device.m_physical, m_surface, &count, nullptr);
	std::vector<VkSurfaceFormatKHR> formats(count);
	vkGetPhysicalDeviceSurfaceFormatsKHR(device.m_physical, m_surface, &count, formats.data());
	formats.resize(count);
	if (formats.empty())
		return false;
	// The first format is the fallback if none of the preferred ones is there.
	VkSurfaceFormatKHR format = formats[0];
	// Prefers an 8-bit UNORM format, so the blit writes the stored values without converting them
	// to sRGB once more.
	for (const VkSurfaceFormatKHR& f : formats)
		if ((f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) &&
			f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
			format = f;
			break;
		}
	// FIFO is the mode that Vulkan guarantees. Tearing needs the immediate mode, and without it
	// the present waits for the blank after all.
	VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
	if (tear) {
		vkGetPhysicalDeviceSurfacePresentModesKHR(device.m_physical, m_surface, &count, nullptr);
		std::vector<VkPresentModeKHR> modes(count);
		vkGetPhysicalDeviceSurfacePresentModesKHR(device.m_physical, m_surface, &count, modes.data());
		modes.resize(count);
		if (std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end())
			mode = VK_PRESENT_MODE_IMMEDIATE_KHR;
	}

	auto info = Make<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
	info.surface = m_surface;
	// One more than the minimum, so that asking for the next image rarely has to wait: a minimum
	// of 2 asks for 3. A maximum of 0 means that there is no upper limit.
	info.minImageCount = caps.minImageCount + 1;
	if (caps.maxImageCount)
		info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
	info.imageFormat = format.format;
	info.imageColorSpace = format.colorSpace;
	info.imageExtent = extent;
	info.imageArrayLayers = 1;
	info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
	info.preTransform = caps.currentTransform;
	// Isolates the lowest bit that is set: for 6, binary 110, it gives 2. Opaque is taken instead
	// whenever it is offered.
	info.compositeAlpha = VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
	if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
		info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
	info.presentMode = mode;
	info.clipped = VK_TRUE;
	if (vkCreateSwapchainKHR(device.m_device, &info, nullptr, &m_swapchain) != VK_SUCCESS) {
		m_swapchain = VK_NULL_HANDLE;
		return false;
	}
	vkGetSwapchainImagesKHR(device.m_device, m_swapchain, &count, nullptr);
	// The driver may make more images than were asked for, so the real number is read back.
	m_images.resize(count);
	vkGetSwapchainImagesKHR(device.m_device, m_swapchain, &count, m_images.data());
	m_images.resize(count);

	auto pool = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
	// The buffers are recorded again one by one, which needs this flag.
	pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
	pool.queueFamilyIndex = device.m_caps.m_family;
	if (vkCreateCommandPool(device.m_device, &pool, nullptr, &m_pool) != VK_SUCCESS) {
		m_pool = VK_NULL_HANDLE;
		DropPresentationLocked();
		return false;
	}
	const auto binary = Make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
	bool made = true;
	// Starts with null handles, so a failure half way can be cleaned up without knowing how far it
	// came.
	m_blitted.resize(m_images.size(), VK_NULL_HANDLE);
	for (VkSemaphore& semaphore : m_blitted)
		made &= vkCreateSemaphore(device.m_device, &binary, nullptr, &semaphore) == VK_SUCCESS;
	// One more than the images, so a slot is free while each image has a present under way.
	m_slots.resize(m_images.size() + 1);
	auto allocate = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
	allocate.commandPool = m_pool;
	allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
	allocate.commandBufferCount = 1;
	for (Slot& slot : m_slots) {
		made &= vkCreateSemaphore(device.m_device, &binary, nullptr, &slot.m_acquired) == VK_SUCCESS;
		made &= vkAllocateCommandBuffers(device.m_device, &allocate, &slot.m_commands) == VK_SUCCESS;
	}
	// The results were joined with &=, so one failure among them drops everything.
	if (!made) {
		DropPresentationLocked();
		return false;
	}
	// Stored only after success; PresentOnceLocked compares m_tearing and m_stale to decide
	// whether to start over.
	m_extent = extent;
	m_tearing = tear;
	m_stale = false;
	return true;
}

bool SwapChain::PresentOnceLocked(Queue& queue, uint32_t buffer, bool tear)
{
	Device& device = *m_queue->m_device;
	// The index was taken when Present was called, and a later resize may have left fewer buffers.
	Resource* back = buffer < m_buffers.size() ? ResourceOf(m_buffers[buffer]) : nullptr;
	if (!back)
		return false;
	uint32_t image = 0;
	Slot* slot = nullptr;
	// An image of a swap chain that went out of date is asked for once more
	// of a new one.
	for (int attempt = 0; attempt < 2 && !slot; ++attempt) {
		// A change in tearing needs another present mode, and that is fixed when the swap chain is
		// made.
		if (m_swapchain && (m_stale || tear != m_tearing))
			DropPresentationLocked();
		if (!m_swapchain && !MakePresentationLocked(tear))
			return false;
		// The slots are used in turn, so this is the one that has been idle longest.
		Slot& next = m_slots[m_nextSlot];
		// Its command buffer and semaphore can be used again only when the device has finished the
		// submission that used them last.
		if (next.m_done) {
			auto wait = Make<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
			wait.semaphoreCount = 1;
			wait.pSemaphores = &device.m_progress;
			wait.pValues = &next.m_done;
			vkWaitSemaphores(device.m_device, &wait, UINT64_MAX);
		}
		// Waits until an image is free. It may come back while still being read by the display,
		// which is why the blit waits for the semaphore.
		const VkResult acquired =
			vkAcquireNextImageKHR(device.m_device, m_swapchain, UINT64_MAX, next.m_acquired, VK_NULL_HANDLE, &image);
		if (acquired == VK_SUCCESS || acquired == VK_SUBOPTIMAL_KHR) {
			// A suboptimal image can still be shown; the swap chain is remade at the next present.
			m_stale = acquired == VK_SUBOPTIMAL_KHR;
			// The slot is used up only if an image was really acquired.
			m_nextSlot = (m_nextSlot + 1) % m_slots.size();
			slot = &next;
		} else if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
			// Makes the second round of the loop start with a new swap chain.
			m_stale = true;
		} else {
			return false;
		}
	}
	if (!slot)
		return false;

	VkCommandBuffer commands = slot->m_commands;
	// The slot's buffer still holds the commands of its last use.
	vkResetCommandBuffer(commands, 0);
	auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
	begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
	vkBeginCommandBuffer(commands, &begin);
	const VkImageSubresourceRange colour{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	// Two images take part: the back buffer is read and the swap-chain image is written.
	VkImageMemoryBarrier2 barriers[2];
	for (VkImageMemoryBarrier2& b : barriers) {
		b = Make<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
		b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		b.subresourceRange = colour;
	}
	// The back buffer stays GENERAL, as every image of the layer.
	barriers[0].srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
	barriers[0].srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
	barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
	barriers[0].dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
	barriers[0].oldLayout = barriers[0].newLayout = VK_IMAGE_LAYOUT_GENERAL;
	barriers[0].image = back->m_image;
	barriers[1].srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT; // the acquire's wait
	barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
	barriers[1].dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
	// The old contents of the swap-chain image are not needed, as the blit covers all of it.
	barriers[1].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
	barriers[1].newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
	barriers[1].image = m_images[image];
	auto dependency = Make<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
	dependency.imageMemoryBarrierCount = 2;
	dependency.pImageMemoryBarriers = barriers;
	vkCmdPipelineBarrier2(commands, &dependency);

	VkImageBlit region{};
	region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
	// The blit goes from corner to corner on both sides, so different sizes are scaled.
	region.srcOffsets[1] = {int32_t(back->m_desc.Width), int32_t(back->m_desc.Height), 1};
	region.dstSubresource = region.srcSubresource;
	region.dstOffsets[1] = {int32_t(m_extent.width), int32_t(m_extent.height), 1};
	// A window whose size the buffers do not match yet gets them stretched.
	VkFilter filter = VK_FILTER_NEAREST;
	// Equal sizes are copied texel for texel with the nearest filter. Linear filtering helps only
	// when scaling and has to be offered by the format.
	if (back->m_desc.Width != m_extent.width || back->m_desc.Height != m_extent.height) {
		VkFormatProperties properties{};
		vkGetPhysicalDeviceFormatProperties(device.m_physical, back->m_format, &properties);
		if (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)
			filter = VK_FILTER_LINEAR;
	}
	vkCmdBlitImage(commands, back->m_image, VK_IMAGE_LAYOUT_GENERAL, m_images[image],
				   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, filter);

	// After this the blit is the source side; the destination is then widened to all commands.
	std::swap(barriers[0].srcStageMask, barriers[0].dstStageMask);
	barriers[0].srcAccessMask = VK_ACCESS_2_NONE; // later writes wait for the blit's read
	barriers[0].dstAccessMask = VK_ACCESS_2_NONE;
	barriers[0].dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
	barriers[1].srcStageMask = VK_PIPELINE_STAGE_2_BLIT_BIT;
	barriers[1].srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
	// Nothing in this queue follows on the swap-chain image: the semaphore signalled by the
	// submission orders the present.
	barriers[1].dstStageMask = VK_PIPELINE_STAGE_2_NONE;
	barriers[1].dstAccessMask = VK_ACCESS_2_NONE;
	barriers[1].oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
	barriers[1].newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
	// The record still points at the same array, whose two barriers have been rewritten since the
	// first call.
	vkCmdPipelineBarrier2(commands, &dependency);
	vkEndCommandBuffer(commands);

	// Waits for the image to be acquired and signals that the blit is done, along with the
	// device's progress.
	if (device.SubmitLocked(queue, {commands}, nullptr, 0, slot->m_acquired, m_blitted[image]) != VK_SUCCESS)
		return false;
	// Read under the queue lock, so this is exactly the value of the submission just made.
	slot->m_done = device.m_progressValue;
	auto present = Make<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
	present.waitSemaphoreCount = 1;
	// The display must not read the image before the blit has finished.
	present.pWaitSemaphores = &m_blitted[image];
	present.swapchainCount = 1;
	present.pSwapchains = &m_swapchain;
	present.pImageIndices = &image;
	const VkResult shown = vkQueuePresentKHR(device.m_queue, &present);
	// The present may have worked and still ask for a new swap chain, which the next present
	// makes.
	if (shown == VK_SUBOPTIMAL_KHR || shown == VK_ERROR_OUT_OF_DATE_KHR)
		m_stale = true;
	return shown == VK_SUCCESS || shown == VK_SUBOPTIMAL_KHR;
}

// --- The factory and the entry points --------------------------------------------------------

class Factory final : public Object<IDXGIFactory4> {
public:
	explicit Factory(std::shared_ptr<Instance> instance) : m_instance(std::move(instance))
	{
		uint32_t count = 0;
		// The devices are listed once, so the indices given to EnumAdapters1 stay the same for the
		// life of the factory.
		vkEnumeratePhysicalDevices(m_instance->m_instance, &count, nullptr);
		m_physical.resize(count);
		vkEnumeratePhysicalDevices(m_instance->m_instance, &count, m_physical.data());
		m_physical.resize(count);
		// Processor devices come last: a GPU, when there is one, is the first choice.
		std::stable_sort(m_physical.begin(), m_physical.end(), [](VkPhysicalDevice a, VkPhysicalDevice b) {
			VkPhysicalDeviceProperties pa, pb;
			vkGetPhysicalDeviceProperties(a, &pa);
			vkGetPhysicalDeviceProperties(b, &pb);
			// Compares two truth values: a GPU counts 1 and a processor 0, so GPUs come first. The
			// sort is stable, so within each group the driver's order is kept.
			return (pa.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) > (pb.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU);
		});
	}
	HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override
	{
		if (!adapter)
			return E_INVALIDARG;
		*adapter = nullptr;
		// This is how a caller that counts upwards learns that there are no more adapters.
		if (index >= m_physical.size())
			return DXGI_ERROR_NOT_FOUND;
		*adapter = new Adapter(m_instance, m_physical[index]);
		return S_OK;
	}
	// Without a display the swap chain's back buffers are never shown.
	HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
								   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IUnknown*,
								   IDXGISwapChain1** swapchain) override;
	HRESULT MakeWindowAssociation(HWND, UINT) override { return S_OK; }

protected:
	void* Cast(IID iid) override
	{
		// The newer factory answers for its older interfaces.
		if (iid == IID::IDXGIFactory1)
			return static_cast<IDXGIFactory1*>(this);
		if (iid == IID::IDXGIFactory2)
			return static_cast<IDXGIFactory2*>(this);
		return Object::Cast(iid);
	}

private:
	std::shared_ptr<Instance> m_instance;
	std::vector<VkPhysicalDevice> m_physical;
};

HRESULT Factory::CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
										const DXGI_SWAP_CHAIN_FULLSCREEN_DESC*, IUnknown*, IDXGISwapChain1** swapchain)
{
	if (!swapchain)
		return E_POINTER;
	*swapchain = nullptr;
	// In D3D12 the device argument of this call is the command queue that will present.
	auto* queue = dynamic_cast<Queue*>(device);
	// Only a direct queue may present. The description is checked by the same rules as in
	// ResizeBuffers.
	if (!queue || !window || !desc || queue->m_desc.Type != D3D12_COMMAND_LIST_TYPE_DIRECT ||
		!d3d12::ValidSwapChainDesc(*desc))
		return DXGI_ERROR_INVALID_CALL;
	Device& owner = *queue->m_device;
	VkSurfaceKHR surface = VK_NULL_HANDLE;
	// A window of this back end gets a Vulkan surface; without a display the surface stays null
	// and the rest goes on as usual.
	if (CurrentBackend() == Backend::Sdl) {
		uint64_t handle = 0;
		if (!owner.m_caps.m_swapchain || !owner.m_instance->m_surfaces ||
			!CreateVulkanSurface(window, owner.m_instance->m_instance, &handle))
			return DXGI_ERROR_UNSUPPORTED;
		// The window code passes the handle as a 64-bit integer, and copying its bytes works
		// whether the handle is a pointer or a number.
		memcpy(&surface, &handle, sizeof surface);
		VkBool32 supported = VK_FALSE;
		// The device's queue family has to be able to present to this surface. From here on the
		// surface must be destroyed by hand until the swap chain owns it.
		vkGetPhysicalDeviceSurfaceSupportKHR(owner.m_physical, owner.m_caps.m_family, surface, &supported);
		if (!supported) {
			vkDestroySurfaceKHR(owner.m_instance->m_instance, surface, nullptr);
			return DXGI_ERROR_UNSUPPORTED;
		}
	} else if (CurrentBackend() != Backend::Headless) {
		return DXGI_ERROR_UNSUPPORTED;
	}
	auto* made = new SwapChain(queue, *desc, surface);
	std::vector<ID3D12Resource*> buffers;
	if (const HRESULT hr = made->MakeBuffers(*desc, buffers); FAILED(hr)) {
		// Also destroys the surface, which belongs to the swap chain by now.
		made->Release();
		return hr;
	}
	// The swap chain starts with the one reference that the caller receives.
	made->AdoptBuffers(std::move(buffers));
	*swapchain = made;
	return S_OK;
}

// Makes a device on the adapter given, or on the first one found. The adapter's capabilities
// decide whether the layer can run there at all.
HRESULT VkCreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimumLevel, REFIID iid, void** device)
{
	if (device)
		*device = nullptr;
	Adapter* chosen = nullptr;
	IDXGIAdapter1* first = nullptr;
	Factory* factory = nullptr;
	if (adapter) {
		// An adapter from elsewhere is refused, since its physical device is needed.
		chosen = dynamic_cast<Adapter*>(adapter);
		if (!chosen)
			return E_INVALIDARG;
	} else {
		std::shared_ptr<Instance> instance = AcquireInstance();
		if (!instance)
			return DXGI_ERROR_UNSUPPORTED;
		// The default adapter comes from a factory made for this purpose, which puts GPUs before
		// processors.
		factory = new Factory(instance);
		if (FAILED(factory->EnumAdapters1(0, &first))) {
			factory->Release();
			return DXGI_ERROR_UNSUPPORTED;
		}
		chosen = static_cast<Adapter*>(first);
	}
	// Copied, because the adapter may be released below before the capabilities are used for the
	// last time.
	const DeviceCaps caps = chosen->m_caps;
	Device* made = nullptr;
	// The layer depends on each of these features. Without one of them there is no device, and the
	// caller gets a plain failure.
	if (caps.m_family != UINT32_MAX && caps.m_timeline && caps.m_sync2 && caps.m_dynamicRendering &&
		caps.m_pushDescriptors && minimumLevel <= D3D_FEATURE_LEVEL_12_1)
		made = new Device(chosen->m_instance, chosen->m_physical, caps);
	// The device holds the instance itself, so the adapter and the factory can go.
	if (first)
		first->Release();
	if (factory)
		factory->Release();
	if (!made)
		return E_FAIL;
	if (FAILED(made->Create())) {
		made->Release();
		return E_FAIL;
	}
	// Published only after everything worked; the device's destructor takes the entry away again.
	PublishDriver(made, &caps);
	return HandOut(made, iid, device);
}

HRESULT VkGetDebugInterface(REFIID, void** debug)
{
	// The result is cleared even though nothing is offered, so the caller does not read an old
	// pointer.
	if (debug)
		*debug = nullptr;
	return E_NOINTERFACE; // no device-removal diagnostics here
}

HRESULT VkSerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob,
										  ID3DBlob** errorBlob)
{
	// Both results are cleared first, so each holds a blob or null when this returns.
	if (errorBlob)
		*errorBlob = nullptr;
	if (!blob)
		return E_POINTER;
	*blob = nullptr;
	std::vector<uint8_t> bytes;
	// Stays as the message when the description is null; otherwise the serialiser writes the real
	// reason.
	std::string error = "no description";
	if (desc && d3d12::SerializeRootSignature(*desc, bytes, error)) {
		*blob = new Blob(std::move(bytes));
		return S_OK;
	}
	// The message is passed as bytes without a terminating zero, so its length has to be taken
	// from the blob's size.
	if (errorBlob)
		*errorBlob = new Blob(std::vector<uint8_t>(error.begin(), error.end()));
	return E_INVALIDARG;
}

HRESULT VkCreateFactory(REFIID iid, void** factory)
{
	if (factory)
		*factory = nullptr;
	std::shared_ptr<Instance> instance = AcquireInstance();
	if (!instance)
		return DXGI_ERROR_UNSUPPORTED;
	// The caller gets the one reference to the factory, and the factory keeps the instance alive.
	return HandOut(new Factory(std::move(instance)), iid, factory);
}

// The names are those a program looks up in the library, so they have to match exactly. The
// functions must keep the signatures that a caller expects, since the casts hide any difference.
const ModuleProc s_d3d12Procs[] = {
	{"D3D12CreateDevice", reinterpret_cast<void*>(&VkCreateDevice)},
	{"D3D12GetDebugInterface", reinterpret_cast<void*>(&VkGetDebugInterface)},
	{"D3D12SerializeVersionedRootSignature", reinterpret_cast<void*>(&VkSerializeVersionedRootSignature)},
};
const ModuleProc s_dxgiProcs[] = {
	{"CreateDXGIFactory1", reinterpret_cast<void*>(&VkCreateFactory)},
};
// The two modules carry the library names under which a program asks for Direct3D and DXGI, with
// "vulkan" to tell this back end from others.
BuiltInModule s_d3d12Module{"d3d12.dll", "vulkan", s_d3d12Procs, std::size(s_d3d12Procs)};
BuiltInModule s_dxgiModule{"dxgi.dll", "vulkan", s_dxgiProcs, std::size(s_dxgiProcs)};

// The constructor runs before main, so the modules are known by the time the program looks for
// them. It refers to the module records, which are defined above it and therefore set up first.
struct Registration {
	Registration()
	{
		RegisterBuiltInModule(&s_d3d12Module);
		RegisterBuiltInModule(&s_dxgiModule);
	}
} s_d3d12_vulkanRegistration;

} // namespace

bool ValidationActive() { return s_validationActive.load(); }

// Copies the entry of the newest living device under the lock; driver must not be null. False
// means that there is no device, and the result is then left unchanged.
bool LiveDeviceDriver(DisplayDriver* driver)
{
	PublishedDriver& published = Published();
	std::lock_guard guard(published.m_lock);
	if (published.m_devices.empty())
		return false;
	*driver = published.m_devices.back().second;
	return true;
}
uint32_t ValidationErrors() { return s_validationErrors.load(); }
void SetValidationSink(ValidationSink sink) { s_validationSink.store(sink); }

// A swap chain from elsewhere, or null, has shown nothing as far as this layer knows.
uint64_t ImagesShown(IDXGISwapChain1* chain)
{
	auto* made = dynamic_cast<SwapChain*>(chain);
	return made ? made->ImagesShown() : 0;
}

ID3D12Resource* ResourceAtGpuAddress(D3D12_GPU_VIRTUAL_ADDRESS address, uint64_t* offset)
{
	AddressMap& map = GetAddressMap();
	std::lock_guard guard(map.m_lock);
	// Starts with the last buffer that begins at or below the address and walks backwards.
	auto it = map.m_buffers.upper_bound(address);
	while (it != map.m_buffers.begin()) {
		--it;
		Resource* buffer = it->second;
		// With a buffer of 256 bytes at its start, offsets 0 to 255 belong to it; at 256 the
		// search goes on to the buffer before.
		if (address - it->first < buffer->m_desc.Width) {
			if (offset)
				*offset = address - it->first;
			return buffer;
		}
		// Placed buffers of one heap may start earlier and reach further.
		if (address - it->first >= (uint64_t(1) << 40))
			break;
	}
	return nullptr;
}

} // namespace platform::vkgpu

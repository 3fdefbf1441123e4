// A 320x180 frame of 100 draws, each with its own constant buffer, recorded
// and submitted through the GPU layer on the Vulkan back end, against a plain
// Vulkan program recording the same frame on the same driver (Mesa's
// processor driver when it is installed). Processor time of the recording
// thread: the driver's own threads do the drawing.
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/vk/vkShader.h"
#include "platform/dxc/dxc.h"
#include "platform/module.h"

#include <benchmark/benchmark.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Renders one 100-draw frame by two routes: LayerFrame through the D3D12 interfaces with the
// Vulkan back end chosen, RawFrame through Vulkan calls. Both build their shaders with Compile and
// fill their constant buffer from DrawConstants, so a change to the frame has to be made on both
// sides to keep the figures comparable. Each iteration records, submits and then waits for its
// frame, which lets a single allocator or command pool be reset at the start of the next. Setup
// and teardown stay outside the timed loops.
constexpr uint32_t kWidth = 320, kHeight = 180, kDraws = 100;
// Has to match the VK_FORMAT_R8G8B8A8_UNORM target in RawFrame, so both frames write the same kind
// of pixels.
constexpr DXGI_FORMAT kRGBA8 = DXGI_FORMAT(28);

// A Vulkan record of that type, zeroed, with its chain pointer.
template <class T>
T Zeroed(VkStructureType type, void* next = nullptr)
{
	// Fields the caller leaves alone stay zero, which for these records means off, none or the
	// first enum value. The type tag must belong to T; the compiler can't check that.
	T made{};
	made.sType = type;
	made.pNext = next;
	return made;
}

// Vertex ids 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1) times 0.1, so a four-vertex
// strip draws a small square with no vertex buffer. The two float4 values match the eight floats
// written per draw by DrawConstants.
const char kSource[] = R"(
cbuffer Draw : register(b0) { float4 offset; float4 color; };
float4 VertexShaderMain(uint id : SV_VertexID) : SV_Position
{
	const float2 corner = float2(id & 1, id >> 1) * 0.1;
	return float4(corner + offset.xy, 0, 1);
}
float4 PixelShaderMain() : SV_Target { return color; }
)";

#ifdef MIRT_LAVAPIPE_ICD
// Runs during static initialisation, before any benchmark creates a Vulkan instance. The last
// argument 0 leaves a value already set in the environment alone, so another driver can still be
// chosen from outside.
const bool s_driver = [] {
	setenv("VK_DRIVER_FILES", MIRT_LAVAPIPE_ICD, 0);
	setenv("VK_ICD_FILENAMES", MIRT_LAVAPIPE_ICD, 0);
	return true;
}();
#endif

// Returns the compiled shader as 32-bit words, or an empty vector when the compiler can't be
// created or yields no object. RawFrame passes the words on to vkCreateShaderModule, so they have
// to be SPIR-V.
std::vector<uint32_t> Compile(const char16_t* entry, const char16_t* profile)
{
	auto create = reinterpret_cast<DxcCreateInstance2Proc>(
		platform::GetModuleProc(platform::LoadSystemModule("dxcompiler.dll"), "DxcCreateInstance2"));
	IDxcCompiler3* compiler = nullptr;
	if (!create || FAILED(create(nullptr, CLSID::DxcCompiler, IID::IDxcCompiler3, reinterpret_cast<void**>(&compiler))))
		return {};
	const char16_t* arguments[] = {u"-E", entry, u"-T", profile};
	// The - 1 leaves the string's closing zero out of the source text.
	const DxcBuffer buffer{kSource, sizeof kSource - 1, 0};
	IDxcResult* result = nullptr;
	std::vector<uint32_t> words;
	IDxcBlob* object = nullptr;
	if (SUCCEEDED(compiler->Compile(&buffer, arguments, 4, nullptr, IID::IDxcResult, reinterpret_cast<void**>(&result))) &&
		SUCCEEDED(result->GetOutput(DXC_OUT_OBJECT, IID::IDxcBlob, reinterpret_cast<void**>(&object), nullptr))) {
		// The words are copied out because the blob's memory goes away with its release.
		words.resize(object->GetBufferSize() / 4);
		memcpy(words.data(), object->GetBufferPointer(), words.size() * 4);
		object->Release();
	}
	// Released apart from the blob, since a result can exist even when no object could be taken
	// from it.
	if (result)
		result->Release();
	compiler->Release();
	return words;
}

// Per-draw constants: 256 bytes apart, as constant buffers are placed.
std::vector<uint8_t> DrawConstants()
{
	std::vector<uint8_t> bytes(kDraws * 256);
	for (uint32_t i = 0; i < kDraws; ++i) {
		// Eight floats fill the first 32 bytes of each block and the rest stays zero. Draw 99
		// starts at x = 0.881 and y = 0.782, so with its 0.1 size even the last square stays
		// inside the view.
		const float values[8] = {-1 + 0.019f * i, -1 + 0.018f * i, 0, 0, 1, i / 100.0f, 0.5f, 1};
		memcpy(&bytes[i * 256], values, sizeof values);
	}
	return bytes;
}

void LayerFrame(benchmark::State& state)
{
	// The back end is picked before the module is loaded and the device made.
	platform::SetGpuBackend("vulkan");
	platform::ModuleHandle d3d12 = platform::LoadSystemModule("d3d12.dll");
	const auto createDevice =
		reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(platform::GetModuleProc(d3d12, "D3D12CreateDevice"));
	const auto serialize = reinterpret_cast<PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE>(
		platform::GetModuleProc(d3d12, "D3D12SerializeVersionedRootSignature"));
	IDXGIFactory1* factory = nullptr;
	IDXGIAdapter1* adapter = nullptr;
	ID3D12Device* device = nullptr;
	// The order matters: each call needs what the one before it produced, and the first failure
	// stops the chain.
	if (!createDevice || !serialize || FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&factory))) ||
		FAILED(factory->EnumAdapters1(0, &adapter)) ||
		FAILED(createDevice(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) {
		state.SkipWithError("no Vulkan device");
		return;
	}
	const std::vector<uint32_t> vs = Compile(u"VertexShaderMain", u"vs_6_0");
	const std::vector<uint32_t> ps = Compile(u"PixelShaderMain", u"ps_6_0");

	D3D12_ROOT_PARAMETER cbv{};
	// Root parameter 0 is the constant buffer at register b0, space 0, as the shader declares it.
	// It is visible to all stages because the vertex shader reads offset and the pixel shader
	// reads color.
	cbv.ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
	cbv.Descriptor = {0, 0};
	cbv.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
	const D3D12_VERSIONED_ROOT_SIGNATURE_DESC rootDesc{D3D_ROOT_SIGNATURE_VERSION_1_0,
													   {1, &cbv, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE}};
	ID3DBlob* blob = nullptr;
	ID3D12RootSignature* root = nullptr;
	serialize(&rootDesc, &blob, nullptr);
	device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root));
	// The serialised form is needed only until the root signature has been created from it.
	blob->Release();

	D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
	desc.pRootSignature = root;
	desc.VS = {vs.data(), vs.size() * 4};
	desc.PS = {ps.data(), ps.size() * 4};
	// BlendEnable stays zero, so the colour is written as it is; one, zero and add describe the
	// same plain replacement.
	D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[0];
	blend.SrcBlend = blend.SrcBlendAlpha = D3D12_BLEND_ONE;
	blend.DestBlend = blend.DestBlendAlpha = D3D12_BLEND_ZERO;
	blend.BlendOp = blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
	blend.RenderTargetWriteMask = 0xF;
	// A zeroed mask would drop every sample and nothing would be drawn.
	desc.SampleMask = UINT32_MAX;
	// Culling is off, so the winding of the strip's triangles doesn't matter. The single 1 turns
	// depth clipping on, as it is in the plain frame.
	desc.RasterizerState = {D3D12_FILL_MODE_SOLID, D3D12_CULL_MODE_NONE, 0, 0, 0, 0, 1, 0, 0, 0,
							D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF};
	// Only the class of primitive is fixed here; the strip itself is chosen while recording.
	desc.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
	desc.NumRenderTargets = 1;
	desc.RTVFormats[0] = kRGBA8;
	desc.SampleDesc = {1, 0};
	ID3D12PipelineState* pipeline = nullptr;
	device->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pipeline));

	const D3D12_HEAP_PROPERTIES defaultHeap{D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0};
	const D3D12_HEAP_PROPERTIES uploadHeap{D3D12_HEAP_TYPE_UPLOAD, 0, 0, 0, 0};
	const D3D12_RESOURCE_DESC targetDesc{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, kWidth, kHeight, 1, 1, kRGBA8, {1, 0},
										 D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
	// A buffer is described as one row of bytes: width is the size, height and the other counts
	// are 1, and the layout must be row-major.
	const D3D12_RESOURCE_DESC constantsDesc{D3D12_RESOURCE_DIMENSION_BUFFER, 0, kDraws * 256, 1, 1, 1,
											DXGI_FORMAT_UNKNOWN, {1, 0}, D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
											D3D12_RESOURCE_FLAG_NONE};
	ID3D12Resource* target = nullptr;
	ID3D12Resource* constants = nullptr;
	device->CreateCommittedResource(&defaultHeap, D3D12_HEAP_FLAG_NONE, &targetDesc, D3D12_RESOURCE_STATE_COMMON,
									nullptr, IID_PPV_ARGS(&target));
	device->CreateCommittedResource(&uploadHeap, D3D12_HEAP_FLAG_NONE, &constantsDesc,
									D3D12_RESOURCE_STATE_GENERIC_READ, nullptr, IID_PPV_ARGS(&constants));
	void* mapped = nullptr;
	// The constants never change, so they are written once here and the buffer stays mapped
	// through the timed loop.
	constants->Map(0, nullptr, &mapped);
	const std::vector<uint8_t> values = DrawConstants();
	memcpy(mapped, values.data(), values.size());
	const D3D12_DESCRIPTOR_HEAP_DESC rtvDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
	ID3D12DescriptorHeap* rtvHeap = nullptr;
	device->CreateDescriptorHeap(&rtvDesc, IID_PPV_ARGS(&rtvHeap));
	const D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvHeap->GetCPUDescriptorHandleForHeapStart();
	// With no view description, the view takes the format of the target itself.
	device->CreateRenderTargetView(target, nullptr, rtv);
	const D3D12_COMMAND_QUEUE_DESC queueDesc{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
	ID3D12CommandQueue* queue = nullptr;
	ID3D12CommandAllocator* allocator = nullptr;
	ID3D12Fence* fence = nullptr;
	device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue));
	device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
	device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
	// The pointers start out null, so a creation call that failed above shows up here without each
	// result being checked.
	if (!pipeline || !target || !queue || !fence) {
		state.SkipWithError("the layer's frame cannot be set up");
		return;
	}

	uint64_t value = 0;
	const uint64_t base = constants->GetGPUVirtualAddress();
	for (auto _ : state) {
		// An allocator may be reset only when the GPU has finished the lists recorded from it,
		// which the wait at the end of the previous iteration ensures.
		allocator->Reset();
		ID3D12GraphicsCommandList* list = nullptr;
		// A list is created already open for recording. Making and releasing one per frame is part
		// of the measured cost.
		device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list));
		const float clear[4] = {0, 0, 0, 1};
		list->ClearRenderTargetView(rtv, clear, 0, nullptr);
		list->OMSetRenderTargets(1, &rtv, 0, nullptr);
		const D3D12_VIEWPORT viewport{0, 0, float(kWidth), float(kHeight), 0, 1};
		const D3D12_RECT scissor{0, 0, int32_t(kWidth), int32_t(kHeight)};
		list->RSSetViewports(1, &viewport);
		list->RSSetScissorRects(1, &scissor);
		list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
		list->SetGraphicsRootSignature(root);
		list->SetPipelineState(pipeline);
		for (uint32_t i = 0; i < kDraws; ++i) {
			// Moves the root constant buffer by one 256-byte block per draw, so draw 3 reads from
			// base + 768.
			list->SetGraphicsRootConstantBufferView(0, base + i * 256);
			list->DrawInstanced(4, 1, 0, 0);
		}
		// A list has to be closed before it can be executed.
		list->Close();
		ID3D12CommandList* lists[] = {list};
		queue->ExecuteCommandLists(1, lists);
		queue->Signal(fence, ++value);
		// With a null event the call itself blocks until the fence reaches the value, so at most
		// one frame is in flight.
		fence->SetEventOnCompletion(value, nullptr);
		list->Release();
	}
	// Objects made from the device are released before it, and the adapter and factory come last.
	for (IUnknown* object : std::initializer_list<IUnknown*>{fence, allocator, queue, rtvHeap, constants, target,
															 pipeline, root, device, adapter, factory})
		object->Release();
	// Unloaded last, after the releases that may still run code in the module.
	platform::FreeSystemModule(d3d12);
}
// No UseRealTime here, so the rate rests on the calling thread's processor time and sleeping on
// the fence adds little to it.
BENCHMARK(LayerFrame)->Name("VulkanFrame/Layer100Draws")->Unit(benchmark::kMicrosecond);

// The same frame written against Vulkan directly.
struct Raw {
	VkInstance instance = VK_NULL_HANDLE;
	VkDevice device = VK_NULL_HANDLE;
	VkQueue queue = VK_NULL_HANDLE;
	uint32_t memoryTypes = 0;
	VkPhysicalDeviceMemoryProperties memory{};
	// Raw has no destructor; RawFrame frees these itself after destroying the image and buffer
	// that use them.
	std::vector<VkDeviceMemory> allocations;

	// Allocates but does not bind: the caller passes the result to vkBindImageMemory or
	// vkBindBufferMemory. It takes the first memory type that the resource allows and that has all
	// the flags, so with memoryTypeBits 0b110 and only types 0 and 2 having the flags it picks 2.
	// It returns a null handle when none fits, and needs device and memory filled in first.
	VkDeviceMemory Bind(VkMemoryRequirements needs, VkMemoryPropertyFlags flags)
	{
		for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
			if ((needs.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) {
				VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size, i};
				VkDeviceMemory made = VK_NULL_HANDLE;
				vkAllocateMemory(device, &info, nullptr, &made);
				allocations.push_back(made);
				return made;
			}
		return VK_NULL_HANDLE;
	}
};

void RawFrame(benchmark::State& state)
{
	Raw raw;
	auto app = Zeroed<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
	// Version 1.3 makes dynamic rendering and the newer barrier calls part of the core, so they
	// need no extensions.
	app.apiVersion = VK_API_VERSION_1_3;
	auto instanceInfo = Zeroed<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
	instanceInfo.pApplicationInfo = &app;
	// Asks for one device at most. When more exist the call returns VK_INCOMPLETE, which is
	// positive, so only negative results count as failure; count drops to 0 when there is none.
	uint32_t count = 1;
	VkPhysicalDevice physical = VK_NULL_HANDLE;
	if (vkCreateInstance(&instanceInfo, nullptr, &raw.instance) != VK_SUCCESS ||
		vkEnumeratePhysicalDevices(raw.instance, &count, &physical) < 0 || !count) {
		state.SkipWithError("no Vulkan device");
		return;
	}
	vkGetPhysicalDeviceMemoryProperties(physical, &raw.memory);
	const float priority = 1;
	// One queue from family 0; vkGetDeviceQueue and the command pool use the same family.
	VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
	auto v13 = Zeroed<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
	v13.dynamicRendering = VK_TRUE;
	v13.synchronization2 = VK_TRUE;
	// The records are chained from deviceInfo to v12 to v13. A feature not requested here may not
	// be used later, even if the driver supports it.
	auto v12 = Zeroed<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13);
	v12.timelineSemaphore = VK_TRUE;
	// Push descriptors record the buffer binding straight into the command buffer, with no
	// descriptor pool, much as a root constant buffer does in the other frame.
	const char* extensions[] = {VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME};
	auto deviceInfo = Zeroed<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &v12);
	deviceInfo.queueCreateInfoCount = 1;
	deviceInfo.pQueueCreateInfos = &queueInfo;
	deviceInfo.enabledExtensionCount = 1;
	deviceInfo.ppEnabledExtensionNames = extensions;
	if (vkCreateDevice(physical, &deviceInfo, nullptr, &raw.device) != VK_SUCCESS) {
		// The instance has to be destroyed by hand on this path.
		vkDestroyInstance(raw.instance, nullptr);
		state.SkipWithError("no Vulkan device");
		return;
	}
	VkDevice device = raw.device;
	vkGetDeviceQueue(device, 0, 0, &raw.queue);
	// The function belongs to an extension, so its address is asked from the device.
	const auto push =
		reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));

	// The target and the constants.
	auto imageInfo = Zeroed<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
	imageInfo.imageType = VK_IMAGE_TYPE_2D;
	imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
	imageInfo.extent = {kWidth, kHeight, 1};
	imageInfo.mipLevels = imageInfo.arrayLayers = 1;
	imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
	// The transfer use is needed because the frame is cleared with vkCmdClearColorImage, outside
	// rendering.
	imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
	VkImage image = VK_NULL_HANDLE;
	vkCreateImage(device, &imageInfo, nullptr, &image);
	VkMemoryRequirements needs;
	vkGetImageMemoryRequirements(device, image, &needs);
	// Memory has to be bound before a view of the image can be created.
	vkBindImageMemory(device, image, raw.Bind(needs, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0);
	auto viewInfo = Zeroed<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
	viewInfo.image = image;
	viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
	viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
	viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
	VkImageView view = VK_NULL_HANDLE;
	vkCreateImageView(device, &viewInfo, nullptr, &view);
	auto bufferInfo = Zeroed<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
	bufferInfo.size = kDraws * 256;
	bufferInfo.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
	VkBuffer buffer = VK_NULL_HANDLE;
	vkCreateBuffer(device, &bufferInfo, nullptr, &buffer);
	vkGetBufferMemoryRequirements(device, buffer, &needs);
	// Coherent memory makes the copy below visible to the device without a flush.
	VkDeviceMemory bufferMemory =
		raw.Bind(needs, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
	vkBindBufferMemory(device, buffer, bufferMemory, 0);
	void* mapped = nullptr;
	vkMapMemory(device, bufferMemory, 0, VK_WHOLE_SIZE, 0, &mapped);
	const std::vector<uint8_t> values = DrawConstants();
	memcpy(mapped, values.data(), values.size());

	// The pipeline: one pushed constant buffer at set 0, binding 0.
	const VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_ALL, nullptr};
	auto setInfo = Zeroed<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
	// Without this flag the layout could not be used with the push call in the loop.
	setInfo.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
	setInfo.bindingCount = 1;
	setInfo.pBindings = &binding;
	VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
	vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout);
	auto layoutInfo = Zeroed<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
	layoutInfo.setLayoutCount = 1;
	layoutInfo.pSetLayouts = &setLayout;
	VkPipelineLayout layout = VK_NULL_HANDLE;
	vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
	VkShaderModule modules[2] = {};
	std::vector<uint32_t> code[2] = {Compile(u"VertexShaderMain", u"vs_6_0"), Compile(u"PixelShaderMain", u"ps_6_0")};
	VkPipelineShaderStageCreateInfo stages[2] = {};
	// The stages keep pointers into these strings, so they have to live until the pipeline has
	// been created.
	std::string entries[2];
	for (int i = 0; i < 2; ++i) {
		platform::vkgpu::ShaderInfo info;
		std::string error;
		// Reflection supplies the entry point's name from the words as compiled. Size and pointer
		// for the module are read only after the strip call, which works on the vector itself.
		platform::vkgpu::ReflectShader(code[i].data(), code[i].size() * 4, info, error);
		entries[i] = info.m_entry;
		platform::vkgpu::StripHlslDecorations(code[i]);
		auto moduleInfo = Zeroed<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
		moduleInfo.codeSize = code[i].size() * 4;
		moduleInfo.pCode = code[i].data();
		vkCreateShaderModule(device, &moduleInfo, nullptr, &modules[i]);
		stages[i] = Zeroed<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
		stages[i].stage = i ? VK_SHADER_STAGE_FRAGMENT_BIT : VK_SHADER_STAGE_VERTEX_BIT;
		stages[i].module = modules[i];
		stages[i].pName = entries[i].c_str();
	}
	// Left empty, since the shader makes its corners from the vertex id.
	auto vertexInput = Zeroed<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
	auto assembly = Zeroed<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
	assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
	auto viewportState = Zeroed<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
	// The counts are required even though the viewport and scissor themselves are set while
	// recording.
	viewportState.viewportCount = viewportState.scissorCount = 1;
	auto rasterizer = Zeroed<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
	// Must be set, as a zero width isn't valid. The zeroed rest means filled triangles, no culling
	// and depth clipping on.
	rasterizer.lineWidth = 1;
	auto multisample = Zeroed<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
	multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
	VkPipelineColorBlendAttachmentState attachment{};
	// A zero mask would write no channel at all; blending itself stays off.
	attachment.colorWriteMask = 0xF;
	auto blend = Zeroed<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
	blend.attachmentCount = 1;
	blend.pAttachments = &attachment;
	const VkDynamicState dynamicStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
	auto dynamic = Zeroed<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
	dynamic.dynamicStateCount = 2;
	dynamic.pDynamicStates = dynamicStates;
	const VkFormat format = VK_FORMAT_R8G8B8A8_UNORM;
	// There is no render pass object, so the pipeline learns the target's format from this chained
	// record.
	auto rendering = Zeroed<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
	rendering.colorAttachmentCount = 1;
	rendering.pColorAttachmentFormats = &format;
	auto pipelineInfo = Zeroed<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering);
	pipelineInfo.stageCount = 2;
	pipelineInfo.pStages = stages;
	pipelineInfo.pVertexInputState = &vertexInput;
	pipelineInfo.pInputAssemblyState = &assembly;
	pipelineInfo.pViewportState = &viewportState;
	pipelineInfo.pRasterizationState = &rasterizer;
	pipelineInfo.pMultisampleState = &multisample;
	pipelineInfo.pColorBlendState = &blend;
	pipelineInfo.pDynamicState = &dynamic;
	pipelineInfo.layout = layout;
	VkPipeline pipeline = VK_NULL_HANDLE;
	if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline) != VK_SUCCESS) {
		state.SkipWithError("the plain frame cannot be set up");
		return;
	}

	auto poolInfo = Zeroed<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
	VkCommandPool pool = VK_NULL_HANDLE;
	vkCreateCommandPool(device, &poolInfo, nullptr, &pool);
	VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool,
										 VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
	VkCommandBuffer commands = VK_NULL_HANDLE;
	vkAllocateCommandBuffers(device, &allocate, &commands);
	// The counter starts at 0 and frame n raises it to n, the same scheme as the fence in
	// LayerFrame.
	VkSemaphoreTypeCreateInfo timeline{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO, nullptr,
									   VK_SEMAPHORE_TYPE_TIMELINE, 0};
	auto semaphoreInfo = Zeroed<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &timeline);
	VkSemaphore done = VK_NULL_HANDLE;
	vkCreateSemaphore(device, &semaphoreInfo, nullptr, &done);

	uint64_t value = 0;
	for (auto _ : state) {
		// Resets the pool as a whole, which takes its command buffer back to the initial state.
		// That is allowed only because the previous iteration waited for its frame.
		vkResetCommandPool(device, pool, 0);
		auto begin = Zeroed<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
		begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
		vkBeginCommandBuffer(commands, &begin);
		auto toGeneral = Zeroed<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
		toGeneral.srcStageMask = toGeneral.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
		toGeneral.srcAccessMask = toGeneral.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
		// An undefined old layout lets the driver drop the previous contents, which the clear
		// overwrites anyway, and suits the first frame as well as later ones.
		toGeneral.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
		toGeneral.newLayout = VK_IMAGE_LAYOUT_GENERAL;
		toGeneral.srcQueueFamilyIndex = toGeneral.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
		toGeneral.image = image;
		toGeneral.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
		auto dependency = Zeroed<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
		dependency.imageMemoryBarrierCount = 1;
		dependency.pImageMemoryBarriers = &toGeneral;
		vkCmdPipelineBarrier2(commands, &dependency);
		const VkClearColorValue clear{{0, 0, 0, 1}};
		vkCmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_GENERAL, &clear, 1, &toGeneral.subresourceRange);
		// The dependency still points at this barrier, so changing one field is enough. The second
		// use keeps the layout and makes the draws wait for the clear.
		toGeneral.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
		vkCmdPipelineBarrier2(commands, &dependency);
		auto color = Zeroed<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
		color.imageView = view;
		color.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
		// Loading keeps the cleared colour; the clear has already been done above.
		color.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
		color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
		auto renderingInfo = Zeroed<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
		renderingInfo.renderArea = {{0, 0}, {kWidth, kHeight}};
		renderingInfo.layerCount = 1;
		renderingInfo.colorAttachmentCount = 1;
		renderingInfo.pColorAttachments = &color;
		vkCmdBeginRendering(commands, &renderingInfo);
		vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
		// The negative height turns the picture over, since y points up in D3D clip space and down
		// in Vulkan's. Here y = -1 lands on row 180, the bottom edge.
		const VkViewport viewport{0, float(kHeight), float(kWidth), -float(kHeight), 0, 1};
		const VkRect2D scissor{{0, 0}, {kWidth, kHeight}};
		vkCmdSetViewport(commands, 0, 1, &viewport);
		vkCmdSetScissor(commands, 0, 1, &scissor);
		for (uint32_t i = 0; i < kDraws; ++i) {
			const VkDescriptorBufferInfo constants{buffer, i * 256, 256};
			// The zeroed destination binding is binding 0, and the set field is ignored for pushed
			// descriptors.
			auto write = Zeroed<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
			write.descriptorCount = 1;
			write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
			write.pBufferInfo = &constants;
			push(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &write);
			vkCmdDraw(commands, 4, 1, 0, 0);
		}
		vkCmdEndRendering(commands);
		vkEndCommandBuffer(commands);
		// Raised before submission, because the submit and the wait both read it through a pointer
		// and have to see the same number.
		++value;
		auto timelineSubmit = Zeroed<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
		timelineSubmit.signalSemaphoreValueCount = 1;
		timelineSubmit.pSignalSemaphoreValues = &value;
		auto submit = Zeroed<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO, &timelineSubmit);
		submit.commandBufferCount = 1;
		submit.pCommandBuffers = &commands;
		submit.signalSemaphoreCount = 1;
		submit.pSignalSemaphores = &done;
		vkQueueSubmit(raw.queue, 1, &submit, VK_NULL_HANDLE);
		auto wait = Zeroed<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
		wait.semaphoreCount = 1;
		wait.pSemaphores = &done;
		wait.pValues = &value;
		// Blocks with no practical time limit until this frame's value is reached, matching the
		// fence wait in the other benchmark.
		vkWaitSemaphores(device, &wait, UINT64_MAX);
	}
	// Nothing may be destroyed while the device could still be using it.
	vkDeviceWaitIdle(device);
	vkDestroySemaphore(device, done, nullptr);
	vkDestroyCommandPool(device, pool, nullptr);
	vkDestroyPipeline(device, pipeline, nullptr);
	for (VkShaderModule module : modules)
		vkDestroyShaderModule(device, module, nullptr);
	vkDestroyPipelineLayout(device, layout, nullptr);
	vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
	vkDestroyBuffer(device, buffer, nullptr);
	vkDestroyImageView(device, view, nullptr);
	vkDestroyImage(device, image, nullptr);
	// Memory goes after the buffer and image bound to it, and freeing it also ends the mapping.
	for (VkDeviceMemory memory : raw.allocations)
		vkFreeMemory(device, memory, nullptr);
	vkDestroyDevice(device, nullptr);
	vkDestroyInstance(raw.instance, nullptr);
}
// Timed like LayerFrame, by the calling thread's processor time, so the two results can be set
// side by side.
BENCHMARK(RawFrame)->Name("VulkanFrame/Raw100Draws")->Unit(benchmark::kMicrosecond);

} // namespace

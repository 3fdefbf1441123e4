// The renderer's GPU interface: the subset of the Direct3D 12 and DXGI calls
// that the renderer makes, shaped as the renderer's code expects them, with
// the numbers that the renderer stores and compares. It is our own interface.
// Each back end is one source file beside this header that registers the two
// libraries below (platform/module.h): d3d12_null.cpp is the null recording
// device, the test double (d3d12null.h drives it); a Vulkan back end serves
// real GPUs the same way. Code above this header never knows which one runs.
//
// Objects are reference counted: the creator receives one reference and
// gives it back with Release. Creation functions take the interface wanted
// and an out pointer (IID_PPV_ARGS). "d3d12.dll" and "dxgi.dll" are reached
// through platform/module.h: D3D12CreateDevice, D3D12GetDebugInterface and
// D3D12SerializeVersionedRootSignature are looked up by name there, and
// CreateDXGIFactory1 (below) calls the back end's "dxgi.dll".
#pragma once
#include <cstddef>
#include <cstdint>

using HRESULT = int32_t;
using UINT = uint32_t;
using UINT64 = uint64_t;
using BOOL = int32_t;
using HANDLE = void*;

// A swap chain presents to a window of the platform's window layer.
namespace platform {
struct Window;
}
using HWND = platform::Window*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
inline constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
inline constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = HRESULT(0x887A0001u);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = HRESULT(0x887A0002u);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = HRESULT(0x887A0004u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Interface identities: our own numbers, one per interface of this header.
enum class IID : uint32_t {
	IUnknown = 1,
	ID3D12Object,
	ID3D12Device,
	ID3D12Device1,
	ID3D12Device8,
	ID3D12CommandQueue,
	ID3D12CommandAllocator,
	ID3D12Fence,
	ID3D12DescriptorHeap,
	ID3D12QueryHeap,
	ID3D12Heap,
	ID3D12Resource,
	ID3D12RootSignature,
	ID3DBlob,
	ID3D12DeviceRemovedExtendedDataSettings1,
	IDXGIAdapter1,
	IDXGIFactory1,
	IDXGIFactory2,
	IDXGIFactory4,
	IDXGISwapChain1,
	IDXGISwapChain3,
	ID3D12PipelineState,
	ID3D12CommandList,
	ID3D12GraphicsCommandList,
	// The shader compiler's interfaces (platform/dxc/dxc.h).
	IMalloc,
	INoMarshal,
	IDxcBlob,
	IDxcBlobUtf8,
	IDxcBlobWide,
	IDxcIncludeHandler,
	IDxcResult,
	IDxcCompiler3,
	IDxcUtils,
	ID3D12ShaderReflection,
};
using REFIID = IID;

// --- Enumerations and flags ----------------------------------------------

enum D3D_FEATURE_LEVEL : uint32_t {
	D3D_FEATURE_LEVEL_11_0 = 0xB000,
	D3D_FEATURE_LEVEL_11_1 = 0xB100,
	D3D_FEATURE_LEVEL_12_0 = 0xC000,
	D3D_FEATURE_LEVEL_12_1 = 0xC100,
	D3D_FEATURE_LEVEL_12_2 = 0xC200,
};

enum DXGI_FORMAT : uint32_t { DXGI_FORMAT_UNKNOWN = 0 }; // the other numbers come from the data-format table

enum DXGI_ADAPTER_FLAG : uint32_t { DXGI_ADAPTER_FLAG_NONE = 0, DXGI_ADAPTER_FLAG_SOFTWARE = 2 };

enum D3D12_COMMAND_LIST_TYPE : int32_t {
	D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
	D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
	D3D12_COMMAND_LIST_TYPE_COPY = 3,
};

enum D3D12_COMMAND_QUEUE_PRIORITY : int32_t { D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0 };
enum D3D12_COMMAND_QUEUE_FLAGS : uint32_t { D3D12_COMMAND_QUEUE_FLAG_NONE = 0 };
enum D3D12_FENCE_FLAGS : uint32_t { D3D12_FENCE_FLAG_NONE = 0 };

enum D3D12_DESCRIPTOR_HEAP_TYPE : int32_t {
	D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV = 0,
	D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER = 1,
	D3D12_DESCRIPTOR_HEAP_TYPE_RTV = 2,
	D3D12_DESCRIPTOR_HEAP_TYPE_DSV = 3,
	D3D12_DESCRIPTOR_HEAP_TYPE_NUM_TYPES = 4,
};
enum D3D12_DESCRIPTOR_HEAP_FLAGS : uint32_t {
	D3D12_DESCRIPTOR_HEAP_FLAG_NONE = 0,
	D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE = 1,
};

enum D3D12_QUERY_HEAP_TYPE : int32_t { D3D12_QUERY_HEAP_TYPE_TIMESTAMP = 1 };

enum D3D12_HEAP_TYPE : int32_t {
	D3D12_HEAP_TYPE_DEFAULT = 1,
	D3D12_HEAP_TYPE_UPLOAD = 2,
	D3D12_HEAP_TYPE_READBACK = 3,
};

using D3D12_HEAP_FLAGS = uint32_t;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_NONE = 0;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_DENY_BUFFERS = 0x4;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES = 0x40;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES = 0x80;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_CREATE_NOT_ZEROED = 0x1000;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS = 0xC0;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES = 0x44;
inline constexpr D3D12_HEAP_FLAGS D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES = 0x84;

enum D3D12_RESIDENCY_PRIORITY : uint32_t {
	D3D12_RESIDENCY_PRIORITY_NORMAL = 0x78000000,
	D3D12_RESIDENCY_PRIORITY_HIGH = 0xC8000000,
};

using D3D12_RESOURCE_STATES = int32_t;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_COMMON = 0;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_RENDER_TARGET = 0x4;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_UNORDERED_ACCESS = 0x8;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER = 0x1;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_INDEX_BUFFER = 0x2;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_DEPTH_WRITE = 0x10;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_DEPTH_READ = 0x20;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE = 0x40;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_COPY_SOURCE = 0x800;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_COPY_DEST = 0x400;
inline constexpr D3D12_RESOURCE_STATES D3D12_RESOURCE_STATE_GENERIC_READ = 0xAC3;

enum D3D12_RESOURCE_DIMENSION : int32_t {
	D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
	D3D12_RESOURCE_DIMENSION_BUFFER = 1,
	D3D12_RESOURCE_DIMENSION_TEXTURE1D = 2,
	D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3,
	D3D12_RESOURCE_DIMENSION_TEXTURE3D = 4,
};
enum D3D12_TEXTURE_LAYOUT : int32_t {
	D3D12_TEXTURE_LAYOUT_UNKNOWN = 0,
	D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1,
};
using D3D12_RESOURCE_FLAGS = uint32_t;
inline constexpr D3D12_RESOURCE_FLAGS D3D12_RESOURCE_FLAG_NONE = 0;
inline constexpr D3D12_RESOURCE_FLAGS D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1;
inline constexpr D3D12_RESOURCE_FLAGS D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2;
inline constexpr D3D12_RESOURCE_FLAGS D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4;
inline constexpr D3D12_RESOURCE_FLAGS D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE = 0x8;

enum D3D12_FEATURE : int32_t {
	D3D12_FEATURE_D3D12_OPTIONS = 0,
	D3D12_FEATURE_ARCHITECTURE = 1,
	D3D12_FEATURE_FEATURE_LEVELS = 2,
	D3D12_FEATURE_FORMAT_SUPPORT = 3,
	D3D12_FEATURE_D3D12_OPTIONS7 = 32,
};

enum D3D12_RESOURCE_BINDING_TIER : int32_t {
	D3D12_RESOURCE_BINDING_TIER_1 = 1,
	D3D12_RESOURCE_BINDING_TIER_2 = 2,
	D3D12_RESOURCE_BINDING_TIER_3 = 3,
};
enum D3D12_RESOURCE_HEAP_TIER : int32_t {
	D3D12_RESOURCE_HEAP_TIER_1 = 1,
	D3D12_RESOURCE_HEAP_TIER_2 = 2,
};
inline constexpr int32_t D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT = 2;
inline constexpr uint32_t D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD = 0x40;
inline constexpr uint32_t D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE = 0x80;

enum D3D12_DRED_ENABLEMENT : int32_t {
	D3D12_DRED_ENABLEMENT_SYSTEM_CONTROLLED = 0,
	D3D12_DRED_ENABLEMENT_FORCED_OFF = 1,
	D3D12_DRED_ENABLEMENT_FORCED_ON = 2,
};

// --- Records -------------------------------------------------------------

struct LUID {
	uint32_t LowPart;
	int32_t HighPart;
};

struct DXGI_ADAPTER_DESC1 {
	char16_t Description[128];
	UINT VendorId;
	UINT DeviceId;
	UINT SubSysId;
	UINT Revision;
	size_t DedicatedVideoMemory;
	size_t DedicatedSystemMemory;
	size_t SharedSystemMemory;
	LUID AdapterLuid;
	UINT Flags;
};

struct D3D12_COMMAND_QUEUE_DESC {
	D3D12_COMMAND_LIST_TYPE Type;
	int32_t Priority;
	D3D12_COMMAND_QUEUE_FLAGS Flags;
	UINT NodeMask;
};

struct D3D12_DESCRIPTOR_HEAP_DESC {
	D3D12_DESCRIPTOR_HEAP_TYPE Type;
	UINT NumDescriptors;
	D3D12_DESCRIPTOR_HEAP_FLAGS Flags;
	UINT NodeMask;
};
struct D3D12_CPU_DESCRIPTOR_HANDLE {
	size_t ptr;
};
struct D3D12_GPU_DESCRIPTOR_HANDLE {
	UINT64 ptr;
};

struct D3D12_QUERY_HEAP_DESC {
	D3D12_QUERY_HEAP_TYPE Type;
	UINT Count;
	UINT NodeMask;
};

struct D3D12_HEAP_PROPERTIES {
	D3D12_HEAP_TYPE Type;
	int32_t CPUPageProperty; // 0: unknown
	int32_t MemoryPoolPreference; // 0: unknown
	UINT CreationNodeMask;
	UINT VisibleNodeMask;
};

struct D3D12_HEAP_DESC {
	UINT64 SizeInBytes;
	D3D12_HEAP_PROPERTIES Properties;
	UINT64 Alignment;
	D3D12_HEAP_FLAGS Flags;
};

struct DXGI_SAMPLE_DESC {
	UINT Count;
	UINT Quality;
};

struct D3D12_RESOURCE_DESC {
	D3D12_RESOURCE_DIMENSION Dimension;
	UINT64 Alignment;
	UINT64 Width;
	UINT Height;
	uint16_t DepthOrArraySize;
	uint16_t MipLevels;
	DXGI_FORMAT Format;
	DXGI_SAMPLE_DESC SampleDesc;
	D3D12_TEXTURE_LAYOUT Layout;
	D3D12_RESOURCE_FLAGS Flags;
};

struct D3D12_DEPTH_STENCIL_VALUE {
	float Depth;
	uint8_t Stencil;
};
struct D3D12_CLEAR_VALUE {
	DXGI_FORMAT Format;
	union {
		float Color[4];
		D3D12_DEPTH_STENCIL_VALUE DepthStencil;
	};
};

struct D3D12_RESOURCE_ALLOCATION_INFO {
	UINT64 SizeInBytes;
	UINT64 Alignment;
};

struct D3D12_RANGE {
	size_t Begin;
	size_t End;
};

using D3D12_GPU_VIRTUAL_ADDRESS = UINT64;

struct ID3D12Resource;

// --- Texture copies ----------------------------------------------------------
// A subresource laid out in a buffer: rows of texel blocks RowPitch bytes
// apart (a multiple of 256) from Offset (a multiple of 512). Planes of
// depth-stencil textures are subresources of their own: depth first, then
// stencil (one byte a texel).

inline constexpr UINT D3D12_TEXTURE_DATA_PITCH_ALIGNMENT = 256;
inline constexpr UINT D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT = 512;

struct D3D12_SUBRESOURCE_FOOTPRINT {
	DXGI_FORMAT Format;
	UINT Width;
	UINT Height;
	UINT Depth;
	UINT RowPitch;
};
struct D3D12_PLACED_SUBRESOURCE_FOOTPRINT {
	UINT64 Offset;
	D3D12_SUBRESOURCE_FOOTPRINT Footprint;
};
enum D3D12_TEXTURE_COPY_TYPE : int32_t {
	D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0,
	D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1,
};
struct D3D12_TEXTURE_COPY_LOCATION {
	ID3D12Resource* pResource;
	D3D12_TEXTURE_COPY_TYPE Type;
	union {
		D3D12_PLACED_SUBRESOURCE_FOOTPRINT PlacedFootprint;
		// mip + array slice x mips + plane x mips x array size
		UINT SubresourceIndex;
	};
};
struct D3D12_BOX {
	UINT left;
	UINT top;
	UINT front;
	UINT right;
	UINT bottom;
	UINT back;
};

// --- Views, samplers, barriers and command-list records -----------------------

inline constexpr UINT D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING = 0x1688;
inline constexpr UINT D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES = 0xFFFFFFFF;

enum D3D12_SRV_DIMENSION : int32_t {
	D3D12_SRV_DIMENSION_UNKNOWN = 0,
	D3D12_SRV_DIMENSION_BUFFER = 1,
	D3D12_SRV_DIMENSION_TEXTURE1D = 2,
	D3D12_SRV_DIMENSION_TEXTURE1DARRAY = 3,
	D3D12_SRV_DIMENSION_TEXTURE2D = 4,
	D3D12_SRV_DIMENSION_TEXTURE2DARRAY = 5,
	D3D12_SRV_DIMENSION_TEXTURE3D = 8,
	D3D12_SRV_DIMENSION_TEXTURECUBE = 9,
	D3D12_SRV_DIMENSION_TEXTURECUBEARRAY = 10,
};
enum D3D12_UAV_DIMENSION : int32_t {
	D3D12_UAV_DIMENSION_UNKNOWN = 0,
	D3D12_UAV_DIMENSION_BUFFER = 1,
	D3D12_UAV_DIMENSION_TEXTURE1D = 2,
	D3D12_UAV_DIMENSION_TEXTURE1DARRAY = 3,
	D3D12_UAV_DIMENSION_TEXTURE2D = 4,
	D3D12_UAV_DIMENSION_TEXTURE2DARRAY = 5,
	D3D12_UAV_DIMENSION_TEXTURE3D = 8,
};
enum D3D12_RTV_DIMENSION : int32_t {
	D3D12_RTV_DIMENSION_UNKNOWN = 0,
	D3D12_RTV_DIMENSION_TEXTURE2D = 4,
	D3D12_RTV_DIMENSION_TEXTURE2DARRAY = 5,
};
enum D3D12_DSV_DIMENSION : int32_t {
	D3D12_DSV_DIMENSION_UNKNOWN = 0,
	D3D12_DSV_DIMENSION_TEXTURE2D = 3,
	D3D12_DSV_DIMENSION_TEXTURE2DARRAY = 4,
};
using D3D12_DSV_FLAGS = uint32_t;
inline constexpr D3D12_DSV_FLAGS D3D12_DSV_FLAG_NONE = 0;
inline constexpr D3D12_DSV_FLAGS D3D12_DSV_FLAG_READ_ONLY_DEPTH = 1;

// One range of views per dimension; the fields a dimension does not use stay 0.
struct D3D12_SHADER_RESOURCE_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D12_SRV_DIMENSION ViewDimension;
	UINT Shader4ComponentMapping;
	struct {
		UINT64 FirstElement;
		UINT NumElements;
		UINT StructureByteStride;
		UINT Flags;
	} Buffer;
	struct {
		UINT MostDetailedMip;
		UINT MipLevels;
		UINT FirstArraySlice; // the first face for cube arrays
		UINT ArraySize;       // the cube count for cube arrays
		UINT PlaneSlice;
		float ResourceMinLODClamp;
	} Texture;
};
struct D3D12_UNORDERED_ACCESS_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D12_UAV_DIMENSION ViewDimension;
	struct {
		UINT64 FirstElement;
		UINT NumElements;
		UINT StructureByteStride;
		UINT64 CounterOffsetInBytes;
		UINT Flags;
	} Buffer;
	struct {
		UINT MipSlice;
		UINT FirstArraySlice; // the first W slice of a volume
		UINT ArraySize;       // the W size of a volume
		UINT PlaneSlice;
	} Texture;
};
struct D3D12_CONSTANT_BUFFER_VIEW_DESC {
	D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
	UINT SizeInBytes;
};
struct D3D12_RENDER_TARGET_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D12_RTV_DIMENSION ViewDimension;
	UINT MipSlice;
	UINT FirstArraySlice;
	UINT ArraySize;
	UINT PlaneSlice;
};
struct D3D12_DEPTH_STENCIL_VIEW_DESC {
	DXGI_FORMAT Format;
	D3D12_DSV_DIMENSION ViewDimension;
	D3D12_DSV_FLAGS Flags;
	UINT MipSlice;
	UINT FirstArraySlice;
	UINT ArraySize;
};

enum D3D12_RESOURCE_BARRIER_TYPE : int32_t {
	D3D12_RESOURCE_BARRIER_TYPE_TRANSITION = 0,
	D3D12_RESOURCE_BARRIER_TYPE_ALIASING = 1,
	D3D12_RESOURCE_BARRIER_TYPE_UAV = 2,
};
using D3D12_RESOURCE_BARRIER_FLAGS = uint32_t;
inline constexpr D3D12_RESOURCE_BARRIER_FLAGS D3D12_RESOURCE_BARRIER_FLAG_NONE = 0;
inline constexpr D3D12_RESOURCE_BARRIER_FLAGS D3D12_RESOURCE_BARRIER_FLAG_BEGIN_ONLY = 1;
inline constexpr D3D12_RESOURCE_BARRIER_FLAGS D3D12_RESOURCE_BARRIER_FLAG_END_ONLY = 2;

struct ID3D12Resource;
struct D3D12_RESOURCE_TRANSITION_BARRIER {
	ID3D12Resource* pResource;
	UINT Subresource;
	D3D12_RESOURCE_STATES StateBefore;
	D3D12_RESOURCE_STATES StateAfter;
};
struct D3D12_RESOURCE_ALIASING_BARRIER {
	ID3D12Resource* pResourceBefore;
	ID3D12Resource* pResourceAfter;
};
struct D3D12_RESOURCE_UAV_BARRIER {
	ID3D12Resource* pResource;
};
struct D3D12_RESOURCE_BARRIER {
	D3D12_RESOURCE_BARRIER_TYPE Type;
	D3D12_RESOURCE_BARRIER_FLAGS Flags;
	union {
		D3D12_RESOURCE_TRANSITION_BARRIER Transition;
		D3D12_RESOURCE_ALIASING_BARRIER Aliasing;
		D3D12_RESOURCE_UAV_BARRIER UAV;
	};
};

struct D3D12_VIEWPORT {
	float TopLeftX;
	float TopLeftY;
	float Width;
	float Height;
	float MinDepth;
	float MaxDepth;
};
struct D3D12_RECT {
	int32_t left;
	int32_t top;
	int32_t right;
	int32_t bottom;
};
struct D3D12_VERTEX_BUFFER_VIEW {
	D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
	UINT SizeInBytes;
	UINT StrideInBytes;
};
struct D3D12_INDEX_BUFFER_VIEW {
	D3D12_GPU_VIRTUAL_ADDRESS BufferLocation;
	UINT SizeInBytes;
	DXGI_FORMAT Format;
};

enum D3D12_PRIMITIVE_TOPOLOGY : int32_t {
	D3D_PRIMITIVE_TOPOLOGY_UNDEFINED = 0,
	D3D_PRIMITIVE_TOPOLOGY_POINTLIST = 1,
	D3D_PRIMITIVE_TOPOLOGY_LINELIST = 2,
	D3D_PRIMITIVE_TOPOLOGY_LINESTRIP = 3,
	D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4,
	D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5,
};

enum D3D12_QUERY_TYPE : int32_t { D3D12_QUERY_TYPE_TIMESTAMP = 5 };

struct D3D12_FEATURE_DATA_D3D12_OPTIONS {
	BOOL DoublePrecisionFloatShaderOps;
	BOOL OutputMergerLogicOp;
	int32_t MinPrecisionSupport;
	int32_t TiledResourcesTier;
	int32_t ResourceBindingTier;
	BOOL PSSpecifiedStencilRefSupported;
	BOOL TypedUAVLoadAdditionalFormats;
	BOOL ROVsSupported;
	int32_t ConservativeRasterizationTier;
	UINT MaxGPUVirtualAddressBitsPerResource;
	BOOL StandardSwizzle64KBSupported;
	int32_t CrossNodeSharingTier;
	BOOL CrossAdapterRowMajorTextureSupported;
	BOOL VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation;
	int32_t ResourceHeapTier;
};

struct D3D12_FEATURE_DATA_D3D12_OPTIONS7 {
	int32_t MeshShaderTier;
	int32_t SamplerFeedbackTier;
};

struct D3D12_FEATURE_DATA_FEATURE_LEVELS {
	UINT NumFeatureLevels;
	const D3D_FEATURE_LEVEL* pFeatureLevelsRequested;
	D3D_FEATURE_LEVEL MaxSupportedFeatureLevel;
};

struct D3D12_FEATURE_DATA_FORMAT_SUPPORT {
	DXGI_FORMAT Format;
	uint32_t Support1;
	uint32_t Support2;
};

struct D3D12_FEATURE_DATA_ARCHITECTURE {
	UINT NodeIndex;
	BOOL TileBasedRenderer;
	BOOL UMA;
	BOOL CacheCoherentUMA;
};

// --- Root signatures -------------------------------------------------------
// A root signature is described, serialised into a blob by the entry point
// looked up with the device, and made from the blob by the device. Only
// version 1.0 descriptions exist here.

enum D3D_ROOT_SIGNATURE_VERSION : int32_t {
	D3D_ROOT_SIGNATURE_VERSION_1_0 = 1,
};

enum D3D12_ROOT_PARAMETER_TYPE : int32_t {
	D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE = 0,
	D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS = 1,
	D3D12_ROOT_PARAMETER_TYPE_CBV = 2,
	D3D12_ROOT_PARAMETER_TYPE_SRV = 3,
	D3D12_ROOT_PARAMETER_TYPE_UAV = 4,
};

enum D3D12_SHADER_VISIBILITY : int32_t {
	D3D12_SHADER_VISIBILITY_ALL = 0,
	D3D12_SHADER_VISIBILITY_VERTEX = 1,
	D3D12_SHADER_VISIBILITY_HULL = 2,
	D3D12_SHADER_VISIBILITY_DOMAIN = 3,
	D3D12_SHADER_VISIBILITY_GEOMETRY = 4,
	D3D12_SHADER_VISIBILITY_PIXEL = 5,
};

enum D3D12_DESCRIPTOR_RANGE_TYPE : int32_t {
	D3D12_DESCRIPTOR_RANGE_TYPE_SRV = 0,
	D3D12_DESCRIPTOR_RANGE_TYPE_UAV = 1,
	D3D12_DESCRIPTOR_RANGE_TYPE_CBV = 2,
	D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER = 3,
};
inline constexpr UINT D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND = 0xFFFFFFFF;

enum D3D12_FILTER : int32_t {
	D3D12_FILTER_MIN_MAG_MIP_POINT = 0,
	D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14,
	D3D12_FILTER_MIN_MAG_MIP_LINEAR = 0x15,
	D3D12_FILTER_ANISOTROPIC = 0x55,
	D3D12_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80,
	D3D12_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94,
	D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR = 0x95,
	D3D12_FILTER_COMPARISON_ANISOTROPIC = 0xD5,
};

enum D3D12_TEXTURE_ADDRESS_MODE : int32_t {
	D3D12_TEXTURE_ADDRESS_MODE_WRAP = 1,
	D3D12_TEXTURE_ADDRESS_MODE_MIRROR = 2,
	D3D12_TEXTURE_ADDRESS_MODE_CLAMP = 3,
	D3D12_TEXTURE_ADDRESS_MODE_BORDER = 4,
	D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE = 5,
};

enum D3D12_COMPARISON_FUNC : int32_t {
	D3D12_COMPARISON_FUNC_NEVER = 1,
	D3D12_COMPARISON_FUNC_LESS = 2,
	D3D12_COMPARISON_FUNC_EQUAL = 3,
	D3D12_COMPARISON_FUNC_LESS_EQUAL = 4,
	D3D12_COMPARISON_FUNC_GREATER = 5,
	D3D12_COMPARISON_FUNC_NOT_EQUAL = 6,
	D3D12_COMPARISON_FUNC_GREATER_EQUAL = 7,
	D3D12_COMPARISON_FUNC_ALWAYS = 8,
};

enum D3D12_STATIC_BORDER_COLOR : int32_t {
	D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK = 0,
	D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK = 1,
	D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE = 2,
};

using D3D12_ROOT_SIGNATURE_FLAGS = uint32_t;
inline constexpr D3D12_ROOT_SIGNATURE_FLAGS D3D12_ROOT_SIGNATURE_FLAG_NONE = 0;
inline constexpr D3D12_ROOT_SIGNATURE_FLAGS D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT = 0x1;

struct D3D12_DESCRIPTOR_RANGE {
	D3D12_DESCRIPTOR_RANGE_TYPE RangeType;
	UINT NumDescriptors;
	UINT BaseShaderRegister;
	UINT RegisterSpace;
	UINT OffsetInDescriptorsFromTableStart;
};

struct D3D12_ROOT_DESCRIPTOR_TABLE {
	UINT NumDescriptorRanges;
	const D3D12_DESCRIPTOR_RANGE* pDescriptorRanges;
};

struct D3D12_ROOT_CONSTANTS {
	UINT ShaderRegister;
	UINT RegisterSpace;
	UINT Num32BitValues;
};

struct D3D12_ROOT_DESCRIPTOR {
	UINT ShaderRegister;
	UINT RegisterSpace;
};

struct D3D12_ROOT_PARAMETER {
	D3D12_ROOT_PARAMETER_TYPE ParameterType;
	union {
		D3D12_ROOT_DESCRIPTOR_TABLE DescriptorTable;
		D3D12_ROOT_CONSTANTS Constants;
		D3D12_ROOT_DESCRIPTOR Descriptor;
	};
	D3D12_SHADER_VISIBILITY ShaderVisibility;
};

struct D3D12_STATIC_SAMPLER_DESC {
	D3D12_FILTER Filter;
	D3D12_TEXTURE_ADDRESS_MODE AddressU;
	D3D12_TEXTURE_ADDRESS_MODE AddressV;
	D3D12_TEXTURE_ADDRESS_MODE AddressW;
	float MipLODBias;
	UINT MaxAnisotropy;
	D3D12_COMPARISON_FUNC ComparisonFunc;
	D3D12_STATIC_BORDER_COLOR BorderColor;
	float MinLOD;
	float MaxLOD;
	UINT ShaderRegister;
	UINT RegisterSpace;
	D3D12_SHADER_VISIBILITY ShaderVisibility;
};

// A sampler of a descriptor heap: a static sampler's fields with a border
// colour of its own.
struct D3D12_SAMPLER_DESC {
	D3D12_FILTER Filter;
	D3D12_TEXTURE_ADDRESS_MODE AddressU;
	D3D12_TEXTURE_ADDRESS_MODE AddressV;
	D3D12_TEXTURE_ADDRESS_MODE AddressW;
	float MipLODBias;
	UINT MaxAnisotropy;
	D3D12_COMPARISON_FUNC ComparisonFunc;
	float BorderColor[4];
	float MinLOD;
	float MaxLOD;
};

struct D3D12_ROOT_SIGNATURE_DESC {
	UINT NumParameters;
	const D3D12_ROOT_PARAMETER* pParameters;
	UINT NumStaticSamplers;
	const D3D12_STATIC_SAMPLER_DESC* pStaticSamplers;
	D3D12_ROOT_SIGNATURE_FLAGS Flags;
};

struct D3D12_VERSIONED_ROOT_SIGNATURE_DESC {
	D3D_ROOT_SIGNATURE_VERSION Version;
	D3D12_ROOT_SIGNATURE_DESC Desc_1_0;
};

// --- Swap chains -------------------------------------------------------------

inline constexpr UINT DXGI_USAGE_SHADER_INPUT = 0x10;
inline constexpr UINT DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;

enum DXGI_SCALING : int32_t { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1 };
enum DXGI_SWAP_EFFECT : int32_t {
	DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
	DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};
enum DXGI_ALPHA_MODE : int32_t { DXGI_ALPHA_MODE_UNSPECIFIED = 0, DXGI_ALPHA_MODE_IGNORE = 3 };

// Presenting may tear: the flag names the present mode the swap chain uses
// when vertical sync is off.
inline constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 0x800;
// A present without vertical sync may tear (sync interval 0, swap chain made
// with DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING).
inline constexpr UINT DXGI_PRESENT_ALLOW_TEARING = 0x200;

inline constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 0x1;
inline constexpr UINT DXGI_MWA_NO_ALT_ENTER = 0x2;

struct DXGI_SWAP_CHAIN_DESC1 {
	UINT Width;
	UINT Height;
	DXGI_FORMAT Format;
	BOOL Stereo;
	DXGI_SAMPLE_DESC SampleDesc;
	UINT BufferUsage;
	UINT BufferCount;
	DXGI_SCALING Scaling;
	DXGI_SWAP_EFFECT SwapEffect;
	DXGI_ALPHA_MODE AlphaMode;
	UINT Flags;
};
// Full-screen swap chains are not made here: always null.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC;

// --- Interfaces ----------------------------------------------------------

struct IUnknown {
	virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
	virtual uint32_t AddRef() = 0;
	virtual uint32_t Release() = 0;

protected:
	virtual ~IUnknown() = default;
};

struct ID3DBlob : IUnknown {
	static constexpr IID kIID = IID::ID3DBlob;
	virtual void* GetBufferPointer() = 0;
	virtual size_t GetBufferSize() = 0;
};

struct ID3D12Object : IUnknown {
	static constexpr IID kIID = IID::ID3D12Object;
	virtual HRESULT SetName(const char16_t* name) = 0;
};
struct ID3D12DeviceChild : ID3D12Object {};
struct ID3D12Pageable : ID3D12DeviceChild {};

struct ID3D12Heap : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12Heap;
	virtual D3D12_HEAP_DESC GetDesc() = 0;
};

struct ID3D12Resource : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12Resource;
	// A null range reads the whole subresource.
	virtual HRESULT Map(UINT subresource, const D3D12_RANGE* readRange, void** data) = 0;
	// A null range means the whole subresource was written.
	virtual void Unmap(UINT subresource, const D3D12_RANGE* writtenRange) = 0;
	virtual D3D12_GPU_VIRTUAL_ADDRESS GetGPUVirtualAddress() = 0;
	virtual D3D12_RESOURCE_DESC GetDesc() = 0;
};

// Made from a serialised root signature (ID3D12Device::CreateRootSignature).
struct ID3D12RootSignature : ID3D12DeviceChild {
	static constexpr IID kIID = IID::ID3D12RootSignature;
};

struct ID3D12CommandAllocator : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12CommandAllocator;
	virtual HRESULT Reset() = 0;
};

struct ID3D12Fence : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12Fence;
	virtual UINT64 GetCompletedValue() = 0;
	// With a null event the call blocks until the fence reaches value.
	virtual HRESULT SetEventOnCompletion(UINT64 value, HANDLE event) = 0;
	// Sets the value from the processor.
	virtual HRESULT Signal(UINT64 value) = 0;
};

struct ID3D12DescriptorHeap : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12DescriptorHeap;
	virtual D3D12_DESCRIPTOR_HEAP_DESC GetDesc() = 0;
	virtual D3D12_CPU_DESCRIPTOR_HANDLE GetCPUDescriptorHandleForHeapStart() = 0;
	// Zero for a heap that is not shader-visible.
	virtual D3D12_GPU_DESCRIPTOR_HANDLE GetGPUDescriptorHandleForHeapStart() = 0;
};

struct ID3D12QueryHeap : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12QueryHeap;
};

// A compiled pipeline; the shader cache makes them.
struct ID3D12PipelineState : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12PipelineState;
};

struct ID3D12CommandList : ID3D12DeviceChild {
	static constexpr IID kIID = IID::ID3D12CommandList;
	virtual D3D12_COMMAND_LIST_TYPE GetType() = 0;
};

// Records GPU work for one queue until Close; a queue then executes it.
struct ID3D12GraphicsCommandList : ID3D12CommandList {
	static constexpr IID kIID = IID::ID3D12GraphicsCommandList;
	virtual HRESULT Close() = 0;
	virtual void ClearState(ID3D12PipelineState* pipeline) = 0;
	virtual void SetDescriptorHeaps(UINT count, ID3D12DescriptorHeap* const* heaps) = 0;
	virtual void ResourceBarrier(UINT count, const D3D12_RESOURCE_BARRIER* barriers) = 0;
	// A null region discards the whole resource.
	virtual void DiscardResource(ID3D12Resource* resource, const void* region) = 0;
	virtual void CopyBufferRegion(ID3D12Resource* dst, UINT64 dstOffset, ID3D12Resource* src, UINT64 srcOffset,
								  UINT64 bytes) = 0;
	virtual void CopyResource(ID3D12Resource* dst, ID3D12Resource* src) = 0;
	virtual void ClearRenderTargetView(D3D12_CPU_DESCRIPTOR_HANDLE view, const float color[4], UINT rectCount,
									   const D3D12_RECT* rects) = 0;
	// flags: 1 depth, 2 stencil.
	virtual void ClearDepthStencilView(D3D12_CPU_DESCRIPTOR_HANDLE view, UINT flags, float depth, uint8_t stencil,
									   UINT rectCount, const D3D12_RECT* rects) = 0;
	virtual void ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE gpuView, D3D12_CPU_DESCRIPTOR_HANDLE view,
											  ID3D12Resource* resource, const UINT values[4], UINT rectCount,
											  const D3D12_RECT* rects) = 0;
	virtual void ClearUnorderedAccessViewFloat(D3D12_GPU_DESCRIPTOR_HANDLE gpuView, D3D12_CPU_DESCRIPTOR_HANDLE view,
											   ID3D12Resource* resource, const float values[4], UINT rectCount,
											   const D3D12_RECT* rects) = 0;
	// contiguous: the count views follow the first one in its heap.
	virtual void OMSetRenderTargets(UINT count, const D3D12_CPU_DESCRIPTOR_HANDLE* targets, BOOL contiguous,
									const D3D12_CPU_DESCRIPTOR_HANDLE* depthStencil) = 0;
	virtual void OMSetBlendFactor(const float factor[4]) = 0;
	virtual void OMSetStencilRef(UINT reference) = 0;
	virtual void RSSetViewports(UINT count, const D3D12_VIEWPORT* viewports) = 0;
	virtual void RSSetScissorRects(UINT count, const D3D12_RECT* rects) = 0;
	virtual void IASetPrimitiveTopology(D3D12_PRIMITIVE_TOPOLOGY topology) = 0;
	virtual void IASetVertexBuffers(UINT firstSlot, UINT count, const D3D12_VERTEX_BUFFER_VIEW* views) = 0;
	virtual void IASetIndexBuffer(const D3D12_INDEX_BUFFER_VIEW* view) = 0;
	virtual void SetPipelineState(ID3D12PipelineState* pipeline) = 0;
	virtual void SetGraphicsRootSignature(ID3D12RootSignature* signature) = 0;
	virtual void SetComputeRootSignature(ID3D12RootSignature* signature) = 0;
	virtual void SetGraphicsRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE table) = 0;
	virtual void SetComputeRootDescriptorTable(UINT index, D3D12_GPU_DESCRIPTOR_HANDLE table) = 0;
	virtual void SetGraphicsRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
	virtual void SetComputeRootConstantBufferView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
	// Root constants: count 32-bit values from data to the parameter's
	// values from offset on.
	virtual void SetGraphicsRoot32BitConstant(UINT index, UINT value, UINT offset) = 0;
	virtual void SetComputeRoot32BitConstant(UINT index, UINT value, UINT offset) = 0;
	virtual void SetGraphicsRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) = 0;
	virtual void SetComputeRoot32BitConstants(UINT index, UINT count, const void* data, UINT offset) = 0;
	// Root shader-resource and unordered-access views: raw or structured
	// buffers from the address to the end of their buffer.
	virtual void SetGraphicsRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
	virtual void SetComputeRootShaderResourceView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
	virtual void SetGraphicsRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
	virtual void SetComputeRootUnorderedAccessView(UINT index, D3D12_GPU_VIRTUAL_ADDRESS address) = 0;
	virtual void DrawInstanced(UINT vertexCount, UINT instanceCount, UINT startVertex, UINT startInstance) = 0;
	virtual void DrawIndexedInstanced(UINT indexCount, UINT instanceCount, UINT startIndex, int32_t baseVertex,
									  UINT startInstance) = 0;
	virtual void Dispatch(UINT x, UINT y, UINT z) = 0;
	virtual void EndQuery(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT index) = 0;
	virtual void ResolveQueryData(ID3D12QueryHeap* heap, D3D12_QUERY_TYPE type, UINT start, UINT count,
								  ID3D12Resource* destination, UINT64 offset) = 0;
	// Between a buffer footprint and a texture subresource, or between two
	// texture subresources of one size; a null box copies the whole source.
	virtual void CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT dstX, UINT dstY, UINT dstZ,
								   const D3D12_TEXTURE_COPY_LOCATION* src, const D3D12_BOX* srcBox) = 0;
};

struct ID3D12CommandQueue : ID3D12Pageable {
	static constexpr IID kIID = IID::ID3D12CommandQueue;
	// Sets the fence to value once the work submitted before has finished.
	virtual HRESULT Signal(ID3D12Fence* fence, UINT64 value) = 0;
	// Work submitted after waits until the fence reaches value.
	virtual HRESULT Wait(ID3D12Fence* fence, UINT64 value) = 0;
	virtual HRESULT GetTimestampFrequency(UINT64* frequency) = 0;
	virtual D3D12_COMMAND_QUEUE_DESC GetDesc() = 0;
	// Runs closed lists of the queue's type, in order, after the work before.
	virtual void ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) = 0;
};

// Pipeline-state descriptions.
enum D3D12_BLEND : int32_t {
	D3D12_BLEND_ZERO = 1,
	D3D12_BLEND_ONE = 2,
	D3D12_BLEND_SRC_COLOR = 3,
	D3D12_BLEND_INV_SRC_COLOR = 4,
	D3D12_BLEND_SRC_ALPHA = 5,
	D3D12_BLEND_INV_SRC_ALPHA = 6,
	D3D12_BLEND_DEST_ALPHA = 7,
	D3D12_BLEND_INV_DEST_ALPHA = 8,
	D3D12_BLEND_DEST_COLOR = 9,
	D3D12_BLEND_INV_DEST_COLOR = 10,
	D3D12_BLEND_SRC_ALPHA_SAT = 11,
	D3D12_BLEND_BLEND_FACTOR = 14,
	D3D12_BLEND_INV_BLEND_FACTOR = 15,
};
enum D3D12_BLEND_OP : int32_t {
	D3D12_BLEND_OP_ADD = 1,
	D3D12_BLEND_OP_SUBTRACT = 2,
	D3D12_BLEND_OP_REV_SUBTRACT = 3,
	D3D12_BLEND_OP_MIN = 4,
	D3D12_BLEND_OP_MAX = 5,
};
enum D3D12_LOGIC_OP : int32_t { D3D12_LOGIC_OP_CLEAR = 0, D3D12_LOGIC_OP_NOOP = 4 };
enum D3D12_STENCIL_OP : int32_t {
	D3D12_STENCIL_OP_KEEP = 1,
	D3D12_STENCIL_OP_ZERO = 2,
	D3D12_STENCIL_OP_REPLACE = 3,
	D3D12_STENCIL_OP_INCR_SAT = 4,
	D3D12_STENCIL_OP_DECR_SAT = 5,
	D3D12_STENCIL_OP_INVERT = 6,
	D3D12_STENCIL_OP_INCR = 7,
	D3D12_STENCIL_OP_DECR = 8,
};
enum D3D12_FILL_MODE : int32_t { D3D12_FILL_MODE_WIREFRAME = 2, D3D12_FILL_MODE_SOLID = 3 };
enum D3D12_CULL_MODE : int32_t { D3D12_CULL_MODE_NONE = 1, D3D12_CULL_MODE_FRONT = 2, D3D12_CULL_MODE_BACK = 3 };
enum D3D12_CONSERVATIVE_RASTERIZATION_MODE : int32_t {
	D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF = 0,
	D3D12_CONSERVATIVE_RASTERIZATION_MODE_ON = 1,
};
enum D3D12_DEPTH_WRITE_MASK : int32_t { D3D12_DEPTH_WRITE_MASK_ZERO = 0, D3D12_DEPTH_WRITE_MASK_ALL = 1 };
enum D3D12_INPUT_CLASSIFICATION : int32_t {
	D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA = 0,
	D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA = 1,
};
enum D3D12_INDEX_BUFFER_STRIP_CUT_VALUE : int32_t { D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED = 0 };
enum D3D12_PRIMITIVE_TOPOLOGY_TYPE : int32_t {
	D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED = 0,
	D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT = 1,
	D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE = 2,
	D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE = 3,
};

struct D3D12_SHADER_BYTECODE {
	const void* pShaderBytecode;
	size_t BytecodeLength;
};
struct D3D12_RENDER_TARGET_BLEND_DESC {
	BOOL BlendEnable;
	BOOL LogicOpEnable;
	D3D12_BLEND SrcBlend;
	D3D12_BLEND DestBlend;
	D3D12_BLEND_OP BlendOp;
	D3D12_BLEND SrcBlendAlpha;
	D3D12_BLEND DestBlendAlpha;
	D3D12_BLEND_OP BlendOpAlpha;
	D3D12_LOGIC_OP LogicOp;
	uint8_t RenderTargetWriteMask;
};
struct D3D12_BLEND_DESC {
	BOOL AlphaToCoverageEnable;
	BOOL IndependentBlendEnable;
	D3D12_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
struct D3D12_RASTERIZER_DESC {
	D3D12_FILL_MODE FillMode;
	D3D12_CULL_MODE CullMode;
	BOOL FrontCounterClockwise;
	int32_t DepthBias;
	float DepthBiasClamp;
	float SlopeScaledDepthBias;
	BOOL DepthClipEnable;
	BOOL MultisampleEnable;
	BOOL AntialiasedLineEnable;
	UINT ForcedSampleCount;
	D3D12_CONSERVATIVE_RASTERIZATION_MODE ConservativeRaster;
};
struct D3D12_DEPTH_STENCILOP_DESC {
	D3D12_STENCIL_OP StencilFailOp;
	D3D12_STENCIL_OP StencilDepthFailOp;
	D3D12_STENCIL_OP StencilPassOp;
	D3D12_COMPARISON_FUNC StencilFunc;
};
struct D3D12_DEPTH_STENCIL_DESC {
	BOOL DepthEnable;
	D3D12_DEPTH_WRITE_MASK DepthWriteMask;
	D3D12_COMPARISON_FUNC DepthFunc;
	BOOL StencilEnable;
	uint8_t StencilReadMask;
	uint8_t StencilWriteMask;
	D3D12_DEPTH_STENCILOP_DESC FrontFace;
	D3D12_DEPTH_STENCILOP_DESC BackFace;
};
struct D3D12_INPUT_ELEMENT_DESC {
	const char* SemanticName;
	UINT SemanticIndex;
	DXGI_FORMAT Format;
	UINT InputSlot;
	UINT AlignedByteOffset;
	D3D12_INPUT_CLASSIFICATION InputSlotClass;
	UINT InstanceDataStepRate;
};
struct D3D12_INPUT_LAYOUT_DESC {
	const D3D12_INPUT_ELEMENT_DESC* pInputElementDescs;
	UINT NumElements;
};
struct D3D12_STREAM_OUTPUT_DESC {
	const void* pSODeclaration;
	UINT NumEntries;
	const UINT* pBufferStrides;
	UINT NumStrides;
	UINT RasterizedStream;
};
struct D3D12_CACHED_PIPELINE_STATE {
	const void* pCachedBlob;
	size_t CachedBlobSizeInBytes;
};
struct D3D12_GRAPHICS_PIPELINE_STATE_DESC {
	ID3D12RootSignature* pRootSignature;
	D3D12_SHADER_BYTECODE VS;
	D3D12_SHADER_BYTECODE PS;
	D3D12_SHADER_BYTECODE DS;
	D3D12_SHADER_BYTECODE HS;
	D3D12_SHADER_BYTECODE GS;
	D3D12_STREAM_OUTPUT_DESC StreamOutput;
	D3D12_BLEND_DESC BlendState;
	UINT SampleMask;
	D3D12_RASTERIZER_DESC RasterizerState;
	D3D12_DEPTH_STENCIL_DESC DepthStencilState;
	D3D12_INPUT_LAYOUT_DESC InputLayout;
	D3D12_INDEX_BUFFER_STRIP_CUT_VALUE IBStripCutValue;
	D3D12_PRIMITIVE_TOPOLOGY_TYPE PrimitiveTopologyType;
	UINT NumRenderTargets;
	DXGI_FORMAT RTVFormats[8];
	DXGI_FORMAT DSVFormat;
	DXGI_SAMPLE_DESC SampleDesc;
	UINT NodeMask;
	D3D12_CACHED_PIPELINE_STATE CachedPSO;
	UINT Flags;
};
struct D3D12_COMPUTE_PIPELINE_STATE_DESC {
	ID3D12RootSignature* pRootSignature;
	D3D12_SHADER_BYTECODE CS;
	UINT NodeMask;
	D3D12_CACHED_PIPELINE_STATE CachedPSO;
	UINT Flags;
};

struct ID3D12Device : ID3D12Object {
	static constexpr IID kIID = IID::ID3D12Device;
	virtual HRESULT CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID iid, void** queue) = 0;
	virtual HRESULT CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID iid, void** allocator) = 0;
	virtual HRESULT CreateDescriptorHeap(const D3D12_DESCRIPTOR_HEAP_DESC* desc, REFIID iid, void** heap) = 0;
	virtual UINT GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE type) = 0;
	virtual HRESULT CreateQueryHeap(const D3D12_QUERY_HEAP_DESC* desc, REFIID iid, void** heap) = 0;
	virtual HRESULT CreateFence(UINT64 initialValue, D3D12_FENCE_FLAGS flags, REFIID iid, void** fence) = 0;
	virtual HRESULT CreateHeap(const D3D12_HEAP_DESC* desc, REFIID iid, void** heap) = 0;
	virtual HRESULT CreateCommittedResource(const D3D12_HEAP_PROPERTIES* heapProperties, D3D12_HEAP_FLAGS heapFlags,
											const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES initialState,
											const D3D12_CLEAR_VALUE* clearValue, REFIID iid, void** resource) = 0;
	virtual HRESULT CreatePlacedResource(ID3D12Heap* heap, UINT64 heapOffset, const D3D12_RESOURCE_DESC* desc,
										 D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
										 REFIID iid, void** resource) = 0;
	virtual D3D12_RESOURCE_ALLOCATION_INFO GetResourceAllocationInfo(UINT visibleMask, UINT count,
																	 const D3D12_RESOURCE_DESC* descs) = 0;
	virtual HRESULT CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) = 0;
	// From the blob that D3D12SerializeVersionedRootSignature made.
	virtual HRESULT CreateRootSignature(UINT nodeMask, const void* blob, size_t blobSize, REFIID iid,
										void** signature) = 0;
	// An open list on the allocator, of the allocator's type.
	virtual HRESULT CreateCommandList(UINT nodeMask, D3D12_COMMAND_LIST_TYPE type, ID3D12CommandAllocator* allocator,
									  ID3D12PipelineState* initial, REFIID iid, void** list) = 0;
	// Views and samplers are written into a descriptor of a heap of their
	// type; a null resource writes a null view of the description's shape.
	virtual void CreateShaderResourceView(ID3D12Resource* resource, const D3D12_SHADER_RESOURCE_VIEW_DESC* desc,
										  D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
	virtual void CreateUnorderedAccessView(ID3D12Resource* resource, ID3D12Resource* counter,
										   const D3D12_UNORDERED_ACCESS_VIEW_DESC* desc,
										   D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
	virtual void CreateConstantBufferView(const D3D12_CONSTANT_BUFFER_VIEW_DESC* desc,
										  D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
	virtual void CreateRenderTargetView(ID3D12Resource* resource, const D3D12_RENDER_TARGET_VIEW_DESC* desc,
										D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
	virtual void CreateDepthStencilView(ID3D12Resource* resource, const D3D12_DEPTH_STENCIL_VIEW_DESC* desc,
										D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
	virtual void CreateSampler(const D3D12_SAMPLER_DESC* desc, D3D12_CPU_DESCRIPTOR_HANDLE destination) = 0;
	virtual void CopyDescriptorsSimple(UINT count, D3D12_CPU_DESCRIPTOR_HANDLE destination,
									   D3D12_CPU_DESCRIPTOR_HANDLE source, D3D12_DESCRIPTOR_HEAP_TYPE type) = 0;
	virtual HRESULT CreateGraphicsPipelineState(const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc, REFIID iid,
												void** pipeline) = 0;
	virtual HRESULT CreateComputePipelineState(const D3D12_COMPUTE_PIPELINE_STATE_DESC* desc, REFIID iid,
											   void** pipeline) = 0;
	// The buffer layout of count subresources from first, placed from
	// baseOffset; any out array may be null. An invalid description gives
	// UINT64_MAX as the total and as each offset.
	virtual void GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count, UINT64 baseOffset,
									   D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rowCounts,
									   UINT64* rowBytes, UINT64* totalBytes) = 0;
};

struct ID3D12Device1 : ID3D12Device {
	static constexpr IID kIID = IID::ID3D12Device1;
	virtual HRESULT SetResidencyPriority(UINT count, ID3D12Pageable* const* objects,
										 const D3D12_RESIDENCY_PRIORITY* priorities) = 0;
};

// Offered by devices that create heaps without zero-filling them.
struct ID3D12Device8 : ID3D12Device1 {
	static constexpr IID kIID = IID::ID3D12Device8;
};

struct ID3D12DeviceRemovedExtendedDataSettings1 : IUnknown {
	static constexpr IID kIID = IID::ID3D12DeviceRemovedExtendedDataSettings1;
	virtual void SetAutoBreadcrumbsEnablement(D3D12_DRED_ENABLEMENT enablement) = 0;
	virtual void SetPageFaultEnablement(D3D12_DRED_ENABLEMENT enablement) = 0;
	virtual void SetBreadcrumbContextEnablement(D3D12_DRED_ENABLEMENT enablement) = 0;
};

struct IDXGIAdapter1 : IUnknown {
	static constexpr IID kIID = IID::IDXGIAdapter1;
	virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

struct IDXGIFactory1 : IUnknown {
	static constexpr IID kIID = IID::IDXGIFactory1;
	// DXGI_ERROR_NOT_FOUND past the last adapter.
	virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};
struct IDXGISwapChain1 : IUnknown {
	static constexpr IID kIID = IID::IDXGISwapChain1;
	// The back buffer of that index as an ID3D12Resource (a reference for the
	// caller). Every such reference must be released before ResizeBuffers.
	virtual HRESULT GetBuffer(UINT index, REFIID iid, void** buffer) = 0;
	// A count of 0 keeps the buffer count and DXGI_FORMAT_UNKNOWN the format.
	virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
	virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
	// Shows the current back buffer once the presenting queue's earlier work
	// is done, and moves on to the next buffer. syncInterval: 0 (no wait for
	// vertical sync) to 4; flags: 0 or DXGI_PRESENT_ALLOW_TEARING. Anything
	// else is DXGI_ERROR_INVALID_CALL.
	virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
};

struct IDXGISwapChain3 : IDXGISwapChain1 {
	static constexpr IID kIID = IID::IDXGISwapChain3;
	// The buffer the next present shows.
	virtual UINT GetCurrentBackBufferIndex() = 0;
};

struct IDXGIFactory2 : IDXGIFactory1 {
	static constexpr IID kIID = IID::IDXGIFactory2;
	// device: the command queue that presents; fullscreen and output: null.
	virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
										   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreen, IUnknown* output,
										   IDXGISwapChain1** swapchain) = 0;
	// The window layer owns the window's keys and modes: nothing to associate.
	virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
};

struct IDXGIFactory4 : IDXGIFactory2 {
	static constexpr IID kIID = IID::IDXGIFactory4;
};

// The identity of the interface that an out pointer receives.
template <class T>
constexpr IID IidOf(T**)
{
	return T::kIID;
}
#define IID_PPV_ARGS(pp) IidOf(pp), reinterpret_cast<void**>(pp)

// --- Entry points --------------------------------------------------------

// Looked up in "d3d12.dll" by these names.
using PFN_D3D12_CREATE_DEVICE = HRESULT (*)(IUnknown* adapter, D3D_FEATURE_LEVEL minimumLevel, REFIID iid,
											void** device);
using PFN_D3D12_GET_DEBUG_INTERFACE = HRESULT (*)(REFIID iid, void** debug);
using PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE = HRESULT (*)(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc,
																 ID3DBlob** blob, ID3DBlob** errorBlob);
using PFN_CREATE_DXGI_FACTORY1 = HRESULT (*)(REFIID iid, void** factory);

// The factory of the back end's "dxgi.dll"; DXGI_ERROR_UNSUPPORTED when the
// library is missing.
HRESULT CreateDXGIFactory1(REFIID iid, void** factory);

// Releases and clears an interface pointer.
template <class T>
inline void SafeRelease(T*& object)
{
	if (object) {
		object->Release();
		object = nullptr;
	}
}

// Render passes: every piece of GPU work reaches the device as a
// reference-counted pass of one of nine kinds, made by the submission
// graph's factories for a requested queue, configured through its kind's
// operations and added to a submission queue. Before recording, the graph
// asks every pass which resources it uses and how (ForEachResourceUsage),
// orders the passes, places transient resources and writes each pass's
// barrier list; the recorder then records the passes in order, and at frame
// end the passes whose Record asked for it are called once more.
#pragma once
#include "BT/device/reGFXResource.h"
#include "BT/device/rePipelineFields.h"
#include "BT/device/reResourceViews.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/streams/crTypeInfo.h"
#include "MOR/tasks/crTask.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace BT {

class TSubmissionQueue;
class TSceneDescr;
class TSubmissionRecorder;
class TSubmissionGraph;
struct D3D12ResourceData;

// How a pass uses one resource: the flags below, and the queue byte of the
// pass in bits 17 to 24.
using ResourcePassUsage = uint32_t;
enum : uint32_t {
	kUsageRead = 0x1,
	kUsageWrite = 0x2,
	kUsageNonPixelStage = 0x4,
	kUsagePixelStage = 0x8,
	kUsageComputeStage = 0x10,
	kUsageDepthStencil = 0x100,
	kUsageRenderTarget = 0x200,
	kUsageShaderResource = 0x400,
	kUsageUnorderedAccess = 0x800,
	kUsageConstantBuffer = 0x1000,
	kUsageVertexBuffer = 0x2000,
	kUsageIndexBuffer = 0x4000,
	kUsagePresent = 0x8000,
	kUsageCopy = 0x10000,
	kUsageKindMask = 0x1FF00,
};
constexpr ResourcePassUsage UsageOnQueue(uint32_t flags, uint8_t queue) { return flags | uint32_t(queue) << 17; }
constexpr uint8_t UsageQueue(ResourcePassUsage usage) { return uint8_t(usage >> 17); }

enum EPassKind : uint32_t {
	PassKindGraphics = 0,
	PassKindCompute = 1,
	PassKindClear = 3,
	PassKindUpload = 4,
	PassKindDownload = 5,
	PassKindMipGen = 6,
	PassKindMemCopy = 7,
	PassKindPresent = 8,
	PassKindTemporal = 9,
};

enum EBarrierKind : uint32_t {
	BarrierTransition = 1,
	BarrierTransitionBegin = 2,
	BarrierTransitionEnd = 3,
	BarrierPostTransition = 4,
	BarrierPostTransitionBegin = 5,
	BarrierPostTransitionEnd = 6,
	BarrierActivate = 7,
	BarrierDiscard = 8,
	BarrierUav = 9,
	BarrierWait = 10,
	BarrierSignal = 11,
};

inline constexpr uint32_t kNoState = 0xFFFFFFFF;
inline constexpr uint64_t kNoValue = ~uint64_t(0);

// One entry of a pass's barrier list, written by the graph and issued by the
// recorder around the pass.
struct PassBarrierRecord {
	uint32_t m_kind;
	D3D12ResourceData* m_resource;
	uint32_t m_before;
	uint32_t m_after;
	uint8_t m_queue;
	uint8_t m_otherQueue;
	uint64_t m_value;
};

// The device data of every D3D12 pass: its barrier list, the first 32
// records inside the pass.
struct D3D12PassData {
	MOR::fat_vector<PassBarrierRecord, 32> m_barriers;
};

template <class Data>
class IDevicePassData {
public:
	Data m_devicePassData;
};

// A box of the passes: left, top, front, right, bottom, back.
struct TBox {
	int32_t m_left = 0, m_top = 0, m_front = 0, m_right = 0, m_bottom = 0, m_back = 0;
};


class ProgramHandle;

// Turns a program handle into its compiled program's pipeline fields, or
// null when none could be had, and stamps the program with the frame that
// uses it. The shader cache answers it.
class IProgramResolver {
public:
	virtual const TPipelineFields* ResolveProgram(ProgramHandle* handle, uint64_t frame) = 0;

protected:
	~IProgramResolver() = default;
};

// Table kinds of descriptor tables.
enum ETableKind : uint32_t {
	TableSamplers = 1,
	TableShaderResources = 2,
	TableUnorderedAccess = 3,
	TableConstantBuffers = 4,
};

class PassDependencies {
public:
	using UsageCallback = std::function<void(GFXResource*, ResourcePassUsage)>;
	// Calls the callback once for every resource the pass uses.
	virtual void ForEachResourceUsage(UsageCallback callback) { (void)callback; }

protected:
	~PassDependencies() = default;
};

class TRenderPass : public MOR::RefCounted, public PassDependencies {
public:
	virtual EPassKind GetKind() const = 0;
	// True when the pass has put other work in its place and must not be
	// appended itself.
	virtual bool OnAddToQueue(TSubmissionQueue* queue)
	{
		(void)queue;
		return false;
	}
	virtual void OnAddedToQueue(TSubmissionQueue* queue) { (void)queue; }
	// 1 asks for OnSubmitted once the frame's command lists were submitted.
	virtual int Record(TSubmissionRecorder* recorder)
	{
		(void)recorder;
		return 0;
	}
	virtual void OnSubmitted(TSubmissionRecorder* recorder) { (void)recorder; }
	virtual uint8_t GetQueue() const = 0;
	// The recorder carries the barriers of such a pass over to the next one.
	virtual bool RecordsNothing() const { return false; }
	// True when the pass writes every byte of the resource.
	virtual bool OverwritesResource(GFXResource* resource) const
	{
		(void)resource;
		return false;
	}

	D3D12PassData* m_passData = nullptr;
};

// --- Kinds ---------------------------------------------------------------------

// The recording operations: each appends a command or descriptions to the
// pass and returns ranges of the latter ({first index, count} as the low and
// high 32 bits; 0 is no binding). Nothing reaches the device until the pass
// is recorded, so any thread may fill a pass.
class TGraphicsPass : public TRenderPass {
public:
	EPassKind GetKind() const override { return PassKindGraphics; }
	virtual void SetRootSignature(uint32_t index) = 0;
	virtual void SetProgram(ProgramHandle* program) = 0;
	virtual uint64_t AddSamplers(const TSamplerDesc* states, uint32_t count) = 0;
	virtual uint64_t AddShaderResourceViews(const TTextureViewDesc* views, uint32_t count) = 0;
	virtual uint64_t AddUnorderedAccessViews(const TUAVViewDesc* views, uint32_t count) = 0;
	virtual uint64_t AddConstantBuffers(const TSubresourceBinding* bindings, uint32_t count) = 0;
	virtual void SetRootConstantBuffer(uint32_t rootParameter, const TSubresourceBinding& binding) = 0;
	virtual void BeginMarker(const char* text) = 0;
	virtual void EndMarker() = 0;
	virtual void SetVertexBuffer(uint32_t slot, GFXResource* buffer, uint32_t stride, uint32_t offset) = 0;
	virtual void SetIndexBuffer(GFXResource* buffer, EDataFormat format) = 0;
	virtual void SetViewport(const TBox& box, float minDepth, float maxDepth) = 0;
	virtual void SetScissor(const TBox& box) = 0;
	virtual void SetStencilRef(uint8_t reference, uint8_t second) = 0;
	virtual void SetBlendFactor(const float factor[4]) = 0;
	virtual uint64_t AddRenderTargets(const TRenderTargetBinding* bindings, uint32_t count) = 0;
	virtual uint64_t AddDepthStencil(const TDepthStencilViewDesc& binding) = 0;
	virtual void SetTargets(uint64_t depthStencil, uint64_t renderTargets) = 0;
	virtual void Draw(uint32_t vertexCount, uint32_t startVertex, uint32_t instanceCount, uint32_t startInstance) = 0;
	virtual void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex, uint32_t instanceCount,
							 uint32_t startInstance) = 0;
	virtual void SetTable(uint32_t tableKind, uint32_t rootParameter, uint64_t range) = 0;
};

class TComputePass : public TRenderPass {
public:
	EPassKind GetKind() const override { return PassKindCompute; }
	virtual void SetRootSignature(uint32_t index) = 0;
	virtual void SetProgram(ProgramHandle* program) = 0;
	virtual uint64_t AddSamplers(const TSamplerDesc* states, uint32_t count) = 0;
	virtual uint64_t AddShaderResourceViews(const TTextureViewDesc* views, uint32_t count) = 0;
	virtual uint64_t AddUnorderedAccessViews(const TUAVViewDesc* views, uint32_t count) = 0;
	virtual uint64_t AddConstantBuffers(const TSubresourceBinding* bindings, uint32_t count) = 0;
	virtual void SetRootConstantBuffer(uint32_t rootParameter, const TSubresourceBinding& binding) = 0;
	virtual void BeginMarker(const char* text) = 0;
	virtual void EndMarker() = 0;
	virtual void Dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;
	virtual void SetTable(uint32_t tableKind, uint32_t rootParameter, uint64_t range) = 0;
};

// Fills one target with the clear value of its resource: a depth-stencil
// target, a render target or an unordered-access view by the matching clear
// command, or a texture that is only a shader resource by copying a cleared
// scratch texture over it tile by tile.
class TClearPass : public TRenderPass {
public:
	enum EClearKind : uint32_t {
		ClearNone = 0,
		ClearTexture = 1,
		ClearUnorderedAccess = 2,
		ClearSubresource = 3,
		ClearRenderTarget = 4,
		ClearDepthStencil = 5,
	};
	static constexpr int32_t kBoxUnset = 0x7FFFFFFF;

	// The target follows the resource's first usage of depth-stencil, render
	// target, unordered access and shader resource; none leaves no target.
	TClearPass(MOR::RCPtr<GFXResource> target, uint8_t queue);
	EPassKind GetKind() const override { return PassKindClear; }
	uint8_t GetQueue() const override { return m_queue; }
	bool OverwritesResource(GFXResource* resource) const override;
	void ForEachResourceUsage(UsageCallback callback) override;

	// Each stores the kind and the binding, takes the resource's clear value
	// and resets the box to the whole target.
	void SetDepthStencilTarget(const TDepthStencilViewDesc& binding);
	void SetRenderTarget(const TRenderTargetBinding& binding);
	void SetSubresource(const TSubresourceBinding& binding);
	void SetUnorderedAccessTarget(const TUAVViewDesc& view);
	// Also picks the view format the scratch texture is made in.
	void SetTexture(const TTextureViewDesc& view);

	void ResetBox() { m_box = {0, 0, kBoxUnset, 0, 0, kBoxUnset}; }
	bool BoxEmpty() const;
	GFXResource* Target() const { return m_target; }

	// The uncompressed format whose texel holds one block of the format:
	// 64-bit blocks give fmt_float32_c2, 128-bit ones fmt_float32_c4.
	static uint32_t ScratchFormat(uint32_t format);

	uint32_t m_clearKind = ClearNone;
	GFXResourceDesc::ClearValue m_clearValue{};
	TBox m_box{0, 0, kBoxUnset, 0, 0, kBoxUnset};
	uint8_t m_queue;
	MOR::RCPtr<GFXResource> m_target;
	// The binding of the clear kind; the others stay empty.
	TDepthStencilViewDesc m_depthStencil;
	TRenderTargetBinding m_renderTarget;
	TSubresourceBinding m_subresource;
	TUAVViewDesc m_unorderedAccess;
	TTextureViewDesc m_texture;

private:
	void Target(uint32_t kind, const MOR::RCPtr<GFXResource>& resource);
};

// Moves bytes from the processor into a buffer or a texture region through
// a staging resource in upload memory; adding the pass appends the copy.
class TUploadPass : public TRenderPass {
public:
	explicit TUploadPass(uint8_t queue) : m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindUpload; }
	uint8_t GetQueue() const override { return m_queue; }
	bool RecordsNothing() const override { return true; }

	// Each Begin makes a fresh staging resource and maps it; EndUpload
	// unmaps it. A failed map returns its result and leaves the pointer
	// null. The state arguments are not used.
	virtual HRESULT BeginBufferUpload(GFXResource* destination, uint32_t state, uint32_t offset, uint32_t size,
									  void** pointer) = 0;
	// BeginBufferUpload for a caller that writes every byte of the region
	// before EndUpload: the staging memory need not be cleared first. What
	// the staging holds past the region is cleared as before.
	virtual HRESULT BeginBufferOverwrite(GFXResource* destination, uint32_t offset, uint32_t size, void** pointer)
	{
		return BeginBufferUpload(destination, 0, offset, size, pointer);
	}
	// Zero extents reach the edge of the mip; width and height are rounded
	// up to whole blocks.
	virtual HRESULT BeginTextureUpload(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y, uint32_t z,
									   uint32_t width, uint32_t height, uint32_t depth, uint32_t* rowPitch,
									   uint32_t* slicePitch, void** pointer) = 0;
	virtual void EndUpload() = 0;
	virtual HRESULT UploadBytes(GFXResource* destination, uint32_t state, uint32_t offset, uint32_t size,
								const void* bytes) = 0;
	// Zero source pitches mean rows and slices packed without gaps.
	virtual HRESULT UploadTexture(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y, uint32_t z,
								  uint32_t width, uint32_t height, uint32_t depth, const void* bytes,
								  uint32_t sourceRowPitch = 0, uint32_t sourceSlicePitch = 0) = 0;
	HRESULT UploadTexture(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y, uint32_t width,
						  uint32_t height, const void* bytes, uint32_t sourceRowPitch = 0)
	{
		return UploadTexture(destination, mip, x, y, 0, width, height, 1, bytes, sourceRowPitch);
	}

	uint8_t m_queue;
};

class TDownloadPassListener;

// One region a download pass reads back. Buffers read m_x as the byte
// offset and m_width as the byte count; zero extents reach the edge.
struct TDownloadRegion {
	MOR::RCPtr<GFXResource> m_resource;
	TDownloadPassListener* m_listener = nullptr;
	uint32_t m_x = 0, m_y = 0, m_z = 0;
	uint32_t m_width = 0, m_height = 0, m_depth = 0;
	uint32_t m_mip = 0, m_plane = 0;
	// Made when the pass is added to a queue.
	MOR::RCPtr<GFXResource> m_readback;

	uint32_t Offset() const { return m_x; }
	uint32_t Size() const { return m_width; }
};

class TDownloadPass : public TRenderPass {
public:
	using IListener = TDownloadPassListener;

	TDownloadPass(uint8_t queue, MOR::TaskQueue* listenerQueue) : m_queue(queue), m_listenerQueue(listenerQueue) {}
	// The results go to the listeners from the device pass's destructor,
	// which runs when the last reference goes, once the GPU has finished
	// the pass's frame.
	EPassKind GetKind() const override { return PassKindDownload; }
	uint8_t GetQueue() const override { return m_queue; }
	bool RecordsNothing() const override { return true; }

	void AddRegion(const TDownloadRegion& region) { m_regions.push_back(region); }
	// For listeners, inside their calls: the read-back bytes of a region.
	virtual HRESULT MapRegion(const TDownloadRegion* region, uint32_t* rowPitch, uint32_t* slicePitch,
							  const void** pointer) = 0;
	virtual void UnmapRegion(const TDownloadRegion* region) = 0;
	// The pass listener with every region, then each region's listener.
	void NotifyListeners();

	TDownloadPassListener* m_listener = nullptr;
	uint8_t m_queue;
	MOR::TaskQueue* m_listenerQueue;
	std::vector<TDownloadRegion> m_regions;
};

// Told when a download pass's results can be read (inside the calls, with
// MapRegion); both calls run on a worker of the pass's listener queue.
class TDownloadPassListener {
public:
	virtual ~TDownloadPassListener() = default;
	virtual void OnPassDone(TDownloadPass* pass, TDownloadRegion* const* regions, uint32_t count)
	{
		(void)pass, (void)regions, (void)count;
	}
	virtual void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) { (void)pass, (void)region; }
};

// Fills the levels below a texture's first mip from the level above, each
// texel the average, minimum or maximum of its source texels. Adding the
// pass puts the passes that do it in its place.
class TMipGenPass : public TRenderPass {
public:
	enum EReduce : uint32_t { ReduceAverage = 0, ReduceMin = 1, ReduceMax = 2 };

	TMipGenPass(MOR::RCPtr<GFXResource> texture, uint8_t queue) : m_texture(std::move(texture)), m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindMipGen; }
	uint8_t GetQueue() const override { return 0x40; }
	bool RecordsNothing() const override { return true; }

	MOR::RCPtr<GFXResource> m_texture;
	// Textures of the first one's kind, size and mips, given the same
	// levels over the same region after it; drawn levels of all of them
	// share one upload of their constants.
	MOR::RCPtr<GFXResource> m_alike[2];
	MOR::RCPtr<GFXResource> m_intermediate; // made by the draw path, for the first drawn texture
	uint32_t m_firstMip = 0;
	uint32_t m_levelCount = 0; // counting the first mip; 0: to the last mip
	// Zero extents reach the edge of the texture.
	uint32_t m_x = 0, m_y = 0, m_firstSlice = 0, m_width = 0, m_height = 0, m_sliceCount = 0;
	uint32_t m_reduce = ReduceAverage;
	uint8_t m_queue; // of the compute and copy passes it makes
};

// Copies a region between two resources: buffers, textures, or a texture
// and a processor-side staging resource.
class TMemCopyPass : public TRenderPass {
public:
	explicit TMemCopyPass(uint8_t queue) : m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindMemCopy; }
	uint8_t GetQueue() const override { return m_queue; }

	// Stores the copy, then fills zero extents from the destination's size
	// at its mip, in whole blocks.
	void SetCopy(uint32_t width, uint32_t height, uint32_t depth, MOR::RCPtr<GFXResource> destination, uint32_t dstMip,
				 uint32_t dstX, uint32_t dstY, uint32_t dstZ, MOR::RCPtr<GFXResource> source, uint32_t srcMip,
				 uint32_t srcX, uint32_t srcY, uint32_t srcZ);

	struct Location {
		MOR::RCPtr<GFXResource> m_resource;
		uint32_t m_x = 0, m_y = 0, m_z = 0, m_mip = 0;
	};
	uint32_t m_width = 0, m_height = 0, m_depth = 0;
	Location m_destination;
	Location m_source;
	uint8_t m_queue;
};

// Moves the swap chain's current back buffer into the presentation state
// and presents it once the frame's command lists were submitted.
class TPresentPass : public TRenderPass {
public:
	explicit TPresentPass(MOR::RCPtr<GFXResource> swapchain) : m_swapchain(std::move(swapchain)) {}
	EPassKind GetKind() const override { return PassKindPresent; }
	uint8_t GetQueue() const override { return 0x40; }
	bool RecordsNothing() const override { return true; }
	// Takes the swap chain's current back buffer.
	void OnAddedToQueue(TSubmissionQueue* queue) override;
	int Record(TSubmissionRecorder*) override { return 1; }
	void ForEachResourceUsage(UsageCallback callback) override;

	MOR::RCPtr<GFXResource> m_swapchain;
	MOR::RCPtr<GFXResource> m_backBuffer;
};

// What the temporal upscaler's dispatch takes: the seven inputs (colour,
// opaque colour, depth, motion vectors, reactive mask, transparency mask,
// exposure), then the output, and the frame's values.
struct TemporalDispatchParams {
	enum : int32_t { kColour, kOpaqueColour, kDepth, kMotionVectors, kReactiveMask, kTransparencyMask, kExposure, kOutput };
	MOR::RCPtr<GFXResource> m_resources[8];
	float m_jitterX = 0, m_jitterY = 0; // in render pixels
	int32_t m_renderWidth = 0, m_renderHeight = 0;
	float m_frameTime = 0; // milliseconds
	float m_sharpness = 0;
	float m_nearPlane = 0, m_farPlane = 0;
	float m_verticalFov = 0;
	uint8_t m_reset = 0;
};

// A temporal upscaler builds the output-size image from the jittered render,
// its depth and its motion vectors. The render engine owns at most one and
// replaces it whenever its type or sizes change; each frame the post-process
// pass "Temporal" calls Execute, which queues a TTemporalPass whose recording
// calls Dispatch. The operations besides Dispatch live with the renderer's
// lighting (btTemporalUpscaler.cpp).
class TemporalUpscaler : public MOR::AnyType {
public:
	// Removes what the base context applied (a derived destructor runs its
	// own DestroyContext first).
	virtual ~TemporalUpscaler();
	// Stores the sizes and adds the mip bias to "bt.MipmapLodBias"; a back
	// end may render at another size, which it stores instead.
	virtual void CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t outputWidth, int32_t outputHeight);
	// Removes the mip bias, asks for a history reset, zeroes the sizes and
	// the frame counter and drops the three textures.
	virtual void DestroyContext();
	// Work the back end queues before its temporal pass.
	virtual void PreDispatch(TSubmissionQueue& queue, const TSceneDescr* scene, GFXResource* colour,
							 GFXResource* depth, GFXResource* output);
	virtual void Dispatch(TSubmissionRecorder* recorder, const uint8_t* queue, const TemporalDispatchParams& params) = 0;

	// log2 of the smaller render-to-output ratio, less one level.
	float GetMipBias() const;
	// The frame's upscale from colour and depth into output: a debug view
	// ("bt.TemporalDebug") or one temporal pass.
	void Execute(TSubmissionQueue& queue, const TSceneDescr* scene, GFXResource* colour, GFXResource* depth,
				 GFXResource* output);
	// True when "bt.TemporalDebug" showed a debug view in output instead.
	bool RunDebugView(TSubmissionQueue& queue, GFXResource* output);
	// One "UpscaleDebug.fx" pass of the mode (0 motion vectors, 1 reactivity,
	// 2 transparency, 3 reactivity scaled in place) writing target.
	void RunUpscaleDebugPass(TSubmissionQueue& queue, GFXResource* target, uint32_t mode);

	int32_t m_renderWidth = 0, m_renderHeight = 0;
	int32_t m_displayWidth = 0, m_displayHeight = 0; // the output size
	// Advanced once per frame; picks the camera jitter's phase.
	uint32_t m_frameCounter = 0;
	// Tells the back end to drop its history; scripts set it from the game
	// thread (TemporalReset), Execute hands it on and clears it.
	std::atomic<uint8_t> m_reset{1};
	// Its inputs besides colour and depth: "#MotionVectors", "#ReactiveMask",
	// "#TransparentMask".
	MOR::RCPtr<GFXResource> m_motionVectors, m_reactiveMask, m_transparentMask;

private:
	void RemoveMipBias();
	int64_t m_appliedMipBias = 0; // what CreateContext added to "bt.MipmapLodBias"
};
// The renderer's active upscaler, or null.
extern TemporalUpscaler* g_TemporalUpscaler;

class TTemporalPass : public TRenderPass {
public:
	explicit TTemporalPass(uint8_t queue) : m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindTemporal; }
	uint8_t GetQueue() const override { return m_queue; }
	int Record(TSubmissionRecorder* recorder) override;
	void ForEachResourceUsage(UsageCallback callback) override;

	TemporalDispatchParams m_params;
	uint8_t m_queue;
};

// --- D3D12 passes: each brings its barrier list -----------------------------------

template <class Kind>
class D3D12Pass : public Kind, public IDevicePassData<D3D12PassData> {
public:
	template <class... Args>
	explicit D3D12Pass(Args&&... args) : Kind(std::forward<Args>(args)...)
	{
		this->m_passData = &this->m_devicePassData;
	}
	D3D12Pass(const D3D12Pass&) = delete;
	D3D12Pass& operator=(const D3D12Pass&) = delete;
};

// Graphics and compute passes: reCommandRecorder-d3d12.h; the other kinds:
// reSubmissionPasses-d3d12.h.

} // namespace BT

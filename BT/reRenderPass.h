// Render passes: every piece of GPU work reaches the device as a
// reference-counted pass of one of nine kinds, made by the submission
// graph's factories for a requested queue, configured through its kind's
// operations and added to a submission queue. Before recording, the graph
// asks every pass which resources it uses and how (ForEachResourceUsage),
// orders the passes, places transient resources and writes each pass's
// barrier list; the recorder then records the passes in order, and at frame
// end the passes whose Record asked for it are called once more.
#pragma once
#include "BT/reGFXResource.h"
#include "BT/rePipelineFields.h"
#include "BT/reResourceViews.h"
#include "MOR/crFatVector.h"
#include "MOR/crTask.h"

#include <cstdint>
#include <functional>

namespace BT {

class TSubmissionQueue;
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
	TClearPass(MOR::RCPtr<GFXResource> target, uint8_t queue);
	EPassKind GetKind() const override { return PassKindClear; }
	uint8_t GetQueue() const override { return m_queue; }
	void ForEachResourceUsage(UsageCallback callback) override;

	uint32_t m_clearKind = ClearNone;
	GFXResourceDesc::ClearValue m_clearValue{};
	uint8_t m_queue;
	MOR::RCPtr<GFXResource> m_target;
};

class TUploadPass : public TRenderPass {
public:
	explicit TUploadPass(uint8_t queue) : m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindUpload; }
	uint8_t GetQueue() const override { return m_queue; }
	bool RecordsNothing() const override { return true; }

	uint8_t m_queue;
};

class TDownloadPass : public TRenderPass {
public:
	class IListener {
	public:
		virtual ~IListener() = default;
		virtual void OnPassDone(TDownloadPass* pass, void* const* regions, uint32_t count)
		{
			(void)pass, (void)regions, (void)count;
		}
		virtual void OnRegionDone(TDownloadPass* pass, void* region) { (void)pass, (void)region; }
	};

	TDownloadPass(uint8_t queue, MOR::TaskQueue* listenerQueue) : m_queue(queue), m_listenerQueue(listenerQueue) {}
	// Hands the results to the listener: the last reference goes once the
	// GPU has finished the pass's frame.
	~TDownloadPass() override;
	EPassKind GetKind() const override { return PassKindDownload; }
	uint8_t GetQueue() const override { return m_queue; }
	bool RecordsNothing() const override { return true; }

	IListener* m_listener = nullptr;
	uint8_t m_queue;
	MOR::TaskQueue* m_listenerQueue;
};

class TMipGenPass : public TRenderPass {
public:
	explicit TMipGenPass(MOR::RCPtr<GFXResource> texture) : m_texture(std::move(texture)) {}
	EPassKind GetKind() const override { return PassKindMipGen; }
	uint8_t GetQueue() const override { return 0x40; }
	bool RecordsNothing() const override { return true; }

	MOR::RCPtr<GFXResource> m_texture;
};

class TMemCopyPass : public TRenderPass {
public:
	explicit TMemCopyPass(uint8_t queue) : m_queue(queue) {}
	EPassKind GetKind() const override { return PassKindMemCopy; }
	uint8_t GetQueue() const override { return m_queue; }

	uint8_t m_queue;
};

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

// What the temporal upscaler's dispatch takes: the seven inputs, then the
// output, and values that only the upscaler reads.
struct TemporalDispatchParams {
	MOR::RCPtr<GFXResource> m_resources[8];
	uint64_t m_values64[2] = {};
	uint32_t m_values32[6] = {};
};

// The active temporal upscaler records its own GPU work for the pass.
class TemporalUpscaler {
public:
	virtual ~TemporalUpscaler() = default;
	virtual void Dispatch(TSubmissionRecorder* recorder, const uint8_t* queue, const TemporalDispatchParams& params) = 0;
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

// Graphics and compute passes: reCommandRecorder-d3d12.h.
using D3D12ClearPass = D3D12Pass<TClearPass>;
using D3D12UploadPass = D3D12Pass<TUploadPass>;
using D3D12DownloadPass = D3D12Pass<TDownloadPass>;
using D3D12MipGenPass = D3D12Pass<TMipGenPass>;
using D3D12MemCopyPass = D3D12Pass<TMemCopyPass>;
using D3D12PresentPass = D3D12Pass<TPresentPass>;
using D3D12TemporalPass = D3D12Pass<TTemporalPass>;

} // namespace BT

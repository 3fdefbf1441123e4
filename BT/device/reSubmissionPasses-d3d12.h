// The transfer and special passes of the D3D12 device: clears, memory
// copies, uploads, downloads, mip generation, present and temporal upscale.
// Most of them record little or nothing themselves: when added to a queue
// they put copy, graphics or compute passes in their place or behind them.
// The module also provides the variant tables of the two shaders these
// passes use, "D3DCopyDSV.fx" and "GenerateMips.fx".
#pragma once
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "MOR/core/appConfig.h"

#include <cstdint>

namespace BT {

struct ShaderDefine;
class D3D12SubmissionRecorder;

// 0 never hands staging memory of an upload to its destination; 1 only to
// buffers without shader-resource, unordered-access, vertex and index use;
// 2 or more to buffers without unordered-access use.
extern VEX::LuaInt D3DAllowResourceRename; // "bt.D3DAllowResourceRename"

// The "Debug" line of a depth-stencil copy no shader copy program serves.
inline constexpr char kUnsupportedDepthStencilCopy[] = "Unsupported depth-stencil copy";

inline constexpr char kDepthCopyShader[] = "D3DCopyDSV.fx";
inline constexpr char kGenerateMipsShader[] = "GenerateMips.fx";
// The variant tables of the two shaders, closed by an all-zero entry.
const ShaderDefine* DepthCopyDefines();
const ShaderDefine* GenerateMipsDefines();
// The depth-copy program slot's variant; 0 for the slots that stay empty
// (2, 3 and 4).
uint32_t DepthCopyVariant(uint32_t slot);
// The "GenerateMips.fx" variant of a texture format, reduce operation and
// path (draw: render-target binding, else unordered access); array: the
// views are arrays of slices.
uint32_t GenerateMipsVariant(uint32_t format, uint32_t reduce, bool draw, bool array = false);

// The subresource extents of a texture: width, height, and slices (depth
// for volumes); the face count of a cube is its array size.
uint32_t TextureWidth(const GFXResourceDesc& desc);
uint32_t TextureHeight(const GFXResourceDesc& desc);
uint32_t TextureLayers(const GFXResourceDesc& desc);
inline bool IsTextureKind(uint32_t kind) { return kind >= kResourceTexture2D && kind <= kResourceCube; }
// Resources in upload or read-back memory, laid out as rows of 256-byte
// aligned pitch.
inline bool IsProcessorSide(const GFXResource* resource)
{
	return resource && resource->m_desc.m_flags & (GFXResourceFlagUsageCPURead | GFXResourceFlagUsageCPUWrite);
}

class D3D12ClearPass final : public D3D12Pass<TClearPass> {
public:
	using D3D12Pass::D3D12Pass;
	// The shader-resource clear: a cleared scratch texture copied over the
	// target tile by tile; the pass itself is not appended.
	bool OnAddToQueue(TSubmissionQueue* queue) override;
	int Record(TSubmissionRecorder* recorder) override;

	MOR::RCPtr<GFXResource> m_scratch;
	uint32_t m_viewIndex = 0; // of the shader-visible ring, for the unordered-access clear
};

class D3D12MemCopyPass final : public D3D12Pass<TMemCopyPass> {
public:
	using D3D12Pass::D3D12Pass;
	// A kept pass of the free list or a new one, with a count of 0.
	static D3D12MemCopyPass* Make(uint8_t queue);
	// A partial copy of a depth-stencil resource goes through a shader copy.
	bool OnAddToQueue(TSubmissionQueue* queue) override;
	int Record(TSubmissionRecorder* recorder) override;
	bool RecordsNothing() const override { return SourceHandedOver(); }
	bool OverwritesResource(GFXResource* resource) const override;
	void ForEachResourceUsage(UsageCallback callback) override;

	// The source is processor-side memory that an upload handed to its
	// destination: nothing is left to copy.
	bool SourceHandedOver() const;

protected:
	void Destroy() override;

private:
	bool ShaderCopy(TSubmissionQueue* queue);
};

class D3D12UploadPass final : public D3D12Pass<TUploadPass> {
public:
	D3D12UploadPass(D3D12SubmissionGraph* graph, uint8_t queue) : D3D12Pass(queue), m_graph(graph) {}
	// A kept pass of the free list or a new one, with a count of 0.
	static D3D12UploadPass* Make(D3D12SubmissionGraph* graph, uint8_t queue);

	HRESULT BeginBufferUpload(GFXResource* destination, uint32_t state, uint32_t offset, uint32_t size,
							  void** pointer) override;
	HRESULT BeginBufferOverwrite(GFXResource* destination, uint32_t offset, uint32_t size, void** pointer) override;
	HRESULT BeginTextureUpload(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y, uint32_t z,
							   uint32_t width, uint32_t height, uint32_t depth, uint32_t* rowPitch,
							   uint32_t* slicePitch, void** pointer) override;
	void EndUpload() override;
	HRESULT UploadBytes(GFXResource* destination, uint32_t state, uint32_t offset, uint32_t size,
						const void* bytes) override;
	using TUploadPass::UploadTexture;
	HRESULT UploadTexture(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y, uint32_t z, uint32_t width,
						  uint32_t height, uint32_t depth, const void* bytes, uint32_t sourceRowPitch = 0,
						  uint32_t sourceSlicePitch = 0) override;

	// Appends the copy of the staging data into the destination.
	void OnAddedToQueue(TSubmissionQueue* queue) override;
	bool OverwritesResource(GFXResource* resource) const override;
	// Reports nothing; hands the staging memory to a buffer without memory
	// of its own that the upload fills whole.
	void ForEachResourceUsage(UsageCallback callback) override;

	struct Region {
		uint32_t m_x = 0, m_y = 0, m_z = 0, m_width = 0, m_height = 0, m_depth = 0, m_mip = 0;
	} m_region;
	D3D12SubmissionGraph* m_graph;
	MOR::RCPtr<GFXResource> m_destination;
	MOR::RCPtr<GFXResource> m_staging;
	// Depth and stencil of a two-plane destination, split out of the staging
	// rows: the copy takes one plane at a time from rows of its own.
	MOR::RCPtr<GFXResource> m_planes[2];

protected:
	// Made anew in place and kept.
	void Destroy() override;

private:
	HRESULT Map(void** pointer);
	// overwritten: the caller writes the whole region, and only the
	// staging past it is cleared.
	HRESULT BeginBuffer(GFXResource* destination, uint32_t offset, uint32_t size, bool overwritten, void** pointer);
	void SplitPlanes();

	uint8_t* m_mapped = nullptr; // the staging's first byte while mapped
};

class D3D12DownloadPass final : public D3D12Pass<TDownloadPass> {
public:
	using D3D12Pass::D3D12Pass;
	// Runs the listeners, which may still map the regions.
	~D3D12DownloadPass() override { NotifyListeners(); }
	// Makes each region's read-back resource and copy; the pass is appended
	// behind its copies.
	bool OnAddToQueue(TSubmissionQueue* queue) override;

	HRESULT MapRegion(const TDownloadRegion* region, uint32_t* rowPitch, uint32_t* slicePitch,
					  const void** pointer) override;
	void UnmapRegion(const TDownloadRegion* region) override;
};

class D3D12MipGenPass final : public D3D12Pass<TMipGenPass> {
public:
	using D3D12Pass::D3D12Pass;
	// A kept pass of the free list or a new one, with a count of 0.
	static D3D12MipGenPass* Make(const MOR::RCPtr<GFXResource>& texture, uint8_t queue);
	// Puts the generating passes in its place; never appended.
	bool OnAddToQueue(TSubmissionQueue* queue) override;

protected:
	// Made anew in place and kept.
	void Destroy() override;

private:
	// False when the texture's levels are left to the draw path.
	bool GenerateByCompute(TSubmissionQueue* queue, D3D12SubmissionGraph* graph, const MOR::RCPtr<GFXResource>& texture);
	void ComputeLevels(TSubmissionQueue* queue, D3D12SubmissionGraph* graph, const MOR::RCPtr<GFXResource>& texture);
	void DrawLevels(TSubmissionQueue* queue, D3D12SubmissionGraph* graph, const MOR::RCPtr<GFXResource>* textures,
					uint32_t count);
};

// The "Debug" line of a presented back buffer that no swap chain owns.
inline constexpr char kPresentWithoutSwapchain[] = "Presented back buffer is in no swap chain";

class D3D12PresentPass final : public D3D12Pass<TPresentPass> {
public:
	using D3D12Pass::D3D12Pass;
	// Presents the back buffer, signals when the GPU may write it again and
	// releases the acquisition.
	void OnSubmitted(TSubmissionRecorder* recorder) override;
};

class D3D12TemporalPass final : public D3D12Pass<TTemporalPass> {
public:
	using D3D12Pass::D3D12Pass;
};

} // namespace BT

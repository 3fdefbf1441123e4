// The immediate geometry buffer: small amounts of geometry that the CPU
// builds on the fly (debug lines and triangles). A batch runs from Begin to
// End; End appends the batch's vertices and one 256-byte constant block to
// two upload chunks and records one non-indexed draw into m_pass, with the
// "Imm.fx" program that the batch's 16-byte variant key selects.
//
// The buffer has no lock: one thread at a time uses it. Its owner gives it
// the frame's graphics pass, adds the chunks' upload passes to the frame
// ahead of that pass (FlushUploads) and releases the retired chunk buffers
// once the GPU is done with them.
#pragma once
#include <bit>
#include <cstdint>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "BT/device/reRenderPass.h"
#include "BT/shaders/btProgramKey.h"
#include "MOR/core/appConfig.h"
#include "MOR/math/crMatrix.h"

namespace BT {

class ProgramHandle;
class ShaderRegistry;
class TSubmissionQueue;

extern VEX::LuaInt ImmDataChunkSize; // "bt.ImmDataChunkSize"

inline constexpr char kImmShader[] = "Imm.fx";

// Vertex formats.
inline constexpr int32_t kImmFormatColor = 1;
inline constexpr int32_t kImmFormatTexCoord = 2;

// Topologies (the key's topology field).
enum EImmTopology : int32_t {
	ImmTriangleList = 0,
	ImmTriangleStrip = 1,
	ImmLineList = 2,
	ImmLineStrip = 3,
	ImmPointList = 4,
};

// Bits of m_variantFlags (key byte 0).
inline constexpr uint8_t kImmPixelSpace = 0x08;
inline constexpr uint8_t kImmDiffuse = 0x10;
inline constexpr uint8_t kImmTex0 = 0x20;
inline constexpr uint8_t kImmMotionVectors = 0x40;

// Bits of m_pipeline (key bytes 6-7).
inline constexpr uint16_t kImmCullMask = 0x0003;
inline constexpr uint16_t kImmTopologyMask = 0x001C;
inline constexpr uint16_t kImmDepthTest = 0x0020;  // Z_ENABLE
inline constexpr uint16_t kImmDepthWrite = 0x0040; // Z_WRITE
inline constexpr uint16_t kImmDepthBias = 0x0080;
inline constexpr uint16_t kImmAlphaBlend = 0x0100;

// Bits of m_options.
inline constexpr uint32_t kImmCallerBinds = 1;    // program, texture and constants bound by the caller
inline constexpr uint32_t kImmRequestPixelSpace = 2;

inline constexpr int32_t kImmConstantBlockBytes = 256;

// The define table of "Imm.fx", closed by an all-zero entry.
extern const ShaderDefine ImmDefineTable[];

// Registered with the shader registry at start-up: enters "Imm.fx" with
// ImmDefineTable unless the registry has it.
void ImmShaderSetProvider(ShaderRegistry& set);

// One of the two upload chunks: the current GPU buffer and the mapped
// staging memory its upload pass copies into it.
struct ImmDataChunk {
	MOR::RCPtr<TRenderPass> m_uploadPass; // a TUploadPass
	MOR::RCPtr<GFXResource> m_buffer;
	uint8_t* m_mapped = nullptr;
	int32_t m_used = 0;
};

class ImmBuffer {
public:
	// A chunk buffer replaced while the GPU may still read it, with the
	// upload pass that fills it.
	struct Retired {
		MOR::RCPtr<GFXResource> m_buffer;
		MOR::RCPtr<TRenderPass> m_uploadPass;
	};

	ImmBuffer() = default;
	~ImmBuffer();
	ImmBuffer(const ImmBuffer&) = delete;
	ImmBuffer& operator=(const ImmBuffer&) = delete;

	// Opens a batch; ignored while one is open.
	void Begin(int32_t primitive, int32_t format);
	// Appends a vertex with the current colour and texture coordinate;
	// dropped without an array or when growing it fails.
	void Vertex(float x, float y, float z)
	{
		if (m_vertices && (m_count + 1) * m_floatsPerVertex <= m_capacity) [[likely]] {
			float* out = m_vertices + m_count * m_floatsPerVertex;
			out[0] = x;
			out[1] = y;
			out[2] = z;
			// A float store, unlike a byte copy, lets the members stay in
			// registers across a run of calls; moves keep the bits.
			if (m_format == kImmFormatColor) [[likely]]
				out[3] = std::bit_cast<float>(m_color);
			else if (m_format)
				WriteVertexExtras(out + 3);
			++m_count;
			return;
		}
		GrowAndAddVertex(x, y, z);
	}
	// Takes 0xAARRGGBB; stored with the bytes red, green, blue, alpha.
	void SetColor(uint32_t argb);
	// Closes the batch and draws it; nothing without vertices.
	void End();
	// World transform, variant flags, colour and alpha sources and texture to
	// their defaults.
	void ResetState();

	// Appends to the chunk, replacing (and retiring) its buffer when the bytes
	// do not fit; false when no buffer could be made or mapped.
	bool AppendData(ImmDataChunk& chunk, int32_t size, const void* bytes);
	void ResolveProgram();
	// The low 64 bits of the 16-byte variant key (the high ones are zero).
	uint64_t VariantKey() const;

	// The owner's frame end: ends the writing of both chunks, retires their
	// buffers and adds every upload pass not yet added to the queue, so that
	// the copies run ahead of the draws that read them. The retired pairs
	// are handed back for release after the frame's fence.
	std::vector<Retired> FlushUploads(TSubmissionQueue& queue);

	ImmDataChunk m_vertexChunk; // resource flags 0x80
	ImmDataChunk m_constChunk;  // resource flags 0x40
	float* m_vertices = nullptr; // 16-byte aligned; kept between batches
	int32_t m_format = 0;
	int32_t m_floatsPerVertex = 0;
	int32_t m_count = 0;
	uint32_t m_color = 0;
	float m_u = 0, m_v = 0;
	int32_t m_capacity = 0; // floats
	int32_t m_allocFailed = 0;
	uint8_t m_inBatch = 0;
	MOR::Matrix4 m_world{}; // ResetState makes it the identity
	MOR::RCPtr<GFXResource> m_texture;
	float m_params[4] = {};
	uint8_t m_variantFlags = 0;
	uint16_t m_colorSource = 0;
	uint16_t m_alphaSource = 0;
	uint16_t m_pipeline = 0;
	uint32_t m_options = 0;
	ProgramHandle* m_program = nullptr;
	MOR::RCPtr<TRenderPass> m_pass; // a TGraphicsPass
	// Replaced buffers whose upload passes the owner has not added yet come
	// first; FlushUploads empties it.
	std::vector<Retired> m_retired;

private:
	// The colour and texture coordinate of the vertex format from `out` on.
	void WriteVertexExtras(float* out) const;
	[[gnu::cold, gnu::noinline]] void GrowAndAddVertex(float x, float y, float z);
	// Ends the writing of the chunk's buffer and retires it with its pass.
	void RetireChunk(ImmDataChunk& chunk);
};

// The view-projection of the main scene (the camera's projection times its
// view), the identity without a main scene.
MOR::Matrix4 MainSceneViewProjection();

} // namespace BT
